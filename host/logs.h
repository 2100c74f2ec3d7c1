// The host's log: ROOT/logs/host.log receives the module's log texts and the host's own lines.
// Control bytes of logged texts are shown as '.', so no text can forge or hide lines.
#pragma once

#include <cstddef>

#include "server/host_api.h"

// Directory of the host's logs, relative to the root.
#define LOGS_DIR "logs"
#define LOGS_HOST_LOG "host.log"

// Writes one line for the host itself into host.log (and, when logs_echo_set(true), to stderr).
void logs_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Also echo the host's own lines to stderr (serve does so).
void logs_echo_set(bool on);

// Slot 89: appends `text` to host.log, one line per line of text, each stamped with the UTC time and the
// two numbers. Returns 1 written, 0 when the log cannot be written.
int host_log_text(int source, int level, const char* text);
// Slot 150: the full path ROOT/logs/`name` into out (bounded). `name` must be a bare file name (no '/',
// not "." or "..", no control bytes). Returns 1, or 0 with an empty out when refused or too long.
int host_log_path(char* out, size_t out_size, const char* name);
