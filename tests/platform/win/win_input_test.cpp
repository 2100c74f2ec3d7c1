// Painting (update regions, erase and paint once per union, clipping of children) and injected input (hit
// testing, the cursor message before the mouse move, capture routing, double clicks, activation).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win/win.h"

namespace {

// Drives a window system with invalidations and injected input, then checks which messages reach
// which window, in what order, and what ends up on the screen. The window procedures append what
// they receive to g_events, and the tests read it back, filtered by messages_of or by index where
// order across windows matters. The usual course of a test is to set up windows, pump, clear
// g_events, act, pump again and compare. Without that first pump and clear, messages from creating
// windows would mix with those under test. Injected time comes from g_ticks where double clicks
// are tested.
struct Event {
    HWND h;
    UINT msg;
    WPARAM w;
    LPARAM l;
    RECT paint;  // rcPaint for WM_PAINT
};
std::vector<Event> g_events;
// Cleared by tests that compare exact lists of presses, where the cursor messages sent ahead of
// mouse input would get in the way. SetUp turns it on again for each case.
bool g_record_setcursor = true;

// WM_PAINT is handled here in full. The other recorded messages still go on to DefWindowProc,
// because the tests rely on its work: erasing with the class brush, and passing WM_SETCURSOR and
// WM_MOUSEWHEEL up to the parent.
LRESULT rec_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            // Recorded after BeginPaint, which sends any pending WM_ERASEBKGND itself, so the
            // erase stands before the paint in g_events.
            g_events.push_back(Event{h, m, 0, 0, ps.rcPaint});
            // Paint the client red: the clip keeps it to the update region and off the children.
            HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
            RECT r;
            GetClientRect(h, &r);
            FillRect(dc, &r, b);
            DeleteObject(b);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_MOUSEWHEEL:
        case WM_ACTIVATE:
            g_events.push_back(Event{h, m, w, l, {}});
            break;
        case WM_SETCURSOR:
            if (g_record_setcursor) g_events.push_back(Event{h, m, w, l, {}});
            break;
        default:
            break;
    }
    return DefWindowProc(h, m, w, l);
}

// The tests count client point (x, y) of top_ as screen point (100 + x, 100 + y), since top_ is
// created at (100, 100).
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        win_test_reset();
        g_events.clear();
        g_record_setcursor = true;
        WNDCLASS wc{};
        wc.lpfnWndProc = rec_proc;
        // Win32 takes a system colour index plus one as a class brush; the one added keeps colour
        // index 0 apart from a null brush.
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        // A cursor other than the usual arrow, so that a test can tell the class cursor was really
        // applied.
        wc.hCursor = LoadCursor(nullptr, IDC_IBEAM);
        wc.lpszClassName = "Rec";
        ASSERT_TRUE(RegisterClass(&wc));
        // The same record is used again, so RecDbl differs from Rec only in its name and
        // CS_DBLCLKS.
        wc.lpszClassName = "RecDbl";
        wc.style = CS_DBLCLKS;
        ASSERT_TRUE(RegisterClass(&wc));
        top_ = CreateWindowEx(0, "Rec", "top", WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr, nullptr,
                              nullptr);
        ASSERT_TRUE(top_);
        // Delivers what creating the window caused, the first paint included, so that the clear
        // below leaves the test an empty record and a client already painted red.
        win_pump();
        g_events.clear();
    }
    void TearDown() override {
        win_test_reset();
        // Puts the normal clock back after a case that installed fake_ticks; otherwise later cases
        // would run on a clock that stands still.
        plat_set_tick_source(nullptr);
    }
    HWND child(const char* cls, int x, int y, int w, int h, DWORD style = WS_VISIBLE) {
        return CreateWindowEx(0, cls, "", WS_CHILD | style, x, y, w, h, top_, nullptr, nullptr, nullptr);
    }
    // Keeps the order of arrival within one window but loses the order between windows; tests that
    // need the latter look at g_events itself.
    std::vector<UINT> messages_of(HWND h) {
        std::vector<UINT> v;
        for (auto& e : g_events)
            if (e.h == h) v.push_back(e.msg);
        return v;
    }
    COLORREF pixel(int x, int y) {  // screen coordinates
        int w, h;
        static std::vector<uint32_t> buf(1024 * 768);
        win_copy_screen_pixels(buf.data(), (int)buf.size(), &w, &h);
        // Pixels lie row by row, so (x, y) is at y * w + x, with w as reported by the copy.
        uint32_t p = buf[(size_t)y * w + x];
        // The screen holds 0xRRGGBB while a COLORREF is 0xBBGGRR, so the channels are taken apart
        // and put together again: 0xFF0000 becomes RGB(255, 0, 0), which is 0x0000FF.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    HWND top_ = nullptr;
};

