// The session thread and the dispatcher.
#include "server/cmd/session_thread.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "core/dlcs.h"
#include "core/dt.h"
#include "core/str.h"
#include "core/strm.h"
#include "platform/platform.h"
#include "server/cmd/fold_list.h"
#include "server/cmd/login.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/cmd/status_append.h"
#include "server/cmd/stb.h"
#include "server/cmd/store_copy.h"
#include "server/mail/fcache.h"
#include "server/mail/fetch.h"
#include "server/mail/search.h"
#include "server/mail/sess.h"
#include "server/mail/subs.h"
#include "server/mail/uidmap.h"
#include "server/ops/config.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/reader.h"
#include "server/proto/session.h"
#include "ui/stw_window.h"

namespace {

// Flags of tcp_starttls for a server-side handshake.
constexpr unsigned SESS_STARTTLS_FLAGS = 0xC00;
// Room for the machine's host name.
constexpr int SESS_HOST_NAME_SIZE = 256;

// Raised before a thread is created and lowered after its sess_thread returns, so a session still
// being released is counted too.
std::atomic<int> sess_running{0};

// R_BAD, R_END1 and R_END0 keep the table rows short. The last two differ only for a result of 0:
// R_END1 ends the session on it, R_END0 takes it as a NO or BAD already answered and goes on.
constexpr SessRule R_BAD = SESS_RULE_BAD;
constexpr SessRule R_END1 = SESS_RULE_END_BELOW_1;
constexpr SessRule R_END0 = SESS_RULE_END_BELOW_0;

// What one session thread keeps for itself.
struct SessThread {
    ListNode* node;
    ConnEntry* entry;
    TcpConnection conn;
    // The session's own state. Its line and scratch pointers lead into buffer and wrbuf below, so
    // the session must not be used once sess_thread has returned.
    ImapSession mid;
    int64_t start_time;
    char buffer[SESS_LINE_SIZE];
    char wrbuf[SESS_SCRATCH_SIZE];
    // Text of the last sess_format_now call. Log lines reuse it until the next call, so the time
    // they show is the time of that call.
    char tmbuf[SESS_TIME_TEXT_SIZE];
};

void sess_format_now(SessThread* t) {
    dt_format(0, 1, nullptr, t->tmbuf, sizeof(t->tmbuf));
}

// Runs `step`; a fault raised in it is swallowed. Returns true when it finished.
template <typename Step>
bool sess_guarded(Step step) {
    // Only completion is reported; a result the caller needs must come out through a captured
    // variable. Cleanup uses this so that one failing step does not skip the steps after it.
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

// The greeting's host name: MYNAME, else the host's own name, else the machine's.
const char* sess_host_name(char* fallback, size_t size) {
    if (MYNAME != nullptr && MYNAME[0] != '\0') return MYNAME;
    if (g_host != nullptr && g_host->host_get_setting != nullptr) {
        // Stays null when the host call throws, so a fault there falls through to the machine's
        // name.
        const char* name = nullptr;
        sess_guarded(
            [&] { name = reinterpret_cast<const char*>(g_host->host_get_setting(HOST_SETTING_MYNAME)); });
        if (name != nullptr && name[0] != '\0') return name;
    }
    // A name cut to the buffer may come back without a terminator, hence the zero put in the last
    // byte. Size must be at least 1.
    if (gethostname(fallback, size) != 0) fallback[0] = '\0';
    fallback[size - 1] = '\0';
    return fallback;
}

// "<user> at <peer>: <n> sec. elapsed, connection closed <time>" into the connection's log.
void sess_closing_line(SessThread* t) {
    const int64_t now = stb_now(nullptr);
    sess_format_now(t);
    char user[SESSION_USER_SIZE];
    // The user name came from the client, so it is cleaned before it goes into a log line. An
    // empty name means that no login filled it in.
    if (t->mid.user[0] != '\0') {
        stw_clean_text(user, sizeof(user), t->mid.user);
    } else {
        snprintf(user, sizeof(user), "%s", "[Not-logged-in]");
    }
    stw_session_log(t->node, "%.20s at %.20s: %d sec. elapsed, connection closed %s\r\n\001", user,
                    t->mid.peer, static_cast<int32_t>(now - t->start_time), t->tmbuf);
}

// The end of a session that reached the closing state.
void sess_closing_sequence(SessThread* t) {
    // The log line and sess_leave come before the connection is taken from the node, and
    // stw_end_connection comes last because the steps before it still use the node. The store and
    // the user reservation are given up only after the client has been disconnected.
    sess_closing_line(t);
    sess_leave(&t->mid, DLCS_TAG_SESSION_LEAVE_END);
    tcp_close_connection(conn_entry_take_connection(t->node));
    tcp_after(0);
    sess_release_session(&t->mid);
    stw_end_connection(t->node);
}

// The end of a session that was paused at its start, could not greet, or lost its connection.
void sess_early_close(SessThread* t) {
    sess_leave(&t->mid, DLCS_TAG_SESSION_LEAVE_EARLY);
    sess_closing_line(t);
    tcp_close_connection(conn_entry_take_connection(t->node));
    tcp_after(0);
    sess_release_session(&t->mid);
    stw_end_connection(t->node);
}

// The end of a connection that never joined the session list (failed direct TLS, blacklisted peer).
void sess_refused_close(SessThread* t) {
    // Flushed first so that a refusal text still in the output buffer reaches the peer. There is
    // no sess_leave or sess_release_session here, because the session has neither joined the list
    // nor opened a store.
    tcp_flush(t->conn);
    tcp_close_connection(conn_entry_take_connection(t->node));
    tcp_after(0);
    stw_end_connection(t->node);
}

// One command line on its way through the dispatcher.
struct SessRun {
    TcpConnection conn;
    ImapSession* s;
    ConnEntry* entry;  // where a login shows the user; may be null
    int nolock;        // no store bracket after this command: it began or ended the store use itself
    int result;        // the handler's result; the dispatcher's own replies give 0, a fault -1
    char word[SESS_WORD_SIZE];
};

// Calls whichever of the two handler forms the row fills in; `mode` reaches only the second form.
// A row with neither, as UID has, must not come here: its rule sends it to sess_dispatch_uid
// instead.
int sess_call(const SessCommand* command, SessRun* run, int mode) {
    if (command->handler != nullptr) {
        run->result = command->handler(run->conn, run->s);
    } else {
        run->result = command->mode_handler(run->conn, run->s, mode);
    }
    return run->result;
}

// The result is 0, not -1, so an unknown or misplaced command leaves the session running; only a
// reply that cannot be written closes it.
void sess_reply_bad(SessRun* run) {
    run->result = 0;
    if (tcp_printf(run->conn, "%s BAD Unrecognized or out-of-state command.\r\n", run->s->tag) < 1)
        run->s->state = SESS_STATE_CLOSING;
}

// LOGIN or AUTHENTICATE returned 1: the connection list shows the user; the session is authenticated.
void sess_login_completed(SessRun* run) {
    if (run->entry != nullptr) {
        // The lock covers just the copy into the shared entry and is left at the end of this
        // block, before the connection list is refreshed.
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_SESSION_LOG_LINE);
        snprintf(run->entry->user, sizeof(run->entry->user), "%.*s", SESS_ENTRY_USER_COPY, run->s->user);
    }
    stw_refresh_connections();
    run->s->state = SESS_STATE_AUTH;
}

// The silent CLOSE before LOGOUT or SELECT in the selected state: deselects without expunge or reply.
void sess_silent_close(SessRun* run) {
    // The result is not needed: both callers set the session state themselves after the command
    // that follows.
    imap_cmd_close(run->conn, run->s, 0, 1);
}

// Declared early because sess_dispatch and sess_dispatch_uid call each other. The recursion is one
// level deep, since no row of sess_uid_commands has the UID rule.
void sess_dispatch(SessRun* run, const SessCommand* table, int count, int index);

// UID in the selected state: the next word picks FETCH, STORE, COPY or SEARCH in its UID form.
void sess_dispatch_uid(SessRun* run) {
    ImapSession* s = run->s;
    run->word[0] = '\0';
    const int pos = str_get_token(s->line, " \t", nullptr, run->word, sizeof(run->word), s->pos);
    // Moves the parse position past the second word so that the handler starts at its own
    // arguments. For "a1 UID FETCH 5 FLAGS" the position goes from after UID to after FETCH, and
    // the FETCH row of the UID table is run with mode 1.
    if (pos > 0) s->pos = pos;
    sess_dispatch(run, sess_uid_commands, SESS_UID_COMMAND_COUNT, sess_uid_command_index(run->word));
}

// Calls the command at `index` of `table` (`count` rows; `count` itself: no such word) by the session state.
void sess_dispatch(SessRun* run, const SessCommand* table, int count, int index) {
    ImapSession* s = run->s;
    const int state = s->state;
    // The rule array has one entry for each of the three states from not authenticated to
    // selected, so the state is checked before it is used as an index. The not-found index, equal
    // to `count`, ends here as well.
    if (index < 0 || index >= count || state < 0 || state > SESS_STATE_SELECTED) {
        sess_reply_bad(run);
        return;
    }
    const SessCommand* command = &table[index];
    switch (command->rule[state]) {
        case SESS_RULE_BAD:
            sess_reply_bad(run);
            break;
        case SESS_RULE_END_BELOW_1:
            if (sess_call(command, run, command->mode) < 1) s->state = SESS_STATE_CLOSING;
            break;
        case SESS_RULE_END_BELOW_0:
            if (sess_call(command, run, command->mode) < 0) s->state = SESS_STATE_CLOSING;
            break;
        case SESS_RULE_LOGIN: {
            // Set before the call so that it also holds when the handler throws: sess_run_line
            // then makes no host_store_end for a store use it did not begin.
            run->nolock = 1;
            const int r = sess_call(command, run, command->mode);
            // A result of 0 matches neither branch: the state stays not authenticated and the
            // client may try again.
            if (r < 0) {
                s->state = SESS_STATE_CLOSING;
            } else if (r == 1) {
                sess_login_completed(run);
            }
            break;
        }
        case SESS_RULE_LOGOUT_UNAUTH:
            // The write results are not looked at because the session closes either way.
            tcp_printf(run->conn, "* BYE IMAP4rev1 Server closing connection.\r\n");
            tcp_printf(run->conn, "%s OK Unauthenticated LOGOUT complete.\r\n", s->tag);
            run->result = 1;
            s->state = SESS_STATE_CLOSING;
            break;
        case SESS_RULE_LOGOUT:
            // Uses the state saved on entry. The mailbox is given up while the store is still held
            // by sess_run_line, before the LOGOUT handler ends that use.
            if (state == SESS_STATE_SELECTED) sess_silent_close(run);
            run->nolock = 1;
            sess_call(command, run, command->mode);
            s->state = SESS_STATE_CLOSING;
            break;
        case SESS_RULE_SELECT: {
            // The old mailbox is given up before the new name is even parsed. A SELECT of a name
            // that does not exist therefore returns 0 and leaves the session authenticated with
            // nothing selected, not in its former mailbox.
            if (state == SESS_STATE_SELECTED) sess_silent_close(run);
            const int r = sess_call(command, run, command->mode);
            // On -1 the handler may leave a mailbox selected; sess_release_session releases it
            // when the session ends.
            s->state = r < 0 ? SESS_STATE_CLOSING : r == 1 ? SESS_STATE_SELECTED : SESS_STATE_AUTH;
            break;
        }
        case SESS_RULE_CLOSE:
            s->state = sess_call(command, run, command->mode) == 1 ? SESS_STATE_AUTH : SESS_STATE_CLOSING;
            break;
        case SESS_RULE_UID:
            sess_dispatch_uid(run);
            break;
    }
}

// The text starts with a line end because the failed handler may have stopped in the middle of a
// reply line. Only the state is set here; the command loop does the closing on its next turn.
void sess_internal_error(TcpConnection connection, ImapSession* s) {
    tcp_printf(connection, "\r\n* Internal error - terminating connection.\r\n");
    s->state = SESS_STATE_CLOSING;
}

// A line refused before dispatch: its untagged text, then the tagged BAD when its tag was read, both at once.
void sess_refuse_line(SessThread* t, const char* untagged) {
    tcp_bprintf(0, t->conn, "%s", untagged);
    char reply[SESS_TAG_MAX + SESS_SCRATCH_SIZE];
    // Needs the refused line still in t->buffer. When no usable tag can be read from it, the
    // client gets the untagged line alone.
    if (sess_refused_reply(t->buffer, reply, sizeof(reply)) == 1) tcp_bprintf(0, t->conn, "%s", reply);
}

// Reads, checks and runs command lines until the session ends.
void sess_command_loop(SessThread* t) {
    ImapSession* s = &t->mid;
    // Handlers do not close the connection; they set the state, and the checks at the top of the
    // next turn act on it. The loop is left only through sess_closing_sequence or
    // sess_early_close, both of which release the session.
    for (;;) {
        // A client that left too many changes unread is told so and let go; the history line was written
        // when its queue was dropped.
        if (sess_overflowed(s)) {
            tcp_printf(t->conn, "%s", SESS_OVERFLOW_BYE);
            s->state = SESS_STATE_CLOSING;
        }
        if (s->state == SESS_STATE_CLOSING) {
            sess_closing_sequence(t);
            return;
        }
        if (mod_stopping.load()) {
            sess_early_close(t);
            return;
        }
        // The idle limit covers the wait for a command line only; it is set to 0 again before the
        // command runs.
        tcp_set_timeout(t->conn, IDLE_TIMEOUT);
        const int r = sess_read_command_line(t->conn, t->buffer, sizeof(t->buffer));
        // Below 0 the connection is lost and the session ends. A result of 0 means a bad line that
        // was refused, after which reading goes on.
        if (r < 0) {
            sess_early_close(t);
            return;
        }
        if (sess_overflowed(s)) continue;  // marked while it waited for the line: it ends unanswered
        if (r == 0) {
            sess_refuse_line(t, "* BAD Malformed command or oversize literal.\r\n");
            continue;
        }
        if (strlen(t->buffer) > static_cast<size_t>(SESS_LINE_MAX)) {
            sess_refuse_line(t, "* NO Command malformed or far too long.\r\n");
            continue;
        }
        // The first space ends the tag, so its offset is the tag's length. A line without a space,
        // such as "NOOP" sent with no tag, is refused here.
        const char* space = strchr(t->buffer, ' ');
        if (space == nullptr || space - t->buffer > SESS_TAG_MAX) {
            sess_refuse_line(t, "* NO Invalid command or command ID too long.\r\n");
            continue;
        }
        // The word runs to the next space or to the end of the line: "a1 NOOP" has no second space
        // and gives 4, "a1 UID FETCH 5 FLAGS" gives 3.
        const char* word_end = strchr(space + 1, ' ');
        const size_t word_length =
            word_end != nullptr ? static_cast<size_t>(word_end - (space + 1)) : strlen(space + 1);
        if (word_length > static_cast<size_t>(SESS_WORD_MAX)) {
            sess_refuse_line(t, "* NO Invalid command or command name too long.\r\n");
            continue;
        }
        tcp_set_timeout(t->conn, 0);
        sess_run_line(t->conn, s, t->entry);
        // Sends buffered replies before the next read blocks; otherwise the client could wait for
        // an answer while the server waits for a command.
        tcp_flush(t->conn);
    }
}

// sess_thread on a thread of its own, counted while it runs.
void sess_thread_entry(void* node) {
    sess_thread(node);
    sess_running.fetch_sub(1);
}

}  // namespace

