// Operator messages: the connection history (at most STW_HISTORY_MAX lines, shown by the status window),
// each connection's own log lines (moved into the history when it ends) and the general log file named by
// LOGFILE. All of it is guarded by the status lock; every function works with or without a status window.
// Client text must reach these only as an argument, cleaned with stw_clean_text, never as the format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/list.h"

// Most lines the history keeps; older lines are dropped from its head.
constexpr int STW_HISTORY_MAX = 100;
// Work buffer of a history text together with the unfinished line it continues (longer texts are cut).
constexpr size_t STW_HISTORY_TEXT_SIZE = 256;
// Buffer of a formatted connection-log text (longer texts are cut).
constexpr size_t STW_LOG_TEXT_SIZE = 1024;
// Buffer of the general log file's full path.
constexpr size_t STW_LOG_PATH_SIZE = 256;
// The separator line's text, and the first byte that draws a line red with a beep.
constexpr char STW_SEPARATOR = 0x01;
constexpr char STW_ALARM = 0x07;

// The history: items are ama_strdup texts held by reference, oldest at the head. Under the status lock.
extern List stw_history;
// Set by the service thread after its start-up lines: the next history text is preceded by a separator.
extern std::atomic<uint8_t> stw_separator_pending;
// The history's last line is unfinished: the next text continues it. Under the status lock.
extern uint8_t stw_partial_line;

// Formats a text and adds it to the history: CR starts the line over, LF ends it, a rest without LF stays
// an unfinished last line. Drops the oldest lines beyond STW_HISTORY_MAX. Takes the status lock.
void stw_history_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats a text; with a null node it goes to the history ("%s\n"), otherwise it becomes one line of the
// node's ConnEntry `log` (trailing CR LF removed). Either way it is appended to the general log file (without
// CR and 0x01 bytes) when LOGFILE is set. Takes the status lock.
void stw_session_log(ListNode* node, const char* format, ...) __attribute__((format(printf, 2, 3)));

// At the end of a session: moves the connection's log lines into the history, removes the node from the
// connection list (the node is gone afterwards) and reports the list's size to counter 3401.
void stw_end_connection(ListNode* node);

// Copies `text` into out (bounded by size, always terminated when size > 0) with every control byte (below
// 0x20, and 0x7F) replaced by '.'. Null copies as empty. Returns out.
char* stw_clean_text(char* out, size_t size, const char* text);

// Frees every history line and clears both flags (tests, module unload). Takes the status lock.
void stw_history_reset();
