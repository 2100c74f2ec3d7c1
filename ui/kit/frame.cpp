/*
 * Draws a two-pixel 3-D border as a window of its own and puts such windows where other controls
 * stand. Creation over a dialog item finds the item, converts its place to parent coordinates,
 * makes sure the window classes are registered and then creates the disabled child. From there the
 * window procedure does the work: it paints the border from the style bits and fills the
 * background unless the options word, kept in the window's extra bytes, forbids it.
 */
#include "ui/kit/frame.h"

#include "ui/kit/gfx.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"

namespace {

int lv_frame_ensure_registered(HWND parent) {
    if (lv_classes_registered()) return 1;
    // The kit's own instance is preferred; the parent's is only the fallback.
    HINSTANCE instance = kit_state.class_instance;
    if (!instance && parent) instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(parent, GWLP_HINSTANCE));
    return lv_register_classes(instance);
}

// Draws the polyline through `points` (the last point excluded) with a new solid pen of `colour` selected in
// place of the previous one; the previous one is deleted unless it is the pen the context held before.
void lv_frame_lines(HDC dc, const POINT* points, int count, COLORREF colour, HPEN* current) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    SelectObject(dc, pen);
    // Deleted only after the new pen has replaced it, because a pen must not be deleted while
    // selected. On the first call `*current` is null, so the context's own pen is left alone.
    if (*current) DeleteObject(*current);
    *current = pen;
    MoveToEx(dc, points[0].x, points[0].y, nullptr);
    for (int i = 1; i < count; ++i) LineTo(dc, points[i].x, points[i].y);
}

}  // namespace

int lv_frame_register(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = lv_frame_proc;
    // Room for the options word, read and written at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    wc.lpszClassName = LV_FRAME_CLASS;
    if (RegisterClass(&wc)) return 1;
    // The frame class stays registered when the list view's class is unregistered and registered again.
    WNDCLASS existing{};
    return GetClassInfo(instance, LV_FRAME_CLASS, &existing) ? 1 : 0;
}

LRESULT lv_frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtr(window, 0, 0);
            ShowWindow(window, SW_SHOW);
            break;
        case WM_SIZE:
            InvalidateRect(window, nullptr, FALSE);
            break;
        case WM_ERASEBKGND: {
            if (GetWindowLongPtr(window, 0) & FRAME_OPT_NO_ERASE) return 1;
            RECT client;
            GetClientRect(window, &client);
            gfx_fill(reinterpret_cast<HDC>(wparam), &client, GetSysColor(COLOR_BTNFACE));
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            if (dc) {
                RECT client;
                GetClientRect(window, &client);
                lv_frame_draw(dc, &client, static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE)));
            }
            EndPaint(window, &ps);
            break;
        }
        // Only stores the word; it shows its effect at the next background erase.
        case FRAME_MSG_OPTIONS:
            SetWindowLongPtr(window, 0, lparam);
            break;
        default:
            break;
    }
    return DefWindowProc(window, message, wparam, lparam);
}

HWND lv_frame_create(const RECT* rect, HWND parent, int id, DWORD style) {
    if (rect->left == rect->right || rect->top == rect->bottom) return nullptr;
    if (!lv_frame_ensure_registered(parent)) return nullptr;
    HWND frame = CreateWindowEx(0, LV_FRAME_CLASS, "", style | WS_CHILD | WS_VISIBLE, rect->left, rect->top,
                                rect->right - rect->left, rect->bottom - rect->top, parent,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                                lv_registration_instance(), nullptr);
    // Disabled, the frame takes neither clicks nor focus.
    if (frame) EnableWindow(frame, FALSE);
    return frame;
}

