/*
 * Implements a push-button window: its creation, its configuration from text, and a window
 * procedure that passes mouse, key and timer messages to small helpers. Each window points to a
 * heap record built in WM_CREATE and freed in WM_DESTROY. At most one button is hot at a time,
 * named by bmb_captured; WM_SETCURSOR makes it hot, and leaving it, a release, a key, deactivation
 * or destruction ends that. The parent learns of clicks through WM_COMMAND and of hovering, right
 * clicks and characters through BMBN_ notices. kit_init has to run first, because a button becomes
 * hot only in the process recorded there.
 */
#include "ui/kit/bmb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util_path.h"
#include "platform/platform.h"
#include "ui/kit/bmb_help.h"
#include "ui/kit/kit.h"

HFONT bmb_font = nullptr;
uint32_t bmb_hover_end = 0;
HWND bmb_captured = nullptr;
HWND bmb_last_clicked = nullptr;
HINSTANCE bmb_pending_instance = nullptr;
char bmb_image_dir[BMB_IMAGE_DIR_SIZE] = "";

namespace {

bool g_registered = false;
BmbBitmapLoader g_loader = nullptr;

constexpr int BMB_CREATE_ATTEMPTS = 10;
constexpr DWORD BMB_CREATE_RETRY_MS = 2;
constexpr int BMB_OVER_TEXT_SIZE = 136;
// Used when the configuration string has no style field; BMB_ADDED_STYLE is joined only to a style
// that was given.
constexpr uint32_t BMB_DEFAULT_STYLE = BMBS_TEXTHCENTER | BMBS_TEXTVCENTER;
constexpr uint32_t BMB_ADDED_STYLE = BMBS_CUTCORNERS | BMBS_SUBDUED;
constexpr int8_t BMB_DEFAULT_FONT_HEIGHT = 12;
constexpr DWORD BMB_CAPTION_BITS = 0xC00000;  // WS_CAPTION: a caption or a border
// DLGC_WANTCHARS makes a dialog pass characters on to the button, which the WM_CHAR case depends
// on.
constexpr LRESULT BMB_DLGCODE = DLGC_BUTTON | DLGC_WANTCHARS;

// Only marks the window for painting; WM_PAINT comes later from the message loop. repaint_now
// paints before it returns.
void repaint(HWND w, bool erase) {
    InvalidateRect(w, nullptr, erase ? TRUE : FALSE);
}
void repaint_now(HWND w, bool erase) {
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | (erase ? RDW_ERASE : RDW_NOERASE));
}
void repaint_split_now(HWND w, bool erase) {
    RECT r;
    GetClientRect(w, &r);
    r.left = r.right - BMB_SPLIT_WIDTH;
    RedrawWindow(w, &r, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | (erase ? RDW_ERASE : RDW_NOERASE));
}
// The split part is the rightmost BMB_SPLIT_WIDTH pixels, right edge excluded: in a client area
// 100 wide, x from 88 to 99.
bool in_split(HWND w, int x) {
    RECT r;
    GetClientRect(w, &r);
    return x >= r.right - BMB_SPLIT_WIDTH && x < r.right;
}
int control_id(HWND w) {
    return (int)GetWindowLongPtr(w, GWLP_ID);
}
void notify_parent(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    SendMessage(GetParent(w), msg, wp, lp);
}
// The low word is the control id and the high word the code, so a split click on id 5 gives
// 0x01000005. A posted command reaches the parent after the current message is done; a sent one
// runs the parent's handler before this returns.
void command(HWND w, WORD code, bool post) {
    WPARAM wp = MAKEWPARAM(control_id(w), code);
    if (post)
        PostMessage(GetParent(w), WM_COMMAND, wp, (LPARAM)w);
    else
        SendMessage(GetParent(w), WM_COMMAND, wp, (LPARAM)w);
}
void hide_help(HWND w) {
    SendMessage(w, BMB_HIDEHELP, 0, 0);
    KillTimer(w, BMB_HELP_TIMER);
}
// Does nothing when no button is hot, so another window's capture is left alone. The variable is
// cleared first because ReleaseCapture sends WM_CAPTURECHANGED while it runs, and code reached
// from there must already find no hot button.
void release_capture() {
    if (bmb_captured) {
        bmb_captured = nullptr;
        ReleaseCapture();
    }
}

