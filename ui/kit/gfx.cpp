/*
 * Paints flat fills, lines, gradients, coded patterns and colour-keyed bitmaps with GDI, and does
 * the channel arithmetic behind them. A gradient takes float steps from gfx_colour_steps, adds
 * them to running channel values after a line is drawn, and turns the values into the next line's
 * colour with gfx_colour_from_floats. gfx_fill_pattern sits above this and chooses between
 * gfx_fill and gfx_gradient. Nothing is kept between calls: pens, brushes and memory contexts are
 * made and deleted within the routine that uses them.
 */
#include "ui/kit/gfx.h"

namespace {

// The shift is 0 for red, 8 for green and 16 for blue: 0x00336699 with shift 8 gives 0x66.
int gfx_channel(COLORREF colour, int shift) {
    return static_cast<int>((colour >> shift) & 0xFF);
}

// Out-of-range values wrap instead of saturating: 256 becomes 0 and -1 becomes 255. gfx_lighten
// therefore clamps before it calls this.
COLORREF gfx_make(int red, int green, int blue) {
    return static_cast<COLORREF>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}

// x1 is not painted, because LineTo stops short of its end point. Passing a RECT's left and right
// thus covers its width exactly.
void gfx_hline(HDC dc, int x0, int x1, int y, COLORREF colour) {
    gfx_line(dc, x0, y, x1, y, colour);
}

void gfx_vline(HDC dc, int x, int y0, int y1, COLORREF colour) {
    gfx_line(dc, x, y0, x, y1, colour);
}

}  // namespace

void gfx_fill(HDC dc, const RECT* rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, rect, brush);
    DeleteObject(brush);
}

void gfx_line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    // The old pen goes back first, since a pen must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, old);
    DeleteObject(pen);
}

int gfx_colour_steps(int count, COLORREF from, COLORREF to, float* red_out, float* green_out,
                     float* blue_out) {
    *red_out = 0.0f;
    *green_out = 0.0f;
    *blue_out = 0.0f;
    // A count of 0 or below has no steps (dividing by it would give infinities or a reversed gradient).
    if (count <= 0) return 0;
    // Red going from 200 to 100 over 50 lines gives -(100 / 50) = -2 per line. Floats keep the
    // fraction that integer steps would lose on tall areas.
    const float n = static_cast<float>(count);
    *red_out = -(static_cast<float>(gfx_channel(from, 0) - gfx_channel(to, 0)) / n);
    *green_out = -(static_cast<float>(gfx_channel(from, 8) - gfx_channel(to, 8)) / n);
    *blue_out = -(static_cast<float>(gfx_channel(from, 16) - gfx_channel(to, 16)) / n);
    return 1;
}

COLORREF gfx_colour_from_floats(float red, float green, float blue) {
    return gfx_make(static_cast<int>(red), static_cast<int>(green), static_cast<int>(blue));
}

// The integer division truncates: channel 200 at 30 percent loses 60 and becomes 140. At 100
// percent or more the result is black.
COLORREF gfx_darken(COLORREF colour, int percent) {
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        int c = gfx_channel(colour, 8 * i);
        int d = c * percent / 100;
        channels[i] = d < c ? c - d : 0;
    }
    return gfx_make(channels[0], channels[1], channels[2]);
}

COLORREF gfx_lighten(COLORREF colour, int percent) {
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        int c = gfx_channel(colour, 8 * i);
        // The gain is proportional to the channel, so a 0 channel stays 0 at any percentage.
        // Channel 200 at 30 percent gives 260, which is cut to 255; the lower bound matters for
        // percentages below -100.
        int v = c + c * percent / 100;
        channels[i] = v > 255 ? 255 : (v < 0 ? 0 : v);
    }
    return gfx_make(channels[0], channels[1], channels[2]);
}

