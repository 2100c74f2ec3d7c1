// The kit's tab control `TABCTRL_QZ`: a strip of up to 10 equally wide tabs with 3-D edges, the selected
// one taller, bold and joined to the area below; a click on a tab selects it and reports WM_COMMAND (the
// control's id, the control) to the parent. Paints plain, with vertical gradients, or over its parent's
// background. User-interface thread only; the class registration and the tab font are process-wide.
#pragma once

#include <cstdint>

#include "platform/win/win.h"

constexpr const char* TAB_CLASS = "TABCTRL_QZ";
constexpr int TAB_MAX_TABS = 10;
constexpr size_t TAB_LABEL_MAX = 255;          // characters of a label; longer ones are cut
constexpr int TAB_PLACEHOLDER_TEXT_MAX = 134;  // characters taken from a placeholder's text
constexpr int TAB_INITIAL_WIDTH = 60;

// Messages (wParam, lParam -> result). They share numbers with the header control's.
constexpr UINT TAB_MSG_ADD = 5129;        // width value, label -> 1 added, 0 full; with no label: wParam
                                          // (signed 16-bit) becomes the left offset -> 0
constexpr UINT TAB_MSG_SET = 5131;        // TAB_STYLE_INDEX, style / tab index, flags -> 1 done, else 0
constexpr UINT TAB_MSG_SELECTION = 5134;  // 0 -> the selection; non-zero, index -> the previous selection
constexpr UINT TAB_MSG_GET = 5135;        // TAB_STYLE_INDEX / tab index -> the style / flags, 0 no tab
constexpr WPARAM TAB_STYLE_INDEX = 0xFFFF;

// Style bits.
constexpr uint32_t TAB_STYLE_PLAIN = 0x400;        // labels in the tab font itself, never bold; margin 16
constexpr uint32_t TAB_STYLE_PARENTBACK = 0x1000;  // erasing shows the parent's background
constexpr uint32_t TAB_STYLE_GRADIENT = 0x2000;    // background and tabs painted with vertical gradients

// Tab flags.
constexpr uint16_t TAB_FLAG_CENTRE = 4;
constexpr uint16_t TAB_FLAG_RIGHT = 8;      // when TAB_FLAG_CENTRE is not set
constexpr uint16_t TAB_FLAG_NO_CLICK = 16;  // a click does not select it
constexpr uint16_t TAB_FLAG_GREY = 64;      // a click does not select it; grey label while not selected

// tab_draw_label alignment bits.
constexpr int TAB_LABEL_CENTRE = 1;
constexpr int TAB_LABEL_RIGHT = 2;
constexpr int TAB_LABEL_BOLD = 4;
constexpr int TAB_LABEL_GREY = 8;

// One tab: an allocated block as long as its fields with the label and its NUL.
struct TabRecord {
    uint16_t flags;
    int16_t width;  // given when added; reported by the hit test, not used by painting
    char label[1];  // NUL-terminated, at most TAB_LABEL_MAX characters
};

// One per tab control (window long 0).
struct TabState {
    uint32_t style;
    int32_t count;            // 0..10
    int32_t selection;        // 0 at creation
    int32_t tab_width;        // every tab's width; TAB_INITIAL_WIDTH at creation, only grows
    int32_t left_offset;      // pixels before the first tab
    int32_t painting_parent;  // set while the parent repaints the area under the control
    TabRecord* tabs[TAB_MAX_TABS];
};

// Registers the class with `instance` on the first successful call (later calls return 1); the kit's
// default font, when there is one, becomes the tab font. Returns 0 when the registration fails.
int tab_register_class(HINSTANCE instance);
// Sets the tab font; returns the previous one.
HFONT tab_set_font(HFONT font);
// Creates a visible tab control titled `title` at `rect` (parent client coordinates) with `style`
// (registering the class when needed). Returns the control; null for a null title or on failure.
HWND tab_create(HWND parent, const RECT* rect, int id, const char* title, uint32_t style);
// The same at the place of `placeholder` (as the list view's frame is laid), with WS_EX_NOPARENTNOTIFY; a
// null title takes the placeholder's text (at most 134 characters).
HWND tab_create_over(HWND placeholder, HWND parent, int id, const char* title, uint32_t style);
// tab_create_over over the dialog's item `item_id` with a null title and style 0; null without it.
HWND tab_create_over_item(HWND dialog, int item_id, int id);
// The tab font's height plus external leading plus 8, measured in `dc` (null: a desktop DC).
int tab_line_height(HDC dc);

// The window procedure.
LRESULT tab_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The tab under client x, tabs laid from the left offset at the tab width: 0 with *index_out set and
// `rect_out` (or null) the client rectangle from the tab's start, as wide as its width value; -1 no tab.
int tab_hit_test(HWND window, int x, int* index_out, RECT* rect_out);
// A tab's 3-D edges in `rect`: white left and top, a shadow and a black right edge. Leaves the stock black
// pen selected.
void tab_draw_edges(HDC dc, const RECT* rect);
// Draws `label` inside `rect` less one pixel, transparently and clipped, with TAB_LABEL_* alignment;
// `raise` lifts it one pixel. Leaves the stock system font selected.
void tab_draw_label(HDC dc, const RECT* rect, int raise, int alignment, const char* label);
// Tests only: forgets the registration and the tab font.
void tab_reset_for_tests();
