// Raster drawing on 32-bit surfaces: system colours and metrics, the screen depth and palette, GDI objects,
// device contexts, clipping, lines, shapes, fills, bitmaps, blits and alpha blending.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/win/win_internal.h"

namespace win {

// ---- System colours, metrics, screen ----

namespace {

// Entries are indexed by the COLOR_* constants, so their order must match the constants' values.
// sys_init and gdi_reset copy the table into g_colours; SetSysColors changes only that copy.
const COLORREF k_default_colours[COLOR_COUNT] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(223, 223, 223),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
};

// Colours, metrics and depth are atomics because they are read and written without the Lock that
// guards handles and DCs. Colours and metrics mean nothing until sys_init has run, so each
// accessor calls it first.
std::atomic<COLORREF> g_colours[COLOR_COUNT];
std::atomic<int> g_metrics[SM_CMETRICS];
std::atomic<int> g_bpp{32};
std::atomic<bool> g_sys_init{false};
std::mutex g_sys_init_mu;

// Zeroes the whole table first, so an index not listed here reads as 0. SM_CYFULLSCREEN is the
// screen height less one caption, 768 - 19 = 749, the same rule win_set_screen_size applies.
void default_metrics() {
    for (auto& m : g_metrics) m = 0;
    g_metrics[SM_CXSCREEN] = 1024;
    g_metrics[SM_CYSCREEN] = 768;
    g_metrics[SM_CXVSCROLL] = 16;
    g_metrics[SM_CYHSCROLL] = 16;
    g_metrics[SM_CYCAPTION] = 19;
    g_metrics[SM_CXBORDER] = 1;
    g_metrics[SM_CYBORDER] = 1;
    g_metrics[SM_CXFIXEDFRAME] = 3;
    g_metrics[SM_CYFIXEDFRAME] = 3;
    g_metrics[SM_CYVTHUMB] = 16;
    g_metrics[SM_CXHTHUMB] = 16;
    g_metrics[SM_CXICON] = 32;
    g_metrics[SM_CYICON] = 32;
    g_metrics[SM_CXCURSOR] = 32;
    g_metrics[SM_CYCURSOR] = 32;
    g_metrics[SM_CYMENU] = 19;
    g_metrics[SM_CXFULLSCREEN] = 1024;
    g_metrics[SM_CYFULLSCREEN] = 768 - 19;
    g_metrics[SM_MOUSEPRESENT] = 1;
    g_metrics[SM_CYVSCROLL] = 16;
    g_metrics[SM_CXHSCROLL] = 16;
    g_metrics[SM_CXMIN] = 112;
    g_metrics[SM_CYMIN] = 27;
    g_metrics[SM_CXSIZE] = 18;
    g_metrics[SM_CYSIZE] = 18;
    g_metrics[SM_CXSIZEFRAME] = 4;
    g_metrics[SM_CYSIZEFRAME] = 4;
    g_metrics[SM_CXMINTRACK] = 112;
    g_metrics[SM_CYMINTRACK] = 27;
    g_metrics[SM_CXDOUBLECLK] = 4;
    g_metrics[SM_CYDOUBLECLK] = 4;
    g_metrics[SM_CXEDGE] = 2;
    g_metrics[SM_CYEDGE] = 2;
    g_metrics[SM_CXSMICON] = 16;
    g_metrics[SM_CYSMICON] = 16;
    g_metrics[SM_CXVIRTUALSCREEN] = 1024;
    g_metrics[SM_CYVIRTUALSCREEN] = 768;
}

// Double-checked initialisation. The second test, under the mutex, stops a thread that waited
// there from writing the defaults over colours or metrics that have been set since. The release
// store comes last, so a thread that sees the flag also sees both tables filled.
void sys_init() {
    if (g_sys_init.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lk(g_sys_init_mu);
    if (g_sys_init.load(std::memory_order_relaxed)) return;
    for (int i = 0; i < COLOR_COUNT; i++) g_colours[i] = k_default_colours[i];
    default_metrics();
    g_sys_init.store(true, std::memory_order_release);
}

// The 256-colour palette of an 8-bit screen: the 16 standard colours, a 6 x 6 x 6 cube and 24 greys.
struct Palette {
    // Filled exactly: 16 standard colours + 216 cube colours + 24 greys = 256. Changing the size
    // of one part means adjusting another, since the constructor does not check n.
    COLORREF c[256];
    Palette() {
        static const COLORREF std16[16] = {
            RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
            RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
            RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
            RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
        int n = 0;
        for (COLORREF x : std16) c[n++] = x;
        // Steps of 51 spread the six levels over the full range, 5 * 51 = 255.
        for (int r = 0; r < 6; r++)
            for (int g = 0; g < 6; g++)
                for (int b = 0; b < 6; b++) c[n++] = RGB(r * 51, g * 51, b * 51);
        // The greys run from 8 to 8 + 23 * 10 = 238; black and white are already in the other two
        // parts.
        for (int i = 0; i < 24; i++) c[n++] = RGB(8 + i * 10, 8 + i * 10, 8 + i * 10);
    }
};
const Palette k_palette;

}  // namespace

// An index out of range gives 0, which is also black, so callers cannot tell the two apart.
COLORREF sys_colour(int index) {
    sys_init();
    if (index < 0 || index >= COLOR_COUNT) return 0;
    return g_colours[index];
}

int screen_bpp() {
    return g_bpp;
}

// Reduces a colour to what a depth can show: black or white at 1 bit, the closest palette entry up
// to 8 bits, unchanged above that. The byte above the three colour channels is dropped in every
// case.
COLORREF nearest(int bpp, COLORREF c) {
    c &= 0xFFFFFF;
    if (bpp == 1) {
        // A plain average with integer division: RGB(255, 128, 0) gives 383 / 3 = 127, just below
        // the threshold, and turns black.
        int l = (GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3;
        return l >= 128 ? RGB(255, 255, 255) : 0;
    }
    if (bpp > 8) return c;
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < 256; i++) {
        COLORREF p = k_palette.c[i];
        long dr = (long)GetRValue(p) - GetRValue(c), dg = (long)GetGValue(p) - GetGValue(c),
             db = (long)GetBValue(p) - GetBValue(c);
        long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the earliest of equally near entries. RGB(100, 100, 100) is
        // at squared distance 12 from both the cube's 102 and the grey 98; the cube comes first,
        // so the result is RGB(102, 102, 102).
        if (best_d < 0 || d < best_d) best_d = d, best = i;
    }
    return k_palette.c[best];
}

// A system colour brush is no object, just its index plus 1, so that index 0 differs from a null
// handle. Code that accepts brushes must test for the range 1 to COLOR_COUNT before calling
// get_obj, which rejects these values.
HBRUSH sys_brush(int index) {
    return (HBRUSH)(uintptr_t)(index + 1);
}

// Each pixel takes one 32-bit word whatever the bpp, and starts at 0. Negative sizes become 0. px
// points into own, so own must not be resized afterwards.
std::shared_ptr<Surface> make_surface(int w, int h, int bpp) {
    auto s = std::make_shared<Surface>();
    s->w = std::max(w, 0);
    s->h = std::max(h, 0);
    s->bpp = bpp;
    s->own.assign((size_t)s->w * s->h, 0);
    s->px = s->own.data();
    return s;
}

// ---- Handle tables ----

namespace {

// Slot 0 holds a null pointer and is never handed out, which is why lookups reject index 0 before
// they dereference. Objects sit behind unique_ptr so that a GdiObj pointer stays good when the
// vector grows.
std::vector<std::unique_ptr<GdiObj>> g_objs(1);
// Slots are taken from the back and returned at the front, so a freed slot is reused as late as
// possible.
std::vector<uint32_t> g_obj_free;
std::vector<std::unique_ptr<Dc>> g_dcs(1);
std::vector<uint32_t> g_dc_free;
// Stock handles, made on first request by stock() and kept from then on. The size must agree with
// the bound tested there.
HGDIOBJ g_stock[18];

constexpr uint64_t OBJ_TAG = 0x5A;

// Layout from the top: 8 bits of tag, 32 bits of generation, 24 bits of slot index. Slot 5 in
// generation 1 gives 0x5A00000001000005. This needs 64-bit pointers; the tag keeps object handles
// apart from the small system colour brush values.
HGDIOBJ obj_handle(uint32_t idx, uint32_t gen) {
    return (HGDIOBJ)(uintptr_t)((OBJ_TAG << 56) | ((uint64_t)gen << 24) | idx);
}

// Returns null for a null handle, a system colour brush, a freed object or a stale handle whose
// slot has been reused. The pointer stays usable only while the caller holds the lock and the
// object is not deleted.
GdiObj* get_obj(HGDIOBJ h) {
    uint64_t v = (uint64_t)(uintptr_t)h;
    if ((v >> 56) != OBJ_TAG) return nullptr;
    uint32_t idx = (uint32_t)(v & 0xFFFFFF), gen = (uint32_t)((v >> 24) & 0xFFFFFFFF);
    if (idx == 0 || idx >= g_objs.size()) return nullptr;
    GdiObj* o = g_objs[idx].get();
    if (!o->alive || o->gen != gen) return nullptr;
    return o;
}

// Takes a free slot or appends one, and hands back both the handle and the object, whose remaining
// fields the caller fills in. The caller must hold the lock.
HGDIOBJ new_obj(int type, GdiObj** out) {
    uint32_t idx;
    if (!g_obj_free.empty()) {
        idx = g_obj_free.back();
        g_obj_free.pop_back();
    } else {
        idx = (uint32_t)g_objs.size();
        g_objs.push_back(std::make_unique<GdiObj>());
    }
    GdiObj* o = g_objs[idx].get();
    uint32_t gen = (o->gen + 1) & 0xFFFFFFFF;
    // Generation 0 is skipped on wrap-around. The new value is worked out before the slot is
    // reset, because the reset wipes the old one.
    if (gen == 0) gen = 1;
    *o = GdiObj();
    o->gen = gen;
    o->alive = true;
    o->type = type;
    *out = o;
    return obj_handle(idx, gen);
}

// Does not check the handle: the caller must have resolved it with get_obj first, as DeleteObject
// does. The generation survives the reset so that the next user of the slot gets a different one
// and old handles stop matching.
void free_obj(HGDIOBJ h) {
    uint64_t v = (uint64_t)(uintptr_t)h;
    uint32_t idx = (uint32_t)(v & 0xFFFFFF);
    GdiObj* o = g_objs[idx].get();
    uint32_t gen = o->gen;
    *o = GdiObj();
    o->gen = gen;
    g_obj_free.insert(g_obj_free.begin(), idx);
}

HGDIOBJ stock(int i);

}  // namespace

// DC handles have the generation in the upper 32 bits and the slot index in the lower 32, without
// a tag. A deleted DC fails the alive or the generation test.
Dc* get_dc(HDC h) {
    uint64_t v = (uint64_t)(uintptr_t)h;
    uint32_t idx = (uint32_t)v, gen = (uint32_t)(v >> 32);
    if (idx == 0 || idx >= g_dcs.size()) return nullptr;
    Dc* d = g_dcs[idx].get();
    if (!d->alive || d->gen != gen) return nullptr;
    return d;
}

// Resets a reused slot completely, saved states included, then sets the default drawing state.
// base is added to logical coordinates to reach the surface, and sys is the clip the user cannot
// widen. The caller must hold the lock.
HDC new_dc(int kind, HWND hwnd, std::shared_ptr<Surface> surf, POINT base, Region sys) {
    uint32_t idx;
    if (!g_dc_free.empty()) {
        idx = g_dc_free.back();
        g_dc_free.pop_back();
    } else {
        idx = (uint32_t)g_dcs.size();
        g_dcs.push_back(std::make_unique<Dc>());
    }
    Dc* d = g_dcs[idx].get();
    uint32_t gen = d->gen + 1;
    if (gen == 0) gen = 1;
    *d = Dc();
    d->gen = gen;
    d->alive = true;
    d->kind = kind;
    d->hwnd = hwnd;
    d->surf = std::move(surf);
    d->base = base;
    d->sys = std::move(sys);
    // The depth follows the screen, not the 32-bit surface, so with an 8-bit screen colours are
    // reduced to the palette even though pixels are stored in full. Only a 1-bit surface overrides
    // it.
    d->bpp = (d->surf && d->surf->bpp == 1) ? 1 : screen_bpp();
    d->st.pen = stock(BLACK_PEN);
    d->st.brush = stock(WHITE_BRUSH);
    d->st.font = stock(SYSTEM_FONT);
    d->st.bitmap = nullptr;
    d->st.text = 0;
    d->st.bk = RGB(255, 255, 255);
    d->st.bkmode = OPAQUE;
    d->st.rop2 = R2_COPYPEN;
    d->st.stretch = BLACKONWHITE;
    d->st.align = 0;
    d->st.cur = POINT{0, 0};
    d->st.vporg = POINT{0, 0};
    d->st.has_clip = false;
    return (HDC)(uintptr_t)(((uint64_t)gen << 32) | idx);
}

void free_dc(HDC h) {
    Dc* d = get_dc(h);
    if (!d) return;
    // A bitmap is counted once for the current state and once for every saved level, so all of
    // these are given back here. A count left over would make DeleteObject refuse the bitmap for
    // good.
    if (GdiObj* b = get_obj(d->st.bitmap)) b->selected--;
    for (DcState& s : d->saved)
        if (GdiObj* b = get_obj(s.bitmap)) b->selected--;
    uint32_t gen = d->gen;
    uint32_t idx = (uint32_t)(uintptr_t)h;
    *d = Dc();
    d->gen = gen;
    g_dc_free.insert(g_dc_free.begin(), idx);
}

namespace {

// Creates the object on first use and returns the cached handle later; the caller must hold the
// lock. An index without a case returns null and caches nothing.
HGDIOBJ stock(int i) {
    if (i < 0 || i >= 18) return nullptr;
    if (g_stock[i]) return g_stock[i];
    GdiObj* o = nullptr;
    HGDIOBJ h = nullptr;
    switch (i) {
        case WHITE_BRUSH:
        case LTGRAY_BRUSH:
        case GRAY_BRUSH:
        case DKGRAY_BRUSH:
        case BLACK_BRUSH: {
            static const COLORREF c[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                          RGB(64, 64, 64), 0};
            h = new_obj(OBJT_BRUSH, &o);
            // Relies on the five brush constants being 0 to 4 in the order white, light grey,
            // grey, dark grey, black.
            o->colour = c[i];
            break;
        }
        case NULL_BRUSH:
            h = new_obj(OBJT_BRUSH, &o);
            o->null_brush = true;
            break;
        case WHITE_PEN:
        case BLACK_PEN:
        case NULL_PEN:
            h = new_obj(OBJT_PEN, &o);
            o->colour = i == WHITE_PEN ? RGB(255, 255, 255) : 0;
            o->pen_style = i == NULL_PEN ? PS_NULL : PS_SOLID;
            break;
        case OEM_FIXED_FONT:
        case ANSI_FIXED_FONT:
        case ANSI_VAR_FONT:
        case SYSTEM_FONT:
        case DEVICE_DEFAULT_FONT:
        case SYSTEM_FIXED_FONT:
        case DEFAULT_GUI_FONT:
            h = new_obj(OBJT_FONT, &o);
            o->font.lf.lfHeight = -11;
            o->font.lf.lfWeight = i == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
            o->font.bold = i == SYSTEM_FONT;
            strcpy(o->font.lf.lfFaceName, i == DEFAULT_GUI_FONT ? "DejaVu Sans Condensed" : "System");
            if (i == OEM_FIXED_FONT || i == ANSI_FIXED_FONT || i == SYSTEM_FIXED_FONT)
                strcpy(o->font.lf.lfFaceName, "Fixed");
            break;
        default:
            return nullptr;
    }
    // The flag makes DeleteObject report success without freeing, so the cached handle stays
    // valid.
    o->stock = true;
    g_stock[i] = h;
    return h;
}

HGDIOBJ g_mono_1x1 = nullptr;  // the bitmap a new memory DC holds

HGDIOBJ default_bitmap() {
    // One 1 x 1 monochrome bitmap serves all new memory DCs. Its stock flag lets SelectObject put
    // it into several DCs at once, which it refuses for ordinary bitmaps.
    if (get_obj(g_mono_1x1)) return g_mono_1x1;
    GdiObj* o;
    g_mono_1x1 = new_obj(OBJT_BITMAP, &o);
    o->stock = true;
    o->surf = make_surface(1, 1, 1);
    return g_mono_1x1;
}

// ---- Pixel operations ----

uint32_t rop2_apply(int rop, uint32_t d, uint32_t p) {
    // Only the 24 colour bits take part, and every result has a zero top byte, so a pixel drawn
    // through here loses whatever its top byte held, even with R2_NOP.
    const uint32_t M = 0xFFFFFF;
    d &= M;
    p &= M;
    switch (rop) {
        case R2_BLACK:
            return 0;
        case R2_NOTMERGEPEN:
            return ~(d | p) & M;
        case R2_MASKNOTPEN:
            return d & ~p & M;
        case R2_NOTCOPYPEN:
            return ~p & M;
        case R2_MASKPENNOT:
            return p & ~d & M;
        case R2_NOT:
            return ~d & M;
        case R2_XORPEN:
            return d ^ p;
        case R2_NOTMASKPEN:
            return ~(d & p) & M;
        case R2_MASKPEN:
            return d & p;
        case R2_NOTXORPEN:
            return ~(d ^ p) & M;
        case R2_NOP:
            return d;
        case R2_MERGENOTPEN:
            return (d | ~p) & M;
        case R2_COPYPEN:
            return p;
        case R2_MERGEPENNOT:
            return (p | ~d) & M;
        case R2_MERGEPEN:
            return d | p;
        case R2_WHITE:
            return M;
        default:
            return p;
    }
}

// A ternary raster operation over pattern, source and destination bits.
uint32_t rop3_apply(DWORD rop, uint32_t p, uint32_t s, uint32_t d) {
    const uint32_t M = 0xFFFFFF;
    // The third byte of the rop is its truth table. The cases below are shortcuts for frequent
    // codes and give the same result as the loop after the switch.
    BYTE code = (BYTE)(rop >> 16);
    switch (code) {
        case 0xCC:
            return s & M;
        case 0x88:
            return s & d & M;
        case 0xEE:
            return (s | d) & M;
        case 0x66:
            return (s ^ d) & M;
        case 0xF0:
            return p & M;
        case 0x00:
            return 0;
        case 0xFF:
            return M;
        case 0x55:
            return ~d & M;
        case 0x5A:
            return (p ^ d) & M;
        default:
            break;
    }
    uint32_t r = 0;
    // Bit i of the code is the result for pattern = bit 2 of i, source = bit 1, destination = bit
    // 0. Each set bit adds the matching AND term. For 0xC0, bits 6 and 7 are set: (p & s & ~d) |
    // (p & s & d) = p & s.
    for (int i = 0; i < 8; i++) {
        if (!((code >> i) & 1)) continue;
        uint32_t pp = (i & 4) ? p : ~p, ss = (i & 2) ? s : ~s, dd = (i & 1) ? d : ~d;
        r |= pp & ss & dd;
    }
    return r & M;
}

// The clip of a DC in device coordinates: the system clip and the user clip.
Region effective_clip(Dc* d) {
    // The last intersection keeps the clip within the surface. Painter, blit and AlphaBlend rely
    // on it: once a point is in the clip, they index pixels without a further bounds test.
    Region r = d->sys;
    if (d->st.has_clip) r.intersect(d->st.clip);
    if (d->surf) r.intersect(RECT{0, 0, d->surf->w, d->surf->h});
    return r;
}

// The offset to add to logical coordinates to get surface coordinates; subtract it to go back, as
// GetClipBox does.
POINT dev_origin(Dc* d) {
    return POINT{d->base.x + d->st.vporg.x, d->base.y + d->st.vporg.y};
}

uint32_t dev_px(Dc* d, COLORREF c) {
    return cref_to_px(nearest(d->bpp, c));
}

// Takes the clip and origin as they are at construction, so build it after any change to the DC's
// state and do not keep it across one. The DC must have a surface, which the callers check first.
struct Painter {
    Dc* d;
    Region clip;
    POINT o;
    Painter(Dc* dc) : d(dc), clip(effective_clip(dc)), o(dev_origin(dc)) {}
    // Logical coordinates.
    void plot(int x, int y, uint32_t px, int rop) {
        int dx = x + o.x, dy = y + o.y;
        if (!clip.contains(dx, dy)) return;
        uint32_t& t = d->surf->at(dx, dy);
        uint32_t v = rop2_apply(rop, t, px);
        // A 1-bit surface may hold only 0 or 0xFFFFFF, so anything short of full white becomes
        // black.
        if (d->surf->bpp == 1) v = (v & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0;
        t = v;
    }
    // Takes a half-open logical rectangle and paints its overlap with each clip rectangle. With a
    // rop that reads the destination, such as R2_NOT, two clip rectangles that overlapped would
    // apply it twice to the shared pixels.
    void fill(RECT r, uint32_t px, int rop) {
        OffsetRect(&r, o.x, o.y);
        for (const RECT& c : clip.rects) {
            RECT i = rect_intersect(r, c);
            for (int y = i.top; y < i.bottom; y++) {
                uint32_t* row = d->surf->row(y);
                for (int x = i.left; x < i.right; x++) {
                    uint32_t v = rop2_apply(rop, row[x], px);
                    if (d->surf->bpp == 1) v = (v & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0;
                    row[x] = v;
                }
            }
        }
    }
};

// The part of a w x h destination at logical (x, y) that the clip can reach, as index ranges.
void loop_range(const Painter& p, int x, int y, int w, int h, int* i0, int* i1, int* j0, int* j1) {
    // Worked in 64 bits so that far-off positions do not overflow. With x = -5, w = 100, origin 0
    // and a clip from 0 to 50, the columns are 5 to 55. Only the clip's bounding box is used, so
    // callers still test each pixel. w and h must not be negative, or the clamp has no valid
    // range.
    RECT b = p.clip.bounds();
    int64_t ox = (int64_t)x + p.o.x, oy = (int64_t)y + p.o.y;
    *i0 = (int)std::clamp<int64_t>(b.left - ox, 0, w);
    *i1 = (int)std::clamp<int64_t>(b.right - ox, 0, w);
    *j0 = (int)std::clamp<int64_t>(b.top - oy, 0, h);
    *j1 = (int)std::clamp<int64_t>(b.bottom - oy, 0, h);
}

// DeleteObject lets a pen go while it is still selected, so the handle in the DC may be dead; the
// stock black pen then stands in. The result is never null.
GdiObj* cur_pen(Dc* d) {
    GdiObj* p = get_obj(d->st.pen);
    return (p && p->type == OBJT_PEN) ? p : get_obj(stock(BLACK_PEN));
}

// Brush colour, or false for a null brush.
bool brush_px(Dc* d, HBRUSH b, uint32_t* px) {
    uintptr_t v = (uintptr_t)b;
    // The colour is looked up at drawing time, so a system colour brush follows later calls to
    // SetSysColors.
    if (v >= 1 && v <= (uintptr_t)COLOR_COUNT) {
        *px = dev_px(d, sys_colour((int)v - 1));
        return true;
    }
    GdiObj* o = get_obj(b);
    // A deleted brush, or a handle of another type, draws as white. When the brush is null the
    // function returns false and leaves *px unset, so callers must not use it then.
    if (!o || o->type != OBJT_BRUSH) o = get_obj(stock(WHITE_BRUSH));
    if (o->null_brush) return false;
    *px = dev_px(d, o->colour);
    return true;
}

// Whether pixel i of a line is drawn by the pen's pattern (true), a gap (false).
bool pattern_on(DWORD style, int i) {
    // Each pattern repeats: dash is 6 on and 2 off, dot 2 on and 2 off, dash-dot has period 12
    // with pixels 0 to 5 and 8 to 9 on. Solid and other styles are always on.
    switch (style & PS_STYLE_MASK) {
        case PS_DASH:
            return i % 8 < 6;
        case PS_DOT:
            return i % 4 < 2;
        case PS_DASHDOT: {
            int k = i % 12;
            return k < 6 || (k >= 8 && k < 10);
        }
        case PS_DASHDOTDOT: {
            int k = i % 16;
            return k < 6 || (k >= 8 && k < 10) || (k >= 12 && k < 14);
        }
        case PS_ALTERNATE:
            return i % 2 == 0;
        default:
            return true;
    }
}

// Draws from the first point up to but not including the last, stepping one pixel along the longer
// axis each time. A zero-length line draws nothing, and a null pen returns before any work.
void draw_line(Dc* d, int x0, int y0, int x1, int y1) {
    GdiObj* pen = cur_pen(d);
    DWORD style = pen->pen_style & PS_STYLE_MASK;
    if (style == PS_NULL) return;
    Painter p(d);
    uint32_t px = dev_px(d, pen->colour), bk = dev_px(d, d->st.bk);
    bool styled = style != PS_SOLID && style != PS_INSIDEFRAME;
    // Only solid and inside-frame pens can be wide; a patterned pen is drawn one pixel wide
    // whatever its width.
    int width = pen->pen_width > 1 && !styled ? pen->pen_width : 1;
    // A line far longer than anything on the surface starts where it first nears the clip, so that its cost
    // stays bounded by the surface; the pattern keeps its phase.
    int skip = 0;
    {
        RECT b = p.clip.bounds();
        int64_t len = std::max(std::llabs((int64_t)x1 - x0), std::llabs((int64_t)y1 - y0));
        if (len > 16384 && !p.clip.empty()) {
            // The clip box is widened by the pen width and a little more, because a wide pen whose
            // centre lies just outside can still reach into it.
            int m = width + 2;
            double t0 = 0, t1 = 1, ddx = (double)x1 - x0, ddy = (double)y1 - y0;
            double lx = b.left - p.o.x - m, hx = b.right - p.o.x + m, ly = b.top - p.o.y - m,
                   hy = b.bottom - p.o.y + m;
            // Narrows the visible part t0..t1 of the line, with t from 0 to 1, against one side of
            // the box. q < 0 means the line is entering, which raises t0; q > 0 means leaving,
            // which lowers t1. With q == 0 the line is parallel and counts only if it lies on the
            // inner side.
            auto edge = [&](double q, double r) {
                if (q == 0) return r >= 0;
                double t = r / q;
                if (q < 0) {
                    if (t > t1) return false;
                    t0 = std::max(t0, t);
                } else {
                    if (t < t0) return false;
                    t1 = std::min(t1, t);
                }
                return true;
            };
            if (!(edge(-ddx, x0 - lx) && edge(ddx, hx - x0) && edge(-ddy, y0 - ly) && edge(ddy, hy - y0)))
                return;
            // One step of the main loop is one unit along the longer axis, so the pixels skipped
            // equal t0 * len. For a width 1 line from x = -16384 to 16384, a clip starting at 0
            // and origin 0, skip is 16381: drawing starts at x = -3 and the pattern index at
            // 16381.
            skip = (int)(t0 * len);
            int64_t end = (int64_t)(t1 * len) + 1;
            // Both ends are derived from the original start point, so x1 and y1 must be computed
            // before x0 and y0 are moved.
            if (end < len) {
                x1 = (int)(x0 + ddx * end / len);
                y1 = (int)(y0 + ddy * end / len);
            }
            x0 = (int)(x0 + ddx * skip / len);
            y0 = (int)(y0 + ddy * skip / len);
        }
    }
    // Bresenham's method with dy kept negative, so err carries both axes in one integer. A
    // diagonal step happens when both tests at the end of the loop pass.
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int x = x0, y = y0;
    for (int i = skip; !(x == x1 && y == y1); i++) {
        bool on = pattern_on(style, i);
        // With an opaque background the gaps of a pattern are painted in the background colour;
        // PS_ALTERNATE leaves its gaps untouched in either mode.
        if (on || (style != PS_ALTERNATE && d->st.bkmode == OPAQUE)) {
            uint32_t c = on ? px : bk;
            if (width == 1) {
                p.plot(x, y, c, d->st.rop2);
            } else {
                int h = width / 2;
                // A square of side width is stamped at every step. Width 3 covers x - 1 to x + 1;
                // width 4 covers x - 2 to x + 1, one more on the left.
                p.fill(RECT{x - h, y - h, x - h + width, y - h + width}, c, d->st.rop2);
            }
        }
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

}  // namespace

// Works in surface coordinates and honours only the system clip: the user clip, the viewport
// origin and the ROP2 mode are ignored. px is stored as given, without reduction to the DC's
// depth.
void fill_rect_px(Dc* d, RECT r, uint32_t px) {
    for (const RECT& c : d->sys.rects) {
        RECT i = rect_intersect(r, c);
        if (d->surf) i = rect_intersect(i, RECT{0, 0, d->surf->w, d->surf->h});
        for (int y = i.top; y < i.bottom; y++) {
            uint32_t* row = d->surf->row(y);
            for (int x = i.left; x < i.right; x++) row[x] = px;
        }
    }
}

// Restores colours, metrics and depth only. Objects, DCs and the cached stock handles are left
// alone.
void gdi_reset() {
    for (int i = 0; i < COLOR_COUNT; i++) g_colours[i] = k_default_colours[i];
    default_metrics();
    g_bpp = 32;
}

HGDIOBJ create_font_obj(const LOGFONT& lf) {
    Lock lk;
    GdiObj* o;
    HGDIOBJ h = new_obj(OBJT_FONT, &o);
    o->font.lf = lf;
    // Terminates the name even if the caller filled the whole array, so it can be read as a
    // string.
    o->font.lf.lfFaceName[LF_FACESIZE - 1] = 0;
    o->font.bold = lf.lfWeight >= 600;
    return h;
}

// For the text code: the logical font selected into a DC.
const LOGFONT* dc_logfont(Dc* d) {
    // Points into the font object itself, so the result is good only until that font is deleted. A
    // font deleted while selected gives null, with no fallback as there is for pens and brushes.
    GdiObj* f = get_obj(d->st.font);
    if (!f || f->type != OBJT_FONT) return nullptr;
    return &f->font.lf;
}

}  // namespace win

using namespace win;

void win_desktop_resized();

// ---- Colours, metrics, screen ----

COLORREF GetSysColor(int index) {
    return sys_colour(index);
}

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= COLOR_COUNT) return nullptr;
    return sys_brush(index);
}

BOOL SetSysColors(int count, const int* idx, const COLORREF* colours) {
    sys_init();
    if (!idx || !colours) return FALSE;
    // Entries with an index out of range are skipped and the call still succeeds.
    for (int i = 0; i < count; i++)
        if (idx[i] >= 0 && idx[i] < COLOR_COUNT) g_colours[idx[i]] = colours[i] & 0xFFFFFF;
    return TRUE;
}

int GetSystemMetrics(int index) {
    sys_init();
    if (index < 0 || index >= SM_CMETRICS) return 0;
    return g_metrics[index];
}

// Stores the value unchecked. Setting a screen size metric this way does not call
// win_desktop_resized; use win_set_screen_size for that.
void win_set_sys_metric(int index, int value) {
    sys_init();
    if (index >= 0 && index < SM_CMETRICS) g_metrics[index] = value;
}

void win_set_screen_size(int width, int height) {
    sys_init();
    // A size outside 1 to 16384 on either axis is ignored without notice, and no metric changes.
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return;
    g_metrics[SM_CXSCREEN] = g_metrics[SM_CXVIRTUALSCREEN] = g_metrics[SM_CXFULLSCREEN] = width;
    g_metrics[SM_CYSCREEN] = g_metrics[SM_CYVIRTUALSCREEN] = height;
    // Reads the caption height in force now: a height of 600 with the default caption gives 600 -
    // 19 = 581. All size metrics are stored before win_desktop_resized is called.
    g_metrics[SM_CYFULLSCREEN] = height - g_metrics[SM_CYCAPTION];
    win_desktop_resized();
}

// Any request becomes 8 or 32: 4 gives 8, 16 gives 32. DCs that exist already keep their depth
// until a bitmap is selected into them.
void win_set_screen_bpp(int bpp) {
    g_bpp = (bpp <= 8) ? 8 : 32;
}

// ---- Objects ----

HGDIOBJ GetStockObject(int index) {
    Lock lk;
    return stock(index);
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    Lock lk;
    GdiObj* o;
    HGDIOBJ h = new_obj(OBJT_PEN, &o);
    o->pen_style = (DWORD)style;
    o->pen_width = width < 1 ? 1 : width;
    o->colour = colour & 0xFFFFFF;
    return (HPEN)h;
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* lb, DWORD, const DWORD*) {
    if (!lb) return nullptr;
    // Takes no lock here because CreatePen takes it. The custom dash array is ignored, and only a
    // geometric pen keeps its width; a cosmetic one is always 1 wide.
    if (lb->lbStyle == BS_NULL) return CreatePen(PS_NULL, 1, 0);
    return CreatePen((int)(style & PS_STYLE_MASK), (style & PS_TYPE_MASK) == PS_GEOMETRIC ? (int)width : 1,
                     lb->lbColor);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    Lock lk;
    GdiObj* o;
    HGDIOBJ h = new_obj(OBJT_BRUSH, &o);
    o->colour = colour & 0xFFFFFF;
    return (HBRUSH)h;
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) return nullptr;
    // The null brush is the shared stock object; the caller may still pass it to DeleteObject,
    // which leaves stock objects alone. Every other style becomes a solid brush of lbColor.
    if (lb->lbStyle == BS_NULL) return (HBRUSH)GetStockObject(NULL_BRUSH);
    return CreateSolidBrush(lb->lbColor);
}

// Returns the handle that was selected before, so that the caller can put it back; null means
// nothing changed.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return nullptr;
    uintptr_t v = (uintptr_t)obj;
    // Must come before get_obj, which would reject these values since no object stands behind
    // them.
    if (v >= 1 && v <= (uintptr_t)COLOR_COUNT) {  // a system colour brush
        HGDIOBJ old = d->st.brush;
        d->st.brush = obj;
        return old;
    }
    GdiObj* o = get_obj(obj);
    if (!o) return nullptr;
    HGDIOBJ old = nullptr;
    switch (o->type) {
        case OBJT_PEN:
            old = d->st.pen, d->st.pen = obj;
            break;
        case OBJT_BRUSH:
            old = d->st.brush, d->st.brush = obj;
            break;
        case OBJT_FONT:
            old = d->st.font, d->st.font = obj;
            break;
        case OBJT_BITMAP: {
            // Kind 4 is what CreateCompatibleDC makes; only such a DC can change its surface.
            if (d->kind != 4) return nullptr;
            // A bitmap may be held by one DC at a time, and a hold by a saved state counts too.
            // Selecting the current bitmap again and selecting a stock bitmap are the exceptions.
            if (o->selected > 0 && obj != d->st.bitmap && !o->stock) return nullptr;
            old = d->st.bitmap;
            // Releasing the old bitmap before counting the new one leaves the count unchanged when
            // both are the same.
            if (GdiObj* ob = get_obj(old)) ob->selected--;
            o->selected++;
            d->st.bitmap = obj;
            d->surf = o->surf;
            // The system clip becomes the whole new bitmap. The user clip belongs to the state and
            // stays in force.
            d->sys.clear();
            d->sys.add(RECT{0, 0, o->surf->w, o->surf->h});
            d->bpp = o->surf->bpp == 1 ? 1 : screen_bpp();
            break;
        }
        default:
            return nullptr;
    }
    return old;
}

// Only a bitmap is protected while selected. Pens, brushes and fonts are freed even when a DC
// still names them, and drawing then uses the fallbacks in cur_pen and brush_px.
BOOL DeleteObject(HGDIOBJ obj) {
    Lock lk;
    uintptr_t v = (uintptr_t)obj;
    if (v >= 1 && v <= (uintptr_t)COLOR_COUNT) return TRUE;
    GdiObj* o = get_obj(obj);
    if (!o) return FALSE;
    if (o->stock) return TRUE;
    if (o->type == OBJT_BITMAP && o->selected > 0) return FALSE;
    free_obj(obj);
    return TRUE;
}

// Returns the number of bytes written, or 0 with nothing written when the handle is dead, the
// buffer is too small or the type has no case here, as for pens.
int GetObject(HGDIOBJ obj, int size, LPVOID out) {
    Lock lk;
    GdiObj* o = get_obj(obj);
    if (!o || !out) return 0;
    switch (o->type) {
        case OBJT_FONT:
            if (size < (int)sizeof(LOGFONT)) return 0;
            memcpy(out, &o->font.lf, sizeof(LOGFONT));
            return sizeof(LOGFONT);
        case OBJT_BRUSH: {
            if (size < (int)sizeof(LOGBRUSH)) return 0;
            LOGBRUSH lb{o->null_brush ? BS_NULL : BS_SOLID, o->colour, 0};
            memcpy(out, &lb, sizeof lb);
            return sizeof lb;
        }
        case OBJT_BITMAP: {
            if (size < (int)sizeof(BITMAP)) return 0;
            BITMAP b{};
            b.bmWidth = o->surf->w;
            b.bmHeight = o->surf->h;
            b.bmPlanes = 1;
            b.bmBitsPixel = (WORD)o->surf->bpp;
            // Monochrome rows are rounded up to 16 bits: a width of 17 gives 32 / 16 * 2 = 4
            // bytes. This describes the packed form that CreateBitmap reads; the surface itself
            // uses 4 bytes a pixel.
            b.bmWidthBytes = o->surf->bpp == 1 ? ((o->surf->w + 15) / 16) * 2 : o->surf->w * 4;
            // Only a DIB section exposes its pixels; for other bitmaps the pointer is null.
            b.bmBits = o->surf->dib ? o->surf->px : nullptr;
            memcpy(out, &b, sizeof b);
            return sizeof b;
        }
        default:
            return 0;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return nullptr;
    switch (type) {
        case OBJ_PEN:
            return d->st.pen;
        case OBJ_BRUSH:
            return d->st.brush;
        case OBJ_FONT:
            return d->st.font;
        case OBJ_BITMAP:
            return d->st.bitmap;
        default:
            return nullptr;
    }
}

// ---- DC state ----

#define DC_FIELD_SETTER(name, type, field) \
    type name(HDC hdc, type value) {       \
        Lock lk;                           \
        Dc* d = get_dc(hdc);               \
        if (!d) return (type)0;            \
        type old = (type)d->st.field;      \
        d->st.field = value;               \
        return old;                        \
    }
// A bad handle gives 0, which is also a valid value of some fields, such as black for the text
// colour.
#define DC_FIELD_GETTER(name, type, field)      \
    type name(HDC hdc) {                        \
        Lock lk;                                \
        Dc* d = get_dc(hdc);                    \
        return d ? (type)d->st.field : (type)0; \
    }

// Written out rather than made with DC_FIELD_SETTER, because failure must be CLR_INVALID, as 0 is
// black, and the stored colour is cut to 24 bits.
COLORREF SetTextColor(HDC hdc, COLORREF c) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return CLR_INVALID;
    COLORREF old = d->st.text;
    d->st.text = c & 0xFFFFFF;
    return old;
}
COLORREF SetBkColor(HDC hdc, COLORREF c) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return CLR_INVALID;
    COLORREF old = d->st.bk;
    d->st.bk = c & 0xFFFFFF;
    return old;
}
DC_FIELD_GETTER(GetTextColor, COLORREF, text)
DC_FIELD_GETTER(GetBkColor, COLORREF, bk)
DC_FIELD_SETTER(SetBkMode, int, bkmode)
DC_FIELD_GETTER(GetBkMode, int, bkmode)
DC_FIELD_SETTER(SetROP2, int, rop2)
DC_FIELD_GETTER(GetROP2, int, rop2)
DC_FIELD_SETTER(SetStretchBltMode, int, stretch)
DC_FIELD_SETTER(SetTextAlign, UINT, align)

