// Statistics: counter kinds, unknown groups and counters, the published file and its printout.
#include "host/stats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/root.h"

namespace {

// Groups and counters live in the process, not in the fixture, so SetUp resets them before each
// test. It also makes the host directory that the statistics file is published into.
class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kx_stats_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(mkdir((root_ + "/host").c_str(), 0700), 0);
        host_set_root(root_);
        stats_reset();
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    // STATS_FILE is joined to "/" by the compiler, so it has to remain a string literal. A missing
    // file reads as empty.
    std::string published() {
        std::ifstream f(root_ + "/" STATS_FILE);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string root_;
};

TEST_F(StatsTest, KindsSetAddAndPeak) {
    struct Case {
        int16_t kind;
        std::vector<int32_t> updates;
        const char* expected;
    };
    const Case cases[] = {
        {0, {5, 3, 7, 2}, "\t2\t"},  // current value: the last one
        {1, {1, 1, 1, 5}, "\t8\t"},  // running count: the sum
        {2, {5, 3, 7, 2}, "\t7\t"},  // peak: the highest
        {2, {-4, -9}, "\t0\t"},      // a peak starts at 0
        {1, {}, "\t0\t"},
    };
    StatsGroup g = host_stats_group("Group A");
    ASSERT_GT(g, 0);
    // Each case gets the next number as its counter id; the second loop starts again at 3400 to
    // find the same counters.
    int id = 3400;
    for (const Case& c : cases) {
        ASSERT_EQ(host_stats_register(g, ("counter " + std::to_string(id)).c_str(), id, 0, 4, c.kind), 1);
        for (int32_t v : c.updates) EXPECT_EQ(host_stats_update(g, id, v), 1);
        ++id;
    }
    ASSERT_EQ(stats_publish(false), 1);
    std::string text = published();
    id = 3400;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        // The expected text carries the tabs around the value, so 2 cannot match inside 12. The
        // second case looks for "counter", "Group A", 3401, 1, 8 and "counter 3401", separated by
        // tabs.
        std::string row = "counter\tGroup A\t" + std::to_string(id) + "\t" + std::to_string(c.kind) +
                          c.expected + "counter " + std::to_string(id) + "\n";
        EXPECT_NE(text.find(row), std::string::npos) << text;
        ++id;
    }
}

TEST_F(StatsTest, GroupsAndUnknownCounters) {
    StatsGroup a = host_stats_group("A");
    StatsGroup b = host_stats_group("B");
    EXPECT_NE(a, b);
    // Asking for a known name gives the same group again rather than a new one.
    EXPECT_EQ(host_stats_group("A"), a);
    EXPECT_EQ(host_stats_group(nullptr), 0);
    ASSERT_EQ(host_stats_register(a, "n", 1, 0, 4, 1), 1);
    EXPECT_EQ(host_stats_update(b, 1, 1), 0);  // registered in A only
    EXPECT_EQ(host_stats_update(a, 2, 1), 0);  // never registered
    EXPECT_EQ(host_stats_update(0, 1, 1), 0);  // no group
    // A number that was never handed out is refused like group 0.
    EXPECT_EQ(host_stats_update(a + 100, 1, 1), 0);
    EXPECT_EQ(host_stats_register(0, "n", 1, 0, 4, 1), 0);
    EXPECT_EQ(host_stats_update(a, 1, 4), 1);
    // Registering again keeps the value.
    ASSERT_EQ(host_stats_register(a, "renamed", 1, 0, 4, 1), 1);
    // 4 from before the renaming plus 1 gives the 5 expected below, next to the new name.
    EXPECT_EQ(host_stats_update(a, 1, 1), 1);
    ASSERT_EQ(stats_publish(false), 1);
    EXPECT_NE(published().find("counter\tA\t1\t1\t5\trenamed\n"), std::string::npos);
}

TEST_F(StatsTest, UpdatesFromManyThreadsAllCount) {
    StatsGroup g = host_stats_group("G");
    ASSERT_EQ(host_stats_register(g, "total", 1, 0, 4, 1), 1);
    ASSERT_EQ(host_stats_register(g, "peak", 2, 0, 4, 2), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, because the loop goes on changing it while the threads run.
        threads.emplace_back([g, t] {
            for (int i = 0; i < 1000; ++i) {
                host_stats_update(g, 1, 1);
                // The highest value comes from the last thread's last round: 7 * 1000 + 999 =
                // 7999. The sum is 8 * 1000 = 8000, and a lost update would make it smaller.
                host_stats_update(g, 2, t * 1000 + i);
            }
        });
    }
    // Joining first makes sure that every update is in before the file is written.
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(stats_publish(false), 1);
    std::string text = published();
    EXPECT_NE(text.find("counter\tG\t1\t1\t8000\ttotal\n"), std::string::npos) << text;
    EXPECT_NE(text.find("counter\tG\t2\t2\t7999\tpeak\n"), std::string::npos) << text;
}

TEST_F(StatsTest, PublishedOnlyWhenChangedAndPrinted) {
    StatsGroup g = host_stats_group("ZazivovU IMAP4 Server");
    // The tab and the newline are the characters that separate fields and rows in the published
    // file, so an unaltered name would split this row.
    ASSERT_EQ(host_stats_register(g, "Successful\tLOGINs\n", 3411, 0, 4, 1), 1);
    ASSERT_EQ(host_stats_update(g, 3411, 3), 1);
    ASSERT_EQ(stats_publish(false), 1);
    struct stat st;
    ASSERT_EQ(stat((root_ + "/" STATS_FILE).c_str(), &st), 0);
    // The published file is readable by other users as well, but writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing changed: no new write (the removed file is not made again) until forced.
    ASSERT_EQ(unlink((root_ + "/" STATS_FILE).c_str()), 0);
    ASSERT_EQ(stats_publish(false), 1);
    EXPECT_NE(access((root_ + "/" STATS_FILE).c_str(), F_OK), 0);
    ASSERT_EQ(stats_publish(true), 1);
    EXPECT_EQ(access((root_ + "/" STATS_FILE).c_str(), F_OK), 0);
    // Only the stats file is in host/: the temporary file was renamed.
    EXPECT_EQ(std::system(("test $(ls -A '" + root_ + "/host' | wc -l) -eq 1").c_str()), 0);

    char* buf = nullptr;
    size_t len = 0;
    // The stream writes to memory it allocates itself. buf and len are valid only after the
    // fclose, and the buffer has to be freed here.
    FILE* out = open_memstream(&buf, &len);
    ASSERT_EQ(stats_print(out), 1);
    fclose(out);
    std::string printed(buf, len);
    free(buf);
    EXPECT_NE(printed.find("ZazivovU IMAP4 Server\n"), std::string::npos) << printed;
    // Control bytes in names are blanked, so a name cannot break the file's rows.
    EXPECT_NE(printed.find("Successful LOGINs "), std::string::npos) << printed;
    // The value stands at the end of its row, the 3 added above.
    EXPECT_NE(printed.find(" 3\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("running"), std::string::npos) << printed;  // this process wrote it

    // Without a published file stats_print has nothing to show and returns 0, even though this
    // process still holds the counters.
    ASSERT_EQ(unlink((root_ + "/" STATS_FILE).c_str()), 0);
    out = fopen("/dev/null", "w");
    EXPECT_EQ(stats_print(out), 0);
    fclose(out);
}

}  // namespace
