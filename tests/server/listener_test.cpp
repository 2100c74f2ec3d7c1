// The service thread and the listener over real loopback sockets: which ports open, what an accepted
// connection records, refusal by connection control, the order of waiting clients, a session thread that
// cannot start, stopping, and the guards against running out: the login time limit, the bound on an
// address's connections that have not logged in, the descriptor reserve and the wait after a failed accept.
#include "server/module/listener.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/ama.h"
#include "core/dlcs.h"
#include "server/module/module.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/session.h"
#include "tests/server/frame_fake_host.h"

using namespace frame_test;

namespace {

// Session starter that keeps the node instead of running a session, optionally holding the listener.
std::mutex kept_mu;
std::condition_variable kept_cv;
std::vector<ListNode*> kept;  // guarded by kept_mu
bool hold_first = false;      // guarded by kept_mu
bool released = false;        // guarded by kept_mu

int keep_node(ListNode* node) {
    std::unique_lock<std::mutex> lock(kept_mu);
    kept.push_back(node);
    if (hold_first && kept.size() == 1) kept_cv.wait(lock, [] { return released; });
    return 1;
}

int fail_start(ListNode*) {
    return 0;
}

size_t kept_count() {
    std::lock_guard<std::mutex> g(kept_mu);
    return kept.size();
}

bool history_has(const char* line) {
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
    for (ListNode* n = stw_history.head; n; n = n->next) {
        if (n->data && strcmp(static_cast<const char*>(n->data), line) == 0) return true;
    }
    return false;
}

int history_count(const char* prefix) {
    int n = 0;
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
    for (ListNode* node = stw_history.head; node; node = node->next) {
        if (node->data && strncmp(static_cast<const char*>(node->data), prefix, strlen(prefix)) == 0) ++n;
    }
    return n;
}

// The injected tick source and descriptor count.
std::atomic<uint32_t> fake_ticks{0};
std::atomic<int32_t> fake_free{1 << 20};
std::atomic<int> free_asked{0};

uint32_t read_fake_ticks() {
    return fake_ticks.load();
}

int32_t read_fake_free() {
    free_asked.fetch_add(1);
    return fake_free.load();
}

int32_t conn_count() {
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_LISTENER_ADD);
    return conn_list.count;
}

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_library_load(nullptr);
        mod_reset_for_tests();
        fake_reset();
        {
            std::lock_guard<std::mutex> g(kept_mu);
            kept.clear();
            hold_first = false;
            released = false;
        }
        table_ = fake_table();
        ASSERT_EQ(mod_host_install(&table_), 1);
        mod_stats_group.store(FAKE_GROUP);
        mod_tcp_instance = tcp_startup_ex(0, 5, "listener test");
        ASSERT_GE(mod_tcp_instance, 1);
        SERVER_PORT = 0;
        ALT_PORT = 0;
        SSL_PORT = 0;
        SSL_MODE = 0;
        INTERFACE = ama_strdup("127.0.0.1", AMA_ID_CFG_INTERFACE);
        ALT_INTERFACE = ama_strdup("127.0.0.1", AMA_ID_CFG_INTERFACE);
        SSL_INTERFACE = ama_strdup("127.0.0.1", AMA_ID_CFG_INTERFACE);
        acl_init(&acl_list);
        mod_set_session_starter(keep_node);
        UNAUTH_PER_ADDRESS = 0;
        fake_ticks.store(1000);
        fake_free.store(1 << 20);
        free_asked.store(0);
        plat_set_descriptor_source(read_fake_free);
    }

    void TearDown() override {
        {
            std::lock_guard<std::mutex> g(kept_mu);
            released = true;
        }
        kept_cv.notify_all();
        EXPECT_EQ(mod_stop_all(5000), 1);
        std::vector<ListNode*> nodes;
        {
            std::lock_guard<std::mutex> g(kept_mu);
            nodes.swap(kept);
        }
        for (ListNode* node : nodes) {
            tcp_close_connection(conn_entry_take_connection(node));
            stw_end_connection(node);
        }
        for (int fd : clients_) close(fd);
        mod_set_session_starter(nullptr);
        plat_set_tick_source(nullptr);
        plat_set_descriptor_source(nullptr);
        UNAUTH_PER_ADDRESS = CONFIG_DEFAULT_UNAUTH_PER_ADDRESS;
        acl_clear(&acl_list);
        tcp_shutdown(mod_tcp_instance);
        for (char** setting : {&INTERFACE, &ALT_INTERFACE, &SSL_INTERFACE}) {
            ama_free(*setting);
            *setting = nullptr;
        }
    }

    // Starts the service thread and waits until the main port listens.
    int start() {
        if (!mod_service_running()) {
            EXPECT_EQ(mod_service_start(), 1);
        }
        EXPECT_TRUE(wait_for([] { return mod_listener_port(0) != 0; }));
        return mod_listener_port(0);
    }

    int client(int port) {
        int fd = connect_loopback(port);
        if (fd >= 0) clients_.push_back(fd);
        return fd;
    }

    int expired(size_t i) {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_SESSION_LOG_LINE);
        return conn_entry_at(kept_at(i))->login_expired;
    }

    ListNode* kept_at(size_t i) {
        std::lock_guard<std::mutex> g(kept_mu);
        return i < kept.size() ? kept[i] : nullptr;
    }

    HostFunctionTable table_;
    std::vector<int> clients_;
};

