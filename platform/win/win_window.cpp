// Windows and classes: the handle table, the tree, geometry, visibility, enable state, focus, capture,
// activation, window text and the default window procedure.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/win/win_controls.h"
#include "platform/win/win_internal.h"

namespace win {

// Keeps all windows in one slot table and builds the window tree, geometry, activation and default
// message handling on it. A handle is a slot index plus a generation, so handles can be kept and
// checked while Window pointers hold good only under g_mu. The calls therefore follow one pattern:
// change state under the lock, note which messages are due, release the lock, send them, and look
// the handle up again, because a handler may have destroyed the window. Child lists run from
// bottom to top; painting, hit testing and enumeration rely on that order. Each top-level window
// has a surface, and its descendants are placed in that surface's coordinates.
std::mutex g_mu;
// Kept per thread, so the check before a callback sees only locks held by the calling thread.
thread_local int t_lock_depth = 0;
// The root of the tree and parent of every top-level window, made on first use by ensure_desktop.
Window* g_desktop = nullptr;

// The table owns the windows through pointers, so a Window keeps its address when the vector
// grows. Slots are reset and reused, not removed.
static std::vector<std::unique_ptr<Window>> g_windows;  // index 0 unused
static std::vector<uint32_t> g_free;
static std::vector<std::unique_ptr<Class>> g_classes;
static ATOM g_next_atom = 0xC000;
// Stored as handles, which may outlive their windows; readers pass them through get_window first.
static HWND g_focus = nullptr, g_capture = nullptr, g_active = nullptr;

// Atomic because any thread may log while another one changes the sink.
static std::atomic<void (*)(const char*)> g_log_sink{nullptr};

void log_line(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer lines are cut to fit the buffer and still terminated.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    void (*sink)(const char*) = g_log_sink;
    if (sink)
        sink(buf);
    else
        fprintf(stderr, "win: %s\n", buf);
}

void lock_held_abort(const char* file, int line) {
    fprintf(stderr, "%s:%d: window system lock held across a callback\n", file, line);
    abort();
}

HWND Window::handle() const {
    // Generation 3 in slot 5 gives 0x0000000300000005. This needs 64-bit handles.
    return (HWND)(uintptr_t)(((uint64_t)gen << 32) | index);
}

// Caller holds g_mu, and the pointer is good only as long as the lock is held.
Window* get_window(HWND h) {
    uint64_t v = (uint64_t)(uintptr_t)h;
    uint32_t idx = (uint32_t)v, gen = (uint32_t)(v >> 32);
    // Slot 0 holds a null pointer, so it must be refused before the access below. This also turns
    // away the null handle.
    if (idx == 0 || idx >= g_windows.size()) return nullptr;
    Window* w = g_windows[idx].get();
    // The generation tells a stale handle from the window that now uses the same slot.
    if (!w->alive || w->gen != gen) return nullptr;
    return w;
}

void ensure_desktop() {
    if (g_desktop) return;
    // Fills slot 0, so that no window gets index 0.
    if (g_windows.empty()) g_windows.emplace_back(nullptr);
    auto w = std::make_unique<Window>();
    w->index = (uint32_t)g_windows.size();
    w->gen = 1;
    w->alive = true;
    w->style = WS_VISIBLE;
    w->rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    w->surface = make_surface(w->rect.right, w->rect.bottom, 32);
    std::fill(w->surface->own.begin(), w->surface->own.end(), cref_to_px(sys_colour(COLOR_BACKGROUND)));
    g_desktop = w.get();
    g_windows.push_back(std::move(w));
}

bool is_toplevel(const Window* w) {
    return w->parent == g_desktop;
}

// Gives the desktop for the desktop itself, as that has no parent, and null for null.
Window* toplevel_of(Window* w) {
    while (w && w->parent && w->parent != g_desktop) w = w->parent;
    return w;
}

// The client area in coordinates of the window's own corner. Only one frame kind counts, the first
// that matches, and a client edge comes on top of it. With a 1 pixel border and a 2 pixel edge, a
// 100 by 50 window without a caption gives {3,3,97,47}.
RECT client_in_window(const Window* w) {
    RECT r{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    if (w == g_desktop) return r;
    DWORD s = w->style, x = w->exstyle;
    int bx = 0, by = 0;
    if (s & WS_THICKFRAME) {
        bx = GetSystemMetrics(SM_CXSIZEFRAME);
        by = GetSystemMetrics(SM_CYSIZEFRAME);
    } else if ((s & WS_DLGFRAME) || (x & WS_EX_DLGMODALFRAME)) {
        bx = GetSystemMetrics(SM_CXFIXEDFRAME);
        by = GetSystemMetrics(SM_CYFIXEDFRAME);
    } else if (s & WS_BORDER) {
        bx = GetSystemMetrics(SM_CXBORDER);
        by = GetSystemMetrics(SM_CYBORDER);
    }
    if (x & WS_EX_CLIENTEDGE) {
        bx += GetSystemMetrics(SM_CXEDGE);
        by += GetSystemMetrics(SM_CYEDGE);
    }
    r.left += bx;
    r.right -= bx;
    r.top += by;
    r.bottom -= by;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be set; a plain
    // border has only one of them.
    if ((s & WS_CAPTION) == WS_CAPTION) r.top += GetSystemMetrics(SM_CYCAPTION);
    // A window smaller than its frame gets an empty client area, not an inverted one.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

RECT client_rect(const Window* w) {
    RECT c = client_in_window(w);
    return RECT{0, 0, c.right - c.left, c.bottom - c.top};
}

// Adds up the steps from w to its top-level window. A child at {10,20} in a parent whose client
// area starts at {3,22} lies at {13,42}. A top-level window is its own origin, {0,0}.
POINT window_origin_in_top(Window* w) {
    POINT p{0, 0};
    while (w && w->parent && !is_toplevel(w) && w != g_desktop) {
        RECT c = client_in_window(w->parent);
        p.x += w->rect.left + c.left;
        p.y += w->rect.top + c.top;
        w = w->parent;
    }
    return p;
}

POINT client_origin_in_top(Window* w) {
    POINT p = window_origin_in_top(w);
    RECT c = client_in_window(w);
    return POINT{p.x + c.left, p.y + c.top};
}

POINT client_origin_screen(Window* w) {
    if (w == g_desktop) return POINT{0, 0};
    Window* top = toplevel_of(w);
    POINT p = client_origin_in_top(w);
    // The rectangle of a top-level window is in screen coordinates, which makes this the last
    // step.
    return POINT{p.x + top->rect.left, p.y + top->rect.top};
}

// True only if the window and all its ancestors have WS_VISIBLE. A chain that does not end at the
// desktop counts as hidden.
bool visible(const Window* w) {
    for (; w && w != g_desktop; w = w->parent)
        if (!(w->style & WS_VISIBLE)) return false;
    return w == g_desktop;
}

// The part of w that may be drawn on, in coordinates of its top-level surface: the whole window,
// or only its client area. Other top-level windows are not cut out, as each has a surface of its
// own.
Region visible_region(Window* w, bool whole) {
    Region r;
    if (!visible(w)) return r;
    if (w == g_desktop) {
        r.add(RECT{0, 0, w->rect.right, w->rect.bottom});
        return r;
    }
    POINT wo = window_origin_in_top(w);
    RECT wr{wo.x, wo.y, wo.x + (w->rect.right - w->rect.left), wo.y + (w->rect.bottom - w->rect.top)};
    if (whole) {
        r.add(wr);
    } else {
        RECT c = client_in_window(w);
        OffsetRect(&c, wo.x, wo.y);
        r.add(c);
    }
    // Inside every ancestor's client area, below every sibling above it (and above each ancestor).
    for (Window* a = w; a && !is_toplevel(a); a = a->parent) {
        Window* p = a->parent;
        POINT po = client_origin_in_top(p);
        RECT pc = client_rect(p);
        OffsetRect(&pc, po.x, po.y);
        r.intersect(pc);
        auto it = std::find(p->children.begin(), p->children.end(), a);
        // Entries after `a` in the list lie above it and hide what they cover.
        for (++it; it != p->children.end(); ++it) {
            Window* s = *it;
            if (!(s->style & WS_VISIBLE)) continue;
            // Some system controls, as control_clips_siblings decides, do not hide the siblings
            // below them.
            if (s->cls && s->cls->system && !control_clips_siblings(s->cls->name.c_str(), s->style)) continue;
            RECT sr = s->rect;
            OffsetRect(&sr, po.x, po.y);
            r.subtract(sr);
        }
    }
    Window* top = toplevel_of(w);
    r.intersect(RECT{0, 0, top->rect.right - top->rect.left, top->rect.bottom - top->rect.top});
    // Children are drawn by themselves.
    POINT co = client_origin_in_top(w);
    for (Window* c : w->children) {
        if (!(c->style & WS_VISIBLE)) continue;
        RECT cr = c->rect;
        OffsetRect(&cr, co.x, co.y);
        r.subtract(cr);
    }
    return r;
}

// Caller holds g_mu. `rr` is in client coordinates, and null means the whole client area. Whatever
// lies outside the client area is dropped.
void invalidate_window(Window* w, const RECT* rr, bool erase) {
    if (!visible(w)) return;
    RECT c = client_rect(w);
    RECT r = rr ? rect_intersect(*rr, c) : c;
    if (rect_empty(r)) return;
    w->update.add(r);
    // Many scattered invalidations (other threads can cause them) fold into their bounding box.
    if (w->update.rects.size() > 64) {
        RECT b = w->update.bounds();
        w->update.clear();
        w->update.add(b);
    }
    // Only ever switched on here, so a later call without erase does not cancel an erase already
    // due.
    if (erase) w->erase = true;
    // The window's own thread may be waiting for messages and must notice the pending paint.
    if (w->thread) wake(w->thread);
}

static void invalidate_tree_area(Window* w, const RECT& r) {
    // A hidden window hides its children too, so the walk stops here.
    if (!(w->style & WS_VISIBLE)) return;
    POINT co = client_origin_in_top(w);
    RECT local = r;
    // r is in surface coordinates and is moved into the client coordinates that invalidate_window
    // expects; r itself goes unchanged to the children.
    OffsetRect(&local, -co.x, -co.y);
    invalidate_window(w, &local, true);
    POINT wo = window_origin_in_top(w);
    RECT wr{wo.x, wo.y, wo.x + (w->rect.right - w->rect.left), wo.y + (w->rect.bottom - w->rect.top)};
    // The frame is not part of the update region, so it is drawn directly when the area touches
    // the window.
    if (!rect_empty(rect_intersect(wr, r))) draw_nonclient(w);
    for (Window* c : w->children) invalidate_tree_area(c, r);
}

void invalidate_area(Window* top, const RECT& r) {
    if (!top || top == g_desktop) return;
    invalidate_tree_area(top, r);
}

static void invalidate_all(Window* w) {
    invalidate_window(w, nullptr, true);
    draw_nonclient(w);
    for (Window* c : w->children) invalidate_all(c);
}

// The window's rectangle in its top-level surface.
static RECT rect_in_top(Window* w) {
    POINT o = window_origin_in_top(w);
    return RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
}

static std::vector<SystemClass>& system_classes() {
    // A local static is built on first use, so classes may be added during static initialisation,
    // whatever the order of the source files.
    static std::vector<SystemClass> v;
    return v;
}
static bool g_system_registered = false;

}  // namespace win

int win::add_system_class(const SystemClass& c) {
    system_classes().push_back(c);
    return 1;
}

namespace win {

static ATOM register_locked(const WNDCLASS& wc, ATOM fixed, bool system);

// Caller holds g_mu.
static void ensure_system_classes() {
    if (g_system_registered) return;
    // Set before the loop, because register_locked calls find_class, which comes back here; set
    // later, this would recurse without end.
    g_system_registered = true;
    for (const SystemClass& sc : system_classes()) {
        WNDCLASS wc{};
        wc.style = sc.style;
        wc.lpfnWndProc = sc.proc;
        wc.cbWndExtra = sc.wnd_extra;
        wc.hbrBackground = (HBRUSH)(uintptr_t)sc.background;
        wc.hCursor = sc.cursor ? system_cursor(sc.cursor) : nullptr;
        wc.lpszClassName = sc.name;
        if (!register_locked(wc, sc.atom, true)) log_line("system class %s could not be registered", sc.name);
    }
}

// Caller holds g_mu. Finds a class by name without regard to case, or by atom when the pointer
// holds a small integer.
static Class* find_class(LPCSTR name) {
    if (!name) return nullptr;
    ensure_system_classes();
    for (auto& c : g_classes) {
        if (IS_INTRESOURCE(name)) {
            if (c->atom == (ATOM)(uintptr_t)name) return c.get();
        } else if (strcasecmp(c->name.c_str(), name) == 0) {
            return c.get();
        }
    }
    return nullptr;
}

// Lists a window before its children. Read backwards, the list has every child before its parent,
// as DestroyWindow needs.
static void collect(Window* w, std::vector<Window*>& pre) {
    pre.push_back(w);
    for (Window* c : w->children) collect(c, pre);
}

// Walks up from h, so a stale or null handle is simply not found.
static bool in_subtree(Window* root, HWND h) {
    for (Window* w = get_window(h); w; w = w->parent)
        if (w == root) return true;
    return false;
}

}  // namespace win

using namespace win;

// ---- Classes ----

static ATOM register_class(const WNDCLASS& wc) {
    Lock lk;
    ensure_desktop();
    return register_locked(wc, 0, false);
}

// Caller holds g_mu. `fixed`: the atom of a system class (0: the next free one).
ATOM win::register_locked(const WNDCLASS& wc, ATOM fixed, bool system) {
    if (!wc.lpfnWndProc || !wc.lpszClassName || IS_INTRESOURCE(wc.lpszClassName) || !wc.lpszClassName[0])
        return 0;
    if (wc.cbWndExtra < 0 || wc.cbWndExtra > 256 || wc.cbClsExtra < 0 || wc.cbClsExtra > 256) return 0;
    // Names are unique without regard to case. The lookup also registers the system classes first,
    // so a program cannot take one of their names.
    if (find_class(wc.lpszClassName)) return 0;
    auto c = std::make_unique<Class>();
    c->system = system;
    if (fixed) {
        c->atom = fixed;
    } else {
        c->atom = g_next_atom++;
        // ATOM has 16 bits: after 0xFFFF the counter wraps to 0, which means failure here, so it
        // starts again at 0xC000.
        if (g_next_atom == 0) g_next_atom = 0xC000;
    }
    c->name = wc.lpszClassName;
    c->wc = wc;
    // The caller's strings may go away after the call. The name lives on in c->name, and the
    // copied structure keeps no pointer to either string.
    c->wc.lpszClassName = nullptr;
    c->wc.lpszMenuName = nullptr;
    // One slot for each four bytes asked for, rounded up: 10 bytes give 3 slots, reached by the
    // indexes 0, 4 and 8.
    c->extra.assign((wc.cbClsExtra + 3) / 4, 0);
    ATOM a = c->atom;
    g_classes.push_back(std::move(c));
    return a;
}

ATOM RegisterClass(const WNDCLASS* wc) {
    return wc ? register_class(*wc) : 0;
}

ATOM RegisterClassEx(const WNDCLASSEX* e) {
    if (!e) return 0;
    WNDCLASS wc{e->style, e->lpfnWndProc, e->cbClsExtra,    e->cbWndExtra,   e->hInstance,
                e->hIcon, e->hCursor,     e->hbrBackground, e->lpszMenuName, e->lpszClassName};
    return register_class(wc);
}

BOOL UnregisterClass(LPCSTR name, HINSTANCE) {
    Lock lk;
    Class* c = find_class(name);
    // Windows hold a plain pointer to their class, so a class in use must stay.
    if (!c || c->windows > 0 || c->system) return FALSE;
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it)
        if (it->get() == c) {
            g_classes.erase(it);
            break;
        }
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCSTR name, WNDCLASS* out) {
    Lock lk;
    Class* c = find_class(name);
    if (!c || !out) return FALSE;
    *out = c->wc;
    // The stored structure has no name pointer, so the caller gets its own one back.
    out->lpszClassName = name;
    return TRUE;
}

int GetClassName(HWND h, LPSTR out, int size) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !w->cls || !out || size <= 0) return 0;
    // Cut to leave room for the terminator; the result is the number of characters copied.
    int n = (int)std::min<size_t>(w->cls->name.size(), (size_t)size - 1);
    memcpy(out, w->cls->name.data(), n);
    out[n] = 0;
    return n;
}

