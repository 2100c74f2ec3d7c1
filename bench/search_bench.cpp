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

#include "core/list.h"
#include "server/host_api.h"
#include "server/module.h"
#include "server/search.h"
#include "server/session.h"

namespace {

// Message i's text is g_texts[i]; its record's file name holds i.
std::vector<std::string> g_texts;

struct OpenText {
    const std::string* text = nullptr;
    size_t pos = 0;
    bool header_done = false;
};
OpenText g_open;  // one message open at a time

MessageHandle bench_open(Message* message, int) {
    g_open = OpenText{};
    g_open.text = &g_texts[static_cast<size_t>(std::atoi(message->file_name))];
    return 1;
}

int bench_close(MessageHandle) {
    g_open.text = nullptr;
    return 1;
}

int bench_header_line(MessageHandle, char* buffer, size_t size) {
    const std::string& t = *g_open.text;
    if (g_open.header_done || g_open.pos >= t.size()) return 0;
    size_t end = t.find("\r\n", g_open.pos);
    if (end == std::string::npos) end = t.size();
    const size_t length = end - g_open.pos;
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, t.data() + g_open.pos, n);
    buffer[n] = '\0';
    g_open.pos = end + 2;
    if (length == 0) g_open.header_done = true;
    return length == 0 ? 0 : 1;
}

int bench_gets(char* buffer, size_t size, MessageHandle) {
    const std::string& t = *g_open.text;
    size_t n = 0;
    while (n < size - 1 && g_open.pos < t.size()) {
        const char c = t[g_open.pos++];
        if (c == '\r' && g_open.pos < t.size() && t[g_open.pos] == '\n') continue;
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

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
            table.version = HOST_TABLE_VERSION;
            table.host_msg_open = bench_open;
            table.host_msg_close = bench_close;
            table.host_msg_header_line = bench_header_line;
            table.host_msg_gets = bench_gets;
            return mod_host_install(&table) == 1;
        }();
        (void)installed;
        while (g_texts.size() < n) g_texts.push_back(make_text(g_texts.size()));
        list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
        for (size_t i = 0; i < n; ++i) {
            messages[i].uid = static_cast<uint32_t>(2 * (i + 1));
            messages[i].size = static_cast<uint32_t>(g_texts[i].size());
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