// Copies at most size - 1 characters of a field; "-" copies nothing.
void copy_field(char* out, size_t size, const char* field) {
    if (strcmp(field, "-") == 0) return;
    snprintf(out, size, "%s", field);
}

// The pointers are cleared after unloading, so a repeated call, or destroy after BMB_SETIMAGEFILE,
// does not unload an image twice.
void free_images(BitmapButton* b, bool normal, bool disabled) {
    if (normal && b->image) {
        fi_Unload(b->image);
        b->image = nullptr;
    }
    if (disabled && b->disabled_image) {
        fi_Unload(b->disabled_image);
        b->disabled_image = nullptr;
    }
}

// WS_CAPTION is two bits and either one is enough here, so a parent with just a border also
// counts.
HWND captioned_ancestor(HWND w) {
    for (HWND p = GetParent(w); p; p = GetParent(p)) {
        if (GetWindowLongPtr(p, GWL_STYLE) & BMB_CAPTION_BITS) return p;
    }
    return nullptr;
}

// Makes the button hot on WM_SETCURSOR. Unless BMBS_ANYWINDOW is set, its captioned ancestor must
// be the foreground or active window. It also stays cold while some button is hot, or while it is
// itself the last one clicked. Every refusal goes to DefWindowProc, so the cursor is still
// handled.
LRESULT become_hot(HWND w, BitmapButton* b, UINT msg, WPARAM wp, LPARAM lp) {
    if (!(b->style & BMBS_ANYWINDOW)) {
        HWND top = captioned_ancestor(w);
        if (!top || (top != GetForegroundWindow() && top != GetActiveWindow())) {
            return DefWindowProc(w, msg, wp, lp);
        }
    }
    if (bmb_captured || bmb_last_clicked == w) return DefWindowProc(w, msg, wp, lp);
    // Another button is becoming hot, which lets the one clicked last become hot again later.
    bmb_last_clicked = nullptr;
    if (kit_state.process_id != GetCurrentProcessId()) return DefWindowProc(w, msg, wp, lp);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    // With the capture, moves outside the window still arrive here, which is how mouse_move
    // notices that the pointer has left.
    SetCapture(w);
    UINT delay = bmb_help_delay(plat_ticks());
    if (delay) SetTimer(w, BMB_HELP_TIMER, delay, nullptr);
    bmb_captured = w;
    notify_parent(w, BMBN_HOVER, 1, control_id(w));
    b->split_hot = 0;
    b->back_stale = 1;
    if (b->style & BMBS_SPLIT) {
        // WM_SETCURSOR carries no pointer position, so it is fetched and converted to client
        // coordinates.
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(w, &p);
        if (in_split(w, p.x)) {
            b->split_hot |= 1;
            repaint_split_now(w, false);
        }
    }
    if (b->style & BMBS_HOTTRACK) repaint_now(w, false);
    return 0;
}

// Follows the pointer while a button is hot. Inside the client area only the split part's
// highlight can change; outside it, hot tracking ends and the parent gets BMBN_HOVER with 0.
void mouse_move(HWND w, BitmapButton* b, LPARAM lp) {
    if (!bmb_captured) return;
    // For example, x = -1 arrives as 65535, fails the test against r.right and counts as having
    // left.
    int x = (int)LOWORD(lp), y = (int)HIWORD(lp);  // unsigned: left of or above the button is far outside
    RECT r;
    GetClientRect(w, &r);
    if (x < r.right && y < r.bottom) {
        if (b->style & BMBS_SPLIT) {
            uint32_t hot = in_split(w, x) ? 1 : 0;
            // Repaints only when the pointer crosses the split part's edge, not on each move.
            if (hot != (b->split_hot & 1)) {
                b->split_hot = (b->split_hot & ~1u) | hot;
                repaint_split_now(w, true);
            }
        }
        return;
    }
    release_capture();
    KillTimer(w, BMB_HELP_TIMER);
    b->split_hot = 0;
    b->back_stale = 1;
    // A push button dragged off while pressed comes up again, so releasing the mouse elsewhere
    // sends no command. A toggle button keeps its state, since there BMBS_DOWN is its value.
    if (!(b->style & BMBS_TOGGLE) && (b->style & BMBS_DOWN)) {
        b->style &= ~BMBS_DOWN;
        repaint(w, false);
    }
    SendMessage(w, BMB_HIDEHELP, 0, 0);
    notify_parent(w, BMBN_HOVER, 0, control_id(w));
    bmb_hover_end = plat_ticks();
    if (b->style & BMBS_SPLIT) repaint_split_now(w, false);
    if (b->style & BMBS_HOTTRACK) repaint_now(w, false);
}

