// The dialog framework's drawing and window helpers: row colours, fitting texts into a width, fonts from a
// description, centring and rectangles.
#include <string>

#include "tests/ui/kit/kit_fixture.h"
#include "ui/dlg.h"

namespace {

// Fixture for the tests that measure or draw text and colours. The base set-up runs first, then
// the built-in font is chosen, because the widths and pixel positions expected below are worked
// out from six pixels a character and would not hold with another font.
class DlgDrawTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        win_set_builtin_font(1);  // 6 pixels a character
    }
};

// Builds a list node by value with everything zero except index and flags, so a test that draws
// its text must set the data pointer itself.
ListNode node_at(int index, uint16_t flags = 0) {
    ListNode n{};
    n.index = index;
    n.flags = flags;
    return n;
}

// Gives the window a known colour, has ui_row_colours paint one small rectangle per case, then
// reads the result back from the device context: background colour, text colour and one painted
// pixel.
TEST_F(DlgDrawTest, RowColoursPickTheSelectedLookShadingAndInfoColours) {
    const COLORREF window = RGB(5, 200, 255);
    const int index = COLOR_WINDOW;
    ASSERT_TRUE(SetSysColors(1, &index, &window));
    // The shade is the window colour less 10 in each part that can spare it: 200 becomes 190 and
    // 255 becomes 245, while 5 is too small and stays.
    const COLORREF shade = RGB(5, 190, 245);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF info = GetSysColor(COLOR_INFOBK);
    struct Case {
        const char* what;
        int state;
        bool with_node;
        int node_index;
        uint16_t flags;
        uint32_t style;
        COLORREF colour;
        COLORREF want_back;
        COLORREF want_text;
    };
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    // A colour of 0 means none is given, so the row falls back to the window colour or its shade.
    // The cases also fix which rule wins: on odd row 1 the info colours beat the shading, and so
    // does a given colour. Pair shading goes by two rows at a time, with 2 plain, 3 and 4 shaded,
    // 5 plain again and 8 shaded.
    const Case cases[] = {
        {"plain", 0, false, 0, 0, 0, 0, window, text},
        {"selected", LV_DRAW_SELECTED, false, 0, 0, 0, 0, highlight, GetSysColor(COLOR_HIGHLIGHTTEXT)},
        {"selected without focus", LV_DRAW_SELECTED | LV_DRAW_INACTIVE, false, 0, 0, 0, 0, face,
         GetSysColor(COLOR_BTNTEXT)},
        {"drop mark", 0, true, 2, LV_NODE_DROP, 0, 0, highlight, GetSysColor(COLOR_HIGHLIGHTTEXT)},
        {"drop mark not shown", 0, true, 2, LV_NODE_DROP, UI_ROW_NO_DROP_MARK, 0, window, text},
        {"info colours", 0, true, 1, 0, UI_ROW_INFO | UI_ROW_SHADE, 0, info, GetSysColor(COLOR_INFOTEXT)},
        {"odd row shaded", 0, true, 1, 0, UI_ROW_SHADE, 0, shade, text},
        {"even row plain", 0, true, 2, 0, UI_ROW_SHADE, 0, window, text},
        {"row 5 shaded", 0, true, 5, 0, UI_ROW_SHADE, 0, shade, text},
        {"every row", 0, true, 2, 0, UI_ROW_SHADE | UI_ROW_SHADE_ALL, 0, shade, text},
        {"pairs: row 2 plain", 0, true, 2, 0, UI_ROW_SHADE | UI_ROW_SHADE_PAIRS, 0, window, text},
        {"pairs: row 3 shaded", 0, true, 3, 0, UI_ROW_SHADE | UI_ROW_SHADE_PAIRS, 0, shade, text},
        {"pairs: row 4 shaded", 0, true, 4, 0, UI_ROW_SHADE | UI_ROW_SHADE_PAIRS, 0, shade, text},
        {"pairs: row 5 plain", 0, true, 5, 0, UI_ROW_SHADE | UI_ROW_SHADE_PAIRS, 0, window, text},
        {"pairs: row 8 shaded", 0, true, 8, 0, UI_ROW_SHADE | UI_ROW_SHADE_PAIRS, 0, shade, text},
        {"given colour", 0, true, 1, 0, UI_ROW_SHADE, RGB(10, 20, 30), RGB(10, 20, 30), text},
        {"shading without a node", 0, false, 0, 0, UI_ROW_SHADE | UI_ROW_SHADE_ALL, 0, window, text},
    };
    HDC dc = GetDC(parent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListNode n = node_at(c.node_index, c.flags);
        // Pixel (30, 18), read back below, lies well inside this rectangle, so it shows the fill
        // and not an edge.
        RECT r{10, 10, 60, 26};
        // Cases without a node pass null; there is then no index to shade by, and even
        // UI_ROW_SHADE_ALL leaves the window colour.
        ui_row_colours(dc, &r, c.state, c.with_node ? &n : nullptr, c.style, c.colour);
        EXPECT_EQ(GetBkColor(dc), c.want_back);
        EXPECT_EQ(GetTextColor(dc), c.want_text);
        EXPECT_EQ(GetPixel(dc, 30, 18), c.want_back);  // the rectangle is filled
    }
    ReleaseDC(parent, dc);
}

