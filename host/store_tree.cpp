// The folder tree of a user: folders.tree on disk, the enumeration and parent lookups, and create, delete,
// move and rename with their rules. Folder names never become paths: a folder's directory is named by its id,
// which is never reused, and stays the same for the folder's life.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "host/fileio.h"
#include "host/logs.h"
#include "host/root.h"
#include "host/store_internal.h"
#include "host/store_slots.h"

namespace {

// Keeps a user's folders as a flat list of nodes linked by parent id, with 0 as the top level, and
// mirrors that list in a text file with one line per folder. The host create, delete, move and
// rename calls pass a change to tree_commit, which takes the file lock, takes in what is on disk,
// runs the change and rewrites the file. Lookups use the nodes in memory under store->mutex, and
// enumeration walks store->order, a list of ids that is cleared when the tree changes and rebuilt
// on demand. store_tree_ensure does the same work from a path, on a temporary Store of its own.
constexpr size_t TREE_FILE_MAX = size_t(16) << 20;
constexpr const char* TREE_HEADER = "# kestrox folder tree 1\n";
const char* const INBOX_LEAF = "INBOX";

// The inode is compared as well as size and time, because an atomic write puts a new file in
// place: a rewrite of equal length within one clock tick can still be told apart. Two zeroed
// stats, the mark of a missing file, also compare equal.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string tree_path(const Store* store) {
    return store->dir + "/" + STORE_TREE_NAME;
}
// The lock has a file of its own because folders.tree is replaced on every write; a lock on the
// replaced file would not hold off a process that opens the new one.
std::string tree_lock_path(const std::string& user_dir) {
    return user_dir + "/" + STORE_TREE_LOCK_NAME;
}

// A leaf a client may give: not empty, no control bytes, no '/' (the delimiter), not too long.
bool leaf_valid(const char* leaf) {
    if (leaf == nullptr || leaf[0] == '\0') return false;
    // "." and ".." would read as path steps to anything that joins names with '/'.
    if (std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) return false;
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(leaf); *p != 0; ++p, ++n) {
        // Bytes are taken as unsigned, so UTF-8 bytes from 0x80 up pass. Refusing control bytes
        // also keeps a newline out of the name, which would split its line in folders.tree.
        if (*p < 0x20 || *p == 0x7F || *p == '/') return false;
        if (n >= STORE_FULL_NAME_MAX) return false;
    }
    return true;
}

// The result points into the nodes vector, so it is good only until a node is added or removed;
// look the id up again after that.
StoreNode* node_find(Store* store, int32_t id) {
    for (StoreNode& n : store->nodes)
        if (n.id == id) return &n;
    return nullptr;
}

bool has_children(const Store* store, int32_t id) {
    for (const StoreNode& n : store->nodes)
        if (n.parent == id) return true;
    return false;
}

// Length and depth of the full name of `id` (0: the top level, length 0 and depth 0).
bool full_extent(Store* store, int32_t id, size_t* len_out, int* depth_out) {
    size_t len = 0;
    int depth = 0;
    // Walks up from the folder, adding a '/' for each level but the first one met. For a/b/c the
    // length goes 1, 3, 5 and the depth ends at 3.
    while (id != 0) {
        StoreNode* n = node_find(store, id);
        // The depth test ends the walk if parents ever form a loop. The outputs stay unset on
        // failure.
        if (n == nullptr || depth > STORE_DEPTH_MAX) return false;
        len += std::strlen(n->leaf) + (depth > 0 ? 1 : 0);
        ++depth;
        id = n->parent;
    }
    *len_out = len;
    *depth_out = depth;
    return true;
}

