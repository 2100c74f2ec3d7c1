// EXPUNGE: removes the messages marked \Deleted while the mailbox stays selected.
#include <cstdio>
#include <vector>

#include "core/list.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

int imap_cmd_expunge(TcpConnection connection, ImapSession* session) {
    Folder* folder = session->folder;
    if (session->read_only != 0)
        return tcp_printf(connection, "%s NO Mailbox is read-only.\r\n", session->tag) < 1 ? -1 : 0;
    if (folder != nullptr && g_host->host_folder_users(session->store, folder) > 1)
        return tcp_printf(connection, "%s NO Folder in use by other connections.\r\n", session->tag) < 1 ? -1
                                                                                                         : 0;
    if (sess_send_pending(connection, session) != 1) return -1;

    if (folder != nullptr && folder->messages != nullptr) {
        // Every removal is made, and the map's whole save taken, before the first reply line: while a write
        // waits for a slow client the host lets other sessions of the user in, and one that selects the
        // folder then must find it as it stays (its map file, still the old one, lists every UID it keeps).
        // Each removal renumbers the messages after it: the next one takes the removed one's number. The next
        // node is taken before the host unlinks the removed one.
        std::vector<uint32_t> removed;
        uint32_t seq = 1;
        ListNode* node = folder->messages->head;
        while (node != nullptr) {
            ListNode* next = node->next;
            Message* m = static_cast<Message*>(node->data);
            if (m != nullptr && (m->module_bits & IMAP_MODULE_DELETED) != 0 &&
                g_host->host_msg_delete(m, MSG_DELETE_REMOVE) != 0) {
                removed.push_back(seq);
            } else {
                ++seq;
            }
            node = next;
        }
        UidmapLater* map = uidmap_save_later(session);
        session->announced_exists = folder->count > 0 ? static_cast<uint32_t>(folder->count) : 0;
        for (uint32_t number : removed) {
            if (tcp_printf(connection, "* %u EXPUNGE\r\n", number) < 1) {
                uidmap_later_free(map);
                return -1;
            }
        }
        // The map is written and synced, and the OK sent, once the store lock is let go. The removals stand
        // whatever that write does (a failure is logged; the old map still gives every message its UID).
        if (map != nullptr) {
            sess_reply_later(&session->after_lock, map, nullptr, "OK EXPUNGE complete.", "");
            return 1;
        }
    }
    return tcp_printf(connection, "%s OK EXPUNGE complete.\r\n", session->tag) < 1 ? -1 : 1;
}
