// SCROLLBAR: the scroll information and its clamping, the codes that clicks, drags and keys send to the
// parent (the bar as lParam), disabled arrows, the scroll calls on a control and on a field's own bars.
#include "tests/platform/win/win_ctl_fixture.h"

namespace {

using ScrollBar = CtlTest;

struct InfoCase {
    const char* name;
    SCROLLINFO in;
    int min, max;
    UINT page;
    int pos;
};

TEST_F(ScrollBar, InformationIsKeptInsideTheRange) {
    const InfoCase cases[] = {
        {"plain", {sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 50, 0}, 0, 99, 10, 50},
        {"position past the last page", {sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 95, 0}, 0, 99, 10, 90},
        {"position below the minimum", {sizeof(SCROLLINFO), SIF_ALL, 5, 20, 0, -3, 0}, 5, 20, 0, 5},
        {"page larger than the range", {sizeof(SCROLLINFO), SIF_ALL, 0, 9, 50, 4, 0}, 0, 9, 10, 0},
        {"maximum below the minimum", {sizeof(SCROLLINFO), SIF_ALL, 10, 3, 0, 7, 0}, 10, 10, 0, 10},
        {"only the position", {sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 30, 0}, 0, 100, 0, 30},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND b = make(WC_SCROLLBAR, "", SBS_VERT, 10, 10, 17, 200, 7);
        SCROLLINFO in = c.in;
        EXPECT_EQ(SetScrollInfo(b, SB_CTL, &in, TRUE), c.pos);
        SCROLLINFO out{sizeof out, SIF_ALL, -1, -1, 99, -1, -1};
        ASSERT_TRUE(GetScrollInfo(b, SB_CTL, &out));
        EXPECT_EQ(out.nMin, c.min);
        EXPECT_EQ(out.nMax, c.max);
        EXPECT_EQ(out.nPage, c.page);
        EXPECT_EQ(out.nPos, c.pos);
        EXPECT_EQ(out.nTrackPos, c.pos);
        DestroyWindow(b);
    }
    HWND b = make(WC_SCROLLBAR, "", SBS_HORZ, 10, 10, 200, 17, 7);
    SCROLLINFO bad{sizeof(SCROLLINFO) + 4, SIF_POS, 0, 0, 0, 40, 0};
    EXPECT_EQ(SetScrollInfo(b, SB_CTL, &bad, TRUE), 0);  // refused: the size is not the record's
    EXPECT_FALSE(GetScrollInfo(b, SB_CTL, &bad));
    EXPECT_EQ(SetScrollRange(b, SB_CTL, 0, 10, TRUE), TRUE);
    EXPECT_EQ(SetScrollPos(b, SB_CTL, 7, TRUE), 0);
    EXPECT_EQ(SetScrollPos(b, SB_CTL, 70, TRUE), 7);
    EXPECT_EQ(GetScrollPos(b, SB_CTL), 10);
    int lo = -1, hi = -1;
    EXPECT_TRUE(GetScrollRange(b, SB_CTL, &lo, &hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    // A window without bars of its own, and a window that is no scroll bar, answer nothing.
    EXPECT_EQ(SetScrollPos(host_, SB_VERT, 3, TRUE), 0);
    EXPECT_FALSE(GetScrollInfo(host_, SB_CTL, &bad));
    EXPECT_FALSE(EnableScrollBar(host_, SB_BOTH, ESB_DISABLE_BOTH));
}

struct PartCase {
    const char* name;
    int y;  // in a 17 by 200 bar with range 0..100, page 10, position 50
    UINT code;
};

TEST_F(ScrollBar, ClicksSendTheirCodesToTheParentWithTheBar) {
    const PartCase cases[] = {{"up arrow", 3, SB_LINEUP},
                              {"down arrow", 196, SB_LINEDOWN},
                              {"track above the thumb", 30, SB_PAGEUP},
                              {"track below the thumb", 170, SB_PAGEDOWN}};
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND b = make(WC_SCROLLBAR, "", SBS_VERT, 10, 10, 17, 200, 7);
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 100, 10, 50, 0};
        SetScrollInfo(b, SB_CTL, &si, TRUE);
        scrolls().clear();
        click(b, 8, c.y);
        ASSERT_EQ(scrolls().size(), 2u);
        EXPECT_EQ(scrolls()[0].message, WM_VSCROLL);
        EXPECT_EQ(LOWORD(scrolls()[0].wParam), c.code);
        EXPECT_EQ(scrolls()[0].hwnd, b);
        EXPECT_EQ(LOWORD(scrolls()[1].wParam), SB_ENDSCROLL);
        EXPECT_EQ(GetScrollPos(b, SB_CTL), 50);  // the parent moves it, not the bar
        EXPECT_FALSE(GetCapture());
        DestroyWindow(b);
    }
}

TEST_F(ScrollBar, DraggingTheThumbTracksAndEndsWithItsPosition) {
    HWND b = make(WC_SCROLLBAR, "", SBS_HORZ, 10, 10, 217, 17, 7);
    // Range 0..100, page 0: the thumb is as long as an arrow (17); the track is 183 long.
    SetScrollRange(b, SB_CTL, 0, 100, TRUE);
    scrolls().clear();
    press(b, 17 + 8, 8);
    move(b, 17 + 8 + 83, 8);  // halfway along the 166 pixels the thumb can travel
    SCROLLINFO si{sizeof si, SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(b, SB_CTL, &si);
    EXPECT_EQ(si.nTrackPos, 50);
    EXPECT_EQ(si.nPos, 0);
    move(b, 500, 8);  // past the end: the last position
    release();
    ASSERT_GE(scrolls().size(), 4u);
    EXPECT_EQ(scrolls()[0].message, WM_HSCROLL);
    EXPECT_EQ(LOWORD(scrolls()[0].wParam), SB_THUMBTRACK);
    EXPECT_EQ(HIWORD(scrolls()[0].wParam), 50);
    const MSG& pos = scrolls()[scrolls().size() - 2];
    EXPECT_EQ(LOWORD(pos.wParam), SB_THUMBPOSITION);
    EXPECT_EQ(HIWORD(pos.wParam), 100);
    EXPECT_EQ(LOWORD(scrolls().back().wParam), SB_ENDSCROLL);
}

TEST_F(ScrollBar, KeysAndDisabledArrows) {
    HWND b = make(WC_SCROLLBAR, "", SBS_VERT | WS_TABSTOP, 10, 10, 17, 200, 7);
    SetScrollRange(b, SB_CTL, 0, 100, TRUE);
    SetFocus(b);
    const UINT keys[][2] = {{VK_UP, SB_LINEUP},     {VK_DOWN, SB_LINEDOWN}, {VK_PRIOR, SB_PAGEUP},
                            {VK_NEXT, SB_PAGEDOWN}, {VK_HOME, SB_TOP},      {VK_END, SB_BOTTOM}};
    for (const auto& k : keys) {
        scrolls().clear();
        key(k[0]);
        ASSERT_EQ(scrolls().size(), 2u) << k[0];
        EXPECT_EQ(LOWORD(scrolls()[0].wParam), k[1]);
    }
    EXPECT_EQ((UINT)SendMessage(b, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
    EXPECT_TRUE(EnableScrollBar(b, SB_CTL, ESB_DISABLE_UP));
    scrolls().clear();
    click(b, 8, 3);
    click(b, 8, 196);
    ASSERT_EQ(scrolls().size(), 3u);  // the up arrow sent nothing but its end
    EXPECT_EQ(LOWORD(scrolls()[1].wParam), SB_LINEDOWN);
    EnableScrollBar(b, SB_CTL, ESB_DISABLE_BOTH);
    scrolls().clear();
    click(b, 8, 196);
    key(VK_DOWN);
    EXPECT_TRUE(scrolls().empty());
    // Nothing to scroll: no thumb, nothing sent.
    EnableScrollBar(b, SB_CTL, ESB_ENABLE_BOTH);
    SetScrollRange(b, SB_CTL, 0, 0, TRUE);
    click(b, 8, 100);
    EXPECT_TRUE(scrolls().empty());
}

TEST_F(ScrollBar, AFieldsOwnBarsAnswerTheWindowCallsAndTellWithoutAHandle) {
    HWND e = make(WC_EDIT, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8", ES_MULTILINE | WS_VSCROLL, 10, 10, 100, 40,
                  101);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
    EXPECT_EQ(si.nMax, 7);
    EXPECT_FALSE(GetScrollInfo(e, SB_HORZ, &si));
    // The host hears nothing: the field's bar tells the field.
    HWND bar = GetWindow(e, GW_CHILD);
    ASSERT_TRUE(bar);
    scrolls().clear();
    RECT r;
    GetClientRect(bar, &r);
    click(bar, r.right / 2, r.bottom - 2);
    EXPECT_TRUE(scrolls().empty());
    EXPECT_EQ(GetScrollPos(e, SB_VERT), 1);
    // Hiding the bar gives its room back to the text.
    RECT before, after;
    SendMessage(e, EM_GETRECT, 0, (LPARAM)&before);
    EXPECT_TRUE(ShowScrollBar(e, SB_VERT, FALSE));
    SendMessage(e, EM_GETRECT, 0, (LPARAM)&after);
    EXPECT_EQ(after.right - before.right, GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_FALSE(ShowScrollBar(host_, SB_VERT, FALSE));
}

TEST_F(ScrollBar, ThumbSitsWhereThePositionSays) {
    HWND b = make(WC_SCROLLBAR, "", SBS_VERT, 10, 10, 17, 217, 7);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 99, 50, 0, 0};
    SetScrollInfo(b, SB_CTL, &si, TRUE);
    win_pump();
    // Track 17..200 (183 pixels); the thumb is half of it, at the top, raised (highlight first row).
    EXPECT_EQ(pixel(b, 8, 17), sys_px(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(pixel(b, 8, 150), sys_px(COLOR_SCROLLBAR));
    SetScrollPos(b, SB_CTL, 50, TRUE);
    win_pump();
    EXPECT_EQ(pixel(b, 8, 30), sys_px(COLOR_SCROLLBAR));
    EXPECT_EQ(pixel(b, 8, 150), sys_px(COLOR_BTNFACE));
}

}  // namespace
