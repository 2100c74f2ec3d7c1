// STORE and COPY over a real host root: flag and colour items with the replies this session and the other
// sessions on the mailbox get, what the folder index keeps, items that are refused before any message
// changes, a read-only mailbox, one index write for a whole set, the MIME cache marked stale, and COPY's
// destinations (unknown, a holder, the selected mailbox by name identity), a copy that fails part-way and
// the UIDs the copies get.
#include "server/cmd/store_copy.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/store_slots.h"
#include "server/mail/mime.h"
#include "tests/server/mailbox_session.h"

namespace {

using mailbox_test::MailboxTest;
using mailbox_test::Session;

const uint32_t ALL_FLAGS = HOST_FLAG_SEEN | HOST_FLAG_ANSWERED | HOST_FLAG_DRAFT;

// What a test's host_msg_save and host_msg_copy wrappers see and do.
struct SlotSpy {
    std::string index_path;                 // stat'ed after every save
    std::vector<std::string> index_states;  // inode and mtime of the index after each save
    int save_result = 0;                    // 0: the host's own result; else this value
    int copies = 0;                         // host_msg_copy calls
    int fail_copy_at = 0;                   // the call (1-based) that fails; 0 none
    std::vector<Folder*> copy_targets;
    std::vector<const Message*> copied;  // the messages handed to host_msg_copy, in order
    bool fail_flush = false;             // the folder's flag write fails (a full disk)
};
SlotSpy g_spy;

std::string index_state(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

int spy_save(Message* message) {
    const int r = host_msg_save(message);
    if (!g_spy.index_path.empty()) g_spy.index_states.push_back(index_state(g_spy.index_path));
    return g_spy.save_result != 0 ? g_spy.save_result : r;
}

int spy_copy(Message* message, Folder* destination) {
    g_spy.copy_targets.push_back(destination);
    g_spy.copied.push_back(message);
    if (++g_spy.copies == g_spy.fail_copy_at) return 0;
    return host_msg_copy(message, destination);
}

intptr_t spy_control(Folder* folder, int code, intptr_t a, intptr_t b) {
    if (code == FOLDER_CONTROL_FLUSH && g_spy.fail_flush) return 0;
    return host_folder_control(folder, code, a, b);
}

class StoreCopyTest : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        g_spy = SlotSpy{};
        g_host->host_msg_save = spy_save;
        g_host->host_msg_copy = spy_copy;
        g_host->host_folder_control = spy_control;
    }

    // Runs a line through the dispatcher, STORE, COPY and their UID forms included.
    static int cmd(Session& c, const std::string& line) { return sessiontest::dispatch(c, line); }
    // cmd, then what the session received.
    static std::string reply(Session& c, const std::string& line, int result) {
        EXPECT_EQ(cmd(c, line), result) << line;
        return c.output();
    }

    // A session with INBOX of `count` messages selected, announcement read.
    Session& selected(int count, const char* how = "SELECT") {
        deliver_n(count);
        Session& c = open_session();
        EXPECT_EQ(run(c, std::string("S0 ") + how + " INBOX"), 1);
        c.output();
        return c;
    }
    static Message* msg(Session& c, uint32_t seq) { return imap_msg_by_seq(&c.s, seq); }
    static std::string flags_of(Session& c) {
        std::string out;
        for (ListNode* n = c.s.folder->messages->head; n != nullptr; n = n->next) {
            const Message* m = static_cast<const Message*>(n->data);
            char one[40];
            std::snprintf(one, sizeof one, "%x/%x/%u ", m->host_flags & ALL_FLAGS,
                          m->module_bits & IMAP_MODULE_DELETED, unsigned(m->colour));
            out += one;
        }
        return out;
    }
    // Flags and colour of each message as the folder index on disk keeps them ("flags colour" per line).
    // The flags and colour of each file as the index gives them: the last record of a file holds (flag
    // changes are appended as "+ " records), in file-name order.
    static std::vector<std::string> index_records(Folder* f) {
        std::istringstream in(slurp(folder_dir(f) + "/FOLDER.IDX"));
        std::map<std::string, std::string> by_file;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line.compare(0, 2, "+ ") == 0) line.erase(0, 2);
            std::istringstream fields(line);
            std::string file, flags, colour;
            fields >> file >> flags >> colour;
            char text[40];
            std::snprintf(text, sizeof text, "%lx %s", std::stoul(flags, nullptr, 16) & ALL_FLAGS,
                          colour.c_str());
            by_file[file] = text;
        }
        std::vector<std::string> out;
        for (const auto& entry : by_file) out.push_back(entry.second);
        return out;
    }
};

