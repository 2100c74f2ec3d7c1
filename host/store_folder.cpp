// Store contexts and mailboxes: one Store per user in this process, shared by all the user's contexts; the
// folders' message lists loaded from their indexes; message copy, move, delete and save; new mail from other
// processes taken in by host_folder_control(0x410). A new message's record is appended to the folder index at
// once (copies: all of one command together, at its end); the flag and colour changes of one command are
// appended at its end as records of their own, and removals are written then as a whole rewrite that folds
// every appended record in (so does a flag change once the appended records outgrow the index).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <type_traits>

#include "core/dt.h"
#include "host/fileio.h"
#include "host/leftovers.h"
#include "host/logs.h"
#include "host/root.h"
#include "host/store_internal.h"
#include "host/store_slots.h"
#include "host/users.h"
#include "platform/platform.h"

namespace {

std::mutex g_registry_mutex;
// The source of folder list generations: unique in the process, so that no two list states share one.
std::atomic<uint64_t> g_generation{0};

void changed_list(StoreFolder* f) {
    f->generation = g_generation.fetch_add(1) + 1;
}
std::map<std::string, Store*> g_stores;  // by canonical user name; guarded by g_registry_mutex

// The contexts whose commands this thread has begun and not ended (host_store_begin), and the store locks
// that the wait hook gave back for the wait in progress.
struct ReleasedStore {
    Store* store;
    int depth;
};
thread_local std::vector<StoreContext*> t_begun;
thread_local std::vector<ReleasedStore> t_released;

void thread_begun_add(StoreContext* ctx) {
    t_begun.push_back(ctx);
}
void thread_begun_remove(StoreContext* ctx) {
    auto it = std::find(t_begun.begin(), t_begun.end(), ctx);
    if (it != t_begun.end()) t_begun.erase(it);
}

// Whether this thread is inside a command (host_store_begin) of the store.
bool thread_in_command(const Store* store) {
    return std::any_of(t_begun.begin(), t_begun.end(),
                       [store](const StoreContext* ctx) { return ctx->store == store && ctx->depth > 0; });
}

// The folders into which this thread's current commands filed new messages whose index records are
// written but not yet synced: host_store_end syncs them once it has given the store lock back.
struct UnsyncedAdd {
    Store* store;
    StoreFolder* folder;  // lives as long as the store (deleted folders are kept in `dead`)
};
thread_local std::vector<UnsyncedAdd> t_unsynced;

// Gives the thread's store locks back for a stretch of disk work and takes them again at its end.
class StoreUnlocked {
public:
    StoreUnlocked() { store_wait_begin(); }
    ~StoreUnlocked() { store_wait_end(); }
    StoreUnlocked(const StoreUnlocked&) = delete;
    StoreUnlocked& operator=(const StoreUnlocked&) = delete;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

StoreFolder* as_folder(Folder* folder) {
    StoreFolder* f = static_cast<StoreFolder*>(folder);
    return f != nullptr && f->magic == STORE_FOLDER_MAGIC ? f : nullptr;
}

StoreMessage* as_message(Message* message) {
    StoreMessage* m = static_cast<StoreMessage*>(message);
    return m != nullptr && m->magic == STORE_MESSAGE_MAGIC ? m : nullptr;
}

void copy_name(char* out, size_t size, const std::string& name) {
    if (size == 0) return;
    const size_t n = std::min(name.size(), size - 1);
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// Appends a message record at the tail of the folder's list with UID 0.
StoreMessage* append_record(StoreFolder* f, const StoreRecord& rec) {
    StoreMessage* m = f->records.make();
    if (m == nullptr) return nullptr;
    std::memset(static_cast<Message*>(m), 0, sizeof(Message));
    m->host_flags = rec.flags;
    m->colour = rec.colour;
    m->size = rec.size;
    m->zone = static_cast<int8_t>(rec.zone);
    m->time = rec.time;
    store_host_date(rec.time, rec.zone, &m->date);
    copy_name(m->file_name, sizeof m->file_name, rec.file);
    m->uid = 0;
    m->store = f->store;
    m->folder = f;
    m->saved_flags = rec.flags;
    m->saved_colour = rec.colour;
    StoreMessage* raw = m;
    // A record whose node could not be made stays in the arena unused, as one that left the folder does.
    if (!list_append(&f->list, static_cast<Message*>(raw), 0, 0)) return nullptr;
    raw->node = f->list.tail;
    changed_list(f);
    f->names.insert(rec.file);
    raw->counted_seen = (rec.flags & HOST_FLAG_SEEN) != 0;
    if (!raw->counted_seen) f->unseen += 1;
    f->count = f->list.count;
    return raw;
}

void recount(StoreFolder* f) {
    int32_t unseen = 0;
    for (ListNode* n = f->list.head; n != nullptr; n = n->next) {
        StoreMessage* m = static_cast<StoreMessage*>(static_cast<Message*>(n->data));
        m->counted_seen = (m->host_flags & HOST_FLAG_SEEN) != 0;
        if (!m->counted_seen) ++unseen;
    }
    f->count = f->list.count;
    f->unseen = unseen;
}

StoreRecord record_of(const StoreMessage* m) {
    StoreRecord r;
    r.file = m->file_name;
    r.flags = m->host_flags;
    r.colour = m->colour;
    r.time = m->time;
    r.zone = m->zone;
    r.size = m->size;
    return r;
}

// Why a folder entry is no message file the store serves: null for a regular file, else the reason (a link is
// never followed); "" when it does not exist.
const char* not_message_file(const std::string& path, struct stat* st_out) {
    if (::lstat(path.c_str(), st_out) != 0) return errno == ENOENT ? "" : std::strerror(errno);
    if (S_ISLNK(st_out->st_mode)) return "a symbolic link";
    if (!S_ISREG(st_out->st_mode)) return "not a regular file";
    if (st_out->st_size > STORE_MESSAGE_MAX) return "too large";
    return nullptr;
}

// A record for a message file that the index does not list (a filing cut short): dated by the file. False
// for anything but a regular file, which is logged.
bool orphan_record(const std::string& dir, const char* name, StoreRecord* out) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (const char* why = not_message_file(path, &st)) {
        if (*why != '\0') logs_printf("store: %s skipped: %s", path.c_str(), why);
        return false;
    }
    out->file = name;
    out->flags = store_file_is_mime(path) ? HOST_FLAG_MIME : 0;
    out->colour = 0;
    out->time = st.st_mtim.tv_sec;
    out->zone = store_local_zone(out->time);
    out->size = static_cast<uint32_t>(st.st_size);
    return true;
}

// The number of a message file name ("%08u.MSG"); false for any other name.
bool message_number(const char* s, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    if (std::strcmp(s + 8, ".MSG") != 0) return false;
    *out = v;
    return true;
}

std::string number_file(uint32_t v) {
    char name[16];
    std::snprintf(name, sizeof name, "%08" PRIu32 ".MSG", v);
    return name;
}

// One read of a folder's directory: the numbers of its message files (sorted), leftovers of interrupted
// writes removed on the way, and whether the directory's stamp then tells its message files for a later load.
struct FolderWalk {
    bool listed = false;
    std::vector<uint32_t> present;
    StoreDirStamp stamp;
    bool stamp_valid = false;  // nothing changed it during the read, and a later change must change it
};

FolderWalk folder_walk(const std::string& dir, size_t expect) {
    FolderWalk w;
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &clock);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat before;
    if (dfd < 0 || ::fstat(dfd, &before) != 0) {
        if (dfd >= 0) ::close(dfd);
        return w;
    }
    DIR* d = ::fdopendir(dfd);
    if (d == nullptr) {
        ::close(dfd);
        return w;
    }
    w.listed = true;
    w.present.reserve(expect + 16);
    bool untidy = false;  // a leftover removed or left: the stamp is not kept
    while (struct dirent* e = ::readdir(d)) {
        uint32_t number = 0;
        if (!message_number(e->d_name, &number)) {
            if (leftovers_folder_entry(dir, dfd, e->d_name, &untidy) > 0) untidy = true;
            continue;
        }
        if (e->d_type == DT_REG) {
            w.present.push_back(number);
            continue;
        }
        // Anything but a regular file is never served (a link is never followed); the log names it.
        struct stat ms;
        const char* why = e->d_type == DT_LNK       ? "a symbolic link"
                          : e->d_type == DT_UNKNOWN ? not_message_file(dir + "/" + e->d_name, &ms)
                                                    : "not a regular file";
        if (why == nullptr) {
            w.present.push_back(number);
            continue;
        }
        if (*why != '\0') logs_printf("store: %s/%s skipped: %s", dir.c_str(), e->d_name, why);
        untidy = true;  // named in the log at every load
    }
    struct stat after;
    const bool same = ::fstat(dfd, &after) == 0 && store_dir_stamp(before) == store_dir_stamp(after);
    ::closedir(d);
    std::sort(w.present.begin(), w.present.end());
    w.stamp = store_dir_stamp(before);
    w.stamp_valid = same && !untidy && store_dir_stamp_settled(w.stamp, clock);
    return w;
}

// Puts the later records `tail` (in file order) over the sorted `records`: the later record of a file holds.
// Sets *new_names when the tail names a file that `records` did not hold.
void merge_tail(std::vector<StoreRecord>* records, std::vector<StoreRecord>* tail, bool* new_names) {
    *new_names = false;
    if (tail->empty()) return;
    auto by_file = [](const StoreRecord& a, const StoreRecord& b) { return a.file < b.file; };
    for (const StoreRecord& r : *tail)
        if (!std::binary_search(records->begin(), records->end(), r, by_file)) *new_names = true;
    std::stable_sort(tail->begin(), tail->end(), by_file);
    const auto mid = static_cast<std::ptrdiff_t>(records->size());
    records->insert(records->end(), std::make_move_iterator(tail->begin()),
                    std::make_move_iterator(tail->end()));
    std::inplace_merge(records->begin(), records->begin() + mid, records->end(), by_file);
    size_t kept = 0;
    for (size_t i = 0; i < records->size(); ++i) {
        if (i + 1 < records->size() && (*records)[i + 1].file == (*records)[i].file) continue;
        if (kept != i) (*records)[kept] = std::move((*records)[i]);
        ++kept;
    }
    records->resize(kept);
}

// First load of a folder: the index, checked against the directory (records of missing files are dropped,
// files without a record are taken in), repaired on disk when they differed. A snapshot that matches the
// index stands in for parsing the lines it covers, and the directory is not read when its stamp, its name
// counter and the index all show that no message file came or went since the snapshot's walk (files are
// filed and removed only under the folder lock, by the host, and every such change restamps the directory).
// What the load found is kept as the next snapshot, written once the store lock is let go.
int folder_load(StoreFolder* f) {
    if (!store_make_dirs(f->dir)) return 0;
    FileLock lock;
    if (!lock.lock(store_lock_path(f->dir).c_str())) return 0;
    // The snapshot's directory is made before the folder directory's stamp is taken.
    store_make_dirs(f->dir + "/" + STORE_SNAPSHOT_DIR);
    store_snapshot_sweep(f->dir);
    StoreSnapshot snap;
    const char* why = "";
    const int snap_read = store_snapshot_read(f->dir, &snap, &why);
    if (snap_read < 0) logs_printf("store: snapshot of %s ignored: %s", f->dir.c_str(), why);
    std::vector<StoreRecord> records;
    struct stat st;
    uint64_t stamp = 0;
    bool from_snapshot = false;
    bool tail_records = false;
    bool tail_new_names = false;
    if (snap_read == 1) {
        std::vector<StoreRecord> tail;
        bool continues = false;
        if (store_index_read_tail(f->dir, static_cast<off_t>(snap.index_size), &stamp, &continues, &tail,
                                  &st) == 1 &&
            stamp != 0 && stamp == snap.index_stamp && continues) {
            from_snapshot = true;
            tail_records = static_cast<uint64_t>(st.st_size) != snap.index_size;
            records = std::move(snap.records);
            merge_tail(&records, &tail, &tail_new_names);
        }
    }
    if (!from_snapshot && !store_index_read(f->dir, &records, &st, &stamp)) {
        logs_printf("store: cannot read the index of %s", f->dir.c_str());
        return 0;
    }
    const uint64_t counter = store_name_counter(f->dir);
    struct stat dir_st;
    const bool walk = !from_snapshot || !snap.dir_valid || tail_new_names || counter != snap.name_counter ||
                      ::stat(f->dir.c_str(), &dir_st) != 0 || !(store_dir_stamp(dir_st) == snap.dir);
    bool repair = false;
    // The directory is read once: a record whose file is gone is dropped, a message file without a record is
    // taken in. No file is looked at one by one unless the directory cannot be read. The names are matched
    // by one walk over both sorted lists (the index's records come sorted by file name).
    FolderWalk w;
    if (walk) w = folder_walk(f->dir, records.size());
    std::vector<StoreRecord> kept;
    if (!walk) {
        kept = std::move(records);
    } else {
        kept.reserve(records.size());
        size_t next_present = 0;  // the first number of `present` not yet matched or passed
        bool orphans = false;
        auto take_orphan = [&](uint32_t number) {
            StoreRecord r;
            if (orphan_record(f->dir, number_file(number).c_str(), &r)) {
                kept.push_back(std::move(r));
                repair = true;
                orphans = true;
            }
        };
        for (StoreRecord& r : records) {
            struct stat ms;
            const char* why_not = nullptr;
            uint32_t number = 0;
            if (w.listed && message_number(r.file.c_str(), &number)) {
                while (next_present < w.present.size() && w.present[next_present] < number)
                    take_orphan(w.present[next_present++]);
                // Listed: gone, or no regular file (named in the log above).
                const bool found = next_present < w.present.size() && w.present[next_present] == number;
                if (found) ++next_present;
                why_not = found ? nullptr : "";
            } else {
                why_not = not_message_file(f->dir + "/" + r.file, &ms);
            }
            if (why_not != nullptr) {
                if (*why_not != '\0')
                    logs_printf("store: %s/%s skipped: %s", f->dir.c_str(), r.file.c_str(), why_not);
                repair = true;
                continue;
            }
            kept.push_back(std::move(r));
        }
        while (w.listed && next_present < w.present.size()) take_orphan(w.present[next_present++]);
        if (orphans) {
            std::sort(kept.begin(), kept.end(),
                      [](const StoreRecord& a, const StoreRecord& b) { return a.file < b.file; });
        }
    }
    f->records.reserve(kept.size());
    if (repair) f->index_version.fetch_add(1);
    if (repair && !store_index_write(f->dir, kept, &st, &stamp)) {
        logs_printf("store: cannot repair the index of %s", f->dir.c_str());
        stamp = 0;
    }
    for (const StoreRecord& r : kept) append_record(f, r);
    f->compact_size = st.st_size;
    f->known = st;
    f->known_valid = true;
    f->state |= FOLDER_STATE_LOADED;
    f->changed = false;
    recount(f);
    // An index without a stamp (written before stamps) is written anew at the end of the command, so that
    // the next load can use a snapshot.
    if (stamp == 0 && st.st_size > 0 && f->store->depth > 0) {
        f->dirty = true;
        f->rewrite = true;
    }
    if (stamp != 0 && (!from_snapshot || repair || tail_records || (walk && w.stamp_valid))) {
        auto next = std::make_unique<StoreSnapshot>();
        next->index_stamp = stamp;
        next->index_size = static_cast<uint64_t>(st.st_size);
        next->name_counter = counter;
        next->dir_valid = walk ? w.stamp_valid : snap.dir_valid;
        next->dir = walk ? w.stamp : snap.dir;
        next->records = std::move(kept);
        f->snapshot_due = std::move(next);
    }
    return 1;
}

// Marks the folder's index for a whole rewrite: at the end of the command, or now outside one.
void touch(StoreFolder* f) {
    f->dirty = true;
    f->rewrite = true;
    if (f->store->depth == 0) store_folder_flush(f);
}

// An index append of a message placed in a folder: made under the folder lock, applied after it.
struct IndexAdd {
    bool done = false;
    struct stat before {};
    struct stat after {};
};

// Appends the record of a message just placed in the folder to its index (the caller holds the folder
// lock), so that filing a message costs the same however large the folder is.
IndexAdd index_add(StoreFolder* f, const StoreRecord& rec, bool sync = true) {
    IndexAdd a;
    f->index_version.fetch_add(1);
    a.done = store_index_append(f->dir, {rec}, &a.before, &a.after, true, sync) == 1;
    return a;
}

// Once the record is in the list (the folder lock released): when nobody else changed the index since this
// process last read it, it is known as it is now; otherwise the next sync reads what the others added. A
// failed append is made good by a whole rewrite at the end of the command.
void index_added(StoreFolder* f, const IndexAdd& a) {
    if (!a.done) {
        touch(f);
        return;
    }
    if (f->known_valid && same_file(a.before, f->known)) f->known = a.after;
}

// A snapshot of a folder's list to be written once the store lock is let go.
struct SnapshotJob {
    std::string dir;
    std::unique_ptr<StoreSnapshot> snapshot;
};

// Takes the snapshots that loads left in the store's folders; the caller holds the store lock.
void take_snapshots(Store* store, std::vector<SnapshotJob>* out) {
    for (auto& entry : store->folders) {
        StoreFolder* f = entry.second.get();
        if (f->snapshot_due != nullptr && !f->deleted)
            out->push_back(SnapshotJob{f->dir, std::move(f->snapshot_due)});
        f->snapshot_due.reset();
    }
}

// The longest wait for a folder directory's clock to move past its last change (a whole second on a file
// system that keeps seconds only is not waited for).
constexpr int SETTLE_WAIT_MS = 50;

// A load's snapshot vouches for the directory as the load's walk found it; a change made since by this
// command (the module's UID map written whole beside the index, say) restamped it. The directory is read
// again under the folder lock once its clock has moved past that change: when it holds the snapshot's
// message files exactly, the new stamp is kept, else the snapshot vouches for no directory.
void restamp(SnapshotJob* job) {
    StoreSnapshot* snap = job->snapshot.get();
    struct stat st;
    if (::stat(job->dir.c_str(), &st) != 0) {
        snap->dir_valid = false;
        return;
    }
    if (store_dir_stamp(st) == snap->dir) return;
    snap->dir_valid = false;
    // The wait holds no lock.
    for (int waited = 0;; ++waited) {
        timespec clock{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &clock);
        if (::stat(job->dir.c_str(), &st) != 0) return;
        if (store_dir_stamp_settled(store_dir_stamp(st), clock)) break;
        if (waited >= SETTLE_WAIT_MS) return;
        ::usleep(1000);
    }
    FileLock lock;
    if (!lock.lock(store_lock_path(job->dir).c_str()) || store_name_counter(job->dir) != snap->name_counter)
        return;
    FolderWalk w = folder_walk(job->dir, snap->records.size());
    if (!w.listed || !w.stamp_valid || w.present.size() != snap->records.size()) return;
    for (size_t i = 0; i < w.present.size(); ++i) {
        uint32_t number = 0;
        if (!message_number(snap->records[i].file.c_str(), &number) || number != w.present[i]) return;
    }
    snap->dir = w.stamp;
    snap->dir_valid = true;
}

// Writes them; the caller holds no store lock.
void write_snapshots(std::vector<SnapshotJob>* jobs) {
    for (SnapshotJob& job : *jobs) {
        if (job.snapshot->dir_valid) restamp(&job);
        store_snapshot_write(job.dir, *job.snapshot);
    }
    jobs->clear();
}

void flush_all(Store* store, std::vector<StoreRewrite>* later = nullptr) {
    for (auto& entry : store->folders) {
        StoreFolder* f = entry.second.get();
        if (f->renumber) {
            list_renumber(&f->list);
            f->renumber = false;
        }
        if (f->dirty || !f->adds.empty()) store_folder_flush(f, later);
    }
}

// Appends the records of the copies made into the folder during the command, with one write and one sync of
// the index and one of the directory. A failed append is made good by a whole rewrite.
void flush_adds(StoreFolder* f) {
    if (f->adds.empty()) return;
    std::vector<StoreRecord> adds;
    adds.swap(f->adds);
    IndexAdd a;
    {
        FileLock lock;
        a.done = lock.lock(store_lock_path(f->dir).c_str()) && (f->index_version.fetch_add(1), true) &&
                 store_index_append(f->dir, adds, &a.before, &a.after) == 1;
    }
    if (!a.done) {
        f->dirty = true;
        f->rewrite = true;
        return;
    }
    if (f->known_valid && same_file(a.before, f->known)) f->known = a.after;
}

// The records of the messages whose flags or colour changed since the index last had them; clears the queue.
std::vector<StoreRecord> take_flag_changes(StoreFolder* f, std::vector<StoreMessage*>* changed_out) {
    std::vector<StoreRecord> out;
    for (StoreMessage* m : f->flag_changes) {
        m->flags_queued = false;
        if (m->folder != f || (m->host_flags == m->saved_flags && m->colour == m->saved_colour)) continue;
        out.push_back(record_of(m));
        changed_out->push_back(m);
    }
    f->flag_changes.clear();
    return out;
}

// Unlinks the message's node from its folder; the resume node becomes the node after it. The indexes of the
// nodes are renumbered once, when the command ends.
bool unlink_message(StoreMessage* m) {
    StoreFolder* f = m->folder;
    ListNode* node = m->node;
    if (node == nullptr || node->data != static_cast<Message*>(m)) {
        // The list was sorted since: every message learns its node again, in one pass.
        for (ListNode* n = f->list.head; n != nullptr; n = n->next)
            static_cast<StoreMessage*>(static_cast<Message*>(n->data))->node = n;
        node = m->node;
        if (node == nullptr || node->data != static_cast<Message*>(m)) return false;
    }
    ListNode* next = node->next;
    list_remove_unnumbered(&f->list, node);
    m->node = nullptr;
    changed_list(f);
    f->renumber = true;
    if (f->store->depth == 0) {
        list_renumber(&f->list);
        f->renumber = false;
    }
    f->resume = next;
    f->names.erase(m->file_name);
    f->removed.insert(m->file_name);
    m->folder = nullptr;
    if (!m->counted_seen) f->unseen -= 1;
    f->count = f->list.count;
    return true;
}

// Puts a new file into folder `dest` (by a link of `source`, else a byte copy) under a fresh name.
int place_copy(StoreFolder* dest, const std::string& source, char* name_out, size_t name_size) {
    if (!store_name_allocate(dest->dir, name_out, name_size)) return 0;
    std::string target = dest->dir + "/" + name_out;
    if (::link(source.c_str(), target.c_str()) == 0) return 1;
    // Another file system or no hard links: copy through the spool, which also fsyncs.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    store_make_dirs(host_root_path("tmp"));
    std::string spool = leftovers_temp_template("copy");
    int out = ::mkstemp(spool.data());
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buf, static_cast<size_t>(n)) == n;
    }
    ::close(fd);
    if (out >= 0) {
        ok = ok && ::fsync(out) == 0;
        ::close(out);
        ok = ok && ::rename(spool.c_str(), target.c_str()) == 0;
        if (!ok) ::unlink(spool.c_str());
    }
    return ok ? 1 : 0;
}

