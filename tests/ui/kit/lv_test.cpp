// The list view through its messages: creation, selection and focus, the bound lock, row geometry and
// scrolling arithmetic, and painting probes.
#include <map>

#include "tests/ui/kit/lv_fixture.h"

TEST_F(LvTest, CreationAndFirstSelection) {
    struct Row {
        int count;
        int preselected;  // index selected before creation, 0 none
        std::vector<int> want;
    } rows[] = {{5, 0, {1}}, {4, 0, {1}}, {5, 3, {3}}, {0, 0, {}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.count << " nodes, preselected " << r.preselected);
        TextList& t = keep(r.count);
        if (r.preselected) t.node(r.preselected)->flags |= LV_NODE_SELECTED;
        params.list = &t.list;
        create();
        EXPECT_EQ(t.selected(), r.want);
        EXPECT_EQ(send(LV_MSG_GET_LIST), reinterpret_cast<LRESULT>(&t.list));
        EXPECT_EQ(lv()->focus, 1);
        EXPECT_EQ(lv()->anchor, 1);
        EXPECT_EQ(lv()->top, 1);
        EXPECT_EQ(send(WM_GETDLGCODE), static_cast<LRESULT>(DLGC_WANTARROWS | DLGC_WANTCHARS));
        DestroyWindow(list);
        win_pump();
    }
}

TEST_F(LvTest, WithoutAListOrWithItsOwn) {
    params.list = nullptr;
    create();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(lv(), nullptr);
    EXPECT_EQ(lv()->list, nullptr);
    EXPECT_EQ(send(LV_MSG_GET_LIST), 0);
    send(LV_MSG_SET_LIST, 0, reinterpret_cast<LPARAM>(&items.list));
    EXPECT_EQ(lv()->list, nullptr);  // a list cannot be given later
    send(LV_MSG_SELECT_NODE, 1, reinterpret_cast<LPARAM>(items.node(2)));
    EXPECT_TRUE(items.selected().empty());
    InvalidateRect(list, nullptr, TRUE);
    win_pump();
    EXPECT_TRUE(g_draws.empty());
    DestroyWindow(list);

    for (uint32_t size : {0u, 12u}) {
        SCOPED_TRACE(size);
        params.style = LV_STYLE_OWN_LIST;
        params.item_size = size;
        create();
        List* own = reinterpret_cast<List*>(send(LV_MSG_GET_LIST));
        ASSERT_EQ(own, &lv()->own_list);
        EXPECT_EQ(own->mode, size ? LIST_MODE_COPY : LIST_MODE_REF);
        if (size) {
            EXPECT_EQ(own->item_size, size);
        }
        char item[12] = "own item";
        list_append(own, size ? static_cast<void*>(item) : static_cast<void*>(items.texts[0].data()), size,
                    0);
        send(LV_MSG_REFRESH, 0, 0);
        win_pump();
        DestroyWindow(list);  // the own list is cleared with it (ASan sees any leak)
        win_pump();
    }
}

