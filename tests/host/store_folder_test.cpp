// Store contexts and mailboxes over a real root: login checks, new mail during a session, flag saves written
// once per command and kept across a restart, copy/move/delete, add file, records appended to the index and
// read back after a restart, a torn index tail, two sessions of one user, index repair, and every store slot
// under the fault switch.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/list.h"
#include "host/store_internal.h"
#include "tests/host/store_fixture.h"

namespace {

using StoreFolderTest = StoreRoot;

const char* const MSG_PLAIN = "From: a@example.org\nSubject: one\n\nbody line\n";
const char* const MSG_MIME = "From: b@example.org\nMIME-Version: 1.0\nSubject: two\n\nx\n";

TEST_F(StoreFolderTest, OpenChecksLoginAndPassword) {
    struct Case {
        const char* user;
        const char* password;
        bool ok;
    };
    const Case cases[] = {
        {"alice", "secret", true},
        {"ALICE", "secret", true},
        {"alice@mail.example.org", "secret", true},
        {"alice", "wrong", false},
        {"alice", "", false},
        {"carol", "secret", false},
        {"../alice", "secret", false},
        {"alice@other.org", "secret", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        StoreContext* ctx = host_store_open(c.user, c.password, 2);
        EXPECT_EQ(ctx != nullptr, c.ok);
        if (ctx != nullptr) {
            EXPECT_NE(inbox(ctx), nullptr);
            host_store_close(ctx, 0);
        }
    }
    EXPECT_EQ(host_store_open("alice", nullptr, 2), nullptr);
    char dir[256];
    ASSERT_EQ(host_user_directory(dir, sizeof dir, "Alice", ""), 1);
    EXPECT_EQ(std::string(dir), mail("alice"));
    EXPECT_EQ(host_user_directory(dir, sizeof dir, "nobody", ""), 0);
    EXPECT_EQ(host_user_directory(dir, 8, "alice", ""), 0);
}

TEST_F(StoreFolderTest, DeliveryDuringSessionIsSeenByChangeCheck) {
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    ASSERT_NE(ctx, nullptr);
    Folder* f = inbox(ctx);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    EXPECT_TRUE(f->state & FOLDER_STATE_LOADED);
    EXPECT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(f)), 0);
    ASSERT_EQ(f->count, 1);
    messages(f)[0]->uid = 7;  // the module numbers what it has

    // The module sorts by moving data between nodes; new mail still lands at the tail with UID 0.
    ASSERT_EQ(deliver("alice", "inbox", MSG_MIME), 1);
    ASSERT_EQ(deliver("ALICE", "INBOX", MSG_PLAIN), 1);
    EXPECT_EQ(f->count, 1);  // nothing appears before the module asks
    EXPECT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(f)), 1);
    EXPECT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(f)), 0);
    std::vector<Message*> m = messages(f);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(f->count, 3);
    EXPECT_EQ(f->unseen, 3);
    EXPECT_EQ(m[0]->uid, 7u);
    EXPECT_EQ(m[1]->uid, 0u);
    EXPECT_EQ(m[2]->uid, 0u);
    EXPECT_EQ(m[1]->host_flags & HOST_FLAG_MIME, HOST_FLAG_MIME);
    EXPECT_EQ(m[2]->host_flags & HOST_FLAG_MIME, 0u);
    // Stored with CR LF: the size is the stored size.
    EXPECT_EQ(m[0]->size, std::string(MSG_PLAIN).size() + 4);
    EXPECT_EQ(slurp(folder_dir(f) + "/" + m[0]->file_name),
              "From: a@example.org\r\nSubject: one\r\n\r\nbody line\r\n");
    EXPECT_GE(m[0]->date.year, 120);
    std::set<std::string> names;
    for (Message* x : m) names.insert(x->file_name);
    EXPECT_EQ(names.size(), 3u);

    host_folder_release(f);
    host_store_close(ctx, 0);
}

TEST_F(StoreFolderTest, FlagSavesWrittenOnceAtStoreEndAndKeptAcrossRestart) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* f = inbox(ctx);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    std::string index = folder_dir(f) + "/FOLDER.IDX";
    std::string before = slurp(index);

    host_store_begin(ctx);
    uint16_t colour = 0x1234;
    for (Message* m : messages(f)) {
        m->host_flags |= HOST_FLAG_SEEN | HOST_FLAG_ANSWERED;
        m->colour = colour++;
        EXPECT_EQ(host_msg_save(m), 1);
    }
    EXPECT_EQ(f->unseen, 0);          // counters are current at once
    EXPECT_EQ(slurp(index), before);  // the index waits for the end of the command
    host_store_end(ctx);
    EXPECT_NE(slurp(index), before);

    // Outside a command a save is written at once.
    Message* last = messages(f)[2];
    last->host_flags &= ~HOST_FLAG_SEEN;
    std::string mid = slurp(index);
    EXPECT_EQ(host_msg_save(last), 1);
    EXPECT_NE(slurp(index), mid);
    EXPECT_EQ(f->unseen, 1);
    host_folder_release(f);
    host_store_close(ctx, 0);

    ctx = host_store_open("alice", "secret", 2);
    f = inbox(ctx);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    std::vector<Message*> m = messages(f);
    ASSERT_EQ(m.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i]->host_flags & HOST_FLAG_ANSWERED, HOST_FLAG_ANSWERED);
        EXPECT_EQ(m[i]->colour, 0x1234 + i);
        EXPECT_EQ(m[i]->uid, 0u);
    }
    EXPECT_EQ(m[2]->host_flags & HOST_FLAG_SEEN, 0u);
    EXPECT_EQ(f->unseen, 1);
    host_store_close(ctx, 0);
}

