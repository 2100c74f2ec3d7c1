// The UID map: the file beside each folder that keeps its UIDVALIDITY, the next UID to give, and each
// message's UID and \Deleted mark by file name ("V n", "N n", then "U uid name" or "X uid name" per message
// in sequence order; values as signed 32-bit decimals). Read at SELECT, in part by STATUS, written after new
// UIDs are given, after a changed \Deleted mark, after EXPUNGE and CLOSE and at a session's end. Whole saves
// replace the file atomically; new UIDs and changed marks are appended to it ("N n" then their lines, where
// the later line of a name holds), and an N line cut short at the end (a torn append) is ignored. A damaged
// file is rebuilt with a greater UIDVALIDITY; every new or rebuilt map takes one above all that the user's
// store has issued (uidmap_new_validity). Callers hold the user's store lock (host_store_begin).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/host_api.h"

struct ImapSession;
struct stat;

// Size of a UID map path (NUL included); a longer one cannot be made.
constexpr size_t UIDMAP_PATH_SIZE = 256;
// Longest line read from a map file; the rest of a longer line is skipped.
constexpr int UIDMAP_LINE_MAX = 255;
// Above this many messages the load finds names through a sorted index instead of a linear search.
constexpr int UIDMAP_INDEX_MIN = 50;
// Name of the inbox's map (the host gives the inbox an empty file name) and the extension of every map.
constexpr const char* UIDMAP_INBOX_NAME = "_INBOX_";
constexpr const char* UIDMAP_EXTENSION = ".WNM";

// The map's path into out (size bytes): the folder's directory joined with its file name ("_INBOX_" when
// empty), the extension replaced by ".WNM". Returns 1, or 0 with out empty when the host gives no directory
// or the path does not fit.
int uidmap_file_name(Folder* folder, char* out, size_t size);

// Reads the folder's map, opening the folder first when it is not loaded (and releasing it afterwards): UIDs
// from the file, new UIDs for messages it does not list, the list sorted by UID, and the map saved when
// anything changed. Nothing is read when the loaded folder's messages already carry what the file gives
// them: the file unchanged (a stat) and the host's list generation the same since it was last read or
// written, so a load of an unchanged folder costs the same for any size. A missing or damaged file is rebuilt
// (UIDs 1.. in list order). The outputs receive the UIDVALIDITY and the next UID; null outputs mean the
// session's `uidvalidity` and `next_uid`. Returns 1 loaded, 0 when the folder cannot be opened (outputs
// untouched).
int uidmap_load(ImapSession* session, Folder* folder, uint32_t* validity_out, uint32_t* next_uid_out);

// The values for the session's selected folder: copied from another session that has it selected (under the
// session-list lock; no file is read), else uidmap_load. Null outputs as uidmap_load. Returns 1/0 as it does.
int uidmap_get(ImapSession* session, uint32_t* validity_out, uint32_t* next_uid_out);

// Writes the folder's map: V, N, then one line per message that has a UID, X for \Deleted, else U. With
// `force` 0 nothing is written while another session has the folder selected (that one saves it). Nothing
// is written either while the file, unchanged since, already gives the messages what they carry (the host's
// list generation unchanged, no mark changed since it was read or written). A write that fails leaves the
// old file and adds a history line. Returns 0 (nothing written) when validity or next
// UID is 0; otherwise 1, also when the file was not written.
int uidmap_save(ImapSession* session, Folder* folder, int force, uint32_t validity, uint32_t next_uid);

// The folder's messages may no longer be what its map file gives them (a change of marks that could not be
// written): the next load reads the file again and the next save writes it whole.
void uidmap_forget_kept(Folder* folder);

// uidmap_save of the session's folder with its `uidvalidity` and `next_uid`. Returns 0 without writing when
// any of the three is null or 0. May run under the session-list lock (UID assignment), which it re-enters.
int uidmap_save_session(ImapSession* session, int force);

// A forced whole save of the session's folder (its \Deleted marks made durable before a command's OK) that
// reports the write. Returns 1 written, 0 not written (no folder or values, no path, or the write failed:
// the history says why).
int uidmap_save_written(ImapSession* session);

// Map work that a command leaves for after the store lock (the sync of appended lines, or a whole save to
// write). Whoever receives one runs it with uidmap_later_finish once it has let the store lock go, or gives
// it up with uidmap_later_free.
struct UidmapLater;

// Runs and frees `later` (null: nothing to do). A whole save is written into a new file and synced, then put
// in place unless the map was written since it was taken (the newer file stands: it holds every UID the
// save does). Returns 1 done or superseded; 0 when a step failed: the history names the map and the reason,
// what was kept of the file is dropped, and after a failed sync the map's next write is a whole save.
int uidmap_later_finish(UidmapLater* later);
// Frees `later` without running it (null: nothing); the map's next write is a whole save.
void uidmap_later_free(UidmapLater* later);

// A whole save of the session's folder, as uidmap_save_session(session, 1) would make it, taken now (the
// caller holds the store lock) and left for uidmap_later_finish. Null when nothing is to be written (no
// folder or values, no path: logged as uidmap_save does; or the file already gives the messages what they
// carry). The caller owns the result.
UidmapLater* uidmap_save_later(ImapSession* session);
// The caller's hold of the save's folder (host_folder_open) passes to `later`: it is given back
// (host_folder_release) once the save has been run or freed, so the folder is not deleted under the write.
void uidmap_later_hold(UidmapLater* later);