// Gives the address of the field, so that reading and writing share one mapping. Null means an
// unknown index.
static LONG_PTR* class_field(Class* c, int index) {
    switch (index) {
        case GCLP_HBRBACKGROUND:
            return (LONG_PTR*)&c->wc.hbrBackground;
        case GCLP_HCURSOR:
            return (LONG_PTR*)&c->wc.hCursor;
        case GCLP_HICON:
            return (LONG_PTR*)&c->wc.hIcon;
        case GCLP_HMODULE:
            return (LONG_PTR*)&c->wc.hInstance;
        case GCLP_WNDPROC:
            return (LONG_PTR*)&c->wc.lpfnWndProc;
        default:
            break;
    }
    // The index counts bytes in steps of four, but each step has a whole LONG_PTR, so a pointer
    // fits in one slot.
    if (index >= 0 && index % 4 == 0 && (size_t)(index / 4) < c->extra.size()) return &c->extra[index / 4];
    return nullptr;
}

ULONG_PTR GetClassLongPtr(HWND h, int index) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !w->cls) return 0;
    if (index == GCL_STYLE) return w->cls->wc.style;
    if (index == GCL_CBWNDEXTRA) return (ULONG_PTR)w->cls->wc.cbWndExtra;
    if (index == GCL_CBCLSEXTRA) return (ULONG_PTR)w->cls->wc.cbClsExtra;
    LONG_PTR* f = class_field(w->cls, index);
    return f ? (ULONG_PTR)*f : 0;
}