TEST_F(LvTest, SelectNode) {
    // On an empty list, lParam 0 does nothing.
    TextList& none = keep(0);
    params.list = &none.list;
    create(ROW * 20);
    send(LV_MSG_SELECT_NODE, 1, 0);
    EXPECT_TRUE(none.selected().empty());
    DestroyWindow(list);

    // 500 nodes, 20 rows: the last node selected and scrolled to the last visible row.
    TextList& many = keep(500);
    params.list = &many.list;
    params.style = LV_STYLE_SELECT_PRESS;
    create(ROW * 20);
    ASSERT_EQ(lv()->visible, 20);
    send(LV_MSG_SELECT_NODE, 1, 0);
    EXPECT_EQ(many.selected(), std::vector<int>{500});
    EXPECT_EQ(lv()->top, 481);
    EXPECT_EQ(lv()->focus, 500);
    EXPECT_EQ(lv()->anchor, 500);
    EXPECT_TRUE(many.node(500)->flags & LV_NODE_FOCUS);
    // A node pointer that is not in the list (a stale post) is ignored.
    ListNode stranger{};
    stranger.index = 3;
    send(LV_MSG_SELECT_NODE, 1, reinterpret_cast<LPARAM>(&stranger));
    EXPECT_EQ(many.selected(), std::vector<int>{500});
    EXPECT_EQ(lv()->top, 481);
    DestroyWindow(list);

    // Multiple selection: option 1 leaves only that node; option 0 adds it.
    params.list = &items.list;
    params.style = LV_STYLE_MULTI | LV_STYLE_SELECT_PRESS;
    create(ROW * 3);
    send(LV_MSG_SELECT_NODE, 0, reinterpret_cast<LPARAM>(items.node(2)));
    EXPECT_EQ(items.selected(), (std::vector<int>{1, 2}));
    send(LV_MSG_SELECT_NODE, 1, reinterpret_cast<LPARAM>(items.node(3)));
    EXPECT_EQ(items.selected(), std::vector<int>{3});
    send(LV_MSG_SELECT_NODE, 0, reinterpret_cast<LPARAM>(items.node(1)));
    EXPECT_EQ(items.selected(), (std::vector<int>{1, 3}));
    // Scrolled into view while the control has the keyboard focus: the refresh leaves it alone selected.
    SetFocus(list);
    win_pump();
    send(LV_MSG_SELECT_NODE, 0, reinterpret_cast<LPARAM>(items.node(5)));
    EXPECT_EQ(items.selected(), std::vector<int>{5});
    EXPECT_EQ(lv()->top, 3);
}

TEST_F(LvTest, FocusMarkRedrawSwitchAndFlash) {
    create(ROW * 3);
    send(LV_MSG_SET_FOCUS_ROW, 0, reinterpret_cast<LPARAM>(items.node(2)));
    win_pump();  // 0x65D posts the mark
    EXPECT_EQ(lv()->focus, 2);
    EXPECT_TRUE(items.node(2)->flags & LV_NODE_FOCUS);
    send(LV_MSG_FOCUS_MARK, 0, 0);
    EXPECT_FALSE(items.node(2)->flags & LV_NODE_FOCUS);
    EXPECT_EQ(lv()->focus, 0);

    // Redraw off: a refresh does nothing; on again, the next refresh repaints.
    win_pump();
    notices.clear();
    send(LV_MSG_REDRAW_SWITCH, 0, 0);
    send(LV_MSG_REFRESH, 0, 0);
    win_pump();
    EXPECT_TRUE(of(LV_NOTE_PRE_PAINT).empty());
    EXPECT_EQ(send(LV_MSG_REDRAW_ROW, 1, 0), 0);
    EXPECT_EQ(send(LV_MSG_FLASH_ROW, 1, 0), 0);
    send(LV_MSG_REDRAW_SWITCH, 1, 0);
    send(LV_MSG_REFRESH, 0, 0);
    win_pump();
    EXPECT_EQ(of(LV_NOTE_PRE_PAINT).size(), 1u);

    // Redraw of one row: 1 when drawn, 0 for a row out of view or a node not in the list.
    g_draws.clear();
    EXPECT_EQ(send(LV_MSG_REDRAW_ROW, 2, 0), 1);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].index, 2);
    EXPECT_EQ(send(LV_MSG_REDRAW_ROW, 0, reinterpret_cast<LPARAM>(items.node(5))), 0);
    ListNode stranger{};
    EXPECT_EQ(send(LV_MSG_REDRAW_ROW, 0, reinterpret_cast<LPARAM>(&stranger)), 0);

    // Flash: a row out of view answers 0 at once; a visible row ends as it began.
    EXPECT_EQ(send(LV_MSG_FLASH_ROW, 5, 0), 0);
    const uint16_t before = items.node(1)->flags & LV_NODE_SELECTED;
    g_draws.clear();
    EXPECT_EQ(send(LV_MSG_FLASH_ROW, 1, 0), 1);
    EXPECT_EQ(items.node(1)->flags & LV_NODE_SELECTED, before);
    EXPECT_EQ(g_draws.size(), 4u);
    for (const DrawCall& d : g_draws) EXPECT_EQ(d.state & LV_DRAW_INACTIVE, 0);  // drawn as active
}