// Longest name below `id` relative to it (leaf of id included) and the subtree's depth (1 for a leaf).
void subtree_extent(const Store* store, int32_t id, const char* leaf, size_t* len_out, int* depth_out,
                    int guard) {
    // The leaf comes from the caller and not from the node, so that a rename can be measured with
    // its new name. Leaf "ab" with one child "cde" gives length 2 + 1 + 3 = 6 and depth 2.
    size_t best_len = std::strlen(leaf);
    int best_depth = 1;
    // Bounds the recursion. A subtree cut off here already reports a depth of STORE_DEPTH_MAX + 1,
    // which placement_ok refuses.
    if (guard < STORE_DEPTH_MAX) {
        for (const StoreNode& n : store->nodes) {
            if (n.parent != id) continue;
            size_t l;
            int d;
            subtree_extent(store, n.id, n.leaf, &l, &d, guard + 1);
            best_len = std::max(best_len, std::strlen(leaf) + 1 + l);
            best_depth = std::max(best_depth, 1 + d);
        }
    }
    *len_out = best_len;
    *depth_out = best_depth;
}

// Whether `id` (with leaf `leaf`) may sit under `parent`: parent exists and holds folders, no sibling has the
// same leaf, no top-level INBOX, the names and depth stay within the limits.
bool placement_ok(Store* store, int32_t id, const char* leaf, int32_t parent) {
    if (!leaf_valid(leaf)) return false;
    if (parent != 0) {
        StoreNode* p = node_find(store, parent);
        if (p == nullptr || (p->kind != FOLDER_KIND_HOLDER && p->kind != FOLDER_KIND_BOTH)) return false;
    } else if (strcasecmp(leaf, INBOX_LEAF) == 0) {
        // The inbox is not a node of the tree, so its name is kept free at the top level in any
        // letter case. Below another folder the name is allowed.
        return false;
    }
    // The folder's own id is skipped so that it does not clash with itself. The comparison is
    // case-sensitive: "Work" and "work" may be siblings.
    for (const StoreNode& n : store->nodes)
        if (n.parent == parent && n.id != id && std::strcmp(n.leaf, leaf) == 0) return false;
    size_t prefix_len;
    int prefix_depth;
    if (!full_extent(store, parent, &prefix_len, &prefix_depth)) return false;
    size_t sub_len = std::strlen(leaf);
    int sub_depth = 1;
    // Id 0 stands for a folder yet to be made, which has nothing below it. Measuring a subtree for
    // 0 would take in the top-level folders as its children.
    if (id != 0) subtree_extent(store, id, leaf, &sub_len, &sub_depth, 0);
    // Moving "c" with its child "dd" under "a/b" gives 3 + 1 + 4 = 8, the length of a/b/c/dd, and
    // depth 2 + 2 = 4.
    size_t total = prefix_len + (parent != 0 ? 1 : 0) + sub_len;
    return total <= STORE_FULL_NAME_MAX && prefix_depth + sub_depth <= STORE_DEPTH_MAX;
}

// Nodes hold bare pointers to their names, and store->leaves owns the strings. The code here
// removes none of them, so a name given out in a FolderEntry outlives a rename; the container must
// not move its strings as it grows.
const char* keep_leaf(Store* store, const char* leaf) {
    store->leaves.emplace_back(leaf);
    return store->leaves.back().c_str();
}

