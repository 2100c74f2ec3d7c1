// The list view: registration, creation, the message table, selection and the bound lock.
#include "ui/kit/lv.h"

#include <cstdlib>
#include <cstring>

#include "ui/kit/frame.h"
#include "ui/kit/hdr.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv_internal.h"

namespace {

int g_lv_registered = 0;            // UI thread only
HINSTANCE g_lv_instance = nullptr;  // the registration instance
UINT g_lv_wheel_message = 0;        // "MSWHEEL_ROLLMSG"

// Registers the classes when that has not succeeded yet: with the kit's class instance, or the parent's.
int lv_ensure_registered(HWND parent) {
    if (g_lv_registered) return 1;
    HINSTANCE instance = kit_state.class_instance;
    // Until kit_init has stored an instance, the kit's is null, so the class is registered for the
    // module that owns the parent.
    if (!instance && parent) instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(parent, GWLP_HINSTANCE));
    return lv_register_classes(instance);
}

// Shows the focus mark on the focus node (show != 0) or hides every mark.
void lv_focus_mark(HWND window, LvInstance* lv, int show) {
    if (!lv->list) return;
    // The loop compares stored indexes with lv->focus, so they are brought up to date first.
    if (show) list_renumber(lv->list);
    for (ListNode* n = lv->list->head; n; n = n->next) {
        // The focus row is redrawn even when it already carries the mark; lv_select_node relies on
        // this to show a changed selection bit.
        if (show && n->index == lv->focus) {
            n->flags |= LV_NODE_FOCUS;
            lv_redraw_row(window, n->index, nullptr, 0);
        } else if (n->flags & LV_NODE_FOCUS) {
            n->flags &= static_cast<uint16_t>(~LV_NODE_FOCUS);
            lv_redraw_row(window, n->index, nullptr, 0);
        }
    }
    // Hiding the marks also forgets the focus row. The next lv_refresh turns 0 back into row 1.
    if (!show) lv->focus = 0;
}

// With height 0 the font is measured: a text height of 13, no external leading and spacing 2 give
// 15, which a minimum of 18 raises to 18. If no device context is available, the spacing or the
// minimum is all that remains.
void lv_row_height(HWND window, LvInstance* lv, int spacing, int height) {
    int h = height;
    if (h == 0) {
        HDC dc = GetDC(window);
        if (dc) {
            HGDIOBJ old = lv->font ? SelectObject(dc, lv->font) : nullptr;
            TEXTMETRIC tm{};
            if (GetTextMetrics(dc, &tm)) h = tm.tmHeight + tm.tmExternalLeading;
            // The previous font goes back before the context is released, so that lv->font is not
            // left selected in it.
            if (old) SelectObject(dc, old);
            ReleaseDC(window, dc);
        }
    }
    lv->row_height = h + spacing;
    lv->spacing = spacing;
    if (lv->row_height < lv->min_row_height) lv->row_height = lv->min_row_height;
}

LRESULT lv_refresh(HWND window, LvInstance* lv, WPARAM remark) {
    if (!lv->list) return 0;
    if (lv->redraw_off) return 0;
    lv_update_scroll(window, lv);
    // Focus 7 in a list cut to 5 nodes becomes 5. In an empty list it first becomes 0 and then 1,
    // so the first node added later is the focus row.
    if (lv->focus > lv->list->count) lv->focus = lv->list->count;
    if (lv->focus == 0) lv->focus = 1;
    // Re-marking reduces a multiple selection to the focus row. Without the keyboard focus, or
    // with `remark` 0, the selection stays as it is.
    if (remark && lv->has_focus) {
        for (ListNode* n = lv->list->head; n; n = n->next) {
            if (n->index == lv->focus) {
                n->flags |= LV_NODE_FOCUS | LV_NODE_SELECTED;
            } else {
                n->flags &= static_cast<uint16_t>(~(LV_NODE_FOCUS | LV_NODE_SELECTED));
            }
        }
    }
    lv_invalidate_all(window);
    return 0;
}

