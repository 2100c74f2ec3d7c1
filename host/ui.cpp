/*
 * Runs the host window, with the module's status window inside it, on a thread of its own and lets
 * other threads act on it through text commands. The calls go in the order ui_prepare, ui_start,
 * ui_stop. A command line is parsed into a request, queued in g_mail and announced by a posted
 * message; the window thread runs its act step, posts a second message behind any injected input,
 * then runs the after step and wakes the caller. In png mode a timer also keeps a picture of the
 * screen on disk. Handles, mode and fonts are atomics in g_ui because other threads read them.
 */
#include "host/ui.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "core/decimal.h"
#include "host/logs.h"
#include "host/root.h"
#include "host/ui_internal.h"
#include "platform/win/win.h"
#include "platform/win/win_x11.h"

namespace {

// Messages of the host window: a control request is waiting; the request handled last is finished (posted
// behind the input it injected); open the configuration; end the user interface.
constexpr UINT UI_MSG_REQUEST = WM_APP + 1;
constexpr UINT UI_MSG_FINISH = WM_APP + 2;
constexpr UINT UI_MSG_CONFIG = WM_APP + 3;
constexpr UINT UI_MSG_QUIT = WM_APP + 4;
constexpr UINT_PTR UI_TIMER_PNG = 1;
// The png keeper looks at the screen once a second and writes it only when a pixel changed.
constexpr UINT UI_PNG_PERIOD_MS = 1000;
// The screen of png mode: room for the host window and the configuration sheet beside it.
constexpr int UI_PNG_SCREEN_WIDTH = 800;
constexpr int UI_PNG_SCREEN_HEIGHT = 600;
const char* const UI_CLASS = "KestroxHostWindow";
const char* const UI_TITLE = "Kestrox";
constexpr DWORD UI_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// Client size of the host window while it holds no status window.
constexpr int UI_EMPTY_WIDTH = 323;
constexpr int UI_EMPTY_HEIGHT = 314;
// The face of the list and header fonts (8 points at 96 dpi).
const char* const UI_FONT_FACE = "DejaVu Sans Condensed";

// The atomics may be read from other threads at any time. The plain fields rely on order instead:
// options and module are set before the window thread is created, and the sizes, the last image
// and `finishing` belong to that thread while it runs.
struct UiState {
    UiOptions options;
    UiModule module;
    std::string root;
    // Read by the module's threads through host_get_setting.
    std::atomic<int> mode{UI_NONE};
    std::atomic<HFONT> list_font{nullptr};
    std::atomic<HFONT> header_font{nullptr};
    bool x11 = false;  // the presenter runs
    std::atomic<HWND> host{nullptr};
    std::atomic<HWND> status{nullptr};
    std::atomic<bool> running{false};  // the thread runs (until its loop ends)
    pthread_t thread{};
    bool joinable = false;
    // Start-up handshake with ui_start.
    std::mutex start_mu;
    std::condition_variable start_cv;
    // -1 means the thread has not reported yet, 0 that the host window could not be made, 1 that
    // the windows stand. ui_start waits for a value of 0 or more.
    int start_result = -1;
    std::string start_err;
    // The end of the thread, for the bounded wait of ui_stop.
    std::mutex end_mu;
    std::condition_variable end_cv;
    bool ended = false;
    // The thread's own (no lock): the status window's area at the last notice, the png keeper's last image.
    int area_w = 0, area_h = 0;
    std::vector<uint32_t> last_screen;
    int last_w = 0, last_h = 0;
    bool png_failing = false;
    std::atomic<int> looks{0}, writes{0};
    // Set while the module's configuration call is running; it keeps a second configuration from
    // being opened on top of the first.
    bool in_config = false;
    // Requests whose act step succeeded and whose UI_MSG_FINISH is still in the queue, in the same
    // order as those messages.
    std::deque<std::shared_ptr<UiRequest>> finishing;
};

UiState g_ui;

// Requests handed from the control thread to the user-interface thread, oldest first.
std::mutex g_mail_mu;
// Guarded by g_mail_mu. One UI_MSG_REQUEST is posted for each entry, and request_take removes one
// entry per message.
std::deque<std::shared_ptr<UiRequest>> g_mail;

// The line goes in as an argument and not as the format, so a percent sign in it is printed as it
// stands.
void window_log(const char* line) {
    logs_printf("window system: %s", line);
}

// ---- Calling the module ----

void open_config() {
    if (g_ui.module.config == nullptr) {
        logs_printf("the module has no configuration to show (no kpmi_config)");
        return;
    }
    g_ui.in_config = true;
    int result = 0;
    logs_printf("showing the module's configuration");
    // The module's code runs inside the guard, so control comes back here even after a fault;
    // `result` then keeps its 0 and the flag below is still cleared.
    host_guarded_call("kpmi_config", [&] { result = g_ui.module.config(); });
    g_ui.in_config = false;
    logs_printf("the module's configuration closed (%d)", result);
}

// ---- The host window ----

// The smallest host window: the status window's own minimum plus the host window's frame and caption.
POINT min_window_size(HWND host) {
    MINMAXINFO mmi{};
    HWND status = g_ui.status.load();
    if (status != nullptr && IsWindow(status)) SendMessage(status, WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
    RECT r{0, 0, mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y};
    // The rectangle is a client area starting at 0,0 and grows outwards, so left and top become
    // negative. That is why the size is taken as right minus left and bottom minus top.
    AdjustWindowRectEx(&r, (DWORD)GetWindowLongPtr(host, GWL_STYLE), FALSE,
                       (DWORD)GetWindowLongPtr(host, GWL_EXSTYLE));
    return POINT{r.right - r.left, r.bottom - r.top};
}

// Fits the status window to the host window's client area and tells it how much the area changed.
void follow_size(HWND host, UINT kind, int w, int h) {
    HWND status = g_ui.status.load();
    if (status == nullptr || !IsWindow(status)) return;
    // A restored window of unchanged size needs no notice. Other kinds, such as minimized, go
    // through even at the same size because the kind itself is news to the status window.
    if (kind == SIZE_RESTORED && w == g_ui.area_w && h == g_ui.area_h) return;
    UiResizeNotice n{};
    n.dx = w - g_ui.area_w;
    n.dy = h - g_ui.area_h;
    n.width = w;
    n.height = h;
    n.old_width = g_ui.area_w;
    n.old_height = g_ui.area_h;
    n.area_width = w;
    n.area_height = h;
    n.size_kind = kind == 1 ? 1 : 0;
    n.visibility = IsWindowVisible(host) ? 0 : 2;
    SetWindowPos(status, nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    // The new area is stored before the notice is sent, so a size message raised while the status
    // window handles it is compared with the current size and not with the old one.
    g_ui.area_w = w;
    g_ui.area_h = h;
    SendMessage(status, UI_RESIZE_NOTICE, 0, (LPARAM)&n);
}

void png_tick();
BOOL paint_now(HWND hwnd, LPARAM);
void request_take();
void request_finish();

// Window procedure of the host window, run on the window thread. Besides the usual messages it
// receives the four UI_MSG codes, which is how other threads get work done here without touching
// the windows themselves.
LRESULT host_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_SIZE:
            follow_size(hwnd, (UINT)wparam, LOWORD(lparam), HIWORD(lparam));
            return 0;
        case WM_GETMINMAXINFO: {
            MINMAXINFO* mmi = reinterpret_cast<MINMAXINFO*>(lparam);
            // Only the minimum is replaced; the maximum values the system put into the structure
            // stay.
            if (mmi != nullptr) mmi->ptMinTrackSize = min_window_size(hwnd);
            return 0;
        }
        case WM_TIMER:
            if (wparam == UI_TIMER_PNG) png_tick();
            return 0;
        case WM_CLOSE:
            // Closing the window (on a display) ends serve as SIGTERM does.
            logs_printf("the host window was closed");
            ::kill(::getpid(), SIGTERM);
            // Returning without DefWindowProc leaves the window standing. It goes away later, when
            // ui_stop posts UI_MSG_QUIT.
            return 0;
        case WM_DESTROY:
            // Puts WM_QUIT into the thread's queue, which makes GetMessage return 0 and ends the
            // loop in ui_thread.
            PostQuitMessage(0);
            return 0;
        case UI_MSG_REQUEST:
            request_take();
            return 0;
        case UI_MSG_FINISH:
            request_finish();
            return 0;
        case UI_MSG_CONFIG:
            // Alt+Enter can be pressed again while the configuration is open, and a message loop
            // inside the module's call would deliver that message here. The flag makes the repeat
            // do nothing.
            if (!g_ui.in_config) open_config();
            return 0;
        case UI_MSG_QUIT:
            DestroyWindow(hwnd);
            return 0;
        default:
            return DefWindowProc(hwnd, msg, wparam, lparam);
    }
}

// Keys the host window answers itself, before the focus window sees them: Ctrl+C copies the selected history
// lines (the status window's command 133), Alt+Enter opens the configuration. Returns true when taken.
bool host_key(const MSG& m) {
    HWND host = g_ui.host.load();
    // Keys meant for other top-level windows, such as a configuration sheet, are left alone; only
    // the host window and its descendants count.
    if (host == nullptr || (m.hwnd != host && !IsChild(host, m.hwnd))) return false;
    // The 0x8000 bit says that the key is down. Alt must be up, because AltGr is reported as Ctrl
    // and Alt together and would otherwise be taken for this shortcut.
    if (m.message == WM_KEYDOWN && m.wParam == 'C' && (GetKeyState(VK_CONTROL) & 0x8000) != 0 &&
        (GetKeyState(VK_MENU) & 0x8000) == 0) {
        HWND status = g_ui.status.load();
        if (status != nullptr && IsWindow(status))
            SendMessage(status, WM_COMMAND, MAKEWPARAM(UI_COMMAND_COPY, 0), 0);
        // The key counts as taken even with no status window to copy from, so it does not travel
        // on to the focus window.
        return true;
    }
    if (m.message == WM_SYSKEYDOWN && m.wParam == VK_RETURN) {
        // Posted instead of called, so the key message is finished before the module's
        // configuration starts.
        PostMessage(host, UI_MSG_CONFIG, 0, 0);
        return true;
    }
    return false;
}

// ---- The png keeper ----

std::string png_dir() {
    return g_ui.options.png_dir.empty() ? host_root_path(UI_SCREEN_DIR) : g_ui.options.png_dir;
}

// Writes the screen to `path` through a temporary file beside it (mode 0600: the screen shows users and
// addresses), renamed over it. Returns 1, or 0 with the reason in *why.
int write_screen(const std::string& path, std::string* why) {
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL demands a new file, which is why a leftover from an earlier run is unlinked first.
    // The empty file made here carries mode 0600 before any pixel is written, and the PNG writer
    // then fills it by name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = std::strerror(errno);
        return 0;
    }
    ::close(fd);
    if (win_png_write_screen(tmp.c_str()) != 1) {
        ::unlink(tmp.c_str());
        *why = "the PNG could not be written";
        return 0;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        *why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return 0;
    }
    return 1;
}

