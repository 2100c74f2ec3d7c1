// The automatic set-up of a dialog's controls: combo boxes filled from their source statics, placeholders
// replaced by kit controls, and the font pass.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "ui/dlg.h"
#include "ui/kit/bmb.h"
#include "ui/kit/frame.h"
#include "ui/kit/hdr.h"
#include "ui/kit/kit.h"
#include "ui/kit/tab.h"

namespace {

// Prepares the controls of a dialog in two passes over its child windows. The first fills combo
// boxes from numbered statics and lays kit controls over placeholders, whose text names the kind,
// the id and the content. The second hands out fonts and comes after the first, so that newly
// created controls get theirs too. Both passes take instances and fonts from kit_state, which must
// be filled in before.
constexpr int UI_CLASS_NAME_SIZE = 80;
// Longest text of a combo box's source static.
constexpr int UI_SOURCE_TEXT_SIZE = 255;
// Frame styles of the F3, FX and F8 placeholders, and the tab styles of TC and TF.
constexpr DWORD UI_FRAME_PLAIN = 0;
constexpr DWORD UI_FRAME_FX = 3;
constexpr DWORD UI_FRAME_F8 = 0x8000;
constexpr uint32_t UI_TAB_TC = 0;
constexpr uint32_t UI_TAB_TF = 0xC00;
// The first tab message of TC and TF: the width value 5, no label.
constexpr WPARAM UI_TAB_FIRST_WIDTH = 5;

bool class_is(HWND window, const char* name) {
    char got[UI_CLASS_NAME_SIZE];
    if (!GetClassName(window, got, sizeof got)) return false;
    return strcasecmp(got, name) == 0;
}

// The sources are statics beside the combo box, numbered from its id times 100: combo 12 reads
// 1200, 1201 and so on. The first missing number or control of another class ends the list, so the
// numbers must have no gap.
void fill_combo(HWND combo, int id) {
    HWND parent = GetParent(combo);
    int added = 0;
    for (long n = static_cast<long>(id) * 100;; ++n) {
        HWND source = GetDlgItem(parent, static_cast<int>(n));
        if (!source || !class_is(source, WC_STATIC)) break;
        char text[UI_SOURCE_TEXT_SIZE];
        GetWindowText(source, text, sizeof text);
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        ++added;
    }
    // Without any source the combo box keeps the state it had.
    if (added > 0) SendMessage(combo, CB_SETCURSEL, 0, 0);
}

void add_tabs(HWND tab, const char* labels) {
    if (!tab) return;
    SendMessage(tab, TAB_MSG_ADD, UI_TAB_FIRST_WIDTH, 0);
    // strtok_r writes into the string it splits, so it works on a copy. Empty labels are skipped:
    // "One;;Two" gives two labelled tabs.
    char copy[UI_PLACEHOLDER_TEXT_MAX + 1];
    std::strncpy(copy, labels, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char* rest = nullptr;
    for (char* label = strtok_r(copy, ";", &rest); label; label = strtok_r(nullptr, ";", &rest)) {
        SendMessage(tab, TAB_MSG_ADD, 0, reinterpret_cast<LPARAM>(label));
    }
}

// A placeholder "XY:id rest": the kit control of code XY takes its place; other codes leave it.
void replace_placeholder(HWND placeholder) {
    char text[UI_PLACEHOLDER_TEXT_MAX + 1];
    // At least three characters are needed before text[2] can be tested. The number may still be
    // absent, and the id is then 0.
    if (GetWindowText(placeholder, text, sizeof text) < 3 || text[2] != ':') return;
    const int id = std::atoi(text + 3);
    // "HC:1050 Name,120,0" gives code HC, id 1050 and the rest "Name,120,0". Without a blank the
    // rest is an empty text, so the branches below never get a null pointer.
    const char* blank = std::strchr(text, ' ');
    const char* rest = blank ? blank + 1 : "";
    rest += std::strspn(rest, " \t\r\n");
    HWND parent = GetParent(placeholder);
    const char code[3] = {text[0], text[1], '\0'};
    if (std::strcmp(code, "BB") == 0) {
        bmb_create_over(placeholder, parent, id, rest, kit_state.resource_instance);
    } else if (std::strcmp(code, "HC") == 0) {
        HWND header = hdr_create_over(placeholder, parent, id, "");
        // A header that could not be created needs no test here, as ui_add_header_columns returns
        // 0 for null.
        ui_add_header_columns(header, rest);
    } else if (std::strcmp(code, "F3") == 0) {
        lv_frame_create_over(placeholder, parent, id, UI_FRAME_PLAIN);
    } else if (std::strcmp(code, "FX") == 0) {
        HWND frame = lv_frame_create_over(placeholder, parent, id, UI_FRAME_FX);
        if (frame) {
            EnableWindow(frame, FALSE);
            SendMessage(frame, FRAME_MSG_OPTIONS, 0, FRAME_OPT_NO_ERASE);
        }
    } else if (std::strcmp(code, "F8") == 0) {
        lv_frame_create_over(placeholder, parent, id, UI_FRAME_F8);
    } else if (std::strcmp(code, "TC") == 0 || std::strcmp(code, "TF") == 0) {
        add_tabs(tab_create_over(placeholder, parent, id, "", code[1] == 'C' ? UI_TAB_TC : UI_TAB_TF), rest);
    }
}

struct FontPass {
    HFONT font;
};

BOOL control_pass(HWND window, LPARAM) {
    // The id is read as a signed 16-bit value, so 65535 becomes -1. Ids from 32768 to 65535 turn
    // negative and are not taken for combo boxes to fill.
    const int16_t id = static_cast<int16_t>(GetDlgCtrlID(window));
    if (id > 0 && class_is(window, WC_COMBOBOX)) {
        fill_combo(window, id);
    } else if (id == UI_PLACEHOLDER_ID) {
        replace_placeholder(window);
    }
    // FALSE would end the enumeration at this control and leave the remaining ones without set-up.
    return TRUE;
}

BOOL font_pass(HWND window, LPARAM lparam) {
    const HFONT font = reinterpret_cast<const FontPass*>(lparam)->font;
    const int id = GetDlgCtrlID(window);
    // Controls in the bold id range get the bold font only when the pass runs with the kit's
    // default font. With another font, or without a bold one, they keep the font they have.
    if (id >= UI_BOLD_FIRST && id <= UI_BOLD_LAST) {
        if (font == kit_state.default_font && kit_state.bold_font) {
            SendMessage(window, WM_SETFONT, reinterpret_cast<WPARAM>(kit_state.bold_font), TRUE);
        }
    } else {
        SendMessage(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), font ? TRUE : FALSE);
    }
    return TRUE;
}

}  // namespace

// Without a font only the first pass runs. The FontPass can live on the stack because
// EnumChildWindows returns only after its last callback.
void ui_setup_controls(HWND window, HFONT font) {
    if (!window) return;
    EnumChildWindows(window, control_pass, 0);
    if (!font) return;
    FontPass pass{font};
    EnumChildWindows(window, font_pass, reinterpret_cast<LPARAM>(&pass));
}

void ui_setup_dialog(HWND window) {
    ui_setup_controls(window, kit_state.default_font);
}

// Unlike ui_setup_dialog, which still sets up the controls when there is no default font, this
// does nothing at all in that case.
void ui_setup_dialog_if_font(HWND window) {
    if (kit_state.default_font) ui_setup_dialog(window);
}
