// CREATE, and the path creation that RENAME shares: missing ancestors become holders.
#include <cassert>
#include <cstring>

#include "core/str.h"
#include "server/cmd/mailbox_cmds.h"
#include "server/ops/glue.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"
#include "server/proto/session.h"

namespace {

constexpr int CREATE_TOKEN_SIZE = MBOX_NAME_MAX + 2;

bool create_has_control_bytes(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

// The levels of a full name: its non-empty parts, at most FOLD_DEPTH_MAX of them.
struct CreateLevels {
    const char* start[FOLD_DEPTH_MAX];
    size_t length[FOLD_DEPTH_MAX];
    int count;
};

// Splits `name` at '/' into its non-empty parts. False when there are more than FOLD_DEPTH_MAX.
bool create_split(const char* name, CreateLevels* levels) {
    levels->count = 0;
    const char* p = name;
    while (*p != '\0') {
        while (*p == FOLD_DELIMITER) ++p;
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && *p != FOLD_DELIMITER) ++p;
        if (levels->count == FOLD_DEPTH_MAX) return false;
        levels->start[levels->count] = start;
        levels->length[levels->count] = static_cast<size_t>(p - start);
        ++levels->count;
    }
    return true;
}

// Joins the first `count` levels with '/' into out (FOLD_NAME_SIZE bytes). False when they do not fit.
bool create_join(const CreateLevels& levels, int count, char* out) {
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
        const size_t joint = i > 0 ? 1 : 0;
        if (n + joint + levels.length[i] >= FOLD_NAME_SIZE) return false;
        if (joint) out[n] = FOLD_DELIMITER;
        std::memcpy(out + n + joint, levels.start[i], levels.length[i]);
        n += joint + levels.length[i];
    }
    out[n] = '\0';
    return true;
}

// Asks the host for one level; records it in *created. False when the host refuses.
bool create_level(ImapSession* session, int holder, const char* leaf, int32_t parent, FolderEntry* entry_out,
                  FoldCreated* created) {
    if (g_host->host_folder_create(session->store, holder, leaf, 0, parent, entry_out) == 0) return false;
    if (created->count < FOLD_DEPTH_MAX) created->ids[created->count++] = entry_out->id;
    return true;
}

}  // namespace

int fold_create_path_tracked(ImapSession* session, const char* name, FoldCreated* created_out) {
    assert(session != nullptr);
    FoldCreated local{};
    FoldCreated* created = created_out != nullptr ? created_out : &local;
    created->count = 0;
    if (name == nullptr || create_has_control_bytes(name)) return 0;
    const size_t length = std::strlen(name);
    const int holder = length > 0 && name[length - 1] == FOLD_DELIMITER ? 1 : 0;
    CreateLevels levels;
    if (!create_split(name, &levels) || levels.count == 0) return 0;
    char path[FOLD_NAME_SIZE];
    if (!create_join(levels, levels.count, path)) return 0;
    if (fold_is_inbox(path)) return 0;
    FolderEntry entry{};
    if (imap_find_folder(session->store, path, &entry) == 1) {
        mod_host_log_printf(MBOX_HOST_LOG_SOURCE, MBOX_HOST_LOG_LEVEL,
                            "FOLDER: Create '%.40s' failed - appears to exist.", path);
        return 0;
    }

    char leaf[FOLD_NAME_SIZE];
    int32_t parent = 0;
    for (int i = 0; i < levels.count; ++i) {
        std::memcpy(leaf, levels.start[i], levels.length[i]);
        leaf[levels.length[i]] = '\0';
        const bool last = i == levels.count - 1;
        if (!last) {
            create_join(levels, i + 1, path);  // fits: the whole name did
            if (imap_find_folder(session->store, path, &entry) != 1 &&
                !create_level(session, 1, leaf, parent, &entry, created)) {
                fold_create_undo(session, created);
                return 0;
            }
        } else if (!create_level(session, holder, leaf, parent, &entry, created)) {
            fold_create_undo(session, created);
            return 0;
        }
        parent = entry.id;
    }
    return 1;
}

int fold_create_path(ImapSession* session, const char* name) {
    return fold_create_path_tracked(session, name, nullptr);
}

void fold_create_undo(ImapSession* session, FoldCreated* created) {
    if (created == nullptr) return;
    while (created->count > 0) g_host->host_folder_delete(session->store, created->ids[--created->count]);
}

int imap_cmd_create(TcpConnection connection, ImapSession* session) {
    char name[CREATE_TOKEN_SIZE] = "";
    const int pos = str_get_token(session->line, " ", nullptr, name, CREATE_TOKEN_SIZE, session->pos);
    if (pos < 1 || std::strlen(name) > static_cast<size_t>(MBOX_NAME_MAX))
        return tcp_printf(connection, "%s BAD Syntax error in CREATE command.\r\n", session->tag) < 1 ? -1
                                                                                                      : 0;
    session->pos = pos;
    char decoded[MBOX_DECODED_SIZE];
    // A name that does not decode exactly is not the name the client meant: nothing is made for it.
    if (mutf7_decode_name(decoded, name, sizeof decoded) != 1 || fold_create_path(session, decoded) != 1) {
        return tcp_printf(connection, "%s NO Path or folder creation error (check folder name).\r\n",
                          session->tag) < 1
                   ? -1
                   : 0;
    }
    return tcp_printf(connection, "%s OK CREATE complete.\r\n", session->tag) < 1 ? -1 : 1;
}
