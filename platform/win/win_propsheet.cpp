// The property sheet: a modal dialog made from a template built here (tab strip, OK, Cancel, Help) whose
// pages are child dialogs made from their own templates the first time they are shown.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win_internal.h"

namespace {

// Layout in dialog units: the tab strip above the page area, the buttons below it.
constexpr int TAB_X = 4, TAB_Y = 4, TAB_H = 14;
// The page area starts three units below the strip: 4 + 14 + 3 = 21.
constexpr int AREA_X = 7, AREA_Y = TAB_Y + TAB_H + 3;
constexpr int BUTTON_W = 50, BUTTON_H = 14, BUTTON_GAP = 4, MARGIN = 7;
// Pixels of a tab beside its title, and the least width of a tab.
constexpr int TAB_PAD = 16, TAB_MIN = 40;
// Room for a title loaded from a string resource, its terminating zero included; LoadString cuts
// longer ones. Titles given as plain text do not pass through this buffer.
constexpr size_t TITLE_SIZE = 128;

// The state of one open sheet, shared by the sheet, its tab strip and its pages. It lives on the
// stack of PropertySheet for the length of the modal call. The vectors run in parallel, one entry
// per page, and must not grow once the dialog runs, because page dialogs are given the addresses
// of elements.
struct Sheet {
    PROPSHEETHEADER header{};
    std::vector<PROPSHEETPAGE> pages;  // the copies handed to the pages
    std::vector<const DLGTEMPLATE*> templates;
    std::vector<DLGTEMPLATE> page_templates;  // the pages' templates made into child dialogs
    std::vector<std::string> titles;
    std::vector<HWND> windows;  // null until a page is first shown
    // Stays -1 until the first page is shown; code that uses it as an index relies on a page being
    // shown or checks first.
    int current = -1;
    int area_cx = 0, area_cy = 0;  // the page area, dialog units
    int cx = 0;                    // the sheet's client width, dialog units
    HWND hwnd = nullptr;
};

// Gives null until WM_INITDIALOG has stored the pointer, so the window procedures have to cope
// with a null result.
Sheet* sheet_of(HWND sheet) {
    return reinterpret_cast<Sheet*>(GetWindowLongPtr(sheet, DWLP_USER));
}

// A text pointer may also be a resource number, which IS_INTRESOURCE tells apart by its high bits
// being zero; that number is looked up in the module's strings. Null gives an empty text.
std::string text_or_string(HINSTANCE instance, LPCSTR text) {
    if (!text) return "";
    if (!IS_INTRESOURCE(text)) return text;
    char buf[TITLE_SIZE];
    if (LoadString(instance, (UINT)(uintptr_t)text, buf, sizeof buf) == 0)
        win::log_line("property sheet: string %u of the module is missing; an empty text is shown",
                      (unsigned)(uintptr_t)text);
    return buf;
}

// Makes a template name fit for the log: a numeric name is not a pointer to characters and must
// not be printed as one, so number 101 becomes #101.
std::string printable(LPCSTR name) {
    if (!name) return "(none)";
    if (IS_INTRESOURCE(name)) return "#" + std::to_string((unsigned)(uintptr_t)name);
    return name;
}

// Converts a place and size in dialog units to a rectangle in pixels.
RECT unit_rect(int x, int y, int cx, int cy) {
    RECT r{x, y, x + cx, y + cy};
    MapDialogRect(nullptr, &r);
    return r;
}

// Sends a page notification and returns the page's answer. The page must already have been made,
// as its window is taken from the list unchecked. The record is on the stack, which is enough
// because SendMessage returns only after the page has handled it.
LRESULT notify(Sheet* s, int index, UINT code, LPARAM lparam) {
    PSHNOTIFY n{};
    n.hdr.hwndFrom = s->hwnd;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = lparam;
    return SendMessage(s->windows[(size_t)index], WM_NOTIFY, 0, (LPARAM)&n);
}

// Makes page `index` (hidden) over the page area. False (logged) when it cannot be made.
bool make_page(Sheet* s, int index) {
    size_t i = (size_t)index;
    const PROPSHEETPAGE& p = s->pages[i];
    // The page receives the address of its own record in s->pages as the WM_INITDIALOG parameter,
    // so that record has to stay in place while the page lives.
    HWND page = CreateDialogIndirectParam(p.hInstance, &s->page_templates[i], s->hwnd, p.pfnDlgProc,
                                          (LPARAM)&s->pages[i]);
    if (!page) {
        win::log_line("property sheet: page %d (template %s) cannot be made", index + 1,
                      printable(p.pszTemplate).c_str());
        return false;
    }
    RECT r = unit_rect(AREA_X, AREA_Y, s->area_cx, s->area_cy);
    // Every page gets the size of the whole page area, however small its own template is.
    SetWindowPos(page, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    s->windows[i] = page;
    return true;
}

// Shows page `index`: the shown page is asked first (PSN_KILLACTIVE) when `ask`. False when there is no
// such page, it cannot be made or the shown page keeps itself.
bool select_page(Sheet* s, int index, bool ask) {
    if (index < 0 || (size_t)index >= s->pages.size()) return false;
    // Choosing the page already shown succeeds without any notification or repaint.
    if (index == s->current) return true;
    // Asked before anything changes, so a page that answers nonzero stays up untouched.
    if (s->current >= 0 && ask && notify(s, s->current, PSN_KILLACTIVE, 0) != 0) return false;
    // The new page is made before the old one is hidden, so a failure still leaves a page on view.
    if (!s->windows[(size_t)index] && !make_page(s, index)) {
        if (s->current >= 0 && ask) notify(s, s->current, PSN_SETACTIVE, 0);  // it stays the shown page
        return false;
    }
    if (s->current >= 0) ShowWindow(s->windows[(size_t)s->current], SW_HIDE);
    s->current = index;
    HWND page = s->windows[(size_t)index];
    ShowWindow(page, SW_SHOW);
    // The Help button exists only on sheets with PSH_HASHELP, and is enabled only for pages that
    // offer help.
    if (HWND help = GetDlgItem(s->hwnd, IDHELP))
        EnableWindow(help, (s->pages[(size_t)index].dwFlags & PSP_HASHELP) != 0);
    // The strip draws the shown tab differently, so a change of page has to repaint it.
    InvalidateRect(GetDlgItem(s->hwnd, PSH_ID_TABS), nullptr, TRUE);
    // Sent once the page is current and visible, so a handler that asks the sheet for its current
    // page gets itself.
    notify(s, index, PSN_SETACTIVE, 0);
    // Focus goes to the page's first tab stop, or to the page itself when it has none.
    HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
    SetFocus(first ? first : page);
    return true;
}

// The shown page must first agree to be left; then each page that was ever shown gets PSN_APPLY in
// page order. With three pages of which the second was never opened, only the first and third are
// told. A refusal keeps the sheet open, but pages before the refusing one have already applied by
// then.
void press_ok(Sheet* s) {
    if (notify(s, s->current, PSN_KILLACTIVE, 0) != 0) return;
    for (size_t i = 0; i < s->pages.size(); i++) {
        if (!s->windows[i]) continue;
        LRESULT r = notify(s, (int)i, PSN_APPLY, TRUE);
        if (r == PSNRET_INVALID) {
            // Brings up the page that refused. The shown page has already answered PSN_KILLACTIVE
            // above, so it is not asked again.
            select_page(s, (int)i, false);
            return;
        }
        if (r == PSNRET_INVALID_NOCHANGEPAGE) return;
    }
    EndDialog(s->hwnd, 1);
}

// Only the shown page can veto the cancel; after that every page made so far is told to drop its
// changes, and the sheet ends with 0.
void press_cancel(Sheet* s) {
    if (notify(s, s->current, PSN_QUERYCANCEL, 0) != 0) return;
    for (size_t i = 0; i < s->pages.size(); i++) {
        if (s->windows[i]) notify(s, (int)i, PSN_RESET, FALSE);
    }
    EndDialog(s->hwnd, 0);
}

// Raised edges of a rectangle: light left and top, dark right and bottom (each side optional).
void edges(HDC dc, const RECT& r, bool top, bool bottom) {
    // System colour brushes belong to the system, so they are not deleted here.
    HBRUSH light = GetSysColorBrush(COLOR_BTNHIGHLIGHT), dark = GetSysColorBrush(COLOR_BTNSHADOW);
    RECT e{r.left, r.top, r.left + 1, r.bottom};
    FillRect(dc, &e, light);
    if (top) {
        e = RECT{r.left, r.top, r.right, r.top + 1};
        FillRect(dc, &e, light);
    }
    e = RECT{r.right - 1, r.top, r.right, r.bottom};
    FillRect(dc, &e, dark);
    if (bottom) {
        e = RECT{r.left, r.bottom - 1, r.right, r.bottom};
        FillRect(dc, &e, dark);
    }
}

// The tabs' rectangles in the strip's client coordinates.
std::vector<RECT> tab_rects(Sheet* s, HWND strip) {
    std::vector<RECT> out;
    RECT client;
    GetClientRect(strip, &client);
    HDC dc = GetDC(strip);
    // The titles must be measured in the sheet's font, the one they are drawn in, or the tabs
    // would not fit their text.
    HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessage(s->hwnd, WM_GETFONT, 0, 0));
    int x = 2;
    for (const std::string& t : s->titles) {
        SIZE size{};
        GetTextExtentPoint32(dc, t.c_str(), (int)t.size(), &size);
        // A title 20 pixels wide gives 36 with its padding and is raised to 40; one of 50 gives
        // 66.
        int w = size.cx + TAB_PAD < TAB_MIN ? TAB_MIN : size.cx + TAB_PAD;
        out.push_back(RECT{x, 2, x + w, client.bottom});
        x += w;
    }
    // The earlier font goes back into the DC before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(strip, dc);
    return out;
}

// Draws the tab strip and turns clicks into page changes. It keeps no state: the tabs are worked
// out afresh from the titles for each click and paint, so both use the same rectangles.
LRESULT tabs_proc(HWND strip, UINT msg, WPARAM wp, LPARAM lp) {
    Sheet* s = sheet_of(GetParent(strip));
    // The strip is created before the sheet handles WM_INITDIALOG, so its first messages arrive
    // when there is no Sheet yet.
    if (!s) return DefWindowProc(strip, msg, wp, lp);
    switch (msg) {
        case WM_LBUTTONDOWN: {
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            std::vector<RECT> tabs = tab_rects(s, strip);
            for (size_t i = 0; i < tabs.size(); i++) {
                // At most one tab can match, since the tabs adjoin and PtInRect leaves out the
                // right edge. The change goes through the sheet's message so that the shown page
                // is asked first.
                if (PtInRect(&tabs[i], pt)) SendMessage(s->hwnd, PSM_SETCURSEL, i, 0);
            }
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(strip, &ps);
            RECT client;
            GetClientRect(strip, &client);
            FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
            RECT base{0, client.bottom - 1, client.right, client.bottom};
            FillRect(dc, &base, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
            HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessage(s->hwnd, WM_GETFONT, 0, 0));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            std::vector<RECT> tabs = tab_rects(s, strip);
            for (size_t i = 0; i < tabs.size(); i++) {
                RECT r = tabs[i];
                bool shown = (int)i == s->current;
                if (shown) {
                    // The shown tab grows by two pixels at the left, right and top, which is why
                    // the strip leaves a margin of 2: a first tab from 2 to 42 is drawn from 0 to
                    // 44, with its top at 0.
                    InflateRect(&r, 2, 0);
                    r.top -= 2;
                    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));  // covers the base line under it
                } else {
                    // Stops one row short so that the base line stays visible under the tabs that
                    // are not shown.
                    r.bottom -= 1;
                }
                edges(dc, r, true, false);
                RECT text = r;
                if (!shown) OffsetRect(&text, 0, 1);
                DrawText(dc, s->titles[i].c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
            SelectObject(dc, old);
            EndPaint(strip, &ps);
            return 0;
        }
    }
    return DefWindowProc(strip, msg, wp, lp);
}

// The page keys: Ctrl+Tab and Ctrl+PageDown show the next page, Ctrl+Shift+Tab and Ctrl+PageUp the one
// before (wrapping), through PSM_SETCURSEL as a click on the tab does.
bool page_keys(HWND hwnd, const MSG* msg) {
    // The high bit of GetKeyState is set while the key is down. Without Ctrl, or for other
    // messages, the key is left to the dialog.
    if (msg->message != WM_KEYDOWN || !(GetKeyState(VK_CONTROL) & 0x8000)) return false;
    int step;
    switch (msg->wParam) {
        case VK_TAB:
            step = (GetKeyState(VK_SHIFT) & 0x8000) ? -1 : 1;
            break;
        case VK_NEXT:
            step = 1;
            break;
        case VK_PRIOR:
            step = -1;
            break;
        default:
            return false;
    }
    Sheet* s = sheet_of(hwnd);
    if (!s || s->current < 0) return false;
    int n = (int)s->pages.size();
    // Adding n keeps the sum from going negative when stepping back: with three pages, page 0 and
    // step -1 give (0 - 1 + 3) % 3 = 2.
    SendMessage(hwnd, PSM_SETCURSEL, (WPARAM)((s->current + step + n) % n), 0);
    // The key counts as used even when the shown page refused to be left.
    return true;
}

// The initializer registers the strip's window class at program start, before a sheet can name it
// in its template; the variable exists just to run it. The background is a system colour index
// plus one, as window classes expect.
[[maybe_unused]] const int g_tabs_class =
    win::add_system_class({WC_PROPSHEET_TABS, 0, tabs_proc, 0, 0, COLOR_BTNFACE + 1, 32512});

// The sheet's dialog procedure. WM_INITDIALOG brings the Sheet in its parameter; later messages
// fetch it from the window.
INT_PTR sheet_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        Sheet* s = reinterpret_cast<Sheet*>(lp);
        s->hwnd = hwnd;
        // Stored before the first page is selected, because making and showing a page sends
        // messages to procedures that look the Sheet up.
        SetWindowLongPtr(hwnd, DWLP_USER, (LONG_PTR)s);
        win::dialog_set_key_filter(hwnd, page_keys);
        // A start page out of range falls back to the first page.
        UINT start = s->header.nStartPage < s->pages.size() ? s->header.nStartPage : 0;
        if (!select_page(s, (int)start, false)) {
            // Without a first page the sheet cannot run: it ends with -1, which PropertySheet logs
            // and returns.
            EndDialog(hwnd, -1);
            return FALSE;
        }
        if ((s->header.dwFlags & PSH_USECALLBACK) && s->header.pfnCallback) {
            s->header.pfnCallback(hwnd, PSCB_INITIALIZED, 0);
        }
        return FALSE;  // the page has the focus
    }
    // Messages that come before WM_INITDIALOG find no Sheet and are left to the default handling.
    Sheet* s = sheet_of(hwnd);
    if (!s) return FALSE;
    switch (msg) {
        case WM_COMMAND:
            switch (LOWORD(wp)) {
                case IDOK:
                    press_ok(s);
                    return TRUE;
                case IDCANCEL:
                    press_cancel(s);
                    return TRUE;
                case IDHELP:
                    notify(s, s->current, PSN_HELP, 0);
                    return TRUE;
            }
            return FALSE;
        case PSM_SETCURSEL:
            // A dialog procedure's return value only says whether the message was handled; the
            // answer for the sender goes into DWLP_MSGRESULT.
            SetWindowLongPtr(hwnd, DWLP_MSGRESULT, select_page(s, (int)wp, true) ? TRUE : FALSE);
            return TRUE;
        case PSM_GETCURRENTPAGEHWND:
            SetWindowLongPtr(hwnd, DWLP_MSGRESULT,
                             (LONG_PTR)(s->current >= 0 ? s->windows[(size_t)s->current] : nullptr));
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // The page area's frame, open at the top where the tab strip's base line is.
            RECT frame =
                unit_rect(TAB_X, TAB_Y + TAB_H, s->cx - 2 * TAB_X, AREA_Y - TAB_Y - TAB_H + s->area_cy + 3);
            // The frame keeps three units clear on all sides of the pages: for an area 100 units
            // high, which spans 21 to 121, it runs from 18 to 124.
            edges(dc, frame, false, true);
            EndPaint(hwnd, &ps);
            return TRUE;
        }
    }
    return FALSE;
}

