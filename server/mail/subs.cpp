// The subscription list and its file.
#include "server/mail/subs.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ama.h"
#include "core/list.h"
#include "core/util_path.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

DlcsSection fold_subs_lock;

namespace {

// Gives the lock its time-out and log name while the module loads, before any thread can take it.
struct SubsLockSetup {
    SubsLockSetup() { dlcs_init(&fold_subs_lock, DLCS_TIMEOUT_SESSION_MS, DLCS_LOG_SESSION_LIST, 0); }
} g_subs_lock_setup;

List* subs_list(ImapSession* session) {
    return &session->subscriptions;
}

// Sets the list up when it never was (texts by reference, tracked allocator).
void subs_set_up(ImapSession* session) {
    if (session->subscriptions.item_size != 0) return;
    list_init_alloc(&session->subscriptions, sizeof(char*), LIST_MODE_REF, 0, ama_alloc, ama_free);
}

// Releases the names and the nodes; the list stays set up.
void subs_clear(List* list) {
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        ama_free(node->data);
        node->data = nullptr;
    }
    list_clear(list);
}

// Appends a copy of `name` with the given ids. Returns true when appended.
bool subs_append(List* list, const char* name, uint16_t name_id, uint16_t node_id) {
    char* copy = ama_strdup(name, name_id);
    if (copy == nullptr) return false;
    if (list_append(list, copy, 0, node_id) != 1) {
        ama_free(copy);
        return false;
    }
    return true;
}

// The first node whose name equals `name` without regard to case, or null.
ListNode* subs_find(List* list, const char* name) {
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        const char* text = static_cast<const char*>(node->data);
        if (text != nullptr && strcasecmp(text, name) == 0) return node;
    }
    return nullptr;
}

// Reads the next line of `file` into out (FOLD_SUBS_LINE_MAX + 1 bytes) without its line end. Returns 1 for
// a line, 0 at the end, -1 for a damaged line (too long or holding a NUL byte; the whole line is consumed),
// -2 on a read error.
int subs_read_line(FILE* file, char* out) {
    size_t length = 0;
    bool damaged = false;
    int c = std::getc(file);
    if (c == EOF) return std::ferror(file) ? -2 : 0;
    while (c != EOF && c != '\n') {
        if (c == '\0' || length >= static_cast<size_t>(FOLD_SUBS_LINE_MAX) + 1) {
            damaged = true;
        } else {
            out[length++] = static_cast<char>(c);
        }
        c = std::getc(file);
    }
    if (c == EOF && std::ferror(file)) return -2;
    while (length > 0 && (out[length - 1] == '\r' || out[length - 1] == '\n')) length--;
    if (length > static_cast<size_t>(FOLD_SUBS_LINE_MAX)) damaged = true;
    out[length] = '\0';
    return damaged ? -1 : 1;
}

// Writes the list's names (leaving out `skip`) to a temporary file beside `path` and renames it over
// `path`; with no name to write, deletes `path`. Returns true when done; the old file stays otherwise.
bool subs_replace(const char* path, List* list, const ListNode* skip) {
    std::string text;
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        if (node == skip) continue;
        const char* name = static_cast<const char*>(node->data);
        text += name != nullptr ? name : "";
        text += '\n';
    }
    if (text.empty()) return ::unlink(path) == 0 || errno == ENOENT;
    return mod_replace_file(path, text.data(), text.size()) == 1;
}

// fold_subs_save with one node left out of the file.
int subs_save_without(ImapSession* session, const ListNode* skip) {
    char path[FOLD_SUBS_PATH_SIZE];
    if (fold_subs_path(session, path, sizeof path) != 1) return 0;
    if (!subs_replace(path, subs_list(session), skip)) {
        stw_history_printf("Subscription file %s could not be written (%s)\n", path, std::strerror(errno));
        return 0;
    }
    return 1;
}

}  // namespace

int fold_subs_path(const ImapSession* session, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    char dir[FOLD_SUBS_PATH_SIZE];
    if (g_host->host_user_directory(dir, sizeof dir, session->user, session->user_host) < 1 || dir[0] == '\0')
        return 0;
    return util_path_join(out, size, dir, FOLD_SUBS_FILE) != nullptr ? 1 : 0;
}

int fold_subs_load(ImapSession* session) {
    DlcsGuard guard(&fold_subs_lock, DLCS_TAG_SUBS_READ);
    subs_set_up(session);
    List* list = subs_list(session);
    subs_clear(list);
    char path[FOLD_SUBS_PATH_SIZE];
    if (fold_subs_path(session, path, sizeof path) != 1) return 0;
    FILE* file = mod_fopen(path, "rb");
    if (file == nullptr) {
        if (errno == ENOENT) return 0;
        stw_history_printf("Subscription file %s could not be opened (%s)\n", path, std::strerror(errno));
        return -1;
    }
    char line[FOLD_SUBS_LINE_MAX + 2];
    int damaged = 0;
    int r;
    bool ok = true;
    while ((r = subs_read_line(file, line)) != 0) {
        if (r == -2) {
            ok = false;
            break;
        }
        if (r == -1) {
            damaged++;
            continue;
        }
        if (!subs_append(list, line, AMA_ID_SUB_FILE_NAME, AMA_ID_SUB_FILE_NODE)) {
            ok = false;
            break;
        }
    }
    mod_fclose(file);
    if (!ok) {
        subs_clear(list);
        stw_history_printf("Subscription file %s could not be read\n", path);
        return -1;
    }
    if (damaged > 0) stw_history_printf("Subscription file %s: %d damaged line(s) skipped\n", path, damaged);
    return 1;
}

int fold_subs_save(ImapSession* session) {
    if (session->subscriptions.item_size == 0) return 1;
    DlcsGuard guard(&fold_subs_lock, DLCS_TAG_SUBS_CHANGE);
    return subs_save_without(session, nullptr);
}

int fold_subs_add(ImapSession* session, const char* name) {
    DlcsGuard guard(&fold_subs_lock, DLCS_TAG_SUBS_CHANGE);
    if (fold_subs_load(session) < 0) return -1;
    List* list = subs_list(session);
    if (subs_find(list, name) != nullptr) return 0;
    if (!subs_append(list, name, AMA_ID_SUB_CMD_NAME, AMA_ID_SUB_CMD_NODE)) return -1;
    if (subs_save_without(session, nullptr) == 1) return 1;
    // Not saved: the list goes back to what the file holds.
    ama_free(list->tail->data);
    list->tail->data = nullptr;
    list_remove(list, list->tail);
    return -1;
}

int fold_subs_remove(ImapSession* session, const char* name) {
    DlcsGuard guard(&fold_subs_lock, DLCS_TAG_SUBS_CHANGE);
    if (fold_subs_load(session) < 0) return -1;
    List* list = subs_list(session);
    ListNode* node = subs_find(list, name);
    if (node == nullptr) return 0;
    // The file is written without the name first; only then does the list lose it.
    if (subs_save_without(session, node) != 1) return -1;
    ama_free(node->data);
    node->data = nullptr;
    list_remove(list, node);
    return 1;
}

int fold_subs_free(ImapSession* session) {
    if (session == nullptr || session->subscriptions.item_size == 0) return 1;
    subs_clear(&session->subscriptions);
    return 1;
}
