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
#include "server/ops/stw.h"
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

// A session whose queue was dropped at the cap, named for the history line written after the lock.
struct SessOverflowed {
    char user[SESSION_USER_SIZE];
    char peer[CONN_PEER_SIZE];
};

// Queues for every session on `folder` but `except`, marking those whose queue would pass the cap (added to
// `overflowed`). Caller holds sess_list_lock.
int sess_queue_locked(ImapSession* except, Folder* folder, const char* text,
                      std::vector<SessOverflowed>* overflowed) ZZ_REQUIRES(sess_list_lock) {
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    int count = 0;
    for (ListNode* node = sess_list.head; node != nullptr; node = node->next) {
        ImapSession* s = sess_at(node);
        if (s == except || s->folder != folder) continue;
        ++count;
        if (s->pending_overflow) continue;
        if (s->pending == nullptr) s->pending = strm_open("MEMFILE", "", "wb");
        if (s->pending == nullptr) continue;
        if (strm_length(s->pending) + length > SESS_PENDING_MAX) {
            strm_close(s->pending);
            s->pending = nullptr;
            s->pending_overflow = 1;
            SessOverflowed o{};
            std::snprintf(o.user, sizeof o.user, "%s", s->user[0] != '\0' ? s->user : "[Not-logged-in]");
            std::snprintf(o.peer, sizeof o.peer, "%s", s->peer);
            overflowed->push_back(o);
            continue;
        }
        // Append: a send that failed half-way may have put back a queue read to some position.
        strm_seek(s->pending, 0, STRM_SEEK_END);
        strm_puts(text, s->pending);
    }
    return count;
}

// Puts a queue that could not be sent back in front of what was queued for the session meanwhile.
void sess_requeue(ImapSession* session, Stream* queue) {
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_NOTICE_SEND);
    if (session->pending_overflow) {
        strm_close(queue);
        return;
    }
    if (session->pending != nullptr) {
        char line[SESS_PENDING_READ_MAX + 2];
        strm_seek(queue, 0, STRM_SEEK_END);
        strm_seek(session->pending, 0, STRM_SEEK_SET);
        while (strm_gets(line, SESS_PENDING_READ_MAX + 1, session->pending) > 0) strm_puts(line, queue);
        strm_close(session->pending);
    }
    session->pending = queue;
}

// Writes the queued lines of `queue` in order, each as "%s\r\n". Returns 1, or 0 after a failed write.
int sess_write_queue(TcpConnection connection, Stream* queue) {
    char line[SESS_PENDING_READ_MAX + 2];
    strm_seek(queue, 0, STRM_SEEK_SET);
    while (strm_gets(line, SESS_PENDING_READ_MAX + 1, queue) > 0) {
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
        if (n == 0) continue;
        if (tcp_printf(connection, "%s\r\n", line) < 1) return 0;
    }
    return 1;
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
    std::vector<SessOverflowed> overflowed;
    int count;
    {
        DlcsGuard guard(&sess_list_lock, DLCS_TAG_NOTICE_QUEUE);
        count = sess_queue_locked(except, folder, text, &overflowed);
    }
    for (const SessOverflowed& o : overflowed) {
        // Into the history and the general log file.
        stw_session_log(nullptr,
                        "Session of %s from %s ended: more than %d KB of changes waiting to be reported",
                        o.user, o.peer, static_cast<int>(SESS_PENDING_MAX >> 10));
    }
    return count;
}

namespace {

// The line formatted from `format` and `args`, queued for the sessions on `folder` but `except`.
int sess_queue_vprintf(ImapSession* caller, ImapSession* except, Folder* folder, const char* format,
                       va_list args) __attribute__((format(printf, 4, 0)));
int sess_queue_vprintf(ImapSession* caller, ImapSession* except, Folder* folder, const char* format,
                       va_list args) {
    char buffer[SESS_QUEUE_LINE_SIZE];
    return sess_format(buffer, format, args) ? sess_queue_line(caller, except, folder, buffer) : 0;
}

}  // namespace

