// STORE: flag and colour changes in the selected mailbox, and the flags notice that tells every session on
// the mailbox (FETCH sends it too when it sets \Seen).
#include <strings.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/decimal.h"
#include "core/str.h"
#include "server/cmd/store_copy.h"
#include "server/mail/fcache.h"
#include "server/mail/mbox.h"
#include "server/mail/mime.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/ops/glue.h"
#include "server/proto/flags.h"
#include "server/proto/module_state.h"
#include "server/proto/seqset.h"
#include "server/proto/session.h"

namespace {

// Tokens of the items: blanks delimit them, '(' and ')' are tokens of their own.
constexpr const char* STORE_DELIMITERS = " \t";
constexpr const char* STORE_TERMINATORS = "()";
// Buffer of one item token (NUL included); a longer token is cut and then names nothing.
constexpr int STORE_TOKEN_SIZE = 256;

// The items of one STORE, parsed once before the walk.
struct StoreItems {
    int has_colour;                              // a colour item was given
    uint16_t colour;                             // its value, cut to 16 bits
    char colour_name[IMAP_COLOUR_NAME_MAX + 1];  // its name as the client spelled it, up to the first '.'
    int colour_then_item;                        // another item followed the colour: announce as flags
    int has_flags;                               // a flags item was given
    char op;                                     // '+' add, '-' remove, '=' replace
    uint32_t host_bits;                          // \Seen, \Answered, \Draft named in the list (host flags)
    int deleted;                                 // \Deleted named in the list
    int silent;                                  // this session gets no untagged reply
    std::vector<Message*>* changed;              // messages whose \Deleted mark the walk set or cleared
};

// Takes the next item token into `out`. 1 a token, 0 none left, -1 the text ends inside a quote.
int store_next_token(const char* line, int* pos, char* out) {
    out[0] = '\0';
    const int r = str_get_token(line, STORE_DELIMITERS, STORE_TERMINATORS, out, STORE_TOKEN_SIZE, *pos);
    if (r < 0) return -1;
    if (r == 0) return 0;
    *pos = r;
    return 1;
}

// A colour value: decimal digits only, kept modulo 2^16. 1 read, 0 not a number.
int store_parse_colour(const char* text, uint16_t* out) {
    uint64_t value = 0;
    const int digits = dec_read(text, 0xFFFF, DEC_WRAP, &value);
    if (digits < 1 || text[digits] != '\0') return 0;
    *out = static_cast<uint16_t>(value);
    return 1;
}

// A name echoed into other sessions' replies: printable ASCII only (no blank, no control byte).
bool store_name_printable(const char* name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
        if (*p < 0x21 || *p > 0x7E) return false;
    }
    return name[0] != '\0';
}

// Reads a flags item from `token` and its flag list from *pos. 1 it is one, 0 it is not a flags item,
// -1 the list ends inside a quote.
int store_parse_flags(const char* line, int* pos, const char* token, StoreItems* items) {
    const char* rest = token;
    char op = '=';
    if (*rest == '+' || *rest == '-') op = *rest++;
    if (strncasecmp(rest, "FLAGS", 5) != 0) return 0;
    items->has_flags = 1;
    items->op = op;
    if (strcasecmp(rest, "FLAGS.SILENT") == 0) items->silent = 1;
    char flag[STORE_TOKEN_SIZE];
    for (;;) {
        const int r = store_next_token(line, pos, flag);
        if (r < 0) return -1;
        if (r == 0 || strcmp(flag, ")") == 0) break;
        const int index = imap_flag_index(flag);
        if (index >= 0 && imap_flags[index].host_bit != 0) {
            items->host_bits |= imap_flags[index].host_bit;
        } else if (index >= 0) {
            items->deleted = 1;
        }
        // Any other flag, '(' included, is skipped.
    }
    return 1;
}

