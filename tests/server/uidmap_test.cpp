// The UID map over a real host root: first load, a valid file, damaged and truncated files (rebuilt with a
// greater UIDVALIDITY), new messages, the name index, the \Deleted mark across sessions, file names, atomic
// replacement, failed writes and bounded paths (with their history lines), the shared-mailbox rules of save,
// get and STATUS's header view, and numbering of new mail through the session list.
#include "server/mail/uidmap.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/table.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"
#include "server/proto/flags.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/host/store_fixture.h"

namespace {

uint32_t g_clock = 1000000;
uint32_t test_clock() {
    return g_clock;
}

class UidmapTest : public StoreRoot {
protected:
    void SetUp() override {
        StoreRoot::SetUp();
        table_fill(&table_);
        ASSERT_EQ(mod_host_install(&table_), 1);
        ASSERT_EQ(sess_init(), 1);
        stw_history_reset();
        g_clock = 1000000;
        uidmap_set_clock(test_clock);
        std::snprintf(a_.user, sizeof a_.user, "alice");
        std::snprintf(b_.user, sizeof b_.user, "alice");
    }
    void TearDown() override {
        for (ImapSession* s : joined_) sess_leave(s, DLCS_TAG_SESSION_LEAVE_END);
        if (ctx_ != nullptr) host_store_close(ctx_, 0);
        uidmap_set_clock(nullptr);
        stw_history_reset();
        StoreRoot::TearDown();
    }

    void deliver_n(const char* folder, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(
                deliver("alice", folder, "From: a@example.org\nSubject: " + std::to_string(i) + "\n\nx\n"),
                1);
        }
    }
    // Opens the store and the inbox (loaded unless `load` is false); the session holds the store.
    Folder* open_inbox(bool load = true) {
        if (ctx_ == nullptr) ctx_ = host_store_open("alice", "secret", 2);
        EXPECT_NE(ctx_, nullptr);
        Folder* f = inbox(ctx_);
        EXPECT_NE(f, nullptr);
        if (load) {
            EXPECT_EQ(host_folder_open(f, 0, 0), 1);
        }
        a_.store = ctx_;
        return f;
    }
    Folder* open_folder(const char* name) {
        FolderEntry e{};
        for (int i = 0; host_folder_entry(ctx_, 0, i, &e) >= 1; ++i) {
            if (std::strcmp(e.leaf, name) == 0) break;
            e.folder = nullptr;
        }
        EXPECT_NE(e.folder, nullptr);
        if (e.folder != nullptr) {
            EXPECT_EQ(host_folder_open(e.folder, 0, 0), 1);
        }
        return e.folder;
    }
    void reopen_store() {
        host_store_close(ctx_, 0);
        ctx_ = nullptr;
    }
    std::string map_path(Folder* f) {
        char path[UIDMAP_PATH_SIZE];
        EXPECT_EQ(uidmap_file_name(f, path, sizeof path), 1);
        return path;
    }
    void write_map(Folder* f, const std::string& text) {
        std::ofstream out(map_path(f), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string read_map(Folder* f) { return slurp(map_path(f)); }
    std::string counter_path() { return mail(std::string("alice/") + UIDMAP_COUNTER_NAME); }
    static std::vector<uint32_t> uids(Folder* f) {
        std::vector<uint32_t> out;
        for (Message* m : messages(f)) out.push_back(m->uid);
        return out;
    }
    static std::vector<std::string> names(Folder* f) {
        std::vector<std::string> out;
        for (Message* m : messages(f)) out.push_back(m->file_name);
        return out;
    }
    // The records as a new store makes them: no UIDs, no marks, nothing read from the map.
    static void forget(Folder* f) {
        for (Message* m : messages(f)) {
            m->uid = 0;
            m->module_bits = 0;
        }
        uidmap_forget_kept(f);
    }
    static std::vector<std::string> history() {
        std::vector<std::string> out;
        for (ListNode* n = stw_history.head; n != nullptr; n = n->next)
            out.push_back(static_cast<char*>(n->data));
        return out;
    }
    static std::vector<std::string> dir_entries(const std::string& dir) {
        std::vector<std::string> out;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return out;
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        }
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
    void join(ImapSession* s, Folder* f) {
        s->folder = f;
        ASSERT_EQ(sess_join(s, DLCS_TAG_SESSION_JOIN), 1);
        joined_.push_back(s);
    }
    void leave(ImapSession* s) {
        sess_leave(s, DLCS_TAG_SESSION_LEAVE_END);
        joined_.erase(std::remove(joined_.begin(), joined_.end(), s), joined_.end());
    }

    HostFunctionTable table_{};
    StoreContext* ctx_ = nullptr;
    ImapSession a_{};
    ImapSession b_{};
    std::vector<ImapSession*> joined_;
};

TEST_F(UidmapTest, FirstLoadNumbersInListOrderAndWritesTheFile) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(a_.uidvalidity, 1000000u);
    EXPECT_EQ(a_.next_uid, 4u);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(read_map(f), "V 1000000\nN 4\nU 1 00000001.MSG\nU 2 00000002.MSG\nU 3 00000003.MSG\n");
    EXPECT_TRUE(history().empty());
    // Outputs given: the session's fields stay as they are.
    uint32_t v = 0, n = 0;
    a_.uidvalidity = a_.next_uid = 77;
    EXPECT_EQ(uidmap_load(&a_, f, &v, &n), 1);
    EXPECT_EQ(v, 1000000u);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(a_.uidvalidity, 77u);
    EXPECT_EQ(a_.next_uid, 77u);
}

TEST_F(UidmapTest, ValidFileGivesItsUidsAndSortsTheList) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    const std::string text =
        "V 500\r\nN 10\r\n"
        "U 9 00000003.MSG\r\n"
        "\r\n"
        "Z what is this\n"
        "U 4\n"                   // no file name: ignored
        "U 6 00000099.MSG\n"      // no such message: ignored
        "U 2 00000001.msg\n"      // names match without regard to case
        "X 5    00000002.MSG\n";  // blanks before the name are skipped; X is the \Deleted mark
    write_map(f, text);
    struct stat before;
    ASSERT_EQ(stat(map_path(f).c_str(), &before), 0);
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(a_.uidvalidity, 500u);
    EXPECT_EQ(a_.next_uid, 10u);
    EXPECT_EQ(names(f), (std::vector<std::string>{"00000001.MSG", "00000002.MSG", "00000003.MSG"}));
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{2, 5, 9}));
    std::vector<Message*> m = messages(f);
    EXPECT_EQ(m[1]->module_bits, IMAP_MODULE_UID_FROM_MAP | IMAP_MODULE_DELETED);
    EXPECT_EQ(m[0]->module_bits, IMAP_MODULE_UID_FROM_MAP);
    // Nothing new: the file is not rewritten.
    struct stat after;
    ASSERT_EQ(stat(map_path(f).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_map(f), text);
}

