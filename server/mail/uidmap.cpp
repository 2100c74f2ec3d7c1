// The UID map: reading, rebuilding and atomically replacing the per-folder file of UIDs.
#include "server/mail/uidmap.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ama.h"
#include "core/decimal.h"
#include "core/dlcs.h"
#include "core/list.h"
#include "core/util_path.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

// Map work left for after the store lock: the sync of appended lines (`fd`), or a whole save taken under
// the lock (`text`, with what it gives the folder's messages) to be written and put in place after it.
struct UidmapLater {
    std::string path;
    int fd = -1;
    bool whole = false;
    std::string text;
    Folder* folder = nullptr;
    uint64_t generation = 0;  // the host's list generation when the text was taken
    uint64_t stamp = 0;       // the path's stamp then: the text goes in place only over that file
    uint32_t validity = 0;
    uint32_t next_uid = 0;
    int32_t mapped = 0;
    bool every = false;  // every message had a UID: the text gives them all what they carry
    bool hold = false;   // the caller's hold of `folder` is given back once the work is done
};

namespace {

std::atomic<UidmapClockFn> uidmap_clock{nullptr};
std::atomic<uint64_t> uidmap_order{1};

// Read buffer of a map file.
constexpr size_t UIDMAP_READ_BUFFER = 16384;
// Write buffer of a map file.
constexpr size_t UIDMAP_WRITE_BUFFER = 65536;
// Size of the folder's file name asked from the host.
constexpr size_t UIDMAP_HOST_NAME_SIZE = 128;

Message* uidmap_msg_at(ListNode* node) {
    return static_cast<Message*>(node->data);
}

// What STATUS reads of a map file, kept by path so that the file is read whole once and not once per
// command: the values of its header, how many message lines it holds, and the file as it was then (a file
// that is no longer the same one is read again). The module's own writes keep an entry current.
struct UidmapHeader {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    uint64_t stamp = 0;     // the path's write stamp when the file was read or written
    uint32_t validity = 0;  // V, 0 when the file has none
    uint32_t next_uid = 0;  // the last N, 0 when none
    int32_t mapped = 0;     // U and X lines after the header
    bool damaged = false;   // a message line before the header: the load rebuilds the file
};

// Entries kept at most; past that the table starts again empty (each folder then costs one read again).
constexpr size_t UIDMAP_HEADERS_MAX = 4096;

// A leaf lock: taken inside the store lock, the session-list lock and the file lock, and nothing is taken
// under it.
DlcsSection uidmap_header_lock;
std::unordered_map<std::string, UidmapHeader> uidmap_headers ZZ_GUARDED_BY(uidmap_header_lock);

// Every write of a map by this process takes a new stamp, kept by path. A kept entry holds only while the
// path's stamp is the one it was taken with: a stat alone misses a rewrite of the same size within one
// clock tick onto a reused inode, the stamp never misses one of the module's own. Past the bound the table
// starts again empty, and a path without a stamp reads as the floor, a stamp taken at that moment: kept
// entries and whole saves taken before it then no longer hold (they are read or written again).
constexpr size_t UIDMAP_STAMPS_MAX = 65536;
uint64_t uidmap_stamp_last ZZ_GUARDED_BY(uidmap_header_lock) = 0;
uint64_t uidmap_stamp_floor ZZ_GUARDED_BY(uidmap_header_lock) = 0;
std::unordered_map<std::string, uint64_t> uidmap_stamps ZZ_GUARDED_BY(uidmap_header_lock);
// Maps whose appended lines may not have reached the disk (their sync failed): they are not appended to
// again, and their next write is a whole save.
std::unordered_set<std::string> uidmap_owed ZZ_GUARDED_BY(uidmap_header_lock);

// File lock: every rename onto a map path and every append to a map happen under it, each with a new
// stamp, so that a whole save prepared after the store lock is put in place only over the file it was taken
// from. Taken inside the store lock; only the header lock is taken under it. Nothing is synced under it.
DlcsSection uidmap_file_lock;

struct UidmapHeaderLockSetup {
    UidmapHeaderLockSetup() {
        dlcs_init(&uidmap_header_lock, DLCS_TIMEOUT_SESSION_MS, DLCS_LOG_SESSION_LIST, 0);
        dlcs_init(&uidmap_file_lock, DLCS_TIMEOUT_SESSION_MS, DLCS_LOG_SESSION_LIST, 0);
    }
} g_uidmap_header_lock_setup;

std::atomic<UidmapStatFn> uidmap_stat_hook{nullptr};
std::atomic<UidmapSyncFn> uidmap_sync_hook{nullptr};

// lstat of a map path (through the test hook when one is set).
int uidmap_lstat(const char* path, struct stat* st) {
    const int r = ::lstat(path, st);
    UidmapStatFn hook = uidmap_stat_hook.load();
    if (r == 0 && hook != nullptr) hook(path, st);
    return r;
}

int uidmap_fstat(int fd, const char* path, struct stat* st) {
    const int r = ::fstat(fd, st);
    UidmapStatFn hook = uidmap_stat_hook.load();
    if (r == 0 && hook != nullptr) hook(path, st);
    return r;
}

uint64_t uidmap_stamp_locked(const char* path) ZZ_REQUIRES(uidmap_header_lock) {
    auto it = uidmap_stamps.find(path);
    return it != uidmap_stamps.end() ? it->second : uidmap_stamp_floor;
}

uint64_t uidmap_stamp_of(const char* path) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    return uidmap_stamp_locked(path);
}

// A new stamp for `path`, after a write of it; the caller holds the file lock.
uint64_t uidmap_stamp_bump(const char* path) ZZ_REQUIRES(uidmap_file_lock) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    if (uidmap_stamps.size() >= UIDMAP_STAMPS_MAX && uidmap_stamps.find(path) == uidmap_stamps.end()) {
        uidmap_stamps.clear();
        uidmap_stamp_floor = ++uidmap_stamp_last;
    }
    const uint64_t stamp = ++uidmap_stamp_last;
    uidmap_stamps[path] = stamp;
    return stamp;
}

bool uidmap_is_owed(const char* path) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    return uidmap_owed.count(path) != 0;
}

void uidmap_set_owed(const char* path, bool owed) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    if (owed) {
        uidmap_owed.insert(path);
    } else {
        uidmap_owed.erase(path);
    }
}

bool uidmap_same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entry still describes the file `st` of a path whose stamp is `stamp`.
bool uidmap_same_file(const UidmapHeader& header, const struct stat& st, uint64_t stamp) {
    return header.stamp == stamp && header.device == st.st_dev && header.inode == st.st_ino &&
           header.size == st.st_size && uidmap_same_time(header.modified, st.st_mtim) &&
           uidmap_same_time(header.changed, st.st_ctim);
}

void uidmap_header_identify(UidmapHeader* header, const struct stat& st, uint64_t stamp) {
    header->device = st.st_dev;
    header->inode = st.st_ino;
    header->size = st.st_size;
    header->modified = st.st_mtim;
    header->changed = st.st_ctim;
    header->stamp = stamp;
}

