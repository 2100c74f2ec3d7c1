/*
 * Implements a child window that shows a strip of equally wide tabs and reports a click to its
 * parent as WM_COMMAND. The creation functions register the window class on first use and send the
 * style once the window exists; it should be set before tabs are added, because adding measures
 * the label in the font the style calls for. Each window keeps its state in its extra bytes from
 * WM_CREATE to WM_DESTROY, and the TAB_MSG_ messages fill and change it. Painting and hit testing
 * both step by the one shared tab width. Registration and font are shared by the windows of the
 * process.
 */
#include "ui/kit/tab.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ui/kit/frame.h"
#include "ui/kit/gfx.h"
#include "ui/kit/kit.h"

namespace {

int g_tab_registered = 0;
HINSTANCE g_tab_instance = nullptr;
// Borrowed: nothing here deletes it, so its owner must keep it alive while tab windows use it.
// When null, the font already in the DC is used.
HFONT g_tab_font = nullptr;

// Null before WM_CREATE has stored the state, after WM_DESTROY has cleared it, and when the
// allocation failed, so callers check it.
TabState* tab_state(HWND window) {
    return reinterpret_cast<TabState*>(GetWindowLongPtr(window, 0));
}

TabRecord* tab_at(TabState* state, WPARAM index) {
    // WPARAM is unsigned, so a negative index arrives as a huge number and fails the same test.
    if (!state || index >= static_cast<WPARAM>(state->count)) return nullptr;
    return state->tabs[index];
}

// The tab font, or the one selected in `dc` when none is set.
HFONT tab_base_font(HDC dc) {
    return g_tab_font ? g_tab_font : reinterpret_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
}

// A weight-700 copy of `base`, or null.
HFONT tab_bold_font(HFONT base) {
    LOGFONT lf{};
    if (!base || !GetObject(base, sizeof lf, &lf)) return nullptr;
    lf.lfWeight = FW_BOLD;
    // The caller owns the copy and must select it out of the DC before deleting it.
    return CreateFontIndirect(&lf);
}

// Appends a tab and widens the shared tab width if the label needs it. Returns 0 when the strip is
// full or memory runs out. Once the tab is stored the result is 1, even if no DC could be had to
// measure it.
int tab_add(HWND window, TabState* state, WPARAM wparam, const char* label) {
    if (state->count >= TAB_MAX_TABS) return 0;
    size_t len = std::strlen(label);
    if (len > TAB_LABEL_MAX) len = TAB_LABEL_MAX;
    // The record is allocated just long enough for this label, so a longer text cannot be written
    // into it later and sizeof(TabRecord) does not give its size.
    auto* tab = static_cast<TabRecord*>(std::malloc(offsetof(TabRecord, label) + len + 1));
    if (!tab) return 0;
    tab->flags = 0;
    tab->width = static_cast<int16_t>(LOWORD(wparam));
    std::memcpy(tab->label, label, len);
    tab->label[len] = '\0';
    state->tabs[state->count++] = tab;

    const bool plain = state->style & TAB_STYLE_PLAIN;
    HDC dc = GetDC(window);
    if (!dc) return 1;
    HFONT base = tab_base_font(dc);
    // Measured in bold because the selected tab is drawn bold unless the style is plain; any tab
    // can become the selected one.
    HFONT made = plain ? nullptr : tab_bold_font(base);
    HFONT font = made ? made : base;
    if (font) SelectObject(dc, font);
    SIZE extent{0, 0};
    GetTextExtentPoint32(dc, tab->label, static_cast<int>(len), &extent);
    // The width only grows, and for the whole strip at once. From a width of 60, a bold label of
    // 72 pixels makes it 82, while one of 58 leaves it at 60.
    if (extent.cx > state->tab_width) state->tab_width = extent.cx + (plain ? 16 : 10);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    if (made) DeleteObject(made);
    ReleaseDC(window, dc);
    return 1;
}

// Style TAB_STYLE_PARENTBACK: the nearest ancestor with a background brush repaints the area under the
// control. Children are never painted over by their parent here, so that ancestor's brush then fills the
// same area in the control's own erase context.
void tab_erase_from_parent(HWND window, TabState* state, HDC dc) {
    HWND ancestor = GetParent(window);
    // The search ends at the grandparent; if that has no class brush either, the fill below is
    // skipped.
    if (ancestor && !GetClassLongPtr(ancestor, GCLP_HBRBACKGROUND)) ancestor = GetParent(ancestor);
    if (!ancestor) return;
    // While this is set, the control ignores its own erase and paint messages. Updating the
    // ancestor can trigger them, and the erase would otherwise enter this function again.
    state->painting_parent = 1;
    RECT update;
    if (!GetUpdateRect(window, &update, FALSE)) GetClientRect(window, &update);
    RECT in_ancestor = update;
    // Two points make one rectangle, so both corners are converted in a single call.
    MapWindowPoints(window, ancestor, reinterpret_cast<POINT*>(&in_ancestor), 2);
    InvalidateRect(ancestor, &in_ancestor, TRUE);
    UpdateWindow(ancestor);
    auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtr(ancestor, GCLP_HBRBACKGROUND));
    if (brush) {
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, brush);
    }
    state->painting_parent = 0;
}

