/*
 * Checks path text handling, the directory settings, and the copying, moving and naming of files,
 * the latter against real files on disk. The text tests need no directory, while tests on the
 * UtilPathTest fixture each work in a scratch directory below the current one, and the
 * cross-device tests add a second under /dev/shm. The base, second and temporary directory
 * settings outlive a single test, so the fixture clears them before and after its tests, and the
 * plain tests that change them clear them by hand. Results are checked with helpers that go to the
 * file system themselves, so a wrong return value and a wrong effect on disk show up separately.
 */
#include "core/util_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dirs.h"

namespace {

// A file that cannot be opened reads as "", so comparing with non-empty text also catches a
// missing file. Comparing with empty text does not, and needs a second check such as a directory
// listing.
std::string read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Rewrites an existing file in place, so its mode and its hard links stay. The ASSERT leaves only
// this helper, not the calling test, which runs on after a failure here.
void write_all(const std::string& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << p;
}

bool exists(const std::string& p) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(p.c_str(), &st) == 0;
}

// Names in a directory besides "." and "..".
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    // The -A option lists dot files too, so a hidden temporary file left behind would be seen. The
    // single quotes mean that dir must not contain one itself.
    std::string cmd = "ls -A '" + dir + "'";
    FILE* ls = popen(cmd.c_str(), "r");
    char line[512];
    while (ls && fgets(line, sizeof(line), ls)) {
        // Cuts the newline that fgets keeps. Without one, strcspn gives the length and the
        // terminator is merely written over itself.
        line[strcspn(line, "\n")] = '\0';
        names.insert(line);
    }
    if (ls) pclose(ls);
    return names;
}

// Makes a new private directory under base and returns its absolute path, or "" on failure, which
// callers must check. The absolute form keeps the path valid after a test changes the current
// directory.
std::string make_scratch(const std::string& base) {
    std::string tmpl = base + "/util_path_test.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return "";
    // With a null second argument realpath allocates the result, which has to be freed below.
    char* abs = realpath(buf.data(), nullptr);
    std::string out = abs ? abs : "";
    std::free(abs);
    return out;
}

// Limits file size so that writes past `bytes` fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        // Starts from the old limits so that only the soft limit changes. Lowering the hard limit
        // too would keep an unprivileged process from raising it again in the destructor.
        struct rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The limit holds for the whole process, so objects of this class live in a narrow block that
    // ends before the results are checked.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    struct rlimit old_;
};

// Gives each test its own scratch directory in root_ and unset directory settings.
class UtilPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_scratch(".");
        ASSERT_FALSE(root_.empty());
        // Null means unset, which differs from an empty string: an empty base directory, for
        // example, still counts as set.
        kit_set_base_dir(nullptr);
        kit_set_second_dir(nullptr);
        kit_set_temp_dir(nullptr);
    }
    // Runs after a failed assertion as well, so neither settings nor files leak into the next
    // test. As root_ is absolute, the removal does not depend on the current directory.
    void TearDown() override {
        kit_set_base_dir(nullptr);
        kit_set_second_dir(nullptr);
        kit_set_temp_dir(nullptr);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    std::string root_;
};

