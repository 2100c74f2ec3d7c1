// Shared by the list view's files (lv.cpp, lv_paint.cpp, lv_input.cpp); not for other callers.
#pragma once

#include "ui/kit/lv.h"

// The node of `list` whose index is `index`, or null.
ListNode* lv_node_at(const List* list, int index);
// `node` when it is a node of `list` (matched by pointer), else null. Posted node pointers go through it.
ListNode* lv_find_node(const List* list, const ListNode* node);
// The row height as a divisor: row_height, or 1 when it is 0 or below.
int lv_row_divisor(const LvInstance* lv);
// The state passed to the row painter for a node drawn by WM_PAINT: selected, plus inactive without focus.
int lv_paint_state(const LvInstance* lv, const ListNode* node);
// Sends a notice to the parent.
LRESULT lv_notify(HWND window, UINT notice, WPARAM wparam, LPARAM lparam);
// Repaints the whole client area at once (invalidated with erasing, updated).
void lv_invalidate_all(HWND window);
// Places the scroll bars and sets `visible` from the client size.
void lv_layout(HWND window, LvInstance* lv);
// Creates the scroll-bar children (WM_CREATE).
void lv_create_scroll_bars(HWND window, LvInstance* lv);
// WM_PAINT, WM_VSCROLL, WM_HSCROLL and the wheel (lv_paint.cpp).
LRESULT lv_paint(HWND window, LvInstance* lv);
LRESULT lv_vscroll(HWND window, LvInstance* lv, WPARAM wparam);
LRESULT lv_hscroll(HWND window, LvInstance* lv, WPARAM wparam);
LRESULT lv_update_scroll(HWND window, LvInstance* lv);
// Input messages (lv_input.cpp). Each returns 1 and sets *result when it handled the message fully.
LRESULT lv_input(HWND window, LvInstance* lv, UINT message, WPARAM wparam, LPARAM lparam, int* done_out);
// Drop-target tracking (0x662).
void lv_drop_target(HWND window, LvInstance* lv, WPARAM over, const POINT* point);
// Clears the gesture state that names `window` (WM_DESTROY).
void lv_gesture_forget(HWND window);
// Empties the type-ahead buffer.
void lv_typeahead_clear();
// Leaves the bound lock as often as this thread holds it for `lv` and returns that count; lv_lock_resume
// enters it that many times again. Used around pauses so that no other thread waits on the UI's sleep.
int lv_lock_suspend(LvInstance* lv);
void lv_lock_resume(LvInstance* lv, int depth);
// Enter and leave a bound lock in its mode (non-zero: the watched enter with LV_LOCK_SITE).
void lv_lock_enter(DlcsSection* lock, int mode);
void lv_lock_leave(DlcsSection* lock, int mode);

// Holds the list view's bound lock (if any) for a call that a parent makes directly rather than through a
// message, so that a lock-bound list is read only under its lock. Re-entrant, like the lock.
class LvLockGuard {
public:
    explicit LvLockGuard(HWND window) : window_(window) {
        LvInstance* lv = lv_instance(window);
        if (!lv || !lv->lock) return;
        lock_ = lv->lock;
        mode_ = lv->lock_mode;
        lv_lock_enter(lock_, mode_);
        ++lv->lock_depth;
    }
    ~LvLockGuard() {
        if (!lock_) return;
        LvInstance* lv = lv_instance(window_);
        if (lv && lv->lock == lock_) --lv->lock_depth;
        lv_lock_leave(lock_, mode_);
    }
    LvLockGuard(const LvLockGuard&) = delete;
    LvLockGuard& operator=(const LvLockGuard&) = delete;

private:
    HWND window_;
    DlcsSection* lock_ = nullptr;
    int mode_ = 0;
};
