// The command reader over real loopback connections of the network library: literals inlined as quoted
// strings, refusals that drop the rest of their line, the limits, and the lost-connection paths.
#include "server/proto/reader.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "server/proto/module_state.h"
#include "tests/tcp/tcp_test_util.h"

namespace {

std::atomic<int> abnormal_count{0};

int record_stats(StatsGroup, int id, int32_t value) {
    if (id == MOD_STAT_ABNORMAL) abnormal_count += value;
    return 1;
}

struct Read {
    int result;
    std::string line;
};

class ReaderTest : public tcptest::TcpFixture {
protected:
    void SetUp() override {
        tcptest::TcpFixture::SetUp();
        HostFunctionTable table{};
        table.host_stats_update = record_stats;
        ASSERT_EQ(mod_host_install(&table), 1);
        mod_stats_group.store(1);
        abnormal_count = 0;
        server = accept_one(&client);
        ASSERT_NE(server, nullptr);
    }

    // A fresh connection (for each row of a table).
    void reconnect() {
        close_conn(server);
        close(client);
        forget_client(client);
        abnormal_count = 0;
        server = accept_one(&client);
        ASSERT_NE(server, nullptr);
    }

    // One reader call: its result and the line.
    // A refused line (0) gives what the buffer still holds, which begins with the line's tag and word.
    Read read_line() {
        std::vector<char> buffer(8192);
        int r = sess_read_command_line(server, buffer.data(), static_cast<int>(buffer.size()));
        return {r, r >= 0 ? std::string(buffer.data()) : std::string()};
    }
    // What the server has sent so far (without waiting for more than a moment).
    std::string sent_to_client() { return tcptest::recv_until(client, "\x01never", 100); }

