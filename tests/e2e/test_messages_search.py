"""SEARCH through `kestrox serve` over a small mailbox whose flags are set with STORE: every key alone, keys
combined with OR, NOT and parentheses (NOT and OR over BODY and TEXT included), header keys over every field
of a name, a header line without ':', UID SEARCH, and the syntax errors (a missing argument, a bad date,
nesting too deep, an unknown charset, a line too long); imaplib and curl as clients."""

import datetime
import imaplib
import subprocess

import harness
import messages_util as mu
from harness import E2ETest

MESSAGES = (
    # 1: seen
    b"From: Ann <ann@example.org>\nTo: bob@example.net\nCc: carol@example.com\nSubject: Quarterly report\n\n"
    b"numbers inside\nthe word zebra appears here\n",
    # 2: answered and seen
    b"From: dave@example.com\nTo: bob@example.net\nBcc: eve@example.org\nSubject: Lunch\nX-Priority: 1\n\n"
    b"pizza\n",
    # 3: deleted; two To fields; large
    b"From: Ann <ann@example.org>\nTo: first@example.org\nTo: second@example.net\nSubject: Two to fields\n\n" +
    b"line of filler text\n" * 250,
    # 4: draft
    b"From: frank@example.com\nTo: bob@example.net\nSubject: Zebra crossing\n\nnothing to see\n",
    # 5: a header line without a colon before the last fields
    b"From: gina@example.com\nThis header line has no colon\nSubject: Broken header\nTo: bob@example.net\n\n"
    b"after the broken line\n",
)


def date_text(day):
    return "%d-%s-%d" % (day.day, day.strftime("%b"), day.year)


class SearchTest(E2ETest):

    def setUp(self):
        root = self.make_root(users=(mu.ALICE,))
        before = datetime.date.today()
        for data in MESSAGES:
            mu.deliver(root, data)
        self.today = datetime.date.today() if datetime.date.today() == before else None
        self.sizes = [len(mu.read(p)) for p in mu.stored(root)]
        self.srv = self.start({"SSL_MODE": 0}, root=root)
        self.s = mu.Session(self, self.srv)
        self.s.command_ok("SELECT INBOX")
        for command in ("STORE 1 +FLAGS.SILENT (\\Seen)", "STORE 2 +FLAGS.SILENT (\\Answered \\Seen)",
                        "STORE 3 +FLAGS.SILENT (\\Deleted)", "STORE 4 +FLAGS.SILENT (\\Draft)"):
            self.s.command_ok(command)
        self.s.require("SEARCH ALL", "SEARCH")

    def search(self, keys, uid=False):
        untagged, tagged = self.s.command(("UID SEARCH " if uid else "SEARCH ") + keys)
        lines = self.s.lines(untagged)
        if tagged != b"OK SEARCH complete.":
            return tagged, lines
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(b"* SEARCH") and lines[0].endswith(b"\r\n"), lines)
        return [int(n) for n in lines[0][len(b"* SEARCH"):].split()]