Store* store_acquire(const std::string& user) {
    std::lock_guard<std::mutex> reg(g_registry_mutex);
    auto it = g_stores.find(user);
    if (it != g_stores.end()) {
        it->second->contexts += 1;
        return it->second;
    }
    std::string dir = store_user_dir(user);
    if (dir.empty() || !store_make_dirs(dir) || !store_make_dirs(store_folder_dir(dir, STORE_INBOX_ID)))
        return nullptr;
    Store* store = new Store;
    store->user = user;
    store->dir = dir;
    if (!store_tree_sync(store)) {
        delete store;
        return nullptr;
    }
    store_folder_of(store, STORE_INBOX_ID);
    store->contexts = 1;
    g_stores[user] = store;
    return store;
}

void store_free(Store* store) {
    std::vector<SnapshotJob> snapshots;
    take_snapshots(store, &snapshots);
    write_snapshots(&snapshots);
    auto release = [](StoreFolder* f) {
        list_clear(&f->list);
        if (f->dir_fd >= 0) ::close(f->dir_fd);
        f->dir_fd = -1;
    };
    for (auto& entry : store->folders) release(entry.second.get());
    for (auto& f : store->dead) release(f.get());
    delete store;
}

}  // namespace

static_assert(std::is_trivially_destructible_v<StoreMessage> &&
                  alignof(StoreMessage) <= alignof(std::max_align_t),
              "arena records are never destroyed one by one");

