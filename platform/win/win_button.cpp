// The BUTTON class: push and default push buttons, check boxes (auto, plain, three-state), radio buttons
// (auto ones uncheck the others of their WS_GROUP group) and group boxes.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win/win_controls.h"
#include "platform/win/win_internal.h"

namespace win {

namespace {

// Draws and runs each kind of button in a single window class, with the kind read from the style
// bits whenever it matters. Mouse and keyboard messages change the small per-button state, and a
// press that ends properly reaches the click routine, which updates the check state before telling
// the parent. Check changes go through the BM_SETCHECK message even from inside, so one place
// limits the values and asks for a repaint. Painting only reads the state, so handlers change it
// first and then invalidate the window.
struct Button {
    // BM_SETCHECK is the only writer. It stores BST_INDETERMINATE for the two three-state types
    // alone.
    UINT check = BST_UNCHECKED;
    bool pushed = false;    // drawn pressed
    bool tracking = false;  // the left button went down on it and it holds the capture
    bool space = false;     // the space bar went down while it had the focus
    bool focus = false;
    // Kept as given by WM_SETFONT and never deleted here, so it belongs to whoever sent it.
    HFONT font = nullptr;
};

constexpr int BOX = 13;     // the check box's square and the radio button's circle
constexpr int BOX_GAP = 4;  // between the box and the text

// The type is a number held in the masked bits, not a set of flags, so callers compare it with ==
// and never test it with &.
DWORD type_of(DWORD style) {
    return style & BS_TYPEMASK;
}
bool is_push(DWORD t) {
    return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}
bool is_check(DWORD t) {
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE;
}
bool is_radio(DWORD t) {
    return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}

// The buffer has one char more than the text for the terminator, and the string is then cut to
// what was really copied. "OK" gives a buffer of 3 and a result of 2 chars; an empty or failed
// read gives an empty string.
std::string text_of(HWND h) {
    int n = GetWindowTextLength(h);
    std::string s((size_t)(n > 0 ? n : 0) + 1, '\0');
    int got = GetWindowText(h, s.data(), (int)s.size());
    s.resize((size_t)(got > 0 ? got : 0));
    return s;
}

void redraw(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
}

// The early return matters while dragging: WM_MOUSEMOVE calls this for every move, and only
// crossing the button's edge should cause a repaint.
void set_pushed(HWND h, Button* b, bool pushed) {
    if (b->pushed == pushed) return;
    b->pushed = pushed;
    redraw(h);
}

// The other auto radio buttons of h's group: from the nearest sibling at or before h with WS_GROUP up to
// the next sibling with WS_GROUP.
void uncheck_group(HWND h) {
    HWND parent = GetParent(h);
    if (!parent) return;
    HWND first = h;
    // If no earlier sibling has WS_GROUP, the walk ends at the very first sibling and the group
    // starts there.
    while (!(ctl_style(first) & WS_GROUP)) {
        HWND prev = GetWindow(first, GW_HWNDPREV);
        if (!prev) break;
        first = prev;
    }
    char name[16];
    for (HWND s = first; s; s = GetWindow(s, GW_HWNDNEXT)) {
        // The first window is exempt from the test because it normally carries the WS_GROUP that
        // opens this group.
        if (s != first && (ctl_style(s) & WS_GROUP)) break;
        if (s == h) continue;
        // The class is compared before the type, since the same low style bits mean something else
        // in other window classes. Plain radio buttons are left alone: their owner manages them.
        if (GetClassName(s, name, sizeof name) && strcmp(name, WC_BUTTON) == 0 &&
            type_of(ctl_style(s)) == BS_AUTORADIOBUTTON)
            SendMessage(s, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// A click: the auto types change their check state, then the parent hears BN_CLICKED.
void click(HWND h, Button* b) {
    DWORD t = type_of(ctl_style(h));
    if (t == BS_GROUPBOX) return;
    if (t == BS_AUTOCHECKBOX) {
        SendMessage(h, BM_SETCHECK, b->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    } else if (t == BS_AUTO3STATE) {
        // Cycles unchecked 0, checked 1, indeterminate 2 and back to 0.
        SendMessage(h, BM_SETCHECK, (b->check + 1) % 3, 0);
    } else if (t == BS_AUTORADIOBUTTON) {
        SendMessage(h, BM_SETCHECK, BST_CHECKED, 0);
        uncheck_group(h);
    }
    ctl_notify(h, BN_CLICKED);
}

// Takes a real colour value, unlike draw_round, which takes system colour indices. Three copies of
// the stroke, each one pixel lower, make it thick. LineTo leaves out its end point, so the mark
// covers columns 3 to 9 and rows 3 to 9 of the 13 pixel box.
void draw_check_mark(HDC dc, int x, int y, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    for (int k = 0; k < 3; ++k) {
        MoveToEx(dc, x + 3, y + 5 + k, nullptr);
        LineTo(dc, x + 5, y + 7 + k);
        LineTo(dc, x + 10, y + 2 + k);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

void draw_round(HDC dc, int x, int y, int size, int pen_colour, int fill_colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(pen_colour));
    HBRUSH brush = CreateSolidBrush(GetSysColor(fill_colour));
    HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, brush);
    Ellipse(dc, x, y, x + size, y + size);
    // The old pen and brush go back in before the deletes, because GDI objects must not be deleted
    // while selected into a device context.
    SelectObject(dc, op);
    SelectObject(dc, ob);
    DeleteObject(pen);
    DeleteObject(brush);
}

void paint(HWND h, Button* b, HDC dc) {
    DWORD style = ctl_style(h);
    DWORD t = type_of(style);
    bool disabled = !IsWindowEnabled(h);
    RECT r;
    GetClientRect(h, &r);
    std::string text = text_of(h);
    // Selected before any measuring, as the text metrics and DT_CALCRECT results below depend on
    // it; the old font is put back at the end.
    HGDIOBJ old_font = ctl_select_font(dc, b->font);

    if (is_push(t)) {
        ctl_brush(h, dc, WM_CTLCOLORBTN, COLOR_BTNFACE, COLOR_BTNTEXT);
        ctl_fill(dc, r, COLOR_BTNFACE);
        RECT e = r;
        if (t == BS_DEFPUSHBUTTON) {
            ctl_frame(dc, e, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
            // The default button's dark frame takes the outermost pixel, so the edge is drawn one
            // pixel further in.
            InflateRect(&e, -1, -1);
        }
        if (b->pushed) {
            ctl_frame(dc, e, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
        } else {
            ctl_edge_raised(dc, e);
        }
        RECT tr = r;
        // The text moves with the face, one pixel right and down, while the button is pressed.
        if (b->pushed) OffsetRect(&tr, 1, 1);
        UINT fmt = DT_CENTER;
        if (style & BS_MULTILINE) {
            // DT_VCENTER works only with DT_SINGLELINE, so wrapped text is measured first and
            // centred by hand. In a button 50 high, text 26 high starts (50 - 26) / 2 = 12 below
            // the top, or 13 when pressed.
            RECT calc = RECT{tr.left + 4, 0, tr.right - 4, 0};
            DrawText(dc, text.c_str(), -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
            int th = calc.bottom - calc.top;
            tr.top += (r.bottom - r.top - th) / 2;
            fmt |= DT_WORDBREAK;
        } else {
            fmt |= DT_VCENTER | DT_SINGLELINE;
        }
        ctl_draw_text(dc, text.c_str(), tr, fmt, disabled);
        if (b->focus) {
            RECT f = r;
            // One pixel more for the default button makes up for its frame, so the focus rectangle
            // keeps the same distance from the edge in both kinds.
            InflateRect(&f, t == BS_DEFPUSHBUTTON ? -4 : -3, t == BS_DEFPUSHBUTTON ? -4 : -3);
            DrawFocusRect(dc, &f);
        }
    } else if (t == BS_GROUPBOX) {
        HBRUSH bg = ctl_brush(h, dc, WM_CTLCOLORSTATIC, COLOR_BTNFACE, COLOR_BTNTEXT);
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        // The window system never lets the parent paint under its children, so the box fills its own
        // inside with the parent's background, around the controls that lie in it (which it never hides,
        // above or below it).
        SaveDC(dc);
        for (HWND s = GetWindow(h, GW_HWNDFIRST); s; s = GetWindow(s, GW_HWNDNEXT)) {
            // Hidden siblings are not cut out, otherwise nothing would paint the area they leave.
            if (s == h || !IsWindowVisible(s)) continue;
            RECT sr;
            GetWindowRect(s, &sr);
            POINT tl{sr.left, sr.top}, br{sr.right, sr.bottom};
            ScreenToClient(h, &tl);
            ScreenToClient(h, &br);
            ExcludeClipRect(dc, tl.x, tl.y, br.x, br.y);
        }
        FillRect(dc, &r, bg);
        // Ends the clipping before the frame and caption are drawn; only the background fill goes
        // around the siblings.
        RestoreDC(dc, -1);
        RECT frame = r;
        // The top line runs through the middle of the caption: with a text height of 16 it lies 8
        // pixels down.
        frame.top += tm.tmHeight / 2;
        ctl_edge_etched(dc, frame);
        if (!text.empty()) {
            RECT calc{0, 0, 0, 0};
            DrawText(dc, text.c_str(), -1, &calc, DT_CALCRECT | DT_SINGLELINE);
            RECT tr{r.left + 8, r.top, r.left + 8 + calc.right, r.top + tm.tmHeight};
            // A long caption is cut 8 pixels before the right side, so the corner of the frame
            // stays visible.
            if (tr.right > r.right - 8) tr.right = r.right - 8;
            // Wipes out the piece of the frame line behind the caption.
            FillRect(dc, &tr, bg);
            ctl_draw_text(dc, text.c_str(), tr, DT_LEFT | DT_SINGLELINE, disabled);
        }
    } else {
        HBRUSH bg = ctl_brush(h, dc, WM_CTLCOLORSTATIC, COLOR_BTNFACE, COLOR_BTNTEXT);
        FillRect(dc, &r, bg);
        bool left_text = (style & BS_LEFTTEXT) != 0;
        int bx = left_text ? r.right - BOX : r.left;
        // Centres the box vertically: in a client area 21 high it starts (21 - 13) / 2 = 4 pixels
        // down.
        int by = r.top + (r.bottom - r.top - BOX) / 2;
        // A pressed box takes the grey of a disabled one, which shows the press before the check
        // state changes.
        int face = (disabled || b->pushed) ? COLOR_BTNFACE : COLOR_WINDOW;
        if (is_check(t)) {
            RECT box{bx, by, bx + BOX, by + BOX};
            ctl_fill(dc, box, face);
            ctl_edge_sunken(dc, box);
            if (b->check == BST_CHECKED)
                draw_check_mark(dc, bx, by, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
            else if (b->check == BST_INDETERMINATE)
                ctl_fill(dc, RECT{bx + 3, by + 3, bx + BOX - 3, by + BOX - 3}, COLOR_BTNSHADOW);
        } else {
            draw_round(dc, bx, by, BOX - 1, COLOR_BTNSHADOW, face);
            if (b->check == BST_CHECKED) {
                int c = disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT;
                // The dot is centred in the 12 pixel circle: (12 - 4) / 2 = 4 pixels from each
                // side.
                draw_round(dc, bx + 4, by + 4, 4, c, c);
            }
        }
        RECT tr = r;
        if (left_text)
            tr.right -= BOX + BOX_GAP;
        else
            tr.left += BOX + BOX_GAP;
        UINT fmt = DT_LEFT;
        fmt |= (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_VCENTER | DT_SINGLELINE);
        ctl_draw_text(dc, text.c_str(), tr, fmt, disabled);
        if (b->focus && !text.empty()) {
            RECT calc{0, 0, tr.right - tr.left, 0};
            // Measures with the flags used for drawing, less the vertical centring, so that the
            // focus rectangle fits the text. It is one pixel larger on each side but never passes
            // the button's right side.
            DrawText(dc, text.c_str(), -1, &calc, DT_CALCRECT | (fmt & ~DT_VCENTER));
            int th = calc.bottom - calc.top;
            RECT f{tr.left - 1, r.top + (r.bottom - r.top - th) / 2 - 1, 0, 0};
            f.right = std::min<LONG>(tr.left + calc.right + 1, r.right);
            f.bottom = f.top + th + 2;
            DrawFocusRect(dc, &f);
        }
    }
    SelectObject(dc, old_font);
}

// The button's messages, with its state `b`.
LRESULT button_message(HWND h, Button* b, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCHITTEST:
            // Lets the mouse through to the windows under the group box, so it does not take
            // clicks meant for controls inside it.
            if (type_of(ctl_style(h)) == BS_GROUPBOX) return HTTRANSPARENT;
            return DefWindowProc(h, msg, wp, lp);
        // Tells the dialog code how to treat the button, for example whether it is the default one
        // that Enter presses.
        case WM_GETDLGCODE: {
            DWORD t = type_of(ctl_style(h));
            if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (t == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            if (is_radio(t)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            if (t == BS_GROUPBOX) return DLGC_STATIC;
            return DLGC_BUTTON;
        }
        case WM_SETTEXT: {
            LRESULT r = DefWindowProc(h, msg, wp, lp);
            redraw(h);
            return r;
        }
        case WM_SETFONT:
            b->font = (HFONT)wp;
            if (LOWORD(lp)) redraw(h);
            return 0;
        case WM_GETFONT:
            return (LRESULT)b->font;
        case WM_ENABLE:
            if (!wp) {
                // Forgetting the space bar here keeps its later release from clicking a button
                // that was disabled in the meantime.
                b->space = false;
                set_pushed(h, b, false);
            }
            redraw(h);
            return 0;
        case WM_SETFOCUS:
            b->focus = true;
            redraw(h);
            if (ctl_style(h) & BS_NOTIFY) ctl_notify(h, BN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            b->focus = false;
            b->space = false;
            if (b->tracking) {
                // Cleared before ReleaseCapture, so the WM_CAPTURECHANGED that follows finds
                // nothing left to cancel.
                b->tracking = false;
                if (GetCapture() == h) ReleaseCapture();
            }
            set_pushed(h, b, false);
            // set_pushed repaints only if the button was pressed, but the focus rectangle has to
            // go in any case.
            redraw(h);
            if (ctl_style(h) & BS_NOTIFY) ctl_notify(h, BN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        // The second press of a fast pair can arrive as a double click; handling it as a press
        // makes both count.
        case WM_LBUTTONDBLCLK:
            if (type_of(ctl_style(h)) == BS_GROUPBOX) return 0;
            if (GetFocus() != h) SetFocus(h);
            SetCapture(h);
            b->tracking = true;
            set_pushed(h, b, true);
            return 0;
        case WM_MOUSEMOVE:
            if (b->tracking) {
                RECT r;
                GetClientRect(h, &r);
                // Dragging off the button lifts it and dragging back presses it again. With the
                // capture held, coordinates can be negative, so they are read as signed.
                set_pushed(h, b, PtInRect(&r, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) != 0);
            }
            return 0;
        case WM_LBUTTONUP:
            if (b->tracking) {
                b->tracking = false;
                // Saved before the reset: a release outside the button finds it lifted and does
                // not click. The click comes last, once tracking, look and capture are settled,
                // because the parent's handler may run any code.
                bool was = b->pushed;
                set_pushed(h, b, false);
                if (GetCapture() == h) ReleaseCapture();
                if (was) click(h, b);
            }
            return 0;
        // Another window took the capture, so the press is dropped without a click.
        case WM_CAPTURECHANGED:
            if (b->tracking) {
                b->tracking = false;
                set_pushed(h, b, false);
            }
            return 0;
        case WM_KEYDOWN:
            // Bit 30 is set when the key was already down, so auto-repeat of a held space bar is
            // ignored.
            if (wp == VK_SPACE && !b->tracking && !(lp & (1 << 30))) {
                b->space = true;
                set_pushed(h, b, true);
            }
            return 0;
        case WM_KEYUP:
            // Clicks only if the press began here too; a space bar pressed in another window and
            // released in this one does nothing.
            if (wp == VK_SPACE && b->space) {
                b->space = false;
                set_pushed(h, b, false);
                click(h, b);
            }
            return 0;
        case WM_CHAR:
            return 0;
        case BM_GETCHECK:
            return b->check;
        // Sets the state without telling the parent and without touching other radio buttons;
        // click does both. Values above 2 become checked, and so does 2 on a two-state type.
        case BM_SETCHECK: {
            DWORD t = type_of(ctl_style(h));
            UINT v = (UINT)wp;
            if (is_push(t) || t == BS_GROUPBOX) return 0;
            if (v > BST_INDETERMINATE || (v == BST_INDETERMINATE && t != BS_3STATE && t != BS_AUTO3STATE))
                v = BST_CHECKED;
            if (b->check != v) {
                b->check = v;
                redraw(h);
            }
            return 0;
        }
        case BM_GETSTATE:
            // The check state sits in the low bits and the flags above it: checked with the focus
            // is 1 | 8 = 9.
            return b->check | (b->pushed ? BST_PUSHED : 0) | (b->focus ? BST_FOCUS : 0);
        // Changes only the pressed look; it never clicks.
        case BM_SETSTATE:
            set_pushed(h, b, wp != 0);
            return 0;
        case BM_SETSTYLE: {
            // The button styles fill the low 16 bits. The high 16, with WS_GROUP, WS_VISIBLE and
            // the like, are kept.
            DWORD style = (ctl_style(h) & 0xFFFF0000u) | (DWORD)(wp & 0xFFFF);
            SetWindowLongPtr(h, GWL_STYLE, (LONG_PTR)style);
            if (lp) redraw(h);
            return 0;
        }
        case BM_CLICK:
            if (IsWindowEnabled(h)) click(h, b);
            return 0;
        case WM_ERASEBKGND:
        case WM_PAINT:
            return ctl_paint(h, msg, [&](HDC dc) { paint(h, b, dc); });
        default:
            return DefWindowProc(h, msg, wp, lp);
    }
}

}  // namespace

LRESULT button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ctl_proc<Button>(h, msg, wp, lp, button_message);
}

}  // namespace win
