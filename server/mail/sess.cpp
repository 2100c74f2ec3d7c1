// Shared-mailbox coordination: the session list, queued notices, their delivery and UID assignment.
#include "server/mail/sess.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/ama.h"
#include "core/strm.h"
#include "server/mail/uidmap.h"
#include "server/proto/session.h"

List sess_list{};
DlcsSection sess_list_lock;
DlcsSection sess_login_lock;
DlcsSection sess_blacklist_lock;

namespace {

bool sess_ready = false;  // set by sess_init, cleared by sess_term (host thread only)

// The removals that CLOSE deferred, by folder. Guarded by sess_list_lock.
struct SessDeferred {
    char name[HOST_FOLDER_NAME_SIZE];  // the folder's name when they were recorded: a record of a Folder
                                       // object that has since gone never applies to another
    uint32_t validity;
    std::vector<uint32_t> uids;  // ascending, no duplicates
};
std::map<const Folder*, SessDeferred> sess_deferred;

ImapSession* sess_at(ListNode* node) {
    return static_cast<ImapSession*>(node->data);
}

// Formats into a queue-line buffer; false when the text does not fit or cannot be formatted.
bool sess_format(char* buffer, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
bool sess_format(char* buffer, const char* format, va_list args) {
    int n = std::vsnprintf(buffer, SESS_QUEUE_LINE_SIZE, format, args);
    return n >= 0 && n < SESS_QUEUE_LINE_SIZE;
}

// Queues for every session on `folder` but `except`. Caller holds sess_list_lock.
int sess_queue_locked(ImapSession* except, Folder* folder, const char* text) {
    int count = 0;
    for (ListNode* node = sess_list.head; node != nullptr; node = node->next) {
        ImapSession* s = sess_at(node);
        if (s == except || s->folder != folder) continue;
        ++count;
        if (s->pending == nullptr) s->pending = strm_open("MEMFILE", "", "wb");
        if (s->pending == nullptr) continue;
        // Append: a send that failed half-way may have left the position inside the queue.
        strm_seek(s->pending, 0, STRM_SEEK_END);
        strm_puts(text, s->pending);
    }
    return count;
}

}  // namespace

int sess_init() {
    if (sess_ready) return 1;
    dlcs_init(&sess_list_lock, DLCS_TIMEOUT_SESSION_MS, DLCS_LOG_SESSION_LIST, 0);
    dlcs_init(&sess_login_lock, DLCS_TIMEOUT_SESSION_MS, DLCS_LOG_LOGIN, 0);
    dlcs_init(&sess_blacklist_lock, DLCS_TIMEOUT_SESSION_MS, DLCS_LOG_BLACKLIST, 0);
    list_init_alloc(&sess_list, sizeof(ImapSession*), LIST_MODE_REF, 0, ama_alloc, ama_free);
    sess_ready = true;
    return 1;
}

void sess_term() {
    if (!sess_ready) return;
    list_clear(&sess_list);
    sess_deferred.clear();
    dlcs_delete(&sess_list_lock);
    dlcs_delete(&sess_login_lock);
    dlcs_delete(&sess_blacklist_lock);
    sess_ready = false;
}

int sess_join(ImapSession* session, uint32_t site_tag) {
    assert(session != nullptr);
    DlcsGuard guard(&sess_list_lock, site_tag);
    return list_append(&sess_list, session, sizeof(ImapSession*), AMA_ID_SESSION_NODE) == 1 ? 1 : 0;
}

void sess_leave(ImapSession* session, uint32_t site_tag) {
    assert(session != nullptr);
    DlcsGuard guard(&sess_list_lock, site_tag);
    for (ListNode* node = sess_list.head; node != nullptr; node = node->next) {
        if (sess_at(node) == session) {
            list_remove(&sess_list, node);
            break;
        }
    }
    if (session->pending != nullptr) {
        strm_close(session->pending);
        session->pending = nullptr;
    }
}

int sess_queue_line(ImapSession* /*caller*/, ImapSession* except, Folder* folder, const char* text) {
    if (folder == nullptr || text == nullptr) return 0;
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_NOTICE_QUEUE);
    return sess_queue_locked(except, folder, text);
}

int sess_queue_printf(ImapSession* caller, ImapSession* except, Folder* folder, const char* format, ...) {
    char buffer[SESS_QUEUE_LINE_SIZE];
    va_list args;
    va_start(args, format);
    bool ok = sess_format(buffer, format, args);
    va_end(args);
    return ok ? sess_queue_line(caller, except, folder, buffer) : 0;
}

int sess_broadcast_printf(ImapSession* caller, Folder* folder, const char* format, ...) {
    char buffer[SESS_QUEUE_LINE_SIZE];
    va_list args;
    va_start(args, format);
    bool ok = sess_format(buffer, format, args);
    va_end(args);
    return ok ? sess_queue_line(caller, nullptr, folder, buffer) : 0;
}

