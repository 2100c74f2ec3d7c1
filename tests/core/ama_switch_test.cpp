// "AMAENABLE" beginning with n switches tracking off at set-up, over a default given by ama_set_enabled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/ama.h"

TEST(AmaSwitch, EnvironmentOverridesDefault) {
    EXPECT_EQ(ama_set_enabled(1), 1);  // before set-up: accepted
    void* block = ama_alloc(10, 500);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ama_tracking(), 0);
    EXPECT_EQ(ama_live_count(500), 0u);
    ama_free(block);
    EXPECT_EQ(ama_set_enabled(1), 0);

    char tmpl[] = "/tmp/ama_switch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/report";
    EXPECT_EQ(ama_report(path.c_str(), 0, "t", nullptr, 0), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    rmdir(tmpl);
}
