// TEMP, TMP and BTMP are pinned by the sidecar: TEMP wins with its leading blanks skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/dirs.h"
#include "core/util_path.h"

namespace {

TEST(UtilPathTempEnv, TempWinsOverTmpAndBtmp) {
    ASSERT_STREQ(std::getenv("TEMP"), " /var/zz-temp/");  // the sidecar's pin
    char out[UTIL_TEMP_PATH_SIZE];
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/var/zz-temp");
    EXPECT_STREQ(util_path_in_temp_dir(out, sizeof(out), "x.tmp"), "/var/zz-temp/x.tmp");
}

TEST(UtilPathTempEnv, SettingWinsUnlessEmpty) {
    char out[UTIL_TEMP_PATH_SIZE];
    kit_set_temp_dir("/from/setting");
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/from/setting");
    kit_set_temp_dir("");
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/var/zz-temp");
    kit_set_temp_dir(nullptr);
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/var/zz-temp");
    // Too long for the caller's buffer: empty rather than a shorter, different directory.
    EXPECT_STREQ(util_temp_dir(out, 8), "");
}

}  // namespace