StoreMessageArena::~StoreMessageArena() {
    for (Block& b : blocks_) std::free(b.memory);
}

void StoreMessageArena::reserve(size_t n) {
    hint_ = std::max(hint_, n);
}

StoreMessage* StoreMessageArena::make() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
        constexpr size_t HUGE_PAGE = size_t(2) << 20;
        const size_t last = blocks_.empty() ? 0 : blocks_.back().size;
        const size_t size = std::max({hint_, std::min(last * 2, size_t(65536)), size_t(16)});
        hint_ = 0;
        size_t bytes = size * sizeof(StoreMessage);
        void* memory = nullptr;
        if (bytes >= 2 * HUGE_PAGE) {
            // Whole huge pages, so that the records are faulted in a few pages instead of thousands.
            bytes = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
            memory = std::aligned_alloc(HUGE_PAGE, bytes);
            if (memory != nullptr) ::madvise(memory, bytes, MADV_HUGEPAGE);
        } else {
            memory = std::malloc(bytes);
        }
        if (memory == nullptr) return nullptr;
        blocks_.push_back(Block{memory, size, 0});
    }
    Block& b = blocks_.back();
    return new (static_cast<StoreMessage*>(b.memory) + b.used++) StoreMessage();
}

int store_folder_sync(StoreFolder* f) {
    if (f->deleted) return 0;
    if ((f->state & FOLDER_STATE_LOADED) == 0) return folder_load(f);
    std::string path = f->dir + "/" + STORE_INDEX_NAME;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) std::memset(&st, 0, sizeof st);
    if (f->known_valid && same_file(st, f->known) && !f->disk_pending) return 1;
    FileLock lock;
    if (!lock.lock(store_lock_path(f->dir).c_str())) return 0;
    std::vector<StoreRecord> records;
    if (!store_index_read(f->dir, &records, &st)) return 0;
    bool added = false;
    for (const StoreRecord& r : records) {
        if (f->names.count(r.file) != 0 || f->removed.count(r.file) != 0) continue;
        struct stat ms;
        std::string path = f->dir + "/" + r.file;
        if (const char* why = not_message_file(path, &ms)) {
            if (*why != '\0') logs_printf("store: %s skipped: %s", path.c_str(), why);
            continue;
        }
        if (append_record(f, r) != nullptr) added = true;
    }
    f->known = st;
    f->known_valid = true;
    f->disk_pending = false;
    if (added) f->changed = true;
    return 1;
}