// Checks the limits of the shading: the exact value at which a colour part is lowered, and a
// device with too few colours to show a shade.
TEST_F(DlgDrawTest, ShadingOfAWindowColourNeedsEightBitsAndSparesLowParts) {
    // The parts 10 and 11 sit on either side of the limit: a part must be above 10 to lose 10, so
    // 11 drops to 1 and 10 is left alone.
    const COLORREF window = RGB(10, 11, 200);
    const int index = COLOR_WINDOW;
    ASSERT_TRUE(SetSysColors(1, &index, &window));
    ListNode n = node_at(1);
    RECT r{0, 0, 8, 8};
    HDC screen = GetDC(parent);
    ui_row_colours(screen, &r, 0, &n, UI_ROW_SHADE, 0);
    EXPECT_EQ(GetBkColor(screen), RGB(10, 1, 190));  // 10 stays, 11 becomes 1
    ReleaseDC(parent, screen);
    // A one-bit memory context: the shaded row keeps the window colour.
    HDC mono = CreateCompatibleDC(nullptr);
    // A new memory context holds a bitmap of a single pixel, so an 8 by 8 one with one plane and
    // one bit per pixel is selected to give the row a real one-bit surface.
    HBITMAP bits = CreateBitmap(8, 8, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(mono, bits);
    ui_row_colours(mono, &r, 0, &n, UI_ROW_SHADE, 0);
    EXPECT_EQ(GetBkColor(mono), window);
    // The first bitmap goes back before the deletions, since GDI does not delete a bitmap that is
    // still selected into a context.
    SelectObject(mono, old);
    DeleteObject(bits);
    DeleteDC(mono);
}

// Covers both ways of shortening: UI_FIT_END cuts at the end, while flags of 0 keep the first
// characters given by keep and as much of the tail as fits.
TEST_F(DlgDrawTest, FittingATextIntoAWidth) {
    // Six pixels a character: "..." takes 18.
    struct Case {
        const char* text;
        int width;
        size_t size;
        int keep;
        uint32_t flags;
        int want_result;
        const char* want;
    };
    // The size counts the closing NUL, so 6 leaves five characters: three dots and "ab". In the
    // middle cut at width 60, the dots take 18 pixels and the head of two takes 12, which leaves
    // 30 for "lmnop". With size 8 that same result, "ab...lmnop", is cut to seven characters.
    const Case cases[] = {
        {"abcdefghij", 60, 64, 0, UI_FIT_END, 1, "abcdefghij"},  // fits as it is
        {"abcdefghij", 59, 64, 0, UI_FIT_END, 1, "abcdef..."},   // 41 pixels left: six characters
        {"abc", 6, 64, 0, UI_FIT_END, 1, "abc"},                 // under 4 characters: whole
        {"abcdefghij", 9, 64, 0, UI_FIT_END, 1, "abcdefghij"},   // under 10 pixels: whole
        {"abcdefghij", 59, 6, 0, UI_FIT_END, 1, "ab..."},        // the buffer keeps the ellipsis
        {"abcdefghij", 60, 6, 0, UI_FIT_END, 1, "abcde"},        // fits, cut to the buffer
        {"abcdefghij", 59, 3, 0, UI_FIT_END, 1, ".."},           // a tiny buffer still ends
        {"abcdefghij", 59, 1, 0, UI_FIT_END, 0, "unchanged"},    // refused
        {"abcdefghij", 59, 0, 0, UI_FIT_END, 0, "unchanged"},
        {"abcdefghijklmnop", 60, 64, 2, 0, 1, "ab...lmnop"},  // head 2, 30 pixels left: 5
        {"abcdefghijklmnop", 96, 64, 2, 0, 1, "abcdefghijklmnop"},
        {"abcdefghijklmnop", 60, 64, 40, 0, 1, "abcdefghijklmnop..."},  // a head longer than the text
        {"abcdefghijklmnop", 60, 8, 2, 0, 1, "ab...lm"},                // head, ellipsis, tail cut to 7
        {"abcdefghijklmnop", 60, 1, 2, 0, 0, "unchanged"},
    };
    HDC dc = GetDC(parent);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.text << " width " << c.width << " size " << c.size << " keep " << c.keep);
        // The buffer starts with a marker text, so the refused sizes 0 and 1 can be seen to write
        // nothing at all, not even a NUL.
        char out[64] = "unchanged";
        RECT r{0, 0, c.width, 16};
        EXPECT_EQ(ui_fit_text_ellipsis(out, c.size, c.text, &r, dc, c.keep, c.flags), c.want_result);
        EXPECT_STREQ(out, c.want);
    }
    char out[8] = "x";
    RECT r{0, 0, 59, 16};
    // A null text gives 0 from the end-fitting helper, not an empty result with 1.
    EXPECT_EQ(ui_fit_text_end(out, sizeof out, nullptr, &r, dc, 0), 0);
    // Here the buffer is the tighter limit: width 59 would allow six characters before the dots,
    // but eight bytes hold seven, so four letters and the dots remain.
    EXPECT_EQ(ui_fit_text_end(out, sizeof out, "abcdefghij", &r, dc, 0), 1);
    EXPECT_STREQ(out, "abcd...");
    ReleaseDC(parent, dc);
}

