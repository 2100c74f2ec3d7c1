// Doubly linked lists.
#include "core/list.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

// Implements the list calls on a caller-owned header whose nodes carry a stored 1-based index.
// Appending and inserting share one routine that checks limits, allocates and fills a node
// according to the storage mode, and the caller then links it; removing and clearing share the
// matching release routine. Mode and hooks therefore have to stay the same while a list holds
// nodes. Lookup by index relies on the stored numbers, so a batch of unnumbered removals must end
// with list_renumber. Failure causes go to this per-thread variable, while the clipboard sink is
// shared by all threads.
constinit thread_local int list_last_error = LIST_OK;

namespace {

// Counts above this take the array sort; up to it the in-place exchange sort.
constexpr int32_t LIST_EXCHANGE_SORT_MAX = 250;

// Atomic because the sink may be installed on one thread while another copies to the clipboard.
std::atomic<ListClipboardSink> g_clipboard_sink{nullptr};

void* list_alloc_block(const List* list, size_t bytes, uint16_t id) {
    // The hook takes a 32-bit size, so a larger request is refused here instead of being narrowed
    // to a smaller block.
    if (bytes > UINT32_MAX) return nullptr;
    // malloc may return null for 0 bytes; asking for 1 keeps null meaning failure, so an empty
    // item can still be stored.
    if (bytes == 0) bytes = 1;
    if (list->alloc) return list->alloc(static_cast<uint32_t>(bytes), id);
    return std::malloc(bytes);
}

// The hook has to be the partner of the one that allocated the block, so a header's alloc and free
// hooks are set as a pair.
void list_free_block(const List* list, void* block) {
    if (!block) return;
    if (list->free) {
        list->free(block);
    } else {
        std::free(block);
    }
}

// Releases a node and, in mode 1 or when the node owns it, its data.
void list_release_node(const List* list, ListNode* node) {
    // In mode 2 the data field holds the item's own bytes, not a pointer, so it is never released
    // there, even with LIST_FLAG_OWNS_DATA set.
    if ((list->mode == LIST_MODE_COPY || (node->flags & LIST_FLAG_OWNS_DATA)) &&
        list->mode != LIST_MODE_INLINE && node->data) {
        list_free_block(list, node->data);
    }
    list_free_block(list, node);
}

// Makes an unlinked node holding the item; null with list_last_error set on failure.
ListNode* list_make_node(List* list, const void* data, uint32_t size, uint16_t id) {
    // Set up front so that both allocation failures below report it; the other failure paths
    // overwrite it. The callers set LIST_OK after linking.
    list_last_error = LIST_ERR_NOMEM;
    // Compared in 64 bits because count is signed and max_items unsigned. With max_items 3, the
    // fourth item is refused.
    if (list->max_items != 0 && static_cast<int64_t>(list->count) >= static_cast<int64_t>(list->max_items)) {
        list_last_error = LIST_ERR_FULL;
        return nullptr;
    }
    // count and the node indexes are int32_t, so even a list without a limit stops before they
    // would overflow.
    if (list->count == INT32_MAX) {
        list_last_error = LIST_ERR_FULL;
        return nullptr;
    }
    bool copies = list->mode == LIST_MODE_COPY || list->mode == LIST_MODE_INLINE;
    if (copies && !data && size != 0) {
        list_last_error = LIST_ERR_NONE;
        return nullptr;
    }
    size_t bytes = sizeof(ListNode);
    if (list->mode == LIST_MODE_INLINE) {
        // The item starts at the data field and may run past the struct. With 8-byte pointers data
        // is at offset 24 and the node is 32 bytes: a 20-byte item needs 44 bytes, a 5-byte item
        // still gets 32.
        size_t inline_bytes = offsetof(ListNode, data) + static_cast<size_t>(size);
        if (inline_bytes > bytes) bytes = inline_bytes;
    }
    auto* node = static_cast<ListNode*>(list_alloc_block(list, bytes, id));
    if (!node) return nullptr;
    if (list->mode == LIST_MODE_INLINE) {
        // Zeroes the field first, so an item shorter than a pointer leaves zero bytes behind it.
        node->data = nullptr;
        if (size) std::memcpy(&node->data, data, size);
    } else if (list->mode == LIST_MODE_COPY) {
        void* copy = list_alloc_block(list, size, id);
        if (!copy) {
            // The node is not linked yet, so releasing it here leaves the list unchanged.
            list_free_block(list, node);
            return nullptr;
        }
        if (size) std::memcpy(copy, data, size);
        node->data = copy;
    } else {
        node->data = const_cast<void*>(data);
    }
    node->flags = 0;
    node->level = 0;
    // A placeholder: list_append and list_insert give the real index once the node is linked.
    node->index = 0;
    node->next = nullptr;
    node->prev = nullptr;
    return node;
}

void list_merge_sort(void** items, void** scratch, size_t n, ListCompareFn compare, void* arg) {
    // Bottom-up and stable: b is taken before a only when compare(a, b) > 0, so distinct keys land in the
    // same order as the exchange sort, and a comparator that is not a strict order cannot run out of range.
    void** src = items;
    void** dst = scratch;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are clipped to n, so a short last run is merged or just copied. For n =
            // 5 and width 2, the second round has lo 4, mid 5, hi 5 and copies one item.
            size_t mid = lo + width < n ? lo + width : n;
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) dst[k++] = compare(src[i], src[j], arg) > 0 ? src[j++] : src[i++];
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        void** t = src;
        src = dst;
        dst = t;
    }
    // Each pass swaps the two arrays, so after an odd number of passes the result lies in scratch.
    // For n = 5 the widths 1, 2 and 4 make three passes, and it is copied back.
    if (src != items) std::memcpy(items, src, n * sizeof(void*));
}

}  // namespace

