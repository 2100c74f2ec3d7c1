"""STORE and COPY through `kestrox serve`: flag and colour items with the replies this session and a second
session on the mailbox get, flags kept across a restart of the server, \\Deleted marks that EXPUNGE acts on,
read-only sessions and unknown items that change nothing, COPY into another folder (the files byte for byte,
the UIDs and EXISTS that a session on the destination sees) and the destinations COPY refuses; with imaplib
and curl as clients too."""

import glob
import imaplib
import os
import subprocess

import harness
import messages_util as mu
from harness import E2ETest


def curl(srv, path, command):
    url = "imap://%s:%d/%s" % (harness.LOOPBACK, srv.port, path)
    return subprocess.run(["curl", "-sS", "--max-time", "30", "--user", "%s:%s" % mu.ALICE, "-X", command, url],
                          capture_output=True, timeout=harness.COMMAND_WAIT)


class StoreCopyTest(E2ETest):

    def server(self, inbox=3, folders=()):
        """A root with `inbox` messages in INBOX and one in each folder of `folders`, and its server."""
        root = self.make_root(users=(mu.ALICE,))
        for i in range(inbox):
            mu.deliver(root, mu.simple("message %d" % (i + 1), "body %d\n" % (i + 1)))
        for name in folders:
            mu.deliver(root, mu.simple("in " + name), folder=name)
        return root, self.start({"SSL_MODE": 0}, root=root)

    def session(self, srv, select="SELECT INBOX"):
        s = mu.Session(self, srv)
        if select:
            s.command_ok(select)
        return s

    def assertCommand(self, s, text, tagged, untagged):
        got_untagged, got_tagged = s.command(text)
        self.assertEqual(got_tagged, tagged, text)
        self.assertEqual(s.lines(got_untagged), untagged, text)


