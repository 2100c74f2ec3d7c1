// LOGIN and AUTHENTICATE PLAIN over a real host root in a temporary directory and real loopback connections
// (plain and TLS): good and bad passwords, the alias files, empty passwords, the plaintext rule, the attack
// path, the PLAIN message split and identity rule, host faults, and two sessions of one user sharing news.
#include "server/cmd/login.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ama.h"
#include "core/str.h"
#include "core/util_text.h"
#include "host/config.h"
#include "host/root.h"
#include "host/store.h"
#include "host/table.h"
#include "host/users.h"
#include "platform/platform.h"
#include "server/cmd/session_thread.h"
#include "server/cmd/stb.h"
#include "server/mail/sess.h"
#include "server/ops/config.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/host/test_root.h"
#include "tests/server/loopback.h"
#include "tests/server/session_record.h"
#include "tests/server/stats_recorder.h"

namespace {

using sessiontest::record_stat;
// Reads back what record_stat has counted. SetUp installs that recorder and clears its counts, so
// a value covers the running test alone.
int64_t counter(int id) {
    return sessiontest::stat(id);
}

// Base64 turns each started group of 3 bytes into 4 characters: 13 bytes make 5 groups, so 20
// characters. The extra byte in the buffer is for the NUL that EVP_EncodeBlock writes after the
// text; the resize to the returned length drops it again.
std::string b64(const std::string& raw) {
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Whether another thread could take the login lock at this moment.
bool login_lock_free_now() {
    // Stays -1 unless the probe thread runs, so a lock counts as free only after a trylock that
    // returned 0.
    int r = -1;
    // The question is put from a new thread because the caller may hold the lock itself: a
    // recursive mutex would let its owner in again and look free.
    std::thread t([&] {
        r = pthread_mutex_trylock(&sess_login_lock.section);
        // The thread that took the mutex has to give it back, so the probe leaves the lock as it
        // found it.
        if (r == 0) pthread_mutex_unlock(&sess_login_lock.section);
    });
    // The join comes before r is read and before the captured reference goes out of scope.
    t.join();
    return r == 0;
}

// A session of the loopback fixture whose client end is plain, or TLS after start_tls.
struct Client : sessiontest::Session {
    // Null means a plain connection, and send and output choose their path by it. TearDown frees
    // what is still set, so a test that frees it earlier has to null it.
    SSL* ssl = nullptr;

    // Hides the fixture's own send. On TLS it succeeds only when SSL_write took the whole text, so
    // a short write shows up as false.
    bool send(const std::string& text) {
        if (ssl == nullptr) return Session::send(text);
        return SSL_write(ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    }
    // Everything the server sent up to a marker the test sends after it.
    std::string output() {
        // The marker goes out through the server's connection after the replies already written
        // there, so reading up to it yields the complete output without waiting for a time-out.
        // The flush is needed, or the marker could stay in the server's buffer while the client
        // blocks.
        if (ssl == nullptr) return Session::output();
        if (tcp_printf(conn, "MARK\r\n") != 1 || tcp_flush(conn) != 1) return "<write failed>";
        return sessiontest::read_to_marker(
            [this](char* buf, size_t size) -> long { return SSL_read(ssl, buf, static_cast<int>(size)); });
    }
};

// Handlers run on the test's own thread through the dispatcher, without a session thread. The
// fixture therefore does what a session's end would do, and restores the process-wide state the
// tests change: working directory, configuration, fault switches and the blacklist.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The wrapper stops SetUp when the helper fails, since a fatal assertion inside a helper
        // returns only from that helper. The four users cover a normal password, an empty one, one
        // with a blank, and a second account for the alias tests.
        ASSERT_NO_FATAL_FAILURE(
            testroot::make(root_, "/tmp/zz_login_XXXXXX",
                           {{"alice", "secret"}, {"bob", ""}, {"carol", "pa ss"}, {"dave", "d4ve"}}));
        // The old directory is kept so that TearDown can leave the temporary root before removing
        // it.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(root_.c_str()), 0);  // the alias files are opened by bare name, as under serve

        // The table holds the real host functions except for the statistics slot, which goes to
        // the recorder that counter reads.
        HostFunctionTable table;
        table_fill(&table);
        table.host_stats_update = record_stat;
        ASSERT_EQ(mod_host_install(&table), 1);
        mod_stats_group.store(1);
        sessiontest::clear_stats();
        mod_config_reset();
        // With 0, the refused logins in the case tables are answered without a wait.
        LOGIN_FAILURE_DELAY = 0;  // the delay's own test sets it
        ASSERT_EQ(sess_init(), 1);
        stb_reset();

        ASSERT_NO_FATAL_FAILURE(sessiontest::listen_loopback("login-test", inst_, listener_));
    }
    void TearDown() override {
        // Each session gives back what its login left with it: the store first, then the mailbox
        // reservation. A refused login leaves neither, hence the two tests.
        for (auto& c : clients_) {
            if (c->s.store != nullptr) g_host->host_store_close(c->s.store, 0);
            if (c->s.user_locked) g_host->host_unlock_user(&c->s.lock_token);
            // The logged strings are freed separately, before list_clear, because the walk still
            // needs the list's nodes.
            for (ListNode* n = c->entry.log.head; n != nullptr; n = n->next) ama_free(n->data);
            list_clear(&c->entry.log);
            // SSL_free does not close the socket set with SSL_set_fd, so the descriptor is closed
            // on its own below.
            if (c->ssl != nullptr) SSL_free(c->ssl);
            tcp_dispose(c->conn);
            close(c->fd);
        }
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        tcp_stop_listening(listener_);
        tcp_shutdown(inst_);
        // The fault switches outlive a test. A fatal assertion may return while one is still on,
        // so they are cleared here whatever the test did.
        host_fault_set(HOST_SLOT_STORE_OPEN, false);
        host_fault_set(HOST_SLOT_FIND_USER, false);
        host_fault_set(HOST_SLOT_CHECK_PASSWORD, false);
        host_fault_set(HOST_SLOT_LOCK_USER, false);
        users_lock_fail_set(false);
        mod_config_reset();
        stb_reset();
        // Reported without returning, so that the temporary root is still removed.
        if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
        testroot::remove(root_);
    }

    // Clients are held by pointer so that the returned reference stays valid when the vector
    // grows; several tests use two or more at once. They remain connected until TearDown, so in
    // the case tables alice logs in again while her earlier sessions still hold the mailbox.
    Client& connect_client() {
        clients_.push_back(std::make_unique<Client>());
        Client& c = *clients_.back();
        sessiontest::accept_session(inst_, listener_, c);
        // The session works in the client's own buffer, which lives as long as the session does.
        c.s.scratch = c.scratch;
        return c;
    }

    // Moves the connection to TLS: the server side through the network library, the client with OpenSSL.
    void start_tls(Client& c) {
        // The fixture has room for one TLS context, so a test that calls this again must first
        // free ctx_ and the client's ssl, as PlaintextRule does.
        std::string cert = root_ + "/host/certificate.pem";
        char err[256];
        ASSERT_EQ(config_make_certificate(cert.c_str(), "localhost", err, sizeof err), 1) << err;
        ctx_ = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx_, nullptr);
        // The certificate was made just above and no authority vouches for it, so a verifying
        // client would refuse the handshake.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        c.ssl = SSL_new(ctx_);
        SSL_set_fd(c.ssl, c.fd);
        // Both ends must take part in the handshake at the same time, and tcp_starttls occupies
        // this thread, so the client's half runs on another.
        std::thread client([&] { SSL_connect(c.ssl); });
        int up = tcp_starttls(c.conn, cert.c_str(), 0, 0xC00);
        // Joined before the assertions: a fatal one returns from the function, and destroying a
        // thread that is still joinable ends the process.
        client.join();
        ASSERT_EQ(up, 1);
        ASSERT_EQ(tcp_is_secure(c.conn), 1);
    }

