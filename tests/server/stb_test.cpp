// The short-term blacklist on an injected clock: the 1800-second lifetime, the 30-second expiry schedule,
// repeated additions, the counters and the connection's log line.
#include "server/cmd/stb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "core/ama.h"
#include "server/mail/sess.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

int64_t g_time = 0;
int64_t fake_clock() {
    return g_time;
}

std::map<int, int32_t> g_counters;
int record_update(StatsGroup, int id, int32_t value) {
    g_counters[id] = value;
    return 1;
}

class StbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sess_init(), 1);
        table_.host_stats_update = record_update;
        ASSERT_EQ(mod_host_install(&table_), 1);
        mod_stats_group.store(1);
        g_counters.clear();
        g_time = 1'000'000;
        stb_set_clock(fake_clock);
        stb_reset();
        instance_ = tcp_startup_ex(0, 5, "stb-test");
        ASSERT_GE(instance_, 1);
        entry_.peer[0] = '\0';
        std::strcpy(entry_.peer, "10.9.8.7");
        node_.data = &entry_;
        conn_ = tcp_new(instance_, 1, 0, 0);
        ASSERT_NE(conn_, nullptr);
        tcp_set_client_data(conn_, &node_);
    }
    void TearDown() override {
        stb_reset();
        stb_set_clock(nullptr);
        for (ListNode* n = entry_.log.head; n; n = n->next) ama_free(n->data);
        list_clear(&entry_.log);
        tcp_dispose(conn_);
        tcp_shutdown(instance_);
    }

    HostFunctionTable table_{};
    TcpInstance instance_ = 0;
    ConnEntry entry_{};
    ListNode node_{};
    TcpConnection conn_ = nullptr;
};

TEST_F(StbTest, ClockDefaultsToTheWallClockAndFillsTheOutValue) {
    int64_t out = 0;
    EXPECT_EQ(stb_now(&out), g_time);
    EXPECT_EQ(out, g_time);
    stb_set_clock(nullptr);
    int64_t now = stb_now(nullptr);
    EXPECT_GT(now, 1'600'000'000);
}

// A host added at t is refused at t + 1800 and allowed from t + 1801 (the first test of each case runs the
// expiry, since none ran before).
TEST_F(StbTest, LifetimeIs1800Seconds) {
    for (int64_t offset : {0, 1, 1799, 1800, 1801, 5000}) {
        SCOPED_TRACE(offset);
        stb_reset();
        g_time = 1'000'000;
        stb_add_host(conn_);
        g_time += offset;
        EXPECT_EQ(stb_is_listed("10.9.8.7"), offset <= STB_LIFETIME_S ? 1 : 0);
        EXPECT_EQ(stb_is_listed("10.9.8.6"), 0);
    }
}

TEST_F(StbTest, ExpiryRunsAtMostEvery30Seconds) {
    stb_add_host(conn_);
    g_time += 1790;
    EXPECT_EQ(stb_is_listed("10.9.8.7"), 1);  // expiry ran; the next may run after 30 s
    EXPECT_EQ(stb_next_check.load(), g_time + STB_SCHEDULE_S);
    g_time += 20;  // 1810 s old, but no expiry yet
    EXPECT_EQ(stb_is_listed("10.9.8.7"), 1);
    g_time += 11;  // past the schedule
    EXPECT_EQ(stb_is_listed("10.9.8.7"), 0);
}

TEST_F(StbTest, RepeatedAttacksAndTheCounters) {
    stb_add_host(conn_);
    g_time += 5;
    stb_add_host(conn_);
    EXPECT_EQ(stb_list.count, 2);
    EXPECT_EQ(g_counters[MOD_STAT_BLACKLIST_CURRENT], 2);
    EXPECT_EQ(g_counters[MOD_STAT_BLACKLIST_PEAK], 2);

    g_time += 1800;  // the first is 1805 s old, the second 1800
    stb_expire();
    EXPECT_EQ(stb_list.count, 1);
    g_time += 1;
    stb_expire();
    EXPECT_EQ(stb_list.count, 0);
    EXPECT_EQ(g_counters[MOD_STAT_BLACKLIST_CURRENT], 2);  // only additions report the size

    ASSERT_EQ(entry_.log.count, 2);
    EXPECT_STREQ(static_cast<const char*>(entry_.log.head->data),
                 "Host 10.9.8.7 added to short-term blacklist");
}

TEST_F(StbTest, ConnectionWithoutEntryIsNotAdded) {
    tcp_set_client_data(conn_, nullptr);
    stb_add_host(conn_);
    stb_add_host(nullptr);
    EXPECT_EQ(stb_list.count, 0);
    EXPECT_TRUE(g_counters.empty());
}

}  // namespace
