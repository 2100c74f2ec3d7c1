// Inside the store: the in-memory records behind StoreContext, Folder and Message, and the on-disk helpers
// that the store's files share. Not for the process side; it uses host/store.h and host/store_slots.h.
//
// Layout under the root:
//   mail/<user>/folders.tree    the folder tree ("id parent kind leaf" lines), replaced atomically
//   mail/<user>/folders.lock    lock file of tree rewrites (shared with deliver and import)
//   mail/<user>/inbox/          INBOX (id 1); every other folder lives in f<id>/, never a client's name
//   <folder>/FOLDER.IDX         one line per message: file, host flags, colour, time, zone, size; messages
//                               filed since the last full rewrite follow as "+ record crc" lines, appended
//                               in place (a line whose CRC does not match is a torn write: skipped)
//                               (a whole index has a "# stamp" line after its header, new with each write)
//   <folder>/snapshot/FOLDER.SNP what the last load found, binary: a cache that a load trusts only as far
//                               as it matches the index and the directory (store_snapshot.cpp)
//   <folder>/FOLDER.SEQ         the next message file number (names are never reused)
//   <folder>/FOLDER.LCK         lock file of index rewrites and name allocation
//   <folder>/00000001.MSG ...   the message texts, CR LF line ends, never changed once written
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/host_api.h"

constexpr int32_t STORE_INBOX_ID = 1;
constexpr const char* STORE_INDEX_NAME = "FOLDER.IDX";
constexpr const char* STORE_SEQ_NAME = "FOLDER.SEQ";
constexpr const char* STORE_LOCK_NAME = "FOLDER.LCK";
constexpr const char* STORE_TREE_NAME = "folders.tree";
constexpr const char* STORE_TREE_LOCK_NAME = "folders.lock";
// Longest full folder name (levels joined with '/'); the module's name buffers hold 255 characters.
constexpr size_t STORE_FULL_NAME_MAX = 255;
// Deepest folder tree.
constexpr int STORE_DEPTH_MAX = 32;
// Largest message the store takes in (deliver, import, add file).
constexpr int64_t STORE_MESSAGE_MAX = int64_t(1) << 31;

constexpr uint32_t STORE_MESSAGE_MAGIC = 0x4b584d53;
constexpr uint32_t STORE_FOLDER_MAGIC = 0x4b584653;

struct Store;
struct StoreFolder;

// One message as the index records it.
struct StoreRecord {
    std::string file;
    uint32_t flags = 0;
    uint16_t colour = 0;
    int64_t time = 0;  // internal date, seconds since 1970 UTC
    int zone = 0;      // half-hours, positive west of UTC
    uint32_t size = 0;
};

// A directory as a stat shows it: any name made, removed or renamed in it changes the stamp.
struct StoreDirStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtime_s = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_s = 0;
    int64_t ctime_ns = 0;
    bool operator==(const StoreDirStamp&) const = default;
};
// The stamp of `st`.
StoreDirStamp store_dir_stamp(const struct stat& st);
// True when a later change of the directory is sure to leave a different stamp: its times lie before
// `clock` (the file system's clock, CLOCK_REALTIME_COARSE, read before the stat), by a whole second when
// they have no fraction (a file system that keeps seconds only).
bool store_dir_stamp_settled(const StoreDirStamp& stamp, const timespec& clock);

