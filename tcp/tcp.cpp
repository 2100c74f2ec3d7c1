// Instances, listeners and connections over POSIX sockets: buffered line input and output with time-outs,
// the TLS start, and a close that delivers what is pending.
#include "tcp/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "tcp/tcp_internal.h"

namespace {

constexpr int TCPI_DEFAULT_TIMEOUT = 30;
constexpr int TCPI_DEFAULT_BACKLOG = 128;
constexpr int64_t TCPI_LINGER_MS = 2000;  // longest wait at close for the peer to take what was sent
constexpr size_t TCPI_MAX_PATH = 4096;

// Owns fd and closes it in the destructor, so copying is deleted: two copies would close the same
// descriptor twice. A shared reference keeps the socket open for a thread still in accept or poll.
struct TcpListenerRec {
    int fd = -1;
    int port = 0;
    std::atomic<int> accepting{0};  // threads inside tcp_accept_connection

    TcpListenerRec() = default;
    TcpListenerRec(const TcpListenerRec&) = delete;
    TcpListenerRec& operator=(const TcpListenerRec&) = delete;
    ~TcpListenerRec() {
        if (fd >= 0) close(fd);
    }
};

// Instances and listeners by handle. Never destroyed: detached threads may still call in at process exit.
struct Registry {
    std::mutex mu;
    std::map<int, std::shared_ptr<TcpInstanceRec>> instances;  // guarded by mu
    int next_instance = 1;                                     // guarded by mu
    std::map<int, std::shared_ptr<TcpListenerRec>> listeners;  // guarded by mu
    int next_listener = 1;                                     // guarded by mu
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

thread_local int t_last_error = 0;

std::atomic<TcpWaitHook> g_wait_before{nullptr};
std::atomic<TcpWaitHook> g_wait_after{nullptr};

// Acknowledge at once what the peer sends next. The kernel leaves this mode on its own (when it sees a
// request-and-answer pattern), so it is asked for again after every flush.
void conn_quickack(TcpConn* c) {
    if (c->fd < 0 || c->broken) return;
    int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
}

// The shared reference is taken under the registry lock, so the record outlives a tcp_shutdown
// that erases it right afterwards. The lock is let go before the caller uses it.
std::shared_ptr<TcpInstanceRec> find_instance(TcpInstance id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.instances.find(id);
    return it == r.instances.end() ? nullptr : it->second;
}

std::shared_ptr<TcpListenerRec> find_listener(TcpListener id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.listeners.find(id);
    return it == r.listeners.end() ? nullptr : it->second;
}

bool conn_ok(TcpConn* c) {
    if (c && c->magic == TCPI_CONN_MAGIC) return true;
    tcpi_set_error(nullptr, TCP_ERR_INVALID);
    return false;
}

// A connection that can carry data: accepted and not broken.
bool conn_live(TcpConn* c) {
    // fd stays -1 until tcp_accept_connection fills it. A peer that closed its side sets eof, not
    // broken, so writing is still allowed here; conn_fill is what stops on eof.
    if (c->fd < 0) {
        tcpi_set_error(c, TCP_ERR_NOT_CONNECTED);
        return false;
    }
    if (c->broken) {
        tcpi_set_error(c, TCP_ERR_SHUT_DOWN);
        return false;
    }
    return true;
}

// Writes are timed by the instance's current time-out, read anew at each call, not by the
// connection's own timeout_s, which times tcp_gets and tcp_read. One deadline covers a whole call,
// however many waits it takes.
int64_t write_deadline(TcpConn* c) {
    return tcpi_deadline(c->inst->timeout_s.load());
}

// The error of a failed TLS call: the system's when the socket failed, else a TLS error.
int tls_failure(TcpConn* c, int ssl_error, const char* what) {
    int code = TCP_ERR_TLS;
    // SSL_ERROR_SYSCALL with errno still 0 means the stream ended without a system error, so it
    // stays TCP_ERR_TLS. This works because callers zero errno before the TLS call; a stale value
    // would be reported as the cause.
    if (ssl_error == SSL_ERROR_SYSCALL && errno != 0) code = tcpi_error_from_errno(errno);
    std::string note = std::string(what) + " failed";
    std::string detail = tcpi_tls_error_text();
    if (!detail.empty()) note += ": " + detail;
    tcpi_tr_note(c, note.c_str());
    tcpi_set_error(c, code);
    return code;
}

// Received bytes (passwords among them) do not outlive their hand-over: each piece taken from the input
// buffer is wiped there.
void wipe(void* p, size_t n) {
    if (n > 0) explicit_bzero(p, n);
}

// Read what the peer has sent into the input buffer, waiting until the deadline.
// Returns 1 when bytes were added; -1 on time-out, close or failure (error recorded).
// The buffer must have room.
int conn_fill(TcpConn* c, int64_t deadline) {
    if (c->eof) {
        tcpi_set_error(c, TCP_ERR_SHUT_DOWN);
        return -1;
    }
    // Moves the unread bytes to the front so that the free room is in one piece. With in_pos 6 and
    // in_len 10, four bytes move to 0..3, in_len becomes 4, and places 4..9 are wiped. memmove is
    // needed because source and target may overlap.
    if (c->in_pos > 0) {
        const size_t old_len = c->in_len;
        memmove(c->in, c->in + c->in_pos, c->in_len - c->in_pos);
        c->in_len -= c->in_pos;
        c->in_pos = 0;
        wipe(c->in + c->in_len, old_len - c->in_len);  // the moved bytes' old places
    }
    // Room must not be 0: recv with a length of 0 returns 0, which below would be taken for the
    // peer's close. tcp_gets and tcp_read keep to this by emptying a full buffer first.
    size_t room = TCP_IN_BUFFER - c->in_len;
    for (;;) {
        short events = POLLIN;
        if (c->ssl) {
            // Clears errors left by earlier OpenSSL calls on this thread: SSL_get_error looks at
            // that queue and could blame this read for them. The read is tried before any wait
            // because OpenSSL may already hold decrypted bytes that poll on the socket would not
            // show.
            ERR_clear_error();
            errno = 0;
            int n = SSL_read(c->ssl, c->in + c->in_len, static_cast<int>(room));
            if (n > 0) {
                c->in_len += static_cast<size_t>(n);
                return 1;
            }
            int e = SSL_get_error(c->ssl, n);
            if (e == SSL_ERROR_WANT_WRITE) {
                events = POLLOUT;
            } else if (e == SSL_ERROR_ZERO_RETURN) {
                c->eof = true;
                tcpi_set_error(c, TCP_ERR_SHUT_DOWN);
                return -1;
            } else if (e != SSL_ERROR_WANT_READ) {
                c->broken = true;
                tls_failure(c, e, "TLS read");
                return -1;
            }
        } else {
            ssize_t n = recv(c->fd, c->in + c->in_len, room, MSG_DONTWAIT);
            if (n > 0) {
                c->in_len += static_cast<size_t>(n);
                return 1;
            }
            if (n == 0) {
                c->eof = true;
                tcpi_set_error(c, TCP_ERR_SHUT_DOWN);
                return -1;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                c->broken = true;
                tcpi_set_error(c, tcpi_error_from_errno(errno));
                return -1;
            }
        }
        // A time-out does not mark the connection broken, so bytes still in the input buffer stay
        // for a later read.
        if (tcpi_wait_fd(c, c->fd, events, deadline) <= 0) return -1;
    }
}

// Send all of data before the deadline. Returns 1, or -1 (the connection is then broken).
int conn_send(TcpConn* c, const char* data, size_t len, int64_t deadline, int more = 0) {
    if (!conn_live(c)) return -1;
    // Partial sends just advance data and shorten len. A retry after WANT_READ or WANT_WRITE
    // repeats the same pointer and length, as OpenSSL requires of a repeated SSL_write.
    while (len > 0) {
        short events = POLLOUT;
        if (c->ssl) {
            ERR_clear_error();
            errno = 0;
            int chunk = len > (1u << 20) ? (1 << 20) : static_cast<int>(len);
            int n = SSL_write(c->ssl, data, chunk);
            if (n > 0) {
                data += n;
                len -= static_cast<size_t>(n);
                continue;
            }
            int e = SSL_get_error(c->ssl, n);
            if (e == SSL_ERROR_WANT_READ) {
                events = POLLIN;
            } else if (e != SSL_ERROR_WANT_WRITE) {
                c->broken = true;
                tls_failure(c, e, "TLS write");
                return -1;
            }
        } else {
            ssize_t n = send(c->fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT | more);
            if (n >= 0) {
                data += n;
                len -= static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                c->broken = true;
                tcpi_set_error(c, tcpi_error_from_errno(errno));
                return -1;
            }
        }
        // Part of the data may already be out, and the caller cannot know how much, so a time-out
        // ends the connection's use: anything written later would land at an unknown place in the
        // stream.
        if (tcpi_wait_fd(c, c->fd, events, deadline) <= 0) {
            c->broken = true;
            return -1;
        }
    }
    return 1;
}

// Plain TCP: the output buffer's bytes and then `data` in one system call where the socket takes them, so a
// large write costs one send (and, without Nagle, one segment train) instead of two. The buffer is dropped
// whether or not its bytes went out. Returns 1, or -1 (the connection is then broken).
int send_out_and(TcpConn* c, const char* data, size_t len, int64_t deadline) {
    if (!conn_live(c)) {
        c->out_len = 0;
        return -1;
    }
    iovec iov[2] = {{c->out, c->out_len}, {const_cast<char*>(data), len}};
    int first = 0;
    while (first < 2) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = static_cast<size_t>(2 - first);
        ssize_t n = sendmsg(c->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            size_t sent = static_cast<size_t>(n);
            // Steps over entries that went out whole, then trims the one cut in the middle. With
            // 100 buffered bytes, 50 of data and 120 sent, the first entry takes 100, `first`
            // becomes 1, and the second starts 20 bytes further with 30 left. A full send of 150
            // leaves `first` at 2 and ends the loop.
            while (first < 2 && sent >= iov[first].iov_len) {
                sent -= iov[first].iov_len;
                ++first;
            }
            if (first < 2) {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
                iov[first].iov_len -= sent;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            c->broken = true;
            c->out_len = 0;
            tcpi_set_error(c, tcpi_error_from_errno(errno));
            return -1;
        }
        if (tcpi_wait_fd(c, c->fd, POLLOUT, deadline) <= 0) {
            c->broken = true;
            c->out_len = 0;
            return -1;
        }
    }
    c->out_len = 0;
    return 1;
}

// Send the output buffer. Its bytes are dropped whether or not they went out.
int flush_out(TcpConn* c, int64_t deadline) {
    if (c->out_len == 0) return 1;
    int r = conn_send(c, c->out, c->out_len, deadline);
    // Emptied on failure too: after a failed send the connection is unusable, and a resend could
    // repeat bytes that have already left.
    c->out_len = 0;
    return r;
}

// Buffer data; what does not fit goes out after the buffer.
int append_out(TcpConn* c, const char* data, size_t len, int64_t deadline) {
    // len is compared with the free room rather than added to out_len, which could overflow for a
    // huge len. A buffer that becomes exactly full is flushed at once, so out_len stays below
    // TCP_OUT_BUFFER between calls.
    if (len <= TCP_OUT_BUFFER - c->out_len) {
        memcpy(c->out + c->out_len, data, len);
        c->out_len += len;
        return c->out_len == TCP_OUT_BUFFER ? flush_out(c, deadline) : 1;
    }
    // With 10 bytes of room and 25 to add, plain TCP sends buffer and data together. TLS cannot
    // use sendmsg on the raw socket, so the buffer goes first; then the data is buffered if it is
    // shorter than the buffer, or else sent directly without a copy.
    if (c->ssl == nullptr && c->out_len > 0) return send_out_and(c, data, len, deadline);
    if (flush_out(c, deadline) < 0) return -1;
    if (len < TCP_OUT_BUFFER) {
        memcpy(c->out, data, len);
        c->out_len = len;
        return 1;
    }
    return conn_send(c, data, len, deadline);
}

// Format into the output buffer (or a block of its own when longer) and buffer it; `now` first flushes what
// is buffered and sends the text at once.
__attribute__((format(printf, 3, 0))) int conn_vprintf(TcpConn* c, bool now, const char* format, va_list ap) {
    // Returns 1 when the text was buffered or sent, -1 when the connection failed, and 0 when the
    // text could not be formatted or no memory was left; 0 does not break the connection, though
    // `now` has already flushed older output.
    if (!conn_live(c)) return -1;
    int64_t deadline = write_deadline(c);
    if (now && flush_out(c, deadline) < 0) return -1;
    va_list again;
    // The first vsnprintf uses up ap, so a second formatting pass needs a copy of it.
    va_copy(again, ap);
    // The text is tried in place behind the buffered bytes. room + 1 leaves a place for the NUL,
    // so out must hold at least TCP_OUT_BUFFER + 1 bytes. When the text is cut off, out_len has
    // not moved, so the partial bytes are not sent.
    size_t room = TCP_OUT_BUFFER - c->out_len;
    int n = vsnprintf(c->out + c->out_len, room + 1, format, ap);
    int result;
    if (n < 0) {
        tcpi_set_error(c, TCP_ERR_INVALID);
        result = 0;
    } else if (static_cast<size_t>(n) <= room) {
        tcpi_tr_server(c, c->out + c->out_len, static_cast<size_t>(n));
        c->out_len += static_cast<size_t>(n);
        result = (now || c->out_len == TCP_OUT_BUFFER) ? flush_out(c, deadline) : 1;
    } else if (static_cast<size_t>(n) <= TCP_OUT_BUFFER) {
        if (flush_out(c, deadline) < 0) {
            result = -1;
        } else {
            vsnprintf(c->out, TCP_OUT_BUFFER + 1, format, again);
            tcpi_tr_server(c, c->out, static_cast<size_t>(n));
            c->out_len = static_cast<size_t>(n);
            result = (now || c->out_len == TCP_OUT_BUFFER) ? flush_out(c, deadline) : 1;
        }
    } else {
        size_t len = static_cast<size_t>(n);
        char* big = static_cast<char*>(malloc(len + 1));
        if (!big) {
            tcpi_set_error(c, TCP_ERR_NO_BUFFERS);
            result = 0;
        } else {
            vsnprintf(big, len + 1, format, again);
            tcpi_tr_server(c, big, len);
            result = flush_out(c, deadline) < 0 ? -1 : conn_send(c, big, len, deadline);
            free(big);
        }
    }
    va_end(again);
    return result;
}

// After our side is shut down: read and drop what the peer still sends until it has taken everything we sent
// (or closed its side), so that closing with unread input does not reset the connection and lose our last
// bytes in flight.
void linger_before_close(TcpConn* c, int64_t until) {
    bool peer_done = c->eof;
    char sink[4096];
    for (;;) {
        for (;;) {
            ssize_t n = recv(c->fd, sink, sizeof(sink), MSG_DONTWAIT);
            if (n > 0) continue;
            if (n == 0) peer_done = true;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) peer_done = true;
            break;
        }
        if (peer_done) return;
        // SIOCOUTQ gives the bytes that the peer has not yet acknowledged, unsent ones included.
        // At 0 the peer's system has taken everything; a failing ioctl ends the wait as well.
        int outq = 0;
        if (ioctl(c->fd, SIOCOUTQ, &outq) != 0 || outq <= 0) return;
        int64_t left = until - tcpi_now_ms();
        if (left <= 0) return;
        pollfd p{c->fd, POLLIN, 0};
        // Waits in slices of at most 20 ms, because an acknowledgement that empties the send queue
        // does not wake a poll for POLLIN. With 7 ms left it waits 7. This poll bypasses the wait
        // hooks.
        poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
    }
}

// Last step of tcp_dispose and tcp_close_connection: it frees the record, so the pointer must not
// be used afterwards. Nothing is sent here; flushing and the TLS close notice are
// tcp_close_connection's work. Input that was not read is wiped before its memory goes back.
void release(TcpConn* c) {
    wipe(c->in, c->in_len);
    if (c->ssl) SSL_free(c->ssl);
    c->ssl = nullptr;
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    tcpi_tr_close(c);
    c->magic = 0;
    delete c;
}

}  // namespace