class Store(StoreCopyTest):

    def test_items_answer_this_session_and_reach_the_other(self):
        root, srv = self.server()
        a = self.session(srv)
        b = self.session(srv)
        elsewhere = self.session(srv, select=None)
        cases = (
            ("STORE 1 +FLAGS (\\Seen)", "OK STORE complete.",
             [b"* 1 FETCH (FLAGS (\\SEEN))\r\n"], [b"* 1 FETCH (FLAGS (\\SEEN))\r\n"]),
            ("UID STORE 3 +FLAGS.SILENT (\\Deleted)", "OK UID STORE complete.",
             [], [b"* 3 FETCH (UID 3 FLAGS (\\DELETED))\r\n"]),
            ("STORE 2 x-colour.silent 300", "OK STORE complete.", [], [b"* 2 FETCH (x-colour 300)\r\n"]),
            ("STORE 2 X-COLOR 5 +FLAGS (\\Draft \\Answered)", "OK STORE complete.",
             [b"* 2 FETCH (X-COLOR 5 FLAGS (\\DRAFT \\ANSWERED))\r\n"],
             [b"* 2 FETCH (X-COLOR 5 FLAGS (\\DRAFT \\ANSWERED))\r\n"]),
            ("STORE 2 X-COLOR 6 BODY", "OK STORE complete.",
             [b"* 2 FETCH (X-COLOR 6 FLAGS (\\DRAFT \\ANSWERED))\r\n"],
             [b"* 2 FETCH (X-COLOR 6 FLAGS (\\DRAFT \\ANSWERED))\r\n"]),
            ("STORE 3:1 FLAGS (\\Seen \\Flagged)", "OK STORE complete.",
             [b"* %d FETCH (FLAGS (\\SEEN))\r\n" % n for n in (1, 2, 3)],
             [b"* %d FETCH (FLAGS (\\SEEN))\r\n" % n for n in (1, 2, 3)]),
            ("STORE 1:* -FLAGS \\Seen", "OK STORE complete.",
             [b"* %d FETCH (FLAGS ())\r\n" % n for n in (1, 2, 3)],
             [b"* %d FETCH (FLAGS ())\r\n" % n for n in (1, 2, 3)]),
            ("UID STORE 2:9 X-COLOR 70000", "OK UID STORE complete.",
             [b"* 2 FETCH (UID 2 X-COLOR 4464)\r\n", b"* 3 FETCH (UID 3 X-COLOR 4464)\r\n"],
             [b"* 2 FETCH (UID 2 X-COLOR 4464)\r\n", b"* 3 FETCH (UID 3 X-COLOR 4464)\r\n"]),
        )
        for command, tagged, own, other in cases:
            with self.subTest(command):
                self.assertCommand(a, command, tagged.encode(), own)
                self.assertCommand(b, "NOOP", b"OK NOOP complete.", other)
                self.assertCommand(elsewhere, "NOOP", b"OK NOOP complete.", [])

    def test_imaplib_stores_flags(self):
        root, srv = self.server()
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        try:
            m.login(*mu.ALICE)
            m.select("INBOX")
            self.assertEqual(m.store("1:2", "+FLAGS", "(\\Seen)"),
                             ("OK", [b"1 (FLAGS (\\SEEN))", b"2 (FLAGS (\\SEEN))"]))
            self.assertEqual(m.uid("STORE", "2", "-FLAGS.SILENT", "(\\Seen)"), ("OK", [None]))
            with self.assertRaisesRegex(imaplib.IMAP4.error, r"BAD \[b'Syntax error in STORE command\.'\]"):
                m.store("3", "FOO", "(\\Seen)")
            self.assertEqual(m.store("2:3", "+FLAGS", "()"),
                             ("OK", [b"2 (FLAGS ())", b"3 (FLAGS ())"]))
        finally:
            harness.close_imap(m)

    def test_flags_are_kept_across_a_restart(self):
        root, srv = self.server()
        a = self.session(srv)
        a.command_ok("STORE 1 +FLAGS.SILENT (\\Seen \\Answered)")
        a.command_ok("STORE 3 +FLAGS.SILENT (\\Deleted \\Draft)")
        a.command_ok("STORE 2 X-COLOR.SILENT 77")
        a.command_ok("LOGOUT")
        srv.stop()
        srv = self.start({"SSL_MODE": 0}, root=root)
        b = mu.Session(self, srv)
        untagged = b.command_ok("SELECT INBOX")
        self.assertIn(b"* OK [UNSEEN 2] First unread message\r\n", b.lines(untagged))
        self.assertCommand(b, "STORE 1:3 +FLAGS ()", b"OK STORE complete.",
                           [b"* 1 FETCH (FLAGS (\\SEEN \\ANSWERED))\r\n", b"* 2 FETCH (FLAGS ())\r\n",
                            b"* 3 FETCH (FLAGS (\\DRAFT \\DELETED))\r\n"])
        _, tagged = b.command("FETCH 2 X-COLOR")
        if tagged != mu.UNKNOWN:
            got, tagged = b.fetch("FETCH 2 X-COLOR")
            self.assertEqual((got, tagged), ({2: {"X-COLOR": 77}}, b"OK FETCH complete."))

    def test_deleted_marks_are_what_expunge_removes(self):
        root, srv = self.server(inbox=4)
        a = self.session(srv)
        a.command_ok("STORE 2:3 +FLAGS.SILENT (\\Deleted)")
        a.command_ok("STORE 2 -FLAGS.SILENT (\\Deleted)")
        a.command_ok("UID STORE 4 FLAGS.SILENT (\\Deleted \\Seen)")
        self.assertCommand(a, "EXPUNGE", b"OK EXPUNGE complete.", [b"* 3 EXPUNGE\r\n", b"* 3 EXPUNGE\r\n"])
        self.assertCommand(a, "STORE 1:* +FLAGS ()", b"OK STORE complete.",
                           [b"* 1 FETCH (FLAGS ())\r\n", b"* 2 FETCH (FLAGS ())\r\n"])

    def test_read_only_sessions_and_unknown_items_change_nothing(self):
        root, srv = self.server()
        reader = self.session(srv, "EXAMINE INBOX")
        writer = self.session(srv)
        cases = (
            (reader, "STORE 1:* +FLAGS (\\Seen)", b"NO Mailbox is read-only."),
            (reader, "UID STORE 1 X-COLOR 5", b"NO Mailbox is read-only."),
            (writer, "STORE 1:* FOO (\\Seen)", b"BAD Syntax error in STORE command."),
            (writer, "STORE 1:*", b"BAD Syntax error in STORE command."),
            (writer, "STORE 1:* X-COLOR five +FLAGS (\\Seen)", b"BAD Syntax error in STORE command."),
            (writer, "STORE 1:* +FLAGS (\"\\Seen)", b"BAD Syntax error in STORE command."),
            (writer, "STORE \"1:* +FLAGS (\\Seen)", b"NO Command is malformed or too long."),
        )
        for s, command, tagged in cases:
            with self.subTest(command):
                self.assertCommand(s, command, tagged, [])
                self.assertCommand(writer, "NOOP", b"OK NOOP complete.", [])
                self.assertCommand(reader, "NOOP", b"OK NOOP complete.", [])
        self.assertCommand(writer, "STORE 1:* +FLAGS ()", b"OK STORE complete.",
                           [b"* %d FETCH (FLAGS ())\r\n" % n for n in (1, 2, 3)])

    def test_curl_stores_flags(self):
        root, srv = self.server()
        watcher = self.session(srv)
        p = curl(srv, "INBOX", "STORE 2 +FLAGS (\\Answered)")
        self.assertEqual((p.returncode, p.stdout), (0, b"* 2 FETCH (FLAGS (\\ANSWERED))\r\n"), p.stderr)
        p = curl(srv, "INBOX", "UID STORE 3 X-COLOUR 12")
        self.assertEqual((p.returncode, p.stdout), (0, b"* 3 FETCH (UID 3 X-COLOUR 12)\r\n"), p.stderr)
        self.assertCommand(watcher, "NOOP", b"OK NOOP complete.",
                           [b"* 2 FETCH (FLAGS (\\ANSWERED))\r\n", b"* 3 FETCH (UID 3 X-COLOUR 12)\r\n"])
        p = curl(srv, "INBOX", "STORE 1 BOGUS 1")
        self.assertNotEqual(p.returncode, 0)  # the BAD reaches curl as a failed command


