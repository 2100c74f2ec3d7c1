// The status window (class `kdlg_kis`, template KI1): a child dialog inside the host's window with the
// connection list and the history, the Ready/Offline text and the Pause box. Server threads reach it only
// through the hooks below, which do nothing while no status window exists (a host without a user
// interface never makes one).
//
// Threads: the window, its procedure and its list painters run on the thread that created it (the host's
// user-interface thread). The hooks may be called from any thread; the window handle is read atomically and
// cleared when the window is destroyed, and a message to a window that is gone is dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/dlcs.h"
#include "core/list.h"
#include "platform/win/win.h"

// Class and template.
constexpr const char* STW_CLASS = "kdlg_kis";
constexpr const char* STW_TEMPLATE = "KI1";
// Controls and lists of the status window.
constexpr int STW_ID_GROUP = 500;            // the group box around the upper half
constexpr int STW_ID_STATUS_TEXT = 102;      // "Ready" / "Offline"
constexpr int STW_ID_PAUSE_BOX = 103;        // the pause switch
constexpr int STW_ID_CONN_PLACEHOLDER = 88;  // column description of the connection list
constexpr int STW_ID_HIST_PLACEHOLDER = 87;  // placeholder of the history list
constexpr int STW_ID_CONNECTION_LIST = 99;   // list view of the connection list
constexpr int STW_ID_HISTORY_LIST = 100;     // list view of the history
constexpr int STW_ID_HEADER = 150;           // header of the connection list
constexpr int STW_ID_FRAME = 15;             // 3-D frame of the connection list
// Status texts (string-table ids) and their buffer size; string 1 is the host window's title.
constexpr int STW_TEXT_TITLE = 1;
constexpr int STW_TEXT_READY = 750;
constexpr int STW_TEXT_OFFLINE = 751;
constexpr int STW_STATUS_TEXT_SIZE = 30;
constexpr int STW_TITLE_SIZE = 80;
// List-view styles of the two lists.
constexpr uint32_t STW_HISTORY_STYLE = 0x127;
constexpr uint32_t STW_CONNECTION_STYLE = 0x26;
// Smallest size the host window may give the status window.
constexpr int STW_MIN_WIDTH = 323;
constexpr int STW_MIN_HEIGHT = 240;
// Text of a connection that has not logged in.
constexpr const char* STW_NOT_LOGGED_IN = "[Not logged in]";

// What the status window shows, owned by the server: the connection list (ConnEntry items by copy) and the
// history (texts by reference), both under `lock` (the status lock); the pause switch; and the host's list
// font (its setting 4), asked when a list view is made (null: no font).
struct StwSources {
    List* connections;
    List* history;
    DlcsSection* lock;
    std::atomic<uint8_t>* pause;
    HFONT (*list_font)();
};
// Installs the sources (copied); module load does this before any window exists. Null clears them.
void stw_set_sources(const StwSources* sources);

// Registers the class `kdlg_kis` with the kit's class instance. Returns the class atom, 0 on failure.
int register_dialog();
// The class's window procedure: list-view parameters, the minimum size, the host's resize notice,
// commands 133 (copy the selected history lines) and 103 (Pause); the rest goes to DefDlgProc.
LRESULT stw_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The lists' row painters (LvDrawCallback); user_data is the status window.
void stw_draw_connection(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data);
void stw_draw_history(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data);

// Sets `parent`'s title to string 1, creates the status window in it with its two list views (made and
// bound to the status lock while that lock is held) and keeps it as the module's status window. Returns
// it, or null when the dialog cannot be made (the title is set all the same).
HWND stw_create_window(HWND parent);
// The module's status window, or null. Safe from any thread.
HWND stw_window();
// Sets the text of control 102. Returns 1 when a window took it, 0 when there is no status window.
int stw_set_status_text(const char* text);
// Checks (1) or clears (0) the Pause box. Returns 1 when set, 0 when there is no status window.
int stw_set_pause_box(int checked);
// Invalidates the connection list (background erased), after a login. Nothing without a status window.
void stw_refresh_connections();
// Posts (never sends) `message` to the status window's list `list_id` (99 or 100). Returns 1 posted, 0 when
// there is no status window or list.
int stw_post_list(int list_id, uint32_t message, uintptr_t wparam, intptr_t lparam);
