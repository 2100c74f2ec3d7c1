// CLOSE: gives up the selected mailbox, removing the messages marked \Deleted; also the dispatcher's silent
// deselect before SELECT, EXAMINE and LOGOUT.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/dlcs.h"
#include "core/list.h"
#include "core/strm.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// Removes the \Deleted messages without untagged replies. The next node is taken before each removal: the
// host unlinks and frees the node of a message it removes.
void close_remove_deleted(Folder* folder) {
    if (folder->messages == nullptr) return;
    ListNode* node = folder->messages->head;
    while (node != nullptr) {
        ListNode* next = node->next;
        Message* m = static_cast<Message*>(node->data);
        if (m != nullptr && (m->module_bits & IMAP_MODULE_DELETED) != 0)
            g_host->host_msg_delete(m, MSG_DELETE_REMOVE);
        node = next;
    }
}

// The UIDs of the messages marked \Deleted, in list order.
std::vector<uint32_t> close_deleted_uids(const Folder* folder) {
    std::vector<uint32_t> uids;
    if (folder->messages == nullptr) return uids;
    for (const ListNode* node = folder->messages->head; node != nullptr; node = node->next) {
        const Message* m = static_cast<const Message*>(node->data);
        if (m != nullptr && m->uid != 0 && (m->module_bits & IMAP_MODULE_DELETED) != 0)
            uids.push_back(m->uid);
    }
    return uids;
}

// Deselects under the session-list lock. Notices queued for the mailbox go with it: they name its messages
// and must not reach the client as news of the next one.
void close_clear_folder(ImapSession* session) {
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
    session->folder = nullptr;
    if (session->pending != nullptr) {
        strm_close(session->pending);
        session->pending = nullptr;
    }
}

}  // namespace

int imap_close_deferred(ImapSession* session) {
    Folder* folder = session->folder;
    if (folder == nullptr || folder->messages == nullptr ||
        g_host->host_folder_users(session->store, folder) >= 2) {
        return 0;
    }
    uint32_t validity = 0;
    std::vector<uint32_t> uids;
    if (sess_take_deferred(folder, session, &validity, &uids) == 0 || validity != session->uidvalidity)
        return 0;
    int removed = 0;
    ListNode* node = folder->messages->head;
    while (node != nullptr) {
        ListNode* next = node->next;
        Message* m = static_cast<Message*>(node->data);
        if (m != nullptr && (m->module_bits & IMAP_MODULE_DELETED) != 0 &&
            std::binary_search(uids.begin(), uids.end(), m->uid) &&
            g_host->host_msg_delete(m, MSG_DELETE_REMOVE) != 0) {
            ++removed;
        }
        node = next;
    }
    return removed;
}

int imap_cmd_close(TcpConnection connection, ImapSession* session, int expunge, int silent) {
    Folder* folder = session->folder;
    if (folder != nullptr) {
        if (expunge && session->read_only == 0) {
            if (g_host->host_folder_users(session->store, folder) < 2) {
                close_remove_deleted(folder);
            } else {
                // Others have the mailbox selected: its numbering must not change under them, so the
                // removal waits until the last of them leaves it.
                const std::vector<uint32_t> uids = close_deleted_uids(folder);
                if (!uids.empty()) sess_defer_removal(folder, session->uidvalidity, uids.data(), uids.size());
            }
        }
        imap_close_deferred(session);
        // CLOSE writes its map after the store lock, before its OK; the mailbox stays held until then, so
        // that it is not deleted under the write. The dispatcher's silent deselect saves it at once (it
        // writes nothing unless a change could not be written before).
        UidmapLater* map = silent ? nullptr : uidmap_save_later(session);
        if (map != nullptr) {
            uidmap_later_hold(map);
        } else {
            if (silent) uidmap_save_session(session, 1);
            g_host->host_folder_release(folder);
        }
        close_clear_folder(session);
        if (session->mime_parts.item_size != 0) {
            list_clear(&session->mime_parts);
            session->mime_parts.item_size = 0;
        }
        session->mime_uid = -1;
        if (map != nullptr) {
            sess_reply_later(&session->after_lock, map, nullptr, "OK CLOSE completed.", "");
            return 1;
        }
    }
    if (silent) return 1;
    return tcp_printf(connection, "%s OK CLOSE completed.\r\n", session->tag) < 1 ? -1 : 1;
}

int imap_cmd_close_command(TcpConnection connection, ImapSession* session) {
    return imap_cmd_close(connection, session, 1, 0);
}