void lv_select_node(HWND window, LvInstance* lv, WPARAM options, LPARAM lparam) {
    if (!lv->list) return;
    // A node pointer may have waited in the message queue, so it is searched for in the list
    // before anything is read through it. No pointer means the last node.
    ListNode* node = lparam ? lv_find_node(lv->list, reinterpret_cast<ListNode*>(lparam)) : lv->list->tail;
    if (!node) return;
    if (!lv_node_at(lv->list, node->index)) return;
    lv->anchor = lv->focus = node->index;
    lv_focus_mark(window, lv, 1);
    // A single-selection list drops the other selections whatever the options say; a
    // multiple-selection list does so only on request.
    if (!(lv->style & LV_STYLE_MULTI) || (options & LV_SEL_CLEAR_OTHERS)) {
        for (ListNode* n = lv->list->head; n; n = n->next) {
            if (n == node || !(n->flags & LV_NODE_SELECTED)) continue;
            n->flags &= static_cast<uint16_t>(~LV_NODE_SELECTED);
            lv_redraw_row(window, n->index, nullptr, 0);
        }
    }
    node->flags |= LV_NODE_SELECTED;
    // The earlier call painted the row before its selected bit was set; this one repaints it with
    // the final flags.
    lv_focus_mark(window, lv, 1);
    // Scrolls just far enough to show the row. With top 1 and 10 visible rows, node 25 gives top
    // 16, so rows 16 to 25 show and the node is the last of them.
    if (node->index < lv->top) {
        lv->top = node->index;
        lv_proc(window, LV_MSG_REFRESH, 1, 0);
    } else if (node->index >= lv->top + lv->visible) {
        lv->top = node->index - lv->visible + 1;
        if (lv->top < 1) lv->top = 1;
        lv_proc(window, LV_MSG_REFRESH, 1, 0);
    } else if (options & LV_SEL_REFRESH) {
        // The row is already in view, so nothing has to scroll and the refresh can wait in the
        // queue until the current message is done.
        PostMessage(window, LV_MSG_REFRESH, 1, 0);
    }
}

// 0x665: toggles the row's selection and redraws it as active four times, so that it ends as it began.
LRESULT lv_flash_row(HWND window, LvInstance* lv, WPARAM index, LPARAM lparam) {
    if (lv->redraw_off || !lv->list) return 0;
    ListNode* node = lparam ? lv_find_node(lv->list, reinterpret_cast<ListNode*>(lparam))
                            : lv_node_at(lv->list, static_cast<int>(index));
    if (!node) return 0;
    // -1 makes lv_proc go on to DefWindowProc, while 0 and 1 are returned to the sender as they
    // are.
    if (!lv_row_rect(window, lv, node->index, nullptr)) return -1;
    // The toggle count must stay even to restore the selection. Pauses precede passes two to four,
    // so the call holds up the user-interface thread for about 300 ms.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // The pause runs without the bound lock: other threads may change the list meanwhile, so the
            // node is looked up again before it is touched.
            int depth = lv_lock_suspend(lv);
            Sleep(LV_FLASH_PAUSE_MS);
            lv_lock_resume(lv, depth);
            node = lv_find_node(lv->list, node);
            if (!node) return 1;
        }
        lv_redraw_row(window, node->index, nullptr, LV_ROW_TOGGLE | LV_ROW_ACTIVE);
    }
    return 1;
}

