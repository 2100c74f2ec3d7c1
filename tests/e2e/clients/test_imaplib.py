"""python3's imaplib as the client, its own parsers reading the answers (ParseFlags, Internaldate2tuple, the
response codes it collects, the literal pieces of fetch): the commands in the order a mail reader sends them,
CHECK, CLOSE, EXPUNGE's untagged numbers, UID COPY and UID STORE, LSUB after SUBSCRIBE and UNSUBSCRIBE,
STATUS after changes, and FETCH items whose values imaplib hands back as literals or atoms."""

import imaplib
import time

import clients_util as cu
from clients_util import harness
import messages_util as mu


class Imaplib(harness.E2ETest):

    def test_a_reader_session(self):
        root = self.make_root(users=(cu.ALICE,))
        msgs = [m for m, _ in cu.make_tree(5, ["INBOX"], 5)["INBOX"]]
        for data in msgs:
            mu.deliver(root, data)
        srv = self.start({"SSL_MODE": 0}, root=root)
        m = cu.imap_login(srv)
        self.addCleanup(harness.close_imap, m)
        typ, data = m.select("INBOX")
        self.assertEqual((typ, data), ("OK", [b"5"]))
        self.assertEqual(len(m.response("UIDVALIDITY")[1]), 1)
        self.assertEqual(m.response("UIDNEXT"), ("UIDNEXT", [b"6"]))
        self.assertEqual(m.check()[0], "OK")

        # FETCH items through imaplib's own parsers.
        typ, data = m.fetch("2", "(INTERNALDATE FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)] "
                                 "BODY.PEEK[TEXT]<0.20>)")
        self.assertEqual(typ, "OK")
        head = b" ".join(p[0] if isinstance(p, tuple) else p for p in data)
        self.assertEqual(imaplib.ParseFlags(head), ())
        when = imaplib.Internaldate2tuple(head)
        self.assertIsNotNone(when, head)
        self.assertLess(abs(time.mktime(when) - time.time()), 300)
        literals = [p[1] for p in data if isinstance(p, tuple)]
        subject = [l for l in cu.normalise(msgs[1]).split(b"\n") if l.startswith(b"Subject:")][0]
        body = msgs[1].split(b"\n\n", 1)[1].replace(b"\n", b"\r\n")
        self.assertEqual(literals, [subject + b"\r\n\r\n", body[:20]])
        self.assertIn(b"RFC822.SIZE %d" % len(msgs[1].replace(b"\n", b"\r\n")), head)

        # UID STORE, UID COPY into a new folder, STATUS of that folder.
        self.assertEqual(m.create("Keep")[0], "OK")
        typ, data = m.uid("STORE", "1:2", "+FLAGS", "(\\Answered \\Seen)")
        self.assertEqual(typ, "OK")
        # Flag names are case-insensitive; the server answers STORE with them in capitals.
        self.assertEqual([{f.upper() for f in imaplib.ParseFlags(d)} for d in data],
                         [{b"\\SEEN", b"\\ANSWERED"}] * 2)
        self.assertEqual(m.uid("COPY", "1:2", "Keep")[0], "OK")
        self.assertEqual(m.status("Keep", "(MESSAGES UNSEEN)"), ("OK", [b'Keep (MESSAGES 2 UNSEEN 0)']))

        # SUBSCRIBE then LSUB; UNSUBSCRIBE removes it again.
        self.assertEqual(m.subscribe("Keep")[0], "OK")
        self.assertEqual(m.lsub('""', "*"), ("OK", [b'() "/" Keep']))
        self.assertEqual(m.unsubscribe("Keep")[0], "OK")
        self.assertEqual(m.lsub('""', "*"), ("OK", [None]))

        # EXPUNGE: imaplib collects the untagged numbers; CLOSE removes the rest silently.
        m.store("1,3", "+FLAGS.SILENT", "(\\Deleted)")
        self.assertEqual(m.expunge(), ("OK", [b"1", b"2"]))
        m.store("1", "+FLAGS.SILENT", "(\\Deleted)")
        self.assertEqual(m.close()[0], "OK")
        self.assertEqual(m.status("INBOX", "(MESSAGES)"), ("OK", [b"INBOX (MESSAGES 2)"]))
        self.assertEqual(m.rename("Keep", "Kept")[0], "OK")
        self.assertEqual(sorted(cu.imap_folders(m)), ["INBOX", "Kept"])
        self.assertEqual(m.delete("Kept")[0], "OK")
        self.assertEqual(m.logout()[0], "BYE")


if __name__ == "__main__":
    harness.main()
