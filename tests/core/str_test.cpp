/*
 * Checks the string helpers of core/str.h with googletest: quoting, tokenizing, name=value
 * parsing, code page 437 case folding, pattern removal, a look-back ring and a paragraph
 * re-wrapper. Many tests walk a table of cases under SCOPED_TRACE, so a failure names its input.
 * The tokenizers and the parameter parser return a position that starts the next call, so the
 * reading loops here run until a result of zero or less. The ring and the re-wrapper pull their
 * characters through callbacks, and source_read feeds both from a Source.
 */
#include "core/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------------------
// str_quote

TEST(StrQuote, EscapesAndFits) {
    // The quoted form adds two enclosing quotes, puts a backslash before each quote and backslash,
    // and spells CR and LF as two characters each. "a\r\nb" therefore grows from 4 characters to 8
    // and needs 9 bytes with its terminator.
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", "\"\""},
        {"INBOX", "\"INBOX\""},
        {"a\r\nb", "\"a\\r\\nb\""},
        {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        size_t need = std::strlen(c.quoted) + 1;
        // The 'x' fill makes stray writes visible. For the empty text need is 3, so the second
        // call below gets two bytes and must leave both as 'x'.
        std::vector<char> out(need, 'x');
        EXPECT_EQ(str_quote(out.data(), need, c.text), out.data());
        EXPECT_STREQ(out.data(), c.quoted);
        // One byte less does not fit and leaves the buffer alone.
        std::vector<char> small(need - 1, 'x');
        EXPECT_EQ(str_quote(small.data(), small.size(), c.text), nullptr);
        // Compared by length and not as a C string, because an untouched buffer holds no
        // terminator.
        EXPECT_EQ(std::string(small.begin(), small.end()), std::string(need - 1, 'x'));
    }
}

// Source and destination are the same buffer here, so the text grows over itself: a plain
// front-to-back copy would overwrite characters it has not read yet. A refused call must also
// leave the source text as it was.
TEST(StrQuote, InPlace) {
    char buf[64] = "say \"hi\"\r\n\\";
    ASSERT_EQ(str_quote(buf, sizeof buf, buf), buf);
    EXPECT_STREQ(buf, "\"say \\\"hi\\\"\\r\\n\\\\\"");
    char tight[] = "ab\"\0\0\0\0";  // 3 characters need 2 * 3 + 3 = 9 bytes with a quote among them: 7 here
    // The quoted form is two enclosing quotes, a, b, a backslash and the inner quote. These six
    // characters fill the six bytes and leave no room for the terminator.
    EXPECT_EQ(str_quote(tight, 6, tight), nullptr);
    EXPECT_STREQ(tight, "ab\"");
}

// ---------------------------------------------------------------------------------------------------------
// Tokenizers

struct Tok {
    // Return value of the call: the position where the next call starts, 0 at the end of the text,
    // -1 on failure.
    int result;
    std::string text;
};

// Calls str_get_token from each position it returned and records each result, including the last
// one that is 0 or negative. An expected list therefore ends with its stop code. The guard bounds
// the loop at 100 calls in case the position stops moving.
std::vector<Tok> tokenize(const char* text, const char* delims, const char* terms, int size) {
    std::vector<Tok> toks;
    int pos = 0;
    for (int guard = 0; guard < 100; guard++) {
        // Size 0 still gets one byte, so that out.data() is a usable pointer. No terminator is
        // written into it, which is why the text is then recorded as empty without reading out.
        std::vector<char> out(size > 0 ? static_cast<size_t>(size) : 1, '#');
        int r = str_get_token(text, delims, terms, out.data(), size, pos);
        toks.push_back({r, size > 0 ? std::string(out.data()) : std::string()});
        if (r <= 0) break;
        EXPECT_GT(r, pos) << "the position must advance";
        pos = r;
    }
    return toks;
}