TEST_F(StoreFolderTest, IndexWritesKeepMailFiledMeanwhile) {
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* f = inbox(ctx);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    Message* first = messages(f)[0];
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Mail filed by another process between this process's reads and its own index write.
        ASSERT_EQ(deliver("alice", nullptr, MSG_MIME), 1);
        host_store_begin(ctx);
        first->host_flags ^= HOST_FLAG_SEEN;
        host_msg_save(first);
        if (round == 1) {
            ASSERT_NE(host_msg_delete(messages(f).back(), 3), 0);
        }
        host_store_end(ctx);
        EXPECT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(f)), 1);
    }
    // Three delivered, one of them deleted: each message once, none lost, none back from the dead.
    std::vector<Message*> m = messages(f);
    std::set<std::string> names;
    for (Message* x : m) names.insert(x->file_name);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(names.size(), 3u);
    host_store_close(ctx, 0);
    ctx = host_store_open("alice", "secret", 2);
    f = inbox(ctx);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    std::set<std::string> reread;
    for (Message* x : messages(f)) reread.insert(x->file_name);
    EXPECT_EQ(reread, names);
    EXPECT_EQ(messages(f)[0]->host_flags & HOST_FLAG_SEEN, HOST_FLAG_SEEN);
    host_store_close(ctx, 0);
}

TEST_F(StoreFolderTest, CopyMoveDeleteKeepCountsAndNeverReuseNames) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    FolderEntry work{};
    ASSERT_NE(host_folder_create(ctx, 0, "Work", 0, 0, &work), 0);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    ASSERT_EQ(host_folder_open(work.folder, 0, 0), 1);
    std::vector<Message*> m = messages(in);
    m[0]->host_flags |= HOST_FLAG_SEEN;
    host_msg_save(m[0]);
    m[0]->uid = 1;
    std::set<std::string> used;
    for (Message* x : m) used.insert(x->file_name);

    ASSERT_NE(host_msg_copy(m[0], work.folder), 0);
    ASSERT_NE(host_msg_move(m[1], work.folder), 0);
    EXPECT_EQ(host_msg_move(m[2], in), 0);  // not into its own folder
    EXPECT_EQ(in->count, 2);
    EXPECT_EQ(in->unseen, 1);
    EXPECT_EQ(work.folder->count, 2);
    EXPECT_EQ(work.folder->unseen, 1);
    std::vector<Message*> w = messages(work.folder);
    EXPECT_EQ(w[0]->uid, 0u);
    EXPECT_EQ(w[0]->host_flags & HOST_FLAG_SEEN, HOST_FLAG_SEEN);
    EXPECT_EQ(slurp(folder_dir(work.folder) + "/" + w[0]->file_name),
              slurp(folder_dir(in) + "/" + m[0]->file_name));

    // Delete: the resume node is the one after the removed message; its file is gone.
    std::string gone = folder_dir(in) + "/" + m[0]->file_name;
    ASSERT_NE(host_msg_delete(m[0], 3), 0);
    ASSERT_NE(in->resume, nullptr);
    EXPECT_EQ(in->resume->data, m[2]);
    EXPECT_FALSE(exists(gone));
    EXPECT_EQ(host_msg_delete(m[0], 3), 0);  // already removed
    ASSERT_NE(host_msg_delete(m[2], 3), 0);
    EXPECT_EQ(in->resume, nullptr);
    EXPECT_EQ(in->count, 0);
    EXPECT_EQ(in->unseen, 0);

    // New mail never takes a name the folder has used.
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    EXPECT_EQ(host_folder_control(in, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(in)), 1);
    ASSERT_EQ(in->count, 1);
    EXPECT_EQ(used.count(messages(in)[0]->file_name), 0u);
    host_store_close(ctx, 0);

    // The deletes and moves reached the indexes.
    ctx = host_store_open("alice", "secret", 2);
    in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    EXPECT_EQ(in->count, 1);
    FolderEntry e{};
    ASSERT_EQ(host_folder_entry(ctx, 0, 0, &e), 1);
    ASSERT_EQ(host_folder_open(e.folder, 0, 0), 1);
    EXPECT_EQ(e.folder->count, 2);
    host_store_close(ctx, 0);
}

TEST_F(StoreFolderTest, AddFileKeepsItsOwnCopyWithFlags) {
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    std::string src = root_ + "/append.tmp";
    {
        std::ofstream f(src, std::ios::binary);
        f << "Subject: appended\n\nline\r\nbare\n";
    }
    ASSERT_NE(host_folder_add_file(in, src.c_str(), 0, 0, HOST_FLAG_SEEN | HOST_FLAG_DRAFT), 0);
    unlink(src.c_str());
    ASSERT_EQ(in->count, 1);
    Message* m = messages(in)[0];
    EXPECT_EQ(m->uid, 0u);
    EXPECT_EQ(m->host_flags, HOST_FLAG_SEEN | HOST_FLAG_DRAFT);
    EXPECT_EQ(in->unseen, 0);
    std::string stored = slurp(folder_dir(in) + "/" + m->file_name);
    EXPECT_EQ(stored, "Subject: appended\r\n\r\nline\r\nbare\r\n");
    EXPECT_EQ(m->size, stored.size());
    EXPECT_EQ(host_folder_add_file(in, (root_ + "/missing").c_str(), 0, 0, 0), 0);
    EXPECT_EQ(in->count, 1);
    // A given date is the internal date, kept across a restart; one the record cannot hold is refused.
    DateFields fields{};
    fields.year = 1996, fields.month = 7, fields.day = 17, fields.hour = 2, fields.minute = 44;
    fields.second = 25, fields.zone = -420;
    TimeValue date = 0;
    ASSERT_EQ(dt_from_datefields(&fields, &date, DT_MODE_ZONE), 1);
    {
        std::ofstream f(src, std::ios::binary);
        f << "Subject: old\n\nline\n";
    }
    ASSERT_NE(host_folder_add_file(in, src.c_str(), date, 0, 0), 0);
    fields.year = 2200;
    ASSERT_EQ(dt_from_datefields(&fields, &date, DT_MODE_ZONE), 1);
    EXPECT_EQ(host_folder_add_file(in, src.c_str(), date, 0, 0), 0);
    unlink(src.c_str());
    host_store_close(ctx, 0);
    ctx = host_store_open("alice", "secret", 2);
    in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    ASSERT_EQ(in->count, 2);
    m = messages(in)[1];
    EXPECT_EQ(std::vector<int>({m->date.year, m->date.month, m->date.day, m->date.hour, m->date.minute,
                                m->date.second, m->date.weekday, m->zone}),
              std::vector<int>({96, 7, 17, 2, 44, 25, 3, 14}));
    host_store_close(ctx, 0);
}

