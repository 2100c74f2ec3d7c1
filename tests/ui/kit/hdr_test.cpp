// The header control: its message table, hit zones, edge drags and clicks through injected input, the
// process-wide gesture across destroyed headers, and the painted columns.
#include <string>

#include "tests/ui/kit/kit_fixture.h"
#include "ui/kit/gfx.h"

namespace {

class HdrTest : public KitTest {
protected:
    HWND header = nullptr;

    void SetUp() override {
        KitTest::SetUp();
        header = make_header(10, 10, 300, 150);
    }

    HWND make_header(int x, int y, int width, int id) {
        HWND h = CreateWindowEx(0, HDR_CLASS, "", WS_CHILD | WS_VISIBLE, x, y, width, 18, parent,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance(), nullptr);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(SendMessage(h, HDR_MSG_ADD_COLUMN, 100, reinterpret_cast<LPARAM>("Username")), 1);
        EXPECT_EQ(SendMessage(h, HDR_MSG_ADD_COLUMN, 80, reinterpret_cast<LPARAM>("IP Address")), 1);
        EXPECT_EQ(SendMessage(h, HDR_MSG_ADD_COLUMN, 60, reinterpret_cast<LPARAM>("Login")), 1);
        win_pump();
        return h;
    }

    HeaderState* state() const { return reinterpret_cast<HeaderState*>(GetWindowLongPtr(header, 0)); }
    int width(int column) const {
        int32_t g[2] = {-1, -1};
        EXPECT_EQ(
            SendMessage(header, HDR_MSG_GEOMETRY, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(g)),
            1);
        return g[1];
    }
    // An edge drag (or a click) from x0 to x1 at the header's middle row.
    void drag(HWND h, int x0, int x1) {
        move(h, x0, 9);
        press(h, x0, 9);
        move(h, (x0 + x1) / 2, 9);
        release(h, x1, 9);
    }
    std::string cursor() const { return win_cursor_name(GetCursor()); }
};

}  // namespace

TEST_F(HdrTest, MessagesAndLimits) {
    int32_t g[2];
    EXPECT_EQ(SendMessage(header, HDR_MSG_GEOMETRY, 2, reinterpret_cast<LPARAM>(g)), 1);
    EXPECT_EQ(g[0], 180);
    EXPECT_EQ(g[1], 60);
    EXPECT_EQ(SendMessage(header, HDR_MSG_GEOMETRY, 3, reinterpret_cast<LPARAM>(g)), 0);
    EXPECT_EQ(SendMessage(header, HDR_MSG_GEOMETRY, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(g)), 0);
    EXPECT_EQ(SendMessage(header, HDR_MSG_GEOMETRY, 0, 0), 0);

    // Ten columns at most: the eleventh changes nothing.
    for (int i = 3; i < 10; ++i) EXPECT_EQ(SendMessage(header, HDR_MSG_ADD_COLUMN, 10, 0), 1);
    EXPECT_EQ(SendMessage(header, HDR_MSG_ADD_COLUMN, 10, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_EQ(state()->count, 10);
    EXPECT_EQ(SendMessage(header, HDR_MSG_SET_FLAGS, 10, 4), 0);
    EXPECT_EQ(SendMessage(header, HDR_MSG_SET_CAPTION, 10, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_EQ(SendMessage(header, HDR_MSG_SET_FLAGS, 1, 0x10008), 1);
    EXPECT_EQ(state()->columns[1]->flags, 8);

    // Widths below 10 are refused; default widths come back per column or for all.
    SendMessage(header, HDR_MSG_SET_WIDTH, 0, 9);
    EXPECT_EQ(width(0), 100);
    SendMessage(header, HDR_MSG_SET_WIDTH, 0, 10);
    EXPECT_EQ(width(0), 10);
    SendMessage(header, HDR_MSG_SET_WIDTH, 1, 33);
    SendMessage(header, HDR_MSG_DEFAULT_WIDTHS, 1, 0);
    EXPECT_EQ(width(0), 10);
    EXPECT_EQ(width(1), 80);
    EXPECT_EQ(SendMessage(header, HDR_MSG_DEFAULT_WIDTHS, 12, 0), 0);
    SendMessage(header, HDR_MSG_DEFAULT_WIDTHS, 0xFFFFFFFFu, 0);
    EXPECT_EQ(width(0), 100);

    // Current and previous column.
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 0, 2), 0);  // get: no change
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 1, 2), 0);
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 1, 10), 2);  // not below count: nothing changes
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 0, 0), 2);
    EXPECT_EQ(SendMessage(header, HDR_MSG_PREVIOUS, 0, 0), 0);

    // Captions are copies, cut at 255 characters; a caption can grow and shrink.
    std::string long_caption(300, 'c');
    SendMessage(header, HDR_MSG_SET_CAPTION, 0, reinterpret_cast<LPARAM>(long_caption.c_str()));
    EXPECT_EQ(std::strlen(state()->columns[0]->caption), 255u);
    std::string text = "Address";
    SendMessage(header, HDR_MSG_SET_CAPTION, 1, reinterpret_cast<LPARAM>(text.c_str()));
    text[0] = 'X';
    EXPECT_STREQ(state()->columns[1]->caption, "Address");
    EXPECT_EQ(state()->columns[1]->flags, 8);  // flags and width stay with the new caption
    EXPECT_EQ(width(1), 80);
    HWND h2 = CreateWindowEx(0, HDR_CLASS, "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, instance(), nullptr);
    EXPECT_EQ(SendMessage(h2, HDR_MSG_ADD_COLUMN, 50, reinterpret_cast<LPARAM>(long_caption.c_str())), 1);
    EXPECT_EQ(std::strlen(reinterpret_cast<HeaderState*>(GetWindowLongPtr(h2, 0))->columns[0]->caption),
              255u);
    DestroyWindow(h2);
}

