// SELECT, EXAMINE, CLOSE and EXPUNGE over a real host root: the announcement of a mailbox, names that are
// not folders, the attack length, read-only sessions (nothing removed, UIDs still kept), removal of
// \Deleted messages with their sequence numbers, a host that refuses a removal, other sessions on the
// mailbox, the UID map across store reopens, and new mail numbered once for two sessions.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "server/cmd/mailbox_cmds.h"
#include "tests/server/mailbox_session.h"

namespace {

using mailbox_test::MailboxTest;
using mailbox_test::Session;

constexpr uint32_t CLOCK = 1700000000;
uint32_t fixed_clock() {
    return CLOCK;
}

const char* const FLAGS_LINES =
    "* 0 RECENT\r\n"
    "* FLAGS (\\Deleted \\Draft \\Seen \\Answered)\r\n";
const char* const PERMANENT_LINE =
    "* OK [PERMANENTFLAGS (\\Deleted \\Draft \\Seen \\Answered)] Settable message flags\r\n";

class SelectTest : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        uidmap_set_clock(fixed_clock);
    }

    // Marks messages (1-based) of a folder \Seen through the host.
    void mark_seen(const char* folder, const std::vector<int>& seqs) {
        Folder* f = folder_of(folder);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(g_host->host_folder_open(f, 0, 0), 1);
        std::vector<Message*> list = messages(f);
        for (int seq : seqs) {
            list[static_cast<size_t>(seq - 1)]->host_flags |= HOST_FLAG_SEEN;
            ASSERT_EQ(g_host->host_msg_save(list[static_cast<size_t>(seq - 1)]), 1);
        }
        g_host->host_folder_release(f);
    }
    // Marks messages (1-based) of the session's selected mailbox \Deleted, as STORE does.
    static void mark_deleted(Session& c, const std::vector<int>& seqs) {
        for (int seq : seqs)
            imap_msg_by_seq(&c.s, static_cast<uint32_t>(seq))->module_bits |= IMAP_MODULE_DELETED;
    }
    static std::vector<uint32_t> uids_of(Session& c) {
        std::vector<uint32_t> out;
        for (ListNode* n = c.s.folder->messages->head; n != nullptr; n = n->next)
            out.push_back(static_cast<Message*>(n->data)->uid);
        return out;
    }
    // `validity`: the clock for the user's first map; each later new map of the user takes one more.
    static std::string announcement(int exists, const char* unseen, uint32_t uidnext,
                                    uint32_t validity = CLOCK) {
        return "* " + std::to_string(exists) + " EXISTS\r\n" + FLAGS_LINES + unseen + "* OK [UIDVALIDITY " +
               std::to_string(validity) + "] UID Validity\r\n" + "* OK [UIDNEXT " + std::to_string(uidnext) +
               "] Predicted next UID\r\n" + PERMANENT_LINE;
    }
};

TEST_F(SelectTest, SelectAndExamineAnnounceTheMailbox) {
    deliver_n(3);
    deliver_n(1, "Empty");
    Folder* empty = folder_of("Empty");
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(g_host->host_folder_open(empty, 0, 0), 1);
    ASSERT_EQ(g_host->host_msg_delete(messages(empty)[0], 3), 1);
    g_host->host_folder_release(empty);
    mark_seen("INBOX", {1, 2});

    struct Case {
        const char* line;
        int result;
        std::string reply;
        uint32_t read_only;
    };
    const std::string unseen3 = "* OK [UNSEEN 3] First unread message\r\n";
    const Case cases[] = {
        {"A1 SELECT INBOX", 1,
         announcement(3, unseen3.c_str(), 4) + "A1 OK [READ-WRITE] SELECT completed.\r\n", 0},
        {"A2 EXAMINE inbox", 1,
         announcement(3, unseen3.c_str(), 4) + "A2 OK [READ-ONLY] EXAMINE completed.\r\n", 1},
        {"A3 SELECT \"Empty\"", 1,
         announcement(0, "", 1, CLOCK + 1) + "A3 OK [READ-WRITE] SELECT completed.\r\n", 0},
    };
    Session& c = open_session();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        EXPECT_EQ(run(c, k.line), k.result);
        EXPECT_EQ(c.output(), k.reply);
        ASSERT_NE(c.s.folder, nullptr);
        EXPECT_EQ(c.s.read_only, k.read_only);
        EXPECT_EQ(c.s.announced_exists, static_cast<uint32_t>(c.s.folder->count));
        EXPECT_EQ(c.s.announced_uidnext, c.s.next_uid);
        EXPECT_EQ(c.s.mime_uid, -1);
    }
    // Every message seen: no UNSEEN line.
    mark_seen("INBOX", {3});
    EXPECT_EQ(run(c, "A4 SELECT INBOX"), 1);
    EXPECT_EQ(c.output(), announcement(3, "", 4) + "A4 OK [READ-WRITE] SELECT completed.\r\n");
    // Only this session holds the mailbox it has selected; the one before was released.
    EXPECT_EQ(g_host->host_folder_users(c.s.store, c.s.folder), 1);
    EXPECT_EQ(g_host->host_folder_users(c.s.store, empty), 0);
}

