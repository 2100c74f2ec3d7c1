// LOGOUT once authenticated: everything the login took is given back before anything is written.
#include "core/dlcs.h"
#include "server/cmd/login.h"
#include "server/cmd/session_thread.h"
#include "server/mail/sess.h"
#include "server/mail/subs.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

int imap_cmd_logout(TcpConnection connection, ImapSession* session, int end_store_use) {
    if (imap_auth_gate(connection, session) < 1) return -1;
    // The command's store use ends before the login lock is taken: a session that holds the login lock
    // waits for the user's store lock in host_store_close, so holding the store lock while waiting for the
    // login lock would deadlock two logouts of one user.
    if (end_store_use && session->store != nullptr) g_host->host_store_end(session->store);
    {
        DlcsGuard guard(&sess_login_lock, DLCS_TAG_LOGOUT);
        fold_subs_free(session);
        if (session->store != nullptr) {
            g_host->host_store_close(session->store, STORE_CLOSE_NORMAL);
            session->store = nullptr;
        }
        if (session->user_locked) {
            g_host->host_unlock_user(&session->lock_token);
            session->user_locked = 0;
        }
    }
    if (tcp_printf(connection, "* BYE IMAP4rev1 server terminating connection.\r\n") < 1) return -1;
    if (tcp_printf(connection, "%s OK LOGOUT completed.\r\n", session->tag) < 1) return -1;
    return 1;
}
