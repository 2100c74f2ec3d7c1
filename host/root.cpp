#include "host/root.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::string g_root;
constexpr int FAULT_SLOTS = 233;
std::atomic<bool> g_fault[FAULT_SLOTS];
std::once_flag g_fault_env_once;

void load_fault_env() {
    const char* env = std::getenv("KESTROX_FAULT_SLOTS");
    if (env == nullptr) return;
    const char* p = env;
    while (*p != '\0') {
        char* end = nullptr;
        long slot = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        if (slot >= 0 && slot < FAULT_SLOTS) g_fault[slot] = true;
        p = end;
    }
}

}  // namespace

void host_set_root(const std::string& root) {
    g_root = root;
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

const std::string& host_root() { return g_root; }

std::string host_root_path(const std::string& rel) { return g_root + "/" + rel; }

void host_fault_set(int slot, bool on) {
    std::call_once(g_fault_env_once, load_fault_env);
    if (slot >= 0 && slot < FAULT_SLOTS) g_fault[slot] = on;
}

void host_fault_check(int slot) {
    std::call_once(g_fault_env_once, load_fault_env);
    if (slot >= 0 && slot < FAULT_SLOTS && g_fault[slot].load(std::memory_order_relaxed)) throw HostFault{slot};
}