TEST_F(SelectTest, NamesThatAreNoMailboxAreRefused) {
    Session& c = open_session();
    ASSERT_EQ(run(c, "B0 CREATE Holder/"), 1);
    ASSERT_EQ(run(c, "B0 CREATE &AOQ-"), 1);  // "\xe4" in the default table
    c.output();
    struct Case {
        const char* line;
        int result;
        const char* reply;
    };
    const Case cases[] = {
        {"B1 SELECT Nowhere", 0, "B1 NO No such folder.\r\n"},
        {"B2 SELECT Holder", 0, "B2 NO You cannot use the SELECT command on that item.\r\n"},
        {"B3 EXAMINE Holder", 0, "B3 NO You cannot use the EXAMINE command on that item.\r\n"},
        {"B4 SELECT", 0, "B4 BAD Syntax error in SELECT command.\r\n"},
        {"B5 EXAMINE \"unterminated", 0, "B5 BAD Syntax error in EXAMINE command.\r\n"},
        // An ill-formed run finds no folder, not even one whose name it resembles.
        {"B6 SELECT &AOQ", 0, "B6 NO No such folder.\r\n"},
        {"B7 SELECT &AOQ-&-x", 0, "B7 NO No such folder.\r\n"},
        {"B8 SELECT &AO-", 0, "B8 NO No such folder.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        EXPECT_EQ(run(c, k.line), k.result);
        EXPECT_EQ(c.output(), k.reply);
        EXPECT_EQ(c.s.folder, nullptr);
    }
    // The encoded name selects the folder it names.
    EXPECT_EQ(run(c, "B9 SELECT &AOQ-"), 1);
    EXPECT_NE(c.s.folder, nullptr);
}

TEST_F(SelectTest, OverlongNamesEndTheSession) {
    struct Case {
        std::string name;
        uint32_t acl_flags;
        bool attack;
        bool blacklisted;
    };
    const Case cases[] = {
        {std::string(253, 'n'), 0, false, false},
        {std::string(254, 'n'), 0, true, true},
        {std::string(300, 'n'), 0, true, true},
        {std::string(254, 'n'), CONN_ACL_NO_BLACKLIST, true, false},
        // 250 characters of mUTF-7 that decode to 50: looked up like any short name.
        {[] {
             std::string s;
             for (int i = 0; i < 50; ++i) s += "&AOQ-";
             return s;
         }(),
         0, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.name.size()) + " characters, acl " + std::to_string(k.acl_flags));
        stb_reset();
        const int64_t attacks = mailbox_test::stat(MOD_STAT_ATTACKS);
        for (const char* word : {"SELECT", "EXAMINE"}) {
            Session& c = open_session();
            c.s.acl_flags = k.acl_flags;
            const int r = run(c, std::string("C1 ") + word + " " + k.name);
            if (!k.attack) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(c.output(), "C1 NO No such folder.\r\n");
                continue;
            }
            EXPECT_EQ(r, -1);
            EXPECT_EQ(c.output(), "* BAD Buffer overflow attack detected; terminating connection.\r\n");
            const std::vector<std::string> logs = c.logs();
            ASSERT_FALSE(logs.empty());
            EXPECT_EQ(logs[0], std::string("Attempted buffer overflow attack in ") + word + " command");
            EXPECT_EQ(stb_is_listed("127.0.0.1"), k.blacklisted ? 1 : 0);
        }
        EXPECT_EQ(mailbox_test::stat(MOD_STAT_ATTACKS) - attacks, k.attack ? 2 : 0);
    }
}

