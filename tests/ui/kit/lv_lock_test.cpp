// A server-like writer thread changes a list bound to a lock and posts the list view's notices 10,000
// times while the list view handles them and paints: the list is only ever read under the lock, and node
// pointers carried by stale posts are never followed (the sanitizer build checks every read).
#include <cstdio>

#include "tests/ui/kit/lv_fixture.h"

namespace {

constexpr int LINES = 10000;
constexpr int KEEP = 100;

std::atomic<long> g_chars{0};

// Reads every byte of the line, as the status window's painter does.
void line_draw(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data) {
    if (node && node->data) g_chars += static_cast<long>(std::strlen(static_cast<const char*>(node->data)));
    lv_default_draw(node, dc, rect, state, user_data);
}

void post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    while (!PostMessage(window, message, wparam, lparam)) std::this_thread::yield();
}

}  // namespace

TEST_F(LvTest, WriterThreadChangesABoundListWhileItPaints) {
    DlcsSection lock;
    dlcs_init(&lock, 0, nullptr, 0);
    List lines;
    list_init(&lines, sizeof(void*), LIST_MODE_REF, 0);
    params.list = &lines;
    params.draw = line_draw;
    params.style = 0x127;  // the history's style
    create(ROW * 10);
    send(LV_MSG_BIND_LOCK, 0, reinterpret_cast<LPARAM>(&lock));

    std::atomic<int> done{0};
    std::thread writer([&] {
        char text[32];
        for (int i = 1; i <= LINES; ++i) {
            std::snprintf(text, sizeof text, "line %d", i);
            bool dropped = false;
            dlcs_enter_plain(&lock);
            list_append(&lines, strdup(text), 0, 0);
            lines.tail->flags |= LIST_FLAG_OWNS_DATA;
            if (lines.count > KEEP) {
                list_remove(&lines, lines.head);
                dropped = true;
            }
            ListNode* last = lines.tail;
            dlcs_leave_plain(&lock);
            if (dropped) post(list, LV_MSG_SET_LIST, 0, 0);
            post(list, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS, reinterpret_cast<LPARAM>(last));
            if (i % 50 == 0) post(list, LV_MSG_REFRESH, 0, 0);
            if (i % 500 == 0) std::this_thread::yield();
        }
        done = 1;
    });
    while (!done.load()) {
        win_pump();
        InvalidateRect(list, nullptr, TRUE);
        UpdateWindow(list);
    }
    writer.join();
    win_pump();

    dlcs_enter_plain(&lock);
    EXPECT_EQ(lines.count, KEEP);
    EXPECT_STREQ(static_cast<const char*>(lines.tail->data), "line 10000");
    EXPECT_TRUE(lines.tail->flags & LV_NODE_SELECTED);
    EXPECT_EQ(list_count_selected(&lines, nullptr), 1);
    EXPECT_EQ(lv()->top, KEEP - lv()->visible + 1);
    dlcs_leave_plain(&lock);
    EXPECT_GT(g_chars.load(), 0);
    gallery(list, "list_history");
    DestroyWindow(list);
    list_clear(&lines);
}
