"""Shared pieces of the message tests (test_messages_*.py): delivering raw messages, a raw client that reads
responses with their literals by count and parses them, the handler probe that turns a command the server
does not know yet into a skip, and the reference split of a stored message into its IMAP parts (python3's
email package for the structure, the byte rules of tests/corpus/README.md for the bytes)."""

import email
import email.policy
import glob
import os
import re
import subprocess

import harness

ALICE = ("alice", "wonder land")
CORPUS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus"))
UNKNOWN = b"BAD Unrecognized or out-of-state command."


def corpus():
    """The corpus messages as (file name, bytes), by name."""
    out = []
    for path in sorted(glob.glob(os.path.join(CORPUS, "*.eml"))):
        with open(path, "rb") as f:
            out.append((os.path.basename(path), f.read()))
    return out


def deliver(root, data, folder=None, user="alice"):
    """`kestrox deliver` of raw bytes (NUL and 8-bit bytes pass unchanged)."""
    args = [harness.KESTROX, "deliver", "--create", "--root", root.path, user] + ([folder] if folder else [])
    p = subprocess.run(args, input=data, capture_output=True, timeout=harness.COMMAND_WAIT)
    err = p.stderr.decode("utf-8", "replace")
    report = harness.sanitizer_report(err)
    if report:
        raise AssertionError("sanitizer report from kestrox deliver: %s\n%s" % (report, err))
    if p.returncode != 0:
        raise AssertionError("kestrox deliver failed (%d): %s" % (p.returncode, err))


def simple(subject, body="body\n", headers=()):
    """A small message with LF line ends (the store makes them CR LF)."""
    lines = ["From: Ann <ann@example.org>", "To: bob@example.net", "Subject: " + subject] + list(headers)
    return ("\n".join(lines) + "\n\n" + body).encode("utf-8")


def stored(root, folder_dir="inbox"):
    """The stored message files of a folder of alice, in file-name order (the order of delivery)."""
    return sorted(glob.glob(root.file("mail/alice/%s/*.MSG" % folder_dir)))


def read(path):
    with open(path, "rb") as f:
        return f.read()


# -- responses ---------------------------------------------------------------------------------------------

class Literal(bytes):
    """The bytes of a literal as sent after its {count}."""


class ParseError(AssertionError):
    pass


def read_response(client, tag):
    """Reads up to the tagged reply. Returns (untagged responses, tagged line); each response is a list of
    pieces: text lines (bytes) and, after a line ending in {n}, exactly n literal bytes (Literal)."""
    tag = tag.encode() if isinstance(tag, str) else tag
    responses = []
    while True:
        pieces = [client.readline()]
        while True:
            m = re.search(rb"\{(\d+)\}\r\n$", pieces[-1])
            if not m:
                break
            pieces.append(Literal(client.read_exactly(int(m.group(1)))))
            pieces.append(client.readline())
        if pieces[0].startswith(tag + b" "):
            if len(pieces) > 1:
                raise ParseError("a literal in the tagged reply: %r" % pieces)
            return responses, pieces[0]
        responses.append(pieces)


class _Cursor:
    """Walks the pieces of one response: text bytes and literals."""

    def __init__(self, pieces):
        self.pieces = pieces
        self.index = 0
        self.pos = 0

    def text(self):
        return self.pieces[self.index]

    def peek(self):
        t = self.text()
        return t[self.pos:self.pos + 1]

    def take(self, n=1):
        t = self.text()
        out = t[self.pos:self.pos + n]
        self.pos += n
        return out

    def expect(self, data):
        got = self.take(len(data))
        if got != data:
            raise ParseError("expected %r at %d, found %r in %r" % (data, self.pos - len(data), got, self.pieces))

    def fail(self, what):
        raise ParseError("%s at %d of %r" % (what, self.pos, self.text()))




def _value(cur):
    c = cur.peek()
    if c == b"(":
        cur.take()
        items = []
        while cur.peek() != b")":
            if cur.peek() == b" " and items:
                cur.take()
            if cur.peek() in (b"", b"\r", b"\n"):
                cur.fail("unclosed list")
            items.append(_value(cur))
        cur.take()
        return items
    if c == b'"':
        cur.take()
        out = bytearray()
        while True:
            ch = cur.take()
            if ch == b"":
                cur.fail("unclosed quoted string")
            if ch in (b"\r", b"\n"):
                cur.fail("line end inside a quoted string")
            if ch == b"\\":
                nxt = cur.take()
                if nxt not in (b"\\", b'"'):
                    cur.fail("escape of %r in a quoted string" % nxt)
                out += nxt
            elif ch == b'"':
                return bytes(out)
            else:
                out += ch
    if c == b"{":
        t = cur.text()
        m = re.compile(rb"\{(\d+)\}\r\n$").match(t, cur.pos)
        if not m:
            cur.fail("a literal's count not at the line end")
        literal = cur.pieces[cur.index + 1]
        if not isinstance(literal, Literal) or len(literal) != int(m.group(1)):
            cur.fail("literal bytes missing")
        cur.index += 2
        cur.pos = 0
        return bytes(literal)
    # An atom; a [...] run in it (a section) may hold blanks and parentheses.
    start = cur.pos
    t = cur.text()
    while cur.pos < len(t) and t[cur.pos:cur.pos + 1] not in (b" ", b"(", b")", b"\r", b"\n"):
        if t[cur.pos:cur.pos + 1] == b"[":
            end = t.find(b"]", cur.pos)
            if end < 0:
                cur.fail("unclosed section")
            cur.pos = end + 1
        else:
            cur.pos += 1
    atom = t[start:cur.pos]
    if atom == b"":
        cur.fail("empty atom")
    if atom.upper() == b"NIL":
        return None
    if atom.isdigit():
        return int(atom)
    return atom


