// The status window: made from its template inside a host window over lists and a lock of the test's own,
// its list views' parameters, rows painted from connection entries and history lines, the host's resize
// notice, the smallest size, copying history lines, the Pause box and the module-wide handle.
#include "ui/stw_window.h"

#include <pthread.h>

#include <cstring>
#include <string>
#include <thread>

#include "resources/dialogs.h"
#include "server/host_api.h"
#include "server/proto/session.h"
#include "tests/platform/win/win_gallery.h"
#include "tests/ui/controls_ready.h"
#include "tests/ui/kit/kit_fixture.h"
#include "ui/dlg.h"

namespace {

// Whether another thread could take `lock` now (it cannot while any thread holds it).
bool lock_is_free(DlcsSection* lock) {
    // The try runs on a fresh thread because that thread can't already own the mutex; a try from
    // the caller's own thread might tell nothing about a lock it holds itself. The join comes
    // before the result is read, so the plain bool needs no further synchronisation.
    bool free_now = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&lock->section) == 0) {
            free_now = true;
            pthread_mutex_unlock(&lock->section);
        }
    }).join();
    return free_now;
}

// Fixture that plays the host: it owns the lists, the lock and the pause switch, and hands their
// addresses to the window code in SetUp. Its two callbacks record the state of the lock at the
// moment they are called, so a test can later check that the caller held it.
class StwWindowTest : public KitTest {
public:
    // list_font and probe_sink are plain function pointers with no context argument, so they find
    // the fixture through this. It is valid from SetUp until the end of TearDown.
    static inline StwWindowTest* self = nullptr;
    static inline HFONT list_font_answer = nullptr;

    List connections{};
    List history{};
    DlcsSection lock;
    std::atomic<uint8_t> pause{0};
    // A deque because push_back leaves the earlier elements where they are. The c_str() pointers
    // given to the history list must outlive the append, and a growing vector would move short
    // strings whose text is stored inside the string object.
    std::deque<std::string> lines;  // the history's texts
    // One element per call of list_font; false means the lock was held during that call.
    std::vector<bool> lock_free_when_asked;
    std::vector<bool> lock_free_when_copied;
    // Non-null means TearDown still has to destroy it, so a test that destroys the window itself
    // must reset this to null.
    HWND status = nullptr;

    static HFONT list_font() {
        self->lock_free_when_asked.push_back(lock_is_free(&self->lock));
        return list_font_answer;
    }
    static int probe_sink(void* window, const char* text, size_t length) {
        self->lock_free_when_copied.push_back(lock_is_free(&self->lock));
        return win_clipboard_sink(window, text, length);
    }

protected:
    void SetUp() override {
        KitTest::SetUp();
        // Set before the sources and the clipboard sink are registered, since both callbacks
        // dereference it.
        self = this;
        win_set_builtin_font(1);
        use_fake_ticks();
        dlcs_init(&lock, 0, nullptr, 0);
        list_init(&connections, sizeof(ConnEntry), LIST_MODE_COPY, 0);
        list_init(&history, sizeof(char*), LIST_MODE_REF, 0);
        win_add_dialog_templates(instance(), res_dialogs, res_dialog_count);
        ASSERT_NE(register_dialog(), 0);
        const StwSources sources{&connections, &history, &lock, &pause, list_font};
        stw_set_sources(&sources);
        list_set_clipboard_sink(probe_sink);
        // A skip here keeps the test body from running, but TearDown still runs, with status still
        // null.
        if (!controls_ready({WC_BUTTON, WC_STATIC}))
            GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
    }
    void TearDown() override {
        // The window goes first because its list views point at the lists and the lock of this
        // fixture. Only then are the sources withdrawn and the lists cleared, and self is reset
        // last because the callbacks use it.
        if (status) DestroyWindow(status);
        KitTest::TearDown();
        list_set_clipboard_sink(nullptr);
        stw_set_sources(nullptr);
        list_clear(&connections);
        list_clear(&history);
        self = nullptr;
    }