namespace {

// Takes the snapshot of a whole rewrite (the caller holds the store lock): the list's records, and the
// folder as if they were written; store_rewrite_run marks the rewrite as still owed should it not be made.
void rewrite_snapshot(StoreFolder* f, StoreRewrite* job) {
    job->folder = f;
    job->records.reserve(static_cast<size_t>(f->list.count));
    for (ListNode* n = f->list.head; n != nullptr; n = n->next) {
        StoreMessage* m = static_cast<StoreMessage*>(static_cast<Message*>(n->data));
        job->records.push_back(record_of(m));
        m->saved_flags = m->host_flags;
        m->saved_colour = m->colour;
    }
    std::sort(job->records.begin(), job->records.end(),
              [](const StoreRecord& a, const StoreRecord& b) { return a.file < b.file; });
    job->removed.assign(f->removed.begin(), f->removed.end());
    std::sort(job->removed.begin(), job->removed.end());
    job->version = f->index_version.load();
    for (StoreMessage* m : f->flag_changes) m->flags_queued = false;
    f->flag_changes.clear();
    f->dirty = false;
    f->rewrite = false;
    f->rewriting = true;
}

bool sorted_has(const std::vector<std::string>& names, const std::string& name) {
    return std::binary_search(names.begin(), names.end(), name);
}

}  // namespace