// ---- Shared helpers ----

int64_t tcpi_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Turns a time-out into an absolute time: 30 seconds at 5000 ms gives 35000. Zero or less means
// wait without limit. Being absolute, one deadline can be handed through several waits without
// starting afresh.
int64_t tcpi_deadline(int seconds) {
    if (seconds <= 0) return TCPI_NO_DEADLINE;
    return tcpi_now_ms() + static_cast<int64_t>(seconds) * 1000;
}

void tcpi_set_error(TcpConn* c, int code) {
    t_last_error = code;
    if (c) c->last_error.store(code);
}

int tcpi_error_from_errno(int e) {
    switch (e) {
        case 0:
            return TCP_ERR_NONE;
        case EINTR:
            return TCP_ERR_INTERRUPTED;
        case EBADF:
            return TCP_ERR_BAD_HANDLE;
        case EACCES:
        case EPERM:
            return TCP_ERR_ACCESS;
        case EINVAL:
        case ENOTSOCK:
            return TCP_ERR_INVALID;
        case EMFILE:
        case ENFILE:
            return TCP_ERR_TOO_MANY_FILES;
        case EAGAIN:
            return TCP_ERR_WOULD_BLOCK;
        case EINPROGRESS:
        case EALREADY:
            return TCP_ERR_IN_PROGRESS;
        case EADDRINUSE:
            return TCP_ERR_ADDR_IN_USE;
        case EADDRNOTAVAIL:
            return TCP_ERR_ADDR_NOT_AVAIL;
        case ENETDOWN:
        case ENETUNREACH:
            return TCP_ERR_NET_DOWN;
        case ECONNABORTED:
            return TCP_ERR_ABORTED;
        case ECONNRESET:
            return TCP_ERR_RESET;
        case ENOBUFS:
        case ENOMEM:
            return TCP_ERR_NO_BUFFERS;
        case ENOTCONN:
            return TCP_ERR_NOT_CONNECTED;
        case EPIPE:
        case ESHUTDOWN:
            return TCP_ERR_SHUT_DOWN;
        case ETIMEDOUT:
            return TCP_ERR_TIMED_OUT;
        case ECONNREFUSED:
            return TCP_ERR_REFUSED;
        default:
            return TCP_ERR_FAILED;
    }
}

