// The host's user interface in process: the request parser (a table), and the user-interface thread with a
// small stand-in module whose status window records what the host window tells it: the resize notices, the
// minimum-size question, Ctrl+C as command 133, the configuration run on the thread, the settings 4, 6 and
// 7, the png keeper (on injected ticks) and the control socket with its limits.
#include "host/ui.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/root.h"
#include "host/ui_internal.h"
#include "platform/platform.h"
#include "platform/win/win.h"

namespace {

// Bound on every wait for the user-interface thread.
constexpr int WAIT_MS = 20000;

// ---- The stand-in module ----

std::mutex g_rec_mu;
std::vector<std::string> g_rec;  // guarded by g_rec_mu
std::atomic<HWND> g_child{nullptr};
std::atomic<long> g_child_thread{0};
// Kernel id of the thread that last ran fake_config; 0 means no run since it was last cleared.
std::atomic<long> g_config_thread{0};
std::atomic<int> g_paused{0};
// Has to be set before start(), since the window is made while the user interface starts. SetUp
// puts it back to true for the next test.
bool g_make_child = true;

void rec(const std::string& s) {
    std::lock_guard<std::mutex> lk(g_rec_mu);
    g_rec.push_back(s);
}

// Hands out a copy made under the lock, so a test can compare it while the user-interface thread
// goes on recording.
std::vector<std::string> recorded() {
    std::lock_guard<std::mutex> lk(g_rec_mu);
    return g_rec;
}

long tid() {
    return static_cast<long>(::syscall(SYS_gettid));
}

// Turns what the host window sends into lines of g_rec that the tests compare word for word; the
// wording here and in the expected lists has to change together.
LRESULT child_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_GETMINMAXINFO:
            // The smallest size the host window may give this child; the resize test asks for 1 x
            // 1 and expects to end at these numbers.
            reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{323, 240};
            return 0;
        case UI_RESIZE_NOTICE: {
            const UiResizeNotice* n = reinterpret_cast<const UiResizeNotice*>(l);
            RECT r;
            // Read while the notice is handled, so the recorded line also proves that the window
            // already had its new size when it was told.
            GetClientRect(h, &r);
            rec("notice " + std::to_string(n->dx) + " " + std::to_string(n->dy) + " area " +
                std::to_string(n->area_width) + " kind " + std::to_string(n->size_kind) + " visibility " +
                std::to_string(n->visibility) + " client " + std::to_string(r.right) + "x" +
                std::to_string(r.bottom));
            return 0;
        }
        case WM_COMMAND:
            rec("command " + std::to_string(LOWORD(w)));
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT r{0, 0, 10, 10};
            HBRUSH b = CreateSolidBrush(g_paused.load() ? RGB(255, 0, 0) : RGB(255, 255, 255));
            FillRect(dc, &r, b);
            DeleteObject(b);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_NEXTDLGCTL:  // as a dialog's default procedure moves the focus for Tab
            // A nonzero w means backwards, as for Shift+Tab. The search starts at the control with
            // the focus and wraps around at the end.
            SetFocus(GetNextDlgTabItem(h, GetFocus(), (BOOL)w));
            return 0;
        case WM_DESTROY:
            g_child.store(nullptr);
            rec("destroyed");
            return 0;
        default:
            return DefWindowProc(h, m, w, l);
    }
}

// Returning null stands for a module without a status window. Otherwise it makes the window and
// its two controls on the calling thread, and notes that thread for the configuration test.
void* fake_create_dialog(void* parent) {
    if (!g_make_child) return nullptr;
    WNDCLASS wc{};
    wc.lpfnWndProc = child_proc;
    wc.lpszClassName = "UiTestStatus";
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    RegisterClass(&wc);  // registered once for the process
    HWND c = CreateWindowEx(0, "UiTestStatus", "", WS_CHILD | WS_VISIBLE, 0, 0, 360, 260,
                            static_cast<HWND>(parent), nullptr, nullptr, nullptr);
    // Two controls that Tab moves between.
    WNDCLASS item{};
    item.lpfnWndProc = DefWindowProc;
    item.lpszClassName = "UiTestItem";
    RegisterClass(&item);
    // For a child window the menu argument carries the control id, by which GetDlgItem finds it
    // later. The two lie at x = 140 and 180, and WS_TABSTOP is what lets the Tab search stop at
    // them.
    for (int id = 1; id <= 2; ++id)
        CreateWindowEx(0, "UiTestItem", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 100 + id * 40, 100, 30, 20, c,
                       (HMENU)(INT_PTR)id, nullptr, nullptr);
    // Stored before g_child, so whoever sees the window also finds the thread that made it.
    g_child_thread.store(tid());
    g_child.store(c);
    return c;
}

