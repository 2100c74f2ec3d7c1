// The list view: row layout, painting, tree rows and scrolling.
#include <algorithm>
#include <cstring>

#include "ui/kit/frame.h"
#include "ui/kit/gfx.h"
#include "ui/kit/lv_internal.h"

namespace {

const COLORREF LV_CONNECTOR_COLOUR = RGB(160, 160, 160);

// The scroll-bar children are standard "SCROLLBAR" controls, driven by the standard scroll-bar messages.
// Every call is harmless with a null bar (when the class is missing).
void lv_sb_set_pos(HWND bar, int position) {
    if (bar) SendMessage(bar, SBM_SETPOS, static_cast<WPARAM>(position), TRUE);
}
void lv_sb_set_range(HWND bar, int min, int max) {
    if (bar) SendMessage(bar, SBM_SETRANGE, static_cast<WPARAM>(min), max);
}
void lv_sb_set_info(HWND bar, int min, int max, int page, int position) {
    if (!bar) return;
    // SIF_DISABLENOSCROLL greys the bar when the range needs no scrolling, instead of hiding it,
    // so the strip that lv_list_area keeps free for it does not turn blank.
    SCROLLINFO info{sizeof(SCROLLINFO),
                    SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                    min,
                    max,
                    static_cast<UINT>(page),
                    position,
                    0};
    SendMessage(bar, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&info));
}

// Tells lv_get_dc and lv_paint whether to clip to the list area. Horizontal scrolling needs the
// clip because lv_draw_row moves a row's left edge out past the border.
bool lv_clipped(const LvInstance* lv) {
    return lv->style & (LV_STYLE_CLIP | LV_STYLE_HSCROLL);
}

// The list area cut to the rows that fit.
void lv_rows_area(HWND window, const LvInstance* lv, RECT* rect_out) {
    lv_list_area(window, lv, rect_out);
    // Without the cut, a scroll would push row pixels into the strip below the last whole row.
    // With the top at 2, 5 rows of 16 pixels end at 82, so an area reaching down to 90 is cut to
    // 82.
    const int rows_bottom = rect_out->top + lv->visible * lv_row_divisor(lv);
    if (rows_bottom < rect_out->bottom) rect_out->bottom = rows_bottom;
}

// Puts a stock font back before the DC goes, because GDI will not delete a font that is still
// selected in a DC.
void lv_release_dc(HWND window, HDC dc) {
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    ReleaseDC(window, dc);
}

void lv_line(HDC dc, int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// Scrolls the rows by one line (+1 down, -1 up) and paints the row of `node` that came into view.
void lv_line_scroll(HWND window, LvInstance* lv, int direction, ListNode* node) {
    // The caller has already changed lv->top. lv_row_rect places the new row relative to that
    // value, so scrolling first and changing top afterwards would draw the row in the wrong place.
    RECT area;
    lv_rows_area(window, lv, &area);
    if (!lv->redraw_off) {
        HDC dc = lv_get_dc(window);
        if (dc) {
            // Moves the pixels already on screen by one row height, so that one row is left to
            // draw. Direction 1 with 16-pixel rows shifts them 16 pixels down and frees the first
            // row; -1 frees the last one.
            ScrollDC(dc, 0, lv_row_divisor(lv) * direction, &area, &area, nullptr, nullptr);
            RECT row;
            if (node && lv_row_rect(window, lv, node->index, &row)) {
                lv_draw_row(lv, node, dc, &row, (node->flags & LV_NODE_SELECTED) ? LV_DRAW_SELECTED : 0);
                InvalidateRect(window, &row, FALSE);
            }
            lv_release_dc(window, dc);
        }
    }
    // Runs with redrawing off as well, because top has changed either way and the thumb must agree
    // with it.
    lv_sb_set_pos(lv->vscroll, lv->top);
}

// Node indices start at 1, so top is raised to 1 here on behalf of callers that compute it freely,
// such as SB_BOTTOM and SB_THUMBPOSITION. The area is only invalidated; the drawing waits for the
// next WM_PAINT.
void lv_full_redraw(HWND window, LvInstance* lv) {
    if (lv->top < 1) lv->top = 1;
    RECT area;
    lv_list_area(window, lv, &area);
    InvalidateRect(window, &area, TRUE);
    lv_sb_set_pos(lv->vscroll, lv->top);
}

// The pen that draws every other pixel in the connector grey.
HPEN lv_connector_pen() {
    // PS_ALTERNATE works only with cosmetic pens, whose width has to be 1. The caller owns the pen
    // and deletes it once it is deselected.
    LOGBRUSH brush{BS_SOLID, LV_CONNECTOR_COLOUR, 0};
    return ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &brush, 0, nullptr);
}

}  // namespace

