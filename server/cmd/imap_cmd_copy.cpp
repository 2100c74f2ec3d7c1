// COPY: copies messages of the selected mailbox into another mailbox of the user.
#include <cassert>
#include <cstring>
#include <vector>

#include "core/str.h"
#include "server/cmd/store_copy.h"
#include "server/mail/fold.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/proto/flags.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"
#include "server/proto/seqset.h"
#include "server/proto/session.h"

namespace {

constexpr const char* COPY_DELIMITERS = " \t";

// Where a COPY goes, and the \Deleted mark of each message copied so far, in order.
struct CopyTarget {
    Folder* destination;
    std::vector<uint8_t> deleted;
};

// The set walk's routine: copies one message into the destination folder (`arg`, a CopyTarget). 1 copied,
// 0 the copy failed (the walk stops).
int imap_copy_one(TcpConnection connection, ImapSession* session, uint32_t number, int is_range,
                  Message* message, uint32_t seq, void* arg) {
    (void)connection;
    (void)number;
    (void)is_range;
    (void)seq;
    CopyTarget* target = static_cast<CopyTarget*>(arg);
    if (session->folder == nullptr) return 0;
    if (g_host->host_msg_copy(message, target->destination) == 0) return 0;
    target->deleted.push_back((message->module_bits & IMAP_MODULE_DELETED) != 0 ? 1 : 0);
    return 1;
}

// `written` is tcp_printf's result of the tagged reply: -1 when it failed, else `result`.
int copy_result(int written, int result) {
    return written < 1 ? -1 : result;
}

}  // namespace

int imap_cmd_copy(TcpConnection connection, ImapSession* session, int uid) {
    assert(session != nullptr && session->line != nullptr && session->pos >= 0);
    const char* line = session->line;
    if (strlen(line) > static_cast<size_t>(IMAP_COPY_LINE_MAX)) {
        return copy_result(tcp_printf(connection, "%s NO COPY command too long.\r\n", session->tag), 0);
    }
    session->uid_mode = uid != 0 ? 1 : 0;

    char set[IMAP_COPY_SET_SIZE] = "";
    // One byte more than a name may have, so that a longer name is seen as such and never cut to another.
    char name[IMAP_COPY_NAME_SIZE + 1] = "";
    int pos = session->pos;
    // The set is measured as the set reader reads it: one that its buffer cannot hold is refused, not cut.
    const size_t start = static_cast<size_t>(pos) + strspn(line + pos, COPY_DELIMITERS);
    if (seqset_length(line + start) >= sizeof set) {
        return copy_result(
            tcp_printf(connection, "%s NO Requested range expression is too large.\r\n", session->tag), 0);
    }
    int r = str_get_token(line, COPY_DELIMITERS, nullptr, set, sizeof set, pos);
    if (r > 0) {
        pos = r;
        r = str_get_token(line, COPY_DELIMITERS, nullptr, name, sizeof name, pos);
        if (r > 0) pos = r;
    }
    if (r < 0) {
        return copy_result(tcp_printf(connection, "%s BAD Syntax error in COPY command.\r\n", session->tag),
                           0);
    }
    session->pos = pos;

    // An inexact decoding leaves a name that no folder has.
    char decoded[IMAP_COPY_NAME_SIZE] = "";
    FolderEntry entry{};
    const bool fits = strlen(name) < static_cast<size_t>(IMAP_COPY_NAME_SIZE);
    if (fits) mutf7_decode_name(decoded, name, sizeof decoded);
    if (!fits || imap_find_folder(session->store, decoded, &entry) != 1) {
        return copy_result(tcp_printf(connection, "%s NO [TRYCREATE] No such folder.\r\n", session->tag), 0);
    }
    // A holder of folders has no mailbox to copy into.
    if (entry.folder == nullptr) {
        return copy_result(
            tcp_printf(connection, "%s NO An error occurred during copying.\r\n", session->tag), 0);
    }
    if (fold_same_folder(entry.folder, session->folder)) {
        return copy_result(
            tcp_printf(connection,
                       "%s NO Cannot COPY message into the folder where it is currently stored.\r\n",
                       session->tag),
            0);
    }

    CopyTarget target{entry.folder, {}};
    const int walked = imap_for_each_in_set(connection, session, set, imap_copy_one, &target,
                                            static_cast<int>(session->uid_mode));
    // What was copied before a failure stays copied, and gets its UIDs like the rest, with the \Deleted
    // marks of the originals recorded beside them.
    uidmap_mark_new(session, entry.folder, target.deleted.data(), target.deleted.size());
    sess_assign_new_uids(entry.folder);
    if (walked < 1) {
        return copy_result(
            tcp_printf(connection, "%s NO An error occurred during copying.\r\n", session->tag), 0);
    }
    if (sess_send_pending(connection, session) < 1) return -1;
    return copy_result(tcp_printf(connection, "%s OK COPY complete.\r\n", session->tag), 1);
}