// Both hooks are loaded before the wait, so replacing them meanwhile does not change which `after`
// runs. tcpi_poll_fd records its error before `after` is called. Returns 1 when the descriptor is
// ready, 0 on time-out, -1 on failure.
int tcpi_wait_fd(TcpConn* c, int fd, short events, int64_t deadline) {
    TcpWaitHook before = g_wait_before.load(std::memory_order_acquire);
    TcpWaitHook after = g_wait_after.load(std::memory_order_acquire);
    if (before != nullptr) before();
    int r = tcpi_poll_fd(c, fd, events, deadline);
    if (after != nullptr) after();
    return r;
}

void tcp_set_wait_hook(TcpWaitHook before, TcpWaitHook after) {
    g_wait_before.store(before, std::memory_order_release);
    g_wait_after.store(after, std::memory_order_release);
}

int tcpi_poll_fd(TcpConn* c, int fd, short events, int64_t deadline) {
    for (;;) {
        int wait = -1;
        // The remaining time is worked out anew on each pass, so an interrupted poll does not
        // extend the wait. A poll that times out returns 0, loops, and is then reported here as
        // TCP_ERR_TIMED_OUT. Without a deadline `wait` stays -1, which poll takes as no limit.
        if (deadline != TCPI_NO_DEADLINE) {
            int64_t left = deadline - tcpi_now_ms();
            if (left <= 0) {
                tcpi_set_error(c, TCP_ERR_TIMED_OUT);
                return 0;
            }
            wait = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, wait);
        // Ready also covers POLLERR and POLLHUP, which poll reports unasked; the caller's next
        // read or write then finds the actual error.
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) {
            tcpi_set_error(c, tcpi_error_from_errno(errno));
            return -1;
        }
    }
}

