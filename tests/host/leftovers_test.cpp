// Leftover temporary files: what serve's sweep of ROOT/tmp removes and keeps, and what a folder's first load
// removes from its directory.
#include "host/leftovers.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/service.h"
#include "tests/host/store_fixture.h"

namespace {

class LeftoversTest : public StoreRoot {
protected:
    void SetUp() override {
        StoreRoot::SetUp();
        // A process that has ended, and one that runs (as an import would) until the test ends.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(0);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        dead_ = child;
        live_ = fork();
        ASSERT_GE(live_, 0);
        if (live_ == 0) {
            for (;;) pause();
        }
    }
    void TearDown() override {
        if (live_ > 0) {
            kill(live_, SIGKILL);
            waitpid(live_, nullptr, 0);
        }
        StoreRoot::TearDown();
    }
    // A file at `path` last changed at `mtime`.
    static void make(const std::string& path, time_t mtime) {
        { std::ofstream(path) << "leftover"; }
        struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimes(path.c_str(), tv), 0);
    }
    static std::string id(pid_t pid) { return std::to_string(static_cast<long>(pid)); }
    pid_t dead_ = 0;
    pid_t live_ = 0;
};

TEST_F(LeftoversTest, SweepOfTmpKeepsWhatRunningProcessesOwn) {
    const time_t now = time(nullptr);
    const std::string tmp = root_ + "/tmp/";
    struct Case {
        std::string name;
        time_t mtime;
        bool removed;
    };
    const Case cases[] = {
        {"spool." + id(dead_) + ".a1b2c3", now - 5, true},
        {"copy." + id(dead_) + ".a1b2c3", now - 5, true},
        {"kx." + id(dead_) + ".0011223344556677.tmp", now - 5, true},
        {"kx0011223344556677.tmp", now - 5, true},  // made before names carried the process
        {"spool." + id(live_) + ".a1b2c3", now, false},
        {"spool." + id(getpid()) + ".a1b2c3", now - 5, false},
        {"spool." + id(live_) + ".d4e5f6", 1000, true},  // older than that process: its id was reused
        {"spool." + id(dead_) + ".newer", now + 200, false},
        {"notes.txt", now - 5, false},  // not the host's
    };
    for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(make(tmp + c.name, c.mtime));
    ASSERT_EQ(mkdir((tmp + "spool.1.dir").c_str(), 0700), 0);
    EXPECT_EQ(leftovers_sweep_tmp(now + 100), 5);
    const std::string log = slurp(root_ + "/logs/host.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!exists(tmp + c.name), c.removed);
        EXPECT_EQ(log.find("removed " + tmp + c.name) != std::string::npos, c.removed);
    }
    EXPECT_TRUE(exists(tmp + "spool.1.dir"));
}

TEST_F(LeftoversTest, TemporaryNamesCarryTheProcess) {
    const std::string t = leftovers_temp_template("spool");
    EXPECT_EQ(t, root_ + "/tmp/spool." + id(getpid()) + ".XXXXXX");
    char path[256];
    ASSERT_EQ(host_service(7, reinterpret_cast<intptr_t>(path), sizeof path), 1);
    EXPECT_EQ(std::string(path).rfind(root_ + "/tmp/kx." + id(getpid()) + ".", 0), 0u) << path;
    // The sweep of a later start keeps what a live process made.
    EXPECT_EQ(leftovers_sweep_tmp(time(nullptr) + 100), 0);
    EXPECT_TRUE(exists(path));
}

TEST_F(LeftoversTest, FolderLoadRemovesInterruptedRewrites) {
    ASSERT_EQ(deliver("alice", nullptr, "Subject: a\n\nbody\n"), 1);
    const std::string dir = mail("alice/inbox") + "/";
    const time_t now = time(nullptr);
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"FOLDER.IDX.Ab12Cd", true},                       // the index's atomic replacement, cut short
        {"_INBOX_.WNM.tmp" + id(dead_) + ".3", true},      // the module's, of a process that is gone
        {"_INBOX_.WNM.tmp" + id(getpid()) + ".4", false},  // this process's own, maybe under way
        {"FOLDER.IDX.old", false},
        {"_INBOX_.WNM", false},
    };
    for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(make(dir + c.name, now - 5));
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    EXPECT_EQ(in->count, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!exists(dir + c.name), c.removed);
    }
    host_store_close(ctx, 0);
}

}  // namespace
