// The session thread and the dispatcher over real loopback connections with the network library and the real
// host on a temporary root: the greeting, line checks, literals, the dispatch by state, CAPABILITY in each
// SSL_MODE, STARTTLS (plain text sent before the handshake is dropped), direct TLS, the blacklist, pause,
// faults inside handlers, the idle time-out and the order of the releases at the session's end.
#include "server/cmd/session_thread.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/dlcs.h"
#include "core/dt.h"
#include "core/strm.h"
#include "host/config.h"
#include "host/root.h"
#include "host/table.h"
#include "host/users.h"
#include "platform/platform.h"
#include "server/cmd/stb.h"
#include "server/mail/sess.h"
#include "server/module/listener.h"
#include "server/module/module.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/session.h"
#include "tests/host/test_root.h"
#include "tests/server/loopback.h"
#include "tests/server/stats_recorder.h"
#include "tests/tcp/tcp_test_util.h"

namespace {

using tcptest::now_ms;
using tcptest::recv_line_exact;
using tcptest::send_all;

using sessiontest::record_stat;
// Reads what record_stat collected for one statistics id. SetUp clears those numbers, so a test
// sees only its own sessions.
int64_t counter(int id) {
    return sessiontest::stat(id);
}

// Guards g_calls: session threads append to it while the test thread clears or reads it.
std::mutex g_mutex;
std::vector<std::string> g_calls;  // the recorded host calls, in order
// Filled before the recording functions go into the copy that SetUp installs. They forward through
// this table, because a call through the installed one would come straight back to them.
HostFunctionTable g_real;          // the host's own slots

void record(const char* name) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_calls.push_back(name);
}
// Returns a copy made under the lock, so the caller compares it with the lock released.
std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_calls;
}

// Like the other recorders, this one writes the name down before forwarding, so a call that throws
// still shows in the list.
void rec_store_begin(StoreContext* s) {
    record("store_begin");
    g_real.host_store_begin(s);
}
void rec_store_end(StoreContext* s) {
    record("store_end");
    g_real.host_store_end(s);
}
std::atomic<int> g_store_close_faults{0};  // how many of the next closes throw before closing
// The call is recorded before the fault check, and the counter drops before the throw. With
// g_store_close_faults at 1, the first close is listed and throws without reaching the host, so
// the store stays open; the second close is listed and goes through.
int rec_store_close(StoreContext* s, int flag) {
    record("store_close");
    if (g_store_close_faults.load() > 0) {
        --g_store_close_faults;
        throw HostFault{HOST_SLOT_STORE_CLOSE};
    }
    return g_real.host_store_close(s, flag);
}
int rec_unlock_user(UserLockToken* token) {
    record("unlock_user");
    return g_real.host_unlock_user(token);
}

