// Random generator and trace. TZ is pinned half an hour off the hour (rnd_test.env) so the trace's
// local time stamp is checked against a known zone.
#include "core/rnd.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

class Rnd : public ::testing::Test {
protected:
    // The generator's seed and its first-use state are shared by the whole process, so each test
    // begins and ends with a reset.
    void SetUp() override { rnd_reset_for_tests(); }
    void TearDown() override {
        plat_set_tick_source(nullptr);
        plat_set_clock(nullptr);
        rnd_reset_for_tests();
    }
};

// Reseeds the shared generator, which discards its current position. Values to be compared with a
// sequence must therefore be drawn before this is called.
std::vector<int> sequence(uint32_t seed, size_t n) {
    rnd_seed(seed);
    std::vector<int> v;
    for (size_t i = 0; i < n; i++) v.push_back(rnd_next());
    return v;
}

TEST_F(Rnd, SeedOneStartsWith346AndSeedsRepeat) {
    rnd_seed(1);
    EXPECT_EQ(rnd_next(), 346);  // seed 22695478
    // One step multiplies the seed by 22695477 and adds 1, modulo 2 to the 32nd, and returns bits
    // 16 to 30. From seed 1 the first step gives 22695478, and 22695478 >> 16 is 346.
    EXPECT_EQ(rnd_next(), (static_cast<int>((22695478u * 22695477u + 1u) >> 16)) & 0x7FFF);
    EXPECT_EQ(sequence(77, 20), sequence(77, 20));
    EXPECT_NE(sequence(77, 20), sequence(78, 20));
}

TEST_F(Rnd, FirstUseSeedsFromTicksOnlyOnce) {
    plat_set_tick_source([] { return 4242u; });
    int first = rnd_next();
    // The tick source is constant, so seeding again here would repeat the first value instead of
    // giving the second of the sequence.
    int second = rnd_next();
    std::vector<int> expected = sequence(4242, 2);
    EXPECT_EQ(first, expected[0]);
    EXPECT_EQ(second, expected[1]);
}

TEST_F(Rnd, ExplicitSeedBeforeFirstUseIsKept) {
    plat_set_tick_source([] { return 4242u; });
    rnd_seed(1);
    // 346 belongs to seed 1. Had the first draw still seeded from the ticks, it would follow from
    // 4242.
    EXPECT_EQ(rnd_next(), 346);
    rnd_seed_from_ticks();
    int after_reseed = rnd_next();
    EXPECT_EQ(after_reseed, sequence(4242, 1)[0]);
}

TEST_F(Rnd, ValuesStayInRange) {
    for (uint32_t seed : {1u, 2u, 12345u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        rnd_seed(seed);
        for (int i = 0; i < 2000; i++) {
            int v = rnd_next();
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 32767);
            int b = rnd_below(26);
            ASSERT_GE(b, 0);
            ASSERT_LT(b, 26);
            ASSERT_EQ(rnd_below(1), 0);
            // A bound above the 32768 possible draws spreads them out. The largest product, 32767
            // * 65536 = 2147418112, still fits in a signed 32-bit integer.
            int w = rnd_below(65536);
            ASSERT_GE(w, 0);
            ASSERT_LT(w, 65536);
        }
    }
    EXPECT_EQ(rnd_below(0), 0);
    EXPECT_EQ(rnd_below(-5), 0);
}

TEST_F(Rnd, BelowScalesTheNextValue) {
    rnd_seed(1);  // next value 346
    // 346 * 65535 / 32768 is just below 692, and the division cuts it to 691.
    EXPECT_EQ(rnd_below(65535), 691);
    rnd_seed(1);
    EXPECT_EQ(rnd_below(100), 1);  // 34600 / 32768
}

TEST_F(Rnd, ConcurrentCallsEachAdvanceTheSeedOnce) {
    // Every call under the lock takes exactly one step: the values drawn by all threads together are the
    // single-threaded sequence of the same seed, in some order.
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<int> expected = sequence(99, kThreads * kEach);
    rnd_seed(99);
    // Sized before the threads start and never resized while they run, so each thread appends to
    // its own vector without a lock.
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kEach; i++) got[t].push_back(rnd_next());
        });
    for (auto& th : threads) th.join();
    std::vector<int> all;
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    // The order in which threads get their turn is open, so both sides are sorted. A lost or
    // doubled step would still show as a different set of values.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST_F(Rnd, PickCharsPermutesThePrefix) {
    // n limits the pool as well as the length: "EDCBA" with 2 draws from E and D alone, which sort
    // to "DE". A count of 0 gives an empty string, not null.
    struct {
        const char* chars;
        int n;
        const char* sorted;
    } cases[] = {{"ABCDE", 5, "ABCDE"}, {"ABCDE", 3, "ABC"}, {"EDCBA", 2, "DE"}, {"ABC", 0, ""}, {"", 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chars) + " " + std::to_string(c.n));
        for (uint32_t seed = 1; seed <= 20; seed++) {
            char* r = rnd_pick_chars(c.chars, c.n, seed);
            ASSERT_NE(r, nullptr);
            // The result is a malloc block owned by the caller, so it is copied before it is
            // freed.
            std::string s = r;
            free(r);
            std::sort(s.begin(), s.end());
            ASSERT_EQ(s, c.sorted);
        }
    }
}