ULONG_PTR SetClassLongPtr(HWND h, int index, LONG_PTR value) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !w->cls) return 0;
    if (index == GCL_STYLE) {
        ULONG_PTR old = w->cls->wc.style;
        w->cls->wc.style = (UINT)value;
        return old;
    }
    LONG_PTR* f = class_field(w->cls, index);
    if (!f) return 0;
    // A new brush or cursor takes effect for existing windows, which read them from the class. A
    // new procedure reaches only windows created later, since each window copies it at creation.
    LONG_PTR old = *f;
    *f = value;
    return (ULONG_PTR)old;
}

// ---- Creation and destruction ----

static Window* alloc_window() {
    ensure_desktop();
    uint32_t idx;
    if (!g_free.empty()) {
        // Destruction adds slots at the front, so the back is the slot that has been free longest.
        // This keeps a slot out of use for as long as possible.
        idx = g_free.back();
        g_free.pop_back();
    } else {
        idx = (uint32_t)g_windows.size();
        g_windows.push_back(std::make_unique<Window>());
    }
    Window* w = g_windows[idx].get();
    // A new generation for each use of the slot makes all earlier handles to it invalid. It is
    // read before the reset below wipes it.
    uint32_t gen = w->gen + 1;
    if (gen == 0) gen = 1;
    *w = Window();
    w->gen = gen;
    w->index = idx;
    w->alive = true;
    return w;
}

static void place_toplevel(Window* w) {
    // Top-level windows: topmost ones stay above the others.
    auto& v = g_desktop->children;
    // Removes w first, so the function both adds a new window and moves one already in the list.
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
    if (w->exstyle & WS_EX_TOPMOST) {
        v.push_back(w);
        return;
    }
    auto it = std::find_if(v.begin(), v.end(), [](Window* o) { return (o->exstyle & WS_EX_TOPMOST) != 0; });
    // Goes in just before the first topmost window: with A, B and topmost T in the list, C gives
    // A, B, C, T.
    v.insert(it, w);
}

// Builds the window hidden under the lock, then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE
// without it, and shows the window last. Each handler may destroy the window, so the handle is
// tested between the steps.
HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    HWND h;
    CREATESTRUCT cs{};
    {
        Lock lk;
        ensure_desktop();
        Class* c = find_class(class_name);
        if (!c) return nullptr;
        Window* p = parent ? get_window(parent) : nullptr;
        if (parent && !p) return nullptr;
        // A child needs a real parent; the desktop does not count as one.
        if ((style & WS_CHILD) && (!p || p == g_desktop)) return nullptr;
        Window* w = alloc_window();
        w->cls = c;
        // Counted up here and down in DestroyWindow; UnregisterClass relies on it.
        c->windows++;
        w->proc = c->wc.lpfnWndProc;
        w->inst = instance;
        // Kept hidden until ShowWindow at the end, so nothing is painted before the creation
        // messages have been handled.
        w->style = style & ~WS_VISIBLE;
        w->exstyle = ex_style;
        w->extra.assign((c->wc.cbWndExtra + 3) / 4, 0);
        w->thread = cur_thread();
        w->thread_ref = cur_thread_ref();
        // A default x replaces y as well, and a default width replaces the height.
        if (x == CW_USEDEFAULT) x = y = 40;
        if (width == CW_USEDEFAULT) width = 400, height = 300;
        width = std::clamp(width, 0, WIN_MAX_WINDOW_SIZE);
        height = std::clamp(height, 0, WIN_MAX_WINDOW_SIZE);
        w->rect = RECT{x, y, x + width, y + height};
        if (style & WS_CHILD) {
            w->parent = p;
            // For a child the menu argument carries its control id.
            w->id = (LONG_PTR)menu;
            p->children.push_back(w);
        } else {
            w->parent = g_desktop;
            // The owner is always a top-level window, even if the caller named one of its
            // children.
            w->owner = p ? toplevel_of(p) : nullptr;
            place_toplevel(w);
            // Children get no surface; they are drawn into that of their top-level window.
            w->surface = make_surface(width, height, 32);
        }
        h = w->handle();
        // The fields of CREATESTRUCT run cy, cx, y, x. They hold the final values, after defaults
        // and limits.
        cs = CREATESTRUCT{param, instance, menu,        parent,      height,     width,
                          y,     x,        (LONG)style, window_name, class_name, ex_style};
    }
    // The window's procedure refuses creation by answering 0 here or -1 to WM_CREATE. In both
    // cases the half-made window is destroyed and the caller gets null.
    if (!send_message(h, WM_NCCREATE, 0, (LPARAM)&cs) || !IsWindow(h)) {
        DestroyWindow(h);
        return nullptr;
    }
    if (send_message(h, WM_CREATE, 0, (LPARAM)&cs) == -1 || !IsWindow(h)) {
        DestroyWindow(h);
        return nullptr;
    }
    RECT cr{}, wr{};
    GetClientRect(h, &cr);
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w) return nullptr;
        RECT c = client_in_window(w);
        wr = RECT{w->rect.left + c.left, w->rect.top + c.top, 0, 0};
    }
    send_message(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
    send_message(h, WM_MOVE, 0, MAKELPARAM(wr.left, wr.top));
    if ((style & WS_CHILD) && !(ex_style & WS_EX_NOPARENTNOTIFY) && parent)
        send_message(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, (WORD)(uintptr_t)menu), (LPARAM)h);
    if (!IsWindow(h)) return nullptr;
    if (style & WS_VISIBLE) ShowWindow(h, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
    return IsWindow(h) ? h : nullptr;
}

