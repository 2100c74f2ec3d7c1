// The UID map over a SELECT-sized mailbox: a load of a valid map (the steady case at every SELECT), a load
// that numbers new mail and rewrites the file, a rebuild from a missing file (new UIDs, the atomic write
// with fsync), and numbering one new message of a selected mailbox (an append to the map, whatever its
// size). The folder lives in memory behind a minimal host table that names its directory; the map file is
// real, in a temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "server/host_api.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

std::string g_dir;  // directory of the benchmark folder

intptr_t bench_folder_control(Folder*, int code, intptr_t a, intptr_t b) {
    const char* text = code == FOLDER_CONTROL_DIRECTORY   ? g_dir.c_str()
                       : code == FOLDER_CONTROL_FILE_NAME ? "FOLDER.IDX"
                                                          : nullptr;
    if (text == nullptr || static_cast<size_t>(a) <= std::strlen(text)) return 0;
    std::memcpy(reinterpret_cast<char*>(b), text, std::strlen(text) + 1);
    return 1;
}

void bench_setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/zz_uidmap_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    g_dir = tmpl;
    static HostFunctionTable table{};
    table.version = HOST_TABLE_VERSION;
    table.host_folder_control = bench_folder_control;
    mod_host_install(&table);
    sess_init();
}

struct BenchFolder {
    std::vector<Message> messages;
    List list{};
    Folder folder{};
    ImapSession session{};

    explicit BenchFolder(size_t n) : messages(n) {
        list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(messages[i].file_name, sizeof messages[i].file_name, "%08zu.MSG", i + 1);
            list_append(&list, &messages[i], sizeof(Message*), 0);
        }
        std::snprintf(folder.name, sizeof folder.name, "Bench");
        folder.state = FOLDER_STATE_LOADED;
        folder.count = static_cast<int32_t>(n);
        folder.messages = &list;
    }
    ~BenchFolder() { list_clear(&list); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
};

std::string map_path() {
    return g_dir + "/FOLDER.WNM";
}

void BM_UidmapLoadValidMap(benchmark::State& state) {
    bench_setup();
    const size_t n = static_cast<size_t>(state.range(0));
    BenchFolder f(n);
    ::unlink(map_path().c_str());
    uidmap_load(&f.session, &f.folder, nullptr, nullptr);  // writes the map
    for (auto _ : state) {
        benchmark::DoNotOptimize(uidmap_load(&f.session, &f.folder, nullptr, nullptr));
    }
    if (f.session.next_uid != n + 1) state.SkipWithError("unexpected next UID");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_UidmapLoadValidMap)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The map lists all but the last 100 messages: each load numbers them and rewrites the file.
void BM_UidmapLoadWithNewMail(benchmark::State& state) {
    bench_setup();
    const size_t n = static_cast<size_t>(state.range(0));
    BenchFolder f(n);
    std::string text = "V 1000\nN " + std::to_string(n + 1) + "\n";
    for (size_t i = 0; i + 100 < n; ++i)
        text += "U " + std::to_string(i + 1) + " " + f.messages[i].file_name + "\n";
    for (auto _ : state) {
        state.PauseTiming();
        FILE* out = std::fopen(map_path().c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        state.ResumeTiming();
        benchmark::DoNotOptimize(uidmap_load(&f.session, &f.folder, nullptr, nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_UidmapLoadWithNewMail)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UidmapRebuild(benchmark::State& state) {
    bench_setup();
    const size_t n = static_cast<size_t>(state.range(0));
    BenchFolder f(n);
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(map_path().c_str());
        state.ResumeTiming();
        benchmark::DoNotOptimize(uidmap_load(&f.session, &f.folder, nullptr, nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_UidmapRebuild)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A selected mailbox of n messages whose newest one arrives again and again (APPEND, COPY or new mail): each
// numbering appends its UID to the map, so the time stays the same from 1000 to 100000 messages. The map
// grows by the same name each time and is written whole when it passes twice a whole save.
void BM_UidmapNumberNewMessage(benchmark::State& state) {
    bench_setup();
    const size_t n = static_cast<size_t>(state.range(0));
    BenchFolder f(n);
    f.session.folder = &f.folder;
    sess_join(&f.session, DLCS_TAG_SESSION_JOIN);
    ::unlink(map_path().c_str());
    uidmap_load(&f.session, &f.folder, nullptr, nullptr);  // writes the map
    for (auto _ : state) {
        f.messages.back().uid = 0;
        sess_assign_new_uids(&f.folder);
    }
    if (f.messages.back().uid == 0) state.SkipWithError("not numbered");
    sess_leave(&f.session, DLCS_TAG_SESSION_LEAVE_END);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UidmapNumberNewMessage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_dir.empty()) std::system(("rm -rf '" + g_dir + "'").c_str());
    return 0;
}
