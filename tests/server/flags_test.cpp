// The flags table without a mailbox: names to flags, and each combination of flags as FETCH and as a
// flag notice write it.
#include "server/proto/flags.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The lookup ignores case but needs the backslash and the whole word: "Seen", "\Seen2" and an
// empty word all give -1, as do flags the table does not hold, such as \Flagged.
TEST(FlagsTest, NamesFindTheirFlag) {
    const struct {
        const char* word;
        int index;
    } cases[] = {{"\\Seen", 0},     {"\\SEEN", 0},    {"\\answered", 1}, {"\\Draft", 2},  {"\\DELETED", 3},
                 {"\\Flagged", -1}, {"\\Recent", -1}, {"Seen", -1},      {"\\Seen2", -1}, {"", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(imap_flag_index(c.word), c.index);
    }
    EXPECT_EQ(imap_flags[0].host_bit, HOST_FLAG_SEEN);
    // \Deleted has no host bit in its table entry, so its state cannot be read through host_bit as
    // \Seen's can.
    EXPECT_EQ(imap_flags[3].host_bit, 0u);
}

// The notice form is in capitals and puts \DRAFT before \ANSWERED. Either the host's or the
// module's deleted bit lists \Deleted, and both together list it once; HOST_FLAG_MIME adds no
// word.
TEST(FlagsTest, ListsInEachFormsOrderAndSpelling) {
    const struct {
        uint32_t host_flags;
        uint32_t module_bits;
        const char* fetch;
        const char* notice;
    } cases[] = {
        {0, 0, "", ""},
        {HOST_FLAG_SEEN, 0, "\\Seen", "\\SEEN"},
        {HOST_FLAG_SEEN | HOST_FLAG_ANSWERED | HOST_FLAG_DRAFT, 0, "\\Seen \\Answered \\Draft",
         "\\SEEN \\DRAFT \\ANSWERED"},
        {HOST_FLAG_ANSWERED, IMAP_MODULE_DELETED, "\\Answered \\Deleted", "\\ANSWERED \\DELETED"},
        {HOST_FLAG_DELETED | HOST_FLAG_MIME, 0, "\\Deleted", "\\DELETED"},
        {HOST_FLAG_SEEN | HOST_FLAG_ANSWERED | HOST_FLAG_DRAFT | HOST_FLAG_DELETED, IMAP_MODULE_DELETED,
         "\\Seen \\Answered \\Draft \\Deleted", "\\SEEN \\DRAFT \\ANSWERED \\DELETED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fetch);
        Message m{};
        m.host_flags = c.host_flags;
        m.module_bits = c.module_bits;
        // The longest list here is 31 characters, so nothing in these rows is cut.
        char out[64];
        EXPECT_EQ(imap_flags_text(&m, IMAP_FLAGS_FETCH, out, sizeof out), std::string(c.fetch).size());
        EXPECT_STREQ(out, c.fetch);
        EXPECT_EQ(imap_flags_text(&m, IMAP_FLAGS_NOTICE, out, sizeof out), std::string(c.notice).size());
        EXPECT_STREQ(out, c.notice);
    }
    // A short buffer is cut and terminated; the whole length is still reported.
    Message all{};
    all.host_flags = HOST_FLAG_SEEN | HOST_FLAG_ANSWERED;
    char small[8];
    // 5 for \Seen, 1 for the space and 9 for \Answered make 15; the eight-byte buffer keeps seven
    // characters and the terminator.
    EXPECT_EQ(imap_flags_text(&all, IMAP_FLAGS_FETCH, small, sizeof small), 15u);
    EXPECT_STREQ(small, "\\Seen \\");
}

}  // namespace