// Each added message's record is appended to the index in place; a restart reads every one back with its
// flags, and the next whole rewrite (a flag change) folds the appended lines in.
TEST_F(StoreFolderTest, AppendedRecordsAreReadBackAfterARestart) {
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    const uint32_t kinds[] = {0, HOST_FLAG_SEEN, HOST_FLAG_SEEN | HOST_FLAG_ANSWERED, HOST_FLAG_DRAFT};
    const std::string index = folder_dir(in) + "/FOLDER.IDX";
    auto text_of = [](int i) { return "Subject: " + std::to_string(i) + "\n\nx\n"; };
    ino_t ino = 0;
    for (int i = 0; i < 60; ++i) {
        host_store_begin(ctx);
        ASSERT_NE(add_file(in, text_of(i), kinds[i % 4]), 0);
        host_store_end(ctx);
        struct stat st;
        ASSERT_EQ(stat(index.c_str(), &st), 0);
        if (i == 0) ino = st.st_ino;
        EXPECT_EQ(st.st_ino, ino) << i;  // never replaced
    }
    host_store_close(ctx, 0);

    ctx = host_store_open("alice", "secret", 2);
    in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    std::vector<Message*> m = messages(in);
    ASSERT_EQ(m.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i]->host_flags, kinds[i % 4]);
        EXPECT_EQ(m[i]->size, text_of(i).size() + 3);
        EXPECT_EQ(slurp(folder_dir(in) + "/" + m[i]->file_name).substr(0, 9), "Subject: ");
    }
    EXPECT_EQ(in->unseen, 30);
    // A flag change is appended as a record of its own: the index is not replaced.
    const std::string before = slurp(index);
    m[0]->host_flags |= HOST_FLAG_SEEN;
    ASSERT_EQ(host_msg_save(m[0]), 1);
    const std::string after = slurp(index);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    const std::string added = after.substr(before.size());
    EXPECT_EQ(added.compare(0, 2 + 12, std::string("+ ") + m[0]->file_name), 0) << added;
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    struct stat st;
    ASSERT_EQ(stat(index.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino);
    host_store_close(ctx, 0);

    ctx = host_store_open("alice", "secret", 2);
    in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    m = messages(in);
    ASSERT_EQ(m.size(), 60u);
    EXPECT_EQ(m[0]->host_flags, HOST_FLAG_SEEN);
    for (int i = 1; i < 60; ++i) EXPECT_EQ(m[i]->host_flags, kinds[i % 4]) << i;
    host_store_close(ctx, 0);
}

// Records read back as they were written, appended or whole, at the edges of every field; of two records of
// one file the later line holds.
TEST_F(StoreFolderTest, IndexRecordsReadBackAsWritten) {
    const std::string dir = root_ + "/records";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::vector<StoreRecord> records = {
        {"00000001.MSG", 0, 0, 0, 0, 0},
        {"00000002.MSG", 0xFFFFFFFFu, 0xFFFF, -86400, -48, 0xFFFFFFFFu},
        {"00000003.MSG", HOST_FLAG_SEEN | HOST_FLAG_MIME, 7, int64_t(1) << 40, 48, 1234},
        {"00000004.MSG", 0, 0, INT64_MIN, 0, 1},
        {"00000005.MSG", 0, 0, INT64_MAX, 0, 1},
        {"99999999.MSG", HOST_FLAG_DRAFT, 1, 1700000000, -2, 17},
    };
    auto same = [](const std::vector<StoreRecord>& a, const std::vector<StoreRecord>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].file != b[i].file || a[i].flags != b[i].flags || a[i].colour != b[i].colour ||
                a[i].time != b[i].time || a[i].zone != b[i].zone || a[i].size != b[i].size)
                return false;
        }
        return true;
    };
    std::vector<StoreRecord> read;
    struct stat st;
    ASSERT_EQ(store_index_append(dir, {records[0], records[1]}, nullptr, nullptr), 1);
    ASSERT_EQ(store_index_append(dir, {records[2], records[3], records[4], records[5]}, nullptr, nullptr), 1);
    ASSERT_EQ(store_index_read(dir, &read, &st), 1);
    EXPECT_TRUE(same(read, records));
    ASSERT_EQ(store_index_write(dir, records, &st), 1);
    EXPECT_EQ(slurp(dir + "/FOLDER.IDX").find("+ "), std::string::npos);
    ASSERT_EQ(store_index_read(dir, &read, &st), 1);
    EXPECT_TRUE(same(read, records));
    // Flag changes appended over plain records, the earliest internal date's among them.
    records[1].flags = HOST_FLAG_ANSWERED;
    records[3].flags = HOST_FLAG_SEEN;
    ASSERT_EQ(store_index_append(dir, {records[1], records[3]}, nullptr, nullptr), 1);
    ASSERT_EQ(store_index_read(dir, &read, &st), 1);
    EXPECT_TRUE(same(read, records));
}