def parse_fetch(pieces):
    """One "* n FETCH (...)" response as (n, {ITEM NAME: value}); every literal must be followed by the rest
    of the response exactly (so its count equals the bytes sent after it)."""
    cur = _Cursor(pieces)
    cur.expect(b"* ")
    m = re.compile(rb"(\d+) FETCH ").match(cur.text(), cur.pos)
    if not m:
        cur.fail("not a FETCH response")
    number = int(m.group(1))
    cur.pos = m.end()
    items = _value(cur)
    if not isinstance(items, list) or len(items) % 2:
        raise ParseError("odd FETCH item list: %r" % (items,))
    cur.expect(b"\r\n")
    if cur.pos != len(cur.text()) or cur.index != len(pieces) - 1:
        raise ParseError("bytes after the FETCH response: %r" % pieces)
    out = {}
    for name, value in zip(items[0::2], items[1::2]):
        if not isinstance(name, bytes):
            raise ParseError("item name %r" % (name,))
        out[name.decode("latin-1").upper()] = value
    return number, out


def parse_value(text):
    """One value from a text (a BODYSTRUCTURE, say)."""
    return _value(_Cursor([text]))


class Session:
    """A raw logged-in client (harness.Client) with FETCH parsing."""

    def __init__(self, test, srv, user=ALICE):
        self.test = test
        self.c = test.connect(srv)
        self.command_ok('LOGIN %s "%s"' % user)

    def command(self, text):
        tag = self.c.new_tag()
        self.c.send("%s %s\r\n" % (tag, text) if isinstance(text, str) else tag.encode() + b" " + text + b"\r\n")
        untagged, tagged = read_response(self.c, tag)
        return untagged, tagged[len(tag) + 1:].rstrip(b"\r\n")

    def command_ok(self, text):
        untagged, tagged = self.command(text)
        self.test.assertTrue(tagged.startswith(b"OK"), "%s: %r %r" % (text, tagged, untagged))
        return untagged

    def lines(self, untagged):
        """Untagged responses that carry no literal, as single lines."""
        return [r[0] for r in untagged if len(r) == 1]

    def fetch(self, text):
        """FETCH (or UID FETCH) text: {sequence number: {item: value}} and the tagged reply."""
        untagged, tagged = self.command(text)
        out = {}
        for r in untagged:
            if re.match(rb"^\* \d+ FETCH ", r[0]):
                n, items = parse_fetch(r)
                out.setdefault(n, {}).update(items)
        return out, tagged

    def require(self, probe, why):
        """Skips the test when the server does not know the probe's command yet."""
        _, tagged = self.command(probe)
        if tagged == UNKNOWN:
            self.test.skipTest("%s: the handler is not in the server's command table yet (%r answers %r)" %
                               (why, probe, tagged.decode()))


# -- the reference split of a message into its parts -------------------------------------------------------

def split_header(data):
    """(header with its blank line, body) by the first empty line; no empty line: all header."""
    pos = 0
    while pos < len(data):
        end = data.find(b"\n", pos)
        line = data[pos:] if end < 0 else data[pos:end + 1]
        if line in (b"\r\n", b"\n"):
            return data[:pos + len(line)], data[pos + len(line):]
        if end < 0:
            break
        pos = end + 1
    return data, b""


def _lines(data):
    pos = 0
    while pos < len(data):
        end = data.find(b"\n", pos)
        nxt = len(data) if end < 0 else end + 1
        yield pos, data[pos:nxt].rstrip(b"\r\n"), nxt
        pos = nxt


def split_multipart(body, boundary):
    """The raw parts of a multipart body: after each delimiter line up to, not including, the line end
    before the next one; a part that the body ends keeps every byte; two delimiter lines in a row hold no
    part. None when no delimiter line is found."""
    delim = b"--" + boundary
    rx = re.compile(re.escape(delim) + rb"(--)?[ \t]*$")
    parts = []
    start = None
    found = False
    for s, line, nxt in _lines(body):
        m = rx.match(line)
        if not m:
            continue
        found = True
        if start is not None and s > start:
            end = s - 1 if body[s - 1:s] == b"\n" else s
            if end > start and body[end - 1:end] == b"\r":
                end -= 1
            parts.append(body[start:max(start, end)])
        if m.group(1):
            return parts
        start = nxt
    if not found:
        return None
    if start is not None and start <= len(body):
        parts.append(body[start:])
    return parts


