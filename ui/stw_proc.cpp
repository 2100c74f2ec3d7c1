// The status window's procedure: the list views' creation parameters, the smallest size, the host's resize
// notice, copying history lines and the Pause box.
#include "server/host_api.h"
#include "ui/dlg.h"
#include "ui/kit/lv.h"
#include "ui/stw_internal.h"

namespace {

// The controls that follow the width of the host's area.
constexpr int STW_WIDENED[] = {STW_ID_CONNECTION_LIST, STW_ID_HEADER, STW_ID_FRAME, STW_ID_GROUP};

LRESULT create_params(HWND window, WPARAM list_id, LvCreateParams* params) {
    if (!params) return 0;
    const StwSources sources = stw_sources();
    if (list_id == STW_ID_HISTORY_LIST) {
        params->list = sources.history;
        params->draw = stw_draw_history;
        params->style = STW_HISTORY_STYLE;
    } else {
        params->list = sources.connections;
        params->draw = stw_draw_connection;
        params->style = STW_CONNECTION_STYLE;
    }
    params->row_height = 0;
    params->font = sources.list_font ? sources.list_font() : nullptr;
    params->user_data = reinterpret_cast<uintptr_t>(window);
    return 0;
}

// Gives `control` its client size changed by (dx, dy), at its place.
void resize_by(HWND control, int dx, int dy) {
    RECT client;
    if (!control || !GetClientRect(control, &client)) return;
    SetWindowPos(control, nullptr, 0, 0, client.right + dx, client.bottom + dy, SWP_NOMOVE | SWP_NOZORDER);
}

void follow_resize(HWND window, const HostResizeNotice* notice) {
    if (!notice || notice->size_kind == 1 || notice->visibility == 2) return;
    for (int id : STW_WIDENED) resize_by(GetDlgItem(window, id), notice->dx, 0);

    HWND history = GetDlgItem(window, STW_ID_HISTORY_LIST);
    RECT place;
    RECT client;
    if (history && ui_child_rect(history, &place) && GetClientRect(history, &client)) {
        // The same margin on both sides; a width or height below 0 is taken as 0.
        int width = notice->area_width - 2 * place.left;
        int height = client.bottom + notice->dy;
        SetWindowPos(history, nullptr, 0, 0, width < 0 ? 0 : width, height < 0 ? 0 : height,
                     SWP_NOMOVE | SWP_NOZORDER);
    }

    HWND pause = GetDlgItem(window, STW_ID_PAUSE_BOX);
    if (pause && ui_child_rect(pause, &place)) {
        SetWindowPos(pause, nullptr, place.left + notice->dx, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    InvalidateRect(window, nullptr, TRUE);
}

// Copies the selected history lines; the list is walked under the status lock, as its writers change it.
void copy_history(HWND window) {
    const StwSources sources = stw_sources();
    if (!sources.history) return;
    HWND list = GetDlgItem(window, STW_ID_HISTORY_LIST);
    StwLockGuard guard(sources.lock);
    (void)util_copy_selected_to_clipboard(sources.history, list);
}

}  // namespace

LRESULT stw_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case LV_NOTE_CREATE_PARAMS:
            return create_params(window, wparam, reinterpret_cast<LvCreateParams*>(lparam));
        case WM_GETMINMAXINFO:
            if (lparam) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = STW_MIN_WIDTH;
                info->ptMinTrackSize.y = STW_MIN_HEIGHT;
            }
            return 0;
        case HOST_MSG_RESIZE:
            follow_resize(window, reinterpret_cast<const HostResizeNotice*>(lparam));
            break;
        case WM_COMMAND:
            if (LOWORD(wparam) == HOST_CMD_COPY_HISTORY) {
                copy_history(window);
            } else if (LOWORD(wparam) == STW_ID_PAUSE_BOX) {
                const StwSources sources = stw_sources();
                if (sources.pause) {
                    sources.pause->store(IsDlgButtonChecked(window, STW_ID_PAUSE_BOX) == BST_CHECKED ? 1 : 0);
                }
            }
            break;
        case WM_DESTROY:
            // Server threads find no window from now on instead of a dead one.
            stw_forget_window(window);
            break;
        default:
            break;
    }
    return DefDlgProc(window, message, wparam, lparam);
}
