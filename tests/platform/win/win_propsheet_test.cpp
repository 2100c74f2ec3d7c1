// The property sheet: pages made when first shown, OK applying the made pages in page order, refusals that
// keep the sheet, Cancel applying none, Help to the shown page; unusable headers and missing templates
// answered -1; string-table titles; a gallery image. Modal loops run from scripts under the watchdog.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win/win.h"
#include "tests/platform/win/win_gallery.h"
#include "tests/platform/win/win_log_fixture.h"

namespace {

// Runs property sheets in their own modal loop and checks the notifications each page receives,
// the result returned and the state left behind. A test fills a Script with steps, run hands it to
// the idle hook and calls PropertySheet, and run_script performs the steps while that call has not
// yet returned. page_proc serves the pages: it appends entries such as "2:apply" to g_events and
// refuses as g_b tells it. The expected strings therefore fix the exact order of events. g_b and
// g_events are shared by the cases and must be reset before each sheet.
HINSTANCE const kInstance = (HINSTANCE)(uintptr_t)0x5000;

// Shared by two templates: page one uses both items, page two takes only the first by giving a
// count of 1.
const DLGITEMTEMPLATE kPageItems[] = {
    {"&First option", 101, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 8, 8, 120, 10, 0},
    {"&Second option", 102, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 8, 22, 120, 10, 0},
};
// The class is not registered, so the template can be found but the page cannot be created from
// it.
const DLGITEMTEMPLATE kBadItems[] = {{"x", 5, "NOTREGISTERED", WS_VISIBLE, 0, 0, 5, 5, 0}};
const DWORD kPageStyle = WS_CHILD | DS_CONTROL | WS_CAPTION;
// The largest width (180, page two) and the largest height (100, page three) come from different
// pages, so a test can tell that the page area takes each on its own.
const DLGTEMPLATE kPage1 = {kPageStyle, 0, 0, 0, 160, 90, "Page one", nullptr, 0, nullptr, kPageItems, 2};
const DLGTEMPLATE kPage2 = {kPageStyle, 0, 0, 0, 180, 70, "Page two", nullptr, 0, nullptr, kPageItems, 1};
const DLGTEMPLATE kPage3 = {kPageStyle, 0, 0, 0, 120, 100, "Page three", nullptr, 0, nullptr, nullptr, 0};
const DLGTEMPLATE kBadPage = {kPageStyle, 0, 0, 0, 100, 50, "Bad", nullptr, 0, nullptr, kBadItems, 1};
const DLGRESOURCE kTemplates[] = {
    {"PAGE1", &kPage1}, {"PAGE2", &kPage2}, {MAKEINTRESOURCE(103), &kPage3}, {"BADPAGE", &kBadPage}};

// Knows the numbers 1 and 800 only. The 0 returned for others reports a missing string, which the
// last test relies on.
int load_string(int id, char* out, size_t size) {
    const char* text = id == 800 ? "General" : id == 1 ? "Test sheet" : nullptr;
    if (!text) return 0;
    return snprintf(out, size, "%s", text);
}

// What every page does, and what it was asked: "2:apply" is page 2's PSN_APPLY.
struct Behaviour {
    // These arrays are indexed by page number minus one. page_proc counts them down at each
    // refusal, so a value of 1 refuses the first time and agrees the second.
    int refuse_apply[3] = {0, 0, 0};  // times a page answers apply_answer
    LRESULT apply_answer = PSNRET_INVALID;
    int refuse_kill[3] = {0, 0, 0};  // times a page keeps itself
    int refuse_cancel = 0;           // times the shown page keeps the sheet
};
Behaviour g_b;
std::vector<std::string> g_events;

// The page number comes in with WM_INITDIALOG as the lParam of its page record and is kept in
// DWLP_USER, where later notifications and the tests read it.
INT_PTR page_proc(HWND page, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        const PROPSHEETPAGE* p = reinterpret_cast<const PROPSHEETPAGE*>(lp);
        SetWindowLongPtr(page, DWLP_USER, p->lParam);
        g_events.push_back(std::to_string(p->lParam) + ":init");
        return TRUE;
    }
    if (msg != WM_NOTIFY) return FALSE;
    int n = (int)GetWindowLongPtr(page, DWLP_USER);
    const PSHNOTIFY* pn = reinterpret_cast<const PSHNOTIFY*>(lp);
    EXPECT_EQ(GetParent(page), pn->hdr.hwndFrom);
    LRESULT answer = 0;
    std::string what;
    switch (pn->hdr.code) {
        case PSN_SETACTIVE:
            what = "active";
            break;
        case PSN_KILLACTIVE:
            what = "kill";
            // The comma joins both actions under the if: one refusal is used up and TRUE, which
            // keeps the page, is the answer.
            if (g_b.refuse_kill[n - 1] > 0) g_b.refuse_kill[n - 1]--, answer = TRUE;
            break;
        case PSN_APPLY:
            what = "apply";
            // TRUE is what PSN_APPLY carries when the sheet is closing through OK, and not merely
            // applying.
            EXPECT_EQ(pn->lParam, TRUE);
            if (g_b.refuse_apply[n - 1] > 0) g_b.refuse_apply[n - 1]--, answer = g_b.apply_answer;
            break;
        case PSN_RESET:
            what = "reset";
            break;
        case PSN_HELP:
            what = "help";
            break;
        case PSN_QUERYCANCEL:
            what = "querycancel";
            if (g_b.refuse_cancel > 0) g_b.refuse_cancel--, answer = TRUE;
            break;
        default:
            // An unexpected notification ends up in the record as well and so fails the comparison
            // of events.
            what = "other";
    }
    g_events.push_back(std::to_string(n) + ":" + what);
    // A dialog procedure's return value says only that the message was handled; the answer goes
    // here. It is written even when 0, so that an earlier refusal does not linger.
    SetWindowLongPtr(page, DWLP_MSGRESULT, answer);
    return TRUE;
}