// Creates each font and reads it back with GetObject, so what is compared is what the font object
// really holds.
TEST_F(DlgDrawTest, FontsFromADescription) {
    struct Case {
        UiFontDesc desc;
        const char* face;
        LONG weight;
        BYTE italic, pitch, charset;
    };
    // An empty face name comes back as "System", and the height is passed on with its sign. Pitch
    // is compared as the whole lfPitchAndFamily byte, so the family bits must be zero too.
    const Case cases[] = {
        {{"", -11, 0}, "System", FW_NORMAL, 0, VARIABLE_PITCH, ANSI_CHARSET},
        {{"DejaVu Sans", 14, UI_FONT_BOLD | UI_FONT_ITALIC},
         "DejaVu Sans",
         FW_BOLD,
         1,
         VARIABLE_PITCH,
         ANSI_CHARSET},
        {{"Fixed", 12, UI_FONT_FIXED | UI_FONT_OEM}, "Fixed", FW_NORMAL, 0, FIXED_PITCH, OEM_CHARSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        HFONT font = ui_create_font(&c.desc);
        ASSERT_NE(font, nullptr);
        LOGFONT got{};
        ASSERT_GT(GetObject(font, sizeof got, &got), 0);
        EXPECT_STREQ(got.lfFaceName, c.face);
        EXPECT_EQ(got.lfHeight, c.desc.height);
        EXPECT_EQ(got.lfWeight, c.weight);
        EXPECT_EQ(got.lfItalic, c.italic);
        EXPECT_EQ(got.lfPitchAndFamily, c.pitch);
        EXPECT_EQ(got.lfCharSet, c.charset);
        DeleteObject(font);
    }
    // A face that fills all 32 bytes without a NUL is read only that far.
    UiFontDesc full{};
    // Every byte of the face is filled, so a plain string copy would run past the field into
    // whatever follows it.
    memset(full.face, 'A', sizeof full.face);
    HFONT font = ui_create_font(&full);
    LOGFONT got{};
    GetObject(font, sizeof got, &got);
    // The expected length is the smaller of the source field and the target less its NUL: with 32
    // bytes on both sides, 31 characters.
    EXPECT_EQ(strlen(got.lfFaceName), std::min(sizeof full.face, sizeof got.lfFaceName - 1));
    DeleteObject(font);
    EXPECT_EQ(ui_create_font(nullptr), nullptr);
}

// Draws one row twice, first with the focus flag and then without it, and counts the pixels that
// differ from the window colour instead of comparing exact glyph shapes.
TEST_F(DlgDrawTest, TextRowDrawsTheNodeTextAndItsFocusMark) {
    HDC dc = GetDC(parent);
    char text[] = "hello";
    ListNode n = node_at(1, LV_NODE_FOCUS);
    n.data = text;
    RECT r{0, 0, 100, 16};
    ui_draw_text_row(&n, dc, &r, 0, 0);
    const COLORREF back = GetSysColor(COLOR_WINDOW);
    int ink = 0;
    for (int x = 2; x < 2 + 5 * 6; ++x)
        for (int y = 1; y < 14; ++y) ink += GetPixel(dc, x, y) != back;
    EXPECT_GT(ink, 20) << "the text is drawn from x 2";
    // Counts marked pixels on y 15, the last line inside the row, since a RECT's bottom of 16 is
    // exclusive.
    auto edge = [&] {
        int dots = 0;
        for (int x = 0; x < 100; ++x) dots += GetPixel(dc, x, 15) != back;
        return dots;
    };
    EXPECT_GT(edge(), 20) << "the focus rectangle's dotted bottom edge";
    // The second draw goes over the first, so a count of zero also shows that the row repaints its
    // background and wipes the old dots.
    n.flags = 0;
    ui_draw_text_row(&n, dc, &r, 0, 0);
    EXPECT_EQ(edge(), 0);
    ReleaseDC(parent, dc);
}

class DlgWindowTest : public KitTest {
protected:
    // The default style has no border, so a child's client area starts at its window corner and
    // nested offsets simply add up.
    HWND child(HWND in, int x, int y, int w, int h, DWORD style = WS_CHILD | WS_VISIBLE) {
        return CreateWindowEx(0, "KitTestParent", "", style, x, y, w, h, in, nullptr, instance(), nullptr);
    }
};

// Expected places come from the parent's real client size, so the test does not depend on how
// large the fixture makes it.
TEST_F(DlgWindowTest, CentringInTheParentAtLeastFivePixelsIn) {
    RECT client;
    GetClientRect(parent, &client);
    struct Case {
        int w, h;
        int want_x, want_y;
    };
    // An odd size of 101 is halved to 50 and lands where 100 does. A window 40 larger than the
    // parent would start at about -20, so the minimum of 5 applies.
    const Case cases[] = {
        {100, 60, client.right / 2 - 50, client.bottom / 2 - 30},
        {101, 61, client.right / 2 - 50, client.bottom / 2 - 30},  // halves toward zero
        {client.right + 40, client.bottom + 40, 5, 5},             // larger than the parent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        HWND w = child(parent, 0, 0, c.w, c.h);
        ui_centre_window(w);
        RECT place;
        ASSERT_EQ(ui_child_rect(w, &place), 1);
        EXPECT_EQ(place.left, c.want_x);
        EXPECT_EQ(place.top, c.want_y);
        EXPECT_EQ(place.right - place.left, c.w);
        DestroyWindow(w);
    }
    ui_centre_window(nullptr);  // ignored
}

// A popup is placed in screen coordinates, unlike the children above, so the parent's own screen
// position enters the sum.
TEST_F(DlgWindowTest, ATopLevelWindowIsCentredOverItsParentOnTheScreen) {
    RECT outer, client;
    GetWindowRect(parent, &outer);
    GetClientRect(parent, &client);
    HWND popup = CreateWindowEx(0, "KitTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 80, 40, parent, nullptr,
                                instance(), nullptr);
    ASSERT_NE(popup, nullptr);
    ui_centre_window(popup);
    RECT got;
    GetWindowRect(popup, &got);
    // Which reference applies depends on whether GetParent reports the owner. If so, the popup's
    // 80 by 40 is centred by half the client size counted from the parent's outer corner;
    // otherwise the desktop's centre is expected, checked horizontally.
    if (GetParent(popup) == parent) {
        EXPECT_EQ(got.left, outer.left + client.right / 2 - 40);
        EXPECT_EQ(got.top, outer.top + client.bottom / 2 - 20);
    } else {
        RECT screen;
        GetClientRect(GetDesktopWindow(), &screen);
        EXPECT_EQ(got.left, screen.right / 2 - 40);
    }
    DestroyWindow(popup);
}

// The same window is measured from its direct parent and from the outer one: 7 and 9 become 20 + 7
// = 27 and 30 + 9 = 39.
TEST_F(DlgWindowTest, RectanglesInParentAndReferenceCoordinates) {
    HWND inner = child(parent, 20, 30, 200, 150);
    HWND w = child(inner, 7, 9, 40, 20);
    RECT r;
    ASSERT_EQ(ui_child_rect(w, &r), 1);
    EXPECT_EQ(r.left, 7);
    EXPECT_EQ(r.top, 9);
    EXPECT_EQ(r.right, 47);
    EXPECT_EQ(r.bottom, 29);
    ASSERT_EQ(ui_window_rect_in(w, parent, &r), 1);
    EXPECT_EQ(r.left, 27);
    EXPECT_EQ(r.top, 39);
    ASSERT_EQ(ui_child_rect_ex(w, &r, 1), 1);
    EXPECT_EQ(r.left, 7);
    EXPECT_EQ(r.top, 9);
    DestroyWindow(w);
    // The rectangle still holds 7 and 9 from the call before, so finding it empty shows that a
    // failed call clears it.
    EXPECT_EQ(ui_child_rect(w, &r), 0);
    EXPECT_TRUE(IsRectEmpty(&r));
    EXPECT_EQ(ui_window_rect_in(w, parent, &r), 0);
}

// The search starts above the given window, not at it: the bordered child finds the parent and not
// itself, and from the leaf the two borderless windows in between are passed over.
TEST_F(DlgWindowTest, CaptionedAncestorIsTheNearestWithABorderOrFrame) {
    HWND plain = child(parent, 0, 0, 200, 200);
    HWND bordered = child(plain, 0, 0, 150, 150, WS_CHILD | WS_VISIBLE | WS_BORDER);
    HWND inner = child(bordered, 0, 0, 50, 50);
    HWND leaf = child(inner, 0, 0, 10, 10);
    EXPECT_EQ(ui_find_captioned_ancestor(leaf), bordered);
    EXPECT_EQ(ui_find_captioned_ancestor(bordered), parent);  // the parent has a caption
    EXPECT_EQ(ui_find_captioned_ancestor(parent), nullptr);
    EXPECT_EQ(ui_find_captioned_ancestor(nullptr), nullptr);
}

}  // namespace