    // Runs one command line through the dispatcher. Returns the handler's result.
    static int run(Client& c, const std::string& line) {
        // The text goes in without CR LF and must be shorter than the buffer, to leave room for
        // the NUL. The tests later look at this same buffer to see that the password was wiped. A
        // result of 1 is a login, 0 a refusal after which the session goes on, and -1 the end of
        // the session. Replies stay in the connection until output() reads them.
        EXPECT_LT(line.size(), sizeof c.line);
        std::memcpy(c.line, line.data(), line.size());
        c.line[line.size()] = '\0';
        return sess_run_line(c.conn, &c.s, nullptr);
    }

    // Binary mode keeps CR LF and NUL bytes exactly as given, which the alias tests rely on.
    void write_file(const std::string& name, const std::string& text) {
        std::ofstream f(root_ + "/" + name, std::ios::binary);
        f << text;
    }
    // The option owns its string in ama memory, so the old value is freed and the new one copied
    // with the same allocator. Null unsets the option, which leaves the host's alias file as the
    // only one.
    static void set_alias_file(const char* name) {
        ama_free(IMAPALIAS_FILE);
        IMAPALIAS_FILE = name != nullptr ? ama_strdup(name, AMA_ID_CFG_ALIAS_FILE) : nullptr;
    }
    // Whether another thread could take the login lock now (it must never be left held).
    static bool login_lock_free() { return login_lock_free_now(); }

    std::string root_;
    std::string old_cwd_;
    TcpInstance inst_ = 0;
    TcpListener listener_ = 0;
    // Null until start_tls creates it, and again after a test frees it early.
    SSL_CTX* ctx_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
};

// One LOGIN line on a connection of its own. The texts are borrowed pointers, so strings built at
// run time must outlive the table.
struct LoginCase {
    const char* name;
    const char* line;
    // 1 refuses an empty password with its own reply; 0 passes it on to the password check, which
    // bob's account satisfies and alice's does not.
    int no_nul_passwords;
    int result;
    const char* reply;
    const char* user;  // the session's user after a successful login
};