TEST_F(ListenerTest, OpensThePortsTheSettingsAskFor) {
    struct Case {
        const char* name;
        bool alt;
        int8_t ssl_mode;
        bool ssl_port;
        bool want_alt;
        bool want_ssl;
    };
    const Case cases[] = {
        {"main only", false, 0, false, false, false},
        {"direct SSL bit without a port", false, CONFIG_SSL_DIRECT, false, false, false},
        {"SSL port without the direct bit", false, CONFIG_SSL_STARTTLS, true, false, false},
        {"alternate and direct SSL", true, CONFIG_SSL_DIRECT | CONFIG_SSL_STARTTLS, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ALT_PORT = c.alt ? free_port() : 0;
        SSL_MODE = c.ssl_mode;
        SSL_PORT = c.ssl_port ? free_port() : 0;
        mod_run.store(1);
        int port = start();
        ASSERT_NE(port, 0);
        EXPECT_EQ(mod_listener_port(1), c.want_alt ? ALT_PORT.load() : 0);
        EXPECT_EQ(mod_listener_port(2), c.want_ssl ? SSL_PORT.load() : 0);
        // Clearing the run switch closes every port (one after another); the next case sets it again and they
        // reopen.
        mod_run.store(0);
        ASSERT_TRUE(wait_for([] {
            return mod_listener_port(0) == 0 && mod_listener_port(1) == 0 && mod_listener_port(2) == 0;
        }));
        EXPECT_LT(connect_loopback(port), 0) << "the main port still accepts";
        EXPECT_TRUE(mod_service_running());
    }
}

TEST_F(ListenerTest, AcceptedConnectionIsRecordedAndCounted) {
    ASSERT_EQ(acl_add_text(&acl_list, "127.0.0.1", nullptr, CONN_ACL_PLAIN_LOGIN | CONN_ACL_NO_BLACKLIST), 1);
    int port = start();
    int fd = client(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_for([] { return kept_count() == 1; }));

    ListNode* node;
    {
        std::lock_guard<std::mutex> g(kept_mu);
        node = kept[0];
    }
    ConnEntry* entry = conn_entry_at(node);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->peer, "127.0.0.1");
    EXPECT_STREQ(entry->user, "");
    EXPECT_NE(entry->conn, nullptr);
    EXPECT_NE(entry->connected, 0u);
    EXPECT_EQ(entry->acl_flags, CONN_ACL_PLAIN_LOGIN | CONN_ACL_NO_BLACKLIST);
    EXPECT_EQ(entry->listener, CONN_LISTENER_MAIN);
    EXPECT_EQ(entry->log.item_size, sizeof(char*));
    EXPECT_EQ(entry->log.mode, LIST_MODE_REF);
    EXPECT_EQ(tcp_get_client_data(entry->conn), node);
    EXPECT_EQ(conn_entry_of(entry->conn), entry);
    EXPECT_EQ(conn_count(), 1);
    EXPECT_EQ(kpmi_state(0, 0) & MOD_STATE_IDLE, 0u);

    EXPECT_EQ(stat_sum(MOD_STAT_TOTAL), 1);
    EXPECT_EQ(stat_last(MOD_STAT_CURRENT), 1);
    EXPECT_EQ(stat_last(MOD_STAT_PEAK), 1);
    EXPECT_EQ(stat_calls(MOD_STAT_REJECTED), 0);

    // The entry's owner closes it: the client sees the end, the list and counter 3401 drop to 0.
    {
        std::lock_guard<std::mutex> g(kept_mu);
        kept.clear();
    }
    TcpConnection connection = conn_entry_take_connection(node);
    EXPECT_EQ(entry->conn, nullptr);
    EXPECT_EQ(conn_entry_take_connection(node), nullptr);
    tcp_close_connection(connection);
    stw_end_connection(node);
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(conn_count(), 0);
    EXPECT_EQ(stat_last(MOD_STAT_CURRENT), 0);
}

