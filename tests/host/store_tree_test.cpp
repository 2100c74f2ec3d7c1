// The folder tree: enumeration without INBOX, ids, the create/rename/move/delete rules, directories named by
// id for the folder's life, and folders added by another process while a store is open.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "tests/host/store_fixture.h"

namespace {

class StoreTreeTest : public StoreRoot {
protected:
    void SetUp() override {
        StoreRoot::SetUp();
        ctx_ = host_store_open("alice", "secret", 2);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        if (ctx_ != nullptr) host_store_close(ctx_, 0);
        StoreRoot::TearDown();
    }
    int32_t create(const char* leaf, int32_t parent = 0, int holder = 0) {
        FolderEntry e{};
        return host_folder_create(ctx_, holder, leaf, 0, parent, &e) != 0 ? e.id : 0;
    }
    std::vector<std::string> names() { return list_names(ctx_); }
    int32_t inbox_id() {
        FolderEntry e{};
        return host_folder_entry(ctx_, 0, -1, &e) >= 1 ? e.id : 0;
    }

    StoreContext* ctx_ = nullptr;
};

TEST_F(StoreTreeTest, EnumerationAndEntries) {
    int32_t a = create("Archive");
    int32_t y = create("2008", a);
    int32_t s = create("Sent", y);
    int32_t h = create("Holder", 0, 1);
    create("archive");  // differs only in case: a folder of its own
    ASSERT_TRUE(a && y && s && h);
    EXPECT_EQ(names(), (std::vector<std::string>{"Archive", "Archive/2008", "Archive/2008/Sent", "Holder",
                                                 "archive"}));
    FolderEntry e{};
    ASSERT_EQ(host_folder_entry(ctx_, 0, -1, &e), 1);
    EXPECT_STREQ(e.leaf, "INBOX");
    EXPECT_EQ(e.kind, FOLDER_KIND_MAILBOX);
    EXPECT_NE(e.id, 0);
    EXPECT_NE(e.folder, nullptr);
    std::set<int32_t> ids;
    std::set<std::string> folder_names;
    for (int i = 0; host_folder_entry(ctx_, 0, i, &e) >= 1; ++i) {
        SCOPED_TRACE(e.leaf);
        EXPECT_NE(e.id, 0);
        EXPECT_NE(std::string(e.leaf), "INBOX");
        ids.insert(e.id);
        if (std::string(e.leaf) == "Holder") {
            EXPECT_EQ(e.kind, FOLDER_KIND_HOLDER);
            EXPECT_EQ(e.folder, nullptr);
        } else {
            EXPECT_EQ(e.kind, FOLDER_KIND_BOTH);
            ASSERT_NE(e.folder, nullptr);
            std::string n = e.folder->name;
            std::transform(n.begin(), n.end(), n.begin(), ::tolower);
            folder_names.insert(n);
        }
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(folder_names.size(), 4u);  // unique without regard to case
    EXPECT_EQ(host_folder_parent(ctx_, 0, &e), 0);
    EXPECT_EQ(host_folder_parent(ctx_, 9999, &e), 0);
    ASSERT_NE(host_folder_parent(ctx_, y, &e), 0);
    EXPECT_STREQ(e.leaf, "2008");
    EXPECT_EQ(e.parent_id, a);
}

TEST_F(StoreTreeTest, CreateRules) {
    const int32_t in_id = inbox_id();
    int32_t work = create("Work");
    int32_t holder = create("Holder", 0, 1);
    ASSERT_TRUE(work && holder);
    struct Case {
        const char* leaf;
        int32_t parent;
        bool ok;
    };
    const Case cases[] = {
        {"Work", 0, false},                              // duplicate under one parent
        {"work", 0, true},                               // case makes another folder
        {"INBOX", 0, false},                             // the inbox's name at the top
        {"inbox", 0, false},     {"INBOX", work, true},  // below the top it is an ordinary name
        {"", 0, false},                                  // empty leaf
        {"a\tb", 0, false},                              // control characters
        {"a\nb", 0, false},      {"a\x7f", 0, false},   {"a/b", 0, false},        // the delimiter
        {"..", 0, false},        {".", 0, false},                                 // path steps
        {"...", 0, true},        {".a", 0, true},       {"Child", in_id, false},  // INBOX holds no folders
        {"Child", 12345, false},                                                  // unknown parent
        {"Child", work, true},  // a created mailbox holds children
        {"Child", holder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        EXPECT_EQ(create(c.leaf, c.parent) != 0, c.ok);
    }
    EXPECT_EQ(create(std::string(256, 'x').c_str()), 0);
    EXPECT_NE(create(std::string(255, 'x').c_str()), 0);
    // The full name counts, not the leaf.
    int32_t deep = create(std::string(250, 'd').c_str());
    ASSERT_NE(deep, 0);
    EXPECT_EQ(create("12345", deep), 0);
    EXPECT_NE(create("1234", deep), 0);
    // Directories are named by id, never by the name.
    DIR* d = opendir(mail("alice").c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* de = readdir(d)) {
        std::string n = de->d_name;
        SCOPED_TRACE(n);
        EXPECT_TRUE(
            n == "." || n == ".." || n == "inbox" || n == "folders.tree" || n == "folders.lock" ||
            (n.size() == 8 && n[0] == 'f' && n.find_first_not_of("0123456789", 1) == std::string::npos));
    }
    closedir(d);
}

TEST_F(StoreTreeTest, RenameMoveDeleteRules) {
    const int32_t in_id = inbox_id();
    int32_t a = create("A");
    int32_t b = create("B");
    int32_t a1 = create("A1", a);
    int32_t a11 = create("A11", a1);
    int32_t holder = create("H", 0, 1);
    ASSERT_TRUE(a && b && a1 && a11 && holder);
    FolderEntry e{};
    ASSERT_NE(host_folder_parent(ctx_, a1, &e), 0);
    Folder* f = e.folder;
    std::string dir = folder_dir(f);

    struct Case {
        const char* what;
        std::function<int()> op;
        bool ok;
    };
    const Case cases[] = {
        {"rename to a sibling's name", [&] { return host_folder_rename(ctx_, b, "A"); }, false},
        {"rename to INBOX at the top", [&] { return host_folder_rename(ctx_, b, "Inbox"); }, false},
        {"rename INBOX", [&] { return host_folder_rename(ctx_, in_id, "X"); }, false},
        {"rename to an empty leaf", [&] { return host_folder_rename(ctx_, b, ""); }, false},
        {"rename with a control character", [&] { return host_folder_rename(ctx_, b, "B\r"); }, false},
        {"rename unknown", [&] { return host_folder_rename(ctx_, 999, "Z"); }, false},
        {"rename to its own name", [&] { return host_folder_rename(ctx_, b, "B"); }, true},
        {"rename", [&] { return host_folder_rename(ctx_, a1, "Renamed"); }, true},
        {"move under itself", [&] { return host_folder_move(ctx_, a, a); }, false},
        {"move under its child", [&] { return host_folder_move(ctx_, a, a11); }, false},
        {"move under INBOX", [&] { return host_folder_move(ctx_, b, in_id); }, false},
        {"move INBOX", [&] { return host_folder_move(ctx_, in_id, a); }, false},
        {"move under unknown", [&] { return host_folder_move(ctx_, b, 999); }, false},
        {"move", [&] { return host_folder_move(ctx_, a1, b); }, true},
        {"move under a holder", [&] { return host_folder_move(ctx_, a, holder); }, true},
        {"move to the top", [&] { return host_folder_move(ctx_, a, 0); }, true},
        {"delete with children", [&] { return host_folder_delete(ctx_, b); }, false},
        {"delete INBOX", [&] { return host_folder_delete(ctx_, in_id); }, false},
        {"delete unknown", [&] { return host_folder_delete(ctx_, 999); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op() != 0, c.ok);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "B/Renamed", "B/Renamed/A11", "H"}));
    // Renames and moves change only the tree: the Folder and its directory stay.
    ASSERT_NE(host_folder_parent(ctx_, a1, &e), 0);
    EXPECT_EQ(e.folder, f);
    EXPECT_EQ(folder_dir(f), dir);

    // A moved folder may not collide with a sibling at its new place.
    int32_t dup = create("Renamed");
    EXPECT_EQ(host_folder_move(ctx_, dup, b), 0);

    // Delete: refused while open, then the directory goes with the module's files in it.
    ASSERT_NE(host_folder_parent(ctx_, a11, &e), 0);
    std::string a11_dir = folder_dir(e.folder);
    { std::ofstream(a11_dir + "/FOLDER.WNM") << "V 1\n"; }
    ASSERT_EQ(host_folder_open(e.folder, 0, 0), 1);
    EXPECT_EQ(host_folder_delete(ctx_, a11), 0);
    host_folder_release(e.folder);
    EXPECT_NE(host_folder_delete(ctx_, a11), 0);
    EXPECT_FALSE(exists(a11_dir));
    EXPECT_EQ(host_folder_parent(ctx_, a11, &e), 0);
    EXPECT_NE(host_folder_delete(ctx_, holder), 0);

    // The tree survives a restart, and ids are not reused.
    host_store_close(ctx_, 0);
    ctx_ = host_store_open("alice", "secret", 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "B/Renamed", "Renamed"}));
    int32_t fresh = create("New");
    for (int32_t old : {a, b, a1, a11, holder, dup}) EXPECT_NE(fresh, old);
}