// A later N line below an earlier one: the UIDs the file gave stay below the next UID, new numbers start
// above them.
TEST_F(UidmapTest, ALaterNextUidLineNeverLowersIt) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    for (const char* text :
         {"V 500\nN 10\nU 7 00000001.MSG\nN 2\n", "V 500\nN 10\nU 7 00000001.MSG\nN x\nN 2\n"}) {
        SCOPED_TRACE(text);
        forget(f);
        uidmap_forget_kept(f);
        write_map(f, text);
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        EXPECT_EQ(a_.uidvalidity, 500u);
        EXPECT_EQ(uids(f), (std::vector<uint32_t>{7, 10, 11}));
        EXPECT_EQ(a_.next_uid, 12u);
    }
}

TEST_F(UidmapTest, DamagedFilesAreRebuiltWithAGreaterUidValidity) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    struct Row {
        const char* name;
        std::string text;
        uint32_t validity;  // expected after the rebuild (the clock reads 1000000)
    } rows[] = {
        {"message line before V", "U 1 00000001.MSG\nV 500\nN 10\n", 1000000},
        {"message line before N", "V 500\nU 1 00000001.MSG\nN 10\n", 1000000},
        {"UID equal to N", "V 500\nN 10\nU 10 00000001.MSG\n", 1000000},
        {"UID above N", "V 500\nN 10\nU 11 00000001.MSG\n", 1000000},
        {"UID 0", "V 500\nN 10\nU 0 00000001.MSG\n", 1000000},
        {"UID not a number", "V 500\nN 10\nU x 00000001.MSG\n", 1000000},
        {"UID out of range", "V 500\nN 10\nU 99999999999 00000001.MSG\n", 1000000},
        {"V 0", "V 0\nN 10\nU 1 00000001.MSG\n", 1000000},
        {"N 0", "V 500\nN 0\n", 1000000},
        {"V missing", "N 10\nU 1 00000001.MSG\n", 1000000},
        {"N missing", "V 500\n", 1000000},
        {"V without a value", "V\nN 10\n", 1000000},
        {"empty file", "", 1000000},
        {"truncated inside the header", "V 50", 1000000},
        {"duplicate UID", "V 500\nN 10\nU 2 00000001.MSG\nU 2 00000002.MSG\n", 1000000},
        {"a message named twice collides",
         "V 500\nN 10\nU 2 00000001.MSG\nU 3 00000002.MSG\nU 3 00000001.MSG\n", 1000000},
        {"a message named twice with two UIDs", "V 500\nN 10\nU 2 00000001.MSG\nU 5 00000001.MSG\n", 1000000},
        {"an appended line that gives a message another UID",
         "V 500\nN 10\nU 1 00000001.MSG\nU 2 00000002.MSG\nN 10\nX 7 00000002.MSG\n", 1000000},
        {"no UID left for new mail", "V 500\nN -1\nU 1 00000001.MSG\nU 2 00000002.MSG\n", 1000000},
        {"old UIDVALIDITY ahead of the clock", "V 2000000\nN 10\nU 0 00000001.MSG\n", 2000001},
        {"old UIDVALIDITY equal to the clock", "V 1000000\nN 0\n", 1000001},
        {"old UIDVALIDITY above 2^31 (written signed)", "V -5\nN 0\n", 4294967292u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        forget(f);
        write_map(f, r.text);
        unlink(counter_path().c_str());  // the old file's value alone sets the floor here
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        EXPECT_EQ(a_.uidvalidity, r.validity);
        EXPECT_EQ(a_.next_uid, 4u);
        EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2, 3}));
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "V %d\nN 4\nU 1 00000001.MSG\nU 2 00000002.MSG\nU 3 00000003.MSG\n",
                      static_cast<int32_t>(r.validity));
        EXPECT_EQ(read_map(f), expected);
    }
}

// A name never sees a UIDVALIDITY again: a map made again within one second (a folder deleted and created
// anew), or for another folder, takes one above every value this user's store has issued, kept in the
// user's counter; the clock still leads when it is ahead. A damaged or unwritable counter is logged.
TEST_F(UidmapTest, NewMapsNeverRepeatAUidValidity) {
    deliver_n(nullptr, 2);
    deliver_n("Work", 1);
    Folder* in = open_inbox();
    Folder* work = open_folder("Work");
    ASSERT_NE(work, nullptr);
    const auto load = [&](Folder* f) {
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        return a_.uidvalidity;
    };
    EXPECT_EQ(load(in), 1000000u);
    EXPECT_EQ(slurp(counter_path()), "L 1000000\n");
    EXPECT_EQ(load(work), 1000001u);  // another folder, the same second
    ASSERT_EQ(unlink(map_path(in).c_str()), 0);
    EXPECT_EQ(load(in), 1000002u);  // made again within the second: UIDs start again, under a new value
    EXPECT_EQ(uids(in), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(load(in), 1000002u);  // a valid map keeps its value
    g_clock = 2000000;
    ASSERT_EQ(unlink(map_path(in).c_str()), 0);
    EXPECT_EQ(load(in), 2000000u);  // the clock is ahead
    EXPECT_EQ(slurp(counter_path()), "L 2000000\n");

    // A counter ahead of the clock, one written signed above 2^31, a damaged one.
    const struct {
        const char* counter;
        uint32_t validity;
        size_t history_lines;
    } rows[] = {
        {"L 5000000\n", 5000001, 0},
        {"L -5\r\n", 4294967292u, 0},
        {"garbage\n", 2000000, 1},
        {"", 2000000, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.counter);
        stw_history_reset();
        {
            std::ofstream out(counter_path(), std::ios::binary | std::ios::trunc);
            out << r.counter;
        }
        ASSERT_EQ(unlink(map_path(in).c_str()), 0);
        EXPECT_EQ(load(in), r.validity);
        char text[32];
        std::snprintf(text, sizeof text, "L %d\n", static_cast<int32_t>(r.validity));
        EXPECT_EQ(slurp(counter_path()), text);
        EXPECT_EQ(history().size(), r.history_lines);
    }

    // A counter that cannot be written: the value is still new for this load, and the failure is logged.
    stw_history_reset();
    ASSERT_EQ(unlink(counter_path().c_str()), 0);
    ASSERT_EQ(mkdir(counter_path().c_str(), 0700), 0);
    ASSERT_EQ(unlink(map_path(in).c_str()), 0);
    EXPECT_EQ(load(in), 2000000u);
    const std::vector<std::string> lines = history();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(counter_path() + " could not be written"), std::string::npos) << lines.back();
    ASSERT_EQ(rmdir(counter_path().c_str()), 0);
}

