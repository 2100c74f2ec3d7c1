// Painting: update regions, begin/end paint, window and screen DCs, the non-client frame and the
// composition of the virtual screen.
#include <algorithm>
#include <cstring>

#include "platform/win/win_internal.h"

using namespace win;

namespace {

// Applies the RDW_ flags to one window and, if asked, to everything below it. The rectangle is in
// the client coordinates of w, and null means the whole client area. The callers hold the lock.
void redraw_tree(Window* w, const RECT* r, UINT flags, bool children) {
    if (flags & RDW_INVALIDATE) {
        invalidate_window(w, r, (flags & RDW_ERASE) != 0);
        if (flags & RDW_FRAME) draw_nonclient(w);
    }
    // Validation runs after invalidation, so when both flags are given the area ends up valid.
    if (flags & RDW_VALIDATE) {
        if (r)
            w->update.subtract(*r);
        else
            w->update.clear();
        // With nothing left to update, a pending background erase has no area to act on, so the
        // flag goes too. RDW_NOERASE drops it even while part of the region remains.
        if (w->update.empty()) w->erase = false;
        if (flags & RDW_NOERASE) w->erase = false;
        w->validations++;
    }
    if (!children) return;
    for (Window* c : w->children) {
        if (!r) {
            redraw_tree(c, nullptr, flags, true);
            continue;
        }
        RECT cr = *r;
        RECT ci = client_in_window(c);
        // Moves the rectangle from the parent's client coordinates to the child's: the child's
        // position and the inset of its own client area are both subtracted. With a child at left
        // 10 and an inset of 2, x 15 becomes 3.
        OffsetRect(&cr, -(c->rect.left + ci.left), -(c->rect.top + ci.top));
        redraw_tree(c, &cr, flags, true);
    }
}

// Lists the windows that need painting, parents before children. A hidden window ends the walk for
// its whole subtree. Handles are collected, not pointers, because they are used after the lock is
// released.
void collect_paint(Window* w, std::vector<HWND>& out) {
    if (!(w->style & WS_VISIBLE)) return;
    if (!w->update.empty() || w->erase) out.push_back(w->handle());
    for (Window* c : w->children) collect_paint(c, out);
}

}  // namespace

BOOL InvalidateRect(HWND h, const RECT* r, BOOL erase) {
    Lock lk;
    if (!h) {
        // A null window stands for every top-level window, frames included. The loop runs over a
        // copy of the child list, which is empty while there is no desktop.
        for (Window* t : g_desktop ? g_desktop->children : std::vector<Window*>{})
            redraw_tree(t, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0) | RDW_FRAME, true);
        return TRUE;
    }
    Window* w = get_window(h);
    if (!w) return FALSE;
    invalidate_window(w, r, erase != 0);
    return TRUE;
}

BOOL ValidateRect(HWND h, const RECT* r) {
    Lock lk;
    Window* w = get_window(h);
    if (!w) return FALSE;
    redraw_tree(w, r, RDW_VALIDATE, false);
    return TRUE;
}

BOOL RedrawWindow(HWND h, const RECT* r, HRGN, UINT flags) {
    std::vector<HWND> paint;
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w) return FALSE;
        redraw_tree(w, r, flags, (flags & RDW_ALLCHILDREN) != 0);
        if (flags & RDW_UPDATENOW) collect_paint(w, paint);
    }
    // Painting runs window procedures, so it waits until the lock is released. UpdateWindow looks
    // each handle up again, which covers a window destroyed by an earlier paint in this loop.
    for (HWND p : paint) UpdateWindow(p);
    return TRUE;
}

// Paints at once by dispatching WM_PAINT directly instead of queuing it. The need is decided under
// the lock and the message goes out without it. A window that is not visible, or has neither an
// update region nor a pending erase, gets no message, yet the call still succeeds.
BOOL UpdateWindow(HWND h) {
    bool need;
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w) return FALSE;
        need = visible(w) && (!w->update.empty() || w->erase);
    }
    if (need) {
        MSG m{h, WM_PAINT, 0, 0, 0, {0, 0}};
        DispatchMessage(&m);
    }
    return TRUE;
}

// Reports the bounds of the update region without validating it; only the erase flag can change
// here. The bounds are taken before WM_ERASEBKGND goes out, so the result describes the state at
// the time of the call.
BOOL GetUpdateRect(HWND h, RECT* out, BOOL erase) {
    bool send_erase = false;
    RECT b{};
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w) return FALSE;
        b = w->update.bounds();
        send_erase = erase && w->erase && !w->update.empty();
    }
    if (out) *out = b;
    if (send_erase) {
        HDC dc = nullptr;
        {
            Lock lk;
            // The lock was released since the first lookup, so the window may be gone and has to
            // be found again.
            Window* w = get_window(h);
            if (!w) return FALSE;
            Region sys = visible_region(w, false);
            Region upd = w->update;
            POINT o = client_origin_in_top(w);
            // The update region is in client coordinates while the DC clips in those of the
            // top-level surface, so it is shifted before being intersected with the visible
            // region.
            upd.offset(o.x, o.y);
            sys.intersect(upd);
            dc = new_dc(1, h, toplevel_of(w)->surface, o, sys);
            // Cleared before the message is sent, so a nested call from the erase handler does not
            // send it a second time.
            w->erase = false;
        }
        SendMessage(h, WM_ERASEBKGND, (WPARAM)dc, 0);
        ReleaseDC(h, dc);
    }
    return !IsRectEmpty(&b);
}

