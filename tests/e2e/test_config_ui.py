"""The module's configuration sheet on a running server, end to end: `kestrox serve --ui=png` with the real
module, `kestrox ui config` opens the sheet, and after a pause longer than the window system's default
limit for a modal loop, `kestrox ui` clicks and keys (as an operator without a display gives them) add a
refused entry for 127.0.0.1 on the Connection control page and change the idle time-out on the General
page, then OK. KESTROX.INI and ZAZIVOVU.ACL hold the new values, and the running server refuses the next
connection from 127.0.0.1 at once."""

import os
import shutil
import subprocess
import tempfile
import time

import harness
from harness import E2ETest
from test_ui import read_png

CAPTION = (0, 0, 128)  # the active window's caption bar
REFUSAL = b"* NO Connection not accepted from this address\r\n"
# Points of the sheet, relative to its window's top-left corner: the sheet's size is fixed in dialog units,
# and the tabs are wide enough that these stay on them whatever the font's widths.
GENERAL_TAB = (40, 40)
CONNECTION_TAB = (130, 40)
TCP_TIMEOUT_FIELD = (240, 95)
FRAME = 3  # pixels of the window's frame around the caption bar


def sheet_origin(rows):
    """The top-left corner of the active top-level window (the sheet): the first caption bar of the active
    colour at least 300 pixels wide, less the frame. None when there is none."""
    for y, row in enumerate(rows):
        run = 0
        for x, colour in enumerate(row):
            run = run + 1 if colour == CAPTION else 0
            if run >= 300:
                return x - run + 1 - FRAME, y - FRAME
    return None


class ConfigSheet(E2ETest):
    def ui(self, srv, *args):
        p = subprocess.run([harness.KESTROX, "ui", "--root", srv.root.path] + list(args), capture_output=True,
                           text=True, timeout=harness.COMMAND_WAIT)
        self.assertEqual((p.returncode, p.stderr), (0, ""), "kestrox ui %s" % " ".join(args))
        return p.stdout

    def test_an_operator_changes_the_running_servers_configuration(self):
        srv = self.start(serve_args=["--ui=png"], files={"ZAZIVOVU.ACL": "0 127.0.0.0 127.255.255.255\n"})
        srv.wait_host_log("control socket", timeout=harness.START_WAIT)
        if "made no status window" in srv.host_log():
            self.skipTest("the module shows no status window yet")
        self.assertServes(srv)

        self.assertEqual(self.ui(srv, "config"), "the configuration opens\n")
        # The operator may take their time: the sheet is still open after longer than the window system's
        # default limit for a modal loop (30 s).
        time.sleep(32)
        self.assertNotIn("configuration closed", srv.host_log())
        here = tempfile.mkdtemp(prefix="kestrox-config-")
        self.addCleanup(shutil.rmtree, here, True)
        snap = os.path.join(here, "sheet.png")
        self.ui(srv, "snap", snap)
        origin = sheet_origin(read_png(snap)[2])
        self.assertIsNotNone(origin, "no active window on the screen")

        def click(point):
            self.ui(srv, "click", str(origin[0] + point[0]), str(origin[1] + point[1]))

        # Connection control: Add restriction, 127.0.0.1, Refuse, OK.
        click(CONNECTION_TAB)
        self.ui(srv, "key", "alt+a")
        self.ui(srv, "type", "127.0.0.1")
        self.ui(srv, "key", "alt+r")
        self.ui(srv, "key", "enter")
        # General: the idle time-out (the field after the TCP/IP time-out), then Enter for OK.
        click(GENERAL_TAB)
        click(TCP_TIMEOUT_FIELD)
        self.ui(srv, "key", "tab")
        self.ui(srv, "type", "45")
        self.ui(srv, "key", "enter")
        srv.wait_host_log(r"the module's configuration closed \(1\)")

        ini = srv.root.read("KESTROX.INI", b"").decode()
        self.assertIn("Idle_Timeout : 2700\n", ini)
        acl = srv.root.read("ZAZIVOVU.ACL", b"").decode()
        self.assertIn("1 127.0.0.1\n", acl)
        self.assertIn("0 127.0.0.0 127.255.255.255\n", acl)
        # The listener looks the live list up: the next connection is refused.
        c = self.connect(srv, greet=False)
        self.assertClosed(c, REFUSAL)
        self.assertTrue(srv.alive())

    def test_serve_stops_while_the_sheet_is_open(self):
        srv = self.start(serve_args=["--ui=png"])
        srv.wait_host_log("control socket", timeout=harness.START_WAIT)
        self.assertEqual(self.ui(srv, "config"), "the configuration opens\n")
        srv.stop()  # checks the exit code 0 and that the module was unloaded
        self.assertIn("the module's configuration closed", srv.host_log())


if __name__ == "__main__":
    harness.main()
