// RENAME: gives a folder a new leaf, a new parent or both; RENAME of INBOX moves its messages into a new
// folder instead. A refusal takes back what the command had changed, so a NO leaves the tree as it was.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/str.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/mail/sess.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"
#include "server/proto/session.h"

namespace {

constexpr int RENAME_TOKEN_SIZE = MBOX_RENAME_NAME_MAX + 2;

// "<tag> NO <text>"; `text` is one of this file's constant reply texts.
int rename_no(TcpConnection connection, ImapSession* session, const char* text) {
    return tcp_printf(connection, "%s NO %s\r\n", session->tag, text) < 1 ? -1 : 0;
}

// Where a full name's last '/' splits it: the parent keeps its trailing '/' (empty at the top level).
struct RenameSplit {
    char parent[FOLD_NAME_SIZE];
    char leaf[FOLD_NAME_SIZE];
};

void rename_split(const char* name, RenameSplit* out) {
    const char* slash = std::strrchr(name, FOLD_DELIMITER);
    const size_t parent_length = slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
    std::memcpy(out->parent, name, parent_length);
    out->parent[parent_length] = '\0';
    std::snprintf(out->leaf, sizeof out->leaf, "%s", name + parent_length);
}

// The parent's name without its trailing '/'.
void rename_parent_name(const RenameSplit& split, char* out) {
    const size_t length = std::strlen(split.parent);
    std::memcpy(out, split.parent, length > 0 ? length - 1 : 0);
    out[length > 0 ? length - 1 : 0] = '\0';
}

// 1 when `name` lies below `old` (INBOX compared without regard to case).
bool rename_is_under(const char* name, const char* old) {
    const size_t length = std::strlen(old);
    if (fold_is_inbox(old)) {
        return strncasecmp(name, FOLD_INBOX, length) == 0 && name[length] == FOLD_DELIMITER;
    }
    return std::strncmp(name, old, length) == 0 && name[length] == FOLD_DELIMITER;
}

// RENAME INBOX new: a new folder receives every message of the inbox.
int rename_inbox(TcpConnection connection, ImapSession* session, const FolderEntry& inbox,
                 const char* new_name) {
    Folder* source = inbox.folder;
    if (source == nullptr) return rename_no(connection, session, "Error creating folder.");
    // Taking the messages away under another session's feet would leave it numbering messages that are gone.
    if (sess_mailbox_in_use(source, session) != nullptr)
        return rename_no(connection, session, "Folder in use by other connections.");
    FoldCreated created{};
    FolderEntry target{};
    if (fold_create_path_tracked(session, new_name, &created) != 1 ||
        imap_find_folder(session->store, new_name, &target) != 1 || target.folder == nullptr) {
        fold_create_undo(session, &created);
        return rename_no(connection, session, "Error creating folder.");
    }
    Folder* destination = target.folder;
    if (g_host->host_folder_open(source, 0, 0) == 0) {
        fold_create_undo(session, &created);
        return rename_no(connection, session, "Error creating folder.");
    }
    if (g_host->host_folder_open(destination, 0, 0) == 0) {
        g_host->host_folder_release(source);
        fold_create_undo(session, &created);
        return rename_no(connection, session, "Error creating folder.");
    }
    int moved = 0;
    while (source->messages != nullptr && source->messages->head != nullptr) {
        Message* first = static_cast<Message*>(source->messages->head->data);
        const bool refused = g_host->host_msg_move(first, destination) == 0;
        if (refused || (source->messages->head != nullptr && source->messages->head->data == first)) {
            g_host->host_folder_release(destination);
            g_host->host_folder_release(source);
            // Messages already moved stay in the new folder; with none moved the folder goes again.
            if (moved == 0) fold_create_undo(session, &created);
            return rename_no(connection, session, "Data error during message copy to new folder.");
        }
        ++moved;
    }
    g_host->host_folder_release(destination);
    g_host->host_folder_release(source);
    return tcp_printf(connection, "%s OK RENAME complete.\r\n", session->tag) < 1 ? -1 : 1;
}

// RENAME of any other folder: rename the leaf, then move under the new parent (made when missing).
int rename_entry(TcpConnection connection, ImapSession* session, const FolderEntry& entry,
                 const char* old_name, const char* new_name) {
    RenameSplit old_split;
    RenameSplit new_split;
    rename_split(old_name, &old_split);
    rename_split(new_name, &new_split);
    char new_parent[FOLD_NAME_SIZE];
    rename_parent_name(new_split, new_parent);
    const bool same_parent = std::strcmp(old_split.parent, new_split.parent) == 0;

    FolderEntry parent{};
    if (!same_parent && new_parent[0] != '\0' && imap_find_folder(session->store, new_parent, &parent) == 1 &&
        parent.kind == FOLDER_KIND_MAILBOX) {
        return rename_no(connection, session, "Unable to move the folder as requested.");
    }

    char old_leaf[FOLD_NAME_SIZE];
    std::snprintf(old_leaf, sizeof old_leaf, "%s", entry.leaf != nullptr ? entry.leaf : old_split.leaf);
    const bool renamed = std::strcmp(new_split.leaf, old_leaf) != 0;
    if (renamed && g_host->host_folder_rename(session->store, entry.id, new_split.leaf) == 0)
        return rename_no(connection, session, "Error renaming object.");
    if (same_parent) return tcp_printf(connection, "%s OK RENAME complete.\r\n", session->tag) < 1 ? -1 : 1;

    FoldCreated created{};
    int32_t parent_id = 0;
    if (new_parent[0] != '\0') {
        if (imap_find_folder(session->store, new_parent, &parent) != 1) {
            if (fold_create_path_tracked(session, new_split.parent, &created) != 1 ||
                imap_find_folder(session->store, new_parent, &parent) != 1) {
                fold_create_undo(session, &created);
                if (renamed) g_host->host_folder_rename(session->store, entry.id, old_leaf);
                return rename_no(connection, session, "Error creating folder.");
            }
        }
        parent_id = parent.id;
    }
    if (g_host->host_folder_move(session->store, entry.id, parent_id) == 0) {
        fold_create_undo(session, &created);
        if (renamed) g_host->host_folder_rename(session->store, entry.id, old_leaf);
        return rename_no(connection, session, "Unable to move the folder as requested.");
    }
    return tcp_printf(connection, "%s OK RENAME complete.\r\n", session->tag) < 1 ? -1 : 1;
}

}  // namespace

