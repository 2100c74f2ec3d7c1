// Real loopback connections without the test framework, for the server tests and the fuzz targets alike:
// the client end connected on the loopback address, the server end accepted through the network library and
// set up as the session thread sets it up, and reading back what the server sent up to a marker.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// What `read(buf, size)` gives up to the marker "MARK\r\n" (left out), or until it gives no more (a
// result of 0 or less, as recv's).
template <class Read>
std::string read_to_marker(Read&& read) {
    std::string got;
    while (got.size() < 6 || got.compare(got.size() - 6, 6, "MARK\r\n") != 0) {
        char buf[8192];
        const long n = read(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got.size() >= 6 ? got.substr(0, got.size() - 6) : got;
}

// What the client end `fd` receives up to the marker "MARK\r\n" (left out), or until nothing comes for ten
// seconds or the connection ends.
inline std::string read_until_mark(int fd) {
    return read_to_marker([fd](char* buf, size_t size) -> long {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return 0;
        return recv(fd, buf, size, 0);
    });
}

// Sets up `c` (a session record `s` with its line buffer `line`, connection entry `entry` and node `node`,
// server end `conn` and client end `fd`) as the session thread does for a new connection from 127.0.0.1:
// a fresh loopback client accepted on `listener`, with the time-out the dispatcher leaves while a command
// runs. A connect that a signal cuts short is tried again on a fresh socket. Returns 1, or 0 when the client
// could not connect (`fd` is -1) or its server end was not accepted.
template <class C>
int session_accept(TcpInstance inst, TcpListener listener, C& c) {
    for (int attempt = 0;; ++attempt) {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.fd < 0) return 0;
        if (connect_loopback(c.fd, listener) == 0) break;
        const int error = errno;
        close(c.fd);
        c.fd = -1;
        if (error != EINTR || attempt == 5) return 0;
    }
    c.conn = tcp_new(inst, 1, 0, 0);
    if (c.conn == nullptr || tcp_accept_connection(listener, c.conn) != 1) return 0;
    tcp_set_timeout(c.conn, 0);
    std::strcpy(c.entry.peer, "127.0.0.1");
    c.entry.conn = c.conn;
    c.node.data = &c.entry;
    tcp_set_client_data(c.conn, &c.node);
    c.s.line = c.line;
    c.s.line_size = sizeof c.line;
    std::strcpy(c.s.peer, "127.0.0.1");
    return 1;
}

}  // namespace sessiontest
