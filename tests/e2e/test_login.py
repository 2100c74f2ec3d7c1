"""LOGIN and AUTHENTICATE PLAIN: good and bad passwords, argument errors, the alias files, the plaintext
rule, host failures while logging in, and what reaches the log file and the counters."""

import base64
import imaplib
import os

import harness
from harness import E2ETest

ALICE = ("alice", "wonder land")
BOB = ("bob", 'b\\o"b')  # a backslash and a double quote: quoting must carry them
CAROL = ("carol", "")     # an empty password
USERS = (ALICE, BOB, CAROL)

OK_LOGIN = "OK LOGIN completed."
OK_AUTH = "OK AUTHENTICATE completed."
INCORRECT = "NO Username or password incorrect."
EMPTY = "NO Bad or invalid username or password."
LOGIN_PARAM = "BAD Parameter error in LOGIN command"
AUTH_PARAM = "BAD Parameter error in AUTHENTICATE command."


def plain(authzid, user, password):
    return base64.b64encode(("%s\0%s\0%s" % (authzid, user, password)).encode()).decode()


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


class Login(E2ETest):

    def test_login_cases(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS)
        # (what, arguments, reply); every failure leaves the session unauthenticated. A connection ends at its
        # third failed login, so each case has its own.
        cases = (
            ("wrong password", "alice wrong", INCORRECT),
            ("unknown user", "nobody x", INCORRECT),
            ("empty password refused", "carol \"\"", EMPTY),
            ("user only", "alice", LOGIN_PARAM),
            ("no arguments", "", LOGIN_PARAM),
            ("user name of 128 characters", "%s x" % ("u" * 128), LOGIN_PARAM),
            ("password of 80 characters", "alice %s" % ("p" * 80), LOGIN_PARAM),
            ("password with a blank, unquoted", "alice wonder land", INCORRECT),
        )
        for what, args, reply in cases:
            with self.subTest(what):
                c = self.connect(srv)
                self.assertReply(c, ("LOGIN " + args).rstrip(), expect=reply)
                c.close()
        c = self.connect(srv)
        self.assertReply(c, "LOGIN alice %s" % quoted(ALICE[1]), expect=OK_LOGIN)
        c.close()
        for what, user, password in (("quote and backslash", BOB[0], BOB[1]), ("user name in capitals", "ALICE",
                                                                            ALICE[1])):
            with self.subTest(what):
                c = self.connect(srv)
                self.assertReply(c, "LOGIN %s %s" % (user, quoted(password)), expect=OK_LOGIN)
                c.close()
        srv.wait_stats({"Successful LOGINs": 3, "Successful AUTHs": 0, "Attacks detected and defeated": 0,
                        "Short-term blacklist - current": 0})
        # Only the three password failures are logged, with the name as written.
        failures = srv.wait_log(r"^Password failure, user ", count=3)
        self.assertEqual(failures, ["Password failure, user 'alice', from 127.0.0.1",
                                    "Password failure, user 'nobody', from 127.0.0.1",
                                    "Password failure, user 'alice', from 127.0.0.1"])
        # Password failures never blacklist.
        self.assertServes(srv)

    def test_empty_password_accepted_when_allowed(self):
        srv = self.start({"SSL_MODE": 0, "NO_NUL_PASSWORDS": 0}, users=USERS)
        c = self.connect(srv)
        self.assertReply(c, 'LOGIN carol ""', expect=OK_LOGIN)
        c = self.connect(srv)
        self.assertReply(c, "AUTHENTICATE PLAIN " + plain("", "carol", ""), expect=OK_AUTH)

    def test_imaplib_login_and_logout(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS)
        for user, password in (ALICE, BOB):
            with self.subTest(user):
                m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
                self.assertEqual(m.login(user, password), ("OK", [b"LOGIN completed."]))
                self.assertEqual(m.state, "AUTH")
                typ, data = m.logout()
                self.assertEqual(typ, "BYE")
                self.assertEqual(data, [b"IMAP4rev1 server terminating connection."])
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        with self.assertRaises(imaplib.IMAP4.error) as e:
            m.login("alice", "nope")
        self.assertIn("Username or password incorrect.", str(e.exception))
        harness.close_imap(m)
        srv.wait_log(r"^bob at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S")
        srv.wait_stats({"Successful LOGINs": 2})


