// NOOP and CHECK: a point where the news of the selected mailbox is delivered.
#include "server/cmd/session_thread.h"
#include "server/mail/sess.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

int imap_cmd_noop(TcpConnection connection, ImapSession* session, int is_check) {
    if (session->folder != nullptr &&
        g_host->host_folder_control(session->folder, FOLDER_CONTROL_CHANGED, 0,
                                    reinterpret_cast<intptr_t>(session->folder)) != 0) {
        sess_assign_new_uids(session->folder);
    }
    // A failed write here shows again in the reply below.
    sess_send_pending(connection, session);
    const int r = is_check ? tcp_printf(connection, "%s OK CHECK complete.\r\n", session->tag)
                           : tcp_printf(connection, "%s OK NOOP complete.\r\n", session->tag);
    return r < 1 ? -1 : 1;
}