std::atomic<uint32_t> g_ticks{1000};
// Time moves only when a test adds to g_ticks, so the gap between two clicks is exact however
// slowly the test runs.
uint32_t fake_ticks() {
    return g_ticks;
}

// ---- Painting ----

TEST_F(Input, OneEraseAndOnePaintPerInvalidUnion) {
    // The union's box is left min(10, 30, 15) = 10, top min(10, 5, 15) = 5, right max(20, 40, 35)
    // = 40 and bottom max(20, 15, 18) = 20.
    RECT a{10, 10, 20, 20}, b{30, 5, 40, 15}, c{15, 15, 35, 18};
    HDC dc = GetDC(top_);
    RECT all{0, 0, 200, 100};
    // SetUp's pump left the client red. Without this white fill the check below that (12, 30) is
    // not red would fail.
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    ReleaseDC(top_, dc);
    InvalidateRect(top_, &a, FALSE);
    // Only this one of the three calls asks for an erase, and that is enough for the whole union
    // to be erased.
    InvalidateRect(top_, &b, TRUE);
    InvalidateRect(top_, &c, FALSE);
    RECT u;
    ASSERT_TRUE(GetUpdateRect(top_, &u, FALSE));
    EXPECT_EQ(u.left, 10);
    EXPECT_EQ(u.top, 5);
    EXPECT_EQ(u.right, 40);
    EXPECT_EQ(u.bottom, 20);
    win_pump();
    EXPECT_EQ(messages_of(top_), (std::vector<UINT>{WM_ERASEBKGND, WM_PAINT}));
    EXPECT_EQ(g_events.back().paint.right, 40);
    EXPECT_FALSE(GetUpdateRect(top_, &u, FALSE));
    // The paint covered only the union: (12, 12) is red, (12, 30) is not.
    EXPECT_EQ(pixel(100 + 12, 100 + 12), RGB(255, 0, 0));
    // Row 30 lies below the union's bottom of 20, so rec_proc's fill of the whole client must have
    // been clipped there.
    EXPECT_NE(pixel(100 + 12, 100 + 30), RGB(255, 0, 0));
    // Without erase there is no WM_ERASEBKGND; a validated region gets no paint at all.
    g_events.clear();
    // No erase is expected now, which also shows that the earlier request ended with the paint
    // that served it.
    InvalidateRect(top_, &a, FALSE);
    win_pump();
    EXPECT_EQ(messages_of(top_), (std::vector<UINT>{WM_PAINT}));
    g_events.clear();
    InvalidateRect(top_, &a, TRUE);
    // Validating the whole client drops the pending erase along with the paint.
    ValidateRect(top_, nullptr);
    win_pump();
    EXPECT_TRUE(g_events.empty());
    // Hidden windows are not invalidated.
    ShowWindow(top_, SW_HIDE);
    InvalidateRect(top_, nullptr, TRUE);
    win_pump();
    EXPECT_EQ(messages_of(top_), std::vector<UINT>{});
}

