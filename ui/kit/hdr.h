// The kit's column header `HEADCTRL_QZ`: up to 10 captioned columns painted as raised buttons on a vertical
// gradient, the current column's caption bold, a click on a column reported to the parent as WM_COMMAND,
// and the edge between two columns dragged to resize them (a dotted line shows in the linked window).
// User-interface thread only; one header gesture at a time in the process.
#pragma once

#include <cstdint>

#include "platform/win/win.h"

constexpr const char* HDR_CLASS = "HEADCTRL_QZ";
constexpr int HDR_MAX_COLUMNS = 10;
constexpr size_t HDR_CAPTION_MAX = 255;        // characters of a caption; longer ones are cut
constexpr int HDR_PLACEHOLDER_TEXT_MAX = 134;  // characters taken from a placeholder's text
constexpr int HDR_EDGE_ZONE = 10;              // pixels on each side of a column boundary
constexpr int HDR_MIN_DRAG = 20;               // an edge drag keeps this much of each column

// Messages (wParam, lParam -> result).
constexpr UINT HDR_MSG_ADD_COLUMN = 5129;      // width, caption -> 1; 0 with 10 columns
constexpr UINT HDR_MSG_GEOMETRY = 5130;        // index, int32_t[2] out (left, width) -> 1, or 0
constexpr UINT HDR_MSG_SET_FLAGS = 5131;       // index, HDR_COL_* flags -> 1, or 0
constexpr UINT HDR_MSG_SET_WIDTH = 5132;       // index, width (10 or more) -> 0
constexpr UINT HDR_MSG_LINK = 5133;            // window -> 0
constexpr UINT HDR_MSG_CURRENT = 5134;         // 0 get / non-zero set, index -> the current before
constexpr UINT HDR_MSG_PREVIOUS = 5135;        // -> previous
constexpr UINT HDR_MSG_DEFAULT_WIDTHS = 5136;  // index or 0xFFFFFFFF for all -> 0
constexpr UINT HDR_MSG_SET_CAPTION = 5137;     // index, text -> 0

// Column flags.
constexpr uint16_t HDR_COL_PRESSED = 2;    // drawn pushed in
constexpr uint16_t HDR_COL_CENTRE = 4;     // caption centred
constexpr uint16_t HDR_COL_RIGHT = 8;      // caption right-aligned
constexpr uint16_t HDR_COL_NO_PRESS = 16;  // the press does not mark it pressed; never bold
constexpr uint16_t HDR_COL_FIXED = 32;     // neither of its edges can be dragged

// hdr_draw_caption styles.
constexpr int HDR_CAP_CENTRE = 1;
constexpr int HDR_CAP_RIGHT = 2;
constexpr int HDR_CAP_BOLD = 4;

// One column: an allocated block as long as its fields with the caption and its NUL.
struct HeaderColumn {
    uint16_t flags;
    int16_t width;
    int16_t default_width;
    char caption[1];  // NUL-terminated, at most HDR_CAPTION_MAX characters
};

// One per header window (window long 0).
struct HeaderState {
    uint16_t style;       // bit 0: gradient painting (set at creation)
    int16_t count;        // columns in use, 0..10
    int16_t current;      // its caption is bold
    int16_t previous;     // current before its last change
    int32_t drag_line_x;  // screen x of the dotted line shown now; 0 none since the drag began
    HWND linked;          // the list view under the header, or null
    HeaderColumn* columns[HDR_MAX_COLUMNS];
};

// Registers the class with `instance` on the first successful call (loading the cursor "RSZ" and making the
// kit's default font the header font when it exists). Returns 1, or 0 when the registration failed (the next
// call tries again).
int hdr_register_class(HINSTANCE instance);
// Sets the font of every header's captions from their next repaint; returns the previous one.
HFONT hdr_set_font(HFONT font);
// The current header font.
HFONT hdr_font();
// Creates a header at the place of `placeholder` in `parent`, with `caption` (null: the placeholder's text,
// at most 134 characters) as its window text. Returns the window or null.
HWND hdr_create_over(HWND placeholder, HWND parent, int id, const char* caption);
// hdr_create_over with the dialog's item `item_id` and a null caption; null without dialog or item.
HWND hdr_create_over_item(HWND dialog, int item_id, int id);

// The window procedure.
LRESULT hdr_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Hit test at client x: -1 no column; 0 a column body (or fixed); 1 the left edge zone, 2 the right edge
// zone of the column in *index_out. `rect_out` (or null) gets the column's client rectangle.
int hdr_hit_test(HWND window, int x, int* index_out, RECT* rect_out);
// Draws (or with remove_only only removes) the dotted drag line in the linked window at screen x.
void hdr_drag_line(HeaderState* state, int screen_x, int remove_only);
// A column edge: the frame's raised border, or its sunken one when pressed.
void hdr_draw_edge(HDC dc, const RECT* rect, int pressed);
// A caption in `rect` with HDR_CAP_* style, offset by a pixel when pressed.
void hdr_draw_caption(HDC dc, const RECT* rect, int pressed, int style, const char* text);

// Tests: clears the process-wide gesture state and the registration (the font stays).
void hdr_reset_for_tests();
