"""The host as an operator meets it, through the real `kestrox` binary: what serve says and how it exits when a
port is taken, a second serve starts on the same root, the certificate is unusable, a section header has blanks
or a number is no number; init's defaults (plain-text login before TLS only from loopback, the general log, the
public certificate); and an installed tree (cmake --install into a temporary prefix) that serves a session."""

import imaplib
import os
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import tempfile
import time

import harness
from harness import E2ETest

BUILD_DIR = os.environ.get("E2E_BUILD_DIR", "")


class Serve:
    """`kestrox serve` on a root whose KESTROX.INI the test wrote itself; stderr kept in a file."""

    def __init__(self, root, kestrox=None, module=None):
        self.root = root
        self.err_path = root.file("operator.stderr")
        self.err = open(self.err_path, "ab")
        args = [kestrox or harness.KESTROX, "serve", "--root", root.path]
        if module is not False:
            args += ["--module", module or harness.MODULE]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err,
                                     close_fds=True)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_stderr(self, text, timeout=harness.START_WAIT):
        until = harness.deadline(timeout)
        while text not in self.stderr():
            if time.monotonic() >= until:
                raise AssertionError("%r not on serve's stderr:\n%s" % (text, self.stderr()))
            time.sleep(harness.POLL)

    def wait_ports(self, ports):
        until = harness.deadline(harness.START_WAIT)
        while not set(ports) <= harness.listening_ports(self.proc.pid):
            if self.proc.poll() is not None or time.monotonic() >= until:
                raise AssertionError("serve does not listen on %r:\n%s" % (sorted(ports), self.stderr()))
            time.sleep(harness.POLL)

    def wait_exit(self):
        try:
            return self.proc.wait(timeout=harness.STOP_WAIT)
        finally:
            self.err.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        code = self.wait_exit()
        report = harness.sanitizer_report(self.stderr())
        if report:
            raise AssertionError("sanitizer report from kestrox serve: %s" % report)
        return code


def module_ini(port, extra="", header="[ZazivovU]"):
    return ("[GENERAL]\nMYNAME: %s\n\n%s\nServer_Port: %d\nInterface: 127.0.0.1\nSSL_Mode: 0\n"
            "LogFile: zazivovu.log\n%s" % (harness.MYNAME, header, port, extra))


