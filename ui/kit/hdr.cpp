/*
 * Implements a header control: a row of captioned columns that can be clicked, or resized by
 * dragging an edge, usually above a linked window. hdr_proc keeps a HeaderState in the window's
 * extra bytes, edits it through the HDR_MSG_* messages and hands painting and mouse input to the
 * helpers. Hovering takes the mouse capture; a press then records its target in g_hdr, moves
 * update it, and the release either changes a column width or sends WM_COMMAND to the parent. The
 * class must be registered before a header exists, which hdr_create_over does itself when needed.
 */
#include "ui/kit/hdr.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ui/kit/frame.h"
#include "ui/kit/gfx.h"
#include "ui/kit/kit.h"

namespace {

// One header gesture at a time in the process. UI thread only.
struct HdrGesture {
    HWND window;          // the header that holds the capture or the press, or null
    int capturing;        // that header holds the mouse capture because the pointer is over it
    int button_down;      // the left button went down on one of its columns
    int click_candidate;  // the press was on a column body and the pointer is still inside it
    // The press was on a resizable edge: moves shift the drag line instead of toggling the pressed
    // look.
    int edge_drag;
    int16_t pressed;     // column hit by the press
    LPARAM press_point;  // the press's lParam
    // Client rectangle of the pressed column, fixed at the press; moves are tested against it to
    // see whether the pointer is still inside.
    RECT pressed_rect;
    int drag_min, drag_max;  // client x bounds of the pointer during an edge drag
    int edge_offset;         // edge x less pointer x at the press
    int edge_kind;           // 1 left edge of the pressed column, 2 its right edge
};

// Shared by all headers, so handlers compare its window with their own before they act on a
// capture or an edge drag.
HdrGesture g_hdr;
int g_hdr_registered = 0;
HCURSOR g_hdr_sizing_cursor = nullptr;  // "RSZ"; the system's west-east cursor is what shows
// Borrowed, not owned: nothing here deletes it, and hdr_set_font hands the previous one back to
// its caller.
HFONT g_hdr_font = nullptr;
HINSTANCE g_hdr_instance = nullptr;

// Null until WM_CREATE has stored the pointer, after WM_DESTROY has cleared it, and when the
// allocation failed. Callers have to allow for that.
HeaderState* hdr_state(HWND window) {
    return reinterpret_cast<HeaderState*>(GetWindowLongPtr(window, 0));
}

// Puts the fields and the caption in one block, so a single free releases a column. A null caption
// becomes an empty string, and a long one is cut to HDR_CAPTION_MAX bytes.
HeaderColumn* hdr_make_column(const char* caption, uint16_t flags, int16_t width, int16_t default_width) {
    size_t len = caption ? std::strlen(caption) : 0;
    if (len > HDR_CAPTION_MAX) len = HDR_CAPTION_MAX;
    // The size counts from the caption's offset, plus the text and its terminator: "Name" needs
    // offsetof + 5 bytes.
    auto* column = static_cast<HeaderColumn*>(std::malloc(offsetof(HeaderColumn, caption) + len + 1));
    if (!column) return nullptr;
    column->flags = flags;
    column->width = width;
    column->default_width = default_width;
    if (len) std::memcpy(column->caption, caption, len);
    column->caption[len] = '\0';
    return column;
}

HeaderColumn* hdr_column(HeaderState* state, WPARAM index) {
    // The comparison is unsigned, so a negative index cast to WPARAM turns into a huge value and
    // is rejected too.
    if (!state || index >= static_cast<WPARAM>(state->count)) return nullptr;
    return state->columns[index];
}

// The pointer's x in lParam, signed: a drag released left of the header gives a negative x.
int hdr_x(LPARAM lparam) {
    return GET_X_LPARAM(lparam);
}

// The mouse capture is taken only when some window above has a border or a dialog frame. A
// captioned window qualifies, since WS_CAPTION contains both style bits.
bool hdr_has_bordered_ancestor(HWND window) {
    for (HWND w = GetParent(window); w; w = GetParent(w)) {
        if (GetWindowLongPtr(w, GWL_STYLE) & (WS_BORDER | WS_DLGFRAME)) return true;
    }
    return false;
}

void hdr_paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HeaderState* state = hdr_state(window);
    if (!dc || !state) {
        // BeginPaint has to be paired with EndPaint on this early way out as well.
        EndPaint(window, &ps);
        return;
    }
    RECT client;
    GetClientRect(window, &client);
    const bool gradient = state->style & 1;
    // The brush doubles as a switch: it stays null in gradient mode, which keeps the fills below
    // from covering the gradient painted once across the whole client area.
    HBRUSH face = gradient ? nullptr : CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    if (gradient) {
        const COLORREF window_colour = GetSysColor(COLOR_WINDOW);
        // With a white window colour the top stays at 255, since lightening is capped, and the
        // bottom heads for 255 - 76 = 179 per channel.
        gfx_vertical_gradient(dc, &client, gfx_lighten(window_colour, 30), gfx_darken(window_colour, 30), 0);
    }
    int left = client.left;
    RECT column_rect = client;
    for (int i = 0; i < state->count; ++i) {
        HeaderColumn* column = state->columns[i];
        // The rectangle ends one pixel before the next column: widths 80 and 60 give 0 to 79 and
        // 80 to 139. Adding 1 to the right edge below restores the plain sum of widths that
        // hdr_hit_test also uses.
        column_rect = RECT{left, client.top, left + column->width - 1, client.bottom};
        if (face) FillRect(dc, &column_rect, face);
        hdr_draw_edge(dc, &column_rect, column->flags & HDR_COL_PRESSED);
        int style = 0;
        if (column->flags & HDR_COL_CENTRE) {
            style = HDR_CAP_CENTRE;
        } else if (column->flags & HDR_COL_RIGHT) {
            style = HDR_CAP_RIGHT;
        }
        if (i == state->current && !(column->flags & HDR_COL_NO_PRESS)) style |= HDR_CAP_BOLD;
        if (column->caption[0]) {
            hdr_draw_caption(dc, &column_rect, column->flags & HDR_COL_PRESSED, style, column->caption);
        }
        left = column_rect.right + 1;
    }
    // The space right of the last column is drawn as one blank raised cell, so the header looks
    // continuous to its end.
    if (state->count > 0 && left < client.right) {
        RECT rest{left, client.top, client.right, client.bottom};
        if (face) FillRect(dc, &rest, face);
        hdr_draw_edge(dc, &rest, 0);
    }
    if (face) DeleteObject(face);
    EndPaint(window, &ps);
}

