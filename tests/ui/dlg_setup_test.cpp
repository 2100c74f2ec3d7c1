// The dialog framework's builder and automatic set-up: a frame, header and list view over a placeholder,
// column descriptions, combo boxes filled from their source statics, placeholders of kit controls and the
// font pass.
#include <string>

#include "tests/ui/controls_ready.h"
#include "tests/ui/kit/kit_fixture.h"
#include "ui/dlg.h"
#include "ui/kit/tab.h"

namespace {

// A child dialog of the test's window from `items`.
class DlgSetupTest : public KitTest {
protected:
    // Null until make() succeeds, and TearDown destroys it only if set.
    HWND dialog = nullptr;
    // The list behind the list views. params holds its address, so it has to outlive the windows.
    List rows{};

    // The skip comes last on purpose: TearDown runs after a skipped SetUp too, and it clears rows,
    // which must be initialised by then.
    void SetUp() override {
        KitTest::SetUp();
        list_init(&rows, sizeof(void*), LIST_MODE_REF, 0);
        params.list = &rows;
        if (!controls_ready({WC_STATIC})) GTEST_SKIP() << "the window system has no STATIC class yet";
    }
    // The dialog goes first because a list view in it was given the address of rows; the list is
    // cleared once no window can use it.
    void TearDown() override {
        if (dialog) DestroyWindow(dialog);
        KitTest::TearDown();
        list_clear(&rows);
    }
    // Builds the template in memory around the caller's items; count has to match that array. A
    // fatal assertion in here returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void make(const DLGITEMTEMPLATE* items, int count, DWORD style = WS_CHILD | WS_VISIBLE) {
        DLGTEMPLATE t{};
        t.style = style;
        t.cx = 200;
        t.cy = 150;
        t.items = items;
        t.item_count = count;
        dialog = CreateDialogIndirectParam(instance(), &t, parent, forward_proc, 0);
        ASSERT_NE(dialog, nullptr);
    }
    // The dialog answers the list view's question as the test's window does.
    static INT_PTR forward_proc(HWND window, UINT message, WPARAM, LPARAM lparam) {
        if (message == LV_NOTE_CREATE_PARAMS) {
            *reinterpret_cast<LvCreateParams*>(lparam) = current->params;
            // A dialog procedure returns 1 for "handled", and the value the sender sees is taken
            // from DWLP_MSGRESULT, here 0.
            SetWindowLongPtr(window, DWLP_MSGRESULT, 0);
            return 1;
        }
        return 0;
    }
    HWND item(int id) const { return GetDlgItem(dialog, id); }
    // The header keeps the pointer to its state in its extra window bytes at offset 0. It is null
    // if none was stored, which the list view test checks before using it.
    static HeaderState* header_of(HWND header) {
        return reinterpret_cast<HeaderState*>(GetWindowLongPtr(header, 0));
    }
    static std::string class_of(HWND window) {
        char name[64] = "";
        GetClassName(window, name, sizeof name);
        return name;
    }
};

constexpr DWORD HIDDEN_STATIC = SS_LEFT;  // no WS_VISIBLE: placeholders stay hidden