TEST_F(LvTest, BoundLockIsHeldWhileDrawing) {
    DlcsSection lock;
    dlcs_init(&lock, 0, nullptr, 0);
    create(ROW * 3);
    g_probe_lock = &lock;
    struct Row {
        const char* what;
        int bind;  // -1 unbound, else the lock mode
        int level;
        int want_free;
        uint32_t want_tag;
    } rows[] = {
        {"unbound", -1, 1, 1, 0},
        {"mode 0: the mutex itself, no tag even when watched", 0, 2, 0, 0},
        {"mode 1: the deadlock-detecting enter", 1, 2, 0, LV_LOCK_SITE},
        {"unbound again", -2, 2, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const int32_t old_level = dlcs_set_level(r.level);
        if (r.bind >= 0) send(LV_MSG_BIND_LOCK, static_cast<WPARAM>(r.bind), reinterpret_cast<LPARAM>(&lock));
        if (r.bind == -2) send(LV_MSG_BIND_LOCK, 0, 0);
        g_lock_free_during_draw.clear();
        g_tag_during_draw.clear();
        // A row redraw paints at once, with no message nested inside (a nested one's leave clears the tag).
        EXPECT_EQ(send(LV_MSG_REDRAW_ROW, 1, 0), 1);
        ASSERT_EQ(g_lock_free_during_draw.size(), 1u);
        // A call that the parent makes directly holds the lock as well.
        lv_redraw_row(list, 1, nullptr, 0);
        ASSERT_EQ(g_lock_free_during_draw.size(), 2u);
        EXPECT_EQ(g_lock_free_during_draw[1], r.want_free);
        InvalidateRect(list, nullptr, TRUE);
        win_pump();
        ASSERT_GT(g_lock_free_during_draw.size(), 1u);
        g_tag_during_draw.resize(1);
        for (int f : g_lock_free_during_draw) EXPECT_EQ(f, r.want_free);
        for (uint32_t t : g_tag_during_draw) EXPECT_EQ(t, r.want_tag);
        dlcs_set_level(old_level);
        EXPECT_EQ(lv()->lock_depth, 0);
    }
    g_probe_lock = nullptr;
    // The lock is not held between messages.
    EXPECT_EQ(pthread_mutex_trylock(&lock.section), 0);
    pthread_mutex_unlock(&lock.section);
}

TEST_F(LvTest, FlashPausesWithoutTheLock) {
    DlcsSection lock;
    dlcs_init(&lock, 0, nullptr, 0);
    create(ROW * 3);
    send(LV_MSG_BIND_LOCK, 0, reinterpret_cast<LPARAM>(&lock));
    // A writer that needs the lock once the row has started flashing gets it during a pause, before the
    // fourth and last draw.
    g_draw_count = 0;
    std::atomic<int> draws_when_got{-1};
    std::thread writer([&] {
        while (g_draw_count.load() == 0) std::this_thread::yield();
        while (pthread_mutex_trylock(&lock.section) != 0) std::this_thread::yield();
        draws_when_got = g_draw_count.load();
        pthread_mutex_unlock(&lock.section);
    });
    EXPECT_EQ(send(LV_MSG_FLASH_ROW, 1, 0), 1);
    writer.join();
    EXPECT_GE(draws_when_got.load(), 1);
    EXPECT_LT(draws_when_got.load(), 4);
    EXPECT_EQ(lv()->lock_depth, 0);
    EXPECT_EQ(pthread_mutex_trylock(&lock.section), 0);
    pthread_mutex_unlock(&lock.section);
}

TEST_F(LvTest, VisibleRowsAndRowAt) {
    struct Row {
        uint32_t style;
        int height;
        int visible;
        int border;
    } rows[] = {
        {LV_STYLE_BORDER, 100, 6, 1},
        {0, 100, 6, 0},
        {LV_STYLE_BORDER | LV_STYLE_3D, 100, 6, 2},
        {LV_STYLE_BORDER | LV_STYLE_3D, 15, 0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "style " << r.style << " height " << r.height);
        TextList& t = keep(30);
        params.list = &t.list;
        create(r.height, 200, r.style);
        EXPECT_EQ(lv()->visible, r.visible);
        EXPECT_EQ(lv()->border, r.border);
        DestroyWindow(list);
    }

    // Row at y with a border of 2: the lowest pixel of a row is that row; above the first row, none.
    TextList& t = keep(30);
    params.list = &t.list;
    create(100, 200, LV_STYLE_BORDER | LV_STYLE_3D);
    send(WM_VSCROLL, SB_LINEDOWN, 0);
    ASSERT_EQ(lv()->top, 2);
    struct At {
        int y, index;
    } at[] = {{2, 2}, {17, 2}, {18, 3}, {1, 0}, {0, 0}, {-20, 0}, {2 + 6 * ROW - 1, 7}, {2 + 6 * ROW, 0}};
    for (const At& a : at) {
        SCOPED_TRACE(a.y);
        RECT rect{};
        EXPECT_EQ(lv_row_at(list, a.y, &rect), a.index);
        if (a.index) {
            EXPECT_EQ(rect.top, 2 + (a.index - 2) * ROW);
            EXPECT_EQ(rect.bottom, rect.top + ROW);
            EXPECT_EQ(rect.left, 2);
        }
    }
    // Past the last node: none.
    send(WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(lv()->top, 25);
    TextList& few = keep(3);
    send(LV_MSG_SET_LIST, 0, reinterpret_cast<LPARAM>(&few.list));
    EXPECT_EQ(lv()->top, 1);
    EXPECT_EQ(lv_row_at(list, 2 + 3 * ROW + 1, nullptr), 0);
    EXPECT_EQ(lv_row_at(list, 2 + 2 * ROW + 1, nullptr), 3);
}

TEST_F(LvTest, RowHeightZeroIsTakenAsOne) {
    // The built-in font is 13 pixels high: a spacing of -13 gives a row height of 0.
    params.row_height = 0;
    params.spacing = -13;
    TextList& t = keep(3);
    params.list = &t.list;
    create(50, 200, LV_STYLE_BORDER);
    ASSERT_EQ(lv()->row_height, 0);
    EXPECT_EQ(lv()->visible, 48);
    EXPECT_EQ(lv_row_at(list, 1, nullptr), 1);
    EXPECT_EQ(lv_row_at(list, 3, nullptr), 3);
    EXPECT_EQ(lv_row_at(list, 4, nullptr), 0);
    send(WM_VSCROLL, SB_LINEDOWN, 0);
    InvalidateRect(list, nullptr, TRUE);
    win_pump();
    click(1);

    // A font's height and spacing, raised to the minimum.
    DestroyWindow(list);
    params.spacing = 3;
    params.min_row_height = 0;
    create();
    EXPECT_EQ(lv()->row_height, 16);
    DestroyWindow(list);
    params.min_row_height = 20;
    create();
    EXPECT_EQ(lv()->row_height, 20);
    send(LV_MSG_ROW_HEIGHT, 2, 10);
    EXPECT_EQ(lv()->row_height, 20);
    send(LV_MSG_ROW_HEIGHT, 2, 30);
    EXPECT_EQ(lv()->row_height, 32);
    EXPECT_EQ(lv()->spacing, 2);
}

TEST_F(LvTest, VerticalScrolling) {
    TextList& t = keep(30);
    params.list = &t.list;
    create(ROW * 10);
    ASSERT_EQ(lv()->visible, 10);
    struct Row {
        int top;
        WPARAM code;
        int want;
    } rows[] = {
        {1, SB_LINEUP, 1},
        {2, SB_LINEUP, 1},
        {21, SB_LINEDOWN, 21},
        {20, SB_LINEDOWN, 21},
        {15, SB_PAGEDOWN, 21},
        {5, SB_PAGEDOWN, 14},
        {15, SB_PAGEUP, 5},
        {5, SB_PAGEUP, 1},
        {3, SB_TOP, 1},
        {3, SB_BOTTOM, 21},
        {3, MAKEWPARAM(SB_THUMBPOSITION, 17), 17},
        {3, MAKEWPARAM(SB_THUMBTRACK, 9), 9},
        {3, SB_ENDSCROLL, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "top " << r.top << " code " << LOWORD(r.code));
        lv()->top = r.top;
        send(WM_VSCROLL, r.code, 0);
        EXPECT_EQ(lv()->top, r.want);
        win_pump();
    }
    // Wheel: |delta| / 120 lines, negative down; smaller deltas scroll nothing and are not kept.
    struct Wheel {
        UINT message;
        WPARAM wparam;
        int want;
    } wheels[] = {
        {LV_MSG_WHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-240)), 7},
        {LV_MSG_WHEEL, 119, 5},
        {LV_MSG_WHEEL, 240, 3},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<uint16_t>(-360)), 8},
        {RegisterWindowMessage("MSWHEEL_ROLLMSG"), static_cast<WPARAM>(static_cast<uint16_t>(-120)), 6},
    };
    for (const Wheel& w : wheels) {
        SCOPED_TRACE(w.want);
        lv()->top = 5;
        send(w.message, w.wparam, 0);
        EXPECT_EQ(lv()->top, w.want);
    }
    // A list that has become short enough to fit returns to the top at the next refresh.
    lv()->top = 12;
    while (t.list.count > 8) list_remove(&t.list, t.list.tail);
    send(LV_MSG_REFRESH, 0, 0);
    EXPECT_EQ(lv()->top, 1);
}