// ---- Instance and threads ----

TcpInstance tcp_startup_ex(int flags, int timeout_s, const char* name) {
    (void)flags;
    if (!tcpi_tls_init()) {
        tcpi_set_error(nullptr, TCP_ERR_TLS);
        return 0;
    }
    auto inst = std::make_shared<TcpInstanceRec>();
    inst->name = name ? name : "";
    inst->timeout_s = timeout_s >= 1 ? timeout_s : TCPI_DEFAULT_TIMEOUT;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.next_instance == INT_MAX) {
        tcpi_set_error(nullptr, TCP_ERR_NO_BUFFERS);
        return 0;
    }
    inst->id = r.next_instance++;
    r.instances.emplace(inst->id, inst);
    return inst->id;
}

// Only takes the instance out of the registry. Connections hold their own shared reference in
// inst, so they go on working with its time-out and logging settings, and the record is freed with
// the last reference. Returns 0 for an unknown id.
int tcp_shutdown(TcpInstance instance) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.instances.erase(instance) ? 1 : 0;
}

int tcp_set_global(TcpInstance instance, int option, int value) {
    auto inst = find_instance(instance);
    if (!inst || option != TCP_GLOBAL_TIMEOUT || value < 1) {
        tcpi_set_error(nullptr, inst ? TCP_ERR_INVALID : TCP_ERR_BAD_HANDLE);
        return 0;
    }
    // Writes and accepts see the new value at their next call. Reads keep the timeout_s that the
    // connection copied in tcp_new or at accept.
    inst->timeout_s = value;
    return 1;
}