// Parses the items from `pos`. 1 valid, 0 a syntax error (unknown or missing item, bad colour, quote).
int store_parse_items(const char* line, int pos, StoreItems* items) {
    *items = StoreItems{};
    char token[STORE_TOKEN_SIZE];
    if (store_next_token(line, &pos, token) != 1) return 0;
    if (strncasecmp(token, "X-COLO", 6) == 0) {
        items->has_colour = 1;
        const size_t name_length = strcspn(token, ".");
        if (name_length > static_cast<size_t>(IMAP_COLOUR_NAME_MAX)) return 0;
        memcpy(items->colour_name, token, name_length);
        items->colour_name[name_length] = '\0';
        if (!store_name_printable(items->colour_name)) return 0;
        if (strcasecmp(token, "X-COLOUR.SILENT") == 0 || strcasecmp(token, "X-COLOR.SILENT") == 0)
            items->silent = 1;
        char value[STORE_TOKEN_SIZE];
        if (store_next_token(line, &pos, value) != 1 || !store_parse_colour(value, &items->colour)) return 0;
        const int r = store_next_token(line, &pos, token);
        if (r < 0) return 0;
        if (r == 0) return 1;
        // A colour followed by another item is announced with the flags, whatever that item is.
        items->colour_then_item = 1;
        return store_parse_flags(line, &pos, token, items) >= 0 ? 1 : 0;
    }
    return store_parse_flags(line, &pos, token, items) == 1 ? 1 : 0;
}

// The set walk's routine: applies the parsed items to one message.
int imap_store_one(TcpConnection connection, ImapSession* session, uint32_t number, int is_range,
                   Message* message, uint32_t seq, void* arg) {
    (void)number;
    (void)is_range;
    const StoreItems* items = static_cast<const StoreItems*>(arg);
    if (session->folder == nullptr) return 0;
    if (items->has_colour) message->colour = items->colour;
    if (items->has_colour && !items->colour_then_item) {
        imap_store_save(session, message);
        ImapSession* except = items->silent ? session : nullptr;
        if (session->uid_mode) {
            sess_queue_printf(session, except, session->folder, "* %u FETCH (UID %u %s %u)\r\n", seq,
                              message->uid, items->colour_name, static_cast<unsigned>(message->colour));
        } else {
            sess_queue_printf(session, except, session->folder, "* %u FETCH (%s %u)\r\n", seq,
                              items->colour_name, static_cast<unsigned>(message->colour));
        }
        return 1;
    }
    StoreItems* changes = static_cast<StoreItems*>(arg);
    const uint32_t deleted_before = message->module_bits & IMAP_MODULE_DELETED;
    if (items->has_flags) {
        if (items->op == '=') {
            message->host_flags &= ~(HOST_FLAG_SEEN | HOST_FLAG_ANSWERED | HOST_FLAG_DRAFT);
            message->module_bits &= ~IMAP_MODULE_DELETED;
        }
        if (items->op == '-') {
            message->host_flags &= ~items->host_bits;
            if (items->deleted) message->module_bits &= ~IMAP_MODULE_DELETED;
        } else {
            message->host_flags |= items->host_bits;
            if (items->deleted) message->module_bits |= IMAP_MODULE_DELETED;
        }
    }
    if ((message->module_bits & IMAP_MODULE_DELETED) != deleted_before) changes->changed->push_back(message);
    imap_store_save(session, message);
    char extra[IMAP_COLOUR_NAME_MAX + 16] = "";
    if (items->has_colour)
        snprintf(extra, sizeof extra, "%s %u", items->colour_name, static_cast<unsigned>(message->colour));
    imap_notify_flags_ex(connection, session, message, seq, static_cast<int>(session->uid_mode),
                         items->silent, extra);
    return 1;
}

// `written` is tcp_printf's result of the tagged reply: -1 when it failed, else `result`.
int store_result(int written, int result) {
    return written < 1 ? -1 : result;
}

}  // namespace

int imap_store_save(ImapSession* session, Message* message) {
    assert(session != nullptr && message != nullptr);
    const int r = g_host->host_msg_save(message);
    // Whatever the cache holds may be the rewritten file: parse again next time.
    if (r > 1) {
        mime_cache_invalidate(session);
        const std::shared_ptr<FcacheFolder> cache = fcache_open(session->folder, session->uidvalidity);
        fcache_forget(cache.get(), message);
    }
    return r;
}

