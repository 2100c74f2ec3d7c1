// Messages and time: per-thread queues, send (same thread and across threads), post, the loop, key
// translation, timers on the platform's ticks, the modal-loop primitive and registered message names.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/win/win_internal.h"

namespace win {

HWND capture_window();

namespace {

// Timers are never queued. fetch compares the ticks since set_at with elapse and makes a WM_TIMER
// when one is due, carrying fn in lParam. q is the thread that receives it, also when hwnd is
// null.
struct Timer {
    HWND hwnd;
    ThreadQ* q;
    UINT_PTR id;
    UINT elapse;
    uint32_t set_at;
    TIMERPROC fn;
};

// Shared by all threads and touched under Lock. fetch takes the first due entry in this order.
std::vector<Timer> g_timers;
UINT_PTR g_next_timer_id = 0x7F00;
// Weak references, so the map doesn't keep a finished thread's queue alive; t_holder owns it.
std::map<DWORD, std::weak_ptr<ThreadQ>> g_threads;
std::atomic<DWORD> g_next_thread_id{1};
// Keys are lower-case names, which makes registration independent of case.
std::map<std::string, UINT> g_registered;
UINT g_next_registered = WM_REGISTERED_FIRST;
// The longest a modal loop may run, in milliseconds; 0 turns the limit off. It is atomic because
// win_set_modal_watchdog writes it without Lock.
std::atomic<uint32_t> g_watchdog_ms{30000};

// Thread exit: the queue dies, senders waiting on it are released with 0.
struct ThreadHolder {
    std::shared_ptr<ThreadQ> q;
    ~ThreadHolder() {
        if (!q) return;
        Lock lk;
        // From here on post_to and send_message refuse this queue, so nothing new can arrive while
        // it is emptied.
        q->alive = false;
        for (SendReq* r : q->sent) {
            // The request lives on the waiting sender's stack. Setting done and waking under one
            // Lock keeps it valid until this thread has finished with it.
            r->done = true;
            if (r->from) wake(r->from);
        }
        q->sent.clear();
        q->posted.clear();
        g_timers.erase(
            std::remove_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.q == q.get(); }),
            g_timers.end());
        g_threads.erase(q->id);
    }
};
thread_local ThreadHolder t_holder;

// A window filter also accepts messages for descendants, found by walking up the parents. If
// either handle no longer names a window, nothing matches. A range of 0 to 0 means every message.
bool msg_matches(const MSG& m, HWND filter, UINT min, UINT max) {
    if (filter && m.hwnd != filter) {
        Window* f = get_window(filter);
        Window* w = get_window(m.hwnd);
        bool inside = false;
        for (; w && f; w = w->parent)
            if (w == f) inside = true;
        if (!inside) return false;
    }
    if (min == 0 && max == 0) return true;
    return m.message >= min && m.message <= max;
}

// Depth-first search for a window of this thread that needs painting, a parent before its
// children. A hidden window rules out its whole subtree, except for the desktop as the root.
// Windows of other threads are skipped but still searched, as their children may belong to q.
Window* find_paint(Window* w, ThreadQ* q, HWND filter, UINT min, UINT max) {
    if (!(w->style & WS_VISIBLE) && w != g_desktop) return nullptr;
    if (w->thread == q && (!w->update.empty() || w->erase)) {
        MSG m{w->handle(), WM_PAINT, 0, 0, 0, {0, 0}};
        if (msg_matches(m, filter, min, max)) return w;
    }
    for (Window* c : w->children)
        if (Window* r = find_paint(c, q, filter, min, max)) return r;
    return nullptr;
}

}  // namespace

// Makes the calling thread's queue on first use, which also writes g_threads, so call it with Lock
// held. The pointer stays good until the thread ends.
ThreadQ* cur_thread() {
    if (!t_holder.q) {
        t_holder.q = std::make_shared<ThreadQ>();
        t_holder.q->id = g_next_thread_id++;
        g_threads[t_holder.q->id] = t_holder.q;
    }
    return t_holder.q.get();
}

std::shared_ptr<ThreadQ> cur_thread_ref() {
    cur_thread();
    return t_holder.q;
}

// Call with Lock held. The raised sequence number is what sleepers test, so a wake is noticed even
// if it comes between their decision to sleep and the wait itself.
void wake(ThreadQ* q) {
    q->wake_seq++;
    q->cv.notify_all();
}