// CLOSE's handler passes expunge 1, silent 0; UID's rows are sess_uid_commands.
const SessCommand sess_commands[SESS_COMMAND_COUNT] = {
    {"LOGIN", imap_cmd_login, nullptr, 0, {SESS_RULE_LOGIN, R_BAD, R_BAD}},
    {"CAPABILITY", imap_cmd_capability, nullptr, 0, {R_END1, R_END1, R_END1}},
    {"NOOP", nullptr, imap_cmd_noop, 0, {R_END1, R_END1, R_END1}},
    {"AUTHENTICATE", imap_cmd_authenticate, nullptr, 0, {SESS_RULE_LOGIN, R_BAD, R_BAD}},
    {"STARTTLS", imap_cmd_starttls, nullptr, 0, {R_END1, R_BAD, R_BAD}},
    {"LOGOUT", nullptr, imap_cmd_logout, 1, {SESS_RULE_LOGOUT_UNAUTH, SESS_RULE_LOGOUT, SESS_RULE_LOGOUT}},
    {"SELECT", imap_cmd_select, nullptr, 0, {R_BAD, SESS_RULE_SELECT, SESS_RULE_SELECT}},
    {"EXAMINE", imap_cmd_examine, nullptr, 0, {R_BAD, SESS_RULE_SELECT, SESS_RULE_SELECT}},
    {"CREATE", imap_cmd_create, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"DELETE", imap_cmd_delete, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"RENAME", imap_cmd_rename, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"SUBSCRIBE", imap_cmd_subscribe, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"UNSUBSCRIBE", imap_cmd_unsubscribe, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"LIST", imap_cmd_list, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"LSUB", imap_cmd_lsub, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"STATUS", imap_cmd_status, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"APPEND", imap_cmd_append, nullptr, 0, {R_BAD, R_END0, R_END0}},
    {"CHECK", nullptr, imap_cmd_noop, 1, {R_BAD, R_BAD, R_END1}},
    {"CLOSE", imap_cmd_close_command, nullptr, 0, {R_BAD, R_BAD, SESS_RULE_CLOSE}},
    {"EXPUNGE", imap_cmd_expunge, nullptr, 0, {R_BAD, R_BAD, R_END0}},
    {"SEARCH", nullptr, imap_cmd_search, 0, {R_BAD, R_BAD, R_END0}},
    {"FETCH", nullptr, imap_cmd_fetch, 0, {R_BAD, R_BAD, R_END0}},
    {"STORE", nullptr, imap_cmd_store, 0, {R_BAD, R_BAD, R_END0}},
    {"COPY", nullptr, imap_cmd_copy, 0, {R_BAD, R_BAD, R_END0}},
    {"UID", nullptr, nullptr, 0, {R_BAD, R_BAD, SESS_RULE_UID}},
};