TEST_F(StoreCopyTest, ItemsChangeTheMessagesAndAnswerThisSession) {
    struct Case {
        uint32_t flags_before;  // host flags of messages 1-3 before
        const char* line;
        const char* reply;
        const char* flags_after;  // flags/deleted/colour of messages 1-3
    };
    const Case cases[] = {
        {0, "A STORE 1 +FLAGS (\\Seen)", "* 1 FETCH (FLAGS (\\SEEN))\r\nA OK STORE complete.\r\n",
         "80/0/0 0/0/0 0/0/0 "},
        {0, "A STORE 1 +FLAGS (\\Draft \\Answered)",
         "* 1 FETCH (FLAGS (\\DRAFT \\ANSWERED))\r\nA OK STORE complete.\r\n", "101000/0/0 0/0/0 0/0/0 "},
        {ALL_FLAGS, "A STORE 2 FLAGS ()", "* 2 FETCH (FLAGS ())\r\nA OK STORE complete.\r\n",
         "101080/0/0 0/0/0 101080/0/0 "},
        {0, "A STORE 1:3 +FLAGS \\Seen \\Flagged",
         "* 1 FETCH (FLAGS (\\SEEN))\r\n* 2 FETCH (FLAGS (\\SEEN))\r\n* 3 FETCH (FLAGS (\\SEEN))\r\n"
         "A OK STORE complete.\r\n",
         "80/0/0 80/0/0 80/0/0 "},
        {ALL_FLAGS, "A STORE 3:2 -FLAGS.SILENT (\\Seen \\Draft)", "A OK STORE complete.\r\n",
         "101080/0/0 100000/0/0 100000/0/0 "},
        {HOST_FLAG_SEEN, "A STORE 1 FLAGS (\\Deleted)",
         "* 1 FETCH (FLAGS (\\DELETED))\r\nA OK STORE complete.\r\n", "0/8/0 80/0/0 80/0/0 "},
        {0, "A UID STORE 2 +FLAGS (\\Seen)",
         "* 2 FETCH (UID 2 FLAGS (\\SEEN))\r\nA OK UID STORE complete.\r\n", "0/0/0 80/0/0 0/0/0 "},
        {0, "A STORE 2 X-COLOR 5", "* 2 FETCH (X-COLOR 5)\r\nA OK STORE complete.\r\n", "0/0/0 0/0/5 0/0/0 "},
        {0, "A STORE 1 x-colour.silent 300", "A OK STORE complete.\r\n", "0/0/300 0/0/0 0/0/0 "},
        {0, "A STORE 1 X-COLOUR 70000", "* 1 FETCH (X-COLOUR 4464)\r\nA OK STORE complete.\r\n",
         "0/0/4464 0/0/0 0/0/0 "},
        {0, "A UID STORE 3 X-Color 9", "* 3 FETCH (UID 3 X-Color 9)\r\nA OK UID STORE complete.\r\n",
         "0/0/0 0/0/0 0/0/9 "},
        {0, "A STORE 1 X-COLOR 5 +FLAGS (\\Seen)",
         "* 1 FETCH (X-COLOR 5 FLAGS (\\SEEN))\r\nA OK STORE complete.\r\n", "80/0/5 0/0/0 0/0/0 "},
        // A colour followed by an item that is not a flags item is kept and announced all the same.
        {HOST_FLAG_DRAFT, "A STORE 1 X-COLOR 7 BODY",
         "* 1 FETCH (X-COLOR 7 FLAGS (\\DRAFT))\r\nA OK STORE complete.\r\n", "1000/0/7 1000/0/0 1000/0/0 "},
        {0, "A STORE 9 +FLAGS (\\Seen)", "A OK STORE complete.\r\n", "0/0/0 0/0/0 0/0/0 "},
        {0, "A STORE 1 +FLAGS(\\Seen)", "* 1 FETCH (FLAGS (\\SEEN))\r\nA OK STORE complete.\r\n",
         "80/0/0 0/0/0 0/0/0 "},
    };
    Session& c = selected(3);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        g_host->host_store_begin(c.s.store);
        for (uint32_t seq = 1; seq <= 3; ++seq) {
            msg(c, seq)->host_flags = (msg(c, seq)->host_flags & ~ALL_FLAGS) | k.flags_before;
            msg(c, seq)->module_bits &= ~IMAP_MODULE_DELETED;
            msg(c, seq)->colour = 0;
            g_host->host_msg_save(msg(c, seq));
        }
        g_host->host_store_end(c.s.store);
        EXPECT_EQ(reply(c, k.line, 1), k.reply);
        EXPECT_EQ(flags_of(c), k.flags_after);
        // The index on disk holds what the records hold.
        std::vector<std::string> expected;
        for (uint32_t seq = 1; seq <= 3; ++seq) {
            char text[40];
            std::snprintf(text, sizeof text, "%x %u", msg(c, seq)->host_flags & ALL_FLAGS,
                          unsigned(msg(c, seq)->colour));
            expected.push_back(text);
        }
        EXPECT_EQ(index_records(c.s.folder), expected);
    }
}