// The lock must be free here because a window procedure may call back into functions that take it.
LRESULT call_proc(WNDPROC proc, HWND h, UINT msg, WPARAM w, LPARAM l) {
    WIN_ASSERT_UNLOCKED();
    return proc(h, msg, w, l);
}

// Call with Lock held. Returns false for a dead or full queue. The full queue is logged once, then
// not again until a post has succeeded.
bool post_to(ThreadQ* q, const QMsg& m) {
    if (!q->alive) return false;
    if (q->posted.size() >= (size_t)WIN_QUEUE_MAX) {
        if (!q->full_reported) {
            q->full_reported = true;
            log_line("message queue of thread %u is full (%d messages): message 0x%04X dropped",
                     (unsigned)q->id, WIN_QUEUE_MAX, m.m.message);
        }
        return false;
    }
    q->full_reported = false;
    q->posted.push_back(m);
    wake(q);
    return true;
}

// Runs a request on the receiving thread. The procedure is looked up under Lock but called without
// it; if the window is gone by then, the sender gets 0.
static void handle_sent(SendReq* r) {
    WNDPROC proc = nullptr;
    {
        Lock lk;
        Window* w = get_window(r->hwnd);
        if (w) proc = w->proc;
    }
    LRESULT res = proc ? call_proc(proc, r->hwnd, r->msg, r->w, r->l) : 0;
    Lock lk;
    // The result has to be stored before done, and the wake must come before the lock is released:
    // after that the sender may return and its stack request is gone.
    r->result = res;
    r->done = true;
    if (r->from) wake(r->from);
}

// For a window of the calling thread this is a direct call, past any queue. For another thread's
// window it queues a request and blocks until that thread handles it or exits. A missing window,
// or one whose thread has ended, gives 0.
LRESULT send_message(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !w->proc) return 0;
    ThreadQ* me = cur_thread();
    ThreadQ* target = w->thread;
    WNDPROC proc = w->proc;
    if (target == me) {
        lk.unlock();
        return call_proc(proc, h, msg, wp, lp);
    }
    if (!target || !target->alive) return 0;
    // The request stays on this stack frame, so the function must not leave before done is set.
    SendReq req{h, msg, wp, lp};
    req.from = me;
    target->sent.push_back(&req);
    wake(target);
    while (!req.done) {
        // While waiting, requests sent to this thread are still served. Otherwise, if A sends to B
        // and B's procedure sends to A in turn, both would wait forever.
        if (!me->sent.empty()) {
            SendReq* r = me->sent.front();
            me->sent.pop_front();
            lk.unlock();
            handle_sent(r);
            lk.lock();
            continue;
        }
        me->cv.wait(lk.lk);
    }
    return req.result;
}