// Failures here do not stop the window from being created: it then lives without an instance or
// without a list, which is why the message handlers test for both.
LRESULT lv_create_message(HWND window, LPARAM lparam) {
    auto* lv = static_cast<LvInstance*>(std::calloc(1, sizeof(LvInstance)));
    if (!lv) return 0;
    // The instance is attached before the parent is asked for parameters, so messages the parent
    // sends back while answering already find it, though its list is still null.
    SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(lv));
    auto* params = static_cast<LvCreateParams*>(std::calloc(1, sizeof(LvCreateParams)));
    if (!params) return DefWindowProc(window, WM_CREATE, 0, lparam);
    // The notice is sent, not posted, so `params` is filled when the call returns and can be freed
    // at the end of this function.
    lv_notify(window, LV_NOTE_CREATE_PARAMS, static_cast<WPARAM>(GetDlgCtrlID(window)),
              reinterpret_cast<LPARAM>(params));
    if (params->style & LV_STYLE_OWN_LIST) {
        if (params->item_size == 0) {
            list_init(&lv->own_list, sizeof(void*), LIST_MODE_REF, 0);
        } else {
            list_init(&lv->own_list, static_cast<uint16_t>(params->item_size), LIST_MODE_COPY, 0);
        }
        lv->list = &lv->own_list;
    } else {
        lv->list = params->list;
    }
    if (!lv->list) {
        std::free(params);
        return 0;
    }
    lv->font = params->font;
    lv->user_data = params->user_data;
    lv->min_row_height = params->min_row_height;
    lv->spacing = params->spacing;
    lv->focus = 1;
    lv->anchor = 1;
    // An explicit height of 16 with spacing 2 gives rows of 18 pixels. The spacing and font must
    // be stored before this point because lv_row_height uses both.
    if (params->row_height != 0) {
        lv->row_height = params->row_height + lv->spacing;
    } else {
        lv_row_height(window, lv, lv->spacing, 0);
    }
    // lv_row_height applies the minimum itself; this line covers the branch with an explicit
    // height.
    if (lv->row_height < lv->min_row_height) lv->row_height = lv->min_row_height;
    lv->draw = params->draw ? params->draw : lv_default_draw;
    lv->style = params->style;
    lv->border = (lv->style & LV_STYLE_BORDER) ? 1 : 0;
    if (lv->style & LV_STYLE_3D) lv->border += 1;
    lv->top = 1;
    lv_create_scroll_bars(window, lv);
    // A list that arrives with nodes but no selection starts with its first node selected.
    if (lv->list->head && !list_first_selected(lv->list)) lv->list->head->flags |= LV_NODE_SELECTED;
    std::free(params);
    return DefWindowProc(window, WM_CREATE, 0, lparam);
}

void lv_destroy_message(HWND window) {
    LvInstance* lv = lv_instance(window);
    lv_gesture_forget(window);
    if (!lv) return;
    // The window long is cleared before the memory is freed, so lv_wndproc, which reads it again
    // after each locked message, and messages arriving after WM_DESTROY get null instead of a
    // dangling pointer.
    SetWindowLongPtr(window, 0, 0);
    // Only the control's own list is emptied; a list supplied by the parent is left alone.
    if (lv->style & LV_STYLE_OWN_LIST) list_clear(&lv->own_list);
    std::free(lv);
}

// One move step of lv_move_selected_*: `node` exchanges data with `other`, which becomes selected.
void lv_move_one(HWND window, ListNode* node, ListNode* other) {
    // Only the data pointers and flags change places. The nodes keep their links and indexes, so
    // no renumbering is needed.
    void* data = node->data;
    node->data = other->data;
    other->data = data;
    const bool other_was_selected = other->flags & LV_NODE_SELECTED;
    other->flags |= LV_NODE_SELECTED;
    if (!other_was_selected) node->flags &= static_cast<uint16_t>(~LV_NODE_SELECTED);
    // The focus follows the item to its new node. The visible mark moves later, through the
    // message that LV_MSG_SET_FOCUS_ROW posts.
    if (node->flags & LV_NODE_FOCUS)
        lv_proc(window, LV_MSG_SET_FOCUS_ROW, 0, reinterpret_cast<LPARAM>(other));
}

// Returns 0 without an instance or list, or when a selected node already stands at the edge being
// moved towards, in which case nothing moves at all. A list of fewer than two nodes returns 1
// without a move; otherwise the result is the number of moves.
int lv_move_selected(HWND window, int up) {
    LvInstance* lv = lv_instance(window);
    if (!lv || !lv->list) return 0;
    List* list = lv->list;
    if (list->count < 2) return 1;
    if (up ? (list->head->flags & LV_NODE_SELECTED) : (list->tail->flags & LV_NODE_SELECTED)) return 0;
    int moved = 0;
    if (up) {
        // Walking away from the target edge lets a block move as a whole. With A B C D and C, D
        // selected, C changes places with B, then D with B, giving A C D B with nodes 2 and 3
        // selected.
        for (ListNode* n = list->head->next; n; n = n->next) {
            if (!(n->flags & LV_NODE_SELECTED)) continue;
            lv_move_one(window, n, n->prev);
            ++moved;
        }
    } else {
        // The mirror case starts next to the tail, so that each selected node moves into a place
        // its lower neighbour has already left.
        for (ListNode* n = list->tail->prev; n; n = n->prev) {
            if (!(n->flags & LV_NODE_SELECTED)) continue;
            lv_move_one(window, n, n->next);
            ++moved;
        }
    }
    lv_proc(window, LV_MSG_REFRESH, 0, 0);
    return moved;
}

}  // namespace