TEST_F(StoreTreeTest, FoldersAddedByAnotherProcessAppear) {
    int32_t work = create("Work");
    ASSERT_NE(work, 0);
    EXPECT_EQ(names().size(), 1u);
    // deliver and import make missing folders on disk while the store is open.
    ASSERT_EQ(deliver("alice", "Work/2024/Q1", "Subject: x\n\ny\n"), 1);
    ASSERT_EQ(deliver("alice", "Lists", "Subject: x\n\ny\n"), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Lists", "Work", "Work/2024", "Work/2024/Q1"}));
    // This process's next change keeps them.
    ASSERT_NE(create("Later"), 0);
    host_store_close(ctx_, 0);
    ctx_ = host_store_open("alice", "secret", 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"Later", "Lists", "Work", "Work/2024", "Work/2024/Q1"}));
    FolderEntry e{};
    for (int i = 0; host_folder_entry(ctx_, 0, i, &e) >= 1; ++i) {
        if (std::string(e.leaf) != "Q1") continue;
        ASSERT_EQ(host_folder_open(e.folder, 0, 0), 1);
        EXPECT_EQ(e.folder->count, 1);
    }
    // Bad names are refused by deliver too.
    for (const char* bad : {"Work//x", "/Work", "Work/", "a\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(deliver("alice", bad, "Subject: x\n\ny\n"), 0);
    }
}

// A damaged tree file keeps only lines that make a tree: the first line of an id, and nodes whose parents
// lead to the top.
TEST_F(StoreTreeTest, ADamagedTreeKeepsWhatMakesATree) {
    struct Case {
        const char* what;
        const char* lines;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a chain", "2 0 2 A\n3 2 3 B\n", {"A", "A/B"}},
        {"an id twice", "2 0 3 A\n2 0 3 B\n", {"A"}},
        {"a cycle", "2 3 3 A\n3 2 3 B\n4 0 3 C\n", {"C"}},
        {"a missing parent", "2 9 3 A\n3 0 3 B\n", {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_store_close(ctx_, 0);
        {
            std::ofstream out(mail("alice/folders.tree"), std::ios::binary | std::ios::trunc);
            out << c.lines;
        }
        ctx_ = host_store_open("alice", "secret", 2);
        ASSERT_NE(ctx_, nullptr);
        EXPECT_EQ(names(), c.names);
    }
}

}  // namespace