// The core of GetMessage and PeekMessage. Returns 1 with a message, 0 for WM_QUIT (removed), -1 for none.
static int fetch(MSG* out, HWND filter, UINT min, UINT max, UINT remove, bool wait) {
    // Each pass looks in a fixed order: sent requests, posted messages, quit, painting, timers,
    // then sleep. Whenever the lock was dropped to run a procedure the pass starts again from the
    // top, since the queue and the windows may have changed.
    for (;;) {
        Lock lk;
        ensure_desktop();
        ThreadQ* q = cur_thread();
        if (!q->sent.empty()) {
            SendReq* r = q->sent.front();
            q->sent.pop_front();
            lk.unlock();
            handle_sent(r);
            continue;
        }
        bool found = false;
        QMsg got;
        for (auto it = q->posted.begin(); it != q->posted.end();) {
            if (it->m.hwnd && !get_window(it->m.hwnd)) {  // destroyed, or a reused slot
                it = q->posted.erase(it);
                continue;
            }
            if (!msg_matches(it->m, filter, min, max)) {
                ++it;
                continue;
            }
            got = *it;
            found = true;
            if (remove & PM_REMOVE) q->posted.erase(it);
            break;
        }
        if (found) {
            if (got.kind != 0 && (remove & PM_REMOVE)) {
                // Records the modifiers that belong to this input message, so that key state is
                // answered as of that moment and not as of now.
                q->has_sync = true;
                q->sync_mods = got.mods;
            }
            if (got.kind == 1 && (remove & PM_REMOVE)) {
                // Mouse input: activation by a press, then the cursor message before the mouse message.
                HWND h = got.m.hwnd;
                UINT m = got.m.message;
                bool press = got.press || m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN ||
                             m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK;
                HWND top = nullptr;
                Window* w = get_window(h);
                if (press && w) {
                    Window* t = toplevel_of(w);
                    if (!t->active) top = t->handle();
                }
                // Read while the lock is still held; the calls below run window procedures and
                // need it released.
                bool captured = capture_window() != nullptr;
                lk.unlock();
                if (top) SetActiveWindow(top);
                // Under capture the cursor message is left out, except for a WM_NULL entry.
                if (!captured || got.m.message == WM_NULL)
                    send_message(h, WM_SETCURSOR, (WPARAM)h,
                                 MAKELPARAM(got.hit, m == WM_NULL ? WM_MOUSEMOVE : m));
                // A WM_NULL entry has done its work with the cursor message and isn't handed out.
                // The window is checked again because activation or WM_SETCURSOR may have
                // destroyed it.
                if (got.m.message == WM_NULL || !IsWindow(h)) continue;
            }
            *out = got.m;
            return 1;
        }
        // With no input left to work through, GetKeyState answers for now again.
        if (q->has_sync &&
            std::none_of(q->posted.begin(), q->posted.end(), [](const QMsg& p) { return p.kind != 0; }))
            q->has_sync = false;
        // Quit is a flag looked at after the posted messages, so those still pending come out
        // first. A window filter hides it, as does a range without WM_QUIT.
        if (q->quit && (min == 0 || (WM_QUIT >= min && WM_QUIT <= max)) && !filter) {
            *out = MSG{nullptr, WM_QUIT, (WPARAM)q->quit_code, 0, plat_ticks(), {0, 0}};
            if (remove & PM_REMOVE) q->quit = false;
            return 0;
        }
        // Nothing is taken off here, whatever remove says: the same window is reported again until
        // its update region and erase flag are cleared.
        if (Window* pw = find_paint(g_desktop, q, filter, min, max)) {
            *out = MSG{pw->handle(), WM_PAINT, 0, 0, plat_ticks(), {0, 0}};
            return 1;
        }
        uint32_t now = plat_ticks();
        bool any_timer = false;
        for (Timer& t : g_timers) {
            if (t.q != q) continue;
            any_timer = true;
            // Unsigned subtraction stays right when the tick counter wraps: set at 0xFFFFFFF0 and
            // now 0x10 gives 32 ticks.
            if (now - t.set_at < t.elapse) continue;
            MSG m{t.hwnd, WM_TIMER, t.id, (LPARAM)t.fn, now, {0, 0}};
            if (!msg_matches(m, filter, min, max)) continue;
            // Counting restarts from now, so a thread that was busy for several periods gets one
            // WM_TIMER and not a burst.
            if (remove & PM_REMOVE) t.set_at = now;
            *out = m;
            return 1;
        }
        if (!wait) return -1;
        // Taken under the same lock as all the checks above, so anything queued after them changes
        // the number and ends the wait.
        uint64_t seq = q->wake_seq;
        if (any_timer)  // the tick source may be injected: look again soon
            q->cv.wait_for(lk.lk, std::chrono::milliseconds(5), [&] { return q->wake_seq != seq; });
        else
            q->cv.wait(lk.lk, [&] { return q->wake_seq != seq; });
    }
}

// Removes the window's timers whichever thread they belong to.
void kill_timers_of(HWND h) {
    Lock lk;
    g_timers.erase(
        std::remove_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
        g_timers.end());
}

}  // namespace win

using namespace win;

void win_kill_timers_of(HWND h) {
    kill_timers_of(h);
}

LRESULT SendMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return send_message(h, msg, wp, lp);
}

BOOL PostMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Lock lk;
    ThreadQ* q;
    if (!h) {
        // A null window posts to the calling thread itself; the message then comes out with a null
        // hwnd.
        q = cur_thread();
    } else {
        Window* w = get_window(h);
        if (!w || !w->thread) return FALSE;
        q = w->thread;
    }
    QMsg m;
    m.m = MSG{h, msg, wp, lp, plat_ticks(), {0, 0}};
    return post_to(q, m);
}