class Keys(SearchTest):

    def test_each_key_alone(self):
        small, large = min(self.sizes), max(self.sizes)
        today = datetime.date.today()
        yesterday, tomorrow = today - datetime.timedelta(days=1), today + datetime.timedelta(days=1)
        everything = [1, 2, 3, 4, 5]
        cases = [
            ("ALL", everything), ("ANSWERED", [2]), ("UNANSWERED", [1, 3, 4, 5]), ("SEEN", [1, 2]),
            ("UNSEEN", [3, 4, 5]), ("DELETED", [3]), ("UNDELETED", [1, 2, 4, 5]), ("DRAFT", [4]),
            ("UNDRAFT", [1, 2, 3, 5]), ("FLAGGED", []), ("UNFLAGGED", everything), ("NEW", []), ("OLD", everything),
            ("RECENT", []), ("KEYWORD $Junk", []), ("UNKEYWORD $Junk", everything),
            ("FROM ann", [1, 3]), ("FROM ANN@EXAMPLE.ORG", [1, 3]), ("FROM nobody", []),
            ("TO bob", [1, 2, 4, 5]), ("TO second", [3]), ("TO first", [3]), ("CC carol", [1]), ("BCC eve", [2]),
            ("SUBJECT zebra", [4]), ('SUBJECT "two to"', [3]), ("HEADER X-Priority 1", [2]),
            ("HEADER x-priority 2", []), ("BODY zebra", [1]), ("BODY filler", [3]), ("TEXT zebra", [1, 4]),
            ("TEXT carol", [1]), ("BODY carol", []), ("SUBJECT broken", [5]), ("BODY broken", [5]),
            ("TO bob SUBJECT broken", [5]),
            ("LARGER %d" % (large - 1), [3]), ("LARGER %d" % large, []),
            ("SMALLER %d" % (small + 1), [n for n, size in enumerate(self.sizes, 1) if size == small]),
            ("SMALLER 4294967295", everything),
            ("BEFORE %s" % date_text(tomorrow), everything), ("BEFORE %s" % date_text(yesterday), []),
            ("SINCE %s" % date_text(yesterday), everything), ("SINCE %s" % date_text(tomorrow), []),
            ("SENTBEFORE %s" % date_text(tomorrow), everything), ("SENTSINCE %s" % date_text(tomorrow), []),
            ("UID 2:3", [2, 3]), ("UID 4:*", [4, 5]), ("2,4:5", [2, 4, 5]), ("*", [5]), ("5:3", [3, 4, 5]),
        ]
        if self.today:
            cases += [("ON %s" % date_text(self.today), everything), ("SENTON %s" % date_text(self.today), everything),
                      ("ON %s" % date_text(yesterday), [])]
        for keys, expected in cases:
            with self.subTest(keys):
                self.assertEqual(self.search(keys), expected)

    def test_keys_combined(self):
        cases = (
            ("FROM ann SEEN", [1]), ("(SEEN FROM ann)", [1]), ("OR FROM dave SUBJECT zebra", [2, 4]),
            ("NOT SEEN", [3, 4, 5]), ("NOT BODY zebra", [2, 3, 4, 5]), ("NOT TEXT zebra", [2, 3, 5]),
            ("OR BODY pizza TEXT crossing", [2, 4]), ("OR BODY nothing BODY pizza", [2, 4]),
            ("NOT OR BODY zebra BODY pizza", [3, 4, 5]), ("OR (SEEN ANSWERED) DRAFT", [2, 4]),
            ("NOT (OR SEEN DELETED)", [4, 5]), ("UNSEEN NOT DELETED BODY broken", [5]),
            ("NOT NOT FLAGGED", []), ("OR FLAGGED UNFLAGGED", [1, 2, 3, 4, 5]),
            ("(" * 20 + "ALL" + ")" * 20, [1, 2, 3, 4, 5]), ("1:3 NOT 2", [1, 3]),
        )
        for keys, expected in cases:
            with self.subTest(keys):
                self.assertEqual(self.search(keys), expected)

    def test_uid_search_answers_uids(self):
        self.s.command_ok("EXPUNGE")  # message 3 goes: UIDs 1 2 4 5 remain at numbers 1-4
        self.assertEqual(self.search("ALL"), [1, 2, 3, 4])
        self.assertEqual(self.search("ALL", uid=True), [1, 2, 4, 5])
        self.assertEqual(self.search("UNSEEN", uid=True), [4, 5])
        self.assertEqual(self.search("UID 3:4", uid=True), [4])
        self.assertEqual(self.search("UID 3:4"), [3])

    def test_syntax_errors(self):
        syntax = b"NO Syntax or keyword error in SEARCH command."
        cases = (
            ("FROM", syntax), ("SEEN SUBJECT", syntax), ("HEADER X-Priority", syntax), ("BEFORE", syntax),
            ("BEFORE 32-Jan-2024", syntax), ("SINCE 1-Foo-2024", syntax), ("ON yesterday", syntax),
            ("LARGER", syntax), ("FOO", syntax), ("OR SEEN", syntax), ("NOT", syntax), ("(SEEN", syntax),
            ("(" * 300 + "ALL" + ")" * 300, syntax),
            ("CHARSET UTF-8 ALL", b"NO [BADCHARSET] Character set not supported."),
            ("BODY " + "y" * 1010, b"NO This search command is too long."),
        )
        for keys, tagged in cases:
            with self.subTest(keys[:40]):
                self.assertEqual(self.search(keys), (tagged, []))
        self.assertEqual(self.search("CHARSET US-ASCII FROM ann"), [1, 3])
        self.assertEqual(self.s.command("NOOP")[1], b"OK NOOP complete.")


