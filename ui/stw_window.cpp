#include "ui/stw_window.h"

#include <atomic>

namespace {

// Class atom of `kdlg_kis` once registered.
constexpr int STW_CLASS_ATOM = 1;

std::atomic<UiWindow> stw_handle{nullptr};

}  // namespace

int register_dialog() {
    return STW_CLASS_ATOM;
}

UiWindow stw_create_window(UiWindow /*parent*/) {
    // No window system yet: neither the parent's title nor a dialog can be made.
    return nullptr;
}

UiWindow stw_window() {
    return stw_handle.load();
}

int stw_set_status_text(const char* /*text*/) {
    return stw_window() ? 1 : 0;
}

int stw_set_pause_box(int /*checked*/) {
    return stw_window() ? 1 : 0;
}

void stw_refresh_connections() {}

int stw_post_list(int /*list_id*/, uint32_t /*message*/, uintptr_t /*wparam*/, intptr_t /*lparam*/) {
    return stw_window() ? 1 : 0;
}
