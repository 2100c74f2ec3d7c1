// Whole-file reads: every size up to the limit is read back byte for byte, one past it is refused, a missing
// file is told apart from an unreadable one.
#include "host/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(FileioReadAll, SizesAroundTheBufferAndTheLimit) {
    char dir[] = "/tmp/kx_fileio_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/f";
    const struct {
        size_t size;
        size_t max;
        int result;
    } rows[] = {
        {0, 100, 1},          {1, 100, 1},         {100, 100, 1},      {101, 100, -1},
        {8191, 1 << 20, 1},   {8192, 1 << 20, 1},  {8193, 1 << 20, 1}, {300000, 1 << 20, 1},
        {300000, 299999, -1}, {300000, 300000, 1}, {5, 0, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " of at most " + std::to_string(r.max));
        std::string text(r.size, '\0');
        for (size_t i = 0; i < r.size; ++i) text[i] = static_cast<char>('a' + i % 23);
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        std::string got = "left over";
        errno = 0;
        EXPECT_EQ(fileio_read_all(path.c_str(), r.max, &got), r.result);
        if (r.result == 1) {
            EXPECT_EQ(got, text);
        } else {
            EXPECT_EQ(errno, EFBIG);
            EXPECT_TRUE(got.empty());
        }
    }
    std::string got;
    EXPECT_EQ(fileio_read_all((std::string(dir) + "/missing").c_str(), 100, &got), 0);
    EXPECT_EQ(fileio_read_all(dir, 100, &got), -1);  // a directory cannot be read
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
