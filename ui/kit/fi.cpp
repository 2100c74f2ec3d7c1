// Run-time binding to the image library: one table of entries, each bound on its own.
#include "ui/kit/fi.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

#define FI_INDEX_F(result, name, params, args, absent) FI_IX_##name,
#define FI_INDEX_V(name, params, args) FI_IX_##name,
enum FiIndex : size_t { FI_ENTRIES(FI_INDEX_F, FI_INDEX_V) FI_IX_COUNT };
#undef FI_INDEX_F
#undef FI_INDEX_V
// Names, slots and indexes all come from the one list, so they line up only while its length
// equals the declared count; an entry added without raising the count stops the build here.
static_assert(FI_IX_COUNT == FI_ENTRY_COUNT, "the binding has 104 entries");

#define FI_NAME_F(result, name, params, args, absent) "FreeImage_" #name,
#define FI_NAME_V(name, params, args) "FreeImage_" #name,
const char* const fi_names[FI_ENTRY_COUNT] = {FI_ENTRIES(FI_NAME_F, FI_NAME_V)};
#undef FI_NAME_F
#undef FI_NAME_V

void* g_library = nullptr;             // the loaded library, null until fi_load succeeds
void* g_entries[FI_ENTRY_COUNT] = {};  // each entry as found, null when missing

}  // namespace

int fi_load(const char* directory) {
    if (g_library) return 1;
    char path[FI_PATH_SIZE];
    // The file name takes 17 characters and the slash one, so a directory of 237 characters just
    // fits (255 plus the terminator) and one of 238 is refused.
    int n = directory ? std::snprintf(path, sizeof path, "%s/%s", directory, FI_LIBRARY_NAME)
                      : std::snprintf(path, sizeof path, "%s", FI_LIBRARY_NAME);
    // A name that does not fit is refused whole: a cut one would name another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 0;
    // RTLD_NOW resolves the library's own dependencies here, so an unusable library fails the load
    // instead of a later call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return 0;
    // A missing symbol leaves null in its slot and does not fail the load.
    for (size_t i = 0; i < FI_ENTRY_COUNT; i++) g_entries[i] = dlsym(library, fi_names[i]);
    g_library = library;
    return 1;
}

int fi_is_loaded() {
    return g_library ? 1 : 0;
}

void fi_reset() {
    // Cleared before the library is closed, so no wrapper keeps a pointer into unmapped code.
    for (void*& entry : g_entries) entry = nullptr;
    if (g_library) dlclose(g_library);
    g_library = nullptr;
}

const char* fi_entry_name(size_t index) {
    return index < FI_ENTRY_COUNT ? fi_names[index] : nullptr;
}

int fi_entry_bound(size_t index) {
    return index < FI_ENTRY_COUNT && g_entries[index] ? 1 : 0;
}

// The cast checks nothing: the parameter list must match the library's real signature, or the call
// is undefined.
#define FI_DEFINE_F(result, name, params, args, absent)                           \
    result fi_##name params {                                                     \
        auto entry = reinterpret_cast<result(*) params>(g_entries[FI_IX_##name]); \
        if (!entry) return absent;                                                \
        return entry args;                                                        \
    }
#define FI_DEFINE_V(name, params, args)                                         \
    void fi_##name params {                                                     \
        auto entry = reinterpret_cast<void(*) params>(g_entries[FI_IX_##name]); \
        if (entry) entry args;                                                  \
    }
FI_ENTRIES(FI_DEFINE_F, FI_DEFINE_V)
#undef FI_DEFINE_F
#undef FI_DEFINE_V
