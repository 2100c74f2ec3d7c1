// Injected input (mouse and keys with hit testing, capture routing and double clicks), key state, cursors
// and recorded beeps.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/platform.h"
#include "platform/win/win_internal.h"

namespace win {
HWND focus_window();
HWND capture_window();
HWND active_window();
Window* window_at(POINT sp);
}  // namespace win

namespace {

// Keys with the characters they type without and with Shift; letters are their own capitals.
struct LayoutKey {
    UINT vk;
    char plain, shifted;
};
// Both lookups scan this table from the top. Space, Enter, Tab and Backspace have the same
// character in both columns, so they type the same with Shift.
constexpr LayoutKey k_layout[] = {
    {'0', '0', ')'},          {'1', '1', '!'},          {'2', '2', '@'},           {'3', '3', '#'},
    {'4', '4', '$'},          {'5', '5', '%'},          {'6', '6', '^'},           {'7', '7', '&'},
    {'8', '8', '*'},          {'9', '9', '('},          {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'},
    {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
    {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},     {VK_OEM_5, '\\', '|'},     {VK_OEM_6, ']', '}'},
    {VK_OEM_7, '\'', '"'},    {VK_SPACE, ' ', ' '},     {VK_RETURN, '\r', '\r'},   {VK_TAB, '\t', '\t'},
    {VK_BACK, '\b', '\b'},
};

}  // namespace

// Each row's plain character is tested before its shifted one, so a space is found without Shift.
// '!' matches the shifted column of the '1' row and gives key '1' with *shift_out true.
UINT win::layout_key(unsigned char c, bool* shift_out) {
    *shift_out = c >= 'A' && c <= 'Z';
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z') return c;
    // A line feed is typed as Enter; the table itself lists only '\r' for that key.
    if (c == '\n') return VK_RETURN;
    for (const LayoutKey& k : k_layout) {
        if (c == (unsigned char)k.plain) return k.vk;
        if (c == (unsigned char)k.shifted) {
            *shift_out = true;
            return k.vk;
        }
    }
    return 0;
}

int win::layout_char(UINT vk, bool shift) {
    if (vk >= 'A' && vk <= 'Z') return shift ? (int)vk : (int)(vk - 'A' + 'a');
    for (const LayoutKey& k : k_layout)
        if (k.vk == vk) return (unsigned char)(shift ? k.shifted : k.plain);
    return 0;
}

using namespace win;

namespace {

BYTE g_keys[256];  // bit 7: down
POINT g_cursor{0, 0};
UINT g_dblclk_ms = 500;
// The last press that could begin a double click. The defaults match no real press, because a
// press has a button of 0 or more.
struct LastPress {
    HWND hwnd = nullptr;
    int button = -1;
    uint32_t tick = 0;
    POINT pt{0, 0};
} g_last;
std::vector<UINT> g_beeps;

struct Cursor {
    HINSTANCE inst;
    std::string name;  // module cursors
    WORD id;           // system cursors (and module cursors added by number)
    int hot_x, hot_y;
};
// Appending to a deque leaves the existing elements in place, so those name pointers hold until
// win_reset_input clears it.
std::deque<Cursor> g_cursors;  // stable: win_cursor_name hands out its names
HCURSOR g_current = nullptr;
int g_show_count = 0;

struct SysCursor {
    WORD id;
    const char* name;
};
const SysCursor k_sys_cursors[] = {
    {32512, "ARROW"},    {32513, "IBEAM"},    {32514, "WAIT"},   {32515, "CROSS"},  {32516, "UPARROW"},
    {32642, "SIZENWSE"}, {32643, "SIZENESW"}, {32644, "SIZEWE"}, {32645, "SIZENS"}, {32646, "SIZEALL"},
    {32648, "NO"},       {32649, "HAND"},     {32651, "HELP"},
};

// An empty table means "not filled yet", so this must run before anything is appended; otherwise
// the system cursors would be left out. Caller holds g_mu.
void ensure_cursors() {
    if (!g_cursors.empty()) return;
    for (const SysCursor& s : k_sys_cursors) g_cursors.push_back(Cursor{nullptr, s.name, s.id, 0, 0});
}

// A handle is the table position plus one, which keeps null free for "no cursor": entry 0 has
// handle 1.
HCURSOR cursor_handle(size_t i) {
    return (HCURSOR)(uintptr_t)(i + 1);
}

bool key_down(UINT vk) {
    return (g_keys[vk & 0xFF] & 0x80) != 0;
}

// The modifier and button state stored with each queued input message. GetKeyState can later
// answer from it, even when the keys have changed before the message is retrieved.
BYTE mods_now() {
    BYTE m = 0;
    if (key_down(VK_SHIFT)) m |= WIN_MOD_SHIFT;
    if (key_down(VK_CONTROL)) m |= WIN_MOD_CONTROL;
    if (key_down(VK_MENU)) m |= WIN_MOD_ALT;
    if (key_down(VK_LBUTTON)) m |= WIN_MOD_LBUTTON;
    if (key_down(VK_RBUTTON)) m |= WIN_MOD_RBUTTON;
    if (key_down(VK_MBUTTON)) m |= WIN_MOD_MBUTTON;
    return m;
}

UINT mouse_keys() {
    UINT k = 0;
    if (key_down(VK_LBUTTON)) k |= MK_LBUTTON;
    if (key_down(VK_RBUTTON)) k |= MK_RBUTTON;
    if (key_down(VK_MBUTTON)) k |= MK_MBUTTON;
    if (key_down(VK_SHIFT)) k |= MK_SHIFT;
    if (key_down(VK_CONTROL)) k |= MK_CONTROL;
    return k;
}

// Queue a mouse message for the window that gets it. Caller holds g_mu.
void queue_mouse(UINT msg, WPARAM extra_wp, int button) {
    // A window with the capture gets the message wherever the cursor is. Otherwise the window
    // under the cursor gets it, and over the desktop or no window nothing is queued.
    HWND cap = capture_window();
    Window* w = cap ? get_window(cap) : window_at(g_cursor);
    if (!w || w == g_desktop || !w->thread) return;
    POINT o = client_origin_screen(w);
    POINT p{g_cursor.x - o.x, g_cursor.y - o.y};
    RECT cr = client_rect(w);
    int hit = HTCLIENT;
    // Under capture the hit stays HTCLIENT even outside the client area, so the window receives
    // real mouse messages, possibly with negative coordinates.
    if (!cap && !PtInRect(&cr, p)) {
        RECT ci = client_in_window(w);
        // The caption height is the client's top offset less the left border width. With the
        // client at (4, 23) in the window that is 19, so y from -19 to -1 is caption and -20 is
        // border.
        hit = (p.y < 0 && (w->style & WS_CAPTION) == WS_CAPTION && p.y >= -(ci.top - ci.left)) ? HTCAPTION
                                                                                               : HTBORDER;
    }
    HWND h = w->handle();
    if (button >= 0 && (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN)) {
        uint32_t now = plat_ticks();
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFFB to 5 is
        // 10 ms. The limit is exclusive, so at the default setting presses 500 ms apart are two
        // single clicks.
        bool dbl = g_last.hwnd == h && g_last.button == button && now - g_last.tick < g_dblclk_ms &&
                   abs(g_cursor.x - g_last.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                   abs(g_cursor.y - g_last.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 && w->cls &&
                   (w->cls->wc.style & CS_DBLCLKS);
        if (dbl) {
            msg += 2;  // WM_xBUTTONDOWN -> WM_xBUTTONDBLCLK
            // Forgetting the press makes a quick third one an ordinary button-down instead of a
            // second double click.
            g_last = LastPress{};
        } else {
            g_last = LastPress{h, button, now, g_cursor};
        }
    }
    QMsg q;
    q.kind = 1;
    q.mods = mods_now();
    q.hit = hit;
    if (hit != HTCLIENT) {
        // Outside the client area only the cursor message and a press's activation are delivered.
        q.m = MSG{h, WM_NULL, 0, 0, plat_ticks(), g_cursor};
        // Only a button-down sets `press`; moves and releases out here just carry the hit code.
        q.press = msg != WM_MOUSEMOVE && button >= 0 && msg != WM_LBUTTONUP && msg != WM_RBUTTONUP &&
                  msg != WM_MBUTTONUP;
        post_to(w->thread, q);
        return;
    }
    // Going through SHORT keeps the sign in the 16-bit halves: x = -5 is packed as 0xFFFB.
    LPARAM lp = MAKELPARAM((WORD)(SHORT)p.x, (WORD)(SHORT)p.y);
    q.m = MSG{h, msg, mouse_keys() | extra_wp, lp, plat_ticks(), g_cursor};
    post_to(w->thread, q);
}

// Goes to the focus window, or to the active one when there is no focus; a disabled window gets
// nothing. Caller holds g_mu and has already updated the key state, which is read here for Alt and
// the modifiers.
void queue_key(UINT vk, bool down) {
    HWND f = focus_window();
    if (!f) f = active_window();
    Window* w = get_window(f);
    if (!w || !w->thread || (w->style & WS_DISABLED)) return;
    bool alt = key_down(VK_MENU);
    UINT msg;
    // When Alt itself is released its state is already up, so the test on VK_MENU is what still
    // makes that a WM_SYSKEYUP.
    if (alt || vk == VK_MENU || vk == VK_F10)
        msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    else
        msg = down ? WM_KEYDOWN : WM_KEYUP;
    // Repeat count 1, with the key code in the scan code's place. 'A' going down gives 0x00410001;
    // its release adds the two top bits for 0xC0410001.
    LPARAM lp = 1 | ((LPARAM)(vk & 0xFF) << 16);
    if (alt) lp |= (LPARAM)1 << 29;
    if (!down) lp |= (LPARAM)0xC0000000u;
    QMsg q;
    q.kind = 2;
    q.mods = mods_now();
    q.m = MSG{f, msg, vk, lp, plat_ticks(), g_cursor};
    post_to(w->thread, q);
}

// A left or right modifier also writes the general code, because mods_now, mouse_keys and
// queue_key look only at that one.
void set_key(UINT vk, bool down) {
    BYTE v = down ? 0x80 : 0;
    g_keys[vk & 0xFF] = v;
    switch (vk) {
        case VK_LSHIFT:
        case VK_RSHIFT:
            g_keys[VK_SHIFT] = v;
            break;
        case VK_LCONTROL:
        case VK_RCONTROL:
            g_keys[VK_CONTROL] = v;
            break;
        case VK_LMENU:
        case VK_RMENU:
            g_keys[VK_MENU] = v;
            break;
        default:
            break;
    }
}

}  // namespace

void win_inject_mouse_move(int x, int y) {
    Lock lk;
    // The position is stored first, since queue_mouse does its hit test at g_cursor.
    g_cursor = POINT{x, y};
    queue_mouse(WM_MOUSEMOVE, 0, -1);
}

void win_inject_mouse_button(int button, BOOL down) {
    if (button < 0 || button > 2) return;
    static const UINT vks[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
    static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    Lock lk;
    // The state changes before the message is built, so a press includes its own button in the MK_
    // flags and a release does not.
    set_key(vks[button], down != 0);
    // Each button's up message is its down message plus one.
    queue_mouse(down ? downs[button] : downs[button] + 1, 0, button);
}

// Holds no lock here: each call takes g_mu itself, and the mutex is not recursive.
void win_inject_click(int x, int y, int button) {
    win_inject_mouse_move(x, y);
    win_inject_mouse_button(button, TRUE);
    win_inject_mouse_button(button, FALSE);
}

// The wheel goes to the focus window, not the one under the cursor, and is dropped without a
// focus. `delta` is signed in the high word (-120 becomes 0xFF88), and the position is in screen
// coordinates.
void win_inject_wheel(int delta) {
    Lock lk;
    HWND f = focus_window();
    Window* w = get_window(f);
    if (!w || !w->thread) return;
    QMsg q;
    q.kind = 2;
    q.mods = mods_now();
    q.m = MSG{f,
              WM_MOUSEWHEEL,
              MAKEWPARAM(mouse_keys(), (WORD)(SHORT)delta),
              MAKELPARAM((WORD)(SHORT)g_cursor.x, (WORD)(SHORT)g_cursor.y),
              plat_ticks(),
              g_cursor};
    post_to(w->thread, q);
}

void win_inject_key(UINT vk, BOOL down) {
    Lock lk;
    set_key(vk, down != 0);
    queue_key(vk, down != 0);
}

void win_inject_text(LPCSTR text) {
    if (!text) return;
    for (const char* p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        bool shift = false;
        UINT vk = layout_key(c, &shift);
        // Taken anew for each character, so other threads can run between characters and the
        // target window is looked up each time.
        Lock lk;
        if (!vk) {
            // Outside the key map: a packet key that carries the character.
            HWND f = focus_window();
            if (!f) f = active_window();
            Window* w = get_window(f);
            if (!w || !w->thread) continue;
            QMsg q;
            q.kind = 2;
            q.mods = mods_now();
            // The character travels in bits 16 to 23 of lParam: 0xE9 gives 0x00E90001. The key
            // state table is not touched.
            q.m = MSG{f, WM_KEYDOWN, VK_PACKET, 1 | ((LPARAM)c << 16), plat_ticks(), g_cursor};
            post_to(w->thread, q);
            q.m.message = WM_KEYUP;
            q.m.lParam |= (LPARAM)0xC0000000u;
            post_to(w->thread, q);
            continue;
        }
        bool had_shift = key_down(VK_SHIFT);
        // A capital typed without Shift held becomes four messages: Shift down, key down, key up,
        // Shift up.
        if (shift && !had_shift) {
            set_key(VK_SHIFT, true);
            queue_key(VK_SHIFT, true);
        }
        // Shift already held is lifted in the state only, with no messages, so that the queued key
        // carries the right modifiers. It is put back after the key.
        if (!shift && had_shift) set_key(VK_SHIFT, false);
        queue_key(vk, true);
        queue_key(vk, false);
        if (shift && !had_shift) {
            set_key(VK_SHIFT, false);
            queue_key(VK_SHIFT, false);
        }
        if (!shift && had_shift) set_key(VK_SHIFT, true);
    }
}

BOOL GetCursorPos(POINT* out) {
    if (!out) return FALSE;
    Lock lk;
    *out = g_cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    win_inject_mouse_move(x, y);
    return TRUE;
}

// The state as of the latest injected input, whether or not its message has been retrieved. Only
// the top bit is reported.
SHORT GetAsyncKeyState(int vk) {
    Lock lk;
    return key_down((UINT)vk) ? (SHORT)0x8000 : 0;
}

SHORT GetKeyState(int vk) {
    Lock lk;
    ThreadQ* q = cur_thread();
    if (q->has_sync) {
        // Shift, Control, Alt and the buttons as they were when the input retrieved last was given.
        BYTE bit = 0;
        switch ((UINT)vk) {
            case VK_SHIFT:
            case VK_LSHIFT:
            case VK_RSHIFT:
                bit = WIN_MOD_SHIFT;
                break;
            case VK_CONTROL:
            case VK_LCONTROL:
            case VK_RCONTROL:
                bit = WIN_MOD_CONTROL;
                break;
            case VK_MENU:
            case VK_LMENU:
            case VK_RMENU:
                bit = WIN_MOD_ALT;
                break;
            case VK_LBUTTON:
                bit = WIN_MOD_LBUTTON;
                break;
            case VK_RBUTTON:
                bit = WIN_MOD_RBUTTON;
                break;
            case VK_MBUTTON:
                bit = WIN_MOD_MBUTTON;
                break;
            default:
                break;
        }
        // Left and right variants share one bit in the snapshot. Keys without a bit fall through
        // to the current state below.
        if (bit != 0) return (q->sync_mods & bit) != 0 ? (SHORT)0x8000 : 0;
    }
    return key_down((UINT)vk) ? (SHORT)0x8000 : 0;
}

UINT GetDoubleClickTime() {
    Lock lk;
    return g_dblclk_ms;
}

BOOL SetDoubleClickTime(UINT ms) {
    Lock lk;
    // Zero restores the default of 500 ms.
    g_dblclk_ms = ms ? ms : 500;
    return TRUE;
}

BOOL MessageBeep(UINT type) {
    Lock lk;
    // The record stops growing at 100000 entries; later beeps still return TRUE but are not
    // counted.
    if (g_beeps.size() < 100000) g_beeps.push_back(type);
    return TRUE;
}

int win_beep_count(UINT type) {
    Lock lk;
    // 0xFFFFFFFF asks for the total over all types.
    if (type == 0xFFFFFFFFu) return (int)g_beeps.size();
    return (int)std::count(g_beeps.begin(), g_beeps.end(), type);
}

void win_beep_reset() {
    Lock lk;
    g_beeps.clear();
}

// ---- Cursors ----

HCURSOR win::system_cursor(WORD id) {
    // Takes no lock itself; LoadCursor must not be used in its place under g_mu, because it does
    // lock.
    ensure_cursors();
    for (size_t i = 0; i < g_cursors.size(); i++)
        if (!g_cursors[i].inst && g_cursors[i].id == id) return cursor_handle(i);
    return nullptr;
}

HCURSOR LoadCursor(HINSTANCE inst, LPCSTR name) {
    if (!name) return nullptr;
    Lock lk;
    ensure_cursors();
    for (size_t i = 0; i < g_cursors.size(); i++) {
        const Cursor& c = g_cursors[i];
        if (IS_INTRESOURCE(name)) {
            // A number finds the module's own cursor or a system one, whatever `inst` is. It must
            // be compared as a number, since such a `name` is not a readable pointer.
            if (c.id == (WORD)(uintptr_t)name && (c.inst == inst || !c.inst)) return cursor_handle(i);
        } else if (c.inst == inst && c.id == 0 && strcasecmp(c.name.c_str(), name) == 0) {
            return cursor_handle(i);
        }
    }
    return nullptr;
}

int win_add_cursor(HINSTANCE inst, LPCSTR name, int hot_x, int hot_y) {
    if (!name) return 0;
    // Must come before the lock, because LoadCursor takes g_mu too. For a module, a name or number
    // that already resolves is refused, including the number of a system cursor.
    if (LoadCursor(inst, name) && inst) return 0;
    Lock lk;
    ensure_cursors();
    if (IS_INTRESOURCE(name)) {
        // A cursor added by number is named after it: 101 becomes "#101".
        std::string label = std::to_string((uintptr_t)name);
        label.insert(label.begin(), '#');  // no literal + string: g++ 12 -O3 warns falsely about it
        g_cursors.push_back(Cursor{inst, label, (WORD)(uintptr_t)name, hot_x, hot_y});
    } else
        g_cursors.push_back(Cursor{inst, name, 0, hot_x, hot_y});
    return 1;
}

HCURSOR SetCursor(HCURSOR c) {
    Lock lk;
    HCURSOR old = g_current;
    g_current = c;
    return old;
}

HCURSOR GetCursor() {
    Lock lk;
    return g_current;
}

BOOL DestroyCursor(HCURSOR c) {
    Lock lk;
    size_t i = (size_t)(uintptr_t)c;
    // Only tells whether the handle is in range. The entry stays, because removing one would shift
    // the positions that other handles stand for.
    return i >= 1 && i <= g_cursors.size();
}

int ShowCursor(BOOL show) {
    Lock lk;
    // Returns the new count, which starts at 0 and may go negative: a first hide gives -1.
    g_show_count += show ? 1 : -1;
    return g_show_count;
}

LPCSTR win_cursor_name(HCURSOR c) {
    Lock lk;
    size_t i = (size_t)(uintptr_t)c;
    // Null and out-of-range handles give an empty string, never null.
    if (i < 1 || i > g_cursors.size()) return "";
    return g_cursors[i - 1].name.c_str();
}

// A destroyed window no longer takes part in double-click detection.
void win_forget_window(HWND h) {
    Lock lk;
    // Without this, the remembered press would outlive the window it was made on.
    if (g_last.hwnd == h) g_last = LastPress{};
}

void win_reset_input() {
    Lock lk;
    memset(g_keys, 0, sizeof g_keys);
    g_cursor = POINT{0, 0};
    g_dblclk_ms = 500;
    g_last = LastPress{};
    g_beeps.clear();
    // Invalidates all cursor handles and name pointers given out. The next lookup refills the
    // system cursors; module cursors have to be added again.
    g_cursors.clear();
    g_current = nullptr;
    g_show_count = 0;
}
