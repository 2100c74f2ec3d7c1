// LIST, LSUB, SUBSCRIBE and UNSUBSCRIBE over a real host root and real loopback connections: patterns
// against a tree, reply names (modified UTF-7, quoted unless an atom), the attack path, wildcards that
// must not backtrack, the subscription file (a damaged one, one that cannot be written, two sessions of
// one user changing it at once).
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <thread>

#include "cmd_session.h"
#include "server/cmd/fold_list.h"
#include "server/mail/fold.h"
#include "server/proto/mutf7.h"

namespace {

using cmdtest::Client;

class FoldListTest : public cmdtest::CmdTest {
protected:
    // The tree of most tests: 2008 (holder) / Archive / Sent, Notes, "My Mail", Entwürfe, 100%.
    void make_tree(Client& c) {
        const FolderEntry y = create(c, "2008", 0, 1);
        const FolderEntry a = create(c, "Archive", y.id);
        create(c, "Sent", a.id);
        create(c, "Notes");
        create(c, "My Mail");
        create(c, "Entw\xfcrfe");
        create(c, "100%");
        create(c, "a\"b\\c");
    }
};

TEST_F(FoldListTest, ReplyNames) {
    const struct {
        const char* name;
        const char* reply;
    } rows[] = {
        {"INBOX", "INBOX"},
        {"Notes", "Notes"},
        {"", "\"\""},
        {"My Mail", "\"My Mail\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"100%", "\"100%\""},
        {"x*", "\"x*\""},
        {"a]b", "\"a]b\""},
        {"(x)", "\"(x)\""},
        {"{5}", "\"{5}\""},
        {"Entw\xfcrfe", "Entw&APw-rfe"},
        {"Entw\xfcrfe 2", "\"Entw&APw-rfe 2\""},
        {"A&B", "A&-B"},
        {"a+b,c-d.e", "a+b,c-d.e"},
        {"tab\tx", "tab&AAk-x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char out[FOLD_REPLY_NAME_SIZE];
        ASSERT_EQ(fold_reply_name(out, sizeof out, row.name), 1);
        EXPECT_STREQ(out, row.reply);
        // One byte short of the room it needs holds nothing.
        char small[64];
        const size_t need = std::strlen(row.reply) + 1;
        EXPECT_EQ(fold_reply_name(small, need - 1, row.name), 0);
        EXPECT_STREQ(small, "");
    }
    // The longest full name fits the reply buffer whatever its bytes.
    const std::string worst(FOLD_NAME_SIZE - 1, '\xe4');
    char out[FOLD_REPLY_NAME_SIZE];
    EXPECT_EQ(fold_reply_name(out, sizeof out, worst.c_str()), 1);
    EXPECT_EQ(fold_reply_name(out, sizeof out, std::string(FOLD_NAME_SIZE, 'a').c_str()), 0);
}

TEST_F(FoldListTest, ListPatterns) {
    Client& c = connect_client();
    make_tree(c);
    const std::string inbox = "* LIST (\\NoInferiors) \"/\" INBOX\r\n";
    const std::string y = "* LIST (\\Noselect) \"/\" 2008\r\n";
    const std::string a = "* LIST () \"/\" 2008/Archive\r\n";
    const std::string s = "* LIST () \"/\" 2008/Archive/Sent\r\n";
    const std::string n = "* LIST () \"/\" Notes\r\n";
    const std::string m = "* LIST () \"/\" \"My Mail\"\r\n";
    const std::string e = "* LIST () \"/\" Entw&APw-rfe\r\n";
    const std::string p = "* LIST () \"/\" \"100%\"\r\n";
    const std::string q = "* LIST () \"/\" \"a\\\"b\\\\c\"\r\n";
    const std::string ok = "A1 OK LIST completed.\r\n";
    const struct {
        const char* args;
        std::string lines;
    } rows[] = {
        {"\"\" \"\"", "* LIST (\\Noselect) \"/\" \"\"\r\n"},
        {"\"\" *", inbox + p + y + a + s + e + m + n + q},  // the host's order
        {"\"\" %", inbox + p + y + e + m + n + q},
        {"Archive %", inbox + p + y + e + m + n + q},  // the reference is not used
        {"\"\" 2008/%", a},
        {"\"\" 2008/*", a + s},
        {"\"\" %/%", a},
        {"\"\" %/Sent", ""},
        {"\"\" */Sent", s},
        {"\"\" inbox", inbox},
        {"\"\" *box", inbox},
        {"\"\" INBOX*", inbox},
        {"\"\" notes", n},
        {"\"\" \"My Mail\"", m},
        {"\"\" Entw&APw-rfe", e},
        {"\"\" Entw&AP*", ""},  // an unterminated run is matched as sent
        {"\"\" ENTW*", e},
        {"\"\" a&A/w-b", ""},  // does not decode exactly: matches nothing
        {"\"\" nothing", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        EXPECT_EQ(reply(c, std::string("A1 LIST ") + row.args, 1), row.lines + ok);
    }
    for (const char* line : {"A2 LIST", "A2 LIST \"\"", "A2 LIST \"\" \"open", "A2 LIST \"open"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(reply(c, line, 0), "A2 BAD Syntax error in LIST command.\r\n");
    }
}

// Patterns that a backtracking matcher takes exponential time over finish at once against long names.
TEST_F(FoldListTest, WildcardsDoNotBacktrack) {
    Client& c = connect_client();
    const std::string leaf(200, 'a');
    const FolderEntry top = create(c, leaf.c_str(), 0, 1);
    create(c, std::string(40, 'a').c_str(), top.id);
    std::string stars, percents;
    for (int i = 0; i < 60; ++i) {
        stars += "*a";
        percents += "%a";
    }
    EXPECT_EQ(reply(c, "A1 LIST \"\" " + stars + "b", 1), "A1 OK LIST completed.\r\n");
    EXPECT_EQ(reply(c, "A1 LIST \"\" " + percents + "b", 1), "A1 OK LIST completed.\r\n");
    EXPECT_EQ(reply(c, "A1 LIST \"\" " + percents + "%/*", 1),
              "* LIST () \"/\" " + leaf + "/" + std::string(40, 'a') + "\r\nA1 OK LIST completed.\r\n");
    EXPECT_EQ(reply(c, "A1 LSUB \"\" " + stars + "b", 1), "A1 OK LSUB completed.\r\n");
}

TEST_F(FoldListTest, OverlongListArgumentIsAnAttack) {
    const std::string a253(253, 'a'), a254(254, 'a'), a300(300, 'a');
    const struct {
        std::string args;
        uint32_t acl_flags;
        bool attack;
    } rows[] = {
        {"\"\" " + a253, 0, false},
        {a253 + " x", 0, false},
        {a254 + " x", 0, true},
        {"\"\" " + a254, 0, true},
        {"\"\" " + a300, 0, true},
        {"\"\" \"" + a254 + "\"", CONN_ACL_NO_BLACKLIST, true},
        {"\"\" " + std::string(130, 'a') + "&APw-" + std::string(120, 'b'), 0, false},  // 251 decoded
    };
    int attacks = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.substr(0, 20) + " " + std::to_string(row.args.size()));
        stb_reset();
        Client& c = connect_client();
        c.s.acl_flags = row.acl_flags;
        const std::string out = reply(c, "A1 LIST " + row.args, row.attack ? -1 : 1);
        if (!row.attack) {
            EXPECT_EQ(out, "A1 OK LIST completed.\r\n");
            EXPECT_FALSE(stb_is_listed("127.0.0.1"));
            continue;
        }
        ++attacks;
        EXPECT_EQ(out, "* BAD Buffer overflow attack detected; terminating connection.\r\n");
        EXPECT_EQ(stb_is_listed("127.0.0.1") != 0, row.acl_flags == 0);
        const std::vector<std::string> logs = c.logs();
        EXPECT_NE(std::find(logs.begin(), logs.end(), "Attempted buffer overflow attack in LIST command"),
                  logs.end());
        EXPECT_EQ(cmdtest::counter(MOD_STAT_ATTACKS), attacks);
    }
    // LSUB takes the same lengths.
    stb_reset();
    Client& c = connect_client();
    EXPECT_EQ(reply(c, "A1 LSUB " + a254 + " " + a254, 1), "A1 OK LSUB completed.\r\n");
    EXPECT_FALSE(stb_is_listed("127.0.0.1"));
}

TEST_F(FoldListTest, SubscribeUnsubscribeAndLsub) {
    Client& c = connect_client();
    make_tree(c);
    EXPECT_EQ(reply(c, "A1 LSUB \"\" *", 1), "A1 OK LSUB completed.\r\n");
    EXPECT_EQ(reply(c, "A1 LSUB \"\" \"\"", 1),
              "* LSUB (\\Noselect) \"/\" \"\"\r\nA1 OK LSUB completed.\r\n");
    for (const char* name : {"Notes", "NOTES", "2008", "2008/Archive", "Gone", "inbox", "\"My Mail\"",
                             "Entw&APw-rfe", "entw&APw-rfe", "\"\""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reply(c, std::string("S1 SUBSCRIBE ") + name, 1), "S1 OK SUBSCRIBE completed.\r\n");
    }
    // One line per name whatever its case; names in their 8-bit form.
    EXPECT_EQ(read_file(subs_file()), "Notes\n2008\n2008/Archive\nGone\ninbox\nMy Mail\nEntw\xfcrfe\n\n");
    EXPECT_EQ(reply(c, "A2 LSUB \"\" *", 1),
              "* LSUB () \"/\" Notes\r\n"
              "* LSUB (\\Noselect) \"/\" 2008\r\n"
              "* LSUB () \"/\" 2008/Archive\r\n"
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" Gone\r\n"
              "* LSUB (\\NoInferiors) \"/\" inbox\r\n"
              "* LSUB () \"/\" \"My Mail\"\r\n"
              "* LSUB () \"/\" Entw&APw-rfe\r\n"
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" \"\"\r\n"
              "A2 OK LSUB completed.\r\n");
    EXPECT_EQ(reply(c, "A3 LSUB Archive 2008/%", 1),
              "* LSUB () \"/\" 2008/Archive\r\nA3 OK LSUB completed.\r\n");

    EXPECT_EQ(reply(c, "U1 UNSUBSCRIBE notes", 1), "U1 OK UNSUBSCRIBE completed.\r\n");
    EXPECT_EQ(reply(c, "U2 UNSUBSCRIBE Notes", 0), "U2 NO That object is not subscribed.\r\n");
    EXPECT_EQ(reply(c, "U3 UNSUBSCRIBE a&A/w-b", 0), "U3 NO That object is not subscribed.\r\n");
    EXPECT_EQ(read_file(subs_file()), "2008\n2008/Archive\nGone\ninbox\nMy Mail\nEntw\xfcrfe\n\n");
    for (const char* name :
         {"2008", "2008/archive", "GONE", "INBOX", "\"my mail\"", "ENTW&APw-RFE", "\"\""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reply(c, std::string("U4 UNSUBSCRIBE ") + name, 1), "U4 OK UNSUBSCRIBE completed.\r\n");
    }
    // The last one gone, the file goes too.
    EXPECT_FALSE(exists(subs_file()));
    EXPECT_EQ(reply(c, "A4 LSUB \"\" *", 1), "A4 OK LSUB completed.\r\n");

    for (const char* line : {"B1 SUBSCRIBE", "B1 SUBSCRIBE \"open"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(reply(c, line, 0), "B1 BAD Syntax error in SUBSCRIBE command.\r\n");
    }
    EXPECT_EQ(reply(c, "B2 UNSUBSCRIBE", 0), "B2 BAD Syntax error in UNSUBSCRIBE command.\r\n");
    EXPECT_EQ(reply(c, "B3 LSUB \"\"", 0), "B3 BAD Syntax error in LSUB command.\r\n");
}

// Names that do not decode exactly, or that hold a control byte, are refused and never reach the file.
TEST_F(FoldListTest, SubscribeRefusesNamesItCannotKeep) {
    Client& c = connect_client();
    for (const std::string& name :
         {std::string("a&A/w-b"), std::string("&Ti0-"), std::string("x&AP-"), std::string("\"a\\nb\""),
          std::string("\"a\\rb\""), std::string("&AAE-"), std::string("&AH8-"), std::string(300, 'n')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reply(c, "S1 SUBSCRIBE " + name, 0), "S1 NO Invalid mailbox name.\r\n");
    }
    EXPECT_FALSE(exists(subs_file()));
    // Taken as sent: an '&' without a run, and an unterminated run.
    EXPECT_EQ(reply(c, "S2 SUBSCRIBE Box&AP", 1), "S2 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(reply(c, "S2 SUBSCRIBE A&-B", 1), "S2 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(read_file(subs_file()), "Box&AP\nA&B\n");
    EXPECT_EQ(reply(c, "A1 LSUB \"\" *", 1),
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" Box&-AP\r\n"
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" A&-B\r\n"
              "A1 OK LSUB completed.\r\n");
}

// A damaged file: CR LF line ends, an empty line, a line too long to be a name, a NUL byte, a last line
// without its line end. What can be a name is kept and written back; the rest is skipped and logged.
TEST_F(FoldListTest, DamagedSubscriptionFile) {
    Client& c = connect_client();
    create(c, "Beta");
    ASSERT_EQ(system(("mkdir -p '" + user_dir() + "'").c_str()), 0);
    const std::string name254(254, 'k');
    std::string text = "Alpha\r\n\nBeta\n" + std::string(300, 'x') + "\n" + name254 + "\r\n" +
                       std::string("Ga\0mma\n", 7) + std::string(255, 'y') + "\nTrunc";
    write_file(subs_file(), text);
    EXPECT_EQ(reply(c, "A1 LSUB \"\" *", 1),
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" Alpha\r\n"
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" \"\"\r\n"
              "* LSUB () \"/\" Beta\r\n"
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" " +
                  name254 +
                  "\r\n"
                  "* LSUB (\\NoSelect \\NoInferiors) \"/\" Trunc\r\n"
                  "A1 OK LSUB completed.\r\n");
    EXPECT_NE(history().find("IMAPSUB.WM: 3 damaged line(s) skipped"), std::string::npos) << history();
    EXPECT_EQ(reply(c, "S1 SUBSCRIBE New", 1), "S1 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(read_file(subs_file()), "Alpha\n\nBeta\n" + name254 + "\nTrunc\nNew\n");

    // An empty file is an empty list.
    write_file(subs_file(), "");
    EXPECT_EQ(fold_subs_load(&c.s), 1);
    EXPECT_EQ(c.s.subscriptions.count, 0);
}

// A change that cannot be written answers NO and leaves the file and the list as they were; a file that
// cannot be read is never overwritten.
TEST_F(FoldListTest, FailedSaveUndoesTheChange) {
    Client& c = connect_client();
    EXPECT_EQ(reply(c, "S1 SUBSCRIBE One", 1), "S1 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(reply(c, "S1 SUBSCRIBE Two", 1), "S1 OK SUBSCRIBE completed.\r\n");
    // A file size limit below the list's text makes every write fail.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {3, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(reply(c, "S2 SUBSCRIBE Three", 0), "S2 NO Cannot save the subscription list.\r\n");
    EXPECT_EQ(c.s.subscriptions.count, 2);
    EXPECT_EQ(reply(c, "U1 UNSUBSCRIBE one", 0), "U1 NO Cannot save the subscription list.\r\n");
    EXPECT_EQ(c.s.subscriptions.count, 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_EQ(read_file(subs_file()), "One\nTwo\n");
    EXPECT_EQ(reply(c, "A1 LSUB \"\" *", 1),
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" One\r\n"
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" Two\r\n"
              "A1 OK LSUB completed.\r\n");
    EXPECT_NE(history().find("IMAPSUB.WM could not be written"), std::string::npos) << history();
    EXPECT_EQ(reply(c, "S3 SUBSCRIBE Three", 1), "S3 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(read_file(subs_file()), "One\nTwo\nThree\n");

    // The file's place taken by a directory: nothing is read, nothing written over it.
    ASSERT_EQ(system(("rm -f '" + subs_file() + "' && mkdir '" + subs_file() + "' && touch '" + subs_file() +
                      "/keep'")
                         .c_str()),
              0);
    EXPECT_EQ(reply(c, "S4 SUBSCRIBE Four", 0), "S4 NO Cannot save the subscription list.\r\n");
    EXPECT_EQ(reply(c, "U2 UNSUBSCRIBE One", 0), "U2 NO Cannot save the subscription list.\r\n");
    EXPECT_EQ(reply(c, "A2 LSUB \"\" *", 1), "A2 OK LSUB completed.\r\n");
    EXPECT_TRUE(exists(subs_file() + "/keep"));
}

// Two sessions of one user: each change starts from the file, so neither loses the other's.
TEST_F(FoldListTest, TwoSessionsShareTheFile) {
    Client& a = connect_client();
    Client& b = connect_client();
    EXPECT_EQ(reply(b, "B1 LSUB \"\" *", 1), "B1 OK LSUB completed.\r\n");  // b's list is loaded, empty
    EXPECT_EQ(reply(a, "A1 SUBSCRIBE Alpha", 1), "A1 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(reply(b, "B2 SUBSCRIBE Beta", 1), "B2 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(read_file(subs_file()), "Alpha\nBeta\n");
    EXPECT_EQ(reply(a, "A2 UNSUBSCRIBE alpha", 1), "A2 OK UNSUBSCRIBE completed.\r\n");
    EXPECT_EQ(reply(b, "B3 LSUB \"\" *", 1),
              "* LSUB (\\NoSelect \\NoInferiors) \"/\" Beta\r\nB3 OK LSUB completed.\r\n");
    EXPECT_EQ(reply(b, "B4 UNSUBSCRIBE Alpha", 0), "B4 NO That object is not subscribed.\r\n");

    // Changes from two threads at once (without the store bracket of the dispatcher): all of them land.
    constexpr int per_thread = 40;
    auto worker = [](ImapSession* s, char prefix) {
        for (int i = 0; i < per_thread; ++i) {
            const std::string name = std::string(1, prefix) + std::to_string(i);
            fold_subs_add(s, name.c_str());
            if (i % 4 == 3) fold_subs_remove(s, (std::string(1, prefix) + std::to_string(i - 1)).c_str());
        }
    };
    std::thread ta(worker, &a.s, 'a');
    std::thread tb(worker, &b.s, 'b');
    ta.join();
    tb.join();
    ASSERT_EQ(fold_subs_load(&a.s), 1);
    std::multiset<std::string> names;
    for (ListNode* n = a.s.subscriptions.head; n != nullptr; n = n->next)
        names.insert(static_cast<const char*>(n->data));
    std::multiset<std::string> want = {"Beta"};
    for (char prefix : {'a', 'b'}) {
        for (int i = 0; i < per_thread; ++i) {
            if (i % 4 != 2) want.insert(std::string(1, prefix) + std::to_string(i));
        }
    }
    EXPECT_EQ(names, want);
}

TEST_F(FoldListTest, FreeKeepsTheListSetUp) {
    Client& c = connect_client();
    ImapSession fresh{};
    EXPECT_EQ(fold_subs_free(&fresh), 1);
    EXPECT_EQ(fresh.subscriptions.item_size, 0);
    EXPECT_EQ(reply(c, "S1 SUBSCRIBE One", 1), "S1 OK SUBSCRIBE completed.\r\n");
    EXPECT_EQ(c.s.subscriptions.count, 1);
    EXPECT_EQ(fold_subs_free(&c.s), 1);
    EXPECT_EQ(c.s.subscriptions.count, 0);
    EXPECT_NE(c.s.subscriptions.item_size, 0);
    EXPECT_EQ(read_file(subs_file()), "One\n");
    // No directory for the user: nothing loaded, nothing saved.
    std::strcpy(c.s.user, "nobody");
    EXPECT_EQ(fold_subs_load(&c.s), 0);
    EXPECT_EQ(fold_subs_save(&c.s), 0);
    EXPECT_EQ(reply(c, "S2 SUBSCRIBE Two", 0), "S2 NO Cannot save the subscription list.\r\n");
}

}  // namespace