TEST_F(StoreCopyTest, OtherSessionsOnTheMailboxAreTold) {
    Session& a = selected(7);
    Session& b = open_session();
    ASSERT_EQ(run(b, "B1 SELECT INBOX"), 1);
    b.output();
    Session& elsewhere = open_session();
    deliver_n(1, "Other");
    ASSERT_EQ(run(elsewhere, "E1 SELECT Other"), 1);
    elsewhere.output();

    EXPECT_EQ(reply(a, "A1 UID STORE 7 +FLAGS.SILENT (\\Deleted)", 1), "A1 OK UID STORE complete.\r\n");
    EXPECT_EQ(reply(a, "A2 STORE 2 x-colour.silent 300", 1), "A2 OK STORE complete.\r\n");
    EXPECT_EQ(reply(a, "A3 STORE 1 X-COLOR 5 +FLAGS (\\Seen)", 1),
              "* 1 FETCH (X-COLOR 5 FLAGS (\\SEEN))\r\nA3 OK STORE complete.\r\n");
    // The other session on INBOX sees the changes at its next point of delivery; the one elsewhere does not.
    EXPECT_EQ(b.s.folder, a.s.folder);
    EXPECT_NE(msg(b, 7)->module_bits & IMAP_MODULE_DELETED, 0u);
    EXPECT_EQ(reply(b, "B2 NOOP", 1),
              "* 7 FETCH (UID 7 FLAGS (\\DELETED))\r\n* 2 FETCH (x-colour 300)\r\n"
              "* 1 FETCH (X-COLOR 5 FLAGS (\\SEEN))\r\nB2 OK NOOP complete.\r\n");
    EXPECT_EQ(reply(elsewhere, "E2 NOOP", 1), "E2 OK NOOP complete.\r\n");
}