    TcpConnection server = nullptr;
    int client = -1;
};

struct ReaderCase {
    const char* name;
    std::string input;          // everything the client sends, at once
    std::vector<Read> reads;    // the reader's results, in order
    std::string continuations;  // what the server sends meanwhile
};

std::string quoted_of(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::vector<ReaderCase> reader_cases() {
    const std::string next = "A9 NOOP\r\n";
    const Read next_read{1, "A9 NOOP"};
    std::vector<ReaderCase> cases = {
        {"plain", "A1 NOOP\r\n" + next, {{1, "A1 NOOP"}, next_read}, ""},
        {"bare_lf", "A1 NOOP\n", {{1, "A1 NOOP"}}, ""},
        {"literal", "A1 SELECT {5}\r\nINBOX\r\n", {{1, "A1 SELECT \"INBOX\""}}, "+ Ready for 5 bytes\r\n"},
        {"two_literals",
         "A1 LOGIN {3}\r\nbob {6}\r\nsecret\r\n" + next,
         {{1, "A1 LOGIN \"bob\" \"secret\""}, next_read},
         "+ Ready for 3 bytes\r\n+ Ready for 6 bytes\r\n"},
        {"escapes",
         "A1 X {8}\r\na\"b\\c\r\nd tail\r\n",
         {{1, "A1 X \"a\\\"b\\\\c\\r\\nd\" tail"}},
         "+ Ready for 8 bytes\r\n"},
        {"empty_literal",
         "A1 LOGIN bob {0}\r\n\r\n" + next,
         {{1, "A1 LOGIN bob \"\""}, next_read},
         "+ Ready for 0 bytes\r\n"},
        {"leading_zeros", "A1 X {05}\r\nabcde\r\n", {{1, "A1 X \"abcde\""}}, "+ Ready for 5 bytes\r\n"},
        // A NUL byte would cut the password short ("pw\0anything" read as "pw"): the line is refused, the
        // rest of it dropped.
        {"nul_in_literal_refused",
         std::string("A1 LOGIN bob {3}\r\na\0b tail\r\n", 28) + next,
         {{0, "A1 LOGIN bob "}, next_read},
         "+ Ready for 3 bytes\r\n"},
        {"append_untouched", "A1 APPEND INBOX {300}\r\n", {{1, "A1 APPEND INBOX {300}"}}, ""},
        {"append_after_blanks", "A1  \tappend INBOX {3}\r\n", {{1, "A1  \tappend INBOX {3}"}}, ""},
        {"no_space", "NOOP\r\n" + next, {{0, ""}, next_read}, ""},
        {"count_1024_refused", "A1 X {1024}\r\n" + next, {{0, "A1 X "}, next_read}, ""},
        {"huge_count_refused", "A1 X {99999999999999999999}\r\n" + next, {{0, "A1 X "}, next_read}, ""},
        {"nul_in_line", std::string("A1 NO\0OP\r\n", 10) + next, {{0, "A1 NO"}, next_read}, ""},
    };
    // Only "{digits}" at the end of a line announces a literal; any other '}' is an atom character.
    for (const char* line : {"A1 SELECT foo}", "A1 NOOP}", "A1 X {abc}", "A1 X {-1}", "A1 X { 5}",
                             "A1 X {+5}", "A1 X {}", "A1 X {5+}", "A1 X {5}x}", "A1 X 5}"}) {
        cases.push_back({line, std::string(line) + "\r\n" + next, {{1, line}, next_read}, ""});
    }
    // 1023 bytes are the longest literal.
    const std::string big(1023, 'x');
    cases.push_back({"count_1023_accepted",
                     "A1 X {1023}\r\n" + big + "\r\n",
                     {{1, "A1 X " + quoted_of(big)}},
                     "+ Ready for 1023 bytes\r\n"});
    // A count that does not fit the line gets no continuation request.
    const std::string pad(7500, 'p');
    cases.push_back(
        {"count_beyond_line", "A1 " + pad + " {1000}\r\n" + next, {{0, "A1 " + pad + " "}, next_read}, ""});
    // A literal whose quoted form overflows the quoting buffer: the rest of its command is dropped.
    const std::string quotes(1000, '"');
    cases.push_back({"quoted_too_big_drops_rest",
                     "A1 X {1000}\r\n" + quotes + "X LOGOUT\r\n" + next,
                     {{0, "A1 X "}, next_read},
                     "+ Ready for 1000 bytes\r\n"});
    // A quoted literal that leaves less than 3 characters of room: the rest of its command is dropped.
    {
        std::string head = "A1 X ";
        head += std::string(7600 - head.size() - 5, 'p');
        head += "{500}";                                                          // L = 7600
        std::string literal = std::string(83, '"') + std::string(500 - 83, 'q');  // quoted: 502 + 83
        cases.push_back({"no_room_drops_rest",
                         head + "\r\n" + literal + "Y LOGOUT\r\n" + next,
                         {{0, "A1 X "}, next_read},
                         "+ Ready for 500 bytes\r\n"});
    }
    // Over-long lines come back cut (longer than any command), the rest dropped up to the LF.
    const std::string longline(9000, 'a');
    cases.push_back(
        {"long_line_cut", longline + " X LOGOUT\r\n" + next, {{1, longline.substr(0, 8181)}, next_read}, ""});
    // A cut that ends in a brace group is not a literal.
    {
        std::string head = "A1 X " + std::string(8181 - 5 - 3, 'b') + "{5}";
        cases.push_back({"long_line_ending_in_brace", head + "more\r\n" + next, {{1, head}, next_read}, ""});
    }
    // The rest of a command after a literal that does not fit: cut, dropped.
    cases.push_back({"long_rest_after_literal",
                     "A1 X {2}\r\nab" + longline + "\r\n" + next,
                     {{1, ("A1 X \"ab\"" + longline).substr(0, 8181)}, next_read},
                     "+ Ready for 2 bytes\r\n"});
    return cases;
}

TEST_F(ReaderTest, LinesAndLiterals) {
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        reconnect();
        ASSERT_TRUE(tcptest::send_all(client, c.input));
        for (size_t i = 0; i < c.reads.size(); ++i) {
            SCOPED_TRACE(i);
            Read got = read_line();
            EXPECT_EQ(got.result, c.reads[i].result);
            if (got.result == 0) {
                // A refused line: the expected text is what the buffer must begin with.
                EXPECT_EQ(got.line.substr(0, c.reads[i].line.size()), c.reads[i].line);
            } else {
                EXPECT_EQ(got.line.size(), c.reads[i].line.size());
                EXPECT_EQ(got.line, c.reads[i].line);
            }
        }
        EXPECT_EQ(sent_to_client(), c.continuations);
        EXPECT_EQ(abnormal_count.load(), 0);
    }
}

// Fed one byte at a time, the reader returns only after the line's LF, and asks for a literal only after the
// line that announces it has ended.
TEST_F(ReaderTest, ByteByByte) {
    const std::string first = "A1 LOGIN {5}\r\n";
    const std::string second = "alice secret\r\n";
    auto reader = std::async(std::launch::async, [this] { return read_line(); });
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_TRUE(tcptest::send_all(client, first.substr(i, 1)));
        if (i + 1 < first.size()) {
            EXPECT_EQ(tcptest::recv_until(client, "\n", 20), "") << i;
        }
    }
    EXPECT_EQ(tcptest::recv_until(client, "\n"), "+ Ready for 5 bytes\r\n");
    for (size_t i = 0; i < second.size(); ++i) {
        const auto wait = std::chrono::milliseconds(i + 1 < second.size() ? 10 : 0);
        EXPECT_NE(reader.wait_for(wait), std::future_status::ready) << i;
        ASSERT_TRUE(tcptest::send_all(client, second.substr(i, 1)));
    }
    Read got = reader.get();
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.line, "A1 LOGIN \"alice\" secret");
}