class Authenticate(E2ETest):

    def test_authenticate_cases(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS)
        cases = (
            ("wrong password", "PLAIN " + plain("", "alice", "wrong"), INCORRECT),
            ("unknown user", "PLAIN " + plain("", "nobody", "x"), INCORRECT),
            # An authorisation identity that is someone else is refused like a bad password.
            ("acting for another user", "PLAIN " + plain("bob", "alice", ALICE[1]), INCORRECT),
            ("empty password", "PLAIN " + plain("", "carol", ""), EMPTY),
            ("password of 79 characters", "PLAIN " + plain("", "alice", "p" * 79), AUTH_PARAM),
            ("not base64", "PLAIN !!!!", AUTH_PARAM),
            ("no mechanism", "", AUTH_PARAM),
            ("other mechanism", "CRAM-MD5", "BAD Unsupported SASL model in AUTHENTICATE command."),
        )
        for what, args, reply in cases:
            with self.subTest(what):
                c = self.connect(srv)
                self.assertReply(c, ("AUTHENTICATE " + args).rstrip(), expect=reply)
                c.close()
        # Messages without the three parts: refused, and the session goes on.
        for what, text in (("no NUL", b"alice"), ("one NUL", b"alice\0wonder land"), ("NULs only", b"\0\0")):
            with self.subTest(what):
                c = self.connect(srv)
                _, tagged = c.command("AUTHENTICATE PLAIN " + base64.b64encode(text).decode(), tag="P1")
                self.assertIn(tagged, (("P1 %s\r\n" % AUTH_PARAM).encode(), ("P1 %s\r\n" % INCORRECT).encode(),
                                       ("P1 %s\r\n" % EMPTY).encode()))
        self.assertReply(c, "AUTHENTICATE plain " + plain("", "alice", ALICE[1]), expect=OK_AUTH)
        c.close()
        for what, authzid, user, password in (("same authorisation identity", "bob", "bob", BOB[1]),
                                              ("quote and backslash", "", "bob", BOB[1])):
            with self.subTest(what):
                c = self.connect(srv)
                self.assertReply(c, "AUTHENTICATE PLAIN " + plain(authzid, user, password), expect=OK_AUTH)
                c.close()
        srv.wait_stats({"Successful AUTHs": 3, "Successful LOGINs": 0})
        srv.wait_log(r"^Password failure, user 'alice', from 127\.0\.0\.1$")
        self.assertServes(srv)

    def test_continuation(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS)
        c = self.connect(srv)
        c.send("A1 AUTHENTICATE PLAIN\r\n")
        self.assertEqual(c.readline(), b"+ \r\n")
        c.send(plain("", "alice", "wrong") + "\r\n")
        self.assertEqual(c.readline(), ("A1 %s\r\n" % INCORRECT).encode())
        c.send("A2 AUTHENTICATE PLAIN\r\n")
        self.assertEqual(c.readline(), b"+ \r\n")
        c.send(plain("", "alice", ALICE[1]) + "\r\n")
        self.assertEqual(c.readline(), ("A2 %s\r\n" % OK_AUTH).encode())
        self.assertReply(c, "NOOP", expect="OK NOOP complete.")

    def test_continuation_is_not_waited_for_ever(self):
        # TIMEOUT bounds the wait for the response line; a silent client is dropped.
        srv = self.start({"SSL_MODE": 0, "TIMEOUT": 2}, users=USERS)
        c = self.connect(srv)
        c.send("A1 AUTHENTICATE PLAIN\r\n")
        self.assertEqual(c.readline(), b"+ \r\n")
        c.read_to_eof(timeout=30)
        srv.wait_log(r"^\[Not-logged-in\] at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S", timeout=30)
        self.assertServes(srv)

    def test_imaplib_authenticate(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS)
        m = imaplib.IMAP4(harness.LOOPBACK, srv.port, timeout=harness.READ_WAIT)
        typ, data = m.authenticate("PLAIN", lambda _: ("\0%s\0%s" % BOB).encode())
        self.assertEqual((typ, data), ("OK", [b"AUTHENTICATE completed."]))
        m.logout()