// Handles three situations in order: an edge drag moves the line, a held press toggles the pressed
// look, and plain hovering picks the cursor or gives up the capture.
void hdr_mouse_move(HWND window, HeaderState* state, LPARAM lparam) {
    if (!g_hdr.capturing || g_hdr.window != window) return;
    const int x = hdr_x(lparam);
    const POINT pt{x, GET_Y_LPARAM(lparam)};
    if (g_hdr.button_down && g_hdr.edge_drag) {
        // Beyond the bounds the line stays at its last allowed place; hdr_button_up clamps the
        // final position to the same range.
        if (x >= g_hdr.drag_min && x <= g_hdr.drag_max) {
            POINT screen = pt;
            ClientToScreen(window, &screen);
            // The line is passed in screen coordinates because it is drawn in the linked window,
            // which has its own client origin.
            hdr_drag_line(state, screen.x + g_hdr.edge_offset, 0);
        }
        return;
    }
    if (g_hdr.button_down) {
        HeaderColumn* column = hdr_column(state, static_cast<WPARAM>(g_hdr.pressed));
        const bool inside = PtInRect(&g_hdr.pressed_rect, pt);
        // Reacts only when the pointer crosses the column's border, so moves within one side cause
        // no repainting. Releasing while outside sends no command, as with an ordinary button.
        if (inside && !g_hdr.click_candidate) {
            g_hdr.click_candidate = 1;
            if (column) column->flags |= HDR_COL_PRESSED;
            InvalidateRect(window, &g_hdr.pressed_rect, FALSE);
        } else if (!inside && g_hdr.click_candidate) {
            g_hdr.click_candidate = 0;
            if (column) column->flags &= static_cast<uint16_t>(~HDR_COL_PRESSED);
            InvalidateRect(window, &g_hdr.pressed_rect, FALSE);
        }
        return;
    }
    POINT screen = pt;
    ClientToScreen(window, &screen);
    RECT window_rect;
    GetWindowRect(window, &window_rect);
    if (PtInRect(&window_rect, screen)) {
        int index = 0;
        const int hit = hdr_hit_test(window, x, &index, nullptr);
        // The cursor has to be set here because Windows sends no WM_SETCURSOR while the mouse is
        // captured.
        SetCursor(LoadCursor(nullptr, hit == 1 || hit == 2 ? IDC_SIZEWE : IDC_ARROW));
    } else {
        // The pointer has left the header, so the capture is given up and other windows get mouse
        // input again. The next WM_SETCURSOR over a header can take it back.
        ReleaseCapture();
        g_hdr.capturing = 0;
        g_hdr.window = nullptr;
    }
}