int store_folder_flush(StoreFolder* f, std::vector<StoreRewrite>* later) {
    if (f->deleted) return 1;
    flush_adds(f);
    if (!f->dirty) return 1;
    // Flag changes alone are appended as records, unless they are many or the appended records have grown the
    // index well past its folded size: then the whole rewrite below folds them in. While another thread's
    // rewrite runs they are appended all the same (that rewrite then finds the index changed and is owed
    // again), so that they are durable at the end of this command.
    const size_t many = static_cast<size_t>(f->list.count) / 4 + 16;
    const off_t grown = 2 * f->compact_size + (off_t(64) << 10);
    const bool whole =
        f->rewrite || f->flag_changes.size() > many || !f->known_valid || f->known.st_size > grown;
    const bool running = later != nullptr && f->rewriting;
    if (!whole || running) {
        std::vector<StoreMessage*> changed;
        std::vector<StoreRecord> records = take_flag_changes(f, &changed);
        IndexAdd a;
        if (!records.empty()) {
            // At a command's end (`later`) the append is synced once the store lock is given back, before the
            // command's reply, as the records of new messages are.
            FileLock lock;
            a.done = lock.lock(store_lock_path(f->dir).c_str()) && (f->index_version.fetch_add(1), true) &&
                     store_index_append(f->dir, records, &a.before, &a.after, false, later == nullptr) == 1;
            if (a.done && later != nullptr) t_unsynced.push_back(UnsyncedAdd{f->store, f});
        }
        if (records.empty() || a.done) {
            for (StoreMessage* m : changed) {
                m->saved_flags = m->host_flags;
                m->saved_colour = m->colour;
            }
            if (a.done && f->known_valid && same_file(a.before, f->known)) f->known = a.after;
            if (whole) {
                f->rewrite = true;  // still owed: the next command's end makes it
                return 1;
            }
            f->dirty = false;
            return 1;
        }
        // The append failed: a whole rewrite writes every record.
        f->rewrite = true;
        if (running) return 0;
    }
    if (later != nullptr) {
        later->emplace_back();
        rewrite_snapshot(f, &later->back());
        return 1;
    }
    FileLock lock;
    if (!store_make_dirs(f->dir) || !lock.lock(store_lock_path(f->dir).c_str())) return 0;
    std::vector<StoreRecord> disk;
    if (!store_index_read(f->dir, &disk, nullptr)) return 0;
    std::vector<StoreRecord> out;
    out.reserve(static_cast<size_t>(f->list.count) + disk.size());
    for (ListNode* n = f->list.head; n != nullptr; n = n->next)
        out.push_back(record_of(static_cast<StoreMessage*>(static_cast<Message*>(n->data))));
    // Records that other processes filed since the last read stay, to be taken in by the next sync.
    bool pending = false;
    for (StoreRecord& r : disk) {
        if (f->names.count(r.file) != 0 || f->removed.count(r.file) != 0) continue;
        out.push_back(std::move(r));
        pending = true;
    }
    std::sort(out.begin(), out.end(),
              [](const StoreRecord& a, const StoreRecord& b) { return a.file < b.file; });
    struct stat st;
    f->index_version.fetch_add(1);
    if (!store_index_write(f->dir, out, &st)) {
        logs_printf("store: cannot write the index of %s", f->dir.c_str());
        return 0;
    }
    for (ListNode* n = f->list.head; n != nullptr; n = n->next) {
        StoreMessage* m = static_cast<StoreMessage*>(static_cast<Message*>(n->data));
        m->saved_flags = m->host_flags;
        m->saved_colour = m->colour;
    }
    for (StoreMessage* m : f->flag_changes) m->flags_queued = false;
    f->flag_changes.clear();
    f->compact_size = st.st_size;
    f->known = st;
    f->known_valid = true;
    f->disk_pending = f->disk_pending || pending;
    f->removed.clear();
    f->dirty = false;
    f->rewrite = false;
    return 1;
}