TEST_F(LvTest, HorizontalOffset) {
    TextList& t = keep(3);
    params.list = &t.list;
    create(ROW * 4, 200, LV_STYLE_HSCROLL);
    struct Row {
        int from;
        WPARAM code;
        int want;
    } rows[] = {{0, SB_LINELEFT, 0},
                {0, SB_LINERIGHT, 1},
                {5, SB_PAGELEFT, 0},
                {95, SB_PAGERIGHT, 99},
                {3, SB_LEFT, 0},
                {3, SB_RIGHT, 99},
                {3, MAKEWPARAM(SB_THUMBPOSITION, 40), 40},
                {3, SB_THUMBTRACK, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.from << " " << LOWORD(r.code));
        lv()->hoffset = r.from;
        send(WM_HSCROLL, r.code, 0);
        EXPECT_EQ(lv()->hoffset, r.want);
        EXPECT_EQ(send(LV_MSG_HOFFSET), r.want * 20);
    }
    // With an offset of 3, every row is painted 60 pixels left of the list area.
    lv()->hoffset = 3;
    g_draws.clear();
    InvalidateRect(list, nullptr, TRUE);
    win_pump();
    ASSERT_FALSE(g_draws.empty());
    RECT area;
    lv_list_area(list, lv(), &area);
    for (const DrawCall& d : g_draws) EXPECT_EQ(d.rect.left, area.left - 60);
}