void hdr_button_down(HWND window, HeaderState* state, LPARAM lparam) {
    const int x = hdr_x(lparam);
    int index = 0;
    RECT rect;
    const int hit = hdr_hit_test(window, x, &index, &rect);
    // A press right of the last column hits nothing and starts no gesture.
    if (hit < 0 || !state) return;
    g_hdr.pressed_rect = rect;
    g_hdr.press_point = lparam;
    g_hdr.pressed = static_cast<int16_t>(index);
    g_hdr.button_down = 1;
    g_hdr.window = window;
    HeaderColumn* column = state->columns[index];
    if (hit == 0) {
        // A column with HDR_COL_NO_PRESS still becomes a click candidate, so its click reaches the
        // parent, but this press does not mark it as pressed.
        g_hdr.click_candidate = 1;
        g_hdr.edge_drag = 0;
        if (!(column->flags & HDR_COL_NO_PRESS)) {
            column->flags |= HDR_COL_PRESSED;
            InvalidateRect(window, nullptr, FALSE);
        }
        return;
    }
    if (column->flags & HDR_COL_FIXED) return;
    g_hdr.click_candidate = 0;
    g_hdr.edge_drag = 1;
    // Zero means that no line is on screen, so the first hdr_drag_line call has nothing to erase.
    state->drag_line_x = 0;
    int edge_x;
    if (hit == 1) {
        edge_x = rect.left;
        // Keeps the dragged edge HDR_MIN_DRAG short of the far side of either neighbour. With the
        // previous column spanning 0 to 100, the edge is at 100 and the lower bound works out as
        // HDR_MIN_DRAG itself.
        g_hdr.drag_max = rect.right - HDR_MIN_DRAG;
        g_hdr.drag_min =
            index == 0 ? HDR_MIN_DRAG : edge_x - (state->columns[index - 1]->width - HDR_MIN_DRAG);
    } else {
        edge_x = rect.right;
        g_hdr.drag_min = rect.left + HDR_MIN_DRAG;
        if (index == state->count - 1) {
            RECT client;
            GetClientRect(window, &client);
            // The last column has no right neighbour to limit it, so the client area does.
            g_hdr.drag_max = client.right;
        } else {
            g_hdr.drag_max = edge_x + state->columns[index + 1]->width - HDR_MIN_DRAG;
        }
    }
    // Keeps the line on the edge and not under the pointer: with the edge at 100 and a press at 97
    // the offset is 3, and a pointer at 120 puts the line at 123.
    g_hdr.edge_offset = edge_x - x;
    POINT screen{edge_x, 0};
    ClientToScreen(window, &screen);
    hdr_drag_line(state, screen.x, 0);
    g_hdr.edge_kind = hit;
}

