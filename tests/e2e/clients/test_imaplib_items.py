"""python3's imaplib for what a reader session leaves out: both ways into TLS (STARTTLS then AUTHENTICATE PLAIN,
direct TLS then LOGIN), CAPABILITY and NOOP, APPEND with flags and a date, its internal date read back through Internaldate2tuple,
EXAMINE, SEARCH and UID SEARCH, UID FETCH, and every FETCH item and macro on a multipart message, each literal
that imaplib splits off compared with the stored bytes and with python3's email package."""

import base64
import email
import imaplib
import re
import time

import clients_util as cu
from clients_util import harness
import messages_util as mu

MULTIPART = dict(mu.corpus())["multipart_mixed.eml"]


def crlf(data):
    return re.sub(rb"\r?\n", b"\r\n", data)


def pieces(data):
    """FETCH data from imaplib as (heads, literals): heads is the response text with each literal's place kept
    as {n}, literals the split-off bytes in order."""
    heads, literals = [], []
    for p in data:
        if isinstance(p, tuple):
            heads.append(p[0])
            literals.append(p[1])
        elif p is not None:
            heads.append(p)
    return b"".join(heads), literals


def items_of(heads):
    """(n, {item: value}) of one FETCH response whose text imaplib gave as "n (...)"."""
    return mu.parse_fetch([re.sub(rb"^(\d+) ", rb"* \1 FETCH ", heads) + b"\r\n"])