TEST_F(HdrTest, HitZones) {
    struct Row {
        int x;
        int fixed;  // column with flag 32, or -1
        int hit, index;
    } rows[] = {
        {5, -1, 0, 0},   {50, -1, 0, 0},  {95, -1, 2, 0},   {99, -1, 2, 0}, {100, -1, 1, 1}, {109, -1, 1, 1},
        {110, -1, 0, 1}, {239, -1, 2, 2}, {240, -1, -1, 0}, {-5, -1, 0, 0}, {95, 1, 0, 0},   {105, 1, 0, 1},
        {175, 1, 0, 1},  {185, 1, 0, 2},  {195, 1, 0, 2},   {175, 2, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "x " << r.x << " fixed " << r.fixed);
        for (int i = 0; i < 3; ++i)
            SendMessage(header, HDR_MSG_SET_FLAGS, i, i == r.fixed ? HDR_COL_FIXED : 0);
        int index = 0;
        RECT rect{};
        EXPECT_EQ(hdr_hit_test(header, r.x, &index, &rect), r.hit);
        if (r.hit >= 0) {
            EXPECT_EQ(index, r.index);
            int32_t g[2];
            SendMessage(header, HDR_MSG_GEOMETRY, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(g));
            EXPECT_EQ(rect.left, g[0]);
            EXPECT_EQ(rect.right, g[0] + g[1]);
            EXPECT_EQ(rect.bottom, 18);
        }
    }
}

TEST_F(HdrTest, EdgeDrags) {
    struct Row {
        const char* what;
        int from, to;
        int w0, w1, w2;
    } rows[] = {
        {"right edge of column 0, right", 95, 130, 135, 80, 60},
        {"right edge to the left stops 20 past the column's left", 95, 10, 25, 80, 60},
        {"released left of the header (x read signed)", 95, -40, 25, 80, 60},
        {"right edge bounded by the next column less 20", 95, 250, 165, 80, 60},
        {"left edge of column 1 resizes column 0", 104, 150, 146, 80, 60},
        {"the last column's right edge bounded by the client right", 235, 400, 100, 80, 125},
        {"a left zone of column 0 is its body: no drag", 3, 60, 100, 80, 60},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SendMessage(header, HDR_MSG_DEFAULT_WIDTHS, 0xFFFFFFFFu, 0);
        drag(header, r.from, r.to);
        EXPECT_EQ(width(0), r.w0);
        EXPECT_EQ(width(1), r.w1);
        EXPECT_EQ(width(2), r.w2);
        EXPECT_EQ(GetCapture(), nullptr);
    }
    // A boundary next to a fixed column shows the arrow and cannot be dragged from either side.
    SendMessage(header, HDR_MSG_DEFAULT_WIDTHS, 0xFFFFFFFFu, 0);
    SendMessage(header, HDR_MSG_SET_FLAGS, 1, HDR_COL_FIXED);
    for (int x : {95, 104, 175, 185}) {
        SCOPED_TRACE(x);
        move(header, x - 30, 9);
        move(header, x, 9);
        EXPECT_EQ(cursor(), "ARROW");
        drag(header, x, x + 30);
        EXPECT_EQ(width(0), 100);
        EXPECT_EQ(width(1), 80);
        EXPECT_EQ(width(2), 60);
    }
    SendMessage(header, HDR_MSG_SET_FLAGS, 1, 0);
    move(header, 50, 9);
    move(header, 96, 9);
    EXPECT_EQ(cursor(), "SIZEWE");
    move(header, 50, 9);
    EXPECT_EQ(cursor(), "ARROW");
}

