// The tab control through its messages, clicks and pixels: label widths, hit tests from the left offset,
// the message table's edges, clicks on locked tabs, edges, baseline, bold and grey labels, the three
// backgrounds, creation over a placeholder, and a gallery image.
#include "ui/kit/tab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kit_fixture.h"
#include "ui/kit/gfx.h"

namespace {

// Fixture for the tab control tests. Its helpers read the control's own state and the painted
// pixels, so a test can check a message's answer against what the control stored and what it drew.
class TabTest : public KitTest {
protected:
    void SetUp() override {
        tab_reset_for_tests();
        KitTest::SetUp();
    }

    // The control keeps the pointer to its state in the window's extra bytes at offset 0. The
    // pointer is only good while the window lives, so read it before DestroyWindow.
    static TabState* state(HWND tab) { return reinterpret_cast<TabState*>(GetWindowLongPtr(tab, 0)); }

    // The default rectangle gives a client area 360 wide and 30 high, and the probes at x 359 and
    // the heights of 30 in the tests rest on it. The labels are added with wParam 0 and must each
    // be answered with 1. The final pump lets the control paint before a caller reads pixels.
    HWND make_tab(uint32_t style, std::initializer_list<const char*> labels, RECT rect = {10, 10, 370, 40}) {
        HWND tab = tab_create(parent, &rect, 300, "tabs", style);
        EXPECT_NE(tab, nullptr);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a window.
        for (const char* label : labels) EXPECT_EQ(SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM)label), 1);
        win_pump();
        return tab;
    }

    // Width of `text` in the kit's default font, bold or not.
    int text_width(HWND window, const char* text, bool bold) {
        HDC dc = GetDC(window);
        // The font is rebuilt from the default font's description with only the weight changed, so
        // the measure does not depend on what the control has selected or cached.
        LOGFONT lf{};
        GetObject(kit_state.default_font, sizeof lf, &lf);
        if (bold) lf.lfWeight = FW_BOLD;
        HFONT font = CreateFontIndirect(&lf);
        SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32(dc, text, static_cast<int>(strlen(text)), &size);
        // A font must not be deleted while a DC still holds it, so a stock font takes its place
        // first.
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
        ReleaseDC(window, dc);
        return size.cx;
    }

    // Pixels of `colour` inside `r`.
    static int count(HWND window, RECT r, COLORREF colour) {
        int n = 0;
        // Right and bottom are exclusive, as in GDI: RECT{4, 3, w, h - 2} covers x 4 to w - 1 and
        // y 3 to h - 3.
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) n += pixel(window, x, y) == colour;
        }
        return n;
    }

    // Compares channel by channel, so a small rounding difference in one colour channel is
    // accepted without letting the whole colour drift.
    static void expect_near(COLORREF got, COLORREF want, int tolerance, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_NEAR(GetRValue(got), GetRValue(want), tolerance);
        EXPECT_NEAR(GetGValue(got), GetGValue(want), tolerance);
        EXPECT_NEAR(GetBValue(got), GetBValue(want), tolerance);
    }
};

TEST_F(TabTest, LabelsWidenTheTabWidthByTheirMeasure) {
    struct Case {
        uint32_t style;
        bool bold;
        int margin;
    };
    // Style 0 is measured in bold with a margin of 10, the plain style in the normal weight with a
    // margin of 16. Measuring with the wrong weight would make the expected width miss.
    for (const Case c : {Case{0, true, 10}, Case{TAB_STYLE_PLAIN, false, 16}}) {
        SCOPED_TRACE(c.style);
        HWND tab = make_tab(c.style, {"SSL"});
        EXPECT_EQ(state(tab)->tab_width, TAB_INITIAL_WIDTH) << "a short label keeps the initial width";
        SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM) "General");
        SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM) "Connection control");
        const int widest = text_width(tab, "Connection control", c.bold);
        // Guards the next check: if the long label were no wider than the initial width, the tab
        // would not have to grow and the margin would not be tested.
        ASSERT_GT(widest, TAB_INITIAL_WIDTH);
        EXPECT_EQ(state(tab)->tab_width, widest + c.margin);
        SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM) "Short");
        EXPECT_EQ(state(tab)->tab_width, widest + c.margin) << "the width only grows";
        EXPECT_EQ(state(tab)->count, 4);
        DestroyWindow(tab);
    }
}

