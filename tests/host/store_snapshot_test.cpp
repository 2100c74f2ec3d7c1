// The snapshot of a loaded folder list: a load after a restart answers what a load from the index and the
// directory answers, whatever became of the snapshot, the index or the directory since it was made; a
// snapshot that matches stands in for the index lines it covers; a damaged one is named in the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/store_internal.h"
#include "tests/host/store_fixture.h"

namespace {

using StoreSnapshotTest = StoreRoot;

const char* const MSG = "From: a@example.org\nSubject: s\n\nbody\n";

using Listing = std::vector<std::pair<std::string, uint32_t>>;  // file name, host flags

// Waits until a change of `dir` made from now on must give it another stamp (the file system's clock has
// moved past its times), so that a load's walk may keep the stamp. Waits on the clock, asserts no time.
void settle(const std::string& dir) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (store_dir_stamp_settled(store_dir_stamp(st), now)) return;
        usleep(2000);
    }
}

class SnapshotLoad : public StoreSnapshotTest {
protected:
    // A restart: a new store of alice, its inbox loaded; the listing, or the load's failure.
    Listing load() {
        Listing out;
        StoreContext* ctx = host_store_open("alice", "secret", 2);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return out;
        Folder* in = inbox(ctx);
        host_store_begin(ctx);
        EXPECT_EQ(host_folder_open(in, 0, 0), 1);
        for (Message* m : messages(in)) out.emplace_back(m->file_name, m->host_flags);
        host_folder_release(in);
        host_store_end(ctx);
        host_store_close(ctx, 0);
        return out;
    }
    // Runs `step` inside one command of a new store of alice (its inbox loaded), then closes it.
    void in_command(const std::function<void(Folder*)>& step) {
        StoreContext* ctx = host_store_open("alice", "secret", 2);
        ASSERT_NE(ctx, nullptr);
        Folder* in = inbox(ctx);
        host_store_begin(ctx);
        ASSERT_EQ(host_folder_open(in, 0, 0), 1);
        step(in);
        host_folder_release(in);
        host_store_end(ctx);
        host_store_close(ctx, 0);
    }
    std::string dir() { return mail("alice/inbox"); }
    std::string snapshot() { return dir() + "/snapshot/FOLDER.SNP"; }
    void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Four messages filed and the last removed (so that the index is written whole), loaded so that a
    // snapshot is kept, and loaded again once the directory has settled, so that the snapshot also vouches
    // for the directory.
    void prime() {
        for (int i = 0; i < 4; ++i) ASSERT_EQ(deliver("alice", nullptr, MSG), 1);
        in_command([&](Folder* in) { ASSERT_EQ(host_msg_delete(messages(in)[3], 0), 1); });
        ASSERT_EQ(load().size(), 3u);
        ASSERT_NO_FATAL_FAILURE(settle(dir()));
        ASSERT_EQ(load().size(), 3u);
        ASSERT_TRUE(exists(snapshot()));
    }
};

// Each row changes what the snapshot was made from (or the snapshot) after it was kept: the next load gives
// the listing that the index and the directory give, and names a damaged snapshot in the log.
TEST_F(SnapshotLoad, FallsBackWhenMissingDamagedOrStale) {
    const uint32_t S = HOST_FLAG_SEEN;
    const Listing three = {{"00000001.MSG", 0}, {"00000002.MSG", 0}, {"00000003.MSG", 0}};
    struct Row {
        const char* what;
        std::function<void()> change;
        Listing want;
        const char* logged;  // in host.log afterwards, or null
    };
    const Row rows[] = {
        {"missing", [&] { ASSERT_EQ(unlink(snapshot().c_str()), 0); }, three, nullptr},
        {"short",
         [&] {
             const std::string s = slurp(snapshot());
             write(snapshot(), s.substr(0, s.size() / 2));
         },
         three, "ignored: short"},
        {"empty", [&] { write(snapshot(), ""); }, three, "ignored: short"},
        {"a damaged record",
         [&] {
             std::string s = slurp(snapshot());
             s[s.size() - 20] ^= 0x5A;
             write(snapshot(), s);
         },
         three, "ignored: damaged (checksum)"},
        {"another format",
         [&] {
             std::string s = slurp(snapshot());
             s[7] = '9';
             write(snapshot(), s);
         },
         three, "ignored: not a snapshot of this format"},
        {"a flag record appended to the index after it",
         [&] {
             in_command([&](Folder* in) {
                 Message* m = messages(in)[1];
                 m->host_flags |= S;
                 ASSERT_EQ(host_msg_save(m), 1);
             });
         },
         {{"00000001.MSG", 0}, {"00000002.MSG", S}, {"00000003.MSG", 0}},
         nullptr},
        {"a message filed by another process",
         [&] { ASSERT_EQ(deliver("alice", nullptr, MSG), 1); },
         {{"00000001.MSG", 0}, {"00000002.MSG", 0}, {"00000003.MSG", 0}, {"00000005.MSG", 0}},
         nullptr},
        {"a message file without its record (a filing cut short)",
         [&] { write(dir() + "/00000050.MSG", "Subject: x\r\n\r\nx\r\n"); },
         {{"00000001.MSG", 0}, {"00000002.MSG", 0}, {"00000003.MSG", 0}, {"00000050.MSG", 0}},
         nullptr},
        {"a message file removed behind the host",
         [&] { ASSERT_EQ(unlink((dir() + "/00000002.MSG").c_str()), 0); },
         {{"00000001.MSG", 0}, {"00000003.MSG", 0}},
         nullptr},
        {"the index written whole since (a removal)",
         [&] { in_command([&](Folder* in) { ASSERT_EQ(host_msg_delete(messages(in)[0], 0), 1); }); },
         {{"00000002.MSG", 0}, {"00000003.MSG", 0}},
         nullptr},
        {"an index of another stamp",
         [&] {
             std::string idx = slurp(dir() + "/FOLDER.IDX");
             const size_t at = idx.find("# stamp ");
             ASSERT_NE(at, std::string::npos);
             idx[at + 8] = idx[at + 8] == '0' ? '1' : '0';
             // The same length, the same directory: only the stamp tells the file apart.
             const size_t rec = idx.find("00000003.MSG 00000000");
             ASSERT_NE(rec, std::string::npos);
             idx.replace(rec + 13, 8, "00000080");
             const int fd = open((dir() + "/FOLDER.IDX").c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, idx.data(), idx.size(), 0), static_cast<ssize_t>(idx.size()));
             close(fd);
         },
         {{"00000001.MSG", 0}, {"00000002.MSG", 0}, {"00000003.MSG", S}},
         nullptr},
        {"the name counter moved",
         [&] {
             const int fd = open((dir() + "/FOLDER.SEQ").c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, "90\n", 3, 0), 3);
             close(fd);
         },
         three, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(prime());
        ASSERT_NO_FATAL_FAILURE(r.change());
        EXPECT_EQ(load(), r.want);
        if (r.logged != nullptr) {
            EXPECT_NE(slurp(root_ + "/logs/host.log").find(r.logged), std::string::npos);
        }
        // The load kept what it found: the next restart answers the same.
        EXPECT_EQ(load(), r.want);
    }
}