// Reads nothing from the header, so it also works on uninitialised memory. Nodes are forgotten,
// not released: a filled list goes through list_clear first.
void list_reset(List* list) {
    assert(list);
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    list->max_items = 0;
    list->mode = LIST_MODE_REF;
    list->alloc = nullptr;
    list->free = nullptr;
    list_last_error = LIST_OK;
}

void list_init(List* list, uint16_t item_size, int16_t mode, uint32_t max_items) {
    list_init_alloc(list, item_size, mode, max_items, nullptr, nullptr);
}

void list_init_alloc(List* list, uint16_t item_size, int16_t mode, uint32_t max_items, ListAllocFn alloc,
                     ListFreeFn free_fn) {
    // Has to come first, since it overwrites the mode, the limit and the hooks set below.
    list_reset(list);
    list->item_size = item_size;
    list->mode = mode;
    list->max_items = max_items;
    list->alloc = alloc;
    list->free = free_fn;
}

void list_clear(List* list) {
    if (!list) return;
    ListNode* node = list->head;
    while (node) {
        // Read before the release, because the node's memory is gone afterwards.
        ListNode* next = node->next;
        list_release_node(list, node);
        node = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    list_last_error = LIST_OK;
}

int list_append(List* list, const void* data, uint32_t size, uint16_t id) {
    if (!list) {
        list_last_error = LIST_ERR_NONE;
        return 0;
    }
    ListNode* node = list_make_node(list, data, size, id);
    if (!node) return 0;
    node->prev = list->tail;
    if (list->tail) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    list->count += 1;
    // The index comes from the count, so it is right only while the numbering is current. After an
    // unnumbered removal of node 2 from 1, 2, 3 the count is 2, and an append would give a second
    // index 3.
    node->index = list->count;
    list_last_error = LIST_OK;
    return 1;
}

int list_append_sized(List* list, const void* data, uint32_t size) {
    return list_append(list, data, size, 0);
}

int list_append_item(List* list, const void* data, uint16_t id) {
    if (!list) {
        list_last_error = LIST_ERR_NONE;
        return 0;
    }
    return list_append(list, data, list->item_size, id);
}

int list_append_data(List* list, const void* data) {
    return list_append_item(list, data, 0);
}

ListNode* list_insert(List* list, ListNode* before, const void* data, uint32_t size, uint16_t id) {
    if (!list || !before || !list->head) {
        list_last_error = LIST_ERR_NONE;
        return nullptr;
    }
    // A node of another list would corrupt both.
    assert(before->prev ? before->prev->next == before : list->head == before);
    ListNode* node = list_make_node(list, data, size, id);
    if (!node) return nullptr;
    // The new node takes over this index and the loop below counts on from it: inserting before
    // node 2 of 1, 2, 3 gives the new node 2 and the old nodes 3 and 4. The tail never changes,
    // since before always follows the new node.
    int32_t index = before->index;
    node->next = before;
    node->prev = before->prev;
    before->prev = node;
    if (node->prev) {
        node->prev->next = node;
    } else {
        list->head = node;
    }
    list->count += 1;
    for (ListNode* n = node; n; n = n->next) n->index = index++;
    list_last_error = LIST_OK;
    return node;
}

ListNode* list_insert_sized(List* list, ListNode* before, const void* data, uint32_t size) {
    return list_insert(list, before, data, size, 0);
}

ListNode* list_insert_item(List* list, ListNode* before, const void* data, uint16_t id) {
    if (!list) {
        list_last_error = LIST_ERR_NONE;
        return nullptr;
    }
    return list_insert(list, before, data, list->item_size, id);
}

ListNode* list_insert_data(List* list, ListNode* before, const void* data) {
    return list_insert_item(list, before, data, 0);
}

ListNode* list_remove(List* list, ListNode* node) {
    // Worked out before the removal, which may empty the list; a rejected call then skips the
    // renumbering.
    const bool removing = list && node && list->head;
    ListNode* result = list_remove_unnumbered(list, node);
    if (removing) list_renumber(list);
    return result;
}

ListNode* list_remove_unnumbered(List* list, ListNode* node) {
    if (!list || !node || !list->head) {
        list_last_error = LIST_ERR_NONE;
        return nullptr;
    }
    assert(node->prev ? node->prev->next == node : list->head == node);
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    // Picked before the release, while the node's links can still be read.
    ListNode* result = node->next ? node->next : node->prev;
    list_release_node(list, node);
    list->count -= 1;
    return result;
}

void list_renumber(List* list) {
    if (!list) return;
    int32_t index = 0;
    for (ListNode* n = list->head; n; n = n->next) n->index = ++index;
    // The count is taken from the walk, which also corrects a header whose count did not match its
    // nodes.
    list->count = index;
}

int list_sort(List* list, ListCompareFn compare, void* arg) {
    if (!list) return 0;
    list_last_error = LIST_OK;
    if (list->mode == LIST_MODE_INLINE) {
        list_last_error = LIST_ERR_INLINE;
        return 0;
    }
    if (!list->head || list->count <= 0) {
        list_last_error = LIST_ERR_NONE;
        return 0;
    }
    assert(compare);
    if (list->count == 1) return 1;

    if (list->count > LIST_EXCHANGE_SORT_MAX) {
        // Walk the nodes rather than trust count, so a header set by hand cannot overrun the array.
        size_t n = 0;
        for (ListNode* node = list->head; node; node = node->next) ++n;
        // One block serves both arrays: the first n entries are the items, the rest is the scratch
        // space. It comes from the runtime heap, not from the list's hooks.
        auto** items = static_cast<void**>(std::malloc(2 * n * sizeof(void*)));
        if (!items) {
            list_last_error = LIST_ERR_NOMEM;
            return 0;
        }
        size_t i = 0;
        for (ListNode* node = list->head; node; node = node->next) items[i++] = node->data;
        list_merge_sort(items, items + n, n, compare, arg);
        i = 0;
        for (ListNode* node = list->head; node; node = node->next) node->data = items[i++];
        std::free(items);
        return 1;
    }

    // After each round of the outer loop, node a holds the item that belongs first among those
    // left. Equal items may change order: 2a, 2b, 1 becomes 1, 2b, 2a. At 250 items this takes up
    // to 31125 comparisons.
    for (ListNode* a = list->head; a; a = a->next) {
        for (ListNode* b = a->next; b; b = b->next) {
            if (compare(a->data, b->data, arg) > 0) {
                void* t = a->data;
                a->data = b->data;
                b->data = t;
            }
        }
    }
    return 1;
}

ListNode* list_first_selected(const List* list) {
    if (!list) return nullptr;
    for (ListNode* n = list->head; n; n = n->next) {
        if (n->flags & LIST_FLAG_SELECTED) return n;
    }
    return nullptr;
}

int list_count_selected(const List* list, ListNode** first_out) {
    // Cleared before the null check, so the caller never reads a stale pointer, even for a null
    // list.
    if (first_out) *first_out = nullptr;
    if (!list) return 0;
    int count = 0;
    for (ListNode* n = list->head; n; n = n->next) {
        if (!(n->flags & LIST_FLAG_SELECTED)) continue;
        if (count == 0 && first_out) *first_out = n;
        ++count;
    }
    return count;
}

void list_clear_selection(List* list) {
    if (!list) return;
    // Masks one bit, so LIST_FLAG_OWNS_DATA and the users' own bits survive.
    for (ListNode* n = list->head; n; n = n->next) n->flags &= static_cast<uint16_t>(~LIST_FLAG_SELECTED);
}

void* list_node_data(const List* list, ListNode* node) {
    if (!node) return nullptr;
    if (list && list->mode == LIST_MODE_INLINE) return &node->data;
    return node->data;
}

void* list_data_at(const List* list, int32_t index) {
    if (!list) return nullptr;
    for (ListNode* n = list->head; n; n = n->next) {
        // Matches the stored index, not the position, and walks from the head, so each lookup
        // costs time in proportion to the list's length.
        if (n->index == index) return list_node_data(list, n);
    }
    return nullptr;
}

int list_copy(List* destination, const List* source) {
    if (!destination || !source || source->mode == LIST_MODE_INLINE || source->item_size == 0) return 0;
    assert(destination != source);
    *destination = *source;
    // The header was copied whole, so for a moment it points at the source's nodes; clearing these
    // fields separates the lists. Nodes the destination held before are not released, so it should
    // come in empty.
    destination->head = nullptr;
    destination->tail = nullptr;
    destination->count = 0;
    // The destination owns its copies, so it stays an own-copy list: clearing it releases them.
    destination->mode = LIST_MODE_COPY;
    for (ListNode* n = source->head; n; n = n->next) {
        // The new nodes start with flags 0, so selection is not carried over. An item with a null
        // data pointer makes the copy fail.
        if (!list_append_data(destination, n->data)) {
            // Saved because list_clear sets the error to LIST_OK.
            int error = list_last_error;
            list_clear(destination);
            list_last_error = error;
            return 0;
        }
    }
    return 1;
}

void list_set_clipboard_sink(ListClipboardSink sink) {
    g_clipboard_sink.store(sink);
}

int util_copy_selected_to_clipboard(const List* list, void* window) {
    if (!list) return 0;
    // Starts at 1 for the final NUL, and each selected text adds its length plus 2 for CR LF: "ab"
    // and "cde" give 1 + 4 + 5 = 10.
    size_t total = 1;
    int selected = 0;
    for (ListNode* n = list->head; n; n = n->next) {
        if (!(n->flags & LIST_FLAG_SELECTED)) continue;
        auto* text = static_cast<const char*>(list_node_data(list, n));
        total += (text ? std::strlen(text) : 0) + 2;
        ++selected;
    }
    if (selected == 0) return 0;
    // Loaded once, so a sink removed by another thread after the null check cannot turn the call
    // into one through null.
    ListClipboardSink sink = g_clipboard_sink.load();
    if (!sink) return 0;
    auto* buffer = static_cast<char*>(std::malloc(total));
    if (!buffer) return 0;
    size_t pos = 0;
    // Has to pick the same nodes and lengths as the sizing loop above, so the texts must not
    // change in between. For "ab" and "cde" pos ends at 9, which leaves the tenth byte for the
    // NUL.
    for (ListNode* n = list->head; n; n = n->next) {
        if (!(n->flags & LIST_FLAG_SELECTED)) continue;
        auto* text = static_cast<const char*>(list_node_data(list, n));
        size_t len = text ? std::strlen(text) : 0;
        if (len) std::memcpy(buffer + pos, text, len);
        pos += len;
        buffer[pos++] = '\r';
        buffer[pos++] = '\n';
    }
    buffer[pos] = '\0';
    int placed = sink(window, buffer, pos);
    std::free(buffer);
    return placed == 1 ? 1 : 0;
}
