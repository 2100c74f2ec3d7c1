// The table's decoders: strict base64 with its length, encoded words, and the address-list splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/store_slots.h"

namespace {

// Runs the store's text decoders over tables of literal inputs and compares both the return value
// and the bytes left in the caller's buffer. The base64 decoder returns a byte count, while the
// others return 1 or 0 and leave a C string. The address tests chain three calls:
// host_next_address cuts one element from a list and moves a position forward, then
// host_display_name and host_address_part each read that element. Small buffers show which
// decoders refuse a result that does not fit and which cut it short.
TEST(StoreDecode, Base64IsStrictAndGivesTheLength) {
    struct Case {
        const char* in;
        int len;  // 0: refused
        std::string out;
    };
    // The first input has 20 characters, two of them padding, so it gives 20 / 4 * 3 - 2 = 13
    // bytes. Its expected string needs an explicit length because the data starts with a NUL.
    const Case cases[] = {
        {"AGCosOOtRXHhM2JgsP==", 13, std::string("\0alice\0secret", 13)},
        {"YWJj", 3, "abc"},
        {"YWI=", 2, "ab"},
        {"YQ==\r\n", 1, "a"},
        {"", 0, ""},
        {"YQ", 0, ""},  // no padding
        {"YQ=", 0, ""},
        {"Y Q==", 0, ""},     // white space inside
        {"YQ==YQ==", 0, ""},  // padding before the end
        {"Y===", 0, ""},
        {"YW*j", 0, ""},
        {"=", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        int n = host_base64_decode(out, sizeof out, c.in, 0);
        EXPECT_EQ(n, c.len);
        // Refused and empty input both give 0, and the buffer's content is then not checked.
        if (n > 0) {
            EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out);
        }
    }
    // Output that does not fit is refused whole, not cut: three bytes into two gives 0.
    char small[2];
    EXPECT_EQ(host_base64_decode(small, sizeof small, "YWJj", 0), 0);
    EXPECT_EQ(host_base64_decode(small, sizeof small, "YWI=", 0), 2);  // exactly fits, no NUL
}

TEST(StoreDecode, EncodedWords) {
    struct Case {
        const char* in;
        int result;
        const char* out;
    };
    // Decoded text comes out as UTF-8 whatever the word's charset: 6Q== is the single ISO-8859-1
    // byte E9, expected here as C3 A9.
    const Case cases[] = {
        {"Subject: =?utf-8?q?caf=C3=A9?=", 1, "Subject: caf\xc3\xa9"},
        {"=?ISO-8859-1?Q?a_b?= =?ISO-8859-1?B?6Q==?=", 1, "a b\xc3\xa9"},  // space between words dropped
        {"x =?us-ascii?q?y?= z", 1, "x y z"},
        {"=?utf-8?b?w6k?=", 1, "\xc3\xa9"},  // unpadded B
        {"Content-Type: text/plain", 0, ""},
        {"=?utf-8?x?abc?=", 0, ""},  // unknown encoding stays
        {"=?no-such-charset?q?a?=", 0, ""},
        {"=?utf-8?q?a=ZZ?=", 0, ""},
        {"=?utf-8?q?a b?=", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The preset text shows that a call with result 0 leaves the buffer untouched.
        char out[1024] = "unchanged";
        EXPECT_EQ(host_decode_words(out, 1023, c.in, 2), c.result);
        EXPECT_STREQ(out, c.result == 1 ? c.out : "unchanged");
    }
    // Here a short buffer cuts the text and the result stays 1: four bytes hold "abc" and the NUL.
    char small[4];
    ASSERT_EQ(host_decode_words(small, sizeof small, "=?utf-8?q?abcdef?=", 2), 1);
    EXPECT_STREQ(small, "abc");
}

TEST(StoreDecode, AddressLists) {
    struct Case {
        const char* list;
        std::vector<std::string> items;  // "name|address" per element
    };
    // Group syntax leaves no trace in the items: the label "friends:" and its ";" vanish, and a
    // group without members yields nothing.
    const Case cases[] = {
        {"a@example.org", {"|a@example.org"}},
        {"Joe Bloggs <joe@x.org>, ann@y.org (Ann Smith)", {"Joe Bloggs|joe@x.org", "Ann Smith|ann@y.org"}},
        {"\"Bloggs, Joe\" <joe@x.org>", {"Bloggs, Joe|joe@x.org"}},
        {"\"A \\\"Q\\\" B\" <q@x.org>", {"A \"Q\" B|q@x.org"}},
        {"<a@x.org>,,  <b@x.org>", {"|a@x.org", "|b@x.org"}},
        {"friends: a@x.org, B <b@x.org>;, c@x.org", {"|a@x.org", "B|b@x.org", "|c@x.org"}},
        {"undisclosed-recipients:;", {}},
        {"<@relay.org:joe@x.org>", {"|joe@x.org"}},
        {"Joe (work, home) <joe@x.org>", {"Joe|joe@x.org"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> got;
        int pos = 0;
        char addr[256], name[256], part[256];
        // pos carries the place to resume from one call to the next, so it must start at 0 for
        // each list. The guard ends the loop after 20 elements, so a position that stops advancing
        // fails the test instead of hanging it.
        for (int guard = 0; guard < 20 && host_next_address(addr, sizeof addr, c.list, &pos) == 1; ++guard) {
            host_display_name(name, addr, sizeof name);
            host_address_part(part, addr, sizeof part);
            got.push_back(std::string(name) + "|" + part);
        }
        // The call that finds no further element must still write an empty string; otherwise addr
        // would keep the previous element, or be uninitialised for an empty list.
        EXPECT_STREQ(addr, "");
        EXPECT_EQ(got, c.items);
    }
    // The part is cut to seven characters and a NUL with result 1, and the angle brackets take no
    // room: "cid1@x" fits whole.
    char out[8];
    ASSERT_EQ(host_address_part(out, "<abcdefghijk@x>", sizeof out), 1);
    EXPECT_STREQ(out, "abcdefg");
    ASSERT_EQ(host_address_part(out, "<cid1@x>", sizeof out), 1);
    EXPECT_STREQ(out, "cid1@x");
}

// Unclosed brackets and quotes, source routes without a mailbox, folding inside an address, and texts
// longer than the room the splitter keeps on the stack.
TEST(StoreDecode, AddressEdgeForms) {
    const std::string long_name(700, 'n'), long_box(700, 'b');
    struct Case {
        std::string address;
        std::string name;  // "" none (result 0)
        std::string part;  // "" none (result 0)
    };
    const Case cases[] = {
        {"Joe <joe@x.org", "Joe", "joe@x.org"},
        {"\"unclosed <a@b>", "", "unclosed <a@b>"},
        {"<@relay.org>", "", ""},
        {"Ann <an\r\n\tn@x.org>", "Ann", "ann@x.org"},
        {"  <  a@b  >  ", "", "a@b"},
        {"a@b (Ann (the) Smith)", "Ann (the) Smith", "a@b"},
        {"a@b (Ann", "Ann", "a@b"},  // a comment left open keeps its last character
        {"a@b (", "", "a@b"},
        {"a@b ()", "", "a@b"},
        {"\"" + long_name + "\" <" + long_box + "@x.org>", long_name, long_box + "@x.org"},
        {"\"" + long_box + "\"@x.org (" + long_name + ")", long_name, long_box + "@x.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 40));
        // The buffers are larger than the address, so no expected value is cut. The 'Z' fill holds
        // no NUL, so the decoder has to end the string itself, also when its result is 0.
        std::vector<char> name(c.address.size() + 2, 'Z'), part(c.address.size() + 2, 'Z');
        EXPECT_EQ(host_display_name(name.data(), c.address.c_str(), name.size()), c.name.empty() ? 0 : 1);
        EXPECT_EQ(std::string(name.data()), c.name);
        EXPECT_EQ(host_address_part(part.data(), c.address.c_str(), part.size()), c.part.empty() ? 0 : 1);
        EXPECT_EQ(std::string(part.data()), c.part);
    }
    // A long list splits as a short one does.
    const std::string list = long_name + " <" + long_box + "@x.org>, ;, c@x.org";
    // One byte more than the list is room for its longest possible element and the NUL.
    std::vector<char> out(list.size() + 1);
    int pos = 0;
    ASSERT_EQ(host_next_address(out.data(), out.size(), list.c_str(), &pos), 1);
    EXPECT_EQ(std::string(out.data()), long_name + " <" + long_box + "@x.org>");
    // The second call passes over the empty element and the stray ";" to reach the last address.
    ASSERT_EQ(host_next_address(out.data(), out.size(), list.c_str(), &pos), 1);
    EXPECT_STREQ(out.data(), "c@x.org");
    EXPECT_EQ(host_next_address(out.data(), out.size(), list.c_str(), &pos), 0);
    // At the end the position rests on the list's terminating NUL.
    EXPECT_EQ(pos, static_cast<int>(list.size()));
}

}  // namespace
