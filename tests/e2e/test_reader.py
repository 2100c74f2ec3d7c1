"""The command reader and the line checks over a raw socket: literals, over-long lines, tags and command
words, malformed and hostile input. After each, the session (or a new one) still answers."""

import imaplib
import random
import socket
import time

import harness
from harness import E2ETest

MALFORMED = b"* BAD Malformed command or oversize literal.\r\n"
TOO_LONG = b"* NO Command malformed or far too long.\r\n"
TAG_TOO_LONG = b"* NO Invalid command or command ID too long.\r\n"
WORD_TOO_LONG = b"* NO Invalid command or command name too long.\r\n"
NOOP_OK = "OK NOOP complete."
USERS = (("alice", "wonder land"), ("bob", 'q"uo\\te {3} x'))


class Literals(E2ETest):

    def setUp(self):
        self.srv = self.start({"SSL_MODE": 0}, users=USERS[:1])

    def literal(self, c, data):
        """Answers a continuation request for data and sends it."""
        self.assertEqual(c.readline(), b"+ Ready for %d bytes\r\n" % len(data))
        c.send(data)

    def test_login_with_literals(self):
        c = self.connect(self.srv)
        c.send(b"A1 LOGIN {5}\r\n")
        self.literal(c, b"alice")
        c.send(b" {11}\r\n")
        self.literal(c, b"wonder land")
        c.send(b"\r\n")
        self.assertEqual(c.readline(), b"A1 OK LOGIN completed.\r\n")

    def test_literal_sizes(self):
        c = self.connect(self.srv)
        # (what, line up to its literal, literal, rest of the line, tagged reply)
        cases = (
            ("empty literal is an empty password", b"L1 LOGIN alice {0}\r\n", b"", b"\r\n",
             b"L1 NO Bad or invalid username or password.\r\n"),
            ("1023 bytes", b"L3 NOOP {1023}\r\n", b"x" * 1023, b"\r\n", b"L3 OK NOOP complete.\r\n"),
        )
        for what, head, data, rest, reply in cases:
            with self.subTest(what):
                c.send(head)
                self.literal(c, data)
                c.send(rest)
                self.assertEqual(c.readline(), reply)
        self.assertReply(c, "NOOP", expect=NOOP_OK)

    def test_nul_in_a_login_literal_is_refused(self):
        # "wonder land" and a NUL, then anything: it must never log in as "wonder land".
        c = self.connect(self.srv)
        for tag, user, password in ((b"N1", b"alice", b"wonder land\0anything"), (b"N2", b"ali\0ce", b"x")):
            with self.subTest(tag):
                c.send(tag + b" LOGIN {%d}\r\n" % len(user))
                self.literal(c, user)
                c.send(b" {%d}\r\n" % len(password))
                if b"\0" in user:
                    self.assertEqual(c.readline(), MALFORMED)
                    self.assertTrue(c.readline().startswith(tag + b" BAD "))
                    continue
                self.literal(c, password)
                c.send(b"\r\n")
                self.assertEqual(c.readline(), MALFORMED)
                self.assertTrue(c.readline().startswith(tag + b" BAD "))
        self.assertEqual(self.assertReply(c, "NOOP", expect=NOOP_OK), [])
        self.assertReply(c, "SELECT INBOX", expect="BAD Unrecognized or out-of-state command.")
        self.assertReply(c, 'LOGIN alice "wonder land"', expect="OK LOGIN completed.")

    def test_refused_literals(self):
        c = self.connect(self.srv)
        # Refused at once: no continuation request, the untagged text and the tagged BAD, and what follows is
        # the next command.
        for what, tag, line in (("1024 bytes", b"R1", b"R1 NOOP {1024}\r\n"),
                                ("far too large", b"R3", b"R3 NOOP {99999999999999999999}\r\n"),
                                ("does not fit the line", b"R5", b"R5 NOOP " + b"y" * 7300 + b" {1000}\r\n")):
            with self.subTest(what):
                c.send(line)
                self.assertEqual(c.readline(), MALFORMED)
                self.assertEqual(c.readline(), tag + b" BAD Syntax error in NOOP command.\r\n")
                self.assertEqual(self.assertReply(c, "NOOP", expect=NOOP_OK), [])
        # Refused after it was read (its quoted form is too long): the rest of that line is dropped too.
        c.send(b"R6 NOOP {1000}\r\n")
        self.literal(c, b'"' * 1000)
        c.send(b" X1 NOOP\r\n")
        self.assertEqual(c.readline(), MALFORMED)
        self.assertEqual(c.readline(), b"R6 BAD Syntax error in NOOP command.\r\n")
        self.assertEqual(self.assertReply(c, "NOOP", tag="R7", expect=NOOP_OK), [])

    def test_only_digits_in_braces_announce_a_literal(self):
        c = self.connect(self.srv)
        for line in (b"B1 NOOP {abc}", b"B2 NOOP {-1}", b"B3 NOOP x}", b"B4 NOOP { 5}", b"B5 NOOP {5+}",
                     b"B6 NOOP {}"):
            with self.subTest(line):
                c.send(line + b"\r\n")
                self.assertEqual(c.readline(), line[:3] + b"OK NOOP complete.\r\n")

    def test_special_bytes_survive_quoting(self):
        srv = self.start({"SSL_MODE": 0}, users=USERS)
        c = self.connect(srv)
        password = USERS[1][1].encode()
        c.send(b"B1 LOGIN bob {%d}\r\n" % len(password))
        self.literal(c, password)
        c.send(b"\r\n")
        self.assertEqual(c.readline(), b"B1 OK LOGIN completed.\r\n")

    def test_lost_in_the_middle_of_a_literal(self):
        c = self.connect(self.srv)
        c.send(b"A1 LOGIN alice {11}\r\n")
        self.assertEqual(c.readline(), b"+ Ready for 11 bytes\r\n")
        c.send(b"wond")
        c.close()
        self.srv.wait_stats({"Abnormal connection terminations": 1, "Current active connections": 0})
        self.srv.wait_log(r"^\[Not-logged-in\] at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S")
        self.assertServes(self.srv)