using Step = std::function<void()>;
struct Script {
    // Run in order, one for each call of run_script.
    std::vector<Step> steps;
    // Also tells a test afterwards how many steps were run.
    size_t next = 0;
};
// Runs one step per call, so that the loop can handle the input of one step before the next
// begins. The index moves on before the step runs, and once the steps are used up the call does
// nothing.
void run_script(WIN_MODAL*, void* ctx) {
    Script* s = (Script*)ctx;
    if (s->next < s->steps.size()) s->steps[s->next++]();
}

HWND sheet() {
    // Looked up at each use and meant for steps, which run while the sheet is open and active.
    return GetActiveWindow();
}
void click_window(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    win_inject_click((r.left + r.right) / 2, (r.top + r.bottom) / 2, 0);
}
void key(UINT vk) {
    win_inject_key(vk, TRUE);
    win_inject_key(vk, FALSE);
}
// Returns the click instead of making it, because the sheet does not exist yet when a script is
// put together; the control is found when the step runs.
Step button(int id) {
    return [id] { click_window(GetDlgItem(sheet(), id)); };
}
// A click on tab `index`: tabs are at least 40 pixels wide from 2 pixels in, titles here are short.
Step tab(int index) {
    return [index] {
        RECT r;
        GetWindowRect(GetDlgItem(sheet(), PSH_ID_TABS), &r);
        HDC dc = GetDC(GetDlgItem(sheet(), PSH_ID_TABS));
        // The titles must be measured in the sheet's font, or the computed tab edges would drift
        // from the real ones.
        HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessage(sheet(), WM_GETFONT, 0, 0));
        // The positions follow from these titles and not from those of the open sheet, so a case
        // that changes a title before the clicked tab must keep its width close.
        const char* titles[] = {"Page one", "Page two", "Page three"};
        int x = 2;
        for (int i = 0; i < index; i++) {
            SIZE size{};
            GetTextExtentPoint32(dc, titles[i], (int)strlen(titles[i]), &size);
            // If the first title measures 50 pixels, the second tab starts at 2 + 66 = 68 and the
            // click lands at 73. A title of 20 pixels still takes the minimum of 40.
            x += std::max<int>(40, size.cx + 16);
        }
        SelectObject(dc, old);
        ReleaseDC(GetDlgItem(sheet(), PSH_ID_TABS), dc);
        win_inject_click(r.left + x + 5, r.top + 8, 0);
    };
}