void uidmap_header_store(const char* path, const UidmapHeader& header) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    if (uidmap_headers.size() >= UIDMAP_HEADERS_MAX && uidmap_headers.find(path) == uidmap_headers.end())
        uidmap_headers.clear();
    uidmap_headers[path] = header;
}

void uidmap_header_forget(const char* path) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    uidmap_headers.erase(path);
}

// The kept entry of `path` when it still describes the file `st`.
bool uidmap_header_find(const char* path, const struct stat& st, UidmapHeader* out) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    auto it = uidmap_headers.find(path);
    if (it == uidmap_headers.end() || !uidmap_same_file(it->second, st, uidmap_stamp_locked(path)))
        return false;
    *out = it->second;
    return true;
}

// After an append of `lines` new messages' lines to the file at `path`: the kept header follows when it
// described the file just before (`before`, `stamp_before`), else it goes.
void uidmap_header_follow(const char* path, const struct stat& before, uint64_t stamp_before,
                          const struct stat& after, uint64_t stamp_after, uint32_t next_uid, int32_t lines) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    auto it = uidmap_headers.find(path);
    if (it == uidmap_headers.end()) return;
    if (!uidmap_same_file(it->second, before, stamp_before)) {
        uidmap_headers.erase(it);
        return;
    }
    uidmap_header_identify(&it->second, after, stamp_after);
    it->second.next_uid = next_uid;
    it->second.mapped += lines;
}

// What a load of a map file gives, kept by path: the folder whose messages carry it, the host's generation
// of that folder's list (every join or removal changes it) and the file as it was (a stat). While all three
// hold, the folder's messages already carry the UIDs and marks that reading the file would give them, so a
// load reads nothing and a whole save writes nothing. Every write that the module makes either keeps an
// entry current (what it wrote is what the messages carry) or drops it; a failed write always drops it.
struct UidmapSynced {
    UidmapHeader file;  // identity, validity and next UID; `mapped` unused
    Folder* folder = nullptr;
    uint64_t generation = 0;
};

std::unordered_map<std::string, UidmapSynced> uidmap_synced ZZ_GUARDED_BY(uidmap_header_lock);

// The host's generation of the folder's list; 0 when the host tells none (then nothing is kept).
uint64_t uidmap_generation(Folder* folder) {
    if (g_host == nullptr || g_host->host_folder_control == nullptr) return 0;
    return static_cast<uint64_t>(g_host->host_folder_control(folder, FOLDER_CONTROL_GENERATION, 0, 0));
}

void uidmap_synced_forget(const char* path) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    uidmap_synced.erase(path);
}

// Records that the folder's messages are what the file at `path` (as it is now, and as it was when the
// path's stamp was `stamp`) gives them, at the host's list generation `generation` (0: the one now).
void uidmap_synced_record(const char* path, Folder* folder, uint32_t validity, uint32_t next_uid,
                          uint64_t stamp, uint64_t generation = 0) {
    struct stat st;
    if (generation == 0) generation = uidmap_generation(folder);
    if (generation == 0 || uidmap_lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        uidmap_synced_forget(path);
        return;
    }
    UidmapSynced entry;
    uidmap_header_identify(&entry.file, st, stamp);
    entry.file.validity = validity;
    entry.file.next_uid = next_uid;
    entry.folder = folder;
    entry.generation = generation;
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    if (uidmap_synced.size() >= UIDMAP_HEADERS_MAX && uidmap_synced.find(path) == uidmap_synced.end())
        uidmap_synced.clear();
    uidmap_synced[path] = entry;
}

