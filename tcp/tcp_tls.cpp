// TLS contexts per certificate file and the socket BIO under every TLS connection.
#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "tcp/tcp_internal.h"

namespace {

// Guards make_bio_method, which runs once per process. g_bio_method stays null if that fails, and
// both tcpi_tls_init and tcpi_tls_new test for it.
std::once_flag g_bio_once;
BIO_METHOD* g_bio_method = nullptr;

// Never blocks, whatever mode the socket is in. A full send buffer or an interrupt sets the retry
// flag, which OpenSSL reports as "want write", so the caller can wait and repeat; other errors
// return -1 without the flag.
int sock_bio_write(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    if (len <= 0) return 0;
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    // MSG_NOSIGNAL: a vanished peer gives EPIPE instead of killing the process.
    ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
    return -1;
}

// The reading counterpart: 0 from recv means the peer closed its side and is passed on without a
// retry flag, unlike "no data yet", which gives -1 with it.
int sock_bio_read(BIO* b, char* data, int len) {
    BIO_clear_retry_flags(b);
    if (len <= 0) return 0;
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    ssize_t n = recv(fd, data, static_cast<size_t>(len), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(b);
    return -1;
}

int sock_bio_puts(BIO* b, const char* text) {
    return sock_bio_write(b, text, static_cast<int>(strlen(text)));
}

long sock_bio_ctrl(BIO*, int cmd, long, void*) {
    switch (cmd) {
        // OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as failure.
        // Nothing is buffered here, so success is reported at once.
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
    }
}

int sock_bio_create(BIO* b) {
    BIO_set_data(b, nullptr);
    // Stays uninitialised until tcpi_tls_new has stored the descriptor; OpenSSL refuses reads and
    // writes on such a BIO.
    BIO_set_init(b, 0);
    return 1;
}

int sock_bio_destroy(BIO* b) {
    // The socket belongs to the connection, which closes it.
    BIO_set_data(b, nullptr);
    BIO_set_init(b, 0);
    return 1;
}

void make_bio_method() {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrox socket");
    if (!m) return;
    if (BIO_meth_set_write(m, sock_bio_write) != 1 || BIO_meth_set_read(m, sock_bio_read) != 1 ||
        BIO_meth_set_puts(m, sock_bio_puts) != 1 || BIO_meth_set_ctrl(m, sock_bio_ctrl) != 1 ||
        BIO_meth_set_create(m, sock_bio_create) != 1 || BIO_meth_set_destroy(m, sock_bio_destroy) != 1) {
        BIO_meth_free(m);
        return;
    }
    // Published only once every callback is set, so a half-built method is never visible.
    g_bio_method = m;
}

// Encrypted keys are not supported: never prompt on a terminal for a pass phrase.
int no_password(char*, int, int, void*) {
    // A length of 0 makes loading an encrypted key fail, which build_context reports as
    // TCP_ERR_NO_CERT.
    return 0;
}

// Makes a server context from one PEM file that holds both the certificate chain and the key. The
// caller owns the single reference returned. Once ok is false the remaining checked steps are
// skipped, and any of them failing is recorded as TCP_ERR_NO_CERT.
SSL_CTX* build_context(const std::string& path, TcpConn* c) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        tcpi_set_error(c, TCP_ERR_TLS);
        return nullptr;
    }
    SSL_CTX_set_default_passwd_cb(ctx, no_password);
    bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
    // Forward-secret suites only: TLS 1.2 with ECDHE and an AEAD cipher, and the AEAD suites of TLS 1.3
    // (all of which are ephemeral). No static-RSA or finite-field key exchange, no CBC.
    ok = ok && SSL_CTX_set_cipher_list(ctx, TCPI_TLS12_CIPHERS) == 1;
    ok = ok && SSL_CTX_set_ciphersuites(ctx, TCPI_TLS13_SUITES) == 1;
    // Received plain text (passwords among it) is wiped from the record buffer once it is handed over.
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                 SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_CLEANSE_PLAINTEXT);
    // SSL_write may return after part of the data, and a repeated write may pass the same bytes
    // from a different address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    static const unsigned char sid[] = "kestrox-tcp";
    // The size less 1 leaves out the terminating NUL, giving 11 bytes.
    ok = ok && SSL_CTX_set_session_id_context(ctx, sid, sizeof(sid) - 1) == 1;
    ok = ok && SSL_CTX_use_certificate_chain_file(ctx, path.c_str()) == 1;
    ok = ok && SSL_CTX_use_PrivateKey_file(ctx, path.c_str(), SSL_FILETYPE_PEM) == 1;
    ok = ok && SSL_CTX_check_private_key(ctx) == 1;
    if (!ok) {
        // Left-over queue entries could make a later SSL_get_error on this thread report a failure
        // that belongs to this load.
        ERR_clear_error();
        SSL_CTX_free(ctx);
        tcpi_set_error(c, TCP_ERR_NO_CERT);
        return nullptr;
    }
    return ctx;
}

}  // namespace