TEST_F(LvTest, PaintingProbes) {
    // With the default painter and style 0x40, rows below the last node are painted in the DC's background
    // colour; without it, the class background shows.
    const int index = COLOR_WINDOW;
    const COLORREF old_window = GetSysColor(COLOR_WINDOW);
    const COLORREF tint = RGB(200, 210, 255);
    SetSysColors(1, &index, &tint);
    params.draw = nullptr;
    create(ROW * 8, 200, LV_STYLE_EMPTY_ROWS);
    HWND plain = nullptr;
    {
        params.style = 0;
        RECT r{220, 10, 400, 10 + ROW * 8};
        plain = make_list(r, 101);
    }
    InvalidateRect(list, nullptr, TRUE);
    win_pump();
    EXPECT_EQ(pixel(list, 100, 6 * ROW + 3), RGB(255, 255, 255));
    EXPECT_EQ(pixel(plain, 100, 6 * ROW + 3), tint);
    // The selected first row is inverted; the focus row has its dotted rectangle.
    EXPECT_EQ(pixel(list, 150, 3), RGB(0, 0, 0));
    EXPECT_EQ(pixel(list, 150, ROW + 3), RGB(255, 255, 255));
    gallery(list, "list_default");
    SetSysColors(1, &index, &old_window);

    // A parent that answers the pre-paint notice with 0x100 keeps the control from painting.
    params.draw = record_draw;
    pre_paint_answer = LV_PRE_PAINT_SKIP;
    g_draws.clear();
    InvalidateRect(list, nullptr, TRUE);
    win_pump();
    EXPECT_TRUE(g_draws.empty());
    pre_paint_answer = 0;
}

