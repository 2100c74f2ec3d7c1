"""openssl s_client against both TLS ways in: direct TLS on the SSL port and STARTTLS on the plain port. The
certificate served is the root's own (compared as DER with host/certificate.pem), it verifies against that file
alone, and a session runs over each."""

import re
import ssl
import subprocess

import clients_util as cu
from clients_util import harness


def pem_certificates(text):
    return [ssl.PEM_cert_to_DER_cert(m) for m in
            re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S)]


class SClient(harness.E2ETest):

    def test_certificate_served_on_both_ways_in(self):
        cu.need("openssl")
        srv = self.start({"SSL_MODE": 9})
        with open(srv.root.file(harness.CERT)) as f:
            own = pem_certificates(f.read())
        self.assertEqual(len(own), 1)
        for name, port, extra in (("direct TLS", srv.ssl_port, []), ("STARTTLS", srv.port, ["-starttls", "imap"])):
            with self.subTest(name):
                p = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-showcerts",
                                    "-CAfile", srv.root.file(harness.CERT), "-verify_return_error",
                                    "-verify_hostname", harness.MYNAME, "-crlf", "-ign_eof", "-servername", harness.MYNAME]
                                   + extra, input='a LOGIN alice "wonder land"\nb NOOP\nc LOGOUT\n',
                                   capture_output=True, text=True, timeout=harness.COMMAND_WAIT)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(pem_certificates(p.stdout), own)
                self.assertIn("Verify return code: 0 (ok)", p.stdout)
                self.assertRegex(p.stdout, r"New, TLSv1\.[23]")
                for line in ("a OK LOGIN completed.", "b OK NOOP complete.", "c OK LOGOUT completed."):
                    self.assertIn(line, p.stdout.replace("\r\n", "\n").split("\n"))
        srv.wait_stats({"SSL connections successful": 2, "Successful LOGINs": 2})

    def test_a_client_trusting_another_certificate_is_refused(self):
        cu.need("openssl")
        srv = self.start({"SSL_MODE": 9})
        other = harness.Root()
        self.addCleanup(other.cleanup)
        for name, port, extra in (("direct TLS", srv.ssl_port, []), ("STARTTLS", srv.port, ["-starttls", "imap"])):
            with self.subTest(name):
                p = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-CAfile",
                                    other.file(harness.CERT), "-verify_return_error"] + extra,
                                   input="a LOGOUT\n", capture_output=True, text=True, timeout=harness.COMMAND_WAIT)
                self.assertNotEqual(p.returncode, 0, p.stdout)
                self.assertNotIn("a OK", p.stdout)
        # The server still serves after the refused handshakes.
        self.assertServes(srv)


if __name__ == "__main__":
    harness.main()
