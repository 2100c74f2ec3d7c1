// Plain connections: listening, lines, literals, time-outs, output order and buffering, close, write
// failures.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tcp/tcp_internal.h"
#include "tests/tcp/tcp_test_util.h"

using namespace tcptest;

namespace {

class TcpIo : public TcpFixture {};

class TcpIoShortTimeout : public TcpFixture {
protected:
    int timeout_s() override { return 1; }
};

TEST(TcpSetup, InstancesThreadsAndBadHandles) {
    EXPECT_EQ(tcp_before(), 0) << "no instance runs yet";
    EXPECT_EQ(tcp_shutdown(0), 0);
    EXPECT_EQ(tcp_shutdown(-3), 0);
    TcpInstance a = tcp_startup_ex(0, 30, "one");
    TcpInstance b = tcp_startup_ex(0, 0, nullptr);
    ASSERT_GE(a, 1);
    ASSERT_GE(b, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(tcp_before(), 1);
    tcp_after(0);
    EXPECT_EQ(tcp_is_available(), 1);

    EXPECT_EQ(tcp_set_global(a, TCP_GLOBAL_TIMEOUT, 5), 1);
    EXPECT_EQ(tcp_set_global(a, TCP_GLOBAL_TIMEOUT, 0), 0);
    EXPECT_EQ(tcp_set_global(a, 7, 5), 0);
    EXPECT_EQ(tcp_set_global(a, TCP_GLOBAL_CERTFILE, "/nonexistent.pem"), 1);
    EXPECT_EQ(tcp_set_global(a, TCP_GLOBAL_TIMEOUT, "5"), 0);
    EXPECT_EQ(tcp_set_global(999, TCP_GLOBAL_TIMEOUT, 5), 0);

    EXPECT_EQ(tcp_new(a, 2, 0, 0), nullptr);
    EXPECT_EQ(tcp_new(999, 1, 0, 0), nullptr);
    TcpConnection never = tcp_new(a, 1, 0, 0);
    ASSERT_NE(never, nullptr);
    // A record that was never accepted carries no data and refuses I/O clearly.
    char buf[16];
    EXPECT_EQ(tcp_gets(never, buf, sizeof(buf)), -1);
    EXPECT_EQ(tcp_puts(never, "x"), -1);
    EXPECT_EQ(tcp_getpeername(never, buf, sizeof(buf), 0), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(tcp_starttls(never, nullptr, 0, 0xC00), 0);
    tcp_dispose(never);

    // Null connections everywhere: an error result, no crash.
    EXPECT_EQ(tcp_gets(nullptr, buf, sizeof(buf)), 0);
    EXPECT_EQ(tcp_read(nullptr, buf, sizeof(buf), 1), 0);
    EXPECT_EQ(tcp_printf(nullptr, "x"), 0);
    EXPECT_EQ(tcp_bprintf(0, nullptr, "x"), 0);
    EXPECT_EQ(tcp_puts(nullptr, "x"), 0);
    EXPECT_EQ(tcp_flush(nullptr), 0);
    EXPECT_EQ(tcp_close_connection(nullptr), 0);
    EXPECT_EQ(tcp_set_timeout(nullptr, 1), 0);
    EXPECT_EQ(tcp_is_secure(nullptr), 0);
    EXPECT_EQ(tcp_get_client_data(nullptr), nullptr);
    EXPECT_EQ(tcp_getpeeraddress_v4(nullptr), 0u);
    EXPECT_EQ(tcp_debug_fprintf(nullptr, "x"), 0);
    tcp_dispose(nullptr);

    EXPECT_EQ(tcp_shutdown(a), 1);
    EXPECT_EQ(tcp_shutdown(a), 0);
    EXPECT_EQ(tcp_shutdown(b), 1);
    EXPECT_EQ(tcp_before(), 0);
}

TEST(TcpSetup, StringToIpv4) {
    struct Case {
        const char* text;
        uint32_t host_order;
    } cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"10.1.2.3", 0x0A010203u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"1.2.3", 0},
        {"256.1.1.1", 0},
        {" 1.2.3.4", 0},
        {"1.2.3.4x", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        uint32_t out = 12345;
        EXPECT_EQ(tcp_string_to_ipv4(c.text, &out), htonl(c.host_order));
        EXPECT_EQ(out, htonl(c.host_order));
    }
    EXPECT_EQ(tcp_string_to_ipv4("127.0.0.1", nullptr), htonl(0x7F000001u));
}

TEST(TcpSetup, ListenRefusesBadArguments) {
    TcpListener l = 77;
    struct Case {
        int port;
        const char* address;
    } cases[] = {{-1, "127.0.0.1"}, {65536, "127.0.0.1"}, {0, "localhost"}, {0, "127.0.0.1.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_LT(tcp_listen(c.port, 0, c.address, &l), 0);
        EXPECT_EQ(l, 77) << "a failed listen leaves the handle alone";
        EXPECT_EQ(tcp_get_last_error(nullptr), TCP_ERR_INVALID);
    }
    EXPECT_LT(tcp_listen(0, 0, "127.0.0.1", nullptr), 0);
}

TEST_F(TcpIo, ListenerHandlesPortsAndStop) {
    TcpListener second = 0;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &second), 1);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, listener);
    // The same port twice is refused while the first listens.
    TcpListener clash = 0;
    EXPECT_LT(tcp_listen(tcp_listener_port(second), 0, "127.0.0.1", &clash), 0);
    EXPECT_EQ(tcp_get_last_error(nullptr), TCP_ERR_ADDR_IN_USE);
    EXPECT_EQ(clash, 0);

