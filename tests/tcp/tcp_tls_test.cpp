// TLS: STARTTLS and direct TLS with a certificate made here, what is discarded before the handshake, refused
// certificates and versions, bounded handshakes, vanished clients, and a real command-line client.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/tcp/tcp_test_util.h"

using namespace tcptest;

namespace {

// These tests play both ends of a TLS session in one process: the test body drives the library's
// server side through tcp_starttls and the line calls, while the peer usually runs in a thread of
// its own, since each side of a handshake waits for the other. The usual path is accept,
// handshake, exchange of lines, close, join, and then the checks on what the client saw. Client
// threads write their results into locals of the test, so these are read after join(), or are
// atomics where both sides need them earlier. The fixture adds a fresh EC certificate to the
// started instance and listener, and it serves both as the server's identity and as the client's
// sole trust anchor.
class TcpTls : public TcpFixture {
protected:
    // A fatal failure in the base SetUp returns from that function alone, so the certificate is
    // still attempted; googletest then skips the test body but still runs TearDown.
    void SetUp() override {
        TcpFixture::SetUp();
        ASSERT_TRUE(cert.make());
    }
    // Destroyed with the fixture object, after TearDown, so the PEM files stay on disk until the
    // connections and the instance are released.
    TestCert cert;
};

// The base SetUp passes timeout_s() to tcp_startup_ex. Overriding it is enough, because SetUp runs
// after construction, when the virtual call already reaches this class.
class TcpTlsShortTimeout : public TcpTls {
protected:
    int timeout_s() override { return 1; }
};

// Both commands leave the client in one send, so the second may already sit in the server's
// read-ahead buffer when TLS starts. The test passes when that text vanishes and the session goes
// on with what came through TLS.
TEST_F(TcpTls, StartTlsDiscardsPlainTextPipelinedBeforeTheHandshake) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    // 20002 bytes with the CRLF: more than the 16384 bytes one TLS record can carry, so the line
    // must be put together from several records, yet it fits the 32768-byte buffer below.
    const std::string long_line = std::string(20000, 'L') + "\r\n";
    std::string client_line, client_got;
    bool client_tls = false, client_clean = false;
    std::thread client([&] {
        // The second command rides in plain text behind STARTTLS: it must never be read as if it came over
        // TLS.
        send_all(fd, "A1 STARTTLS\r\nA2 LOGIN evil pipelined\r\n");
        // Two plain lines are due before the handshake may start, the untagged one and the tagged
        // OK. The client must take both, or the leftover would be fed to OpenSSL as TLS data.
        client_line = recv_line_exact(fd);
        client_line += recv_line_exact(fd);
        TlsClient tls;
        client_tls = tls.start(fd, cert.pem);
        if (!client_tls) return;
        tls.write("A3 NOOP\r\nA4 X {5}\r\nhello\r\n" + long_line);
        client_got = tls.read_until("A5 OK\r\n");
        // An empty search string never ends the loop in read_until, so this reads until the server
        // closes; only then does closed_cleanly() tell whether a close notice came.
        tls.read_until("");
        client_clean = tls.closed_cleanly();
    });
    char line[32768];
    ASSERT_EQ(tcp_gets(c, line, sizeof(line)), 13);
    EXPECT_STREQ(line, "A1 STARTTLS\r\n");
    ASSERT_EQ(tcp_printf(c, "* pending before the reply\r\n"), 1);
    ASSERT_EQ(tcp_bprintf(0, c, "A1 OK Begin SSL/TLS negotiation now.\r\n"), 1);
    // The return values used throughout these tests: 1 when TLS is up, 0 when the start is refused
    // and the connection stays as it was, -1 when a handshake was tried and failed.
    ASSERT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), 1);
    EXPECT_EQ(tcp_is_secure(c), 1);
    ASSERT_GT(tcp_gets(c, line, sizeof(line)), 0);
    // Had the plain text read ahead survived the switch, the A2 LOGIN line would come out here
    // instead of A3.
    EXPECT_STREQ(line, "A3 NOOP\r\n");
    ASSERT_GT(tcp_gets(c, line, sizeof(line)), 0);
    EXPECT_STREQ(line, "A4 X {5}\r\n");
    char lit[16];
    // The literal read takes exactly the 5 bytes announced by {5}. The CRLF after them stays in
    // the stream, which is why the next tcp_gets returns 2.
    ASSERT_EQ(tcp_read(c, lit, sizeof(lit), 5), 5);
    EXPECT_EQ(std::string(lit, 5), "hello");
    ASSERT_EQ(tcp_gets(c, line, sizeof(line)), 2);
    ASSERT_EQ(tcp_gets(c, line, sizeof(line)), static_cast<int>(long_line.size()));
    EXPECT_EQ(std::string(line), long_line);
    ASSERT_EQ(tcp_printf(c, "* %s", line), 1);
    ASSERT_EQ(tcp_printf(c, "A5 OK\r\n"), 1);
    EXPECT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), 0) << "TLS is already up";
    EXPECT_EQ(tcp_is_secure(c), 1);
    EXPECT_EQ(close_conn(c), 1);
    // The client reads to the end of the session, so it can finish only after close_conn; joining
    // earlier would wait for a close that has not happened.
    client.join();
    EXPECT_EQ(client_line, "* pending before the reply\r\nA1 OK Begin SSL/TLS negotiation now.\r\n");
    EXPECT_TRUE(client_tls);
    EXPECT_EQ(client_got, "* " + long_line + "A5 OK\r\n");
    EXPECT_TRUE(client_clean) << "the close sends a close notice";
}

