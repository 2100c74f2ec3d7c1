// One IMAP client connection for the load driver: plain, STARTTLS or direct TLS (OpenSSL), blocking with
// socket timeouts so that no read waits forever, and a reader that follows literals.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum class LoadTls { NONE, STARTTLS, DIRECT };

struct LoadTarget {
    std::string host = "127.0.0.1";
    int port = 143;
    LoadTls tls = LoadTls::NONE;
    bool verify = false;  // check the server's certificate against cafile (or the system's roots)
    std::string cafile;
    int timeout_s = 30;  // per read and write
    bool nagle = false;  // leave Nagle's algorithm on (TCP_NODELAY off), as many clients do
};

// Sets up the shared TLS context once, before any thread connects. Returns 1, or 0 with a message.
int conn_tls_setup(const LoadTarget& t);

class LoadConn {
public:
    LoadConn() = default;
    ~LoadConn() { close(); }
    LoadConn(const LoadConn&) = delete;
    LoadConn& operator=(const LoadConn&) = delete;

    // Connects, runs TLS as the target says (STARTTLS included) and reads the greeting. Returns 1, or 0 with
    // the reason in error().
    int open(const LoadTarget& t);
    // LOGIN with quoted strings, or AUTHENTICATE PLAIN through a continuation. Returns 1 on OK.
    int login(const std::string& user, const std::string& pass, bool sasl_plain);
    // Sends "<tag> <command>" and reads to the tagged reply. Returns 1 on OK, 0 on NO/BAD or a lost
    // connection. Untagged response bytes are added to bytes_in(); `exists_out` gets the last "* n EXISTS".
    int command(const std::string& command, long* exists_out = nullptr);
    // APPEND of `message` (CR LF lines) to `mailbox` with a synchronising literal; the line's closing CR LF
    // goes in a write of its own. Returns 1 on OK.
    int append(const std::string& mailbox, const std::string& message);
    void logout();
    void close();

    const std::string& error() const { return error_; }
    uint64_t bytes_in() const { return bytes_in_; }
    uint64_t bytes_out() const { return bytes_out_; }

private:
    int write_all(const char* data, size_t len);
    int fill();
    // One logical response line: literals are read into the line's byte count but not kept. Returns 1, or 0
    // when the connection is lost. `line_out` holds the text up to the first literal (bounded).
    int read_response(std::string* line_out);
    int read_tagged(const std::string& tag, long* exists_out);
    int fail(const std::string& why);
    std::string next_tag();

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    char buf_[65536];
    size_t beg_ = 0, end_ = 0;
    uint64_t bytes_in_ = 0, bytes_out_ = 0;
    unsigned tag_no_ = 0;
    std::string error_;
};
