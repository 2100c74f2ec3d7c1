// Folder tree lookup and names over a real host root in a temporary directory: full names, lookup with
// INBOX in any case and exact comparison otherwise, decoded client names that must find nothing, the
// wildcard match, folder identity; and over a broken tree (a parent cycle, a chain too deep) that every
// walk must survive.
#include "server/mail/fold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/root.h"
#include "host/table.h"
#include "host/users.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"
#include "tests/host/test_root.h"

namespace {

class FoldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            testroot::make(root_, "/tmp/zz_fold_XXXXXX", {{"alice", "secret"}, {"bob", "hunter2"}}));
        table_fill(&table_);
        ASSERT_EQ(mod_host_install(&table_), 1);
        store_ = g_host->host_store_open("alice", "secret", 2);
        ASSERT_NE(store_, nullptr);
    }
    void TearDown() override {
        if (store_ != nullptr) g_host->host_store_close(store_, 0);
        mutf7_set_default_charset(nullptr);
        testroot::remove(root_);
    }

    FolderEntry create(const char* leaf, int32_t parent = 0, int holder = 0) {
        FolderEntry e{};
        EXPECT_NE(g_host->host_folder_create(store_, holder, leaf, 0, parent, &e), 0) << leaf;
        return e;
    }
    FolderEntry inbox() {
        FolderEntry e{};
        EXPECT_GE(g_host->host_folder_entry(store_, 0, -1, &e), 1);
        return e;
    }
    // The id imap_find_folder finds for `name`, 0 when it finds nothing.
    int32_t find(const std::string& name) {
        FolderEntry e{};
        return imap_find_folder(store_, name.c_str(), &e) == 1 ? e.id : 0;
    }

    std::string root_;
    HostFunctionTable table_{};
    StoreContext* store_ = nullptr;
};

TEST_F(FoldTest, FullNames) {
    const FolderEntry y = create("2008", 0, 1);
    const FolderEntry a = create("Archive", y.id);
    const FolderEntry s = create("Sent", a.id);
    const FolderEntry n = create("Notes");
    const struct {
        FolderEntry entry;
        const char* name;
        int path_result;
    } rows[] = {{y, "2008", 0},
                {a, "2008/Archive", 1},
                {s, "2008/Archive/Sent", 1},
                {n, "Notes", 0},
                {inbox(), "INBOX", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char out[256];
        ASSERT_EQ(imap_folder_full_name(store_, &row.entry, out, sizeof out), 1);
        EXPECT_STREQ(out, row.name);
        EXPECT_EQ(imap_folder_path(store_, "::", &row.entry, out, sizeof out), row.path_result);
    }
    char joined[64];
    imap_folder_path(store_, "::", &s, joined, sizeof joined);
    EXPECT_STREQ(joined, "2008::Archive::Sent");

    // A buffer of exactly the name's size holds it; one byte less holds nothing, and nothing past it is
    // written.
    const size_t need = std::strlen("2008/Archive/Sent") + 1;
    for (size_t size : {need, need - 1, size_t(5), size_t(1)}) {
        SCOPED_TRACE(size);
        std::vector<char> out(size + 4, 'Z');
        EXPECT_EQ(imap_folder_full_name(store_, &s, out.data(), size), size == need ? 1 : 0);
        EXPECT_STREQ(out.data(), size == need ? "2008/Archive/Sent" : "");
        EXPECT_EQ(std::string(out.data() + size, 4), "ZZZZ");
    }
    EXPECT_EQ(imap_folder_full_name(store_, &s, joined, 0), 0);
}

TEST_F(FoldTest, FindByFullName) {
    const int32_t in = inbox().id;
    const FolderEntry y = create("2008", 0, 1);
    const FolderEntry a = create("Archive", y.id);
    const FolderEntry s = create("Sent", a.id);
    const FolderEntry top = create("Archive");
    const FolderEntry notes = create("Notes");
    const std::map<std::string, int32_t> rows = {
        {"INBOX", in},
        {"inbox", in},
        {"Inbox", in},
        {"2008", y.id},
        {"2008/Archive", a.id},
        {"2008/Archive/Sent", s.id},
        {"Archive", top.id},
        {"Notes", notes.id},
        {"archive", 0},  // every name but INBOX is compared exactly
        {"notes", 0},
        {"2008/archive/Sent", 0},
        {"Sent", 0},
        {"Archive/Sent", 0},
        {"2008/Archive/", 0},
        {"/2008", 0},
        {"2008//Archive", 0},
        {"INBOX/Sent", 0},
        {"", 0},
        {MUTF7_NO_NAME, 0},
        {"Notes\x01", 0},
        {std::string(600, 'x'), 0},
    };
    for (const auto& [name, id] : rows) {
        SCOPED_TRACE(name.substr(0, 40));
        EXPECT_EQ(find(name), id);
    }
    // A sibling that differs only in case is a folder of its own.
    const FolderEntry lower = create("archive");
    EXPECT_EQ(find("archive"), lower.id);
    EXPECT_EQ(find("Archive"), top.id);

    FolderEntry e{};
    ASSERT_EQ(imap_find_folder(store_, "2008/Archive/Sent", &e), 1);
    EXPECT_STREQ(e.leaf, "Sent");
    EXPECT_EQ(e.parent_id, a.id);
    EXPECT_NE(e.folder, nullptr);
    ASSERT_EQ(imap_find_folder(store_, "2008", &e), 1);
    EXPECT_EQ(e.kind, FOLDER_KIND_HOLDER);
}

TEST_F(FoldTest, EmptyTreeFindsOnlyInbox) {
    g_host->host_store_close(store_, 0);
    store_ = g_host->host_store_open("bob", "hunter2", 2);
    ASSERT_NE(store_, nullptr);
    EXPECT_EQ(find("inbox"), inbox().id);
    EXPECT_NE(find("inbox"), 0);
    EXPECT_EQ(find("Notes"), 0);
    EXPECT_EQ(find("*"), 0);
}

// A client's name that does not decode exactly finds nothing, not the folder that remains when the
// characters the decoder cannot take are dropped.
TEST_F(FoldTest, DecodedNamesFindOnlyWhatTheClientNamed) {
    const FolderEntry ab = create("AB");
    const FolderEntry umlaut = create("Entw\xfcrfe");
    const FolderEntry amp = create("R&D");
    const struct {
        const char* sent;
        int exact;
        int32_t id;
    } rows[] = {
        {"AB", 1, ab.id},    {"Entw&APw-rfe", 1, umlaut.id},
        {"R&-D", 1, amp.id}, {"A&Ti0-B", 0, 0},  // U+4E2D: the table cannot hold it
        {"A&AEE-B", 0, 0},                       // an encoded ASCII letter
        {"A&A/w-B", 0, 0},                       // a character outside the alphabet
        {"A&A-B", 0, 0},                         // a lone base64 character
        {"Entw&APw", 1, 0},                      // unterminated: taken as sent, and no folder has that name
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sent);
        char decoded[256];
        EXPECT_EQ(mutf7_decode_name(decoded, row.sent, sizeof decoded), row.exact);
        EXPECT_EQ(find(decoded), row.id);
    }
    // Through LIST's road: the full name encodes to what the client sends back.
    char full[256];
    char encoded[mutf7_encoded_size(sizeof full)];
    ASSERT_EQ(imap_folder_full_name(store_, &umlaut, full, sizeof full), 1);
    ASSERT_EQ(mutf7_encode_name(encoded, full, sizeof encoded), 1);
    EXPECT_STREQ(encoded, "Entw&APw-rfe");
}

