// A stand-in module for the loader tests. It exports the seven entry points under their underscore names,
// records each call in the file named by KESTROX_TESTMOD_LOG (one line per event) and exercises a few slots.
// Environment switches: TESTMOD_INIT_FAIL=1 makes init fail; TESTMOD_LINGER=1 keeps its thread alive after
// shutdown; TESTMOD_USER and TESTMOD_PASSWORD make startup look up, check and reserve that user;
// TESTMOD_STATUS=1 makes kpmi_create_dialog answer a stand-in status window (below).
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/win.h"
#include "server/host_api.h"

namespace {

// Filled by kpmi_init from the host's table. Startup, shutdown and the status window call the host
// through this copy, so init has to run before them.
HostFunctionTable g_table;
std::atomic<bool> g_run{true};
std::atomic<bool> g_pause{false};
// Set under g_mutex in kpmi_shutdown and tested under it in service_thread, so the broadcast
// cannot fall between the test and the wait and be lost.
std::atomic<bool> g_stop{false};
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
UserLockToken g_token;
// True from a successful host_lock_user in kpmi_startup until kpmi_shutdown gives the lock back;
// g_token is used for the unlock only while this holds.
bool g_locked = false;

// Declared apart from the definition because GCC takes the format attribute in this place only on
// a declaration; with it the compiler checks the arguments against the format.
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opens, appends and closes for each event, so nothing is buffered and the lines written so far
// survive a crash or an unload. Without the log variable it does nothing.
void record(const char* format, ...) {
    const char* path = std::getenv("KESTROX_TESTMOD_LOG");
    if (path == nullptr) return;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, so it is cut to what was stored.
    // A text of 2000 characters leaves 1022 in the buffer; the newline goes to index 1022 and 1023
    // bytes are written.
    size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The whole line goes out in one write on an O_APPEND descriptor, so that events of different
    // threads do not mix within a line.
    ssize_t w = ::write(fd, line, len);
    (void)w;
    ::close(fd);
}

// Only the exact value "1" switches on; an unset variable, "0" or "true" counts as off.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Sleeps until kpmi_shutdown sets g_stop. The loop around the wait takes care of spurious wakeups.
void* service_thread(void*) {
    pthread_mutex_lock(&g_mutex);
    while (!g_stop) pthread_cond_wait(&g_cond, &g_mutex);
    pthread_mutex_unlock(&g_mutex);
    // Reached only after the stop. pause() returns after each handled signal, so the endless loop
    // is what keeps the thread alive, and "thread end" is then not recorded.
    if (env_on("TESTMOD_LINGER")) {
        for (;;) ::pause();
    }
    record("thread end");
    return nullptr;
}

// Runs when the library is loaded, before the host can call an entry point; its counterpart below
// runs at the unload or at process exit.
__attribute__((constructor)) void on_load() {
    record("load");
}
__attribute__((destructor)) void on_unload() {
    record("unload");
}

// The stand-in status window: a child of the host window, 360 x 260 pixels, at least 323 x 240, with a
// pause box at (STATUS_BOX) that a click toggles: white while running, red while paused. It records the
// host's resize notices (0x943), command 133 (and puts "copied history" on the clipboard) and its end.
const char* const STATUS_CLASS = "TestStatusQZ";
// Right and bottom edges are outside, as PtInRect and FillRect count them: the box covers 20 to 59
// both ways, and a click at (60, 30) misses it.
constexpr RECT STATUS_BOX{20, 20, 60, 60};
// Set by kpmi_create_dialog and cleared on WM_DESTROY, so kpmi_state and kpmi_config can tell
// whether there is a window to repaint or report on.
std::atomic<HWND> g_status{nullptr};

long thread_id() {
    return static_cast<long>(::syscall(SYS_gettid));
}

LRESULT status_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint also validates the update region; without the BeginPaint and EndPaint
            // pair the window would be asked to paint again and again.
            HDC dc = BeginPaint(hwnd, &ps);
            RECT box = STATUS_BOX;
            HBRUSH b = CreateSolidBrush(g_pause ? RGB(255, 0, 0) : RGB(255, 255, 255));
            FillRect(dc, &box, b);
            DeleteObject(b);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            RECT box = STATUS_BOX;
            if (PtInRect(&box, p)) {
                g_pause = !g_pause;
                record("pause box %d", g_pause ? 1 : 0);
                // The colour is chosen in WM_PAINT from g_pause, so the toggle shows only once the
                // window is invalidated.
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        }
        case WM_GETMINMAXINFO:
            reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{323, 240};
            return 0;
        // The notice is read as an array of 32-bit integers, so lparam has to point to at least
        // twelve of them. The client size is taken while the notice is handled and shows whether
        // the window already has its new size.
        case 0x943: {
            const int32_t* n = reinterpret_cast<const int32_t*>(lparam);
            RECT r;
            GetClientRect(hwnd, &r);
            record("resize dx=%d dy=%d area=%d ignore=%d,%d client=%ldx%ld", n[0], n[1], n[8], n[10], n[11],
                   static_cast<long>(r.right), static_cast<long>(r.bottom));
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == 133) {
                record("command 133");
                const char text[] = "copied history";
                // The clipboard wants movable memory, and CF_TEXT ends at a zero byte; sizeof text
                // counts it, giving 15 bytes for the 14 characters.
                HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
                if (mem != nullptr && OpenClipboard(hwnd)) {
                    std::memcpy(GlobalLock(mem), text, sizeof text);
                    GlobalUnlock(mem);
                    EmptyClipboard();
                    // After success the clipboard owns the block, so it must not be freed here.
                    // Only the branch below, where the clipboard did not open, frees it.
                    SetClipboardData(CF_TEXT, mem);
                    CloseClipboard();
                } else if (mem != nullptr) {
                    GlobalFree(mem);
                }
            }
            return 0;
        case WM_DESTROY:
            g_status.store(nullptr);
            record("status destroyed");
            return 0;
        default:
            return DefWindowProc(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

extern "C" {

// The asm labels give the symbols their leading underscore. They have to stand on declarations
// ahead of the definitions, which then take the same names.
int kpmi_init(const char* host_text, HostFunctionTable* host_table, ModuleInfo* info) __asm__("_kpmi_init");
int kpmi_startup(ModuleInfo* info) __asm__("_kpmi_startup");
uint32_t kpmi_state(int set, uint32_t bits) __asm__("_kpmi_state");
int kpmi_config() __asm__("_kpmi_config");
int kpmi_can_process() __asm__("_kpmi_can_process");
int kpmi_shutdown(int flag) __asm__("_kpmi_shutdown");
void* kpmi_create_dialog(void* parent) __asm__("_kpmi_create_dialog");

__attribute__((visibility("default"))) int kpmi_init(const char* host_text, HostFunctionTable* host_table,
                                                     ModuleInfo* info) {
    std::memcpy(&g_table, host_table, sizeof g_table);
    std::snprintf(info->short_name, sizeof info->short_name, "TestMod");
    std::snprintf(info->display_name, sizeof info->display_name, "Test Module");
    // Walks the table as an array of pointers from unused_0 on, which relies on HOST_SLOT_COUNT
    // pointer-sized members lying there without gaps.
    void* const* slots = reinterpret_cast<void* const*>(&g_table.unused_0);
    int filled = 0;
    for (int i = 0; i < HOST_SLOT_COUNT; ++i) filled += slots[i] != nullptr ? 1 : 0;

    const char* myname = reinterpret_cast<const char*>(g_table.host_get_setting(8));
    intptr_t s11 = g_table.host_get_setting(11);
    char temp[256] = "";
    int made = g_table.host_service(7, reinterpret_cast<intptr_t>(temp), sizeof temp);
    struct stat st;
    // Stays 0 unless the service answered 1 and the file it named could be examined, so
    // "tempfile=0" in the log means that no usable file was made.
    unsigned mode = 0;
    if (made == 1 && ::stat(temp, &st) == 0) mode = st.st_mode & 0777;
    if (made == 1) ::unlink(temp);
    int logged = g_table.host_log_text(13200, 20, "test module initialised");
    record("init text=%s version=%u filled=%d myname=%s setting11=%ld tempfile=%o log=%d", host_text,
           static_cast<unsigned>(g_table.version), filled, myname != nullptr ? myname : "(null)",
           static_cast<long>(s11), mode, logged);
    return env_on("TESTMOD_INIT_FAIL") ? 0 : 1;
}

__attribute__((visibility("default"))) int kpmi_startup(ModuleInfo* info) {
    StatsGroup group = g_table.host_stats_group(info->display_name);
    g_table.host_stats_register(group, "Total incoming connections", 3400, 0, 4, 1);
    g_table.host_stats_register(group, "Peak connections", 3402, 0, 4, 2);
    // The values tell ways of counting apart: for 3402, the updates 5 and 3 give 8 when added, 5
    // when the highest is kept and 3 when the last one is.
    g_table.host_stats_update(group, 3400, 1);
    g_table.host_stats_update(group, 3400, 1);
    g_table.host_stats_update(group, 3402, 5);
    g_table.host_stats_update(group, 3402, 3);
    record("startup display=%s group=%d", info->display_name, group > 0 ? 1 : 0);

    const char* user = std::getenv("TESTMOD_USER");
    const char* password = std::getenv("TESTMOD_PASSWORD");
    if (user != nullptr && password != nullptr) {
        // The host buffer starts as "x", so the log shows whether host_find_user wrote to it. The
        // checks and the lock below use the name and host it filled in, not the variable's text.
        char name[128] = "", host[128] = "x";
        int found = g_table.host_find_user(user, name, sizeof name, host, sizeof host);
        int good = g_table.host_check_password(name, host, password, 1);
        int bad = g_table.host_check_password(name, host, "not the password", 1);
        int lock = g_table.host_lock_user(name, host, &g_token);
        g_locked = lock != 0;
        record("user find=%d name=%s host=%s check=%d wrong=%d lock=%d", found, name, host, good, bad, lock);
    }

    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread: kpmi_shutdown wakes it and returns without waiting for its end.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&t, &attr, service_thread, nullptr);
    pthread_attr_destroy(&attr);
    record("ready");
    return 1;
}

__attribute__((visibility("default"))) uint32_t kpmi_state(int set, uint32_t bits) {
    // Taken before the changes, so the caller gets the former state. Running and unpaused is
    // 0x10081; setting 0x40 then still returns 0x10081, and the next call returns 0x10041.
    uint32_t result = (g_run ? 0x1u : 0x2u) | (g_pause ? 0x40u : 0x80u) | 0x10000u;
    if (set != 0) {
        if (bits & 0x1) g_run = true;
        if (bits & 0x2) g_run = false;
        // The bits apply in this order, so 0x1 together with 0x4 first sets running and then flips
        // it to stopped.
        if (bits & 0x4) g_run = !g_run;
        if (bits & 0x40) g_pause = true;
        if (bits & 0x80) g_pause = false;
        if (bits & 0x100) g_pause = !g_pause;
        if (HWND w = g_status.load()) InvalidateRect(w, nullptr, TRUE);
    }
    record("state %d 0x%x -> 0x%x", set, bits, result);
    return result;
}

__attribute__((visibility("default"))) int kpmi_config() {
    record("config");
    // Recorded only while the status window exists, so that this thread id can be compared with
    // the one kpmi_create_dialog recorded.
    if (g_status.load() != nullptr) record("config thread %ld", thread_id());
    return 0;
}

__attribute__((visibility("default"))) int kpmi_can_process() {
    record("can_process");
    return 0;
}

__attribute__((visibility("default"))) int kpmi_shutdown(int flag) {
    if (g_locked) {
        record("unlock=%d", g_table.host_unlock_user(&g_token));
        g_locked = false;
    }
    // Recorded before g_stop is set, so "thread end" comes after this line in the log.
    record("shutdown %d", flag);
    pthread_mutex_lock(&g_mutex);
    g_stop = true;
    pthread_cond_broadcast(&g_cond);
    pthread_mutex_unlock(&g_mutex);
    return 1;
}

__attribute__((visibility("default"))) void* kpmi_create_dialog(void* parent) {
    record("create_dialog");
    if (!env_on("TESTMOD_STATUS")) return nullptr;
    intptr_t list_font = g_table.host_get_setting(4), owner = g_table.host_get_setting(6),
             header_font = g_table.host_get_setting(7);
    record("settings list_font=%d owner_is_parent=%d header_font=%d", list_font != 0 ? 1 : 0,
           owner == reinterpret_cast<intptr_t>(parent) ? 1 : 0, header_font != 0 ? 1 : 0);
    WNDCLASS wc{};
    wc.lpfnWndProc = status_proc;
    // Window classes take a system colour as its index plus one, which keeps index 0 apart from a
    // null brush.
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = STATUS_CLASS;
    RegisterClass(&wc);  // kept for the process: a second call finds it registered
    SetWindowText(static_cast<HWND>(parent), "Test status");
    HWND w = CreateWindowEx(0, STATUS_CLASS, "", WS_CHILD | WS_VISIBLE, 0, 0, 360, 260,
                            static_cast<HWND>(parent), nullptr, nullptr, nullptr);
    // Stored only when creation is over, so messages handled during it still see no status window;
    // a failed creation stores null.
    g_status.store(w);
    record("create_dialog thread %ld made=%d", thread_id(), w != nullptr ? 1 : 0);
    return w;
}

}  // extern "C"
