// The bitmap push-button: configuration strings, messages, hot tracking and clicks through injected input,
// the process-wide state cleared when its window goes, painting of every state by pixel probes, bitmap
// resources by the high-colour rule, the fitted caption, the image directory and desaturation, a gallery.
#include "ui/kit/bmb.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/ui/kit/kit_fixture.h"
#include "ui/dlg.h"
#include "ui/kit/bmb_help.h"
#include "ui/kit/fi.h"

namespace {

// Builds bitmap push-buttons from comma-separated configuration strings, feeds them messages and
// injected input, and compares their records, the notifications they send and the pixels they
// paint. host_proc is the parent of the buttons and appends notifications to g_seen, from which
// seen() picks one kind; loader supplies bitmaps and logs the ids asked for in g_asked. Hot and
// last-clicked buttons are process-wide state, so the fixture, and loops that depend on it, call
// bmb_reset_for_tests before making a button. win_pump lets queued messages and repaints through
// before results are read.
struct Seen {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
// In order of arrival. Tests that compare the list row by row clear it first, because it is shared
// by the whole file.
std::vector<Seen> g_seen;
const char* g_parent_help = "";  // what the parent answers to BMBN_GETHELP

LRESULT host_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    // The lParam is the asking button's buffer of BMB_HELP_TEXT_SIZE bytes, so the copy is bounded
    // by that. An empty g_parent_help writes an empty string, which is how the parent says it has
    // no help.
    if (msg == BMBN_GETHELP) {
        g_seen.push_back({msg, wp, lp});
        snprintf(reinterpret_cast<char*>(lp), BMB_HELP_TEXT_SIZE, "%s", g_parent_help);
        return 0;
    }
    if (msg == WM_COMMAND || msg == BMBN_CHAR || msg == BMBN_HOVER || msg == BMBN_RBUTTON) {
        g_seen.push_back({msg, wp, lp});
        return 0;
    }
    return DefWindowProc(w, msg, wp, lp);
}

// A bitmap of w x h in `colour`, its top-left pixel in `corner` (the transparent colour).
HBITMAP solid_bitmap(int w, int h, COLORREF colour, COLORREF corner) {
    HDC screen = GetDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bm);
    RECT r{0, 0, w, h};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(mem, &r, brush);
    DeleteObject(brush);
    SetPixel(mem, 0, 0, corner);
    // A bitmap can be selected into only one DC at a time, so it is taken out before the DC goes
    // and the caller can select it elsewhere. The caller also owns it.
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return bm;
}

// Bitmap resources: the ids asked for, and the ids that exist (a 10 x 10 bitmap in the id's colour).
std::vector<UINT> g_asked;
std::vector<std::pair<UINT, COLORREF>> g_resources;
// Logs the id before searching, so misses show up in g_asked too. A hit creates a new bitmap on
// every call. Only its top-left pixel has the odd colour, so just that one pixel is transparent
// when painted.
HBITMAP loader(HINSTANCE, UINT id) {
    g_asked.push_back(id);
    for (const auto& [rid, colour] : g_resources) {
        if (rid == id) return solid_bitmap(10, 10, colour, RGB(1, 2, 3));
    }
    return nullptr;
}

class Bmb : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        bmb_reset_for_tests();
        bmb_help_reset_for_tests();
        g_seen.clear();
        g_asked.clear();
        // From here on time moves only when a test adds to ticks, which makes the hover delays
        // exact.
        use_fake_ticks();
        WNDCLASS wc{};
        wc.lpfnWndProc = host_proc;
        wc.hInstance = instance();
        // Win32 takes a system colour index plus one in place of a class brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "BmbHost";
        // The result is not checked; what has to succeed is the window creation below, which is
        // asserted.
        RegisterClass(&wc);
        host = CreateWindowEx(0, "BmbHost", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 280, parent, nullptr,
                              instance(), nullptr);
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        bmb_reset_for_tests();
        bmb_help_reset_for_tests();
        // Leaves loader nothing to find in a later test that does not fill the table itself.
        g_resources.clear();
        KitTest::TearDown();
    }
    // Tests rely on the defaults: 80 x 30 pixels for positions counted from the right or bottom
    // edge, and the id 7 in the notifications. The window is returned unchecked, and the pump lets
    // it paint once.
    HWND make(const char* text, int x = 10, int y = 10, int w = 80, int h = 30, UINT_PTR id = 7) {
        RECT r{x, y, x + w, y + h};
        HWND b = bmb_create(host, &r, id, text, instance());
        win_pump();
        return b;
    }
    std::vector<Seen> seen(UINT msg) const {
        std::vector<Seen> out;
        for (const Seen& s : g_seen) {
            if (s.message == msg) out.push_back(s);
        }
        return out;
    }
    HWND host = nullptr;
};

