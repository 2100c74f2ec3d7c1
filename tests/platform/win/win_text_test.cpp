// Text: DejaVu faces through FreeType and the built-in font as the fallback, metrics and extents,
// ExtTextOut clipping, DrawText layout (line ends, word breaks, prefixes, alignment, ellipsis) and greyed
// text; a gallery image of the faces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/win/win_canvas.h"
#include "tests/platform/win/win_gallery.h"
#include "tests/platform/win/win_log_fixture.h"

namespace {

// Text is drawn without a background.
struct TextCanvas : Canvas {
    TextCanvas(int w_, int h_) : Canvas(w_, h_) { SetBkMode(dc, TRANSPARENT); }
};

// A negative height asks for the character height, a positive one for the whole cell, and 0 for
// the default size. The caller owns the font and must select it out of its DC before deleting it.
HFONT make_font(const char* face, int height, int weight = FW_NORMAL, BYTE pitch = DEFAULT_PITCH) {
    return CreateFont(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, pitch, face);
}

// The width is that of the font selected in dc at the moment, so the caller must select before
// measuring. A failed call marks the test as failed but does not stop it.
int extent(HDC dc, const char* s) {
    SIZE sz{};
    EXPECT_TRUE(GetTextExtentPoint32(dc, s, (int)strlen(s), &sz));
    return sz.cx;
}

class Text : public WinLogTest {};

// Each row creates a font, selects it and compares what the DC reports. An unknown face takes its
// kind from the pitch: FIXED_PITCH gives equal advances, DEFAULT_PITCH a proportional face.
// "System", "Fixed" and the empty name give the built-in font, whose height stays 13 even when 20
// is asked for.
TEST_F(Text, FacesAndMetrics) {
    struct Row {
        const char* face;
        int height, weight;
        BYTE pitch;
        int builtin, tm_height, tm_ascent, variable_pitch;
    } rows[] = {
        // 8 points at 96 dpi: the dialogs' and lists' font is as high as the built-in cells.
        {"DejaVu Sans Condensed", -11, FW_NORMAL, DEFAULT_PITCH, 0, 13, 10, 1},
        {"DejaVu Sans Condensed", -11, FW_BOLD, DEFAULT_PITCH, 0, 13, 10, 1},
        {"DejaVu Sans", -11, FW_NORMAL, DEFAULT_PITCH, 0, 13, 10, 1},
        {"DejaVu Sans Mono", -11, FW_NORMAL, DEFAULT_PITCH, 0, 13, 10, 0},
        {"Courier New", -11, FW_NORMAL, DEFAULT_PITCH, 0, 13, 10, 0},
        {"Some Face", -11, FW_NORMAL, FIXED_PITCH, 0, 13, 10, 0},
        {"Some Face", -22, FW_NORMAL, DEFAULT_PITCH, 0, 25, 20, 1},
        {"Some Face", 26, FW_NORMAL, DEFAULT_PITCH, 0, 25, 20, 1},  // a positive height: the cell, at most
        {"Some Face", 0, FW_NORMAL, DEFAULT_PITCH, 0, 13, 10, 1},
        {"System", -11, FW_BOLD, DEFAULT_PITCH, 1, 13, 10, 0},
        {"Fixed", -20, FW_NORMAL, DEFAULT_PITCH, 1, 13, 10, 0},
        {"", -11, FW_NORMAL, DEFAULT_PITCH, 1, 13, 10, 0},
    };
    TextCanvas c(10, 10);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.face) + " " + std::to_string(r.height));
        HFONT f = make_font(r.face, r.height, r.weight, r.pitch);
        EXPECT_EQ(win_font_is_builtin(f), r.builtin);
        HGDIOBJ old = SelectObject(c.dc, f);
        TEXTMETRIC tm{};
        ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
        EXPECT_EQ(tm.tmHeight, r.tm_height);
        EXPECT_EQ(tm.tmAscent, r.tm_ascent);
        // The low bit of tmPitchAndFamily is TMPF_FIXED_PITCH, which despite its name is set for
        // proportional fonts, so a monospaced face must give 0 here.
        EXPECT_EQ(tm.tmPitchAndFamily & 1, r.variable_pitch);
        // The reported weight has two values only: a row with 400 expects FW_NORMAL, one with 700
        // expects FW_BOLD.
        EXPECT_EQ(tm.tmWeight, r.weight >= 600 ? FW_BOLD : FW_NORMAL);
        SIZE sz{};
        ASSERT_TRUE(GetTextExtentPoint32(c.dc, "Wi", 2, &sz));
        EXPECT_EQ(sz.cy, r.tm_height);
        // The pitch bit is checked against real advances as well, so a face cannot merely claim to
        // be fixed or proportional.
        if (r.variable_pitch)
            EXPECT_GT(extent(c.dc, "WWWW"), extent(c.dc, "iiii"));
        else
            EXPECT_EQ(extent(c.dc, "WWWW"), extent(c.dc, "iiii"));
        // GDI does not delete a font that is still selected into a DC, so the old one goes back
        // first.
        SelectObject(c.dc, old);
        DeleteObject(f);
    }
    // The stock fonts: the GUI font is DejaVu Sans Condensed, the system font (a new DC's) the built-in one.
    EXPECT_EQ(win_font_is_builtin((HFONT)GetStockObject(DEFAULT_GUI_FONT)), 0);
    EXPECT_EQ(win_font_is_builtin((HFONT)GetStockObject(SYSTEM_FONT)), 1);
    // The loop has put the DC's first font back, so this measures the built-in one: three cells of
    // 6 pixels.
    EXPECT_EQ(extent(c.dc, "abc"), 18);
    // A null handle answers -1, which keeps it apart from 0 (a file's face) and 1 (built-in).
    EXPECT_EQ(win_font_is_builtin(nullptr), -1);
    // Substituting a DejaVu face for an unknown name must not be logged; only missing files are.
    EXPECT_TRUE(g_win_log.empty());
}