// Parses folders.tree text into nodes (ids >= 2, kinds 2 and 3, valid leaves, parents that lead to the top).
void tree_parse(const std::string& text, std::vector<std::pair<StoreNode, std::string>>* nodes_out,
                int32_t* next_out) {
    std::vector<std::pair<StoreNode, std::string>> nodes;
    std::unordered_map<int32_t, int32_t>
        parents;  // id -> parent of the nodes taken (the first line of an id)
    int32_t next = 2;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 5, "next ") == 0) {
            // The line can only raise the counter, and text that is not a number is ignored. It
            // matters once the newest folder is deleted: the remaining ids alone would then let
            // that id be given out again.
            long v = std::strtol(line.c_str() + 5, nullptr, 10);
            if (v > next && v < INT32_MAX) next = static_cast<int32_t>(v);
            continue;
        }
        char* p = nullptr;
        // A line such as "5 2 3 My Mail" reads as id 5, parent 2, kind 3 and leaf "My Mail". The
        // leaf comes last, so spaces in it need no quoting.
        long id = std::strtol(line.c_str(), &p, 10);
        if (*p != ' ') continue;
        long parent = std::strtol(p + 1, &p, 10);
        if (*p != ' ') continue;
        long kind = std::strtol(p + 1, &p, 10);
        if (*p != ' ') continue;
        std::string leaf = p + 1;
        if (id < 2 || id >= INT32_MAX || parent < 0 || parent >= INT32_MAX || parent == id ||
            parent == STORE_INBOX_ID)
            continue;
        if ((kind != FOLDER_KIND_HOLDER && kind != FOLDER_KIND_BOTH) || !leaf_valid(leaf.c_str())) continue;
        if (!parents.emplace(static_cast<int32_t>(id), static_cast<int32_t>(parent)).second) continue;
        StoreNode n;
        n.id = static_cast<int32_t>(id);
        n.parent = static_cast<int32_t>(parent);
        n.kind = static_cast<int32_t>(kind);
        // The name travels beside the node because n.leaf is not set here; the caller must store
        // the string with keep_leaf and set the pointer.
        nodes.emplace_back(n, leaf);
        // Counted before the chain check below, so the id of a node dropped there is not given out
        // again either.
        if (id >= next) next = static_cast<int32_t>(id + 1);
    }
    // Keep only nodes whose parent chain reaches the top (no cycles, no missing parents).
    std::vector<std::pair<StoreNode, std::string>> kept;
    for (auto& n : nodes) {
        int32_t at = n.first.parent;
        int steps = 0;
        // Parents may stand after their children in the file, so chains are checked once all lines
        // are read. With 5 under 6 and 6 under 5 the walk runs out of steps; a missing parent ends
        // it early. Both leave `at` non-zero, and the node is dropped.
        while (at != 0 && steps <= STORE_DEPTH_MAX) {
            auto up = parents.find(at);
            if (up == parents.end()) break;
            at = up->second;
            ++steps;
        }
        if (at == 0 && steps <= STORE_DEPTH_MAX) kept.push_back(n);
    }
    *nodes_out = std::move(kept);
    *next_out = next;
}

// The caller must hold the tree lock and have synced under it, since the whole file is replaced by
// what is in memory.
int tree_write(Store* store) {
    std::string text = TREE_HEADER;
    char head[64];
    std::snprintf(head, sizeof head, "next %" PRId32 "\n", store->next_id);
    text += head;
    for (const StoreNode& n : store->nodes) {
        std::snprintf(head, sizeof head, "%" PRId32 " %" PRId32 " %" PRId32 " ", n.id, n.parent, n.kind);
        text += head;
        text += n.leaf;
        text += '\n';
    }
    std::string path = tree_path(store);
    if (!fileio_write_atomic(path.c_str(), text.data(), text.size(), 0600)) {
        logs_printf("store: cannot write the folder tree of %s", store->user.c_str());
        return 0;
    }
    // Remembers the file just written, so that the next sync does not parse it again. If the stat
    // fails, the next sync reads the file.
    store->tree_known_valid = ::stat(path.c_str(), &store->tree_known) == 0;
    return 1;
}

// Runs `change` on the tree under the tree lock, after taking in what other processes wrote, and writes
// the tree when it returns 1. A failed write undoes the change in memory. Caller holds store->mutex.
int tree_commit(Store* store, const std::function<int()>& change) {
    FileLock lock;
    if (!lock.lock(tree_lock_path(store->dir).c_str())) return 0;
    // Without this step the write below would wipe out folders that another process has added
    // since the last sync.
    if (!store_tree_sync(store)) return 0;
    // The copied nodes keep pointing at names in store->leaves, which stay there, so restoring the
    // copy needs no further work.
    std::vector<StoreNode> before = store->nodes;
    int32_t next_before = store->next_id;
    int r = change();
    // Nothing is restored here, so a `change` that does not return 1 must have left the nodes and
    // next_id untouched.
    if (r != 1) return 0;
    if (!tree_write(store)) {
        store->nodes = before;
        store->next_id = next_before;
        return 0;
    }
    store->order.clear();
    return 1;
}