BOOL PostThreadMessage(DWORD id, UINT msg, WPARAM wp, LPARAM lp) {
    Lock lk;
    auto it = g_threads.find(id);
    if (it == g_threads.end()) return FALSE;
    // Holding the shared pointer keeps the queue alive for the post. A thread has no entry until
    // it first uses the message functions, and posting to it before that fails.
    auto q = it->second.lock();
    if (!q) return FALSE;
    QMsg m;
    m.m = MSG{nullptr, msg, wp, lp, plat_ticks(), {0, 0}};
    return post_to(q.get(), m);
}

// Sets a flag instead of queueing a message. A second call before the quit is fetched replaces the
// code.
void PostQuitMessage(int code) {
    Lock lk;
    ThreadQ* q = cur_thread();
    q->quit = true;
    q->quit_code = code;
    wake(q);
}

DWORD GetCurrentThreadId() {
    Lock lk;
    return cur_thread()->id;
}

DWORD GetCurrentProcessId() {
    return (DWORD)getpid();
}

DWORD GetWindowThreadProcessId(HWND h, DWORD* process_out) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !w->thread) return 0;
    if (process_out) *process_out = (DWORD)getpid();
    return w->thread->id;
}

// Returns 1 for a message, 0 for WM_QUIT and -1 for a null out or a dead window, so a loop should
// test for more than 0.
BOOL GetMessage(MSG* out, HWND h, UINT min, UINT max) {
    if (!out) return -1;
    if (h && !IsWindow(h)) return -1;
    return fetch(out, h, min, max, PM_REMOVE, true) == 1;
}

BOOL PeekMessage(MSG* out, HWND h, UINT min, UINT max, UINT remove) {
    MSG tmp;
    if (!out) out = &tmp;
    int r = fetch(out, h, min, max, remove, false);
    // WM_QUIT counts as a message here and gives TRUE, unlike in GetMessage.
    return r >= 0;
}

BOOL WaitMessage() {
    Lock lk;
    ThreadQ* q = cur_thread();
    if (!q->posted.empty() || !q->sent.empty() || q->quit) return TRUE;
    uint64_t seq = q->wake_seq;
    // The wait ends after about 5 ms even if nothing came, because paint requests and timers
    // aren't examined here. A return therefore doesn't promise a message; the caller has to fetch
    // again.
    q->cv.wait_for(lk.lk, std::chrono::milliseconds(5), [&] { return q->wake_seq != seq; });
    return TRUE;
}

namespace {

// The character a key makes, 0 for none.
int key_char(UINT vk, bool shift, bool ctrl, LPARAM lp) {
    // A VK_PACKET key carries its character in bits 16 to 23 of lParam.
    if (vk == VK_PACKET) return (int)((lp >> 16) & 0xFF);
    // Ctrl with a letter gives its control code, A as 1 to Z as 26; with any other key it gives no
    // character.
    if (ctrl) return vk >= 'A' && vk <= 'Z' ? (int)(vk - 'A' + 1) : 0;
    if (int c = layout_char(vk, shift)) return c;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return (int)('0' + vk - VK_NUMPAD0);
    switch (vk) {
        case VK_ESCAPE:
            return 27;
        case VK_MULTIPLY:
            return '*';
        case VK_ADD:
            return '+';
        case VK_SUBTRACT:
            return '-';
        case VK_DECIMAL:
            return '.';
        case VK_DIVIDE:
            return '/';
        default:
            return 0;
    }
}

}  // namespace

