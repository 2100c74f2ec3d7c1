"""Shared harness of the end-to-end tests.

Each test makes a temporary root with `kestrox init`, writes its own settings into the [ZazivovU] section of
KESTROX.INI, adds users, starts `kestrox serve` with the module on ports picked free for that test, talks to it
over 127.0.0.1 only and stops it with SIGTERM. Stopping checks that serve exited with 0 after unloading the
module (every module thread ended) and that no sanitizer report reached its output.

Paths come from the environment that tests/e2e/CMakeLists.txt sets: E2E_KESTROX (the host), E2E_MODULE (the
module; unset when this build has no module target, and then the tests that need it are skipped) and
E2E_TESTMOD (the host's test module). E2E_KEEP=1 keeps the temporary roots for a look afterwards.
"""

import os
import re
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

KESTROX = os.environ.get("E2E_KESTROX", "")
MODULE = os.environ.get("E2E_MODULE", "")
TESTMOD = os.environ.get("E2E_TESTMOD", "")
KEEP = os.environ.get("E2E_KEEP", "") == "1"

LOOPBACK = "127.0.0.1"
MYNAME = "e2e.kestrox.test"
CERT = "host/certificate.pem"  # made by `kestrox init`, relative to the root (serve runs inside it)
LOGFILE = "e2e.log"            # the module's general log file; the host puts it under ROOT/logs/

# Every wait is bounded by one of these (seconds), stretched by E2E_WAIT_SCALE for builds that run many times
# slower (the thread sanitizer's).
WAIT_SCALE = max(1.0, float(os.environ.get("E2E_WAIT_SCALE", "1")))
READ_WAIT = 10.0 * WAIT_SCALE     # one reply from the server
START_WAIT = 20.0 * WAIT_SCALE    # serve has opened its ports
STOP_WAIT = 30.0 * WAIT_SCALE     # serve has exited after SIGTERM (it gives the module's threads 10 s)
COMMAND_WAIT = 60.0 * WAIT_SCALE  # a kestrox subcommand or an openssl client
POLL = 0.05

# The skip code that tests/e2e/CMakeLists.txt gives ctest.
SKIP_CODE = 77

SANITIZER_MARKS = (
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    "WARNING: AddressSanitizer",
    "runtime error:",
    "ThreadSanitizer",
    "UndefinedBehaviorSanitizer",
    "MemorySanitizer",
)

# The module's counters as `kestrox stats` names them.
COUNTER_NAMES = (
    "Total incoming connections",
    "Current active connections",
    "Peak connections",
    "SSL connections successful",
    "SSL connection errors/failures",
    "Connections rejected",
    "Attacks detected and defeated",
    "Abnormal connection terminations",
    "Connections refused short-term",
    "Short-term blacklist - current",
    "Short-term blacklist - peak",
    "Successful LOGINs",
    "Successful AUTHs",
)


def sanitizer_report(text):
    """The first line of a sanitizer report in text, or None."""
    for line in text.splitlines():
        if any(mark in line for mark in SANITIZER_MARKS):
            return line
    return None


def run_kestrox(args, stdin_text=None, check=True):
    """Runs a kestrox subcommand; returns (exit code, stdout, stderr). Fails on a sanitizer report."""
    p = subprocess.run([KESTROX] + args, input=stdin_text, capture_output=True, text=True,
                       timeout=COMMAND_WAIT)
    report = sanitizer_report(p.stderr)
    if report:
        raise AssertionError("sanitizer report from kestrox %s: %s\n%s" % (args[0], report, p.stderr))
    if check and p.returncode != 0:
        raise AssertionError("kestrox %s failed (%d): %s%s" % (" ".join(args), p.returncode, p.stdout, p.stderr))
    return p.returncode, p.stdout, p.stderr


def free_port():
    """A loopback port that is free at this moment (the kernel picks it)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def listening_ports(pid):
    """The loopback TCP ports on which process pid listens, found through /proc without connecting."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    except OSError:
        return set()
    ports = set()
    try:
        with open("/proc/net/tcp") as f:
            next(f)
            for line in f:
                fields = line.split()
                if len(fields) < 10 or fields[3] != "0A" or fields[9] not in inodes:
                    continue
                address, port = fields[1].split(":")
                if address in ("0100007F", "00000000"):
                    ports.add(int(port, 16))
    except OSError:
        pass
    return ports


