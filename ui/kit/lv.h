// The kit's owner-drawn list view `LQVwin`: one row per node of a core List, every row painted by the
// parent's draw callback, single or multiple selection with a focus row, an optional tree display, and
// dragging rows onto other list views. The parent configures it by answering LV_NOTE_CREATE_PARAMS during
// creation and drives it with the LV_MSG_* messages; it reports with the LV_NOTE_* notices.
//
// Threads: every list-view call runs on the user-interface thread. Other threads only post messages and
// change the list while holding the lock bound with LV_MSG_BIND_LOCK; the list view holds that lock while
// it handles each message (drawing included), and a node pointer carried by a message is looked up in the
// list before it is used, so a node removed after the post is ignored.
#pragma once

#include <cstdint>

#include "core/dlcs.h"
#include "core/list.h"
#include "platform/win/win.h"

// Window classes.
constexpr const char* LV_CLASS = "LQVwin";
constexpr const char* LV_FRAME_CLASS = "Frame3QZ";

// Messages the list view answers (wParam, lParam).
constexpr UINT LV_MSG_FOCUS_MARK = 0x648;     // 1 show the focus mark, other hide
constexpr UINT LV_MSG_SHOW_FOCUS = 0x649;     // as LV_MSG_FOCUS_MARK(1)
constexpr UINT LV_MSG_ROW_HEIGHT = 0x64A;     // spacing, height or 0 for the font's
constexpr UINT LV_MSG_UPDATE_SCROLL = 0x64C;  // -
constexpr UINT LV_MSG_REFRESH = 0x64D;        // 1 re-mark focus, 0 plain
constexpr UINT LV_MSG_SET_LIST = 0x64E;       // -, a new List or 0 to keep the current one
constexpr UINT LV_MSG_SELECT_NODE = 0x652;    // LV_SEL_* options, a node or 0 for the last
constexpr UINT LV_MSG_SET_FONT = 0x655;       // font, non-zero: refresh
constexpr UINT LV_MSG_HOFFSET = 0x658;        // -> hoffset x 20
constexpr UINT LV_MSG_REDRAW_ROW = 0x659;     // index, node or 0 to use the index
constexpr UINT LV_MSG_SET_FOCUS_ROW = 0x65D;  // -, node
constexpr UINT LV_MSG_STYLE = 0x65E;          // 0 get, non-zero set; new style
constexpr UINT LV_MSG_EXPAND = 0x65F;         // -, node
constexpr UINT LV_MSG_COLLAPSE = 0x660;       // -, node
constexpr UINT LV_MSG_REDRAW_SWITCH = 0x661;  // 0 off, non-zero on
constexpr UINT LV_MSG_DROP_TARGET = 0x662;    // 1 over, 0 left; POINT* in client coordinates
constexpr UINT LV_MSG_GET_LIST = 0x664;       // -> the List
constexpr UINT LV_MSG_FLASH_ROW = 0x665;      // index, node or 0 to use the index
constexpr UINT LV_MSG_BIND_LOCK = 0x666;      // lock mode, DlcsSection* or 0 for none
constexpr UINT LV_MSG_WHEEL = 0x6F7;          // delta in the low word (signed 16-bit)