TEST_F(StoreCopyTest, RefusedCommandsChangeNoMessage) {
    const std::string long_set(IMAP_STORE_SET_MAX, '1');
    struct Case {
        const char* how;  // SELECT or EXAMINE
        std::string line;
        int result;
        std::string reply;
    };
    const Case cases[] = {
        {"EXAMINE", "A STORE 1:* +FLAGS (\\Seen)", 0, "A NO Mailbox is read-only.\r\n"},
        {"EXAMINE", "A STORE 1 X-COLOR 5", 0, "A NO Mailbox is read-only.\r\n"},
        {"SELECT", "A STORE 1:* FOO (\\Seen)", 0, "A BAD Syntax error in STORE command.\r\n"},
        {"SELECT", "A STORE 1:*", 0, "A BAD Syntax error in STORE command.\r\n"},
        {"SELECT", "A STORE 1:* X-COLOR", 0, "A BAD Syntax error in STORE command.\r\n"},
        {"SELECT", "A STORE 1:* X-COLOR blue", 0, "A BAD Syntax error in STORE command.\r\n"},
        {"SELECT", "A STORE 1:* X-COLOR 5 +FLAGS (\"\\Seen", 0, "A BAD Syntax error in STORE command.\r\n"},
        {"SELECT", "A STORE 1:* \"X-COLOR\\r\\n* 1 EXISTS\" 5", 0,
         "A BAD Syntax error in STORE command.\r\n"},
        {"SELECT", "A STORE \"1:* +FLAGS (\\Seen)", 0, "A NO Command is malformed or too long.\r\n"},
        {"SELECT", "A STORE " + long_set + " +FLAGS (\\Seen)", 0,
         "A NO Requested range expression is too large.\r\n"},
    };
    deliver_n(3);
    Session& rw = open_session();
    Session& ro = open_session();
    Session& other = open_session();
    ASSERT_EQ(run(rw, "S1 SELECT INBOX"), 1);
    ASSERT_EQ(run(ro, "S1 EXAMINE INBOX"), 1);
    ASSERT_EQ(run(other, "S1 SELECT INBOX"), 1);
    for (Session* s : {&rw, &ro, &other}) s->output();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line.substr(0, 60));
        Session& c = std::strcmp(k.how, "EXAMINE") == 0 ? ro : rw;
        const std::string before = flags_of(c);
        const std::vector<std::string> on_disk = index_records(c.s.folder);
        EXPECT_EQ(reply(c, k.line, k.result), k.reply);
        EXPECT_EQ(flags_of(c), before);
        EXPECT_EQ(index_records(c.s.folder), on_disk);
        EXPECT_EQ(reply(other, "O2 NOOP", 1), "O2 OK NOOP complete.\r\n");
    }
    // A set just short of the limit is walked (its long element names no message).
    const std::string set = "1," + std::string(IMAP_STORE_SET_MAX - 4, '0') + "2";
    EXPECT_EQ(reply(rw, "A STORE " + set + " +FLAGS (\\Seen)", 1),
              "* 1 FETCH (FLAGS (\\SEEN))\r\nA OK STORE complete.\r\n");
}

TEST_F(StoreCopyTest, AWholeSetCostsOneIndexWrite) {
    Session& c = selected(20);
    g_spy.index_path = folder_dir(c.s.folder) + "/FOLDER.IDX";
    const std::string before = index_state(g_spy.index_path);
    ASSERT_NE(before, "missing");
    EXPECT_EQ(cmd(c, "A STORE 1:* +FLAGS.SILENT (\\Seen)"), 1);
    ASSERT_EQ(g_spy.index_states.size(), 20u);
    for (const std::string& state : g_spy.index_states) EXPECT_EQ(state, before);
    EXPECT_NE(index_state(g_spy.index_path), before);
    EXPECT_EQ(index_records(c.s.folder), std::vector<std::string>(20, "80 0"));
    EXPECT_EQ(c.s.folder->unseen, 0);
}

// What STORE acknowledges is written first: a flag write that fails is answered NO, never OK.
TEST_F(StoreCopyTest, AFailedFlagWriteIsAnsweredNo) {
    Session& c = selected(2);
    g_spy.fail_flush = true;
    EXPECT_EQ(reply(c, "A STORE 1 +FLAGS.SILENT (\\Seen)", 0),
              "A NO STORE failed: the changes could not be saved.\r\n");
    EXPECT_EQ(reply(c, "B UID STORE 1:* +FLAGS.SILENT (\\Deleted)", 0),
              "B NO STORE failed: the changes could not be saved.\r\n");
    g_spy.fail_flush = false;
    EXPECT_EQ(reply(c, "C STORE 2 +FLAGS.SILENT (\\Answered)", 1), "C OK STORE complete.\r\n");
    // The changes of the failed commands stayed and were written with the next one.
    EXPECT_EQ(index_records(c.s.folder), (std::vector<std::string>{"80 0", "100000 0"}));
}