TEST_F(UidmapTest, RebuildKeepsMarksReadBeforeTheFault) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    write_map(f, "V 500\nN 10\nX 4 00000002.MSG\nU 10 00000001.MSG\n");
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(read_map(f), "V 1000000\nN 3\nU 1 00000001.MSG\nX 2 00000002.MSG\n");
}

TEST_F(UidmapTest, OverlongLinesAreCutAndTheirRestSkipped) {
    deliver_n(nullptr, 1);
    Folder* f = open_inbox();
    // The first 256 characters end just before a text that would read as a message line on its own.
    write_map(f, "V 500\nN 10\nZ" + std::string(255, 'a') + "U 9 00000001.MSG\n");
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{10}));  // numbered as new, not from the cut line
    EXPECT_EQ(a_.uidvalidity, 500u);
    EXPECT_EQ(a_.next_uid, 11u);
}

TEST_F(UidmapTest, ALineWithANulByteSpoilsOnlyItself) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    write_map(f, std::string("V 500\nN 10\nU 4 0000\0"
                             "0001.MSG\nU 7 00000002.MSG\n",
                             46));
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(a_.uidvalidity, 500u);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{7, 10}));  // the damaged line's message is numbered as new
}

TEST_F(UidmapTest, NewMessagesGetTheNextUidsAndTheFileIsRewritten) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    write_map(f, "V 500\nN 10\nU 7 00000002.MSG\n");
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(names(f), (std::vector<std::string>{"00000002.MSG", "00000001.MSG", "00000003.MSG"}));
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{7, 10, 11}));
    EXPECT_EQ(a_.next_uid, 12u);
    EXPECT_EQ(read_map(f), "V 500\nN 12\nU 7 00000002.MSG\nU 10 00000001.MSG\nU 11 00000003.MSG\n");
}

TEST_F(UidmapTest, IndexedAndLinearSearchGiveTheSameUids) {
    deliver_n(nullptr, UIDMAP_INDEX_MIN + 1);
    deliver_n("Work", UIDMAP_INDEX_MIN);
    open_inbox();
    for (Folder* f : {inbox(ctx_), open_folder("Work")}) {
        ASSERT_NE(f, nullptr);
        SCOPED_TRACE(f->count);
        // The map lists the messages backwards in lower case, each with UID 1000 - position.
        std::vector<Message*> m = messages(f);
        std::string text = "V 500\nN 2000\n";
        for (size_t i = m.size(); i-- > 0;) {
            std::string name = m[i]->file_name;
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            text += "U " + std::to_string(1000 - i) + " " + name + "\n";
        }
        write_map(f, text);
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        // Sorted by UID: the list is now backwards.
        std::vector<Message*> after = messages(f);
        ASSERT_EQ(after.size(), m.size());
        for (size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(after[i], m[m.size() - 1 - i]);
            EXPECT_EQ(after[i]->uid, 1000 - (m.size() - 1 - i));
        }
        EXPECT_EQ(a_.next_uid, 2000u);
    }
}

TEST_F(UidmapTest, DeletedMarkIsKeptAcrossSessions) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    ASSERT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    a_.folder = f;
    messages(f)[1]->module_bits |= IMAP_MODULE_DELETED;
    uidmap_forget_kept(f);  // marks changed in memory only
    EXPECT_EQ(uidmap_save_session(&a_, 0), 1);
    EXPECT_EQ(read_map(f), "V 1000000\nN 4\nU 1 00000001.MSG\nX 2 00000002.MSG\nU 3 00000003.MSG\n");
    // A new store: fresh records, the mark comes back from the file.
    a_.folder = nullptr;
    reopen_store();
    f = open_inbox();
    EXPECT_EQ(messages(f)[1]->module_bits, 0u);
    ASSERT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_NE(messages(f)[1]->module_bits & IMAP_MODULE_DELETED, 0u);
    EXPECT_EQ(messages(f)[0]->module_bits & IMAP_MODULE_DELETED, 0u);
}

TEST_F(UidmapTest, FileNamesOfInboxAndOtherFolders) {
    deliver_n("Work", 1);
    Folder* in = open_inbox();
    Folder* work = open_folder("Work");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(map_path(in), folder_dir(in) + "/_INBOX_.WNM");
    EXPECT_EQ(map_path(work), folder_dir(work) + "/FOLDER.WNM");  // the host's file name, extension replaced
    const size_t needed = map_path(in).size() + 1;
    char small[UIDMAP_PATH_SIZE];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(uidmap_file_name(in, small, needed - 1), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(uidmap_file_name(in, small, needed), 1);
}

TEST_F(UidmapTest, SaveReplacesTheFileAtomically) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    ASSERT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    const std::string path = map_path(f);
    const std::string old_text = read_map(f);
    // A second name for the old file: a rewrite in place would change what it reads.
    ASSERT_EQ(link(path.c_str(), (path + ".old").c_str()), 0);
    const std::vector<std::string> entries = dir_entries(folder_dir(f));
    messages(f)[0]->module_bits |= IMAP_MODULE_DELETED;
    uidmap_forget_kept(f);
    EXPECT_EQ(uidmap_save(&a_, f, 1, a_.uidvalidity, a_.next_uid), 1);
    EXPECT_EQ(slurp(path + ".old"), old_text);
    EXPECT_EQ(read_map(f), "V 1000000\nN 3\nX 1 00000001.MSG\nU 2 00000002.MSG\n");
    EXPECT_EQ(dir_entries(folder_dir(f)), entries);  // no temporary file left behind
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UidmapTest, FailedWriteLeavesWhatWasThereAndLogsIt) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    const std::string path = map_path(f);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // the map's name is taken by a directory: rename must fail
    const std::vector<std::string> entries = dir_entries(folder_dir(f));
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2}));  // the session still has its UIDs
    EXPECT_EQ(a_.next_uid, 3u);
    EXPECT_EQ(dir_entries(folder_dir(f)), entries);
    std::vector<std::string> lines = history();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("UID map " + path + " could not be written"), std::string::npos) << lines[0];
    EXPECT_EQ(uidmap_save(&a_, f, 1, 5, 6), 1);  // the failure result of a save is 1
    EXPECT_EQ(history().size(), 2u);
}

