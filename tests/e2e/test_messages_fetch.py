"""FETCH through `kestrox serve`: every item on a plain and a MIME message, the macros ALL, FAST and FULL, the
implicit \\Seen (not by PEEK, not in a read-only session, told to a second session), body sections with
partial ranges byte-exact against the stored files, HEADER.FIELDS, and over the whole corpus of tests/corpus:
every literal's count equals the bytes sent after it, RFC822.SIZE equals the length of BODY[], each part's
size in BODYSTRUCTURE equals the length of its BODY[n], and BODY[n], its line count and the part numbering
agree with python3's email package; curl reads messages byte for byte."""

import base64
import datetime
import quopri
import re
import subprocess
import time
from email.utils import getaddresses

import harness
import messages_util as mu
from harness import E2ETest


def header_field(header, name):
    """The last field `name` of a raw header, unfolded (continuation line ends removed), without its name and
    leading blanks; None when absent."""
    value = None
    current = None
    for line in re.split(rb"\r?\n", header):
        if line[:1] in (b" ", b"\t") and current is not None:
            current[1] += line
            continue
        if current is not None and current[0].lower() == name.lower():
            value = current[1]
        current = None
        m = re.match(rb"^([^:\s]+)\s*:(.*)$", line)
        if m:
            current = [m.group(1), m.group(2)]
            continue
    if current is not None and current[0].lower() == name.lower():
        value = current[1]
    return value.lstrip(b" \t") if value is not None else None


def header_filter(header, names, keep):
    """The header fields whose names are (keep) or are not (not keep) in names, continuation lines with their
    field, then the blank line."""
    wanted = {n.lower() for n in names}
    out = b""
    take = False
    for line in header.split(b"\r\n"):
        if line == b"":
            break
        if line[:1] in (b" ", b"\t"):
            if take:
                out += line + b"\r\n"
            continue
        if b":" not in line:
            take = False
            continue
        field = line.split(b":", 1)[0].rstrip().lower()
        take = (field in wanted) == keep
        if take:
            out += line + b"\r\n"
    return out + b"\r\n"


def decode(body, encoding):
    if encoding == "BASE64":
        return base64.b64decode(body)
    if encoding == "QUOTED-PRINTABLE":
        return quopri.decodestring(body)
    return body


class FetchTest(E2ETest):

    def mailbox(self, messages, readonly=False):
        """A server whose INBOX holds `messages` (bytes each) and a session with it selected; skips when the
        server has no FETCH yet. Returns (server, root, session)."""
        root = self.make_root(users=(mu.ALICE,))
        for data in messages:
            mu.deliver(root, data)
        srv = self.start({"SSL_MODE": 0}, root=root)
        s = mu.Session(self, srv)
        s.command_ok("EXAMINE INBOX" if readonly else "SELECT INBOX")
        s.require("FETCH 1 (UID)", "FETCH")
        return srv, root, s

    def fetch_one(self, s, number, items):
        got, tagged = s.fetch("FETCH %d (%s)" % (number, items))
        self.assertEqual(tagged, b"OK FETCH complete.", items)
        self.assertIn(number, got, items)
        return got[number]


