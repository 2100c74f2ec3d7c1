// Shared-mailbox coordination: queued notices, their delivery order over a real loopback connection, UID
// assignment from the first listed session, the in-use test, and the re-entrant session-list lock.
#include "server/mail/sess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/strm.h"
#include "server/ops/stw.h"
#include "server/proto/session.h"
#include "tcp/tcp_internal.h"
#include "tests/server/loopback.h"

namespace {

// A server-side connection accepted from a raw loopback client.
class SessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sess_init(), 1);
        ASSERT_NO_FATAL_FAILURE(sessiontest::accept_raw("sess-test", inst_, listener_, client_, conn_));
        messages_ = std::make_unique<List>();
        list_init(messages_.get(), sizeof(Message*), LIST_MODE_REF, 0);
        std::strcpy(folder_.name, "INBOX");
        folder_.messages = messages_.get();
        std::strcpy(other_.name, "Other");
    }
    void TearDown() override {
        for (auto& s : sessions_) sess_leave(s.get(), DLCS_TAG_SESSION_LEAVE_END);
        EXPECT_EQ(sess_list.count, 0);
        list_clear(messages_.get());
        if (conn_ != nullptr) tcp_dispose(conn_);
        if (client_ >= 0) close(client_);
        tcp_stop_listening(listener_);
        tcp_shutdown(inst_);
    }

    // A listed session with `folder` selected.
    ImapSession* join(Folder* folder, uint32_t next_uid = 1) {
        sessions_.push_back(std::make_unique<ImapSession>());
        ImapSession* s = sessions_.back().get();
        s->folder = folder;
        s->next_uid = next_uid;
        EXPECT_EQ(sess_join(s, DLCS_TAG_SESSION_JOIN), 1);
        return s;
    }
    // Messages with these UIDs (0: none yet) make up folder_.
    void set_messages(const std::vector<uint32_t>& uids) {
        list_clear(messages_.get());
        store_.assign(uids.size(), Message{});
        for (size_t i = 0; i < uids.size(); ++i) {
            store_[i].uid = uids[i];
            list_append(messages_.get(), &store_[i], sizeof(Message*), 0);
        }
        folder_.count = static_cast<int32_t>(uids.size());
    }
    std::vector<uint32_t> uids() const {
        std::vector<uint32_t> out;
        for (const Message& m : store_) out.push_back(m.uid);
        return out;
    }
    // Everything the client received up to a marker sent after it.
    std::string received() {
        EXPECT_EQ(tcp_printf(conn_, "MARK\r\n"), 1);
        EXPECT_EQ(tcp_flush(conn_), 1);
        return sessiontest::read_until_mark(client_);
    }
    static std::string pending_text(ImapSession* s) {
        if (s->pending == nullptr) return "<none>";
        int64_t n = strm_length(s->pending);
        std::string text(static_cast<size_t>(n), '\0');
        strm_seek(s->pending, 0, STRM_SEEK_SET);
        strm_read(s->pending, text.data(), text.size());
        return text;
    }

    TcpInstance inst_ = 0;
    TcpListener listener_ = 0;
    TcpConnection conn_ = nullptr;
    int client_ = -1;
    std::unique_ptr<List> messages_;
    std::vector<Message> store_;
    Folder folder_{};
    Folder other_{};
    std::vector<std::unique_ptr<ImapSession>> sessions_;
};

TEST_F(SessTest, LocksAreSetUpAsTheModuleNeedsThem) {
    struct Row {
        DlcsSection* lock;
        const char* log;
    } rows[] = {{&sess_list_lock, "deadlock.ki1.log"},
                {&sess_login_lock, "deadlock.ki2.log"},
                {&sess_blacklist_lock, "deadlock.ki3.log"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.log);
        EXPECT_STREQ(r.lock->log_name, r.log);
        EXPECT_EQ(r.lock->timeout_ms, 1200000u);
        EXPECT_EQ(r.lock->poll_ms, 0u);
    }
    EXPECT_EQ(sess_init(), 1);  // a second call changes nothing
    EXPECT_EQ(sess_list.count, 0);
}