// One look at the screen, run by the timer and once directly at start-up. It writes a file only if
// the size or a pixel differs from the last picture written.
void png_tick() {
    // Counted when the look is over, whatever it found.
    struct Counted {
        // A destructor does the counting, so the early returns below are counted as well.
        ~Counted() { g_ui.looks.fetch_add(1); }
    } counted;
    // What waits to be painted is painted first, so the look sees the windows as they are.
    EnumWindows(paint_now, 0);
    int w = 0, h = 0;
    // The first call has no buffer and only asks for the number of pixels. If the second call
    // returns a different number, this look is dropped and the next tick tries afresh.
    int n = win_copy_screen_pixels(nullptr, 0, &w, &h);
    if (n <= 0) return;
    std::vector<uint32_t> px(static_cast<size_t>(n));
    if (win_copy_screen_pixels(px.data(), n, &w, &h) != n) return;
    if (w == g_ui.last_w && h == g_ui.last_h && px == g_ui.last_screen) return;
    std::string path = png_dir() + "/" UI_SCREEN_NAME;
    std::string why;
    if (write_screen(path, &why) != 1) {
        // Said once until a write succeeds again; the next change tries again.
        if (!g_ui.png_failing)
            logs_printf("the screen cannot be written to %s: %s", path.c_str(), why.c_str());
        g_ui.png_failing = true;
        return;
    }
    if (g_ui.png_failing) logs_printf("the screen is written to %s again", path.c_str());
    g_ui.png_failing = false;
    g_ui.writes.fetch_add(1);
    // The remembered picture changes only after a successful write. After a failure the comparison
    // above still sees a difference, so a later tick tries to write again.
    g_ui.last_screen.swap(px);
    g_ui.last_w = w;
    g_ui.last_h = h;
}

