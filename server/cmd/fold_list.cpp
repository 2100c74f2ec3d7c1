// Mailbox arguments, reply names, and the LIST and LSUB lines.
#include "server/cmd/fold_list.h"

#include <cstdio>
#include <cstring>

#include "core/str.h"
#include "server/mail/subs.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// The attributes of a tree entry's kind in LIST and LSUB lines.
const char* fold_kind_attributes(int32_t kind) {
    // The result goes between the parentheses of the reply line, so the empty string gives "()".
    switch (kind) {
        case FOLDER_KIND_HOLDER:
            return "\\Noselect";
        case FOLDER_KIND_MAILBOX:
            return "\\NoInferiors";
        default:
            return "";
    }
}

}  // namespace

int fold_take_name(const char* line, int position, const char* terminators, char* out, int* exact_out,
                   int* raw_length_out) {
    out[0] = '\0';
    *exact_out = 0;
    if (raw_length_out != nullptr) *raw_length_out = 0;
    if (line == nullptr || position < 1) return -1;
    // One byte more than an argument may have, so that a longer one shows.
    char raw[FOLD_ARG_SIZE + 1];
    // The position after the argument is returned even when the name turns out unusable, so the
    // caller can parse the rest of the line before it answers.
    const int next = str_get_token(line, " ", terminators, raw, static_cast<int>(sizeof raw), position);
    if (next < 1) return next;
    const size_t length = std::strlen(raw);
    if (raw_length_out != nullptr) *raw_length_out = static_cast<int>(length);
    // 255 characters pass; one of 300 fills raw with 256 and is refused. A cut name is not used,
    // since it could name another mailbox.
    if (length > static_cast<size_t>(FOLD_ARG_SIZE - 1)) {
        std::snprintf(out, FOLD_ARG_SIZE, "%s", MUTF7_NO_NAME);
        return next;
    }
    *exact_out = mutf7_decode_name(out, raw, FOLD_ARG_DECODED_SIZE) == 1 ? 1 : 0;
    return next;
}

int fold_is_atom(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        // Covers the control characters and the blank below, DEL and all 8-bit bytes above.
        if (*p <= 0x20 || *p >= 0x7F) return 0;
        if (std::strchr("(){%*\"\\]", *p) != nullptr) return 0;
    }
    return 1;
}

int fold_reply_name(char* out, size_t size, const char* name) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (name == nullptr) return 0;
    char encoded[mutf7_encoded_size(FOLD_NAME_SIZE - 1)];
    // The length is checked before encoding because the buffer is sized for names of at most
    // FOLD_NAME_SIZE - 1 bytes.
    if (std::strlen(name) >= FOLD_NAME_SIZE || mutf7_encode_name(encoded, name, sizeof encoded) != 1)
        return 0;
    // The encoded form decides on quoting, as that is what is sent: "é" becomes "&AOk-", an atom,
    // while "My Mail" needs quotes for its blank.
    if (fold_is_atom(encoded)) {
        if (std::strlen(encoded) >= size) return 0;
        std::memcpy(out, encoded, std::strlen(encoded) + 1);
        return 1;
    }
    if (str_quote(out, size, encoded) == nullptr) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int fold_list_matching(TcpConnection connection, ImapSession* session, const char* pattern) {
    int lines = 0;
    // INBOX is sent from here without asking the host for it.
    if (imap_wildcard_match(pattern, FOLD_INBOX)) {
        if (tcp_printf(connection, "* LIST (%s) \"%c\" %s\r\n", "\\NoInferiors", FOLD_DELIMITER, FOLD_INBOX) <
            1)
            return -1;
        lines++;
    }
    char name[FOLD_NAME_SIZE];
    char reply[FOLD_REPLY_NAME_SIZE];
    FolderEntry entry{};
    // The walk ends when the host has no entry at the index. A skipped entry still advances the
    // index, so one unusable name does not cut the list short.
    for (int index = 0; g_host->host_folder_entry(session->store, 0, index, &entry) >= 1; ++index) {
        // An entry whose name cannot be built (too long, too deep, a broken parent chain) is not listed.
        if (imap_folder_full_name(session->store, &entry, name, sizeof name) != 1) continue;
        // The match is made on the decoded 8-bit name, as the pattern is decoded too; encoding
        // comes after it.
        if (!imap_wildcard_match(pattern, name)) continue;
        if (fold_reply_name(reply, sizeof reply, name) != 1) continue;
        if (tcp_printf(connection, "* LIST (%s) \"%c\" %s\r\n", fold_kind_attributes(entry.kind),
                       FOLD_DELIMITER, reply) < 1)
            return -1;
        lines++;
        entry = FolderEntry{};
    }
    return lines;
}

int fold_lsub_matching(TcpConnection connection, ImapSession* session, const char* pattern) {
    // Another session of the user may have changed the file since this one last read it.
    fold_subs_load(session);
    int lines = 0;
    char reply[FOLD_REPLY_NAME_SIZE];
    for (ListNode* node = session->subscriptions.head; node != nullptr; node = node->next) {
        const char* name = static_cast<const char*>(node->data);
        if (name == nullptr || !imap_wildcard_match(pattern, name)) continue;
        FolderEntry entry{};
        // A subscription can outlive its folder. Such a name is still listed, with attributes that
        // tell the client it cannot be opened.
        const char* attributes = imap_find_folder(session->store, name, &entry) == 1
                                     ? fold_kind_attributes(entry.kind)
                                     : "\\NoSelect \\NoInferiors";
        if (fold_reply_name(reply, sizeof reply, name) != 1) continue;
        // A failed write ends the command at once; -1 replaces the count of lines already sent.
        if (tcp_printf(connection, "* LSUB (%s) \"%c\" %s\r\n", attributes, FOLD_DELIMITER, reply) < 1)
            return -1;
        lines++;
    }
    return lines;
}