// A crash in the middle of an append leaves the index's last record torn. The load keeps every record before
// it and does not take the torn one (its message is taken in from its file, without flags); a filing after
// the tear is not joined to it. A record that lost only its line end is whole, as its checksum shows.
TEST_F(StoreFolderTest, TornIndexTailKeepsTheRecordsBeforeIt) {
    const std::string mbox = root_ + "/late.mbox";
    {
        std::ofstream(mbox, std::ios::binary)
            << "From a@example.org Thu Jan  2 03:04:05 2020\nStatus: RO\n\nlate\n";
    }
    const uint32_t whole = HOST_FLAG_DRAFT | HOST_FLAG_SEEN;
    const struct {
        const char* name;
        std::function<size_t(const std::string&)> cut;  // bytes of the last line left
        uint32_t flags;                                 // of its message after the load
    } rows[] = {
        {"in the file name", [](const std::string&) { return size_t(8); }, 0},
        {"in the size", [](const std::string& l) { return l.rfind(' ') - 1; }, 0},
        {"in the checksum", [](const std::string& l) { return l.rfind(' ') + 4; }, 0},
        {"without its line end", [](const std::string& l) { return l.size() - 1; }, whole},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        StoreContext* ctx = host_store_open("alice", "secret", 2);
        FolderEntry e{};
        ASSERT_NE(host_folder_create(ctx, 0, r.name, 0, 0, &e), 0);
        ASSERT_EQ(host_folder_open(e.folder, 0, 0), 1);
        const std::string dir = folder_dir(e.folder);
        ASSERT_NE(add_file(e.folder, "Subject: a\n\n1\n", HOST_FLAG_SEEN), 0);
        ASSERT_NE(add_file(e.folder, "Subject: b\n\n2\n", HOST_FLAG_ANSWERED), 0);
        ASSERT_NE(add_file(e.folder, "Subject: c\n\n3\n", whole), 0);
        host_store_close(ctx, 0);

        const std::string index = dir + "/FOLDER.IDX";
        std::string text = slurp(index);
        ASSERT_EQ(text.back(), '\n');
        const size_t start = text.rfind('\n', text.size() - 2) + 1;
        const std::string last = text.substr(start);
        ASSERT_EQ(last.rfind("+ 00000003.MSG ", 0), 0u) << last;
        ASSERT_EQ(truncate(index.c_str(), static_cast<off_t>(start + r.cut(last))), 0);
        char err[128] = "";
        ASSERT_EQ(store_import("alice", r.name, mbox.c_str(), err, sizeof err), 1) << err;

        ctx = host_store_open("alice", "secret", 2);
        ASSERT_EQ(host_folder_entry(ctx, 0, 0, &e), 1);
        ASSERT_EQ(host_folder_open(e.folder, 0, 0), 1);
        std::vector<Message*> m = messages(e.folder);
        ASSERT_EQ(m.size(), 4u);
        EXPECT_EQ(m[0]->host_flags, HOST_FLAG_SEEN);
        EXPECT_EQ(m[1]->host_flags, HOST_FLAG_ANSWERED);
        EXPECT_STREQ(m[2]->file_name, "00000003.MSG");
        EXPECT_EQ(m[2]->host_flags, r.flags);
        EXPECT_EQ(m[2]->size, 17u);
        EXPECT_STREQ(m[3]->file_name, "00000004.MSG");
        EXPECT_EQ(m[3]->host_flags, HOST_FLAG_SEEN);
        EXPECT_EQ(m[3]->date.year, 120);
        EXPECT_EQ(e.folder->unseen, r.flags == 0 ? 2 : 1);
        host_folder_release(e.folder);
        ASSERT_EQ(host_folder_delete(ctx, e.id), 1);
        host_store_close(ctx, 0);
    }
}

// Mail filed by another process between this process's own appends is taken in by the change check, each
// message once, and all of it is there after a restart.
TEST_F(StoreFolderTest, OwnAppendsAndDeliveriesInterleaved) {
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    auto changed = [&] {
        return host_folder_control(in, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(in));
    };
    ASSERT_NE(add_file(in, MSG_PLAIN, HOST_FLAG_SEEN), 0);
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(changed(), 0);
    ASSERT_EQ(deliver("alice", nullptr, MSG_MIME), 1);
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(in->count, 2);
    ASSERT_EQ(deliver("alice", nullptr, MSG_MIME), 1);
    ASSERT_NE(add_file(in, MSG_PLAIN, HOST_FLAG_DRAFT), 0);
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(changed(), 0);
    std::map<std::string, uint32_t> flags;
    for (Message* x : messages(in)) flags[x->file_name] = x->host_flags;
    const std::map<std::string, uint32_t> want = {{"00000001.MSG", HOST_FLAG_SEEN},
                                                  {"00000002.MSG", HOST_FLAG_MIME},
                                                  {"00000003.MSG", HOST_FLAG_MIME},
                                                  {"00000004.MSG", HOST_FLAG_DRAFT},
                                                  {"00000005.MSG", 0}};
    EXPECT_EQ(in->count, 5);
    EXPECT_EQ(flags, want);
    host_store_close(ctx, 0);

    ctx = host_store_open("alice", "secret", 2);
    in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    flags.clear();
    for (Message* x : messages(in)) flags[x->file_name] = x->host_flags;
    EXPECT_EQ(flags, want);
    EXPECT_EQ(in->unseen, 4);
    host_store_close(ctx, 0);
}

