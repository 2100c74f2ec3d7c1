// The configuration writer: puts the current settings back into the host's configuration file through the
// host (the lines of [ZazivovU] go into a temporary file that host_merge_config merges), then saves the
// connection-control list. Runs on the user-interface thread; only reads the settings.
#pragma once

#include <cstdio>

// The temporary file, in the base directory.
constexpr const char* CFG_TEMP_FILE = "KICONFIG.$$$";
// Buffers of the temporary file's path and of the session-logging directory read back.
constexpr size_t CFG_PATH_SIZE = 128;
constexpr size_t CFG_LOGDIR_SIZE = 4096;
// Longest line format taken from the string table.
constexpr size_t CFG_FORMAT_MAX = 255;

// Writes the settings' lines, has the host merge them into [ZazivovU], deletes the temporary file and
// returns acl_write_file(acl_list, "ZAZIVOVU.ACL", ...). Returns 0 when the temporary file cannot be
// created or a write, flush or close of it fails: the file is removed, nothing is merged and
// "ZAZIVOVU.ACL" is not written. Returns 0 after the merge, leaving "ZAZIVOVU.ACL" as it is (a history
// warning says so), while acl_file_unreadable is set.
int cfg_write();

// Writes one line: the string-table format `string_id` with one text (`%s`) or one number (`%d`/`%u`).
// A missing string writes nothing and returns 1; a format that does not take exactly that one argument
// is not used (returns 1, nothing written). Returns 0 when the write fails.
int cfg_write_line(FILE* file, int string_id, const char* text);
int cfg_write_line(FILE* file, int string_id, long long number);