    int64_t t0 = now_ms();
    EXPECT_EQ(tcp_check_for_connection(second, 150), 0);
    EXPECT_GE(now_ms() - t0, 140) << "waits its argument in milliseconds when nobody comes";
    EXPECT_EQ(tcp_check_for_connection(second, -5), 0);

    EXPECT_EQ(tcp_stop_listening(second), 1);
    EXPECT_EQ(tcp_stop_listening(second), 0);
    EXPECT_LT(tcp_check_for_connection(second, 10), 0);
    EXPECT_EQ(tcp_get_last_error(nullptr), TCP_ERR_BAD_HANDLE);
    EXPECT_EQ(tcp_listener_port(second), 0);
}

// One wait over several listeners: which one it names, skipped entries, errors, and a close while it waits.
TEST_F(TcpIo, CheckForConnectionsWaitsOnAllListenersAtOnce) {
    TcpListener more[2] = {0, 0};
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &more[0]), 1);
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &more[1]), 1);
    const TcpListener all[3] = {listener, more[0], more[1]};
    struct Case {
        const char* name;
        std::vector<int> listed;   // indexes into `all`, -1 for a 0 entry
        std::vector<int> clients;  // indexes into `all` that get a waiting client
        int result;
        int ready;
    };
    const Case cases[] = {
        {"nobody comes", {0, 1, 2}, {}, 0, -1},
        {"a client on the last", {0, 1, 2}, {2}, 1, 2},
        {"clients on two: the lower index", {0, 1, 2}, {2, 1}, 1, 1},
        {"the first before the others", {0, 1, 2}, {1, 0, 2}, 1, 0},
        {"0 entries are skipped", {-1, -1, 2}, {2}, 1, 2},
        {"a client on a listener not listed", {0, 1}, {2}, 0, -1},
        {"nothing to wait on", {-1, -1}, {}, 0, -1},
        {"an empty list", {}, {}, 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<TcpListener> list;
        for (int i : k.listed) list.push_back(i < 0 ? 0 : all[i]);
        std::vector<int> fds;
        for (int i : k.clients) {
            fds.push_back(connect_client(tcp_listener_port(all[i])));
            ASSERT_GE(fds.back(), 0);
            ASSERT_EQ(tcp_check_for_connection(all[i], 5000), 1);  // queued before the wait below
        }
        int ready = 99;
        EXPECT_EQ(tcp_check_for_connections(list.data(), static_cast<int>(list.size()), 20, &ready),
                  k.result);
        EXPECT_EQ(ready, k.ready);
        for (int i : k.clients) {
            TcpConnection c = tcp_new(inst, 1, 0, 0);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(tcp_accept_connection(all[i], c), 1);
            tcp_dispose(c);
        }
        for (int fd : fds) close(fd);
    }

    struct Bad {
        const char* name;
        const TcpListener* list;
        int count;
        bool ready_out;
        int error;
        int ready;
    };
    const TcpListener with_unknown[2] = {listener, 424242};
    const Bad bad[] = {
        {"an unknown handle", with_unknown, 2, true, TCP_ERR_BAD_HANDLE, 1},
        {"no result place", all, 3, false, TCP_ERR_INVALID, -1},
        {"no list", nullptr, 1, true, TCP_ERR_INVALID, -1},
        {"a negative count", all, -1, true, TCP_ERR_INVALID, -1},
        {"too many", all, TCP_CHECK_LISTENERS_MAX + 1, true, TCP_ERR_INVALID, -1},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        int ready = 99;
        EXPECT_EQ(tcp_check_for_connections(b.list, b.count, 10, b.ready_out ? &ready : nullptr), -1);
        EXPECT_EQ(tcp_get_last_error(nullptr), b.error);
        if (b.ready_out) {
            EXPECT_EQ(ready, b.ready);
        }
    }

    // Closed while it waits: the wait ends with an error naming that listener instead of running out.
    int ready = 99;
    int result = 99;
    int error = 0;
    std::thread waiter([&] {
        result = tcp_check_for_connections(&more[1], 1, 20000, &ready);
        error = tcp_get_last_error(nullptr);
    });
    usleep(100 * 1000);
    EXPECT_EQ(tcp_stop_listening(more[1]), 1);
    waiter.join();
    EXPECT_EQ(result, -1);
    // TCP_ERR_BAD_HANDLE only when the close came before the wait began (a slow machine).
    EXPECT_TRUE(error == TCP_ERR_SHUT_DOWN || error == TCP_ERR_BAD_HANDLE) << error;
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(tcp_stop_listening(more[0]), 1);
}

