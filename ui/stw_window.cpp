// The status window's life: its class, its creation inside the host's window, the module-wide handle and
// the hooks that server threads call.
#include "ui/stw_window.h"

#include "resources/strings.h"
#include "ui/dlg.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"
#include "ui/stw_internal.h"

namespace {

std::atomic<HWND> stw_handle{nullptr};

}  // namespace

int register_dialog() {
    WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = stw_dialog_proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = kit_state.class_instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = STW_CLASS;
    return RegisterClass(&wc);
}

HWND stw_create_window(HWND parent) {
    char title[STW_TITLE_SIZE];
    res_load_string(STW_TEXT_TITLE, title, sizeof title);
    if (parent) SetWindowText(parent, title);
    HWND dialog = ui_create_dialog_resource(STW_TEMPLATE, parent, nullptr);
    if (!dialog) return nullptr;
    StwSources sources = stw_sources();
    // Creating a list view marks nodes (the first one is selected) that a session may be freeing at that
    // moment, so both are made and bound while the status lock is held.
    {
        StwLockGuard guard(sources.lock);
        HWND history = lv_create_over_item(dialog, STW_ID_HIST_PLACEHOLDER, STW_ID_HISTORY_LIST, 1);
        if (history && sources.lock) {
            SendMessage(history, LV_MSG_BIND_LOCK, 0, reinterpret_cast<LPARAM>(sources.lock));
        }
        HWND connections = ui_create_list_view(dialog, STW_ID_CONN_PLACEHOLDER, STW_ID_CONNECTION_LIST,
                                               STW_ID_HEADER, STW_ID_FRAME, 1);
        if (connections && sources.lock) {
            SendMessage(connections, LV_MSG_BIND_LOCK, 0, reinterpret_cast<LPARAM>(sources.lock));
        }
    }
    // The box shows the switch as it is: the module may have been paused before the window was made.
    if (sources.pause && sources.pause->load()) CheckDlgButton(dialog, STW_ID_PAUSE_BOX, BST_CHECKED);
    stw_handle.store(dialog);
    return dialog;
}

void stw_forget_window(HWND window) {
    HWND expected = window;
    stw_handle.compare_exchange_strong(expected, nullptr);
}

HWND stw_window() {
    return stw_handle.load();
}

int stw_set_status_text(const char* text) {
    HWND window = stw_window();
    if (!window) return 0;
    return SetDlgItemText(window, STW_ID_STATUS_TEXT, text ? text : "") ? 1 : 0;
}

int stw_set_pause_box(int checked) {
    HWND window = stw_window();
    if (!window) return 0;
    return CheckDlgButton(window, STW_ID_PAUSE_BOX, checked ? BST_CHECKED : BST_UNCHECKED) ? 1 : 0;
}

void stw_refresh_connections() {
    HWND window = stw_window();
    if (!window) return;
    HWND list = GetDlgItem(window, STW_ID_CONNECTION_LIST);
    if (list) InvalidateRect(list, nullptr, TRUE);
}

int stw_post_list(int list_id, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    HWND window = stw_window();
    if (!window) return 0;
    HWND list = GetDlgItem(window, list_id);
    if (!list) return 0;
    return PostMessage(list, message, wparam, lparam) ? 1 : 0;
}