// Results are offsets into the text. A delimiter after a bare token is consumed: in " A1 SELECT",
// A1 ends at 3 and the result is 4. A terminator is not: "FLAGS)" gives 5, and the next call
// returns ")" as a token of its own with 6. A quoted token ends just after its closing quote. When
// the buffer is too small the token is cut, but the position still moves past the whole of it, so
// "abcdefgh ij" with size 4 gives "abc" and 9.
TEST(StrGetToken, Sequences) {
    struct Case {
        const char* name;
        const char* text;
        const char* delims;
        const char* terms;
        int size;
        std::vector<Tok> want;
    } cases[] = {
        {"command line",
         " A1 SELECT \"a\\\"b\"",
         " ",
         nullptr,
         64,
         {{4, "A1"}, {11, "SELECT"}, {17, "a\"b"}, {0, ""}}},
        {"terminator ends bare token", "FLAGS)", " ", "()", 64, {{5, "FLAGS"}, {6, ")"}, {0, ""}}},
        {"terminator first", "(\\Seen)", " ", "()", 64, {{1, "("}, {6, "\\Seen"}, {7, ")"}, {0, ""}}},
        {"quote inside a bare token is kept", "ab\"c d", " ", nullptr, 64, {{5, "ab\"c"}, {6, "d"}, {0, ""}}},
        {"escapes", "\"x\\ry\\nz\\\\\"", " ", nullptr, 64, {{11, "x\ry\nz\\"}, {0, ""}}},
        {"empty quoted string is a token", "\"\" b", " ", nullptr, 64, {{2, ""}, {4, "b"}, {0, ""}}},
        {"quote is never a delimiter", "\"a b\"", "\" ", nullptr, 64, {{5, "a b"}, {0, ""}}},
        {"only delimiters", "   ", " ", nullptr, 64, {{0, ""}}},
        {"unterminated quote", "A \"abc", " ", nullptr, 64, {{2, "A"}, {-1, "abc"}}},
        {"unterminated escape", "\"abc\\", " ", nullptr, 64, {{-1, "abc"}}},
        {"cut token, position moves on", "abcdefgh ij", " ", nullptr, 4, {{9, "abc"}, {11, "ij"}, {0, ""}}},
        {"size 1 gives empty tokens", "ab c", " ", nullptr, 1, {{3, ""}, {4, ""}, {0, ""}}},
        {"size 0", "abc", " ", nullptr, 0, {{-1, ""}}},
        {"sequence set", "1:4,7 UID", ",", " ", 64, {{4, "1:4"}, {5, "7"}, {6, " "}, {9, "UID"}, {0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tok> got = tokenize(c.text, c.delims, c.terms, c.size);
        // Must be an ASSERT: the loop below indexes c.want with positions taken from got.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].result, c.want[i].result);
            EXPECT_EQ(got[i].text, c.want[i].text);
        }
    }
}

// With a size of zero or less there is no room even for a terminator, so the call fails and writes
// nothing.
TEST(StrGetToken, SizeZeroLeavesOutUntouched) {
    char out[4] = "xyz";
    EXPECT_EQ(str_get_token("abc", " ", nullptr, out, 0, 0), -1);
    EXPECT_EQ(str_get_token("abc", " ", nullptr, out, -5, 0), -1);
    EXPECT_STREQ(out, "xyz");
}

// Collects the fields up to the first result that is not positive and stores that result in last,
// so callers can tell the end of the text (0) from a failure (-1). The text of a failing field is
// not collected. Fields of 32 characters or more do not fit out.
std::vector<std::string> split_ex(const char* text, const char* delims, int flags, int* last) {
    std::vector<std::string> fields;
    char out[32];
    int pos = 0, r;
    while ((r = str_get_token_ex(text, delims, nullptr, out, sizeof out, pos, flags)) > 0) {
        fields.push_back(out);
        pos = r;
    }
    *last = r;
    return fields;
}

// With STR_TOKEN_EMPTY_FIELDS each delimiter ends a field, so "a,,b" yields an empty one in the
// middle; without it, runs of delimiters collapse. Single quotes group text only with
// STR_TOKEN_SINGLE_QUOTE. In "it's" the apostrophe closes the double quote after "it", and the
// rest up to the comma, s", becomes a bare token.
TEST(StrGetTokenEx, Flags) {
    struct Case {
        const char* text;
        int flags;
        std::vector<std::string> want;
        int last;
    } cases[] = {
        {"a,,b", STR_TOKEN_EMPTY_FIELDS, {"a", "", "b"}, 0},
        {",a", STR_TOKEN_EMPTY_FIELDS, {"", "a"}, 0},
        {"a,,b", 0, {"a", "b"}, 0},
        {"'x,y',z", STR_TOKEN_SINGLE_QUOTE, {"x,y", "z"}, 0},
        {"\"it's\",z", STR_TOKEN_SINGLE_QUOTE, {"it", "s\"", "z"}, 0},  // either kind of quote closes
        {"'x,y',z", 0, {"'x", "y'", "z"}, 0},
        {"\"a\\\"b\",'c", STR_TOKEN_SINGLE_QUOTE, {"a\"b"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 99 is not an expected result, so a match proves that split_ex stored one.
        int last = 99;
        std::vector<std::string> got = split_ex(c.text, ",", c.flags, &last);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(last, c.last);
    }
}

// Where str_get_token cuts a long token and goes on, this variant returns -1, though the part that
// fitted stays in out. Four bytes hold three characters and the terminator: "abc" passes, "abcd"
// fails.
TEST(StrGetTokenEx, TooLongFails) {
    char out[4];
    EXPECT_EQ(str_get_token_ex("abc,d", ",", nullptr, out, sizeof out, 0, 0), 4);
    EXPECT_EQ(str_get_token_ex("abcd,e", ",", nullptr, out, sizeof out, 0, 0), -1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(str_get_token_ex("\"abcd\"", ",", nullptr, out, sizeof out, 0, 0), -1);
    EXPECT_EQ(str_get_token_ex("abc", ",", nullptr, out, 0, 0, 0), -1);
    EXPECT_EQ(str_get_token_plain("Username,104,17", ",", out, sizeof out, 0), -1);
    char col[128];
    // Eight characters and the consumed comma give position 9.
    EXPECT_EQ(str_get_token_plain("Username,104,17", ",", col, sizeof col, 0), 9);
    EXPECT_STREQ(col, "Username");
}

// ---------------------------------------------------------------------------------------------------------
// str_get_param

TEST(StrGetParam, Cases) {
    // A positive result is the index of the character that ended the value, or the text length. In
    // the first case the closing quote is at 17, a blank at 18 and the ';' at 19, so the result is
    // 19. Zero means a name without a value, with name filled in; -1 means a missing name or an
    // open quote. STR_PARAM_BARE_NAME accepts a name alone only if a terminator follows: "bare;"
    // gives 4, "name" gives -1. Blanks inside quotes survive trimming, and text between a closing
    // quote and the terminator is dropped.
    struct Case {
        const char* text;
        int flags;
        int result;
        const char* name;
        const char* value;
    } cases[] = {
        {"charset=\"us-ascii\" ;x=y", 0, 19, "charset", "us-ascii"},
        {" name = file.txt \r\n", 0, 17, "name", "file.txt"},
        {"name=file.txt", 0, 13, "name", "file.txt"},
        {"=value", 0, -1, "", ""},
        {"name=", 0, 0, "name", ""},
        {"name=;", 0, 0, "name", ""},
        {"name", 0, 0, "name", ""},
        {"name", STR_PARAM_BARE_NAME, -1, "name", ""},
        {"name=\"a \\\"b\\\\ \"", 0, 15, "name", "a \"b\\ "},
        {"name=\"open", 0, -1, "name", "open"},
        {"name= 'q v'", 0, 11, "name", "'q v'"},
        {"name= 'q v';", STR_PARAM_SINGLE_QUOTE, 11, "name", "q v"},
        {"name==x", 0, 7, "name", "x"},
        {"name==x", STR_PARAM_KEEP_SEPARATORS, 7, "name", "=x"},
        {"na me=x", 0, 7, "na me", "x"},
        {"na me=x", STR_PARAM_SPACE_ENDS_NAME, 7, "na", "me=x"},
        {"name =x y ;", STR_PARAM_NO_TRIM, 10, "name ", "x y "},
        {"bare;", STR_PARAM_BARE_NAME, 4, "bare", ""},
        {"bare;", 0, 0, "bare;", ""},
        {";;  a=b", 0, 7, "a", "b"},
        {"\"q\" junk;", 0, 0, "\"q\" junk;", ""},
        {"n=\"v\" junk;", 0, 10, "n", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand, so an expected empty string shows that the call cleared the buffer.
        char name[32] = "garbage", value[32] = "garbage";
        EXPECT_EQ(str_get_param(c.text, 0, name, sizeof name, value, sizeof value, "=", "\r\n;", c.flags),
                  c.result);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(value, c.value);
    }
}

TEST(StrGetParam, ReadsAList) {
    const char* text = "text/plain; charset=us-ascii; name=\"a;b.txt\"";
    std::vector<std::pair<std::string, std::string>> got;
    char name[32], value[32];
    // Position 11 is just past the ';' of "text/plain;", so the media type is not parsed as a
    // parameter.
    int pos = 11, r;
    while ((r = str_get_param(text, pos, name, sizeof name, value, sizeof value, "=", "\r\n;", 0)) > 0) {
        got.emplace_back(name, value);
        // The result points at the ';' and not past it, so the loop steps over it. At the end of
        // the text it must not step, or the next call would start beyond the terminator.
        pos = text[r] == '\0' ? r : r + 1;
        if (text[r] == '\0') break;
    }
    std::vector<std::pair<std::string, std::string>> want = {{"charset", "us-ascii"}, {"name", "a;b.txt"}};
    EXPECT_EQ(got, want);
}

// Five bytes hold four characters and the terminator, for the name and the value alike. An
// overlong one fails the call but leaves its first four characters behind.
TEST(StrGetParam, TooLongFails) {
    char name[5], value[5];
    EXPECT_EQ(str_get_param("abcd=wxyz", 0, name, sizeof name, value, sizeof value, "=", ";", 0), 9);
    EXPECT_EQ(str_get_param("abcde=x", 0, name, sizeof name, value, sizeof value, "=", ";", 0), -1);
    EXPECT_STREQ(name, "abcd");
    EXPECT_EQ(str_get_param("a=\"vwxyz\"", 0, name, sizeof name, value, sizeof value, "=", ";", 0), -1);
    EXPECT_STREQ(value, "vwxy");
}

// ---------------------------------------------------------------------------------------------------------
// Code page 437 case folding

char b(int v) {
    // Codes above 0x7F do not fit a signed char; the explicit cast keeps the bit pattern.
    return static_cast<char>(v);
}

// Entries at the same index of the two arrays form a pair. Some letters map to an accented capital
// (0x84 to 0x8E), others to the plain ASCII letter: 0x8A, 0x88 and 0x89 all become 0x45, 'E'.
TEST(StrCp437, Upper) {
    const int lower[25] = {0x84, 0x82, 0x94, 0x81, 0x8A, 0xA4, 0x87, 0x8C, 0x86, 0x85, 0xA0, 0x91, 0x88,
                           0x83, 0x89, 0x8B, 0x8D, 0x93, 0x95, 0x96, 0x97, 0x98, 0xA1, 0xA2, 0xA3};
    const int upper[25] = {0x8E, 0x90, 0x99, 0x9A, 0x45, 0xA5, 0x80, 0x49, 0x8F, 0x41, 0x41, 0x92, 0x45,
                           0x41, 0x45, 0x49, 0x49, 0x4F, 0x4F, 0x55, 0x55, 0x59, 0x49, 0x4F, 0x55};
    for (int i = 0; i < 25; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(str_toupper_cp437(b(lower[i])), b(upper[i]));
    }
    EXPECT_EQ(str_toupper_cp437('a'), 'A');
    EXPECT_EQ(str_toupper_cp437('z'), 'Z');
    EXPECT_EQ(str_toupper_cp437('Q'), 'Q');
    EXPECT_EQ(str_toupper_cp437(' '), ' ');
    EXPECT_EQ(str_toupper_cp437('{'), '{');
    EXPECT_EQ(str_toupper_cp437(b(0xE1)), b(0xE1));  // not a letter of the table
}

// Only the eight accented capitals map back. Upper-casing merges several letters into one, so it
// cannot be undone: 'E' has to become 'e' and not one of the accented forms that fold to it.
TEST(StrCp437, Lower) {
    const int caps[8][2] = {{0x8E, 0x84}, {0x90, 0x82}, {0x99, 0x94}, {0x9A, 0x81},
                            {0xA5, 0xA4}, {0x80, 0x87}, {0x8F, 0x86}, {0x92, 0x91}};
    for (const auto& c : caps) EXPECT_EQ(str_tolower_cp437(b(c[0])), b(c[1]));
    EXPECT_EQ(str_tolower_cp437('E'), 'e');  // ASCII by the C rule, not through the table
    EXPECT_EQ(str_tolower_cp437('a'), 'a');
    EXPECT_EQ(str_tolower_cp437('\t'), '\t');
}

TEST(StrCp437, StruprAndStristr) {
    char text[] = "inbox/\x84pfel";
    // The return value points at the terminator, so a caller gets the length without another scan.
    char* end = str_strupr_cp437(text);
    EXPECT_EQ(end, text + std::strlen(text));
    EXPECT_STREQ(text,
                 "INBOX/\x8E"
                 "PFEL");

    const char* hay = "Mail/\x94l-Archive";
    // The match must fold both the table letters (0x94 against 0x99) and the ASCII ones. Offset 5
    // is the first character after "Mail/".
    EXPECT_EQ(str_stristr_cp437(hay, "\x99L-arch"), hay + 5);
    EXPECT_EQ(str_stristr_cp437(hay, "archive"), hay + 8);
    EXPECT_EQ(str_stristr_cp437(hay, ""), hay);
    EXPECT_EQ(str_stristr_cp437(hay, "archives"), nullptr);
    EXPECT_EQ(str_stristr_cp437("", "a"), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// str_remove_all

TEST(StrRemoveAll, Cases) {
    // Matches are taken from left to right without overlap, so "aaa" without "aa" leaves one 'a'.
    // An empty pattern, or one longer than the text, removes nothing.
    struct Case {
        const char* text;
        const char* pattern;
        int case_sensitive;
        const char* want;
    } cases[] = {
        {"a--b--c", "--", 1, "abc"},
        {"aaa", "aa", 1, "a"},
        {"RE: re: Re: x", "re: ", 0, "x"},
        {"RE: re: Re: x", "re: ", 1, "RE: Re: x"},
        {"abc", "", 1, "abc"},
        {"abc", "abcd", 1, "abc"},
        {"", "x", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases point at string literals, which must not be written to, and the second call
        // below edits its text in place.
        char text[64];
        std::strcpy(text, c.text);
        char out[64];
        EXPECT_EQ(str_remove_all(out, sizeof out, text, c.pattern, c.case_sensitive), out);
        EXPECT_STREQ(out, c.want);
        // A separate output leaves the source as it was. This has to be checked before the next
        // call, where a null output means editing text itself.
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(str_remove_all(nullptr, 0, text, c.pattern, c.case_sensitive), text);
        EXPECT_STREQ(text, c.want);
    }
}

TEST(StrRemoveAll, LongTextInPlaceAndSmallOut) {
    std::string s;
    for (int i = 0; i < 1000; i++) s += "ab";
    std::vector<char> text(s.begin(), s.end());
    text.push_back('\0');
    // Passing the text as its own output also means in place, and the size of 0 is then not a
    // limit. The text shrinks from 2000 characters to 1000.
    EXPECT_EQ(str_remove_all(text.data(), 0, text.data(), "b", 1), text.data());
    EXPECT_EQ(std::string(text.data()), std::string(1000, 'a'));

    char src[] = "xxhello";
    char out[5];
    // "hello" needs six bytes. With five the call returns null but leaves the cut text,
    // terminated, in out.
    EXPECT_EQ(str_remove_all(out, sizeof out, src, "xx", 1), nullptr);
    EXPECT_STREQ(out, "hell");
    char fits[6];
    EXPECT_EQ(str_remove_all(fits, sizeof fits, src, "xx", 1), fits);
    EXPECT_STREQ(fits, "hello");
    // Size 0 counts as no room here because the output is a different buffer from the source.
    EXPECT_EQ(str_remove_all(fits, 0, src, "xx", 1), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Look-back ring

struct Source {
    const char* text;
    size_t pos;
    // Counts calls, including those that return -1, so a test can tell characters replayed by the
    // ring from fresh reads.
    int reads;
};

// Reader callback for the ring and, through reflow_read, for the re-wrapper. At the terminator it
// returns -1 without advancing, so further calls keep returning -1. The unsigned cast keeps a 0xFF
// byte at 255, distinct from that end mark.
int source_read(void* h) {
    auto* s = static_cast<Source*>(h);
    s->reads++;
    if (s->text[s->pos] == '\0') return -1;
    return static_cast<unsigned char>(s->text[s->pos++]);
}

TEST(StrRing, StepsBackAndWraps) {
    Source src{"abcdefg", 0, 0};
    int32_t slots[4];
    StrRing ring{&src, source_read, slots, 4, 0, 0};
    std::string got;
    for (int i = 0; i < 3; i++) got += static_cast<char>(str_ring_getc(&ring));
    // Three reads put a, b and c into slots 0 to 2. Going back two makes the next four reads b and
    // c from the slots, then d and e from the source: seven characters for five source reads. The
    // e wraps round into slot 0.
    EXPECT_EQ(str_ring_seek(&ring, -2), 1);
    for (int i = 0; i < 4; i++) got += static_cast<char>(str_ring_getc(&ring));
    EXPECT_EQ(got, "abcbcde");
    EXPECT_EQ(src.reads, 5);
    // Stepping back three (capacity - 1) after the index wrapped.
    EXPECT_EQ(str_ring_seek(&ring, -3), 1);
    EXPECT_EQ(str_ring_getc(&ring), 'c');
    EXPECT_EQ(str_ring_getc(&ring), 'd');
    EXPECT_EQ(str_ring_getc(&ring), 'e');
    EXPECT_EQ(str_ring_getc(&ring), 'f');
}

// The % operator of C++ gives a negative remainder for a negative left side, which would be an
// invalid slot. From index 2 of 5, a step of -3 gives -1 and must become 4; -13 gives -11 and must
// also become 4. The null source works because this test only seeks and never reads.
TEST(StrRing, SeekIsATrueModulo) {
    int32_t slots[5];
    StrRing ring{nullptr, source_read, slots, 5, 2, 2};
    struct Case {
        int delta;
        int index;
    } cases[] = {{-2, 0}, {-3, 4}, {-7, 0}, {-13, 4}, {5, 2}, {11, 3}, {-1000001, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        ring.read_index = 2;
        str_ring_seek(&ring, c.delta);
        EXPECT_EQ(ring.read_index, c.index);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Paragraph re-wrapper

struct Reflowed {
    Source src;
    std::vector<std::string> lines;
};

// The re-wrapper passes the same handle to both callbacks, so one Reflowed carries the input and
// collects the output, one entry per call.
void reflow_write(void* h, const char* text) {
    static_cast<Reflowed*>(h)->lines.push_back(text);
}
int reflow_read(void* h) {
    return source_read(&static_cast<Reflowed*>(h)->src);
}

// Runs the re-wrapper over text and returns its lines. It also checks that reading went on up to
// the terminator, so text lost at the end shows up even where the lines look right.
std::vector<std::string> reflow(const char* text, const char* quotes, int width) {
    Reflowed r{{text, 0, 0}, {}};
    str_reflow_text(&r, reflow_write, reflow_read, quotes, width);
    EXPECT_EQ(r.src.text[r.src.pos], '\0') << "all input consumed";
    return r.lines;
}

// Joins the lines and leaves out the characters in drop. Comparing input and output this way shows
// lost, doubled or reordered text wherever the breaks fall.
std::string words(const std::vector<std::string>& lines, const char* drop) {
    std::string all;
    for (const std::string& l : lines)
        for (char c : l)
            if (std::strchr(drop, c) == nullptr) all += c;
    return all;
}

using Lines = std::vector<std::string>;

// Lines are joined only after one that was too long. At width 20, "aaaa bbbb cccc dddd" takes 19
// columns and eeee would need 24, so eeee moves down and the next input line is appended to it. A
// blank line, or another quote prefix or indent, stops the joining. Prefix and indent count
// towards the width: "> aaaa bbbb cccc" is 16, and dddd would make it 21.
TEST(StrReflow, Paragraphs) {
    struct Case {
        const char* name;
        const char* text;
        const char* quotes;
        int width;
        Lines want;
    } cases[] = {
        {"short lines stay", "Hi,\nthanks.\n", ">", 0, {"Hi,", "thanks."}},
        {"empty lines", "\n\na\n", ">", 0, {"", "", "a"}},
        {"long line wraps at a space",
         "one two three four five six seven",
         nullptr,
         20,
         {"one two three four", "five six seven"}},
        {"lines of one paragraph join",
         "aaaa bbbb cccc dddd eeee\nffff gggg\n",
         nullptr,
         20,
         {"aaaa bbbb cccc dddd", "eeee ffff gggg"}},
        {"blank line ends a paragraph",
         "aaaa bbbb cccc dddd eeee\n\nnext\n",
         nullptr,
         20,
         {"aaaa bbbb cccc dddd", "eeee", "", "next"}},
        {"word longer than the line is cut",
         "abcdefghijklmnopqrstuvwxyz",
         nullptr,
         20,
         {"abcdefghijklmnopqrst", "uvwxyz"}},
        {"quoted paragraph keeps its prefix",
         "> aaaa bbbb cccc dddd eeee\n> ffff\n>> other\n",
         ">",
         20,
         {"> aaaa bbbb cccc", "> dddd eeee ffff", ">> other"}},
        {"indent repeats on continuation lines",
         "  aaaa bbbb cccc dddd eeee\n  ffff\n",
         nullptr,
         20,
         {"  aaaa bbbb cccc", "  dddd eeee ffff"}},
        {"first-line indent is not repeated",
         "  aaaa bbbb cccc dd\neeee ffff gggg hhhh\n",
         nullptr,
         20,
         {"  aaaa bbbb cccc dd", "eeee ffff gggg hhhh"}},
        {"wrapped first line keeps its indent",
         "  aaaa bbbb cccc dddd eeee\nffff gggg\n",
         nullptr,
         20,
         {"  aaaa bbbb cccc", "  dddd eeee", "ffff gggg"}},
        {"different indent starts a paragraph",
         "aaaa bbbb cccc dddd eeee\n    x\n",
         nullptr,
         20,
         {"aaaa bbbb cccc dddd", "eeee", "    x"}},
        {"CR LF counts as LF", "Hi,\r\nthanks.\r\n", ">", 0, {"Hi,", "thanks."}},
        {"no line end at the end", "last words", nullptr, 0, {"last words"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reflow(c.text, c.quotes, c.width), c.want);
    }
}

// Zero and negative widths select 74, smaller ones are raised to 20 and larger ones cut to 510.
TEST(StrReflow, WidthIsClamped) {
    std::string text;
    for (int i = 0; i < 400; i++) text += "word ";
    struct Case {
        int width;
        size_t max_len;
    } cases[] = {{0, 74}, {5, 20}, {-3, 74}, {100000, 510}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Lines lines = reflow(text.c_str(), nullptr, c.width);
        ASSERT_GT(lines.size(), 1u);
        size_t longest = 0;
        for (const std::string& l : lines) longest = std::max(longest, l.size());
        EXPECT_LE(longest, c.max_len);
        // A line of n words is 5n - 1 characters long, so full lines come close to the limit: 74
        // of 74, 19 of 20, 509 of 510. The lower bound catches lines broken too early.
        EXPECT_GT(longest, c.max_len - 6);
        EXPECT_EQ(words(lines, " "), words({text}, " "));
    }
}

TEST(StrReflow, WidePrefixStillMakesProgress) {
    // 100 quote characters at the narrowest width: the prefix is cut so each line carries text.
    std::string text(100, '>');
    text += "abcdefghijklmnopqrstuvwxyz0123456789\n";
    // At width 20 ten columns go to the cut prefix, which leaves ten for text. The 36 characters
    // of text thus need at least four lines.
    Lines lines = reflow(text.c_str(), ">", 20);
    ASSERT_FALSE(lines.empty());
    std::string body;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 20u);
        // Must be an ASSERT: substr(10) below throws if the line is shorter than 10.
        ASSERT_GE(l.size(), 10u);
        EXPECT_EQ(l.substr(0, 10), std::string(10, '>'));
        body += l.substr(10);
    }
    EXPECT_EQ(body, "abcdefghijklmnopqrstuvwxyz0123456789");
}

TEST(StrReflow, KeepsEveryWord) {
    // Mixed input: joined lines, breaks across joins, long runs of blanks, quotes and CRs.
    const std::string blanks(300, ' ');
    std::string text =
        "alpha beta gamma delta epsilon\nzeta eta theta iota kappa lambda\n"
        "> mu nu xi omicron pi rho sigma tau upsilon\n> phi chi\n\n" +
        blanks + "psi omega\r\nx\ry\n" + blanks;
    text += "tail";
    for (int width : {20, 30, 74}) {
        SCOPED_TRACE(width);
        Lines lines = reflow(text.c_str(), ">", width);
        // Quote marks are dropped along with blanks and line ends, because the prefix is repeated
        // on continuation lines and so its count changes.
        EXPECT_EQ(words(lines, " >\r\n"), words({text}, " >\r\n"));
        for (const std::string& l : lines) EXPECT_LE(l.size(), static_cast<size_t>(width));
    }
}

}  // namespace
