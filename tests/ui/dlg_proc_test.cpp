// The kit's modal dialogs: the callback protocol of ui_dialog_proc for buttons, the current-callback slot
// with nested dialogs, centring and showing, and the modeless creator.
#include <unistd.h>

#include <cstdio>

#include "tests/ui/controls_ready.h"
#include "tests/ui/dlg_fixture.h"

using namespace dlgtest;

namespace {

// Runs dialogs against scripted button presses and checks the value that ends them, the codes
// their callback receives and the callback registered meanwhile. A test puts closures in steps;
// each gets a dialog window and clicks in it, ui_run_dialog returns the ending id, and codes()
// gives the recorded calls in order. steps, next_step and calls outlive a single run, so a test
// that runs a second script rewinds next_step first. The save-file test at the end feeds scripted
// choices to the file dialog instead. The tests that build dialogs skip themselves while the
// window classes they need are not there.
TEST_F(DlgProcTest, ButtonsEndTheDialogAsTheCallbackAnswers) {
    if (!controls_ready({WC_BUTTON, WC_STATIC}))
        GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
    struct Case {
        const char* what;
        std::vector<int> presses;
        // Zero means the default, which differs by button: it lets OK end the dialog but leaves it
        // open after another button. UI_CB_KEEP reverses both, as the second and fourth rows show.
        uint32_t ok_answer, button_answer;
        INT_PTR want;
        std::vector<int> want_codes;
    };
    // In the second row OK is answered UI_CB_KEEP, so the dialog survives the first press and
    // Cancel ends it. That gives IDCANCEL as the result and the codes init, OK, cancel.
    const Case cases[] = {
        {"OK ends with 1", {IDOK}, 0, 0, IDOK, {UI_CB_INIT, UI_CB_OK}},
        {"OK kept open, then Cancel",
         {IDOK, IDCANCEL},
         UI_CB_KEEP,
         0,
         IDCANCEL,
         {UI_CB_INIT, UI_CB_OK, UI_CB_CANCEL}},
        {"Help stays, other button stays",
         {UI_ID_HELP, ID_OTHER, IDCANCEL},
         0,
         0,
         IDCANCEL,
         {UI_CB_INIT, UI_CB_HELP, UI_CB_BUTTON, UI_CB_CANCEL}},
        {"another button answered KEEP ends with its id",
         {ID_OTHER},
         0,
         UI_CB_KEEP,
         ID_OTHER,
         {UI_CB_INIT, UI_CB_BUTTON}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These belong to the fixture and carry over from the previous row; without the reset,
        // codes() would still hold the earlier calls.
        calls.clear();
        steps.clear();
        next_step = 0;
        ok_answer = c.ok_answer;
        button_answer = c.button_answer;
        // The id is captured by value because the closure runs later, inside ui_run_dialog, when
        // this loop variable is gone.
        for (int id : c.presses) steps.push_back([id](HWND d) { click(d, id); });
        EXPECT_EQ(ui_run_dialog("TESTDLG", record, parent), c.want);
        EXPECT_EQ(codes(), c.want_codes);
        EXPECT_EQ(ui_current_callback(), nullptr);
    }
    // Each row clears calls, so what is left belongs to the last row: init first, then the button
    // code, which must carry the id of the button pressed.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].id, ID_OTHER);
}

TEST_F(DlgProcTest, WithoutACallbackOkAndCancelStillEndTheDialog) {
    if (!controls_ready({WC_BUTTON, WC_STATIC}))
        GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
    // The first two presses must have no effect without a callback. If either ended the dialog,
    // the result would not be IDOK.
    steps = {[](HWND d) { click(d, ID_OTHER); }, [](HWND d) { click(d, UI_ID_HELP); },
             [](HWND d) { click(d, IDOK); }};
    EXPECT_EQ(ui_run_dialog("TESTDLG", nullptr, parent), IDOK);
    steps = {[](HWND d) { click(d, IDCANCEL); }};
    next_step = 0;
    EXPECT_EQ(ui_run_dialog("TESTDLG", nullptr, parent), IDCANCEL);
    // A template that cannot be found gives -1, which is no button id. record is passed here so
    // that the empty calls list also shows that no init code was sent.
    EXPECT_EQ(ui_run_dialog("MISSING", record, parent), -1);
    EXPECT_TRUE(calls.empty());
}

// Adds 100 to the code so that inner and outer calls can be told apart in one list. It is a plain
// function without user data, hence the way to the fixture through the static self.
uint32_t inner_record(HWND, int code, int id) {
    DlgProcTest::self->calls.push_back({100 + code, id});
    return 0;
}

// Samples the callback slot from within the inner dialog, after it and after the outer one. The
// slot behaves like a stack: inner_record, then record again, then null.
TEST_F(DlgProcTest, ANestedDialogGetsItsOwnCallbackAndTheOuterOneGetsItsBack) {
    if (!controls_ready({WC_BUTTON, WC_STATIC}))
        GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
    DialogCallback during_inner = nullptr;
    DialogCallback after_inner = nullptr;
    steps = {
        [&](HWND d) {
            // Runs the inner dialog from within the outer one (as a callback would).
            steps.push_back([&](HWND inner) {
                during_inner = ui_current_callback();
                click(inner, IDCANCEL);
            });
            // Returns only when the inner dialog has ended, so the next line reads the slot after
            // it was handed back and while the outer dialog still runs.
            EXPECT_EQ(ui_run_dialog("INNER", inner_record, d), IDCANCEL);
            after_inner = ui_current_callback();
            click(d, IDOK);
        },
    };
    EXPECT_EQ(ui_run_dialog("TESTDLG", record, parent), IDOK);
    EXPECT_EQ(during_inner, inner_record);
    EXPECT_EQ(after_inner, record);
    EXPECT_EQ(ui_current_callback(), nullptr);
    // Both inner codes lie between the outer init and the outer OK, and the outer callback hears
    // nothing of the inner Cancel.
    const std::vector<int> want = {UI_CB_INIT, 100 + UI_CB_INIT, 100 + UI_CB_CANCEL, UI_CB_OK};
    EXPECT_EQ(codes(), want);
}

TEST_F(DlgProcTest, TheDialogIsCentredAndShownAfterTheInitCode) {
    if (!controls_ready({WC_BUTTON, WC_STATIC}))
        GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
    RECT place{};
    bool visible_at_init = true;
    steps = {[&](HWND d) {
        GetWindowRect(d, &place);
        click(d, IDCANCEL);
    }};
    // A static member of a local struct gives the plain function pointer that a capturing lambda
    // could not, and can still reach the fixture's self.
    struct Probe {
        static uint32_t init(HWND d, int code, int) {
            // Stores the visibility, 1 or 0, in the place of the code. The later Cancel code is
            // not recorded, so exactly one call is expected.
            if (code == UI_CB_INIT) self->calls.push_back({IsWindowVisible(d) ? 1 : 0, 0});
            return 0;
        }
    };
    EXPECT_EQ(ui_run_dialog("TESTDLG", Probe::init, parent), IDCANCEL);
    ASSERT_EQ(calls.size(), 1u);
    visible_at_init = calls[0].code != 0;
    EXPECT_FALSE(visible_at_init) << "shown only after the callback's code 1";
    RECT outer, client;
    GetWindowRect(parent, &outer);
    GetClientRect(parent, &client);
    // Half the parent's client width is added to its window edge, half the dialog's width is taken
    // off, and the result is at least 5. With a parent at 100, a client width of 400 and a dialog
    // 200 wide: 100 + 200 - 100 = 200.
    EXPECT_EQ(place.left, std::max(5L, long(outer.left + client.right / 2 - (place.right - place.left) / 2)));
}

TEST_F(DlgProcTest, ModelessDialogsFromTheResourceInstance) {
    if (!controls_ready({WC_BUTTON, WC_STATIC}))
        GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
    HWND child = ui_create_dialog_resource("CHILD", parent, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_NE(GetDlgItem(child, 5), nullptr);
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtr(child, GWLP_HINSTANCE)), instance());
    DestroyWindow(child);
    EXPECT_EQ(ui_create_dialog_resource("NOSUCH", parent, nullptr), nullptr);
    // A class instance apart from the resource instance becomes the dialog's instance.
    static int other;
    // Only the address of other matters, as a value unlike instance(). CHILD is still found
    // afterwards, so the template is looked up by the third argument while the window carries the
    // second.
    kit_init(KIT_INIT_FONTS, reinterpret_cast<HINSTANCE>(&other), instance());
    child = ui_create_dialog_resource("CHILD", parent, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtr(child, GWLP_HINSTANCE)),
              reinterpret_cast<HINSTANCE>(&other));
    DestroyWindow(child);
}

}  // namespace