TEST_F(TabTest, HitTestWalksTabWidthsFromTheLeftOffset) {
    HWND tab = make_tab(0, {});
    // With a label in lParam, wParam sets where the tab's hit rectangle ends, measured from its
    // left edge. It does not change the clickable width, which stays tab_width for each tab.
    SendMessage(tab, TAB_MSG_ADD, 50, (LPARAM) "one");
    SendMessage(tab, TAB_MSG_ADD, 70, (LPARAM) "two");
    // The low word is read as signed, so 0xFFFF is -1 and the third rectangle runs from 2w to 2w -
    // 1.
    SendMessage(tab, TAB_MSG_ADD, 0xFFFF, (LPARAM) "three");
    const int w = state(tab)->tab_width;
    ASSERT_EQ(w, TAB_INITIAL_WIDTH);
    struct Case {
        int offset, x, index, left, right;
    };
    // With offset 5, tab 1 starts at x = w + 5, so w + 4 still hits tab 0, and its rectangle ends
    // 70 further on at w + 75. An x of 4, left of the offset, also counts as tab 0. The end of the
    // last tab, 3w + 5, is a miss.
    const Case cases[] = {
        {0, 0, 0, 0, 50},         {0, w - 1, 0, 0, 50},
        {0, w, 1, w, w + 70},     {0, 3 * w - 1, 2, 2 * w, 2 * w - 1},
        {0, 3 * w, -1, 0, 0},     {5, 4, 0, 5, 55},
        {5, w + 4, 0, 5, 55},     {5, w + 5, 1, w + 5, w + 75},
        {5, 3 * w + 5, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " x " << c.x);
        // With no label in lParam the same message sets the left offset instead of adding a tab,
        // and answers 0.
        EXPECT_EQ(SendMessage(tab, TAB_MSG_ADD, static_cast<WPARAM>(c.offset), 0), 0);
        // The value -7 is neither a tab index nor the miss answer of -1, so it shows that a miss
        // leaves the caller's index untouched.
        int index = -7;
        RECT r{};
        const int hit = tab_hit_test(tab, c.x, &index, &r);
        if (c.index < 0) {
            EXPECT_EQ(hit, -1);
            EXPECT_EQ(index, -7);
            continue;
        }
        EXPECT_EQ(hit, 0);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.right, c.right);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.bottom, 30);
    }
    EXPECT_EQ(state(tab)->count, 3) << "setting the left offset adds no tab";
    // The offset is signed 16-bit as well: 0xFFFE becomes -2.
    SendMessage(tab, TAB_MSG_ADD, 0xFFFE, 0);
    EXPECT_EQ(state(tab)->left_offset, -2);
}

