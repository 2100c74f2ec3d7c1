// Directory search over opendir/readdir/fstatat with our own wildcard match.
#include "core/ff.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/util_path.h"
#include "core/util_text.h"

struct FfSearch {
    DIR* dir;      // the listed directory; null until the first entry is asked for, or when it failed
    bool started;  // the first entry has been asked for
    bool single;   // the pattern names one entry (no wildcard in its file-name part)
    uint32_t mask;
    uint32_t flags;
    char* path;      // copy of the pattern (runtime heap); trailing separators dropped for a single entry
    size_t dir_len;  // length of the directory part of `path`, its last separator included
    char own[FF_PATTERN_SIZE];  // own wildcard pattern; empty for a single entry
};

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t FF_EPOCH_DIFF = 11644473600LL;

bool ff_is_sep(char c) {
    return c == '/' || c == '\\';
}

// Length of the directory part of path: up to and including its last separator.
size_t ff_dir_len(const char* path) {
    size_t len = std::strlen(path);
    while (len > 0 && !ff_is_sep(path[len - 1])) --len;
    return len;
}

uint64_t ff_file_time(const struct timespec& ts) {
    int64_t secs = static_cast<int64_t>(ts.tv_sec) + FF_EPOCH_DIFF;
    if (secs < 0) return 0;
    return static_cast<uint64_t>(secs) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// DOS date and time of `t` in local time; both 0 outside 1980-2107.
void ff_dos_time(time_t t, uint16_t* dos_time, uint16_t* dos_date) {
    struct tm tm;
    *dos_time = 0;
    *dos_date = 0;
    if (!localtime_r(&t, &tm)) return;
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return;
    *dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// What a search reports of one entry besides its name.
struct FfEntryInfo {
    uint32_t attributes;
    uint64_t size;
    uint16_t dos_time;
    uint16_t dos_date;
    uint64_t created;
    uint64_t written;
    uint64_t accessed;
};

// Reads the entry `name` relative to `dirfd`. False when it cannot be read (gone meanwhile).
bool ff_read_entry(int dirfd, const char* name, uint32_t flags, FfEntryInfo* info) {
    struct stat lst;
    if (fstatat(dirfd, name, &lst, AT_SYMLINK_NOFOLLOW) != 0) return false;
    struct stat st = lst;
    uint32_t attr = 0;
    bool followed = false;
    if (S_ISLNK(lst.st_mode)) {
        attr |= FF_ATTR_REPARSE;
        struct stat target;
        if (fstatat(dirfd, name, &target, 0) == 0) {
            st = target;
            followed = true;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        attr |= FF_ATTR_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= FF_ATTR_READONLY;
    } else if (!S_ISLNK(st.st_mode)) {
        attr |= FF_ATTR_DEVICE;
    }
    if (attr == 0) attr = FF_ATTR_NORMAL;
    info->attributes = attr;
    info->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    ff_dos_time(st.st_mtim.tv_sec, &info->dos_time, &info->dos_date);
    if (flags & FF_FLAG_TIMES) {
        info->written = ff_file_time(st.st_mtim);
        info->accessed = ff_file_time(st.st_atim);
        struct statx sx;
        if (statx(dirfd, name, followed ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
            (sx.stx_mask & STATX_BTIME)) {
            struct timespec bt;
            bt.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
            bt.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
            info->created = ff_file_time(bt);
        }
    }
    return true;
}

// Copies an accepted entry into the record (the 8.3 name stays empty: there are none here).
void ff_fill_info(const FfEntryInfo& info, FindRecord* record) {
    record->attributes = info.attributes;
    record->size = info.size;
    record->dos_time = info.dos_time;
    record->dos_date = info.dos_date;
    record->created = info.created;
    record->written = info.written;
    record->accessed = info.accessed;
    record->short_name[0] = '\0';
}

// The mask rules: which entries a search accepts.
bool ff_accepts(uint32_t attr, uint32_t mask, uint32_t flags) {
    if (mask != 0) {
        if (attr & mask) return true;
        if (flags & FF_FLAG_MASK_ONLY) return false;
    }
    return (attr & FF_ATTR_EXCLUDED) == 0;
}

// Puts the entry's name into the record: alone, or after the pattern's directory part (FF_FLAG_WITH_DIR).
void ff_fill_name(const FfSearch* s, const char* entry, FindRecord* record) {
    size_t used = 0;
    if (s->flags & FF_FLAG_WITH_DIR) {
        used = s->dir_len < FF_NAME_MAX ? s->dir_len : FF_NAME_MAX;
        std::memcpy(record->name, s->path, used);
    }
    size_t len = std::strlen(entry);
    if (len > FF_NAME_MAX - used) len = FF_NAME_MAX - used;
    std::memcpy(record->name + used, entry, len);
    record->name[used + len] = '\0';
}

void ff_release(FfSearch* s) {
    if (!s) return;
    if (s->dir) closedir(s->dir);
    std::free(s->path);
    std::free(s);
}

}  // namespace

int ff_find_first(const char* pattern, FindRecord* record, uint32_t mask, uint32_t flags) {
    assert(record);
    std::memset(record, 0, sizeof(*record));
    if (!pattern || !*pattern) return -1;
    auto* s = static_cast<FfSearch*>(std::calloc(1, sizeof(FfSearch)));
    if (!s) return -1;
    s->mask = mask;
    s->flags = flags;
    s->path = strdup(pattern);
    if (!s->path) {
        ff_release(s);
        return -1;
    }
    const char* file_part = s->path + ff_dir_len(s->path);
    if (std::strpbrk(file_part, "*?")) {
        util_strlcpy(s->own, file_part, sizeof(s->own));
        if (!(flags & FF_FLAG_KEEP_STAR_DOT_STAR)) {
            // "*.*" at the end also matches names without a dot.
            const char* first = std::strstr(s->own, "*.*");
            if (first && first[3] == '\0') s->own[first - s->own + 1] = '\0';
        }
        s->dir_len = ff_dir_len(s->path);
    } else {
        // One entry: "dir/" names the directory itself.
        s->single = true;
        size_t len = std::strlen(s->path);
        while (len > 1 && ff_is_sep(s->path[len - 1])) s->path[--len] = '\0';
        s->dir_len = ff_dir_len(s->path);
        if (s->dir_len == len) s->dir_len = 0;  // the root alone is its own name
    }
    record->search = s;
    if (ff_find_next(record) == 0) return 0;
    ff_find_close(record);
    return -1;
}

int ff_find_next(FindRecord* record) {
    assert(record);
    FfSearch* s = record->search;
    if (!s) return -1;
    if (s->single) {
        if (s->started) return -1;
        s->started = true;
        FfEntryInfo info = {};
        if (!ff_read_entry(AT_FDCWD, s->path, s->flags, &info)) return -1;
        if (!ff_accepts(info.attributes, s->mask, s->flags)) return -1;
        ff_fill_info(info, record);
        ff_fill_name(s, s->path + s->dir_len, record);
        return 0;
    }
    if (!s->started) {
        s->started = true;
        if (s->dir_len == 0) {
            s->dir = opendir(".");
        } else {
            char* dir = strndup(s->path, s->dir_len);
            if (!dir) return -1;
            s->dir = opendir(dir);
            std::free(dir);
        }
    }
    if (!s->dir) return -1;
    while (struct dirent* de = readdir(s->dir)) {
        if (s->own[0] && !ff_match(s->own, de->d_name)) continue;
        FfEntryInfo info = {};
        if (!ff_read_entry(dirfd(s->dir), de->d_name, s->flags, &info)) continue;
        if (!ff_accepts(info.attributes, s->mask, s->flags)) continue;
        ff_fill_info(info, record);
        ff_fill_name(s, de->d_name, record);
        return 0;
    }
    return -1;
}

int ff_find_close(FindRecord* record) {
    assert(record);
    if (!record->search) return 0;
    ff_release(record->search);
    record->search = nullptr;
    return 1;
}

int ff_match(const char* pattern, const char* name) {
    if (!pattern || !name) return 0;
    auto up = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    const char* p = pattern;
    const char* n = name;
    const char* star_p = nullptr;  // pattern position after the last '*'
    const char* star_n = nullptr;  // name position that '*' was last tried at
    while (*n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return 1;
            star_p = p;
            star_n = n;
            continue;
        }
        if (*p && (*p == '?' || up(*p) == up(*n))) {
            ++p;
            ++n;
            continue;
        }
        if (!star_p) return 0;
        // Let the last '*' take one more character and retry.
        p = star_p;
        n = ++star_n;
    }
    while (*p == '*') ++p;
    return *p == '\0' ? 1 : 0;
}

int ff_path_kind(const char* path) {
    if (!path || !*path) return 0;
    if (std::strcmp(path, "/") == 0) {
        struct stat st;
        return stat(path, &st) == 0 ? 2 : 0;
    }
    FindRecord record;
    if (ff_find_first(path, &record, FF_ATTR_DIRECTORY | FF_ATTR_ARCHIVE, 0) != 0) return 0;
    int kind = (record.attributes & FF_ATTR_DIRECTORY) ? 2 : 1;
    ff_find_close(&record);
    return kind;
}

uint64_t ff_file_size(const char* path) {
    FindRecord record;
    if (ff_find_first(path, &record, 0, 0) != 0) return 0;
    uint64_t size = record.size;
    ff_find_close(&record);
    return size;
}

namespace {

void ff_walk(const char* dir, int depth, FfWalkFn callback, void* arg, int* count, int* limited) {
    // Heap buffer: 64 levels of PATH_MAX would not fit a thread's stack.
    char* path = static_cast<char*>(std::malloc(PATH_MAX));
    if (!path) return;
    FindRecord record;
    if (!util_path_join(path, PATH_MAX, dir, "*.*") ||
        ff_find_first(path, &record, FF_ATTR_DIRECTORY, 0) != 0) {
        std::free(path);
        return;
    }
    do {
        uint32_t attr = record.attributes;
        if (!(attr & FF_ATTR_DIRECTORY) || (attr & FF_ATTR_REPARSE) || record.name[0] == '.') continue;
        if (depth >= FF_WALK_MAX_DEPTH) {
            *limited = 1;
            break;
        }
        if (!util_path_join(path, PATH_MAX, dir, record.name)) continue;
        if (!callback(path, depth, arg)) break;
        ++*count;
        ff_walk(path, depth + 1, callback, arg, count, limited);
    } while (ff_find_next(&record) == 0);
    ff_find_close(&record);
    std::free(path);
}

}  // namespace

int ff_walk_dirs(const char* dir, FfWalkFn callback, void* arg, int* depth_limit_out) {
    assert(callback);
    int count = 0;
    int limited = 0;
    if (dir) ff_walk(dir, 0, callback, arg, &count, &limited);
    if (depth_limit_out) *depth_limit_out = limited;
    return count;
}

int ff_list(const char* pattern, uint32_t mask, FfListing** out) {
    assert(out);
    *out = nullptr;
    auto* listing = static_cast<FfListing*>(std::calloc(1, sizeof(FfListing)));
    if (!listing) return 0;
    *out = listing;
    list_init(&listing->list, sizeof(FfListEntry), LIST_MODE_INLINE, 0);
    FindRecord record;
    if (ff_find_first(pattern, &record, mask, 0) == 0) {
        alignas(FfListEntry) unsigned char entry[sizeof(FfListEntry) + FF_NAME_SIZE];
        do {
            FfListEntry head;
            head.attributes = record.attributes;
            head.dos_time = record.dos_time;
            head.dos_date = record.dos_date;
            head.size_low = static_cast<uint32_t>(record.size);
            head.size_high = static_cast<uint32_t>(record.size >> 32);
            size_t len = std::strlen(record.name);
            std::memcpy(entry, &head, sizeof(head));
            std::memcpy(entry + sizeof(head), record.name, len + 1);
            if (!list_append_sized(&listing->list, entry, static_cast<uint32_t>(sizeof(head) + len + 1)))
                break;
        } while (ff_find_next(&record) == 0);
        ff_find_close(&record);
    }
    listing->cursor = nullptr;
    return listing->list.count;
}

int ff_list_next(FfListing* listing, FindRecord* record) {
    assert(record);
    if (!listing) return -1;
    // At the end the cursor stays on the tail, so later calls keep answering -1.
    ListNode* next = listing->cursor ? listing->cursor->next : listing->list.head;
    if (!next) return -1;
    listing->cursor = next;
    std::memset(record, 0, sizeof(*record));
    const auto* bytes = static_cast<const unsigned char*>(list_node_data(&listing->list, next));
    FfListEntry head;
    std::memcpy(&head, bytes, sizeof(head));
    record->attributes = head.attributes;
    record->dos_time = head.dos_time;
    record->dos_date = head.dos_date;
    record->size = (static_cast<uint64_t>(head.size_high) << 32) | head.size_low;
    util_strlcpy(record->name, reinterpret_cast<const char*>(bytes + sizeof(head)), 256);
    return 0;
}

int ff_list_free(FfListing* listing) {
    if (!listing) return 0;
    list_clear(&listing->list);
    std::free(listing);
    return 1;
}
