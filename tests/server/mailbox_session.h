// Sessions of the mailbox commands over a real host root in a temporary directory: each session is logged
// in to the store (user alice), listed in the session list and bound to the server end of a real loopback
// connection, so the handlers' replies are read back as the client would see them. Commands run as the
// dispatcher runs them: inside the store bracket, with the silent close before SELECT and EXAMINE.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/table.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/mail/mbox.h"
#include "server/mail/uidmap.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/host/store_fixture.h"
#include "tests/server/loopback_session.h"

namespace mailbox_test {

using sessiontest::g_host_log;
using sessiontest::Session;
using sessiontest::stat;

class MailboxTest : public sessiontest::LoopbackTest {
protected:
    MailboxTest()
        : LoopbackTest({.root_template = "/tmp/kx_store_XXXXXX",
                        .users = {{"alice", "secret"}, {"bob", "hunter2"}},
                        .instance_name = "mailbox-test",
                        .logs_dir = true,
                        .record_host_log = true,
                        .mime_uid = -1}) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoopbackTest::SetUp());
        uidmap_set_clock(nullptr);
    }
    void TearDown() override {
        LoopbackTest::TearDown();
        mod_stats_group.store(0);
    }

    // As a session's end does after leaving the list: the mailbox, the subscriptions and the store.
    void release(Session& c) override { sess_release_session(&c.s); }

    // Ends every session and the test's own context, so that the user's store is dropped from memory.
    void end_sessions() override {
        LoopbackTest::end_sessions();
        if (ctx_ != nullptr) g_host->host_store_close(ctx_, 0);
        ctx_ = nullptr;
    }
    // Starts the user's mail over: every session ended, the mail directory removed.
    void reset_mail() {
        end_sessions();
        std::system(("rm -rf '" + mail("alice") + "'").c_str());
    }

    // Runs one command line through the dispatcher; returns the handler's result.
    static int run(Session& c, const std::string& line) { return sessiontest::dispatch(c, line); }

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

    StoreContext* ctx_ = nullptr;
};

}  // namespace mailbox_test
