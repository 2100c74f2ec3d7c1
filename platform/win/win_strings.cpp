// Strings of a module by (instance, id), through the loader each module hands over.
#include <map>
#include <mutex>

#include "platform/win/win_internal.h"

namespace {

// Maps each module instance to its string loader and answers LoadString through it, with the map
// guarded by one mutex.
std::mutex g_strings_mu;
std::map<HINSTANCE, WIN_STRING_LOADER> g_strings;

}  // namespace

void win_add_string_table(HINSTANCE instance, WIN_STRING_LOADER loader) {
    std::lock_guard<std::mutex> lk(g_strings_mu);
    if (loader)
        g_strings[instance] = loader;
    else
        g_strings.erase(instance);
}

int LoadString(HINSTANCE instance, UINT id, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    WIN_STRING_LOADER loader = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_strings_mu);
        auto it = g_strings.find(instance);
        if (it != g_strings.end()) loader = it->second;
    }
    if (!loader) return 0;
    // Called on a copied pointer after the mutex is released, so a loader may call back into these
    // functions. A negative result counts as no string.
    int n = loader((int)id, out, (size_t)size);
    return n < 0 ? 0 : n;
}

namespace win {

void strings_reset() {
    std::lock_guard<std::mutex> lk(g_strings_mu);
    g_strings.clear();
}

}  // namespace win