class LineChecks(E2ETest):

    def test_limits(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)

        def line(tag, word, length):  # a line of exactly `length` characters before its CR LF
            head = b"%s %s " % (tag, word)
            return head + b"x" * (length - len(head)) + b"\r\n"

        # (what, bytes sent, reply)
        cases = (
            ("8176 characters pass", line(b"A1", b"NOOP", 8176), b"A1 OK NOOP complete.\r\n"),
            ("8177 characters", line(b"A2", b"NOOP", 8177), TOO_LONG + b"A2 BAD Syntax error in NOOP command.\r\n"),
            ("longer than the buffer", line(b"A3", b"FETCH", 8200),
             TOO_LONG + b"A3 BAD Syntax error in FETCH command.\r\n"),
            ("far longer, with a command in its rest", line(b"A4", b"NOOP", 20000)[:-2] + b" X1 NOOP\r\n",
             TOO_LONG + b"A4 BAD Syntax error in NOOP command.\r\n"),
            ("tag of 78", b"T" * 78 + b" NOOP\r\n", b"T" * 78 + b" OK NOOP complete.\r\n"),
            ("tag of 79", b"T" * 79 + b" NOOP\r\n", TAG_TOO_LONG),
            ("command word of 78", b"A5 " + b"W" * 78 + b"\r\n",
             b"A5 BAD Unrecognized or out-of-state command.\r\n"),
            ("command word of 79", b"A6 " + b"W" * 79 + b"\r\n", WORD_TOO_LONG + b"A6 BAD Malformed command.\r\n"),
            ("command word of 79 with arguments", b"A7 " + b"W" * 79 + b" x y\r\n",
             WORD_TOO_LONG + b"A7 BAD Malformed command.\r\n"),
            ("no space", b"NOOP\r\n", MALFORMED),
            ("empty line", b"\r\n", MALFORMED),
            ("LF alone ends a line", b"A8 NOOP\n", b"A8 OK NOOP complete.\r\n"),
        )
        for what, data, reply in cases:
            with self.subTest(what):
                c.send(data)
                self.assertEqual(b"".join(c.readline() for _ in range(reply.count(b"\n"))), reply)
                # Nothing of the refused line is read as a command of its own.
                self.assertEqual(self.assertReply(c, "NOOP", tag="N1", expect=NOOP_OK), [])
        srv.wait_stats({"Abnormal connection terminations": 0, "Attacks detected and defeated": 0})

    def test_nul_byte_in_a_line(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        c.send(b"A1 NO\0OP\r\n")
        self.assertEqual(c.readline(), MALFORMED)
        self.assertEqual(c.readline(), b"A1 BAD Malformed command.\r\n")
        self.assertEqual(self.assertReply(c, "NOOP", expect=NOOP_OK), [])

    def test_pipelined_and_trickled_commands(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        c.send(b"P1 NOOP\r\nP2 CAPABILITY\r\nP3 LOGIN alice \"wonder land\"\r\nP4 NOOP\r\n")
        self.assertEqual([c.readline() for _ in range(5)], [
            b"P1 OK NOOP complete.\r\n", b"* CAPABILITY IMAP4rev1 AUTH=PLAIN X-KESTROX-1\r\n",
            b"P2 OK CAPABILITY complete.\r\n", b"P3 OK LOGIN completed.\r\n", b"P4 OK NOOP complete.\r\n"])
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for byte in b"Q1 NOOP\r\n":
            c.send(bytes([byte]))
            time.sleep(0.01)
        self.assertEqual(c.readline(), b"Q1 OK NOOP complete.\r\n")

    def test_garbage(self):
        srv = self.start({"SSL_MODE": 0})
        c = self.connect(srv)
        rnd = random.Random(4711)
        blob = bytearray()
        while len(blob) < 200000:
            chunk = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 12000)))
            blob += chunk.replace(b"\n", b"") + b"\r\n"
        c.send(bytes(blob))
        c.send(b"G1 NOOP\r\n")
        # Every garbage line gets some answer; the session reaches the NOOP after them.
        untagged, tagged = c.read_tagged(b"G1")
        self.assertEqual(tagged, b"G1 OK NOOP complete.\r\n")
        self.assertTrue(all(line.startswith((b"* ", b"+ Ready for ")) or b" BAD " in line for line in untagged),
                        untagged[:5])
        srv.wait_stats({"Attacks detected and defeated": 0, "Abnormal connection terminations": 0})
        self.assertServes(srv)