// Notices the list view sends to its parent (wParam, lParam).
constexpr UINT LV_NOTE_CREATE_PARAMS = 0x64B;  // control id, LvCreateParams* to fill
constexpr UINT LV_NOTE_KEY = 0x64F;            // character, or key / system character x 256; 0
constexpr UINT LV_NOTE_FOCUS = 0x650;          // WM_SETFOCUS or WM_KILLFOCUS, the list window
constexpr UINT LV_NOTE_CURRENT_ROW = 0x651;    // row index (0 none); 0 mouse, 1 key, 2 space
constexpr UINT LV_NOTE_DROP = 0x653;           // window under the pointer, POINT* in screen coordinates
constexpr UINT LV_NOTE_DRAG_CURSORS = 0x654;   // 1, 0 -> text of two four-character cursor names or 0
constexpr UINT LV_NOTE_DOUBLE_CLICK = 0x656;   // key state, node
constexpr UINT LV_NOTE_PRE_PAINT = 0x657;      // list window, List -> LV_PRE_PAINT_SKIP: no painting
constexpr UINT LV_NOTE_RIGHT_BUTTON = 0x65A;   // WM_RBUTTONDOWN wParam, lParam
constexpr UINT LV_NOTE_EXPAND = 0x65B;         // control id, node -> 0 refuses
constexpr UINT LV_NOTE_COLLAPSE = 0x65C;       // control id, node -> -1 refuses
constexpr UINT LV_NOTE_PRE_FILTER = 0x663;     // the input message, the list window -> LV_FILTER_TAKEN

constexpr LRESULT LV_PRE_PAINT_SKIP = 0x100;
constexpr LRESULT LV_FILTER_TAKEN = 255;

// LV_MSG_SELECT_NODE options.
constexpr WPARAM LV_SEL_CLEAR_OTHERS = 1;
constexpr WPARAM LV_SEL_REFRESH = 2;

// Style bits.
constexpr uint32_t LV_STYLE_BORDER = 0x0001;        // one-pixel border (two-pixel 3-D with LV_STYLE_3D)
constexpr uint32_t LV_STYLE_MULTI = 0x0002;         // multiple selection
constexpr uint32_t LV_STYLE_SELECT_PRESS = 0x0004;  // the press selects (else the release)
constexpr uint32_t LV_STYLE_DRAG = 0x0008;          // drag source (with LV_STYLE_SELECT_PRESS)
constexpr uint32_t LV_STYLE_CLIP = 0x0010;          // rows clipped to the list area
constexpr uint32_t LV_STYLE_NO_SETFONT = 0x0020;    // WM_SETFONT ignored
constexpr uint32_t LV_STYLE_EMPTY_ROWS = 0x0040;    // rows past the last node painted without a node
constexpr uint32_t LV_STYLE_HSCROLL = 0x0080;       // horizontal scroll bar, rows shifted by hoffset x 20
constexpr uint32_t LV_STYLE_3D = 0x0100;            // 3-D border
constexpr uint32_t LV_STYLE_DRAG_INSIDE = 0x0200;   // drag inside the list only
constexpr uint32_t LV_STYLE_TREE = 0x0400;          // tree display
constexpr uint32_t LV_STYLE_COMPACT = 0x0800;       // compact tree
constexpr uint32_t LV_STYLE_DUMMY_ROWS = 0x1000;    // rows past the last node get a blank node with the index
constexpr uint32_t LV_STYLE_DISABLED = 0x2000;      // keys and clicks ignored (WM_ENABLE)
constexpr uint32_t LV_STYLE_OWN_LIST = 0x4000;      // the control keeps its own list

// Node flag bits the list view owns (0x01 is the list library's selected bit).
constexpr uint16_t LV_NODE_SELECTED = LIST_FLAG_SELECTED;
constexpr uint16_t LV_NODE_FOCUS = 0x04;
constexpr uint16_t LV_NODE_CHILDREN = 0x08;
constexpr uint16_t LV_NODE_EXPANDED = 0x10;
constexpr uint16_t LV_NODE_DROP = 0x40;

// lv_redraw_row options.
constexpr int LV_ROW_SELECT = 1;
constexpr int LV_ROW_TOGGLE = 2;
constexpr int LV_ROW_TOGGLE_FOCUS = 4;
constexpr int LV_ROW_ACTIVE = 8;

// fSelect values of the row painter.
constexpr int LV_DRAW_SELECTED = 1;
constexpr int LV_DRAW_INACTIVE = 2;  // added to 1 while the list view lacks the keyboard focus

