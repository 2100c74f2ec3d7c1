// Paths and files: joining and splitting paths, names placed in the base, second or temporary directory,
// the kind of a path, copying, moving and comparing files, creating a directory path, unique file names and
// two disk queries. Paths are Linux paths: joins use '/', splitting accepts '/' and '\', ':' separates
// nothing. Every routine that writes a path takes the buffer's size and refuses (empty out) rather than
// cut a path short.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Classes of util_path_type.
constexpr int UTIL_PATH_BARE = 0;      // null, or a name without any separator
constexpr int UTIL_PATH_RELATIVE = 1;  // any other path with a separator
constexpr int UTIL_PATH_DOTTED = 2;    // ".", "..", starts with "./" or "../", or holds "/./" or "/../"
constexpr int UTIL_PATH_ROOTED = 3;    // starts with one separator
constexpr int UTIL_PATH_DRIVE = 4;     // second character ':'
constexpr int UTIL_PATH_UNC = 5;       // starts with two separators

// Flags of util_unique_file_name.
constexpr int UTIL_UNIQUE_PREFIX = 1;      // the name buffer holds a prefix of at most 6 characters
constexpr int UTIL_UNIQUE_SECOND_DIR = 2;  // place the name in the second directory
constexpr int UTIL_UNIQUE_TEMP_DIR = 4;    // place the name in the temporary directory

// Size of the buffers that hold a temporary directory or a temporary file name.
constexpr size_t UTIL_TEMP_PATH_SIZE = 256;
// util_temp_file_name does nothing for buffers smaller than this.
constexpr size_t UTIL_TEMP_NAME_MIN = 24;
// Tries of the unique-name routines before they give up.
constexpr int UTIL_UNIQUE_TRIES = 30;

// out := dir + '/' + name, or dir + name when dir is empty or ends in '/' or '\'. Returns out, or null
// when the result does not fit in size bytes (out then empty; size 0 writes nothing).
char* util_path_join(char* out, size_t size, const char* dir, const char* name);

// The file-name part: the text after the last '/' or '\' (the path itself when it has none; "" when it ends
// in a separator). Null gives null.
const char* util_path_filename(const char* path);
char* util_path_filename(char* path);

// The last '.' within the file-name part, or null (also for a null path).
const char* util_path_extension(const char* path);
char* util_path_extension(char* path);

// Replaces every '/' by '\' in place. Returns path.
char* util_slash_to_backslash(char* path);

// Classifies the text of a path (its first 511 characters, with '/' read as '\'): UTIL_PATH_*. Checked in
// the order DRIVE, UNC, ROOTED, DOTTED, RELATIVE; BARE when none applies. Touches no file.
int util_path_type(const char* path);

// With a base directory set: out := it joined with name, returns out. Unset: out := name, returns null.
// Null with out empty when the result does not fit.
char* util_path_in_base_dir(char* out, size_t size, const char* name);
// The same with the second directory (an empty setting counts as unset).
char* util_path_in_second_dir(char* out, size_t size, const char* name);
// out := util_temp_dir joined with name (a bare name when there is no temporary directory). Returns out,
// or null with out empty when it does not fit.
char* util_path_in_temp_dir(char* out, size_t size, const char* name);

// 0 nothing there, 1 a file, 2 a directory ("/" is 2). Plain files are found first (mask 0), then
// directories; devices, FIFOs and sockets count as nothing. A symbolic link counts as what it points to
// (a dangling one as a file).
int util_path_kind_exists(const char* path);

// Where the file `name` is: found as given, out := the current directory joined with it for a bare name,
// else the name itself; otherwise the name in the base directory when one is set and the file is there.
// Returns out, or null (out empty) when it is nowhere or the result does not fit.
char* util_search_file(const char* name, char* out, size_t size);

// Copies source to destination through a temporary file beside the destination that is renamed over it,
// so a failed copy leaves the old destination whole. A new destination gets mode 0666 less the umask, an
// existing one keeps its mode; a symbolic link as destination is followed. Returns 1 when copied, 0 when
// it failed or both name the same file (nothing touched then).
int util_copy_file(const char* destination, const char* source);

// 1 when a and b are the same file: same device and inode, or equal file-name parts ignoring case with the
// same size and last-access second. 0 otherwise (also when either cannot be read).
int util_same_file(const char* a, const char* b);

// stat(2) of path (symbolic links followed): 0 success, -1 failure.
int util_file_stat(const char* path, struct stat* st);

// Moves source to destination, never replacing an existing destination. Across file systems the file is
// copied (mode kept) and the source removed; a failed copy leaves no partial file. Returns 0 when moved
// (the destination exists now), -1 when not (the source stays).
int util_move_file(const char* source, const char* destination);

// Creates every missing directory of path (split at '/' and '\'; a leading separator is the root).
// Returns 1 when path is a directory afterwards (an existing one included), 0 otherwise.
int util_make_dirs(const char* path);

// out := the temporary directory: the non-empty temporary-directory setting, else the first non-empty of
// TEMP, TMP and BTMP with leading blanks skipped; one trailing '/' or '\' is dropped when the text has at
// least 4 characters. Empty when there is none or it does not fit. Returns out.
char* util_temp_dir(char* out, size_t size);

// Creates a new empty file (mode 0600) with a free name "XXXXXXXX.TMP" in the temporary directory and puts
// its path in out. Sizes below UTIL_TEMP_NAME_MIN leave out untouched; out is empty when no file could be
// made or the path does not fit (no file is left behind then). Returns out.
char* util_temp_file_name(char* out, size_t size);

// 8 random characters of A-Z0-9 in a buffer of the calling thread, valid until its next call.
const char* util_random_name8();

// Creates a new empty file (mode 0600) with a free 8-character name of A-Z0-9 plus `extension` (a '.' is
// put in front unless it begins with one; null or empty: none). With UTIL_UNIQUE_PREFIX `name` holds a
// prefix of at most 6 characters that is completed in place; else the name is built in `name` (or in a
// work buffer when null). The file lies in `dir`, or the second or temporary directory by flag. Returns
// out holding its path, or null after UTIL_UNIQUE_TRIES taken names or when no file can be made there.
char* util_unique_file_name(const char* dir, char* name, size_t name_size, const char* extension, char* out,
                            size_t size, int flags);

// Creates a new empty file (mode 0600) in `dir` named `prefix` (cut to 8 characters; null: none) followed
// by random capitals up to 8 characters, plus `extension` as above. Returns 1 with its path in out, or 0
// after UTIL_UNIQUE_TRIES taken names or when no file can be made there (out then empty).
int util_unique_file_name_alpha(char* out, size_t size, const char* dir, const char* prefix,
                                const char* extension);

// Free space in kilobytes available to this process on the file system that holds path, or -1.
int64_t util_disk_free_kb(const char* path);

// Length in bytes of the open file, or -1 when it cannot be read.
int64_t util_file_length(FILE* file);