int tcp_set_global(TcpInstance instance, int option, const char* text) {
    auto inst = find_instance(instance);
    if (!inst || option != TCP_GLOBAL_CERTFILE || (text && strnlen(text, TCPI_MAX_PATH) >= TCPI_MAX_PATH)) {
        tcpi_set_error(nullptr, inst ? TCP_ERR_INVALID : TCP_ERR_BAD_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> lock(inst->mu);
    inst->cert_file = text ? text : "";
    return 1;
}

int tcp_set_global_logging(TcpInstance instance, const char* directory, const char* prefix, int mode) {
    auto inst = find_instance(instance);
    if (!inst) {
        tcpi_set_error(nullptr, TCP_ERR_BAD_HANDLE);
        return 0;
    }
    // Both texts are checked before either is stored, so a refused call changes nothing. Null
    // texts and a negative mode leave the setting as it is.
    if ((directory && strnlen(directory, TCPI_MAX_PATH) >= TCPI_MAX_PATH) ||
        (prefix && !tcpi_prefix_ok(prefix))) {
        tcpi_set_error(nullptr, TCP_ERR_INVALID);
        return 0;
    }
    std::lock_guard<std::mutex> lock(inst->mu);
    if (directory) inst->log_dir = directory;
    if (prefix) inst->log_prefix = prefix;
    if (mode >= 0) inst->log_mode.store(mode);
    return 1;
}

int tcp_get_global_logging(TcpInstance instance, char* directory_out, size_t size) {
    // The out text is emptied first so that it is valid on failure too. A directory that does not
    // fit is cut: with size 5 and a 9-character path, 4 characters and the NUL are stored.
    if (directory_out && size > 0) directory_out[0] = '\0';
    auto inst = find_instance(instance);
    if (!inst) {
        tcpi_set_error(nullptr, TCP_ERR_BAD_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> lock(inst->mu);
    if (directory_out && size > 0) {
        size_t n = inst->log_dir.size() < size - 1 ? inst->log_dir.size() : size - 1;
        memcpy(directory_out, inst->log_dir.data(), n);
        directory_out[n] = '\0';
    }
    return inst->log_mode.load();
}

int tcp_before() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.instances.empty() ? 0 : 1;
}

void tcp_after(int flag) {
    (void)flag;
    t_last_error = 0;
}

int tcp_is_available() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        tcpi_set_error(nullptr, tcpi_error_from_errno(errno));
        return 0;
    }
    close(fd);
    return 1;
}

int tcp_get_last_error(TcpConnection connection) {
    // A connection with a valid magic answers with its own error, even when other calls on this
    // thread have failed since. Otherwise the thread's last error is given.
    if (connection && connection->magic == TCPI_CONN_MAGIC) return connection->last_error.load();
    return t_last_error;
}

// The value is in network byte order, as inet_pton stores it. Malformed or null text gives 0,
// which is also what the all-zero address gives, so 0 cannot tell the two apart.
uint32_t tcp_string_to_ipv4(const char* text, uint32_t* out) {
    in_addr a{};
    uint32_t value = 0;
    if (text && inet_pton(AF_INET, text, &a) == 1) value = a.s_addr;
    if (out) *out = value;
    return value;
}

// ---- Listening ----

namespace {

std::atomic<TcpListenObserver> g_listen_observer{nullptr};

// tcp_listen's work; *errno_out is the system's reason when it fails.
int listen_on(int port, int backlog, const char* local_address, TcpListener* listener_out, int* errno_out) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!listener_out || port < 0 || port > 65535 ||
        (local_address && *local_address && inet_pton(AF_INET, local_address, &addr.sin_addr) != 1)) {
        tcpi_set_error(nullptr, TCP_ERR_INVALID);
        *errno_out = EINVAL;
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    auto l = std::make_shared<TcpListenerRec>();
    // Non-blocking, so that accept4 returns EAGAIN instead of blocking and the waiting is done
    // with a deadline in tcpi_wait_fd. From here on a failing return closes the socket through the
    // record's destructor.
    l->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l->fd < 0) {
        *errno_out = errno;
        tcpi_set_error(nullptr, tcpi_error_from_errno(errno));
        return -1;
    }
    int one = 1;
    setsockopt(l->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    socklen_t len = sizeof(addr);
    // The steps run in order and stop at the first that fails. getsockname overwrites addr with
    // the bound address, so port 0, for which the system picks a free port, ends up as the real
    // number in l->port.
    if (bind(l->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(l->fd, backlog > 0 ? backlog : TCPI_DEFAULT_BACKLOG) != 0 ||
        getsockname(l->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *errno_out = errno;
        tcpi_set_error(nullptr, tcpi_error_from_errno(errno));
        return -1;
    }
    l->port = ntohs(addr.sin_port);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // Looks for a free id starting at next_listener, skipping ids in use; after INT_MAX it goes on
    // at 1, so 0 is never handed out. With next_listener 5 and ids 5 and 6 taken, the new id is 7
    // and next_listener becomes 8.
    int id = r.next_listener;
    while (r.listeners.count(id)) id = id == INT_MAX ? 1 : id + 1;
    r.next_listener = id == INT_MAX ? 1 : id + 1;
    r.listeners.emplace(id, l);
    *listener_out = id;
    return 1;
}

}  // namespace

int tcp_listen(int port, int backlog, const char* local_address, TcpListener* listener_out) {
    int sys_errno = 0;
    int r = listen_on(port, backlog, local_address, listener_out, &sys_errno);
    // The observer is told of success and failure alike, after listen_on has let go of the
    // registry lock, so it may itself call functions that take it. An empty address is passed as
    // null, success as reason 0.
    TcpListenObserver observer = g_listen_observer.load();
    if (observer)
        observer(port, local_address && *local_address ? local_address : nullptr, r == 1 ? 0 : sys_errno);
    return r;
}

void tcp_set_listen_observer(TcpListenObserver observer) {
    g_listen_observer.store(observer);
}

int tcp_listener_port(TcpListener listener) {
    auto l = find_listener(listener);
    return l ? l->port : 0;
}

// The handle is erased under the lock, so no later lookup finds it, and `l` keeps the socket open
// until shutdown has run. Without that reference the destructor could close it first.
int tcp_stop_listening(TcpListener listener) {
    std::shared_ptr<TcpListenerRec> l;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mu);
        auto it = r.listeners.find(listener);
        if (it == r.listeners.end()) {
            tcpi_set_error(nullptr, TCP_ERR_BAD_HANDLE);
            return 0;
        }
        l = it->second;
        r.listeners.erase(it);
    }
    // Wake threads that wait on it; the socket closes when the last of them lets go.
    shutdown(l->fd, SHUT_RDWR);
    return 1;
}

int tcp_check_for_connection(TcpListener listener, int wait_ms) {
    auto l = find_listener(listener);
    if (!l) {
        tcpi_set_error(nullptr, TCP_ERR_BAD_HANDLE);
        return -1;
    }
    // While a thread is inside tcp_accept_connection it may take the very client that this poll
    // would report, so the check is refused.
    if (l->accepting.load() > 0) {
        tcpi_set_error(nullptr, TCP_ERR_IN_PROGRESS);
        return -1;
    }
    int64_t deadline = tcpi_now_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        int64_t left = deadline - tcpi_now_ms();
        pollfd p{l->fd, POLLIN, 0};
        int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) {
            if (p.revents & POLLIN) return 1;
            tcpi_set_error(nullptr, TCP_ERR_SHUT_DOWN);
            return -1;
        }
        if (r == 0) return 0;
        if (errno != EINTR) {
            tcpi_set_error(nullptr, tcpi_error_from_errno(errno));
            return -1;
        }
    }
}

int tcp_check_for_connections(const TcpListener* listeners, int count, int wait_ms, int* ready_out) {
    // Set to -1 before anything else, so it is defined on every later return. It holds an index
    // into `listeners`, also when that listener caused the failure; on a time-out it stays -1.
    if (ready_out) *ready_out = -1;
    if (!ready_out || count < 0 || count > TCP_CHECK_LISTENERS_MAX || (count > 0 && !listeners)) {
        tcpi_set_error(nullptr, TCP_ERR_INVALID);
        return -1;
    }
    // The records stay referenced while polled, so no socket closes under the wait.
    std::shared_ptr<TcpListenerRec> recs[TCP_CHECK_LISTENERS_MAX];
    pollfd fds[TCP_CHECK_LISTENERS_MAX];
    int index_of[TCP_CHECK_LISTENERS_MAX];
    int nfds = 0;
    int listed = 0;
    for (int i = 0; i < count; ++i) {
        // 0 marks an unused slot, as listen_on starts its ids at 1. Skipped slots make the poll
        // array shorter than the list, so index_of keeps the caller's index: for handles {0, 7,
        // 9}, fds[0] belongs to index 1 and fds[1] to index 2.
        if (listeners[i] == 0) continue;
        ++listed;
        auto l = find_listener(listeners[i]);
        if (!l) {
            *ready_out = i;
            tcpi_set_error(nullptr, TCP_ERR_BAD_HANDLE);
            return -1;
        }
        if (l->accepting.load() > 0) continue;  // its own accept takes the client
        fds[nfds] = pollfd{l->fd, POLLIN, 0};
        index_of[nfds] = i;
        recs[nfds++] = std::move(l);
    }
    // Every listed port is busy in an accept. When none is listed at all, the poll below has no
    // descriptors and simply sleeps for wait_ms, then returns 0.
    if (listed > 0 && nfds == 0) {
        tcpi_set_error(nullptr, TCP_ERR_IN_PROGRESS);
        return -1;
    }
    int64_t deadline = tcpi_now_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        int64_t left = deadline - tcpi_now_ms();
        int r = poll(fds, static_cast<nfds_t>(nfds), left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) {
            // The lowest index first: callers list their ports in the order they are to be served.
            for (int k = 0; k < nfds; ++k) {
                if (fds[k].revents == 0) continue;
                *ready_out = index_of[k];
                if ((fds[k].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (fds[k].revents & POLLIN))
                    return 1;
                tcpi_set_error(nullptr, TCP_ERR_SHUT_DOWN);
                return -1;
            }
        }
        if (r == 0) return 0;
        if (r < 0 && errno != EINTR) {
            tcpi_set_error(nullptr, tcpi_error_from_errno(errno));
            return -1;
        }
    }
}