void fill_entry(Store* store, const StoreNode& n, FolderEntry* out) {
    out->leaf = n.leaf;
    out->kind = n.kind;
    out->id = n.id;
    out->parent_id = n.parent;
    // A holder has no messages and so no folder object. For the other kinds the object is made on
    // first use.
    out->folder = n.kind == FOLDER_KIND_HOLDER ? nullptr : store_folder_of(store, n.id);
}

// Lists each parent before its children, siblings in byte order. Comparing leaf by leaf gives a,
// a/x, a-b; sorting full names would put a-b first of the last two, as '-' is below '/'.
void build_order(Store* store) {
    store->order.clear();
    std::function<void(int32_t, int)> walk = [&](int32_t parent, int depth) {
        std::vector<const StoreNode*> kids;
        for (const StoreNode& n : store->nodes)
            if (n.parent == parent) kids.push_back(&n);
        std::sort(kids.begin(), kids.end(),
                  [](const StoreNode* a, const StoreNode* b) { return std::strcmp(a->leaf, b->leaf) < 0; });
        for (const StoreNode* k : kids) {
            store->order.push_back(k->id);
            if (depth < STORE_DEPTH_MAX) walk(k->id, depth + 1);
        }
    };
    walk(0, 0);
}

Store* store_of(StoreContext* ctx) {
    return ctx != nullptr ? ctx->store : nullptr;
}

// Makes a folder node (and the mailbox's directory) in a store whose tree lock is held.
int create_node(Store* store, int holder, const char* leaf, int32_t parent, int32_t* id_out) {
    if (!placement_ok(store, 0, leaf, parent)) return 0;
    // Stops short of the top of the range, so that id + 1 cannot overflow and the "next" line
    // written stays a value that tree_parse accepts.
    if (store->next_id >= INT32_MAX - 1) return 0;
    int32_t id = store->next_id;
    int32_t kind = holder != 0 ? FOLDER_KIND_HOLDER : FOLDER_KIND_BOTH;
    if (kind == FOLDER_KIND_BOTH) {
        // Ids are never reused, so a directory of this id can only be left over from a failed create.
        std::string dir = store_folder_dir(store->dir, id);
        // Clears the leftovers so that old message files cannot turn up in the new folder. The
        // directory is made before the node is added, so a failure here leaves the tree as it was.
        store_remove_tree(dir);
        if (!store_make_dirs(dir)) return 0;
    }
    StoreNode n;
    n.id = id;
    n.parent = parent;
    n.kind = kind;
    n.leaf = keep_leaf(store, leaf);
    // Adding may move the whole vector, which is why callers get the id back and not a pointer.
    store->nodes.push_back(n);
    store->next_id = id + 1;
    *id_out = id;
    return 1;
}

}  // namespace