// Takes over the pending update region and returns a DC clipped to it. The region and the erase
// flag are cleared before the window procedure gets control, so whatever is invalidated during the
// painting stays pending for the next WM_PAINT.
HDC BeginPaint(HWND h, PAINTSTRUCT* ps) {
    if (!ps) return nullptr;
    memset(ps, 0, sizeof *ps);
    HDC dc;
    bool erase;
    {
        Lock lk;
        Window* w = get_window(h);
        if (!w) return nullptr;
        Region upd = w->update;
        erase = w->erase;
        w->update.clear();
        w->erase = false;
        w->validations++;
        // Read before the region is shifted below, because rcPaint is in client coordinates.
        ps->rcPaint = upd.bounds();
        Region sys = visible_region(w, false);
        POINT o = client_origin_in_top(w);
        upd.offset(o.x, o.y);
        sys.intersect(upd);
        dc = new_dc(1, h, toplevel_of(w)->surface, o, sys);
    }
    ps->hdc = dc;
    ps->fErase = FALSE;
    // Sent without the lock, as the handler is window code. A zero answer means the background was
    // not erased, and fErase passes that job on to the painter.
    if (erase) ps->fErase = SendMessage(h, WM_ERASEBKGND, (WPARAM)dc, 0) == 0;
    return dc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    // Only the DC is left to give back; the update region was already validated in BeginPaint.
    return ReleaseDC(h, ps->hdc);
}

HDC GetDC(HWND h) {
    Lock lk;
    if (!h) {
        ensure_desktop();
        Region sys;
        sys.add(RECT{0, 0, g_desktop->surface->w, g_desktop->surface->h});
        return new_dc(3, nullptr, g_desktop->surface, POINT{0, 0}, sys);
    }
    Window* w = get_window(h);
    if (!w) return nullptr;
    // The desktop's own handle gives the same full-screen DC as a null handle, except that the DC
    // remembers the window.
    if (w == g_desktop) {
        Region sys;
        sys.add(RECT{0, 0, w->surface->w, w->surface->h});
        return new_dc(3, h, w->surface, POINT{0, 0}, sys);
    }
    // Child windows have no surface of their own here: the DC draws on the surface of the
    // top-level window, with the origin moved to the client area and the clip limited to the
    // visible part.
    return new_dc(1, h, toplevel_of(w)->surface, client_origin_in_top(w), visible_region(w, false));
}

HDC GetWindowDC(HWND h) {
    Lock lk;
    Window* w = get_window(h);
    // GetDC takes the lock again while it is held here, so the lock has to be recursive. An
    // unknown handle falls back to the screen DC instead of failing.
    if (!w || w == g_desktop) return GetDC(nullptr);
    return new_dc(2, h, toplevel_of(w)->surface, window_origin_in_top(w), visible_region(w, true));
}

int ReleaseDC(HWND, HDC hdc) {
    Lock lk;
    Dc* d = get_dc(hdc);
    // DCs of kind 4 are refused with 0 and stay alive; the kinds handed out in the functions
    // above, 1 to 3, are freed.
    if (!d || d->kind == 4) return 0;
    free_dc(hdc);
    return 1;
}

HWND WindowFromDC(HDC hdc) {
    Lock lk;
    Dc* d = get_dc(hdc);
    return d ? d->hwnd : nullptr;
}