constexpr int LV_HSTEP = 20;          // pixels per horizontal scroll step
constexpr int LV_HRANGE_MAX = 99;     // horizontal positions 0..99
constexpr int LV_TYPEAHEAD_MAX = 19;  // characters in the type-ahead buffer
constexpr DWORD LV_TYPEAHEAD_PAUSE_MS = 1000;
constexpr DWORD LV_FLASH_PAUSE_MS = 100;
constexpr uint32_t LV_LOCK_SITE = 0x800;  // site tag of a watched (mode 1) lock entry

// Row painter: paints the whole rectangle (background and content) for `node` (null: background only or
// an empty row) in state fSelect (0, LV_DRAW_SELECTED, plus LV_DRAW_INACTIVE). The font is selected;
// with LV_STYLE_CLIP or LV_STYLE_HSCROLL the context is clipped to the list area.
typedef void (*LvDrawCallback)(ListNode* node, HDC dc, RECT* rect, int fSelect, uintptr_t user_data);

// Filled by the parent in answer to LV_NOTE_CREATE_PARAMS (zero-filled when it arrives).
struct LvCreateParams {
    List* list;              // the items (not read with LV_STYLE_OWN_LIST)
    int32_t row_height;      // row height without spacing; 0: the font's height
    LvDrawCallback draw;     // null: lv_default_draw
    uint32_t style;          // LV_STYLE_*
    HFONT font;              // or null
    uintptr_t user_data;     // passed to every draw call
    int32_t min_row_height;  // 0 none
    int32_t spacing;         // pixels added to the font height
    uint32_t item_size;      // LV_STYLE_OWN_LIST: 0 a by-reference list, else own copies of this size
};

// One per list view (window long 0), zero-filled at WM_CREATE, released at WM_DESTROY.
struct LvInstance {
    List* list;       // the parent's list, or &own_list
    int32_t top;      // 1-based index of the node in the first row
    int32_t visible;  // whole rows that fit (the page), set at WM_SIZE
    LvDrawCallback draw;
    int32_t row_height;  // pixels per row, spacing included; 0 is taken as 1 wherever it divides
    HWND vscroll;
    uint32_t style;
    HFONT font;
    uint8_t has_focus;      // 1 while the control has the keyboard focus
    int32_t focus;          // index of the focus row, 0 none
    int32_t anchor;         // start of range selections
    HWND hscroll;           // LV_STYLE_HSCROLL
    int32_t hoffset;        // 0..99, in steps of LV_HSTEP pixels
    int32_t border;         // 1 for LV_STYLE_BORDER, plus 1 for LV_STYLE_3D
    int32_t typeahead_pos;  // where the next type-ahead cycle starts
    uintptr_t user_data;
    int32_t min_row_height;
    int32_t redraw_off;   // non-zero: painting and row redraws suppressed
    int32_t drop_target;  // index of the row with LV_NODE_DROP, 0 none
    int32_t spacing;
    List own_list;       // LV_STYLE_OWN_LIST
    DlcsSection* lock;   // taken around every message, or null
    int32_t lock_mode;   // non-zero: dlcs_enter with LV_LOCK_SITE; 0: the mutex directly
    int32_t lock_depth;  // how often this thread holds `lock` for this control (UI thread only)
};

// Registers the "MSWHEEL_ROLLMSG" message and the classes LQVwin and Frame3QZ with `instance` (kept as the
// registration instance). Returns 1, or 0 when a registration failed (the next call tries again); after a
// success later calls return 1 at once.
int lv_register_classes(HINSTANCE instance);
// Unregisters LQVwin (the frame class stays); the next lv_register_classes registers afresh.
void lv_unregister_class(HINSTANCE instance);
// 1 when lv_register_classes has succeeded and LQVwin was not unregistered since.
int lv_classes_registered();
// The registration instance (null before the first registration).
HINSTANCE lv_registration_instance();

