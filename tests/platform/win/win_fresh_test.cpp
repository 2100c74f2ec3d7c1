// A process whose first calls to the window system come before any window or class exists: a user-interface
// thread that starts its loop first.
#include <gtest/gtest.h>

#include "platform/win/win.h"

TEST(Fresh, TheLoopRunsBeforeAnyWindowExists) {
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(win_pump(), 0);
    EXPECT_TRUE(InvalidateRect(nullptr, nullptr, TRUE));
    PostQuitMessage(0);
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    uint32_t px[4];
    int w = 0, h = 0;
    EXPECT_EQ(win_copy_screen_pixels(px, 4, &w, &h), 1024 * 768);
}
