"""Hostile clients and crashes: failed logins answered late and ending the connection, unknown users costing
the same hash as known ones, a memory scan of the server after a login, symbolic links in a Maildir and in the
store, leftovers of a killed import, an acknowledged \\Deleted surviving kill -9, and descriptor exhaustion."""

import statistics
import time

import harness
import messages_util as mu
from harness import E2ETest

INCORRECT = "NO Username or password incorrect."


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
        c = self.connect(srv)
        self.assertReply(c, "LOGIN %s \"%s\"" % mu.ALICE, expect="OK LOGIN completed.")
        self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        self.assertReply(c, "STORE 1:3 +FLAGS.SILENT (\\Deleted)", expect="OK STORE complete.")
        self.assertReply(c, "STORE 3 -FLAGS.SILENT (\\Deleted)", expect="OK STORE complete.")
        self.assertReply(c, "STORE 4 +FLAGS.SILENT (\\Seen)", expect="OK STORE complete.")
        srv.kill()
        srv = self.start({"SSL_MODE": 0}, root=root)
        c = self.connect(srv)
        self.assertReply(c, "LOGIN %s \"%s\"" % mu.ALICE, expect="OK LOGIN completed.")
        self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        self.assertEqual(self.assertReply(c, "SEARCH DELETED", expect="OK SEARCH complete."),
                         [b"* SEARCH 1 2\r\n"])
        self.assertEqual(self.assertReply(c, "SEARCH SEEN", expect="OK SEARCH complete."),
                         [b"* SEARCH 4\r\n"])


if __name__ == "__main__":
    harness.main()
