// The kit's dialog framework: modal dialogs run through one dialog procedure that turns window messages into
// a short callback protocol, the automatic set-up of a dialog's controls from conventions in its template,
// the builder that lays a frame, a header and a list view over a placeholder, the row colours every list
// painter starts with, window centring and rectangles, and a few helpers (fonts, text fitting, file and text
// input dialogs).
//
// Threads: user-interface thread only. The current-callback slot is process-wide: one modal kit dialog at a
// time (nested ones restore the outer callback when they end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/list.h"
#include "platform/win/win.h"

// Codes of the callback protocol (the control id is 0 unless said otherwise).
constexpr int UI_CB_INIT = 1;       // being initialised; answer 1 when the callback set the focus
constexpr int UI_CB_CANCEL = 2;     // Cancel (id 2); the dialog then ends with 2
constexpr int UI_CB_OK = 3;         // OK (id 1); UI_CB_KEEP keeps the dialog, anything else ends it with 1
constexpr int UI_CB_HELP = 4;       // a Help button (id 9, 25 or 32651); the dialog stays
constexpr int UI_CB_BUTTON = 5;     // any other button (its id); UI_CB_KEEP... see UI_CB_END
constexpr int UI_CB_DOUBLE = 6;     // a list box item double-clicked (the list box's id)
constexpr int UI_CB_EDIT = 8;       // an edit control's text changed (its id)
constexpr int UI_CB_SELECTION = 9;  // a list box's or combo box's selection changed (its id)
constexpr uint32_t UI_CB_KEEP = 0xFFFF;  // the only special answer: keeps OK open, ends on codes 5 and 6
// Help button ids.
constexpr int UI_ID_HELP = 9;
constexpr int UI_ID_HELP_ALT = 25;
constexpr int UI_ID_HELP_CONTEXT = 32651;

// The callback of a kit dialog: (dialog, code, control id) -> answer.
typedef uint32_t (*DialogCallback)(HWND dialog, int code, int control_id);

// Placeholders of the auto set-up: a STATIC with this id and a text "XY:id rest".
constexpr int UI_PLACEHOLDER_ID = -2;  // 0xFFFE read as a signed 16-bit id
// Controls whose id lies here get the kit's bold font when a dialog is set up with the default font.
constexpr int UI_BOLD_FIRST = 7001;
constexpr int UI_BOLD_LAST = 7050;
// The header row over a list view built by ui_create_list_view, in pixels.
constexpr int UI_HEADER_HEIGHT = 18;
// Longest window text the set-up and the builder read (a column description, a placeholder).
constexpr int UI_PLACEHOLDER_TEXT_MAX = 255;

// ui_row_colours style bits.
constexpr uint32_t UI_ROW_SHADE = 1;          // shade rows
constexpr uint32_t UI_ROW_SHADE_ALL = 2;      // with UI_ROW_SHADE: every row
constexpr uint32_t UI_ROW_INFO = 4;           // tooltip colours for rows that are not selected
constexpr uint32_t UI_ROW_SHADE_PAIRS = 8;    // with UI_ROW_SHADE: pairs of rows (3, 4, 7, 8, ...)
constexpr uint32_t UI_ROW_NO_DROP_MARK = 16;  // the drop-target mark (node flag 0x40) is not a selection

// Runs the modal dialog `template_name` of the kit's resource instance with ui_dialog_proc, owned by
// `owner`, with `callback` as the current callback for its duration (the previous one comes back after).
// Returns the dialog's result; -1 when the template is missing.
INT_PTR ui_run_dialog(LPCSTR template_name, DialogCallback callback, HWND owner);
// ui_run_dialog owned by the kit's owner window (none in this module).
INT_PTR ui_run_dialog_owned(LPCSTR template_name, DialogCallback callback);
// The dialog procedure of kit dialogs: set-up, centring and the callback protocol.
INT_PTR ui_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// The callback of the modal kit dialog running now, or null.
DialogCallback ui_current_callback();

// The auto set-up of every descendant of `window`: combo boxes filled from their source statics,
// placeholders replaced by kit controls, then the font pass with `font` (null: no font pass). The
// enumeration always runs to the end.
void ui_setup_controls(HWND window, HFONT font);
// ui_setup_controls with the kit's default font.
void ui_setup_dialog(HWND window);
// ui_setup_dialog only when the kit has a default font.
void ui_setup_dialog_if_font(HWND window);
// Adds the columns of a column description ("name,width,flags;..."; name "-" is an empty caption) to a
// header: HDR_MSG_ADD_COLUMN per entry with three fields, then HDR_MSG_SET_FLAGS when its flags are not 0.
// Entries with fewer fields add nothing and take no column index. Returns the columns added.
int ui_add_header_columns(HWND header, const char* description);

// Builds a 3-D frame, a header and a list view over the dialog item `placeholder_id` (whose text is the
// column description) with the given ids; keep_background 0 makes the list-view class background white.
// Returns the list view, or null when a window could not be made (those made stay).
HWND ui_create_list_view(HWND dialog, int placeholder_id, int list_id, int header_id, int frame_id,
                         int keep_background);

