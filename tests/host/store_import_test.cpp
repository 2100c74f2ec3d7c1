// deliver and import: an mbox file and a Maildir folder into a user's folders, with their dates and flags,
// while a session has the store open; and what both refuse.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "tests/host/store_fixture.h"

namespace {

using StoreImportTest = StoreRoot;

const char* const MBOX =
    "From alice@example.org Thu Jan  2 03:04:05 2020\n"
    "Subject: first\n"
    "Status: RO\n"
    "\n"
    "Hello\n"
    ">From the start\n"
    "\n"
    "From bob@example.org Fri Feb 14 10:00:00 2020\n"
    "Subject: second\n"
    "MIME-Version: 1.0\n"
    "X-Status: AT\n"
    "\n"
    "Hi\n"
    "From here on: no separator without an empty line before it\n"
    "\n"
    "From carol@example.org Sat Feb 15 10:00:00 2020\n"
    "Subject: third\n"
    "\n"
    "no line end";

Folder* find_folder(StoreContext* ctx, const char* leaf) {
    FolderEntry e{};
    for (int i = 0; host_folder_entry(ctx, 0, i, &e) >= 1; ++i)
        if (std::string(e.leaf) == leaf) return e.folder;
    return nullptr;
}

TEST_F(StoreImportTest, MboxIntoNewFolderDuringSession) {
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    ASSERT_NE(ctx, nullptr);
    std::string path = root_ + "/in.mbox";
    { std::ofstream(path, std::ios::binary) << MBOX; }
    char err[128];
    ASSERT_EQ(store_import("alice", "Archive/2020", path.c_str(), err, sizeof err), 3) << err;
    Folder* f = find_folder(ctx, "2020");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(host_folder_open(f, 0, 0), 1);
    std::vector<Message*> m = messages(f);
    ASSERT_EQ(m.size(), 3u);
    struct Want {
        const char* text;
        uint32_t flags;
        uint8_t month, day, hour;
    };
    const Want want[] = {
        {"Subject: first\r\nStatus: RO\r\n\r\nHello\r\nFrom the start\r\n", HOST_FLAG_SEEN, 1, 2, 3},
        {"Subject: second\r\nMIME-Version: 1.0\r\nX-Status: AT\r\n\r\n"
         "Hi\r\nFrom here on: no separator without an empty line before it\r\n",
         HOST_FLAG_ANSWERED | HOST_FLAG_DRAFT | HOST_FLAG_MIME, 2, 14, 10},
        {"Subject: third\r\n\r\nno line end", 0, 2, 15, 10},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slurp(folder_dir(f) + "/" + m[i]->file_name), want[i].text);
        EXPECT_EQ(m[i]->host_flags, want[i].flags);
        EXPECT_EQ(m[i]->size, std::string(want[i].text).size());
        EXPECT_EQ(m[i]->date.year, 120);
        EXPECT_EQ(m[i]->date.month, want[i].month);
        EXPECT_EQ(m[i]->date.day, want[i].day);
        EXPECT_EQ(m[i]->date.hour, want[i].hour);
        EXPECT_EQ(m[i]->zone, 0);
        EXPECT_EQ(m[i]->uid, 0u);
    }
    EXPECT_EQ(m[0]->date.weekday, 4);  // a Thursday
    EXPECT_EQ(f->unseen, 2);

    // A second import into the same open folder arrives through the change check.
    ASSERT_EQ(store_import("alice", "Archive/2020", path.c_str(), err, sizeof err), 3);
    EXPECT_EQ(host_folder_control(f, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(f)), 1);
    EXPECT_EQ(f->count, 6);
    host_store_close(ctx, 0);
}

TEST_F(StoreImportTest, MaildirWithFlagsAndDates) {
    std::string md = root_ + "/Maildir";
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) ASSERT_EQ(mkdir((md + sub).c_str(), 0700), 0);
    struct File {
        const char* name;
        const char* text;
        time_t mtime;
    };
    const File files[] = {
        {"cur/1600000000.1.host:2,RS", "Subject: a\n\nA\n", 1600000000},
        {"cur/1600000001.1.host:2,D", "Subject: b\n\nB\n", 1600000001},
        {"new/1600000002.1.host", "Subject: c\n\nC\n", 1600000002},
        {"tmp/1600000003.1.host", "Subject: half written\n", 1600000003},
        {"cur/.hidden", "x", 1600000004},
    };
    for (const File& f : files) {
        std::string p = md + "/" + f.name;
        { std::ofstream(p, std::ios::binary) << f.text; }
        struct timeval tv[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ASSERT_EQ(utimes(p.c_str(), tv), 0);
    }
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    char err[128];
    ASSERT_EQ(store_import("alice", "INBOX", md.c_str(), err, sizeof err), 3) << err;
    ASSERT_EQ(host_folder_control(in, FOLDER_CONTROL_CHANGED, 0, reinterpret_cast<intptr_t>(in)), 1);
    std::vector<Message*> m = messages(in);
    ASSERT_EQ(m.size(), 3u);
    const uint32_t flags[] = {HOST_FLAG_SEEN | HOST_FLAG_ANSWERED, HOST_FLAG_DRAFT, 0};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i]->host_flags, flags[i]);
        EXPECT_EQ(m[i]->size, 17u);
    }
    EXPECT_EQ(in->unseen, 2);
    EXPECT_EQ(slurp(folder_dir(in) + "/" + m[2]->file_name), "Subject: c\r\n\r\nC\r\n");
    host_store_close(ctx, 0);
}

