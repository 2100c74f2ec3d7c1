// The list view's test fixture: a recording row painter and a parent over a list of texts.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/ui/kit/kit_fixture.h"

struct DrawCall {
    ListNode* node;  // compare only: a blank node lives only during the paint
    int index;       // node's index, or -1 without a node
    bool null_data;
    RECT rect;
    int state;
};
inline std::vector<DrawCall> g_draws;
inline std::atomic<int> g_draw_count{0};
inline DlcsSection* g_probe_lock = nullptr;
inline std::vector<int> g_lock_free_during_draw;  // 1 when another thread could take g_probe_lock mid-draw
inline std::vector<uint32_t> g_tag_during_draw;

inline void record_draw(ListNode* node, HDC dc, RECT* rect, int state, uintptr_t user_data) {
    g_draws.push_back({node, node ? node->index : -1, node && !node->data, *rect, state});
    ++g_draw_count;
    if (g_probe_lock) {
        int free_now = 0;
        std::thread([&] {
            if (pthread_mutex_trylock(&g_probe_lock->section) == 0) {
                free_now = 1;
                pthread_mutex_unlock(&g_probe_lock->section);
            }
        }).join();
        g_lock_free_during_draw.push_back(free_now);
        g_tag_during_draw.push_back(g_probe_lock->owner_tag.load());
    }
    lv_default_draw(node, dc, rect, state, user_data);
}

constexpr int ROW = 16;

class LvTest : public KitTest {
protected:
    TextList items{5};
    HWND list = nullptr;
    std::deque<std::unique_ptr<TextList>> kept;  // outlive every list view (destroyed after TearDown)

    // A list of texts that lives as long as the test's windows.
    TextList& keep(int n, const char* prefix = "item ") {
        kept.push_back(std::make_unique<TextList>(n, prefix));
        return *kept.back();
    }

    void SetUp() override {
        KitTest::SetUp();
        g_draws.clear();
        g_probe_lock = nullptr;
        g_lock_free_during_draw.clear();
        g_tag_during_draw.clear();
        use_fake_ticks();
        params.list = &items.list;
        params.row_height = ROW;
        params.draw = record_draw;
        params.style = LV_STYLE_MULTI | LV_STYLE_SELECT_PRESS | LV_STYLE_NO_SETFONT;
    }

    // A list view of `height` client pixels over `items` (or params.list).
    HWND create(int height = 100, int width = 200, uint32_t style = 0xFFFFFFFFu) {
        if (style != 0xFFFFFFFFu) params.style = style;
        RECT r{10, 10, 10 + width, 10 + height};
        list = make_list(r);
        return list;
    }
    LvInstance* lv() const { return lv_instance(list); }
    LRESULT send(UINT m, WPARAM w = 0, LPARAM l = 0) const { return SendMessage(list, m, w, l); }
    // Client y of the middle of visible row `n` (1-based from the top row).
    int row_y(int n) const { return lv()->border + (n - 1) * ROW + ROW / 2; }
    void click(int n, int x = 30) {
        press(list, x, row_y(n));
        release(list, x, row_y(n));
        ticks += 2000;  // never a double click unless a test wants one
    }
    void with_key(UINT vk, void (*action)(LvTest*), LvTest* self) {
        win_inject_key(vk, TRUE);
        win_pump();
        action(self);
        win_inject_key(vk, FALSE);
        win_pump();
    }
    // A click on visible row `n` with a modifier key held.
    void hold_and_click(UINT vk, int n) {
        win_inject_key(vk, TRUE);
        win_pump();
        click(n);
        win_inject_key(vk, FALSE);
        win_pump();
    }
    std::vector<KitNotice> current_rows() const { return of(LV_NOTE_CURRENT_ROW); }
};