class Aliases(E2ETest):
    IMAP_ALIASES = ("# the module's own aliases\n"
                    "; a comment\n"
                    "* another comment\n"
                    "nick = alice\n"
                    "  indented=bob\n"
                    "noequals bob\n")
    POP_ALIASES = "popnick=bob\nnick=bob\nindented=alice\n"

    def test_alias_files(self):
        files = {"imap.aliases": self.IMAP_ALIASES, "POPALIAS.KES": self.POP_ALIASES}
        srv = self.start({"SSL_MODE": 0, "IMAPALIAS_FILE": "imap.aliases"}, users=USERS, files=files)
        cases = (
            ("alias of the first file", "nick", ALICE[1], True),
            ("compared without regard to case", "NICK", ALICE[1], True),
            ("first file wins over the second", "nick", BOB[1], False),
            ("no match: the second file", "popnick", BOB[1], True),
            ("indented line never matches: the second file", "indented", ALICE[1], True),
            ("line without '='", "noequals", BOB[1], False),
        )
        for what, name, password, good in cases:
            for how in ("LOGIN", "AUTHENTICATE"):
                with self.subTest(what, command=how):
                    c = self.connect(srv)
                    if how == "LOGIN":
                        self.assertReply(c, "LOGIN %s %s" % (name, quoted(password)),
                                         expect=OK_LOGIN if good else INCORRECT)
                    else:
                        self.assertReply(c, "AUTHENTICATE PLAIN " + plain("", name, password),
                                         expect=OK_AUTH if good else INCORRECT)
                    c.close()
        # The log names the local user after mapping.
        srv.wait_log(r"^bob at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S")

    def test_second_file_alone_and_missing_first_file(self):
        for what, setting in (("no IMAPALIAS_FILE", None), ("IMAPALIAS_FILE missing", "missing.aliases")):
            with self.subTest(what):
                srv = self.start({"SSL_MODE": 0, "IMAPALIAS_FILE": setting}, users=USERS,
                                 files={"POPALIAS.KES": self.POP_ALIASES})
                c = self.connect(srv)
                self.assertReply(c, "LOGIN nick %s" % quoted(BOB[1]), expect=OK_LOGIN)
                c.close()
                srv.stop()

    def test_long_alias_path(self):
        # A path far longer than a short configuration line is used whole.
        root = self.make_root(users=USERS)
        deep = root.file("/".join(["a-rather-long-directory-name-%02d" % i for i in range(7)]))
        os.makedirs(deep)
        path = os.path.join(deep, "imap.aliases")
        self.assertGreater(len(path), 240)
        with open(path, "w") as f:
            f.write("nick=alice\n")
        srv = self.start({"SSL_MODE": 0, "IMAPALIAS_FILE": path}, root=root, files={"POPALIAS.KES": "nick=bob\n"})
        c = self.connect(srv)
        self.assertReply(c, "LOGIN nick %s" % quoted(ALICE[1]), expect=OK_LOGIN)


class PlaintextRule(E2ETest):

    def test_login_refused_before_starttls(self):
        srv = self.start({"SSL_MODE": 1, "LOGIN_DISABLED": 1}, users=USERS)
        c = self.connect(srv)
        self.assertReply(c, "LOGIN alice %s" % quoted(ALICE[1]),
                         expect="NO LOGIN is not allowed unless STARTTLS has been issued.")
        self.assertReply(c, "AUTHENTICATE PLAIN " + plain("", "alice", ALICE[1]),
                         expect="NO The PLAIN SASL is not allowed unless STARTTLS has been issued.")
        self.assertReply(c, "STARTTLS", expect="OK Begin SSL/TLS negotiation now.")
        c.starttls()
        self.assertReply(c, "LOGIN alice %s" % quoted(ALICE[1]), expect=OK_LOGIN)
        srv.wait_stats({"Successful LOGINs": 1, "SSL connections successful": 1})

    def test_rule_holds_without_certificate(self):
        srv = self.start({"SSL_MODE": 1, "LOGIN_DISABLED": 1, "SSL_CERTFILE": None}, users=USERS)
        c = self.connect(srv)
        self.assertReply(c, "AUTHENTICATE PLAIN " + plain("", "alice", ALICE[1]),
                         expect="NO The PLAIN SASL is not allowed unless STARTTLS has been issued.")

    def test_peer_allowed_plaintext(self):
        srv = self.start({"SSL_MODE": 1, "LOGIN_DISABLED": 1}, users=USERS, files={"ZAZIVOVU.ACL": "2 127.0.0.1\n"})
        c = self.connect(srv)
        self.assertReply(c, "LOGIN alice %s" % quoted(ALICE[1]), expect=OK_LOGIN)
        c = self.connect(srv)
        self.assertReply(c, "AUTHENTICATE PLAIN " + plain("", "alice", ALICE[1]), expect=OK_AUTH)