// Mode 1 tells the shared handlers to work in their UID form. Each word here must also be in
// sess_commands, because sess_refused_reply finds its error text through that table.
const SessCommand sess_uid_commands[SESS_UID_COMMAND_COUNT] = {
    {"FETCH", nullptr, imap_cmd_fetch, 1, {R_BAD, R_BAD, R_END0}},
    {"STORE", nullptr, imap_cmd_store, 1, {R_BAD, R_BAD, R_END0}},
    {"COPY", nullptr, imap_cmd_copy, 1, {R_BAD, R_BAD, R_END0}},
    {"SEARCH", nullptr, imap_cmd_search, 1, {R_BAD, R_BAD, R_END0}},
};

// In the order of sess_commands. Commands whose handlers have no syntax BAD of their own take the same form.
const char* const sess_syntax_texts[SESS_COMMAND_COUNT] = {
    "Parameter error in LOGIN command",
    "Syntax error in CAPABILITY command.",
    "Syntax error in NOOP command.",
    "Parameter error in AUTHENTICATE command.",
    "Syntax error in STARTTLS command.",
    "Syntax error in LOGOUT command.",
    "Syntax error in SELECT command.",
    "Syntax error in EXAMINE command.",
    "Syntax error in CREATE command.",
    "Syntax error in DELETE command.",
    "Syntax error in RENAME command.",
    "Syntax error in SUBSCRIBE command.",
    "Syntax error in UNSUBSCRIBE command.",
    "Syntax error in LIST command.",
    "Syntax error in LSUB command.",
    "Syntax error in STATUS command.",
    "Syntax error in APPEND command.",
    "Syntax error in CHECK command.",
    "Syntax error in CLOSE command.",
    "Syntax error in EXPUNGE command.",
    "Syntax or keyword error in SEARCH command.",
    "Syntax error in FETCH command.",
    "Syntax error in STORE command.",
    "Syntax error in COPY command.",
    "Syntax error in UID command.",
};