TEST_F(LvTest, DummyAndEmptyRowsPastTheEnd) {
    TextList& t = keep(2);
    params.list = &t.list;
    create(ROW * 4 + 5, 200, LV_STYLE_DUMMY_ROWS);
    g_draws.clear();
    InvalidateRect(list, nullptr, TRUE);
    win_pump();
    // Two nodes, two blank nodes carrying their row's index, then the rest below the rows once more.
    ASSERT_EQ(g_draws.size(), 5u);
    EXPECT_EQ(g_draws[0].node, t.node(1));
    EXPECT_EQ(g_draws[2].index, 3);
    EXPECT_TRUE(g_draws[2].null_data);
    EXPECT_EQ(g_draws[3].index, 4);
    EXPECT_EQ(g_draws[4].index, 5);
    EXPECT_EQ(g_draws[4].rect.top, 4 * ROW);
    EXPECT_EQ(g_draws[4].rect.bottom, 4 * ROW + 5);
}

TEST_F(LvTest, TreeRowGeometry) {
    TextList& t = keep(4);
    t.node(1)->flags |= LV_NODE_CHILDREN | LV_NODE_EXPANDED;
    t.node(2)->level = 1;
    t.node(2)->flags |= LV_NODE_CHILDREN | LV_NODE_EXPANDED;
    t.node(3)->level = 2;
    t.node(3)->flags |= LV_NODE_CHILDREN;  // depth 2, with children, not expanded
    t.node(4)->level = 1;
    params.list = &t.list;
    params.style = LV_STYLE_TREE;
    create(ROW * 6);
    g_draws.clear();
    InvalidateRect(list, nullptr, TRUE);
    win_pump();
    // Each tree row: the background without a node, then the content.
    std::vector<DrawCall> content;
    for (const DrawCall& d : g_draws) {
        if (d.node) content.push_back(d);
    }
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0].rect.left, 6 + 13);
    EXPECT_EQ(content[1].rect.left, 30 + 13);
    EXPECT_EQ(content[2].rect.left, 63);
    // The depth-2 box spans x 46..54 (Rectangle to 55) at y0 = (16 - 9) / 2 + top.
    const int top = 2 * ROW, y0 = (ROW - 9) / 2 + top;
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    EXPECT_EQ(pixel(list, 46, y0 + 4), shadow);
    EXPECT_EQ(pixel(list, 54, y0 + 4), shadow);
    EXPECT_NE(pixel(list, 55, y0 + 4), shadow);
    EXPECT_EQ(pixel(list, 50, y0), shadow);
    EXPECT_EQ(pixel(list, 50, y0 + 8), shadow);
    // Not expanded: the plus sign's upright is there; the expanded parent above has only the minus.
    EXPECT_EQ(pixel(list, 50, y0 + 2), RGB(0, 0, 0));
    EXPECT_EQ(pixel(list, 48, y0 + 4), RGB(0, 0, 0));
    const int y1 = (ROW - 9) / 2 + ROW;
    EXPECT_EQ(pixel(list, 28, y1 + 4), RGB(0, 0, 0));
    EXPECT_NE(pixel(list, 30, y1 + 2), RGB(0, 0, 0));
    gallery(list, "list_tree");
}

