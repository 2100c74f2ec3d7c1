// The load driver's client connection.
#include "bench/imap-load/conn.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// One TLS context for all connections. conn_tls_setup writes it and g_verify before the threads
// start, and open() then reads both without a lock.
SSL_CTX* g_ctx = nullptr;
bool g_verify = false;

// The longest response text kept for parsing; the rest of a line is counted and dropped.
constexpr size_t CONN_LINE_KEEP = 4096;

std::string base64(const std::string& in) {
    static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep bytes above 127 from being sign-extended into the other bits. "Man" gives
        // 0x4D616E, cut into 19, 22, 5 and 46: "TWFu".
        uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
        out += B64[v >> 18];
        out += B64[(v >> 12) & 63];
        out += B64[(v >> 6) & 63];
        out += B64[v & 63];
    }
    // One byte left fills two characters, so "M" gives "TQ=="; two bytes, in the next branch, fill
    // three, so "Ma" gives "TWE=".
    if (i + 1 == in.size()) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        out += B64[v >> 18];
        out += B64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += B64[v >> 18];
        out += B64[(v >> 12) & 63];
        out += B64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // In an IMAP quoted string the quote and the backslash take a backslash. CR and LF cannot
        // stand in one at all, so callers must not pass them.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int conn_tls_setup(const LoadTarget& t) {
    // Once a context exists a further call changes nothing, even with other verify settings: those
    // of the first TLS target hold.
    if (t.tls == LoadTls::NONE || g_ctx != nullptr) return 1;
    g_ctx = SSL_CTX_new(TLS_client_method());
    if (g_ctx == nullptr) {
        std::fprintf(stderr, "imap-load: no TLS context\n");
        return 0;
    }
    g_verify = t.verify;
    if (t.verify) {
        SSL_CTX_set_verify(g_ctx, SSL_VERIFY_PEER, nullptr);
        int ok = t.cafile.empty() ? SSL_CTX_set_default_verify_paths(g_ctx)
                                  : SSL_CTX_load_verify_locations(g_ctx, t.cafile.c_str(), nullptr);
        if (ok != 1) {
            std::fprintf(stderr, "imap-load: cannot load the certificates to check against\n");
            return 0;
        }
    } else {
        SSL_CTX_set_verify(g_ctx, SSL_VERIFY_NONE, nullptr);
    }
    // Every login is a new session, as for a client starting afresh: no resumption.
    SSL_CTX_set_session_cache_mode(g_ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(g_ctx, SSL_OP_NO_TICKET);
    return 1;
}

int LoadConn::fail(const std::string& why) {
    // Callers build `why`, errno text included, before close() can change errno. The 0 lets them
    // write `return fail(...)`.
    error_ = why;
    close();
    return 0;
}

std::string LoadConn::next_tag() {
    char tag[16];
    std::snprintf(tag, sizeof tag, "L%u", ++tag_no_);
    return tag;
}

int LoadConn::open(const LoadTarget& t) {
    // An object can be opened again: the old connection and its unread bytes go, while the byte
    // counts and tag numbers run on.
    close();
    error_.clear();
    beg_ = end_ = 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(t.port));
    if (::inet_pton(AF_INET, t.host.c_str(), &sa.sin_addr) != 1) return fail("host must be an IPv4 address");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
    // Set before connect, which on Linux is bounded by the send timeout too.
    timeval tv{t.timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    if (!t.nagle) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        return fail(std::string("connect: ") + std::strerror(errno));
    }
    auto start_tls = [&]() -> int {
        // ssl_ is set before the handshake starts, so on a failure fail() frees it through
        // close().
        ssl_ = SSL_new(g_ctx);
        if (ssl_ == nullptr) return fail("SSL_new");
        SSL_set_fd(ssl_, fd_);
        if (g_verify) SSL_set1_host(ssl_, t.host.c_str());
        if (SSL_connect(ssl_) != 1) {
            char msg[256];
            ERR_error_string_n(ERR_get_error(), msg, sizeof msg);
            return fail(std::string("TLS handshake: ") + msg);
        }
        return 1;
    };
    // With direct TLS the handshake comes before the greeting. With STARTTLS the greeting and one
    // command go in clear text first, and no second greeting follows the handshake.
    if (t.tls == LoadTls::DIRECT && start_tls() != 1) return 0;
    std::string line;
    if (read_response(&line) != 1) return fail("no greeting");
    if (line.rfind("* OK", 0) != 0 && line.rfind("* PREAUTH", 0) != 0) return fail("greeting: " + line);
    if (t.tls == LoadTls::STARTTLS) {
        if (command("STARTTLS") != 1) return fail("STARTTLS refused");
        // Whatever else arrived with the reply was read in clear text and must not be taken for a
        // response inside TLS.
        beg_ = end_ = 0;
        if (start_tls() != 1) return 0;
    }
    return 1;
}