// Queues a WM_CHAR or WM_SYSCHAR for a key that makes a character. Returns FALSE for other
// messages, for keys without one, and if the window is gone.
BOOL TranslateMessage(const MSG* m) {
    if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return FALSE;
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    // Ctrl is disregarded for WM_SYSKEYDOWN, so such a key yields its plain character and not a
    // control code.
    int c = key_char((UINT)m->wParam, shift, ctrl && m->message == WM_KEYDOWN, m->lParam);
    if (!c) return FALSE;
    Lock lk;
    Window* w = get_window(m->hwnd);
    if (!w || !w->thread) return FALSE;
    QMsg q;
    q.m = MSG{m->hwnd,
              m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
              (WPARAM)(unsigned char)c,
              m->lParam,
              plat_ticks(),
              m->pt};
    // A nonzero kind marks it as input, so fetch applies its modifiers; not being 1, it skips the
    // mouse steps. The modifiers are those of the key it came from.
    q.kind = 2;
    q.mods = cur_thread()->sync_mods;
    // The character comes next, before anything queued after the key.
    w->thread->posted.push_front(q);
    wake(w->thread);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* m) {
    if (!m) return 0;
    // A timer with a callback goes straight to it, and the window procedure isn't called.
    if (m->message == WM_TIMER && m->lParam) {
        WIN_ASSERT_UNLOCKED();
        ((TIMERPROC)m->lParam)(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
        return 0;
    }
    if (!m->hwnd) return 0;
    if (m->message != WM_PAINT) return send_message(m->hwnd, m->message, m->wParam, m->lParam);
    uint64_t before = 0;
    {
        Lock lk;
        Window* w = get_window(m->hwnd);
        if (!w) return 0;
        // The count is compared after WM_PAINT to see whether anything validated the window in
        // between.
        before = w->validations;
        draw_nonclient(w);
    }
    LRESULT r = send_message(m->hwnd, WM_PAINT, 0, 0);
    // A procedure that neither began painting nor validated would get WM_PAINT forever.
    Lock lk;
    // Looked up afresh, as the procedure may have destroyed the window.
    Window* w = get_window(m->hwnd);
    if (w && w->validations == before) {
        w->update.clear();
        w->erase = false;
        w->validations++;
    }
    return r;
}

// Returns the same number for the same name regardless of case, in every thread. 0 means an empty
// name or that the numbers up to 0xFFFF are used up.
UINT RegisterWindowMessage(LPCSTR name) {
    if (!name || !name[0]) return 0;
    std::string key(name);
    for (char& c : key) c = (char)tolower((unsigned char)c);
    Lock lk;
    auto it = g_registered.find(key);
    if (it != g_registered.end()) return it->second;
    if (g_next_registered > 0xFFFF) return 0;
    UINT n = g_next_registered++;
    g_registered[key] = n;
    return n;
}

// Starts a timer, or restarts a matching one with the new period and callback. Window timers are
// matched by window and id; those without a window by id and thread.
UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC fn) {
    Lock lk;
    ThreadQ* q;
    if (h) {
        Window* w = get_window(h);
        if (!w || !w->thread) return 0;
        q = w->thread;
    } else {
        q = cur_thread();
    }
    // A period of 0 would be due at every look, and fetch would return timers without end to a
    // caller that drains it.
    if (elapse == 0) elapse = 1;
    uint32_t now = plat_ticks();
    for (Timer& t : g_timers)
        if (t.hwnd == h && t.id == id && (h || t.q == q)) {
            t.elapse = elapse;
            t.set_at = now;
            t.fn = fn;
            return h ? id : t.id;
        }
    // Without a window, id 0 asks for a fresh id, which the caller needs for KillTimer.
    if (!h && id == 0) id = g_next_timer_id++;
    g_timers.push_back(Timer{h, q, id, elapse, now, fn});
    // A thread with no timers sleeps without a time limit; this wakes it so that it changes to the
    // short waits that watch the clock.
    wake(q);
    return id;
}

// A window's timer can be stopped from any thread, one without a window only by its own.
BOOL KillTimer(HWND h, UINT_PTR id) {
    Lock lk;
    ThreadQ* q = cur_thread();
    for (auto it = g_timers.begin(); it != g_timers.end(); ++it)
        if (it->hwnd == h && it->id == id && (h || it->q == q)) {
            g_timers.erase(it);
            return TRUE;
        }
    return FALSE;
}

DWORD GetTickCount() {
    return plat_ticks();
}
void Sleep(DWORD ms) {
    plat_sleep(ms);
}

// ---- The modal loop ----

