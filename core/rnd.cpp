/*
 * Draws pseudo-random numbers from one seed shared by the whole process and, separately, appends
 * time-stamped lines to trace files. Draws go through rnd_next: rnd_below scales its result and
 * rnd_pick_chars calls rnd_below, so both inherit its locking and its seeding on first use.
 */
#include "core/rnd.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace {

// Both locks are constant-initialised: no first-use creation race, no static-initialisation order.
constinit std::mutex g_rnd_lock;
constinit std::mutex g_trace_lock;

uint32_t g_seed = 1;      // guarded by g_rnd_lock
bool g_rnd_used = false;  // guarded by g_rnd_lock; set by the first rnd_seed or rnd_next

constexpr size_t DBG_TRACE_TEXT_SIZE = 1100;

}  // namespace

void rnd_seed(uint32_t seed) {
    std::lock_guard<std::mutex> guard(g_rnd_lock);
    g_seed = seed;
    g_rnd_used = true;
}

void rnd_seed_from_ticks() {
    rnd_seed(plat_ticks());
}

int rnd_next() {
    std::lock_guard<std::mutex> guard(g_rnd_lock);
    // Seeds in place: g_rnd_lock is already held and is not recursive, so calling
    // rnd_seed_from_ticks here would lock it twice.
    if (!g_rnd_used) {
        g_seed = plat_ticks();
        g_rnd_used = true;
    }
    // Unsigned arithmetic wraps modulo 2^32. Seed 1 becomes 22695478, whose bits 16-30 give 346.
    g_seed = g_seed * 22695477u + 1u;
    return static_cast<int>((g_seed >> 16) & 0x7FFFu);
}

int rnd_below(int n) {
    if (n < 1) return 0;
    // 64-bit product: the historical 32-bit form is exact up to n = 65536 and would overflow beyond it.
    return static_cast<int>((static_cast<int64_t>(rnd_next()) * n) / 32768);
}

char* rnd_pick_chars(const char* chars, int n, uint32_t seed) {
    if (chars == nullptr || n < 0) return nullptr;
    size_t len = strlen(chars);
    if (static_cast<size_t>(n) > len) return nullptr;
    if (seed != 0) rnd_seed(seed);
    char* copy = strdup(chars);
    if (copy == nullptr) return nullptr;
    char* result = static_cast<char*>(calloc(static_cast<size_t>(n) + 1, 1));
    if (result == nullptr) {
        free(copy);
        return nullptr;
    }
    size_t left = len;
    for (int i = 0; i < n; i++) {
        // The draw covers the first n - i characters still left, so input characters from index n
        // on are never picked.
        int r = n - i;
        size_t k = static_cast<size_t>(rnd_below(r));
        result[i] = copy[k];
        memmove(copy + k, copy + k + 1, left - k);  // moves the NUL too
        left--;
    }
    free(copy);
    return result;
}

int dbg_trace(const char* file, const char* format, ...) {
    if (file == nullptr || format == nullptr) return 0;
    char text[DBG_TRACE_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);

    // Held from open to close, so lines from different threads do not mix.
    std::lock_guard<std::mutex> guard(g_trace_lock);
    FILE* f = fopen(file, "a");
    if (f == nullptr) return 0;
    int64_t now_ms = plat_unix_ms();
    int64_t ms = now_ms % 1000;
    // A time before 1970 leaves a negative remainder: -1 ms becomes 999 ms of second -1.
    if (ms < 0) ms += 1000;
    time_t secs = static_cast<time_t>((now_ms - ms) / 1000);
    tm local{};
    if (localtime_r(&secs, &local) == nullptr) local = tm{};
    fprintf(f, "%02d:%02d:%02d.%03d: ", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    fputs(text, f);
    fputc('\n', f);
    bool failed = ferror(f) != 0;
    // Buffered output may reach the file only in fclose, so its failure counts as well.
    if (fclose(f) != 0) failed = true;
    return failed ? 0 : 1;
}

void rnd_reset_for_tests() {
    std::lock_guard<std::mutex> guard(g_rnd_lock);
    g_seed = 1;
    g_rnd_used = false;
}
