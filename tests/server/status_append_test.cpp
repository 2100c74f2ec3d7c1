// STATUS and APPEND over a real host root (mail delivered with the host's store) and real loopback
// connections: item order, reply names, the refresh of the counters, UID values from the map file and from
// a session that has the mailbox selected; APPEND's literal count, its folder checks before the
// continuation, the literal and the rest of its line read whole, flags, a lost or silent client, an empty
// literal, and the new message numbered for a session that has the mailbox selected.
#include "server/cmd/status_append.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cmd_session.h"
#include "host/store.h"
#include "platform/platform.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/mail/fold.h"
#include "server/mail/uidmap.h"

namespace {

using cmdtest::Client;

constexpr uint32_t FIXED_NOW = 1700000000u;
uint32_t fixed_clock() {
    return FIXED_NOW;
}

class StatusAppendTest : public cmdtest::CmdTest {
protected:
    void SetUp() override {
        CmdTest::SetUp();
        uidmap_set_clock(fixed_clock);
    }
    void TearDown() override {
        uidmap_set_clock(nullptr);
        uidmap_set_sync_hook(nullptr);
        CmdTest::TearDown();
    }

    static void deliver(const char* folder, const std::string& text) {
        char err[128] = "";
        FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(store_deliver("alice", folder, in, err, sizeof err), 1) << err;
        std::fclose(in);
    }
    // The folder of the full name `name`, or null.
    static Folder* folder_of(Client& c, const char* name) {
        FolderEntry e{};
        return imap_find_folder(c.s.store, name, &e) == 1 ? e.folder : nullptr;
    }
    // The messages of a folder: (host flags, text with LF line ends, UID), in sequence order.
    struct Stored {
        uint32_t flags;
        std::string text;
        uint32_t uid;
        HostDate date;
        int8_t zone;
    };
    static std::vector<Stored> messages(Client& c, const char* name) {
        std::vector<Stored> out;
        Folder* f = folder_of(c, name);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return out;
        g_host->host_store_begin(c.s.store);
        EXPECT_GE(g_host->host_folder_open(f, 0, 0), 1);
        for (ListNode* n = f->messages->head; n != nullptr; n = n->next) {
            Message* m = static_cast<Message*>(n->data);
            Stored s{m->host_flags & (HOST_FLAG_SEEN | HOST_FLAG_ANSWERED | HOST_FLAG_DRAFT), "", m->uid,
                     m->date, m->zone};
            const MessageHandle h = g_host->host_msg_open(m, MSG_OPEN_TEXT);
            EXPECT_GT(h, 0);
            char buf[4096];
            while (g_host->host_msg_gets(buf, sizeof buf, h) > 0) s.text += buf;
            g_host->host_msg_close(h);
            out.push_back(s);
        }
        g_host->host_folder_release(f);
        g_host->host_store_end(c.s.store);
        return out;
    }
    // Names in the host's temporary directory.
    size_t temp_files() const {
        size_t n = 0;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir((root_ + "/tmp").c_str()), closedir);
        if (!dir) return 0;
        while (dirent* e = readdir(dir.get())) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        }
        return n;
    }
    // Sends an APPEND line and whatever follows it on the wire before the handler runs, as a client that
    // does not wait would; returns the handler's result.
    int append(Client& c, const std::string& line, const std::string& after) {
        if (!after.empty()) {
            EXPECT_TRUE(c.send(after));
        }
        return run(c, line);
    }
};

