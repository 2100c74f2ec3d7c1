// PNG output: a window and the screen read back equal their pixels; a demo scene for the gallery that uses
// every kind of drawing the user interface needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win.h"
#include "tests/platform/win/win_gallery.h"

namespace {

// Paints a scene with many kinds of GDI drawing, saves it as PNG and checks that the file reads
// back pixel for pixel. demo_proc draws the window, using paint_rows for the list that these
// strings fill; a first byte of 1 marks a rule and 7 a red line. The test pumps so that the scene
// is painted, saves the window and the screen through the gallery, and compares both with pixels
// copied from the window system. A last case checks that failed writes return 0 and are logged.
const char* k_rows[] = {"alice      127.0.0.1   10:02:11", "bob        10.1.2.3    10:05:40", "\x01",
                        "\007Connection refused", "carol      192.168.0.9 10:07:03"};

// A row painter in the manner of the status window: background by state, text, rule, red line, focus.
void paint_rows(HDC dc, RECT area) {
    // Five rows of 14 pixels fill the 70 pixel area that demo_proc passes; a change to either
    // number needs the other changed too.
    int y = area.top;
    for (int i = 0; i < 5; i++, y += 14) {
        RECT row{area.left, y, area.right, y + 14};
        bool sel = i == 1;
        HBRUSH b = CreateSolidBrush(GetSysColor(sel ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        FillRect(dc, &row, b);
        DeleteObject(b);
        SetTextColor(dc, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(sel ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        const char* t = k_rows[i];
        if (t[0] == 0x01) {
            HPEN grey = CreatePen(PS_SOLID, 1, GetNearestColor(dc, RGB(192, 192, 192)));
            HGDIOBJ old = SelectObject(dc, grey);
            MoveToEx(dc, row.left, row.top + 7, nullptr);
            LineTo(dc, row.right, row.top + 7);
            // The old pen goes back first, because a pen must not be deleted while it is selected
            // into a device context.
            SelectObject(dc, old);
            DeleteObject(grey);
            continue;
        }
        if (t[0] == 0x07) {
            // Steps over the mark, so that it is neither drawn nor counted in the length passed
            // below.
            t++;
            SetTextColor(dc, GetNearestColor(dc, RGB(255, 0, 0)));
        }
        // ETO_OPAQUE fills the whole row with the background colour and ETO_CLIPPED keeps long
        // text inside it.
        ExtTextOut(dc, row.left + 2, row.top, ETO_OPAQUE | ETO_CLIPPED, &row, t, (UINT)strlen(t), nullptr);
        if (sel) DrawFocusRect(dc, &row);
    }
}

LRESULT demo_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_PAINT) return DefWindowProc(h, m, w, l);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT c;
    GetClientRect(h, &c);
    // A header strip: a vertical gradient line by line, then raised column edges.
    for (int y = 0; y < 18; y++) {
        // The grey falls from 255 on the first line to 255 - 17 * 4 = 187 on the last.
        int v = 255 - y * 4;
        HPEN p = CreatePen(PS_SOLID, 1, RGB(v, v, v));
        HGDIOBJ o = SelectObject(dc, p);
        MoveToEx(dc, 4, 4 + y, nullptr);
        LineTo(dc, c.right - 4, 4 + y);
        SelectObject(dc, o);
        DeleteObject(p);
    }
    // Four edges bound three columns; column i runs from cols[i] to cols[i + 1].
    const int cols[] = {4, 70, 142, c.right - 4};
    const char* caps[] = {"Username", "IP Address", "Login time"};
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < 3; i++) {
        HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255)),
             shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ o = SelectObject(dc, white);
        MoveToEx(dc, cols[i], 21, nullptr);
        LineTo(dc, cols[i], 4);
        LineTo(dc, cols[i + 1] - 1, 4);
        // LineTo leaves the current position at its end point, so the shadow goes on from the top
        // right corner, down and back along the bottom, with no MoveToEx.
        SelectObject(dc, shadow);
        LineTo(dc, cols[i + 1] - 1, 21);
        LineTo(dc, cols[i] - 1, 21);
        SelectObject(dc, o);
        DeleteObject(white);
        DeleteObject(shadow);
        SetTextColor(dc, 0);
        TextOut(dc, cols[i] + 5, 7, caps[i], (int)strlen(caps[i]));
    }
    SetBkMode(dc, OPAQUE);
    paint_rows(dc, RECT{4, 24, c.right - 4, 24 + 70});
    // A dotted XOR drag line, an ellipse, an alpha-blended square and a tree connector.
    HPEN dot = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNFACE));
    HGDIOBJ o = SelectObject(dc, dot);
    SetROP2(dc, R2_XORPEN);
    MoveToEx(dc, 100, 25, nullptr);
    LineTo(dc, 100, 93);
    // The drawing mode belongs to the device context; left at XOR, it would also change the
    // ellipse and the lines that follow.
    SetROP2(dc, R2_COPYPEN);
    SelectObject(dc, o);
    DeleteObject(dot);
    HBRUSH yellow = CreateSolidBrush(RGB(255, 220, 0));
    o = SelectObject(dc, yellow);
    Ellipse(dc, 10, 100, 50, 130);
    SelectObject(dc, o);
    DeleteObject(yellow);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 30;
    // A negative height makes the bitmap top-down, so that bits[y * 30 + x] is row y counted from
    // the top.
    bi.bmiHeader.biHeight = -30;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    uint32_t* bits = nullptr;
    HDC mem = CreateCompatibleDC(dc);
    // The pixel memory belongs to the bitmap, so bits is valid only until bm is deleted.
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&bits, nullptr, 0);
    HGDIOBJ ob = SelectObject(mem, bm);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 30; x++) {
            // Alpha rises from 0 at x = 0 to 255 at x = 29. AlphaBlend expects colours already
            // scaled by alpha: at x = 14 alpha is 123 and blue 123 * 200 / 255 = 96.
            uint32_t a = (uint32_t)(x * 255 / 29);
            bits[y * 30 + x] = (a << 24) | ((a * 200 / 255) << 0);  // premultiplied blue
        }
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, 60, 100, 30, 30, mem, 0, 0, 30, 30, bf);
    SelectObject(mem, ob);
    DeleteObject(bm);
    DeleteDC(mem);
    LOGBRUSH lb{BS_SOLID, RGB(160, 160, 160), 0};
    HPEN alt = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr);
    o = SelectObject(dc, alt);
    MoveToEx(dc, 110, 100, nullptr);
    LineTo(dc, 110, 130);
    MoveToEx(dc, 110, 115, nullptr);
    LineTo(dc, 125, 115);
    SelectObject(dc, o);
    DeleteObject(alt);
    EndPaint(h, &ps);
    return 0;
}