TEST_F(SessTest, QueuedLinesReachOnlyOtherSessionsOnTheSameFolder) {
    ImapSession* a = join(&folder_);
    ImapSession* b = join(&folder_);
    ImapSession* c = join(&other_);
    ImapSession* d = join(nullptr);
    EXPECT_EQ(sess_queue_line(a, a, &folder_, "* 1 FETCH (FLAGS (\\Seen))\r\n"), 1);
    EXPECT_EQ(sess_queue_printf(a, a, &folder_, "* %d FETCH (X-COLOR %d)\r\n", 1, 3), 1);
    EXPECT_EQ(pending_text(a), "<none>");
    EXPECT_EQ(pending_text(b), "* 1 FETCH (FLAGS (\\Seen))\r\n* 1 FETCH (X-COLOR 3)\r\n");
    EXPECT_EQ(pending_text(c), "<none>");
    EXPECT_EQ(pending_text(d), "<none>");
    EXPECT_EQ(sess_broadcast_printf(nullptr, &folder_, "* %d EXPUNGE\r\n", 2), 2);
    EXPECT_EQ(pending_text(a), "* 2 EXPUNGE\r\n");
    EXPECT_EQ(sess_queue_line(a, nullptr, nullptr, "x\r\n"), 0);  // no folder: no one
}

TEST_F(SessTest, FormattedLineMustFitWithItsLineEnd) {
    join(&folder_);
    for (size_t body : {509u, 510u}) {
        SCOPED_TRACE(body);
        std::string text(body, 'x');
        int expected = body + 2 <= 511 ? 1 : 0;
        EXPECT_EQ(sess_queue_printf(nullptr, nullptr, &folder_, "%s\r\n", text.c_str()), expected);
    }
}

TEST_F(SessTest, SendPendingOrderIsExistsUidnextThenQueuedLines) {
    set_messages({1, 2, 3});
    ImapSession* me = join(&folder_, 7);
    me->announced_exists = 2;
    me->announced_uidnext = 6;
    sess_queue_line(nullptr, nullptr, &folder_, "* 1 FETCH (FLAGS (\\Seen))\r\n");
    sess_queue_line(nullptr, nullptr, &folder_, "\r\n");  // empty lines are skipped
    sess_queue_line(nullptr, nullptr, &folder_, "* 2 FETCH (FLAGS ())\r\n");
    EXPECT_EQ(sess_send_pending(conn_, me), 1);
    EXPECT_EQ(received(),
              "* 3 EXISTS\r\n* OK [UIDNEXT 7] Predicted next UID\r\n"
              "* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (FLAGS ())\r\n");
    EXPECT_EQ(me->pending, nullptr);
    EXPECT_EQ(me->announced_exists, 3u);
    EXPECT_EQ(me->announced_uidnext, 7u);
    // Nothing new: nothing sent. A shrinking count is never announced here.
    EXPECT_EQ(sess_send_pending(conn_, me), 1);
    set_messages({1, 2});
    EXPECT_EQ(sess_send_pending(conn_, me), 1);
    EXPECT_EQ(received(), "");
}

TEST_F(SessTest, LinesQueuedBeforeTheMailboxWasClosedAreDropped) {
    ImapSession* me = join(&folder_);
    sess_queue_line(nullptr, nullptr, &folder_, "* 1 FETCH (FLAGS (\\Seen))\r\n");
    ASSERT_NE(me->pending, nullptr);
    me->folder = nullptr;
    EXPECT_EQ(sess_send_pending(conn_, me), 1);
    EXPECT_EQ(me->pending, nullptr);
    EXPECT_EQ(received(), "");
}

TEST_F(SessTest, FailedWriteKeepsTheNewsQueued) {
    set_messages({1, 2});
    ImapSession* me = join(&folder_, 3);
    me->announced_exists = 2;  // nothing to announce: the first queued line is the first write
    me->announced_uidnext = 3;
    sess_queue_line(nullptr, nullptr, &folder_, "* 1 FETCH (FLAGS (\\Seen))\r\n");
    sess_queue_line(nullptr, nullptr, &folder_, "* 2 FETCH (FLAGS ())\r\n");
    // The client vanishes with a reset; write until the connection knows it is broken.
    ASSERT_LT(sessiontest::reset_peer(client_, conn_), 1000);
    EXPECT_EQ(sess_send_pending(conn_, me), 0);
    EXPECT_NE(me->pending, nullptr);
    // Lines queued after the failure go after the ones still waiting.
    sess_queue_line(nullptr, nullptr, &folder_, "* 3 FETCH (FLAGS ())\r\n");
    EXPECT_EQ(pending_text(me),
              "* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (FLAGS ())\r\n* 3 FETCH (FLAGS ())\r\n");
    me->announced_exists = 0;  // the count grew: the EXISTS write fails first
    EXPECT_EQ(sess_send_pending(conn_, me), 0);
    EXPECT_EQ(me->announced_exists, 0u);
}

std::atomic<int> g_waiting{0};  // threads inside a socket wait of the network library

