"""The host's user interface through the real `kestrox` binary: serve --ui=png keeps the screen's PNG current
and `kestrox ui` drives it over the control socket (its commands and its errors); serve --ui=x11 shows the
windows on an X display (Xvfb here), where a real pointer click, Ctrl+C and a resize reach the status window
and the display's own framebuffer shows the result. The host's stand-in module (TESTMOD_STATUS=1) gives a
status window with a pause box (white while running, red while paused at (20, 20)-(60, 60) of its client
area); the real module's status window is watched over a live IMAP connection."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import harness
from harness import E2ETest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import png_crop  # noqa: E402  the scripts' PNG reader

BOX = (20, 20, 60, 60)  # the stand-in's pause box in its client area
WHITE = (255, 255, 255)
RED = (255, 0, 0)


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG without interlacing."""
    width, height, rows = png_crop.read_png(path)
    return width, height, [[tuple(r[x:x + 3]) for x in range(0, len(r), 3)] for r in rows]


def read_xwd(path):
    """(width, height, pixel(x, y) -> (r, g, b)) of the X server's framebuffer file (Xvfb -fbdir)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order, bpp, stride, ncolors = (
        fields[0], fields[4], fields[5], fields[7], fields[11], fields[12], fields[19])
    if bpp != 32:
        raise AssertionError("framebuffer of %d bits per pixel" % bpp)
    start = header_size + ncolors * 12
    order = "<I" if byte_order == 0 else ">I"

    def pixel(x, y):
        (v,) = struct.unpack_from(order, data, start + y * stride + x * 4)
        return ((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF)

    return width, height, pixel


def find_box(rows):
    """The top-left corner of the stand-in's 40 x 40 pause box (white or red) in a screen image, or None."""
    height, width = len(rows), len(rows[0])
    for y in range(1, height - 40):
        for x in range(1, width - 40):
            colour = rows[y][x]
            if colour not in (WHITE, RED) or rows[y][x - 1] == colour or rows[y - 1][x] == colour:
                continue
            if all(rows[y][x + i] == colour and rows[y + i][x] == colour and rows[y + 39][x + i] == colour
                   for i in range(40)) and rows[y][x + 40] != colour and rows[y + 40][x] != colour:
                return x, y
    return None


class UiCase(E2ETest):
    def kestrox_ui(self, srv, *args, cwd=None):
        p = subprocess.run([harness.KESTROX, "ui", "--root", srv.root.path] + list(args), capture_output=True,
                           text=True, timeout=harness.COMMAND_WAIT, cwd=cwd)
        return p.returncode, p.stdout, p.stderr

    def start_stand_in(self, ui, env=None):
        if not harness.TESTMOD or not os.path.isfile(harness.TESTMOD):
            self.skipTest("no stand-in module in this build")
        root = self.make_root(users=())
        events = root.file("testmod.log")
        extra = {"KESTROX_TESTMOD_LOG": events, "TESTMOD_STATUS": "1"}
        extra.update(env or {})
        srv = self.start(root=root, module=harness.TESTMOD, wait_ports=False, env=extra,
                         serve_args=["--ui=" + ui])
        srv.wait_host_log("control socket", timeout=harness.START_WAIT)
        srv.events = lambda: (root.read("testmod.log", b"") or b"").decode()
        return srv

    def wait_events(self, srv, text):
        until = harness.deadline(harness.READ_WAIT)
        while text not in srv.events():
            if time.monotonic() >= until:
                raise AssertionError("%r not recorded by the module:\n%s" % (text, srv.events()))
            time.sleep(harness.POLL)

    def wait_screen(self, path, pred, what):
        """Waits until the PNG at path satisfies pred(rows); returns its rows."""
        until = harness.deadline(harness.READ_WAIT)
        rows = None
        while time.monotonic() < until:
            try:
                _, _, rows = read_png(path)
                if pred(rows):
                    return rows
            except (OSError, ValueError, zlib.error, struct.error):
                pass  # not written yet
            time.sleep(0.1)
        raise AssertionError("the screen %s never showed %s" % (path, what))


