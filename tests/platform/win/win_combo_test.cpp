// COMBOBOX (drop-down list) and LISTBOX: items added, found by prefix or whole text without regard to case,
// selected by messages (no notification) and by clicks, keys and letters (CBN_SELCHANGE / LBN_SELCHANGE),
// the dropped list, double clicks, several selections, the item cap, pixel probes and a gallery image.
#include <cstring>

#include "tests/platform/win/win_ctl_fixture.h"
#include "tests/platform/win/win_gallery.h"

namespace {

// Drives drop-down combo boxes and list boxes with messages, injected clicks and key scripts, then
// checks the selection, the parent's notification counts and the pixels. Each test builds its own
// controls, and the helpers find the dropped list on the screen as a user would, by the point
// under the box. Notification counts add up within a test, so later checks include what earlier
// steps caused. List is the same fixture under a second name, which groups the list box tests
// apart. Painting and focus changes are pumped through before pixels are read.
class Combo : public CtlTest {
protected:
    // Without CBS_SORT the items keep the order added: 0 ISO-8859-1, 1 ISO-8859-15, 2 ISO-8859-2,
    // 3 CP1250. The tests below count on these indices. The height of 120 is that of the dropped
    // list, not of the closed box.
    HWND charsets(DWORD style = CBS_DROPDOWNLIST, int id = 108) {
        HWND c = make(WC_COMBOBOX, "", style | WS_VSCROLL | WS_TABSTOP, 20, 20, 150, 120, id);
        for (const char* s : {"ISO-8859-1", "ISO-8859-15", "ISO-8859-2", "CP1250"})
            SendMessage(c, CB_ADDSTRING, 0, (LPARAM)s);
        win_pump();
        return c;
    }
    int cur(HWND c) { return (int)SendMessage(c, CB_GETCURSEL, 0, 0); }
    // Looks for a window three pixels under the middle of the box. Hitting the box itself, the
    // host or nothing gives null, which means closed. Any other control there would be taken for
    // the list, so tests must keep that spot free.
    HWND dropped_list(HWND c) {
        RECT r;
        GetWindowRect(c, &r);
        POINT p{(r.left + r.right) / 2, r.bottom + 3};
        HWND w = WindowFromPoint(p);
        return w != c && w != host_ ? w : nullptr;
    }
    // A click on item i of the dropped list.
    void click_item(HWND c, int i) {
        // A failed ASSERT leaves only this helper; the calling test runs on.
        HWND l = dropped_list(c);
        ASSERT_TRUE(l);
        int ih = (int)SendMessage(c, CB_GETITEMHEIGHT, 0, 0);
        // The middle of row i, counted from the top of the list: with rows 16 high, item 2 gives y
        // = 40. This holds only while the list is not scrolled, so that item i is in row i.
        POINT p{10, i * ih + ih / 2};
        ClientToScreen(l, &p);
        win_inject_click(p.x, p.y, 0);
        win_pump();
    }
};
using List = Combo;

// The search begins after the item in start, so -1 begins at item 0; expect is an index or CB_ERR.
struct FindCase {
    const char* name;
    UINT msg;
    int start;
    const char* text;
    int expect;
};

TEST_F(Combo, ItemsAreFoundByPrefixOrWholeTextWithoutRegardToCase) {
    HWND c = charsets();
    // From start 1 the next match for "ISO" is item 2. From start 2, item 3 fails and the search
    // goes round to 0. The whole-text search from 0 passes item 1, where the text is only a
    // prefix, and comes full circle to the start item itself.
    const FindCase cases[] = {
        {"prefix in lower case", CB_FINDSTRING, -1, "cp", 3},
        {"the first that begins with it", CB_FINDSTRING, -1, "iso-8859-1", 0},
        {"after the start item", CB_FINDSTRING, 1, "ISO", 2},
        {"round past the end", CB_FINDSTRING, 2, "ISO", 0},
        {"none begins with it", CB_FINDSTRING, -1, "UTF", CB_ERR},
        {"empty text: the item after the start", CB_FINDSTRING, 0, "", 1},
        {"whole text only", CB_FINDSTRINGEXACT, -1, "iso-8859-1", 0},
        {"whole text after the start", CB_FINDSTRINGEXACT, 0, "iso-8859-1", 0},
        {"a prefix is no whole text", CB_FINDSTRINGEXACT, -1, "ISO", CB_ERR},
    };
    for (const FindCase& f : cases) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(SendMessage(c, f.msg, (WPARAM)f.start, (LPARAM)f.text), f.expect);
    }
    EXPECT_EQ(cur(c), CB_ERR);  // finding selects nothing
}

