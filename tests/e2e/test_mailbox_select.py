"""Mailbox selection through `kestrox serve`: SELECT and EXAMINE of the inbox and of folders (imaplib, a raw
client and curl), the UID map kept across restarts of the server, mail delivered by `kestrox deliver` while
sessions are open (NOOP and CHECK announce it; two sessions number it once), EXPUNGE and CLOSE, read-only
sessions that remove nothing, and two sessions of one user on one mailbox."""

import imaplib
import os
import re
import subprocess

import harness
from harness import E2ETest

ALICE = ("alice", "wonder land")
FLAGS = b"* FLAGS (\\Deleted \\Draft \\Seen \\Answered)\r\n"
PERMANENT = b"* OK [PERMANENTFLAGS (\\Deleted \\Draft \\Seen \\Answered)] Settable message flags\r\n"
INBOX_MAP = "mail/alice/inbox/_INBOX_.WNM"


def deliver(root, count, folder=None, start=0):
    for i in range(start, start + count):
        args = ["deliver", "--create", "--root", root.path, "alice"] + ([folder] if folder else [])
        harness.run_kestrox(args, stdin_text="From: a@example.org\nSubject: message %d\n\nbody %d\n" % (i, i))


def code(lines, name):
    """The number of the response code `name` ("UIDVALIDITY", "UIDNEXT", ...) in untagged lines, or None."""
    for line in lines:
        m = re.match(rb"^\* OK \[" + name.encode() + rb" (\d+)\]", line)
        if m:
            return int(m.group(1))
    return None


def exists(lines):
    for line in lines:
        m = re.match(rb"^\* (\d+) EXISTS\r\n$", line)
        if m:
            return int(m.group(1))
    return None