TEST_F(LoginTest, LoginCommand) {
    // These are pairs on either side of a limit. One character too many is a BAD parameter error,
    // while the longest accepted text gets as far as the password check and fails there with NO.
    // The differing replies show where the limit lies.
    const std::string long_user(128, 'u');
    const std::string user_127(127, 'u');
    const std::string long_pwd(78, 'p');  // with the blank before it, 79 characters: too long
    const std::string ok_pwd(77, 'p');
    const std::string l1 = "A1 LOGIN " + long_user + " secret";
    const std::string l2 = "A1 LOGIN " + user_127 + " secret";
    const std::string l3 = "A1 LOGIN alice " + long_pwd;
    const std::string l4 = "A1 LOGIN alice " + ok_pwd;
    const LoginCase cases[] = {
        {"right password", "A1 LOGIN alice secret", 1, 1, "A1 OK LOGIN completed.\r\n", "alice"},
        {"user in another case", "A1 LOGIN ALICE secret", 1, 1, "A1 OK LOGIN completed.\r\n", "alice"},
        {"quoted password with a blank", "A1 LOGIN carol \"pa ss\"", 1, 1, "A1 OK LOGIN completed.\r\n",
         "carol"},
        {"quoted user", "A1 LOGIN \"alice\" secret", 1, 1, "A1 OK LOGIN completed.\r\n", "alice"},
        {"wrong password", "A1 LOGIN alice wrong", 1, 0, "A1 NO Username or password incorrect.\r\n",
         nullptr},
        {"unknown user", "A1 LOGIN nobody secret", 1, 0, "A1 NO Username or password incorrect.\r\n",
         nullptr},
        {"no password", "A1 LOGIN alice", 1, 0, "A1 BAD Parameter error in LOGIN command\r\n", nullptr},
        {"no arguments", "A1 LOGIN", 1, 0, "A1 BAD Parameter error in LOGIN command\r\n", nullptr},
        {"blank but no password", "A1 LOGIN alice ", 1, 0, "A1 BAD Parameter error in LOGIN command\r\n",
         nullptr},
        {"unterminated quote", "A1 LOGIN alice \"secret", 1, 0, "A1 BAD Parameter error in LOGIN command\r\n",
         nullptr},
        {"user of 128", l1.c_str(), 1, 0, "A1 BAD Parameter error in LOGIN command\r\n", nullptr},
        {"user of 127", l2.c_str(), 1, 0, "A1 NO Username or password incorrect.\r\n", nullptr},
        {"password of 78 and its blank", l3.c_str(), 1, 0, "A1 BAD Parameter error in LOGIN command\r\n",
         nullptr},
        {"password of 77", l4.c_str(), 1, 0, "A1 NO Username or password incorrect.\r\n", nullptr},
        {"empty password refused", "A1 LOGIN bob \"\"", 1, 0,
         "A1 NO Bad or invalid username or password.\r\n", nullptr},
        {"empty password allowed", "A1 LOGIN bob \"\"", 0, 1, "A1 OK LOGIN completed.\r\n", "bob"},
        {"empty password is still checked", "A1 LOGIN alice \"\"", 0, 0,
         "A1 NO Username or password incorrect.\r\n", nullptr},
    };
    for (const LoginCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        NO_NUL_PASSWORDS = lc.no_nul_passwords;
        // A connection for each case, since failed logins are counted per connection and the third
        // would end it.
        Client& c = connect_client();
        EXPECT_EQ(run(c, lc.line), lc.result);
        EXPECT_EQ(c.output(), lc.reply);
        if (lc.result == 1) {
            // The name is the account's own spelling, not the one typed: ALICE logs in as alice.
            EXPECT_STREQ(c.s.user, lc.user);
            EXPECT_NE(c.s.store, nullptr);
            // A successful login leaves the open store and the reservation with the session; a
            // refused one must leave neither, or the mailbox would stay reserved.
            EXPECT_EQ(c.s.user_locked, 1);
        } else {
            EXPECT_EQ(c.s.store, nullptr);
            EXPECT_EQ(c.s.user_locked, 0);
        }
        // Checked after refusals as well as successes, since an early return that kept the lock
        // would block the next login.
        EXPECT_TRUE(login_lock_free());
        // The command line, which held the password, is wiped.
        EXPECT_EQ(std::string(c.line, sizeof c.line), std::string(sizeof c.line, '\0'));
    }
    // The successes are the plain, upper-case and quoted-user logins of alice, carol's quoted
    // password, and bob's empty password once that is allowed.
    EXPECT_EQ(counter(MOD_STAT_LOGINS), 5);
    EXPECT_EQ(counter(MOD_STAT_ATTACKS), 0);
    EXPECT_EQ(stb_list.count, 0);  // password failures never blacklist
}

TEST_F(LoginTest, PasswordFailureIsLoggedWithClientTextCleaned) {
    // Each control byte, \x01 and \x1b, becomes one dot in the log. The %s and %n must come out as
    // typed: if the user's text were used as a format, they would be expanded instead.
    Client& c = connect_client();
    EXPECT_EQ(run(c, "A1 LOGIN \"ev\x01il%s%n\x1b\" secret"), 0);
    EXPECT_EQ(c.output(), "A1 NO Username or password incorrect.\r\n");
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(c.logs().size(), 1u);
    EXPECT_EQ(c.logs()[0], "Password failure, user 'ev.il%s%n.', from 127.0.0.1");
    EXPECT_EQ(c.s.state, SESS_STATE_NOT_AUTH);
}

// The line is an owned string because most cases build it with b64, whereas the replies are
// literals.
struct AuthCase {
    const char* name;
    std::string line;  // after "A1 AUTHENTICATE "
    int result;
    const char* reply;
};