// Null and an empty name both have to fall back to the instance's global file, while the third
// round passes the path itself.
TEST_F(TcpTls, DirectTlsUsesTheGlobalCertificateWhenNoneIsGiven) {
    ASSERT_EQ(tcp_set_global(inst, TCP_GLOBAL_CERTFILE, cert.pem.c_str()), 1);
    const char* names[] = {nullptr, "", "explicit"};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        std::string got;
        bool up = false;
        std::thread client([&] {
            TlsClient tls;
            up = tls.start(fd, cert.pem);
            if (!up) return;
            // The client stays silent until the greeting arrives, as in a protocol where the
            // server speaks first.
            got = tls.read_until("ready.\r\n");
            tls.write("A1 CAPABILITY\r\n");
            got += tls.read_until("OK\r\n");
        });
        // "explicit" is just a marker for the trace and is swapped for the real path; null and ""
        // go through unchanged.
        const char* file = name && strcmp(name, "explicit") == 0 ? cert.pem.c_str() : name;
        ASSERT_EQ(tcp_starttls(c, file, 0, 0xC00), 1);
        ASSERT_EQ(tcp_printf(c, "* OK %s IMAP4rev1 server ready.\r\n", "host"), 1);
        // The greeting has to be on the wire before the server waits in tcp_gets. If it were held
        // back, each side would wait for the other.
        ASSERT_EQ(tcp_flush(c), 1);
        char line[64];
        ASSERT_GT(tcp_gets(c, line, sizeof(line)), 0);
        EXPECT_STREQ(line, "A1 CAPABILITY\r\n");
        ASSERT_EQ(tcp_puts(c, "A1 OK\r\n"), 1);
        ASSERT_EQ(tcp_flush(c), 1);
        client.join();
        EXPECT_TRUE(up);
        EXPECT_EQ(got, "* OK host IMAP4rev1 server ready.\r\nA1 OK\r\n");
        EXPECT_EQ(close_conn(c), 1);
    }
}