class PngTest(UiCase):
    def test_the_screen_follows_a_click_on_the_pause_box(self):
        srv = self.start_stand_in("png")
        screen = srv.root.file("ui/screen.png")
        rows = self.wait_screen(screen, lambda r: find_box(r) is not None, "the pause box")
        self.assertEqual(os.stat(screen).st_mode & 0o777, 0o600)
        x, y = find_box(rows)
        self.assertEqual(rows[y + 5][x + 5], WHITE)
        self.assertIn("create_dialog thread", srv.events())
        self.assertIn("settings list_font=1 owner_is_parent=1 header_font=1", srv.events())

        code, out, err = self.kestrox_ui(srv, "click", str(x + 20), str(y + 20))
        self.assertEqual((code, err), (0, ""))
        self.wait_events(srv, "pause box 1")
        self.wait_screen(screen, lambda r: r[y + 5][x + 5] == RED, "the paused box in red")
        self.assertFalse(os.path.exists(screen + ".tmp"))

        # pause goes through kpmi_state; the stand-in repaints, the screen follows.
        self.assertEqual(self.kestrox_ui(srv, "pause"), (0, "not paused\n", ""))
        self.wait_screen(screen, lambda r: r[y + 5][x + 5] == WHITE, "the box white again")

        # Ctrl+C is the status window's command 133, whose copy `copy` prints.
        self.assertEqual(self.kestrox_ui(srv, "key", "ctrl+c")[0], 0)
        self.wait_events(srv, "command 133")
        self.assertEqual(self.kestrox_ui(srv, "copy"), (0, "copied history", ""))

        # A resize reaches the status window as its notice, and stops at its smallest size.
        code, out, _ = self.kestrox_ui(srv, "resize", "100", "100")
        self.assertEqual(code, 0)
        self.wait_events(srv, "resize dx=-37 dy=-20 area=323 ignore=0,0 client=323x240")

        # snap writes where the operator stands.
        here = tempfile.mkdtemp(prefix="kestrox-ui-")
        self.addCleanup(shutil.rmtree, here, True)
        code, out, err = self.kestrox_ui(srv, "snap", "now.png", cwd=here)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "wrote %s\n" % os.path.join(os.path.realpath(here), "now.png"))
        width, height, _ = read_png(os.path.join(here, "now.png"))
        self.assertEqual((width, height), (800, 600))

        code, out, _ = self.kestrox_ui(srv, "config")
        self.assertEqual((code, out), (0, "the configuration opens\n"))
        self.wait_events(srv, "config thread")
        srv.stop()
        self.assertIn("status destroyed", srv.events())
        self.assertFalse(os.path.exists(srv.root.file("host/ui.sock")))

    def test_control_errors(self):
        srv = self.start_stand_in("png")
        rows = [
            (["dance"], 1, "kestrox: unknown command 'dance' (commands: pause [on|off], click X Y"),
            (["click", "1"], 1, "kestrox: usage: click X Y"),
            (["click", "1", "two"], 1, "kestrox: click: 'two' is no screen coordinate"),
            (["resize", "0", "10"], 1, "kestrox: resize: '0' is no size"),
            (["key", "hyper+x"], 1, "kestrox: key: unknown key 'hyper'"),
            (["type"], 1, "kestrox: usage: type TEXT"),
            (["type", "a\tb"], 1, "kestrox: the request holds a control character"),
            (["type", "x" * 5000], 2, "kestrox: the command is too long (at most 4095 bytes)"),
            (["snap", "/nonexistent/dir/s.png"], 1, "kestrox: cannot write /nonexistent/dir/s.png"),
        ]
        for args, code, text in rows:
            with self.subTest(args=args[:2]):
                got, out, err = self.kestrox_ui(srv, *args)
                self.assertEqual(got, code, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith(text), err)
        # Still answering after all that.
        self.assertEqual(self.kestrox_ui(srv, "pause", "on"), (0, "paused\n", ""))

        # A socket that belongs to another user is not spoken to.
        sock = srv.root.file("host/ui.sock")
        os.chown(sock, 65534, -1)
        try:
            code, _, err = self.kestrox_ui(srv, "pause")
            self.assertEqual(code, 1)
            self.assertIn("belongs to user 65534, not to you; refused", err)
        finally:
            os.chown(sock, os.geteuid(), -1)

    def test_usage_and_no_serve(self):
        root = self.make_root(users=())
        p = subprocess.run([harness.KESTROX, "ui", "--root", root.path], capture_output=True, text=True,
                           timeout=harness.COMMAND_WAIT)
        self.assertEqual(p.returncode, 2)
        p = subprocess.run([harness.KESTROX, "ui", "--root", root.path, "pause"], capture_output=True, text=True,
                           timeout=harness.COMMAND_WAIT)
        self.assertEqual(p.returncode, 1)
        self.assertIn("no user interface runs on %s" % os.path.realpath(root.path), p.stderr)
        p = subprocess.run([harness.KESTROX, "serve", "--root", root.path, "--ui=gtk"], capture_output=True,
                           text=True, timeout=harness.COMMAND_WAIT)
        self.assertEqual(p.returncode, 2)
        self.assertIn("--ui takes png, png:DIR or x11, not 'gtk'", p.stderr)
        p = subprocess.run([harness.KESTROX, "stats", "--root", root.path, "--ui=png"], capture_output=True,
                           text=True, timeout=harness.COMMAND_WAIT)
        self.assertEqual(p.returncode, 2)
        self.assertIn("--ui belongs to serve", p.stderr)

    def test_x11_without_a_display_stops_before_loading_the_module(self):
        root = self.make_root(users=())
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        p = subprocess.run([harness.KESTROX, "serve", "--root", root.path, "--module", harness.TESTMOD or "x",
                            "--ui=x11"], capture_output=True, text=True, timeout=harness.COMMAND_WAIT, env=env)
        self.assertEqual(p.returncode, 1)
        self.assertIn("no user interface: the X display cannot be used: DISPLAY is not set", p.stderr)

    def test_the_real_status_window_shows_live_connections(self):
        if not harness.MODULE or not os.path.isfile(harness.MODULE):
            self.skipTest("no module in this build")
        srv = self.start(serve_args=["--ui=png"])
        srv.wait_host_log("control socket", timeout=harness.START_WAIT)
        if "made no status window" in srv.host_log():
            self.skipTest("the module shows no status window yet")
        screen = srv.root.file("ui/screen.png")
        before = self.wait_screen(screen, lambda r: True, "anything")
        c = self.connect(srv)
        c.send("a1 LOGIN alice \"wonder land\"\r\n")
        c.readline()
        self.wait_screen(screen, lambda r: r != before, "the connection")