// A slash is put between the parts unless the directory is empty or already ends in either kind of
// separator. A bare "C:" gets a slash like any other name.
TEST(UtilPathText, JoinTable) {
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/", "a.txt", "/data/a.txt"}, {"/data", "a.txt", "/data/a.txt"}, {"", "a.txt", "a.txt"},
        {"dir\\", "a.txt", "dir\\a.txt"},   {"C:", "a.txt", "C:/a.txt"},       {"/", "etc", "/etc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        char out[64];
        EXPECT_EQ(util_path_join(out, sizeof(out), c.dir, c.name), out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(UtilPathText, JoinRefusesWhatDoesNotFit) {
    char out[8];
    EXPECT_EQ(util_path_join(out, 8, "abc", "def"), out);  // "abc/def" is 7 characters
    EXPECT_STREQ(out, "abc/def");
    // "abc/defg" has 8 characters and needs 9 bytes with its terminator. The refusal leaves an
    // empty string, not a cut path.
    EXPECT_EQ(util_path_join(out, 8, "abc", "defg"), nullptr);
    EXPECT_STREQ(out, "");
    out[0] = 'k';
    // With size 0 not even a terminator may be written, which the marker in out[0] proves.
    EXPECT_EQ(util_path_join(out, 0, "a", "b"), nullptr);
    EXPECT_EQ(out[0], 'k');
    // The directory may be the output buffer itself.
    char grow[32] = "/base";
    EXPECT_STREQ(util_path_join(grow, sizeof(grow), grow, "x"), "/base/x");
}

// Both kinds of slash end a directory part, and the extension starts at the last dot of the name.
// The dot in "dir.x/name" belongs to the directory, so that path has no extension.
TEST(UtilPathText, FileNameAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;  // null: none
    };
    const Case cases[] = {
        {"/home/u/b.txt", "b.txt", ".txt"},
        {"dir.x/name", "name", nullptr},
        {"name.tar.gz", "name.tar.gz", ".gz"},
        {"a\\b\\c.ini", "c.ini", ".ini"},
        {"/vmlinuz", "vmlinuz", nullptr},  // a name directly under the root
        {"dir/", "", nullptr},
        {"", "", nullptr},
        {"C:x.y", "C:x.y", ".y"},  // ':' separates nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(util_path_filename(c.path), c.name);
        const char* ext = util_path_extension(c.path);
        if (c.ext) {
            EXPECT_STREQ(ext, c.ext);
        } else {
            EXPECT_EQ(ext, nullptr);
        }
    }
    char buf[] = "a/b/c.d";
    char* name = util_path_filename(buf);
    // The result points into the caller's own buffer: in "a/b/c.d" the name begins at index 4.
    EXPECT_EQ(name, buf + 4);
    EXPECT_EQ(util_path_extension(static_cast<const char*>(nullptr)), nullptr);
}

// A "." or ".." component anywhere makes a path dotted, ahead of plain relative, but a dot inside
// a name does not: "a/./b" is dotted and "a.b/c" relative.
TEST(UtilPathText, TypeTableAndBackslashes) {
    struct Case {
        const char* path;
        int type;
    };
    const Case cases[] = {
        {"name.txt", UTIL_PATH_BARE},  {"C:\\x", UTIL_PATH_DRIVE},    {"c:x", UTIL_PATH_DRIVE},
        {"\\\\srv\\s", UTIL_PATH_UNC}, {"//srv/s", UTIL_PATH_UNC},    {"/etc/x", UTIL_PATH_ROOTED},
        {".", UTIL_PATH_DOTTED},       {"..", UTIL_PATH_DOTTED},      {"./a", UTIL_PATH_DOTTED},
        {"..\\a", UTIL_PATH_DOTTED},   {"a/./b", UTIL_PATH_DOTTED},   {"a/../b", UTIL_PATH_DOTTED},
        {"a/b", UTIL_PATH_RELATIVE},   {"a.b/c", UTIL_PATH_RELATIVE}, {"", UTIL_PATH_BARE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(util_path_type(c.path), c.type);
    }
    EXPECT_EQ(util_path_type(nullptr), UTIL_PATH_BARE);
    // Only the first 511 characters are looked at.
    std::string long_name(511, 'n');
    // The slash is at index 511, just past the part examined, so the path counts as a bare name
    // although it contains a directory.
    EXPECT_EQ(util_path_type((long_name + "/x").c_str()), UTIL_PATH_BARE);

    char p[] = "a/b\\c/";
    EXPECT_STREQ(util_slash_to_backslash(p), "a\\b\\c\\");
}

// Readers give 0 for unset, 1 for set and -1 when the text does not fit. Both 0 and -1 leave the
// buffer empty, so only the result tells them apart.
TEST(UtilPathDirs, SettersCopyClearAndBound) {
    char out[16];
    EXPECT_EQ(dirs_base_dir(out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
    std::string text = "/srv/base";
    EXPECT_EQ(kit_set_base_dir(text.c_str()), 1);
    text[1] = 'X';  // the caller keeps its own text
    EXPECT_EQ(dirs_base_dir(out, sizeof(out)), 1);
    EXPECT_STREQ(out, "/srv/base");
    EXPECT_EQ(kit_set_base_dir(out), 1);  // the text it already holds
    EXPECT_EQ(dirs_base_dir(out, sizeof(out)), 1);
    EXPECT_STREQ(out, "/srv/base");
    EXPECT_EQ(dirs_base_dir(out, 9), -1);  // "/srv/base" needs 10 bytes
    EXPECT_STREQ(out, "");
    EXPECT_EQ(kit_set_base_dir(nullptr), 1);
    EXPECT_EQ(dirs_base_dir(out, sizeof(out)), 0);

    // The three settings are independent.
    kit_set_second_dir("/two");
    // An empty string is stored as a value, so the reader below answers 1 with empty text where
    // null would give 0.
    kit_set_temp_dir("");
    EXPECT_EQ(dirs_base_dir(out, sizeof(out)), 0);
    EXPECT_EQ(dirs_second_dir(out, sizeof(out)), 1);
    EXPECT_STREQ(out, "/two");
    EXPECT_EQ(dirs_temp_dir(out, sizeof(out)), 1);
    EXPECT_STREQ(out, "");
    // There is no fixture here to clear the settings for the tests that follow.
    kit_set_second_dir(nullptr);
    kit_set_temp_dir(nullptr);
}

// The help file and the owner window sit with the directories: a copy kept, null clears, independent.
TEST(UtilPathDirs, HelpFileAndOwnerWindow) {
    char out[32];
    EXPECT_EQ(dirs_help_file(out, sizeof(out)), 0);
    std::string text = "/srv/help.txt";
    EXPECT_EQ(kit_set_help_file(text.c_str()), 1);
    text[1] = 'X';
    EXPECT_EQ(dirs_help_file(out, sizeof(out)), 1);
    EXPECT_STREQ(out, "/srv/help.txt");
    EXPECT_EQ(kit_set_help_file(out), 1);  // the text it already holds
    EXPECT_EQ(dirs_help_file(out, sizeof(out)), 1);
    EXPECT_STREQ(out, "/srv/help.txt");
    // Setting the help file must not show up as a base directory.
    EXPECT_EQ(dirs_base_dir(out, sizeof(out)), 0);
    EXPECT_EQ(kit_set_help_file(nullptr), 1);
    EXPECT_EQ(dirs_help_file(out, sizeof(out)), 0);

    int window = 0;
    EXPECT_EQ(dirs_owner_window(), nullptr);
    EXPECT_EQ(kit_set_owner_window(&window), 1);
    EXPECT_EQ(dirs_owner_window(), &window);
    // The setting holds the address itself, so it is cleared before the local variable goes out of
    // scope.
    EXPECT_EQ(kit_set_owner_window(nullptr), 1);
    EXPECT_EQ(dirs_owner_window(), nullptr);
}

// Threads 0 and 2 write while 1 and 3 read. The three values differ in length and letters, so a
// read that mixed an old text with a new one would match none of them.
TEST(UtilPathDirs, SettersAndReadersOnManyThreads) {
    const char* values[] = {"/a", "/bb/cc", "/ddd/eee/fff"};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &values, &bad] {
            char out[64];
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    // The thread number shifts the sequence: in the same round thread 0 writes
                    // values[0] and thread 2 writes values[2], so the writers do not simply repeat
                    // each other.
                    kit_set_temp_dir(values[(i + t) % 3]);
                } else if (dirs_temp_dir(out, sizeof(out)) == 1 && std::strcmp(out, values[0]) != 0 &&
                           std::strcmp(out, values[1]) != 0 && std::strcmp(out, values[2]) != 0) {
                    ++bad;
                }
            }
        });
    }
    // All threads must be finished before the counter is judged and the setting cleared, as a late
    // writer would set it again.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    kit_set_temp_dir(nullptr);
}

