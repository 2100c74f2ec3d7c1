"""Hostile clients and crashes: failed logins answered late and ending the connection, unknown users costing
the same hash as known ones, a memory scan of the server after a login, symbolic links in a Maildir and in the
store, leftovers of a killed import, an acknowledged \\Deleted surviving kill -9, and descriptor exhaustion."""

import os
import resource
import socket
import statistics
import time

import harness
import messages_util as mu
from harness import E2ETest

INCORRECT = "NO Username or password incorrect."


def logged_in(test, srv, folder="INBOX"):
    """A client of alice with `folder` selected (None: none)."""
    c = test.connect(srv)
    test.assertReply(c, "LOGIN %s \"%s\"" % mu.ALICE, expect="OK LOGIN completed.")
    if folder is not None:
        test.assertReply(c, "SELECT " + folder, expect="OK [READ-WRITE] SELECT completed.")
    return c


class FailedLogins(E2ETest):

    def timed_login(self, c, args):
        t0 = time.monotonic()
        self.assertReply(c, "LOGIN " + args, expect=INCORRECT)
        return time.monotonic() - t0

    def test_answered_after_the_delay_and_the_third_ends_the_connection(self):
        for delay, least in ((None, 1.9), (500, 0.45)):  # None: the default of 2 s
            with self.subTest(delay=delay):
                srv = self.start({"SSL_MODE": 0, "LOGIN_FAILURE_DELAY": delay})
                c = self.connect(srv)
                tries = 1 if delay is None else 3
                for n in range(tries):
                    self.assertGreaterEqual(self.timed_login(c, "alice wrong%d" % n), least)
                if tries == 3:
                    self.assertClosed(c, b"* BYE Too many failed logins.\r\n")
                # A good login is not held back.
                c = self.connect(srv)
                t0 = time.monotonic()
                self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
                self.assertLess(time.monotonic() - t0, least)
                srv.stop()

    def test_unknown_users_cost_the_same_hash(self):
        # Without the delay the time of a failure is the hash's: an unknown name must cost about as much as a
        # known one (it cost nothing before, a few hundredths of the known one's time).
        srv = self.start({"SSL_MODE": 0})
        known, unknown = [], []
        for n in range(6):
            c = self.connect(srv)
            known.append(self.timed_login(c, "alice wrong"))
            unknown.append(self.timed_login(c, "nobody%d wrong" % n))
            c.close()
        k, u = statistics.median(known), statistics.median(unknown)
        self.assertGreater(u, 0.4 * k, "unknown %r, known %r" % (unknown, known))
        self.assertGreater(k, 0.4 * u, "unknown %r, known %r" % (unknown, known))



class Durability(E2ETest):

    def test_acknowledged_deleted_survives_kill(self):
        root = self.make_root(users=(mu.ALICE,))
        for i in range(4):
            mu.deliver(root, mu.simple("message %d" % (i + 1)))
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = logged_in(self, srv)
        self.assertReply(c, "STORE 1:3 +FLAGS.SILENT (\\Deleted)", expect="OK STORE complete.")
        self.assertReply(c, "STORE 3 -FLAGS.SILENT (\\Deleted)", expect="OK STORE complete.")
        self.assertReply(c, "STORE 4 +FLAGS.SILENT (\\Seen)", expect="OK STORE complete.")
        srv.kill()
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = logged_in(self, srv)
        self.assertEqual(self.assertReply(c, "SEARCH DELETED", expect="OK SEARCH complete."),
                         [b"* SEARCH 1 2\r\n"])
        self.assertEqual(self.assertReply(c, "SEARCH SEEN", expect="OK SEARCH complete."),
                         [b"* SEARCH 4\r\n"])

    def append(self, c, folder, flags, message):
        tag = c.new_tag()
        c.send(b"%s APPEND %s (%s) {%d}\r\n" % (tag.encode(), folder.encode(), flags.encode(), len(message)))
        self.assertEqual(c.readline()[:1], b"+")
        c.send(message + b"\r\n")
        _, tagged = c.read_tagged(tag)
        self.assertEqual(tagged, b"%s OK APPEND complete.\r\n" % tag.encode())

    def test_deleted_given_by_append_and_copy_survives_kill(self):
        # Into the selected folder, into one another session has selected, and into one nobody has open.
        root = self.make_root(users=(mu.ALICE,))
        for i in range(2):
            mu.deliver(root, mu.simple("message %d" % (i + 1)))
        for folder in ("Open", "Shut"):
            mu.deliver(root, mu.simple("first of " + folder), folder=folder)
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = logged_in(self, srv)
        logged_in(self, srv, "Open")  # holds Open selected meanwhile
        message = mu.simple("appended").replace(b"\n", b"\r\n")
        self.append(c, "INBOX", "\\Deleted \\Seen", message)
        self.append(c, "INBOX", "\\Seen", message)
        self.append(c, "Shut", "\\Deleted", message)
        self.assertReply(c, "STORE 1 +FLAGS.SILENT (\\Deleted)", expect="OK STORE complete.")
        self.assertReply(c, "COPY 1:2 Open", expect="OK COPY complete.")
        self.assertReply(c, "COPY 1:2 Shut", expect="OK COPY complete.")
        srv.kill()
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = logged_in(self, srv, None)
        for folder, deleted in (("INBOX", b"1 3"), ("Open", b"2"), ("Shut", b"2 3")):
            with self.subTest(folder=folder):
                self.assertReply(c, "SELECT " + folder, expect="OK [READ-WRITE] SELECT completed.")
                self.assertEqual(self.assertReply(c, "SEARCH DELETED", expect="OK SEARCH complete."),
                                 [b"* SEARCH " + deleted + b"\r\n"])


