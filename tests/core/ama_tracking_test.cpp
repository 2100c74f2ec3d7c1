// The allocator with tracking switched on by "AMAENABLE": tagged blocks, live counts and the report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ama.h"
#include "core/list.h"

// The sanitizer build must let an impossible allocation fail with null, as the runtime does, rather than
// abort.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
// ThreadSanitizer looks up its own hook by this unmangled name, so the option has to be given here
// as well.
extern "C" const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

// The tests expect this title at the top of the report, followed by an empty line.
const char* const kTitle = "Kestrox/32 IMAP Server unfreed memory report";

// Nothing in the fixture switches tracking on: SetUp checks that the environment has done so and
// stops the test otherwise.
class AmaTrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ama_tracking(), 1);
        // The counts belong to the whole process, so a block left over from an earlier test would
        // otherwise turn up in this test's reports.
        ama_reset_counts();
        char tmpl[] = "/tmp/ama_tracking_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/ZAZIVOVU.UMR";
    }
    void TearDown() override {
        // The report has to go first, since rmdir fails on a directory that is not empty.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Returns the whole file after a successful ama_report. Tests call this repeatedly on one path
    // and compare with the latest report alone, so ama_report has to replace the old contents, not
    // append.
    std::string report(const uint32_t* excluded, uint32_t threshold) {
        EXPECT_EQ(ama_report(path_.c_str(), 0, kTitle, excluded, threshold), 1);
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
    std::string path_;
};

TEST_F(AmaTrackingTest, CountsAndThreshold) {
    void* a = ama_alloc(10, 500);
    void* b = ama_alloc(10, 500);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ama_free(a);
    EXPECT_EQ(ama_live_count(500), 1u);
    std::string head = std::string(kTitle) + "\n\n";
    EXPECT_EQ(report(nullptr, 0), head + "Allocator ID=500 left 1 unfreed instances.\n");
    EXPECT_EQ(report(nullptr, 1), head);  // exactly one block outstanding is not above threshold 1
    // Writing the report does not reset the counts.
    EXPECT_EQ(ama_live_count(500), 1u);
    ama_free(b);
    // A null pointer has no tag to read an id from, so it must be ignored and change no count.
    ama_free(nullptr);
    EXPECT_EQ(ama_live_count(500), 0u);
}

TEST_F(AmaTrackingTest, ReportOrderExclusionsAndLastId) {
    struct Row {
        uint16_t id;
        int blocks;
    };
    // The ids are allocated out of order, so the ascending order in the report cannot come from
    // the order of allocation. Id 65535 holds the most blocks, yet no expected text lists it.
    const Row rows[] = {{65534, 2}, {7, 3}, {0, 2}, {65535, 4}, {9, 1}};
    std::vector<void*> blocks;
    for (const Row& r : rows)
        for (int i = 0; i < r.blocks; i++) blocks.push_back(ama_alloc(4, r.id));
    // The end mark is wider than a 16-bit id, so it cannot be mistaken for id 65535.
    const uint32_t excluded[] = {7, 0xFFFFFFFFu, 9};  // 9 lies after the end mark: not excluded
    std::string head = std::string(kTitle) + "\n\n";
    EXPECT_EQ(report(excluded, 0), head +
                                       "Allocator ID=0 left 2 unfreed instances.\n"
                                       "Allocator ID=9 left 1 unfreed instances.\n"
                                       "Allocator ID=65534 left 2 unfreed instances.\n");
    // The threshold must be exceeded: id 7 has 3 blocks and is listed, ids 0 and 65534 have
    // exactly 2 and are not.
    EXPECT_EQ(report(nullptr, 2), head + "Allocator ID=7 left 3 unfreed instances.\n");
    for (void* b : blocks) ama_free(b);
    EXPECT_EQ(report(nullptr, 0), head);
}

TEST_F(AmaTrackingTest, BlocksAreAlignedAndUsableWhole) {
    // The sizes lie close to 16 and 32, where a rounding mistake would show. Size 0 must still
    // give a block from ama_alloc and ama_calloc.
    const size_t sizes[] = {0, 1, 2, 15, 16, 17, 31, 33, 1000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // The realloc asks for size + 1 because a new size of 0 would free the block and return
        // null.
        void* blocks[3] = {ama_alloc(static_cast<uint32_t>(size), 1), ama_calloc(size, 2),
                           ama_realloc(ama_alloc(1, 3), size + 1, 3)};
        for (void* b : blocks) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
            std::memset(b, 0x5A, size);  // the sanitizer build checks the bounds
        }
        for (void* b : blocks) ama_free(b);
    }
    EXPECT_EQ(ama_live_count(1) + ama_live_count(2) + ama_live_count(3), 0u);
}

// A null block makes ama_realloc allocate under the given id. After that the block's own tag
// counts: passing 601 neither moves the count from 600 nor stops the final free from lowering it.
TEST_F(AmaTrackingTest, ReallocKeepsTheBlocksId) {
    auto* block = static_cast<char*>(ama_realloc(nullptr, 4, 600));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ama_live_count(600), 1u);
    std::memcpy(block, "abc", 4);
    block = static_cast<char*>(ama_realloc(block, 100000, 601));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    EXPECT_EQ(ama_live_count(600), 1u);
    EXPECT_EQ(ama_live_count(601), 0u);
    EXPECT_EQ(ama_realloc(block, 0, 601), nullptr);
    EXPECT_EQ(ama_live_count(600), 0u);
}

