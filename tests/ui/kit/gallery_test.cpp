// The gallery of the kit: a frame with a header over a list view, as the status window builds them, with a
// selection, the focus row and a drop target, written as PNGs under the build directory for a person to look
// at. The pixels asserted are the few that tell the states apart.
#include "tests/ui/kit/lv_fixture.h"

namespace {

// Rows as the kit's row colours paint them: selected (and drop target) in the highlight colours, an
// inactive selection in the button face, text two pixels in, a focus rectangle on the focus row.
void gallery_draw(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t header_window) {
    const bool drop = node && (node->flags & LV_NODE_DROP);
    COLORREF back = GetSysColor(COLOR_WINDOW), text = GetSysColor(COLOR_WINDOWTEXT);
    if (state || drop) {
        const bool inactive = state & LV_DRAW_INACTIVE;
        back = GetSysColor(inactive ? COLOR_BTNFACE : COLOR_HIGHLIGHT);
        text = GetSysColor(inactive ? COLOR_BTNTEXT : COLOR_HIGHLIGHTTEXT);
    }
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, rect, brush);
    DeleteObject(brush);
    SetBkColor(dc, back);
    SetTextColor(dc, text);
    if (node && node->data) {
        const char* line = static_cast<const char*>(node->data);
        for (int column = 0; column < 3; ++column) {
            RECT cell;
            lv_column_rect(reinterpret_cast<HWND>(header_window), column, rect, &cell);
            char part[32];
            std::snprintf(part, sizeof part, "%s %c", line, 'a' + column);
            ExtTextOut(dc, cell.left + 2, cell.top, ETO_OPAQUE | ETO_CLIPPED, &cell, part,
                       static_cast<UINT>(std::strlen(part)), nullptr);
        }
    }
    if (node && (node->flags & LV_NODE_FOCUS)) DrawFocusRect(dc, rect);
}

}  // namespace

TEST_F(LvTest, GalleryOfHeaderFrameAndList) {
    TextList& rows = keep(9, "row ");
    TextList& other = keep(4, "target ");
    // Frame, header and list over one place, inset by two pixels, as the dialog framework lays them out.
    RECT place{10, 10, 330, 150};
    HWND frame = lv_frame_create(&place, parent, 15, 0x8000);
    SendMessage(frame, FRAME_MSG_OPTIONS, 0, FRAME_OPT_NO_ERASE);
    HWND header =
        CreateWindowEx(0, HDR_CLASS, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 12, 12, 316, 18, parent,
                       reinterpret_cast<HMENU>(static_cast<intptr_t>(150)), instance(), nullptr);
    SendMessage(header, HDR_MSG_ADD_COLUMN, 104, reinterpret_cast<LPARAM>("Username"));
    SendMessage(header, HDR_MSG_ADD_COLUMN, 90, reinterpret_cast<LPARAM>("IP Address"));
    SendMessage(header, HDR_MSG_ADD_COLUMN, 90, reinterpret_cast<LPARAM>("Login time"));
    params.list = &rows.list;
    params.draw = gallery_draw;
    params.user_data = reinterpret_cast<uintptr_t>(header);
    params.style = LV_STYLE_MULTI | LV_STYLE_SELECT_PRESS | LV_STYLE_DRAG | LV_STYLE_NO_SETFONT;
    RECT lr{12, 30, 328, 148};
    list = make_list(lr, 99);
    SendMessage(header, HDR_MSG_LINK, reinterpret_cast<WPARAM>(list), 0);
    params.list = &other.list;
    params.style = LV_STYLE_SELECT_PRESS | LV_STYLE_BORDER | LV_STYLE_3D;
    RECT tr{10, 170, 330, 250};
    HWND target = make_list(tr, 100);

    // A selection of two rows, the focus on the second, and a drag under way over the target's row 3.
    click(2);
    hold_and_click(VK_CONTROL, 4);
    SendMessage(header, HDR_MSG_CURRENT, 1, 1);
    press(list, 30, row_y(4));
    POINT over = screen(target, 60, 2 + 2 * ROW + 5);
    ScreenToClient(list, &over);
    move(list, 30, row_y(5));
    move(list, over.x, over.y);
    InvalidateRect(parent, nullptr, TRUE);
    win_pump();
    gallery(parent, "gallery");

    // Selected rows in the highlight colour; the drop target likewise in the other list; a plain row white.
    EXPECT_EQ(pixel(list, 250, row_y(2)), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(pixel(list, 250, row_y(3)), GetSysColor(COLOR_WINDOW));
    EXPECT_TRUE(other.node(3)->flags & LV_NODE_DROP);
    EXPECT_EQ(pixel(target, 290, 2 + 2 * ROW + 5), GetSysColor(COLOR_HIGHLIGHT));
    release(list, over.x, over.y);
    EXPECT_FALSE(other.node(3)->flags & LV_NODE_DROP);
    // Without the keyboard focus the selection turns to the button face.
    SetFocus(target);
    win_pump();
    EXPECT_EQ(pixel(list, 250, row_y(2)), GetSysColor(COLOR_BTNFACE));
    gallery(parent, "gallery_inactive");
}
