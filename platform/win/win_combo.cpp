// The COMBOBOX class as a drop-down list: a field that shows the selected item and a button that drops a
// list below it (a popup of the class WC_COMBOLBOX holding the items). Clicks, arrow keys, F4 and first
// letters choose; the parent hears CBN_SELCHANGE for the user's choices only.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win/win_controls.h"
#include "platform/win/win_internal.h"

namespace win {

// Shows one chosen item in a field and lets the user pick another from a popup list. The list
// window holds the items and the selection, so the field asks it for both and passes most CB_
// messages on as their LB_ twins. While the list is down, the field keeps the mouse capture and
// the keyboard and moves the list's selection as a preview. Closing either reports that selection
// to the parent or puts the earlier one back; with the list closed, a choice is reported at once.
void* listbox_combo_tag();

namespace {

struct Combo {
    HWND list = nullptr;
    bool dropped = false;
    bool focus = false;
    bool fresh_drop = false;  // the press that dropped the list is still down
    int before = -1;          // the selection when the list dropped (Esc goes back to it)
    int dropped_height = 0;   // the list's height: the height the box was created with, less the field
    HFONT font = nullptr;
};

// -1 when nothing is selected.
int cur(const Combo* c) {
    return (int)SendMessage(c->list, LB_GETCURSEL, 0, 0);
}
int count(const Combo* c) {
    return (int)SendMessage(c->list, LB_GETCOUNT, 0, 0);
}

// The 8 extra pixels leave room for the edges: a font 16 high gives a field of 24, of which paint
// keeps 18 for the text area.
int field_height(HWND h, const Combo* c) {
    return ctl_font_height(h, c->font) + 8;
}

// The field keeps the height of one line; the rest of the created height is the dropped list's.
void fit_height(HWND h, Combo* c) {
    RECT r;
    GetWindowRect(h, &r);
    int want = field_height(h, c);
    if (r.bottom - r.top != want)
        SetWindowPos(h, nullptr, 0, 0, r.right - r.left, want, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string item_text(const Combo* c, int i) {
    int n = (int)SendMessage(c->list, LB_GETTEXTLEN, (WPARAM)i, 0);
    // A negative length means there is no such item; it must not reach the buffer size below.
    if (n < 0) return "";
    std::string s((size_t)n + 1, '\0');
    SendMessage(c->list, LB_GETTEXT, (WPARAM)i, (LPARAM)s.data());
    s.resize((size_t)n);
    return s;
}

void redraw(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
}

// The parent hears CBN_DROPDOWN before anything is measured, so it can still fill the list at that
// point.
void drop(HWND h, Combo* c) {
    if (c->dropped || !IsWindowEnabled(h)) return;
    ctl_notify(h, CBN_DROPDOWN);
    RECT r;
    GetWindowRect(h, &r);
    int ih = (int)SendMessage(c->list, LB_GETITEMHEIGHT, 0, 0);
    int n = std::max(1, count(c));
    // The list is as high as its items but no higher than the room set at creation, plus 2 for the
    // border. With items 16 high and room for 96, 3 items give 50 and 20 items give 96. An empty
    // list still shows one row, 18 high.
    int height = std::min(std::max(c->dropped_height, ih + 2), n * ih + 2);
    SetWindowPos(c->list, HWND_TOPMOST, r.left, r.bottom, r.right - r.left, height, SWP_NOACTIVATE);
    ShowScrollBar(c->list, SB_VERT, n * ih + 2 > height);  // the bar only when the items do not all fit
    // Shown without activation, so the focus stays on the field and the keys keep coming here.
    ShowWindow(c->list, SW_SHOWNA);
    c->before = cur(c);
    c->dropped = true;
    // With the capture, presses outside the list come here as well and can close it.
    SetCapture(h);
    redraw(h);
}

// Close the list: `keep` takes the item the list shows as the choice, else the one before.
void close_up(HWND h, Combo* c, bool keep) {
    if (!c->dropped) return;
    // Cleared before ReleaseCapture: the WM_CAPTURECHANGED that follows calls close_up again with
    // keep false, which would otherwise undo the choice.
    c->dropped = false;
    c->fresh_drop = false;
    ShowWindow(c->list, SW_HIDE);
    if (GetCapture() == h) ReleaseCapture();
    ctl_notify(h, CBN_CLOSEUP);
    int now = cur(c);
    // If 2 was selected on dropping and 5 is now, keeping 5 sends CBN_SELCHANGE and CBN_SELENDOK,
    // while cancelling sets 2 again and sends CBN_SELENDCANCEL. A former selection of -1 clears
    // the list's selection.
    if (!keep && now != c->before) SendMessage(c->list, LB_SETCURSEL, (WPARAM)c->before, 0);
    if (keep && now != c->before) {
        ctl_notify(h, CBN_SELCHANGE);
        ctl_notify(h, CBN_SELENDOK);
    } else {
        ctl_notify(h, CBN_SELENDCANCEL);
    }
    redraw(h);
}

// A choice made while the list is closed.
void choose(HWND h, Combo* c, int i) {
    // Choosing the current item again is silent, so an arrow key at either end of the list sends
    // no CBN_SELCHANGE.
    if (i < 0 || i >= count(c) || i == cur(c)) return;
    // Set before the notification, so the parent reads the new selection in its handler.
    SendMessage(c->list, LB_SETCURSEL, (WPARAM)i, 0);
    redraw(h);
    ctl_notify(h, CBN_SELCHANGE);
}

// The list item under a point of the box's client area, -1 when outside the list.
int list_item_at(HWND h, const Combo* c, int x, int y) {
    POINT p{x, y};
    // The capture makes mouse points relative to the field, so they are moved into the list's
    // coordinates first.
    MapWindowPoints(h, c->list, &p, 1);
    RECT lr;
    GetClientRect(c->list, &lr);
    if (!PtInRect(&lr, p)) return -1;
    LRESULT r = SendMessage(c->list, LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y));
    // A nonzero high word means that no item lies at the point.
    return HIWORD(r) ? -1 : (int)LOWORD(r);
}

void paint(HWND h, Combo* c, HDC dc) {
    RECT r;
    GetClientRect(h, &r);
    bool enabled = IsWindowEnabled(h);
    ctl_brush(h, dc, WM_CTLCOLOREDIT, COLOR_WINDOW, COLOR_WINDOWTEXT);
    ctl_fill(dc, r, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    ctl_edge_sunken(dc, r);
    const int bw = GetSystemMetrics(SM_CXVSCROLL);
    RECT button{r.right - 2 - bw, r.top + 2, r.right - 2, r.bottom - 2};
    ctl_fill(dc, button, COLOR_BTNFACE);
    if (c->dropped)
        ctl_frame(dc, button, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
    else
        ctl_edge_raised(dc, button);
    int cx = (button.left + button.right) / 2 + (c->dropped ? 1 : 0);
    int cy = (button.top + button.bottom) / 2 + (c->dropped ? 1 : 0);
    // Draws the arrow as four rows, one pixel high and 7, 5, 3 and 1 wide, pointing down.
    for (int k = 0; k < 4; ++k)
        ctl_fill(dc, RECT{cx - 3 + k, cy - 2 + k, cx + 4 - k, cy - 1 + k},
                 enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    RECT field{r.left + 3, r.top + 3, button.left - 1, r.bottom - 3};
    // The highlight is only for the closed field; while the list is down, the list shows the
    // selection.
    bool lit = c->focus && !c->dropped && enabled;
    if (lit) {
        ctl_fill(dc, field, COLOR_HIGHLIGHT);
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    int i = cur(c);
    if (i >= 0) {
        HGDIOBJ old = ctl_select_font(dc, c->font);
        SetBkMode(dc, TRANSPARENT);
        RECT tr = field;
        tr.left += 2;
        std::string s = item_text(c, i);
        // DT_NOPREFIX shows an & in an item as it is instead of underlining the next letter.
        DrawText(dc, s.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
    }
    if (lit) DrawFocusRect(dc, &field);
}

// The CB_ message that stands for an LB_ message of the list, or 0.
UINT list_message(UINT msg) {
    switch (msg) {
        case CB_ADDSTRING:
            return LB_ADDSTRING;
        case CB_DELETESTRING:
            return LB_DELETESTRING;
        case CB_GETCOUNT:
            return LB_GETCOUNT;
        case CB_GETCURSEL:
            return LB_GETCURSEL;
        case CB_GETLBTEXT:
            return LB_GETTEXT;
        case CB_GETLBTEXTLEN:
            return LB_GETTEXTLEN;
        case CB_INSERTSTRING:
            return LB_INSERTSTRING;
        case CB_RESETCONTENT:
            return LB_RESETCONTENT;
        case CB_FINDSTRING:
            return LB_FINDSTRING;
        case CB_FINDSTRINGEXACT:
            return LB_FINDSTRINGEXACT;
        case CB_SELECTSTRING:
            return LB_SELECTSTRING;
        case CB_SETCURSEL:
            return LB_SETCURSEL;
        case CB_GETITEMDATA:
            return LB_GETITEMDATA;
        case CB_SETITEMDATA:
            return LB_SETITEMDATA;
        case CB_GETITEMHEIGHT:
            return LB_GETITEMHEIGHT;
        default:
            return 0;
    }
}

// The combo box's messages, with its state `c`.
LRESULT combo_message(HWND h, Combo* c, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: {
            const CREATESTRUCT* cs = (const CREATESTRUCT*)lp;
            // A popup rather than a child, so the parent's borders do not cut it off. It starts
            // without WS_VISIBLE and with no size; drop sets its place each time.
            DWORD lstyle = WS_POPUP | WS_BORDER | ((cs->style & CBS_SORT) ? LBS_SORT : 0) | WS_VSCROLL;
            c->list = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WC_COMBOLBOX, "", lstyle, 0, 0, 0, 0,
                                     h, nullptr, nullptr, listbox_combo_tag());
            if (!c->list) return -1;
            // Worked out before fit_height shrinks the window: a box created 120 high with a 24
            // pixel field leaves 96 for the list. A box created lower than its field gives 0.
            c->dropped_height = std::max(0, cs->cy - field_height(h, c));
            fit_height(h, c);
            return 0;
        }
        case WM_DESTROY:
            if (c->list) DestroyWindow(c->list);
            c->list = nullptr;
            return 0;
        case WM_GETDLGCODE: {
            UINT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            const MSG* m = (const MSG*)lp;
            // Enter and Esc are claimed only while the list is down, to close it. Otherwise the
            // dialog keeps them for its default and cancel buttons.
            if (c->dropped && m && m->message == WM_KEYDOWN &&
                (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
                code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETFONT:
            c->font = (HFONT)wp;
            if (c->list) SendMessage(c->list, WM_SETFONT, wp, 0);
            // A new font changes the field's height, but the room for the list stays as it was at
            // creation.
            fit_height(h, c);
            if (LOWORD(lp)) redraw(h);
            return 0;
        case WM_GETFONT:
            return (LRESULT)c->font;
        case WM_GETTEXT: {
            char* out = (char*)lp;
            if (!out || wp == 0) return 0;
            int i = cur(c);
            std::string s = i >= 0 ? item_text(c, i) : "";
            // wp counts the terminator: with wp 4, "Hello" is copied as "Hel" and 3 is returned.
            // The test for 0 above keeps the subtraction from wrapping around.
            size_t n = std::min(s.size(), (size_t)wp - 1);
            memcpy(out, s.data(), n);
            out[n] = 0;
            return (LRESULT)n;
        }
        case WM_GETTEXTLENGTH: {
            int i = cur(c);
            return i >= 0 ? (LRESULT)item_text(c, i).size() : 0;
        }
        case WM_SETTEXT:
            return CB_ERR;  // a drop-down list shows its items only
        case WM_ENABLE:
            if (!wp) close_up(h, c, false);
            redraw(h);
            return 0;
        case WM_SETFOCUS:
            c->focus = true;
            redraw(h);
            ctl_notify(h, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            // Losing the focus cancels the open list, so what was only previewed is not taken as a
            // choice.
            close_up(h, c, false);
            c->focus = false;
            redraw(h);
            ctl_notify(h, CBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
            if (c->dropped) {
                RECT r;
                GetClientRect(h, &r);
                if (list_item_at(h, c, x, y) >= 0) return 0;  // chosen when the button comes up
                // A press anywhere but on an item closes the list and brings back the earlier
                // selection.
                close_up(h, c, false);
                return 0;
            }
            if (GetFocus() != h) SetFocus(h);
            drop(h, c);
            // Marks this press so that letting go over the field leaves the list open.
            c->fresh_drop = true;
            return 0;
        }
        case WM_MOUSEMOVE:
            if (c->dropped) {
                int i = list_item_at(h, c, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
                // Only moves the list's highlight; the parent hears nothing until the list closes.
                if (i >= 0 && i != cur(c)) SendMessage(c->list, LB_SETCURSEL, (WPARAM)i, 0);
            }
            return 0;
        case WM_LBUTTONUP:
            if (c->dropped) {
                int i = list_item_at(h, c, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
                // Both ways of choosing end here: click, then click an item, or press, drag to an
                // item and let go. The release of the press that dropped the list, when not over
                // an item, only clears fresh_drop; later ones outside close the list.
                if (i >= 0) {
                    SendMessage(c->list, LB_SETCURSEL, (WPARAM)i, 0);
                    close_up(h, c, true);
                } else if (!c->fresh_drop) {
                    close_up(h, c, false);
                }
                c->fresh_drop = false;
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Closes the list if another window takes the mouse, but not when the field captures
            // it again itself.
            if (c->dropped && (HWND)lp != h) close_up(h, c, false);
            return 0;
        case WM_SYSKEYDOWN:
            // Alt with the up or down arrow opens the list, or closes it and keeps the choice.
            if ((wp == VK_DOWN || wp == VK_UP)) {
                if (c->dropped)
                    close_up(h, c, true);
                else
                    drop(h, c);
                return 0;
            }
            return DefWindowProc(h, msg, wp, lp);
        case WM_KEYDOWN: {
            int n = count(c), i = cur(c);
            if (wp == VK_F4) {
                if (c->dropped)
                    close_up(h, c, true);
                else
                    drop(h, c);
                return 0;
            }
            if (c->dropped && (wp == VK_RETURN || wp == VK_ESCAPE)) {
                close_up(h, c, wp == VK_RETURN);
                return 0;
            }
            // An empty list leaves before the clamp below, whose upper bound would be -1, under
            // its lower one.
            if (n == 0) return 0;
            int to = i;
            switch (wp) {
                case VK_UP:
                case VK_LEFT:
                    // With nothing selected, the first arrow key picks item 0.
                    to = i < 0 ? 0 : i - 1;
                    break;
                case VK_DOWN:
                case VK_RIGHT:
                    to = i < 0 ? 0 : i + 1;
                    break;
                case VK_PRIOR:
                    to = i - 8;
                    break;
                case VK_NEXT:
                    to = i + 8;
                    break;
                case VK_HOME:
                    to = 0;
                    break;
                case VK_END:
                    to = n - 1;
                    break;
                default:
                    return 0;
            }
            // Steps past the ends stop there: with 10 items, page down from 5 gives 13, cut to 9,
            // and page up gives -3, cut to 0.
            to = std::clamp(to, 0, n - 1);
            // With the list down the key is only a preview, reported by close_up; with it closed,
            // choose tells the parent at once.
            if (c->dropped)
                SendMessage(c->list, LB_SETCURSEL, (WPARAM)to, 0);
            else
                choose(h, c, to);
            return 0;
        }
        case WM_CHAR: {
            // Drops control characters and the space, which are not used to look up items.
            if (wp < 0x21) return 0;
            char s[2] = {(char)wp, 0};
            // The search starts after the current item and wraps around, so typing the same letter
            // again goes through the items that begin with it.
            int i = (int)SendMessage(c->list, LB_FINDSTRING, (WPARAM)cur(c), (LPARAM)s);
            if (i < 0) return 0;
            if (c->dropped)
                SendMessage(c->list, LB_SETCURSEL, (WPARAM)i, 0);
            else
                choose(h, c, i);
            return 0;
        }
        case CB_SHOWDROPDOWN:
            if (wp)
                drop(h, c);
            else
                close_up(h, c, true);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return c->dropped;
        case CB_GETDROPPEDCONTROLRECT: {
            if (!lp) return CB_ERR;
            RECT r;
            GetWindowRect(h, &r);
            // Gives the field plus the full room for the list, in screen coordinates, even if a
            // short list drops less.
            r.bottom += c->dropped_height;
            *(RECT*)lp = r;
            return CB_OKAY;
        }
        case WM_ERASEBKGND:
        case WM_PAINT:
            return ctl_paint(h, msg, [&](HDC dc) { paint(h, c, dc); });
        default: {
            UINT lm = list_message(msg);
            if (!lm) return DefWindowProc(h, msg, wp, lp);
            // Selection changes made by the program take this path and send no CBN_SELCHANGE, as
            // only choose and close_up do that.
            LRESULT r = SendMessage(c->list, lm, wp, lp);
            // These messages can change which text the field shows, and the list only repaints
            // itself.
            if (msg == CB_SETCURSEL || msg == CB_SELECTSTRING || msg == CB_RESETCONTENT ||
                msg == CB_DELETESTRING)
                redraw(h);
            return r;
        }
    }
}

}  // namespace

LRESULT combo_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ctl_proc<Combo>(h, msg, wp, lp, combo_message);
}

}  // namespace win
