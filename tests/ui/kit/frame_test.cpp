// The 3-D frame: its border pixels for each style, the background option, clicks passing through to the
// parent, repainting at a new size, and the creation routines.
#include "tests/ui/kit/kit_fixture.h"

namespace {

class FrameTest : public KitTest {};

struct Probe {
    int x, y;
    COLORREF colour;
};

// Probes of a 40 x 30 frame; colours filled in per style below.
void expect_probes(HWND frame, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(KitTest::pixel(frame, p.x, p.y), p.colour);
    }
}

}  // namespace

TEST_F(FrameTest, BorderOfEachStyle) {
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255), face = GetSysColor(COLOR_BTNFACE),
                   shadow = GetSysColor(COLOR_BTNSHADOW);
    struct Row {
        DWORD style;
        const char* name;
        std::vector<Probe> probes;
    } rows[] = {
        {FRAME_RAISED,
         "raised",
         {{10, 29, black},
          {39, 10, black},
          {1, 10, white},
          {10, 1, white},
          {10, 28, shadow},
          {38, 10, shadow},
          {0, 10, face},
          {10, 0, face},
          {20, 15, face}}},
        {0,
         "sunken",
         {{10, 29, white},
          {39, 10, white},
          {1, 10, black},
          {10, 1, black},
          {10, 28, face},
          {38, 10, face},
          {0, 10, shadow},
          {10, 0, shadow}}},
        // Sunken ignores "no top edge": the top lines are drawn.
        {FRAME_NO_TOP, "sunken_no_top", {{10, 1, black}, {10, 0, shadow}}},
        // Raised without a top edge: neither top line is drawn; the sides still are.
        {FRAME_RAISED | FRAME_NO_TOP,
         "raised_no_top",
         {{10, 1, face}, {10, 0, face}, {1, 10, white}, {0, 10, face}, {39, 10, black}}},
    };
    // The background is the button face, so the "no top" probes on a face background are told apart by
    // painting the parent first with the frame's background off.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RECT rect{20, 20, 60, 50};
        HWND frame = lv_frame_create(&rect, parent, 15, r.style);
        ASSERT_NE(frame, nullptr);
        EXPECT_FALSE(IsWindowEnabled(frame));
        EXPECT_TRUE(IsWindowVisible(frame));
        win_pump();
        expect_probes(frame, r.probes);
        gallery(frame, std::string("frame_") + r.name);
        DestroyWindow(frame);
        win_pump();
    }
}

TEST_F(FrameTest, BackgroundOptionLetsTheParentShow) {
    const COLORREF green = RGB(10, 200, 30);
    HBRUSH brush = CreateSolidBrush(green);
    SetClassLongPtr(parent, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
    InvalidateRect(parent, nullptr, TRUE);
    win_pump();
    RECT a{20, 20, 60, 50}, b{80, 20, 120, 50};
    HWND clear = lv_frame_create(&a, parent, 15, FRAME_RAISED | FRAME_NO_TOP);
    SendMessage(clear, FRAME_MSG_OPTIONS, 0, FRAME_OPT_NO_ERASE);
    HWND filled = lv_frame_create(&b, parent, 16, FRAME_RAISED | FRAME_NO_TOP);
    win_pump();
    EXPECT_EQ(pixel(clear, 20, 15), green);
    EXPECT_EQ(pixel(clear, 10, 0), green);  // no top edge: the window behind shows
    EXPECT_EQ(pixel(clear, 39, 10), RGB(0, 0, 0));
    EXPECT_EQ(pixel(filled, 20, 15), GetSysColor(COLOR_BTNFACE));
    gallery(parent, "frame_options");
    DestroyWindow(clear);
    DestroyWindow(filled);
    SetClassLongPtr(parent, GCLP_HBRBACKGROUND, static_cast<LONG_PTR>(COLOR_BTNFACE + 1));
    DeleteObject(brush);
}

TEST_F(FrameTest, ClicksGoToTheParentAndResizeRepaints) {
    RECT rect{20, 20, 60, 50};
    HWND frame = lv_frame_create(&rect, parent, 15, FRAME_RAISED);
    win_pump();
    notices.clear();
    POINT p = screen(frame, 0, 10);
    win_inject_click(p.x, p.y, 0);
    win_pump();
    ASSERT_EQ(of(WM_LBUTTONDOWN).size(), 1u);
    EXPECT_EQ(of(WM_LBUTTONDOWN)[0].from, parent);

    MoveWindow(frame, 20, 20, 70, 40, TRUE);
    win_pump();
    EXPECT_EQ(pixel(frame, 69, 20), RGB(0, 0, 0));
    EXPECT_EQ(pixel(frame, 30, 39), RGB(0, 0, 0));
    EXPECT_EQ(pixel(frame, 39, 10), GetSysColor(COLOR_BTNFACE));  // the old right edge is gone
}

TEST_F(FrameTest, CreationRoutines) {
    RECT empty{20, 20, 20, 50};
    EXPECT_EQ(lv_frame_create(&empty, parent, 15, 0), nullptr);
    EXPECT_EQ(lv_frame_create_over_item(nullptr, 5, 15), nullptr);
    EXPECT_EQ(lv_frame_create_over_item(parent, 5, 15), nullptr);  // no such item

    // Over a placeholder: same place, its client size; the placeholder stays as it was.
    HWND placeholder =
        CreateWindowEx(0, "KitTestParent", "", WS_CHILD, 30, 40, 100, 60, parent,
                       reinterpret_cast<HMENU>(static_cast<intptr_t>(88)), instance(), nullptr);
    HWND frame = lv_frame_create_over_item(parent, 88, 15);
    ASSERT_NE(frame, nullptr);
    RECT f, ph;
    GetWindowRect(frame, &f);
    GetWindowRect(placeholder, &ph);
    // The parent is top-level: the caption and fixed frame are taken off, so the frame lies where the
    // placeholder lies only when the parent's non-client area is exactly those metrics.
    RECT pr, pc;
    GetWindowRect(parent, &pr);
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    const int dx = origin.x - pr.left - GetSystemMetrics(SM_CXFIXEDFRAME);
    const int dy = origin.y - pr.top - GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYFIXEDFRAME);
    EXPECT_EQ(f.left, ph.left + dx);
    EXPECT_EQ(f.top, ph.top + dy);
    GetClientRect(frame, &pc);
    EXPECT_EQ(pc.right, 100);
    EXPECT_EQ(pc.bottom, 60);
    EXPECT_FALSE(IsWindowVisible(placeholder));
    EXPECT_FALSE(IsWindowEnabled(frame));
}
