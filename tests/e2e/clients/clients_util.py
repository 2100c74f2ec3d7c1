"""Shared pieces of the client tests: the e2e harness (imported from the directory above), a temporary HOME
per test, running a client program with a bounded wait, a seeded message generator, Maildir reading and
writing, and an imaplib view of a user's whole mailbox tree."""

import email.utils
import imaplib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))

import harness  # noqa: E402

ALICE = ("alice", "wonder land")
CLIENT_WAIT = 60.0  # one run of a client program

# The four flags the store keeps, as Maildir info letters and as IMAP flags.
MAILDIR_FLAGS = {"D": "\\Draft", "R": "\\Answered", "S": "\\Seen", "T": "\\Deleted"}
KEPT = set(MAILDIR_FLAGS.values())


def need(program):
    """Fails (does not skip) when a client program is missing: scripts/deps installs them."""
    if shutil.which(program) is None:
        raise AssertionError("%s is not installed (scripts/deps installs it)" % program)


def temp_dir(test, prefix):
    """A temporary directory removed after the test (unless E2E_KEEP=1)."""
    path = tempfile.mkdtemp(prefix=prefix)
    if not harness.KEEP:
        test.addCleanup(shutil.rmtree, path, True)
    return path


def run(args, home, stdin=None, timeout=CLIENT_WAIT, env=None):
    """Runs a client with HOME set to a test's own directory; returns the CompletedProcess (text output)."""
    e = dict(os.environ)
    e.update({"HOME": home, "LC_ALL": "C", "LANG": "C"})
    e.update(env or {})
    return subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=timeout, env=e,
                          cwd=home, errors="replace")


def normalise(data):
    """Line ends made LF: the store keeps CR LF, local files keep what the client wrote."""
    return data.replace(b"\r\n", b"\n")


# -- a seeded generator of messages -------------------------------------------------------------------------

WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa "
         "quebec romeo sierra tango uniform victor whiskey xray yankee zulu report budget meeting draft "
         "release kernel patch review lunch invoice").split()
PEOPLE = ("Ann Example <ann@example.org>", "bob@example.net", '"Carol, C." <carol@example.com>',
          "Dave <dave@example.com>", "=?utf-8?q?J=C3=BCrgen?= <juergen@example.de>")


def _text(rng, lines):
    out = []
    for _ in range(lines):
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12)))
        r = rng.random()
        if r < 0.03:
            line = "From the desk of " + line  # a line an mbox would have to escape
        elif r < 0.05:
            line = ">From " + line
        elif r < 0.06:
            line = ""
        out.append(line)
    return "\n".join(out) + "\n"


def make_message(rng, serial, folder):
    """One message (LF line ends): plain mostly, some multipart with a base64 attachment, a few large."""
    headers = [
        "Return-Path: <list@example.org>",
        "From: " + rng.choice(PEOPLE),
        "To: " + ", ".join(rng.sample(PEOPLE, rng.randint(1, 3))),
        "Subject: %s %s #%d" % (folder, " ".join(rng.sample(WORDS, 3)), serial),
        "Date: " + email.utils.formatdate(1700000000 + serial * 3607 + rng.randint(0, 3600)),
        "Message-ID: <gen-%d-%d@example.org>" % (serial, rng.randint(0, 10 ** 9)),
    ]
    if rng.random() < 0.2:
        headers.append("X-Folded: first part\n\tsecond part of a folded field")
    size = rng.random()
    lines = rng.randint(1, 20) if size < 0.85 else rng.randint(200, 1500)
    if rng.random() < 0.25:
        boundary = "=_b%d" % serial
        attachment = bytes(rng.getrandbits(8) for _ in range(rng.randint(10, 3000)))
        import base64
        b64 = base64.encodebytes(attachment).decode()
        headers += ["MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="%s"' % boundary]
        body = ("This is a multi-part message.\n\n--%s\nContent-Type: text/plain; charset=us-ascii\n\n%s"
                "--%s\nContent-Type: application/octet-stream; name=\"data%d.bin\"\n"
                "Content-Transfer-Encoding: base64\n\n%s--%s--\n" %
                (boundary, _text(rng, lines), boundary, serial, b64, boundary))
    else:
        body = _text(rng, lines)
    return ("\n".join(headers) + "\n\n" + body).encode()


def make_tree(seed, folders, total):
    """{folder: [(bytes, set of kept IMAP flags other than \\Deleted)]}, `total` messages spread over folders."""
    rng = random.Random(seed)
    tree = {f: [] for f in folders}
    for serial in range(total):
        folder = folders[serial % len(folders)] if serial < len(folders) else rng.choice(folders)
        flags = {f for f in ("\\Seen", "\\Answered", "\\Draft") if rng.random() < 0.4}
        tree[folder].append((make_message(rng, serial, folder), flags))
    return tree


# -- Maildir --------------------------------------------------------------------------------------------------

def maildir_write(path, messages, prefix="m"):
    """A Maildir folder holding messages ([(bytes, IMAP flags)]), in cur/ with their info letters."""
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(path, sub), exist_ok=True)
    letters = {v: k for k, v in MAILDIR_FLAGS.items()}
    for i, (data, flags) in enumerate(messages):
        info = "".join(sorted(letters[f] for f in flags))
        with open(os.path.join(path, "cur", "%s%06d.gen:2,%s" % (prefix, i, info)), "wb") as f:
            f.write(data)


