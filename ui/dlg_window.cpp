// The framework's window routines: centring and rectangles in a parent's or any window's coordinates.
#include "ui/dlg.h"

namespace {

// Nearest a centred window comes to its parent's left and top edge.
constexpr int UI_CENTRE_MARGIN = 5;

}  // namespace

// Centres on the parent's client area, or on the desktop when there is no parent. A window 300
// wide in a client area 800 wide gets x = 400 - 150 = 250.
void ui_centre_window(HWND window) {
    if (!window || !IsWindow(window)) return;
    HWND parent = GetParent(window);
    RECT area{};
    GetClientRect(parent ? parent : GetDesktopWindow(), &area);
    RECT own{};
    GetWindowRect(window, &own);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    int x = (area.right - area.left) / 2 - width / 2;
    int y = (area.bottom - area.top) / 2 - height / 2;
    // A child is positioned relative to its parent, but other windows use screen coordinates. With
    // the parent's left edge at 100, the 250 above becomes 350.
    if (!(GetWindowLongPtr(window, GWL_STYLE) & WS_CHILD) && parent) {
        RECT outer{};
        GetWindowRect(parent, &outer);
        x += outer.left;
        y += outer.top;
    }
    // A window larger than the area would start at a negative offset; the margin keeps its top
    // left corner reachable.
    if (x < UI_CENTRE_MARGIN) x = UI_CENTRE_MARGIN;
    if (y < UI_CENTRE_MARGIN) y = UI_CENTRE_MARGIN;
    MoveWindow(window, x, y, width, height, TRUE);
}

// Bit 0 of `flags` asks for the normal placement, which holds even while the window is minimised
// or maximised. If that fails, the current rectangle is used. An invalid window gives 0 and an
// empty rectangle.
int ui_child_rect_ex(HWND window, RECT* rect_out, int flags) {
    SetRectEmpty(rect_out);
    if (!window || !IsWindow(window)) return 0;
    if (flags & 1) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (GetWindowPlacement(window, &placement)) {
            *rect_out = placement.rcNormalPosition;
            return 1;
        }
    }
    GetWindowRect(window, rect_out);
    POINT origin{0, 0};
    HWND parent = GetParent(window);
    if (parent) ClientToScreen(parent, &origin);
    // Subtracting the client origin turns screen into parent coordinates: left edge 350 with the
    // origin at 100 gives 250.
    OffsetRect(rect_out, -origin.x, -origin.y);
    return 1;
}

int ui_child_rect(HWND window, RECT* rect_out) {
    return ui_child_rect_ex(window, rect_out, 0);
}

int ui_window_rect_in(HWND window, HWND reference, RECT* rect_out) {
    SetRectEmpty(rect_out);
    if (!window || !IsWindow(window)) return 0;
    GetWindowRect(window, rect_out);
    POINT origin{0, 0};
    // With a null reference the origin stays 0,0 and the result is in screen coordinates.
    if (reference) ClientToScreen(reference, &origin);
    OffsetRect(rect_out, -origin.x, -origin.y);
    return 1;
}

HWND ui_find_captioned_ancestor(HWND window) {
    for (HWND w = window ? GetParent(window) : nullptr; w; w = GetParent(w)) {
        // Either style bit is enough, so an ancestor with only a thin border also matches. The
        // search starts at the parent, never at the window itself.
        if (GetWindowLongPtr(w, GWL_STYLE) & (WS_BORDER | WS_DLGFRAME)) return w;
    }
    return nullptr;
}
