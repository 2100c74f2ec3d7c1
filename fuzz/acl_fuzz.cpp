// Connection-control file lines on hostile text: every line of the input goes through acl_parse_line into
// one list. Checks: each entry is a normalised range; its file line parses back to the same entry; the
// lookup of addresses at and around every entry gives the flags of the rule the header states (an exact
// single address at once, else the narrowest range, the earlier one on equal spans).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/list.h"
#include "server/ops/acl.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

uint32_t host_order(uint32_t address) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

uint32_t net_order(uint32_t value) {
    return host_order(value);  // the byte swap is its own inverse
}

// The lookup rule over plain entries: -1 when no entry holds the address.
int64_t expected_flags(const std::vector<AclEntry>& entries, uint32_t address) {
    const uint32_t target = host_order(address);
    const AclEntry* best = nullptr;
    uint32_t best_span = 0;
    for (const AclEntry& e : entries) {
        const uint32_t first = host_order(e.first);
        if (e.last == 0) {
            if (first == target) return e.flags;
            continue;
        }
        const uint32_t last = host_order(e.last);
        if (target < first || target > last) continue;
        if (best == nullptr || last - first < best_span) {
            best = &e;
            best_span = last - first;
        }
    }
    return best == nullptr ? -1 : int64_t{best->flags};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    List list{};
    acl_init(&list);
    size_t pos = 0;
    while (pos < input.size() && list.count < 64) {
        size_t end = input.find('\n', pos);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        const int before = list.count;
        const int r = acl_parse_line(&list, line.c_str());
        check(r == 0 || r == 1);
        check(list.count == before + r);
    }

    std::vector<AclEntry> entries;
    for (ListNode* node = list.head; node != nullptr; node = node->next) {
        const AclEntry* e = static_cast<const AclEntry*>(node->data);
        check(e != nullptr);
        check(e->last == 0 || host_order(e->first) <= host_order(e->last));
        entries.push_back(*e);

        char line[ACL_LINE_SIZE + 8];
        std::fill(line, line + sizeof line, '\x5A');
        check(acl_format_line(&list, node, line, ACL_LINE_SIZE) == 1);
        for (size_t i = ACL_LINE_SIZE; i < sizeof line; ++i) check(line[i] == '\x5A');
        List back{};
        acl_init(&back);
        check(acl_parse_line(&back, line) == 1 && back.count == 1);
        const AclEntry* b = static_cast<const AclEntry*>(back.head->data);
        check(b->flags == e->flags && b->first == e->first && b->last == e->last);
        acl_clear(&back);
    }

    for (const AclEntry& e : entries) {
        for (uint32_t edge : {e.first, e.last}) {
            for (int delta : {-1, 0, 1}) {
                const uint32_t address = net_order(host_order(edge) + static_cast<uint32_t>(delta));
                uint32_t flags = 0;
                const int found = acl_lookup(&list, address, &flags);
                const int64_t want = expected_flags(entries, address);
                check(found == (want >= 0 ? 1 : 0));
                if (found) check(flags == want);
            }
        }
    }
    acl_clear(&list);
    return 0;
}
