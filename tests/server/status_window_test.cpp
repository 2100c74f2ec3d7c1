// The status window in one process with the real host (a root with a user), the module's service thread
// and sessions, and a host window on this test's thread as the user-interface thread. Real IMAP clients on
// loopback (python3's imaplib, and raw sockets of our own) connect, log in and log out; the window's lists,
// their painted rows, the Ready/Offline text and the Pause box follow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ama.h"
#include "core/dlcs.h"
#include "host/table.h"
#include "resources/dialogs.h"
#include "server/cmd/stb.h"
#include "server/host_api.h"
#include "server/mail/sess.h"
#include "server/module/listener.h"
#include "server/module/module.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/session.h"
#include "tests/host/test_root.h"
#include "tests/platform/win/win_gallery.h"
#include "tests/server/frame_fake_host.h"
#include "tests/ui/controls_ready.h"
#include "ui/kit/hdr.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"
#include "ui/stw_window.h"

namespace {

// Generous: the machine may be loaded; every wait ends as soon as its condition holds.
constexpr int WAIT_MS = 30000;

const char* const CLIENT_SCRIPT = R"(import imaplib, sys
m = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
print("connected", flush=True)
sys.stdin.readline()
m.login("alice", "secret")
print("in", flush=True)
sys.stdin.readline()
m.logout()
print("out", flush=True)
)";

