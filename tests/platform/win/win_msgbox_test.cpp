// Message boxes: default answers per button set, scripted answers, the record, the beep and the log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/win.h"
#include "tests/platform/win/win_log_fixture.h"

namespace {

class MsgBox : public WinLogTest {};

TEST_F(MsgBox, DefaultButtons) {
    struct Row {
        UINT type;
        int answer;
    } rows[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
        {0xF, IDOK},  // an unknown button set: OK
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(MessageBox(nullptr, "text", "caption", r.type), r.answer);
    }
}

TEST_F(MsgBox, ScriptRecordBeepAndLog) {
    const int answers[] = {IDNO, IDCANCEL};
    win_msgbox_script(answers, 2);
    EXPECT_EQ(MessageBox(nullptr, "Overwrite the file?", "Save", MB_YESNO | MB_ICONWARNING), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Second", nullptr, MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBox(nullptr, "Third", "c", MB_OKCANCEL), IDOK);  // the script is used up
    EXPECT_EQ(win_msgbox_count(), 3);
    WinMsgBoxCall c{};
    ASSERT_EQ(win_msgbox_call(0, &c), 1);
    EXPECT_STREQ(c.caption, "Save");
    EXPECT_STREQ(c.text, "Overwrite the file?");
    EXPECT_EQ(c.type, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(c.answer, IDNO);
    ASSERT_EQ(win_msgbox_call(1, &c), 1);
    EXPECT_STREQ(c.caption, "Error");  // no caption given
    EXPECT_EQ(win_msgbox_call(3, &c), 0);
    EXPECT_EQ(win_beep_count(MB_ICONWARNING), 1);
    ASSERT_EQ(g_win_log.size(), 3u);
    EXPECT_NE(g_win_log[0].find("Overwrite the file?"), std::string::npos);
    // A long text is cut, never overrun; the record keeps the last 64 calls.
    std::string big(5000, 'x');
    for (int i = 0; i < 70; i++) MessageBox(nullptr, big.c_str(), big.c_str(), MB_OK);
    EXPECT_EQ(win_msgbox_count(), 73);
    EXPECT_EQ(win_msgbox_call(8, &c), 0);
    ASSERT_EQ(win_msgbox_call(72, &c), 1);
    EXPECT_EQ(std::string(c.text).size(), sizeof c.text - 1);
    win_test_reset();
    EXPECT_EQ(win_msgbox_count(), 0);
}

}  // namespace
