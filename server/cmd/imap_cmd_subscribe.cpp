// SUBSCRIBE and UNSUBSCRIBE name.
#include "server/cmd/fold_list.h"
#include "server/mail/subs.h"
#include "server/proto/session.h"

namespace {

// A name with a control byte could never be a folder, and a line end in it would split the file's line.
bool subscribe_has_control(const char* name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
        if (*p < 0x20 || *p == 0x7F) return true;
    }
    return false;
}

// The tagged reply `text`; `result` unless the write fails (-1).
int subscribe_reply(TcpConnection connection, ImapSession* session, const char* text, int result) {
    return tcp_printf(connection, "%s %s\r\n", session->tag, text) < 1 ? -1 : result;
}

}  // namespace

int imap_cmd_subscribe(TcpConnection connection, ImapSession* session) {
    char name[FOLD_ARG_SIZE];
    int exact = 0;
    const int pos = fold_take_name(session->line, session->pos, nullptr, name, &exact, nullptr);
    if (pos < 1) return subscribe_reply(connection, session, "BAD Syntax error in SUBSCRIBE command.", 0);
    session->pos = pos;
    if (!exact || subscribe_has_control(name))
        return subscribe_reply(connection, session, "NO Invalid mailbox name.", 0);
    if (fold_subs_add(session, name) < 0)
        return subscribe_reply(connection, session, "NO Cannot save the subscription list.", 0);
    return subscribe_reply(connection, session, "OK SUBSCRIBE completed.", 1);
}

int imap_cmd_unsubscribe(TcpConnection connection, ImapSession* session) {
    char name[FOLD_ARG_SIZE];
    int exact = 0;
    const int pos = fold_take_name(session->line, session->pos, nullptr, name, &exact, nullptr);
    if (pos < 1) return subscribe_reply(connection, session, "BAD Syntax error in UNSUBSCRIBE command.", 0);
    session->pos = pos;
    // A name that does not decode exactly is none that SUBSCRIBE can have stored.
    const int r = exact ? fold_subs_remove(session, name) : 0;
    if (r == 0) return subscribe_reply(connection, session, "NO That object is not subscribed.", 0);
    if (r < 0) return subscribe_reply(connection, session, "NO Cannot save the subscription list.", 0);
    return subscribe_reply(connection, session, "OK UNSUBSCRIBE completed.", 1);
}