    void make() {
        status = stw_create_window(parent);
        // A fatal assertion returns only from this helper, so callers wrap make() in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NE(status, nullptr);
        win_pump();
    }
    HWND item(int id) const { return GetDlgItem(status, id); }
    void add_line(const std::string& text) {
        lines.push_back(text);
        DlcsGuard guard(&lock, 1);
        list_append(&history, lines.back().c_str(), 0, 0);
    }
    ListNode* add_connection(const char* user, const char* peer) {
        // Zero-initialised, so the fields not filled here, the login time among them, stay zero.
        // Text too long for a field is cut by snprintf. The entry is a local and relies on
        // connections having been set up with LIST_MODE_COPY.
        ConnEntry entry{};
        std::snprintf(entry.user, sizeof entry.user, "%s", user);
        std::snprintf(entry.peer, sizeof entry.peer, "%s", peer);
        DlcsGuard guard(&lock, 1);
        list_append(&connections, &entry, sizeof entry, 0);
        // The tail is read before the guard is destroyed, so it is the node just appended.
        return connections.tail;
    }
    void repaint(HWND window) {
        // UpdateWindow sends the paint at once for the invalidated area, so the pixels are ready
        // to be read when this returns.
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
        win_pump();
    }
    RECT place(int id) const {
        RECT r{};
        ui_child_rect(item(id), &r);
        return r;
    }
    // Pixels of colour `colour` in `rect` of `window`'s client area.
    static int count(HWND window, const RECT& rect, COLORREF colour) {
        int n = 0;
        HDC dc = GetDC(window);
        // The right and bottom edges are exclusive, as usual for a RECT.
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x) n += GetPixel(dc, x, y) == colour;
        ReleaseDC(window, dc);
        return n;
    }
    // The rightmost x in `rect` whose pixel differs from `background`, or -1.
    static int last_ink(HWND window, const RECT& rect, COLORREF background) {
        // `rect` must lie inside the client area: GetPixel answers CLR_INVALID outside the
        // clipping region, which differs from the background and would count as ink.
        int last = -1;
        HDC dc = GetDC(window);
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                if (GetPixel(dc, x, y) != background && x > last) last = x;
        ReleaseDC(window, dc);
        return last;
    }
};

TEST_F(StwWindowTest, CreationTitlesTheHostWindowAndBindsBothListsMadeUnderTheLock) {
    ASSERT_NO_FATAL_FAILURE(make());
    char title[80];
    GetWindowText(parent, title, sizeof title);
    EXPECT_STREQ(title, "Kestrox IMAP4 Server");
    EXPECT_EQ(stw_window(), status);
    char name[32];
    GetClassName(status, name, sizeof name);
    EXPECT_STREQ(name, STW_CLASS);
    struct Want {
        int id;
        List* list;
        uint32_t style;
    };
    const Want wants[] = {{STW_ID_HISTORY_LIST, &history, STW_HISTORY_STYLE},
                          {STW_ID_CONNECTION_LIST, &connections, STW_CONNECTION_STYLE}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.id);
        LvInstance* lv = lv_instance(item(w.id));
        ASSERT_NE(lv, nullptr);
        EXPECT_EQ(lv->list, w.list);
        EXPECT_EQ(lv->style, w.style);
        EXPECT_EQ(lv->lock, &lock);
        EXPECT_EQ(lv->lock_mode, 0);
        EXPECT_EQ(lv->user_data, reinterpret_cast<uintptr_t>(status));
    }
    // The host's list font was asked once per list, each time with the status lock held.
    ASSERT_EQ(lock_free_when_asked.size(), 2u);
    EXPECT_FALSE(lock_free_when_asked[0]);
    EXPECT_FALSE(lock_free_when_asked[1]);
    EXPECT_TRUE(lock_is_free(&lock)) << "left after the lists are bound";
    // The header and the frame of the connection list, with the template's columns.
    ASSERT_NE(item(STW_ID_HEADER), nullptr);
    ASSERT_NE(item(STW_ID_FRAME), nullptr);
    // The header keeps a pointer to its state in its window's extra bytes at offset 0. The pointer
    // and the column count are asserted before columns[0] and columns[2] are read.
    auto* header = reinterpret_cast<HeaderState*>(GetWindowLongPtr(item(STW_ID_HEADER), 0));
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->count, 3);
    EXPECT_STREQ(header->columns[0]->caption, "Username");
    EXPECT_EQ(header->columns[0]->width, 104);
    EXPECT_EQ(header->columns[0]->flags, 17);
    EXPECT_STREQ(header->columns[2]->caption, "Login time");
    EXPECT_EQ(header->linked, item(STW_ID_CONNECTION_LIST));
}

