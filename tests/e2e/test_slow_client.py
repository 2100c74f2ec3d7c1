"""A client that stops reading while changes pile up for it stalls nobody: while its session waits to write
megabytes of notices, another user is greeted and served, and the same user's other sessions select, fetch
and store. Past the notice queue's cap the slow session is ended: a history line names it, and its client,
once it reads again, finds a BYE line as the last thing sent."""

import socket

import harness
from harness import E2ETest

ALICE = ("alice", "wonder land")
BOB = ("bob", "builder")
MESSAGES = 2000
CAP = 4 << 20  # the module's notice queue cap (bytes)
BODY = ("x" * 70 + "\n") * 20  # about 1.5 KB: the FETCH of every body sends some 3 MB
BYE = b"* BYE Too many changes waiting to be reported - terminating connection.\r\n"


def mbox(count):
    parts = []
    for i in range(count):
        parts.append("From ann@example.org Thu Jan  1 00:00:00 2026\n"
                     "From: Ann <ann@example.org>\nTo: alice@example.net\nSubject: message %d\n\n%s\n" %
                     (i + 1, BODY))
    return "".join(parts)


class SlowClient(E2ETest):

    def login(self, srv, user, select=True, rcvbuf=0):
        if rcvbuf:
            # A client whose receive buffer stays small: what it does not read soon fills the way to it.
            c = harness.Client.__new__(harness.Client)
            c.timeout, c.cafile, c.buf, c.tag_no = harness.READ_WAIT, None, b"", 0
            c.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            c.sock.settimeout(harness.READ_WAIT)
            c.sock.connect((harness.LOOPBACK, srv.port))
            self.addCleanup(c.close)
            self.assertGreeting(c.readline(), srv.myname)
        else:
            c = self.connect(srv)
        self.assertReply(c, 'LOGIN %s "%s"' % user, expect="OK LOGIN completed.")
        if select:
            self.assertReply(c, "SELECT INBOX", expect="OK [READ-WRITE] SELECT completed.")
        return c

    def store_round(self, busy, n):
        """Toggles \\Answered on every message: one notice per message for every other session on INBOX.
        Returns the bytes of notices it queues for each of them."""
        sign = "+" if n % 2 == 0 else "-"
        self.assertReply(busy, "STORE 1:* %sFLAGS.SILENT (\\Answered)" % sign, expect="OK STORE complete.")
        flags = "\\ANSWERED" if sign == "+" else ""
        return sum(len("* %d FETCH (FLAGS (%s))\r\n" % (i, flags)) for i in range(1, MESSAGES + 1))

    def test_a_client_that_stops_reading_stalls_nobody(self):
        root = self.make_root(users=(ALICE, BOB))
        root.write("inbox.mbox", mbox(MESSAGES))
        harness.run_kestrox(["import", "--root", root.path, "alice", "INBOX", root.file("inbox.mbox")])
        # A long network time-out: a session stuck on its client would hold what it holds for two minutes.
        srv = self.start({"SSL_MODE": 0, "TIMEOUT": 120}, root=root)

        slow = self.login(srv, ALICE, rcvbuf=65536)
        busy = self.login(srv, ALICE)
        # About 3 MB of notices for the slow session, far more than the socket buffers between it and its
        # client hold, and less than the cap.
        queued = 0
        n = 0
        while queued < (3 << 20):
            queued += self.store_round(busy, n)
            n += 1
        # The slow client fetches every body, and reads nothing: the bodies fill the socket buffers on the way to
        # it, so its session waits while it writes the news that end the FETCH.
        slow.send("S0 FETCH 1:* BODY.PEEK[]\r\nS1 NOOP\r\n")

        # Another user is greeted and served at once.
        other = self.login(srv, BOB)
        self.assertReply(other, "NOOP", expect="OK NOOP complete.")
        self.assertReply(other, "LOGOUT", expect="OK LOGOUT completed.")
        # The same user's sessions are not held up by the stuck one: a new one logs in, selects, fetches.
        again = self.login(srv, ALICE)
        untagged = self.assertReply(again, "FETCH 1 (FLAGS)", expect="OK FETCH complete.")
        self.assertEqual(len(untagged), 1)
        self.assertReply(again, "LOGOUT", expect="OK LOGOUT completed.")
        self.assertReply(busy, "NOOP", expect="OK NOOP complete.")

        # More changes than the cap allows: the slow session is ended, and the operator is told.
        more = 0
        while more <= CAP:
            more += self.store_round(busy, n)
            n += 1
        srv.wait_log(r"Session of alice from 127\.0\.0\.1 ended: more than 4096 KB of changes waiting")
        self.assertReply(busy, "NOOP", expect="OK NOOP complete.")

        # Reading again, the slow client gets the bodies and the news that were on their way, the FETCH's
        # reply, then the BYE; its NOOP is not run.
        rest = slow.read_to_eof(timeout=60)
        self.assertTrue(rest.endswith(b"S0 OK FETCH complete.\r\n" + BYE), rest[-200:])
        self.assertGreater(len(rest), queued + MESSAGES * len(BODY))
        self.assertServes(srv)


if __name__ == "__main__":
    harness.main()