TEST_F(UidmapTest, PathsThatDoNotFitAreRefusedNotCut) {
    // A root deep enough that the inbox's directory leaves no room for the map's name.
    const std::string deep = root_ + "/" + std::string(230, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((deep + "/host").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((deep + "/tmp").c_str(), 0700), 0);
    ASSERT_EQ(std::system(("cp -p '" + root_ + "/host/users' '" + deep + "/host/users'").c_str()), 0);
    host_set_root(deep);
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    char path[UIDMAP_PATH_SIZE];
    ASSERT_GT(folder_dir(f).size() + std::strlen("/_INBOX_.WNM"), UIDMAP_PATH_SIZE - 1);
    EXPECT_EQ(uidmap_file_name(f, path, sizeof path), 0);
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(a_.uidvalidity, 1000000u);
    // The map's path and the user's UIDVALIDITY counter's path do not fit.
    EXPECT_EQ(history().size(), 2u);
    a_.folder = f;
    EXPECT_EQ(uidmap_save_session(&a_, 1), 1);
    EXPECT_EQ(history().size(), 3u);
    for (const std::string& e : dir_entries(folder_dir(f))) EXPECT_EQ(e.find(".WNM"), std::string::npos) << e;
    a_.folder = nullptr;
    host_store_close(ctx_, 0);
    ctx_ = nullptr;
    host_set_root(root_);
}

TEST_F(UidmapTest, SaveLeavesOutMessagesWithoutAUid) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    ASSERT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    messages(f)[2]->uid = 0;  // new mail not numbered yet
    uidmap_forget_kept(f);
    EXPECT_EQ(uidmap_save(&a_, f, 1, a_.uidvalidity, a_.next_uid), 1);
    EXPECT_EQ(read_map(f), "V 1000000\nN 4\nU 1 00000001.MSG\nU 2 00000002.MSG\n");
    // The next load numbers it as new instead of rebuilding the map.
    g_clock = 2000000;
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(a_.uidvalidity, 1000000u);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2, 4}));
}

TEST_F(UidmapTest, SaveRulesForSharedMailboxes) {
    deliver_n(nullptr, 1);
    Folder* f = open_inbox();
    ASSERT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    const std::string first = read_map(f);
    join(&a_, f);
    join(&b_, f);
    // Unforced while another session has the folder selected: that session writes it later.
    EXPECT_EQ(uidmap_save(&a_, f, 0, 1000000, 9), 1);
    EXPECT_EQ(read_map(f), first);
    EXPECT_EQ(uidmap_save(&a_, f, 1, 1000000, 9), 1);
    EXPECT_EQ(read_map(f), "V 1000000\nN 9\nU 1 00000001.MSG\n");
    leave(&b_);
    EXPECT_EQ(uidmap_save(&a_, f, 0, 1000000, 8), 1);
    EXPECT_EQ(read_map(f), "V 1000000\nN 8\nU 1 00000001.MSG\n");
    // Nothing to save with.
    EXPECT_EQ(uidmap_save(&a_, f, 1, 0, 8), 0);
    EXPECT_EQ(uidmap_save(&a_, f, 1, 1000000, 0), 0);
    a_.uidvalidity = 1000000;
    a_.next_uid = 0;
    EXPECT_EQ(uidmap_save_session(&a_, 1), 0);
    a_.next_uid = 5;
    a_.folder = nullptr;
    EXPECT_EQ(uidmap_save_session(&a_, 1), 0);
    EXPECT_EQ(uidmap_save_session(nullptr, 1), 0);
    EXPECT_EQ(read_map(f), "V 1000000\nN 8\nU 1 00000001.MSG\n");
}

TEST_F(UidmapTest, GetCopiesFromASessionThatHasTheFolderSelected) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    write_map(f, "garbage\n");
    b_.uidvalidity = 777;
    b_.next_uid = 55;
    join(&b_, f);
    a_.folder = f;
    EXPECT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    EXPECT_EQ(a_.uidvalidity, 777u);
    EXPECT_EQ(a_.next_uid, 55u);
    EXPECT_EQ(read_map(f), "garbage\n");  // not read, not rebuilt
    // Alone on the folder: the file is loaded (here rebuilt).
    leave(&b_);
    EXPECT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    EXPECT_EQ(a_.uidvalidity, 1000000u);
    EXPECT_EQ(a_.next_uid, 3u);
    a_.folder = nullptr;
    EXPECT_EQ(uidmap_get(&a_, nullptr, nullptr), 0);
}

TEST_F(UidmapTest, StatusViewOfAnyFolder) {
    deliver_n(nullptr, 2);
    deliver_n("Work", 2);
    Folder* in = open_inbox();
    Folder* work = open_folder("Work");
    ASSERT_NE(work, nullptr);
    uint32_t v = 0, n = 0;
    EXPECT_EQ(uidmap_read_header(&a_, in, nullptr, nullptr), 0);

    // The session's own folder: its values, no file involved.
    a_.folder = in;
    a_.uidvalidity = 31;
    a_.next_uid = 32;
    EXPECT_EQ(uidmap_read_header(&a_, in, &v, &n), 1);
    EXPECT_EQ(v, 31u);
    EXPECT_EQ(n, 32u);
    EXPECT_FALSE(exists(map_path(in)));

    // Another folder with a good header and a line for each message: read from the file, left as it is.
    const char* const good = "V 600\nN 40\nU 38 00000001.MSG\nU 39 00000002.MSG\n";
    write_map(work, good);
    v = n = 0;
    EXPECT_EQ(uidmap_read_header(&a_, work, &v, &n), 1);
    EXPECT_EQ(v, 600u);
    EXPECT_EQ(n, 40u);
    EXPECT_EQ(read_map(work), good);

    // A message the map does not hold yet takes the next UID when loaded: UIDNEXT counts it.
    write_map(work, "V 600\nN 40\nU 38 00000001.MSG\n");
    n = 0;
    EXPECT_EQ(uidmap_read_header(&a_, work, nullptr, &n), 1);
    EXPECT_EQ(n, 41u);

    // A header a load would rebuild, or no file: loaded, so STATUS tells what SELECT will see. Only the
    // requested output is written; the session's own values stay.
    // Each rebuild takes the next UIDVALIDITY of the user's counter (the clock stands still).
    const char* const texts[] = {"V 0\nN 40\n", "N 40\n", "U 1 00000001.MSG\nV 600\nN 40\n", nullptr};
    uint32_t validity = 1000000;
    for (const char* text : texts) {
        SCOPED_TRACE(text != nullptr ? text : "no file");
        if (text != nullptr) {
            write_map(work, text);
        } else {
            ASSERT_EQ(unlink(map_path(work).c_str()), 0);
        }
        n = 0;
        EXPECT_EQ(uidmap_read_header(&a_, work, nullptr, &n), 1);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(read_map(work).substr(0, 14), "V " + std::to_string(validity++) + "\nN 3\n");
        EXPECT_EQ(a_.uidvalidity, 31u);
        EXPECT_EQ(a_.next_uid, 32u);
    }

    // Another session has it selected: its live values, and its map is never rebuilt under it.
    ASSERT_EQ(unlink(map_path(work).c_str()), 0);
    b_.uidvalidity = 900;
    b_.next_uid = 901;
    join(&b_, work);
    v = n = 0;
    EXPECT_EQ(uidmap_read_header(&a_, work, &v, &n), 1);
    EXPECT_EQ(v, 900u);
    EXPECT_EQ(n, 901u);
    EXPECT_FALSE(exists(map_path(work)));
}