class HostFailures(E2ETest):

    def test_reservation_refused(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS, env={"KESTROX_LOCK_FAIL": "1"})
        c = self.connect(srv)
        self.assertReply(c, "LOGIN alice %s" % quoted(ALICE[1]), expect=INCORRECT)
        self.assertReply(c, "AUTHENTICATE PLAIN " + plain("", "alice", ALICE[1]), expect=INCORRECT)
        srv.wait_log(r"^Password failure, user 'alice', from 127\.0\.0\.1$", count=2)
        srv.wait_stats({"Successful LOGINs": 0, "Successful AUTHs": 0})

    def test_store_fault_while_opening(self):
        # The host's store-open slot throws: LOGIN answers that the mailbox is damaged and goes on;
        # AUTHENTICATE ends the session with the internal-error line.
        srv = self.start({"SSL_MODE": 0}, users=USERS, env={"KESTROX_FAULT_SLOTS": "123"})
        c = self.connect(srv)
        self.assertReply(c, "LOGIN alice %s" % quoted(ALICE[1]),
                         expect="NO Error loading mailbox - mailbox is damaged and needs repair.")
        self.assertReply(c, "NOOP", expect="OK NOOP complete.")
        c.send("A9 AUTHENTICATE PLAIN %s\r\n" % plain("", "alice", ALICE[1]))
        self.assertClosed(c, b"\r\n* Internal error - terminating connection.\r\n")
        srv.wait_stats({"Successful LOGINs": 0, "Successful AUTHs": 0, "Current active connections": 0})
        self.assertServes(srv)


class LogText(E2ETest):

    def test_client_text_reaches_the_log_cleaned(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS)
        c = self.connect(srv)
        # Control bytes in a quoted name and in a literal, and printf directives: logged as text.
        c.send(b'A1 LOGIN "ev\x07il%s%n" x\r\n')
        self.assertEqual(c.readline(), ("A1 %s\r\n" % INCORRECT).encode())
        c.send(b"A2 LOGIN {9}\r\n")
        self.assertEqual(c.readline(), b"+ Ready for 9 bytes\r\n")
        c.send(b"a\x01b\x1bc%d%x y\r\n")
        self.assertEqual(c.readline(), ("A2 %s\r\n" % INCORRECT).encode())
        c.send("A3 AUTHENTICATE PLAIN %s\r\n" % base64.b64encode(b"\0q\x7f\x08%p\0x").decode())
        self.assertEqual(c.readline(), ("A3 %s\r\n" % INCORRECT).encode())
        lines = srv.wait_log(r"^Password failure, user ", count=3)
        self.assertEqual(lines, ["Password failure, user 'ev.il%s%n', from 127.0.0.1",
                                 "Password failure, user 'a.b.c%d%x', from 127.0.0.1",
                                 "Password failure, user 'q..%p', from 127.0.0.1"])
        c.close()
        # A failed login leaves the name last tried in the session: the closing line shows it, cleaned too.
        srv.wait_log(r"^q\.\.%p at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S")
        data = srv.log_bytes()
        for byte in (b"\r", b"\x01", b"\x07", b"\x1b"):
            self.assertNotIn(byte, data)


if __name__ == "__main__":
    harness.main()