TEST_F(TcpIo, PeerAddressKeepAliveAndClientData) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    char peer[18];
    ASSERT_EQ(tcp_getpeername(c, peer, sizeof(peer), 0), 1);
    EXPECT_STREQ(peer, "127.0.0.1");
    char small[5] = "xxxx";
    EXPECT_EQ(tcp_getpeername(c, small, sizeof(small), 0), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(tcp_getpeeraddress_v4(c), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(tcp_getpeeraddress_v4(c), tcp_string_to_ipv4(peer, nullptr));

    int on = -1;
    socklen_t len = sizeof(on);
    ASSERT_EQ(getsockopt(c->fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(tcp_set_socket_flags(c, TCP_SOCKFLAG_KEEPALIVE), 1);
    ASSERT_EQ(getsockopt(c->fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_NE(on, 0);
    EXPECT_EQ(tcp_set_socket_flags(c, 1), 0) << "unknown bits are refused";

    int marker = 0;
    EXPECT_EQ(tcp_get_client_data(c), nullptr);
    tcp_set_client_data(c, &marker);
    void* seen = nullptr;
    std::thread other([&] { seen = tcp_get_client_data(c); });
    other.join();
    EXPECT_EQ(seen, &marker);
}

TEST_F(TcpIoShortTimeout, AcceptWaitsAndReportsInProgress) {
    // Nobody comes: the accept gives up after the global time-out.
    TcpConnection c = tcp_new(inst, 1, 0, 0);
    ASSERT_NE(c, nullptr);
    int64_t t0 = now_ms();
    EXPECT_EQ(tcp_accept_connection(listener, c), 0);
    EXPECT_GE(now_ms() - t0, 900);
    EXPECT_EQ(tcp_get_last_error(c), TCP_ERR_TIMED_OUT);

    // While one thread is inside the accept, polling the listener reports an operation in progress.
    ASSERT_EQ(tcp_set_global(inst, TCP_GLOBAL_TIMEOUT, 10), 1);
    std::atomic<int> accepted{-2};
    std::thread acceptor([&] { accepted = tcp_accept_connection(listener, c); });
    bool saw_in_progress = false;
    for (int64_t end = now_ms() + 5000; now_ms() < end && !saw_in_progress;) {
        if (tcp_check_for_connection(listener, 10) < 0 && tcp_get_last_error(nullptr) == TCP_ERR_IN_PROGRESS)
            saw_in_progress = true;
    }
    // The multiple wait leaves that listener out: alone it is reported as busy, beside another it is skipped.
    TcpListener other = 0;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &other), 1);
    int ready = 99;
    EXPECT_EQ(tcp_check_for_connections(&listener, 1, 10, &ready), -1);
    EXPECT_EQ(tcp_get_last_error(nullptr), TCP_ERR_IN_PROGRESS);
    EXPECT_EQ(ready, -1);
    int other_fd = connect_client(tcp_listener_port(other));
    ASSERT_GE(other_fd, 0);
    const TcpListener both[2] = {listener, other};
    EXPECT_EQ(tcp_check_for_connections(both, 2, 5000, &ready), 1);
    EXPECT_EQ(ready, 1);
    close(other_fd);
    tcp_stop_listening(other);
    int fd = connect_client(port);
    acceptor.join();
    EXPECT_TRUE(saw_in_progress);
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(tcp_accept_connection(listener, c), 0) << "a record is accepted once";
    tcp_dispose(c);
    close(fd);
}

// Bytes the client sends, the size given to each tcp_gets, and the pieces expected.
struct LineCase {
    const char* name;
    std::string input;
    int size;
    std::vector<std::string> pieces;
};

TEST_F(TcpIo, GetsSplitsLinesBySizeAndKeepsCrLf) {
    std::string very_long(40000, 'x');
    const LineCase cases[] = {
        {"one line", "A1 NOOP\r\n", 100, {"A1 NOOP\r\n"}},
        {"two lines in one send", "x\r\ny\n", 100, {"x\r\n", "y\n"}},
        {"split by size", "abcdefghij\r\n", 5, {"abcd", "efgh", "ij\r\n"}},
        {"size 2 gives single bytes", "A\r\n", 2, {"A", "\r", "\n"}},
        {"exactly size - 1", "abc\n", 5, {"abc\n"}},
        {"longer than the read-ahead buffer", very_long + "\r\n", 50000, {very_long + "\r\n"}},
        {"NUL inside a line", std::string("a\0b\r\n", 5), 100, {std::string("a\0b\r\n", 5)}},
    };
    for (const LineCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        std::thread sender([&] { send_all(fd, lc.input); });
        std::vector<char> buf(static_cast<size_t>(lc.size));
        for (const std::string& want : lc.pieces) {
            int n = tcp_gets(c, buf.data(), lc.size);
            ASSERT_EQ(n, static_cast<int>(want.size()));
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), want);
            EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
        }
        sender.join();
        EXPECT_EQ(close_conn(c), 1);
    }
}

TEST_F(TcpIo, GetsAssemblesALineSentByteByByte) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    const std::string line = "A7 SELECT INBOX\r\n";
    std::thread sender([&] {
        for (char ch : line) {
            send_all(fd, std::string(1, ch));
            usleep(2000);
        }
    });
    char buf[64];
    EXPECT_EQ(tcp_gets(c, buf, sizeof(buf)), static_cast<int>(line.size()));
    EXPECT_EQ(std::string(buf), line);
    sender.join();
}

