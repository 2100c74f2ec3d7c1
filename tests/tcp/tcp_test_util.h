// Helpers for the network library's tests: a started instance with a loopback listener, raw client sockets,
// a self-signed certificate made with the OpenSSL API, and a TLS client.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tcp/tcp.h"

namespace tcptest {

inline int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::string make_temp_dir() {
    char tmpl[] = "/tmp/tcptest.XXXXXX";
    char* d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

inline void remove_tree(const std::string& dir) {
    if (dir.empty()) return;
    DIR* d = opendir(dir.c_str());
    if (d) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

inline std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

inline std::string read_file(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// A raw blocking client socket connected to 127.0.0.1:port; -1 on failure.
inline int connect_client(int port, int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

inline bool send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Read until `until` has been seen (or EOF, error or the time limit); returns what was read.
inline std::string recv_until(int fd, const std::string& until, int limit_ms = 10000) {
    std::string got;
    int64_t end = now_ms() + limit_ms;
    while (got.find(until) == std::string::npos) {
        int64_t left = end - now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Read one byte at a time up to and including LF, so that nothing after the line is taken from the socket.
inline std::string recv_line_exact(int fd, int limit_ms = 10000) {
    std::string got;
    int64_t end = now_ms() + limit_ms;
    while (got.empty() || got.back() != '\n') {
        int64_t left = end - now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char ch;
        if (recv(fd, &ch, 1, 0) != 1) break;
        got += ch;
    }
    return got;
}

// Read to EOF; *reset_out tells whether the read ended with an error instead.
inline std::string recv_to_eof(int fd, bool* reset_out = nullptr, int limit_ms = 20000) {
    std::string got;
    bool reset = false;
    int64_t end = now_ms() + limit_ms;
    for (;;) {
        int64_t left = end - now_ms();
        if (left <= 0) {
            reset = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0) break;
        if (n < 0) {
            reset = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    if (reset_out) *reset_out = reset;
    return got;
}

// Close so that the peer gets a reset: a client that vanishes.
inline void close_with_reset(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(fd);
}

// A secret held only masked (each byte XOR 0x5A), so that looking for it leaves no copy of it in memory.
struct MaskedSecret {
    std::vector<unsigned char> masked;

    // n random lower-case letters, never held in plain.
    explicit MaskedSecret(size_t n) {
        unsigned seed = static_cast<unsigned>(now_ms()) ^ static_cast<unsigned>(getpid());
        for (size_t i = 0; i < n; ++i)
            masked.push_back(static_cast<unsigned char>(('a' + rand_r(&seed) % 26) ^ 0x5A));
    }
    // Writes the plain secret into out (size() bytes); the caller wipes it after use.
    void reveal(char* out) const {
        for (size_t i = 0; i < masked.size(); ++i) out[i] = static_cast<char>(masked[i] ^ 0x5A);
    }
    size_t size() const { return masked.size(); }

    // Counts the places where the secret stands in this process's writable memory (heap, stacks, the
    // libraries' data). Regions over 1 GiB (a sanitizer's shadow) are passed over.
    int count_in_memory() const {
        FILE* maps = fopen("/proc/self/maps", "r");
        int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (!maps || mem < 0) {
            if (maps) fclose(maps);
            if (mem >= 0) close(mem);
            return -1;
        }
        constexpr size_t kChunk = size_t(1) << 20;
        // The scan buffer lies outside every region read: a fresh mapping left out by its address.
        void* map = mmap(nullptr, kChunk + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        unsigned char* buf = static_cast<unsigned char*>(map);
        int found = 0;
        char line[512];
        while (map != MAP_FAILED && fgets(line, sizeof(line), maps)) {
            unsigned long lo = 0, hi = 0;
            char perms[8] = {0};
            if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3 || perms[0] != 'r' || perms[1] != 'w')
                continue;
            if (strstr(line, "[vvar]") || strstr(line, "[vsyscall]")) continue;
            if (hi - lo > (1ul << 30)) continue;
            if (lo == reinterpret_cast<unsigned long>(map)) continue;
            const size_t n = masked.size();
            for (unsigned long at = lo; at < hi; at += kChunk) {
                size_t want = std::min<unsigned long>(kChunk + n - 1, hi - at);
                ssize_t got = pread(mem, buf, want, static_cast<off_t>(at));
                if (got <= 0) continue;
                for (ssize_t i = 0; i + static_cast<ssize_t>(n) <= got && i < static_cast<ssize_t>(kChunk);
                     ++i) {
                    size_t k = 0;
                    while (k < n && (buf[i + k] ^ 0x5A) == masked[k]) ++k;
                    if (k == n) ++found;
                }
            }
        }
        if (map != MAP_FAILED) {
            explicit_bzero(map, kChunk + 4096);
            munmap(map, kChunk + 4096);
        }
        fclose(maps);
        close(mem);
        return found;
    }
};

// A started instance and a listener on 127.0.0.1 with an ephemeral port.
class TcpFixture : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_DFL);  // a write must never raise it, even when the process keeps the default
        inst = tcp_startup_ex(0, timeout_s(), "test");
        ASSERT_GE(inst, 1);
        ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
        ASSERT_NE(listener, 0);
        port = tcp_listener_port(listener);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        for (TcpConnection c : open_conns) tcp_dispose(c);
        for (int fd : client_fds) close(fd);
        if (listener) tcp_stop_listening(listener);
        tcp_shutdown(inst);
    }
    virtual int timeout_s() { return 5; }

    // Connect a raw client and accept it; both ends are released at tear-down unless closed before.
    TcpConnection accept_one(int* client_out, int rcvbuf = 0) {
        int fd = connect_client(port, rcvbuf);
        EXPECT_GE(fd, 0);
        client_fds.push_back(fd);
        *client_out = fd;
        return accept_pending();
    }
    TcpConnection accept_pending() {
        TcpConnection c = tcp_new(inst, 1, 0, 0);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        EXPECT_EQ(tcp_check_for_connection(listener, 5000), 1);
        if (tcp_accept_connection(listener, c) < 1) {
            tcp_dispose(c);
            ADD_FAILURE() << "accept failed: " << tcp_get_last_error(nullptr);
            return nullptr;
        }
        open_conns.push_back(c);
        return c;
    }
    // Close through the library and forget it for the tear-down.
    int close_conn(TcpConnection c) {
        for (auto& o : open_conns)
            if (o == c) o = nullptr;
        return tcp_close_connection(c);
    }
    void forget_client(int fd) {
        for (auto& o : client_fds)
            if (o == fd) o = -1;
    }

    TcpInstance inst = 0;
    TcpListener listener = 0;
    int port = 0;
    std::vector<TcpConnection> open_conns;
    std::vector<int> client_fds;
};

// A self-signed certificate and its key in one PEM file (and the certificate alone in another).
struct TestCert {
    std::string dir;
    std::string pem;        // certificate then key
    std::string cert_only;  // certificate without key

    // An EC (P-256) key by default, an RSA key with `rsa`.
    bool make(bool rsa = false) {
        dir = make_temp_dir();
        if (dir.empty()) return false;
        pem = dir + "/server.pem";
        cert_only = dir + "/cert-only.pem";
        EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
        X509* x = X509_new();
        bool ok = key && x;
        if (ok) {
            ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
            X509_gmtime_adj(X509_getm_notBefore(x), -3600);
            X509_gmtime_adj(X509_getm_notAfter(x), 86400);
            X509_set_pubkey(x, key);
            X509_NAME* name = X509_get_subject_name(x);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
            X509_set_issuer_name(x, name);
            ok = X509_sign(x, key, EVP_sha256()) > 0;
        }
        if (ok) {
            FILE* f = fopen(pem.c_str(), "w");
            FILE* g = fopen(cert_only.c_str(), "w");
            ok = f && g && PEM_write_X509(f, x) == 1 &&
                 PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                 PEM_write_X509(g, x) == 1;
            if (f) fclose(f);
            if (g) fclose(g);
        }
        X509_free(x);
        EVP_PKEY_free(key);
        return ok;
    }
    ~TestCert() { remove_tree(dir); }
};

// A TLS client over a connected socket, trusting only the test certificate.
struct TlsClient {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;

    // Handshake; max_version 0 for the default range; `ciphers` (TLS 1.2 and below) and `suites` (TLS 1.3),
    // when given, are all the client offers. Returns true when TLS is up.
    bool start(int fd, const std::string& trust_pem, int max_version = 0, const char* ciphers = nullptr,
               const char* suites = nullptr) {
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return false;
        if (max_version) {
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_min_proto_version(ctx, 0);
            SSL_CTX_set_max_proto_version(ctx, max_version);
        }
        if (ciphers && SSL_CTX_set_cipher_list(ctx, ciphers) != 1) return false;
        if (suites && SSL_CTX_set_ciphersuites(ctx, suites) != 1) return false;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(ctx, trust_pem.c_str(), nullptr) != 1) return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        return SSL_connect(ssl) == 1;
    }
    bool write(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            int n = SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off));
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // Read until `until` is seen, the peer closes or an error; returns what was read.
    std::string read_until(const std::string& until) {
        std::string got;
        while (until.empty() || got.find(until) == std::string::npos) {
            char buf[16384];
            int n = SSL_read(ssl, buf, sizeof(buf));
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // True when the last read ended with the peer's close notice.
    bool closed_cleanly() { return SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN; }
    ~TlsClient() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
};

}  // namespace tcptest