// Creates the modeless dialog `template_name` of the kit's resource instance as a child of `parent` with
// `procedure` (null: the template's class supplies it); when the kit's two instances differ the dialog's
// instance becomes the class instance. Returns it, or null (logged by the dialog manager) when the
// template is missing or the dialog cannot be made.
HWND ui_create_dialog_resource(LPCSTR template_name, HWND parent, DLGPROC procedure);

// Fills `rect` with the row's background and sets the text and background colours of `dc` for a row in
// `state` (0 not selected; LV_DRAW_SELECTED, plus LV_DRAW_INACTIVE without the focus) of `node` (or null)
// with UI_ROW_* `style` and a shading colour (0: the window colour less 10 per part on 8 bits or more).
void ui_row_colours(HDC dc, const RECT* rect, int state, const ListNode* node, uint32_t style,
                    COLORREF colour);
// ui_row_colours with no node, no style and no colour.
void ui_row_colours_plain(HDC dc, const RECT* rect, int state);
// A row painter (LvDrawCallback): plain row colours, the node's data as a text 2 pixels from the left
// edge, opaque and clipped, and a focus rectangle when the node has the list view's focus mark.
void ui_draw_text_row(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data);

// Centres `window` (null is ignored) in its parent's client area (the desktop's without a parent), at
// least 5 pixels from its left and top edge; a window that is not a child is placed in screen
// coordinates over its parent.
void ui_centre_window(HWND window);
// `window`'s rectangle in its parent's client coordinates; with flags 1 the restored position from the
// window placement when that can be read. Returns 1, or 0 (rect_out emptied) for a window that does not
// exist.
int ui_child_rect_ex(HWND window, RECT* rect_out, int flags);
int ui_child_rect(HWND window, RECT* rect_out);
// `window`'s rectangle relative to the client origin of `reference`. Returns 1, or 0 as above.
int ui_window_rect_in(HWND window, HWND reference, RECT* rect_out);
// The nearest ancestor of `window` with WS_BORDER or WS_DLGFRAME in its style, or null.
HWND ui_find_captioned_ancestor(HWND window);

// A font description: face (empty: "System"), height and UI_FONT_* flags.
struct UiFontDesc {
    char face[32];
    int16_t height;
    uint16_t flags;
};
constexpr uint16_t UI_FONT_BOLD = 1;
constexpr uint16_t UI_FONT_ITALIC = 2;
constexpr uint16_t UI_FONT_FIXED = 4;  // else variable pitch
constexpr uint16_t UI_FONT_OEM = 8;    // else the ANSI character set
// Makes a font from `desc` (the caller deletes it). Null for a null description or when it cannot be made.
HFONT ui_create_font(const UiFontDesc* desc);

// ui_fit_text_ellipsis flag: shorten at the end (as ui_fit_text_end).
constexpr uint32_t UI_FIT_END = 1;
// Copies `text` into `out` (`size` bytes) so that it fits the width of `rect` in `dc`'s font: a text
// that fits, one under 4 characters or a width under 10 pixels is copied whole (cut to size - 1); else
// the longest beginning that leaves room for "..." and then "...". Returns 1; 0 (out untouched) when size
// is below 2 or an argument is null.
int ui_fit_text_end(char* out, size_t size, const char* text, const RECT* rect, HDC dc, uint32_t flags);
// With UI_FIT_END as ui_fit_text_end; otherwise the first `keep` characters, "..." and the longest tail
// of the text that fits. Results as ui_fit_text_end.
int ui_fit_text_ellipsis(char* out, size_t size, const char* text, const RECT* rect, HDC dc, int keep,
                         uint32_t flags);

// The text-input dialog: its default template and its edit control.
constexpr const char* UI_INPUT_TEMPLATE = "GTXT";
constexpr int UI_INPUT_EDIT_ID = 101;
constexpr size_t UI_INPUT_MAX = 255;       // the edit takes at most this size less one
constexpr uint32_t UI_INPUT_PASSWORD = 1;  // the edit shows no text
// Runs the modal text-input dialog `template_name` (null: "GTXT"), owned by the kit's owner window, titled
// with string `title_id`: its edit is filled from `buffer` and limited to min(size, 255) - 1 characters.
// OK copies the text back into `buffer` (size bytes) and returns 1; any other end returns 0 (buffer
// untouched). Refused (0) for a null buffer or a size below 2.
int ui_input_text(char* buffer, int title_id, size_t size, uint32_t flags, LPCSTR template_name);
// Replaces the edit control `id` of `dialog` by one with `style` added (ES_PASSWORD for a password) at
// the same place, with the same text, limit and font. Returns the new edit, or null (the old one stays).
HWND ui_replace_edit(HWND dialog, int id, DWORD style);
// The save dialog owned by the kit's owner window, with the filter "All files (*.*)": `file` (size bytes)
// holds the suggested name and receives the chosen path. An existing file is replaced only after the user
// agrees. Returns 1 when a name was chosen, 0 when cancelled, refused or the path does not fit.
int ui_save_file_dialog(char* file, size_t size, const char* title);
// The same for a file that must exist.
int ui_save_file_dialog_must_exist(char* file, size_t size, const char* title);