// While one session's news waits for a client that does not read, the session-list lock is free: others
// queue, join and look up at once, and what they queue meanwhile is sent at the next delivery.
TEST_F(SessTest, SendPendingWritesWithTheListLockFree) {
    tcp_set_wait_hook([] { g_waiting.fetch_add(1); }, [] { g_waiting.fetch_sub(1); });
    set_messages({1});
    ImapSession* slow = join(&folder_, 2);
    slow->announced_exists = 1;
    slow->announced_uidnext = 2;
    const std::string line = "* 1 FETCH (FLAGS (\\Seen \\Answered \\Draft))\r\n";
    size_t queued = 0;
    while (queued < (size_t(1) << 20)) {  // more than the socket buffers take
        ASSERT_EQ(sess_queue_line(nullptr, nullptr, &folder_, line.c_str()), 1);
        queued += line.size();
    }
    // A small send buffer, so that the news cannot all go out before the client reads.
    int small = 4096;
    ASSERT_EQ(setsockopt(conn_->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    int sent = -1;
    std::thread writer([&] {
        sent = sess_send_pending(conn_, slow);
        tcp_flush(conn_);
    });
    for (int i = 0; i < 10000 && g_waiting.load() == 0; ++i) usleep(1000);  // the writer waits for the client
    EXPECT_EQ(g_waiting.load(), 1);

    ImapSession* other = join(&folder_, 2);
    EXPECT_EQ(sess_queue_line(nullptr, other, &folder_, "* 1 FETCH (FLAGS ())\r\n"), 1);
    EXPECT_EQ(sess_mailbox_in_use(&folder_, nullptr), slow);
    EXPECT_EQ(g_waiting.load(), 1) << "all of it while the writer still waits";

    std::string got;
    char buf[65536];
    while (got.size() < queued) {
        ssize_t n = recv(client_, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    writer.join();
    tcp_set_wait_hook(nullptr, nullptr);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(got.size(), queued);
    EXPECT_EQ(pending_text(slow), "* 1 FETCH (FLAGS ())\r\n")
        << "queued meanwhile, kept for the next delivery";
}

// A queue that would pass its cap is dropped and its session marked to end, once, with one history line;
// the others on the folder still get every line, and the marked one is sent nothing more.
TEST_F(SessTest, QueuePastItsCapEndsTheSession) {
    stw_history_reset();
    set_messages({1});
    ImapSession* full = join(&folder_, 2);
    std::strcpy(full->user, "alice");
    std::strcpy(full->peer, "127.0.0.1");
    ImapSession* reader = join(&folder_, 2);
    const std::string line(1000, 'x');
    const std::string text = "* " + line + "\r\n";
    const int64_t fit = SESS_PENDING_MAX / static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < fit; ++i) ASSERT_EQ(sess_queue_line(nullptr, reader, &folder_, text.c_str()), 1);
    EXPECT_FALSE(sess_overflowed(full));
    EXPECT_EQ(stw_history.count, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sess_queue_line(nullptr, reader, &folder_, text.c_str()), 1);
    EXPECT_TRUE(sess_overflowed(full));
    EXPECT_EQ(full->pending, nullptr) << "its memory is given back";
    ASSERT_EQ(stw_history.count, 1);
    EXPECT_STREQ(
        static_cast<const char*>(stw_history.head->data),
        "Session of alice from 127.0.0.1 ended: more than 4096 KB of changes waiting to be reported");
    EXPECT_EQ(sess_queue_line(nullptr, nullptr, &folder_, "* 1 FETCH (FLAGS ())\r\n"), 2);
    EXPECT_EQ(full->pending, nullptr);
    EXPECT_EQ(pending_text(reader), "* 1 FETCH (FLAGS ())\r\n");
    EXPECT_EQ(sess_send_pending(conn_, full), 0);
    EXPECT_EQ(received(), "");
    EXPECT_FALSE(sess_overflowed(reader));
    stw_history_reset();
}

TEST_F(SessTest, NewMessagesAreNumberedOnceFromTheFirstListedSession) {
    struct Case {
        const char* name;
        std::vector<uint32_t> before;
        std::vector<uint32_t> after;
        uint32_t next_after;
    } cases[] = {
        {"new at the end", {3, 0, 0}, {3, 10, 11}, 12},
        {"none numbered yet", {0, 0}, {10, 11}, 12},
        {"newest has a UID", {3, 4}, {3, 4}, 10},
        {"empty mailbox", {}, {}, 10},
        {"a gap before the last numbered stays", {0, 5, 0}, {0, 5, 10}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        join(&other_, 99);  // listed first, but on another mailbox
        ImapSession* first = join(&folder_, 10);
        ImapSession* second = join(&folder_, 5);
        set_messages(c.before);
        sess_assign_new_uids(&folder_);
        EXPECT_EQ(uids(), c.after);
        EXPECT_EQ(first->next_uid, c.next_after);
        EXPECT_EQ(second->next_uid, c.after == c.before ? 5u : c.next_after);
        EXPECT_EQ(sessions_.front()->next_uid, 99u);
        for (auto& s : sessions_) sess_leave(s.get(), DLCS_TAG_SESSION_LEAVE_END);
        sessions_.clear();
    }
}

// UIDs never wrap past 2^32: new messages are numbered only when every one of them gets a UID and the next
// UID still fits; otherwise none is, and no session's next UID moves.
TEST_F(SessTest, NewMessagesAreNotNumberedPastTheLastUid) {
    const uint32_t MAX = UINT32_MAX;
    struct Case {
        const char* name;
        uint32_t next_before;
        std::vector<uint32_t> after;
        uint32_t next_after;
    } cases[] = {
        {"the last two UIDs", MAX - 2, {3, MAX - 2, MAX - 1}, MAX},
        {"one UID short", MAX - 1, {3, 0, 0}, MAX - 1},
        {"none left", MAX, {3, 0, 0}, MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImapSession* first = join(&folder_, c.next_before);
        ImapSession* second = join(&folder_, c.next_before);
        set_messages({3, 0, 0});
        sess_assign_new_uids(&folder_);
        EXPECT_EQ(uids(), c.after);
        EXPECT_EQ(first->next_uid, c.next_after);
        EXPECT_EQ(second->next_uid, c.next_after);
        for (auto& s : sessions_) sess_leave(s.get(), DLCS_TAG_SESSION_LEAVE_END);
        sessions_.clear();
    }
}

TEST_F(SessTest, MailboxInUseSkipsTheAskingSession) {
    ImapSession* a = join(&folder_);
    EXPECT_EQ(sess_mailbox_in_use(&folder_, a), nullptr);
    EXPECT_EQ(sess_mailbox_in_use(&folder_, nullptr), a);
    ImapSession* b = join(&folder_);
    EXPECT_EQ(sess_mailbox_in_use(&folder_, a), b);
    EXPECT_EQ(sess_mailbox_in_use(&other_, nullptr), nullptr);
    join(nullptr);
    EXPECT_EQ(sess_mailbox_in_use(nullptr, nullptr), nullptr);
}

TEST_F(SessTest, LeavingDropsTheQueueAndTheListing) {
    ImapSession* a = join(&folder_);
    ImapSession* b = join(&folder_);
    sess_queue_line(a, a, &folder_, "* 1 FETCH (FLAGS ())\r\n");
    ASSERT_NE(b->pending, nullptr);
    sess_leave(b, DLCS_TAG_SESSION_LEAVE_EARLY);
    EXPECT_EQ(b->pending, nullptr);
    EXPECT_EQ(sess_list.count, 1);
    EXPECT_EQ(sess_queue_line(a, a, &folder_, "* 1 FETCH (FLAGS ())\r\n"), 0);
    sess_leave(b, DLCS_TAG_SESSION_LEAVE_END);  // not listed any more: harmless
    EXPECT_EQ(sess_list.count, 1);
}

TEST_F(SessTest, SessionListLockIsReEnteredByItsHolder) {
    set_messages({0});
    ImapSession* a = join(&folder_, 4);
    dlcs_enter(&sess_list_lock, DLCS_TAG_UID_ASSIGN);
    EXPECT_EQ(pthread_mutex_trylock(&sess_list_lock.section), 0);  // recursive: the holder gets it again
    pthread_mutex_unlock(&sess_list_lock.section);
    sess_assign_new_uids(&folder_);  // takes the lock again
    EXPECT_EQ(sess_mailbox_in_use(&folder_, nullptr), a);
    dlcs_leave(&sess_list_lock);
    EXPECT_EQ(uids(), std::vector<uint32_t>{4});
    // Another thread finds it free again.
    int other = -1;
    std::thread t([&] {
        other = pthread_mutex_trylock(&sess_list_lock.section);
        if (other == 0) pthread_mutex_unlock(&sess_list_lock.section);
    });
    t.join();
    EXPECT_EQ(other, 0);
}

TEST_F(SessTest, ConcurrentQueuingLosesNoLine) {
    set_messages({1});
    ImapSession* reader = join(&folder_, 2);
    reader->announced_exists = 1;
    reader->announced_uidnext = 2;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                sess_queue_printf(nullptr, nullptr, &folder_, "* %d FETCH (X %d)\r\n", t, i);
        });
    }
    std::string all;
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(sess_send_pending(conn_, reader), 1);
        all += received();
    }
    for (auto& w : writers) w.join();
    ASSERT_EQ(sess_send_pending(conn_, reader), 1);
    all += received();
    size_t lines = 0;
    for (size_t at = all.find("\r\n"); at != std::string::npos; at = all.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
