// Mailbox access: sequence-set walks, UID lookups, the buffered reply line and the host-date check.
#include "server/mail/mbox.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/proto/decimal.h"
#include "server/proto/session.h"

namespace {

Message* mbox_msg_at(ListNode* node) {
    return static_cast<Message*>(node->data);
}

// One end of a set element: a number, '*', or anything else (which reads as 0).
struct SetBound {
    bool star;
    uint32_t value;
};

// Digits only, at most 4294967295; a sign, any other character or an overflow reads as 0.
SetBound mbox_parse_bound(const char* text, size_t length) {
    if (length == 1 && text[0] == '*') return {true, 0};
    uint64_t value = 0;
    const int digits = dec_read(text, UINT32_MAX, DEC_REFUSE, &value);
    if (digits < 1 || static_cast<size_t>(digits) != length) return {false, 0};
    return {false, static_cast<uint32_t>(value)};
}

bool mbox_set_end(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Finds list positions near the last one visited, so a walk over a set costs the distance between the
// positions it visits, never a search from the head per number.
class SeqCursor {
public:
    explicit SeqCursor(List* list) : list_(list) {}

    // The node at 1-based position `seq` (1 <= seq <= list count), or null when the list is shorter.
    ListNode* seek(uint32_t seq) {
        const uint32_t count = static_cast<uint32_t>(list_->count);
        if (node_ == nullptr || seq < pos_ / 2 + 1) {
            node_ = list_->head;
            pos_ = 1;
        }
        if (seq > pos_ && count - seq < seq - pos_ && list_->tail != nullptr) {
            node_ = list_->tail;
            pos_ = count;
        }
        while (node_ != nullptr && pos_ < seq) {
            node_ = node_->next;
            ++pos_;
        }
        while (node_ != nullptr && pos_ > seq) {
            node_ = node_->prev;
            --pos_;
        }
        return node_;
    }

private:
    List* list_;
    ListNode* node_ = nullptr;
    uint32_t pos_ = 0;
};

// A message with a UID, as the UID walk sees it.
struct UidEntry {
    uint32_t uid;
    uint32_t seq;
    Message* message;
};

// The messages that have a UID, by UID ascending (the first in list order for a UID given twice).
std::vector<UidEntry> mbox_uid_table(List* list) {
    std::vector<UidEntry> table;
    table.reserve(list->count > 0 ? static_cast<size_t>(list->count) : 0);
    uint32_t seq = 0;
    bool ascending = true;
    for (ListNode* node = list->head; node != nullptr; node = node->next) {
        ++seq;
        Message* m = mbox_msg_at(node);
        if (m == nullptr || m->uid == 0) continue;
        if (!table.empty() && m->uid <= table.back().uid) ascending = false;
        table.push_back({m->uid, seq, m});
    }
    if (!ascending) {
        std::stable_sort(table.begin(), table.end(),
                         [](const UidEntry& a, const UidEntry& b) { return a.uid < b.uid; });
        table.erase(std::unique(table.begin(), table.end(),
                                [](const UidEntry& a, const UidEntry& b) { return a.uid == b.uid; }),
                    table.end());
    }
    return table;
}

}  // namespace

int imap_for_each_in_set(TcpConnection connection, ImapSession* session, const char* set,
                         ImapSetCallback callback, void* arg, int uid_mode) {
    assert(session != nullptr && callback != nullptr);
    Folder* folder = session->folder;
    if (folder == nullptr || folder->messages == nullptr || set == nullptr) return 0;
    List* list = folder->messages;
    SeqCursor cursor(list);
    std::vector<UidEntry> uids;
    bool uids_ready = false;

    const char* p = set;
    while (!mbox_set_end(*p)) {
        const char* start = p;
        while (*p != ',' && !mbox_set_end(*p)) ++p;
        const size_t length = static_cast<size_t>(p - start);
        const bool more = *p == ',';
        if (more) ++p;
        if (length >= static_cast<size_t>(IMAP_SET_ELEMENT_SIZE)) continue;  // names no message

        const char* colon = static_cast<const char*>(std::memchr(start, ':', length));
        const int is_range = colon != nullptr ? 1 : 0;
        SetBound a = mbox_parse_bound(start, colon != nullptr ? static_cast<size_t>(colon - start) : length);
        SetBound b = colon != nullptr
                         ? mbox_parse_bound(colon + 1, length - static_cast<size_t>(colon + 1 - start))
                         : a;

        if (uid_mode) {
            if (!uids_ready) {
                uids = mbox_uid_table(list);
                uids_ready = true;
            }
            if (uids.empty()) continue;
            const uint32_t star = uids.back().uid;
            uint32_t first = a.star ? star : a.value;
            uint32_t last = b.star ? star : b.value;
            if (first > last) std::swap(first, last);
            if (first == 0) continue;  // the smallest UID above first - 1 (unsigned): none
            auto it = std::lower_bound(uids.begin(), uids.end(), first,
                                       [](const UidEntry& e, uint32_t v) { return e.uid < v; });
            for (; it != uids.end() && it->uid <= last; ++it) {
                int r = callback(connection, session, it->uid, is_range, it->message, it->seq, arg);
                if (r < 1) return r;
            }
        } else {
            const uint32_t star = folder->count > 0 ? static_cast<uint32_t>(folder->count) : 0;
            uint32_t first = a.star ? star : a.value;
            uint32_t last = b.star ? star : b.value;
            if (first > last) std::swap(first, last);
            // Clamp to the messages that exist: numbers beyond them name no message.
            const uint32_t count = list->count > 0 ? static_cast<uint32_t>(list->count) : 0;
            if (first == 0) first = 1;
            if (last > count) last = count;
            for (uint32_t seq = first; seq <= last; ++seq) {
                ListNode* node = cursor.seek(seq);
                if (node == nullptr) break;
                Message* m = mbox_msg_at(node);
                if (m == nullptr) continue;
                int r = callback(connection, session, seq, is_range, m, seq, arg);
                if (r < 1) return r;
                if (seq == UINT32_MAX) break;
            }
        }
        if (!more) break;
    }
    return 1;
}

Message* imap_msg_by_uid(ImapSession* session, uint32_t uid, uint32_t* seq_out) {
    assert(session != nullptr);
    if (seq_out != nullptr) *seq_out = 0;
    Folder* folder = session->folder;
    if (uid == 0 || folder == nullptr || folder->messages == nullptr) return nullptr;
    uint32_t seq = 0;
    for (ListNode* node = folder->messages->head; node != nullptr; node = node->next) {
        ++seq;
        Message* m = mbox_msg_at(node);
        if (m != nullptr && m->uid == uid) {
            if (seq_out != nullptr) *seq_out = seq;
            return m;
        }
    }
    return nullptr;
}

Message* imap_msg_by_seq(ImapSession* session, uint32_t seq) {
    assert(session != nullptr);
    Folder* folder = session->folder;
    if (seq == 0 || folder == nullptr || folder->messages == nullptr) return nullptr;
    if (seq > static_cast<uint32_t>(std::max<int32_t>(folder->messages->count, 0))) return nullptr;
    SeqCursor cursor(folder->messages);
    ListNode* node = cursor.seek(seq);
    return node != nullptr ? mbox_msg_at(node) : nullptr;
}

uint32_t imap_last_uid(ImapSession* session) {
    assert(session != nullptr);
    Folder* folder = session->folder;
    if (folder == nullptr || folder->messages == nullptr) return 0;
    uint32_t last = 0;
    for (ListNode* node = folder->messages->head; node != nullptr; node = node->next) {
        Message* m = mbox_msg_at(node);
        if (m != nullptr && m->uid > last) last = m->uid;
    }
    return last;
}

uint32_t imap_next_uid_after(ImapSession* session, uint32_t uid) {
    assert(session != nullptr);
    Folder* folder = session->folder;
    if (folder == nullptr || folder->messages == nullptr) return 0;
    uint32_t best = 0;
    for (ListNode* node = folder->messages->head; node != nullptr; node = node->next) {
        Message* m = mbox_msg_at(node);
        if (m != nullptr && m->uid > uid && (best == 0 || m->uid < best)) best = m->uid;
    }
    return best;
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
    if (date->year > 180) return 0;
    if (date->month < 1 || date->month > 12) return 0;
    if (date->day < 1 || date->day > 31) return 0;
    if (date->month == 2 && date->day > 29) return 0;
    if (date->hour > 24 || date->minute > 59 || date->second > 59) return 0;
    return 1;
}