def maildir_flags(name):
    """The kept IMAP flags of a Maildir file name."""
    info = name.rsplit(":2,", 1)[1] if ":2," in name else ""
    return {MAILDIR_FLAGS[c] for c in info if c in MAILDIR_FLAGS}


def maildir_read(path):
    """[(file path, bytes, kept IMAP flags)] of a Maildir folder (new/ and cur/)."""
    out = []
    for sub in ("new", "cur"):
        d = os.path.join(path, sub)
        for name in sorted(os.listdir(d)) if os.path.isdir(d) else ():
            with open(os.path.join(d, name), "rb") as f:
                out.append((os.path.join(d, name), f.read(), maildir_flags(name)))
    return out


def maildir_folders(top):
    """Names (with "/") of the Maildir folders under top, a Maildir++-free verbatim tree."""
    names = []
    for dirpath, dirnames, _ in os.walk(top):
        if os.path.isdir(os.path.join(dirpath, "cur")):
            names.append(os.path.relpath(dirpath, top).replace(os.sep, "/"))
        dirnames[:] = [d for d in dirnames if d not in ("cur", "new", "tmp")]
    return sorted(n for n in names if n != ".")


# -- the server's view through imaplib ----------------------------------------------------------------------

LIST_LINE = re.compile(rb'^\((?P<attrs>[^)]*)\) (?:"(?P<sep>.)"|NIL) (?P<name>.+)$')


def imap_login(srv, user=ALICE):
    m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
    typ, _ = m.login(*user)
    if typ != "OK":
        raise AssertionError("login refused")
    return m


def imap_folders(m):
    """{folder name: attributes} from LIST "" "*" (imaplib's raw lines parsed)."""
    typ, data = m.list('""', "*")
    if typ != "OK":
        raise AssertionError("LIST failed: %r" % data)
    out = {}
    for line in data:
        g = LIST_LINE.match(line)
        if g is None:
            raise AssertionError("LIST line %r" % line)
        name = g.group("name")
        if name.startswith(b'"'):
            name = name[1:-1].replace(b'\\"', b'"').replace(b"\\\\", b"\\")
        out[name.decode()] = g.group("attrs").decode().split()
    return out


def imap_messages(m, folder):
    """[(uid, bytes, set of flags)] of a folder by UID, read with BODY.PEEK[] (no \\Seen set)."""
    typ, data = m.select('"%s"' % folder, readonly=True)
    if typ != "OK":
        raise AssertionError("EXAMINE %s: %r" % (folder, data))
    if int(data[0]) == 0:
        return []
    typ, data = m.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[])")
    if typ != "OK":
        raise AssertionError("UID FETCH in %s: %r" % (folder, data))
    out = []
    for i, item in enumerate(data):
        if not isinstance(item, tuple):
            continue
        # Items after the literal arrive in the next piece: the head and that tail together.
        tail = data[i + 1] if i + 1 < len(data) and isinstance(data[i + 1], bytes) else b""
        head = item[0] + b" " + tail
        uid = int(re.search(rb"UID (\d+)", head).group(1))
        flags = {f.decode() for f in imaplib.ParseFlags(re.sub(rb"\{\d+\}", b"", head))}
        out.append((uid, item[1], flags))
    return sorted(out)