// python3 running CLIENT_SCRIPT: a line to its stdin moves it on; its stdout lines are read without blocking.
class PythonClient {
public:
    PythonClient(const std::string& script, int port) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execlp("python3", "python3", script.c_str(), std::to_string(port).c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~PythonClient() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void next() { (void)!write(to_, "\n", 1); }
    // True once the client printed `word` on a line of its own.
    bool said(const std::string& word) {
        char buf[256];
        ssize_t n;
        while ((n = read(from_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
        return output_.find(word + "\n") != std::string::npos;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string output_;
};

bool python_available() {
    return std::system("python3 -c 'import imaplib' >/dev/null 2>&1") == 0;
}

class StatusWindowTest : public ::testing::Test {
protected:
    std::string root_;
    HostFunctionTable table_{};
    HWND host_ = nullptr;
    HWND status_ = nullptr;
    int port_ = 0;
    char cwd_[1024] = "";
    bool skipped_ = false;

    static LRESULT host_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); }
    static HINSTANCE instance() {
        static int anchor;
        return reinterpret_cast<HINSTANCE>(&anchor);
    }

    void SetUp() override {
        if (!controls_ready({WC_BUTTON, WC_STATIC})) {
            skipped_ = true;
            GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
        }
        ASSERT_NO_FATAL_FAILURE(testroot::make(root_, "/tmp/zz_stw_XXXXXX", {{"alice", "secret"}}));
        ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0700), 0);
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
        // Twenty clients of one address log in at once, more than the default cap of connections not
        // logged in allows.
        std::ofstream(root_ + "/KESTROX.INI")
            << "[GENERAL]\nMYNAME: mail.example.org\n[ZazivovU]\n"
               "INTERFACE: 127.0.0.1\nLOGIN_DISABLED: 0\nUNAUTH_PER_ADDRESS: 0\n";

        // The window system as module load leaves it (a fresh one for each case; the load itself runs once).
        mod_library_load(instance());
        mod_reset_for_tests();
        win_test_reset();
        kit_reset();
        lv_gesture_reset();
        hdr_reset_for_tests();
        lv_unregister_class(nullptr);
        kit_init(KIT_INIT_FONTS, instance(), instance());
        win_add_dialog_templates(instance(), res_dialogs, res_dialog_count);
        ASSERT_NE(register_dialog(), 0);
        ASSERT_EQ(lv_register_classes(instance()), 1);
        ASSERT_EQ(hdr_register_class(instance()), 1);
        win_set_builtin_font(1);  // six pixels a character
        list_set_clipboard_sink(win_clipboard_sink);

        // The module on the real host, its main port on an ephemeral loopback port.
        table_fill(&table_);
        ASSERT_EQ(mod_host_install(&table_), 1);
        mod_tcp_instance = tcp_startup_ex(0, 30, "status window test");
        ASSERT_GE(mod_tcp_instance, 1);
        mod_config_reset();
        ASSERT_EQ(mod_load_config(), 1);
        SERVER_PORT = 0;
        IDLE_TIMEOUT = 60;
        ASSERT_EQ(sess_init(), 1);
        stb_reset();
        stw_history_reset();

        WNDCLASS wc{};
        wc.lpfnWndProc = host_proc;
        wc.hInstance = instance();
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "StwTestHost";
        ASSERT_NE(RegisterClass(&wc), 0);
        host_ = CreateWindowEx(0, "StwTestHost", "host", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 20, 20, 340,
                               350, nullptr, nullptr, instance(), nullptr);
        ASSERT_NE(host_, nullptr);
        status_ = static_cast<HWND>(kpmi_create_dialog(host_));
        ASSERT_NE(status_, nullptr);
        ASSERT_EQ(stw_window(), status_);

        ASSERT_EQ(mod_service_start(), 1);
        ASSERT_TRUE(pump_until([] { return mod_listener_port(0) != 0; }));
        port_ = mod_listener_port(0);
    }

    void TearDown() override {
        if (skipped_) return;
        // The stop runs on a thread of its own while this thread goes on answering the window's messages.
        std::atomic<int> stopped{-1};
        std::thread stopper([&] { stopped.store(mod_stop_all(WAIT_MS)); });
        pump_until([&] { return stopped.load() != -1; }, WAIT_MS + 5000);
        stopper.join();
        EXPECT_EQ(stopped.load(), 1);
        if (host_) DestroyWindow(host_);
        EXPECT_EQ(stw_window(), nullptr);
        list_set_clipboard_sink(nullptr);
        sess_term();
        tcp_shutdown(mod_tcp_instance);
        mod_tcp_instance = 0;
        mod_config_reset();
        acl_clear(&acl_list);
        stw_history_reset();
        win_add_dialog_templates(instance(), nullptr, 0);
        if (cwd_[0]) {
            EXPECT_EQ(chdir(cwd_), 0);
        }
        testroot::remove(root_);
    }

    // Runs the window's messages until `done` holds or `ms` pass.
    template <typename Pred>
    static bool pump_until(Pred done, int ms = WAIT_MS) {
        for (int waited = 0; waited < ms; waited += 5) {
            win_pump();
            if (done()) return true;
            plat_sleep(5);
        }
        win_pump();
        return done();
    }

    static int32_t connections() {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_LISTENER_ADD);
        return conn_list.count;
    }
    static std::string first_user() {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_LISTENER_ADD);
        const ConnEntry* e = conn_list.head ? static_cast<const ConnEntry*>(conn_list.head->data) : nullptr;
        return e ? e->user : "(none)";
    }
    // The index of the newest history line that begins with `prefix`, or 0.
    static int history_index(const std::string& prefix) {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
        int found = 0;
        for (ListNode* n = stw_history.head; n; n = n->next) {
            if (n->data &&
                std::strncmp(static_cast<const char*>(n->data), prefix.c_str(), prefix.size()) == 0)
                found = n->index;
        }
        return found;
    }

    HWND item(int id) const { return GetDlgItem(status_, id); }
    void repaint_lists() {
        for (int id : {STW_ID_CONNECTION_LIST, STW_ID_HISTORY_LIST}) {
            InvalidateRect(item(id), nullptr, TRUE);
            UpdateWindow(item(id));
        }
        win_pump();
    }
    // Pixels of row `row` (1-based) of list `id` that differ from the row's own background at its right end;
    // the rightmost such pixel's x from the cell's text start in *extent (-1 when none).
    int row_ink(int id, int row, int column, int* extent) {
        HWND list = item(id);
        LvInstance* lv = lv_instance(list);
        RECT r{};
        if (!lv || !lv_row_rect(list, lv, row, &r)) return -1;
        RECT cell = r;
        int text_x = r.left;
        if (column >= 0) {
            lv_column_rect(item(STW_ID_HEADER), column, &r, &cell);
            text_x = cell.left + 2;
        }
        HDC dc = GetDC(list);
        const COLORREF back = GetPixel(dc, cell.right - 1, cell.top + 1);
        int ink = 0, last = -1;
        for (int y = cell.top + 1; y < cell.bottom - 1; ++y)
            for (int x = cell.left + 1; x < cell.right - 1; ++x)
                if (GetPixel(dc, x, y) != back) {
                    ++ink;
                    if (x > last) last = x;
                }
        ReleaseDC(list, dc);
        if (extent) *extent = last < 0 ? -1 : last - text_x;
        return ink;
    }
};