TEST_F(HdrTest, ClicksMakeTheColumnCurrent) {
    drag(header, 140, 150);  // press and release inside column 1
    ASSERT_EQ(of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(LOWORD(of(WM_COMMAND)[0].wparam), 150);
    EXPECT_EQ(HIWORD(of(WM_COMMAND)[0].wparam), 0);
    EXPECT_EQ(of(WM_COMMAND)[0].lparam, reinterpret_cast<LPARAM>(header));
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 0, 0), 1);
    EXPECT_EQ(SendMessage(header, HDR_MSG_PREVIOUS, 0, 0), 0);
    EXPECT_EQ(state()->columns[1]->flags & HDR_COL_PRESSED, 0);

    // Released outside the pressed column: no command, the current column stays.
    notices.clear();
    drag(header, 60, 200);
    EXPECT_TRUE(of(WM_COMMAND).empty());
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 0, 0), 1);

    // Flag 16: a click sends the command but never marks the column pressed or current ...
    SendMessage(header, HDR_MSG_SET_FLAGS, 2, HDR_COL_NO_PRESS);
    move(header, 200, 9);
    press(header, 200, 9);
    EXPECT_EQ(state()->columns[2]->flags & HDR_COL_PRESSED, 0);
    release(header, 205, 9);
    EXPECT_EQ(of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 0, 0), 1);
    // ... unless the pointer left the column and came back during the press.
    notices.clear();
    move(header, 200, 9);
    press(header, 200, 9);
    move(header, 100, 9);
    move(header, 210, 9);
    release(header, 210, 9);
    EXPECT_EQ(of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(SendMessage(header, HDR_MSG_CURRENT, 0, 0), 2);
}