// A toggle button flips and posts its command on the press; a push button only goes down here and
// sends its command in left_up. An inert one does neither, but its help still closes.
void left_down(HWND w, BitmapButton* b) {
    SendMessage(w, BMB_HIDEHELP, 0, 0);
    notify_parent(w, BMBN_HOVER, 0, control_id(w));
    KillTimer(w, BMB_HELP_TIMER);
    b->back_stale = 1;
    if (!(b->style & BMBS_INERT)) {
        if (b->style & BMBS_TOGGLE) {
            b->style ^= BMBS_DOWN;
            command(w, 0, true);
        } else {
            b->style |= BMBS_DOWN;
        }
    }
    repaint(w, false);
}

// Completes a push button's click. Toggle and inert buttons leave after the capture is released,
// as left_down has done their work.
void left_up(HWND w, BitmapButton* b, LPARAM lp) {
    hide_help(w);
    if (GetCapture() == w || bmb_captured) release_capture();
    if (b->style & (BMBS_INERT | BMBS_TOGGLE)) return;
    b->back_stale = 1;
    repaint(w, false);
    // Keeps the button from becoming hot again under a resting pointer right after the click.
    bmb_last_clicked = w;
    b->split_hot &= ~1u;
    if (b->style & BMBS_DOWN) {
        // The down state is cleared before the command is sent, because the parent's handler runs
        // inside that call and may even destroy the button; the record is not touched afterwards.
        b->style &= ~BMBS_DOWN;
        // Read as signed values, unlike in mouse_move, so a release left of or above the button
        // gives negative coordinates and PtInRect rejects it.
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT r;
        GetClientRect(w, &r);
        if (PtInRect(&r, p)) {
            bool split = (b->style & BMBS_SPLIT) && in_split(w, p.x);
            command(w, split ? BMBN_SPLITCLICK : 0, false);
        }
    }
}

void right_down(HWND w, BitmapButton* b, LPARAM lp) {
    SendMessage(w, BMB_HIDEHELP, 0, 0);
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    b->back_stale = 1;
    repaint(w, true);
    KillTimer(w, BMB_HELP_TIMER);
    // The capture is given up before the parent is told, so the parent's handler can take the
    // mouse for itself. The notice carries the window in wParam and the unchanged pointer position
    // in lParam.
    release_capture();
    repaint(w, false);
    notify_parent(w, BMBN_RBUTTON, (WPARAM)w, lp);
}

// Keys and deactivation end hot tracking.
void end_tracking(HWND w, BitmapButton* b) {
    hide_help(w);
    release_capture();
    if (b->style & BMBS_HOTTRACK) repaint(w, false);
    bmb_last_clicked = w;
}

// Shows the fly-over help once per timer start. The text is the caption with BMBS_CAPTIONHELP,
// else the string help_id, else what the parent writes into the buffer; if that gives nothing, the
// string with the bitmap's id is tried. With no text at all, no help appears.
void help_timer(HWND w, BitmapButton* b) {
    KillTimer(w, BMB_HELP_TIMER);
    if (b->style & BMBS_NOHELP) return;
    char text[BMB_HELP_TEXT_SIZE] = "";
    if (b->style & BMBS_CAPTIONHELP) {
        snprintf(text, sizeof text, "%s", b->caption);
    } else if (b->help_id) {
        LoadString(b->instance, b->help_id, text, sizeof text);
    } else {
        SendMessage(GetParent(w), BMBN_GETHELP, (WPARAM)w, (LPARAM)text);
        // The parent fills this buffer itself, so the end is terminated here whatever it wrote.
        text[sizeof text - 1] = '\0';
    }
    if (!text[0]) LoadString(b->instance, b->bitmap_id, text, sizeof text);
    if (text[0]) bmb_help_window = bmb_show_help(w, text);
}

