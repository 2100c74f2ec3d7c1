// Deadlock-detecting sections: every lock of the system. A section is a re-entrant mutex that, when the
// process-wide watch level is raised, records the site tag of the entry that holds it and treats a wait
// longer than its time-out as a deadlock: it appends a report to the section's log file and ends the process
// with DLCS_EXIT_CODE (seen as 0xBA by a parent). At the running level (1) dlcs_enter is a plain mutex lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/thread_safety.h"

// Exit code of a detected deadlock; the kernel keeps the low 8 bits (0xBA).
constexpr int DLCS_EXIT_CODE = 0xF00BA;
// Time-out used when dlcs_init is given 0.
constexpr uint32_t DLCS_DEFAULT_TIMEOUT_MS = 60000;
// Watch level the process starts with: dlcs_enter plain, dlcs_enter_timed watched.
constexpr int32_t DLCS_LEVEL_INITIAL = 1;

struct ZZ_CAPABILITY("section") DlcsSection {
    // The lock itself; recursive (a holder may enter again). dlcs_init sets it up again.
#ifdef PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
    pthread_mutex_t section = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
#else
    pthread_mutex_t section{};
#endif
    std::atomic<uint32_t> owner_tag{0};  // site tag of the watched entry that holds it; 0 when none recorded
    std::atomic<uint32_t> private_ref{0};  // set to 0 at every watched entry; printed in the report
    uint32_t timeout_ms = 0;               // how long a watched entry may wait
    std::atomic<uint32_t> entry_ticks{0};  // plat_ticks() of the last watched entry
    const char* log_name = nullptr;  // report file, or null for none; not copied: must outlive the section
    uint32_t poll_ms = 0;            // sleep between two tries of a watched entry; 0 yields

    DlcsSection() = default;
    DlcsSection(const DlcsSection&) = delete;
    DlcsSection& operator=(const DlcsSection&) = delete;
};

// Makes the section usable: time-out := timeout_ms, or DLCS_DEFAULT_TIMEOUT_MS when 0; stores the log name
// (not copied) and the poll interval; owner tag and private reference := 0. Call once before any other use.
void dlcs_init(DlcsSection* section, uint32_t timeout_ms, const char* log_name, uint32_t poll_ms);

// Takes the section (re-entrantly). At watch level 2 or more the wait is watched: the entry records
// `site_tag`, and a wait longer than the section's time-out writes the report and ends the process with
// DLCS_EXIT_CODE. If an exit hook (plat_set_exit) returns, the call goes on waiting without a watch and
// returns with the section held.
void dlcs_enter(DlcsSection* section, uint32_t site_tag) ZZ_ACQUIRE(section);

// As dlcs_enter, but watched at every level except 0, with its own time-out (0: the section's) and poll
// interval. Returns 1 with the section held; returns 0, not held, when the wait expired and `no_exit` is 1
// (the report is still written). With `no_exit` 0 an expired wait ends the process as dlcs_enter does.
int dlcs_enter_timed(DlcsSection* section, uint32_t site_tag, uint32_t timeout_ms, uint32_t poll_ms,
                     int no_exit) ZZ_TRY_ACQUIRE(1, section);

// Owner tag := 0, then releases the section once. The caller must hold it.
void dlcs_leave(DlcsSection* section) ZZ_RELEASE(section);

// Takes / releases the mutex directly: no site tag, no watch, owner tag untouched (the list view's lock mode
// 0).
void dlcs_enter_plain(DlcsSection* section) ZZ_ACQUIRE(section);
void dlcs_leave_plain(DlcsSection* section) ZZ_RELEASE(section);

// Destroys the mutex; the section must not be held. dlcs_init may make it usable again.
void dlcs_delete(DlcsSection* section);

// Sets the process-wide watch level; returns the previous one. Tests restore DLCS_LEVEL_INITIAL with it.
int32_t dlcs_set_level(int32_t level);
// The current watch level.
int32_t dlcs_get_level();

// RAII guard for use inside .cpp files: dlcs_enter on construction, dlcs_leave on destruction.
class ZZ_SCOPED_CAPABILITY DlcsGuard {
public:
    DlcsGuard(DlcsSection* section, uint32_t site_tag) ZZ_ACQUIRE(section) : section_(section) {
        dlcs_enter(section_, site_tag);
    }
    ~DlcsGuard() ZZ_RELEASE() { dlcs_leave(section_); }
    DlcsGuard(const DlcsGuard&) = delete;
    DlcsGuard& operator=(const DlcsGuard&) = delete;

private:
    DlcsSection* section_;
};

// The module's sections: time-outs, log names and the site tag of every call site (all poll 0).
// Allocator lock (set up by the allocator itself; time-out given as 0).
constexpr const char* DLCS_LOG_AMA = "deadlock.ama.log";
constexpr uint32_t DLCS_TAG_AMA_SETUP = 0x100;
constexpr uint32_t DLCS_TAG_AMA_ALLOC = 0x101;
constexpr uint32_t DLCS_TAG_AMA_FREE = 0x102;
constexpr uint32_t DLCS_TAG_AMA_REALLOC = 0x103;
constexpr uint32_t DLCS_TAG_AMA_REPORT = 0x104;
// Status lock (module load) and the spare section (module load, never entered).
constexpr uint32_t DLCS_TIMEOUT_STATUS_MS = 180000;
constexpr const char* DLCS_LOG_STATUS = "deadlock.ki2.log";
constexpr const char* DLCS_LOG_SPARE = "deadlock.ki1.log";
constexpr uint32_t DLCS_TAG_HISTORY_LINE = 0xF00;
constexpr uint32_t DLCS_TAG_SESSION_LOG_LINE = 0xF01;
constexpr uint32_t DLCS_TAG_END_CONNECTION = 0xF02;
constexpr uint32_t DLCS_TAG_LISTENER_ADD = 0xF03;
constexpr uint32_t DLCS_TAG_LIST_VIEW = 0x800;
// Session-list, login and blacklist locks (session set-up).
constexpr uint32_t DLCS_TIMEOUT_SESSION_MS = 1200000;
constexpr const char* DLCS_LOG_SESSION_LIST = "deadlock.ki1.log";
constexpr const char* DLCS_LOG_LOGIN = "deadlock.ki2.log";
constexpr const char* DLCS_LOG_BLACKLIST = "deadlock.ki3.log";
constexpr uint32_t DLCS_TAG_NOTICE_QUEUE = 0x1032;
constexpr uint32_t DLCS_TAG_NOTICE_SEND = 0x1033;
constexpr uint32_t DLCS_TAG_UID_ASSIGN = 0x1034;
constexpr uint32_t DLCS_TAG_MAILBOX_IN_USE = 0x1035;
constexpr uint32_t DLCS_TAG_SESSION_JOIN = 0x1037;
constexpr uint32_t DLCS_TAG_SESSION_LEAVE_EARLY = 0x1038;
constexpr uint32_t DLCS_TAG_SESSION_LEAVE_END = 0x1039;
constexpr uint32_t DLCS_TAG_AUTHENTICATE = 0x1020;
constexpr uint32_t DLCS_TAG_LOGIN = 0x1021;
constexpr uint32_t DLCS_TAG_LOGOUT = 0x1022;
constexpr uint32_t DLCS_TAG_BLACKLIST_ADD = 0x1030;
constexpr uint32_t DLCS_TAG_BLACKLIST_EXPIRE = 0x1031;
constexpr uint32_t DLCS_TAG_BLACKLIST_LOOKUP = 0x1036;
