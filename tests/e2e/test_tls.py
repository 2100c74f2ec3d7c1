"""TLS: STARTTLS then LOGIN (imaplib, openssl s_client and a raw client), direct TLS on the SSL port, the
refusals of STARTTLS, and failed negotiations, which are counted and logged."""

import imaplib
import os
import shutil
import socket
import ssl
import subprocess

import harness
from harness import E2ETest

LOGIN = 'LOGIN alice "wonder land"'
CAPS_SECURE = [b"* CAPABILITY IMAP4rev1 AUTH=PLAIN X-KESTROX-1\r\n"]


def s_client(srv, port, starttls, commands):
    """openssl s_client against the server, trusting only the root's certificate; returns its output."""
    if shutil.which("openssl") is None:
        raise AssertionError("openssl is not installed")
    args = ["openssl", "s_client", "-connect", "%s:%d" % (harness.LOOPBACK, port), "-CAfile",
            srv.root.file(harness.CERT), "-verify_return_error", "-verify_ip", harness.LOOPBACK, "-quiet", "-crlf"]
    if starttls:
        args += ["-starttls", "imap"]
    p = subprocess.run(args, input="".join(c + "\n" for c in commands), capture_output=True, text=True,
                       timeout=harness.COMMAND_WAIT)
    return p.returncode, p.stdout, p.stderr


class StartTls(E2ETest):

    def test_imaplib_starttls_then_login(self):
        srv = self.start({"SSL_MODE": 1, "LOGIN_DISABLED": 1})
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        try:
            self.assertEqual(m.capabilities, ("IMAP4REV1", "STARTTLS", "LOGINDISABLED", "X-KESTROX-1"))
            self.assertEqual(m.starttls(ssl_context=srv.tls_context())[0], "OK")
            self.assertEqual(m.capabilities, ("IMAP4REV1", "AUTH=PLAIN", "X-KESTROX-1"))
            self.assertEqual(m.login("alice", "wonder land"), ("OK", [b"LOGIN completed."]))
            self.assertEqual(m.noop(), ("OK", [b"NOOP complete."]))
            self.assertEqual(m.logout()[0], "BYE")
        finally:
            harness.close_imap(m)
        srv.wait_stats({"SSL connections successful": 1, "SSL connection errors/failures": 0,
                        "Successful LOGINs": 1})

    def test_raw_starttls_and_a_second_one(self):
        srv = self.start({"SSL_MODE": 1})
        c = self.connect(srv)
        self.assertReply(c, "STARTTLS", expect="OK Begin SSL/TLS negotiation now.")
        c.starttls()
        self.assertEqual(self.assertReply(c, "CAPABILITY", expect="OK CAPABILITY complete."), CAPS_SECURE)
        self.assertReply(c, "AUTHENTICATE PLAIN AGFsaWNlAHdvbmRlciBsYW5k", expect="OK AUTHENTICATE completed.")
        # Logged in now: STARTTLS is out of state.
        self.assertReply(c, "STARTTLS", expect="BAD Unrecognized or out-of-state command.")
        c.close()
        c = self.connect(srv)
        self.assertReply(c, "STARTTLS", expect="OK Begin SSL/TLS negotiation now.")
        c.starttls()
        c.send("S2 STARTTLS\r\n")
        self.assertEqual(c.readline(), b"S2 BAD STARTTLS already issued.\r\n")
        self.assertClosed(c)
        srv.wait_stats({"SSL connections successful": 2, "Successful AUTHs": 1})

    def test_openssl_starttls(self):
        srv = self.start({"SSL_MODE": 1, "LOGIN_DISABLED": 1})
        code, out, err = s_client(srv, srv.port, True, ["a CAPABILITY", "b " + LOGIN, "c LOGOUT"])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.replace("\r\n", "\n").split("\n"), [
            "* CAPABILITY IMAP4rev1 AUTH=PLAIN X-KESTROX-1", "a OK CAPABILITY complete.",
            "b OK LOGIN completed.",
            "* BYE IMAP4rev1 server terminating connection.", "c OK LOGOUT completed.", ""])
        srv.wait_stats({"SSL connections successful": 1, "Successful LOGINs": 1})

    def test_starttls_refused(self):
        # No STARTTLS to offer: the NO reply, and the session ends.
        for what, settings in (("no TLS", {"SSL_MODE": 0}), ("no certificate", {"SSL_MODE": 1, "SSL_CERTFILE": None}),
                               ("direct TLS only", {"SSL_MODE": 8})):
            with self.subTest(what):
                srv = self.start(settings)
                c = self.connect(srv)
                c.send("S1 STARTTLS\r\n")
                self.assertClosed(c, b"S1 NO SSL/TLS services disabled or unavailable.\r\n")
                self.assertServes(srv)
                srv.stop()

    def test_failed_negotiation(self):
        srv = self.start({"SSL_MODE": 1})
        c = self.connect(srv)
        self.assertReply(c, "STARTTLS", expect="OK Begin SSL/TLS negotiation now.")
        c.send(b"this is no TLS client hello\r\n" * 8)
        data = c.read_to_eof()
        self.assertNotIn(b"OK", data)
        self.assertNotIn(b"BAD", data)
        srv.wait_stats({"SSL connections successful": 0, "SSL connection errors/failures": 1,
                        "Abnormal connection terminations": 0})
        self.assertServes(srv)


