// The host's user interface for `kestrox serve --ui=...`: a thread of its own that owns the host window, the
// top-level window that holds the module's status window, and keeps the screen visible to an operator: as a
// PNG file kept current (png) or as real X windows (x11). A control socket in the root lets `kestrox ui`
// drive it. Without --ui none of this runs and the host answers the window settings with 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/host_api.h"

enum UiMode { UI_NONE = 0, UI_PNG = 1, UI_X11 = 2 };

struct UiOptions {
    UiMode mode = UI_NONE;
    std::string png_dir;  // png: where screen.png is kept (absolute); empty: ROOT/ui
};

// The control socket, relative to the root, and the longest request line it takes (the line end included).
#define UI_SOCKET_NAME "host/ui.sock"
constexpr size_t UI_REQUEST_MAX = 4096;
// The PNG of the screen in png mode, inside its directory, and the default directory inside the root.
#define UI_SCREEN_NAME "screen.png"
#define UI_SCREEN_DIR "ui"

// Message to the status window when the host window changes size, its block, and the command id of Ctrl+C
// (server/host_api.h).
constexpr uint32_t UI_RESIZE_NOTICE = HOST_MSG_RESIZE;
constexpr int UI_COMMAND_COPY = HOST_CMD_COPY_HISTORY;
using UiResizeNotice = HostResizeNotice;

// Reads a --ui value: "png", "png:DIR" (DIR made absolute against `cwd`) or "x11". Returns 1, or 0 with the
// reason in *err.
int ui_parse_mode(const std::string& value, const std::string& cwd, UiOptions* out, std::string* err);

// Before kpmi_init (which asks for the header font): makes the list and header fonts and, for x11, opens the
// display. Returns 1, or 0 with the reason in *err (no display, a directory that cannot be made).
int ui_prepare(const UiOptions& options, const std::string& root, std::string* err);

// The module's entry points that the user-interface thread calls.
struct UiModule {
    KpmiCreateDialogFn create_dialog = nullptr;
    KpmiConfigFn config = nullptr;
    KpmiStateFn state = nullptr;
};

// After kpmi_startup: starts the user-interface thread (host window, kpmi_create_dialog, the png keeper or
// the X presenter) and the control socket. Returns 1 when the thread runs, 0 with the reason in *err. A
// control socket that cannot be made is logged and leaves the windows running.
int ui_start(const UiModule& module, std::string* err);

// Before kpmi_shutdown: closes the control socket, destroys the host window (and the status window in it),
// ends the thread and the presenter and releases the fonts. Waits at most `wait_ms` for the thread; returns
// 1 when it ended, 0 when it did not (the module must then stay loaded). Nothing when no UI runs.
int ui_stop(long wait_ms);

// host_get_setting's answers for 4 (list font), 6 (owner of the property sheet: the host window) and
// 7 (header font); 0 for those while no UI runs, and for every other selector.
intptr_t ui_setting(int selector);

// `kestrox ui`: sends one command (args joined by blanks) to the serve running on `root` and prints its
// answer. Returns the exit code: 0 done, 1 refused or failed (reason on stderr), 2 for a usage error.
int ui_client(const std::string& root, const std::vector<std::string>& args);