int fake_config() {
    g_config_thread.store(tid());
    rec("config");
    return 1;
}

// Answers the state from before the change, so the new state is known only by asking again. With
// set 0 the bits are ignored.
uint32_t fake_state(int set, uint32_t bits) {
    uint32_t before = (g_paused.load() ? MOD_STATE_PAUSED : MOD_STATE_UNPAUSED) | MOD_STATE_RUNNING;
    if (set != 0) {
        if (bits & MOD_STATE_PAUSED) g_paused.store(1);
        if (bits & MOD_STATE_UNPAUSED) g_paused.store(0);
        if (bits & MOD_STATE_PAUSE_TOGGLE) g_paused.store(g_paused.load() ^ 1);
        // The colour depends on g_paused, so without a repaint the screen picture would stay the
        // same and the screen test would see no second write.
        if (HWND c = g_child.load()) InvalidateRect(c, nullptr, TRUE);
    }
    return before;
}

// A clock that stands still until a test moves it, so that the screen is looked at again when the
// test says so and not as real time passes.
std::atomic<uint32_t> g_ticks{1000};
uint32_t fake_ticks() {
    return g_ticks.load();
}

// Polls until pred holds or the wait ends; the result of the last look.
template <typename Pred>
bool eventually(Pred pred) {
    // At most 4000 looks with 5 ms between them. The time spent in pred is not counted, so the
    // real wait can be somewhat longer.
    for (int waited = 0; waited < WAIT_MS; waited += 5) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look, for a change that came during the last sleep.
    return pred();
}

struct Answer {
    // -1 when the line did not parse, with the parser's error as the text; otherwise what
    // ui_request_run returned, with its reply.
    int ok;
    std::string text;
};

// One request as the control socket would hand it over.
Answer request(const std::string& line) {
    auto r = std::make_shared<UiRequest>();
    std::string err;
    if (ui_request_parse(line, r.get(), &err) != 1) return Answer{-1, err};
    std::string reply;
    int ok = ui_request_run(r, WAIT_MS, &reply);
    return Answer{ok, reply};
}