// Finishes the gesture: it applies a resize, makes a pressed column the current one, lets go of
// the capture and then reports a click.
void hdr_button_up(HWND window, HeaderState* state, LPARAM lparam) {
    g_hdr.button_down = 0;
    if (!state) return;
    if (g_hdr.edge_drag && g_hdr.window == window) {
        // Erases the line before anything else changes, since it can be removed only by drawing it
        // again over the same pixels.
        hdr_drag_line(state, 0, 1);
        g_hdr.edge_drag = 0;
        int x = hdr_x(lparam);
        if (x < g_hdr.drag_min) x = g_hdr.drag_min;
        if (x > g_hdr.drag_max) x = g_hdr.drag_max;
        // The width changes by the pointer's travel, so the offset within the edge zone cancels
        // out: a press at 97 and a release at 120 turn a width of 100 into 123.
        const int16_t delta = static_cast<int16_t>(x - hdr_x(g_hdr.press_point));
        if (delta != 0) {
            HeaderColumn* column = nullptr;
            if (g_hdr.edge_kind == 2) {
                column = hdr_column(state, static_cast<WPARAM>(g_hdr.pressed));
            } else if (g_hdr.pressed > 0) {
                // The left edge of a column is the right edge of the one before it, so that one is
                // resized and the pressed column merely shifts.
                column = hdr_column(state, static_cast<WPARAM>(g_hdr.pressed - 1));
            }
            if (column) column->width = static_cast<int16_t>(column->width + delta);
        }
        // The linked window is repainted with its background erased, so that it can follow the new
        // widths.
        if (state->linked) InvalidateRect(state->linked, nullptr, TRUE);
    }
    // A pressed flag still set here means the release came inside the column. The current column
    // is updated before WM_COMMAND goes out, so a parent that asks with HDR_MSG_CURRENT in its
    // handler gets the new one.
    for (int i = 0; i < state->count; ++i) {
        if (!(state->columns[i]->flags & HDR_COL_PRESSED)) continue;
        state->columns[i]->flags &= static_cast<uint16_t>(~HDR_COL_PRESSED);
        state->previous = state->current;
        state->current = static_cast<int16_t>(i);
    }
    InvalidateRect(window, nullptr, FALSE);
    if (g_hdr.capturing && g_hdr.window == window) {
        ReleaseCapture();
        g_hdr.capturing = 0;
    }
    if (g_hdr.click_candidate) {
        HWND parent = GetParent(window);
        if (parent) {
            // The notification code is 0 and the identifier is the one given at creation.
            // SendMessage returns only after the parent has handled the click.
            SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), 0),
                        reinterpret_cast<LPARAM>(window));
        }
        g_hdr.click_candidate = 0;
    }
    g_hdr.window = g_hdr.capturing ? g_hdr.window : nullptr;
}

// Everything the gesture holds about `window` goes when it is destroyed, so later headers still react.
void hdr_gesture_forget(HWND window) {
    // Another header's gesture is left alone.
    if (g_hdr.window != window) return;
    g_hdr = HdrGesture{};
}

}  // namespace

int hdr_register_class(HINSTANCE instance) {
    if (g_hdr_registered) return 1;
    if (!g_hdr_sizing_cursor) g_hdr_sizing_cursor = LoadCursor(instance, "RSZ");
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = hdr_proc;
    // Room for the HeaderState pointer that hdr_state reads at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = HDR_CLASS;
    // Registration also fails when the class already exists, for example after hdr_reset_for_tests
    // has cleared the flag. GetClassInfo tells that case, which is fine, from a real failure.
    if (!RegisterClass(&wc)) {
        WNDCLASS existing{};
        if (!GetClassInfo(instance, HDR_CLASS, &existing)) return 0;
    }
    g_hdr_registered = 1;
    g_hdr_instance = instance;
    if (kit_state.default_font) hdr_set_font(kit_state.default_font);
    return 1;
}

// Affects all headers at their next paint, as no window is invalidated here. The previous font is
// returned, and deleting it is up to the caller.
HFONT hdr_set_font(HFONT font) {
    HFONT old = g_hdr_font;
    g_hdr_font = font;
    return old;
}

HFONT hdr_font() {
    return g_hdr_font;
}

// Creates a header at the rectangle that lv_frame_place_over reports for the placeholder. Returns
// null if the placeholder is null, or if registration, placement or creation fails.
HWND hdr_create_over(HWND placeholder, HWND parent, int id, const char* caption) {
    if (!placeholder) return nullptr;
    if (!g_hdr_registered) {
        HINSTANCE instance = kit_state.class_instance;
        if (!instance && parent)
            instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(parent, GWLP_HINSTANCE));
        if (!hdr_register_class(instance)) return nullptr;
    }
    char text[HDR_PLACEHOLDER_TEXT_MAX + 1] = "";
    // A null caption means the placeholder's own text, cut to HDR_PLACEHOLDER_TEXT_MAX characters.
    if (!caption) {
        GetWindowText(placeholder, text, sizeof text);
        caption = text;
    }
    RECT rect;
    if (!lv_frame_place_over(placeholder, parent, &rect)) return nullptr;
    HINSTANCE instance = kit_state.class_instance ? kit_state.class_instance : g_hdr_instance;
    // For a child window the menu argument carries the control identifier, which hdr_button_up
    // later reads back with GetDlgCtrlID.
    return CreateWindowEx(0, HDR_CLASS, caption, WS_CHILD | WS_VISIBLE, rect.left, rect.top,
                          rect.right - rect.left, rect.bottom - rect.top, parent,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance, nullptr);
}