class EveryItem(FetchTest):

    def test_every_item_of_a_plain_message(self):
        plain = dict(mu.corpus())["plain.eml"]
        delivered = time.time()
        srv, root, s = self.mailbox([plain])
        stored = mu.read(mu.stored(root)[0])
        self.assertEqual(stored, plain)
        header, body = mu.split_header(plain)
        items = self.fetch_one(s, 1, "FLAGS INTERNALDATE RFC822.SIZE ENVELOPE UID X-COLOR X-COLOUR BODY "
                                     "BODYSTRUCTURE RFC822.HEADER")
        self.assertEqual(items["FLAGS"], [])
        m = re.match(r"^ ?(\d{1,2}-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d [+-]\d{4})$", items["INTERNALDATE"].decode())
        self.assertIsNotNone(m, items["INTERNALDATE"])
        when = datetime.datetime.strptime(m.group(1), "%d-%b-%Y %H:%M:%S %z").timestamp()
        self.assertLess(abs(when - delivered), 120, items["INTERNALDATE"])
        self.assertEqual(items["RFC822.SIZE"], len(plain))
        ann = [[b"Ann Example", None, b"ann", b"example.org"]]
        self.assertEqual(items["ENVELOPE"], [
            b"Tue, 05 Mar 2024 14:03:09 +0100", b"A plain message", ann, ann, ann,
            [[b"Bob Example", None, b"bob", b"example.net"]], None, None, None, b"<plain-1@example.org>"])
        self.assertEqual(items["UID"], 1)
        self.assertEqual((items["X-COLOR"], items["X-COLOUR"]), (0, 0))
        leaf = [b"TEXT", b"PLAIN", None, None, None, b"7BIT", len(body), mu.line_count(body)]
        self.assertEqual(items["BODY"], leaf)
        self.assertEqual(items["BODYSTRUCTURE"], leaf + [None, None, None])
        self.assertEqual(items["RFC822.HEADER"], header)

        # The macros are their items.
        for macro, names in (("FAST", ["FLAGS", "INTERNALDATE", "RFC822.SIZE"]),
                             ("ALL", ["FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE"]),
                             ("FULL", ["FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY"])):
            with self.subTest(macro):
                got, tagged = s.fetch("FETCH 1 " + macro)
                self.assertEqual(tagged, b"OK FETCH complete.")
                self.assertEqual(got[1], {k: items[k] for k in names})

        # UID FETCH writes the UID first and once; the text items give the stored bytes.
        untagged, tagged = s.command("UID FETCH 1 (UID RFC822.TEXT FLAGS)")
        self.assertEqual(tagged, b"OK UID FETCH complete.")
        responses = [r for r in untagged if re.match(rb"^\* 1 FETCH \(UID 1 RFC822\.TEXT ", r[0])]
        self.assertEqual(len(responses), 1, untagged)
        self.assertEqual(b"".join(p for p in responses[0] if not isinstance(p, mu.Literal)).count(b"UID"), 1)
        _, first = mu.parse_fetch(responses[0])
        self.assertEqual(first["RFC822.TEXT"], body)
        items = self.fetch_one(s, 1, "RFC822 FLAGS")
        self.assertEqual(items["RFC822"], stored)
        self.assertEqual(items["FLAGS"], [b"\\Seen"])

    def test_colour_and_flags_set_by_store_are_fetched(self):
        srv, root, s = self.mailbox([mu.simple("one"), mu.simple("two")])
        s.command_ok("STORE 2 X-COLOR 300")
        s.command_ok("STORE 1:2 +FLAGS.SILENT (\\Answered \\Deleted \\Draft)")
        got, tagged = s.fetch("FETCH 1:2 (FLAGS X-COLOUR X-COLOR)")
        self.assertEqual(tagged, b"OK FETCH complete.")
        for n, colour in ((1, 0), (2, 300)):
            self.assertEqual(got[n], {"FLAGS": [b"\\Answered", b"\\Draft", b"\\Deleted"], "X-COLOUR": colour,
                                      "X-COLOR": colour})

    def test_errors_of_items_and_sets(self):
        srv, root, s = self.mailbox([mu.simple("one"), mu.simple("two")])
        untagged, tagged = s.command("FETCH 1:2 (FLAGS FOO)")
        self.assertEqual(s.lines(untagged), [b"* BAD No such attribute.\r\n"])
        self.assertEqual(tagged, b"OK FETCH complete.")
        untagged, tagged = s.command("FETCH 1 BODY[9]")
        self.assertEqual(tagged, b"NO Error 6 processing FETCH command.")
        self.assertEqual(s.lines(untagged), [b"* NO Error 6 processing FETCH command.\r\n"])
        self.assertEqual(s.command('FETCH "1 FLAGS')[1], b"BAD Syntax error in FETCH command.")
        got, tagged = s.fetch("FETCH 5:9 FLAGS")
        self.assertEqual((got, tagged), ({}, b"OK FETCH complete."))
        # The session still serves.
        self.assertEqual(s.command("NOOP")[1], b"OK NOOP complete.")


class Seen(FetchTest):

    def test_body_items_set_seen_once_and_tell_the_other_sessions(self):
        srv, root, s = self.mailbox([mu.simple("one"), mu.simple("two"), mu.simple("three")])
        other = mu.Session(self, srv)
        other.command_ok("SELECT INBOX")
        for items in ("BODY.PEEK[]", "BODY.PEEK[TEXT]", "RFC822.HEADER", "BODY.PEEK[1]<0.2>"):
            with self.subTest(items):
                self.assertEqual(self.fetch_one(s, 1, items + " FLAGS")["FLAGS"], [])
        self.assertEqual(other.lines(other.command("NOOP")[0]), [])
        for number, items in ((1, "BODY[]"), (2, "RFC822.TEXT"), (3, "BODY[HEADER]")):
            with self.subTest(items):
                untagged, tagged = s.command("FETCH %d %s" % (number, items))
                self.assertEqual(tagged, b"OK FETCH complete.")
                self.assertEqual(s.lines(untagged)[-1:], [b"* %d FETCH (FLAGS (\\SEEN))\r\n" % number])
        self.assertEqual(other.lines(other.command("NOOP")[0]),
                         [b"* %d FETCH (FLAGS (\\SEEN))\r\n" % n for n in (1, 2, 3)])
        # Already seen: nothing more is told.
        untagged, _ = s.command("FETCH 1 BODY[]")
        self.assertEqual(s.lines(untagged), [])

    def test_a_read_only_session_sets_no_seen(self):
        srv, root, s = self.mailbox([mu.simple("one")], readonly=True)
        for items in ("BODY[]", "RFC822", "RFC822.TEXT", "BODY[1]"):
            with self.subTest(items):
                untagged, tagged = s.command("FETCH 1 (%s)" % items)
                self.assertEqual(tagged, b"OK FETCH complete.")
                self.assertEqual(len(untagged), 1, untagged)
        self.assertEqual(self.fetch_one(s, 1, "FLAGS")["FLAGS"], [])
        writer = mu.Session(self, srv)
        writer.command_ok("SELECT INBOX")
        self.assertEqual(self.fetch_one(writer, 1, "FLAGS")["FLAGS"], [])


