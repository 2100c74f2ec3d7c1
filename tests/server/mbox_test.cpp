// Mailbox access over a real host root: sequence and UID set walks (every element form, clamping, unsigned
// bounds, the message handed to the callback, stopping), UID lookups, the host-date check, and the buffered
// reply line over a real loopback connection (joined pieces, lines longer than the scratch buffer, a lost
// peer).
#include "server/mail/mbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "host/table.h"
#include "server/cmd/session_thread.h"
#include "server/mail/sess.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/host/store_fixture.h"
#include "tests/server/loopback.h"

namespace {

// One callback call as the walk made it. `number` is a sequence number or a UID depending on the
// walk's mode, while `seq` is the message's position in the folder in both modes. The message
// pointer is borrowed from the folder's list.
struct Visit {
    uint32_t number;
    int is_range;
    Message* message;
    uint32_t seq;
};

// Goes through the walk as the callback's opaque argument, so it carries both the record of the
// calls and the instruction where to stop.
struct Walk {
    std::vector<Visit> visits;
    int stop_at = 0;  // number at which the callback returns `stop_result`; 0 never
    int stop_result = 0;
};

int record_visit(TcpConnection, ImapSession*, uint32_t number, int is_range, Message* message, uint32_t seq,
                 void* arg) {
    Walk* walk = static_cast<Walk*>(arg);
    // The visit is recorded before the stop is decided, so the message that ends the walk is in
    // the record too: 1:5 with `stop_at` 3 leaves 1, 2, 3.
    walk->visits.push_back({number, is_range, message, seq});
    return walk->stop_at != 0 && number == static_cast<uint32_t>(walk->stop_at) ? walk->stop_result : 1;
}

// Works on the session record alone, without a connection: the test gives it a store, a folder and
// a scratch buffer. A test that never calls `select` keeps the null folder, which one of them
// relies on.
class MboxTest : public StoreRoot {
protected:
    void SetUp() override {
        StoreRoot::SetUp();
        table_fill(&table_);
        ASSERT_EQ(mod_host_install(&table_), 1);
        ASSERT_EQ(sess_init(), 1);
        session_.scratch = scratch_;
    }
    void TearDown() override {
        // The context exists only if the test selected a folder, and it is closed before the base
        // class takes down the root it was opened on.
        if (ctx_ != nullptr) host_store_close(ctx_, 0);
        StoreRoot::TearDown();
    }

    // Selects the inbox holding `count` delivered messages, numbered 1..count unless `uids` says otherwise.
    void select(int count, const std::vector<uint32_t>& uids = {}) {
        // Delivery comes before the folder is opened, so that the open finds all `count` messages.
        // Call this once per test: `ctx_` holds a single context, and that is the one TearDown
        // closes.
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(
                deliver("alice", nullptr, "From: a@example.org\nSubject: " + std::to_string(i) + "\n\nx\n"),
                1);
        }
        ctx_ = host_store_open("alice", "secret", 2);
        ASSERT_NE(ctx_, nullptr);
        Folder* f = inbox(ctx_);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(host_folder_open(f, 0, 0), 1);
        ASSERT_EQ(f->count, count);
        msgs_ = messages(f);
        // UIDs are written straight into the host's messages, in list order, with 0 standing for a
        // message that has none yet. A `uids` that is not empty needs at least one entry per
        // message.
        for (size_t i = 0; i < msgs_.size(); ++i) msgs_[i]->uid = uids.empty() ? uint32_t(i + 1) : uids[i];
        session_.store = ctx_;
        session_.folder = f;
    }
    // The null connection is enough because `record_visit` ignores it. `result` receives what the
    // walk returned, for tests that tell a finished walk from a refused or stopped one.
    Walk walk(const std::string& set, int uid_mode, int* result = nullptr) {
        Walk w;
        int r = imap_for_each_in_set(nullptr, &session_, set.c_str(), record_visit, &w, uid_mode);
        if (result != nullptr) *result = r;
        return w;
    }
    // Usable only while the folder's list still has the order `select` saw, since it checks every
    // visit against `msgs_`. The test that sorts the folder reads the visits itself instead.
    std::vector<uint32_t> numbers(const Walk& w) {
        std::vector<uint32_t> out;
        for (const Visit& v : w.visits) {
            out.push_back(v.number);
            // Each visit carries the message it names and that message's sequence number.
            EXPECT_GE(v.seq, 1u);
            EXPECT_LE(v.seq, msgs_.size());
            // The expectations above don't stop the test, so the index is guarded again: a `seq`
            // of 0 would otherwise reach in front of the vector.
            if (v.seq >= 1 && v.seq <= msgs_.size()) {
                EXPECT_EQ(v.message, msgs_[v.seq - 1]);
            }
        }
        return out;
    }

