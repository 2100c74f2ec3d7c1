// A host window for the standard controls' tests: it records the WM_COMMAND notifications its children send,
// and drives them with injected clicks, keys and text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win.h"

// Collects what child controls report to a host window and turns short calls into injected input,
// so a test can act on a control and then check its notes, text or pixels. Each test starts with a
// reset and a fresh visible host; make() places controls in it, and the host's window procedure
// appends their messages to two lists that SetUp empties. The input helpers pump messages before
// they return, so a check can follow directly.
struct CtlNote {
    HWND from;
    int id;
    UINT code;
};

class CtlTest : public ::testing::Test {
protected:
    // Static because host_proc is a plain callback with no fixture object to reach; the list
    // therefore outlives each test and must be cleared in SetUp.
    static std::vector<CtlNote>& notes() {
        static std::vector<CtlNote> n;
        return n;
    }
    static std::vector<MSG>& scrolls() {
        static std::vector<MSG> s;
        return s;
    }
    static LRESULT host_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        // The id is the low word, 0 to 65535, so a control made with id -1 is noted as 65535 and
        // count() would not find it under -1.
        if (m == WM_COMMAND) notes().push_back(CtlNote{(HWND)l, LOWORD(w), HIWORD(w)});
        // The MSG's window field holds the sender from lParam, not the host that received the
        // message.
        if (m == WM_VSCROLL || m == WM_HSCROLL) scrolls().push_back(MSG{(HWND)l, m, w, l, 0, {0, 0}});
        return DefWindowProc(h, m, w, l);
    }

    void SetUp() override {
        // Comes first because registering a class name twice fails, and "CtlHost" is registered
        // again for every test.
        win_test_reset();
        notes().clear();
        scrolls().clear();
        WNDCLASS wc{};
        wc.lpfnWndProc = host_proc;
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = "CtlHost";
        ASSERT_TRUE(RegisterClass(&wc));
        host_ = CreateWindowEx(0, "CtlHost", "", WS_POPUP | WS_VISIBLE, 40, 40, 480, 360, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_TRUE(host_);
        font_ = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
        win_pump();
    }
    void TearDown() override { win_test_reset(); }

    HWND make(const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id,
              DWORD ex = 0) {
        HWND c = CreateWindowEx(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, host_,
                                (HMENU)(intptr_t)id, nullptr, nullptr);
        // Sent before the pump, so the paint handled there already uses this font.
        if (c) SendMessage(c, WM_SETFONT, (WPARAM)font_, FALSE);
        win_pump();
        return c;
    }
    // A left click at (x, y) of the window's client area.
    void click(HWND c, int x, int y) {
        POINT p{x, y};
        // Injection takes screen coordinates: in a borderless control at (10, 10) of the host,
        // whose origin is (40, 40), the point (5, 5) becomes (55, 55).
        ClientToScreen(c, &p);
        win_inject_click(p.x, p.y, 0);
        win_pump();
    }
    // Leaves the button down; follow with move() for a drag and end with release().
    void press(HWND c, int x, int y) {
        POINT p{x, y};
        ClientToScreen(c, &p);
        win_inject_mouse_move(p.x, p.y);
        win_inject_mouse_button(0, TRUE);
        win_pump();
    }
    void move(HWND c, int x, int y) {
        POINT p{x, y};
        ClientToScreen(c, &p);
        win_inject_mouse_move(p.x, p.y);
        win_pump();
    }
    void release() {
        win_inject_mouse_button(0, FALSE);
        win_pump();
    }
    void key(UINT vk) {
        win_inject_key(vk, TRUE);
        win_inject_key(vk, FALSE);
        win_pump();
    }
    // A key with Control (or Shift) held.
    void chord(UINT modifier, UINT vk) {
        win_inject_key(modifier, TRUE);
        // key() pumps while the modifier is still down, so the control handles the key with it
        // held.
        key(vk);
        win_inject_key(modifier, FALSE);
        win_pump();
    }
    void type(const char* text) {
        win_inject_text(text);
        win_pump();
    }
    // Typed input: plain characters, and {NAME} for a key, {S-NAME} with Shift, {C-NAME} with Control
    // (NAME: LEFT RIGHT UP DOWN HOME END PRIOR NEXT BACK DEL ENTER TAB ESC INS, or one letter).
    void play(const char* script) {
        struct Named {
            const char* name;
            UINT vk;
        };
        // Names match in upper case only; F4 and SPACE are accepted too.
        static const Named names[] = {
            {"LEFT", VK_LEFT},  {"RIGHT", VK_RIGHT}, {"UP", VK_UP},        {"DOWN", VK_DOWN},
            {"HOME", VK_HOME},  {"END", VK_END},     {"PRIOR", VK_PRIOR},  {"NEXT", VK_NEXT},
            {"BACK", VK_BACK},  {"DEL", VK_DELETE},  {"ENTER", VK_RETURN}, {"TAB", VK_TAB},
            {"ESC", VK_ESCAPE}, {"INS", VK_INSERT},  {"F4", VK_F4},        {"SPACE", VK_SPACE}};
        std::string plain;
        for (const char* p = script; *p;) {
            if (*p != '{') {
                plain += *p++;
                continue;
            }
            // Pending text goes out before the key to keep the script's order: "ab{LEFT}c" types
            // ab, presses LEFT, then types c.
            if (!plain.empty()) type(plain.c_str()), plain.clear();
            const char* end = strchr(p, '}');
            // A '{' always opens a token, so it can't be typed literally; without a closing '}'
            // the test fails and play() stops here.
            ASSERT_TRUE(end) << script;
            std::string tok(p + 1, (size_t)(end - p - 1));
            p = end + 1;
            UINT mod = 0;
            if (tok.size() > 2 && tok[1] == '-') {
                // Any prefix letter other than S counts as Control.
                mod = tok[0] == 'S' ? VK_SHIFT : VK_CONTROL;
                tok = tok.substr(2);
            }
            UINT vk = 0;
            for (const Named& n : names)
                if (tok == n.name) vk = n.vk;
            // Virtual key codes of letters and digits equal their upper-case ASCII codes, so {C-a}
            // and {C-A} are the same.
            if (!vk && tok.size() == 1) vk = (UINT)toupper((unsigned char)tok[0]);
            ASSERT_TRUE(vk) << tok;
            if (mod)
                chord(mod, vk);
            else
                key(vk);
        }
        if (!plain.empty()) type(plain.c_str());
    }
    std::string text(HWND c) {
        int n = GetWindowTextLength(c);
        std::string s((size_t)n + 1, '\0');
        int got = GetWindowText(c, s.data(), n + 1);
        // Drops the terminator, which needed the extra byte above.
        s.resize((size_t)got);
        return s;
    }
    int count(UINT code, int id) {
        int n = 0;
        for (const CtlNote& c : notes())
            if (c.code == code && c.id == id) ++n;
        return n;
    }
    // The control's pixels (0x00RRGGBB) as last painted.
    std::vector<uint32_t> pixels(HWND c, int* w, int* h) {
        std::vector<uint32_t> px(480 * 360);
        int n = win_copy_window_pixels(c, px.data(), (int)px.size(), w, h);
        px.resize((size_t)(n > 0 ? n : 0));
        return px;
    }
    uint32_t pixel(HWND c, int x, int y) {
        int w = 0, h = 0;
        std::vector<uint32_t> px = pixels(c, &w, &h);
        // No 0x00RRGGBB pixel can equal this value, so it marks a point outside the copy.
        if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFF;
        return px[(size_t)y * w + x];
    }
    static uint32_t sys_px(int colour) {
        COLORREF c = GetSysColor(colour);
        // COLORREF keeps red in the low byte, so pure red 0x0000FF becomes 0xFF0000 to match
        // pixels().
        return ((uint32_t)GetRValue(c) << 16) | ((uint32_t)GetGValue(c) << 8) | GetBValue(c);
    }
    // The box around the pixels that are neither of the two given colours; false when there are none.
    bool ink_box(HWND c, uint32_t bg1, uint32_t bg2, RECT* box) {
        int w = 0, h = 0;
        std::vector<uint32_t> px = pixels(c, &w, &h);
        // The box starts inverted so that the first ink pixel sets all four sides; it stays
        // inverted when false is returned.
        bool any = false;
        *box = RECT{w, h, 0, 0};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t p = px[(size_t)y * w + x];
                if (p == bg1 || p == bg2) continue;
                any = true;
                box->left = std::min<LONG>(box->left, x);
                box->top = std::min<LONG>(box->top, y);
                // Right and bottom are exclusive: a lone pixel at (3, 5) gives {3, 5, 4, 6}.
                box->right = std::max<LONG>(box->right, x + 1);
                box->bottom = std::max<LONG>(box->bottom, y + 1);
            }
        return any;
    }

    HWND host_ = nullptr;
    // A stock object, so it needs no DeleteObject.
    HFONT font_ = nullptr;
};