TEST_F(ListenerTest, ConnectionControlRefusesWithOneLine) {
    ASSERT_EQ(acl_add_text(&acl_list, "127.0.0.1", nullptr, CONN_ACL_REFUSE), 1);
    int port = start();
    int fd = client(port);
    ASSERT_GE(fd, 0);
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "* NO Connection not accepted from this address\r\n");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(wait_for([] { return stat_sum(MOD_STAT_REJECTED) == 1; }));
    EXPECT_EQ(stat_sum(MOD_STAT_TOTAL), 1);
    EXPECT_EQ(stat_calls(MOD_STAT_CURRENT), 0);
    EXPECT_EQ(stat_calls(MOD_STAT_PEAK), 0);
    EXPECT_EQ(kept_count(), 0u);
    EXPECT_EQ(conn_count(), 0);
    EXPECT_TRUE(history_has("Connection refused from '127.0.0.1'."));
}

TEST_F(ListenerTest, MainPortIsLookedAtFirst) {
    ALT_PORT = free_port();
    {
        std::lock_guard<std::mutex> g(kept_mu);
        hold_first = true;
    }
    int port = start();
    ASSERT_NE(mod_listener_port(1), 0);
    // The first client holds the listener inside its session start while two more wait, the alternate one
    // first; the next pass takes the main port's client before it.
    ASSERT_GE(client(port), 0);
    ASSERT_TRUE(wait_for([] { return kept_count() == 1; }));
    ASSERT_GE(client(ALT_PORT), 0);
    ASSERT_GE(client(port), 0);
    plat_sleep(100);
    {
        std::lock_guard<std::mutex> g(kept_mu);
        released = true;
    }
    kept_cv.notify_all();
    ASSERT_TRUE(wait_for([] { return kept_count() == 3; }));
    std::lock_guard<std::mutex> g(kept_mu);
    EXPECT_EQ(conn_entry_at(kept[1])->listener, CONN_LISTENER_MAIN);
    EXPECT_EQ(conn_entry_at(kept[2])->listener, CONN_LISTENER_ALT);
}

TEST_F(ListenerTest, EachPortsClientIsRecordedWithItsPort) {
    ALT_PORT = free_port();
    SSL_MODE = CONFIG_SSL_DIRECT;
    SSL_PORT = free_port();
    start();
    ASSERT_TRUE(wait_for([] { return mod_listener_port(1) != 0 && mod_listener_port(2) != 0; }));
    // One client at a time, the direct-SSL port first: each is taken on its own port, whichever comes.
    const struct {
        int index;
        uint32_t listener;
    } cases[] = {
        {2, CONN_LISTENER_SSL}, {1, CONN_LISTENER_ALT}, {0, CONN_LISTENER_MAIN}, {2, CONN_LISTENER_SSL}};
    size_t n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.index);
        ASSERT_GE(client(mod_listener_port(k.index)), 0);
        ++n;
        ASSERT_TRUE(wait_for([n] { return kept_count() == n; }));
        std::lock_guard<std::mutex> g(kept_mu);
        EXPECT_EQ(conn_entry_at(kept.back())->listener, k.listener);
    }
    EXPECT_EQ(stat_sum(MOD_STAT_TOTAL), 4);
}

