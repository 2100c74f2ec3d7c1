// The list view: mouse, keyboard, focus, tree expand and collapse, drag and drop, type-ahead.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ui/kit/lv_internal.h"

namespace {

// One gesture at a time in the whole process (the mouse capture keeps list views apart). UI thread only.
struct LvGesture {
    HWND window;      // the list view that holds the press, or null
    int button_down;  // a press on a row is in progress and the control holds the capture
    int pending;      // the pointer has not left the pressed row since the press
    // Set when the pointer leaves the pressed row of a list that can drag. Coming back onto that
    // row clears it while the button stays down, so one press can start several drags.
    int dragging;
    // lv_drag_move empties this after it scrolls, because the pressed row is then no longer at
    // these coordinates.
    RECT press_rect;    // the pressed row (client coordinates of the pressed list)
    int pressed_index;  // fixed end of a sweep
    int last_index;     // the last press's row, then the row the sweep reached
    // GetTickCount value of the last press right of which no scroll bar strip begins; a second
    // press is judged a double click against it.
    DWORD last_press_time;
    int selected_at_press;  // the press itself selected the row
    int range_done;         // a shift range or a sweep changed the selection during this press
    HCURSOR drag_cursor;
    HCURSOR drag_cursor_alt;
    // Whether the Alt cursor is the one on show during a drag, so that SetCursor is called on a
    // change and not on each move. The release stores the state of the Alt key here.
    int alt_shown;
    HWND hot_window;      // the list view that last got a drop-target notice
    POINT drop_point;     // screen point of the last drop
    LPARAM last_release;  // lParam of the last release or double click; 0 after a selection by key
    // Characters typed so far, always terminated. There is one buffer for all list views, so a
    // focus change has to clear it.
    char typeahead[LV_TYPEAHEAD_MAX + 1];
    DWORD typeahead_time;
};

// Static storage, so it starts zeroed: no window, no button down and an empty type-ahead buffer.
LvGesture g_gesture;

// The eleven keys the control handles.
const UINT LV_KEYS[] = {VK_UP,     VK_DOWN, VK_PRIOR, VK_NEXT, VK_DELETE, VK_INSERT,
                        VK_ESCAPE, VK_LEFT, VK_RIGHT, VK_HOME, VK_END};

// The top bit means the key is down at this moment. The mask drops the low bit, which can be set
// by an earlier press.
bool lv_key_down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

int lv_count(const LvInstance* lv) {
    return lv->list ? lv->list->count : 0;
}

// The handles are nulled because lv_drag_move tests them to decide whether Alt can switch cursors,
// and because this may run again before the next drag.
void lv_destroy_drag_cursors() {
    if (g_gesture.drag_cursor) DestroyCursor(g_gesture.drag_cursor);
    if (g_gesture.drag_cursor_alt) DestroyCursor(g_gesture.drag_cursor_alt);
    g_gesture.drag_cursor = nullptr;
    g_gesture.drag_cursor_alt = nullptr;
}

// Sets every node's selection to want(index) and redraws the visible rows that changed.
template <typename Want>
void lv_apply_selection(HWND window, LvInstance* lv, Want want) {
    // The list must not be null here; callers check it first or hold a row or node found in it.
    // Rows are judged by their index, so want() sees row numbers that start at 1.
    for (ListNode* n = lv->list->head; n; n = n->next) {
        const bool selected = n->flags & LV_NODE_SELECTED;
        const bool wanted = want(n->index);
        if (selected == wanted) continue;
        n->flags ^= LV_NODE_SELECTED;
        lv_redraw_row(window, n->index, nullptr, 0);
    }
}

// Takes the ends in either order and includes both. With an anchor of 7 and a press on 3, rows 3
// to 7 end up selected and all others are cleared.
void lv_select_range(HWND window, LvInstance* lv, int a, int b) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    lv_apply_selection(window, lv, [lo, hi](int i) { return i >= lo && i <= hi; });
}

// The strip as wide as a vertical scroll bar does not count as row area. With a client width of
// 200 and a bar of 17, x from 183 on is outside.
bool lv_right_of_area(HWND window, int x) {
    RECT client;
    GetClientRect(window, &client);
    return x >= client.right - GetSystemMetrics(SM_CXVSCROLL);
}

LRESULT lv_lbutton_dblclk(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam);

