// Gradients and colours: the channel arithmetic, and the gradient's rows read back from a bitmap.
#include "ui/kit/gfx.h"

#include <gtest/gtest.h>

#include "platform/win/win.h"

namespace {

// A 32-bit memory surface cleared to one colour.
struct Surface {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    Surface(int width, int height, COLORREF fill) {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    ~Surface() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
};

const COLORREF MARK = RGB(1, 2, 3);

}  // namespace

TEST(GfxColours, DarkenLightenAndSteps) {
    struct Row {
        COLORREF in;
        int percent;
        COLORREF darker, lighter;
    } rows[] = {
        {RGB(200, 100, 0), 30, RGB(140, 70, 0), RGB(255, 130, 0)},
        {RGB(200, 100, 0), 100, RGB(0, 0, 0), RGB(255, 200, 0)},
        {RGB(200, 100, 0), 0, RGB(200, 100, 0), RGB(200, 100, 0)},
        {RGB(255, 255, 255) | 0xFF000000u, 25, RGB(192, 192, 192), RGB(255, 255, 255)},  // top byte ignored
        {RGB(3, 9, 10), 50, RGB(2, 5, 5), RGB(4, 13, 15)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.in << " " << std::dec << r.percent);
        EXPECT_EQ(gfx_darken(r.in, r.percent), r.darker);
        EXPECT_EQ(gfx_lighten(r.in, r.percent), r.lighter);
    }

    float red = 9, green = 9, blue = 9;
    EXPECT_EQ(gfx_colour_steps(10, RGB(0, 255, 100), RGB(255, 0, 100), &red, &green, &blue), 1);
    EXPECT_FLOAT_EQ(red, 25.5f);
    EXPECT_FLOAT_EQ(green, -25.5f);
    EXPECT_FLOAT_EQ(blue, 0.0f);
    // A count of 0 or below has no steps: all three zero, never an infinity or a reversed direction.
    for (int count : {0, -1, -255}) {
        SCOPED_TRACE(count);
        red = green = blue = 9;
        EXPECT_EQ(gfx_colour_steps(count, RGB(0, 0, 0), RGB(255, 255, 255), &red, &green, &blue), 0);
        EXPECT_EQ(red, 0.0f);
        EXPECT_EQ(green, 0.0f);
        EXPECT_EQ(blue, 0.0f);
    }
}

TEST(GfxGradient, RowsFollowTheTruncatedSums) {
    // 255 rows from black to white: row k has grey k (steps of exactly 1.0).
    {
        Surface s(4, 300, MARK);
        RECT r{0, 0, 4, 255};
        gfx_vertical_gradient(s.dc, &r, RGB(0, 0, 0), RGB(255, 255, 255), 0);
        for (int k = 0; k < 255; ++k) ASSERT_EQ(s.at(2, k), RGB(k, k, k)) << "row " << k;
        EXPECT_EQ(s.at(2, 255), MARK);
    }
    // 10 rows from 0 to 255, starting at y 7: truncated float sums of 25.5, down to the bottom edge.
    {
        Surface s(6, 30, MARK);
        RECT r{1, 7, 5, 17};
        gfx_vertical_gradient(s.dc, &r, RGB(0, 0, 0), RGB(255, 255, 255), 0);
        const int want[] = {0, 25, 51, 76, 102, 127, 153, 178, 204, 229};
        for (int k = 0; k < 10; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(s.at(1, 7 + k), RGB(want[k], want[k], want[k]));
            EXPECT_EQ(s.at(4, 7 + k), RGB(want[k], want[k], want[k]));
            EXPECT_EQ(s.at(0, 7 + k), MARK);
            EXPECT_EQ(s.at(5, 7 + k), MARK);  // the right end is excluded
        }
        EXPECT_EQ(s.at(2, 6), MARK);
        EXPECT_EQ(s.at(2, 17), MARK);
    }
}

TEST(GfxGradient, CutCornersAndEmptyRectangles) {
    Surface s(20, 20, MARK);
    RECT r{2, 2, 12, 12};
    gfx_vertical_gradient(s.dc, &r, RGB(100, 0, 0), RGB(0, 0, 100), GFX_CUT_TOP | GFX_CUT_BOTTOM);
    // The top row is the from colour, one pixel shorter on the left and two on the right.
    EXPECT_EQ(s.at(2, 2), MARK);
    EXPECT_EQ(s.at(3, 2), RGB(100, 0, 0));
    EXPECT_EQ(s.at(9, 2), RGB(100, 0, 0));
    EXPECT_EQ(s.at(10, 2), MARK);
    // The body rows are full width; the second row has taken one step.
    EXPECT_EQ(s.at(2, 3), RGB(90, 0, 10));
    EXPECT_EQ(s.at(11, 3), RGB(90, 0, 10));
    // The bottom row is cut the same way, in the colour reached.
    EXPECT_EQ(s.at(2, 11), MARK);
    EXPECT_EQ(s.at(3, 11), RGB(10, 0, 90));
    EXPECT_EQ(s.at(10, 11), MARK);

    // Zero and negative heights paint nothing.
    Surface e(10, 10, MARK);
    RECT none{1, 5, 9, 5};
    gfx_vertical_gradient(e.dc, &none, RGB(0, 0, 0), RGB(255, 255, 255), GFX_CUT_TOP);
    RECT upside{1, 6, 9, 2};
    gfx_vertical_gradient(e.dc, &upside, RGB(0, 0, 0), RGB(255, 255, 255), 0);
    gfx_gradient(e.dc, &none, RGB(0, 0, 0), RGB(255, 255, 255), GFX_DIR_DOWN);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) ASSERT_EQ(e.at(x, y), MARK) << x << "," << y;
    }
}

