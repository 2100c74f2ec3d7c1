// CREATE, DELETE and RENAME over a real host root: the tree each leaves, normalised and refused names
// (INBOX, depth, control bytes, inexact mUTF-7), the existence log line, open folders and holders with
// children, the UID map file and the subscription of a deleted mailbox, renames that change the leaf, the
// parent or both (case changes included), RENAME of INBOX, and host refusals part-way that leave the tree as
// it was.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/cmd/mailbox_cmds.h"
#include "server/mail/subs.h"
#include "tests/server/mailbox_session.h"

namespace {

using mailbox_test::MailboxTest;
using mailbox_test::Session;

using Tree = std::vector<std::string>;

const std::string HOLDER = ":2";
const std::string MAILBOX = ":3";

// Host slots that refuse on demand: a leaf, a move, the n-th message move, the n-th folder open.
std::string g_refused_leaf;
int g_moves_allowed = -1;  // host_msg_move calls that still succeed; -1 all
int g_opens_allowed = -1;  // host_folder_open calls that still succeed; -1 all
bool g_refuse_folder_move = false;

int refusing_create(StoreContext* store, int holder, const char* leaf, int a, int32_t parent,
                    FolderEntry* out) {
    if (leaf != nullptr && g_refused_leaf == leaf) return 0;
    return host_folder_create(store, holder, leaf, a, parent, out);
}
int refusing_folder_move(StoreContext* store, int32_t id, int32_t parent) {
    return g_refuse_folder_move ? 0 : host_folder_move(store, id, parent);
}
int refusing_msg_move(Message* message, Folder* destination) {
    if (g_moves_allowed == 0) return 0;
    if (g_moves_allowed > 0) --g_moves_allowed;
    return host_msg_move(message, destination);
}
int refusing_open(Folder* folder, int a, int b) {
    if (g_opens_allowed == 0) return 0;
    if (g_opens_allowed > 0) --g_opens_allowed;
    return host_folder_open(folder, a, b);
}

class FolderTest : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        g_refused_leaf.clear();
        g_moves_allowed = -1;
        g_opens_allowed = -1;
        g_refuse_folder_move = false;
        g_host->host_folder_create = refusing_create;
        g_host->host_folder_move = refusing_folder_move;
        g_host->host_msg_move = refusing_msg_move;
        g_host->host_folder_open = refusing_open;
    }
    // Runs the lines in a fresh session and expects each to answer OK.
    void make(const std::vector<std::string>& lines) {
        Session& c = open_session();
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            EXPECT_EQ(run(c, "P0 " + line), 1);
            EXPECT_EQ(c.output().substr(0, 6), "P0 OK ");
        }
    }
    std::string subs_file() { return mail("alice/IMAPSUB.WM"); }
};

TEST_F(FolderTest, CreateMakesMissingLevelsAsHolders) {
    struct Case {
        const char* name;
        Tree tree;
    };
    const std::string levels_32 = [] {
        std::string s = "l";
        for (int i = 2; i <= 32; ++i) s += "/l";
        return s;
    }();
    const Case cases[] = {
        {"a/b/c", {"a" + HOLDER, "a/b" + HOLDER, "a/b/c" + MAILBOX}},
        {"a/b/", {"a" + HOLDER, "a/b" + HOLDER}},
        {"a//b", {"a" + HOLDER, "a/b" + MAILBOX}},
        {"/a/b", {"a" + HOLDER, "a/b" + MAILBOX}},
        {"\"My Mail\"", {"My Mail" + MAILBOX}},
        {"&AOQ-&-x", {"\xe4&x" + MAILBOX}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset_mail();
        Session& c = open_session();
        EXPECT_EQ(run(c, std::string("A1 CREATE ") + k.name), 1);
        EXPECT_EQ(c.output(), "A1 OK CREATE complete.\r\n");
        EXPECT_EQ(tree(), k.tree);
    }
    // 32 levels are made, the 32nd the mailbox.
    reset_mail();
    Session& c = open_session();
    EXPECT_EQ(run(c, "A2 CREATE " + levels_32), 1);
    EXPECT_EQ(c.output(), "A2 OK CREATE complete.\r\n");
    Tree t = tree();
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.back(), levels_32 + MAILBOX);
}