TEST_F(TabTest, MessagesAnswerAndRefuseAsTheTableSays) {
    HWND tab = make_tab(0, {"a", "b", "c"});
    // wParam 0 reads the selection and 1 sets it. Both answer the selection as it was before the
    // call.
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SELECTION, 0, 0), 0);
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SELECTION, 1, 2), 0) << "answers the previous selection";
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SELECTION, 0, 0), 2);
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SELECTION, 1, 5), 2) << "an index past the tabs changes nothing";
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SELECTION, 1, -1), 2);
    // A refused change answers 2 just as an accepted one would, so only this read proves that the
    // selection did not move.
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SELECTION, 0, 0), 2);

    EXPECT_EQ(SendMessage(tab, TAB_MSG_SET, TAB_STYLE_INDEX, 0x12002000), 1);
    EXPECT_EQ(SendMessage(tab, TAB_MSG_GET, TAB_STYLE_INDEX, 0), 0x2000) << "only the low 16 bits count";
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SET, TAB_STYLE_INDEX, 0x8400), 1);
    // Bit 15 is set in 0x8400, so the answer is extended with ones. The cast keeps the low 32
    // bits, which makes the comparison the same whatever the width of LRESULT.
    EXPECT_EQ(static_cast<uint32_t>(SendMessage(tab, TAB_MSG_GET, TAB_STYLE_INDEX, 0)), 0xFFFF8400u)
        << "sign-extended";
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SET, 1, 0x10040), 1);
    EXPECT_EQ(SendMessage(tab, TAB_MSG_GET, 1, 0), 0x40);
    EXPECT_EQ(SendMessage(tab, TAB_MSG_SET, 3, 4), 0);
    // A read past the last tab answers 0, the same as an existing tab without flags, so the answer
    // to a read cannot tell the two apart. The answer to a set can.
    EXPECT_EQ(SendMessage(tab, TAB_MSG_GET, 3, 0), 0);
    EXPECT_EQ(SendMessage(tab, TAB_MSG_GET, 0, 0), 0);

    // Three tabs exist already, so the loop fills the control exactly to its limit and the next
    // add must be refused.
    for (int i = 3; i < TAB_MAX_TABS; ++i) EXPECT_EQ(SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM) "more"), 1);
    EXPECT_EQ(SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM) "eleventh"), 0);
    EXPECT_EQ(state(tab)->count, TAB_MAX_TABS);

    const std::string long_label(400, 'x');
    HWND other = make_tab(0, {});
    EXPECT_EQ(SendMessage(other, TAB_MSG_ADD, 0, (LPARAM)long_label.c_str()), 1);
    EXPECT_EQ(strlen(state(other)->tabs[0]->label), TAB_LABEL_MAX);
}

TEST_F(TabTest, ClicksSelectUnlockedTabsAndNotifyTheParent) {
    HWND tab = make_tab(0, {"General", "Locked", "Grey", "Last"});
    const int w = state(tab)->tab_width;
    SendMessage(tab, TAB_MSG_SET, 1, TAB_FLAG_NO_CLICK);
    SendMessage(tab, TAB_MSG_SET, 2, TAB_FLAG_GREY);
    struct Case {
        int x;
        int selection;  // after the click
        bool notified;
    };
    // The cases run in order on one control. The refused clicks expect 3 because the first case
    // selected tab 3. A click on the tab already selected still notifies the parent.
    const Case cases[] = {
        {3 * w + 4, 3, true},   // the last tab
        {w + 4, 3, false},      // flag 16
        {2 * w + 4, 3, false},  // flag 64
        {4 * w + 4, 3, false},  // right of the last tab
        {3 * w + 8, 3, true},   // the selected tab again
        {4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x);
        notices.clear();
        press(tab, c.x, 15);
        release(tab, c.x, 15);
        EXPECT_EQ(SendMessage(tab, TAB_MSG_SELECTION, 0, 0), c.selection);
        auto commands = of(WM_COMMAND);
        // ASSERT, because commands[0] is read below and must exist.
        ASSERT_EQ(commands.size(), c.notified ? 1u : 0u);
        if (c.notified) {
            EXPECT_EQ(commands[0].wparam, MAKEWPARAM(300, 0));
            EXPECT_EQ(commands[0].lparam, reinterpret_cast<LPARAM>(tab));
        }
    }
}

