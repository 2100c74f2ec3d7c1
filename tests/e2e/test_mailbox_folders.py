"""Folder management through `kestrox serve`: CREATE, DELETE and RENAME of nested folders with imaplib and
curl, RENAME of INBOX (its messages move), modified UTF-7 names both ways, refused names, folders that
another session has open, and the tree and files left behind."""

import imaplib
import os
import subprocess

import harness
from harness import E2ETest

ALICE = ("alice", "wonder land")
CREATE_NO = "NO Path or folder creation error (check folder name)."


def deliver(root, count, folder=None):
    for i in range(count):
        args = ["deliver", "--create", "--root", root.path, "alice"] + ([folder] if folder else [])
        harness.run_kestrox(args, stdin_text="From: a@example.org\nSubject: message %d\n\nbody\n" % i)


class Folders(E2ETest):

    def login(self, srv):
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        return c

    def tree(self, client):
        """LIST "" * as (attributes, name) pairs, INBOX left out."""
        out = []
        for line in self.assertReply(client, 'LIST "" *', expect="OK LIST completed."):
            text = line.decode("latin-1").rstrip("\r\n")
            attributes, rest = text[len("* LIST ("):].split(") ", 1)
            name = rest.split(" ", 1)[1]
            if name != "INBOX":
                out.append((attributes, name))
        return sorted(out, key=lambda item: item[1])

    def test_nested_folders_with_imaplib(self):
        srv = self.start({"SSL_MODE": 0}, users=(ALICE,))
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        try:
            m.login(*ALICE)
            self.assertEqual(m.create("Projects/2024/Q1"), ("OK", [b"CREATE complete."]))
            self.assertEqual(m.create("Projects//2024/Q2"), ("OK", [b"CREATE complete."]))
            self.assertEqual(m.create("Projects/2024/Q1")[0], "NO")
            typ, lines = m.list()
            self.assertEqual(typ, "OK")
            self.assertEqual(sorted(lines), sorted([b'(\\NoInferiors) "/" INBOX', b'(\\Noselect) "/" Projects',
                                                    b'(\\Noselect) "/" Projects/2024', b'() "/" Projects/2024/Q1',
                                                    b'() "/" Projects/2024/Q2']))
            # Leaf and parent at once; the new parent is made as a holder.
            self.assertEqual(m.rename("Projects/2024/Q1", "Archive/Q1-2024"), ("OK", [b"RENAME complete."]))
            self.assertEqual(m.rename("Projects/2024", "Projects/2024/x")[0], "NO")  # under itself
            self.assertEqual(m.delete("Projects"), ("NO", [b"Unable to delete that object."]))  # has children
            self.assertEqual(m.delete("Projects/2024/Q2"), ("OK", [b"DELETE complete."]))
            self.assertEqual(m.delete("Projects/2024"), ("OK", [b"DELETE complete."]))
            self.assertEqual(m.delete("Projects"), ("OK", [b"DELETE complete."]))
            self.assertEqual(m.delete("INBOX"), ("NO", [b"You cannot delete INBOX."]))
            typ, lines = m.list()
            self.assertEqual(sorted(lines), sorted([b'(\\NoInferiors) "/" INBOX', b'(\\Noselect) "/" Archive',
                                                    b'() "/" Archive/Q1-2024']))
            self.assertEqual(m.select("Archive/Q1-2024"), ("OK", [b"0"]))
            self.assertEqual(m.logout()[0], "BYE")
        finally:
            harness.close_imap(m)

    def test_a_name_never_sees_its_uidvalidity_again(self):
        # A client caches messages by (UIDVALIDITY, UID): a folder deleted and made again, or a folder renamed
        # onto a deleted one's name, must never come back with a UIDVALIDITY seen before under that name.
        srv = self.start({"SSL_MODE": 0})
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        self.addCleanup(harness.close_imap, m)
        m.login(*ALICE)

        def validity(name):
            typ, data = m.status(name, "(UIDVALIDITY UIDNEXT)")
            self.assertEqual(typ, "OK", data)
            fields = data[0].decode().rsplit("(", 1)[1].rstrip(")").split()
            return int(fields[fields.index("UIDVALIDITY") + 1])

        seen = []
        message = b"From: a@example.org\r\nSubject: s\r\n\r\nbody\r\n"
        for _ in range(3):
            self.assertEqual(m.create("Work")[0], "OK")
            self.assertEqual(m.append("Work", None, None, message)[0], "OK")
            seen.append(validity("Work"))
            self.assertEqual(m.delete("Work")[0], "OK")
        self.assertEqual(m.create("Other")[0], "OK")
        seen.append(validity("Other"))
        self.assertEqual(m.rename("Other", "Work")[0], "OK")
        self.assertEqual(validity("Work"), seen[-1])  # the folder keeps its own value across the rename
        self.assertEqual(len(set(seen)), len(seen), seen)
        self.assertEqual(seen, sorted(seen))
        m.logout()

    def test_names_that_create_refuses(self):
        srv = self.start({"SSL_MODE": 0}, users=(ALICE,))
        c = self.login(srv)
        deep = "/".join(["l"] * 33)
        for name in ("inbox", "INBOX/child", "/", '""', deep, "x&AAE-y", "&AO-", "&2D3cAA-"):
            with self.subTest(name):
                self.assertReply(c, "CREATE " + name, expect=CREATE_NO)
        self.assertReply(c, "CREATE " + "/".join(["l"] * 32), expect="OK CREATE complete.")
        self.assertReply(c, "CREATE " + "n" * 256, expect="BAD Syntax error in CREATE command.")
        self.assertReply(c, "CREATE Dup", expect="OK CREATE complete.")
        self.assertReply(c, "CREATE /Dup/", expect=CREATE_NO)
        srv.wait_host_log(r"FOLDER: Create 'Dup' failed - appears to exist\.")
        self.assertServes(srv)

    def test_modified_utf7_names_both_ways(self):
        srv = self.start({"SSL_MODE": 0}, users=(ALICE,))
        c = self.login(srv)
        # "Entwürfe" and "Café & Bar" in the default table, sent as the client encodes them.
        self.assertReply(c, "CREATE Entw&APw-rfe", expect="OK CREATE complete.")
        self.assertReply(c, 'CREATE "Caf&AOk- &- Bar"', expect="OK CREATE complete.")
        self.assertEqual(self.tree(c), [("", '"Caf&AOk- &- Bar"'), ("", "Entw&APw-rfe")])
        self.assertReply(c, "SELECT Entw&APw-rf", expect="NO No such folder.")
        self.assertReply(c, "SELECT Entw&APw-rfe", expect="OK [READ-WRITE] SELECT completed.")
        self.assertReply(c, "CLOSE", expect="OK CLOSE completed.")
        self.assertReply(c, "RENAME Entw&APw-rfe Entw&AO8-rfe", expect="OK RENAME complete.")
        self.assertReply(c, "RENAME Entw&AO8-rfe Entw&AO-rfe", expect="NO Error renaming object.")
        self.assertReply(c, "DELETE Entw&AO8-rfe", expect="OK DELETE complete.")
        self.assertEqual(self.tree(c), [("", '"Caf&AOk- &- Bar"')])
        # The host keeps the 8-bit name, never a path made from it.
        self.assertNotIn("Caf\xe9 & Bar", os.listdir(srv.root.file("mail/alice")))

    def test_rename_inbox_moves_its_messages(self):
        root = self.make_root(users=(ALICE,))
        deliver(root, 3)
        srv = self.start({"SSL_MODE": 0}, root=root)
        a = self.login(srv)
        b = self.login(srv)
        self.assertReply(b, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertReply(a, "RENAME INBOX Old/Mail", expect="NO Folder in use by other connections.")
        self.assertEqual(self.tree(a), [])
        self.assertReply(b, "CLOSE", expect="OK CLOSE completed.")
        self.assertReply(a, "RENAME inbox Old/Mail", expect="OK RENAME complete.")
        self.assertEqual(self.tree(a), [("\\Noselect", "Old"), ("", "Old/Mail")])
        self.assertIn(b"* 3 EXISTS\r\n", self.assertReply(a, "EXAMINE Old/Mail",
                                                          expect="OK [READ-ONLY] EXAMINE completed."))
        self.assertIn(b"* 0 EXISTS\r\n", self.assertReply(b, "SELECT INBOX",
                                                          expect="OK [READ-WRITE] SELECT completed."))
        self.assertReply(a, "RENAME INBOX Old/Mail", expect="NO The new name you have given is already in use.")
        # New mail still reaches the inbox, numbered after the messages that left it.
        deliver(root, 1)
        self.assertEqual(self.assertReply(b, "NOOP", expect="OK NOOP complete."),
                         [b"* 1 EXISTS\r\n", b"* OK [UIDNEXT 5] Predicted next UID\r\n"])

    def test_open_folders_and_case_changes(self):
        srv = self.start({"SSL_MODE": 0}, users=(ALICE,))
        a = self.login(srv)
        b = self.login(srv)
        self.assertReply(a, "CREATE Notes", expect="OK CREATE complete.")
        self.assertReply(b, "SELECT Notes", expect="OK [READ-WRITE] SELECT completed.")
        for who in (a, b):
            self.assertReply(who, "DELETE Notes", expect="NO That folder is currently open and cannot be deleted.")
        # A change of case is a rename like any other; the open folder stays selected.
        self.assertReply(a, "RENAME Notes notes", expect="OK RENAME complete.")
        self.assertEqual(self.tree(a), [("", "notes")])
        self.assertReply(b, "NOOP", expect="OK NOOP complete.")
        self.assertReply(b, "CLOSE", expect="OK CLOSE completed.")
        self.assertReply(a, "DELETE notes", expect="OK DELETE complete.")
        self.assertEqual(self.tree(a), [])

    def test_curl_creates_renames_and_deletes(self):
        srv = self.start({"SSL_MODE": 0}, users=(ALICE,))
        url = "imap://%s:%d/" % (harness.LOOPBACK, srv.port)

        def curl(request):
            return subprocess.run(["curl", "-sS", "--max-time", "30", "--user", "%s:%s" % ALICE, "-X", request, url],
                                  capture_output=True, text=True, timeout=harness.COMMAND_WAIT)

        for request in ("CREATE Curl/Box", "RENAME Curl/Box Curl/Renamed", "CREATE Curl/Other/"):
            with self.subTest(request):
                p = curl(request)
                self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotEqual(curl("DELETE Curl").returncode, 0)  # it still holds folders
        c = self.login(srv)
        self.assertEqual(self.tree(c), [("\\Noselect", "Curl"), ("\\Noselect", "Curl/Other"), ("", "Curl/Renamed")])
        for request in ("DELETE Curl/Renamed", "DELETE Curl/Other", "DELETE Curl"):
            with self.subTest(request):
                self.assertEqual(curl(request).returncode, 0)
        self.assertEqual(self.tree(c), [])


if __name__ == "__main__":
    harness.main()
