// Records and helpers shared by the network library's files; not part of its interface.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tcp/tcp.h"

// A certificate file loaded into a TLS context, reloaded when the file changes.
struct TcpCtxEntry {
    SSL_CTX* ctx = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};

// One started instance. Connections hold a reference, so it outlives tcp_shutdown while they live.
struct TcpInstanceRec {
    int id = 0;
    std::string name;
    std::atomic<int> timeout_s{30};
    std::mutex mu;
    std::string cert_file;                         // guarded by mu
    std::string log_dir;                           // guarded by mu
    std::string log_prefix = "KI";                 // guarded by mu
    std::atomic<int> log_mode{0};                  // written under mu; read without it on every write
    std::map<std::string, TcpCtxEntry> ctx_cache;  // guarded by mu

    TcpInstanceRec() = default;
    TcpInstanceRec(const TcpInstanceRec&) = delete;
    TcpInstanceRec& operator=(const TcpInstanceRec&) = delete;
    ~TcpInstanceRec();
};

// Kinds of the client line being recorded, for masking.
enum TcpLineKind : uint8_t {
    TCPI_LINE_PLAIN = 0,   // shown as received
    TCPI_LINE_LOGIN = 1,   // tag and command shown, the rest masked
    TCPI_LINE_AUTH = 2,    // tag, command and mechanism shown, the rest masked
    TCPI_LINE_SECRET = 3,  // masked whole
};

// Per-connection transcript: its file and the state that decides what is masked.
struct TcpTranscript {
    int fd = -1;
    bool failed = false;                 // the file could not be made: do not try again
    bool mid_line = false;               // the last line piece read did not end with LF
    TcpLineKind kind = TCPI_LINE_PLAIN;  // kind of the line being read
    char line_last = 0;                  // last byte other than CR and LF of the line being read
    bool login_open = false;             // a LOGIN whose literals or rest of line are still to come
    bool auth_open = false;              // an AUTHENTICATE exchange until its tagged reply
    bool out_line_start = true;          // the next byte sent starts a line
};

constexpr uint32_t TCPI_CONN_MAGIC = 0x7C9C0A17u;

struct TcpConn {
    uint32_t magic = TCPI_CONN_MAGIC;
    std::shared_ptr<TcpInstanceRec> inst;
    int fd = -1;
    SSL* ssl = nullptr;
    bool accepted = false;
    bool broken = false;  // a write or TLS failure: no further I/O
    bool eof = false;     // the peer closed its side
    std::atomic<int> timeout_s{0};
    std::atomic<void*> client_data{nullptr};
    std::atomic<int> last_error{0};
    sockaddr_in peer{};
    size_t in_pos = 0;
    size_t in_len = 0;
    size_t out_len = 0;
    TcpTranscript tr;
    char in[TCP_IN_BUFFER];
    char out[TCP_OUT_BUFFER + 1];  // + 1 for the NUL that vsnprintf writes

    TcpConn() = default;
    TcpConn(const TcpConn&) = delete;
    TcpConn& operator=(const TcpConn&) = delete;
};

// Monotonic milliseconds; deadlines are in this clock, TCPI_NO_DEADLINE waits without limit.
constexpr int64_t TCPI_NO_DEADLINE = -1;
int64_t tcpi_now_ms();
int64_t tcpi_deadline(int seconds);  // seconds <= 0: no deadline

// Record an error for the calling thread and, when c is not null, for the connection.
void tcpi_set_error(TcpConn* c, int code);
int tcpi_error_from_errno(int e);

// Wait for `events` on fd until the deadline. Returns 1 ready, 0 time-out, -1 error (error recorded).
// Runs the wait hook (tcp_set_wait_hook) around the wait.
int tcpi_wait_fd(TcpConn* c, int fd, short events, int64_t deadline);
// The same wait without the hook.
int tcpi_poll_fd(TcpConn* c, int fd, short events, int64_t deadline);

// The suites offered: TLS 1.2 with ECDHE key exchange and AES-GCM or ChaCha20-Poly1305, and TLS 1.3's AEAD
// suites.
constexpr const char* TCPI_TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* TCPI_TLS13_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

// TLS (tcp_tls.cpp). Get a referenced context for a certificate file (release with SSL_CTX_free).
// Returns null with the error recorded when the file cannot be used.
SSL_CTX* tcpi_tls_context(TcpInstanceRec* inst, const std::string& path, TcpConn* c);
// A TLS object over fd whose socket BIO sends with MSG_NOSIGNAL; null on failure.
SSL* tcpi_tls_new(SSL_CTX* ctx, int fd);
// The OpenSSL error queue as one line (for the transcript); clears the queue.
std::string tcpi_tls_error_text();
// Initialise OpenSSL once. Returns 1 or 0.
int tcpi_tls_init();

// Transcripts (tcp_log.cpp). None of these fail the caller.
void tcpi_tr_client_line(TcpConn* c, const char* data, size_t len);
void tcpi_tr_client_data(TcpConn* c, const char* data, size_t len);
void tcpi_tr_server(TcpConn* c, const char* data, size_t len);
void tcpi_tr_note(TcpConn* c, const char* text);
// Write caller text as it is (sanitised). Returns 1 when written, else 0.
int tcpi_tr_text(TcpConn* c, const char* text, size_t len);
void tcpi_tr_close(TcpConn* c);
// Checks a transcript file-name prefix: letters, digits, '_' and '-', at most 16.
bool tcpi_prefix_ok(const char* prefix);