// Inside a Maildir only regular files are taken: a link to a file outside (a system file, say), a FIFO, a
// directory, an empty file and a linked new/ are passed over and named, and nothing of the link's target
// reaches the store.
TEST_F(StoreImportTest, MaildirTakesRegularFilesOnlyAndNamesWhatItSkipped) {
    std::string md = root_ + "/Maildir";
    std::string elsewhere = root_ + "/elsewhere";
    for (const std::string& d : {md, md + "/cur", elsewhere, elsewhere + "/new"})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    { std::ofstream(root_ + "/system-file") << "root:x:0:0:SYSTEM SECRET\n"; }
    { std::ofstream(md + "/cur/1.host:2,S") << "Subject: kept\n\nkept\n"; }
    { std::ofstream(elsewhere + "/new/9.host") << "Subject: SYSTEM SECRET in a linked directory\n"; }
    { std::ofstream(md + "/cur/5.host"); }
    ASSERT_EQ(symlink((root_ + "/system-file").c_str(), (md + "/cur/2.host:2,S").c_str()), 0);
    ASSERT_EQ(symlink("../../system-file", (md + "/cur/3.host").c_str()), 0);
    ASSERT_EQ(mkfifo((md + "/cur/4.host").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((md + "/cur/6\x1b[2J.host").c_str(), 0700), 0);
    ASSERT_EQ(symlink((elsewhere + "/new").c_str(), (md + "/new").c_str()), 0);

    char err[128] = "";
    std::vector<std::string> skipped;
    ASSERT_EQ(store_import("alice", "INBOX", md.c_str(), err, sizeof err, &skipped), 1) << err;
    const std::vector<std::string> want = {"new: not a directory (or a link)",
                                           "cur/2.host:2,S: a symbolic link",
                                           "cur/3.host: a symbolic link",
                                           "cur/4.host: not a regular file",
                                           "cur/5.host: empty",
                                           "cur/6.[2J.host: a directory"};
    EXPECT_EQ(skipped, want);

    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    std::vector<Message*> m = messages(in);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(slurp(folder_dir(in) + "/" + m[0]->file_name), "Subject: kept\r\n\r\nkept\r\n");
    host_store_close(ctx, 0);
}

TEST_F(StoreImportTest, Refusals) {
    std::string notmbox = root_ + "/plain.txt";
    { std::ofstream(notmbox) << "Subject: no From line\n\nx\n"; }
    std::string emptydir = root_ + "/empty";
    ASSERT_EQ(mkdir(emptydir.c_str(), 0700), 0);
    struct Case {
        const char* what;
        const char* user;
        const char* folder;
        std::string path;
    };
    const Case cases[] = {
        {"unknown user", "carol", "INBOX", notmbox},
        {"bad user name", "../alice", "INBOX", notmbox},
        {"not an mbox", "alice", "INBOX", notmbox},
        {"no such file", "alice", "INBOX", root_ + "/missing"},
        {"directory without cur or new", "alice", "INBOX", emptydir},
        {"empty leaf", "alice", "a//b", notmbox},
        {"control character", "alice", "a\tb", notmbox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char err[128] = "";
        EXPECT_EQ(store_import(c.user, c.folder, c.path.c_str(), err, sizeof err), -1);
        EXPECT_STRNE(err, "");
    }
    EXPECT_EQ(deliver("carol", nullptr, "Subject: x\n\ny\n"), 0);
    EXPECT_EQ(deliver("alice", nullptr, ""), 0);
    // Nothing was left behind in the spool directory, and nothing reached the inbox.
    DIR* d = opendir((root_ + "/tmp").c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 0);
    StoreContext* ctx = host_store_open("alice", "secret", 2);
    Folder* in = inbox(ctx);
    ASSERT_EQ(host_folder_open(in, 0, 0), 1);
    EXPECT_EQ(in->count, 0);
    EXPECT_EQ(list_names(ctx).size(), 0u);
    host_store_close(ctx, 0);
}

}  // namespace
