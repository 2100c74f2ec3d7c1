// Folder tree lookup and names: full names built from the host's parent links, lookup by full name,
// folder identity and the LIST/LSUB wildcard match.
#include "server/mail/fold.h"

#include <strings.h>

#include <cassert>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/str.h"
#include "server/proto/module_state.h"

namespace {

// Names of at most this many characters are matched with a row on the stack.
constexpr size_t MATCH_STACK_ROW = FOLD_NAME_SIZE;

// A name that can end the full name of an entry with leaf `leaf`: the leaf, or '/' and the leaf at its
// end. Saves the parent walk for entries that cannot match.
bool may_end_with_leaf(const char* name, size_t length, const char* leaf) {
    if (leaf == nullptr) return false;
    const size_t leaf_length = std::strlen(leaf);
    if (leaf_length > length || std::strcmp(name + length - leaf_length, leaf) != 0) return false;
    return leaf_length == length || name[length - leaf_length - 1] == FOLD_DELIMITER;
}

bool has_control_bytes(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

}  // namespace

int fold_is_inbox(const char* name) {
    return name != nullptr && strcasecmp(name, FOLD_INBOX) == 0 ? 1 : 0;
}

int imap_folder_path(StoreContext* store, const char* delimiter, const FolderEntry* entry, char* out,
                     size_t out_size) {
    assert(delimiter != nullptr && entry != nullptr);
    if (out_size == 0) return -1;
    out[0] = '\0';
    if (g_host == nullptr || g_host->host_folder_parent == nullptr || entry->leaf == nullptr) return -1;

    // The leaves from the entry up to the top; the depth bound also ends a cycle in the parent links.
    const char* leaves[FOLD_DEPTH_MAX];
    int depth = 0;
    leaves[depth++] = entry->leaf;
    FolderEntry parent{};
    for (int32_t id = entry->parent_id; g_host->host_folder_parent(store, id, &parent) != 0;
         id = parent.parent_id) {
        if (depth == FOLD_DEPTH_MAX || parent.leaf == nullptr) return -1;
        leaves[depth++] = parent.leaf;
    }

    const size_t delimiter_length = std::strlen(delimiter);
    size_t n = 0;
    for (int i = depth - 1; i >= 0; i--) {
        const size_t joint = i < depth - 1 ? delimiter_length : 0;
        const size_t leaf_length = std::strlen(leaves[i]);
        if (n + joint + leaf_length >= out_size) {
            out[0] = '\0';
            return -1;
        }
        std::memcpy(out + n, delimiter, joint);
        std::memcpy(out + n + joint, leaves[i], leaf_length);
        n += joint + leaf_length;
    }
    out[n] = '\0';
    return depth > 1 ? 1 : 0;
}

int imap_folder_full_name(StoreContext* store, const FolderEntry* entry, char* out, size_t out_size) {
    return imap_folder_path(store, FOLD_DELIMITER_TEXT, entry, out, out_size) >= 0 ? 1 : 0;
}

int imap_find_folder(StoreContext* store, const char* name, FolderEntry* entry_out) {
    assert(entry_out != nullptr);
    if (name == nullptr || name[0] == '\0' || g_host == nullptr || g_host->host_folder_entry == nullptr)
        return 0;
    const size_t length = strnlen(name, FOLD_NAME_SIZE);
    // No folder holds a control byte (an inexact decoding leaves one) or a name this long.
    if (length >= FOLD_NAME_SIZE || has_control_bytes(name)) return 0;

    FolderEntry entry{};
    if (fold_is_inbox(name)) {
        if (g_host->host_folder_entry(store, 0, -1, &entry) < 1) return 0;
        *entry_out = entry;
        return 1;
    }
    char full[FOLD_NAME_SIZE];
    for (int index = 0; index < INT_MAX && g_host->host_folder_entry(store, 0, index, &entry) >= 1; index++) {
        if (!may_end_with_leaf(name, length, entry.leaf)) continue;
        if (imap_folder_full_name(store, &entry, full, sizeof full) == 1 && std::strcmp(full, name) == 0) {
            *entry_out = entry;
            return 1;
        }
    }
    return 0;
}

int imap_wildcard_match(const char* pattern, const char* name) {
    if (pattern == nullptr || name == nullptr) return 0;
    // row[j]: the pattern so far matches the first j characters of the name. One pass per pattern
    // character, so the cost is pattern length times name length whatever the wildcards.
    const size_t length = std::strlen(name);
    uint8_t stack_row[MATCH_STACK_ROW + 1];
    std::unique_ptr<uint8_t[]> heap_row;
    uint8_t* row = stack_row;
    if (length > MATCH_STACK_ROW) {
        heap_row.reset(new (std::nothrow) uint8_t[length + 1]);
        if (!heap_row) return 0;
        row = heap_row.get();
    }
    std::memset(row, 0, length + 1);
    row[0] = 1;
    for (const char* p = pattern; *p; p++) {
        bool any = false;
        if (*p == '*') {
            uint8_t reached = 0;
            for (size_t j = 0; j <= length; j++) {
                reached |= row[j];
                row[j] = reached;
            }
            any = reached != 0;
        } else if (*p == '%') {
            any = row[0] != 0;
            for (size_t j = 1; j <= length; j++) {
                row[j] |= row[j - 1] && name[j - 1] != FOLD_DELIMITER;
                any |= row[j] != 0;
            }
        } else {
            const char want = str_toupper_cp437(*p);
            for (size_t j = length; j >= 1; j--) {
                row[j] = row[j - 1] && str_toupper_cp437(name[j - 1]) == want;
                any |= row[j] != 0;
            }
            row[0] = 0;
        }
        if (!any) return 0;
    }
    return row[length] ? 1 : 0;
}

int fold_same_folder(const Folder* a, const Folder* b) {
    if (a == nullptr || b == nullptr) return 0;
    return a == b || strncasecmp(a->name, b->name, HOST_FOLDER_NAME_SIZE) == 0 ? 1 : 0;
}

int fold_same_entry(const FolderEntry* a, const FolderEntry* b) {
    return a != nullptr && b != nullptr && a->id == b->id ? 1 : 0;
}