// Copies the history lines into one string while holding conn_list_lock. Callers search the copy
// afterwards. A session writes some of its lines as it ends, so call wait_sessions_ended() first
// when looking for those.
std::string history() {
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
    std::string out;
    for (ListNode* n = stw_history.head; n != nullptr; n = n->next) {
        out += static_cast<const char*>(n->data);
        out += '\n';
    }
    return out;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion inside a helper only returns from that helper. The macro makes SetUp
        // stop as well, so nothing runs on a root that was not made.
        ASSERT_NO_FATAL_FAILURE(testroot::make(root_, "/tmp/kx_sess_XXXXXX", {{"alice", "secret"}}));

        mod_library_load(nullptr);
        mod_reset_for_tests();
        // Order matters here: fill g_real, copy it, then replace slots in the copy. Five slots are
        // diverted to recorders; the rest of the copy keeps the host's own functions.
        table_fill(&g_real);
        HostFunctionTable table = g_real;
        table.host_stats_update = record_stat;
        table.host_store_begin = rec_store_begin;
        table.host_store_end = rec_store_end;
        table.host_store_close = rec_store_close;
        table.host_unlock_user = rec_unlock_user;
        ASSERT_EQ(mod_host_install(&table), 1);
        mod_stats_group.store(1);
        sessiontest::clear_stats();
        {
            std::lock_guard<std::mutex> guard(g_mutex);
            g_calls.clear();
        }
        ASSERT_EQ(sess_init(), 1);
        mod_config_reset();
        // Set after mod_config_reset so that the reset cannot undo it. IdleTimeoutEndsTheSession
        // lowers it to 1 before it opens its session.
        IDLE_TIMEOUT = 60;
        stb_reset();
        stw_history_reset();

        ASSERT_NO_FATAL_FAILURE(sessiontest::listen_loopback("test", inst_, listener_));
        port_ = tcp_listener_port(listener_);
    }

    void TearDown() override {
        // Closing the clients first gives sessions still waiting for input an end of file, so
        // their threads can finish. The listener and the library instance go only after that,
        // since the sessions' connections belong to this instance. Entries of -1 are clients a
        // test closed itself; close(-1) just fails.
        for (int fd : fds_) close(fd);
        wait_sessions_ended();
        EXPECT_EQ(sess_threads_running(), 0);
        tcp_stop_listening(listener_);
        tcp_shutdown(inst_);
        // Switched off here too, because a test stopped by a failed assertion may not have reached
        // its own reset, and the fault would carry over into the next test's LOGIN.
        host_fault_set(HOST_SLOT_FIND_USER, false);
        mod_config_reset();
        testroot::remove(root_);
    }

    // Accepts a client on the test's listener and starts its session thread as the listener does.
    int open_session(uint32_t listener_index = CONN_LISTENER_MAIN, uint32_t acl_flags = 0) {
        // The client connects before anything accepts it: the kernel completes the connection in
        // the listen backlog, so one thread can play both sides, first the client and then the
        // accepting listener.
        int fd = tcptest::connect_client(port_);
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        TcpConnection c = tcp_new(inst_, 1, 0, 0);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(tcp_check_for_connection(listener_, 5000), 1);
        EXPECT_EQ(tcp_accept_connection(listener_, c), 1);
        ConnEntry entry{};
        entry.conn = c;
        tcp_getpeername(c, entry.peer, sizeof(entry.peer), 0);
        list_init_alloc(&entry.log, sizeof(char*), LIST_MODE_REF, 0, ama_alloc, ama_free);
        entry.connected = dt_now(1);
        entry.acl_flags = acl_flags;
        entry.listener = listener_index;
        int32_t count = 0;
        // From here on the list node stands for the connection: it becomes the connection's client
        // data and the thread's argument. The local `entry` is gone when this function returns, so
        // its address must not be handed on.
        ListNode* node = mod_conn_list_add(&entry, &count);
        EXPECT_NE(node, nullptr);
        // Has to come before the thread starts, so that the node can already be reached from the
        // connection when the session begins to run.
        tcp_set_client_data(c, node);
        EXPECT_EQ(sess_thread_start(node), 1);
        return fd;
    }

    // A plain session past its greeting.
    int greeted_session(uint32_t acl_flags = 0) {
        int fd = open_session(CONN_LISTENER_MAIN, acl_flags);
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // rest of the greeting depends on the host name and version and is checked in
        // GreetingNamesTheHost.
        EXPECT_EQ(recv_line_exact(fd).rfind("* OK ", 0), 0u);
        return fd;
    }

    // Sends one line and reads the lines of the answer up to the one that starts with `tag` + " " (or EOF).
    static std::string command(int fd, const std::string& line, const std::string& tag) {
        EXPECT_TRUE(send_all(fd, line + "\r\n"));
        return read_reply(fd, tag);
    }
    // Collects untagged lines until the tagged one and returns them all, so callers compare the
    // complete answer. The space after the tag keeps "a" from matching a line tagged "a1". A line
    // that is empty or lacks its LF means the input stopped, and ends the loop as well. Passing
    // "*" as the tag stops at the first untagged line.
    static std::string read_reply(int fd, const std::string& tag) {
        std::string out;
        for (;;) {
            std::string l = recv_line_exact(fd);
            out += l;
            if (l.empty() || l.back() != '\n' || l.rfind(tag + " ", 0) == 0) return out;
        }
    }
    // Everything until the server closes.
    static std::string until_eof(int fd) { return tcptest::recv_to_eof(fd); }

    // A client can see the connection close before the session thread has finished its releases,
    // so tests call this before they look at counters, history or recorded calls. It gives up
    // after 20000 on the now_ms clock without reporting a failure; TearDown checks that the number
    // of running threads really is 0.
    static void wait_sessions_ended() {
        for (int64_t end = now_ms() + 20000; sess_threads_running() > 0 && now_ms() < end;) plat_sleep(5);
    }

    std::string root_;
    TcpInstance inst_ = 0;
    TcpListener listener_ = 0;
    int port_ = 0;
    // Client sockets opened by open_session, closed in TearDown. A test that closes one itself
    // must set its entry to -1: the system may reuse the number, and TearDown would then close
    // some other descriptor.
    std::vector<int> fds_;
};

