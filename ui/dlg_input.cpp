// The kit's input dialogs: text input (with the edit replacement it uses for passwords) and saving a file.
#include <cstring>

#include "resources/strings.h"
#include "ui/dlg.h"
#include "ui/kit/kit.h"

namespace {

// Asks the user for a line of text or for the name of a file to save. A text request is kept in an
// InputRun on the caller's stack and published through ui_input, because the dialog callback has
// no parameter for user data. The callback fills the edit when the dialog opens and writes the
// caller's buffer only on OK. Both kinds of dialog are modal, so buffers need to live only until
// the call returns.
constexpr int UI_TITLE_SIZE = 256;

// The text-input dialog that runs now (one modal kit dialog at a time).
struct InputRun {
    // Owned by the caller. It supplies the first text and receives the answer, so it must hold
    // readable text on entry.
    char* buffer;
    size_t size;
    int title_id;
    uint32_t flags;
};
InputRun* ui_input = nullptr;

uint32_t input_callback(HWND dialog, int code, int /*control_id*/) {
    InputRun* run = ui_input;
    if (!run) return 0;
    if (code == UI_CB_INIT) {
        char title[UI_TITLE_SIZE];
        res_load_string(run->title_id, title, sizeof title);
        SetWindowText(dialog, title);
        // The replacement comes before the limit and the text are set, since both are sent by id
        // and must reach the new edit.
        if (run->flags & UI_INPUT_PASSWORD) ui_replace_edit(dialog, UI_INPUT_EDIT_ID, ES_PASSWORD);
        // One byte stays free for the NUL: a 16-byte buffer allows 15 characters. The size is at
        // least 2 here, so the limit never becomes 0, which an edit control would take as its
        // largest limit.
        const size_t limit = (run->size < UI_INPUT_MAX ? run->size : UI_INPUT_MAX) - 1;
        SendDlgItemMessage(dialog, UI_INPUT_EDIT_ID, EM_LIMITTEXT, limit, 0);
        // The buffer's text is shown only as far as the edit takes it.
        char shown[UI_INPUT_MAX];
        // Reading stops at the limit, so the copy and its NUL fit into `shown` even when the
        // buffer holds a longer text.
        const size_t length = strnlen(run->buffer, limit);
        std::memcpy(shown, run->buffer, length);
        shown[length] = '\0';
        SetDlgItemText(dialog, UI_INPUT_EDIT_ID, shown);
    } else if (code == UI_CB_OK) {
        GetDlgItemText(dialog, UI_INPUT_EDIT_ID, run->buffer, static_cast<int>(run->size));
    }
    // Zero on UI_CB_INIT makes the dialog procedure return 1, which leaves the first focus to the
    // system.
    return 0;
}

}  // namespace

// Builds a second edit with the old one's text, place, id and styles plus `style`, then destroys
// the old one. Handles to the old edit are invalid after success; if creation fails, the old edit
// stays and null is returned.
HWND ui_replace_edit(HWND dialog, int id, DWORD style) {
    HWND old = GetDlgItem(dialog, id);
    RECT place;
    if (!old || !ui_child_rect(old, &place)) return nullptr;
    const DWORD old_style = static_cast<DWORD>(GetWindowLongPtr(old, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtr(old, GWL_EXSTYLE));
    const int length = GetWindowTextLength(old);
    char* text = new char[static_cast<size_t>(length) + 1];
    GetWindowText(old, text, length + 1);
    HWND edit = CreateWindowEx(ex_style, WC_EDIT, text, old_style | style, place.left, place.top,
                               place.right - place.left, place.bottom - place.top, dialog,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                               reinterpret_cast<HINSTANCE>(GetWindowLongPtr(old, GWLP_HINSTANCE)), nullptr);
    delete[] text;
    if (!edit) return nullptr;
    SendMessage(edit, EM_LIMITTEXT, static_cast<WPARAM>(SendMessage(old, EM_GETLIMITTEXT, 0, 0)), 0);
    SendMessage(edit, WM_SETFONT, static_cast<WPARAM>(SendMessage(old, WM_GETFONT, 0, 0)), FALSE);
    // Placing the new edit directly behind the old one gives it the same place in the tab order.
    // This needs the old window, so it is destroyed last.
    SetWindowPos(edit, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DestroyWindow(old);
    return edit;
}

int ui_input_text(char* buffer, int title_id, size_t size, uint32_t flags, LPCSTR template_name) {
    if (!buffer || size < 2) return 0;
    InputRun run{buffer, size, title_id, flags};
    InputRun* saved = ui_input;
    // The previous run is put back afterwards, so a text input opened from within another one does
    // not lose the outer state.
    ui_input = &run;
    const INT_PTR result =
        ui_run_dialog(template_name ? template_name : UI_INPUT_TEMPLATE, input_callback, kit_owner_window());
    ui_input = saved;
    return result == IDOK ? 1 : 0;
}

namespace {

// "All files (*.*)" and its pattern, as the file dialogs take a filter: pairs of texts and an empty one.
constexpr char UI_ALL_FILES_FILTER[] = "All files (*.*)\0*.*\0";

// `file` goes in and out: its text is the name first offered, so it must be terminated on entry.
// Cancelling and a failed dialog both return 0.
int file_dialog(char* file, size_t size, const char* title, DWORD flags) {
    if (!file || size == 0) return 0;
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = kit_owner_window();
    ofn.lpstrFilter = UI_ALL_FILES_FILTER;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(size);
    ofn.lpstrTitle = title;
    ofn.Flags = flags;
    return GetSaveFileName(&ofn) ? 1 : 0;
}

}  // namespace

int ui_save_file_dialog(char* file, size_t size, const char* title) {
    return file_dialog(file, size, title, OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR);
}

int ui_save_file_dialog_must_exist(char* file, size_t size, const char* title) {
    return file_dialog(file, size, title, OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR);
}