TEST_F(StatusAppendTest, StatusItemsInTheirOrder) {
    deliver("INBOX", "Subject: one\r\n\r\nbody\r\n");
    deliver("INBOX", "Subject: two\r\n\r\nbody\r\n");
    Client& c = connect_client();
    const struct {
        const char* items;
        const char* answer;
    } rows[] = {
        {"(UNSEEN MESSAGES)", "MESSAGES 2 UNSEEN 2"},
        {"(RECENT)", "RECENT 0"},
        {"(uidvalidity UIDNEXT)", "UIDNEXT 3 UIDVALIDITY 1700000000"},
        {"(UNSEEN RECENT UIDVALIDITY UIDNEXT MESSAGES)",
         "MESSAGES 2 RECENT 0 UIDNEXT 3 UIDVALIDITY 1700000000 UNSEEN 2"},
        {"(FOO MESSAGES BAR)", "MESSAGES 2"},
        {"()", ""},
        {"( MESSAGES )", "MESSAGES 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.items);
        EXPECT_EQ(reply(c, std::string("A1 STATUS inbox ") + row.items, 1),
                  std::string("* STATUS inbox (") + row.answer + ")\r\nA1 OK STATUS completed.\r\n");
    }
    for (const char* line :
         {"A2 STATUS", "A2 STATUS INBOX", "A2 STATUS INBOX MESSAGES", "A2 STATUS INBOX (MESSAGES",
          "A2 STATUS INBOX )", "A2 STATUS \"INBOX (MESSAGES)"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(reply(c, line, 0), "A2 BAD Syntax error in STATUS command.\r\n");
    }
}

TEST_F(StatusAppendTest, StatusNamesAndKinds) {
    Client& c = connect_client();
    const FolderEntry holder = create(c, "2008", 0, 1);
    create(c, "Archive", holder.id);
    create(c, "My Mail");
    create(c, "Entw\xfcrfe");
    create(c, "50%");
    deliver("My Mail", "Subject: x\r\n\r\nx\r\n");
    const struct {
        const char* name;
        const char* reply;
    } rows[] = {
        {"\"My Mail\"", "\"My Mail\" (MESSAGES 1)"},
        {"Entw&APw-rfe", "Entw&APw-rfe (MESSAGES 0)"},
        {"50%", "\"50%\" (MESSAGES 0)"},
        {"2008/Archive", "2008/Archive (MESSAGES 0)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(reply(c, std::string("A1 STATUS ") + row.name + " (MESSAGES)", 1),
                  std::string("* STATUS ") + row.reply + "\r\nA1 OK STATUS completed.\r\n");
    }
    EXPECT_EQ(reply(c, "A2 STATUS 2008 (MESSAGES)", 0),
              "A2 NO Cannot use the STATUS command on non-SELECTable items.\r\n");
    for (const char* name : {"Nothing", "\"\"", "archive", "entw&APw-RFE", "Entw&AP8-rfe", "a&A/w-b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reply(c, std::string("A3 STATUS ") + name + " (MESSAGES)", 0), "A3 NO No such folder.\r\n");
    }
}

// Mail that arrives between two STATUS commands is counted by the second, UNSEEN alone included.
TEST_F(StatusAppendTest, StatusRefreshesTheCounters) {
    deliver("INBOX", "Subject: one\r\n\r\nbody\r\n");
    Client& c = connect_client();
    EXPECT_EQ(reply(c, "A1 STATUS INBOX (MESSAGES UNSEEN)", 1),
              "* STATUS INBOX (MESSAGES 1 UNSEEN 1)\r\nA1 OK STATUS completed.\r\n");
    deliver("INBOX", "Subject: two\r\n\r\nbody\r\n");
    EXPECT_EQ(reply(c, "A2 STATUS INBOX (UNSEEN)", 1),
              "* STATUS INBOX (UNSEEN 2)\r\nA2 OK STATUS completed.\r\n");
    deliver("INBOX", "Subject: three\r\n\r\nbody\r\n");
    EXPECT_EQ(reply(c, "A3 STATUS INBOX (MESSAGES)", 1),
              "* STATUS INBOX (MESSAGES 3)\r\nA3 OK STATUS completed.\r\n");
}

// UIDNEXT of a folder without a map file makes the file; while another session has the folder selected,
// its values are the answer and mail that came in is numbered for it.
TEST_F(StatusAppendTest, StatusUidValues) {
    Client& c = connect_client();
    create(c, "Work");
    deliver("Work", "Subject: one\r\n\r\nbody\r\n");
    EXPECT_EQ(reply(c, "A1 STATUS Work (UIDNEXT UIDVALIDITY)", 1),
              "* STATUS Work (UIDNEXT 2 UIDVALIDITY 1700000000)\r\nA1 OK STATUS completed.\r\n");
    Folder* work = folder_of(c, "Work");
    ASSERT_NE(work, nullptr);
    char path[UIDMAP_PATH_SIZE];
    ASSERT_EQ(uidmap_file_name(work, path, sizeof path), 1);
    EXPECT_TRUE(exists(path));
    // Mail that came in after the map was written takes the next UID: UIDNEXT moves past it, once.
    deliver("Work", "Subject: late\r\n\r\nbody\r\n");
    EXPECT_EQ(reply(c, "A1 STATUS Work (UIDNEXT)", 1),
              "* STATUS Work (UIDNEXT 3)\r\nA1 OK STATUS completed.\r\n");
    EXPECT_EQ(reply(c, "A1 STATUS Work (UIDNEXT)", 1),
              "* STATUS Work (UIDNEXT 3)\r\nA1 OK STATUS completed.\r\n");

    Client& other = connect_client();
    ASSERT_EQ(run(other, "B1 SELECT Work"), 1);
    other.output();
    deliver("Work", "Subject: two\r\n\r\nbody\r\n");
    EXPECT_EQ(reply(c, "A2 STATUS Work (MESSAGES UIDNEXT)", 1),
              "* STATUS Work (MESSAGES 3 UIDNEXT 4)\r\nA2 OK STATUS completed.\r\n");
    const std::vector<Stored> stored = messages(c, "Work");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].uid, 2u);
    EXPECT_EQ(stored[2].uid, 3u);
}

// STATUS keeps what it read of a map file while the file stays the same: each way the file changes after a
// STATUS (a load that numbers new mail and saves it whole, UIDs appended for a selected session, marks
// appended by STORE, a rewrite by another program, the file removed) is seen by the next one.
TEST_F(StatusAppendTest, StatusFollowsEveryChangeOfTheMapFile) {
    Client& c = connect_client();
    create(c, "Work");
    deliver("Work", "Subject: one\r\n\r\nbody\r\n");
    const char* status = "A1 STATUS Work (MESSAGES UIDNEXT UIDVALIDITY)";
    EXPECT_EQ(reply(c, status, 1),
              "* STATUS Work (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 1700000000)\r\nA1 OK STATUS completed.\r\n");
    Folder* work = folder_of(c, "Work");
    ASSERT_NE(work, nullptr);
    char path[UIDMAP_PATH_SIZE];
    ASSERT_EQ(uidmap_file_name(work, path, sizeof path), 1);

    // Saved whole by the load that numbers the new message.
    deliver("Work", "Subject: two\r\n\r\nbody\r\n");
    EXPECT_EQ(reply(c, status, 1),
              "* STATUS Work (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 1700000000)\r\nA1 OK STATUS completed.\r\n");

    // Appended: a selected session numbers new mail at its NOOP, then leaves the folder.
    Client& other = connect_client();
    ASSERT_EQ(run(other, "B1 SELECT Work"), 1);
    deliver("Work", "Subject: three\r\n\r\nbody\r\n");
    ASSERT_EQ(run(other, "B2 NOOP"), 1);
    const std::string appended = read_file(path);
    EXPECT_NE(appended.find("\nN 4\n"), std::string::npos) << appended;
    ASSERT_EQ(run(other, "B3 CLOSE"), 1);
    other.output();
    EXPECT_EQ(reply(c, status, 1),
              "* STATUS Work (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 1700000000)\r\nA1 OK STATUS completed.\r\n");

    // Marks appended for a message the file lists already count it once: a message delivered after them
    // is not yet in the file, so UIDNEXT moves past it.
    ASSERT_EQ(run(other, "B4 SELECT Work"), 1);
    ASSERT_EQ(run(other, "B5 STORE 1 +FLAGS.SILENT (\\Deleted)"), 1);
    ASSERT_EQ(run(other, "B6 STORE 1 -FLAGS.SILENT (\\Deleted)"), 1);
    ASSERT_EQ(run(other, "B7 EXAMINE INBOX"), 1);
    other.output();
    deliver("Work", "Subject: four\r\n\r\nbody\r\n");
    EXPECT_EQ(reply(c, status, 1),
              "* STATUS Work (MESSAGES 4 UIDNEXT 5 UIDVALIDITY 1700000000)\r\nA1 OK STATUS completed.\r\n");

    // Rewritten by another program: read again.
    std::string text = read_file(path);
    ASSERT_EQ(text.compare(0, 13, "V 1700000000\n"), 0) << text;
    write_file(path, "V 1700000123\nN 40\n" + text.substr(text.find('U')));
    EXPECT_EQ(reply(c, status, 1),
              "* STATUS Work (MESSAGES 4 UIDNEXT 40 UIDVALIDITY 1700000123)\r\nA1 OK STATUS completed.\r\n");

    // Removed: rebuilt with a new UIDVALIDITY above the last one the user's counter gave (INBOX took one).
    ASSERT_EQ(std::remove(path), 0);
    EXPECT_EQ(reply(c, status, 1),
              "* STATUS Work (MESSAGES 4 UIDNEXT 5 UIDVALIDITY 1700000002)\r\nA1 OK STATUS completed.\r\n");
}

TEST_F(StatusAppendTest, AppendAddsTheMessage) {
    Client& c = connect_client();
    create(c, "Work");
    const std::string text = "Subject: hello\r\n\r\nline one\r\nline two\r\n";
    const std::string n = std::to_string(text.size());
    EXPECT_EQ(append(c, "A1 APPEND Work (\\Seen \\Flagged) \"17-Jul-1996 02:44:25 -0700\" {" + n + "}",
                     text + "\r\n"),
              1);
    EXPECT_EQ(c.output(), "+ Ready to receive " + n + " bytes\r\nA1 OK APPEND complete.\r\n");
    EXPECT_EQ(append(c, "A2 APPEND work {3}", "abc\r\n"), 0);
    EXPECT_EQ(c.output(), "A2 NO [TRYCREATE] No such folder.\r\n");
    // The literal of a refused command was never asked for; the client's bytes are still unread.
    char rest[64];
    ASSERT_EQ(tcp_gets(c.conn, rest, sizeof rest), 5);
    EXPECT_STREQ(rest, "abc\r\n");

    const struct {
        std::string flags;
        uint32_t host_flags;
    } rows[] = {
        {"", 0},
        {"()", 0},
        {"(\\answered \\DRAFT)", HOST_FLAG_ANSWERED | HOST_FLAG_DRAFT},
        {"(\\Deleted \\Recent $Junk)", 0},
        {"(\\Seen)", HOST_FLAG_SEEN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        EXPECT_EQ(append(c, "A3 APPEND INBOX " + row.flags + " {4}", "x\r\ny\r\n"), 1);
        EXPECT_EQ(c.output(), "+ Ready to receive 4 bytes\r\nA3 OK APPEND complete.\r\n");
    }
    std::vector<Stored> stored = messages(c, "Work");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].flags, HOST_FLAG_SEEN);
    EXPECT_EQ(stored[0].text, "Subject: hello\n\nline one\nline two\n");
    stored = messages(c, "INBOX");
    ASSERT_EQ(stored.size(), std::size(rows));
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].flags, rows[i].host_flags) << i;
        EXPECT_EQ(stored[i].text, "x\ny");  // the last line end ends the command line
    }
    EXPECT_EQ(temp_files(), 0u);
    EXPECT_EQ(reply(c, "A4 STATUS Work (MESSAGES UNSEEN)", 1),
              "* STATUS Work (MESSAGES 1 UNSEEN 0)\r\nA4 OK STATUS completed.\r\n");
}