// Starts a gesture: finds the row, takes the capture and, for lists that select on press, changes
// the selection at once. Other lists leave the selection to the move and release handlers, which
// read what is stored here.
LRESULT lv_lbutton_down(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam) {
    lv_typeahead_clear();
    if (lv_right_of_area(window, GET_X_LPARAM(lparam)))
        return DefWindowProc(window, WM_LBUTTONDOWN, wparam, lparam);
    const int y = HIWORD(lparam);
    const DWORD now = GetTickCount();
    // Double clicks are also detected here, by time and row. The unsigned difference stays right
    // when the tick count wraps. The time is renewed before the row test, so a third quick press
    // on the same row counts as another double click.
    if (now - g_gesture.last_press_time < GetDoubleClickTime()) {
        g_gesture.last_press_time = now;
        const int row = lv_row_at(window, y, nullptr);
        // A press that becomes a double click returns before the capture is taken, so the release
        // that follows finds no press in progress and goes to the default handling.
        if (row != 0 && row == g_gesture.last_index)
            return SendMessage(window, WM_LBUTTONDBLCLK, wparam, lparam);
    }
    g_gesture.last_press_time = now;
    g_gesture.selected_at_press = 0;
    g_gesture.range_done = 0;
    const int row = lv_row_at(window, y, &g_gesture.press_rect);
    // A press below the last row starts no gesture. last_index becomes 0 so that the next press
    // cannot pair with an older one as a double click.
    if (row == 0) {
        g_gesture.last_index = 0;
        g_gesture.pressed_index = 0;
        g_gesture.button_down = 0;
        return DefWindowProc(window, WM_LBUTTONDOWN, wparam, lparam);
    }
    // Type-ahead by first letter continues from the row after this one.
    lv->typeahead_pos = row;
    g_gesture.pending = 1;
    g_gesture.button_down = 1;
    g_gesture.window = window;
    SetCapture(window);
    g_gesture.last_index = g_gesture.pressed_index = row;
    if (lv->style & LV_STYLE_SELECT_PRESS) {
        ListNode* node = lv_node_at(lv->list, row);
        // A row that is already selected is left alone here, so that a drag can start with several
        // rows selected. If no drag follows, the release decides what becomes of the selection.
        if (node && !(node->flags & LV_NODE_SELECTED)) {
            g_gesture.selected_at_press = 1;
            lv->focus = row;
            lv_proc(window, LV_MSG_FOCUS_MARK, 1, 0);
            if (wparam & (MK_SHIFT | MK_CONTROL)) {
                lv_redraw_row(window, row, &g_gesture.press_rect, LV_ROW_SELECT);
            } else {
                lv_select_single(window, row, &g_gesture.press_rect);
            }
        }
        // Shift selects from the anchor to this row and leaves the anchor in place, so the next
        // shift press measures from the same end. A press without shift, with or without control,
        // moves the anchor here.
        if (wparam & MK_SHIFT) {
            lv_select_range(window, lv, lv->anchor, row);
            lv_proc(window, LV_MSG_REFRESH, 0, 0);
            g_gesture.range_done = 1;
        } else {
            lv->anchor = row;
        }
    }
    return DefWindowProc(window, WM_LBUTTONDOWN, wparam, lparam);
}

// Called for each move of a press that can drag. The first move outside the pressed row starts the
// drag; later ones switch the cursor, cancel the drag, scroll the list or tell the list view under
// the pointer that it is the target.
void lv_drag_move(HWND window, LvInstance* lv, POINT pt) {
    if (g_gesture.dragging) {
        if (g_gesture.drag_cursor && g_gesture.drag_cursor_alt) {
            const int alt = lv_key_down(VK_MENU) ? 1 : 0;
            if (alt != g_gesture.alt_shown) {
                SetCursor(alt ? g_gesture.drag_cursor_alt : g_gesture.drag_cursor);
                g_gesture.alt_shown = alt;
            }
        }
        // Back on the pressed row the drag is called off. The button is still down, so leaving the
        // row again starts a new drag and asks the parent for cursors again.
        if (PtInRect(&g_gesture.press_rect, pt)) {
            // The arrow goes up first, because a cursor must not be destroyed while it is on show.
            SetCursor(LoadCursor(nullptr, IDC_ARROW));
            lv_destroy_drag_cursors();
            g_gesture.dragging = 0;
            return;
        }
        // A drag confined to this list scrolls one line per move above or below the client area,
        // and returns before any other window is told of a drop target.
        if (lv->style & LV_STYLE_DRAG_INSIDE) {
            RECT client;
            GetClientRect(window, &client);
            if (pt.y < client.top) {
                lv_proc(window, WM_VSCROLL, SB_LINEUP, 0);
                // After scrolling, another row lies where the pressed one was. An empty rectangle
                // contains no point, so passing over that place does not cancel the drag.
                SetRectEmpty(&g_gesture.press_rect);
            } else if (pt.y >= client.bottom && lv->top + lv->visible <= lv_count(lv)) {
                lv_proc(window, WM_VSCROLL, SB_LINEDOWN, 0);
                SetRectEmpty(&g_gesture.press_rect);
            }
            return;
        }
        POINT cursor;
        GetCursorPos(&cursor);
        HWND under = WindowFromPoint(cursor);
        POINT local = cursor;
        if (under) ScreenToClient(under, &local);
        // The list the pointer has left is told first, so that two lists do not show a target mark
        // at once. The point is relative to the new window, which does no harm because
        // lv_drop_target does not read it when the first argument is 0.
        if (g_gesture.hot_window && g_gesture.hot_window != under) {
            SendMessage(g_gesture.hot_window, LV_MSG_DROP_TARGET, 0, reinterpret_cast<LPARAM>(&local));
            g_gesture.hot_window = nullptr;
        }
        char name[16] = "";
        // Only windows of the list view class get the notice, as others would not know the
        // message. The class name is compared without regard to case.
        if (under && GetClassName(under, name, sizeof name) > 0 && strcasecmp(name, LV_CLASS) == 0) {
            SendMessage(under, LV_MSG_DROP_TARGET, 1, reinterpret_cast<LPARAM>(&local));
            g_gesture.hot_window = under;
        }
        return;
    }
    if (PtInRect(&g_gesture.press_rect, pt)) return;
    // The drag starts: the parent may name two cursors of the registration instance.
    auto names = reinterpret_cast<const char*>(lv_notify(window, LV_NOTE_DRAG_CURSORS, 1, 0));
    // The answer packs two names of up to four characters without a separator: "DRG1DRG2" gives
    // "DRG1" and "DRG2". The five-byte buffers start zeroed, so the copies stay terminated. With
    // four characters or fewer there is no second cursor and Alt changes nothing.
    if (names) {
        char first[5] = "", second[5] = "";
        std::strncpy(first, names, 4);
        if (std::strlen(names) > 4) std::strncpy(second, names + 4, 4);
        g_gesture.drag_cursor = first[0] ? LoadCursor(lv_registration_instance(), first) : nullptr;
        g_gesture.drag_cursor_alt = second[0] ? LoadCursor(lv_registration_instance(), second) : nullptr;
    }
    SetCursor(g_gesture.drag_cursor ? g_gesture.drag_cursor : LoadCursor(nullptr, IDC_CROSS));
    // The main cursor is showing now, even if Alt is already held; the next move sees the
    // difference and switches.
    g_gesture.alt_shown = 0;
    g_gesture.dragging = 1;
}

