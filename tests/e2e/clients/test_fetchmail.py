"""fetchmail against `kestrox serve`: over STARTTLS on the plain port and over direct TLS on the SSL port,
checking the server's certificate against the root's own (sslcertck with sslcertfile; and by fingerprint), with
keep (the messages stay, marked \\Seen) and with flush (fetched messages are marked \\Deleted and expunged),
each message delivered through an MDA script into a file of its own that the test compares byte for byte."""

import hashlib
import os
import ssl

import clients_util as cu
from clients_util import harness
import messages_util as mu

MDA = """#!/bin/sh
# One file per delivered message, numbered in arrival order.
set -e
dir="$1"
n=$(ls "$dir" | wc -l)
cat > "$dir/$(printf %04d $((n + 1))).eml"
"""


def fingerprint(pem_path):
    # fetchmail 6.4 compares the MD5 fingerprint of the certificate.
    with open(pem_path) as f:
        pem = f.read()
    start = pem.index("-----BEGIN CERTIFICATE-----")
    end = pem.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")
    der = ssl.PEM_cert_to_DER_cert(pem[start:end])
    return ":".join("%02X" % b for b in hashlib.md5(der).digest())


class Fetchmail(harness.E2ETest):

    def setUp(self):
        cu.need("fetchmail")
        self.home = cu.temp_dir(self, "kestrox-fetchmail-")
        self.mda = os.path.join(self.home, "mda.sh")
        with open(self.mda, "w") as f:
            f.write(MDA)
        os.chmod(self.mda, 0o700)
        self.messages = [m for m, _ in cu.make_tree(11, ["INBOX"], 12)["INBOX"]]
        root = self.make_root(users=(cu.ALICE,))
        for data in self.messages:
            mu.deliver(root, data)
        self.srv = self.start({"SSL_MODE": 9}, root=root)

    def fetch(self, name, tls, check, keep):
        out = os.path.join(self.home, name)
        os.makedirs(out)
        cert = self.srv.root.file(harness.CERT)
        port = self.srv.ssl_port if tls == "ssl" else self.srv.port
        lines = ['poll 127.0.0.1 service %d protocol IMAP auth password' % port,
                 '  user "alice" password "wonder land" is "nobody" here',
                 # Without "ssl", a TLS protocol floor makes STARTTLS required, not opportunistic.
                 '  %s' % ("ssl" if tls == "ssl" else 'sslproto "TLS1.2+"'),
                 '  %s' % ("keep" if keep else "flush"),
                 '  mda "%s %s"' % (self.mda, out)]
        if check == "certfile":
            # The certificate names the server's MYNAME, not the address polled.
            lines.insert(3, '  sslcertck sslcertfile "%s" sslcommonname "%s"' % (cert, harness.MYNAME))
        else:
            # The fingerprint alone is the check here: the chain of a self-signed certificate is not.
            lines.insert(3, '  no sslcertck sslfingerprint "%s"' % fingerprint(cert))
        rc = os.path.join(self.home, "fetchmailrc-" + name)
        with open(rc, "w") as f:
            f.write("set no bouncemail\n" + "\n".join(lines) + "\n")
        os.chmod(rc, 0o600)
        p = cu.run(["fetchmail", "-f", rc, "-v", "--nodetach", "--nosyslog", "-i",
                    os.path.join(self.home, "fetchids"), "--pidfile", os.path.join(self.home, "pid-" + name)],
                   self.home, env={"FETCHMAILHOME": self.home})
        return p, out

    def delivered(self, out):
        return [mu.read(os.path.join(out, n)) for n in sorted(os.listdir(out))]

    def assertDelivered(self, out, p):
        got = self.delivered(out)
        self.assertEqual(len(got), len(self.messages), p.stdout[-4000:] + p.stderr[-4000:])
        for i, (data, sent) in enumerate(zip(got, self.messages)):
            with self.subTest(message=i + 1):
                # fetchmail puts a Received field of its own on top; the rest is the message as delivered.
                self.assertTrue(data.startswith(b"Received: "), data[:200])
                body = cu.normalise(data)
                at = body.find(sent.split(b"\n", 1)[0])
                self.assertGreater(at, 0, data[:300])
                self.assertEqual(body[at:], sent)

    def server_flags(self):
        m = cu.imap_login(self.srv)
        try:
            return [(cu.normalise(d), fl & cu.KEPT) for _, d, fl in cu.imap_messages(m, "INBOX")]
        finally:
            harness.close_imap(m)

    def test_keep_then_flush_over_both_tls_kinds(self):
        cases = (("starttls-certfile", "starttls", "certfile"), ("ssl-fingerprint", "ssl", "fingerprint"),
                 ("ssl-certfile", "ssl", "certfile"), ("starttls-fingerprint", "starttls", "fingerprint"))
        for name, tls, check in cases:
            with self.subTest(name):
                # keep: every message delivered, each left on the server and marked \Seen. fetchmail fetches
                # only unseen messages, so the \Seen marks are cleared for the next case.
                p, out = self.fetch(name, tls, check, keep=True)
                self.assertEqual(p.returncode, 0, p.stdout[-4000:] + p.stderr[-4000:])
                self.assertDelivered(out, p)
                self.assertEqual(self.server_flags(), [(d, {"\\Seen"}) for d in self.messages])
                m = cu.imap_login(self.srv)
                try:
                    m.select("INBOX")
                    self.assertEqual(m.store("1:*", "-FLAGS.SILENT", "(\\Seen)")[0], "OK")
                finally:
                    harness.close_imap(m)
        # flush: delivered once more, then gone from the server.
        p, out = self.fetch("flush", "ssl", "certfile", keep=False)
        self.assertEqual(p.returncode, 0, p.stdout[-4000:] + p.stderr[-4000:])
        self.assertDelivered(out, p)
        self.assertEqual(self.server_flags(), [])
        # Nothing left: fetchmail says so with its exit code 1.
        p, out = self.fetch("empty", "starttls", "certfile", keep=True)
        self.assertEqual(p.returncode, 1, p.stdout[-4000:] + p.stderr[-4000:])
        self.assertEqual(self.delivered(out), [])

    def test_wrong_certificate_is_refused(self):
        # The certificate of another root: fetchmail refuses the server and delivers nothing.
        other = harness.Root()
        self.addCleanup(other.cleanup)
        p, out = self.fetch("right", "ssl", "certfile", keep=True)
        self.assertEqual(p.returncode, 0, p.stdout[-4000:] + p.stderr[-4000:])
        self.srv.root.write(harness.CERT + ".real", self.srv.root.read(harness.CERT))
        rc = os.path.join(self.home, "fetchmailrc-right")
        with open(rc) as f:
            text = f.read().replace(self.srv.root.file(harness.CERT), other.file(harness.CERT))
        with open(rc, "w") as f:
            f.write(text.replace(out, out + "-wrong"))
        os.makedirs(out + "-wrong")
        p = cu.run(["fetchmail", "-f", rc, "-v", "--nodetach", "--nosyslog", "-a", "-i",
                    os.path.join(self.home, "fetchids"), "--pidfile", os.path.join(self.home, "pid-w")],
                   self.home, env={"FETCHMAILHOME": self.home})
        self.assertEqual(p.returncode, 2, p.stdout[-4000:] + p.stderr[-4000:])  # 2: socket error
        self.assertIn("certificate verif", p.stderr + p.stdout)
        self.assertEqual(self.delivered(out + "-wrong"), [])


if __name__ == "__main__":
    harness.main()