// Fields run caption, style, caption x and y, bitmap id, with the font face tenth. A style without
// the bit 16777216 gets 0x180000 added, so 2048 (0x800) becomes 0x180800, while 16779264 is kept
// exactly as 0x1000800. With no style at all the result is 12. A "-" leaves a text field empty,
// and a field that is not a number reads as 0.
TEST_F(Bmb, ConfigurationStrings) {
    struct Row {
        const char* text;
        const char* caption;
        uint32_t style;
        int32_t caption_x, caption_y;
        uint32_t bitmap_id;
        int font_height;
        uint32_t back_mode;
        const char* face;
    } rows[] = {
        {"OK", "OK", 12, 0, 0, 0, 12, 1, ""},
        {"OK,2048", "OK", 0x180800, 0, 0, 0, 12, 1, ""},
        {"OK,16779264", "OK", 0x1000800, 0, 0, 0, 12, 1, ""},
        {"OK,,5", "OK", 0x180005, 0, 0, 0, 12, 1, ""},  // runs of commas are one separator
        {"-,0,3,4,100", "", 0x180000, 3, 4, 100, 12, 1, ""},
        {"Go,0,0,0,0,0,0,0,0,DejaVu Sans,300,1", "Go", 0x180000, 0, 0, 0, 44, 1, "DejaVu Sans"},
        {"Go,0,0,0,0,0,0,0,0,-,0", "Go", 0x180000, 0, 0, 0, 12, 1, ""},
        {"x,abc,-7", "x", 0x180000, -7, 0, 0, 12, 1, ""},
        {"", "", 0, 0, 0, 0, 0, 0, ""},  // an empty text leaves the record zero
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        HWND w = make(r.text);
        ASSERT_NE(w, nullptr);
        BitmapButton* b = bmb_record(w);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->caption, r.caption);
        EXPECT_EQ(b->style, r.style);
        EXPECT_EQ(b->caption_x, r.caption_x);
        EXPECT_EQ(b->caption_y, r.caption_y);
        EXPECT_EQ(b->bitmap_id, r.bitmap_id);
        EXPECT_EQ(b->font_height, r.font_height);
        EXPECT_EQ(b->back_mode, r.back_mode);
        EXPECT_STREQ(b->face, r.face);
        EXPECT_EQ(b->instance, instance());
        // The rows use the same rectangle, so the old button goes before the next is made.
        DestroyWindow(w);
    }
    // Long fields are cut to their sizes.
    std::string long_caption(100, 'c');
    // Parses into a bare record without a window. Of the 100 caption characters 79 remain, which
    // leaves room for the terminator.
    BitmapButton b{};
    bmb_parse_config(&b, (long_caption + ",0,0,0,0,0,0,0,0," + std::string(60, 'f')).c_str());
    EXPECT_EQ(strlen(b.caption), 79u);
}

TEST_F(Bmb, Messages) {
    HWND push = make("Push");
    // The style 16384 makes a toggle. Only such a button can be set down by message; the plain one
    // ignores BMB_SETDOWN and also returns 0.
    HWND toggle = make("Tog,16384", 100);
    EXPECT_EQ(SendMessage(push, BMB_SETDOWN, 1, 0), 0);
    EXPECT_EQ(bmb_record(push)->style & BMBS_DOWN, 0u);
    EXPECT_EQ(SendMessage(toggle, BMB_SETDOWN, 1, 0), 0);
    EXPECT_EQ(SendMessage(toggle, BMB_GETDOWN, 0, 0), 1);
    EXPECT_EQ(SendMessage(push, BMB_SETUSER1, 0, 41), 1);
    EXPECT_EQ(SendMessage(push, BMB_SETUSER2, 0, 42), 1);
    EXPECT_EQ(SendMessage(push, BMB_GETUSER1, 0, 0), 41);
    EXPECT_EQ(SendMessage(push, BMB_GETUSER2, 0, 0), 42);
    // Returns the id set before, so the first call gives 0 and the second 500.
    EXPECT_EQ(SendMessage(push, BMB_SETHELPID, 0, 500), 0);
    EXPECT_EQ(SendMessage(push, BMB_SETHELPID, 0, 501), 500);
    EXPECT_EQ(SendMessage(push, WM_GETDLGCODE, 0, 0), 0x2080);
    // The window text is the caption; a configuration stored with WM_SETTEXT is applied by
    // BMB_RECONFIGURE.
    std::string config = "Saved,2048,0,0,77," + std::string(90, '9');
    // The text has 18 + 90 = 108 characters and is cut to 79, well after the bitmap id 77, so all
    // the fields checked below survive.
    SendMessage(push, WM_SETTEXT, 0, (LPARAM)config.c_str());
    char text[128];
    EXPECT_EQ(GetWindowText(push, text, sizeof text), 79);
    EXPECT_EQ(std::string(text), config.substr(0, 79));
    EXPECT_EQ(SendMessage(push, WM_GETTEXTLENGTH, 0, 0), 79);
    // The size of 4 includes the terminator, so three characters are copied and 3 is returned.
    EXPECT_EQ(SendMessage(push, WM_GETTEXT, 4, (LPARAM)text), 3);
    EXPECT_STREQ(text, "Sav");
    // Parses the stored text as a configuration: the caption shrinks to the first field, and the
    // style 2048 gets its default bits as it would at creation.
    SendMessage(push, BMB_RECONFIGURE, 0, 0);
    EXPECT_STREQ(bmb_record(push)->caption, "Saved");
    EXPECT_EQ(bmb_record(push)->style, 0x180800u);
    EXPECT_EQ(bmb_record(push)->bitmap_id, 77u);
    // The result is the number of visible buttons reached, so it drops to 1 when the toggle is
    // hidden.
    EXPECT_EQ(bmb_broadcast(host, 5), 2);
    ShowWindow(toggle, SW_HIDE);
    EXPECT_EQ(bmb_broadcast(host, 5), 1);
}