// Extends or shrinks the sweep from the pressed row to the row under the pointer. Rows are
// toggled, not set, so a row the sweep leaves again gets back the state it had before.
void lv_sweep(HWND window, LvInstance* lv, POINT pt) {
    RECT area;
    GetClientRect(window, &area);
    area.right -= GetSystemMetrics(SM_CXVSCROLL);
    int n = 0;
    if (!PtInRect(&area, pt)) {
        // Above the view the list scrolls first and the new top row becomes the end of the sweep.
        // At the lower end the last visible row is taken, again after scrolling. n stays 0 when
        // there is nothing to scroll to.
        if (pt.y < area.top) {
            lv_proc(window, WM_VSCROLL, SB_LINEUP, 0);
            n = lv->top;
        } else if (lv->top + lv->visible <= lv_count(lv)) {
            lv_proc(window, WM_VSCROLL, SB_LINEDOWN, 0);
            n = lv->top + lv->visible - 1;
        }
    } else {
        n = lv_row_at(window, pt.y, nullptr);
    }
    // Moves within the same row must stop here; range_done would otherwise be set by a press that
    // has not swept over another row.
    if (n == 0 || n == g_gesture.last_index) return;
    g_gesture.range_done = 1;
    const int a = g_gesture.pressed_index, p = g_gesture.last_index;
    // Rows strictly past `a` up to and including `end`, on either side of `a`.
    auto in_sweep = [a](int row, int end) { return end > a ? row > a && row <= end : row < a && row >= end; };
    const int lo = std::min(std::min(a, p), n), hi = std::max(std::max(a, p), n);
    // Only rows whose membership differs between the old end and the new one are toggled. With a =
    // 5, p = 8 and n = 3, rows 6 to 8 are toggled back, 3 and 4 are toggled in, and 5 is skipped.
    for (int row = lo; row <= hi; ++row) {
        if (row == a || in_sweep(row, p) == in_sweep(row, n)) continue;
        // Rows scrolled out of view are toggled without being drawn.
        lv_redraw_row(window, row, nullptr, LV_ROW_TOGGLE);
    }
    g_gesture.last_index = n;
}

// Acts only for the list view that holds the press. Depending on style and the shift key, the move
// becomes a drag or a sweep.
LRESULT lv_mouse_move(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam) {
    if (!g_gesture.button_down || g_gesture.window != window || !lv->list) {
        return DefWindowProc(window, WM_MOUSEMOVE, wparam, lparam);
    }
    // The signed macros matter here: under capture the pointer can be above or left of the window,
    // and a y of -5 read as an unsigned word would be 65531.
    const POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // The first time the pointer leaves the pressed row, that row is selected. lv_sweep skips it
    // and a drag does not select anything, so nothing later in the move would do it.
    if (g_gesture.pending && !PtInRect(&g_gesture.press_rect, pt)) {
        if (lv_row_rect(window, lv, g_gesture.pressed_index, nullptr)) {
            lv_redraw_row(window, g_gesture.pressed_index, nullptr, LV_ROW_SELECT);
        }
        g_gesture.pending = 0;
    }
    // Dragging needs both styles. A list with the drag style alone does not select on press, so
    // its moves are treated as sweeps if it allows several selected rows.
    const uint32_t drag_bits = LV_STYLE_SELECT_PRESS | LV_STYLE_DRAG;
    const bool can_drag = (lv->style & drag_bits) == drag_bits;
    if (!(lv->style & LV_STYLE_MULTI) && !can_drag)
        return DefWindowProc(window, WM_MOUSEMOVE, wparam, lparam);
    // In lists that select on press, a plain move drags and a move with shift sweeps. In the
    // others each move sweeps.
    if ((lv->style & LV_STYLE_SELECT_PRESS) && !(wparam & MK_SHIFT)) {
        if (can_drag) lv_drag_move(window, lv, pt);
    } else {
        lv_sweep(window, lv, pt);
    }
    return DefWindowProc(window, WM_MOUSEMOVE, wparam, lparam);
}