int imap_notify_flags_ex(TcpConnection connection, ImapSession* session, const Message* message, uint32_t seq,
                         int uid_mode, int silent, const char* extra) {
    (void)connection;
    assert(session != nullptr && message != nullptr);
    char line[IMAP_NOTIFY_LINE_SIZE];
    int n = uid_mode ? snprintf(line, sizeof line, "* %u FETCH (UID %u ", seq, message->uid)
                     : snprintf(line, sizeof line, "* %u FETCH (", seq);
    auto append = [&](const char* text) {
        if (n < 0 || static_cast<size_t>(n) >= sizeof line) return;
        const int r = snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s", text);
        n = r < 0 ? -1 : n + r;
    };
    if (extra != nullptr && extra[0] != '\0') {
        append(extra);
        append(" ");
    }
    append("FLAGS (");
    char flags[64];
    imap_flags_text(message, IMAP_FLAGS_NOTICE, flags, sizeof flags);
    append(flags);
    sess_queue_printf(session, silent ? session : nullptr, session->folder, "%s))\r\n", line);
    return 1;
}

int imap_notify_flags(TcpConnection connection, ImapSession* session, const Message* message, uint32_t seq,
                      int uid_mode, int silent) {
    return imap_notify_flags_ex(connection, session, message, seq, uid_mode, silent, nullptr);
}

int imap_cmd_store(TcpConnection connection, ImapSession* session, int uid) {
    assert(session != nullptr && session->line != nullptr && session->pos >= 0);
    if (session->read_only != 0) {
        return store_result(tcp_printf(connection, "%s NO Mailbox is read-only.\r\n", session->tag), 0);
    }
    const char* line = session->line;
    int pos = session->pos;
    const size_t start = static_cast<size_t>(pos) + strspn(line + pos, STORE_DELIMITERS);
    if (seqset_length(line + start) >= static_cast<size_t>(IMAP_STORE_SET_MAX)) {
        return store_result(
            tcp_printf(connection, "%s NO Requested range expression is too large.\r\n", session->tag), 0);
    }
    char set[IMAP_STORE_SET_SIZE] = "";
    const int r = str_get_token(line, STORE_DELIMITERS, nullptr, set, sizeof set, pos);
    if (r < 0) {
        return store_result(
            tcp_printf(connection, "%s NO Command is malformed or too long.\r\n", session->tag), 0);
    }
    if (r > 0) pos = r;
    session->pos = pos;
    session->uid_mode = uid != 0 ? 1 : 0;

    StoreItems items;
    if (!store_parse_items(line, pos, &items)) {
        return store_result(tcp_printf(connection, "%s BAD Syntax error in STORE command.\r\n", session->tag),
                            0);
    }
    std::vector<Message*> changed;
    items.changed = &changed;
    imap_for_each_in_set(connection, session, set, imap_store_one, &items,
                         static_cast<int>(session->uid_mode));

    // What the OK acknowledges is on disk first: a changed \Deleted mark in the UID map (appended lines,
    // synced once the store lock is let go), the flags in the host's index (written at the command's end,
    // synced after the lock; FOLDER_CONTROL_FLUSH then tells whether all of it was made). A write that fails
    // (a full disk, no descriptors) is answered NO; the changes stay in memory and are written again at the
    // next save. A mark whose sync fails after the lock is answered NO as well (a client that stores it again
    // does no harm), and the map is written whole at its next save.
    UidmapLater* map = nullptr;
    bool saved = true;
    if (!changed.empty()) saved = uidmap_mark_written(session, changed.data(), changed.size(), &map) == 1;
    // Marks that could not be written: the next save writes the map whole.
    if (!saved && !changed.empty()) uidmap_forget_kept(session->folder);
    if (sess_send_pending(connection, session) < 1) {
        uidmap_later_free(map);
        return -1;
    }
    const char* ok = session->uid_mode ? "OK UID STORE complete." : "OK STORE complete.";
    const char* no = "NO STORE failed: the changes could not be saved.";
    if (saved) {
        sess_reply_later(&session->after_lock, map, session->folder, ok, no);
        return 1;
    }
    return store_result(tcp_printf(connection, "%s %s\r\n", session->tag, saved ? ok : no), saved ? 1 : 0);
}
