/*
 * Runs the file search, wildcard matching, stored listings and directory walk against real files,
 * links and pipes. The fixture gives each of its tests a fresh scratch directory, whose absolute
 * path in root_ is the base of the names that path() builds. Searches follow a fixed order: a
 * successful first call fills the record, next calls refill it until they fail, and a close ends
 * the search. A listing is instead read through its own position and must be freed even when
 * empty. The walk tests pass a callback that logs its calls and can answer 0 to stop.
 */
#include "core/ff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A scratch directory removed after each test.
class FfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "ff_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // With a null buffer realpath allocates the result, which must be released with free. The
        // absolute form is also needed for link targets, because a relative target would be
        // resolved from the directory holding the link.
        char* abs = realpath(tmpl, nullptr);
        ASSERT_NE(abs, nullptr);
        root_ = abs;
        std::free(abs);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    // A failed ASSERT returns from this helper alone; the calling test goes on and may then report
    // further failures caused by the missing file.
    void make_file(const std::string& rel, const std::string& content = "x") const {
        int fd = open(path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ASSERT_EQ(close(fd), 0);
    }
    void make_dir(const std::string& rel) const { ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0) << rel; }

    // Every name that a search finds, in sorted order.
    static std::vector<std::string> found(const std::string& pattern, uint32_t mask, uint32_t flags) {
        std::vector<std::string> names;
        FindRecord record;
        // The first call already delivers an entry, so the loop body has to run before the first
        // ff_find_next. After a failed first call the search handle is null and there is nothing
        // to close.
        if (ff_find_first(pattern.c_str(), &record, mask, flags) == 0) {
            do {
                names.push_back(record.name);
            } while (ff_find_next(&record) == 0);
            EXPECT_EQ(ff_find_close(&record), 1);
        } else {
            EXPECT_EQ(record.search, nullptr);
        }
        // Directories are read in no dependable order. Sorting goes by byte value, so expected
        // lists must put dots before capitals and capitals before small letters: ".profile",
        // "README", "a.txt".
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
};

using Names = std::vector<std::string>;

// Links are judged by their target as well as by being links: linkfile counts as a plain file and
// linkdir as a directory, while the reparse mask picks out both. The pipe appears under the device
// mask.
TEST_F(FfTest, MaskFlagsAndOwnPatternSelectEntries) {
    make_file("README");
    make_file("a.txt");
    make_file("b.TXT");
    make_file(".profile");
    make_dir("sub");
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("sub", path("linkdir").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", path("linkfile").c_str()), 0);

    struct Case {
        const char* pattern;
        uint32_t mask;
        uint32_t flags;
        Names expected;
    };
    const Case cases[] = {
        // Mask 0: plain files only (no hidden bit here, so dot files count); no directories or devices.
        {"*", 0, 0, {".profile", "README", "a.txt", "b.TXT", "linkfile"}},
        // The directory bit adds directories (also "." and "..") to the plain files.
        {"*",
         FF_ATTR_DIRECTORY,
         0,
         {".", "..", ".profile", "README", "a.txt", "b.TXT", "linkdir", "linkfile", "sub"}},
        {"*", FF_ATTR_DIRECTORY, FF_FLAG_MASK_ONLY, {".", "..", "linkdir", "sub"}},
        {"*", FF_ATTR_DEVICE, FF_FLAG_MASK_ONLY, {"pipe"}},
        {"*", FF_ATTR_REPARSE, FF_FLAG_MASK_ONLY, {"linkdir", "linkfile"}},
        // A trailing *.* also takes names without a dot, unless kept as it is.
        {"*.*", 0, 0, {".profile", "README", "a.txt", "b.TXT", "linkfile"}},
        {"*.*", 0, FF_FLAG_KEEP_STAR_DOT_STAR, {".profile", "a.txt", "b.TXT"}},
        {"*.txt", 0, 0, {"a.txt", "b.TXT"}},
        {"?.TxT", 0, 0, {"a.txt", "b.TXT"}},
        {"r*", 0, 0, {"README"}},
        // No wildcard: the one entry named, by the mask rules.
        {"a.txt", 0, 0, {"a.txt"}},
        {"sub", 0, 0, {}},
        {"sub", FF_ATTR_DIRECTORY, 0, {"sub"}},
        {"sub/", FF_ATTR_DIRECTORY, 0, {"sub"}},
        {"missing", 0, 0, {}},
        {"nodir/*", FF_ATTR_DIRECTORY, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask) + " flags " +
                     std::to_string(c.flags));
        // The pattern has the scratch directory in front, yet the expected names are bare, because
        // no case sets FF_FLAG_WITH_DIR.
        EXPECT_EQ(found(path(c.pattern), c.mask, c.flags), c.expected);
    }
}