// Replaces the normal or the disabled image. Without BMB_IMAGE_DELETE the previous handle is
// dropped but not deleted. With BMB_IMAGE_RESOURCE only the id changes, so an existing handle
// stays unless BMB_IMAGE_DELETE is given too, and size_to_image prefers a handle to an id.
void set_image(HWND w, BitmapButton* b, WPARAM bits, LPARAM lp) {
    bool disabled = bits & BMB_IMAGE_DISABLED;
    HBITMAP& handle = disabled ? b->disabled_bitmap : b->bitmap;
    if (bits & BMB_IMAGE_DELETE) {
        if (handle) DeleteObject(handle);
        handle = nullptr;
        free_images(b, !disabled, disabled);
    }
    if (bits & BMB_IMAGE_RESOURCE) {
        (disabled ? b->disabled_id : b->bitmap_id) = (uint32_t)lp;
    } else {
        handle = (HBITMAP)lp;
    }
    // Clears every mark but BMB_MISSING_HOT, so the new image is not taken as missing because of
    // the old one: marks of 11 become 2.
    b->missing &= BMB_MISSING_HOT;
    repaint(w, true);
}

// Bit 0 of `bits` fits the width and bit 1 the height; the other dimension keeps its client size.
// A 32 x 16 bitmap on a split button with bits 3 gives 44 x 16. Nothing changes when no bitmap is
// found.
void size_to_image(HWND w, BitmapButton* b, WPARAM bits) {
    bool enabled = IsWindowEnabled(w);
    HBITMAP given = enabled ? b->bitmap : b->disabled_bitmap;
    HBITMAP loaded = nullptr;
    if (!given) {
        uint32_t id = enabled ? b->bitmap_id : (b->disabled_id ? b->disabled_id : b->bitmap_id);
        loaded = bmb_load_bitmap(b->instance, id);
        given = loaded;
    }
    if (!given) return;
    BITMAP bm{};
    GetObject(given, sizeof bm, &bm);
    RECT client;
    GetClientRect(w, &client);
    int cx = client.right, cy = client.bottom;
    if (bits & 1) cx = bm.bmWidth + ((b->style & BMBS_SPLIT) ? BMB_SPLIT_WIDTH : 0);
    if (bits & 2) cy = bm.bmHeight;
    SetWindowPos(w, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A bitmap loaded just for measuring is deleted here; one held by the record is left alone.
    if (loaded) DeleteObject(loaded);
}

void destroy(HWND w, BitmapButton* b) {
    SendMessage(w, BMB_HIDEHELP, 0, 0);
    KillTimer(w, BMB_HELP_TIMER);
    // The process-wide state must not keep naming a window that is gone: a stale hot button would keep
    // every other button from becoming hot.
    if (bmb_captured == w) release_capture();
    if (bmb_last_clicked == w) bmb_last_clicked = nullptr;
    // There is no record when its allocation failed in WM_CREATE.
    if (!b) return;
    if (!b->shared) {
        if (b->bitmap) DeleteObject(b->bitmap);
        if (b->disabled_bitmap) DeleteObject(b->disabled_bitmap);
    }
    free_images(b, true, true);
    free(b->image_file);
    free(b);
    // Messages that follow WM_DESTROY, such as WM_NCDESTROY, must find no record instead of the
    // freed one.
    SetWindowLongPtr(w, 0, 0);
}

}  // namespace

BitmapButton* bmb_record(HWND window) {
    return reinterpret_cast<BitmapButton*>(GetWindowLongPtr(window, 0));
}

void bmb_set_bitmap_loader(BmbBitmapLoader loader) {
    g_loader = loader;
}

// Only the low 16 bits of the id count: 70000 asks for 4464. The result is null without a loader;
// otherwise the caller deletes it, as size_to_image does.
HBITMAP bmb_load_bitmap(HINSTANCE instance, UINT id) {
    return g_loader ? g_loader(instance, id & 0xFFFF) : nullptr;
}