TEST_F(StoreFolderTest, TwoSessionsOfOneUserShareFolders) {
    StoreContext* a = host_store_open("alice", "secret", 2);
    StoreContext* b = host_store_open("Alice", "secret", 2);
    StoreContext* c = host_store_open("bob", "hunter2", 2);
    ASSERT_TRUE(a && b && c);
    Folder* fa = inbox(a);
    EXPECT_EQ(inbox(b), fa);
    EXPECT_NE(inbox(c), fa);
    FolderEntry made{}, seen{};
    ASSERT_NE(host_folder_create(a, 0, "Shared", 0, 0, &made), 0);
    ASSERT_EQ(host_folder_entry(b, 0, 0, &seen), 1);
    EXPECT_EQ(seen.folder, made.folder);

    EXPECT_EQ(host_folder_users(a, fa), 0);
    host_folder_open(fa, 0, 0);
    host_folder_open(fa, 0, 0);
    EXPECT_EQ(host_folder_users(b, fa), 2);
    host_folder_release(fa);
    EXPECT_EQ(host_folder_users(a, fa), 1);

    // One session's close leaves the other's objects alive.
    host_store_close(b, 0);
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    EXPECT_EQ(host_folder_control(fa, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(fa)), 1);
    EXPECT_EQ(fa->count, 1);

    // A command left open by a session's end is ended by its close, so others are not blocked.
    host_store_begin(a);
    host_store_close(a, 0);
    std::thread other([&] {
        StoreContext* d = host_store_open("alice", "secret", 2);
        ASSERT_NE(d, nullptr);
        host_store_begin(d);
        host_store_end(d);
        host_store_close(d, 0);
    });
    other.join();
    host_store_close(c, 0);
}

// Two sessions of one user race on one folder, with a delivery from outside: one removes messages (each
// command's end owes a whole rewrite of the index, made after the store lock), the other changes flags
// (appended at its commands' ends, also while a rewrite runs). Whatever the interleaving, the index on
// disk then holds what the sessions left: a new store reads every flag back, no removed message, and
// every delivered one.
TEST_F(StoreFolderTest, RewritesAfterTheLockKeepEveryChangeOfTwoRacingSessions) {
    constexpr int COUNT = 120;
    constexpr int DELIVERED = 12;
    for (int i = 0; i < COUNT; ++i) ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* a = host_store_open("alice", "secret", 2);
    StoreContext* b = host_store_open("alice", "secret", 2);
    ASSERT_TRUE(a && b);
    Folder* f = inbox(a);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    std::vector<std::string> names;
    for (Message* m : messages(f)) names.push_back(m->file_name);
    ASSERT_EQ(names.size(), static_cast<size_t>(COUNT));
    auto find = [&](const std::string& name) -> Message* {
        for (Message* m : messages(f))
            if (name == m->file_name) return m;
        return nullptr;
    };
    // a: removes every even message, one per command.
    std::atomic<bool> removed_all{false};
    std::thread remover([&] {
        for (int i = 0; i < COUNT; i += 2) {
            host_store_begin(a);
            Message* m = find(names[static_cast<size_t>(i)]);
            EXPECT_NE(m, nullptr);
            if (m != nullptr) {
                EXPECT_EQ(host_msg_delete(m, 3), 1);
            }
            host_store_end(a);
        }
        removed_all = true;
    });
    // b: sets flags on the odd messages, a few per command, in rounds for as long as a removes; the last
    // flags set hold.
    std::map<std::string, uint32_t> want;
    std::thread flagger([&] {
        for (int round = 0; round < 2 || !removed_all.load(); ++round) {
            for (int i = 1; i < COUNT; i += 6) {
                host_store_begin(b);
                for (int k = i; k < std::min(COUNT, i + 6); k += 2) {
                    Message* m = find(names[static_cast<size_t>(k)]);
                    if (m == nullptr) continue;
                    const uint32_t flags = (round % 2 == 0 ? HOST_FLAG_SEEN : HOST_FLAG_ANSWERED) |
                                           (round % 3 == 0 ? HOST_FLAG_DRAFT : 0);
                    m->host_flags = (m->host_flags & HOST_FLAG_MIME) | flags;
                    EXPECT_EQ(host_msg_save(m), 1);
                    want[names[static_cast<size_t>(k)]] = flags;
                }
                host_store_end(b);
            }
        }
    });
    std::thread outside([&] {
        for (int i = 0; i < DELIVERED; ++i) EXPECT_EQ(deliver("alice", nullptr, MSG_MIME), 1);
    });
    remover.join();
    flagger.join();
    outside.join();
    host_folder_release(f);
    host_store_close(a, 0);
    host_store_close(b, 0);

    StoreContext* c = host_store_open("alice", "secret", 2);
    ASSERT_NE(c, nullptr);
    Folder* g = inbox(c);
    ASSERT_EQ(host_folder_open(g, 0, 0), 1);
    std::map<std::string, uint32_t> got;
    int mime = 0;
    for (Message* m : messages(g)) {
        if ((m->host_flags & HOST_FLAG_MIME) != 0) {
            ++mime;
            continue;
        }
        got[m->file_name] = m->host_flags;
    }
    EXPECT_EQ(mime, DELIVERED);
    EXPECT_EQ(got, want);
    host_folder_release(g);
    host_store_close(c, 0);
}