HWND hdr_create_over_item(HWND dialog, int item_id, int id) {
    if (!dialog) return nullptr;
    HWND item = GetDlgItem(dialog, item_id);
    if (!item) return nullptr;
    return hdr_create_over(item, dialog, id, nullptr);
}

// Returns -1 for no column, 0 for a column's body, 1 for its left edge and 2 for its right edge.
// index_out is required but written only on a hit; rect_out may be null.
int hdr_hit_test(HWND window, int x, int* index_out, RECT* rect_out) {
    HeaderState* state = hdr_state(window);
    if (!state) return -1;
    int left = 0;
    int i = 0;
    for (; i < state->count; ++i) {
        // A negative x stops at the first column that has a positive width, because the test has
        // no lower bound.
        if (left + state->columns[i]->width > x) break;
        left += state->columns[i]->width;
    }
    if (i >= state->count) return -1;
    const int width = state->columns[i]->width;
    if (rect_out) {
        GetClientRect(window, rect_out);
        rect_out->left = left;
        rect_out->right = left + width;
    }
    *index_out = i;
    // A fixed column offers no edges, and below, an edge shared with a fixed neighbour counts as
    // body, so neither side of a fixed column can be dragged.
    if (state->columns[i]->flags & HDR_COL_FIXED) return 0;
    // The left zone is tested first and wins in a narrow column. For a column from 100 to 180 and
    // a zone of z pixels, the left zone is 100 to 99 + z and the right one is 181 - z to 179.
    if (x - left >= HDR_EDGE_ZONE) {
        if (left + width - x >= HDR_EDGE_ZONE) return 0;
        if (i == state->count - 1) return 2;
        return (state->columns[i + 1]->flags & HDR_COL_FIXED) ? 0 : 2;
    }
    if (i == 0) return 0;
    return (state->columns[i - 1]->flags & HDR_COL_FIXED) ? 0 : 1;
}

void hdr_drag_line(HeaderState* state, int screen_x, int remove_only) {
    // Redrawing at the same place would gain nothing. This also covers a removal when no line was
    // drawn, where both values are 0.
    if (screen_x == state->drag_line_x) return;
    HWND linked = state->linked;
    // Without a linked window the line has nowhere to show; the position is still kept.
    HDC dc = linked ? GetDC(linked) : nullptr;
    HPEN pen = nullptr;
    HGDIOBJ old_pen = nullptr;
    int old_rop = 0;
    RECT client{};
    if (dc) {
        pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNFACE));
        old_pen = SelectObject(dc, pen);
        // With XOR, drawing the same line twice restores the pixels. Erasing is therefore just a
        // second draw, and needs the same pen, x and length as the first.
        old_rop = SetROP2(dc, R2_XORPEN);
        GetClientRect(linked, &client);
    }
    auto line_at = [&](int x) {
        if (!dc) return;
        POINT p{x, 1};
        ScreenToClient(linked, &p);
        MoveToEx(dc, p.x, 1, nullptr);
        LineTo(dc, p.x, client.bottom - 1);
    };
    if (state->drag_line_x != 0) line_at(state->drag_line_x);
    if (!remove_only) {
        line_at(screen_x);
        // A removal leaves the old position stored; hdr_button_down resets it to 0 before the next
        // drag.
        state->drag_line_x = screen_x;
    }
    if (dc) {
        SetROP2(dc, old_rop);
        SelectObject(dc, old_pen);
        DeleteObject(pen);
        ReleaseDC(linked, dc);
    }
}

void hdr_draw_edge(HDC dc, const RECT* rect, int pressed) {
    lv_frame_draw(dc, rect, pressed ? 0 : FRAME_RAISED);
}

