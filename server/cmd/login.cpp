// Login and authentication: the parts LOGIN and AUTHENTICATE share (the plaintext rule, the attack path,
// the common login sequence), the login-alias lookup and the two login hooks.
#include "server/cmd/login.h"

#include <strings.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "core/util_path.h"
#include "core/util_text.h"
#include "platform/platform.h"
#include "server/cmd/stb.h"
#include "server/mail/sess.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// Longest peer and user text in the password-failure line.
constexpr size_t LOGIN_LOG_NAME_SIZE = 31;

// Reads one line of an alias file into buffer (line end not stored). Returns false at the end of the file
// with nothing read. A line longer than size - 1 characters, or holding a NUL byte, is read to its end and
// reported through `unusable`.
bool login_read_alias_line(FILE* file, char* buffer, size_t size, bool* unusable) {
    size_t n = 0;
    bool any = false;
    *unusable = false;
    int c;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\0' || n + 1 >= size) {
            *unusable = true;
            continue;
        }
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    return any;
}

// The user's store could not be opened: the user lock goes back and the login is answered NO with `text`.
// Returns 0, or -1 when the write failed.
int login_no_store(TcpConnection connection, ImapSession* session, const char* text) {
    g_host->host_unlock_user(&session->lock_token);
    session->user_locked = 0;
    return tcp_printf(connection, "%s NO %s\r\n", session->tag, text) < 1 ? -1 : 0;
}

}  // namespace

// Held or not as `held_` says, which the lock annotations cannot follow.
ZZ_NO_THREAD_SAFETY_ANALYSIS void LoginLock::enter(uint32_t site_tag) {
    assert(!held_);
    dlcs_enter(&sess_login_lock, site_tag);
    held_ = true;
}

ZZ_NO_THREAD_SAFETY_ANALYSIS void LoginLock::leave() {
    if (!held_) return;
    held_ = false;
    dlcs_leave(&sess_login_lock);
}

int login_plaintext_refused(TcpConnection connection, const ImapSession* session) {
    return (SSL_MODE & CONFIG_SSL_STARTTLS) != 0 && LOGIN_DISABLED != 0 && tcp_is_secure(connection) == 0 &&
                   (session->acl_flags & CONN_ACL_PLAIN_LOGIN) == 0
               ? 1
               : 0;
}

int login_attack(TcpConnection connection, ImapSession* session, LoginKind kind) {
    mod_stats_update(3406, 1);
    ListNode* node = static_cast<ListNode*>(tcp_get_client_data(connection));
    if (kind == LOGIN_KIND_LOGIN) {
        stw_session_log(node, "Attempted buffer overflow attack in LOGIN command\n");
    } else {
        stw_session_log(node, "Attempted buffer overflow attack in AUTHENTICATE command\n");
    }
    if ((session->acl_flags & CONN_ACL_NO_BLACKLIST) == 0) stb_add_host(connection);
    tcp_printf(connection, "* BAD Buffer overflow attack detected; terminating connection.\r\n");
    return -1;
}

int login_refuse(TcpConnection connection, ImapSession* session, LoginLock* lock, uint32_t started) {
    char user[LOGIN_LOG_NAME_SIZE];
    char peer[LOGIN_LOG_NAME_SIZE];
    stw_clean_text(user, sizeof user, session->user);
    stw_clean_text(peer, sizeof peer, session->peer);
    stw_session_log(static_cast<ListNode*>(tcp_get_client_data(connection)),
                    "Password failure, user '%.30s', from %.30s\n", user, peer);
    if (lock != nullptr) lock->leave();
    const uint32_t delay = LOGIN_FAILURE_DELAY > 0 ? static_cast<uint32_t>(LOGIN_FAILURE_DELAY) : 0;
    for (uint32_t waited; (waited = plat_ticks() - started) < delay;) {
        const uint32_t left = delay - waited;
        plat_sleep(left < LOGIN_FAILURE_WAIT_STEP_MS ? left : LOGIN_FAILURE_WAIT_STEP_MS);
    }
    if (tcp_printf(connection, "%s NO Username or password incorrect.\r\n", session->tag) < 1) return -1;
    if (++session->login_failures < LOGIN_FAILURES_MAX) return 0;
    tcp_printf(connection, "* BYE Too many failed logins.\r\n");
    return -1;
}