TEST_F(UtilPathTest, NamesInBaseSecondAndTempDir) {
    char out[64];
    // Unset: the bare name, result null.
    EXPECT_EQ(util_path_in_base_dir(out, sizeof(out), "KESTROX.INI"), nullptr);
    EXPECT_STREQ(out, "KESTROX.INI");
    EXPECT_EQ(util_path_in_second_dir(out, sizeof(out), "x.ini"), nullptr);
    EXPECT_STREQ(out, "x.ini");

    kit_set_base_dir("/srv/kx/");
    EXPECT_EQ(util_path_in_base_dir(out, sizeof(out), "KESTROX.INI"), out);
    EXPECT_STREQ(out, "/srv/kx/KESTROX.INI");
    // Too long: refused, not cut.
    EXPECT_EQ(util_path_in_base_dir(out, 12, "KESTROX.INI"), nullptr);
    EXPECT_STREQ(out, "");

    // An empty second directory counts as unset; an empty base directory does not.
    kit_set_second_dir("");
    EXPECT_EQ(util_path_in_second_dir(out, sizeof(out), "x.ini"), nullptr);
    EXPECT_STREQ(out, "x.ini");
    kit_set_second_dir("/two");
    EXPECT_STREQ(util_path_in_second_dir(out, sizeof(out), "x.ini"), "/two/x.ini");
    kit_set_base_dir("");
    // The text is the same as for an unset directory, and only the non-null result shows that the
    // empty setting was used.
    EXPECT_EQ(util_path_in_base_dir(out, sizeof(out), "a"), out);
    EXPECT_STREQ(out, "a");

    kit_set_temp_dir("/scratch/");
    EXPECT_STREQ(util_path_in_temp_dir(out, sizeof(out), "f.tmp"), "/scratch/f.tmp");
    // A temporary directory longer than its buffer is refused, not replaced by the current directory.
    kit_set_temp_dir(("/" + std::string(300, 't')).c_str());
    // The bare "f.tmp" would fit easily, so null and an empty buffer prove that the file is not
    // quietly placed elsewhere.
    EXPECT_EQ(util_path_in_temp_dir(out, sizeof(out), "f.tmp"), nullptr);
    EXPECT_STREQ(out, "");
}