int sess_queue_printf(ImapSession* caller, ImapSession* except, Folder* folder, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = sess_queue_vprintf(caller, except, folder, format, args);
    va_end(args);
    return r;
}

int sess_broadcast_printf(ImapSession* caller, Folder* folder, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = sess_queue_vprintf(caller, nullptr, folder, format, args);
    va_end(args);
    return r;
}

int sess_send_pending(TcpConnection connection, ImapSession* session) {
    assert(session != nullptr);
    Stream* queue;
    uint32_t next_uid;
    {
        DlcsGuard guard(&sess_list_lock, DLCS_TAG_NOTICE_SEND);
        if (session->pending_overflow) return 0;
        queue = session->pending;
        session->pending = nullptr;
        next_uid = session->next_uid;
    }
    // Only this thread changes the session's folder; its count is the store's, under the caller's store lock.
    Folder* folder = session->folder;
    if (folder == nullptr) {
        // Lines queued while no mailbox was selected are dropped.
        if (queue != nullptr) strm_close(queue);
        return 1;
    }
    const int32_t count = folder->count;
    bool sent = true;
    if (count > static_cast<int32_t>(session->announced_exists)) {
        sent = tcp_printf(connection, "* %d EXISTS\r\n", count) >= 1;
    }
    if (sent && next_uid != session->announced_uidnext) {
        sent = tcp_printf(connection, "* OK [UIDNEXT %u] Predicted next UID\r\n", next_uid) >= 1;
    }
    if (sent && queue != nullptr) sent = sess_write_queue(connection, queue) == 1;
    if (!sent) {
        if (queue != nullptr) sess_requeue(session, queue);
        return 0;
    }
    if (queue != nullptr) strm_close(queue);
    session->announced_uidnext = next_uid;
    session->announced_exists = static_cast<uint32_t>(count);
    return 1;
}

bool sess_overflowed(ImapSession* session) {
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_NOTICE_SEND);
    return session->pending_overflow != 0;
}

void sess_assign_new_uids(Folder* folder, UidmapLater** later_out) {
    if (later_out != nullptr) *later_out = nullptr;
    if (folder == nullptr) return;
    ListNode* first_new = nullptr;
    uint32_t validity = 0;
    uint32_t next_uid = 0;
    {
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
        first_new = last_numbered != nullptr ? last_numbered->next : messages->head;
        // UIDs never wrap: unless every new message gets one with next_uid still fitting in 32 bits, none
        // does.
        uint32_t count = 0;
        for (ListNode* m = first_new; m != nullptr; m = m->next) ++count;
        if (count > UINT32_MAX - first->next_uid) return;
        for (ListNode* m = first_new; m != nullptr; m = m->next) {
            static_cast<Message*>(m->data)->uid = first->next_uid++;
        }
        for (ListNode* later = node->next; later != nullptr; later = later->next) {
            if (sess_at(later)->folder == folder) sess_at(later)->next_uid = first->next_uid;
        }
        validity = first->uidvalidity;
        next_uid = first->next_uid;
    }
    // The map is written, and synced, after the lock: the store lock that the caller holds keeps the list
    // and the file to this thread meanwhile.
    uidmap_append(folder, first_new, validity, next_uid, later_out);
}

ImapSession* sess_mailbox_in_use(Folder* folder, ImapSession* except) {
    if (folder == nullptr) return nullptr;
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
    return sess_mailbox_in_use_locked(folder, except);
}

ImapSession* sess_mailbox_in_use_locked(Folder* folder, ImapSession* except) {
    if (folder == nullptr) return nullptr;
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
    if (it == sess_deferred.end() || sess_mailbox_in_use_locked(folder, except) != nullptr) return 0;
    const bool same = strncmp(it->second.name, folder->name, sizeof it->second.name) == 0;
    if (same) {
        *validity_out = it->second.validity;
        uids_out->swap(it->second.uids);
    }
    sess_deferred.erase(it);
    return uids_out->size();
}
