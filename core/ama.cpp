/*
 * Hands out heap blocks that, while tracking is on, carry their id in a header just before the
 * caller's address and are counted per id until freed. The first allocation or release runs
 * set-up, which fixes the tracking mode for the rest of the process. The mode cannot change later
 * because a block with a header and one without look the same to ama_free and ama_realloc. With
 * tracking off, calls go straight to the runtime heap; with it on, heap calls and counters are
 * serialised by g_lock.
 */
#include "core/ama.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/dlcs.h"

namespace {

// The id sits at the start of a max_align_t-sized header, so the caller's address keeps malloc's alignment.
union AmaHeader {
    uint16_t id;
    std::max_align_t align;
};
constexpr size_t kHeaderSize = sizeof(AmaHeader);
static_assert(kHeaderSize % alignof(std::max_align_t) == 0);

// One counter for each uint16_t value, so indexing g_counts by an id needs no range check.
constexpr size_t kIdCount = 65536;

std::mutex g_setup_mutex;          // serialises set-up against itself and ama_set_enabled
std::atomic<bool> g_setup{false};  // published (release) once set-up is complete
// A plain bool is enough: it is written only under g_setup_mutex before the release store, and
// read outside that mutex only after an acquire load of g_setup.
bool g_tracking = false;           // fixed before g_setup is published
DlcsSection g_lock;
// Stays null if its calloc fails; blocks then still get headers but nothing is counted, hence the
// null tests before each use.
uint32_t* g_counts ZZ_PT_GUARDED_BY(g_lock) = nullptr;  // kIdCount counters (tracking only)

void setup_slow() {
    std::lock_guard<std::mutex> guard(g_setup_mutex);
    // Threads that raced here wait on the mutex and then find the work done; the mutex gives the
    // ordering, so a relaxed load will do.
    if (g_setup.load(std::memory_order_relaxed)) return;
    dlcs_init(&g_lock, 0, DLCS_LOG_AMA, 0);
    dlcs_enter(&g_lock, DLCS_TAG_AMA_SETUP);
    char value[256];
    // The environment wins over ama_set_enabled: after ama_set_enabled(1), a value of "no" still
    // turns tracking off. Unset, or starting with another letter, it leaves the earlier choice.
    const char* env = std::getenv("AMAENABLE");
    if (env != nullptr) {
        std::snprintf(value, sizeof value, "%s", env);
        if (value[0] == 'y' || value[0] == 'Y') g_tracking = true;
        if (value[0] == 'n' || value[0] == 'N') g_tracking = false;
    }
    // Taken from the runtime directly, since alloc_block would re-enter set-up and lock
    // g_setup_mutex a second time on this thread.
    if (g_tracking) g_counts = static_cast<uint32_t*>(std::calloc(kIdCount, sizeof(uint32_t)));
    g_setup.store(true, std::memory_order_release);
    dlcs_leave(&g_lock);
}

// One flag test on the fast path.
inline void ensure_setup() {
    if (!g_setup.load(std::memory_order_acquire)) setup_slow();
}

inline AmaHeader* header_of(void* block) {
    return reinterpret_cast<AmaHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

inline void* user_of(void* base) {
    return static_cast<unsigned char*>(base) + kHeaderSize;
}

// Bytes to ask the runtime for, or false when size plus header does not fit.
inline bool total_size(size_t size, size_t* total_out) {
    // With a 16-byte header, a size of SIZE_MAX would wrap to 15 and yield a tiny block for a huge
    // request.
    return !__builtin_add_overflow(size, kHeaderSize, total_out);
}

void* alloc_block(size_t size, uint16_t id) {
    ensure_setup();
    if (!g_tracking) return std::malloc(size);
    size_t total;
    if (!total_size(size, &total)) return nullptr;
    dlcs_enter(&g_lock, DLCS_TAG_AMA_ALLOC);
    void* base = std::malloc(total);
    if (base == nullptr) {
        dlcs_leave(&g_lock);
        return nullptr;
    }
    static_cast<AmaHeader*>(base)->id = id;
    if (g_counts != nullptr) g_counts[id]++;
    dlcs_leave(&g_lock);
    return user_of(base);
}

}  // namespace

void* ama_alloc(uint32_t size, uint16_t id) {
    return alloc_block(size, id);
}

void* ama_calloc(size_t size, uint16_t id) {
    ensure_setup();
    if (!g_tracking) return std::calloc(1, size);
    void* block = alloc_block(size, id);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void ama_free(void* block) {
    ensure_setup();
    // Must precede header_of, which would turn null into a bogus address.
    if (block == nullptr) return;
    if (!g_tracking) {
        std::free(block);
        return;
    }
    dlcs_enter(&g_lock, DLCS_TAG_AMA_FREE);
    AmaHeader* header = header_of(block);
    // A count never goes below 0 (blocks made before ama_reset_counts may be freed after it).
    if (g_counts != nullptr && g_counts[header->id] != 0) g_counts[header->id]--;
    std::free(header);
    dlcs_leave(&g_lock);
}

void* ama_realloc(void* block, size_t size, uint16_t id) {
    ensure_setup();
    if (block == nullptr) return alloc_block(size, id);
    // Tested before the mode, so both modes free here instead of relying on what the runtime's
    // realloc does with 0. A null block was handled above, so null with size 0 allocates.
    if (size == 0) {
        ama_free(block);
        return nullptr;
    }
    if (!g_tracking) return std::realloc(block, size);
    size_t total;
    if (!total_size(size, &total)) return nullptr;
    dlcs_enter(&g_lock, DLCS_TAG_AMA_REALLOC);
    // The header moves with the contents, so the id survives, and the count stays as it is because
    // this is still one live block.
    void* base = std::realloc(header_of(block), total);
    dlcs_leave(&g_lock);
    return base != nullptr ? user_of(base) : nullptr;
}

char* ama_strdup(const char* text, uint16_t id) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(alloc_block(n, id));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, n - 1);
    copy[n - 1] = '\0';
    return copy;
}

