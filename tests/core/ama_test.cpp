// The allocator with tracking off (the default): plain runtime-heap blocks, no counts, no report.
#include "core/ama.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class AmaUntrackedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { unsetenv("AMAENABLE"); }
};

TEST_F(AmaUntrackedTest, BlocksArePlainHeapBlocks) {
    EXPECT_EQ(ama_tracking(), 0);
    // A plain block goes back to the runtime directly (a tagged one would not: the sanitizer build checks
    // it).
    void* block = ama_alloc(10, 500);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 10);
    std::free(block);
    EXPECT_EQ(ama_live_count(500), 0u);

    char* text = ama_strdup("hello", 7301);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    ama_free(text);
    EXPECT_EQ(ama_strdup(nullptr, 1), nullptr);

    auto* zeros = static_cast<unsigned char*>(ama_calloc(64, 1));
    ASSERT_NE(zeros, nullptr);
    for (int i = 0; i < 64; i++) EXPECT_EQ(zeros[i], 0);
    ama_free(zeros);
    ama_free(nullptr);
}

TEST_F(AmaUntrackedTest, ReallocNullZeroAndGrow) {
    auto* block = static_cast<char*>(ama_realloc(nullptr, 4, 600));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    block = static_cast<char*>(ama_realloc(block, 100000, 601));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    EXPECT_EQ(ama_realloc(block, 0, 600), nullptr);  // freed: the sanitizer build sees no leak
}

TEST_F(AmaUntrackedTest, ReportMakesNoFile) {
    char tmpl[] = "/tmp/ama_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/ZAZIVOVU.UMR";
    // Before set-up and after it.
    EXPECT_EQ(ama_report(path.c_str(), 0, "title", nullptr, 0), 0);
    ama_free(ama_alloc(1, 1));
    EXPECT_EQ(ama_report(path.c_str(), 0, "title", nullptr, 0), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    rmdir(tmpl);
}

TEST_F(AmaUntrackedTest, SwitchFixedAfterSetUp) {
    ama_free(ama_alloc(1, 1));
    EXPECT_EQ(ama_set_enabled(1), 0);
    EXPECT_EQ(ama_tracking(), 0);
    ama_checkpoint();
}

}  // namespace
