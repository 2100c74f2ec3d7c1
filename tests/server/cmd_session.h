// Command handler tests over a real host root in a temporary directory: the host's table installed, user
// "alice" with her store open, and sessions set up as the session thread sets them up, each on the server
// end of a real loopback connection whose client end the test holds. Commands run as the dispatcher runs
// them: tag and word taken, the handler called inside the store bracket.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/str.h"
#include "host/config.h"
#include "host/root.h"
#include "host/table.h"
#include "host/users.h"
#include "server/config.h"
#include "server/module.h"
#include "server/sess.h"
#include "server/session.h"
#include "server/session_thread.h"
#include "server/stb.h"
#include "server/stw.h"
#include "server/subs.h"

namespace cmdtest {

inline std::mutex g_counter_mutex;
inline std::map<int, int64_t> g_counters;  // counter id -> sum of the values the module passed

inline int record_stat(StatsGroup, int id, int32_t value) {
    std::lock_guard<std::mutex> guard(g_counter_mutex);
    g_counters[id] += value;
    return 1;
}
inline int64_t counter(int id) {
    std::lock_guard<std::mutex> guard(g_counter_mutex);
    auto it = g_counters.find(id);
    return it == g_counters.end() ? 0 : it->second;
}

// One logged-in session and the client end of its connection.
struct Client {
    ImapSession s{};
    char line[SESS_LINE_SIZE] = {};
    char scratch[SESS_SCRATCH_SIZE] = {};
    ConnEntry entry{};
    ListNode node{};
    TcpConnection conn = nullptr;
    int fd = -1;

    bool send(const std::string& text) const {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Everything the server sent, up to a marker written after it.
    std::string output() const {
        if (tcp_printf(conn, "MARK\r\n") != 1 || tcp_flush(conn) != 1) return "<write failed>";
        std::string got;
        while (got.size() < 6 || got.compare(got.size() - 6, 6, "MARK\r\n") != 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            char buf[8192];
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

// The handler of a command word; null when the test does not know it.
typedef int (*Handler)(TcpConnection, ImapSession*);
struct Word {
    const char* word;
    Handler handler;
};

class CmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zz_cmd_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(mkdir((root_ + "/host").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root_ + "/tmp").c_str(), 0700), 0);
        host_set_root(root_);
        config_set_myname("mail.example.org");
        ASSERT_EQ(users_add("alice", "secret"), USERS_OK);
        table_fill(&table_);
        table_.host_stats_update = record_stat;
        ASSERT_EQ(mod_host_install(&table_), 1);
        mod_stats_group.store(1);
        mod_config_reset();
        ASSERT_EQ(sess_init(), 1);
        stb_reset();
        stw_history_reset();
        {
            std::lock_guard<std::mutex> guard(g_counter_mutex);
            g_counters.clear();
        }
        inst_ = tcp_startup_ex(0, 5, "cmd-test");
        ASSERT_GE(inst_, 1);
        ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener_), 1);
    }
    void TearDown() override {
        for (auto& c : clients_) {
            sess_leave(&c->s, DLCS_TAG_SESSION_LEAVE_END);
            if (c->s.folder != nullptr && c->s.store != nullptr) g_host->host_folder_release(c->s.folder);
            fold_subs_free(&c->s);
            if (c->s.store != nullptr) g_host->host_store_close(c->s.store, 0);
            for (ListNode* n = c->entry.log.head; n != nullptr; n = n->next) ama_free(n->data);
            list_clear(&c->entry.log);
            tcp_dispose(c->conn);
            close(c->fd);
        }
        clients_.clear();
        tcp_stop_listening(listener_);
        tcp_shutdown(inst_);
        mod_config_reset();
        stb_reset();
        stw_history_reset();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // A new session of alice, logged in (store open) and on the session list.
    Client& connect_client() {
        clients_.push_back(std::make_unique<Client>());
        Client& c = *clients_.back();
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(tcp_listener_port(listener_)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        c.conn = tcp_new(inst_, 1, 0, 0);
        EXPECT_EQ(tcp_accept_connection(listener_, c.conn), 1);
        tcp_set_timeout(c.conn, 0);  // as the dispatcher leaves it while a command runs
        std::strcpy(c.entry.peer, "127.0.0.1");
        c.entry.conn = c.conn;
        list_init_alloc(&c.entry.log, sizeof(char*), LIST_MODE_REF, 0, ama_alloc, ama_free);
        c.node.data = &c.entry;
        tcp_set_client_data(c.conn, &c.node);
        c.s.line = c.line;
        c.s.line_size = sizeof c.line;
        c.s.scratch = c.scratch;
        std::strcpy(c.s.peer, "127.0.0.1");
        std::strcpy(c.s.user, "alice");
        c.s.store = g_host->host_store_open("alice", "secret", 2);
        EXPECT_NE(c.s.store, nullptr);
        c.s.state = SESS_STATE_AUTH;
        EXPECT_EQ(sess_join(&c.s, DLCS_TAG_SESSION_JOIN), 1);
        return c;
    }

    // Runs one command line as the dispatcher does. Returns the handler's result.
    int run(Client& c, const std::string& line) {
        EXPECT_LT(line.size(), sizeof c.line);
        std::memcpy(c.line, line.data(), line.size());
        c.line[line.size()] = '\0';
        char word[SESS_WORD_SIZE] = "";
        c.s.tag[0] = '\0';
        c.s.scratch[0] = '\0';
        int pos = str_get_token(c.line, " \t", nullptr, c.s.tag, sizeof c.s.tag, 0);
        if (pos > 0) pos = str_get_token(c.line, " \t", nullptr, word, sizeof word, pos);
        c.s.pos = pos;
        for (const Word& w : words()) {
            if (strcasecmp(word, w.word) != 0) continue;
            g_host->host_store_begin(c.s.store);
            const int r = w.handler(c.conn, &c.s);
            g_host->host_store_end(c.s.store);
            return r;
        }
        ADD_FAILURE() << "no handler for " << word;
        return -2;
    }
    // run, then everything the server sent.
    std::string reply(Client& c, const std::string& line, int expect_result) {
        const int r = run(c, line);
        EXPECT_EQ(r, expect_result) << line;
        return c.output();
    }

    virtual std::vector<Word> words() const = 0;

    // The tree entry made for `leaf` under `parent` (holder 1: a holder of folders).
    FolderEntry create(Client& c, const char* leaf, int32_t parent = 0, int holder = 0) {
        FolderEntry e{};
        EXPECT_NE(g_host->host_folder_create(c.s.store, holder, leaf, 0, parent, &e), 0) << leaf;
        return e;
    }

    std::string user_dir() const { return root_ + "/mail/alice"; }
    std::string subs_file() const { return user_dir() + "/IMAPSUB.WM"; }
    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    static std::string read_file(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static void write_file(const std::string& path, const std::string& text) {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    static std::string history() {
        std::string all;
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
        for (ListNode* n = stw_history.head; n != nullptr; n = n->next) {
            all += static_cast<const char*>(n->data);
            all += "\n";
        }
        return all;
    }

    std::string root_;
    HostFunctionTable table_{};
    TcpInstance inst_ = 0;
    TcpListener listener_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace cmdtest
