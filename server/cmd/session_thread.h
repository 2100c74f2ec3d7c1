// The session thread and the dispatcher: one thread per accepted connection carries it from acceptance to
// close: direct TLS for the SSL port, the short-term blacklist test, the greeting, then the command loop that
// reads a line, checks it, looks the command word up in the command table and calls its handler by session
// state, bracketing each command with the host's store lock. A fault (an exception) escaping a handler ends
// the session with "* Internal error - terminating connection.". The session's end releases, in this order,
// the store lock's bracket around the UID-map save and the mailbox release, the store and the user
// reservation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/list.h"
#include "server/proto/session.h"
#include "tcp/tcp.h"

// Sizes of the session thread's buffers (the scratch buffer's is SESS_SCRATCH_SIZE, server/proto/session.h).
constexpr int SESS_LINE_SIZE = 8192;     // the command line (`line`, `line_size`)
constexpr int SESS_WORD_SIZE = 80;       // the command word, and the tag
constexpr int SESS_TIME_TEXT_SIZE = 80;  // the date and time text of log lines
// Longest command line, tag and command word the dispatcher accepts.
constexpr int SESS_LINE_MAX = 8176;
constexpr int SESS_TAG_MAX = 78;
constexpr int SESS_WORD_MAX = 78;
// Seconds between two runs of the blacklist expiry.
constexpr int SESS_BLACKLIST_EXPIRE_STEP = 30;
// Longest peer text copied into the session record.
constexpr int SESS_PEER_COPY = 17;
// Longest user name copied into the connection entry.
constexpr int SESS_ENTRY_USER_COPY = 47;
// Product name and version in the greeting.
constexpr const char* SESS_VERSION_TEXT = "ZazivovU 1.0";

// Session states.
constexpr int32_t SESS_STATE_NOT_AUTH = 0;
constexpr int32_t SESS_STATE_AUTH = 1;
constexpr int32_t SESS_STATE_SELECTED = 2;
constexpr int32_t SESS_STATE_CLOSING = 3;

// Command handlers: 1 tagged OK sent, 0 NO or BAD sent (the session goes on), -1 the session ends.
typedef int (*ImapHandler)(TcpConnection connection, ImapSession* session);
// Handlers with a mode: 1 is the UID form of FETCH, STORE, COPY and SEARCH, CHECK for NOOP, "end the store
// use" for LOGOUT.
typedef int (*ImapModeHandler)(TcpConnection connection, ImapSession* session, int mode);

// What the dispatcher does with a command in one state.
enum SessRule : uint8_t {
    SESS_RULE_BAD,            // "%s BAD Unrecognized or out-of-state command."; state 3 if that write fails
    SESS_RULE_END_BELOW_1,    // state 3 when the handler returns below 1
    SESS_RULE_END_BELOW_0,    // state 3 when the handler returns below 0
    SESS_RULE_LOGIN,          // no store bracket after it; below 0 state 3; 1 login completed, state 1
    SESS_RULE_LOGOUT_UNAUTH,  // answered by the dispatcher: BYE and the unauthenticated completion; state 3
    SESS_RULE_LOGOUT,         // (state 2: silent CLOSE first) no store bracket after it; state 3
    SESS_RULE_SELECT,         // (state 2: silent CLOSE first) below 0 state 3, 0 state 1, 1 state 2
    SESS_RULE_CLOSE,          // 1 state 1, otherwise state 3
    SESS_RULE_UID,            // the next word: FETCH, STORE, COPY or SEARCH in mode 1, state 3 below 0
};

// One command word of the table: a handler (or a mode handler and its mode), except UID, whose rule
// reads the next word.
struct SessCommand {
    const char* word;
    ImapHandler handler;           // called as (connection, session), or null
    ImapModeHandler mode_handler;  // called as (connection, session, mode) when `handler` is null
    int mode;                      // the mode passed to mode_handler
    SessRule rule[3];              // by state: not authenticated, authenticated, selected
};

// Number of command words; an index of SESS_COMMAND_COUNT means a word that equals none.
constexpr int SESS_COMMAND_COUNT = 25;
// The command table, in lookup order: LOGIN CAPABILITY NOOP AUTHENTICATE STARTTLS LOGOUT SELECT EXAMINE
// CREATE DELETE RENAME SUBSCRIBE UNSUBSCRIBE LIST LSUB STATUS APPEND CHECK CLOSE EXPUNGE SEARCH FETCH STORE
// COPY UID.
extern const SessCommand sess_commands[SESS_COMMAND_COUNT];

// Index of the first table word equal to `word` ignoring case, or SESS_COMMAND_COUNT when none is.
int sess_command_index(const char* word);