TEST_F(TcpIo, GetsRefusesPartialLineAtCloseAndBadSizes) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    char buf[64];
    EXPECT_EQ(tcp_gets(c, buf, 1), 0);
    EXPECT_EQ(tcp_gets(c, nullptr, 10), 0);
    ASSERT_TRUE(send_all(fd, "A1 NOOP\r\nA2 DELETE fo"));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(tcp_gets(c, buf, sizeof(buf)), 9);
    // A command cut off by the close is no line: it must not be taken for "A2 DELETE fo".
    EXPECT_EQ(tcp_gets(c, buf, sizeof(buf)), -1);
    EXPECT_EQ(tcp_get_last_error(c), TCP_ERR_SHUT_DOWN);
    // The client only closed its sending side: replies still reach it.
    EXPECT_EQ(tcp_puts(c, "* BYE\r\n"), 1);
    EXPECT_EQ(close_conn(c), 1);
    EXPECT_EQ(recv_to_eof(fd), "* BYE\r\n");
}

TEST_F(TcpIo, ReadTakesLiteralsExactly) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    std::string input = "A1 LOGIN {5}\r\nab\r\nc {3}\r\n\"\\x rest\r\n" + big + "tail\r\n";
    std::thread sender([&] { send_all(fd, input); });

    char line[128];
    char lit[1024];
    ASSERT_EQ(tcp_gets(c, line, sizeof(line)), 14);
    EXPECT_EQ(tcp_read(c, lit, 4, 5), 0) << "more than the buffer holds is refused";
    EXPECT_EQ(tcp_read(c, lit, sizeof(lit), -1), 0);
    EXPECT_EQ(tcp_read(c, lit, sizeof(lit), 0), 1) << "a literal of 0 bytes succeeds";
    ASSERT_EQ(tcp_read(c, lit, sizeof(lit), 5), 5);
    EXPECT_EQ(std::string(lit, 5), "ab\r\nc");
    ASSERT_EQ(tcp_gets(c, line, sizeof(line)), 6);
    EXPECT_STREQ(line, " {3}\r\n");
    ASSERT_EQ(tcp_read(c, lit, sizeof(lit), 3), 3);
    EXPECT_EQ(std::string(lit, 3), "\"\\x");
    ASSERT_EQ(tcp_gets(c, line, sizeof(line)), 7);
    EXPECT_STREQ(line, " rest\r\n");

    std::vector<char> got(big.size());
    ASSERT_EQ(tcp_read(c, got.data(), static_cast<int>(got.size()), static_cast<int>(got.size())),
              static_cast<int>(big.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
    ASSERT_EQ(tcp_gets(c, line, sizeof(line)), 6);
    EXPECT_STREQ(line, "tail\r\n");
    sender.join();

    // The peer closes before the literal is complete: the read fails.
    ASSERT_TRUE(send_all(fd, "abc"));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(tcp_read(c, lit, sizeof(lit), 10), -1);
}

TEST_F(TcpIo, ReadTimeOutsFollowTheConnection) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    char buf[64];

    // A silent peer: the line read fails after the connection's time-out, and what came of the line stays.
    ASSERT_EQ(tcp_set_timeout(c, 1), 1);
    EXPECT_EQ(tcp_set_timeout(c, -1), 0);
    ASSERT_TRUE(send_all(fd, "A1 NO"));
    int64_t t0 = now_ms();
    EXPECT_EQ(tcp_gets(c, buf, sizeof(buf)), -1);
    EXPECT_GE(now_ms() - t0, 900);
    EXPECT_EQ(tcp_get_last_error(c), TCP_ERR_TIMED_OUT);
    EXPECT_EQ(tcp_read(c, buf, sizeof(buf), 10), -1);
    EXPECT_EQ(tcp_get_last_error(c), TCP_ERR_TIMED_OUT);
    ASSERT_TRUE(send_all(fd, "OP\r\n"));
    ASSERT_EQ(tcp_gets(c, buf, sizeof(buf)), 9);
    EXPECT_STREQ(buf, "A1 NOOP\r\n");

    // Time-out 0 is no limit: a line that comes after the global time-out (1 s here) is still read.
    ASSERT_EQ(tcp_set_global(inst, TCP_GLOBAL_TIMEOUT, 1), 1);
    ASSERT_EQ(tcp_set_timeout(c, 0), 1);
    std::thread late([&] {
        usleep(1600 * 1000);
        send_all(fd, "A2 NOOP\r\n");
    });
    EXPECT_EQ(tcp_gets(c, buf, sizeof(buf)), 9);
    late.join();
}

