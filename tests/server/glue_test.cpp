// The module's glue: random file names, the bounded line reader, the host-date conversion, the counting
// opens, atomic file replacement and the two log writers.
#include "server/ops/glue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "server/proto/module_state.h"
#include "tests/server/frame_fake_host.h"

namespace {

// Exercises the glue functions against real files and checks both their results and the
// open-handle and open-stream counts they keep. Each test works in its own temporary directory,
// made before it and removed after it, with both counts set back first so that the expected
// numbers are absolute. Inputs are written through the fixture and read back with the standard
// library rather than with the functions under test. The log test also installs a fake host table
// whose log slots report through two globals, which must be set up before the first log call.
class GlueTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name into its argument, so the template has to be a writable
    // array. A failed assertion here makes the test framework skip the test body, though TearDown
    // still runs.
    void SetUp() override {
        char tmpl[] = "/tmp/zz_glue_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        mod_glue_reset_counts();
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is returned.
    std::string write_file(const char* name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string dir_;
};

TEST_F(GlueTest, RandomNamesFillToEightCharactersAndAddTheExtension) {
    struct Case {
        const char* prefix;
        const char* extension;
        size_t size;
        const char* pattern;
    };
    // Prefix and random characters together make eight: IMAP gets four more, and a ten-letter
    // prefix is cut to eight. The extension gets one dot whether or not it brings its own. Size 6
    // leaves five characters and the terminator, so the extension is lost; size 1 leaves only the
    // terminator.
    const Case cases[] = {
        {"IMAP", "TMP", 64, "IMAP[A-Z0-9]{4}\\.TMP"},
        {"IMAP", ".TMP", 64, "IMAP[A-Z0-9]{4}\\.TMP"},
        {nullptr, nullptr, 64, "[A-Z0-9]{8}"},
        {"", "", 64, "[A-Z0-9]{8}"},
        {"ABCDEFGHIJ", "x", 64, "ABCDEFGH\\.x"},
        {"AB", "TMP", 6, "AB[A-Z0-9]{3}"},
        {"AB", "TMP", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        char out[64];
        // No pattern accepts '#', so a byte the function failed to write makes the match fail.
        memset(out, '#', sizeof out);
        EXPECT_EQ(mod_random_name(out, c.size, c.prefix, c.extension), out);
        EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << out;
    }
}

TEST_F(GlueTest, ReadLineKeepsSizeLessThreeAndLeavesTheHandleAtTheNextLine) {
    std::string path = write_file("lines", std::string(100, 'a') + "\nnext\nlast");
    int handle = mod_open(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(handle, 0);
    char buffer[50];
    // A 50-byte buffer keeps 50 - 3 = 47 characters. The other 53 letters and the newline are
    // dropped, which is why the following read starts at "next".
    EXPECT_EQ(mod_read_line(buffer, sizeof buffer, handle), 47);
    EXPECT_EQ(std::string(buffer), std::string(47, 'a'));
    EXPECT_EQ(mod_read_line(buffer, sizeof buffer, handle), 5);
    EXPECT_STREQ(buffer, "next\n");
    // The final line has no newline, so the count is 4 and none is added; the read after it
    // returns 0 for end of file.
    EXPECT_EQ(mod_read_line(buffer, sizeof buffer, handle), 4);
    EXPECT_STREQ(buffer, "last");
    EXPECT_EQ(mod_read_line(buffer, sizeof buffer, handle), 0);
    EXPECT_EQ(mod_close(handle), 0);
    EXPECT_EQ(mod_read_line(buffer, sizeof buffer, handle), -1) << "a closed handle cannot be read";
    EXPECT_EQ(mod_read_line(buffer, 3, 0), -1) << "no room for a character";
}

TEST_F(GlueTest, HostDateIsItsOwnClockReadingWhateverTheZone) {
    struct Case {
        HostDate date;
        int64_t want;
    };
    // Year values below 80 count from 2000 and the rest from 1900: 79 is 2079, 80 is 1980, 108 is
    // 2008. The first case is midnight, 1204243200, plus 45296 seconds for 12:34:56.
    const Case cases[] = {
        {{108, 2, 29, 12, 34, 56, 5}, 1204288496},  // 2008-02-29 12:34:56
        {{5, 1, 1, 0, 0, 0, 6}, 1104537600},        // year 5: 2005-01-01
        {{80, 1, 1, 0, 0, 0, 2}, 315532800},        // year 80: 1980-01-01
        {{99, 12, 31, 23, 59, 59, 5}, 946684799},   // 1999-12-31 23:59:59
        {{79, 12, 31, 23, 59, 59, 0}, 3471292799},  // year 79: the window's last year, 2079
        {{180, 1, 1, 0, 0, 0, 1}, 3471292800},      // 2080, counted from 1900
        {{255, 12, 31, 0, 0, 0, 0}, 5869497600},    // 2155, the byte's last year
        // Fields that make no date are no time, not a neighbouring one.
        {{124, 2, 30, 0, 0, 0, 0}, -1},
        {{124, 0, 1, 0, 0, 0, 0}, -1},
        {{124, 1, 1, 24, 0, 0, 0}, -1},
    };
    const char* zones[] = {"UTC", "America/New_York", "Asia/Kolkata"};
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        // The C library may go on using the old zone until tzset rereads TZ. A conversion through
        // local time would then shift the results in New York and Kolkata.
        tzset();
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << zone << " " << c.want);
            EXPECT_EQ(mod_date6_to_time(&c.date), c.want);
        }
    }
    EXPECT_EQ(mod_date6_to_time(nullptr), -1);
}

TEST_F(GlueTest, OpensAndClosesAreCounted) {
    std::string path = write_file("counted", "x\n");
    FILE* missing = mod_fopen((dir_ + "/none/such").c_str(), "r");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(mod_open_stream_count(), 0);
    FILE* stream = mod_fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(mod_open_stream_count(), 1);
    int handle = mod_sopen(path.c_str(), O_RDONLY, 0, 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(mod_open_handle_count(), 1);
    // Wrapping the handle moves it from one count to the other: handles go from 1 to 0, streams
    // from 1 to 2. Closing the stream also closes the descriptor, so no mod_close follows.
    FILE* from_handle = mod_fdopen(handle, "r");
    ASSERT_NE(from_handle, nullptr);
    EXPECT_EQ(mod_open_handle_count(), 0);
    EXPECT_EQ(mod_open_stream_count(), 2);
    mod_fclose(from_handle);
    mod_fclose(stream);
    // Closing null must not lower the count, or it would end at -1 instead of 0.
    mod_fclose(nullptr);
    EXPECT_EQ(mod_open_stream_count(), 0);
    // O_DIRECTORY on a regular file makes the open fail, and a failed open must not be counted.
    EXPECT_EQ(mod_open(path.c_str(), O_RDONLY | O_DIRECTORY, 0), -1);
    EXPECT_EQ(mod_open_handle_count(), 0);
}

// The stream-buffer iterators keep whitespace and null bytes, which the embedded-null comparison
// relies on. A file that cannot be opened reads as empty.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Temporary files are made beside their target, so a leftover one shows up as an extra entry.
size_t entries_in(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST_F(GlueTest, ReplacementIsAllOrNothingAndLeavesNoTemporaryFile) {
    std::string path = write_file("subscriptions", "old\n");
    // The length is passed explicitly because the text has a null as its fourth byte; a
    // string-length measure would stop after "new".
    ASSERT_EQ(mod_replace_file(path.c_str(), "new\0text\n", 9), 1);
    EXPECT_EQ(read_file(path), std::string("new\0text\n", 9));
    EXPECT_EQ(entries_in(dir_), 1u);

    // A writer that gives up (or fails) leaves the old file whole.
    ModReplace replace;
    FILE* file = mod_replace_begin(&replace, path.c_str());
    ASSERT_NE(file, nullptr);
    std::fputs("half", file);
    // A second argument of 0 abandons the replacement: the temporary file is removed, the target
    // is untouched and the result is 0.
    EXPECT_EQ(mod_replace_end(&replace, 0), 0);
    EXPECT_EQ(read_file(path), std::string("new\0text\n", 9));
    EXPECT_EQ(entries_in(dir_), 1u);

    // Two replacements open at once get temporary files of their own; the later rename wins whole.
    ModReplace a, b;
    FILE* fa = mod_replace_begin(&a, path.c_str());
    FILE* fb = mod_replace_begin(&b, path.c_str());
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_NE(a.temp, b.temp);
    std::fputs("first\n", fa);
    std::fputs("second\n", fb);
    EXPECT_EQ(mod_replace_end(&a, 1), 1);
    EXPECT_EQ(mod_replace_end(&b, 1), 1);
    EXPECT_EQ(read_file(path), "second\n");

    // No directory to write in: nothing made, a clear failure.
    EXPECT_EQ(mod_replace_file((dir_ + "/none/such").c_str(), "x", 1), 0);
    EXPECT_EQ(mod_replace_file("", "x", 1), 0);
    EXPECT_EQ(entries_in(dir_), 1u);
    EXPECT_EQ(mod_open_stream_count(), 0);
    EXPECT_EQ(mod_open_handle_count(), 0);
}

// Temporary names left by an earlier process with this process's id (it ended before its rename; ids come
// round again) are passed over: the replacement is still made, and they stay as they were.
TEST_F(GlueTest, ReplacementPassesOverStaleTemporaryNames) {
    std::string path = write_file("subscriptions", "old\n");
    ModReplace probe;
    ASSERT_NE(mod_replace_begin(&probe, path.c_str()), nullptr);
    const std::string used = probe.temp;  // path.tmp<pid>.<n>: the next call takes n + 1
    EXPECT_EQ(mod_replace_end(&probe, 0), 0);
    const size_t dot = used.rfind('.');
    // If the probe's name ended in 7, the stale files take 8, 9 and 10, and the replacement has to
    // go on to a later number. Another replacement begun in between would shift this sequence.
    const unsigned next = static_cast<unsigned>(std::stoul(used.substr(dot + 1))) + 1;
    for (unsigned i = 0; i < 3; ++i) {
        std::ofstream(used.substr(0, dot + 1) + std::to_string(next + i)) << "stale";
    }
    EXPECT_EQ(mod_replace_file(path.c_str(), "new\n", 4), 1);
    EXPECT_EQ(read_file(path), "new\n");
    // The target and the three stale files make four; a fifth would be the replacement's own
    // leftover.
    EXPECT_EQ(entries_in(dir_), 4u);
    EXPECT_EQ(mod_open_handle_count(), 0);
}

// The host slots are plain function pointers and cannot reach the fixture, so the directory and
// the captured text pass through globals.
std::string g_log_dir;
std::string g_host_text;

int log_path(char* out, size_t size, const char* name) {
    snprintf(out, size, "%s/%s", g_log_dir.c_str(), name);
    return 1;
}

int log_text(int a, int b, const char* text) {
    g_host_text = std::to_string(a) + "/" + std::to_string(b) + ":" + text;
    return 1;
}

TEST_F(GlueTest, LogWritersFormatThroughTheHost) {
    g_log_dir = dir_;
    HostFunctionTable table = frame_test::fake_table();
    table.host_log_path = log_path;
    table.host_log_text = log_text;
    ASSERT_EQ(mod_host_install(&table), 1);

    EXPECT_EQ(mod_host_log_printf(13200, 20, "user %s", "alice"), 1);
    EXPECT_EQ(g_host_text, "13200/20:user alice");

    // A null file name returns 0 and writes nothing; the later check for exactly two lines would
    // show a stray one.
    EXPECT_EQ(mod_log_printf(nullptr, -1, 'I', "%s", "x"), 0);
    EXPECT_EQ(mod_log_printf("glue.log", -1, 'I', "first %d\r\n", 1), 1);
    // This call must append to the file the previous one made. The first message brings its own CR
    // LF and this one has no line end, yet both must come out as one line ending in a single LF.
    // The number 0x2a is printed as lower-case hex, 2a.
    EXPECT_EQ(mod_log_printf("glue.log", 0x2a, 'W', "%s", "second"), 1);
    std::ifstream in(dir_ + "/glue.log");
    std::string one, two, rest;
    std::getline(in, one);
    std::getline(in, two);
    EXPECT_FALSE(std::getline(in, rest));
    EXPECT_TRUE(std::regex_match(one, std::regex("I \\d{8} \\d{6} [0-9a-f]+ first 1"))) << one;
    EXPECT_TRUE(std::regex_match(two, std::regex("W \\d{8} \\d{6} 2a second"))) << two;
    EXPECT_EQ(mod_open_stream_count(), 0);
}

TEST_F(GlueTest, SoundNeedsAnExistingFile) {
    EXPECT_EQ(mod_play_sound(nullptr), -1);
    EXPECT_EQ(mod_play_sound(""), -1);
    EXPECT_EQ(mod_play_sound((dir_ + "/none.wav").c_str()), -1);
    // Four bytes are no playable sound, so the result 1 depends on the file being there, not on
    // its content.
    EXPECT_EQ(mod_play_sound(write_file("ding.wav", "RIFF").c_str()), 1);
}

}  // namespace