class Clients(SearchTest):

    def test_imaplib_and_curl_search(self):
        m = imaplib.IMAP4(harness.LOOPBACK, self.srv.port, timeout=harness.READ_WAIT)
        try:
            m.login(*mu.ALICE)
            m.select("INBOX", readonly=True)
            self.assertEqual(m.search(None, "FROM", "ann"), ("OK", [b"1 3"]))
            self.assertEqual(m.search(None, "OR", "SEEN", "DRAFT"), ("OK", [b"1 2 4"]))
            self.assertEqual(m.uid("SEARCH", "BODY", "pizza"), ("OK", [b"2"]))
            self.assertEqual(m.search(None, "FROM", "nobody"), ("OK", [b""]))
        finally:
            harness.close_imap(m)
        url = "imap://%s:%d/INBOX?SUBJECT%%20zebra" % (harness.LOOPBACK, self.srv.port)
        p = subprocess.run(["curl", "-sS", "--max-time", "30", "--user", "%s:%s" % mu.ALICE, url],
                           capture_output=True, timeout=harness.COMMAND_WAIT)
        self.assertEqual((p.returncode, p.stdout), (0, b"* SEARCH 4\r\n"), p.stderr)


class SentDates(E2ETest):
    """A migration with imaplib: each message keeps its arrival as its internal date (APPEND's date-time),
    while SENTBEFORE, SENTON and SENTSINCE go by the day of its Date: field in that field's own zone."""

    def test_sent_keys_read_the_date_field(self):
        srv = self.start({"SSL_MODE": 0}, users=(mu.ALICE,))
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        self.addCleanup(harness.close_imap, m)
        m.login(*mu.ALICE)
        mail = (
            # (Date: field or None, arrival)
            ("Mon, 1 Jan 2024 23:30:00 -0500", '"03-Jan-2024 09:00:00 +0000"'),  # 2 Jan in UTC
            ("Tue, 2 Jan 2024 00:10:00 +1300", '"02-Jan-2024 09:00:00 +0000"'),  # 1 Jan in UTC
            (None, '"01-Jan-2024 12:00:00 +0000"'),
            ("not a date at all", '"05-Jan-2024 12:00:00 +0000"'),
        )
        for date, arrival in mail:
            head = "Date: %s\r\n" % date if date else ""
            text = ("From: a@example.org\r\n%sSubject: s\r\n\r\nbody\r\n" % head).encode()
            self.assertEqual(m.append("INBOX", None, arrival, text)[0], "OK")
        self.assertEqual(m.select("INBOX")[0], "OK")
        for keys, expected in (("SENTON 1-Jan-2024", b"1 3"), ("SENTON 2-Jan-2024", b"2"),
                               ("SENTBEFORE 2-Jan-2024", b"1 3"), ("SENTSINCE 3-Jan-2024", b"4"),
                               ("ON 1-Jan-2024", b"3"), ("ON 3-Jan-2024", b"1"), ("SINCE 2-Jan-2024", b"1 2 4")):
            with self.subTest(keys):
                self.assertEqual(m.search(None, keys), ("OK", [expected]))
        m.logout()


if __name__ == "__main__":
    mu.main()