TEST_F(Combo, SelectingByMessageChangesTheFieldWithoutNotifying) {
    HWND c = charsets();
    EXPECT_EQ(SendMessage(c, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(cur(c), CB_ERR);
    EXPECT_EQ(text(c), "");
    EXPECT_EQ(SendMessage(c, CB_SELECTSTRING, (WPARAM)-1, (LPARAM) "cp"), 3);
    EXPECT_EQ(cur(c), 3);
    EXPECT_EQ(text(c), "CP1250");
    // No item begins with it: the selection stays.
    EXPECT_EQ(SendMessage(c, CB_SELECTSTRING, (WPARAM)-1, (LPARAM) "utf-8"), CB_ERR);
    EXPECT_EQ(cur(c), 3);
    EXPECT_EQ(SendMessage(c, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(text(c), "ISO-8859-15");
    // The length leaves out the terminator: "ISO-8859-15" has 11 characters, so a buffer needs 12.
    EXPECT_EQ(SendMessage(c, CB_GETLBTEXTLEN, 1, 0), 11);
    char buf[32];
    EXPECT_EQ(SendMessage(c, CB_GETLBTEXT, 1, (LPARAM)buf), 11);
    EXPECT_STREQ(buf, "ISO-8859-15");
    // With four items, index 4 is the first one out of range.
    EXPECT_EQ(SendMessage(c, CB_GETLBTEXT, 4, (LPARAM)buf), CB_ERR);
    EXPECT_EQ(SendMessage(c, CB_GETLBTEXTLEN, (WPARAM)-1, 0), CB_ERR);
    // The field's text follows the window-text size rules.
    char small[5];
    // Five bytes hold four characters and the terminator.
    EXPECT_EQ(GetWindowText(c, small, sizeof small), 4);
    EXPECT_STREQ(small, "ISO-");
    // Out of range: no selection, and an error.
    EXPECT_EQ(SendMessage(c, CB_SETCURSEL, 9, 0), CB_ERR);
    // Unlike a CB_SELECTSTRING that finds nothing, a bad index clears the selection.
    EXPECT_EQ(cur(c), CB_ERR);
    // Selects an item first, so that the reset has a selection to clear.
    SendMessage(c, CB_SETCURSEL, 0, 0);
    SendMessage(c, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessage(c, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(cur(c), CB_ERR);
    // Covers every message sent above: none of the selections or the reset told the parent.
    EXPECT_EQ(count(CBN_SELCHANGE, 108), 0);
    // Empty text matches any item, but the list is empty by now, so there is nothing to select.
    EXPECT_EQ(SendMessage(c, CB_SELECTSTRING, (WPARAM)-1, (LPARAM) ""), CB_ERR);
}

TEST_F(Combo, ItemDataInsertionDeletionAndSorting) {
    HWND c = make(WC_COMBOBOX, "", CBS_DROPDOWNLIST | CBS_SORT, 20, 20, 150, 120, 5);
    for (const char* s : {"pear", "Apple", "fig"}) SendMessage(c, CB_ADDSTRING, 0, (LPARAM)s);
    char buf[16];
    const char* order[] = {"Apple", "fig", "pear"};
    for (int i = 0; i < 3; ++i) {
        SendMessage(c, CB_GETLBTEXT, (WPARAM)i, (LPARAM)buf);
        EXPECT_STREQ(buf, order[i]);
    }
    EXPECT_EQ(SendMessage(c, CB_INSERTSTRING, 0, (LPARAM) "zz"), 0);  // inserting keeps the place given
    // Four items are present, so place 9 is refused and nothing is added; the 3 left after the
    // deletion below confirms it.
    EXPECT_EQ(SendMessage(c, CB_INSERTSTRING, 9, (LPARAM) "bad"), CB_ERR);
    EXPECT_EQ(SendMessage(c, CB_SETITEMDATA, 1, 1234), 0);
    EXPECT_EQ(SendMessage(c, CB_GETITEMDATA, 1, 0), 1234);
    // The items are now zz, Apple, fig, pear, so index 2 is "fig".
    SendMessage(c, CB_SETCURSEL, 2, 0);
    // The answer is the number of items left. Removing item 0 shifts "fig" from 2 to 1.
    EXPECT_EQ(SendMessage(c, CB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(cur(c), 1);  // the selection moves with its item
    EXPECT_EQ(text(c), "fig");
}

TEST_F(Combo, TheBoxKeepsOneLineAndTheRestIsTheDroppedList) {
    HWND c = charsets();
    RECT r;
    GetWindowRect(c, &r);
    EXPECT_LT(r.bottom - r.top, 40);
    RECT d;
    SendMessage(c, CB_GETDROPPEDCONTROLRECT, 0, (LPARAM)&d);
    // The height given at creation comes back here, although the box itself stays under 40.
    EXPECT_EQ(d.bottom - d.top, 120);
    EXPECT_FALSE(dropped_list(c));
    click(c, 20, 5);
    EXPECT_TRUE(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0));
    HWND l = dropped_list(c);
    ASSERT_TRUE(l);
    RECT lr;
    GetWindowRect(l, &lr);
    EXPECT_EQ(lr.top, r.bottom);
    EXPECT_EQ(lr.left, r.left);
    int ih = (int)SendMessage(c, CB_GETITEMHEIGHT, 0, 0);
    // The list shrinks to its items, plus two pixels, instead of filling the 120 asked for.
    EXPECT_EQ(lr.bottom - lr.top, 4 * ih + 2);  // four items fit in the list's room
    EXPECT_EQ(count(CBN_DROPDOWN, 108), 1);
    // The focus stays on the box while the list is down, so keys still go to the box.
    EXPECT_EQ(GetFocus(), c);
}

TEST_F(Combo, ClicksAndKeysChooseAndNotify) {
    HWND c = charsets();
    SendMessage(c, CB_SETCURSEL, 0, 0);
    // Drop, click item 2.
    click(c, 20, 5);
    click_item(c, 2);
    EXPECT_EQ(cur(c), 2);
    EXPECT_FALSE(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(count(CBN_SELCHANGE, 108), 1);
    EXPECT_EQ(count(CBN_CLOSEUP, 108), 1);
    // A capture left behind after the choice would keep sending mouse input to the wrong window.
    EXPECT_FALSE(GetCapture());
    // Drop, click beside it: nothing changes.
    click(c, 20, 5);
    click(host_, 400, 300);
    EXPECT_FALSE(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(cur(c), 2);
    EXPECT_EQ(count(CBN_SELCHANGE, 108), 1);
    // Closed: arrows and letters choose at once.
    struct Step {
        const char* script;
        int expect;
        // A running total for the whole test, not the number for this step; the click above
        // already made it 1.
        int selchanges;
    } steps[] = {
        {"{DOWN}", 3, 2},
        {"{DOWN}", 3, 2},
        {"{HOME}", 0, 3},
        {"c", 3, 4},
        {"i", 0, 5},
        {"{F4}{DOWN}{ESC}", 0, 5},
        {"{F4}{DOWN}{DOWN}{ENTER}", 2, 6},
    };
    // Each step starts from the item the last one left, so their order matters. From 2, Down gives
    // 3 and a second Down stays there without notifying. "c" finds CP1250, and "i" goes round from
    // 3 to 0. In the dropped list, Esc discards the move, while Enter takes two Downs as one
    // choice with one notification.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.script);
        play(s.script);
        EXPECT_EQ(cur(c), s.expect);
        EXPECT_EQ(count(CBN_SELCHANGE, 108), s.selchanges);
        EXPECT_FALSE(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0));
    }
    // Losing the focus closes a dropped list without a choice.
    play("{F4}{DOWN}");
    SetFocus(host_);
    win_pump();
    EXPECT_FALSE(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0));
    // Down had moved the mark in the dropped list to item 3, yet the selection is still 2.
    EXPECT_EQ(cur(c), 2);
    // A dropped list wants Enter and Esc from the dialog.
    SetFocus(c);
    SendMessage(c, CB_SHOWDROPDOWN, TRUE, 0);
    // The dialog code query carries the key in question as a message in lParam. The box claims it
    // only while dropped; when closed, Enter and Esc are left to the dialog.
    MSG m{c, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_TRUE(SendMessage(c, WM_GETDLGCODE, VK_RETURN, (LPARAM)&m) & DLGC_WANTALLKEYS);
    SendMessage(c, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_FALSE(SendMessage(c, WM_GETDLGCODE, VK_RETURN, (LPARAM)&m) & DLGC_WANTALLKEYS);
}

TEST_F(Combo, DisabledBoxesDoNotDrop) {
    // Neither a click nor the message may open a disabled box.
    HWND c = charsets(CBS_DROPDOWNLIST | WS_DISABLED);
    click(c, 20, 5);
    SendMessage(c, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_FALSE(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0));
}

TEST_F(Combo, PixelsShowTheChoiceAndTheFocus) {
    HWND c = charsets();
    SendMessage(c, CB_SETCURSEL, 3, 0);
    win_pump();
    RECT ink;
    ASSERT_TRUE(ink_box(c, sys_px(COLOR_WINDOW), sys_px(COLOR_WINDOW), &ink));
    SetFocus(c);
    win_pump();
    // The same point is read with and without the focus, so the change of fill comes from the
    // focus alone.
    EXPECT_EQ(pixel(c, 5, 10), sys_px(COLOR_HIGHLIGHT));
    SetFocus(host_);
    win_pump();
    EXPECT_EQ(pixel(c, 5, 10), sys_px(COLOR_WINDOW));
}

TEST_F(List, ClicksKeysAndLettersSelectAndNotify) {
    HWND l = make(WC_LISTBOX, "", LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 20, 20, 150, 100, 120);
    for (const char* s : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota"})
        SendMessage(l, LB_ADDSTRING, 0, (LPARAM)s);
    int ih = (int)SendMessage(l, LB_GETITEMHEIGHT, 0, 0);
    // Two pixels into the second row, which is item 1.
    click(l, 10, ih + 2);
    EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(count(LBN_SELCHANGE, 120), 1);
    EXPECT_EQ(GetFocus(), l);
    click(l, 10, ih + 2);  // soon after, at the same place: a double click
    EXPECT_EQ(count(LBN_DBLCLK, 120), 1);
    play("{DOWN}{DOWN}");
    EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 3);
    // From delta (3) the next "e" is epsilon (4); the second "e" passes zeta and lands on eta (6).
    play("e");  // the next item that begins with it, after the selection
    EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 4);
    play("e");
    EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 6);
    play("{END}");
    EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 8);
    EXPECT_GT(SendMessage(l, LB_GETTOPINDEX, 0, 0), 0);  // scrolled to show it
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(l, SB_VERT, &si));
    EXPECT_EQ(si.nPos, SendMessage(l, LB_GETTOPINDEX, 0, 0));
    // One for the first click, two for the Downs, two for the letters and one for End. The double
    // click adds none.
    EXPECT_EQ(count(LBN_SELCHANGE, 120), 6);
    SendMessage(l, LB_SETCURSEL, 0, 0);  // by message: no notification
    EXPECT_EQ(count(LBN_SELCHANGE, 120), 6);
    // An exact match: the list does not ask for all keys, so Enter and Esc stay with the dialog.
    EXPECT_EQ((UINT)SendMessage(l, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
    // Without LBS_NOTIFY the parent hears nothing.
    HWND quiet = make(WC_LISTBOX, "", 0, 200, 20, 100, 100, 121);
    SendMessage(quiet, LB_ADDSTRING, 0, (LPARAM) "one");
    click(quiet, 10, 2);
    // The click still selects; only the notification is missing.
    EXPECT_EQ(SendMessage(quiet, LB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(count(LBN_SELCHANGE, 121), 0);
}

// from is the top item before the message, expect the top item after it.
struct ScrollCase {
    const char* name;
    UINT code;
    int from;
    int thumb;  // the message's high word
    int expect;
};

TEST_F(List, ScrollCodesMoveByItemPageAndThumbWithinTheList) {
    // 30 items, 5 shown, no bar of its own: the thumb codes take the message's high word.
    HWND l = make(WC_LISTBOX, "", 0, 20, 20, 150, 100, 120);
    for (int k = 0; k < 30; ++k)
        SendMessage(l, LB_ADDSTRING, 0, (LPARAM)("item " + std::to_string(k)).c_str());
    int ih = (int)SendMessage(l, LB_GETITEMHEIGHT, 0, 0);
    // Exactly five rows, so the last possible top item is 30 - 5 = 25, the limit the cases below
    // rely on.
    SetWindowPos(l, nullptr, 0, 0, 150, 5 * ih, SWP_NOMOVE | SWP_NOZORDER);
    // A page is the five rows shown: 10 becomes 5 or 15, 3 - 5 stops at 0, and 23 + 5 = 28 stops
    // at 25, as does a thumb at 99.
    const ScrollCase cases[] = {
        {"line up", SB_LINEUP, 10, 0, 9},
        {"line up at the top", SB_LINEUP, 0, 0, 0},
        {"line down", SB_LINEDOWN, 10, 0, 11},
        {"line down at the end", SB_LINEDOWN, 25, 0, 25},
        {"page up", SB_PAGEUP, 10, 0, 5},
        {"page up stops at the top", SB_PAGEUP, 3, 0, 0},
        {"page down", SB_PAGEDOWN, 10, 0, 15},
        {"page down stops at the last page", SB_PAGEDOWN, 23, 0, 25},
        {"top", SB_TOP, 10, 0, 0},
        {"bottom is the last full page, not the item count", SB_BOTTOM, 10, 0, 25},
        {"thumb track", SB_THUMBTRACK, 10, 20, 20},
        {"thumb position past the end", SB_THUMBPOSITION, 10, 99, 25},
        {"end of scrolling moves nothing", SB_ENDSCROLL, 10, 0, 10},
        {"an unknown code moves nothing", 9, 10, 0, 10},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SendMessage(l, LB_SETTOPINDEX, c.from, 0), 0);
        // Makes sure the list really starts at from, or the result would prove nothing.
        ASSERT_EQ(SendMessage(l, LB_GETTOPINDEX, 0, 0), c.from);
        SendMessage(l, WM_VSCROLL, MAKEWPARAM(c.code, c.thumb), 0);
        EXPECT_EQ(SendMessage(l, LB_GETTOPINDEX, 0, 0), c.expect);
    }
    // With a bar of its own the list follows the bar's thumb, and the bar follows the list.
    HWND barred = make(WC_LISTBOX, "", WS_VSCROLL, 200, 20, 150, 5 * ih, 121);
    for (int k = 0; k < 30; ++k)
        SendMessage(barred, LB_ADDSTRING, 0, (LPARAM)("item " + std::to_string(k)).c_str());
    // Brings list and bar to 25 first. The next message then says 3 while the bar says 25, so
    // staying at 25 shows that the bar is believed and not the message.
    SendMessage(barred, WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    SendMessage(barred, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 3), 0);  // the bar's thumb is at 25
    EXPECT_EQ(SendMessage(barred, LB_GETTOPINDEX, 0, 0), 25);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(barred, SB_VERT, &si));
    EXPECT_EQ(si.nPos, 25);
}

TEST_F(List, SeveralSelectionsToggleByClickAndSpace) {
    HWND l = make(WC_LISTBOX, "", LBS_NOTIFY | LBS_MULTIPLESEL, 20, 20, 150, 100, 120);
    for (const char* s : {"a", "b", "c", "d"}) SendMessage(l, LB_ADDSTRING, 0, (LPARAM)s);
    int ih = (int)SendMessage(l, LB_GETITEMHEIGHT, 0, 0);
    click(l, 10, 2);
    click(l, 10, 2 * ih + 2);
    // The click left the focused item at 2; Down moves it to 3 without selecting, and Space
    // toggles it. Items 0, 2 and 3 are then selected.
    play("{DOWN}{SPACE}");
    int sel[8] = {};
    EXPECT_EQ(SendMessage(l, LB_GETSELCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessage(l, LB_GETSELITEMS, 8, (LPARAM)sel), 3);
    EXPECT_EQ(sel[0], 0);
    EXPECT_EQ(sel[1], 2);
    EXPECT_EQ(sel[2], 3);
    EXPECT_EQ(SendMessage(l, LB_GETSELITEMS, 2, (LPARAM)sel), 2);  // never more than the room
    // A second click on a selected item takes it out again.
    click(l, 10, 2);
    EXPECT_EQ(SendMessage(l, LB_GETSEL, 0, 0), 0);
    // An index of -1 in lParam means every item.
    SendMessage(l, LB_SETSEL, TRUE, -1);
    EXPECT_EQ(SendMessage(l, LB_GETSELCOUNT, 0, 0), 4);
    // There is no single current item to set in a list with several selections.
    EXPECT_EQ(SendMessage(l, LB_SETCURSEL, 1, 0), LB_ERR);
}

TEST_F(List, AListHoldsAtMostItsCapWithALogLine) {
    // The sink is a plain function pointer, so its lambda can capture nothing and must count in a
    // static, set to 0 on each run.
    static int lines;
    lines = 0;
    win_set_log_sink([](const char*) { ++lines; });
    HWND l = make(WC_LISTBOX, "", 0, 20, 20, 150, 100, 120);
    ShowWindow(l, SW_HIDE);
    // Each add answers the new item's index, so k also checks that none was dropped on the way.
    for (size_t k = 0; k < WIN_LIST_MAX; ++k)
        ASSERT_EQ(SendMessage(l, LB_ADDSTRING, 0, (LPARAM) "x"), (LRESULT)k);
    EXPECT_EQ(SendMessage(l, LB_ADDSTRING, 0, (LPARAM) "x"), LB_ERRSPACE);
    EXPECT_EQ(SendMessage(l, LB_INSERTSTRING, 0, (LPARAM) "x"), LB_ERRSPACE);
    win_set_log_sink(nullptr);
    // One line for each of the two refusals, and none for the items that fitted.
    EXPECT_EQ(lines, 2);
    EXPECT_EQ((size_t)SendMessage(l, LB_GETCOUNT, 0, 0), WIN_LIST_MAX);
}

TEST_F(List, PixelsShowTheSelectionAndTheFocusedItem) {
    HWND l = make(WC_LISTBOX, "", 0, 20, 20, 150, 100, 120);
    for (const char* s : {"a", "b"}) SendMessage(l, LB_ADDSTRING, 0, (LPARAM)s);
    int ih = (int)SendMessage(l, LB_GETITEMHEIGHT, 0, 0);
    SendMessage(l, LB_SETCURSEL, 1, 0);
    win_pump();
    // x = 100 lies well right of the one-letter texts, so the row's background is read and not a
    // glyph.
    EXPECT_EQ(pixel(l, 100, ih + ih / 2), sys_px(COLOR_HIGHLIGHT));
    EXPECT_EQ(pixel(l, 100, ih / 2), sys_px(COLOR_WINDOW));
    RECT r;
    EXPECT_EQ(SendMessage(l, LB_GETITEMRECT, 1, (LPARAM)&r), 0);
    EXPECT_EQ(r.top, ih);
    // The low word is the item and the high word is 0 for a point on it. The point in the next
    // check lies below both items and gets 1.
    EXPECT_EQ(SendMessage(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, ih + 1)), MAKELRESULT(1, 0));
    EXPECT_EQ(HIWORD(SendMessage(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 5 * ih))), 1);
}

TEST_F(Combo, Gallery) {
    win_set_builtin_font(0);
    HWND closed = charsets(CBS_DROPDOWNLIST, 108);
    SendMessage(closed, CB_SETCURSEL, 0, 0);
    HWND off = make(WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_DISABLED, 200, 20, 150, 100, 109);
    SendMessage(off, CB_ADDSTRING, 0, (LPARAM) "Disabled");
    SendMessage(off, CB_SETCURSEL, 0, 0);
    HWND l = make(WC_LISTBOX, "", LBS_NOTIFY | WS_VSCROLL, 200, 60, 150, 100, 120, WS_EX_CLIENTEDGE);
    for (const char* s : {"10.0.0.1", "192.168.1.0 - 192.168.1.255", "127.0.0.1", "172.16.0.0", "10.1.2.3",
                          "10.9.8.7", "8.8.8.8", "1.1.1.1", "9.9.9.9"})
        SendMessage(l, LB_ADDSTRING, 0, (LPARAM)s);
    SendMessage(l, LB_SETCURSEL, 1, 0);
    // The focus and the drop come last, because a dropped list closes when its box loses the
    // focus.
    SetFocus(closed);
    SendMessage(closed, CB_SHOWDROPDOWN, TRUE, 0);
    // Moves only the mark in the dropped list, so the picture shows item 1 marked while the field
    // still holds item 0.
    SendMessage(closed, WM_KEYDOWN, VK_DOWN, 0);
    win_pump();
    EXPECT_TRUE(SendMessage(closed, CB_GETDROPPEDSTATE, 0, 0));
    win_gallery_save(nullptr, "win_combos");
}

}  // namespace