TEST_F(LoginTest, AuthenticatePlain) {
    // AUTHENTICATE accepts a password of 78 characters and refuses 79. LOGIN stops at 77 because
    // there the blank before the password counts as well.
    const std::string pwd78(78, 'p');
    const std::string pwd79(79, 'p');
    // The messages contain NUL bytes, so each literal needs its byte count, or the string would
    // end at the first NUL. For "\0alice\0secret" that is 1 + 5 + 1 + 6 = 13. The part before the
    // first NUL is the identity to act as, then come the login name and the password.
    const AuthCase cases[] = {
        {"no authorisation identity", "PLAIN " + b64(std::string("\0alice\0secret", 13)), 1,
         "A1 OK AUTHENTICATE completed.\r\n"},
        {"mechanism in lower case", "plain " + b64(std::string("\0alice\0secret", 13)), 1,
         "A1 OK AUTHENTICATE completed.\r\n"},
        {"same identity twice", "PLAIN " + b64(std::string("alice\0alice\0secret", 18)), 1,
         "A1 OK AUTHENTICATE completed.\r\n"},
        {"same identity in another case", "PLAIN " + b64(std::string("Alice\0alice\0secret", 18)), 1,
         "A1 OK AUTHENTICATE completed.\r\n"},
        {"acting for another user", "PLAIN " + b64(std::string("bob\0alice\0secret", 16)), 0,
         "A1 NO Username or password incorrect.\r\n"},
        {"wrong password", "PLAIN " + b64(std::string("\0alice\0wrong", 12)), 0,
         "A1 NO Username or password incorrect.\r\n"},
        {"text after the password", "PLAIN " + b64(std::string("\0alice\0secret\0junk", 18)), 0,
         "A1 BAD Parameter error in AUTHENTICATE command.\r\n"},
        {"one NUL only", "PLAIN " + b64(std::string("\0alice", 6)), 0,
         "A1 BAD Parameter error in AUTHENTICATE command.\r\n"},
        {"no NUL", "PLAIN " + b64("alicesecret"), 0, "A1 BAD Parameter error in AUTHENTICATE command.\r\n"},
        {"password of 78", "PLAIN " + b64(std::string("\0alice\0", 7) + pwd78), 0,
         "A1 NO Username or password incorrect.\r\n"},
        {"password of 79", "PLAIN " + b64(std::string("\0alice\0", 7) + pwd79), 0,
         "A1 BAD Parameter error in AUTHENTICATE command.\r\n"},
        {"empty password", "PLAIN " + b64(std::string("\0bob\0", 5)), 0,
         "A1 NO Bad or invalid username or password.\r\n"},
        {"not base64", "PLAIN !!!!", 0, "A1 BAD Parameter error in AUTHENTICATE command.\r\n"},
        {"unknown mechanism", "LOGIN", 0, "A1 BAD Unsupported SASL model in AUTHENTICATE command.\r\n"},
        {"no mechanism", "", 0, "A1 BAD Parameter error in AUTHENTICATE command.\r\n"},
    };
    for (const AuthCase& ac : cases) {
        SCOPED_TRACE(ac.name);
        Client& c = connect_client();
        EXPECT_EQ(run(c, "A1 AUTHENTICATE " + ac.line), ac.result);
        EXPECT_EQ(c.output(), ac.reply);
        // Store and reservation go together: both are there after a success and both are absent
        // after a refusal.
        EXPECT_EQ(c.s.store != nullptr, ac.result == 1);
        EXPECT_EQ(c.s.user_locked, ac.result == 1 ? 1 : 0);
        if (ac.result == 1) {
            // The successful cases all log in as alice, also where the first identity is written
            // Alice.
            EXPECT_STREQ(c.s.user, "alice");
        }
        EXPECT_TRUE(login_lock_free());
        EXPECT_EQ(std::string(c.line, sizeof c.line), std::string(sizeof c.line, '\0'));
    }
    // Four cases succeed: no first identity, the lower-case mechanism, and the same identity in
    // equal and in different case.
    EXPECT_EQ(counter(MOD_STAT_AUTHS), 4);
    // The identity rule is refused like a bad password, and logged as one.
    Client& c = connect_client();
    EXPECT_EQ(run(c, "A1 AUTHENTICATE PLAIN " + b64(std::string("bob\0alice\0secret", 16))), 0);
    // The log names alice, whose password was given, and not bob, for whom she tried to act.
    ASSERT_EQ(c.logs().size(), 1u);
    EXPECT_EQ(c.logs()[0], "Password failure, user 'alice', from 127.0.0.1");
}

TEST_F(LoginTest, AuthenticateContinuationIsPlusBlankAndTakesTheNextLine) {
    Client& c = connect_client();
    // The answer is sent before the command runs, because run blocks this thread in the
    // continuation read and nobody else could send it then.
    ASSERT_TRUE(c.send(b64(std::string("\0alice\0secret", 13)) + "\r\n"));
    EXPECT_EQ(run(c, "A1 AUTHENTICATE PLAIN"), 1);
    EXPECT_EQ(c.output(), "+ \r\nA1 OK AUTHENTICATE completed.\r\n");
    EXPECT_EQ(counter(MOD_STAT_AUTHS), 1);
}

TEST_F(LoginTest, AuthenticateContinuationWaitsNoLongerThanTheTimeout) {
    // The connection itself has no time-out here, so the read can end in time only if the command
    // applies TIMEOUT to it.
    TIMEOUT = 1;
    Client& c = connect_client();  // its time-out is 0 (none), as during any command
    // Run on another thread so that a read which never returns fails the test instead of hanging
    // it. The 30 seconds are only an upper bound, wide enough for a slow machine.
    auto done = std::async(std::launch::async, [&] { return run(c, "A1 AUTHENTICATE PLAIN"); });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        shutdown(c.fd, SHUT_RDWR);  // unblock the read before failing
        // The task uses c and must be finished before the test returns and TearDown frees the
        // client.
        done.wait();
        FAIL() << "the continuation read waited without a time-out";
    }
    // A time-out ends the session and is not answered as a mere failed login.
    EXPECT_EQ(done.get(), -1);
    EXPECT_EQ(c.s.store, nullptr);
}