TEST_F(Text, BoldIsWiderAndCondensedNarrowerThanSans) {
    TextCanvas c(10, 10);
    HFONT regular = make_font("DejaVu Sans Condensed", -11),
          bold = make_font("DejaVu Sans Condensed", -11, 700), sans = make_font("DejaVu Sans", -11);
    const char* s = "Connection control";
    SelectObject(c.dc, regular);
    int w_regular = extent(c.dc, s);
    SelectObject(c.dc, bold);
    int w_bold = extent(c.dc, s);
    SelectObject(c.dc, sans);
    int w_sans = extent(c.dc, s);
    EXPECT_GT(w_bold, w_regular);
    EXPECT_GT(w_sans, w_regular);
    // The extent is the sum of the characters' advances.
    SelectObject(c.dc, regular);
    // The two parts join to exactly the string in s. Kerning between characters, or rounding the
    // total once per string, would break this equality, and callers could no longer add up partial
    // widths.
    EXPECT_EQ(extent(c.dc, "Conn") + extent(c.dc, "ection control"), w_regular);
    // Each SelectObject above displaced the font before it, so only the last one is still in the
    // DC; after this call all three can be deleted.
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(regular);
    DeleteObject(bold);
    DeleteObject(sans);
}

TEST_F(Text, MissingFilesFallBackToTheBuiltInFontAndSaySo) {
    // The directory is changed before the font is made, so that no lookup for it can find the real
    // files.
    win_set_font_dir("/nonexistent/fonts");
    HFONT f = make_font("DejaVu Sans Condensed", -11, FW_BOLD);
    EXPECT_EQ(win_font_is_builtin(f), 1);
    TextCanvas c(80, 20);
    SelectObject(c.dc, f);
    // Four cells of 6 pixels: W and i are equally wide, which the proportional face would not
    // give.
    EXPECT_EQ(extent(c.dc, "WWii"), 24);
    EXPECT_TRUE(TextOut(c.dc, 0, 0, "Ok", 2));
    EXPECT_GT(c.count(BLACK), 0);
    // One line per file (the bold one, then the regular one), naming it, however often it is asked for.
    ASSERT_EQ(g_win_log.size(), 2u);
    EXPECT_NE(g_win_log[0].find("/nonexistent/fonts/DejaVuSansCondensed-Bold.ttf"), std::string::npos);
    EXPECT_NE(g_win_log[1].find("/nonexistent/fonts/DejaVuSansCondensed.ttf"), std::string::npos);
    EXPECT_EQ(extent(c.dc, "Ok"), 12);
    EXPECT_EQ(g_win_log.size(), 2u);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
    // Forced built-in text for whole-image comparisons; a reset gives the files back.
    win_set_font_dir(nullptr);
    // The forcing reaches the stock GUI font too, which otherwise answers 0. The reset below must
    // clear it, or later tests would measure built-in cells instead of the DejaVu faces.
    win_set_builtin_font(1);
    EXPECT_EQ(win_font_is_builtin((HFONT)GetStockObject(DEFAULT_GUI_FONT)), 1);
    win_test_reset();
    EXPECT_EQ(win_font_is_builtin((HFONT)GetStockObject(DEFAULT_GUI_FONT)), 0);
}

