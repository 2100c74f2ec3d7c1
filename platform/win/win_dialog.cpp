// The dialog manager: fixed dialog base units, template tables found by (instance, name), dialogs and
// their items made from templates, the system dialog class and the default dialog procedure.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/win/win_internal.h"

// Computes a * b / c in 64 bits and rounds halves away from zero by working on magnitudes:
// MulDiv(-3, 1, 2) takes (3 + 1) / 2 = 2 and returns -2. A zero divisor or a result outside 32
// bits returns -1, which a caller cannot tell from a real -1.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    int64_t p = (int64_t)a * b;
    bool neg = (p < 0) != (c < 0);
    // `c` is widened before it is negated, because negating the smallest int in 32 bits would
    // overflow.
    int64_t ap = p < 0 ? -p : p, ac = c < 0 ? -(int64_t)c : c;
    int64_t q = (ap + ac / 2) / ac;
    q = neg ? -q : q;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return (int)q;
}

LONG GetDialogBaseUnits() {
    return (LONG)MAKELONG(DLG_BASE_X, DLG_BASE_Y);
}

// The base units are fixed, so the dialog only has to be a live window or null; it does not affect
// the result. Each edge is rounded on its own, unlike units_to_pixels, which rounds the width and
// height.
BOOL MapDialogRect(HWND dialog, RECT* r) {
    if (!r || (dialog && !IsWindow(dialog))) return FALSE;
    r->left = MulDiv(r->left, DLG_BASE_X, 4);
    r->right = MulDiv(r->right, DLG_BASE_X, 4);
    r->top = MulDiv(r->top, DLG_BASE_Y, 8);
    r->bottom = MulDiv(r->bottom, DLG_BASE_Y, 8);
    return TRUE;
}

namespace win {
namespace {

// What the dialog manager keeps per dialog, beside the window's DWLP_* slots. Guarded by g_mu.
struct DlgRecord {
    HFONT own_font = nullptr;  // made from the template, deleted with the dialog
    HFONT font = nullptr;      // WM_SETFONT / WM_GETFONT
    int def_id = 0;            // DM_SETDEFID; 0: none set
    // Stored when the dialog is deactivated and read by restore_focus, which checks it again
    // because the item may have been hidden, disabled or destroyed since.
    HWND saved_focus = nullptr;
    bool ended = false;                              // EndDialog was called
    INT_PTR result = 0;                              // its value
    // Points at a local of DialogBoxIndirectParam, which must clear it before returning.
    WIN_MODAL* modal = nullptr;                      // the running modal loop of DialogBox*
    bool (*key_filter)(HWND, const MSG*) = nullptr;  // dialog_set_key_filter
};

// One module's templates. The table is borrowed, not copied, so it must outlive its registration
// and the use of any template pointer found through it.
struct TemplateTable {
    HINSTANCE inst;
    const DLGRESOURCE* table;
    int count;
};

// This list and the dialog map below are both accessed with the lock held.
std::vector<TemplateTable> g_tables;
std::map<HWND, DlgRecord> g_dialogs;

// Forget the records of dialogs that are gone (a private class that never passed WM_NCDESTROY on).
// Caller holds g_mu; the fonts to delete are handed back, to be deleted without the lock.
void purge_locked(std::vector<HFONT>& fonts_out) {
    for (auto it = g_dialogs.begin(); it != g_dialogs.end();) {
        if (get_window(it->first)) {
            ++it;
            continue;
        }
        if (it->second.own_font) fonts_out.push_back(it->second.own_font);
        it = g_dialogs.erase(it);
    }
}

bool name_matches(LPCSTR a, LPCSTR b) {
    if (!a || !b) return false;
    // An integer id is a small number in pointer form, so this test must come before strcasecmp,
    // which would read memory at that address. An id matches only the same id, never a string.
    if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b)) return a == b;
    return strcasecmp(a, b) == 0;
}

// A printable name of a template or class for log lines.
std::string printable(LPCSTR name) {
    if (!name) return "(none)";
    if (IS_INTRESOURCE(name)) return "#" + std::to_string((unsigned)(uintptr_t)name);
    return name;
}

// The system dialog class: its procedure is DefDlgProc itself.
LRESULT dialog_class_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return DefDlgProc(h, msg, wp, lp);
}
// Registered during static initialization. The DLGWINDOWEXTRA bytes hold the DWLP_* slots that
// DefDlgProc reads and writes.
[[maybe_unused]] const int g_dialog_class =
    add_system_class({"#32770", 0x8002, dialog_class_proc, CS_DBLCLKS, DLGWINDOWEXTRA, 0, 32512});

}  // namespace