def deadline(seconds):
    return time.monotonic() + seconds


class Root:
    """A temporary kestrox root made with `kestrox init`."""

    def __init__(self, myname=MYNAME):
        self.path = tempfile.mkdtemp(prefix="kestrox-e2e-")
        run_kestrox(["init", "--root", self.path, "--myname", myname])
        # The tests write their own connection control: init's loopback exemption would hide LOGIN_DISABLED.
        os.unlink(self.file("ZAZIVOVU.ACL"))
        self.users = {}

    def file(self, rel):
        return os.path.join(self.path, rel)

    def write(self, rel, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.file(rel), mode) as f:
            f.write(data)

    def read(self, rel, default=None):
        try:
            with open(self.file(rel), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return default

    def adduser(self, name, password):
        # adduser refuses an empty password while NO_NUL_PASSWORDS is on; such users are made with it off.
        ini = self.read("KESTROX.INI")
        if password == "":
            self.write("KESTROX.INI", "[GENERAL]\n[ZazivovU]\nNO_NUL_PASSWORDS: 0\n")
        try:
            run_kestrox(["adduser", "--root", self.path, name], stdin_text=password + "\n")
        finally:
            self.write("KESTROX.INI", ini)
        self.users[name] = password

    def write_ini(self, general, section):
        """KESTROX.INI with [GENERAL] (a list of lines) and [ZazivovU] (key -> value; None leaves a key out)."""
        lines = ["[GENERAL]"] + list(general) + ["", "[ZazivovU]"]
        for key, value in section.items():
            if value is None:
                continue
            if isinstance(value, (list, tuple)):  # a key given more than once (ALLOW, REFUSE)
                lines += ["%s: %s" % (key, v) for v in value]
            else:
                lines.append("%s: %s" % (key, value))
        self.write("KESTROX.INI", "\n".join(lines) + "\n")

    def cleanup(self):
        if not KEEP:
            shutil.rmtree(self.path, ignore_errors=True)


class Server:
    """`kestrox serve` on a root, with the module's settings for this test.

    settings: [ZazivovU] keys; the ports, the interfaces (127.0.0.1), LOGFILE, SSL_MODE 9, SSL_CERTFILE and
    LOGIN_FAILURE_DELAY (0) get defaults unless given (a value of None leaves the key out). myname=None leaves MYNAME out of [GENERAL].
    """

    def __init__(self, root, settings=None, module=None, env=None, myname=MYNAME, alt_port=False, serve_args=(),
                 nofile=None):
        self.root = root
        self.serve_args = list(serve_args)
        self.nofile = nofile  # the host's RLIMIT_NOFILE (soft and hard), or None for the test's own
        self.module = module or MODULE
        self.extra_env = dict(env or {})
        self.myname = myname
        self.user_settings = dict(settings or {})
        self.want_alt = alt_port
        self.proc = None
        self.stopped = False
        self.stdout_path = root.file("serve.stdout")
        self.stderr_path = root.file("serve.stderr")
        self.port = self.ssl_port = self.alt_port = 0
        self.settings = {}

    # -- life cycle --------------------------------------------------------------------------------------

    def _compose(self):
        s = {
            "SERVER_PORT": free_port(),
            "INTERFACE": LOOPBACK,
            "SSL_PORT": free_port(),
            "SSL_INTERFACE": LOOPBACK,
            "ALT_INTERFACE": LOOPBACK,
            "SSL_MODE": 9,
            "SSL_CERTFILE": CERT,
            "LOGFILE": LOGFILE,
            # Failed logins are answered at once here; the delay's own tests ask for it.
            "LOGIN_FAILURE_DELAY": 0,
        }
        if self.want_alt:
            s["ALT_PORT"] = free_port()
        s.update(self.user_settings)
        self.settings = s
        self.port = int(s["SERVER_PORT"])
        mode = int(s.get("SSL_MODE") or 0)
        self.ssl_port = int(s["SSL_PORT"]) if s.get("SSL_PORT") is not None and mode & 8 else 0
        self.alt_port = int(s["ALT_PORT"]) if s.get("ALT_PORT") else 0
        general = ["MYNAME: %s" % self.myname] if self.myname is not None else []
        self.root.write_ini(general, s)

    def expected_ports(self):
        return {p for p in (self.port, self.ssl_port, self.alt_port) if p}

    def start(self, wait_ports=True):
        if not self.module or not os.path.isfile(self.module):
            raise AssertionError("no module at %r: build the target first" % self.module)
        # A port picked free can be taken by another test before serve binds it: then start again on others.
        for attempt in range(3):
            self._compose()
            env = dict(os.environ)  # the sanitizer settings pass through
            env.update(self.extra_env)
            self.out = open(self.stdout_path, "ab")
            self.err = open(self.stderr_path, "ab")
            limit = self.nofile

            def set_limit():
                if limit is not None:
                    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            begun = len(self.stderr_text())
            self.proc = subprocess.Popen(
                [KESTROX, "serve", "--root", self.root.path, "--module", self.module] + self.serve_args,
                stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err, env=env, close_fds=True,
                preexec_fn=set_limit if limit is not None else None)
            self.stopped = False
            if not wait_ports:
                return self
            until = deadline(START_WAIT)
            ended = False
            while time.monotonic() < until:
                if self.proc.poll() is not None:
                    # serve gives up when a port it was given is taken meanwhile: that is the race above.
                    if attempt < 2 and "Address already in use" in self.stderr_text()[begun:]:
                        ended = True
                        break
                    raise AssertionError("kestrox serve ended at start (%d):\n%s" %
                                         (self.proc.returncode, self.stderr_text()))
                if self.expected_ports() <= listening_ports(self.proc.pid):
                    return self
                time.sleep(POLL)
            if ended:
                self.kill()
                continue
            busy = any(self._port_taken(p) for p in self.expected_ports())
            self.kill()
            if not busy:
                break
        raise AssertionError("kestrox serve did not listen on %s within %.0f s:\n%s" %
                             (sorted(self.expected_ports()), START_WAIT, self.stderr_text()))

    def _port_taken(self, port):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind((LOOPBACK, port))
                return False
            except OSError:
                return True

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self):
        """SIGTERM; asserts that serve exits with 0 after unloading the module, without a sanitizer report."""
        if self.proc is None or self.stopped:
            return
        self.stopped = True
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=STOP_WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=STOP_WAIT)
            raise AssertionError("kestrox serve did not exit within %.0f s of SIGTERM:\n%s" %
                                 (STOP_WAIT, self.stderr_text()))
        finally:
            self.out.close()
            self.err.close()
        err = self.stderr_text()
        report = sanitizer_report(err)
        if report:
            raise AssertionError("sanitizer report from kestrox serve: %s\n%s" % (report, err))
        if code != 0:
            raise AssertionError("kestrox serve exited with %d after SIGTERM:\n%s" % (code, err))
        host_log = self.host_log()
        if "module unloaded" not in host_log:
            raise AssertionError("kestrox serve did not unload the module (threads still running?):\n%s" % host_log)

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=STOP_WAIT)
        self.stopped = True
        for f in (getattr(self, "out", None), getattr(self, "err", None)):
            if f is not None:
                f.close()

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    # -- what the server wrote ---------------------------------------------------------------------------

    def stderr_text(self):
        data = self.root.read("serve.stderr", b"")
        return data.decode("utf-8", "replace")

    def host_log(self):
        return self.root.read("logs/host.log", b"").decode("utf-8", "replace")

    def log_bytes(self):
        """The module's general log file (LOGFILE), as bytes."""
        return self.root.read("logs/" + str(self.settings.get("LOGFILE") or LOGFILE), b"")

    def log_lines(self):
        return self.log_bytes().decode("utf-8", "replace").split("\n")

    def wait_log(self, pattern, count=1, timeout=READ_WAIT, source=None):
        """Waits until `count` lines of the general log (or of source(), a function giving text) match the
        regular expression; returns the matching lines."""
        rx = re.compile(pattern)
        until = deadline(timeout)
        while True:
            text = source() if source else self.log_bytes().decode("utf-8", "replace")
            found = [line for line in text.split("\n") if rx.search(line)]
            if len(found) >= count or time.monotonic() >= until:
                break
            time.sleep(POLL)
        if len(found) < count:
            raise AssertionError("%d line(s) matching %r expected, found %d in:\n%s" %
                                 (count, pattern, len(found), text))
        return found

    def wait_host_log(self, pattern, count=1, timeout=READ_WAIT):
        return self.wait_log(pattern, count, timeout, source=self.host_log)

    def stats(self):
        """The module's counters from `kestrox stats`: name -> value."""
        _, out, _ = run_kestrox(["stats", "--root", self.root.path])
        counters = {}
        for line in out.splitlines():
            m = re.match(r"^  (\S.*?)\s+(-?\d+)$", line)
            if m:
                counters[m.group(1)] = int(m.group(2))
        return counters

    def wait_stats(self, expected, timeout=READ_WAIT):
        """Waits until the counters named in expected have those values (serve publishes them about once a
        second); returns all counters. Raises with the last values seen."""
        until = deadline(timeout)
        while True:
            counters = self.stats()
            if all(counters.get(k) == v for k, v in expected.items()) or time.monotonic() >= until:
                break
            time.sleep(0.2)
        wrong = {k: counters.get(k) for k, v in expected.items() if counters.get(k) != v}
        if wrong:
            raise AssertionError("counters expected %r, found %r (all: %r)" %
                                 ({k: expected[k] for k in wrong}, wrong, counters))
        return counters

    # -- clients -----------------------------------------------------------------------------------------

    def connect(self, port=None, tls=False):
        return Client(port or self.port, tls=tls, cafile=self.root.file(CERT))

    def tls_context(self):
        return client_tls_context(self.root.file(CERT))