// While a thread that is inside commands (host_store_begin, twice here) waits for the network, the wait hook
// gives the user's store lock back whole: another session of the user runs a command, whose changes are
// written at its own end. After the wait the first thread holds the lock again, and others wait for its end.
TEST_F(StoreFolderTest, WaitHookGivesTheStoreLockBackForTheWait) {
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* a = host_store_open("alice", "secret", 2);
    StoreContext* b = host_store_open("alice", "secret", 2);
    ASSERT_TRUE(a && b);
    Folder* f = inbox(a);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    const std::string index = folder_dir(f) + "/FOLDER.IDX";
    host_store_begin(a);
    host_store_begin(a);
    store_wait_begin();
    std::thread other([&] {
        host_store_begin(b);
        Message* m = messages(f)[0];
        m->host_flags |= HOST_FLAG_ANSWERED;
        EXPECT_EQ(host_msg_save(m), 1);
        const std::string before = slurp(index);
        host_store_end(b);
        EXPECT_NE(slurp(index), before) << "the other session's command wrote its change at its end";
    });
    other.join();
    store_wait_end();

    std::atomic<bool> entered{false};
    std::thread later([&] {
        host_store_begin(b);
        entered = true;
        host_store_end(b);
    });
    usleep(50 * 1000);
    EXPECT_FALSE(entered.load()) << "the lock is held again after the wait";
    host_store_end(a);
    EXPECT_FALSE(entered.load());
    host_store_end(a);
    later.join();
    EXPECT_TRUE(entered.load());

    // A thread outside any command gives back nothing.
    store_wait_begin();
    store_wait_end();
    host_folder_release(f);
    host_store_close(b, 0);
    host_store_close(a, 0);
}

TEST_F(StoreFolderTest, FolderNamesForTheModule) {
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    FolderEntry work{};
    ASSERT_NE(host_folder_create(ctx, 0, "Work", 0, 0, &work), 0);
    char buf[256];
    ASSERT_EQ(host_folder_control(in, FOLDER_CONTROL_FILE_NAME, 128, reinterpret_cast<intptr_t>(buf)), 1);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(
        host_folder_control(work.folder, FOLDER_CONTROL_FILE_NAME, 128, reinterpret_cast<intptr_t>(buf)), 1);
    EXPECT_STREQ(buf, "FOLDER.IDX");
    EXPECT_EQ(folder_dir(in), mail("alice/inbox"));
    EXPECT_EQ(folder_dir(work.folder).rfind(mail("alice/f"), 0), 0u);
    EXPECT_EQ(host_folder_control(in, FOLDER_CONTROL_DIRECTORY, 8, reinterpret_cast<intptr_t>(buf)), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(host_folder_control(in, 0x999, 0, 0), 0);
    // Names identify mailboxes without regard to case.
    EXPECT_NE(strcasecmp(in->name, work.folder->name), 0);
    host_store_close(ctx, 0);
}

// Removals find their nodes after the module sorted the list (the data moves between the nodes), and the
// indexes are renumbered once, when the command ends.
TEST_F(StoreFolderTest, RemovalsAfterASortRenumberOnceAtTheEnd) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    host_store_begin(ctx);
    ASSERT_EQ(list_sort(
                  in->messages,
                  [](const void* a, const void* b, void*) {
                      return -std::strcmp(static_cast<const Message*>(a)->file_name,
                                          static_cast<const Message*>(b)->file_name);
                  },
                  nullptr),
              1);
    std::vector<Message*> m = messages(in);
    ASSERT_STREQ(m[0]->file_name, "00000008.MSG");
    for (int i : {1, 3, 4, 7}) {
        SCOPED_TRACE(i);
        ASSERT_NE(host_msg_delete(m[i], 3), 0);
    }
    EXPECT_EQ(in->count, 4);
    host_store_end(ctx);
    std::vector<Message*> left = messages(in);
    ASSERT_EQ(left.size(), 4u);
    const Message* expected[] = {m[0], m[2], m[5], m[6]};
    int32_t index = 0;
    for (ListNode* n = in->messages->head; n != nullptr; n = n->next, ++index) {
        EXPECT_EQ(n->index, index + 1);
        EXPECT_EQ(n->data, expected[index]);
    }
    EXPECT_EQ(in->messages->count, 4);
    host_store_close(ctx, 0);
    ctx = host_store_open("alice", "secret", 2);
    in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    EXPECT_EQ(in->count, 4);
    host_store_close(ctx, 0);
}

// The copies of one command reach the destination's list at once and its index together, at the command's
// end.
TEST_F(StoreFolderTest, CopiesOfOneCommandAreAppendedTogether) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(deliver("alice", nullptr, i % 2 ? MSG_MIME : MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    FolderEntry work{};
    ASSERT_NE(host_folder_create(ctx, 0, "Work", 0, 0, &work), 0);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    ASSERT_EQ(host_folder_open(work.folder, 0, 0), 1);
    const std::string index = folder_dir(work.folder) + "/FOLDER.IDX";
    const std::string before = slurp(index);
    host_store_begin(ctx);
    for (Message* x : messages(in)) ASSERT_NE(host_msg_copy(x, work.folder), 0);
    EXPECT_EQ(work.folder->count, 5);
    EXPECT_EQ(slurp(index), before);
    host_store_end(ctx);
    const std::string after = slurp(index);
    ASSERT_GT(after.size(), before.size());
    const std::string added = after.substr(after.compare(0, before.size(), before) == 0 ? before.size() : 0);
    size_t records = 0;
    for (size_t p = 0; (p = added.find("+ ", p)) != std::string::npos; p += 2) ++records;
    EXPECT_EQ(records, 5u) << added;
    host_store_close(ctx, 0);

    ctx = host_store_open("alice", "secret", 2);
    FolderEntry e{};
    ASSERT_EQ(host_folder_entry(ctx, 0, 0, &e), 1);
    ASSERT_EQ(host_folder_open(e.folder, 0, 0), 1);
    std::vector<Message*> w = messages(e.folder);
    ASSERT_EQ(w.size(), 5u);
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i]->host_flags, i % 2 ? HOST_FLAG_MIME : 0u) << i;
    host_store_close(ctx, 0);
}