TEST_F(Rnd, PickCharsWithSameSeedRepeatsAndUsesTheGenerator) {
    char* a = rnd_pick_chars("ABCDEFGHIJ", 10, 7);
    // The first call has moved the generator on, so an equal result shows that the seed argument
    // is applied on each call.
    char* b = rnd_pick_chars("ABCDEFGHIJ", 10, 7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a, b);
    // Seed 1: first draw rnd_below(5) = 346 * 5 / 32768 = 0, so 'A' comes first.
    char* c = rnd_pick_chars("ABCDE", 5, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], 'A');
    free(a);
    free(b);
    free(c);
}

TEST_F(Rnd, PickCharsRefusesBadCounts) {
    EXPECT_EQ(rnd_pick_chars("ABC", 4, 1), nullptr);  // more than the text holds
    EXPECT_EQ(rnd_pick_chars("", 1, 1), nullptr);
    EXPECT_EQ(rnd_pick_chars("ABC", -1, 1), nullptr);
    // Null text is refused even with a count of 0, which is accepted for an empty string.
    EXPECT_EQ(rnd_pick_chars(nullptr, 0, 1), nullptr);
}

// --- trace ---

class DbgTrace : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zz_dbg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/trace.log";
    }
    void TearDown() override {
        plat_set_clock(nullptr);
        // The file has to go first, because rmdir removes only an empty directory. If no trace was
        // written, unlink fails and that is ignored.
        unlink(file_.c_str());
        rmdir(dir_.c_str());
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        FILE* f = fopen(file_.c_str(), "r");
        // A file that was never created reads as no lines.
        if (f == nullptr) return out;
        std::string cur;
        int c;
        while ((c = fgetc(f)) != EOF) {
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(static_cast<char>(c));
            }
        }
        // Marks a last line without its newline, so that an exact comparison fails instead of
        // passing unnoticed.
        if (!cur.empty()) out.push_back(cur + "<no line end>");
        fclose(f);
        return out;
    }
    // Static because the clock callback is a lambda without captures, which cannot reach a member
    // of the fixture object.
    static inline int64_t now_ms_ = 0;
    std::string dir_;
    std::string file_;
};

TEST_F(DbgTrace, AppendsTimeStampedLinesInLocalTime) {
    now_ms_ = 1700000000123;  // 2023-11-14 22:13:20.123 UTC, 03:43:20.123 at +05:30
    plat_set_clock([] { return now_ms_; });
    EXPECT_EQ(dbg_trace(file_.c_str(), "first %d", 1), 1);
    // Adds 1 minute and 1.005 seconds, which takes 03:43:20.123 to 03:44:21.128 and carries into
    // both seconds and minutes.
    now_ms_ += 61005;
    EXPECT_EQ(dbg_trace(file_.c_str(), "second %s", "two"), 1);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "03:43:20.123: first 1");
    EXPECT_EQ(got[1], "03:44:21.128: second two");
}

TEST_F(DbgTrace, LongMessageIsCutTo1099Characters) {
    std::string big(3000, 'm');
    EXPECT_EQ(dbg_trace(file_.c_str(), "%s", big.c_str()), 1);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 14u + 1099u);  // "hh:mm:ss.mmm: " + message
}

TEST_F(DbgTrace, UnopenableFileWritesNothing) {
    std::string missing = dir_ + "/no/such/dir/trace.log";
    EXPECT_EQ(dbg_trace(missing.c_str(), "x"), 0);
    EXPECT_EQ(dbg_trace(nullptr, "x"), 0);
}

TEST_F(DbgTrace, ConcurrentTracesKeepLinesWhole) {
    constexpr int kThreads = 6;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; i++) dbg_trace(file_.c_str(), "thread %d line %d end", t, i);
        });
    for (auto& th : threads) th.join();
    // Read after the joins, when the writers are done. Mixed output would change the line count or
    // shift the fixed text that is expected behind the 12-character time and at the end.
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
    for (const std::string& l : got) {
        ASSERT_GE(l.size(), 14u) << l;
        EXPECT_EQ(l.substr(12, 9), ": thread ") << l;
        EXPECT_EQ(l.substr(l.size() - 4), " end") << l;
    }
}

}  // namespace