// ---- The thread ----

void start_done(int result, const std::string& err) {
    std::lock_guard<std::mutex> lk(g_ui.start_mu);
    g_ui.start_result = result;
    g_ui.start_err = err;
    g_ui.start_cv.notify_all();
}

// The whole life of the window thread: make the windows, report to ui_start, run the message loop,
// answer what is left over. Windows belong to the thread that creates them, so the module's dialog
// is created here too.
void* ui_thread(void*) {
    WNDCLASS wc{};
    wc.lpfnWndProc = host_proc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = UI_CLASS;
    bool registered = RegisterClass(&wc) != 0;
    HWND host = nullptr;
    if (registered) {
        RECT r{0, 0, UI_EMPTY_WIDTH, UI_EMPTY_HEIGHT};
        // Turns the wanted client size into a window size. The style must be the one given to
        // CreateWindowEx, or the client area comes out different from 323 x 314.
        AdjustWindowRectEx(&r, UI_STYLE, FALSE, 0);
        host = CreateWindowEx(0, UI_CLASS, UI_TITLE, UI_STYLE, 0, 0, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, nullptr, nullptr);
    }
    if (host == nullptr) {
        if (registered) UnregisterClass(UI_CLASS, nullptr);
        start_done(0, "the host window cannot be made");
        {
            // `ended` is set on this path too, so a wait on end_cv returns even though no loop was
            // ever run.
            std::lock_guard<std::mutex> lk(g_ui.end_mu);
            g_ui.ended = true;
            g_ui.end_cv.notify_all();
        }
        return nullptr;
    }
    // Published before create_dialog runs, so the module can already get this handle through
    // ui_setting during that call.
    g_ui.host.store(host);
    void* made = nullptr;
    if (g_ui.module.create_dialog != nullptr)
        host_guarded_call("kpmi_create_dialog", [&] { made = g_ui.module.create_dialog(host); });
    HWND status = static_cast<HWND>(made);
    if (status != nullptr && IsWindow(status)) {
        RECT sr;
        GetWindowRect(status, &sr);
        g_ui.area_w = sr.right - sr.left;
        g_ui.area_h = sr.bottom - sr.top;
        // The area and the handle are stored before the host window is resized to fit. The WM_SIZE
        // caused by that then finds the area unchanged and follow_size sends no notice.
        g_ui.status.store(status);
        RECT r{0, 0, g_ui.area_w, g_ui.area_h};
        AdjustWindowRectEx(&r, UI_STYLE, FALSE, 0);
        SetWindowPos(host, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(status, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(status, SW_SHOWNA);
        logs_printf("the status window is shown in the host window (%d x %d)", g_ui.area_w, g_ui.area_h);
    } else {
        logs_printf("the module made no status window; the host window stays empty");
    }
    ShowWindow(host, SW_SHOW);
    UpdateWindow(host);
    if (g_ui.options.mode == UI_PNG) {
        SetTimer(host, UI_TIMER_PNG, UI_PNG_PERIOD_MS, nullptr);
        // The first look is taken at once instead of a second later, so ui_start does not return
        // before a first picture has been attempted.
        png_tick();
    }
    start_done(1, std::string());

    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
        // The shortcuts are tried before IsDialogMessage, which might otherwise use the keys up as
        // dialog keys.
        if (host_key(m)) continue;
        // The status window is a modeless dialog: Tab, the arrows, Enter and Esc move through its controls.
        HWND status = g_ui.status.load();
        // A true result means the message has been translated and dispatched already; handling it
        // again below would deliver it twice.
        if (status != nullptr && IsWindow(status) && IsDialogMessage(status, &m)) continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    // The handle is cleared before the mailbox is emptied, so ui_request_run turns new callers
    // away. A caller that had read the handle just before finds PostMessage failing and withdraws
    // its own request.
    g_ui.host.store(nullptr);
    g_ui.status.store(nullptr);
    UnregisterClass(UI_CLASS, nullptr);
    // Requests left unanswered get their answer now, so no control client waits for them.
    std::deque<std::shared_ptr<UiRequest>> left;
    {
        std::lock_guard<std::mutex> lk(g_mail_mu);
        left.swap(g_mail);
    }
    // These requests have already been acted on, but their after step will not run any more, so
    // they are reported as failed too.
    for (auto& r : g_ui.finishing) left.push_back(r);
    g_ui.finishing.clear();
    for (auto& r : left) {
        std::lock_guard<std::mutex> lk(r->mu);
        r->ok = false;
        r->reply = "the user interface is ending";
        r->done = true;
        r->cv.notify_all();
    }
    g_ui.running.store(false);
    {
        std::lock_guard<std::mutex> lk(g_ui.end_mu);
        g_ui.ended = true;
        g_ui.end_cv.notify_all();
    }
    return nullptr;
}

}  // namespace

// ---- Requests (carried out on the user-interface thread) ----

struct UiCommand {
    const char* verb;
    int min_args, max_args;  // words after the verb; -1: the rest of the line is one text
    const char* usage;
    // Runs when the request is taken; false ends it at once with the error in req.reply.
    bool (*act)(UiRequest& req);
    // Runs once the input that act injected has been handled and the windows painted.
    void (*after)(UiRequest& req);
};

namespace {

bool act_pause(UiRequest& req) {
    uint32_t bits = MOD_STATE_PAUSE_TOGGLE;
    // "on" and "off" set the state outright; without an argument the toggle bit is sent. The
    // parser has already refused other words.
    if (!req.args.empty()) bits = req.args[0] == "on" ? MOD_STATE_PAUSED : MOD_STATE_UNPAUSED;
    uint32_t now = 0;
    bool ok = host_guarded_call("kpmi_state", [&] {
        g_ui.module.state(1, bits);
        // The state is read back after the change, so the reply tells what the module really did,
        // which for a toggle could not be known beforehand.
        now = g_ui.module.state(0, 0);
    });
    if (!ok) {
        req.reply = "the module faulted";
        return false;
    }
    req.reply = (now & MOD_STATE_PAUSED) != 0 ? "paused\n" : "not paused\n";
    logs_printf("control: the module is %s", (now & MOD_STATE_PAUSED) != 0 ? "paused" : "no longer paused");
    return true;
}

bool act_click(UiRequest& req) {
    // Only queues the input. The click is handled by the message loop after this step returns, and
    // the request is finished behind it.
    win_inject_click(req.numbers[0], req.numbers[1], 0);
    return true;
}

bool act_key(UiRequest& req) {
    // Keys go down in the order given and come up in reverse: for ctrl+c that is Ctrl down, C
    // down, C up, Ctrl up. The modifier is thus held during the whole stroke of the last key.
    for (int i = 0; i < req.key_count; ++i) win_inject_key(req.keys[i], TRUE);
    for (int i = req.key_count - 1; i >= 0; --i) win_inject_key(req.keys[i], FALSE);
    return true;
}

bool act_type(UiRequest& req) {
    win_inject_text(req.args[0].c_str());
    return true;
}

bool act_resize(UiRequest& req) {
    HWND host = g_ui.host.load();
    POINT min = min_window_size(host);
    // A size below the minimum is raised to it, each direction on its own. The reply gives the
    // size read back from the window, which may therefore differ from the one asked for.
    int w = req.numbers[0] < min.x ? min.x : req.numbers[0];
    int h = req.numbers[1] < min.y ? min.y : req.numbers[1];
    SetWindowPos(host, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT r;
    GetWindowRect(host, &r);
    req.reply =
        "host window " + std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top) + "\n";
    return true;
}

bool act_config(UiRequest& req) {
    if (g_ui.in_config) {
        req.reply = "the configuration is open already";
        return false;
    }
    if (g_ui.module.config == nullptr) {
        req.reply = "the module has no configuration to show";
        return false;
    }
    // open_config does not return until the module's call does. Posting the message lets this step
    // return at once and the request be answered while the configuration is still open.
    PostMessage(g_ui.host.load(), UI_MSG_CONFIG, 0, 0);
    req.reply = "the configuration opens\n";
    return true;
}

// For commands whose work lies entirely in the after step, once earlier input has been handled and
// the windows are painted.
bool act_nothing(UiRequest&) {
    return true;
}

// Reads what is on the clipboard now; it does not itself copy a selection. With no text there, the
// reply is left as it was and the request still succeeds.
void after_copy(UiRequest& req) {
    if (!OpenClipboard(g_ui.host.load())) {
        req.ok = false;
        req.reply = "the clipboard is held open";
        return;
    }
    HGLOBAL mem = GetClipboardData(CF_TEXT);
    const char* text = mem != nullptr ? static_cast<const char*>(GlobalLock(mem)) : nullptr;
    if (text != nullptr) {
        // The length is bounded by the size of the memory block, so text without a closing zero
        // does not lead the read past its end.
        req.reply.assign(text, strnlen(text, GlobalSize(mem)));
        GlobalUnlock(mem);
    }
    CloseClipboard();
}

// Uses the same writer as the png keeper but leaves its counters and remembered picture alone.
// request_finish has painted the windows just before, so the file shows the effect of earlier
// commands.
void after_snap(UiRequest& req) {
    std::string why;
    if (write_screen(req.args[0], &why) != 1) {
        req.ok = false;
        req.reply = "cannot write " + req.args[0] + ": " + why;
        return;
    }
    req.reply = "wrote " + req.args[0] + "\n";
}

const UiCommand COMMANDS[] = {
    {"pause", 0, 1, "pause [on|off]", act_pause, nullptr},
    {"click", 2, 2, "click X Y", act_click, nullptr},
    {"key", 1, 1, "key NAME", act_key, nullptr},
    {"type", -1, -1, "type TEXT", act_type, nullptr},
    {"resize", 2, 2, "resize W H", act_resize, nullptr},
    {"config", 0, 0, "config", act_config, nullptr},
    {"copy", 0, 0, "copy", act_nothing, after_copy},
    {"snap", 1, 1, "snap FILE", act_nothing, after_snap},
};

// Marks the request as answered and wakes its caller. `ok` is not set here or anywhere else to
// true, so a success rests on the value the request was created with.
void complete(const std::shared_ptr<UiRequest>& r) {
    std::lock_guard<std::mutex> lk(r->mu);
    r->done = true;
    r->cv.notify_all();
}

void request_take() {
    std::shared_ptr<UiRequest> r;
    {
        std::lock_guard<std::mutex> lk(g_mail_mu);
        // The mailbox can be empty although a message arrived, for example when its request was
        // answered or withdrawn meanwhile.
        if (g_mail.empty()) return;
        r = g_mail.front();
        g_mail.pop_front();
    }
    // Runs with no lock held, so other threads can go on queueing. Writing the reply without r->mu
    // works because the caller reads it only after `done` has been set under that lock.
    bool ok = r->command->act(*r);
    if (!ok) {
        {
            std::lock_guard<std::mutex> lk(r->mu);
            r->ok = false;
        }
        complete(r);
        return;
    }
    // Finished behind the input it injected, which the thread handles first.
    g_ui.finishing.push_back(r);
    if (!PostMessage(g_ui.host.load(), UI_MSG_FINISH, 0, 0)) {
        // Without its message the request would wait in the list and be finished by a later
        // request's message. It was pushed last, so pop_back takes out exactly this one.
        g_ui.finishing.pop_back();
        std::lock_guard<std::mutex> lk(r->mu);
        r->ok = false;
        r->reply = "the user interface's queue is full";
        r->done = true;
        r->cv.notify_all();
    }
}

BOOL paint_now(HWND hwnd, LPARAM) {
    // RDW_UPDATENOW paints whatever is invalid before the call returns, children included. Hidden
    // windows are skipped, and the TRUE below keeps EnumWindows going to the next window.
    if (IsWindowVisible(hwnd)) RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return TRUE;
}

void request_finish() {
    if (g_ui.finishing.empty()) return;
    std::shared_ptr<UiRequest> r = g_ui.finishing.front();
    g_ui.finishing.pop_front();
    // Painting comes before the after step, so that a snap does not record areas still waiting to
    // be drawn.
    EnumWindows(paint_now, 0);
    {
        std::lock_guard<std::mutex> lk(r->mu);
        if (r->command->after != nullptr) r->command->after(*r);
    }
    complete(r);
}

struct KeyName {
    const char* name;
    UINT vk;
};
const KeyName KEY_NAMES[] = {
    {"enter", VK_RETURN},  {"return", VK_RETURN}, {"escape", VK_ESCAPE},   {"esc", VK_ESCAPE},
    {"tab", VK_TAB},       {"space", VK_SPACE},   {"backspace", VK_BACK},  {"delete", VK_DELETE},
    {"insert", VK_INSERT}, {"home", VK_HOME},     {"end", VK_END},         {"pageup", VK_PRIOR},
    {"pagedown", VK_NEXT}, {"up", VK_UP},         {"down", VK_DOWN},       {"left", VK_LEFT},
    {"right", VK_RIGHT},   {"ctrl", VK_CONTROL},  {"control", VK_CONTROL}, {"shift", VK_SHIFT},
    {"alt", VK_MENU},
};

// One key name: a letter or digit, a name of KEY_NAMES, or F1..F12 (any case). 0 when unknown.
UINT key_code(const std::string& name) {
    std::string low;
    for (char c : name) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (low.size() == 1 && ((low[0] >= 'a' && low[0] <= 'z') || (low[0] >= '0' && low[0] <= '9')))
        return static_cast<UINT>(low[0] >= 'a' ? low[0] - 'a' + 'A' : low[0]);
    for (const KeyName& k : KEY_NAMES) {
        if (low == k.name) return k.vk;
    }
    uint64_t n = 0;
    // The number must fill the rest of the name: "f12" has 2 digits for a length of 3 and gives
    // VK_F1 + 11, while "f0" and "f13" fall outside 1 to 12.
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
        dec_read(low.c_str() + 1, 99, DEC_REFUSE, &n) == static_cast<int>(low.size() - 1) && n >= 1 &&
        n <= 12) {
        return VK_F1 + static_cast<UINT>(n - 1);
    }
    return 0;
}

// A decimal number in [lo, hi]; false otherwise.
bool parse_int(const std::string& s, int lo, int hi, int* out) {
    if (s.empty() || s.size() > 6) return false;
    const size_t i = s[0] == '-' ? 1 : 0;
    uint64_t digits_value = 0;
    if (dec_read(s.c_str() + i, 999999, DEC_REFUSE, &digits_value) != static_cast<int>(s.size() - i))
        return false;
    // A lone "-" leaves no digits and reaches this line with a count of zero, so it is refused
    // here.
    if (i == s.size()) return false;
    long v = static_cast<long>(digits_value);
    if (s[0] == '-') v = -v;
    if (v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

// Turns a line into a command, its words and its checked numbers or keys, without touching any
// window, so it can run on the calling thread. Returns 1, or 0 with the reason in *err; on 0 the
// request may be partly filled and must not be run.
int ui_request_parse(const std::string& line, UiRequest* req, std::string* err) {
    for (char c : line) {
        unsigned char u = static_cast<unsigned char>(c);
        // The unsigned value lets bytes from 0x80 up pass, as in UTF-8 text, while tab, newline
        // and DEL are refused.
        if (u < 0x20 || u == 0x7F) {
            *err = "the request holds a control character";
            return 0;
        }
    }
    size_t sp = line.find(' ');
    // With no space in the line sp is npos, and substr then gives the whole line as the verb.
    std::string verb = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    const UiCommand* cmd = nullptr;
    for (const UiCommand& c : COMMANDS) {
        if (verb == c.verb) cmd = &c;
    }
    if (cmd == nullptr) {
        std::string list;
        for (const UiCommand& c : COMMANDS) list += std::string(list.empty() ? "" : ", ") + c.usage;
        *err = verb.empty() ? "no command given (commands: " + list + ")"
                            : "unknown command '" + verb + "' (commands: " + list + ")";
        return 0;
    }
    req->command = cmd;
    req->args.clear();
    if (cmd->min_args < 0) {
        if (rest.empty()) {
            *err = std::string("usage: ") + cmd->usage;
            return 0;
        }
        // The text is kept as one argument with its spaces, so "type a  b" types both blanks. Only
        // the first space after the verb is dropped.
        req->args.push_back(rest);
    } else {
        size_t i = 0;
        while (i < rest.size()) {
            size_t j = rest.find(' ', i);
            if (j == std::string::npos) j = rest.size();
            // Splits at spaces and skips empty pieces, so "click 10  20" still gives the two words
            // "10" and "20".
            if (j > i) req->args.push_back(rest.substr(i, j - i));
            i = j + 1;
        }
        int n = static_cast<int>(req->args.size());
        if (n < cmd->min_args || n > cmd->max_args) {
            *err = std::string("usage: ") + cmd->usage;
            return 0;
        }
    }
    std::string v = verb;
    if (v == "pause" && !req->args.empty() && req->args[0] != "on" && req->args[0] != "off") {
        *err = "usage: pause [on|off]";
        return 0;
    }
    if (v == "click") {
        for (int k = 0; k < 2; ++k) {
            if (!parse_int(req->args[k], -WIN_MAX_WINDOW_SIZE, WIN_MAX_WINDOW_SIZE, &req->numbers[k])) {
                *err = "click: '" + req->args[k] + "' is no screen coordinate";
                return 0;
            }
        }
    }
    if (v == "resize") {
        for (int k = 0; k < 2; ++k) {
            if (!parse_int(req->args[k], 1, WIN_MAX_WINDOW_SIZE, &req->numbers[k])) {
                *err = "resize: '" + req->args[k] + "' is no size (1 to " +
                       std::to_string(WIN_MAX_WINDOW_SIZE) + " pixels)";
                return 0;
            }
        }
    }
    if (v == "key") {
        // Modifiers joined with '+': ctrl+c, alt+enter, ctrl+shift+tab.
        const std::string& spec = req->args[0];
        req->key_count = 0;
        size_t i = 0;
        // The test is <= so that a trailing '+' is noticed: "ctrl+" leaves i at 5, equal to the
        // length, and the empty last part is refused as an unknown key. For "ctrl+c" the parts are
        // "ctrl" and "c", and i ends at 7.
        while (i <= spec.size()) {
            size_t j = spec.find('+', i);
            if (j == std::string::npos) j = spec.size();
            std::string part = spec.substr(i, j - i);
            UINT vk = key_code(part);
            if (vk == 0) {
                *err = "key: unknown key '" + part +
                       "' (a letter, a digit, F1-F12, enter, escape, tab, space, backspace, delete, insert, "
                       "home, end, pageup, pagedown, up, down, left, right, with ctrl+, shift+, alt+)";
                return 0;
            }
            // Checked before storing, so a fifth key is refused before the index can pass 3.
            if (req->key_count == 4) {
                *err = "key: at most three modifiers and a key";
                return 0;
            }
            req->keys[req->key_count++] = vk;
            i = j + 1;
        }
    }
    // The argument exists and is not empty here: snap demands exactly one word, and the splitting
    // drops empty ones.
    if (v == "snap" && req->args[0][0] != '/') {
        *err = "snap: the file must be given as an absolute path";
        return 0;
    }
    return 1;
}

// Called from a thread other than the window thread, which has to be free to carry the request
// out. Returns 1 or 0 with the text for the caller in *reply, and blocks for up to wait_ms.
int ui_request_run(const std::shared_ptr<UiRequest>& req, long wait_ms, std::string* reply) {
    HWND host = g_ui.host.load();
    if (host == nullptr || !g_ui.running.load()) {
        *reply = "the user interface is not running";
        return 0;
    }
    {
        std::lock_guard<std::mutex> lk(g_mail_mu);
        // Queued before the message is posted; the other way round, the window thread could handle
        // the message while the mailbox is still empty.
        g_mail.push_back(req);
    }
    if (!PostMessage(host, UI_MSG_REQUEST, 0, 0)) {
        std::lock_guard<std::mutex> lk(g_mail_mu);
        for (auto it = g_mail.begin(); it != g_mail.end(); ++it) {
            if (*it == req) {
                g_mail.erase(it);
                break;
            }
        }
        *reply = "the user interface does not take requests (its queue is full or it ended)";
        return 0;
    }
    std::unique_lock<std::mutex> lk(req->mu);
    // The predicate covers an answer given before this wait begins. After a timeout the request is
    // not withdrawn and may still be carried out; the shared pointer keeps it alive until the
    // window thread lets go of it.
    if (!req->cv.wait_for(lk, std::chrono::milliseconds(wait_ms), [&] { return req->done; })) {
        *reply = "the user interface did not answer within " + std::to_string(wait_ms / 1000) + " s";
        return 0;
    }
    *reply = req->reply;
    return req->ok ? 1 : 0;
}

// Fills a local UiOptions and copies it out at the end, so *out is untouched when the value is
// refused.
int ui_parse_mode(const std::string& value, const std::string& cwd, UiOptions* out, std::string* err) {
    UiOptions o;
    if (value == "x11") {
        o.mode = UI_X11;
    } else if (value == "png") {
        o.mode = UI_PNG;
    } else if (value.rfind("png:", 0) == 0 && value.size() > 4) {
        o.mode = UI_PNG;
        std::string dir = value.substr(4);
        // A relative directory is tied to cwd: "png:shots/" with cwd "/srv" becomes "/srv/shots"
        // once the trailing slash is cut. A bare "png:" fails the length test above and is
        // refused, and "/" stays as it is.
        o.png_dir = dir[0] == '/' ? dir : cwd + "/" + dir;
        while (o.png_dir.size() > 1 && o.png_dir.back() == '/') o.png_dir.pop_back();
    } else {
        *err = "--ui takes png, png:DIR or x11, not '" + value + "'";
        return 0;
    }
    *out = o;
    return 1;
}

// Sets up the output and the fonts before ui_start creates a window. With UI_NONE it changes
// nothing, and ui_start and ui_stop then return at once as well.
int ui_prepare(const UiOptions& options, const std::string& root, std::string* err) {
    if (options.mode == UI_NONE) return 1;
    g_ui.options = options;
    g_ui.root = root;
    win_set_log_sink(window_log);
    if (options.mode == UI_PNG) {
        std::string dir = options.png_dir.empty() ? root + "/" UI_SCREEN_DIR : options.png_dir;
        // A directory that exists already is accepted. EEXIST is also given for a plain file of
        // that name, so the stat below checks what is really there. Only the last part of the path
        // is made; its parent must exist.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            *err = "the screen's directory " + dir + " cannot be made: " + std::strerror(errno);
            return 0;
        }
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *err = "the screen's directory " + dir + " is no directory";
            return 0;
        }
        win_set_screen_size(UI_PNG_SCREEN_WIDTH, UI_PNG_SCREEN_HEIGHT);
        logs_printf("the screen is kept in %s/" UI_SCREEN_NAME, dir.c_str());
    } else {
        char why[256] = "";
        win_x11_set_log(window_log);
        if (win_x11_start(nullptr, why, sizeof why) != 1) {
            *err = std::string("the X display cannot be used: ") + why;
            return 0;
        }
        g_ui.x11 = true;
        logs_printf("the windows are shown on the X display %s", std::getenv("DISPLAY"));
    }
    // The fonts the module asks for: list rows (setting 4) and headers (setting 7).
    g_ui.list_font.store(
        CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, UI_FONT_FACE));
    // A negative height asks for the character height in pixels: 8 points at 96 dpi are 8 * 96 /
    // 72 = 10.67, rounded to 11.
    g_ui.header_font.store(
        CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, UI_FONT_FACE));
    // Stored last. ui_setting answers 0 while the mode is UI_NONE, so a thread that sees the new
    // mode also finds both fonts in place.
    g_ui.mode.store(options.mode);
    return 1;
}