// Ends the gesture in one of two ways: a drag reports a drop to the parent and leaves the
// selection alone, while a click settles focus and selection and may expand or collapse a tree
// node.
LRESULT lv_lbutton_up(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam) {
    // The target mark is taken off before the parent hears of the drop. This comes ahead of the
    // check for a press, so it happens for a stray release too.
    if (g_gesture.hot_window) {
        POINT unused{0, 0};
        SendMessage(g_gesture.hot_window, LV_MSG_DROP_TARGET, 0, reinterpret_cast<LPARAM>(&unused));
        g_gesture.hot_window = nullptr;
    }
    if (!g_gesture.button_down || g_gesture.window != window) {
        return DefWindowProc(window, WM_LBUTTONUP, wparam, lparam);
    }
    g_gesture.last_release = lparam;
    // The press is marked as ended before the capture goes, so that messages caused by
    // ReleaseCapture already find no gesture in progress.
    g_gesture.button_down = 0;
    g_gesture.window = nullptr;
    ReleaseCapture();
    g_gesture.alt_shown = lv_key_down(VK_MENU) ? 1 : 0;
    // The list can have been taken away while the button was down. Everything below reads it.
    if (!lv->list) {
        g_gesture.dragging = 0;
        return DefWindowProc(window, WM_LBUTTONUP, wparam, lparam);
    }
    if (g_gesture.dragging) {
        POINT cursor;
        GetCursorPos(&cursor);
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
        lv_destroy_drag_cursors();
        g_gesture.dragging = 0;
        g_gesture.drop_point = cursor;
        HWND under = WindowFromPoint(cursor);
        // A list that keeps drags inside itself ignores a drop on any other window, and the parent
        // gets no notice.
        if (under != window && (lv->style & LV_STYLE_DRAG_INSIDE)) {
            return DefWindowProc(window, WM_LBUTTONUP, wparam, lparam);
        }
        // The parent gets the window under the pointer, which can be null, and the address of the
        // screen point. The point lives in the static state, so it stays readable after the call
        // until the next drop overwrites it.
        lv_notify(window, LV_NOTE_DROP, reinterpret_cast<WPARAM>(under),
                  reinterpret_cast<LPARAM>(&g_gesture.drop_point));
        return DefWindowProc(window, WM_LBUTTONUP, wparam, lparam);
    }
    RECT rect;
    const int row = lv_row_at(window, HIWORD(lparam), &rect);
    if (row != 0) {
        if (GetFocus() != window) SetFocus(window);
        // Keep this order: the mark message goes out while lv->focus still names the old row, the
        // show message once it names the new one.
        lv_proc(window, LV_MSG_FOCUS_MARK, 0, 0);
        lv->focus = row;
        lv_proc(window, LV_MSG_SHOW_FOCUS, 0, 0);
        ListNode* node = lv_node_at(lv->list, row);
        // Read before the branches below change the flag; they need the state that the press left
        // behind.
        const bool selected = node && (node->flags & LV_NODE_SELECTED);
        const bool modifier = wparam & (MK_SHIFT | MK_CONTROL);
        if (!(lv->style & LV_STYLE_MULTI)) {
            lv_select_single(window, row, &rect);
        } else if (lv->style & LV_STYLE_SELECT_PRESS) {
            // A plain click selects the row alone if the press had just selected it. If the row
            // was selected before the press, -1 is passed instead, which is no row's number.
            if (!modifier) {
                if (g_gesture.selected_at_press || !selected) {
                    lv_select_single(window, row, &rect);
                } else {
                    lv_select_single(window, -1, &rect);
                }
            } else if (g_gesture.range_done || g_gesture.selected_at_press) {
                lv_redraw_row(window, row, &rect, LV_ROW_SELECT);
            } else {
                lv_redraw_row(window, row, &rect, LV_ROW_TOGGLE);
            }
        } else {
            lv_redraw_row(window, row, &rect, LV_ROW_TOGGLE);
        }
        g_gesture.range_done = 0;
        if ((lv->style & LV_STYLE_TREE) && node && (node->flags & LV_NODE_CHILDREN)) {
            const int depth = node->level;
            // Left edge of the ten pixels that expand or collapse the node. Level 0 gives 2 to 11.
            // Level 2 gives 12 * 2 + 6 = 30 to 39 in compact lists and 20 * 2 + 6 = 46 to 55 in
            // others.
            const int start = depth == 0 ? 2 : ((lv->style & LV_STYLE_COMPACT) ? 12 : 20) * depth + 6;
            const int x = LOWORD(g_gesture.last_release);
            if (x >= start && x < start + 10) {
                if (node->flags & LV_NODE_EXPANDED) {
                    lv_collapse(window, lv, node);
                } else {
                    lv_expand(window, lv, node);
                }
                // A click on this spot ends here: the refresh is posted to run later, and the
                // parent gets no notice of a current row.
                PostMessage(window, LV_MSG_REFRESH, 0, 0);
                return 0;
            }
        }
    }
    // Row 0 is reported too, when the release hit no row.
    lv_notify(window, LV_NOTE_CURRENT_ROW, static_cast<WPARAM>(row), 0);
    return DefWindowProc(window, WM_LBUTTONUP, wparam, lparam);
}

// Selects the row without clearing others and passes the node to the parent. Reached both from the
// system message and from a quick second press in lv_lbutton_down.
LRESULT lv_lbutton_dblclk(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam) {
    lv_typeahead_clear();
    if (lv_right_of_area(window, GET_X_LPARAM(lparam)))
        return DefWindowProc(window, WM_LBUTTONDBLCLK, wparam, lparam);
    const int row = lv_row_at(window, HIWORD(lparam), nullptr);
    if (row == 0) return DefWindowProc(window, WM_LBUTTONDBLCLK, wparam, lparam);
    lv_redraw_row(window, row, nullptr, LV_ROW_SELECT);
    ListNode* node = lv_node_at(lv->list, row);
    if (node) {
        // Stored before the notice, so that the position is current while the parent handles it.
        g_gesture.last_release = lparam;
        lv_notify(window, LV_NOTE_DOUBLE_CLICK, wparam, reinterpret_cast<LPARAM>(node));
        lv->typeahead_pos = row;
    }
    return DefWindowProc(window, WM_LBUTTONDBLCLK, wparam, lparam);
}

void lv_make_only_focus(HWND window, LvInstance* lv, int row) {
    lv_proc(window, LV_MSG_FOCUS_MARK, 0, 0);
    lv->focus = row;
    lv_select_single(window, row, nullptr);
    lv_proc(window, LV_MSG_SHOW_FOCUS, 0, 0);
}

