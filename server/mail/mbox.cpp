// Mailbox access: sequence-set walks, UID lookups, the buffered reply line and the host-date check.
#include "server/mail/mbox.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

Message* mbox_msg_at(ListNode* node) {
    return static_cast<Message*>(node->data);
}

// A message with a UID, as the UID walk sees it: its node holds it (checked before use).
struct UidEntry {
    uint32_t uid;
    uint32_t seq;
    ListNode* node;
};

// The positions of a folder's list for lookups by sequence number and by UID, kept while the host's list
// generation stays (no message joined or left). The module's own sorts move messages between the nodes
// without a new generation, so an entry counts only while its node still holds a message of its UID.
struct UidIndex {
    const Folder* folder = nullptr;
    const List* list = nullptr;
    uint64_t generation = 0;
    std::vector<ListNode*> by_seq;  // the nodes in list order
    std::vector<UidEntry> by_uid;  // the messages with a UID, ascending (the first in list order of a repeat)
    bool complete = false;         // every message had a UID when it was built
};

bool mbox_entry_holds(const UidEntry& e) {
    const Message* m = mbox_msg_at(e.node);
    return m != nullptr && m->uid == e.uid;
}

std::shared_ptr<const UidIndex> mbox_build_index(Folder* folder, uint64_t generation) {
    auto index = std::make_shared<UidIndex>();
    List* list = folder->messages;
    index->folder = folder;
    index->list = list;
    index->generation = generation;
    const size_t count = list->count > 0 ? static_cast<size_t>(list->count) : 0;
    index->by_seq.reserve(count);
    index->by_uid.reserve(count);
    uint32_t seq = 0;
    bool ascending = true;
    bool complete = true;
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        ++seq;
        index->by_seq.push_back(node);
        Message* m = mbox_msg_at(node);
        if (m == nullptr || m->uid == 0) {
            complete = false;
            continue;
        }
        if (!index->by_uid.empty() && m->uid <= index->by_uid.back().uid) ascending = false;
        index->by_uid.push_back({m->uid, seq, node});
    }
    std::vector<UidEntry>& table = index->by_uid;
    if (!ascending) {
        std::stable_sort(table.begin(), table.end(),
                         [](const UidEntry& a, const UidEntry& b) { return a.uid < b.uid; });
        table.erase(std::unique(table.begin(), table.end(),
                                [](const UidEntry& a, const UidEntry& b) { return a.uid == b.uid; }),
                    table.end());
    }
    index->complete = complete;
    return index;
}

// The index of the session's thread: a session runs on a thread of its own, so nothing here is shared.
thread_local std::shared_ptr<const UidIndex> t_index;

// The index of the selected folder's list as it is now: the kept one while the host's generation stays and
// its ends still hold, else a new one (kept when the host tells generations and every message has a UID).
// `rebuild` forces a new one. The caller holds the user's store (the command's bracket).
std::shared_ptr<const UidIndex> mbox_index(Folder* folder, bool rebuild = false) {
    uint64_t generation = 0;
    if (g_host != nullptr && g_host->host_folder_control != nullptr)
        generation =
            static_cast<uint64_t>(g_host->host_folder_control(folder, FOLDER_CONTROL_GENERATION, 0, 0));
    const std::shared_ptr<const UidIndex>& kept = t_index;
    if (!rebuild && generation != 0 && kept != nullptr && kept->folder == folder &&
        kept->list == folder->messages && kept->generation == generation &&
        kept->by_seq.size() == static_cast<size_t>(std::max<int32_t>(folder->messages->count, 0)) &&
        (kept->by_uid.empty() ||
         (mbox_entry_holds(kept->by_uid.front()) && mbox_entry_holds(kept->by_uid.back()))))
        return kept;
    std::shared_ptr<const UidIndex> index = mbox_build_index(folder, generation);
    t_index = generation != 0 && index->complete ? index : nullptr;
    return index;
}

