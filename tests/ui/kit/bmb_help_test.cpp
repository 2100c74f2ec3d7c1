// Fly-over help: the timer's period on the injected ticks, the tip's place and size beside a button, one
// tip at a time, and its painting (background, border, at most 79 characters of text).
#include "ui/kit/bmb_help.h"

#include <gtest/gtest.h>

#include <string>

#include "kit_fixture.h"

namespace {

// Stands in for a bitmap push-button: answers BMB_HIDEHELP as the button does.
LRESULT fake_button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Hides whatever tip is showing, whichever button it belongs to.
    if (message == BMB_HIDEHELP) bmb_hide_help();
    return DefWindowProc(window, message, wparam, lparam);
}

class HelpTest : public KitTest {
protected:
    // bmb_font can be set only after KitTest::SetUp, which provides the kit's default font. The
    // tip's window class has to be registered before a test shows a tip.
    void SetUp() override {
        bmb_help_reset_for_tests();
        KitTest::SetUp();
        ASSERT_EQ(bmb_help_register_class(instance()), 1);
        bmb_font = kit_state.default_font;
        WNDCLASS wc{};
        wc.lpfnWndProc = fake_button_proc;
        wc.hInstance = instance();
        wc.lpszClassName = "HelpFakeButton";
        ASSERT_TRUE(RegisterClass(&wc));
    }
    void TearDown() override {
        bmb_help_reset_for_tests();
        KitTest::TearDown();
    }
    HWND button(int x, int y) {
        return CreateWindowEx(0, "HelpFakeButton", "", WS_CHILD | WS_VISIBLE, x, y, 60, 24, parent, nullptr,
                              instance(), nullptr);
    }
    // Measures with the same font the tip uses, so the expected sizes follow the font installed
    // instead of fixed numbers. The stock font is selected again before the DC is released.
    // leading_out may be null when only the width matters.
    SIZE measure(const std::string& text, int* leading_out) {
        HDC dc = GetDC(parent);
        SelectObject(dc, bmb_font);
        SIZE s{};
        GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &s);
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        ReleaseDC(parent, dc);
        if (leading_out) *leading_out = tm.tmExternalLeading;
        return s;
    }
};

// Within 1000 ms of leaving a button the next tip comes after 200 ms, otherwise after 1000.
TEST_F(HelpTest, TimerPeriodFollowsWhenThePointerLastLeftAButton) {
    struct Case {
        uint32_t hover_end, now;
        uint16_t flags;
        UINT delay;
    };
    // The limit is exclusive: 5000 - 4000 is 1000 and gives the long delay, 5000 - 4001 is 999 and
    // gives the short one. In the wrap row the unsigned difference 0x100 - 0xFFFFFF00 is 0x200, or
    // 512 ms, so it counts as recent. A delay of 0 means no tip.
    const Case cases[] = {
        {0, 5000, 0, 1000},
        {4700, 5000, 0, 200},
        {4000, 5000, 0, 1000},
        {4001, 5000, 0, 200},
        {0xFFFFFF00u, 0x100, 0, 200},  // across the tick wrap
        {4700, 5000, BMB_HELP_OFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hover_end << " -> " << c.now);
        bmb_hover_end = c.hover_end;
        bmb_set_help_flags(c.flags);
        EXPECT_EQ(bmb_help_delay(c.now), c.delay);
    }
    // The setter returns the previous flags, here those of the last row.
    EXPECT_EQ(bmb_set_help_flags(0), BMB_HELP_OFF);
    EXPECT_EQ(bmb_help_flags(), 0);
}

TEST_F(HelpTest, TipSitsBelowAButtonHighUpAndAboveOneLowerDown) {
    RECT screen;
    GetClientRect(GetDesktopWindow(), &screen);
    // The parent must be tall enough to hold a button that starts below a third of the screen's
    // height.
    MoveWindow(parent, 50, 40, 420, screen.bottom - 60, TRUE);
    HWND high = button(10, 10);
    HWND low = button(10, screen.bottom / 3 + 40);
    int leading = 0;
    const SIZE size = measure("Print", &leading);
    for (HWND b : {high, low}) {
        RECT br;
        GetWindowRect(b, &br);
        const bool above = br.top > screen.bottom / 3;
        SCOPED_TRACE(above ? "above" : "below");
        HWND tip = bmb_show_help(b, "Print");
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(bmb_help_window, tip);
        RECT tr;
        GetWindowRect(tip, &tr);
        EXPECT_EQ(tr.left, br.left);
        // Above the button the distance is fixed at 21 from its top, whatever the tip's own
        // height; below it is 6 from the bottom. A button with its top at 400 gets a tip at 379,
        // one with its bottom at 90 a tip at 96.
        EXPECT_EQ(tr.top, above ? br.top - 21 : br.bottom + 6);
        EXPECT_EQ(tr.right - tr.left, size.cx + 8);
        EXPECT_EQ(tr.bottom - tr.top, size.cy + leading + 6);
        EXPECT_TRUE(IsWindowVisible(tip));
        EXPECT_TRUE(GetWindowLongPtr(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
        char text[32];
        GetWindowText(tip, text, sizeof text);
        EXPECT_STREQ(text, "Print");
    }
}

TEST_F(HelpTest, OneTipAtATimeAndAnyButtonHidesIt) {
    HWND a = button(10, 10), b = button(100, 10);
    HWND first = bmb_show_help(a, "first");
    HWND second = bmb_show_help(b, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(bmb_help_window, second);
    // Sent to the first button although the tip belongs to the second: any button must be able to
    // hide it.
    SendMessage(a, BMB_HIDEHELP, 0, 0);
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(bmb_help_window, nullptr);
    SendMessage(a, BMB_HIDEHELP, 0, 0);  // nothing to hide
    EXPECT_EQ(bmb_help_window, nullptr);
}

TEST_F(HelpTest, TipPaintsBackgroundBorderAndAtMost79Characters) {
    HWND b = button(10, 10);
    const std::string text(100, 'x');
    HWND tip = bmb_show_help(b, text.c_str());
    ASSERT_NE(tip, nullptr);
    // Lets the pending paint happen before pixels are read.
    win_pump();
    RECT c;
    GetClientRect(tip, &c);
    EXPECT_EQ(c.right, measure(text, nullptr).cx + 8) << "as wide as the whole text";
    const COLORREF info = GetSysColor(COLOR_INFOBK), black = RGB(0, 0, 0);
    EXPECT_EQ(pixel(tip, 0, 0), black);
    EXPECT_EQ(pixel(tip, c.right - 1, c.bottom - 1), black);
    EXPECT_EQ(pixel(tip, c.right - 1, 3), black);
    EXPECT_EQ(pixel(tip, 2, c.bottom - 1), black);
    EXPECT_EQ(pixel(tip, 1, 1), info);
    // The text starts 4 pixels in, so this is where the 79th character ends. If an "x" were 6
    // wide, it would be 4 + 474 = 478, and ink from there on would mean more was drawn.
    const int painted = 4 + measure(std::string(79, 'x'), nullptr).cx;
    int ink_inside = 0, ink_beyond = 0;
    for (int y = 2; y < c.bottom - 1; ++y) {
        for (int x = 4; x < c.right - 1; ++x) {
            // Any colour but the background counts, so blended edge pixels of the glyphs are
            // included. The loops stay clear of the border, which would otherwise count as ink.
            const bool ink = pixel(tip, x, y) != info;
            (x < painted ? ink_inside : ink_beyond) += ink;
        }
    }
    EXPECT_GT(ink_inside, 0);
    EXPECT_EQ(ink_beyond, 0) << "characters past the 79th are not painted";
}

}  // namespace
