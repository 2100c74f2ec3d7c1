"""LIST, LSUB, SUBSCRIBE and UNSUBSCRIBE against `kestrox serve`: patterns over a nested tree, names in
modified UTF-7 both ways and quoted when they are no atoms, the subscription file IMAPSUB.WM that two
sessions of one user share, the attack reply to an over-long pattern; with imaplib, a raw client and curl."""

import imaplib
import subprocess

import harness
from harness import E2ETest

PASSWORD = "wonder land"


def imap(srv):
    m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
    m.login("alice", PASSWORD)
    return m


def curl(srv, path="", request=None):
    """curl over imap:// as alice; returns (exit code, stdout as bytes)."""
    args = ["curl", "--silent", "--show-error", "--max-time", "30", "--user", "alice:" + PASSWORD,
            "imap://%s:%d/%s" % (harness.LOOPBACK, srv.port, path)]
    if request:
        args[1:1] = ["--request", request]
    p = subprocess.run(args, capture_output=True, timeout=harness.COMMAND_WAIT)
    return p.returncode, p.stdout


class Listing(E2ETest):

    def make_tree(self, srv):
        """INBOX, 2008 (a holder) / Archive / Sent, Notes, "My Mail", Entwürfe (created by its mUTF-7 name)."""
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        for name in ("2008/", "2008/Archive", "2008/Archive/Sent", "Notes", '"My Mail"', "Entw&APw-rfe"):
            untagged, tagged = c.command("CREATE " + name)
            self.assertIn(b" OK ", tagged, name)
        c.close()
        harness.run_kestrox(["deliver", "--create", "--root", srv.root.path, "alice", "Notes"],
                            stdin_text="Subject: note\r\n\r\nbody\r\n")

    def test_patterns_with_imaplib(self):
        srv = self.start({"SSL_MODE": 0})
        self.make_tree(srv)
        m = imap(srv)
        try:
            inbox = b'(\\NoInferiors) "/" INBOX'
            holder = b'(\\Noselect) "/" 2008'
            archive = b'() "/" 2008/Archive'
            sent = b'() "/" 2008/Archive/Sent'
            entw = b'() "/" Entw&APw-rfe'
            mine = b'() "/" "My Mail"'
            notes = b'() "/" Notes'
            for reference, pattern, expected in (
                    ('""', '""', [b'(\\Noselect) "/" ""']),
                    ('""', "*", [inbox, holder, archive, sent, entw, mine, notes]),
                    ('""', "%", [inbox, holder, entw, mine, notes]),
                    ("Archive", "%", [inbox, holder, entw, mine, notes]),
                    ('""', "2008/%", [archive]),
                    ('""', "2008/*", [archive, sent]),
                    ('""', "*/Sent", [sent]),
                    ('""', "inbox", [inbox]),
                    ('""', "Entw&APw-rfe", [entw]),
                    ('""', "entw*", [entw]),
                    ('""', '"My *"', [mine]),
                    ('""', "nothing", [None])):
                with self.subTest(reference=reference, pattern=pattern):
                    typ, data = m.list(reference, pattern)
                    self.assertEqual(typ, "OK")
                    self.assertEqual(data, expected)
            self.assertEqual(m.noop()[0], "OK")
        finally:
            m.logout()

    def test_curl_lists_the_mailboxes(self):
        srv = self.start({"SSL_MODE": 0})
        self.make_tree(srv)
        code, out = curl(srv)
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines(), [
            b'* LIST (\\NoInferiors) "/" INBOX',
            b'* LIST (\\Noselect) "/" 2008',
            b'* LIST () "/" 2008/Archive',
            b'* LIST () "/" 2008/Archive/Sent',
            b'* LIST () "/" Entw&APw-rfe',
            b'* LIST () "/" "My Mail"',
            b'* LIST () "/" Notes'])
        code, out = curl(srv, request='LIST "" 2008/%')
        self.assertEqual((code, out), (0, b'* LIST () "/" 2008/Archive\r\n'))
        code, out = curl(srv, request="SUBSCRIBE Notes")
        self.assertEqual(code, 0)
        code, out = curl(srv, request='LSUB "" *')
        self.assertEqual((code, out), (0, b'* LSUB () "/" Notes\r\n'))

    def test_subscriptions_and_the_file(self):
        srv = self.start({"SSL_MODE": 0})
        self.make_tree(srv)
        m = imap(srv)
        try:
            for name in ("Notes", "NOTES", "2008", "Gone", '"My Mail"', "Entw&APw-rfe"):
                with self.subTest(subscribe=name):
                    self.assertEqual(m.subscribe(name), ("OK", [b"SUBSCRIBE completed."]))
            self.assertEqual(srv.root.read("mail/alice/IMAPSUB.WM"), b"Notes\n2008\nGone\nMy Mail\nEntw\xfcrfe\n")
            self.assertEqual(m.lsub('""', "*"), ("OK", [
                b'() "/" Notes', b'(\\Noselect) "/" 2008', b'(\\NoSelect \\NoInferiors) "/" Gone',
                b'() "/" "My Mail"', b'() "/" Entw&APw-rfe']))
            self.assertEqual(m.lsub('""', "%/%"), ("OK", [None]))
            # Names that do not decode exactly are refused and never reach the file.
            for name in ("a&A/w-b", "&Ti0-", "&AAo-"):
                with self.subTest(refused=name):
                    self.assertEqual(m.subscribe(name), ("NO", [b"Invalid mailbox name."]))
            self.assertEqual(m.unsubscribe("notes"), ("OK", [b"UNSUBSCRIBE completed."]))
            self.assertEqual(m.unsubscribe("Notes"), ("NO", [b"That object is not subscribed."]))
            for name in ("2008", "gone", '"my mail"', "ENTW&APw-RFE"):
                self.assertEqual(m.unsubscribe(name)[0], "OK")
            self.assertIsNone(srv.root.read("mail/alice/IMAPSUB.WM"))
        finally:
            m.logout()

    def test_two_sessions_share_the_subscriptions(self):
        srv = self.start({"SSL_MODE": 0})
        a, b = imap(srv), imap(srv)
        try:
            self.assertEqual(b.lsub('""', "*"), ("OK", [None]))  # b has read the (missing) file
            self.assertEqual(a.subscribe("Alpha")[0], "OK")
            self.assertEqual(b.subscribe("Beta")[0], "OK")
            self.assertEqual(srv.root.read("mail/alice/IMAPSUB.WM"), b"Alpha\nBeta\n")
            self.assertEqual(a.lsub('""', "*"), ("OK", [b'(\\NoSelect \\NoInferiors) "/" Alpha',
                                                        b'(\\NoSelect \\NoInferiors) "/" Beta']))
            self.assertEqual(b.unsubscribe("alpha")[0], "OK")
            self.assertEqual(a.lsub('""', "*"), ("OK", [b'(\\NoSelect \\NoInferiors) "/" Beta']))
        finally:
            a.logout()
            b.logout()

    def test_damaged_subscription_file(self):
        srv = self.start({"SSL_MODE": 0})
        m = imap(srv)  # logging in makes the user's mail directory
        try:
            srv.root.write("mail/alice/IMAPSUB.WM", b"One\r\n\n" + b"x" * 400 + b"\nTw\x00o\nThree")
            self.assertEqual(m.lsub('""', "*"), ("OK", [b'(\\NoSelect \\NoInferiors) "/" One',
                                                        b'(\\NoSelect \\NoInferiors) "/" ""',
                                                        b'(\\NoSelect \\NoInferiors) "/" Three']))
            self.assertEqual(m.subscribe("Four")[0], "OK")
            self.assertEqual(srv.root.read("mail/alice/IMAPSUB.WM"), b"One\n\nThree\nFour\n")
        finally:
            m.logout()

    def test_overlong_list_pattern_ends_the_session(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")
        self.assertReply(c, 'LSUB "" ' + "a" * 254, expect="OK LSUB completed.")
        self.assertReply(c, 'LIST "" ' + "a" * 253, expect="OK LIST completed.")
        c.send('T9 LIST "" %s\r\n' % ("a" * 254))
        self.assertClosed(c, b"* BAD Buffer overflow attack detected; terminating connection.\r\n")
        srv.wait_stats({"Attacks detected and defeated": 1, "Short-term blacklist - current": 1})
        srv.wait_log(r"Attempted buffer overflow attack in LIST command")


if __name__ == "__main__":
    harness.main()
