// LIST and LSUB reference pattern.
#include <cstring>

#include "server/cmd/fold_list.h"
#include "server/cmd/stb.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// LIST's answer to an argument too long to be meant: counted, blacklisted unless exempt, logged; the
// session ends.
int list_attack(TcpConnection connection, ImapSession* session) {
    mod_stats_update(MOD_STAT_ATTACKS, 1);
    if ((session->acl_flags & CONN_ACL_NO_BLACKLIST) == 0) stb_add_host(connection);
    stw_session_log(static_cast<ListNode*>(tcp_get_client_data(connection)),
                    "Attempted buffer overflow attack in LIST command\n");
    tcp_printf(connection, "* BAD Buffer overflow attack detected; terminating connection.\r\n");
    return -1;
}

// Whether a LIST argument is longer than LIST accepts: its decoded form, or as sent when it does not decode.
bool list_too_long(const char* decoded, int exact, int raw_length) {
    if (exact) return std::strlen(decoded) > FOLD_LIST_ARG_MAX;
    return raw_length > static_cast<int>(FOLD_LIST_ARG_MAX);
}

// LIST's or LSUB's (`word`) answer once the arguments are read: an empty pattern gives the hierarchy
// delimiter, any other the names `matching` finds; then the tagged OK. 1, or -1 when a write failed.
int list_answer(TcpConnection connection, ImapSession* session, const char* word, const char* pattern,
                int (*matching)(TcpConnection, ImapSession*, const char*)) {
    int listed = 0;
    if (pattern[0] == '\0') {
        listed =
            tcp_printf(connection, "* %s (\\Noselect) \"%c\" \"\"\r\n", word, FOLD_DELIMITER) < 1 ? -1 : 1;
    } else {
        listed = matching(connection, session, pattern);
    }
    const int r = tcp_printf(connection, "%s OK %s completed.\r\n", session->tag, word);
    return r < 1 || listed < 0 ? -1 : 1;
}

}  // namespace

int imap_cmd_list(TcpConnection connection, ImapSession* session) {
    char reference[FOLD_ARG_SIZE];
    char pattern[FOLD_ARG_SIZE];
    int exact = 0;
    int raw_length = 0;
    int pos = fold_take_name(session->line, session->pos, nullptr, reference, &exact, &raw_length);
    if (pos >= 1 && list_too_long(reference, exact, raw_length)) return list_attack(connection, session);
    if (pos >= 1) pos = fold_take_name(session->line, pos, nullptr, pattern, &exact, &raw_length);
    if (pos < 1)
        return tcp_printf(connection, "%s BAD Syntax error in LIST command.\r\n", session->tag) < 1 ? -1 : 0;
    if (list_too_long(pattern, exact, raw_length)) return list_attack(connection, session);
    session->pos = pos;

    // The reference is not used: the pattern alone is matched against full names.
    return list_answer(connection, session, "LIST", pattern, fold_list_matching);
}

int imap_cmd_lsub(TcpConnection connection, ImapSession* session) {
    char reference[FOLD_ARG_SIZE];
    char pattern[FOLD_ARG_SIZE];
    int exact = 0;
    int pos = fold_take_name(session->line, session->pos, nullptr, reference, &exact, nullptr);
    if (pos >= 1) pos = fold_take_name(session->line, pos, nullptr, pattern, &exact, nullptr);
    if (pos < 1)
        return tcp_printf(connection, "%s BAD Syntax error in LSUB command.\r\n", session->tag) < 1 ? -1 : 0;
    session->pos = pos;

    return list_answer(connection, session, "LSUB", pattern, fold_lsub_matching);
}