int imap_cmd_rename(TcpConnection connection, ImapSession* session) {
    char old_token[RENAME_TOKEN_SIZE] = "";
    char new_token[RENAME_TOKEN_SIZE] = "";
    int pos = str_get_token(session->line, " ", nullptr, old_token, RENAME_TOKEN_SIZE, session->pos);
    if (pos > 0) pos = str_get_token(session->line, " ", nullptr, new_token, RENAME_TOKEN_SIZE, pos);
    if (pos < 1 || std::strlen(old_token) > static_cast<size_t>(MBOX_RENAME_NAME_MAX) ||
        std::strlen(new_token) > static_cast<size_t>(MBOX_RENAME_NAME_MAX)) {
        return tcp_printf(connection, "%s BAD Syntax error in RENAME command.\r\n", session->tag) < 1 ? -1
                                                                                                      : 0;
    }
    session->pos = pos;
    char old_name[MBOX_DECODED_SIZE];
    char new_name[MBOX_DECODED_SIZE];
    mutf7_decode_name(old_name, old_token, sizeof old_name);  // an inexact name decodes to one no folder has
    // A new name that does not decode exactly, or has no leaf, names no folder the client could mean.
    const bool exact = mutf7_decode_name(new_name, new_token, sizeof new_name) == 1;
    const size_t new_length = std::strlen(new_name);
    if (!exact || new_length == 0 || new_name[new_length - 1] == FOLD_DELIMITER) {
        return rename_no(connection, session, "Error renaming object.");
    }

    FolderEntry entry{};
    if (imap_find_folder(session->store, new_name, &entry) == 1)
        return rename_no(connection, session, "The new name you have given is already in use.");
    if (imap_find_folder(session->store, old_name, &entry) != 1)
        return rename_no(connection, session, "No such folder.");
    // A folder cannot become its own descendant.
    if (rename_is_under(new_name, old_name))
        return rename_no(connection, session, "Unable to move the folder as requested.");
    if (fold_is_inbox(old_name)) return rename_inbox(connection, session, entry, new_name);
    return rename_entry(connection, session, entry, old_name, new_name);
}
