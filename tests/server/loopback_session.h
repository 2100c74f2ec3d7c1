// Logged-in sessions over a real host root in a temporary directory: the host's table installed with its
// counters (and, when asked, its log lines) caught by the test, and sessions set up as the session thread
// sets them up, each on the server end of a real loopback connection whose client end the test holds, logged
// in as alice with her store open and on the session list. The command fixtures build on it; what they differ
// in (users, settings reset, the connection entry's log) is given as a SessionSetup.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/list.h"
#include "core/str.h"
#include "host/table.h"
#include "server/cmd/session_thread.h"
#include "server/cmd/stb.h"
#include "server/mail/sess.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/host/store_fixture.h"
#include "tests/host/test_root.h"
#include "tests/server/loopback.h"
#include "tests/server/session_record.h"
#include "tests/server/stats_recorder.h"

namespace sessiontest {

inline std::mutex g_host_log_mutex;
inline std::vector<std::string> g_host_log;  // the host's log lines, as "source/level text"

inline int record_log(int source, int level, const char* text) {
    std::lock_guard<std::mutex> guard(g_host_log_mutex);
    g_host_log.push_back(std::to_string(source) + "/" + std::to_string(level) + " " + text);
    return 1;
}

// Puts `line` in the session's line buffer as the reader leaves it and takes the tag and the command word as
// the dispatcher does. Returns the position after the word.
inline int take_command(Session& c, const std::string& line, char* word, size_t word_size) {
    EXPECT_LT(line.size(), sizeof c.line);
    std::memcpy(c.line, line.data(), line.size());
    c.line[line.size()] = '\0';
    std::memset(word, 0, word_size);
    c.s.tag[0] = '\0';
    c.scratch[0] = '\0';
    int pos = str_get_token(c.line, " \t", nullptr, c.s.tag, sizeof c.s.tag, 0);
    if (pos > 0) pos = str_get_token(c.line, " \t", nullptr, word, word_size, pos);
    return pos;
}

// Runs `line` as the session thread does (sess_run_line: the state rules, the store bracket, the UID forms)
// and returns the handler's result.
inline int dispatch(Session& c, const std::string& line) {
    EXPECT_LT(line.size(), sizeof c.line);
    return session_run(c, line);
}

// What a fixture's root and sessions are made with.
struct SessionSetup {
    const char* root_template;          // mkdtemp template of the root
    std::vector<testroot::User> users;  // the users added to the root
    const char* instance_name;          // the network instance's name
    bool logs_dir = false;              // the root gets its logs directory
    bool record_host_log = false;       // the host's log lines go to g_host_log
    bool reset_config = false;          // the settings are reset when set up and torn down
    bool entry_log = false;             // each connection entry gets its log list
    int32_t mime_uid = 0;               // the new session's mime_uid
};

class LoopbackTest : public StoreRoot {
protected:
    explicit LoopbackTest(SessionSetup setup)
        : StoreRoot(setup.root_template, setup.users), setup_(std::move(setup)) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreRoot::SetUp());
        if (setup_.logs_dir) {
            ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0700), 0);
        }
        table_fill(&table_);
        table_.host_stats_update = record_stat;
        if (setup_.record_host_log) table_.host_log_text = record_log;
        ASSERT_EQ(mod_host_install(&table_), 1);
        mod_stats_group.store(1);
        if (setup_.reset_config) mod_config_reset();
        clear_stats();
        {
            std::lock_guard<std::mutex> guard(g_host_log_mutex);
            g_host_log.clear();
        }
        ASSERT_EQ(sess_init(), 1);
        stb_reset();
        stw_history_reset();
        ASSERT_NO_FATAL_FAILURE(listen_loopback(setup_.instance_name, inst_, listener_));
    }
    void TearDown() override {
        end_sessions();
        tcp_stop_listening(listener_);
        tcp_shutdown(inst_);
        if (setup_.reset_config) mod_config_reset();
        stb_reset();
        stw_history_reset();
        StoreRoot::TearDown();
    }

    // What a session's end releases between leaving the list and closing the connection.
    virtual void release(Session& c) = 0;

    // Ends every session: off the list, its own releases, then the entry's log and the connection.
    virtual void end_sessions() {
        for (auto& c : sessions_) {
            sess_leave(&c->s, DLCS_TAG_SESSION_LEAVE_END);
            release(*c);
            for (ListNode* n = c->entry.log.head; n != nullptr; n = n->next) ama_free(n->data);
            list_clear(&c->entry.log);
            tcp_dispose(c->conn);
            close(c->fd);
        }
        sessions_.clear();
    }

    // A new session of alice, logged in (store open) and on the session list, on a fresh loopback connection.
    Session& open_session() {
        sessions_.push_back(std::make_unique<Session>());
        Session& c = *sessions_.back();
        accept_session(inst_, listener_, c);
        if (setup_.entry_log)
            list_init_alloc(&c.entry.log, sizeof(char*), LIST_MODE_REF, 0, ama_alloc, ama_free);
        c.s.mime_uid = setup_.mime_uid;
        EXPECT_EQ(session_log_in(c), 1);
        return c;
    }

    HostFunctionTable table_{};
    TcpInstance inst_ = 0;
    TcpListener listener_ = 0;
    std::vector<std::unique_ptr<Session>> sessions_;

private:
    SessionSetup setup_;
};

}  // namespace sessiontest
