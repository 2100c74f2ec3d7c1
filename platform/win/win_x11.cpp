/*
 * Shows the visible top-level windows of the program's window system on an X11 display, each as
 * its own X window, and feeds pointer, key, focus and close events back. win_x11_start opens the
 * display, fills the shared variables and starts one thread. That thread loops in presenter: it
 * waits, hands queued X events to on_event, then lets sync_windows match g_shown to the present
 * windows and copy changed pixels out. win_x11_stop joins the thread before it lets go of the
 * display, so a successful start needs a stop before the next one.
 */
#include "platform/win/win_x11.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win.h"

// Xlib after the window system's header: its macros (True, False, None, Bool, Status) stay out of win.h.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// The last lost display, kept (and reachable) for the process: external, so its store is never dropped.
Display* win_x11_lost_display = nullptr;

namespace {

// How often the presenter looks for new, moved and repainted windows when no X event wakes it.
constexpr int X11_POLL_MS = 40;

// Pairs one window with the X window that shows it. It has no destructor and copies share the same
// image and X window, so free_image or destroy has to run before an entry is dropped.
struct Shown {
    HWND hwnd = nullptr;
    ::Window xw = 0;
    bool framed = false;  // a captioned window: its client area is shown, the window manager frames it
    int w = 0, h = 0;     // the size shown
    // The pixels last copied out, w * h of them without row padding; refresh compares against
    // these to find changes.
    std::vector<uint32_t> px;
    XImage* image = nullptr;
    std::string title;
    POINT min{1, 1};  // the smallest size the window takes (shown part)
};

Display* g_dpy = nullptr;
int g_screen = 0;
Visual* g_visual = nullptr;
int g_depth = 0;
Atom g_wm_delete = 0;
Atom g_wm_protocols = 0;
// Touched by the presenter's thread alone, hence no lock. Adding or erasing moves the entries, so
// a pointer from find or find_hwnd must not be kept across either.
std::vector<Shown> g_shown;
pthread_t g_thread;
std::atomic<bool> g_stop{false};
std::atomic<int> g_running{0};
// A pipe that ends the presenter's wait early: win_x11_stop writes to [1], presenter polls [0].
int g_wake[2] = {-1, -1};
std::atomic<bool> g_lost{false};  // the display's connection broke: no more X calls
std::atomic<void (*)(const char*)> g_log{nullptr};

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
    // Longer lines are cut to 511 characters. The buffer lives on the stack, so a sink must copy
    // whatever it wants to keep.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // Read once into a local, so a sink changed meanwhile cannot turn null between the test and
    // the call.
    void (*sink)(const char*) = g_log.load();
    if (sink != nullptr)
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

// X errors (a window gone between a look and a request) are said, never fatal as Xlib's default makes them.
int on_x_error(Display* dpy, XErrorEvent* e) {
    static std::atomic<int> said{0};
    // The first ten errors of the process are logged and later ones are dropped, so a request
    // failing on every look does not flood the log.
    if (said.fetch_add(1) < 10) {
        char text[160] = "";
        XGetErrorText(dpy, e->error_code, text, sizeof text);
        log_line("X11 presenter: X error %d (%s) for request %d", e->error_code, text, e->request_code);
    }
    return 0;
}

// A broken connection: Xlib would end the process; the presenter stops showing instead.
int on_io_error(Display*) {
    // Returning lets Xlib go on to the exit handler set for this display, on_io_exit, which
    // returns too instead of ending the process.
    return 0;
}
void on_io_exit(Display*, void*) {
    g_lost.store(true);
}

// A null or zero-sized buffer means the caller wants no text; a longer text is cut and still
// terminated.
void fail(char* err, size_t size, const char* text) {
    if (err != nullptr && size > 0) std::snprintf(err, size, "%s", text);
}

// The part of a window that is shown: its client area for captioned windows, else the whole window, in
// screen coordinates.
RECT shown_rect(HWND hwnd, bool framed) {
    RECT r{};
    if (framed) {
        // The client rectangle starts at 0,0, so it is shifted by the screen position of the
        // client area's origin.
        GetClientRect(hwnd, &r);
        POINT o{0, 0};
        ClientToScreen(hwnd, &o);
        OffsetRect(&r, o.x, o.y);
    } else {
        GetWindowRect(hwnd, &r);
    }
    return r;
}

bool is_framed(HWND hwnd) {
    // WS_CAPTION is made of two bits, so the whole mask is compared: a window with just a border
    // has one of them and does not count as captioned.
    return ((DWORD)GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

// The window's smallest size as its procedure answers it, as a size of the shown part.
POINT min_shown_size(HWND hwnd, bool framed) {
    MINMAXINFO mmi{};
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
    POINT m{mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y};
    if (framed) {
        // Adjusting an empty rectangle leaves just the frame's thickness. With a frame 8 wide and
        // 27 high in total, a smallest window of 200x150 becomes a shown part of 192x123.
        RECT nc{0, 0, 0, 0};
        AdjustWindowRectEx(&nc, (DWORD)GetWindowLongPtr(hwnd, GWL_STYLE), FALSE,
                           (DWORD)GetWindowLongPtr(hwnd, GWL_EXSTYLE));
        m.x -= nc.right - nc.left;
        m.y -= nc.bottom - nc.top;
    }
    // An answer left at zero, or smaller than the frame, still has to give a size X accepts, and X
    // windows are at least 1x1.
    if (m.x < 1) m.x = 1;
    if (m.y < 1) m.y = 1;
    return m;
}

void set_hints(Shown& s) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PPosition | PMinSize;
    hints->min_width = s.min.x;
    hints->min_height = s.min.y;
    // Without a sizing border, smallest and largest are both the present size, which asks the
    // window manager not to resize. The hints therefore have to be set again after each change of
    // s.w or s.h.
    if ((GetWindowLongPtr(s.hwnd, GWL_STYLE) & WS_THICKFRAME) == 0) {
        hints->flags |= PMaxSize;
        hints->min_width = hints->max_width = s.w;
        hints->min_height = hints->max_height = s.h;
    }
    XSetWMNormalHints(g_dpy, s.xw, hints);
    XFree(hints);
}

void free_image(Shown& s) {
    if (s.image != nullptr) XDestroyImage(s.image);  // frees the pixels too
    s.image = nullptr;
}

bool make_image(Shown& s) {
    free_image(s);
    size_t bytes = static_cast<size_t>(s.w) * static_cast<size_t>(s.h) * 4;
    // Has to come from malloc: XCreateImage keeps this pointer without copying, and XDestroyImage
    // later releases it with free.
    char* data = static_cast<char*>(std::malloc(bytes > 0 ? bytes : 4));
    if (data == nullptr) return false;
    std::memset(data, 0, bytes);
    s.image = XCreateImage(g_dpy, g_visual, static_cast<unsigned>(g_depth), ZPixmap, 0, data,
                           static_cast<unsigned>(s.w), static_cast<unsigned>(s.h), 32, 0);
    if (s.image == nullptr) {
        std::free(data);
        return false;
    }
    s.px.assign(static_cast<size_t>(s.w) * static_cast<size_t>(s.h), 0xFFFFFFFFu);  // nothing shown yet
    return true;
}

Shown* find(::Window xw) {
    for (Shown& s : g_shown) {
        if (s.xw == xw) return &s;
    }
    return nullptr;
}

Shown* find_hwnd(HWND hwnd) {
    for (Shown& s : g_shown) {
        if (s.hwnd == hwnd) return &s;
    }
    return nullptr;
}

void create(HWND hwnd) {
    Shown s;
    s.hwnd = hwnd;
    s.framed = is_framed(hwnd);
    RECT r = shown_rect(hwnd, s.framed);
    // An empty window is shown as 1x1, since X refuses a width or height of zero; sync_windows
    // uses the same rule, so the sizes compare equal.
    s.w = r.right - r.left > 0 ? r.right - r.left : 1;
    s.h = r.bottom - r.top > 0 ? r.bottom - r.top : 1;
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(g_dpy, g_screen);
    a.override_redirect = s.framed ? 0 : 1;  // popups (lists, tips) are placed as they are, unframed
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
    s.xw = XCreateWindow(g_dpy, RootWindow(g_dpy, g_screen), r.left, r.top, static_cast<unsigned>(s.w),
                         static_cast<unsigned>(s.h), 0, g_depth, InputOutput, g_visual,
                         CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    if (s.xw == 0) return;
    // With this protocol set, the window manager's close button sends a ClientMessage; without it,
    // the manager may cut the whole connection.
    XSetWMProtocols(g_dpy, s.xw, &g_wm_delete, 1);
    s.min = s.framed ? min_shown_size(hwnd, true) : POINT{1, 1};
    set_hints(s);
    HWND owner = GetParent(hwnd);
    if (owner != nullptr) {
        // The hint keeps a dialog above its owner, and can be given only if the owner's top-level
        // window is already in g_shown.
        if (Shown* o = find_hwnd(GetAncestor(owner, GA_ROOT))) XSetTransientForHint(g_dpy, s.xw, o->xw);
    }
    if (!make_image(s)) {
        XDestroyWindow(g_dpy, s.xw);
        return;
    }
    XMapWindow(g_dpy, s.xw);
    // Recorded only once everything has worked. After an early return the window is still missing
    // from g_shown, so the next sync_windows tries it again.
    g_shown.push_back(s);
}

void destroy(Shown& s) {
    free_image(s);
    if (s.xw != 0) XDestroyWindow(g_dpy, s.xw);
    s.xw = 0;
}

// Copies the window's pixels out when they changed since they were last shown.
void refresh(Shown& s, bool force) {
    int ww = 0, wh = 0;
    // The first call asks for the pixel count and the second fills the buffer. If the count
    // differs by then, the window changed size in between, and the copy waits for the next look.
    int n = win_copy_window_pixels(s.hwnd, nullptr, 0, &ww, &wh);
    if (n <= 0) return;
    std::vector<uint32_t> all(static_cast<size_t>(n));
    if (win_copy_window_pixels(s.hwnd, all.data(), n, &ww, &wh) != n) return;
    RECT wr;
    GetWindowRect(s.hwnd, &wr);
    RECT sr = shown_rect(s.hwnd, s.framed);
    // Where the shown part begins inside the window's pixels. For a window at 100,50 whose client
    // area starts at 104,73, this is 4,23, so shown pixel 0,0 is read from column 4 of row 23.
    int ox = sr.left - wr.left, oy = sr.top - wr.top;
    bool changed = false;
    uint32_t* out = reinterpret_cast<uint32_t*>(s.image->data);
    // The image's rows are stepped by its own line length, which Xlib chose, while s.px is stepped
    // by s.w.
    int stride = s.image->bytes_per_line / 4;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            int sx = x + ox, sy = y + oy;
            uint32_t p =
                (sx >= 0 && sy >= 0 && sx < ww && sy < wh) ? all[static_cast<size_t>(sy) * ww + sx] : 0;
            uint32_t& seen = s.px[static_cast<size_t>(y) * s.w + x];
            if (seen != p) {
                seen = p;
                out[static_cast<size_t>(y) * stride + x] = p;
                changed = true;
            }
        }
    }
    if (changed || force)
        XPutImage(g_dpy, s.xw, DefaultGC(g_dpy, g_screen), s.image, 0, 0, 0, 0, static_cast<unsigned>(s.w),
                  static_cast<unsigned>(s.h));
}

BOOL collect(HWND hwnd, LPARAM lp) {
    // The enumeration's extra argument carries the address of the caller's vector; returning TRUE
    // keeps the enumeration going.
    if (IsWindowVisible(hwnd)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
    return TRUE;
}

// Drops the windows that are gone, then adds new ones, then updates them all, so a new window gets
// its pixels in the same look.
void sync_windows() {
    std::vector<HWND> now;
    EnumWindows(collect, (LPARAM)&now);
    for (size_t i = 0; i < g_shown.size();) {
        bool keep = false;
        for (HWND h : now) keep = keep || h == g_shown[i].hwnd;
        if (!keep) {
            destroy(g_shown[i]);
            // Erasing moves the next entry into place i, so i advances only when an entry is kept.
            g_shown.erase(g_shown.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    for (HWND h : now) {
        if (find_hwnd(h) == nullptr) create(h);
    }
    for (Shown& s : g_shown) {
        RECT r = shown_rect(s.hwnd, s.framed);
        int w = r.right - r.left > 0 ? r.right - r.left : 1;
        int h = r.bottom - r.top > 0 ? r.bottom - r.top : 1;
        bool force = false;
        // refresh walks s.w by s.h over both s.px and the image, so all of them have to change
        // together before it runs.
        if (w != s.w || h != s.h) {
            s.w = w;
            s.h = h;
            if (!make_image(s)) continue;
            XResizeWindow(g_dpy, s.xw, static_cast<unsigned>(w), static_cast<unsigned>(h));
            set_hints(s);
            // X by default discards a window's contents when it is resized, so the image is sent
            // again even if no pixel differs.
            force = true;
        }
        char title[256] = "";
        GetWindowText(s.hwnd, title, sizeof title);
        if (s.title != title) {
            s.title = title;
            XStoreName(g_dpy, s.xw, title);
        }
        refresh(s, force);
    }
}

struct KeyMap {
    KeySym sym;
    UINT vk;
};
// Looked up after the ranges in key_vk. Several X keys may share a virtual key: left and right
// Shift both give VK_SHIFT.
const KeyMap KEYS[] = {
    {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN},
    {XK_Escape, VK_ESCAPE},
    {XK_Tab, VK_TAB},
    {XK_ISO_Left_Tab, VK_TAB},
    {XK_BackSpace, VK_BACK},
    {XK_Delete, VK_DELETE},
    {XK_Insert, VK_INSERT},
    {XK_Home, VK_HOME},
    {XK_End, VK_END},
    {XK_Page_Up, VK_PRIOR},
    {XK_Page_Down, VK_NEXT},
    {XK_Up, VK_UP},
    {XK_Down, VK_DOWN},
    {XK_Left, VK_LEFT},
    {XK_Right, VK_RIGHT},
    {XK_Shift_L, VK_SHIFT},
    {XK_Shift_R, VK_SHIFT},
    {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL},
    {XK_Alt_L, VK_MENU},
    {XK_Alt_R, VK_MENU},
    {XK_space, VK_SPACE},
    {XK_Pause, VK_PAUSE},
    {XK_comma, VK_OEM_COMMA},
    {XK_period, VK_OEM_PERIOD},
    {XK_minus, VK_OEM_MINUS},
    {XK_equal, VK_OEM_PLUS},
    {XK_semicolon, VK_OEM_1},
    {XK_slash, VK_OEM_2},
    {XK_grave, VK_OEM_3},
    {XK_bracketleft, VK_OEM_4},
    {XK_backslash, VK_OEM_5},
    {XK_bracketright, VK_OEM_6},
    {XK_apostrophe, VK_OEM_7},
};

// The virtual key of an X key (its unshifted symbol), 0 when it has none.
UINT key_vk(XKeyEvent* e) {
    // Index 0 ignores Shift, so Shift+a still yields XK_a and thus 'A'; Shift reaches the window
    // system as a key of its own.
    KeySym sym = XLookupKeysym(e, 0);
    if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>('A' + (sym - XK_a));
    if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>('0' + (sym - XK_0));
    // Both ranges run without gaps: XK_F5 lies 4 above XK_F1 and gives VK_F1 + 4, which is VK_F5.
    if (sym >= XK_F1 && sym <= XK_F12) return VK_F1 + static_cast<UINT>(sym - XK_F1);
    for (const KeyMap& k : KEYS) {
        if (k.sym == sym) return k.vk;
    }
    return 0;
}

// X gives positions relative to the shown part, the injection takes screen coordinates. With the
// shown part at 104,73, the event position 10,5 becomes 114,78.
void pointer_to(Shown& s, int x, int y) {
    RECT r = shown_rect(s.hwnd, s.framed);
    win_inject_mouse_move(r.left + x, r.top + y);
}

void on_event(XEvent& ev) {
    Shown* s = find(ev.xany.window);
    // Events may still be queued for an X window that sync_windows has destroyed; they are dropped
    // here.
    if (s == nullptr) return;
    switch (ev.type) {
        case Expose:
            if (s->image != nullptr)
                XPutImage(g_dpy, s->xw, DefaultGC(g_dpy, g_screen), s->image, ev.xexpose.x, ev.xexpose.y,
                          ev.xexpose.x, ev.xexpose.y, static_cast<unsigned>(ev.xexpose.width),
                          static_cast<unsigned>(ev.xexpose.height));
            break;
        case ConfigureNotify: {
            int w = ev.xconfigure.width, h = ev.xconfigure.height;
            // Ends here for plain moves and for the echo of our own XResizeWindow, so the two
            // sides do not keep resizing each other.
            if (w == s->w && h == s->h) break;
            if (s->framed) {
                s->min = min_shown_size(s->hwnd, true);
                if (w < s->min.x) w = s->min.x;
                if (h < s->min.y) h = s->min.y;
                // X reports the size of the shown part while SetWindowPos takes the whole window,
                // so the frame is added back, the reverse of min_shown_size.
                RECT r{0, 0, w, h};
                AdjustWindowRectEx(&r, (DWORD)GetWindowLongPtr(s->hwnd, GWL_STYLE), FALSE,
                                   (DWORD)GetWindowLongPtr(s->hwnd, GWL_EXSTYLE));
                SetWindowPos(s->hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            // The next look copies the new size out (or sizes the X window back to what the window took).
            break;
        }
        case MotionNotify:
            // Takes the waiting moves off the queue and keeps the last in ev, so a slow look is
            // not followed by a trail of old positions.
            while (XCheckTypedWindowEvent(g_dpy, s->xw, MotionNotify, &ev)) {
            }
            pointer_to(*s, ev.xmotion.x, ev.xmotion.y);
            break;
        case ButtonPress:
        case ButtonRelease: {
            bool down = ev.type == ButtonPress;
            // A press goes to this window, even where another window lies above it on the virtual screen.
            if (down && GetTopWindow(nullptr) != s->hwnd) BringWindowToTop(s->hwnd);
            // The pointer is moved first, so the button or wheel acts where the X event happened.
            pointer_to(*s, ev.xbutton.x, ev.xbutton.y);
            unsigned b = ev.xbutton.button;
            if (b == Button4 || b == Button5) {
                // X reports one wheel notch as a press and a release of button 4 or 5; counting
                // the press alone gives one step per notch.
                if (down) win_inject_wheel(b == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
            } else if (b == Button1 || b == Button2 || b == Button3) {
                // X numbers the middle button 2 and the right one 3; the injection gets 0 for
                // left, 1 for right and 2 for middle.
                win_inject_mouse_button(b == Button1 ? 0 : b == Button3 ? 1 : 2, down ? TRUE : FALSE);
            }
            break;
        }
        case KeyPress:
        case KeyRelease: {
            bool down = ev.type == KeyPress;
            UINT vk = key_vk(&ev.xkey);
            if (vk != 0) {
                win_inject_key(vk, down ? TRUE : FALSE);
            } else if (down) {
                char text[8] = "";
                KeySym sym;
                // Keys without a virtual key are sent as the character they type, modifiers
                // included. XLookupString adds no terminator, so one byte is held back for it.
                int n = XLookupString(&ev.xkey, text, sizeof text - 1, &sym, nullptr);
                // Lets through single bytes from the space upwards, which keeps control characters
                // out.
                if (n == 1 && static_cast<unsigned char>(text[0]) >= 0x20) {
                    text[1] = '\0';
                    win_inject_text(text);
                }
            }
            break;
        }
        case FocusIn:
            if (GetActiveWindow() != s->hwnd) SetActiveWindow(s->hwnd);
            break;
        case FocusOut:
            // Keys held while the focus left would stay down: let them go.
            for (UINT vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
                // The high bit means the key is down now, so a release is sent only for keys that
                // are held.
                if (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) win_inject_key(vk, FALSE);
            }
            break;
        case ClientMessage:
            // Posted as a request: the window's own procedure decides, and the X window goes once
            // sync_windows no longer finds its window visible.
            if (ev.xclient.message_type == g_wm_protocols &&
                static_cast<Atom>(ev.xclient.data.l[0]) == g_wm_delete)
                PostMessage(s->hwnd, WM_CLOSE, 0, 0);
            break;
        default:
            break;
    }
}

void* presenter(void*) {
    while (!g_stop.load() && !g_lost.load()) {
        // The result is not needed: a timeout, an X event and the wake byte all lead to the same
        // look, and the loop's condition notices a stop.
        struct pollfd p[2] = {{ConnectionNumber(g_dpy), POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        ::poll(p, 2, X11_POLL_MS);
        while (!g_lost.load() && XPending(g_dpy) > 0) {
            XEvent ev;
            XNextEvent(g_dpy, &ev);
            if (!g_lost.load()) on_event(ev);
        }
        if (g_lost.load()) break;
        sync_windows();
        // Xlib buffers requests; without this the drawing could sit unsent during the next wait.
        XFlush(g_dpy);
    }
    if (g_lost.load()) {
        log_line("X11 presenter: the connection to the display was lost; the windows are no longer shown");
        for (Shown& s : g_shown) s.xw = 0;  // gone with the display
    }
    for (Shown& s : g_shown) {
        // The images are this process's memory and are freed either way; the X windows are
        // destroyed only while the connection still works.
        if (g_lost.load()) {
            free_image(s);
        } else {
            destroy(s);
        }
    }
    g_shown.clear();
    if (!g_lost.load()) XFlush(g_dpy);
    return nullptr;
}

}  // namespace

// Returns 1 once the presenter's thread runs, else 0 with the reason in err. Each failure after
// the display is opened closes it again.
int win_x11_start(const char* display_name, char* err, size_t err_size) {
    if (g_running.load() != 0) {
        fail(err, err_size, "the presenter runs already");
        return 0;
    }
    const char* name = display_name != nullptr ? display_name : std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        fail(err, err_size, "DISPLAY is not set");
        return 0;
    }
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) {
        char text[300];
        std::snprintf(text, sizeof text, "the display %s cannot be opened", name);
        fail(err, err_size, text);
        return 0;
    }
    int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    // Pixels are copied into the image unconverted, as 0xRRGGBB values, so the display's colour
    // masks have to match that layout exactly.
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF) {
        char text[200];
        std::snprintf(text, sizeof text, "the display's visual is not 24-bit true colour (depth %d)", depth);
        fail(err, err_size, text);
        XCloseDisplay(dpy);
        return 0;
    }
    if (::pipe(g_wake) != 0) {
        fail(err, err_size, "no pipe for the presenter");
        XCloseDisplay(dpy);
        return 0;
    }
    // These two handlers hold for the whole process, while the exit handler below belongs to this
    // display alone.
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(dpy, on_io_exit, nullptr);
    g_lost.store(false);
    // The presenter reads these plain variables without a lock, so they have to be set before its
    // thread is created.
    g_dpy = dpy;
    g_screen = screen;
    g_visual = visual;
    g_depth = depth;
    g_wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", 0);
    g_wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", 0);
    // The virtual screen is the display, so windows placed on it land where they show.
    win_set_screen_size(DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
    g_stop.store(false);
    if (pthread_create(&g_thread, nullptr, presenter, nullptr) != 0) {
        fail(err, err_size, "the presenter's thread cannot be started");
        XCloseDisplay(dpy);
        g_dpy = nullptr;
        ::close(g_wake[0]);
        ::close(g_wake[1]);
        return 0;
    }
    g_running.store(1);
    return 1;
}

void win_x11_stop() {
    if (g_running.load() == 0) return;
    // Set before the byte is written, so the presenter finds the flag when its wait ends.
    g_stop.store(true);
    char c = 'q';
    ssize_t w = ::write(g_wake[1], &c, 1);
    (void)w;
    // The thread uses the display and the pipe until it returns, so both are released only after
    // this.
    pthread_join(g_thread, nullptr);
    // A lost connection is kept, not closed: closing it waits on the broken connection.
    if (g_lost.load())
        win_x11_lost_display = g_dpy;
    else
        XCloseDisplay(g_dpy);
    g_dpy = nullptr;
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
    // Cleared last, so win_x11_start refuses to run until the old display and pipe are let go.
    g_running.store(0);
}

// Still gives 1 after a lost connection has ended the thread, until win_x11_stop is called.
int win_x11_running() {
    return g_running.load();
}

// The sink is called on whichever thread logs, usually the presenter's, and gets lines without a
// newline; null sends them to stderr again.
void win_x11_set_log(void (*sink)(const char* line)) {
    g_log.store(sink);
}