void gfx_vertical_gradient(HDC dc, const RECT* rect, COLORREF from, COLORREF to, uint32_t flags) {
    const int left = rect->left, right = rect->right;
    int top = rect->top;
    const int bottom = rect->bottom;
    float r = static_cast<float>(gfx_channel(from, 0));
    float g = static_cast<float>(gfx_channel(from, 8));
    float b = static_cast<float>(gfx_channel(from, 16));
    float dr, dg, db;
    (void)gfx_colour_steps(bottom - top, from, to, &dr, &dg, &db);
    // An empty or inverted rectangle paints nothing, cut rows included.
    if (bottom <= top) return;
    if (flags & GFX_CUT_TOP) {
        // The end point is excluded, so this row covers left + 1 to right - 3. The channels then
        // advance one step, as for a full row, and the next row continues the same gradient.
        gfx_hline(dc, left + 1, right - 2, top, from);
        r += dr;
        g += dg;
        b += db;
        ++top;
    }
    // With the bottom cut, the loop stops one row early and leaves the last row to the shorter
    // line below.
    const int end = (flags & GFX_CUT_BOTTOM) ? bottom - 1 : bottom;
    // The start colour takes the first row, so the last row ends one step short of the target: 0
    // to 100 over 10 rows finishes at 90.
    for (int y = top; y < end; ++y) {
        gfx_hline(dc, left, right, y, gfx_colour_from_floats(r, g, b));
        r += dr;
        g += dg;
        b += db;
    }
    // When both cuts apply to a one-row rectangle, top has already moved to bottom and end is
    // bottom - 1, so the test fails and the row is not drawn a second time.
    if ((flags & GFX_CUT_BOTTOM) && end >= top) {
        gfx_hline(dc, left + 1, right - 2, bottom - 1, gfx_colour_from_floats(r, g, b));
    }
}

void gfx_gradient(HDC dc, const RECT* rect, COLORREF from, COLORREF to, int direction) {
    if (direction < GFX_DIR_DOWN || direction > GFX_DIR_LEFT) return;
    // This relies on the numeric order of the direction constants: 0 and 1 run by rows, 2 and 3 by
    // columns.
    const bool rows = direction <= GFX_DIR_UP;
    const int count = rows ? rect->bottom - rect->top : rect->right - rect->left;
    float r = static_cast<float>(gfx_channel(from, 0));
    float g = static_cast<float>(gfx_channel(from, 8));
    float b = static_cast<float>(gfx_channel(from, 16));
    float dr, dg, db;
    if (!gfx_colour_steps(count, from, to, &dr, &dg, &db)) return;
    for (int i = 0; i < count; ++i) {
        COLORREF c = gfx_colour_from_floats(r, g, b);
        switch (direction) {
            case GFX_DIR_DOWN:
                gfx_hline(dc, rect->left, rect->right, rect->top + i, c);
                break;
            case GFX_DIR_UP:
                // The bottom and right of a RECT are exclusive, so the reversed directions start
                // one pixel inside them.
                gfx_hline(dc, rect->left, rect->right, rect->bottom - 1 - i, c);
                break;
            case GFX_DIR_RIGHT:
                gfx_vline(dc, rect->left + i, rect->top, rect->bottom, c);
                break;
            default:
                gfx_vline(dc, rect->right - 1 - i, rect->top, rect->bottom, c);
                break;
        }
        r += dr;
        g += dg;
        b += db;
    }
}

void gfx_fill_pattern(HDC dc, const RECT* rect, int code, COLORREF colour, COLORREF second) {
    // The code's offset from 256 is itself the GFX_DIR_* value: 256 runs down, 259 runs left.
    if (code >= 256 && code <= 259) {
        gfx_gradient(dc, rect, colour, second, code - 256);
        return;
    }
    if (code < 260 || code > 265) {
        gfx_fill(dc, rect, colour);
        return;
    }
    // The whole area gets the second colour first, because the gradient covers just a part. The
    // gradient also runs towards that colour, so it blends into the rest.
    gfx_fill(dc, rect, second);
    const int height = rect->bottom - rect->top, width = rect->right - rect->left;
    RECT part = *rect;
    int direction = GFX_DIR_DOWN;
    switch (code) {
        case 260:
            part.bottom = part.top + height / 3;
            direction = GFX_DIR_DOWN;
            break;
        case 261:
            part.top = part.bottom - height / 3;
            direction = GFX_DIR_UP;
            break;
        case 262:
            part.right = part.left + width / 3;
            direction = GFX_DIR_RIGHT;
            break;
        case 263:
            part.left = part.right - width / 3;
            direction = GFX_DIR_LEFT;
            break;
        case 264:
            // The division comes before the doubling: a width of 100 gives 33 * 2 = 66. A side
            // under 3 pixels gives an empty part, for which gfx_gradient paints nothing.
            part.right = part.left + width / 3 * 2;
            direction = GFX_DIR_RIGHT;
            break;
        default:
            part.left = part.right - width / 3 * 2;
            direction = GFX_DIR_LEFT;
            break;
    }
    gfx_gradient(dc, &part, colour, second, direction);
}