TEST_F(UidmapTest, LoadOpensAndReleasesAFolderThatWasNotLoaded) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox(false);
    ASSERT_EQ(f->state & FOLDER_STATE_LOADED, 0u);
    EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(host_folder_users(ctx_, f), 0);  // the hold taken for the load is given back

    // A folder the host cannot open: 0, nothing touched.
    FolderEntry e{};
    ASSERT_NE(host_folder_create(ctx_, 0, "Gone", 0, 0, &e), 0);
    ASSERT_NE(e.folder, nullptr);
    ASSERT_NE(host_folder_delete(ctx_, e.id), 0);
    a_.uidvalidity = 5;
    EXPECT_EQ(uidmap_load(&a_, e.folder, nullptr, nullptr), 0);
    EXPECT_EQ(a_.uidvalidity, 5u);
}

// A load of a folder that nothing changed since the last load or save reads nothing, and a whole save of it
// writes nothing; new mail, a removal, another writer's file or a change the module reports makes the next
// load read the file again. The probe: a UID changed in memory only survives a load that reads nothing.
TEST_F(UidmapTest, UnchangedFolderIsNeitherReadNorWrittenAgain) {
    struct Case {
        const char* what;
        std::function<void(Folder*, const char*)> change;
        bool read_again;
    };
    const Case cases[] = {
        {"nothing", [](Folder*, const char*) {}, false},
        {"new mail joins",
         [this](Folder* f, const char* box) {
             deliver_n(box, 1);
             ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
         },
         true},
        {"a message is removed",
         [](Folder* f, const char*) { ASSERT_EQ(host_msg_delete(messages(f).back(), 3), 1); }, true},
        {"the file is replaced",
         [this](Folder* f, const char*) {
             const std::string path = map_path(f);
             const std::string text = read_map(f);
             {
                 std::ofstream out(path + ".new", std::ios::binary);
                 out << text;
             }
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         },
         true},
        {"the file grows in place",
         [this](Folder* f, const char*) {
             std::ofstream out(map_path(f), std::ios::binary | std::ios::app);
             out << "N 4\n";
         },
         true},
        {"the module reports a change", [](Folder* f, const char*) { uidmap_forget_kept(f); }, true},
    };
    open_inbox();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string box = "Box" + std::to_string(n++);
        deliver_n(box.c_str(), 3);
        ASSERT_EQ(host_folder_control(inbox(ctx_), FOLDER_CONTROL_REFRESH, 0, 0), 1);
        Folder* f = open_folder(box.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        const std::string validity = std::to_string(a_.uidvalidity);
        ASSERT_EQ(uids(f), (std::vector<uint32_t>{1, 2, 3}));
        struct stat written;
        ASSERT_EQ(stat(map_path(f).c_str(), &written), 0);
        // A second load and a whole save with the same values touch nothing.
        messages(f)[0]->uid = 7;
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        EXPECT_EQ(messages(f)[0]->uid, 7u);
        EXPECT_EQ(std::to_string(a_.uidvalidity), validity);
        EXPECT_EQ(a_.next_uid, 4u);
        EXPECT_EQ(uidmap_save(&a_, f, 1, a_.uidvalidity, a_.next_uid), 1);
        struct stat same;
        ASSERT_EQ(stat(map_path(f).c_str(), &same), 0);
        EXPECT_EQ(same.st_ino, written.st_ino);
        EXPECT_EQ(same.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
        EXPECT_EQ(read_map(f),
                  "V " + validity + "\nN 4\nU 1 00000001.MSG\nU 2 00000002.MSG\nU 3 00000003.MSG\n");

        c.change(f, box.c_str());
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        EXPECT_EQ(messages(f)[0]->uid, c.read_again ? 1u : 7u);
        // The state after that load is kept in its turn.
        messages(f)[1]->uid = 9;
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        EXPECT_EQ(messages(f)[1]->uid, 9u);
        EXPECT_TRUE(history().empty());
        // A save with other values is written.
        messages(f)[1]->uid = 2;
        EXPECT_EQ(uidmap_save(&a_, f, 1, a_.uidvalidity, a_.next_uid + 1), 1);
        EXPECT_NE(read_map(f).find("N " + std::to_string(a_.next_uid + 1) + "\n"), std::string::npos);
        host_folder_release(f);
    }
}

TEST_F(UidmapTest, NewMailIsNumberedOnceAndTheMapFollows) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    a_.folder = f;
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    b_.folder = f;
    ASSERT_EQ(uidmap_get(&b_, nullptr, nullptr), 1);  // copied from a_
    join(&b_, f);
    deliver_n(nullptr, 1);
    ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
    ASSERT_EQ(f->count, 3);
    sess_assign_new_uids(f);
    EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(a_.next_uid, 4u);
    EXPECT_EQ(b_.next_uid, 4u);
    // The new UID is appended to the whole save that the first load made.
    EXPECT_EQ(read_map(f), "V 1000000\nN 3\nU 1 00000001.MSG\nU 2 00000002.MSG\nN 4\nU 3 00000003.MSG\n");
    // The last session to leave writes the \Deleted mark at its end; the first one's save is skipped.
    messages(f)[0]->module_bits |= IMAP_MODULE_DELETED;
    uidmap_forget_kept(f);
    EXPECT_EQ(uidmap_save_session(&a_, 0), 1);
    EXPECT_EQ(read_map(f).find("X 1"), std::string::npos);
    leave(&a_);
    EXPECT_EQ(uidmap_save_session(&b_, 0), 1);
    EXPECT_NE(read_map(f).find("X 1 00000001.MSG"), std::string::npos);
}