TEST_F(FolderTest, CreateRefusesWhatIsNoNewFolderName) {
    make({"CREATE a/b", "CREATE Top/"});
    const Tree before = tree();
    const std::string levels_33 = [] {
        std::string s = "l";
        for (int i = 2; i <= 33; ++i) s += "/l";
        return s;
    }();
    const char* const no = "NO Path or folder creation error (check folder name).";
    const char* const bad = "BAD Syntax error in CREATE command.";
    struct Case {
        std::string name;
        const char* reply;
    };
    const Case cases[] = {
        {"inbox", no},    {"/INBOX/", no}, {"INBOX/x", no},  // the host keeps the inbox free of children
        {"a/b", no},      {"a//b/", no},  // the same name once its empty levels are dropped
        {"Top", no},      {"/", no},       {"\"\"", no},
        {levels_33, no},  {"x&AAE-y", no},  // a control character
        {"&AO-", no},                       // an ill-formed run
        {"&2D3cAA-", no},                   // a character the table cannot hold
        {"", bad},        {"\"open", bad}, {std::string(256, 'n'), bad},
    };
    Session& c = open_session();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(run(c, "B1 CREATE " + k.name), 0);
        EXPECT_EQ(c.output(), std::string("B1 ") + k.reply + "\r\n");
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(FolderTest, CreateOfAnExistingNameIsLogged) {
    const std::string name = "Archive/" + std::string(50, 'y');
    make({"CREATE " + name});
    Session& c = open_session();
    EXPECT_EQ(run(c, "C1 CREATE " + name), 0);
    c.output();
    ASSERT_EQ(mailbox_test::g_host_log.size(), 1u);
    EXPECT_EQ(mailbox_test::g_host_log[0],
              "13200/20 FOLDER: Create '" + name.substr(0, 40) + "' failed - appears to exist.");
}

TEST_F(FolderTest, CreateTakesBackTheHoldersOfARefusedLeaf) {
    make({"CREATE p/"});
    g_refused_leaf = "zz";
    Session& c = open_session();
    EXPECT_EQ(run(c, "D1 CREATE p/q/r/zz"), 0);
    EXPECT_EQ(c.output(), "D1 NO Path or folder creation error (check folder name).\r\n");
    EXPECT_EQ(tree(), (Tree{"p" + HOLDER}));
}

TEST_F(FolderTest, DeleteRefusesInboxOpenFoldersAndParents) {
    make({"CREATE Open", "CREATE Parent/Child", "CREATE Both", "CREATE Both/Inner"});
    Session& a = open_session();
    Session& b = open_session();
    ASSERT_EQ(run(a, "E0 SELECT Open"), 1);
    a.output();
    const Tree before = tree();
    struct Case {
        Session* session;
        const char* name;
        const char* reply;
    };
    const Case cases[] = {
        {&a, "inbox", "NO You cannot delete INBOX."},
        {&a, "Nowhere", "NO Unable to delete that object."},
        {&a, "Open", "NO That folder is currently open and cannot be deleted."},  // this session's own
        {&b, "Open", "NO That folder is currently open and cannot be deleted."},  // another session's
        {&b, "Parent", "NO Unable to delete that object."},                       // a holder with a child
        {&b, "Both", "NO Unable to delete that object."},                         // a mailbox with a child
        {&b, "&AO-", "NO Unable to delete that object."},
        {&b, "", "BAD Syntax error in DELETE command."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(run(*k.session, std::string("E1 DELETE ") + k.name), 0);
        EXPECT_EQ(k.session->output(), std::string("E1 ") + k.reply + "\r\n");
        EXPECT_EQ(tree(), before);
    }
    // Children first, then their holders.
    for (const char* name : {"Parent/Child", "Parent", "Both/Inner", "Both"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(b, std::string("E2 DELETE ") + name), 1);
        EXPECT_EQ(b.output(), "E2 OK DELETE complete.\r\n");
    }
    EXPECT_EQ(tree(), (Tree{"Open" + MAILBOX}));
}

TEST_F(FolderTest, DeleteOfAMailboxTakesItsUidMapAndSubscription) {
    make({"CREATE Old/Box"});
    deliver_n(2, "Old/Box");
    Session& c = open_session();
    ASSERT_EQ(run(c, "F0 SELECT Old/Box"), 1);
    ASSERT_EQ(run(c, "F0 CLOSE"), 1);
    c.output();
    char path[UIDMAP_PATH_SIZE];
    ASSERT_EQ(uidmap_file_name(folder_of("Old/Box"), path, sizeof path), 1);
    ASSERT_TRUE(exists(path));
    {
        std::ofstream f(subs_file(), std::ios::binary);
        f << "Keep\nold/box\n";
    }
    EXPECT_EQ(run(c, "F1 DELETE Old/Box"), 1);
    EXPECT_EQ(c.output(), "F1 OK DELETE complete.\r\n");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(slurp(subs_file()), "Keep\n");
    EXPECT_EQ(tree(), (Tree{"Old" + HOLDER}));
}

TEST_F(FolderTest, RenameChangesLeafParentOrBoth) {
    struct Case {
        std::vector<std::string> setup;
        const char* line;
        Tree tree;
    };
    const Case cases[] = {
        {{"CREATE a/b"}, "a/b a/c", {"a" + HOLDER, "a/c" + MAILBOX}},
        {{"CREATE a/b"}, "a/b x/b", {"a" + HOLDER, "x" + HOLDER, "x/b" + MAILBOX}},
        {{"CREATE a/b"}, "a/b x/c", {"a" + HOLDER, "x" + HOLDER, "x/c" + MAILBOX}},
        {{"CREATE a/b", "CREATE x/"},
         "a/b x/y/c",
         {"a" + HOLDER, "x" + HOLDER, "x/y" + HOLDER, "x/y/c" + MAILBOX}},
        {{"CREATE a/b/c"}, "a/b top", {"a" + HOLDER, "top" + HOLDER, "top/c" + MAILBOX}},
        {{"CREATE Notes"}, "Notes notes", {"notes" + MAILBOX}},  // a change of case is carried out
        {{"CREATE Notes"}, "Notes &AOQ-", {"\xe4" + MAILBOX}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        reset_mail();
        make(k.setup);
        Session& c = open_session();
        EXPECT_EQ(run(c, std::string("G1 RENAME ") + k.line), 1);
        EXPECT_EQ(c.output(), "G1 OK RENAME complete.\r\n");
        Tree t = tree();
        Tree want = k.tree;
        std::sort(t.begin(), t.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(t, want);
    }
}

TEST_F(FolderTest, RenameRefusalsLeaveTheTreeAsItWas) {
    make({"CREATE a/b", "CREATE m", "CREATE Taken"});
    const Tree before = tree();
    struct Case {
        std::string args;
        const char* reply;
    };
    const Case cases[] = {
        {"a/b Taken", "NO The new name you have given is already in use."},
        {"a/b a/b", "NO The new name you have given is already in use."},
        {"Nowhere z", "NO No such folder."},
        {"a a/b/c", "NO Unable to move the folder as requested."},  // under itself
        {"a/b a/b/c", "NO Unable to move the folder as requested."},
        {"a/b INBOX/c", "NO Unable to move the folder as requested."},  // the inbox holds no folders
        {"a/b x/", "NO Error renaming object."},                        // no leaf
        {"a/b &AO-", "NO Error renaming object."},                      // inexact mUTF-7
        {"a/b x&AAE-", "NO Error renaming object."},                    // a control character
        {"a/b", "BAD Syntax error in RENAME command."},
        {"a/b " + std::string(240, 'n'), "BAD Syntax error in RENAME command."},
    };
    Session& c = open_session();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        EXPECT_EQ(run(c, "H1 RENAME " + k.args), 0);
        EXPECT_EQ(c.output(), std::string("H1 ") + k.reply + "\r\n");
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(FolderTest, RenameUndoesItsStepsWhenALaterOneFails) {
    make({"CREATE a/b"});
    const Tree before = tree();
    Session& c = open_session();
    // The move is refused after the leaf was renamed and the new parent made.
    g_refuse_folder_move = true;
    EXPECT_EQ(run(c, "J1 RENAME a/b x/y/c"), 0);
    EXPECT_EQ(c.output(), "J1 NO Unable to move the folder as requested.\r\n");
    EXPECT_EQ(tree(), before);
    g_refuse_folder_move = false;
    // The new parent cannot be made after the leaf was renamed.
    g_refused_leaf = "y";
    EXPECT_EQ(run(c, "J2 RENAME a/b x/y/c"), 0);
    EXPECT_EQ(c.output(), "J2 NO Error creating folder.\r\n");
    EXPECT_EQ(tree(), before);
}

TEST_F(FolderTest, RenameInboxMovesItsMessagesIntoANewFolder) {
    deliver_n(3);
    Session& c = open_session();
    EXPECT_EQ(run(c, "K1 RENAME inbox Old/Mail"), 1);
    EXPECT_EQ(c.output(), "K1 OK RENAME complete.\r\n");
    EXPECT_EQ(tree(), (Tree{"Old" + HOLDER, "Old/Mail" + MAILBOX}));
    EXPECT_EQ(loaded_messages(folder_of("INBOX")).size(), 0u);
    EXPECT_EQ(loaded_messages(folder_of("Old/Mail")).size(), 3u);
    EXPECT_EQ(g_host->host_folder_users(ctx(), folder_of("INBOX")), 0);
    EXPECT_EQ(g_host->host_folder_users(ctx(), folder_of("Old/Mail")), 0);
    // The emptied inbox can be renamed again, to a name that exists no longer counts.
    EXPECT_EQ(run(c, "K2 RENAME INBOX Old/Mail"), 0);
    EXPECT_EQ(c.output(), "K2 NO The new name you have given is already in use.\r\n");
}

TEST_F(FolderTest, RenameInboxRefusalsKeepTheTree) {
    deliver_n(3);
    Session& a = open_session();
    Session& b = open_session();
    ASSERT_EQ(run(b, "L0 EXAMINE INBOX"), 1);
    b.output();
    // Another session has the inbox selected.
    EXPECT_EQ(run(a, "L1 RENAME INBOX Old"), 0);
    EXPECT_EQ(a.output(), "L1 NO Folder in use by other connections.\r\n");
    EXPECT_EQ(tree(), Tree{});
    ASSERT_EQ(run(b, "L2 CLOSE"), 1);
    b.output();
    // The new folder cannot be opened: it goes again.
    g_opens_allowed = 1;
    EXPECT_EQ(run(a, "L3 RENAME INBOX Old/Mail"), 0);
    EXPECT_EQ(a.output(), "L3 NO Error creating folder.\r\n");
    EXPECT_EQ(tree(), Tree{});
    g_opens_allowed = -1;
    // The host refuses the second message: the first stays moved.
    g_moves_allowed = 1;
    EXPECT_EQ(run(a, "L4 RENAME INBOX Old"), 0);
    EXPECT_EQ(a.output(), "L4 NO Data error during message copy to new folder.\r\n");
    EXPECT_EQ(tree(), (Tree{"Old" + MAILBOX}));
    EXPECT_EQ(loaded_messages(folder_of("INBOX")).size(), 2u);
    EXPECT_EQ(loaded_messages(folder_of("Old")).size(), 1u);
}

}  // namespace
