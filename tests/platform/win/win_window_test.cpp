// Windows, classes, handles, the tree, geometry, focus, capture, text; message order, posting and sending
// across threads, timers on the injected clock and the modal loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win/win.h"

namespace {

// ---- A recording window class ----

std::mutex g_log_mu;
// Holds entries of the form "name:MESSAGE", such as "p:CREATE", in the order the procedure saw
// them. Guarded by g_log_mu, because windows created on other threads run rec_proc there.
std::vector<std::string> g_log;
// Filled at WM_NCCREATE from the window's creation name and emptied by SetUp. Entries stay after a
// window is destroyed, so its last messages are still logged under its name.
std::map<HWND, std::string> g_names;

// Doubles as the filter of the log: a message without a case gives null and is not recorded. The
// tests compare whole logs, so adding a case here can break expected lists that never mention the
// new message.
const char* msg_name(UINT m) {
    switch (m) {
        case WM_NCCREATE:
            return "NCCREATE";
        case WM_CREATE:
            return "CREATE";
        case WM_SIZE:
            return "SIZE";
        case WM_MOVE:
            return "MOVE";
        case WM_SHOWWINDOW:
            return "SHOWWINDOW";
        case WM_ACTIVATE:
            return "ACTIVATE";
        case WM_SETFOCUS:
            return "SETFOCUS";
        case WM_KILLFOCUS:
            return "KILLFOCUS";
        case WM_DESTROY:
            return "DESTROY";
        case WM_NCDESTROY:
            return "NCDESTROY";
        case WM_PARENTNOTIFY:
            return "PARENTNOTIFY";
        case WM_WINDOWPOSCHANGED:
            return "POSCHANGED";
        case WM_ENABLE:
            return "ENABLE";
        case WM_CAPTURECHANGED:
            return "CAPTURECHANGED";
        case WM_ERASEBKGND:
            return "ERASE";
        case WM_PAINT:
            return "PAINT";
        case WM_TIMER:
            return "TIMER";
        case WM_KEYDOWN:
            return "KEYDOWN";
        case WM_KEYUP:
            return "KEYUP";
        case WM_CHAR:
            return "CHAR";
        case WM_SYSKEYDOWN:
            return "SYSKEYDOWN";
        case WM_SYSKEYUP:
            return "SYSKEYUP";
        case WM_SYSCHAR:
            return "SYSCHAR";
        case WM_SETCURSOR:
            return "SETCURSOR";
        case WM_MOUSEMOVE:
            return "MOUSEMOVE";
        case WM_LBUTTONDOWN:
            return "LDOWN";
        case WM_LBUTTONUP:
            return "LUP";
        case WM_LBUTTONDBLCLK:
            return "LDBL";
        case WM_RBUTTONDOWN:
            return "RDOWN";
        case WM_RBUTTONUP:
            return "RUP";
        default:
            return nullptr;
    }
}

// A window created with a null name has no entry in g_names and is logged as "?".
void log_msg(HWND h, UINT m) {
    const char* n = msg_name(m);
    std::lock_guard<std::mutex> lk(g_log_mu);
    if (!n) return;
    auto it = g_names.find(h);
    g_log.push_back((it == g_names.end() ? std::string("?") : it->second) + ":" + n);
}

// Swapping empties g_log under the lock, so each call returns just what was logged since the
// previous one. Tests call it both to check a step and to throw away messages of their set-up.
std::vector<std::string> take_log() {
    std::lock_guard<std::mutex> lk(g_log_mu);
    std::vector<std::string> v;
    v.swap(g_log);
    return v;
}

// SetUp does not clear this or the two key records below; a test that reads one clears it first.
std::string g_chars;            // WM_CHAR and WM_SYSCHAR, in order
std::string g_shift_at_key;     // per WM_KEYDOWN: 'S' when GetKeyState saw Shift down, '-' otherwise
std::vector<UINT> g_keys_down;  // per WM_KEYDOWN: its key

// Records what the tests look at, then leaves the message to DefWindowProc, whose own follow-up
// messages (WM_SIZE and WM_MOVE, for instance) arrive here as further calls and are logged in
// turn.
LRESULT rec_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CHAR || m == WM_SYSCHAR) g_chars += (char)w;
    if (m == WM_KEYDOWN) g_shift_at_key += GetKeyState(VK_SHIFT) < 0 ? 'S' : '-';
    if (m == WM_KEYDOWN) g_keys_down.push_back((UINT)w);
    // The name must be stored before log_msg runs below, or the window's own NCCREATE entry would
    // read "?:NCCREATE". The inner block also releases g_log_mu first; log_msg takes the same
    // non-recursive mutex.
    if (m == WM_NCCREATE) {
        const CREATESTRUCT* cs = (const CREATESTRUCT*)l;
        std::lock_guard<std::mutex> lk(g_log_mu);
        if (cs->lpszName) g_names[h] = cs->lpszName;
    }
    log_msg(h, m);
    // BeginPaint marks the update region as painted. Without that pair WM_PAINT would be generated
    // again and again, and a loop that runs until the queue is empty would not finish.
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// Each test starts with no windows in the log and one registered class, "Rec", whose procedure is
// rec_proc. The helpers top and child create windows of that class on the calling thread.
class Win : public ::testing::Test {
protected:
    // The order matters: the reset comes first, and the log and names are emptied after it, so
    // nothing recorded earlier shows up in the first comparison of a test.
    void SetUp() override {
        win_test_reset();
        take_log();
        g_names.clear();
        WNDCLASS wc{};
        wc.lpfnWndProc = rec_proc;
        // Gives every "Rec" window two extra slots, at offsets 0 and 4; TreeLongsAndText relies on
        // offset 8 being the first one out of range.
        wc.cbWndExtra = 8;
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        wc.lpszClassName = "Rec";
        ASSERT_NE(RegisterClass(&wc), 0);
    }
    // Puts the real clock back for tests that installed fake_ticks; otherwise time would stand
    // still for the test that follows.
    void TearDown() override {
        win_test_reset();
        plat_set_tick_source(nullptr);
    }
    // Visible by default, hence shown and activated during creation. Pass 0 as the style for a
    // hidden window, which keeps activation, focus and painting out of the log and the queue.
    HWND top(const char* name, int x = 10, int y = 10, int w = 200, int h = 150, DWORD style = WS_VISIBLE) {
        return CreateWindowEx(0, "Rec", name, style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    }
    // WS_CHILD is added to the given style, and the id travels in the menu argument, which for a
    // child window means its control id. Coordinates are relative to the parent's client area.
    HWND child(HWND parent, const char* name, int id, int x, int y, int w, int h, DWORD style = WS_VISIBLE) {
        return CreateWindowEx(0, "Rec", name, WS_CHILD | style, x, y, w, h, parent, (HMENU)(intptr_t)id,
                              nullptr, nullptr);
    }
};

// The injected clock: it moves only when a test assigns or adds to it, so timer tests need no
// sleeping and give the same result on a slow machine.
std::atomic<uint32_t> g_ticks{1000};
uint32_t fake_ticks() {
    return g_ticks;
}

// ---- Classes ----

TEST_F(Win, ClassesRegisterOnceAndKeepTheirFields) {
    WNDCLASS wc{};
    wc.lpfnWndProc = rec_proc;
    wc.lpszClassName = "rec";  // names compare without regard to case
    EXPECT_EQ(RegisterClass(&wc), 0);
    wc.lpszClassName = "Other";
    // Eight extra class bytes make offset 4 valid for the SetClassLongPtr call below.
    wc.cbClsExtra = 8;
    wc.style = CS_DBLCLKS;
    ATOM a = RegisterClass(&wc);
    ASSERT_NE(a, 0);
    HWND h = CreateWindowEx(0, MAKEINTATOM(a), "w", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    char name[32];
    EXPECT_EQ(GetClassName(h, name, sizeof name), 5);
    EXPECT_STREQ(name, "Other");
    // The size counts the terminator: a buffer of 3 takes two characters and the zero, giving
    // "Ot", and the result is the number of characters copied.
    EXPECT_EQ(GetClassName(h, name, 3), 2);
    EXPECT_STREQ(name, "Ot");
    EXPECT_EQ(GetClassLongPtr(h, GCL_STYLE), (ULONG_PTR)CS_DBLCLKS);
    SetClassLongPtr(h, 4, 77);
    EXPECT_EQ(GetClassLongPtr(h, 4), 77u);
    HBRUSH white = (HBRUSH)GetStockObject(WHITE_BRUSH);
    // Set through one window, but stored in the class, which is why GetClassInfo reports the new
    // brush.
    SetClassLongPtr(h, GCLP_HBRBACKGROUND, (LONG_PTR)white);
    WNDCLASS got{};
    ASSERT_TRUE(GetClassInfo(nullptr, "OTHER", &got));
    EXPECT_EQ(got.hbrBackground, white);
    EXPECT_FALSE(UnregisterClass("Other", nullptr));  // a window of it exists
    DestroyWindow(h);
    EXPECT_TRUE(UnregisterClass("Other", nullptr));
    EXPECT_FALSE(GetClassInfo(nullptr, "Other", &got));
    EXPECT_EQ(CreateWindowEx(0, "Nope", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

// ---- Message order ----

TEST_F(Win, MessageOrderOfCreateShowSizeDestroy) {
    // One step's label and the exact log it must produce.
    struct Case {
        const char* what;
        std::vector<std::string> expected;
    };
    // The steps are built before any window exists, so they capture these by reference: the first
    // and third fill them in and the others use them. Each step starts from the state the previous
    // one left, so they cannot be reordered or run alone.
    HWND p = nullptr, c = nullptr;
    std::vector<std::pair<std::function<void()>, Case>> steps = {
        {[&] { p = top("p", 10, 10, 200, 150, 0); },
         {"create hidden top-level", {"p:NCCREATE", "p:CREATE", "p:SIZE", "p:MOVE"}}},
        {[&] { ShowWindow(p, SW_SHOW); }, {"show activates", {"p:SHOWWINDOW", "p:ACTIVATE", "p:SETFOCUS"}}},
        {[&] { c = child(p, "c", 5, 1, 2, 30, 20); },
         {"visible child", {"c:NCCREATE", "c:CREATE", "c:SIZE", "c:MOVE", "p:PARENTNOTIFY", "c:SHOWWINDOW"}}},
        {[&] { ShowWindow(c, SW_SHOW); }, {"show again: nothing", {}}},
        {[&] { MoveWindow(c, 5, 6, 30, 20, TRUE); }, {"move only", {"c:POSCHANGED", "c:MOVE"}}},
        {[&] { SetWindowPos(c, nullptr, 0, 0, 40, 25, SWP_NOMOVE | SWP_NOZORDER); },
         {"size only", {"c:POSCHANGED", "c:SIZE"}}},
        {[&] { SetFocus(c); }, {"focus moves", {"p:KILLFOCUS", "c:SETFOCUS"}}},
        {[&] { ShowWindow(c, SW_HIDE); }, {"hide drops the focus", {"c:SHOWWINDOW", "c:KILLFOCUS"}}},
        {[&] { EnableWindow(c, FALSE); }, {"disable", {"c:ENABLE"}}},
        {[&] { EnableWindow(c, FALSE); }, {"disable again: nothing", {}}},
        {[&] { DestroyWindow(p); },
         {"destroy: parent first, then children first",
          {"p:ACTIVATE", "p:DESTROY", "c:DESTROY", "c:NCDESTROY", "p:NCDESTROY"}}},
    };
    // take_log empties the log after every step, so an expected list holds that step's messages
    // alone. By the last step hiding c has already dropped the focus, which is why the destruction
    // shows p:ACTIVATE but no KILLFOCUS.
    for (auto& [act, c2] : steps) {
        SCOPED_TRACE(c2.what);
        act();
        EXPECT_EQ(take_log(), c2.expected);
    }
    EXPECT_FALSE(IsWindow(p));
    EXPECT_FALSE(IsWindow(c));
}

// Answering -1 to WM_CREATE tells CreateWindowEx to give up: it destroys the half-made window and
// returns null.
LRESULT refuse_create(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return -1;
    return DefWindowProc(h, m, w, l);
}

TEST_F(Win, CreateRefusedByTheProcedureGivesNoWindow) {
    WNDCLASS wc{};
    wc.lpfnWndProc = refuse_create;
    wc.lpszClassName = "Refuse";
    ASSERT_TRUE(RegisterClass(&wc));
    EXPECT_EQ(CreateWindowEx(0, "Refuse", "", WS_VISIBLE, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // A child without a parent is refused too.
    EXPECT_EQ(CreateWindowEx(0, "Rec", "", WS_CHILD, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

// ---- Handles ----

TEST_F(Win, StaleAndReusedHandlesAreRefused) {
    HWND a = top("a");
    ASSERT_TRUE(a);
    // Left in the queue on purpose: a is destroyed before any loop runs, and the loop further down
    // checks what became of the message.
    EXPECT_TRUE(PostMessage(a, WM_USER + 1, 0, 0));
    DestroyWindow(a);
    HWND b = top("b");  // may take the freed slot
    take_log();
    EXPECT_NE(a, b);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(PostMessage(a, WM_USER + 2, 0, 0));
    EXPECT_EQ(SendMessage(a, WM_SETTEXT, 0, (LPARAM) "x"), 0);
    EXPECT_EQ(GetWindowLongPtr(a, GWL_STYLE), 0);
    EXPECT_FALSE(DestroyWindow(a));
    // The message posted before the destruction is dropped, not delivered to the new window.
    MSG m;
    int user = 0;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        // Counts just the application's own messages. The new visible window b may bring system
        // messages such as WM_PAINT, which lie below WM_USER and are dispatched without being
        // counted.
        if (m.message >= WM_USER) user++;
        DispatchMessage(&m);
    }
    EXPECT_EQ(user, 0);
    // Many create/destroy cycles never revive an old handle.
    std::vector<HWND> old;
    // Each window is destroyed before the next is created, which invites reuse of its slot. The
    // new handle must still differ from each one handed out before.
    for (int i = 0; i < 50; i++) {
        HWND h = top("t", 0, 0, 4, 4, 0);
        for (HWND o : old) ASSERT_NE(h, o);
        old.push_back(h);
        DestroyWindow(h);
    }
    for (HWND o : old) EXPECT_FALSE(IsWindow(o));
}

// ---- Tree, longs, text ----

TEST_F(Win, TreeLongsAndText) {
    HWND p = top("p");
    HWND c1 = child(p, "c1", 11, 0, 0, 10, 10);
    HWND c2 = child(p, "c2", 12, 20, 0, 10, 10);
    // A grandchild of p, which separates the calls that look at direct children (GetDlgItem) from
    // those that search the whole branch (IsChild, GetAncestor).
    HWND g = child(c1, "g", 13, 1, 1, 5, 5);
    EXPECT_EQ(GetParent(c1), p);
    EXPECT_EQ(GetParent(p), nullptr);
    EXPECT_EQ(GetDlgItem(p, 12), c2);
    EXPECT_EQ(GetDlgItem(p, 13), nullptr);  // not a direct child
    EXPECT_EQ(GetDlgCtrlID(g), 13);
    EXPECT_TRUE(IsChild(p, g));
    EXPECT_FALSE(IsChild(c2, g));
    EXPECT_EQ(GetAncestor(g, GA_ROOT), p);
    EXPECT_EQ(GetWindow(p, GW_CHILD), c1);
    EXPECT_EQ(GetWindow(c1, GW_HWNDNEXT), c2);
    EXPECT_EQ(GetWindow(c2, GW_HWNDNEXT), nullptr);
    SetWindowLongPtr(c1, 0, (LONG_PTR)&g);  // extra slot 0 holds a pointer
    // Offsets 0 and 4 act as separate slots that each hold a full pointer-sized value: writing 42
    // here must leave the pointer in slot 0 whole, even where a pointer takes eight bytes.
    SetWindowLongPtr(c1, 4, 42);
    EXPECT_EQ(GetWindowLongPtr(c1, 0), (LONG_PTR)&g);
    EXPECT_EQ(GetWindowLongPtr(c1, 4), 42);
    EXPECT_EQ(GetWindowLongPtr(c1, 8), 0);  // beyond the extra bytes
    EXPECT_EQ(GetWindowLongPtr(c1, GWLP_ID), 11);
    EXPECT_TRUE(GetWindowLongPtr(c1, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(SetWindowText(c1, "hello"));
    char buf[8];
    EXPECT_EQ(GetWindowText(c1, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(GetWindowText(c1, buf, 3), 2);
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(GetWindowTextLength(c1), 5);
    // Goes through the text of c2, which becomes "-7". Read as signed it gives -7 again; read as
    // unsigned below, the minus sign makes the conversion fail, and that is reported through ok.
    EXPECT_TRUE(SetDlgItemInt(p, 12, (UINT)-7, TRUE));
    BOOL ok = FALSE;
    EXPECT_EQ((int)GetDlgItemInt(p, 12, &ok, TRUE), -7);
    EXPECT_TRUE(ok);
    GetDlgItemInt(p, 12, &ok, FALSE);
    EXPECT_FALSE(ok);
}

// Passed to the callback through its LPARAM. created limits it to one new window, however many
// children are visited.
struct EnumState {
    HWND parent;
    std::vector<HWND> seen;
    bool created = false;
};

BOOL enum_and_create(HWND h, LPARAM lp) {
    EnumState* s = (EnumState*)lp;
    s->seen.push_back(h);
    if (!s->created) {  // set-up code creates children while it walks
        s->created = true;
        CreateWindowEx(0, "Rec", "new", WS_CHILD, 0, 0, 1, 1, s->parent, nullptr, nullptr, nullptr);
    }
    // TRUE continues the walk; FALSE would stop it after this child.
    return TRUE;
}

TEST_F(Win, EnumChildWindowsWalksASnapshot) {
    HWND p = top("p");
    HWND a = child(p, "a", 1, 0, 0, 5, 5);
    HWND b = child(a, "b", 2, 0, 0, 2, 2);
    HWND c = child(p, "c", 3, 0, 0, 5, 5);
    EnumState s{p};
    EnumChildWindows(p, enum_and_create, (LPARAM)&s);
    // Depth first: b, the child of a, comes before a's sibling c. The window "new" was created
    // during the first callback and is missing because the list was fixed before the walk began.
    EXPECT_EQ(s.seen, (std::vector<HWND>{a, b, c}));
}

// ---- Geometry ----

TEST_F(Win, GeometryAndPointMapping) {
    HWND p = CreateWindowEx(0, "Rec", "p", WS_VISIBLE | WS_CAPTION, 100, 50, 300, 200, nullptr, nullptr,
                            nullptr, nullptr);
    RECT wr, cr;
    GetWindowRect(p, &wr);
    GetClientRect(p, &cr);
    int fx = GetSystemMetrics(SM_CXFIXEDFRAME), fy = GetSystemMetrics(SM_CYFIXEDFRAME);
    int cap = GetSystemMetrics(SM_CYCAPTION);
    EXPECT_EQ(wr.left, 100);
    EXPECT_EQ(wr.right, 400);
    // The window is 300 by 200 including its frame; the client area loses a frame on both sides
    // and, in height, the caption as well.
    EXPECT_EQ(cr.right, 300 - 2 * fx);
    EXPECT_EQ(cr.bottom, 200 - 2 * fy - cap);
    RECT adj{0, 0, cr.right, cr.bottom};
    // The inverse of the step above: from the client size it must arrive at the outer 300 by 200
    // again.
    AdjustWindowRect(&adj, WS_CAPTION, FALSE);
    EXPECT_EQ(adj.right - adj.left, 300);
    EXPECT_EQ(adj.bottom - adj.top, 200);
    HWND c = child(p, "c", 1, 10, 20, 50, 40);
    GetWindowRect(c, &wr);
    // A child's position counts from the parent's client origin, so the screen position is the
    // window's 100, plus the left frame, plus 10. The top adds the caption in the same way.
    EXPECT_EQ(wr.left, 100 + fx + 10);
    EXPECT_EQ(wr.top, 50 + fy + cap + 20);
    POINT pt{0, 0};
    ClientToScreen(c, &pt);
    EXPECT_EQ(pt.x, wr.left);
    // pt now holds the screen position of c's client origin. Seen from p's client area that is
    // (10, 20), the position c was created at.
    ScreenToClient(p, &pt);
    EXPECT_EQ(pt.x, 10);
    EXPECT_EQ(pt.y, 20);
    POINT pts[1] = {{1, 1}};
    MapWindowPoints(c, p, pts, 1);
    // c lies at (10, 20) in p, so its point (1, 1) becomes (11, 21).
    EXPECT_EQ(pts[0].x, 11);
    EXPECT_EQ(pts[0].y, 21);
    WINDOWPLACEMENT wp{};
    ASSERT_TRUE(GetWindowPlacement(c, &wp));
    EXPECT_EQ(wp.rcNormalPosition.left, 10);
    // For a child the placement is in the parent's client coordinates: top 20 plus height 40 gives
    // 60.
    EXPECT_EQ(wp.rcNormalPosition.bottom, 60);
    // Hit testing: hidden and disabled windows are passed over.
    POINT in{wr.left + 5, wr.top + 5};
    EXPECT_EQ(WindowFromPoint(in), c);
    EnableWindow(c, FALSE);
    EXPECT_EQ(WindowFromPoint(in), p);
    EnableWindow(c, TRUE);
    HWND over = child(p, "over", 2, 10, 20, 50, 40);  // later siblings lie above
    EXPECT_EQ(WindowFromPoint(in), over);
    ShowWindow(over, SW_HIDE);
    EXPECT_EQ(WindowFromPoint(in), c);
    EXPECT_EQ(ChildWindowFromPoint(p, POINT{15, 25}), over);  // CWP_ALL: hidden ones count
    EXPECT_EQ(ChildWindowFromPointEx(p, POINT{15, 25}, CWP_SKIPINVISIBLE), c);
    EXPECT_EQ(ChildWindowFromPoint(p, POINT{-1, 0}), nullptr);
    // p begins at (100, 50), so no test window covers (5, 5) and the desktop answers.
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), GetDesktopWindow());
}

// ---- Focus, capture, activation ----

TEST_F(Win, FocusCaptureAndActivation) {
    HWND a = top("a");
    // Created later and visible, so b takes the activation and the focus from a; the checks below
    // start from that state.
    HWND b = top("b", 300, 10);
    HWND ca = child(a, "ca", 1, 0, 0, 10, 10);
    EXPECT_EQ(GetActiveWindow(), b);
    take_log();
    // SetFocus returns the previous holder of the focus, which here is in another top-level
    // window.
    EXPECT_EQ(SetFocus(ca), b);
    EXPECT_EQ(GetFocus(), ca);
    EXPECT_EQ(GetActiveWindow(), a);  // focusing a child activates its top-level window
    // The focus messages come first and the activation ones after them, with the losing window
    // before the gaining one in both pairs.
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"b:KILLFOCUS", "ca:SETFOCUS", "b:ACTIVATE", "a:ACTIVATE"}));
    EXPECT_EQ(SetCapture(ca), nullptr);
    // Returns the window that held the capture until now. That one receives WM_CAPTURECHANGED; the
    // first SetCapture above had no holder to tell and logged nothing.
    EXPECT_EQ(SetCapture(b), ca);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"ca:CAPTURECHANGED"}));
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"b:CAPTURECHANGED"}));
    EnableWindow(ca, FALSE);  // a disabled window loses the focus
    EXPECT_EQ(GetFocus(), nullptr);
    SetFocus(a);
    // a holds both the focus and the activation here. Destroying it leaves both empty; b still
    // exists but does not take over.
    DestroyWindow(a);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

// ---- Posting, sending, threads ----

struct Counter {
    std::atomic<int> n{0};
};

// WM_USER answers twice wParam. WM_USER + 1 sends WM_USER with wParam + 1 to the window in lParam
// and adds 1 to the answer, so w gives 2 * (w + 1) + 1: 100 gives 203 and 10 gives 23.
LRESULT echo_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER) return (LRESULT)(w * 2);
    if (m == WM_USER + 1) {  // send back to the window named by lParam: nested handling
        return SendMessage((HWND)l, WM_USER, w + 1, 0) + 1;
    }
    return DefWindowProc(h, m, w, l);
}

// Both threads may be blocked in SendMessage at the same time, each needing the other to run its
// procedure. This completes only if a waiting sender handles the sends that arrive for its own
// windows; otherwise the two would wait for each other forever.
TEST_F(Win, SendAcrossThreadsWaitsAndHandlesNestedSends) {
    WNDCLASS wc{};
    wc.lpfnWndProc = echo_proc;
    wc.lpszClassName = "Echo";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND mine = CreateWindowEx(0, "Echo", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    std::atomic<HWND> theirs{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<LRESULT> from_thread{0};
    std::thread t([&] {
        // Created inside the thread because a window belongs to its creating thread: messages sent
        // to it are handled there, and DestroyWindow must be called there too.
        HWND h = CreateWindowEx(0, "Echo", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        theirs = h;
        // This thread sends to the main thread's window while the main thread sends to this one.
        from_thread = SendMessage(mine, WM_USER + 1, 10, (LPARAM)h);
        MSG m;
        // PeekMessage is also where sends from the main thread get answered, so the loop has to
        // keep turning even when nothing was posted.
        while (!stop) {
            if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&m);
            else
                std::this_thread::yield();
        }
        DestroyWindow(h);
    });
    while (!theirs) std::this_thread::yield();
    // Main thread: its own send waits on the other thread, and meanwhile answers that thread's send.
    EXPECT_EQ(SendMessage(theirs, WM_USER + 1, 100, (LPARAM)mine), 203);
    while (!from_thread) win_pump();
    EXPECT_EQ(from_thread, 23);
    // Set only after both answers have arrived. Were the thread to stop pumping earlier, a send
    // from the main thread could find its window gone.
    stop = true;
    t.join();
    // The other thread's window is gone with its destruction: sends answer 0 at once.
    EXPECT_EQ(SendMessage(theirs, WM_USER, 1, 0), 0);
}

TEST_F(Win, SendFromAnotherThreadIsHandledInsideAWaitingGetMessage) {
    // A service thread sets a status text while the user-interface thread waits for messages.
    HWND h = top("status", 0, 0, 50, 20);
    // Works off what creating a visible window left behind, so the GetMessage loop below has
    // nothing of its own to do but wait.
    win_pump();
    std::thread t([&] {
        // Gives the main thread time to be blocked in GetMessage before the text is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Setting the text of another thread's window is a send: it returns once that thread has
        // handled it. The post on the next line therefore cannot end the main loop before the text
        // is in place.
        EXPECT_TRUE(SetWindowText(h, "Offline"));
        PostMessage(h, WM_USER + 9, 0, 0);
    });
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) && m.message != WM_USER + 9) DispatchMessage(&m);
    t.join();
    char buf[16];
    GetWindowText(h, buf, sizeof buf);
    EXPECT_STREQ(buf, "Offline");
}

TEST_F(Win, ZOrderOfSiblingsAndTopmostWindows) {
    HWND p = top("p", 0, 0, 100, 100);
    HWND a = child(p, "a", 1, 10, 10, 30, 30);
    HWND b = child(p, "b", 2, 20, 20, 30, 30);  // above a
    RECT pr;
    GetWindowRect(p, &pr);
    // a covers 10 to 40 and b 20 to 50 in both directions, so (25, 25) lies in both and shows
    // which one is on top.
    POINT both{pr.left + 25, pr.top + 25};
    EXPECT_EQ(WindowFromPoint(both), b);
    // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the order
    // changes.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(both), a);
    SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(both), b);
    // Drawing on the lower sibling never reaches the part the upper one covers.
    win_pump();
    HDC dc = GetDC(a);
    RECT all{0, 0, 30, 30};
    FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    // (15, 15) in a is (25, 25) in p, which b covers, so it is clipped out of a's device context.
    // (2, 2) is (12, 12) in p, clear of b, and shows the black fill.
    EXPECT_EQ(GetPixel(dc, 15, 15), CLR_INVALID);  // under b
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 0));
    ReleaseDC(a, dc);
    // A topmost window stays above later ordinary ones.
    HWND tip = CreateWindowEx(WS_EX_TOPMOST, "Rec", "tip", WS_POPUP | WS_VISIBLE, 200, 200, 20, 20, nullptr,
                              nullptr, nullptr, nullptr);
    // Covers 190 to 240 and so all of tip, which spans 200 to 220; the point (205, 205) is inside
    // both.
    HWND later = top("later", 190, 190, 50, 50);
    EXPECT_EQ(WindowFromPoint(POINT{205, 205}), tip);
    BringWindowToTop(later);
    EXPECT_EQ(WindowFromPoint(POINT{205, 205}), tip);
    // Back among the ordinary windows tip no longer outranks later, and the same BringWindowToTop
    // call now has its effect.
    SetWindowPos(tip, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    BringWindowToTop(later);
    EXPECT_EQ(WindowFromPoint(POINT{205, 205}), later);
}