INT_PTR refuse(const char* why) {
    win::log_line("property sheet: %s", why);
    return -1;
}

}  // namespace

// Checks the header and every page record, builds the templates, then runs the sheet as a modal
// dialog. Returns 1 after OK, 0 after Cancel and -1 when the sheet was refused, could not be shown
// or ended otherwise. Templates are looked up for all pages at the start, so one missing template
// refuses the whole sheet, whereas page windows are made only when needed.
INT_PTR PropertySheet(const PROPSHEETHEADER* h) {
    if (!h || h->dwSize != sizeof(PROPSHEETHEADER)) return refuse("no header, or the header's size is wrong");
    if (!(h->dwFlags & PSH_PROPSHEETPAGE) || !h->ppsp) return refuse("the pages are not given as records");
    if (h->nPages < 1 || h->nPages > PSH_MAX_PAGES) return refuse("no pages, or too many");
    Sheet s;
    s.header = *h;
    for (UINT i = 0; i < h->nPages; i++) {
        const PROPSHEETPAGE& p = h->ppsp[i];
        if (p.dwSize != sizeof(PROPSHEETPAGE)) return refuse("a page record's size is wrong");
        const DLGTEMPLATE* t = win_find_dialog_template(p.hInstance, p.pszTemplate);
        if (!t) {
            win::log_line("property sheet: page %u has no template %s", i + 1,
                          printable(p.pszTemplate).c_str());
            return -1;
        }
        s.pages.push_back(p);
        s.templates.push_back(t);
        std::string title = (p.dwFlags & PSP_USETITLE) ? text_or_string(p.hInstance, p.pszTitle) : "";
        // Without PSP_USETITLE the tab takes the caption of the page's template.
        if (!(p.dwFlags & PSP_USETITLE)) title = t->caption ? t->caption : "";
        s.titles.push_back(title);
        // The page area grows to the widest and the tallest page, which may be two different ones.
        if (t->cx > s.area_cx) s.area_cx = t->cx;
        if (t->cy > s.area_cy) s.area_cy = t->cy;
    }
    s.windows.assign(s.pages.size(), nullptr);
    // Each page a child dialog over the page area, hidden until shown; Tab walks into it.
    for (const DLGTEMPLATE* t : s.templates) {
        DLGTEMPLATE c = *t;
        // Styles of a top-level dialog would give the page its own frame or placement, and
        // WS_VISIBLE would show it before its turn, so they are removed. DS_CONTROL lets the Tab
        // key move between the page's controls and the sheet's buttons.
        c.style = (t->style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE |
                                WS_DISABLED | DS_MODALFRAME | DS_CENTER | DS_ABSALIGN)) |
                  WS_CHILD | DS_CONTROL;
        c.ex_style = t->ex_style & ~WS_EX_DLGMODALFRAME;
        c.x = AREA_X;
        c.y = AREA_Y;
        c.cx = (short)s.area_cx;
        c.cy = (short)s.area_cy;
        s.page_templates.push_back(c);
    }
    // For a page area of 200 by 100 units the sheet is 214 wide and 21 + 100 + 3 + 5 + 14 + 5 =
    // 148 high, with the buttons at 129, five units below the frame.
    const int cx = s.area_cx + 2 * AREA_X, cy = AREA_Y + s.area_cy + 3 + 5 + BUTTON_H + 5;
    const int by = cy - 5 - BUTTON_H;
    s.cx = cx;
    std::vector<DLGITEMTEMPLATE> items;
    // The strip has no WS_TABSTOP, so the Tab key passes it by.
    items.push_back({nullptr, PSH_ID_TABS, WC_PROPSHEET_TABS, WS_VISIBLE, (short)TAB_X, (short)TAB_Y,
                     (short)(cx - 2 * TAB_X), (short)TAB_H, 0});
    const int buttons = (h->dwFlags & PSH_HASHELP) ? 3 : 2;
    // The row of buttons is right-aligned: at width 214 with two buttons it starts at 214 - 7 -
    // 100 - 4 = 103, and Cancel ends at 207, one margin from the edge.
    int bx = cx - MARGIN - buttons * BUTTON_W - (buttons - 1) * BUTTON_GAP;
    struct Button {
        const char* text;
        int id;
        DWORD style;
    } const row[] = {{"OK", IDOK, BS_DEFPUSHBUTTON},
                     {"Cancel", IDCANCEL, BS_PUSHBUTTON},
                     {"&Help", IDHELP, BS_PUSHBUTTON}};
    for (int i = 0; i < buttons; i++) {
        items.push_back({row[i].text, row[i].id, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | row[i].style, (short)bx,
                         (short)by, (short)BUTTON_W, (short)BUTTON_H, 0});
        bx += BUTTON_W + BUTTON_GAP;
    }
    // The frame template holds only a pointer to this text, so the string has to live until the
    // dialog has ended.
    std::string caption = text_or_string(h->hInstance, h->pszCaption);
    DLGTEMPLATE frame{};
    frame.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    frame.cx = (short)cx;
    frame.cy = (short)cy;
    frame.caption = caption.c_str();
    frame.point_size = 8;
    frame.face = "DejaVu Sans Condensed";
    // Taken after the last push_back, since growing the vector could move the items.
    frame.items = items.data();
    frame.item_count = (int)items.size();
    // Returns only once the sheet has ended, which is what allows the Sheet, the items and the
    // caption to be locals here.
    INT_PTR result = DialogBoxIndirectParam(h->hInstance, &frame, h->hwndParent, sheet_proc, (LPARAM)&s);
    if (result == -1)
        win::log_line("property sheet \"%s\": not shown, or ended without OK or Cancel", caption.c_str());
    return result;
}