TEST_F(ListenerTest, SessionThreadThatCannotStartLosesItsEntryAndSocket) {
    mod_set_session_starter(fail_start);
    int port = start();
    int fd = client(port);
    ASSERT_GE(fd, 0);
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(wait_for([] { return stat_calls(MOD_STAT_CURRENT) == 2; }));
    EXPECT_EQ(stat_last(MOD_STAT_CURRENT), 0);
    EXPECT_EQ(conn_count(), 0);
    EXPECT_TRUE(history_has("No session thread for the connection from '127.0.0.1'."));
}

TEST_F(ListenerTest, StopClosesThePortsEndsTheThreadAndShutsSessionSockets) {
    int port = start();
    int fd = client(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_for([] { return kept_count() == 1; }));
    EXPECT_EQ(mod_stop_all(5000), 1);
    EXPECT_FALSE(mod_service_running());
    EXPECT_EQ(mod_listener_port(0), 0);
    EXPECT_LT(connect_loopback(port), 0);
    EXPECT_EQ(mod_stop_all(5000), 1) << "a second stop answers as the first";
    bool closed = false;
    read_until_close(fd, &closed);
    EXPECT_TRUE(closed) << "the session's socket was not shut down";
}

// Whoever has not logged in a minute after the accept is let go; a logged-in session is not, however old.
TEST_F(ListenerTest, ConnectionsNotLoggedInWithinTheLimitAreEnded) {
    plat_set_tick_source(read_fake_ticks);
    int port = start();
    // Each entry's accept lies `age_ms` before `now`, which sits just past the ticks' wrap.
    const uint32_t now = 5000;
    const struct {
        const char* user;
        uint32_t age_ms;
        bool ended;
    } cases[] = {
        {"", MOD_LOGIN_TIME_LIMIT_MS - 1, false},
        {"", MOD_LOGIN_TIME_LIMIT_MS, true},
        {"", 1, false},
        {"alice", MOD_LOGIN_TIME_LIMIT_MS * 30, false},
    };
    std::vector<int> fds;
    for (size_t i = 0; i < std::size(cases); ++i) {
        fds.push_back(client(port));
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(wait_for([i] { return kept_count() == i + 1; }, 20000));
        ConnEntry* entry = conn_entry_at(kept_at(i));
        EXPECT_EQ(entry->accepted_ticks, 1000u);
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_SESSION_LOG_LINE);
        snprintf(entry->user, sizeof entry->user, "%s", cases[i].user);
        entry->accepted_ticks = now - cases[i].age_ms;
    }
    EXPECT_EQ(mod_end_late_logins(now), 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expired(i), cases[i].ended ? 1 : 0);
        if (cases[i].ended) {
            bool closed = false;
            read_until_close(fds[i], &closed, 20000);
            EXPECT_TRUE(closed);
        }
    }
    EXPECT_EQ(history_count("Connection from '127.0.0.1' ended: no login within 60 seconds."), 1);
    EXPECT_EQ(mod_end_late_logins(now), 0) << "an ended one is ended once";

    // The listener looks by itself on its own ticks: a fourth client is let go once they pass the limit.
    const int late = client(port);
    ASSERT_GE(late, 0);
    ASSERT_TRUE(wait_for([] { return kept_count() == 5; }, 20000));
    fake_ticks.store(1000 + MOD_LOGIN_TIME_LIMIT_MS);
    bool closed = false;
    read_until_close(late, &closed, 20000);
    EXPECT_TRUE(closed);
    EXPECT_EQ(expired(4), 1);
    EXPECT_EQ(expired(3), 0) << "the logged-in session was ended";
}