TEST_F(TcpIo, AbortFromAnotherThreadEndsABlockedRead) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tcp_set_timeout(c, 0), 1);  // no limit: only the abort can end this read
    std::thread aborter([&] {
        usleep(200 * 1000);
        EXPECT_EQ(tcp_abort(c), 1);
    });
    char buf[64];
    EXPECT_EQ(tcp_gets(c, buf, sizeof(buf)), -1);
    aborter.join();
    EXPECT_LT(tcp_printf(c, "* BYE\r\n") + tcp_flush(c), 2);
    EXPECT_EQ(tcp_abort(nullptr), 0);
    close(fd);
}

TEST_F(TcpIo, OutputLeavesInCallOrder) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tcp_printf(c, "* %d EXISTS\r\n", 3), 1);
    ASSERT_EQ(tcp_puts(c, "* 1 RECENT\r\n"), 1);
    char probe[8];
    EXPECT_EQ(recv(fd, probe, sizeof(probe), MSG_DONTWAIT), -1) << "buffered output waits for a flush";
    // An immediate write sends what was buffered first.
    ASSERT_EQ(tcp_bprintf(0, c, "+ Ready for %d bytes\r\n", 5), 1);
    const std::string first = "* 3 EXISTS\r\n* 1 RECENT\r\n+ Ready for 5 bytes\r\n";
    EXPECT_EQ(recv_until(fd, "bytes\r\n"), first);
    // Text is sent as it is: a client's "%s" in tcp_puts or as an argument is never a format.
    ASSERT_EQ(tcp_puts(c, "A1 %s%n\r\n"), 1);
    ASSERT_EQ(tcp_printf(c, "%s OK\r\n", "%x%s"), 1);
    ASSERT_EQ(tcp_flush(c), 1);
    ASSERT_EQ(tcp_flush(c), 1);
    EXPECT_EQ(recv_until(fd, "OK\r\n"), "A1 %s%n\r\n%x%s OK\r\n");
    // Raw writes keep NUL bytes and their place among formatted output.
    const char raw[] = {'a', '\0', 'b', '\r', '\n'};
    ASSERT_EQ(tcp_printf(c, "{%d}", 5), 1);
    ASSERT_EQ(tcp_write(c, raw, sizeof raw), 1);
    ASSERT_EQ(tcp_write(c, nullptr, 0), 1);
    EXPECT_EQ(tcp_write(c, nullptr, 1), 0);
    ASSERT_EQ(tcp_puts(c, "END\r\n"), 1);
    ASSERT_EQ(tcp_flush(c), 1);
    EXPECT_EQ(recv_until(fd, "END\r\n"), std::string("{5}a\0b\r\nEND\r\n", 13));
}

