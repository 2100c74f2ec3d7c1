// The kit's modal dialogs with edit, list and combo boxes: their notifications as callback codes, and the
// text-input dialog with its size, its password edit, its title and its OK and Cancel.
#include "tests/ui/controls_ready.h"
#include "tests/ui/dlg_fixture.h"

using namespace dlgtest;

namespace {

// Sends notifications as the controls would and compares the whole list of codes, so an extra
// callback fails the test as surely as a lost one.
TEST_F(DlgProcTest, ControlNotificationsBecomeCodes) {
    if (!controls_ready({WC_BUTTON, WC_EDIT, WC_LISTBOX, WC_COMBOBOX})) {
        GTEST_SKIP() << "the window system has no EDIT, LISTBOX or COMBOBOX class yet";
    }
    double_answer = 0;
    // The steps run in order, one per idle turn, all on the same open dialog. The last one changes
    // the answer first and then repeats the double-click that had left it open.
    steps = {
        [](HWND d) { notify(d, ID_EDIT, EN_CHANGE); },
        [](HWND d) { notify(d, ID_EDIT, EN_SETFOCUS); },  // not a code
        [](HWND d) { notify(d, ID_COMBO, CBN_SELCHANGE); },
        [](HWND d) { notify(d, ID_LIST, LBN_SELCHANGE); },
        [](HWND d) { notify(d, ID_LIST, LBN_DBLCLK); },                    // answered 0: stays
        [](HWND d) { notify(d, ID_OTHER, BN_SETFOCUS); },                  // only clicks count
        [](HWND d) { SendMessage(d, WM_COMMAND, MAKEWPARAM(77, 0), 0); },  // no control
        [this](HWND d) {
            double_answer = UI_CB_KEEP;
            notify(d, ID_LIST, LBN_DBLCLK);
        },
    };
    // A double-click answered with UI_CB_KEEP ends the dialog here, and the result is the id of
    // the list that was clicked.
    EXPECT_EQ(ui_run_dialog("NOTIFY", record, parent), ID_LIST);
    // Eight steps give five codes after the initial one: the edit's focus notice, the button's
    // focus notice and the command from id 77 leave no entry.
    const std::vector<int> want = {UI_CB_INIT,      UI_CB_EDIT,   UI_CB_SELECTION,
                                   UI_CB_SELECTION, UI_CB_DOUBLE, UI_CB_DOUBLE};
    EXPECT_EQ(codes(), want);
    EXPECT_EQ(calls[1].id, ID_EDIT);
    EXPECT_EQ(calls[2].id, ID_COMBO);
    EXPECT_EQ(calls[5].id, ID_LIST);
}

// Runs the input dialog once per case with a single step that looks at the edit as it opened,
// types if asked and presses the button.
TEST_F(DlgProcTest, TextInputCopiesBackOnOkWithinItsSize) {
    if (!controls_ready({WC_BUTTON, WC_EDIT}))
        GTEST_SKIP() << "the window system has no BUTTON or EDIT class yet";
    struct Case {
        const char* what;
        size_t size;
        uint32_t flags;
        const char* typed;  // replaces the edit's text; null keeps it
        int end;            // the button pressed
        int want;
        const char* want_buffer;
        const char* want_shown;
    };
    // With size 5 there is room for four characters and a NUL, so "old value" is already shown as
    // "old ", and OK writes that back.
    const Case cases[] = {
        {"OK copies back", 32, 0, "new text", IDOK, 1, "new text", "old value"},
        {"Cancel keeps the buffer", 32, 0, "new text", IDCANCEL, 0, "old value", "old value"},
        {"a small size limits the edit", 5, 0, nullptr, IDOK, 1, "old ", "old "},
        {"a password edit", 32, UI_INPUT_PASSWORD, nullptr, IDOK, 1, "old value", "old value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        steps.clear();
        next_step = 0;
        std::string shown, title;
        DWORD style = 0;
        LRESULT limit = 0;
        // Capturing by reference works because the dialog is modal: the step runs inside
        // ui_input_text, while these locals still exist. The text is read before typing, so shown
        // holds the starting value.
        steps.push_back([&](HWND d) {
            char text[64] = "";
            GetDlgItemText(d, UI_INPUT_EDIT_ID, text, sizeof text);
            shown = text;
            GetWindowText(d, text, sizeof text);
            title = text;
            style = static_cast<DWORD>(GetWindowLongPtr(GetDlgItem(d, UI_INPUT_EDIT_ID), GWL_STYLE));
            limit = SendDlgItemMessage(d, UI_INPUT_EDIT_ID, EM_GETLIMITTEXT, 0, 0);
            if (c.typed) SetDlgItemText(d, UI_INPUT_EDIT_ID, c.typed);
            click(d, c.end);
        });
        char buffer[64] = "old value";
        EXPECT_EQ(ui_input_text(buffer, 1, c.size, c.flags, nullptr), c.want);
        EXPECT_STREQ(buffer, c.want_buffer);
        EXPECT_EQ(shown, c.want_shown);
        EXPECT_EQ(title, "Kestrox IMAP4 Server");
        // The edit's limit is one below the buffer size, which leaves the last byte for the NUL.
        EXPECT_EQ(limit, LRESULT(c.size - 1));
        EXPECT_EQ((style & ES_PASSWORD) != 0, (c.flags & UI_INPUT_PASSWORD) != 0);
    }
    char small[2] = "x";
    // By now the steps are used up, so a dialog that did open would fail the test through the idle
    // hook.
    EXPECT_EQ(ui_input_text(small, 1, 1, 0, nullptr), 0) << "a size below 2 is refused";
    EXPECT_EQ(ui_input_text(nullptr, 1, 32, 0, nullptr), 0);
    EXPECT_STREQ(small, "x");
    EXPECT_EQ(ui_input_text(small, 1, 2, 0, "NOSUCH"), 0) << "a missing template";
}

}  // namespace