// A right click on a selected row keeps the whole selection, so that a menu can apply to all of
// it. On an unselected row it makes that row the only one selected. The parent is told in either
// case, even when no row was hit.
LRESULT lv_rbutton_down(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam) {
    if (!lv->list) return DefWindowProc(window, WM_RBUTTONDOWN, wparam, lparam);
    const int row = lv_row_at(window, GET_Y_LPARAM(lparam), nullptr);
    ListNode* node = lv_node_at(lv->list, row);
    if (wparam & (MK_SHIFT | MK_CONTROL)) {
        // With shift or control the existing selection stays as it is; the row is selected only
        // when nothing else is.
        if (row != 0 && !list_first_selected(lv->list)) lv_make_only_focus(window, lv, row);
    } else if (node && !(node->flags & LV_NODE_SELECTED)) {
        lv_make_only_focus(window, lv, row);
    }
    lv_notify(window, LV_NOTE_RIGHT_BUTTON, wparam, lparam);
    return DefWindowProc(window, WM_RBUTTONDOWN, wparam, lparam);
}

// Arrow and page keys work out new_row and share the code after the switch. Home, End, Left and
// Right leave it at 0, since the messages or functions they call do the selecting.
LRESULT lv_keydown(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam) {
    const UINT key = static_cast<UINT>(wparam);
    bool known = false;
    for (UINT k : LV_KEYS) known = known || k == key;
    if (!known || !lv->list || lv->list->count == 0) return DefWindowProc(window, WM_KEYDOWN, wparam, lparam);
    const bool control = lv_key_down(VK_CONTROL), shift = lv_key_down(VK_SHIFT);
    const int count = lv->list->count;
    int new_row = 0;
    switch (key) {
        case VK_HOME:
            lv_proc(window, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS,
                    reinterpret_cast<LPARAM>(control ? lv->list->head : lv_node_at(lv->list, lv->top)));
            break;
        case VK_END: {
            int last = lv->top + lv->visible - 1;
            // A short list does not fill the view: with top 1, 10 visible rows and 6 in the list,
            // 10 is cut to 6.
            if (last > count) last = count;
            lv_proc(window, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS,
                    reinterpret_cast<LPARAM>(control ? lv->list->tail : lv_node_at(lv->list, last)));
            break;
        }
        case VK_LEFT:
        case VK_RIGHT:
            if (lv->style & LV_STYLE_TREE) lv_tree_key(window, lv, nullptr, key);
            break;
        case VK_UP:
            // Below 2 covers both the first row and 0, no focus at all.
            if (lv->focus < 2) break;
            // The view scrolls before the focus moves, and just when the focus sits on its edge.
            // The new row is counted from the focus, so the scroll does not affect it.
            if (lv->focus == lv->top) lv_proc(window, WM_VSCROLL, SB_LINEUP, 0);
            new_row = lv->focus - 1;
            break;
        case VK_DOWN:
            if (lv->focus >= count) break;
            if (lv->focus == lv->top + lv->visible - 1) lv_proc(window, WM_VSCROLL, SB_LINEDOWN, 0);
            new_row = lv->focus + 1;
            break;
        case VK_PRIOR:
            if (lv->focus < 2) break;
            // The first press goes to the top of the view and the next one turns the page. With
            // top 21 and focus 25, the focus goes to 21 without scrolling; pressed again it
            // scrolls, and the new top row is taken.
            if (lv->focus == lv->top) lv_proc(window, WM_VSCROLL, SB_PAGEUP, 0);
            new_row = lv->top;
            break;
        case VK_NEXT:
            if (lv->focus >= count) break;
            if (lv->focus == lv->top + lv->visible - 1) lv_proc(window, WM_VSCROLL, SB_PAGEDOWN, 0);
            new_row = lv->top + lv->visible - 1;
            if (new_row > count) new_row = count;
            break;
        default:  // VK_DELETE, VK_INSERT, VK_ESCAPE: nothing of their own
            break;
    }
    if (new_row > 0) {
        const bool multi = lv->style & LV_STYLE_MULTI;
        bool replaced = false;
        if (!multi) {
            lv_apply_selection(window, lv, [new_row](int i) { return i == new_row; });
            replaced = true;
        } else if (control) {
            // Only the focus moves.
        } else if (shift) {
            lv_select_range(window, lv, lv->anchor, new_row);
        } else {
            lv_apply_selection(window, lv, [new_row](int i) { return i == new_row; });
            lv->anchor = new_row;
            replaced = true;
        }
        lv->typeahead_pos = lv->focus = new_row;
        lv_proc(window, LV_MSG_SHOW_FOCUS, 0, 0);
        if (replaced) {
            // Zero tells whoever reads it that the selection came from a key and has no mouse
            // position.
            g_gesture.last_release = 0;
            lv_notify(window, LV_NOTE_CURRENT_ROW, static_cast<WPARAM>(lv->focus), 1);
        }
    }
    // The factor keeps key codes apart from the characters lv_char sends under the same notice.
    // VK_DELETE is 46 and arrives as 11776, while a typed '.' arrives as 46. For Delete, Insert
    // and Escape this notice is all that happens.
    lv_notify(window, LV_NOTE_KEY, static_cast<WPARAM>(key) * 256, 0);
    return DefWindowProc(window, WM_KEYDOWN, wparam, lparam);
}