class Part:
    def __init__(self, section, msg, header, body):
        self.section = section
        self.type = msg.get_content_maintype().upper()
        self.subtype = msg.get_content_subtype().upper()
        self.msg = msg
        self.header = header
        self.body = body
        self.encoding = (msg.get("Content-Transfer-Encoding") or "7bit").strip().upper()

    def lines(self):
        return line_count(self.body)


def line_count(data):
    return data.count(b"\n") + (1 if data and not data.endswith(b"\n") else 0)


def _join(section, i):
    return "%s.%d" % (section, i) if section else str(i)


def _number(entity, msg, section, out):
    header, body = split_header(entity)
    if msg.get_content_maintype() == "multipart":
        raws = split_multipart(body, (msg.get_boundary() or "").encode("latin-1"))
        children = msg.get_payload() if isinstance(msg.get_payload(), list) else []
        if raws is None or not children:
            # A structure that cannot be built: one TEXT/PLAIN part.
            part = Part(section or "1", email.message_from_bytes(b"\r\n", policy=email.policy.compat32), header,
                        body)
            out.append(part)
            return
        if section:
            out.append(Part(section, msg, header, body))
        if len(raws) != len(children):
            raise AssertionError("reference split found %d parts, the email package %d" % (len(raws), len(children)))
        for i, (raw, child) in enumerate(zip(raws, children), 1):
            _number(raw, child, _join(section, i), out)
        return
    section = section or "1"
    out.append(Part(section, msg, header, body))
    if msg.get_content_type() == "message/rfc822" and isinstance(msg.get_payload(), list):
        enclosed = msg.get_payload(0)
        if enclosed.get_content_maintype() == "multipart":
            _, enclosed_body = split_header(body)
            raws = split_multipart(enclosed_body, (enclosed.get_boundary() or "").encode("latin-1"))
            children = enclosed.get_payload() if isinstance(enclosed.get_payload(), list) else []
            if raws is not None and children:
                for i, (raw, child) in enumerate(zip(raws, children), 1):
                    _number(raw, child, _join(section, i), out)
                return
        _number(body, enclosed, _join(section, 1), out)


def reference_parts(data):
    """The IMAP parts of a message as Part records, in order: section, TYPE, SUBTYPE, header and body bytes."""
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    out = []
    _number(data, msg, "", out)
    return out


def structure_parts(bs, section="", out=None):
    """{section: (TYPE, SUBTYPE, size or None, lines or None, encoding or None)} of a parsed BODY or
    BODYSTRUCTURE value."""
    if out is None:
        out = {}
    if isinstance(bs, list) and bs and isinstance(bs[0], list):
        i = 0
        while i < len(bs) and isinstance(bs[i], list):
            i += 1
        subtype = bs[i].upper() if i < len(bs) and isinstance(bs[i], bytes) else b""
        if section:
            out[section] = (b"MULTIPART", subtype, None, None, None)
        for n, child in enumerate(bs[:i], 1):
            structure_parts(child, _join(section, n), out)
        return out
    section = section or "1"
    kind = (bs[0] or b"").upper(), (bs[1] or b"").upper()
    lines = None
    if kind[0] == b"TEXT":
        lines = bs[7]
    elif kind == (b"MESSAGE", b"RFC822"):
        lines = bs[9]
    out[section] = (kind[0], kind[1], bs[6], lines, (bs[5] or b"").upper())
    if kind == (b"MESSAGE", b"RFC822"):
        inner = bs[8]
        if isinstance(inner, list) and inner and isinstance(inner[0], list):
            i = 0
            while i < len(inner) and isinstance(inner[i], list):
                structure_parts(inner[i], _join(section, i + 1), out)
                i += 1
        else:
            structure_parts(inner, _join(section, 1), out)
    return out


def main():
    """Runs the calling test file as harness.main does; when every test was skipped (a handler that the
    server does not have yet), exits with the skip code so that ctest shows the file as skipped, not passed."""
    import sys
    import unittest
    if not harness.KESTROX or not os.path.isfile(harness.KESTROX):
        print("kestrox is not built (E2E_KESTROX=%r)" % harness.KESTROX, file=sys.stderr)
        sys.exit(1)
    if not harness.MODULE:
        print("skipped: this build has no module target (zazivovu)")
        sys.exit(harness.SKIP_CODE)
    program = unittest.main(module="__main__", verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        print("skipped: every test of this file was skipped")
        sys.exit(harness.SKIP_CODE)
    sys.exit(0)
