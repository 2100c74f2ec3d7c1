// PNG output of windows, the virtual screen and bitmaps (libpng), pixel copies for tests, and the test reset.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/win_internal.h"

using namespace win;

void win_reset_windows();
void win_reset_messages();
void win_reset_input();

namespace {

// Pixels of a window's rectangle out of its top-level surface (0x00RRGGBB, row by row). Caller holds g_mu.
bool window_pixels(HWND h, std::vector<uint32_t>& out, int* w_out, int* h_out) {
    Window* w = get_window(h);
    if (!w) return false;
    if (w == g_desktop) {
        auto s = compose_screen();
        out.assign(s->own.begin(), s->own.end());
        *w_out = s->w;
        *h_out = s->h;
        return true;
    }
    // A child's pixels are read from the surface it shares with its top-level window, at the
    // child's offset there.
    Window* top = toplevel_of(w);
    Surface& s = *top->surface;
    POINT o = window_origin_in_top(w);
    int ww = w->rect.right - w->rect.left, hh = w->rect.bottom - w->rect.top;
    // Starts all black, so parts of the window that fall outside the surface stay 0 and the result
    // still has the full width times height.
    out.assign((size_t)ww * hh, 0);
    for (int y = 0; y < hh; y++)
        for (int x = 0; x < ww; x++) {
            int sx = o.x + x, sy = o.y + y;
            if (sx >= 0 && sy >= 0 && sx < s.w && sy < s.h) out[(size_t)y * ww + x] = s.at(sx, sy) & 0xFFFFFF;
        }
    *w_out = ww;
    *h_out = hh;
    return true;
}

// Writes w times h pixels as 8-bit RGB and returns 1, or logs the reason and returns 0. The top
// byte of each pixel is ignored.
int write_png(const char* path, const uint32_t* px, int w, int h) {
    if (!path || w <= 0 || h <= 0) {
        log_line("PNG %s: nothing to write (%d x %d)", path ? path : "(null)", w, h);
        return 0;
    }
    FILE* f = fopen(path, "wb");
    if (!f) {
        log_line("PNG %s: cannot open for writing: %s", path, strerror(errno));
        return 0;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Built before setjmp, because a libpng error jumps back there and must not skip the
    // construction or destruction of a C++ object.
    std::vector<png_byte> row((size_t)w * 3);
    // Errors in the png_ calls below land here a second time, with setjmp returning nonzero. The
    // null checks come first because png_jmpbuf needs a valid structure.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        // A partly written file is removed, so a failed call leaves no broken PNG at the path.
        remove(path);
        log_line("PNG %s: write failed", path);
        return 0;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p = px[(size_t)y * w + x];
            // The bytes go out as red, green, blue: 0x00123456 becomes 12, 34, 56 in hexadecimal.
            row[(size_t)x * 3] = (png_byte)(p >> 16);
            row[(size_t)x * 3 + 1] = (png_byte)(p >> 8);
            row[(size_t)x * 3 + 2] = (png_byte)p;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only now, so a full disk can first show up as a failed
    // close; this counts as a failed write.
    if (fclose(f) != 0) {
        log_line("PNG %s: close failed: %s", path, strerror(errno));
        remove(path);
        return 0;
    }
    return 1;
}

}  // namespace

int win_png_write_window(HWND h, const char* path) {
    std::vector<uint32_t> px;
    int w = 0, ht = 0;
    {
        Lock lk;
        if (!window_pixels(h, px, &w, &ht)) {
            lk.unlock();
            log_line("PNG %s: no such window", path ? path : "(null)");
            return 0;
        }
    }
    // The pixels are a private copy, so the slow file output happens without holding the lock.
    return write_png(path, px.data(), w, ht);
}

int win_png_write_screen(const char* path) {
    std::shared_ptr<Surface> s;
    {
        Lock lk;
        ensure_desktop();
        s = compose_screen();
    }
    // compose_screen built a new surface for this call, so it can be read after the lock is
    // released.
    return write_png(path, s->own.data(), s->w, s->h);
}

int win_png_write_bitmap(HBITMAP bm, const char* path) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With no buffer and a zero bit count, GetDIBits only fills in the header, which gives the
    // size for the real read below.
    if (!GetDIBits(nullptr, bm, 0, 0, nullptr, &bi, DIB_RGB_COLORS)) {
        log_line("PNG %s: no such bitmap", path ? path : "(null)");
        return 0;
    }
    w = bi.bmiHeader.biWidth;
    h = bi.bmiHeader.biHeight;
    // A negative height asks for rows from the top down, the order write_png expects; a positive
    // one would give the picture upside down.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biBitCount = 32;
    px.resize((size_t)w * h);
    GetDIBits(nullptr, bm, 0, (UINT)h, px.data(), &bi, DIB_RGB_COLORS);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return write_png(path, px.data(), w, h);
}

// Reads a PNG into a malloc'd block of 0x00RRGGBB pixels, top row first. On success the caller
// owns the block and returns it through win_png_free; on failure the result is 0 and the outputs
// are left as they were.
int win_png_read(const char* path, uint32_t** pixels_out, int* width_out, int* height_out) {
    if (!path || !pixels_out || !width_out || !height_out) return 0;
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) return 0;
    // The bytes B, G, R, A read as one little-endian 32-bit value are 0xAARRGGBB, so masking off
    // the top byte later leaves the layout used elsewhere here.
    img.format = PNG_FORMAT_BGRA;
    size_t n = (size_t)img.width * img.height;
    uint32_t* px = (uint32_t*)malloc(n * 4 + 4);
    if (!px || !png_image_finish_read(&img, nullptr, px, 0, nullptr)) {
        free(px);
        png_image_free(&img);
        return 0;
    }
    for (size_t i = 0; i < n; i++) px[i] &= 0xFFFFFF;
    *pixels_out = px;
    *width_out = (int)img.width;
    *height_out = (int)img.height;
    return 1;
}

void win_png_free(uint32_t* pixels) {
    free(pixels);
}

// Returns the number of pixels the window needs, whether or not they were copied, so a first call
// with a null buffer gives the size. The copy is all or nothing: when max, counted in pixels, is
// too small, out is not touched. An unknown window gives 0.
int win_copy_window_pixels(HWND h, uint32_t* out, int max, int* w_out, int* h_out) {
    std::vector<uint32_t> px;
    int w = 0, ht = 0;
    Lock lk;
    if (!window_pixels(h, px, &w, &ht)) return 0;
    if (w_out) *w_out = w;
    if (h_out) *h_out = ht;
    if (out && (size_t)max >= px.size()) memcpy(out, px.data(), px.size() * 4);
    return (int)px.size();
}

int win_copy_screen_pixels(uint32_t* out, int max, int* w_out, int* h_out) {
    Lock lk;
    ensure_desktop();
    auto s = compose_screen();
    if (w_out) *w_out = s->w;
    if (h_out) *h_out = s->h;
    if (out && (size_t)max >= s->own.size()) memcpy(out, s->own.data(), s->own.size() * 4);
    return (int)s->own.size();
}

void win_test_reset() {
    win_reset_windows();
    win_reset_messages();
    win_reset_input();
    {
        // gdi_reset and font_reset are called with the lock held, unlike the other resets.
        Lock lk;
        gdi_reset();
        font_reset();
    }
    clipboard_reset();
    msgbox_reset();
    dialog_reset();
    filedlg_reset();
    help_reset();
    strings_reset();
    {}
    // Puts the screen back to a fixed size, so a size set by one test does not carry over to the
    // next.
    win_set_screen_size(1024, 768);
}