// Ignores case and returns SESS_COMMAND_COUNT for an unknown or empty word. Callers must test for
// that value before using the result as an index.
int sess_command_index(const char* word) {
    for (int i = 0; i < SESS_COMMAND_COUNT; ++i) {
        if (strcasecmp(word, sess_commands[i].word) == 0) return i;
    }
    return SESS_COMMAND_COUNT;
}

int sess_uid_command_index(const char* word) {
    for (int i = 0; i < SESS_UID_COMMAND_COUNT; ++i) {
        if (strcasecmp(word, sess_uid_commands[i].word) == 0) return i;
    }
    return SESS_UID_COMMAND_COUNT;
}

// The reply a command left for after the store lock: the UID map's work (its failure is logged there),
// then OK or NO. Returns the command's result (1 done, 0 not, -1 the reply could not be written).
int sess_reply_after_lock(TcpConnection connection, ImapSession* session) {
    SessAfterLock* after = &session->after_lock;
    // The pending mark, the map and the flush request are taken out of the session before any work
    // is done, so a later command cannot run them a second time.
    after->pending = 0;
    UidmapLater* map = after->map;
    after->map = nullptr;
    Folder* flush = after->flush;
    after->flush = nullptr;
    bool synced = uidmap_later_finish(map) == 1;
    // What the host could not write at the command's end is tried again, and a failure answered NO.
    if (flush != nullptr && !sess_guarded([&] {
            // The host call stands left of the && so that the flush is made even when the UID
            // map's work has already failed.
            synced = g_host->host_folder_control(flush, FOLDER_CONTROL_FLUSH, 0, 0) == 1 && synced;
        }))
        synced = false;
    // An empty NO text means that the command has no failure answer; it is then answered OK
    // whatever the work above gave.
    if (after->no[0] == '\0') synced = true;
    if (tcp_printf(connection, "%s %s\r\n", session->tag, synced ? after->ok : after->no) < 1) {
        session->state = SESS_STATE_CLOSING;
        return -1;
    }
    return synced ? 1 : 0;
}