TEST_F(TcpTls, NoUsableCertificateLeavesTheConnectionPlain) {
    // Path of a file with certificate markers around text that is not base64; there is no key in
    // it. It lies in the certificate's directory and is removed along with it.
    std::string key_only = cert.dir + "/garbage.pem";
    FILE* f = fopen(key_only.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n", f);
    fclose(f);
    struct Case {
        const char* name;
        const char* global;
        // Empty means that null is passed to tcp_starttls, so the outcome then rests on the global
        // setting.
        std::string file;
    } cases[] = {
        {"no certificate at all, null", nullptr, ""},
        {"no certificate at all, empty", "", ""},
        {"missing file", nullptr, cert.dir + "/missing.pem"},
        {"certificate without key", nullptr, cert.cert_only},
        {"not a certificate", nullptr, key_only},
        {"a directory", nullptr, cert.dir},
        {"global file missing", "/nonexistent/cert.pem", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Set anew in each round so that no earlier value carries over. The cases with a bad file
        // have a null global, so the file alone decides them.
        ASSERT_EQ(tcp_set_global(inst, TCP_GLOBAL_CERTFILE, k.global), 1);
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(tcp_starttls(c, k.file.empty() ? nullptr : k.file.c_str(), 0, 0xC00), 0);
        EXPECT_EQ(tcp_is_secure(c), 0);
        EXPECT_EQ(tcp_get_last_error(c), TCP_ERR_NO_CERT);
        // Nothing happened on the wire: the session can still answer in plain text.
        ASSERT_EQ(tcp_bprintf(0, c, "A1 NO SSL/TLS services disabled or unavailable.\r\n"), 1);
        // The comparison is exact from the first byte received, so any TLS bytes sent before the
        // reply would show up here.
        EXPECT_EQ(recv_until(fd, "\r\n"), "A1 NO SSL/TLS services disabled or unavailable.\r\n");
        EXPECT_EQ(close_conn(c), 1);
    }
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    // The certificate is a good one, so the refusal comes from the third argument, which is 0 in
    // the other calls.
    EXPECT_EQ(tcp_starttls(c, cert.pem.c_str(), 1, 0), 0) << "only the server side is offered";
}

// A failed handshake must not fall back to plain text: afterwards the connection is not secure,
// and reads and writes on it both give -1.
TEST_F(TcpTls, DirectTlsRefusesPlainTextAndOldVersions) {
    struct Case {
        const char* name;
        int client_max_version;  // 0: the client speaks plain text instead
    } cases[] = {{"plain text instead of a handshake", 0},
                 {"TLS 1.1 client", TLS1_1_VERSION},
                 {"TLS 1.0 client", TLS1_VERSION}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        // Starts as true, so the check after the join holds only if the client thread really
        // recorded a failure.
        bool client_up = true;
        std::thread client([&] {
            if (k.client_max_version == 0) {
                send_all(fd, "A1 LOGIN alice secret\r\n");
                client_up = false;
                return;
            }
            TlsClient tls;
            // A nonzero version makes start() drop the security level to 0 and lift the minimum
            // version. Otherwise the client's own OpenSSL could decline the old version, and the
            // server's refusal would go untested.
            client_up = tls.start(fd, cert.pem, k.client_max_version);
        });
        EXPECT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), -1);
        EXPECT_EQ(tcp_is_secure(c), 0);
        char line[64];
        EXPECT_EQ(tcp_gets(c, line, sizeof(line)), -1) << "nothing of the failed start is read as a line";
        EXPECT_EQ(tcp_puts(c, "x"), -1);
        client.join();
        EXPECT_FALSE(client_up);
        EXPECT_EQ(close_conn(c), 1);
    }
}