// Creates a list view at `rect` in `parent` with control id `id`; with keep_background 0 the class
// background becomes the stock white brush. Returns the window or null.
HWND lv_create(HWND parent, const RECT* rect, int id, int keep_background);
// The same at the place of the dialog item `placeholder_id` (null when it is missing or empty).
HWND lv_create_over_item(HWND dialog, int placeholder_id, int id, int keep_background);
// Cell rectangle of header column `column` in `row`: left := column left + 1, right := column left +
// width - 5 (not beyond the row's right). When the header does not know the column, cell := row.
void lv_column_rect(HWND header, int column, const RECT* row, RECT* cell_out);
// Moves every selected node one place up (down) by exchanging data with its neighbour. Returns the number
// of items moved (see the contract of each case in lv.cpp); 0 without an instance or list.
int lv_move_selected_up(HWND window);
int lv_move_selected_down(HWND window);

// The window procedure of LQVwin: takes the bound lock (if any) around lv_proc.
LRESULT lv_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The message handling itself; the caller holds the bound lock.
LRESULT lv_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The list view's instance, or null.
LvInstance* lv_instance(HWND window);

// Geometry and painting (the caller holds the bound lock).
// The client rectangle less the scroll bars and the border.
void lv_list_area(HWND window, const LvInstance* lv, RECT* rect_out);
// Rectangle of row `index`. Returns 1 when it is visible (top <= index < top + visible), else 0.
int lv_row_rect(HWND window, const LvInstance* lv, int index, RECT* rect_out);
// A device context with the font selected and, with LV_STYLE_CLIP or LV_STYLE_HSCROLL, clipped to the
// list area. Select the stock system font back and ReleaseDC it.
HDC lv_get_dc(HWND window);
// Draws one row: with LV_STYLE_HSCROLL the left edge moves left by hoffset x 20, then the tree row or
// the row painter.
void lv_draw_row(LvInstance* lv, ListNode* node, HDC dc, RECT* rect, int fSelect);
// Redraws row `index` outside WM_PAINT after applying LV_ROW_* options to its node; `rect` null: the
// row's own rectangle (nothing drawn when not visible).
void lv_redraw_row(HWND window, int index, const RECT* rect, int options);
// Makes the row `index` (-1: none) the only selection, drawn in `rect` (null: its own rectangle).
void lv_select_single(HWND window, int index, const RECT* rect);
// The default row painter: the node's data as a NUL-terminated text, inverted when selected.
void lv_default_draw(ListNode* node, HDC dc, RECT* rect, int fSelect, uintptr_t user_data);
// A tree row: background, connectors and expand box, then the row painter for the content.
void lv_draw_tree_row(ListNode* node, HDC dc, RECT* rect, int fSelect, LvInstance* lv);

// Mouse, keyboard and tree.
// Index of the row at client y (0: none, also above the first row); the row rectangle when asked.
int lv_row_at(HWND window, int y, RECT* rect_out);
// Left and Right in a tree on `node` (null: the first selected node).
void lv_tree_key(HWND window, LvInstance* lv, ListNode* node, WPARAM key);
// Returns 1 expanded, -1 not a parent or refused, -2 already expanded.
int lv_expand(HWND window, LvInstance* lv, ListNode* node);
// Collapses an expanded parent (removing the deeper nodes that follow it) unless the parent refuses.
void lv_collapse(HWND window, LvInstance* lv, ListNode* node);
// Type-ahead for parents: text of a node from `text_of` (null text ends the search), or at byte offset
// `offset` of the node's data. Return the node selected, or null. The fourth argument is not read.
typedef const char* (*LvTextFn)(ListNode* node);
ListNode* lv_typeahead_cb(HWND window, int character, LvTextFn text_of, intptr_t unused);
ListNode* lv_typeahead_at(HWND window, int character, size_t offset, intptr_t unused);
void lv_typeahead_reset(HWND window);

// Process-wide state for tests: clears the list views' gesture and type-ahead state.
void lv_gesture_reset();
