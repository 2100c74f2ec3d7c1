// STATUS name (items).
#include <strings.h>

#include <cstdint>
#include <cstring>

#include "core/str.h"
#include "server/cmd/fold_list.h"
#include "server/cmd/status_append.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// The items, by bit.
constexpr unsigned STATUS_MESSAGES = 1;
constexpr unsigned STATUS_RECENT = 2;
constexpr unsigned STATUS_UIDNEXT = 4;
constexpr unsigned STATUS_UIDVALIDITY = 8;
constexpr unsigned STATUS_UNSEEN = 16;
// Room for an item word (longer words are cut and match none).
constexpr int STATUS_WORD_SIZE = 32;

// Compares without regard to case. An unknown word yields 0, so OR-ing it in changes nothing and
// the item is silently ignored: MESSAGES FOO UNSEEN gives 1 | 0 | 16 = 17.
unsigned status_item_bit(const char* word) {
    static const struct {
        const char* name;
        unsigned bit;
    } items[] = {{"MESSAGES", STATUS_MESSAGES},
                 {"RECENT", STATUS_RECENT},
                 {"UIDNEXT", STATUS_UIDNEXT},
                 {"UIDVALIDITY", STATUS_UIDVALIDITY},
                 {"UNSEEN", STATUS_UNSEEN}};
    for (const auto& item : items) {
        if (strcasecmp(word, item.name) == 0) return item.bit;
    }
    return 0;
}

// Returns 0 once the refusal is written and -1 when the write fails; status_no does the same.
int status_bad(TcpConnection connection, ImapSession* session) {
    return tcp_printf(connection, "%s BAD Syntax error in STATUS command.\r\n", session->tag) < 1 ? -1 : 0;
}

int status_no(TcpConnection connection, ImapSession* session, const char* text) {
    return tcp_printf(connection, "%s NO %s\r\n", session->tag, text) < 1 ? -1 : 0;
}

}  // namespace

// Returns 1 after the OK, 0 after a BAD or NO, -1 when a write fails. Each check that can refuse
// the command runs before the first untagged byte, so a refusal is a lone tagged line and never
// follows half a STATUS reply.
int imap_cmd_status(TcpConnection connection, ImapSession* session) {
    char name[FOLD_ARG_SIZE];
    int exact = 0;
    int pos = fold_take_name(session->line, session->pos, nullptr, name, &exact, nullptr);
    if (pos < 1) return status_bad(connection, session);
    char word[STATUS_WORD_SIZE];
    pos = str_get_token(session->line, " ", "()", word, sizeof word, pos);
    if (pos < 1 || std::strcmp(word, "(") != 0) return status_bad(connection, session);
    unsigned items = 0;
    // Only a closing parenthesis ends the list; running out of tokens first is a syntax error. An
    // empty list passes and leaves items at 0, which is answered with empty parentheses.
    for (;;) {
        pos = str_get_token(session->line, " ", "()", word, sizeof word, pos);
        if (pos < 1) return status_bad(connection, session);
        if (std::strcmp(word, ")") == 0) break;
        items |= status_item_bit(word);
    }
    // Moved only after the whole list has parsed; the BAD replies above leave it untouched.
    session->pos = pos;

    FolderEntry entry{};
    if (imap_find_folder(session->store, name, &entry) != 1)
        return status_no(connection, session, "No such folder.");
    if (entry.kind == FOLDER_KIND_HOLDER)
        return status_no(connection, session, "Cannot use the STATUS command on non-SELECTable items.");
    if (entry.folder == nullptr) return status_no(connection, session, "No such folder.");
    Folder* folder = entry.folder;

    // UIDVALIDITY alone skips this step. UIDNEXT needs it because numbering new mail uses up UIDs,
    // so it has to run before the map header is read below.
    if (items & (STATUS_MESSAGES | STATUS_RECENT | STATUS_UNSEEN | STATUS_UIDNEXT)) {
        // New mail is taken in once: by the check that also numbers it when a session has the folder
        // selected, else by a refresh.
        if (sess_mailbox_in_use(folder, nullptr) == nullptr) {
            g_host->host_folder_control(folder, FOLDER_CONTROL_REFRESH, reinterpret_cast<intptr_t>(folder),
                                        0);
        } else if (g_host->host_folder_control(folder, FOLDER_CONTROL_CHANGED, 0,
                                               reinterpret_cast<intptr_t>(folder)) != 0) {
            sess_assign_new_uids(folder);
        }
    }
    uint32_t validity = 0;
    uint32_t next_uid = 0;
    // A failed read refuses the whole command, even if MESSAGES or UNSEEN could have been
    // answered.
    if ((items & (STATUS_UIDNEXT | STATUS_UIDVALIDITY)) &&
        uidmap_read_header(session, folder, &validity, &next_uid) != 1)
        return status_no(connection, session, "Cannot read the folder's UID map.");

    char reply[FOLD_REPLY_NAME_SIZE];
    if (fold_reply_name(reply, sizeof reply, name) != 1)
        return status_no(connection, session, "No such folder.");
    // A negative r skips the remaining items and ends in -1 below.
    int r = imap_out_printf(connection, session, "* STATUS %s (", reply);
    // Empty until an item has been written, then one space. Items 17 with 3 messages, 1 unseen,
    // give "MESSAGES 3 UNSEEN 1"; items 16 give "UNSEEN 1" with no leading space. The order is
    // fixed here, whatever order the client used.
    const char* blank = "";
    if (r >= 0 && (items & STATUS_MESSAGES)) {
        r = imap_out_printf(connection, session, "MESSAGES %d", folder->count);
        blank = " ";
    }
    if (r >= 0 && (items & STATUS_RECENT)) {
        r = imap_out_printf(connection, session, "%sRECENT 0", blank);
        blank = " ";
    }
    if (r >= 0 && (items & STATUS_UIDNEXT)) {
        r = imap_out_printf(connection, session, "%sUIDNEXT %u", blank, next_uid);
        blank = " ";
    }
    if (r >= 0 && (items & STATUS_UIDVALIDITY)) {
        r = imap_out_printf(connection, session, "%sUIDVALIDITY %u", blank, validity);
        blank = " ";
    }
    if (r >= 0 && (items & STATUS_UNSEEN))
        r = imap_out_printf(connection, session, "%sUNSEEN %d", blank, folder->unseen);
    if (r >= 0) r = imap_out_printf(connection, session, ")\r\n");
    if (r < 0) return -1;
    return tcp_printf(connection, "%s OK STATUS completed.\r\n", session->tag) < 1 ? -1 : 1;
}
