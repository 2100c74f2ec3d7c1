// The status window (class `kdlg_kis`, template KI1): the connection list and the history shown inside the
// host's window, the Ready/Offline text and the Pause box. Server threads reach it only through the hooks
// below, which do nothing while no status window exists (always, until the window system exists).
#pragma once

#include <cstdint>

#include "ui/ui_types.h"

// Controls and lists of the status window.
constexpr int STW_ID_STATUS_TEXT = 102;     // "Ready" / "Offline"
constexpr int STW_ID_PAUSE_BOX = 103;       // the pause switch
constexpr int STW_ID_CONNECTION_LIST = 99;  // list view of the connection list
constexpr int STW_ID_HISTORY_LIST = 100;    // list view of the history
// Status texts (string-table ids) and their buffer size.
constexpr int STW_TEXT_READY = 750;
constexpr int STW_TEXT_OFFLINE = 751;
constexpr int STW_STATUS_TEXT_SIZE = 30;

// Registers the status window's class. Returns the class atom, 0 on failure.
int register_dialog();
// Creates the status window as a child of `parent` (the parent's title becomes string 1 first) and keeps
// it as the module's status window. Returns it, or null when it cannot be made (always here).
UiWindow stw_create_window(UiWindow parent);
// The module's status window, or null. Safe from any thread.
UiWindow stw_window();
// Sets the text of control 102. Returns 1 when a window took it, 0 when there is no status window.
int stw_set_status_text(const char* text);
// Checks (1) or clears (0) the Pause box. Returns 1 when set, 0 when there is no status window.
int stw_set_pause_box(int checked);
// Invalidates the connection list after a login. Nothing without a status window.
void stw_refresh_connections();
// Posts (never sends) `message` to the status window's list `list_id` (99 or 100). Returns 1 posted, 0 when
// there is no status window.
int stw_post_list(int list_id, uint32_t message, uintptr_t wparam, intptr_t lparam);
