// Painting of the bitmap push-button: background (flat, gradient or the parent's), split decoration,
// swatch or image, caption, frame and focus rectangle.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "ui/kit/bmb.h"
#include "ui/kit/gfx.h"

namespace {

constexpr COLORREF BMB_SPLIT_HOT_COLOUR = RGB(0, 192, 0);
constexpr int BMB_MAX_LINES = 4;
// Includes the terminator, so a caption line keeps at most 255 characters.
constexpr size_t BMB_LINE_SIZE = 256;

int clamp255(int c) {
    return c > 255 ? 255 : c < 0 ? 0 : c;
}
// Applies f to each channel separately. RGB keeps only the low byte of each value, so f must stay
// within 0 to 255 or the channel wraps.
COLORREF channels(COLORREF c, int (*f)(int)) {
    return RGB(f(GetRValue(c)), f(GetGValue(c)), f(GetBValue(c)));
}
COLORREF subdued_colour() {
    // About 7 per cent lighter than the button face: 192 becomes 205, and 240 would become 256,
    // which is clamped to 255.
    return channels(GetSysColor(COLOR_BTNFACE), [](int c) { return clamp255(c + c * 7 / 100); });
}

// The colours a frame is drawn in: white, the shadow and the subdued face, then its bottom and right edges'
// and its top and left edges', which a sunken frame swaps and a subdued one draws in the subdued face.
struct FrameColours {
    COLORREF white, shadow, sub, a, c;
};
FrameColours frame_colours(HDC dc, int sunken, int subdued) {
    const COLORREF white = GetNearestColor(dc, RGB(255, 255, 255)), shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF sub = subdued_colour();
    // A raised frame is lit from the top left: white above, shadow below. Sunken swaps the two,
    // and subdued overrides both.
    const COLORREF lower = sunken ? white : shadow, upper = sunken ? shadow : white;
    return {white, shadow, sub, subdued ? sub : lower, subdued ? sub : upper};
}

void hline(HDC dc, int x0, int x1, int y, COLORREF colour) {
    // Empty or reversed spans are dropped, which covers cut rows of very narrow buttons, where R -
    // 2 falls below 1.
    if (x1 > x0) gfx_line(dc, x0, y, x1, y, colour);
}

RECT client_less_split(HWND w, const BitmapButton* b) {
    RECT rc;
    GetClientRect(w, &rc);
    if (b->style & BMBS_SPLIT) rc.right -= BMB_SPLIT_WIDTH;
    return rc;
}

// One coordinate of the placement rule: position `v` (or per cent), size `s` in `W`, centring `centre`.
int place_one(int v, int s, int W, bool percent, bool centre) {
    // Centred, the percentage names a band of W and the item is centred in it: a positive v takes
    // the band from the start, a negative one from the end. With W 200 and s 40, v 50 gives 30 and
    // v -50 gives 130. Uncentred, the sign is ignored and both give 100.
    if (percent) {
        int p = (v < 0 ? -v : v) * W / 100;
        if (!centre) return p;
        return v >= 0 ? (p - s) / 2 : (W - p) + (p - s) / 2;
    }
    return centre ? (W - s) / 2 : v;
}

// The high-colour rule: id + 10000 first (mark unset, more than 8 bits per pixel), then id.
HBITMAP load_rule(HDC dc, BitmapButton* b, uint32_t id, uint32_t mark) {
    // For id 120 this tries 10120, then 120, then returns null. The caller owns the returned
    // bitmap and must delete it.
    uint32_t candidate = (!(b->missing & mark) && GetDeviceCaps(dc, BITSPIXEL) > 8) ? id + 10000 : id;
    for (;;) {
        HBITMAP h = bmb_load_bitmap(b->instance, candidate & 0xFFFF);
        if (h) return h;
        // Remembers the failed high-colour lookup, so later paints start directly with the plain
        // id.
        if (candidate > 10000) b->missing |= mark;
        if (candidate < 10000) return nullptr;
        candidate -= 10000;
    }
}

}  // namespace

