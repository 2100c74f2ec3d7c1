// Set-up runs exactly once when many threads make their first allocator call at the same moment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/ama.h"

TEST(AmaSetUp, ConcurrentFirstCallsSetUpOnce) {
    unsetenv("AMAENABLE");
    ASSERT_EQ(ama_set_enabled(1), 1);  // tracking on by default, so a second set-up would lose counts
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::vector<void*> blocks(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads) {
            }
            blocks[t] = ama_alloc(8, 700);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ama_tracking(), 1);
    EXPECT_EQ(ama_live_count(700), static_cast<uint32_t>(kThreads));
    EXPECT_EQ(ama_set_enabled(0), 0);
    for (void* b : blocks) {
        EXPECT_NE(b, nullptr);
        ama_free(b);
    }
    EXPECT_EQ(ama_live_count(700), 0u);
}
