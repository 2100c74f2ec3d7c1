// The module's shared frame state.
#include "server/proto/module_state.h"

#include <cstring>

#include "core/ama.h"

HostFunctionTable* g_host = nullptr;
TcpInstance mod_tcp_instance = 0;
std::atomic<StatsGroup> mod_stats_group{0};
std::atomic<uint8_t> mod_run{1};
std::atomic<uint8_t> mod_pause{0};
std::atomic<uint8_t> mod_stopping{0};

int mod_host_install(const HostFunctionTable* table) {
    if (!table) return 0;
    if (!g_host) {
        g_host = static_cast<HostFunctionTable*>(ama_alloc(sizeof(HostFunctionTable), AMA_ID_HOST_TABLE));
        if (!g_host) return 0;
    }
    // The table is copied, so the caller's own need not outlive the call. A repeated install
    // overwrites the same block, which keeps pointers to it valid.
    memcpy(static_cast<void*>(g_host), table, sizeof(HostFunctionTable));
    return 1;
}

void mod_stats_update(int id, int32_t value) {
    // Loaded once, so the group tested is the one passed on even if another thread changes it in
    // between.
    StatsGroup group = mod_stats_group.load();
    if (!group || !g_host || !g_host->host_stats_update) return;
    g_host->host_stats_update(group, id, value);
}