// What a load of a folder found, kept beside its index (<folder>/snapshot/FOLDER.SNP), so that the next
// process reads it instead of parsing the index and walking the directory.
struct StoreSnapshot {
    uint64_t index_stamp = 0;          // the stamp of the index it was made from (never 0)
    uint64_t index_size = 0;           // the index's bytes that the records cover, ending with a whole line
    uint64_t name_counter = 0;         // FOLDER.SEQ as it read then (0: none)
    bool dir_valid = false;            // the directory's message files were exactly the records' files ...
    StoreDirStamp dir;                 // ... while it had this stamp
    std::vector<StoreRecord> records;  // sorted by file name
};
// A set of message file names, kept by their numbers ("%08u.MSG"): numbers below NUMBER_BITS_MAX as bits, so
// that a folder of many messages fills it without an allocation per name; larger ones and any other name as
// they are.
class StoreNameSet {
public:
    void insert(const std::string& name) {
        uint32_t n;
        if (!number(name, &n)) {
            others_.insert(name);
        } else if (n < NUMBER_BITS_MAX) {
            const size_t word = n / 64;
            if (word >= bits_.size())
                bits_.resize(std::max(word + 1, std::min(bits_.size() * 2, NUMBER_BITS_MAX / 64)));
            bits_[word] |= uint64_t(1) << (n % 64);
        } else {
            numbers_.insert(n);
        }
    }
    void erase(const std::string& name) {
        uint32_t n;
        if (!number(name, &n))
            others_.erase(name);
        else if (n < NUMBER_BITS_MAX && n / 64 < bits_.size())
            bits_[n / 64] &= ~(uint64_t(1) << (n % 64));
        else
            numbers_.erase(n);
    }
    size_t count(const std::string& name) const {
        uint32_t n;
        if (!number(name, &n)) return others_.count(name);
        if (n < NUMBER_BITS_MAX) return n / 64 < bits_.size() && (bits_[n / 64] >> (n % 64) & 1) != 0 ? 1 : 0;
        return numbers_.count(n);
    }

private:
    static constexpr size_t NUMBER_BITS_MAX = size_t(1) << 24;  // 2 MiB of bits at most
    static bool number(const std::string& name, uint32_t* out) {
        if (name.size() != 12 || name.compare(8, 4, ".MSG") != 0) return false;
        uint32_t v = 0;
        for (size_t i = 0; i < 8; ++i) {
            if (name[i] < '0' || name[i] > '9') return false;
            v = v * 10 + static_cast<uint32_t>(name[i] - '0');
        }
        *out = v;
        return true;
    }
    std::vector<uint64_t> bits_;
    std::unordered_set<uint32_t> numbers_;
    std::unordered_set<std::string> others_;
};

struct StoreMessage : Message {
    uint32_t magic = STORE_MESSAGE_MAGIC;
    Store* store = nullptr;         // fixed for the record's life
    StoreFolder* folder = nullptr;  // null once removed from its folder; guarded by store->mutex
    uint32_t saved_flags = 0;       // as last written to the index
    uint16_t saved_colour = 0;
    bool counted_seen = false;  // how the folder's unseen count counts it
    bool flags_queued = false;  // listed in folder->flag_changes
    int64_t time = 0;
    // Its node in folder->list, so that a removal finds it at once. The module's sorts move the data between
    // the nodes, so it is checked (node->data) before use and all are set anew when it no longer holds.
    ListNode* node = nullptr;
};

// Where a folder's message records live until the folder goes: blocks of records, so that a load of many
// messages makes them with one allocation (on huge pages where the system gives them) instead of one each.
class StoreMessageArena {
public:
    StoreMessageArena() = default;
    StoreMessageArena(const StoreMessageArena&) = delete;
    StoreMessageArena& operator=(const StoreMessageArena&) = delete;
    ~StoreMessageArena();
    // The next block that must be made holds at least n records.
    void reserve(size_t n);
    // A new record with its members' defaults; null when no memory is left.
    StoreMessage* make();

private:
    struct Block {
        void* memory = nullptr;
        size_t size = 0;  // records it holds
        size_t used = 0;
    };
    std::vector<Block> blocks_;
    size_t hint_ = 0;
};

