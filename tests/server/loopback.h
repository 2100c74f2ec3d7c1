// Real loopback connections for the server tests: the client end a test holds, the server end accepted
// through the network library, and reading back what the server sent up to a marker written after it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tcp/tcp.h"

namespace sessiontest {

// Connects the client socket `fd` to `listener` on the loopback address; returns connect's result.
inline int connect_loopback(int fd, TcpListener listener) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(tcp_listener_port(listener)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Starts a network instance named `name` and listens on an ephemeral loopback port. Fatal failures stop it;
// call it inside ASSERT_NO_FATAL_FAILURE.
inline void listen_loopback(const char* name, TcpInstance& inst, TcpListener& listener) {
    inst = tcp_startup_ex(0, 5, name);
    ASSERT_GE(inst, 1);
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
}

// listen_loopback, then one raw client `fd` connected and its server end `conn` accepted. Fatal failures stop
// it; call it inside ASSERT_NO_FATAL_FAILURE.
inline void accept_raw(const char* name, TcpInstance& inst, TcpListener& listener, int& fd,
                       TcpConnection& conn) {
    listen_loopback(name, inst, listener);
    if (::testing::Test::HasFatalFailure()) return;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(connect_loopback(fd, listener), 0);
    conn = tcp_new(inst, 1, 0, 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(tcp_accept_connection(listener, conn), 1);
}

// Closes the client end `fd` with a reset (and sets it to -1), then writes to `conn` until the server end
// knows the connection is broken. Returns the number of writes that still went through (1000: gave up).
inline int reset_peer(int& fd, TcpConnection conn) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
    fd = -1;
    int tries = 0;
    while ((tcp_printf(conn, "x") == 1 && tcp_flush(conn) == 1) && ++tries < 1000) usleep(1000);
    return tries;
}

// What the client end `fd` receives up to the marker "MARK\r\n" (left out), or until nothing comes for ten
// seconds or the connection ends.
inline std::string read_until_mark(int fd) {
    std::string got;
    while (got.size() < 6 || got.compare(got.size() - 6, 6, "MARK\r\n") != 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got.size() >= 6 ? got.substr(0, got.size() - 6) : got;
}

// Sets up `c` (a session record `s` with its line buffer `line`, connection entry `entry` and node `node`,
// server end `conn` and client end `fd`) as the session thread does for a new connection from 127.0.0.1:
// a fresh loopback client accepted on `listener`, with the time-out the dispatcher leaves while a command
// runs.
template <class C>
void accept_session(TcpInstance inst, TcpListener listener, C& c) {
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect_loopback(c.fd, listener), 0);
    c.conn = tcp_new(inst, 1, 0, 0);
    EXPECT_EQ(tcp_accept_connection(listener, c.conn), 1);
    tcp_set_timeout(c.conn, 0);
    std::strcpy(c.entry.peer, "127.0.0.1");
    c.entry.conn = c.conn;
    c.node.data = &c.entry;
    tcp_set_client_data(c.conn, &c.node);
    c.s.line = c.line;
    c.s.line_size = sizeof c.line;
    std::strcpy(c.s.peer, "127.0.0.1");
}

}  // namespace sessiontest
