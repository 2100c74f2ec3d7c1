// The standard controls' registration and the helpers they share.
#include "platform/win/win_controls.h"

#include <strings.h>

#include <algorithm>

#include "platform/win/win_internal.h"

namespace win {

namespace {

// The standard controls' classes: each keeps its state pointer in its window bytes, has no background brush
// (it paints all of itself) and shows the arrow, except the edit field's I-beam. The combo box's dropped
// list is a list box under its own class name.
constexpr SystemClass k_control_classes[] = {
    {WC_BUTTON, 0x0080, button_proc, CS_DBLCLKS, 4, 0, 32512},
    {WC_EDIT, 0x0081, edit_proc, CS_DBLCLKS, 4, 0, 32513},
    {WC_STATIC, 0x0082, static_proc, 0, 4, 0, 32512},
    {WC_LISTBOX, 0x0083, listbox_proc, CS_DBLCLKS, 4, 0, 32512},
    {WC_SCROLLBAR, 0x0084, scrollbar_proc, CS_DBLCLKS, 4, 0, 32512},
    {WC_COMBOBOX, 0x0085, combo_proc, CS_DBLCLKS, 4, 0, 32512},
    {WC_COMBOLBOX, 0, listbox_proc, CS_SAVEBITS, 4, 0, 32512},
};

// Runs during static initialization, walking the table to register each class; the 1 it returns
// only gives the variable a value.
[[maybe_unused]] const int g_registered = [] {
    for (const SystemClass& c : k_control_classes) add_system_class(c);
    return 1;
}();

}  // namespace

bool control_hit_transparent(const char* class_name, DWORD style) {
    if (!class_name) return false;
    // The button type is a number in the masked bits, not a flag, so the whole field is compared;
    // testing single bits would confuse group boxes with other types.
    if (strcasecmp(class_name, WC_BUTTON) == 0) return (style & BS_TYPEMASK) == BS_GROUPBOX;
    if (strcasecmp(class_name, WC_STATIC) == 0) return !(style & SS_NOTIFY);
    return false;
}

bool control_clips_siblings(const char* class_name, DWORD style) {
    return !(class_name && strcasecmp(class_name, WC_BUTTON) == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX);
}

int ctl_scroll_top(UINT code, int top, int line, int page, int last, int thumb) {
    switch (code) {
        case SB_LINEUP:
            top -= line;
            break;
        case SB_LINEDOWN:
            top += line;
            break;
        case SB_PAGEUP:
            top -= page;
            break;
        case SB_PAGEDOWN:
            top += page;
            break;
        case SB_TOP:
            top = 0;
            break;
        case SB_BOTTOM:
            top = last;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            top = thumb;
            break;
        default:
            return -1;
    }
    // With page 10, SB_PAGEUP from top 4 gives -6, which becomes 0. The inner max is needed
    // because std::clamp is undefined when its upper bound is below its lower one, as a negative
    // `last` would make it.
    return std::clamp(top, 0, std::max(0, last));
}

int ctl_scroll_thumb(HWND bar, WPARAM wp) {
    // The message word holds 16 bits, so positions above 65535 do not fit; asking the bar gives a
    // full int.
    if (!bar) return (int)HIWORD(wp);
    SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    SendMessage(bar, SBM_GETSCROLLINFO, 0, (LPARAM)&si);
    return si.nTrackPos;
}

DWORD ctl_style(HWND h) {
    return (DWORD)GetWindowLongPtr(h, GWL_STYLE);
}

// Sent, not posted: the parent's handler has run by the time this returns and may have changed or
// destroyed the control.
void ctl_notify(HWND h, UINT code) {
    HWND parent = GetParent(h);
    if (!parent) return;
    SendMessage(parent, WM_COMMAND, MAKEWPARAM((WORD)GetDlgCtrlID(h), (WORD)code), (LPARAM)h);
}

HBRUSH ctl_brush(HWND h, HDC dc, UINT ctlcolor_msg, int bg_colour, int text_colour) {
    // The default colours go into the DC before the parent is asked, so that its handler can
    // replace them. The fallback is a system brush, which the caller must not delete.
    SetTextColor(dc, GetSysColor(text_colour));
    SetBkColor(dc, GetSysColor(bg_colour));
    HWND parent = GetParent(h);
    HBRUSH b = parent ? (HBRUSH)SendMessage(parent, ctlcolor_msg, (WPARAM)dc, (LPARAM)h) : nullptr;
    return b ? b : GetSysColorBrush(bg_colour);
}

HGDIOBJ ctl_select_font(HDC dc, HFONT font) {
    return SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
}

int ctl_font_height(HWND h, HFONT font) {
    HDC dc = GetDC(h);
    HGDIOBJ old = ctl_select_font(dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    // The font has to leave the DC before the DC is released. If measuring fails, the zeroed
    // tmHeight becomes 1, so callers can divide by the result.
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return std::max(1, (int)tm.tmHeight);
}

void ctl_fill(HDC dc, const RECT& r, int colour) {
    FillRect(dc, &r, GetSysColorBrush(colour));
}

void ctl_frame(HDC dc, const RECT& r, int tl, int br) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    // The corners where two colours meet go to `br`: in a 10 by 10 rectangle at (0,0) the top line
    // covers x 0 to 8 and the left line y 0 to 8, leaving (9,0) and (0,9).
    ctl_fill(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, tl);
    ctl_fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, tl);
    ctl_fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
    ctl_fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
}

void ctl_edge_raised(HDC dc, const RECT& r) {
    ctl_frame(dc, r, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
    ctl_frame(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, COLOR_3DLIGHT, COLOR_BTNSHADOW);
}

void ctl_edge_sunken(HDC dc, const RECT& r) {
    ctl_frame(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    ctl_frame(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
}

void ctl_edge_etched(HDC dc, const RECT& r) {
    // Two single-colour frames, one pixel apart, read as a groove: in a 10 by 10 rectangle the
    // shadow spans 0 to 8 on both axes and the highlight 1 to 9.
    ctl_frame(dc, RECT{r.left, r.top, r.right - 1, r.bottom - 1}, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
    ctl_frame(dc, RECT{r.left + 1, r.top + 1, r.right, r.bottom}, COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT);
    // The shadow's inner corner pixels were covered by the highlight frame; put them back.
    ctl_fill(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, COLOR_BTNSHADOW);
    ctl_fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, COLOR_BTNSHADOW);
}

void ctl_draw_text(HDC dc, const char* text, RECT r, UINT format, bool disabled) {
    if (!text || !*text) return;
    int old_mode = SetBkMode(dc, TRANSPARENT);
    if (disabled) {
        // The light copy is drawn first, one pixel right and down, so that the dark copy lies over
        // it; the transparent background mode keeps the second pass from erasing the first.
        COLORREF old = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        RECT shifted = r;
        OffsetRect(&shifted, 1, 1);
        DrawText(dc, text, -1, &shifted, format);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawText(dc, text, -1, &r, format);
        SetTextColor(dc, old);
    } else {
        DrawText(dc, text, -1, &r, format);
    }
    SetBkMode(dc, old_mode);
}

}  // namespace win