// True, with the file's values, when the entry of `path` still holds for the folder as it is now.
bool uidmap_synced_holds(const char* path, Folder* folder, uint32_t* validity_out, uint32_t* next_uid_out) {
    struct stat st;
    const uint64_t generation = uidmap_generation(folder);
    if (generation == 0 || uidmap_lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    auto it = uidmap_synced.find(path);
    if (it == uidmap_synced.end() || it->second.folder != folder || it->second.generation != generation ||
        !uidmap_same_file(it->second.file, st, uidmap_stamp_locked(path)))
        return false;
    *validity_out = it->second.file.validity;
    *next_uid_out = it->second.file.next_uid;
    return true;
}

// After an append to the file at `path` (`before` and `after` its stats, `stamp_before` and `stamp_after`
// the path's stamps, `generation` the host's list generation now): the entry follows when it held just
// before. Appended new UIDs (`new_names`) are the
// messages that joined since, so the generation is taken anew; appended marks leave the list as it was, so
// the generation must not have moved.
void uidmap_synced_follow(const char* path, Folder* folder, const struct stat& before,
                          const struct stat& after, uint64_t stamp_before, uint64_t stamp_after,
                          uint64_t generation, bool new_names, uint32_t next_uid) {
    DlcsGuard guard(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
    auto it = uidmap_synced.find(path);
    if (it == uidmap_synced.end()) return;
    UidmapSynced& entry = it->second;
    if (generation == 0 || entry.folder != folder || !uidmap_same_file(entry.file, before, stamp_before) ||
        (!new_names && entry.generation != generation)) {
        uidmap_synced.erase(it);
        return;
    }
    uidmap_header_identify(&entry.file, after, stamp_after);
    entry.file.next_uid = next_uid;
    entry.generation = generation;
}

int uidmap_name_cmp(const char* a, const char* b) {
    return strncasecmp(a, b, HOST_FILE_NAME_SIZE);
}

// A map line's name as the load looks it up: leading blanks skipped, without regard to case.
std::string uidmap_folded_name(const char* name) {
    while (*name == ' ' || *name == '\t' || *name == '\r' || *name == '\n') ++name;
    std::string out(name, strnlen(name, HOST_FILE_NAME_SIZE));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Closes a stream from mod_fopen / mod_fdopen when the scope ends.
struct ScopedFile {
    FILE* file = nullptr;
    ScopedFile() = default;
    explicit ScopedFile(FILE* f) : file(f) {}
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    ~ScopedFile() {
        if (file != nullptr) mod_fclose(file);
    }
};

// Releases a folder that the load opened, however the load ends.
struct OpenedFolder {
    Folder* folder = nullptr;
    OpenedFolder() = default;
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    ~OpenedFolder() {
        if (folder != nullptr) g_host->host_folder_release(folder);
    }
};

// A map value: a signed or unsigned 32-bit decimal (leading blanks skipped, what follows the digits
// ignored); no digits or a value out of range reads as 0.
uint32_t uidmap_parse_value(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    uint64_t value = 0;
    if (dec_read(text, UINT32_MAX, DEC_REFUSE, &value) < 1) return 0;
    if (negative) {
        if (value > uint64_t(INT32_MAX) + 1) return 0;
        return static_cast<uint32_t>(-static_cast<int64_t>(value));
    }
    return static_cast<uint32_t>(value);
}

// Reads one line of at most UIDMAP_LINE_MAX characters into line (the rest of a longer line is skipped),
// trailing CR and LF removed; *ended_out tells whether the line had its line end (only the last line of a
// file can lack it). False at the end of the file.
bool uidmap_read_line(FILE* file, char* line, int size, bool* ended_out) {
    // Byte by byte, so that a NUL byte inside a line cannot hide its line end (the line is then damaged,
    // and the next one is still read as a line of its own).
    int c = getc_unlocked(file);
    if (c == EOF) return false;
    const size_t keep = static_cast<size_t>(std::min(size - 1, UIDMAP_LINE_MAX));
    size_t n = 0;
    bool ended = false;
    for (; c != EOF; c = getc_unlocked(file)) {
        if (c == '\n') {
            ended = true;
            break;
        }
        if (n < keep) line[n++] = static_cast<char>(c);
    }
    *ended_out = ended;
    line[n] = '\0';
    while (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    return true;
}

// Builds the index of a folder of more than UIDMAP_INDEX_MIN messages: its nodes sorted by file name (stable,
// so of two equal names the first in list order is found, as the linear search finds it). Null (linear
// search) for a smaller folder or when it cannot be allocated.
ListNode** uidmap_build_index(List* list, size_t* count_out) {
    *count_out = 0;
    if (list->count <= UIDMAP_INDEX_MIN) return nullptr;
    const size_t capacity = static_cast<size_t>(list->count);
    auto** index = static_cast<ListNode**>(ama_calloc(capacity * sizeof(ListNode*), AMA_ID_UIDMAP_WORK));
    if (index == nullptr) return nullptr;
    size_t n = 0;
    for (ListNode* node = list->head; node != nullptr && n < capacity; node = node->next) {
        if (uidmap_msg_at(node) != nullptr) index[n++] = node;
    }
    std::stable_sort(index, index + n, [](const ListNode* a, const ListNode* b) {
        return uidmap_name_cmp(uidmap_msg_at(const_cast<ListNode*>(a))->file_name,
                               uidmap_msg_at(const_cast<ListNode*>(b))->file_name) < 0;
    });
    *count_out = n;
    return index;
}

// Finds messages by file name. A map lists the messages in list order, so the node after the last one found
// is tried first; otherwise a binary search over the sorted index (built at the first miss, freed with the
// finder) or, for a small folder, a linear search. File names are unique within a folder.
struct NameFinder {
    List* list;
    ListNode* last = nullptr;  // node of the last name found
    ListNode** index = nullptr;
    size_t count = 0;
    bool tried = false;

    explicit NameFinder(List* l) : list(l) {}
    NameFinder(const NameFinder&) = delete;
    NameFinder& operator=(const NameFinder&) = delete;
    ~NameFinder() { ama_free(index); }

    Message* find(const char* name) {
        ListNode* next = last != nullptr ? last->next : list->head;
        if (next != nullptr && uidmap_msg_at(next) != nullptr &&
            uidmap_name_cmp(uidmap_msg_at(next)->file_name, name) == 0) {
            last = next;
            return uidmap_msg_at(next);
        }
        if (!tried) {
            tried = true;
            index = uidmap_build_index(list, &count);
        }
        ListNode* found = nullptr;
        if (index != nullptr) {
            ListNode** end = index + count;
            ListNode** it = std::lower_bound(index, end, name, [](ListNode* node, const char* key) {
                return uidmap_name_cmp(uidmap_msg_at(node)->file_name, key) < 0;
            });
            if (it != end && uidmap_name_cmp(uidmap_msg_at(*it)->file_name, name) == 0) found = *it;
        } else {
            for (ListNode* node = list->head; node != nullptr && found == nullptr; node = node->next) {
                if (uidmap_msg_at(node) != nullptr &&
                    uidmap_name_cmp(uidmap_msg_at(node)->file_name, name) == 0) {
                    found = node;
                }
            }
        }
        if (found == nullptr) return nullptr;
        last = found;
        return uidmap_msg_at(found);
    }
};

// True when two messages of the list carry the same UID.
bool uidmap_has_duplicate(List* list) {
    // UIDs that rise strictly in list order (a map read as it was saved) hold no two alike: no sort needed.
    uint32_t last = 0;
    bool rising = true;
    for (ListNode* node = list->head; node != nullptr && rising; node = node->next) {
        const Message* m = uidmap_msg_at(node);
        if (m == nullptr || m->uid == 0) continue;
        rising = m->uid > last;
        last = m->uid;
    }
    if (rising) return false;
    std::vector<uint32_t> uids;
    uids.reserve(list->count > 0 ? static_cast<size_t>(list->count) : 0);
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        Message* m = uidmap_msg_at(node);
        if (m != nullptr && m->uid != 0) uids.push_back(m->uid);
    }
    std::sort(uids.begin(), uids.end());
    return std::adjacent_find(uids.begin(), uids.end()) != uids.end();
}

bool uidmap_sorted_by_uid(List* list) {
    uint32_t last = 0;
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        Message* m = uidmap_msg_at(node);
        if (m == nullptr) continue;
        if (m->uid < last) return false;
        last = m->uid;
    }
    return true;
}

// The folder's name for a history line, control bytes shown as '.'.
const char* uidmap_clean_name(char* out, size_t size, const Folder* folder) {
    char name[HOST_FOLDER_NAME_SIZE + 1];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(strnlen(folder->name, sizeof folder->name)),
                  folder->name);
    return stw_clean_text(out, size, name);
}

void uidmap_log_failure(const char* path, const char* what, int error) {
    char clean[UIDMAP_PATH_SIZE];
    stw_clean_text(clean, sizeof clean, path);
    stw_history_printf("UID map %s could not be %s: %s\n", clean, what, std::strerror(error));
}

// The whole map text of the folder's messages: V, N, then a line per message with a UID. *mapped_out gets
// the number of message lines, *every_out whether every message has a UID (so that the text gives them all
// what they carry).
std::string uidmap_whole_text(Folder* folder, uint32_t validity, uint32_t next_uid, int32_t* mapped_out,
                              bool* every_out) {
    std::string text;
    const size_t count = folder->messages != nullptr && folder->messages->count > 0
                             ? static_cast<size_t>(folder->messages->count)
                             : 0;
    text.reserve(32 + count * 24);
    char line[UIDMAP_LINE_MAX + 2];
    int n = std::snprintf(line, sizeof line, "V %d\nN %d\n", static_cast<int32_t>(validity),
                          static_cast<int32_t>(next_uid));
    text.append(line, static_cast<size_t>(n));
    int32_t mapped = 0;
    bool every = true;
    for (ListNode* node = folder->messages != nullptr ? folder->messages->head : nullptr; node != nullptr;
         node = node->next) {
        const Message* m = uidmap_msg_at(node);
        // A message without a UID yet is left out: the next load numbers it as new.
        if (m != nullptr && m->uid == 0) every = false;
        if (m == nullptr || m->uid == 0) continue;
        const int name_length = static_cast<int>(strnlen(m->file_name, sizeof m->file_name));
        text += (m->module_bits & IMAP_MODULE_DELETED) != 0 ? 'X' : 'U';
        n = std::snprintf(line, sizeof line, " %d ", static_cast<int32_t>(m->uid));
        text.append(line, static_cast<size_t>(n));
        text.append(m->file_name, static_cast<size_t>(name_length));
        text += '\n';
        ++mapped;
    }
    *mapped_out = mapped;
    *every_out = every;
    return text;
}

// After the file at `path` was replaced with a whole save (`stamp` its new stamp): the kept entries describe
// it. With `record_synced` the folder's messages are what it gives them (taken at list generation
// `generation`, or now when 0).
void uidmap_whole_written(const char* path, Folder* folder, uint32_t validity, uint32_t next_uid,
                          int32_t mapped, bool record_synced, uint64_t stamp, uint64_t generation = 0) {
    if (record_synced) {
        uidmap_synced_record(path, folder, validity, next_uid, stamp, generation);
    } else {
        uidmap_synced_forget(path);
    }
    UidmapHeader header;
    struct stat st;
    if (uidmap_lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        uidmap_header_forget(path);
        return;
    }
    uidmap_header_identify(&header, st, stamp);
    header.validity = validity;
    header.next_uid = next_uid;
    header.mapped = mapped;
    uidmap_header_store(path, header);
}

// Writes the map into a new file beside `path`, synced, and renames it over the old one. False, with errno
// set and no temporary file left, when any step fails.
bool uidmap_write_file(const char* path, Folder* folder, uint32_t validity, uint32_t next_uid) {
    int32_t mapped = 0;
    bool every = true;
    const std::string text = uidmap_whole_text(folder, validity, next_uid, &mapped, &every);
    ModReplace replace;
    FILE* file = mod_replace_begin(&replace, path);
    bool ok = file != nullptr;
    if (ok) {
        std::setvbuf(file, nullptr, _IOFBF, UIDMAP_WRITE_BUFFER);
        ok =
            mod_replace_prepare(&replace, std::fwrite(text.data(), 1, text.size(), file) == text.size()) == 1;
    }
    uint64_t stamp = 0;
    if (ok) {
        DlcsGuard guard(&uidmap_file_lock, DLCS_TAG_UIDMAP_FILE);
        ok = mod_replace_rename(&replace) == 1;
        if (ok) {
            stamp = uidmap_stamp_bump(path);
            uidmap_set_owed(path, false);
        }
    }
    if (!ok) {
        const int error = errno;
        uidmap_header_forget(path);
        uidmap_synced_forget(path);
        errno = error;
        return false;
    }
    mod_replace_sync_dir(&replace);  // the old file or the new one is found after a crash, both whole
    uidmap_whole_written(path, folder, validity, next_uid, mapped, every, stamp);
    return true;
}

// One message's line ("X uid name" for \Deleted, else "U uid name") appended to `text`. False when it
// does not fit a line.
bool uidmap_add_line(std::string* text, const Message* m) {
    char line[UIDMAP_LINE_MAX + 2];
    const int name_length = static_cast<int>(strnlen(m->file_name, sizeof m->file_name));
    const int n = std::snprintf(line, sizeof line, "%c %d %.*s\n",
                                (m->module_bits & IMAP_MODULE_DELETED) != 0 ? 'X' : 'U',
                                static_cast<int32_t>(m->uid), name_length, m->file_name);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return false;
    text->append(line, static_cast<size_t>(n));
    return true;
}

// Appends `text` ("N next_uid" and `lines` message lines) to the map at `path` when the file starts with the
// V line of `validity`, ends with a line end, stays within twice the size of a whole save, and owes no whole
// save. With `later_out` null the file is synced here; otherwise the sync is left in *later_out for the
// caller to run once it has let the store lock go (uidmap_later_finish). False when it does not fit those
// rules or a step fails (the file is cut back). `next_uid` is the value of the text's N line; `new_names`
// says that its lines name messages the file does not list yet (new UIDs), which lets STATUS's kept header
// follow the append instead of reading it again.
bool uidmap_append_text(const char* path, Folder* folder, uint32_t validity, uint32_t next_uid,
                        const std::string& text, size_t lines, bool new_names, UidmapLater** later_out) {
    if (lines == 0 || uidmap_is_owed(path)) return false;
    const uint64_t generation = uidmap_generation(folder);
    char head[32];
    char seen[32];
    const int head_length = std::snprintf(head, sizeof head, "V %d\n", static_cast<int32_t>(validity));
    struct stat st;
    struct stat written;
    uint64_t stamp_before = 0;
    uint64_t stamp_after = 0;
    bool fits = false;
    bool ok = false;
    int fd = -1;
    {
        // Open to write under the file lock, so that no whole save is put in place in between.
        DlcsGuard guard(&uidmap_file_lock, DLCS_TAG_UIDMAP_FILE);
        fd = mod_open(path, O_RDWR | O_APPEND | O_CLOEXEC, 0);
        if (fd < 0) return false;
        fits = uidmap_fstat(fd, path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > head_length &&
               ::pread(fd, seen, static_cast<size_t>(head_length), 0) == head_length &&
               std::memcmp(seen, head, static_cast<size_t>(head_length)) == 0;
        char last = 0;
        fits = fits && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n';
        // A whole save would take about a line per message; lines of messages that have gone or changed
        // since the last one make the file larger, and past twice that it is written whole again.
        const uint64_t count = folder->count > 0 ? static_cast<uint64_t>(folder->count) : 0;
        const uint64_t whole =
            static_cast<uint64_t>(head_length) + 16 + text.size() / lines * std::max<uint64_t>(count, lines);
        fits = fits && static_cast<uint64_t>(st.st_size) + text.size() <= 2 * whole;
        if (fits) {
            ok = true;
            const char* p = text.data();
            size_t left = text.size();
            while (ok && left > 0) {
                const ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                ok = n > 0;
                if (ok) {
                    p += n;
                    left -= static_cast<size_t>(n);
                }
            }
            stamp_before = uidmap_stamp_of(path);
            stamp_after = uidmap_stamp_bump(path);
            if (ok && uidmap_fstat(fd, path, &written) == 0) {
                uidmap_synced_follow(path, folder, st, written, stamp_before, stamp_after, generation,
                                     new_names, next_uid);
            } else {
                ok = false;
                uidmap_synced_forget(path);
            }
        }
    }
    if (!fits) {
        mod_close(fd);
        return false;
    }
    if (ok && later_out != nullptr) {
        uidmap_header_forget(path);
        UidmapLater* later = new UidmapLater;
        later->path = path;
        later->fd = fd;
        *later_out = later;
        return true;
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) {
        const int error = errno;
        uidmap_synced_forget(path);
        uidmap_header_forget(path);
        if (::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
        DlcsGuard guard(&uidmap_file_lock, DLCS_TAG_UIDMAP_FILE);
        uidmap_stamp_bump(path);
        errno = error;
    } else if (new_names) {
        // The kept header follows the append when it described the file just before it.
        uidmap_header_follow(path, st, stamp_before, written, stamp_after, next_uid,
                             static_cast<int32_t>(lines));
    } else {
        uidmap_header_forget(path);
    }
    mod_close(fd);
    return ok;
}

// Appends "N next_uid" and the lines of the messages from `first` to the end of the list, synced
// (uidmap_append_text's rules).
bool uidmap_append_file(const char* path, Folder* folder, ListNode* first, uint32_t validity,
                        uint32_t next_uid, UidmapLater** later_out = nullptr) {
    char line[32];
    std::snprintf(line, sizeof line, "N %d\n", static_cast<int32_t>(next_uid));
    std::string text = line;
    size_t lines = 0;
    for (ListNode* node = first; node != nullptr; node = node->next) {
        const Message* m = uidmap_msg_at(node);
        if (m == nullptr || m->uid == 0) continue;
        if (!uidmap_add_line(&text, m)) return false;
        ++lines;
    }
    return uidmap_append_text(path, folder, validity, next_uid, text, lines, true, later_out);
}

// The user's UIDVALIDITY counter: its path in the user's mail directory, or false when the host gives none.
bool uidmap_counter_path(const ImapSession* session, char* out, size_t size) {
    char dir[UIDMAP_PATH_SIZE] = "";
    if (session->user[0] == '\0' || g_host->host_user_directory == nullptr ||
        g_host->host_user_directory(dir, sizeof dir, session->user, session->user_host) < 1 ||
        dir[0] == '\0') {
        return false;
    }
    return util_path_join(out, size, dir, UIDMAP_COUNTER_NAME) != nullptr;
}

// The last UIDVALIDITY the counter at `path` holds: 0 when the file does not exist; *damaged_out when it
// exists but holds no "L n" line with n above 0.
uint32_t uidmap_counter_read(const char* path, bool* damaged_out) {
    *damaged_out = false;
    ScopedFile file(mod_fopen(path, "r"));
    if (file.file == nullptr) {
        *damaged_out = errno != ENOENT;
        return 0;
    }
    char line[UIDMAP_LINE_MAX + 2];
    bool ended = true;
    while (uidmap_read_line(file.file, line, sizeof line, &ended)) {
        if (line[0] == 'L' && line[1] == ' ') {
            const uint32_t last = uidmap_parse_value(line + 2);
            if (last != 0) return last;
        }
    }
    *damaged_out = true;
    return 0;
}

void uidmap_set_outputs(ImapSession* session, uint32_t* validity_out, uint32_t* next_uid_out,
                        uint32_t validity, uint32_t next_uid) {
    if (validity_out != nullptr) {
        *validity_out = validity;
    } else {
        session->uidvalidity = validity;
    }
    if (next_uid_out != nullptr) {
        *next_uid_out = next_uid;
    } else {
        session->next_uid = next_uid;
    }
}

}  // namespace

uint32_t uidmap_new_validity(ImapSession* session, uint32_t above) {
    assert(session != nullptr && g_host != nullptr);
    uint32_t fresh = uidmap_now();
    if (above != 0 && fresh <= above && above != UINT32_MAX) fresh = above + 1;
    char path[UIDMAP_PATH_SIZE];
    char user[SESSION_USER_SIZE];
    if (!uidmap_counter_path(session, path, sizeof path)) {
        stw_history_printf(
            "UIDVALIDITY counter of user %s has no usable path; a new UIDVALIDITY may repeat\n",
            stw_clean_text(user, sizeof user, session->user));
        return fresh != 0 ? fresh : 1;
    }
    bool damaged = false;
    const uint32_t last = uidmap_counter_read(path, &damaged);
    if (damaged) {
        char clean[UIDMAP_PATH_SIZE];
        stw_history_printf("UIDVALIDITY counter %s was unreadable; it starts again from the clock\n",
                           stw_clean_text(clean, sizeof clean, path));
    }
    if (last != 0 && fresh <= last && last != UINT32_MAX) fresh = last + 1;
    if (fresh == 0) fresh = 1;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "L %d\n", static_cast<int32_t>(fresh));
    if (mod_replace_file(path, text, static_cast<size_t>(n)) != 1) uidmap_log_failure(path, "written", errno);
    return fresh;
}

uint64_t uidmap_order_epoch() {
    return uidmap_order.load();
}

uint32_t uidmap_now() {
    UidmapClockFn clock = uidmap_clock.load();
    if (clock != nullptr) return clock();
    return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
}

void uidmap_set_clock(UidmapClockFn clock) {
    uidmap_clock.store(clock);
}

int uidmap_compare_names(const void* a, const void* b, void* /*arg*/) {
    return uidmap_name_cmp(static_cast<const Message*>(a)->file_name,
                           static_cast<const Message*>(b)->file_name);
}

int uidmap_compare_name_key(const void* name, const void* message, void* /*arg*/) {
    return uidmap_name_cmp(static_cast<const char*>(name), static_cast<const Message*>(message)->file_name);
}

int uidmap_compare_uids(const void* a, const void* b, void* /*arg*/) {
    const uint32_t x = static_cast<const Message*>(a)->uid;
    const uint32_t y = static_cast<const Message*>(b)->uid;
    return x < y ? -1 : x > y ? 1 : 0;
}

int uidmap_file_name(Folder* folder, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (folder == nullptr || g_host == nullptr) return 0;
    char dir[UIDMAP_PATH_SIZE] = "";
    char name[UIDMAP_HOST_NAME_SIZE] = "";
    if (g_host->host_folder_control(folder, FOLDER_CONTROL_DIRECTORY, sizeof dir,
                                    reinterpret_cast<intptr_t>(dir)) != 1 ||
        dir[0] == '\0') {
        return 0;
    }
    if (g_host->host_folder_control(folder, FOLDER_CONTROL_FILE_NAME, sizeof name,
                                    reinterpret_cast<intptr_t>(name)) != 1) {
        return 0;
    }
    if (util_path_join(out, size, dir, name[0] != '\0' ? name : UIDMAP_INBOX_NAME) == nullptr) return 0;
    char* extension = util_path_extension(out);
    if (extension != nullptr) *extension = '\0';
    const size_t length = std::strlen(out);
    if (length + std::strlen(UIDMAP_EXTENSION) >= size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out + length, UIDMAP_EXTENSION, std::strlen(UIDMAP_EXTENSION) + 1);
    return 1;
}

int uidmap_load(ImapSession* session, Folder* folder, uint32_t* validity_out, uint32_t* next_uid_out) {
    assert(session != nullptr && folder != nullptr && g_host != nullptr);
    char path[UIDMAP_PATH_SIZE];
    const bool have_path = uidmap_file_name(folder, path, sizeof path) == 1;
    // Nothing changed since the folder's messages were given what the file holds: nothing to read.
    uint32_t kept_validity = 0;
    uint32_t kept_next_uid = 0;
    if (have_path && (folder->state & FOLDER_STATE_LOADED) != 0 && folder->messages != nullptr &&
        uidmap_synced_holds(path, folder, &kept_validity, &kept_next_uid)) {
        uidmap_set_outputs(session, validity_out, next_uid_out, kept_validity, kept_next_uid);
        return 1;
    }
    OpenedFolder opened;
    if ((folder->state & FOLDER_STATE_LOADED) == 0) {
        if (g_host->host_folder_open(folder, 0, 0) < 1) return 0;
        opened.folder = folder;
    }
    List empty{};
    List* list = folder->messages != nullptr ? folder->messages : &empty;

    // "From the file" means from this file: marks of an earlier load of the same records go.
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        if (uidmap_msg_at(node) != nullptr) uidmap_msg_at(node)->module_bits &= ~IMAP_MODULE_UID_FROM_MAP;
    }

    NameFinder finder(list);

    uint32_t validity = 0;
    uint32_t next_uid = 0;
    bool seen_validity = false;
    bool seen_next = false;
    bool appended = false;  // an N line after the first: UIDs were appended after a whole save
    bool rebuild = false;

    // The stamp before the read: a write after it makes what is kept of this read stale.
    const uint64_t stamp = have_path ? uidmap_stamp_of(path) : 0;
    ScopedFile file(have_path ? mod_fopen(path, "r") : nullptr);
    if (file.file == nullptr) {
        rebuild = true;
    } else {
        std::setvbuf(file.file, nullptr, _IOFBF, UIDMAP_READ_BUFFER);
        char line[UIDMAP_LINE_MAX + 2];
        bool ended = true;
        while (!rebuild && uidmap_read_line(file.file, line, sizeof line, &ended)) {
            const size_t length = std::strlen(line);
            if (line[0] == 'N' && seen_next) appended = true;
            // The last line of an append that a crash cut short: what was there before it holds.
            if (!ended && appended) break;
            switch (line[0]) {
                case 'V':
                    validity = length > 2 ? uidmap_parse_value(line + 2) : 0;
                    seen_validity = true;
                    break;
                case 'N': {
                    // The next UID only grows: a later N line below an earlier one (damaged, or written
                    // from an older view) must not hand out UIDs the lines before it gave.
                    const uint32_t value = length > 2 ? uidmap_parse_value(line + 2) : 0;
                    next_uid = std::max(next_uid, value);
                    seen_next = true;
                    break;
                }
                case 'U':
                case 'X': {
                    if (!seen_validity || !seen_next) {
                        rebuild = true;
                        break;
                    }
                    const char* blank = length > 2 ? std::strchr(line + 2, ' ') : nullptr;
                    if (blank == nullptr) break;
                    const uint32_t uid = uidmap_parse_value(line + 2);
                    if (uid == 0 || uid >= next_uid) {
                        rebuild = true;
                        break;
                    }
                    const char* name = blank + 1;
                    while (*name == ' ' || *name == '\t' || *name == '\r' || *name == '\n') ++name;
                    Message* m = finder.find(name);
                    if (m == nullptr) break;
                    // A name the file gave another UID already: no writer changes a message's UID, so
                    // the file is damaged, and keeping either UID under this UIDVALIDITY could be wrong.
                    if ((m->module_bits & IMAP_MODULE_UID_FROM_MAP) != 0 && m->uid != uid) {
                        rebuild = true;
                        break;
                    }
                    m->uid = uid;
                    m->module_bits |= IMAP_MODULE_UID_FROM_MAP;
                    // After a whole save each name has one line; an appended line of a name listed before
                    // is a changed mark, and the later line holds.
                    if (line[0] == 'X') {
                        m->module_bits |= IMAP_MODULE_DELETED;
                    } else if (appended) {
                        m->module_bits &= ~IMAP_MODULE_DELETED;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (!seen_validity || !seen_next || validity == 0 || next_uid == 0) rebuild = true;
    }

    if (!rebuild) {
        bool numbered = false;
        // UIDs that rise strictly in list order (as a map saved whole lists them) are neither doubled nor
        // out of order: the one pass that numbers the new messages tells, and the list is walked no more.
        bool rising = true;
        uint32_t last = 0;
        for (ListNode* node = list->head; node != nullptr && !rebuild; node = node->next) {
            Message* m = uidmap_msg_at(node);
            if (m == nullptr) continue;
            if ((m->module_bits & IMAP_MODULE_UID_FROM_MAP) == 0) {
                if (next_uid == UINT32_MAX) {
                    rebuild = true;  // no UID left to give: a new UIDVALIDITY starts the numbers again
                    break;
                }
                m->uid = next_uid++;
                numbered = true;
            }
            if (m->uid <= last) rising = false;
            last = m->uid;
        }
        // Two messages with one UID (the map named one of them twice, or named two with one UID): rebuild.
        if (rebuild || (!rising && uidmap_has_duplicate(list))) {
            rebuild = true;
        } else {
            if (!rising && list->head != nullptr && !uidmap_sorted_by_uid(list)) {
                list_sort(list, uidmap_compare_uids, nullptr);
                uidmap_order.fetch_add(1);
            }
            if (numbered) {
                uidmap_save(session, folder, 1, validity, next_uid);
            } else if (list == folder->messages) {
                // The file read as it stands: the messages now carry what it gives them.
                uidmap_synced_record(path, folder, validity, next_uid, stamp);
            }
        }
    }

    if (rebuild) {
        // A new UIDVALIDITY, above the one the old file had and every one this user's store has issued.
        validity = uidmap_new_validity(session, seen_validity ? validity : 0);
        next_uid = 1;
        for (ListNode* node = list->head; node != nullptr; node = node->next) {
            if (uidmap_msg_at(node) != nullptr) uidmap_msg_at(node)->uid = next_uid++;
        }
        if (!have_path) {
            char name[HOST_FOLDER_NAME_SIZE + 1];
            stw_history_printf(
                "UID map of folder %s has no usable path; UIDs are kept for this session only\n",
                uidmap_clean_name(name, sizeof name, folder));
        } else {
            uidmap_save(session, folder, 1, validity, next_uid);
        }
    }

    uidmap_set_outputs(session, validity_out, next_uid_out, validity, next_uid);
    return 1;
}

int uidmap_get(ImapSession* session, uint32_t* validity_out, uint32_t* next_uid_out) {
    assert(session != nullptr);
    Folder* folder = session->folder;
    if (folder == nullptr) return 0;
    {
        DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
        ImapSession* other = sess_mailbox_in_use_locked(folder, session);
        if (other != nullptr && other->uidvalidity != 0 && other->next_uid != 0) {
            uidmap_set_outputs(session, validity_out, next_uid_out, other->uidvalidity, other->next_uid);
            return 1;
        }
    }
    return uidmap_load(session, folder, validity_out, next_uid_out);
}

int uidmap_save(ImapSession* session, Folder* folder, int force, uint32_t validity, uint32_t next_uid) {
    if (validity == 0 || next_uid == 0 || folder == nullptr) return 0;
    if (force == 0 && sess_mailbox_in_use(folder, session) != nullptr) return 1;
    char path[UIDMAP_PATH_SIZE];
    if (uidmap_file_name(folder, path, sizeof path) != 1) {
        char name[HOST_FOLDER_NAME_SIZE + 1];
        stw_history_printf("UID map of folder %s has no usable path; it was not written\n",
                           uidmap_clean_name(name, sizeof name, folder));
        return 1;
    }
    // The file already gives the messages what they carry: a whole save would write the same again.
    uint32_t kept_validity = 0;
    uint32_t kept_next_uid = 0;
    if (uidmap_synced_holds(path, folder, &kept_validity, &kept_next_uid) && kept_validity == validity &&
        kept_next_uid == next_uid)
        return 1;
    if (!uidmap_write_file(path, folder, validity, next_uid)) uidmap_log_failure(path, "written", errno);
    return 1;
}

void uidmap_forget_kept(Folder* folder) {
    char path[UIDMAP_PATH_SIZE];
    if (folder != nullptr && uidmap_file_name(folder, path, sizeof path) == 1) uidmap_synced_forget(path);
}

int uidmap_save_session(ImapSession* session, int force) {
    if (session == nullptr || session->folder == nullptr || session->uidvalidity == 0 ||
        session->next_uid == 0) {
        return 0;
    }
    return uidmap_save(session, session->folder, force, session->uidvalidity, session->next_uid);
}

UidmapLater* uidmap_save_later(ImapSession* session) {
    if (session == nullptr || session->folder == nullptr || session->uidvalidity == 0 ||
        session->next_uid == 0) {
        return nullptr;
    }
    Folder* folder = session->folder;
    char path[UIDMAP_PATH_SIZE];
    if (uidmap_file_name(folder, path, sizeof path) != 1) {
        uidmap_save_session(session, 1);  // logs that the map has no path
        return nullptr;
    }
    uint32_t kept_validity = 0;
    uint32_t kept_next_uid = 0;
    if (uidmap_synced_holds(path, folder, &kept_validity, &kept_next_uid) &&
        kept_validity == session->uidvalidity && kept_next_uid == session->next_uid)
        return nullptr;
    UidmapLater* later = new UidmapLater;
    later->path = path;
    later->whole = true;
    later->folder = folder;
    later->validity = session->uidvalidity;
    later->next_uid = session->next_uid;
    later->text = uidmap_whole_text(folder, later->validity, later->next_uid, &later->mapped, &later->every);
    later->generation = uidmap_generation(folder);
    later->stamp = uidmap_stamp_of(path);
    // Until the text is in place the file is what it was; a load meanwhile reads it (and what that load
    // keeps then is not taken for the new file).
    uidmap_synced_forget(path);
    return later;
}

namespace {

// Syncs appended lines. A failure is logged, and the map owes a whole save: its next write is one.
int uidmap_later_sync(UidmapLater* later) {
    UidmapSyncFn hook = uidmap_sync_hook.load();
    const bool synced = (hook != nullptr ? hook(later->fd) : ::fsync(later->fd)) == 0;
    const int error = errno;
    mod_close(later->fd);
    later->fd = -1;
    if (synced) return 1;
    uidmap_synced_forget(later->path.c_str());
    uidmap_header_forget(later->path.c_str());
    uidmap_set_owed(later->path.c_str(), true);
    char clean[UIDMAP_PATH_SIZE];
    stw_clean_text(clean, sizeof clean, later->path.c_str());
    stw_history_printf("UID map %s could not be synced: %s; it is written whole at its next save\n", clean,
                       std::strerror(error));
    return 0;
}

// Writes a whole save taken under the store lock into a new file, synced, and puts it in place unless the
// map was written since the save was taken: then the newer file stands (it lists every message the save
// does and any given a UID since; lines of messages removed since are passed over by a load).
int uidmap_later_commit(UidmapLater* later) {
    const char* path = later->path.c_str();
    ModReplace replace;
    FILE* file = mod_replace_begin(&replace, path);
    bool ok = file != nullptr;
    if (ok) {
        std::setvbuf(file, nullptr, _IOFBF, UIDMAP_WRITE_BUFFER);
        const bool wrote = std::fwrite(later->text.data(), 1, later->text.size(), file) == later->text.size();
        ok = mod_replace_prepare(&replace, wrote) == 1;
    }
    if (!ok) {
        const int error = errno;
        uidmap_synced_forget(path);
        uidmap_log_failure(path, "written", error);
        return 0;
    }
    bool superseded = false;
    bool loaded = false;  // a load kept what it read of the old file meanwhile
    uint64_t stamp = 0;
    int error = 0;
    {
        DlcsGuard guard(&uidmap_file_lock, DLCS_TAG_UIDMAP_FILE);
        superseded = uidmap_stamp_of(path) != later->stamp;
        if (superseded) {
            ::unlink(replace.temp.c_str());
        } else if (mod_replace_rename(&replace) == 1) {
            stamp = uidmap_stamp_bump(path);
            uidmap_set_owed(path, false);
            DlcsGuard header(&uidmap_header_lock, DLCS_TAG_UIDMAP_HEADER);
            loaded = uidmap_synced.count(path) != 0;
        } else {
            error = errno;
        }
    }
    if (superseded) return 1;
    if (stamp == 0) {
        uidmap_synced_forget(path);
        uidmap_header_forget(path);
        uidmap_log_failure(path, "written", error);
        return 0;
    }
    if (mod_replace_sync_dir(&replace) != 1) {
        // The file is whole either way; after a crash the old one may be found again, which is valid.
        char clean[UIDMAP_PATH_SIZE];
        stw_clean_text(clean, sizeof clean, path);
        stw_history_printf("UID map %s was written but its directory could not be synced: %s\n", clean,
                           std::strerror(errno));
    }
    uidmap_whole_written(path, later->folder, later->validity, later->next_uid, later->mapped,
                         later->every && !loaded, stamp, later->generation);
    return 1;
}

}  // namespace

int uidmap_later_finish(UidmapLater* later) {
    if (later == nullptr) return 1;
    const int result = later->whole ? uidmap_later_commit(later) : uidmap_later_sync(later);
    if (later->hold) g_host->host_folder_release(later->folder);
    delete later;
    return result;
}

void uidmap_later_hold(UidmapLater* later) {
    assert(later != nullptr && later->whole);
    later->hold = true;
}

void uidmap_later_free(UidmapLater* later) {
    if (later == nullptr) return;
    // What was to be written is not, or not synced: the next write of the map is a whole save.
    if (later->fd >= 0) {
        mod_close(later->fd);
        uidmap_set_owed(later->path.c_str(), true);
    }
    uidmap_synced_forget(later->path.c_str());
    if (later->hold) g_host->host_folder_release(later->folder);
    delete later;
}

void uidmap_set_stat_hook(UidmapStatFn hook) {
    uidmap_stat_hook.store(hook);
}

void uidmap_set_sync_hook(UidmapSyncFn hook) {
    uidmap_sync_hook.store(hook);
}

namespace {

// The map path of the session's folder, for a write that must be reported. False when the session has no
// folder or values, or the map no path (the history says so).
bool uidmap_session_path(ImapSession* session, char* path, size_t size) {
    if (session == nullptr || session->folder == nullptr || session->uidvalidity == 0 ||
        session->next_uid == 0) {
        return false;
    }
    if (uidmap_file_name(session->folder, path, size) == 1) return true;
    uidmap_save_session(session, 1);  // logs that the map has no path
    return false;
}

}  // namespace

int uidmap_save_written(ImapSession* session) {
    char path[UIDMAP_PATH_SIZE];
    if (!uidmap_session_path(session, path, sizeof path)) return 0;
    if (uidmap_write_file(path, session->folder, session->uidvalidity, session->next_uid)) return 1;
    uidmap_log_failure(path, "written", errno);
    return 0;
}

int uidmap_mark_written(ImapSession* session, Message* const* changed, size_t count,
                        UidmapLater** later_out) {
    assert(later_out != nullptr);
    *later_out = nullptr;
    char path[UIDMAP_PATH_SIZE];
    if (!uidmap_session_path(session, path, sizeof path)) return 0;
    char line[32];
    std::snprintf(line, sizeof line, "N %d\n", static_cast<int32_t>(session->next_uid));
    std::string text = line;
    size_t lines = 0;
    bool fits = true;
    for (size_t i = 0; i < count && fits; ++i) {
        if (changed[i] == nullptr || changed[i]->uid == 0) continue;
        fits = uidmap_add_line(&text, changed[i]);
        ++lines;
    }
    if (lines == 0) return 1;
    if (fits && uidmap_append_text(path, session->folder, session->uidvalidity, session->next_uid, text,
                                   lines, false, later_out))
        return 1;
    return uidmap_save_written(session);
}

int uidmap_mark_new(ImapSession* session, Folder* folder, const uint8_t* marks, size_t count) {
    assert(session != nullptr && folder != nullptr && (marks != nullptr || count == 0));
    if (std::find_if(marks, marks + count, [](uint8_t m) { return m != 0; }) == marks + count) return 1;
    OpenedFolder opened;
    if ((folder->state & FOLDER_STATE_LOADED) == 0) {
        if (g_host->host_folder_open(folder, 0, 0) >= 1) opened.folder = folder;
    }
    if ((folder->state & FOLDER_STATE_LOADED) == 0 || folder->messages == nullptr) {
        char name[HOST_FOLDER_NAME_SIZE + 1];
        stw_history_printf(
            "The \\Deleted mark of a new message in folder %s is not kept: the folder cannot be "
            "opened\n",
            uidmap_clean_name(name, sizeof name, folder));
        return 0;
    }
    ListNode* node = folder->messages->tail;
    for (size_t i = count; i-- > 0 && node != nullptr; node = node->prev) {
        Message* m = uidmap_msg_at(node);
        if (m != nullptr && marks[i] != 0) m->module_bits |= IMAP_MODULE_DELETED;
    }
    if (sess_mailbox_in_use(folder, nullptr) != nullptr) return 1;
    uint32_t validity = 0;
    uint32_t next_uid = 0;
    return uidmap_load(session, folder, &validity, &next_uid);
}

int uidmap_append_session(ImapSession* session, ListNode* first_new) {
    if (session == nullptr || session->folder == nullptr || session->uidvalidity == 0 ||
        session->next_uid == 0) {
        return 0;
    }
    if (first_new == nullptr) return uidmap_save_session(session, 1);
    return uidmap_append(session->folder, first_new, session->uidvalidity, session->next_uid);
}

int uidmap_append(Folder* folder, ListNode* first_new, uint32_t validity, uint32_t next_uid,
                  UidmapLater** later_out) {
    if (later_out != nullptr) *later_out = nullptr;
    if (folder == nullptr || first_new == nullptr || validity == 0 || next_uid == 0) return 0;
    char path[UIDMAP_PATH_SIZE];
    if (uidmap_file_name(folder, path, sizeof path) == 1 &&
        uidmap_append_file(path, folder, first_new, validity, next_uid, later_out)) {
        return 1;
    }
    return uidmap_save(nullptr, folder, 1, validity, next_uid);
}

namespace {

// Reads the header values and counts the message lines of the map at `path`, the way the load reads them
// (a torn append at the end ends the reading). False when the file cannot be opened.
bool uidmap_header_scan(const char* path, UidmapHeader* out) {
    const uint64_t stamp = uidmap_stamp_of(path);
    ScopedFile file(mod_fopen(path, "r"));
    if (file.file == nullptr) return false;
    struct stat st;
    if (uidmap_fstat(fileno(file.file), path, &st) != 0) return false;
    std::setvbuf(file.file, nullptr, _IOFBF, UIDMAP_READ_BUFFER);
    UidmapHeader header;
    uidmap_header_identify(&header, st, stamp);
    bool seen_validity = false;
    bool seen_next = false;
    bool appended = false;
    char line[UIDMAP_LINE_MAX + 2];
    bool ended = true;
    // A name's later lines (changed marks appended) are the same message: each name counts once.
    std::unordered_set<std::string> names;
    while (uidmap_read_line(file.file, line, sizeof line, &ended)) {
        if (line[0] == 'N' && seen_next) appended = true;
        if (!ended && appended) break;  // a torn append, as the load reads it
        if (line[0] == 'U' || line[0] == 'X') {
            if (!(seen_validity && seen_next)) {
                header.damaged = true;  // a message line before the header
                break;
            }
            const char* blank = std::strlen(line) > 2 ? std::strchr(line + 2, ' ') : nullptr;
            if (blank != nullptr && names.insert(uidmap_folded_name(blank + 1)).second) ++header.mapped;
        } else if (line[0] == 'V') {
            header.validity = std::strlen(line) > 2 ? uidmap_parse_value(line + 2) : 0;
            seen_validity = true;
        } else if (line[0] == 'N') {
            header.next_uid = std::strlen(line) > 2 ? uidmap_parse_value(line + 2) : 0;
            seen_next = true;
        }
    }
    if (!seen_validity) header.validity = 0;
    if (!seen_next) header.next_uid = 0;
    *out = header;
    return true;
}

// The header of the map at `path`: the kept one while the file is unchanged (a stat), else read and kept.
bool uidmap_header_read(const char* path, UidmapHeader* out) {
    struct stat st;
    if (uidmap_lstat(path, &st) == 0 && S_ISREG(st.st_mode) && uidmap_header_find(path, st, out)) return true;
    if (!uidmap_header_scan(path, out)) {
        uidmap_header_forget(path);
        return false;
    }
    uidmap_header_store(path, *out);
    return true;
}

}  // namespace

int uidmap_read_header(ImapSession* session, Folder* folder, uint32_t* validity_out, uint32_t* next_uid_out) {
    assert(session != nullptr);
    if ((validity_out == nullptr && next_uid_out == nullptr) || folder == nullptr) return 0;
    uint32_t validity = 0;
    uint32_t next_uid = 0;
    bool found = false;
    if (session->folder != nullptr &&
        strncasecmp(session->folder->name, folder->name, sizeof folder->name) == 0) {
        validity = session->uidvalidity;
        next_uid = session->next_uid;
        found = true;
    } else {
        // Another session's live values are newer than its file, and its map is never rebuilt under it.
        DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
        ImapSession* other = sess_mailbox_in_use_locked(folder, session);
        if (other != nullptr && other->uidvalidity != 0 && other->next_uid != 0) {
            validity = other->uidvalidity;
            next_uid = other->next_uid;
            found = true;
        }
    }
    if (!found) {
        UidmapHeader header;
        char path[UIDMAP_PATH_SIZE];
        if (uidmap_file_name(folder, path, sizeof path) == 1 && uidmap_header_read(path, &header)) {
            validity = header.validity;
            next_uid = header.next_uid;
            // Messages the map does not hold yet (an APPEND or a delivery since the last save) take the
            // next UIDs when the folder is loaded, so the file's N would understate UIDNEXT: load the map as
            // SELECT would.
            found = !header.damaged && validity != 0 && next_uid != 0 && folder->count <= header.mapped;
        }
    }
    // No file, or one that a load would rebuild: load it now, so STATUS tells what SELECT will see.
    if (!found && uidmap_load(session, folder, &validity, &next_uid) != 1) return 0;
    if (validity_out != nullptr) *validity_out = validity;
    if (next_uid_out != nullptr) *next_uid_out = next_uid;
    return 1;
}