struct StoreFolder : Folder {
    uint32_t magic = STORE_FOLDER_MAGIC;
    Store* store = nullptr;
    int32_t id = 0;
    std::string dir;  // absolute directory
    List list{};
    int holds = 0;                 // host_folder_open minus host_folder_release
    bool deleted = false;          // removed from the tree; kept so that old pointers stay valid
    bool dirty = false;            // the index must be written at the end of the command
    bool rewrite = false;          // ... as a whole (removals, a failed append); else flag records suffice
    bool renumber = false;         // messages were unlinked: the list's indexes are renumbered at its end
    uint64_t generation = 0;       // host_folder_control(0x502): changes with every join or removal
    uint64_t seen_generation = 0;  // host_folder_control(0x503): changes when a message gains or loses \Seen
    std::vector<StoreMessage*> flag_changes;  // messages whose flags or colour may differ from the index
    std::vector<StoreRecord> adds;            // records of copies made in this command, appended at its end
    off_t compact_size = 0;                   // the index's size after its last whole rewrite (or its load)
    // Counts this process's writes of the index, each made under the folder lock: a whole rewrite prepared
    // after the store lock replaces the index only while the count is what it was at its snapshot.
    std::atomic<uint64_t> index_version{0};
    bool rewriting = false;     // a whole rewrite runs after the store lock (guarded by store->mutex)
    bool changed = false;       // messages were appended since host_folder_control(0x410) last answered
    bool disk_pending = false;  // the index on disk holds records not yet taken into the list
    StoreNameSet names;         // file names in the list
    std::unordered_set<std::string> removed;  // file names removed since the index was last written
    struct stat known {};                     // the index file as last read or written
    bool known_valid = false;
    unsigned long name_counter_synced = 0;  // the next-name counter as last made durable (0: not yet)
    // The folder's directory, opened at the first message read (guarded by store->mutex) and closed when the
    // store is freed: message files open relative to it, with no path walked per message.
    int dir_fd = -1;
    // What the first load found, to be kept as the folder's snapshot once the store lock is let go.
    std::unique_ptr<StoreSnapshot> snapshot_due;
    StoreMessageArena records;  // owns every message record ever made here
};

struct StoreNode {
    int32_t id = 0;
    int32_t parent = 0;
    int32_t kind = 0;
    const char* leaf = nullptr;  // text kept in Store::leaves
};

// One per user in this process, shared by all that user's contexts; freed with the last context.
struct Store {
    std::string user;              // canonical user name
    std::string dir;               // ROOT/mail/<user>
    std::recursive_mutex mutex;    // the user's store lock: host_store_begin/end and every slot
    int depth = 0;                 // open host_store_begin calls (mutex held)
    int contexts = 0;              // guarded by the registry lock
    std::vector<StoreNode> nodes;  // the tree without INBOX
    int32_t next_id = 2;
    std::deque<std::string> leaves;  // every leaf text handed out, kept until the store is freed
    std::map<int32_t, std::unique_ptr<StoreFolder>> folders;  // mailboxes by id, INBOX included
    std::vector<std::unique_ptr<StoreFolder>> dead;           // deleted folders
    std::vector<int32_t> order;  // enumeration order of host_folder_entry; rebuilt when empty
    struct stat tree_known {};
    bool tree_known_valid = false;
};

struct StoreContext {
    Store* store = nullptr;
    int depth = 0;  // host_store_begin calls of this context not yet ended
    std::thread::id owner;
};

// --- disk helpers (store_disk.cpp) ---

// ROOT/mail/<user>; "" when the user name breaks the name rules.
std::string store_user_dir(const std::string& user);
// Directory of folder `id` inside a user directory: inbox or f<id>.
std::string store_folder_dir(const std::string& user_dir, int32_t id);
// mkdir -p with mode 0700. 1 when the directory exists afterwards.
int store_make_dirs(const std::string& path);
// Removes a directory and everything in it. 1 done.
int store_remove_tree(const std::string& path);

// Reads the index of a folder directory: records sorted by file name. 1 read (a missing file is empty),
// 0 unreadable. Bad lines are skipped. stamp_out (when not null) gets the index's stamp, 0 when it has none.
int store_index_read(const std::string& dir, std::vector<StoreRecord>* out, struct stat* st_out,
                     uint64_t* stamp_out = nullptr);
// Sorts records by file name and keeps of each file's records the last one (the newer).
void store_records_settle(std::vector<StoreRecord>* records);
// Reads the index's stamp (0: none) and stat, and when its first `from` bytes ended with a whole line
// (*continues_out set), the records of the lines after them, in file order. 1 read (a missing index gives
// a zero stat), 0 unreadable.
int store_index_read_tail(const std::string& dir, off_t from, uint64_t* stamp_out, bool* continues_out,
                          std::vector<StoreRecord>* out, struct stat* st_out);