void tab_erase(HWND window, TabState* state, HDC dc) {
    if (state->style & TAB_STYLE_PARENTBACK) {
        tab_erase_from_parent(window, state, dc);
        return;
    }
    RECT client;
    GetClientRect(window, &client);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    if (state->style & TAB_STYLE_GRADIENT) {
        gfx_vertical_gradient(dc, &client, gfx_darken(face, 20), gfx_lighten(face, 30), 0);
    } else {
        // FillRect takes a system colour number plus one in place of a brush, so there is nothing
        // to delete.
        FillRect(dc, &client, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1)));
    }
}

// Centre wins when both flags are set; with neither, 0 leaves the label at the left.
int tab_alignment(uint16_t flags) {
    if (flags & TAB_FLAG_CENTRE) return TAB_LABEL_CENTRE;
    if (flags & TAB_FLAG_RIGHT) return TAB_LABEL_RIGHT;
    return 0;
}

void tab_paint(HWND window) {
    // BeginPaint clips to the update region. The strip is drawn as a whole, so the region is first
    // widened to the full client area.
    InvalidateRect(window, nullptr, FALSE);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    TabState* state = tab_state(window);
    if (!dc || !state || state->painting_parent) {
        EndPaint(window, &ps);
        return;
    }
    RECT client;
    GetClientRect(window, &client);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF dark = gfx_darken(face, 25);
    const COLORREF light = gfx_lighten(face, 25);
    HBRUSH face_brush = CreateSolidBrush(face);
    const bool gradient = state->style & TAB_STYLE_GRADIENT;

    RECT selected{};
    // The selected tab is set aside and drawn last, because it overlaps its neighbours.
    bool has_selected = false;
    // The 3 pixels leave room for the selected tab to spread to the left. With offset 0 and a tab
    // width of 80, the tabs span 3 to 82 and 83 to 162; if the first is selected it spans 0 to 84.
    int left = client.left + state->left_offset + 3;
    for (int i = 0; i < state->count; ++i) {
        TabRecord* tab = state->tabs[i];
        RECT r{left, client.top + 2, left + state->tab_width - 1, client.bottom};
        left = r.right + 1;
        if (i == state->selection) {
            selected = r;
            has_selected = true;
            continue;
        }
        if (gradient) gfx_vertical_gradient(dc, &r, dark, light, 0);
        tab_draw_edges(dc, &r);
        int alignment = tab_alignment(tab->flags);
        if (tab->flags & TAB_FLAG_GREY) alignment |= TAB_LABEL_GREY;
        if (tab->label[0]) tab_draw_label(dc, &r, 0, alignment, tab->label);
    }
    if (has_selected) {
        TabRecord* tab = state->tabs[state->selection];
        selected.left -= 3;
        selected.right += 2;
        selected.top = client.top;
        if (gradient) {
            gfx_vertical_gradient(dc, &selected, gfx_lighten(face, 20), gfx_darken(face, 15), 0);
        } else {
            FillRect(dc, &selected, face_brush);
        }
        tab_draw_edges(dc, &selected);
        int alignment = tab_alignment(tab->flags);
        if (!(state->style & TAB_STYLE_PLAIN)) alignment |= TAB_LABEL_BOLD;
        if (tab->label[0]) tab_draw_label(dc, &selected, 0, alignment, tab->label);
    }
    HPEN white = CreatePen(PS_SOLID, 1, GetNearestColor(dc, RGB(255, 255, 255)));
    SelectObject(dc, white);
    const int y = client.bottom - 1;
    // The white base line is left open under the selected tab, which makes that tab look joined to
    // the page below.
    if (has_selected) {
        MoveToEx(dc, client.left, y, nullptr);
        LineTo(dc, selected.left, y);
        MoveToEx(dc, selected.right, y, nullptr);
        LineTo(dc, client.right, y);
    } else {
        MoveToEx(dc, client.left, y, nullptr);
        LineTo(dc, client.right, y);
    }
    // A pen cannot be deleted while it is selected, so a stock pen takes its place first.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(white);
    DeleteObject(face_brush);
    EndPaint(window, &ps);
}