// Makes the \Deleted marks of the `count` messages in `changed` (of the session's folder, with UIDs) durable
// at the cost of those messages: their lines are appended to the map (or, past the append's rules, the map
// is saved whole, synced). An appended file is not synced here: its sync goes to *later_out (null when
// nothing is left to do) for the caller to run once it has let the store lock go. Returns 1 written, 0 not
// (the history says why).
int uidmap_mark_written(ImapSession* session, Message* const* changed, size_t count, UidmapLater** later_out);

// Carries \Deleted to the `count` messages just added at the end of `folder` (marks[i] non-zero for the
// i-th of them, in the order they were added), before they have UIDs. With a session on the folder the
// caller's sess_assign_new_uids then records them with their marks; without one the folder's map is loaded
// now, which numbers them and saves the map with the marks. The caller holds the user's store lock.
// Returns 1 done (also when no mark is set), 0 when the folder cannot be opened.
int uidmap_mark_new(ImapSession* session, Folder* folder, const uint8_t* marks, size_t count);

// Records the UIDs just given to the messages from `first_new` to the end of the session folder's list: an
// "N" line with the session's `next_uid`, then their U or X lines, appended to the file and synced, so the
// cost follows the new messages. A whole forced save (uidmap_save_session(session, 1)) is made instead when
// the file is missing, does not start with the session's V line, does not end with a line end, would grow
// past twice a whole save, or the append fails. Returns as uidmap_save_session.
int uidmap_append_session(ImapSession* session, ListNode* first_new);

// The same for `folder` with the given UIDVALIDITY and next UID, for a caller that holds no session record
// of the folder (UID assignment, after the session-list lock). Returns 0 without writing when `folder` or
// `first_new` is null or a value is 0, else 1. With `later_out` an appended file is not synced here: its
// sync goes there for the caller to run after the store lock (null when nothing is left to do; a whole
// save is synced as always).
int uidmap_append(Folder* folder, ListNode* first_new, uint32_t validity, uint32_t next_uid,
                  UidmapLater** later_out = nullptr);

// STATUS's view of any folder: the session's own values when `folder` is its selected folder (names equal
// without regard to case), those of another session that has it selected, else the file's header and its
// count of message lines, read once and kept while a stat finds the file unchanged (the module's own writes
// keep them current), so a STATUS costs the same for any size of folder; a missing file, one without valid V
// and N lines, or one that holds fewer messages than the folder is loaded (uidmap_load, which writes it).
// Only the non-null outputs are written. Returns 0 when both are null or the folder cannot be opened, else 1.
int uidmap_read_header(ImapSession* session, Folder* folder, uint32_t* validity_out, uint32_t* next_uid_out);

// Site tag of the lock of the map headers that STATUS keeps (a leaf lock: nothing is taken under it).
constexpr uint32_t DLCS_TAG_UIDMAP_HEADER = 0x1052;
// Site tag of the map file lock (appends, and renames onto a map path; taken inside the store lock, only
// the header lock under it).
constexpr uint32_t DLCS_TAG_UIDMAP_FILE = 0x1053;

// Tests only: a function that may rewrite what a stat of a map file gives (as a file system whose clock
// ticks coarsely would), set before any session runs; null for none.
typedef void (*UidmapStatFn)(const char* path, struct stat* st);
void uidmap_set_stat_hook(UidmapStatFn hook);
// Tests only: the fsync of appended lines left for after the store lock (0 synced, -1 with errno set);
// null for fsync itself.
typedef int (*UidmapSyncFn)(int fd);
void uidmap_set_sync_hook(UidmapSyncFn hook);

// The user's UIDVALIDITY counter, in the user's mail directory (host_user_directory): "L n", the last
// UIDVALIDITY that a new or rebuilt map of this user took, replaced atomically.
constexpr const char* UIDMAP_COUNTER_NAME = "IMAPUIDV.WM";

// A UIDVALIDITY for a new or rebuilt map of the session's user: max(now, last + 1, above + 1), where last
// is the user's counter (a missing one counts as 0) and `above` a value it must exceed (0: none); the
// counter then holds it. So a name never sees a UIDVALIDITY again, even when a folder is deleted and made
// anew within one second. A counter that cannot be read or written gets a history line (the value is still
// given). The caller holds the user's store lock, which serialises the counter's readers and writers.
uint32_t uidmap_new_validity(ImapSession* session, uint32_t above);

// A number that changes whenever a load sorts a folder's list by UID, which moves sequence numbers without
// the host's list generation changing.
uint64_t uidmap_order_epoch();

// The current calendar time in seconds, low 32 bits: where a new UIDVALIDITY starts. Goes through the
// clock set by uidmap_set_clock.
uint32_t uidmap_now();
// Replaces the clock of uidmap_now (tests); null restores the system clock.
typedef uint32_t (*UidmapClockFn)();
void uidmap_set_clock(UidmapClockFn clock);

// Compare routines (ListCompareFn form; `arg` unused). Two Message pointers by file name without regard to
// case; a file name (const char*) against a Message pointer the same way; two Message pointers by UID
// (unsigned, ascending). Each returns < 0, 0 or > 0.
int uidmap_compare_names(const void* a, const void* b, void* arg);
int uidmap_compare_name_key(const void* name, const void* message, void* arg);
int uidmap_compare_uids(const void* a, const void* b, void* arg);