int GetDeviceCaps(HDC hdc, int index) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return 0;
    switch (index) {
        case BITSPIXEL:
            return d->bpp;
        case PLANES:
            return 1;
        // The resolution is that of the DC's surface, so a memory DC reports the size of its
        // bitmap.
        case HORZRES:
            return d->surf ? d->surf->w : 0;
        case VERTRES:
            return d->surf ? d->surf->h : 0;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case NUMCOLORS:
            return d->bpp <= 8 ? 256 : -1;
        case SIZEPALETTE:
            return d->bpp <= 8 ? 256 : 0;
        case RASTERCAPS:
            return 0x0001 | 0x0008 | 0x0800;  // blits, bitmaps larger than 64K, stretch
        default:
            return 0;
    }
}

COLORREF GetNearestColor(HDC hdc, COLORREF c) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return CLR_INVALID;
    return nearest(d->bpp, c);
}

// The return value is the 1-based level that RestoreDC accepts. The saved copy counts as another
// hold on the bitmap, which keeps it from being deleted or selected elsewhere before the state
// comes back.
int SaveDC(HDC hdc) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return 0;
    d->saved.push_back(d->st);
    if (GdiObj* b = get_obj(d->st.bitmap)) b->selected++;
    return (int)d->saved.size();
}

BOOL RestoreDC(HDC hdc, int level) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    int n = (int)d->saved.size();
    // A negative level counts back from the newest: with 3 saved states, -1 becomes 3 and -3
    // becomes 1. Zero or an unknown level fails without change.
    if (level < 0) level = n + 1 + level;
    if (level < 1 || level > n) return FALSE;
    // States above the wanted one are discarded, and each gives back its hold on a bitmap.
    while ((int)d->saved.size() > level) {
        if (GdiObj* b = get_obj(d->saved.back().bitmap)) b->selected--;
        d->saved.pop_back();
    }
    // The current state gives up its hold. The restored state brings along the hold SaveDC counted
    // for it, so nothing is incremented here.
    if (GdiObj* b = get_obj(d->st.bitmap)) b->selected--;
    d->st = d->saved.back();
    d->saved.pop_back();
    // The surface and system clip are not part of the saved state, so they are rebuilt from the
    // bitmap. A DC without a bitmap keeps the ones it has.
    if (GdiObj* b = get_obj(d->st.bitmap)) {
        d->surf = b->surf;
        d->sys.clear();
        d->sys.add(RECT{0, 0, b->surf->w, b->surf->h});
    }
    return TRUE;
}