TEST_F(TcpIo, LongOutputGoesOutWhole) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    std::string expect;
    std::string big(100000, 'b');
    std::string big2(TCP_OUT_BUFFER - 10, 'c');
    std::string reader_got;
    std::thread reader([&] { reader_got = recv_until(fd, "END\r\n", 20000); });
    // Many small pieces fill the buffer, which flushes itself; long formatted texts are not cut.
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(tcp_printf(c, "* %d FETCH (FLAGS (\\Seen))\r\n", i), 1);
        expect += "* " + std::to_string(i) + " FETCH (FLAGS (\\Seen))\r\n";
    }
    ASSERT_EQ(tcp_printf(c, "<%s>", big.c_str()), 1);
    expect += "<" + big + ">";
    ASSERT_EQ(tcp_printf(c, "%s", big2.c_str()), 1);
    expect += big2;
    ASSERT_EQ(tcp_bprintf(0, c, "[%s]", big.c_str()), 1);
    expect += "[" + big + "]";
    ASSERT_EQ(tcp_puts(c, big.c_str()), 1);
    expect += big;
    ASSERT_EQ(tcp_puts(c, "END\r\n"), 1);
    expect += "END\r\n";
    ASSERT_EQ(tcp_flush(c), 1);
    reader.join();
    EXPECT_EQ(reader_got.size(), expect.size());
    EXPECT_TRUE(reader_got == expect);
}

TEST_F(TcpIo, CloseDeliversPendingOutputDespiteUnreadInput) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    // The client sends commands that the server never reads; closing with them unread must not reset the
    // connection and lose the reply still in flight.
    ASSERT_TRUE(send_all(fd, "A1 NOOP\r\nA2 NOOP\r\nA3 NOOP\r\n"));
    std::string expect;
    for (int i = 0; i < 20000; ++i) expect += "* line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(tcp_puts(c, expect.c_str()), 1);
    ASSERT_EQ(tcp_puts(c, "* BYE\r\n"), 1);
    expect += "* BYE\r\n";
    std::string got;
    bool reset = true;
    std::thread reader([&] {
        usleep(100 * 1000);  // let the close find unread input
        got = recv_to_eof(fd, &reset);
    });
    EXPECT_EQ(close_conn(c), 1);
    reader.join();
    EXPECT_FALSE(reset);
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
}

TEST_F(TcpIo, VanishedClientFailsTheWriteWithoutSignal) {
    // A reset fails the next write at once; a plain close fails a later one with a broken pipe, which would
    // raise SIGPIPE (the fixture restores its default action) unless every send suppresses it.
    const bool resets[] = {true, false};
    for (bool reset : resets) {
        SCOPED_TRACE(reset ? "reset" : "close");
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        if (reset) {
            close_with_reset(fd);
        } else {
            close(fd);
        }
        forget_client(fd);
        usleep(50 * 1000);
        std::string chunk(4096, 'z');
        int r = 1;
        for (int i = 0; i < 1000 && r == 1; ++i) {
            r = tcp_puts(c, chunk.c_str());
            if (r == 1) r = tcp_flush(c);
            usleep(1000);
        }
        EXPECT_EQ(r, -1) << "the failure is reported";
        int e = tcp_get_last_error(c);
        EXPECT_TRUE(e == TCP_ERR_SHUT_DOWN || e == TCP_ERR_RESET) << e;
        EXPECT_EQ(tcp_printf(c, "x"), -1) << "a broken connection stays broken";
        EXPECT_EQ(tcp_bprintf(0, c, "x"), -1);
        char buf[8];
        EXPECT_EQ(tcp_gets(c, buf, sizeof(buf)), -1);
        EXPECT_EQ(close_conn(c), 1);
    }
}

TEST_F(TcpIoShortTimeout, WriteToAPeerThatNeverReadsGivesUpAfterTheGlobalTimeOut) {
    int fd;
    TcpConnection c = accept_one(&fd, 4096);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tcp_set_timeout(c, 0), 1);  // the read time-out plays no part in writes
    std::string chunk(TCP_OUT_BUFFER, 'w');
    int r = 1;
    int64_t started = 0;
    for (int i = 0; i < 20000 && r == 1; ++i) {
        started = now_ms();
        r = tcp_bprintf(0, c, "%s", chunk.c_str());
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(tcp_get_last_error(c), TCP_ERR_TIMED_OUT);
    EXPECT_GE(now_ms() - started, 900);
    int64_t t0 = now_ms();
    EXPECT_EQ(close_conn(c), 1) << "nothing was pending any more";
    EXPECT_LT(now_ms() - t0, 5000) << "the close does not wait for a peer that takes nothing";
}