// Matches the stored index instead of counting positions, so the answer is only as current as the
// last renumbering.
ListNode* lv_node_at(const List* list, int index) {
    if (!list) return nullptr;
    for (ListNode* n = list->head; n; n = n->next) {
        if (n->index == index) return n;
    }
    return nullptr;
}

// The pointer is compared but never dereferenced, so it may belong to a node that has already been
// removed; the result is then null.
ListNode* lv_find_node(const List* list, const ListNode* node) {
    if (!list || !node) return nullptr;
    for (ListNode* n = list->head; n; n = n->next) {
        if (n == node) return n;
    }
    return nullptr;
}

int lv_row_divisor(const LvInstance* lv) {
    return lv->row_height > 0 ? lv->row_height : 1;
}

// Gives 0 for an unselected row or a null node, 1 for a selected row while the control has the
// keyboard focus, and 3 (1 + 2) for a selected row without it. 2 never occurs alone.
int lv_paint_state(const LvInstance* lv, const ListNode* node) {
    int state = (node && (node->flags & LV_NODE_SELECTED)) ? LV_DRAW_SELECTED : 0;
    if (state == LV_DRAW_SELECTED && !lv->has_focus) state += LV_DRAW_INACTIVE;
    return state;
}

// The parent handles the notice before this returns, and does so under the bound lock when the
// current message came through lv_wndproc. Without a parent the answer is 0.
LRESULT lv_notify(HWND window, UINT notice, WPARAM wparam, LPARAM lparam) {
    HWND parent = GetParent(window);
    if (!parent) return 0;
    return SendMessage(parent, notice, wparam, lparam);
}

void lv_invalidate_all(HWND window) {
    InvalidateRect(window, nullptr, TRUE);
    // Sends WM_PAINT straight to the window procedure instead of leaving it queued. During a
    // locked message this enters the bound lock a second time on the same thread.
    UpdateWindow(window);
}

// The lock's mode picks the watched or the plain entry; the annotations cannot follow a lock taken in either.
ZZ_NO_THREAD_SAFETY_ANALYSIS void lv_lock_enter(DlcsSection* lock, int mode) {
    if (mode) {
        dlcs_enter(lock, LV_LOCK_SITE);
    } else {
        dlcs_enter_plain(lock);
    }
}

// `mode` must be the one the matching lv_lock_enter was given, since the two modes use different
// entry and exit calls.
ZZ_NO_THREAD_SAFETY_ANALYSIS void lv_lock_leave(DlcsSection* lock, int mode) {
    if (mode) {
        dlcs_leave(lock);
    } else {
        dlcs_leave_plain(lock);
    }
}

// Nested messages each enter the lock, so a single leave would not free it for other threads. At
// depth 2 it leaves twice and returns 2, the number lv_lock_resume must be given.
int lv_lock_suspend(LvInstance* lv) {
    if (!lv->lock) return 0;
    int depth = lv->lock_depth;
    for (int i = 0; i < depth; ++i) lv_lock_leave(lv->lock, lv->lock_mode);
    lv->lock_depth = 0;
    return depth;
}

// Without a bound lock the suspended depth is 0, so the loop never touches the null pointer.
void lv_lock_resume(LvInstance* lv, int depth) {
    for (int i = 0; i < depth; ++i) lv_lock_enter(lv->lock, lv->lock_mode);
    lv->lock_depth = depth;
}

