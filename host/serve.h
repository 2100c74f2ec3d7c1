// `kestrox serve`: loads the module, hands it the host function table, drives its entry points in their life
// cycle order (load, init, startup, then state changes on signals, shutdown(0), unload) and waits for
// signals: SIGUSR1 toggles pause, SIGUSR2 toggles run, SIGINT and SIGTERM stop the module.
#pragma once

#include <string>

#include "host/ui.h"

// Name of the module library looked for beside the program when --module is not given.
#define SERVE_MODULE_NAME "libzazivovu.so"

// The absolute path of the module to load: `given` resolved against the current directory, or, for null or
// an empty text, SERVE_MODULE_NAME looked up beside the program (its directory, ../server, ../lib).
// Returns "" when no such file exists. Called before serve changes into the root.
std::string serve_resolve_module(const char* given);

// Runs serve on the absolute root `root` with the module at the absolute path `module_path`, until SIGINT or
// SIGTERM. Blocks SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 before anything is loaded (threads inherit that) and
// ignores SIGPIPE. Holds ROOT/host/serve.pid locked, so a second serve on the root is refused. Reports the
// ports as the module opens them, an unusable certificate, and echoes the module's general log (LOGFILE) to
// stderr. Returns the process exit code: 0 after a clean stop, 1 when the root is served already, the module
// cannot be loaded or does not initialise, or the main port cannot be opened (the module is then stopped and
// unloaded). When the module's threads do not end after shutdown, the process exits at once with 0 without
// unloading the module (unloading code that still runs would crash). With a user interface in `ui` (--ui),
// the host window and the status window are shown from kpmi_startup until the stop; a display that x11
// cannot use ends serve with 1 before the module is loaded.
int serve_run(const std::string& root, const std::string& module_path, const UiOptions& ui = UiOptions());
