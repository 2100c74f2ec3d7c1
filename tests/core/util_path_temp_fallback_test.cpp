// The sidecar leaves TEMP and TMP empty and sets BTMP to the root.
#include <gtest/gtest.h>

#include "core/util_path.h"

namespace {

TEST(UtilPathTempFallback, EmptyVariablesCountAsUnset) {
    char out[UTIL_TEMP_PATH_SIZE];
    // "/" is shorter than 4 characters, so it keeps its separator.
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/");
    EXPECT_STREQ(util_path_in_temp_dir(out, sizeof(out), "x.tmp"), "/x.tmp");
}

}  // namespace
