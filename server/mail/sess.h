// Coordination between the live sessions: the session list, the notices that one session's change queues for
// the other sessions on the same mailbox, their delivery at the points where IMAP allows untagged replies,
// and UID assignment from one next-UID value shared by all sessions on a mailbox. Also owns the module's
// session-list, login and blacklist locks. Every function here may be called from any session thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dlcs.h"
#include "core/list.h"
#include "server/host_api.h"
#include "tcp/tcp.h"

struct ImapSession;
struct UidmapLater;

// Size of the buffer that sess_queue_printf and sess_broadcast_printf format into (line end included).
constexpr int SESS_QUEUE_LINE_SIZE = 512;
// Longest piece of a queued line that sess_send_pending reads at once.
constexpr int SESS_PENDING_READ_MAX = 510;
// Most bytes of notices kept queued for one session. A line that would pass it drops the queue and marks the
// session (`pending_overflow`): its client is not taking what it is sent, so the session is ended with
// SESS_OVERFLOW_BYE, and a history line names it.
constexpr int64_t SESS_PENDING_MAX = int64_t(4) << 20;
// The last line of a session ended for its notice queue.
constexpr const char* SESS_OVERFLOW_BYE =
    "* BYE Too many changes waiting to be reported - terminating connection.\r\n";

// Session-list lock ("deadlock.ki1.log"): the list, `pending` streams, UID assignment. Re-entrant.
// Lock order: the user's store lock (host_store_begin), then the session-list lock, then the status lock
// (conn_list_lock); the login lock is taken alone (inside it run only host slots, which take the host's own
// locks). The UID map's file lock and then its header lock (uidmap.cpp) come below the store lock and the
// session-list lock, and nothing else is taken under them. Nothing is written to the network, and nothing
// synced to disk, while any of these module locks is held: a session that waits for a slow client or a slow
// disk holds none that other sessions need.
extern DlcsSection sess_list_lock;
// The session list: items are ImapSession pointers (by reference, nodes AMA_ID_SESSION_NODE).
// Guarded by sess_list_lock; every read and change of it, of the sessions' `pending`, `folder` as seen by
// others, `next_uid` of others and messages' UIDs happens under that lock.
extern List sess_list ZZ_GUARDED_BY(sess_list_lock);
// Login lock ("deadlock.ki2.log"): login and logout (site tags DLCS_TAG_AUTHENTICATE/LOGIN/LOGOUT).
extern DlcsSection sess_login_lock;
// Blacklist lock ("deadlock.ki3.log"): the short-term blacklist.
extern DlcsSection sess_blacklist_lock;

// Creates the three locks (1200000 ms, poll 0) and sets up the empty session list. Returns 1.
// Called last by kpmi_init; a second call does nothing and returns 1.
int sess_init();

// Ends what sess_init made: clears the list (closing any left-over `pending` streams is the sessions' own
// business) and deletes the three locks. Only after every session thread has ended (module unload).
void sess_term();

// Adds `session` to the tail of the session list under the session-list lock, entered with `site_tag`
// (DLCS_TAG_SESSION_JOIN). Returns 1, or 0 when no node could be allocated (the session is then not listed).
int sess_join(ImapSession* session, uint32_t site_tag);

// Removes `session`'s reference from the list under the session-list lock (site_tag
// DLCS_TAG_SESSION_LEAVE_EARLY or DLCS_TAG_SESSION_LEAVE_END) and, still under it, closes and clears the
// session's `pending` stream: once off the list nobody can queue for it. A session not on the list is fine.
void sess_leave(ImapSession* session, uint32_t site_tag);

// Appends `text` (a whole line with its line end) to the `pending` stream of every listed session other than
// `except` whose `folder` is `folder`, opening a MEMFILE stream where none exists; a session whose stream
// cannot be opened misses the line. A session whose queue would pass SESS_PENDING_MAX loses it and is marked
// to end (history line: "Session of ... ended"). Returns the number of sessions on the folder (except
// excluded). `caller` plays no part. A null folder or text queues nothing and returns 0.
int sess_queue_line(ImapSession* caller, ImapSession* except, Folder* folder, const char* text);

// Formats into SESS_QUEUE_LINE_SIZE bytes and calls sess_queue_line. The format must end the line itself;
// a text that does not fit (511 characters with its line end) is queued to no one and the result is 0.
int sess_queue_printf(ImapSession* caller, ImapSession* except, Folder* folder, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// As sess_queue_printf for every session on the folder, none excepted. Returns the count.
int sess_broadcast_printf(ImapSession* caller, Folder* folder, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sends this session's news: with a mailbox selected "* %d EXISTS" when the count grew, the UIDNEXT line
// when `next_uid` changed, then the queued lines in order; then drops the queue (also with no mailbox
// selected). The queue is taken off the session under the session-list lock and written after it, so a
// client that does not read stalls only its own session. Returns 1; 0 after a failed write (the unsent queue
// goes back in front of what was queued meanwhile, and the announced values stay as they were), and 0 at
// once, sending nothing, for a session marked to end for its queue (sess_overflowed).
int sess_send_pending(TcpConnection connection, ImapSession* session);

// True when the session's notice queue passed SESS_PENDING_MAX: the session thread sends SESS_OVERFLOW_BYE
// and ends the session.
bool sess_overflowed(ImapSession* session);

// Gives UIDs to the messages at the end of `folder` that have none, numbered from the `next_uid` of the
// first listed session on the folder, and makes every later session on the folder share the new next UID,
// all under the session-list lock; then, after it, records the new UIDs in the folder's UID map (appended:
// uidmap_append). Nothing happens when the newest message already has a UID, or when the new messages would
// need a UID past 2^32 - 2 (UIDs never wrap). The caller holds the user's store lock (host_store_begin),
// which keeps the folder's list and its map file to this thread until the map is written. With `later_out`
// the appended map is synced by the caller after the store lock (uidmap_append's rules; null: nothing to
// do).
void sess_assign_new_uids(Folder* folder, UidmapLater** later_out = nullptr);

// The first listed session other than `except` (may be null) that has `folder` selected, or null. Takes the
// session-list lock; sess_mailbox_in_use_locked is the same for a caller that holds it.
ImapSession* sess_mailbox_in_use(Folder* folder, ImapSession* except);
ImapSession* sess_mailbox_in_use_locked(Folder* folder, ImapSession* except) ZZ_REQUIRES(sess_list_lock);

// Removal that CLOSE could not make while other sessions had the folder selected (their numbering must not
// change under them): the UIDs of the messages it would have removed, kept per folder (with its name and
// UIDVALIDITY) under the session-list lock until the last session leaves the folder.
// Adds `count` UIDs for `folder` under `validity`, merged with those already kept (a different validity
// replaces them). Returns the number of UIDs now kept for the folder.
size_t sess_defer_removal(Folder* folder, uint32_t validity, const uint32_t* uids, size_t count);
// When no listed session other than `except` has `folder` selected: moves the UIDs kept for it (ascending)
// into *uids_out and their UIDVALIDITY into *validity_out, and forgets them; returns their number. 0 (and
// nothing moved) when none are kept or another session still has the folder selected.
size_t sess_take_deferred(Folder* folder, ImapSession* except, uint32_t* validity_out,
                          std::vector<uint32_t>* uids_out);
