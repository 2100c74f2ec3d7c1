// Sessions of the mailbox commands over a real host root in a temporary directory: each session is logged
// in to the store (user alice), listed in the session list and bound to the server end of a real loopback
// connection, so the handlers' replies are read back as the client would see them. Commands run as the
// dispatcher runs them: inside the store bracket, with the silent close before SELECT and EXAMINE.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/list.h"
#include "core/str.h"
#include "host/table.h"
#include "server/mailbox_cmds.h"
#include "server/mbox.h"
#include "server/module.h"
#include "server/sess.h"
#include "server/session.h"
#include "server/session_thread.h"
#include "server/stb.h"
#include "server/stw.h"
#include "server/uidmap.h"
#include "tests/host/store_fixture.h"

namespace mailbox_test {

inline std::mutex g_stats_mutex;
inline std::map<int, int64_t> g_stats;  // counter id -> sum of the values the module passed
inline std::vector<std::string> g_host_log;

inline int record_stat(StatsGroup, int id, int32_t value) {
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    g_stats[id] += value;
    return 1;
}
inline int record_log(int source, int level, const char* text) {
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    g_host_log.push_back(std::to_string(source) + "/" + std::to_string(level) + " " + text);
    return 1;
}
inline int64_t stat(int id) {
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    auto it = g_stats.find(id);
    return it == g_stats.end() ? 0 : it->second;
}

// One session as the session thread sets it up.
struct Session {
    ImapSession s{};
    char line[SESS_LINE_SIZE] = {};
    char scratch[SESS_SCRATCH_SIZE] = {};
    ConnEntry entry{};
    ListNode node{};
    TcpConnection conn = nullptr;
    int fd = -1;