int gfx_draw_transparent(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, COLORREF transparent) {
    BITMAP bm{};
    if (!bitmap || !GetObject(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return 0;
    const int w = bm.bmWidth, h = bm.bmHeight;
    if (width == 0 && height == 0) {
        width = w;
        height = h;
    }
    HDC src = CreateCompatibleDC(dc);
    HDC save = CreateCompatibleDC(dc);
    HDC mask = CreateCompatibleDC(dc);
    HBITMAP save_bitmap = CreateCompatibleBitmap(dc, w, h);
    // One bit per pixel, so that the copy from the colour bitmap reduces it to a two-valued mask.
    HBITMAP mask_bitmap = CreateBitmap(w, h, 1, 1, nullptr);
    int result = 0;
    if (src && save && mask && save_bitmap && mask_bitmap) {
        HGDIOBJ old_src = SelectObject(src, bitmap);
        HGDIOBJ old_save = SelectObject(save, save_bitmap);
        HGDIOBJ old_mask = SelectObject(mask, mask_bitmap);
        // Since 0 selects the top-left pixel, black cannot be requested as the transparent colour
        // unless that pixel is black.
        if (transparent == 0) transparent = GetPixel(src, 0, 0);
        // The masking below works inside the caller's bitmap, so its pixels are copied away first.
        BitBlt(save, 0, 0, w, h, src, 0, 0, SRCCOPY);
        // The mask: white where the bitmap has the transparent colour.
        const COLORREF old_src_bk = SetBkColor(src, transparent);
        // In a copy from colour to monochrome, pixels equal to the source's background colour
        // become white and the others black. That is why the background colour is set just before.
        BitBlt(mask, 0, 0, w, h, src, 0, 0, SRCCOPY);
        // The target keeps its pixels under the white of the mask and turns black under the rest.
        const COLORREF old_text = SetTextColor(dc, RGB(0, 0, 0));
        // Copying monochrome to colour paints black bits in the target's text colour and white
        // bits in its background colour, so these two settings reproduce the mask literally.
        const COLORREF old_bk = SetBkColor(dc, RGB(255, 255, 255));
        StretchBlt(dc, x, y, width, height, mask, 0, 0, w, h, SRCAND);
        // The bitmap's transparent pixels turn black, so that painting it adds only its other pixels.
        SetTextColor(src, RGB(255, 255, 255));
        SetBkColor(src, RGB(0, 0, 0));
        BitBlt(src, 0, 0, w, h, mask, 0, 0, SRCAND);
        const int old_mode = SetStretchBltMode(dc, COLORONCOLOR);
        // OR joins the two halves: black source pixels leave the target alone, and the other
        // pixels land on the area blackened before.
        StretchBlt(dc, x, y, width, height, src, 0, 0, w, h, SRCPAINT);
        SetStretchBltMode(dc, old_mode);
        SetTextColor(dc, old_text);
        SetBkColor(dc, old_bk);
        SetBkColor(src, old_src_bk);
        // The caller's bitmap is put back as it was.
        BitBlt(src, 0, 0, w, h, save, 0, 0, SRCCOPY);
        SelectObject(src, old_src);
        SelectObject(save, old_save);
        SelectObject(mask, old_mask);
        result = 1;
    }
    // Creation may have failed partway, so each handle is tested. The bitmaps have been selected
    // out above, which their deletion requires.
    if (mask_bitmap) DeleteObject(mask_bitmap);
    if (save_bitmap) DeleteObject(save_bitmap);
    if (mask) DeleteDC(mask);
    if (save) DeleteDC(save);
    if (src) DeleteDC(src);
    return result;
}