    HostFunctionTable table_{};
    StoreContext* ctx_ = nullptr;
    ImapSession session_{};
    char scratch_[SESS_SCRATCH_SIZE] = {};
    // A snapshot from `select`: entry i is the message that had sequence number i + 1 then. It
    // doesn't follow later sorts or removals.
    std::vector<Message*> msgs_;
};

// Elements are taken in the order written and may repeat, so 8,1 visits 8 first and 2,2 visits 2
// twice. Within a range the order is ascending whichever end comes first: with eight messages, *:6
// is 8:6 and visits 6, 7, 8.
TEST_F(MboxTest, SequenceSetsVisitTheMessagesTheyName) {
    select(8);
    struct Row {
        const char* set;
        std::vector<uint32_t> expected;
    } rows[] = {
        {"2:4,7", {2, 3, 4, 7}},
        {"1:*", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"4:2", {2, 3, 4}},
        {"*", {8}},
        {"*:6", {6, 7, 8}},
        {"6:1000", {6, 7, 8}},     // clamped to the messages that exist
        {"7:4294967295", {7, 8}},  // the largest number, clamped the same way
        {"9", {}},                 // beyond the last message
        {"4294967295", {}},
        {"4294967296", {}},  // overflow reads as 0: no message
        {"4294967297", {}},  // ... never as the wrapped 1
        {"-4294967295", {}},
        {"99999999999999999999:2", {1, 2}},  // ... so this is 0:2
        {"-1", {}},                          // no sign
        {"+2", {}},
        {"0", {}},
        {"0:2", {1, 2}},
        {"3x", {}},
        {"", {}},
        {"2,2", {2, 2}},
        {"5,,6", {5, 6}},
        {"1:2 5", {1, 2}},  // a blank ends the set
        {"8,1", {8, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        int result = 0;
        Walk w = walk(r.set, 0, &result);
        // A set that names no message, even a malformed one, still counts as a completed walk.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(numbers(w), r.expected);
        for (const Visit& v : w.visits) EXPECT_EQ(v.seq, v.number);
    }
}

// Ascending order holds within one element only, so 7,3 visits 7 first. The star is the largest
// UID, 9, not the message count: *:4 covers 4 to 9 and finds 7 and 9. Unlike a sequence range,
// where 0:2 gives 1 and 2, a range starting with 0 is empty here.
TEST_F(MboxTest, UidSetsVisitExistingUidsInAscendingOrder) {
    select(3, {3, 7, 9});
    struct Row {
        const char* set;
        std::vector<uint32_t> expected;
    } rows[] = {
        {"1:8", {3, 7}},      {"8:8", {}},     {"10:20,3", {3}},      {"5:*", {7, 9}},
        {"*", {9}},           {"*:4", {7, 9}}, {"9:4294967295", {9}}, {"4294967295:1", {3, 7, 9}},
        {"0:*", {}},           // first number 0 selects nothing
        {"4294967296:*", {}},  // overflow reads as 0, so this is 0:9
        {"4294967299", {}},    // never the wrapped 3
        {"-3", {}},           {"7,3", {7, 3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        Walk w = walk(r.set, 1);
        EXPECT_EQ(numbers(w), r.expected);
        for (const Visit& v : w.visits) EXPECT_EQ(v.message->uid, v.number);
    }
}

TEST_F(MboxTest, UidWalkFollowsUidsNotListOrderAndSkipsUnnumbered) {
    // The largest UID is on the first message and the second has none, so walking the list in
    // order, or taking the last message for the star, would give a different result.
    select(4, {9, 0, 3, 7});
    Walk w = walk("1:*", 1);
    EXPECT_EQ(numbers(w), (std::vector<uint32_t>{3, 7, 9}));
    std::vector<uint32_t> seqs;
    for (const Visit& v : w.visits) seqs.push_back(v.seq);
    // UIDs 3, 7 and 9 sit at positions 3, 4 and 1; the message at position 2 has no UID and is
    // never handed over.
    EXPECT_EQ(seqs, (std::vector<uint32_t>{3, 4, 1}));
    // No message with a UID: nothing is selected.
    for (Message* m : msgs_) m->uid = 0;
    // The star has no largest UID to stand for here, so both the range and the single star come
    // out empty.
    EXPECT_TRUE(walk("1:*,*", 1).visits.empty());
}

// The flag follows the spelling, not the number of messages: 5:5 names one message and is still a
// range, while 5 and the star are not. UIDs equal sequence numbers here, so one set serves both
// modes.
TEST_F(MboxTest, RangeFlagTellsWhetherTheElementHadAColon) {
    select(5);
    for (int uid_mode = 0; uid_mode <= 1; ++uid_mode) {
        SCOPED_TRACE(uid_mode);
        Walk w = walk("5:5,5,*", uid_mode);
        ASSERT_EQ(w.visits.size(), 3u);
        EXPECT_EQ(w.visits[0].is_range, 1);
        EXPECT_EQ(w.visits[1].is_range, 0);
        EXPECT_EQ(w.visits[2].is_range, 0);
    }
}

TEST_F(MboxTest, CallbackResultBelowOneEndsTheWalk) {
    select(5);
    for (int stop : {0, -1}) {
        for (int uid_mode = 0; uid_mode <= 1; ++uid_mode) {
            SCOPED_TRACE(std::to_string(stop) + " uid " + std::to_string(uid_mode));
            Walk w;
            w.stop_at = 3;
            w.stop_result = stop;
            // The callback's own value comes back, so 0 and -1 stay distinguishable. Stopping at 3
            // drops the rest of the range and also the second element, which would have visited 1
            // again.
            EXPECT_EQ(imap_for_each_in_set(nullptr, &session_, "1:5,1", record_visit, &w, uid_mode), stop);
            EXPECT_EQ(numbers(w), (std::vector<uint32_t>{1, 2, 3}));
        }
    }
}

TEST_F(MboxTest, OverlongElementNamesNothingAndTheWalkGoesOn) {
    select(3);
    // One character more than the longest element that is read. Only this element is dropped; the
    // 2 after the comma must still be visited.
    std::string set(IMAP_SET_ELEMENT_SIZE, '1');
    set += ",2";
    for (int uid_mode = 0; uid_mode <= 1; ++uid_mode) {
        SCOPED_TRACE(uid_mode);
        EXPECT_EQ(numbers(walk(set, uid_mode)), (std::vector<uint32_t>{2}));
    }
    // An element of 511 characters is still read: leading zeros and a number.
    std::string padded(IMAP_SET_ELEMENT_SIZE - 2, '0');
    padded += "3";
    EXPECT_EQ(numbers(walk(padded, 0)), (std::vector<uint32_t>{3}));
}

TEST_F(MboxTest, NoFolderOrEmptyFolder) {
    Walk w;
    // With no folder selected the walk returns 0 without a visit, whereas an empty folder below
    // gives 1.
    EXPECT_EQ(imap_for_each_in_set(nullptr, &session_, "1:*", record_visit, &w, 0), 0);
    select(0);
    int result = 0;
    EXPECT_TRUE(walk("1:*,*", 0, &result).visits.empty());
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(walk("1:*", 1, &result).visits.empty());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(imap_last_uid(&session_), 0u);
    EXPECT_EQ(imap_first_uid(&session_), 0u);
}

TEST_F(MboxTest, UidLookups) {
    select(4, {9, 3, 0, 7});
    // Starts at a value no lookup here can return, so the checks show that `seq` is written on
    // success and set to 0 on a miss. Passing null for it is allowed, as the lookup of UID 9 does.
    uint32_t seq = 99;
    EXPECT_EQ(imap_msg_by_uid(&session_, 7, &seq), msgs_[3]);
    EXPECT_EQ(seq, 4u);
    EXPECT_EQ(imap_msg_by_uid(&session_, 9, nullptr), msgs_[0]);
    EXPECT_EQ(imap_msg_by_uid(&session_, 5, &seq), nullptr);
    EXPECT_EQ(seq, 0u);
    EXPECT_EQ(imap_msg_by_uid(&session_, 0, &seq), nullptr);  // UID 0 is "none yet", never a match
    EXPECT_EQ(imap_last_uid(&session_), 9u);
    EXPECT_EQ(imap_first_uid(&session_), 3u);
    EXPECT_EQ(imap_next_uid_after(&session_, 3), 7u);
    // The given UID need not exist: the answer is the smallest UID above it, or 0 when there is
    // none.
    EXPECT_EQ(imap_next_uid_after(&session_, 8), 9u);
    EXPECT_EQ(imap_next_uid_after(&session_, 9), 0u);
    // The top of the range must not wrap round to 0, which would bring back the smallest UID, 3.
    EXPECT_EQ(imap_next_uid_after(&session_, UINT32_MAX), 0u);
    EXPECT_EQ(imap_msg_uid(nullptr, msgs_[1]), 3u);
    EXPECT_EQ(imap_msg_by_seq(&session_, 1), msgs_[0]);
    EXPECT_EQ(imap_msg_by_seq(&session_, 4), msgs_[3]);
    EXPECT_EQ(imap_msg_by_seq(&session_, 5), nullptr);
    EXPECT_EQ(imap_msg_by_seq(&session_, 0), nullptr);
}

// The positions kept between commands follow the list: a sort by the module (which moves the messages
// between the nodes), a removal by the host, new mail without a UID and then with one.
TEST_F(MboxTest, LookupsFollowTheListAcrossSortsRemovalsAndNewMail) {
    select(6);
    uint32_t seq = 0;
    // Looks up once before anything changes, so that positions kept from this call would be out of
    // date after the sort.
    ASSERT_EQ(imap_msg_by_uid(&session_, 3, &seq), msgs_[2]);
    EXPECT_EQ(seq, 3u);
    Folder* f = session_.folder;

    // Descending by UID, the list becomes 6, 5, 4, 3, 2, 1. UID 3 moves from position 3 to 4, and
    // position 1 now holds `msgs_[5]`, as `msgs_` keeps the delivery order.
    ASSERT_EQ(list_sort(
                  f->messages,
                  [](const void* a, const void* b, void*) {
                      const uint32_t x = static_cast<const Message*>(a)->uid;
                      const uint32_t y = static_cast<const Message*>(b)->uid;
                      // Compared rather than subtracted, since a difference of unsigned UIDs would
                      // wrap instead of turning negative.
                      return x > y ? -1 : x < y ? 1 : 0;
                  },
                  nullptr),
              1);
    EXPECT_EQ(imap_msg_by_uid(&session_, 3, &seq), msgs_[2]);
    EXPECT_EQ(seq, 4u);
    EXPECT_EQ(imap_msg_by_seq(&session_, 1), msgs_[5]);
    std::vector<uint32_t> uids;
    // Packs UID and position into one number: UID 2 at position 5 becomes 25.
    for (const Visit& v : walk("2:5", 1).visits) uids.push_back(v.number * 10 + v.seq);
    EXPECT_EQ(uids, (std::vector<uint32_t>{25, 34, 43, 52}));  // UID order, with their new positions

    host_store_begin(ctx_);
    // The list is now 6, 5, 3, 2, 1, so UID 3 moves up to position 3 and position 5 is the last.
    // `msgs_[3]` is not used from here on.
    ASSERT_NE(host_msg_delete(msgs_[3], 3), 0);  // UID 4, at position 3
    host_store_end(ctx_);
    EXPECT_EQ(imap_msg_by_uid(&session_, 4, &seq), nullptr);
    EXPECT_EQ(imap_msg_by_uid(&session_, 3, &seq), msgs_[2]);
    EXPECT_EQ(seq, 3u);
    EXPECT_EQ(imap_msg_by_seq(&session_, 5), msgs_[0]);
    EXPECT_EQ(imap_msg_by_seq(&session_, 6), nullptr);

    ASSERT_EQ(deliver("alice", nullptr, "Subject: new\n\nx\n"), 1);
    // Has the host take the delivered message into the open folder. It arrives at position 6 with
    // UID 0, so the largest UID stays 6 and 6:* still names one message.
    ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
    EXPECT_EQ(imap_last_uid(&session_), 6u);
    EXPECT_EQ(walk("6:*", 1).visits.size(), 1u);
    Message* added = imap_msg_by_seq(&session_, 6);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->uid, 0u);
    // The UID is set directly in the message, without telling the module and without changing the
    // list's length. The lookups below must notice it all the same.
    added->uid = 7;
    EXPECT_EQ(imap_msg_by_uid(&session_, 7, &seq), added);
    EXPECT_EQ(seq, 6u);
    EXPECT_EQ(imap_last_uid(&session_), 7u);
    EXPECT_EQ(imap_next_uid_after(&session_, 6), 7u);
}

// Most limits are tried from both sides: year 180 passes and 181 fails, hour 24 passes and 25
// fails, 29 February passes and 30 February fails. Minutes and seconds end at 59.
TEST(MboxDate, PlausibleHostDates) {
    struct Row {
        HostDate date;
        int valid;
    } rows[] = {
        {{124, 2, 29, 12, 0, 0, 4}, 1},    {{124, 2, 30, 12, 0, 0, 4}, 0},
        {{124, 4, 31, 0, 0, 0, 0}, 1},  // the check does not know month lengths beyond February
        {{124, 1, 1, 24, 0, 0, 0}, 1},     {{124, 1, 1, 25, 0, 0, 0}, 0},
        {{180, 12, 31, 23, 59, 59, 0}, 1}, {{181, 1, 1, 0, 0, 0, 0}, 0},
        {{124, 0, 1, 0, 0, 0, 0}, 0},      {{124, 13, 1, 0, 0, 0, 0}, 0},
        {{124, 1, 0, 0, 0, 0, 0}, 0},      {{124, 1, 32, 0, 0, 0, 0}, 0},
        {{124, 1, 1, 0, 60, 0, 0}, 0},     {{124, 1, 1, 0, 0, 60, 0}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << int(r.date.year) << "-" << int(r.date.month) << "-" << int(r.date.day) << " "
                     << int(r.date.hour) << ":" << int(r.date.minute) << ":" << int(r.date.second));
        EXPECT_EQ(imap_date6_valid(&r.date), r.valid);
    }
}

// imap_out_printf over a real loopback connection.
class MboxOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper's fatal failures return only from the helper, so the wrapper is needed to end
        // the setup here as well.
        ASSERT_NO_FATAL_FAILURE(sessiontest::accept_raw("mbox-test", inst_, listener_, client_, conn_));
        session_.scratch = scratch_;
    }
    void TearDown() override {
        // TearDown also runs after a setup that failed halfway, hence the checks for a missing
        // connection or client. The connection goes before the instance it belongs to.
        if (conn_ != nullptr) tcp_dispose(conn_);
        if (client_ >= 0) close(client_);
        tcp_stop_listening(listener_);
        tcp_shutdown(inst_);
    }
    // Everything the client received up to a marker sent after it.
    std::string received() {
        // The marker is written directly to the connection, past the session's scratch buffer.
        // Text still waiting there is therefore not sent, and an empty result proves that nothing
        // has gone out yet.
        EXPECT_EQ(tcp_printf(conn_, "MARK\r\n"), 1);
        EXPECT_EQ(tcp_flush(conn_), 1);
        return sessiontest::read_until_mark(client_);
    }

    TcpInstance inst_ = 0;
    TcpListener listener_ = 0;
    TcpConnection conn_ = nullptr;
    int client_ = -1;
    ImapSession session_{};
    char scratch_[SESS_SCRATCH_SIZE] = {};
};

TEST_F(MboxOutTest, PiecesAreKeptUntilTheLineEndThenSentOnce) {
    // An empty piece with nothing waiting gives 0, as opposed to 1 for a piece that was kept or
    // sent.
    EXPECT_EQ(imap_out_printf(conn_, &session_, "%s", ""), 0);
    EXPECT_EQ(imap_out_printf(conn_, &session_, "* STATUS %s (", "INBOX"), 1);
    EXPECT_EQ(imap_out_printf(conn_, &session_, "MESSAGES %d", 3), 1);
    EXPECT_EQ(received(), "");
    EXPECT_EQ(imap_out_printf(conn_, &session_, ")\r\n"), 1);
    EXPECT_STREQ(scratch_, "");
    EXPECT_EQ(received(), "* STATUS INBOX (MESSAGES 3)\r\n");
}

// The line end takes two characters and the terminator one, so a piece of the buffer size less 3
// fills the buffer exactly, and less 2 is one too many. Each row must reach the client complete,
// whether it was held back or sent in parts.
TEST_F(MboxOutTest, LinesLongerThanTheScratchBufferGoOutWhole) {
    struct Row {
        const char* name;
        std::vector<size_t> pieces;  // lengths of the pieces before the line end
    } rows[] = {
        {"one piece that cannot fit", {3000}},
        {"pieces that outgrow it", {600, 600, 600}},
        {"exactly fills it", {size_t(SESS_SCRATCH_SIZE) - 3}},
        {"one byte more", {size_t(SESS_SCRATCH_SIZE) - 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string expected;
        char c = 'a';
        for (size_t n : r.pieces) {
            // Each piece gets its own letter, so a piece lost, repeated or out of order shows in
            // the comparison.
            std::string piece(n, c++);
            expected += piece;
            EXPECT_EQ(imap_out_printf(conn_, &session_, "%s", piece.c_str()), 1);
            EXPECT_LT(std::strlen(scratch_), size_t(SESS_SCRATCH_SIZE));
        }
        EXPECT_EQ(imap_out_printf(conn_, &session_, "%s\r\n", ""), 1);
        expected += "\r\n";
        EXPECT_STREQ(scratch_, "");
        EXPECT_EQ(received(), expected);
    }
}

TEST_F(MboxOutTest, LostPeerGivesMinusOne) {
    // A result below 1000 means the server end has noticed the break. The helper also sets
    // `client_` to -1, which keeps TearDown from closing the descriptor twice.
    ASSERT_LT(sessiontest::reset_peer(client_, conn_), 1000);
    // Still succeeds because the piece is only kept in the scratch buffer; the broken connection
    // shows when the line end makes it go out.
    EXPECT_EQ(imap_out_printf(conn_, &session_, "* STATUS %s (", "INBOX"), 1);
    EXPECT_EQ(imap_out_printf(conn_, &session_, ")\r\n"), -1);
    // Too long to be kept, so it is written at once and fails even without a line end.
    std::string big(4000, 'z');
    EXPECT_EQ(imap_out_printf(conn_, &session_, "%s", big.c_str()), -1);
}

}  // namespace