TEST_F(Input, ParentPaintLeavesChildrenAlone) {
    HWND c = child("Rec", 10, 10, 20, 20);
    win_pump();
    // Make the child green, then repaint the parent red everywhere.
    HDC dc = GetDC(c);
    // Drawn through GetDC, outside any paint, so the child stays valid. The green can last only if
    // the parent's red fill is clipped around the child.
    HBRUSH g = CreateSolidBrush(RGB(0, 255, 0));
    RECT r{0, 0, 20, 20};
    FillRect(dc, &r, g);
    DeleteObject(g);
    ReleaseDC(c, dc);
    g_events.clear();
    InvalidateRect(top_, nullptr, FALSE);
    win_pump();
    EXPECT_EQ(messages_of(c), std::vector<UINT>{});
    EXPECT_EQ(pixel(100 + 15, 100 + 15), RGB(0, 255, 0));
    EXPECT_EQ(pixel(100 + 5, 100 + 5), RGB(255, 0, 0));
    // Moving the child repaints what it uncovers in the parent and the child at its new place.
    g_events.clear();
    // The child leaves screen 110 to 129 for 150 to 169 across. Point (115, 115), green until now,
    // belongs to the parent again and must turn red.
    MoveWindow(c, 50, 10, 20, 20, TRUE);
    win_pump();
    EXPECT_EQ(messages_of(c), (std::vector<UINT>{WM_ERASEBKGND, WM_PAINT}));
    EXPECT_EQ(pixel(100 + 15, 100 + 15), RGB(255, 0, 0));
    // UpdateWindow paints at once, without the loop.
    g_events.clear();
    InvalidateRect(c, nullptr, TRUE);
    UpdateWindow(c);
    EXPECT_EQ(messages_of(c), (std::vector<UINT>{WM_ERASEBKGND, WM_PAINT}));
}

// Records WM_PAINT alone and returns without BeginPaint, so the update region is not validated by
// the window itself.
LRESULT lazy_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT) {  // never begins painting nor validates
        g_events.push_back(Event{h, m, 0, 0, {}});
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

TEST_F(Input, APaintThatNeverValidatesComesOnce) {
    WNDCLASS wc{};
    wc.lpfnWndProc = lazy_proc;
    wc.lpszClassName = "Lazy";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND h = CreateWindowEx(0, "Lazy", "", WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
    g_events.clear();
    // The pump must end although the window never validates; if the region stayed, the loop could
    // find a paint to give again and again.
    win_pump();
    EXPECT_EQ(messages_of(h), (std::vector<UINT>{WM_PAINT}));
    RECT u;
    EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
}

TEST_F(Input, InvalidationFromAnotherThreadWakesTheLoop) {
    // A server thread invalidates a list while the user-interface thread waits in GetMessage.
    std::thread t([&] {
        // Gives the main thread time to block in GetMessage. If it is late, the invalidation is
        // already waiting and the test passes all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        InvalidateRect(top_, nullptr, TRUE);
    });
    MSG m;
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, (UINT)WM_PAINT);
    EXPECT_EQ(m.hwnd, top_);
    // The paint runs on this thread; the other one only invalidates, so g_events is written from
    // one thread.
    DispatchMessage(&m);
    t.join();
    EXPECT_EQ(messages_of(top_), (std::vector<UINT>{WM_ERASEBKGND, WM_PAINT}));
}

// ---- Mouse ----

TEST_F(Input, CursorMessageComesBeforeTheMouseMove) {
    HWND c = child("Rec", 10, 10, 50, 30);
    win_pump();
    g_events.clear();
    // Screen (120, 115) is (20, 15) in top_ and, with the child at (10, 10), (10, 5) in the child,
    // the point checked below.
    win_inject_mouse_move(100 + 20, 100 + 15);
    win_pump();
    // The child's WM_SETCURSOR goes to its parent first (DefWindowProc), then the move.
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[0].h, c);
    EXPECT_EQ(g_events[0].msg, (UINT)WM_SETCURSOR);
    // WM_SETCURSOR carries the hit-test code in the low word and the mouse message that caused it
    // in the high word.
    EXPECT_EQ(LOWORD(g_events[0].l), HTCLIENT);
    EXPECT_EQ(HIWORD(g_events[0].l), WM_MOUSEMOVE);
    EXPECT_EQ(g_events[1].h, top_);
    EXPECT_EQ(g_events[1].msg, (UINT)WM_SETCURSOR);
    EXPECT_EQ(g_events[2].h, c);
    EXPECT_EQ(g_events[2].msg, (UINT)WM_MOUSEMOVE);
    EXPECT_EQ(GET_X_LPARAM(g_events[2].l), 10);
    EXPECT_EQ(GET_Y_LPARAM(g_events[2].l), 5);
    EXPECT_STREQ(win_cursor_name(GetCursor()), "IBEAM");  // the class cursor
}