// Returns only after the thread has reported, so on success the host window exists and the module
// has had its chance to make the status window. Needs a successful ui_prepare first.
int ui_start(const UiModule& module, std::string* err) {
    if (g_ui.options.mode == UI_NONE) return 1;
    g_ui.module = module;
    g_ui.start_result = -1;
    g_ui.ended = false;
    g_ui.last_screen.clear();
    g_ui.last_w = g_ui.last_h = 0;
    g_ui.looks.store(0);
    g_ui.writes.store(0);
    // Set before the thread exists, so the false which the thread stores when its loop ends cannot
    // be overwritten from here.
    g_ui.running.store(true);
    if (pthread_create(&g_ui.thread, nullptr, ui_thread, nullptr) != 0) {
        g_ui.running.store(false);
        *err = std::string("the user-interface thread cannot be started: ") + std::strerror(errno);
        return 0;
    }
    g_ui.joinable = true;
    {
        std::unique_lock<std::mutex> lk(g_ui.start_mu);
        g_ui.start_cv.wait(lk, [] { return g_ui.start_result >= 0; });
        if (g_ui.start_result == 0) {
            *err = g_ui.start_err;
            lk.unlock();
            // After a failed start the thread returns by itself, so this join needs no quit
            // message.
            pthread_join(g_ui.thread, nullptr);
            g_ui.joinable = false;
            g_ui.running.store(false);
            return 0;
        }
    }
    std::string why;
    // Started after the handshake, so the first control request already finds the windows. A
    // failure here is only logged: the user interface works without its control socket.
    if (ui_control_start(&why) != 1)
        logs_printf("no control socket (kestrox ui cannot reach this serve): %s", why.c_str());
    return 1;
}