    // Everything the server sent since the last call, read up to a marker sent after it.
    std::string output() {
        if (tcp_printf(conn, "MARK\r\n") != 1 || tcp_flush(conn) != 1) return "<write failed>";
        std::string got;
        while (got.size() < 6 || got.compare(got.size() - 6, 6, "MARK\r\n") != 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got.size() >= 6 ? got.substr(0, got.size() - 6) : got;
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (ListNode* n = entry.log.head; n != nullptr; n = n->next)
            out.push_back(static_cast<const char*>(n->data));
        return out;
    }
};

class MailboxTest : public StoreRoot {
protected:
    void SetUp() override {
        StoreRoot::SetUp();
        ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0700), 0);
        table_fill(&table_);
        table_.host_stats_update = record_stat;
        table_.host_log_text = record_log;
        ASSERT_EQ(mod_host_install(&table_), 1);
        mod_stats_group.store(1);
        {
            std::lock_guard<std::mutex> guard(g_stats_mutex);
            g_stats.clear();
            g_host_log.clear();
        }
        ASSERT_EQ(sess_init(), 1);
        stb_reset();
        stw_history_reset();
        uidmap_set_clock(nullptr);
        inst_ = tcp_startup_ex(0, 5, "mailbox-test");
        ASSERT_GE(inst_, 1);
        ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener_), 1);
    }
    void TearDown() override {
        end_sessions();
        tcp_stop_listening(listener_);
        tcp_shutdown(inst_);
        stb_reset();
        stw_history_reset();
        mod_stats_group.store(0);
        StoreRoot::TearDown();
    }

    // Ends every session and the test's own context, so that the user's store is dropped from memory.
    void end_sessions() {
        for (auto& c : sessions_) {
            // As a session's end does: off the list, then the mailbox, the subscriptions and the store.
            sess_leave(&c->s, DLCS_TAG_SESSION_LEAVE_END);
            sess_release_session(&c->s);
            for (ListNode* n = c->entry.log.head; n != nullptr; n = n->next) ama_free(n->data);
            list_clear(&c->entry.log);
            tcp_dispose(c->conn);
            close(c->fd);
        }
        sessions_.clear();
        if (ctx_ != nullptr) g_host->host_store_close(ctx_, 0);
        ctx_ = nullptr;
    }
    // Starts the user's mail over: every session ended, the mail directory removed.
    void reset_mail() {
        end_sessions();
        std::system(("rm -rf '" + mail("alice") + "'").c_str());
    }

    // A logged-in, listed session of alice on a fresh loopback connection.
    Session& open_session() {
        sessions_.push_back(std::make_unique<Session>());
        Session& c = *sessions_.back();
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(tcp_listener_port(listener_)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        c.conn = tcp_new(inst_, 1, 0, 0);
        EXPECT_EQ(tcp_accept_connection(listener_, c.conn), 1);
        tcp_set_timeout(c.conn, 0);
        std::strcpy(c.entry.peer, "127.0.0.1");
        c.entry.conn = c.conn;
        c.node.data = &c.entry;
        tcp_set_client_data(c.conn, &c.node);
        c.s.line = c.line;
        c.s.line_size = sizeof c.line;
        c.s.scratch = c.scratch;
        c.s.mime_uid = -1;
        std::strcpy(c.s.peer, "127.0.0.1");
        std::strcpy(c.s.user, "alice");
        c.s.store = g_host->host_store_open("alice", "secret", 2);
        EXPECT_NE(c.s.store, nullptr);
        c.s.state = SESS_STATE_AUTH;
        EXPECT_EQ(sess_join(&c.s, DLCS_TAG_SESSION_JOIN), 1);
        return c;
    }

    // Runs one command line as the dispatcher does; returns the handler's result.
    static int run(Session& c, const std::string& line) {
        EXPECT_LT(line.size(), sizeof c.line);
        std::memcpy(c.line, line.data(), line.size());
        c.line[line.size()] = '\0';
        char word[SESS_WORD_SIZE] = "";
        c.s.tag[0] = '\0';
        c.scratch[0] = '\0';
        int pos = str_get_token(c.line, " \t", nullptr, c.s.tag, sizeof c.s.tag, 0);
        if (pos > 0) pos = str_get_token(c.line, " \t", nullptr, word, sizeof word, pos);
        c.s.pos = pos;
        g_host->host_store_begin(c.s.store);
        int r = -2;
        if (strcasecmp(word, "SELECT") == 0 || strcasecmp(word, "EXAMINE") == 0) {
            if (c.s.folder != nullptr) imap_cmd_close(c.conn, &c.s, 0, 1);
            r = strcasecmp(word, "SELECT") == 0 ? imap_cmd_select(c.conn, &c.s)
                                                : imap_cmd_examine(c.conn, &c.s);
            c.s.state = r == 1 ? SESS_STATE_SELECTED : SESS_STATE_AUTH;
        } else if (strcasecmp(word, "CLOSE") == 0) {
            r = imap_cmd_close_command(c.conn, &c.s);
            c.s.state = SESS_STATE_AUTH;
        } else if (strcasecmp(word, "EXPUNGE") == 0) {
            r = imap_cmd_expunge(c.conn, &c.s);
        } else if (strcasecmp(word, "CREATE") == 0) {
            r = imap_cmd_create(c.conn, &c.s);
        } else if (strcasecmp(word, "DELETE") == 0) {
            r = imap_cmd_delete(c.conn, &c.s);
        } else if (strcasecmp(word, "RENAME") == 0) {
            r = imap_cmd_rename(c.conn, &c.s);
        } else if (strcasecmp(word, "NOOP") == 0) {
            r = imap_cmd_noop(c.conn, &c.s, 0);
        } else {
            ADD_FAILURE() << "no handler for " << word;
        }
        g_host->host_store_end(c.s.store);
        return r;
    }

    // Delivers `count` messages into the user's folder (null: the inbox).
    void deliver_n(int count, const char* folder = nullptr) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(
                deliver("alice", folder, "From: a@example.org\nSubject: " + std::to_string(i) + "\n\nx\n"),
                1);
        }
    }
    // A store context of the test itself, for looking at the tree and the folders.
    StoreContext* ctx() {
        if (ctx_ == nullptr) ctx_ = g_host->host_store_open("alice", "secret", 2);
        return ctx_;
    }
    Folder* folder_of(const char* name) {
        FolderEntry e{};
        return imap_find_folder(ctx(), name, &e) == 1 ? e.folder : nullptr;
    }
    // The tree as "full name:kind" in the host's order, INBOX left out.
    std::vector<std::string> tree() {
        std::vector<std::string> out;
        FolderEntry e{};
        char full[FOLD_NAME_SIZE];
        for (int i = 0; g_host->host_folder_entry(ctx(), 0, i, &e) >= 1; ++i) {
            EXPECT_EQ(imap_folder_full_name(ctx(), &e, full, sizeof full), 1);
            out.push_back(std::string(full) + ":" + std::to_string(e.kind));
        }
        return out;
    }
    // Loads a folder for a look at its messages (released again at once; the list stays).
    std::vector<Message*> loaded_messages(Folder* f) {
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        EXPECT_EQ(g_host->host_folder_open(f, 0, 0), 1);
        g_host->host_folder_release(f);
        return messages(f);
    }
    std::string map_text(Folder* f) {
        char path[UIDMAP_PATH_SIZE];
        EXPECT_EQ(uidmap_file_name(f, path, sizeof path), 1);
        return slurp(path);
    }

    HostFunctionTable table_{};
    TcpInstance inst_ = 0;
    TcpListener listener_ = 0;
    StoreContext* ctx_ = nullptr;
    std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace mailbox_test