// Drops the template tables and the dialog records but destroys no windows. Fonts are gathered
// under the lock and deleted after it is released, as with purge_locked.
void dialog_reset() {
    std::vector<HFONT> fonts;
    {
        Lock lk;
        g_tables.clear();
        for (auto& [h, r] : g_dialogs)
            if (r.own_font) fonts.push_back(r.own_font);
        g_dialogs.clear();
    }
    for (HFONT f : fonts) DeleteObject(f);
}

void dialog_set_key_filter(HWND dialog, bool (*filter)(HWND dialog, const MSG* msg)) {
    Lock lk;
    auto it = g_dialogs.find(dialog);
    // A dialog without a record is silently ignored, so the filter has to be set after creation
    // has made the record; null removes the filter.
    if (it != g_dialogs.end()) it->second.key_filter = filter;
}

}  // namespace win

using namespace win;

// ---- Template tables ----

void win_add_dialog_templates(HINSTANCE inst, const DLGRESOURCE* table, int count) {
    Lock lk;
    // Old entries of the instance go first, so registering again replaces its table, and a null or
    // empty table just unregisters it.
    g_tables.erase(std::remove_if(g_tables.begin(), g_tables.end(),
                                  [inst](const TemplateTable& t) { return t.inst == inst; }),
                   g_tables.end());
    if (table && count > 0) g_tables.push_back(TemplateTable{inst, table, count});
}

// Returns the first match in table order, as a pointer into the registered table itself.
LPCDLGTEMPLATE win_find_dialog_template(HINSTANCE inst, LPCSTR name) {
    if (!name) return nullptr;
    Lock lk;
    for (const TemplateTable& t : g_tables) {
        if (t.inst != inst) continue;
        for (int i = 0; i < t.count; i++)
            if (name_matches(t.table[i].name, name)) return t.table[i].tmpl;
    }
    return nullptr;
}

// ---- Creation ----

namespace {

// Dialog units to pixels, each value on its own (positions and sizes alike).
RECT units_to_pixels(int x, int y, int cx, int cy) {
    // The size is converted separately from the position, so items with equal template sizes get
    // equal pixel sizes wherever they stand.
    int px = MulDiv(x, DLG_BASE_X, 4), py = MulDiv(y, DLG_BASE_Y, 8);
    return RECT{px, py, px + MulDiv(cx, DLG_BASE_X, 4), py + MulDiv(cy, DLG_BASE_Y, 8)};
}

// The first window of the dialog's tab order: the first visible, enabled WS_TABSTOP item, into dialogs
// inside it (WS_EX_CONTROLPARENT) as well.
HWND first_tab_item(HWND dialog);

}  // namespace