// Only forward-secret AEAD suites are offered: a client that offers nothing else gets no handshake.
TEST_F(TcpTls, OffersOnlyForwardSecretSuites) {
    // A TLS 1.2 suite names the kind of key that signs, so the RSA suites need an RSA certificate
    // beside the fixture's EC one.
    TestCert rsa_cert;
    ASSERT_TRUE(rsa_cert.make(true));
    struct Case {
        const char* name;
        bool rsa;             // the server's key: RSA, else EC
        // The cap at TLS 1.2 matters for the refused cases: the TLS 1.2 cipher list does not
        // govern TLS 1.3 suites, so an uncapped client could still connect with TLS 1.3 and hide
        // the refusal.
        int max_version;      // 0: TLS 1.3 as well
        const char* ciphers;  // what the client offers for TLS 1.2; null: its defaults
        const char* suites;   // what the client offers for TLS 1.3; null: its defaults
        const char* agreed;   // the suite agreed on, or null when no handshake must happen
    } cases[] = {
        {"static RSA key exchange", true, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA256",
         nullptr, nullptr},
        {"finite-field DHE", true, TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-CHACHA20-POLY1305",
         nullptr, nullptr},
        {"ECDHE with CBC", true, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384", nullptr,
         nullptr},
        {"ECDSA with CBC", false, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA", nullptr,
         nullptr},
        {"ECDHE-RSA AES-128-GCM", true, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", nullptr,
         "ECDHE-RSA-AES128-GCM-SHA256"},
        {"ECDHE-RSA AES-256-GCM", true, TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", nullptr,
         "ECDHE-RSA-AES256-GCM-SHA384"},
        {"ECDHE-RSA ChaCha20", true, TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", nullptr,
         "ECDHE-RSA-CHACHA20-POLY1305"},
        {"ECDHE-ECDSA ChaCha20", false, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", nullptr,
         "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"ECDHE-ECDSA AES-256-GCM", false, TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", nullptr,
         "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"TLS 1.3 AES-256-GCM", true, 0, nullptr, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
        {"TLS 1.3 ChaCha20", false, 0, nullptr, "TLS_CHACHA20_POLY1305_SHA256",
         "TLS_CHACHA20_POLY1305_SHA256"},
        {"TLS 1.3 by default", true, 0, nullptr, nullptr, "TLS_AES_256_GCM_SHA384"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string& pem = k.rsa ? rsa_cert.pem : cert.pem;
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        bool client_up = false;
        std::string agreed;
        std::thread client([&] {
            TlsClient tls;
            client_up = tls.start(fd, pem, k.max_version, k.ciphers, k.suites);
            if (client_up) agreed = SSL_get_cipher_name(tls.ssl);
            if (client_up) tls.write("A1 NOOP\r\n");
        });
        int r = tcp_starttls(c, pem.c_str(), 0, 0xC00);
        // Joined before the checks, as client_up and agreed are plain variables written by the
        // client thread.
        client.join();
        if (k.agreed) {
            EXPECT_EQ(r, 1);
            EXPECT_TRUE(client_up);
            // With both lists null, the expected suite is the one that heads OpenSSL's default TLS
            // 1.3 list.
            EXPECT_EQ(agreed, k.agreed);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_FALSE(client_up);
        }
        close_conn(c);
    }
}

// A password read through the library, in a line and as a literal, leaves no copy in the process once the
// caller has wiped its own buffers: not in the connection's read-ahead buffer (with more input still waiting
// behind it), and not in the TLS record buffers.
TEST_F(TcpTls, ReceivedSecretsAreWipedOnceHandedOver) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        // 24 random letters make a chance match elsewhere in memory practically impossible, so a
        // hit means a real copy.
        const MaskedSecret secret(24);
        const size_t n = secret.size();
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        // wiped tells the test that the client's plain copies are gone and the scan may start;
        // done keeps the client thread, and so its stack, in place until the scan has ended.
        std::atomic<bool> wiped{false}, done{false};
        // Declared outside the thread so that it outlives the client's work: its OpenSSL buffers
        // belong to this process too and are part of what gets scanned. In the plain round it
        // stays unused.
        TlsClient tls_client;
        std::thread client([&] {
            if (tls && !tls_client.start(fd, cert.pem)) return;
            // A1 carries the secret as a literal, A2 in its line; A3 waits unread behind them.
            char text[256];
            // With n = 24 the first part is 21 bytes, the secret takes it to 45, the A2 prefix to
            // 62, the second copy to 86 and the tail to 97, well within the 256 bytes.
            int len = snprintf(text, sizeof(text), "A1 LOGIN alice {%zu}\r\n", n);
            secret.reveal(text + len);
            len += static_cast<int>(n);
            len += snprintf(text + len, sizeof(text) - static_cast<size_t>(len), "\r\nA2 LOGIN alice ");
            secret.reveal(text + len);
            len += static_cast<int>(n);
            len += snprintf(text + len, sizeof(text) - static_cast<size_t>(len), "\r\nA3 NOOP\r\n");
            std::string out(text, static_cast<size_t>(len));
            // explicit_bzero rather than memset, which a compiler may drop for a buffer that is
            // not read again. Both text and out held the secret in plain, so both are wiped before
            // wiped is set.
            explicit_bzero(text, sizeof(text));
            if (tls)
                tls_client.write(out);
            else
                send_all(fd, out);
            explicit_bzero(out.data(), out.size());
            wiped = true;
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        if (tls) {
            ASSERT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), 1);
        }
        char line[256];
        char literal[64];
        EXPECT_GT(tcp_gets(c, line, sizeof(line)), 0);
        EXPECT_EQ(tcp_read(c, literal, sizeof(literal), static_cast<int>(n)), static_cast<int>(n));
        EXPECT_EQ(tcp_gets(c, line, sizeof(line)), 2);
        // The A2 line is 15 bytes of command, 24 of secret and a CRLF, 41 in all, so a result
        // above n shows that the secret was in it.
        EXPECT_GT(tcp_gets(c, line, sizeof(line)), static_cast<int>(n));
        explicit_bzero(line, sizeof(line));
        explicit_bzero(literal, sizeof(literal));
        while (!wiped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A result of -1 would mean that the process's memory could not be opened for the scan,
        // and fails the test as well.
        EXPECT_EQ(secret.count_in_memory(), 0);
        done = true;
        client.join();
        // Wiping the bytes already handed over must leave the input behind them intact, so A3
        // still has to come out whole.
        EXPECT_GT(tcp_gets(c, line, sizeof(line)), 0);
        EXPECT_STREQ(line, "A3 NOOP\r\n");
        close_conn(c);
    }
}

// No client thread here: the raw socket is connected but sends nothing, so only the library's own
// time limit can end the handshake.
TEST_F(TcpTlsShortTimeout, HandshakeWithASilentClientIsBounded) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    int64_t t0 = now_ms();
    EXPECT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), -1);
    // The limit is one second; the lower bound shows that the call really waited, with 100 ms of
    // slack.
    EXPECT_GE(now_ms() - t0, 900);
    EXPECT_EQ(tcp_get_last_error(c), TCP_ERR_TIMED_OUT);
    EXPECT_EQ(close_conn(c), 1);
}