def non_loopback_address():
    """An IPv4 address of this machine outside 127.0.0.0/8, or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.connect(("192.0.2.255", 9))  # no packet is sent: this only picks the source address
        address = s.getsockname()[0]
    except OSError:
        return None
    finally:
        s.close()
    return None if address.startswith("127.") else address


class Operator(E2ETest):

    def serve(self, root, **kw):
        srv = Serve(root, **kw)
        self.addCleanup(lambda: srv.proc.poll() is None and srv.stop())
        return srv

    def test_main_port_in_use_ends_serve_with_its_reason(self):
        root = self.make_root()
        with socket.socket() as taken:
            taken.bind((harness.LOOPBACK, 0))
            taken.listen()
            port = taken.getsockname()[1]
            root.write("KESTROX.INI", module_ini(port))
            srv = self.serve(root)
            self.assertEqual(srv.wait_exit(), 1, srv.stderr())
        err = srv.stderr()
        self.assertIn("kestrox: main port %d: Address already in use (127.0.0.1)" % port, err)
        self.assertIn("Cannot listen on port %d." % port, err)  # the module's own line, echoed
        self.assertIn("module unloaded", err)

    def test_other_ports_are_reported_open_or_failed(self):
        root = self.make_root()
        port = harness.free_port()
        with socket.socket() as taken:
            taken.bind((harness.LOOPBACK, 0))
            taken.listen()
            alt = taken.getsockname()[1]
            root.write("KESTROX.INI", module_ini(port, "Alt_Port: %d\nAlt_Interface: 127.0.0.1\n" % alt))
            srv = self.serve(root)
            srv.wait_ports({port})
            srv.wait_stderr("kestrox: alternate port %d: Address already in use" % alt)
        srv.wait_stderr("kestrox: listening on main port %d (127.0.0.1)" % port)
        self.assertEqual(srv.stop(), 0)

    def test_second_serve_is_refused_and_leaves_the_counters(self):
        root = self.make_root()
        port = harness.free_port()
        root.write("KESTROX.INI", module_ini(port))
        first = self.serve(root)
        first.wait_ports({port})
        stats = root.read("host/stats")
        second = self.serve(root)
        self.assertEqual(second.wait_exit(), 1)
        self.assertIn("is served already by process %d" % first.proc.pid, second.stderr())
        self.assertEqual(root.read("host/stats"), stats)
        self.assertEqual(first.stop(), 0)

    def test_unusable_certificate_is_reported_and_starttls_not_offered(self):
        for what, name, data in (("missing", "host/missing.pem", None),
                                 ("no key", "host/public.pem", "public")):
            with self.subTest(what):
                root = self.make_root()
                if data == "public":
                    shutil.copy(root.file("certificate.pem"), root.file(name))
                port = harness.free_port()
                root.write("KESTROX.INI", module_ini(port).replace("SSL_Mode: 0", "SSL_Mode: 1\nSSL_Certfile: " + name))
                srv = self.serve(root)
                srv.wait_ports({port})
                srv.wait_stderr("(SSL_CERTFILE) cannot be used")
                srv.wait_stderr("STARTTLS is not offered.")
                c = harness.Client(port)
                c.readline()
                untagged, tagged = c.command("CAPABILITY")
                self.assertIn(b"OK", tagged)
                self.assertNotIn(b"STARTTLS", b"".join(untagged))
                c.sock.close()
                self.assertEqual(srv.stop(), 0)

    def test_blanks_in_the_section_header_and_a_bad_number(self):
        root = self.make_root()
        port = harness.free_port()
        root.write("KESTROX.INI", module_ini(port, "Timeout: soon\n", header="[ZazivovU ]"))
        srv = self.serve(root)
        srv.wait_ports({port})  # the section was read: not the default port 143
        srv.wait_stderr("Warning: Timeout 'soon' in KESTROX.INI is ignored: it is no number.")
        self.assertEqual(srv.stop(), 0)

    def init_root(self):
        """A root exactly as `kestrox init` makes it, on free ports."""
        path = tempfile.mkdtemp(prefix="kestrox-e2e-op-")
        self.addCleanup(shutil.rmtree, path, True)
        _, out, _ = harness.run_kestrox(["init", "--root", path, "--myname", harness.MYNAME])
        self.assertIn("it has no users yet", out)
        root = harness.Root.__new__(harness.Root)
        root.path, root.users = path, {}
        port, ssl_port = harness.free_port(), harness.free_port()
        ini = root.read("KESTROX.INI").decode()
        ini = ini.replace("Server_Port : 1143", "Server_Port : %d" % port).replace("SSL_Port: 1993",
                                                                                 "SSL_Port: %d" % ssl_port)
        root.write("KESTROX.INI", ini)
        harness.run_kestrox(["adduser", "--root", path, "alice"], stdin_text="wonder land\n")
        return root, port, ssl_port

    def test_init_defaults(self):
        root, port, ssl_port = self.init_root()
        mode = stat.S_IMODE(os.stat(root.file("certificate.pem")).st_mode)
        self.assertEqual(mode, 0o644)
        self.assertNotIn(b"PRIVATE KEY", root.read("certificate.pem"))
        self.assertIn(b"PRIVATE KEY", root.read("host/certificate.pem"))
        _, out, _ = harness.run_kestrox(["init", "--root", root.path])
        self.assertIn("it has 1 user.", out)

        srv = self.serve(root)
        srv.wait_ports({port, ssl_port})
        # Plain text from loopback is allowed.
        m = imaplib.IMAP4(harness.LOOPBACK, port)
        self.assertEqual(m.login("alice", "wonder land")[0], "OK")
        m.logout()
        # The public copy is what a client trusts.
        ctx = ssl.create_default_context(cafile=root.file("certificate.pem"))
        ctx.check_hostname = False
        m = imaplib.IMAP4_SSL(harness.LOOPBACK, ssl_port, ssl_context=ctx)
        self.assertEqual(m.login("alice", "wonder land")[0], "OK")
        m.logout()
        # From any other address, plain text is refused until STARTTLS.
        other = non_loopback_address()
        if other is not None:
            m = imaplib.IMAP4(other, port)
            self.assertIn("LOGINDISABLED", m.capabilities)
            with self.assertRaises(imaplib.IMAP4.error):
                m.login("alice", "wonder land")
            m.starttls(ctx)
            self.assertEqual(m.login("alice", "wonder land")[0], "OK")
            m.logout()
        else:
            # No such address here: the rule that refuses it, as init wrote it.
            self.assertIn("Login_Disabled : 1", root.read("KESTROX.INI").decode())
            self.assertEqual(root.read("ZAZIVOVU.ACL"), b"2 127.0.0.1 127.255.255.255\n")
        # The module's lines reach the general log, mode 0600, and serve's stderr.
        log = root.file("logs/zazivovu.log")
        until = harness.deadline(harness.READ_WAIT)
        while b"alice at 127.0.0.1" not in root.read("logs/zazivovu.log", b""):
            self.assertLess(time.monotonic(), until)
            time.sleep(harness.POLL)
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)
        srv.wait_stderr("alice at 127.0.0.1")
        self.assertEqual(srv.stop(), 0)

    def test_commands_check_before_they_ask(self):
        root, _, _ = self.init_root()
        cases = [
            # (arguments, stdin, exit status, what stderr says)
            (["adduser", "ALICE"], "pw\n", 1, "a user alice exists already in " + root.path),
            (["passwd", "bob"], "", 1, "there is no user bob in " + root.path),
            (["adduser", "bob"], "\n", 1, "an empty password is refused for bob: NO_NUL_PASSWORDS is on"),
            (["deliver", "alice", "Archive"], "Subject: x\n\nbody\n", 1,
             "not delivered to folder Archive of user alice in %s: no such folder (give --create" % root.path),
            (["deliver", "--create", "alice", "a/../b"], "Subject: x\n\nbody\n", 1, "bad folder name"),
            (["deliver", "nobody"], "Subject: x\n\nbody\n", 1, "of user nobody in %s: no such user" % root.path),
            (["deliver", "--create", "alice", "Archive"], "Subject: x\n\nbody\n", 0, ""),
            (["deliver", "alice", "Archive"], "Subject: x\n\nbody\n", 0, ""),
        ]
        for args, stdin, code, says in cases:
            with self.subTest(" ".join(args)):
                got, _, err = harness.run_kestrox([args[0], "--root", root.path] + args[1:], stdin_text=stdin,
                                                  check=False)
                self.assertEqual(got, code, err)
                self.assertIn(says, err)
        for command in ("serve", "init", "adduser", "passwd", "deliver", "import", "stats"):
            with self.subTest(command + " --help"):
                _, out, _ = harness.run_kestrox([command, "--help"])
                self.assertTrue(out.startswith("usage: kestrox " + command), out)
        _, out, _ = harness.run_kestrox(["--version"])
        self.assertRegex(out, r"^kestrox \d+\.\d+")

    def test_installed_tree_serves_a_session(self):
        if not BUILD_DIR:
            self.skipTest("E2E_BUILD_DIR is not set")
        prefix = tempfile.mkdtemp(prefix="kestrox-e2e-prefix-")
        self.addCleanup(shutil.rmtree, prefix, True)
        p = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], capture_output=True, text=True,
                           timeout=harness.COMMAND_WAIT)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        kestrox = os.path.join(prefix, "bin", "kestrox")
        root = self.make_root()
        port = harness.free_port()
        root.write("KESTROX.INI", module_ini(port))
        srv = self.serve(root, kestrox=kestrox, module=False)  # the module is found beside the program
        srv.wait_ports({port})
        srv.wait_stderr("with the module %s" % os.path.join(os.path.realpath(prefix), "lib", "libzazivovu.so"))
        m = imaplib.IMAP4(harness.LOOPBACK, port)
        self.assertEqual(m.login("alice", "wonder land")[0], "OK")
        m.logout()
        self.assertEqual(srv.stop(), 0)


if __name__ == "__main__":
    harness.main()