TEST_F(TcpIo, SessionsOnManyThreads) {
    constexpr int kSessions = 8;
    std::vector<std::thread> servers, clients;
    std::atomic<int> ok_sessions{0}, ok_clients{0};
    for (int i = 0; i < kSessions; ++i) {
        clients.emplace_back([&, i] {
            int fd = connect_client(port);
            if (fd < 0) return;
            std::string expect;
            std::string sent;
            for (int k = 0; k < 200; ++k) sent += "C" + std::to_string(i) + " " + std::to_string(k) + "\r\n";
            send_all(fd, sent);
            std::string got = recv_to_eof(fd);
            if (got == sent) ++ok_clients;
            close(fd);
        });
    }
    for (int i = 0; i < kSessions; ++i) {
        TcpConnection c = tcp_new(inst, 1, 0, 0);
        ASSERT_NE(c, nullptr);
        int r = -1;
        for (int64_t end = now_ms() + 10000; r <= 0 && now_ms() < end;)
            r = tcp_check_for_connection(listener, 50);
        ASSERT_EQ(tcp_accept_connection(listener, c), 1);
        servers.emplace_back([&, c] {
            tcp_before();
            char line[128];
            int lines = 0;
            while (lines < 200 && tcp_gets(c, line, sizeof(line)) > 0) {
                if (tcp_puts(c, line) != 1) break;
                if (++lines % 10 == 0) tcp_flush(c);
                tcp_set_client_data(c, &lines);
            }
            if (tcp_close_connection(c) == 1 && lines == 200) ++ok_sessions;
            tcp_after(0);
        });
    }
    for (auto& t : servers) t.join();
    for (auto& t : clients) t.join();
    EXPECT_EQ(ok_sessions.load(), kSessions);
    EXPECT_EQ(ok_clients.load(), kSessions);
}

}  // namespace

namespace {
std::atomic<int> g_hook_before{0};
std::atomic<int> g_hook_after{0};
std::atomic<int> g_hook_depth{0};  // waits in progress: before minus after
void hook_before() {
    g_hook_before.fetch_add(1);
    g_hook_depth.fetch_add(1);
}
void hook_after() {
    g_hook_after.fetch_add(1);
    g_hook_depth.fetch_sub(1);
}
}  // namespace

// The wait hook runs around every wait for the socket, in pairs, and while the writer waits for a peer that
// reads slowly it is between its two halves; output that goes out at once waits for nothing and runs no hook.
TEST_F(TcpIo, WaitHookRunsAroundEachWait) {
    g_hook_before = g_hook_after = g_hook_depth = 0;
    tcp_set_wait_hook(hook_before, hook_after);
    int fd;
    TcpConnection c = accept_one(&fd, 4096);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tcp_bprintf(0, c, "* OK\r\n"), 1);
    EXPECT_EQ(recv_until(fd, "OK\r\n"), "* OK\r\n");
    EXPECT_EQ(g_hook_before.load(), 0) << "nothing waited";

    std::atomic<bool> seen_inside{false};
    std::string got;
    std::thread reader([&] {
        // Read slowly until the writer is seen waiting, then take everything.
        for (int i = 0; i < 500 && !seen_inside; ++i) {
            if (g_hook_depth.load() == 1) seen_inside = true;
            usleep(10 * 1000);
        }
        got = recv_until(fd, "END\r\n", 20000);
    });
    std::string big(4 << 20, 'x');
    ASSERT_EQ(tcp_write(c, big.data(), big.size()), 1);
    ASSERT_EQ(tcp_puts(c, "END\r\n"), 1);
    ASSERT_EQ(tcp_flush(c), 1);
    reader.join();
    tcp_set_wait_hook(nullptr, nullptr);
    EXPECT_TRUE(seen_inside.load()) << "the writer waited inside the hook";
    EXPECT_GT(g_hook_before.load(), 0);
    EXPECT_EQ(g_hook_before.load(), g_hook_after.load());
    EXPECT_EQ(got.size(), big.size() + 5);

    // With the hook cleared a wait runs none.
    int before = g_hook_before.load();
    char buf[16];
    ASSERT_EQ(tcp_set_timeout(c, 1), 1);
    EXPECT_EQ(tcp_gets(c, buf, sizeof buf), -1);
    EXPECT_EQ(g_hook_before.load(), before);
}

