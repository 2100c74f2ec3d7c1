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

// Size of the buffer that sess_queue_printf and sess_broadcast_printf format into (line end included).
constexpr int SESS_QUEUE_LINE_SIZE = 512;
// Longest piece of a queued line that sess_send_pending reads at once.
constexpr int SESS_PENDING_READ_MAX = 510;

// The session list: items are ImapSession pointers (by reference, nodes AMA_ID_SESSION_NODE).
// Guarded by sess_list_lock; every read and change of it, of the sessions' `pending`, `folder` as seen by
// others, `next_uid` of others and messages' UIDs happens under that lock.
extern List sess_list;
// Session-list lock ("deadlock.ki1.log"): the list, `pending` streams, UID assignment. Re-entrant.
extern DlcsSection sess_list_lock;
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
// cannot be opened misses the line. Returns the number of sessions on the folder (except excluded).
// `caller` plays no part. A null folder or text queues nothing and returns 0.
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
// selected). Returns 1, or 0 after a failed write (the queue and the announced values then stay as they
// were).
int sess_send_pending(TcpConnection connection, ImapSession* session);

// Gives UIDs to the messages at the end of `folder` that have none, numbered from the `next_uid` of the
// first listed session on the folder, records the new UIDs in that session's UID map (appended:
// uidmap_append_session) and makes every later session on the folder share the new next UID. Nothing happens
// when the newest message already has a UID, or when the new messages would need a UID past 2^32 - 2 (UIDs
// never wrap). Takes the session-list lock, which the UID map's save takes again on the same thread.
void sess_assign_new_uids(Folder* folder);

// The first listed session other than `except` (may be null) that has `folder` selected, or null.
ImapSession* sess_mailbox_in_use(Folder* folder, ImapSession* except);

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