TEST_F(StwWindowTest, TheHandleIsClearedWhenItsWindowGoesAndTheNewestIsKept) {
    ASSERT_NO_FATAL_FAILURE(make());
    HWND first = status;
    // A second window under the same parent, while the first is still alive, takes over the
    // module-wide handle.
    HWND second = stw_create_window(parent);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(stw_window(), second);
    DestroyWindow(first);
    EXPECT_EQ(stw_window(), second) << "destroying an older window keeps the newest";
    // The first window is already gone; from here TearDown must not destroy it again, only the
    // second one if the test stops early.
    status = second;
    DestroyWindow(second);
    status = nullptr;
    EXPECT_EQ(stw_window(), nullptr);
    // Every hook is harmless without a window.
    EXPECT_EQ(stw_set_status_text("Offline"), 0);
    EXPECT_EQ(stw_set_pause_box(1), 0);
    EXPECT_EQ(stw_post_list(STW_ID_HISTORY_LIST, LV_MSG_REFRESH, 0, 0), 0);
    stw_refresh_connections();
    // Destroying the host window takes the status window with it.
    ASSERT_NO_FATAL_FAILURE(make());
    // The status window is destroyed as a child of the host, so both handles are dead afterwards
    // and are reset to keep TearDown from using them.
    DestroyWindow(parent);
    parent = nullptr;
    status = nullptr;
    EXPECT_EQ(stw_window(), nullptr);
}

TEST_F(StwWindowTest, WithoutItsTemplateNoWindowIsMadeButTheTitleIsSet) {
    // Only the address matters: it serves as a module handle different from instance(), under
    // which SetUp registered the templates, so the lookup finds nothing.
    static int other;
    kit_init(KIT_INIT_FONTS, instance(), reinterpret_cast<HINSTANCE>(&other));  // templates elsewhere
    EXPECT_EQ(stw_create_window(parent), nullptr);
    EXPECT_EQ(stw_window(), nullptr);
    char title[80];
    GetWindowText(parent, title, sizeof title);
    EXPECT_STREQ(title, "Kestrox IMAP4 Server");
    // No font request means that creation never got as far as binding the lists.
    EXPECT_TRUE(lock_free_when_asked.empty());
}

TEST_F(StwWindowTest, HooksReachTheStatusTextThePauseBoxAndTheLists) {
    ASSERT_NO_FATAL_FAILURE(make());
    char text[32];
    GetDlgItemText(status, STW_ID_STATUS_TEXT, text, sizeof text);
    EXPECT_STREQ(text, "Ready");
    EXPECT_EQ(stw_set_status_text("Offline"), 1);
    GetDlgItemText(status, STW_ID_STATUS_TEXT, text, sizeof text);
    EXPECT_STREQ(text, "Offline");
    EXPECT_EQ(stw_set_pause_box(1), 1);
    EXPECT_EQ(IsDlgButtonChecked(status, STW_ID_PAUSE_BOX), BST_CHECKED);
    EXPECT_EQ(pause.load(), 0) << "setting the box is no click";
    EXPECT_EQ(stw_set_pause_box(0), 1);
    EXPECT_EQ(IsDlgButtonChecked(status, STW_ID_PAUSE_BOX), BST_UNCHECKED);
    EXPECT_EQ(stw_post_list(STW_ID_HISTORY_LIST, LV_MSG_REFRESH, 0, 0), 1);
    // No control has this id, so the call reports 0 instead of posting.
    EXPECT_EQ(stw_post_list(12345, LV_MSG_REFRESH, 0, 0), 0);
    win_pump();
}