TEST_F(TabTest, PaintsEdgesBaselineAndTheSelectedTabJoinedBelow) {
    HWND tab = make_tab(0, {"Tab", "Tab", "Tab"});
    const int w = state(tab)->tab_width;
    const int h = 30;
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    // The selected tab 0 spans x 0 .. w + 3 from the top; tab 1 spans 3 + w .. 2w + 1 from y 2.
    const int t1 = 3 + w, t1_right = t1 + w - 1;
    struct Probe {
        int x, y;
        COLORREF colour;
        const char* what;
    };
    // At rest, tab 1 ends at x 2w + 1, which is t1_right - 1. The selected tab starts at the
    // client's top row and covers the baseline, while a tab at rest starts at y 2 and leaves the
    // row above it in the background colour.
    const Probe probes[] = {
        {0, 5, white, "selected left edge"},
        {5, 0, white, "selected top edge at the client top"},
        {1, 1, white, "selected corner pixel"},
        {w + 3, 5, black, "selected outer right edge"},
        {w + 2, 5, shadow, "selected inner right edge"},
        {0, h - 1, white, "selected left edge reaches the bottom"},
        {10, h - 1, face, "no baseline under the selected tab"},
        {t1 + 10, 1, face, "background above a tab"},
        {t1 + 10, 2, white, "tab top edge"},
        {t1_right - 1, 5, black, "tab outer right edge"},
        {t1_right - 2, 5, shadow, "tab inner right edge"},
        {t1_right - 2, 3, black, "tab right corner pixel"},
        {t1 + 10, h - 1, white, "baseline"},
        {359, h - 1, white, "baseline to the right end"},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.what << " at " << p.x << "," << p.y);
        EXPECT_EQ(pixel(tab, p.x, p.y), p.colour);
    }
    // The selected label is bold: more ink than the same label on a tab at rest.
    const int selected_ink = count(tab, RECT{4, 3, w, h - 2}, black);
    // Both regions stop short of the right edges and the baseline, so the black pixels counted are
    // the label's alone. The edge at t1_right - 1 is black too and would spoil the count.
    const int rest_ink = count(tab, RECT{t1 + 4, 4, t1_right - 3, h - 2}, black);
    EXPECT_GT(rest_ink, 0);
    EXPECT_GT(selected_ink, rest_ink);
    // A label moved by new flags leaves no trace where it was.
    SendMessage(tab, TAB_MSG_SET, 1, TAB_FLAG_CENTRE);
    win_pump();
    EXPECT_EQ(count(tab, RECT{t1 + 4, 4, t1_right - 3, h - 2}, black), rest_ink);
    EXPECT_EQ(count(tab, RECT{t1 + 1, 4, t1 + 9, h - 2}, black), 0) << "the left-aligned label is gone";
    // Flag 64 greys the label of a tab at rest, never of the selected one.
    SendMessage(tab, TAB_MSG_SET, 1, TAB_FLAG_GREY);
    win_pump();
    EXPECT_EQ(count(tab, RECT{t1 + 4, 4, t1_right - 3, h - 2}, black), 0);
    // The shadow-coloured inner edge at t1_right - 2 lies outside the region, so an equal count
    // means that the same label was drawn in the other colour.
    EXPECT_EQ(count(tab, RECT{t1 + 4, 4, t1_right - 3, h - 2}, shadow), rest_ink);
    SendMessage(tab, TAB_MSG_SELECTION, 1, 1);
    win_pump();
    EXPECT_GT(count(tab, RECT{t1 + 1, 3, t1_right, h - 2}, black), rest_ink) << "selected: bold, not grey";
    EXPECT_EQ(pixel(tab, 10, h - 1), white) << "the baseline runs under tab 0 now";
    EXPECT_EQ(pixel(tab, 10, 1), face) << "tab 0 no longer reaches the top";
    // With no tab at the selection's index the baseline runs the whole width.
    HWND empty = make_tab(0, {}, RECT{10, 50, 200, 80});
    EXPECT_EQ(pixel(empty, 0, h - 1), white);
    EXPECT_EQ(pixel(empty, 189, h - 1), white);
    EXPECT_EQ(pixel(empty, 5, 5), face);
}