// Selects the tab under the mouse and then tells the parent. The selection is stored and painted
// before the message goes out, so the parent's handler can already read it with TAB_MSG_SELECTION.
// The state is not used after SendMessage, as the handler may destroy this window. Clicking the
// tab that is already selected notifies again.
void tab_click(HWND window, TabState* state, LPARAM lparam) {
    int index = 0;
    if (tab_hit_test(window, GET_X_LPARAM(lparam), &index, nullptr) != 0) return;
    if (state->tabs[index]->flags & (TAB_FLAG_NO_CLICK | TAB_FLAG_GREY)) return;
    state->selection = index;
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    HWND parent = GetParent(window);
    if (parent) {
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), 0),
                    reinterpret_cast<LPARAM>(window));
    }
}

// Registers the class when needed, with the kit's class instance or else the parent's. Returns 1 or 0.
int tab_ensure_class(HWND parent) {
    if (g_tab_registered) return 1;
    HINSTANCE instance = kit_state.class_instance;
    if (!instance && parent) instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(parent, GWLP_HINSTANCE));
    return tab_register_class(instance);
}

// The title becomes the window text and adds no tab. The style goes in by message because it is
// the control's own, not a window style; TAB_MSG_SET reads just its low 16 bits.
HWND tab_make(HWND parent, const RECT& rect, int id, const char* title, uint32_t style, DWORD ex_style) {
    if (!tab_ensure_class(parent)) return nullptr;
    HINSTANCE instance = kit_state.class_instance ? kit_state.class_instance : g_tab_instance;
    HWND window = CreateWindowEx(ex_style, TAB_CLASS, title, WS_CHILD | WS_VISIBLE, rect.left, rect.top,
                                 rect.right - rect.left, rect.bottom - rect.top, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance, nullptr);
    if (window) SendMessage(window, TAB_MSG_SET, TAB_STYLE_INDEX, static_cast<LPARAM>(style));
    return window;
}

}  // namespace

// The first success settles the class instance for the process; later calls return 1 and ignore
// theirs.
int tab_register_class(HINSTANCE instance) {
    if (g_tab_registered) return 1;
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = tab_wndproc;
    // Room for the one pointer that tab_state reads.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.lpszClassName = TAB_CLASS;
    if (!RegisterClass(&wc)) {
        // Registration also fails when the class already exists for this instance, and that counts
        // as success.
        WNDCLASS existing{};
        if (!GetClassInfo(instance, TAB_CLASS, &existing)) return 0;
    }
    g_tab_registered = 1;
    g_tab_instance = instance;
    // This replaces a font that tab_set_font stored before the class was registered.
    if (kit_state.default_font) g_tab_font = kit_state.default_font;
    return 1;
}

// Returns the previous font so that the caller can restore or delete it. Existing windows are
// neither measured again nor repainted.
HFONT tab_set_font(HFONT font) {
    HFONT old = g_tab_font;
    g_tab_font = font;
    return old;
}

HWND tab_create(HWND parent, const RECT* rect, int id, const char* title, uint32_t style) {
    if (!title || !rect) return nullptr;
    return tab_make(parent, *rect, id, title, style, 0);
}

// Creates the control in the place of an existing one, with that control's text as the title when
// none is given. A longer text is cut to TAB_PLACEHOLDER_TEXT_MAX characters.
HWND tab_create_over(HWND placeholder, HWND parent, int id, const char* title, uint32_t style) {
    if (!placeholder) return nullptr;
    char text[TAB_PLACEHOLDER_TEXT_MAX + 1] = "";
    if (!title) {
        GetWindowText(placeholder, text, sizeof text);
        title = text;
    }
    RECT rect;
    if (!lv_frame_place_over(placeholder, parent, &rect)) return nullptr;
    return tab_make(parent, rect, id, title, style, WS_EX_NOPARENTNOTIFY);
}

