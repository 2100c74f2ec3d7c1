// Text and configuration-line utilities. This executable runs with TZ pinned to UTC (util_text_test.env);
// zones east and west of UTC have executables of their own.
#include "core/util_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/dirs.h"
#include "core/rnd.h"
#include "platform/platform.h"

namespace {

// Runs the text helpers over tables of inputs and expected results, with SCOPED_TRACE naming the
// row that fails. Fixtures hold what a test has to undo: an in-memory stream for section searches,
// a pipe for descriptor writes, and the process-wide clock, base directory and random generator
// behind templates and dates. Tests that replace one of those leave the reset to TearDown, so it
// also happens after a failed assertion. Size limits are checked by filling memory with a known
// letter and looking, after the call, at the bytes past the limit.
struct TextCase {
    const char* in;
    const char* out;
};

// N is deduced from the table, so rows can be added without touching a count. Each input is copied
// into a writable buffer because the functions edit in place; strcpy is unchecked, so a new row
// must stay under 64 characters.
template <size_t N>
void check_in_place(char* (*fn)(char*), const TextCase (&cases)[N]) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[64];
        strcpy(buf, c.in);
        // Both sides are char pointers, so this compares addresses: the function must return the
        // buffer it was given. The text itself is compared on the next line.
        EXPECT_EQ(fn(buf), buf);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(UtilTextTrim, StripCrlfRemovesOnlyTrailingLineEnds) {
    // Only the run of line ends at the very end goes: the '\r' inside "a\rb\n" stays, and in "abc
    // \r\n" the blank stops the stripping.
    const TextCase cases[] = {{"abc\r\n\r", "abc"}, {"a\rb\n", "a\rb"}, {"abc \r\n", "abc "},
                              {"\r\n", ""},         {"", ""},           {"abc", "abc"}};
    check_in_place(util_strip_crlf, cases);
}

TEST(UtilTextTrim, StripTrailingSpaceRemovesAllFourKinds) {
    const TextCase cases[] = {{"abc \t\r\n ", "abc"}, {" a b ", " a b"}, {"\t\t", ""}, {"x", "x"}};
    check_in_place(util_strip_trailing_space, cases);
}

TEST(UtilTextTrim, SkipSpaceStopsAtFirstOtherCharacter) {
    const char* text = " \t\r\nabc ";
    // Space, tab, '\r' and '\n' are the four characters skipped, so the result points at 'a'. A
    // string of blanks alone must stop on its terminator and not run past it.
    EXPECT_EQ(util_skip_space(text), text + 4);
    const char* blank = " \t ";
    EXPECT_EQ(util_skip_space(blank), blank + 3);
    EXPECT_EQ(*util_skip_space(blank), '\0');
}

TEST(UtilTextTrim, UnquoteDropsLeadingQuoteAndThenTrailingOne) {
    // The leading quote decides. Without one a trailing quote stays, as in abc", and a blank
    // before the first quote also counts as having none. A lone quote is used up as the leading
    // one, which leaves an empty string.
    const TextCase cases[] = {{"\"abc\"", "abc"}, {"\"a b", "a b"},    {"abc\"", "abc\""},
                              {"\"", ""},         {"\"\"", ""},        {"\"a\"b\"", "a\"b"},
                              {"", ""},           {" \"a\"", " \"a\""}};
    check_in_place(util_unquote, cases);
}

// --- key/value lines ---

struct KeyValueCase {
    const char* line;
    char separator;
    // Rows with result 0 expect "old" in both outputs, which is what the test puts there before
    // the call: a line that is refused must leave them as they were.
    int result;
    const char* key;
    const char* value;
};

TEST(UtilTextKeyValue, SplitsTrimsAndUnquotes) {
    // In the NAME row with tabs, the blanks around the key and the value go first and the quotes
    // after them, so the double blank inside the quotes survives. The URL row shows that only the
    // first separator splits. A line starting with '#' has nothing left before the comment, hence
    // no separator.
    const KeyValueCase cases[] = {
        {"SERVER_PORT :  143 # the port", ':', 1, "SERVER_PORT", "143"},
        {"  NAME\t:\t\"a  b c\"  ", ':', 1, "NAME", "a  b c"},
        {"NAME: \"open quote", ':', 1, "NAME", "open quote"},
        {"NAME: \"\"", ':', 1, "NAME", ""},
        {"NAME: \"a#b\"", ':', 1, "NAME", "a"},  // the comment cut applies inside quotes too
        {"URL: http://x:80/", ':', 1, "URL", "http://x:80/"},
        {"KEY=VALUE", '=', 1, "KEY", "VALUE"},
        {":value", ':', 1, "", "value"},
        {"KEY:", ':', 1, "KEY", ""},
        {"NO SEPARATOR", ':', 0, "old", "old"},
        {"# KEY: commented", ':', 0, "old", "old"},
        {"", ':', 0, "old", "old"},
    };
    for (const KeyValueCase& c : cases) {
        SCOPED_TRACE(c.line);
        char key[64] = "old";
        char value[64] = "old";
        EXPECT_EQ(util_parse_key_value(c.line, key, sizeof key, value, sizeof value, c.separator), c.result);
        EXPECT_STREQ(key, c.key);
        EXPECT_STREQ(value, c.value);
    }
}

TEST(UtilTextKeyValue, LineIsCutAt179Characters) {
    std::string line = "K:" + std::string(300, 'v');
    char key[8];
    // Larger than the 300 characters of the value, so only the limit on the line itself can
    // shorten the result.
    char value[400];
    ASSERT_EQ(util_parse_key_value(line.c_str(), key, sizeof key, value, sizeof value, ':'), 1);
    EXPECT_EQ(strlen(value), 177u);  // 179 characters minus "K:"
    // A separator beyond the cut is not seen.
    std::string late = std::string(200, 'k') + ":v";
    EXPECT_EQ(util_parse_key_value(late.c_str(), key, sizeof key, value, sizeof value, ':'), 0);
}

TEST(UtilTextKeyValue, OutputsAreBoundedBySize) {
    // Guard bytes after each output catch any write past the given size.
    struct {
        // Members that are all char arrays have no padding between them, so each guard starts
        // right after the output it watches.
        char key[4];
        char key_guard[4];
        char value[6];
        char value_guard[4];
    } out;
    memset(&out, 'G', sizeof out);
    ASSERT_EQ(util_parse_key_value("SERVER_PORT: 1234567", out.key, sizeof out.key, out.value,
                                   sizeof out.value, ':'),
              1);
    // The size counts the terminator: 4 bytes hold "SER" and 6 hold "12345". A cut key or value is
    // still a success, as the result of 1 above shows.
    EXPECT_STREQ(out.key, "SER");
    EXPECT_STREQ(out.value, "12345");
    EXPECT_EQ(std::string(out.key_guard, 4), "GGGG");
    EXPECT_EQ(std::string(out.value_guard, 4), "GGGG");
}

// --- INI sections ---

class UtilTextIni : public ::testing::Test {
protected:
    // The stream reads straight from the bytes of text_, so the text is kept in a member that
    // lives as long as the stream and must not be changed while it is open.
    void open(const std::string& text) {
        text_ = text;
        file_ = fmemopen(text_.data(), text_.size(), "r");
        ASSERT_NE(file_, nullptr);
    }
    // Reads from wherever the search left the stream, which is how the tests see its position.
    // "<eof>" tells the end of the text from an empty line.
    std::string next_line() {
        char buf[512];
        if (fgets(buf, sizeof buf, file_) == nullptr) return "<eof>";
        return util_strip_crlf(buf);
    }
    void TearDown() override {
        if (file_ != nullptr) fclose(file_);
    }
    std::string text_;
    FILE* file_ = nullptr;
};

TEST_F(UtilTextIni, FindsSectionIgnoringCaseAndPositionsAfterHeader) {
    open("[GENERAL]\r\nMYNAME: host\r\n[zazivovu]\r\nSERVER_PORT: 143\r\n");
    // The header in the text is in lower case and ends in CRLF; neither may prevent the match. On
    // success the stream stands at the line after the header.
    ASSERT_EQ(util_find_ini_section(file_, "ZazivovU"), 1);
    EXPECT_EQ(next_line(), "SERVER_PORT: 143");
    // Each search rewinds first.
    ASSERT_EQ(util_find_ini_section(file_, "general"), 1);
    EXPECT_EQ(next_line(), "MYNAME: host");
    EXPECT_EQ(util_find_ini_section(file_, "MISSING"), 0);
}

TEST_F(UtilTextIni, HeaderWithTrailingBlankOrIndentDoesNotMatch) {
    open("[ZazivovU] \n a\n [ZazivovU]\nb\n");
    // One call covers both headers, the first with a blank after the bracket and the second with
    // one before it, since a match on either would return 1.
    EXPECT_EQ(util_find_ini_section(file_, "ZazivovU"), 0);
}

TEST_F(UtilTextIni, LoneBracketIsNoHeader) {
    // "[" alone would leave an empty name after its "bracket" is dropped; it must not match "".
    open("[\nkey: v\n[\r\n");
    EXPECT_EQ(util_find_ini_section(file_, ""), 0);
}

TEST_F(UtilTextIni, EmptyBracketsMatchEmptyName) {
    open("x\n[]\nafter\n");
    ASSERT_EQ(util_find_ini_section(file_, ""), 1);
    EXPECT_EQ(next_line(), "after");
}

TEST_F(UtilTextIni, RestOfAnOverlongLineIsNotALine) {
    // The rest after the first 179 characters begins with '[' but is no header.
    open(std::string(179, 'x') + "[ZazivovU]\nvalue: 1\n");
    EXPECT_EQ(util_find_ini_section(file_, "ZazivovU"), 0);
    // Here a real header follows the overlong line. Skipping the rest of that line must stop at
    // its line end, or this header would be lost as well.
    open(std::string(179, 'x') + "[ZazivovU]\n[ZazivovU]\nvalue: 2\n");
    ASSERT_EQ(util_find_ini_section(file_, "ZazivovU"), 1);
    EXPECT_EQ(next_line(), "value: 2");
}

TEST_F(UtilTextIni, OverlongHeaderLeavesFileAtNextLine) {
    std::string name(178, 'n');
    open("[" + name + "]tail\nnext\n");  // the first 179 characters are "[" + 178 names
    // The cut line has no ']', yet its last character is still dropped as if it were one: 179 less
    // the '[' and that character leaves a name of 177. The unread "n]tail" part of the line must
    // be skipped too, so that the next read gives "next".
    ASSERT_EQ(util_find_ini_section(file_, name.substr(0, 177).c_str()), 1);
    EXPECT_EQ(next_line(), "next");
}

TEST(UtilTextIniArgs, NullFileOrNameIsNotFound) {
    EXPECT_EQ(util_find_ini_section(nullptr, "x"), 0);
    char text[] = "[x]\n";
    FILE* f = fmemopen(text, strlen(text), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(util_find_ini_section(f, nullptr), 0);
    fclose(f);
}

// --- bounded copy and comparison ---

TEST(UtilTextCopy, StrlcpyAlwaysTerminatesWithinSize) {
    char buf[8];
    memset(buf, 'G', sizeof buf);
    // Size 1 has room for the terminator alone, and the 'G' behind it must survive. Size 4 below
    // gives three characters and a terminator, leaving buf[4] untouched.
    EXPECT_EQ(util_strlcpy(buf, "abcdef", 1), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(buf[1], 'G');
    util_strlcpy(buf, "abcdefghij", 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'G');
    util_strlcpy(buf, "abc", sizeof buf);
    EXPECT_STREQ(buf, "abc");
    util_strlcpy(buf, nullptr, sizeof buf);
    EXPECT_STREQ(buf, "");
    // The call before left a terminator here. The mark makes it visible if a size of 0 still
    // writes one.
    buf[0] = 'Z';
    util_strlcpy(buf, "abc", 0);  // size 0 writes nothing
    EXPECT_EQ(buf[0], 'Z');
}

TEST(UtilTextCompare, StrnicmpBoundedTable) {
    struct {
        const char* a;
        const char* b;
        int n;
        // Only the sign is expected, so the size of the difference is left open. In the rows, a
        // string that ends early sorts first ("ab" before "abc" at 3, equal at 2), and null sorts
        // like an empty string.
        int sign;
    } cases[] = {
        {"abc", "ABC", 3, 0}, {"abcX", "ABCY", 3, 0}, {"abcX", "ABCY", 4, -1}, {"abd", "ABC", 3, 1},
        {"ab", "abc", 3, -1}, {"ab", "abc", 2, 0},    {"x", "y", 0, 0},        {"", "", 5, 0},
        {nullptr, "", 5, 0},  {"a", nullptr, 5, 1},
    };
    for (const auto& c : cases) {
        // A null pointer must not reach the std::string constructor, so the null rows are shown as
        // "(null)".
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)") + " / " +
                     std::to_string(c.n));
        int r = util_strnicmp_bounded(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(UtilTextCompare, StrnicmpClampsLargeAndNegativeCountsTo511) {
    // Equal in the first 511 characters, different at the 512th: every out-of-range count compares 511.
    std::string a(600, 'q');
    std::string b(600, 'Q');
    // Index 511 is the 512th character, just past the limit. The two strings also differ in case
    // throughout, so equality depends on folding as well as on the clamp.
    b[511] = 'z';
    for (int n : {512, 513, 100000, -1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(util_strnicmp_bounded(a.c_str(), b.c_str(), n), 0);
    }
    // Index 510 is the last character compared. A difference there must count, which shows that
    // the limit is not lower than 511.
    b[510] = 'z';
    EXPECT_LT(util_strnicmp_bounded(a.c_str(), b.c_str(), 512), 0);
}

TEST(UtilTextAlloc, CallocGivesZeroedBlock) {
    auto* p = static_cast<unsigned char*>(util_calloc(100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
    // The block is released with plain free, so util_calloc has to take it from the C allocator.
    free(p);
}

// --- util_write_printf ---

class UtilTextWrite : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    // The write end is closed first because read reports the end only when no writer is left; with
    // it open, the loop would block. Setting it to -1 keeps TearDown from closing it twice.
    // Nothing can be written after this, so it comes last in a test.
    std::string drain() {
        close(fds_[1]);
        fds_[1] = -1;
        std::string got;
        char buf[1024];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(UtilTextWrite, WritesFormattedTextAndReturnsItsLength) {
    EXPECT_EQ(util_write_printf(fds_[1], "%s=%d\n", "port", 143), 9);
    EXPECT_EQ(drain(), "port=143\n");
}

TEST_F(UtilTextWrite, LongTextIsCutTo2047Bytes) {
    std::string big(3000, 'b');
    // The result counts the bytes written, not the 3000 the full text would need. Nobody reads the
    // pipe yet, so the text has to fit into the pipe's own buffer.
    EXPECT_EQ(util_write_printf(fds_[1], "%s", big.c_str()), 2047);
    EXPECT_EQ(drain(), big.substr(0, 2047));
}

TEST(UtilTextWriteErrors, FailedWriteReportsMinusOne) {
    EXPECT_EQ(util_write_printf(-1, "x"), -1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(util_write_printf(fds[0], "x"), -1);  // the read end of a pipe cannot be written
    close(fds[0]);
    close(fds[1]);
}

// --- util_expand_template ---

class UtilTextTemplate : public ::testing::Test {
protected:
    // The variable is set in upper case while most templates name it in lower case, so a hit
    // proves that the name is raised before the lookup. The other one is removed in case the
    // environment already has it.
    void SetUp() override {
        setenv("ZZ_TMPL_VAR", "val", 1);
        unsetenv("ZZ_TMPL_UNSET");
    }
    void TearDown() override {
        kit_set_base_dir(nullptr);
        plat_set_clock(nullptr);
        rnd_reset_for_tests();
    }
    std::string expand(const char* tmpl, const char* path, const char* name) {
        // Expansion appends to the text already in the buffer, so it has to start out empty;
        // uninitialised bytes would be taken as text.
        char out[256] = {};
        EXPECT_EQ(util_expand_template(out, sizeof out, tmpl, path, name), out);
        return out;
    }
};

TEST_F(UtilTextTemplate, EscapeTable) {
    const char* path = "/var/spool/in/a.txt";
    const char* name = "longername123";
    // Letters work in either case. ~U and ~8 both give the first eight characters of the name, and
    // ~X gives the path after its last slash. An unknown escape takes its character with it, so
    // "a~qb~!c" becomes "abc", while "~5" stays whole.
    struct {
        const char* tmpl;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a~~b", "a~b"},
        {"~N|~n", "longername123|longername123"},
        {"~U|~u|~8", "longerna|longerna|longerna"},
        {"~F", "/var/spool/in/a.txt"},
        {"~X", "a.txt"},
        {"~x.bak", "a.txt.bak"},
        {"<~%zz_tmpl_var%>", "<val>"},
        {"<~%ZZ_TMPL_UNSET%>", "<>"},
        {"<~%%>", "<>"},
        {"<~%zz_tmpl_var", "<val"},  // unterminated name: looked up, then the expansion ends
        {"<~%zz_tmpl_v", "<"},       // unterminated and unknown
        {"~5~0~9", "~5~0~9"},        // other digits are kept
        {"a~qb~!c", "abc"},          // any other character: nothing
        {"abc~", "abc"},             // a '~' at the very end
        {"~A", ""},                  // no base directory set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(expand(c.tmpl, path, name), c.out);
    }
}

TEST_F(UtilTextTemplate, NullArgumentsProduceNothing) {
    // Each escape that needs the missing path or name expands to nothing, and the plain text
    // around it is kept.
    EXPECT_EQ(expand("[~F~X~N~U~8]", nullptr, nullptr), "[]");
    EXPECT_EQ(expand("[~N]", nullptr, "abc"), "[abc]");
    EXPECT_EQ(expand(nullptr, "p", "n"), "");
}

TEST_F(UtilTextTemplate, BaseDirectoryWhenSet) {
    ASSERT_EQ(kit_set_base_dir("/srv/base"), 1);
    EXPECT_EQ(expand("~A/~N", nullptr, "x"), "/srv/base/x");
}

TEST_F(UtilTextTemplate, RandomEscapeIsFourUpperHexDigitsOfTheGenerator) {
    rnd_seed(1);  // first value 346: 346 * 65535 / 32768 = 691 = 0x2B3
    // The integer division drops the fraction of 691.99, and 2B3 is padded with a zero to four
    // digits.
    EXPECT_EQ(expand("~D", nullptr, nullptr), "02B3");
    for (int i = 0; i < 50; i++) {
        std::string d = expand("~d", nullptr, nullptr);
        ASSERT_EQ(d.size(), 4u);
        EXPECT_EQ(d.find_first_not_of("0123456789ABCDEF"), std::string::npos) << d;
    }
}

TEST_F(UtilTextTemplate, DateEscapeIsTheQuotedHeaderDate) {
    // The clock hook is given a lambda without captures, which can only reach variables of static
    // storage; an ordinary local would not compile.
    static int64_t fixed_ms;
    fixed_ms = 1705322096000;  // 2024-01-15 12:34:56 UTC, a Monday
    plat_set_clock([] { return fixed_ms; });
    EXPECT_EQ(expand("at ~Y.", nullptr, nullptr), "at \"Mon, 15 Jan 2024 12:34:56 +0000\".");
}

TEST_F(UtilTextTemplate, AppendsToTextAlreadyInOut) {
    char out[32] = "pre-";
    util_expand_template(out, sizeof out, "~N", nullptr, "name");
    EXPECT_STREQ(out, "pre-name");
}

TEST_F(UtilTextTemplate, OutputIsBoundedBySize) {
    struct {
        char out[8];
        char guard[8];
    } buf;
    memset(&buf, 'G', sizeof buf);
    // Makes the buffer count as empty. Left full of 'G' it would be taken as already full, and
    // nothing would be expanded.
    buf.out[0] = '\0';
    util_expand_template(buf.out, sizeof buf.out, "~F~%zz_tmpl_var%~~~Y", "/a/very/long/path", nullptr);
    // Seven characters and the terminator fill the 8 bytes. The variable, the tilde and the date
    // that follow meet a full buffer and must add nothing.
    EXPECT_STREQ(buf.out, "/a/very");
    EXPECT_EQ(std::string(buf.guard, 8), "GGGGGGGG");
    // A buffer without a terminator is taken as full and terminated at its last byte.
    memset(buf.out, 'x', sizeof buf.out);
    util_expand_template(buf.out, sizeof buf.out, "abc", nullptr, nullptr);
    EXPECT_EQ(std::string(buf.out), "xxxxxxx");
    EXPECT_EQ(std::string(buf.guard, 8), "GGGGGGGG");
}

// --- dates ---

struct Date7Case {
    // In order: years since 1900, month from 1, day, hour, minute, second, and weekday with Sunday
    // as 0. So 124 is 2024.
    HostDate date;
    int flags;
    const char* out;
};

TEST(UtilTextDate7, FormatTable) {
    // Day and hour are not padded, minutes and seconds are. With both flags set, NO_SECONDS wins
    // and the time is still shown. Two-digit years are the stored value modulo 100, so 100 gives
    // "00". A month outside 1 to 12 or a day outside 1 to 31 gives an empty text.
    const Date7Case cases[] = {
        {{124, 3, 5, 9, 7, 3, 2}, 0, "5 Mar 24, 9:07:03"},
        {{124, 3, 5, 9, 7, 3, 2}, UTIL_DATE7_NO_SECONDS, "5 Mar 24, 9:07"},
        {{124, 3, 5, 9, 7, 3, 2}, UTIL_DATE7_DATE_ONLY, "5 Mar 24"},
        {{124, 3, 5, 9, 7, 3, 2}, UTIL_DATE7_NO_SECONDS | UTIL_DATE7_DATE_ONLY, "5 Mar 24, 9:07"},
        {{124, 3, 5, 9, 7, 3, 2}, UTIL_DATE7_YEAR4, "5 Mar 2024, 9:07:03"},
        {{124, 12, 31, 23, 59, 59, 2}, UTIL_DATE7_YEAR4 | UTIL_DATE7_DATE_ONLY, "31 Dec 2024"},
        {{95, 1, 1, 0, 0, 0, 0}, UTIL_DATE7_YEAR4 | UTIL_DATE7_NO_SECONDS, "1 Jan 1995, 0:00"},
        {{100, 1, 1, 0, 0, 0, 0}, UTIL_DATE7_DATE_ONLY, "1 Jan 00"},
        {{100, 1, 1, 0, 0, 0, 0}, UTIL_DATE7_DATE_ONLY | UTIL_DATE7_YEAR4, "1 Jan 2000"},
        {{124, 13, 5, 9, 7, 3, 2}, 0, ""},
        {{124, 0, 5, 9, 7, 3, 2}, 0, ""},
        {{124, 3, 0, 9, 7, 3, 2}, 0, ""},
        {{124, 3, 32, 9, 7, 3, 2}, 0, ""},
    };
    for (const Date7Case& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " flags " + std::to_string(c.flags));
        char out[64];
        // A row with an invalid date expects "", so the old text shows whether the buffer was
        // really emptied.
        strcpy(out, "old");
        EXPECT_EQ(util_format_date7(out, sizeof out, &c.date, c.flags), out);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(UtilTextDate7, FormatIsBoundedBySize) {
    HostDate d{124, 3, 5, 9, 7, 3, 2};
    char out[6];
    util_format_date7(out, sizeof out, &d, 0);
    EXPECT_STREQ(out, "5 Mar");
}

class UtilTextClock : public ::testing::Test {
protected:
    // The lambda reads now_ms_ at each call, so the time can be changed by calling this again. It
    // captures nothing, which is why the value is a static member.
    static void set(int64_t ms) {
        now_ms_ = ms;
        plat_set_clock([] { return now_ms_; });
    }
    void TearDown() override { plat_set_clock(nullptr); }
    static inline int64_t now_ms_ = 0;
};

TEST_F(UtilTextClock, LocalTimeInUtcGivesPlusZero) {
    set(1705322096000);  // 2024-01-15 12:34:56 UTC, a Monday
    char out[64];
    // These calls overwrite the buffer, unlike template expansion, so one buffer serves them all.
    // A null date in the last call stands for the current time.
    EXPECT_STREQ(util_timezone_text(out, sizeof out), "+0000");
    EXPECT_STREQ(util_date_header(out, sizeof out), "Date: Mon, 15 Jan 2024 12:34:56 +0000");
    EXPECT_STREQ(util_date_text(out, sizeof out), "15 Jan 2024 12:34:56 +0000");
    EXPECT_STREQ(util_format_date7(out, sizeof out, nullptr, UTIL_DATE7_YEAR4), "15 Jan 2024, 12:34:56");
}

TEST_F(UtilTextClock, Date7StoresTwoDigitYearsFrom1980To2079) {
    struct {
        int64_t ms;
        // The stored year runs from 80 to 179. At 2080 it starts again at 80, but the weekday
        // remains that of the real date: Monday, where 1980 began on a Tuesday.
        HostDate date;
    } cases[] = {
        {1705322096000, {124, 1, 15, 12, 34, 56, 1}},   // 2024-01-15 12:34:56, Monday
        {315532800000, {80, 1, 1, 0, 0, 0, 2}},         // 1980-01-01, Tuesday
        {3471292799000, {179, 12, 31, 23, 59, 59, 0}},  // 2079-12-31 23:59:59, Sunday
        {3471292800000, {80, 1, 1, 0, 0, 0, 1}},        // 2080 wraps to the stored 1980
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        set(c.ms);
        HostDate d;
        ASSERT_EQ(util_get_date7(&d), 1);
        // d starts uninitialised and is compared byte by byte, so a successful call must set all
        // of it, the weekday included.
        EXPECT_EQ(memcmp(&d, &c.date, sizeof d), 0)
            << int(d.year) << "-" << int(d.month) << "-" << int(d.day) << " " << int(d.hour) << ":"
            << int(d.minute) << ":" << int(d.second) << " wd " << int(d.weekday);
    }
}

TEST_F(UtilTextClock, TimeOutsideTheCalendarGivesNoDate) {
    set(-12000000000000);  // about 1589, before the first year the records hold
    // Filled with non-zero values first, to show that a failed call clears the record instead of
    // leaving it alone.
    HostDate d{1, 2, 3, 4, 5, 6, 0};
    EXPECT_EQ(util_get_date7(&d), 0);
    HostDate zero{};
    EXPECT_EQ(memcmp(&d, &zero, sizeof d), 0);
    char out[64] = "old";
    EXPECT_STREQ(util_date_header(out, sizeof out), "");
    strcpy(out, "old");
    EXPECT_STREQ(util_timezone_text(out, sizeof out), "");
    strcpy(out, "old");
    EXPECT_STREQ(util_format_date7(out, sizeof out, nullptr, 0), "");
}

TEST_F(UtilTextClock, DateTextsAreBoundedBySize) {
    set(1705322096000);
    char out[12];
    // Twelve bytes hold eleven characters and the terminator; the cut may fall anywhere, here
    // after the blank that follows the comma.
    EXPECT_STREQ(util_date_header(out, sizeof out), "Date: Mon, ");
    EXPECT_STREQ(util_date_text(out, sizeof out), "15 Jan 2024");
    char zone[3];
    EXPECT_STREQ(util_timezone_text(zone, sizeof zone), "+0");
}

// --- thread names ---

std::string comm_of(uint64_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%llu/comm", static_cast<unsigned long long>(tid));
    FILE* f = fopen(path, "r");
    if (f == nullptr) return "<none>";
    char buf[64] = {};
    if (fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
    fclose(f);
    return util_strip_crlf(buf);
}

TEST(UtilTextThreadName, NamesCallerAndOtherThreadsCutTo15) {
    // The id -1 means the calling thread. Linux keeps 15 characters of a thread name, so the rest
    // is cut.
    util_set_thread_name(static_cast<uint64_t>(-1), "caller-thread-name-long");
    EXPECT_EQ(comm_of(plat_thread_id()), "caller-thread-n");

    // Zero means that the thread has not published its id yet. The thread then waits for done,
    // because its name can be read only while it is alive.
    std::atomic<uint64_t> tid{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        tid = plat_thread_id();
        while (!done) plat_sleep(1);
    });
    while (tid == 0) plat_sleep(1);
    util_set_thread_name(tid, "worker");
    // An EXPECT, not an ASSERT: leaving the test here would destroy a thread that was never
    // joined, which ends the process.
    EXPECT_EQ(comm_of(tid), "worker");
    done = true;
    other.join();

    util_set_thread_name(0x7FFFFFFF, "nobody");  // no such thread: no effect, no failure
    // A null name must change nothing, so the caller still has the name from the first step.
    util_set_thread_name(plat_thread_id(), nullptr);
    EXPECT_EQ(comm_of(plat_thread_id()), "caller-thread-n");
}

}  // namespace