// Space selects or toggles the focus row; every character, space included, is then passed to the
// parent.
LRESULT lv_char(HWND window, LvInstance* lv, WPARAM wparam, LPARAM lparam) {
    ListNode* focus = lv->list ? lv_node_at(lv->list, lv->focus) : nullptr;
    if (wparam == ' ' && focus) {
        if (!(lv->style & LV_STYLE_MULTI)) {
            if (!(focus->flags & LV_NODE_SELECTED)) {
                ListNode* focus_node = focus;
                lv_apply_selection(window, lv, [focus_node](int i) { return i == focus_node->index; });
            }
        } else {
            ListNode* first = nullptr;
            const int selected = list_count_selected(lv->list, &first);
            // Space does not clear the last selected row. With rows 3 and 5 selected and the focus
            // on 5, it clears 5; if 5 is the only one selected, it stays.
            if (!(selected == 1 && first == focus)) focus->flags ^= LV_NODE_SELECTED;
            lv->anchor = lv->focus;
        }
        lv_redraw_row(window, lv->focus, nullptr, 0);
        g_gesture.last_release = 0;
        // The last argument tells the sources apart: 2 for space, 1 for arrow and page keys, 0 for
        // a mouse release. It is sent even if the selection did not change.
        lv_notify(window, LV_NOTE_CURRENT_ROW, static_cast<WPARAM>(lv->focus), 2);
    }
    lv_notify(window, LV_NOTE_KEY, wparam, 0);
    return DefWindowProc(window, WM_CHAR, wparam, lparam);
}

LRESULT lv_focus_change(HWND window, LvInstance* lv, UINT message) {
    lv_typeahead_clear();
    if (!lv->list) return 0;
    const uint8_t want = message == WM_SETFOCUS ? 1 : 0;
    // A repeated message for a state already held does nothing, so the parent gets one notice per
    // real change.
    if (lv->has_focus == want) return 0;
    lv->has_focus = want;
    // has_focus already holds the new value when the selected rows are drawn again. The loop ends
    // early when the list is shorter than the view.
    for (int i = lv->top; i < lv->top + lv->visible; ++i) {
        ListNode* n = lv_node_at(lv->list, i);
        if (!n) break;
        if (n->flags & LV_NODE_SELECTED) lv_redraw_row(window, i, nullptr, 0);
    }
    if (want) {
        lv_proc(window, LV_MSG_SHOW_FOCUS, 0, 0);
    } else {
        ListNode* focus = lv_node_at(lv->list, lv->focus);
        // This mode toggles, so the flag is tested first; otherwise losing the focus could put a
        // mark on a row that had none.
        if (focus && (focus->flags & LV_NODE_FOCUS))
            lv_redraw_row(window, lv->focus, nullptr, LV_ROW_TOGGLE_FOCUS);
    }
    lv_notify(window, LV_NOTE_FOCUS, message, reinterpret_cast<LPARAM>(window));
    return 0;
}

// Text of a node for type-ahead: from the function, or at the offset inside the node's data.
struct LvTextSource {
    LvTextFn fn;
    size_t offset;
    const char* text(ListNode* node) const {
        if (fn) return fn(node);
        return node->data ? static_cast<const char*>(node->data) + offset : nullptr;
    }
};

// The position is recorded so that the same letter typed again goes on from the row after this
// one.
ListNode* lv_typeahead_select(HWND window, LvInstance* lv, ListNode* node) {
    node->flags |= LV_NODE_SELECTED;
    lv->typeahead_pos = node->index;
    lv_proc(window, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS, reinterpret_cast<LPARAM>(node));
    return node;
}

// Adds the character to the buffer and looks for the first node whose text starts with all of it,
// ignoring case. When nothing matches, the character stays in the buffer.
ListNode* lv_typeahead_incremental(HWND window, LvInstance* lv, int character, const LvTextSource& source) {
    char* buffer = g_gesture.typeahead;
    size_t len = std::strlen(buffer);
    if (len >= static_cast<size_t>(LV_TYPEAHEAD_MAX)) {
        MessageBeep(0);
        return nullptr;
    }
    const char c = static_cast<char>(character);
    // Any other character, a space for example, ends the word: the buffer is emptied and the next
    // key starts afresh.
    if (c != '"' && c != '(' && c != '\b' && !IsCharAlphaNumeric(c)) {
        buffer[0] = '\0';
        return nullptr;
    }
    if (c == '\b') {
        if (len == 0) {
            MessageBeep(0);
            return nullptr;
        }
        buffer[--len] = '\0';
    } else {
        buffer[len++] = c;
        buffer[len] = '\0';
    }
    List* list = lv->list;
    // Backspace over the last character goes back to the top of the list.
    if (len == 0) {
        if (!list->head) return nullptr;
        lv_proc(window, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS, reinterpret_cast<LPARAM>(list->head));
        return list->head;
    }
    // The search starts at the selected node itself, not after it, so the selection stays while
    // longer input still fits. With "Madrid" selected, "ma" stays there and "mar" moves on to
    // "Marseille".
    ListNode* start = list_first_selected(list);
    if (!start) start = list->head;
    ListNode* n = start;
    for (int i = 0; n && i < list->count; ++i) {
        const char* text = source.text(n);
        // A node without text ends the whole search, not just its own turn.
        if (!text) return nullptr;
        if (strncasecmp(text, buffer, len) == 0) return lv_typeahead_select(window, lv, n);
        n = n->next ? n->next : list->head;
    }
    return nullptr;
}

// Steps to the next node with the given first letter. It starts after the current position and
// wraps, with the current node tried last, so a single match is found again.
ListNode* lv_typeahead_cycle(HWND window, LvInstance* lv, int character, const LvTextSource& source) {
    List* list = lv->list;
    if (!list->head) {
        lv->typeahead_pos = 1;
        MessageBeep(0);
        return nullptr;
    }
    // Position 0 means none and counts as row 1. A position past the end of a list that has shrunk
    // falls back to the head.
    ListNode* from = lv_node_at(list, lv->typeahead_pos == 0 ? 1 : lv->typeahead_pos);
    if (!from) from = list->head;
    const int wanted = std::toupper(static_cast<unsigned char>(character));
    ListNode* n = from->next ? from->next : list->head;
    for (int i = 0; i < list->count; ++i) {
        const char* text = source.text(n);
        if (!text) return nullptr;
        // The cast keeps characters above 127 from reaching toupper as negative values, which it
        // does not accept.
        if (std::toupper(static_cast<unsigned char>(text[0])) == wanted)
            return lv_typeahead_select(window, lv, n);
        n = n->next ? n->next : list->head;
    }
    return nullptr;
}

