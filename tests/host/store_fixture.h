// A real root in a temporary directory with two users, and small helpers over the store's slots.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/config.h"
#include "host/root.h"
#include "host/store.h"
#include "host/store_slots.h"
#include "host/users.h"
#include "tests/host/test_root.h"

// Gives each test its own store root on disk and removes it afterwards. SetUp fills root_ before
// the test body runs, and the helpers that deliver, add files or build mail paths depend on it.
// The static helpers work on a context, folder or path from the caller, and the Folder and Message
// pointers they return are borrowed from the store.
class StoreRoot : public ::testing::Test {
protected:
    StoreRoot() = default;
    // A root made from `tmpl` (a mkdtemp template) with `users` instead.
    StoreRoot(const char* tmpl, std::vector<testroot::User> users) : tmpl_(tmpl), users_(std::move(users)) {}

    // The macro turns a fatal failure inside make into one of SetUp itself, so the test body does
    // not run without a root.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(testroot::make(root_, tmpl_, users_)); }
    void TearDown() override { testroot::remove(root_); }

    // Delivers `text` as `kestrox deliver` does.
    int deliver(const char* user, const char* folder, const std::string& text) {
        // The stream reads the string's own bytes, and mode "rb" never writes them, which makes
        // the const_cast sound.
        FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
        if (in == nullptr) return 0;
        char err[128];
        int r = store_deliver(user, folder, in, err, sizeof err);
        std::fclose(in);
        return r;
    }
    static std::string slurp(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    std::string mail(const std::string& rel) { return root_ + "/mail/" + rel; }
    // Adds `text` to `f` with `flags` as APPEND hands a message over (host_folder_add_file). Its result.
    int add_file(Folder* f, const std::string& text, uint32_t flags) {
        // The name is fixed, so calls on one root must not overlap. The temporary ofstream closes
        // at the end of its statement, so the text is on file before the store reads it.
        std::string src = root_ + "/add_file.tmp";
        { std::ofstream(src, std::ios::binary) << text; }
        int r = host_folder_add_file(f, src.c_str(), 0, 0, flags);
        unlink(src.c_str());
        return r;
    }

    static Folder* inbox(StoreContext* ctx) {
        // Index -1 selects the inbox; list_names counts from 0 and so leaves it out.
        FolderEntry e{};
        return host_folder_entry(ctx, 0, -1, &e) >= 1 ? e.folder : nullptr;
    }
    static std::vector<Message*> messages(Folder* f) {
        // A snapshot of the pointers, so a caller can delete messages while looping over it.
        std::vector<Message*> out;
        for (ListNode* n = f->messages->head; n != nullptr; n = n->next)
            out.push_back(static_cast<Message*>(n->data));
        return out;
    }
    static std::string folder_dir(Folder* f) {
        char dir[512];
        return host_folder_control(f, FOLDER_CONTROL_DIRECTORY, sizeof dir,
                                   reinterpret_cast<intptr_t>(dir)) == 1
                   ? std::string(dir)
                   : std::string();
    }
    // Full names of host_folder_entry's enumeration, built through host_folder_parent.
    static std::vector<std::string> list_names(StoreContext* ctx) {
        std::vector<std::string> out;
        FolderEntry e{};
        for (int i = 0; host_folder_entry(ctx, 0, i, &e) >= 1; ++i) {
            std::string name = e.leaf;
            // Climbs from a copy of the entry, putting each parent's leaf in front: C under B
            // under A grows from "C" to "B/C" to "A/B/C".
            FolderEntry p = e;
            while (host_folder_parent(ctx, p.parent_id, &p) != 0) name = std::string(p.leaf) + "/" + name;
            out.push_back(name);
        }
        return out;
    }

    std::string root_;

private:
    // Only the pointer is kept, so a template given to the constructor must outlive the fixture.
    const char* tmpl_ = "/tmp/kx_store_XXXXXX";
    std::vector<testroot::User> users_{{"alice", "secret"}, {"bob", "hunter2"}};
};
