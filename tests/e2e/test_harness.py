"""The harness itself, over the host's test module: serve starts on a temporary root, takes the signals the
tests send, publishes counters that `kestrox stats` shows, and stops cleanly on SIGTERM."""

import os
import signal

import harness


class HarnessOverTestModule(harness.E2ETest):

    def test_start_signals_stats_stop(self):
        if not harness.TESTMOD or not os.path.isfile(harness.TESTMOD):
            self.skipTest("the host's test module is not built")
        root = self.make_root()
        events = root.file("testmod.log")
        srv = self.start(root=root, module=harness.TESTMOD, wait_ports=False,
                         env={"KESTROX_TESTMOD_LOG": events})
        read_events = lambda: (root.read("testmod.log", b"") or b"").decode()
        srv.wait_log(r"^ready$", source=read_events)
        self.assertIn("init text=Kestrox", read_events())
        self.assertIn("myname=%s" % harness.MYNAME, read_events())

        srv.signal(signal.SIGUSR1)
        srv.wait_log(r"^state 1 0x100 ", source=read_events)
        srv.wait_host_log(r"SIGUSR1: the module is paused")
        srv.signal(signal.SIGUSR2)
        srv.wait_log(r"^state 1 0x4 ", source=read_events)

        # The test module adds 1 twice to a count and gives a peak 5, then 3.
        counters = srv.wait_stats({"Total incoming connections": 2, "Peak connections": 5})
        self.assertEqual(set(counters), {"Total incoming connections", "Peak connections"})

        srv.stop()
        text = read_events()
        self.assertIn("shutdown 0", text)
        self.assertEqual(text.strip().split("\n")[-1], "unload")


if __name__ == "__main__":
    harness.main(needs_module=False)
