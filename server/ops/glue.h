// Small wrappers the module's own files go through: counting opens and closes of streams and low-level
// handles, a bounded line reader, random file names, a host-date conversion, two log writers and a sound
// player. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/host_date.h"

// Characters of a random file name, and its length before the extension.
constexpr const char* MOD_RANDOM_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int MOD_RANDOM_NAME_LEN = 8;
// Chunk size of mod_read_line's reads.
constexpr int MOD_READ_LINE_CHUNK = 80;
// Buffers of the two log writers.
constexpr int MOD_HOST_LOG_SIZE = 1024;
constexpr int MOD_LOG_TEXT_SIZE = 1080;
constexpr int MOD_LOG_PATH_SIZE = 256;

// Open streams and low-level handles (counted, read by nothing but tests).
int mod_open_stream_count();
int mod_open_handle_count();

// Buffered open (fopen). Returns the stream (close it with mod_fclose) or null; counts it when it opened.
FILE* mod_fopen(const char* path, const char* mode);
// Closes a stream from mod_fopen or mod_fdopen and uncounts it; null is ignored.
void mod_fclose(FILE* stream);
// Turns a counted handle into a stream: the handle count goes down, the stream count up. Null on failure.
FILE* mod_fdopen(int handle, const char* mode);
// Low-level open; returns the handle or -1. Counted unless -1.
int mod_open(const char* path, int flags, int permission);
// Low-level open with a sharing mode (accepted, no meaning here). Returns the handle or -1.
int mod_sopen(const char* path, int flags, int sharing, int permission);
// Closes a handle; returns the runtime's result. Uncounted unless the handle is -1.
int mod_close(int handle);

// Atomic replacement of a file. mod_replace_begin makes a new temporary file (mode 0600, created exclusively,
// a name unique to the process and call) beside `path` and returns its stream, or null (errno set).
// mod_replace_end with ok = 1 flushes and syncs it, renames it over `path` and syncs the directory; with
// ok = 0, or when a step fails, it removes the temporary file and `path` stays as it was. It closes the
// stream either way and returns 1 when `path` was replaced, 0 otherwise (errno set). Names already taken
// (left by an earlier process) are passed over, up to MOD_REPLACE_TRIES names.
constexpr int MOD_REPLACE_TRIES = 16;
struct ModReplace {
    FILE* file = nullptr;
    std::string path;
    std::string temp;
};
FILE* mod_replace_begin(ModReplace* replace, const char* path);
int mod_replace_end(ModReplace* replace, int ok);
// mod_replace_end in three steps, for a caller that puts the file in place under a lock of its own:
// prepare flushes, syncs and closes the temporary file (ok = 0 or a failed step removes it; 1 ready, 0 not,
// errno set); rename puts a prepared file over `path` (1 done; 0 failed, errno set, the temporary file
// removed); sync_dir makes the rename durable (1 synced, 0 not, errno set).
int mod_replace_prepare(ModReplace* replace, int ok);
int mod_replace_rename(ModReplace* replace);
int mod_replace_sync_dir(const ModReplace* replace);
// Replaces `path` atomically with `size` bytes of `data`. Returns 1 done, 0 not (the old file stays).
int mod_replace_file(const char* path, const void* data, size_t size);

// Reads one line (up to and including LF) from `handle` in reads of 80 bytes, keeping at most size - 3
// characters (the rest of the line is read and dropped), NUL-terminated, and leaves the handle just after
// the line. Returns the number of characters kept, 0 at the end of the file, -1 when a read fails or size
// is below 4.
int mod_read_line(char* buffer, int size, int handle);

// A file name: `prefix` (at most 8 characters; null none) filled up to 8 characters with random capitals
// and digits, then '.' and `extension` when the extension is not empty ('.' not doubled), cut to size - 1.
// Returns out (size 0: untouched).
char* mod_random_name(char* out, size_t size, const char* prefix, const char* extension);

// The host date as its own clock reading in seconds since 1970 (its year read as a record's,
// DT_YEAR_WINDOWED), converted as UTC. Returns -1 when the fields make no date (month 0, 30 February,
// hour 24).
int64_t mod_date6_to_time(const HostDate* date);
// The runtime's 64-bit make-time of a broken-down local time.
int64_t mod_mktime(struct tm* fields);

// Formats into 1024 bytes and hands the text to host_log_text(a, b, text). Returns the host's result, 0
// when there is no host table.
int mod_host_log_printf(int a, int b, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Appends "K YYYYMMDD HHMMSS tid text" to the log file the host names for `name` (host_log_path), under a
// lock of its own. A thread id of -1 stands for the calling thread. Returns 1 written, 0 for a null name or
// a file that does not open.
int mod_log_printf(const char* name, int64_t thread_id, char kind, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Plays a sound file: -1 when the name is empty or the file does not exist; 1 otherwise (there is no sound
// player here, so nothing is heard).
int mod_play_sound(const char* file);

// Tests only: zeroes both counters.
void mod_glue_reset_counts();
