// Real loopback connections for the server tests (over loopback_socket.h), their failures test failures: the
// network instance listening, a raw client and its accepted server end, a session's ends, a client end reset.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tcp/tcp.h"
#include "tests/server/loopback_socket.h"

namespace sessiontest {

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

// session_accept (loopback_socket.h), its failure a test failure.
template <class C>
void accept_session(TcpInstance inst, TcpListener listener, C& c) {
    EXPECT_EQ(session_accept(inst, listener, c), 1);
}

}  // namespace sessiontest