HWND CreateWindow(LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowEx(0, class_name, window_name, style, x, y, width, height, parent, menu, instance,
                          param);
}

void win_kill_timers_of(HWND h);  // win_message.cpp
void win_forget_window(HWND h);   // win_input.cpp

// Works in stages: mark the subtree and detach it from focus, capture and activation under the
// lock; send the messages without it; then free the slots under the lock again. The windows stay
// valid until that last stage, so handlers can still use their handles.
BOOL DestroyWindow(HWND h) {
    std::vector<HWND> owned, pre, post;
    HWND parent = nullptr;
    bool notify = false;
    LONG_PTR id = 0;
    HWND lost_focus = nullptr, lost_capture = nullptr;
    bool was_active = false;
    HWND owner = nullptr;
    {
        Lock lk;
        Window* w = get_window(h);
        // A handler that calls DestroyWindow for a window already going down gets FALSE here,
        // which keeps the work from being done twice.
        if (!w || w == g_desktop || w->destroying) return FALSE;
        std::vector<Window*> all;
        collect(w, all);
        for (Window* x : all) x->destroying = true;
        for (auto& o : g_windows)
            if (o && o->alive && o->owner == w && !o->destroying) owned.push_back(o->handle());
        // Kept as handles, not pointers, since handlers run before the lists are used.
        for (Window* x : all) pre.push_back(x->handle());
        for (auto it = all.rbegin(); it != all.rend(); ++it) post.push_back((*it)->handle());
        if (w->style & WS_VISIBLE) {
            RECT r = rect_in_top(w);
            // The bit is cleared before the area is invalidated, so that only what lay behind the
            // window is repainted.
            w->style &= ~WS_VISIBLE;
            if (!is_toplevel(w)) invalidate_area(toplevel_of(w), r);
        }
        // Cleared under the lock, so no other call finds the focus in a dying window; the message
        // follows once the lock is released.
        if (g_focus && in_subtree(w, g_focus)) lost_focus = g_focus, g_focus = nullptr;
        if (g_capture && in_subtree(w, g_capture)) lost_capture = g_capture, g_capture = nullptr;
        if (g_active == h) {
            was_active = true;
            g_active = nullptr;
            if (w->owner) owner = w->owner->handle();
        }
        if (!is_toplevel(w)) {
            parent = w->parent->handle();
            notify = !(w->exstyle & WS_EX_NOPARENTNOTIFY);
            id = w->id;
        }
    }
    // Owned windows go first, while their owner still exists.
    for (HWND o : owned) DestroyWindow(o);
    if (lost_focus) send_message(lost_focus, WM_KILLFOCUS, 0, 0);
    if (lost_capture) send_message(lost_capture, WM_CAPTURECHANGED, 0, 0);
    if (was_active) send_message(h, WM_ACTIVATE, WA_INACTIVE, 0);
    if (notify) send_message(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, (WORD)id), (LPARAM)h);
    // WM_DESTROY goes from parent to child and WM_NCDESTROY from child to parent, so a parent gets
    // its last message after its children have had theirs.
    for (HWND x : pre) send_message(x, WM_DESTROY, 0, 0);
    for (HWND x : post) send_message(x, WM_NCDESTROY, 0, 0);
    for (HWND x : post) {
        // Done after the last message, since a handler may still start a timer or post something
        // until then.
        win_kill_timers_of(x);
        win_forget_window(x);
    }
    {
        Lock lk;
        for (HWND x : post) {
            Window* w = get_window(x);
            // A handle may have gone in the meantime, as handlers ran without the lock.
            if (!w) continue;
            if (w->parent) {
                auto& v = w->parent->children;
                v.erase(std::remove(v.begin(), v.end(), w), v.end());
            }
            if (w->cls) w->cls->windows--;
            uint32_t gen = w->gen;
            uint32_t idx = w->index;
            *w = Window();
            // The generation survives the reset, so alloc_window can go on from it and old handles
            // stay invalid.
            w->gen = gen;
            w->index = idx;
            g_free.insert(g_free.begin(), idx);  // reuse the oldest free slot last
        }
    }
    // Activation returns to the owner, for instance from a dialog to the window that opened it.
    if (owner && IsWindow(owner) && IsWindowVisible(owner)) SetActiveWindow(owner);
    return TRUE;
}

BOOL IsWindow(HWND h) {
    Lock lk;
    return get_window(h) != nullptr;
}

// ---- Window longs ----

LONG_PTR GetWindowLongPtr(HWND h, int index) {
    Lock lk;
    Window* w = get_window(h);
    if (!w) return 0;
    switch (index) {
        case GWLP_WNDPROC:
            return (LONG_PTR)w->proc;
        case GWLP_HINSTANCE:
            return (LONG_PTR)w->inst;
        case GWLP_HWNDPARENT:
            // Answers the owner for a top-level window and the parent for a child, like GetParent.
            return (LONG_PTR)(is_toplevel(w) ? (w->owner ? w->owner->handle() : nullptr)
                                             : w->parent->handle());
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return (LONG_PTR)(DWORD)w->style;
        case GWL_EXSTYLE:
            return (LONG_PTR)(DWORD)w->exstyle;
        case GWLP_USERDATA:
            return w->userdata;
        default:
            break;
    }
    // Other indexes address the window's extra slots in steps of four; anything out of range reads
    // as 0.
    if (index >= 0 && index % 4 == 0 && (size_t)(index / 4) < w->extra.size()) return w->extra[index / 4];
    return 0;
}

LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value) {
    Lock lk;
    Window* w = get_window(h);
    if (!w) return 0;
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_WNDPROC:
            old = (LONG_PTR)w->proc;
            // Null is ignored, so a window is never left without a procedure. The old value is
            // returned for use with CallWindowProc.
            if (value) w->proc = (WNDPROC)value;
            return old;
        case GWLP_HINSTANCE:
            old = (LONG_PTR)w->inst, w->inst = (HINSTANCE)value;
            return old;
        case GWLP_ID:
            old = w->id, w->id = value;
            return old;
        case GWL_STYLE:
            old = (LONG_PTR)(DWORD)w->style;
            // Only stores the bits: no message is sent and nothing is redrawn. SetWindowPos with
            // SWP_FRAMECHANGED brings a changed frame to the screen.
            w->style = (DWORD)value;
            return old;
        case GWL_EXSTYLE:
            old = (LONG_PTR)(DWORD)w->exstyle, w->exstyle = (DWORD)value;
            return old;
        case GWLP_USERDATA:
            old = w->userdata, w->userdata = value;
            return old;
        default:
            break;
    }
    if (index >= 0 && index % 4 == 0 && (size_t)(index / 4) < w->extra.size()) {
        old = w->extra[index / 4];
        w->extra[index / 4] = value;
    }
    return old;
}

LRESULT CallWindowProc(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (!proc) return 0;
    return call_proc(proc, h, msg, wp, lp);
}

// ---- The tree ----

HWND GetParent(HWND h) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || w == g_desktop) return nullptr;
    // A top-level window answers with its owner, so a non-null result does not prove that the
    // window is a child.
    if (is_toplevel(w)) return w->owner ? w->owner->handle() : nullptr;
    return w->parent->handle();
}