class Png : public ::testing::Test {
protected:
    void SetUp() override { win_test_reset(); }
    void TearDown() override { win_test_reset(); }
};

TEST_F(Png, DemoSceneGoesToTheGalleryAndReadsBackEqual) {
    WNDCLASS wc{};
    wc.lpfnWndProc = demo_proc;
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "Demo";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND h = CreateWindowEx(0, "Demo", "Kestrox IMAP4 Server", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 260,
                            180, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    // The window is painted only when the loop runs; saved before this, the image would lack the
    // scene.
    win_pump();
    std::string path = win_gallery_save(h, "win_demo_scene");
    ASSERT_FALSE(path.empty());
    uint32_t* px = nullptr;
    int w = 0, ht = 0;
    ASSERT_EQ(win_png_read(path.c_str(), &px, &w, &ht), 1);
    // The size given to CreateWindowEx, so the copy covers the frame and caption as well as the
    // client.
    std::vector<uint32_t> mine(260 * 180);
    int mw, mh;
    ASSERT_EQ(win_copy_window_pixels(h, mine.data(), (int)mine.size(), &mw, &mh), 260 * 180);
    EXPECT_EQ(w, mw);
    EXPECT_EQ(ht, mh);
    EXPECT_EQ(std::vector<uint32_t>(px, px + (size_t)w * ht), mine);
    // Released here because px is used again for the screen image below.
    win_png_free(px);
    // The screen as well: the window sits at its place over the desktop colour.
    std::string sp = win_gallery_save(nullptr, "win_demo_screen");
    ASSERT_FALSE(sp.empty());
    ASSERT_EQ(win_png_read(sp.c_str(), &px, &w, &ht), 1);
    EXPECT_EQ(w, 1024);
    // The window stands at (40, 30), so its pixel (100, 100) is screen pixel (140, 130).
    EXPECT_EQ(px[(size_t)(30 + 100) * w + 40 + 100], mine[(size_t)100 * 260 + 100]);
    COLORREF desk = GetSysColor(COLOR_BACKGROUND);
    // Index 5 is the sixth pixel of the top row, clear of the window. The channels are put in the
    // 0xRRGGBB order of the image.
    EXPECT_EQ(px[5], (uint32_t)((GetRValue(desk) << 16) | (GetGValue(desk) << 8) | GetBValue(desk)));
    win_png_free(px);
}

TEST_F(Png, UnwritablePathFailsWithALogLine) {
    // Static, because the sink is a plain function pointer and its lambda can therefore capture
    // nothing; cleared in case the test is run more than once.
    static std::vector<std::string> lines;
    lines.clear();
    win_set_log_sink([](const char* l) { lines.push_back(l); });
    EXPECT_EQ(win_png_write_screen("/nonexistent-dir/x.png"), 0);
    EXPECT_EQ(win_png_write_window((HWND)(uintptr_t)12345, "/tmp/never.png"), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("/nonexistent-dir/x.png"), std::string::npos);
    EXPECT_NE(lines[1].find("no such window"), std::string::npos);
    win_set_log_sink(nullptr);
    uint32_t* px = nullptr;
    int w, h;
    EXPECT_EQ(win_png_read("/nonexistent-dir/x.png", &px, &w, &h), 0);
}

}  // namespace