TEST_F(LoginTest, OverLongLinesAreAttacks) {
    // A line at its limit is still parsed and gets a tagged reply; one character more is treated
    // as an attack and ends the session.
    struct Case {
        const char* name;
        std::string line;
        std::string continuation;  // sent before the command when not empty
        // Bit 4 keeps the peer off the blacklist. The attack is still counted and logged, and the
        // connection still ends.
        uint32_t acl_flags;
        int result;
        const char* log;
    };
    // The prefix "A1 LOGIN alice " is 15 characters, so 241 of padding give a line of 256. For
    // AUTHENTICATE the prefix is 22 characters, and 362 of padding give 384.
    const std::string login_256 = "A1 LOGIN alice " + std::string(256 - 15, 'p');
    const std::string login_257 = "A1 LOGIN alice " + std::string(257 - 15, 'p');
    const std::string auth_384 = "A1 AUTHENTICATE PLAIN " + std::string(384 - 22, 'A');
    const std::string auth_385 = "A1 AUTHENTICATE PLAIN " + std::string(385 - 22, 'A');
    const Case cases[] = {
        {"LOGIN line of 256", login_256, "", 0, 0, nullptr},
        {"LOGIN line of 257", login_257, "", 0, -1, "Attempted buffer overflow attack in LOGIN command"},
        {"LOGIN line of 257, exempt peer", login_257, "", 4, -1,
         "Attempted buffer overflow attack in LOGIN command"},
        {"AUTHENTICATE line of 384", auth_384, "", 0, 0, nullptr},
        {"AUTHENTICATE line of 385", auth_385, "", 0, -1,
         "Attempted buffer overflow attack in AUTHENTICATE command"},
        {"continuation of 256 with CR LF", "A1 AUTHENTICATE PLAIN", std::string(254, 'A') + "\r\n", 0, 0,
         nullptr},
        {"continuation of 257 with CR LF", "A1 AUTHENTICATE PLAIN", std::string(255, 'A') + "\r\n", 0, -1,
         "Attempted buffer overflow attack in AUTHENTICATE command"},
    };
    // Both run on through the loop, as do the statistic and the list they are compared with. The
    // table ends with 4 attacks and 3 entries. The entries share one address, so a repeated attack
    // adds another entry.
    int attacks = 0;
    int listed = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client& c = connect_client();
        c.s.acl_flags = k.acl_flags;
        // The continuation's limit includes its line end: 254 characters plus CR LF are 256 and
        // pass, 255 make 257 and do not.
        if (!k.continuation.empty()) {
            ASSERT_TRUE(c.send(k.continuation));
        }
        EXPECT_EQ(run(c, k.line), k.result);
        std::string out = c.output();
        if (k.result == -1) {
            ++attacks;
            if ((k.acl_flags & 4) == 0) ++listed;
            // Searched for and not compared whole, since other output can precede the line, such
            // as the prompt of a continuation.
            EXPECT_NE(out.find("* BAD Buffer overflow attack detected; terminating connection.\r\n"),
                      std::string::npos);
            ASSERT_FALSE(c.logs().empty());
            EXPECT_EQ(c.logs()[0], k.log);
        } else {
            EXPECT_EQ(out.find("Buffer overflow"), std::string::npos);
            EXPECT_NE(out.find("A1 "), std::string::npos);  // a tagged reply: the session goes on
        }
        EXPECT_EQ(counter(MOD_STAT_ATTACKS), attacks);
        EXPECT_EQ(stb_list.count, listed);
        EXPECT_TRUE(login_lock_free());
    }
    // The exempt case did not take the address off the list again.
    EXPECT_EQ(stb_is_listed("127.0.0.1"), 1);
}

TEST_F(LoginTest, PlaintextRule) {
    // Only the third row is refused: SSL_MODE 1 and LOGIN_DISABLED 1 on a plain connection without
    // bit 2 in the access flags. The other rows each differ from it in one field and are let
    // through, so each shows one condition of the rule.
    struct Case {
        int8_t ssl_mode;
        int8_t login_disabled;
        uint32_t acl_flags;
        bool tls;
        bool refused;
    } cases[] = {
        {0, 1, 0, false, false}, {1, 0, 0, false, false}, {1, 1, 0, false, true},
        {1, 1, 2, false, false}, {1, 1, 0, true, false},  {8, 1, 0, false, false},
    };
    for (const Case& k : cases) {
        for (bool login : {true, false}) {
            // The int casts matter because int8_t prints as a character, which would make the
            // trace unreadable for values such as 0 and 1.
            SCOPED_TRACE(::testing::Message() << "SSL_MODE " << int(k.ssl_mode) << " LOGIN_DISABLED "
                                              << int(k.login_disabled) << " acl " << k.acl_flags << " tls "
                                              << k.tls << (login ? " LOGIN" : " AUTHENTICATE"));
            SSL_MODE = k.ssl_mode;
            LOGIN_DISABLED = k.login_disabled;
            Client& c = connect_client();
            c.s.acl_flags = k.acl_flags;
            if (k.tls) start_tls(c);
            int r = login ? run(c, "A1 LOGIN alice secret")
                          : run(c, "A1 AUTHENTICATE PLAIN " + b64(std::string("\0alice\0secret", 13)));
            std::string expected =
                k.refused
                    ? (login ? "A1 NO LOGIN is not allowed unless STARTTLS has been issued.\r\n"
                             : "A1 NO The PLAIN SASL is not allowed unless STARTTLS has been issued.\r\n")
                    : (login ? "A1 OK LOGIN completed.\r\n" : "A1 OK AUTHENTICATE completed.\r\n");
            EXPECT_EQ(r, k.refused ? 0 : 1);
            EXPECT_EQ(c.output(), expected);
            // Freed here because the next TLS case creates a new context in ctx_. Both pointers
            // are nulled so that TearDown does not free them a second time.
            if (k.tls) {
                SSL_free(c.ssl);
                c.ssl = nullptr;
                SSL_CTX_free(ctx_);
                ctx_ = nullptr;
            }
        }
    }
}