// The base SetUp puts SIGPIPE back to its default action, so a write that raised it would kill the
// test process instead of failing a check.
TEST_F(TcpTls, VanishedClientFailsTheWriteWithoutSignal) {
    // Gone without a close notice, by reset or by a plain close (whose later broken pipe must raise no
    // SIGPIPE).
    const bool resets[] = {true, false};
    for (bool reset : resets) {
        SCOPED_TRACE(reset ? "reset" : "close");
        int fd;
        TcpConnection c = accept_one(&fd);
        ASSERT_NE(c, nullptr);
        bool up = false;
        std::thread client([&] {
            TlsClient tls;
            up = tls.start(fd, cert.pem);
            tls.read_until("ready\r\n");
            if (reset) {
                close_with_reset(fd);
            } else {
                close(fd);
            }
        });
        ASSERT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), 1);
        ASSERT_EQ(tcp_bprintf(0, c, "* ready\r\n"), 1);
        client.join();
        // The client thread has closed this descriptor already. Its number may be reused, so
        // TearDown must not close it again.
        forget_client(fd);
        ASSERT_TRUE(up);
        std::string chunk(8192, 'q');
        int r = 1;
        // The first writes after the peer has gone can still succeed, because the kernel merely
        // queues them. Up to 1000 chunks of 8192 bytes, with a pause after each, give the reset
        // time to arrive and fail a write.
        for (int i = 0; i < 1000 && r == 1; ++i) {
            r = tcp_bprintf(0, c, "%s", chunk.c_str());
            usleep(1000);
        }
        EXPECT_EQ(r, -1) << "the failure is reported";
        EXPECT_EQ(tcp_is_secure(c), 0);
        EXPECT_EQ(close_conn(c), 1);
    }
}

TEST_F(TcpTls, CloseDeliversPendingOutputOverTls) {
    int fd;
    TcpConnection c = accept_one(&fd);
    ASSERT_NE(c, nullptr);
    // The lines add up to 122780 bytes, more than seven full TLS records, so the output cannot
    // leave as a single record.
    std::string expect;
    for (int i = 0; i < 5000; ++i)
        expect += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + ")\r\n";
    std::string got;
    bool clean = false;
    std::thread client([&] {
        TlsClient tls;
        if (!tls.start(fd, cert.pem)) return;
        // Input left unread matters at the close: Linux answers the close of a socket holding
        // unread data with a reset, which can cost the peer output it has not read yet. The full
        // text and the close notice must arrive all the same.
        tls.write("A1 FETCH 1:* UID\r\nA2 NOOP\r\n");  // the second command is never read
        // The pause lets output pile up while the client is not reading, so the close may find
        // data still waiting to go out.
        usleep(100 * 1000);
        got = tls.read_until("");
        clean = tls.closed_cleanly();
    });
    ASSERT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), 1);
    char line[64];
    ASSERT_GT(tcp_gets(c, line, sizeof(line)), 0);
    ASSERT_EQ(tcp_puts(c, expect.c_str()), 1);
    EXPECT_EQ(close_conn(c), 1);
    client.join();
    EXPECT_EQ(got.size(), expect.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of over 120 KB.
    EXPECT_TRUE(got == expect);
    EXPECT_TRUE(clean);
}

