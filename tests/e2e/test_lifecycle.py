"""The host's switches and the module's end: pause (SIGUSR1) closes new connections without a greeting while
running sessions go on, the run switch (SIGUSR2) closes and reopens the ports, and SIGTERM stops the module
with sessions open, ending every one of its threads before the module is unloaded."""

import signal
import socket
import time

import harness
from harness import E2ETest

CLOSED_LINE = r"^%s at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S"


class Switches(E2ETest):

    def wait_listening(self, srv, listening):
        until = harness.deadline(harness.READ_WAIT)
        while (srv.port in harness.listening_ports(srv.proc.pid)) != listening:
            self.assertLess(time.monotonic(), until, "port %d still %s" %
                            (srv.port, "closed" if listening else "open"))
            time.sleep(harness.POLL)

    def test_pause(self):
        srv = self.start({"SSL_MODE": 0})
        running = self.connect(srv)
        self.assertReply(running, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")

        srv.signal(signal.SIGUSR1)
        srv.wait_host_log(r"SIGUSR1: the module is paused$")
        for _ in range(2):
            c = self.connect(srv, greet=False)
            self.assertClosed(c)  # accepted, then closed without a word
        self.assertReply(running, "NOOP", expect="OK NOOP complete.")
        # Paused connections are logged and counted like any other.
        srv.wait_log(CLOSED_LINE % r"\[Not-logged-in\]", count=2)
        self.assertEqual(len(srv.wait_log(r"^Connection from 127\.0\.0\.1, ", count=3)), 3)
        srv.wait_stats({"Total incoming connections": 3, "Current active connections": 1,
                        "Abnormal connection terminations": 0})

        srv.signal(signal.SIGUSR1)
        srv.wait_host_log(r"SIGUSR1: the module is no longer paused$")
        self.assertServes(srv)
        self.assertReply(running, "NOOP", expect="OK NOOP complete.")

    def test_run_switch(self):
        srv = self.start({"SSL_MODE": 0})
        running = self.connect(srv)
        srv.signal(signal.SIGUSR2)
        srv.wait_host_log(r"SIGUSR2: the module is stopped$")
        self.wait_listening(srv, False)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((harness.LOOPBACK, srv.port), timeout=harness.READ_WAIT).close()
        self.assertReply(running, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")

        srv.signal(signal.SIGUSR2)
        srv.wait_host_log(r"SIGUSR2: the module is running$")
        self.wait_listening(srv, True)
        self.assertServes(srv)
        self.assertReply(running, "NOOP", expect="OK NOOP complete.")


class Shutdown(E2ETest):

    def test_stop_with_sessions_open(self):
        srv = self.start({"SSL_MODE": 9})
        logged_in = self.connect(srv)
        self.assertReply(logged_in, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        in_literal = self.connect(srv)
        in_literal.send(b"A1 LOGIN {5}\r\n")
        self.assertEqual(in_literal.readline(), b"+ Ready for 5 bytes\r\n")
        half_line = self.connect(srv)
        half_line.send(b"A1 NOO")
        over_tls = self.connect(srv, port=srv.ssl_port, tls=True)
        in_auth = self.connect(srv)
        in_auth.send(b"A1 AUTHENTICATE PLAIN\r\n")
        self.assertEqual(in_auth.readline(), b"+ \r\n")
        srv.wait_stats({"Current active connections": 5})

        srv.stop()  # exits with 0 only after the module's threads ended and it was unloaded
        for c in (logged_in, in_literal, half_line, over_tls, in_auth):
            c.read_to_eof()
        self.assertNotIn("still running", srv.host_log())
        self.assertIn("SIGTERM: stopping the module", srv.host_log())


if __name__ == "__main__":
    harness.main()
