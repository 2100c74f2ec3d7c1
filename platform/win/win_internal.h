// Internals shared by the window system's files: the one lock, the handle tables, windows, thread queues,
// surfaces, regions and device contexts. Everything here is guarded by g_mu unless said otherwise.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/win.h"

namespace win {

// ---- The lock ----

extern std::mutex g_mu;
extern thread_local int t_lock_depth;

// Scoped hold of g_mu; counts the depth so that callbacks can assert the lock is not held.
struct Lock {
    std::unique_lock<std::mutex> lk;
    Lock() : lk(g_mu) { ++t_lock_depth; }
    ~Lock() {
        if (lk.owns_lock()) --t_lock_depth;
    }
    void unlock() {
        --t_lock_depth;
        lk.unlock();
    }
    void lock() {
        lk.lock();
        ++t_lock_depth;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Every call out of the layer (window, timer and enumeration procedures, hooks) is checked here, in every
// build: a callback under the layer's lock would deadlock as soon as it called back in.
[[noreturn]] void lock_held_abort(const char* file, int line);
#define WIN_ASSERT_UNLOCKED() \
    ((::win::t_lock_depth == 0) ? (void)0 : ::win::lock_held_abort(__FILE__, __LINE__))

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Regions: sets of disjoint rectangles ----

struct Region {
    std::vector<RECT> rects;
    bool empty() const { return rects.empty(); }
    void clear() { rects.clear(); }
    void add(const RECT& r);
    void subtract(const RECT& r);
    void intersect(const RECT& r);
    void intersect(const Region& other);
    void offset(int dx, int dy);
    RECT bounds() const;
    bool contains(int x, int y) const;
};

bool rect_empty(const RECT& r);
RECT rect_intersect(const RECT& a, const RECT& b);

// ---- Surfaces: 32-bit pixels 0xAARRGGBB (BGRA bytes), also used for monochrome bitmaps (black/white) ----

struct Surface {
    int w = 0, h = 0;
    int bpp = 32;  // 32, or 1 for a monochrome bitmap (pixels then only 0x000000 or 0xFFFFFF)
    std::vector<uint32_t> own;
    uint32_t* px = nullptr;  // own.data(), or the DIB section's memory
    bool dib = false;        // a DIB section: px is handed to the caller
    bool bottom_up = false;  // a DIB section with positive height: row 0 of px is the bottom row
    uint32_t* row(int y) { return px + (size_t)(bottom_up ? h - 1 - y : y) * w; }
    uint32_t& at(int x, int y) { return row(y)[x]; }
};
std::shared_ptr<Surface> make_surface(int w, int h, int bpp);

// COLORREF (0x00BBGGRR) and pixel (0x00RRGGBB) conversions.
inline uint32_t cref_to_px(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF px_to_cref(uint32_t p) {
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

// ---- Threads and queues ----

struct SendReq;

struct QMsg {
    MSG m;
    int kind = 0;  // 0 posted, 1 mouse input (WM_SETCURSOR first), 2 key input
    int hit = HTCLIENT;
    bool press = false;  // a button press outside the client area (activation only)
    BYTE mods = 0;       // input: the keys down when it was given (WIN_MOD_*)
};
constexpr BYTE WIN_MOD_SHIFT = 1, WIN_MOD_CONTROL = 2, WIN_MOD_ALT = 4, WIN_MOD_LBUTTON = 8,
               WIN_MOD_RBUTTON = 16, WIN_MOD_MBUTTON = 32;

struct ThreadQ {
    DWORD id = 0;
    bool alive = true;
    std::condition_variable cv;
    std::deque<QMsg> posted;
    std::deque<SendReq*> sent;
    bool quit = false;
    int quit_code = 0;
    bool full_reported = false;
    uint64_t wake_seq = 0;  // bumped by every wake-up
    std::vector<WIN_MODAL*> modals;
    bool has_sync = false;  // GetKeyState answers from the last input message retrieved
    BYTE sync_mods = 0;
    void (*idle)(WIN_MODAL*, void*) = nullptr;
    void* idle_ctx = nullptr;
};

struct SendReq {
    HWND hwnd;
    UINT msg;
    WPARAM w;
    LPARAM l;
    LRESULT result = 0;
    bool done = false;
    ThreadQ* from = nullptr;
};

// The calling thread's queue, made on first use. Caller holds g_mu.
ThreadQ* cur_thread();
std::shared_ptr<ThreadQ> cur_thread_ref();
void wake(ThreadQ* q);

// ---- Classes and windows ----

struct Class {
    ATOM atom = 0;
    std::string name;
    WNDCLASS wc{};
    std::vector<LONG_PTR> extra;
    int windows = 0;
    bool system = false;
};

struct Window {
    uint32_t gen = 0;
    bool alive = false;
    bool destroying = false;
    uint32_t index = 0;
    Class* cls = nullptr;
    WNDPROC proc = nullptr;
    HINSTANCE inst = nullptr;
    DWORD style = 0, exstyle = 0;
    LONG_PTR id = 0, userdata = 0;
    std::string text;
    Window* parent = nullptr;  // the desktop for top-level windows
    Window* owner = nullptr;
    std::vector<Window*> children;  // bottom to top
    RECT rect{};                    // window rectangle in parent client coordinates (screen for top-level)
    std::vector<LONG_PTR> extra;
    Region update;  // client coordinates
    bool erase = false;
    uint64_t validations = 0;
    ThreadQ* thread = nullptr;
    std::shared_ptr<ThreadQ> thread_ref;
    std::shared_ptr<Surface> surface;  // top-level windows and the desktop
    bool active = false;
    HWND handle() const;
};

// System classes: the classes the layer provides itself (the dialog class, the standard controls). Each
// is listed once, at static initialisation: `static int reg = add_system_class({...});` (the standard
// controls from one table in win_controls.cpp). They
// are registered, with their fixed atoms (0: a fresh one), the first time the class table is searched and
// again after win_test_reset; UnregisterClass refuses them.
struct SystemClass {
    const char* name;
    ATOM atom;
    WNDPROC proc;
    UINT style;
    int wnd_extra;
    int background;  // COLOR_x + 1, or 0 for none
    WORD cursor;     // a system cursor id (32512 the arrow), or 0
};
int add_system_class(const SystemClass& c);
// The handle of a system cursor (IDC_* id); null when unknown. Caller holds g_mu.
HCURSOR system_cursor(WORD id);

// The keyboard layout that typed text (win_inject_text) and key translation (TranslateMessage) share: US
// keys for letters, digits, punctuation, space, Enter, Tab and Backspace. Pure: may be called under g_mu.
// The key that types character `c`, with *shift_out set when Shift is held for it; 0 for one no key types.
UINT layout_key(unsigned char c, bool* shift_out);
// The character that key `vk` types with or without Shift; 0 for a key that types none.
int layout_char(UINT vk, bool shift);

extern Window* g_desktop;
void ensure_desktop();
int screen_bpp();

// Resolve a handle (null when invalid or destroyed). Caller holds g_mu.
Window* get_window(HWND h);
bool is_toplevel(const Window* w);
Window* toplevel_of(Window* w);
// Offsets: client origin of w relative to its top-level surface and to the screen; the window rect's
// origin in the top-level surface.
POINT client_origin_in_top(Window* w);
POINT client_origin_screen(Window* w);
POINT window_origin_in_top(Window* w);
RECT client_rect(const Window* w);       // (0, 0, cw, ch)
RECT client_in_window(const Window* w);  // client area relative to the window rectangle
bool visible(const Window* w);
// The part of w (client or whole window) that can show, in its top-level surface's coordinates.
Region visible_region(Window* w, bool whole_window);
// Invalidate a rectangle of the screen area inside top-level `top` (surface coordinates) in every window.
void invalidate_area(Window* top, const RECT& r);
void invalidate_window(Window* w, const RECT* r, bool erase);
// Draw the frame and caption of a window that has them. Caller holds g_mu.
void draw_nonclient(Window* w);
// Compose the virtual screen into a surface. Caller holds g_mu.
std::shared_ptr<Surface> compose_screen();

// ---- Calling out ----

LRESULT call_proc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM w, LPARAM l);
LRESULT send_message(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
bool post_to(ThreadQ* q, const QMsg& m);  // caller holds g_mu

// ---- GDI ----

enum ObjType { OBJT_NONE = 0, OBJT_PEN = 1, OBJT_BRUSH = 2, OBJT_FONT = 3, OBJT_BITMAP = 4, OBJT_DC = 5 };

struct Font {
    LOGFONT lf{};
    bool bold = false;
};

struct GdiObj {
    uint32_t gen = 0;
    bool alive = false;
    bool stock = false;
    int type = OBJT_NONE;
    int selected = 0;  // number of DCs it is selected into
    // pen
    DWORD pen_style = PS_SOLID;
    int pen_width = 1;
    COLORREF colour = 0;
    // brush
    bool null_brush = false;
    // font
    Font font;
    // bitmap
    std::shared_ptr<Surface> surf;
};

struct DcState {
    HGDIOBJ pen, brush, font, bitmap;
    COLORREF text, bk;
    int bkmode, rop2, stretch;
    UINT align;
    POINT cur, vporg;
    bool has_clip;
    Region clip;
};

struct Dc {
    uint32_t gen = 0;
    bool alive = false;
    int kind = 0;  // 1 window client, 2 whole window, 3 screen, 4 memory
    HWND hwnd = nullptr;
    std::shared_ptr<Surface> surf;
    POINT base{};  // device position of the client origin (before the viewport origin)
    Region sys;    // system clip in device coordinates
    DcState st{};
    std::vector<DcState> saved;
    int bpp = 32;
};

Dc* get_dc(HDC h);
HDC new_dc(int kind, HWND hwnd, std::shared_ptr<Surface> surf, POINT base, Region sys);
void free_dc(HDC h);
void gdi_reset();
COLORREF nearest(int bpp, COLORREF c);
HBRUSH sys_brush(int index);
COLORREF sys_colour(int index);
void fill_rect_px(Dc* dc, RECT r, uint32_t px);  // device coordinates, clipped
void draw_text_px(Dc* dc, int x, int y, const char* s, int n, bool bold, uint32_t fg, const RECT* clip);

// ---- Text (win_font.cpp) ----

struct FtFace;
// A font resolved for drawing: a FreeType face at a pixel size, or the built-in font (ft null). The
// defaults are the built-in font's metrics.
struct TextFont {
    FtFace* ft = nullptr;
    bool bold = false, italic = false, underline = false;
    bool fake_bold = false;  // bold asked for, the bold file missing: drawn twice, one pixel apart
    bool fixed = true;
    int height = 13, ascent = 10, internal_leading = 0, ave = 6, max_adv = 6;
};
const LOGFONT* dc_logfont(Dc* d);  // win_gdi.cpp: the selected font, null for the stock system font
TextFont text_font(const LOGFONT* lf);
TextFont dc_text_font(Dc* d);
int text_advance(const TextFont& t, unsigned char c);
int text_width(const TextFont& t, const char* s, int n);
void draw_text_run(Dc* d, const TextFont& t, int x, int y, const char* s, int n, uint32_t fg,
                   const RECT* clip, const int* dx);
// The mnemonic of a text with '&' prefixes: the index in `s` of the character after the first '&' that is
// not part of "&&" (a literal '&'), or -1 when there is none (no such '&', or it ends the text or stands
// before a control character). DrawText underlines that character and the dialog manager's Alt keys find it.
int prefix_index(const char* s, int n);
void clipboard_reset();  // win_clipboard.cpp: empty and closed
void msgbox_reset();     // win_msgbox.cpp: no script, no record
void filedlg_reset();    // win_filedlg.cpp: no script, no record
void help_reset();       // win_help.cpp: no script, no record
void strings_reset();    // win_strings.cpp: no string loaders
void font_reset();       // forget the faces, default font directory, files used
void dialog_reset();     // win_dialog.cpp: no template tables, no dialog records
// Keys a dialog takes before the dialog manager's own: IsDialogMessage(dialog, msg) hands each message to
// `filter` first, and a true answer means it was handled (the property sheet's page keys). Null removes it.
void dialog_set_key_filter(HWND dialog, bool (*filter)(HWND dialog, const MSG* msg));
// The default answer to WM_CTLCOLOR* (DefWindowProc and DefDlgProc): edit fields and lists in the window
// colours, everything else on the button face; sets the DC's text and background colours.
LRESULT default_ctlcolor(UINT msg, HDC hdc);

}  // namespace win
