"""Connection control: ZAZIVOVU.ACL and the legacy ALLOW and REFUSE keys decide whether 127.0.0.1 is greeted
or refused; a refusal is one line, a log line and a count."""

import harness
from harness import E2ETest

REFUSAL = b"* NO Connection not accepted from this address\r\n"


class ConnectionControl(E2ETest):

    def assertRefused(self, srv):
        c = self.connect(srv, greet=False)
        self.assertClosed(c, REFUSAL)

    def test_refusal(self):
        srv = self.start({"SSL_MODE": 8}, files={"ZAZIVOVU.ACL": "1 127.0.0.1\n"})
        self.assertRefused(srv)
        c = self.connect(srv, port=srv.ssl_port, greet=False)  # refused before any TLS
        self.assertClosed(c, REFUSAL)
        self.assertEqual(srv.wait_log(r"^Connection refused from ", count=2),
                         ["Connection refused from '127.0.0.1'."] * 2)
        # Counted as incoming and rejected, never as active.
        srv.wait_stats({"Total incoming connections": 2, "Connections rejected": 2, "Peak connections": 0,
                        "Current active connections": 0, "SSL connection errors/failures": 0})
        self.assertNotIn(b"Connection from", srv.log_bytes())
        self.assertTrue(srv.alive())

    # (what, ZAZIVOVU.ACL, refused)
    CASES = (
        ("single address", "1 127.0.0.1\n", True),
        ("range", "1 127.0.0.0 127.255.255.255\n", True),
        ("range written backwards", "1 127.255.255.255 127.0.0.0\n", True),
        ("CR LF line ends", "1 127.0.0.1\r\n", True),
        ("other address", "1 127.0.0.2\n", False),
        ("range ending below", "1 126.0.0.0 127.0.0.0\n", False),
        ("allowed address inside a refused range", "1 127.0.0.0 127.255.255.255\n0 127.0.0.1\n", False),
        ("allowed address before a refused range", "0 127.0.0.1\n1 127.0.0.0 127.255.255.255\n", False),
        ("refused address inside an allowed range", "0 0.0.0.0 255.255.255.255\n1 127.0.0.1\n", True),
        ("narrower allowed range wins", "1 0.0.0.0 255.255.255.255\n0 127.0.0.0 127.0.0.255\n", False),
        ("narrower refused range wins", "0 127.0.0.0 127.0.255.255\n1 127.0.0.0 127.0.0.255\n", True),
        ("equal ranges: the first wins", "0 127.0.0.0 127.0.0.255\n1 127.0.0.0 127.0.0.255\n", False),
        ("privileges only", "6 127.0.0.1\n", False),
        ("flags alone are no entry", "1\n", False),
        # An address that is not strict dotted decimal makes the line void: never a wider range.
        ("bad last address", "1 127.0.0.1 300.1.1.1\n", False),
        ("last address with junk", "1 127.0.0.0 127.0.0.1x\n", False),
        ("five parts", "1 127.0.0.1.5\n", False),
        ("short form", "1 127.1\n", False),
        ("hexadecimal form", "1 0x7f.0.0.1\n", False),
        ("void line before a good one", "1 127.0.0.1 x\n1 127.0.0.1\n", True),
    )

    def test_entries(self):
        for what, acl, refused in self.CASES:
            with self.subTest(what, acl=acl):
                srv = self.start({"SSL_MODE": 0}, files={"ZAZIVOVU.ACL": acl})
                if refused:
                    self.assertRefused(srv)
                else:
                    self.assertServes(srv)
                srv.wait_stats({"Connections rejected": 1 if refused else 0})
                srv.stop()

    def test_legacy_keys(self):
        # (what, settings, ZAZIVOVU.ACL before, refused, ZAZIVOVU.ACL after)
        cases = (
            ("REFUSE with a wildcard byte", {"REFUSE": "127.0.0.0"}, None, True, b"1 127.0.0.0 127.255.255.255\n"),
            # Every 0 byte is a wildcard: 127.0.0.1 stands for 127.0.0.1-127.255.255.1, narrower than the REFUSE.
            ("REFUSE with a narrower ALLOW", {"REFUSE": "127.0.0.0", "ALLOW": "127.0.0.1"}, None, False,
             b"1 127.0.0.0 127.255.255.255\n0 127.0.0.1 127.255.255.1\n"),
            ("REFUSE of everything", {"REFUSE": "0.0.0.0"}, None, True, b"1 0.0.0.0 255.255.255.255\n"),
            ("file entries replace the keys", {"REFUSE": "127.0.0.0"}, "0 127.0.0.9\n", False, b"0 127.0.0.9\n"),
            ("bad value ignored", {"REFUSE": ["127.0.0.x", "127.0.0.0"]}, None, True, b"1 127.0.0.0 127.255.255.255\n"),
            ("bad value alone", {"REFUSE": "0x7f.1"}, None, False, b""),
        )
        for what, settings, before, refused, after in cases:
            with self.subTest(what):
                files = {"ZAZIVOVU.ACL": before} if before is not None else None
                srv = self.start(dict(settings, SSL_MODE=0), files=files)
                if refused:
                    self.assertRefused(srv)
                else:
                    self.assertServes(srv)
                srv.stop()
                self.assertEqual(srv.root.read("ZAZIVOVU.ACL", b"").replace(b"\r\n", b"\n"), after)


if __name__ == "__main__":
    harness.main()
