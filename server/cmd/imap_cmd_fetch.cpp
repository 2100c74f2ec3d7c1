// FETCH set items / UID FETCH set items.
#include <strings.h>

#include <cstring>
#include <memory>

#include "core/str.h"
#include "platform/platform.h"
#include "server/cmd/store_copy.h"
#include "server/mail/fcache.h"
#include "server/mail/fetch.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/seqset.h"
#include "server/proto/session.h"

namespace {

// The walk gives up the processor once per tick of this many milliseconds (not after every message: a
// yield is a system call and, on a busy machine, a switch to another thread); the clock is read after
// every FETCH_YIELD_CHECK messages.
constexpr uint32_t FETCH_YIELD_MS = 1;
constexpr uint32_t FETCH_YIELD_CHECK = 16;

// What every message of one command shares.
struct FetchCommand {
    FetchPlan plan;                       // the item list, parsed once
    std::shared_ptr<FcacheFolder> cache;  // the folder's message-structure cache (null: none)
    FcacheCursor cursor;                  // where the walk stands among the cache's entries
    std::string cache_text;               // kept texts on their way to the stage
    FetchStage stage;     // the response stage, emptied for each message; closed after the walk
    uint32_t yielded_at;  // plat_ticks() at the last yield
    uint32_t unchecked;   // messages since the clock was last read
};

// Discards a message's staged response after a failed item and reports it: untagged NO for an item error,
// "* BAD No such attribute." for an unknown item. Returns the item's result, or -1 when the write failed.
int fetch_fail(TcpConnection connection, ImapSession* session, int r) {
    if (r < 0) return -1;
    int w;
    if (session->fetch_error != 0) {
        w = tcp_printf(connection, "* NO Error %u processing FETCH command.\r\n", session->fetch_error);
    } else {
        w = tcp_printf(connection, "* BAD No such attribute.\r\n");
    }
    return w < 1 ? -1 : r;
}

// The per-message routine of the set walk.
int fetch_one(TcpConnection connection, ImapSession* session, uint32_t number, int is_range, Message* message,
              uint32_t seq, void* arg) {
    (void)number;
    (void)is_range;
    if (session->folder == nullptr) return 0;
    FetchCommand* command = static_cast<FetchCommand*>(arg);
    session->scratch[0] = '\0';
    session->fetch_error = 0;

    FetchStage& stage = command->stage;
    if (fetch_stage_reset(&stage) != 1) {
        session->fetch_error = FETCH_ERR_RESPONSE_STAGE;
        return 0;
    }
    FetchMessage fm;
    fetch_message_init(&fm, message, seq);
    fm.cache = command->cache.get();
    fm.cache_cursor = &command->cursor;
    fm.cache_text = &command->cache_text;
    struct Guard {
        FetchMessage* message;
        ~Guard() { fetch_message_close(message); }
    } guard{&fm};

    const uint32_t uid = imap_msg_uid(session, message);
    fetch_write_number(&stage, "* ", seq, " FETCH (");
    if (session->uid_mode) fetch_write_number(&stage, "UID ", uid, nullptr);
    session->seen_pending = 0;
    for (const FetchStep& step : command->plan.steps) {
        session->fetch_error = 0;
        int r = fetch_run_step(&stage, session, &fm, &step);
        if (r >= 0 && stage.failed && (r == 1 || session->fetch_error == 0)) {
            // The response could not be staged whole: never send a part of it.
            session->fetch_error = FETCH_ERR_RESPONSE_STAGE;
            r = 0;
        }
        if (r < 1) return fetch_fail(connection, session, r);
    }
    if (stage.failed) {
        session->fetch_error = FETCH_ERR_RESPONSE_STAGE;
        return fetch_fail(connection, session, 0);
    }

    // The response's end goes with it, in the same write.
    if (fetch_stage_write(&stage, ")\r\n", 3) != 1) {
        session->fetch_error = FETCH_ERR_RESPONSE_STAGE;
        return fetch_fail(connection, session, 0);
    }
    // The literals' bytes come from the message as they are sent: it closes once they are out.
    const int sent = fetch_stage_send(connection, &stage);
    fetch_message_close(&fm);
    if (sent == -2) {
        // Its literal's count is out already: the client cannot find where the response ends.
        stw_session_log(nullptr,
                        "Session of %s from %s ended: message %u could not be read while it was sent",
                        session->user, session->peer, seq);
    }
    if (sent < 0) return -1;

    // The implicit \Seen, once the response is out; a read-only session changes nothing.
    if (session->seen_pending && !session->read_only && !(message->host_flags & HOST_FLAG_SEEN)) {
        message->host_flags |= HOST_FLAG_SEEN;
        imap_store_save(session, message);
        if (imap_notify_flags(connection, session, message, seq, static_cast<int>(session->uid_mode), 0) < 1)
            return -1;
    }
    if (++command->unchecked >= FETCH_YIELD_CHECK) {
        command->unchecked = 0;
        const uint32_t now = plat_ticks();
        if (now - command->yielded_at >= FETCH_YIELD_MS) {
            plat_sleep(0);
            command->yielded_at = now;
        }
    }
    return 1;
}

// Whether a step of the plan writes an item that the message-structure cache keeps.
bool fetch_plan_uses_structure(const FetchPlan& plan) {
    for (const FetchStep& step : plan.steps) {
        if (step.writer == fetch_item_envelope || (step.writer == fetch_item_body && !step.has_section) ||
            step.writer == fetch_item_bodystructure || step.writer == fetch_item_rfc822_header ||
            (step.has_section &&
             (fetch_section_kept(step.section) || fetch_section_whole_header(step.section))))
            return true;
    }
    return false;
}

}  // namespace