// A window goes when its thread ends. A send to it must answer 0 at once, since no thread is left
// that could handle it.
TEST_F(Win, SendToAWindowOfAnEndedThreadReturns) {
    HWND h = nullptr;
    std::thread t(
        [&] { h = CreateWindowEx(0, "Rec", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr); });
    t.join();
    ASSERT_TRUE(h);
    EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 0);
    EXPECT_FALSE(PostMessage(h, WM_USER, 1, 0));
}

// Filled by order_proc on the thread that owns the window, here the test's own, and read on that
// same thread, so it needs no lock.
std::vector<std::pair<int, int>> g_received;  // (thread, sequence)

LRESULT order_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER) {
        g_received.emplace_back((int)w, (int)l);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

TEST_F(Win, EightPostingThreadsKeepTheirOrder) {
    WNDCLASS wc{};
    wc.lpfnWndProc = order_proc;
    wc.lpszClassName = "Order";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND h = CreateWindowEx(0, "Order", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    g_received.clear();
    // Eight times this, 4000 messages, may be waiting at once if the main thread is slow. They
    // must fit in the queue: a refused post is not repeated, and the loop below waits for the full
    // number.
    const int per = 500;
    std::vector<std::thread> ts;
    std::atomic<int> refused{0};
    for (int t = 0; t < 8; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < per; i++)
                if (!PostMessage(h, WM_USER, t, i)) refused++;
        });
    size_t got = 0;
    while (got < 8 * per) {
        win_pump();
        got = g_received.size();
        if (got < 8 * per) std::this_thread::yield();
    }
    for (auto& t : ts) t.join();
    // With every poster finished, one more pass brings in anything surplus, which the sequence
    // check below would then report.
    win_pump();
    EXPECT_EQ(refused, 0);
    // next[t] is the number expected next from thread t. Messages of different threads may mix
    // freely; within one thread they must run 0, 1, 2 and so on without a gap or a repeat.
    std::vector<int> next(8, 0);
    for (auto [t, i] : g_received) {
        ASSERT_EQ(i, next[t]) << "thread " << t;
        next[t]++;
    }
}