int64_t append_clock_ms() {
    return int64_t{1700000000} * 1000;  // 14-Nov-2023 22:13:20 UTC
}

// The date-time argument is the new message's internal date: its wall time and zone as given (a zone that
// is no whole half-hour to the nearest one, the instant kept); without one the host dates the message now.
TEST_F(StatusAppendTest, AppendDateTimeIsTheInternalDate) {
    Client& c = connect_client();
    const struct {
        const char* date;  // the argument; null: none
        HostDate wall;     // year since 1900, month, day, hour, minute, second, weekday
        int8_t zone;       // half-hours west of UTC
    } rows[] = {
        {"\"17-Jul-1996 02:44:25 -0700\"", {96, 7, 17, 2, 44, 25, 3}, 14},
        {"\" 1-jan-2024 00:00:00 +0000\"", {124, 1, 1, 0, 0, 0, 1}, 0},
        {"\"1-FEB-2000 23:59:59 +0530\"", {100, 2, 1, 23, 59, 59, 2}, -11},
        {"\"29-Feb-2024 12:00:00 +1400\"", {124, 2, 29, 12, 0, 0, 4}, -28},
        {"\"01-Jan-1980 00:00:00 +0000\"", {80, 1, 1, 0, 0, 0, 2}, 0},
        {"\"31-Dec-2080 23:59:59 -1200\"", {180, 12, 31, 23, 59, 59, 2}, 24},
        // +0545 is kept as +0600: the same instant, 15 minutes later on that clock.
        {"\"10-Mar-2010 10:00:00 +0545\"", {110, 3, 10, 10, 15, 0, 3}, -12},
        {nullptr, {123, 11, 14, 22, 13, 20, 2}, 0},
    };
    // The host dates a message without a date-time by the clock, in the local zone: both fixed here.
    const char* tz = getenv("TZ");
    const std::string saved_tz = tz != nullptr ? tz : "";
    plat_set_clock(append_clock_ms);
    setenv("TZ", "UTC", 1);
    tzset();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.date != nullptr ? row.date : "none");
        const std::string line =
            std::string("A1 APPEND INBOX (\\Seen) ") + (row.date != nullptr ? row.date : "") + " {3}";
        EXPECT_EQ(append(c, line, "a\r\n\r\n"), 1);
        EXPECT_EQ(c.output(), "+ Ready to receive 3 bytes\r\nA1 OK APPEND complete.\r\n");
    }
    plat_set_clock(nullptr);
    if (tz != nullptr) {
        setenv("TZ", saved_tz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    const std::vector<Stored> stored = messages(c, "INBOX");
    ASSERT_EQ(stored.size(), std::size(rows));
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        const HostDate& want = rows[i].wall;
        const HostDate& got = stored[i].date;
        EXPECT_EQ(
            std::vector<int>({got.year, got.month, got.day, got.hour, got.minute, got.second, got.weekday}),
            std::vector<int>(
                {want.year, want.month, want.day, want.hour, want.minute, want.second, want.weekday}));
        EXPECT_EQ(stored[i].zone, rows[i].zone);
        EXPECT_EQ(stored[i].flags, HOST_FLAG_SEEN);
    }
}

