// The dialog manager: base units, template tables, dialogs made from templates, the default dialog
// procedure.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/win.h"
#include "tests/platform/win/win_canvas.h"
#include "tests/platform/win/win_log_fixture.h"

namespace {

TEST(Dialog, MulDivRoundsHalfAwayFromZeroAndRefusesOverflow) {
    struct Row {
        int a, b, c, want;
    } rows[] = {
        {215, 6, 4, 323},  {1, 6, 4, 2}, {2, 6, 4, 3},          {-1, 6, 4, -2},
        {193, 13, 8, 314}, {7, 1, 2, 4}, {-7, 1, 2, -4},        {7, 1, -2, -4},
        {1, 1, 0, -1},     {0, 5, 3, 0}, {INT32_MAX, 2, 1, -1}, {INT32_MAX, 2, 2, INT32_MAX},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.a << " * " << r.b << " / " << r.c);
        EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.want);
    }
}

TEST(Dialog, BaseUnitsAreFixed) {
    win_test_reset();
    LONG u = GetDialogBaseUnits();
    EXPECT_EQ(LOWORD(u), 6);
    EXPECT_EQ(HIWORD(u), 13);
    // The status window's template: 215 by 193 units.
    RECT r{0, 0, 215, 193};
    ASSERT_TRUE(MapDialogRect(nullptr, &r));
    EXPECT_EQ(r.right, 323);
    EXPECT_EQ(r.bottom, 314);
    RECT s{4, 8, 10, 20};
    ASSERT_TRUE(MapDialogRect(nullptr, &s));
    EXPECT_EQ(s.left, 6);
    EXPECT_EQ(s.top, 13);
    EXPECT_EQ(s.right, 15);
    EXPECT_EQ(s.bottom, 33);
    EXPECT_FALSE(MapDialogRect(nullptr, nullptr));
    // A window that is gone is refused and the rectangle left alone.
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "dlg_units_test";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND w =
        CreateWindowEx(0, "dlg_units_test", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    RECT t{4, 8, 4, 8};
    EXPECT_TRUE(MapDialogRect(w, &t));
    DestroyWindow(w);
    RECT k{4, 8, 4, 8};
    EXPECT_FALSE(MapDialogRect(w, &k));
    EXPECT_EQ(k.left, 4);
    win_test_reset();
}

// ---- A small control class of the tests' own, standing in for the standard controls ----

// Window long 0: the check state; the class answers WM_GETDLGCODE with the code kept in window long 4.
constexpr UINT T_SETCHECK = 0x00F1, T_GETCHECK = 0x00F0;
constexpr const char* kItem = "dlgtest_item";

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
std::vector<Seen> g_seen;

constexpr UINT T_CLICK = 0x00F5, T_SETSEL = 0x00B1, T_SETSTYLE = 0x00F4;

LRESULT item_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_SYSCHAR || msg == T_SETSEL || msg == T_CLICK)
        g_seen.push_back(Seen{h, msg, wp, lp});
    switch (msg) {
        case T_SETSTYLE:
            // A push button of the tests: the style says whether it is the default one.
            SetWindowLongPtr(h, 4,
                             DLGC_BUTTON | ((wp & 0xF) == 1 ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON));
            return 0;
        case T_CLICK:
            SetWindowLongPtr(h, 0, 1);
            SendMessage(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), 0), (LPARAM)h);
            return 0;
        case WM_GETDLGCODE:
            return GetWindowLongPtr(h, 4);
        case T_SETCHECK:
            SetWindowLongPtr(h, 0, (LONG_PTR)wp);
            return 0;
        case T_GETCHECK:
            return GetWindowLongPtr(h, 0);
        case WM_SETFONT:
            SetWindowLongPtr(h, 8, (LONG_PTR)wp);
            return 0;
        case WM_GETFONT:
            return GetWindowLongPtr(h, 8);
        default:
            return DefWindowProc(h, msg, wp, lp);
    }
}

// The answer the tests' dialog procedure gives to WM_INITDIALOG, and what it saw.
INT_PTR g_init_answer = TRUE;
INT_PTR test_dlg_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG || msg == WM_SETFONT || msg == WM_COMMAND || msg == WM_CLOSE)
        g_seen.push_back(Seen{h, msg, wp, lp});
    switch (msg) {
        case WM_INITDIALOG:
            return g_init_answer;
        case WM_USER + 50:
            // Handled, with a result in DWLP_MSGRESULT.
            SetWindowLongPtr(h, DWLP_MSGRESULT, 4242);
            return TRUE;
        case WM_CTLCOLORSTATIC:
            return (INT_PTR)GetStockObject(GRAY_BRUSH);
        default:
            return FALSE;
    }
}