// Computes the client area that rows may use. The width of the vertical bar comes off whether or
// not the bar is enabled, so rows keep their width when the count changes. With a 200 by 100
// client, a border of 2, a 17-pixel bar and neither the 3D nor the horizontal-scroll style, the
// result is 2, 2, 183, 98.
void lv_list_area(HWND window, const LvInstance* lv, RECT* rect_out) {
    GetClientRect(window, rect_out);
    rect_out->right -= GetSystemMetrics(SM_CXVSCROLL);
    if (lv->style & LV_STYLE_3D) rect_out->right -= lv->border;
    if (lv->style & LV_STYLE_HSCROLL) rect_out->bottom -= GetSystemMetrics(SM_CYHSCROLL);
    rect_out->left += lv->border;
    rect_out->top += lv->border;
    rect_out->bottom -= lv->border;
}

// Returns 1 when the row is among the whole rows on screen, else 0 with rect_out untouched; a null
// rect_out makes it a pure visibility test. With top 5 and 10 visible rows, indices 5 to 14 pass,
// and index 7 starts two row heights below the top of the area.
int lv_row_rect(HWND window, const LvInstance* lv, int index, RECT* rect_out) {
    if (index < lv->top || index >= lv->top + lv->visible) return 0;
    if (rect_out) {
        lv_list_area(window, lv, rect_out);
        rect_out->top += (index - lv->top) * lv->row_height;
        rect_out->bottom = rect_out->top + lv->row_height;
    }
    return 1;
}

// Gives a DC prepared the way lv_paint prepares its own, with the list's font and clip, for
// drawing outside WM_PAINT. The result can be null; otherwise it goes back through lv_release_dc.
HDC lv_get_dc(HWND window) {
    LvInstance* lv = lv_instance(window);
    HDC dc = GetDC(window);
    if (!dc || !lv) return dc;
    if (lv->font) SelectObject(dc, lv->font);
    if (lv_clipped(lv)) {
        RECT area;
        lv_list_area(window, lv, &area);
        IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    }
    return dc;
}

// The drawing paths here go through this function, so the horizontal offset and the choice between
// tree and plain rows are handled once. It works on a copy because the painter gets a writable
// rectangle and lv_paint goes on stepping its own.
void lv_draw_row(LvInstance* lv, ListNode* node, HDC dc, RECT* rect, int fSelect) {
    RECT r = *rect;
    // Only the left edge moves, so a scrolled row grows wider to the left and still fills the area
    // up to its right edge.
    if (lv->style & LV_STYLE_HSCROLL) r.left -= lv->hoffset * LV_HSTEP;
    if (lv->style & LV_STYLE_TREE) {
        lv_draw_tree_row(node, dc, &r, fSelect, lv);
    } else {
        lv->draw(node, dc, &r, fSelect, lv->user_data);
    }
}