// ---- Connections ----

TcpConnection tcp_new(TcpInstance instance, int kind, int flags, int reserved) {
    (void)flags;
    (void)reserved;
    auto inst = find_instance(instance);
    if (!inst || kind != 1) {
        tcpi_set_error(nullptr, inst ? TCP_ERR_INVALID : TCP_ERR_BAD_HANDLE);
        return nullptr;
    }
    TcpConn* c = new (std::nothrow) TcpConn;
    if (!c) {
        tcpi_set_error(nullptr, TCP_ERR_NO_BUFFERS);
        return nullptr;
    }
    c->inst = inst;
    c->timeout_s = inst->timeout_s.load();
    return c;
}

int tcp_accept_connection(TcpListener listener, TcpConnection connection) {
    if (!conn_ok(connection)) return 0;
    TcpConn* c = connection;
    if (c->accepted || c->fd >= 0) {
        tcpi_set_error(c, TCP_ERR_INVALID);
        return 0;
    }
    auto l = find_listener(listener);
    if (!l) {
        tcpi_set_error(c, TCP_ERR_BAD_HANDLE);
        return 0;
    }
    // Counts this thread as accepting for as long as the scope lasts, on every return path. The
    // two check functions read the count and stay away from a listener that is in use.
    struct Busy {
        std::atomic<int>& n;
        explicit Busy(std::atomic<int>& count) : n(count) { ++n; }
        ~Busy() { --n; }
    } busy(l->accepting);
    int64_t deadline = tcpi_deadline(c->inst->timeout_s.load());
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int fd = accept4(l->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            int one = 1;
            // Output is buffered here and flushed whole; do not let the kernel hold back the tail.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            c->fd = fd;
            c->peer = peer;
            c->accepted = true;
            // Replaces a value set with tcp_set_timeout before the accept; set the connection's
            // own time-out afterwards.
            c->timeout_s = c->inst->timeout_s.load();
            return 1;
        }
        int e = errno;
        if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == ENETDOWN || e == ENOPROTOOPT ||
            e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == ENETUNREACH) {
            continue;  // that client is gone; take the next
        }
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (tcpi_wait_fd(c, l->fd, POLLIN, deadline) <= 0) return 0;
            continue;
        }
        tcpi_set_error(c, tcpi_error_from_errno(e));
        return 0;
    }
}

// Frees the connection at once: buffered output is lost, and neither a TLS close notice nor a
// linger takes place. Null is ignored.
void tcp_dispose(TcpConnection connection) {
    if (!connection || connection->magic != TCPI_CONN_MAGIC) return;
    release(connection);
}

int tcp_abort(TcpConnection connection) {
    if (!connection || connection->magic != TCPI_CONN_MAGIC) return 0;
    // Shuts both directions but frees nothing, so a thread waiting in poll on this socket wakes up
    // and finds the end of the stream or an error. The owner still has to close or dispose of the
    // connection.
    int fd = connection->fd;
    if (fd < 0) return 0;
    return ::shutdown(fd, SHUT_RDWR) == 0 ? 1 : 0;
}

// Frees any connection that passes conn_ok, whatever the result: 1 when the pending output was
// handed to the system, -1 when some was lost, 0 when nothing was done. One that was never
// accepted goes straight to release.
int tcp_close_connection(TcpConnection connection) {
    if (!conn_ok(connection)) return 0;
    TcpConn* c = connection;
    int result = 1;
    if (c->fd >= 0) {
        int64_t deadline = write_deadline(c);
        if (c->broken) {
            if (c->out_len > 0) result = -1;
            c->out_len = 0;
        } else if (flush_out(c, deadline) < 0) {
            result = -1;
        }
        if (c->ssl && !c->broken) {
            for (;;) {
                ERR_clear_error();
                int r = SSL_shutdown(c->ssl);
                if (r >= 0) break;  // our close notice is out; the peer's is not waited for
                int e = SSL_get_error(c->ssl, r);
                if (e != SSL_ERROR_WANT_WRITE || tcpi_wait_fd(c, c->fd, POLLOUT, deadline) <= 0) break;
            }
            ERR_clear_error();
        }
        // Only our sending side is closed; the receiving side stays open for linger_before_close
        // to drain. The linger ends after 2 seconds or at the write deadline, whichever comes
        // first: with a 30-second time-out of which the flush took 29, 1 second is left.
        shutdown(c->fd, SHUT_WR);
        int64_t until = tcpi_now_ms() + TCPI_LINGER_MS;
        if (deadline != TCPI_NO_DEADLINE && deadline < until) until = deadline;
        linger_before_close(c, until);
        tcpi_tr_note(c, result == 1 ? "connection closed" : "connection closed; pending output lost");
    }
    release(c);
    return result;
}

int tcp_getpeername(TcpConnection connection, char* out, size_t size, int flags) {
    (void)flags;
    if (out && size > 0) out[0] = '\0';
    if (!conn_ok(connection)) return 0;
    char text[INET_ADDRSTRLEN];
    if (!out || !connection->accepted ||
        !inet_ntop(AF_INET, &connection->peer.sin_addr, text, sizeof(text)) || strlen(text) >= size) {
        tcpi_set_error(connection, TCP_ERR_INVALID);
        return 0;
    }
    memcpy(out, text, strlen(text) + 1);
    return 1;
}

uint32_t tcp_getpeeraddress_v4(TcpConnection connection) {
    if (!conn_ok(connection) || !connection->accepted) return 0;
    return connection->peer.sin_addr.s_addr;
}

