// The two records that carry a connection through the server: the connection entry (ConnEntry), made by the
// listener and kept in the module-wide connection list, and the session record (ImapSession), made by the
// session thread and handed to every command handler. Session states are SESS_STATE_* (session_thread.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/dlcs.h"
#include "core/dt.h"
#include "core/list.h"
#include "core/strm.h"
#include "server/host_api.h"
#include "tcp/tcp.h"

// Field sizes (NUL included).
constexpr int CONN_PEER_SIZE = 18;       // ConnEntry::peer and ImapSession::peer (tcp_getpeername size)
constexpr int CONN_USER_SIZE = 48;       // ConnEntry::user: at most 47 characters of the session's user
constexpr int SESSION_USER_SIZE = 128;   // ImapSession::user and user_host
constexpr int SESSION_TAG_SIZE = 80;     // ImapSession::tag
constexpr int SESS_SCRATCH_SIZE = 1024;  // ImapSession::scratch, the output scratch buffer

// Listener index of a connection (ConnEntry::listener).
constexpr uint32_t CONN_LISTENER_MAIN = 0;
constexpr uint32_t CONN_LISTENER_ALT = 1;
constexpr uint32_t CONN_LISTENER_SSL = 2;  // direct TLS: the session starts TLS before anything else

// Connection-control flags (ConnEntry::acl_flags, ImapSession::acl_flags).
constexpr uint32_t CONN_ACL_REFUSE = 1;        // refused at accept
constexpr uint32_t CONN_ACL_PLAIN_LOGIN = 2;   // plaintext login allowed before TLS
constexpr uint32_t CONN_ACL_NO_BLACKLIST = 4;  // never put on the short-term blacklist

// One accepted connection. Built zero-filled by the listener and copied into conn_list; the copy (the data of
// its list node) is the entry. The node is the session thread's argument and the connection's client data.
// The session thread owns the entry; conn_list_lock guards the list and `user`, `log` while others read them.
struct ConnEntry {
    TcpConnection conn;         // the client connection
    char peer[CONN_PEER_SIZE];  // dotted peer address, NUL-terminated
    char user[CONN_USER_SIZE];  // local user after a successful login; empty before
    TimeValue connected;        // connect time, local with zone (dt_now(1))
    List log;                 // the connection's log lines: allocated texts by reference (ama_alloc/ama_free)
    uint32_t acl_flags;       // CONN_ACL_* of the peer; 0 when no connection-control entry matched
    uint32_t listener;        // CONN_LISTENER_* that accepted it
    uint32_t accepted_ticks;  // plat_ticks() at accept: the login time limit counts from it
    uint8_t login_expired;    // set when the listener ended it for not logging in in time
};

// The status lock ("deadlock.ki2.log", 180000 ms): the connection list, the connection history, the session
// log and the two status lists. Re-entrant. Made at module load, before any thread of the module exists.
// Taken after the store and session-list locks, never before them (sess.h).
extern DlcsSection conn_list_lock;
// The connection list: ConnEntry items by copy, no maximum, the list library's default allocation.
// Guarded by conn_list_lock (the status lock), reads of its count included.
extern List conn_list ZZ_GUARDED_BY(conn_list_lock);

// A command's tagged reply that waits for a file to reach the disk: the dispatcher runs `map` once it has
// let the user's store lock go, then answers `ok` (the text after the tag) when that worked, else `no` (when
// empty, `ok` stands either way: what the command did is done). With `map` null nothing runs here: the
// reply only waits for the lock's end (where the host syncs).
constexpr size_t SESS_AFTER_LOCK_TEXT_SIZE = 80;
struct UidmapLater;
struct SessAfterLock {
    uint8_t pending;   // 1: a reply waits
    UidmapLater* map;  // the UID map's work to run first (uidmap_later_finish), or null; owned
    Folder* flush;     // a folder whose index writes the reply vouches for (FOLDER_CONTROL_FLUSH), or null
    char ok[SESS_AFTER_LOCK_TEXT_SIZE];
    char no[SESS_AFTER_LOCK_TEXT_SIZE];
};