HWND tab_create_over_item(HWND dialog, int item_id, int id) {
    if (!dialog) return nullptr;
    HWND item = GetDlgItem(dialog, item_id);
    if (!item) return nullptr;
    return tab_create_over(item, dialog, id, nullptr, 0);
}

// The text height plus 8 pixels of padding: a 16-pixel font without external leading gives 24.
// With a null `dc` it borrows the desktop's; a caller's DC gets its own font back.
int tab_line_height(HDC dc) {
    HDC own = dc ? nullptr : GetDC(GetDesktopWindow());
    HDC use = dc ? dc : own;
    HGDIOBJ old = g_tab_font ? SelectObject(use, g_tab_font) : nullptr;
    TEXTMETRIC tm{};
    GetTextMetrics(use, &tm);
    if (old) SelectObject(use, old);
    if (own) ReleaseDC(GetDesktopWindow(), own);
    return tm.tmHeight + tm.tmExternalLeading + 8;
}

// Returns 0 and the tab's index for a client x, or -1 with the outputs untouched. With offset 0
// and a tab width of 80, x 100 gives index 1. index_out must not be null; rect_out may be.
int tab_hit_test(HWND window, int x, int* index_out, RECT* rect_out) {
    TabState* state = tab_state(window);
    if (!state) return -1;
    int start = state->left_offset;
    for (int i = 0; i < state->count; ++i) {
        if (start + state->tab_width > x) {
            *index_out = i;
            if (rect_out) {
                GetClientRect(window, rect_out);
                rect_out->left = start;
                // The right edge comes from the width given when the tab was added, not from the
                // shared tab width used for the search.
                rect_out->right = start + state->tabs[i]->width;
            }
            return 0;
        }
        start += state->tab_width;
    }
    return -1;
}

// Draws the light left and top edges and the double dark right edge, with no line at the bottom.
// Single pixels round the upper corners. The DC is left with the stock black pen, not the
// caller's.
void tab_draw_edges(HDC dc, const RECT* rect) {
    const int b = rect->bottom - 1;
    const COLORREF white = GetNearestColor(dc, RGB(255, 255, 255));
    const COLORREF black = GetNearestColor(dc, RGB(0, 0, 0));
    HPEN pen = CreatePen(PS_SOLID, 1, white);
    SelectObject(dc, pen);
    MoveToEx(dc, rect->left, b, nullptr);
    LineTo(dc, rect->left, rect->top + 1);
    MoveToEx(dc, rect->left + 2, rect->top, nullptr);
    LineTo(dc, rect->right - 3, rect->top);
    SetPixel(dc, rect->left + 1, rect->top + 1, white);

    HPEN next = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    SelectObject(dc, next);
    // The next pen is selected before the old one is deleted, since a selected pen cannot be
    // deleted.
    DeleteObject(pen);
    pen = next;
    MoveToEx(dc, rect->right - 2, b, nullptr);
    LineTo(dc, rect->right - 2, rect->top + 1);

    next = CreatePen(PS_SOLID, 1, black);
    SelectObject(dc, next);
    DeleteObject(pen);
    pen = next;
    MoveToEx(dc, rect->right - 1, b, nullptr);
    LineTo(dc, rect->right - 1, rect->top + 1);
    SetPixel(dc, rect->right - 2, rect->top + 1, black);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
}

// Draws one label inside `rect`. It leaves the DC with the system font and a transparent
// background mode; the text colour is restored.
void tab_draw_label(HDC dc, const RECT* rect, int raise, int alignment, const char* label) {
    HFONT base = tab_base_font(dc);
    HFONT bold = (alignment & TAB_LABEL_BOLD) ? tab_bold_font(base) : nullptr;
    HFONT font = bold ? bold : base;
    if (font) SelectObject(dc, font);
    COLORREF old_colour = 0;
    const bool grey = alignment & TAB_LABEL_GREY;
    if (grey) old_colour = SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    RECT r{rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1};
    SetBkMode(dc, TRANSPARENT);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    const int line_height = tm.tmHeight + tm.tmExternalLeading;
    const int len = static_cast<int>(std::strlen(label));
    SIZE extent{0, 0};
    GetTextExtentPoint32(dc, label, len, &extent);
    // The offset is taken from the bottom coordinate and later added to the top. In a 24-pixel
    // strip with a 16-pixel font, r.bottom is 23, which gives 3 and, being odd, 2. The selected
    // tab's label then lands at 3 and the others at 5, so the selected one sits higher.
    int y = (r.bottom - line_height) / 2;
    if (r.bottom & 1) y -= 1;
    if (raise) y -= 1;
    const int width = r.right - r.left;
    int x = 5;
    if (alignment & TAB_LABEL_CENTRE) {
        // For a tab from 3 to 82 and a 40-pixel label, the inner width is 77, which gives 18, and
        // the odd right edge makes it 17. A label wider than the tab gives a negative x and is
        // clipped at both ends.
        x = (width - extent.cx) / 2;
        if (r.right & 1) x -= 1;
    } else if (alignment & TAB_LABEL_RIGHT) {
        x = width - (extent.cx + 5);
    }
    ExtTextOut(dc, r.left + x, r.top + y, ETO_CLIPPED, &r, label, static_cast<UINT>(len), nullptr);
    if (grey) SetTextColor(dc, old_colour);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    if (bold) DeleteObject(bold);
}

