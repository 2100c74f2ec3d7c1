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

// Message to the status window when the host window changes size, and command id of Ctrl+C.
constexpr uint32_t UI_RESIZE_NOTICE = 0x943;
constexpr int UI_COMMAND_COPY = 133;

// The block that UI_RESIZE_NOTICE carries in lParam: 32-bit words at the byte offsets the module reads (0 dx,
// 4 dy, 32 the width given to the status window, 40 and 44 the two ignore words) and the host's own.
struct UiResizeNotice {
    int32_t dx;           // 0: change of the client width
    int32_t dy;           // 4: change of the client height
    int32_t width;        // 8: new client width
    int32_t height;       // 12: new client height
    int32_t old_width;    // 16
    int32_t old_height;   // 20
    int32_t x;            // 24: where the status window lies in the host window's client area
    int32_t y;            // 28
    int32_t area_width;   // 32: the width given to the status window
    int32_t area_height;  // 36
    int32_t size_kind;    // 40: 1 while the host window is minimised (the module then ignores the notice)
    int32_t visibility;   // 44: 2 while the host window is hidden (ignored too)
};
static_assert(sizeof(UiResizeNotice) == 48);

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
