// Modified UTF-7 folder names: decoding and encoding against each table, names that do not decode exactly,
// one run however long, control characters, bounds of every output, the base64 routines and the charset
// selection.
#include "server/proto/mutf7.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char CANARY = '\x5a';

// Runs `f(out, size)` on a buffer of exactly `size` bytes followed by canaries; checks that nothing past
// `size` was written and that the output is terminated within it. Returns the output.
template <typename F>
std::string bounded(size_t size, F f, int* result_out) {
    std::vector<char> buffer(size + 8, CANARY);
    *result_out = f(buffer.data(), size);
    for (size_t i = size; i < buffer.size(); i++) EXPECT_EQ(buffer[i], CANARY) << "written past " << size;
    if (size == 0) return std::string();
    EXPECT_NE(std::memchr(buffer.data(), '\0', size), nullptr) << "not terminated within " << size;
    return std::string(buffer.data());
}

std::string decode_name(const std::string& in, size_t size, int* result_out) {
    return bounded(
        size, [&](char* out, size_t n) { return mutf7_decode_name(out, in.c_str(), n); }, result_out);
}
std::string encode_name(const std::string& in, size_t size, int* result_out) {
    return bounded(
        size, [&](char* out, size_t n) { return mutf7_encode_name(out, in.c_str(), n); }, result_out);
}

class Mutf7Test : public ::testing::Test {
protected:
    void TearDown() override { mutf7_set_default_charset(nullptr); }
};

struct DecodeCase {
    const char* in;
    int charset;
    const char* out;  // null: not exact (MUTF7_NO_NAME)
};

TEST_F(Mutf7Test, DecodeName) {
    const DecodeCase cases[] = {
        {"Entw&APw-rfe", 0, "Entw\xfcrfe"},
        {"&AOQA9g-", 0, "\xe4\xf6"},
        {"&IKw-", 0, "\x80"},
        {"&IKw-", 3, "\x80"},
        {"&AIA-", 2, "\x80"},
        {"&AIE-", 0, "\x81"},  // an undefined byte of code page 1252 is its C1 control
        {"A&-B", 0, "A&B"},
        {"&-&-", 0, "&&"},
        {"Box&AP", 0, "Box&AP"},    // unterminated run: taken as sent
        {"X&-Y&AP", 0, "X&-Y&AP"},  // its second run is unterminated
        {"A&B", 0, "A&B"},          // no '-' after the '&'
        {"", 0, ""},
        {"Plain/Name", 0, "Plain/Name"},
        {"raw\xe4", 0, "raw\xe4"},                // 8-bit bytes are copied
        {"&AAE-", 0, "\x01"},                     // a control character comes back as itself
        {"a&A/w-b", 0, nullptr},                  // '/' is outside the alphabet
        {"A&Ti0-B", 0, nullptr},                  // U+4E2D: no table holds it
        {"&AEE-", 0, nullptr},                    // printable ASCII is never encoded
        {"&AAA-", 0, nullptr},                    // U+0000
        {"&A-", 0, nullptr},                      // a lone character
        {"&AOQA-", 0, nullptr},                   // an odd byte
        {"&AOR-", 0, nullptr},                    // fill bits not zero
        {"&,,0-", 3, nullptr},                    // U+FFFD stands for five bytes of code page 1250
        {"&IKw-", 2, nullptr},                    // U+20AC is not in ISO 8859-2
        {"x&IKw-&Ti0-&AP", 0, "x&IKw-&Ti0-&AP"},  // unterminated run: the whole name as sent
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.in);
        mutf7_set_default_charset(mutf7_charset_names[c.charset]);
        int r = -2;
        const std::string out = decode_name(c.in, 256, &r);
        if (c.out != nullptr) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, MUTF7_NO_NAME);
        }
    }
}

struct EncodeCase {
    const char* in;
    int charset;
    const char* out;
};

TEST_F(Mutf7Test, EncodeName) {
    const EncodeCase cases[] = {
        {"Entw\xfcrfe", 0, "Entw&APw-rfe"},
        {"\x80", 0, "&IKw-"},
        {"\x80", 3, "&IKw-"},
        {"\x80", 2, "&AIA-"},
        {"\xe4\xf6", 0, "&AOQA9g-"},
        {"A&B", 0, "A&-B"},
        {"", 0, ""},
        {"My Mail/2008", 0, "My Mail/2008"},
        {"a\x01"
         "b",
         0, "a&AAE-b"},
        {"\x7f", 0, "&AH8-"},
        {"\t\xe4", 0, "&AAkA5A-"},  // a control byte and an 8-bit byte share one run
        {"\xe4&\xf6", 0, "&AOQ-&-&APY-"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.in);
        mutf7_set_default_charset(mutf7_charset_names[c.charset]);
        int r = -2;
        EXPECT_EQ(encode_name(c.in, 256, &r), c.out);
        EXPECT_EQ(r, 1);
    }
}