// Applies the flag changes in `options`, then draws the row straight away without waiting for
// WM_PAINT. With redrawing off it returns before touching the flags. A row scrolled out of view
// still gets its flags changed but is not drawn, unless the caller supplies `rect`, which skips
// the visibility test.
void lv_redraw_row(HWND window, int index, const RECT* rect, int options) {
    LvLockGuard guard(window);
    LvInstance* lv = lv_instance(window);
    if (!lv || !lv->list || lv->redraw_off) return;
    ListNode* node = lv_node_at(lv->list, index);
    if (!node) return;
    if (options & LV_ROW_SELECT) node->flags |= LV_NODE_SELECTED;
    if (options & LV_ROW_TOGGLE) node->flags ^= LV_NODE_SELECTED;
    if (options & LV_ROW_TOGGLE_FOCUS) node->flags ^= LV_NODE_FOCUS;
    RECT row;
    if (rect) {
        row = *rect;
    } else if (!lv_row_rect(window, lv, index, &row)) {
        return;
    }
    int state = (node->flags & LV_NODE_SELECTED) ? LV_DRAW_SELECTED : 0;
    // A selected row looks inactive while the list lacks focus; LV_ROW_ACTIVE lets a caller ask
    // for the focused look anyway.
    if (state && !lv->has_focus && !(options & LV_ROW_ACTIVE)) state += LV_DRAW_INACTIVE;
    HDC dc = lv_get_dc(window);
    if (!dc) return;
    lv_draw_row(lv, node, dc, &row, state);
    lv_release_dc(window, dc);
}

// Makes `index` the only selected node, or clears the whole selection when it is -1. With
// redrawing off there is no DC, and just the flags change.
void lv_select_single(HWND window, int index, const RECT* rect) {
    LvLockGuard guard(window);
    LvInstance* lv = lv_instance(window);
    if (!lv || !lv->list) return;
    HDC dc = lv->redraw_off ? nullptr : lv_get_dc(window);
    if (dc) {
        // This pass has to come before the flags change, since the old flags tell which visible
        // rows must be redrawn as unselected. The painter therefore sees nodes whose flag is still
        // set and must go by fSelect.
        for (int i = lv->top; i < lv->top + lv->visible; ++i) {
            ListNode* n = lv_node_at(lv->list, i);
            if (!n) break;
            if (!(n->flags & LV_NODE_SELECTED)) continue;
            RECT row;
            lv_row_rect(window, lv, i, &row);
            lv_draw_row(lv, n, dc, &row, 0);
        }
    }
    // Walks the whole list, so selected nodes outside the visible rows are cleared too.
    for (ListNode* n = lv->list->head; n; n = n->next) {
        if (index != -1 && n->index == index) {
            n->flags |= LV_NODE_SELECTED;
            RECT row;
            // `rect` is tested first: when given, it replaces the computed row and the node is
            // drawn even if it is not among the visible rows.
            if (dc && (rect || lv_row_rect(window, lv, index, &row))) {
                if (rect) row = *rect;
                lv_draw_row(lv, n, dc, &row, LV_DRAW_SELECTED);
            }
        } else {
            n->flags &= static_cast<uint16_t>(~LV_NODE_SELECTED);
        }
    }
    if (dc) lv_release_dc(window, dc);
}

// The painter for lists whose node data is a zero-terminated string. A null node or null data
// gives a blank row, because ETO_OPAQUE fills the rectangle even for empty text.
void lv_default_draw(ListNode* node, HDC dc, RECT* rect, int fSelect, uintptr_t /*user_data*/) {
    const char* text = node && node->data ? static_cast<const char*>(node->data) : "";
    ExtTextOut(dc, rect->left + 2, rect->top, ETO_OPAQUE | ETO_CLIPPED, rect, text,
               static_cast<UINT>(std::strlen(text)), nullptr);
    // Inverting comes after the text so that text and background swap together. Any non-zero state
    // inverts, so active and inactive selections look the same here.
    if (fSelect) InvertRect(dc, rect);
    if (node && (node->flags & LV_NODE_FOCUS)) DrawFocusRect(dc, rect);
}