namespace win {

// A simple frame: a one-pixel outline for borders, a raised button-face frame for dialog and sizing frames,
// a sunken edge for WS_EX_CLIENTEDGE, and a caption bar with the window text.
void draw_nonclient(Window* w) {
    if (!w || w == g_desktop || !w->alive || !visible(w)) return;
    RECT ci = client_in_window(w);
    RECT all{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    // A client area that fills the whole window leaves no frame to draw.
    if (ci.left == 0 && ci.top == 0 && ci.right == all.right && ci.bottom == all.bottom) return;
    Region clip = visible_region(w, true);
    POINT o = window_origin_in_top(w);
    RECT c = ci;
    OffsetRect(&c, o.x, o.y);
    // With the client area cut out of the clip, the fills below may cover the whole window
    // rectangle without touching client pixels.
    clip.subtract(c);
    if (clip.empty()) return;
    Dc tmp;
    tmp.surf = toplevel_of(w)->surface;
    tmp.sys = clip;
    tmp.bpp = 32;
    // Takes rectangles in window coordinates and shifts them to the surface. The colour is first
    // matched to what the screen depth can show.
    auto fill = [&](RECT r, COLORREF col) {
        OffsetRect(&r, o.x, o.y);
        fill_rect_px(&tmp, r, cref_to_px(nearest(screen_bpp(), col)));
    };
    // The bottom and right lines are drawn last, so the top-right and bottom-left corners take the
    // br colour.
    auto frame = [&](RECT r, COLORREF tl, COLORREF br) {
        fill(RECT{r.left, r.top, r.right, r.top + 1}, tl);
        fill(RECT{r.left, r.top, r.left + 1, r.bottom}, tl);
        fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
        fill(RECT{r.right - 1, r.top, r.right, r.bottom}, br);
    };
    DWORD s = w->style;
    RECT r = all;
    // WS_CAPTION includes WS_DLGFRAME, so a window with a caption gets this raised frame and not
    // the plain outline.
    if ((s & (WS_THICKFRAME | WS_DLGFRAME)) || (w->exstyle & WS_EX_DLGMODALFRAME)) {
        fill(r, sys_colour(COLOR_BTNFACE));
        frame(r, sys_colour(COLOR_3DLIGHT), sys_colour(COLOR_3DDKSHADOW));
        InflateRect(&r, -1, -1);
        frame(r, sys_colour(COLOR_BTNHIGHLIGHT), sys_colour(COLOR_BTNSHADOW));
    } else if (s & WS_BORDER) {
        frame(r, sys_colour(COLOR_WINDOWFRAME), sys_colour(COLOR_WINDOWFRAME));
    }
    if (w->exstyle & WS_EX_CLIENTEDGE) {
        // The sunken edge lies just outside the client area, which is grown by the edge metrics;
        // the second ring is drawn one pixel further in.
        RECT e{ci.left - GetSystemMetrics(SM_CXEDGE), ci.top - GetSystemMetrics(SM_CYEDGE),
               ci.right + GetSystemMetrics(SM_CXEDGE), ci.bottom + GetSystemMetrics(SM_CYEDGE)};
        frame(e, sys_colour(COLOR_BTNSHADOW), sys_colour(COLOR_BTNHIGHLIGHT));
        InflateRect(&e, -1, -1);
        frame(e, sys_colour(COLOR_3DDKSHADOW), sys_colour(COLOR_3DLIGHT));
    }
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a nonzero
    // test would give a caption to a window that only has a border.
    if ((s & WS_CAPTION) == WS_CAPTION) {
        int cy = GetSystemMetrics(SM_CYCAPTION);
        RECT cap{ci.left, ci.top - cy, ci.right, ci.top};
        COLORREF bg = sys_colour(w->active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
        COLORREF fg = sys_colour(w->active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
        // The last row of the bar is kept in the button-face colour as a line between caption and
        // client, so a caption of 19 rows has a coloured bar of 18.
        fill(RECT{cap.left, cap.bottom - 1, cap.right, cap.bottom}, sys_colour(COLOR_BTNFACE));
        cap.bottom -= 1;
        fill(cap, bg);
        RECT tc = cap;
        OffsetRect(&tc, o.x, o.y);
        // The rows beyond 13 are split above and below the text: in a bar of 18 rows it starts (18
        // - 13) / 2 = 2 rows down. The bar itself is the clip for long titles.
        draw_text_px(&tmp, tc.left + 3, tc.top + (tc.bottom - tc.top - 13) / 2, w->text.data(),
                     (int)w->text.size(), true, cref_to_px(fg), &tc);
    }
}

std::shared_ptr<Surface> compose_screen() {
    GetSystemMetrics(0);
    auto s = make_surface(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 32);
    // The desktop's pixels are copied only when its surface has the current screen size, since the
    // rows are copied whole.
    if (g_desktop && g_desktop->surface && g_desktop->surface->w == s->w && g_desktop->surface->h == s->h) {
        for (int y = 0; y < s->h; y++) memcpy(s->row(y), g_desktop->surface->row(y), sizeof(uint32_t) * s->w);
    }
    if (!g_desktop) return s;
    // Later windows overwrite earlier ones, so the order of the child list is the stacking order
    // with the topmost last. Child windows need no pass of their own because they draw on these
    // surfaces.
    for (Window* t : g_desktop->children) {
        if (!(t->style & WS_VISIBLE) || !t->surface) continue;
        Surface& src = *t->surface;
        for (int y = 0; y < src.h; y++) {
            // Windows may lie partly off the screen, so rows and columns outside are skipped: with
            // left at -5, source columns 0 to 4 are not copied.
            int sy = t->rect.top + y;
            if (sy < 0 || sy >= s->h) continue;
            for (int x = 0; x < src.w; x++) {
                int sx = t->rect.left + x;
                if (sx < 0 || sx >= s->w) continue;
                s->at(sx, sy) = src.at(x, y);
            }
        }
    }
    return s;
}

}  // namespace win
