// The STATIC class: text (left, centred, right, word-wrapped or one line, with or without '&' prefixes),
// filled rectangles, frames and etched lines; an SS_ICON static keeps the icon it is given.
#include <string>

#include "platform/win/win_controls.h"
#include "platform/win/win_internal.h"

namespace win {

namespace {

// Paints a static control according to its type bits and keeps the font and icon it is given.
// Messages arrive in static_message, which stores what changed and invalidates the window; paint
// then reads style, text and enable state afresh, so none of these is cached in Static. Both
// handles are only held here and are not freed, so they stay with whoever set them.
struct Static {
    // Null until WM_SETFONT.
    HFONT font = nullptr;
    HICON icon = nullptr;
};

std::string text_of(HWND h) {
    int n = GetWindowTextLength(h);
    // One byte more than the length, since GetWindowText writes a terminator; the string is then
    // cut to what was really copied, which may be less if the text changed between the two calls.
    std::string s((size_t)(n > 0 ? n : 0) + 1, '\0');
    int got = GetWindowText(h, s.data(), (int)s.size());
    s.resize((size_t)(got > 0 ? got : 0));
    return s;
}

void paint(HWND h, Static* s, HDC dc) {
    DWORD style = ctl_style(h);
    DWORD t = style & SS_TYPEMASK;
    RECT r;
    GetClientRect(h, &r);
    // Asked for on every paint, as the parent can choose the colours in its WM_CTLCOLORSTATIC
    // answer.
    HBRUSH bg = ctl_brush(h, dc, WM_CTLCOLORSTATIC, COLOR_BTNFACE, COLOR_WINDOWTEXT);
    switch (t) {
        case SS_BLACKRECT:
            ctl_fill(dc, r, COLOR_WINDOWFRAME);
            break;
        case SS_GRAYRECT:
            ctl_fill(dc, r, COLOR_BTNSHADOW);
            break;
        case SS_WHITERECT:
            ctl_fill(dc, r, COLOR_BTNHIGHLIGHT);
            break;
        case SS_BLACKFRAME:
            ctl_frame(dc, r, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
            break;
        case SS_GRAYFRAME:
            ctl_frame(dc, r, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
            break;
        case SS_WHITEFRAME:
            ctl_frame(dc, r, COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT);
            break;
        case SS_ETCHEDHORZ:
            ctl_fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, COLOR_BTNSHADOW);
            // The light line directly beside the dark one gives the etched look, so the mark is
            // two pixels thick whatever the control's size.
            ctl_fill(dc, RECT{r.left, r.top + 1, r.right, r.top + 2}, COLOR_BTNHIGHLIGHT);
            break;
        case SS_ETCHEDVERT:
            ctl_fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, COLOR_BTNSHADOW);
            ctl_fill(dc, RECT{r.left + 1, r.top, r.left + 2, r.bottom}, COLOR_BTNHIGHLIGHT);
            break;
        case SS_ETCHEDFRAME:
            ctl_edge_etched(dc, r);
            break;
        case SS_ICON:
            FillRect(dc, &r, bg);
            break;
        default: {
            FillRect(dc, &r, bg);
            std::string text = text_of(h);
            UINT fmt = 0;
            if (t == SS_CENTER) fmt |= DT_CENTER;
            if (t == SS_RIGHT) fmt |= DT_RIGHT;
            // SS_LEFTNOWORDWRAP still breaks at line ends in the text, while SS_SIMPLE draws one
            // line only.
            if (t == SS_SIMPLE || t == SS_LEFTNOWORDWRAP) {
                fmt |= DT_EXPANDTABS;
                if (t == SS_SIMPLE) fmt |= DT_SINGLELINE;
            } else {
                fmt |= DT_WORDBREAK | DT_EXPANDTABS;
            }
            // DrawText centres vertically only in single-line mode, so word wrapping has to go.
            if (style & SS_CENTERIMAGE) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
            if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
            HGDIOBJ old = ctl_select_font(dc, s->font);
            ctl_draw_text(dc, text.c_str(), r, fmt, !IsWindowEnabled(h));
            // The old font goes back before the DC is handed on, so s->font is not left selected
            // in it.
            SelectObject(dc, old);
            break;
        }
    }
    // Drawn last, over whatever the type has painted.
    if (style & SS_SUNKEN) ctl_frame(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
}

// The static's messages, with its state `s`.
LRESULT static_message(HWND h, Static* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCHITTEST:
            // Without SS_NOTIFY the control lets clicks fall through to what lies behind it.
            if (!(ctl_style(h) & SS_NOTIFY)) return HTTRANSPARENT;
            return DefWindowProc(h, msg, wp, lp);
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_SETTEXT: {
            // The default procedure stores the text and redraws only the frame, so the client area
            // has to be invalidated after it.
            LRESULT r = DefWindowProc(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_SETFONT:
            s->font = (HFONT)wp;
            if (LOWORD(lp)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return (LRESULT)s->font;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case STM_SETICON: {
            HICON old = s->icon;
            s->icon = (HICON)wp;
            InvalidateRect(h, nullptr, TRUE);
            // Hands the previous icon back, so the caller can release it.
            return (LRESULT)old;
        }
        case STM_GETICON:
            return (LRESULT)s->icon;
        case WM_LBUTTONDOWN:
            if (ctl_style(h) & SS_NOTIFY) ctl_notify(h, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (ctl_style(h) & SS_NOTIFY) ctl_notify(h, STN_DBLCLK);
            return 0;
        case WM_ERASEBKGND:
        case WM_PAINT:
            return ctl_paint(h, msg, [&](HDC dc) { paint(h, s, dc); });
        default:
            return DefWindowProc(h, msg, wp, lp);
    }
}

}  // namespace

LRESULT static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ctl_proc<Static>(h, msg, wp, lp, static_message);
}

}  // namespace win
