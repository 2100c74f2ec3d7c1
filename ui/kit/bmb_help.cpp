/*
 * Creates, sizes, paints and destroys the small pop-up that shows a line of text beside a button.
 * bmb_show_help removes the old tip, builds and measures a new one and records it in
 * bmb_help_window; bmb_help_wndproc paints it and clears that pointer when the window goes. The
 * window class has to be registered before a tip can be created. The flags kept here can make
 * bmb_help_delay return 0.
 */
#include "ui/kit/bmb_help.h"

#include <cstring>

#include "ui/kit/kit.h"

HWND bmb_help_window = nullptr;

namespace {

uint16_t g_help_flags = 0;

void select_font(HDC dc) {
    // Measuring and painting both select the font here, so the tip is sized in the font it is
    // drawn in.
    if (bmb_font) SelectObject(dc, bmb_font);
}

void paint_tip(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return;
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_INFOBK + 1)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, GetSysColor(COLOR_INFOBK));
    SetBkMode(dc, TRANSPARENT);
    select_font(dc);
    char text[BMB_HELP_PAINT_MAX + 1] = "";
    GetWindowText(window, text, sizeof text);
    ExtTextOut(dc, 4, 2, ETO_CLIPPED, &client, text, static_cast<UINT>(std::strlen(text)), nullptr);
    // Takes bmb_font out of the DC before the DC is given back.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, client.right - 1, 0);
    LineTo(dc, client.right - 1, client.bottom - 1);
    LineTo(dc, 0, client.bottom - 1);
    LineTo(dc, 0, 0);
    EndPaint(window, &ps);
}

}  // namespace

int bmb_help_register_class(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = bmb_help_wndproc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = BMB_HELP_CLASS;
    if (RegisterClass(&wc)) return 1;
    // A repeated registration fails in RegisterClass, but finding the class already present still
    // counts as success.
    WNDCLASS existing{};
    return GetClassInfo(instance, BMB_HELP_CLASS, &existing) ? 1 : 0;
}

uint16_t bmb_set_help_flags(uint16_t flags) {
    uint16_t old = g_help_flags;
    g_help_flags = flags;
    return old;
}

uint16_t bmb_help_flags() {
    return g_help_flags;
}

UINT bmb_help_delay(uint32_t now) {
    if (g_help_flags & BMB_HELP_OFF) return 0;
    // The unsigned difference survives tick wrap-around: 0x64 - 0xFFFFFF00 is 356, which gives
    // 200.
    return now - bmb_hover_end < 1000 ? 200 : 1000;
}

void bmb_hide_help() {
    HWND tip = bmb_help_window;
    // Cleared before DestroyWindow, whose WM_DESTROY reaches bmb_help_wndproc before the call
    // returns.
    bmb_help_window = nullptr;
    if (tip) DestroyWindow(tip);
}

HWND bmb_show_help(HWND button, const char* text) {
    SendMessage(button, BMB_HIDEHELP, 0, 0);
    // A button that does not answer BMB_HIDEHELP still leaves one tip only.
    bmb_hide_help();
    HWND desktop = GetDesktopWindow();
    RECT screen;
    GetClientRect(desktop, &screen);
    RECT rect;
    GetWindowRect(button, &rect);
    const int x = rect.left;
    const int top = rect.top - screen.top;
    // On a desktop 900 high, a top of 400 gives y 379; a top of 100 with a bottom of 122 gives
    // 128.
    const int y = top > (screen.bottom - screen.top) / 3 ? rect.top - 21 : rect.bottom + 6;
    // A child of the desktop is a top-level window: this window system makes those as pop-ups.
    HWND tip = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, BMB_HELP_CLASS, text ? text : "", WS_POPUP, x,
                              y, 80, 15, desktop, nullptr, kit_state.class_instance, nullptr);
    if (!tip) return nullptr;
    HDC dc = GetDC(tip);
    SIZE extent{0, 0};
    TEXTMETRIC tm{};
    if (dc) {
        select_font(dc);
        const char* t = text ? text : "";
        GetTextExtentPoint32(dc, t, static_cast<int>(std::strlen(t)), &extent);
        GetTextMetrics(dc, &tm);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        ReleaseDC(tip, dc);
    }
    // The text is painted at x 4, so the 8 extra pixels leave 4 on each side.
    SetWindowPos(tip, nullptr, 0, 0, extent.cx + 8, extent.cy + tm.tmExternalLeading + 6,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(tip, SW_SHOWNOACTIVATE);
    bmb_help_window = tip;
    return tip;
}

LRESULT bmb_help_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // BeginPaint has validated the window by then, so DefWindowProc finds nothing left to paint.
    if (message == WM_PAINT) paint_tip(window);
    if (message == WM_DESTROY && bmb_help_window == window) bmb_help_window = nullptr;
    return DefWindowProc(window, message, wparam, lparam);
}

void bmb_help_reset_for_tests() {
    bmb_hide_help();
    g_help_flags = 0;
    bmb_font = nullptr;
    bmb_hover_end = 0;
}