// Feeds each button a sequence of input and compares the ids and hover changes the parent saw. A
// plain click already gives the hovers 1 and 0 although the pointer stays inside, because the
// release gives up the capture. With the split style, x = 75 of 80 is in the arrow part and adds
// 0x0100 in the high word above the id 7; x = 60 is not and sends the plain id.
TEST_F(Bmb, HotTrackingAndClicks) {
    struct Row {
        const char* what;
        const char* config;
        // For a character, x holds its code and y is unused.
        std::vector<std::pair<char, POINT>> input;  // m move, d press, u release, c character
        std::vector<WPARAM> commands;               // the WM_COMMAND wParams, in order
        std::vector<WPARAM> hovers;                 // the BMBN_HOVER wParams, in order
    } rows[] = {
        {"a click", "Go", {{'m', {20, 10}}, {'d', {20, 10}}, {'u', {20, 10}}}, {7}, {1, 0}},
        {"pressed, moved out and released outside: leaving takes it up",
         "Go",
         {{'m', {20, 10}}, {'d', {20, 10}}, {'m', {200, 10}}, {'u', {200, 10}}},
         {},
         {1, 0, 0}},
        {"the split part",
         "Go,4194304",
         {{'m', {75, 10}}, {'d', {75, 10}}, {'u', {75, 10}}},
         {0x01000007},
         {1, 0}},
        {"beside the split part",
         "Go,4194304",
         {{'m', {60, 10}}, {'d', {60, 10}}, {'u', {60, 10}}},
         {7},
         {1, 0}},
        {"a toggle posts on the press, nothing on the release",
         "Tg,16384",
         {{'m', {20, 10}}, {'d', {20, 10}}, {'u', {20, 10}}},
         {7},
         {1, 0}},
        {"an inert button neither presses nor notifies",
         "In,1024",
         {{'m', {20, 10}}, {'d', {20, 10}}, {'u', {20, 10}}},
         {},
         {1, 0}},
        {"Space is a click, other characters go to the parent",
         "Go",
         {{'c', {' ', 0}}, {'c', {'a', 0}}},
         {7},
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Forgets the previous row's hot and last clicked button, which would affect whether the
        // new one can become hot.
        bmb_reset_for_tests();
        g_seen.clear();
        HWND w = make(r.config);
        ASSERT_NE(w, nullptr);
        for (const auto& [kind, p] : r.input) {
            if (kind == 'm') move(w, p.x, p.y);
            if (kind == 'd') press(w, p.x, p.y);
            if (kind == 'u') release(w, p.x, p.y);
            // The lParam is an arbitrary recognisable value; the check after the loop expects it
            // to reach the parent unchanged.
            if (kind == 'c') SendMessage(w, WM_CHAR, (WPARAM)p.x, 0x390001);
            win_pump();
        }
        std::vector<WPARAM> commands, hovers;
        // The two notifications identify the button differently: WM_COMMAND carries its window in
        // the lParam, BMBN_HOVER its id.
        for (const Seen& s : seen(WM_COMMAND)) {
            commands.push_back(s.wparam);
            EXPECT_EQ((HWND)s.lparam, w);
        }
        for (const Seen& s : seen(BMBN_HOVER)) {
            hovers.push_back(s.wparam);
            EXPECT_EQ(s.lparam, 7);
        }
        EXPECT_EQ(commands, r.commands);
        EXPECT_EQ(hovers, r.hovers);
        // After the whole sequence only the toggle is still down; the others must have come up
        // again, wherever the release happened.
        EXPECT_EQ(bmb_record(w)->style & BMBS_DOWN, strstr(r.config, "16384") ? BMBS_DOWN : 0u);
        DestroyWindow(w);
    }
    // g_seen still holds the last row's messages. Space was turned into a click, so only the "a"
    // (0x61) was passed on.
    ASSERT_EQ(seen(BMBN_CHAR).size(), 1u);
    EXPECT_EQ(seen(BMBN_CHAR)[0].wparam, 0x61u);
    EXPECT_EQ(seen(BMBN_CHAR)[0].lparam, 0x390001);
}

// The release drops the capture and remembers the button as last clicked, so moving within it does
// not make it hot again. Once another button has been hot, the first can be hot again.
TEST_F(Bmb, ClickedButtonIsNotHotAgainUntilAnotherWas) {
    HWND a = make("A", 10, 10), b = make("B", 120, 10);
    move(a, 20, 10);
    EXPECT_EQ(bmb_captured, a);
    press(a, 20, 10);
    release(a, 20, 10);
    EXPECT_EQ(bmb_captured, nullptr);
    move(a, 22, 12);
    EXPECT_EQ(bmb_captured, nullptr);  // the last clicked button
    move(b, 20, 10);
    EXPECT_EQ(bmb_captured, b);
    // The point is relative to b and outside its 80 x 30 area, so b gives up being hot before the
    // pointer goes back to a.
    move(b, 200, 200);
    move(a, 20, 10);
    EXPECT_EQ(bmb_captured, a);
}

// Two handles must not outlive their window: bmb_captured, tested by destroying a hot button, and
// bmb_last_clicked, tested by destroying one just after a click.
TEST_F(Bmb, DestroyedButtonsLeaveNoProcessWideState) {
    HWND a = make("A", 10, 10), b = make("B", 120, 10);
    move(a, 20, 10);
    ASSERT_EQ(bmb_captured, a);
    DestroyWindow(a);  // while hot and holding the capture
    EXPECT_EQ(bmb_captured, nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    move(b, 20, 10);
    EXPECT_EQ(bmb_captured, b);  // another button can become hot
    press(b, 20, 10);
    release(b, 20, 10);
    ASSERT_EQ(bmb_last_clicked, b);
    DestroyWindow(b);
    EXPECT_EQ(bmb_last_clicked, nullptr);
}

TEST_F(Bmb, FitEllipsisHonoursItsOutputSize) {
    HDC dc = GetDC(host);
    RECT box{0, 0, 60, 20};
    char out[64];
    const char* text = "A caption far too long for its box";
    size_t n = bmb_fit_ellipsis(out, sizeof out, text, &box, dc);
    ASSERT_GT(n, 3u);
    EXPECT_STREQ(out + n - 3, "...");
    SIZE s{};
    // Measures only the part before the dots, which has to fit in the 60 pixels less the width of
    // the dots.
    GetTextExtentPoint32(dc, out, (int)n - 3, &s);
    SIZE dots{};
    GetTextExtentPoint32(dc, "...", 3, &dots);
    EXPECT_LE(s.cx, 60 - dots.cx);
    char small[6];
    // Five characters and the terminator fill the 6 bytes, so here the output size sets the limit
    // and not the box.
    EXPECT_EQ(bmb_fit_ellipsis(small, sizeof small, text, &box, dc), 5u);   // never past the output
    EXPECT_EQ(bmb_fit_ellipsis(small, sizeof small, "abc", &box, dc), 3u);  // short lines stay whole
    EXPECT_STREQ(small, "abc");
    RECT narrow{0, 0, 12, 20};
    // Twelve pixels leave no room for shortened text, so the 34 characters come back uncut.
    EXPECT_EQ(bmb_fit_ellipsis(out, sizeof out, text, &narrow, dc), strlen(text));  // no room: whole
    EXPECT_EQ(bmb_fit_ellipsis(out, 0, text, &box, dc), 0u);
    ReleaseDC(host, dc);
}

TEST_F(Bmb, ImageDirectoryIsRefusedRatherThanCut) {
    char tmpl[] = "/tmp/zz_bmb_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, file = dir + "/f";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(bmb_set_image_dir(dir.c_str()), 1);
    EXPECT_EQ(dir, bmb_image_dir);
    // A path that exists but is not a directory is refused just like a missing one, and
    // bmb_image_dir keeps its value.
    EXPECT_EQ(bmb_set_image_dir(file.c_str()), 0);
    EXPECT_EQ(bmb_set_image_dir((dir + "/missing").c_str()), 0);
    // A directory whose path is longer than 255 characters exists but cannot be kept whole.
    std::string deep = dir;
    // mkdir creates one level at a time, so the path grows step by step. Stopping above 300 puts
    // it clearly past the 255 limit.
    while (deep.size() <= 300) {
        deep += "/dddddddddddddddddddddddddddddddddddddddd";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    EXPECT_EQ(bmb_set_image_dir(deep.c_str()), 0);
    EXPECT_EQ(dir, bmb_image_dir);
    // The disabled image's name: "D" before the extension, or after a name without one.
    BitmapButton b{};
    // With only a bitmap id, the name is made from the image directory, the number, "D" and
    // ".PNG".
    b.bitmap_id = 100;
    char name[256];
    ASSERT_EQ(bmb_disabled_name(&b, name, sizeof name), 1);
    EXPECT_EQ(std::string(name), dir + "/100D.PNG");
    std::string go = "/img/go.png", bare = "/img.d/go";
    // A file name takes precedence over the bitmap id still set in the record.
    b.image_file = go.data();
    ASSERT_EQ(bmb_disabled_name(&b, name, sizeof name), 1);
    EXPECT_STREQ(name, "/img/goD.png");
    // The only dot is in the directory part. Taking it for the start of an extension would give
    // "/imgD.d/go", so only the last path component may be searched.
    b.image_file = bare.data();
    ASSERT_EQ(bmb_disabled_name(&b, name, sizeof name), 1);
    EXPECT_STREQ(name, "/img.d/goD");
    // "/img.d/goD" needs 11 bytes with its terminator; with 8 the call fails instead of returning
    // a cut name.
    EXPECT_EQ(bmb_disabled_name(&b, name, 8), 0);
    EXPECT_EQ(bmb_set_image_dir(nullptr), 1);
    EXPECT_STREQ(bmb_image_dir, "");
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(Bmb, DesaturationOnlyForColourImages) {
    if (!fi_load(nullptr)) GTEST_SKIP() << "the image library is not installed";
    // Grey is the mean of the largest and smallest component: (200 + 10) / 2 = 105 and (255 + 0) /
    // 2 = 127 in whole numbers. A mean of all three would give 86 and 85.
    struct Row {
        int bpp;
        BYTE in[3], out[3];
    } rows[] = {
        {24, {10, 200, 50}, {105, 105, 105}},
        {32, {0, 0, 255}, {127, 127, 127}},
        {8, {10, 200, 50}, {10, 200, 50}},  // one byte per pixel: left alone
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bpp);
        // One line of three pixels. At 24 and 32 bits the three bytes compared are the colour of
        // the first pixel; at 8 bits they are three separate pixels.
        FIBITMAP* img = fi_Allocate(3, 1, r.bpp, 0, 0, 0);
        ASSERT_NE(img, nullptr);
        BYTE* line = fi_GetScanLine(img, 0);
        memcpy(line, r.in, 3);
        EXPECT_EQ(bmb_desaturate(img, 1), 1);
        EXPECT_EQ(memcmp(line, r.out, 3), 0) << (int)line[0] << " " << (int)line[1] << " " << (int)line[2];
        fi_Unload(img);
    }
    // The allocation may give null for an empty size, hence the guard before the unload; the call
    // is expected to return 1 either way.
    FIBITMAP* empty = fi_Allocate(0, 0, 24, 0, 0, 0);
    EXPECT_EQ(bmb_desaturate(empty, 1), 1);  // no width: nothing read
    if (empty) fi_Unload(empty);
}

}  // namespace

namespace {

COLORREF face() {
    return GetSysColor(COLOR_BTNFACE);
}
COLORREF shadow() {
    return GetSysColor(COLOR_BTNSHADOW);
}
constexpr COLORREF WHITE = RGB(255, 255, 255), BLACK = RGB(0, 0, 0);

TEST_F(Bmb, PaintedStates) {
    // Expected colours are computed from the system face colour in whole numbers. A component of
    // 200 becomes 210 on a hot face (a twentieth more) and 214 in the subdued frame (7 hundredths
    // more).
    const COLORREF f = face();
    const COLORREF hot_face = RGB(GetRValue(f) + GetRValue(f) / 20, GetGValue(f) + GetGValue(f) / 20,
                                  GetBValue(f) + GetBValue(f) / 20);
    const COLORREF subdued = RGB(GetRValue(f) + GetRValue(f) * 7 / 100, GetGValue(f) + GetGValue(f) * 7 / 100,
                                 GetBValue(f) + GetBValue(f) * 7 / 100);
    struct Probe {
        int x, y;  // negative: from the right or bottom edge (-1 the last pixel)
        COLORREF colour;
    };
    struct Row {
        const char* what;
        // Every style contains 16777216, which keeps the default bits out, plus the bits under
        // test: 1 thick, 2 down, 2048 hot tracking, 16384 toggle, 32768 swatch, 524288 cut
        // corners, 1048576 subdued and 4194304 split. So 17827840 is 16777216 + 1048576 + 2048.
        const char* config;  // 80 x 30, exact styles, flat background unless asked
        // Brings the button into the state to probe; null leaves it at rest.
        void (*act)(HWND w);
        std::vector<Probe> probes;
    } rows[] = {
        {"rest: raised frame, flat face",
         "-,16777216",
         nullptr,
         {{0, 0, WHITE},
          {-1, -1, shadow()},
          {-1, 1, shadow()},
          {-1, 0, WHITE},
          {0, -3, WHITE},
          {0, -2, f},
          {40, 15, f}}},
        {"down: sunken frame",
         "-,16777216",
         [](HWND w) { press(w, 40, 15); },
         {{0, 0, shadow()}, {-1, -1, WHITE}, {40, 20, hot_face}}},  // pressed means hot
        {"hot: a lighter face",
         "-,16777216",
         [](HWND w) {
             move(w, 40, 15);
             InvalidateRect(w, nullptr, TRUE);  // only a hot-tracking button repaints as it becomes hot
         },
         {{0, 0, WHITE}, {40, 15, hot_face}}},
        {"toggle set down through its message",
         "-,16793600",
         [](HWND w) { SendMessage(w, BMB_SETDOWN, 1, 0); },
         {{0, 0, shadow()}, {-1, -1, WHITE}}},
        {"hot tracking at rest: no frame", "-,16779264", nullptr, {{0, 0, f}, {-1, -1, f}}},
        {"hot tracking at rest, subdued: the faint frame",
         "-,17827840",
         nullptr,
         {{0, 0, subdued}, {-1, -1, subdued}}},
        {"hot tracking while hot: the full frame",
         "-,16779264",
         [](HWND w) { move(w, 40, 15); },
         {{0, 0, WHITE}, {-1, -1, shadow()}}},
        {"thick raised: black outer edge, shadow inside",
         "-,16777217",
         nullptr,
         {{-1, -1, BLACK}, {-2, -2, shadow()}, {0, 0, WHITE}, {1, 1, WHITE}}},
        {"thick sunken: black inner top-left",
         "-,16777219",
         nullptr,
         {{0, 0, shadow()}, {1, 1, BLACK}, {-1, -1, WHITE}}},
        {"cut corners: the corner pixel stays face",
         "-,17301504",
         nullptr,
         {{0, 0, f}, {1, 1, WHITE}, {0, 2, WHITE}}},
        {"split at rest: separator and arrow",
         "-,20971520",
         nullptr,
         {{80 - 11, 10, shadow()},
          {80 - 10, 10, GetSysColor(COLOR_BTNHIGHLIGHT)},
          {80 - 9, 15 - 1, GetSysColor(COLOR_3DDKSHADOW)},
          {80 - 6, 15 + 2, GetSysColor(COLOR_3DDKSHADOW)}}},
        {"split part hot: a green arrow",
         "-,20971520",
         [](HWND w) { move(w, 75, 15); },
         {{80 - 9, 15 - 1, RGB(0, 192, 0)}}},
        {"swatch: a sunken well of the colour",
         "-,16809984",
         [](HWND w) { SendMessage(w, BMB_SETSWATCH, 0, RGB(200, 10, 20)); },
         {{3, 3, shadow()}, {40, 15, RGB(200, 10, 20)}, {4, 4, RGB(200, 10, 20)}, {2, 2, f}}},
        {"gradient when down: face at the top, towards white at the bottom",
         "-,16777216",
         [](HWND w) {
             // Turns the gradient on again after the loop has switched it off. For a face
             // component of 192 the top probe expects 192 - 19 = 173.
             SendMessage(w, BMB_SETBACKMODE, 1, 0);
             press(w, 40, 15);
         },
         {{40, 3,
           RGB(GetRValue(face()) - GetRValue(face()) / 10, GetGValue(face()) - GetGValue(face()) / 10,
               GetBValue(face()) - GetBValue(face()) / 10)},
          {40, 28, RGB(244, 244, 244)}}},  // 173 + 14 steps of (255 - 173) / 16
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        bmb_reset_for_tests();
        HWND w = make(r.config, 10, 10, 80, 30);
        ASSERT_NE(w, nullptr);
        // A configured button starts with back_mode 1. It is set to 0 before act runs, so that an
        // act can still ask for the gradient.
        bmb_record(w)->back_mode = 0;
        if (r.act) r.act(w);
        win_pump();
        for (const Probe& p : r.probes) {
            // Negative positions count from the far edge: -1 is column 79 or row 29, and -3 is row
            // 27.
            int x = p.x < 0 ? 80 + p.x : p.x, y = p.y < 0 ? 30 + p.y : p.y;
            EXPECT_EQ(pixel(w, x, y), p.colour) << "at " << x << "," << y;
        }
        // Rows that press or hover leave the button holding the capture; releasing it here keeps
        // that out of the next row.
        if (GetCapture()) release(w, 40, 15);
        DestroyWindow(w);
        win_pump();
    }
}

TEST_F(Bmb, DisabledCaptionIsGreyAndCaptionsAreCentred) {
    HWND w = make("Caption,16777228", 10, 10, 100, 30);  // exact: centred both ways
    bmb_record(w)->back_mode = 0;
    // Leaves out a margin of 2 pixels all round, so the colours of the frame are not counted as
    // caption.
    auto count = [&](COLORREF colour) {
        int n = 0;
        for (int y = 2; y < 28; y++) {
            for (int x = 2; x < 98; x++) n += pixel(w, x, y) == colour;
        }
        return n;
    };
    // Starts with left at 100 and right at -1, so without a single match right stays below left
    // and the assertion after the call fails.
    auto span = [&](COLORREF colour, int* left, int* right) {
        *left = 100, *right = -1;
        for (int y = 2; y < 28; y++) {
            for (int x = 2; x < 98; x++) {
                if (pixel(w, x, y) != colour) continue;
                if (x < *left) *left = x;
                if (x > *right) *right = x;
            }
        }
    };
    win_pump();
    int left, right;
    span(BLACK, &left, &right);
    ASSERT_GE(right, left);
    // Compares the gaps on both sides of the text within columns 1 to 98. With ink from 30 to 70
    // they are 29 and 28. Up to 3 pixels of difference are allowed, since ink need not fill the
    // measured width of the text.
    EXPECT_LE(std::abs((left - 1) - (98 - right)), 3) << left << " " << right;  // centred in the box
    EXPECT_EQ(count(GetSysColor(COLOR_GRAYTEXT)), 0);
    EnableWindow(w, FALSE);
    win_pump();
    // Checked in both directions: grey must appear and black must vanish, so the caption is
    // recoloured and not drawn twice.
    EXPECT_GT(count(GetSysColor(COLOR_GRAYTEXT)), 10);
    EXPECT_EQ(count(BLACK), 0);
}

TEST_F(Bmb, BitmapsAndTheHighColourRule) {
    bmb_set_bitmap_loader(loader);
    g_resources = {{100, RGB(0, 0, 200)}};
    // The 10 x 10 bitmap centred in 40 x 40 covers pixels 15 to 24. So 20,20 is inside it, 15,15
    // is its transparent corner and 14,14 lies just outside.
    HWND w = make("-,16777408,0,0,100", 10, 10, 40, 40);  // exact: image centred both ways
    bmb_record(w)->back_mode = 0;
    win_pump();
    // 10100 first on a 32-bit screen; after its miss only 100 is asked.
    ASSERT_GE(g_asked.size(), 2u);
    // The high-colour variant of an id is the id plus 10000. It is tried first and the plain id
    // only after it is missing.
    EXPECT_EQ(g_asked[0], 10100u);
    EXPECT_EQ(g_asked[1], 100u);
    EXPECT_TRUE(bmb_record(w)->missing & BMB_MISSING_NORMAL_HC);
    EXPECT_EQ(pixel(w, 20, 20), RGB(0, 0, 200));
    EXPECT_EQ(pixel(w, 15, 15), face());  // the top-left pixel gives the transparent colour
    EXPECT_EQ(pixel(w, 14, 14), face());
    g_asked.clear();
    InvalidateRect(w, nullptr, TRUE);
    win_pump();
    // The mark set by the first miss spares the second paint the request for 10100.
    EXPECT_EQ(g_asked, std::vector<UINT>{100});
    // Hot without 6100 or 16100: mark 2, and the hot bitmap is never asked for again.
    g_asked.clear();
    move(w, 20, 20);
    InvalidateRect(w, nullptr, TRUE);
    win_pump();
    EXPECT_TRUE(bmb_record(w)->missing & BMB_MISSING_HOT);
    // The hot ids are the normal ones plus 6000, the high-colour variant first again. Both miss,
    // so the normal bitmap is used, and 10100 is not tried because its mark still stands.
    EXPECT_EQ(g_asked, (std::vector<UINT>{16100, 6100, 100}));
    SendMessage(w, BMB_SETIMAGE, BMB_IMAGE_RESOURCE, 100);
    EXPECT_EQ(bmb_record(w)->missing, BMB_MISSING_HOT);  // marks 1, 4 and 8 cleared, 2 kept
    g_asked.clear();
    InvalidateRect(w, nullptr, TRUE);
    win_pump();
    // The button is still hot, yet 16100 and 6100 are not asked for because that mark was kept.
    // 10100 is tried again because its mark was cleared.
    EXPECT_EQ(g_asked, (std::vector<UINT>{10100, 100}));
    move(w, 200, 200);
    // Disabled without 3100 or 13100: the normal bitmap.
    g_asked.clear();
    EnableWindow(w, FALSE);
    win_pump();
    // Disabled adds 3000. The fallback goes straight to 100, because the paint before this one
    // marked 10100 as missing again.
    EXPECT_EQ(g_asked, (std::vector<UINT>{13100, 3100, 100}));
    EXPECT_EQ(pixel(w, 20, 20), RGB(0, 0, 200));
    // A handle takes precedence; BMB_SIZETOIMAGE sizes the window to it.
    EnableWindow(w, TRUE);
    SendMessage(w, BMB_SETIMAGE, 0, (LPARAM)solid_bitmap(24, 16, RGB(0, 150, 0), RGB(9, 9, 9)));
    SendMessage(w, BMB_SIZETOIMAGE, 3, 0);
    win_pump();
    RECT client;
    GetClientRect(w, &client);
    // The client area now has exactly the size of the new 24 x 16 bitmap, so the probe at 12,8
    // below hits its middle.
    EXPECT_EQ(client.right, 24);
    EXPECT_EQ(client.bottom, 16);
    EXPECT_EQ(pixel(w, 12, 8), RGB(0, 150, 0));
}

// Asserts no colours; it lays out one button per state and passes the window to gallery() under
// two names.
TEST_F(Bmb, Gallery) {
    struct Cell {
        const char* config;
        void (*act)(HWND w);
    } cells[] = {
        {"Rest,16777228", nullptr},
        {"On,16793612", [](HWND w) { SendMessage(w, BMB_SETDOWN, 1, 0); }},
        {"Split,20971532", nullptr},
        {"Disabled,16777228", [](HWND w) { EnableWindow(w, FALSE); }},
        {"-,16809984", [](HWND w) { SendMessage(w, BMB_SETSWATCH, 0, RGB(30, 120, 200)); }},
        {"Thick,16777229", nullptr},
        {"Flat,16779276", nullptr},
        {"Faint,17827852", nullptr},
        {"Cut,17301516", nullptr},
        {"Two|lines,16777228", nullptr},
        {"Hot,16777228", nullptr},
        {"Down,16777228", nullptr},
    };
    std::vector<HWND> made;
    int i = 0;
    for (const Cell& c : cells) {
        // Four cells to a row, 95 apart across and 45 down, with a gap around the 85 x 36 buttons.
        // Cell 10 is in column 2 of row 2, at 200,100.
        HWND w = make(c.config, 10 + (i % 4) * 95, 10 + (i / 4) * 45, 85, 36, 100 + i);
        ASSERT_NE(w, nullptr);
        SendMessage(w, BMB_SETBACKMODE, 1, 0);
        if (c.act) c.act(w);
        made.push_back(w);
        i++;
    }
    // Indices 10 and 11 are the "Hot" and "Down" cells, so the order of the table matters. Only
    // one button can be hot at a time, which is why there are two pictures.
    move(made[10], 10, 10);
    InvalidateRect(made[10], nullptr, TRUE);
    win_pump();
    gallery(parent, "bmb_states_hot");
    move(made[11], 10, 10);
    press(made[11], 10, 10);
    gallery(parent, "bmb_states_down");
    release(made[11], 10, 10);
}

}  // namespace

namespace {

// Knows the ids 500 and 100 only. For any other, such as the 501 used below, it returns 0, meaning
// no such string.
int help_strings(int id, char* out, size_t size) {
    const char* text = id == 500 ? "Help text 500" : id == 100 ? "Bitmap string 100" : nullptr;
    return text ? snprintf(out, size, "%s", text) : 0;
}

// Hovers over a button for exactly its delay and checks which source the tip's text came from. The
// caption is used with style 32; otherwise a help id is looked up, and the parent is asked only if
// there is no help id. The bitmap's string comes last. A help id without a string therefore goes
// straight to the bitmap's string.
TEST_F(Bmb, HelpTimerInsideTheButton) {
    win_add_string_table(instance(), help_strings);
    struct Row {
        const char* what;
        const char* config;
        const char* parent_answer;
        uint16_t flags;
        const char* tip;  // null: none
        bool parent_asked;
    } rows[] = {
        {"the caption is the help", "Print,32", "", 0, "Print", false},
        {"a help string", "Go,0,0,0,0,0,0,0,500", "", 0, "Help text 500", false},
        {"a missing help string falls back to the bitmap's, the parent not asked", "Go,0,0,0,100,0,0,0,501",
         "from parent", 0, "Bitmap string 100", false},
        {"no help id: the parent is asked", "Go", "from parent", 0, "from parent", true},
        {"the parent gives nothing: the bitmap's string", "Go,0,0,0,100", "", 0, "Bitmap string 100", true},
        {"nothing anywhere: no tip", "Go", "", 0, nullptr, true},
        {"no help for this button", "Print,8224", "", 0, nullptr, false},
        {"help turned off", "Print,32", "", BMB_HELP_OFF, nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        bmb_reset_for_tests();
        // The tip and the help flags are not part of one button, so each row starts by hiding any
        // tip and setting its own flags.
        bmb_hide_help();
        bmb_set_help_flags(r.flags);
        g_seen.clear();
        g_parent_help = r.parent_answer;
        HWND w = make(r.config);
        // Leaving a button less than 1000 ms earlier would shorten the delay to 200, and the tip
        // would show too early for the check at 999.
        ticks += 5000;  // long after any earlier button was left
        move(w, 20, 10);
        ticks += 999;
        win_pump();
        EXPECT_EQ(bmb_help_window, nullptr);  // 1000 ms, not yet
        // The last millisecond completes the 1000, so the tip appears at exactly that tick and not
        // just some time later.
        ticks += 1;
        win_pump();
        if (r.tip) {
            ASSERT_NE(bmb_help_window, nullptr);
            char text[128];
            GetWindowText(bmb_help_window, text, sizeof text);
            EXPECT_STREQ(text, r.tip);
        } else {
            EXPECT_EQ(bmb_help_window, nullptr);
        }
        EXPECT_EQ(!seen(BMBN_GETHELP).empty(), r.parent_asked);
        press(w, 20, 10);  // hides the tip
        EXPECT_EQ(bmb_help_window, nullptr);
        release(w, 20, 10);
        DestroyWindow(w);
    }
    // The last row turned help off for the whole process, so it is turned on again for later
    // tests.
    bmb_set_help_flags(0);
}

}  // namespace

namespace {

std::vector<Seen> g_dialog_commands;
// Records commands but still reports them as not handled; only WM_INITDIALOG is answered with
// TRUE.
INT_PTR test_dialog_proc(HWND, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) g_dialog_commands.push_back({msg, wp, lp});
    return msg == WM_INITDIALOG;
}

// Takes the route of a real dialog: the set-up reads "BB:300 " as the code and the new id, and the
// rest becomes the button's configuration. The button is then clicked to show that its commands
// reach the dialog.
TEST_F(Bmb, MadeOverAPlaceholderOfATestTemplate) {
    WNDCLASS wc{};
    // A class of its own for the placeholder means that the test does not depend on the STATIC
    // class.
    wc.lpfnWndProc = DefWindowProc;
    wc.hInstance = instance();
    wc.lpszClassName = "BmbPlaceholder";
    RegisterClass(&wc);
    // A hidden placeholder (id 0xFFFE) that the dialog set-up replaces by a button 300 in its place.
    const DLGITEMTEMPLATE items[] = {
        {"BB:300 Save|As,16777228", -2, "BmbPlaceholder", 0, 10, 10, 60, 24, 0},
    };
    const DLGTEMPLATE tmpl = {
        WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 0, 0, 200, 100, nullptr, nullptr, 0, nullptr, items, 1};
    HWND dialog = CreateDialogIndirectParam(instance(), &tmpl, host, test_dialog_proc, 0);
    ASSERT_NE(dialog, nullptr);
    // The null font leaves out the font pass, so only the placeholders are dealt with.
    ui_setup_controls(dialog, nullptr);
    win_pump();
    HWND button = GetDlgItem(dialog, 300);
    ASSERT_NE(button, nullptr);
    char name[16];
    GetClassName(button, name, sizeof name);
    EXPECT_STREQ(name, BMB_CLASS);
    BitmapButton* b = bmb_record(button);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->caption, "Save|As");
    // 16777228 in hexadecimal. It contains the bit 0x1000000, so no default bits were added.
    EXPECT_EQ(b->style, 0x100000Cu);
    RECT placeholder, made;
    // 0xFFFE is the placeholder's id -2 as a 16-bit value. The placeholder still exists, so its
    // rectangle can be compared with the button's.
    GetWindowRect(GetDlgItem(dialog, 0xFFFE), &placeholder);
    GetWindowRect(button, &made);
    EXPECT_EQ(made.left, placeholder.left);
    EXPECT_EQ(made.top, placeholder.top);
    EXPECT_EQ(made.right - made.left, placeholder.right - placeholder.left);
    g_dialog_commands.clear();
    move(button, 10, 10);
    EXPECT_EQ(bmb_captured, button);
    press(button, 10, 10);
    EXPECT_TRUE(bmb_record(button)->style & BMBS_DOWN);
    release(button, 10, 10);
    ASSERT_EQ(g_dialog_commands.size(), 1u);
    // Nothing but the id in the wParam, so the high word is 0 as for a click outside a split part.
    EXPECT_EQ(g_dialog_commands[0].wparam, 300u);
    gallery(parent, "bmb_in_dialog");
    DestroyWindow(dialog);
}

}  // namespace