int lv_register_classes(HINSTANCE instance) {
    if (g_lv_registered) return 1;
    g_lv_wheel_message = RegisterWindowMessage("MSWHEEL_ROLLMSG");
    g_lv_instance = instance;
    WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = lv_wndproc;
    // Reserves one pointer-sized slot per window, which holds the LvInstance that lv_instance
    // reads.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = LV_CLASS;
    if (!RegisterClass(&wc)) {
        // Registered already (an earlier, unregistered-since instance of the kit): counts as success.
        WNDCLASS existing{};
        if (!GetClassInfo(instance, LV_CLASS, &existing)) return 0;
    }
    // The success flag is set only after both classes are in place. If the frame class fails, the
    // next call finds the list view class already registered, accepts it and tries the frame
    // again.
    if (!lv_frame_register(instance)) return 0;
    g_lv_registered = 1;
    return 1;
}

void lv_unregister_class(HINSTANCE instance) {
    UnregisterClass(LV_CLASS, instance);
    g_lv_registered = 0;
}

int lv_classes_registered() {
    return g_lv_registered;
}

HINSTANCE lv_registration_instance() {
    return g_lv_instance;
}

HWND lv_create(HWND parent, const RECT* rect, int id, int keep_background) {
    if (!lv_ensure_registered(parent)) return nullptr;
    // WM_CREATE runs inside this call, so the parent must be ready to answer LV_NOTE_CREATE_PARAMS
    // for this id before it calls lv_create.
    HWND window = CreateWindowEx(0, LV_CLASS, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect->left, rect->top,
                                 rect->right - rect->left, rect->bottom - rect->top, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), g_lv_instance, nullptr);
    if (window && !keep_background) {
        // The brush belongs to the window class, not to this window, so the change also reaches
        // other LQVwin windows.
        SetClassLongPtr(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(WHITE_BRUSH)));
    }
    return window;
}

HWND lv_create_over_item(HWND dialog, int placeholder_id, int id, int keep_background) {
    HWND placeholder = dialog ? GetDlgItem(dialog, placeholder_id) : nullptr;
    if (!placeholder) return nullptr;
    RECT rect;
    if (!lv_frame_place_over(placeholder, dialog, &rect)) return nullptr;
    return lv_create(dialog, &rect, id, keep_background);
}

void lv_column_rect(HWND header, int column, const RECT* row, RECT* cell_out) {
    *cell_out = *row;
    int32_t geometry[2] = {0, 0};
    if (!header || !SendMessage(header, HDR_MSG_GEOMETRY, static_cast<WPARAM>(column),
                                reinterpret_cast<LPARAM>(geometry))) {
        return;
    }
    // A column at left 100 with width 80 gives a cell from 101 to 175; if the row ends at 160, the
    // cell ends there too.
    cell_out->left = geometry[0] + 1;
    cell_out->right = geometry[0] + geometry[1] - 5;
    if (cell_out->right > row->right) cell_out->right = row->right;
}

int lv_move_selected_up(HWND window) {
    return lv_move_selected(window, 1);
}
int lv_move_selected_down(HWND window) {
    return lv_move_selected(window, 0);
}

// Null also before WM_CREATE has stored the instance and after WM_DESTROY has cleared it, so
// callers must test the result.
LvInstance* lv_instance(HWND window) {
    return window ? reinterpret_cast<LvInstance*>(GetWindowLongPtr(window, 0)) : nullptr;
}

LRESULT lv_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LvInstance* lv = lv_instance(window);
    // WM_DESTROY frees the instance and LV_MSG_BIND_LOCK replaces the lock and resets its count,
    // so both run outside the locking below.
    if (!lv || !lv->lock || message == WM_DESTROY || message == LV_MSG_BIND_LOCK) {
        return lv_proc(window, message, wparam, lparam);
    }
    // The lock and its mode are read once: a message handled inside may rebind them.
    DlcsSection* lock = lv->lock;
    const int mode = lv->lock_mode;
    lv_lock_enter(lock, mode);
    ++lv->lock_depth;
    LRESULT result = lv_proc(window, message, wparam, lparam);
    // The message may have destroyed the control, so the instance is fetched again. The count is
    // lowered only if the same lock is still bound, because rebinding has already reset it; the
    // saved lock is released in either case.
    lv = lv_instance(window);
    if (lv && lv->lock == lock) --lv->lock_depth;
    lv_lock_leave(lock, mode);
    return result;
}