int store_tree_sync(Store* store) {
    std::string path = tree_path(store);
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    // A missing file is remembered as a zeroed stat, so a user without folders.tree is not parsed
    // again at each sync.
    if (!exists) std::memset(&st, 0, sizeof st);
    if (store->tree_known_valid && same_file(st, store->tree_known)) return 1;
    std::string text;
    if (exists && fileio_read_all(path.c_str(), TREE_FILE_MAX, &text) < 0) {
        logs_printf("store: cannot read the folder tree of %s", store->user.c_str());
        // Neither the nodes nor tree_known has changed at this point, so the next call tries the
        // read again.
        return 0;
    }
    std::vector<std::pair<StoreNode, std::string>> parsed;
    int32_t next = 2;
    tree_parse(text, &parsed, &next);
    // Only this process changes existing folders while it has the user's store open; other processes
    // (deliver, import) only add folders, so take in the ids not known yet.
    for (auto& p : parsed) {
        // For a known id the copy in memory wins: another parent or name in the file is not taken
        // over, and an id gone from the file stays in memory.
        if (node_find(store, p.first.id) != nullptr) continue;
        StoreNode n = p.first;
        n.leaf = keep_leaf(store, p.second.c_str());
        store->nodes.push_back(n);
    }
    store->next_id = std::max(store->next_id, next);
    // This stat was taken before the read. If the file was replaced in between, the next
    // comparison differs and the file is read again.
    store->tree_known = st;
    store->tree_known_valid = true;
    store->order.clear();
    return 1;
}

int store_tree_ensure(const std::string& user_dir, const char* full_name, std::string* dir_out, char* err_out,
                      size_t err_size, bool create) {
    auto fail = [&](const char* why) {
        if (err_size > 0) std::snprintf(err_out, err_size, "%s", why);
        return 0;
    };
    // The inbox has a fixed id and no node, so it needs neither the tree nor its lock.
    if (full_name == nullptr || full_name[0] == '\0' || strcasecmp(full_name, INBOX_LEAF) == 0) {
        *dir_out = store_folder_dir(user_dir, STORE_INBOX_ID);
        return store_make_dirs(*dir_out) ? 1 : fail("cannot make the inbox directory");
    }
    if (std::strlen(full_name) > STORE_FULL_NAME_MAX) return fail("folder name too long");
    if (!store_make_dirs(user_dir)) return fail("cannot make the user's mail directory");
    Store store;
    store.dir = user_dir;
    FileLock lock;
    if (!lock.lock(tree_lock_path(user_dir).c_str())) return fail("cannot lock the folder tree");
    if (!store_tree_sync(&store)) return fail("cannot read the folder tree");
    int32_t parent = 0;
    bool changed = false;
    std::string name = full_name;
    size_t pos = 0;
    StoreNode* last = nullptr;
    // The `<=` lets a trailing slash yield an empty last leaf: for "a/" pos goes 0, then 2, which
    // equals the size, and the empty leaf is refused. For "a" pos becomes 2, past the size, and
    // the loop ends.
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        if (slash == std::string::npos) slash = name.size();
        std::string leaf = name.substr(pos, slash - pos);
        pos = slash + 1;
        if (!leaf_valid(leaf.c_str())) return fail("bad folder name");
        last = nullptr;
        for (StoreNode& n : store.nodes)
            if (n.parent == parent && leaf == n.leaf) last = &n;
        if (last == nullptr) {
            if (!create) return fail("no such folder");
            int32_t id;
            // Holder is 0 for each level of the path, so the folders made on the way can hold
            // messages as well as folders.
            if (!create_node(&store, 0, leaf.c_str(), parent, &id)) return fail("cannot create the folder");
            // Looked up by id because create_node may have moved the nodes.
            last = node_find(&store, id);
            changed = true;
        }
        parent = last->id;
    }
    // Folders made above are of this kind, so this can refuse only one that was already there.
    if (last->kind != FOLDER_KIND_BOTH) return fail("the folder holds no messages");
    // One write covers the whole path; if a later level fails, none of the new folders reaches the
    // file.
    if (changed && !tree_write(&store)) return fail("cannot write the folder tree");
    *dir_out = store_folder_dir(user_dir, last->id);
    return store_make_dirs(*dir_out) ? 1 : fail("cannot make the folder directory");
}