// Draws one caption clipped to the inside of its column, aligned by the style bits, in the header
// font or a bold copy of it made for this call.
void hdr_draw_caption(HDC dc, const RECT* rect, int pressed, int style, const char* text) {
    HFONT base = g_hdr_font ? g_hdr_font : reinterpret_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
    HFONT bold = nullptr;
    if (style & HDR_CAP_BOLD) {
        LOGFONT lf{};
        if (base && GetObject(base, sizeof lf, &lf)) {
            lf.lfWeight = FW_BOLD;
            bold = CreateFontIndirect(&lf);
        }
    }
    // If the bold copy cannot be made, the caption still appears in the base font.
    HFONT font = bold ? bold : base;
    if (font) SelectObject(dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    const int h = tm.tmHeight + tm.tmExternalLeading;
    // Shrinks the area by one pixel per side, so that the text stays off the drawn edge.
    RECT r{rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1};
    SetBkMode(dc, TRANSPARENT);
    const int len = static_cast<int>(std::strlen(text));
    SIZE extent{0, 0};
    GetTextExtentPoint32(dc, text, len, &extent);
    // Centring is measured from y 0, which suits columns that start at the client's top. For a
    // height of 20 and a line of 13, r.bottom is 19, so (19 - 13) / 2 = 3, less 1 for the odd
    // bottom, and the text lands at r.top + 2 = 3.
    int y = (r.bottom - h) / 2;
    if (r.bottom & 1) y -= 1;
    int x;
    if (style & HDR_CAP_CENTRE) {
        x = (r.right - r.left - extent.cx) / 2;
        if (r.right & 1) x -= 1;
    } else if (style & HDR_CAP_RIGHT) {
        x = r.right - r.left - (extent.cx + 5);
    } else {
        x = 5;
    }
    // One pixel right and down makes the caption appear to sink with the button.
    if (pressed) {
        x += 1;
        y += 1;
    }
    ExtTextOut(dc, r.left + x, r.top + y, ETO_CLIPPED, &r, text, static_cast<UINT>(len), nullptr);
    // Takes the bold font out of the device context, as it must not be deleted while selected.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    if (bold) DeleteObject(bold);
}

// Cases that break go on to DefWindowProc, whose result is returned; cases that answer the message
// return directly. State may be null in any of them, so it is checked here or in the helper.
LRESULT hdr_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    HeaderState* state = message == WM_CREATE ? nullptr : hdr_state(window);
    switch (message) {
        case WM_CREATE: {
            auto* made = static_cast<HeaderState*>(std::calloc(1, sizeof(HeaderState)));
            // Bit 0 selects the gradient background in hdr_paint. The rest starts zeroed: no
            // columns, no linked window, current column 0.
            if (made) made->style = 1;
            SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(made));
            break;
        }
        case WM_DESTROY:
            hdr_gesture_forget(window);
            if (state) {
                // The pointer is cleared before the memory goes, so that a later message finds no
                // state instead of freed memory.
                SetWindowLongPtr(window, 0, 0);
                for (int i = 0; i < state->count; ++i) std::free(state->columns[i]);
                std::free(state);
            }
            break;
        case HDR_MSG_ADD_COLUMN: {
            if (!state || state->count >= HDR_MAX_COLUMNS) return 0;
            // The width is the signed low word, and it also becomes the default that
            // HDR_MSG_DEFAULT_WIDTHS restores.
            const auto width = static_cast<int16_t>(LOWORD(wparam));
            HeaderColumn* column = hdr_make_column(reinterpret_cast<const char*>(lparam), 0, width, width);
            if (!column) return 0;
            state->columns[state->count++] = column;
            return 1;
        }
        case HDR_MSG_GEOMETRY: {
            // The caller provides room for two 32-bit values, left and width. With widths 80, 60
            // and 40, index 2 yields 140 and 40.
            auto* out = reinterpret_cast<int32_t*>(lparam);
            if (!state || !out || wparam >= static_cast<WPARAM>(state->count)) return 0;
            int32_t left = 0;
            for (WPARAM i = 0; i < wparam; ++i) left += state->columns[i]->width;
            out[0] = left;
            out[1] = state->columns[wparam]->width;
            return 1;
        }
        case HDR_MSG_SET_FLAGS: {
            HeaderColumn* column = wparam < HDR_MAX_COLUMNS ? hdr_column(state, wparam) : nullptr;
            if (!column) return 0;
            // Replaces the whole set of flags, including a pressed mark, and does not repaint.
            column->flags = LOWORD(lparam);
            return 1;
        }
        case HDR_MSG_SET_WIDTH: {
            HeaderColumn* column = hdr_column(state, wparam);
            // Widths under 10 are ignored without notice. Nothing is repainted here, so the sender
            // has to invalidate the window, as HDR_MSG_DEFAULT_WIDTHS does.
            if (column && lparam >= 10) column->width = static_cast<int16_t>(lparam);
            break;
        }
        case HDR_MSG_LINK:
            if (state) state->linked = reinterpret_cast<HWND>(wparam);
            break;
        case HDR_MSG_CURRENT: {
            if (!state) break;
            // The answer is the column that was current beforehand, even when the message changes
            // it. A wparam of 0 just asks.
            const LRESULT before = state->current;
            if (wparam && lparam >= 0 && lparam < state->count) {
                state->previous = state->current;
                state->current = static_cast<int16_t>(lparam);
                InvalidateRect(window, nullptr, TRUE);
            }
            return before;
        }
        case HDR_MSG_PREVIOUS:
            return state ? state->previous : 0;
        case HDR_MSG_DEFAULT_WIDTHS: {
            if (!state) break;
            // Comparing the low 32 bits lets both 0xFFFFFFFF and a sign-extended -1 stand for all
            // columns.
            const bool all = static_cast<uint32_t>(wparam) == 0xFFFFFFFFu;
            if (!all && wparam >= static_cast<WPARAM>(state->count)) return 0;
            for (int i = 0; i < state->count; ++i) {
                if (!all && static_cast<WPARAM>(i) != wparam) continue;
                // Going through HDR_MSG_SET_WIDTH applies its minimum too: a default below 10
                // leaves the column's present width.
                SendMessage(window, HDR_MSG_SET_WIDTH, static_cast<WPARAM>(i),
                            state->columns[i]->default_width);
            }
            InvalidateRect(window, nullptr, TRUE);
            break;
        }
        case HDR_MSG_SET_CAPTION: {
            HeaderColumn* column = wparam < HDR_MAX_COLUMNS ? hdr_column(state, wparam) : nullptr;
            if (!column) return 0;
            // The caption lives inside the column's block, so new text needs a new block. It is
            // built before the old one is freed, and on failure the column stays as it was.
            HeaderColumn* replaced = hdr_make_column(reinterpret_cast<const char*>(lparam), column->flags,
                                                     column->width, column->default_width);
            if (!replaced) return 0;
            std::free(column);
            state->columns[wparam] = replaced;
            InvalidateRect(window, nullptr, TRUE);
            break;
        }
        case WM_ENABLE:
            InvalidateRect(window, nullptr, FALSE);
            break;
        case WM_PAINT:
            hdr_paint(window);
            return 0;
        case WM_SETCURSOR:
            if (!g_hdr.capturing) SetCursor(LoadCursor(nullptr, IDC_ARROW));
            if (hdr_has_bordered_ancestor(window) && !GetCapture() &&
                static_cast<uint32_t>(getpid()) == kit_state.process_id) {
                // Taken on hover, not on the press, so that hdr_mouse_move also sees the pointer
                // leave the header. The GetCapture test above avoids taking the mouse from another
                // window of this thread.
                SetCapture(window);
                g_hdr.capturing = 1;
                g_hdr.window = window;
                return 0;
            }
            break;
        case WM_MOUSEMOVE:
            if (state) hdr_mouse_move(window, state, lparam);
            break;
        case WM_LBUTTONDOWN:
            hdr_button_down(window, state, lparam);
            break;
        case WM_LBUTTONUP:
            hdr_button_up(window, state, lparam);
            break;
        default:
            break;
    }
    return DefWindowProc(window, message, wparam, lparam);
}

// Forgets the gesture, the registration flag and the cursor. The font and instance stay, and so
// does the class in Windows, which hdr_register_class accepts as existing.
void hdr_reset_for_tests() {
    g_hdr = HdrGesture{};
    g_hdr_registered = 0;
    g_hdr_sizing_cursor = nullptr;
}