// A trailing separator of either kind is dropped only from texts of at least 4 characters: "/ab/"
// has 4 and becomes "/ab", while "/a/" has 3 and stays as it is.
TEST_F(UtilPathTest, TempDirSettingWins) {
    char out[UTIL_TEMP_PATH_SIZE];
    kit_set_temp_dir((root_ + "/").c_str());
    EXPECT_EQ(std::string(util_temp_dir(out, sizeof(out))), root_);
    kit_set_temp_dir("/");
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/");  // too short to lose its separator
    kit_set_temp_dir("/ab/");
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/ab");
    kit_set_temp_dir("/ab\\");
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/ab");
    kit_set_temp_dir("/a/");
    EXPECT_STREQ(util_temp_dir(out, sizeof(out)), "/a/");
    kit_set_temp_dir("/long/enough");
    EXPECT_STREQ(util_temp_dir(out, 8), "");  // does not fit: empty, not cut
}

TEST_F(UtilPathTest, PathKindExists) {
    write_all(path("file"), "x");
    write_all(path(".dot"), "x");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    // Kind 2 is a directory, also when reached through a link, and 1 is a file, with a dangling
    // link counted as one. Kind 0 covers missing paths but also things that exist and are neither,
    // such as the fifo.
    struct Case {
        std::string path;
        int kind;
    };
    const Case cases[] = {
        {path("file"), 1},
        {path(".dot"), 1},
        {path("dir"), 2},
        {path("dir/"), 2},
        {path("dirlink"), 2},
        {path("dangling"), 1},
        {path("fifo"), 0},
        {path("missing"), 0},
        {path("missing/x"), 0},
        {"/", 2},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(util_path_kind_exists(c.path.c_str()), c.kind);
    }
    EXPECT_EQ(util_path_kind_exists(nullptr), 0);
}