class Sections(FetchTest):

    def test_partial_ranges_are_byte_exact(self):
        files = dict(mu.corpus())
        data = files["long_lines.eml"]
        nul = files["nul_bytes.eml"]
        srv, root, s = self.mailbox([data, nul])
        self.assertEqual(mu.read(mu.stored(root)[0]), data)
        part1 = mu.reference_parts(data)[0].body
        header, text = mu.split_header(data)
        cases = (
            ("BODY.PEEK[]<0.100>", "BODY[]<0>", data[:100]),
            ("BODY.PEEK[]<100.1500>", "BODY[]<100>", data[100:1600]),
            ("BODY.PEEK[]<%d.100>" % (len(data) - 7), "BODY[]<%d>" % (len(data) - 7), data[-7:]),
            ("BODY.PEEK[]<%d.10>" % (len(data) + 5), "BODY[]<%d>" % (len(data) + 5), b""),
            ("BODY.PEEK[]<4294967295.10>", "BODY[]<4294967295>", b""),
            ("BODY.PEEK[1]<1010.30>", "BODY[1]<1010>", part1[1010:1040]),
            ("BODY.PEEK[TEXT]<0.64>", "BODY[TEXT]<0>", text[:64]),
            ("BODY.PEEK[HEADER]<5.20>", "BODY[HEADER]<5>", header[5:25]),
        )
        for items, name, expected in cases:
            with self.subTest(items):
                got = self.fetch_one(s, 1, items)
                self.assertEqual(list(got), [name])
                self.assertEqual(got[name], expected)
        # An origin beyond 32 bits is clamped, and still names nothing.
        got = self.fetch_one(s, 1, "BODY.PEEK[]<18446744073709551615.10>")
        self.assertIn(list(got), (["BODY[]<18446744073709551615>"], ["BODY[]<4294967295>"]))
        self.assertEqual(list(got.values()), [b""])
        got = self.fetch_one(s, 2, "BODY.PEEK[]<3.200> BODY.PEEK[2]")
        self.assertEqual(got["BODY[]<3>"], nul[3:203])
        self.assertEqual(got["BODY[2]"], mu.reference_parts(nul)[1].body)
        self.assertIn(b"\0", got["BODY[2]"])

    def test_header_fields_keep_continuation_lines(self):
        data = dict(mu.corpus())["folded_header.eml"]
        srv, root, s = self.mailbox([data])
        header, _ = mu.split_header(data)
        cases = (
            ("HEADER.FIELDS (From Subject)", ["From", "Subject"], True),
            ("HEADER.FIELDS (to)", ["To"], True),
            ("HEADER.FIELDS.NOT (To Subject)", ["To", "Subject"], False),
            ("HEADER.FIELDS (X-None)", ["X-None"], True),
        )
        for section, names, keep in cases:
            with self.subTest(section):
                got = self.fetch_one(s, 1, "BODY.PEEK[%s]" % section)
                self.assertEqual(list(got), ["BODY[%s]" % section.upper()])
                self.assertEqual(list(got.values())[0], header_filter(header, [n.encode() for n in names], keep))