TEST_F(HdrTest, GestureOfADestroyedHeaderIsForgotten) {
    move(header, 140, 9);
    press(header, 140, 9);
    ASSERT_EQ(GetCapture(), header);
    DestroyWindow(header);
    win_pump();
    header = make_header(10, 40, 300, 151);
    // A hover over the new header's edge shows the sizing cursor (no press is left over) ...
    move(header, 50, 9);
    move(header, 96, 9);
    EXPECT_EQ(cursor(), "SIZEWE");
    // ... and a click on it reports.
    notices.clear();
    drag(header, 20, 30);
    ASSERT_EQ(of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(LOWORD(of(WM_COMMAND)[0].wparam), 151);
    drag(header, 95, 120);
    EXPECT_EQ(width(0), 125);
}

TEST_F(HdrTest, LinkedWindowRepaintsAfterADrag) {
    params.list = nullptr;
    params.style = LV_STYLE_OWN_LIST;
    RECT r{10, 28, 310, 200};
    HWND list = make_list(r, 99);
    SendMessage(header, HDR_MSG_LINK, reinterpret_cast<WPARAM>(list), 0);
    win_pump();
    RECT update;
    EXPECT_FALSE(GetUpdateRect(list, &update, FALSE));
    move(header, 95, 9);
    press(header, 95, 9);
    move(header, 120, 9);
    EXPECT_NE(state()->drag_line_x, 0);
    win_inject_mouse_move(screen(header, 130, 9).x, screen(header, 130, 9).y);
    win_inject_mouse_button(0, FALSE);
    // Run only the input, not the paint, so the pending update shows.
    MSG msg;
    while (PeekMessage(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) DispatchMessage(&msg);
    EXPECT_TRUE(GetUpdateRect(list, &update, FALSE));
    win_pump();
    EXPECT_EQ(width(0), 135);
}

TEST_F(HdrTest, PaintsRaisedColumnsOnTheGradient) {
    SendMessage(header, HDR_MSG_CURRENT, 1, 0);
    InvalidateRect(header, nullptr, TRUE);
    win_pump();
    // The pixel after each column's right (left + width - 1) shows the gradient of the window colour.
    const COLORREF window_colour = GetSysColor(COLOR_WINDOW);
    const COLORREF top = gfx_lighten(window_colour, 30), bottom = gfx_darken(window_colour, 30);
    float r = GetRValue(top), g = GetGValue(top), b = GetBValue(top), dr, dg, db;
    gfx_colour_steps(18, top, bottom, &dr, &dg, &db);
    for (int y = 0; y < 18; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(pixel(header, 99, y), gfx_colour_from_floats(r, g, b));
        r += dr;
        g += dg;
        b += db;
    }
    // A raised edge: outer bottom and right black, inner top white, inner bottom shadow, outer top face.
    EXPECT_EQ(pixel(header, 50, 17), RGB(0, 0, 0));
    EXPECT_EQ(pixel(header, 98, 9), RGB(0, 0, 0));
    EXPECT_EQ(pixel(header, 50, 1), RGB(255, 255, 255));
    EXPECT_EQ(pixel(header, 50, 16), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(header, 50, 0), GetSysColor(COLOR_BTNFACE));
    // The remainder after the last column gets an edge too.
    EXPECT_EQ(pixel(header, 270, 17), RGB(0, 0, 0));
    // A pressed column is drawn sunken: its outer bottom turns white.
    move(header, 140, 9);
    press(header, 140, 9);
    EXPECT_EQ(pixel(header, 140, 17), RGB(255, 255, 255));
    gallery(header, "header_pressed");
    release(header, 140, 9);
    EXPECT_EQ(pixel(header, 140, 17), RGB(0, 0, 0));
    gallery(header, "header");
}

TEST_F(HdrTest, CurrentCaptionIsBold) {
    // The same caption in two columns of one width: the current one has more ink.
    SendMessage(header, HDR_MSG_SET_CAPTION, 0, reinterpret_cast<LPARAM>("Name"));
    SendMessage(header, HDR_MSG_SET_CAPTION, 1, reinterpret_cast<LPARAM>("Name"));
    SendMessage(header, HDR_MSG_SET_WIDTH, 1, 100);
    SendMessage(header, HDR_MSG_CURRENT, 1, 1);
    win_pump();
    auto ink = [&](int left) {
        int n = 0;
        for (int y = 2; y < 16; ++y) {
            for (int x = left + 2; x < left + 90; ++x) n += pixel(header, x, y) == RGB(0, 0, 0);
        }
        return n;
    };
    const int plain = ink(0), bold = ink(100);
    EXPECT_GT(plain, 0);
    EXPECT_GT(bold, plain);
}

TEST_F(HdrTest, CreatedOverAPlaceholder) {
    EXPECT_EQ(hdr_create_over_item(nullptr, 88, 150), nullptr);
    EXPECT_EQ(hdr_create_over_item(parent, 88, 150), nullptr);  // no such item
    // The placeholder's text (at most 134 characters) becomes the window text; place and size are its own.
    std::string text(200, 'h');
    HWND placeholder =
        CreateWindowEx(0, "KitTestParent", text.c_str(), WS_CHILD, 30, 60, 120, 18, parent,
                       reinterpret_cast<HMENU>(static_cast<intptr_t>(88)), instance(), nullptr);
    HWND h = hdr_create_over_item(parent, 88, 150);
    ASSERT_NE(h, nullptr);
    char got[300] = "";
    GetWindowText(h, got, sizeof got);
    EXPECT_EQ(std::strlen(got), 134u);
    RECT hr, pr;
    GetWindowRect(h, &hr);
    GetWindowRect(placeholder, &pr);
    EXPECT_EQ(hr.right - hr.left, 120);
    EXPECT_EQ(hr.bottom - hr.top, 18);
    EXPECT_EQ(GetDlgCtrlID(h), 150);
    // A caption given is used as it is; an empty placeholder gives no header.
    HWND named = hdr_create_over(placeholder, parent, 151, "given");
    GetWindowText(named, got, sizeof got);
    EXPECT_STREQ(got, "given");
    HWND empty =
        CreateWindowEx(0, "KitTestParent", "", WS_CHILD, 30, 90, 0, 18, parent, nullptr, instance(), nullptr);
    EXPECT_EQ(hdr_create_over(empty, parent, 152, nullptr), nullptr);
    EXPECT_EQ(lv_frame_create_over(empty, parent, 15, 0), nullptr);

    // The list view over a placeholder takes its place the same way.
    params.list = nullptr;
    params.style = LV_STYLE_OWN_LIST;
    HWND list = lv_create_over_item(parent, 88, 99, 1);
    ASSERT_NE(list, nullptr);
    RECT lr;
    GetWindowRect(list, &lr);
    EXPECT_EQ(lr.left, hr.left);
    EXPECT_EQ(lr.top, hr.top);
    EXPECT_EQ(lv_create_over_item(parent, 77, 98, 1), nullptr);
}
