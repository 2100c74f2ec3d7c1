// The MIME structure parser: every corpus message, a large multipart (many parts of base64 lines), one large
// attachment, and deep nesting, from memory; and the large multipart through message handles of the
// benchmarks' in-memory host, which reads lines as the real one does (CR of CR LF dropped, offsets by
// tell): the path FETCH takes.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "core/list.h"
#include "server/mail/mime.h"
#include "server/proto/module_state.h"

namespace {

// Reads the raw bytes of the .eml files in tests/corpus below ZZ_SOURCE_DIR, or below the working
// directory when that is unset. A directory that cannot be opened gives an empty vector, which
// BM_MimeCorpus turns into a skipped run.
std::vector<std::string> corpus() {
    const char* src = std::getenv("ZZ_SOURCE_DIR");
    const std::string dir = std::string(src != nullptr ? src : ".") + "/tests/corpus";
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The length test must come first: for ".." the subtraction 2 - 4 would wrap and
            // compare would throw out_of_range.
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".eml") != 0) continue;
            std::ifstream f(dir + "/" + name, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            out.push_back(ss.str());
        }
        closedir(d);
    }
    return out;
}

// A multipart/mixed of `parts` base64 attachments of `lines` 76-character lines each.
std::string large_multipart(int parts, int lines) {
    std::string m =
        "From: a@example.org\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"=_bench_boundary\"\r\n\r\npreamble\r\n";
    // 78 bytes with its CR LF, so 10 parts of 1000 lines carry 780,000 bytes of body.
    const std::string line = std::string(76, 'Q') + "\r\n";
    for (int p = 0; p < parts; ++p) {
        // The previous text always ends in CR LF, so each delimiter starts a line, as MIME
        // requires.
        m += "--=_bench_boundary\r\nContent-Type: application/octet-stream; name=\"part" + std::to_string(p) +
             ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
             "filename=\"part" +
             std::to_string(p) + ".bin\"\r\n\r\n";
        for (int l = 0; l < lines; ++l) m += line;
    }
    m += "--=_bench_boundary--\r\n";
    return m;
}

// Each level's delimiter is followed directly by the next level's Content-Type, which makes that
// multipart the first part of the one around it. For 2 levels the text opens b0, then b1, holds
// one text/plain part, and closes b1 before b0.
std::string deep_nesting(int levels) {
    std::string m;
    for (int i = 0; i < levels; ++i) {
        m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
             std::to_string(i) + "\r\n";
    }
    m += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    // The test runs before the decrement, so the body sees levels - 1 down to 0 and the innermost
    // multipart closes first.
    for (int i = levels; i-- > 0;) m += "--b" + std::to_string(i) + "--\r\n";
    return m;
}

// The list is built and cleared inside the call, so the timings include releasing the parts and no
// iteration starts with leftovers from the one before.
void parse_once(const std::string& m) {
    List list{};
    benchmark::DoNotOptimize(mime_parse_buffer(m.data(), m.size(), &list));
    benchmark::DoNotOptimize(list.count);
    list_clear(&list);
}

void BM_MimeCorpus(benchmark::State& state) {
    const std::vector<std::string> messages = corpus();
    if (messages.empty()) {
        state.SkipWithError("no corpus: set ZZ_SOURCE_DIR to the source tree");
        return;
    }
    int64_t bytes = 0;
    for (const std::string& m : messages) bytes += static_cast<int64_t>(m.size());
    for (auto _ : state) {
        for (const std::string& m : messages) parse_once(m);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_MimeCorpus);

// Parts x lines per part.
void BM_MimeLargeMultipart(benchmark::State& state) {
    const std::string m = large_multipart(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) parse_once(m);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The first three pairs all hold 10,000 lines, split over 10, 1000 and 10,000 parts, so
// differences between them show the cost per part. The last is a single part of 130,000 * 78 =
// 10,140,000 bytes.
BENCHMARK(BM_MimeLargeMultipart)->Args({10, 1000})->Args({1000, 10})->Args({10000, 1})->Args({1, 130000});

void BM_MimeDeepNesting(benchmark::State& state) {
    const std::string m = deep_nesting(static_cast<int>(state.range(0)));
    for (auto _ : state) parse_once(m);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.size()));
}
BENCHMARK(BM_MimeDeepNesting)->Arg(19)->Arg(1000);

// ---- through message handles ----

void BM_MimeThroughHandle(benchmark::State& state) {
    const std::string m = large_multipart(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    HostFunctionTable table{};
    bench_host::fill(&table);
    mod_host_install(&table);
    // Holds the address of m, not a copy, so m must stay alive and unchanged while the loop parses
    // it.
    bench_host::open_text() = bench_host::OpenText{&m, 0, false};
    for (auto _ : state) {
        List list{};
        benchmark::DoNotOptimize(mime_parse_message(1, &list));
        list_clear(&list);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.size()));
}
BENCHMARK(BM_MimeThroughHandle)->Args({10, 1000})->Args({1000, 10});

}  // namespace

BENCHMARK_MAIN();
