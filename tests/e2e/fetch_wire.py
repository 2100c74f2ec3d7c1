"""FETCH responses as the wire carries them, reduced to one digest per command and message, so that two builds
can be compared byte for byte.

As a module, test_fetch_wire.py uses it over tests/corpus against fetch_wire.golden. As a program it records a
listing for any mbox (for instance the seeded corpus of bench/imap-load) to compare by hand:

    E2E_KESTROX=build/normal/host/kestrox E2E_MODULE=build/normal/server/libzazivovu.so \\
        tests/e2e/fetch_wire.py --mbox corpus.mbox OUT

Each line of the golden listing is `command<TAB>digest` over all the command's responses, its tagged reply included;
the program's listing has one line per response, `command<TAB>index<TAB>digest` (the tagged reply last). Digests
are the first 16 hex digits of SHA-256. INTERNALDATE, which the store sets at delivery, is blanked first.
"""

import hashlib
import re
import subprocess
import sys

import harness
import messages_util

USER = messages_util.ALICE

# Items asked of every message on its own, in this order (none of them sets \Seen).
PER_MESSAGE = (
    "(UID RFC822.SIZE FLAGS)",
    "BODY.PEEK[]",
    "BODY.PEEK[HEADER]",
    "BODY.PEEK[TEXT]",
    "BODY.PEEK[HEADER.FIELDS (FROM Subject content-type X-None)]",
    "BODY.PEEK[HEADER.FIELDS.NOT (From To)]",
    "BODY.PEEK[HEADER.FIELDS (Subject FROM to cc DATE message-id)]",
    "BODY.PEEK[HEADER.FIELDS (Subject FROM to cc DATE message-id)]",
    "BODY.PEEK[HEADER.FIELDS (date Subject DATE)]",
    "BODY.PEEK[HEADER.FIELDS (To \"Cc\")]<3.40>",
    "BODY.PEEK[HEADER.FIELDS.NOT (Subject)]",
    "BODY.PEEK[1]",
    "BODY.PEEK[1.MIME]",
    "BODY.PEEK[1.1]",
    "BODY.PEEK[1.2.1]",
    "BODY.PEEK[1.HEADER]",
    "BODY.PEEK[1.TEXT]",
    "BODY.PEEK[1.HEADER.FIELDS (Content-Type)]",
    "BODY.PEEK[2]",
    "BODY.PEEK[2.MIME]",
    "BODY.PEEK[2.1]",
    "BODY.PEEK[2.HEADER]",
    "BODY.PEEK[2.TEXT]",
    "BODY.PEEK[3.1]",
    "BODY.PEEK[4]",
    "BODY.PEEK[9]",
    "BODY.PEEK[]<0.100>",
    "BODY.PEEK[]<100.50>",
    "BODY.PEEK[]<5.100000000>",
    "BODY.PEEK[]<99999999.10>",
    "BODY.PEEK[TEXT]<3.7>",
    "BODY.PEEK[HEADER]<10.10>",
    "BODY.PEEK[1]<0.0>",
    "BODY.PEEK[2]<1.2000>",
    "BODYSTRUCTURE",
    "BODY",
    "ENVELOPE",
    "(ENVELOPE BODYSTRUCTURE RFC822.SIZE UID)",
    "(BODY.PEEK[HEADER] BODY.PEEK[TEXT] BODY.PEEK[1] BODY)",
    "FAST",
    "ALL",
    "FULL",
    "RFC822.HEADER",
    "RFC822.SIZE",
    "INTERNALDATE",
)

# Items that set \Seen, asked after the others: the first one a message meets also answers FLAGS.
SETTING_SEEN = ("RFC822.TEXT", "BODY[TEXT]", "RFC822", "BODY[]", "BODY[1]<2.3>")

# Whole commands: ranges, UID forms and what the parser refuses.
COMMANDS = (
    "FETCH 1:* (UID FLAGS)",
    "FETCH 1:* BODYSTRUCTURE",
    "FETCH 2,4:6,3 ENVELOPE",
    "FETCH *:20 UID",
    "FETCH * RFC822.SIZE",
    "UID FETCH 1:* (RFC822.SIZE)",
    "UID FETCH 3:5,100 (FLAGS BODY.PEEK[HEADER.FIELDS (Subject)])",
    "FETCH 1:* (BODY.PEEK[HEADER.FIELDS (Message-ID)]<0.12> BODY.PEEK[HEADER.FIELDS (From Cc)])",
    "UID FETCH 7 BODY.PEEK[1]<0.10>",
    "FETCH 1 (BODY[",
    "FETCH 1 BOGUS",
    "FETCH 1 (BODY[HEADER.FIELDS])",
    "FETCH 1 (BODY[HEADER.FIELDS ()])",
    "FETCH 1 BODY[]<1>",
    "FETCH 1 BODY[]<1.x>",
    "FETCH 1 BODY[]<.1>",
    "FETCH 1 BODY[0]",
    "FETCH 1 BODY[1.0]",
    "FETCH 1 BODY.PEEK[MIME]",
    "FETCH 1 BODY[TEXT.MIME]",
    "FETCH 1 BODY[1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17]",
    "FETCH 1 BODY[99999999999]",
    "FETCH 1 BODY[]<4294967296.1>",
    "FETCH 0 UID",
    "FETCH 1:99999 UID",
    "FETCH 4294967296 UID",
    "FETCH a UID",
    "FETCH 1,,2 UID",
    "FETCH 1 ()",
    "FETCH 1 (UID",
    "FETCH 1 UID)",
    "FETCH 1 (UID))",
    "FETCH 1",
    "FETCH 1 RFC822.SIZE ENVELOPE",
    "FETCH 1 (FLAGS FLAGS)",
    "FETCH 1 (body.peek[header.fields (subject)] uid)",
    "FETCH 1 ALL FAST",
    "FETCH 1 (ALL)",
    "UID FETCH 0 UID",
    "UID FETCH * UID",
    "UID FETCH 1:3 (UID BODY.PEEK[TEXT]<2.3> uid)",
    "FETCH 1 FULL[1]",
    "FETCH 2 (BODY[1.2.1] BOGUS)",
    "FETCH 3 (BOGUS BODY[1.2.1])",
    "FETCH 1:3 (FLAGS BODY.PEEK[HEADER.FIELDS (From)",
    "FETCH 1 BODY[HEADER.FIELDS (From] Subject)]",
    "FETCH 1 BODY.PEEK[HEADER.FIELDS ((From) \"Sub ject\" x)]<1.20>",
    "FETCH 1 BODY [1]",
    "FETCH 1 BODY.PEEK",
    "FETCH 1 (BODY.PEEK[1]<0.5> RFC822.SIZE BODY.PEEK[1.]<2.3>)",
    "FETCH 1:2 (X-COLOR X-COLOUR)",
)

