"""STATUS and APPEND against `kestrox serve`: STATUS items, names and the counters of mail delivered while a
session is open; APPEND with literals from imaplib, curl and a raw client (flags, the message then
selectable and counted, its text on disk), literal counts refused before any continuation, and a client
that goes away or falls silent inside its literal."""

import glob
import imaplib
import os
import subprocess
import tempfile
import time

import harness
from harness import E2ETest

PASSWORD = "wonder land"
MESSAGE = b"From: a@example.org\r\nSubject: appended\r\n\r\nfirst line\r\nsecond line\r\n"


def imap(srv):
    m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
    m.login("alice", PASSWORD)
    return m


def deliver(srv, folder, text):
    args = ["deliver", "--create", "--root", srv.root.path, "alice"] + ([folder] if folder else [])
    harness.run_kestrox(args, stdin_text=text)


def stored_messages(srv, directory="inbox"):
    """The texts of the message files of one folder directory of alice, in file-name order."""
    texts = []
    for path in sorted(glob.glob(srv.root.file("mail/alice/%s/*.MSG" % directory))):
        with open(path, "rb") as f:
            texts.append(f.read())
    return texts


class Status(E2ETest):

    def test_status_items_names_and_new_mail(self):
        srv = self.start({"SSL_MODE": 0})
        deliver(srv, None, "Subject: one\r\n\r\nbody\r\n")
        m = imap(srv)
        try:
            self.assertEqual(m.create('"My Mail"')[0], "OK")
            self.assertEqual(m.create("Entw&APw-rfe")[0], "OK")
            self.assertEqual(m.create("Holder/")[0], "OK")
            self.assertEqual(m.status("INBOX", "(UNSEEN MESSAGES RECENT)"),
                             ("OK", [b"INBOX (MESSAGES 1 RECENT 0 UNSEEN 1)"]))
            typ, data = m.status("INBOX", "(UIDVALIDITY UIDNEXT)")
            self.assertEqual(typ, "OK")
            self.assertRegex(data[0], rb"^INBOX \(UIDNEXT 2 UIDVALIDITY [1-9]\d*\)$")
            self.assertEqual(m.status('"My Mail"', "(MESSAGES)"), ("OK", [b'"My Mail" (MESSAGES 0)']))
            self.assertEqual(m.status("Entw&APw-rfe", "(MESSAGES)"), ("OK", [b"Entw&APw-rfe (MESSAGES 0)"]))
            self.assertEqual(m.status("Holder", "(MESSAGES)"),
                             ("NO", [b"Cannot use the STATUS command on non-SELECTable items."]))
            self.assertEqual(m.status("Nowhere", "(MESSAGES)"), ("NO", [b"No such folder."]))
            # Mail delivered while the session is open is counted at once.
            deliver(srv, None, "Subject: two\r\n\r\nbody\r\n")
            self.assertEqual(m.status("INBOX", "(UNSEEN)"), ("OK", [b"INBOX (UNSEEN 2)"]))
            deliver(srv, "My Mail", "Subject: three\r\n\r\nbody\r\n")
            self.assertEqual(m.status('"My Mail"', "(MESSAGES UNSEEN)"), ("OK", [b'"My Mail" (MESSAGES 1 UNSEEN 1)']))
        finally:
            m.logout()

    def test_curl_status(self):
        srv = self.start({"SSL_MODE": 0})
        deliver(srv, None, "Subject: one\r\n\r\nbody\r\n")
        p = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "30", "--user", "alice:" + PASSWORD,
                            "--request", "STATUS INBOX (MESSAGES UNSEEN)",
                            "imap://%s:%d/" % (harness.LOOPBACK, srv.port)],
                           capture_output=True, timeout=harness.COMMAND_WAIT)
        self.assertEqual((p.returncode, p.stdout), (0, b"* STATUS INBOX (MESSAGES 1 UNSEEN 1)\r\n"))