// ---- Clipping ----

static int region_kind(const Region& r) {
    if (r.empty()) return NULLREGION;
    return r.rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return ERROR;
    POINT o = dev_origin(d);
    // The clip is stored in surface coordinates, so moving the viewport origin later does not move
    // it.
    RECT rr{l + o.x, t + o.y, r + o.x, b + o.y};
    if (!d->st.has_clip) {
        d->st.has_clip = true;
        d->st.clip.clear();
        d->st.clip.add(rr);
    } else {
        d->st.clip.intersect(rr);
    }
    return region_kind(effective_clip(d));
}

int ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return ERROR;
    POINT o = dev_origin(d);
    if (!d->st.has_clip) {
        d->st.has_clip = true;
        d->st.clip.clear();
        // No user clip means everything is allowed, so the exclusion needs a very large rectangle
        // to cut from.
        d->st.clip.add(RECT{-0x4000000, -0x4000000, 0x4000000, 0x4000000});
    }
    d->st.clip.subtract(RECT{l + o.x, t + o.y, r + o.x, b + o.y});
    return region_kind(effective_clip(d));
}

int SelectClipRgn(HDC hdc, HRGN region) {
    Lock lk;
    Dc* d = get_dc(hdc);
    // Only a null region is supported, which removes the user clip. Any other region returns ERROR
    // and leaves the clip as it was.
    if (!d || region) return ERROR;
    d->st.has_clip = false;
    d->st.clip.clear();
    return region_kind(effective_clip(d));
}