// The UID forms (the word after UID, selected state only), each calling its command's handler in mode 1.
constexpr int SESS_UID_COMMAND_COUNT = 4;
extern const SessCommand sess_uid_commands[SESS_UID_COMMAND_COUNT];
// Index of the UID form equal to `word` ignoring case, or SESS_UID_COMMAND_COUNT when none is.
int sess_uid_command_index(const char* word);

// Runs one command line that passed the line checks (in `session->line`) as the session thread does: takes
// the tag and the command word, then, inside the store bracket (host_store_begin/end, which LOGIN,
// AUTHENTICATE and LOGOUT leave out), calls the command by the session state's rule: the BAD for a word
// unknown or out of state, the silent CLOSE before SELECT, EXAMINE and LOGOUT in the selected state, the UID
// forms, the state that follows. A fault escaping a handler gives "* Internal error - terminating
// connection." and the closing state. `entry` (may be null) is where a login shows the user. Returns the
// handler's result; 0 when the dispatcher answered BAD itself, 1 for LOGOUT before login, -1 after a fault.
// `session->state` afterwards is SESS_STATE_CLOSING when the session must end. Files the command made
// ready under the store lock (the message-structure cache's) are written after it, once the reply is sent.
int sess_run_line(TcpConnection connection, ImapSession* session, ConnEntry* entry);

// The tagged reply that a command left in `session->after_lock` (pending) for after the store lock, as
// sess_run_line writes it once the bracket has ended: the UID map's work first (uidmap_later_finish), then
// OK or NO. The caller holds no store lock. Returns 1 done, 0 answered NO, -1 the reply could not be written.
int sess_reply_after_lock(TcpConnection connection, ImapSession* session);

// The text of each command's syntax BAD ("Syntax error in SELECT command."), by command-table index.
extern const char* const sess_syntax_texts[SESS_COMMAND_COUNT];

// The tagged reply to a line refused before dispatch (by the reader or the line checks), after its untagged
// text: "<tag> BAD <syntax text>" of the command the line names (after UID, of the word that follows it), or
// "<tag> BAD Malformed command." for another word. Nothing when no tag was read: the line has no space, or
// the text before it is empty or longer than SESS_TAG_MAX. Writes into `out` (`size` bytes) and returns 1,
// or returns 0 with `out` empty.
int sess_refused_reply(const char* line, char* out, size_t size);

// The thread routine; `node` is the connection's ListNode in the connection list (its data the ConnEntry).
// Ends the connection, removes its entry from the connection list and returns (ending the thread).
void sess_thread(void* node);

// Gives back what a session still holds at its end, in the order the host needs: the store bracket
// (host_store_begin) around the UID-map save and the mailbox release, then host_store_end, host_store_close
// and host_unlock_user; also the MIME parts, the subscription list and the pending stream. A fault in one
// step does not skip the others; afterwards `folder`, `store`, `pending` are null and `user_locked` is 0. The
// session must already be off the session list.
void sess_release_session(ImapSession* session);

// Starts sess_thread for `node` on a detached thread with PLAT_THREAD_STACK. Returns 1 when it runs, 0 when
// the thread could not be started (the caller then removes the entry and closes the connection).
int sess_thread_start(ListNode* node);

// Number of session threads started and not yet finished (a shutdown waits for it to reach 0).
int sess_threads_running();

// 1 when STARTTLS can be offered: SSL_MODE has CONFIG_SSL_STARTTLS and SSL_CERTFILE is set (not empty).
int sess_starttls_offered();

// The session commands. The tag of every tagged reply is the session's `tag`.
// CAPABILITY: the capability line (STARTTLS while it can be offered and the connection is plain; AUTH=PLAIN,
// or LOGINDISABLED when the plaintext-login rule refuses logins) and the tagged OK. 1, or -1 on a write
// failure.
int imap_cmd_capability(TcpConnection connection, ImapSession* session);
// NOOP (`is_check` 0) and CHECK (1): new messages get UIDs, pending news is sent, then the tagged OK.
// 1, or -1 on a write failure.
int imap_cmd_noop(TcpConnection connection, ImapSession* session, int is_check);
// LOGOUT once authenticated: releases the subscription list, the store (ending its use first when
// `end_store_use` is 1) and the user reservation under the login lock, then sends BYE and the tagged OK.
// 1, or -1 when a reply cannot be written or the gate refuses; the session ends either way.
int imap_cmd_logout(TcpConnection connection, ImapSession* session, int end_store_use);
// STARTTLS before authentication: BAD when already secure, NO when it cannot be offered, else OK and the
// handshake. 1 TLS is up; 0 after NO or BAD; -1 on a write failure or a failed handshake (counted).
int imap_cmd_starttls(TcpConnection connection, ImapSession* session);
