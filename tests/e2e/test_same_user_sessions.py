"""Several sessions of one user logging in, working and logging out at the same time: no session waits on
another for ever, and the server still serves afterwards."""

import threading

import harness
from harness import E2ETest

USER = ("alice", "wonder land")
CLIENTS = 6
ROUNDS = 20


class SameUserSessions(E2ETest):

    def test_concurrent_logouts_of_one_user(self):
        srv = self.start({"SSL_MODE": 0}, users=(USER,))
        errors = []
        start = threading.Barrier(CLIENTS)

        def client(n):
            try:
                start.wait(timeout=harness.READ_WAIT)
                for r in range(ROUNDS):
                    c = self.connect(srv)
                    self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
                    self.assertReply(c, "NOOP", expect="OK NOOP complete.")
                    c.command("LOGOUT")
                    c.read_to_eof()
                    c.close()
            except Exception as e:  # reported by the main thread
                errors.append("client %d: %r" % (n, e))

        threads = [threading.Thread(target=client, args=(n,), daemon=True) for n in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=harness.READ_WAIT * ROUNDS)
        self.assertEqual([t.name for t in threads if t.is_alive()], [], "sessions still waiting")
        self.assertEqual(errors, [])
        srv.wait_stats({"Successful LOGINs": CLIENTS * ROUNDS, "Current active connections": 0})
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        c.close()


if __name__ == "__main__":
    harness.main()
