// Image files of the bitmap push-button through the image library: the file by name or by bitmap id in the
// image directory, its disabled twin (loaded or derived) and its brightened hot copy, blended onto the
// button.
#include <cstdio>
#include <cstring>

#include "core/util_path.h"
#include "ui/kit/bmb.h"

namespace {

// These values go straight to the image library, so they have to match its own enumerations.
constexpr FREE_IMAGE_FORMAT FIF_JPEG = 2;
constexpr int JPEG_FAST = 1;
constexpr FREE_IMAGE_TYPE FIT_COMPLEX = 8;
constexpr FREE_IMAGE_TYPE FIT_RGB16 = 9;
constexpr FREE_IMAGE_TYPE FIT_RGBF = 11;
constexpr FREE_IMAGE_COLOR_CHANNEL FICC_MAG = 8;
constexpr FREE_IMAGE_TMO FITMO_DRAGO03 = 0;
// A gamma above 1 lightens, so both the disabled and the hot copy come out paler than the
// original.
constexpr double BMB_DISABLED_GAMMA = 1.6, BMB_HOT_GAMMA = 1.5;
constexpr size_t BMB_NAME_SIZE = 256;

// dir + "/" + id + suffix + ".PNG" into out: false when it does not fit.
bool dir_name(char* out, size_t size, uint32_t id, const char* suffix) {
    // snprintf returns the length it needed, so a result of size or more means the name was cut.
    // Directory "img", id 120 and suffix "D" give "img/120D.PNG".
    int n = snprintf(out, size, "%s/%u%s.PNG", bmb_image_dir, id, suffix);
    return n > 0 && (size_t)n < size;
}

}  // namespace

// The format comes from the file name, not the contents. Returns null for a null path, an unknown
// format or a failed load; the caller owns the image.
FIBITMAP* bmb_load_image(const char* path) {
    if (!path) return nullptr;
    FREE_IMAGE_FORMAT fif = fi_GetFIFFromFilename(path);
    if (fif == FIF_UNKNOWN) return nullptr;
    return fi_Load(fif, path, fif == FIF_JPEG ? JPEG_FAST : 0);
}

// Greys the image in place by setting the first three bytes of each pixel to one value; a fourth
// byte such as alpha stays as it is.
int bmb_desaturate(FIBITMAP* image, int mode) {
    unsigned width = fi_GetWidth(image), height = fi_GetHeight(image);
    if (width == 0) return 1;  // no pixels: nothing to read
    // Bytes per pixel: 3 for a 24-bit image, 4 for a 32-bit one.
    unsigned bytes = fi_GetLine(image) / width;
    if (bytes < 3) return 1;  // fewer than three channels: no colour to take out
    for (unsigned y = 0; y < height; y++) {
        BYTE* row = fi_GetScanLine(image, (int)y);
        if (!row) continue;
        for (unsigned x = 0; x < width; x++) {
            BYTE* p = row + (size_t)x * bytes;
            BYTE hi = p[0], lo = p[0];
            for (int c = 1; c < 3; c++) {
                if (p[c] > hi) hi = p[c];
                if (p[c] < lo) lo = p[c];
            }
            // Mode 1 takes the middle of the strongest and weakest channel, other modes the
            // strongest: 200, 100, 50 gives 125 or 200.
            BYTE v = mode == 1 ? (BYTE)((hi + lo) / 2) : hi;
            p[0] = p[1] = p[2] = v;
        }
    }
    return 1;
}

// Stretches the image over the target rectangle. An alpha outside 0 to 255 counts as opaque.
void bmb_blend_image(HDC dc, FIBITMAP* image, const RECT* target, int alpha) {
    if (alpha < 0 || alpha > 255) alpha = 255;
    const int w = (int)fi_GetWidth(image), h = (int)fi_GetHeight(image);
    BITMAPINFO* info = fi_GetInfo(image);
    BYTE* bits = fi_GetBits(image);
    if (!info || !bits || w <= 0 || h <= 0) return;
    // With AC_SRC_ALPHA, AlphaBlend expects colours already multiplied by alpha, so 32-bit images
    // must arrive that way; bmb_draw_image sees to it.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, (BYTE)alpha, (BYTE)(fi_GetBPP(image) == 32 ? AC_SRC_ALPHA : 0)};
    const int tw = target->right - target->left, th = target->bottom - target->top;
    HDC mem = CreateCompatibleDC(dc);
    if (!mem) return;
    if (GetDeviceCaps(dc, BITSPIXEL) >= 32) {
        HBITMAP bm = CreateCompatibleBitmap(dc, w, h);
        // SetDIBits needs a bitmap that is not selected into a DC, so the selection follows it.
        if (bm && SetDIBits(dc, bm, 0, (UINT)h, bits, info, DIB_RGB_COLORS)) {
            HGDIOBJ old = SelectObject(mem, bm);
            AlphaBlend(dc, target->left, target->top, tw, th, mem, 0, 0, w, h, blend);
            SelectObject(mem, old);
        }
        if (bm) DeleteObject(bm);
    } else {
        // A 32-bit section of the target: copy the area in, blend, copy it back.
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = tw;
        bi.bmiHeader.biHeight = th;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* section_bits = nullptr;
        HBITMAP section = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &section_bits, nullptr, 0);
        HBITMAP image_bm = CreateBitmap(w, h, 1, 32, nullptr);
        HDC src = CreateCompatibleDC(dc);
        if (section && image_bm && src && SetDIBits(dc, image_bm, 0, (UINT)h, bits, info, DIB_RGB_COLORS)) {
            HGDIOBJ old = SelectObject(mem, section);
            // The blend needs the button's present pixels beneath it, so they are copied into the
            // section first.
            BitBlt(mem, 0, 0, tw, th, dc, target->left, target->top, SRCCOPY);
            HGDIOBJ old_src = SelectObject(src, image_bm);
            AlphaBlend(mem, 0, 0, tw, th, src, 0, 0, w, h, blend);
            SelectObject(src, old_src);
            BitBlt(dc, target->left, target->top, tw, th, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
        }
        // Any of the three creations may have failed, so each is released on its own test.
        if (src) DeleteDC(src);
        if (image_bm) DeleteObject(image_bm);
        if (section) DeleteObject(section);
    }
    DeleteDC(mem);
}