class TaggedReplies(E2ETest):
    """A real client is never left waiting: every line whose tag was read gets its tagged reply."""

    def setUp(self):
        self.srv = self.start({"SSL_MODE": 0})
        self.m = imaplib.IMAP4(harness.LOOPBACK, self.srv.port, timeout=harness.READ_WAIT)
        self.addCleanup(harness.close_imap, self.m)
        self.m.login("alice", "wonder land")

    def test_brace_in_a_mailbox_name(self):
        # imaplib sends "foo}" as an atom: an ordinary mailbox name, not a literal.
        self.assertEqual(self.m.select("foo}")[0], "NO")
        self.assertEqual(self.m.create("foo}")[0], "OK")
        self.assertEqual(self.m.select("foo}"), ("OK", [b"0"]))
        self.assertEqual(self.m.noop()[0], "OK")

    def test_refused_literal_ends_the_command(self):
        self.m.literal = b"x" * 2000
        with self.assertRaisesRegex(imaplib.IMAP4.error, "Syntax error in SELECT command"):
            self.m._simple_command("SELECT")
        self.assertEqual(self.m.noop()[0], "OK")

    def test_over_long_line_ends_the_command(self):
        self.m.select("INBOX")
        with self.assertRaisesRegex(imaplib.IMAP4.error, "Syntax error in FETCH command"):
            self.m._simple_command("FETCH", "1:" + "9" * 9000, "(FLAGS)")
        self.assertEqual(self.m.noop()[0], "OK")


class IdleTimeout(E2ETest):

    def test_idle_client_is_dropped(self):
        srv = self.start({"SSL_MODE": 0, "IDLE_TIMEOUT": 1})
        c = self.connect(srv)
        self.assertReply(c, "NOOP", expect=NOOP_OK)
        self.assertEqual(c.read_to_eof(timeout=30), b"")
        srv.wait_stats({"Abnormal connection terminations": 1, "Current active connections": 0})
        srv.wait_log(r"^\[Not-logged-in\] at 127\.0\.0\.1: \d+ sec\. elapsed, connection closed \S")
        self.assertEqual(len(srv.wait_log(r"^Connection from 127\.0\.0\.1, ")), 1)


if __name__ == "__main__":
    harness.main()
