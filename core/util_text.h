// Small text routines: line ends and white space, quotes, key/value configuration lines, INI sections,
// bounded copy and comparison, mail-header date texts, the file-name template expander, thread naming.
// White space here is "\n\r \t". All routines are re-entrant; the template's ~D draws from the shared
// random generator (which has its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/host_date.h"

// Work-buffer size of the configuration-line routines: lines are cut to 179 characters.
constexpr size_t UTIL_LINE_SIZE = 180;
// util_strnicmp_bounded compares at most this many characters.
constexpr int UTIL_STRNICMP_MAX = 511;
// util_write_printf formats into a buffer of this size (longer texts are cut to 2047 characters).
constexpr size_t UTIL_WRITE_PRINTF_SIZE = 2048;

// Flags of util_format_date7.
constexpr int UTIL_DATE7_NO_SECONDS = 1;  // "%d %s %02d, %d:%02d"
constexpr int UTIL_DATE7_DATE_ONLY = 2;   // "%d %s %02d" (flag 1 wins when both are given)
constexpr int UTIL_DATE7_YEAR4 = 4;       // four-digit year (+2000 below 80, else +1900)

// Removes every CR and LF at the end of `text`, in place. Returns `text` (null stays null).
char* util_strip_crlf(char* text);

// First character of `text` that is not white space (the terminating NUL when all are).
const char* util_skip_space(const char* text);
char* util_skip_space(char* text);

// Removes white space at the end of `text`, in place. Returns `text` (null stays null).
char* util_strip_trailing_space(char* text);

// In place: when `text` begins with '"', that quote is removed and then a '"' at the very end, if any.
// A text that does not begin with a quote is left alone. Returns `text`.
char* util_unquote(char* text);

// Splits a configuration line "key <separator> value # comment" (the line is cut to 179 characters and at
// its first '#', even inside quotes). Key and value are trimmed of white space; a value in double quotes
// loses them. Returns 1 with both copied (cut to key_size - 1 / value_size - 1), 0 when the line holds no
// separator (outputs untouched).
int util_parse_key_value(const char* line, char* key_out, size_t key_size, char* value_out, size_t value_size,
                         char separator);

// Rewinds `file` and looks for the header line "[name]" (name compared ignoring case; the header's last
// character is taken as its bracket, so "[name] " does not match). Returns 1 with the file positioned at the
// next line, 0 at the end of the file. Lines are read 179 characters at a time; the rest of a longer line is
// skipped, never taken for a line of its own.
int util_find_ini_section(FILE* file, const char* name);

// Copies at most size - 1 characters of `text` and always NUL-terminates; size 0 writes nothing.
// A null text copies as empty. Returns `out`.
char* util_strlcpy(char* out, const char* text, size_t size);

// Case-insensitive comparison of at most n characters (n below 0 or above 511 counts as 511).
// Returns < 0, 0 or > 0. A null text compares as empty.
int util_strnicmp_bounded(const char* a, const char* b, int n);

// Zero-filled block of `size` bytes from the runtime heap (release with free), or null.
void* util_calloc(size_t size);

// Formats into a 2048-byte buffer (cut to 2047 characters) and writes it all to descriptor `fd`.
// Returns the number of bytes written, -1 when the write fails.
int util_write_printf(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Expands a file-name template into `out`, appending to the text already there (pass it zero-filled or
// holding a prefix) and keeping it NUL-terminated within out_size; what does not fit is cut.
// Escapes (letter compared in upper case): ~%NAME% environment variable NAME (upper-cased), ~8 ~U first
// 8 characters of name, ~A base directory, ~D four hex digits of a random number, ~F path, ~N name,
// ~X file-name part of path, ~Y current date in double quotes, ~~ '~', ~<digit> kept, any other: nothing.
// Escapes whose argument is null or unset produce nothing. Returns `out`.
char* util_expand_template(char* out, size_t out_size, const char* tmpl, const char* path, const char* name);

// The current local time as a HostDate (year since 1900, 1980-2079 from the two-digit year).
// Returns 1, or 0 with *out zeroed when the local time cannot be had.
int util_get_date7(HostDate* out);

// Formats `date` (null: the current local time) as "d Mon yy, h:mm:ss" or the shorter forms of the
// UTIL_DATE7_* flags. `out` is empty when the month is not 1-12 or the day not 1-31. Returns `out`.
char* util_format_date7(char* out, size_t size, const HostDate* date, int flags);

// "Date: Www, d Mon yyyy hh:mm:ss +hhmm" for the current local time (no line end). Returns `out`;
// empty when the local time cannot be had.
char* util_date_header(char* out, size_t size);

// "d Mon yyyy hh:mm:ss +hhmm" for the current local time. Returns `out`.
char* util_date_text(char* out, size_t size);

// The local zone's offset from UTC now, as a sign and four digits ("+0100" one hour east, "-0500" five
// hours west, "+0000" for UTC). Empty when the local time cannot be had. Returns `out`.
char* util_timezone_text(char* out, size_t size);

// Names thread `thread_id` (a kernel thread id of this process, or the caller's own for -1) for an attached
// debugger; cut to 15 characters. Has no effect when the thread cannot be named.
void util_set_thread_name(uint64_t thread_id, const char* name);