class DirectTls(E2ETest):

    def test_imaplib_over_tls(self):
        # The certificate under a path far longer than a short configuration line: used whole.
        root = self.make_root()
        deep = root.file("/".join(["a-rather-long-directory-name-%02d" % i for i in range(7)]))
        os.makedirs(deep)
        cert = os.path.join(deep, "certificate.pem")
        shutil.copy(root.file(harness.CERT), cert)
        self.assertGreater(len(cert), 240)
        srv = self.start({"SSL_MODE": 8, "LOGIN_DISABLED": 1, "SSL_CERTFILE": cert}, root=root)
        m = imaplib.IMAP4_SSL(harness.LOOPBACK, srv.ssl_port, ssl_context=srv.tls_context(),
                              timeout=harness.READ_WAIT)
        try:
            self.assertEqual(m.capabilities, ("IMAP4REV1", "AUTH=PLAIN", "X-KESTROX-1"))
            self.assertEqual(m.login("alice", "wonder land"), ("OK", [b"LOGIN completed."]))
            self.assertEqual(m.logout()[0], "BYE")
        finally:
            harness.close_imap(m)
        srv.wait_stats({"SSL connections successful": 1, "Successful LOGINs": 1})

    def test_openssl_over_tls(self):
        srv = self.start({"SSL_MODE": 9, "LOGIN_DISABLED": 1})
        # STARTTLS on a TLS connection is refused and ends the session.
        code, out, err = s_client(srv, srv.ssl_port, False, ["a CAPABILITY", "b STARTTLS"])
        self.assertEqual(code, 0, err)
        lines = out.replace("\r\n", "\n").split("\n")
        self.assertGreeting((lines[0] + "\r\n").encode())
        self.assertEqual(lines[1:], [
            "* CAPABILITY IMAP4rev1 AUTH=PLAIN X-KESTROX-1", "a OK CAPABILITY complete.",
            "b BAD STARTTLS already issued.", ""])
        code, out, err = s_client(srv, srv.ssl_port, False, ["c " + LOGIN, "d LOGOUT"])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.replace("\r\n", "\n").split("\n")[1:], [
            "c OK LOGIN completed.", "* BYE IMAP4rev1 server terminating connection.", "d OK LOGOUT completed.", ""])
        srv.wait_stats({"SSL connections successful": 2, "Successful LOGINs": 1})

    def test_only_forward_secret_suites(self):
        # The root's own certificate has an RSA key: static-RSA suites would be possible with it.
        srv = self.start({"SSL_MODE": 8})
        cases = [("AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA256:AES256-SHA", None),
                 ("DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384", None),
                 ("ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA256", None),
                 ("ECDHE-RSA-AES128-GCM-SHA256", ("ECDHE-RSA-AES128-GCM-SHA256", "TLSv1.2")),
                 ("ECDHE-RSA-AES256-GCM-SHA384", ("ECDHE-RSA-AES256-GCM-SHA384", "TLSv1.2")),
                 ("ECDHE-RSA-CHACHA20-POLY1305", ("ECDHE-RSA-CHACHA20-POLY1305", "TLSv1.2")),
                 (None, ("TLS_AES_256_GCM_SHA384", "TLSv1.3"))]
        for ciphers, agreed in cases:
            with self.subTest(ciphers=ciphers):
                ctx = srv.tls_context()
                if ciphers is not None:
                    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
                    ctx.set_ciphers(ciphers)
                sock = socket.create_connection((harness.LOOPBACK, srv.ssl_port), timeout=harness.READ_WAIT)
                try:
                    if agreed is None:
                        with self.assertRaises((ssl.SSLError, ConnectionError)):
                            ctx.wrap_socket(sock, server_hostname=harness.LOOPBACK)
                        continue
                    tls = ctx.wrap_socket(sock, server_hostname=harness.LOOPBACK)
                    sock = tls
                    self.assertEqual(tls.cipher()[:2], agreed)
                    self.assertTrue(tls.recv(256).startswith(b"* OK "))
                finally:
                    sock.close()
        self.assertServes(srv)

    def test_failed_negotiation_is_logged_and_counted(self):
        srv = self.start({"SSL_MODE": 8})
        c = self.connect(srv, port=srv.ssl_port, greet=False)
        c.send(b"A1 NOOP\r\n")
        data = c.read_to_eof()
        self.assertNotIn(b"IMAP4rev1", data)
        self.assertNotIn(b"NOOP", data)
        srv.wait_log(r"^SSL direct-connect failure from 127\.0\.0\.1, \S")
        srv.wait_stats({"SSL connection errors/failures": 1, "SSL connections successful": 0,
                        "Current active connections": 0, "Total incoming connections": 1})
        # Such a client is never greeted, so it never reaches the session log's first line.
        self.assertEqual([l for l in srv.log_lines() if l.startswith("Connection from")], [])
        c = self.connect(srv, port=srv.ssl_port, tls=True)
        self.assertReply(c, "NOOP", expect="OK NOOP complete.")


if __name__ == "__main__":
    harness.main()
