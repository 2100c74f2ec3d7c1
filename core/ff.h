// Directory search: find-first / find-next over a path pattern with an attribute mask, default exclusions and
// a case-insensitive wildcard match ('*', '?') on the entry name; a path-kind test, a size query, a
// directory walk and a listing kept in a list. A pattern whose file-name part (after the last '/' or '\')
// holds a wildcard lists that part's directory; any other pattern looks up the one entry it names.
// A FindRecord and a listing belong to one thread; nothing here keeps shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/list.h"

// Entry attributes. Linux has no hidden, system, archive or offline bit: they read as absent.
constexpr uint32_t FF_ATTR_READONLY = 0x1;  // a regular file without any write permission bit
constexpr uint32_t FF_ATTR_HIDDEN = 0x2;
constexpr uint32_t FF_ATTR_SYSTEM = 0x4;
constexpr uint32_t FF_ATTR_DIRECTORY = 0x10;  // a directory (also a symbolic link to one, with REPARSE)
constexpr uint32_t FF_ATTR_ARCHIVE = 0x20;
constexpr uint32_t FF_ATTR_DEVICE = 0x40;    // character or block device, FIFO or socket
constexpr uint32_t FF_ATTR_NORMAL = 0x80;    // a regular file with none of the other bits
constexpr uint32_t FF_ATTR_REPARSE = 0x400;  // a symbolic link; the other bits describe its target
constexpr uint32_t FF_ATTR_OFFLINE = 0x1000;
// Entries with any of these are skipped under mask 0 (hidden, system, directory, device, offline).
constexpr uint32_t FF_ATTR_EXCLUDED = 0x1056;

// Search flags.
constexpr uint32_t FF_FLAG_WITH_DIR = 1;    // name := the pattern's directory part + the entry's name
constexpr uint32_t FF_FLAG_TIMES = 2;       // fill created, written, accessed
constexpr uint32_t FF_FLAG_SHORT_NAME = 4;  // fill short_name (always empty here: no 8.3 names)
constexpr uint32_t FF_FLAG_KEEP_STAR_DOT_STAR = 16;  // a trailing "*.*" is not widened to "*"
constexpr uint32_t FF_FLAG_MASK_ONLY = 0x1000;  // with a non-zero mask, accept only entries with a mask bit

// Sizes of the record's texts and of the own wildcard pattern.
constexpr size_t FF_NAME_SIZE = 260;
constexpr size_t FF_NAME_MAX = 254;  // record names are cut to this many characters
constexpr size_t FF_SHORT_NAME_SIZE = 32;
constexpr size_t FF_PATTERN_SIZE = 128;
// ff_walk_dirs enters no directory deeper than this (callbacks see depths 0 to FF_WALK_MAX_DEPTH - 1).
constexpr int FF_WALK_MAX_DEPTH = 64;

struct FfSearch;  // search state, private to ff.cpp

struct FindRecord {
    char name[FF_NAME_SIZE];              // entry name, or with FF_FLAG_WITH_DIR the pattern's directory + it
    char short_name[FF_SHORT_NAME_SIZE];  // 8.3 name (FF_FLAG_SHORT_NAME); empty here
    uint64_t size;                        // bytes (of the target for a symbolic link)
    uint32_t attributes;                  // FF_ATTR_*
    uint16_t dos_time;                    // last write, local time, DOS format (0 outside 1980-2107)
    uint16_t dos_date;
    uint64_t created;  // file times in 100-ns units since 1601 (FF_FLAG_TIMES); created 0 when unknown
    uint64_t written;
    uint64_t accessed;
    FfSearch* search;  // owned until ff_find_close; null when there is none
};

// Starts a search: zeroes the record and fills it with the first entry the mask, flags and pattern accept.
// Mask 0 skips FF_ATTR_EXCLUDED entries; a non-zero mask also accepts entries with any of its bits
// (only those under FF_FLAG_MASK_ONLY). Returns 0 with the record filled (close it with ff_find_close), or
// -1 when nothing is found or memory ran out (nothing to close).
int ff_find_first(const char* pattern, FindRecord* record, uint32_t mask, uint32_t flags);
// Fills the record with the next accepted entry. Returns 0, or -1 when there are no more (or no search).
int ff_find_next(FindRecord* record);
// Ends the search and releases its state. Returns 1, or 0 when the record held no search.
int ff_find_close(FindRecord* record);

// 1 when `name` matches `pattern` ('*' any run, '?' one character, others equal ignoring ASCII case; the
// whole name must be used up), else 0. Runs in O(pattern x name) time.
int ff_match(const char* pattern, const char* name);

// 0 nothing there, 1 a file, 2 a directory ("/" is 2). One search with mask DIRECTORY | ARCHIVE.
int ff_path_kind(const char* path);

// Size of the plain file `path` (mask 0), 0 when nothing is found.
uint64_t ff_file_size(const char* path);

// Called for each directory found by ff_walk_dirs; a result of 0 stops the walk of the directory that holds
// `path` (the directories above it carry on).
typedef int (*FfWalkFn)(const char* path, int depth, void* arg);
// Walks the directories below `dir` (names beginning with '.' and symbolic links are not entered), calling
// `callback` before entering each; depth 0 for those directly below `dir`. Returns the number of
// directories entered. Directories below depth FF_WALK_MAX_DEPTH - 1 are not visited; *depth_limit_out
// (when given) is set to 1 when that left any out, else 0.
int ff_walk_dirs(const char* dir, FfWalkFn callback, void* arg, int* depth_limit_out = nullptr);

// One listing entry, followed by the NUL-terminated name; the entry takes exactly its name's length + 1.
struct FfListEntry {
    uint32_t attributes;
    uint16_t dos_time;
    uint16_t dos_date;
    uint32_t size_low;
    uint32_t size_high;
};

// The result of ff_list: the entries (inline list, runtime heap) and the read cursor.
struct FfListing {
    List list;
    ListNode* cursor;  // null before the first ff_list_next
};

// Lists what ff_find_first(pattern, mask, flags 0) finds. Returns the number of entries; *out receives the
// listing (release it with ff_list_free), or null when it could not be allocated (result 0).
int ff_list(const char* pattern, uint32_t mask, FfListing** out);
// Copies the next entry into the zeroed record (name cut to 255 characters; record->search stays null).
// Returns 0, or -1 when there are no more.
int ff_list_next(FfListing* listing, FindRecord* record);
// Releases the listing. Returns 1, or 0 for null.
int ff_list_free(FfListing* listing);