int imap_cmd_fetch(TcpConnection connection, ImapSession* session, int uid) {
    session->uid_mode = uid ? 1 : 0;
    session->fetch_error = 0;
    const char* line = session->line;
    int start = session->pos;
    while (line[start] == ' ') ++start;
    if (seqset_length(line + start) > static_cast<size_t>(FETCH_SET_MAX)) {
        return tcp_printf(connection, "%s NO Requested range expression is too large.\r\n", session->tag) < 1
                   ? -1
                   : 0;
    }
    char range[FETCH_RANGE_SIZE];
    const int pos = str_get_token(line, " ", nullptr, range, sizeof range, session->pos);
    if (pos < 1) {
        return tcp_printf(connection, "%s BAD Syntax error in FETCH command.\r\n", session->tag) < 1 ? -1 : 0;
    }
    FetchCommand command{};
    fetch_plan_parse(line, pos, session->uid_mode, &command.plan);
    command.yielded_at = plat_ticks();
    // The stage goes on every way out, a fault inside a host slot included.
    struct StageGuard {
        FetchStage* stage;
        ~StageGuard() { fetch_stage_close(stage); }
    } stage_guard{&command.stage};
    session->pos = pos;
    if (fetch_plan_uses_structure(command.plan))
        command.cache = fcache_open(session->folder, session->uidvalidity);
    const int walked = imap_for_each_in_set(connection, session, range, fetch_one, &command, uid ? 1 : 0);
    // What this command added is saved once enough has come together (the file is rewritten whole).
    if (command.cache != nullptr) fcache_save_due(command.cache.get(), session->folder);
    // The stage and a temporary file of the last message go before the notices and the tagged reply.
    fetch_stage_close(&command.stage);
    if (walked < 0) return -1;
    if (sess_send_pending(connection, session) != 1) return -1;
    int w;
    if (session->fetch_error == 0) {
        w = tcp_printf(connection, uid ? "%s OK UID FETCH complete.\r\n" : "%s OK FETCH complete.\r\n",
                       session->tag);
    } else {
        w = tcp_printf(connection, "%s NO Error %u processing FETCH command.\r\n", session->tag,
                       session->fetch_error);
        if (w >= 1) return 0;
    }
    return w < 1 ? -1 : 1;
}