HWND SetParent(HWND h, HWND np) {
    Lock lk;
    Window* w = get_window(h);
    Window* p = np ? get_window(np) : g_desktop;
    if (!w || !p || w == g_desktop) return nullptr;
    // Refuses w itself and its descendants as the new parent. A loop in the tree would keep the
    // walks up the parents from ending.
    for (Window* a = p; a; a = a->parent)
        if (a == w) return nullptr;
    Window* old = w->parent;
    // Must happen while w still hangs in the old tree, as both its top-level window and its place
    // there come from its parents.
    if (w->style & WS_VISIBLE) invalidate_area(toplevel_of(w), rect_in_top(w));
    auto& v = old->children;
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
    w->parent = p;
    if (p == g_desktop) {
        place_toplevel(w);
        // Having become top-level, the window needs a surface of its own; one that becomes a child
        // gives its surface up and draws into that of its new top-level window.
        w->surface = make_surface(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top, 32);
    } else {
        p->children.push_back(w);
        w->surface.reset();
    }
    if (visible(w)) invalidate_all(w);
    // Null stands both for failure and for a window that was top-level before.
    return old == g_desktop ? nullptr : old->handle();
}

HWND GetAncestor(HWND h, UINT flags) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || w == g_desktop) return nullptr;
    if (flags == GA_PARENT) return w->parent->handle();
    Window* top = toplevel_of(w);
    // Owners are followed from one top-level window to the next until one has no owner.
    if (flags == GA_ROOTOWNER)
        while (top->owner) top = top->owner;
    return top->handle();
}

HWND GetWindow(HWND h, UINT cmd) {
    Lock lk;
    Window* w = get_window(h);
    if (!w) return nullptr;
    // GW_CHILD starts at the lowest child and GW_HWNDNEXT moves up the list, so together they
    // visit all children. GetTopWindow starts at the other end.
    if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front()->handle();
    if (cmd == GW_OWNER) return w->owner ? w->owner->handle() : nullptr;
    // Only the desktop has no parent, and it has no siblings.
    if (!w->parent) return nullptr;
    auto& v = w->parent->children;
    auto it = std::find(v.begin(), v.end(), w);
    switch (cmd) {
        case GW_HWNDFIRST:
            return v.front()->handle();
        case GW_HWNDLAST:
            return v.back()->handle();
        case GW_HWNDNEXT:
            return (it + 1) == v.end() ? nullptr : (*(it + 1))->handle();
        case GW_HWNDPREV:
            return it == v.begin() ? nullptr : (*(it - 1))->handle();
        default:
            return nullptr;
    }
}

HWND GetTopWindow(HWND h) {
    Lock lk;
    Window* w = h ? get_window(h) : (ensure_desktop(), g_desktop);
    if (!w || w->children.empty()) return nullptr;
    return w->children.back()->handle();
}

BOOL IsChild(HWND parent, HWND h) {
    Lock lk;
    Window* p = get_window(parent);
    Window* w = get_window(h);
    if (!p || !w) return FALSE;
    // Stops at the top-level window, so an owned window is not a child of its owner.
    for (Window* a = w; a && !is_toplevel(a); a = a->parent)
        if (a->parent == p) return TRUE;
    return FALSE;
}

HWND GetDesktopWindow() {
    Lock lk;
    ensure_desktop();
    return g_desktop->handle();
}

static BOOL enum_list(const std::vector<HWND>& list, WNDENUMPROC fn, LPARAM lp) {
    for (HWND x : list) {
        // The list was taken under the lock, but earlier callbacks may have destroyed some of its
        // windows.
        if (!IsWindow(x)) continue;
        WIN_ASSERT_UNLOCKED();
        if (!fn(x, lp)) break;
    }
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp) {
    std::vector<HWND> list;
    {
        Lock lk;
        Window* p = get_window(parent);
        if (!p || !fn) return FALSE;
        std::vector<Window*> all;
        collect(p, all);
        // Starts at 1 because collect puts the parent itself first.
        for (size_t i = 1; i < all.size(); i++) list.push_back(all[i]->handle());
    }
    return enum_list(list, fn, lp);
}

BOOL EnumWindows(WNDENUMPROC fn, LPARAM lp) {
    std::vector<HWND> list;
    {
        Lock lk;
        ensure_desktop();
        if (!fn) return FALSE;
        // Read backwards, so that the callback sees the topmost window first.
        for (auto it = g_desktop->children.rbegin(); it != g_desktop->children.rend(); ++it)
            list.push_back((*it)->handle());
    }
    return enum_list(list, fn, lp);
}

HWND GetDlgItem(HWND dialog, int id) {
    Lock lk;
    Window* d = get_window(dialog);
    if (!d) return nullptr;
    // Looks at direct children only; if several share an id, the lowest in the list wins.
    for (Window* c : d->children)
        if ((int)c->id == id) return c->handle();
    return nullptr;
}

int GetDlgCtrlID(HWND h) {
    Lock lk;
    Window* w = get_window(h);
    return w ? (int)w->id : 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessage(c, msg, wp, lp) : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowText(c, text) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR out, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        // Leaves an empty string behind, so a caller that ignores the result does not read old
        // contents.
        if (out && size > 0) out[0] = 0;
        return 0;
    }
    return (UINT)GetWindowText(c, out, size);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
    char buf[24];
    if (is_signed)
        snprintf(buf, sizeof buf, "%d", (int)value);
    else
        snprintf(buf, sizeof buf, "%u", value);
    return SetDlgItemText(dialog, id, buf);
}

// Accepts blanks, a sign, digits and blanks, and nothing else. With is_signed, " -12 " gives neg
// and v = 12 and returns 0xFFFFFFF4, which is -12 as an int. As 0 is also a valid value, only
// *ok_out tells success from failure.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok_out, BOOL is_signed) {
    if (ok_out) *ok_out = FALSE;
    HWND c = GetDlgItem(dialog, id);
    if (!c) return 0;
    int n = GetWindowTextLength(c);
    std::string text((size_t)n + 1, '\0');
    // Cut to what was really copied, since the text may change between the two messages.
    text.resize((size_t)GetWindowText(c, text.data(), n + 1));
    size_t i = 0;
    auto blank = [&](size_t k) { return k < text.size() && (text[k] == ' ' || text[k] == '\t'); };
    while (blank(i)) i++;
    bool neg = false;
    // For an unsigned read a minus sign stays in place, and from_chars then fails on it.
    if (i < text.size() && (text[i] == '+' || (is_signed && text[i] == '-'))) neg = text[i++] == '-';
    uint64_t v = 0;
    // The negative range reaches one further than the positive one: "-2147483648" passes and
    // "2147483648" does not.
    uint64_t limit = !is_signed ? 0xFFFFFFFFull : neg ? 0x80000000ull : 0x7FFFFFFFull;
    const char* end = text.data() + text.size();
    std::from_chars_result r = std::from_chars(text.data() + i, end, v);  // digits only: no sign, no blank
    // Covers a text without digits, a number too big for 64 bits and one beyond the limit.
    if (r.ec != std::errc() || v > limit) return 0;
    i = (size_t)(r.ptr - text.data());
    while (blank(i)) i++;
    // Text after the number, as in "12px", makes the whole read fail.
    if (i != text.size()) return 0;
    if (ok_out) *ok_out = TRUE;
    return neg ? (UINT)(0u - (uint32_t)v) : (UINT)v;
}

// ---- Visibility and enable state ----

