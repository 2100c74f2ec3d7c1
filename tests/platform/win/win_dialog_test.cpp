// The dialog manager: base units and the mapping of dialog units to pixels.
#include <gtest/gtest.h>

#include "platform/win/win.h"

namespace {

TEST(Dialog, MulDivRoundsHalfAwayFromZeroAndRefusesOverflow) {
    struct Row {
        int a, b, c, want;
    } rows[] = {
        {215, 6, 4, 323},  {1, 6, 4, 2}, {2, 6, 4, 3},          {-1, 6, 4, -2},
        {193, 13, 8, 314}, {7, 1, 2, 4}, {-7, 1, 2, -4},        {7, 1, -2, -4},
        {1, 1, 0, -1},     {0, 5, 3, 0}, {INT32_MAX, 2, 1, -1}, {INT32_MAX, 2, 2, INT32_MAX},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.a << " * " << r.b << " / " << r.c);
        EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.want);
    }
}

TEST(Dialog, BaseUnitsAreFixed) {
    win_test_reset();
    LONG u = GetDialogBaseUnits();
    EXPECT_EQ(LOWORD(u), 6);
    EXPECT_EQ(HIWORD(u), 13);
    // The status window's template: 215 by 193 units.
    RECT r{0, 0, 215, 193};
    ASSERT_TRUE(MapDialogRect(nullptr, &r));
    EXPECT_EQ(r.right, 323);
    EXPECT_EQ(r.bottom, 314);
    RECT s{4, 8, 10, 20};
    ASSERT_TRUE(MapDialogRect(nullptr, &s));
    EXPECT_EQ(s.left, 6);
    EXPECT_EQ(s.top, 13);
    EXPECT_EQ(s.right, 15);
    EXPECT_EQ(s.bottom, 33);
    EXPECT_FALSE(MapDialogRect(nullptr, nullptr));
    // A window that is gone is refused and the rectangle left alone.
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "dlg_units_test";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND w =
        CreateWindowEx(0, "dlg_units_test", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    RECT t{4, 8, 4, 8};
    EXPECT_TRUE(MapDialogRect(w, &t));
    DestroyWindow(w);
    RECT k{4, 8, 4, 8};
    EXPECT_FALSE(MapDialogRect(w, &k));
    EXPECT_EQ(k.left, 4);
    win_test_reset();
}

}  // namespace