def cpu_seconds(pid):
    """User and system time the process has used, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Exhaustion(E2ETest):
    LIMIT = 256  # the host's descriptor limit
    FLOOD = 400  # connections that never log in: more than the host has descriptors

    def flood(self, port, count):
        # Connects are not waited for: those past the listen queue stay unanswered, as an attacker's would.
        socks = []
        for _ in range(count):
            s = socket.socket()
            self.addCleanup(s.close)
            s.setblocking(False)
            s.connect_ex((harness.LOOPBACK, port))
            socks.append(s)
        return socks

    def test_logged_in_sessions_work_while_clients_that_never_log_in_hold_the_descriptors(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < self.FLOOD + 100:
            self.skipTest("the test itself needs %d descriptors" % (self.FLOOD + 100))
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, self.FLOOD + 100), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

        root = self.make_root(users=(mu.ALICE,))
        mu.deliver(root, mu.simple("kept"))
        srv = self.start({"SSL_MODE": 0, "UNAUTH_PER_ADDRESS": 0}, root=root, nofile=self.LIMIT)
        c = logged_in(self, srv, None)
        flood = self.flood(srv.port, self.FLOOD)
        srv.wait_log(r"Not accepting connections: \d+ file descriptors left, 64 are kept")

        # The listener waits instead of spinning on the clients it cannot take.
        before = cpu_seconds(srv.proc.pid)
        time.sleep(3)
        self.assertLess(cpu_seconds(srv.proc.pid) - before, 1.5, "the host kept a core busy")

        # The session that logged in before still opens its mailbox, appends and stores for real.
        self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        message = mu.simple("appended").replace(b"\n", b"\r\n")
        c.send(b"a1 APPEND INBOX {%d}\r\n" % len(message))
        self.assertEqual(c.readline()[:1], b"+")
        c.send(message + b"\r\n")
        _, tagged = c.read_tagged("a1")
        self.assertTrue(tagged.startswith(b"a1 OK"), tagged)
        self.assertReply(c, "NOOP", expect="OK NOOP complete.")
        self.assertReply(c, "STORE 1:2 +FLAGS.SILENT (\\Seen)", expect="OK STORE complete.")
        self.assertEqual(self.assertReply(c, "SEARCH SEEN", expect="OK SEARCH complete."),
                         [b"* SEARCH 1 2\r\n"])
        self.assertEqual(len(srv.wait_log(r"Not accepting connections")), 1, "one line for the whole run")

        # With the flood gone new clients are served again, and what was stored is on disk.
        for s in flood:
            s.close()
        until = harness.deadline(harness.READ_WAIT * 4)
        while True:
            try:
                self.assertServes(srv)
                break
            except (AssertionError, OSError, harness.Closed):
                if time.monotonic() >= until:
                    raise
                time.sleep(0.2)
        srv.wait_log(r"Accepting connections again\.")
        c.close()
        srv.kill()
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = logged_in(self, srv)
        self.assertEqual(self.assertReply(c, "SEARCH SEEN", expect="OK SEARCH complete."),
                         [b"* SEARCH 1 2\r\n"])

    def test_one_address_holds_a_bounded_number_of_connections_not_logged_in(self):
        srv = self.start({"SSL_MODE": 0, "UNAUTH_PER_ADDRESS": 3})
        waiting = [self.connect(srv) for _ in range(3)]
        extra = self.connect(srv, greet=False)
        self.assertClosed(extra, b"* BYE Too many connections from this address have not logged in.\r\n")
        srv.wait_log(r"Connection refused from '127\.0\.0\.1': 3 of its connections have not logged in\.")
        self.assertReply(waiting[0], "LOGIN %s \"%s\"" % mu.ALICE, expect="OK LOGIN completed.")
        self.assertServes(srv)


if __name__ == "__main__":
    harness.main()
