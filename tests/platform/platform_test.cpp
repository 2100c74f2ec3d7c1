/*
 * Checks ticks, wall clock, threads and process exit, partly by putting fake functions in place of
 * the real sources. The fakes read or write globals, and each test that installs one passes null
 * afterwards, since the setting outlives the test. The thread tests share a probe that the new
 * thread fills in and the test reads after a join or once its flag is set.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

uint32_t g_fake_ticks = 0;
uint32_t fake_ticks() {
    return g_fake_ticks;
}
int64_t fake_clock() {
    return 1234567890123;
}
int g_exit_code = -1;
void record_exit(int code) {
    g_exit_code = code;
}

TEST(Platform, TicksAreMonotonicAndInjectable) {
    uint32_t a = plat_ticks();
    plat_sleep(20);
    uint32_t b = plat_ticks();
    // Unsigned subtraction gives the right distance even if the counter wraps between the two
    // reads.
    EXPECT_GE(b - a, 20u);
    plat_set_tick_source(fake_ticks);
    g_fake_ticks = 0xFFFFFFF0u;
    EXPECT_EQ(plat_ticks(), 0xFFFFFFF0u);
    plat_set_tick_source(nullptr);
    EXPECT_NE(plat_ticks(), 0xFFFFFFF0u);
}

TEST(Platform, ClockIsInjectable) {
    int64_t now = plat_unix_time();
    EXPECT_GT(now, 1700000000);
    plat_set_clock(fake_clock);
    EXPECT_EQ(plat_unix_ms(), 1234567890123);
    EXPECT_EQ(plat_unix_time(), 1234567890);
    plat_set_clock(nullptr);
}

struct ThreadProbe {
    std::atomic<int> ran{0};
    size_t stack = 0;
    char name[16] = {};
};

void probe_thread(void* p) {
    auto* probe = static_cast<ThreadProbe*>(p);
    plat_thread_set_name("a-very-long-thread-name");
    pthread_getname_np(pthread_self(), probe->name, sizeof probe->name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &probe->stack);
    pthread_attr_destroy(&attr);
    // Set last, so a test that sees the flag also sees the name and stack size.
    probe->ran = 1;
}

TEST(Platform, ThreadsGetStackAndName) {
    ThreadProbe probe;
    uint64_t handle = 0;
    ASSERT_EQ(plat_thread_start_joinable(probe_thread, &probe, 32768, &handle), 1);
    ASSERT_EQ(plat_thread_join(handle), 1);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_GE(probe.stack, PLAT_THREAD_STACK);
    // Linux keeps 15 characters of a thread name plus the terminator, so the longer name is cut.
    EXPECT_STREQ(probe.name, "a-very-long-thr");

    ThreadProbe detached;
    ASSERT_EQ(plat_thread_start(probe_thread, &detached, 0), 1);
    // Nothing can join a detached thread, so this polls for about a second at most.
    for (int i = 0; i < 500 && detached.ran.load() == 0; ++i) plat_sleep(2);
    EXPECT_EQ(detached.ran.load(), 1);
    EXPECT_EQ(plat_thread_start(nullptr, nullptr, 0), 0);
}

TEST(Platform, ExitIsInjectableAndKeepsLowByte) {
    plat_set_exit(record_exit);
    plat_exit(0xF00BA);
    EXPECT_EQ(g_exit_code, 0xF00BA);
    plat_set_exit(nullptr);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) plat_exit(0xF00BA);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A parent sees only the low eight bits: 0xF00BA & 0xFF is 0xBA.
    EXPECT_EQ(WEXITSTATUS(status), 0xBA);
}

}  // namespace