void store_rewrite_run(StoreRewrite* job) {
    StoreFolder* f = job->folder;
    const std::string path = f->dir + "/" + STORE_INDEX_NAME;
    // The index as it is on disk, read between two stats that must agree: records filed by other processes
    // since this one last read it (names neither in the snapshot nor removed) stay, for the next sync.
    struct stat base;
    struct stat read;
    std::vector<StoreRecord> disk;
    bool ok = true;
    if (::stat(path.c_str(), &base) != 0) std::memset(&base, 0, sizeof base);
    ok = store_index_read(f->dir, &disk, &read) == 1 && same_file(base, read);
    std::vector<StoreRecord> out;
    bool pending = false;
    if (ok) {
        out.reserve(job->records.size() + 16);
        out = job->records;
        for (StoreRecord& r : disk) {
            auto it = std::lower_bound(job->records.begin(), job->records.end(), r.file,
                                       [](const StoreRecord& a, const std::string& b) { return a.file < b; });
            if ((it != job->records.end() && it->file == r.file) || sorted_has(job->removed, r.file))
                continue;
            out.push_back(std::move(r));
            pending = true;
        }
        if (pending) {
            std::sort(out.begin(), out.end(),
                      [](const StoreRecord& a, const StoreRecord& b) { return a.file < b.file; });
        }
    }
    std::string temp;
    uint64_t stamp = 0;
    ok = ok && store_index_prepare(f->dir, out, &temp, &stamp) == 1;
    bool replaced = false;
    struct stat st;
    std::memset(&st, 0, sizeof st);
    if (ok) {
        FileLock lock;
        struct stat now;
        if (::stat(path.c_str(), &now) != 0) std::memset(&now, 0, sizeof now);
        // Nothing wrote the index since the snapshot (this process) or since it was read (any process).
        if (lock.lock(store_lock_path(f->dir).c_str()) && same_file(now, base) &&
            f->index_version.load() == job->version) {
            f->index_version.fetch_add(1);
            replaced = store_index_commit(f->dir, temp, &st) == 1;
        } else {
            ::unlink(temp.c_str());
        }
    }
    if (replaced) {
        store_sync_dir(f->dir);
        // The list as now written whole, for the next load; the directory is read then.
        StoreSnapshot snap;
        snap.index_stamp = stamp;
        snap.index_size = static_cast<uint64_t>(st.st_size);
        snap.name_counter = store_name_counter(f->dir);
        snap.records = std::move(out);
        store_snapshot_write(f->dir, snap);
    }
    std::lock_guard<std::recursive_mutex> guard(f->store->mutex);
    f->rewriting = false;
    if (!replaced) {
        f->dirty = true;
        f->rewrite = true;
        return;
    }
    // A later write of this process has changed the file again: the next sync reads it.
    if (f->index_version.load() == job->version + 1) {
        f->known = st;
        f->known_valid = true;
    }
    f->compact_size = st.st_size;
    for (const std::string& name : job->removed) f->removed.erase(name);
    f->disk_pending = f->disk_pending || pending;
}

int host_user_directory(char* out, size_t out_size, const char* user, const char* host) {
    host_fault_check(HOST_SLOT_USER_DIRECTORY);
    (void)host;
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    char canonical[USERS_NAME_MAX + 1];
    if (user == nullptr || !users_canonical(user, canonical, sizeof canonical)) return 0;
    std::string dir = store_user_dir(canonical);
    if (dir.empty() || dir.size() >= out_size || !store_make_dirs(dir)) return 0;
    copy_name(out, out_size, dir);
    return 1;
}

StoreContext* host_store_open(const char* user, const char* password, int mode) {
    host_fault_check(HOST_SLOT_STORE_OPEN);
    (void)mode;  // every mode checks the password
    char canonical[USERS_NAME_MAX + 1];
    if (user == nullptr || password == nullptr || !users_canonical(user, canonical, sizeof canonical))
        return nullptr;
    if (!users_verify(canonical, password)) return nullptr;
    Store* store = store_acquire(canonical);
    if (store == nullptr) return nullptr;
    StoreContext* ctx = new StoreContext;
    ctx->store = store;
    return ctx;
}

int host_store_close(StoreContext* ctx, int flag) {
    host_fault_check(HOST_SLOT_STORE_CLOSE);
    (void)flag;
    if (ctx == nullptr) return 0;
    Store* store = ctx->store;
    {
        std::lock_guard<std::recursive_mutex> guard(store->mutex);
        // Commands this context left open on this thread end here.
        if (ctx->depth > 0 && ctx->owner == std::this_thread::get_id()) {
            while (ctx->depth > 0) {
                if (store->depth == 1) flush_all(store);
                store->depth -= 1;
                ctx->depth -= 1;
                store->mutex.unlock();
            }
            thread_begun_remove(ctx);
        }
        flush_all(store);
    }
    {
        std::lock_guard<std::mutex> reg(g_registry_mutex);
        store->contexts -= 1;
        if (store->contexts > 0)
            store = nullptr;
        else
            g_stores.erase(store->user);
    }
    if (store != nullptr) store_free(store);
    delete ctx;
    return 1;
}