// Draws in three layers: the painter with a null node for the background of the full row, then
// connectors and box, then the painter again with the node in the space to their right. A painter
// used with the tree style must therefore accept a null node.
void lv_draw_tree_row(ListNode* node, HDC dc, RECT* rect, int fSelect, LvInstance* lv) {
    lv->draw(nullptr, dc, rect, fSelect, lv->user_data);
    if (!node || ((lv->style & LV_STYLE_DUMMY_ROWS) && !node->data)) return;
    const bool compact = lv->style & LV_STYLE_COMPACT;
    const int level = node->level;
    HPEN connector = lv_connector_pen();
    HGDIOBJ old_pen = SelectObject(dc, connector);
    // The connector pen sets every other pixel, so starting on an odd line keeps the dots in step
    // from row to row: a row at 32 starts at 33, and one at 33 stays there.
    const int vtop = (rect->top & 1) ? rect->top : rect->top + 1;
    const int middle = (rect->bottom - rect->top) / 2 + rect->top;
    // x is the connector column of the current level. From a left edge of 0 it runs 6, 30, 50 in
    // the normal layout and 6, 22, 36 in the compact one.
    int x = rect->left + 6;
    for (int i = 0; i < level; ++i) {
        x += i == 0 ? 4 : (compact ? 2 : 0);
        x += compact ? 12 : 20;
        if (i < level - 1) {
            // For an ancestor's column, looks ahead for a later node on that level before the
            // branch closes. If one exists, the line passes through this row; if not, the column
            // stays empty.
            for (ListNode* n = node->next; n; n = n->next) {
                if (n->level < i + 1) break;
                if (n->level == i + 1) {
                    lv_line(dc, x, vtop, x, rect->bottom);
                    break;
                }
            }
        } else {
            // In the node's own column the line runs to the bottom when a sibling follows, and
            // stops at the middle for the last one, forming a corner.
            int end = middle;
            for (ListNode* n = node->next; n; n = n->next) {
                if (n->level < level) break;
                if (n->level == level) {
                    end = rect->bottom;
                    break;
                }
            }
            lv_line(dc, x, vtop, x, end);
        }
    }
    RECT content = *rect;
    content.left = x + 13;
    if (node->flags & LV_NODE_CHILDREN) {
        HPEN box = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        // Centres the 9-pixel box: a 16-pixel row at 32 puts it at 35, with its middle line at 39.
        // Rectangle also fills the inside, which covers the connector behind it.
        const int y0 = (rect->bottom - rect->top - 9) / 2 + rect->top;
        SelectObject(dc, box);
        Rectangle(dc, x - 4, y0, x + 5, y0 + 9);
        SelectObject(dc, connector);
        if (compact) {
            lv_line(dc, x + 5, y0 + 4, x + 10, y0 + 4);
            HBRUSH dot = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
            HGDIOBJ old_brush = SelectObject(dc, dot);
            SelectObject(dc, box);
            Ellipse(dc, x + 8, y0 + 2, x + 13, y0 + 7);
            SelectObject(dc, old_brush);
            DeleteObject(dot);
            SelectObject(dc, connector);
            // When the next row is deeper, a line leads down from the dot towards it.
            if (node->next && node->next->level > node->level)
                lv_line(dc, x + 10, y0 + 4, x + 10, rect->bottom);
            content.left += 10;
        } else {
            lv_line(dc, x + 5, y0 + 4, x + 13, y0 + 4);
        }
        // The sign is drawn with the pen the DC came with. Both pens must be out of the DC before
        // they are deleted.
        SelectObject(dc, old_pen);
        DeleteObject(box);
        DeleteObject(connector);
        lv_line(dc, x - 2, y0 + 4, x + 3, y0 + 4);
        // The upright stroke turns the minus of an expanded node into the plus of a collapsed one.
        if (!(node->flags & LV_NODE_EXPANDED)) lv_line(dc, x, y0 + 2, x, y0 + 7);
    } else {
        if (level >= 1) {
            lv_line(dc, x + 2, middle, x + 11, middle);
        } else if (compact) {
            // Makes up for the dot that nodes with children have in the compact layout, so
            // top-level texts start in the same column.
            content.left += 10;
        }
        SelectObject(dc, old_pen);
        DeleteObject(connector);
    }
    lv->draw(node, dc, &content, fSelect, lv->user_data);
}

