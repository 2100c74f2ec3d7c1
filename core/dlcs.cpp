#include "core/dlcs.h"

#include <time.h>

#include <cassert>
#include <cstdio>

#include "platform/platform.h"

namespace {

std::atomic<int32_t> g_level{DLCS_LEVEL_INITIAL};

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void lock_blocking(DlcsSection* s) {
    int rc = pthread_mutex_lock(&s->section);
    assert(rc == 0);
    (void)rc;
}

// Recorded by the thread that has just entered; read without a lock by a waiter's report.
void record_entry(DlcsSection* s, uint32_t tag) {
    s->owner_tag.store(tag, std::memory_order_relaxed);
    s->private_ref.store(0, std::memory_order_relaxed);
    s->entry_ticks.store(plat_ticks(), std::memory_order_relaxed);
}

// Appends one report block to the section's log; nothing when it has none or the file cannot be opened.
void write_report(const DlcsSection* s, uint32_t waiting_tag, uint32_t now) {
    if (s->log_name == nullptr) return;
    FILE* f = std::fopen(s->log_name, "a");
    if (f == nullptr) return;
    time_t t = static_cast<time_t>(plat_unix_time());
    tm local{};
    localtime_r(&t, &local);
    uint32_t owner = s->owner_tag.load(std::memory_order_relaxed);
    uint32_t priv = s->private_ref.load(std::memory_order_relaxed);
    uint32_t diff = now - s->entry_ticks.load(std::memory_order_relaxed);
    std::fprintf(f, "-------\n");
    std::fprintf(f, "Critical Section deadlock detected, %s, %d %s %d, %d:%02d:%02d\n",
                 kWeekdays[(local.tm_wday % 7 + 7) % 7], local.tm_mday,
                 kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                 local.tm_sec);
    std::fprintf(f, "ThreadRef of thread attempting to enter section: %d (0x%X)\n",
                 static_cast<int>(waiting_tag), waiting_tag);
    std::fprintf(f, "ThreadRef of thread marked as owning section:    %d (0x%X)\n", static_cast<int>(owner),
                 owner);
    std::fprintf(f, "Owning thread's private reference value:         %d (0x%X)\n", static_cast<int>(priv),
                 priv);
    std::fprintf(f, "Timeout interval defined for section (ms):       %d\n", static_cast<int>(s->timeout_ms));
    std::fprintf(f, "Difference between entry and current ticks:      %d\n", static_cast<int>(diff));
    std::fprintf(f, "-------\n\n");
    std::fclose(f);
}

// The watched wait: poll with try-lock until the section is taken or `timeout` ms have passed since the first
// failed try. The elapsed time is compared as an unsigned difference, so a tick wrap during the wait neither
// fires early nor hides the expiry. Returns 1 held, 0 expired with `no_exit` (not held).
int watched_wait(DlcsSection* s, uint32_t tag, uint32_t timeout, uint32_t poll, bool no_exit) {
    bool failed_before = false;
    uint32_t entry = 0;
    for (;;) {
        if (pthread_mutex_trylock(&s->section) == 0) {
            record_entry(s, tag);
            return 1;
        }
        if (!failed_before) {
            entry = plat_ticks();
            failed_before = true;
        }
        uint32_t now = plat_ticks();
        if (static_cast<uint32_t>(now - entry) > timeout) {
            write_report(s, tag, now);
            if (no_exit) return 0;
            plat_exit(DLCS_EXIT_CODE);
            // An exit hook returned: keep the caller's contract and wait for the section without a watch.
            lock_blocking(s);
            record_entry(s, tag);
            return 1;
        }
        plat_sleep(poll);
    }
}

}  // namespace

void dlcs_init(DlcsSection* section, uint32_t timeout_ms, const char* log_name, uint32_t poll_ms) {
    assert(section != nullptr);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&section->section, &attr);
    assert(rc == 0);
    (void)rc;
    pthread_mutexattr_destroy(&attr);
    section->timeout_ms = timeout_ms != 0 ? timeout_ms : DLCS_DEFAULT_TIMEOUT_MS;
    section->log_name = log_name;
    section->poll_ms = poll_ms;
    section->owner_tag.store(0, std::memory_order_relaxed);
    section->private_ref.store(0, std::memory_order_relaxed);
    section->entry_ticks.store(0, std::memory_order_relaxed);
}

// The primitives below are what the lock annotations take on trust: the analysis does not look inside them.
ZZ_NO_THREAD_SAFETY_ANALYSIS void dlcs_enter(DlcsSection* section, uint32_t site_tag) {
    assert(section != nullptr);
    if (g_level.load(std::memory_order_relaxed) < 2) {
        lock_blocking(section);
        return;
    }
    watched_wait(section, site_tag, section->timeout_ms, section->poll_ms, false);
}

ZZ_NO_THREAD_SAFETY_ANALYSIS int dlcs_enter_timed(DlcsSection* section, uint32_t site_tag,
                                                  uint32_t timeout_ms, uint32_t poll_ms, int no_exit) {
    assert(section != nullptr);
    if (g_level.load(std::memory_order_relaxed) == 0) {
        lock_blocking(section);
        return 1;
    }
    uint32_t timeout = timeout_ms != 0 ? timeout_ms : section->timeout_ms;
    return watched_wait(section, site_tag, timeout, poll_ms, no_exit == 1);
}

ZZ_NO_THREAD_SAFETY_ANALYSIS void dlcs_leave(DlcsSection* section) {
    assert(section != nullptr);
    section->owner_tag.store(0, std::memory_order_relaxed);
    int rc = pthread_mutex_unlock(&section->section);
    assert(rc == 0);
    (void)rc;
}

ZZ_NO_THREAD_SAFETY_ANALYSIS void dlcs_enter_plain(DlcsSection* section) {
    assert(section != nullptr);
    lock_blocking(section);
}

ZZ_NO_THREAD_SAFETY_ANALYSIS void dlcs_leave_plain(DlcsSection* section) {
    assert(section != nullptr);
    int rc = pthread_mutex_unlock(&section->section);
    assert(rc == 0);
    (void)rc;
}

void dlcs_delete(DlcsSection* section) {
    assert(section != nullptr);
    pthread_mutex_destroy(&section->section);
}

int32_t dlcs_set_level(int32_t level) {
    return g_level.exchange(level);
}

int32_t dlcs_get_level() {
    return g_level.load();
}