// The entry of `uid` in the index, or null; an entry whose node no longer holds it gives a new index first.
const UidEntry* mbox_find_uid(Folder* folder, std::shared_ptr<const UidIndex>* index, uint32_t uid) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::vector<UidEntry>& table = (*index)->by_uid;
        auto it = std::lower_bound(table.begin(), table.end(), uid,
                                   [](const UidEntry& e, uint32_t v) { return e.uid < v; });
        if (it == table.end() || it->uid != uid) return nullptr;
        if (mbox_entry_holds(*it)) return &*it;
        *index = mbox_index(folder, true);
    }
    return nullptr;
}

}  // namespace

int imap_for_each_in_set(TcpConnection connection, ImapSession* session, const char* set,
                         ImapSetCallback callback, void* arg, int uid_mode) {
    assert(session != nullptr && callback != nullptr);
    Folder* folder = session->folder;
    if (folder == nullptr || folder->messages == nullptr || set == nullptr) return 0;
    List* list = folder->messages;
    // Taken again for an element after a callback added messages to the folder (COPY into itself), so a
    // later element sees them, as a walk of the list would; the index in use stays valid meanwhile (callbacks
    // remove nothing).
    std::shared_ptr<const UidIndex> index;

    std::vector<SeqElement> elements;
    seqset_parse(set, &elements);
    for (const SeqElement& element : elements) {
        if (element.oversize) continue;
        const int is_range = element.is_range;
        if (index == nullptr ||
            index->by_seq.size() != static_cast<size_t>(std::max<int32_t>(list->count, 0)))
            index = mbox_index(folder);

        if (uid_mode) {
            if (index->by_uid.empty()) continue;
            uint32_t first = 0;
            uint32_t last = 0;
            seqset_range(element, index->by_uid.back().uid, &first, &last);
            if (first == 0) continue;  // the smallest UID above first - 1 (unsigned): none
            const std::vector<UidEntry>* table = &index->by_uid;
            auto it = std::lower_bound(table->begin(), table->end(), first,
                                       [](const UidEntry& e, uint32_t v) { return e.uid < v; });
            while (it != table->end() && it->uid <= last) {
                if (!mbox_entry_holds(*it)) {
                    // The list was sorted since the index was made: a new one, from the same UID on.
                    const uint32_t at = it->uid;
                    index = mbox_index(folder, true);
                    table = &index->by_uid;
                    it = std::lower_bound(table->begin(), table->end(), at,
                                          [](const UidEntry& e, uint32_t v) { return e.uid < v; });
                    continue;
                }
                int r = callback(connection, session, it->uid, is_range, mbox_msg_at(it->node), it->seq, arg);
                if (r < 1) return r;
                ++it;
            }
        } else {
            uint32_t first = 0;
            uint32_t last = 0;
            seqset_range(element, folder->count > 0 ? static_cast<uint32_t>(folder->count) : 0, &first,
                         &last);
            // Clamp to the messages that exist: numbers beyond them name no message.
            const uint32_t count = static_cast<uint32_t>(index->by_seq.size());
            if (first == 0) first = 1;
            if (last > count) last = count;
            for (uint32_t seq = first; seq <= last; ++seq) {
                Message* m = mbox_msg_at(index->by_seq[seq - 1]);
                if (m == nullptr) continue;
                int r = callback(connection, session, seq, is_range, m, seq, arg);
                if (r < 1) return r;
                if (seq == UINT32_MAX) break;
            }
        }
    }
    return 1;
}

Message* imap_msg_by_uid(ImapSession* session, uint32_t uid, uint32_t* seq_out) {
    assert(session != nullptr);
    if (seq_out != nullptr) *seq_out = 0;
    Folder* folder = session->folder;
    if (uid == 0 || folder == nullptr || folder->messages == nullptr) return nullptr;
    std::shared_ptr<const UidIndex> index = mbox_index(folder);
    const UidEntry* e = mbox_find_uid(folder, &index, uid);
    if (e == nullptr) return nullptr;
    if (seq_out != nullptr) *seq_out = e->seq;
    return mbox_msg_at(e->node);
}