// Gives one object per id for as long as the folder exists, so callers share its state. The caller
// holds store->mutex when other threads can reach the store.
StoreFolder* store_folder_of(Store* store, int32_t id) {
    auto it = store->folders.find(id);
    if (it != store->folders.end()) return it->second.get();
    if (id != STORE_INBOX_ID) {
        StoreNode* n = node_find(store, id);
        if (n == nullptr || n->kind == FOLDER_KIND_HOLDER) return nullptr;
    }
    auto f = std::make_unique<StoreFolder>();
    // Clears just the plain Folder part and not the members StoreFolder adds. It must come before
    // the fields below are filled in.
    std::memset(static_cast<Folder*>(f.get()), 0, sizeof(Folder));
    if (id == STORE_INBOX_ID) {
        std::snprintf(f->name, sizeof f->name, "inbox");
    } else {
        std::snprintf(f->name, sizeof f->name, "f%07" PRId32, id);
    }
    f->store = store;
    f->id = id;
    f->dir = store_folder_dir(store->dir, id);
    list_init(&f->list, sizeof(Message*), LIST_MODE_REF, 0);
    // Points into the object itself, so a StoreFolder must stay at its address; the map holds it
    // by unique_ptr for that.
    f->messages = &f->list;
    StoreFolder* raw = f.get();
    store->folders[id] = std::move(f);
    return raw;
}