TEST_F(FfTest, RecordCarriesSizeAttributesAndDirectoryPart) {
    make_file("data.bin", std::string(1234, 'z'));
    make_file("ro.txt");
    ASSERT_EQ(chmod(path("ro.txt").c_str(), 0444), 0);

    FindRecord record;
    ASSERT_EQ(ff_find_first(path("data.bin").c_str(), &record, 0, 0), 0);
    EXPECT_STREQ(record.name, "data.bin");
    EXPECT_EQ(record.size, 1234u);
    EXPECT_EQ(record.attributes, FF_ATTR_NORMAL);
    EXPECT_STREQ(record.short_name, "");
    // The pattern names a single file, so the first call has used up the search. The record still
    // has to be closed afterwards.
    EXPECT_EQ(ff_find_next(&record), -1);
    EXPECT_EQ(ff_find_close(&record), 1);
    EXPECT_EQ(ff_find_close(&record), 0);  // already closed
    EXPECT_EQ(ff_find_next(&record), -1);

    ASSERT_EQ(ff_find_first(path("ro.*").c_str(), &record, 0, FF_FLAG_WITH_DIR), 0);
    EXPECT_EQ(std::string(record.name), path("ro.txt"));
    // The whole value is compared, so a read-only file must carry no other attribute bit.
    EXPECT_EQ(record.attributes, FF_ATTR_READONLY);
    ff_find_close(&record);
}