// A size that cannot be had (too large for the runtime, or too large once the header is added) gives null,
// counts nothing and leaves an old block as it was.
TEST_F(AmaTrackingTest, FailedAndOverflowingSizes) {
    auto* block = static_cast<char*>(ama_alloc(8, 610));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "keepme!", 8);
    // Adding sizeof(std::max_align_t) wraps the first three sizes, the third to exactly 0, so an
    // unchecked sum would ask for a tiny block. SIZE_MAX / 2 does not wrap and has to fail in the
    // runtime.
    const size_t huge[] = {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - sizeof(std::max_align_t) + 1, SIZE_MAX / 2};
    for (size_t size : huge) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ama_calloc(size, 611), nullptr);
        EXPECT_EQ(ama_realloc(nullptr, size, 612), nullptr);
        // A failed realloc must not free the old block, or the next check would read freed memory.
        EXPECT_EQ(ama_realloc(block, size, 610), nullptr);
        EXPECT_STREQ(block, "keepme!");
    }
    EXPECT_EQ(ama_live_count(610), 1u);
    EXPECT_EQ(ama_live_count(611), 0u);
    EXPECT_EQ(ama_live_count(612), 0u);
    ama_free(block);
    EXPECT_EQ(ama_live_count(610), 0u);
}

TEST_F(AmaTrackingTest, StrdupAndCalloc) {
    char* text = ama_strdup("a line", 7301);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a line");
    // An empty string still needs a block for its terminator, so it is counted, while the null
    // text below is not.
    char* empty = ama_strdup("", 7301);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(ama_strdup(nullptr, 7301), nullptr);
    EXPECT_EQ(ama_live_count(7301), 2u);
    ama_free(text);
    ama_free(empty);

    // A dirtied block handed back and asked for again comes zeroed.
    for (int round = 0; round < 2; round++) {
        auto* bytes = static_cast<unsigned char*>(ama_calloc(200, 10101));
        ASSERT_NE(bytes, nullptr);
        for (int i = 0; i < 200; i++) ASSERT_EQ(bytes[i], 0) << i;
        std::memset(bytes, 0xFF, 200);
        ama_free(bytes);
    }
    EXPECT_EQ(ama_live_count(10101), 0u);
}

TEST_F(AmaTrackingTest, SwitchIsFixedAfterSetUp) {
    EXPECT_EQ(ama_set_enabled(0), 0);
    EXPECT_EQ(ama_tracking(), 1);
    void* b = ama_alloc(1, 5);
    EXPECT_EQ(ama_live_count(5), 1u);
    ama_free(b);
}

TEST_F(AmaTrackingTest, UnwritableReportGivesZero) {
    ama_free(ama_alloc(1, 1));
    std::string bad = dir_ + "/missing/ZAZIVOVU.UMR";
    EXPECT_EQ(ama_report(bad.c_str(), 0, kTitle, nullptr, 1), 0);
    EXPECT_EQ(ama_report(dir_.c_str(), 0, kTitle, nullptr, 1), 0);  // a directory
    // Opening /dev/full succeeds but writing to it fails, so this covers an error that may surface
    // only when buffered output is flushed.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(ama_report("/dev/full", 0, kTitle, nullptr, 0), 0);
    }
}

// Lists take ama_alloc and ama_free as their hooks: node and copy are both counted under the append's id.
TEST_F(AmaTrackingTest, ListHooksCountNodesAndCopies) {
    List list;
    list_init_alloc(&list, 12, LIST_MODE_COPY, 0, ama_alloc, ama_free);
    // Eleven characters and the terminator fill the 12-byte item size given to the list.
    const char item[12] = "0123456789a";
    ASSERT_EQ(list_append_item(&list, item, 9500), 1);
    ASSERT_EQ(list_append_item(&list, item, 9500), 1);
    EXPECT_EQ(ama_live_count(9500), 4u);
    list_clear(&list);
    EXPECT_EQ(ama_live_count(9500), 0u);
}

TEST_F(AmaTrackingTest, CountsStayExactUnderConcurrency) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<void*> kept(kThreads, nullptr);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &kept] {
            // Even threads use id 800 and odd ones 801, so four threads compete for each counter
            // and a lost update would leave a wrong total.
            uint16_t id = static_cast<uint16_t>(800 + t % 2);
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed.
            kept[t] = ama_alloc(16, id);  // left outstanding until the counts are checked
            for (int i = 0; i < 2000; i++) {
                void* b = ama_alloc(static_cast<uint32_t>(i % 64), id);
                b = ama_realloc(b, 128, id);
                ama_free(b);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ama_live_count(800), kThreads / 2u);
    EXPECT_EQ(ama_live_count(801), kThreads / 2u);
    for (void* b : kept) ama_free(b);
    EXPECT_EQ(ama_live_count(800) + ama_live_count(801), 0u);
}

}  // namespace