INT_PTR win_modal_run(WIN_MODAL* m) {
    if (!m) return -1;
    // The watchdog uses the real clock, not the platform's ticks, and counts time spent in nested
    // loops too.
    auto start = std::chrono::steady_clock::now();
    ThreadQ* q;
    {
        Lock lk;
        q = cur_thread();
        m->ended = 0;
        m->result = 0;
        // Modal loops nest as a stack per thread: the outermost has depth 1 and win_modal_current
        // returns the last. m belongs to the caller and must live until this returns.
        q->modals.push_back(m);
        m->depth = (int)q->modals.size();
    }
    for (;;) {
        void (*idle)(WIN_MODAL*, void*) = nullptr;
        void* ctx = nullptr;
        {
            Lock lk;
            if (m->ended) break;
            uint32_t limit = g_watchdog_ms;
            auto ran = std::chrono::steady_clock::now() - start;
            // Tested between messages, so a procedure that doesn't return isn't interrupted.
            if (limit && ran > std::chrono::milliseconds(limit)) {
                log_line("modal loop at depth %d ran longer than %u ms: ended by the watchdog", m->depth,
                         (unsigned)limit);
                m->ended = 1;
                m->result = -1;
                break;
            }
            // Copied under Lock and called without it, since the idle function may use the message
            // functions.
            idle = q->idle;
            ctx = q->idle_ctx;
        }
        // The dialog was destroyed without win_modal_end. If an end did arrive meanwhile, its
        // result is kept.
        if (m->dialog && !IsWindow(m->dialog)) {
            Lock lk;
            if (!m->ended) {
                m->ended = 1;
                m->result = -1;
            }
            break;
        }
        MSG msg;
        int r = fetch(&msg, nullptr, 0, 0, PM_REMOVE, false);
        if (r == 0) {
            // fetch has removed the quit, so it is raised again for the loop outside this one,
            // which would otherwise go on running.
            PostQuitMessage((int)msg.wParam);
            Lock lk;
            m->ended = 1;
            m->result = -1;
            break;
        }
        if (r == 1) {
            // The dialog sees each message first; what it handles is neither translated nor
            // dispatched.
            if (!m->dialog || !IsDialogMessage(m->dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            // Idle work and sleeping wait until no message is left.
            continue;
        }
        if (idle) {
            WIN_ASSERT_UNLOCKED();
            idle(m, ctx);
            Lock lk;
            if (!m->ended && q->posted.empty() && q->sent.empty()) {
                lk.unlock();
                std::this_thread::yield();
            }
        } else {
            // Returns within about 5 ms even without messages, which keeps the watchdog and the
            // dialog check going.
            WaitMessage();
        }
    }
    Lock lk;
    // Removed by value, so it works wherever m stands in the stack.
    q->modals.erase(std::remove(q->modals.begin(), q->modals.end(), m), q->modals.end());
    return m->result;
}

// Asks the loop to stop; it leaves at its next check, not at once. It may be called from another
// thread, so whichever thread is running m is found and woken.
void win_modal_end(WIN_MODAL* m, INT_PTR result) {
    if (!m) return;
    Lock lk;
    m->result = result;
    m->ended = 1;
    for (auto& [id, wq] : g_threads)
        if (auto q = wq.lock())
            if (std::find(q->modals.begin(), q->modals.end(), m) != q->modals.end()) wake(q.get());
}

// Applies to the calling thread's loops, nested ones included. A running loop picks up the change
// on its next round.
void win_set_modal_idle(void (*idle)(WIN_MODAL*, void*), void* ctx) {
    Lock lk;
    ThreadQ* q = cur_thread();
    q->idle = idle;
    q->idle_ctx = ctx;
}

void win_set_modal_watchdog(uint32_t ms) {
    g_watchdog_ms = ms;
}

WIN_MODAL* win_modal_current() {
    Lock lk;
    ThreadQ* q = cur_thread();
    return q->modals.empty() ? nullptr : q->modals.back();
}

// Handles what is pending without waiting and returns the number of messages, or -1 on WM_QUIT,
// which is consumed. Timers not yet due are left for later.
int win_pump() {
    int n = 0;
    MSG m;
    // A bound, so that a window that keeps invalidating itself cannot hold a test forever.
    while (n < 1000000) {
        int r = fetch(&m, nullptr, 0, 0, PM_REMOVE, false);
        if (r < 0) break;
        if (r == 0) return -1;
        TranslateMessage(&m);
        DispatchMessage(&m);
        n++;
    }
    return n;
}

// Timers and registered names are cleared for all threads, but the queue only for the caller.
// Message numbers start over, so one obtained earlier may go to a different name afterwards.
void win_reset_messages() {
    Lock lk;
    ThreadQ* q = cur_thread();
    q->posted.clear();
    q->quit = false;
    q->has_sync = false;
    q->idle = nullptr;
    q->idle_ctx = nullptr;
    g_timers.clear();
    g_registered.clear();
    g_next_registered = WM_REGISTERED_FIRST;
    g_watchdog_ms = 30000;
}