// Runs the line held in session->line: splits off tag and command word, brackets the dispatch with
// host_store_begin and host_store_end, then does the work left for after the lock. Faults from the
// dispatch and the store bracket are turned into the internal-error line and -1.
int sess_run_line(TcpConnection connection, ImapSession* session, ConnEntry* entry) {
    SessRun run{};
    run.conn = connection;
    run.s = session;
    run.entry = entry;
    session->tag[0] = '\0';
    session->scratch[0] = '\0';
    int pos = str_get_token(session->line, " \t", nullptr, session->tag, sizeof(session->tag), 0);
    // The command word is looked for only when a tag was found. Otherwise the word stays empty
    // from the initialisation, matches no row and is answered BAD.
    if (pos > 0) pos = str_get_token(session->line, " \t", nullptr, run.word, sizeof(run.word), pos);
    session->pos = pos;

    bool begun = false;
    try {
        // Before login there is no store and so no bracket. `begun` is set only after the call has
        // returned, so a begin that throws is not followed by an end.
        if (session->store != nullptr) {
            g_host->host_store_begin(session->store);
            begun = true;
        }
        sess_dispatch(&run, sess_commands, SESS_COMMAND_COUNT, sess_command_index(run.word));
    } catch (...) {
        sess_internal_error(connection, session);
        run.result = -1;
    }
    // Runs after a handler's fault too, so the store is not left held. LOGIN, AUTHENTICATE and
    // LOGOUT in a logged-in session set nolock and skip it. The store is tested again because a
    // handler may have changed it.
    if (!run.nolock && session->store != nullptr && begun &&
        !sess_guarded([&] { g_host->host_store_end(session->store); })) {
        sess_internal_error(connection, session);
        run.result = -1;
    }
    // Done with the store use ended, so slow file work does not keep other sessions of the user
    // waiting. A -1 from the command itself is kept, whatever this reply gives.
    if (session->after_lock.pending) {
        const int r = sess_reply_after_lock(connection, session);
        if (run.result >= 0) run.result = r;
    }
    // The message-structure cache files that the command made ready, written once its reply is out.
    if (fcache_saves_pending()) {
        // The flush lets the client have its answer without waiting for the files. A fault in
        // writing them is swallowed, as the reply has already gone out.
        tcp_flush(connection);
        sess_guarded([] { fcache_write_saves(); });
    }
    return run.result;
}

