// The user's folder tree as clients name it: full hierarchical names built from the host's tree entries,
// the entry for a full name, the identity of two folders, and the LIST/LSUB wildcard match. Names here are
// in the host's 8-bit form (decoded with mutf7_decode_name first). The caller holds the user's store
// (host_store_begin); every host call goes through g_host.
#pragma once

#include <cstddef>

#include "server/host_api.h"

// The hierarchy delimiter, joining the levels of a full name ("%c" of every LIST and LSUB reply).
constexpr char FOLD_DELIMITER = '/';
constexpr const char* FOLD_DELIMITER_TEXT = "/";
// The name of the user's inbox, recognised without regard to case.
constexpr const char* FOLD_INBOX = "INBOX";
// Most levels of a full name; a deeper chain of parents (or a cycle in them) builds no name.
constexpr int FOLD_DEPTH_MAX = 32;
// Buffer size for a full name (terminator included); imap_find_folder builds into one of these.
constexpr size_t FOLD_NAME_SIZE = 512;

// 1 when `name` is "INBOX" in any case, else 0 (null included).
int fold_is_inbox(const char* name);

// Writes the full name of `entry` (its ancestors' leaves and its own, joined with '/') into out
// (out_size bytes). Returns 1 built; 0 when it does not fit, is deeper than FOLD_DEPTH_MAX levels (a
// cycle in the host's parent links ends here) or a level has no leaf; out is then empty.
int imap_folder_full_name(StoreContext* store, const FolderEntry* entry, char* out, size_t out_size);

// The worker of imap_folder_full_name with the joining text `delimiter`. Returns 1 when the entry has a
// parent, 0 when it is top level, -1 when the name could not be built (out then empty).
int imap_folder_path(StoreContext* store, const char* delimiter, const FolderEntry* entry, char* out,
                     size_t out_size);

// Finds the entry whose full name is `name`: "INBOX" in any case is the inbox; any other name is
// compared exactly. Fills *entry_out and returns 1 when found; 0 when not (also for an empty name, one
// holding control bytes such as MUTF7_NO_NAME, or one longer than FOLD_NAME_SIZE - 1).
int imap_find_folder(StoreContext* store, const char* name, FolderEntry* entry_out);

// 1 when `name` matches the LIST/LSUB `pattern`, else 0. '*' matches any run of characters, '%' any run
// without '/', other characters match after str_toupper_cp437 on both sides. Runs in time proportional to
// pattern length times name length.
int imap_wildcard_match(const char* pattern, const char* name);

// The identity of mailboxes: 1 when `a` and `b` name the same mailbox (the same object, or folder names
// equal without regard to case), 0 otherwise or when either is null.
int fold_same_folder(const Folder* a, const Folder* b);

// 1 when two tree entries are the same entry (equal ids), 0 otherwise or when either is null.
int fold_same_entry(const FolderEntry* a, const FolderEntry* b);