TEST_F(Text, ExtTextOutDrawsAntiAliasedInkInsideTheCellAndTheClip) {
    TextCanvas c(120, 30);
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(c.dc, RGB(0, 0, 128));
    EXPECT_TRUE(TextOut(c.dc, 10, 5, "Hello, Wg", 9));
    RECT ink = c.ink();
    int w = extent(c.dc, "Hello, Wg");
    EXPECT_GE(ink.left, 10);
    // The cell starts at 10 and is w wide; one more column is allowed for a glyph edge that
    // reaches past its advance.
    EXPECT_LE(ink.right, 10 + w + 1);
    EXPECT_GE(ink.top, 5);
    // 13 is the cell height of the GUI font, so ink may not go below row 17.
    EXPECT_LE(ink.bottom, 5 + 13);
    EXPECT_GT(c.count(RGB(0, 0, 128)), 10);  // full coverage is the text colour
    // Partial coverage blends between the text colour and the white under it.
    bool blended = false;
    for (int y = ink.top; y < ink.bottom; y++)
        for (int x = ink.left; x < ink.right; x++) {
            COLORREF p = c.at(x, y);
            // Any colour other than the two pure ones is a mix, so a single such pixel proves the
            // smoothing.
            if (p != WHITE && p != RGB(0, 0, 128)) blended = true;
        }
    EXPECT_TRUE(blended);
    // ETO_CLIPPED keeps every pixel inside the rectangle; ETO_OPAQUE fills it with the background.
    TextCanvas d(120, 30);
    SelectObject(d.dc, GetStockObject(DEFAULT_GUI_FONT));
    // The clip shows only the first 7 rows of a 13-row cell and 20 columns of the text, so output
    // that ignored it would leave ink below row 12 or right of column 30.
    RECT clip{10, 5, 30, 12};
    ExtTextOut(d.dc, 10, 5, ETO_CLIPPED, &clip, "Hello, Wg", 9, nullptr);
    RECT ci = d.ink();
    EXPECT_GE(ci.left, 10);
    EXPECT_LE(ci.right, 30);
    EXPECT_LE(ci.bottom, 12);
    SetBkColor(d.dc, RGB(255, 0, 0));
    RECT box{50, 5, 60, 25};
    // The empty string leaves only the fill, which must happen although the canvas sets the
    // TRANSPARENT mode. The right edge is exclusive: column 55 is red, column 60 stays white.
    ExtTextOut(d.dc, 50, 5, ETO_OPAQUE | ETO_CLIPPED, &box, "", 0, nullptr);
    EXPECT_EQ(d.at(55, 24), RGB(255, 0, 0));
    EXPECT_EQ(d.at(60, 24), WHITE);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
}