// Checks the template and its class, then makes the hidden window, its record, its font and its
// items before sending WM_INITDIALOG, and shows the dialog last. Since each message sent on the
// way can run code that destroys the dialog, IsWindow is asked again at several points. Returns
// null when creation fails or the dialog does not survive it.
HWND CreateDialogIndirectParam(HINSTANCE inst, LPCDLGTEMPLATE t, HWND parent, DLGPROC proc, LPARAM param) {
    if (!t || t->item_count < 0 || (t->item_count > 0 && !t->items)) {
        log_line("dialog: no template (or a template with no item table)");
        return nullptr;
    }
    std::vector<HFONT> stale;
    LPCSTR cls = t->class_name ? t->class_name : WC_DIALOG;
    WNDCLASS wc{};
    if (!GetClassInfo(inst, cls, &wc)) {
        log_line("dialog: the template's class %s is not registered", printable(cls).c_str());
        return nullptr;
    }
    // DWLP_DLGPROC and DWLP_MSGRESULT live in the window's extra bytes; a class with too few has
    // no room for them.
    if (wc.cbWndExtra < DLGWINDOWEXTRA) {
        log_line("dialog: the class %s has %d window extra bytes, a dialog class needs %d",
                 printable(cls).c_str(), wc.cbWndExtra, DLGWINDOWEXTRA);
        return nullptr;
    }
    bool child = (t->style & WS_CHILD) != 0;
    HWND owner = parent;
    if (child && !IsWindow(parent)) {
        log_line("dialog: a child dialog (class %s) needs a parent window", printable(cls).c_str());
        return nullptr;
    }
    // A dialog that is not a child is owned by a top-level window, so a control passed as parent
    // is replaced by its root.
    if (!child && parent) owner = GetAncestor(parent, GA_ROOT);
    // Kept hidden until the end, so that the dialog is not seen while its items are still being
    // made.
    DWORD style = t->style & ~WS_VISIBLE;
    DWORD ex = t->ex_style;
    if (t->style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
    if (t->style & DS_CONTROL) ex |= WS_EX_CONTROLPARENT;
    RECT r = units_to_pixels(t->x, t->y, t->cx, t->cy);
    // The template's size is that of the client area; this grows the rectangle by the frame and
    // caption, which also moves its left and top outwards.
    AdjustWindowRectEx(&r, style, FALSE, ex);
    if (!child) {
        if (t->style & DS_CENTER) {
            // Centres over the owner's window, or the screen without one: for an owner from x 100
            // to 500 and a dialog 200 wide, x is 100 + (400 - 200) / 2 = 200. A dialog wider than
            // the area sticks out on both sides.
            RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            if (owner) GetWindowRect(owner, &area);
            int w = r.right - r.left, h = r.bottom - r.top;
            int x = area.left + ((area.right - area.left) - w) / 2;
            int y = area.top + ((area.bottom - area.top) - h) / 2;
            r = RECT{x, y, x + w, y + h};
        } else if (owner && !(t->style & DS_ABSALIGN)) {
            // Without DS_ABSALIGN the template's position counts from the top left of the owner's
            // client area, so it is shifted to screen coordinates.
            POINT o{0, 0};
            ClientToScreen(owner, &o);
            OffsetRect(&r, o.x, o.y);
        }
    }
    HWND dlg = CreateWindowEx(ex, cls, t->caption ? t->caption : "", style, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, child ? parent : owner, nullptr, inst, (LPVOID)param);
    if (!dlg) {
        log_line("dialog: the window of class %s could not be made", printable(cls).c_str());
        return nullptr;
    }
    HFONT font = nullptr;
    // Points become pixels at 96 per inch: 8 points give (768 + 36) / 72 = 11. The minus sign asks
    // CreateFont for that character height rather than a cell height.
    if ((t->style & DS_SETFONT) && t->point_size)
        font = CreateFont(-MulDiv(t->point_size, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                          0, DEFAULT_PITCH | FF_DONTCARE, t->face ? t->face : "");
    {
        Lock lk;
        // Each creation also sweeps out records whose windows are gone; their fonts are deleted
        // once the lock is released.
        purge_locked(stale);
        DlgRecord rec;
        rec.own_font = font;
        g_dialogs[dlg] = rec;
    }
    for (HFONT f : stale) DeleteObject(f);
    // Stored only after CreateWindowEx has returned, so the dialog procedure does not see the
    // messages sent during the window's creation, such as WM_NCCREATE.
    SetWindowLongPtr(dlg, DWLP_DLGPROC, (LONG_PTR)proc);
    if (font) SendMessage(dlg, WM_SETFONT, (WPARAM)font, FALSE);
    for (int i = 0; i < t->item_count; i++) {
        const DLGITEMTEMPLATE& it = t->items[i];
        RECT ir = units_to_pixels(it.x, it.y, it.cx, it.cy);
        // An item without a class name counts as a failed one. The id travels in the menu
        // argument, which for a child window means its control id, cut to 16 bits.
        HWND item = it.class_name ? CreateWindowEx(it.ex_style | WS_EX_NOPARENTNOTIFY, it.class_name,
                                                   it.text ? it.text : "", it.style | WS_CHILD, ir.left,
                                                   ir.top, ir.right - ir.left, ir.bottom - ir.top, dlg,
                                                   (HMENU)(uintptr_t)(WORD)it.id, inst, nullptr)
                                  : nullptr;
        if (!item) {
            log_line("dialog: item %d (id %d) of class %s could not be made", i, (int)(WORD)it.id,
                     printable(it.class_name).c_str());
            // One failed item gives up the whole dialog. Destroying the window also frees the
            // font, through WM_NCDESTROY in DefDlgProc.
            if (IsWindow(dlg)) DestroyWindow(dlg);
            return nullptr;
        }
        if (font) SendMessage(item, WM_SETFONT, (WPARAM)font, FALSE);
        if (!IsWindow(dlg)) return nullptr;
    }
    // The template's default push button is the dialog's default button until DM_SETDEFID changes it.
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) {
            // Read before the lock is taken, so that no public window call runs under it.
            int id = GetDlgCtrlID(c);
            Lock lk;
            auto it = g_dialogs.find(dlg);
            if (it != g_dialogs.end()) it->second.def_id = id;
            break;
        }
    HWND first = first_tab_item(dlg);
    // A nonzero answer asks for the focus to go to the first tab item; zero leaves it where the
    // procedure put it. The item is checked again because the handler may have destroyed it.
    if (SendMessage(dlg, WM_INITDIALOG, (WPARAM)first, param) && first && IsWindow(first)) SetFocus(first);
    if (!IsWindow(dlg)) return nullptr;
    if (t->style & WS_VISIBLE) ShowWindow(dlg, child ? SW_SHOWNA : SW_SHOWNORMAL);
    return IsWindow(dlg) ? dlg : nullptr;
}

HWND CreateDialogParam(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    LPCDLGTEMPLATE t = win_find_dialog_template(inst, name);
    if (!t) {
        log_line("dialog: no template %s in the module's tables", printable(name).c_str());
        return nullptr;
    }
    return CreateDialogIndirectParam(inst, t, parent, proc, param);
}

// ---- Tab order ----

namespace {

// Tests the item's own style bit rather than IsWindowVisible, which also depends on the parents:
// during creation the dialog is still hidden, yet its items must count.
bool tab_candidate(HWND h) {
    LONG_PTR s = GetWindowLongPtr(h, GWL_STYLE);
    return (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

// The dialog's items in tab order: children in z-order, descending into visible, enabled children that
// are dialogs of their own (WS_EX_CONTROLPARENT) instead of counting them.
void tab_walk(HWND parent, std::vector<HWND>& out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // A hidden or disabled nested dialog is skipped here together with everything inside it.
        if (!tab_candidate(c)) continue;
        if (GetWindowLongPtr(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)
            tab_walk(c, out);
        else
            out.push_back(c);
    }
}

HWND first_tab_item(HWND dialog) {
    return GetNextDlgTabItem(dialog, nullptr, FALSE);
}

bool is_tabstop(HWND h) {
    return (GetWindowLongPtr(h, GWL_STYLE) & WS_TABSTOP) != 0;
}

}  // namespace

// Steps through the flattened tab order from `control`, wrapping at the ends, to the next
// WS_TABSTOP item. When there is no other, `control` itself comes back, so the result is null if
// it was null.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog)) return nullptr;
    std::vector<HWND> all;
    tab_walk(dialog, all);
    int n = (int)all.size();
    int at = -1;
    for (int i = 0; i < n; i++)
        if (all[i] == control) at = i;
    int step = previous ? -1 : 1;
    // A control that is null or not in the list starts the search just outside it: -1 makes the
    // first step land on 0, and `n` makes a backward step land on n - 1.
    if (at < 0) at = previous ? n : -1;
    for (int k = 1; k <= n; k++) {
        // Adding n after the first remainder keeps the index from going negative: with 3 items,
        // one step back from 0 gives -1, then 2.
        HWND h = all[(size_t)(((at + step * k) % n + n) % n)];
        if (h == control) break;
        if (is_tabstop(h)) return h;
    }
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog)) return nullptr;
    if (!control || !IsChild(dialog, control)) return GetNextDlgTabItem(dialog, nullptr, previous);
    // The group: from the nearest WS_GROUP sibling at or before the control to the next WS_GROUP one.
    HWND parent = GetParent(control);
    std::vector<HWND> group;
    bool seen = false;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // A WS_GROUP sibling begins a new group: before the control is met it discards what was
        // collected, afterwards it ends the walk. With A and C carrying WS_GROUP among A, B, C, D,
        // control B yields A, B and control D yields C, D.
        bool starts = (GetWindowLongPtr(c, GWL_STYLE) & WS_GROUP) != 0;
        if (starts) {
            if (seen) break;
            group.clear();
        }
        if (c == control) seen = true;
        group.push_back(c);
    }
    int n = (int)group.size();
    int at = (int)(std::find(group.begin(), group.end(), control) - group.begin());
    int step = previous ? -1 : 1;
    // Stops before k reaches n, so the control is not offered as its own successor; hidden and
    // disabled members are passed over, and WS_TABSTOP plays no part.
    for (int k = 1; k < n; k++) {
        HWND h = group[(size_t)(((at + step * k) % n + n) % n)];
        if (tab_candidate(h)) return h;
    }
    return control;
}