void host_store_begin(StoreContext* ctx) {
    host_fault_check(HOST_SLOT_STORE_BEGIN);
    if (ctx == nullptr) return;
    ctx->store->mutex.lock();
    ctx->store->depth += 1;
    if (ctx->depth++ == 0) thread_begun_add(ctx);
    ctx->owner = std::this_thread::get_id();
}

void host_store_end(StoreContext* ctx) {
    host_fault_check(HOST_SLOT_STORE_END);
    if (ctx == nullptr || ctx->depth == 0 || ctx->owner != std::this_thread::get_id()) return;
    Store* store = ctx->store;
    // Whole rewrites of an index are snapshots here and written once the lock is let go.
    std::vector<StoreRewrite> later;
    std::vector<SnapshotJob> snapshots;
    if (store->depth == 1) {
        take_snapshots(store, &snapshots);
        flush_all(store, &later);
    }
    store->depth -= 1;
    if (--ctx->depth == 0) thread_begun_remove(ctx);
    // The index appends of the messages this thread filed, synced once the lock is given back.
    std::vector<std::pair<StoreFolder*, std::string>> unsynced;
    if (!thread_in_command(store)) {
        for (auto it = t_unsynced.begin(); it != t_unsynced.end();) {
            if (it->store != store) {
                ++it;
                continue;
            }
            if (std::none_of(unsynced.begin(), unsynced.end(),
                             [&](const auto& u) { return u.first == it->folder; }))
                unsynced.emplace_back(it->folder, it->folder->dir);
            it = t_unsynced.erase(it);
        }
    }
    store->mutex.unlock();
    for (const auto& u : unsynced) {
        if (store_index_sync(u.second) == 1) continue;
        const int error = errno;
        // The records may not have reached the disk: the index is written again whole, and synced.
        logs_printf("store: cannot sync the index of %s: %s; it is written again", u.second.c_str(),
                    std::strerror(error));
        std::lock_guard<std::recursive_mutex> guard(store->mutex);
        if (!u.first->deleted) touch(u.first);
    }
    // The loads' snapshots go first: a rewrite's own snapshot is newer.
    write_snapshots(&snapshots);
    for (StoreRewrite& job : later) store_rewrite_run(&job);
}

void store_wait_begin() {
    assert(t_released.empty());
    for (StoreContext* ctx : t_begun) {
        if (ctx->depth == 0) continue;
        Store* store = ctx->store;
        int depth = ctx->depth;
        store->depth -= depth;
        t_released.push_back(ReleasedStore{store, depth});
        for (int i = 0; i < depth; ++i) store->mutex.unlock();
    }
}

void store_wait_end() {
    // Taken again in the order they were given back; a thread holds one user's store as a rule.
    for (const ReleasedStore& r : t_released) {
        for (int i = 0; i < r.depth; ++i) r.store->mutex.lock();
        r.store->depth += r.depth;
    }
    t_released.clear();
}