// The bars start with no size and get their place from lv_layout. If a bar cannot be created its
// handle stays null, which lv_layout and the lv_sb_ helpers accept.
void lv_create_scroll_bars(HWND window, LvInstance* lv) {
    lv->vscroll = CreateWindowEx(0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_VERT | SBS_RIGHTALIGN, 0, 0,
                                 0, 0, window, nullptr, lv_registration_instance(), nullptr);
    if (lv->style & LV_STYLE_HSCROLL) {
        lv->hscroll = CreateWindowEx(0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_HORZ | SBS_BOTTOMALIGN,
                                     0, 0, 0, 0, window, nullptr, lv_registration_instance(), nullptr);
    }
    lv_layout(window, lv);
}

void lv_layout(HWND window, LvInstance* lv) {
    RECT client;
    GetClientRect(window, &client);
    const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    int height = client.bottom - client.top;
    if (lv->style & LV_STYLE_BORDER) height -= 2 * lv->border;
    if (lv->style & LV_STYLE_HSCROLL) height -= cy;
    // Counts whole rows only: 96 usable pixels with 16-pixel rows give 6, and so do 100. A client
    // too small for its borders gives 0, not a negative count.
    lv->visible = height > 0 ? height / lv_row_divisor(lv) : 0;
    if (lv->vscroll) {
        RECT v{client.right - cx, client.top, client.right, client.bottom};
        if (lv->style & LV_STYLE_HSCROLL) v.bottom -= cy;
        if (lv->style & (LV_STYLE_BORDER | LV_STYLE_3D)) {
            v.top += lv->border;
            v.bottom -= lv->border;
            v.left -= lv->border;
            v.right -= lv->border;
        }
        MoveWindow(lv->vscroll, v.left, v.top, v.right - v.left, v.bottom - v.top, TRUE);
    }
    if (lv->hscroll) {
        RECT h{client.left, client.bottom - cy, client.right - cx, client.bottom};
        if (lv->style & LV_STYLE_3D) {
            h.top -= lv->border;
            h.bottom -= lv->border;
            h.left += lv->border;
            h.right -= lv->border;
        }
        MoveWindow(lv->hscroll, h.left, h.top, h.right - h.left, h.bottom - h.top, TRUE);
        lv_sb_set_range(lv->hscroll, 0, LV_HRANGE_MAX);
    }
}

// Brings the vertical bar in line with the node count and the visible rows. lv->list must not be
// null.
LRESULT lv_update_scroll(HWND window, LvInstance* lv) {
    const int count = lv->list->count;
    // The rows now all fit but the view is still scrolled, so it returns to the first row. The
    // repaint is posted rather than done inside this call.
    if (lv->top > 1 && count <= lv->visible) {
        lv->top = 1;
        PostMessage(window, LV_MSG_REFRESH, 0, 0);
        return 0;
    }
    if (!lv->vscroll) return 0;
    if (count <= lv->visible) {
        EnableWindow(lv->vscroll, FALSE);
        return 0;
    }
    EnableWindow(lv->vscroll, TRUE);
    // With this page size the bar's highest position is count - visible + 1, the top at which the
    // last node sits on the last whole row. For 50 nodes and 10 visible rows that is 41.
    lv_sb_set_info(lv->vscroll, 1, count, lv->visible, lv->top);
    return 0;
}