// A snapshot that matches the index and the directory stands in for the lines it covers: a record changed in
// place (which no writer of the index does) is not read while the stamp, the size and the directory hold.
TEST_F(SnapshotLoad, MatchingSnapshotStandsInForTheIndex) {
    ASSERT_NO_FATAL_FAILURE(prime());
    std::string idx = slurp(dir() + "/FOLDER.IDX");
    const size_t rec = idx.find("00000003.MSG 00000000");
    ASSERT_NE(rec, std::string::npos);
    idx.replace(rec + 13, 8, "00000080");
    const int fd = open((dir() + "/FOLDER.IDX").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, idx.data(), idx.size(), 0), static_cast<ssize_t>(idx.size()));
    close(fd);
    const Listing three = {{"00000001.MSG", 0}, {"00000002.MSG", 0}, {"00000003.MSG", 0}};
    EXPECT_EQ(load(), three);
    // Without the snapshot the index's lines are read again.
    ASSERT_EQ(unlink(snapshot().c_str()), 0);
    EXPECT_EQ(load(), (Listing{{"00000001.MSG", 0}, {"00000002.MSG", 0}, {"00000003.MSG", HOST_FLAG_SEEN}}));
}

// A change of the directory in the command whose load made the snapshot (a file written beside the index, as
// the module writes its UID map) is vouched for anew once the directory is read again; a message file gone
// behind the host meanwhile leaves the snapshot vouching for no directory.
TEST_F(SnapshotLoad, ChangeInTheLoadingCommandIsReadAgain) {
    const struct {
        const char* what;
        const char* removed;  // a message file removed in the command, or null
        bool vouched;
    } rows[] = {
        {"a file beside the index", nullptr, true},
        {"and a message file removed behind the host", "00000002.MSG", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(prime());
        ASSERT_EQ(unlink(snapshot().c_str()), 0);
        in_command([&](Folder*) {
            write(dir() + "/map.tmp", "V 1\nN 1\n");
            ASSERT_EQ(rename((dir() + "/map.tmp").c_str(), (dir() + "/FOLDER.WNM").c_str()), 0);
            if (r.removed != nullptr) {
                ASSERT_EQ(unlink((dir() + "/" + r.removed).c_str()), 0);
            }
        });
        StoreSnapshot snap;
        const char* why = "";
        ASSERT_EQ(store_snapshot_read(dir(), &snap, &why), 1) << why;
        struct stat st;
        ASSERT_EQ(stat(dir().c_str(), &st), 0);
        EXPECT_EQ(snap.dir_valid && snap.dir == store_dir_stamp(st), r.vouched);
        EXPECT_EQ(load().size(), r.removed != nullptr ? 2u : 3u);
    }
}

// The directory's stamp vouches for its files only when a later change must change it: times at or past the
// clock read before the stat could come back; a time without a fraction counts by whole seconds.
TEST(StoreDirStamp, SettledOnlyBeforeTheClock) {
    struct Row {
        int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
        bool settled;
    };
    const timespec clock{1000, 500};
    const Row rows[] = {
        {999, 1, 999, 1, true},     {1000, 499, 1000, 499, true}, {1000, 500, 999, 1, false},
        {999, 1, 1000, 600, false}, {999, 0, 999, 0, true},       {1000, 0, 999, 5, false},
        {1001, 1, 1001, 1, false},
    };
    for (const Row& r : rows) {
        StoreDirStamp s;
        s.mtime_s = r.mtime_s;
        s.mtime_ns = r.mtime_ns;
        s.ctime_s = r.ctime_s;
        s.ctime_ns = r.ctime_ns;
        EXPECT_EQ(store_dir_stamp_settled(s, clock), r.settled) << r.mtime_s << "." << r.mtime_ns;
    }
}

}  // namespace
