// Connection control: strict addresses, the file parser with good and bad lines, the lookup rules, the
// legacy wildcards, the file written and read back (replaced atomically), and lookups racing a reload.
#include "server/ops/acl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/config_root.h"

namespace {

using Lines = std::vector<std::string>;

uint32_t ip(const char* text) {
    return inet_addr(text);
}

// Lists are compared in their text form, entry by entry and in order, which spares the tests from
// looking into the nodes. lines() takes whichever list it is given, while flags_for asks the
// global acl_list.
class AclTest : public ConfigRoot {
protected:
    // The entries of the list as file lines.
    static Lines lines(List* list) {
        // The walk takes no lock of its own, so it belongs where no other thread is changing the
        // list.
        Lines out;
        char line[ACL_LINE_SIZE];
        for (ListNode* n = list->head; n; n = n->next) {
            acl_format_line(list, n, line, sizeof(line));
            out.emplace_back(line);
        }
        return out;
    }
    // Flags that govern `address`, or -1 when no entry holds it.
    static long flags_for(const char* address) {
        // A marker value: a lookup that finds nothing must leave the caller's flags as they were.
        uint32_t flags = 12345;
        if (!acl_lookup(&acl_list, ip(address), &flags)) {
            EXPECT_EQ(flags, 12345u);
            return -1;
        }
        // A found entry may have flags 0, so a miss needs a value of its own. Where long has 64
        // bits, even the flags 4294967295 stay distinct from -1.
        return static_cast<long>(flags);
    }
};

TEST_F(AclTest, StrictDottedDecimal) {
    const struct {
        const char* text;
        const char* parsed;  // null: refused
    } cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"010.001.002.003", "10.1.2.3"},  // decimal, never octal
        {"10.1.2", nullptr},
        {"10.1.2.3.4", nullptr},
        {"10.1.2.256", nullptr},
        {"10..2.3", nullptr},
        {"10.1.2.", nullptr},
        {"0x0a.1.2.3", nullptr},
        {"10.1.2.3 ", nullptr},
        {" 10.1.2.3", nullptr},
        {"10.1.2.-3", nullptr},
        {"1000.1.2.3", nullptr},
        {"167838211", nullptr},
        {"a.b.c.d", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker again: refused text must not write to the output, not even the parts read
        // before the error.
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(acl_parse_address(c.text, &address), c.parsed ? 1 : 0);
        if (c.parsed)
            EXPECT_EQ(address, ip(c.parsed));
        else
            EXPECT_EQ(address, 0xDEADBEEF);
    }
}