int host_folder_entry(StoreContext* ctx, int a, int index, FolderEntry* entry_out) {
    host_fault_check(HOST_SLOT_FOLDER_ENTRY);
    (void)a;
    Store* store = store_of(ctx);
    if (store == nullptr || entry_out == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(store->mutex);
    if (index == -1) {
        entry_out->leaf = INBOX_LEAF;
        entry_out->kind = FOLDER_KIND_MAILBOX;
        entry_out->id = STORE_INBOX_ID;
        entry_out->parent_id = 0;
        entry_out->folder = store_folder_of(store, STORE_INBOX_ID);
        return 1;
    }
    if (index < 0) return 0;
    // Syncing at the start of an enumeration brings in folders added by other processes; doing so
    // at later indexes could shift the positions midway. If it fails, the listing goes on from
    // memory.
    if (index == 0) store_tree_sync(store);
    if (store->order.empty()) build_order(store);
    if (static_cast<size_t>(index) >= store->order.size()) return 0;
    StoreNode* n = node_find(store, store->order[static_cast<size_t>(index)]);
    if (n == nullptr) return 0;
    fill_entry(store, *n, entry_out);
    return 1;
}

int host_folder_parent(StoreContext* ctx, int32_t parent_id, FolderEntry* entry_out) {
    host_fault_check(HOST_SLOT_FOLDER_PARENT);
    Store* store = store_of(ctx);
    // Id 0 is the top level, which has no entry, so a caller climbing from parent to parent stops
    // here.
    if (store == nullptr || entry_out == nullptr || parent_id == 0) return 0;
    std::lock_guard<std::recursive_mutex> guard(store->mutex);
    StoreNode* n = node_find(store, parent_id);
    if (n == nullptr) return 0;
    fill_entry(store, *n, entry_out);
    return 1;
}

int host_folder_create(StoreContext* ctx, int holder, const char* leaf, int a, int32_t parent_id,
                       FolderEntry* entry_out) {
    host_fault_check(HOST_SLOT_FOLDER_CREATE);
    (void)a;
    Store* store = store_of(ctx);
    if (store == nullptr || !leaf_valid(leaf)) return 0;
    std::lock_guard<std::recursive_mutex> guard(store->mutex);
    int32_t id = 0;
    if (!tree_commit(store, [&] { return create_node(store, holder, leaf, parent_id, &id); })) return 0;
    StoreNode* n = node_find(store, id);
    if (n == nullptr) return 0;
    if (entry_out != nullptr) fill_entry(store, *n, entry_out);
    return 1;
}

int host_folder_delete(StoreContext* ctx, int32_t id) {
    host_fault_check(HOST_SLOT_FOLDER_DELETE);
    Store* store = store_of(ctx);
    if (store == nullptr || id == STORE_INBOX_ID) return 0;
    std::lock_guard<std::recursive_mutex> guard(store->mutex);
    int32_t kind = 0;
    int r = tree_commit(store, [&] {
        StoreNode* n = node_find(store, id);
        if (n == nullptr || has_children(store, id)) return 0;
        auto it = store->folders.find(id);
        // A folder in use is not deleted; the test runs after the sync and under the mutex, so the
        // count cannot change before the node goes.
        if (it != store->folders.end() && it->second->holds > 0) return 0;
        kind = n->kind;
        store->nodes.erase(store->nodes.begin() + (n - store->nodes.data()));
        return 1;
    });
    if (!r) return 0;
    auto it = store->folders.find(id);
    if (it != store->folders.end()) {
        it->second->deleted = true;
        it->second->dirty = false;
        // Entries given out earlier may still point at this object, so it moves to the dead list
        // and is not freed here.
        store->dead.push_back(std::move(it->second));
        store->folders.erase(it);
    }
    // The directory goes only after the tree without the folder is on disk. If removal fails, what
    // is left is a directory that no node names, and the delete still counts as done.
    if (kind != FOLDER_KIND_HOLDER && !store_remove_tree(store_folder_dir(store->dir, id)))
        logs_printf("store: folder %" PRId32 " of %s deleted, its directory not wholly removed", id,
                    store->user.c_str());
    return 1;
}

int host_folder_users(StoreContext* ctx, Folder* folder) {
    host_fault_check(HOST_SLOT_FOLDER_USERS);
    Store* store = store_of(ctx);
    StoreFolder* f = static_cast<StoreFolder*>(folder);
    if (store == nullptr || f == nullptr || f->magic != STORE_FOLDER_MAGIC) return 0;
    std::lock_guard<std::recursive_mutex> guard(store->mutex);
    return f->holds;
}

int host_folder_move(StoreContext* ctx, int32_t id, int32_t new_parent_id) {
    host_fault_check(HOST_SLOT_FOLDER_MOVE);
    Store* store = store_of(ctx);
    if (store == nullptr || id == STORE_INBOX_ID || new_parent_id < 0) return 0;
    std::lock_guard<std::recursive_mutex> guard(store->mutex);
    return tree_commit(store, [&] {
        StoreNode* n = node_find(store, id);
        if (n == nullptr) return 0;
        // The new parent may not be the folder itself nor lie below it.
        for (int32_t at = new_parent_id, steps = 0; at != 0; ++steps) {
            // Climbs from the new parent to the top. Moving 5 under 8, where 8 lies in 5, meets 5
            // at the second step and is refused; a new parent of 0 skips the loop.
            if (at == id || steps > STORE_DEPTH_MAX) return 0;
            StoreNode* up = node_find(store, at);
            if (up == nullptr) return 0;
            at = up->parent;
        }
        if (n->parent == new_parent_id) return 1;
        if (!placement_ok(store, id, n->leaf, new_parent_id)) return 0;
        // Only the link changes: the directory is named by the id, so no files move and the
        // folders below come along.
        n->parent = new_parent_id;
        return 1;
    });
}

int host_folder_rename(StoreContext* ctx, int32_t id, const char* new_leaf) {
    host_fault_check(HOST_SLOT_FOLDER_RENAME);
    Store* store = store_of(ctx);
    if (store == nullptr || id == STORE_INBOX_ID || !leaf_valid(new_leaf)) return 0;
    std::lock_guard<std::recursive_mutex> guard(store->mutex);
    return tree_commit(store, [&] {
        StoreNode* n = node_find(store, id);
        if (n == nullptr) return 0;
        if (std::strcmp(n->leaf, new_leaf) == 0) return 1;
        // Passing the id makes the check measure the folders below under the new name too, so a
        // longer name can be refused because of a deep child.
        if (!placement_ok(store, id, new_leaf, n->parent)) return 0;
        n->leaf = keep_leaf(store, new_leaf);
        return 1;
    });
}