TEST_F(TabTest, GradientStylePaintsBackgroundAndTabsInGradients) {
    HWND tab = make_tab(TAB_STYLE_GRADIENT | TAB_STYLE_PLAIN, {"a", "b"});
    const int w = state(tab)->tab_width;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const int t1 = 3 + w;
    // Row y of a gradient over rows top .. top + height - 1.
    auto along = [](COLORREF from, COLORREF to, int top, int height, int y) {
        auto channel = [&](int shift) {
            const int a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
            // Integer interpolation: from 100 to 130 over 30 rows, row 20 gives 100 + 30 * 20 / 30
            // = 120. The last row, 29, gives 129, so the end colour is approached but not reached.
            return a + (b - a) * (y - top) / height;
        };
        return RGB(channel(0), channel(8), channel(16));
    };
    struct Probe {
        int x, y;
        COLORREF colour;
        const char* what;
    };
    // The background and the selected tab run their gradients over the full 30 rows. A tab at rest
    // starts at row 2 and has 28, so its row 28 lies 26/28 of the way down.
    const Probe probes[] = {
        {t1 + 10, 0, along(gfx_darken(face, 20), gfx_lighten(face, 30), 0, 30, 0), "background top"},
        {300, 20, along(gfx_darken(face, 20), gfx_lighten(face, 30), 0, 30, 20),
         "background right of the tabs"},
        {t1 + 10, 3, along(gfx_darken(face, 25), gfx_lighten(face, 25), 2, 28, 3), "tab at rest, top"},
        {t1 + 10, 28, along(gfx_darken(face, 25), gfx_lighten(face, 25), 2, 28, 28), "tab at rest, bottom"},
        {10, 1, along(gfx_lighten(face, 20), gfx_darken(face, 15), 0, 30, 1), "selected tab, top"},
        {10, 28, along(gfx_lighten(face, 20), gfx_darken(face, 15), 0, 30, 28), "selected tab, bottom"},
    };
    for (const Probe& p : probes) expect_near(pixel(tab, p.x, p.y), p.colour, 2, p.what);
}

// Leaves everything to the system, including erasing with the class brush, which is what turns the
// holder window red. The placeholder class uses it too.
LRESULT plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(window, message, wparam, lparam);
}

TEST_F(TabTest, ParentBackgroundShowsAroundTheTabs) {
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    WNDCLASS wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = instance();
    wc.hbrBackground = red;
    wc.lpszClassName = "TabRedParent";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND holder = CreateWindowEx(0, "TabRedParent", "", WS_CHILD | WS_VISIBLE, 10, 100, 380, 60, parent,
                                 nullptr, instance(), nullptr);
    RECT r{10, 10, 360, 40};
    HWND tab = tab_create(holder, &r, 301, "tabs", TAB_STYLE_PARENTBACK);
    SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM) "one");
    SendMessage(tab, TAB_MSG_ADD, 0, (LPARAM) "two");
    win_pump();
    const int w = state(tab)->tab_width;
    EXPECT_EQ(pixel(tab, w + 10, 0), RGB(200, 0, 0)) << "above a tab at rest";
    EXPECT_EQ(pixel(tab, 340, 10), RGB(200, 0, 0)) << "right of the tabs";
    EXPECT_EQ(pixel(tab, 5, 0), RGB(255, 255, 255)) << "the selected tab's top edge";
    SendMessage(tab, TAB_MSG_SELECTION, 1, 1);
    win_pump();
    // Tab 0 now starts at row 2, so row 0 above it has to show the parent's red again instead of
    // its old white edge.
    EXPECT_EQ(pixel(tab, 10, 0), RGB(200, 0, 0)) << "the old selected tab's top is repainted";
    EXPECT_EQ(pixel(tab, w + 10, 0), RGB(255, 255, 255));
    gallery(holder, "tab_parent_background");
    DestroyWindow(holder);
    DeleteObject(red);
}