ListNode* lv_typeahead(HWND window, int character, const LvTextSource& source) {
    LvLockGuard guard(window);
    LvInstance* lv = lv_instance(window);
    if (!lv || !lv->list) return nullptr;
    const DWORD now = GetTickCount();
    // After a pause the old word is dropped. The subtraction is unsigned, so a wrapped tick count
    // does no harm.
    if (now - g_gesture.typeahead_time > LV_TYPEAHEAD_PAUSE_MS) {
        lv->typeahead_pos = 0;
        g_gesture.typeahead[0] = '\0';
    }
    g_gesture.typeahead_time = now;
    const char* buffer = g_gesture.typeahead;
    const size_t len = std::strlen(buffer);
    bool repeated = len > 0;
    for (size_t i = 1; i < len; ++i) repeated = repeated && buffer[i] == buffer[0];
    // The same character again can mean a longer word or the next match. "aa" is first tried as a
    // prefix and finds "Aachen"; if there is no such text, the buffer is cut back to "a" and the
    // next node starting with it is chosen. The comparison respects case, so "a" then "A" is not a
    // repeat.
    if (repeated && character == static_cast<unsigned char>(buffer[0])) {
        ListNode* found = lv_typeahead_incremental(window, lv, character, source);
        if (found) return found;
        g_gesture.typeahead[1] = '\0';
        return lv_typeahead_cycle(window, lv, character, source);
    }
    return lv_typeahead_incremental(window, lv, character, source);
}

}  // namespace

// Returns the row number, counted from 1, or 0 for no row; rect_out is then left untouched, so use
// it only after a non-zero result. With border 2, a divisor of 16 and top 5, y = 40 gives (40 - 2)
// / 16 = 2 and row 7.
int lv_row_at(HWND window, int y, RECT* rect_out) {
    LvLockGuard guard(window);
    LvInstance* lv = lv_instance(window);
    if (!lv || !lv->list) return 0;
    // A point above the first row (on the border) hits no row.
    if (y < lv->border) return 0;
    const int row = (y - lv->border) / lv_row_divisor(lv);
    if (row >= lv->visible || lv->top + row > lv->list->count) return 0;
    if (rect_out) {
        RECT client;
        GetClientRect(window, &client);
        rect_out->left = client.left + lv->border;
        rect_out->top = row * lv->row_height + lv->border;
        rect_out->bottom = (row + 1) * lv->row_height + lv->border;
        // The scroll bar strip is left out, so moving into it counts as leaving the row.
        rect_out->right = client.right - GetSystemMetrics(SM_CXVSCROLL);
        if (lv->style & LV_STYLE_3D) rect_out->right -= lv->border;
    }
    return lv->top + row;
}

// Left collapses a branch, or the branch around a leaf. Right expands a branch and goes to its
// first child. Without a node, the first selected one is used.
void lv_tree_key(HWND window, LvInstance* lv, ListNode* node, WPARAM key) {
    LvLockGuard guard(window);
    if (!lv->list) return;
    if (!node) node = list_first_selected(lv->list);
    if (!node) return;
    if (!(node->flags & LV_NODE_CHILDREN)) {
        if (key != VK_LEFT) return;
        ListNode* parent = nullptr;
        // Walks back to the nearest branch of a lower level. From the last node of levels 0, 1, 2,
        // 2 it passes the sibling and stops at level 1.
        for (ListNode* p = node->prev; p; p = p->prev) {
            if ((p->flags & LV_NODE_CHILDREN) && p->level < node->level) {
                parent = p;
                break;
            }
        }
        if (!parent && lv->list->head && (lv->list->head->flags & LV_NODE_CHILDREN)) parent = lv->list->head;
        if (!parent) return;
        // Collapsing can take the starting node out of the list, so from here on only the parent
        // is used, and it receives the selection.
        lv_collapse(window, lv, parent);
        lv_proc(window, LV_MSG_REFRESH, 0, 0);
        lv_proc(window, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS, reinterpret_cast<LPARAM>(parent));
        return;
    }
    if (key == VK_LEFT) {
        lv_collapse(window, lv, node);
    } else if (key == VK_RIGHT) {
        lv_expand(window, lv, node);
        // The next node is a child only if its level is deeper. This also works for a branch that
        // was already open, so Right then simply steps into it.
        ListNode* child = node->next;
        if (child && child->level > node->level) {
            lv_proc(window, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS, reinterpret_cast<LPARAM>(child));
            lv_notify(window, LV_NOTE_CURRENT_ROW, static_cast<WPARAM>(child->index), 0);
        }
    } else {
        return;
    }
    if (!lv->redraw_off) PostMessage(window, LV_MSG_REFRESH, 0, 0);
}

// Returns 1 when expanded, -2 when already open, and -1 when the node has no children or the
// parent answers 0. No rows are added here; only the flag changes, after the parent has agreed.
int lv_expand(HWND window, LvInstance* /*lv*/, ListNode* node) {
    LvLockGuard guard(window);
    if (!(node->flags & LV_NODE_CHILDREN)) return -1;
    if (node->flags & LV_NODE_EXPANDED) return -2;
    if (lv_notify(window, LV_NOTE_EXPAND, static_cast<WPARAM>(GetDlgCtrlID(window)),
                  reinterpret_cast<LPARAM>(node)) == 0) {
        return -1;
    }
    node->flags |= LV_NODE_EXPANDED;
    return 1;
}