TEST_F(LoginTest, AliasLookup) {
    // Each line tests one parsing rule. A line starting with #, ;, * or a blank gives no alias,
    // nor does one without an equals sign. Blanks around name and value and a CR at the end are
    // dropped, and the first match wins, so pal is alice and not bob. After 255 x characters,
    // "evil=alice" must not be read as a line of its own, and the lines after it and after the NUL
    // must still be found. The last line has no line end.
    write_file("POPALIAS.KES",
               "# comment\n"
               ";semi = alice\n"
               "*star = alice\n"
               "  indented = alice\n"
               "pal = alice\r\n"
               "Spaced \t=\t  carol  \t\n"
               "noequals alice\n" +
                   std::string(255, 'x') + "evil=alice\n" +
                   "after=dave\n"
                   "nul" +
                   std::string(1, '\0') +
                   "=alice\n"
                   "next=dave\n"
                   "pal = bob\n"
                   "last=dave");
    struct Case {
        const char* name;
        // The buffer size passed to the lookup. With 4 there is room for three characters and the
        // NUL, so alice is cut to "ali" and the lookup still returns 1.
        size_t size;
        int result;
        const char* mapped;
    } cases[] = {
        {"pal", 128, 1, "alice"},
        {"PAL", 128, 1, "alice"},
        {"spaced", 128, 1, "carol"},
        {"indented", 128, 0, "indented"},
        {";semi", 128, 0, ";semi"},
        {"*star", 128, 0, "*star"},
        {"noequals alice", 128, 0, "noequals alice"},
        {"evil", 128, 0, "evil"},
        {"after", 128, 1, "dave"},
        {"nul", 128, 0, "nul"},
        {"next", 128, 1, "dave"},
        {"last", 128, 1, "dave"},
        {"nobody", 128, 0, "nobody"},
        {"pal", 4, 1, "ali"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        char name[128];
        // Copied to a buffer because the lookup replaces the name in place. Without a match the
        // name must come back unchanged.
        util_strlcpy(name, k.name, sizeof name);
        EXPECT_EQ(imap_alias_lookup(name, k.size, "POPALIAS.KES"), k.result);
        EXPECT_STREQ(name, k.mapped);
    }
    char name[128] = "pal";
    // A missing file counts as no match and leaves the name alone; the next lookup depends on
    // that, as it uses the same buffer.
    EXPECT_EQ(imap_alias_lookup(name, sizeof name, "MISSING.KES"), 0);
    EXPECT_EQ(imap_alias_lookup(name, sizeof name, (root_ + "/POPALIAS.KES").c_str()), 1);  // a path as given
    EXPECT_STREQ(name, "alice");
}

TEST_F(LoginTest, LoginThroughBothAliasFiles) {
    // The name both leads to dave here and to alice in the other file. The two have different
    // passwords, so whether secret or d4ve is accepted tells which file decided.
    write_file("POPALIAS.KES", "pal = alice\nboth = dave\n");
    write_file("imapalias.txt", "ia = alice\nboth = alice\n");
    struct Case {
        const char* alias_file;
        std::string line;
        int result;
        const char* user;
    } cases[] = {
        {nullptr, "A1 LOGIN pal secret", 1, "alice"},
        {nullptr, "A1 LOGIN ia secret", 0, nullptr},
        {"imapalias.txt", "A1 LOGIN ia secret", 1, "alice"},
        {"imapalias.txt", "A1 LOGIN pal secret", 1, "alice"},   // no match there: the host's file next
        {"imapalias.txt", "A1 LOGIN both secret", 1, "alice"},  // a match there: the host's file is not read
        {"imapalias.txt", "A1 LOGIN both d4ve", 0, nullptr},
        {nullptr, "A1 LOGIN both d4ve", 1, "dave"},
        {"imapalias.txt", "A1 AUTHENTICATE PLAIN " + b64(std::string("\0ia\0secret", 10)), 1, "alice"},
        {nullptr, "A1 AUTHENTICATE PLAIN " + b64(std::string("\0pal\0secret", 11)), 1, "alice"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line + " with " + (k.alias_file ? k.alias_file : "no IMAPALIAS_FILE"));
        // Set anew for each case, null included, because the option would otherwise carry over
        // from the case before.
        set_alias_file(k.alias_file);
        Client& c = connect_client();
        EXPECT_EQ(run(c, k.line), k.result);
        // Read only to empty the connection; the result and the user name decide these cases.
        c.output();
        if (k.result == 1) {
            EXPECT_STREQ(c.s.user, k.user);
        }
    }
}

TEST_F(LoginTest, HostRefusalsAndFaults) {
    // The mailbox reserved elsewhere: a password failure.
    users_lock_fail_set(true);
    // A valid password does not help here: a reservation that fails gets the same reply as a wrong
    // password.
    Client& reserved = connect_client();
    EXPECT_EQ(run(reserved, "A1 LOGIN alice secret"), 0);
    EXPECT_EQ(reserved.output(), "A1 NO Username or password incorrect.\r\n");
    // Cleared before the next part, which needs the reservation to succeed so that the login
    // reaches the store's opening.
    users_lock_fail_set(false);

    // A fault while the store opens: LOGIN answers and gives the reservation back.
    host_fault_set(HOST_SLOT_STORE_OPEN, true);
    Client& damaged = connect_client();
    EXPECT_EQ(run(damaged, "A1 LOGIN alice secret"), 0);
    EXPECT_EQ(damaged.output(), "A1 NO Error loading mailbox - mailbox is damaged and needs repair.\r\n");
    EXPECT_EQ(damaged.s.store, nullptr);
    // The reservation was made before the store was opened, so LOGIN has to undo it when it
    // answers the fault itself.
    EXPECT_EQ(damaged.s.user_locked, 0);

    // A fault the command leaves to the dispatcher ends the session with the internal-error line.
    auto faults = [](Client& c, const std::string& line) {
        // A lambda and not a fixture method, because only this test needs it. The line goes into
        // each message, since the caller may try several.
        EXPECT_EQ(run(c, line), -1) << line;
        EXPECT_EQ(c.s.state, SESS_STATE_CLOSING) << line;
        EXPECT_NE(c.output().find("\r\n* Internal error - terminating connection.\r\n"), std::string::npos)
            << line;
    };
    // AUTHENTICATE leaves the fault to the session thread; the login lock is free, the reservation kept
    // for the session's end to release.
    Client& faulted = connect_client();
    faults(faulted, "A1 AUTHENTICATE PLAIN " + b64(std::string("\0alice\0secret", 13)));
    // Set because the fault came after the reservation. The user_locked flag is what tells the
    // session's end, here TearDown, to release it.
    EXPECT_EQ(faulted.s.user_locked, 1);
    EXPECT_TRUE(login_lock_free());
    host_fault_set(HOST_SLOT_STORE_OPEN, false);

    // A fault in a slot of the login sequence never leaves the login lock held: the lookup and the
    // reservation run under it, the password check with it left and taken again after.
    for (int slot : {HOST_SLOT_FIND_USER, HOST_SLOT_CHECK_PASSWORD, HOST_SLOT_LOCK_USER}) {
        SCOPED_TRACE(slot);
        for (const char* line : {"A1 LOGIN alice secret", "A1 AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA=="}) {
            host_fault_set(slot, true);
            Client& faulted_login = connect_client();
            faults(faulted_login, line);
            // Switched off before the checks, so that the next slot in the loop faults alone.
            host_fault_set(slot, false);
            EXPECT_TRUE(login_lock_free()) << line;
            // These three slots come before a completed reservation, so there is nothing for the
            // session's end to release.
            EXPECT_EQ(faulted_login.s.user_locked, 0) << line;
        }
    }

    // After the faults an ordinary login must work again, which it could not if one of them had
    // left the lock or the reservation behind.
    Client& after = connect_client();
    EXPECT_EQ(run(after, "A1 LOGIN alice secret"), 1);
    EXPECT_EQ(after.output(), "A1 OK LOGIN completed.\r\n");
}

// Host slots that record, on each call, whether another thread could take the login lock at that moment.
struct SlotSeen {
    int calls = 0;
    int lock_free = 0;  // calls that found the login lock free
};
// Globals, because a host slot is a plain function pointer and cannot carry a context of its own.
// The test resets them before each case.
SlotSeen g_find_seen, g_check_seen, g_reserve_seen, g_open_seen;
// The unwrapped functions. The wrappers call through this table and not the installed one, where
// they would call themselves.
HostFunctionTable g_real;

// Called on the session's thread at the slot's entry, before the real function runs, so it records
// the lock as the login sequence left it.
void seen(SlotSeen* s) {
    ++s->calls;
    if (login_lock_free_now()) ++s->lock_free;
}
int seen_find_user(const char* login, char* user, size_t user_size, char* host, size_t host_size) {
    seen(&g_find_seen);
    return g_real.host_find_user(login, user, user_size, host, host_size);
}
// The check is the costly step, so a call that finds the lock taken would mean other logins wait
// for the hash.
int seen_check_password(const char* user, const char* host, const char* password, int mode) {
    seen(&g_check_seen);
    return g_real.host_check_password(user, host, password, mode);
}
int seen_lock_user(const char* user, const char* host, UserLockToken* token) {
    seen(&g_reserve_seen);
    return g_real.host_lock_user(user, host, token);
}
StoreContext* seen_store_open(const char* user, const char* password, int mode) {
    seen(&g_open_seen);
    return g_real.host_store_open(user, password, mode);
}

TEST_F(LoginTest, PasswordIsHashedOnceAndOutsideTheLoginLock) {
    // Filled before it is copied, so that the copy has valid functions in the slots that are not
    // replaced.
    table_fill(&g_real);
    HostFunctionTable table = g_real;
    // This table takes the place of the one from SetUp, so the recorder has to be put in again.
    table.host_stats_update = record_stat;
    table.host_find_user = seen_find_user;
    table.host_check_password = seen_check_password;
    table.host_lock_user = seen_lock_user;
    table.host_store_open = seen_store_open;
    ASSERT_EQ(mod_host_install(&table), 1);

    struct Case {
        const char* name;
        std::string line;
        int result;
        // 1 throughout the table. A good login must not hash a second time when the store opens,
        // even though the password is passed to it.
        int hashes;     // password hashes the login costs
        bool reserved;  // the login got as far as reserving the mailbox
    };
    const Case cases[] = {
        {"LOGIN", "A1 LOGIN alice secret", 1, 1, true},
        {"AUTHENTICATE", "A1 AUTHENTICATE PLAIN " + b64(std::string("\0alice\0secret", 13)), 1, 1, true},
        {"LOGIN again at once", "A1 LOGIN ALICE secret", 1, 1, true},
        {"wrong password", "A1 LOGIN alice wrong", 0, 1, false},
        // An unknown user costs the same hash, so the answer's time does not tell whether the user exists.
        {"unknown user", "A1 LOGIN nobody wrong", 0, 1, false},
        {"unknown user, AUTHENTICATE", "A1 AUTHENTICATE PLAIN " + b64(std::string("\0nobody\0x", 9)), 0, 1,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared for each case, so that the counts below are those of a single login.
        g_find_seen = g_check_seen = g_reserve_seen = g_open_seen = SlotSeen{};
        Client& c = connect_client();
        // The hash count runs on for the whole process, so only the difference across this one
        // command says what the login cost.
        uint64_t before = users_hash_count();
        EXPECT_EQ(run(c, k.line), k.result);
        c.output();
        EXPECT_EQ(users_hash_count() - before, static_cast<uint64_t>(k.hashes));
        // The user lookup and the reservation run under the login lock; the hash and the store's opening not.
        EXPECT_EQ(g_find_seen.calls, 1);
        EXPECT_EQ(g_find_seen.lock_free, 0);
        EXPECT_EQ(g_check_seen.calls, 1);
        EXPECT_EQ(g_check_seen.lock_free, 1);
        // After a wrong password or an unknown user the sequence stops at the check: neither the
        // reservation nor the opening may be called.
        EXPECT_EQ(g_reserve_seen.calls, k.reserved ? 1 : 0);
        EXPECT_EQ(g_reserve_seen.lock_free, 0);
        EXPECT_EQ(g_open_seen.calls, k.reserved ? 1 : 0);
        // Compared with the number of calls so that it holds both when the store was opened once
        // and when it was not opened.
        EXPECT_EQ(g_open_seen.lock_free, g_open_seen.calls);
        EXPECT_TRUE(login_lock_free());
    }
}

// Ticks that leap a second at every reading: a failed login's wait passes without real waiting.
std::atomic<uint32_t> g_leaping_ticks{0};
// Counts the readings, from which the test tells a login that waited from one that did not.
std::atomic<int> g_tick_reads{0};
// fetch_add returns the value before the addition, so successive readings are 1000 apart: 0, 1000,
// 2000. Both counters are atomic because other threads may read the ticks too.
uint32_t leaping_ticks() {
    g_tick_reads.fetch_add(1);
    return g_leaping_ticks.fetch_add(1000);
}

// A failed login is answered once LOGIN_FAILURE_DELAY has passed on the platform ticks since the command
// began (a success is not held back), and the third failure of a connection ends it with a BYE.
TEST_F(LoginTest, FailedLoginsWaitOnTheTicksAndTheThirdEndsTheConnection) {
    LOGIN_FAILURE_DELAY = 2000;
    plat_set_tick_source(leaping_ticks);
    // A destructor puts the platform's own ticks back on any return from the test, including one
    // caused by a fatal assertion.
    struct Restore {
        ~Restore() { plat_set_tick_source(nullptr); }
    } restore;
    // One connection for the three attempts, since the failures are counted per connection.
    Client& c = connect_client();
    // The attempts differ in command and in user, and one user does not exist, so the count must
    // run across all of these.
    const std::string lines[] = {"A1 LOGIN alice wrong",
                                 "A2 AUTHENTICATE PLAIN " + b64(std::string("\0nobody\0x", 9)),
                                 "A3 LOGIN dave wrong"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[i]);
        g_tick_reads = 0;
        EXPECT_EQ(run(c, lines[i]), i < 2 ? 0 : -1);
        // One reading marks the start, and with steps of 1000 ms the second is 1000 later and the
        // third 2000 later. Fewer than three would mean the answer came before the delay was over.
        EXPECT_GE(g_tick_reads.load(), 3) << "the answer waited for 2000 ms of ticks";
        const std::string tag = lines[i].substr(0, 2);
        // The third failure still gets its tagged NO, and the BYE follows it.
        EXPECT_EQ(c.output(), tag + " NO Username or password incorrect.\r\n" +
                                  (i < 2 ? "" : "* BYE Too many failed logins.\r\n"));
    }
    // A new connection starts from no failures, and a good login waits for nothing.
    Client& d = connect_client();
    g_tick_reads = 0;
    EXPECT_EQ(run(d, "B1 LOGIN alice secret"), 1);
    // One reading for the command's start is allowed; more would mean that the successful login
    // went into the wait.
    EXPECT_LE(g_tick_reads.load(), 1);
    EXPECT_EQ(d.output(), "B1 OK LOGIN completed.\r\n");
}

TEST_F(LoginTest, TwoSessionsOfOneUserShareTheMailboxNews) {
    char err[128];
    // The cast only satisfies fmemopen's parameter type; a stream opened for reading does not
    // write to the literal.
    FILE* in = fmemopen(const_cast<char*>("Subject: one\r\n\r\nbody\r\n"), 23, "rb");
    ASSERT_EQ(store_deliver("alice", "INBOX", in, err, sizeof err), 1) << err;
    std::fclose(in);

    Client& a = connect_client();
    Client& b = connect_client();
    ASSERT_EQ(run(a, "A1 LOGIN alice secret"), 1);
    // The name in another case must lead to the same account, or the two sessions would not share
    // a mailbox.
    ASSERT_EQ(run(b, "B1 AUTHENTICATE PLAIN " + b64(std::string("\0ALICE\0secret", 13))), 1);
    EXPECT_EQ(a.output(), "A1 OK LOGIN completed.\r\n");
    EXPECT_EQ(b.output(), "B1 OK AUTHENTICATE completed.\r\n");

    // Both select the inbox: the host hands them one Folder.
    Folder* folders[2] = {};
    Client* both[2] = {&a, &b};
    // Does by hand what selecting a mailbox needs: finds the folder, opens it and joins the
    // session to it. Session a joins first, which makes it the first listed one below.
    for (int i = 0; i < 2; ++i) {
        FolderEntry e{};
        ASSERT_GE(g_host->host_folder_entry(both[i]->s.store, 0, -1, &e), 1);
        ASSERT_GE(g_host->host_folder_open(e.folder, 0, 0), 1);
        folders[i] = e.folder;
        both[i]->s.folder = e.folder;
        // The present count is marked as announced, so no EXISTS line turns up in the output
        // compared at the end.
        both[i]->s.announced_exists = static_cast<uint32_t>(e.folder->count);
        ASSERT_EQ(sess_join(&both[i]->s, DLCS_TAG_SESSION_JOIN), 1);
    }
    // The same pointer, not just equal contents: news can pass between the sessions only if both
    // are joined to one Folder.
    ASSERT_EQ(folders[0], folders[1]);
    Folder* inbox = folders[0];
    ASSERT_EQ(inbox->count, 1);
    // Both start with 1 as the next and the announced UID. Once the message takes UID 1 the next
    // becomes 2, which differs from what was announced, so each session has a UIDNEXT line to
    // send.
    a.s.next_uid = 1;
    b.s.next_uid = 1;
    b.s.announced_uidnext = 1;
    a.s.announced_uidnext = 1;

    // The new message gets its UID once, from the first listed session; both then predict the same UIDNEXT.
    sess_assign_new_uids(inbox);
    EXPECT_EQ(static_cast<Message*>(inbox->messages->head->data)->uid, 1u);
    EXPECT_EQ(a.s.next_uid, 2u);
    EXPECT_EQ(b.s.next_uid, 2u);

    // A flag change in the first session is queued for the second and reaches it at its next send.
    EXPECT_EQ(sess_queue_printf(&a.s, &a.s, inbox, "* %d FETCH (FLAGS (\\Seen))\r\n", 1), 1);
    EXPECT_EQ(sess_send_pending(a.conn, &a.s), 1);
    EXPECT_EQ(sess_send_pending(b.conn, &b.s), 1);
    EXPECT_EQ(a.output(), "* OK [UIDNEXT 2] Predicted next UID\r\n");
    // The order counts as well: the UIDNEXT line comes before the queued FETCH.
    EXPECT_EQ(b.output(), "* OK [UIDNEXT 2] Predicted next UID\r\n* 1 FETCH (FLAGS (\\Seen))\r\n");

    for (Client* c : both) {
        // The session leaves the folder before its hold on it is released, and both happen before
        // TearDown closes the store the folder came from.
        sess_leave(&c->s, DLCS_TAG_SESSION_LEAVE_END);
        g_host->host_folder_release(c->s.folder);
        c->s.folder = nullptr;
    }
}

}  // namespace