LRESULT tab_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    TabState* state = message == WM_CREATE ? nullptr : tab_state(window);
    switch (message) {
        case WM_CREATE: {
            auto* made = static_cast<TabState*>(std::calloc(1, sizeof(TabState)));
            // calloc leaves the count and selection at 0, so the first tab added starts out
            // selected. If it fails, the window is still created and its handlers find a null
            // state.
            if (made) made->tab_width = TAB_INITIAL_WIDTH;
            SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(made));
            break;
        }
        case WM_DESTROY:
            if (state) {
                // Cleared before the memory is freed, so that a later message finds null and not a
                // stale pointer.
                SetWindowLongPtr(window, 0, 0);
                for (int i = 0; i < state->count; ++i) std::free(state->tabs[i]);
                std::free(state);
            }
            break;
        case TAB_MSG_ADD:
            if (!state) return 0;
            // A null label adds no tab; the low word of wparam then sets where the strip begins,
            // and may be negative.
            if (!lparam) {
                state->left_offset = static_cast<int16_t>(LOWORD(wparam));
                return 0;
            }
            return tab_add(window, state, wparam, reinterpret_cast<const char*>(lparam));
        case TAB_MSG_SET: {
            if (!state) return 0;
            if (wparam == TAB_STYLE_INDEX) {
                // The low word is sign-extended, so a style with bit 15 set also gets its upper 16
                // bits set: 0x8001 becomes 0xFFFF8001.
                state->style =
                    static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(LOWORD(lparam))));
                return 1;
            }
            TabRecord* tab = tab_at(state, wparam);
            if (!tab) return 0;
            // Replaces the whole set of flags. To change one, read them with TAB_MSG_GET first.
            tab->flags = LOWORD(lparam);
            // Erased first: labels are drawn transparently, so a label moved or greyed over the old one
            // would leave both showing.
            InvalidateRect(window, nullptr, TRUE);
            return 1;
        }
        // Returns the selection held before the call. A zero wparam only asks; otherwise an lparam
        // within range becomes the selection. The parent is not notified, unlike after a click.
        case TAB_MSG_SELECTION: {
            if (!state) return 0;
            const LRESULT before = state->selection;
            if (wparam && lparam >= 0 && lparam < state->count) {
                state->selection = static_cast<int32_t>(lparam);
                InvalidateRect(window, nullptr, TRUE);
            }
            return before;
        }
        case TAB_MSG_GET: {
            if (!state) return 0;
            if (wparam == TAB_STYLE_INDEX) return static_cast<LRESULT>(state->style);
            TabRecord* tab = tab_at(state, wparam);
            return tab ? tab->flags : 0;
        }
        case WM_ERASEBKGND:
            // The class has no background brush, so the default handling that follows does not
            // paint over the result.
            if (state && !state->painting_parent) tab_erase(window, state, reinterpret_cast<HDC>(wparam));
            break;
        case WM_PAINT:
            tab_paint(window);
            return 0;
        case WM_LBUTTONDOWN:
            if (state) tab_click(window, state, lparam);
            break;
        case WM_ENABLE:
            InvalidateRect(window, nullptr, FALSE);
            break;
        case WM_SETCURSOR:
            SetCursor(LoadCursor(nullptr, IDC_ARROW));
            break;
        default:
            break;
    }
    return DefWindowProc(window, message, wparam, lparam);
}

// Resets only the variables. The class stays known to Windows, so the next registration for the
// same instance succeeds through the GetClassInfo branch.
void tab_reset_for_tests() {
    g_tab_registered = 0;
    g_tab_instance = nullptr;
    g_tab_font = nullptr;
}
