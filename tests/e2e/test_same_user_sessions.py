"""Several sessions of one user logging in, working and logging out at the same time: no session waits on
another for ever, and the server still serves afterwards."""

import glob
import imaplib
import os
import re
import threading

import harness
from harness import E2ETest

USER = ("alice", "wonder land")
CLIENTS = 6
ROUNDS = 20


class SameUserSessions(E2ETest):

    def run_clients(self, client):
        """Runs client(n, start) in CLIENTS threads at once (start: a barrier they all reach), and fails
        when one is still waiting after its rounds' time or one raised."""
        errors = []
        start = threading.Barrier(CLIENTS)

        def run(n):
            try:
                client(n, start)
            except Exception as e:  # reported by the main thread
                errors.append("client %d: %r" % (n, e))

        threads = [threading.Thread(target=run, args=(n,), daemon=True) for n in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=harness.READ_WAIT * ROUNDS)
        self.assertEqual([t.name for t in threads if t.is_alive()], [], "sessions still waiting")
        self.assertEqual(errors, [])

    def test_concurrent_logouts_of_one_user(self):
        srv = self.start({"SSL_MODE": 0}, users=(USER,))

        def client(n, start):
            start.wait(timeout=harness.READ_WAIT)
            for r in range(ROUNDS):
                c = self.connect(srv)
                self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
                self.assertReply(c, "NOOP", expect="OK NOOP complete.")
                c.command("LOGOUT")
                c.read_to_eof()
                c.close()

        self.run_clients(client)
        srv.wait_stats({"Successful LOGINs": CLIENTS * ROUNDS, "Current active connections": 0})
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        c.close()

    def test_sessions_of_one_user_append_at_once(self):
        """Every message appended by sessions of one user at the same time (one of them with the folder
        selected, so UIDs are given as they come) is listed once with a UID of its own, and its record is
        in the folder's index on disk when its OK comes."""
        srv = self.start({"SSL_MODE": 0}, users=(USER,))

        def client(n, start):
            m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
            m.login(*USER)
            if n == 0:
                m.select("INBOX")
            start.wait(timeout=harness.READ_WAIT)
            for r in range(ROUNDS):
                text = ("From: c%d@example.org\r\nSubject: c%d r%d\r\n\r\nbody\r\n" % (n, n, r)).encode()
                typ, _ = m.append("INBOX", None, None, text)
                if typ != "OK":
                    raise AssertionError("APPEND answered %s" % typ)
                with open(srv.root.file("mail/alice/inbox/FOLDER.IDX"), "rb") as f:
                    index = f.read()
                if len(set(re.findall(rb"\d{8}\.MSG", index))) < r + 1:
                    raise AssertionError("the index lacks a record after the OK")
            m.logout()

        self.run_clients(client)

        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        m.login(*USER)
        typ, data = m.select("INBOX")
        self.assertEqual((typ, data), ("OK", [str(CLIENTS * ROUNDS).encode()]))
        typ, data = m.fetch("1:*", "(UID BODY.PEEK[HEADER.FIELDS (Subject)])")
        self.assertEqual(typ, "OK")
        uids = [int(re.search(rb"UID (\d+)", d[0]).group(1)) for d in data if isinstance(d, tuple)]
        subjects = sorted(d[1].strip() for d in data if isinstance(d, tuple))
        self.assertEqual(uids, sorted(set(uids)))
        self.assertEqual(len(uids), CLIENTS * ROUNDS)
        self.assertEqual(subjects, sorted(b"Subject: c%d r%d" % (n, r)
                                          for n in range(CLIENTS) for r in range(ROUNDS)))
        m.logout()
        # Each message file has its record in the index, and each record its file.
        files = sorted(os.path.basename(p) for p in glob.glob(srv.root.file("mail/alice/inbox/*.MSG")))
        with open(srv.root.file("mail/alice/inbox/FOLDER.IDX"), "rb") as f:
            listed = sorted(set(re.findall(rb"(\d{8}\.MSG)", f.read())))
        self.assertEqual([n.encode() for n in files], listed)


if __name__ == "__main__":
    harness.main()