namespace {

TEST_F(DlgProcTest, SaveFileDialogsAskWithTheirFlagsAndFilter) {
    char dir_template[] = "/tmp/zz_dlg_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string existing = dir + "/there.txt";
    std::fclose(std::fopen(existing.c_str(), "w"));
    const std::string missing = dir + "/new.txt";
    struct Case {
        const char* what;
        bool must_exist;
        // What the scripted file dialog answers, in turn; a null entry is a cancel.
        std::vector<const char*> choices;
        size_t size;
        int want;
        std::string want_file;
        DWORD want_flags;
    };
    const DWORD save = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
    const DWORD must = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    // In the last row the buffer has 8 bytes, so "suggested" is already cut to "suggest" before
    // the call. The chosen path does not fit either, and the result is 0 with the buffer left as
    // it was.
    const Case cases[] = {
        {"a new name", false, {missing.c_str()}, 512, 1, missing, save},
        {"cancelled", false, {nullptr}, 512, 0, "suggested", save},
        {"a missing file refused, then an existing one",
         true,
         {missing.c_str(), existing.c_str()},
         512,
         1,
         existing,
         must},
        {"a path that does not fit", false, {missing.c_str()}, 8, 0, "suggest", save},
    };
    kit_set_owner_window(parent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win_filedlg_script(c.choices.data(), static_cast<int>(c.choices.size()));
        // The count runs on across rows, so the value before the call is also the index of the
        // call this row makes.
        const int before = win_filedlg_count();
        char file[512];
        std::snprintf(file, c.size, "%s", "suggested");
        const int got = c.must_exist ? ui_save_file_dialog_must_exist(file, c.size, "Pick one")
                                     : ui_save_file_dialog(file, c.size, "Pick one");
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(std::string(file), c.want_file);
        // One call is expected even in the row with two choices: the refusal of the missing file
        // happens within the same dialog.
        ASSERT_EQ(win_filedlg_count(), before + 1);
        WinFileDlgCall call{};
        ASSERT_EQ(win_filedlg_call(before, &call), 1);
        EXPECT_EQ(call.save, 1);
        EXPECT_EQ(call.owner, parent);
        EXPECT_STREQ(call.title, "Pick one");
        EXPECT_EQ(call.flags, c.want_flags);
        // The filter contains null characters, so it is compared by length; a C string comparison
        // would stop after the first part. The 21 characters are 15 + 1 + 3 + 1 + 1.
        EXPECT_EQ(std::string(call.filter, static_cast<size_t>(call.filter_length)),
                  std::string("All files (*.*)\0*.*\0\0", 21));
    }
    kit_set_owner_window(nullptr);
    EXPECT_EQ(ui_save_file_dialog(nullptr, 512, "x"), 0);
    std::remove(existing.c_str());
    // rmdir takes only an empty directory, so the file has to be removed first.
    rmdir(dir.c_str());
}

}  // namespace