// A long stretch of 8-bit bytes is one run, so no "-&" appears, and it decodes back exactly.
TEST_F(Mutf7Test, LongRunIsOneRun) {
    for (size_t length : {1u, 2u, 3u, 254u, 255u, 256u, 1000u}) {
        SCOPED_TRACE(length);
        std::string name(length, '\xe4');
        name[length / 2] = '\x01';
        std::vector<char> encoded(mutf7_encoded_size(name.size()));
        ASSERT_EQ(mutf7_encode_name(encoded.data(), name.c_str(), encoded.size()), 1);
        const std::string e = encoded.data();
        EXPECT_EQ(e.front(), '&');
        EXPECT_EQ(e.back(), '-');
        EXPECT_EQ(e.find('-'), e.size() - 1);
        EXPECT_EQ(e.find('&', 1), std::string::npos);
        int r = -2;
        EXPECT_EQ(decode_name(e, name.size() + 1, &r), name);
        EXPECT_EQ(r, 1);
    }
}

// Every byte of every table round-trips, except the bytes code page 1250 leaves undefined.
TEST_F(Mutf7Test, RoundTripEveryByte) {
    for (int cs = 0; cs < MUTF7_CHARSET_COUNT; cs++) {
        SCOPED_TRACE(mutf7_charset_names[cs]);
        mutf7_set_default_charset(mutf7_charset_names[cs]);
        for (int b = 1; b < 256; b++) {
            SCOPED_TRACE(b);
            const std::string name = std::string("x") + static_cast<char>(b) + "y";
            char encoded[32];
            ASSERT_EQ(mutf7_encode_name(encoded, name.c_str(), sizeof encoded), 1);
            for (const char* p = encoded; *p; p++)
                EXPECT_TRUE(*p >= 0x20 && *p < 0x7f) << "raw byte in reply";
            char decoded[32];
            const bool undefined = cs == 3 && b >= 0x80 && mutf7_tables[3][b - 0x80] == 0xFFFD;
            EXPECT_EQ(mutf7_decode_name(decoded, encoded, sizeof decoded), undefined ? 0 : 1);
            if (!undefined) {
                EXPECT_EQ(decoded, name);
            }
        }
    }
}

// Decoded copies keep their terminator within the size: a name of size - 1 characters fits, one more does
// not, and a name that does not fit finds nothing rather than a shorter name.
TEST_F(Mutf7Test, DecodeBounds) {
    const std::string plain(40, 'n');
    const std::string coded = "ab&AOQ-cd";  // decodes to 5 characters
    struct Row {
        const std::string* in;
        size_t size;
        int result;
        std::string out;
    } rows[] = {
        {&plain, 41, 1, plain},
        {&plain, 40, 0, MUTF7_NO_NAME},
        {&plain, 1, 0, ""},
        {&plain, 0, 0, ""},
        {&coded, 6, 1,
         "ab\xe4"
         "cd"},
        {&coded, 5, 0, MUTF7_NO_NAME},
        {&coded, 3, 0, MUTF7_NO_NAME},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.in + " in " + std::to_string(row.size));
        int r = -2;
        EXPECT_EQ(decode_name(*row.in, row.size, &r), row.out);
        EXPECT_EQ(r, row.result);
    }
}

// The encoder never writes past its size: below the needed size it answers 0 with an empty output, from
// the needed size on the whole name; mutf7_encoded_size always suffices, also for the worst names.
TEST_F(Mutf7Test, EncodeBounds) {
    // Hex escapes stop at the literal's end, so "\xe4" "a" is two characters.
    const std::string names[] = {"\xe4",
                                 "\xe4&\xe4&\xe4",
                                 "\xe4"
                                 "a\xe4"
                                 "a\xe4",
                                 "&&&",
                                 "\x01\x02\x03",
                                 "Archive/\xe4\xf6\xfc/x"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<char> full(mutf7_encoded_size(name.size()));
        ASSERT_EQ(mutf7_encode_name(full.data(), name.c_str(), full.size()), 1);
        const std::string whole = full.data();
        for (size_t size = 0; size <= whole.size() + 1; size++) {
            SCOPED_TRACE(size);
            int r = -2;
            const std::string out = encode_name(name, size, &r);
            EXPECT_EQ(r, size > whole.size() ? 1 : 0);
            EXPECT_EQ(out, size > whole.size() ? whole : std::string());
        }
    }
    // The size is tight: "\xe4&\xe4&\xe4" needs all of it.
    char worst[mutf7_encoded_size(5)];
    ASSERT_EQ(mutf7_encode_name(worst, "\xe4&\xe4&\xe4", sizeof worst), 1);
    EXPECT_STREQ(worst, "&AOQ-&-&AOQ-&-&AOQ-");
    EXPECT_EQ(mutf7_encode_name(worst, "\xe4&\xe4&\xe4", sizeof worst - 1), 0);
}

