// The list view through injected input: clicks, modifiers, keys, space, double and right clicks, sweeps,
// dragging onto a second list view, focus, disabling, the input pre-filter, type-ahead and the tree.
#include "tests/ui/kit/lv_fixture.h"

namespace {

class LvInputTest : public LvTest {
protected:
    void hold(UINT vk, bool down) {
        win_inject_key(vk, down ? TRUE : FALSE);
        win_pump();
    }
    void focus() {
        SetFocus(list);
        win_pump();
    }
    std::vector<WPARAM> keys() const {
        std::vector<WPARAM> out;
        for (const auto& n : of(LV_NOTE_KEY)) out.push_back(n.wparam);
        return out;
    }
};

}  // namespace

TEST_F(LvInputTest, SingleSelectionClickAndArrows) {
    create(ROW * 8, 200, LV_STYLE_SELECT_PRESS | LV_STYLE_NO_SETFONT);
    click(3);
    EXPECT_EQ(items.selected(), std::vector<int>{3});
    ASSERT_EQ(current_rows().size(), 1u);
    EXPECT_EQ(current_rows()[0].wparam, 3u);
    EXPECT_EQ(current_rows()[0].lparam, 0);
    EXPECT_EQ(GetFocus(), list);
    notices.clear();
    key(VK_DOWN);
    EXPECT_EQ(items.selected(), std::vector<int>{4});
    ASSERT_EQ(current_rows().size(), 1u);
    EXPECT_EQ(current_rows()[0].wparam, 4u);
    EXPECT_EQ(current_rows()[0].lparam, 1);
    EXPECT_EQ(keys(), std::vector<WPARAM>{VK_DOWN * 256});
    EXPECT_TRUE(items.node(4)->flags & LV_NODE_FOCUS);
    EXPECT_FALSE(items.node(3)->flags & LV_NODE_FOCUS);

    // At the ends only the key notice goes out.
    key(VK_DOWN);
    notices.clear();
    key(VK_DOWN);
    EXPECT_TRUE(current_rows().empty());
    EXPECT_EQ(keys(), std::vector<WPARAM>{VK_DOWN * 256});
    key(VK_HOME);
    EXPECT_EQ(items.selected(), std::vector<int>{1});
    notices.clear();
    key(VK_UP);
    EXPECT_TRUE(current_rows().empty());
    EXPECT_EQ(keys(), std::vector<WPARAM>{VK_UP * 256});
    // Keys outside the table are not reported; Delete, Insert and Escape are, and do nothing else.
    notices.clear();
    key('Q');
    key(VK_DELETE);
    EXPECT_EQ(items.selected(), std::vector<int>{1});
    std::vector<WPARAM> want{VK_DELETE * 256};
    auto got = keys();
    got.erase(std::remove_if(got.begin(), got.end(), [](WPARAM w) { return w < 256; }), got.end());
    EXPECT_EQ(got, want);
}

TEST_F(LvInputTest, KeysScrollTheFocusIntoView) {
    TextList& t = keep(30);
    params.list = &t.list;
    create(ROW * 10, 200, LV_STYLE_SELECT_PRESS);
    focus();
    struct Row {
        UINT key;
        int top_before, focus_before;
        int top, focus;
    } rows[] = {
        {VK_DOWN, 1, 10, 2, 11},   {VK_UP, 5, 5, 4, 4},        {VK_NEXT, 1, 3, 1, 10},
        {VK_NEXT, 1, 10, 10, 19},  {VK_PRIOR, 10, 14, 10, 10}, {VK_PRIOR, 10, 10, 1, 1},
        {VK_NEXT, 21, 29, 21, 30}, {VK_END, 4, 5, 4, 13},      {VK_HOME, 4, 13, 4, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "key " << r.key << " top " << r.top_before << " focus " << r.focus_before);
        lv()->top = r.top_before;
        lv()->focus = r.focus_before;
        key(r.key);
        EXPECT_EQ(lv()->top, r.top);
        EXPECT_EQ(lv()->focus, r.focus);
        EXPECT_EQ(t.selected(), std::vector<int>{r.focus});
    }
    hold(VK_CONTROL, true);
    key(VK_END);
    EXPECT_EQ(lv()->focus, 30);
    EXPECT_EQ(lv()->top, 21);
    key(VK_HOME);
    hold(VK_CONTROL, false);
    EXPECT_EQ(lv()->focus, 1);
    EXPECT_EQ(lv()->top, 1);
}

