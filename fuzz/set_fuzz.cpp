// Sequence sets on hostile text over a small folder whose UIDs come from the input (gaps, shuffles, none
// yet): every visit must name a message that exists, with its own sequence number and UID, and the visits
// must equal those of a plain element-by-element reading of the set; the walk must end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "server/mail/mbox.h"
#include "server/proto/session.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Visit {
    uint32_t number;
    int is_range;
    Message* message;
    uint32_t seq;
    bool operator==(const Visit& o) const {
        return number == o.number && is_range == o.is_range && message == o.message && seq == o.seq;
    }
};

struct Run {
    std::vector<Message*> by_seq;  // index seq - 1
    std::vector<Visit> visits;
    size_t stop_after = 0;  // stop with 0 after this many visits; 0 never
};

int on_message(TcpConnection, ImapSession*, uint32_t number, int is_range, Message* message, uint32_t seq,
               void* arg) {
    Run* run = static_cast<Run*>(arg);
    check(message != nullptr);
    check(seq >= 1 && seq <= run->by_seq.size());
    check(run->by_seq[seq - 1] == message);
    run->visits.push_back({number, is_range, message, seq});
    check(run->visits.size() <= 1u << 20);
    return run->stop_after != 0 && run->visits.size() >= run->stop_after ? 0 : 1;
}

// An end of an element: '*' or a decimal of at most 4294967295 (leading zeros allowed), else 0.
uint32_t bound(const std::string& text, uint32_t star) {
    if (text == "*") return star;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    size_t nz = text.find_first_not_of('0');
    if (nz == std::string::npos) return 0;
    std::string digits = text.substr(nz);
    if (digits.size() > 10) return 0;
    uint64_t v = std::stoull(digits);
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

// The visits a plain reading of the set gives.
std::vector<Visit> expected(const std::string& set, const std::vector<Message*>& by_seq, int32_t count,
                            int uid_mode) {
    std::vector<Visit> out;
    std::vector<std::pair<uint32_t, uint32_t>> uids;  // (uid, seq), ascending, first seq of a UID kept
    for (size_t i = 0; i < by_seq.size(); ++i) {
        if (by_seq[i]->uid != 0) uids.push_back({by_seq[i]->uid, static_cast<uint32_t>(i + 1)});
    }
    std::stable_sort(uids.begin(), uids.end(), [](auto& a, auto& b) { return a.first < b.first; });
    uids.erase(std::unique(uids.begin(), uids.end(), [](auto& a, auto& b) { return a.first == b.first; }),
               uids.end());
    size_t end = set.find_first_of(" \t\r\n");
    std::string text = set.substr(0, end);
    size_t pos = 0;
    while (true) {
        size_t comma = text.find(',', pos);
        std::string element = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (element.size() < static_cast<size_t>(IMAP_SET_ELEMENT_SIZE)) {
            size_t colon = element.find(':');
            int is_range = colon != std::string::npos;
            uint32_t star = uid_mode ? (uids.empty() ? 0 : uids.back().first) : static_cast<uint32_t>(count);
            uint32_t first = bound(element.substr(0, colon), star);
            uint32_t last = is_range ? bound(element.substr(colon + 1), star) : first;
            if (first > last) std::swap(first, last);
            if (uid_mode) {
                if (!uids.empty() && first != 0) {
                    for (auto& u : uids) {
                        if (u.first >= first && u.first <= last) {
                            out.push_back({u.first, is_range, by_seq[u.second - 1], u.second});
                        }
                    }
                }
            } else {
                for (uint64_t n = std::max<uint32_t>(first, 1); n <= last && n <= by_seq.size(); ++n) {
                    out.push_back(
                        {static_cast<uint32_t>(n), is_range, by_seq[n - 1], static_cast<uint32_t>(n)});
                }
            }
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    if (n < 3) return 0;
    const int uid_mode = data[0] & 1;
    const size_t count = data[1] % 40;
    const int shape = data[2] % 4;  // 0 ascending with gaps, 1 shuffled, 2 some without a UID, 3 large UIDs
    data += 3;
    n -= 3;
    std::vector<Message> store(count);
    uint32_t uid = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = i < n ? data[i] : static_cast<uint8_t>(i);
        uid += 1 + b % 5;
        store[i].uid = shape == 3 ? UINT32_MAX - static_cast<uint32_t>(4 * (count - i)) : uid;
        if (shape == 2 && b % 3 == 0) store[i].uid = 0;
    }
    if (shape == 1) {
        for (size_t i = 0; i + 1 < count; ++i) {
            size_t j = i + (i < n ? data[i] : 0) % (count - i);
            std::swap(store[i].uid, store[j].uid);
        }
    }
    List list{};
    list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
    Run run;
    for (Message& m : store) {
        list_append(&list, &m, sizeof(Message*), 0);
        run.by_seq.push_back(&m);
    }
    Folder folder{};
    folder.count = static_cast<int32_t>(count);
    folder.messages = &list;
    ImapSession session{};
    session.folder = &folder;

    std::string set(reinterpret_cast<const char*>(data), n);
    set = set.substr(0, set.find('\0'));
    std::vector<Visit> want = expected(set, run.by_seq, folder.count, uid_mode);
    int r = imap_for_each_in_set(nullptr, &session, set.c_str(), on_message, &run, uid_mode);
    check(r == 1);
    check(run.visits == want);
    if (!want.empty()) {
        // Stopped half-way: the walk gives the callback's 0 and visits exactly the first ones.
        Run part;
        part.by_seq = run.by_seq;
        part.stop_after = (want.size() + 1) / 2;
        check(imap_for_each_in_set(nullptr, &session, set.c_str(), on_message, &part, uid_mode) == 0);
        check(part.visits.size() == part.stop_after);
        check(std::equal(part.visits.begin(), part.visits.end(), want.begin()));
    }
    list_clear(&list);
    return 0;
}
