"""Over-long LOGIN and AUTHENTICATE input is an attack: answered, counted and logged, the session ends and
the peer is put on the short-term blacklist, so its next connections are refused before the greeting,
unless connection control exempts it. Input one character shorter is an ordinary command."""

import harness
from harness import E2ETest

ATTACK = b"* BAD Buffer overflow attack detected; terminating connection.\r\n"
BLACKLISTED = b"* NO Your system is blacklisted. Try again later.\r\n"


def login_line(length):
    line = "A1 LOGIN %s p"
    return line % ("u" * (length - len(line % ""))) + "\r\n"


def authenticate_line(length):
    line = "A1 AUTHENTICATE PLAIN "
    return line + "A" * (length - len(line)) + "\r\n"


class Blacklist(E2ETest):

    def attack(self, c, kind):
        """Sends one over-long command of the kind; returns the command's name as the log line gives it."""
        if kind == "LOGIN line":
            c.send(login_line(257))
            return "LOGIN"
        if kind == "AUTHENTICATE line":
            c.send(authenticate_line(385))
            return "AUTHENTICATE"
        c.send("A1 AUTHENTICATE PLAIN\r\n")  # the response line, 257 characters with its CR LF
        self.assertEqual(c.readline(), b"+ \r\n")
        c.send("A" * 255 + "\r\n")
        return "AUTHENTICATE"

    def test_attack_blacklists_the_peer(self):
        for kind in ("LOGIN line", "AUTHENTICATE line", "AUTHENTICATE response"):
            with self.subTest(kind):
                srv = self.start({"SSL_MODE": 8})
                c = self.connect(srv)
                command = self.attack(c, kind)
                self.assertClosed(c, ATTACK)
                srv.wait_log(r"^Attempted buffer overflow attack in %s command$" % command)
                srv.wait_log(r"^Host 127\.0\.0\.1 added to short-term blacklist$")
                srv.wait_stats({"Attacks detected and defeated": 1, "Short-term blacklist - current": 1,
                                "Short-term blacklist - peak": 1})
                # Refused from now on, on every port, before any greeting.
                for port, tls in ((srv.port, False), (srv.port, False), (srv.ssl_port, True)):
                    c = self.connect(srv, port=port, tls=tls, greet=False)
                    self.assertClosed(c, BLACKLISTED)
                lines = srv.wait_log(r"^Connection refused short-term from ", count=3)
                for line in lines:
                    self.assertRegex(line, r"^Connection refused short-term from 127\.0\.0\.1, \S")
                srv.wait_stats({"Connections refused short-term": 3, "Successful LOGINs": 0,
                                "Current active connections": 0})
                srv.stop()

    def test_exempt_peer_is_not_blacklisted(self):
        srv = self.start({"SSL_MODE": 0}, files={"ZAZIVOVU.ACL": "4 127.0.0.1\n"})
        for kind in ("LOGIN line", "AUTHENTICATE line", "AUTHENTICATE response"):
            with self.subTest(kind):
                c = self.connect(srv)
                self.attack(c, kind)
                self.assertClosed(c, ATTACK)
        srv.wait_stats({"Attacks detected and defeated": 3, "Short-term blacklist - current": 0,
                        "Connections refused short-term": 0})
        self.assertNotIn(b"short-term blacklist", srv.log_bytes())
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")

    def test_one_character_less_is_no_attack(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        # A user name of 128 characters or more is a parameter error.
        c.send(login_line(256))
        self.assertEqual(c.readline(), b"A1 BAD Parameter error in LOGIN command\r\n")
        c.send(authenticate_line(384))
        self.assertEqual(c.readline(), b"A1 BAD Parameter error in AUTHENTICATE command.\r\n")
        c.send("A2 AUTHENTICATE PLAIN\r\n")
        self.assertEqual(c.readline(), b"+ \r\n")
        c.send("A" * 254 + "\r\n")
        self.assertEqual(c.readline(), b"A2 BAD Parameter error in AUTHENTICATE command.\r\n")
        # Wrong passwords, however many, are no attack either (a connection ends at its third).
        for n in range(5):
            if n == 3:
                c = self.connect(srv)
            self.assertReply(c, "LOGIN alice wrong", expect="NO Username or password incorrect.")
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        srv.wait_stats({"Attacks detected and defeated": 0, "Short-term blacklist - current": 0})
        self.assertServes(srv)


if __name__ == "__main__":
    harness.main()
