"""The session's main road: the greeting, the counters the module registers, CAPABILITY under each SSL_MODE,
the dispatcher's answers by session state, and LOGOUT before and after login, with its lines in the log."""

import imaplib
import socket

import harness
from harness import E2ETest

BAD_STATE = "BAD Unrecognized or out-of-state command."


class Greeting(E2ETest):

    def test_greeting_names_the_host_and_counters_are_registered(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)  # checks "* OK e2e.kestrox.test IMAP4rev1 ... server ready."
        self.assertReply(c, "NOOP", expect="OK NOOP complete.")
        counters = srv.wait_stats({"Total incoming connections": 1, "Current active connections": 1,
                                   "Peak connections": 1})
        self.assertEqual(set(counters), set(harness.COUNTER_NAMES))
        for name in harness.COUNTER_NAMES:
            if name not in ("Total incoming connections", "Current active connections", "Peak connections"):
                self.assertEqual(counters[name], 0, name)
        c.close()
        srv.wait_stats({"Current active connections": 0, "Peak connections": 1})
        srv.wait_log(r"^Connection from 127\.0\.0\.1, \S")

    def test_without_myname_the_greeting_names_the_machine(self):
        srv = self.start({"SSL_MODE": 0}, myname=None)
        c = self.connect(srv, greet=False)
        self.assertGreeting(c.readline(), socket.gethostname())

    def test_alternate_and_direct_tls_ports_greet_too(self):
        srv = self.start({"SSL_MODE": 8}, alt_port=True)
        for port, tls in ((srv.port, False), (srv.alt_port, False), (srv.ssl_port, True)):
            with self.subTest(port=port, tls=tls):
                c = self.connect(srv, port=port, tls=tls)
                self.assertReply(c, "NOOP", expect="OK NOOP complete.")
                c.close()

    def test_imaplib_sees_the_greeting_and_capabilities(self):
        srv = self.start({"SSL_MODE": 0})
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        try:
            self.assertEqual(m.capabilities, ("IMAP4REV1", "AUTH=PLAIN", "X-KESTROX-1"))
            self.assertEqual(m.noop(), ("OK", [b"NOOP complete."]))
        finally:
            harness.close_imap(m)


class Capability(E2ETest):
    # (what, settings, ZAZIVOVU.ACL, the capability line before TLS)
    CASES = (
        ("no TLS", {"SSL_MODE": 0}, None, "IMAP4rev1 AUTH=PLAIN X-KESTROX-1"),
        ("login disabled without STARTTLS mode", {"SSL_MODE": 0, "LOGIN_DISABLED": 1}, None,
         "IMAP4rev1 AUTH=PLAIN X-KESTROX-1"),
        ("STARTTLS mode without certificate", {"SSL_MODE": 1, "SSL_CERTFILE": None}, None,
         "IMAP4rev1 AUTH=PLAIN X-KESTROX-1"),
        ("STARTTLS", {"SSL_MODE": 1}, None, "IMAP4rev1 STARTTLS AUTH=PLAIN X-KESTROX-1"),
        ("STARTTLS, login disabled", {"SSL_MODE": 1, "LOGIN_DISABLED": 1}, None,
         "IMAP4rev1 STARTTLS LOGINDISABLED X-KESTROX-1"),
        ("STARTTLS, login disabled, peer allowed plaintext", {"SSL_MODE": 1, "LOGIN_DISABLED": 1},
         "2 127.0.0.1\n", "IMAP4rev1 STARTTLS AUTH=PLAIN X-KESTROX-1"),
        ("direct TLS only", {"SSL_MODE": 8}, None, "IMAP4rev1 AUTH=PLAIN X-KESTROX-1"),
        ("direct TLS only, login disabled", {"SSL_MODE": 8, "LOGIN_DISABLED": 1}, None,
         "IMAP4rev1 AUTH=PLAIN X-KESTROX-1"),
        ("STARTTLS and direct TLS", {"SSL_MODE": 9}, None, "IMAP4rev1 STARTTLS AUTH=PLAIN X-KESTROX-1"),
        # No certificate, so no STARTTLS, and plaintext login refused: the list must not offer a login.
        ("no certificate, login disabled", {"SSL_MODE": 1, "SSL_CERTFILE": None, "LOGIN_DISABLED": 1}, None,
         "IMAP4rev1 LOGINDISABLED X-KESTROX-1"),
    )

    def test_capability_by_ssl_mode_matches_the_login_rule(self):
        for what, settings, acl, line in self.CASES:
            with self.subTest(what):
                files = {"ZAZIVOVU.ACL": acl} if acl else None
                srv = self.start(settings, files=files)
                c = self.connect(srv)
                untagged = self.assertReply(c, "CAPABILITY", expect="OK CAPABILITY complete.")
                self.assertEqual(untagged, [("* CAPABILITY %s\r\n" % line).encode()])
                # What the list offers is what LOGIN does.
                if "LOGINDISABLED" in line:
                    self.assertReply(c, 'LOGIN alice "wonder land"',
                                     expect="NO LOGIN is not allowed unless STARTTLS has been issued.")
                else:
                    self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
                    untagged = self.assertReply(c, "CAPABILITY", expect="OK CAPABILITY complete.")
                    self.assertEqual(untagged, [("* CAPABILITY %s\r\n" % line).encode()])
                c.close()
                srv.stop()


class Dispatcher(E2ETest):

    def test_commands_by_state(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        for command, reply in (("CHECK", BAD_STATE), ("UID FETCH 1 FLAGS", BAD_STATE), ("SELECT INBOX", BAD_STATE),
                               ("LIST \"\" *", BAD_STATE), ("XYZZY", BAD_STATE), ("noop", "OK NOOP complete."),
                               ("Capability", "OK CAPABILITY complete.")):
            with self.subTest(state="not authenticated", command=command):
                self.assertReply(c, command, expect=reply)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        for command, reply in (("LOGIN alice x", BAD_STATE), ("AUTHENTICATE PLAIN", BAD_STATE),
                               ("STARTTLS", BAD_STATE), ("CHECK", BAD_STATE), ("UID FETCH 1 FLAGS", BAD_STATE),
                               ("XYZZY", BAD_STATE), ("NOOP", "OK NOOP complete.")):
            with self.subTest(state="authenticated", command=command):
                self.assertReply(c, command, expect=reply)
        # Still logged in: LOGOUT answers as it does after a login.
        self.send_logout(c, b"* BYE IMAP4rev1 server terminating connection.\r\n", "OK LOGOUT completed.")
        srv.wait_log(r"^alice at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S")
        srv.wait_stats({"Successful LOGINs": 1, "Current active connections": 0})

    def test_logout_before_login(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        self.send_logout(c, b"* BYE IMAP4rev1 Server closing connection.\r\n", "OK Unauthenticated LOGOUT complete.")
        srv.wait_log(r"^\[Not-logged-in\] at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S")
        self.assertServes(srv)

    def send_logout(self, c, bye, reply):
        c.send("Z9 LOGOUT\r\n")
        self.assertEqual(c.readline(), bye)
        self.assertEqual(c.readline(), ("Z9 %s\r\n" % reply).encode())
        self.assertClosed(c)


if __name__ == "__main__":
    harness.main()
