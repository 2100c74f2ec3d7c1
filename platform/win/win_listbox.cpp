// The LISTBOX class: a list of text items with one selected (or several with LBS_MULTIPLESEL), sorted on
// request, chosen by clicks, arrow keys and first letters, scrolled by its own bar. The drop-down list of a
// combo box is the same procedure under the class WC_COMBOLBOX: there it only holds and paints the items,
// and the combo box drives it.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win_controls.h"
#include "platform/win/win_internal.h"

namespace win {

namespace {

// The selected flag is used only in multiple mode. A single-selection list records its choice in
// List::cur and leaves every flag false.
struct Item {
    std::string text;
    LONG_PTR data = 0;
    bool selected = false;  // LBS_MULTIPLESEL
};

// State kept per list window. cur is -1 or an index into items, and every insert and delete has to
// shift it. top is brought back into range by update_bar, so code that changes items, top, the
// font or the size calls that afterwards. tracking is true while a press in a single-selection
// list holds the mouse.
struct List {
    std::vector<Item> items;
    int cur = -1;  // the selection (single) or the caret item (multiple)
    int top = 0;   // the first visible item
    bool focus = false;
    bool tracking = false;
    bool in_combo = false;
    HFONT font = nullptr;
    HWND vbar = nullptr;
};

// The tag a combo box's list is created with (its CREATESTRUCT parameter).
int k_combo_tag = 1;

// A combo box's list counts as single whatever its style bits say, so the selected flags stay out
// of use there.
bool multiple(HWND h, const List* l) {
    return !l->in_combo && (ctl_style(h) & LBS_MULTIPLESEL);
}
// Guards each LBN_ notification; a list inside a combo box sends none from here.
bool notifies(HWND h, const List* l) {
    return !l->in_combo && (ctl_style(h) & LBS_NOTIFY);
}

// Rows share one height taken from the font, so row positions are plain multiples of it. A font
// change alters every row position and the page size.
int item_height(HWND h, const List* l) {
    return ctl_font_height(h, l->font);
}

// The client area less the strip the bar covers, if the bar is visible. In a window narrower than
// the bar the width becomes 0, not negative.
RECT list_area(HWND h, const List* l) {
    RECT r;
    GetClientRect(h, &r);
    if (l->vbar && IsWindowVisible(l->vbar)) r.right -= GetSystemMetrics(SM_CXVSCROLL);
    if (r.right < r.left) r.right = r.left;
    return r;
}

// Counts whole rows only: 100 pixels with 16-pixel rows give 6, though paint also draws the
// cut-off seventh. The minimum of 1 keeps paging and scrolling arithmetic valid in a very low
// window.
int visible_items(HWND h, const List* l) {
    RECT r = list_area(h, l);
    return std::max(1, (int)(r.bottom - r.top) / item_height(h, l));
}

// Brings top into range and then shows the result on the bar. With 10 items and 4 visible the last
// allowed top is 6, so the final page stays full. The clamp runs even without a bar, and callers
// rely on it: they may store any top first and call this next.
void update_bar(HWND h, List* l) {
    int count = (int)l->items.size(), vis = visible_items(h, l);
    l->top = std::clamp(l->top, 0, std::max(0, count - vis));
    if (!l->vbar) return;
    // The range is given as item indexes 0 to count - 1 with the visible count as page.
    // SIF_DISABLENOSCROLL greys the bar when everything fits instead of hiding it, which keeps the
    // width from list_area steady.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                  0,         std::max(0, count - 1),
                  (UINT)vis, l->top,
                  0};
    SendMessage(l->vbar, SBM_SETSCROLLINFO, TRUE, (LPARAM)&si);
}

void place_bar(HWND h, List* l) {
    if (!l->vbar) return;
    RECT c;
    GetClientRect(h, &c);
    int cx = GetSystemMetrics(SM_CXVSCROLL);
    MoveWindow(l->vbar, c.right - cx, 0, cx, c.bottom, TRUE);
}

void redraw(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
}

// Scrolls by the least amount that brings item i into full view. With top 0 and 5 visible, item 7
// gives top 3, making it the last row. A negative i, used when the selection is cleared, leaves
// the scroll position alone.
void show_item(HWND h, List* l, int i) {
    if (i < 0) return;
    int vis = visible_items(h, l);
    if (i < l->top) l->top = i;
    if (i >= l->top + vis) l->top = i - vis + 1;
    update_bar(h, l);
}

// A text that begins with (prefix) or equals (exact) `s`, without regard to case, searching from the
// item after `start` (-1: from the first) round to `start`.
int find(const List* l, int start, const char* s, bool exact) {
    int n = (int)l->items.size();
    if (!s || n == 0) return LB_ERR;
    size_t len = strlen(s);
    // A start outside the list, such as an index from before a deletion, means a search from the
    // first item.
    if (start < -1 || start >= n) start = -1;
    // k runs from 1 to n, so the start item itself is tried last: with 5 items and start 2 the
    // order is 3, 4, 0, 1, 2. With start -1 the first index is 0.
    for (int k = 1; k <= n; ++k) {
        int i = (start + k) % n;
        const std::string& t = l->items[(size_t)i].text;
        if (exact ? strcasecmp(t.c_str(), s) == 0 : strncasecmp(t.c_str(), s, len) == 0) return i;
    }
    return LB_ERR;
}

// Adds a copy of the text and returns its index, or LB_ERRSPACE at the size limit, or LB_ERR for a
// bad position. When sorted is true, `at` is ignored and the place is found by a linear scan
// without regard to case. A null text is stored as an empty one.
int insert(HWND h, List* l, int at, const char* s, bool sorted) {
    if (l->items.size() >= WIN_LIST_MAX) {
        log_line("list: an item was refused (a list holds at most %zu items)", WIN_LIST_MAX);
        return LB_ERRSPACE;
    }
    std::string text = s ? s : "";
    int n = (int)l->items.size();
    // The scan passes equal texts too, so a duplicate lands after those already there. It assumes
    // the items are in order already; items placed by LB_INSERTSTRING may not be.
    if (sorted) {
        at = 0;
        while (at < n && strcasecmp(l->items[(size_t)at].text.c_str(), text.c_str()) <= 0) ++at;
    } else if (at < 0 || at > n) {
        // -1 means append; any other position outside 0 to n is refused.
        if (at != -1) return LB_ERR;
        at = n;
    }
    l->items.insert(l->items.begin() + at, Item{std::move(text), 0, false});
    // Keeps cur on the same item when the new one goes in at or before it: cur 3 with an insert at
    // 1 becomes 4. A cur of -1 is below every valid position and stays as it is.
    if (l->cur >= at) ++l->cur;
    update_bar(h, l);
    redraw(h);
    return at;
}

// Moves cur, scrolls it into view and, if asked, tells the parent. Callers pass notify as true for
// user actions and false for LB_ messages, so a program setting the selection gets no
// LBN_SELCHANGE back. i may be -1 to clear.
void select(HWND h, List* l, int i, bool notify) {
    // In a single-selection list an unchanged choice ends here, so dragging within one row sends
    // no repeated notifications. It also means no scrolling to the item.
    if (i == l->cur && !multiple(h, l)) return;
    l->cur = i;
    show_item(h, l, i);
    redraw(h);
    if (notify && notifies(h, l)) ctl_notify(h, LBN_SELCHANGE);
}

// Turns a client point into an item index clamped to the list, and reports separately whether the
// point really lay on an item. For an empty list the index is 0 with outside true, so callers must
// check one or the other before indexing.
int item_at(HWND h, const List* l, int x, int y, bool* outside) {
    RECT r = list_area(h, l);
    int ih = item_height(h, l);
    int i = l->top + (y - r.top) / ih;
    *outside = x < r.left || x >= r.right || y < r.top || y >= r.bottom || i >= (int)l->items.size();
    // Integer division rounds towards zero, so a point 5 pixels above a 16-pixel row would still
    // give the top row. Choosing the row before top is what lets a drag above the list scroll it
    // up, one item per mouse move.
    if (y < r.top) i = l->top - 1;
    return std::clamp(i, 0, std::max(0, (int)l->items.size() - 1));
}

// Requires a valid index. In multiple mode a click flips that item's flag and makes it the caret
// item; otherwise it becomes the selection through select.
void click_item(HWND h, List* l, int i) {
    if (multiple(h, l)) {
        l->items[(size_t)i].selected = !l->items[(size_t)i].selected;
        l->cur = i;
        redraw(h);
        if (notifies(h, l)) ctl_notify(h, LBN_SELCHANGE);
    } else {
        select(h, l, i, true);
    }
}

// Fills the whole client area, then draws rows from top until one would start below the area. The
// last row may be cut off at the bottom.
void paint(HWND h, List* l, HDC dc) {
    RECT c;
    GetClientRect(h, &c);
    bool enabled = IsWindowEnabled(h);
    HBRUSH bg = ctl_brush(h, dc, WM_CTLCOLORLISTBOX, COLOR_WINDOW, COLOR_WINDOWTEXT);
    FillRect(dc, &c, bg);
    if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    HGDIOBJ old = ctl_select_font(dc, l->font);
    RECT area = list_area(h, l);
    int ih = item_height(h, l);
    SetBkMode(dc, TRANSPARENT);
    for (int i = l->top; i < (int)l->items.size(); ++i) {
        RECT r{area.left, area.top + (i - l->top) * ih, area.right, 0};
        r.bottom = r.top + ih;
        if (r.top >= area.bottom) break;
        bool sel = multiple(h, l) ? l->items[(size_t)i].selected : i == l->cur;
        // The colour is saved for each row because the highlight replaces it; without the restore
        // after DrawText, rows below a selected one would keep the highlight colour.
        COLORREF text = GetTextColor(dc);
        // A disabled list shows no highlight, just grey text.
        if (sel && enabled) {
            ctl_fill(dc, r, COLOR_HIGHLIGHT);
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        }
        RECT tr = r;
        tr.left += 2;
        DrawText(dc, l->items[(size_t)i].text.c_str(), -1, &tr, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        SetTextColor(dc, text);
        if (l->focus && i == l->cur) DrawFocusRect(dc, &r);
    }
    SelectObject(dc, old);
}

// The user's move to item i by key: the caret of a list of several selections, else the selection (told).
void go_to(HWND h, List* l, int i) {
    if (multiple(h, l)) {
        l->cur = i;
        show_item(h, l, i);
        redraw(h);
    } else {
        select(h, l, i, true);
    }
}

// Works out the target index for a navigation key and hands it to go_to after clamping, so Up on
// the first item and Down on the last stay put. Keys it doesn't know are ignored.
void key(HWND h, List* l, UINT vk) {
    int n = (int)l->items.size();
    if (n == 0) return;
    int vis = visible_items(h, l), i = l->cur < 0 ? 0 : l->cur;
    switch (vk) {
        case VK_UP:
            // With nothing current, Up and Down both go to the first item instead of stepping away
            // from it.
            i = l->cur < 0 ? 0 : i - 1;
            break;
        case VK_DOWN:
            i = l->cur < 0 ? 0 : i + 1;
            break;
        case VK_PRIOR:
            // A page is one row less than fits, so one item stays in common: with 8 visible, Page
            // Down from item 3 goes to 10.
            i -= vis - 1;
            break;
        case VK_NEXT:
            i += vis - 1;
            break;
        case VK_HOME:
            i = 0;
            break;
        case VK_END:
            i = n - 1;
            break;
        case VK_SPACE:
            // Space flips the caret item. It returns without go_to because the caret doesn't move.
            if (multiple(h, l) && l->cur >= 0) click_item(h, l, l->cur);
            return;
        default:
            return;
    }
    go_to(h, l, std::clamp(i, 0, n - 1));
}

// The list box's messages, with its state `l`.
LRESULT listbox_message(HWND h, List* l, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE: {
            const CREATESTRUCT* cs = (const CREATESTRUCT*)lp;
            // The tag is recognised by its address. This has to be settled at WM_NCCREATE, since
            // multiple() and notifies() depend on it for every later message.
            l->in_combo = cs->lpCreateParams == &k_combo_tag;
            return DefWindowProc(h, msg, wp, lp);
        }
        case WM_CREATE:
            // Without WS_VSCROLL vbar stays null, and the helpers treat that as a list with no
            // bar.
            if (ctl_style(h) & WS_VSCROLL) l->vbar = scrollbar_window_bar(h, SB_VERT);
            place_bar(h, l);
            update_bar(h, l);
            return 0;
        case WM_SIZE:
            place_bar(h, l);
            // A taller window may leave top too far down: with 10 items and top 6, growing from 4
            // to 8 visible rows pulls top back to 2.
            update_bar(h, l);
            redraw(h);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFONT:
            l->font = (HFONT)wp;
            // The new font changes the row height and with it the number of visible rows, so the
            // bar is updated even if no redraw was asked for.
            update_bar(h, l);
            if (LOWORD(lp)) redraw(h);
            return 0;
        case WM_GETFONT:
            return (LRESULT)l->font;
        case WM_ENABLE:
            redraw(h);
            return 0;
        case WM_SETFOCUS:
            l->focus = true;
            redraw(h);
            if (notifies(h, l)) ctl_notify(h, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            l->focus = false;
            // Losing the focus in mid-drag ends the drag. The capture is released only if this
            // window still holds it, so another window's capture isn't disturbed.
            if (l->tracking && GetCapture() == h) ReleaseCapture();
            l->tracking = false;
            redraw(h);
            if (notifies(h, l)) ctl_notify(h, LBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            if (l->in_combo) return 0;
            if (GetFocus() != h) SetFocus(h);
            bool outside = false;
            int i = item_at(h, l, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), &outside);
            if (!outside) click_item(h, l, i);
            // A single-selection list follows the mouse until release, even if the press fell
            // below the last item. In multiple mode there is no drag, so moving the mouse can't
            // flip further items.
            if (!multiple(h, l)) {
                SetCapture(h);
                l->tracking = true;
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (l->tracking && !l->items.empty()) {
                bool outside = false;
                // The outside flag is ignored here on purpose of the drag: the clamped index makes
                // a pointer past either edge select the nearest item, and select scrolls to it.
                // The empty check above is what makes that index valid.
                int i = item_at(h, l, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), &outside);
                if (i != l->cur) select(h, l, i, true);
            }
            return 0;
        case WM_LBUTTONUP:
            if (l->tracking) {
                l->tracking = false;
                if (GetCapture() == h) ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            l->tracking = false;
            return 0;
        case WM_LBUTTONDBLCLK: {
            if (l->in_combo) return 0;
            bool outside = false;
            int i = item_at(h, l, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), &outside);
            if (outside) return 0;
            // In multiple mode the item isn't flipped again, as the first press of the double
            // click has already done that.
            if (!multiple(h, l)) select(h, l, i, true);
            if (notifies(h, l)) ctl_notify(h, LBN_DBLCLK);
            return 0;
        }
        case WM_KEYDOWN:
            if (!l->in_combo) key(h, l, (UINT)wp);
            return 0;
        case WM_CHAR: {
            // Control characters and the space are left out; the space is handled as a key, where
            // it flips the caret item.
            if (l->in_combo || wp < 0x21) return 0;
            char s[2] = {(char)wp, 0};
            // Searching from the current item makes a repeated letter walk through the matches:
            // with apple, avocado, banana and apple current, "a" goes to avocado and a second "a"
            // wraps round to apple.
            int i = find(l, l->cur, s, false);
            if (i >= 0) go_to(h, l, i);
            return 0;
        }
        case WM_VSCROLL: {
            int count = (int)l->items.size(), vis = visible_items(h, l);
            int top = ctl_scroll_top(LOWORD(wp), l->top, 1, vis, count - vis, ctl_scroll_thumb(l->vbar, wp));
            // A negative result means there is no new position to take.
            if (top < 0) return 0;
            l->top = top;
            update_bar(h, l);
            redraw(h);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            int steps = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
            // Three rows for each full notch, a positive delta moving towards the first item. The
            // result may be out of range until update_bar clamps it: top 2 minus 3 gives -1 and
            // ends as 0.
            l->top -= steps * 3;
            update_bar(h, l);
            redraw(h);
            return 0;
        }
        case LB_ADDSTRING:
            return insert(h, l, -1, (const char*)lp, (ctl_style(h) & LBS_SORT) != 0);
        case LB_INSERTSTRING:
            // The given position is obeyed even in an LBS_SORT list.
            return insert(h, l, (int)wp, (const char*)lp, false);
        case LB_DELETESTRING: {
            int i = (int)wp;
            if (i < 0 || i >= (int)l->items.size()) return LB_ERR;
            l->items.erase(l->items.begin() + i);
            // Deleting the current item leaves nothing current. The order of the two tests is
            // harmless, since -1 is never above i; deleting item 2 with cur 4 gives 3. No
            // notification is sent.
            if (l->cur == i) l->cur = -1;
            if (l->cur > i) --l->cur;
            update_bar(h, l);
            redraw(h);
            return (LRESULT)l->items.size();
        }
        case LB_RESETCONTENT:
            l->items.clear();
            l->cur = -1;
            l->top = 0;
            update_bar(h, l);
            redraw(h);
            return 0;
        case LB_GETCOUNT:
            return (LRESULT)l->items.size();
        // An index outside the list, -1 included, clears the selection and returns LB_ERR, so
        // LB_ERR after passing -1 is the normal answer.
        case LB_SETCURSEL: {
            int i = (int)wp;
            if (multiple(h, l)) return LB_ERR;
            bool ok = i >= 0 && i < (int)l->items.size();
            select(h, l, ok ? i : -1, false);
            return ok ? i : LB_ERR;
        }
        case LB_GETCURSEL:
            // -1 when nothing is current, the same value as LB_ERR. In multiple mode this is the
            // caret item, which need not be selected.
            return l->cur;
        case LB_SETSEL: {
            if (!multiple(h, l)) return LB_ERR;
            // The index comes in lp and the on/off flag in wp, the reverse of what the
            // neighbouring messages suggest. An index of -1 sets every item and leaves the caret
            // where it was.
            int i = (int)lp;
            if (i == -1) {
                for (Item& it : l->items) it.selected = wp != 0;
            } else if (i >= 0 && i < (int)l->items.size()) {
                l->items[(size_t)i].selected = wp != 0;
                l->cur = i;
            } else {
                return LB_ERR;
            }
            redraw(h);
            return 0;
        }
        case LB_GETSEL: {
            int i = (int)wp;
            if (i < 0 || i >= (int)l->items.size()) return LB_ERR;
            return multiple(h, l) ? l->items[(size_t)i].selected : i == l->cur;
        }
        case LB_GETSELCOUNT: {
            if (!multiple(h, l)) return LB_ERR;
            return std::count_if(l->items.begin(), l->items.end(),
                                 [](const Item& it) { return it.selected; });
        }
        // Writes the selected indexes in ascending order, at most `room` of them, and returns the
        // number written. A null buffer gives 0.
        case LB_GETSELITEMS: {
            if (!multiple(h, l)) return LB_ERR;
            int room = (int)wp, n = 0;
            int* out = (int*)lp;
            for (int i = 0; i < (int)l->items.size() && out && n < room; ++i)
                if (l->items[(size_t)i].selected) out[n++] = i;
            return n;
        }
        case LB_GETTEXT: {
            int i = (int)wp;
            if (i < 0 || i >= (int)l->items.size() || !lp) return LB_ERR;
            const std::string& t = l->items[(size_t)i].text;
            // Copies the text with its terminating zero, so the caller's buffer needs
            // LB_GETTEXTLEN plus one bytes. The returned length leaves the zero out.
            memcpy((char*)lp, t.c_str(), t.size() + 1);
            return (LRESULT)t.size();
        }
        case LB_GETTEXTLEN: {
            int i = (int)wp;
            if (i < 0 || i >= (int)l->items.size()) return LB_ERR;
            return (LRESULT)l->items[(size_t)i].text.size();
        }
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT:
            return find(l, (int)wp, (const char*)lp, msg == LB_FINDSTRINGEXACT);
        case LB_SELECTSTRING: {
            int i = find(l, (int)wp, (const char*)lp, false);
            // In multiple mode the match is just reported; neither the caret nor any flag changes.
            if (i >= 0 && !multiple(h, l)) select(h, l, i, false);
            return i;
        }
        case LB_GETITEMDATA: {
            int i = (int)wp;
            if (i < 0 || i >= (int)l->items.size()) return LB_ERR;
            return l->items[(size_t)i].data;
        }
        case LB_SETITEMDATA: {
            int i = (int)wp;
            if (i < 0 || i >= (int)l->items.size()) return LB_ERR;
            l->items[(size_t)i].data = lp;
            return 0;
        }
        case LB_GETTOPINDEX:
            return l->top;
        case LB_SETTOPINDEX: {
            int i = (int)wp;
            // Index 0 is accepted for an empty list as well. An index past the last full page is
            // accepted too, and update_bar then lowers it.
            if (i < 0 || (i >= (int)l->items.size() && i != 0)) return LB_ERR;
            l->top = i;
            update_bar(h, l);
            redraw(h);
            return 0;
        }
        case LB_GETITEMHEIGHT:
            return item_height(h, l);
        // The rectangle is relative to the current scroll position, so a row above the view has
        // negative coordinates: with top 3 and 16-pixel rows, item 1 spans -32 to -16.
        case LB_GETITEMRECT: {
            int i = (int)wp;
            if (i < 0 || i >= (int)l->items.size() || !lp) return LB_ERR;
            RECT a = list_area(h, l);
            int ih = item_height(h, l);
            *(RECT*)lp = RECT{a.left, a.top + (i - l->top) * ih, a.right, a.top + (i - l->top + 1) * ih};
            return 0;
        }
        case LB_ITEMFROMPOINT: {
            bool outside = false;
            int i = item_at(h, l, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), &outside);
            // The low word is the nearest item, the high word 1 if the point was not on an item.
            return MAKELRESULT(i, outside ? 1 : 0);
        }
        case WM_ERASEBKGND:
        case WM_PAINT:
            return ctl_paint(h, msg, [&](HDC dc) { paint(h, l, dc); });
        default:
            return DefWindowProc(h, msg, wp, lp);
    }
}

}  // namespace

// The window procedure: ctl_proc is given List as the state type and listbox_message as the
// handler that works on it.
LRESULT listbox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ctl_proc<List>(h, msg, wp, lp, listbox_message);
}

// Whoever creates a combo box's list passes this pointer as the creation parameter. Its address is
// the whole signal; the number stored there isn't read.
void* listbox_combo_tag() {
    return &k_combo_tag;
}

}  // namespace win