TEST_F(SessionTest, GreetingNamesTheHost) {
    char machine[256] = {};
    // One byte of the zeroed buffer is held back, so the name stays terminated even if gethostname
    // fills all the space it is given.
    gethostname(machine, sizeof(machine) - 1);
    struct Case {
        const char* myname;  // null: unset
        bool host_has_name;  // host_get_setting(8) answers
        std::string expect;
    };
    // The rows show the precedence: MYNAME wins although the host has a name too, the host's
    // setting comes next, and the machine's own name is used when both are missing.
    const Case cases[] = {
        {"imap.example.net", true, "imap.example.net"},
        {nullptr, true, "mail.example.org"},
        {nullptr, false, machine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        // MYNAME holds a heap string, so the old value is freed and the new one made with strdup.
        // It is set before the session opens, because the greeting is the first thing the session
        // sends.
        free(MYNAME);
        MYNAME = c.myname ? strdup(c.myname) : nullptr;
        config_set_myname(c.host_has_name ? "mail.example.org" : "");
        int fd = open_session();
        EXPECT_EQ(recv_line_exact(fd),
                  "* OK " + c.expect + " IMAP4rev1 " + SESS_VERSION_TEXT + " server ready.\r\n");
        // LOGOUT before a login has its own wording; DispatchByState checks the different text an
        // authenticated session gets.
        EXPECT_EQ(command(fd, "a LOGOUT", "a"),
                  "* BYE IMAP4rev1 Server closing connection.\r\na OK Unauthenticated LOGOUT complete.\r\n");
        EXPECT_EQ(until_eof(fd), "");
    }
    // The last row left the host without a name. It is put back because DirectTls looks for
    // mail.example.org in its greeting.
    config_set_myname("mail.example.org");
}

// Nothing is answered before the line's LF.
TEST_F(SessionTest, ByteByByte) {
    int fd = greeted_session();
    const std::string line = "A1 NOOP\r\n";
    // Sends all but the last byte, so 8 of the 9 bytes, CR included, go out one at a time. The
    // short wait after each shows that CR alone does not complete a line.
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        ASSERT_TRUE(send_all(fd, line.substr(i, 1)));
        EXPECT_EQ(tcptest::recv_until(fd, "\n", 20), "") << i;
    }
    ASSERT_TRUE(send_all(fd, "\n"));
    EXPECT_EQ(recv_line_exact(fd), "A1 OK NOOP complete.\r\n");
}

