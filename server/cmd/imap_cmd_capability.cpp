// CAPABILITY: what this server offers on this connection.
#include "server/cmd/login.h"
#include "server/cmd/session_thread.h"
#include "server/ops/config.h"
#include "server/proto/session.h"

namespace {

// The server's own capability carries this value.
constexpr int CAPABILITY_OWN_VALUE = 1;

}  // namespace

int sess_starttls_offered() {
    if ((SSL_MODE & CONFIG_SSL_STARTTLS) == 0 || CONFIG_CERTFILE_UNUSABLE) return 0;
    std::string certfile;
    return mod_config_text(&SSL_CERTFILE, &certfile) && !certfile.empty() ? 1 : 0;
}

int imap_cmd_capability(TcpConnection connection, ImapSession* session) {
    const char* starttls = sess_starttls_offered() && tcp_is_secure(connection) == 0 ? " STARTTLS" : "";
    // Never advertise a login that the plaintext-login rule will refuse, whether or not STARTTLS is offered.
    const char* login = login_plaintext_refused(connection, session) ? " LOGINDISABLED" : " AUTH=PLAIN";
    if (tcp_printf(connection, "* CAPABILITY IMAP4rev1%s%s X-KESTROX-%d\r\n", starttls, login,
                   CAPABILITY_OWN_VALUE) < 1)
        return -1;
    if (tcp_printf(connection, "%s OK CAPABILITY complete.\r\n", session->tag) < 1) return -1;
    return 1;
}