class Selection(E2ETest):

    def login(self, srv):
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        return c

    def test_select_and_examine_announce_the_mailbox(self):
        root = self.make_root(users=(ALICE,))
        deliver(root, 3)
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = self.login(srv)
        for word, mode in (("SELECT", "READ-WRITE"), ("EXAMINE", "READ-ONLY")):
            with self.subTest(word):
                untagged = self.assertReply(c, word + " inbox", expect="OK [%s] %s completed." % (mode, word))
                self.assertEqual(untagged[:3], [b"* 3 EXISTS\r\n", b"* 0 RECENT\r\n", FLAGS])
                self.assertEqual(untagged[3], b"* OK [UNSEEN 1] First unread message\r\n")
                self.assertRegex(untagged[4], rb"^\* OK \[UIDVALIDITY [1-9]\d*\] UID Validity\r\n$")
                self.assertEqual(untagged[5:], [b"* OK [UIDNEXT 4] Predicted next UID\r\n", PERMANENT])
        self.assertReply(c, "SELECT Nowhere", expect="NO No such folder.")
        self.assertReply(c, "CREATE Holder/", expect="OK CREATE complete.")
        self.assertReply(c, "EXAMINE Holder", expect="NO You cannot use the EXAMINE command on that item.")
        self.assertReply(c, "SELECT", expect="BAD Syntax error in SELECT command.")
        # A failed SELECT leaves the session authenticated: CLOSE is out of state.
        self.assertReply(c, "CLOSE", expect="BAD Unrecognized or out-of-state command.")

        # imaplib reads the same announcement.
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        try:
            m.login(*ALICE)
            self.assertEqual(m.select("INBOX"), ("OK", [b"3"]))
            self.assertEqual(m.response("UIDNEXT"), ("UIDNEXT", [b"4"]))
            self.assertEqual(m.close(), ("OK", [b"CLOSE completed."]))
            self.assertEqual(m.select("INBOX", readonly=True), ("OK", [b"3"]))
            self.assertEqual(m.logout()[0], "BYE")
        finally:
            harness.close_imap(m)

    def test_curl_examines_a_folder(self):
        root = self.make_root(users=(ALICE,))
        deliver(root, 2, folder="Work/Reports")
        srv = self.start({"SSL_MODE": 0}, root=root)
        url = "imap://%s:%d/" % (harness.LOOPBACK, srv.port)
        p = subprocess.run(["curl", "-sS", "--max-time", "30", "--user", "%s:%s" % ALICE, "-X", "EXAMINE Work/Reports",
                            url], capture_output=True, text=True, timeout=harness.COMMAND_WAIT)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("* 2 EXISTS", p.stdout)
        self.assertIn("[UIDNEXT 3]", p.stdout)
        p = subprocess.run(["curl", "-sS", "--max-time", "30", "--user", "%s:%s" % ALICE, "-X", "SELECT Work/Nothing",
                            url], capture_output=True, text=True, timeout=harness.COMMAND_WAIT)
        self.assertNotEqual(p.returncode, 0)  # the NO reaches curl as a failed command

    def test_uid_map_is_kept_across_restarts(self):
        root = self.make_root(users=(ALICE,))
        deliver(root, 3)
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = self.login(srv)
        first = self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        validity = code(first, "UIDVALIDITY")
        self.assertEqual(code(first, "UIDNEXT"), 4)
        self.assertReply(c, "LOGOUT", expect="OK LOGOUT completed.")
        srv.stop()
        map_text = root.read(INBOX_MAP).decode()
        self.assertTrue(map_text.startswith("V %d\nN 4\nU 1 " % validity), map_text)

        deliver(root, 1, start=3)
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = self.login(srv)
        again = self.assertReply(c, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertEqual((exists(again), code(again, "UIDVALIDITY"), code(again, "UIDNEXT")), (4, validity, 5))

        # A damaged map is rebuilt with a greater UIDVALIDITY.
        self.assertReply(c, "LOGOUT", expect="OK LOGOUT completed.")
        srv.stop()
        root.write(INBOX_MAP, "V 0\nN 0\n")
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = self.login(srv)
        rebuilt = self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        self.assertEqual(exists(rebuilt), 4)
        self.assertEqual(code(rebuilt, "UIDNEXT"), 5)
        self.assertGreater(code(rebuilt, "UIDVALIDITY"), 0)

    def test_restart_answers_the_same_from_the_snapshot_or_without_it(self):
        root = self.make_root(users=(ALICE,))
        deliver(root, 5)
        snapshot = "mail/alice/inbox/snapshot/FOLDER.SNP"

        def session():
            srv = self.start({"SSL_MODE": 0}, root=root)
            c = self.login(srv)
            return srv, c

        def answer(c):
            selected = self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
            fetched = self.assertReply(c, "UID FETCH 1:* (FLAGS)", expect="OK UID FETCH complete.")
            return selected, fetched

        srv, c = session()
        answer(c)
        self.assertReply(c, "STORE 2,4 +FLAGS (\\Seen)", expect="OK STORE complete.")
        want = answer(c)
        self.assertReply(c, "LOGOUT", expect="OK LOGOUT completed.")
        srv.stop()
        self.assertIsNotNone(root.read(snapshot))
        for what, change, logged in (
                ("kept", None, None),
                ("damaged", lambda data: data[:40] + bytes([data[40] ^ 0xFF]) + data[41:], "ignored: damaged"),
                ("cut short", lambda data: data[:len(data) // 3], "ignored: short"),
                ("removed", lambda data: None, None)):
            with self.subTest(what):
                if change is not None:
                    data = change(root.read(snapshot))
                    if data is None:
                        os.unlink(root.file(snapshot))
                    else:
                        root.write(snapshot, data)
                srv, c = session()
                self.assertEqual(answer(c), want)
                self.assertReply(c, "LOGOUT", expect="OK LOGOUT completed.")
                srv.stop()
                if logged is not None:
                    self.assertIn(logged, srv.host_log())

    def test_new_mail_is_announced_and_numbered_once(self):
        root = self.make_root(users=(ALICE,))
        deliver(root, 2)
        srv = self.start({"SSL_MODE": 0}, root=root)
        a = self.login(srv)
        b = self.login(srv)
        self.assertReply(a, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        self.assertReply(b, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        deliver(root, 1, start=2)
        self.assertEqual(self.assertReply(a, "NOOP", expect="OK NOOP complete."),
                         [b"* 3 EXISTS\r\n", b"* OK [UIDNEXT 4] Predicted next UID\r\n"])
        # The other session learns of the same message with the same next UID: it was numbered once.
        self.assertEqual(self.assertReply(b, "CHECK", expect="OK CHECK complete."),
                         [b"* 3 EXISTS\r\n", b"* OK [UIDNEXT 4] Predicted next UID\r\n"])
        self.assertEqual(self.assertReply(a, "NOOP", expect="OK NOOP complete."), [])
        deliver(root, 2, start=3)
        self.assertEqual(self.assertReply(b, "NOOP", expect="OK NOOP complete."),
                         [b"* 5 EXISTS\r\n", b"* OK [UIDNEXT 6] Predicted next UID\r\n"])
        self.assertEqual(self.assertReply(a, "CHECK", expect="OK CHECK complete."),
                         [b"* 5 EXISTS\r\n", b"* OK [UIDNEXT 6] Predicted next UID\r\n"])
        # A third session sees the same numbering, and the map on disk holds it.
        c = self.login(srv)
        third = self.assertReply(c, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertEqual((exists(third), code(third, "UIDNEXT")), (5, 6))
        uids = [int(line.split()[1]) for line in root.read(INBOX_MAP).decode().splitlines()
                if line[:2] in ("U ", "X ")]
        self.assertEqual(uids, [1, 2, 3, 4, 5])

    def mark_deleted(self, root, uids):
        """Marks messages \\Deleted in the inbox's map (no session has the inbox selected)."""
        lines = root.read(INBOX_MAP).decode().splitlines()
        out = []
        for line in lines:
            parts = line.split(" ", 2)
            if parts[0] == "U" and int(parts[1]) in uids:
                line = "X " + parts[1] + " " + parts[2]
            out.append(line)
        root.write(INBOX_MAP, "\n".join(out) + "\n")

    def test_expunge_and_close_remove_deleted_messages(self):
        root = self.make_root(users=(ALICE,))
        deliver(root, 5)
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = self.login(srv)
        self.assertReply(c, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertReply(c, "CLOSE", expect="OK CLOSE completed.")
        self.mark_deleted(root, {2, 4})

        # Read-only: EXPUNGE is refused and CLOSE removes nothing.
        self.assertReply(c, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertReply(c, "EXPUNGE", expect="NO Mailbox is read-only.")
        self.assertReply(c, "CLOSE", expect="OK CLOSE completed.")
        untagged = self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        self.assertEqual(exists(untagged), 5)

        # Another session on the mailbox: EXPUNGE is refused; CLOSE answers OK and removes nothing while the
        # other session has the mailbox, whose numbering never changes under it; when it leaves, what CLOSE
        # would have removed goes.
        other = self.login(srv)
        self.assertReply(other, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertReply(c, "EXPUNGE", expect="NO Folder in use by other connections.")
        self.assertReply(c, "CLOSE", expect="OK CLOSE completed.")
        self.assertEqual(self.assertReply(other, "NOOP", expect="OK NOOP complete."), [])
        self.assertEqual(len(self.assertReply(other, "FETCH 1:* (UID)", expect="OK FETCH complete.")), 5)
        self.assertReply(other, "LOGOUT", expect="OK LOGOUT completed.")
        untagged = self.assertReply(c, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertEqual(exists(untagged), 3)
        self.assertReply(c, "CLOSE", expect="OK CLOSE completed.")

        # Alone on it: EXPUNGE reports each removal by its number at the time.
        self.mark_deleted(root, {3, 5})
        self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        self.assertEqual(self.assertReply(c, "EXPUNGE", expect="OK EXPUNGE complete."),
                         [b"* 2 EXPUNGE\r\n", b"* 2 EXPUNGE\r\n"])
        self.assertReply(c, "CLOSE", expect="OK CLOSE completed.")
        untagged = self.assertReply(c, "EXAMINE INBOX", expect="OK [READ-ONLY] EXAMINE completed.")
        self.assertEqual((exists(untagged), code(untagged, "UIDNEXT")), (1, 6))
        map_lines = root.read(INBOX_MAP).decode().splitlines()
        self.assertEqual([line.split()[:2] for line in map_lines[2:]], [["U", "1"]])
        self.assertEqual(len([n for n in os.listdir(root.file("mail/alice/inbox")) if n.endswith(".MSG")]), 1)

    def test_close_while_shared_removes_when_the_last_session_leaves(self):
        # Two real clients on one mailbox (a desktop client and a phone, say): the first marks and CLOSEs;
        # the second keeps its numbering, takes one mark back, and goes away without LOGOUT. The messages
        # still marked go then, and nothing else.
        root = self.make_root(users=(ALICE,))
        deliver(root, 4)
        srv = self.start({"SSL_MODE": 0}, root=root)
        first = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        self.addCleanup(harness.close_imap, first)
        second = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        self.addCleanup(harness.close_imap, second)
        for m in (first, second):
            m.login(*ALICE)
            self.assertEqual(m.select("INBOX"), ("OK", [b"4"]))
        self.assertEqual(first.store("1:3", "+FLAGS.SILENT", "(\\Deleted)")[0], "OK")
        self.assertEqual(first.expunge()[0], "NO")
        self.assertEqual(first.close()[0], "OK")
        self.assertEqual(second.noop(), ("OK", [b"NOOP complete."]))
        self.assertEqual(second.uid("SEARCH", None, "ALL"), ("OK", [b"1 2 3 4"]))
        self.assertEqual(second.store("2", "-FLAGS.SILENT", "(\\Deleted)")[0], "OK")
        self.assertEqual(second.store("4", "+FLAGS.SILENT", "(\\Deleted)")[0], "OK")
        second.shutdown()  # a lost connection
        until = harness.deadline(harness.READ_WAIT)
        while True:
            third = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
            third.login(*ALICE)
            typ, data = third.select("INBOX", readonly=True)
            if data == [b"2"] or harness.time.monotonic() > until:
                break
            third.logout()
            harness.time.sleep(harness.POLL)
        self.assertEqual((typ, data), ("OK", [b"2"]))
        self.assertEqual(third.uid("SEARCH", None, "ALL"), ("OK", [b"2 4"]))
        self.assertEqual(third.search(None, "DELETED"), ("OK", [b"2"]))
        third.logout()
        first.logout()

    def test_overlong_select_name_ends_the_session(self):
        srv = self.start({"SSL_MODE": 0}, users=(ALICE,))
        c = self.login(srv)
        self.assertReply(c, "SELECT " + "n" * 253, expect="NO No such folder.")
        c.send("A9 SELECT %s\r\n" % ("n" * 254))
        self.assertClosed(c, b"* BAD Buffer overflow attack detected; terminating connection.\r\n")
        srv.wait_stats({"Attacks detected and defeated": 1, "Short-term blacklist - current": 1})
        srv.wait_log(r"^Attempted buffer overflow attack in SELECT command$")


if __name__ == "__main__":
    harness.main()
