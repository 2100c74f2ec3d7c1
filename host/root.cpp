/*
 * Keeps the root path and one fault flag per slot for the whole process. Setting and checking a
 * flag both load the environment's list first, so a later host_fault_set overrides that list and
 * is not overwritten by it. The path has no lock, so it has to be set before other threads read
 * it.
 */
#include "host/root.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::string g_root;
constexpr int FAULT_SLOTS = 233;
std::atomic<bool> g_fault[FAULT_SLOTS];
std::once_flag g_fault_env_once;
// Set once the environment has been read: every slot call checks it first, so the common path is one
// acquire load and no call into the once machinery.
std::atomic<bool> g_fault_env_loaded{false};

void load_fault_env() {
    const char* env = std::getenv("KESTROX_FAULT_SLOTS");
    if (env == nullptr) return;
    const char* p = env;
    while (*p != '\0') {
        char* end = nullptr;
        long slot = std::strtol(p, &end, 10);
        if (end == p) {
            // Steps over a character that starts no number: "3,17" sets 3, skips the comma, then
            // sets 17.
            ++p;
            continue;
        }
        if (slot >= 0 && slot < FAULT_SLOTS) g_fault[slot] = true;
        p = end;
    }
}

void load_fault_env_once() {
    if (g_fault_env_loaded.load(std::memory_order_acquire)) return;
    std::call_once(g_fault_env_once, [] {
        load_fault_env();
        // Stored after the flags, so a thread that reads true here also sees them.
        g_fault_env_loaded.store(true, std::memory_order_release);
    });
}

}  // namespace

void host_set_root(const std::string& root) {
    g_root = root;
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
}

const std::string& host_root() {
    return g_root;
}

std::string host_root_path(const std::string& rel) {
    return g_root + "/" + rel;
}

void host_fault_set(int slot, bool on) {
    load_fault_env_once();
    if (slot >= 0 && slot < FAULT_SLOTS) g_fault[slot] = on;
}

void host_fault_check(int slot) {
    load_fault_env_once();
    if (slot >= 0 && slot < FAULT_SLOTS && g_fault[slot].load(std::memory_order_relaxed))
        throw HostFault{slot};
}
