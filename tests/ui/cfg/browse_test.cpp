// File browsing from the configuration pages: where the dialog opens and what it suggests, the flags of each
// mode, the filters, the last-used directory, a cancel, and a chosen name too long for its setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win/win.h"
#include "ui/cfg_apply.h"

namespace {

class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zz_browse_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/server.pem") << "x";
        std::ofstream(dir_ + "/other.pem") << "x";
        win_test_reset();
        ui_browse_reset();
    }
    void TearDown() override {
        win_filedlg_script(nullptr, 0);
        win_msgbox_script(nullptr, 0);
        win_test_reset();
        ui_browse_reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    static WinFileDlgCall last_call() {
        WinFileDlgCall call{};
        EXPECT_EQ(win_filedlg_call(win_filedlg_count() - 1, &call), 1);
        return call;
    }
    std::string dir_;
};

TEST_F(BrowseTest, WhereTheDialogOpensAndWhatItSuggests) {
    struct Case {
        std::string start;
        std::string initial_dir;
        const char* file;
    };
    const Case cases[] = {
        {dir_ + "/server.pem", dir_, "server.pem"},
        {"C:\\certs\\server.pem", "C:\\certs", "server.pem"},
        {"C:\\server.pem", "C:\\", "server.pem"},
        {"ser\x02ver<>.pem", "", "server.pem"},  // no directory, none used yet
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        char path[256];
        std::snprintf(path, sizeof path, "%s", c.start.c_str());
        win_filedlg_script(nullptr, 0);  // the user cancels
        EXPECT_EQ(ui_browse_file(path, sizeof path, 1, 5000, 51), 0);
        EXPECT_EQ(std::string(path), c.start);  // a cancel changes nothing
        WinFileDlgCall call = last_call();
        EXPECT_EQ(std::string(call.initial_dir), c.initial_dir);
        EXPECT_STREQ(call.file, c.file);
        EXPECT_STREQ(call.title, "Select file");  // string 5000 is not in the table
        EXPECT_EQ(std::string(call.filter, 17), "Certificate files");
    }
}

TEST_F(BrowseTest, ModesFlagsAndTheDefaultFilter) {
    const struct {
        int mode;
        int save;
        DWORD flag;
    } modes[] = {{0, 1, OFN_OVERWRITEPROMPT}, {1, 0, OFN_FILEMUSTEXIST}, {2, 0, 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        char path[256] = "";
        win_filedlg_script(nullptr, 0);
        ui_browse_file(path, sizeof path, m.mode, 0, 0);
        WinFileDlgCall call = last_call();
        EXPECT_EQ(call.save, m.save);
        EXPECT_EQ(call.flags & (OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST), m.flag);
        EXPECT_EQ(call.flags & (OFN_EXPLORER | OFN_HIDEREADONLY), OFN_EXPLORER | OFN_HIDEREADONLY);
        EXPECT_EQ(std::string(call.filter, 9), "All files");
    }
}

// A suggestion without a directory opens in the last-used one, which the chosen file's directory becomes.
TEST_F(BrowseTest, LastUsedDirectory) {
    const std::string chosen = dir_ + "/server.pem";
    const char* script[] = {chosen.c_str()};
    win_filedlg_script(script, 1);
    char path[256] = "server.pem";
    ASSERT_EQ(ui_browse_file(path, sizeof path, 1, 0, 51), 1);
    EXPECT_EQ(std::string(path), chosen);
    EXPECT_EQ(std::string(ui_browse_last_dir()), dir_);

    const std::string other = dir_ + "/other.pem";
    const char* again[] = {other.c_str()};
    win_filedlg_script(again, 1);
    std::snprintf(path, sizeof path, "other.pem");
    ASSERT_EQ(ui_browse_file(path, sizeof path, 1, 0, 51), 1);
    EXPECT_EQ(std::string(last_call().initial_dir), dir_);
}

// A chosen name longer than the caller's buffer is refused with a message, never cut.
TEST_F(BrowseTest, ANameThatDoesNotFitIsRefused) {
    const std::string chosen = dir_ + "/server.pem";
    const char* script[] = {chosen.c_str()};
    win_filedlg_script(script, 1);
    char path[16] = "x.pem";
    EXPECT_EQ(ui_browse_file(path, sizeof path, 1, 0, 51), 0);
    EXPECT_STREQ(path, "x.pem");
    ASSERT_GE(win_msgbox_count(), 1);
    WinMsgBoxCall box{};
    ASSERT_EQ(win_msgbox_call(win_msgbox_count() - 1, &box), 1);
    EXPECT_STREQ(box.caption, "ZazivovU Configuration");
    EXPECT_NE(std::string(box.text).find("too long"), std::string::npos) << box.text;
}

}  // namespace
