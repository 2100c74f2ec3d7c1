// The user's subscription list: the session's `subscriptions` (texts by reference, names in their decoded
// 8-bit form) and the file IMAPSUB.WM in the user's mail directory, one name per line. Every change re-reads
// the file, changes it and replaces it atomically under fold_subs_lock, so two sessions of one user never
// overwrite each other's changes; a change that cannot be saved is undone. Callers hold the user's store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dlcs.h"

struct ImapSession;

// Name of the subscription file in the user's mail directory.
constexpr const char* FOLD_SUBS_FILE = "IMAPSUB.WM";
// Longest name a line of the file holds; a longer line (or one holding a NUL byte) is damaged and skipped.
constexpr int FOLD_SUBS_LINE_MAX = 254;
// Size of the file's path (NUL included); a longer one cannot be made.
constexpr size_t FOLD_SUBS_PATH_SIZE = 1024;

// Site tags of fold_subs_lock: reading the file, changing it.
constexpr uint32_t DLCS_TAG_SUBS_READ = 0x1050;
constexpr uint32_t DLCS_TAG_SUBS_CHANGE = 0x1051;
// Guards every read and replacement of a subscription file ("deadlock.ki1.log"). Re-entrant. Never held
// while a reply is written.
extern DlcsSection fold_subs_lock;

// Re-reads the file into the session's list (set up first when it is not; emptied when it is): every line
// up to FOLD_SUBS_LINE_MAX characters, CR and LF stripped, an empty line an empty name. Damaged lines are
// skipped with a history line. Returns 1 loaded; 0 no directory or no file; -1 the file is there but cannot
// be read. The list is set up in every case (and empty unless 1).
int fold_subs_load(ImapSession* session);

// Replaces the file with the session's list, one "%s\n" line per name (written to a temporary file beside
// it, synced, renamed); an empty list deletes the file. Returns 1 written, deleted, or nothing to do (list
// not set up); 0 no directory, or the file could not be written (the old file is then left as it was).
int fold_subs_save(ImapSession* session);

// SUBSCRIBE: re-reads the file and, unless a name equal to `name` without regard to case is there, appends
// a copy and saves. Returns 1 added and saved; 0 already subscribed (nothing written); -1 the file could
// not be read or saved (the file and the list then hold what the file held).
int fold_subs_add(ImapSession* session, const char* name);

// UNSUBSCRIBE and DELETE: re-reads the file, removes the first name equal to `name` without regard to case
// and saves. Returns 1 removed and saved; 0 not subscribed; -1 the file could not be read or saved (the
// subscription is then kept, in the file and in the list).
int fold_subs_remove(ImapSession* session, const char* name);

// Releases every name and empties the list, which stays set up; a list never set up is left as it is.
// The file is not touched. Returns 1.
int fold_subs_free(ImapSession* session);

// The full path of the user's subscription file into out (size bytes). Returns 1, or 0 with out empty when
// the host gives the user no directory or the path does not fit.
int fold_subs_path(const ImapSession* session, char* out, size_t size);