// Each way the connection can be lost costs one count of "Abnormal connection terminations".
TEST_F(ReaderTest, LostConnection) {
    struct Case {
        const char* name;
        std::string input;
        std::string continuations;
    };
    const Case cases[] = {
        {"before_the_line_end", "A1 NOO", ""},
        {"inside_the_literal", "A1 X {5}\r\nab", "+ Ready for 5 bytes\r\n"},
        {"before_the_rest", "A1 X {2}\r\nab tail", "+ Ready for 2 bytes\r\n"},
        {"while_dropping", "A1 X {1000}\r\n" + std::string(1000, '"') + "rest", "+ Ready for 1000 bytes\r\n"},
        {"while_dropping_a_long_line", std::string(9000, 'a'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reconnect();
        ASSERT_TRUE(tcptest::send_all(client, c.input));
        shutdown(client, SHUT_WR);
        EXPECT_EQ(read_line().result, -1);
        EXPECT_EQ(abnormal_count.load(), 1);
        EXPECT_EQ(sent_to_client(), c.continuations);
    }
}

// An idle client whose time-out expires while the reader waits is a lost line.
TEST_F(ReaderTest, IdleTimeoutIsLost) {
    ASSERT_EQ(tcp_set_timeout(server, 1), 1);
    ASSERT_TRUE(tcptest::send_all(client, "A1 NO"));
    EXPECT_EQ(read_line().result, -1);
    EXPECT_EQ(abnormal_count.load(), 1);
}

// Paths a socket cannot produce on demand, over fake operations.
struct FakeIo {
    std::string input;
    size_t at = 0;
    bool continuation_fails = false;
    int lost = 0;
    int continuations = 0;
};

int fake_gets(void* c, char* buffer, int size) {
    FakeIo* io = static_cast<FakeIo*>(c);
    int n = 0;
    while (n < size - 1 && io->at < io->input.size()) {
        buffer[n] = io->input[io->at++];
        if (buffer[n++] == '\n') break;
    }
    buffer[n] = '\0';
    return n > 0 && (buffer[n - 1] == '\n' || n == size - 1) ? n : -1;
}
int fake_continuation(void* c, int) {
    FakeIo* io = static_cast<FakeIo*>(c);
    ++io->continuations;
    return io->continuation_fails ? -1 : 1;
}
int fake_read(void* c, void* buffer, int, int count) {
    FakeIo* io = static_cast<FakeIo*>(c);
    if (io->input.size() - io->at < static_cast<size_t>(count)) return -1;
    memcpy(buffer, io->input.data() + io->at, static_cast<size_t>(count));
    io->at += static_cast<size_t>(count);
    return count;
}
void fake_lost(void* c) {
    ++static_cast<FakeIo*>(c)->lost;
}
const SessReaderIo fake_ops = {fake_gets, fake_continuation, fake_read, fake_lost};

TEST(ReaderFakeIo, ContinuationNotSentIsLostWithoutCount) {
    FakeIo io;
    io.input = "A1 X {3}\r\nabc\r\n";
    io.continuation_fails = true;
    char buffer[8192];
    EXPECT_EQ(sess_read_command_line_io(&fake_ops, &io, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(io.continuations, 1);
    EXPECT_EQ(io.lost, 0);
}

// A zero-byte literal reads nothing, so a connection that cannot read any more still gets its line.
TEST(ReaderFakeIo, EmptyLiteralReadsNothing) {
    FakeIo io;
    io.input = "A1 X {0}\r\n tail\r\n";
    char buffer[8192];
    EXPECT_EQ(sess_read_command_line_io(&fake_ops, &io, buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "A1 X \"\" tail");
    EXPECT_EQ(io.at, io.input.size());
}

}  // namespace