// Converts whatever the library loaded into something bmb_blend_image can draw. standard is a
// temporary made here and freed at the end; image stays the caller's.
int bmb_draw_image(HDC dc, BitmapButton* b, FIBITMAP* image, const RECT* rect) {
    const int w = (int)fi_GetWidth(image), h = (int)fi_GetHeight(image);
    POINT p = bmb_place(b, w, h, rect, 1);
    FIBITMAP* standard = nullptr;
    FIBITMAP* draw = image;
    const bool bpp32 = fi_GetBPP(image) == 32;
    FREE_IMAGE_TYPE type = fi_GetImageType(image);
    if (type == FIT_BITMAP) {
        if (bpp32) {
            // Premultiplies a copy, because the button keeps its image between paints and
            // repeating the step on it would darken it each time.
            standard = fi_Copy(image, 0, 0, w, h);
            if (standard) fi_PreMultiplyWithAlpha(standard);
            draw = standard;
        }
    } else {
        // Complex images are reduced to their magnitude, high-range colour is tone mapped, and
        // other types are scaled linearly to standard ones.
        if (type == FIT_COMPLEX) {
            FIBITMAP* channel = fi_GetComplexChannel(image, FICC_MAG);
            standard = channel ? fi_ConvertToStandardType(channel, TRUE) : nullptr;
            if (channel) fi_Unload(channel);
        } else if (type == FIT_RGBF || type == FIT_RGB16) {
            standard = fi_ToneMapping(image, FITMO_DRAGO03, 0.0, 0.0);
        } else {
            standard = fi_ConvertToStandardType(image, TRUE);
        }
        if (standard && bpp32) fi_PreMultiplyWithAlpha(standard);
        draw = standard;
    }
    if (draw) {
        RECT target{p.x, p.y, p.x + w, p.y + h};
        bmb_blend_image(dc, draw, &target, 255);
    }
    if (standard) fi_Unload(standard);
    return 1;
}

int bmb_disabled_name(const BitmapButton* b, char* out, size_t size) {
    if (b->image_file) {
        size_t len = strlen(b->image_file);
        // Two more bytes are needed, for the D and the terminator.
        if (len >= BMB_NAME_SIZE || len + 2 > size) return 0;  // a cut name would be another file
        const char* dot = util_path_extension(b->image_file);
        size_t stem = dot ? (size_t)(dot - b->image_file) : len;
        // The D goes in before the extension, or at the end without one: "save.png" becomes
        // "saveD.png".
        snprintf(out, size, "%.*sD%s", (int)stem, b->image_file, b->image_file + stem);
        return 1;
    }
    if (!bmb_image_dir[0]) return 0;
    return dir_name(out, size, b->bitmap_id, "D") ? 1 : 0;
}

// Returns 0 when there is no usable image, which sends bmb_paint_image on to the resource bitmaps.
// Loaded images stay in the button, so later paints do not read the file again.
int bmb_paint_png(HWND w, HDC dc, BitmapButton* b, int hot) {
    if (!b->image) {
        if (b->image_file) {
            b->image = bmb_load_image(b->image_file);
        } else if (bmb_image_dir[0]) {
            char path[BMB_NAME_SIZE];
            if (!dir_name(path, sizeof path, b->bitmap_id, "") || util_path_kind_exists(path) != 1) return 0;
            b->image = bmb_load_image(path);
        }
        if (!b->image) return 0;
    }
    RECT rc;
    GetClientRect(w, &rc);
    if (b->style & BMBS_SPLIT) rc.right -= BMB_SPLIT_WIDTH;
    if (!IsWindowEnabled(w)) {
        if (!b->disabled_image) {
            char name[BMB_NAME_SIZE];
            if (bmb_disabled_name(b, name, sizeof name) && util_path_kind_exists(name) == 1) {
                b->disabled_image = bmb_load_image(name);
            }
            if (!b->disabled_image) {
                // Without a disabled file, a greyed and lightened clone is made once and kept; the
                // normal image is left unchanged.
                b->disabled_image = fi_Clone(b->image);
                if (b->disabled_image) {
                    bmb_desaturate(b->disabled_image, 1);
                    fi_AdjustGamma(b->disabled_image, BMB_DISABLED_GAMMA);
                }
            }
        }
        if (b->disabled_image) bmb_draw_image(dc, b, b->disabled_image, &rc);
        return 1;
    }
    if (hot) {
        // fi_AdjustGamma changes the image in place, so hot paints brighten a throwaway clone. If
        // cloning fails, the plain image is drawn.
        FIBITMAP* bright = fi_Clone(b->image);
        if (bright) {
            fi_AdjustGamma(bright, BMB_HOT_GAMMA);
            bmb_draw_image(dc, b, bright, &rc);
            fi_Unload(bright);
            return 1;
        }
    }
    bmb_draw_image(dc, b, b->image, &rc);
    return 1;
}
