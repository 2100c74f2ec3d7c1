// DELETE: removes a folder or a holder from the user's tree, with the mailbox's UID map and subscription.
#include <cstdio>
#include <cstring>

#include "core/str.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/mail/sess.h"
#include "server/mail/subs.h"
#include "server/mail/uidmap.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"
#include "server/proto/session.h"

namespace {

constexpr int DELETE_TOKEN_SIZE = MBOX_NAME_MAX + 2;

// 1 when some tree entry has `entry` as its parent.
bool delete_has_children(StoreContext* store, const FolderEntry& entry) {
    FolderEntry child{};
    for (int index = 0; g_host->host_folder_entry(store, 0, index, &child) >= 1; ++index)
        if (child.parent_id == entry.id) return true;
    return false;
}

int delete_reply_no(TcpConnection connection, ImapSession* session) {
    return tcp_printf(connection, "%s NO Unable to delete that object.\r\n", session->tag) < 1 ? -1 : 0;
}

}  // namespace

int imap_cmd_delete(TcpConnection connection, ImapSession* session) {
    char name[DELETE_TOKEN_SIZE] = "";
    const int pos = str_get_token(session->line, " ", nullptr, name, DELETE_TOKEN_SIZE, session->pos);
    if (pos < 1 || std::strlen(name) > static_cast<size_t>(MBOX_NAME_MAX))
        return tcp_printf(connection, "%s BAD Syntax error in DELETE command.\r\n", session->tag) < 1 ? -1
                                                                                                      : 0;
    session->pos = pos;
    char decoded[MBOX_DECODED_SIZE];
    mutf7_decode_name(decoded, name, sizeof decoded);  // an inexact name decodes to one no folder has
    if (fold_is_inbox(decoded))
        return tcp_printf(connection, "%s NO You cannot delete INBOX.\r\n", session->tag) < 1 ? -1 : 0;
    FolderEntry entry{};
    if (imap_find_folder(session->store, decoded, &entry) != 1) return delete_reply_no(connection, session);
    if ((entry.kind == FOLDER_KIND_MAILBOX || entry.kind == FOLDER_KIND_BOTH) &&
        sess_mailbox_in_use(entry.folder, nullptr) != nullptr) {
        return tcp_printf(connection, "%s NO That folder is currently open and cannot be deleted.\r\n",
                          session->tag) < 1
                   ? -1
                   : 0;
    }
    // Deleting an entry would leave its children without a parent.
    if (delete_has_children(session->store, entry)) return delete_reply_no(connection, session);

    if (entry.folder != nullptr) {
        char map_path[UIDMAP_PATH_SIZE];
        const bool have_map = uidmap_file_name(entry.folder, map_path, sizeof map_path) == 1;
        if (g_host->host_folder_delete(session->store, entry.id) == 0)
            return delete_reply_no(connection, session);
        fold_subs_remove(session, decoded);
        if (have_map) std::remove(map_path);
    } else if (g_host->host_folder_delete(session->store, entry.id) == 0) {
        return delete_reply_no(connection, session);
    }
    return tcp_printf(connection, "%s OK DELETE complete.\r\n", session->tag) < 1 ? -1 : 1;
}
