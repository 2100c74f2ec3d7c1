// SELECT and EXAMINE: open a mailbox for the session and announce its state.
#include <cstring>

#include "core/dlcs.h"
#include "core/list.h"
#include "core/str.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/cmd/stb.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"
#include "server/proto/session.h"

namespace {

// One more than the longest name taken, so that a longer one can be told from one that fits.
constexpr int SELECT_TOKEN_SIZE = MBOX_NAME_MAX + 2;
// Room for any decoding of a taken name (it never grows), so that its length can be measured.
constexpr size_t SELECT_DECODE_ROOM = FOLD_NAME_SIZE;

int select_attack(TcpConnection connection, ImapSession* session, int examine) {
    mod_stats_update(MOD_STAT_ATTACKS, 1);
    ListNode* node = static_cast<ListNode*>(tcp_get_client_data(connection));
    if (examine) {
        stw_session_log(node, "Attempted buffer overflow attack in EXAMINE command\n");
    } else {
        stw_session_log(node, "Attempted buffer overflow attack in SELECT command\n");
    }
    if ((session->acl_flags & CONN_ACL_NO_BLACKLIST) == 0) stb_add_host(connection);
    tcp_printf(connection, "* BAD Buffer overflow attack detected; terminating connection.\r\n");
    return -1;
}

int select_command(TcpConnection connection, ImapSession* session, int examine) {
    char name[SELECT_TOKEN_SIZE] = "";
    const int pos = str_get_token(session->line, " ", nullptr, name, SELECT_TOKEN_SIZE, session->pos);
    if (pos < 1) {
        const int r =
            examine ? tcp_printf(connection, "%s BAD Syntax error in EXAMINE command.\r\n", session->tag)
                    : tcp_printf(connection, "%s BAD Syntax error in SELECT command.\r\n", session->tag);
        return r < 1 ? -1 : 0;
    }
    session->pos = pos;
    // A name longer than the command takes would be looked up cut: it is treated like one that decodes
    // too long.
    if (std::strlen(name) > static_cast<size_t>(MBOX_NAME_MAX))
        return select_attack(connection, session, examine);
    char decoded[SELECT_DECODE_ROOM];
    mutf7_decode_name(decoded, name, sizeof decoded);  // an inexact name decodes to one no folder has
    if (std::strlen(decoded) >= static_cast<size_t>(MBOX_ATTACK_LENGTH))
        return select_attack(connection, session, examine);
    return imap_open_folder(connection, session, decoded, examine);
}

// The last answer of select_first_unseen on this thread, with what it depends on: the folder's list (the
// host's generation and the loads' sort epoch) and its \Seen marks (the host's seen generation).
struct SelectUnseen {
    const Folder* folder = nullptr;
    uint64_t list = 0;
    uint64_t order = 0;
    uint64_t seen = 0;
    uint32_t seq = 0;
};
thread_local SelectUnseen t_select_unseen;

// Sequence number of the first message without \Seen, or 0 when every message is seen. Kept while neither
// the list nor a \Seen mark of the folder changed, so that a SELECT of an unchanged folder walks nothing.
uint32_t select_first_unseen(Folder* folder) {
    const uint64_t list =
        static_cast<uint64_t>(g_host->host_folder_control(folder, FOLDER_CONTROL_GENERATION, 0, 0));
    const uint64_t seen =
        static_cast<uint64_t>(g_host->host_folder_control(folder, FOLDER_CONTROL_SEEN_GENERATION, 0, 0));
    const uint64_t order = uidmap_order_epoch();
    SelectUnseen& kept = t_select_unseen;
    if (list != 0 && seen != 0 && kept.folder == folder && kept.list == list && kept.seen == seen &&
        kept.order == order)
        return kept.seq;
    uint32_t seq = 0;
    uint32_t first = 0;
    for (ListNode* node = folder->messages->head; node != nullptr && first == 0; node = node->next) {
        ++seq;
        const Message* m = static_cast<const Message*>(node->data);
        if (m != nullptr && (m->host_flags & HOST_FLAG_SEEN) == 0) first = seq;
    }
    kept = SelectUnseen{};
    if (list != 0 && seen != 0) kept = SelectUnseen{folder, list, order, seen, first};
    return first;
}

void select_set_folder(ImapSession* session, Folder* folder) {
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
    session->folder = folder;
}

}  // namespace

