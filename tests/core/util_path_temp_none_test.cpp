// The sidecar leaves TEMP, TMP and BTMP empty: there is no temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/util_path.h"

namespace {

TEST(UtilPathTempNone, BareNamesInTheCurrentDirectory) {
    char out[UTIL_TEMP_PATH_SIZE] = "junk";
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "");
    EXPECT_STREQ(util_path_in_temp_dir(out, sizeof(out), "x.tmp"), "x.tmp");

    // A temporary file then lies in the current directory; work in a scratch one.
    char tmpl[] = "util_path_temp_none.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    util_temp_file_name(out, sizeof(out));
    EXPECT_EQ(std::string(out).size(), 12u);
    struct stat st;
    EXPECT_EQ(stat(out, &st), 0);
    ASSERT_EQ(chdir(cwd), 0);
    std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