int lv_frame_place_over(HWND placeholder, HWND parent, RECT* rect_out) {
    RECT window_rect, parent_rect, client;
    if (!GetWindowRect(placeholder, &window_rect)) return 0;
    if (window_rect.left == window_rect.right || window_rect.top == window_rect.bottom) return 0;
    GetWindowRect(parent, &parent_rect);
    GetClientRect(placeholder, &client);
    int x = window_rect.left - parent_rect.left;
    int y = window_rect.top - parent_rect.top;
    // Differences of window rectangles count from the parent's outer corner, while children are
    // placed from its client corner. With a 3-pixel frame and a 19-pixel caption, an offset of
    // (10, 60) becomes (7, 38).
    if (!(GetWindowLongPtr(parent, GWL_STYLE) & WS_CHILD)) {
        y -= GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFIXEDFRAME);
        x -= GetSystemMetrics(SM_CXFIXEDFRAME);
    }
    rect_out->left = x;
    rect_out->top = y;
    // The client size leaves out the placeholder's own border: 100 pixels wide with 1-pixel edges
    // gives 98.
    rect_out->right = x + client.right;
    rect_out->bottom = y + client.bottom;
    return 1;
}

HWND lv_frame_create_over(HWND placeholder, HWND parent, int id, DWORD style) {
    RECT rect;
    if (!placeholder || !lv_frame_place_over(placeholder, parent, &rect)) return nullptr;
    return lv_frame_create(&rect, parent, id, style);
}

HWND lv_frame_create_over_item(HWND dialog, int item_id, int id) {
    if (!dialog) return nullptr;
    HWND item = GetDlgItem(dialog, item_id);
    if (!item) return nullptr;
    return lv_frame_create_over(item, dialog, id, 0);
}

void lv_frame_draw(HDC dc, const RECT* rect, DWORD style) {
    // The right and bottom of a RECT lie outside it, so a rectangle from 0 to 10 has its last
    // pixel column at 9.
    const int l = rect->left, t = rect->top, R = rect->right - 1, B = rect->bottom - 1;
    const COLORREF black = GetNearestColor(dc, RGB(0, 0, 0));
    const COLORREF white = GetNearestColor(dc, RGB(255, 255, 255));
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), face = GetSysColor(COLOR_BTNFACE);
    HPEN current = nullptr;
    if (style & FRAME_RAISED) {
        const bool top = !(style & FRAME_NO_TOP);
        const POINT outer_br[] = {{l, B}, {R, B}, {R, t}};
        const POINT inner_tl[] = {{l + 1, B - 1}, {l + 1, t + 1}, {R - 1, t + 1}};
        const POINT inner_br[] = {{l + 1, B - 1}, {R - 1, B - 1}, {R - 1, t + 1}};
        const POINT outer_tl[] = {{l, B - 1}, {l, t}, {R, t}};
        lv_frame_lines(dc, outer_br, 3, black, &current);
        // With two points instead of three only the vertical left edge is drawn and the top one is
        // dropped.
        lv_frame_lines(dc, inner_tl, top ? 3 : 2, white, &current);
        // Drawn after inner_tl, so the pixel where both start, (l + 1, B - 1), ends up in the
        // shadow colour.
        lv_frame_lines(dc, inner_br, 3, shadow, &current);
        lv_frame_lines(dc, outer_tl, top ? 3 : 2, face, &current);
    } else {
        const POINT outer_br[] = {{l, B}, {R, B}, {R, t}};
        const POINT inner_tl[] = {{l + 1, B - 1}, {l + 1, t + 1}, {R - 1, t + 1}};
        const POINT inner_br[] = {{l + 1, B - 1}, {R - 1, B - 1}, {R - 1, t + 1}};
        const POINT outer_tl[] = {{l, B - 1}, {l, t}, {R, t}};
        lv_frame_lines(dc, outer_br, 3, white, &current);
        lv_frame_lines(dc, inner_tl, 3, black, &current);
        lv_frame_lines(dc, inner_br, 3, face, &current);
        lv_frame_lines(dc, outer_tl, 3, shadow, &current);
    }
    // Takes the last pen out of the context so that it can be deleted.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    if (current) DeleteObject(current);
}