TEST_F(StoreCopyTest, ARewrittenMessageMarksTheMimeCacheStale) {
    Session& c = selected(2);
    struct Case {
        int save_result;
        const char* line;
        bool stale;
    };
    const Case cases[] = {
        {2, "A STORE 2 +FLAGS (\\Seen)", true},   // the cached message rewritten
        {2, "A STORE 1 +FLAGS (\\Seen)", true},   // another one: the cache is dropped all the same
        {1, "A STORE 2 -FLAGS (\\Seen)", false},  // only recorded
        {2, "A STORE 2 X-COLOR 3", true},         // a colour save counts the same
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        Message* m = msg(c, 2);
        const MessageHandle h = g_host->host_msg_open(m, MSG_OPEN_TEXT);
        ASSERT_GT(h, 0);
        List* parts = mime_cache_parts(&c.s, m, h);
        g_host->host_msg_close(h);
        ASSERT_NE(parts->head, nullptr);
        g_spy.save_result = k.save_result;
        EXPECT_EQ(cmd(c, k.line), 1);
        c.output();
        const BodyPart* first = static_cast<const BodyPart*>(c.s.mime_parts.head->data);
        EXPECT_EQ(first->cache_valid == 0, k.stale);
        EXPECT_EQ(c.s.mime_uid, k.stale ? 0 : static_cast<int32_t>(m->uid));
    }
    mime_cache_drop(&c.s);
}

TEST_F(StoreCopyTest, CopyFilesTheMessagesAndNumbersThemForTheirReaders) {
    deliver_n(1, "Archive");
    Session& watcher = open_session();
    ASSERT_EQ(run(watcher, "W1 SELECT Archive"), 1);
    watcher.output();
    Session& c = selected(3);
    msg(c, 2)->host_flags |= HOST_FLAG_ANSWERED;
    msg(c, 2)->colour = 4;
    EXPECT_EQ(reply(c, "A1 COPY 2:3,9 Archive", 1), "A1 OK COPY complete.\r\n");
    EXPECT_EQ(reply(c, "A2 UID COPY 1 Archive", 1), "A2 OK COPY complete.\r\n");
    EXPECT_EQ(reply(c, "A3 COPY 9:10 Archive", 1), "A3 OK COPY complete.\r\n");

    std::vector<Message*> copies = messages(watcher.s.folder);
    ASSERT_EQ(copies.size(), 4u);
    const uint32_t sources[] = {2, 3, 1};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Message* copy = copies[i + 1];
        Message* source = msg(c, sources[i]);
        EXPECT_EQ(copy->uid, static_cast<uint32_t>(i + 2));  // numbered in arrival order after the old one
        EXPECT_EQ(copy->host_flags, source->host_flags);
        EXPECT_EQ(copy->colour, source->colour);
        EXPECT_EQ(slurp(folder_dir(watcher.s.folder) + "/" + copy->file_name),
                  slurp(folder_dir(c.s.folder) + "/" + source->file_name));
    }
    EXPECT_EQ(reply(watcher, "W2 NOOP", 1),
              "* 4 EXISTS\r\n* OK [UIDNEXT 5] Predicted next UID\r\nW2 OK NOOP complete.\r\n");
    // The source keeps its messages.
    EXPECT_EQ(c.s.folder->count, 3);
}