TEST_F(FoldTest, IdentityIsTheFolderNotTheLeaf) {
    const FolderEntry a = create("A");
    const FolderEntry b = create("B");
    const FolderEntry sent_a = create("Sent", a.id);
    const FolderEntry sent_b = create("Sent", b.id);
    EXPECT_EQ(fold_same_entry(&sent_a, &sent_b), 0);  // the same leaf, two folders
    EXPECT_EQ(fold_same_folder(sent_a.folder, sent_b.folder), 0);
    ASSERT_NE(g_host->host_folder_rename(store_, sent_a.id, "Outbox"), 0);
    FolderEntry renamed{};
    ASSERT_EQ(imap_find_folder(store_, "A/Outbox", &renamed), 1);
    EXPECT_EQ(fold_same_entry(&renamed, &sent_a), 1);  // another leaf, the same folder
    EXPECT_EQ(fold_same_folder(renamed.folder, sent_a.folder), 1);

    const FolderEntry in1 = inbox();
    const FolderEntry in2 = inbox();
    EXPECT_EQ(fold_same_folder(in1.folder, in2.folder), 1);
    EXPECT_EQ(fold_same_folder(in1.folder, sent_b.folder), 0);
    // Folder names identify mailboxes without regard to case.
    Folder upper{};
    for (size_t i = 0; i + 1 < sizeof upper.name && in1.folder->name[i] != '\0'; i++)
        upper.name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in1.folder->name[i])));
    EXPECT_EQ(fold_same_folder(&upper, in1.folder), 1);
    EXPECT_EQ(fold_same_folder(nullptr, in1.folder), 0);
    EXPECT_EQ(fold_same_entry(&in1, nullptr), 0);
    EXPECT_EQ(fold_is_inbox("iNbOx"), 1);
    EXPECT_EQ(fold_is_inbox("INBOX/"), 0);
    EXPECT_EQ(fold_is_inbox(nullptr), 0);
}