namespace {

// A scroll-bar control of the test's own that keeps what the standard scroll-bar messages set, for as long as
// the window system has no "SCROLLBAR" class of its own (with one, the same messages read the real control).
struct TestScrollInfo {
    UINT cbSize, fMask;
    int nMin, nMax;
    UINT nPage;
    int nPos, nTrackPos;
};
constexpr UINT TEST_SBM_SETPOS = 0xE0, TEST_SBM_SETRANGE = 0xE2, TEST_SBM_SETSCROLLINFO = 0xE9,
               TEST_SBM_GETSCROLLINFO = 0xEA;
std::map<HWND, TestScrollInfo> g_bars;

LRESULT test_bar_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    TestScrollInfo& bar = g_bars[window];
    switch (message) {
        case TEST_SBM_SETPOS:
            bar.nPos = static_cast<int>(wparam);
            return 0;
        case TEST_SBM_SETRANGE:
            bar.nMin = static_cast<int>(wparam);
            bar.nMax = static_cast<int>(lparam);
            return 0;
        case TEST_SBM_SETSCROLLINFO: {
            const auto* in = reinterpret_cast<const TestScrollInfo*>(lparam);
            if (in->fMask & 1) {
                bar.nMin = in->nMin;
                bar.nMax = in->nMax;
            }
            if (in->fMask & 2) bar.nPage = in->nPage;
            if (in->fMask & 4) bar.nPos = in->nPos;
            return bar.nPos;
        }
        case TEST_SBM_GETSCROLLINFO:
            *reinterpret_cast<TestScrollInfo*>(lparam) = bar;
            return 1;
        default:
            return DefWindowProc(window, message, wparam, lparam);
    }
}

TestScrollInfo bar_info(HWND bar) {
    TestScrollInfo info{sizeof(TestScrollInfo), 0x17, 0, 0, 0, 0, 0};
    SendMessage(bar, TEST_SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info;
}

}  // namespace