BOOL ShowWindow(HWND h, int cmd) {
    bool show = cmd != SW_HIDE;
    bool was, top;
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w || w == g_desktop) return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
        top = is_toplevel(w);
    }
    // Only a top-level window is activated, and only by these commands; SW_SHOWNA shows it without
    // a change of activation. This also applies to a window that is visible already.
    bool activate = top && show &&
                    (cmd == SW_SHOW || cmd == SW_SHOWNORMAL || cmd == SW_RESTORE || cmd == SW_SHOWMAXIMIZED);
    if (was != show) {
        // Sent before the style changes, so the handler still sees the old state. It may destroy
        // the window, hence the new lookup below.
        send_message(h, WM_SHOWWINDOW, show, 0);
        HWND lost_focus = nullptr, lost_capture = nullptr;
        {
            Lock lk;
            Window* w = get_window(h);
            if (!w) return was;
            if (show) {
                w->style |= WS_VISIBLE;
                // Below a hidden parent only the bit is set; the window appears when the parent is
                // shown.
                if (visible(w)) {
                    invalidate_all(w);
                    if (!top) invalidate_area(toplevel_of(w), rect_in_top(w));
                }
            } else {
                RECT r = rect_in_top(w);
                w->style &= ~WS_VISIBLE;
                if (!top) invalidate_area(toplevel_of(w), r);
                // A hidden window must not go on receiving keys or captured mouse input, and the
                // same holds for its descendants.
                if (g_focus && in_subtree(w, g_focus)) lost_focus = g_focus, g_focus = nullptr;
                if (g_capture && in_subtree(w, g_capture)) lost_capture = g_capture, g_capture = nullptr;
                if (g_active == h) g_active = nullptr;
            }
        }
        if (lost_focus) send_message(lost_focus, WM_KILLFOCUS, 0, 0);
        if (lost_capture) send_message(lost_capture, WM_CAPTURECHANGED, 0, 0);
    }
    if (activate) SetActiveWindow(h);
    return was;
}

BOOL IsWindowVisible(HWND h) {
    Lock lk;
    Window* w = get_window(h);
    return w && visible(w);
}

BOOL EnableWindow(HWND h, BOOL enable) {
    bool was_disabled;
    HWND lost_focus = nullptr;
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w) return FALSE;
        was_disabled = (w->style & WS_DISABLED) != 0;
        // Already in the wanted state, so no WM_ENABLE is sent. The result tells whether the
        // window was disabled before, not whether the call succeeded.
        if (was_disabled == !enable) return was_disabled;
        if (enable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            if (g_focus && in_subtree(w, g_focus)) lost_focus = g_focus, g_focus = nullptr;
        }
    }
    if (lost_focus) send_message(lost_focus, WM_KILLFOCUS, 0, 0);
    send_message(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return was_disabled;
}

BOOL IsWindowEnabled(HWND h) {
    Lock lk;
    Window* w = get_window(h);
    // Looks at the window's own bit only; a disabled parent does not count here.
    return w && !(w->style & WS_DISABLED);
}

// ---- Geometry ----

BOOL GetWindowRect(HWND h, RECT* out) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !out) return FALSE;
    // Top-level rectangles are stored in screen coordinates, those of children relative to the
    // parent's client area, which is added below.
    if (w == g_desktop || is_toplevel(w)) {
        *out = w->rect;
        return TRUE;
    }
    POINT o = client_origin_screen(w->parent);
    *out = w->rect;
    OffsetRect(out, o.x, o.y);
    return TRUE;
}

BOOL GetClientRect(HWND h, RECT* out) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !out) return FALSE;
    *out = client_rect(w);
    return TRUE;
}

BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL, DWORD ex_style) {
    if (!r) return FALSE;
    Window probe;
    probe.style = style;
    probe.exstyle = ex_style;
    // Measures the frame on an imaginary window of 1000 by 1000. With a 3 pixel frame and a 20
    // pixel caption its client area is {3,23,997,997}, so the rectangle grows by 3 at the left,
    // right and bottom and by 23 at the top.
    probe.rect = RECT{0, 0, 1000, 1000};
    RECT c = client_in_window(&probe);
    r->left -= c.left;
    r->top -= c.top;
    r->right += 1000 - c.right;
    r->bottom += 1000 - c.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(RECT* r, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(r, style, menu, 0);
}

// Applies position, size, order and visibility in one step under the lock, repaints what changed,
// and then sends the messages with values noted before the lock was released.
BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS wp{};
    bool moved = false, sized = false;
    RECT cr{};
    POINT corigin{};
    bool activate = false;
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w || w == g_desktop) return FALSE;
        RECT old = w->rect;
        RECT nr = old;
        if (!(flags & SWP_NOMOVE)) {
            // Moves both corners, so the size stays as it was when SWP_NOSIZE is given.
            OffsetRect(&nr, x - old.left, y - old.top);
        }
        if (!(flags & SWP_NOSIZE)) {
            nr.right = nr.left + std::clamp(cx, 0, WIN_MAX_WINDOW_SIZE);
            nr.bottom = nr.top + std::clamp(cy, 0, WIN_MAX_WINDOW_SIZE);
        }
        moved = nr.left != old.left || nr.top != old.top;
        sized =
            (nr.right - nr.left) != (old.right - old.left) || (nr.bottom - nr.top) != (old.bottom - old.top);
        Window* top = toplevel_of(w);
        // Taken before w->rect changes, since the old place has to be repainted as well.
        bool was_visible = visible(w);
        RECT old_in_top = rect_in_top(w);
        w->rect = nr;
        if (!(flags & SWP_NOZORDER)) {
            Window* p = w->parent;
            auto& v = p->children;
            if (after == HWND_TOPMOST) w->exstyle |= WS_EX_TOPMOST;
            if (after == HWND_NOTOPMOST) w->exstyle &= ~WS_EX_TOPMOST;
            v.erase(std::remove(v.begin(), v.end(), w), v.end());
            // These four values are commands, not windows, so they must not be looked up as
            // handles.
            Window* a = (after == HWND_TOP || after == HWND_BOTTOM || after == HWND_TOPMOST ||
                         after == HWND_NOTOPMOST)
                            ? nullptr
                            : get_window(after);
            if (after == HWND_BOTTOM)
                v.insert(v.begin(), w);
            else if (a && a->parent == p)
                v.insert(std::find(v.begin(), v.end(), a), w);  // just below `after`
            else
                v.push_back(w);
            if (p == g_desktop) place_toplevel(w);
        }
        if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
        if (is_toplevel(w) && sized) {
            // A surface has a fixed size, so a new one is made and the part common to both is
            // copied over; the old picture stays until the window repaints.
            auto s = make_surface(nr.right - nr.left, nr.bottom - nr.top, 32);
            auto& o = *w->surface;
            for (int yy = 0; yy < std::min(s->h, o.h); yy++)
                memcpy(s->row(yy), o.row(yy), sizeof(uint32_t) * std::min(s->w, o.w));
            w->surface = s;
        }
        if (!(flags & SWP_NOREDRAW)) {
            if (is_toplevel(w)) {
                if (visible(w) && (sized || (flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)))) invalidate_all(w);
            } else {
                // A moved child uncovers its old place, which its parent and siblings have to draw
                // again.
                if (was_visible) invalidate_area(top, old_in_top);
                if (visible(w)) {
                    invalidate_area(top, rect_in_top(w));
                    invalidate_all(w);
                }
            }
        } else if (flags & SWP_FRAMECHANGED) {
            draw_nonclient(w);
        }
        // Decided from the final state, so a window hidden by this call is not activated.
        activate = is_toplevel(w) && !(flags & SWP_NOACTIVATE) && visible(w);
        // Carries the resulting place and size, also when the flags told the call to ignore its
        // own arguments.
        wp = WINDOWPOS{h, after, nr.left, nr.top, nr.right - nr.left, nr.bottom - nr.top, flags};
        cr = client_rect(w);
        RECT c = client_in_window(w);
        corigin = POINT{nr.left + c.left, nr.top + c.top};
    }
    send_message(h, WM_WINDOWPOSCHANGED, 0, (LPARAM)&wp);
    // WM_MOVE carries the corner of the client area, not that of the window.
    if (moved) send_message(h, WM_MOVE, 0, MAKELPARAM(corigin.x, corigin.y));
    if (sized) send_message(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
    if (activate) SetActiveWindow(h);
    return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(h, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND h) {
    // Without SWP_NOACTIVATE a visible top-level window also becomes the active one.
    return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL GetWindowPlacement(HWND h, WINDOWPLACEMENT* out) {
    Lock lk;
    Window* w = get_window(h);
    if (!w || !out) return FALSE;
    *out = WINDOWPLACEMENT{};
    out->length = sizeof(WINDOWPLACEMENT);
    out->showCmd = (w->style & WS_VISIBLE) ? SW_SHOWNORMAL : SW_HIDE;
    out->ptMinPosition = POINT{-1, -1};
    out->ptMaxPosition = POINT{-1, -1};
    out->rcNormalPosition = w->rect;
    return TRUE;
}

BOOL SetWindowPlacement(HWND h, const WINDOWPLACEMENT* p) {
    if (!p) return FALSE;
    const RECT& r = p->rcNormalPosition;
    // Placed before it is shown, so it does not appear at the old position first.
    if (!SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      SWP_NOZORDER | SWP_NOACTIVATE))
        return FALSE;
    ShowWindow(h, (int)p->showCmd);
    return TRUE;
}

BOOL IsIconic(HWND) {
    // There is no minimised state: ShowWindow treats every command except SW_HIDE as showing.
    return FALSE;
}
BOOL IsZoomed(HWND) {
    return FALSE;
}

// Caller holds g_mu. A null handle stands for the screen, with its origin at {0,0}.
static bool origin_of(HWND h, POINT* out) {
    if (!h) {
        *out = POINT{0, 0};
        return true;
    }
    Window* w = get_window(h);
    if (!w) return false;
    *out = client_origin_screen(w);
    return true;
}

int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count) {
    Lock lk;
    POINT a, b;
    if (!origin_of(from, &a) || !origin_of(to, &b)) return 0;
    // With `from` at {100,50} and `to` at {30,20} on the screen, each point moves by {70,30}.
    int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; pts && i < count; i++) {
        pts[i].x += dx;
        pts[i].y += dy;
    }
    // The shift is packed into the result, so 0 can mean failure or two windows with the same
    // origin.
    return MAKELONG(dx, dy);
}