TEST_F(Text, DrawTextMeasures) {
    TextCanvas c(10, 10);
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    // One line of the GUI font; the rows state their expected heights as multiples of it.
    const int h = 13;
    int w_ok = extent(c.dc, "Ok"), w_amp = extent(c.dc, "&"), w_long = extent(c.dc, "Connection control");
    struct Row {
        const char* text;
        int width;  // of the rectangle
        UINT fmt;
        // Both are sizes counted from the rectangle's corner, not coordinates. A right of -1 skips
        // the width check, used where a line end is kept inside a single line. In the last row the
        // tab after one character is measured as seven spaces, up to the eighth column.
        int right, bottom;
    } rows[] = {
        {"Ok", 200, 0, w_ok, h},
        {"Ok\nOk", 200, 0, w_ok, 2 * h},
        {"Ok\r\nOk\rOk", 200, 0, w_ok, 3 * h},
        {"Ok\nOk", 200, DT_SINGLELINE | DT_NOPREFIX, -1, h},
        {"&&", 200, 0, w_amp, h},
        {"&&", 200, DT_NOPREFIX, 2 * w_amp, h},
        {"&Ok", 200, 0, w_ok, h},
        {"", 200, 0, 0, h},
        // Word breaks: each word on its line in a narrow rectangle; a word wider than it keeps its line.
        {"Connection control", w_long - 1, DT_WORDBREAK, extent(c.dc, "Connection"), 2 * h},
        {"Connection control", w_long, DT_WORDBREAK, w_long, h},
        {"Connection control", 5, DT_WORDBREAK, extent(c.dc, "Connection"), 2 * h},
        {"Connection control", w_long / 2, 0, w_long, h},
        {"a\tb", 200, DT_EXPANDTABS, extent(c.dc, "a       b"), h},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // The corner at 5,7 shows that DT_CALCRECT moves only the right and bottom edges, and the
        // starting height of 1 cannot pass for a result. For "Ok\nOk" the call returns 26 and the
        // bottom becomes 7 + 26 = 33.
        RECT rc{5, 7, 5 + r.width, 8};
        int got = DrawText(c.dc, r.text, -1, &rc, r.fmt | DT_CALCRECT);
        EXPECT_EQ(got, r.bottom);
        EXPECT_EQ(rc.left, 5);
        EXPECT_EQ(rc.top, 7);
        EXPECT_EQ(rc.bottom, 7 + r.bottom);
        if (r.right >= 0) {
            EXPECT_EQ(rc.right, 5 + r.right);
        }
    }
    EXPECT_EQ(c.count(BLACK), 0);  // measuring draws nothing
    RECT rc{0, 0, 10, 10};
    // Without a rectangle or without a DC the call returns 0.
    EXPECT_EQ(DrawText(c.dc, "x", -1, nullptr, 0), 0);
    EXPECT_EQ(DrawText(nullptr, "x", -1, &rc, 0), 0);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
}