// Flag changes are appended as records; once those outgrow the index, a whole rewrite folds them in, so
// the index stays within a bound of its folded size whatever the number of changes.
TEST_F(StoreFolderTest, FlagRecordsAreFoldedOnceTheyOutgrowTheIndex) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    const std::string index = folder_dir(in) + "/FOLDER.IDX";
    std::vector<Message*> m = messages(in);
    size_t largest = 0;
    bool folded = false;
    for (int i = 0; i < 3000; ++i) {
        m[i % 4]->host_flags ^= HOST_FLAG_ANSWERED;
        host_store_begin(ctx);
        ASSERT_EQ(host_msg_save(m[i % 4]), 1);
        host_store_end(ctx);
        const size_t size = slurp(index).size();
        if (size < largest) folded = true;
        largest = std::max(largest, size);
    }
    EXPECT_TRUE(folded);
    EXPECT_LT(largest, size_t(80) << 10);
    host_store_close(ctx, 0);
    ctx = host_store_open("alice", "secret", 2);
    in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    for (Message* x : messages(in)) EXPECT_EQ(x->host_flags, 0u) << x->file_name;  // toggled 750 times each
    host_store_close(ctx, 0);
}

TEST_F(StoreFolderTest, LoadRepairsIndexAgainstDirectory) {
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    ASSERT_EQ(deliver("alice", nullptr, MSG_MIME), 1);
    std::string dir = mail("alice/inbox");
    std::string index = slurp(dir + "/FOLDER.IDX");
    // A filing cut short: a message file without a record; a record without a file; a garbled line.
    {
        std::ofstream f(dir + "/00000050.MSG", std::ios::binary);
        f << "MIME-Version: 1.0\r\n\r\norphan\r\n";
    }
    unlink((dir + "/00000001.MSG").c_str());
    {
        std::ofstream f(dir + "/FOLDER.IDX", std::ios::binary | std::ios::app);
        f << "garbage line\n../../etc/passwd 0 0 0 0 10\n";
    }
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    std::vector<Message*> m = messages(in);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_STREQ(m[0]->file_name, "00000002.MSG");
    EXPECT_STREQ(m[1]->file_name, "00000050.MSG");
    EXPECT_EQ(m[1]->host_flags, HOST_FLAG_MIME);
    EXPECT_EQ(m[1]->size, 29u);
    host_store_close(ctx, 0);
    EXPECT_EQ(slurp(dir + "/FOLDER.IDX").find("passwd"), std::string::npos);
}