// ---- The default dialog procedure ----

namespace {

// For these messages the dialog procedure's return value is itself the answer, such as a brush.
// For others it only says whether the message was handled, and the answer is in DWLP_MSGRESULT.
bool answers_itself(UINT msg) {
    return msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC);
}

void set_record_font(HWND h, HFONT f) {
    Lock lk;
    auto it = g_dialogs.find(h);
    // Only remembers the font for WM_GETFONT; the font deleted with the dialog is kept separately
    // in own_font.
    if (it != g_dialogs.end()) it->second.font = f;
}

HFONT record_font(HWND h) {
    Lock lk;
    auto it = g_dialogs.find(h);
    return it == g_dialogs.end() ? nullptr : it->second.font;
}

// The push button that Enter would press shows as the default one: the focused push button, else the
// dialog's default button (DM_GETDEFID). Every other default-looking button of the dialog goes plain.
void show_default_button(HWND dialog, HWND focus) {
    UINT code = focus ? (UINT)SendMessage(focus, WM_GETDLGCODE, 0, 0) : 0;
    HWND want = nullptr;
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        want = focus;
    } else {
        LRESULT d = SendMessage(dialog, DM_GETDEFID, 0, 0);
        if (HIWORD(d) == DC_HASDEFID) want = GetDlgItem(dialog, LOWORD(d));
    }
    // The buttons are collected first and restyled afterwards, so the sibling walk is over before
    // BM_SETSTYLE runs any of their code.
    std::vector<HWND> plain;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (c != want && (SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) plain.push_back(c);
    for (HWND c : plain) SendMessage(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    // Only a plain push button is promoted; one that is already the default is not restyled again.
    if (want && (SendMessage(want, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON))
        SendMessage(want, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

void focus_item(HWND dialog, HWND target) {
    // A target outside the dialog is ignored, as it may come straight from the sender of
    // WM_NEXTDLGCTL.
    if (!target || !IsWindow(target) || (target != dialog && !IsChild(dialog, target))) return;
    SetFocus(target);
    UINT code = (UINT)SendMessage(target, WM_GETDLGCODE, 0, 0);
    // Selects the whole text, so that typing after a move into an edit field replaces it.
    if (code & DLGC_HASSETSEL) SendMessage(target, EM_SETSEL, 0, -1);
    // An item inside a nested dialog leaves this dialog's default button alone, since only direct
    // children are handled there.
    if (GetParent(target) == dialog) show_default_button(dialog, target);
}

// The focus comes back to the item that had it when the dialog lost it, else to the first tab item.
bool restore_focus(HWND dialog) {
    HWND saved = nullptr;
    {
        Lock lk;
        auto it = g_dialogs.find(dialog);
        if (it != g_dialogs.end()) saved = it->second.saved_focus;
    }
    // The saved item may have been destroyed, hidden or disabled while the dialog was inactive;
    // SetFocus on it would then leave the keyboard without a usable item.
    if (!saved || !IsChild(dialog, saved) || !IsWindowEnabled(saved) || !IsWindowVisible(saved))
        saved = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (saved) SetFocus(saved);
    return saved != nullptr;
}

}  // namespace

// Edit fields and list boxes get the window colours, the rest the button face colours. The brush
// belongs to the system and must not be deleted.
LRESULT win::default_ctlcolor(UINT msg, HDC hdc) {
    bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    int bg = window ? COLOR_WINDOW : COLOR_BTNFACE;
    SetTextColor(hdc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(hdc, GetSysColor(bg));
    return (LRESULT)GetSysColorBrush(bg);
}

// Offers each message to the dialog procedure first; a nonzero return ends it there, and zero
// falls through to the default handling below. Without a procedure only the defaults run.
LRESULT DefDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    DLGPROC proc = (DLGPROC)GetWindowLongPtr(h, DWLP_DLGPROC);
    if (proc) {
        // Cleared first, so that a procedure returning nonzero without setting a result yields 0
        // and not the value left by an earlier message.
        SetWindowLongPtr(h, DWLP_MSGRESULT, 0);
        WIN_ASSERT_UNLOCKED();
        INT_PTR r = proc(h, msg, wp, lp);
        if (r) return answers_itself(msg) ? (LRESULT)r : GetWindowLongPtr(h, DWLP_MSGRESULT);
        // The procedure may have destroyed the dialog and still returned 0; the defaults below
        // need a live window.
        if (!IsWindow(h)) return 0;
    }
    switch (msg) {
        case WM_INITDIALOG:
            return 0;
        case WM_ERASEBKGND: {
            // The brush comes from the procedure's WM_CTLCOLORDLG answer, then from the class,
            // then from the button face colour. The procedure is called directly, so its return
            // value is taken as the brush.
            HBRUSH b = proc ? (HBRUSH)proc(h, WM_CTLCOLORDLG, wp, (LPARAM)h) : nullptr;
            if (!b) b = (HBRUSH)GetClassLongPtr(h, GCLP_HBRBACKGROUND);
            if (!b) b = GetSysColorBrush(COLOR_BTNFACE);
            RECT r;
            GetClientRect(h, &r);
            FillRect((HDC)wp, &r, b);
            return 1;
        }
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(h, IDCANCEL);
            // Closing acts as a click on Cancel: a disabled Cancel button blocks it, while a
            // dialog without one still gets the command, with a null lParam. The dialog is not
            // destroyed here.
            if (!cancel || IsWindowEnabled(cancel))
                PostMessage(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
            return 0;
        }
        case DM_SETDEFID: {
            Lock lk;
            auto it = g_dialogs.find(h);
            if (it == g_dialogs.end()) return FALSE;
            // Id 0 means none set, so sending it brings back the search for a default-looking
            // button in DM_GETDEFID.
            it->second.def_id = (int)(WORD)wp;
            return TRUE;
        }
        case DM_GETDEFID: {
            {
                // The lock covers only this lookup; it must be released before the loop below
                // sends messages to the buttons.
                Lock lk;
                auto it = g_dialogs.find(h);
                if (it != g_dialogs.end() && it->second.def_id)
                    return MAKELRESULT(it->second.def_id, DC_HASDEFID);
            }
            for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                if (SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
                    return MAKELRESULT(GetDlgCtrlID(c), DC_HASDEFID);
            return 0;
        }
        case WM_NEXTDLGCTL: {
            HWND target;
            // A nonzero low word means that wParam is the target window itself; otherwise wParam
            // only gives the direction, nonzero for backwards.
            if (LOWORD(lp)) {
                target = (HWND)wp;
            } else {
                HWND f = GetFocus();
                target = GetNextDlgTabItem(h, IsChild(h, f) ? f : nullptr, wp != 0);
            }
            focus_item(h, target);
            return 0;
        }
        case WM_SETFOCUS:
            restore_focus(h);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND f = GetFocus();
                // A focus outside the dialog is not recorded, so the last item remembered stays in
                // place.
                if (f && IsChild(h, f)) {
                    Lock lk;
                    auto it = g_dialogs.find(h);
                    if (it != g_dialogs.end()) it->second.saved_focus = f;
                }
            } else {
                HWND f = GetFocus();
                // A focus already inside the dialog is left alone. When no item can take it, the
                // dialog takes it itself, so that keys still reach it.
                if ((!f || (f != h && !IsChild(h, f))) && !restore_focus(h)) SetFocus(h);
            }
            return 0;
        case WM_SETFONT:
            set_record_font(h, (HFONT)wp);
            return 0;
        case WM_GETFONT:
            return (LRESULT)record_font(h);
        case WM_NCDESTROY: {
            HFONT own = nullptr;
            {
                Lock lk;
                auto it = g_dialogs.find(h);
                if (it != g_dialogs.end()) {
                    // The font handle is taken out together with the record under the lock and
                    // deleted after it; DefWindowProc still has to see this message.
                    own = it->second.own_font;
                    g_dialogs.erase(it);
                }
            }
            if (own) DeleteObject(own);
            return DefWindowProc(h, msg, wp, lp);
        }
        default:
            return DefWindowProc(h, msg, wp, lp);
    }
}

// ---- Modal dialogs ----

INT_PTR DialogBoxIndirectParam(HINSTANCE inst, LPCDLGTEMPLATE t, HWND owner, DLGPROC proc, LPARAM param) {
    if (owner && !IsWindow(owner)) {
        log_line("dialog: the owner window of a modal dialog does not exist");
        return -1;
    }
    // The whole top-level window is to be disabled, not just the control that was passed in.
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    if (!t) {
        log_line("dialog: no template");
        return -1;
    }
    // A shallow copy, because the template is const; the items are still shared. Hiding it keeps
    // the dialog off the screen until the owner is disabled and EndDialog has been checked for.
    DLGTEMPLATE hidden = *t;
    hidden.style &= ~WS_VISIBLE;
    HWND d = CreateDialogIndirectParam(inst, &hidden, top, proc, param);
    if (!d) return -1;
    // Remembers whether this call did the disabling, so that an owner already disabled, for
    // instance by an outer modal dialog, is not enabled too early.
    bool disabled = top && IsWindowEnabled(top);
    if (disabled) EnableWindow(top, FALSE);
    WIN_MODAL m{};
    m.dialog = d;
    bool run;
    {
        Lock lk;
        auto it = g_dialogs.find(d);
        // The procedure may have called EndDialog during WM_INITDIALOG; the dialog is then neither
        // shown nor run, and its result is picked up below.
        run = it != g_dialogs.end() && !it->second.ended;
        if (run) it->second.modal = &m;
    }
    if (run) {
        ShowWindow(d, SW_SHOWNORMAL);
        win_modal_run(&m);
    }
    // Stays -1 when the record has gone with its window or the loop ended without EndDialog.
    INT_PTR result = -1;
    {
        Lock lk;
        auto it = g_dialogs.find(d);
        if (it != g_dialogs.end()) {
            // `m` dies with this function, so a later EndDialog must not find a pointer to it.
            it->second.modal = nullptr;
            if (it->second.ended) result = it->second.result;
        }
    }
    // The owner is enabled before the dialog is destroyed, because a disabled window cannot be
    // activated and activation would pass to some other window.
    if (disabled) EnableWindow(top, TRUE);
    if (IsWindow(d)) DestroyWindow(d);
    return result;
}

INT_PTR DialogBoxParam(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    LPCDLGTEMPLATE t = win_find_dialog_template(inst, name);
    if (!t) {
        log_line("dialog: no template %s in the module's tables", printable(name).c_str());
        return -1;
    }
    return DialogBoxIndirectParam(inst, t, owner, proc, param);
}

// Records the result and ends a running modal loop but does not destroy the dialog:
// DialogBoxIndirectParam does that for a modal one, and a modeless one remains.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    WIN_MODAL* m = nullptr;
    {
        Lock lk;
        auto it = g_dialogs.find(dialog);
        if (it == g_dialogs.end() || !get_window(dialog)) return FALSE;
        it->second.ended = true;
        it->second.result = result;
        m = it->second.modal;
    }
    // Called after the lock is released, with the pointer copied out under it.
    if (m) win_modal_end(m, result);
    return TRUE;
}

// ---- Keyboard ----

namespace {

bool is_push_button(UINT code) {
    return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// Enter and Esc: WM_COMMAND of the button's id to the button's parent (the dialog when there is no such
// button); nothing for a disabled button.
void press(HWND dialog, HWND button, int id) {
    if (button && !IsWindowEnabled(button)) return;
    HWND to = button ? GetParent(button) : dialog;
    SendMessage(to, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

}  // namespace

namespace {

// The mnemonic of a label, the character DrawText underlines in it, or 0.
char mnemonic_of(const std::string& text) {
    int at = prefix_index(text.data(), (int)text.size());
    return at < 0 ? 0 : text[(size_t)at];
}

bool same_letter(char a, char b) {
    // Setting bit 0x20 folds ASCII capitals to small letters: 'F' (0x46) becomes 0x66. The range
    // test limits this to letters; otherwise '@' (0x40) and '`' (0x60) would match. Below 'a' the
    // unsigned subtraction wraps to a huge number and fails it.
    return a && b && (a == b || ((unsigned)(a | 0x20) - 'a' < 26 && (a | 0x20) == (b | 0x20)));
}

// A mnemonic key: the next item after the focus (in tab order, wrapping) whose label carries it. A button
// takes the focus and is clicked; a label or group box hands the focus to the next tab item after it.
// Items that edit text (DLGC_HASSETSEL, DLGC_WANTCHARS) have no mnemonic of their own. Returns whether one
// matched.
bool press_mnemonic(HWND dialog, HWND focus, char ch) {
    std::vector<HWND> all;
    tab_walk(dialog, all);
    int n = (int)all.size();
    int at = -1;
    for (int i = 0; i < n; i++)
        if (all[i] == focus) at = i;
    for (int k = 1; k <= n; k++) {
        // With no focus in the list `at` is -1 and the search begins at item 0. At k = n it comes
        // back to the focused item, which can thus match its own mnemonic last.
        HWND h = all[(size_t)((at + k) % n + n) % n];
        UINT code = (UINT)SendMessage(h, WM_GETDLGCODE, 0, 0);
        if (code & (DLGC_HASSETSEL | DLGC_WANTCHARS) || !(code & (DLGC_BUTTON | DLGC_STATIC))) continue;
        int len = GetWindowTextLength(h);
        // One extra character leaves room for the terminating null GetWindowText writes; the
        // resize then cuts the string to the length really copied.
        std::string text((size_t)len + 1, '\0');
        text.resize((size_t)GetWindowText(h, text.data(), len + 1));
        if (!same_letter(mnemonic_of(text), ch)) continue;
        if (code & DLGC_STATIC) {
            focus_item(dialog, GetNextDlgTabItem(dialog, h, FALSE));
        } else {
            focus_item(dialog, h);
            SendMessage(h, BM_CLICK, 0, 0);
        }
        return true;
    }
    return false;
}

}  // namespace

// TRUE means the message has been dealt with, including by the dispatch at the end, so the caller
// must not translate or dispatch it again. FALSE is returned for messages that do not belong to
// the dialog.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    if (!msg || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    bool (*filter)(HWND, const MSG*) = nullptr;
    {
        Lock lk;
        auto it = g_dialogs.find(dialog);
        if (it != g_dialogs.end()) filter = it->second.key_filter;
    }
    // The pointer was copied out so that the filter runs without the lock; it goes before all
    // other keyboard handling and can consume the message.
    if (filter && filter(dialog, msg)) return TRUE;
    if (msg->message == WM_SYSCHAR || msg->message == WM_CHAR) {
        HWND f = GetFocus();
        if (f && f != dialog && !IsChild(dialog, f)) f = nullptr;
        UINT code = f ? (UINT)SendMessage(f, WM_GETDLGCODE, msg->wParam, (LPARAM)msg) : 0;
        bool wants = (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) != 0;
        char ch = (char)(BYTE)msg->wParam;
        // With Alt (WM_SYSCHAR) a mnemonic is always tried; a plain character only when the
        // focused item does not want characters, so typing in an edit field is not taken as a
        // shortcut. Unmatched characters are dispatched normally.
        if ((msg->message == WM_SYSCHAR || !wants) && ch > ' ' && press_mnemonic(dialog, f, ch)) return TRUE;
    }
    if (msg->message == WM_KEYDOWN) {
        HWND f = GetFocus();
        if (f && f != dialog && !IsChild(dialog, f)) f = nullptr;
        UINT vk = (UINT)msg->wParam;
        // The key and the message go along so that the control can answer for this particular key.
        UINT code = f ? (UINT)SendMessage(f, WM_GETDLGCODE, vk, (LPARAM)msg) : 0;
        if (!(code & DLGC_WANTALLKEYS)) {
            switch (vk) {
                case VK_RETURN: {
                    if (f && is_push_button(code)) {
                        press(dialog, f, GetDlgCtrlID(f));
                        return TRUE;
                    }
                    LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
                    // With no default button the key acts as IDOK, even if no such button exists;
                    // press then sends the command to the dialog itself.
                    int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                    press(dialog, GetDlgItem(dialog, id), id);
                    return TRUE;
                }
                case VK_ESCAPE:
                    press(dialog, GetDlgItem(dialog, IDCANCEL), IDCANCEL);
                    return TRUE;
                case VK_TAB:
                    // Leaving the switch here sends the key on to the control through the dispatch
                    // at the end.
                    if (code & DLGC_WANTTAB) break;
                    SendMessage(dialog, WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, 0);
                    return TRUE;
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) break;
                    HWND next = GetNextDlgGroupItem(dialog, f, vk == VK_LEFT || vk == VK_UP);
                    if (next && next != f) {
                        // TRUE in lParam marks wParam as a window, not a direction.
                        SendMessage(dialog, WM_NEXTDLGCTL, (WPARAM)next, TRUE);
                        // Radio buttons are also clicked, so that the choice follows the arrow
                        // keys; other items only take the focus.
                        if (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                            SendMessage(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                default:
                    break;
            }
        }
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

// ---- Buttons by id ----

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessage(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    // A missing button reads as 0, the same as an unchecked one.
    return c ? (UINT)SendMessage(c, BM_GETCHECK, 0, 0) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!IsWindow(dialog)) return FALSE;
    std::vector<HWND> items;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        int id = GetDlgCtrlID(c);
        // The buttons are gathered before any of them is sent a message. With ids 101 to 103 and
        // `check` 102, 102 is set and the others cleared; a `check` outside the range clears them
        // all.
        if (id >= first && id <= last) items.push_back(c);
    }
    for (HWND c : items) SendMessage(c, BM_SETCHECK, GetDlgCtrlID(c) == check ? 1 : 0, 0);
    return TRUE;
}