Message* imap_msg_by_seq(ImapSession* session, uint32_t seq) {
    assert(session != nullptr);
    Folder* folder = session->folder;
    if (seq == 0 || folder == nullptr || folder->messages == nullptr) return nullptr;
    if (seq > static_cast<uint32_t>(std::max<int32_t>(folder->messages->count, 0))) return nullptr;
    std::shared_ptr<const UidIndex> index = mbox_index(folder);
    return seq <= index->by_seq.size() ? mbox_msg_at(index->by_seq[seq - 1]) : nullptr;
}

uint32_t imap_last_uid(ImapSession* session) {
    assert(session != nullptr);
    Folder* folder = session->folder;
    if (folder == nullptr || folder->messages == nullptr) return 0;
    std::shared_ptr<const UidIndex> index = mbox_index(folder);
    if (!index->by_uid.empty() && !mbox_entry_holds(index->by_uid.back())) index = mbox_index(folder, true);
    return index->by_uid.empty() ? 0 : index->by_uid.back().uid;
}

uint32_t imap_next_uid_after(ImapSession* session, uint32_t uid) {
    assert(session != nullptr);
    Folder* folder = session->folder;
    if (folder == nullptr || folder->messages == nullptr || uid == UINT32_MAX) return 0;
    std::shared_ptr<const UidIndex> index = mbox_index(folder);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::vector<UidEntry>& table = index->by_uid;
        auto it = std::upper_bound(table.begin(), table.end(), uid,
                                   [](uint32_t v, const UidEntry& e) { return v < e.uid; });
        if (it == table.end()) return 0;
        if (mbox_entry_holds(*it)) return it->uid;
        index = mbox_index(folder, true);
    }
    return 0;
}

uint32_t imap_first_uid(ImapSession* session) {
    return imap_next_uid_after(session, 0);
}

uint32_t imap_msg_uid(ImapSession* /*session*/, const Message* message) {
    assert(message != nullptr);
    return message->uid;
}

int imap_out_printf(TcpConnection connection, ImapSession* session, const char* format, ...) {
    assert(session != nullptr && session->scratch != nullptr && format != nullptr);
    char* scratch = session->scratch;
    const size_t size = static_cast<size_t>(SESS_SCRATCH_SIZE);
    const size_t used = strnlen(scratch, size - 1);
    scratch[used] = '\0';

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(scratch + used, size - used, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        scratch[used] = '\0';
        return 0;
    }
    if (used + static_cast<size_t>(n) < size) {
        va_end(again);
        const size_t total = used + static_cast<size_t>(n);
        if (total == 0) return 0;
        if (scratch[total - 1] != '\n') return 1;
        int r = tcp_puts(connection, scratch);
        scratch[0] = '\0';
        return r;
    }
    // Too long for the scratch buffer: join it on the heap and hand it on now. Only this session writes to
    // its connection, so the line still goes out whole and in order.
    std::string line(scratch, used);
    line.resize(used + static_cast<size_t>(n) + 1);
    std::vsnprintf(line.data() + used, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    line.resize(used + static_cast<size_t>(n));
    scratch[0] = '\0';
    return tcp_puts(connection, line.c_str());
}

int imap_date6_valid(const HostDate* date) {
    assert(date != nullptr);
    if (dt_hostdate_year(date->year, DT_YEAR_WINDOWED) > IMAP_DATE_YEAR_MAX) return 0;
    if (date->month < 1 || date->month > 12) return 0;
    if (date->day < 1 || date->day > 31) return 0;
    if (date->month == 2 && date->day > 29) return 0;
    if (date->hour > 24 || date->minute > 59 || date->second > 59) return 0;
    return 1;
}