TEST_F(UtilPathTest, SearchFile) {
    write_all(path("here.txt"), "x");
    ASSERT_EQ(mkdir(path("base").c_str(), 0755), 0);
    write_all(path("base/inbase.txt"), "x");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // Bare names are looked up in the current directory, so the search has to run from inside the
    // scratch directory.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    char out[PATH_MAX];
    // A bare name found as given is placed in the current directory.
    EXPECT_EQ(util_search_file("here.txt", out, sizeof(out)), out);
    EXPECT_EQ(std::string(out), root_ + "/here.txt");
    // A name with a directory comes back as it is.
    EXPECT_STREQ(util_search_file("./here.txt", out, sizeof(out)), "./here.txt");
    // Not found as given: the base directory, when set and the file is there.
    EXPECT_EQ(util_search_file("inbase.txt", out, sizeof(out)), nullptr);
    kit_set_base_dir((root_ + "/base").c_str());
    EXPECT_EQ(util_search_file("inbase.txt", out, sizeof(out)), out);
    EXPECT_EQ(std::string(out), root_ + "/base/inbase.txt");
    EXPECT_EQ(util_search_file("nowhere.txt", out, sizeof(out)), nullptr);
    EXPECT_STREQ(out, "");
    // A directory is not a file.
    EXPECT_EQ(util_search_file("base", out, sizeof(out)), nullptr);
    // The result must fit.
    EXPECT_EQ(util_search_file("here.txt", out, 4), nullptr);
    // The current directory belongs to the whole process and later fixtures make their scratch
    // directories in it. Between the two chdir calls there are only EXPECT checks, which do not
    // leave the test early, so this line is reached.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(UtilPathTest, CopyFileCopiesWholeBlocksAndKeepsMode) {
    // The sizes are nothing, one byte, exactly 20480, one byte more, and three times 20480 plus 7,
    // so both full and partly filled last blocks occur.
    for (size_t size : {size_t{0}, size_t{1}, size_t{20480}, size_t{20481}, size_t{3 * 20480 + 7}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // The pattern repeats every 23 bytes, which does not divide 20480: byte 20480 is 'k', not
        // 'a'. A dropped, repeated or swapped block therefore changes the content.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
        write_all(path("src"), content);
        std::string dst = path("dst" + std::to_string(size));
        EXPECT_EQ(util_copy_file(dst.c_str(), path("src").c_str()), 1);
        EXPECT_EQ(read_all(dst), content);
    }
    // An existing destination keeps its mode; no temporary file stays behind.
    write_all(path("src"), "new content");
    write_all(path("keep"), "old");
    ASSERT_EQ(chmod(path("keep").c_str(), 0640), 0);
    EXPECT_EQ(util_copy_file(path("keep").c_str(), path("src").c_str()), 1);
    EXPECT_EQ(read_all(path("keep")), "new content");
    struct stat st;
    ASSERT_EQ(stat(path("keep").c_str(), &st), 0);
    // The mask removes the file-type bits and leaves the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A symbolic link as destination is written through.
    write_all(path("target"), "old");
    ASSERT_EQ(symlink("target", path("link").c_str()), 0);
    EXPECT_EQ(util_copy_file(path("link").c_str(), path("src").c_str()), 1);
    EXPECT_EQ(read_all(path("target")), "new content");
    // lstat looks at the link itself. With stat, a link replaced by a regular file could not be
    // told from one that was kept.
    ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Missing source, directory as destination.
    EXPECT_EQ(util_copy_file(path("x").c_str(), path("missing").c_str()), 0);
    ASSERT_EQ(mkdir(path("adir").c_str(), 0755), 0);
    EXPECT_EQ(util_copy_file(path("adir").c_str(), path("src").c_str()), 0);
    std::set<std::string> want = {"src",      "dst0", "dst1",   "dst20480", "dst20481",
                                  "dst61447", "keep", "target", "link",     "adir"};
    // The full listing proves two things at once: no temporary file stays behind, and the failed
    // copy from a missing source did not create "x".
    EXPECT_EQ(entries(root_), want);
}

// Copying a file onto itself must be refused before the destination is opened for truncation. The
// hard link is a different path to the same file, so comparing path text, even cleaned up, would
// not be enough.
TEST_F(UtilPathTest, CopyFileNeverTruncatesItsOwnSource) {
    write_all(path("orig"), "precious");
    ASSERT_EQ(link(path("orig").c_str(), path("hard").c_str()), 0);
    // The directory has to exist, or "d/../orig" would not resolve.
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    const std::string spellings[] = {path("orig"), path("hard"), path("d/../orig"), root_ + "/./orig"};
    for (const std::string& other : spellings) {
        SCOPED_TRACE(other);
        EXPECT_EQ(util_copy_file(other.c_str(), path("orig").c_str()), 0);
        EXPECT_EQ(read_all(path("orig")), "precious");
    }
}

TEST_F(UtilPathTest, FailedCopyLeavesOldDestinationWhole) {
    write_all(path("dst"), "old destination");
    // A read error: the source is a directory.
    ASSERT_EQ(mkdir(path("srcdir").c_str(), 0755), 0);
    EXPECT_EQ(util_copy_file(path("dst").c_str(), path("srcdir").c_str()), 0);
    EXPECT_EQ(read_all(path("dst")), "old destination");
    // A write error half way: the file-size limit stops the copy after 30000 bytes.
    write_all(path("big"), std::string(100000, 'b'));
    {
        FileSizeLimit limit(30000);
        // The copy fails with part of the 100000 bytes already written. The old text can only
        // survive if the destination is left alone until all the new data has been written.
        EXPECT_EQ(util_copy_file(path("dst").c_str(), path("big").c_str()), 0);
    }
    EXPECT_EQ(read_all(path("dst")), "old destination");
    // The partly written data must not remain under another name either.
    EXPECT_EQ(entries(root_), (std::set<std::string>{"dst", "srcdir", "big"}));
}

TEST_F(UtilPathTest, CopyRefusesReadOnlyDestination) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    write_all(path("src"), "new");
    write_all(path("ro"), "old");
    ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
    // The directory is writable, so swapping in a new file by rename would succeed. The refusal
    // therefore has to come from the mode of the destination itself.
    EXPECT_EQ(util_copy_file(path("ro").c_str(), path("src").c_str()), 0);
    EXPECT_EQ(read_all(path("ro")), "old");
}