int login_common(TcpConnection connection, ImapSession* session, const char* password, LoginKind kind,
                 LoginLock* lock, uint32_t started) {
    // Alias mapping: the configured file first, the host's file when that has no match.
    std::string alias_file;
    mod_config_text(&IMAPALIAS_FILE, &alias_file);
    if (alias_file.empty() ||
        imap_alias_lookup(session->user, sizeof session->user, alias_file.c_str()) == 0) {
        imap_alias_lookup(session->user, sizeof session->user, LOGIN_HOST_ALIAS_FILE);
    }

    char address[LOGIN_ADDRESS_SIZE];
    char host[LOGIN_HOST_SIZE] = "";
    util_strlcpy(address, session->user, sizeof address);
    const HostFunctionTable& h = *g_host;
    if (h.host_find_user(address, session->user, sizeof session->user, host, sizeof host) < 1) {
        // An unknown name costs the same hash as a known one (the host checks against a stand-in), so the
        // answer's time does not tell whether a user exists.
        lock->leave();
        h.host_check_password(address, host, password, 1);
        return login_refuse(connection, session, nullptr, started);
    }
    // The password hash takes tens of milliseconds and touches nothing the login lock guards: it runs
    // outside it, so that the logins of many sessions hash at once instead of one after another.
    lock->leave();
    if (h.host_check_password(session->user, host, password, 1) < 1)
        return login_refuse(connection, session, nullptr, started);
    lock->enter(kind == LOGIN_KIND_LOGIN ? DLCS_TAG_LOGIN : DLCS_TAG_AUTHENTICATE);
    if (h.host_lock_user(session->user, host, &session->lock_token) == 0) {
        return login_refuse(connection, session, lock, started);
    }
    session->user_locked = 1;
    lock->leave();

    if (kind == LOGIN_KIND_LOGIN) {
        try {
            session->store = h.host_store_open(session->user, password, STORE_OPEN_LOGIN);
        } catch (...) {
            session->store = nullptr;
            return login_no_store(connection, session,
                                  "Error loading mailbox - mailbox is damaged and needs repair.");
        }
    } else {
        session->store = h.host_store_open(session->user, password, STORE_OPEN_LOGIN);
    }
    if (session->store == nullptr)
        return login_no_store(connection, session,
                              "Error attaching to mailbox (may be in use by another process).");

    int written = kind == LOGIN_KIND_LOGIN
                      ? tcp_printf(connection, "%s OK LOGIN completed.\r\n", session->tag)
                      : tcp_printf(connection, "%s OK AUTHENTICATE completed.\r\n", session->tag);
    if (written < 1) {
        h.host_unlock_user(&session->lock_token);
        session->user_locked = 0;
        return -1;
    }
    mod_stats_update(kind == LOGIN_KIND_LOGIN ? 3411 : 3412, 1);
    return imap_after_login(connection, session);
}

int imap_alias_lookup(char* name, size_t size, const char* file_name) {
    if (name == nullptr || size == 0 || file_name == nullptr || file_name[0] == '\0') return 0;
    char path[LOGIN_ALIAS_PATH_SIZE];
    const char* open_name = file_name;
    if (std::strpbrk(file_name, "/\\:") == nullptr) {
        if (util_path_in_base_dir(path, sizeof path, file_name) == nullptr && path[0] == '\0') return 0;
        open_name = path;
    }
    FILE* file = std::fopen(open_name, "re");
    if (file == nullptr) return 0;

    char line[LOGIN_ALIAS_LINE_MAX + 2];  // room for a trailing CR
    bool unusable = false;
    int found = 0;
    while (login_read_alias_line(file, line, sizeof line, &unusable)) {
        if (unusable) continue;
        size_t n = std::strlen(line);
        while (n > 0 && std::strchr(" \t\r\n", line[n - 1]) != nullptr) line[--n] = '\0';
        if (n > LOGIN_ALIAS_LINE_MAX) continue;
        if (n == 0 || line[0] == '#' || line[0] == ';' || line[0] == '*') continue;
        char* equals = std::strchr(line, '=');
        if (equals == nullptr) continue;
        char* alias_end = equals;
        while (alias_end > line && (alias_end[-1] == ' ' || alias_end[-1] == '\t')) --alias_end;
        *alias_end = '\0';
        const char* user = util_skip_space(equals + 1);
        if (strcasecmp(line, name) == 0) {
            util_strlcpy(name, user, size);
            found = 1;
            break;
        }
    }
    std::fclose(file);
    return found;
}

int imap_auth_gate(TcpConnection /*connection*/, ImapSession* /*session*/) {
    return 1;
}

int imap_after_login(TcpConnection /*connection*/, ImapSession* /*session*/) {
    return 1;
}

LoginWipe::~LoginWipe() {
    if (block_ != nullptr && size_ != 0) explicit_bzero(block_, size_);
}