// Reads up to twelve comma-separated fields in a fixed order. Text without a field changes
// nothing. Missing trailing fields leave style, face, font, help id and back mode at their
// defaults, while caption, positions and image ids keep their earlier values.
void bmb_parse_config(BitmapButton* b, const char* text) {
    char copy[BMB_CONFIG_SIZE];
    snprintf(copy, sizeof copy, "%s", text ? text : "");
    char* save = nullptr;
    // strtok_r skips empty fields, so "OK,,5" makes 5 the style, not the caption's x. A text field
    // to be left out is written "-", a numeric one 0.
    char* field = strtok_r(copy, ",", &save);
    if (!field) return;
    b->style = BMB_DEFAULT_STYLE;
    b->face[0] = '\0';
    b->font_height = BMB_DEFAULT_FONT_HEIGHT;
    b->font_flags = 0;
    b->help_id = 0;
    b->back_mode = 1;
    for (int i = 0; field && i < 12; i++, field = strtok_r(nullptr, ",", &save)) {
        long n = strtol(field, nullptr, 10);
        switch (i) {
            case 0:
                copy_field(b->caption, sizeof b->caption, field);
                break;
            case 1:
                b->style = (uint32_t)n;
                // A style of 4 becomes 0x180004 unless BMBS_EXACTSTYLE is part of it.
                if (!(b->style & BMBS_EXACTSTYLE)) b->style |= BMB_ADDED_STYLE;
                break;
            case 2:
                b->caption_x = (int32_t)n;
                break;
            case 3:
                b->caption_y = (int32_t)n;
                break;
            case 4:
                b->bitmap_id = (uint32_t)n;
                break;
            case 5:
                b->disabled_id = (uint32_t)n;
                break;
            case 6:
                b->image_x = (int32_t)n;
                break;
            case 7:
                b->image_y = (int32_t)n;
                break;
            case 8:
                b->help_id = (uint32_t)n;
                break;
            case 9:
                copy_field(b->face, sizeof b->face, field);
                break;
            case 10:
                // The low byte is taken as signed, so 244 and -12 both give -12. A multiple of 256
                // gives 0, which is replaced by the default height.
                b->font_height = (int8_t)(uint8_t)(n & 0xFF);
                if (b->font_height == 0) b->font_height = BMB_DEFAULT_FONT_HEIGHT;
                break;
            case 11:
                b->font_flags = (uint32_t)n;
                break;
        }
    }
}

int bmb_register_classes(HINSTANCE instance) {
    if (g_registered) return 1;
    g_registered = true;
    // A font set with bmb_set_font before registration is kept.
    if (!bmb_font) {
        // The status-bar face of the non-client metrics: this window system's default GUI face.
        LOGFONT lf{};
        if (GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf)) bmb_font = CreateFontIndirect(&lf);
    }
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = bmb_wndproc;
    wc.cbWndExtra = 4;
    wc.hInstance = instance;
    wc.lpszClassName = BMB_CLASS;
    if (!RegisterClass(&wc)) return 0;
    return bmb_help_register_class(instance);
}

void bmb_unregister_class(HINSTANCE instance) {
    UnregisterClass(BMB_CLASS, instance);
}

namespace {

HINSTANCE class_instance(HWND parent) {
    return kit_state.class_instance ? kit_state.class_instance
                                    : (HINSTANCE)GetWindowLongPtr(parent, GWLP_HINSTANCE);
}

// WM_CREATE runs inside CreateWindowEx and reads the resource instance from bmb_pending_instance,
// so it must be set before the call. It is cleared afterwards so that a button created in another
// way does not inherit it.
HWND create_once(DWORD ex_style, const char* text, DWORD style, const RECT& r, HWND parent, UINT_PTR id,
                 HINSTANCE resources) {
    bmb_pending_instance = resources;
    HWND w = CreateWindowEx(ex_style, BMB_CLASS, text ? text : "", style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, parent, (HMENU)id, class_instance(parent), nullptr);
    bmb_pending_instance = nullptr;
    return w;
}

}  // namespace