// Two paths are the same file when they lead to one file on disk, or when name part, size and
// access time agree, with the case of the name ignored. Contents are not compared: "12345" and
// "abcde" pass as the same.
TEST_F(UtilPathTest, SameFile) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
    write_all(path("a/same.txt"), "12345");
    write_all(path("b/SAME.TXT"), "abcde");
    write_all(path("b/other.txt"), "abcde");
    ASSERT_EQ(link(path("a/same.txt").c_str(), path("b/hard").c_str()), 0);
    // Pin the access times: equal for a/same.txt and b/SAME.TXT, different for b/other.txt.
    struct timespec t1[2] = {{1000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
    struct timespec t2[2] = {{2000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a/same.txt").c_str(), t1, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path("b/SAME.TXT").c_str(), t1, 0), 0);
    // All three files have 5 bytes and now share one access time, so only its name sets
    // b/other.txt apart.
    ASSERT_EQ(utimensat(AT_FDCWD, path("b/other.txt").c_str(), t1, 0), 0);
    struct Case {
        std::string a;
        std::string b;
        int same;
    };
    const Case cases[] = {
        {path("a/same.txt"), path("b/hard"), 1},           // hard link
        {path("a/same.txt"), path("b/../a/same.txt"), 1},  // another spelling
        {path("a/same.txt"), path("b/SAME.TXT"), 1},       // same name part, size and access time
        {path("a/same.txt"), path("b/other.txt"), 0},      // another name
        {path("a/same.txt"), path("b/missing"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(util_same_file(c.a.c_str(), c.b.c_str()), c.same);
    }
    // Name and size still agree after this, so the access time alone turns the answer to 0.
    ASSERT_EQ(utimensat(AT_FDCWD, path("b/SAME.TXT").c_str(), t2, 0), 0);
    EXPECT_EQ(util_same_file(path("a/same.txt").c_str(), path("b/SAME.TXT").c_str()), 0);
}

// An occupied destination gives -1 and leaves both files untouched, so the same source can still
// be moved afterwards.
TEST_F(UtilPathTest, MoveFileNeverReplaces) {
    write_all(path("src"), "moving");
    write_all(path("taken"), "keep me");
    EXPECT_EQ(util_move_file(path("src").c_str(), path("taken").c_str()), -1);
    EXPECT_EQ(read_all(path("src")), "moving");
    EXPECT_EQ(read_all(path("taken")), "keep me");
    // A dangling symbolic link is an existing destination too.
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    EXPECT_EQ(util_move_file(path("src").c_str(), path("dangling").c_str()), -1);

    EXPECT_EQ(util_move_file(path("src").c_str(), path("moved").c_str()), 0);
    EXPECT_FALSE(exists(path("src")));
    EXPECT_EQ(read_all(path("moved")), "moving");
    EXPECT_EQ(util_move_file(path("src").c_str(), path("again").c_str()), -1);  // source gone
    struct stat st;
    EXPECT_EQ(util_file_stat(path("moved").c_str(), &st), 0);
    // "moving" has 6 bytes.
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(util_file_stat(path("src").c_str(), &st), -1);
}

// Across file systems: /dev/shm when it is another device than the scratch directory.
class UtilPathCrossDeviceTest : public UtilPathTest {
protected:
    void SetUp() override {
        // The base class must go first, as the device comparison needs root_.
        UtilPathTest::SetUp();
        struct stat a;
        struct stat b;
        if (stat("/dev/shm", &b) != 0 || stat(root_.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
            // Skipping here keeps the test body from running, but TearDown still runs, with other_
            // empty.
            GTEST_SKIP() << "no second file system at /dev/shm";
        }
        other_ = make_scratch("/dev/shm");
        ASSERT_FALSE(other_.empty());
    }
    void TearDown() override {
        // other_ is empty when the test was skipped or the directory could not be made, and then
        // there is nothing to remove.
        if (!other_.empty()) std::system(("rm -rf '" + other_ + "'").c_str());
        UtilPathTest::TearDown();
    }
    std::string other_;
};

TEST_F(UtilPathCrossDeviceTest, MoveCopiesKeepsModeAndRemovesSource) {
    write_all(path("src"), std::string(50000, 'm'));
    // Mode 0604 is not what a new file gets from the usual umask, so finding it on the destination
    // shows that it was carried over.
    ASSERT_EQ(chmod(path("src").c_str(), 0604), 0);
    std::string dst = other_ + "/dst";
    EXPECT_EQ(util_move_file(path("src").c_str(), dst.c_str()), 0);
    EXPECT_FALSE(exists(path("src")));
    EXPECT_EQ(read_all(dst), std::string(50000, 'm'));
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // Any temporary file used for the copy would be on the target file system, so that is where to
    // look for leftovers.
    EXPECT_EQ(entries(other_), std::set<std::string>{"dst"});
}

TEST_F(UtilPathCrossDeviceTest, FailedCrossDeviceMoveLeavesNoPartialFile) {
    write_all(path("src"), std::string(100000, 's'));
    std::string dst = other_ + "/dst";
    {
        FileSizeLimit limit(30000);
        // A rename cannot cross file systems, so the data has to be copied, and the limit stops
        // that at 30000 of 100000 bytes. The source may be removed only after a complete copy.
        EXPECT_EQ(util_move_file(path("src").c_str(), dst.c_str()), -1);
    }
    EXPECT_EQ(read_all(path("src")), std::string(100000, 's'));
    EXPECT_TRUE(entries(other_).empty());
}

// The result tells whether the directory exists at the end, not whether it was created, so an
// existing one gives 1 and a file of that name gives 0.
TEST_F(UtilPathTest, MakeDirs) {
    EXPECT_EQ(util_make_dirs(path("a/b/c").c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(util_make_dirs(path("a/b/c").c_str()), 1);      // already there
    EXPECT_EQ(util_make_dirs(path("a//b/./d/").c_str()), 1);  // empty and dot components
    EXPECT_TRUE(exists(path("a/b/d")));
    EXPECT_EQ(util_make_dirs((root_ + "\\x\\y").c_str()), 1);  // backslashes separate too
    EXPECT_TRUE(exists(path("x/y")));
    // A file in the way: the final directory does not exist, so the answer is 0.
    write_all(path("file"), "x");
    EXPECT_EQ(util_make_dirs(path("file/sub").c_str()), 0);
    EXPECT_EQ(util_make_dirs(path("file").c_str()), 0);
    EXPECT_EQ(util_make_dirs(""), 0);
    EXPECT_EQ(util_make_dirs(nullptr), 0);
    EXPECT_EQ(util_make_dirs("/"), 1);
}

TEST_F(UtilPathTest, TempFileNameCreatesEmptyPrivateFile) {
    kit_set_temp_dir(root_.c_str());
    char small[20];
    // Ten bytes are the 9 letters and the terminator.
    std::memcpy(small, "untouched", 10);
    // A buffer this small is handed back unchanged, so its old text is still there. The 30-byte
    // buffer further down is emptied instead, so callers cannot rely on "" for every size.
    EXPECT_EQ(util_temp_file_name(small, sizeof(small)), small);
    EXPECT_STREQ(small, "untouched");

    char out[UTIL_TEMP_PATH_SIZE];
    std::set<std::string> made;
    for (int i = 0; i < 5; ++i) {
        ASSERT_STRNE(util_temp_file_name(out, sizeof(out)), "");
        std::string name = out;
        ASSERT_EQ(name.substr(0, root_.size() + 1), root_ + "/");
        std::string leaf = name.substr(root_.size() + 1);
        EXPECT_EQ(leaf.size(), 12u);
        EXPECT_EQ(leaf.substr(8), ".TMP");
        // The first character outside capitals and digits is at index 8, the dot, so all eight
        // before it are from that set.
        EXPECT_EQ(leaf.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), 8u);
        struct stat st;
        ASSERT_EQ(stat(out, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        made.insert(leaf);
    }
    EXPECT_EQ(made.size(), 5u);
    // Each returned name exists as a file, and nothing else was created on the way.
    EXPECT_EQ(entries(root_), made);

    // The path does not fit the caller's buffer: empty, and no file left behind.
    char tight[30];
    kit_set_temp_dir(path("sub-directory-long-name").c_str());
    ASSERT_EQ(mkdir(path("sub-directory-long-name").c_str(), 0755), 0);
    // The scratch directory's own name has 21 characters and the subdirectory's 23, so the path
    // cannot fit in 30 bytes.
    EXPECT_STREQ(util_temp_file_name(tight, sizeof(tight)), "");
    EXPECT_TRUE(entries(path("sub-directory-long-name")).empty());
    // A temporary directory that does not exist gives no name.
    kit_set_temp_dir(path("missing").c_str());
    EXPECT_STREQ(util_temp_file_name(out, sizeof(out)), "");
}

TEST_F(UtilPathTest, UniqueFileNameFlagsAndPrefix) {
    char name[32] = "AB";
    char out[PATH_MAX];
    // The name buffer works both ways: with the prefix flag it supplies "AB", and afterwards it
    // holds the whole name. The name part is filled up to 8 characters, and "dat" gets the dot it
    // lacks, which makes 12.
    EXPECT_EQ(
        util_unique_file_name(root_.c_str(), name, sizeof(name), "dat", out, sizeof(out), UTIL_UNIQUE_PREFIX),
        out);
    EXPECT_EQ(std::strlen(name), 12u);
    EXPECT_EQ(std::string(name).substr(0, 2), "AB");
    EXPECT_EQ(std::string(name).substr(8), ".dat");
    EXPECT_EQ(std::string(out), root_ + "/" + name);
    EXPECT_TRUE(exists(out));

    // Prefixes longer than 6 characters, or none with the prefix flag, are refused.
    char seven[32] = "ABCDEFG";
    EXPECT_EQ(util_unique_file_name(root_.c_str(), seven, sizeof(seven), nullptr, out, sizeof(out),
                                    UTIL_UNIQUE_PREFIX),
              nullptr);
    EXPECT_EQ(util_unique_file_name(root_.c_str(), nullptr, 0, nullptr, out, sizeof(out), UTIL_UNIQUE_PREFIX),
              nullptr);
    // The name buffer must hold name and extension.
    char tiny[10];
    // Eight characters, ".x" and the terminator need 11 bytes, one more than there is.
    EXPECT_EQ(util_unique_file_name(root_.c_str(), tiny, sizeof(tiny), ".x", out, sizeof(out), 0), nullptr);

    // Extension with its dot kept; no buffer: a work buffer is used.
    ASSERT_NE(util_unique_file_name(root_.c_str(), nullptr, 0, ".log", out, sizeof(out), 0), nullptr);
    EXPECT_EQ(std::string(out).substr(std::strlen(out) - 4), ".log");

    // Placement by flag in the second or temporary directory.
    ASSERT_EQ(mkdir(path("second").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("temp").c_str(), 0755), 0);
    kit_set_second_dir(path("second").c_str());
    kit_set_temp_dir(path("temp").c_str());
    // With no directory given, the flag chooses which setting supplies it.
    ASSERT_NE(util_unique_file_name(nullptr, nullptr, 0, nullptr, out, sizeof(out), UTIL_UNIQUE_SECOND_DIR),
              nullptr);
    EXPECT_EQ(std::string(out).substr(0, path("second/").size()), path("second/"));
    ASSERT_NE(util_unique_file_name(nullptr, nullptr, 0, nullptr, out, sizeof(out), UTIL_UNIQUE_TEMP_DIR),
              nullptr);
    EXPECT_EQ(std::string(out).substr(0, path("temp/").size()), path("temp/"));
    // One file in each directory shows that the names made earlier, and the other flag, did not
    // put anything here.
    EXPECT_EQ(entries(path("second")).size(), 1u);
    EXPECT_EQ(entries(path("temp")).size(), 1u);

    // A directory that does not exist: no name, at once.
    EXPECT_EQ(util_unique_file_name(path("missing").c_str(), nullptr, 0, nullptr, out, sizeof(out), 0),
              nullptr);
    EXPECT_STREQ(out, "");
}

TEST_F(UtilPathTest, UniqueNamesAreCreatedExclusively) {
    char out[PATH_MAX];
    // An 8-character prefix leaves nothing random: the one name is taken after the first call.
    EXPECT_EQ(util_unique_file_name_alpha(out, sizeof(out), root_.c_str(), "FIXEDNAM", "txt"), 1);
    EXPECT_EQ(std::string(out), path("FIXEDNAM.txt"));
    // Gives the file content, so that a second call which reopened or truncated it would be
    // noticed.
    write_all(out, "someone else's data");
    EXPECT_EQ(util_unique_file_name_alpha(out, sizeof(out), root_.c_str(), "FIXEDNAM", "txt"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(read_all(path("FIXEDNAM.txt")), "someone else's data");
    // A symbolic link in the name's place is not followed.
    ASSERT_EQ(symlink(path("victim").c_str(), path("LINKLINK").c_str()), 0);
    EXPECT_EQ(util_unique_file_name_alpha(out, sizeof(out), root_.c_str(), "LINKLINK", nullptr), 0);
    // Creating the file through the link would have made its target appear.
    EXPECT_FALSE(exists(path("victim")));

    // Prefix cut to 8; capitals fill up to 8.
    EXPECT_EQ(util_unique_file_name_alpha(out, sizeof(out), root_.c_str(), "LONGPREFIX", nullptr), 1);
    EXPECT_EQ(std::string(out), path("LONGPREF"));
    EXPECT_EQ(util_unique_file_name_alpha(out, sizeof(out), root_.c_str(), "Q", ".e"), 1);
    std::string leaf = util_path_filename(out);
    EXPECT_EQ(leaf.size(), 10u);
    // The search starts after the prefix "Q" and stops at the dot at index 8, so the filling is
    // capitals only, without the digits util_temp_file_name may use.
    EXPECT_EQ(leaf.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1), 8u);
    struct stat st;
    ASSERT_EQ(stat(out, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // The path must fit.
    EXPECT_EQ(util_unique_file_name_alpha(out, 8, root_.c_str(), "Z", nullptr), 0);
}

TEST(UtilPathMisc, RandomNameDiskFreeAndLength) {
    const char* name = util_random_name8();
    EXPECT_EQ(std::strlen(name), 8u);
    EXPECT_EQ(std::string(name).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);

    // A full disk may rightly report 0, so failure needs a value of its own, -1.
    EXPECT_GE(util_disk_free_kb("."), 0);
    EXPECT_EQ(util_disk_free_kb("/no/such/path"), -1);

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("hello", f);
    // Without the flush the five bytes might still sit in the stream's buffer and not yet count
    // towards the file's size.
    fflush(f);
    EXPECT_EQ(util_file_length(f), 5);
    fclose(f);
    EXPECT_EQ(util_file_length(nullptr), -1);
}

}  // namespace