// Handlers that need another message handled call this function directly instead of lv_wndproc,
// which avoids entering the lock again.
LRESULT lv_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) return lv_create_message(window, lparam);
    LvInstance* lv = lv_instance(window);
    if (message == WM_DESTROY) {
        lv_destroy_message(window);
        return DefWindowProc(window, message, wparam, lparam);
    }
    // If registering the wheel message failed, its id is 0, which is also WM_NULL; the first test
    // keeps that message from being taken for a wheel turn.
    if (g_lv_wheel_message && message == g_lv_wheel_message) {
        return lv_proc(window, LV_MSG_WHEEL, wparam, lparam);
    }
    switch (message) {
        case LV_MSG_FOCUS_MARK:
            if (lv && lv->list) lv_focus_mark(window, lv, wparam == 1);
            break;
        case LV_MSG_SHOW_FOCUS:
            if (lv && lv->list) lv_focus_mark(window, lv, 1);
            break;
        case LV_MSG_ROW_HEIGHT:
            if (lv) lv_row_height(window, lv, static_cast<int>(wparam), static_cast<int>(lparam));
            break;
        case LV_MSG_UPDATE_SCROLL:
            if (lv && lv->list) lv_update_scroll(window, lv);
            return 0;
        case LV_MSG_REFRESH:
            if (lv) lv_refresh(window, lv, wparam);
            return 0;
        case LV_MSG_SET_LIST:
            if (!lv) return 0;
            // A control that got no list at creation ignores this message. Otherwise lParam 0
            // keeps the current list but still renumbers it and goes back to the first row.
            if (!lv->list) break;
            if (lparam) lv->list = reinterpret_cast<List*>(lparam);
            list_renumber(lv->list);
            lv->focus = 1;
            lv->top = 1;
            lv_refresh(window, lv, 1);
            return 0;
        case LV_MSG_SELECT_NODE:
            if (lv) lv_select_node(window, lv, wparam, lparam);
            break;
        case WM_SETFONT:
            // The style blocks only WM_SETFONT; LV_MSG_SET_FONT enters below and still changes the
            // font.
            if (!lv || (lv->style & LV_STYLE_NO_SETFONT)) break;
            [[fallthrough]];
        case LV_MSG_SET_FONT: {
            if (!lv) break;
            lv->font = reinterpret_cast<HFONT>(wparam);
            lv_row_height(window, lv, lv->spacing, 0);
            RECT client;
            GetClientRect(window, &client);
            // The window keeps its size, but the new row height changes how many rows fit, so the
            // WM_SIZE handling is run again for layout and scroll bars.
            lv_proc(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
            if (lparam) lv_refresh(window, lv, 0);
            break;
        }
        case WM_GETFONT:
            return lv ? reinterpret_cast<LRESULT>(lv->font) : 0;
        case LV_MSG_HOFFSET:
            return lv ? lv->hoffset * LV_HSTEP : 0;
        case LV_MSG_REDRAW_ROW: {
            if (!lv || !lv->list || lv->redraw_off) return 0;
            ListNode* node = lparam ? lv_find_node(lv->list, reinterpret_cast<ListNode*>(lparam))
                                    : lv_node_at(lv->list, static_cast<int>(wparam));
            if (!node || !lv_row_rect(window, lv, node->index, nullptr)) return 0;
            lv_redraw_row(window, node->index, nullptr, 0);
            return 1;
        }
        case LV_MSG_SET_FOCUS_ROW: {
            if (!lv || !lv->list) break;
            ListNode* node = lv_find_node(lv->list, reinterpret_cast<ListNode*>(lparam));
            if (!node) break;
            lv->focus = node->index;
            // Posting delays the redraw until the current message is done, so a run of moves in
            // lv_move_selected finishes before the mark is repainted.
            PostMessage(window, LV_MSG_SHOW_FOCUS, 0, 0);
            break;
        }
        case LV_MSG_STYLE:
            if (!lv) return 0;
            if (wparam == 0) return lv->style;
            // Only the stored bits change; the border width derived from them at creation is not
            // recalculated here.
            lv->style = static_cast<uint32_t>(lparam);
            break;
        case LV_MSG_EXPAND:
        case LV_MSG_COLLAPSE: {
            if (!lv || !(lv->style & LV_STYLE_TREE) || !lv->list) return 0;
            ListNode* node = lv_find_node(lv->list, reinterpret_cast<ListNode*>(lparam));
            if (!node) return 0;
            // Takes the same path as the Right and Left keys. The 1 returned below says that the
            // node was found, not that the parent allowed the change.
            lv_tree_key(window, lv, node, message == LV_MSG_EXPAND ? VK_RIGHT : VK_LEFT);
            return 1;
        }
        case LV_MSG_REDRAW_SWITCH:
            if (!lv) return 0;
            // Switching drawing back on repaints nothing by itself; changes made meanwhile need an
            // LV_MSG_REFRESH to show.
            lv->redraw_off = wparam == 0;
            break;
        case LV_MSG_DROP_TARGET:
            if (!lparam) return 0;
            if (lv && lv->list) lv_drop_target(window, lv, wparam, reinterpret_cast<const POINT*>(lparam));
            break;
        case LV_MSG_GET_LIST:
            return lv ? reinterpret_cast<LRESULT>(lv->list) : 0;
        case LV_MSG_FLASH_ROW: {
            if (!lv) return 0;
            LRESULT r = lv_flash_row(window, lv, wparam, lparam);
            if (r >= 0) return r;
            break;
        }
        case LV_MSG_BIND_LOCK:
            if (!lv) return 0;
            // Rebinding while this thread holds the old lock for the control keeps the count with the old
            // lock's holder (lv_wndproc leaves it); the new lock starts unheld.
            lv->lock = reinterpret_cast<DlcsSection*>(lparam);
            lv->lock_mode = wparam != 0;
            lv->lock_depth = 0;
            return 0;
        case LV_MSG_WHEEL: {
            if (!lv || !lv->list) break;
            // The delta is signed: -240 gives two lines down. Less than 120 either way gives no
            // step, and the remainder is not carried over.
            int delta = static_cast<int16_t>(LOWORD(wparam));
            int n = (delta < 0 ? -delta : delta) / 120;
            for (int i = 0; i < n; ++i) {
                lv_proc(window, WM_VSCROLL, delta < 0 ? SB_LINEDOWN : SB_LINEUP, 0);
            }
            break;
        }
        case WM_MOUSEWHEEL:
            // WM_MOUSEWHEEL carries its delta in the high word, while LV_MSG_WHEEL expects it in
            // the low one.
            return lv_proc(window, LV_MSG_WHEEL, HIWORD(wparam), lparam);
        case WM_GETDLGCODE:
            // In a dialog this brings arrow keys and characters to the list instead of letting the
            // dialog use them for navigation; Tab stays with the dialog.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_ENABLE: {
            if (!lv) return 0;
            uint32_t old = lv->style;
            if (wparam) {
                lv->style &= ~LV_STYLE_DISABLED;
            } else {
                lv->style |= LV_STYLE_DISABLED;
            }
            // Repaints only when the disabled bit really changed, so repeated WM_ENABLE messages
            // cause no flicker.
            if (old != lv->style) InvalidateRect(window, nullptr, TRUE);
            return 0;
        }
        case WM_SIZE:
            if (lv && lv->list) {
                lv_layout(window, lv);
                lv_update_scroll(window, lv);
            }
            break;
        case WM_PAINT:
            // Without an instance DefWindowProc has to take the message: it validates the window,
            // which would otherwise go on receiving WM_PAINT.
            if (!lv) break;
            return lv_paint(window, lv);
        case WM_VSCROLL:
            if (!lv || !lv->list) break;
            return lv_vscroll(window, lv, wparam);
        case WM_HSCROLL:
            if (!lv || !lv->list) break;
            return lv_hscroll(window, lv, wparam);
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_KEYDOWN:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_MOUSEMOVE: {
            if (!lv) break;
            int done = 0;
            // `done` is separate from the result because 0 is also a valid answer; when it stays
            // 0, the message goes on to DefWindowProc.
            LRESULT r = lv_input(window, lv, message, wparam, lparam, &done);
            if (done) return r;
            break;
        }
        default:
            break;
    }
    // Cases that break end here, so the default handling still follows their own work.
    return DefWindowProc(window, message, wparam, lparam);
}