TEST_F(Mutf7Test, NamedCharsetOverridesDefault) {
    char out[32];
    EXPECT_EQ(mutf7_decode(out, "&AIA-", sizeof out, "iso-8859-2"), 1);
    EXPECT_STREQ(out, "\x80");
    EXPECT_EQ(mutf7_decode(out, "&AIA-", sizeof out, nullptr), -1);
    EXPECT_EQ(mutf7_decode(out, "x&AIA", sizeof out, nullptr), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(mutf7_encode(out, "\x80", sizeof out, "CP1250"), 1);
    EXPECT_STREQ(out, "&IKw-");
    EXPECT_EQ(mutf7_encode(out, "\x80", sizeof out, "UTF-8"), 1);  // unknown: the default table
    EXPECT_STREQ(out, "&IKw-");
}

TEST_F(Mutf7Test, DefaultCharsetSelection) {
    const struct {
        const char* name;
        int index;
    } rows[] = {{"cp1250", 3}, {"ISO-8859-2", 2}, {"iso-8859-15", 1}, {"UTF-8", 0}, {"", 0}, {nullptr, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        mutf7_set_default_charset("CP1250");
        mutf7_set_default_charset(row.name);
        EXPECT_EQ(mutf7_default_charset(), row.index);
        EXPECT_EQ(mutf7_charset_index(nullptr), row.index);
    }
    EXPECT_EQ(mutf7_charset_index("Iso-8859-2"), 2);
    EXPECT_EQ(mutf7_tables[0], mutf7_tables[1]);  // ISO-8859-15 shares the first table
}

TEST_F(Mutf7Test, Base64Routines) {
    const uint8_t bytes[] = {0x00, 0xE4, 0x00, 0xF6, 0xFF};
    const struct {
        size_t count;
        const char* text;
    } rows[] = {{0, ""}, {1, "AA"}, {2, "AOQ"}, {3, "AOQA"}, {4, "AOQA9g"}, {5, "AOQA9v8"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        char text[16];
        ASSERT_EQ(mutf7_b64_encode(text, sizeof text, bytes, row.count), 1);
        EXPECT_STREQ(text, row.text);
        uint8_t back[8];
        size_t n = 99;
        ASSERT_EQ(mutf7_b64_decode(row.text, std::strlen(row.text), back, sizeof back, &n), 1);
        EXPECT_EQ(n, row.count);
        EXPECT_EQ(std::memcmp(back, bytes, n), 0);
        // One byte too little room for the text and its terminator.
        const size_t need = std::strlen(row.text) + 1;
        int r = -2;
        EXPECT_EQ(
            bounded(
                need - 1,
                [&](char* out, size_t size) { return mutf7_b64_encode(out, size, bytes, row.count); }, &r),
            "");
        EXPECT_EQ(r, 0);
    }
    uint8_t back[8];
    size_t n = 99;
    EXPECT_EQ(mutf7_b64_decode("A/w", 3, back, sizeof back, &n), 0);  // '/' is not in the alphabet
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(mutf7_b64_decode("A\xc1w", 3, back, sizeof back, &n), 0);
    EXPECT_EQ(mutf7_b64_decode("AOQA9g", 6, back, 3, &n), 0);  // output too small
    EXPECT_EQ(mutf7_b64_decode("AOQA9g", 6, back, 4, &n), 1);
    const uint8_t group[3] = {0x20, 0xAC, 0x41};
    char out[5] = {};
    EXPECT_EQ(mutf7_b64_group(group, 2, out), out + 3);
    EXPECT_STREQ(out, "IKw");
    EXPECT_EQ(mutf7_b64_group(group, 3, out), out + 4);
    EXPECT_STREQ(out, "IKxB");
}

}  // namespace