TEST_F(StatusWindowTest, AnImapClientsConnectionLoginAndLogoutShowInTheLists) {
    if (!python_available()) GTEST_SKIP() << "python3 with imaplib is not installed";
    const std::string script = root_ + "/client.py";
    std::ofstream(script) << CLIENT_SCRIPT;
    PythonClient client(script, port_);
    ASSERT_TRUE(client.started());

    ASSERT_TRUE(pump_until([&] { return client.said("connected") && connections() == 1; }))
        << client.output();
    EXPECT_EQ(first_user(), "");
    repaint_lists();
    int extent = -1;
    EXPECT_GT(row_ink(STW_ID_CONNECTION_LIST, 1, 0, &extent), 0);
    EXPECT_NEAR(extent, int(std::strlen(STW_NOT_LOGGED_IN)) * 6, 6) << "the row says it has not logged in";
    EXPECT_GT(row_ink(STW_ID_CONNECTION_LIST, 1, 1, &extent), 0);
    EXPECT_NEAR(extent, int(std::strlen("127.0.0.1")) * 6, 6);
    EXPECT_GT(row_ink(STW_ID_CONNECTION_LIST, 1, 2, nullptr), 0) << "the login time";
    EXPECT_EQ(row_ink(STW_ID_CONNECTION_LIST, 2, 0, nullptr), 0) << "one row only";

    client.next();
    ASSERT_TRUE(pump_until([&] { return client.said("in") && first_user() == "alice"; })) << client.output();
    // The session redraws the list after the login; no repaint of our own here.
    ASSERT_TRUE(pump_until([&] {
        int e = -1;
        return row_ink(STW_ID_CONNECTION_LIST, 1, 0, &e) > 0 && std::abs(e - 5 * 6) <= 6;
    })) << "the row shows the user";
    // The gallery's picture in the dialogs' own face (the probes above count the built-in font's cells).
    win_set_builtin_font(0);
    RedrawWindow(host_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    win_pump();
    win_gallery_save(host_, "stw_live");
    win_set_builtin_font(1);

    client.next();
    ASSERT_TRUE(pump_until([&] { return client.said("out") && connections() == 0; })) << client.output();
    const int closing = history_index("alice at 127.0.0.1: ");
    ASSERT_GT(closing, 0) << "the connection's closing line went to the history";
    // Each new line scrolls the history to its end; the closing line is just above the separator after it.
    ASSERT_TRUE(pump_until([&] {
        HWND list = item(STW_ID_HISTORY_LIST);
        return lv_row_rect(list, lv_instance(list), closing, nullptr) == 1;
    }));
    repaint_lists();
    EXPECT_GT(row_ink(STW_ID_HISTORY_LIST, closing, -1, &extent), 30) << "the closing line is drawn";
    EXPECT_GT(extent, int(std::strlen("alice at 127.0.0.1: ")) * 6 - 6);
    EXPECT_EQ(row_ink(STW_ID_CONNECTION_LIST, 1, 0, nullptr), 0) << "the row is gone";
}

TEST_F(StatusWindowTest, StoppingListeningShowsOfflineAndStartingReady) {
    char text[32] = "";
    GetDlgItemText(status_, STW_ID_STATUS_TEXT, text, sizeof text);
    EXPECT_STREQ(text, "Ready");
    auto shows = [&](const char* want) {
        return pump_until([&] {
            char got[32] = "";
            GetDlgItemText(status_, STW_ID_STATUS_TEXT, got, sizeof got);
            return std::strcmp(got, want) == 0;
        });
    };
    kpmi_state(1, MOD_STATE_STOPPED);
    EXPECT_TRUE(shows("Offline"));
    ASSERT_TRUE(pump_until([] { return mod_listener_port(0) == 0; }));
    EXPECT_LT(frame_test::connect_loopback(port_), 0) << "nothing listens while offline";
    kpmi_state(1, MOD_STATE_RUNNING);
    EXPECT_TRUE(shows("Ready"));
}

TEST_F(StatusWindowTest, AClickOnPauseSetsTheModulesPauseSwitch) {
    RECT box{};
    GetWindowRect(item(STW_ID_PAUSE_BOX), &box);
    auto click = [&] {
        win_inject_mouse_move(box.left + 5, (box.top + box.bottom) / 2);
        win_inject_mouse_button(0, TRUE);
        win_inject_mouse_button(0, FALSE);
        win_pump();
    };
    click();
    EXPECT_EQ(mod_pause.load(), 1);
    EXPECT_NE(kpmi_state(0, 0) & MOD_STATE_PAUSED, 0u);
    // While paused a new connection is closed before any greeting.
    int fd = frame_test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    bool closed = false;
    std::string got;
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
        got = frame_test::read_until_close(fd, &closed, WAIT_MS);
        read_done.store(true);
    });
    pump_until([&] { return read_done.load(); });
    reader.join();
    close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.find("* OK"), std::string::npos) << got;
    click();
    EXPECT_EQ(mod_pause.load(), 0);
    // The host's own pause reaches the box.
    kpmi_state(1, MOD_STATE_PAUSED);
    EXPECT_EQ(IsDlgButtonChecked(status_, STW_ID_PAUSE_BOX), BST_CHECKED);
    kpmi_state(1, MOD_STATE_UNPAUSED);
    EXPECT_EQ(IsDlgButtonChecked(status_, STW_ID_PAUSE_BOX), BST_UNCHECKED);
}