// The sheet's OK, Cancel and Help are standard BUTTON controls.
bool have_buttons() {
    WNDCLASS wc{};
    return GetClassInfo(nullptr, WC_BUTTON, &wc) != 0;
}

class PropSheet : public ::testing::Test {
protected:
    void SetUp() override {
        win_test_reset();
        if (!have_buttons()) GTEST_SKIP() << "the window system has no BUTTON class yet";
        // A script that runs out without closing the sheet would leave PropertySheet in its loop;
        // the watchdog is there for that.
        win_set_modal_watchdog(20000);
        win_add_dialog_templates(kInstance, kTemplates, 4);
        g_b = Behaviour();
        g_events.clear();
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "sheet_owner";
        ASSERT_NE(RegisterClass(&wc), 0);
        // The sheet needs an owner so that the tests can see it disabled while the sheet is open
        // and enabled again afterwards.
        owner = CreateWindowEx(0, "sheet_owner", "", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        for (int i = 0; i < 3; i++) {
            pages[i] = PROPSHEETPAGE{};
            pages[i].dwSize = sizeof(PROPSHEETPAGE);
            pages[i].dwFlags = PSP_USETITLE;
            pages[i].hInstance = kInstance;
            pages[i].pfnDlgProc = page_proc;
            // The number by which page_proc names the page in g_events, counted from 1.
            pages[i].lParam = i + 1;
        }
        pages[0].pszTemplate = "PAGE1";
        pages[1].pszTemplate = "page2";  // names are found without regard to case
        pages[2].pszTemplate = MAKEINTRESOURCE(103);
        pages[0].pszTitle = "Page one";
        pages[1].pszTitle = "Page two";
        pages[2].pszTitle = "Page three";
        // Only page three offers help, so the Help button can be seen to change with the page
        // shown.
        pages[2].dwFlags |= PSP_HASHELP;
        header = PROPSHEETHEADER{};
        header.dwSize = sizeof header;
        // PSH_USECALLBACK is set although pfnCallback stays null in all tests but one, so the
        // sheet has to accept the flag without a function.
        header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_USECALLBACK | PSH_HASHELP;
        header.hwndParent = owner;
        header.hInstance = kInstance;
        header.pszCaption = "Test sheet";
        header.nPages = 3;
        // Points at the fixture's own array, so a test can change pages directly and the sheet
        // will see it.
        header.ppsp = pages;
    }
    void TearDown() override {
        // The hook holds a pointer to a Script local to the test body, which is gone by now, so it
        // is removed before the reset.
        win_set_modal_idle(nullptr, nullptr);
        win_test_reset();
    }
    // Returns only when the sheet has closed, so s may be a local of the caller. The answer is 1
    // for OK, 0 for Cancel and -1 when no sheet could be shown.
    INT_PTR run(Script& s) {
        win_set_modal_idle(run_script, &s);
        return PropertySheet(&header);
    }
    std::string events() const {
        std::string out;
        for (const std::string& e : g_events) out += (out.empty() ? "" : ",") + e;
        return out;
    }
    HWND owner = nullptr;
    PROPSHEETPAGE pages[3];
    PROPSHEETHEADER header;
};

// Each row opens a sheet of its own and compares the whole record, so a missing, extra or
// misplaced notification fails it.
TEST_F(PropSheet, LifeCycle) {
    struct Row {
        const char* what;
        std::function<void(PROPSHEETHEADER*)> setup;
        std::vector<Step> steps;
        INT_PTR result;
        const char* events;
    } rows[] = {
        {"OK at once applies the only page made",
         nullptr,
         {button(IDOK)},
         1,
         "1:init,1:active,1:kill,1:apply"},
        {"pages are made when first shown and applied in page order",
         nullptr,
         {tab(2), tab(0), button(IDOK)},
         1,
         "1:init,1:active,1:kill,3:init,3:active,3:kill,1:active,1:kill,1:apply,3:apply"},
        {"Cancel applies nothing and resets the pages made",
         nullptr,
         {tab(1), button(IDCANCEL)},
         0,
         "1:init,1:active,1:kill,2:init,2:active,2:querycancel,1:reset,2:reset"},
        {"Esc is Cancel", nullptr, {[] { key(VK_ESCAPE); }}, 0, "1:init,1:active,1:querycancel,1:reset"},
        {"Enter is OK", nullptr, {[] { key(VK_RETURN); }}, 1, "1:init,1:active,1:kill,1:apply"},
        {"closing the sheet is Cancel",
         nullptr,
         {[] { PostMessage(sheet(), WM_CLOSE, 0, 0); }},
         0,
         "1:init,1:active,1:querycancel,1:reset"},
        {"a page refusing apply is shown and the sheet stays",
         [](PROPSHEETHEADER*) { g_b.refuse_apply[1] = 1; },
         {tab(1), tab(0), button(IDOK), button(IDOK)},
         1,
         "1:init,1:active,1:kill,2:init,2:active,2:kill,1:active,1:kill,1:apply,2:apply,2:active,"
         "2:kill,1:apply,2:apply"},
        {"a refusal that keeps the shown page",
         [](PROPSHEETHEADER*) {
             // Page 1 is shown when page 2 refuses. With this answer page 1 stays, so the second
             // OK begins with "1:kill". In the row before, PSNRET_INVALID shows page 2 first,
             // giving "2:active,2:kill".
             g_b.refuse_apply[1] = 1;
             g_b.apply_answer = PSNRET_INVALID_NOCHANGEPAGE;
         },
         {tab(1), tab(0), button(IDOK), button(IDOK)},
         1,
         "1:init,1:active,1:kill,2:init,2:active,2:kill,1:active,1:kill,1:apply,2:apply,1:kill,1:apply,"
         "2:apply"},
        {"a page keeping itself is not left",
         [](PROPSHEETHEADER*) { g_b.refuse_kill[0] = 1; },
         {tab(1), tab(1), button(IDOK)},
         1,
         "1:init,1:active,1:kill,1:kill,2:init,2:active,2:kill,1:apply,2:apply"},
        {"OK refused by the shown page keeps the sheet",
         [](PROPSHEETHEADER*) { g_b.refuse_kill[0] = 1; },
         {button(IDOK), button(IDOK)},
         1,
         "1:init,1:active,1:kill,1:kill,1:apply"},
        {"Cancel refused keeps the sheet",
         [](PROPSHEETHEADER*) { g_b.refuse_cancel = 1; },
         {button(IDCANCEL), button(IDCANCEL)},
         0,
         "1:init,1:active,1:querycancel,1:querycancel,1:reset"},
        {"Help goes to the shown page",
         nullptr,
         {tab(2), button(IDHELP), button(IDCANCEL)},
         0,
         "1:init,1:active,1:kill,3:init,3:active,3:help,3:querycancel,1:reset,3:reset"},
        {"the start page is shown first",
         [](PROPSHEETHEADER* h) { h->nStartPage = 1; },
         {button(IDOK)},
         1,
         "2:init,2:active,2:kill,2:apply"},
        {"a start page out of range is the first",
         [](PROPSHEETHEADER* h) { h->nStartPage = 7; },
         {button(IDOK)},
         1,
         "1:init,1:active,1:kill,1:apply"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Reset before the row's setup, because several setups write their refusals into g_b.
        g_b = Behaviour();
        g_events.clear();
        // A setup may change the header, such as its start page, so it is put back at the end of
        // the row.
        PROPSHEETHEADER saved = header;
        if (r.setup) r.setup(&header);
        Script s{r.steps};
        EXPECT_EQ(run(s), r.result);
        EXPECT_EQ(events(), r.events);
        // Shows that the sheet lived until the last step; had it closed early, steps would be left
        // over.
        EXPECT_EQ(s.next, r.steps.size());
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(GetActiveWindow() == owner || GetActiveWindow() == nullptr, true);
        header = saved;
    }
}

// The page keys go through the same change of page as a tab click: the shown page is asked and may stay.
TEST_F(PropSheet, PageKeys) {
    auto ctrl = [](UINT vk, bool shift) -> Step {
        return [vk, shift] {
            // The modifiers go down before the key and come up after it in reverse order. One left
            // down would alter the keys of later steps.
            win_inject_key(VK_CONTROL, TRUE);
            if (shift) win_inject_key(VK_SHIFT, TRUE);
            key(vk);
            if (shift) win_inject_key(VK_SHIFT, FALSE);
            win_inject_key(VK_CONTROL, FALSE);
        };
    };
    const Step next = ctrl(VK_TAB, false), prev = ctrl(VK_TAB, true);
    const Step down = ctrl(VK_NEXT, false), up = ctrl(VK_PRIOR, false);
    // Moves the focus out of the page, to check that the page keys also work from the sheet's own
    // controls.
    const Step ok_focus = [] { SetFocus(GetDlgItem(sheet(), IDOK)); };
    struct Row {
        const char* what;
        int refuse_kill_page1;
        std::vector<Step> steps;
        int shown;  // the page shown at the end, 1-based
        const char* events;
    } rows[] = {
        {"Ctrl+Tab shows the next page", 0, {next}, 2, "1:init,1:active,1:kill,2:init,2:active"},
        {"Ctrl+PageDown shows the next page",
         0,
         {down, down},
         3,
         "1:init,1:active,1:kill,2:init,2:active,2:kill,3:init,3:active"},
        {"Ctrl+Shift+Tab wraps to the last page", 0, {prev}, 3, "1:init,1:active,1:kill,3:init,3:active"},
        {"Ctrl+PageUp wraps, Ctrl+Tab wraps back",
         0,
         {up, next},
         1,
         "1:init,1:active,1:kill,3:init,3:active,3:kill,1:active"},
        {"a page keeping itself is not left",
         1,
         {next, down},
         2,
         "1:init,1:active,1:kill,1:kill,2:init,2:active"},
        {"from the sheet's own buttons too",
         0,
         {ok_focus, next},
         2,
         "1:init,1:active,1:kill,2:init,2:active"},
        {"without Ctrl, Tab and PageDown change no page",
         0,
         {[] { key(VK_TAB); }, [] { key(VK_NEXT); }},
         1,
         "1:init,1:active"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        g_b = Behaviour();
        g_b.refuse_kill[0] = r.refuse_kill_page1;
        g_events.clear();
        std::string seen;
        int shown = 0;
        bool focus_in_page = false;
        std::vector<Step> steps = r.steps;
        // Added as the last step of each row, while the sheet is still open. The record is copied
        // before WM_CLOSE is posted, since closing adds "querycancel" and "reset" entries that the
        // rows do not list.
        steps.push_back([&] {
            seen = events();
            HWND page = (HWND)SendMessage(sheet(), PSM_GETCURRENTPAGEHWND, 0, 0);
            shown = (int)GetWindowLongPtr(page, DWLP_USER);
            focus_in_page = GetFocus() == page || IsChild(page, GetFocus());
            PostMessage(sheet(), WM_CLOSE, 0, 0);
        });
        Script s{steps};
        // Each row ends by WM_CLOSE, which counts as Cancel, hence 0.
        EXPECT_EQ(run(s), 0);
        EXPECT_EQ(s.next, steps.size());
        EXPECT_EQ(seen, r.events);
        EXPECT_EQ(shown, r.shown);
        // Holds in the row that starts from the OK button too, so a change of page must take the
        // focus into the new page.
        EXPECT_TRUE(focus_in_page);
    }
}

TEST_F(PropSheet, ShownPageTitlesHelpAndCallback) {
    // Static, because the callback is a plain function pointer and its lambda cannot capture; set
    // to 0 below for repeated runs.
    static int callback_calls;
    callback_calls = 0;
    header.pfnCallback = [](HWND, UINT msg, LPARAM) {
        EXPECT_EQ(msg, PSCB_INITIALIZED);
        callback_calls++;
        return 0;
    };
    win_add_string_table(kInstance, load_string);
    // A number in place of text is looked up through load_string: 1 gives "Test sheet" and 800
    // gives "General".
    header.pszCaption = MAKEINTRESOURCE(1);
    pages[0].pszTitle = MAKEINTRESOURCE(800);
    // Without PSP_USETITLE the pszTitle set by the fixture does not count.
    pages[1].dwFlags = 0;  // the template's caption is the title
    HWND seen[3] = {};
    Script s{{[&] {
                  HWND sh = sheet();
                  char text[64];
                  GetWindowText(sh, text, sizeof text);
                  EXPECT_STREQ(text, "Test sheet");
                  seen[0] = (HWND)SendMessage(sh, PSM_GETCURRENTPAGEHWND, 0, 0);
                  EXPECT_NE(seen[0], nullptr);
                  EXPECT_TRUE(IsWindowVisible(seen[0]));
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sh, IDHELP)));  // page 1 has no help
                  EXPECT_FALSE(IsWindowEnabled(owner));
                  // The page fills the page area below the tab strip; its focus is on its first item.
                  RECT tabs, page;
                  GetWindowRect(GetDlgItem(sh, PSH_ID_TABS), &tabs);
                  GetWindowRect(seen[0], &page);
                  EXPECT_GT(page.top, tabs.bottom);
                  // Page one is only 160 by 90 units itself, yet it is stretched to the common
                  // page area. Dialog units are quarters of the base width across and eighths of
                  // the base height down.
                  EXPECT_EQ(page.right - page.left, MulDiv(180, DLG_BASE_X, 4));  // the widest page
                  EXPECT_EQ(page.bottom - page.top, MulDiv(100, DLG_BASE_Y, 8));  // the tallest page
                  EXPECT_EQ(GetFocus(), GetDlgItem(seen[0], 101));
                  // The index counts from 0, so 5 is out of range for three pages; the request is
                  // refused.
                  EXPECT_EQ(SendMessage(sh, PSM_SETCURSEL, 5, 0), FALSE);
              },
              tab(2),
              [&] {
                  HWND sh = sheet();
                  seen[2] = (HWND)SendMessage(sh, PSM_GETCURRENTPAGEHWND, 0, 0);
                  EXPECT_NE(seen[2], seen[0]);
                  EXPECT_FALSE(IsWindowVisible(seen[0]));
                  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sh, IDHELP)));
                  EXPECT_EQ(SendMessage(sh, PSM_SETCURSEL, 1, 0), TRUE);
                  // Read straight after the message, with no turn of the loop between, so the
                  // change of page must be complete when SendMessage returns.
                  seen[1] = (HWND)SendMessage(sh, PSM_GETCURRENTPAGEHWND, 0, 0);
              },
              [] { win_gallery_save(sheet(), "propsheet"); }, button(IDOK)}};
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(callback_calls, 1);
    // The pages were made in the order 1, 3, 2 but are applied as 1, 2, 3.
    EXPECT_EQ(events(),
              "1:init,1:active,1:kill,3:init,3:active,3:kill,2:init,2:active,2:kill,1:apply,2:apply,"
              "3:apply");
    for (HWND w : seen) EXPECT_FALSE(IsWindow(w));  // every page went with the sheet
}