TEST_F(FfTest, NamesWithDirectoryAreCutAt254) {
    std::string deep = root_;
    // Each round adds 11 characters, so from a shorter root the loop ends between 240 and 250.
    // With the slash and the 40-character leaf the full path has at least 281, well over the limit
    // of 254, while each single component stays short enough to create.
    while (deep.size() < 240) {
        deep += "/dddddddddd";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string leaf(40, 'f');
    std::string full = deep + "/" + leaf;
    int fd = open(full.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    FindRecord record;
    ASSERT_EQ(ff_find_first((deep + "/f*").c_str(), &record, 0, FF_FLAG_WITH_DIR), 0);
    EXPECT_EQ(std::strlen(record.name), FF_NAME_MAX);
    // The cut takes characters off the end, so the result is a prefix of the real path and cannot
    // be used to open the file.
    EXPECT_EQ(std::string(record.name), full.substr(0, FF_NAME_MAX));
    ff_find_close(&record);
}

TEST_F(FfTest, SizeAboveFourGigabytes) {
    int fd = open(path("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);  // sparse
    close(fd);
    EXPECT_EQ(ff_file_size(path("big").c_str()), 5000000000ULL);

    FfListing* listing = nullptr;
    ASSERT_EQ(ff_list(path("b*").c_str(), 0, &listing), 1);
    const auto* entry = static_cast<const FfListEntry*>(list_node_data(&listing->list, listing->list.head));
    // The entry splits the size into two 32-bit halves: 5000000000 = 1 * 4294967296 + 705032704.
    // ff_list_next must join them again, which the record's size checks below.
    EXPECT_EQ(entry->size_high, 1u);
    EXPECT_EQ(entry->size_low, static_cast<uint32_t>(5000000000ULL));
    FindRecord record;
    ASSERT_EQ(ff_list_next(listing, &record), 0);
    EXPECT_EQ(record.size, 5000000000ULL);
    EXPECT_EQ(ff_list_free(listing), 1);
}

TEST_F(FfTest, TimesAndDosDateOfLastWrite) {
    make_file("t");
    // 2001-02-03 04:05:06 UTC (TZ is pinned to UTC for this executable).
    struct timespec times[2] = {{981173106, 500}, {981173106, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("t").c_str(), times, 0), 0);
    FindRecord record;
    ASSERT_EQ(ff_find_first(path("t").c_str(), &record, 0, FF_FLAG_TIMES), 0);
    // Seconds since 1970 are moved to the 1601 epoch and turned into units of 100 ns. The 500 ns
    // of the access time therefore add 5.
    const uint64_t expected = (981173106ULL + 11644473600ULL) * 10000000ULL;
    EXPECT_EQ(record.written, expected);
    EXPECT_EQ(record.accessed, expected + 5);
    EXPECT_EQ(record.dos_date, ((2001 - 1980) << 9) | (2 << 5) | 3);
    // DOS time keeps seconds in steps of two, so 6 seconds are stored as 3. The value is 8192 +
    // 160 + 3 = 8355.
    EXPECT_EQ(record.dos_time, (4 << 11) | (5 << 5) | 3);
    ff_find_close(&record);

    // Without the flag the file times stay zero; before 1980 there is no DOS date.
    struct timespec old[2] = {{0, 0}, {100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("t").c_str(), old, 0), 0);
    ASSERT_EQ(ff_find_first(path("t").c_str(), &record, 0, 0), 0);
    EXPECT_EQ(record.written, 0u);
    EXPECT_EQ(record.dos_date, 0);
    EXPECT_EQ(record.dos_time, 0);
    ff_find_close(&record);
}

TEST(FfMatch, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        int expected;
    };
    // Matching ignores case and takes the pattern literally: "*.*" needs a dot here and rejects
    // README. The search tests above find README with the same pattern, so that leniency belongs
    // to the search and not to ff_match.
    const Case cases[] = {
        {"*a", "aXa", 1},
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"ABC", "abc", 1},
        {"*", "", 1},
        {"", "", 1},
        {"", "a", 0},
        {"a*", "a", 1},
        {"*.*", "README", 0},
        {"*.*", "a.b", 1},
        {"a*b*c", "aXbYbZc", 1},
        {"a*b*c", "aXbYbZ", 0},
        {"*?", "", 0},
        {"**x", "abx", 1},
        {"?", "ab", 0},
        {"*ab", "aab", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(ff_match(c.pattern, c.name), c.expected);
    }
    EXPECT_EQ(ff_match(nullptr, "a"), 0);
    // Many stars against a long name that fails only at the end stays fast.
    EXPECT_EQ(ff_match("*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a').c_str()), 0);
}

TEST_F(FfTest, PathKindAndFileSize) {
    make_file("file", "12345");
    make_dir("dir");
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    struct Case {
        std::string path;
        int kind;
        uint64_t size;
    };
    // Kind 1 is a file, 2 a directory and 0 anything else, so 0 does not prove absence: the pipe
    // exists and still gives 0. A dangling link gives 1 although its target is missing. Size 0 is
    // equally ambiguous, as directories and missing paths share it.
    const Case cases[] = {
        {path("file"), 1, 5}, {path("dir"), 2, 0},  {path("dir/"), 2, 0},     {path("missing"), 0, 0},
        {"/", 2, 0},          {path("pipe"), 0, 0}, {path("dangling"), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ff_path_kind(c.path.c_str()), c.kind);
        EXPECT_EQ(ff_file_size(c.path.c_str()), c.size);
    }
}

// Shared between a test and walk_record through the walk's untyped argument. Depths start at 0, so
// the default stop_depth of -1 matches no call and the walk runs to its end.
struct WalkLog {
    std::vector<std::pair<std::string, int>> calls;
    int stop_depth = -1;  // answer 0 at this depth
};

// The argument must point to a WalkLog. The call is logged before the answer is chosen, so a
// directory that stops the loop still appears in the log.
int walk_record(const char* p, int depth, void* arg) {
    auto* log = static_cast<WalkLog*>(arg);
    log->calls.emplace_back(p, depth);
    return depth == log->stop_depth ? 0 : 1;
}

TEST_F(FfTest, WalkSkipsDotNamesAndLinks) {
    make_dir("a");
    make_dir("a/b");
    make_dir("a/b/c");
    make_dir("a/.git");
    make_dir("x");
    make_file("x/file");
    // The link points back to a tree that is walked anyway. If links were followed, x/link and the
    // directories below it would be reported as well.
    ASSERT_EQ(symlink(path("a").c_str(), path("x/link").c_str()), 0);

    WalkLog log;
    // Starts at -1 so that the 0 checked below proves that the walk stored a result.
    int limited = -1;
    EXPECT_EQ(ff_walk_dirs(root_.c_str(), walk_record, &log, &limited), 4);
    EXPECT_EQ(limited, 0);
    // Sets, because the order of siblings is not fixed. They would hide a directory reported
    // twice, which the returned count of 4 helps to catch.
    std::set<std::pair<std::string, int>> got(log.calls.begin(), log.calls.end());
    std::set<std::pair<std::string, int>> want = {
        {path("a"), 0}, {path("a/b"), 1}, {path("a/b/c"), 2}, {path("x"), 0}};
    EXPECT_EQ(got, want);
}

TEST_F(FfTest, WalkCallbackStopsItsOwnDirectoryOnly) {
    make_dir("p");
    make_dir("p/q1");
    make_dir("p/q2");
    make_dir("r");
    make_dir("r/s1");
    make_dir("r/s2");

    // Stopping at depth 1 ends each second-level loop after its first call; the top level carries on.
    WalkLog log;
    log.stop_depth = 1;
    // Calls answered with 0 are not counted. p and r answer 1 and give the result 2; one child of
    // each answers 0, which makes four logged calls.
    EXPECT_EQ(ff_walk_dirs(root_.c_str(), walk_record, &log), 2);
    EXPECT_EQ(log.calls.size(), 4u);

    // Stopping the first top-level call ends the whole walk.
    WalkLog top;
    top.stop_depth = 0;
    EXPECT_EQ(ff_walk_dirs(root_.c_str(), walk_record, &top), 0);
    EXPECT_EQ(top.calls.size(), 1u);
}

TEST_F(FfTest, WalkStopsAtDepthLimit) {
    // A chain exactly as deep as the limit is walked whole, and one level more must set the flag.
    // The returned count is the same in both runs, so the flag alone tells a complete walk from a
    // cut one.
    for (int levels : {FF_WALK_MAX_DEPTH, FF_WALK_MAX_DEPTH + 1}) {
        SCOPED_TRACE(levels);
        std::string top = path("chain" + std::to_string(levels));
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        std::string p = top;
        for (int i = 0; i < levels; ++i) {
            p += "/d";
            ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
        }
        WalkLog log;
        int limited = -1;
        EXPECT_EQ(ff_walk_dirs(top.c_str(), walk_record, &log, &limited), FF_WALK_MAX_DEPTH);
        EXPECT_EQ(limited, levels > FF_WALK_MAX_DEPTH ? 1 : 0);
        ASSERT_FALSE(log.calls.empty());
        // Numbering from 0 puts the last permitted level at the limit minus 1. In a single chain
        // the last call is the deepest, because a parent is reported before its children.
        EXPECT_EQ(log.calls.back().second, FF_WALK_MAX_DEPTH - 1);
    }
}

TEST_F(FfTest, ListingHoldsEntriesWithTerminators) {
    make_file("one.txt", "1");
    make_file("three.txt", "333");
    make_file("skip.dat");
    make_dir("dir.txt");

    FfListing* listing = nullptr;
    // With mask 0 the directory dir.txt is left out although its name fits the pattern, which
    // leaves two entries.
    ASSERT_EQ(ff_list(path("*.txt").c_str(), 0, &listing), 2);
    ASSERT_NE(listing, nullptr);
    // Each inline entry holds its name with the terminator.
    for (ListNode* n = listing->list.head; n; n = n->next) {
        // The name is stored directly behind the fixed part of the entry, in the same node data,
        // so it is reached by stepping over sizeof(FfListEntry).
        const char* name = static_cast<const char*>(list_node_data(&listing->list, n)) + sizeof(FfListEntry);
        EXPECT_TRUE(std::strcmp(name, "one.txt") == 0 || std::strcmp(name, "three.txt") == 0) << name;
    }
    std::set<std::pair<std::string, uint64_t>> got;
    FindRecord record;
    while (ff_list_next(listing, &record) == 0) {
        got.emplace(record.name, record.size);
        // The record is filled from memory and has no search behind it, so it needs no
        // ff_find_close.
        EXPECT_EQ(record.search, nullptr);
    }
    EXPECT_EQ(got, (std::set<std::pair<std::string, uint64_t>>{{"one.txt", 1}, {"three.txt", 3}}));
    EXPECT_EQ(ff_list_next(listing, &record), -1);  // stays at the end
    EXPECT_EQ(ff_list_free(listing), 1);
    EXPECT_EQ(ff_list_free(nullptr), 0);

    // Nothing found: an empty listing, still to be released.
    ASSERT_EQ(ff_list(path("none/*").c_str(), 0, &listing), 0);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(ff_list_next(listing, &record), -1);
    EXPECT_EQ(ff_list_free(listing), 1);
}

}  // namespace