// One client of our own: greeting, LOGIN, LOGOUT, until the server closes. True when each step was answered.
bool login_logout(int port) {
    int fd = frame_test::connect_loopback(port);
    if (fd < 0) return false;
    const char* lines = "a LOGIN alice secret\r\nb LOGOUT\r\n";
    bool ok = send(fd, lines, std::strlen(lines), MSG_NOSIGNAL) == ssize_t(std::strlen(lines));
    bool closed = false;
    std::string got = frame_test::read_until_close(fd, &closed, WAIT_MS);
    close(fd);
    return ok && closed && got.find("a OK") != std::string::npos && got.find("b OK") != std::string::npos;
}

TEST_F(StatusWindowTest, TwentyClientsComeAndGoWhileTheWindowRepaints) {
    constexpr int CLIENTS = 20;
    constexpr int ROUNDS = 3;
    std::atomic<int> done{0}, answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&] {
            for (int r = 0; r < ROUNDS; ++r) answered += login_logout(port_) ? 1 : 0;
            ++done;
        });
    }
    // At least two repaints, however slowly the window paints (under a sanitizer one repaint can outlast all
    // the clients).
    int paints = 0;
    pump_until([&] {
        repaint_lists();
        ++paints;
        return done.load() == CLIENTS && paints > 1;
    });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), CLIENTS * ROUNDS);
    EXPECT_TRUE(pump_until([] { return connections() == 0; }));
    EXPECT_GT(paints, 1);
    // The history keeps its last 100 lines, and the list view shows the same list.
    repaint_lists();
    LvInstance* lv = lv_instance(item(STW_ID_HISTORY_LIST));
    ASSERT_NE(lv, nullptr);
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
    EXPECT_EQ(lv->list, &stw_history);
    EXPECT_EQ(stw_history.count, STW_HISTORY_MAX);
}

TEST_F(StatusWindowTest, CommandCopiesSelectedHistoryLinesToTheClipboard) {
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
        ASSERT_GT(stw_history.count, 1);
        for (ListNode* n = stw_history.head; n; n = n->next)
            n->flags &= static_cast<uint16_t>(~LIST_FLAG_SELECTED);
        stw_history.head->flags |= LIST_FLAG_SELECTED;
    }
    std::string want;
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
        want = std::string(static_cast<const char*>(stw_history.head->data)) + "\r\n";
    }
    SendMessage(status_, WM_COMMAND, MAKEWPARAM(HOST_CMD_COPY_HISTORY, 0), 0);
    ASSERT_TRUE(OpenClipboard(status_));
    HGLOBAL mem = GetClipboardData(CF_TEXT);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(mem))), want);
    GlobalUnlock(mem);
    CloseClipboard();
}

}  // namespace