TEST_F(Win, FullQueueRefusesAndReports) {
    // Static so that the lambda can reach it without a capture: only a lambda without captures
    // converts to the plain function pointer that the sink takes. It outlives a run of the test,
    // hence the clear.
    static std::vector<std::string> lines;
    lines.clear();
    win_set_log_sink([](const char* l) { lines.push_back(l); });
    HWND h = top("h", 0, 0, 5, 5, 0);
    int ok = 0;
    // PostMessage gives 1 when it accepts and 0 when it refuses, so the sum is the number
    // accepted. The window is hidden to keep other messages from taking up room.
    for (int i = 0; i < WIN_QUEUE_MAX + 10; i++) ok += PostMessage(h, WM_USER, 0, 0);
    EXPECT_EQ(ok, WIN_QUEUE_MAX);
    ASSERT_EQ(lines.size(), 1u);  // once, not once per refused message
    EXPECT_NE(lines[0].find("full"), std::string::npos);
    win_pump();
    EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0));
    win_set_log_sink(nullptr);
}

TEST_F(Win, QuitEndsTheLoopAfterPostedMessages) {
    HWND h = top("h", 0, 0, 5, 5, 0);
    take_log();
    PostMessage(h, WM_USER, 0, 0);
    PostQuitMessage(3);
    MSG m;
    int n = 0;
    while (GetMessage(&m, nullptr, 0, 0)) n += m.message == WM_USER;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(Win, RegisteredMessages) {
    UINT a = RegisterWindowMessage("MSWHEEL_ROLLMSG");
    // Registered messages are numbered from 0xC000 up, which keeps them clear of the WM_USER and
    // WM_APP ranges.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage("mswheel_rollmsg"), a);
    EXPECT_NE(RegisterWindowMessage("other"), a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

// ---- Keys ----

TEST_F(Win, KeysTranslateToCharacters) {
    HWND h = top("h");
    SetFocus(h);
    // Focus and paint messages are worked off and dropped from the log before any key is injected,
    // so the log below holds key messages alone.
    win_pump();
    take_log();
    g_chars.clear();
    g_shift_at_key.clear();
    win_inject_text("aB!");
    // While Alt is down the keys arrive as WM_SYSKEYDOWN and WM_SYSCHAR instead of the plain
    // messages, including the press of Alt itself.
    win_inject_key(VK_MENU, TRUE);
    win_inject_key('X', TRUE);
    win_inject_key('X', FALSE);
    win_inject_key(VK_MENU, FALSE);
    win_inject_key(VK_DOWN, TRUE);
    win_inject_key(VK_DOWN, FALSE);
    win_pump();
    std::vector<std::string> chars;
    std::vector<std::string> log = take_log();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "h:KEYDOWN",    "h:CHAR",       "h:KEYUP",                             // a
                       "h:KEYDOWN",    "h:KEYDOWN",    "h:CHAR",    "h:KEYUP",    "h:KEYUP",  // Shift, B
                       "h:KEYDOWN",    "h:KEYDOWN",    "h:CHAR",    "h:KEYUP",    "h:KEYUP",  // Shift, 1 -> !
                       "h:SYSKEYDOWN", "h:SYSKEYDOWN", "h:SYSCHAR", "h:SYSKEYUP", "h:SYSKEYUP",  // Alt+X
                       "h:KEYDOWN",    "h:KEYUP"}));  // no character for Down
    // The Shift presses made for "B" and "!" were released again, so typing text leaves no key
    // held down.
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    win_inject_key(VK_CONTROL, TRUE);
    // The high bit marks a key that is down, which makes the signed 16-bit result negative.
    EXPECT_LT(GetKeyState(VK_CONTROL), 0);
    win_inject_key(VK_CONTROL, FALSE);
}