int tcp_set_socket_flags(TcpConnection connection, int flags) {
    if (!conn_ok(connection)) return 0;
    // Unknown flags fail the call before anything is changed. Keepalive can only be switched on:
    // passing 0 succeeds and leaves the socket as it was.
    if (connection->fd < 0 || (flags & ~TCP_SOCKFLAG_KEEPALIVE) != 0) {
        tcpi_set_error(connection, TCP_ERR_INVALID);
        return 0;
    }
    if (flags & TCP_SOCKFLAG_KEEPALIVE) {
        int one = 1;
        if (setsockopt(connection->fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) != 0) {
            tcpi_set_error(connection, tcpi_error_from_errno(errno));
            return 0;
        }
    }
    return 1;
}

void tcp_set_client_data(TcpConnection connection, void* data) {
    if (conn_ok(connection)) connection->client_data.store(data);
}

void* tcp_get_client_data(TcpConnection connection) {
    return conn_ok(connection) ? connection->client_data.load() : nullptr;
}

int tcp_set_timeout(TcpConnection connection, int seconds) {
    if (!conn_ok(connection)) return 0;
    if (seconds < 0) {
        tcpi_set_error(connection, TCP_ERR_INVALID);
        return 0;
    }
    connection->timeout_s = seconds;
    return 1;
}

int tcp_is_secure(TcpConnection connection) {
    if (!connection || connection->magic != TCPI_CONN_MAGIC) return 0;
    return connection->ssl && !connection->broken ? 1 : 0;
}

int tcp_starttls(TcpConnection connection, const char* certfile, int mode, unsigned flags) {
    (void)flags;
    // 0 means that TLS was not started but the connection was not broken by it, -1 that it can no
    // longer be used, 1 that later reads and writes go through c->ssl.
    if (!conn_ok(connection)) return 0;
    TcpConn* c = connection;
    if (mode != 0 || c->ssl || c->fd < 0) {
        tcpi_set_error(c, TCP_ERR_INVALID);
        return 0;
    }
    if (c->broken) {
        tcpi_set_error(c, TCP_ERR_SHUT_DOWN);
        return -1;
    }
    std::string path;
    if (certfile && *certfile) {
        path = certfile;
    } else {
        std::lock_guard<std::mutex> lock(c->inst->mu);
        path = c->inst->cert_file;
    }
    if (path.empty()) {
        tcpi_set_error(c, TCP_ERR_NO_CERT);
        tcpi_tr_note(c, "TLS not started: no certificate file");
        return 0;
    }
    SSL_CTX* ctx = tcpi_tls_context(c->inst.get(), path, c);
    if (!ctx) {
        tcpi_tr_note(c, "TLS not started: the certificate file cannot be used");
        return 0;
    }
    int64_t deadline = write_deadline(c);
    // Replies that are still buffered belong to the plain-text part, so they must leave before the
    // handshake starts; afterwards they would go out encrypted.
    if (flush_out(c, deadline) < 0) {
        SSL_CTX_free(ctx);
        return -1;
    }
    // Bytes that came before the handshake were sent in plain text: never read them as if they came over TLS.
    size_t dropped = c->in_len - c->in_pos;
    wipe(c->in, c->in_len);
    c->in_pos = c->in_len = 0;
    c->tr.mid_line = false;
    if (dropped > 0) {
        char note[96];
        snprintf(note, sizeof(note), "%zu bytes received in plain text before TLS discarded", dropped);
        tcpi_tr_note(c, note);
    }
    SSL* ssl = tcpi_tls_new(ctx, c->fd);
    SSL_CTX_free(ctx);
    if (!ssl) {
        tcpi_set_error(c, TCP_ERR_TLS);
        return 0;
    }
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_do_handshake(ssl);
        if (r == 1) break;
        int e = SSL_get_error(ssl, r);
        short events;
        if (e == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (e == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            // Handshake bytes may already be on the wire, so plain text cannot be resumed. ssl is
            // freed here because c->ssl is set only after success and release would not find it.
            tls_failure(c, e, "TLS handshake");
            SSL_free(ssl);
            c->broken = true;
            return -1;
        }
        if (tcpi_wait_fd(c, c->fd, events, deadline) <= 0) {
            tcpi_tr_note(c, "TLS handshake failed: no answer in time");
            SSL_free(ssl);
            c->broken = true;
            return -1;
        }
    }
    c->ssl = ssl;
    char note[160];
    snprintf(note, sizeof(note), "TLS started: %s, %s", SSL_get_version(ssl), SSL_get_cipher_name(ssl));
    tcpi_tr_note(c, note);
    return 1;
}

int tcp_gets(TcpConnection connection, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    if (!conn_ok(connection)) return 0;
    TcpConn* c = connection;
    if (!buffer || size < 2) {
        tcpi_set_error(c, TCP_ERR_INVALID);
        return 0;
    }
    if (!conn_live(c)) return -1;
    int64_t deadline = tcpi_deadline(c->timeout_s.load());
    size_t want = static_cast<size_t>(size) - 1;
    size_t got = 0;
    for (;;) {
        size_t avail = c->in_len - c->in_pos;
        // Looks only as far as the caller's buffer can take. With want 9 and 20 bytes waiting, the
        // first 9 are searched: an LF at index 4 gives 5 bytes, none gives 9. What follows stays
        // in the input buffer for the next call.
        size_t take = avail < want - got ? avail : want - got;
        const char* p = c->in + c->in_pos;
        const char* lf = static_cast<const char*>(memchr(p, '\n', take));
        if (lf) take = static_cast<size_t>(lf - p) + 1;
        if (lf || got + take == want) {
            memcpy(buffer + got, p, take);
            wipe(c->in + c->in_pos, take);
            c->in_pos += take;
            got += take;
            buffer[got] = '\0';
            tcpi_tr_client_line(c, buffer, got);
            return static_cast<int>(got);
        }
        if (avail == TCP_IN_BUFFER) {
            // A full read-ahead buffer and still no line end: hand it over and read on.
            memcpy(buffer + got, p, avail);
            got += avail;
            wipe(c->in, TCP_IN_BUFFER);
            c->in_pos = c->in_len = 0;
        }
        if (conn_fill(c, deadline) < 0) {
            // On failure `buffer` holds only what a full read-ahead buffer handed over earlier;
            // the rest of an unfinished line is still in c->in, so after a time-out a later call
            // can find it.
            buffer[got] = '\0';
            return -1;
        }
    }
}