// A literal over several pieces arrives whole; the rest of the line after it, however long, is read too.
TEST_F(StatusAppendTest, AppendReadsTheLiteralAndTheRestOfTheLine) {
    Client& c = connect_client();
    std::string body = "Subject: big\r\n\r\n";
    while (body.size() < 4998) body += "0123456789\r\n";
    body.resize(4998);
    body += "\r\n";
    ASSERT_EQ(body.size(), 5000u);
    EXPECT_EQ(append(c, "A1 APPEND INBOX {5000}", body + " " + std::string(5000, 'z') + "\r\nA2 NOOP\r\n"),
              1);
    EXPECT_EQ(c.output(), "+ Ready to receive 5000 bytes\r\nA1 OK APPEND complete.\r\n");
    char next[64];
    ASSERT_EQ(tcp_gets(c.conn, next, sizeof next), 9);
    EXPECT_STREQ(next, "A2 NOOP\r\n");
    const std::vector<Stored> stored = messages(c, "INBOX");
    ASSERT_EQ(stored.size(), 1u);
    std::string lf = body;
    for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
    EXPECT_EQ(stored[0].text, lf);
}

// The count is digits only and at most 2147483647, or BAD; the name and the folder are checked; all of
// it before the continuation request.
TEST_F(StatusAppendTest, AppendRefusesBeforeTheContinuation) {
    Client& c = connect_client();
    const FolderEntry holder = create(c, "Holder", 0, 1);
    (void)holder;
    const std::string bad = "A1 BAD Syntax error in APPEND command.\r\n";
    const struct {
        const char* line;
        std::string reply;
    } rows[] = {
        {"A1 APPEND", bad},
        {"A1 APPEND INBOX", bad},
        {"A1 APPEND INBOX (\\Seen", bad},
        {"A1 APPEND INBOX (\\Seen {5}", bad},
        {"A1 APPEND INBOX {}", bad},
        {"A1 APPEND INBOX {abc}", bad},
        {"A1 APPEND INBOX {-5}", bad},
        {"A1 APPEND INBOX {+5}", bad},
        {"A1 APPEND INBOX { 5}", bad},
        {"A1 APPEND INBOX {5 }", bad},
        {"A1 APPEND INBOX {5", bad},
        {"A1 APPEND INBOX {5}x", bad},
        {"A1 APPEND INBOX {5+}", bad},
        {"A1 APPEND INBOX {2147483648}", bad},
        {"A1 APPEND INBOX {99999999999999999999999}", bad},
        {"A1 APPEND \"INBOX {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 02:44:25\" {5}", bad},
        {"A1 APPEND INBOX 17-Jul-1996 02:44:25 -0700 {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-96 02:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jly-1996 02:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"31-Apr-1996 02:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"29-Feb-2023 02:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 24:00:00 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 02:60:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 2:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 02:44:25 0700\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 02:44:25 -0760\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 02:44:25 -07000\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 02:44:25 -0700 \" {5}", bad},
        {"A1 APPEND INBOX \"123-Jul-1996 02:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1899 02:44:25 -0700\" {5}", bad},
        // A record's year byte below 80 reads as 2000 onward: a year before 1980 would come back a century
        // on.
        {"A1 APPEND INBOX \"31-Dec-1979 23:59:59 +0000\" {5}", bad},
        {"A1 APPEND INBOX \"01-Jan-1900 00:00:00 +0000\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-2081 02:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX \"\" {5}", bad},
        {"A1 APPEND INBOX \"17-Jul-1996 02:44:25 -0700\" \"17-Jul-1996 02:44:25 -0700\" {5}", bad},
        {"A1 APPEND INBOX (\\Seen) ) {5}", bad},
        {"A1 APPEND Nowhere {2147483647}", "A1 NO [TRYCREATE] No such folder.\r\n"},
        {"A1 APPEND Holder {5}", "A1 NO Not a valid destination folder.\r\n"},
        {"A1 APPEND a&A/w-b {5}", "A1 NO Invalid mailbox name.\r\n"},
        {"A1 APPEND Entw&Ti0-rfe {5}", "A1 NO Invalid mailbox name.\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(reply(c, row.line, 0), row.reply);
    }
    EXPECT_EQ(temp_files(), 0u);
    EXPECT_TRUE(messages(c, "INBOX").empty());
}

// A client that goes away or falls silent inside the literal ends the session; nothing is added and the
// temporary file goes.
TEST_F(StatusAppendTest, AppendLostOrSilentClientEndsTheSession) {
    Client& lost = connect_client();
    ASSERT_TRUE(lost.send("only ten b"));
    ASSERT_EQ(shutdown(lost.fd, SHUT_WR), 0);
    EXPECT_EQ(run(lost, "A1 APPEND INBOX {100}"), -1);

    TIMEOUT = 1;
    Client& silent = connect_client();
    ASSERT_TRUE(silent.send("12345"));
    EXPECT_EQ(run(silent, "A1 APPEND INBOX {10}"), -1);
    // The rest of the line is read under the time-out too.
    Client& no_line_end = connect_client();
    EXPECT_EQ(append(no_line_end, "A1 APPEND INBOX {5}", "12345 and no line end"), -1);

    EXPECT_EQ(temp_files(), 0u);
    EXPECT_TRUE(messages(lost, "INBOX").empty());
}

TEST_F(StatusAppendTest, AppendOfNothingIsRefusedAfterTheLiteral) {
    Client& c = connect_client();
    EXPECT_EQ(append(c, "A1 APPEND INBOX {0}", "\r\nA2 NOOP\r\n"), 0);
    EXPECT_EQ(c.output(), "+ Ready to receive 0 bytes\r\nA1 NO File or I/O error during APPEND.\r\n");
    char next[64];
    ASSERT_EQ(tcp_gets(c.conn, next, sizeof next), 9);
    EXPECT_STREQ(next, "A2 NOOP\r\n");
    EXPECT_EQ(temp_files(), 0u);
}

// APPEND to the mailbox this session and another have selected: the new message gets the next UID at
// once and this session hears of it before the tagged OK.
TEST_F(StatusAppendTest, AppendNumbersTheMessageForSelectedSessions) {
    deliver("INBOX", "Subject: one\r\n\r\nbody\r\n");
    Client& c = connect_client();
    Client& other = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    ASSERT_EQ(run(other, "B1 SELECT INBOX"), 1);
    other.output();
    EXPECT_EQ(append(c, "A2 APPEND INBOX {4}", "x\r\ny\r\n"), 1);
    EXPECT_EQ(c.output(),
              "+ Ready to receive 4 bytes\r\n* 2 EXISTS\r\n* OK [UIDNEXT 3] Predicted next UID\r\nA2 OK "
              "APPEND complete.\r\n");
    EXPECT_EQ(c.s.next_uid, 3u);
    EXPECT_EQ(other.s.next_uid, 3u);
    const std::vector<Stored> stored = messages(c, "INBOX");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].uid, 2u);
    EXPECT_EQ(reply(c, "A3 STATUS INBOX (MESSAGES UIDNEXT)", 1),
              "* STATUS INBOX (MESSAGES 2 UIDNEXT 3)\r\nA3 OK STATUS completed.\r\n");
}