TEST(FoldWildcard, Match) {
    const struct {
        const char* pattern;
        const char* name;
        int match;
    } rows[] = {
        {"*", "Notes", 1},
        {"*", "2008/Archive/Sent", 1},
        {"*", "", 1},
        {"%", "Notes", 1},
        {"%", "2008/Archive", 0},
        {"2008/%", "2008/Archive", 1},
        {"2008/%", "2008/Archive/Sent", 0},
        {"2008/*", "2008/Archive", 1},
        {"2008/*", "2008/Archive/Sent", 1},
        {"INBOX%", "INBOX", 1},
        {"INBOX*", "INBOX", 1},
        {"a**", "a", 1},
        {"%/%", "x/y", 1},
        {"%/%", "x/y/z", 0},
        {"%/Sent", "Archive/Sent", 1},
        {"*box", "Inbox", 1},
        {"notes", "Notes", 1},
        {"Notes", "Notes2", 0},
        {"Note", "Notes", 0},
        {"", "", 1},
        {"", "a", 0},
        {"\x84", "\x8e", 1},  // code page 437 a-umlaut and its capital
        {"*/%/*", "a/b/c", 1},
        {"%a%", "xyz", 0},
        {MUTF7_NO_NAME, "INBOX", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.name);
        EXPECT_EQ(imap_wildcard_match(row.pattern, row.name), row.match);
    }
    EXPECT_EQ(imap_wildcard_match(nullptr, "a"), 0);
    EXPECT_EQ(imap_wildcard_match("a", nullptr), 0);
}

// Patterns that make a backtracking matcher take exponential time, and names longer than any full name.
TEST(FoldWildcard, HostilePatternsAndLongNames) {
    const std::string many(400, 'a');
    std::string stars;
    for (int i = 0; i < 60; i++) stars += "*a%";
    EXPECT_EQ(imap_wildcard_match((stars + "b").c_str(), many.c_str()), 0);
    EXPECT_EQ(imap_wildcard_match(stars.c_str(), many.c_str()), 1);
    const std::string long_name = std::string(5000, 'x') + "/end";
    EXPECT_EQ(imap_wildcard_match("*/end", long_name.c_str()), 1);
    EXPECT_EQ(imap_wildcard_match("%/end", long_name.c_str()), 1);
    EXPECT_EQ(imap_wildcard_match("%", long_name.c_str()), 0);
}

// A host tree whose parent links loop or run deeper than a full name may: every walk ends.
struct FakeNode {
    int32_t id;
    int32_t parent;
    std::string leaf;
};
std::vector<FakeNode> g_fake;

bool fake_fill(int32_t id, FolderEntry* out) {
    for (const FakeNode& n : g_fake) {
        if (n.id != id) continue;
        *out = FolderEntry{n.leaf.c_str(), FOLDER_KIND_BOTH, n.id, n.parent, nullptr};
        return true;
    }
    return false;
}
int fake_entry(StoreContext*, int, int index, FolderEntry* out) {
    if (index < 0 || static_cast<size_t>(index) >= g_fake.size()) return 0;
    return fake_fill(g_fake[static_cast<size_t>(index)].id, out) ? 1 : 0;
}
int fake_parent(StoreContext*, int32_t id, FolderEntry* out) {
    return id != 0 && fake_fill(id, out) ? 1 : 0;
}

TEST(FoldBrokenTree, CyclesAndDepthEnd) {
    HostFunctionTable table{};
    table.host_folder_entry = fake_entry;
    table.host_folder_parent = fake_parent;
    ASSERT_EQ(mod_host_install(&table), 1);
    g_fake = {{1, 2, "a"}, {2, 1, "b"}, {3, 3, "self"}};
    // A chain of FOLD_DEPTH_MAX levels under id 100 builds; one level more does not.
    std::string chain;
    for (int i = 0; i <= FOLD_DEPTH_MAX; i++) {
        g_fake.push_back({100 + i, i == 0 ? 0 : 99 + i, "L" + std::to_string(i)});
        if (i < FOLD_DEPTH_MAX) chain += (i ? "/L" : "L") + std::to_string(i);
    }
    char out[FOLD_NAME_SIZE];
    for (int32_t id : {1, 2, 3}) {
        SCOPED_TRACE(id);
        FolderEntry e{};
        ASSERT_TRUE(fake_fill(id, &e));
        EXPECT_EQ(imap_folder_full_name(nullptr, &e, out, sizeof out), 0);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(imap_folder_path(nullptr, "/", &e, out, sizeof out), -1);
    }
    FolderEntry deepest_ok{};
    FolderEntry too_deep{};
    ASSERT_TRUE(fake_fill(100 + FOLD_DEPTH_MAX - 1, &deepest_ok));
    ASSERT_TRUE(fake_fill(100 + FOLD_DEPTH_MAX, &too_deep));
    ASSERT_EQ(imap_folder_full_name(nullptr, &deepest_ok, out, sizeof out), 1);
    EXPECT_EQ(out, chain);
    EXPECT_EQ(imap_folder_full_name(nullptr, &too_deep, out, sizeof out), 0);

    FolderEntry found{};
    EXPECT_EQ(imap_find_folder(nullptr, "b/a", &found), 0);
    EXPECT_EQ(imap_find_folder(nullptr, "self", &found), 0);
    EXPECT_EQ(imap_find_folder(nullptr, (chain + "/L32").c_str(), &found), 0);
    ASSERT_EQ(imap_find_folder(nullptr, chain.c_str(), &found), 1);
    EXPECT_EQ(found.id, 100 + FOLD_DEPTH_MAX - 1);
    g_fake.clear();
}

}  // namespace