int tcp_read(TcpConnection connection, void* buffer, int size, int count) {
    if (!conn_ok(connection)) return 0;
    TcpConn* c = connection;
    if (!buffer || size < 0 || count < 0 || count > size) {
        tcpi_set_error(c, TCP_ERR_INVALID);
        return 0;
    }
    if (count == 0) return 1;
    if (!conn_live(c)) return -1;
    char* out = static_cast<char*>(buffer);
    int64_t deadline = tcpi_deadline(c->timeout_s.load());
    size_t need = static_cast<size_t>(count);
    size_t got = 0;
    for (;;) {
        size_t avail = c->in_len - c->in_pos;
        // Either exactly count bytes are returned or the call fails: a short read is not reported.
        // A request that fits the input buffer is left to gather there, and only then copied in
        // one piece.
        if (avail >= need - got) {
            memcpy(out + got, c->in + c->in_pos, need - got);
            wipe(c->in + c->in_pos, need - got);
            c->in_pos += need - got;
            tcpi_tr_client_data(c, out, need);
            return count;
        }
        if (need - got > TCP_IN_BUFFER) {
            // Longer than the read-ahead buffer: take what is there and read on.
            memcpy(out + got, c->in + c->in_pos, avail);
            wipe(c->in + c->in_pos, avail);
            got += avail;
            c->in_pos = c->in_len = 0;
        }
        if (conn_fill(c, deadline) < 0) return -1;
    }
}

namespace {

// The argument checks of tcp_printf and tcp_bprintf, then the formatted write (`now`: at once).
__attribute__((format(printf, 3, 0))) int checked_vprintf(TcpConnection connection, bool now,
                                                          const char* format, va_list ap) {
    if (!conn_ok(connection)) return 0;
    if (!format) {
        tcpi_set_error(connection, TCP_ERR_INVALID);
        return 0;
    }
    return conn_vprintf(connection, now, format, ap);
}

}  // namespace

int tcp_printf(TcpConnection connection, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = checked_vprintf(connection, false, format, ap);
    va_end(ap);
    return r;
}

int tcp_bprintf(int flags, TcpConnection connection, const char* format, ...) {
    (void)flags;
    va_list ap;
    va_start(ap, format);
    int r = checked_vprintf(connection, true, format, ap);
    va_end(ap);
    if (r == 1) conn_quickack(connection);
    return r;
}

int tcp_puts(TcpConnection connection, const char* text) {
    if (!conn_ok(connection)) return 0;
    if (!text) {
        tcpi_set_error(connection, TCP_ERR_INVALID);
        return 0;
    }
    if (!conn_live(connection)) return -1;
    size_t len = strlen(text);
    tcpi_tr_server(connection, text, len);
    return append_out(connection, text, len, write_deadline(connection));
}

int tcp_write(TcpConnection connection, const void* data, size_t length) {
    if (!conn_ok(connection)) return 0;
    if (!data && length != 0) {
        tcpi_set_error(connection, TCP_ERR_INVALID);
        return 0;
    }
    if (!conn_live(connection)) return -1;
    if (length == 0) return 1;
    tcpi_tr_server(connection, static_cast<const char*>(data), length);
    return append_out(connection, static_cast<const char*>(data), length, write_deadline(connection));
}

int tcp_write_file(TcpConnection connection, int fd, int64_t offset, uint64_t count) {
    // Returns 1 when sent, 0 when the caller must send the bytes itself, -1 when the connection
    // cannot be used, -2 when the file ended before count bytes; then part of it may already have
    // gone out.
    if (!conn_ok(connection) || fd < 0 || offset < 0) return 0;
    TcpConn* c = connection;
    if (!conn_live(c)) return -1;
    // The bytes must pass through the library: TLS encrypts them, a transcript records them.
    if (c->ssl != nullptr || c->inst->log_mode.load(std::memory_order_relaxed) != 0) return 0;
    if (count == 0) return 1;
    const int64_t deadline = write_deadline(c);
    // What is buffered goes first, held back so that it leaves with the file's first bytes.
    if (c->out_len > 0) {
        const int r = conn_send(c, c->out, c->out_len, deadline, MSG_MORE);
        c->out_len = 0;
        if (r < 0) return -1;
    }
    off_t at = static_cast<off_t>(offset);
    // Falling back with 0 is possible only while no file byte has been sent, since the caller
    // would then send the whole range again and repeat what went out.
    bool any = false;
    while (count > 0) {
        const size_t chunk = count > (1u << 30) ? (1u << 30) : static_cast<size_t>(count);
        const ssize_t n = sendfile(c->fd, fd, &at, chunk);
        if (n > 0) {
            count -= static_cast<uint64_t>(n);
            any = true;
            continue;
        }
        if (n == 0) return -2;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (tcpi_wait_fd(c, c->fd, POLLOUT, deadline) <= 0) {
                c->broken = true;
                return -1;
            }
            continue;
        }
        // A file the kernel cannot send from: the caller sends its bytes.
        if (!any &&
            (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ESPIPE || errno == EBADF))
            return 0;
        c->broken = true;
        tcpi_set_error(c, tcpi_error_from_errno(errno));
        return -1;
    }
    return 1;
}

int tcp_flush(TcpConnection connection) {
    if (!conn_ok(connection)) return 0;
    // An empty buffer counts as flushed, even on a broken connection, whose failure then shows at
    // the next write.
    int r = connection->out_len == 0 ? 1 : flush_out(connection, write_deadline(connection));
    if (r == 1) conn_quickack(connection);
    return r;
}

int tcp_debug_fprintf(TcpConnection connection, const char* format, ...) {
    if (!conn_ok(connection) || !format) return 0;
    char small[1024];
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof(small), format, ap);
    va_end(ap);
    int r = 0;
    // A result of 1024 or more was cut, as the NUL needs the last byte: 1023 characters fit, 1024
    // go to the heap. The copy `again` is needed because the first pass used up ap.
    if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
        r = tcpi_tr_text(connection, small, static_cast<size_t>(n));
    } else if (n >= 0) {
        char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (big) {
            vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
            r = tcpi_tr_text(connection, big, static_cast<size_t>(n));
            free(big);
        }
    }
    va_end(again);
    return r;
}
