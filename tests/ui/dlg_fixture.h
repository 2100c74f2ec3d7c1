// The kit's modal dialogs under test: templates of buttons, of the other controls and of the text-input
// dialog, and a fixture that records the callback's codes and drives each dialog from the modal idle hook,
// one step a turn, under the modal watchdog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/kit/kit_fixture.h"
#include "ui/dlg.h"

namespace dlgtest {

constexpr int ID_OTHER = 40;
constexpr int ID_EDIT = 50;
constexpr int ID_LIST = 60;
constexpr int ID_COMBO = 70;

constexpr DWORD BUTTON_STYLE = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// The four buttons cover OK, Cancel, Help and one with an id of the test's own, so a test can tell
// the answers to each apart.
inline const DLGITEMTEMPLATE test_items[] = {
    {"OK", IDOK, WC_BUTTON, BUTTON_STYLE, 10, 70, 40, 14, 0},
    {"Cancel", IDCANCEL, WC_BUTTON, BUTTON_STYLE, 55, 70, 40, 14, 0},
    {"Help", UI_ID_HELP, WC_BUTTON, BUTTON_STYLE, 100, 70, 40, 14, 0},
    {"Other", ID_OTHER, WC_BUTTON, BUTTON_STYLE, 145, 70, 40, 14, 0},
};
// The last number is the item count and must follow the array above when buttons are added or
// removed.
inline const DLGTEMPLATE test_dialog = {
    WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 200, 90, "Test", nullptr, 0, nullptr, test_items, 4};
inline const DLGITEMTEMPLATE notify_items[] = {
    {"OK", IDOK, WC_BUTTON, BUTTON_STYLE, 10, 70, 40, 14, 0},
    {"Other", ID_OTHER, WC_BUTTON, BUTTON_STYLE, 145, 70, 40, 14, 0},
    {"", ID_EDIT, WC_EDIT, WS_VISIBLE | WS_BORDER, 10, 10, 80, 12, 0},
    {"", ID_LIST, WC_LISTBOX, WS_VISIBLE | LBS_NOTIFY, 10, 26, 80, 40, 0},
    {"", ID_COMBO, WC_COMBOBOX, WS_VISIBLE | CBS_DROPDOWNLIST, 100, 10, 80, 60, 0},
};
inline const DLGTEMPLATE notify_dialog = {
    WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 200, 90, "Notify", nullptr, 0, nullptr, notify_items, 5};
// The edit carries UI_INPUT_EDIT_ID, by which the tests reach the text, and ES_AUTOHSCROLL lets it
// take text wider than its box.
inline const DLGITEMTEMPLATE input_items[] = {
    {"", UI_INPUT_EDIT_ID, WC_EDIT, WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 150, 12, 0},
    {"OK", IDOK, WC_BUTTON, BUTTON_STYLE, 10, 30, 40, 14, 0},
    {"Cancel", IDCANCEL, WC_BUTTON, BUTTON_STYLE, 55, 30, 40, 14, 0},
};
// The title is left empty here, so a caption seen in a test was set while the dialog ran.
inline const DLGTEMPLATE input_dialog = {
    WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 170, 50, "", nullptr, 0, nullptr, input_items, 3};
inline const DLGITEMTEMPLATE child_items[] = {{"x", 5, WC_STATIC, WS_VISIBLE, 2, 2, 20, 8, 0}};
inline const DLGTEMPLATE child_dialog = {WS_CHILD | WS_VISIBLE, 0, 0, 0, 60, 30, nullptr, nullptr, 0, nullptr,
                                         child_items,           1};
// TESTDLG and INNER are two names for the same template, so one dialog can be run inside another
// and still be named apart. The number of entries is repeated as 5 in SetUp.
inline const DLGRESOURCE templates[] = {{"TESTDLG", &test_dialog},
                                        {"INNER", &test_dialog},
                                        {"NOTIFY", &notify_dialog},
                                        {"GTXT", &input_dialog},
                                        {"CHILD", &child_dialog}};

struct Call {
    int code;
    int id;
};

// The callback and the idle hook are plain functions without a test pointer, so they reach the
// running test through the static self. A test fills steps and the answers, runs a dialog, then
// compares the recorded calls.
class DlgProcTest : public KitTest {
public:
    static inline DlgProcTest* self = nullptr;
    std::vector<Call> calls;
    // What the callback returns for OK, for other buttons and for a double-click; a step may
    // change an answer while the dialog is open.
    uint32_t ok_answer = 0;
    uint32_t button_answer = 0;
    uint32_t double_answer = 0;
    // Steps the idle hook runs, one a turn, on the innermost dialog.
    std::vector<std::function<void(HWND)>> steps;
    // A test that runs several dialogs must set this back to 0 whenever it refills steps.
    size_t next_step = 0;

    // Records each call before answering, so a code that ends the dialog is still in the list.
    // Codes without an answer field return 0.
    static uint32_t record(HWND, int code, int id) {
        self->calls.push_back({code, id});
        if (code == UI_CB_OK) return self->ok_answer;
        if (code == UI_CB_BUTTON) return self->button_answer;
        if (code == UI_CB_DOUBLE) return self->double_answer;
        return 0;
    }
    static void idle(WIN_MODAL* modal, void*) {
        if (self->next_step < self->steps.size()) {
            // The counter moves on before the step is called, so a step that opens a nested dialog
            // does not run itself again when the hook is entered from there.
            self->steps[self->next_step++](modal->dialog);
        } else if (modal->dialog) {
            // Out of steps: a dialog that should have ended fails the test instead of waiting for the
            // watchdog.
            ADD_FAILURE() << "the dialog is still open";
            EndDialog(modal->dialog, -2);
        }
    }

protected:
    void SetUp() override {
        KitTest::SetUp();
        // Set before the hook is installed, because the hook reads self without a null check;
        // TearDown removes the hook first for the same reason.
        self = this;
        win_add_dialog_templates(instance(), templates, 5);
        win_set_modal_idle(idle, nullptr);
        win_set_modal_watchdog(20000);
    }
    void TearDown() override {
        win_set_modal_idle(nullptr, nullptr);
        win_set_modal_watchdog(30000);
        win_add_dialog_templates(instance(), nullptr, 0);
        KitTest::TearDown();
        self = nullptr;
    }
    // A control's notification as its parent gets it.
    static void notify(HWND dialog, int id, UINT code) {
        // Packs the id in the low word and the code in the high word, with the control's handle in
        // lParam, as WM_COMMAND carries them.
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, code),
                    reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    static void click(HWND dialog, int id) { notify(dialog, id, BN_CLICKED); }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const Call& c : calls) out.push_back(c.code);
        return out;
    }
};

}  // namespace dlgtest
