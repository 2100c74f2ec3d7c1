// A memory DC over a top-down 32-bit DIB section for the drawing and text tests, with readers of its
// pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win.h"

constexpr COLORREF WHITE = RGB(255, 255, 255), BLACK = RGB(0, 0, 0);

struct Canvas {
    HDC dc = nullptr;
    HBITMAP bm = nullptr, old = nullptr;
    uint32_t* bits = nullptr;
    int w, h;
    Canvas(int w_, int h_, COLORREF fill = WHITE) : w(w_), h(h_) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(nullptr);
        bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&bits, nullptr, 0);
        old = (HBITMAP)SelectObject(dc, bm);
        HBRUSH b = CreateSolidBrush(fill);
        RECT r{0, 0, w, h};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
    // Rows of '#' (the colour given) and '.' (anything else) over a rectangle.
    std::vector<std::string> grid(int x0, int y0, int x1, int y1, COLORREF colour = BLACK) const {
        std::vector<std::string> v;
        for (int y = y0; y < y1; y++) {
            std::string s;
            for (int x = x0; x < x1; x++) s += at(x, y) == colour ? '#' : '.';
            v.push_back(s);
        }
        return v;
    }
    std::vector<uint32_t> snapshot() const { return std::vector<uint32_t>(bits, bits + (size_t)w * h); }
    // The bounding box of every pixel that is not white; empty when there is none.
    RECT ink() const {
        RECT b{w, h, -1, -1};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (at(x, y) != WHITE) {
                    b.left = std::min<LONG>(b.left, x), b.top = std::min<LONG>(b.top, y);
                    b.right = std::max<LONG>(b.right, x + 1), b.bottom = std::max<LONG>(b.bottom, y + 1);
                }
        if (b.right < 0) return RECT{0, 0, 0, 0};
        return b;
    }
    int count(COLORREF c) const {
        int n = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) n += at(x, y) == c;
        return n;
    }
};