// Numbering new mail appends to the map in place; a later load, and STATUS's view, read it as they would
// read a whole save of the same UIDs.
TEST_F(UidmapTest, NewUidsAreAppendedAndReadBackLikeAWholeSave) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    struct stat before;
    ASSERT_EQ(stat(map_path(f).c_str(), &before), 0);
    for (int i = 0; i < 30; ++i) {
        deliver_n(nullptr, 1 + i % 2);  // one or two at a time
        ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
        sess_assign_new_uids(f);
    }
    ASSERT_EQ(f->count, 47);
    EXPECT_EQ(a_.next_uid, 48u);
    struct stat after;
    ASSERT_EQ(stat(map_path(f).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // never replaced
    const std::string text = read_map(f);
    EXPECT_EQ(text.rfind("V 1000000\nN 3\nU 1 00000001.MSG\n", 0), 0u);
    const std::string tail = "\nN 48\nU 46 00000046.MSG\nU 47 00000047.MSG\n";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    std::vector<uint32_t> want;
    for (uint32_t u = 1; u <= 47; ++u) want.push_back(u);
    EXPECT_EQ(uids(f), want);
    leave(&a_);
    uint32_t validity = 0, next = 0;
    EXPECT_EQ(uidmap_read_header(&b_, f, &validity, &next), 1);
    EXPECT_EQ(validity, 1000000u);
    EXPECT_EQ(next, 48u);
    forget(f);
    EXPECT_EQ(uidmap_load(&b_, f, &validity, &next), 1);
    EXPECT_EQ(validity, 1000000u);
    EXPECT_EQ(next, 48u);
    EXPECT_EQ(uids(f), want);
    EXPECT_EQ(read_map(f), text);  // nothing new: not rewritten
}

// A crash in the middle of an append leaves a line without its line end: the load takes what was there
// before it, with the same UIDVALIDITY, and gives UIDs that no message had.
TEST_F(UidmapTest, ATornAppendLeavesTheUidsBeforeIt) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    const std::string whole = "V 500\nN 9\nU 7 00000001.MSG\nU 8 00000002.MSG\n";
    write_map(f, whole);
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    deliver_n(nullptr, 1);
    ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
    sess_assign_new_uids(f);
    const std::string appended = "N 10\nU 9 00000003.MSG\n";
    ASSERT_EQ(read_map(f), whole + appended);
    leave(&a_);
    const struct {
        const char* name;
        size_t cut;          // bytes of the append left
        uint32_t third_uid;  // of the message whose line was appended
    } rows[] = {
        {"inside the N line", 3, 9},  // "N 1": read whole it would give UID 1, below the others
        {"after the N line", 5, 10},
        {"inside the U line", 10, 10},
        {"the U line without its line end", appended.size() - 1, 10},
        {"whole", appended.size(), 9},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        write_map(f, whole + appended.substr(0, r.cut));
        forget(f);
        uint32_t next = 0;
        EXPECT_EQ(uidmap_read_header(&b_, f, nullptr, &next), 1);  // STATUS tells what SELECT will see
        EXPECT_EQ(next, r.third_uid + 1);
        EXPECT_EQ(uidmap_load(&a_, f, nullptr, nullptr), 1);
        EXPECT_EQ(a_.uidvalidity, 500u);
        EXPECT_EQ(uids(f), (std::vector<uint32_t>{7, 8, r.third_uid}));
        EXPECT_EQ(a_.next_uid, r.third_uid + 1);
    }
}

// The append is made only onto a whole save of the session's numbering; otherwise the map is written whole.
TEST_F(UidmapTest, AppendFallsBackToAWholeSave) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    std::string stale = "V 1000000\nN 3\n";
    for (int i = 0; i < 200; ++i) stale += "U 1 gone" + std::to_string(i) + ".MSG\n";
    const struct {
        const char* name;
        std::string text;
        bool remove;  // no file at all
    } rows[] = {
        {"no file", "", true},
        {"another UIDVALIDITY", "V 999\nN 3\nU 1 00000001.MSG\nU 2 00000002.MSG\n", false},
        {"a torn line at the end", "V 1000000\nN 3\nU 1 00000001.MSG\nU 2 00000", false},
        {"lines of messages long gone", stale, false},
    };
    uint32_t next = 3;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.remove) {
            ASSERT_EQ(unlink(map_path(f).c_str()), 0);
        } else {
            write_map(f, r.text);
        }
        deliver_n(nullptr, 1);
        ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
        sess_assign_new_uids(f);
        ++next;
        std::string want = "V 1000000\nN " + std::to_string(next) + "\n";
        for (uint32_t u = 1; u < next; ++u) {
            char line[32];
            std::snprintf(line, sizeof line, "U %u %08u.MSG\n", u, u);
            want += line;
        }
        EXPECT_EQ(read_map(f), want);
    }
}

}  // namespace

namespace {

struct MarkRow {
    const char* name;
    std::string appended;           // after the whole save
    std::vector<uint32_t> deleted;  // the messages (1-based) that come back marked
};

}  // namespace