TEST_F(TcpTls, ManyTlsSessionsAtOnce) {
    constexpr int kSessions = 6;
    ASSERT_EQ(tcp_set_global(inst, TCP_GLOBAL_CERTFILE, cert.pem.c_str()), 1);
    std::atomic<int> ok_clients{0}, ok_sessions{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs; the
        // other locals outlive the threads and are shared by reference.
        threads.emplace_back([&, i] {
            int fd = connect_client(port);
            if (fd < 0) return;
            TlsClient tls;
            std::string mine = "T" + std::to_string(i) + " NOOP\r\n";
            // Connections may be accepted in any order, so each client checks for the echo of its
            // own numbered line; a mix-up between sessions would fail the comparison.
            if (tls.start(fd, cert.pem) && tls.write(mine) && tls.read_until("\r\n") == mine) ++ok_clients;
            close(fd);
        });
    }
    for (int i = 0; i < kSessions; ++i) {
        TcpConnection c = tcp_new(inst, 1, 0, 0);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(tcp_check_for_connection(listener, 10000), 1);
        ASSERT_EQ(tcp_accept_connection(listener, c), 1);
        // The session thread owns c and ends it by close or dispose, so c is not added to
        // open_conns. The null file name makes all sessions use the one global certificate at the
        // same time.
        threads.emplace_back([&, c] {
            char line[64];
            if (tcp_starttls(c, nullptr, 0, 0xC00) == 1 && tcp_gets(c, line, sizeof(line)) > 0 &&
                tcp_puts(c, line) == 1 && tcp_close_connection(c) == 1) {
                ++ok_sessions;
            } else {
                tcp_dispose(c);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok_clients.load(), kSessions);
    EXPECT_EQ(ok_sessions.load(), kSessions);
}

// The command-line client, one version at a time.
TEST_F(TcpTls, CommandLineClientTalksDirectTls) {
    if (system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
    const char* versions[] = {"-tls1_2", "-tls1_3"};
    for (const char* version : versions) {
        SCOPED_TRACE(version);
        // The doubled backslashes leave \r\n for the shell's printf to expand. -quiet keeps
        // session details out of the output and holds the client open after its input ends, so it
        // runs until the server closes; timeout caps it at 20 seconds.
        std::string cmd = "printf 'A1 NOOP\\r\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" +
                          std::to_string(port) +
                          " -servername localhost -verify_hostname localhost -CAfile " + cert.pem +
                          " -verify_return_error -quiet " + version + " 2>/dev/null";
        std::string out;
        std::thread client([&] {
            FILE* p = popen(cmd.c_str(), "r");
            if (!p) return;
            char buf[256];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
            pclose(p);
        });
        TcpConnection c = tcp_new(inst, 1, 0, 0);
        ASSERT_NE(c, nullptr);
        // The wait is longer than in accept_pending, as a shell and the openssl program have to
        // start before the connection comes in.
        ASSERT_EQ(tcp_check_for_connection(listener, 15000), 1);
        ASSERT_EQ(tcp_accept_connection(listener, c), 1);
        // Accepted by hand, without accept_one, so it has to be registered here for TearDown to
        // release it if an assertion ends the test early.
        open_conns.push_back(c);
        ASSERT_EQ(tcp_starttls(c, cert.pem.c_str(), 0, 0xC00), 1);
        char line[64];
        ASSERT_GT(tcp_gets(c, line, sizeof(line)), 0);
        EXPECT_STREQ(line, "A1 NOOP\r\n");
        ASSERT_EQ(tcp_printf(c, "A1 OK NOOP completed.\r\n"), 1);
        EXPECT_EQ(close_conn(c), 1);
        // The client's output ends when the server closes, so the join has to follow close_conn;
        // out is complete only after it.
        client.join();
        EXPECT_EQ(out, "A1 OK NOOP completed.\r\n");
    }
}

}  // namespace