int failing_sync(int /*fd*/) {
    errno = EIO;
    return -1;
}

// A UID map sync that fails after the store lock. APPEND's message is stored and has its UID, so the answer
// is OK (a NO would have the client append it again); the failure is logged, and the next write of the map
// is a whole save. A STORE of \Deleted whose sync fails is answered NO (storing it again does no harm).
TEST_F(StatusAppendTest, AMapSyncThatFailsAfterTheLock) {
    deliver("INBOX", "Subject: one\r\n\r\nbody\r\n");
    deliver("Work", "Subject: two\r\n\r\nbody\r\n");
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    char path[UIDMAP_PATH_SIZE];
    ASSERT_EQ(uidmap_file_name(c.s.folder, path, sizeof path), 1);
    uidmap_set_sync_hook(failing_sync);
    EXPECT_EQ(append(c, "A2 APPEND INBOX {4}", "x\r\ny\r\n"), 1);
    EXPECT_EQ(c.output(),
              "+ Ready to receive 4 bytes\r\n* 2 EXISTS\r\n* OK [UIDNEXT 3] Predicted next UID\r\nA2 OK "
              "APPEND complete.\r\n");
    EXPECT_NE(
        history().find(std::string("UID map ") + path +
                       " could not be synced: Input/output error; it is written whole at its next save"),
        std::string::npos)
        << history();
    ASSERT_EQ(messages(c, "INBOX").size(), 2u);
    EXPECT_EQ(messages(c, "INBOX")[1].uid, 2u);

    // The next change of the map writes it whole, synced as it is written (the failing sync is not used).
    struct stat before;
    ASSERT_EQ(stat(path, &before), 0);
    EXPECT_EQ(reply(c, "A3 STORE 2 +FLAGS.SILENT (\\Deleted)", 1), "A3 OK STORE complete.\r\n");
    const std::string name = read_file(path).substr(read_file(path).rfind(' ') + 1);
    EXPECT_EQ(read_file(path), "V 1700000000\nN 3\nU 1 00000001.MSG\nX 2 " + name);
    struct stat after;
    ASSERT_EQ(stat(path, &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);

    ASSERT_EQ(run(c, "A4 SELECT Work"), 1);
    c.output();
    EXPECT_EQ(reply(c, "A5 STORE 1 +FLAGS.SILENT (\\Deleted)", 0),
              "A5 NO STORE failed: the changes could not be saved.\r\n");
    uidmap_set_sync_hook(nullptr);
    EXPECT_EQ(reply(c, "A6 STORE 1 -FLAGS.SILENT (\\Deleted)", 1), "A6 OK STORE complete.\r\n");
}

// A selected mailbox whose numbering has reached the last UID takes no more messages: NO before the
// continuation, nothing stored, and the UIDs given so far stay unique.
TEST_F(StatusAppendTest, AppendIsRefusedWhenNoUidIsLeft) {
    deliver("INBOX", "Subject: one\r\n\r\nbody\r\n");
    write_file(user_dir() + "/inbox/_INBOX_.WNM", "V 5\nN -2\nU 7 00000001.MSG\n");  // next UID 2^32 - 2
    Client& c = connect_client();
    ASSERT_EQ(run(c, "A1 SELECT INBOX"), 1);
    c.output();
    ASSERT_EQ(c.s.next_uid, UINT32_MAX - 1);
    EXPECT_EQ(append(c, "A2 APPEND INBOX {4}", "x\r\ny\r\n"), 1);
    EXPECT_EQ(c.output(),
              "+ Ready to receive 4 bytes\r\n* 2 EXISTS\r\n* OK [UIDNEXT 4294967295] Predicted next UID\r\n"
              "A2 OK APPEND complete.\r\n");
    EXPECT_EQ(reply(c, "A3 APPEND INBOX {4}", 0), "A3 NO No UIDs left in this mailbox.\r\n");
    EXPECT_EQ(c.s.next_uid, UINT32_MAX);
    const std::vector<Stored> stored = messages(c, "INBOX");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].uid, 7u);
    EXPECT_EQ(stored[1].uid, UINT32_MAX - 1);
    EXPECT_EQ(temp_files(), 0u);
    // Not selected anywhere, the mailbox still takes messages: its next selection starts a new UIDVALIDITY.
    Client& other = connect_client();
    EXPECT_EQ(run(c, "A4 SELECT Nowhere"), 0);
    c.output();
    EXPECT_EQ(append(other, "B1 APPEND INBOX {4}", "x\r\ny\r\n"), 1);
    EXPECT_EQ(other.output(), "+ Ready to receive 4 bytes\r\nB1 OK APPEND complete.\r\n");
    ASSERT_EQ(run(other, "B2 SELECT INBOX"), 1);
    EXPECT_NE(other.output().find("* 3 EXISTS"), std::string::npos);
    EXPECT_GT(other.s.uidvalidity, 5u);
    EXPECT_EQ(other.s.next_uid, 4u);
}

}  // namespace