class X11Test(UiCase):
    def setUp(self):
        if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
            self.skipTest("Xvfb or xdotool is not installed (scripts/deps installs them)")
        self.fbdir = tempfile.mkdtemp(prefix="kestrox-xvfb-")
        self.addCleanup(shutil.rmtree, self.fbdir, True)
        # A display number of our own: the server says which one it took.
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24", "-fbdir",
                                      self.fbdir, "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.addCleanup(self._stop_xvfb)
        number = b""
        until = harness.deadline(harness.START_WAIT)
        os.set_blocking(r, False)
        while not number.endswith(b"\n") and time.monotonic() < until and self.xvfb.poll() is None:
            try:
                number += os.read(r, 16)
            except BlockingIOError:
                time.sleep(harness.POLL)
        os.close(r)
        if not number.strip().isdigit():
            self.skipTest("Xvfb could not start")
        self.display = ":" + number.strip().decode()

    def _stop_xvfb(self):
        if self.xvfb.poll() is None:
            self.xvfb.send_signal(signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=harness.STOP_WAIT)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        p = subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, env=env,
                           timeout=harness.COMMAND_WAIT)
        if p.returncode != 0:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), p.stderr))
        return p.stdout

    def framebuffer_pixel(self, x, y):
        _, _, pixel = read_xwd(os.path.join(self.fbdir, "Xvfb_screen0"))
        return pixel(x, y)

    def wait_pixel(self, x, y, colour):
        until = harness.deadline(harness.READ_WAIT)
        while self.framebuffer_pixel(x, y) != colour:
            if time.monotonic() >= until:
                raise AssertionError("the display shows %r at (%d, %d), not %r" %
                                     (self.framebuffer_pixel(x, y), x, y, colour))
            time.sleep(0.05)

    def region(self, x, y, w, h):
        _, _, pixel = read_xwd(os.path.join(self.fbdir, "Xvfb_screen0"))
        return [pixel(x + i, y + j) for j in range(h) for i in range(w)]

    def test_a_click_on_pause_pauses_the_real_module(self):
        if not harness.MODULE or not os.path.isfile(harness.MODULE):
            self.skipTest("no module in this build")
        srv = self.start(env={"DISPLAY": self.display}, serve_args=["--ui=x11"])
        srv.wait_host_log("control socket", timeout=harness.START_WAIT)
        if "made no status window" in srv.host_log():
            self.skipTest("the module shows no status window yet")
        window = self.xdotool("search", "--sync", "--name", "Kestrox IMAP4 Server").split()[0]
        geometry = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell",
                                                                    window).split())
        wx, wy = int(geometry["X"]), int(geometry["Y"])
        # The Pause box (control 103) lies at dialog units (166, 13, 40, 10) of the status window, which fills
        # the window: 249, 21 pixels, 60 x 16.
        box = (wx + 249, wy + 21, 60, 16)
        before = self.region(*box)
        self.xdotool("mousemove", "--window", window, "257", "29", "click", "1")
        # Paused, the module closes a new connection before its greeting.
        until = harness.deadline(harness.READ_WAIT)
        while True:
            c = srv.connect()
            try:
                c.readline()
            except (harness.Closed, ConnectionResetError):
                break
            finally:
                c.close()
            if time.monotonic() >= until:
                raise AssertionError("the module still greets after the click on Pause")
            time.sleep(0.1)
        until = harness.deadline(harness.READ_WAIT)
        while self.region(*box) == before:
            if time.monotonic() >= until:
                raise AssertionError("the display does not show the Pause box checked")
            time.sleep(0.05)

    def test_a_click_on_the_display_pauses_and_the_screenshot_shows_it(self):
        srv = self.start_stand_in("x11", env={"DISPLAY": self.display})
        window = self.xdotool("search", "--sync", "--name", "Test status").split()[0]
        geometry = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell",
                                                                    window).split())
        wx, wy = int(geometry["X"]), int(geometry["Y"])
        self.assertEqual((int(geometry["WIDTH"]), int(geometry["HEIGHT"])), (360, 260))
        self.wait_pixel(wx + BOX[0] + 5, wy + BOX[1] + 5, WHITE)

        self.xdotool("mousemove", "--window", window, "40", "40", "click", "1")
        self.wait_events(srv, "pause box 1")
        self.wait_pixel(wx + BOX[0] + 5, wy + BOX[1] + 5, RED)

        self.xdotool("key", "--window", window, "ctrl+c")
        self.wait_events(srv, "command 133")
        # Alt+Enter in the host window opens the configuration, run on the user-interface thread.
        self.xdotool("key", "--window", window, "alt+Return")
        self.wait_events(srv, "config thread")
        self.assertEqual(srv.events().split("config thread ")[1].split()[0],
                         srv.events().split("create_dialog thread ")[1].split()[0])

        # The display's resize reaches the status window; below its minimum the window takes the minimum.
        self.xdotool("windowsize", window, "400", "300")
        self.wait_events(srv, "resize dx=40 dy=40 area=400 ignore=0,0 client=400x300")
        self.xdotool("windowsize", window, "100", "100")
        self.wait_events(srv, "resize dx=-77 dy=-60 area=323 ignore=0,0 client=323x240")
        srv.stop()
        self.assertIn("status destroyed", srv.events())


    def test_losing_the_display_leaves_serve_running(self):
        srv = self.start_stand_in("x11", env={"DISPLAY": self.display})
        self.xdotool("search", "--sync", "--name", "Test status")
        self._stop_xvfb()
        srv.wait_host_log("the connection to the display was lost; the windows are no longer shown")
        self.assertTrue(srv.alive())
        self.assertEqual(self.kestrox_ui(srv, "pause"), (0, "paused\n", ""))
        srv.stop()


if __name__ == "__main__":
    harness.main()