TEST_F(DlgSetupTest, ListViewBuiltOverThePlaceholderInsideItsFrame) {
    const DLGITEMTEMPLATE items[] = {
        {"Username,104,17;IP Address,90,17;Login time,90,17", 88, WC_STATIC, HIDDEN_STATIC, 10, 10, 120, 60,
         0},
    };
    ASSERT_NO_FATAL_FAILURE(make(items, 1));
    // The ids are, in order, those of the placeholder (88), the new list view (99), the header
    // (150) and the frame (15).
    HWND list = ui_create_list_view(dialog, 88, 99, 150, 15, 1);
    ASSERT_NE(list, nullptr);
    RECT holder, frame, header, view;
    ui_child_rect(item(88), &holder);
    ui_child_rect(item(15), &frame);
    ui_child_rect(item(150), &header);
    ui_child_rect(list, &view);
    EXPECT_TRUE(EqualRect(&holder, &frame));
    EXPECT_FALSE(IsWindowEnabled(item(15)));
    EXPECT_EQ(class_of(item(15)), LV_FRAME_CLASS);
    // The frame covers the placeholder exactly and the other two lie 2 pixels inside it, the view
    // starting where the header ends. With a holder from 20 to 260 across, both span 22 to 258.
    const RECT want_header{holder.left + 2, holder.top + 2, holder.right - 2,
                           holder.top + 2 + UI_HEADER_HEIGHT};
    const RECT want_view{holder.left + 2, holder.top + 2 + UI_HEADER_HEIGHT, holder.right - 2,
                         holder.bottom - 2};
    EXPECT_TRUE(EqualRect(&header, &want_header));
    EXPECT_TRUE(EqualRect(&view, &want_view));
    HeaderState* h = header_of(item(150));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->linked, list);
    // The columns come from the placeholder's text, split at semicolons and then at commas; "IP
    // Address,90,17" is the second of three.
    ASSERT_EQ(h->count, 3);
    EXPECT_STREQ(h->columns[1]->caption, "IP Address");
    EXPECT_EQ(h->columns[1]->width, 90);
    EXPECT_EQ(h->columns[1]->flags, 17);
    EXPECT_FALSE(IsWindowVisible(item(88))) << "the placeholder stays as it was";
    // A missing placeholder builds nothing.
    EXPECT_EQ(ui_create_list_view(dialog, 77, 98, 151, 16, 1), nullptr);
    EXPECT_EQ(item(98), nullptr);
}

// A column needs all three fields: caption, width and flags. Entries that lack one are dropped
// without leaving a gap, so in "Name;;A,10,4" both "Name" and the empty entry vanish and "A"
// becomes column 0.
TEST_F(DlgSetupTest, ColumnDescriptions) {
    const DLGITEMTEMPLATE items[] = {{"", 1, WC_STATIC, HIDDEN_STATIC, 10, 10, 150, 20, 0}};
    ASSERT_NO_FATAL_FAILURE(make(items, 1));
    struct Column {
        const char* caption;
        int width;
        uint16_t flags;
    };
    struct Case {
        const char* description;
        std::vector<Column> want;
    };
    const Case cases[] = {
        {"Name,100,0;Size,60,8", {{"Name", 100, 0}, {"Size", 60, 8}}},
        {"-,50,0;Size,60,8", {{"", 50, 0}, {"Size", 60, 8}}},  // "-" is an empty caption
        {"Name,100;Size,60,8", {{"Size", 60, 8}}},             // two fields: nothing, no index
        {"Name;;A,10,4", {{"A", 10, 4}}},
        {"", {}},
    };
    int next_id = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Every row gets a fresh header with no columns of its own, so the count afterwards comes
        // from the description alone.
        HWND header = hdr_create_over(item(1), dialog, next_id++, "");
        ASSERT_NE(header, nullptr);
        // The return value counts the columns added, not the entries read: "Name,100;Size,60,8"
        // gives 1.
        EXPECT_EQ(ui_add_header_columns(header, c.description), int(c.want.size()));
        HeaderState* h = header_of(header);
        ASSERT_EQ(h->count, int(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_STREQ(h->columns[i]->caption, c.want[i].caption);
            EXPECT_EQ(h->columns[i]->width, c.want[i].width);
            EXPECT_EQ(h->columns[i]->flags, c.want[i].flags);
        }
        DestroyWindow(header);
    }
    EXPECT_EQ(ui_add_header_columns(nullptr, "A,1,1"), 0);
}