// Bytes of a file go out after the buffered text and before what is written next, straight from the file;
// a range past the file's end sends what there is and says so; what cannot be sent from a file (bad
// arguments, a pipe, transcripts on) sends nothing of it, so the caller writes the bytes itself.
TEST_F(TcpIo, WriteFileSendsAfterTheBufferedText) {
    char name[] = "/tmp/kx_tcp_file_XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    std::string text;
    for (int i = 0; text.size() < (4 << 20); ++i) text += "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    unlink(name);
    int fd;
    TcpConnection c = accept_one(&fd, 4096);
    ASSERT_NE(c, nullptr);
    g_hook_before = g_hook_after = g_hook_depth = 0;
    tcp_set_wait_hook(hook_before, hook_after);
    struct Row {
        int64_t offset;
        uint64_t count;
        int result;
        size_t sent;  // bytes of the file that go out
    };
    const uint64_t size = text.size();
    for (const Row& row : {Row{0, size, 1, size}, Row{5, 100, 1, 100}, Row{int64_t(size) - 10, 10, 1, 10},
                           Row{int64_t(size) - 10, 20, -2, 10}, Row{0, 0, 1, 0}, Row{-1, 10, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << row.offset << " " << row.count);
        std::string got;
        std::thread reader([&] {
            // The whole file waits for the reader until the writer is seen inside the hook.
            for (int i = 0; i < 500 && row.count == size && g_hook_depth.load() == 0; ++i) usleep(10 * 1000);
            got = recv_until(fd, "END\r\n", 20000);
        });
        ASSERT_EQ(tcp_puts(c, "head"), 1);
        EXPECT_EQ(tcp_write_file(c, file, row.offset, row.count), row.result);
        ASSERT_EQ(tcp_puts(c, "END\r\n"), 1);
        ASSERT_EQ(tcp_flush(c), 1);
        reader.join();
        const std::string part = row.sent > 0 ? text.substr(static_cast<size_t>(row.offset), row.sent) : "";
        EXPECT_TRUE(got == "head" + part + "END\r\n") << got.size();
    }
    tcp_set_wait_hook(nullptr, nullptr);
    // The client's small receive buffer made the whole file wait for it, inside the hook.
    EXPECT_GT(g_hook_before.load(), 0);
    EXPECT_EQ(g_hook_before.load(), g_hook_after.load());

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    EXPECT_EQ(tcp_write_file(c, -1, 0, 3), 0);
    EXPECT_EQ(tcp_write_file(nullptr, file, 0, 3), 0);
    EXPECT_EQ(tcp_write_file(c, pipe_fds[0], 0, 3), 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    char dir[] = "/tmp/kx_tcp_tr_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(tcp_set_global_logging(inst, dir, "t", 1), 1);
    EXPECT_EQ(tcp_write_file(c, file, 0, 3), 0) << "a transcript records every byte sent";
    ASSERT_EQ(tcp_set_global_logging(inst, "", nullptr, 0), 1);
    ASSERT_EQ(tcp_puts(c, "END\r\n"), 1);
    ASSERT_EQ(tcp_flush(c), 1);
    EXPECT_EQ(recv_until(fd, "END\r\n"), "END\r\n") << "nothing of the file went out";
    close(file);
    std::system((std::string("rm -rf '") + dir + "'").c_str());
}

// A flush and an immediate write ask for quick acknowledgements, so that a client whose Nagle holds back the
// last bytes of a literal gets our acknowledgement of the bytes before them at once.
TEST_F(TcpIo, FlushAndImmediateWritesAskForQuickAcks) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    auto quickack = [c] {
        int v = -1;
        socklen_t len = sizeof v;
        EXPECT_EQ(getsockopt(c->fd, IPPROTO_TCP, TCP_QUICKACK, &v, &len), 0);
        return v;
    };
    const char* steps[] = {"continuation request", "flush", "empty flush"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        // A request and its answer put the socket back into delayed acknowledgements.
        ASSERT_EQ(send(fd, "A NOOP\r\n", 8, 0), 8);
        char line[64];
        ASSERT_GT(tcp_gets(c, line, sizeof line), 0);
        if (std::strcmp(step, "continuation request") == 0) {
            ASSERT_EQ(tcp_bprintf(0, c, "+ Ready for %d bytes\r\n", 3), 1);
        } else {
            if (std::strcmp(step, "flush") == 0) {
                ASSERT_EQ(tcp_printf(c, "A OK\r\n"), 1);
            }
            ASSERT_EQ(tcp_flush(c), 1);
        }
        EXPECT_EQ(quickack(), 1);
    }
    recv_until(fd, "A OK\r\n");
}
