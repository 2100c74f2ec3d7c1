"""isync (mbsync) against `kestrox serve` over STARTTLS: a seeded folder tree of a few hundred messages,
imported with `kestrox import`, is pulled into a local Maildir; changes on both sides (flags set and cleared,
\\Deleted marks, new messages, a new nested folder) are synchronised; a fresh Maildir pulled afterwards holds
exactly what the server holds, and syncing the first Maildir once more changes nothing. Every comparison is
of each message's bytes (line ends made LF) and of the four flags the store keeps."""

import os
import re
import unittest

import clients_util as cu
from clients_util import harness

FOLDERS = ["INBOX", "Work", "Work/Projects", "Archive/2025", "Lists", "My Stuff"]
TOTAL = 300
SEED = 7


def strip_tuid(data):
    """mbsync marks each message it uploads to a server without UIDPLUS with an X-TUID header field so that it
    can find the new UID; that field is the client's, not part of the message."""
    return re.sub(rb"(?m)^X-TUID: [^\n]*\n", b"", data, count=1)


def key(data):
    return strip_tuid(cu.normalise(data))


class Mbsync(harness.E2ETest):

    def setUp(self):
        cu.need("mbsync")
        self.home = cu.temp_dir(self, "kestrox-mbsync-")
        self.tree = cu.make_tree(SEED, FOLDERS, TOTAL)
        root = self.make_root(users=(cu.ALICE,))
        src = os.path.join(self.home, "source")
        for i, folder in enumerate(FOLDERS):
            path = os.path.join(src, "f%d" % i)
            cu.maildir_write(path, self.tree[folder])
            harness.run_kestrox(["import", "--root", root.path, "alice", folder, path])
        self.srv = self.start({"SSL_MODE": 9}, root=root)

    def config(self, near):
        path = os.path.join(self.home, "mbsyncrc-" + os.path.basename(near))
        with open(path, "w") as f:
            f.write("""IMAPAccount kestrox
Host 127.0.0.1
Port %d
User alice
Pass "wonder land"
SSLType STARTTLS
CertificateFile %s
PipelineDepth 8

IMAPStore far
Account kestrox

MaildirStore near
Path %s/
Inbox %s/INBOX
SubFolders Verbatim

Channel all
Far :far:
Near :near:
Patterns *
Create Both
Remove None
Expunge None
Sync All
SyncState *
""" % (self.srv.port, self.srv.root.file(harness.CERT), near, near))
        return path

    def sync(self, near):
        os.makedirs(near, exist_ok=True)
        p = cu.run(["mbsync", "-Dn", "-c", self.config(near), "-a"], self.home)
        self.assertEqual(p.returncode, 0, "mbsync failed:\n%s\n%s" % (p.stdout[-6000:], p.stderr[-6000:]))
        return p

    def local(self, near):
        """{folder: {normalised bytes: (path, flags)}} of a local Maildir tree."""
        out = {}
        for folder in cu.maildir_folders(near):
            msgs = cu.maildir_read(os.path.join(near, folder))
            out[folder] = {key(d): (p, fl) for p, d, fl in msgs}
            self.assertEqual(len(out[folder]), len(msgs), "duplicate messages in %s" % folder)
        return out

    def server(self):
        """{folder: {normalised bytes: flags}} as the server holds it (kept flags only) and the folder list."""
        m = cu.imap_login(self.srv)
        try:
            folders = cu.imap_folders(m)
            out = {}
            for folder, attrs in folders.items():
                if "\\Noselect" in attrs:
                    continue
                msgs = cu.imap_messages(m, folder)
                out[folder] = {key(d): fl & cu.KEPT for _, d, fl in msgs}
                self.assertEqual(len(out[folder]), len(msgs), "duplicate messages in %s" % folder)
            m.logout()
        finally:
            harness.close_imap(m)
        return out

    def assertSame(self, local, expected, what):
        self.assertEqual(sorted(local), sorted(expected), "%s: folder list" % what)
        for folder in expected:
            with self.subTest(what=what, folder=folder):
                got = {k: v[1] if isinstance(v, tuple) else v for k, v in local[folder].items()}
                missing = [k[:200] for k in expected[folder] if k not in got]
                extra = [k[:200] for k in got if k not in expected[folder]]
                self.assertEqual((missing, extra), ([], []), "messages differ in %s" % folder)
                wrong = {k[:120]: (got[k], expected[folder][k]) for k in got if got[k] != expected[folder][k]}
                self.assertEqual(wrong, {}, "flags differ in %s (got, expected)" % folder)

    def expected_tree(self):
        expected = {f: {cu.normalise(d): set(fl) for d, fl in msgs} for f, msgs in self.tree.items()}
        self.assertEqual(sum(len(v) for v in expected.values()), TOTAL)
        # Importing into Archive/2025 made Archive as an (empty) folder of its own.
        expected["Archive"] = {}
        return expected

    def test_first_pull(self):
        expected = self.expected_tree()
        near = os.path.join(self.home, "near")
        self.sync(near)
        self.assertSame(self.local(near), expected, "first pull")

    def test_flag_changes_round_trip(self):
        self.round_trip(uploads=False)

    # Known failure of the client: Debian 12's mbsync (1.4.4) finds the UIDs of its uploads to a server that
    # does not name them in APPEND's reply by fetching their X-TUID fields, but resets its own FETCH parser
    # just before, so it refuses the well-formed answer with "received extraneous data in FETCH response"
    # (fixed in later releases of the client). The day the installed client works, the run says so.
    @unittest.expectedFailure
    def test_tree_round_trip_with_uploads(self):
        self.round_trip(uploads=True)

    def round_trip(self, uploads):
        """Pull, change flags and \\Deleted marks on both sides (and with `uploads`, add messages and a new
        nested folder locally), sync, and compare both sides, a fresh pull and a sync with nothing to do."""
        expected = self.expected_tree()

        # 1. Pull everything into an empty Maildir.
        near = os.path.join(self.home, "near")
        self.sync(near)
        self.assertSame(self.local(near), expected, "first pull")

        # 2. Changes on both sides, in different folders so that mbsync has nothing to merge.
        local = self.local(near)
        for folder in ("INBOX", "Work/Projects", "My Stuff"):
            for i, (k, (path, flags)) in enumerate(sorted(local[folder].items())):
                change = i % 4
                if change == 0:
                    new = flags | {"\\Deleted"}
                elif change == 1:
                    new = flags ^ {"\\Seen"}
                elif change == 2:
                    new = (flags ^ {"\\Answered"}) | {"\\Draft"}
                else:
                    continue
                letters = "".join(sorted(c for c, f in cu.MAILDIR_FLAGS.items() if f in new))
                base = os.path.basename(path).rsplit(":2,", 1)[0]
                os.rename(path, os.path.join(os.path.dirname(os.path.dirname(path)), "cur", base + ":2," + letters))
                expected[folder][k] = new
        if uploads:
            added = {"Work": cu.make_tree(SEED + 1, ["Work"], 5)["Work"],
                     "Created/Deep": cu.make_tree(SEED + 2, ["Created/Deep"], 4)["Created/Deep"]}
            added["Created/Deep"][0] = (added["Created/Deep"][0][0], {"\\Seen", "\\Draft"})
            for folder, msgs in added.items():
                cu.maildir_write(os.path.join(near, folder), msgs, prefix="local")
                expected.setdefault(folder, {}).update({cu.normalise(d): set(fl) for d, fl in msgs})
            # Created/Deep makes Created too, as a folder of its own on the server and a Maildir here.
            os.makedirs(os.path.join(near, "Created", "cur"), exist_ok=True)
            for sub in ("new", "tmp"):
                os.makedirs(os.path.join(near, "Created", sub), exist_ok=True)
            expected.setdefault("Created", {})

        m = cu.imap_login(self.srv)
        try:
            self.assertEqual(m.select("Lists")[0], "OK")
            lists = cu.imap_messages(m, "Lists")
            m.select("Lists")
            for i, (uid, data, flags) in enumerate(lists[:12]):
                item = ("+FLAGS", "(\\Seen \\Answered)") if i % 2 == 0 else ("-FLAGS", "(\\Seen \\Answered \\Draft)")
                self.assertEqual(m.uid("STORE", str(uid), item[0] + ".SILENT", item[1])[0], "OK")
                new = flags | {"\\Seen", "\\Answered"} if i % 2 == 0 else flags - {"\\Seen", "\\Answered", "\\Draft"}
                expected["Lists"][cu.normalise(data)] = new & cu.KEPT
            m.logout()
        finally:
            harness.close_imap(m)

        self.sync(near)
        self.assertSame(self.server(), expected, "server after the second sync")
        self.assertSame(self.local(near), expected, "Maildir after the second sync")

        # 3. A fresh Maildir pulled from the server is the same tree again.
        fresh = os.path.join(self.home, "fresh")
        self.sync(fresh)
        self.assertSame(self.local(fresh), expected, "fresh pull")

        # 4. Syncing the first Maildir again changes neither side (every upload was paired with its own UID).
        self.sync(near)
        self.assertSame(self.server(), expected, "server after a sync with nothing to do")
        self.assertSame(self.local(near), expected, "Maildir after a sync with nothing to do")


if __name__ == "__main__":
    harness.main()
