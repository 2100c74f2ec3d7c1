#include "core/dlcs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Scripted ticks: start, start + step, start + 2 * step, ... (wrapping), counted from when it is installed.
std::atomic<uint32_t> g_tick_start{0};
std::atomic<uint32_t> g_tick_step{0};
std::atomic<uint32_t> g_tick_calls{0};
std::atomic<uint32_t> g_tick_last{0};

// After a million reads it alternates 0 and 0xFFFFFFFF, which ends any wait, so a wait that misses its expiry
// fails its test instead of hanging it.
uint32_t scripted_ticks() {
    uint32_t n = g_tick_calls.fetch_add(1);
    uint32_t value = n < 1000000 ? g_tick_start.load() + n * g_tick_step.load() : (n & 1) ? 0xFFFFFFFFu : 0u;
    g_tick_last.store(value);
    return value;
}

void use_ticks(uint32_t start, uint32_t step) {
    g_tick_start = start;
    g_tick_step = step;
    g_tick_calls = 0;
    plat_set_tick_source(scripted_ticks);
}

// Exit hook: records each exit and wakes the test.
std::mutex g_exit_mutex;
std::condition_variable g_exit_cv;
int g_exit_count = 0;
int g_exit_code = 0;
uint32_t g_exit_tick = 0;

void exit_hook(int code) {
    std::lock_guard<std::mutex> lock(g_exit_mutex);
    g_exit_count++;
    g_exit_code = code;
    g_exit_tick = g_tick_last.load();
    g_exit_cv.notify_all();
}

void wait_for_exit() {
    std::unique_lock<std::mutex> lock(g_exit_mutex);
    g_exit_cv.wait(lock, [] { return g_exit_count > 0; });
}

int64_t fixed_clock() {
    return 1700000000123LL;
}  // 2023-11-14 22:13:20.123 UTC

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A thread that holds a section until told to let go.
class Holder {
public:
    Holder(DlcsSection* section, uint32_t tag) : section_(section) {
        thread_ = std::thread([this, tag] {
            dlcs_enter(section_, tag);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                held_ = true;
            }
            cv_.notify_all();
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return release_; });
            lock.unlock();
            dlcs_leave(section_);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return held_; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    ~Holder() { release(); }

private:
    DlcsSection* section_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool release_ = false;
    std::thread thread_;
};

// True when another thread can take the section right now (and it then lets go again).
bool free_for_others(DlcsSection* s) {
    bool taken = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&s->section) == 0) {
            taken = true;
            pthread_mutex_unlock(&s->section);
        }
    }).join();
    return taken;
}

class DlcsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dlcs_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log_ = dir_ + "/deadlock.test.log";
        g_exit_count = 0;
        g_exit_code = 0;
        plat_set_exit(exit_hook);
        plat_set_clock(fixed_clock);
    }
    void TearDown() override {
        plat_set_exit(nullptr);
        plat_set_tick_source(nullptr);
        plat_set_clock(nullptr);
        dlcs_set_level(DLCS_LEVEL_INITIAL);
        std::remove(log_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string log_;
};

TEST_F(DlcsTest, InitSetsFieldsAndDefaultTimeout) {
    DlcsSection a, b;
    dlcs_init(&a, 0, "x.log", 5);
    dlcs_init(&b, 1200000, nullptr, 0);
    EXPECT_EQ(a.timeout_ms, DLCS_DEFAULT_TIMEOUT_MS);
    EXPECT_STREQ(a.log_name, "x.log");
    EXPECT_EQ(a.poll_ms, 5u);
    EXPECT_EQ(a.owner_tag.load(), 0u);
    EXPECT_EQ(a.private_ref.load(), 0u);
    EXPECT_EQ(b.timeout_ms, 1200000u);
    EXPECT_EQ(b.log_name, nullptr);
    dlcs_delete(&a);
    dlcs_delete(&b);
}

TEST_F(DlcsTest, LevelSetAndGet) {
    EXPECT_EQ(dlcs_get_level(), DLCS_LEVEL_INITIAL);
    EXPECT_EQ(dlcs_set_level(2), DLCS_LEVEL_INITIAL);
    EXPECT_EQ(dlcs_get_level(), 2);
    EXPECT_EQ(dlcs_set_level(0), 2);
}

// Recursion at both levels: the section stays held until the last leave; a watched entry records its tag and
// the inner leave clears it although the section is still held.
TEST_F(DlcsTest, ReentryAndOwnerTag) {
    for (int32_t level : {1, 2}) {
        SCOPED_TRACE(level);
        dlcs_set_level(level);
        DlcsSection s;
        dlcs_init(&s, 1000, nullptr, 0);
        dlcs_enter(&s, 0x11);
        EXPECT_EQ(s.owner_tag.load(), level >= 2 ? 0x11u : 0u);
        dlcs_enter(&s, 0x22);
        EXPECT_EQ(s.owner_tag.load(), level >= 2 ? 0x22u : 0u);
        dlcs_leave(&s);
        EXPECT_EQ(s.owner_tag.load(), 0u);
        EXPECT_FALSE(free_for_others(&s));
        dlcs_leave(&s);
        EXPECT_TRUE(free_for_others(&s));
        dlcs_delete(&s);
    }
}

TEST_F(DlcsTest, PlainEntryDoesNotTouchOwnerTag) {
    dlcs_set_level(2);
    DlcsSection s;
    dlcs_init(&s, 1000, nullptr, 0);
    dlcs_enter(&s, 0x33);
    dlcs_enter_plain(&s);
    dlcs_leave_plain(&s);
    EXPECT_EQ(s.owner_tag.load(), 0x33u);
    EXPECT_FALSE(free_for_others(&s));
    dlcs_leave(&s);
    EXPECT_TRUE(free_for_others(&s));
    dlcs_delete(&s);
}

// Mutual exclusion holds on the blocking path and on the watched try-lock path.
TEST_F(DlcsTest, ExcludesAcrossThreads) {
    for (int32_t level : {1, 2}) {
        SCOPED_TRACE(level);
        dlcs_set_level(level);
        DlcsSection s;
        dlcs_init(&s, 600000, nullptr, 0);
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            threads.emplace_back([&s, &counter, t] {
                for (int i = 0; i < 5000; i++) {
                    DlcsGuard guard(&s, 0x100u + t);
                    counter++;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(counter, 20000);
        EXPECT_EQ(g_exit_count, 0);
        dlcs_delete(&s);
    }
}

// At level 1 a plain entry waits however long it takes and never reports or exits.
TEST_F(DlcsTest, LevelOneNeverWatches) {
    DlcsSection s;
    dlcs_init(&s, 10, log_.c_str(), 0);
    use_ticks(0, 1000000);
    Holder holder(&s, 0x44);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        dlcs_enter(&s, 0x55);
        entered = true;
        dlcs_leave(&s);
    });
    for (int i = 0; i < 50; i++) plat_ticks();  // time passes far beyond the time-out
    plat_sleep(20);
    EXPECT_FALSE(entered.load());
    holder.release();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(g_exit_count, 0);
    EXPECT_NE(access(log_.c_str(), F_OK), 0);
    dlcs_delete(&s);
}

// Expiry is exactly the first poll whose elapsed time exceeds the time-out, wherever the tick counter wraps.
struct ExpiryCase {
    const char* name;
    uint32_t start;  // the waiter's first failed try reads this tick
    uint32_t step;
    uint32_t timeout;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) {
    *os << c.name;
}

class DlcsExpiryTest : public DlcsTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(DlcsExpiryTest, ExpiresAfterTimeoutAcrossWrap) {
    const ExpiryCase& c = GetParam();
    dlcs_set_level(2);
    DlcsSection s;
    dlcs_init(&s, c.timeout == DLCS_DEFAULT_TIMEOUT_MS ? 0 : c.timeout, nullptr, 0);
    Holder holder(&s, 0x66);
    use_ticks(c.start, c.step);
    std::thread waiter([&] {
        dlcs_enter(&s, 0x77);  // returns once the hook has run and the holder has let go
        EXPECT_EQ(s.owner_tag.load(), 0x77u);
        dlcs_leave(&s);
    });
    wait_for_exit();
    holder.release();
    waiter.join();
    ASSERT_EQ(g_exit_count, 1);
    EXPECT_EQ(g_exit_code, DLCS_EXIT_CODE);
    uint32_t polls = c.timeout / c.step + 1;  // first k with k * step > timeout
    EXPECT_EQ(g_exit_tick, static_cast<uint32_t>(c.start + polls * c.step));
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, DlcsExpiryTest,
    ::testing::Values(ExpiryCase{"NoWrap", 5000, 100, 1000},
                      // entry + time-out wraps: no early expiry before or after the counter wraps
                      ExpiryCase{"DeadlineWraps", 0xFFFFFF00u, 100, 1000},
                      // the counter wraps but entry + time-out does not: the expiry is not lost
                      ExpiryCase{"CounterWrapsPastDeadline", 0xFFFFFC00u, 0x900, 1000},
                      ExpiryCase{"DefaultTimeout", 0xFFFF0000u, 1000, DLCS_DEFAULT_TIMEOUT_MS}),
    [](const ::testing::TestParamInfo<ExpiryCase>& info) { return std::string(info.param.name); });

// Holder enters with the scripted ticks too, so every number in the report is known.
TEST_F(DlcsTest, ReportAppendsOneBlock) {
    dlcs_set_level(2);
    {
        FILE* f = std::fopen(log_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier\n", f);
        std::fclose(f);
    }
    DlcsSection s;
    dlcs_init(&s, 0, log_.c_str(), 0);
    use_ticks(100, 1000);
    Holder holder(&s, 0x1037);  // entry ticks 100
    std::thread waiter([&] {
        dlcs_enter(&s, 0x1039);  // first failed try at 1100, expires at 1100 + 61 * 1000
        dlcs_leave(&s);
    });
    wait_for_exit();
    holder.release();
    waiter.join();
    EXPECT_EQ(g_exit_code, DLCS_EXIT_CODE);

    time_t t = static_cast<time_t>(fixed_clock() / 1000);
    tm local{};
    localtime_r(&t, &local);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[128];
    std::snprintf(date, sizeof date, "Critical Section deadlock detected, %s, %d %s %d, %d:%02d:%02d\n",
                  days[local.tm_wday], local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string expected = std::string("earlier\n") + "-------\n" + date +
                           "ThreadRef of thread attempting to enter section: 4153 (0x1039)\n"
                           "ThreadRef of thread marked as owning section:    4151 (0x1037)\n"
                           "Owning thread's private reference value:         0 (0x0)\n"
                           "Timeout interval defined for section (ms):       60000\n"
                           "Difference between entry and current ticks:      62000\n"
                           "-------\n\n";
    EXPECT_EQ(read_file(log_), expected);
    dlcs_delete(&s);
}

TEST_F(DlcsTest, NoLogNameStillExits) {
    dlcs_set_level(2);
    DlcsSection s;
    dlcs_init(&s, 100, nullptr, 0);
    Holder holder(&s, 1);
    use_ticks(0, 50);
    std::thread waiter([&] {
        dlcs_enter(&s, 2);
        dlcs_leave(&s);
    });
    wait_for_exit();
    holder.release();
    waiter.join();
    EXPECT_EQ(g_exit_count, 1);
    EXPECT_EQ(g_exit_code, DLCS_EXIT_CODE);
}

// The timed variant: watched at level 1, its own time-out, the section's time-out in the report; with no_exit
// it returns 0 without the section, otherwise it exits (and, with the hook, returns 1 holding the section).
TEST_F(DlcsTest, TimedVariant) {
    DlcsSection s;
    dlcs_init(&s, 90000, log_.c_str(), 0);
    Holder holder(&s, 0x10);
    use_ticks(0, 100);
    EXPECT_EQ(dlcs_enter_timed(&s, 0x20, 1000, 0, 1), 0);
    EXPECT_EQ(g_exit_count, 0);
    EXPECT_EQ(g_tick_last.load(), 1100u);  // its own 1000 ms, not the section's 90000
    std::string report = read_file(log_);
    EXPECT_NE(report.find("attempting to enter section: 32 (0x20)\n"), std::string::npos);
    EXPECT_NE(report.find("Timeout interval defined for section (ms):       90000\n"), std::string::npos);
    EXPECT_FALSE(free_for_others(&s));  // still the holder's

    std::thread waiter([&] {
        EXPECT_EQ(dlcs_enter_timed(&s, 0x21, 500, 0, 0), 1);
        EXPECT_EQ(s.owner_tag.load(), 0x21u);
        dlcs_leave(&s);
    });
    wait_for_exit();
    holder.release();
    waiter.join();
    EXPECT_EQ(g_exit_code, DLCS_EXIT_CODE);
    // Two blocks now.
    std::string both = read_file(log_);
    size_t first = both.find("Critical Section deadlock detected");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(both.find("Critical Section deadlock detected", first + 1), std::string::npos);
    dlcs_delete(&s);
}

TEST_F(DlcsTest, TimedAtLevelZeroEntersPlainly) {
    dlcs_set_level(0);
    DlcsSection s;
    dlcs_init(&s, 10, nullptr, 0);
    EXPECT_EQ(dlcs_enter_timed(&s, 0x5, 0, 0, 1), 1);
    EXPECT_EQ(s.owner_tag.load(), 0u);
    dlcs_leave(&s);
    dlcs_delete(&s);
}

// With the real exit, a deadlocked child process ends with 0xF00BA, which its parent sees as 0xBA.
TEST_F(DlcsTest, DeadlockEndsProcessWithCode0xBA) {
    std::string log = log_;
    EXPECT_EXIT(
        {
            plat_set_exit(nullptr);
            dlcs_set_level(2);
            static DlcsSection s;
            dlcs_init(&s, 1000, log.c_str(), 0);
            use_ticks(0, 100);
            std::atomic<bool> held{false};
            std::thread([&] {
                dlcs_enter(&s, 0xAA);
                held = true;
                for (;;) plat_sleep(1000);
            }).detach();
            while (!held) plat_sleep(1);
            dlcs_enter(&s, 0xBB);
            std::_Exit(1);  // not reached
        },
        ::testing::ExitedWithCode(0xBA), "");
    std::string report = read_file(log_);
    EXPECT_NE(report.find("attempting to enter section: 187 (0xBB)\n"), std::string::npos);
    EXPECT_NE(report.find("marked as owning section:    170 (0xAA)\n"), std::string::npos);
}

}  // namespace