// Leaves a command's tagged reply for after the store lock: `map`'s work (owned from here, may be null), then
// a check of `flush`'s index writes (may be null), then `ok`, or `no` when either failed ("" for none).
inline void sess_reply_later(SessAfterLock* after, UidmapLater* map, Folder* flush, const char* ok,
                             const char* no) {
    after->map = map;
    after->flush = flush;
    std::snprintf(after->ok, sizeof after->ok, "%s", ok);
    std::snprintf(after->no, sizeof after->no, "%s", no);
    after->pending = 1;
}

// The IMAP state of one session, owned by its session thread: zero-filled at thread start, then given its
// buffers, acl_flags and peer. Other sessions reach `pending`, `pending_overflow`, `folder` and `next_uid`
// only under the session-list lock (sess.h).
struct ImapSession {
    StoreContext* store;                // the logged-in user's store context, or null
    char user[SESSION_USER_SIZE];       // login name, rewritten by the host to the local user
    char user_host[SESSION_USER_SIZE];  // host part for host_user_directory; stays empty
    char peer[CONN_PEER_SIZE];          // peer address text, copied from the entry at session start
    char tag[SESSION_TAG_SIZE];         // tag of the current command; emptied before each command
    char* line;                         // command-line buffer, owned by the session thread
    int32_t line_size;                  // size of `line`: 8192
    int32_t pos;                        // parse position in `line` (index after the last token taken)
    Folder* folder;                     // the selected mailbox, or null
    uint32_t uid_mode;                  // the current FETCH, STORE or COPY is the UID form
    uint32_t seen_pending;       // a body item without PEEK was sent: the message gets \Seen afterwards
    uint32_t uidvalidity;        // UIDVALIDITY of the selected mailbox
    uint32_t next_uid;           // next UID to give in the selected mailbox
    char* scratch;               // 1024-byte output buffer owned by the session thread
    uint32_t read_only;          // the selected mailbox was opened read-only (EXAMINE)
    List subscriptions;          // subscribed folder names; item_size 0: not loaded yet
    Stream* pending;             // untagged lines queued by other sessions (memory stream), or null
    uint8_t pending_overflow;    // the queue passed SESS_PENDING_MAX: end the session (sess.h)
    uint32_t announced_uidnext;  // UIDNEXT last announced to the client
    uint32_t announced_exists;   // message count last announced (EXISTS)
    uint8_t user_locked;         // the per-user mailbox reservation is held
    uint32_t fetch_error;        // error code of the FETCH item being written; 0 none
    UserLockToken lock_token;    // token of the per-user reservation
    uint32_t acl_flags;          // CONN_ACL_* copied from the connection entry
    List mime_parts;             // BodyPart list of the message last parsed; item_size 0: not set up
    int32_t mime_uid;            // UID that mime_parts describes: -1 none, 0 stale
    int32_t state;               // SESS_STATE_*: 0 not authenticated, 1 authenticated, 2 selected, 3 closing
    uint32_t login_failures;     // failed LOGIN and AUTHENTICATE commands of this connection
    SessAfterLock after_lock;    // the current command's reply written after the store lock (STORE)
};

// The connection entry of `connection` (its client data is the entry's list node), or null when it has none.
ConnEntry* conn_entry_of(TcpConnection connection);
// The connection entry held by a node of conn_list (the session thread's argument), or null for null.
ConnEntry* conn_entry_at(ListNode* node);
// Takes the connection out of the node's entry under conn_list_lock (its `conn` becomes null) and returns
// it; the caller then closes it (tcp_close_connection). A session closes its connection only this way, so
// that a shutdown, which shuts down the sockets of the entries under the same lock, never touches a
// connection that is gone. Null when the entry holds none.
TcpConnection conn_entry_take_connection(ListNode* node);