TEST_F(LvTest, ScrollBarsFollowTheList) {
    g_bars.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = test_bar_proc;
    wc.lpszClassName = "SCROLLBAR";
    RegisterClass(&wc);  // refused when the window system has its own
    TextList& six = keep(6);
    params.list = &six.list;
    create(ROW * 6, 200, LV_STYLE_HSCROLL);
    // The horizontal bar takes SM_CYHSCROLL of the height: fewer rows fit.
    const int rows = (ROW * 6 - GetSystemMetrics(SM_CYHSCROLL)) / ROW;
    ASSERT_EQ(lv()->visible, rows);
    ASSERT_NE(lv()->vscroll, nullptr);
    ASSERT_NE(lv()->hscroll, nullptr);
    EXPECT_EQ(bar_info(lv()->hscroll).nMax, 99);

    TextList& fit = keep(rows);
    send(LV_MSG_SET_LIST, 0, reinterpret_cast<LPARAM>(&fit.list));
    EXPECT_FALSE(IsWindowEnabled(lv()->vscroll));
    TextList& more = keep(rows + 1);
    send(LV_MSG_SET_LIST, 0, reinterpret_cast<LPARAM>(&more.list));
    EXPECT_TRUE(IsWindowEnabled(lv()->vscroll));
    TestScrollInfo v = bar_info(lv()->vscroll);
    EXPECT_EQ(v.nMin, 1);
    EXPECT_EQ(v.nMax, rows + 1);
    EXPECT_EQ(v.nPage, static_cast<UINT>(rows));
    EXPECT_EQ(v.nPos, 1);
    send(WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(bar_info(lv()->vscroll).nPos, 2);
    send(WM_HSCROLL, SB_PAGERIGHT, 0);
    EXPECT_EQ(bar_info(lv()->hscroll).nPos, 9);

    // Placed at the right (the vertical bar) and at the bottom (the horizontal one).
    RECT client, vr, hr;
    GetClientRect(list, &client);
    GetWindowRect(lv()->vscroll, &vr);
    GetWindowRect(lv()->hscroll, &hr);
    POINT origin{0, 0};
    ClientToScreen(list, &origin);
    EXPECT_EQ(vr.right - origin.x, client.right);
    EXPECT_EQ(vr.left - origin.x, client.right - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(vr.bottom - origin.y, client.bottom - GetSystemMetrics(SM_CYHSCROLL));
    EXPECT_EQ(hr.bottom - origin.y, client.bottom);
    EXPECT_EQ(hr.right - origin.x, client.right - GetSystemMetrics(SM_CXVSCROLL));
}

TEST_F(LvTest, FontMessages) {
    params.row_height = 0;
    params.spacing = 2;
    create(ROW * 6, 200, LV_STYLE_NO_SETFONT);
    EXPECT_EQ(lv()->row_height, 15);  // the built-in font's 13 pixels and the spacing
    HFONT big = CreateFont(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Sans");
    // WM_SETFONT is ignored with style 0x20; 0x655 still sets the font, measures the rows again and re-lays.
    send(WM_SETFONT, reinterpret_cast<WPARAM>(big), 1);
    EXPECT_EQ(send(WM_GETFONT), 0);
    send(LV_MSG_SET_FONT, reinterpret_cast<WPARAM>(big), 1);
    EXPECT_EQ(send(WM_GETFONT), reinterpret_cast<LRESULT>(big));
    HDC dc = GetDC(list);
    SelectObject(dc, big);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    ReleaseDC(list, dc);
    EXPECT_EQ(lv()->row_height, tm.tmHeight + tm.tmExternalLeading + 2);
    EXPECT_EQ(lv()->visible, ROW * 6 / lv()->row_height);
    // Without the style WM_SETFONT acts as 0x655.
    send(LV_MSG_STYLE, 1, 0);
    send(WM_SETFONT, 0, 0);
    EXPECT_EQ(send(WM_GETFONT), 0);
    EXPECT_EQ(lv()->row_height, 15);
    DestroyWindow(list);
    DeleteObject(big);
}

TEST_F(LvTest, NodePointersNotInTheListAreIgnored) {
    params.style |= LV_STYLE_TREE;
    create(ROW * 6);
    // A node of another list, with the index and flags of a real row.
    TextList& other = keep(3);
    ListNode* foreign = other.node(2);
    foreign->flags |= LV_NODE_CHILDREN | LV_NODE_EXPANDED;
    struct Row {
        UINT message;
        LRESULT want;
    } rows[] = {{LV_MSG_SELECT_NODE, 0}, {LV_MSG_REDRAW_ROW, 0}, {LV_MSG_SET_FOCUS_ROW, 0},
                {LV_MSG_EXPAND, 0},      {LV_MSG_COLLAPSE, 0},   {LV_MSG_FLASH_ROW, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        g_draws.clear();
        EXPECT_EQ(send(r.message, 1, reinterpret_cast<LPARAM>(foreign)), r.want);
        win_pump();
        EXPECT_EQ(items.selected(), std::vector<int>{1});
        EXPECT_EQ(lv()->focus, 1);
        EXPECT_EQ(items.list.count, 5);
        EXPECT_EQ(other.list.count, 3);
        EXPECT_EQ(foreign->flags & LV_NODE_SELECTED, 0);
        for (const DrawCall& d : g_draws) EXPECT_NE(d.node, foreign);
    }
}
