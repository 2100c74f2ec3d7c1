// The kit's settings.
#include "core/dirs.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_dirs_lock;
char* g_base_dir = nullptr;    // guarded by g_dirs_lock
char* g_second_dir = nullptr;  // guarded by g_dirs_lock
char* g_temp_dir = nullptr;    // guarded by g_dirs_lock
char* g_help_file = nullptr;   // guarded by g_dirs_lock
std::atomic<void*> g_owner_window{nullptr};

int dirs_set(char** slot, const char* text) {
    // Copy first: `text` may be the very copy that is released below.
    char* copy = nullptr;
    if (text) {
        copy = strdup(text);
        // Out of memory leaves the setting unset rather than stale.
    }
    char* old;
    {
        std::lock_guard<std::mutex> guard(g_dirs_lock);
        old = *slot;
        *slot = copy;
    }
    std::free(old);
    return 1;
}

int dirs_get(char* const* slot, char* out, size_t size) {
    std::lock_guard<std::mutex> guard(g_dirs_lock);
    if (size > 0) out[0] = '\0';
    if (!*slot) return 0;
    size_t len = std::strlen(*slot);
    if (len >= size) return -1;
    std::memcpy(out, *slot, len + 1);
    return 1;
}

}  // namespace

int kit_set_base_dir(const char* text) {
    return dirs_set(&g_base_dir, text);
}
int kit_set_second_dir(const char* text) {
    return dirs_set(&g_second_dir, text);
}
int kit_set_temp_dir(const char* text) {
    return dirs_set(&g_temp_dir, text);
}

int kit_set_help_file(const char* text) {
    return dirs_set(&g_help_file, text);
}
int kit_set_owner_window(void* window) {
    g_owner_window.store(window);
    return 1;
}

int dirs_base_dir(char* out, size_t size) {
    return dirs_get(&g_base_dir, out, size);
}
int dirs_second_dir(char* out, size_t size) {
    return dirs_get(&g_second_dir, out, size);
}
int dirs_temp_dir(char* out, size_t size) {
    return dirs_get(&g_temp_dir, out, size);
}
int dirs_help_file(char* out, size_t size) {
    return dirs_get(&g_help_file, out, size);
}
void* dirs_owner_window() {
    return g_owner_window.load();
}