// A changed mark costs one appended line per message, synced by the caller; reading the file, the later line
// of a name holds, and a torn last line is left out.
TEST_F(UidmapTest, ChangedMarksAreAppendedAndTheLaterLineHolds) {
    deliver_n(nullptr, 3);
    Folder* f = open_inbox();
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    const std::string whole = read_map(f);
    ASSERT_EQ(whole, "V 1000000\nN 4\nU 1 00000001.MSG\nU 2 00000002.MSG\nU 3 00000003.MSG\n");
    struct stat before;
    ASSERT_EQ(stat(map_path(f).c_str(), &before), 0);

    std::vector<Message*> m = messages(f);
    m[0]->module_bits |= IMAP_MODULE_DELETED;
    m[1]->module_bits |= IMAP_MODULE_DELETED;
    UidmapLater* later = nullptr;
    Message* const first[] = {m[0], m[1]};
    ASSERT_EQ(uidmap_mark_written(&a_, first, 2, &later), 1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(uidmap_later_finish(later), 1);
    m[0]->module_bits &= ~IMAP_MODULE_DELETED;
    Message* const second[] = {m[0]};
    ASSERT_EQ(uidmap_mark_written(&a_, second, 1, &later), 1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(uidmap_later_finish(later), 1);
    const std::string appended = "N 4\nX 1 00000001.MSG\nX 2 00000002.MSG\nN 4\nU 1 00000001.MSG\n";
    EXPECT_EQ(read_map(f), whole + appended);
    struct stat after;
    ASSERT_EQ(stat(map_path(f).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the map was replaced, not appended to";
    EXPECT_EQ(uidmap_mark_written(&a_, nullptr, 0, &later), 1);
    EXPECT_EQ(later, nullptr) << "nothing to write, nothing to sync";
    leave(&a_);

    const MarkRow rows[] = {
        {"both appends", appended, {2}},
        {"the first append", "N 4\nX 1 00000001.MSG\nX 2 00000002.MSG\n", {1, 2}},
        {"the second append torn", "N 4\nX 1 00000001.MSG\nX 2 00000002.MSG\nN 4\nU 1 00000001.MS", {1, 2}},
        {"a mark of a message that has gone", "N 4\nX 3 00000007.MSG\n", {}},
    };
    for (const MarkRow& r : rows) {
        SCOPED_TRACE(r.name);
        write_map(f, whole + r.appended);
        forget(f);
        uint32_t validity = 0;
        ASSERT_EQ(uidmap_load(&b_, f, &validity, nullptr), 1);
        EXPECT_EQ(validity, 1000000u) << "the map was rebuilt";
        EXPECT_EQ(uids(f), (std::vector<uint32_t>{1, 2, 3}));
        std::vector<uint32_t> deleted;
        for (Message* msg : messages(f)) {
            if (msg->module_bits & IMAP_MODULE_DELETED) deleted.push_back(msg->uid);
        }
        EXPECT_EQ(deleted, r.deleted);
    }
}

// New messages that carry \Deleted (APPEND, COPY): recorded with their UIDs, whether a session has the folder
// selected (an appended line) or none has (the map is loaded and saved with the mark).
TEST_F(UidmapTest, NewMessagesTakeTheirMarksIntoTheMap) {
    deliver_n(nullptr, 1);
    deliver_n("Work", 1);
    Folder* f = open_inbox();
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    deliver_n(nullptr, 2);
    ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
    const uint8_t marks[] = {0, 1};
    ASSERT_EQ(uidmap_mark_new(&a_, f, marks, 2), 1);
    sess_assign_new_uids(f);
    EXPECT_EQ(read_map(f), "V 1000000\nN 2\nU 1 00000001.MSG\nN 4\nU 2 00000002.MSG\nX 3 00000003.MSG\n");

    // Nobody has Work selected: its map is loaded now and saved with the new message's mark.
    FolderEntry e{};
    for (int i = 0; host_folder_entry(ctx_, 0, i, &e) >= 1; ++i) {
        if (std::strcmp(e.leaf, "Work") == 0) break;
        e.folder = nullptr;
    }
    ASSERT_NE(e.folder, nullptr);
    uint32_t validity = 0;
    ASSERT_EQ(uidmap_read_header(&a_, e.folder, &validity, nullptr), 1);
    const uint32_t loaded = e.folder->state & FOLDER_STATE_LOADED;
    const std::string file = mail("new.eml");
    {
        std::ofstream out(file, std::ios::binary);
        out << "From: a@example.org\nSubject: new\n\nx\n";
    }
    ASSERT_NE(host_folder_add_file(e.folder, file.c_str(), 0, 0, 0), 0);
    const uint8_t one[] = {1};
    ASSERT_EQ(uidmap_mark_new(&a_, e.folder, one, 1), 1);
    EXPECT_EQ(e.folder->state & FOLDER_STATE_LOADED, loaded) << "the folder was left open";
    EXPECT_EQ(read_map(e.folder),
              "V " + std::to_string(validity) + "\nN 3\nU 1 00000001.MSG\nX 2 00000002.MSG\n");
    const uint8_t none[] = {0};
    EXPECT_EQ(uidmap_mark_new(&a_, e.folder, none, 1), 1);
}

namespace {

// A file system whose clock ticks coarsely and which hands a freed inode to the next file: every stat of a
// map gives the same inode and times, so that only the size tells two versions apart.
void coarse_stat(const char* /*path*/, struct stat* st) {
    st->st_ino = 4242;
    st->st_mtim = timespec{1700000000, 0};
    st->st_ctim = timespec{1700000000, 0};
}

int failing_sync(int /*fd*/) {
    errno = EIO;
    return -1;
}

// Stat and sync hooks that are taken back however a case ends.
struct FileHooks {
    FileHooks(UidmapStatFn stat_fn, UidmapSyncFn sync_fn) {
        uidmap_set_stat_hook(stat_fn);
        uidmap_set_sync_hook(sync_fn);
    }
    ~FileHooks() {
        uidmap_set_stat_hook(nullptr);
        uidmap_set_sync_hook(nullptr);
    }
    FileHooks(const FileHooks&) = delete;
    FileHooks& operator=(const FileHooks&) = delete;
};

}  // namespace

// A whole save taken under the store lock (EXPUNGE, CLOSE) is written after it, and goes in place only
// over the file it was taken from: any write of the map in between (new UIDs, a changed mark, a whole
// save, even one of the same size within one clock tick) stands, so no UID line is lost and no UID given
// twice. A load in between reads the old file, and what it keeps is not taken for the new one.
TEST_F(UidmapTest, AWholeSaveLeftForAfterTheLockYieldsToAnyWriteInBetween) {
    struct Case {
        const char* what;
        std::function<void(Folder*, const char*)> between;
        bool coarse;        // stats as a coarse clock gives them
        std::string added;  // what the map holds after the whole save ("" : the save itself)
        std::vector<uint32_t> uids;
        uint32_t next_uid;
        std::vector<uint32_t> deleted;
        bool kept;  // a load after it reads nothing
    };
    const std::string saved = "N 4\nU 1 00000001.MSG\nU 3 00000003.MSG\n";
    const std::string old = "N 4\nU 1 00000001.MSG\nU 2 00000002.MSG\nU 3 00000003.MSG\n";
    const Case cases[] = {
        {"nothing", [](Folder*, const char*) {}, false, saved, {1, 3}, 4, {}, true},
        {"new mail numbered",
         [this](Folder* f, const char* box) {
             deliver_n(box, 1);
             ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
             UidmapLater* later = nullptr;
             sess_assign_new_uids(f, &later);
             ASSERT_NE(later, nullptr);
             EXPECT_EQ(uidmap_later_finish(later), 1);
         },
         false,
         old + "N 5\nU 4 00000004.MSG\n",
         {1, 3, 4},
         5,
         {},
         false},
        {"a mark appended",
         [this](Folder* f, const char*) {
             Message* first = messages(f)[0];
             first->module_bits |= IMAP_MODULE_DELETED;
             UidmapLater* later = nullptr;
             ASSERT_EQ(uidmap_mark_written(&a_, &first, 1, &later), 1);
             EXPECT_EQ(uidmap_later_finish(later), 1);
         },
         false,
         old + "N 4\nX 1 00000001.MSG\n",
         {1, 3},
         4,
         {1},
         false},
        {"a whole save",
         [this](Folder* f, const char*) { EXPECT_EQ(uidmap_save(&a_, f, 1, a_.uidvalidity, 5), 1); },
         false,
         "N 5\nU 1 00000001.MSG\nU 3 00000003.MSG\n",
         {1, 3},
         5,
         {},
         true},
        {"a whole save of the same size within one clock tick",
         [this](Folder* f, const char*) {
             messages(f)[0]->module_bits |= IMAP_MODULE_DELETED;
             uidmap_forget_kept(f);
             EXPECT_EQ(uidmap_save(&a_, f, 1, a_.uidvalidity, a_.next_uid), 1);
         },
         true,
         "N 4\nX 1 00000001.MSG\nU 3 00000003.MSG\n",
         {1, 3},
         4,
         {1},
         true},
        {"a load of the old file",
         [this](Folder* f, const char*) { EXPECT_EQ(uidmap_load(&b_, f, nullptr, nullptr), 1); },
         false,
         saved,
         {1, 3},
         4,
         {},
         false},
    };
    open_inbox();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileHooks hooks(c.coarse ? coarse_stat : nullptr, nullptr);
        const std::string box = "Box" + std::to_string(n++);
        deliver_n(box.c_str(), 3);
        ASSERT_EQ(host_folder_control(inbox(ctx_), FOLDER_CONTROL_REFRESH, 0, 0), 1);
        Folder* f = open_folder(box.c_str());
        ASSERT_NE(f, nullptr);
        join(&a_, f);
        ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
        const std::string head = "V " + std::to_string(a_.uidvalidity) + "\n";
        ASSERT_EQ(read_map(f), head + old);
        ASSERT_EQ(host_msg_delete(messages(f)[1], 3), 1);

        UidmapLater* later = uidmap_save_later(&a_);
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(read_map(f), head + old) << "written before the lock is let go";
        c.between(f, box.c_str());
        EXPECT_EQ(uidmap_later_finish(later), 1);
        EXPECT_EQ(read_map(f), head + c.added);
        EXPECT_TRUE(history().empty());

        // Kept or read again, the map gives what the session has.
        messages(f)[0]->uid = 77;
        EXPECT_EQ(uidmap_load(&b_, f, nullptr, nullptr), 1);
        EXPECT_EQ(messages(f)[0]->uid, c.kept ? 77u : 1u);
        forget(f);
        uint32_t next = 0;
        EXPECT_EQ(uidmap_load(&b_, f, nullptr, &next), 1);
        EXPECT_EQ(uids(f), c.uids);
        EXPECT_EQ(next, c.next_uid);
        std::vector<uint32_t> deleted;
        for (Message* m : messages(f)) {
            if ((m->module_bits & IMAP_MODULE_DELETED) != 0) deleted.push_back(m->uid);
        }
        EXPECT_EQ(deleted, c.deleted);
        leave(&a_);
        host_folder_release(f);
    }
}

// A whole save whose write fails leaves the old file, which still gives every message its UID, and says why.
TEST_F(UidmapTest, AWholeSaveLeftForLaterThatCannotBeWrittenIsLogged) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    const std::string text = read_map(f);
    ASSERT_EQ(host_msg_delete(messages(f)[0], 3), 1);
    UidmapLater* later = uidmap_save_later(&a_);
    ASSERT_NE(later, nullptr);
    // The map's path taken by a directory: the new file cannot be put in place.
    ASSERT_EQ(unlink(map_path(f).c_str()), 0);
    ASSERT_EQ(mkdir(map_path(f).c_str(), 0700), 0);
    EXPECT_EQ(uidmap_later_finish(later), 0);
    ASSERT_EQ(history().size(), 1u);
    EXPECT_NE(history()[0].find("could not be written: Is a directory"), std::string::npos) << history()[0];
    EXPECT_EQ(dir_entries(map_path(f)), std::vector<std::string>{}) << "no temporary file left";
    ASSERT_EQ(rmdir(map_path(f).c_str()), 0);
    // Given up without running, it writes nothing either.
    later = uidmap_save_later(&a_);
    ASSERT_NE(later, nullptr);
    uidmap_later_free(later);
    EXPECT_NE(access(map_path(f).c_str(), F_OK), 0);
}

// Appended lines whose sync fails after the lock: the failure is logged with its reason, the map is not
// appended to again, and its next write is a whole save, synced; after that appends go on.
TEST_F(UidmapTest, AFailedSyncAfterTheLockOwesAWholeSave) {
    deliver_n(nullptr, 2);
    Folder* f = open_inbox();
    join(&a_, f);
    ASSERT_EQ(uidmap_get(&a_, nullptr, nullptr), 1);
    struct stat first;
    ASSERT_EQ(stat(map_path(f).c_str(), &first), 0);
    UidmapLater* later = nullptr;
    {
        FileHooks hooks(nullptr, failing_sync);
        deliver_n(nullptr, 1);
        ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
        sess_assign_new_uids(f, &later);
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(uidmap_later_finish(later), 0);
    }
    ASSERT_EQ(history().size(), 1u);
    EXPECT_NE(
        history()[0].find("could not be synced: Input/output error; it is written whole at its next save"),
        std::string::npos)
        << history()[0];
    const std::string whole =
        "V 1000000\nN 5\nU 1 00000001.MSG\nU 2 00000002.MSG\nU 3 00000003.MSG\n"
        "U 4 00000004.MSG\n";
    deliver_n(nullptr, 1);
    ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
    sess_assign_new_uids(f, &later);
    EXPECT_EQ(later, nullptr) << "a whole save is synced as it is written";
    EXPECT_EQ(read_map(f), whole);
    struct stat second;
    ASSERT_EQ(stat(map_path(f).c_str(), &second), 0);
    EXPECT_NE(second.st_ino, first.st_ino) << "replaced, not appended to";
    deliver_n(nullptr, 1);
    ASSERT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, 0), 1);
    sess_assign_new_uids(f, &later);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(uidmap_later_finish(later), 1);
    EXPECT_EQ(read_map(f), whole + "N 6\nU 5 00000005.MSG\n");
    EXPECT_EQ(history().size(), 1u);
}
