// Doubly linked lists: every collection of the system, and the host's message lists, use this one form.
// A list refers to its items (mode 0), owns copies of them (mode 1) or stores them inside its nodes (mode 2).
// Nodes and copies are allocated through the header's hooks, or from the runtime heap when they are null.
// No locking inside: the owner of a shared list holds its own lock around every call, reads included.
#pragma once

#include <cstddef>
#include <cstdint>

// Storage modes.
constexpr int16_t LIST_MODE_REF = 0;     // data is the caller's pointer; never allocated or released
constexpr int16_t LIST_MODE_COPY = 1;    // the list owns a copy of the item, released with the node
constexpr int16_t LIST_MODE_INLINE = 2;  // the item's bytes sit in the node, starting at `data`

// Node flag bits the library acts on; all other bits belong to the list's users.
constexpr uint16_t LIST_FLAG_SELECTED = 0x01;   // read by the selection calls; set only by users
constexpr uint16_t LIST_FLAG_OWNS_DATA = 0x20;  // clear/remove release `data` whatever the mode (modes 0, 1)

// Values of list_last_error.
constexpr int LIST_OK = 0;
constexpr int LIST_ERR_NOMEM = 1;
constexpr int LIST_ERR_FULL = 2;
constexpr int LIST_ERR_NONE = 3;    // no list, no node, or an empty list
constexpr int LIST_ERR_INLINE = 4;  // an inline list cannot be sorted

// Allocation hook: (bytes, allocator id) -> block or null. The module passes ama_alloc.
typedef void* (*ListAllocFn)(uint32_t size, uint16_t id);
// Release hook. The module passes ama_free.
typedef void (*ListFreeFn)(void* block);
// Sort comparison: > 0 when `a` belongs after `b`; `arg` is the caller's context, passed through.
typedef int (*ListCompareFn)(const void* a, const void* b, void* arg);

struct ListNode {
    uint16_t flags;  // LIST_FLAG_*; 0 when made
    uint16_t level;  // free for the user (the list view keeps its tree depth here); 0 when made
    int32_t index;   // 1-based position in the list
    ListNode* next;  // null at the tail
    ListNode* prev;  // null at the head
    void* data;      // the item (modes 0 and 1); in mode 2 the item's first bytes
};

struct List {
    ListNode* head;      // null when empty
    ListNode* tail;      // null when empty
    int32_t count;       // number of nodes
    uint16_t item_size;  // size used by the calls that take none; 0: header never initialised
    uint32_t max_items;  // 0: no limit
    int16_t mode;        // LIST_MODE_*
    ListAllocFn alloc;   // null: runtime heap (the id is ignored)
    ListFreeFn free;     // null: runtime heap
};

// Cause of the last failure on the calling thread (LIST_OK, LIST_ERR_*); meaningful right after a call.
extern constinit thread_local int list_last_error;

// Empties the header (head, tail, count, max_items, mode, hooks); item_size stays; error := 0.
void list_reset(List* list);
// list_reset, then sets the three values; hooks null (runtime heap).
void list_init(List* list, uint16_t item_size, int16_t mode, uint32_t max_items);
// list_reset, then sets all five values.
void list_init_alloc(List* list, uint16_t item_size, int16_t mode, uint32_t max_items, ListAllocFn alloc,
                     ListFreeFn free_fn);
// Releases every node (and its data in mode 1 or with LIST_FLAG_OWNS_DATA); keeps settings and hooks.
void list_clear(List* list);

// Append at the tail. Returns 1, or 0 with list_last_error set (the list is unchanged).
// Mode 1 copies `size` bytes, mode 2 stores them in the node; the node and the copy get allocator id `id`.
int list_append(List* list, const void* data, uint32_t size, uint16_t id);
int list_append_sized(List* list, const void* data, uint32_t size);  // id 0
int list_append_item(List* list, const void* data, uint16_t id);     // size item_size
int list_append_data(List* list, const void* data);                  // size item_size, id 0

// Insert in front of `before`, a node of this list. Returns the new node, or null with list_last_error set
// (a null list or null `before` gives LIST_ERR_NONE). Indexes from the new node on are renumbered.
ListNode* list_insert(List* list, ListNode* before, const void* data, uint32_t size, uint16_t id);
ListNode* list_insert_sized(List* list, ListNode* before, const void* data, uint32_t size);
ListNode* list_insert_item(List* list, ListNode* before, const void* data, uint16_t id);
ListNode* list_insert_data(List* list, ListNode* before, const void* data);

// Unlinks and releases `node` (with its data in mode 1 or with LIST_FLAG_OWNS_DATA), then renumbers.
// Returns the node that followed it, or the new tail when it was the tail, or null when the list became
// empty. Null with LIST_ERR_NONE for a null or empty list or a null node.
ListNode* list_remove(List* list, ListNode* node);

// As list_remove, but leaves the other nodes' indexes as they are, so that a batch of removals costs what it
// removes: the caller renumbers (list_renumber) once after the batch. The count is kept current.
ListNode* list_remove_unnumbered(List* list, ListNode* node);

// Sets index 1, 2, ... from the head and count to the number of nodes. A null list is ignored.
void list_renumber(List* list);

// Sorts by moving the data pointers between the nodes (indexes and flags stay with the positions).
// Returns 1, or 0: null list, empty list (LIST_ERR_NONE), inline list (LIST_ERR_INLINE), no memory
// (LIST_ERR_NOMEM; the list is unchanged). Safe on several threads at once for different lists.
int list_sort(List* list, ListCompareFn compare, void* arg);

// The first node with LIST_FLAG_SELECTED, or null (also for a null list).
ListNode* list_first_selected(const List* list);
// Number of selected nodes; `first_out`, when not null, receives the first of them or null.
int list_count_selected(const List* list, ListNode** first_out);
// Clears LIST_FLAG_SELECTED on every node.
void list_clear_selection(List* list);

// The item of `node`: its data pointer, or in mode 2 the address of the inline bytes.
void* list_node_data(const List* list, ListNode* node);
// The item of the node whose index equals `index` (as list_node_data), or null when there is none.
void* list_data_at(const List* list, int32_t index);

// Makes `destination` an own-copy (mode 1) list with the source's settings and hooks holding a copy of
// each item (item_size bytes). Returns 1, or 0 when an argument is null, the source is inline or has
// item_size 0 (destination untouched), or a copy failed (destination left empty, copies released).
int list_copy(List* destination, const List* source);

// Receives the text for the clipboard (NUL-terminated, `length` bytes before the NUL; copy it).
// Returns 1 when the text was placed, 0 when the clipboard could not be opened.
typedef int (*ListClipboardSink)(void* window, const char* text, size_t length);
// Installs the clipboard sink (null: none, so every clipboard copy answers 0). Safe from any thread.
void list_set_clipboard_sink(ListClipboardSink sink);
// Hands the selected texts of a list of NUL-terminated texts, each followed by CR LF, to the sink for
// `window`. Returns 1 when placed; 0 when nothing is selected (the sink is not called), no memory, or no
// sink is installed or the sink refused.
int util_copy_selected_to_clipboard(const List* list, void* window);