class Append(E2ETest):

    def test_imaplib_append_then_select(self):
        srv = self.start({"SSL_MODE": 0})
        m = imap(srv)
        try:
            self.assertEqual(m.create("Work")[0], "OK")
            typ, data = m.append("Work", r"(\Seen \Flagged)", imaplib.Time2Internaldate(time.time()), MESSAGE)
            self.assertEqual((typ, data), ("OK", [b"APPEND complete."]))
            self.assertEqual(m.append("INBOX", None, None, MESSAGE)[0], "OK")
            self.assertEqual(m.status("Work", "(MESSAGES UNSEEN UIDNEXT)")[1], [b"Work (MESSAGES 1 UIDNEXT 2 UNSEEN 0)"])
            self.assertEqual(m.select("Work"), ("OK", [b"1"]))
            # Appended to the selected mailbox: this session hears of it before the tagged reply.
            self.assertEqual(m.append("Work", None, None, MESSAGE)[0], "OK")
            self.assertEqual(m.response("EXISTS")[1][-1], b"2")
            self.assertEqual(m.noop()[0], "OK")
            self.assertEqual(m.status("Work", "(MESSAGES UIDNEXT)")[1], [b"Work (MESSAGES 2 UIDNEXT 3)"])
            self.assertEqual(m.append("Nowhere", None, None, MESSAGE), ("NO", [b"[TRYCREATE] No such folder."]))
        finally:
            m.logout()
        m = imap(srv)
        try:
            self.assertEqual(m.select("INBOX"), ("OK", [b"1"]))
        finally:
            m.logout()
        self.assertEqual(stored_messages(srv), [MESSAGE])
        self.assertEqual(os.listdir(srv.root.file("tmp")), [])

    def test_date_time_is_the_internal_date(self):
        # A migration: old mail keeps its date, so INTERNALDATE and the date searches tell the truth.
        srv = self.start({"SSL_MODE": 0})
        m = imap(srv)
        try:
            dated = ((1996, '"17-Jul-1996 02:44:25 -0700"', b'"17-Jul-1996 02:44:25 -0700"'),
                     (2005, imaplib.Time2Internaldate((2005, 3, 1, 12, 0, 0, 0, 0, -1)), None),
                     (2020, '" 9-Sep-2020 23:30:00 +0530"', b'" 9-Sep-2020 23:30:00 +0530"'))
            for _, date_time, _ in dated:
                self.assertEqual(m.append("INBOX", None, date_time, MESSAGE)[0], "OK")
            self.assertEqual(m.append("INBOX", None, None, MESSAGE)[0], "OK")  # dated now
            self.assertEqual(m.select("INBOX"), ("OK", [b"4"]))
            typ, data = m.fetch("1:4", "(INTERNALDATE)")
            self.assertEqual(typ, "OK")
            dates = [imaplib.Internaldate2tuple(line) for line in data]
            self.assertEqual([d.tm_year for d in dates[:3]], [year for year, _, _ in dated])
            self.assertLess(abs(time.mktime(dates[3]) - time.time()), 3600)
            for (_, _, shown), line in zip(dated, data):
                if shown is not None:
                    self.assertIn(b"INTERNALDATE " + shown, line)
            self.assertEqual(m.search(None, "BEFORE 1-Jan-2000"), ("OK", [b"1"]))
            self.assertEqual(m.search(None, "SINCE 1-Jan-2000 BEFORE 1-Jan-2010"), ("OK", [b"2"]))
            self.assertEqual(m.search(None, "ON 9-Sep-2020"), ("OK", [b"3"]))
            # A malformed date-time is refused before the literal is asked for; the session goes on.
            for date_time in ('"31-Apr-1996 02:44:25 -0700"', '"17-Jul-96 02:44:25 -0700"', '"yesterday"'):
                with self.subTest(date_time):
                    with self.assertRaisesRegex(imaplib.IMAP4.error, "Syntax error in APPEND command"):
                        m.append("INBOX", None, date_time, MESSAGE)
                    self.assertEqual(m.noop()[0], "OK")
            self.assertEqual(m.status("INBOX", "(MESSAGES)")[1], [b"INBOX (MESSAGES 4)"])
        finally:
            m.logout()

    def test_curl_append(self):
        srv = self.start({"SSL_MODE": 0})
        with tempfile.NamedTemporaryFile(suffix=".eml") as f:
            f.write(MESSAGE)
            f.flush()
            p = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "30",
                                "--user", "alice:" + PASSWORD, "--upload-file", f.name,
                                "imap://%s:%d/INBOX" % (harness.LOOPBACK, srv.port)],
                               capture_output=True, timeout=harness.COMMAND_WAIT)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(stored_messages(srv), [MESSAGE])
        m = imap(srv)
        try:
            self.assertEqual(m.select("INBOX"), ("OK", [b"1"]))
        finally:
            m.logout()

    def test_raw_literals_and_refused_counts(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        # Refused counts and names get their reply at once, never a continuation request.
        for line, expect in (("APPEND INBOX {abc}", "BAD Syntax error in APPEND command."),
                             ("APPEND INBOX {-1}", "BAD Syntax error in APPEND command."),
                             ("APPEND INBOX {2147483648}", "BAD Syntax error in APPEND command."),
                             ("APPEND INBOX {5+}", "BAD Syntax error in APPEND command."),
                             ("APPEND Nowhere {2147483647}", "NO [TRYCREATE] No such folder."),
                             ("APPEND a&A/w-b {5}", "NO Invalid mailbox name.")):
            with self.subTest(line=line):
                self.assertReply(c, line, expect=expect)
        # A literal in pieces, with the rest of its line after it.
        text = b"Subject: raw\r\n\r\n" + b"0123456789\r\n" * 500
        c.send(b"R1 APPEND INBOX (\\Draft) {%d}\r\n" % len(text))
        self.assertEqual(c.readline(), b"+ Ready to receive %d bytes\r\n" % len(text))
        for i in range(0, len(text), 1000):
            c.send(text[i:i + 1000])
            time.sleep(0.01)
        c.send(b"\r\n")
        self.assertEqual(c.read_tagged("R1"), ([], b"R1 OK APPEND complete.\r\n"))
        self.assertReply(c, "STATUS INBOX (MESSAGES UNSEEN)", expect="OK STATUS completed.")
        self.assertReply(c, "NOOP", expect="OK NOOP complete.")
        self.assertEqual(stored_messages(srv), [text])

    def test_client_gone_inside_the_literal(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        c.send(b"G1 APPEND INBOX {100}\r\n")
        self.assertEqual(c.readline(), b"+ Ready to receive 100 bytes\r\n")
        c.send(b"only a few bytes")
        c.close()
        srv.wait_stats({"Current active connections": 0})
        self.assertServes(srv)
        self.assertEqual(stored_messages(srv), [])
        self.assertEqual(os.listdir(srv.root.file("tmp")), [])

    def test_silent_client_times_out(self):
        srv = self.start({"SSL_MODE": 0, "TIMEOUT": 1})
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        c.send(b"S1 APPEND INBOX {10}\r\n")
        self.assertEqual(c.readline(), b"+ Ready to receive 10 bytes\r\n")
        c.send(b"12345")
        self.assertClosed(c)
        self.assertServes(srv)
        self.assertEqual(stored_messages(srv), [])


if __name__ == "__main__":
    harness.main()