// Gives the top left corner for an image of w by h. rc->right and rc->bottom are used as width and
// height, so the rectangle must start at 0,0.
POINT bmb_place(const BitmapButton* b, int w, int h, const RECT* rc, int clamp) {
    bool percent = b->style & BMBS_PERCENT;
    POINT p{place_one(b->image_x, w, rc->right, percent, b->style & BMBS_IMAGEHCENTER),
            place_one(b->image_y, h, rc->bottom, percent, b->style & BMBS_IMAGEVCENTER)};
    // A pressed button's image moves one pixel right and down. This comes before the clamp, so a
    // computed -1 ends at 0 without being clamped.
    if (b->style & BMBS_DOWN) p.x++, p.y++;
    if (clamp) {
        // An image larger than the button then shows from its top left corner instead of losing
        // its left and top parts.
        if (p.x < 0) p.x = 0;
        if (p.y < 0) p.y = 0;
    }
    return p;
}

// Fills the whole client area row by row. A raised button fades from highlight to face over the
// upper half and stays flat below; a pressed one is flat above and fades from face to highlight
// below.
void bmb_paint_gradient(HWND w, BitmapButton* b, HDC dc) {
    RECT rc;
    GetClientRect(w, &rc);
    const int B = rc.bottom, R = rc.right;
    const bool cut = b->style & BMBS_CUTCORNERS;
    // The face is taken 10 per cent darker here: 192 becomes 173.
    const COLORREF face = channels(GetSysColor(COLOR_BTNFACE), [](int c) { return c - c / 10; });
    const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT);
    // The running colour is kept in floats so that steps of less than one level per row add up
    // instead of being rounded away.
    float r = 0, g = 0, bl = 0, sr = 0, sg = 0, sb = 0;
    auto start = [&](COLORREF c) {
        r = (float)GetRValue(c), g = (float)GetGValue(c), bl = (float)GetBValue(c);
    };
    auto step = [&] { r += sr, g += sg, bl += sb; };
    auto running = [&] { return gfx_colour_from_floats(r, g, bl); };
    if (!(b->style & BMBS_DOWN)) {
        gfx_colour_steps(B / 2 + 1, hi, face, &sr, &sg, &sb);
        start(hi);
        // Covers rows 0 to B / 2, so 12 rows for a height of 22. The step also runs after a cut
        // first row, which keeps row 1 at its proper shade.
        for (int y = 0; y <= B / 2 && y < B; y++, step()) {
            if (cut && y == 0)
                hline(dc, 1, R - 2, 0, hi);
            else
                hline(dc, 0, R, y, running());
        }
        int end = cut ? B - 1 : B;
        for (int y = B / 2 + 1; y < end; y++) hline(dc, 0, R, y, face);
        if (cut && B > 1) hline(dc, 1, R - 1, B - 1, face);
    } else {
        int first = cut ? 1 : 0;
        if (cut) hline(dc, 1, R - 2, 0, face);
        for (int y = first; y <= B / 2 - 2; y++) hline(dc, 0, R, y, face);
        // For a height of 22 the flat rows are 0 to 9 and the fade takes the 12 rows 10 to 21. The
        // lower bound of 0 matters for heights below 4, where B / 2 - 1 would be 0 or negative.
        int from = B / 2 - 1 < 0 ? 0 : B / 2 - 1;
        gfx_colour_steps(B - (B / 2 - 1), face, hi, &sr, &sg, &sb);
        start(face);
        int stop = cut ? B - 1 : B;
        for (int y = from; y < stop; y++, step()) {
            // A skipped row still advances the colour.
            if (y >= first) hline(dc, 0, R, y, running());
        }
        // The loop stopped one row early, so the running colour is now the one due for this
        // shortened last row.
        if (cut && B > 1) hline(dc, 1, R - 1, B - 1, running());
    }
    if (cut) {
        // The corner pixels take the plain button face, not the darkened one used for the
        // gradient.
        COLORREF f = GetSysColor(COLOR_BTNFACE);
        const POINT corners[] = {{0, 0}, {0, B - 1}, {R - 1, 0}, {R - 1, 1}, {R - 1, B - 1}};
        for (const POINT& p : corners) SetPixel(dc, p.x, p.y, f);
    }
}