LRESULT lv_paint(HWND window, LvInstance* lv) {
    if (lv_notify(window, LV_NOTE_PRE_PAINT, reinterpret_cast<WPARAM>(window),
                  reinterpret_cast<LPARAM>(lv->list)) == LV_PRE_PAINT_SKIP) {
        // The default handling validates the window; otherwise Windows would keep sending
        // WM_PAINT.
        return DefWindowProc(window, WM_PAINT, 0, 0);
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // BeginPaint has already validated the area, so painting is dropped here, not postponed.
    // Whoever turns redrawing back on has to invalidate.
    if (lv->redraw_off || !dc) {
        EndPaint(window, &ps);
        return DefWindowProc(window, WM_PAINT, 0, 0);
    }
    if (lv->font) SelectObject(dc, lv->font);
    RECT r;
    GetClientRect(window, &r);
    const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    if (lv->style & LV_STYLE_BORDER) {
        if (lv->style & LV_STYLE_3D) {
            lv_frame_draw(dc, &r, 0);
        } else {
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            HGDIOBJ old = SelectObject(dc, pen);
            MoveToEx(dc, r.left, r.top, nullptr);
            LineTo(dc, r.right - 1, r.top);
            LineTo(dc, r.right - 1, r.bottom - 1);
            LineTo(dc, r.left, r.bottom - 1);
            LineTo(dc, r.left, r.top);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
        r.left += lv->border;
        r.top += lv->border;
        r.bottom -= lv->border;
        if (lv->style & LV_STYLE_3D) r.right -= lv->border;
    }
    if (lv->style & LV_STYLE_HSCROLL) {
        RECT corner{r.right - cx, r.bottom - cy, r.right, r.bottom};
        gfx_fill(dc, &corner, GetSysColor(COLOR_BTNFACE));
    }
    if (lv->list) {
        RECT area;
        lv_list_area(window, lv, &area);
        if (lv_clipped(lv)) IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
        // Nodes may have gone since the last scroll. If none has the index in top, painting starts
        // again at the head.
        ListNode* node = lv_node_at(lv->list, lv->top);
        if (!node) {
            node = lv->list->head;
            lv->top = 1;
        }
        const bool dummy_rows = lv->style & LV_STYLE_DUMMY_ROWS;
        const bool empty_rows = lv->style & (LV_STYLE_EMPTY_ROWS | LV_STYLE_DUMMY_ROWS);
        if (node || dummy_rows) {
            RECT row{r.left, r.top, r.right - cx, r.top + lv->row_height};
            // x carries the numbering past the last node: after nodes 1 to 3, dummy rows get 4, 5
            // and so on. With no node at all it starts at 0.
            int x = node ? node->index : 0;
            int last_state = 0;
            ListNode dummy;
            for (int i = 0; i < lv->visible; ++i) {
                int state;
                if (node) {
                    state = (node->flags & LV_NODE_SELECTED) ? LV_DRAW_SELECTED : 0;
                } else {
                    if (!empty_rows) break;
                    state = 0;
                }
                if (state == LV_DRAW_SELECTED && !lv->has_focus) state += LV_DRAW_INACTIVE;
                if (node) {
                    lv_draw_row(lv, node, dc, &row, state);
                } else if (dummy_rows) {
                    // Cleared for each row because the painter may write to it. It lives on the
                    // stack, so a painter must not keep the pointer.
                    std::memset(&dummy, 0, sizeof dummy);
                    dummy.index = x;
                    lv_draw_row(lv, &dummy, dc, &row, state);
                } else {
                    lv_draw_row(lv, nullptr, dc, &row, state);
                }
                last_state = state;
                row.top += lv->row_height;
                row.bottom += lv->row_height;
                if (node) node = node->next;
                ++x;
            }
            // Fills the strip below the last whole row, which is too low for a full one, as a
            // single shorter row.
            if (empty_rows && row.top < area.bottom) {
                RECT rest{row.left, row.top, row.right, area.bottom};
                if (dummy_rows) {
                    std::memset(&dummy, 0, sizeof dummy);
                    dummy.index = x;
                    lv_draw_row(lv, &dummy, dc, &rest, last_state);
                } else {
                    lv_draw_row(lv, nullptr, dc, &rest, 0);
                }
            }
        }
    }
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    EndPaint(window, &ps);
    return 0;
}

// Handles the vertical bar's requests. lv->list must not be null. The message carries the thumb
// position in 16 bits, so it ranges from 0 to 65535.
LRESULT lv_vscroll(HWND window, LvInstance* lv, WPARAM wparam) {
    const int count = lv->list->count;
    const int position = HIWORD(wparam);
    switch (LOWORD(wparam)) {
        case SB_LINEUP:
            if (lv->top > 1) {
                lv->top -= 1;
                lv_line_scroll(window, lv, 1, lv_node_at(lv->list, lv->top));
            }
            break;
        case SB_LINEDOWN:
            // Goes on only while a node lies below the last whole row. With 20 nodes and 10
            // visible rows, top can step from 10 to 11 and then stops.
            if (lv->top + lv->visible <= count) {
                lv->top += 1;
                lv_line_scroll(window, lv, -1, lv_node_at(lv->list, lv->top + lv->visible - 1));
            }
            break;
        case SB_PAGEUP:
            lv->top = std::max(lv->top - lv->visible, 1);
            lv_full_redraw(window, lv);
            break;
        case SB_PAGEDOWN:
            if (count < lv->visible) break;
            // Moves one row less than a page, so the last row stays in view as the first, and
            // never past the final top. For 50 nodes and 10 rows, top 1 becomes 10 and top 38
            // becomes 41.
            lv->top += std::min(count - lv->visible - lv->top + 1, lv->visible - 1);
            lv_full_redraw(window, lv);
            break;
        case SB_THUMBPOSITION:
            lv->top = position;
            lv_full_redraw(window, lv);
            break;
        case SB_THUMBTRACK:
            if (position != lv->top) {
                lv->top = position < 1 ? 1 : position;
                RECT area;
                lv_list_area(window, lv, &area);
                InvalidateRect(window, &area, TRUE);
                // Paints at once so that the rows follow the thumb during the drag.
                UpdateWindow(window);
            }
            break;
        case SB_TOP:
            lv->top = 1;
            lv_full_redraw(window, lv);
            break;
        case SB_BOTTOM:
            // Falls below 1 when the nodes do not fill the view; lv_full_redraw raises it to 1
            // again.
            lv->top = count - lv->visible + 1;
            lv_full_redraw(window, lv);
            break;
        default:
            break;
    }
    return 0;
}

// hoffset counts steps of LV_HSTEP pixels, not pixels. Thumb tracking is not handled, so the rows
// move when the thumb is released.
LRESULT lv_hscroll(HWND window, LvInstance* lv, WPARAM wparam) {
    int position = lv->hoffset;
    switch (LOWORD(wparam)) {
        case SB_LINELEFT:
            position -= 1;
            break;
        case SB_LINERIGHT:
            position += 1;
            break;
        case SB_PAGELEFT:
            position -= 9;
            break;
        case SB_PAGERIGHT:
            position += 9;
            break;
        case SB_THUMBPOSITION:
            position = HIWORD(wparam);
            break;
        case SB_LEFT:
            position = 0;
            break;
        case SB_RIGHT:
            position = LV_HRANGE_MAX;
            break;
        default:
            break;
    }
    // Clamping before the comparison means that a step left at 0 or right at the maximum causes no
    // repaint.
    position = std::clamp(position, 0, LV_HRANGE_MAX);
    if (position != lv->hoffset) {
        lv->hoffset = position;
        RECT area;
        lv_list_area(window, lv, &area);
        InvalidateRect(window, &area, TRUE);
        lv_sb_set_pos(lv->hscroll, position);
    }
    return 0;
}