TEST(GfxGradient, DirectionsAndPatterns) {
    struct Row {
        int direction;
        POINT first, last;  // pixel of the from colour, pixel one step short of the to colour
    } rows[] = {
        {GFX_DIR_DOWN, {3, 0}, {3, 9}},
        {GFX_DIR_UP, {3, 9}, {3, 0}},
        {GFX_DIR_RIGHT, {0, 3}, {9, 3}},
        {GFX_DIR_LEFT, {9, 3}, {0, 3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.direction);
        Surface s(10, 10, MARK);
        RECT all{0, 0, 10, 10};
        gfx_gradient(s.dc, &all, RGB(0, 0, 0), RGB(200, 0, 0), r.direction);
        EXPECT_EQ(s.at(r.first.x, r.first.y), RGB(0, 0, 0));
        EXPECT_EQ(s.at(r.last.x, r.last.y), RGB(180, 0, 0));
    }
    Surface s(10, 10, MARK);
    RECT all{0, 0, 10, 10};
    gfx_gradient(s.dc, &all, RGB(0, 0, 0), RGB(200, 0, 0), 4);  // unknown direction: nothing
    EXPECT_EQ(s.at(5, 5), MARK);

    // 260: the second colour everywhere, the top third (3 rows of 9) a gradient from the colour.
    Surface p(9, 9, MARK);
    RECT pr{0, 0, 9, 9};
    gfx_fill_pattern(p.dc, &pr, 260, RGB(0, 90, 0), RGB(0, 0, 90));
    EXPECT_EQ(p.at(4, 0), RGB(0, 90, 0));
    EXPECT_EQ(p.at(4, 2), RGB(0, 30, 60));
    EXPECT_EQ(p.at(4, 3), RGB(0, 0, 90));
    // 265: the right two thirds (6 columns), leftward from the right edge.
    gfx_fill_pattern(p.dc, &pr, 265, RGB(60, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(p.at(8, 4), RGB(60, 0, 0));
    EXPECT_EQ(p.at(3, 4), RGB(10, 0, 0));
    EXPECT_EQ(p.at(2, 4), RGB(0, 0, 0));
    // Any other code fills with the colour.
    gfx_fill_pattern(p.dc, &pr, 7, RGB(7, 7, 7), RGB(0, 0, 0));
    EXPECT_EQ(p.at(0, 0), RGB(7, 7, 7));
}

TEST(GfxTransparent, LeavesTheTransparentColourUntouched) {
    // A 4 x 4 bitmap: blue background with a red 2 x 2 square at (1, 1).
    const COLORREF blue = RGB(0, 0, 200), red = RGB(220, 10, 10), green = RGB(0, 160, 0);
    HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
    {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x)
                SetPixel(dc, x, y, (x == 1 || x == 2) && (y == 1 || y == 2) ? red : blue);
        }
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    struct Row {
        const char* what;
        int width, height;
        COLORREF transparent;
        POINT red_at, green_at;
    } rows[] = {
        {"own size, named colour", 0, 0, blue, {2, 2}, {1, 1}},
        {"own size, top-left pixel's colour", 0, 0, 0, {3, 3}, {4, 1}},
        {"stretched twice", 8, 8, blue, {5, 5}, {1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Surface s(12, 12, green);
        EXPECT_EQ(gfx_draw_transparent(s.dc, 1, 1, r.width, r.height, bitmap, r.transparent), 1);
        EXPECT_EQ(s.at(r.red_at.x, r.red_at.y), red);
        EXPECT_EQ(s.at(r.green_at.x, r.green_at.y), green);
        EXPECT_EQ(s.at(11, 11), green);
    }
    // The bitmap itself is unchanged.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(GetPixel(dc, 0, 0), blue);
    EXPECT_EQ(GetPixel(dc, 1, 1), red);
    SelectObject(dc, old);
    DeleteDC(dc);
    Surface s(4, 4, green);
    EXPECT_EQ(gfx_draw_transparent(s.dc, 0, 0, 0, 0, nullptr, 0), 0);
    DeleteObject(bitmap);
}