// Replaces the index atomically (plain lines only, so appended records are folded in). 1 written. Each
// whole write, and each index that an append creates, gets a new stamp (into stamp_out when not null).
int store_index_write(const std::string& dir, const std::vector<StoreRecord>& records, struct stat* st_out,
                      uint64_t* stamp_out = nullptr);
// A whole rewrite in two steps, so that the writing and its sync need no lock: store_index_prepare writes
// the index of `records` into a new temporary file beside it and syncs it (*temp_out its path; 1 done, 0
// failed with nothing left); store_index_commit renames it over the index (the caller holds the folder lock
// and has checked that nothing changed the index meanwhile) and gives the new file's stat (1 done, 0 failed:
// the temporary file is removed); store_sync_dir then makes the rename durable.
int store_index_prepare(const std::string& dir, const std::vector<StoreRecord>& records,
                        std::string* temp_out, uint64_t* stamp_out = nullptr);
int store_index_commit(const std::string& dir, const std::string& temp, struct stat* st_out);
void store_sync_dir(const std::string& dir);
// Appends records to the index in place, as checksummed lines, and syncs it: the cost follows the records,
// not the folder. A later record of a file overrides an earlier one (flag changes). With new_files the folder
// directory is synced first, failed or not, so the messages' own names are durable. The caller holds the
// folder lock. before_out (when not null) gets the file as it was before (zeroed when it did not exist), so
// the caller can tell whether others changed it since its last read; after_out the file afterwards. 1
// appended; 0 failed (the file is cut back). Without `sync` neither the directory nor the index is synced:
// the caller does it with store_index_sync, outside its locks, before it reports the records as filed.
int store_index_append(const std::string& dir, const std::vector<StoreRecord>& records,
                       struct stat* before_out, struct stat* after_out, bool new_files = true,
                       bool sync = true);
// Syncs a folder directory (the names of the files moved into it) and then its index. 1 when the index
// was synced; 0 not (an error, or no index).
int store_index_sync(const std::string& dir);
// Allocates the next message file name of a folder ("%08u.MSG"); the caller holds the folder lock.
// 1 done, 0 failed.
int store_name_allocate(const std::string& dir, char* name_out, size_t name_size);
// Makes the folder's next-name counter durable. Called before a message file leaves the folder (deleted or
// moved away), so that after a crash the counter never hands out again the name of a message that is gone.
// *synced holds the value last made durable: a counter that still reads so needs no sync.
void store_name_sync(const std::string& dir, unsigned long* synced);
// Path of the folder lock file.
std::string store_lock_path(const std::string& dir);

// Copies the bytes of `in` (size bytes) into a new file under ROOT/tmp with bare LF turned into CR LF.
// Fills *path_out, the stored size and whether the header has a MIME-Version field. 1 done.
// With `sync` false the file is written but not synced: store_sync_spooled must make it durable before it is
// filed.
int store_spool(const char* in, size_t size, std::string* path_out, uint32_t* size_out, bool* mime_out,
                bool sync = true);
// The same from an open file descriptor, read to its end.
int store_spool_fd(int fd, std::string* path_out, uint32_t* size_out, bool* mime_out, bool sync = true);
// The same from a stdio stream, read to its end.
int store_spool_stream(FILE* in, std::string* path_out, uint32_t* size_out, bool* mime_out);
// A spooled message waiting to be filed: its spool path and its record (the file name is set by filing).
struct StoreSpooled {
    std::string path;
    StoreRecord record;
};
// Makes the spool files of a batch written with `sync` false durable: one sync of their file system, or one
// per file where that fails. A file that cannot be synced is removed (its path cleared). Returns the number
// made durable.
size_t store_sync_spooled(std::vector<StoreSpooled>* items);
// Moves the spool file into folder `dir` under a fresh name (written into name_out). The caller holds the
// folder lock. 1 done; 0 failed (the spool file is left for the caller).
int store_place(const std::string& dir, const std::string& spool, char* name_out, size_t name_size);
// Files spooled messages into folder `dir` for deliver and import: each is moved in under a fresh name and
// the records are appended to the index on disk (store_index_append), all under the folder lock. Returns the
// number filed; the spool files of the rest are removed.
int store_file_in(const std::string& dir, std::vector<StoreSpooled>* items);
// True when the header of the message file at `path` has a MIME-Version field.
bool store_file_is_mime(const std::string& path);

