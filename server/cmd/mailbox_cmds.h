// The mailbox selection and folder management commands: SELECT, EXAMINE, CLOSE, EXPUNGE (a session's
// selected mailbox) and CREATE, DELETE, RENAME (the user's folder tree). Each handler takes its arguments as
// tokens from the session's parse position and answers with the session's `tag`. The session thread calls
// them with the user's store lock held (host_store_begin); every host call goes through g_host.
#pragma once

#include <cstdint>

#include "server/mail/fold.h"
#include "tcp/tcp.h"

struct ImapSession;

// Longest mailbox name a command takes (SELECT, EXAMINE, CREATE, DELETE) and the longest of RENAME's two.
constexpr int MBOX_NAME_MAX = 255;
constexpr int MBOX_RENAME_NAME_MAX = 239;
// Size of a decoded name (mutf7_decode_name), terminator included.
constexpr int MBOX_DECODED_SIZE = 255;
// A SELECT or EXAMINE name that decodes to this many characters or more is an attack.
constexpr int MBOX_ATTACK_LENGTH = 254;
// Source and level of the host log line of a CREATE whose name exists already.
constexpr int MBOX_HOST_LOG_SOURCE = 13200;
constexpr int MBOX_HOST_LOG_LEVEL = 20;

// SELECT name / EXAMINE name. Returns 1 when the mailbox is selected (read-write, or read-only for
// EXAMINE) and announced, 0 after NO or BAD (nothing selected), -1 after a write failure or when the name is
// an attack (counted, logged, the peer blacklisted unless exempt, "* BAD Buffer overflow ..." sent).
int imap_cmd_select(TcpConnection connection, ImapSession* session);
int imap_cmd_examine(TcpConnection connection, ImapSession* session);

// The common part of SELECT (`examine` 0) and EXAMINE (1) for a decoded name: finds and opens the mailbox,
// makes it the session's `folder` (set under the session-list lock), loads its UID values, numbers mail
// that has come in, and sends EXISTS, RECENT, FLAGS, UNSEEN, UIDVALIDITY, UIDNEXT, PERMANENTFLAGS and the
// tagged OK. A mailbox still selected on entry is first given up silently (no expunge). Returns 1
// selected, 0 NO sent (nothing selected), -1 write failure (the mailbox then stays selected for the
// session's end to release).
int imap_open_folder(TcpConnection connection, ImapSession* session, const char* name, int examine);

// CLOSE, and the dispatcher's silent deselect. With a mailbox selected: removes the messages marked
// \Deleted when `expunge` is 1, the session is read-write and no other session holds the mailbox; when
// others hold it, records their UIDs instead (sess_defer_removal), for the last session to leave to remove.
// Then makes the removals left for the last session (imap_close_deferred); saves the UID map (forced);
// releases the mailbox; drops the notices queued for it and the MIME part cache. Unless `silent`, sends
// "%s OK CLOSE completed." (also with nothing selected). Returns 1, or -1 when the reply cannot be written.
int imap_cmd_close(TcpConnection connection, ImapSession* session, int expunge, int silent);

// Called as a session leaves its selected mailbox (CLOSE, SELECT or EXAMINE of another, LOGOUT, the end of
// the session): when no other session holds the mailbox, removes the messages whose UIDs a CLOSE recorded
// and that still carry \Deleted (a mark cleared meanwhile keeps its message). No untagged replies; the
// caller saves the UID map. Returns the number removed. The caller holds the user's store lock.
int imap_close_deferred(ImapSession* session);
// The CLOSE command's handler for the command table: imap_cmd_close with expunge 1, silent 0.
int imap_cmd_close_command(TcpConnection connection, ImapSession* session);

// EXPUNGE: removes the messages marked \Deleted, sending "* n EXPUNGE" for each, then saves the UID map.
// Returns 1 OK sent; 0 NO sent (the mailbox is read-only, or other sessions hold it: nothing removed);
// -1 after a write failure.
int imap_cmd_expunge(TcpConnection connection, ImapSession* session);

// CREATE name, DELETE name, RENAME old new. Return 1 OK sent, 0 NO or BAD sent, -1 write failure.
int imap_cmd_create(TcpConnection connection, ImapSession* session);
int imap_cmd_delete(TcpConnection connection, ImapSession* session);
int imap_cmd_rename(TcpConnection connection, ImapSession* session);

// The tree entries one fold_create_path_tracked call made, in the order made (ancestors first).
struct FoldCreated {
    int32_t ids[FOLD_DEPTH_MAX];
    int count;
};

// Creates the decoded full name `name` in the session's store, making missing ancestors as holders; a name
// that ends with '/' makes its last level a holder, otherwise a mailbox. Empty levels are dropped before
// the name is looked up. Returns 1 created; 0 when the name is INBOX, exists, has no level, more than
// FOLD_DEPTH_MAX levels or a control byte, or the host refuses a level (what this call made is then
// deleted again).
int fold_create_path(ImapSession* session, const char* name);

// fold_create_path that also records in *created (when not null) the entries it made, so that a caller
// whose later step fails can take them back with fold_create_undo.
int fold_create_path_tracked(ImapSession* session, const char* name, FoldCreated* created);

// Deletes the entries in *created, newest first, and empties it. Null does nothing.
void fold_create_undo(ImapSession* session, FoldCreated* created);