class Corpus(FetchTest):

    def test_invariants_and_structure_on_the_whole_corpus(self):
        messages = mu.corpus()
        srv, root, s = self.mailbox([data for _, data in messages])
        files = mu.stored(root)
        self.assertEqual(len(files), len(messages))
        for number, ((name, data), path) in enumerate(zip(messages, files), 1):
            with self.subTest(name):
                self.check_message(s, number, data, mu.read(path))

    def check_message(self, s, number, data, stored):
        self.assertEqual(stored, data)
        parts = mu.reference_parts(data)
        header, text = mu.split_header(data)
        items = ["RFC822.SIZE", "BODYSTRUCTURE", "BODY", "ENVELOPE", "BODY.PEEK[]", "BODY.PEEK[HEADER]",
                 "BODY.PEEK[TEXT]"]
        in_multipart = mu.split_header(data)[0] != parts[0].header
        for p in parts:
            items.append("BODY.PEEK[%s]" % p.section)
            if in_multipart and p.header.endswith(b"\r\n\r\n"):
                items.append("BODY.PEEK[%s.MIME]" % p.section)
            if p.type == "MESSAGE" and p.subtype == "RFC822":
                items += ["BODY.PEEK[%s.HEADER]" % p.section, "BODY.PEEK[%s.TEXT]" % p.section]
        got = self.fetch_one(s, number, " ".join(items))

        # The message and its header and text, byte for byte; its size.
        self.assertEqual(got["BODY[]"], stored)
        self.assertEqual(got["RFC822.SIZE"], len(got["BODY[]"]))
        self.assertEqual(got["BODY[HEADER]"], header)
        self.assertEqual(got["BODY[TEXT]"], text)

        # The structure: numbering, types, sizes and line counts.
        structure = mu.structure_parts(got["BODYSTRUCTURE"])
        self.assertEqual(mu.structure_parts(got["BODY"]).keys(), structure.keys())
        self.assertEqual(sorted(structure), sorted(p.section for p in parts))
        for p in parts:
            with self.subTest(part=p.section):
                kind, subtype, size, lines, encoding = structure[p.section]
                self.assertEqual((kind.decode(), subtype.decode()), (p.type, p.subtype))
                fetched = got["BODY[%s]" % p.section]
                self.assertEqual(fetched, p.body)
                if "BODY[%s.MIME]" % p.section in got:
                    self.assertEqual(got["BODY[%s.MIME]" % p.section], p.header)
                if kind == b"MULTIPART":
                    continue
                self.assertEqual(size, len(fetched))
                if kind == b"TEXT" or (kind, subtype) == (b"MESSAGE", b"RFC822"):
                    self.assertEqual(lines, mu.line_count(fetched))
                if p.msg.get("Content-Transfer-Encoding") and p.encoding in ("7BIT", "8BIT", "BASE64",
                                                                             "QUOTED-PRINTABLE"):
                    self.assertEqual(encoding.decode(), p.encoding)
                if p.encoding in ("BASE64", "QUOTED-PRINTABLE") and kind != b"MESSAGE":
                    self.assertEqual(decode(fetched, p.encoding), p.msg.get_payload(decode=True))
                if (kind, subtype) == (b"MESSAGE", b"RFC822"):
                    inner_header, inner_text = mu.split_header(p.body)
                    self.assertEqual(got["BODY[%s.HEADER]" % p.section], inner_header)
                    self.assertEqual(got["BODY[%s.TEXT]" % p.section], inner_text)

        # The envelope: ten fields; its texts are the header's own.
        envelope = got["ENVELOPE"]
        self.assertEqual(len(envelope), 10)
        for index, field in ((0, b"Date"), (1, b"Subject"), (8, b"In-Reply-To"), (9, b"Message-ID")):
            value = header_field(header, field)
            if value is not None and b"=?" in value:
                continue
            self.assertEqual(envelope[index].rstrip() if envelope[index] else envelope[index],
                             value.rstrip() if value else None, field)
        for index in (2, 3, 4, 5, 6, 7):
            self.assertTrue(envelope[index] is None or all(isinstance(a, list) and len(a) == 4
                                                          for a in envelope[index]), envelope[index])
        from_value = header_field(header, b"From")
        if from_value and b"=?" not in from_value and max(from_value) < 0x80:
            expected = [a.encode() for _, a in getaddresses([from_value.decode()])]
            self.assertEqual([b"%s@%s" % (a[2], a[3]) for a in envelope[2]], expected)


class Curl(FetchTest):

    def test_curl_reads_messages_byte_for_byte(self):
        files = dict(mu.corpus())
        messages = [files["nul_bytes.eml"], files["long_lines.eml"], files["eightbit_headers.eml"]]
        srv, root, s = self.mailbox(messages)
        url = "imap://%s:%d/INBOX" % (harness.LOOPBACK, srv.port)
        for uid, data in enumerate(messages, 1):
            for suffix, expected in ((";UID=%d" % uid, data), (";UID=%d;SECTION=TEXT" % uid, mu.split_header(data)[1]),
                                     (";UID=%d;SECTION=1" % uid, mu.reference_parts(data)[0].body)):
                with self.subTest(suffix):
                    p = subprocess.run(["curl", "-sS", "--max-time", "30", "--user", "%s:%s" % mu.ALICE,
                                        url + suffix], capture_output=True, timeout=harness.COMMAND_WAIT)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertEqual(p.stdout, expected)


if __name__ == "__main__":
    mu.main()
