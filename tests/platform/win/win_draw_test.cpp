// Raster drawing: pixel tables for lines, pens, XOR, focus rectangles, fills, shapes, clipping, region
// scrolls, blits with masks, stretch blits, alpha blending, the 8-bit screen, the built-in font and DIBs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/win.h"
#include "tests/platform/win/win_canvas.h"

namespace {

// Checks the software GDI layer by drawing on small surfaces and comparing single pixels or whole
// character grids with hand-worked tables. Most tests draw through a Canvas's device context and
// read the result back with at, grid or snapshot; the 8-bit and DIB tests use a window's or a
// memory context instead. The fixture holds no data of its own, but calls win_test_reset before
// and after each test because window classes and the screen depth are global. Within a test, a
// selected pen, brush, font or bitmap is swapped out before it is deleted, since deleting a
// selected object is expected to fail.
class Draw : public ::testing::Test {
protected:
    void SetUp() override { win_test_reset(); }
    void TearDown() override { win_test_reset(); }
};

TEST_F(Draw, LinesLeaveOutTheirEndPoint) {
    struct Case {
        POINT a, b;
        std::vector<std::string> expected;
    };
    // The right-to-left case shows that the missing pixel follows the direction of drawing: from x
    // = 4 to x = 0 the pixels 4, 3, 2 and 1 are set and 0 stays empty, giving ".####".
    const Case cases[] = {
        {{0, 0}, {4, 0}, {"####.", ".....", "....."}}, {{4, 2}, {0, 2}, {".....", ".....", ".####"}},
        {{0, 0}, {3, 3}, {"#....", ".#...", "..#.."}}, {{1, 0}, {1, 3}, {".#...", ".#...", ".#..."}},
        {{2, 1}, {2, 1}, {".....", ".....", "....."}},  // a zero-length line draws nothing
    };
    for (const Case& c : cases) {
        Canvas cv(5, 3);
        MoveToEx(cv.dc, c.a.x, c.a.y, nullptr);
        LineTo(cv.dc, c.b.x, c.b.y);
        EXPECT_EQ(cv.grid(0, 0, 5, 3), c.expected)
            << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
        // The current position moves to the full end point although that pixel was not drawn, so a
        // chain of LineTo calls has neither gaps nor doubled pixels at its joints.
        POINT cur;
        GetCurrentPositionEx(cv.dc, &cur);
        EXPECT_EQ(cur.x, c.b.x);
    }
}

TEST_F(Draw, HugeCoordinatesCostWhatTheSurfaceCosts) {
    // A line of two billion pixels across a small canvas draws the part that shows, and returns.
    Canvas cv(6, 3);
    // The span of 2,000,000,000 still fits a signed 32-bit int, whose limit is 2,147,483,647.
    // Stepping through it pixel by pixel would make the test crawl, so the line has to be clipped
    // to the surface first.
    MoveToEx(cv.dc, -1000000000, 1, nullptr);
    LineTo(cv.dc, 1000000000, 1);
    EXPECT_EQ(cv.grid(0, 0, 6, 3), (std::vector<std::string>{"......", "######", "......"}));
    Canvas src(2, 2, RGB(0, 0, 255));
    // The target runs from -100000 to 99999 on both axes, so the canvas lies near the middle of a
    // huge scaled image. The source is one solid blue, so any correct mapping gives blue at (5,
    // 2).
    ASSERT_TRUE(StretchBlt(cv.dc, -100000, -100000, 200000, 200000, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(cv.at(5, 2), RGB(0, 0, 255));
    // 100000 x 100000 is 10,000,000,000 pixels, more than a 32-bit count can hold, so the request
    // must come back as null instead of wrapping round to a small allocation.
    EXPECT_EQ(CreateCompatibleBitmap(cv.dc, 100000, 100000), nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "Big";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND top = CreateWindowEx(0, "Big", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The requested 1 << 30 is cut down to WIN_MAX_WINDOW_SIZE on both axes, which the client
    // rectangle below reports.
    HWND h = CreateWindowEx(0, "Big", "", WS_CHILD, 0, 0, 1 << 30, 1 << 30, top, nullptr, nullptr, nullptr);
    RECT r;
    GetClientRect(h, &r);  // a child: no surface of its own is made for it
    EXPECT_EQ(r.right, WIN_MAX_WINDOW_SIZE);
    EXPECT_EQ(r.bottom, WIN_MAX_WINDOW_SIZE);
    DestroyWindow(top);
}

TEST_F(Draw, PenPatterns) {
    struct Case {
        const char* what;
        HPEN pen;
        int bkmode;
        // The line runs from 0 to 11, so the twelfth character is '.' in each row: the end point
        // is left out whatever the pen style.
        std::string expected;  // 12 pixels; 'o' the background colour
    };
    LOGBRUSH lb{BS_SOLID, BLACK, 0};
    // Dots are two pixels on and two off, dashes six on and two off, so the dash restarts at x = 8
    // and shows "###" before the line ends. OPAQUE fills the gaps of a dotted pen with the
    // background colour, but the alternate pen leaves its gaps untouched even in that mode. All
    // the pens are created here, and the loop deletes each one after use.
    const Case cases[] = {
        {"solid", CreatePen(PS_SOLID, 1, BLACK), TRANSPARENT, "###########."},
        {"dot transparent", CreatePen(PS_DOT, 1, BLACK), TRANSPARENT, "##..##..##.."},
        {"dot opaque", CreatePen(PS_DOT, 1, BLACK), OPAQUE, "##oo##oo##o."},
        {"dash", CreatePen(PS_DASH, 1, BLACK), TRANSPARENT, "######..###."},
        {"alternate", ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr), OPAQUE, "#.#.#.#.#.#."},
        {"null", CreatePen(PS_NULL, 1, BLACK), OPAQUE, "............"},
    };
    for (const Case& c : cases) {
        Canvas cv(12, 1);
        SetBkColor(cv.dc, RGB(0, 0, 255));
        SetBkMode(cv.dc, c.bkmode);
        HGDIOBJ old = SelectObject(cv.dc, c.pen);
        MoveToEx(cv.dc, 0, 0, nullptr);
        LineTo(cv.dc, 11, 0);
        std::string got;
        for (int x = 0; x < 12; x++) {
            COLORREF p = cv.at(x, 0);
            got += p == BLACK ? '#' : p == RGB(0, 0, 255) ? 'o' : '.';
        }
        EXPECT_EQ(got, c.expected) << c.what;
        // The pen has to leave the context before DeleteObject, otherwise the deletion is refused
        // and the expectation below fails.
        SelectObject(cv.dc, old);
        EXPECT_TRUE(DeleteObject(c.pen));
    }
}

TEST_F(Draw, XorAndFocusRectanglesDrawnTwiceGiveBackTheImage) {
    Canvas cv(20, 12);
    // Some content first.
    HBRUSH b = CreateSolidBrush(RGB(10, 200, 30));
    RECT r{3, 3, 15, 9};
    FillRect(cv.dc, &r, b);
    DeleteObject(b);
    // Taken after the fill, so that the XOR line crosses both white and coloured pixels and has to
    // restore both.
    auto before = cv.snapshot();
    HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(cv.dc, pen);
    int rop = SetROP2(cv.dc, R2_XORPEN);
    EXPECT_EQ(rop, R2_COPYPEN);
    // XOR with the same value twice cancels out, provided both passes start at the same point so
    // that the dots fall on the same pixels. The check inside the first pass makes sure something
    // was really drawn; without it, a LineTo that does nothing would pass.
    for (int i = 0; i < 2; i++) {
        MoveToEx(cv.dc, 5, 1, nullptr);
        LineTo(cv.dc, 5, 11);
        if (i == 0) {
            EXPECT_NE(cv.snapshot(), before);
        }
    }
    EXPECT_EQ(cv.snapshot(), before);
    SetROP2(cv.dc, rop);
    SelectObject(cv.dc, old);
    DeleteObject(pen);
    RECT f{2, 2, 12, 8};
    DrawFocusRect(cv.dc, &f);
    // Every other pixel of the edge, the inside untouched.
    EXPECT_NE(cv.at(2, 2), WHITE);
    EXPECT_EQ(cv.at(3, 2), WHITE);
    EXPECT_EQ(cv.at(6, 5), RGB(10, 200, 30));
    DrawFocusRect(cv.dc, &f);
    EXPECT_EQ(cv.snapshot(), before);
    // Inverting takes each channel from 255, so (10, 200, 30) becomes (245, 55, 225), and a second
    // inversion restores it.
    InvertRect(cv.dc, &r);
    EXPECT_EQ(cv.at(4, 4), RGB(245, 55, 225));
    InvertRect(cv.dc, &r);
    EXPECT_EQ(cv.snapshot(), before);
}

TEST_F(Draw, RectanglesEllipsesAndFrames) {
    Canvas cv(8, 7);
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    HGDIOBJ ob = SelectObject(cv.dc, grey);
    // The right and bottom edges are exclusive: 1, 1, 6, 5 covers columns 1 to 5 and rows 1 to 4.
    Rectangle(cv.dc, 1, 1, 6, 5);
    // Outline on (1,1)..(5,4), grey inside.
    EXPECT_EQ(cv.grid(0, 0, 8, 6), (std::vector<std::string>{"........", ".#####..", ".#...#..", ".#...#..",
                                                             ".#####..", "........"}));
    // The grid marks black pixels with '#' and shows the grey fill as '.', so the fill needs its
    // own colour check here.
    EXPECT_EQ(cv.at(3, 2), RGB(128, 128, 128));
    SelectObject(cv.dc, ob);
    DeleteObject(grey);

    Canvas e(9, 7);
    Ellipse(e.dc, 0, 0, 9, 7);
    EXPECT_EQ(e.grid(0, 0, 9, 7),
              (std::vector<std::string>{"...###...", ".##...##.", "#.......#", "#.......#", "#.......#",
                                        ".##...##.", "...###..."}));
    Canvas s(5, 5);
    // Despite its name, this variable holds the brush that was selected before. The red brush is
    // owned by no variable; it comes back from the SelectObject call at the end of this block,
    // which hands it straight to DeleteObject.
    HGDIOBJ red = SelectObject(s.dc, CreateSolidBrush(RGB(255, 0, 0)));
    Ellipse(s.dc, 1, 1, 4, 4);  // a 3 x 3 box: a plus, its centre filled with the brush
    EXPECT_EQ(s.grid(0, 0, 5, 5), (std::vector<std::string>{".....", "..#..", ".#.#.", "..#..", "....."}));
    EXPECT_EQ(s.at(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(s.at(1, 1), WHITE);
    DeleteObject(SelectObject(s.dc, red));

    Canvas fr(6, 4);
    RECT r{0, 0, 6, 4};
    FrameRect(fr.dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(fr.grid(0, 0, 6, 4), (std::vector<std::string>{"######", "#....#", "#....#", "######"}));
    // A system colour brush given as COLOR_x + 1.
    RECT in{1, 1, 5, 3};
    // The offset of one keeps system colour 0 from looking like a null brush handle. The rectangle
    // is the inside of the frame just drawn.
    FillRect(fr.dc, &in, (HBRUSH)(COLOR_BTNSHADOW + 1));
    EXPECT_EQ(fr.at(2, 2), GetSysColor(COLOR_BTNSHADOW));
}

TEST_F(Draw, ClipRectanglesAndViewportOrigin) {
    Canvas cv(10, 4);
    EXPECT_EQ(IntersectClipRect(cv.dc, 2, 0, 8, 4), SIMPLEREGION);
    // Cutting columns 4 and 5 out of 2 to 7 leaves two separate pieces, which is why the result
    // changes from SIMPLEREGION to COMPLEXREGION. The fill below then reaches columns 2, 3, 6 and
    // 7.
    EXPECT_EQ(ExcludeClipRect(cv.dc, 4, 0, 6, 4), COMPLEXREGION);
    RECT all{0, 0, 10, 4};
    FillRect(cv.dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(cv.grid(0, 0, 10, 1), (std::vector<std::string>{"..##..##.."}));
    RECT box;
    // The box is the bounding rectangle of the clip, so it spans 2 to 8 and includes the excluded
    // hole.
    EXPECT_EQ(GetClipBox(cv.dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.right, 8);
    SelectClipRgn(cv.dc, nullptr);
    // Logical (0, 0) now lands on device pixel (3, 1). Reading the pixel back at (3, 1) once the
    // origin is reset proves that the offset was applied to the drawing, not merely cancelled by
    // the same offset in GetPixel.
    SetViewportOrgEx(cv.dc, 3, 1, nullptr);
    SetPixel(cv.dc, 0, 0, RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(cv.dc, 0, 0), RGB(255, 0, 0));
    SetViewportOrgEx(cv.dc, 0, 0, nullptr);
    EXPECT_EQ(GetPixel(cv.dc, 3, 1), RGB(255, 0, 0));
    // The canvas is 10 wide, so x = 10 is the first column outside it.
    EXPECT_EQ(GetPixel(cv.dc, 10, 0), CLR_INVALID);
    // SaveDC/RestoreDC bring back the clip and the colours.
    int level = SaveDC(cv.dc);
    IntersectClipRect(cv.dc, 0, 0, 1, 1);
    SetTextColor(cv.dc, RGB(1, 2, 3));
    ASSERT_TRUE(RestoreDC(cv.dc, level));
    EXPECT_EQ(GetTextColor(cv.dc), BLACK);
    EXPECT_EQ(GetClipBox(cv.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 10);
}

TEST_F(Draw, ScrollOfARegionReportsTheUncoveredStrip) {
    Canvas cv(4, 10);
    // Row y gets grey level 10 * y.
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 4; x++) SetPixel(cv.dc, x, y, RGB(10 * y, 10 * y, 10 * y));
    struct Case {
        int dy;
        RECT scroll;
        RECT strip;
        int moved_row, from_row;
    };
    // With dy = -3 over rows 0 to 8, row 0 receives row 3 and rows 6 to 8 have no source left, so
    // they form the strip. With dy = 2 over rows 1 to 8, row 8 receives row 6 and rows 1 and 2 are
    // uncovered.
    const Case cases[] = {
        {-3, {0, 0, 4, 9}, {0, 6, 4, 9}, 0, 3},  // scroll up: the strip at the bottom of the area
        {2, {0, 1, 4, 9}, {0, 1, 4, 3}, 8, 6},   // scroll down: the strip at the top
    };
    for (const Case& c : cases) {
        Canvas t(4, 10);
        // Each case scrolls a fresh copy, so the second does not start from rows the first has
        // moved.
        BitBlt(t.dc, 0, 0, 4, 10, cv.dc, 0, 0, SRCCOPY);
        RECT upd;
        ASSERT_TRUE(ScrollDC(t.dc, 0, c.dy, &c.scroll, &c.scroll, nullptr, &upd));
        EXPECT_TRUE(EqualRect(&upd, &c.strip))
            << upd.left << "," << upd.top << "," << upd.right << "," << upd.bottom;
        EXPECT_EQ(t.at(1, c.moved_row), RGB(10 * c.from_row, 10 * c.from_row, 10 * c.from_row));
        EXPECT_EQ(t.at(1, 9), RGB(90, 90, 90));  // outside the area: untouched
    }
}

TEST_F(Draw, MaskBlitsLeaveTheTransparentColour) {
    // The classic transparent draw: a mono mask from the bitmap's key colour, SRCAND it, then SRCPAINT
    // the bitmap with its key colour turned black.
    const COLORREF key = RGB(255, 0, 255), ink = RGB(0, 0, 200);
    Canvas src(4, 1);
    SetPixel(src.dc, 0, 0, key);
    SetPixel(src.dc, 1, 0, ink);
    SetPixel(src.dc, 2, 0, ink);
    SetPixel(src.dc, 3, 0, key);
    HDC mdc = CreateCompatibleDC(src.dc);
    HBITMAP mask = CreateBitmap(4, 1, 1, 1, nullptr);
    HGDIOBJ om = SelectObject(mdc, mask);
    // A memory context takes its depth from the bitmap selected into it, so this holds only after
    // the mask is selected.
    EXPECT_EQ(GetDeviceCaps(mdc, BITSPIXEL), 1);
    // A colour to mono blit turns pixels equal to the source context's background colour into 1
    // and the others into 0, so the key must be set before the blit.
    SetBkColor(src.dc, key);
    BitBlt(mdc, 0, 0, 4, 1, src.dc, 0, 0, SRCCOPY);  // key -> white (1), the rest black (0)
    EXPECT_EQ(GetPixel(mdc, 0, 0), WHITE);
    EXPECT_EQ(GetPixel(mdc, 1, 0), BLACK);
    Canvas dst(4, 1, RGB(30, 160, 90));
    // Going from mono to colour, the destination context supplies the colours: 1 becomes its
    // background and 0 its text colour. With white and black, SRCAND keeps the destination under
    // key pixels and clears it to black where ink will go.
    SetBkColor(dst.dc, WHITE);
    SetTextColor(dst.dc, BLACK);
    BitBlt(dst.dc, 0, 0, 4, 1, mdc, 0, 0, SRCAND);
    // Black out the key colour in the source (mask inverted onto it), then paint it over.
    SetBkColor(src.dc, WHITE);
    SetTextColor(src.dc, BLACK);
    BitBlt(src.dc, 0, 0, 4, 1, mdc, 0, 0, 0x00220326);  // DSna: dest AND NOT source
    EXPECT_EQ(src.at(0, 0), BLACK);
    // OR works because one side is black at each pixel: pixel 0 is (30, 160, 90) OR black, and
    // pixel 1 is black OR ink.
    BitBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, SRCPAINT);
    EXPECT_EQ(dst.at(0, 0), RGB(30, 160, 90));
    EXPECT_EQ(dst.at(1, 0), ink);
    EXPECT_EQ(dst.at(3, 0), RGB(30, 160, 90));
    SelectObject(mdc, om);
    DeleteObject(mask);
    DeleteDC(mdc);
}

TEST_F(Draw, StretchAndPatternBlits) {
    Canvas src(2, 2);
    SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
    SetPixel(src.dc, 1, 1, RGB(0, 0, 255));
    Canvas dst(4, 4);
    // Each source pixel becomes a 2 x 2 block, so (1, 1) still comes from source (0, 0), (2, 1)
    // from the white (1, 0) and (3, 3) from the blue (1, 1).
    StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY);
    EXPECT_EQ(dst.at(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(dst.at(2, 1), WHITE);
    EXPECT_EQ(dst.at(3, 3), RGB(0, 0, 255));
    HBRUSH b = CreateSolidBrush(RGB(0, 255, 0));
    HGDIOBJ ob = SelectObject(dst.dc, b);
    PatBlt(dst.dc, 0, 0, 2, 1, PATCOPY);
    EXPECT_EQ(dst.at(1, 0), RGB(0, 255, 0));
    // The destination is green from the PATCOPY above, so inverting (0, 255, 0) gives (255, 0,
    // 255); the selected brush plays no part.
    PatBlt(dst.dc, 0, 0, 1, 1, DSTINVERT);
    EXPECT_EQ(dst.at(0, 0), RGB(255, 0, 255));
    PatBlt(dst.dc, 0, 3, 1, 1, BLACKNESS);
    EXPECT_EQ(dst.at(0, 3), BLACK);
    SelectObject(dst.dc, ob);
    DeleteObject(b);
}

TEST_F(Draw, AlphaBlendValues) {
    struct Case {
        const char* what;
        uint32_t src;  // 0xAARRGGBB, premultiplied when per pixel
        BYTE constant;
        bool per_pixel;
        COLORREF dst, expected;
    };
    // The result is source plus destination times (255 - alpha) / 255, rounded. For "half alpha"
    // the red 64 is added as it stands because it is premultiplied, and blue is 200 * 127 / 255 =
    // 99.6, so 100. For "both" the constant 128 scales the source's green and alpha to 128,
    // leaving 255 * 127 / 255 = 127 of the red. The constant-only cases have a zero alpha byte,
    // which must be ignored without AC_SRC_ALPHA.
    const Case cases[] = {
        {"opaque copy", 0xFF102030, 255, true, RGB(200, 200, 200), RGB(0x10, 0x20, 0x30)},
        {"transparent pixel", 0x00000000, 255, true, RGB(200, 100, 50), RGB(200, 100, 50)},
        {"half alpha", 0x80400000, 255, true, RGB(0, 0, 200), RGB(64, 0, 100)},
        {"constant half", 0x00FF0000, 128, false, RGB(0, 0, 0), RGB(128, 0, 0)},
        {"constant zero", 0x00FF0000, 0, false, RGB(9, 9, 9), RGB(9, 9, 9)},
        {"both", 0xFF00FF00, 128, true, RGB(255, 0, 0), RGB(127, 128, 0)},
    };
    for (const Case& c : cases) {
        Canvas src(1, 1), dst(1, 1, c.dst);
        // Written straight into the pixel memory because a COLORREF carries no alpha and orders
        // its channels the other way round.
        src.bits[0] = c.src;
        BLENDFUNCTION bf{AC_SRC_OVER, 0, c.constant, (BYTE)(c.per_pixel ? AC_SRC_ALPHA : 0)};
        ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, bf));
        EXPECT_EQ(dst.at(0, 0), c.expected) << c.what;
    }
    Canvas src(2, 2), dst(2, 2);
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Starting at (1, 1), a 2 x 2 source would reach column and row 2 of a bitmap that ends at 1;
    // the call fails instead of clipping.
    EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 1, 1, 2, 2, bf));  // source outside its bitmap
}

TEST_F(Draw, EightBitScreenUsesNearestColours) {
    HWND h = nullptr;
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "Plain";
    ASSERT_TRUE(RegisterClass(&wc));
    // The depth is set before the window and its context exist, so both start out on the 8-bit
    // screen.
    win_set_screen_bpp(8);
    h = CreateWindowEx(0, "Plain", "", WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(h);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
    EXPECT_EQ(GetNearestColor(dc, RGB(250, 5, 5)), RGB(255, 0, 0));
    EXPECT_EQ(GetNearestColor(dc, RGB(192, 192, 192)), RGB(192, 192, 192));
    // The colour is matched to the palette when it is stored, so reading it back gives the nearest
    // entry, not the colour passed in.
    SetPixel(dc, 1, 1, RGB(250, 5, 5));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
    ReleaseDC(h, dc);
    win_set_screen_bpp(32);
    // A context fetched after the switch reports the new depth even though the window was created
    // under the old one.
    dc = GetDC(h);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_EQ(GetNearestColor(dc, RGB(250, 5, 5)), RGB(250, 5, 5));
    ReleaseDC(h, dc);
}

TEST_F(Draw, BuiltInFontMetricsAndText) {
    Canvas cv(40, 16);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(cv.dc, &tm));
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAscent, 10);
    EXPECT_EQ(tm.tmExternalLeading, 0);
    SIZE sz;
    ASSERT_TRUE(GetTextExtentPoint32(cv.dc, "Ready", 5, &sz));
    // Five characters at 6 pixels each; the height equals tmHeight.
    EXPECT_EQ(sz.cx, 30);
    EXPECT_EQ(sz.cy, 13);
    // Opaque and clipped: the rectangle takes the background, the text stops at its edge.
    SetBkColor(cv.dc, RGB(0, 0, 128));
    SetTextColor(cv.dc, WHITE);
    RECT r{0, 0, 15, 13};
    ExtTextOut(cv.dc, 2, 0, ETO_OPAQUE | ETO_CLIPPED, &r, "MMMMMM", 6, nullptr);
    EXPECT_EQ(cv.at(0, 12), RGB(0, 0, 128));
    // The opaque rectangle has turned this area dark blue, so a white pixel in it can only be
    // text.
    bool ink_inside = false;
    for (int y = 0; y < 13; y++)
        for (int x = 0; x < 15; x++) ink_inside |= cv.at(x, y) == WHITE;
    EXPECT_TRUE(ink_inside);
    for (int y = 0; y < 16; y++)
        for (int x = 15; x < 40; x++) ASSERT_EQ(cv.at(x, y), WHITE) << x << "," << y;  // nothing beyond
    // Transparent mode leaves the cells alone; bold keeps the cell size.
    Canvas t(12, 13);
    SetBkMode(t.dc, TRANSPARENT);
    TextOut(t.dc, 0, 0, "ii", 2);
    EXPECT_EQ(t.at(0, 0), WHITE);
    LOGFONT lf;
    // GetObject returns the number of bytes it filled in. Starting from the stock font's
    // description means that the weight is the one thing that differs in the new font.
    ASSERT_EQ(GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), (int)sizeof lf);
    lf.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirect(&lf);
    HGDIOBJ of = SelectObject(t.dc, bold);
    GetTextMetrics(t.dc, &tm);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    EXPECT_EQ(tm.tmHeight, 13);
    SelectObject(t.dc, of);
    DeleteObject(bold);
}

TEST_F(Draw, DibBitsAndMonochromeBitmaps) {
    // A bottom-up DIB: row 0 of the memory is the bottom row of the image.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 2;
    bi.bmiHeader.biHeight = 2;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    uint32_t* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&bits, nullptr, 0);
    ASSERT_TRUE(bm && bits);
    HGDIOBJ old = SelectObject(dc, bm);
    // A positive biHeight means bottom-up, so y = 1, the lower of the two rows, is the first in
    // memory. The pixel value has red in bits 16 to 23, whereas a COLORREF keeps it in the lowest
    // byte.
    SetPixel(dc, 0, 1, RGB(255, 0, 0));
    EXPECT_EQ(bits[0], 0x00FF0000u);
    BITMAP info;
    ASSERT_EQ(GetObject(bm, sizeof info, &info), (int)sizeof info);
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(info.bmBits, (void*)bits);
    // The refused deletion must leave the bitmap intact, because the same handle is deselected and
    // then deleted successfully below. The memory behind bits belongs to the bitmap and must not
    // be used after that.
    EXPECT_FALSE(DeleteObject(bm));  // still selected
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_FALSE(DeleteObject(bm));  // gone
    // Mono bitmaps: rows of 16-bit aligned bits, 1 white.
    const BYTE rows[4] = {0xA0, 0x00, 0x40, 0x00};
    HBITMAP mono = CreateBitmap(3, 2, 1, 1, rows);
    old = SelectObject(dc, mono);
    EXPECT_EQ(GetPixel(dc, 0, 0), WHITE);
    EXPECT_EQ(GetPixel(dc, 1, 0), BLACK);
    EXPECT_EQ(GetPixel(dc, 1, 1), WHITE);
    SelectObject(dc, old);
    DeleteObject(mono);
    DeleteDC(dc);
    // A 24-bit device bitmap is refused with null, so callers have to check the handle.
    EXPECT_EQ(CreateBitmap(4, 4, 1, 24, nullptr), nullptr);
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));  // stock objects stay
    EXPECT_TRUE(GetObject(GetStockObject(BLACK_PEN), 0, nullptr) == 0);
}

}  // namespace