TEST_F(Text, DrawTextPlacesAndClips) {
    struct Row {
        UINT fmt;
        const char* text;
        // Bounds rather than exact columns, because a glyph's ink need not fill its cell. In the
        // rectangle 10..110 by 20..80, top-left text has its ink between rows 20 and 33, bottom
        // text between 67 and 80, and centred text lies around the middle at 60,50.
        int ink_left_min, ink_left_max, ink_top_min, ink_bottom_max;
    } rows[] = {
        {DT_LEFT | DT_TOP, "Mm", 10, 11, 20, 33},
        {DT_RIGHT | DT_SINGLELINE | DT_BOTTOM, "Mm", 110 - 20, 110, 80 - 13, 80},
        {DT_CENTER | DT_VCENTER | DT_SINGLELINE, "Mm", 50, 65, 40, 65},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fmt);
        // A new canvas for each row, since ink() would otherwise include the text of the row
        // before.
        TextCanvas c(140, 100);
        SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
        RECT rc{10, 20, 110, 80};
        EXPECT_EQ(DrawText(c.dc, r.text, -1, &rc, r.fmt), 13);
        RECT ink = c.ink();
        EXPECT_GE(ink.left, r.ink_left_min);
        EXPECT_LE(ink.left, r.ink_left_max);
        EXPECT_GE(ink.top, r.ink_top_min);
        EXPECT_LE(ink.bottom, r.ink_bottom_max);
        SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    }
    // Clipped to the rectangle unless DT_NOCLIP; the ellipsis keeps the line inside.
    TextCanvas c(200, 40);
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT rc{0, 0, 40, 20};
    DrawText(c.dc, "Connection control", -1, &rc, DT_SINGLELINE);
    EXPECT_LE(c.ink().right, 40);
    RECT rn{0, 20, 40, 40};
    // Both lines share this canvas and ink() covers all of it. The clipped line was just shown to
    // end by column 40, so ink past 60 can only come from this call; the order of the two matters.
    DrawText(c.dc, "Connection control", -1, &rn, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(c.ink().right, 60);
    TextCanvas e(200, 20);
    SelectObject(e.dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT re{0, 0, 50, 20};
    // DT_NOCLIP is there so that clipping cannot hide a line that is too long: staying within 50
    // must come from shortening the text. The lower bound of 30 catches a line cut much too short.
    DrawText(e.dc, "Connection control", -1, &re, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
    EXPECT_LE(e.ink().right, 50);
    EXPECT_GT(e.ink().right, 30);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(e.dc, GetStockObject(SYSTEM_FONT));
}

TEST_F(Text, PrefixUnderlinesOneCharacter) {
    // The built-in font: the underline lies one row under the baseline (row 11), below one cell only.
    TextCanvas c(60, 20);
    RECT rc{0, 0, 60, 20};
    DrawText(c.dc, "a&bc", -1, &rc, 0);
    std::string row;
    // The prefix is dropped, which leaves "abc" in three cells, columns 0 to 17. The underline
    // belongs to the b, the second cell, columns 6 to 11.
    for (int x = 0; x < 18; x++) row += c.at(x, 11) == BLACK ? '#' : '.';
    EXPECT_EQ(row, "......######......");
    TextCanvas d(60, 20);
    DrawText(d.dc, "a&bc", -1, &rc, DT_NOPREFIX);
    // With the ampersand kept, the c moves to the fourth cell, which starts at column 18.
    EXPECT_GT(d.ink().right, 18);  // four cells, no underline
    int under = 0;
    // Four cells of 6 pixels make 24 columns; each black pixel in the underline's row adds 1.
    for (int x = 0; x < 24; x++) under += d.at(x, 11) == BLACK;
    EXPECT_EQ(under, 0);
}

TEST_F(Text, GreyedText) {
    TextCanvas c(80, 20);
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    // With no callback, the LPARAM is the string itself, and the length 0 lets the call count the
    // characters.
    EXPECT_TRUE(
        DrawState(c.dc, nullptr, nullptr, (LPARAM) "Disabled", 0, 2, 2, 0, 0, DST_TEXT | DSS_DISABLED));
    EXPECT_GT(c.count(GetSysColor(COLOR_BTNSHADOW)), 5);
    // The DC's normal text colour is black, so none of it may show through the greyed drawing.
    EXPECT_EQ(c.count(BLACK), 0);
    TextCanvas g(80, 20);
    SelectObject(g.dc, GetStockObject(DEFAULT_GUI_FONT));
    // GrayString takes its colour from COLOR_GRAYTEXT, while the disabled DrawState above uses
    // COLOR_BTNSHADOW, so the two are counted separately.
    EXPECT_TRUE(GrayString(g.dc, nullptr, nullptr, (LPARAM) "Grey", 0, 2, 2, 0, 0));
    EXPECT_GT(g.count(GetSysColor(COLOR_GRAYTEXT)), 5);
    // DST_TEXT with a null string fails and returns FALSE.
    EXPECT_FALSE(DrawState(g.dc, nullptr, nullptr, 0, 0, 0, 0, 0, 0, DST_TEXT));
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(g.dc, GetStockObject(SYSTEM_FONT));
}

// Extreme heights must be limited to a usable cell, and every byte value but 0 must pass through
// measuring and drawing. Only the metrics and the result of TextOut are checked; for the rest,
// getting through the calls is the test.
TEST_F(Text, HostileSizesAndBytesAreDrawnSafely) {
    TextCanvas c(64, 64);
    HFONT huge = make_font("DejaVu Sans", -100000), tiny = make_font("DejaVu Sans", -1);
    char bytes[256];
    // Byte 0 is replaced by 1 so that no terminator ends the text early. The array therefore holds
    // control characters, tab, line ends, the ampersand prefix and the values from 128 up, which
    // are negative where char is signed.
    for (int i = 0; i < 256; i++) bytes[i] = (char)(i ? i : 1);
    for (HFONT f : {huge, tiny}) {
        SelectObject(c.dc, f);
        TEXTMETRIC tm{};
        ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
        EXPECT_GT(tm.tmHeight, 0);
        // A height of 100000 was asked for, so the cell must have been capped.
        EXPECT_LE(tm.tmHeight, 400);
        // The text begins above and to the left of the 64 by 64 bitmap, so glyphs that cross its
        // edges have to be cut off.
        EXPECT_TRUE(TextOut(c.dc, -30, -30, bytes, 256));
        RECT rc{-10, -10, 70, 70};
        // The length is passed because the array has no terminator; -1 would read past its end.
        DrawText(c.dc, bytes, 256, &rc, DT_WORDBREAK | DT_EXPANDTABS);
    }
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(huge);
    DeleteObject(tiny);
}

// The picture is meant for the eye: nothing in it is compared, and the only check is that the file
// could be written.
TEST_F(Text, Gallery) {
    TextCanvas c(360, 200);
    struct Sample {
        const char* face;
        int height, weight;
        const char* text;
    } samples[] = {
        {"DejaVu Sans Condensed", -11, FW_NORMAL, "Connection control  IP Address  Login time 0123"},
        {"DejaVu Sans Condensed", -11, FW_BOLD, "Connection control  IP Address  Login time 0123"},
        {"DejaVu Sans", -11, FW_NORMAL, "The quick brown fox jumps over the lazy dog"},
        {"DejaVu Sans Mono", -11, FW_NORMAL, "A001 LOGIN alice ****  * OK [CAPABILITY]"},
        {"DejaVu Serif", -15, FW_NORMAL, "Serif at 15 pixels: \xC4\xD6\xDC \xE4\xF6\xFC \xDF"},
        {"System", -11, FW_NORMAL, "The built-in font: 6 x 13 cells"},
    };
    int y = 4;
    for (const Sample& s : samples) {
        HFONT f = make_font(s.face, s.height, s.weight);
        SelectObject(c.dc, f);
        TextOut(c.dc, 4, y, s.text, (int)strlen(s.text));
        TEXTMETRIC tm{};
        GetTextMetrics(c.dc, &tm);
        // Each face moves the next line down by its own cell and 3 pixels. The 13-pixel faces
        // start at 4, 20, 36 and 52, and the larger serif line at 68.
        y += tm.tmHeight + 3;
        SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
    }
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT box{4, y + 2, 180, y + 60};
    FrameRect(c.dc, &box, (HBRUSH)GetStockObject(BLACK_BRUSH));
    // The frame is drawn before the box shrinks, so the text keeps clear of it: columns 4..180
    // become 7..177, and words wrap within 170 pixels.
    InflateRect(&box, -3, -2);
    DrawText(c.dc, "DrawText with word breaks: a &prefix, two lines\nand a line end.", -1, &box,
             DT_WORDBREAK);
    DrawState(c.dc, nullptr, nullptr, (LPARAM) "Disabled text", 0, 200, y + 4, 0, 0, DST_TEXT | DSS_DISABLED);
    SetTextColor(c.dc, RGB(200, 0, 0));
    RECT e{200, y + 24, 300, y + 40};
    DrawText(c.dc, "An ellipsis ends what does not fit", -1, &e, DT_SINGLELINE | DT_END_ELLIPSIS);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    std::string p = win_gallery_path("win_text");
    // An empty path means that no image is wanted; the drawing above has run all the same.
    if (!p.empty()) {
        EXPECT_EQ(win_png_write_bitmap(c.bm, p.c_str()), 1);
    }
}

}  // namespace