int ama_report(const char* file_name, int /*reserved*/, const char* title, const uint32_t* excluded_ids,
               uint32_t threshold) {
    if (!g_setup.load(std::memory_order_acquire) || !g_tracking) return 0;
    if (file_name == nullptr) return 0;
    FILE* f = std::fopen(file_name, "w");
    if (f == nullptr) return 0;
    std::fprintf(f, "%s\n\n", title != nullptr ? title : "");
    // Held while the lines are written, so the counts form one snapshot; tracked allocations and
    // releases in other threads wait meanwhile.
    dlcs_enter(&g_lock, DLCS_TAG_AMA_REPORT);
    if (g_counts != nullptr) {
        for (uint32_t id = 0; id < kIdCount - 1; id++) {
            bool excluded = false;
            // The end mark lies outside the 16-bit range, so it cannot collide with an id.
            for (const uint32_t* e = excluded_ids; e != nullptr && *e != 0xFFFFFFFFu; e++) {
                if (*e == id) {
                    excluded = true;
                    break;
                }
            }
            if (excluded) continue;
            uint32_t count = g_counts[id];
            if (count != 0 && count > threshold)
                std::fprintf(f, "Allocator ID=%d left %u unfreed instances.\n", static_cast<int>(id), count);
        }
    }
    dlcs_leave(&g_lock);
    // A report that did not reach the file is not reported as written.
    bool failed = std::ferror(f) != 0;
    // Closing flushes buffered text, so a full disk may show up only here.
    if (std::fclose(f) != 0) failed = true;
    return failed ? 0 : 1;
}

int ama_set_enabled(int on) {
    std::lock_guard<std::mutex> guard(g_setup_mutex);
    if (g_setup.load(std::memory_order_relaxed)) return 0;
    g_tracking = on != 0;
    return 1;
}

void ama_checkpoint() {}

int ama_tracking() {
    ensure_setup();
    return g_tracking ? 1 : 0;
}

uint32_t ama_live_count(uint16_t id) {
    ensure_setup();
    if (!g_tracking) return 0;
    dlcs_enter(&g_lock, DLCS_TAG_AMA_REPORT);
    uint32_t count = g_counts != nullptr ? g_counts[id] : 0;
    dlcs_leave(&g_lock);
    return count;
}

void ama_reset_counts() {
    ensure_setup();
    if (!g_tracking) return;
    dlcs_enter(&g_lock, DLCS_TAG_AMA_REPORT);
    if (g_counts != nullptr) std::memset(g_counts, 0, kIdCount * sizeof(uint32_t));
    dlcs_leave(&g_lock);
}