int sess_send_pending(TcpConnection connection, ImapSession* session) {
    assert(session != nullptr);
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_NOTICE_SEND);
    Folder* folder = session->folder;
    if (folder != nullptr) {
        if (folder->count > static_cast<int32_t>(session->announced_exists)) {
            if (tcp_printf(connection, "* %d EXISTS\r\n", folder->count) < 1) return 0;
        }
        if (session->next_uid != session->announced_uidnext) {
            if (tcp_printf(connection, "* OK [UIDNEXT %u] Predicted next UID\r\n", session->next_uid) < 1)
                return 0;
        }
        if (session->pending != nullptr) {
            char line[SESS_PENDING_READ_MAX + 2];
            strm_seek(session->pending, 0, STRM_SEEK_SET);
            while (strm_gets(line, SESS_PENDING_READ_MAX + 1, session->pending) > 0) {
                size_t n = std::strlen(line);
                while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
                if (n == 0) continue;
                if (tcp_printf(connection, "%s\r\n", line) < 1) return 0;
            }
        }
        session->announced_uidnext = session->next_uid;
        session->announced_exists = static_cast<uint32_t>(folder->count);
    }
    if (session->pending != nullptr) {
        strm_close(session->pending);
        session->pending = nullptr;
    }
    return 1;
}

void sess_assign_new_uids(Folder* folder) {
    if (folder == nullptr) return;
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_UID_ASSIGN);
    ListNode* node = sess_list.head;
    while (node != nullptr && sess_at(node)->folder != folder) node = node->next;
    if (node == nullptr) return;
    ImapSession* first = sess_at(node);
    List* messages = folder->messages;
    if (messages == nullptr || messages->tail == nullptr) return;
    ListNode* last_numbered = messages->tail;
    while (last_numbered != nullptr && static_cast<Message*>(last_numbered->data)->uid == 0) {
        last_numbered = last_numbered->prev;
    }
    if (last_numbered == messages->tail) return;
    ListNode* first_new = last_numbered != nullptr ? last_numbered->next : messages->head;
    // UIDs never wrap: unless every new message gets one with next_uid still fitting in 32 bits, none does.
    uint32_t count = 0;
    for (ListNode* m = first_new; m != nullptr; m = m->next) ++count;
    if (count > UINT32_MAX - first->next_uid) return;
    for (ListNode* m = first_new; m != nullptr; m = m->next) {
        static_cast<Message*>(m->data)->uid = first->next_uid++;
    }
    uidmap_append_session(first, first_new);  // re-enters sess_list_lock through sess_mailbox_in_use
    for (ListNode* later = node->next; later != nullptr; later = later->next) {
        if (sess_at(later)->folder == folder) sess_at(later)->next_uid = first->next_uid;
    }
}

ImapSession* sess_mailbox_in_use(Folder* folder, ImapSession* except) {
    if (folder == nullptr) return nullptr;
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
    for (ListNode* node = sess_list.head; node != nullptr; node = node->next) {
        ImapSession* s = sess_at(node);
        if (s != except && s->folder == folder) return s;
    }
    return nullptr;
}

size_t sess_defer_removal(Folder* folder, uint32_t validity, const uint32_t* uids, size_t count) {
    if (folder == nullptr) return 0;
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
    SessDeferred& kept = sess_deferred[folder];
    if (kept.validity != validity || strncmp(kept.name, folder->name, sizeof kept.name) != 0) {
        kept.uids.clear();
        kept.validity = validity;
        memcpy(kept.name, folder->name, sizeof kept.name);
    }
    kept.uids.insert(kept.uids.end(), uids, uids + count);
    std::sort(kept.uids.begin(), kept.uids.end());
    kept.uids.erase(std::unique(kept.uids.begin(), kept.uids.end()), kept.uids.end());
    const size_t n = kept.uids.size();
    if (n == 0) sess_deferred.erase(folder);
    return n;
}

size_t sess_take_deferred(Folder* folder, ImapSession* except, uint32_t* validity_out,
                          std::vector<uint32_t>* uids_out) {
    assert(validity_out != nullptr && uids_out != nullptr);
    uids_out->clear();
    if (folder == nullptr) return 0;
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
    auto it = sess_deferred.find(folder);
    if (it == sess_deferred.end() || sess_mailbox_in_use(folder, except) != nullptr) return 0;
    const bool same = strncmp(it->second.name, folder->name, sizeof it->second.name) == 0;
    if (same) {
        *validity_out = it->second.validity;
        uids_out->swap(it->second.uids);
    }
    sess_deferred.erase(it);
    return uids_out->size();
}