def client_tls_context(cafile):
    """A client context that trusts only the test root's own certificate."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = True
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(cafile)
    return ctx


class Closed(Exception):
    """The server closed the connection."""


class Client:
    """A raw IMAP client over a socket: lines in and out, with bounded waits."""

    def __init__(self, port, tls=False, cafile=None, timeout=READ_WAIT):
        self.timeout = timeout
        self.cafile = cafile
        self.buf = b""
        self.sock = socket.create_connection((LOOPBACK, port), timeout=timeout)
        self.sock.settimeout(timeout)
        if tls:
            self.sock = client_tls_context(cafile).wrap_socket(self.sock, server_hostname=LOOPBACK)
            self.sock.settimeout(timeout)
        self.tag_no = 0

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def _fill(self, until):
        left = until - time.monotonic()
        if left <= 0:
            raise TimeoutError("no reply within %.0f s; received so far: %r" % (self.timeout, self.buf))
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            raise TimeoutError("no reply within %.0f s; received so far: %r" % (self.timeout, self.buf))
        except (ConnectionResetError, ssl.SSLError, BrokenPipeError) as e:
            raise Closed("connection reset (%s); received so far: %r" % (e, self.buf))
        if not chunk:
            raise Closed("connection closed; received so far: %r" % self.buf)
        self.buf += chunk

    def readline(self, timeout=None):
        """One line with its CR LF (or LF), as bytes. Raises Closed or TimeoutError."""
        until = deadline(timeout or self.timeout)
        while b"\n" not in self.buf:
            self._fill(until)
        line, self.buf = self.buf.split(b"\n", 1)
        return line + b"\n"

    def read_exactly(self, n, timeout=None):
        until = deadline(timeout or self.timeout)
        while len(self.buf) < n:
            self._fill(until)
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_to_eof(self, timeout=None):
        """Everything the server still sends until it closes the connection (a reset counts as a close)."""
        until = deadline(timeout or self.timeout)
        while True:
            try:
                self._fill(until)
            except Closed:
                data, self.buf = self.buf, b""
                return data

    def new_tag(self):
        self.tag_no += 1
        return "T%d" % self.tag_no

    def command(self, text, tag=None):
        """Sends `tag text` and reads up to the tagged reply: (untagged lines, tagged line), as bytes."""
        tag = tag or self.new_tag()
        self.send("%s %s\r\n" % (tag, text))
        return self.read_tagged(tag)

    def read_tagged(self, tag):
        if isinstance(tag, str):
            tag = tag.encode("latin-1")
        untagged = []
        until = deadline(self.timeout)
        while True:
            line = self.readline(timeout=max(0.01, until - time.monotonic()))
            if line.startswith(tag + b" "):
                return untagged, line
            untagged.append(line)

    def starttls(self):
        self.sock = client_tls_context(self.cafile).wrap_socket(self.sock, server_hostname=LOOPBACK)
        self.sock.settimeout(self.timeout)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def close_imap(m):
    """Closes an imaplib client whatever state it is in (after logout its socket is closed already)."""
    try:
        m.shutdown()
    except OSError:
        pass


GREETING = re.compile(rb"^\* OK (\S+) IMAP4rev1 \S.* server ready\.\r\n$")


class E2ETest(unittest.TestCase):
    """Base of the test classes: roots, servers and clients are cleaned up after each test; a server that a
    test did not stop itself is stopped (and checked) then."""

    maxDiff = None

    def make_root(self, users=(("alice", "wonder land"),), myname=MYNAME):
        root = Root(myname=myname)
        self.addCleanup(root.cleanup)
        for name, password in users:
            root.adduser(name, password)
        return root

    def start(self, settings=None, root=None, users=(("alice", "wonder land"),), files=None, env=None,
              myname=MYNAME, alt_port=False, module=None, wait_ports=True, serve_args=(), nofile=None):
        """A root (made unless given) with `files` (name -> text) and a started server on it (nofile: the
        host's descriptor limit)."""
        root = root or self.make_root(users=users, myname=MYNAME if myname is None else myname)
        for name, data in (files or {}).items():
            root.write(name, data)
        srv = Server(root, settings, env=env, myname=myname, alt_port=alt_port, module=module,
                     serve_args=serve_args, nofile=nofile)
        self.addCleanup(self._finish, srv)
        srv.start(wait_ports=wait_ports)
        return srv

    def _finish(self, srv):
        if not srv.stopped:
            srv.stop()

    def connect(self, srv, port=None, tls=False, greet=True):
        """A client; with greet, reads the greeting and checks it."""
        c = srv.connect(port=port, tls=tls)
        self.addCleanup(c.close)
        if greet:
            self.assertGreeting(c.readline(), srv.myname)
        return c

    def assertGreeting(self, line, myname=MYNAME):
        m = GREETING.match(line)
        self.assertIsNotNone(m, "not a greeting: %r" % line)
        if myname is not None:
            self.assertEqual(m.group(1).decode(), myname)

    def assertReply(self, client, text, tag=None, expect=None):
        """Sends text (tagged) and asserts the tagged reply `TAG expect` exactly; returns the untagged lines."""
        tag = tag or client.new_tag()
        untagged, tagged = client.command(text, tag=tag)
        self.assertEqual(tagged, ("%s %s\r\n" % (tag, expect)).encode("latin-1"))
        return untagged

    def assertServes(self, srv):
        """A new connection gets the greeting and NOOP answers OK."""
        c = self.connect(srv)
        self.assertReply(c, "NOOP", expect="OK NOOP complete.")
        c.close()

    def assertClosed(self, client, expected=b""):
        """The server sends exactly `expected` and then closes the connection."""
        self.assertEqual(client.read_to_eof(), expected)


def main(needs_module=True):
    """Runs the calling test file. Without a module target in this build the file is skipped (exit 77)."""
    if not KESTROX or not os.path.isfile(KESTROX):
        print("kestrox is not built (E2E_KESTROX=%r)" % KESTROX, file=sys.stderr)
        sys.exit(1)
    if needs_module and not MODULE:
        print("skipped: this build has no module target (zazivovu)")
        sys.exit(SKIP_CODE)
    unittest.main(verbosity=2)
