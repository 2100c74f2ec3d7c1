#include "server/pending.h"

#include "core/ama.h"
#include "core/list.h"
#include "server/session.h"

int fold_subs_free(ImapSession* session) {
    if (!session || session->subscriptions.item_size == 0) return 1;
    for (ListNode* node = session->subscriptions.head; node; node = node->next) {
        ama_free(node->data);
        node->data = nullptr;
    }
    list_clear(&session->subscriptions);
    return 1;
}

int imap_cmd_close(TcpConnection connection, ImapSession* session, int /*expunge*/, int silent) {
    // No mailbox can be selected before the mailbox commands exist, so there is nothing to close.
    if (silent) return 1;
    return tcp_printf(connection, "%s OK CLOSE completed.\r\n", session->tag) < 1 ? -1 : 1;
}