int GetClipBox(HDC hdc, RECT* out) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !out) return ERROR;
    Region r = effective_clip(d);
    *out = r.bounds();
    // The box is turned back into logical coordinates, but an empty one is returned unshifted.
    if (!r.empty()) {
        POINT o = dev_origin(d);
        OffsetRect(out, -o.x, -o.y);
    }
    return region_kind(r);
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    if (old) *old = d->st.vporg;
    d->st.vporg = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, POINT* out) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !out) return FALSE;
    *out = d->st.vporg;
    return TRUE;
}

// ---- Lines and pixels ----

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    if (old) *old = d->st.cur;
    d->st.cur = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf) return FALSE;
    draw_line(d, d->st.cur.x, d->st.cur.y, x, y);
    // The end point, which draw_line left out, becomes the next start, so joined lines paint it
    // once.
    d->st.cur = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* pts, int count) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf || !pts || count < 2) return FALSE;
    // Each segment omits its end and the next one starts there, so thin segments do not paint a
    // shared vertex twice. The very last point stays undrawn, and the DC's current position is
    // neither used nor changed.
    for (int i = 1; i < count; i++) draw_line(d, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y);
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* out) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !out) return FALSE;
    *out = d->st.cur;
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf) return CLR_INVALID;
    Painter p(d);
    // plot would skip a clipped pixel silently; the test here lets the caller know, and SetPixelV
    // turns this result into FALSE.
    if (!p.clip.contains(x + p.o.x, y + p.o.y)) return CLR_INVALID;
    p.plot(x, y, dev_px(d, c), R2_COPYPEN);
    return nearest(d->bpp, c);
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF c) {
    return SetPixel(hdc, x, y, c) != CLR_INVALID;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf) return CLR_INVALID;
    POINT o = dev_origin(d);
    int dx = x + o.x, dy = y + o.y;
    if (!effective_clip(d).contains(dx, dy)) return CLR_INVALID;
    return px_to_cref(d->surf->at(dx, dy) & 0xFFFFFF);
}