// The sources of a combo box are the statics numbered from its id times 100 upwards, up to the
// first id that is absent or not a STATIC. Combo 4 takes 400, 401 and 402 and stops at the gap, so
// 404 is not added. Combo 5 finds no 500 and ignores 501, and combo 6 meets an edit control at
// 600.
TEST_F(DlgSetupTest, CombosAreFilledFromTheirSourceStatics) {
    if (!controls_ready({WC_COMBOBOX, WC_EDIT}))
        GTEST_SKIP() << "the window system has no COMBOBOX or EDIT class yet";
    const DLGITEMTEMPLATE items[] = {
        {nullptr, 4, WC_COMBOBOX, CBS_DROPDOWNLIST | WS_VISIBLE, 10, 10, 80, 60, 0},
        {"first", 400, WC_STATIC, HIDDEN_STATIC, 0, 0, 10, 8, 0},
        {"second", 401, WC_STATIC, HIDDEN_STATIC, 0, 0, 10, 8, 0},
        {"third", 402, WC_STATIC, HIDDEN_STATIC, 0, 0, 10, 8, 0},
        {"not a source", 404, WC_STATIC, HIDDEN_STATIC, 0, 0, 10, 8, 0},  // after the gap at 403
        {nullptr, 5, WC_COMBOBOX, CBS_DROPDOWNLIST | WS_VISIBLE, 10, 30, 80, 60, 0},
        {"missing 500", 501, WC_STATIC, HIDDEN_STATIC, 0, 0, 10, 8, 0},
        {nullptr, 6, WC_COMBOBOX, CBS_DROPDOWNLIST | WS_VISIBLE, 10, 50, 80, 60, 0},
        {nullptr, 600, WC_EDIT, WS_VISIBLE, 0, 0, 10, 8, 0},  // not a STATIC: ends the sources
    };
    ASSERT_NO_FATAL_FAILURE(make(items, 9));
    ui_setup_dialog(dialog);
    EXPECT_EQ(SendMessage(item(4), CB_GETCOUNT, 0, 0), 3);
    // A filled combo box has its first entry selected.
    EXPECT_EQ(SendMessage(item(4), CB_GETCURSEL, 0, 0), 0);
    char text[32] = "";
    SendMessage(item(4), CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "third");
    for (int id : {5, 6}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(SendMessage(item(id), CB_GETCOUNT, 0, 0), 0);
        // With no entries there is nothing to select, so CB_ERR is the expected state here and not
        // a failed message.
        EXPECT_EQ(SendMessage(item(id), CB_GETCURSEL, 0, 0), CB_ERR);
    }
}

// A placeholder has the id -2 and a text made of a two-letter code, a colon, the new control's id
// and, after a space, its description. "HC:150 Name,100,0;Size,60,8" becomes header 150 with two
// columns. An unknown code, or a text without the colon, produces no control.
TEST_F(DlgSetupTest, PlaceholdersBecomeKitControls) {
    const DLGITEMTEMPLATE items[] = {
        {"HC:150 Name,100,0;Size,60,8", -2, WC_STATIC, HIDDEN_STATIC, 10, 10, 150, 12, 0},
        {"XY:151 Name,100,0", -2, WC_STATIC, HIDDEN_STATIC, 10, 30, 150, 12, 0},
        {"F3:152", -2, WC_STATIC, HIDDEN_STATIC, 10, 50, 40, 20, 0},
        {"FX:153", -2, WC_STATIC, HIDDEN_STATIC, 60, 50, 40, 20, 0},
        {"F8:154", -2, WC_STATIC, HIDDEN_STATIC, 110, 50, 40, 20, 0},
        {"TC:155 \t One;Two;Three", -2, WC_STATIC, HIDDEN_STATIC, 10, 80, 150, 14, 0},
        {"TF:156", -2, WC_STATIC, HIDDEN_STATIC, 10, 100, 150, 14, 0},
        {"HC150 no colon", -2, WC_STATIC, HIDDEN_STATIC, 10, 120, 150, 12, 0},
    };
    ASSERT_NO_FATAL_FAILURE(make(items, 8));
    ui_setup_dialog(dialog);
    HWND header = item(150);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(class_of(header), HDR_CLASS);
    ASSERT_EQ(header_of(header)->count, 2);
    // The 8 in "Size,60,8" must be the value of HDR_COL_RIGHT, so this also ties the text format
    // to the constant.
    EXPECT_EQ(header_of(header)->columns[1]->flags, HDR_COL_RIGHT);
    EXPECT_EQ(item(151), nullptr) << "an unknown code leaves the placeholder";
    struct Frame {
        int id;
        DWORD style;
    };
    // The three frame codes differ only in style bits: F3 sets none of those checked, FX sets 3
    // and F8 sets 0x8000.
    for (Frame f : {Frame{152, 0}, Frame{153, 3}, Frame{154, 0x8000}}) {
        SCOPED_TRACE(f.id);
        ASSERT_NE(item(f.id), nullptr);
        EXPECT_EQ(class_of(item(f.id)), LV_FRAME_CLASS);
        // The mask 0x8003 leaves out general bits such as WS_CHILD, which all the frames share.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(item(f.id), GWL_STYLE)) & 0x8003, f.style);
        EXPECT_FALSE(IsWindowEnabled(item(f.id)));
    }
    ASSERT_NE(item(155), nullptr);
    EXPECT_EQ(class_of(item(155)), TAB_CLASS);
    // The first message adds no tab (width 5, no label); the three labels follow.
    EXPECT_EQ(SendMessage(item(155), TAB_MSG_SET, 2, TAB_FLAG_CENTRE), 1);
    EXPECT_EQ(SendMessage(item(155), TAB_MSG_SET, 3, TAB_FLAG_CENTRE), 0) << "no fourth tab";
    ASSERT_NE(item(156), nullptr);
    // The TF code must set both bits of 0xC00, hence the comparison with the whole mask and not
    // merely with zero.
    EXPECT_EQ(static_cast<uint32_t>(SendMessage(item(156), TAB_MSG_GET, TAB_STYLE_INDEX, 0)) & 0xC00, 0xC00u);
    int placeholders = 0;
    // Walks all the children, since GetDlgItem would return only one of the controls that share an
    // id. The cast to 16 bits makes an id reported as 0xFFFE count as -2.
    for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        placeholders += static_cast<int16_t>(GetDlgCtrlID(w)) == -2;
    EXPECT_EQ(placeholders, 8) << "placeholders are neither destroyed nor shown";
}