void LoadConn::close() {
    // Both members are reset, so a repeated call, as from the destructor after logout(), does
    // nothing. SSL_free leaves the socket open, since SSL_set_fd does not hand over its ownership;
    // hence the separate close below.
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int LoadConn::write_all(const char* data, size_t len) {
    while (len > 0) {
        ssize_t n;
        if (ssl_ != nullptr) {
            // SSL_write takes an int, so larger data goes in pieces of at most 1 << 30 bytes.
            int chunk = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
            n = SSL_write(ssl_, data, chunk);
        } else {
            // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
            // SIGPIPE.
            n = ::send(fd_, data, len, MSG_NOSIGNAL);
        }
        if (n <= 0) {
            // An interrupted send is repeated; a timeout has another errno and ends the write with
            // 0.
            if (ssl_ == nullptr && n < 0 && errno == EINTR) continue;
            return 0;
        }
        data += n;
        len -= static_cast<size_t>(n);
        bytes_out_ += static_cast<uint64_t>(n);
    }
    return 1;
}

int LoadConn::fill() {
    if (fd_ < 0) return 0;
    if (beg_ == end_) beg_ = end_ = 0;
    // Moving the unread bytes makes pointers into buf_ stale, so read_response searches for the
    // line end again after a refill. If they fill the whole buffer there is no room to read into,
    // and the result is 0.
    if (end_ == sizeof buf_) {
        std::memmove(buf_, buf_ + beg_, end_ - beg_);
        end_ -= beg_;
        beg_ = 0;
    }
    if (end_ == sizeof buf_) return 0;
    for (;;) {
        ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, buf_ + end_, static_cast<int>(sizeof buf_ - end_))
                                    : ::recv(fd_, buf_ + end_, sizeof buf_ - end_, 0);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            bytes_in_ += static_cast<uint64_t>(n);
            return 1;
        }
        if (ssl_ == nullptr && n < 0 && errno == EINTR) continue;
        return 0;
    }
}