class ImaplibItems(harness.E2ETest):

    def setUp(self):
        self.root = self.make_root(users=(cu.ALICE,))
        mu.deliver(self.root, MULTIPART)
        mu.deliver(self.root, mu.simple("second note", "just text\n"))
        self.srv = self.start({"SSL_MODE": 9}, root=self.root)

    def session(self, m):
        self.addCleanup(harness.close_imap, m)
        return m

    def test_tls_both_ways_and_session_commands(self):
        m = self.session(imaplib.IMAP4(harness.LOOPBACK, self.srv.port, timeout=harness.READ_WAIT))
        self.assertIn("STARTTLS", m.capabilities)
        self.assertIn("IMAP4REV1", m.capabilities)
        self.assertEqual(m.starttls(ssl_context=self.srv.tls_context())[0], "OK")
        # imaplib asks again after TLS; STARTTLS is no longer offered.
        self.assertNotIn("STARTTLS", m.capabilities)
        typ, _ = m.authenticate("PLAIN", lambda _: b"\0alice\0wonder land")
        self.assertEqual(typ, "OK")
        self.assertEqual(m.noop()[0], "OK")
        self.assertEqual(m.logout()[0], "BYE")

        s = self.session(imaplib.IMAP4_SSL(harness.LOOPBACK, self.srv.ssl_port, ssl_context=self.srv.tls_context(),
                                           timeout=harness.READ_WAIT))
        self.assertEqual(s.login(*cu.ALICE)[0], "OK")
        self.assertEqual(s.capability()[0], "OK")
        self.assertEqual(s.select("INBOX", readonly=True), ("OK", [b"2"]))
        self.assertEqual(s.logout()[0], "BYE")

    def test_append_search_and_uid_commands(self):
        m = self.session(cu.imap_login(self.srv))
        # The date-time argument is the message's internal date.
        when = time.mktime((2024, 3, 7, 10, 11, 12, 0, 0, -1))
        note = crlf(mu.simple("appended note", "needle in here\n"))
        typ, data = m.append("INBOX", "(\\Answered \\Draft)", imaplib.Time2Internaldate(when), note)
        self.assertEqual(typ, "OK", data)
        self.assertEqual(m.select("INBOX"), ("OK", [b"3"]))

        typ, data = m.fetch("3", "(FLAGS INTERNALDATE RFC822.SIZE)")
        self.assertEqual(typ, "OK")
        self.assertEqual(set(imaplib.ParseFlags(data[0])), {b"\\Answered", b"\\Draft"})
        self.assertEqual(time.mktime(imaplib.Internaldate2tuple(data[0])), when)
        self.assertIn(b"RFC822.SIZE %d" % len(note), data[0])

        self.assertEqual(m.search(None, "BODY", "needle"), ("OK", [b"3"]))
        self.assertEqual(m.search(None, "ANSWERED", "DRAFT"), ("OK", [b"3"]))
        self.assertEqual(m.search(None, "NOT", "ANSWERED"), ("OK", [b"1 2"]))
        self.assertEqual(m.uid("SEARCH", None, "SUBJECT", '"second note"'), ("OK", [b"2"]))
        typ, data = m.uid("FETCH", "2:3", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(typ, "OK")
        heads, literals = pieces(data)
        self.assertEqual(re.findall(rb"UID (\d+)", heads), [b"2", b"3"])
        self.assertEqual(literals, [b"Subject: second note\r\n\r\n", b"Subject: appended note\r\n\r\n"])

        # EXAMINE: a read-only session; BODY[] there leaves \Seen unset.
        self.assertEqual(m.select("INBOX", readonly=True), ("OK", [b"3"]))
        self.assertEqual(m.fetch("2", "BODY[]")[0], "OK")
        typ, data = m.fetch("2", "FLAGS")
        self.assertEqual(imaplib.ParseFlags(data[0]), ())
        self.assertEqual(m.store("2", "+FLAGS", "(\\Seen)")[0], "NO")

    def test_every_fetch_item(self):
        m = self.session(cu.imap_login(self.srv))
        self.assertEqual(m.select("INBOX"), ("OK", [b"2"]))
        stored = crlf(MULTIPART)
        header, text = stored.split(b"\r\n\r\n", 1)
        header += b"\r\n\r\n"
        parsed = email.message_from_bytes(stored)
        parts = parsed.get_payload()

        literal_items = [
            ("RFC822.HEADER", [header]),
            ("BODY.PEEK[HEADER]", [header]),
            ("RFC822.TEXT", [text]),
            ("BODY.PEEK[TEXT]", [text]),
            ("BODY.PEEK[]", [stored]),
            ("BODY.PEEK[]<10.25>", [stored[10:35]]),
            ("BODY.PEEK[1]", [parts[0].get_payload().encode().rstrip(b"\n").replace(b"\n", b"\r\n")]),
            ("BODY.PEEK[2.MIME]", [b"Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
                                   b"Content-Transfer-Encoding: quoted-printable\r\n\r\n"]),
            ("BODY.PEEK[HEADER.FIELDS.NOT (To From Date MIME-Version Content-Type)]",
             [b"Subject: Two text parts and an attachment\r\n\r\n"]),
        ]
        for item, expected in literal_items:
            with self.subTest(item=item):
                typ, data = m.fetch("1", "(%s)" % item)
                self.assertEqual(typ, "OK", data)
                self.assertEqual(pieces(data)[1], expected)
        # The attachment decodes to the bytes python's email package finds.
        typ, data = m.fetch("1", "(BODY.PEEK[3])")
        self.assertEqual(base64.b64decode(pieces(data)[1][0]), parts[2].get_payload(decode=True))

        # Items without literals: their values parsed from imaplib's text.
        typ, data = m.fetch("1", "(UID ENVELOPE BODYSTRUCTURE BODY)")
        self.assertEqual(typ, "OK")
        heads, literals = pieces(data)
        self.assertEqual(literals, [])
        n, items = items_of(heads)
        self.assertEqual(n, 1)
        self.assertEqual(items["UID"], 1)
        env = items["ENVELOPE"]
        self.assertEqual(env[1], b"Two text parts and an attachment")
        self.assertEqual(env[2], [[b"Ann", None, b"ann", b"example.org"]])
        self.assertEqual(env[5], [[None, None, b"bob", b"example.net"]])
        bs = items["BODYSTRUCTURE"]
        self.assertEqual([p[0].upper() for p in bs[:3]], [b"TEXT", b"TEXT", b"APPLICATION"])
        self.assertEqual(bs[3].upper(), b"MIXED")
        # BODY is BODYSTRUCTURE without the extension data.
        for body_part, structure_part in zip(items["BODY"][:3], bs[:3]):
            self.assertEqual(body_part, structure_part[:len(body_part)])

        # The macros and RFC822 (which sets \Seen, as BODY[] does).
        for macro, names in (("FAST", {"FLAGS", "INTERNALDATE", "RFC822.SIZE"}),
                             ("ALL", {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE"}),
                             ("FULL", {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY"})):
            with self.subTest(macro=macro):
                typ, data = m.fetch("2", macro)
                self.assertEqual(typ, "OK")
                self.assertEqual(set(items_of(pieces(data)[0])[1]), names)
        typ, data = m.fetch("2", "(RFC822)")
        self.assertEqual(pieces(data)[1], [crlf(mu.simple("second note", "just text\n"))])
        self.assertIn(b"\\Seen", imaplib.ParseFlags(m.fetch("2", "FLAGS")[1][0]))


if __name__ == "__main__":
    harness.main()
