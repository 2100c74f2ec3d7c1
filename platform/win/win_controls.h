// Internals of the standard controls: their registration, per-window state and the drawing they share.
// Control code runs only through the public calls of the window system (never under its lock), so each
// control is an ordinary window procedure.
#pragma once

#include <new>

#include "platform/win/win.h"

namespace win {

// The window procedures of the system classes, registered together from one table in win_controls.cpp.
LRESULT button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT scrollbar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT listbox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT combo_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// A control's own scroll bar (SB_HORZ or SB_VERT): a SCROLLBAR child that tells its parent with lParam 0.
// The control places it and keeps its text clear of it.
HWND scrollbar_window_bar(HWND owner, int bar);
HWND scrollbar_find_window_bar(HWND owner, int bar);

// Where scroll code `code` (SB_LINEUP ... SB_BOTTOM, or their sideways twins) moves a control's first line or
// pixel column from `top`: a line is `line`, a page `page`, the end `last` (the top that shows the last full
// page, at least 0), the thumb codes go to `thumb`; the result is clamped to 0..last. Returns -1 for codes
// that move nothing (SB_ENDSCROLL and unknown codes).
int ctl_scroll_top(UINT code, int top, int line, int page, int last, int thumb);
// The thumb position of a WM_VSCROLL or WM_HSCROLL: the tracking position of the control's own `bar`, or
// without one the message's high word.
int ctl_scroll_thumb(HWND bar, WPARAM wp);

// True when a click at a window of this class and style goes through it to what lies below (group boxes,
// and statics without SS_NOTIFY). Pure: called under the layer's lock.
bool control_hit_transparent(const char* class_name, DWORD style);

// False for a control that never hides the siblings below it (group boxes paint around them). Pure:
// called under the layer's lock.
bool control_clips_siblings(const char* class_name, DWORD style);

// The state object of a control, kept in window slot 0 (null before WM_NCCREATE and after WM_NCDESTROY).
template <typename T>
T* ctl_state(HWND h) {
    return reinterpret_cast<T*>(GetWindowLongPtr(h, 0));
}

// A control's window procedure around `proc`, which handles the messages with the control's state `T`: the
// state is made before `proc` sees WM_NCCREATE (answered FALSE, so no window is made, when it cannot be) and
// deleted after `proc` has answered WM_NCDESTROY; a message that comes with no state goes to DefWindowProc.
// Returns the message's result.
template <typename T>
LRESULT ctl_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT (*proc)(HWND, T*, UINT, WPARAM, LPARAM)) {
    T* s = ctl_state<T>(h);
    if (msg == WM_NCCREATE) {
        s = new (std::nothrow) T();
        if (!s) return FALSE;
        SetWindowLongPtr(h, 0, reinterpret_cast<LONG_PTR>(s));
    }
    if (!s) return DefWindowProc(h, msg, wp, lp);
    const LRESULT r = proc(h, s, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtr(h, 0, 0);
        delete s;
    }
    return r;
}

// The end of a control's procedure for WM_ERASEBKGND and WM_PAINT: the erase is left to the paint, which
// covers the whole control; WM_PAINT runs `paint(dc)` between BeginPaint and EndPaint. Returns the
// message's result.
template <typename Paint>
LRESULT ctl_paint(HWND h, UINT msg, Paint&& paint) {
    if (msg == WM_ERASEBKGND) return 1;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc) paint(dc);
    EndPaint(h, &ps);
    return 0;
}

DWORD ctl_style(HWND h);
// WM_COMMAND (id, code) to the parent, with the control as lParam.
void ctl_notify(HWND h, UINT code);
// The brush and colours a control paints with: the parent's answer to `ctlcolor_msg` (WM_CTLCOLORBTN,
// ...STATIC, ...EDIT, ...LISTBOX, ...SCROLLBAR), else the text colour `text_colour` on `bg_colour`.
HBRUSH ctl_brush(HWND h, HDC dc, UINT ctlcolor_msg, int bg_colour, int text_colour);
// The font a control draws with (WM_SETFONT), selected into dc; returns the previous font.
HGDIOBJ ctl_select_font(HDC dc, HFONT font);
// The height of a line of text in `font` (a control's WM_SETFONT font, null for the system font), at least 1.
int ctl_font_height(HWND h, HFONT font);

// Lines of one pixel along the rectangle's edges: top and left in `tl`, bottom and right in `br` (COLOR_x).
void ctl_frame(HDC dc, const RECT& r, int tl, int br);
// A raised 3-D edge (buttons), a sunken one (edit fields, check boxes), an etched line frame (group boxes).
void ctl_edge_raised(HDC dc, const RECT& r);
void ctl_edge_sunken(HDC dc, const RECT& r);
void ctl_edge_etched(HDC dc, const RECT& r);
void ctl_fill(HDC dc, const RECT& r, int colour);
// A control's text in `r` with DrawText `format`, greyed (embossed) when disabled.
void ctl_draw_text(HDC dc, const char* text, RECT r, UINT format, bool disabled);

}  // namespace win