TEST_F(AclTest, FileLinesGoodAndBad) {
    // A line can end in three ways: added, dropped silently or dropped with a note in the history.
    // The return value tells the first from the other two, and the history tells those apart.
    const struct {
        const char* line;
        const char* entry;  // the entry's file line, or null when nothing is added
        bool logged;        // the history says the line was ignored
    } cases[] = {
        {"6 192.168.1.1", "6 192.168.1.1", false},
        {"1 10.0.0.9 10.0.0.1", "1 10.0.0.1 10.0.0.9", false},  // a range is put in order
        {"0 10.0.0.1 10.0.0.9\r\n", "0 10.0.0.1 10.0.0.9", false},
        {"2   10.0.0.1", "2 10.0.0.1", false},
        {"4 10.0.0.1 ", "4 10.0.0.1", false},
        {"1 0.0.0.0 255.255.255.255", "1 0.0.0.0 255.255.255.255", false},
        {"0 255.255.255.255", "0 255.255.255.255", false},
        {"16 1.2.3.4", "16 1.2.3.4", false},  // unknown bits are kept
        {"5", nullptr, false},                // no blank: skipped silently
        {"", nullptr, false},
        {"1 10.1", nullptr, true},  // never widened into a range
        {"1 10.0.0.1 10.1", nullptr, true},
        {"1 10.0.0.1 host", nullptr, true},
        {"1 300.1.1.1", nullptr, true},
        {"# comment", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts with an empty list and an empty history, so the comparisons see the
        // result of one line.
        acl_init(&acl_list);
        stw_history_reset();
        EXPECT_EQ(acl_parse_line(&acl_list, c.line), c.entry ? 1 : 0);
        EXPECT_EQ(lines(&acl_list), c.entry ? Lines{c.entry} : Lines{});
        if (c.logged) {
            std::string shown = c.line;
            // The note quotes the line in full and is the sole record, so a line refused for two
            // reasons must not be reported twice.
            EXPECT_EQ(history(), Lines{"Connection-control entry ignored: '" + shown + "'"});
        } else {
            EXPECT_TRUE(history().empty());
        }
    }
}

TEST_F(AclTest, LookupRules) {
    // A single address wins over a range wherever it stands.
    for (bool single_first : {false, true}) {
        // Both file orders are tried, since a search that stops at the first hit would pass one of
        // them.
        SCOPED_TRACE(single_first);
        acl_init(&acl_list);
        if (single_first) acl_parse_line(&acl_list, "0 10.1.2.3");
        acl_parse_line(&acl_list, "1 10.0.0.0 10.255.255.255");
        if (!single_first) acl_parse_line(&acl_list, "0 10.1.2.3");
        // Here 0 is a hit: the single entry's flags are returned, not the 1 of the range around
        // it.
        EXPECT_EQ(flags_for("10.1.2.3"), 0);
        EXPECT_EQ(flags_for("10.1.2.4"), 1);
        EXPECT_EQ(flags_for("11.0.0.0"), -1);
    }
    // The narrowest range wins; on equal spans the earlier one; the whole space governs the rest.
    acl_init(&acl_list);
    acl_parse_line(&acl_list, "1 0.0.0.0 255.255.255.255");
    acl_parse_line(&acl_list, "2 192.168.0.0 192.168.255.255");
    acl_parse_line(&acl_list, "4 192.168.1.0 192.168.1.255");
    acl_parse_line(&acl_list, "6 192.168.1.0 192.168.1.255");
    // Four entries hold this address. The two spans of 256 addresses beat the one of 65536 and the
    // whole space, and of those two the first added, with flags 4, wins over the one with 6.
    EXPECT_EQ(flags_for("192.168.1.77"), 4);
    EXPECT_EQ(flags_for("192.168.2.1"), 2);
    EXPECT_EQ(flags_for("8.8.8.8"), 1);
    // The upper end of a range belongs to it, even at the highest address there is.
    EXPECT_EQ(flags_for("255.255.255.255"), 1);
    uint32_t flags = 0;
    // A short address is refused, not completed; the lookup answers 0 although the whole space is
    // listed.
    EXPECT_EQ(acl_lookup_text(&acl_list, "192.168.1", &flags), 0);
}

TEST_F(AclTest, LegacyWildcards) {
    const struct {
        const char* value;
        const char* entry;
    } cases[] = {
        {"10.1.0.0", "1 10.1.0.0 10.1.255.255"},
        {"10.0.5.0", "1 10.0.5.0 10.255.5.255"},
        {"0.0.0.0", "1 0.0.0.0 255.255.255.255"},
        {"10.1.2.3", "1 10.1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        acl_init(&acl_list);
        EXPECT_EQ(acl_add_wildcard(&acl_list, c.value, 1), 1);
        EXPECT_EQ(lines(&acl_list), Lines{c.entry});
    }
    acl_init(&acl_list);
    EXPECT_EQ(acl_add_wildcard(&acl_list, "10.1", 1), 0);
    // The refused value must not leave a half-made entry behind.
    EXPECT_EQ(acl_list.count, 0);
}

TEST_F(AclTest, DisplayTextAndFlagsOfANode) {
    // New entries go to the end, so after these two lines the head is the range and the tail the
    // single address.
    acl_parse_line(&acl_list, "5 10.0.0.1 10.0.0.9");
    acl_parse_line(&acl_list, "2 10.0.0.20");
    char text[ACL_LINE_SIZE];
    EXPECT_EQ(acl_format_range(acl_list.head, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "10.0.0.1 - 10.0.0.9");
    EXPECT_EQ(acl_format_range(acl_list.tail, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "10.0.0.20");
    EXPECT_EQ(acl_entry_flags(acl_list.head), 5u);
    EXPECT_EQ(acl_format_range(nullptr, text, sizeof(text)), 0);
    // The buffer still held the previous address, so this shows that a null node clears it.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(acl_entry_flags(nullptr), 0u);
    // The size includes the closing NUL, so 8 leaves seven characters: "5 10.0.".
    acl_format_line(&acl_list, acl_list.head, text, 8);  // bounded
    EXPECT_STREQ(text, "5 10.0.");
    acl_format_line(&acl_list, acl_list.head, text, 16);  // cut inside the range's second address
    EXPECT_STREQ(text, "5 10.0.0.1 10.0");
    // 14 leaves thirteen characters: eight for the first address, three for the dash with its
    // blanks and two of the second address.
    acl_format_range(acl_list.head, text, 14);
    EXPECT_STREQ(text, "10.0.0.1 - 10");
}

TEST_F(AclTest, WrittenAndReadBack) {
    acl_parse_line(&acl_list, "1 10.0.0.0 10.255.255.255");
    acl_parse_line(&acl_list, "6 192.168.1.1");
    // The largest 32-bit value; it has to be written as unsigned and read back without being cut
    // or turned negative.
    acl_parse_line(&acl_list, "4294967295 255.255.255.255");
    ASSERT_EQ(acl_write_file(&acl_list, "ZAZIVOVU.ACL", "ZazivovU"), 1);
    EXPECT_EQ(read_file("ZAZIVOVU.ACL"),
              "1 10.0.0.0 10.255.255.255\n6 192.168.1.1\n4294967295 255.255.255.255\n");
    EXPECT_EQ(listing().size(), 2u);  // logs/ and the file: no temporary left

    List other{};
    // Read into a separate list, so the comparison can't pass on entries left over from the
    // writing.
    ASSERT_EQ(acl_read_file(&other, (root_ + "/ZAZIVOVU.ACL").c_str()), 1);
    EXPECT_EQ(lines(&other), lines(&acl_list));
    acl_clear(&other);
}

TEST_F(AclTest, ReadReplacesTheListAndKeepsItWhenTheFileIsMissing) {
    acl_parse_line(&acl_list, "1 9.9.9.9");
    // A missing file gives 0 and leaves the entries alone; they are not replaced by an empty list.
    EXPECT_EQ(acl_read_file(&acl_list, "ZAZIVOVU.ACL"), 0);
    EXPECT_EQ(lines(&acl_list), Lines{"1 9.9.9.9"});
    EXPECT_EQ(acl_file_missing("ZAZIVOVU.ACL"), 1);

    write_file("ZAZIVOVU.ACL",
               "0 1.1.1.1\r\nbroken\n1 2.2.2\n" + std::string(300, '7') + " 3.3.3.3\n4 4.4.4.4");
    ASSERT_EQ(acl_read_file(&acl_list, "ZAZIVOVU.ACL"), 1);
    EXPECT_EQ(lines(&acl_list), (Lines{"0 1.1.1.1", "4 4.4.4.4"}));
    // Two notes for three bad lines: "broken" has no blank and is skipped silently. The long line
    // gives one note, so its rest must not be taken for a line of its own.
    ASSERT_EQ(history().size(), 2u);
    EXPECT_EQ(history()[0], "Connection-control entry ignored: '1 2.2.2'");
    // Finding the text at position 0 is a test for the beginning; how much of the long line is
    // quoted is left open.
    EXPECT_EQ(history()[1].rfind("Connection-control entry ignored: '777", 0), 0u);
    EXPECT_EQ(acl_file_missing("ZAZIVOVU.ACL"), 0);
}

// A reload tells a missing file from one that exists but cannot be read; only the latter sets the flag
// that keeps the writer from saving a list without the file's entries over it.
TEST_F(AclTest, ReloadTellsMissingFromUnreadable) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table can't capture anything and get the
        // path as an argument.
        void (*make)(const std::string& path);
        int result;
        uint8_t unreadable;
        Lines list;  // the list afterwards (it holds "1 9.9.9.9" before)
        const char* warning;
    };
    // The results are 0 for missing, 1 for read and -1 for unreadable. A directory and a link to
    // itself fail for root as well, which a file without read permission would not.
    const Case cases[] = {
        {"missing", [](const std::string&) {}, 0, 0, {"1 9.9.9.9"}, nullptr},
        {"readable",
         [](const std::string& p) { std::ofstream(p) << "2 1.2.3.4\n"; },
         1,
         0,
         {"2 1.2.3.4"},
         nullptr},
        {"a directory",
         [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
         -1,
         1,
         {"1 9.9.9.9"},
         "Warning: ZAZIVOVU.ACL cannot be read (Is a directory)"},
        {"a symbolic link to itself",
         [](const std::string& p) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); },
         -1,
         1,
         {"1 9.9.9.9"},
         "Warning: ZAZIVOVU.ACL cannot be read (Too many levels of symbolic links)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = root_ + "/ZAZIVOVU.ACL";
        // The case before may have left a file, a directory or a link under this name; rm -rf
        // removes any of the three, and the link itself rather than its target.
        std::system(("rm -rf '" + path + "'").c_str());
        acl_init(&acl_list);
        stw_history_reset();
        // The flag starts at the opposite of what is expected: 0 before an unreadable file, 1
        // before the others, so a reload that leaves it alone fails.
        acl_file_unreadable.store(c.result == -1 ? 0 : 1);  // each result sets the flag itself
        acl_parse_line(&acl_list, "1 9.9.9.9");
        c.make(path);
        EXPECT_EQ(acl_reload_file(&acl_list, "ZAZIVOVU.ACL"), c.result);
        EXPECT_EQ(acl_file_unreadable.load(), c.unreadable);
        EXPECT_EQ(lines(&acl_list), c.list);
        if (c.warning) {
            ASSERT_EQ(history().size(), 1u);
            EXPECT_EQ(history()[0].rfind(c.warning, 0), 0u) << history()[0];
        } else {
            EXPECT_TRUE(history().empty());
        }
    }
}

TEST_F(AclTest, FailedWriteKeepsTheOldFile) {
    write_file("ZAZIVOVU.ACL", "0 1.1.1.1\n");
    acl_parse_line(&acl_list, "1 2.2.2.2");
    // The directory does not exist, so nothing can be created in it.
    EXPECT_EQ(acl_write_file(&acl_list, (root_ + "/missing/ZAZIVOVU.ACL").c_str(), nullptr), 0);
    ASSERT_EQ(mkdir((root_ + "/dir.ACL").c_str(), 0700), 0);
    // A directory can't be replaced by a file, so this write fails even though its surroundings
    // are writable.
    EXPECT_EQ(acl_write_file(&acl_list, "dir.ACL", nullptr), 0);
    EXPECT_EQ(read_file("ZAZIVOVU.ACL"), "0 1.1.1.1\n");
    EXPECT_EQ(listing().size(), 3u);  // logs/, the file and dir.ACL: no temporary left
}

// Lookups on one thread while another reloads the file: every lookup sees one whole list or the other.
TEST_F(AclTest, LookupsNeverSeeAHalfLoadedList) {
    std::string a, b;
    for (int i = 0; i < 200; i++) a += "1 10.0." + std::to_string(i) + ".1\n";
    a += "2 10.9.9.9\n";
    b = "4 10.9.9.9\n";
    write_file("a.acl", a);
    write_file("b.acl", b);
    // Loaded before the thread starts, so its first lookup already has an entry to find.
    ASSERT_EQ(acl_read_file(&acl_list, "a.acl"), 1);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread looker([&] {
        while (!done.load()) {
            uint32_t flags = 0;
            // Failures are counted in an atomic and judged on the main thread after the join.
            if (acl_lookup(&acl_list, ip("10.9.9.9"), &flags) != 1 || (flags != 2 && flags != 4)) bad++;
        }
    });
    // Starts with b because a is already loaded, so every round really changes the list.
    for (int i = 0; i < 100; i++) ASSERT_EQ(acl_read_file(&acl_list, i % 2 ? "a.acl" : "b.acl"), 1);
    // Has to come before the join, as the looking thread runs until it sees this.
    done = true;
    looker.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
