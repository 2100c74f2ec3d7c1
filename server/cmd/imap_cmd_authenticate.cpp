// AUTHENTICATE PLAIN [initial-response].
#include <strings.h>

#include <cstring>

#include "core/str.h"
#include "core/util_text.h"
#include "platform/platform.h"
#include "server/cmd/login.h"
#include "server/ops/config.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

int auth_parameter_error(TcpConnection connection, const ImapSession* session) {
    return tcp_printf(connection, "%s BAD Parameter error in AUTHENTICATE command.\r\n", session->tag) < 1
               ? -1
               : 0;
}

}  // namespace

int imap_cmd_authenticate(TcpConnection connection, ImapSession* session) {
    if (imap_auth_gate(connection, session) < 1) return -1;
    const uint32_t started = plat_ticks();
    LoginWipe wipe_line(session->line, static_cast<size_t>(session->line_size));
    const char* line = session->line;

    char sasl[LOGIN_USER_SIZE] = "";
    int pos = session->pos > 0
                  ? str_get_token(line, " ", nullptr, sasl, static_cast<int>(sizeof sasl), session->pos)
                  : 0;
    if (pos <= 0) return auth_parameter_error(connection, session);
    session->pos = pos;
    if (strcasecmp(sasl, "PLAIN") != 0) {
        return tcp_printf(connection, "%s BAD Unsupported SASL model in AUTHENTICATE command.\r\n",
                          session->tag) < 1
                   ? -1
                   : 0;
    }
    if (login_plaintext_refused(connection, session)) {
        return tcp_printf(connection,
                          "%s NO The PLAIN SASL is not allowed unless STARTTLS has been issued.\r\n",
                          session->tag) < 1
                   ? -1
                   : 0;
    }
    if (std::strlen(line) > AUTH_LINE_MAX) return login_attack(connection, session, LOGIN_KIND_AUTHENTICATE);

    char response[AUTH_RESPONSE_SIZE] = "";
    char decoded[AUTH_RESPONSE_SIZE];
    char pwd[LOGIN_PASSWORD_SIZE] = "";
    LoginWipe wipe_response(response, sizeof response);
    LoginWipe wipe_decoded(decoded, sizeof decoded);
    LoginWipe wipe_pwd(pwd, sizeof pwd);

    int next = str_get_token(line, " ", nullptr, response, static_cast<int>(sizeof response), pos);
    if (next < 0) return auth_parameter_error(connection, session);
    if (next == 0) {
        // No initial response: ask for it, and wait no longer than the network time-out (never for ever).
        tcp_set_timeout(connection, TIMEOUT >= 1 ? TIMEOUT.load() : CONFIG_DEFAULT_TIMEOUT);
        if (tcp_bprintf(0, connection, "+ \r\n") < 1) return -1;
        int n = tcp_gets(connection, response, static_cast<int>(sizeof response) - 1);
        tcp_set_timeout(connection, 0);
        if (n < 1) return -1;
        if (std::strlen(response) > AUTH_RESPONSE_LINE_MAX) {
            return login_attack(connection, session, LOGIN_KIND_AUTHENTICATE);
        }
        util_strip_crlf(response);
    } else {
        session->pos = next;
    }

    int length = g_host->host_base64_decode(decoded, sizeof decoded, response, 0);
    if (length < 1) return auth_parameter_error(connection, session);

    // authzid NUL authcid NUL passwd, split by the decoded length: NUL bytes belong to no field's text.
    const char* end = decoded + length;
    const char* authzid = decoded;
    const char* nul1 =
        static_cast<const char*>(std::memchr(authzid, '\0', static_cast<size_t>(end - authzid)));
    if (nul1 == nullptr) return auth_parameter_error(connection, session);
    const char* authcid = nul1 + 1;
    const char* nul2 =
        static_cast<const char*>(std::memchr(authcid, '\0', static_cast<size_t>(end - authcid)));
    if (nul2 == nullptr) return auth_parameter_error(connection, session);
    const char* passwd = nul2 + 1;
    size_t passwd_length = static_cast<size_t>(end - passwd);
    if (passwd_length >= LOGIN_PASSWORD_SIZE || std::memchr(passwd, '\0', passwd_length) != nullptr) {
        return auth_parameter_error(connection, session);
    }
    size_t authzid_length = static_cast<size_t>(nul1 - authzid);
    size_t authcid_length = static_cast<size_t>(nul2 - authcid);
    util_strlcpy(session->user, authcid, sizeof session->user);
    std::memcpy(pwd, passwd, passwd_length);
    pwd[passwd_length] = '\0';

    if (pwd[0] == '\0' && NO_NUL_PASSWORDS != 0) {
        return tcp_printf(connection, "%s NO Bad or invalid username or password.\r\n", session->tag) < 1 ? -1
                                                                                                          : 0;
    }
    // Acting for another identity is not offered: refused as a failed login.
    if (authzid_length != 0 &&
        (authzid_length != authcid_length || strncasecmp(authzid, authcid, authcid_length) != 0)) {
        return login_refuse(connection, session, nullptr, started);
    }

    LoginLock lock;
    lock.enter(DLCS_TAG_AUTHENTICATE);
    return login_common(connection, session, pwd, LOGIN_KIND_AUTHENTICATE, &lock, started);
}
