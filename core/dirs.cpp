// The kit's three directory settings.
#include "core/dirs.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_dirs_lock;
char* g_base_dir = nullptr;    // guarded by g_dirs_lock
char* g_second_dir = nullptr;  // guarded by g_dirs_lock
char* g_temp_dir = nullptr;    // guarded by g_dirs_lock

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

int dirs_base_dir(char* out, size_t size) {
    return dirs_get(&g_base_dir, out, size);
}
int dirs_second_dir(char* out, size_t size) {
    return dirs_get(&g_second_dir, out, size);
}
int dirs_temp_dir(char* out, size_t size) {
    return dirs_get(&g_temp_dir, out, size);
}
