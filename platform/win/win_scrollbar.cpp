// The SCROLLBAR class (a control, or one of the two scroll bars a control keeps for itself) and the scroll
// calls. A bar never moves itself: it tells its parent (WM_HSCROLL / WM_VSCROLL, the bar as lParam; 0 for a
// window's own bar) and the parent sets the new position.
#include <algorithm>
#include <cstring>

#include "platform/win/win_controls.h"
#include "platform/win/win_internal.h"

namespace win {

namespace {

// Turns mouse, timer and key input on a bar into scroll messages for the parent, and paints the
// bar from its range, page and position. Each bar window has one Bar as its state;
// scrollbar_message changes it, and geometry derives the arrows, track and thumb from it afresh
// for painting, hit testing and dragging alike. A press sets `pressed` and takes the capture, then
// moves or timer ticks report to the parent, and release or loss of capture ends it. The scroll
// calls at the end find the right bar window and send it SBM_ messages, so they hold no state of
// their own.
constexpr int MIN_THUMB = 8;
constexpr UINT_PTR REPEAT_TIMER = 1;
// The first repeat waits longer than the later ones, so that a short click scrolls one step only.
constexpr UINT REPEAT_FIRST_MS = 400, REPEAT_MS = 60;

enum Part { NONE = 0, ARROW_UP, ARROW_DOWN, PAGE_UP, PAGE_DOWN, THUMB };

struct Bar {
    int min = 0, max = 100;
    // 0 means no page size: the thumb is then as long as an arrow and the position can reach max.
    UINT page = 0;
    // `track` is the position under a dragged thumb; `pos` stays put until the owner sets it.
    int pos = 0, track = 0;
    UINT arrows_off = ESB_ENABLE_BOTH;
    int window_bar = -1;  // SB_HORZ or SB_VERT for a window's own bar, -1 for a control
    Part pressed = NONE;
    bool inside = false;  // the pointer is over the pressed part
    int grab = 0;         // pointer offset inside the thumb while it is dragged
};

// The tags a window's own bar is created with (its CREATESTRUCT parameter).
int k_tag_horz = SB_HORZ, k_tag_vert = SB_VERT;

// A window's own bar goes by its tag and a control by its style bit; SB_HORZ is 0, hence the test
// for >= 0.
bool vertical(HWND h, const Bar* b) {
    if (b->window_bar >= 0) return b->window_bar == SB_VERT;
    return (ctl_style(h) & SBS_VERT) != 0;
}

// The highest position at which a full page still fits. With min 0, max 100 and page 10 it is 100
// - 9 = 91, where the page shows 91 to 100. Without a page it is max itself.
int last_pos(const Bar* b) {
    int span = b->page > 0 ? (int)b->page - 1 : 0;
    return std::max(b->min, b->max - span);
}

bool can_scroll(HWND h, const Bar* b) {
    return IsWindowEnabled(h) && last_pos(b) > b->min && b->arrows_off != ESB_DISABLE_BOTH;
}

struct Geometry {
    int length, thick;   // along and across the bar
    int arrow;           // each arrow's length
    int track0, track1;  // the track between the arrows
    int thumb0, thumb1;  // the thumb (empty when none)
};

// Lengths run along the bar, whichever way it lies. A 200 by 16 bar with range 0 to 100, page 10
// and pos 50 has arrows of 16 and a track from 16 to 184. The thumb is 168 * 10 / 101 = 16 long
// and starts at 16 + 152 * 50 / 91 = 99, so it ends at 115.
Geometry geometry(HWND h, const Bar* b) {
    RECT r;
    GetClientRect(h, &r);
    Geometry g{};
    bool v = vertical(h, b);
    g.length = v ? r.bottom : r.right;
    g.thick = v ? r.right : r.bottom;
    // On a very short bar the arrows share the length by halves, so they never overlap and the
    // track shrinks to nothing.
    g.arrow = std::min(g.thick, g.length / 2);
    g.track0 = g.arrow;
    g.track1 = g.length - g.arrow;
    int track = g.track1 - g.track0;
    // Returns with thumb0 and thumb1 both 0, which the other functions read as "no thumb".
    if (!can_scroll(h, b) || track < MIN_THUMB) return g;
    int range = b->max - b->min + 1;
    // Multiplied in 64 bits, as track times page can exceed an int for large ranges.
    int len = b->page ? (int)((long long)track * (long long)b->page / range) : g.arrow;
    len = std::clamp(len, MIN_THUMB, track);
    int span = last_pos(b) - b->min;
    int at = span > 0 ? (int)((long long)(track - len) * (b->pos - b->min) / span) : 0;
    g.thumb0 = g.track0 + at;
    g.thumb1 = g.thumb0 + len;
    return g;
}

// Looks only at the coordinate along the bar, so a pointer that strays sideways during a press
// still counts as over its part. Without a thumb the track belongs to no part.
Part hit(HWND h, const Bar* b, int x, int y) {
    Geometry g = geometry(h, b);
    int along = vertical(h, b) ? y : x;
    if (along < 0 || along >= g.length) return NONE;
    if (along < g.track0) return ARROW_UP;
    if (along >= g.track1) return ARROW_DOWN;
    if (g.thumb1 > g.thumb0) {
        if (along < g.thumb0) return PAGE_UP;
        if (along >= g.thumb1) return PAGE_DOWN;
        return THUMB;
    }
    return NONE;
}

// Run after each change of range, page or position. The order matters: the range is put right
// first, then the page is cut to it, and last_pos depends on both. With range 0 to 100, a page of
// 200 becomes 101 and the position can only be 0.
void clamp_pos(Bar* b) {
    if (b->max < b->min) b->max = b->min;
    if (b->page > (UINT)(b->max - b->min + 1)) b->page = (UINT)(b->max - b->min + 1);
    b->pos = std::clamp(b->pos, b->min, last_pos(b));
}

void tell(HWND h, const Bar* b, UINT code, int pos) {
    HWND parent = GetParent(h);
    if (!parent) return;
    UINT msg = vertical(h, b) ? WM_VSCROLL : WM_HSCROLL;
    // The position travels in the upper 16 bits of wParam, so it is held to 0..65535. During a
    // drag an owner with a larger range can read the full value as nTrackPos through
    // GetScrollInfo.
    WPARAM wp = MAKEWPARAM(code, (WORD)std::clamp(pos, 0, 0xFFFF));
    SendMessage(parent, msg, wp, b->window_bar >= 0 ? 0 : (LPARAM)h);
}

void send_part(HWND h, Bar* b, Part p) {
    switch (p) {
        case ARROW_UP:
            if (!(b->arrows_off & ESB_DISABLE_LTUP)) tell(h, b, SB_LINEUP, 0);
            break;
        case ARROW_DOWN:
            if (!(b->arrows_off & ESB_DISABLE_RTDN)) tell(h, b, SB_LINEDOWN, 0);
            break;
        case PAGE_UP:
            tell(h, b, SB_PAGEUP, 0);
            break;
        case PAGE_DOWN:
            tell(h, b, SB_PAGEDOWN, 0);
            break;
        default:
            break;
    }
}

void draw_arrow(HDC dc, RECT r, bool v, bool up, bool pressed, bool enabled) {
    ctl_fill(dc, r, COLOR_BTNFACE);
    if (pressed)
        ctl_frame(dc, r, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
    else
        ctl_edge_raised(dc, r);
    int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
    // Four rows on a 16 pixel arrow. For an up arrow d runs from -2 to 1, so the single-pixel tip
    // lies above the centre and the 7 pixel base below it; a down arrow mirrors this.
    int n = std::max(1, (int)std::min(r.right - r.left, r.bottom - r.top) / 4);
    int colour = enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
    for (int k = 0; k < n; ++k) {
        // A triangle pointing away from the bar's middle: row k is 2k+1 pixels wide.
        int d = up ? (k - n / 2) : (n / 2 - k);
        if (v)
            ctl_fill(dc, RECT{cx - k, cy + d, cx + k + 1, cy + d + 1}, colour);
        else
            ctl_fill(dc, RECT{cx + d, cy - k, cx + d + 1, cy + k + 1}, colour);
    }
}

void paint(HWND h, Bar* b, HDC dc) {
    RECT r;
    GetClientRect(h, &r);
    bool v = vertical(h, b);
    Geometry g = geometry(h, b);
    bool enabled = can_scroll(h, b);
    HBRUSH bg = ctl_brush(h, dc, WM_CTLCOLORSCROLLBAR, COLOR_SCROLLBAR, COLOR_BTNTEXT);
    // Maps a stretch along the bar to a rectangle across its full thickness, so the painting below
    // is the same for both directions.
    auto span = [&](int a0, int a1) { return v ? RECT{0, a0, r.right, a1} : RECT{a0, 0, a1, r.bottom}; };
    RECT track = span(g.track0, g.track1);
    FillRect(dc, &track, bg);
    if (b->pressed == PAGE_UP && b->inside && g.thumb1 > g.thumb0) {
        RECT pr = span(g.track0, g.thumb0);
        ctl_fill(dc, pr, COLOR_3DDKSHADOW);
    }
    if (b->pressed == PAGE_DOWN && b->inside && g.thumb1 > g.thumb0) {
        RECT pr = span(g.thumb1, g.track1);
        ctl_fill(dc, pr, COLOR_3DDKSHADOW);
    }
    draw_arrow(dc, span(0, g.arrow), v, true, b->pressed == ARROW_UP && b->inside,
               enabled && !(b->arrows_off & ESB_DISABLE_LTUP));
    draw_arrow(dc, span(g.length - g.arrow, g.length), v, false, b->pressed == ARROW_DOWN && b->inside,
               enabled && !(b->arrows_off & ESB_DISABLE_RTDN));
    if (g.thumb1 > g.thumb0) {
        RECT t = span(g.thumb0, g.thumb1);
        ctl_fill(dc, t, COLOR_BTNFACE);
        ctl_edge_raised(dc, t);
    }
}

// The inverse of the thumb placement in geometry, rounded to the nearest position. On the 200
// pixel bar described there, a thumb grabbed 8 pixels in and held at 107 gives at = 83 and (83 *
// 91 + 76) / 152 = 50, the position it was drawn for.
int track_from_point(HWND h, const Bar* b, int along) {
    Geometry g = geometry(h, b);
    int len = g.thumb1 - g.thumb0;
    int room = (g.track1 - g.track0) - len;
    // The thumb fills the track or is missing, so there is nothing to drag along and no division
    // by zero.
    if (room <= 0) return b->pos;
    int at = std::clamp(along - b->grab - g.track0, 0, room);
    int span = last_pos(b) - b->min;
    return b->min + (int)(((long long)at * span + room / 2) / room);
}

void fill_info(const Bar* b, SCROLLINFO* si) {
    if (si->fMask & SIF_RANGE) si->nMin = b->min, si->nMax = b->max;
    if (si->fMask & SIF_PAGE) si->nPage = b->page;
    if (si->fMask & SIF_POS) si->nPos = b->pos;
    // Outside a drag the track position equals the position.
    if (si->fMask & SIF_TRACKPOS) si->nTrackPos = b->pressed == THUMB ? b->track : b->pos;
}

// The scroll bar's messages, with its state `b`.
LRESULT scrollbar_message(HWND h, Bar* b, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE: {
            const CREATESTRUCT* cs = (const CREATESTRUCT*)lp;
            // The tags are told apart by address, so an ordinary control created with some other
            // parameter stays at -1.
            if (cs->lpCreateParams == &k_tag_horz) b->window_bar = SB_HORZ;
            if (cs->lpCreateParams == &k_tag_vert) b->window_bar = SB_VERT;
            return DefWindowProc(h, msg, wp, lp);
        }
        case WM_GETDLGCODE:
            // Keeps a dialog from using the arrow keys to move between controls.
            return DLGC_WANTARROWS;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        // Answers the old position, and repaints only if asked to and if the clamped position
        // differs.
        case SBM_SETPOS: {
            int old = b->pos;
            b->pos = (int)wp;
            clamp_pos(b);
            if (lp && b->pos != old) InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case SBM_GETPOS:
            return b->pos;
        case SBM_SETRANGE:
        case SBM_SETRANGEREDRAW: {
            int old = b->pos;
            b->min = (int)wp;
            b->max = (int)lp;
            clamp_pos(b);
            if (msg == SBM_SETRANGEREDRAW) InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case SBM_GETRANGE:
            if (wp) *(int*)wp = b->min;
            if (lp) *(int*)lp = b->max;
            return 0;
        case SBM_ENABLE_ARROWS:
            b->arrows_off = (UINT)wp & ESB_DISABLE_BOTH;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case SBM_SETSCROLLINFO: {
            const SCROLLINFO* si = (const SCROLLINFO*)lp;
            // A structure of another size is not read; the unchanged position is the answer.
            if (!si || si->cbSize != sizeof(SCROLLINFO)) return b->pos;
            if (si->fMask & SIF_RANGE) b->min = si->nMin, b->max = si->nMax;
            if (si->fMask & SIF_PAGE) b->page = si->nPage;
            if (si->fMask & SIF_POS) b->pos = si->nPos;
            clamp_pos(b);
            if (wp) InvalidateRect(h, nullptr, TRUE);
            return b->pos;
        }
        case SBM_GETSCROLLINFO: {
            SCROLLINFO* si = (SCROLLINFO*)lp;
            if (!si || si->cbSize != sizeof(SCROLLINFO)) return FALSE;
            fill_info(b, si);
            return TRUE;
        }
        case WM_LBUTTONDOWN:
        // The second press of a fast pair arrives as a double click and has to scroll like the
        // first.
        case WM_LBUTTONDBLCLK: {
            if (!can_scroll(h, b)) return 0;
            int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
            Part p = hit(h, b, x, y);
            if (p == NONE) return 0;
            // A window's own bar never takes the focus, which stays with the window it scrolls.
            if (b->window_bar < 0 && (ctl_style(h) & WS_TABSTOP) && GetFocus() != h) SetFocus(h);
            SetCapture(h);
            // Set before the parent is told, so that a query or a loss of capture during that call
            // finds the press under way.
            b->pressed = p;
            b->inside = true;
            if (p == THUMB) {
                Geometry g = geometry(h, b);
                // Remembers where the thumb was grabbed, so it does not jump to put its start
                // under the pointer.
                b->grab = (vertical(h, b) ? y : x) - g.thumb0;
                b->track = b->pos;
            } else {
                send_part(h, b, p);
                SetTimer(h, REPEAT_TIMER, REPEAT_FIRST_MS, nullptr);
            }
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (b->pressed == NONE) return 0;
            int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
            if (b->pressed == THUMB) {
                int t = track_from_point(h, b, vertical(h, b) ? y : x);
                if (t != b->track) {
                    b->track = t;
                    tell(h, b, SB_THUMBTRACK, t);
                }
                return 0;
            }
            bool in = hit(h, b, x, y) == b->pressed;
            if (in != b->inside) {
                b->inside = in;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        }
        case WM_TIMER:
            if (wp == REPEAT_TIMER) {
                // The parent may end the press inside send_part, before the timer is started; such
                // a timer stops itself here.
                if (b->pressed == NONE || b->pressed == THUMB) {
                    KillTimer(h, REPEAT_TIMER);
                    return 0;
                }
                // Replaces the long first delay by the short one.
                SetTimer(h, REPEAT_TIMER, REPEAT_MS, nullptr);
                POINT p;
                GetCursorPos(&p);
                ScreenToClient(h, &p);
                // A page press repeats until the thumb reaches the pointer.
                if (b->inside && hit(h, b, p.x, p.y) == b->pressed) send_part(h, b, b->pressed);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED: {
            Part p = b->pressed;
            if (p == NONE) return 0;
            // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED back here; that nested
            // call then returns at once and the parent hears of the end only once.
            b->pressed = NONE;
            KillTimer(h, REPEAT_TIMER);
            if (msg == WM_LBUTTONUP && GetCapture() == h) ReleaseCapture();
            if (p == THUMB) tell(h, b, SB_THUMBPOSITION, b->track);
            tell(h, b, SB_ENDSCROLL, 0);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_KEYDOWN: {
            if (!can_scroll(h, b)) return 0;
            // 0xFFFF marks keys that do nothing, among them the arrow keys that run across the
            // bar.
            UINT code;
            bool v = vertical(h, b);
            switch (wp) {
                case VK_UP:
                    code = v ? SB_LINEUP : 0xFFFF;
                    break;
                case VK_DOWN:
                    code = v ? SB_LINEDOWN : 0xFFFF;
                    break;
                case VK_LEFT:
                    code = v ? 0xFFFF : SB_LINELEFT;
                    break;
                case VK_RIGHT:
                    code = v ? 0xFFFF : SB_LINERIGHT;
                    break;
                case VK_PRIOR:
                    code = SB_PAGEUP;
                    break;
                case VK_NEXT:
                    code = SB_PAGEDOWN;
                    break;
                case VK_HOME:
                    code = SB_TOP;
                    break;
                case VK_END:
                    code = SB_BOTTOM;
                    break;
                default:
                    code = 0xFFFF;
                    break;
            }
            if (code == 0xFFFF) return 0;
            tell(h, b, code, 0);
            // A key press is a complete scroll of its own, so it ends at once like a released
            // button.
            tell(h, b, SB_ENDSCROLL, 0);
            return 0;
        }
        case WM_ERASEBKGND:
        case WM_PAINT:
            return ctl_paint(h, msg, [&](HDC dc) { paint(h, b, dc); });
        default:
            return DefWindowProc(h, msg, wp, lp);
    }
}

}  // namespace

LRESULT scrollbar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ctl_proc<Bar>(h, msg, wp, lp, scrollbar_message);
}

// Created with an empty rectangle, so it covers nothing until the owner places it. The tag passed
// as parameter makes WM_NCCREATE mark it as the window's own bar.
HWND scrollbar_window_bar(HWND owner, int bar) {
    return CreateWindowEx(0, WC_SCROLLBAR, "", WS_CHILD | WS_VISIBLE | (bar == SB_VERT ? SBS_VERT : SBS_HORZ),
                          0, 0, 0, 0, owner, nullptr, nullptr, bar == SB_VERT ? &k_tag_vert : &k_tag_horz);
}

HWND scrollbar_find_window_bar(HWND owner, int bar) {
    char name[16];
    for (HWND c = GetWindow(owner, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // The class must be checked before the state is read as a Bar, since other children keep
        // other state. A class name too long for the buffer is cut to 15 characters and cannot
        // match.
        if (!GetClassName(c, name, sizeof name) || strcmp(name, WC_SCROLLBAR) != 0) continue;
        const Bar* b = ctl_state<Bar>(c);
        if (b && b->window_bar == bar) return c;
    }
    return nullptr;
}

}  // namespace win

using namespace win;

// ---- The scroll calls ----

namespace {

// The bar that `bar` names for h: h itself for SB_CTL, else h's own bar (null when it has none).
HWND bar_of(HWND h, int bar) {
    if (bar == SB_CTL) {
        char name[16];
        return GetClassName(h, name, sizeof name) && strcmp(name, WC_SCROLLBAR) == 0 ? h : nullptr;
    }
    if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
    return scrollbar_find_window_bar(h, bar);
}

}  // namespace

// Returns the position after clamping, which may differ from info->nPos. The fields that fMask
// leaves out keep their values.
int SetScrollInfo(HWND h, int bar, const SCROLLINFO* info, BOOL redraw) {
    HWND b = bar_of(h, bar);
    if (!b || !info) return 0;
    return (int)SendMessage(b, SBM_SETSCROLLINFO, (WPARAM)redraw, (LPARAM)info);
}

BOOL GetScrollInfo(HWND h, int bar, SCROLLINFO* info) {
    HWND b = bar_of(h, bar);
    if (!b || !info) return FALSE;
    return (BOOL)SendMessage(b, SBM_GETSCROLLINFO, 0, (LPARAM)info);
}

int SetScrollPos(HWND h, int bar, int pos, BOOL redraw) {
    HWND b = bar_of(h, bar);
    return b ? (int)SendMessage(b, SBM_SETPOS, (WPARAM)pos, redraw) : 0;
}

int GetScrollPos(HWND h, int bar) {
    HWND b = bar_of(h, bar);
    return b ? (int)SendMessage(b, SBM_GETPOS, 0, 0) : 0;
}

BOOL SetScrollRange(HWND h, int bar, int min, int max, BOOL redraw) {
    HWND b = bar_of(h, bar);
    if (!b) return FALSE;
    SendMessage(b, redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, (WPARAM)min, max);
    return TRUE;
}

BOOL GetScrollRange(HWND h, int bar, int* min, int* max) {
    HWND b = bar_of(h, bar);
    if (!b || !min || !max) return FALSE;
    SendMessage(b, SBM_GETRANGE, (WPARAM)min, (LPARAM)max);
    return TRUE;
}

BOOL EnableScrollBar(HWND h, UINT which, UINT arrows) {
    BOOL ok = FALSE;
    for (int bar : {SB_HORZ, SB_VERT, SB_CTL}) {
        // SB_BOTH stands for the two bars of the window itself, not for a scroll bar control.
        bool chosen = (int)which == bar || ((int)which == SB_BOTH && bar != SB_CTL);
        if (!chosen) continue;
        HWND b = bar_of(h, bar);
        if (b && SendMessage(b, SBM_ENABLE_ARROWS, arrows, 0)) ok = TRUE;
    }
    return ok;
}

BOOL ShowScrollBar(HWND h, int which, BOOL show) {
    BOOL ok = FALSE;
    for (int bar : {SB_HORZ, SB_VERT, SB_CTL}) {
        bool chosen = which == bar || (which == SB_BOTH && bar != SB_CTL);
        if (!chosen) continue;
        HWND b = bar_of(h, bar);
        if (!b) continue;
        // Shown without activation, as a bar must not take activation from the window in use.
        ShowWindow(b, show ? SW_SHOWNA : SW_HIDE);
        ok = TRUE;
    }
    // The owner lays its text out again around the bars that show.
    if (ok && which != SB_CTL) {
        RECT r;
        GetClientRect(h, &r);
        // The client size is unchanged; the message only makes the owner run its layout again.
        SendMessage(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
    }
    return ok;
}