// The line checks answer untagged, then tagged when the tag was read, and leave the session as it was;
// nothing of a refused line runs later.
TEST_F(SessionTest, LineChecks) {
    // All rows share one connection, so anything a refused line leaves behind would disturb the
    // row after it.
    int fd = greeted_session();
    const std::string tag78(78, 't');
    const std::string word79(79, 'W');
    struct Case {
        const char* name;
        std::string send;
        std::vector<std::string> expect;
    };
    // The rows sit on both sides of each limit: 78 or 79 characters for tag and word, 8176 or 8177
    // for the line. "A1 NOOP " takes 8 characters, hence the subtraction of 8; CR LF is not
    // counted. A literal of 2000 is refused without a continuation, while one of 1000 gets its "+
    // Ready" and is refused only after its quotes arrive. The NUL row gives its length, 10,
    // because the string would otherwise end at the NUL.
    const Case cases[] = {
        {"no_space", "NOOP\r\n", {"* BAD Malformed command or oversize literal.\r\n"}},
        {"tag_79", tag78 + "t NOOP\r\n", {"* NO Invalid command or command ID too long.\r\n"}},
        {"tag_78", tag78 + " NOOP\r\n", {tag78 + " OK NOOP complete.\r\n"}},
        {"word_79",
         "A1 " + word79 + "\r\n",
         {"* NO Invalid command or command name too long.\r\n", "A1 BAD Malformed command.\r\n"}},
        {"word_78", "A1 " + word79.substr(1) + "\r\n", {"A1 BAD Unrecognized or out-of-state command.\r\n"}},
        {"line_8176", "A1 NOOP " + std::string(8176 - 8, 'x') + "\r\n", {"A1 OK NOOP complete.\r\n"}},
        {"line_8177",
         "A1 NOOP " + std::string(8177 - 8, 'x') + "\r\n",
         {"* NO Command malformed or far too long.\r\n", "A1 BAD Syntax error in NOOP command.\r\n"}},
        {"line_9000_rest_dropped",
         "A1 NOOP " + std::string(9000, 'x') + " X9 LOGOUT\r\n",
         {"* NO Command malformed or far too long.\r\n", "A1 BAD Syntax error in NOOP command.\r\n"}},
        {"literal_too_big",
         "A1 NOOP {2000}\r\n",
         {"* BAD Malformed command or oversize literal.\r\n", "A1 BAD Syntax error in NOOP command.\r\n"}},
        {"literal_too_big_in_select",
         "A2 select {2000}\r\n",
         {"* BAD Malformed command or oversize literal.\r\n", "A2 BAD Syntax error in SELECT command.\r\n"}},
        {"quoted_literal_too_big",
         "A1 NOOP {1000}\r\n" + std::string(1000, '"') + "X8 LOGOUT\r\n",
         {"+ Ready for 1000 bytes\r\n", "* BAD Malformed command or oversize literal.\r\n",
          "A1 BAD Syntax error in NOOP command.\r\n"}},
        {"nul_byte",
         std::string("A3 NO\0OP\r\n", 10),
         {"* BAD Malformed command or oversize literal.\r\n", "A3 BAD Malformed command.\r\n"}},
        {"brace_is_an_atom_character", "A1 NOOP x}\r\n", {"A1 OK NOOP complete.\r\n"}},
        {"unknown_word", "A1 FROB\r\n", {"A1 BAD Unrecognized or out-of-state command.\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(send_all(fd, c.send));
        for (const std::string& e : c.expect) EXPECT_EQ(recv_line_exact(fd), e);
        // A tagged answer to this NOOP shows that the session survived. It also catches leftovers:
        // had the LOGOUT behind an oversize line or literal been run, its reply would come first
        // here.
        EXPECT_EQ(command(fd, "Z NOOP", "Z"), "Z OK NOOP complete.\r\n");
    }
}

// The tagged reply to a refused line names the command's syntax text; no tag read, no reply.
TEST(SessionRefusedReply, ByLine) {
    const std::string tag78(78, 't');
    // The tag is echoed as typed, while the command name comes back in capitals. After UID the
    // second word picks the text, so "UID fetch" gives FETCH's; a missing or unknown second word
    // falls back to UID's own. A tag of 78 characters is still answered, one of 79 is not.
    const struct {
        std::string line;
        std::string reply;  // empty: none
    } cases[] = {
        {"A1 NOOP", "A1 BAD Syntax error in NOOP command.\r\n"},
        {"a1 login {2000", "a1 BAD Parameter error in LOGIN command\r\n"},
        {"A1 AUTHENTICATE", "A1 BAD Parameter error in AUTHENTICATE command.\r\n"},
        {"A1 Append INBOX", "A1 BAD Syntax error in APPEND command.\r\n"},
        {"A1 SEARCH", "A1 BAD Syntax or keyword error in SEARCH command.\r\n"},
        {"A1 UID fetch 1:*", "A1 BAD Syntax error in FETCH command.\r\n"},
        {"A1 UID SEARCH", "A1 BAD Syntax or keyword error in SEARCH command.\r\n"},
        {"A1 UID FROB", "A1 BAD Syntax error in UID command.\r\n"},
        {"A1 UID", "A1 BAD Syntax error in UID command.\r\n"},
        {"A1 FROB x", "A1 BAD Malformed command.\r\n"},
        {"A1 ", "A1 BAD Malformed command.\r\n"},
        {tag78 + " NOOP", tag78 + " BAD Syntax error in NOOP command.\r\n"},
        {tag78 + "t NOOP", ""},
        {"NOOP", ""},
        {" NOOP", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char out[SESS_TAG_MAX + 256];
        EXPECT_EQ(sess_refused_reply(c.line.c_str(), out, sizeof(out)), c.reply.empty() ? 0 : 1);
        // `out` starts uninitialised, so the rows without a reply also check that the function
        // leaves an empty string behind when it returns 0.
        EXPECT_EQ(std::string(out), c.reply);
    }
    // A reply that does not fit is dropped whole: the result is 0 and an empty string, not a
    // truncated line.
    char small[8];
    EXPECT_EQ(sess_refused_reply("A1 NOOP", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(SessionTest, LiteralsReachTheHandler) {
    int fd = greeted_session();
    // Each literal is sent only after its "+" line, as a synchronizing literal requires. After the
    // 5 bytes of "alice" the same command line goes on with " {6}", so the handler ends up with
    // both arguments of one LOGIN.
    ASSERT_TRUE(send_all(fd, "A1 LOGIN {5}\r\n"));
    EXPECT_EQ(recv_line_exact(fd), "+ Ready for 5 bytes\r\n");
    ASSERT_TRUE(send_all(fd, "alice {6}\r\n"));
    EXPECT_EQ(recv_line_exact(fd), "+ Ready for 6 bytes\r\n");
    ASSERT_TRUE(send_all(fd, "secret\r\n"));
    EXPECT_EQ(recv_line_exact(fd), "A1 OK LOGIN completed.\r\n");
}

// Every word of the table in the not-authenticated and the authenticated state. Words whose handlers are not
// built yet are answered like a word the server does not know.
TEST_F(SessionTest, DispatchByState) {
    // Starts with a space because the tag of each command is put in front of it.
    const std::string bad = " BAD Unrecognized or out-of-state command.\r\n";
    const std::vector<std::string> later = {
        "SELECT INBOX",    "EXAMINE INBOX", "CREATE x",          "DELETE x",    "RENAME x y",
        "SUBSCRIBE x",     "UNSUBSCRIBE x", "LIST \"\" *",       "LSUB \"\" *", "STATUS INBOX (MESSAGES)",
        "APPEND INBOX x",  "CLOSE",         "EXPUNGE",           "SEARCH ALL",  "FETCH 1 FLAGS",
        "STORE 1 FLAGS x", "COPY 1 x",      "UID FETCH 1 FLAGS", "UID FROB",    "CHECK"};
    int fd = greeted_session();
    EXPECT_EQ(command(fd, "a noop", "a"), "a OK NOOP complete.\r\n");
    EXPECT_EQ(command(fd, "a CAPABILITY", "a"),
              "* CAPABILITY IMAP4rev1 AUTH=PLAIN X-KESTROX-1\r\na OK CAPABILITY complete.\r\n");
    for (const std::string& w : later) {
        SCOPED_TRACE("state 0: " + w);
        EXPECT_EQ(command(fd, "b " + w, "b"), "b" + bad);
    }
    EXPECT_EQ(command(fd, "c LOGIN alice secret", "c"), "c OK LOGIN completed.\r\n");
    {
        // The block limits how long the lock is held: it is released before the next command goes
        // out, so a session thread that needs conn_list_lock cannot be stuck while this thread
        // waits for its answer.
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
        ASSERT_EQ(conn_list.count, 1);
        EXPECT_STREQ(conn_entry_at(conn_list.head)->user, "alice");
    }
    // Once authenticated, only the words of the selected state and the login words stay out of state.
    const std::vector<std::string> refused = {"CLOSE",
                                              "EXPUNGE",
                                              "SEARCH ALL",
                                              "FETCH 1 FLAGS",
                                              "STORE 1 FLAGS x",
                                              "COPY 1 x",
                                              "UID FETCH 1 FLAGS",
                                              "UID FROB",
                                              "CHECK",
                                              "LOGIN alice secret",
                                              "AUTHENTICATE PLAIN",
                                              "STARTTLS"};
    for (const std::string& w : refused) {
        SCOPED_TRACE("state 1: " + w);
        EXPECT_EQ(command(fd, "d " + w, "d"), "d" + bad);
    }
    EXPECT_EQ(command(fd, "e NOOP", "e"), "e OK NOOP complete.\r\n");
    EXPECT_EQ(command(fd, "f LOGOUT", "f"),
              "* BYE IMAP4rev1 server terminating connection.\r\nf OK LOGOUT completed.\r\n");
    EXPECT_EQ(until_eof(fd), "");
    // The history line with the user's name and the removal from conn_list belong to the session's
    // end, which may still be running when the client sees the close.
    wait_sessions_ended();
    EXPECT_NE(history().find("alice at 127.0.0.1: "), std::string::npos);
    EXPECT_EQ(conn_list.count, 0);
}

// CAPABILITY in each SSL_MODE, and the login rule agrees with what it lists.
TEST_F(SessionTest, CapabilityBySslMode) {
    tcptest::TestCert cert;
    ASSERT_TRUE(cert.make());
    struct Case {
        int8_t ssl_mode;
        bool certificate;
        int8_t login_disabled;
        uint32_t acl_flags;
        const char* middle;  // between IMAP4rev1 and X-KESTROX-1
    };
    // Modes 8 and 9 behave like 0 and 1 here. In modes 0 and 8 STARTTLS is not listed and
    // LOGIN_DISABLED has no effect, even with a certificate. In modes 1 and 9 STARTTLS needs a
    // certificate, and LOGIN_DISABLED replaces AUTH=PLAIN by LOGINDISABLED unless the connection
    // carries CONN_ACL_PLAIN_LOGIN.
    const Case cases[] = {
        {0, false, 0, 0, " AUTH=PLAIN"},
        {0, true, 1, 0, " AUTH=PLAIN"},
        {1, false, 0, 0, " AUTH=PLAIN"},
        {1, false, 1, 0, " LOGINDISABLED"},  // no STARTTLS to offer, and plain login refused
        {1, false, 1, CONN_ACL_PLAIN_LOGIN, " AUTH=PLAIN"},
        {1, true, 0, 0, " STARTTLS AUTH=PLAIN"},
        {1, true, 1, 0, " STARTTLS LOGINDISABLED"},
        {1, true, 1, CONN_ACL_PLAIN_LOGIN, " STARTTLS AUTH=PLAIN"},
        {8, true, 1, 0, " AUTH=PLAIN"},
        {9, true, 1, 0, " STARTTLS LOGINDISABLED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ssl_mode) + (c.certificate ? " cert " : " no cert ") +
                     std::to_string(c.login_disabled) + " acl " + std::to_string(c.acl_flags));
        SSL_MODE = c.ssl_mode;
        free(SSL_CERTFILE);
        SSL_CERTFILE = c.certificate ? strdup(cert.pem.c_str()) : nullptr;
        LOGIN_DISABLED = c.login_disabled;
        int fd = greeted_session(c.acl_flags);
        EXPECT_EQ(command(fd, "a CAPABILITY", "a"), std::string("* CAPABILITY IMAP4rev1") + c.middle +
                                                        " X-KESTROX-1\r\na OK CAPABILITY complete.\r\n");
        // The expected LOGIN answer is derived from the capability text instead of a column of its
        // own, so a row cannot pass when the two disagree.
        const bool refused = strstr(c.middle, "LOGINDISABLED") != nullptr;
        EXPECT_EQ(command(fd, "b LOGIN alice secret", "b"),
                  refused ? "b NO LOGIN is not allowed unless STARTTLS has been issued.\r\n"
                          : "b OK LOGIN completed.\r\n");
        close(fd);
        fds_.back() = -1;
    }
}

// STARTTLS: plain text sent behind the command never runs; the secure session lists no STARTTLS and lets a
// plaintext-disabled login through; a second STARTTLS is refused and ends the session.
TEST_F(SessionTest, StartTlsDropsPlainText) {
    tcptest::TestCert cert;
    ASSERT_TRUE(cert.make());
    SSL_MODE = CONFIG_SSL_STARTTLS;
    SSL_CERTFILE = strdup(cert.pem.c_str());
    LOGIN_DISABLED = 1;
    for (int second_starttls = 0; second_starttls < 2; ++second_starttls) {
        SCOPED_TRACE(second_starttls);
        int fd = greeted_session();
        // Both lines go out in one send, so the LOGOUT can already be in the server's input when
        // the handshake begins. If it ran, its reply would spoil the exact comparison of the first
        // answer read over TLS.
        ASSERT_TRUE(send_all(fd, "a STARTTLS\r\nb LOGOUT\r\n"));
        EXPECT_EQ(recv_line_exact(fd), "a OK Begin SSL/TLS negotiation now.\r\n");
        tcptest::TlsClient tls;
        ASSERT_TRUE(tls.start(fd, cert.pem));
        ASSERT_TRUE(tls.write("c CAPABILITY\r\n"));
        EXPECT_EQ(tls.read_until("c OK"),
                  "* CAPABILITY IMAP4rev1 AUTH=PLAIN X-KESTROX-1\r\nc OK CAPABILITY complete.\r\n");
        if (second_starttls) {
            ASSERT_TRUE(tls.write("d STARTTLS\r\n"));
            EXPECT_EQ(tls.read_until(""), "d BAD STARTTLS already issued.\r\n");
        } else {
            ASSERT_TRUE(tls.write("d LOGIN alice secret\r\n"));
            EXPECT_EQ(tls.read_until("d OK"), "d OK LOGIN completed.\r\n");
            ASSERT_TRUE(tls.write("e LOGOUT\r\n"));
            EXPECT_EQ(tls.read_until(""),
                      "* BYE IMAP4rev1 server terminating connection.\r\ne OK LOGOUT completed.\r\n");
        }
    }
    wait_sessions_ended();
    // One successful handshake in each of the two rounds; the refused second STARTTLS adds
    // nothing.
    EXPECT_EQ(counter(MOD_STAT_SSL_OK), 2);
}

TEST_F(SessionTest, StartTlsRefusedOrFailed) {
    tcptest::TestCert cert;
    ASSERT_TRUE(cert.make());
    SSL_MODE = CONFIG_SSL_STARTTLS;
    {
        SCOPED_TRACE("no certificate");
        int fd = greeted_session();
        // Without a certificate the command is refused before any handshake and the session ends.
        // This does not count as a failed handshake, which is why the total at the end is 1 and
        // not 2.
        EXPECT_EQ(command(fd, "a STARTTLS", "a"), "a NO SSL/TLS services disabled or unavailable.\r\n");
        EXPECT_EQ(until_eof(fd), "");
    }
    SSL_CERTFILE = strdup(cert.pem.c_str());
    {
        SCOPED_TRACE("handshake fails");
        int fd = greeted_session();
        EXPECT_EQ(command(fd, "a STARTTLS", "a"), "a OK Begin SSL/TLS negotiation now.\r\n");
        ASSERT_TRUE(send_all(fd, "this is no TLS client hello\r\n"));
        // The bytes are read but not compared, since a TLS library may send an alert before the
        // connection closes.
        tcptest::recv_to_eof(fd);
    }
    wait_sessions_ended();
    EXPECT_EQ(counter(MOD_STAT_SSL_OK), 0);
    EXPECT_EQ(counter(MOD_STAT_SSL_FAILED), 1);
}

TEST_F(SessionTest, DirectTls) {
    tcptest::TestCert cert;
    ASSERT_TRUE(cert.make());
    SSL_CERTFILE = strdup(cert.pem.c_str());
    {
        // The listener index alone makes this session start with the handshake; the greeting is
        // then the first thing sent inside TLS.
        int fd = open_session(CONN_LISTENER_SSL);
        tcptest::TlsClient tls;
        ASSERT_TRUE(tls.start(fd, cert.pem));
        EXPECT_EQ(tls.read_until("\r\n").rfind("* OK mail.example.org IMAP4rev1 ", 0), 0u);
        ASSERT_TRUE(tls.write("a CAPABILITY\r\n"));
        EXPECT_EQ(tls.read_until("a OK"),
                  "* CAPABILITY IMAP4rev1 AUTH=PLAIN X-KESTROX-1\r\na OK CAPABILITY complete.\r\n");
        close(fd);
        fds_.back() = -1;
    }
    {
        int fd = open_session(CONN_LISTENER_SSL);
        // Plain text where a client hello is due makes the handshake fail.
        ASSERT_TRUE(send_all(fd, "a CAPABILITY\r\n"));
        EXPECT_EQ(tcptest::recv_to_eof(fd), "");  // never greeted
    }
    wait_sessions_ended();
    EXPECT_EQ(counter(MOD_STAT_SSL_OK), 1);
    EXPECT_EQ(counter(MOD_STAT_SSL_FAILED), 1);
    EXPECT_NE(history().find("SSL direct-connect failure from 127.0.0.1, "), std::string::npos);
}

// An attack puts the peer on the short-term blacklist; its next connection is refused before the greeting.
TEST_F(SessionTest, BlacklistedPeerIsRefused) {
    int fd = greeted_session();
    // The tag passed is "*" because the reply to an attack is untagged and no tagged line follows
    // it.
    EXPECT_EQ(command(fd, "a LOGIN alice " + std::string(300, 'p'), "*"),
              "* BAD Buffer overflow attack detected; terminating connection.\r\n");
    EXPECT_EQ(until_eof(fd), "");
    fd = open_session();
    EXPECT_EQ(until_eof(fd), "* NO Your system is blacklisted. Try again later.\r\n");
    wait_sessions_ended();
    EXPECT_EQ(counter(MOD_STAT_REFUSED_SHORT), 1);
    EXPECT_NE(history().find("Connection refused short-term from 127.0.0.1, "), std::string::npos);
}

TEST_F(SessionTest, PausedSessionIsClosedUngreeted) {
    // Set before the session starts and cleared once the client has seen the close. The flag is
    // global, so leaving it set would close the sessions of later tests as well.
    mod_pause.store(1);
    int fd = open_session();
    EXPECT_EQ(until_eof(fd), "");
    mod_pause.store(0);
    wait_sessions_ended();
    const std::string h = history();
    EXPECT_NE(h.find("Connection from 127.0.0.1, "), std::string::npos);
    EXPECT_NE(h.find("[Not-logged-in] at 127.0.0.1: "), std::string::npos);
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_SESSION_JOIN);
    EXPECT_EQ(sess_list.count, 0);
}

TEST_F(SessionTest, IdleTimeoutEndsTheSession) {
    IDLE_TIMEOUT = 1;
    int fd = greeted_session();
    // The client sends nothing, so the read returns when the server gives up waiting. Such an end
    // is counted as abnormal.
    EXPECT_EQ(until_eof(fd), "");
    wait_sessions_ended();
    EXPECT_EQ(counter(MOD_STAT_ABNORMAL), 1);
    EXPECT_NE(history().find("connection closed"), std::string::npos);
}

// A fault inside a handler ends the session with the internal-error line; locks the handler held are free
// again, and what the session held is released.
TEST_F(SessionTest, FaultInsideHandler) {
    host_fault_set(HOST_SLOT_FIND_USER, true);
    int fd = greeted_session();
    ASSERT_TRUE(send_all(fd, "a LOGIN alice secret\r\n"));
    EXPECT_EQ(until_eof(fd), "\r\n* Internal error - terminating connection.\r\n");
    // Cleared before the second part, whose LOGIN has to succeed.
    host_fault_set(HOST_SLOT_FIND_USER, false);

    // LOGOUT's close fails once: the session's end closes the store and drops the reservation.
    fd = greeted_session();
    EXPECT_EQ(command(fd, "b LOGIN alice secret", "b"), "b OK LOGIN completed.\r\n");
    {
        // Forgets the calls made by LOGIN, so that the list compared below holds only what LOGOUT
        // and the session's end did.
        std::lock_guard<std::mutex> guard(g_mutex);
        g_calls.clear();
    }
    g_store_close_faults = 1;
    ASSERT_TRUE(send_all(fd, "c LOGOUT\r\n"));
    EXPECT_EQ(until_eof(fd), "\r\n* Internal error - terminating connection.\r\n");
    wait_sessions_ended();
    // The first three calls lead up to the close that throws. The other four are the session's
    // end, which goes through the whole release again, this time with a close that succeeds.
    // unlock_user appears once, because the failed LOGOUT did not get that far.
    EXPECT_EQ(calls(), (std::vector<std::string>{"store_begin", "store_end", "store_close", "store_begin",
                                                 "store_end", "store_close", "unlock_user"}));
}

// A session that ends without LOGOUT gives back its store and reservation in the host's order.
TEST_F(SessionTest, EndWithoutLogoutReleasesInOrder) {
    int fd = greeted_session();
    EXPECT_EQ(command(fd, "a LOGIN alice secret", "a"), "a OK LOGIN completed.\r\n");
    // One thread serves the session's commands in order, so the answer to NOOP shows that LOGIN's
    // handler has finished and cannot add calls after the list is cleared.
    EXPECT_EQ(command(fd, "b NOOP", "b"), "b OK NOOP complete.\r\n");
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_calls.clear();
    }
    // Closing the socket without LOGOUT gives the server an end of file. No mailbox was selected,
    // so the expected list has nothing between store_begin and store_end.
    close(fd);
    fds_.back() = -1;
    wait_sessions_ended();
    EXPECT_EQ(calls(), (std::vector<std::string>{"store_begin", "store_end", "store_close", "unlock_user"}));
    EXPECT_EQ(counter(MOD_STAT_ABNORMAL), 1);
}

// The release itself over a fake host: the order with a selected mailbox, and a fault in one step skips none
// of the others.
std::vector<std::string> g_fake_calls;
const char* g_fake_fault = "";
// The step is listed before it throws, so a failing step still appears among the calls. That is
// why most faulty rows expect the full list.
void fake_step(const char* name) {
    g_fake_calls.push_back(name);
    if (strcmp(name, g_fake_fault) == 0) throw HostFault{0};
}
void fake_store_begin(StoreContext*) {
    fake_step("store_begin");
}
void fake_store_end(StoreContext*) {
    fake_step("store_end");
}
int fake_store_close(StoreContext*, int) {
    fake_step("store_close");
    return 1;
}
int fake_unlock_user(UserLockToken*) {
    fake_step("unlock_user");
    return 1;
}
int fake_folder_release(Folder*) {
    fake_step("folder_release");
    return 1;
}

TEST(SessionRelease, OrderAndFaults) {
    // Only five slots are filled and the others stay null, so the release has to manage with
    // these. SessionTest installs its own table in SetUp, so this one does not affect its tests.
    HostFunctionTable table{};
    table.host_store_begin = fake_store_begin;
    table.host_store_end = fake_store_end;
    table.host_store_close = fake_store_close;
    table.host_unlock_user = fake_unlock_user;
    table.host_folder_release = fake_folder_release;
    ASSERT_EQ(mod_host_install(&table), 1);
    const std::vector<std::string> all = {"store_begin", "folder_release", "store_end", "store_close",
                                          "unlock_user"};
    struct Case {
        const char* fault;
        std::vector<std::string> expect;
    };
    // A failed store_begin is the one case that shortens the list: store_end is left out, yet the
    // folder is still released, the store closed and the user unlocked.
    const Case cases[] = {
        {"", all},
        {"folder_release", all},
        {"store_end", all},
        {"store_close", all},
        {"store_begin",
         {"store_begin", "folder_release", "store_close", "unlock_user"}},  // no end without begin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        g_fake_calls.clear();
        g_fake_fault = c.fault;
        Folder folder{};
        ImapSession s{};
        // The fakes ignore their arguments, so any non-null address can serve as the store.
        s.store = reinterpret_cast<StoreContext*>(&folder);
        s.folder = &folder;
        s.user_locked = 1;
        // A real memory stream with a line in it, so that the release has a queue to dispose of.
        s.pending = strm_open("MEMFILE", "", "wb");
        ASSERT_NE(s.pending, nullptr);
        strm_puts("* 1 FETCH (FLAGS ())\r\n", s.pending);
        list_init(&s.subscriptions, sizeof(char*), LIST_MODE_REF, 0);
        // Called without a try block: a fault in a step has to be caught inside, or the exception
        // would fail the test here.
        sess_release_session(&s);
        EXPECT_EQ(g_fake_calls, c.expect);
        // The fields are reset in the faulty rows too, so the session keeps no pointer to
        // something already given back.
        EXPECT_EQ(s.store, nullptr);
        EXPECT_EQ(s.folder, nullptr);
        EXPECT_EQ(s.pending, nullptr);
        EXPECT_EQ(s.user_locked, 0);
    }
}

}  // namespace
