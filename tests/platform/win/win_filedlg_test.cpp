// Open and save file dialogs: scripted choices checked against the flags, the record, the outputs and the
// refusals of bad records; help calls with their record and script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win.h"
#include "tests/platform/win/win_log_fixture.h"

namespace {

// Runs the open, save and help calls without a user: a test queues scripted answers, makes the
// call, then compares the result, the output buffers, the extended error, the recorded call and
// the log. The fixture gives each test a fresh temporary directory holding one file and one
// folder, so existing, missing and folder names can all be chosen. Scripted choices are used in
// order, and a dialog that finds none left counts as cancelled, so scripts must be queued before
// the call they answer.
class FileDialog : public WinLogTest {
protected:
    void SetUp() override {
        WinLogTest::SetUp();
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/zz_filedlg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        touch("cert.pem");
        ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    }
    void TearDown() override {
        WinLogTest::TearDown();
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // The assertion returns only from this helper, so the calling code goes on even if the file
    // could not be made.
    void touch(const char* name) {
        FILE* f = fopen((dir_ + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("x\n", f);
        fclose(f);
    }
    // The record holds bare pointers to the caller's buffer and to the text of dir_, so both must
    // outlive it and dir_ must not change meanwhile. Fields not set here are zero, which means no
    // filter, no title and no file title buffer.
    OPENFILENAME record(char* file, DWORD size, DWORD flags) {
        OPENFILENAME ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFile = file;
        ofn.nMaxFile = size;
        ofn.lpstrInitialDir = dir_.c_str();
        ofn.Flags = flags;
        return ofn;
    }
    std::string dir_;
};

TEST_F(FileDialog, ChoicesCheckedAgainstTheFlags) {
    // One scripted dialog and what it must leave behind. A null choice cancels, while an empty
    // name counts as a refused choice. Declining to replace a file adds to refused, confirming
    // does not. For example, "missing.pem" then "cert.pem" gives one refusal, one message box and
    // the second name as the result.
    struct Row {
        const char* what;
        int save;
        DWORD flags;
        std::vector<const char*> choices;  // "<abs>" is replaced by an absolute path to cert.pem
        std::vector<int> boxes;            // answers of the message boxes the refusals show
        BOOL result;
        const char* chosen;  // relative to the directory, "" for none
        int refused;
        const char* box_text;  // a piece of the first message box's text, "" for none
    } rows[] = {
        {"open: a missing file is refused, the next choice taken",
         0,
         OFN_FILEMUSTEXIST,
         {"missing.pem", "cert.pem"},
         {},
         TRUE,
         "cert.pem",
         1,
         "File not found"},
        {"open: a missing directory is refused, then nothing is left",
         0,
         OFN_FILEMUSTEXIST,
         {"nodir/x.pem"},
         {},
         FALSE,
         "",
         1,
         "Path does not exist"},
        {"open: path must exist, the file need not",
         0,
         OFN_PATHMUSTEXIST,
         {"new.pem"},
         {},
         TRUE,
         "new.pem",
         0,
         ""},
        {"open without checks takes any name", 0, OFN_EXPLORER, {"nodir/x"}, {}, TRUE, "nodir/x", 0, ""},
        {"a folder is never a file", 0, 0, {"sub", "cert.pem"}, {}, TRUE, "cert.pem", 1, "is a folder"},
        {"save: replacing declined, the next choice taken",
         1,
         OFN_OVERWRITEPROMPT,
         {"cert.pem", "other.pem"},
         {IDNO},
         TRUE,
         "other.pem",
         1,
         "already exists"},
        {"save: replacing confirmed",
         1,
         OFN_OVERWRITEPROMPT,
         {"cert.pem"},
         {IDYES},
         TRUE,
         "cert.pem",
         0,
         "already exists"},
        {"save without the prompt replaces silently",
         1,
         OFN_EXPLORER,
         {"cert.pem"},
         {},
         TRUE,
         "cert.pem",
         0,
         ""},
        {"save: a new file needs no prompt", 1, OFN_OVERWRITEPROMPT, {"new.pem"}, {}, TRUE, "new.pem", 0, ""},
        {"cancel", 0, OFN_FILEMUSTEXIST, {nullptr, "cert.pem"}, {}, FALSE, "", 0, ""},
        {"an empty name is no choice", 0, 0, {"", nullptr}, {}, FALSE, "", 1, ""},
        {"an absolute path ignores the initial directory",
         0,
         OFN_FILEMUSTEXIST,
         {"<abs>"},
         {},
         TRUE,
         "cert.pem",
         0,
         ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Drops the calls and scripts of the previous row, so index 0 below is this row's own
        // call.
        win_test_reset();
        // The list of choices keeps a pointer into this string, so it has to live until the dialog
        // call is done.
        std::string abs = dir_ + "/cert.pem";
        std::vector<const char*> choices;
        // The null check comes first because a null entry stands for cancel and must not reach
        // strcmp.
        for (const char* c : r.choices) choices.push_back(c && !strcmp(c, "<abs>") ? abs.c_str() : c);
        win_filedlg_script(choices.data(), (int)choices.size());
        win_msgbox_script(r.boxes.data(), (int)r.boxes.size());
        char file[512] = "suggested.pem";
        OPENFILENAME ofn = record(file, sizeof file, r.flags);
        BOOL got = r.save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
        EXPECT_EQ(got, r.result);
        // Cancelling is no error: the result is FALSE and the extended error stays 0, which is how
        // callers tell it from a failure.
        EXPECT_EQ(CommDlgExtendedError(), 0u);
        // Without a chosen file the caller's buffer must keep its suggested name.
        EXPECT_STREQ(file, r.result ? (dir_ + "/" + r.chosen).c_str() : "suggested.pem");
        WinFileDlgCall c{};
        ASSERT_EQ(win_filedlg_call(0, &c), 1);
        EXPECT_EQ(c.save, r.save);
        EXPECT_EQ(c.refused, r.refused);
        EXPECT_EQ(c.result, r.result);
        EXPECT_STREQ(c.chosen, r.result ? file : "");
        // A row that expects a text shows at least one box, even with no scripted answer: "File
        // not found" has an empty boxes list and still counts 1. Rows without a text must show
        // none, including the refused empty name.
        EXPECT_EQ(win_msgbox_count(), r.box_text[0] ? (int)std::max<size_t>(1, r.boxes.size()) : 0);
        WinMsgBoxCall box{};
        if (r.box_text[0] && win_msgbox_call(0, &box)) {
            EXPECT_NE(strstr(box.text, r.box_text), nullptr);
        }
    }
}

TEST_F(FileDialog, RecordAndOutputs) {
    char cwd_before[4096];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    const char* choices[] = {"cert.pem", "sub/noext"};
    win_filedlg_script(choices, 2);
    // The list is pairs of texts, each ended by a zero byte, with an empty text at the end. The
    // compiler's own terminator of the literal supplies that last zero, so sizeof covers the whole
    // list.
    static const char filter[] = "Certificate files\0*.PEM\0All files\0*.*\0";
    char file[512] = "server.pem";
    char title[64];
    OPENFILENAME ofn = record(file, sizeof file, OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST);
    ofn.lpstrFilter = filter;
    ofn.lpstrTitle = "Pick a certificate";
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ASSERT_TRUE(GetOpenFileName(&ofn));
    EXPECT_EQ(std::string(file), dir_ + "/cert.pem");
    // nFileOffset and nFileExtension are positions in the full path: the first points at the name
    // after the last slash, the second just behind the dot.
    EXPECT_STREQ(file + ofn.nFileOffset, "cert.pem");
    EXPECT_STREQ(file + ofn.nFileExtension, "pem");
    EXPECT_STREQ(title, "cert.pem");
    WinFileDlgCall c{};
    ASSERT_EQ(win_filedlg_call(0, &c), 1);
    EXPECT_STREQ(c.title, "Pick a certificate");
    // The record keeps the name suggested before the call; the buffer itself now holds the chosen
    // path.
    EXPECT_STREQ(c.file, "server.pem");
    EXPECT_EQ(std::string(c.initial_dir), dir_);
    EXPECT_EQ(c.flags, OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST);
    ASSERT_EQ(c.filter_length, (int)sizeof filter);  // every pair, and the empty text that ends them
    EXPECT_EQ(std::string(c.filter, (size_t)c.filter_length), std::string(filter, sizeof filter));
    // A name without an extension; the default titles; the working directory is never changed.
    char file2[512] = "";
    OPENFILENAME save = record(file2, sizeof file2, 0);
    ASSERT_TRUE(GetSaveFileName(&save));
    // 0 is the value for a name without a dot.
    EXPECT_EQ(save.nFileExtension, 0);
    EXPECT_STREQ(file2 + save.nFileOffset, "noext");
    ASSERT_EQ(win_filedlg_call(1, &c), 1);
    EXPECT_STREQ(c.title, "Save As");
    EXPECT_EQ(c.filter_length, 0);
    // Only two choices were queued and both are used, so this third dialog is cancelled. It reuses
    // the save record without a title, which also brings out the default title for opening.
    EXPECT_EQ(GetOpenFileName(&save), FALSE);  // the script is used up: cancelled
    ASSERT_EQ(win_filedlg_call(2, &c), 1);
    EXPECT_STREQ(c.title, "Open");
    EXPECT_EQ(win_filedlg_count(), 3);
    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_after, cwd_before);
    // Each of the three calls writes one log line, including the cancelled one.
    ASSERT_EQ(g_win_log.size(), 3u);
    EXPECT_NE(g_win_log[0].find("chose"), std::string::npos);
    EXPECT_NE(g_win_log[2].find("cancelled"), std::string::npos);
}

TEST_F(FileDialog, BadRecordsAndShortBuffersAreRefused) {
    const char* choices[] = {"cert.pem", "cert.pem"};
    EXPECT_FALSE(GetOpenFileName(nullptr));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
    char file[8] = "abc";
    OPENFILENAME ofn = record(file, sizeof file, 0);
    // The size tells the callee which layout the caller was built with, so a wrong one is refused
    // although the other fields are valid.
    ofn.lStructSize = 88;  // another layout's size
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
    ofn = record(nullptr, 512, 0);
    EXPECT_FALSE(GetSaveFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
    ofn = record(file, 0, 0);
    EXPECT_FALSE(GetSaveFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
    // A chosen path longer than the buffer is refused and the buffer left as it was.
    win_filedlg_script(choices, 2);
    // The buffer has 8 bytes, less than the directory part alone needs. The error is
    // FNERR_BUFFERTOOSMALL, and the old text stays whole instead of holding a cut path.
    ofn = record(file, sizeof file, 0);
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    EXPECT_STREQ(file, "abc");
    // A success clears the error; every refusal is logged and recorded.
    char big[512] = "";
    ofn = record(big, sizeof big, 0);
    EXPECT_TRUE(GetOpenFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // Six calls in all: null record, wrong size, null buffer, zero size, short buffer and the
    // success. The first five are the refusals checked in the log.
    EXPECT_EQ(win_filedlg_count(), 6);
    EXPECT_EQ(g_win_log.size(), 6u);
    for (size_t i = 0; i < 5; i++) EXPECT_NE(g_win_log[i].find("refused"), std::string::npos) << g_win_log[i];
}

TEST_F(FileDialog, HelpCallsRecordedAndAnswered) {
    const BOOL answers[] = {FALSE};
    win_help_script(answers, 1);
    struct Row {
        const char* file;
        UINT command;
        ULONG_PTR data;
        BOOL result;
    } rows[] = {
        {"kit.hlp", HELP_CONTEXT, 130, FALSE},  // the scripted answer
        {"kit.hlp", HELP_CONTEXT, 29, TRUE},    // none left: shown
        {nullptr, HELP_QUIT, 0, TRUE},          // quitting needs no file
        {nullptr, HELP_CONTEXT, 7, FALSE},      // no file: refused and logged
        {"", HELP_FINDER, 0, FALSE},
    };
    // A made-up handle that is only compared with the recorded one.
    HWND owner = (HWND)(uintptr_t)0x1234;
    for (const Row& r : rows) EXPECT_EQ(WinHelp(owner, r.file, r.command, r.data), r.result) << r.command;
    ASSERT_EQ(win_help_count(), 5);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        WinHelpCall c{};
        ASSERT_EQ(win_help_call(i, &c), 1);
        EXPECT_EQ(c.owner, owner);
        // A null file name is recorded as an empty text, so the record can be read without a null
        // check.
        EXPECT_STREQ(c.file, rows[i].file ? rows[i].file : "");
        EXPECT_EQ(c.command, rows[i].command);
        EXPECT_EQ(c.data, rows[i].data);
        EXPECT_EQ(c.result, rows[i].result);
    }
    EXPECT_EQ(g_win_log.size(), 5u);
    EXPECT_NE(g_win_log[3].find("refused"), std::string::npos);
    // The record keeps the last 64 calls; a reset forgets them and the script.
    win_help_script(answers, 1);
    for (int i = 0; i < 70; i++) WinHelp(nullptr, "kit.hlp", HELP_CONTEXT, (ULONG_PTR)i);
    // The count goes on past what is kept: 5 + 70 = 75 calls, of which the last 64 are indexes 11
    // to 74. Index 10 is therefore just gone, and index 74 is the loop's last call, with data 69.
    EXPECT_EQ(win_help_count(), 75);
    WinHelpCall c{};
    EXPECT_EQ(win_help_call(10, &c), 0);
    ASSERT_EQ(win_help_call(74, &c), 1);
    EXPECT_EQ(c.data, 69u);
    win_test_reset();
    EXPECT_EQ(win_help_count(), 0);
    EXPECT_TRUE(WinHelp(nullptr, "kit.hlp", HELP_CONTEXT, 1));
}

}  // namespace