int imap_cmd_select(TcpConnection connection, ImapSession* session) {
    return select_command(connection, session, 0);
}

int imap_cmd_examine(TcpConnection connection, ImapSession* session) {
    return select_command(connection, session, 1);
}

int imap_open_folder(TcpConnection connection, ImapSession* session, const char* name, int examine) {
    const char* word = examine ? "EXAMINE" : "SELECT";
    // The dispatcher has deselected already; a caller that has not gives up the old mailbox here.
    if (session->folder != nullptr) imap_cmd_close(connection, session, 0, 1);
    FolderEntry entry{};
    if (imap_find_folder(session->store, name, &entry) != 1)
        return tcp_printf(connection, "%s NO No such folder.\r\n", session->tag) < 1 ? -1 : 0;
    if ((entry.kind != FOLDER_KIND_MAILBOX && entry.kind != FOLDER_KIND_BOTH) || entry.folder == nullptr ||
        g_host->host_folder_open(entry.folder, 0, 0) == 0) {
        return tcp_printf(connection, "%s NO You cannot use the %s command on that item.\r\n", session->tag,
                          word) < 1
                   ? -1
                   : 0;
    }
    Folder* folder = entry.folder;
    // Values of an earlier mailbox must not be taken for this one's while its own are read.
    session->uidvalidity = 0;
    session->next_uid = 0;
    session->read_only = examine ? 1 : 0;
    select_set_folder(session, folder);
    if (uidmap_get(session, nullptr, nullptr) != 1) {
        select_set_folder(session, nullptr);
        g_host->host_folder_release(folder);
        return tcp_printf(connection, "%s NO You cannot use the %s command on that item.\r\n", session->tag,
                          word) < 1
                   ? -1
                   : 0;
    }
    // Values copied from another session on this mailbox leave the mail that opening it took in without
    // UIDs: number it now, once for every session on it.
    sess_assign_new_uids(folder);

    if (session->mime_parts.item_size != 0) {
        list_clear(&session->mime_parts);
        session->mime_parts.item_size = 0;
    }
    session->mime_uid = -1;
    const int32_t count = folder->count;
    session->announced_exists = count > 0 ? static_cast<uint32_t>(count) : 0;
    session->announced_uidnext = session->next_uid;

    if (tcp_printf(connection, "* %d EXISTS\r\n", count) < 1) return -1;
    if (tcp_printf(connection, "* 0 RECENT\r\n") < 1) return -1;
    if (tcp_printf(connection, "* FLAGS (\\Deleted \\Draft \\Seen \\Answered)\r\n") < 1) return -1;
    if (folder->messages != nullptr && folder->unseen > 0) {
        const uint32_t first = select_first_unseen(folder);
        if (first != 0 && tcp_printf(connection, "* OK [UNSEEN %u] First unread message\r\n", first) < 1)
            return -1;
    }
    if (tcp_printf(connection, "* OK [UIDVALIDITY %u] UID Validity\r\n", session->uidvalidity) < 1) return -1;
    if (tcp_printf(connection, "* OK [UIDNEXT %u] Predicted next UID\r\n", session->next_uid) < 1) return -1;
    if (tcp_printf(connection,
                   "* OK [PERMANENTFLAGS (\\Deleted \\Draft \\Seen \\Answered)] Settable message flags\r\n") <
        1)
        return -1;
    const int r = examine
                      ? tcp_printf(connection, "%s OK [READ-ONLY] %s completed.\r\n", session->tag, word)
                      : tcp_printf(connection, "%s OK [READ-WRITE] %s completed.\r\n", session->tag, word);
    return r < 1 ? -1 : 1;
}