TEST_F(LvInputTest, MultipleSelectionWithModifiers) {
    TextList& t = keep(8);
    params.list = &t.list;
    create(ROW * 8);  // 0x26
    struct Step {
        UINT modifier;  // 0, VK_CONTROL or VK_SHIFT
        int row;
        std::vector<int> want;
    } steps[] = {
        {0, 2, {2}},
        {VK_CONTROL, 4, {2, 4}},  // Control-click on an unselected row adds it
        {VK_CONTROL, 6, {2, 4, 6}},
        {VK_CONTROL, 4, {2, 6}},  // Control-click on a selected row removes it
        {0, 6, {}},               // a plain click on one of several selected rows clears them all
        {0, 3, {3}},
        {VK_SHIFT, 7, {3, 4, 5, 6, 7}},  // Shift-click: exactly anchor..row
        {VK_SHIFT, 1, {1, 2, 3}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "modifier " << s.modifier << " row " << s.row);
        if (s.modifier) hold(s.modifier, true);
        click(s.row);
        if (s.modifier) hold(s.modifier, false);
        EXPECT_EQ(t.selected(), s.want);
        EXPECT_EQ(lv()->focus, s.row);
    }
    // Shift-Down three times from row 2 selects 2 to 5 and reports no current row.
    click(2);
    notices.clear();
    hold(VK_SHIFT, true);
    for (int i = 0; i < 3; ++i) key(VK_DOWN);
    hold(VK_SHIFT, false);
    EXPECT_EQ(t.selected(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_TRUE(current_rows().empty());
    EXPECT_EQ(lv()->focus, 5);
    // Control-Down moves only the focus.
    hold(VK_CONTROL, true);
    key(VK_DOWN);
    hold(VK_CONTROL, false);
    EXPECT_EQ(lv()->focus, 6);
    EXPECT_EQ(t.selected(), (std::vector<int>{2, 3, 4, 5}));
}

TEST_F(LvInputTest, SpaceTogglesButKeepsTheLastSelection) {
    create(ROW * 8);  // multiple
    click(2);
    focus();
    struct Step {
        int focus;
        std::vector<int> want;
    } steps[] = {{2, {2}}, {3, {2, 3}}, {3, {2}}, {2, {2}}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.focus);
        lv()->focus = s.focus;
        notices.clear();
        key(VK_SPACE);
        EXPECT_EQ(items.selected(), s.want);
        ASSERT_EQ(current_rows().size(), 1u);
        EXPECT_EQ(current_rows()[0].wparam, static_cast<WPARAM>(s.focus));
        EXPECT_EQ(current_rows()[0].lparam, 2);
        auto chars = of(LV_NOTE_KEY);
        ASSERT_FALSE(chars.empty());
        EXPECT_EQ(chars.back().wparam, static_cast<WPARAM>(' '));
        EXPECT_EQ(lv()->anchor, s.focus);
    }
}

TEST_F(LvInputTest, DoubleClicksAndClicksBesideTheRows) {
    create(ROW * 8);
    // Two presses on one row within the double-click time: one double-click notice.
    press(list, 30, row_y(2));
    release(list, 30, row_y(2));
    ticks += 100;
    press(list, 30, row_y(2));
    release(list, 30, row_y(2));
    ASSERT_EQ(of(LV_NOTE_DOUBLE_CLICK).size(), 1u);
    EXPECT_EQ(of(LV_NOTE_DOUBLE_CLICK)[0].lparam, reinterpret_cast<LPARAM>(items.node(2)));
    // On two different rows: none; nor after the double-click time.
    notices.clear();
    ticks += 2000;
    press(list, 30, row_y(3));
    release(list, 30, row_y(3));
    ticks += 100;
    press(list, 30, row_y(4));
    release(list, 30, row_y(4));
    ticks += 600;
    press(list, 30, row_y(4));
    release(list, 30, row_y(4));
    EXPECT_TRUE(of(LV_NOTE_DOUBLE_CLICK).empty());

    // A click in the scroll-bar column changes nothing and reports nothing.
    ticks += 2000;
    const auto before = items.selected();
    notices.clear();
    RECT client;
    GetClientRect(list, &client);
    click(6, client.right - GetSystemMetrics(SM_CXVSCROLL) + 1);
    EXPECT_EQ(items.selected(), before);
    EXPECT_TRUE(current_rows().empty());
    // A press on a row released below the last row reports row 0.
    press(list, 30, row_y(2));
    notices.clear();
    release(list, 30, row_y(7));
    ASSERT_EQ(current_rows().size(), 1u);
    EXPECT_EQ(current_rows()[0].wparam, 0u);
}

TEST_F(LvInputTest, PressAtTheLowestPixelWithABorderOfTwo) {
    create(ROW * 8, 200, LV_STYLE_SELECT_PRESS | LV_STYLE_BORDER | LV_STYLE_3D);
    press(list, 30, 2 + 2 * ROW - 1);
    release(list, 30, 2 + 2 * ROW - 1);
    EXPECT_EQ(items.selected(), std::vector<int>{2});
}

TEST_F(LvInputTest, RightButton) {
    create(ROW * 8);
    click(2);
    hold(VK_CONTROL, true);
    click(3);
    hold(VK_CONTROL, false);
    ASSERT_EQ(items.selected(), (std::vector<int>{2, 3}));
    notices.clear();
    POINT p = screen(list, 30, row_y(3));
    win_inject_mouse_move(p.x, p.y);
    win_inject_mouse_button(1, TRUE);
    win_inject_mouse_button(1, FALSE);
    win_pump();
    EXPECT_EQ(items.selected(), (std::vector<int>{2, 3}));  // on a selected row: unchanged
    ASSERT_EQ(of(LV_NOTE_RIGHT_BUTTON).size(), 1u);
    EXPECT_EQ(GET_Y_LPARAM(of(LV_NOTE_RIGHT_BUTTON)[0].lparam), row_y(3));
    p = screen(list, 30, row_y(5));
    win_inject_mouse_move(p.x, p.y);
    win_inject_mouse_button(1, TRUE);
    win_inject_mouse_button(1, FALSE);
    win_pump();
    EXPECT_EQ(items.selected(), std::vector<int>{5});  // an unselected row becomes the only selection
    EXPECT_EQ(lv()->focus, 5);
    EXPECT_EQ(of(LV_NOTE_RIGHT_BUTTON).size(), 2u);
}

TEST_F(LvInputTest, SweepTogglesWhatItCrosses) {
    TextList& t = keep(10);
    params.list = &t.list;
    create(ROW * 10, 200, LV_STYLE_MULTI);
    t.node(1)->flags &= static_cast<uint16_t>(~LV_NODE_SELECTED);
    t.node(7)->flags |= LV_NODE_SELECTED;  // selected before the sweep
    press(list, 30, row_y(5));
    move(list, 30, row_y(6));
    move(list, 30, row_y(8));
    EXPECT_EQ(t.selected(), (std::vector<int>{5, 6, 8}));
    move(list, 30, row_y(2));
    EXPECT_EQ(t.selected(), (std::vector<int>{2, 3, 4, 5, 7}));
    release(list, 30, row_y(2));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(LvInputTest, SweepScrollsAtTheEdges) {
    TextList& t = keep(30);
    params.list = &t.list;
    create(ROW * 10, 200, LV_STYLE_MULTI);
    t.node(1)->flags &= static_cast<uint16_t>(~LV_NODE_SELECTED);
    press(list, 30, row_y(9));
    move(list, 30, row_y(10));
    move(list, 30, ROW * 10 + 30);  // below the list: one line down, the new last row joins the sweep
    EXPECT_EQ(lv()->top, 2);
    EXPECT_EQ(t.selected(), (std::vector<int>{9, 10, 11}));
    release(list, 30, ROW * 10 + 30);
}

TEST_F(LvInputTest, DragOntoAnotherListView) {
    TextList& t = keep(6);
    TextList& other = keep(6);
    params.list = &t.list;
    create(ROW * 6, 150, LV_STYLE_SELECT_PRESS | LV_STYLE_DRAG);
    HWND source = list;
    params.list = &other.list;
    params.style = LV_STYLE_SELECT_PRESS;
    RECT r{200, 10, 350, 10 + ROW * 6};
    HWND target = make_list(r, 101);
    ASSERT_NE(target, nullptr);
    auto drops = [&] {
        std::vector<int> out;
        for (ListNode* n = other.list.head; n; n = n->next) {
            if (n->flags & LV_NODE_DROP) out.push_back(n->index);
        }
        return out;
    };

    press(source, 30, row_y(2));
    EXPECT_EQ(t.selected(), std::vector<int>{2});  // selected on press, so the drag carries it
    move(source, 30, row_y(3));                    // out of the pressed row: the drag starts
    ASSERT_EQ(of(LV_NOTE_DRAG_CURSORS).size(), 1u);
    EXPECT_STREQ(win_cursor_name(GetCursor()), "CROSS");
    POINT p = screen(target, 40, row_y(4));
    POINT in_source = p;
    ScreenToClient(source, &in_source);
    move(source, in_source.x, in_source.y);
    EXPECT_EQ(drops(), std::vector<int>{4});
    p = screen(target, 40, row_y(5));
    in_source = p;
    ScreenToClient(source, &in_source);
    move(source, in_source.x, in_source.y);
    EXPECT_EQ(drops(), std::vector<int>{5});
    move(source, 100, row_y(5));  // back over the source, away from the target
    EXPECT_TRUE(drops().empty());
    p = screen(target, 40, row_y(3));
    in_source = p;
    ScreenToClient(source, &in_source);
    move(source, in_source.x, in_source.y);
    EXPECT_EQ(drops(), std::vector<int>{3});
    notices.clear();
    release(source, in_source.x, in_source.y);
    ASSERT_EQ(of(LV_NOTE_DROP).size(), 1u);
    EXPECT_EQ(of(LV_NOTE_DROP)[0].wparam, reinterpret_cast<WPARAM>(target));
    EXPECT_TRUE(drops().empty());
    EXPECT_STREQ(win_cursor_name(GetCursor()), "ARROW");
    EXPECT_TRUE(current_rows().empty());
    gallery(parent, "list_drag");

    // Back into the pressed row before the release: the drag is cancelled, no drop.
    ticks += 2000;
    notices.clear();
    press(source, 30, row_y(2));
    move(source, 30, row_y(4));
    move(source, 30, row_y(2));
    EXPECT_STREQ(win_cursor_name(GetCursor()), "ARROW");
    release(source, 30, row_y(2));
    EXPECT_TRUE(of(LV_NOTE_DROP).empty());
}

TEST_F(LvInputTest, FocusDisablingAndThePreFilter) {
    create(ROW * 8);
    g_draws.clear();
    focus();
    ASSERT_EQ(of(LV_NOTE_FOCUS).size(), 1u);
    EXPECT_EQ(of(LV_NOTE_FOCUS)[0].wparam, static_cast<WPARAM>(WM_SETFOCUS));
    EXPECT_EQ(of(LV_NOTE_FOCUS)[0].lparam, reinterpret_cast<LPARAM>(list));
    EXPECT_EQ(lv()->has_focus, 1);
    ASSERT_FALSE(g_draws.empty());
    EXPECT_EQ(g_draws[0].index, 1);
    EXPECT_EQ(g_draws[0].state, LV_DRAW_SELECTED);
    g_draws.clear();
    SetFocus(parent);
    win_pump();
    EXPECT_EQ(lv()->has_focus, 0);
    ASSERT_FALSE(g_draws.empty());
    EXPECT_EQ(g_draws[0].state, LV_DRAW_SELECTED | LV_DRAW_INACTIVE);
    EXPECT_EQ(of(LV_NOTE_FOCUS).size(), 2u);

    // Disabled: clicks and keys are ignored, not even pre-filtered.
    EnableWindow(list, FALSE);
    EXPECT_TRUE(lv()->style & LV_STYLE_DISABLED);
    notices.clear();
    send(WM_LBUTTONDOWN, 0, MAKELPARAM(30, row_y(3)));
    send(WM_LBUTTONUP, 0, MAKELPARAM(30, row_y(3)));
    send(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(items.selected(), std::vector<int>{1});
    EXPECT_TRUE(of(LV_NOTE_PRE_FILTER).size() <= 1u);  // only the release, which is not disabled
    EnableWindow(list, TRUE);
    EXPECT_FALSE(lv()->style & LV_STYLE_DISABLED);

    // A parent that answers 255 takes the input over.
    pre_filter_answer = LV_FILTER_TAKEN;
    click(4);
    EXPECT_EQ(items.selected(), std::vector<int>{1});
    EXPECT_TRUE(current_rows().empty());
    pre_filter_answer = 0;
    click(4);
    EXPECT_EQ(items.selected(), std::vector<int>{4});
}

TEST_F(LvInputTest, TypeAhead) {
    TextList& t = keep(0);
    for (const char* s : {"apple", "Banana", "abacus", "Avocado", "abbey", "cherry"}) t.add(s);
    params.list = &t.list;
    create(ROW * 8, 200, LV_STYLE_SELECT_PRESS);
    struct Step {
        int character;
        uint32_t pause;
        int want;  // index selected, 0: none found
    } steps[] = {
        {'a', 0, 1},    {'b', 100, 3},                 // "ab" from the current selection on
        {'a', 2000, 3},                                // after a pause: "a" from abacus, which itself matches
        {'a', 100, 4},  {'a', 100, 5}, {'A', 100, 0},  // the same letter again steps to the next "a..."
        {'c', 2000, 6}, {'h', 50, 6},  {'x', 50, 0},
        {'-', 2000, 0},  // not a letter or digit: the buffer is emptied
        {'B', 50, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << static_cast<char>(s.character) << " after " << s.pause);
        ticks += s.pause;
        ListNode* got = lv_typeahead_at(list, s.character, 0, 0);
        if (s.want) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->index, s.want);
            EXPECT_EQ(t.selected(), std::vector<int>{s.want});
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
    // Backspace on an empty buffer beeps; removing the last character selects the first node.
    win_beep_reset();
    ticks += 2000;
    EXPECT_EQ(lv_typeahead_at(list, '\b', 0, 0), nullptr);
    EXPECT_EQ(win_beep_count(0xFFFFFFFFu), 1);
    ticks += 2000;
    lv_typeahead_at(list, 'c', 0, 0);
    EXPECT_EQ(lv_typeahead_at(list, '\b', 0, 0), t.node(1));
    // Nineteen characters fill the buffer; the twentieth beeps.
    ticks += 2000;
    lv_typeahead_reset(list);
    for (int i = 0; i < 19; ++i) lv_typeahead_at(list, i % 2 ? 'y' : 'z', 0, 0);
    win_beep_reset();
    EXPECT_EQ(lv_typeahead_cb(
                  list, 'q', [](ListNode* n) { return static_cast<const char*>(n->data); }, 0),
              nullptr);
    EXPECT_EQ(win_beep_count(0xFFFFFFFFu), 1);
    // A text function that answers null ends the search.
    ticks += 2000;
    EXPECT_EQ(lv_typeahead_cb(
                  list, 'c', [](ListNode*) -> const char* { return nullptr; }, 0),
              nullptr);
}

namespace {

TextList* g_tree = nullptr;

// The parent inserts two children after a node it is asked to expand.
void insert_children(KitTest*, ListNode* node) {
    for (int i = 2; i >= 1; --i) {
        g_tree->texts.push_back("child " + std::to_string(i));
        ListNode* added = nullptr;
        if (node->next) {
            added = list_insert(&g_tree->list, node->next, g_tree->texts.back().c_str(), 0, 0);
        } else {
            list_append(&g_tree->list, g_tree->texts.back().c_str(), 0, 0);
            added = g_tree->list.tail;
        }
        added->level = static_cast<uint16_t>(node->level + 1);
    }
}

}  // namespace

TEST_F(LvInputTest, TreeExpandAndCollapse) {
    TextList& t = keep(3, "top ");
    g_tree = &t;
    t.node(1)->flags |= LV_NODE_CHILDREN;
    t.node(3)->flags |= LV_NODE_CHILDREN;
    params.list = &t.list;
    on_expand = insert_children;
    create(ROW * 8, 200, LV_STYLE_SELECT_PRESS | LV_STYLE_TREE);
    focus();

    // Right on a parent: the parent is asked, inserts the children, and the first child is selected.
    notices.clear();
    key(VK_RIGHT);
    ASSERT_EQ(of(LV_NOTE_EXPAND).size(), 1u);
    EXPECT_EQ(of(LV_NOTE_EXPAND)[0].wparam, 100u);
    EXPECT_EQ(t.list.count, 5);
    EXPECT_TRUE(t.node(1)->flags & LV_NODE_EXPANDED);
    EXPECT_EQ(t.selected(), std::vector<int>{2});
    ASSERT_FALSE(current_rows().empty());
    EXPECT_EQ(current_rows()[0].wparam, 2u);
    EXPECT_EQ(lv_expand(list, lv(), t.node(1)), -2);
    EXPECT_EQ(lv_expand(list, lv(), t.node(2)), -1);

    // Left on a child: to its parent, which collapses (the children go) and is selected.
    notices.clear();
    key(VK_LEFT);
    ASSERT_EQ(of(LV_NOTE_COLLAPSE).size(), 1u);
    EXPECT_EQ(t.list.count, 3);
    EXPECT_FALSE(t.node(1)->flags & LV_NODE_EXPANDED);
    EXPECT_EQ(t.selected(), std::vector<int>{1});

    // The parent may refuse either.
    expand_answer = 0;
    EXPECT_EQ(send(LV_MSG_EXPAND, 0, reinterpret_cast<LPARAM>(t.node(3))), 1);
    EXPECT_FALSE(t.node(3)->flags & LV_NODE_EXPANDED);
    EXPECT_EQ(lv_expand(list, lv(), t.node(3)), -1);
    expand_answer = 1;
    EXPECT_EQ(send(LV_MSG_EXPAND, 0, reinterpret_cast<LPARAM>(t.node(3))), 1);
    EXPECT_EQ(t.list.count, 5);
    collapse_answer = -1;
    EXPECT_EQ(send(LV_MSG_COLLAPSE, 0, reinterpret_cast<LPARAM>(t.node(3))), 1);
    EXPECT_EQ(t.list.count, 5);
    collapse_answer = 0;
    ListNode stranger{};
    EXPECT_EQ(send(LV_MSG_COLLAPSE, 0, reinterpret_cast<LPARAM>(&stranger)), 0);

    // A click on the expand box of a depth-0 parent (x from 2 to 11) toggles it; beside it, only selects.
    ticks += 2000;
    click(3, 6);
    win_pump();
    EXPECT_EQ(t.list.count, 3);
    EXPECT_FALSE(t.node(3)->flags & LV_NODE_EXPANDED);
    click(3, 6);
    win_pump();
    EXPECT_EQ(t.list.count, 5);
    click(1, 40);
    EXPECT_EQ(t.list.count, 5);
    EXPECT_EQ(t.selected(), std::vector<int>{1});
    // Without the tree style the messages answer 0.
    send(LV_MSG_STYLE, 1, LV_STYLE_SELECT_PRESS);
    EXPECT_EQ(send(LV_MSG_STYLE, 0, 0), static_cast<LRESULT>(LV_STYLE_SELECT_PRESS));
    EXPECT_EQ(send(LV_MSG_EXPAND, 0, reinterpret_cast<LPARAM>(t.node(1))), 0);
    g_tree = nullptr;
}

TEST_F(LvInputTest, MoveSelectedAndColumnRect) {
    create(ROW * 8);
    auto order = [&] {
        std::string out;
        for (ListNode* n = items.list.head; n; n = n->next) out += static_cast<const char*>(n->data)[5];
        return out;
    };
    items.node(1)->flags &= static_cast<uint16_t>(~LV_NODE_SELECTED);
    items.node(2)->flags |= LV_NODE_SELECTED;
    items.node(3)->flags |= LV_NODE_SELECTED;
    EXPECT_EQ(lv_move_selected_up(list), 2);
    EXPECT_EQ(order(), "23145");
    EXPECT_EQ(items.selected(), (std::vector<int>{1, 2}));
    EXPECT_EQ(lv_move_selected_up(list), 0);  // the first node is selected
    EXPECT_EQ(lv_move_selected_down(list), 2);
    EXPECT_EQ(order(), "12345");
    EXPECT_EQ(items.selected(), (std::vector<int>{2, 3}));
    items.node(5)->flags |= LV_NODE_SELECTED;
    EXPECT_EQ(lv_move_selected_down(list), 0);  // the last node is selected
    TextList& one = keep(1);
    send(LV_MSG_SET_LIST, 0, reinterpret_cast<LPARAM>(&one.list));
    EXPECT_EQ(lv_move_selected_up(list), 1);
    EXPECT_EQ(lv_move_selected_up(nullptr), 0);

    HWND header = CreateWindowEx(0, HDR_CLASS, "", WS_CHILD | WS_VISIBLE, 10, 0, 200, 18, parent, nullptr,
                                 instance(), nullptr);
    SendMessage(header, HDR_MSG_ADD_COLUMN, 100, reinterpret_cast<LPARAM>("A"));
    SendMessage(header, HDR_MSG_ADD_COLUMN, 80, reinterpret_cast<LPARAM>("B"));
    RECT row{0, 16, 200, 32}, cell;
    lv_column_rect(header, 1, &row, &cell);
    EXPECT_EQ(cell.left, 101);
    EXPECT_EQ(cell.right, 175);
    EXPECT_EQ(cell.top, 16);
    RECT narrow{0, 16, 50, 32};
    lv_column_rect(header, 0, &narrow, &cell);
    EXPECT_EQ(cell.left, 1);
    EXPECT_EQ(cell.right, 50);
}