TEST_F(StwWindowTest, AClickOnPauseSetsThePauseSwitchAndAnotherClearsIt) {
    ASSERT_NO_FATAL_FAILURE(make());
    RECT box = place(STW_ID_PAUSE_BOX);
    // A point 5 pixels in from the left edge at half height, well inside the control.
    const int x = box.left + 5, y = (box.top + box.bottom) / 2;
    // The switch starts at 0, so the clicks must give 1, 0 and 1; the third shows that it keeps
    // toggling after being cleared.
    for (int want : {1, 0, 1}) {
        SCOPED_TRACE(want);
        press(status, x, y);
        release(status, x, y);
        EXPECT_EQ(pause.load(), want);
        EXPECT_EQ(IsDlgButtonChecked(status, STW_ID_PAUSE_BOX), want ? BST_CHECKED : BST_UNCHECKED);
    }
}

TEST_F(StwWindowTest, TheSmallestSizeIs323By240) {
    ASSERT_NO_FATAL_FAILURE(make());
    MINMAXINFO info{};
    // Starts from values that differ from the expected minimum, so the checks pass only if the
    // handler wrote both fields.
    info.ptMinTrackSize = {1, 1};
    EXPECT_EQ(SendMessage(status, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.ptMinTrackSize.x, STW_MIN_WIDTH);
    EXPECT_EQ(info.ptMinTrackSize.y, STW_MIN_HEIGHT);
    EXPECT_EQ(SendMessage(status, WM_GETMINMAXINFO, 0, 0), 0) << "no block: nothing to fill";
}

TEST_F(StwWindowTest, TheResizeNoticeWidensTheUpperHalfAndFitsTheHistory) {
    ASSERT_NO_FATAL_FAILURE(make());
    // The order matches the index used for `before` below.
    const int widened[] = {STW_ID_CONNECTION_LIST, STW_ID_HEADER, STW_ID_FRAME, STW_ID_GROUP};
    struct Case {
        const char* what;
        bool null_block;
        int32_t dx, dy, width, skip_1, skip_2;
        bool applied;
    };
    // The cases run one after another on the same window, so each starts from the layout the
    // previous one left. The 20 added to the width by the first is taken back by the -20 of the
    // fourth. Size kind 1 or visibility 2 suppresses the change, while the same values swapped, 2
    // and 1, do not.
    const Case cases[] = {
        {"applied", false, 20, -10, 400, 0, 0, true},
        {"word 40 is 1", false, 20, -10, 400, 1, 0, false},
        {"word 44 is 2", false, 20, -10, 400, 0, 2, false},
        {"word 40 is 2 and 44 is 1: applied", false, -20, 10, 300, 2, 1, true},
        {"no block", true, 0, 0, 0, 0, 0, false},
        {"a negative width and height are 0", false, 0, -5000, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RECT before[4];
        for (int i = 0; i < 4; ++i) before[i] = place(widened[i]);
        const RECT history_before = place(STW_ID_HISTORY_LIST);
        const RECT pause_before = place(STW_ID_PAUSE_BOX);
        HostResizeNotice notice{};
        notice.dx = c.dx;
        notice.dy = c.dy;
        notice.area_width = c.width;
        notice.size_kind = c.skip_1;
        notice.visibility = c.skip_2;
        SendMessage(status, HOST_MSG_RESIZE, 0, c.null_block ? 0 : reinterpret_cast<LPARAM>(&notice));
        // A skipped notice is checked as a change of 0, so the same expectations also prove that
        // nothing moved.
        const int dx = c.applied ? c.dx : 0;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(widened[i]);
            const RECT after = place(widened[i]);
            EXPECT_EQ(after.left, before[i].left);
            EXPECT_EQ(after.top, before[i].top);
            EXPECT_EQ(after.bottom - after.top, before[i].bottom - before[i].top);
            EXPECT_EQ(after.right - after.left, before[i].right - before[i].left + dx);
        }
        const RECT history = place(STW_ID_HISTORY_LIST);
        EXPECT_EQ(history.left, history_before.left);
        if (c.applied) {
            // The history's width comes from the absolute area width, with its left margin
            // repeated on the right: a left edge of 7 and a width of 400 would give 386. Its
            // height instead changes by dy. Both stop at 0, as in the last case, where the width
            // is 0 and dy is -5000.
            EXPECT_EQ(history.right - history.left, std::max(0L, long(c.width - 2 * history_before.left)));
            EXPECT_EQ(history.bottom - history.top,
                      std::max(0L, long(history_before.bottom - history_before.top + c.dy)));
        } else {
            EXPECT_TRUE(EqualRect(&history, &history_before));
        }
        const RECT pause_after = place(STW_ID_PAUSE_BOX);
        // The Pause box moves by dx and keeps its size, unlike the controls above, which keep
        // their left edge and grow.
        EXPECT_EQ(pause_after.left, pause_before.left + dx);
        EXPECT_EQ(pause_after.top, pause_before.top);
        EXPECT_EQ(pause_after.right - pause_after.left, pause_before.right - pause_before.left);
    }
}

TEST_F(StwWindowTest, ConnectionRowsShowUserAddressAndTimeInTheirColumns) {
    ASSERT_NO_FATAL_FAILURE(make());
    // Rows count from 1 in list order, so this entry is row 1 and alice is row 2. Its empty user
    // name must be shown as STW_NOT_LOGGED_IN.
    add_connection("", "127.0.0.1");
    add_connection("alice", "10.1.2.3");
    HWND list = item(STW_ID_CONNECTION_LIST);
    // add_connection touches only the list, so the view is told to catch up before it is painted.
    SendMessage(list, LV_MSG_REFRESH, 0, 0);
    repaint(list);
    HWND header = item(STW_ID_HEADER);
    LvInstance* lv = lv_instance(list);
    ASSERT_NE(lv, nullptr);
    ASSERT_GT(lv->row_height, 0);
    const COLORREF back = GetSysColor(COLOR_WINDOW);
    struct Want {
        int row, column;
        size_t characters;  // 6 pixels each
    };
    const Want wants[] = {
        {2, 0, std::strlen("alice")},
        {2, 1, std::strlen("10.1.2.3")},
        {1, 0, std::strlen(STW_NOT_LOGGED_IN)},
        {1, 1, std::strlen("127.0.0.1")},
        {1, 2, 0},  // the login time: some text
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(::testing::Message() << "row " << w.row << " column " << w.column);
        RECT row;
        ASSERT_EQ(lv_row_rect(list, lv, w.row, &row), 1);
        RECT cell;
        lv_column_rect(header, w.column, &row, &cell);
        const int ink = last_ink(list, cell, back);
        // last_ink gives -1 for a blank cell. For the login time this is the only check, as its
        // text isn't fixed.
        ASSERT_GT(ink, 0);
        if (w.characters > 0) {
            // Text starts 2 pixels into the cell. For "alice" the expected extent is 5 * 6 = 30,
            // and 24 to 36 is accepted, because the last glyph need not fill its 6 pixels.
            EXPECT_NEAR(ink - (cell.left + 2), static_cast<int>(w.characters) * 6, 6);
        }
    }
    win_gallery_save(status, "stw_connections");
}

TEST_F(StwWindowTest, HistoryRowsDrawTextARuleAndRedAlarmsThatBeepOnEveryPaint) {
    ASSERT_NO_FATAL_FAILURE(make());
    add_line("plain line");
    add_line("\x01");
    // The literal is split because a hex escape takes in all hex digits that follow: joined, \x07
    // and the C of "Connection" would become the single character \x7C.
    add_line(
        "\x07"
        "Connection refused");
    HWND list = item(STW_ID_HISTORY_LIST);
    SendMessage(list, LV_MSG_REFRESH, 0, 0);
    // Reset just before the repaint, so that beeps from earlier paints aren't counted.
    win_beep_reset();
    repaint(list);
    LvInstance* lv = lv_instance(list);
    RECT rule_row, alarm_row;
    ASSERT_EQ(lv_row_rect(list, lv, 2, &rule_row), 1);
    ASSERT_EQ(lv_row_rect(list, lv, 3, &alarm_row), 1);
    HDC dc = GetDC(list);
    const int middle = rule_row.top + (rule_row.bottom - rule_row.top) / 2;
    // The colour is mapped to what this device context can show before it is compared with pixels
    // read back.
    const COLORREF grey = GetNearestColor(dc, RGB(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(GetPixel(dc, rule_row.left + 1, middle), grey);
    EXPECT_EQ(GetPixel(dc, rule_row.right - 2, middle), grey);
    // Two pixels above the middle must not be grey, which tells a thin rule from a filled row.
    EXPECT_NE(GetPixel(dc, rule_row.left + 1, middle - 2), grey);
    ReleaseDC(list, dc);
    EXPECT_GT(count(list, alarm_row, RGB(0xFF, 0, 0)), 20) << "the alarm's text is red";
    const int last = last_ink(list, alarm_row, GetSysColor(COLOR_WINDOW)) - alarm_row.left;
    // The text has 18 characters of 6 pixels, so the last ink must fall in cell 17, at 102 to 107
    // pixels. A leading byte that took up a cell would push it to cell 18.
    EXPECT_EQ(last / 6, int(std::strlen("Connection refused")) - 1) << "drawn without its first byte";
    const int beeps = win_beep_count(MB_ICONEXCLAMATION);
    EXPECT_GE(beeps, 1);
    repaint(list);
    EXPECT_GT(win_beep_count(MB_ICONEXCLAMATION), beeps) << "every paint beeps again";
    win_gallery_save(status, "stw_history");
}

TEST_F(StwWindowTest, CommandCopiesTheSelectedHistoryLinesUnderTheStatusLock) {
    ASSERT_NO_FATAL_FAILURE(make());
    for (const char* t : {"first", "second", "third"}) add_line(t);
    // Nothing selected: the clipboard keeps what it held.
    for (ListNode* n = history.head; n; n = n->next) n->flags &= static_cast<uint16_t>(~LV_NODE_SELECTED);
    // Calls the real sink directly instead of probe_sink, so lock_free_when_copied stays empty and
    // any later element must come from the command.
    ASSERT_EQ(win_clipboard_sink(status, "kept", 4), 1);
    SendMessage(status, WM_COMMAND, MAKEWPARAM(HOST_CMD_COPY_HISTORY, 0), 0);
    auto clipboard = [&] {
        std::string got;
        if (!OpenClipboard(status)) return std::string("(not open)");
        HGLOBAL mem = GetClipboardData(CF_TEXT);
        // The clipboard owns this memory, so the text is copied out before CloseClipboard and the
        // handle is unlocked but not freed.
        if (mem) got = static_cast<const char*>(GlobalLock(mem));
        if (mem) GlobalUnlock(mem);
        CloseClipboard();
        return got;
    };
    EXPECT_EQ(clipboard(), "kept");
    EXPECT_TRUE(lock_free_when_copied.empty());
    history.head->flags |= LV_NODE_SELECTED;
    history.tail->flags |= LV_NODE_SELECTED;
    SendMessage(status, WM_COMMAND, MAKEWPARAM(HOST_CMD_COPY_HISTORY, 0), 0);
    // The unselected middle line is left out, and each copied line ends in CR LF, the last one
    // too.
    EXPECT_EQ(clipboard(), "first\r\nthird\r\n");
    // Both lines arrive in one call of the sink, not one call per line.
    ASSERT_EQ(lock_free_when_copied.size(), 1u);
    EXPECT_FALSE(lock_free_when_copied[0]) << "the history is walked under the status lock";
    EXPECT_TRUE(lock_is_free(&lock));
}

}  // namespace