TEST_F(Win, TypedTextGoesThroughTheKeysThatTypeItAndBack) {
    HWND h = top("h");
    SetFocus(h);
    win_pump();
    // Every printable character, Tab, Enter and Backspace is typed by a key of the layout (with Shift for
    // capitals and the upper characters of the other keys) and translates back to itself.
    std::string all = "\t\r\b";
    for (int c = 0x20; c < 0x7F; ++c) all += (char)c;
    for (char c : all) {
        SCOPED_TRACE(testing::Message() << "character " << (int)(unsigned char)c);
        g_chars.clear();
        g_keys_down.clear();
        const char text[2] = {c, 0};
        win_inject_text(text);
        win_pump();
        EXPECT_EQ(g_chars, std::string(1, c));
        // The string lists the characters that need Shift on the layout, besides the capitals.
        // strchr would also match the terminating zero, but c is not zero for any character of the
        // list being walked.
        bool shifted = (c >= 'A' && c <= 'Z') || strchr(")!@#$%^&*(:+<_>?~{|}\"", c);
        ASSERT_EQ(g_keys_down.size(), shifted ? 2u : 1u);
        if (shifted) {
            EXPECT_EQ(g_keys_down[0], (UINT)VK_SHIFT);
        }
        // VK_PACKET carries a character that no key of the layout types. None of these may fall
        // back on it, as it would still deliver the right character and hide a gap in the layout.
        EXPECT_NE(g_keys_down.back(), (UINT)VK_PACKET);
    }
    struct KeyCase {
        const char* name;
        const char* text;  // typed; or null for the key below
        UINT vk;           // the key typed, or pressed
        UINT modifier;     // held while the key is pressed
        const char* chars;
    };
    const KeyCase cases[] = {
        {"a line feed is Enter", "\n", VK_RETURN, 0, "\r"},
        {"Escape is off the layout: a packet", "\x1b", VK_PACKET, 0, "\x1b"},
        {"a Latin-1 letter: a packet", "\xe9", VK_PACKET, 0, "\xe9"},
        {"Escape pressed", nullptr, VK_ESCAPE, 0, "\x1b"},
        {"a keypad digit", nullptr, VK_NUMPAD0 + 5, 0, "5"},
        {"the keypad's plus", nullptr, VK_ADD, 0, "+"},
        {"Control with a letter", nullptr, 'A', VK_CONTROL, "\x01"},
        {"Control with a digit types nothing", nullptr, '1', VK_CONTROL, ""},
        {"Control with Backspace types nothing", nullptr, VK_BACK, VK_CONTROL, ""},
        {"Shift with the equals key", nullptr, VK_OEM_PLUS, VK_SHIFT, "+"},
        {"Shift with Space", nullptr, VK_SPACE, VK_SHIFT, " "},
        {"a key that types nothing", nullptr, VK_F4, 0, ""},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.name);
        g_chars.clear();
        g_keys_down.clear();
        // With text, the layout picks the keys. Without it the key is pressed as given, the
        // modifier going down before it and up after it so that it is held for the whole press.
        if (k.text) {
            win_inject_text(k.text);
        } else {
            if (k.modifier) win_inject_key(k.modifier, TRUE);
            win_inject_key(k.vk, TRUE);
            win_inject_key(k.vk, FALSE);
            if (k.modifier) win_inject_key(k.modifier, FALSE);
        }
        win_pump();
        EXPECT_EQ(g_chars, k.chars);
        ASSERT_FALSE(g_keys_down.empty());
        // The last key pressed, because a modifier is pressed first and has its own entry in the
        // list.
        EXPECT_EQ(g_keys_down.back(), k.vk);
    }
}