TEST_F(SelectTest, ExpungeReportsEachRemovalByItsCurrentNumber) {
    struct Case {
        std::vector<int> deleted;
        const char* lines;
        std::vector<uint32_t> left;
    };
    const Case cases[] = {
        {{2, 4}, "* 2 EXPUNGE\r\n* 3 EXPUNGE\r\n", {1, 3, 5}},
        {{2, 3}, "* 2 EXPUNGE\r\n* 2 EXPUNGE\r\n", {1, 4, 5}},
        {{1, 2, 3, 4, 5}, "* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n", {}},
        {{}, "", {1, 2, 3, 4, 5}},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.deleted));
        // A fresh folder of five messages, UIDs 1 to 5.
        const std::string name = "F" + std::to_string(++n);
        deliver_n(5, name.c_str());
        Session& c = open_session();
        ASSERT_EQ(run(c, "D1 SELECT " + name), 1);
        c.output();
        mark_deleted(c, k.deleted);
        EXPECT_EQ(run(c, "D2 EXPUNGE"), 1);
        EXPECT_EQ(c.output(), std::string(k.lines) + "D2 OK EXPUNGE complete.\r\n");
        EXPECT_EQ(uids_of(c), k.left);
        EXPECT_EQ(c.s.announced_exists, k.left.size());
        // The map lists what is left, and a reload gives the same UIDs.
        const std::string map = map_text(c.s.folder);
        for (uint32_t uid = 1; uid <= 5; ++uid) {
            const bool kept = std::find(k.left.begin(), k.left.end(), uid) != k.left.end();
            EXPECT_EQ(map.find("U " + std::to_string(uid) + " ") != std::string::npos, kept) << map;
        }
        EXPECT_EQ(map.find("X "), std::string::npos);
        ASSERT_EQ(run(c, "D3 SELECT " + name), 1);
        c.output();
        EXPECT_EQ(uids_of(c), k.left);
    }
}

TEST_F(SelectTest, ReadOnlySessionRemovesNothingButKeepsUids) {
    deliver_n(3);
    Session& c = open_session();
    ASSERT_EQ(run(c, "E1 EXAMINE INBOX"), 1);
    c.output();
    EXPECT_EQ(uids_of(c), (std::vector<uint32_t>{1, 2, 3}));
    Folder* inbox = c.s.folder;
    EXPECT_NE(map_text(inbox).find("N 4"), std::string::npos);
    mark_deleted(c, {1, 3});

    EXPECT_EQ(run(c, "E2 EXPUNGE"), 0);
    EXPECT_EQ(c.output(), "E2 NO Mailbox is read-only.\r\n");
    EXPECT_EQ(inbox->count, 3);

    // New mail still gets its UID, and the map records it.
    deliver_n(1);
    EXPECT_EQ(run(c, "E3 NOOP"), 1);
    EXPECT_EQ(c.output(), "* 4 EXISTS\r\n* OK [UIDNEXT 5] Predicted next UID\r\nE3 OK NOOP complete.\r\n");
    EXPECT_EQ(uids_of(c), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_NE(map_text(inbox).find("U 4 "), std::string::npos);

    EXPECT_EQ(run(c, "E4 CLOSE"), 1);
    EXPECT_EQ(c.output(), "E4 OK CLOSE completed.\r\n");
    EXPECT_EQ(loaded_messages(inbox).size(), 4u);
    EXPECT_EQ(c.s.folder, nullptr);
}

TEST_F(SelectTest, CloseRemovesDeletedMessagesAndReleasesTheMailbox) {
    deliver_n(6);
    Session& c = open_session();
    ASSERT_EQ(run(c, "G1 SELECT INBOX"), 1);
    c.output();
    Folder* inbox = c.s.folder;
    // Runs of neighbours: each removal frees the node the walk came from.
    mark_deleted(c, {1, 2, 4, 5, 6});
    EXPECT_EQ(run(c, "G2 CLOSE"), 1);
    EXPECT_EQ(c.output(), "G2 OK CLOSE completed.\r\n");
    EXPECT_EQ(c.s.folder, nullptr);
    EXPECT_EQ(g_host->host_folder_users(c.s.store, inbox), 0);
    std::vector<Message*> left = loaded_messages(inbox);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->uid, 3u);
    EXPECT_EQ(map_text(inbox), "V " + std::to_string(CLOCK) + "\nN 7\nU 3 " + left[0]->file_name + "\n");

    // With nothing selected CLOSE is out of state.
    EXPECT_EQ(run(c, "G3 CLOSE"), 0);
    EXPECT_EQ(c.output(), "G3 BAD Unrecognized or out-of-state command.\r\n");
    ASSERT_EQ(run(c, "G4 SELECT INBOX"), 1);
    c.output();
    mark_deleted(c, {1});
    g_host->host_store_begin(c.s.store);
    EXPECT_EQ(imap_cmd_close(c.conn, &c.s, 0, 1), 1);
    g_host->host_store_end(c.s.store);
    EXPECT_EQ(c.output(), "");
    EXPECT_EQ(loaded_messages(inbox).size(), 1u);  // the silent close removes nothing
}