INTERNALDATE = re.compile(rb'INTERNALDATE "[^"]*"')


def digest(pieces):
    data = b"".join(pieces)
    return hashlib.sha256(INTERNALDATE.sub(b'INTERNALDATE "-"', data)).hexdigest()[:16]


class Recorder:
    """A logged-in client with INBOX selected; `run` records one command's responses."""

    def __init__(self, srv, per_response=False, tls=False):
        self.per_response = per_response
        if tls:
            self.client = harness.Client(srv.ssl_port, tls=True, cafile=srv.root.file(harness.CERT), timeout=120)
        else:
            self.client = harness.Client(srv.port, timeout=120)
        self.client.readline()
        self.tag = 0
        self.lines = []
        self.command("LOGIN %s \"%s\"" % USER, record=False)
        self.command("SELECT INBOX", record=False)

    def command(self, text, record=True):
        self.tag += 1
        tag = "F%05d" % self.tag
        self.client.send("%s %s\r\n" % (tag, text))
        responses, tagged = messages_util.read_response(self.client, tag)
        if record:
            replies = [b"".join(pieces) for pieces in responses] + [tagged[len(tag):]]
            if self.per_response:
                for i, reply in enumerate(replies):
                    self.lines.append("%s\t%d\t%s" % (text, i, digest([reply])))
            else:
                self.lines.append("%s\t%s" % (text, digest(replies)))
        return responses, tagged

    def close(self):
        self.command("LOGOUT", record=False)
        self.client.close()


def record_all(srv, count, per_message=PER_MESSAGE, setting_seen=SETTING_SEEN, commands=COMMANDS, tls=False):
    """The listing over a mailbox of `count` messages: every per-message item, then every command."""
    rec = Recorder(srv, tls=tls)
    try:
        for n in range(1, count + 1):
            for item in per_message:
                rec.command("FETCH %d %s" % (n, item))
        for n in range(1, count + 1):
            for item in setting_seen:
                rec.command("FETCH %d %s" % (n, item))
        for text in commands:
            rec.command(text)
        return rec.lines
    finally:
        rec.close()


# Over a large mailbox every command runs on the whole range at once.
RANGE_ITEMS = (
    "(UID RFC822.SIZE FLAGS)",
    "ENVELOPE",
    "BODYSTRUCTURE",
    "BODY",
    "BODY.PEEK[HEADER.FIELDS (From Subject Date Message-ID Content-Type)]",
    "BODY.PEEK[HEADER.FIELDS (From Subject Date Message-ID)]",
    "BODY.PEEK[HEADER.FIELDS (From Subject Date Message-ID)]",
    "BODY.PEEK[]<0.2048>",
    "BODY.PEEK[1]",
    "BODY.PEEK[1.MIME]",
    "BODY.PEEK[2]",
    "BODY.PEEK[2.MIME]",
    "BODY.PEEK[1.2]",
    "BODY.PEEK[TEXT]<100.500>",
    "FAST",
    "FULL",
)


def record_ranges(srv):
    rec = Recorder(srv, per_response=True)
    try:
        for item in RANGE_ITEMS:
            rec.command("FETCH 1:* %s" % item)
        rec.command("FETCH 1:500 BODY.PEEK[]")
        rec.command("UID FETCH 1:* (RFC822.SIZE BODY.PEEK[HEADER])")
        return rec.lines
    finally:
        rec.close()


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "--mbox":
        print("usage: fetch_wire.py --mbox FILE OUT", file=sys.stderr)
        return 2
    root = harness.Root()
    try:
        root.adduser(*USER)
        harness.run_kestrox(["import", "--root", root.path, USER[0], "INBOX", sys.argv[2]])
        srv = harness.Server(root)
        srv.start()
        try:
            lines = record_ranges(srv)
        finally:
            srv.stop()
        with open(sys.argv[3], "w") as f:
            f.write("\n".join(lines) + "\n")
        print("%d responses recorded in %s" % (len(lines), sys.argv[3]))
        return 0
    finally:
        root.cleanup()


if __name__ == "__main__":
    sys.exit(main())