class Copy(StoreCopyTest):

    def folder_files(self, root):
        """The message files of the one folder other than INBOX."""
        dirs = [d for d in glob.glob(root.file("mail/alice/f*")) if os.path.isdir(d)]
        self.assertEqual(len(dirs), 1, dirs)
        return sorted(glob.glob(dirs[0] + "/*.MSG"))

    def test_copies_are_the_messages_and_are_numbered_for_a_reader(self):
        root, srv = self.server(folders=("Archive",))
        watcher = self.session(srv, "SELECT Archive")
        a = self.session(srv)
        a.command_ok("STORE 2 +FLAGS.SILENT (\\Answered)")
        self.assertCommand(a, "COPY 2:3,9 Archive", b"OK COPY complete.", [])
        self.assertCommand(a, "UID COPY 1 Archive", b"OK COPY complete.", [])
        self.assertCommand(a, "COPY 7:9 Archive", b"OK COPY complete.", [])
        self.assertCommand(watcher, "NOOP", b"OK NOOP complete.",
                           [b"* 4 EXISTS\r\n", b"* OK [UIDNEXT 5] Predicted next UID\r\n"])
        inbox = mu.stored(root)
        copies = self.folder_files(root)
        self.assertEqual(len(copies), 4)
        self.assertEqual([mu.read(p) for p in copies[1:]], [mu.read(inbox[i]) for i in (1, 2, 0)])
        # The flags came along; the source keeps its messages.
        self.assertCommand(watcher, "STORE 2:4 +FLAGS ()", b"OK STORE complete.",
                           [b"* 2 FETCH (FLAGS (\\ANSWERED))\r\n", b"* 3 FETCH (FLAGS ())\r\n",
                            b"* 4 FETCH (FLAGS ())\r\n"])
        self.assertIn(b"* STATUS INBOX (MESSAGES 3)\r\n", a.lines(a.command_ok("STATUS INBOX (MESSAGES)")))
        _, tagged = watcher.command("FETCH 1 UID")
        if tagged != mu.UNKNOWN:
            got, _ = watcher.fetch("FETCH 2:4 (UID BODY.PEEK[])")
            self.assertEqual({n: (v["UID"], v["BODY[]"]) for n, v in got.items()},
                             {n: (n, mu.read(copies[n - 1])) for n in (2, 3, 4)})

    def test_destinations_that_cannot_take_the_copy(self):
        root, srv = self.server(folders=("Archive",))
        a = self.session(srv)
        a.command_ok("CREATE Holder/")
        cases = (
            ("COPY 1:2 INBOX", b"NO Cannot COPY message into the folder where it is currently stored."),
            ("COPY 1:2 inbox", b"NO Cannot COPY message into the folder where it is currently stored."),
            ("COPY 1 Nowhere", b"NO [TRYCREATE] No such folder."),
            ("COPY 1", b"NO [TRYCREATE] No such folder."),
            ("COPY 1 Holder", b"NO An error occurred during copying."),
            ("COPY 1 \"Archive", b"BAD Syntax error in COPY command."),
            ("COPY 1 " + "N" * 300, b"NO [TRYCREATE] No such folder."),
        )
        for command, tagged in cases:
            with self.subTest(command[:40]):
                self.assertCommand(a, command, tagged, [])
        self.assertEqual(len(self.folder_files(root)), 1)
        self.assertEqual(len(mu.stored(root)), 3)

        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        try:
            m.login(*mu.ALICE)
            m.select("Archive")
            self.assertEqual(m.copy("1", "Nowhere"), ("NO", [b"[TRYCREATE] No such folder."]))
            self.assertEqual(m.copy("1", "Archive"),
                             ("NO", [b"Cannot COPY message into the folder where it is currently stored."]))
            self.assertEqual(m.copy("1", "INBOX"), ("OK", [b"COPY complete."]))
        finally:
            harness.close_imap(m)
        self.assertEqual(len(mu.stored(root)), 4)

    def test_curl_copies(self):
        root, srv = self.server(folders=("Archive",))
        p = curl(srv, "INBOX", "COPY 1:2 Archive")
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
        self.assertEqual(len(self.folder_files(root)), 3)
        p = curl(srv, "INBOX", "COPY 1 Nowhere")
        self.assertNotEqual(p.returncode, 0)


if __name__ == "__main__":
    mu.main()
