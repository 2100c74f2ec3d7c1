// The configuration property sheet: three pages (General, Connection control, SSL) over the module's live
// settings, owned by the host's window. Each page reads its controls into the apply records of
// cfg_apply.h; a page that refuses its input shows why and keeps the sheet open on it. UI thread only.
#pragma once

#include "core/list.h"
#include "platform/win/win.h"

// Longest text the pages' edit fields take.
constexpr int CFG_EDIT_LIMIT = 255;

// Reloads the connection-control file when the host defers it (setting 11), runs the sheet owned by the
// host's sheet-owner window and, unless the sheet could not be shown (-1, nothing written), writes the
// configuration back with cfg_write after OK and after Cancel. Returns 1.
int cfg_run_property_sheet();

// The pages' dialog procedures (PropertySheet pages over CONFIG, CONFIG2 and CONFIG3).
INT_PTR cfg_general_page_proc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR cfg_acl_page_proc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR cfg_ssl_page_proc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);

// The connection-control list's row painter: the address or range under column 0 and a 5 by 5 pixel
// filled circle under "Allow" (column 1) or "Refuse" (column 2), white on a selected row; a focus rectangle
// on the focus row. `user_data` is the page (its header is item 150).
void cfg_draw_acl_row(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data);