// ---- Fills and shapes ----

int FillRect(HDC hdc, const RECT* r, HBRUSH b) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf || !r) return 0;
    uint32_t px;
    // A null brush paints nothing but counts as success.
    if (!brush_px(d, b, &px)) return 1;
    Painter(d).fill(*r, px, R2_COPYPEN);
    return 1;
}

int FrameRect(HDC hdc, const RECT* r, HBRUSH b) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf || !r || rect_empty(*r)) return 0;
    uint32_t px;
    if (!brush_px(d, b, &px)) return 1;
    Painter p(d);
    // The four strips overlap at the corners, which does no harm because R2_COPYPEN gives the same
    // result when repeated.
    p.fill(RECT{r->left, r->top, r->right, r->top + 1}, px, R2_COPYPEN);
    p.fill(RECT{r->left, r->bottom - 1, r->right, r->bottom}, px, R2_COPYPEN);
    p.fill(RECT{r->left, r->top, r->left + 1, r->bottom}, px, R2_COPYPEN);
    p.fill(RECT{r->right - 1, r->top, r->right, r->bottom}, px, R2_COPYPEN);
    return 1;
}

BOOL InvertRect(HDC hdc, const RECT* r) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf || !r) return FALSE;
    // R2_NOT ignores the pen value, so the 0 has no effect. Calling it again with the same
    // rectangle and clip restores the colours.
    Painter(d).fill(*r, 0, R2_NOT);
    return TRUE;
}