// One request through the control socket: the whole answer, or "" when it cannot connect.
std::string over_socket(const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // The name goes in without root_ before it; a relative one is found through the working
    // directory that SetUp sets.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", UI_SOCKET_NAME);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "";
    }
    size_t off = 0;
    while (off < bytes.size()) {
        // The server may answer and close before it has read an overlong request. MSG_NOSIGNAL
        // turns the SIGPIPE this would raise into a failed send, and the loop ends so that the
        // answer can still be read.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The write side is shut by now, which tells the server that no more comes. Reading goes on
    // until the server closes, so the answer may arrive in pieces.
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// Gives each test its own root directory as the working directory, the recorder emptied and a
// clock that stands still. The user interface is not started here: a test calls start() once it
// has set up what it needs beforehand.
class Ui : public ::testing::Test {
protected:
    std::string root_;
    // Absolute path to return to; the root cannot stay the working directory once it is removed.
    char old_cwd_[4096] = "";

    void SetUp() override {
        char tmpl[] = "/tmp/kestrox-ui-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(::mkdir((root_ + "/host").c_str(), 0700), 0);
        ASSERT_NE(::getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(::chdir(root_.c_str()), 0);
        host_set_root(root_);
        {
            std::lock_guard<std::mutex> lk(g_rec_mu);
            g_rec.clear();
        }
        g_paused.store(0);
        g_make_child = true;
        g_ticks.store(1000);
        // Installed before start(), so the user-interface thread sees only the test's clock from
        // its first look on.
        plat_set_tick_source(fake_ticks);
    }

    void TearDown() override {
        // First of all, so that the thread is gone before its clock and its directory are. The
        // stop has to answer 1 also when nothing was started or a test has already stopped it.
        EXPECT_EQ(ui_stop(WAIT_MS), 1);
        plat_set_tick_source(nullptr);
        EXPECT_EQ(::chdir(old_cwd_), 0);
        std::string cmd = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // The order is fixed: the mode is parsed into the options, ui_prepare gets them with the root,
    // and only then does ui_start run with the module's three functions.
    void start() {
        UiOptions o;
        ASSERT_EQ(ui_parse_mode("png", root_, &o, nullptr), 1);
        std::string err;
        ASSERT_EQ(ui_prepare(o, root_, &err), 1) << err;
        UiModule m;
        m.create_dialog = fake_create_dialog;
        m.config = fake_config;
        m.state = fake_state;
        ASSERT_EQ(ui_start(m, &err), 1) << err;
    }

    // The host window's handle as a module would ask for it; null while no user interface runs.
    static HWND host() { return reinterpret_cast<HWND>(ui_setting(HOST_SETTING_SHEET_OWNER)); }
};

TEST(UiRequestParse, Table) {
    struct Row {
        const char* line;
        const char* error;  // a part of the error, or null when the line is good
        int n0, n1;         // numbers of click and resize
        int keys;           // number of keys of `key`
    };
    // Numbers matter only in click and resize rows and the key count only in key rows; elsewhere
    // the zeros are filler. The key count includes the modifiers, so ctrl+shift+tab is 3.
    const Row rows[] = {
        {"pause", nullptr, 0, 0, 0},
        {"pause on", nullptr, 0, 0, 0},
        {"pause maybe", "usage: pause [on|off]", 0, 0, 0},
        {"click 10 20", nullptr, 10, 20, 0},
        {"click -5 7", nullptr, -5, 7, 0},
        {"click 10", "usage: click X Y", 0, 0, 0},
        {"click 10 x", "'x' is no screen coordinate", 0, 0, 0},
        {"click 10 99999999", "is no screen coordinate", 0, 0, 0},
        {"resize 400 300", nullptr, 400, 300, 0},
        {"resize 0 300", "'0' is no size", 0, 0, 0},
        {"resize 400 9000", "'9000' is no size", 0, 0, 0},
        {"key enter", nullptr, 0, 0, 1},
        {"key ctrl+c", nullptr, 0, 0, 2},
        {"key CTRL+Shift+Tab", nullptr, 0, 0, 3},
        {"key f12", nullptr, 0, 0, 1},
        {"key f13", "unknown key 'f13'", 0, 0, 0},
        {"key ctrl+", "unknown key ''", 0, 0, 0},
        {"key ctrl+alt+shift+ctrl+c", "at most three modifiers", 0, 0, 0},
        {"type hello  world", nullptr, 0, 0, 0},
        {"type", "usage: type TEXT", 0, 0, 0},
        {"copy", nullptr, 0, 0, 0},
        {"copy now", "usage: copy", 0, 0, 0},
        {"config", nullptr, 0, 0, 0},
        {"snap /tmp/x.png", nullptr, 0, 0, 0},
        {"snap x.png", "absolute path", 0, 0, 0},
        {"", "no command given", 0, 0, 0},
        {"dance", "unknown command 'dance'", 0, 0, 0},
        {"type a\tb", "control character", 0, 0, 0},
        {"type a\x7f", "control character", 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        UiRequest req;
        std::string err;
        int ok = ui_request_parse(r.line, &req, &err);
        // Only a part of the message has to match. The fields of a refused request are not looked
        // at.
        if (r.error != nullptr) {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(err.find(r.error), std::string::npos) << err;
            continue;
        }
        ASSERT_EQ(ok, 1) << err;
        if (std::strncmp(r.line, "click", 5) == 0 || std::strncmp(r.line, "resize", 6) == 0) {
            EXPECT_EQ(req.numbers[0], r.n0);
            EXPECT_EQ(req.numbers[1], r.n1);
        }
        if (std::strncmp(r.line, "key", 3) == 0) {
            EXPECT_EQ(req.key_count, r.keys);
        }
    }
    // The text of `type` is the rest of the line, blanks kept.
    UiRequest req;
    std::string err;
    // Just the one blank after the command word is dropped, so the second leading blank and the
    // trailing one stay in the text.
    ASSERT_EQ(ui_request_parse("type  two  blanks ", &req, &err), 1);
    EXPECT_EQ(req.args[0], " two  blanks ");
}

TEST(UiModeParse, Values) {
    UiOptions o;
    std::string err;
    EXPECT_EQ(ui_parse_mode("x11", "/w", &o, &err), 1);
    EXPECT_EQ(o.mode, UI_X11);
    EXPECT_EQ(ui_parse_mode("png", "/w", &o, &err), 1);
    EXPECT_EQ(o.png_dir, "");
    // A relative directory is put below the base given as second argument and loses its slash at
    // the end: "shots/" with "/w" becomes "/w/shots".
    EXPECT_EQ(ui_parse_mode("png:shots/", "/w", &o, &err), 1);
    EXPECT_EQ(o.png_dir, "/w/shots");
    EXPECT_EQ(ui_parse_mode("png:/abs", "/w", &o, &err), 1);
    EXPECT_EQ(o.png_dir, "/abs");
    // The mode is compared with regard to case, and a colon with no directory after it is refused.
    for (const char* bad : {"", "png:", "X11", "gtk"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ui_parse_mode(bad, "/w", &o, &err), 0);
        EXPECT_NE(err.find("--ui takes png, png:DIR or x11"), std::string::npos);
    }
}

TEST_F(Ui, WithoutAUserInterfaceTheSettingsAreZeroAndRequestsAreRefused) {
    EXPECT_EQ(ui_setting(HOST_SETTING_LIST_FONT), 0);
    EXPECT_EQ(ui_setting(HOST_SETTING_SHEET_OWNER), 0);
    EXPECT_EQ(ui_setting(HOST_SETTING_HEADER_FONT), 0);
    Answer a = request("pause");
    EXPECT_EQ(a.ok, 0);
    EXPECT_EQ(a.text, "the user interface is not running");
}

TEST_F(Ui, TheHostWindowHoldsTheStatusWindowAndTellsItOfEachResize) {
    start();
    HWND h = host();
    HWND c = g_child.load();
    ASSERT_NE(h, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GetParent(c), h);
    EXPECT_NE(ui_setting(HOST_SETTING_LIST_FONT), 0);
    EXPECT_NE(ui_setting(HOST_SETTING_HEADER_FONT), 0);
    EXPECT_EQ(ui_setting(8), 0);
    RECT cr;
    GetClientRect(h, &cr);
    EXPECT_EQ(cr.right, 360);
    EXPECT_EQ(cr.bottom, 260);
    RECT wr;
    GetWindowRect(h, &wr);
    // Width and height of the frame around the client area. They are measured because resize
    // counts the whole window while the notices count the client area.
    int ncw = (wr.right - wr.left) - 360, nch = (wr.bottom - wr.top) - 260;
    // Fitting the host window to the status window changed nothing for it: no notice.
    EXPECT_TRUE(recorded().empty());

    // Makes the client area 380 x 250. From 360 x 260 that is a change of 20 and -10, the first
    // notice expected below; the second goes on from there, 323 - 380 = -57 and 240 - 250 = -10.
    Answer a = request("resize " + std::to_string(380 + ncw) + " " + std::to_string(250 + nch));
    EXPECT_EQ(a.ok, 1) << a.text;
    EXPECT_EQ(a.text, "host window " + std::to_string(380 + ncw) + " x " + std::to_string(250 + nch) + "\n");
    // Below the status window's minimum (323 x 240) the host window stops at it.
    a = request("resize 1 1");
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(a.text, "host window " + std::to_string(323 + ncw) + " x " + std::to_string(240 + nch) + "\n");
    EXPECT_EQ(recorded(), (std::vector<std::string>{
                              "notice 20 -10 area 380 kind 0 visibility 0 client 380x250",
                              "notice -57 -10 area 323 kind 0 visibility 0 client 323x240",
                          }));
}

TEST_F(Ui, CtrlCIsCommand133AndTheConfigurationRunsOnTheUserInterfaceThread) {
    start();
    // All three requests succeed, but only ctrl+c may reach the status window as a command; the
    // plain key and the one with alt must leave no line.
    EXPECT_EQ(request("key c").ok, 1);
    EXPECT_EQ(request("key ctrl+c").ok, 1);
    EXPECT_EQ(request("key alt+c").ok, 1);
    EXPECT_EQ(recorded(), std::vector<std::string>{"command 133"});

    Answer a = request("config");
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(a.text, "the configuration opens\n");
    // The answer says only that the configuration opens, so its run is waited for and not taken as
    // done.
    ASSERT_TRUE(eventually([] { return g_config_thread.load() != 0; }));
    EXPECT_EQ(g_config_thread.load(), g_child_thread.load());
    EXPECT_NE(g_config_thread.load(), tid());
    // Cleared so that the next wait sees the run started by alt+enter and not the earlier one.
    g_config_thread.store(0);
    EXPECT_EQ(request("key alt+enter").ok, 1);
    ASSERT_TRUE(eventually([] { return g_config_thread.load() != 0; }));
    EXPECT_EQ(g_config_thread.load(), g_child_thread.load());
}

TEST_F(Ui, TabMovesTheFocusThroughTheStatusWindowsControls) {
    start();
    HWND a = GetDlgItem(g_child.load(), 1), b = GetDlgItem(g_child.load(), 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Gives Tab a known start. With two controls, one step forward and one back show both
    // directions.
    SetFocus(a);
    EXPECT_EQ(request("key tab").ok, 1);
    EXPECT_EQ(GetFocus(), b);
    EXPECT_EQ(request("key shift+tab").ok, 1);
    EXPECT_EQ(GetFocus(), a);
}

TEST_F(Ui, PauseAndCopyAnswerWhatTheModuleAndTheClipboardHold) {
    start();
    // Without an argument pause toggles, here from the unpaused state of SetUp. "pause on" right
    // after it must leave the state as it is.
    EXPECT_EQ(request("pause").text, "paused\n");
    EXPECT_EQ(g_paused.load(), 1);
    EXPECT_EQ(request("pause on").text, "paused\n");
    EXPECT_EQ(request("pause off").text, "not paused\n");
    EXPECT_EQ(g_paused.load(), 0);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Five letters and the zero byte that ends CF_TEXT; the answer below comes without that byte.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 6);
    std::memcpy(GlobalLock(mem), "lines", 6);
    GlobalUnlock(mem);
    SetClipboardData(CF_TEXT, mem);
    CloseClipboard();
    Answer a = request("copy");
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(a.text, "lines");
    // Held open elsewhere: said so, not answered empty.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The test itself holds the clipboard open here, so the request has to fail with a reason.
    a = request("copy");
    EXPECT_EQ(a.ok, 0);
    EXPECT_EQ(a.text, "the clipboard is held open");
    CloseClipboard();
}

TEST_F(Ui, TheScreenIsWrittenOnlyWhenItChanged) {
    start();
    std::string path = root_ + "/" UI_SCREEN_DIR "/" UI_SCREEN_NAME;
    // The first look is made at start and writes the screen.
    ASSERT_TRUE(eventually([] { return ui_screen_looks() >= 1; }));
    EXPECT_EQ(ui_screen_writes(), 1);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary name must be gone once the write is counted, so nobody finds a half-written
    // picture under either name.
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);
    ino_t first = st.st_ino;

    // A second later nothing changed: looked at, not written.
    g_ticks.fetch_add(1000);
    // Waits for the look, because a write that must not happen cannot be waited for. The count of
    // writes is checked once the look is known to be over.
    ASSERT_TRUE(eventually([] { return ui_screen_looks() >= 2; }));
    EXPECT_EQ(ui_screen_writes(), 1);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A picture put in place by renaming a new file would have another inode, so the same number
    // confirms that the file was not replaced.
    EXPECT_EQ(st.st_ino, first);

    // Pausing repaints the status window red: the next look writes it.
    EXPECT_EQ(request("pause on").ok, 1);
    g_ticks.fetch_add(1000);
    ASSERT_TRUE(eventually([] { return ui_screen_looks() >= 3; }));
    EXPECT_EQ(ui_screen_writes(), 2);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(win_png_read(path.c_str(), &px, &w, &h), 1);
    POINT o{0, 0};
    ClientToScreen(g_child.load(), &o);
    // The point (5, 5) lies in the 10 x 10 square that child_proc fills. Pixels are stored row by
    // row as 0xRRGGBB, so red is 0xFF0000 here, although the colour made by RGB(255, 0, 0) has the
    // value 0x0000FF.
    EXPECT_EQ(px[(o.y + 5) * w + o.x + 5], 0xFF0000u);
    win_png_free(px);

    // A snap writes where it is told, whole or not at all.
    Answer a = request("snap " + root_ + "/snap.png");
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(a.text, "wrote " + root_ + "/snap.png\n");
    a = request("snap " + root_ + "/missing/snap.png");
    EXPECT_EQ(a.ok, 0);
    EXPECT_NE(a.text.find("No such file or directory"), std::string::npos) << a.text;
}

TEST_F(Ui, AModuleWithoutAStatusWindowLeavesTheHostWindowEmpty) {
    // Set before start(), which is when the module is asked for its window.
    g_make_child = false;
    start();
    EXPECT_NE(host(), nullptr);
    // There is no window to take command 133; the key must still be answered as done.
    Answer a = request("key ctrl+c");
    EXPECT_EQ(a.ok, 1);
    // Nothing to hold to a minimum: the size asked for is taken.
    a = request("resize 200 150");
    EXPECT_EQ(a.text, "host window 200 x 150\n");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(Ui, TheControlSocketIsTheUsersOnlyAndBoundsItsRequests) {
    start();
    struct stat st;
    ASSERT_EQ(::lstat(UI_SOCKET_NAME, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(over_socket("pause\n"), "ok\npaused\n");
    EXPECT_EQ(over_socket("pause off\r\n"), "ok\nnot paused\n");
    // rfind with position 0 tests only the beginning, so the message may go on after the quoted
    // part.
    EXPECT_EQ(over_socket("dance\n").rfind("error: unknown command 'dance'", 0), 0u);
    // The 5 bytes of "type " and this text make UI_REQUEST_MAX - 1 bytes, the longest line
    // allowed: 4090 + 5 = 4095 by the message below. One more x has to be refused.
    std::string longest(UI_REQUEST_MAX - 1 - 5, 'x');
    EXPECT_EQ(over_socket("type " + longest + "\n").rfind("ok\n", 0), 0u);
    EXPECT_EQ(over_socket("type " + longest + "x\n"),
              "error: the request is too long (at most 4095 bytes and a line end)\n");
    // No line end at all: the server must refuse by length and not wait for the rest of the line.
    EXPECT_EQ(over_socket(std::string(100000, 'y')),
              "error: the request is too long (at most 4095 bytes and a line end)\n");
    // Still answering afterwards.
    EXPECT_EQ(over_socket("pause on\n"), "ok\npaused\n");
    EXPECT_EQ(ui_stop(WAIT_MS), 1);
    // The stop takes the socket file away with it; TearDown then stops a second time.
    EXPECT_NE(::lstat(UI_SOCKET_NAME, &st), 0);
}

TEST_F(Ui, ASocketPathTakenByAnotherFileIsLeftAloneAndTheWindowsStillRun) {
    {
        // Made before start(), so the name is already taken when the control socket would be set
        // up.
        FILE* f = std::fopen(UI_SOCKET_NAME, "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a socket", f);
        std::fclose(f);
    }
    start();
    struct stat st;
    ASSERT_EQ(::lstat(UI_SOCKET_NAME, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // request() goes to the user interface directly, without the socket, so it shows that the
    // windows run although the path is taken.
    EXPECT_EQ(request("pause").ok, 1);
    EXPECT_EQ(ui_stop(WAIT_MS), 1);
    // Not removed at the stop either.
    EXPECT_EQ(::lstat(UI_SOCKET_NAME, &st), 0);
}

}  // namespace