TEST_F(Win, KeyStateIsThatOfTheInputBeingHandled) {
    // Everything is injected before the loop runs: each key still sees Shift as it was when it was given.
    HWND h = top("h");
    SetFocus(h);
    win_pump();
    g_chars.clear();
    g_shift_at_key.clear();
    win_inject_text("aB!c");
    win_pump();
    EXPECT_EQ(g_chars, "aB!c");
    // One mark per key press, six in all: a "-"; Shift, which already sees itself down, and B
    // "SS"; Shift and the 1 key for "!" "SS"; c "-".
    EXPECT_EQ(g_shift_at_key, "-SSSS-");
    // Once the queue is worked through, GetKeyState answers for now.
    win_inject_key(VK_SHIFT, TRUE);
    // The key message is still in the queue, but no input is being handled at this moment, so the
    // answer is the present state of the key.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    win_inject_key(VK_SHIFT, FALSE);
    win_pump();
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

// ---- Timers ----

TEST_F(Win, TimersFireAtTheirPeriodOnTheInjectedClock) {
    plat_set_tick_source(fake_ticks);
    // Set before SetTimer, since the first period counts from the moment the timer is made.
    g_ticks = 5000;
    HWND h = top("h", 0, 0, 5, 5, 0);
    take_log();
    EXPECT_EQ(SetTimer(h, 7, 100, nullptr), 7u);
    struct Step {
        uint32_t advance;
        int fires;
    };
    // With a period of 100 the clock stands at 0, 99, 100, 150, 200, 300, 1300 and 1300 after the
    // start. The timer fires at 100, 200 and 300. The jump of 1000 spans ten periods but gives one
    // WM_TIMER, as missed periods are not made up.
    const Step steps[] = {{0, 0}, {99, 0}, {1, 1}, {50, 0}, {50, 1}, {100, 1}, {1000, 1}, {0, 0}};
    for (const Step& s : steps) {
        g_ticks += s.advance;
        win_pump();
        int n = 0;
        for (auto& l : take_log()) n += l == "h:TIMER";
        EXPECT_EQ(n, s.fires) << "after +" << s.advance;
    }
    EXPECT_TRUE(KillTimer(h, 7));
    EXPECT_FALSE(KillTimer(h, 7));
    g_ticks += 1000;
    win_pump();
    EXPECT_TRUE(take_log().empty());
    // A timer dies with its window.
    SetTimer(h, 8, 10, nullptr);
    DestroyWindow(h);
    g_ticks += 1000;
    EXPECT_EQ(win_pump(), 0);
}

std::atomic<int> g_proc_fired{0};
void timer_fn(HWND, UINT, UINT_PTR, DWORD) {
    g_proc_fired++;
}

TEST_F(Win, ThreadTimerWithProcedure) {
    plat_set_tick_source(fake_ticks);
    g_ticks = 0;
    g_proc_fired = 0;
    // Without a window the id passed in is not used; the one returned is new and is what KillTimer
    // needs.
    UINT_PTR id = SetTimer(nullptr, 0, 10, timer_fn);
    EXPECT_NE(id, 0u);
    g_ticks += 10;
    // The procedure is not called when the clock moves but when the loop handles the timer, on
    // this thread.
    win_pump();
    EXPECT_EQ(g_proc_fired, 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

// ---- The modal loop ----

struct ModalScript {
    int idle_calls = 0;
    HWND target = nullptr;
};

// Runs whenever the modal loop has nothing to handle. The first call posts a message, so the loop
// has work before it can be idle again; the third ends the loop with 42, the value win_modal_run
// returns.
void script_idle(WIN_MODAL* m, void* ctx) {
    ModalScript* s = (ModalScript*)ctx;
    s->idle_calls++;
    if (s->idle_calls == 1) PostMessage(s->target, WM_USER + 5, 0, 0);
    if (s->idle_calls == 3) win_modal_end(m, 42);
}

TEST_F(Win, ModalLoopRunsUntilEndedAndDispatches) {
    HWND h = top("h", 0, 0, 5, 5, 0);
    ModalScript s{0, h};
    win_set_modal_idle(script_idle, &s);
    WIN_MODAL m{};
    EXPECT_EQ(win_modal_run(&m), 42);
    EXPECT_EQ(s.idle_calls, 3);
    EXPECT_EQ(win_modal_current(), nullptr);
    // The hook's context points at the local s, so it has to be taken out before the test returns.
    win_set_modal_idle(nullptr, nullptr);
}

// Serves both loops and tells them apart by depth. Idle in the outer loop (depth 1) runs an inner
// one; idle there (depth 2) records the depth and ends with 10. The inner run returns 10 and the
// outer loop is ended with 11.
void nest_idle(WIN_MODAL* m, void* ctx) {
    int* depth_seen = (int*)ctx;
    if (m->depth == 1) {
        WIN_MODAL inner{};
        *depth_seen = 0;
        INT_PTR r = win_modal_run(&inner);
        win_modal_end(m, r + 1);
    } else {
        *depth_seen = m->depth;
        win_modal_end(m, 10);
    }
}

TEST_F(Win, ModalLoopsNest) {
    // Starts at -1 and is set to 0 just before the inner run, so a final 2 can only have come from
    // the idle call of the inner loop.
    int depth = -1;
    win_set_modal_idle(nest_idle, &depth);
    WIN_MODAL m{};
    EXPECT_EQ(win_modal_run(&m), 11);
    EXPECT_EQ(depth, 2);
    win_set_modal_idle(nullptr, nullptr);
}

TEST_F(Win, ModalWatchdogEndsAStuckLoop) {
    static std::vector<std::string> lines;
    lines.clear();
    win_set_log_sink([](const char* l) { lines.push_back(l); });
    win_set_modal_watchdog(50);
    WIN_MODAL m{};
    // -1 is the watchdog's result, and the single log line tells it apart from a loop that was
    // ended with -1 by its owner.
    EXPECT_EQ(win_modal_run(&m), -1);  // nothing ends it: no idle hook, no messages
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("watchdog"), std::string::npos);
    win_set_log_sink(nullptr);
}

TEST_F(Win, ModalLoopEndedFromAnotherThread) {
    WIN_MODAL m{};
    std::atomic<bool> done{false};
    // Repeats the call because this thread cannot tell when the main thread has entered
    // win_modal_run. It uses m by reference, so it must be joined before m goes out of scope.
    std::thread t([&] {
        while (!done) {
            win_modal_end(&m, 7);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(win_modal_run(&m), 7);
    done = true;
    t.join();
}

}  // namespace