// Draws by XOR with white, so a second identical call erases the first. That works only if each
// pixel is touched exactly once per call.
BOOL DrawFocusRect(HDC hdc, const RECT* r) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf || !r || rect_empty(*r)) return FALSE;
    Painter p(d);
    auto dot = [&](int x, int y) {
        // The dots follow the parity of surface coordinates, so the pattern does not depend on the
        // viewport origin.
        if (((x + p.o.x + y + p.o.y) & 1) == 0) p.plot(x, y, 0xFFFFFF, R2_XORPEN);
    };
    for (int x = r->left; x < r->right; x++) {
        dot(x, r->top);
        // In a rectangle one pixel high, top and bottom are the same row; drawing both would
        // cancel out.
        if (r->bottom - 1 > r->top) dot(x, r->bottom - 1);
    }
    // Leaves out the first and last rows, whose corners the horizontal pass has already drawn.
    for (int y = r->top + 1; y < r->bottom - 1; y++) {
        dot(r->left, y);
        if (r->right - 1 > r->left) dot(r->right - 1, y);
    }
    return TRUE;
}

BOOL Rectangle(HDC hdc, int l, int t, int r, int b) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf) return FALSE;
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    GdiObj* pen = cur_pen(d);
    bool null_pen = (pen->pen_style & PS_STYLE_MASK) == PS_NULL;
    Painter p(d);
    uint32_t bpx;
    if (brush_px(d, (HBRUSH)d->st.brush, &bpx)) {
        // Right and bottom are exclusive. For a box from 0 to 10 with a pen, the border takes 0
        // and 9 and the fill 1 to 8; with a null pen the fill covers 0 to 8, one short of the full
        // box.
        RECT in = null_pen ? RECT{l, t, r - 1, b - 1} : RECT{l + 1, t + 1, r - 1, b - 1};
        p.fill(in, bpx, d->st.rop2);
    }
    if (!null_pen && r - l >= 1 && b - t >= 1) {
        uint32_t px = dev_px(d, pen->colour);
        // The sides start below the top row and stop above the bottom row, so no border pixel is
        // drawn twice. With an XOR mode a second pass would undo the first.
        p.fill(RECT{l, t, r, t + 1}, px, d->st.rop2);
        if (b - 1 > t) p.fill(RECT{l, b - 1, r, b}, px, d->st.rop2);
        p.fill(RECT{l, t + 1, l + 1, b - 1}, px, d->st.rop2);
        if (r - 1 > l) p.fill(RECT{r - 1, t + 1, r, b - 1}, px, d->st.rop2);
    }
    return TRUE;
}

BOOL Ellipse(HDC hdc, int l, int t, int r, int b) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf) return FALSE;
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    int w = r - l, h = b - t;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return w >= 0 && h >= 0;
    // Pixel (x, y) is inside when its centre lies within the ellipse through the centres of the box's outer
    // pixels, widened by a quarter pixel (so that a 3 x 3 box gives a plus, not a square).
    std::vector<uint8_t> in((size_t)w * h, 0);
    // For a 3 x 3 box the radius is 1.25. A side's middle pixel gives 0.8 * 0.8 = 0.64 and is
    // inside; a corner gives 1.28 and is outside. The quarter pixel also keeps the radius above
    // zero for a box one pixel wide.
    double a = (w - 1) / 2.0 + 0.25, bb = (h - 1) / 2.0 + 0.25;
    for (int y = 0; y < h; y++) {
        double dy = (y - (h - 1) / 2.0) / bb;
        for (int x = 0; x < w; x++) {
            double dx = (x - (w - 1) / 2.0) / a;
            if (dx * dx + dy * dy <= 1.0 + 1e-9) in[(size_t)y * w + x] = 1;
        }
    }
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && in[(size_t)y * w + x]; };
    GdiObj* pen = cur_pen(d);
    bool null_pen = (pen->pen_style & PS_STYLE_MASK) == PS_NULL;
    uint32_t ppx = dev_px(d, pen->colour), bpx = 0;
    bool brush = brush_px(d, (HBRUSH)d->st.brush, &bpx);
    Painter p(d);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!inside(x, y)) continue;
            // A pixel is outline when one of its four neighbours is outside the shape, and
            // positions beyond the box count as outside. Every pixel is plotted at most once, as
            // pen or as brush, so modes that read the destination work.
            bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            if (edge && !null_pen)
                p.plot(l + x, t + y, ppx, d->st.rop2);
            else if (brush)
                p.plot(l + x, t + y, bpx, d->st.rop2);
        }
    return TRUE;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    // Without a source DC, blit fails for any rop whose result depends on the source.
    return BitBlt(hdc, x, y, w, h, nullptr, 0, 0, rop);
}

BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN rgn, RECT* update_out) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf || rgn) return FALSE;
    POINT o = dev_origin(d);
    Region vis = effective_clip(d);
    // Without a scroll rectangle the whole visible box scrolls; without a clip rectangle the
    // scroll rectangle itself is the limit.
    RECT sr = vis.bounds();
    if (scroll) {
        sr = *scroll;
        OffsetRect(&sr, o.x, o.y);
    }
    RECT cr = sr;
    if (clip) {
        cr = *clip;
        OffsetRect(&cr, o.x, o.y);
    }
    RECT area = rect_intersect(sr, cr);
    // Pixels that can be moved: inside the scroll area and visible.
    Region src = vis;
    src.intersect(area);
    Surface& s = *d->surf;
    // The old pixels are copied first because source and destination usually overlap, and writing
    // in place would read pixels already moved.
    std::vector<uint32_t> copy(s.px, s.px + (size_t)s.w * s.h);
    auto at = [&](int x, int y) -> uint32_t& {
        // The copy keeps the memory order of the surface, so a bottom-up one needs its rows
        // flipped here.
        return copy[(size_t)(s.bottom_up ? s.h - 1 - y : y) * s.w + x];
    };
    Region dst = vis;
    dst.intersect(area);
    Region filled;
    for (const RECT& r : src.rects) {
        RECT m = r;
        OffsetRect(&m, dx, dy);
        Region piece;
        piece.add(m);
        // A pixel moves only if both its old and its new place are visible and inside the area.
        piece.intersect(dst);
        for (const RECT& q : piece.rects) {
            for (int yy = q.top; yy < q.bottom; yy++)
                for (int xx = q.left; xx < q.right; xx++) s.at(xx, yy) = at(xx - dx, yy - dy);
            filled.add(q);
        }
    }
    if (update_out) {
        // What needs repainting is the area that received no moved pixels. Scrolling a fully
        // visible 100 x 100 area by dy = -10 fills rows 0 to 89 and leaves rows 90 to 99. The
        // caller gets the bounding box of that, in logical coordinates.
        Region upd = dst;
        for (const RECT& f : filled.rects) upd.subtract(f);
        RECT b = upd.bounds();
        if (!upd.empty()) OffsetRect(&b, -o.x, -o.y);
        *update_out = b;
    }
    return TRUE;
}

// ---- Bitmaps ----

HDC CreateCompatibleDC(HDC) {
    Lock lk;
    // The DC passed in is ignored. The new DC draws on the shared 1 x 1 monochrome bitmap until a
    // real one is selected.
    HGDIOBJ bm = default_bitmap();
    GdiObj* o = get_obj(bm);
    Region sys;
    sys.add(RECT{0, 0, 1, 1});
    HDC h = new_dc(4, nullptr, o->surf, POINT{0, 0}, sys);
    Dc* d = get_dc(h);
    d->st.bitmap = bm;
    d->bpp = 1;
    // new_dc leaves the bitmap null, so the hold is counted here; free_dc or the next SelectObject
    // gives it back.
    o->selected++;
    return h;
}

BOOL DeleteDC(HDC hdc) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    free_dc(hdc);
    return TRUE;
}

static HBITMAP new_bitmap(int w, int h, int bpp) {
    GdiObj* o;
    HGDIOBJ hb = new_obj(OBJT_BITMAP, &o);
    o->surf = make_surface(w, h, bpp);
    return (HBITMAP)hb;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int w, int h) {
    Lock lk;
    Dc* d = get_dc(hdc);
    // At most 1 << 26 pixels, which is 256 MB at 4 bytes each; 8192 x 8192 just fits. The product
    // is taken in 64 bits so that it cannot overflow before the test.
    if (!d || w < 0 || h < 0 || (int64_t)w * h > (int64_t)1 << 26) return nullptr;
    if (w == 0 || h == 0) return new_bitmap(1, 1, 1);
    // A memory DC that still holds a 1-bit bitmap, as a new one does, yields a 1-bit bitmap. To
    // get a colour one, pass a DC with a 32-bit surface.
    return new_bitmap(w, h, (d->kind == 4 && d->surf && d->surf->bpp == 1) ? 1 : 32);
}

HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
    if (planes != 1 || (bpp != 1 && bpp != 32) || w <= 0 || h <= 0 || (int64_t)w * h > (int64_t)1 << 26)
        return nullptr;
    Lock lk;
    HBITMAP b = new_bitmap(w, h, (int)bpp);
    if (bits) {
        Surface& s = *get_obj(b)->surf;
        if (bpp == 32) {
            for (int y = 0; y < h; y++)
                memcpy(s.row(y), (const uint32_t*)bits + (size_t)y * w, 4 * (size_t)w);
        } else {
            // Rows of the input are padded to 16 bits, unlike the 32-bit padding in dib_rows: a
            // width of 10 takes 2 bytes here and 4 there. The leftmost pixel is the top bit of
            // each byte, and a set bit is white.
            int stride = ((w + 15) / 16) * 2;
            const BYTE* p = (const BYTE*)bits;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    s.at(x, y) = (p[(size_t)y * stride + x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0;
        }
    }
    return b;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits_out, void* section, DWORD offset) {
    if (!info || section || offset) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // A negative height means the rows run from the top down; its magnitude is the real height.
    int w = h.biWidth, ht = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || w <= 0 || ht <= 0 ||
        (int64_t)w * ht > (int64_t)1 << 26)
        return nullptr;
    Lock lk;
    HBITMAP b = new_bitmap(w, ht, 32);
    Surface& s = *get_obj(b)->surf;
    // With a positive height the first row in memory is the bottom of the picture. The flag makes
    // the surface map its rows so, while the drawing code goes on counting from the top.
    s.bottom_up = h.biHeight > 0;
    s.dib = true;
    // The caller gets the surface's own pixels, not a copy, so drawing and direct writes see each
    // other. The pointer is good only as long as the surface exists.
    if (bits_out) *bits_out = s.px;
    return b;
}

// Copies rows between a bitmap and a caller's buffer, in the direction given by get, and returns
// the number of rows handled. The caller must hold the lock.
static int dib_rows(HBITMAP bm, UINT start, UINT lines, void* bits, BITMAPINFO* info, bool get) {
    GdiObj* o = get_obj(bm);
    if (!o || o->type != OBJT_BITMAP || !info) return 0;
    Surface& s = *o->surf;
    BITMAPINFOHEADER& h = info->bmiHeader;
    // Without a buffer a read is a query: it fills in the header, so that the caller can allocate
    // biSizeImage bytes, and returns the height.
    if (get && !bits) {
        h.biWidth = s.w;
        h.biHeight = s.h;
        h.biPlanes = 1;
        h.biBitCount = (WORD)s.bpp;
        h.biCompression = BI_RGB;
        h.biSizeImage = (DWORD)(s.bpp == 1 ? ((s.w + 31) / 32) * 4 * s.h : s.w * 4 * s.h);
        return s.h;
    }
    // No scaling is done, so the buffer's width must equal the bitmap's.
    if (!bits || h.biWidth != s.w || (h.biBitCount != 32 && h.biBitCount != 1)) return 0;
    bool top_down = h.biHeight < 0;
    int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    int n = 0;
    // Stops at the first limit reached: the lines asked for, the height in the header or the
    // height of the bitmap. The result can therefore be less than lines.
    for (UINT i = start; i < start + lines && (int)i < rows && (int)i < s.h; i++, n++) {
        // Row i of the buffer: from the top for top-down buffers, from the bottom otherwise.
        int y = top_down ? (int)i : s.h - 1 - (int)i;
        if (h.biBitCount == 32) {
            // The buffer starts at row start, not at row 0 of the picture.
            uint32_t* p = (uint32_t*)bits + (size_t)(i - start) * s.w;
            if (get) {
                for (int x = 0; x < s.w; x++) p[x] = s.at(x, y);
            } else {
                for (int x = 0; x < s.w; x++)
                    s.at(x, y) = s.bpp == 1 ? ((p[x] & 0xFFFFFF) == 0xFFFFFF ? 0xFFFFFF : 0) : p[x];
            }
        } else {
            int stride = ((s.w + 31) / 32) * 4;
            BYTE* p = (BYTE*)bits + (size_t)(i - start) * stride;
            // Pixels are merged in with OR, so the row must be zero first; this also clears the
            // padding.
            if (get) memset(p, 0, stride);
            for (int x = 0; x < s.w; x++) {
                if (get) {
                    // Only full white gives a set bit; every other colour reads as 0.
                    if ((s.at(x, y) & 0xFFFFFF) == 0xFFFFFF) p[x / 8] |= (BYTE)(0x80 >> (x % 8));
                } else {
                    bool white = (p[x / 8] >> (7 - x % 8)) & 1;
                    s.at(x, y) = white ? 0xFFFFFF : 0;
                }
            }
        }
    }
    return n;
}

int GetDIBits(HDC, HBITMAP bm, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
    Lock lk;
    return dib_rows(bm, start, lines, bits, info, true);
}

int SetDIBits(HDC, HBITMAP bm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT) {
    Lock lk;
    // The casts are sound because dib_rows writes to the buffer and header only when get is true.
    return dib_rows(bm, start, lines, const_cast<void*>(bits), const_cast<BITMAPINFO*>(info), false);
}

