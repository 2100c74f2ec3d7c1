// The host's counter slot as the server tests catch it: every value the module passes is summed per counter.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "server/host_api.h"

namespace sessiontest {

inline std::mutex g_stats_mutex;
inline std::map<int, int64_t> g_stats;  // counter id -> sum of the values the module passed

inline int record_stat(StatsGroup, int id, int32_t value) {
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    g_stats[id] += value;
    return 1;
}
// The sum for counter `id`, 0 when the module passed none.
inline int64_t stat(int id) {
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    auto it = g_stats.find(id);
    return it == g_stats.end() ? 0 : it->second;
}
inline void clear_stats() {
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    g_stats.clear();
}

}  // namespace sessiontest