// One address may hold UNAUTH_PER_ADDRESS connections that have not logged in; a login makes room.
TEST_F(ListenerTest, AnAddressHoldsABoundedNumberOfConnectionsNotLoggedIn) {
    UNAUTH_PER_ADDRESS = 2;
    int port = start();
    ASSERT_GE(client(port), 0);
    ASSERT_GE(client(port), 0);
    ASSERT_TRUE(wait_for([] { return kept_count() == 2; }, 20000));
    const int third = client(port);
    ASSERT_GE(third, 0);
    bool closed = false;
    EXPECT_EQ(read_until_close(third, &closed, 20000), MOD_UNAUTH_REFUSAL_LINE);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(wait_for([] { return stat_sum(MOD_STAT_REJECTED) == 1; }, 20000));
    EXPECT_TRUE(wait_for(
        [] {
            return history_has(
                "Connection refused from '127.0.0.1': 2 of its connections have not logged in.");
        },
        20000));
    EXPECT_EQ(mod_unauth_count("127.0.0.1"), 2);
    EXPECT_EQ(mod_unauth_count("127.0.0.2"), 0);
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_SESSION_LOG_LINE);
        snprintf(conn_entry_at(kept_at(0))->user, CONN_USER_SIZE, "%s", "alice");
    }
    ASSERT_GE(client(port), 0);
    EXPECT_TRUE(wait_for([] { return kept_count() == 3; }, 20000)) << "a login did not make room";
    // No bound at all with 0.
    UNAUTH_PER_ADDRESS = 0;
    ASSERT_GE(client(port), 0);
    ASSERT_GE(client(port), 0);
    EXPECT_TRUE(wait_for([] { return kept_count() == 5; }, 20000));
}

// Below the reserve of descriptors a waiting client is left in the queue, with one history line however
// often the listener looks; it is taken once descriptors are free again.
TEST_F(ListenerTest, NoClientIsTakenWhileTheDescriptorReserveIsShort) {
    fake_free.store(MOD_DESCRIPTOR_RESERVE - 1);
    int port = start();
    const int fd = client(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_for([] { return free_asked.load() >= 4; }, 20000));
    EXPECT_EQ(kept_count(), 0u);
    EXPECT_EQ(
        history_count("Not accepting connections: 63 file descriptors left, 64 are kept for the running "
                      "sessions."),
        1);
    // Back at the reserve is not enough once short: the margin above it must be free too.
    fake_free.store(MOD_DESCRIPTOR_RESERVE);
    const int asked = free_asked.load();
    ASSERT_TRUE(wait_for([asked] { return free_asked.load() >= asked + 2; }, 20000));
    EXPECT_EQ(kept_count(), 0u);
    fake_free.store(MOD_DESCRIPTOR_RESERVE + MOD_DESCRIPTOR_RESUME_MARGIN);
    ASSERT_TRUE(wait_for([] { return kept_count() == 1; }, 20000));
    EXPECT_TRUE(wait_for([] { return history_has("Accepting connections again."); }, 20000));
    EXPECT_EQ(history_count("Not accepting"), 1);
}

// An accept that the kernel refuses for want of descriptors is retried after a wait, not at once, with one
// history line for the whole run.
TEST_F(ListenerTest, AnAcceptWithoutDescriptorsWaitsAndIsLoggedOnce) {
    int port = start();
    // The client's socket is made first; it connects once every descriptor below the new soft limit is
    // taken, so the listener's accept fails with EMFILE.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    clients_.push_back(fd);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const bool tried = wait_for([] { return free_asked.load() >= 4; }, 20000);
    const int lines = history_count("Cannot accept connections: no file descriptors or memory left");
    const size_t taken = kept_count();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(tried);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(taken, 0u);
    ASSERT_TRUE(wait_for([] { return kept_count() == 1; }, 20000));
    EXPECT_TRUE(wait_for([] { return history_has("Accepting connections again."); }, 20000));
}

}  // namespace
