// The sequence-set walk over a large selected mailbox: whole ranges, ranges with huge ends (clamped, so they
// cost what "1:*" costs), many single elements, and one element at the far end; in sequence and UID mode.
// For scale, two reference loops find each number the way a per-number search from the head of the list
// would (what the walk spares its callers).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/list.h"
#include "server/mail/mbox.h"
#include "server/proto/session.h"

namespace {

// A selected folder of n messages with UIDs 2, 4, 6, ... (gaps, as after expunges).
struct BenchFolder {
    std::vector<Message> messages;
    List list{};
    Folder folder{};
    ImapSession session{};

    explicit BenchFolder(size_t n) : messages(n) {
        list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
        for (size_t i = 0; i < n; ++i) {
            messages[i].uid = static_cast<uint32_t>(2 * (i + 1));
            list_append(&list, &messages[i], sizeof(Message*), 0);
        }
        folder.count = static_cast<int32_t>(n);
        folder.messages = &list;
        session.folder = &folder;
    }
    ~BenchFolder() { list_clear(&list); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
};

int count_visit(TcpConnection, ImapSession*, uint32_t, int, Message* message, uint32_t, void* arg) {
    *static_cast<uint64_t*>(arg) += message->size + 1;
    return 1;
}

enum SetKind { WHOLE, HUGE_END, EVERY_OTHER, LAST_ONLY };

std::string make_set(SetKind kind, size_t n, bool uid) {
    switch (kind) {
        case WHOLE:
            return "1:*";
        case HUGE_END:
            return "1:4294967295";
        case EVERY_OTHER: {
            std::string set;
            for (size_t i = 1; i <= n; i += 2) {
                if (!set.empty()) set += ',';
                set += std::to_string(uid ? 2 * i : i);
            }
            return set;
        }
        case LAST_ONLY:
            return std::to_string(uid ? 2 * n : n);
    }
    return "";
}

void BM_SetWalk(benchmark::State& state, SetKind kind, int uid_mode) {
    const size_t n = static_cast<size_t>(state.range(0));
    BenchFolder f(n);
    const std::string set = make_set(kind, n, uid_mode != 0);
    uint64_t sum = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            imap_for_each_in_set(nullptr, &f.session, set.c_str(), count_visit, &sum, uid_mode));
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

BENCHMARK_CAPTURE(BM_SetWalk, seq_1_star, WHOLE, 0)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(BM_SetWalk, seq_1_4294967295, HUGE_END, 0)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(BM_SetWalk, seq_every_other, EVERY_OTHER, 0)->Arg(100000);
BENCHMARK_CAPTURE(BM_SetWalk, seq_last_only, LAST_ONLY, 0)->Arg(100000);
BENCHMARK_CAPTURE(BM_SetWalk, uid_1_star, WHOLE, 1)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(BM_SetWalk, uid_1_4294967295, HUGE_END, 1)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(BM_SetWalk, uid_every_other, EVERY_OTHER, 1)->Arg(100000);
BENCHMARK_CAPTURE(BM_SetWalk, uid_last_only, LAST_ONLY, 1)->Arg(100000);

// Reference: every sequence number looked up from the head of the list.
void BM_ReferenceSeqSearchFromHead(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    BenchFolder f(n);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t seq = 1; seq <= n; ++seq) {
            uint32_t i = 1;
            ListNode* node = f.list.head;
            while (node != nullptr && i < seq) {
                node = node->next;
                ++i;
            }
            sum += static_cast<Message*>(node->data)->size + 1;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_ReferenceSeqSearchFromHead)->Arg(1000)->Arg(10000);

// Reference: every UID looked up with imap_msg_by_uid.
void BM_ReferenceUidLookupPerNumber(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    BenchFolder f(n);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t uid = 2; uid <= 2 * n; uid += 2) {
            uint32_t seq = 0;
            sum += imap_msg_by_uid(&f.session, uid, &seq)->size + seq;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_ReferenceUidLookupPerNumber)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