static BOOL blit(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    Lock lk;
    Dc* d = get_dc(dest);
    if (!d || !d->surf) return FALSE;
    if (w < 0 || h < 0 || sw < 0 || sh < 0) return FALSE;
    BYTE code = (BYTE)(rop >> 16);
    // The rop needs a source if its truth table changes when the source bit flips, so entries with
    // source 1 are shifted onto those with source 0 and compared. SRCCOPY, 0xCC, gives 0x33
    // against 0x00 and needs one; PATCOPY, 0xF0, gives 0x30 twice and does not.
    bool uses_src = ((code >> 2) & 0x33) != (code & 0x33);
    Dc* s = nullptr;
    if (uses_src) {
        s = get_dc(src);
        if (!s || !s->surf) return FALSE;
    }
    uint32_t pat = 0;
    // A null brush acts as a pattern of all zero bits.
    if (!brush_px(d, (HBRUSH)d->st.brush, &pat)) pat = 0;
    Painter p(d);
    POINT so = s ? dev_origin(s) : POINT{0, 0};
    // Overlapping blits on one surface read a copy of the old pixels; others read the source directly.
    std::vector<uint32_t> copy;
    int cw = 0, ch = 0;
    if (s) {
        cw = s->surf->w;
        ch = s->surf->h;
        // Surfaces are compared rather than DCs, since two DCs can share one surface. Copying
        // through row() puts the rows in top-down order, so src_at needs no flip for the copy.
        if (s->surf == d->surf) {
            copy.resize((size_t)cw * ch);
            for (int yy = 0; yy < ch; yy++) memcpy(&copy[(size_t)yy * cw], s->surf->row(yy), 4 * (size_t)cw);
        }
    }
    auto src_at = [&](int px, int py) -> uint32_t {
        return copy.empty() ? s->surf->at(px, py) : copy[(size_t)py * cw + px];
    };
    bool src_mono = s && s->surf->bpp == 1, dst_mono = d->surf->bpp == 1;
    uint32_t src_bk = s ? cref_to_px(s->st.bk) : 0;
    uint32_t fg = dev_px(d, d->st.text), bg = dev_px(d, d->st.bk);
    int i0, i1, j0, j1;
    loop_range(p, x, y, w, h, &i0, &i1, &j0, &j1);
    for (int j = j0; j < j1; j++) {
        for (int i = i0; i < i1; i++) {
            int dx = x + i + p.o.x, dy = y + j + p.o.y;
            if (!p.clip.contains(dx, dy)) continue;
            uint32_t sv = 0;
            if (s) {
                // Stretching picks one source pixel for each destination pixel: shrinking 8
                // columns to 4 reads columns 0, 2, 4 and 6. The product is taken in 64 bits, and a
                // w of 0 never gets here because the loop is then empty.
                int px = sx + (sw == w ? i : (int)((int64_t)i * sw / w)) + so.x;
                int py = sy + (sh == h ? j : (int)((int64_t)j * sh / h)) + so.y;
                // Where the source rectangle runs past the source surface, the destination keeps
                // its pixels.
                if (px < 0 || py < 0 || px >= cw || py >= ch) continue;
                sv = src_at(px, py) & 0xFFFFFF;
                // From monochrome to colour, white bits take the destination's background colour
                // and black bits its text colour. From colour to monochrome, pixels equal to the
                // source DC's background colour become white and the rest black.
                if (src_mono && !dst_mono)
                    sv = sv ? bg : fg;
                else if (!src_mono && dst_mono)
                    sv = sv == (src_bk & 0xFFFFFF) ? 0xFFFFFF : 0;
            }
            uint32_t& t = d->surf->at(dx, dy);
            uint32_t v = rop3_apply(rop, pat, sv, t);
            if (dst_mono) v = v == 0xFFFFFF ? 0xFFFFFF : 0;
            t = v;
        }
    }
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    return blit(dest, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    return blit(dest, x, y, w, h, src, sx, sy, sw, sh, rop);
}

// Divides by 255 with rounding to nearest: 127 gives 0, 128 gives 1.
static inline uint32_t div255(uint32_t v) {
    return (v + 127) / 255;
}

BOOL AlphaBlend(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                BLENDFUNCTION bf) {
    Lock lk;
    Dc* d = get_dc(dest);
    Dc* s = get_dc(src);
    if (!d || !s || !d->surf || !s->surf || bf.BlendOp != AC_SRC_OVER) return FALSE;
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return FALSE;
    if (s->surf->bpp != 32 || d->surf->bpp != 32) return FALSE;
    POINT so = dev_origin(s);
    // The source rectangle must lie wholly inside its surface, because the loop below reads it
    // without a bounds test. Unlike blit, which skips such pixels, the call fails.
    if (sx + so.x < 0 || sy + so.y < 0 || sx + so.x + sw > s->surf->w || sy + so.y + sh > s->surf->h)
        return FALSE;
    Painter p(d);
    uint32_t ca = bf.SourceConstantAlpha;
    bool per_pixel = (bf.AlphaFormat & AC_SRC_ALPHA) != 0;
    int i0, i1, j0, j1;
    loop_range(p, x, y, w, h, &i0, &i1, &j0, &j1);
    for (int j = j0; j < j1; j++)
        for (int i = i0; i < i1; i++) {
            int dx = x + i + p.o.x, dy = y + j + p.o.y;
            if (!p.clip.contains(dx, dy)) continue;
            int px = sx + so.x + (int)((int64_t)i * sw / w), py = sy + so.y + (int)((int64_t)j * sh / h);
            uint32_t sv = s->surf->at(px, py);
            uint32_t& t = d->surf->at(dx, dy);
            uint32_t out = 0;
            // The source colours are taken as already multiplied by their alpha, so only the
            // constant alpha scales them. With source red 128, alpha 128, constant 255 and
            // destination red 200, the result is 128 + 200 * 127 / 255 = 228.
            if (per_pixel) {
                uint32_t a = div255((sv >> 24) * ca);
                for (int sh2 = 0; sh2 < 32; sh2 += 8) {
                    uint32_t sc = div255(((sv >> sh2) & 0xFF) * ca);
                    uint32_t dc = (t >> sh2) & 0xFF;
                    uint32_t v = sc + div255(dc * (255 - a));
                    // The cap keeps a source whose colour exceeds its alpha from carrying into the
                    // next channel.
                    out |= std::min<uint32_t>(v, 255) << sh2;
                }
            } else {
                for (int sh2 = 0; sh2 < 32; sh2 += 8) {
                    uint32_t sc = (sv >> sh2) & 0xFF, dc = (t >> sh2) & 0xFF;
                    // The two weights add up to 255, so the sum cannot exceed one byte and needs
                    // no cap. The top byte is blended like the colours.
                    out |= div255(sc * ca + dc * (255 - ca)) << sh2;
                }
            }
            t = out;
        }
    return TRUE;
}

// ---- Characters ----

BOOL IsCharAlphaNumeric(CHAR c) {
    // CHAR may be signed, so the value is made unsigned before it is compared with codes above
    // 127.
    unsigned char u = (unsigned char)c;
    return (u >= '0' && u <= '9') || IsCharAlpha(c);
}

BOOL IsCharAlpha(CHAR c) {
    unsigned char u = (unsigned char)c;
    // ASCII letters and the letters of Latin-1 (not the multiplication and division signs).
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= 0xC0 && u != 0xD7 && u != 0xF7) ||
           u == 0xAA || u == 0xB5 || u == 0xBA;
}

static unsigned char upper1(unsigned char u) {
    if (u >= 'a' && u <= 'z') return u - 32;
    // Latin-1 capitals lie 32 below their small letters. The division sign, 0xF7, is no letter,
    // and 0xFF is left alone because its capital is not in Latin-1.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 32;
    return u;
}

static unsigned char lower1(unsigned char u) {
    if (u >= 'A' && u <= 'Z') return u + 32;
    // Leaves out the multiplication sign, 0xD7, and stops at 0xDE because 0xDF is already a small
    // letter.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;
    return u;
}

LPSTR CharUpper(LPSTR t) {
    // A small value in place of a pointer is itself the character, and its converted code is
    // returned the same way; null falls under this and gives null. Otherwise the string is changed
    // in place, so it must be writable and terminated.
    if (IS_INTRESOURCE(t)) return (LPSTR)(uintptr_t)upper1((unsigned char)(uintptr_t)t);
    for (char* p = t; *p; p++) *p = (char)upper1((unsigned char)*p);
    return t;
}

LPSTR CharLower(LPSTR t) {
    if (IS_INTRESOURCE(t)) return (LPSTR)(uintptr_t)lower1((unsigned char)(uintptr_t)t);
    for (char* p = t; *p; p++) *p = (char)lower1((unsigned char)*p);
    return t;
}
