// STARTTLS: the OK goes out at once, then the handshake; plain text sent after the command is dropped by the
// network library, so nothing injected before TLS is ever read as a command.
#include "server/cmd/session_thread.h"
#include "server/ops/config.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// Flags of tcp_starttls for a server-side handshake.
constexpr unsigned STARTTLS_FLAGS = 0xC00;

}  // namespace

int imap_cmd_starttls(TcpConnection connection, ImapSession* session) {
    if (tcp_is_secure(connection) != 0)
        return tcp_bprintf(0, connection, "%s BAD STARTTLS already issued.\r\n", session->tag) < 1 ? -1 : 0;
    if (!sess_starttls_offered())
        return tcp_bprintf(0, connection, "%s NO SSL/TLS services disabled or unavailable.\r\n",
                           session->tag) < 1
                   ? -1
                   : 0;
    if (tcp_bprintf(0, connection, "%s OK Begin SSL/TLS negotiation now.\r\n", session->tag) < 1) return -1;
    std::string certfile;
    mod_config_text(&SSL_CERTFILE, &certfile);
    if (tcp_starttls(connection, certfile.c_str(), 0, STARTTLS_FLAGS) == 1) {
        mod_stats_update(MOD_STAT_SSL_OK, 1);
        return 1;
    }
    mod_stats_update(MOD_STAT_SSL_FAILED, 1);
    return -1;
}