// A failed creation ends the attempts at once; only a wrong client size is retried, after
// destroying that window and waiting 2 ms. Ten wrong sizes give null, with no window left behind.
HWND bmb_create(HWND parent, const RECT* rect, UINT_PTR id, const char* text, HINSTANCE resources) {
    if (!parent || !rect) return nullptr;
    bmb_register_classes(class_instance(parent));
    DWORD style = WS_CHILD | WS_VISIBLE | ((id & BMB_ID_NOTABSTOP) ? 0 : WS_TABSTOP);
    // The flag bit is taken out because the id is sent back to the parent in WM_COMMAND.
    id &= ~BMB_ID_NOTABSTOP;
    for (int attempt = 0; attempt < BMB_CREATE_ATTEMPTS; attempt++) {
        HWND w = create_once(0, text, style, *rect, parent, id, resources);
        if (!w) return nullptr;
        RECT client;
        GetClientRect(w, &client);
        if (client.right == rect->right - rect->left && client.bottom == rect->bottom - rect->top) return w;
        DestroyWindow(w);
        Sleep(BMB_CREATE_RETRY_MS);
    }
    return nullptr;
}

HWND bmb_create_over(HWND placeholder, HWND parent, UINT_PTR id, const char* text, HINSTANCE resources) {
    if (!parent || !placeholder) return nullptr;
    bmb_register_classes(class_instance(parent));
    DWORD style = WS_CHILD | WS_VISIBLE | ((id & BMB_ID_NOTABSTOP) ? 0 : WS_TABSTOP);
    id &= ~BMB_ID_NOTABSTOP;
    // Holds up to 135 characters of the placeholder's text, of which WM_CREATE reads at most 127
    // as the configuration.
    char own[BMB_OVER_TEXT_SIZE] = "";
    if (!text) {
        GetWindowText(placeholder, own, sizeof own);
        text = own;
    }
    RECT pr, wr, client;
    GetWindowRect(placeholder, &pr);
    GetWindowRect(parent, &wr);
    GetClientRect(placeholder, &client);
    // Both rectangles are in screen coordinates, so this gives the offset from the parent's outer
    // corner. For a captioned parent the title bar and frame are then taken off: an offset of (10,
    // 60) with a caption of 20 and frames of 3 becomes (7, 37).
    int x = pr.left - wr.left, y = pr.top - wr.top;
    if (GetWindowLongPtr(parent, GWL_STYLE) & BMB_CAPTION_BITS) {
        y -= GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFIXEDFRAME);
        x -= GetSystemMetrics(SM_CXFIXEDFRAME);
    }
    RECT r{x, y, x + client.right, y + client.bottom};
    // WS_EX_TRANSPARENT has the siblings beneath, such as the placeholder, painted before the
    // button.
    return create_once(WS_EX_TRANSPARENT, text, style, r, parent, id, resources);
}

// An unknown item id gives a null placeholder and so a null result. The button starts with no
// resource instance; BMB_SETINSTANCE can supply one.
HWND bmb_create_over_item(HWND dialog, int item_id, UINT_PTR id) {
    return bmb_create_over(GetDlgItem(dialog, item_id), dialog, id, nullptr, nullptr);
}

// Only stores the handle: the earlier font is not deleted and no button is repainted.
void bmb_set_font(HFONT font) {
    bmb_font = font;
}

HFONT bmb_get_font() {
    return bmb_font;
}

int bmb_set_image_dir(const char* path) {
    if (!path) {
        bmb_image_dir[0] = '\0';
        return 1;
    }
    if (strlen(path) >= sizeof bmb_image_dir) return 0;  // refused: a cut path would name another place
    if (util_path_kind_exists(path) != 2) return 0;
    snprintf(bmb_image_dir, sizeof bmb_image_dir, "%s", path);
    return 1;
}

namespace {

struct Broadcast {
    HWND parent;
    WPARAM value;
    int count;
};

// EnumChildWindows also visits deeper descendants, so the parent is compared to keep to direct
// children. It returns TRUE even for skipped windows, because FALSE would stop the enumeration.
// Class names ignore case, hence strcasecmp.
BOOL broadcast_one(HWND child, LPARAM lp) {
    Broadcast* b = reinterpret_cast<Broadcast*>(lp);
    if (GetParent(child) != b->parent || !IsWindowVisible(child)) return TRUE;
    char name[32];
    GetClassName(child, name, sizeof name);
    if (strcasecmp(name, BMB_CLASS) != 0) return TRUE;
    SendMessage(child, BMB_BROADCAST, b->value, 0);
    b->count++;
    return TRUE;
}

}  // namespace

