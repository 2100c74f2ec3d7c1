// Command handler tests over a real host root in a temporary directory: the host's table installed, user
// "alice" with her store open, and sessions set up as the session thread sets them up, each on the server
// end of a real loopback connection whose client end the test holds. Commands run as the dispatcher runs
// them: tag and word taken, the handler called inside the store bracket.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dlcs.h"
#include "host/table.h"
#include "server/cmd/session_thread.h"
#include "server/mail/subs.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/server/loopback_session.h"

namespace cmdtest {

inline int64_t counter(int id) {
    return sessiontest::stat(id);
}

using Client = sessiontest::Session;

class CmdTest : public sessiontest::LoopbackTest {
protected:
    CmdTest()
        : LoopbackTest({.root_template = "/tmp/zz_cmd_XXXXXX",
                        .users = {{"alice", "secret"}},
                        .instance_name = "cmd-test",
                        .reset_config = true,
                        .entry_log = true}) {}

    void release(Client& c) override {
        if (c.s.folder != nullptr && c.s.store != nullptr) g_host->host_folder_release(c.s.folder);
        if (c.s.mime_parts.item_size != 0) list_clear(&c.s.mime_parts);  // as the session's end does
        fold_subs_free(&c.s);
        if (c.s.store != nullptr) g_host->host_store_close(c.s.store, 0);
    }

    // A new session of alice, logged in (store open) and on the session list.
    Client& connect_client() { return open_session(); }

    // Runs one command line through the dispatcher. Returns the handler's result.
    int run(Client& c, const std::string& line) { return sessiontest::dispatch(c, line); }
    // run, then everything the server sent.
    std::string reply(Client& c, const std::string& line, int expect_result) {
        const int r = run(c, line);
        EXPECT_EQ(r, expect_result) << line;
        return c.output();
    }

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
};

}  // namespace cmdtest
