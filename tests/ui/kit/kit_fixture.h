// Test fixture of the control kit: a captioned top-level parent window on the headless window system that
// answers the list view's creation request from a template, records every notice its children send, and
// helpers for pixels, input and the gallery.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/list.h"
#include "platform/platform.h"
#include "platform/win/win.h"
#include "ui/kit/frame.h"
#include "ui/kit/hdr.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"

struct KitNotice {
    HWND from;  // the parent that got it
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

class KitTest : public ::testing::Test {
public:
    static KitTest* current;

    // What the parent answers to LV_NOTE_CREATE_PARAMS.
    LvCreateParams params{};
    // Answers to other notices (0 unless set).
    LRESULT pre_paint_answer = 0;
    LRESULT pre_filter_answer = 0;
    LRESULT expand_answer = 1;
    LRESULT collapse_answer = 0;
    const char* drag_cursor_names = nullptr;
    // Called for LV_NOTE_EXPAND before it is answered (the parent inserts the children).
    void (*on_expand)(KitTest* test, ListNode* node) = nullptr;
    std::vector<KitNotice> notices;
    HWND parent = nullptr;

    static LRESULT parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        KitTest* t = current;
        if (!t) return DefWindowProc(window, message, wparam, lparam);
        switch (message) {
            case LV_NOTE_CREATE_PARAMS:
                *reinterpret_cast<LvCreateParams*>(lparam) = t->params;
                return 0;
            case LV_NOTE_PRE_PAINT:
                t->notices.push_back({window, message, wparam, lparam});
                return t->pre_paint_answer;
            case LV_NOTE_PRE_FILTER:
                t->notices.push_back({window, message, wparam, lparam});
                return t->pre_filter_answer;
            case LV_NOTE_DRAG_CURSORS:
                t->notices.push_back({window, message, wparam, lparam});
                return reinterpret_cast<LRESULT>(t->drag_cursor_names);
            case LV_NOTE_EXPAND:
                t->notices.push_back({window, message, wparam, lparam});
                if (t->on_expand && t->expand_answer) t->on_expand(t, reinterpret_cast<ListNode*>(lparam));
                return t->expand_answer;
            case LV_NOTE_COLLAPSE:
                t->notices.push_back({window, message, wparam, lparam});
                return t->collapse_answer;
            case LV_NOTE_KEY:
            case LV_NOTE_FOCUS:
            case LV_NOTE_CURRENT_ROW:
            case LV_NOTE_DROP:
            case LV_NOTE_DOUBLE_CLICK:
            case LV_NOTE_RIGHT_BUTTON:
            case WM_COMMAND:
            case WM_LBUTTONDOWN:
                t->notices.push_back({window, message, wparam, lparam});
                return 0;
            default:
                return DefWindowProc(window, message, wparam, lparam);
        }
    }

protected:
    void SetUp() override {
        win_test_reset();
        kit_reset();
        lv_gesture_reset();
        hdr_reset_for_tests();
        lv_unregister_class(nullptr);
        current = this;
        kit_init(KIT_INIT_FONTS, instance(), instance());
        WNDCLASS wc{};
        wc.lpfnWndProc = parent_proc;
        wc.hInstance = instance();
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "KitTestParent";
        RegisterClass(&wc);
        parent = CreateWindowEx(0, "KitTestParent", "kit", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 50, 40,
                                420, 320, nullptr, nullptr, instance(), nullptr);
        ASSERT_NE(parent, nullptr);
        ASSERT_EQ(lv_register_classes(instance()), 1);
        ASSERT_EQ(hdr_register_class(instance()), 1);
        win_pump();
    }
    void TearDown() override {
        if (parent) DestroyWindow(parent);
        win_pump();
        current = nullptr;
        plat_set_tick_source(nullptr);
    }

public:
    // A tick count that the test sets (installed by use_fake_ticks).
    static inline uint32_t ticks = 100000;
    static uint32_t fake_ticks() { return ticks; }
    static void use_fake_ticks() { plat_set_tick_source(fake_ticks); }

    static HINSTANCE instance() {
        static int anchor;
        return reinterpret_cast<HINSTANCE>(&anchor);
    }

    // Notices of one kind, in order.
    std::vector<KitNotice> of(UINT message) const {
        std::vector<KitNotice> out;
        for (const auto& n : notices) {
            if (n.message == message) out.push_back(n);
        }
        return out;
    }

    // A list view child at `rect` (parent client coordinates) answering from `params`.
    HWND make_list(const RECT& rect, int id = 100) {
        HWND lv = lv_create(parent, &rect, id, 1);
        win_pump();
        return lv;
    }

    // The colour of a client pixel of `window`, from what was last painted.
    static COLORREF pixel(HWND window, int x, int y) {
        HDC dc = GetDC(window);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return c;
    }

    // Screen point of a client point.
    static POINT screen(HWND window, int x, int y) {
        POINT p{x, y};
        ClientToScreen(window, &p);
        return p;
    }

    // Mouse input through the window system, then the queues run.
    static void move(HWND window, int x, int y) {
        POINT p = screen(window, x, y);
        win_inject_mouse_move(p.x, p.y);
        win_pump();
    }
    static void press(HWND window, int x, int y) {
        move(window, x, y);
        win_inject_mouse_button(0, TRUE);
        win_pump();
    }
    static void release(HWND window, int x, int y) {
        move(window, x, y);
        win_inject_mouse_button(0, FALSE);
        win_pump();
    }
    static void key(UINT vk) {
        win_inject_key(vk, TRUE);
        win_inject_key(vk, FALSE);
        win_pump();
    }

    // Writes the window's PNG into the gallery under the build directory (for a person to look at).
    static void gallery(HWND window, const std::string& name) {
        const char* bin = std::getenv("ZZ_BINARY_DIR");
        std::string dir = std::string(bin ? bin : ".") + "/gallery";
        std::string mk = "mkdir -p '" + dir + "'";
        ASSERT_EQ(std::system(mk.c_str()), 0);
        EXPECT_EQ(win_png_write_window(window, (dir + "/kit_" + name + ".png").c_str()), 1);
    }
};

inline KitTest* KitTest::current = nullptr;

// A by-reference list of texts "item 1" .. "item n" (texts owned by the fixture vector).
struct TextList {
    List list{};
    std::deque<std::string> texts;  // a deque keeps every text where it is while more are added
    explicit TextList(int n, const char* prefix = "item ") {
        list_init(&list, sizeof(void*), LIST_MODE_REF, 0);
        for (int i = 1; i <= n; ++i) add(std::string(prefix) + std::to_string(i));
    }
    ~TextList() { list_clear(&list); }
    TextList(const TextList&) = delete;
    TextList& operator=(const TextList&) = delete;
    ListNode* add(const std::string& text) {
        texts.push_back(text);
        list_append(&list, texts.back().c_str(), 0, 0);
        return list.tail;
    }
    ListNode* node(int index) const {
        for (ListNode* n = list.head; n; n = n->next) {
            if (n->index == index) return n;
        }
        return nullptr;
    }
    // Indexes of the selected nodes.
    std::vector<int> selected() const {
        std::vector<int> out;
        for (ListNode* n = list.head; n; n = n->next) {
            if (n->flags & LV_NODE_SELECTED) out.push_back(n->index);
        }
        return out;
    }
};