int bmb_broadcast(HWND window, WPARAM value) {
    Broadcast b{window, value, 0};
    EnumChildWindows(window, broadcast_one, (LPARAM)&b);
    return b.count;
}

// Returns null when the bitmap cannot be made; otherwise the caller owns it.
HBITMAP bmb_snapshot(HDC dc, int width, int height) {
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    if (!bitmap) return nullptr;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(mem, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory DC before it is returned, since a bitmap can be selected
    // into only one DC at a time.
    SelectObject(mem, old);
    DeleteDC(mem);
    return bitmap;
}

// Creation, destruction and BMB_HIDEHELP are handled before the record is required. In the main
// switch, a case that breaks goes on to DefWindowProc, while one that returns gives its own
// answer.
LRESULT bmb_wndproc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CREATE) {
        BitmapButton* b = static_cast<BitmapButton*>(calloc(1, sizeof(BitmapButton)));
        if (b) {
            b->instance = bmb_pending_instance;
            char text[BMB_CONFIG_SIZE] = "";
            // The record is not attached yet, so DefWindowProc answers with the creation text.
            // Once it is attached, WM_GETTEXT gives the caption, so this read must come before
            // SetWindowLongPtr.
            GetWindowText(w, text, sizeof text);
            bmb_parse_config(b, text);
            if ((b->style & BMBS_IMAGEFILE) && !fi_is_loaded()) b->style &= ~BMBS_IMAGEFILE;
            if (b->style & BMBS_GRADIENT) b->back_mode = 1;
            SetWindowLongPtr(w, 0, (LONG_PTR)b);
            ShowWindow(w, SW_SHOW);
        }
        return DefWindowProc(w, msg, wp, lp);
    }
    BitmapButton* b = bmb_record(w);
    if (msg == WM_DESTROY) {
        destroy(w, b);
        return DefWindowProc(w, msg, wp, lp);
    }
    if (msg == BMB_HIDEHELP) {
        bmb_hide_help();
        return DefWindowProc(w, msg, wp, lp);
    }
    // A window without a record still answers the state messages with 0 and leaves the rest to the
    // default procedure.
    if (!b) {
        switch (msg) {
            case BMB_SETDOWN:
            case BMB_GETDOWN:
            case BMB_SETUSER1:
            case BMB_GETUSER1:
            case BMB_SETUSER2:
            case BMB_GETUSER2:
            case BMB_SETHELPID:
            case WM_SETFOCUS:
            case WM_KILLFOCUS:
                return 0;
        }
        return DefWindowProc(w, msg, wp, lp);
    }
    switch (msg) {
        case BMB_SETINSTANCE:
            b->instance = (HINSTANCE)lp;
            break;
        case BMB_SHAREIMAGES:
            // Zero, the initial value, means that destroy deletes both bitmap handles; a caller
            // that keeps its own must set this.
            b->shared = lp != 0;
            break;
        case BMB_SIZETOIMAGE:
            size_to_image(w, b, wp);
            break;
        case BMB_SETDOWN:
            // Only a toggle button can be set from outside, and the parent gets no command for it.
            if (b->style & BMBS_TOGGLE) {
                b->style = wp ? (b->style | BMBS_DOWN) : (b->style & ~BMBS_DOWN);
                repaint(w, true);
            }
            return 0;
        case BMB_GETDOWN:
            return (b->style & BMBS_TOGGLE) && (b->style & BMBS_DOWN) ? 1 : 0;
        case BMB_SETSWATCH:
            b->swatch = (COLORREF)lp;
            repaint(w, true);
            break;
        case BMB_SETUSER1:
            b->user1 = (uint32_t)lp;
            return 1;
        case BMB_GETUSER1:
            return b->user1;
        case BMB_SETHELPID: {
            uint32_t old = b->help_id;
            b->help_id = (uint32_t)lp;
            return old;
        }
        case BMB_SETUSER2:
            b->user2 = (uint32_t)lp;
            return 1;
        case BMB_GETUSER2:
            return b->user2;
        case BMB_SETBACKMODE:
            b->back_mode = (uint32_t)wp;
            repaint(w, true);
            break;
        case BMB_SETIMAGEFILE:
            free(b->image_file);
            b->image_file = nullptr;
            if (lp) {
                // The path is copied, so the sender may free its string once the message returns.
                b->image_file = strdup(reinterpret_cast<const char*>(lp));
                b->style |= BMBS_IMAGEFILE;
            }
            free_images(b, true, true);
            repaint(w, true);
            break;
        case BMB_RECONFIGURE: {
            SendMessage(w, BMB_HIDEHELP, 0, 0);
            char text[BMB_CAPTION_SIZE];
            // This reads the caption, so a new configuration is first stored with WM_SETTEXT and
            // then applied by this message. It is limited to 79 characters, fewer than at
            // creation.
            GetWindowText(w, text, sizeof text);
            bmb_parse_config(b, text);
            break;
        }
        case BMB_SETIMAGE:
            set_image(w, b, wp, lp);
            return 0;
        case WM_PAINT:
            bmb_paint(w, b);
            return 0;
        case WM_ENABLE:
            b->back_stale = 1;
            repaint_now(w, true);
            break;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (!(b->style & BMBS_INERT)) {
                HDC dc = GetDC(w);
                RECT r;
                GetClientRect(w, &r);
                int inset = (b->style & BMBS_THICK) ? 2 : 1;
                InflateRect(&r, -inset, -inset);
                // DrawFocusRect inverts pixels, so drawing the same rectangle again erases it.
                // That is why gaining and losing focus share this code, and why the inset must not
                // change between the two.
                DrawFocusRect(dc, &r);
                ReleaseDC(w, dc);
                if (msg == WM_SETFOCUS)
                    b->style |= BMBS_FOCUSED;
                else
                    b->style &= ~BMBS_FOCUSED;
            }
            return 0;
        case WM_SETTEXT:
            snprintf(b->caption, sizeof b->caption, "%s", lp ? reinterpret_cast<const char*>(lp) : "");
            repaint(w, true);
            return 0;
        case WM_GETTEXT: {
            char* out = reinterpret_cast<char*>(lp);
            if (!out || wp == 0) return 0;
            // wParam counts the terminator: with room for 5, "Cancel" is returned as "Canc" with
            // length 4.
            size_t n = strnlen(b->caption, wp - 1);
            memcpy(out, b->caption, n);
            out[n] = '\0';
            return (LRESULT)n;
        }
        case WM_GETTEXTLENGTH:
            return (LRESULT)strlen(b->caption);
        case WM_GETDLGCODE:
            return BMB_DLGCODE;
        case WM_SETCURSOR:
            return become_hot(w, b, msg, wp, lp);
        case WM_MOUSEMOVE:
            mouse_move(w, b, lp);
            break;
        case WM_LBUTTONDOWN:
            left_down(w, b);
            break;
        case WM_LBUTTONUP:
            left_up(w, b, lp);
            break;
        case WM_RBUTTONDOWN:
            right_down(w, b, lp);
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            end_tracking(w, b);
            return 0;
        case WM_CHAR:
            end_tracking(w, b);
            // The space bar acts as a click, sent at once and without changing a toggle button's
            // state; other characters go to the parent as BMBN_CHAR.
            if (wp == ' ')
                command(w, 0, false);
            else
                notify_parent(w, BMBN_CHAR, wp, lp);
            return 0;
        case WM_ACTIVATE:
            // A low word of 0 means the window is being deactivated.
            if (LOWORD(wp) == 0) end_tracking(w, b);
            break;
        case WM_TIMER:
            help_timer(w, b);
            break;
    }
    return DefWindowProc(w, msg, wp, lp);
}

// bmb_font and bmb_hover_end keep their values, so a test that depends on them has to set them
// itself.
void bmb_reset_for_tests() {
    g_registered = false;
    g_loader = nullptr;
    bmb_captured = nullptr;
    bmb_last_clicked = nullptr;
    bmb_pending_instance = nullptr;
    bmb_image_dir[0] = '\0';
}