class DialogManager : public WinLogTest {
protected:
    void SetUp() override {
        WinLogTest::SetUp();
        g_seen.clear();
        g_init_answer = TRUE;
        WNDCLASS wc{};
        wc.lpfnWndProc = item_proc;
        wc.cbWndExtra = 12;
        wc.lpszClassName = kItem;
        ASSERT_NE(RegisterClass(&wc), 0);
    }
    bool logged(const char* part) {
        for (const std::string& l : g_win_log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

const DLGITEMTEMPLATE kItems[] = {
    {"Label", -1, kItem, WS_VISIBLE, 4, 6, 40, 8, 0},
    {"First", 101, kItem, WS_VISIBLE | WS_TABSTOP | WS_GROUP, 50, 4, 60, 12, WS_EX_CLIENTEDGE},
    {"HC:150 A,10,0", -2, kItem, 0, 4, 20, 100, 30, 0},
    {"OK", IDOK, kItem, WS_VISIBLE | WS_TABSTOP, 160, 170, 50, 14, 0},
};
const DLGTEMPLATE kPopup = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                            0,
                            10,
                            20,
                            215,
                            193,
                            "A test dialog",
                            nullptr,
                            8,
                            "DejaVu Sans Condensed",
                            kItems,
                            4};

TEST_F(DialogManager, TemplateTablesAreFoundByInstanceAndName) {
    HINSTANCE a = (HINSTANCE)0x1000, b = (HINSTANCE)0x2000;
    const DLGRESOURCE table[] = {{"POPUP", &kPopup}, {MAKEINTRESOURCE(42), &kPopup}};
    win_add_dialog_templates(a, table, 2);
    struct Row {
        HINSTANCE inst;
        LPCSTR name;
        bool found;
    } rows[] = {
        {a, "POPUP", true},
        {a, "popup", true},
        {a, MAKEINTRESOURCE(42), true},
        {a, MAKEINTRESOURCE(43), false},
        {a, "POPUPX", false},
        {b, "POPUP", false},
        {a, nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(IS_INTRESOURCE(r.name) ? std::to_string((uintptr_t)r.name) : std::string(r.name));
        EXPECT_EQ(win_find_dialog_template(r.inst, r.name), r.found ? &kPopup : nullptr);
    }
    // A second table for the same instance replaces the first; count 0 removes it.
    const DLGRESOURCE other[] = {{"OTHER", &kPopup}};
    win_add_dialog_templates(a, other, 1);
    EXPECT_EQ(win_find_dialog_template(a, "POPUP"), nullptr);
    EXPECT_EQ(win_find_dialog_template(a, "other"), &kPopup);
    win_add_dialog_templates(a, nullptr, 0);
    EXPECT_EQ(win_find_dialog_template(a, "OTHER"), nullptr);
    // An unknown name makes no dialog, and says so.
    EXPECT_EQ(CreateDialogParam(a, "OTHER", nullptr, test_dlg_proc, 0), nullptr);
    EXPECT_TRUE(logged("no template OTHER"));
}

TEST_F(DialogManager, ItemsAreMadeInDialogUnitsWithTheTemplateFont) {
    HINSTANCE inst = (HINSTANCE)0x1000;
    HWND dlg = CreateDialogIndirectParam(inst, &kPopup, nullptr, test_dlg_proc, 77);
    ASSERT_NE(dlg, nullptr);
    // The template's size is the client area: 215 x 193 units make 323 x 314 pixels.
    RECT cr;
    GetClientRect(dlg, &cr);
    EXPECT_EQ(cr.right, 323);
    EXPECT_EQ(cr.bottom, 314);
    EXPECT_TRUE(GetWindowLongPtr(dlg, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    char cls[64];
    GetClassName(dlg, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");
    char text[64];
    GetWindowText(dlg, text, sizeof text);
    EXPECT_STREQ(text, "A test dialog");
    EXPECT_EQ((HINSTANCE)GetWindowLongPtr(dlg, GWLP_HINSTANCE), inst);
    EXPECT_EQ((DLGPROC)GetWindowLongPtr(dlg, DWLP_DLGPROC), test_dlg_proc);
    // Not shown: the template has no WS_VISIBLE.
    EXPECT_FALSE(IsWindowVisible(dlg));

    struct Row {
        int id;
        const char* text;
        RECT px;  // client coordinates of the dialog
        DWORD style;
    } rows[] = {
        {0xFFFF, "Label", {6, 10, 66, 23}, WS_CHILD | WS_VISIBLE},
        {101, "First", {75, 7, 165, 27}, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP},
        {0xFFFE, "HC:150 A,10,0", {6, 33, 156, 82}, WS_CHILD},
        {IDOK, "OK", {240, 276, 315, 299}, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
    };
    HFONT font = (HFONT)SendMessage(dlg, WM_GETFONT, 0, 0);
    ASSERT_NE(font, nullptr);
    LOGFONT lf{};
    ASSERT_TRUE(GetObject(font, sizeof lf, &lf));
    EXPECT_EQ(lf.lfHeight, -11);  // 8 points at 96 dpi
    EXPECT_STREQ(lf.lfFaceName, "DejaVu Sans Condensed");
    HWND c = GetWindow(dlg, GW_CHILD);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(GetDlgCtrlID(c), r.id);
        GetWindowText(c, text, sizeof text);
        EXPECT_STREQ(text, r.text);
        EXPECT_EQ((DWORD)GetWindowLongPtr(c, GWL_STYLE), r.style);
        EXPECT_TRUE(GetWindowLongPtr(c, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY);
        RECT wr;
        GetWindowRect(c, &wr);
        MapWindowPoints(nullptr, dlg, (POINT*)&wr, 2);
        EXPECT_EQ(wr.left, r.px.left);
        EXPECT_EQ(wr.top, r.px.top);
        EXPECT_EQ(wr.right, r.px.right);
        EXPECT_EQ(wr.bottom, r.px.bottom);
        EXPECT_EQ((HFONT)SendMessage(c, WM_GETFONT, 0, 0), font);
        c = GetWindow(c, GW_HWNDNEXT);
    }
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(GetWindowLongPtr(GetDlgItem(dlg, 101), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    // The procedure got the font first, then WM_INITDIALOG with the first tab stop and the parameter, and
    // its TRUE put the focus there.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].msg, (UINT)WM_SETFONT);
    EXPECT_EQ((HFONT)g_seen[0].wp, font);
    EXPECT_EQ(g_seen[1].msg, (UINT)WM_INITDIALOG);
    EXPECT_EQ((HWND)g_seen[1].wp, GetDlgItem(dlg, 101));
    EXPECT_EQ(g_seen[1].lp, 77);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 101));
    // The template's font goes with the dialog.
    DestroyWindow(dlg);
    EXPECT_EQ(GetObject(font, sizeof lf, &lf), 0);
}

TEST_F(DialogManager, PlacementOfTopLevelAndChildDialogs) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "dlgtest_host";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND host = CreateWindowEx(0, "dlgtest_host", "", WS_POPUP | WS_VISIBLE, 100, 50, 600, 500, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    DLGTEMPLATE t = kPopup;
    t.item_count = 0;
    struct Row {
        const char* what;
        DWORD style;
        bool owned;
        POINT client;  // the dialog's client origin on the screen; (-1, -1): centred over the owner
    } rows[] = {
        {"owned: relative to the owner's client area", WS_POPUP, true, {100 + 15, 50 + 33}},
        {"unowned: on the screen", WS_POPUP, false, {15, 33}},
        {"absolute", WS_POPUP | DS_ABSALIGN, true, {15, 33}},
        {"centred over the owner", WS_POPUP | WS_CAPTION | DS_CENTER, true, {-1, -1}},
        {"child: the parent's client area", WS_CHILD, true, {100 + 15, 50 + 33}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        t.style = r.style;
        HWND d = CreateDialogIndirectParam(nullptr, &t, r.owned ? host : nullptr, nullptr, 0);
        ASSERT_NE(d, nullptr);
        if (r.client.x < 0) {
            RECT wr;
            GetWindowRect(d, &wr);
            EXPECT_LE(abs((wr.left + wr.right) / 2 - 400), 1);
            EXPECT_LE(abs((wr.top + wr.bottom) / 2 - 300), 1);
        } else {
            POINT o{0, 0};
            ClientToScreen(d, &o);
            EXPECT_EQ(o.x, r.client.x);
            EXPECT_EQ(o.y, r.client.y);
        }
        EXPECT_EQ(GetParent(d), r.owned ? host : nullptr);
        DestroyWindow(d);
    }
    DestroyWindow(host);
}

TEST_F(DialogManager, AFailingItemOrClassFailsTheWholeDialog) {
    const DLGITEMTEMPLATE bad_items[] = {
        {"ok", 1, kItem, WS_VISIBLE, 0, 0, 10, 10, 0},
        {"nope", 7, "NOSUCHCLASS", WS_VISIBLE, 0, 0, 10, 10, 0},
    };
    DLGTEMPLATE t = kPopup;
    t.items = bad_items;
    t.item_count = 2;
    EXPECT_EQ(CreateDialogIndirectParam(nullptr, &t, nullptr, test_dlg_proc, 0), nullptr);
    EXPECT_TRUE(logged("of class NOSUCHCLASS could not be made"));
    // Nothing is left behind, and the procedure never saw WM_INITDIALOG.
    int tops = 0;
    EnumWindows([](HWND, LPARAM p) -> BOOL { return ++*(int*)p, TRUE; }, (LPARAM)&tops);
    EXPECT_EQ(tops, 0);
    for (const Seen& s : g_seen) EXPECT_NE(s.msg, (UINT)WM_INITDIALOG);

    struct Row {
        const char* what;
        DWORD style;
        LPCSTR cls;
        const char* logged;
    } rows[] = {
        {"unknown dialog class", WS_POPUP, "NODIALOGCLASS", "class NODIALOGCLASS is not registered"},
        {"class without the dialog extra bytes", WS_POPUP, kItem, "needs 30"},
        {"child without a parent", WS_CHILD, nullptr, "needs a parent"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        g_win_log.clear();
        DLGTEMPLATE u = kPopup;
        u.style = r.style;
        u.class_name = r.cls;
        EXPECT_EQ(CreateDialogIndirectParam(nullptr, &u, nullptr, test_dlg_proc, 0), nullptr);
        EXPECT_TRUE(logged(r.logged));
    }
    EXPECT_EQ(CreateDialogIndirectParam(nullptr, nullptr, nullptr, test_dlg_proc, 0), nullptr);
}

// A private dialog class whose procedure passes everything on to DefDlgProc.
std::vector<UINT> g_private_seen;
LRESULT private_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG || msg == WM_GETMINMAXINFO) g_private_seen.push_back(msg);
    return DefDlgProc(h, msg, wp, lp);
}

TEST_F(DialogManager, APrivateClassDialogAsAVisibleChild) {
    g_private_seen.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "dlgtest_host";
    ASSERT_NE(RegisterClass(&wc), 0);
    WNDCLASS pc{};
    pc.lpfnWndProc = private_proc;
    pc.cbWndExtra = DLGWINDOWEXTRA;
    pc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    pc.lpszClassName = "dlgtest_private";
    ASSERT_NE(RegisterClass(&pc), 0);
    HWND host = CreateWindowEx(0, "dlgtest_host", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr, nullptr,
                               nullptr, nullptr);
    HWND focus_before = GetFocus();
    DLGTEMPLATE t = kPopup;
    t.style = WS_CHILD | WS_VISIBLE | DS_SETFONT;
    t.class_name = "DLGTEST_PRIVATE";
    t.x = t.y = 0;
    HWND d = CreateDialogIndirectParam(nullptr, &t, host, nullptr, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(IsWindowVisible(d));
    EXPECT_EQ(GetParent(d), host);
    ASSERT_EQ(g_private_seen.size(), 1u);
    EXPECT_EQ(g_private_seen[0], (UINT)WM_INITDIALOG);
    // No dialog procedure: WM_INITDIALOG answered 0, so the focus was left alone.
    EXPECT_EQ(GetFocus(), focus_before);
    // The class background is what the dialog is erased with; where no class brush is, the button face.
    win_pump();
    HDC dc = GetDC(d);
    EXPECT_EQ(GetPixel(dc, 2, 150), GetSysColor(COLOR_WINDOW));
    ReleaseDC(d, dc);
    t.class_name = nullptr;
    t.item_count = 0;
    HWND plain = CreateDialogIndirectParam(nullptr, &t, host, nullptr, 0);
    ASSERT_NE(plain, nullptr);
    MoveWindow(plain, 0, 0, 100, 100, TRUE);
    win_pump();
    dc = GetDC(plain);
    EXPECT_EQ(GetPixel(dc, 50, 50), GetSysColor(COLOR_BTNFACE));
    ReleaseDC(plain, dc);
    DestroyWindow(host);
}

TEST_F(DialogManager, DefaultProcedureAnswers) {
    DLGTEMPLATE t = kPopup;
    HWND d = CreateDialogIndirectParam(nullptr, &t, nullptr, test_dlg_proc, 0);
    ASSERT_NE(d, nullptr);
    // Handled messages answer DWLP_MSGRESULT; WM_CTLCOLOR* the procedure's own answer.
    EXPECT_EQ(SendMessage(d, WM_USER + 50, 0, 0), 4242);
    HDC dc = GetDC(d);
    EXPECT_EQ((HGDIOBJ)SendMessage(d, WM_CTLCOLORSTATIC, (WPARAM)dc, 0), GetStockObject(GRAY_BRUSH));
    // Unhandled WM_CTLCOLOR*: edit fields on the window colour, the rest on the button face.
    EXPECT_EQ((HBRUSH)SendMessage(d, WM_CTLCOLOREDIT, (WPARAM)dc, 0), GetSysColorBrush(COLOR_WINDOW));
    EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ((HBRUSH)SendMessage(d, WM_CTLCOLORBTN, (WPARAM)dc, 0), GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_BTNTEXT));
    ReleaseDC(d, dc);

    // The default push button: none set and no item answering DLGC_DEFPUSHBUTTON, then one that does, then
    // one set.
    EXPECT_EQ(SendMessage(d, DM_GETDEFID, 0, 0), 0);
    SetWindowLongPtr(GetDlgItem(d, IDOK), 4, DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    EXPECT_EQ(SendMessage(d, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
    EXPECT_TRUE(SendMessage(d, DM_SETDEFID, 101, 0));
    EXPECT_EQ(SendMessage(d, DM_GETDEFID, 0, 0), MAKELRESULT(101, DC_HASDEFID));

    // WM_CLOSE becomes IDCANCEL (no Cancel item here, so with no control), posted.
    g_seen.clear();
    SendMessage(d, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(d));
    win_pump();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].msg, (UINT)WM_COMMAND);
    EXPECT_EQ(g_seen[1].wp, MAKEWPARAM(IDCANCEL, 0));
    EXPECT_EQ(g_seen[1].lp, 0);
    // With a disabled Cancel item WM_CLOSE does nothing.
    HWND cancel = CreateWindowEx(0, kItem, "Cancel", WS_CHILD | WS_DISABLED, 0, 0, 10, 10, d,
                                 (HMENU)(uintptr_t)IDCANCEL, nullptr, nullptr);
    ASSERT_NE(cancel, nullptr);
    g_seen.clear();
    SendMessage(d, WM_CLOSE, 0, 0);
    win_pump();
    for (const Seen& s : g_seen) EXPECT_NE(s.msg, (UINT)WM_COMMAND);
    DestroyWindow(d);
}

// ---- Modal dialogs, driven by a script on the loop's idle hook ----

// The modal tests' dialog procedure: a command ends the dialog with its id, unless it is 50 (which opens a
// nested dialog whose result it keeps) or a radio button's (130..132).
std::vector<int> g_commands;
INT_PTR g_inner_result = 0;
const DLGTEMPLATE* g_inner = nullptr;
int g_end_in_init = 0;  // non-zero: EndDialog with it during WM_INITDIALOG

INT_PTR modal_proc(HWND h, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) {
        if (g_end_in_init) EndDialog(h, g_end_in_init);
        return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    int id = LOWORD(wp);
    g_commands.push_back(id);
    if (id == 50 && g_inner) {
        g_inner_result = DialogBoxIndirectParam(nullptr, g_inner, h, modal_proc, 0);
        return TRUE;
    }
    if (id < 130 || id > 132) EndDialog(h, id);  // the radios' clicks only are recorded
    return TRUE;
}

using Step = std::function<void()>;
struct Script {
    std::vector<Step> steps;
    size_t next = 0;
    int idle_calls = 0;
};
void run_script(WIN_MODAL*, void* ctx) {
    Script* s = (Script*)ctx;
    s->idle_calls++;
    if (s->next < s->steps.size()) s->steps[s->next++]();
}

void key(UINT vk) {
    win_inject_key(vk, TRUE);
    win_inject_key(vk, FALSE);
}

HWND current_dialog() {
    HWND a = GetActiveWindow();
    return a;
}

// Items: a label, an edit-like field, a push button, a radio group, OK and Cancel.
const DLGITEMTEMPLATE kModalItems[] = {
    {"Label", -1, kItem, WS_VISIBLE, 4, 4, 40, 8, 0},
    {"Field", 101, kItem, WS_VISIBLE | WS_TABSTOP, 4, 16, 80, 12, 0},
    {"Push", 102, kItem, WS_VISIBLE | WS_TABSTOP, 90, 16, 40, 14, 0},
    {"R1", 130, kItem, WS_VISIBLE | WS_TABSTOP | WS_GROUP, 4, 40, 40, 10, 0},
    {"R2", 131, kItem, WS_VISIBLE, 4, 52, 40, 10, 0},
    {"R3", 132, kItem, WS_VISIBLE, 4, 64, 40, 10, 0},
    {"OK", IDOK, kItem, WS_VISIBLE | WS_TABSTOP | WS_GROUP, 100, 80, 40, 14, 0},
    {"Cancel", IDCANCEL, kItem, WS_VISIBLE | WS_TABSTOP, 150, 80, 40, 14, 0},
};
const DLGTEMPLATE kModal = {
    WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 200, 100, "Modal", nullptr, 0, nullptr, kModalItems, 8};

// Give the test items their WM_GETDLGCODE answers once the dialog is there.
void set_codes(HWND d) {
    SetWindowLongPtr(GetDlgItem(d, 101), 4, DLGC_HASSETSEL | DLGC_WANTCHARS);
    SetWindowLongPtr(GetDlgItem(d, 102), 4, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    for (int id = 130; id <= 132; id++)
        SetWindowLongPtr(GetDlgItem(d, id), 4, DLGC_BUTTON | DLGC_RADIOBUTTON);
    SetWindowLongPtr(GetDlgItem(d, IDOK), 4, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    SetWindowLongPtr(GetDlgItem(d, IDCANCEL), 4, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

class ModalDialog : public DialogManager {
protected:
    void SetUp() override {
        DialogManager::SetUp();
        g_commands.clear();
        g_inner = nullptr;
        g_inner_result = 0;
        g_end_in_init = 0;
        win_set_modal_watchdog(20000);
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "dlgtest_owner";
        ASSERT_NE(RegisterClass(&wc), 0);
        owner = CreateWindowEx(0, "dlgtest_owner", "", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override {
        win_set_modal_idle(nullptr, nullptr);
        DialogManager::TearDown();
    }
    INT_PTR run(Script& s, const DLGTEMPLATE* t = &kModal) {
        win_set_modal_idle(run_script, &s);
        return DialogBoxIndirectParam(nullptr, t, owner, modal_proc, 0);
    }
    HWND owner = nullptr;
};

TEST_F(ModalDialog, KeysAndCommandsEndTheDialog) {
    struct Row {
        const char* what;
        std::vector<Step> steps;
        INT_PTR want;
    } rows[] = {
        {"Enter without a default button: IDOK", {[] { key(VK_RETURN); }}, IDOK},
        {"Esc: IDCANCEL", {[] { key(VK_ESCAPE); }}, IDCANCEL},
        {"Enter with DM_SETDEFID",
         {[] { SendMessage(current_dialog(), DM_SETDEFID, 102, 0); }, [] { key(VK_RETURN); }},
         102},
        {"Enter on a focused push button: that button",
         {[] { SetFocus(GetDlgItem(current_dialog(), 102)); }, [] { key(VK_RETURN); }},
         102},
        {"WM_CLOSE: IDCANCEL", {[] { PostMessage(current_dialog(), WM_CLOSE, 0, 0); }}, IDCANCEL},
        {"Enter with OK disabled does nothing, then Esc",
         {[] { EnableWindow(GetDlgItem(current_dialog(), IDOK), FALSE); }, [] { key(VK_RETURN); },
          [] { key(VK_ESCAPE); }},
         IDCANCEL},
        {"an item that wants every key gets Enter itself",
         {[] {
              HWND f = GetDlgItem(current_dialog(), 101);
              SetWindowLongPtr(f, 4, DLGC_WANTALLKEYS);
              SetFocus(f);
          },
          [] { key(VK_RETURN); }, [] { EndDialog(current_dialog(), 77); }},
         77},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        g_commands.clear();
        g_seen.clear();
        Script s;
        s.steps.push_back([this] {
            set_codes(current_dialog());
            // The owner is disabled while the dialog runs.
            EXPECT_FALSE(IsWindowEnabled(owner));
            EXPECT_TRUE(IsWindowVisible(current_dialog()));
        });
        for (Step& st : r.steps) s.steps.push_back(st);
        EXPECT_EQ(run(s), r.want);
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(GetActiveWindow(), owner);
        int tops = 0;
        EnumWindows([](HWND, LPARAM p) -> BOOL { return ++*(int*)p, TRUE; }, (LPARAM)&tops);
        EXPECT_EQ(tops, 1);  // the dialog is gone, the owner stays
    }
    // The item that wanted every key saw Enter as its own key.
    bool enter = false;
    for (const Seen& x : g_seen) enter |= x.msg == (UINT)WM_KEYDOWN && x.wp == VK_RETURN;
    EXPECT_TRUE(enter);
}

TEST_F(ModalDialog, EndsWithoutALoopOrAfterItIsGone) {
    // EndDialog during WM_INITDIALOG: the dialog is never shown and no loop runs.
    g_end_in_init = 9;
    Script s;
    EXPECT_EQ(run(s), 9);
    EXPECT_EQ(s.idle_calls, 0);
    EXPECT_TRUE(IsWindowEnabled(owner));
    g_end_in_init = 0;
    // The dialog destroyed under the loop: -1.
    Script gone;
    gone.steps.push_back([] { DestroyWindow(current_dialog()); });
    EXPECT_EQ(run(gone), -1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // A missing template, by name and indirect.
    EXPECT_EQ(DialogBoxParam(nullptr, "NOSUCH", owner, modal_proc, 0), -1);
    EXPECT_EQ(DialogBoxIndirectParam(nullptr, nullptr, owner, modal_proc, 0), -1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // By name from a table.
    const DLGRESOURCE table[] = {{"MODAL", &kModal}};
    win_add_dialog_templates(nullptr, table, 1);
    Script esc;
    esc.steps.push_back([] { key(VK_ESCAPE); });
    win_set_modal_idle(run_script, &esc);
    EXPECT_EQ(DialogBoxParam(nullptr, "modal", owner, modal_proc, 0), IDCANCEL);
    // An item of a class that is not registered fails the dialog with -1 and leaves the owner enabled.
    const DLGITEMTEMPLATE bad[] = {{"x", 5, "NOTREGISTERED", WS_VISIBLE, 0, 0, 5, 5, 0}};
    DLGTEMPLATE t = kModal;
    t.items = bad;
    t.item_count = 1;
    Script none;
    EXPECT_EQ(run(none, &t), -1);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ModalDialog, TheWatchdogEndsAStuckDialog) {
    win_set_modal_watchdog(50);
    Script s;  // nothing ends it
    EXPECT_EQ(run(s), -1);
    EXPECT_TRUE(logged("watchdog"));
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), owner);
}

TEST_F(ModalDialog, ANestedDialogDisablesTheOuterOneAndGivesItsResult) {
    g_inner = &kModal;
    HWND outer = nullptr;
    Script s;
    s.steps = {
        [&] { outer = current_dialog(); },
        [&] {
            PostMessage(outer, WM_COMMAND, 50, 0);
        },  // opens the inner dialog (its loop runs the next steps)
        [&] {
            EXPECT_NE(current_dialog(), outer);
            EXPECT_FALSE(IsWindowEnabled(outer));
            EXPECT_FALSE(IsWindowEnabled(owner));
            key(VK_ESCAPE);  // ends the inner one
        },
        [&] {
            EXPECT_EQ(current_dialog(), outer);
            EXPECT_TRUE(IsWindowEnabled(outer));
            EXPECT_FALSE(IsWindowEnabled(owner));
            key(VK_RETURN);
        },
    };
    EXPECT_EQ(run(s), IDOK);
    EXPECT_EQ(g_inner_result, IDCANCEL);
    EXPECT_EQ(g_commands, (std::vector<int>{50, IDCANCEL, IDOK}));
}

TEST_F(ModalDialog, TabAndArrowsMoveTheFocus) {
    HWND d = nullptr, field = nullptr;
    auto focus_id = [] { return GetDlgCtrlID(GetFocus()); };
    std::vector<int> tabs, backs, arrows, defaults;
    // The ids of the push buttons that show as the default one.
    auto shown_default = [&] {
        int id = 0;
        for (int b : {102, IDOK, IDCANCEL})
            if (SendMessage(GetDlgItem(d, b), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) id = id * 1000 + b;
        defaults.push_back(id);
    };
    Script s;
    s.steps = {
        [&] {
            d = current_dialog();
            field = GetDlgItem(d, 101);
            set_codes(d);
            SendMessage(d, DM_SETDEFID, IDOK, 0);
            // WM_INITDIALOG answered TRUE: the first tab stop has the focus.
            EXPECT_EQ(focus_id(), 101);
            key(VK_TAB);
        },
        [&] { tabs.push_back(focus_id()), shown_default(), key(VK_TAB); },
        [&] { tabs.push_back(focus_id()), shown_default(), key(VK_TAB); },
        [&] { tabs.push_back(focus_id()), shown_default(), key(VK_TAB); },
        [&] { tabs.push_back(focus_id()), shown_default(), key(VK_TAB); },
        [&] {
            tabs.push_back(focus_id());
            win_inject_key(VK_SHIFT, TRUE);
            key(VK_TAB);
        },
        [&] { backs.push_back(focus_id()), key(VK_TAB); },
        [&] {
            backs.push_back(focus_id());
            win_inject_key(VK_SHIFT, FALSE);
            SetFocus(GetDlgItem(d, 130));
            key(VK_DOWN);
        },
        [&] { arrows.push_back(focus_id()), key(VK_DOWN); },
        [&] { arrows.push_back(focus_id()), key(VK_DOWN); },
        [&] { arrows.push_back(focus_id()), key(VK_UP); },
        [&] {
            arrows.push_back(focus_id());
            EndDialog(d, 5);
        },
    };
    EXPECT_EQ(run(s), 5);
    // Forward over the tab stops, wrapping; the label and the radios after the first are no tab stops.
    EXPECT_EQ(tabs, (std::vector<int>{102, 130, IDOK, IDCANCEL, 101}));
    EXPECT_EQ(backs, (std::vector<int>{IDCANCEL, IDOK}));
    // The focused push button shows as the default; elsewhere the dialog's default button does.
    EXPECT_EQ(defaults, (std::vector<int>{102, IDOK, IDOK, IDCANCEL}));
    // Arrows stay in the radio group (wrapping) and click the radio they land on.
    EXPECT_EQ(arrows, (std::vector<int>{131, 132, 130, 132}));
    int clicks = 0, setsel = 0;
    for (const Seen& x : g_seen) {
        clicks += x.msg == T_CLICK;
        setsel += x.msg == T_SETSEL && x.hwnd == field;
    }
    EXPECT_EQ(clicks, 4);
    EXPECT_GE(setsel, 1);  // Tab onto the field selects its text
}

TEST_F(DialogManager, TabOrderSkipsHiddenAndDisabledAndEntersInnerDialogs) {
    DLGTEMPLATE t = kModal;
    HWND d = CreateDialogIndirectParam(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_NE(d, nullptr);
    // Groups: R1..R3 (the next WS_GROUP item, OK, starts another); a disabled member is passed over.
    EnableWindow(GetDlgItem(d, 131), FALSE);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgGroupItem(d, GetDlgItem(d, 130), FALSE)), 132);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgGroupItem(d, GetDlgItem(d, 132), FALSE)), 130);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgGroupItem(d, GetDlgItem(d, 130), TRUE)), 132);
    // OK and a disabled Cancel: OK has no other member to go to.
    EnableWindow(GetDlgItem(d, IDCANCEL), FALSE);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgGroupItem(d, GetDlgItem(d, IDOK), FALSE)), IDOK);
    EnableWindow(GetDlgItem(d, 131), TRUE);
    // An inner dialog (a page) at the end, with two tab stops of its own.
    const DLGITEMTEMPLATE page_items[] = {
        {"P1", 201, kItem, WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, 0},
        {"P2", 202, kItem, WS_VISIBLE | WS_TABSTOP, 0, 12, 10, 10, 0},
    };
    DLGTEMPLATE pt = {
        WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 0, 0, 50, 50, nullptr, nullptr, 0, nullptr, page_items, 2};
    HWND page = CreateDialogIndirectParam(nullptr, &pt, d, nullptr, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(GetWindowLongPtr(page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    ShowWindow(GetDlgItem(d, 102), SW_HIDE);
    EnableWindow(GetDlgItem(d, IDCANCEL), FALSE);
    std::vector<int> order;
    HWND h = nullptr;
    for (int i = 0; i < 6; i++) order.push_back(GetDlgCtrlID(h = GetNextDlgTabItem(d, h, FALSE)));
    EXPECT_EQ(order, (std::vector<int>{101, 130, IDOK, 201, 202, 101}));
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(d, nullptr, TRUE)), 202);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(d, GetDlgItem(d, 101), TRUE)), 202);
    // A control that is no tab stop starts from its place.
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(d, GetDlgItem(d, 131), FALSE)), IDOK);
    // WM_NEXTDLGCTL with a window focuses it.
    SendMessage(d, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(page, 202), TRUE);
    EXPECT_EQ(GetFocus(), GetDlgItem(page, 202));
    SendMessage(d, WM_NEXTDLGCTL, 0, 0);
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 101));
    // A dialog without tab stops has no tab item.
    DLGTEMPLATE empty = kModal;
    empty.item_count = 1;
    HWND e = CreateDialogIndirectParam(nullptr, &empty, nullptr, nullptr, 0);
    EXPECT_EQ(GetNextDlgTabItem(e, nullptr, FALSE), nullptr);
    DestroyWindow(e);
    DestroyWindow(d);
}

TEST_F(DialogManager, ItemCalls) {
    DLGTEMPLATE t = kModal;
    HWND d = CreateDialogIndirectParam(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_NE(d, nullptr);
    struct Row {
        const char* text;
        BOOL is_signed;
        BOOL ok;
        UINT value;
    } rows[] = {
        {"42", FALSE, TRUE, 42},
        {"  42 ", FALSE, TRUE, 42},
        {"+7", FALSE, TRUE, 7},
        {"-7", TRUE, TRUE, (UINT)-7},
        {"-7", FALSE, FALSE, 0},
        {"4294967295", FALSE, TRUE, 4294967295u},
        {"4294967296", FALSE, FALSE, 0},
        {"2147483647", TRUE, TRUE, 2147483647u},
        {"2147483648", TRUE, FALSE, 0},
        {"-2147483648", TRUE, TRUE, 0x80000000u},
        {"-2147483649", TRUE, FALSE, 0},
        {"12a", FALSE, FALSE, 0},
        {"", FALSE, FALSE, 0},
        {"-", TRUE, FALSE, 0},
        {"1 2", FALSE, FALSE, 0},
        {"\t9\t", FALSE, TRUE, 9},
        {"+-5", TRUE, FALSE, 0},
        {"- 5", TRUE, FALSE, 0},
        {"-0", TRUE, TRUE, 0},
        {"0x10", FALSE, FALSE, 0},
        // More digits than any fixed buffer, with the value at the end.
        {"00000000000000000000000000000000000000000000000000000000000000000000000000005", FALSE, TRUE, 5},
        {"99999999999999999999999999999999999999999", FALSE, FALSE, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_TRUE(SetDlgItemText(d, 101, r.text));
        BOOL ok = -1;
        EXPECT_EQ(GetDlgItemInt(d, 101, &ok, r.is_signed), r.value);
        EXPECT_EQ(ok, r.ok);
    }
    BOOL ok = TRUE;
    EXPECT_EQ(GetDlgItemInt(d, 999, &ok, FALSE), 0u);
    EXPECT_FALSE(ok);
    char text[32];
    ASSERT_TRUE(SetDlgItemInt(d, 101, (UINT)-5, TRUE));
    GetDlgItemText(d, 101, text, sizeof text);
    EXPECT_STREQ(text, "-5");
    ASSERT_TRUE(SetDlgItemInt(d, 101, (UINT)-5, FALSE));
    GetDlgItemText(d, 101, text, sizeof text);
    EXPECT_STREQ(text, "4294967291");

    EXPECT_TRUE(CheckDlgButton(d, 102, 1));
    EXPECT_EQ(IsDlgButtonChecked(d, 102), 1u);
    EXPECT_FALSE(CheckDlgButton(d, 999, 1));
    EXPECT_EQ(IsDlgButtonChecked(d, 999), 0u);
    EXPECT_EQ(SendDlgItemMessage(d, 102, T_GETCHECK, 0, 0), 1);
    for (int check : {131, 130, 999}) {
        SCOPED_TRACE(check);
        EXPECT_TRUE(CheckRadioButton(d, 130, 132, check));
        for (int id = 130; id <= 132; id++) EXPECT_EQ(IsDlgButtonChecked(d, id), id == check ? 1u : 0u);
    }
    EXPECT_EQ(IsDlgButtonChecked(d, 102), 1u);  // outside the range: untouched
    DestroyWindow(d);
}

TEST_F(DialogManager, MnemonicsFocusAndClick) {
    const DLGITEMTEMPLATE items[] = {
        {"&Name:", -1, kItem, WS_VISIBLE, 0, 0, 30, 8, 0},
        {"x&y", 101, kItem, WS_VISIBLE | WS_TABSTOP, 32, 0, 40, 12, 0},
        {"&Go", 102, kItem, WS_VISIBLE | WS_TABSTOP, 80, 0, 30, 12, 0},
        {"&Check", 103, kItem, WS_VISIBLE | WS_TABSTOP, 120, 0, 30, 12, 0},
        {"A&&B", -1, kItem, WS_VISIBLE, 0, 20, 30, 8, 0},
        {"&Go too", 104, kItem, WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 40, 20, 30, 12, 0},
    };
    DLGTEMPLATE t = kPopup;
    t.style |= WS_VISIBLE;
    t.items = items;
    t.item_count = 6;
    HWND d = CreateDialogIndirectParam(nullptr, &t, nullptr, test_dlg_proc, 0);
    ASSERT_NE(d, nullptr);
    SetWindowLongPtr(GetWindow(d, GW_CHILD), 4, DLGC_STATIC);
    SetWindowLongPtr(GetDlgItem(d, 101), 4, DLGC_HASSETSEL | DLGC_WANTCHARS);
    SetWindowLongPtr(GetDlgItem(d, 102), 4, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    SetWindowLongPtr(GetDlgItem(d, 103), 4, DLGC_BUTTON);
    SetWindowLongPtr(GetWindow(GetDlgItem(d, 103), GW_HWNDNEXT), 4, DLGC_STATIC);
    struct Row {
        const char* what;
        int focus_before;
        UINT msg;
        char ch;
        int focus_after;
        int clicked;    // the id whose BM_CLICK came, 0 none
        bool to_focus;  // the character reached the focus window instead
    } rows[] = {
        {"Alt+N: the label hands the focus on", 103, WM_SYSCHAR, 'n', 101, 0, false},
        {"G typed into a field that wants characters", 101, WM_CHAR, 'g', 101, 0, true},
        {"G typed on a button", 103, WM_CHAR, 'g', 102, 102, false},
        {"Alt+C clicks the check box", 101, WM_SYSCHAR, 'C', 103, 103, false},
        {"Alt+B: A&&B has no mnemonic", 101, WM_SYSCHAR, 'b', 101, 0, true},
        {"Alt+Y: a field's text has none", 102, WM_SYSCHAR, 'y', 102, 0, true},
        {"Alt+G passes over the disabled one", 102, WM_SYSCHAR, 'g', 102, 102, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetFocus(GetDlgItem(d, r.focus_before));
        g_seen.clear();
        MSG m{GetFocus(), r.msg, (WPARAM)(BYTE)r.ch, 0, 0, {0, 0}};
        EXPECT_TRUE(IsDialogMessage(d, &m));
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), r.focus_after);
        int clicked = 0;
        bool reached = false;
        for (const Seen& x : g_seen) {
            if (x.msg == T_CLICK) clicked = GetDlgCtrlID(x.hwnd);
            if (x.msg == r.msg && x.hwnd == GetDlgItem(d, r.focus_before)) reached = true;
        }
        EXPECT_EQ(clicked, r.clicked);
        EXPECT_EQ(reached, r.to_focus);
    }
    DestroyWindow(d);
}

// One rule for a text with '&': the first '&' not part of "&&" marks the mnemonic; DrawText underlines
// that letter and Alt with it is the one the dialog manager finds.
TEST_F(DialogManager, MnemonicIsTheUnderlinedLetter) {
    struct Row {
        const char* text;
        const char* shown;  // the text drawn
        int at;             // the mnemonic's index in `shown`, -1 none
    } rows[] = {
        {"Name", "Name", -1},
        {"&Name", "Name", 0},
        {"&IP Address range - &from:", "IP Address range - from:", 0},
        {"x&y&&z", "xy&z", 1},
        {"A&&B", "A&B", -1},
        {"A&&&B", "A&B", 2},
        {"&&&&", "&&", -1},
        {"Save&", "Save", -1},
    };
    // The text drawn on a white canvas; its pixels and the font's ascent.
    auto draw = [](const char* text, UINT fmt, std::vector<uint32_t>& out, int* ascent_out) {
        Canvas c(200, 20);
        SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(c.dc, TRANSPARENT);
        RECT r{0, 0, 200, 20};
        DrawText(c.dc, text, -1, &r, fmt | DT_SINGLELINE);
        TEXTMETRIC tm{};
        GetTextMetrics(c.dc, &tm);
        *ascent_out = tm.tmAscent;
        out = c.snapshot();
        SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<uint32_t> with, plain;
        int ascent = 0;
        draw(r.text, 0, with, &ascent);
        draw(r.shown, DT_NOPREFIX, plain, &ascent);
        // The underline: the only pixels that differ, under the mnemonic's cell and all of that cell.
        int x0 = 0, x1 = 0;
        if (r.at >= 0) {
            HDC dc = CreateCompatibleDC(nullptr);
            SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SIZE a{}, b{};
            GetTextExtentPoint32(dc, r.shown, r.at, &a);
            GetTextExtentPoint32(dc, r.shown, r.at + 1, &b);
            DeleteDC(dc);
            x0 = a.cx, x1 = b.cx;
        }
        int outside = 0, under = 0;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 200; x++) {
                bool in = y == ascent + 1 && x >= x0 && x < x1;
                if (with[(size_t)(y * 200 + x)] != plain[(size_t)(y * 200 + x)] && !in) outside++;
                if (in && (with[(size_t)(y * 200 + x)] & 0xFFFFFF) == 0) under++;
            }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(under, x1 - x0);
        EXPECT_EQ(r.at < 0, x1 == x0);

        // Alt with each letter shown: only the mnemonic hands the focus on from the label to the field.
        const DLGITEMTEMPLATE items[] = {
            {r.text, -1, kItem, WS_VISIBLE, 0, 0, 60, 8, 0},
            {"", 101, kItem, WS_VISIBLE | WS_TABSTOP, 62, 0, 40, 12, 0},
            {"", 102, kItem, WS_VISIBLE | WS_TABSTOP, 110, 0, 30, 12, 0},
        };
        DLGTEMPLATE t = kPopup;
        t.items = items;
        t.item_count = 3;
        HWND d = CreateDialogIndirectParam(nullptr, &t, nullptr, test_dlg_proc, 0);
        ASSERT_NE(d, nullptr);
        SetWindowLongPtr(GetWindow(d, GW_CHILD), 4, DLGC_STATIC);
        SetWindowLongPtr(GetDlgItem(d, 101), 4, DLGC_HASSETSEL | DLGC_WANTCHARS);
        SetWindowLongPtr(GetDlgItem(d, 102), 4, DLGC_BUTTON);
        for (const char* p = r.shown; *p; p++) {
            if (!isalpha((unsigned char)*p)) continue;
            SCOPED_TRACE(*p);
            SetFocus(GetDlgItem(d, 102));
            MSG m{GetFocus(), WM_SYSCHAR, (WPARAM)(BYTE)tolower((unsigned char)*p), 0, 0, {0, 0}};
            EXPECT_TRUE(IsDialogMessage(d, &m));
            bool moved = GetDlgCtrlID(GetFocus()) == 101;
            EXPECT_EQ(moved,
                      r.at >= 0 && tolower((unsigned char)r.shown[r.at]) == tolower((unsigned char)*p));
        }
        DestroyWindow(d);
    }
}

}  // namespace