int host_folder_open(Folder* folder, int a, int b) {
    host_fault_check(HOST_SLOT_FOLDER_OPEN);
    (void)a;
    (void)b;
    StoreFolder* f = as_folder(folder);
    if (f == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(f->store->mutex);
    if (!store_folder_sync(f)) return 0;
    f->holds += 1;
    return 1;
}

int host_folder_release(Folder* folder) {
    host_fault_check(HOST_SLOT_FOLDER_RELEASE);
    StoreFolder* f = as_folder(folder);
    if (f == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(f->store->mutex);
    if (f->holds == 0) return 0;
    f->holds -= 1;
    return 1;
}

intptr_t host_folder_control(Folder* folder, int code, intptr_t a, intptr_t b) {
    host_fault_check(HOST_SLOT_FOLDER_CONTROL);
    StoreFolder* f = as_folder(folder);
    if (f == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(f->store->mutex);
    switch (code) {
        case FOLDER_CONTROL_CHANGED: {
            bool first = (f->state & FOLDER_STATE_LOADED) == 0;
            if (!store_folder_sync(f)) return 0;
            if (first) f->changed = false;
            bool changed = f->changed;
            f->changed = false;
            return changed ? 1 : 0;
        }
        case FOLDER_CONTROL_FLUSH:
            return f->dirty ? store_folder_flush(f) : 1;
        case FOLDER_CONTROL_REFRESH:
            // The counters follow every change as it is made (filing, removal, host_msg_save): the refresh
            // only takes in what other processes filed.
            return store_folder_sync(f) ? 1 : 0;
        case FOLDER_CONTROL_GENERATION:
            if (f->generation == 0) changed_list(f);
            return static_cast<intptr_t>(f->generation);
        case FOLDER_CONTROL_SEEN_GENERATION:
            if (f->seen_generation == 0) f->seen_generation = g_generation.fetch_add(1) + 1;
            return static_cast<intptr_t>(f->seen_generation);
        case FOLDER_CONTROL_FILE_NAME:
        case FOLDER_CONTROL_DIRECTORY: {
            char* out = reinterpret_cast<char*>(b);
            size_t size = a > 0 ? static_cast<size_t>(a) : 0;
            if (out == nullptr || size == 0) return 0;
            std::string text = code == FOLDER_CONTROL_DIRECTORY ? f->dir
                               : f->id == STORE_INBOX_ID        ? std::string()
                                                                : std::string(STORE_INDEX_NAME);
            if (text.size() >= size) {
                out[0] = '\0';
                return 0;
            }
            copy_name(out, size, text);
            return 1;
        }
        default:
            return 0;
    }
}

namespace {

// The record's time and zone of a date given to host_folder_add_file (0: now). False when the message
// record's date cannot hold it.
// What filing a message came to: no file placed, placed but its record not in the list (the next sync
// takes it in from the index), or placed and listed.
enum class Filed { NOT_PLACED, UNLISTED, LISTED };

// Files a new message into `f`: under the folder's file lock `place(name, size)` puts its file there under a
// fresh name (false: nothing placed) and its record goes to the index, or with `batched` waits for the end
// of the command (flush_adds); then the record joins the list. The caller holds the store lock.
template <typename Place>
Filed file_message(StoreFolder* f, StoreRecord rec, bool batched, Place place, bool sync = true) {
    char name[HOST_FILE_NAME_SIZE];
    IndexAdd added;
    {
        FileLock lock;
        if (!store_make_dirs(f->dir) || !lock.lock(store_lock_path(f->dir).c_str()) ||
            !place(name, sizeof name))
            return Filed::NOT_PLACED;
        rec.file = name;
        if (!batched) added = index_add(f, rec, sync);
    }
    if (append_record(f, rec) == nullptr) return Filed::UNLISTED;
    f->changed = true;
    if (batched)
        f->adds.push_back(rec);
    else
        index_added(f, added);
    return Filed::LISTED;
}

bool add_file_date(TimeValue date, int64_t* time_out, int* zone_out) {
    if (date == 0) {
        *time_out = plat_unix_time();
        *zone_out = store_local_zone(*time_out);
        return true;
    }
    int64_t t = 0;
    dt_to_unix(date, &t, DT_MODE_UTC);
    // Minutes east of UTC to half-hours west, rounded to the nearest.
    const int minutes = (date & DT_ZONE_PRESENT) != 0 ? dt_get_zone(date) : 0;
    const int zone = -static_cast<int>(std::lround(minutes / 30.0));
    HostDate shown;
    store_host_date(t, zone, &shown);
    if (shown.month == 0) return false;
    *time_out = t;
    *zone_out = zone;
    return true;
}

}  // namespace

int host_folder_add_file(Folder* folder, const char* path, TimeValue date, int b, uint32_t host_flags) {
    host_fault_check(HOST_SLOT_FOLDER_ADD_FILE);
    (void)b;
    StoreFolder* f = as_folder(folder);
    if (f == nullptr || path == nullptr || f->deleted) return 0;
    int64_t time = 0;
    int zone = 0;
    if (!add_file_date(date, &time, &zone)) return 0;
    std::string spool;
    StoreRecord rec;
    bool mime = false;
    {
        // The copy into the spool and its sync hold no lock that the user's other sessions need.
        StoreUnlocked unlocked;
        int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) return 0;
        int ok = store_spool_fd(fd, &spool, &rec.size, &mime);
        ::close(fd);
        if (!ok) return 0;
    }
    rec.flags = (host_flags & ~HOST_FLAG_MIME) | (mime ? HOST_FLAG_MIME : 0);
    rec.time = time;
    rec.zone = zone;
    std::lock_guard<std::recursive_mutex> guard(f->store->mutex);
    if (f->deleted || !store_folder_sync(f)) {
        ::unlink(spool.c_str());
        return 0;
    }
    // Inside a command the directory and the index are synced when it gives the store lock back
    // (host_store_end), before its reply; a crash before then leaves a file that the next load takes in, or a
    // record whose file is missing, which the load drops.
    const bool later = thread_in_command(f->store);
    const Filed filed = file_message(
        f, rec, false, [&](char* name, size_t size) { return store_place(f->dir, spool, name, size); },
        !later);
    if (filed == Filed::NOT_PLACED) ::unlink(spool.c_str());
    if (filed != Filed::NOT_PLACED && later) t_unsynced.push_back(UnsyncedAdd{f->store, f});
    return filed == Filed::LISTED ? 1 : 0;
}

int host_msg_copy(Message* message, Folder* destination) {
    host_fault_check(HOST_SLOT_MSG_COPY);
    StoreMessage* m = as_message(message);
    StoreFolder* dest = as_folder(destination);
    if (m == nullptr || dest == nullptr || m->store != dest->store) return 0;
    std::lock_guard<std::recursive_mutex> guard(dest->store->mutex);
    if (m->folder == nullptr || dest->deleted || !store_folder_sync(dest)) return 0;
    // Inside a command the record waits for its end, when the copies of the command are appended together.
    const bool batched = dest->store->depth > 0;
    const std::string source = m->folder->dir + "/" + m->file_name;
    const Filed filed = file_message(dest, record_of(m), batched, [&](char* name, size_t size) {
        return place_copy(dest, source, name, size) == 1;
    });
    return filed == Filed::LISTED ? 1 : 0;
}

int host_msg_move(Message* message, Folder* destination) {
    host_fault_check(HOST_SLOT_MSG_MOVE);
    StoreMessage* m = as_message(message);
    StoreFolder* dest = as_folder(destination);
    if (m == nullptr || dest == nullptr || m->store != dest->store) return 0;
    std::lock_guard<std::recursive_mutex> guard(dest->store->mutex);
    StoreFolder* source = m->folder;
    if (source == nullptr || source == dest || dest->deleted || !store_folder_sync(dest)) return 0;
    const Filed filed = file_message(dest, record_of(m), false, [&](char* name, size_t size) {
        if (!store_name_allocate(dest->dir, name, size)) return false;
        store_name_sync(source->dir, &source->name_counter_synced);
        return ::rename((source->dir + "/" + m->file_name).c_str(), (dest->dir + "/" + name).c_str()) == 0;
    });
    if (filed == Filed::NOT_PLACED) return 0;
    // The file has moved: should its record not reach the list, the next sync of the index takes it in.
    unlink_message(m);
    if (filed == Filed::UNLISTED) dest->changed = true;
    touch(source);
    return 1;
}

int host_msg_delete(Message* message, int mode) {
    host_fault_check(HOST_SLOT_MSG_DELETE);
    (void)mode;
    StoreMessage* m = as_message(message);
    if (m == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(m->store->mutex);
    StoreFolder* f = m->folder;
    if (f == nullptr) return 0;
    std::string path = f->dir + "/" + m->file_name;
    if (!unlink_message(m)) return 0;
    store_name_sync(f->dir, &f->name_counter_synced);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        logs_printf("store: cannot remove %s: %s", path.c_str(), std::strerror(errno));
    touch(f);
    return 1;
}

int host_msg_save(Message* message) {
    host_fault_check(HOST_SLOT_MSG_SAVE);
    StoreMessage* m = as_message(message);
    if (m == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(m->store->mutex);
    StoreFolder* f = m->folder;
    if (f == nullptr) return 0;
    bool seen = (m->host_flags & HOST_FLAG_SEEN) != 0;
    if (seen != m->counted_seen) {
        f->unseen += seen ? -1 : 1;
        m->counted_seen = seen;
        f->seen_generation = g_generation.fetch_add(1) + 1;
    }
    if (m->host_flags != m->saved_flags || m->colour != m->saved_colour) {
        f->dirty = true;
        if (!m->flags_queued) {
            m->flags_queued = true;
            f->flag_changes.push_back(m);
        }
        if (f->store->depth == 0 && !store_folder_flush(f)) return 0;
    }
    return 1;
}