// Checks both ends of the bold range and an id outside each side of it. The range is inclusive:
// 7001 and 7050 are bold, 7051 is not.
TEST_F(DlgSetupTest, TheFontPassMakesIds7001To7050Bold) {
    const DLGITEMTEMPLATE items[] = {
        {"plain", 100, WC_STATIC, WS_VISIBLE, 10, 10, 50, 10, 0},
        {"bold", 7001, WC_STATIC, WS_VISIBLE, 10, 25, 50, 10, 0},
        {"bold", 7050, WC_STATIC, WS_VISIBLE, 10, 40, 50, 10, 0},
        {"plain", 7051, WC_STATIC, WS_VISIBLE, 10, 55, 50, 10, 0},
    };
    ASSERT_NO_FATAL_FAILURE(make(items, 4));
    ui_setup_dialog(dialog);
    ASSERT_NE(kit_state.bold_font, nullptr);
    auto font_of = [&](int id) { return reinterpret_cast<HFONT>(SendMessage(item(id), WM_GETFONT, 0, 0)); };
    EXPECT_EQ(font_of(100), kit_state.default_font);
    EXPECT_EQ(font_of(7001), kit_state.bold_font);
    EXPECT_EQ(font_of(7050), kit_state.bold_font);
    EXPECT_EQ(font_of(7051), kit_state.default_font);
    // Another font: ids in the bold range keep theirs, the rest take it.
    HFONT other = CreateFont(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "DejaVu Sans");
    ui_setup_controls(dialog, other);
    EXPECT_EQ(font_of(100), other);
    EXPECT_EQ(font_of(7001), kit_state.bold_font);
    ui_setup_controls(dialog, nullptr);  // no font pass
    EXPECT_EQ(font_of(100), other);
    // The font is taken out of the controls before it is deleted, because 100 and 7051 still hold
    // it. It also clears 7001, so the null expected at the end shows that the last set-up gave it
    // nothing.
    for (int id : {100, 7001, 7050, 7051}) SendMessage(item(id), WM_SETFONT, 0, FALSE);
    DeleteObject(other);
    // Without the kit's fonts the set-up leaves every font alone.
    kit_reset();
    // Flags of 0 leave out KIT_INIT_FONTS, so there is no font for ui_setup_dialog_if_font to hand
    // out.
    kit_init(0, instance(), instance());
    ui_setup_dialog_if_font(dialog);
    EXPECT_EQ(font_of(7001), nullptr);
}

}  // namespace