BOOL ClientToScreen(HWND h, POINT* p) {
    Lock lk;
    POINT o;
    // Null is refused here, although origin_of would take it for the screen.
    if (!p || !h || !origin_of(h, &o)) return FALSE;
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND h, POINT* p) {
    Lock lk;
    POINT o;
    if (!p || !h || !origin_of(h, &o)) return FALSE;
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

namespace win {

// The deepest visible, enabled descendant of w at a point in w's client coordinates, or w.
// Input hit testing also passes through the controls that let clicks through (group boxes, plain statics).
constexpr UINT SKIP_HIT_TRANSPARENT = 0x100;

// Looks at the direct children only, from the top down; window_at calls it again for each level.
// Returns w itself when no child takes the point. `p` and the children's rectangles share the
// client coordinates of w.
static Window* child_at(Window* w, POINT p, UINT skip) {
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* c = *it;
        if ((skip & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE)) continue;
        if ((skip & CWP_SKIPDISABLED) && (c->style & WS_DISABLED)) continue;
        if ((skip & CWP_SKIPTRANSPARENT) && (c->exstyle & WS_EX_TRANSPARENT)) continue;
        if ((skip & SKIP_HIT_TRANSPARENT) && c->cls && c->cls->system &&
            control_hit_transparent(c->cls->name.c_str(), c->style))
            continue;
        if (p.x < c->rect.left || p.x >= c->rect.right || p.y < c->rect.top || p.y >= c->rect.bottom)
            continue;
        return c;
    }
    return w;
}

Window* window_at(POINT sp) {
    ensure_desktop();
    for (auto it = g_desktop->children.rbegin(); it != g_desktop->children.rend(); ++it) {
        Window* t = *it;
        // A disabled top-level window is passed over, so the pointer reaches the one below it.
        if (!(t->style & WS_VISIBLE) || (t->style & WS_DISABLED)) continue;
        if (sp.x < t->rect.left || sp.x >= t->rect.right || sp.y < t->rect.top || sp.y >= t->rect.bottom)
            continue;
        Window* w = t;
        for (;;) {
            POINT o = client_origin_screen(w);
            POINT lp{sp.x - o.x, sp.y - o.y};
            RECT cr = client_rect(w);
            // A point on the frame belongs to the window itself, as children lie inside the client
            // area.
            if (!PtInRect(&cr, lp)) return w;
            // WS_EX_TRANSPARENT orders painting only: such a child still takes the pointer (a kit control
            // made over a placeholder has it).
            Window* c = child_at(w, lp, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED | SKIP_HIT_TRANSPARENT);
            if (c == w) return w;
            w = c;
        }
    }
    // The result is never null: the desktop takes each point that no window claims.
    return g_desktop;
}

}  // namespace win

HWND WindowFromPoint(POINT p) {
    Lock lk;
    return window_at(p)->handle();
}

HWND ChildWindowFromPointEx(HWND parent, POINT p, UINT flags) {
    Lock lk;
    Window* w = get_window(parent);
    if (!w) return nullptr;
    RECT cr = client_rect(w);
    // Outside the client area the answer is null; inside it, but on no child, the answer is the
    // parent.
    if (!PtInRect(&cr, p)) return nullptr;
    return child_at(w, p, flags)->handle();
}

HWND ChildWindowFromPoint(HWND parent, POINT p) {
    return ChildWindowFromPointEx(parent, p, CWP_ALL);
}

// ---- Text ----

BOOL SetWindowText(HWND h, LPCSTR text) {
    // Goes through a message, so a control can react to its new text or keep it in its own way.
    return (BOOL)SendMessage(h, WM_SETTEXT, 0, (LPARAM)text);
}

int GetWindowText(HWND h, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    // Terminated beforehand, in case the window is gone or its procedure does not answer.
    out[0] = 0;
    return (int)SendMessage(h, WM_GETTEXT, (WPARAM)size, (LPARAM)out);
}

int GetWindowTextLength(HWND h) {
    return (int)SendMessage(h, WM_GETTEXTLENGTH, 0, 0);
}

// ---- Focus, capture, activation ----

HWND SetFocus(HWND h) {
    HWND old;
    HWND top = nullptr;
    {
        Lock lk;
        Window* w = h ? get_window(h) : nullptr;
        if (h && !w) return nullptr;
        old = g_focus;
        if (old && !get_window(old)) old = nullptr;
        if (h == g_focus) return old;
        // Changed before the messages go out, so GetFocus already gives the new window inside
        // WM_KILLFOCUS.
        g_focus = h;
        if (w) {
            Window* t = toplevel_of(w);
            if (t->handle() != g_active) top = t->handle();
        }
    }
    if (old) send_message(old, WM_KILLFOCUS, (WPARAM)h, 0);
    if (h) send_message(h, WM_SETFOCUS, (WPARAM)old, 0);
    // Comes last: the focus then lies inside the window being activated, and the default
    // WM_ACTIVATE handling leaves it there.
    if (top) SetActiveWindow(top);
    return old;
}

HWND GetFocus() {
    Lock lk;
    return get_window(g_focus) ? g_focus : nullptr;
}

HWND SetCapture(HWND h) {
    HWND old;
    {
        Lock lk;
        if (h && !get_window(h)) return nullptr;
        old = get_window(g_capture) ? g_capture : nullptr;
        g_capture = h;
    }
    // Sent only on a real change; the loser learns the new holder from lParam, which is null when
    // the capture is released.
    if (old && old != h) send_message(old, WM_CAPTURECHANGED, 0, (LPARAM)h);
    return old;
}

BOOL ReleaseCapture() {
    SetCapture(nullptr);
    return TRUE;
}

