// The text-file editor's file work: a file loaded and saved back unchanged keeps its bytes and line ends
// (whole lines, however long), a new file gets LF, the old file is kept as .BAK, and a file that cannot be
// read or written gives a message and is never overwritten or left half written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/win.h"
#include "ui/cfg_fedit.h"

namespace {

class FeditTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zz_fedit_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(dir_ + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& name) const { return access((dir_ + "/" + name).c_str(), F_OK) == 0; }
    // The editor's text as ui_get_edit_text gives it for saving: every CR removed.
    static std::string as_saved(const std::string& edit_text) {
        std::string out;
        for (char c : edit_text)
            if (c != '\r') out.push_back(c);
        return out;
    }
    std::string dir_;
};

TEST_F(FeditTest, LoadAndSaveRows) {
    const std::string long_line(300, 'x');
    struct Row {
        const char* what;
        std::string before;  // the file's bytes ("\x7f" alone: no file)
        std::string typed;   // the editor's text after the user (CR removed), "" keeps the loaded text
        std::string edit_text;
        std::string after;
    };
    const Row rows[] = {
        {"LF kept", "al = alice\nbo = bob\n", "", "al = alice\r\nbo = bob\r\n", "al = alice\nbo = bob\n"},
        {"CR LF kept", "al = alice\r\nbo = bob\r\n", "", "al = alice\r\nbo = bob\r\n",
         "al = alice\r\nbo = bob\r\n"},
        {"last line gets its end", "al = alice", "", "al = alice\r\n", "al = alice\n"},
        {"a long line stays whole", long_line + "\n", "", long_line + "\r\n", long_line + "\n"},
        {"an edit in a CR LF file", "a = b\r\n", "a = b\nc = d\n", "a = b\r\n", "a = b\r\nc = d\r\n"},
        {"a new file gets LF", "\x7f", "al = alice\n", "", "al = alice\n"},
        {"an empty editor saved", "a = b\n", "\x7f", "a = b\r\n", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        unlink((dir_ + "/ALIASES.TXT").c_str());
        unlink((dir_ + "/ALIASES.BAK").c_str());
        const bool existed = r.before != "\x7f";
        if (existed) write("ALIASES.TXT", r.before);
        FeditRun run;
        run.file = dir_ + "/ALIASES.TXT";
        std::string text, message;
        EXPECT_EQ(ui_fedit_load(&run, &text, &message), existed ? 1 : 0);
        EXPECT_EQ(text, r.edit_text);
        const std::string saved = r.typed == "\x7f" ? "" : r.typed.empty() ? as_saved(text) : r.typed;
        ASSERT_EQ(ui_fedit_save(&run, saved, &message), 1) << message;
        EXPECT_EQ(read("ALIASES.TXT"), r.after);
        EXPECT_EQ(exists("ALIASES.BAK"), existed);
        if (existed) {
            EXPECT_EQ(read("ALIASES.BAK"), r.before);
        }
    }
}

TEST_F(FeditTest, BackupNames) {
    EXPECT_EQ(ui_fedit_backup_name("ALIASES.TXT"), "ALIASES.BAK");
    EXPECT_EQ(ui_fedit_backup_name("ALIASES"), "");
    EXPECT_EQ(ui_fedit_backup_name("C:\\A.B\\ALIASES"), "");  // the dot is not in the file-name part
    EXPECT_EQ(ui_fedit_backup_name("dir.d/POPALIAS.KES"), "dir.d/POPALIAS.BAK");
}

TEST_F(FeditTest, FailuresGiveAMessageAndLoseNothing) {
    // A file that cannot be read is not overwritten by the empty editor.
    ASSERT_EQ(mkdir((dir_ + "/DIR.TXT").c_str(), 0700), 0);
    FeditRun run;
    run.file = dir_ + "/DIR.TXT";
    std::string text = "stale", message;
    EXPECT_EQ(ui_fedit_load(&run, &text, &message), -1);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(run.load_failed);
    EXPECT_NE(message.find("Cannot read"), std::string::npos) << message;
    message.clear();
    EXPECT_EQ(ui_fedit_save(&run, "a = b\n", &message), 0);
    EXPECT_NE(message.find("is not overwritten"), std::string::npos) << message;

    // A file whose directory is missing cannot be written: a message, and no temporary file anywhere.
    FeditRun missing;
    missing.file = dir_ + "/missing/ALIASES.TXT";
    EXPECT_EQ(ui_fedit_load(&missing, &text, &message), 0);
    message.clear();
    EXPECT_EQ(ui_fedit_save(&missing, "a = b\n", &message), 0);
    EXPECT_EQ(message.rfind("Cannot write " + missing.file + ": ", 0), 0u) << message;

    // A file too large for the editor is refused, not cut.
    write("BIG.TXT", std::string(FEDIT_FILE_MAX + 1, 'a'));
    FeditRun big;
    big.file = dir_ + "/BIG.TXT";
    EXPECT_EQ(ui_fedit_load(&big, &text, &message), -1);
    EXPECT_TRUE(big.load_failed);
}

// Each run keeps its own state: a second editor's file and line ends do not redirect the first's save.
TEST_F(FeditTest, RunsAreIndependent) {
    write("A.TXT", "a = 1\r\n");
    write("B.TXT", "b = 2\n");
    FeditRun a, b;
    a.file = dir_ + "/A.TXT";
    b.file = dir_ + "/B.TXT";
    std::string text, message;
    ASSERT_EQ(ui_fedit_load(&a, &text, &message), 1);
    ASSERT_EQ(ui_fedit_load(&b, &text, &message), 1);
    ASSERT_EQ(ui_fedit_save(&a, "a = 3\n", &message), 1);
    EXPECT_EQ(read("A.TXT"), "a = 3\r\n");
    EXPECT_EQ(read("B.TXT"), "b = 2\n");
}

// An existing file keeps its mode; the save replaces it whole (a new inode), so a reader never sees half.
TEST_F(FeditTest, SaveKeepsTheModeAndReplacesTheFile) {
    write("M.TXT", "a = b\n");
    ASSERT_EQ(chmod((dir_ + "/M.TXT").c_str(), 0640), 0);
    struct stat before, after;
    ASSERT_EQ(stat((dir_ + "/M.TXT").c_str(), &before), 0);
    FeditRun run;
    run.file = dir_ + "/M.TXT";
    std::string text, message;
    ASSERT_EQ(ui_fedit_load(&run, &text, &message), 1);
    ASSERT_EQ(ui_fedit_save(&run, "c = d\n", &message), 1);
    ASSERT_EQ(stat((dir_ + "/M.TXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);
}

// Without a file name the editor only beeps; with a template the resources lack it opens nothing, and the
// file stays as it was.
TEST_F(FeditTest, NoNameOrNoTemplateOpensNothing) {
    win_test_reset();
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        const int beeps = win_beep_count(0xFFFFFFFF);
        EXPECT_EQ(ui_fedit_open(name, "FEDITP"), 0);
        EXPECT_EQ(win_beep_count(0xFFFFFFFF), beeps + 1);
    }
    write("ALIASES.TXT", "a = b\n");
    EXPECT_EQ(ui_fedit_default((dir_ + "/ALIASES.TXT").c_str()), 0);
    EXPECT_EQ(read("ALIASES.TXT"), "a = b\n");
    EXPECT_FALSE(exists("ALIASES.BAK"));
    win_test_reset();
}

}  // namespace
