"""curl over imap:// (plain port) and imaps:// (direct TLS, trusting only the root's certificate): LIST, EXAMINE,
FETCH by UID, APPEND and SEARCH, checked as a user reads them: folder names, the counts EXAMINE reports, the
message bytes, the appended message found again, the numbers SEARCH answers."""

import os
import re

import clients_util as cu
from clients_util import harness
import messages_util as mu


class Curl(harness.E2ETest):

    def setUp(self):
        cu.need("curl")
        self.home = cu.temp_dir(self, "kestrox-curl-")
        root = self.make_root(users=(cu.ALICE,))
        self.msgs = [m for m, _ in cu.make_tree(3, ["INBOX"], 6)["INBOX"]]
        for data in self.msgs:
            mu.deliver(root, data)
        mu.deliver(root, mu.simple("kept in a folder"), folder="Projects/Kestrel")
        self.srv = self.start({"SSL_MODE": 9}, root=root)

    def curl(self, scheme, path, *args, stdin=None):
        port = self.srv.ssl_port if scheme == "imaps" else self.srv.port
        url = "%s://127.0.0.1:%d/%s" % (scheme, port, path)
        cmd = ["curl", "-sS", "--max-time", "30", "-u", "alice:wonder land", "--cacert",
               self.srv.root.file(harness.CERT), "--resolve", "%s:%d:127.0.0.1" % (harness.MYNAME, port)]
        if scheme == "imaps":
            url = "imaps://%s:%d/%s" % (harness.MYNAME, port, path)
        p = cu.run(cmd + list(args) + [url], self.home, stdin=stdin)
        self.assertEqual(p.returncode, 0, "%s: %s" % (url, p.stderr))
        return p.stdout

    def test_commands_over_both_ports(self):
        for scheme in ("imap", "imaps"):
            with self.subTest(scheme):
                # LIST: the folder tree.
                names = sorted(re.findall(r'^\* LIST \([^)]*\) "/" "?([^"\r\n]*)"?\r?$', self.curl(scheme, ""),
                                          re.M))
                self.assertEqual(names, ["INBOX", "Projects", "Projects/Kestrel"])
                # EXAMINE: the count of messages.
                out = self.curl(scheme, "", "-X", "EXAMINE INBOX")
                # The second round (imaps) also sees the message the first one appended.
                count = len(self.msgs) + (1 if scheme == "imaps" else 0)
                self.assertIn("* %d EXISTS" % count, out)
                # FETCH by UID: the stored bytes (curl prints the literal).
                for uid in (1, len(self.msgs)):
                    body = self.curl(scheme, "INBOX;UID=%d" % uid).encode()
                    self.assertEqual(cu.normalise(body), self.msgs[uid - 1])
                # APPEND (curl's upload), then found by SEARCH and read back by its UID.
                data = mu.simple("appended over %s" % scheme, "uploaded with curl\n").replace(b"\n", b"\r\n")
                path = os.path.join(self.home, "up-%s.eml" % scheme)
                with open(path, "wb") as f:
                    f.write(data)
                self.curl(scheme, "INBOX", "-T", path)
                out = self.curl(scheme, "INBOX?SUBJECT%20%22appended%20over%20" + scheme + "%22")
                hits = re.findall(r"^\* SEARCH((?: \d+)*)\r?$", out, re.M)
                self.assertEqual([h.split() for h in hits], [[str(count + 1)]], out)
                out = self.curl(scheme, "INBOX", "-X", "UID SEARCH TEXT \"uploaded with curl\"")
                uids = re.findall(r"^\* SEARCH((?: \d+)*)\r?$", out, re.M)[0].split()
                self.assertEqual(len(uids), 1 if scheme == "imap" else 2, out)
                self.assertEqual(cu.normalise(self.curl(scheme, "INBOX;UID=%s" % uids[-1]).encode()),
                                 cu.normalise(data))


if __name__ == "__main__":
    harness.main()