TEST_F(PropSheet, UnusableSheetsAnswerMinusOne) {
    win_set_log_sink(win_log_catch);
    struct Row {
        const char* what;
        // Null marks the row that passes a null header to PropertySheet.
        std::function<void(PROPSHEETHEADER*, PROPSHEETPAGE*)> change;
        const char* log;
    } rows[] = {
        {"no header", nullptr, "no header"},
        {"a header of another size", [](PROPSHEETHEADER* h, PROPSHEETPAGE*) { h->dwSize = 52; }, "size"},
        {"pages not given as records",
         [](PROPSHEETHEADER* h, PROPSHEETPAGE*) { h->dwFlags &= ~PSH_PROPSHEETPAGE; }, "records"},
        {"no page records", [](PROPSHEETHEADER* h, PROPSHEETPAGE*) { h->ppsp = nullptr; }, "records"},
        {"no pages", [](PROPSHEETHEADER* h, PROPSHEETPAGE*) { h->nPages = 0; }, "no pages"},
        {"too many pages", [](PROPSHEETHEADER* h, PROPSHEETPAGE*) { h->nPages = PSH_MAX_PAGES + 1; }, "many"},
        {"a page record of another size", [](PROPSHEETHEADER*, PROPSHEETPAGE* p) { p[1].dwSize = 56; },
         "size"},
        {"a missing template, on a page never shown",
         [](PROPSHEETHEADER*, PROPSHEETPAGE* p) { p[2].pszTemplate = "CONFIG9"; },
         "page 3 has no template CONFIG9"},
        {"a missing template by number",
         [](PROPSHEETHEADER*, PROPSHEETPAGE* p) { p[0].pszTemplate = MAKEINTRESOURCE(999); }, "#999"},
        {"a first page that cannot be made",
         [](PROPSHEETHEADER*, PROPSHEETPAGE* p) { p[0].pszTemplate = "BADPAGE"; }, "cannot be made"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        g_events.clear();
        g_win_log.clear();
        PROPSHEETHEADER h = header;
        PROPSHEETPAGE p[3] = {pages[0], pages[1], pages[2]};
        // Points the copied header at the copied pages before the row's change. Otherwise changes
        // to p would not reach the sheet, and a row that sets ppsp to null would be undone.
        h.ppsp = p;
        if (r.change) r.change(&h, p);
        // An empty script: these sheets must be refused before any step is needed to close them.
        Script none;
        win_set_modal_idle(run_script, &none);
        EXPECT_EQ(PropertySheet(r.change ? &h : nullptr), -1);
        EXPECT_EQ(events(), "");  // no page was initialised
        EXPECT_TRUE(IsWindowEnabled(owner));
        bool logged = false;
        // The expected text may stand in any of the lines logged, not only the last.
        for (const std::string& line : g_win_log) logged |= line.find(r.log) != std::string::npos;
        EXPECT_TRUE(logged) << (g_win_log.empty() ? "(nothing logged)" : g_win_log.back());
    }
    // A later page that cannot be made keeps the sheet on the page it shows.
    pages[1].pszTemplate = "BADPAGE";
    g_events.clear();
    Script s{{tab(1),
              [] {
                  // Repeats by message what tab(1) tried by click. Both attempts first ask page 1
                  // to leave and then have to return to it.
                  EXPECT_EQ(SendMessage(sheet(), PSM_SETCURSEL, 1, 0), FALSE);
                  HWND page = (HWND)SendMessage(sheet(), PSM_GETCURRENTPAGEHWND, 0, 0);
                  EXPECT_EQ(GetWindowLongPtr(page, DWLP_USER), 1);
              },
              button(IDOK)}};
    EXPECT_EQ(run(s), 1);
    // Each failed change adds "1:kill,1:active": page 1 is left, page 2 cannot be made, page 1
    // becomes active again. OK then adds the last "1:kill,1:apply".
    EXPECT_EQ(events(), "1:init,1:active,1:kill,1:active,1:kill,1:active,1:kill,1:apply");
    win_set_log_sink(nullptr);
}

TEST_F(PropSheet, AMissingCaptionOrTitleStringIsLogged) {
    win_set_log_sink(win_log_catch);
    g_win_log.clear();
    win_add_string_table(kInstance, load_string);
    // load_string knows neither 77 nor 78. The sheet still opens without them, as the result 0
    // from Cancel shows.
    header.pszCaption = MAKEINTRESOURCE(77);
    pages[0].pszTitle = MAKEINTRESOURCE(78);
    Script s{{button(IDCANCEL)}};
    EXPECT_EQ(run(s), 0);
    win_set_log_sink(nullptr);
    // The space after the number keeps a longer one, such as 770, from matching.
    for (const char* want : {"string 77 ", "string 78 "}) {
        bool logged = false;
        for (const std::string& line : g_win_log) logged |= line.find(want) != std::string::npos;
        EXPECT_TRUE(logged) << want;
    }
}

}  // namespace