// COPY reads its set as FETCH and STORE do: the one reader, its overflow rule (a bound past 4294967295 is
// no number, taken as 0), quoting, and a set as long as the line allows read whole.
TEST_F(StoreCopyTest, CopyReadsItsSetAsTheOtherCommandsDo) {
    deliver_n(1, "Archive");
    Session& c = selected(3);
    std::string long_set;
    while (long_set.size() + 5 + std::strlen("A COPY  Archive") < static_cast<size_t>(IMAP_COPY_LINE_MAX))
        long_set += "9999,";
    long_set += "2";
    struct Case {
        std::string set;
        std::vector<uint32_t> copied;  // sequence numbers, in order
    };
    const Case cases[] = {
        {"2:3,9", {2, 3}},     {"3:2", {2, 3}},    {"*", {3}},
        {"\"1,3\"", {1, 3}},   {"4294967296", {}}, {"1:4294967296", {1}},
        {"4294967295:*", {3}}, {"1,,2", {1, 2}},   {long_set, {2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.set.substr(0, 40));
        g_spy.copied.clear();
        EXPECT_EQ(reply(c, "A COPY " + k.set + " Archive", 1), "A OK COPY complete.\r\n");
        std::vector<uint32_t> got;
        for (const Message* m : g_spy.copied) {
            for (uint32_t seq = 1; seq <= 3; ++seq)
                if (msg(c, seq) == m) got.push_back(seq);
        }
        EXPECT_EQ(got, k.copied);
    }
}

TEST_F(StoreCopyTest, CopyRefusesDestinationsItCannotUse) {
    Session& c = selected(2);
    FolderEntry holder{};
    ASSERT_NE(g_host->host_folder_create(c.s.store, 1, "Holder", 0, 0, &holder), 0);
    ASSERT_EQ(holder.folder, nullptr);
    const std::string long_name(IMAP_COPY_NAME_SIZE, 'N');
    struct Case {
        std::string line;
        std::string reply;
    };
    const Case cases[] = {
        {"A COPY 1:2 INBOX", "A NO Cannot COPY message into the folder where it is currently stored.\r\n"},
        {"A COPY 1:2 inbox", "A NO Cannot COPY message into the folder where it is currently stored.\r\n"},
        {"A COPY 1:2 Nowhere", "A NO [TRYCREATE] No such folder.\r\n"},
        {"A COPY 1:2", "A NO [TRYCREATE] No such folder.\r\n"},
        {"A COPY 1:2 " + long_name, "A NO [TRYCREATE] No such folder.\r\n"},
        {"A COPY 1:2 Holder", "A NO An error occurred during copying.\r\n"},
        {"A COPY 1:2 \"Holder", "A BAD Syntax error in COPY command.\r\n"},
        {"A COPY 1:2 " + std::string(IMAP_COPY_LINE_MAX, 'x'), "A NO COPY command too long.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line.substr(0, 60));
        EXPECT_EQ(reply(c, k.line, 0), k.reply);
    }
    EXPECT_EQ(g_spy.copies, 0);  // the host was never handed a folder
    EXPECT_EQ(c.s.folder->count, 2);
}

TEST_F(StoreCopyTest, TheSelectedMailboxIsKnownByItsNameNotItsRecord) {
    // A mailbox record other than the host's own, with the destination's name in another case: the same
    // mailbox all the same.
    deliver_n(1, "Archive");
    Session& c = selected(2);
    Folder* archive = folder_of("Archive");
    ASSERT_NE(archive, nullptr);
    Folder* inbox_folder = c.s.folder;
    Folder alias = *inbox_folder;  // INBOX's messages under Archive's name, in another case
    for (size_t i = 0; i < sizeof alias.name; ++i)
        alias.name[i] = static_cast<char>(toupper(archive->name[i]));
    ASSERT_NE(std::strcmp(alias.name, archive->name), 0);
    c.s.folder = &alias;
    EXPECT_EQ(reply(c, "A COPY 1 Archive", 0),
              "A NO Cannot COPY message into the folder where it is currently stored.\r\n");
    c.s.folder = inbox_folder;
    EXPECT_EQ(g_spy.copies, 0);
}

TEST_F(StoreCopyTest, ACopyThatFailsPartWayKeepsAndNumbersWhatWasCopied) {
    deliver_n(1, "Archive");
    Session& watcher = open_session();
    ASSERT_EQ(run(watcher, "W1 SELECT Archive"), 1);
    watcher.output();
    Session& c = selected(3);
    g_spy.fail_copy_at = 3;
    EXPECT_EQ(reply(c, "A COPY 1:3 Archive", 0), "A NO An error occurred during copying.\r\n");
    EXPECT_EQ(g_spy.copies, 3);
    std::vector<Message*> copies = messages(watcher.s.folder);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[1]->uid, 2u);
    EXPECT_EQ(copies[2]->uid, 3u);
    // A later copy continues the numbering.
    g_spy.fail_copy_at = 0;
    EXPECT_EQ(reply(c, "A COPY 3 Archive", 1), "A OK COPY complete.\r\n");
    EXPECT_EQ(messages(watcher.s.folder).back()->uid, 4u);
}

}  // namespace
