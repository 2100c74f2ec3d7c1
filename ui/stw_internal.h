// What the status window's files share: the installed sources, the status lock's entry on the
// user-interface thread and the handle's release when the window goes.
#pragma once

#include "ui/stw_window.h"

// A copy of the installed sources (all null before stw_set_sources).
StwSources stw_sources();
// Holds the status lock (when there is one) for its scope, entered as the list views enter it (their lock
// mode 0: the mutex, no watch). The lock is optional, which the thread-safety analysis cannot follow.
class StwLockGuard {
public:
    explicit StwLockGuard(DlcsSection* lock) ZZ_NO_THREAD_SAFETY_ANALYSIS : lock_(lock) {
        if (lock_) dlcs_enter_plain(lock_);
    }
    ~StwLockGuard() ZZ_NO_THREAD_SAFETY_ANALYSIS {
        if (lock_) dlcs_leave_plain(lock_);
    }
    StwLockGuard(const StwLockGuard&) = delete;
    StwLockGuard& operator=(const StwLockGuard&) = delete;

private:
    DlcsSection* lock_;
};
// Clears the module's status-window handle when it is `window` (a newer window is kept).
void stw_forget_window(HWND window);