// Local time zone of `t` in half-hours, positive west of UTC.
int store_local_zone(int64_t t);
// Fills a HostDate with the wall time of `t` in `zone`.
void store_host_date(int64_t t, int zone, HostDate* out);

// --- snapshots of loaded lists (store_snapshot.cpp) ---

// Subdirectory and file of a folder's snapshot. The subdirectory keeps its writes out of the folder's own
// directory, whose stamp they would change.
constexpr const char* STORE_SNAPSHOT_DIR = "snapshot";
constexpr const char* STORE_SNAPSHOT_NAME = "FOLDER.SNP";
// Reads the snapshot of folder directory `dir`. 1 read; 0 none; -1 unusable (short, damaged, of another
// format), with the reason in *why_out.
int store_snapshot_read(const std::string& dir, StoreSnapshot* out, const char** why_out);
// Replaces the folder's snapshot atomically (temporary file, fsync, rename, fsync of its directory). Needs
// no lock: a reader trusts it only as far as it matches the index. 1 written.
int store_snapshot_write(const std::string& dir, const StoreSnapshot& snap);
// Removes temporary files of snapshot writes that a crash left (the caller holds the folder lock).
void store_snapshot_sweep(const std::string& dir);
// The folder's next-name counter as FOLDER.SEQ holds it; 0 when it has none.
uint64_t store_name_counter(const std::string& dir);

// --- tree (store_tree.cpp) ---

// Reads folders.tree into the store (first load) or takes in the folders another process added.
// Caller holds store->mutex. 1 done, 0 unreadable.
int store_tree_sync(Store* store);
// Finds the mailbox of `full_name` ('/'-separated; INBOX in any case is the inbox) in the user directory
// `user_dir` on disk, for deliver and import, and makes the missing folders when `create`. Fills *dir_out.
// 1 done, 0 refused ("no such folder" when one is missing and not `create`).
int store_tree_ensure(const std::string& user_dir, const char* full_name, std::string* dir_out, char* err_out,
                      size_t err_size, bool create);
// The Folder of a mailbox id, made on first use; null for an unknown id or a holder.
StoreFolder* store_folder_of(Store* store, int32_t id);

// --- folders (store_folder.cpp) ---

// Loads the folder's list from disk when not loaded, else takes in new records. Caller holds the mutex.
// 1 done, 0 unreadable.
int store_folder_sync(StoreFolder* folder);
// A whole rewrite of a folder's index taken under the store lock and written after it.
struct StoreRewrite {
    StoreFolder* folder = nullptr;
    std::vector<StoreRecord> records;  // the list at the snapshot, sorted by file name
    std::vector<std::string> removed;  // folder->removed at the snapshot, sorted
    uint64_t version = 0;              // folder->index_version at the snapshot
};
// Writes the folder's index when dirty. Caller holds the mutex. With `later` not null a whole rewrite is
// not written here but taken as a snapshot into *later, for store_rewrite_run once the store lock is let go
// (flag changes are still appended here while another thread's rewrite is running). 1 done or nothing to
// do, 0 failed.
int store_folder_flush(StoreFolder* folder, std::vector<StoreRewrite>* later = nullptr);
// Writes a snapshot's index without the store lock (the caller must not hold it): the folder's other
// records on disk (filed by other processes) are kept, the new file is written and synced, and it replaces
// the index under the folder lock only if neither this process nor another wrote the index since the
// snapshot; then, under the store lock, the folder learns the new file, or that its rewrite is still owed.
void store_rewrite_run(StoreRewrite* job);