// Builds the tagged BAD for a line that was never dispatched, with the tag copied straight from
// the line. For "a7 UID FETCH (" the tag length is 2, the UID table gives FETCH, whose row in
// sess_commands is 21, and the reply is "a7 BAD Syntax error in FETCH command." Returns 0 with
// `out` empty when the tag is missing, empty or too long.
int sess_refused_reply(const char* line, char* out, size_t size) {
    assert(out != nullptr && size > 0);
    out[0] = '\0';
    const char* space = strchr(line, ' ');
    if (space == nullptr || space == line || space - line > SESS_TAG_MAX) return 0;
    char word[SESS_WORD_SIZE] = "";
    int pos = str_get_token(line, " \t", nullptr, word, sizeof(word), static_cast<int>(space - line));
    int index = sess_command_index(word);
    if (index < SESS_COMMAND_COUNT && strcasecmp(word, "UID") == 0 && pos > 0) {
        char next[SESS_WORD_SIZE] = "";
        str_get_token(line, " \t", nullptr, next, sizeof(next), pos);
        const int form = sess_uid_command_index(next);
        // UID followed by an unknown word keeps the index of UID and so gets UID's own text.
        if (form < SESS_UID_COMMAND_COUNT) index = sess_command_index(sess_uid_commands[form].word);
    }
    const char* text = index < SESS_COMMAND_COUNT ? sess_syntax_texts[index] : "Malformed command.";
    const int n = snprintf(out, size, "%.*s BAD %s\r\n", static_cast<int>(space - line), line, text);
    // A reply that does not fit is dropped whole, since a cut one would lack its line end and run
    // into the next reply.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

void sess_thread(void* argument) {
    ListNode* node = static_cast<ListNode*>(argument);
    ConnEntry* entry = conn_entry_at(node);
    assert(entry != nullptr);
    // Holds the line and scratch buffers too, all on this thread's stack, so making them larger
    // uses up more of PLAT_THREAD_STACK. The zeroed start is what lets sess_release_session tell
    // what was never acquired.
    SessThread thread{};
    SessThread* t = &thread;
    t->node = node;
    t->entry = entry;
    t->conn = entry->conn;
    // Matched by tcp_after(0) in the three close functions. Each return below must follow exactly
    // one of them.
    tcp_before();

    ImapSession* s = &t->mid;
    s->line = t->buffer;
    s->line_size = SESS_LINE_SIZE;
    s->scratch = t->wrbuf;
    s->acl_flags = entry->acl_flags;
    snprintf(s->peer, sizeof(s->peer), "%.*s", SESS_PEER_COPY, entry->peer);
    tcp_set_socket_flags(t->conn, TCP_SOCKFLAG_KEEPALIVE);
    tcp_set_client_data(t->conn, node);

    sess_format_now(t);
    tcp_debug_fprintf(t->conn, "Connection from %s, %s\r\n", entry->peer, t->tmbuf);

    // The handshake comes before the blacklist check and the greeting, because a client on this
    // listener expects TLS first and could not read plain text.
    if (entry->listener == CONN_LISTENER_SSL) {
        std::string certfile;
        mod_config_text(&SSL_CERTFILE, &certfile);
        if (tcp_starttls(t->conn, certfile.c_str(), 0, SESS_STARTTLS_FLAGS) == 1) {
            mod_stats_update(MOD_STAT_SSL_OK, 1);
        } else {
            sess_format_now(t);
            mod_stats_update(MOD_STAT_SSL_FAILED, 1);
            stw_session_log(nullptr, "SSL direct-connect failure from %s, %s\r\n\001", s->peer, t->tmbuf);
            sess_refused_close(t);
            return;
        }
    }

    t->start_time = stb_now(nullptr);
    s->state = SESS_STATE_NOT_AUTH;
    // Checked before sess_join, so a refused peer does not enter the session list and
    // sess_refused_close is the fitting end for it.
    if (stb_is_listed(entry->peer)) {
        mod_stats_update(MOD_STAT_REFUSED_SHORT, 1);
        stw_session_log(nullptr, "Connection refused short-term from %s, %s\r\n\001", s->peer, t->tmbuf);
        tcp_puts(t->conn, "* NO Your system is blacklisted. Try again later.\r\n");
        sess_refused_close(t);
        return;
    }

    stw_session_log(node, "Connection from %s, %s\r\n", s->peer, t->tmbuf);
    // From here on the session is in the list, so each way out must go through a close function
    // that calls sess_leave.
    sess_join(s, DLCS_TAG_SESSION_JOIN);

    if (mod_pause.load() || mod_stopping.load()) {
        sess_early_close(t);
        return;
    }
    char host_name[SESS_HOST_NAME_SIZE];
    // Without a greeting the client cannot start, so a failed write ends the session before the
    // command loop.
    if (tcp_printf(t->conn, "* OK %s IMAP4rev1 %s server ready.\r\n",
                   sess_host_name(host_name, sizeof(host_name)), SESS_VERSION_TEXT) < 1) {
        stw_session_log(node, "Data write error.\n");
        sess_early_close(t);
        return;
    }
    tcp_flush(t->conn);

    sess_command_loop(t);
}

// Gives up what the session holds in reverse order of getting it: mailbox, store, then user
// reservation. Each host step is guarded, so a fault in one still lets the later ones run.
// Pointers and flags are cleared on the way, and a session that never logged in passes through
// with little to do.
void sess_release_session(ImapSession* s) {
    StoreContext* store = s->store;
    bool begun = false;
    // When the begin fails the cleanup goes on without the bracket, and the matching end is left
    // out below.
    if (store != nullptr) begun = sess_guarded([&] { g_host->host_store_begin(store); });
    if (s->folder != nullptr) {
        // Must come before the UID map is saved, so that the map reflects the removals, and before
        // the release, since it needs the mailbox still selected.
        sess_guarded([&] { imap_close_deferred(s); });
        sess_guarded([&] { uidmap_save_session(s, 0); });
        Folder* folder = s->folder;
        sess_guarded([&] { g_host->host_folder_release(folder); });
        s->folder = nullptr;
    }
    // An item size of 0 marks a list that was never set up, which must not be cleared.
    if (s->mime_parts.item_size != 0) sess_guarded([&] { list_clear(&s->mime_parts); });
    sess_guarded([&] { fold_subs_free(s); });
    if (s->pending != nullptr) {
        strm_close(s->pending);
        s->pending = nullptr;
    }
    if (store != nullptr) {
        if (begun) sess_guarded([&] { g_host->host_store_end(store); });
        sess_guarded([&] { g_host->host_store_close(store, STORE_CLOSE_NORMAL); });
        s->store = nullptr;
    }
    if (s->user_locked) {
        // Comes last, so that the user stays reserved until the store is closed and another login
        // cannot open it in between.
        sess_guarded([&] { g_host->host_unlock_user(&s->lock_token); });
        s->user_locked = 0;
    }
}

int sess_thread_start(ListNode* node) {
    // Counted before the thread exists: a thread that ended at once would otherwise lower the
    // count first and make it negative.
    sess_running.fetch_add(1);
    if (plat_thread_start(sess_thread_entry, node, PLAT_THREAD_STACK) == 1) return 1;
    // No thread runs sess_thread for this node, so the count is taken back here; the connection
    // has not been closed and is still the caller's to deal with.
    sess_running.fetch_sub(1);
    return 0;
}

// A snapshot: sessions may start or end right after it is read.
int sess_threads_running() {
    return sess_running.load();
}