TEST_F(TabTest, CreationAtARectangleAndOverAPlaceholder) {
    RECT r{10, 10, 200, 40};
    EXPECT_EQ(tab_create(parent, &r, 5, nullptr, 0), nullptr);
    // A placeholder of a plain class of our own: any child window with a text will do.
    WNDCLASS wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = instance();
    wc.lpszClassName = "TabPlaceholder";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND placeholder =
        CreateWindowEx(0, "TabPlaceholder", "Placeholder text", WS_CHILD | WS_VISIBLE, 20, 60, 150, 28,
                       parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(77)), instance(), nullptr);
    ASSERT_NE(placeholder, nullptr);
    // The null text makes the control take the placeholder's own. The id is the 9 passed here, not
    // the placeholder's 77.
    HWND over = tab_create_over(placeholder, parent, 9, nullptr, TAB_STYLE_GRADIENT);
    ASSERT_NE(over, nullptr);
    char text[64];
    GetWindowText(over, text, sizeof text);
    EXPECT_STREQ(text, "Placeholder text");
    EXPECT_TRUE(GetWindowLongPtr(over, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY);
    EXPECT_EQ(SendMessage(over, TAB_MSG_GET, TAB_STYLE_INDEX, 0), static_cast<LRESULT>(TAB_STYLE_GRADIENT));
    EXPECT_EQ(GetDlgCtrlID(over), 9);
    RECT expected{}, got{};
    ASSERT_EQ(lv_frame_place_over(placeholder, parent, &expected), 1);
    GetWindowRect(over, &got);
    // GetWindowRect answers in screen coordinates, while the expected rectangle is in the parent's
    // client coordinates. The RECT is converted as two points.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, expected.left);
    EXPECT_EQ(got.top, expected.top);
    EXPECT_EQ(got.right, expected.right);
    EXPECT_EQ(got.bottom, expected.bottom);
    // Looks the placeholder up by its id, 77, which still works because the first control placed
    // over it did not remove it. No child has the id 78, so the call below answers null.
    HWND item = tab_create_over_item(parent, 77, 10);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(SendMessage(item, TAB_MSG_GET, TAB_STYLE_INDEX, 0), 0);
    EXPECT_EQ(tab_create_over_item(parent, 78, 11), nullptr);

    HDC dc = GetDC(parent);
    SelectObject(dc, kit_state.default_font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    ReleaseDC(parent, dc);
    EXPECT_EQ(tab_line_height(nullptr), tm.tmHeight + tm.tmExternalLeading + 8);
}

TEST_F(TabTest, Gallery) {
    HWND plain = make_tab(0, {"General", "Connection control", "SSL"}, RECT{10, 10, 400, 36});
    HWND gradient =
        make_tab(TAB_STYLE_GRADIENT, {"General", "Connection control", "SSL"}, RECT{10, 50, 400, 76});
    HWND flat = make_tab(TAB_STYLE_PLAIN, {"Left", "Centre", "Right", "Grey"}, RECT{10, 90, 400, 116});
    SendMessage(gradient, TAB_MSG_SELECTION, 1, 1);
    SendMessage(flat, TAB_MSG_SET, 1, TAB_FLAG_CENTRE);
    SendMessage(flat, TAB_MSG_SET, 2, TAB_FLAG_RIGHT);
    SendMessage(flat, TAB_MSG_SET, 3, TAB_FLAG_GREY);
    // Without a label this moves the row of tabs 20 pixels to the right, so the image also shows a
    // left offset.
    SendMessage(plain, TAB_MSG_ADD, 20, 0);
    win_pump();
    InvalidateRect(parent, nullptr, TRUE);
    win_pump();
    gallery(parent, "tabs");
    EXPECT_EQ(state(plain)->left_offset, 20);
    EXPECT_EQ(state(flat)->count, 4);
}

}  // namespace
