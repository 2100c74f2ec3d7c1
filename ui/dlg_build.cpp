// The list-view builder: a 3-D frame, a header and a list view laid over a placeholder whose text is the
// column description.
#include <cstdlib>
#include <cstring>

#include "core/str.h"
#include "ui/dlg.h"
#include "ui/kit/frame.h"
#include "ui/kit/hdr.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"

namespace {

// Longest entry of a column description (the token reader's limit).
constexpr int UI_COLUMN_ENTRY_SIZE = 128;
// The builder's frame: sunken with a button-face background.
constexpr DWORD UI_BUILDER_FRAME_STYLE = 0x8000;
// The frame's border that the header and the list stay inside.
constexpr int UI_FRAME_INSET = 2;

HWND create_child(LPCSTR class_name, DWORD style, const RECT& r, HWND parent, int id) {
    return CreateWindowEx(0, class_name, "", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), kit_state.class_instance,
                          nullptr);
}

}  // namespace

// Each entry is "name,width,flags" and entries are split at ";". For example "Name,120,0;-,40,2"
// adds "Name" with width 120, then a blank column of width 40, sends flag value 2 for column 1 and
// returns 2. The name "-" stands for a blank caption because strtok_r skips empty fields and could
// not deliver one.
int ui_add_header_columns(HWND header, const char* description) {
    if (!header || !description) return 0;
    char entry[UI_COLUMN_ENTRY_SIZE];
    int position = 0;
    int column = 0;
    while ((position = str_get_token_plain(description, ";", entry, sizeof entry, position)) > 0) {
        char* rest = nullptr;
        char* name = strtok_r(entry, ",", &rest);
        char* width = name ? strtok_r(nullptr, ",", &rest) : nullptr;
        char* flags = width ? strtok_r(nullptr, ",", &rest) : nullptr;
        // An entry with fewer than three fields adds nothing and does not advance the column
        // number, so the numbers stay in step with the columns really added.
        if (!flags) continue;
        const char* caption = std::strcmp(name, "-") == 0 ? "" : name;
        SendMessage(header, HDR_MSG_ADD_COLUMN, static_cast<WPARAM>(std::atoi(width)),
                    reinterpret_cast<LPARAM>(caption));
        const int flag_value = std::atoi(flags);
        if (flag_value != 0) SendMessage(header, HDR_MSG_SET_FLAGS, static_cast<WPARAM>(column), flag_value);
        ++column;
    }
    return column;
}

// Returns the list view, or null as soon as a step fails. The caller reaches the header and the
// frame through the ids it passed in.
HWND ui_create_list_view(HWND dialog, int placeholder_id, int list_id, int header_id, int frame_id,
                         int keep_background) {
    (void)lv_register_classes(kit_state.class_instance);
    (void)hdr_register_class(kit_state.class_instance);
    HWND placeholder = dialog ? GetDlgItem(dialog, placeholder_id) : nullptr;
    if (!placeholder) return nullptr;
    RECT r;
    if (!lv_frame_place_over(placeholder, dialog, &r)) return nullptr;

    HWND frame =
        create_child(LV_FRAME_CLASS, WS_CHILD | WS_VISIBLE | UI_BUILDER_FRAME_STYLE, r, dialog, frame_id);
    if (!frame) return nullptr;
    // A disabled window takes no mouse or keyboard input, so the frame stays pure decoration
    // around the two working controls.
    EnableWindow(frame, FALSE);
    SendMessage(frame, FRAME_MSG_OPTIONS, 0, FRAME_OPT_NO_ERASE);

    // Header and list share what is left inside the border: a 200 by 100 rectangle shrinks to 196
    // by 96, the header takes the top UI_HEADER_HEIGHT and the list the rest.
    InflateRect(&r, -UI_FRAME_INSET, -UI_FRAME_INSET);
    RECT header_rect{r.left, r.top, r.right, r.top + UI_HEADER_HEIGHT};
    HWND header = create_child(HDR_CLASS, WS_CHILD | WS_VISIBLE | WS_TABSTOP, header_rect, dialog, header_id);
    if (!header) return nullptr;
    RECT list_rect{r.left, r.top + UI_HEADER_HEIGHT, r.right, r.bottom};
    HWND list = create_child(LV_CLASS, WS_CHILD | WS_VISIBLE | WS_TABSTOP, list_rect, dialog, list_id);
    if (!list) return nullptr;
    // The link passes the list's window handle, so it has to wait until both windows exist.
    SendMessage(header, HDR_MSG_LINK, reinterpret_cast<WPARAM>(list), 0);
    if (!keep_background) {
        // The brush belongs to the window class, so this changes the background for other lists of
        // the same class in the process too. A stock brush needs no deletion.
        SetClassLongPtr(list, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(WHITE_BRUSH)));
    }
    char description[UI_PLACEHOLDER_TEXT_MAX + 1];
    GetWindowText(placeholder, description, sizeof description);
    ui_add_header_columns(header, description);
    return list;
}
