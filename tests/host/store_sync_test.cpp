// What a crash leaves of a filing: a message that a slot or a delivery reports filed must have its file name
// made durable in its folder directory before the command ends. fsync is replaced in this executable: each
// sync of a directory notes the names it held then, the names that would survive a crash.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/store_internal.h"
#include "tests/host/store_fixture.h"

namespace {

std::mutex g_synced_mutex;
std::map<std::string, std::set<std::string>> g_synced;  // directory -> names durable by its syncs
std::map<std::string, unsigned long> g_counter_synced;  // FOLDER.SEQ path -> the number its last sync held
// The store whose lock the syncs of index files are checked against, and what they found.
Store* g_watched = nullptr;
int g_index_syncs = 0;
int g_index_syncs_locked = 0;  // made while some thread held the watched store's lock

// Whether any thread holds the store's lock (asked from another thread: the lock is recursive).
bool store_locked(Store* store) {
    bool locked = false;
    std::thread probe([&] {
        if (store->mutex.try_lock()) {
            store->mutex.unlock();
        } else {
            locked = true;
        }
    });
    probe.join();
    return locked;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

std::set<std::string> message_names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.size() == 12 && name.compare(8, 4, ".MSG") == 0) names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

}  // namespace

extern "C" int fsync(int fd) {
    struct stat st;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    ssize_t n = ::fstat(fd, &st) == 0 ? ::readlink(link, path, sizeof path - 1) : -1;
    if (n > 0) {
        path[n] = '\0';
        const std::string p = path;
        if (S_ISDIR(st.st_mode)) {
            std::set<std::string> names = message_names(p);
            std::lock_guard<std::mutex> guard(g_synced_mutex);
            g_synced[p].insert(names.begin(), names.end());
        } else if (p.size() > 11 && p.compare(p.size() - 11, 11, "/FOLDER.SEQ") == 0) {
            char text[32] = "";
            ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
            std::lock_guard<std::mutex> guard(g_synced_mutex);
            g_counter_synced[p] = got > 0 ? std::strtoul(text, nullptr, 10) : 0;
        } else if (g_watched != nullptr && p.size() > 11 &&
                   p.compare(p.size() - 11, 11, "/FOLDER.IDX") == 0) {
            const bool locked = store_locked(g_watched);
            std::lock_guard<std::mutex> guard(g_synced_mutex);
            ++g_index_syncs;
            if (locked) ++g_index_syncs_locked;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

using StoreSyncTest = StoreRoot;

const char* const MSG = "From: a@example.org\nSubject: s\n\nbody\n";

// Every way a message comes into a folder that already has an index (so that the append does not create
// it), and a delivery whose record cannot be appended: the new names are durable once the call, or the
// command it ran in, is over.
TEST_F(StoreSyncTest, FiledMessageNamesAreDurable) {
    const std::string mbox = root_ + "/in.mbox";
    { std::ofstream(mbox, std::ios::binary) << "From a@example.org Thu Jan  2 03:04:05 2020\n\nx\n"; }
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    ASSERT_NE(ctx, nullptr);
    Folder* in = inbox(ctx);
    FolderEntry box{};
    ASSERT_NE(host_folder_create(ctx, 0, "Box", 0, 0, &box), 0);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    ASSERT_EQ(host_folder_open(box.folder, 0, 0), 1);
    ASSERT_NE(add_file(in, MSG, 0), 0);
    ASSERT_NE(add_file(in, MSG, 0), 0);
    ASSERT_NE(add_file(in, MSG, 0), 0);
    ASSERT_NE(add_file(box.folder, MSG, 0), 0);
    // A folder whose index cannot take a record: its deliveries are filed by their files alone.
    FolderEntry broken{};
    ASSERT_NE(host_folder_create(ctx, 0, "Broken", 0, 0, &broken), 0);
    ASSERT_EQ(mkdir((folder_dir(broken.folder) + "/FOLDER.IDX").c_str(), 0700), 0);
    auto first = [&] { return messages(in).front(); };
    auto in_command = [&](const std::function<int()>& call) {
        host_store_begin(ctx);
        int r = call();
        host_store_end(ctx);
        return r;
    };

    const struct {
        const char* what;
        Folder* folder;
        std::function<int()> file;
    } rows[] = {
        {"deliver", in, [&] { return deliver("alice", nullptr, MSG); }},
        {"deliver, the index failing", broken.folder, [&] { return deliver("alice", "Broken", MSG); }},
        {"import", box.folder,
         [&] {
             char err[128] = "";
             return store_import("alice", "Box", mbox.c_str(), err, sizeof err);
         }},
        {"add file", in, [&] { return in_command([&] { return add_file(in, MSG, HOST_FLAG_SEEN); }); }},
        {"copy", box.folder, [&] { return in_command([&] { return host_msg_copy(first(), box.folder); }); }},
        {"move", box.folder, [&] { return in_command([&] { return host_msg_move(first(), box.folder); }); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string dir = real_path(folder_dir(r.folder));
        const std::set<std::string> before = message_names(dir);
        ASSERT_EQ(r.file(), 1);
        std::set<std::string> added;
        for (const std::string& name : message_names(dir))
            if (before.count(name) == 0) added.insert(name);
        ASSERT_EQ(added.size(), 1u);
        std::lock_guard<std::mutex> guard(g_synced_mutex);
        EXPECT_EQ(g_synced[dir].count(*added.begin()), 1u) << *added.begin() << " not durable in " << dir;
    }
    host_store_close(ctx, 0);
}

// A message file that leaves its folder (deleted or moved away) leaves a durable next-name counter past its
// own number: after a crash, a new message never gets the name, and so the UID map entry, of one gone.
TEST_F(StoreSyncTest, TheNameCounterIsDurableBeforeAMessageFileGoes) {
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    ASSERT_NE(ctx, nullptr);
    Folder* in = inbox(ctx);
    FolderEntry box{};
    ASSERT_NE(host_folder_create(ctx, 0, "Box", 0, 0, &box), 0);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    ASSERT_EQ(host_folder_open(box.folder, 0, 0), 1);
    for (int i = 0; i < 4; ++i) ASSERT_NE(add_file(in, MSG, 0), 0);
    const std::string counter = real_path(folder_dir(in)) + "/FOLDER.SEQ";

    const struct {
        const char* what;
        std::function<int(Message*)> remove;
    } rows[] = {
        {"delete", [](Message* m) { return host_msg_delete(m, 0); }},
        {"move", [&](Message* m) { return host_msg_move(m, box.folder); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A new name moves the counter past what any earlier sync made durable.
        ASSERT_NE(add_file(in, MSG, 0), 0);
        Message* newest = messages(in).back();
        const unsigned long number = std::strtoul(newest->file_name, nullptr, 10);
        host_store_begin(ctx);
        ASSERT_EQ(r.remove(newest), 1);
        host_store_end(ctx);
        std::lock_guard<std::mutex> guard(g_synced_mutex);
        ASSERT_EQ(g_counter_synced.count(counter), 1u) << "the counter was never synced";
        EXPECT_GT(g_counter_synced[counter], number);
    }
    // Removing more messages while the counter stays as it was syncs nothing more.
    {
        std::lock_guard<std::mutex> guard(g_synced_mutex);
        g_counter_synced.clear();
    }
    for (int i = 0; i < 2; ++i) {
        host_store_begin(ctx);
        ASSERT_EQ(host_msg_delete(messages(in).back(), 0), 1);
        host_store_end(ctx);
    }
    {
        std::lock_guard<std::mutex> guard(g_synced_mutex);
        EXPECT_EQ(g_counter_synced.count(counter), 0u);
    }
    host_store_close(ctx, 0);
}

// A command's flag changes are appended to the folder's index at its end and synced once the store lock is
// given back (other sessions of the user go on meanwhile), before host_store_end returns; the records are on
// disk then.
TEST_F(StoreSyncTest, FlagRecordsAreSyncedAfterTheStoreLock) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(deliver("alice", nullptr, MSG), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    ASSERT_NE(ctx, nullptr);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    const std::string index = folder_dir(in) + "/FOLDER.IDX";
    const std::string before = slurp(index);
    g_watched = ctx->store;
    g_index_syncs = 0;
    g_index_syncs_locked = 0;
    host_store_begin(ctx);
    Message* first = messages(in)[0];
    first->host_flags |= HOST_FLAG_SEEN;
    EXPECT_EQ(host_msg_save(first), 1);
    host_store_end(ctx);
    {
        std::lock_guard<std::mutex> guard(g_synced_mutex);
        EXPECT_EQ(g_index_syncs, 1);
        EXPECT_EQ(g_index_syncs_locked, 0) << "synced under the store lock";
    }
    g_watched = nullptr;
    EXPECT_GT(slurp(index).size(), before.size()) << "the record is appended";
    host_folder_release(in);
    host_store_close(ctx, 0);
}

}  // namespace