HWND GetCapture() {
    Lock lk;
    return get_window(g_capture) ? g_capture : nullptr;
}

HWND SetActiveWindow(HWND h) {
    HWND old;
    {
        Lock lk;
        Window* w = h ? get_window(h) : nullptr;
        if (h && !w) return nullptr;
        if (w) {
            // Activation belongs to top-level windows, so a child stands for the one that contains
            // it.
            w = toplevel_of(w);
            h = w->handle();
        }
        old = get_window(g_active) ? g_active : nullptr;
        if (old == h) return old;
        g_active = h;
        if (Window* o = get_window(old)) {
            o->active = false;
            // The frame is redrawn at once, while `active` has its new value.
            draw_nonclient(o);
        }
        if (w) {
            w->active = true;
            draw_nonclient(w);
        }
    }
    if (old) send_message(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)h);
    if (h) send_message(h, WM_ACTIVATE, WA_ACTIVE, (LPARAM)old);
    return old;
}

HWND GetActiveWindow() {
    Lock lk;
    return get_window(g_active) ? g_active : nullptr;
}

BOOL SetForegroundWindow(HWND h) {
    if (!IsWindow(h)) return FALSE;
    SetActiveWindow(h);
    return TRUE;
}

HWND GetForegroundWindow() {
    return GetActiveWindow();
}

// ---- The default window procedure ----

LRESULT DefWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE: {
            const CREATESTRUCT* cs = (const CREATESTRUCT*)lp;
            Lock lk;
            Window* w = get_window(h);
            // The title is stored here, so a procedure that keeps WM_NCCREATE to itself starts
            // with an empty text.
            if (w && cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
            return TRUE;
        }
        case WM_SETTEXT: {
            Lock lk;
            Window* w = get_window(h);
            if (!w) return FALSE;
            w->text = lp ? (const char*)lp : "";
            // The text shows in the caption, so the frame is redrawn. The client area is not
            // invalidated.
            draw_nonclient(w);
            return TRUE;
        }
        case WM_GETTEXT: {
            Lock lk;
            Window* w = get_window(h);
            char* out = (char*)lp;
            // A size of 0 has to leave here, as the subtraction below would wrap around.
            if (!w || !out || wp == 0) return 0;
            size_t n = std::min(w->text.size(), (size_t)wp - 1);
            memcpy(out, w->text.data(), n);
            out[n] = 0;
            return (LRESULT)n;
        }
        case WM_GETTEXTLENGTH: {
            Lock lk;
            Window* w = get_window(h);
            return w ? (LRESULT)w->text.size() : 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // The pair is needed even though nothing is drawn: it clears the update region,
            // without which the window would be asked to paint again and again.
            BeginPaint(h, &ps);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH b;
            {
                Lock lk;
                Window* w = get_window(h);
                if (!w || !w->cls) return 0;
                // Copied under the lock and used after its release, since the drawing calls below
                // run without it.
                b = w->cls->wc.hbrBackground;
            }
            // 0 tells the sender that the background was not erased.
            if (!b) return 0;
            RECT r;
            GetClientRect(h, &r);
            FillRect((HDC)wp, &r, b);
            return 1;
        }
        case WM_SETCURSOR: {
            HWND parent = nullptr;
            HCURSOR cur = nullptr;
            {
                Lock lk;
                Window* w = get_window(h);
                if (!w) return FALSE;
                if (!is_toplevel(w)) parent = w->parent->handle();
                if (w->cls) cur = w->cls->wc.hCursor;
            }
            // The parent is asked first, and so on up the tree; TRUE from any of them means that
            // the cursor is settled.
            if (parent && SendMessage(parent, WM_SETCURSOR, wp, lp)) return TRUE;
            if ((SHORT)LOWORD(lp) == HTCLIENT) {
                if (cur) SetCursor(cur);
                return FALSE;
            }
            SetCursor(LoadCursor(nullptr, IDC_ARROW));
            return FALSE;
        }
        case WM_CLOSE:
            DestroyWindow(h);
            return 0;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            // The brush for a control whose parent did not choose one of its own.
            return default_ctlcolor(msg, (HDC)wp);
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE) {
                HWND f = GetFocus();
                // Gives the focus to an activated window, unless the window or one of its children
                // has it already.
                if (!f || (f != h && !IsChild(h, f))) SetFocus(h);
            }
            return 0;
        case WM_MOUSEWHEEL: {
            // An unused wheel turn climbs to the parent. The style test stops it at a top-level
            // window, where GetParent would give the owner.
            HWND p = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
            return p ? SendMessage(p, msg, wp, lp) : 0;
        }
        case WM_NCHITTEST: {
            Lock lk;
            Window* w = get_window(h);
            if (!w) return HTNOWHERE;
            POINT o = client_origin_screen(w);
            POINT p{GET_X_LPARAM(lp) - o.x, GET_Y_LPARAM(lp) - o.y};
            RECT c = client_rect(w);
            if (PtInRect(&c, p)) return HTCLIENT;
            RECT ci = client_in_window(w);
            // The top inset is frame plus caption and the left inset only the frame, so their
            // difference is the caption height. With insets of 23 and 3, p.y from -20 to -1 hits
            // the caption and the rows above it hit the frame.
            if (p.y < 0 && ((w->style & WS_CAPTION) == WS_CAPTION) && p.y >= -(ci.top - ci.left))
                return HTCAPTION;
            return HTBORDER;
        }
        default:
            return 0;
    }
}

// ---- Reset for tests ----

void win_reset_windows() {
    std::vector<HWND> tops;
    {
        Lock lk;
        ensure_desktop();
        // Collected first, since each DestroyWindow changes the list of children.
        for (Window* t : g_desktop->children) tops.push_back(t->handle());
    }
    // An owned window may have gone with its owner already; the call then just returns FALSE.
    for (HWND t : tops) DestroyWindow(t);
    Lock lk;
    // Must come after the windows are destroyed, as they point to their classes.
    g_classes.clear();
    // Makes the next class lookup register the system classes again.
    g_system_registered = false;
    g_focus = g_capture = g_active = nullptr;
    // Size and surface are made anew, as the screen metrics may have changed since the desktop was
    // built.
    g_desktop->rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    g_desktop->surface = make_surface(g_desktop->rect.right, g_desktop->rect.bottom, 32);
    std::fill(g_desktop->surface->own.begin(), g_desktop->surface->own.end(),
              cref_to_px(sys_colour(COLOR_BACKGROUND)));
}

void win_desktop_resized() {
    Lock lk;
    ensure_desktop();
    // Only the desktop changes; the other windows keep their places and sizes.
    g_desktop->rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    g_desktop->surface = make_surface(g_desktop->rect.right, g_desktop->rect.bottom, 32);
    std::fill(g_desktop->surface->own.begin(), g_desktop->surface->own.end(),
              cref_to_px(sys_colour(COLOR_BACKGROUND)));
}

void win_set_log_sink(void (*sink)(const char*)) {
    g_log_sink = sink;
}

int win_lock_held() {
    // Speaks for the calling thread only.
    return t_lock_depth > 0;
}

// Focus, capture and the active window for the input code. Caller holds g_mu.
namespace win {
HWND focus_window() {
    // The stored handle may belong to a destroyed window, which must read as none.
    return get_window(g_focus) ? g_focus : nullptr;
}
HWND capture_window() {
    return get_window(g_capture) ? g_capture : nullptr;
}
HWND active_window() {
    return get_window(g_active) ? g_active : nullptr;
}
void for_each_window(void (*fn)(Window*, void*), void* ctx) {
    // Includes the desktop and hidden windows. `fn` runs under the lock and must not create
    // windows, since a growing table would break this loop.
    for (auto& w : g_windows)
        if (w && w->alive) fn(w.get(), ctx);
}
}  // namespace win