// Does nothing unless the node is an open branch. The parent refuses with -1 here, whereas
// lv_expand takes 0 as a refusal.
void lv_collapse(HWND window, LvInstance* lv, ListNode* node) {
    LvLockGuard guard(window);
    if ((node->flags & (LV_NODE_CHILDREN | LV_NODE_EXPANDED)) != (LV_NODE_CHILDREN | LV_NODE_EXPANDED))
        return;
    if (lv_notify(window, LV_NOTE_COLLAPSE, static_cast<WPARAM>(GetDlgCtrlID(window)),
                  reinterpret_cast<LPARAM>(node)) == -1) {
        return;
    }
    node->flags &= static_cast<uint16_t>(~LV_NODE_EXPANDED);
    // Everything deeper than the node, up to the next node of its own level or higher, leaves the
    // list. With levels 1, 2, 3, 2, 1, collapsing the first removes three nodes. Do not keep
    // pointers to descendants across this call.
    while (node->next && node->next->level > node->level) {
        node->next->flags &= static_cast<uint16_t>(~LV_NODE_EXPANDED);
        list_remove(lv->list, node->next);
    }
}

ListNode* lv_typeahead_cb(HWND window, int character, LvTextFn text_of, intptr_t /*unused*/) {
    return lv_typeahead(window, character, LvTextSource{text_of, 0});
}

ListNode* lv_typeahead_at(HWND window, int character, size_t offset, intptr_t /*unused*/) {
    return lv_typeahead(window, character, LvTextSource{nullptr, offset});
}

// The buffer belongs to all list views, so it is cleared even when the window has no instance.
void lv_typeahead_reset(HWND window) {
    LvInstance* lv = lv_instance(window);
    if (lv) lv->typeahead_pos = 0;
    lv_typeahead_clear();
}

// Empties the text only; each list keeps its typeahead_pos.
void lv_typeahead_clear() {
    g_gesture.typeahead[0] = '\0';
}

void lv_gesture_reset() {
    g_gesture = LvGesture{};
}

// Drops what the shared state holds about this window, so that a later move or release does not
// send to it. A gesture that belongs to another list view is left running.
void lv_gesture_forget(HWND window) {
    if (g_gesture.window == window) {
        g_gesture.window = nullptr;
        g_gesture.button_down = 0;
        g_gesture.pending = 0;
        if (g_gesture.dragging) lv_destroy_drag_cursors();
        g_gesture.dragging = 0;
    }
    if (g_gesture.hot_window == window) g_gesture.hot_window = nullptr;
}

// Moves the drop mark to the row under the point, or removes it when over is 0; the point is not
// read then. An unchanged row returns early, which spares redrawing on every mouse move.
void lv_drop_target(HWND window, LvInstance* lv, WPARAM over, const POINT* point) {
    const int row = over ? lv_row_at(window, point->y, nullptr) : 0;
    if (row == 0) {
        if (lv->drop_target == 0) return;
        lv->drop_target = 0;
    } else {
        if (row == lv->drop_target) return;
        lv->drop_target = row;
    }
    // Marks are found by flag, not by the old row number, so they are cleared even if rows have
    // moved since.
    for (ListNode* n = lv->list->head; n; n = n->next) {
        if (!(n->flags & LV_NODE_DROP)) continue;
        n->flags &= static_cast<uint16_t>(~LV_NODE_DROP);
        lv_redraw_row(window, n->index, nullptr, 0);
    }
    ListNode* target = lv_node_at(lv->list, lv->drop_target);
    if (target) {
        target->flags |= LV_NODE_DROP;
        lv_redraw_row(window, target->index, nullptr, 0);
    }
}

// Entry point for input messages. done_out is 1 when the result is final and 0 when the caller
// still has to deal with the message.
LRESULT lv_input(HWND window, LvInstance* lv, UINT message, WPARAM wparam, LPARAM lparam, int* done_out) {
    *done_out = 1;
    const bool disabled = lv->style & LV_STYLE_DISABLED;
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_KEYDOWN:
        case WM_SYSCHAR:
            if (disabled) return DefWindowProc(window, message, wparam, lparam);
            [[fallthrough]];
        // A release gets past the disabled check, so that a press begun before the list was
        // disabled can still end and give up the capture. The parent may then take any of these
        // messages for itself.
        case WM_LBUTTONUP:
            if (lv_notify(window, LV_NOTE_PRE_FILTER, message, reinterpret_cast<LPARAM>(window)) ==
                LV_FILTER_TAKEN) {
                return DefWindowProc(window, message, wparam, lparam);
            }
            break;
        default:
            break;
    }
    switch (message) {
        case WM_LBUTTONDOWN:
            return lv_lbutton_down(window, lv, wparam, lparam);
        case WM_MOUSEMOVE:
            return lv_mouse_move(window, lv, wparam, lparam);
        case WM_LBUTTONUP:
            return lv_lbutton_up(window, lv, wparam, lparam);
        case WM_LBUTTONDBLCLK:
            return lv_lbutton_dblclk(window, lv, wparam, lparam);
        case WM_RBUTTONDOWN:
            return lv_rbutton_down(window, lv, wparam, lparam);
        case WM_KEYDOWN:
            return lv_keydown(window, lv, wparam, lparam);
        case WM_CHAR:
            return lv_char(window, lv, wparam, lparam);
        case WM_SYSCHAR:
            // Same scaling as in lv_keydown, so the parent can tell a character typed with Alt
            // from a plain one.
            lv_notify(window, LV_NOTE_KEY, wparam * 256, 0);
            return DefWindowProc(window, message, wparam, lparam);
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            return lv_focus_change(window, lv, message);
        default:
            *done_out = 0;
            return 0;
    }
}
