// LOGIN user password.
#include <cstring>

#include "core/str.h"
#include "platform/platform.h"
#include "server/cmd/login.h"
#include "server/ops/config.h"
#include "server/proto/session.h"

// Takes the user name and password from the command line and hands them to the shared login
// routine. The gate and the plaintext check come first, then the line length, and only then is the
// login lock entered. Refusals answer with a tagged BAD or NO and return 0, or -1 when the reply
// cannot be written.
int imap_cmd_login(TcpConnection connection, ImapSession* session) {
    if (imap_auth_gate(connection, session) < 1) return -1;
    const uint32_t started = plat_ticks();
    LoginWipe wipe_line(session->line, static_cast<size_t>(session->line_size));
    if (login_plaintext_refused(connection, session)) {
        return tcp_printf(connection, "%s NO LOGIN is not allowed unless STARTTLS has been issued.\r\n",
                          session->tag) < 1
                   ? -1
                   : 0;
    }
    if (std::strlen(session->line) > LOGIN_LINE_MAX)
        return login_attack(connection, session, LOGIN_KIND_LOGIN);

    LoginLock lock;
    lock.enter(DLCS_TAG_LOGIN);

    char pwd[LOGIN_PASSWORD_SIZE] = "";
    LoginWipe wipe_pwd(pwd, sizeof pwd);
    const char* line = session->line;
    int pos = session->pos;
    // The user name as written must be shorter than 128 characters, the rest of the line shorter than 79.
    const char* blank = pos > 0 ? std::strchr(line + pos, ' ') : nullptr;
    // Both lengths are measured before anything is copied, so neither token can be cut to fit its
    // buffer. The second count includes the blank itself: " secret" counts as 7.
    bool ok = blank != nullptr && static_cast<size_t>(blank - (line + pos)) < LOGIN_USER_SIZE &&
              std::strlen(blank) < LOGIN_PASSWORD_SIZE;
    if (ok) {
        pos = str_get_token(line, " ", nullptr, session->user, static_cast<int>(sizeof session->user), pos);
        ok = pos > 0;
    }
    if (ok) {
        pos = str_get_token(line, " ", nullptr, pwd, static_cast<int>(sizeof pwd), pos);
        ok = pos > 0;
    }
    if (!ok) {
        // The lock is let go before the reply, so a slow client does not hold up other logins.
        lock.leave();
        return tcp_printf(connection, "%s BAD Parameter error in LOGIN command\r\n", session->tag) < 1 ? -1
                                                                                                       : 0;
    }
    session->pos = pos;
    if (pwd[0] == '\0' && NO_NUL_PASSWORDS != 0) {
        lock.leave();
        return tcp_printf(connection, "%s NO Bad or invalid username or password.\r\n", session->tag) < 1 ? -1
                                                                                                          : 0;
    }
    // The lock is still held here and passes to login_common by pointer, along with the start
    // tick.
    return login_common(connection, session, pwd, LOGIN_KIND_LOGIN, &lock, started);
}