// Tests a file by building a whole context from it and dropping that again, so it accepts just
// what a connection could load. build_context has recorded the error when it returns null.
int tcp_check_certfile(const char* path) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        tcpi_set_error(nullptr, TCP_ERR_NO_CERT);
        return 0;
    }
    SSL_CTX* ctx = build_context(path, nullptr);
    if (!ctx) return 0;
    SSL_CTX_free(ctx);
    return 1;
}

TcpInstanceRec::~TcpInstanceRec() {
    // Drops only the cache's references; a context still used by an SSL object lives until that is
    // freed.
    for (auto& kv : ctx_cache) SSL_CTX_free(kv.second.ctx);
}

int tcpi_tls_init() {
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return 0;
    std::call_once(g_bio_once, make_bio_method);
    return g_bio_method ? 1 : 0;
}

// Returns the cached context while the file's device, inode, size and modification time are
// unchanged, else loads it anew. A failed reload returns null but keeps the old entry, whose
// mismatch makes the next call try again.
SSL_CTX* tcpi_tls_context(TcpInstanceRec* inst, const std::string& path, TcpConn* c) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        tcpi_set_error(c, TCP_ERR_NO_CERT);
        return nullptr;
    }
    // Held during the load as well, so connections arriving together load a changed file once and
    // the iterator stays valid.
    std::lock_guard<std::mutex> lock(inst->mu);
    auto it = inst->ctx_cache.find(path);
    if (it != inst->ctx_cache.end()) {
        const TcpCtxEntry& e = it->second;
        if (e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size &&
            e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec) {
            SSL_CTX_up_ref(e.ctx);
            return e.ctx;
        }
    }
    SSL_CTX* ctx = build_context(path, c);
    if (!ctx) return nullptr;
    TcpCtxEntry entry;
    entry.ctx = ctx;
    // These values were read before the load. If the file is replaced in between, they no longer
    // match it and the next call reloads.
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    entry.size = st.st_size;
    entry.mtime = st.st_mtim;
    if (it != inst->ctx_cache.end()) {
        SSL_CTX_free(it->second.ctx);  // connections that use it hold their own reference
        it->second = entry;
    } else {
        inst->ctx_cache.emplace(path, entry);
    }
    // The new context's first reference belongs to the cache; this second one is the caller's to
    // release.
    SSL_CTX_up_ref(ctx);
    return ctx;
}

SSL* tcpi_tls_new(SSL_CTX* ctx, int fd) {
    if (!g_bio_method) return nullptr;
    SSL* ssl = SSL_new(ctx);
    if (!ssl) return nullptr;
    BIO* bio = BIO_new(g_bio_method);
    if (!bio) {
        SSL_free(ssl);
        return nullptr;
    }
    // The descriptor itself is stored in the pointer field, and the read and write callbacks cast
    // it back.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    BIO_set_init(bio, 1);
    // With the same BIO for both directions, SSL_set_bio takes over one reference, so SSL_free
    // releases the BIO too but leaves the socket open.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
    return ssl;
}

std::string tcpi_tls_error_text() {
    std::string text;
    unsigned long e;
    // Takes the oldest error first, so two entries read "first; second"; an empty queue gives an
    // empty string.
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof(buf));
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}