TEST_F(Input, CaptureRoutesMouseMessagesToTheCapturingWindow) {
    HWND a = child("Rec", 0, 0, 50, 50);
    HWND b = child("Rec", 100, 0, 50, 50);
    win_pump();
    SetCapture(a);
    g_events.clear();
    // Screen x 220 lies inside b, which spans 200 to 249, but is 120 counted from a's left edge.
    win_inject_mouse_move(100 + 120, 100 + 10);  // over b
    win_inject_mouse_button(0, TRUE);
    win_inject_mouse_button(0, FALSE);
    win_pump();
    EXPECT_EQ(messages_of(b), std::vector<UINT>{});
    // No cursor message while captured; coordinates are the capturing window's.
    EXPECT_EQ(messages_of(a), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_EQ(GET_X_LPARAM(g_events[0].l), 120);
    // The button flags give the state after the event: set in the press, already clear in the
    // release.
    EXPECT_TRUE(g_events[1].w & MK_LBUTTON);
    EXPECT_FALSE(g_events[2].w & MK_LBUTTON);
    ReleaseCapture();
    g_events.clear();
    win_inject_mouse_move(100 + 120, 100 + 10);
    win_pump();
    EXPECT_EQ(messages_of(b), (std::vector<UINT>{WM_SETCURSOR, WM_MOUSEMOVE}));
    // Outside any window: with the capture, coordinates go negative in the low and high words.
    SetCapture(a);
    g_events.clear();
    // Counted from a's origin at (100, 100), screen (90, 95) is (-10, -5). GET_X_LPARAM keeps the
    // sign, where LOWORD would give 65526.
    win_inject_mouse_move(90, 95);
    win_pump();
    ASSERT_EQ(messages_of(a), (std::vector<UINT>{WM_MOUSEMOVE}));
    EXPECT_EQ(GET_X_LPARAM(g_events[0].l), -10);
    EXPECT_EQ(GET_Y_LPARAM(g_events[0].l), -5);
}

TEST_F(Input, DoubleClicksOnlyForClassesThatAsk) {
    plat_set_tick_source(fake_ticks);
    g_record_setcursor = false;
    HWND plain = child("Rec", 0, 0, 50, 50);
    HWND dbl = child("RecDbl", 100, 0, 50, 50);
    win_pump();
    struct Case {
        HWND h;
        int x;
        uint32_t gap;
        std::vector<UINT> expected;
    };
    const Case cases[] = {
        {plain, 110, 100, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
        {dbl, 210, 100, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        {dbl, 210, 600, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},  // too slow
    };
    for (const Case& c : cases) {
        g_events.clear();
        // Sets this row far enough from the one before that its first click cannot pair with the
        // last click there.
        g_ticks += 10000;
        win_inject_click(c.x, 120, 0);
        g_ticks += c.gap;
        // Both clicks are injected before the pump, so the row with gap 600 holds only if each
        // click keeps the time of its injection.
        win_inject_click(c.x, 120, 0);
        win_pump();
        std::vector<UINT> got;
        for (auto& e : g_events)
            if (e.h == c.h && e.msg != WM_MOUSEMOVE) got.push_back(e.msg);
        EXPECT_EQ(got, c.expected) << "x " << c.x << " gap " << c.gap;
    }
    // A third quick click after a double click is a plain press again.
    g_events.clear();
    g_ticks += 10000;
    // All three clicks share one tick. The second pairs with the first, and the third must start
    // afresh instead of pairing with the second.
    for (int i = 0; i < 3; i++) win_inject_click(210, 120, 0);
    win_pump();
    std::vector<UINT> downs;
    for (auto& e : g_events)
        if (e.msg == WM_LBUTTONDOWN || e.msg == WM_LBUTTONDBLCLK) downs.push_back(e.msg);
    EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
}

TEST_F(Input, DisabledWindowsLetClicksThrough) {
    // A disabled frame under a list: the list takes clicks over it, the parent clicks on the frame's edge.
    HWND frame = child("Rec", 10, 10, 60, 60);
    EnableWindow(frame, FALSE);
    HWND list = child("Rec", 12, 12, 56, 56);
    win_pump();
    g_record_setcursor = false;
    g_events.clear();
    // Screen (120, 120) is inside both frame and list. The next click, at (111, 111), is inside
    // the frame but short of the list's edge at 112, so it falls through to top_.
    win_inject_click(100 + 20, 100 + 20, 0);
    win_inject_click(100 + 11, 100 + 11, 0);
    win_pump();
    EXPECT_EQ(messages_of(frame), std::vector<UINT>{});
    EXPECT_EQ(messages_of(list), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_EQ(messages_of(top_), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST_F(Input, APressActivatesItsTopLevelWindow) {
    HWND other =
        CreateWindowEx(0, "Rec", "other", WS_VISIBLE, 400, 100, 100, 100, nullptr, nullptr, nullptr, nullptr);
    win_pump();
    EXPECT_EQ(GetActiveWindow(), other);
    g_record_setcursor = false;
    g_events.clear();
    // Point (150, 150) is inside top_, which spans 100 to 299 across; the active window starts at
    // 400.
    win_inject_click(150, 150, 0);
    win_pump();
    EXPECT_EQ(GetActiveWindow(), top_);
    ASSERT_GE(g_events.size(), 2u);
    // The press is delivered after the activation.
    auto act = std::find_if(g_events.begin(), g_events.end(),
                            [&](const Event& e) { return e.h == top_ && e.msg == WM_ACTIVATE; });
    auto down = std::find_if(g_events.begin(), g_events.end(),
                             [](const Event& e) { return e.msg == WM_LBUTTONDOWN; });
    // Compares positions in the shared record, because the order matters between two messages and
    // not just their presence.
    EXPECT_LT(act - g_events.begin(), down - g_events.begin());
}

TEST_F(Input, WheelGoesToTheFocusAndItsParent) {
    HWND c = child("Rec", 0, 0, 50, 50);
    SetFocus(c);
    win_pump();
    g_events.clear();
    // Two notches of WHEEL_DELTA (120) backwards. No pointer position is given: the focus decides
    // who gets the message.
    win_inject_wheel(-240);
    win_pump();
    // DefWindowProc hands the wheel to the parent.
    EXPECT_EQ(messages_of(c), (std::vector<UINT>{WM_MOUSEWHEEL}));
    EXPECT_EQ(messages_of(top_), (std::vector<UINT>{WM_MOUSEWHEEL}));
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(g_events[0].w), -240);
}

TEST_F(Input, CursorsBySystemIdAndModuleName) {
    HINSTANCE mod = (HINSTANCE)(uintptr_t)0x1000;
    EXPECT_STREQ(win_cursor_name(LoadCursor(nullptr, IDC_SIZEWE)), "SIZEWE");
    EXPECT_EQ(LoadCursor(mod, "RSZ"), nullptr);
    EXPECT_EQ(win_add_cursor(mod, "RSZ", 8, 8), 1);
    // Names are compared without regard to case, so this is a duplicate and is refused. The first
    // entry keeps its spelling, as the name read back below shows.
    EXPECT_EQ(win_add_cursor(mod, "rsz", 8, 8), 0);
    HCURSOR c = LoadCursor(mod, "rsz");
    ASSERT_TRUE(c);
    EXPECT_STREQ(win_cursor_name(c), "RSZ");
    EXPECT_EQ(LoadCursor(nullptr, "RSZ"), nullptr);  // another module's
    HCURSOR old = SetCursor(c);
    // SetCursor returns the cursor it replaces, so this call both checks that c was set and puts
    // the old one back.
    EXPECT_EQ(SetCursor(old), c);
    EXPECT_STREQ(win_cursor_name(nullptr), "");
}

TEST_F(Input, BeepsAreRecorded) {
    win_beep_reset();
    MessageBeep(MB_ICONEXCLAMATION);
    MessageBeep(0);
    MessageBeep(MB_ICONEXCLAMATION);
    EXPECT_EQ(win_beep_count(MB_ICONEXCLAMATION), 2);
    EXPECT_EQ(win_beep_count(0), 1);
    // All bits set asks for the total over every type: 2 + 1 = 3.
    EXPECT_EQ(win_beep_count(0xFFFFFFFFu), 3);
}

}  // namespace