int refuse_second_delete(Message* message, int mode) {
    static int calls = 0;
    if (++calls == 2) return 0;
    return host_msg_delete(message, mode);
}

TEST_F(SelectTest, MessageTheHostKeepsStaysInPlace) {
    deliver_n(4);
    g_host->host_msg_delete = refuse_second_delete;
    Session& c = open_session();
    ASSERT_EQ(run(c, "H1 SELECT INBOX"), 1);
    c.output();
    mark_deleted(c, {1, 2, 3});
    // Message 1 goes, message 2 (then number 1) stays, message 3 (then number 2) goes.
    EXPECT_EQ(run(c, "H2 EXPUNGE"), 1);
    EXPECT_EQ(c.output(), "* 1 EXPUNGE\r\n* 2 EXPUNGE\r\nH2 OK EXPUNGE complete.\r\n");
    EXPECT_EQ(uids_of(c), (std::vector<uint32_t>{2, 4}));
    EXPECT_NE(imap_msg_by_seq(&c.s, 1)->module_bits & IMAP_MODULE_DELETED, 0u);
    EXPECT_NE(map_text(c.s.folder).find("X 2 "), std::string::npos);
}

// EXPUNGE and CLOSE write their map after the store lock, just before their OK (CLOSE holds the mailbox
// until then): under the lock the file is still the old one, and a message that another session of the
// user appends in between keeps its UID line, so the next SELECT gives every message the UID it had.
TEST_F(SelectTest, ExpungeAndCloseWriteTheMapAfterTheStoreLock) {
    struct Case {
        const char* line;
        int (*handler)(TcpConnection, ImapSession*);
        const char* reply;
        int users_after;  // holders of the mailbox once the reply is written
    };
    const Case cases[] = {
        {"X2 EXPUNGE", imap_cmd_expunge, "* 2 EXPUNGE\r\nX2 OK EXPUNGE complete.\r\n", 1},
        {"X2 CLOSE", imap_cmd_close_command, "X2 OK CLOSE completed.\r\n", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        reset_mail();
        deliver_n(3);
        Session& a = open_session();
        Session& b = open_session();
        ASSERT_EQ(run(a, "X1 SELECT INBOX"), 1);
        a.output();
        Folder* inbox = a.s.folder;
        const std::string before = map_text(inbox);
        mark_deleted(a, {2});
        char word[16];
        sessiontest::take_command(a, k.line, word, sizeof word);
        g_host->host_store_begin(a.s.store);
        EXPECT_EQ(k.handler(a.conn, &a.s), 1);
        g_host->host_store_end(a.s.store);
        EXPECT_EQ(a.s.after_lock.pending, 1);
        EXPECT_EQ(map_text(inbox), before);
        EXPECT_EQ(g_host->host_folder_users(a.s.store, inbox), 1);

        ASSERT_TRUE(b.send("abc\r\n"));
        EXPECT_EQ(run(b, "B1 APPEND INBOX {3}"), 1);
        EXPECT_EQ(b.output(), "+ Ready to receive 3 bytes\r\nB1 OK APPEND complete.\r\n");

        EXPECT_EQ(sess_reply_after_lock(a.conn, &a.s), 1);
        EXPECT_EQ(a.output(), k.reply);
        EXPECT_EQ(g_host->host_folder_users(a.s.store, inbox), k.users_after);
        EXPECT_EQ(stw_history.count, 0) << "nothing failed";
        ASSERT_EQ(run(a, "X3 SELECT INBOX"), 1);
        a.output();
        EXPECT_EQ(uids_of(a), (std::vector<uint32_t>{1, 3, 4}));
        EXPECT_EQ(a.s.next_uid, 5u);
    }
}

TEST_F(SelectTest, OtherSessionsOnTheMailboxKeepItsMessages) {
    deliver_n(3);
    Session& a = open_session();
    Session& b = open_session();
    ASSERT_EQ(run(a, "J1 SELECT INBOX"), 1);
    ASSERT_EQ(run(b, "J1 EXAMINE INBOX"), 1);
    a.output();
    b.output();
    mark_deleted(a, {2});
    EXPECT_EQ(run(a, "J2 EXPUNGE"), 0);
    EXPECT_EQ(a.output(), "J2 NO Folder in use by other connections.\r\n");
    EXPECT_EQ(run(a, "J3 CLOSE"), 1);
    EXPECT_EQ(a.output(), "J3 OK CLOSE completed.\r\n");
    EXPECT_EQ(b.s.folder->count, 3);
    // Alone on it, the session removes the message.
    ASSERT_EQ(run(a, "J4 SELECT INBOX"), 1);
    a.output();
    ASSERT_EQ(run(b, "J5 CLOSE"), 1);
    b.output();
    EXPECT_EQ(run(a, "J6 EXPUNGE"), 1);
    EXPECT_EQ(a.output(), "* 2 EXPUNGE\r\nJ6 OK EXPUNGE complete.\r\n");
}

// CLOSE while another session has the mailbox selected keeps that session's numbering, and records what
// it would have removed: when the last session leaves the mailbox, in whichever way, those messages go if
// they still carry \Deleted. A mark cleared meanwhile keeps its message; one set since is not CLOSE's.
TEST_F(SelectTest, CloseWhileSharedRemovesWhenTheLastSessionLeaves) {
    // `left`: the UIDs that stay. A CLOSE of the last session is an ordinary CLOSE: b's own mark goes too.
    const struct {
        const char* name;
        std::function<void(Session&)> leave;
        std::vector<uint32_t> left;
    } ways[] = {
        {"CLOSE", [](Session& b) { EXPECT_EQ(run(b, "L1 CLOSE"), 1); }, {2, 4}},
        {"SELECT of another", [](Session& b) { EXPECT_EQ(run(b, "L1 SELECT Other"), 1); }, {2, 4, 5}},
        {"EXAMINE of another", [](Session& b) { EXPECT_EQ(run(b, "L1 EXAMINE Other"), 1); }, {2, 4, 5}},
        {"the session's end",
         [](Session& b) {
             sess_leave(&b.s, DLCS_TAG_SESSION_LEAVE_END);
             sess_release_session(&b.s);
         },
         {2, 4, 5}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        reset_mail();
        deliver_n(5);
        deliver_n(1, "Other");
        Session& a = open_session();
        Session& b = open_session();
        Session& c = open_session();
        ASSERT_EQ(run(a, "L0 SELECT INBOX"), 1);
        ASSERT_EQ(run(b, "L0 SELECT INBOX"), 1);
        ASSERT_EQ(run(c, "L0 EXAMINE INBOX"), 1);
        a.output();
        b.output();
        c.output();
        mark_deleted(a, {1, 2, 3});
        EXPECT_EQ(run(a, "L2 EXPUNGE"), 0);  // EXPUNGE still refuses while the mailbox is shared
        EXPECT_EQ(run(a, "L3 CLOSE"), 1);
        EXPECT_EQ(run(b, "L4 NOOP"), 1);
        a.output();
        EXPECT_EQ(b.output(), "L4 OK NOOP complete.\r\n");  // nothing removed under b
        EXPECT_EQ(b.s.folder->count, 5);
        imap_msg_by_seq(&b.s, 2)->module_bits &= ~IMAP_MODULE_DELETED;  // b takes the mark back
        mark_deleted(b, {5});                                           // and sets one of its own
        ASSERT_EQ(run(c, "L5 CLOSE"), 1);  // a read-only session leaves: b is still there
        EXPECT_EQ(loaded_messages(folder_of("INBOX")).size(), 5u);
        way.leave(b);
        c.output();
        b.output();
        std::vector<uint32_t> left;
        for (Message* m : loaded_messages(folder_of("INBOX"))) left.push_back(m->uid);
        EXPECT_EQ(left, way.left);
        const std::string map = map_text(folder_of("INBOX"));
        EXPECT_EQ(map.find(" 1 "), std::string::npos) << map;
        EXPECT_EQ(map.find(" 3 "), std::string::npos) << map;
        EXPECT_NE(map.find("U 2 "), std::string::npos) << map;
        // Nothing is left over for a later leave; alone, the ordinary CLOSE removes what carries \Deleted.
        ASSERT_EQ(run(a, "L6 SELECT INBOX"), 1);
        EXPECT_EQ(a.s.folder->count, static_cast<int32_t>(way.left.size()));
        EXPECT_EQ(run(a, "L7 CLOSE"), 1);
        EXPECT_EQ(loaded_messages(folder_of("INBOX")).size(), 2u);
        a.output();
    }
}

TEST_F(SelectTest, UidMapSurvivesAReopenedStore) {
    deliver_n(2);
    {
        Session& c = open_session();
        ASSERT_EQ(run(c, "K1 SELECT INBOX"), 1);
        EXPECT_EQ(c.output(), announcement(2, "* OK [UNSEEN 1] First unread message\r\n", 3) +
                                  "K1 OK [READ-WRITE] SELECT completed.\r\n");
        mark_deleted(c, {1});
        ASSERT_EQ(run(c, "K2 EXPUNGE"), 1);
        c.output();
        ASSERT_EQ(run(c, "K3 CLOSE"), 1);
    }
    // Every context closed: the store is read again from disk.
    end_sessions();
    deliver_n(1);
    uidmap_set_clock(nullptr);  // a rebuild now would show as another UIDVALIDITY
    Session& d = open_session();
    ASSERT_EQ(run(d, "K4 SELECT INBOX"), 1);
    EXPECT_EQ(d.output(), announcement(2, "* OK [UNSEEN 1] First unread message\r\n", 4) +
                              "K4 OK [READ-WRITE] SELECT completed.\r\n");
    EXPECT_EQ(uids_of(d), (std::vector<uint32_t>{2, 3}));
}

// A SELECT of the selected mailbox, and of one that nothing changed since, rewrites nothing and answers as
// the first did; a STORE of \Deleted or new mail is still in the map that the next SELECT reads.
TEST_F(SelectTest, ReselectOfAnUnchangedMailboxWritesNothing) {
    deliver_n(3);
    Session& c = open_session();
    const std::string first = announcement(3, "* OK [UNSEEN 1] First unread message\r\n", 4);
    ASSERT_EQ(run(c, "M1 SELECT INBOX"), 1);
    EXPECT_EQ(c.output(), first + "M1 OK [READ-WRITE] SELECT completed.\r\n");
    char path[UIDMAP_PATH_SIZE];
    ASSERT_EQ(uidmap_file_name(c.s.folder, path, sizeof path), 1);
    struct stat before;
    ASSERT_EQ(stat(path, &before), 0);
    for (const char* line : {"M2 SELECT INBOX", "M3 EXAMINE INBOX", "M4 SELECT INBOX"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(run(c, line), 1);
        c.output();
        struct stat after;
        ASSERT_EQ(stat(path, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    ASSERT_EQ(run(c, "M5 STORE 2 +FLAGS.SILENT (\\Deleted)"), 1);
    c.output();
    deliver_n(1);
    ASSERT_EQ(run(c, "M6 SELECT INBOX"), 1);
    EXPECT_EQ(c.output(), announcement(4, "* OK [UNSEEN 1] First unread message\r\n", 5) +
                              "M6 OK [READ-WRITE] SELECT completed.\r\n");
    ASSERT_EQ(run(c, "M7 CLOSE"), 1);
    c.output();
    // Read again from disk by a new store: the mark and the new UID were kept.
    end_sessions();
    Session& d = open_session();
    ASSERT_EQ(run(d, "M8 SELECT INBOX"), 1);
    EXPECT_EQ(d.output(), announcement(3, "* OK [UNSEEN 1] First unread message\r\n", 5) +
                              "M8 OK [READ-WRITE] SELECT completed.\r\n");
    EXPECT_EQ(uids_of(d), (std::vector<uint32_t>{1, 3, 4}));
}

// UNSEEN names the first message without \Seen however the marks move between SELECTs of one session:
// gained, lost again before the one named, on every message, and new mail.
TEST_F(SelectTest, UnseenFollowsTheMarksBetweenSelects) {
    deliver_n(4);
    Session& c = open_session();
    auto set_seen = [&](int seq, bool seen) {
        Folder* f = folder_of("INBOX");
        ASSERT_EQ(g_host->host_folder_open(f, 0, 0), 1);
        Message* m = messages(f)[static_cast<size_t>(seq - 1)];
        m->host_flags = seen ? (m->host_flags | HOST_FLAG_SEEN) : (m->host_flags & ~HOST_FLAG_SEEN);
        ASSERT_EQ(g_host->host_msg_save(m), 1);
        g_host->host_folder_release(f);
    };
    struct Step {
        std::function<void()> change;
        int exists;
        const char* unseen;
        uint32_t uidnext;
    };
    const Step steps[] = {
        {[] {}, 4, "1", 5},
        {[&] { set_seen(1, true), set_seen(2, true); }, 4, "3", 5},
        {[] {}, 4, "3", 5},
        {[&] { set_seen(2, false), set_seen(3, true); }, 4, "2", 5},
        {[&] { set_seen(2, true), set_seen(4, true); }, 4, "", 5},
        {[&] { deliver_n(1); }, 5, "5", 6},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n);
        step.change();
        const std::string tag = "U" + std::to_string(n++);
        ASSERT_EQ(run(c, (tag + " SELECT INBOX").c_str()), 1);
        const std::string unseen =
            step.unseen[0] != '\0' ? std::string("* OK [UNSEEN ") + step.unseen + "] First unread message\r\n"
                                   : "";
        EXPECT_EQ(c.output(), announcement(step.exists, unseen.c_str(), step.uidnext) + tag +
                                  " OK [READ-WRITE] SELECT completed.\r\n");
    }
}

TEST_F(SelectTest, NewMailIsNumberedOnceForTwoSessions) {
    deliver_n(2);
    Session& a = open_session();
    Session& b = open_session();
    ASSERT_EQ(run(a, "L1 SELECT INBOX"), 1);
    a.output();
    deliver_n(1);
    // B's SELECT takes the new message in and gives it the next UID of the mailbox A has open.
    ASSERT_EQ(run(b, "L2 SELECT INBOX"), 1);
    EXPECT_EQ(b.output(), announcement(3, "* OK [UNSEEN 1] First unread message\r\n", 4) +
                              "L2 OK [READ-WRITE] SELECT completed.\r\n");
    EXPECT_EQ(uids_of(b), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(a.s.next_uid, 4u);
    EXPECT_EQ(run(a, "L3 NOOP"), 1);
    EXPECT_EQ(a.output(), "* 3 EXISTS\r\n* OK [UIDNEXT 4] Predicted next UID\r\nL3 OK NOOP complete.\r\n");
    deliver_n(1);
    EXPECT_EQ(run(b, "L4 NOOP"), 1);
    EXPECT_EQ(b.output(), "* 4 EXISTS\r\n* OK [UIDNEXT 5] Predicted next UID\r\nL4 OK NOOP complete.\r\n");
    EXPECT_EQ(run(a, "L5 NOOP"), 1);
    EXPECT_EQ(a.output(), "* 4 EXISTS\r\n* OK [UIDNEXT 5] Predicted next UID\r\nL5 OK NOOP complete.\r\n");
    EXPECT_EQ(uids_of(a), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(SelectTest, NoticesOfAClosedMailboxAreNotDelivered) {
    deliver_n(1);
    deliver_n(1, "Other");
    Session& a = open_session();
    Session& b = open_session();
    ASSERT_EQ(run(a, "M1 SELECT INBOX"), 1);
    ASSERT_EQ(run(b, "M1 SELECT INBOX"), 1);
    a.output();
    b.output();
    EXPECT_EQ(sess_queue_printf(&b.s, &b.s, b.s.folder, "* 1 FETCH (FLAGS (\\Seen))\r\n"), 1);
    ASSERT_EQ(run(a, "M2 SELECT Other"), 1);
    a.output();
    EXPECT_EQ(run(a, "M3 NOOP"), 1);
    EXPECT_EQ(a.output(), "M3 OK NOOP complete.\r\n");
}

}  // namespace