void bmb_paint_background(HWND w, BitmapButton* b, HDC dc, const RECT* rect, int hot) {
    if (b->style & BMBS_PARENTBACK) {
        uint32_t now = plat_ticks();
        // back_tick is one past the tick of the last parent redraw, so further calls within that
        // same tick do nothing unless the background has been marked stale.
        if (!b->back_stale && now < b->back_tick) return;
        HWND parent = GetParent(w);
        // A parent whose class has no background brush is passed over for its own parent. Only one
        // level is climbed.
        if (parent && !GetClassLongPtr(parent, GCLP_HBRBACKGROUND)) parent = GetParent(parent);
        if (!parent) return;
        RECT r;
        GetWindowRect(w, &r);
        POINT tl{r.left, r.top}, br{r.right, r.bottom};
        ScreenToClient(parent, &tl);
        ScreenToClient(parent, &br);
        r = RECT{tl.x, tl.y, br.x, br.y};
        // Both are set before RedrawWindow, because RDW_UPDATENOW paints before it returns; a
        // nested call in the same tick then stops at the test above.
        b->back_stale = 0;
        b->back_tick = now + 1;
        RedrawWindow(parent, &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        return;
    }
    // Mode 2 is a gradient at all times, mode 1 only while the button is hot or pressed, and other
    // values are flat.
    bool gradient = b->back_mode == 2 || (b->back_mode == 1 && (hot || (b->style & BMBS_DOWN)));
    if (gradient) {
        bmb_paint_gradient(w, b, dc);
        return;
    }
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Hot adds a twentieth: 192 becomes 201, and the clamp keeps light faces from wrapping.
    if (hot) face = channels(face, [](int c) { return clamp255(c + c / 20); });
    gfx_fill(dc, rect, face);
}

// Expects the full client rectangle, not the one less the split width, since the offsets count
// back from the real right edge.
void bmb_paint_split(HWND w, BitmapButton* b, HDC dc, const RECT* rc, int hot) {
    (void)w;
    if (!(b->style & BMBS_SPLIT)) return;
    const int r = rc->right;
    // A hot-tracking button shows the dividing line only while hot; the arrow below is drawn
    // either way.
    if (hot || !(b->style & BMBS_HOTTRACK)) {
        if (b->style & BMBS_SUBDUED) {
            gfx_line(dc, r - 11, 2, r - 11, rc->bottom - 2, subdued_colour());
        } else {
            gfx_line(dc, r - 11, 2, r - 11, rc->bottom - 2, GetSysColor(COLOR_BTNSHADOW));
            gfx_line(dc, r - 10, 2, r - 10, rc->bottom - 2, GetSysColor(COLOR_BTNHIGHLIGHT));
        }
    }
    COLORREF arrow = (b->split_hot & 1) ? BMB_SPLIT_HOT_COLOUR : GetSysColor(COLOR_3DDKSHADOW);
    for (int row = 0; row < 4; row++) {
        // Each row starts one pixel further right and spans two fewer, 7, 5, 3 and 1, which makes
        // a triangle pointing down. With a bottom of 22 it takes rows 10 to 13.
        int x = r - 9 + row, y = rc->bottom / 2 - 1 + row;
        hline(dc, x, x + 7 - 2 * row, y, arrow);
    }
}

// Draws the bottom and right edges in one colour and the top and left ones in the other; thick
// adds a second ring one pixel further in.
void bmb_draw_frame(HDC dc, const RECT* rect, int thick, int sunken, int subdued) {
    const int L = rect->left, T = rect->top, R = rect->right, B = rect->bottom;
    if (R == 0 || B == 0) return;
    const auto [white, shadow, sub, a, c] = frame_colours(dc, sunken, subdued);
    // A thick frame has black on its dark side: the outer bottom and right when raised, the inner
    // top and left when sunken. Subdued frames have no black.
    COLORREF outer = thick && !sunken && !subdued ? RGB(0, 0, 0) : a;
    gfx_line(dc, L, B - 1, R - 1, B - 1, outer);
    gfx_line(dc, R - 1, B - 1, R - 1, T, outer);
    if (thick) {
        gfx_line(dc, L + 1, B - 2, R - 2, B - 2, a);
        gfx_line(dc, R - 2, B - 2, R - 2, T + 1, a);
    }
    // Drawn after the bottom and right edges, so this colour wins on any pixel they share.
    gfx_line(dc, R - 1, T, L, T, c);
    gfx_line(dc, L, T, L, B - 2, c);
    if (thick) {
        COLORREF inner = sunken && !subdued ? RGB(0, 0, 0) : c;
        gfx_line(dc, R - 2, T + 1, L + 1, T + 1, inner);
        gfx_line(dc, L + 1, T + 1, L + 1, B - 3, inner);
    }
}

// The edges stop short of the corners, which are then filled pixel by pixel to look rounded. There
// is no thick variant: the callers here use bmb_draw_frame when BMBS_THICK is set.
void bmb_draw_frame_cut(HDC dc, const RECT* rect, int /*thick*/, int sunken, int subdued) {
    const int L = rect->left, T = rect->top, R = rect->right, B = rect->bottom;
    if (R == 0 || B == 0) return;
    const auto [white, shadow, sub, a, c] = frame_colours(dc, sunken, subdued);
    gfx_line(dc, L + 2, B - 1, R - 2, B - 1, a);
    gfx_line(dc, R - 1, B - 3, R - 1, T + 1, a);
    gfx_line(dc, R - 4, T, L + 1, T, c);
    gfx_line(dc, L, T + 2, L, B - 2, c);
    // The shadow lightened by 20, with 255 from 235 upwards so that no channel wraps: 128 becomes
    // 148.
    COLORREF corner =
        subdued ? sub : GetNearestColor(dc, channels(shadow, [](int v) { return v >= 235 ? 255 : v + 20; }));
    SetPixel(dc, L + 1, B - 2, corner);
    SetPixel(dc, R - 2, T + 1, corner);
    // The corner colour darkened by 40, stopping at 0: 148 becomes 108.
    COLORREF d =
        subdued ? sub : GetNearestColor(dc, channels(corner, [](int v) { return v <= 40 ? 0 : v - 40; }));
    if (sunken) {
        SetPixel(dc, R - 2, B - 2, white);
        SetPixel(dc, L + 1, T + 1, d);
    } else {
        SetPixel(dc, R - 2, B - 2, d);
        SetPixel(dc, R - 3, B - 1, d);
        SetPixel(dc, R - 1, B - 3, d);
        SetPixel(dc, L + 1, T + 1, subdued ? sub : white);
    }
}

void bmb_draw_bitmap(HDC dc, BitmapButton* b, HBITMAP bitmap, const RECT* rect) {
    BITMAP bm{};
    // A handle GetObject cannot describe draws nothing, since there would be no size to place it
    // by.
    if (!GetObject(bitmap, sizeof bm, &bm)) return;
    POINT p = bmb_place(b, bm.bmWidth, bm.bmHeight, rect, 0);
    gfx_draw_transparent(dc, p.x, p.y, 0, 0, bitmap, 0);
}

// Picks one picture in a fixed order: swatch, image file, then the bitmaps for disabled, hot and
// normal. Whatever is not found falls through to the next, so a disabled button without its own
// bitmap can still show the normal one.
void bmb_paint_image(HWND w, HDC dc, BitmapButton* b, int hot) {
    RECT rc = client_less_split(w, b);
    if (b->style & BMBS_SWATCH) {
        RECT f = rc;
        InflateRect(&f, -3, -3);
        if ((b->style & BMBS_CUTCORNERS) && !(b->style & BMBS_THICK))
            bmb_draw_frame_cut(dc, &f, 0, 1, 0);
        else
            bmb_draw_frame(dc, &f, 0, 1, 0);
        // One pixel further in than the frame, so the fill leaves the frame visible.
        InflateRect(&f, -1, -1);
        gfx_fill(dc, &f, b->swatch);
        return;
    }
    // A bitmap handle set on the button takes precedence over image files. When bmb_paint_png
    // returns 0, the resource bitmaps below are tried.
    if (!b->bitmap && (b->style & BMBS_IMAGEFILE) && (bmb_image_dir[0] || b->image_file)) {
        if (bmb_paint_png(w, dc, b, hot)) return;
    }
    // loaded holds only what load_rule created during this paint. The button's own handles go into
    // chosen alone, so the DeleteObject at the end does not touch them.
    HBITMAP chosen = nullptr, loaded = nullptr;
    if (!IsWindowEnabled(w)) {
        if (b->disabled_bitmap) {
            chosen = b->disabled_bitmap;
        } else {
            // Ids follow from bitmap_id by fixed offsets. For 120, disabled tries 13120 then 3120,
            // hot 16120 then 6120, and normal 10120 then 120, with the high-colour numbers used
            // only where load_rule allows them.
            uint32_t id = b->disabled_id ? b->disabled_id : b->bitmap_id + 3000;
            chosen = loaded = load_rule(dc, b, id, BMB_MISSING_DISABLED_HC);
        }
    }
    if (!chosen && hot && !(b->missing & BMB_MISSING_HOT)) {
        chosen = loaded = load_rule(dc, b, b->bitmap_id + 6000, BMB_MISSING_HOT_HC);
        // Set once both hot ids have failed, so later hot paints go straight to the normal bitmap.
        if (!chosen) b->missing |= BMB_MISSING_HOT;
    }
    if (!chosen) {
        if (b->bitmap)
            chosen = b->bitmap;
        else
            chosen = loaded = load_rule(dc, b, b->bitmap_id, BMB_MISSING_NORMAL_HC);
    }
    if (chosen) bmb_draw_bitmap(dc, b, chosen, &rc);
    if (loaded) DeleteObject(loaded);
}

// Copies line into out, shortened with dots when it is too wide for the box, and returns the
// length written. A null line counts as empty.
size_t bmb_fit_ellipsis(char* out, size_t out_size, const char* line, const RECT* box, HDC dc) {
    if (!out || out_size == 0) return 0;
    const char* text = line ? line : "";
    size_t len = strlen(text);
    SIZE dots{};
    GetTextExtentPoint32(dc, "...", 3, &dots);
    // The dots' width is reserved first: a box of 100 with dots of 9 leaves 91, and a line wider
    // than that is shortened.
    int room = (box->right - box->left) - dots.cx;
    size_t keep = len;
    bool cut = false;
    // Lines under four characters, or boxes with under 10 pixels left, are copied without dots.
    if (len >= 4 && room >= 10) {
        SIZE s{};
        GetTextExtentPoint32(dc, text, (int)len, &s);
        if (s.cx > room) {
            keep = 0;
            // Grows the prefix one character at a time and stops at the first that is too wide, so
            // keep is the longest prefix that fits.
            while (keep < len) {
                GetTextExtentPoint32(dc, text, (int)keep + 1, &s);
                if (s.cx > room) break;
                keep++;
            }
            cut = true;
        }
    }
    if (keep > out_size - 1) keep = out_size - 1;
    memcpy(out, text, keep);
    size_t n = keep;
    if (cut) {
        // Dots go in only while a byte remains for the terminator; a full buffer gets fewer or
        // none.
        for (int i = 0; i < 3 && n + 1 < out_size; i++) out[n++] = '.';
    }
    out[n] = '\0';
    return n;
}

void bmb_paint_caption(HWND w, HDC dc, BitmapButton* b) {
    if (!b || ((b->style & BMBS_CAPTIONHELP) && !(b->style & BMBS_SHOWCAPTION)) || !b->caption[0] ||
        (b->style & BMBS_SWATCH)) {
        return;
    }
    HFONT made = nullptr;
    // The button's own font needs both a face and a height; otherwise the shared bmb_font is used.
    // Bit 0 of font_flags selects bold, bit 1 italic.
    if (b->face[0] && b->font_height) {
        made = CreateFont(b->font_height, 0, 0, 0, (b->font_flags & 1) ? 700 : 400,
                          (b->font_flags & 2) ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, b->face);
        SelectObject(dc, made);
    } else if (bmb_font) {
        SelectObject(dc, bmb_font);
    }
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    const int lh = tm.tmHeight + tm.tmExternalLeading;
    SIZE amp{};
    // GetTextExtentPoint32 counts an ampersand that DrawText treats as a prefix and does not show,
    // so its width is taken off the measured lines.
    GetTextExtentPoint32(dc, "&", 1, &amp);
    const bool single = b->style & BMBS_SINGLELINE;
    std::string lines[BMB_MAX_LINES];
    int count = 0, tw = 0;
    if (single) {
        lines[count++] = std::string(b->caption).substr(0, BMB_LINE_SIZE - 1);
        SIZE s{};
        GetTextExtentPoint32(dc, lines[0].c_str(), (int)lines[0].size(), &s);
        int amps = 0;
        for (char c : lines[0]) amps += c == '&';
        tw = s.cx - amps * amp.cx;
    } else {
        const char* p = b->caption;
        // Splits at each bar into at most four lines: "a|b|c|d|e" keeps a to d. An empty piece
        // still takes up a line's height.
        while (count < BMB_MAX_LINES) {
            const char* bar = strchr(p, '|');
            size_t n = bar ? (size_t)(bar - p) : strlen(p);
            lines[count++] = std::string(p, n).substr(0, BMB_LINE_SIZE - 1);
            if (!bar) break;
            p = bar + 1;
        }
        for (int i = 0; i < count; i++) {
            SIZE s{};
            GetTextExtentPoint32(dc, lines[i].c_str(), (int)lines[i].size(), &s);
            int width = s.cx - (lines[i].find('&') != std::string::npos ? amp.cx : 0);
            if (width > tw) tw = width;
        }
    }
    const int th = lh * count;
    RECT rc = client_less_split(w, b);
    InflateRect(&rc, -1, -1);
    SetBkMode(dc, TRANSPARENT);
    int x = b->caption_x, y = b->caption_y;
    const int W = rc.right, H = rc.bottom;
    const bool percent = b->style & BMBS_PERCENT;
    if (percent) {
        x = place_one(b->caption_x, tw, W, true, b->style & BMBS_TEXTHCENTER);
        y = place_one(b->caption_y, th, H, true, b->style & BMBS_TEXTVCENTER);
    } else {
        // An odd height takes one more pixel off: H 21 with th 13 gives 3, H 22 with th 12 gives
        // 5. The width works the same way.
        if (b->style & BMBS_TEXTVCENTER) y = (H - th) / 2 - (H % 2 ? 1 : 0);
        if (b->style & BMBS_TEXTHCENTER) x = (W - tw) / 2 - (W % 2 ? 1 : 0);
    }
    if (b->style & BMBS_DOWN) x++, y++;
    // Centred text wider than the button gives an x below caption_x, and then starts at caption_x
    // instead. With W 60, tw 80 and caption_x 4, x is -10 and left is 4.
    const int left = (percent || x > b->caption_x) ? rc.left + x : b->caption_x;
    if (single) rc.right -= 1;
    const bool disabled = !IsWindowEnabled(w);
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    // GetSysColor gives 0 for grey text when the display has no solid grey; GrayString then draws
    // the disabled caption.
    if (disabled && grey) SetTextColor(dc, grey);
    // Percentage placement does not shorten. Otherwise single lines are always fitted, and
    // multi-line captions only when centring pushed x below caption_x.
    const bool cut = (single && !percent) || (!single && !percent && x < b->caption_x);
    int top = rc.top + y;
    for (int i = 0; i < count; i++, top += lh) {
        char buf[BMB_LINE_SIZE];
        snprintf(buf, sizeof buf, "%s", lines[i].c_str());
        RECT box{left, top, rc.right, rc.bottom};
        if (cut) bmb_fit_ellipsis(buf, sizeof buf, lines[i].c_str(), &box, dc);
        if (disabled && !grey) {
            GrayString(dc, nullptr, nullptr, (LPARAM)buf, 0, left, top, 0, 0);
        } else {
            DrawText(dc, buf, -1, &box, DT_NOCLIP);
        }
    }
    if (disabled && grey) SetTextColor(dc, RGB(0, 0, 0));
    // The font must leave the DC before it is deleted.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    if (made) DeleteObject(made);
}

// Paints back to front: background, split, image, caption, frame, focus rectangle. Later parts
// cover earlier ones, so the order matters.
void bmb_paint(HWND w, BitmapButton* b) {
    RECT rc;
    GetClientRect(w, &rc);
    const int hot = bmb_captured == w;
    PAINTSTRUCT ps;
    HDC dc;
    if (b->style & BMBS_PARENTBACK) {
        // The parent's redraw comes before BeginPaint, so its pixels are down before the image,
        // caption and frame go on top.
        HDC wdc = GetDC(w);
        bmb_paint_background(w, b, wdc, &rc, hot);
        bmb_paint_split(w, b, wdc, &rc, hot);
        ReleaseDC(w, wdc);
        dc = BeginPaint(w, &ps);
    } else {
        dc = BeginPaint(w, &ps);
        bmb_paint_background(w, b, dc, &rc, hot);
        bmb_paint_split(w, b, dc, &rc, hot);
    }
    bmb_paint_image(w, dc, b, hot);
    if (!(b->style & BMBS_NOCAPTION)) bmb_paint_caption(w, dc, b);
    if (!(b->style & BMBS_INERT)) {
        const bool down = b->style & BMBS_DOWN;
        const bool cut = (b->style & BMBS_CUTCORNERS) && !(b->style & BMBS_THICK);
        const int thick = (b->style & BMBS_THICK) ? 1 : 0;
        int subdued = 0;
        bool draw = true;
        // An idle hot-tracking button has no frame, or a subdued one with BMBS_SUBDUED. Hot or
        // pressed, it gets the normal frame.
        if ((b->style & BMBS_HOTTRACK) && !hot && !down) {
            subdued = (b->style & BMBS_SUBDUED) ? 1 : 0;
            draw = subdued;
        }
        if (draw) {
            if (cut)
                bmb_draw_frame_cut(dc, &rc, thick, down && !subdued, subdued);
            else
                bmb_draw_frame(dc, &rc, thick, down && !subdued, subdued);
        }
        if (b->style & BMBS_FOCUSED) {
            RECT f = rc;
            // The inset equals the frame's width, 1 or 2 pixels, so the focus rectangle sits just
            // inside it.
            InflateRect(&f, -(thick + 1), -(thick + 1));
            DrawFocusRect(dc, &f);
        }
    }
    EndPaint(w, &ps);
}