// The loader serves regular files only: a link put in the folder (with or without a record), a record whose
// file was swapped for a link, and a FIFO are never taken in, and the host log names each. A link put in
// place of a message once it is listed is not followed when the message is read.
TEST_F(StoreFolderTest, LoadTakesRegularMessageFilesOnly) {
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    ASSERT_EQ(deliver("alice", nullptr, MSG_MIME), 1);
    std::string dir = mail("alice/inbox");
    { std::ofstream(root_ + "/system-file") << "SYSTEM SECRET\n"; }
    const std::string target = root_ + "/system-file";
    ASSERT_EQ(symlink(target.c_str(), (dir + "/00000040.MSG").c_str()), 0);  // no record
    ASSERT_EQ(mkfifo((dir + "/00000041.MSG").c_str(), 0600), 0);
    ASSERT_EQ(unlink((dir + "/00000002.MSG").c_str()), 0);  // its record stays
    ASSERT_EQ(symlink(target.c_str(), (dir + "/00000002.MSG").c_str()), 0);

    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    std::vector<Message*> m = messages(in);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_STREQ(m[0]->file_name, "00000001.MSG");
    EXPECT_STREQ(m[1]->file_name, "00000003.MSG");
    const std::string log = slurp(root_ + "/logs/host.log");
    for (const char* line :
         {"00000040.MSG skipped: a symbolic link", "00000041.MSG skipped: not a regular file",
          "00000002.MSG skipped: a symbolic link"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;

    // Swapped once listed: the read refuses the link.
    ASSERT_EQ(unlink((dir + "/00000001.MSG").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (dir + "/00000001.MSG").c_str()), 0);
    EXPECT_EQ(host_msg_open(m[0], MSG_OPEN_RAW), -1);
    host_store_close(ctx, 0);
    EXPECT_EQ(slurp(dir + "/FOLDER.IDX").find("00000002.MSG"), std::string::npos);
}

TEST_F(StoreFolderTest, EverySlotObeysTheFaultSwitch) {
    ASSERT_EQ(deliver("alice", nullptr, MSG_PLAIN), 1);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    Message* m = messages(in)[0];
    char buf[64];
    int pos = 0;
    FolderEntry e{};
    MessageHandle h = host_msg_open(m, MSG_OPEN_TEXT);
    ASSERT_GT(h, 0);
    const std::pair<int, std::function<void()>> slots[] = {
        {HOST_SLOT_ADDRESS_PART, [&] { host_address_part(buf, "a@b", sizeof buf); }},
        {HOST_SLOT_NEXT_ADDRESS, [&] { host_next_address(buf, sizeof buf, "a@b", &pos); }},
        {HOST_SLOT_DISPLAY_NAME, [&] { host_display_name(buf, "a@b", sizeof buf); }},
        {HOST_SLOT_USER_DIRECTORY, [&] { host_user_directory(buf, sizeof buf, "alice", ""); }},
        {HOST_SLOT_MSG_OPEN, [&] { host_msg_open(m, 1); }},
        {HOST_SLOT_MSG_CLOSE, [&] { host_msg_close(h); }},
        {HOST_SLOT_MSG_GETS, [&] { host_msg_gets(buf, sizeof buf, h); }},
        {HOST_SLOT_MSG_GETC, [&] { host_msg_getc(h); }},
        {HOST_SLOT_MSG_UNGETC, [&] { host_msg_ungetc('a', h); }},
        {HOST_SLOT_MSG_READ, [&] { host_msg_read(h, buf, sizeof buf); }},
        {HOST_SLOT_MSG_SEND, [&] { host_msg_send(h, 0, 1, nullptr); }},
        {HOST_SLOT_MSG_TELL, [&] { host_msg_tell(h); }},
        {HOST_SLOT_MSG_SEEK, [&] { host_msg_seek(h, 0); }},
        {HOST_SLOT_MSG_HEADER_LINE, [&] { host_msg_header_line(h, buf, sizeof buf); }},
        {HOST_SLOT_BASE64_DECODE, [&] { host_base64_decode(buf, sizeof buf, "YQ==", 0); }},
        {HOST_SLOT_MSG_COPY, [&] { host_msg_copy(m, in); }},
        {HOST_SLOT_MSG_DELETE, [&] { host_msg_delete(m, 3); }},
        {HOST_SLOT_MSG_MOVE, [&] { host_msg_move(m, in); }},
        {HOST_SLOT_MSG_SAVE, [&] { host_msg_save(m); }},
        {HOST_SLOT_FOLDER_OPEN, [&] { host_folder_open(in, 0, 0); }},
        {HOST_SLOT_FOLDER_RELEASE, [&] { host_folder_release(in); }},
        {HOST_SLOT_FOLDER_ADD_FILE, [&] { host_folder_add_file(in, "/nonexistent", 0, 0, 0); }},
        {HOST_SLOT_STORE_OPEN, [&] { host_store_open("alice", "secret", 2); }},
        {HOST_SLOT_STORE_CLOSE, [&] { host_store_close(ctx, 0); }},
        {HOST_SLOT_FOLDER_CONTROL, [&] { host_folder_control(in, FOLDER_CONTROL_REFRESH, 0, 0); }},
        {HOST_SLOT_FOLDER_ENTRY, [&] { host_folder_entry(ctx, 0, -1, &e); }},
        {HOST_SLOT_FOLDER_PARENT, [&] { host_folder_parent(ctx, 2, &e); }},
        {HOST_SLOT_FOLDER_CREATE, [&] { host_folder_create(ctx, 0, "X", 0, 0, &e); }},
        {HOST_SLOT_FOLDER_DELETE, [&] { host_folder_delete(ctx, 2); }},
        {HOST_SLOT_FOLDER_USERS, [&] { host_folder_users(ctx, in); }},
        {HOST_SLOT_FOLDER_MOVE, [&] { host_folder_move(ctx, 2, 0); }},
        {HOST_SLOT_FOLDER_RENAME, [&] { host_folder_rename(ctx, 2, "Y"); }},
        {HOST_SLOT_STORE_BEGIN, [&] { host_store_begin(ctx); }},
        {HOST_SLOT_STORE_END, [&] { host_store_end(ctx); }},
        {HOST_SLOT_DECODE_WORDS, [&] { host_decode_words(buf, sizeof buf, "=?utf-8?q?a?=", 2); }},
    };
    for (const auto& s : slots) {
        SCOPED_TRACE(s.first);
        host_fault_set(s.first, true);
        EXPECT_THROW(s.second(), HostFault);
        host_fault_set(s.first, false);
    }
    // Nothing was done by a faulted slot.
    EXPECT_EQ(in->count, 1);
    EXPECT_EQ(list_names(ctx).size(), 0u);
    EXPECT_EQ(host_msg_close(h), 1);
    host_store_close(ctx, 0);
}

// A record's date: the wall time of the message's zone, for the years its byte holds (1980 to 2155); other
// years leave it empty (month 0), as the module reads a byte below 80 as 2000 onward.
TEST(StoreHostDate, YearsTheRecordHolds) {
    struct Case {
        int64_t t;
        int zone;  // half-hours west of UTC
        HostDate want;
    };
    const Case cases[] = {
        {315532799, 0, {}},                             // 1979-12-31 23:59:59 UTC
        {315532800, 0, {80, 1, 1, 0, 0, 0, 2}},         // 1980-01-01 00:00:00
        {315532799, -2, {80, 1, 1, 0, 59, 59, 2}},      // the same instant at +0100 is 1980
        {1709647389, 0, {124, 3, 5, 14, 3, 9, 2}},      // 2024-03-05 14:03:09
        {5869583999, 0, {255, 12, 31, 23, 59, 59, 3}},  // 2155-12-31 23:59:59
        {5869584000, 0, {}},                            // 2156
        {0, 0, {}},                                     // 1970
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        HostDate got;
        std::memset(&got, 0xEE, sizeof got);
        store_host_date(c.t, c.zone, &got);
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
            << int(got.year) << "-" << int(got.month) << "-" << int(got.day) << " " << int(got.hour) << ":"
            << int(got.minute) << ":" << int(got.second) << " " << int(got.weekday);
    }
}

// The record's date is counted without the C library: it must name the same wall time as gmtime_r for
// every instant and zone (leap days, century years, either side of the range included).
TEST(StoreHostDate, SameAsTheCalendar) {
    const int zones[] = {-48, -3, 0, 1, 48};
    for (int64_t t = 300000000; t < 5900000000; t += 86400 * 13 + 3607) {
        for (int zone : zones) {
            HostDate got;
            store_host_date(t, zone, &got);
            const time_t local = static_cast<time_t>(t - int64_t(zone) * 1800);
            struct tm tm;
            ASSERT_NE(gmtime_r(&local, &tm), nullptr);
            HostDate want{};
            if (tm.tm_year >= 80 && tm.tm_year <= 255)
                want = HostDate{static_cast<uint8_t>(tm.tm_year), static_cast<uint8_t>(tm.tm_mon + 1),
                                static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour),
                                static_cast<uint8_t>(tm.tm_min),  static_cast<uint8_t>(tm.tm_sec),
                                static_cast<uint8_t>(tm.tm_wday)};
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << " zone " << zone;
        }
    }
}

}  // namespace