int LoadConn::read_response(std::string* line_out) {
    line_out->clear();
    bool keep = true;
    for (;;) {
        // One physical line.
        const char* lf = nullptr;
        for (;;) {
            lf = static_cast<const char*>(std::memchr(buf_ + beg_, '\n', end_ - beg_));
            if (lf != nullptr) break;
            if (beg_ > 0) {
                std::memmove(buf_, buf_ + beg_, end_ - beg_);
                end_ -= beg_;
                beg_ = 0;
            }
            if (end_ == sizeof buf_) {
                // A line longer than the buffer: keep what fits, drop all but its tail (a literal's count).
                if (keep) line_out->append(buf_, CONN_LINE_KEEP);
                keep = false;
                // The longest marker accepted below takes 22 bytes ('{', 18 digits, '+', '}' and
                // CR), so a tail of 32 holds it whole.
                constexpr size_t TAIL = 32;
                std::memmove(buf_, buf_ + end_ - TAIL, TAIL);
                end_ = TAIL;
            }
            if (fill() != 1) return 0;
        }
        size_t len = static_cast<size_t>(lf - (buf_ + beg_));
        const char* line = buf_ + beg_;
        size_t text = len > 0 && line[len - 1] == '\r' ? len - 1 : len;
        // A literal announced at the end of the line: {n} or {n+}.
        uint64_t literal = 0;
        bool has_literal = false;
        if (text >= 3 && line[text - 1] == '}') {
            // Walks back from the '}'. For "{310+}" i steps over the '+', digits_end marks the end
            // of the digits, and i comes to rest on the '3'.
            size_t i = text - 1;
            if (i > 0 && line[i - 1] == '+') --i;
            size_t digits_end = i;
            while (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9') --i;
            // At most 18 digits are accepted, which cannot overflow 64 bits. An ending such as
            // "{}" or "abc}" announces no literal.
            if (i > 0 && line[i - 1] == '{' && digits_end > i && digits_end - i < 19) {
                has_literal = true;
                for (size_t k = i; k < digits_end; ++k)
                    literal = literal * 10 + static_cast<uint64_t>(line[k] - '0');
            }
        }
        if (keep) {
            size_t room =
                CONN_LINE_KEEP - (line_out->size() < CONN_LINE_KEEP ? line_out->size() : CONN_LINE_KEEP);
            line_out->append(line, text < room ? text : room);
            if (has_literal) keep = false;  // the text before the first literal is all a caller needs
        }
        beg_ += len + 1;
        if (!has_literal) return 1;
        // The literal is passed over by count, across refills: with 40 of 1000 bytes buffered,
        // take is 40 and fill() brings more. The outer loop then reads what follows it in the same
        // response, such as ")".
        while (literal > 0) {
            if (beg_ == end_ && fill() != 1) return 0;
            uint64_t have = end_ - beg_;
            uint64_t take = have < literal ? have : literal;
            beg_ += static_cast<size_t>(take);
            literal -= take;
        }
    }
}

int LoadConn::read_tagged(const std::string& tag, long* exists_out) {
    std::string line;
    for (;;) {
        if (read_response(&line) != 1) {
            error_ = "connection lost";
            return 0;
        }
        // The space required after the tag keeps "L1" from matching "L10 OK".
        if (line.size() > tag.size() && line.compare(0, tag.size(), tag) == 0 && line[tag.size()] == ' ') {
            if (line.compare(tag.size() + 1, 2, "OK") == 0) return 1;
            error_ = line;
            return 0;
        }
        // " EXISTS" has 7 characters and the shortest such line, "* 1 EXISTS", has 10; the number
        // starts at offset 2. If no such line comes, *exists_out keeps its old value.
        if (exists_out != nullptr && line.size() > 9 && line.compare(line.size() - 7, 7, " EXISTS") == 0) {
            *exists_out = std::strtol(line.c_str() + 2, nullptr, 10);
        }
    }
}

int LoadConn::command(const std::string& cmd, long* exists_out) {
    std::string tag = next_tag();
    // The whole line is sent without waiting for a continuation, so cmd must not hold a
    // synchronising literal.
    std::string line = tag + " " + cmd + "\r\n";
    if (write_all(line.data(), line.size()) != 1) {
        error_ = "write failed";
        return 0;
    }
    return read_tagged(tag, exists_out);
}

int LoadConn::login(const std::string& user, const std::string& pass, bool sasl_plain) {
    if (!sasl_plain) return command("LOGIN " + quoted(user) + " " + quoted(pass));
    std::string tag = next_tag();
    std::string line = tag + " AUTHENTICATE PLAIN\r\n";
    if (write_all(line.data(), line.size()) != 1) return 0;
    std::string reply;
    if (read_response(&reply) != 1 || reply.rfind("+", 0) != 0) {
        error_ = "no continuation for AUTHENTICATE: " + reply;
        return 0;
    }
    // The explicit length is needed because a C string would end at the NUL. The first field, the
    // authorization identity, is empty: user "a" and password "b" make the bytes 00 61 00 62, sent
    // as "AGEAYg==".
    std::string token = base64(std::string("\0", 1) + user + std::string("\0", 1) + pass) + "\r\n";
    if (write_all(token.data(), token.size()) != 1) return 0;
    return read_tagged(tag, nullptr);
}

int LoadConn::append(const std::string& mailbox, const std::string& message) {
    std::string tag = next_tag();
    char head[512];
    std::snprintf(head, sizeof head, "%s APPEND %s (\\Seen) {%zu}\r\n", tag.c_str(), quoted(mailbox).c_str(),
                  message.size());
    if (write_all(head, std::strlen(head)) != 1) return 0;
    std::string reply;
    // The message waits for the server's "+". After a refusal none of it is sent, since the server
    // would read its lines as commands.
    if (read_response(&reply) != 1) return 0;
    if (reply.rfind("+", 0) != 0) {
        error_ = "APPEND refused: " + reply;
        return 0;
    }
    if (write_all(message.data(), message.size()) != 1 || write_all("\r\n", 2) != 1) return 0;
    return read_tagged(tag, nullptr);
}

void LoadConn::logout() {
    // The result is ignored because the connection is closed either way.
    if (fd_ >= 0) (void)command("LOGOUT");
    close();
}
