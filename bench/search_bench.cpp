// SEARCH over a mailbox of n messages served from memory by a minimal host table: TEXT and BODY of a string
// no message holds (every message read to its end, once), NOT BODY, a header key decided in the header,
// and record keys with '*' in a UID set (no message opened). Time per message should not grow with n.
// No connection: the reply line's writes are refused and ignored, so only the decision is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "core/list.h"
#include "server/host_api.h"
#include "server/mail/search.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

std::string make_text(size_t i) {
    std::string t = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>\r\n" +
                    "To: someone@example.org\r\nCc: other@example.org\r\nSubject: report number " +
                    std::to_string(i) + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" +
                    std::to_string(i) +
                    "@example.org>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    for (int line = 0; line < 40; ++line)
        t +=
            "The quick brown fox jumps over the lazy dog, line " + std::to_string(line) + " of the body.\r\n";
    return t;
}

struct BenchMailbox {
    std::vector<Message> messages;
    List list{};
    Folder folder{};
    ImapSession session{};
    List keys{};

    BenchMailbox(size_t n, const char* search) : messages(n) {
        static const bool installed = [] {
            HostFunctionTable table{};
            bench_host::fill(&table);
            return mod_host_install(&table) == 1;
        }();
        (void)installed;
        std::vector<std::string>& texts = bench_host::bench_texts();
        while (texts.size() < n) texts.push_back(make_text(texts.size()));
        list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
        for (size_t i = 0; i < n; ++i) {
            messages[i].uid = static_cast<uint32_t>(2 * (i + 1));
            messages[i].size = static_cast<uint32_t>(texts[i].size());
            messages[i].host_flags = i % 3 == 0 ? HOST_FLAG_SEEN : 0;
            std::snprintf(messages[i].file_name, sizeof messages[i].file_name, "%zu", i);
            list_append(&list, &messages[i], sizeof(Message*), 0);
        }
        folder.count = static_cast<int32_t>(n);
        folder.messages = &list;
        session.folder = &folder;
        char charset[SEARCH_CHARSET_SIZE] = "";
        ok = search_parse(search, charset, sizeof charset, &keys) == 1;
    }
    ~BenchMailbox() {
        search_free_keys(&keys);
        list_clear(&list);
    }
    BenchMailbox(const BenchMailbox&) = delete;
    BenchMailbox& operator=(const BenchMailbox&) = delete;
    bool ok = false;
};

void BM_Search(benchmark::State& state, const char* search) {
    const size_t n = static_cast<size_t>(state.range(0));
    BenchMailbox box(n, search);
    if (!box.ok) {
        state.SkipWithError("keys do not parse");
        return;
    }
    for (auto _ : state) {
        SearchContext context{};
        context.session = &box.session;
        context.charset = "";
        benchmark::DoNotOptimize(search_run(&context, &box.keys));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

BENCHMARK_CAPTURE(BM_Search, text_absent, "TEXT nowhere-to-be-found")->Arg(1000)->Arg(4000)->Arg(16000);
BENCHMARK_CAPTURE(BM_Search, body_absent, "BODY nowhere-to-be-found")->Arg(1000)->Arg(16000);
BENCHMARK_CAPTURE(BM_Search, not_body_absent, "NOT BODY nowhere-to-be-found")->Arg(1000)->Arg(16000);
BENCHMARK_CAPTURE(BM_Search, subject_header, "SUBJECT \"number 7\"")->Arg(1000)->Arg(16000);
BENCHMARK_CAPTURE(BM_Search, record_uid_star, "UNSEEN UID 100:*")->Arg(1000)->Arg(16000)->Arg(64000);

}  // namespace

BENCHMARK_MAIN();
