// Session transcripts: settings, files of mode 0600 in the transcript directory, and no secret in them.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tcp/tcp_test_util.h"

using namespace tcptest;

namespace {

class TcpTranscript : public TcpFixture {
protected:
    void SetUp() override {
        TcpFixture::SetUp();
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        TcpFixture::TearDown();
        remove_tree(dir);
    }
    // One exchange: the client sends, the server reads one line of it.
    std::string client_line(TcpConnection c, int fd, const std::string& text, int size = 1024) {
        EXPECT_TRUE(send_all(fd, text));
        std::vector<char> buf(static_cast<size_t>(size));
        int n = tcp_gets(c, buf.data(), size);
        EXPECT_GT(n, 0);
        return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
    }
    std::string dir;
};

TEST_F(TcpTranscript, Settings) {
    char out[256] = "junk";
    EXPECT_EQ(tcp_get_global_logging(inst, out, sizeof(out)), 0) << "off until switched on";
    EXPECT_STREQ(out, "");
    ASSERT_EQ(tcp_set_global_logging(inst, "/var/log/x", "KI", -1), 1);
    EXPECT_EQ(tcp_get_global_logging(inst, out, sizeof(out)), 0) << "-1 leaves the mode";
    EXPECT_STREQ(out, "/var/log/x");
    ASSERT_EQ(tcp_set_global_logging(inst, nullptr, "KI", 1), 1);
    EXPECT_NE(tcp_get_global_logging(inst, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "/var/log/x") << "null leaves the directory";
    char small[5];
    EXPECT_NE(tcp_get_global_logging(inst, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "/var");
    EXPECT_NE(tcp_get_global_logging(inst, nullptr, 0), 0);
    ASSERT_EQ(tcp_set_global_logging(inst, "", "KI", 0), 1);
    EXPECT_EQ(tcp_get_global_logging(inst, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");

    // Prefixes become part of a file name: nothing that could leave the directory.
    const char* bad_prefixes[] = {"../x", "a/b", "sp ace", "seventeen-chars-x", "dot."};
    for (const char* p : bad_prefixes) {
        SCOPED_TRACE(p);
        EXPECT_EQ(tcp_set_global_logging(inst, "/tmp", p, 1), 0);
        EXPECT_EQ(tcp_get_global_logging(inst, out, sizeof(out)), 0) << "a refused call changes nothing";
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(tcp_set_global_logging(999, "/tmp", "KI", 1), 0);
    EXPECT_EQ(tcp_get_global_logging(999, out, sizeof(out)), 0);
}

TEST_F(TcpTranscript, WrittenOnlyWhileOnWithADirectory) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tcp_debug_fprintf(c, "line %d\r\n", 1), 0) << "off";
    ASSERT_EQ(tcp_set_global_logging(inst, "", "KI", 1), 1);
    EXPECT_EQ(tcp_debug_fprintf(c, "line %d\r\n", 2), 0) << "no directory";
    EXPECT_TRUE(list_dir(dir).empty());
    ASSERT_EQ(tcp_set_global_logging(inst, dir.c_str(), "KI", 0), 1);
    EXPECT_EQ(tcp_debug_fprintf(c, "line %d\r\n", 3), 0) << "off with a directory";
    EXPECT_TRUE(list_dir(dir).empty());

    // Switched on during the session: the transcript starts there.
    ASSERT_EQ(tcp_set_global_logging(inst, nullptr, nullptr, 1), 1);
    EXPECT_EQ(tcp_debug_fprintf(c, "line %d\r\n", 4), 1);
    ASSERT_EQ(list_dir(dir).size(), 1u);
    EXPECT_EQ(close_conn(c), 1);

    // A directory that does not exist: no transcript, and the session is not disturbed.
    ASSERT_EQ(tcp_set_global_logging(inst, (dir + "/missing").c_str(), nullptr, 1), 1);
    TcpConnection d = accept_one(&fd);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(tcp_debug_fprintf(d, "x\r\n"), 0);
    EXPECT_EQ(tcp_bprintf(0, d, "* OK\r\n"), 1);
    EXPECT_EQ(recv_until(fd, "\r\n"), "* OK\r\n");
}

TEST_F(TcpTranscript, SecretsAreMaskedAndTheFileIsPrivate) {
    umask(0);  // the library must ask for 0600 itself
    ASSERT_EQ(tcp_set_global_logging(inst, dir.c_str(), "KI", 1), 1);
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tcp_debug_fprintf(c, "Connection from %s, %s\r\n", "127.0.0.1", "Mon 1 Jan"), 1);
    char lit[64];
    // One command line read by the server, and its one-line answer sent at once and read by the client.
    auto exchange = [&](const char* command, const char* answer) {
        client_line(c, fd, command);
        tcp_bprintf(0, c, "%s", answer);
        recv_until(fd, "\r\n");
    };

    // LOGIN with its arguments on the line.
    client_line(c, fd, "A1 LOGIN alice s3cretpw\r\n");
    tcp_printf(c, "A1 OK LOGIN completed.\r\n");
    tcp_flush(c);
    recv_until(fd, "\r\n");

    // LOGIN with both arguments as literals: the literals and the rest of the command are masked.
    client_line(c, fd, "A2 LOGIN {5}\r\n");
    tcp_bprintf(0, c, "+ Ready for %d bytes\r\n", 5);
    recv_until(fd, "\r\n");
    ASSERT_TRUE(send_all(fd, "bob12 {8}\r\n"));
    ASSERT_EQ(tcp_read(c, lit, sizeof(lit), 5), 5);
    ASSERT_EQ(tcp_gets(c, lit, sizeof(lit)), 6);
    tcp_bprintf(0, c, "+ Ready for %d bytes\r\n", 8);
    recv_until(fd, "\r\n");
    ASSERT_TRUE(send_all(fd, "pw2secrt\r\n"));
    ASSERT_EQ(tcp_read(c, lit, sizeof(lit), 8), 8);
    ASSERT_EQ(tcp_gets(c, lit, sizeof(lit)), 2);
    tcp_bprintf(0, c, "A2 NO Login failed.\r\n");
    recv_until(fd, "\r\n");

    // AUTHENTICATE with an initial response, then with the response after the continuation.
    exchange("A3 AUTHENTICATE PLAIN AGFsaWNlAHMzY3JldA==\r\n", "A3 OK AUTHENTICATE completed.\r\n");
    exchange("A4 AUTHENTICATE PLAIN\r\n", "+\r\n");
    client_line(c, fd, "AGJvYgBodW50ZXIy\r\n", 511);
    tcp_bprintf(0, c, "A4 OK AUTHENTICATE completed.\r\n");
    recv_until(fd, "\r\n");

    // A LOGIN line read in pieces, one in lower case, one without a tag.
    ASSERT_TRUE(send_all(fd, "A5 LOGIN carol verylongpassword\r\n"));
    for (std::string piece; piece.empty() || piece.back() != '\n';) {
        ASSERT_GT(tcp_gets(c, lit, 12), 0);
        piece = lit;
    }
    tcp_bprintf(0, c, "A5 NO Login failed.\r\n");
    recv_until(fd, "\r\n");
    exchange("a6 login dave hunter2\r\n", "a6 NO Login failed.\r\n");
    exchange("LOGIN erin untaggedpw\r\n", "LOGIN BAD Unrecognized or out-of-state command.\r\n");

    // After the exchanges have ended, ordinary commands and literals are shown, control bytes as '.'.
    exchange("A7 NOOP \x1b[2J\r\n", "A7 OK NOOP completed.\r\n");
    client_line(c, fd, "A8 SELECT {5}\r\n");
    ASSERT_TRUE(send_all(fd, "INBOX\r\n"));
    ASSERT_EQ(tcp_read(c, lit, sizeof(lit), 5), 5);
    ASSERT_EQ(tcp_gets(c, lit, sizeof(lit)), 2);
    // A refused literal of a LOGIN: what the client sends next may be the secret and is masked, until a
    // tagged reply shows that the server has moved on.
    exchange("A9 LOGIN {2000}\r\n", "* BAD Malformed command or oversize literal.\r\n");
    exchange("A10 NOOP\r\n", "A10 OK NOOP completed.\r\n");
    client_line(c, fd, "A11 NOOP\r\n");
    EXPECT_EQ(close_conn(c), 1);

    std::vector<std::string> files = list_dir(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = files[0];
    EXPECT_EQ(name.rfind("KI", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".log") << name;
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = read_file(dir + "/" + name);

    const char* secrets[] = {"s3cretpw",
                             "alice",
                             "bob12",
                             "pw2secrt",
                             "AGFsaWNlAHMzY3JldA",
                             "AGJvYgBodW50ZXIy",
                             "verylong",
                             "password",
                             "hunter2",
                             "untaggedpw",
                             "\x1b",
                             "\r"};
    for (const char* s : secrets) {
        SCOPED_TRACE(s);
        EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
    const char* shown[] = {"Connection from 127.0.0.1, Mon 1 Jan\n",
                           "C: A1 LOGIN ***\n",
                           "S: A1 OK LOGIN completed.\n",
                           "C: A2 LOGIN ***\n",
                           "S: + Ready for 5 bytes\n",
                           "C: [5 bytes] ***\n",
                           "C: [8 bytes] ***\n",
                           "C: A3 AUTHENTICATE PLAIN ***\n",
                           "C: A4 AUTHENTICATE PLAIN\n",
                           "S: +\n",
                           "C: A5 LOGIN ***\n",
                           "C: a6 login ***\n",
                           "C: LOGIN ***\n",
                           "C: A7 NOOP .[2J\n",
                           "C: A8 SELECT {5}\nC: INBOX\n",
                           "C: A9 LOGIN ***\n",
                           "S: A10 OK NOOP completed.\nC: A11 NOOP\n",
                           "-- connection closed\n"};
    for (const char* s : shown) {
        SCOPED_TRACE(s);
        EXPECT_NE(text.find(s), std::string::npos) << text;
    }
}

TEST_F(TcpTranscript, TwoSessionsGetTwoFiles) {
    ASSERT_EQ(tcp_set_global_logging(inst, dir.c_str(), "IMAP_1", 1), 1);
    int fd1, fd2;
    TcpConnection a = accept_one(&fd1);
    TcpConnection b = accept_one(&fd2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tcp_debug_fprintf(a, "session a\n"), 1);
    EXPECT_EQ(tcp_debug_fprintf(b, "session b\n"), 1);
    EXPECT_EQ(close_conn(a), 1);
    EXPECT_EQ(close_conn(b), 1);
    std::vector<std::string> files = list_dir(dir);
    ASSERT_EQ(files.size(), 2u);
    std::string all;
    for (const std::string& f : files) {
        EXPECT_EQ(f.rfind("IMAP_1", 0), 0u);
        all += read_file(dir + "/" + f) + "|";
    }
    EXPECT_NE(all.find("session a\n-- connection closed\n|"), std::string::npos) << all;
    EXPECT_NE(all.find("session b\n-- connection closed\n|"), std::string::npos) << all;
}

}  // namespace