// Returns 1 when the thread has ended, 0 when it is still running after wait_ms. In the second
// case `joinable` and the options stay set, so the call can be repeated.
int ui_stop(long wait_ms) {
    if (g_ui.options.mode == UI_NONE) return 1;
    // The control side is stopped first, while the window thread is still there to answer requests
    // under way.
    ui_control_stop();
    int ended = 1;
    if (g_ui.joinable) {
        HWND host = g_ui.host.load();
        if (host != nullptr) PostMessage(host, UI_MSG_QUIT, 0, 0);
        std::unique_lock<std::mutex> lk(g_ui.end_mu);
        // pthread_join has no time limit of its own, so the bounded wait is made on `ended`, which
        // the thread sets as its last step before returning.
        if (g_ui.end_cv.wait_for(lk, std::chrono::milliseconds(wait_ms), [] { return g_ui.ended; })) {
            lk.unlock();
            pthread_join(g_ui.thread, nullptr);
            g_ui.joinable = false;
        } else {
            logs_printf("the user-interface thread did not end within %ld ms", wait_ms);
            ended = 0;
        }
    }
    // A thread that did not end may still be using the display, the fonts and the log sink, so
    // they are released only once it is gone.
    if (g_ui.x11 && ended) {
        win_x11_stop();
        g_ui.x11 = false;
    }
    if (ended) {
        g_ui.mode.store(UI_NONE);
        // The mode is back at UI_NONE by now, so new calls of ui_setting get 0. The exchange
        // empties the slot before the font is deleted.
        HFONT f = g_ui.list_font.exchange(nullptr);
        if (f != nullptr) DeleteObject(f);
        f = g_ui.header_font.exchange(nullptr);
        if (f != nullptr) DeleteObject(f);
        win_set_log_sink(nullptr);
        g_ui.options = UiOptions();
    }
    return ended;
}

// Looks taken by the png keeper since ui_start, including those that found no change or could not
// write.
int ui_screen_looks() {
    return g_ui.looks.load();
}

// Pictures the png keeper has written since ui_start; files made by the snap command are not
// counted.
int ui_screen_writes() {
    return g_ui.writes.load();
}

// Answers the module's settings that concern the user interface. It reads atomics only, so it
// takes no lock and may be called from any thread; handles are returned as integers, and 0 stands
// for an unknown selector or no value.
intptr_t ui_setting(int selector) {
    if (g_ui.mode.load() == UI_NONE) return 0;
    switch (selector) {
        case HOST_SETTING_LIST_FONT:
            return reinterpret_cast<intptr_t>(g_ui.list_font.load());
        case HOST_SETTING_SHEET_OWNER:
            return reinterpret_cast<intptr_t>(g_ui.host.load());
        case HOST_SETTING_HEADER_FONT:
            return reinterpret_cast<intptr_t>(g_ui.header_font.load());
        default:
            return 0;
    }
}
