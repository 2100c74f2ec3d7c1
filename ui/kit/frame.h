// The kit's 3-D frame `Frame3QZ`: a disabled child window that paints a two-pixel raised or sunken border
// and, unless told otherwise, a button-face background. The controls it frames are its siblings.
#pragma once

#include "platform/win/win.h"

// Frame styles (the two lowest style bits).
constexpr DWORD FRAME_RAISED = 1;  // clear: sunken
constexpr DWORD FRAME_NO_TOP = 2;  // no top edge (raised border only)
// 0x4CF: lParam is the new options word; FRAME_OPT_NO_ERASE keeps the background unpainted.
constexpr UINT FRAME_MSG_OPTIONS = 0x4CF;
constexpr LONG_PTR FRAME_OPT_NO_ERASE = 1;

// Registers `Frame3QZ` with `instance`. Returns 1, or 0 when that fails. Called by lv_register_classes.
int lv_frame_register(HINSTANCE instance);
// The window procedure of `Frame3QZ`.
LRESULT lv_frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Creates a frame at `rect` (parent client coordinates) with `style` | WS_CHILD | WS_VISIBLE, disabled.
// Null for an empty rectangle or when the window cannot be made.
HWND lv_frame_create(const RECT* rect, HWND parent, int id, DWORD style);
// The same at the place of `placeholder` (neither moved nor hidden). Null when its rectangle is empty.
HWND lv_frame_create_over(HWND placeholder, HWND parent, int id, DWORD style);
// lv_frame_create_over with the dialog's item `item_id` and style 0; null without dialog or item.
HWND lv_frame_create_over_item(HWND dialog, int item_id, int id);
// Paints the border in `rect`: eight one-pixel lines, raised or sunken by `style`. Leaves the stock black
// pen selected.
void lv_frame_draw(HDC dc, const RECT* rect, DWORD style);
// The rectangle (parent client coordinates) that a control laid over `placeholder` takes: its window
// rectangle less the parent's (less the caption and fixed frame when the parent is not a child window),
// with the placeholder's client size. Returns 1, or 0 when the placeholder's window rectangle is empty.
int lv_frame_place_over(HWND placeholder, HWND parent, RECT* rect_out);
