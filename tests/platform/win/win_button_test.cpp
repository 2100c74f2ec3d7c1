// BUTTON and STATIC: clicks, keys and messages give the check states, notifications and dialog codes the
// dialogs rely on; radio groups; pixel probes of the states that show; the window-text size rules.
#include <algorithm>
#include <cstring>

#include "tests/platform/win/win_ctl_fixture.h"
#include "tests/platform/win/win_gallery.h"

namespace {

using Button = CtlTest;
using Static = CtlTest;

// One button type with the result of two activations. The type also decides which dialog code it
// answers, by which a dialog tells default buttons, radio buttons and static items apart.
struct ClickCase {
    const char* name;
    DWORD style;
    UINT after_one, after_two;  // BM_GETCHECK after one and after two clicks
    int clicked;                // BN_CLICKED per click
    UINT dlgc;
};
// The types without "auto" report the click but leave the check mark to the parent, so their state
// stays unchecked. The three-state box goes from unchecked to checked to indeterminate. A group
// box takes no clicks and answers like a static.
const ClickCase k_click_cases[] = {
    {"push", BS_PUSHBUTTON, 0, 0, 1, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},
    {"default push", BS_DEFPUSHBUTTON, 0, 0, 1, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
    {"auto check box", BS_AUTOCHECKBOX, BST_CHECKED, BST_UNCHECKED, 1, DLGC_BUTTON},
    {"check box (parent checks it)", BS_CHECKBOX, BST_UNCHECKED, BST_UNCHECKED, 1, DLGC_BUTTON},
    {"auto three-state", BS_AUTO3STATE, BST_CHECKED, BST_INDETERMINATE, 1, DLGC_BUTTON},
    {"auto radio", BS_AUTORADIOBUTTON, BST_CHECKED, BST_CHECKED, 1, DLGC_BUTTON | DLGC_RADIOBUTTON},
    {"radio (parent checks it)", BS_RADIOBUTTON, BST_UNCHECKED, BST_UNCHECKED, 1,
     DLGC_BUTTON | DLGC_RADIOBUTTON},
    {"group box", BS_GROUPBOX, 0, 0, 0, DLGC_STATIC},
};

TEST_F(Button, ClicksMouseAndSpaceGiveChecksAndNotifications) {
    for (const ClickCase& c : k_click_cases) {
        SCOPED_TRACE(c.name);
        // Runs each type twice with a new window, first by mouse and then by the space bar; both
        // ways have to give the same states and notifications.
        for (int by_key = 0; by_key < 2; ++by_key) {
            // Notes gathered for the previous window would otherwise be counted here, as all
            // windows use the id 300.
            notes().clear();
            HWND b = make(WC_BUTTON, "&Choice", c.style | WS_TABSTOP, 10, 10, 120, 24, 300);
            ASSERT_TRUE(b);
            EXPECT_EQ((UINT)SendMessage(b, WM_GETDLGCODE, 0, 0), c.dlgc);
            auto once = [&] {
                if (by_key) {
                    // Keys go to the window with the focus, so it has to be set before the key is
                    // sent.
                    SetFocus(b);
                    key(VK_SPACE);
                } else {
                    click(b, 20, 12);
                }
            };
            once();
            EXPECT_EQ((UINT)SendMessage(b, BM_GETCHECK, 0, 0), c.after_one);
            once();
            EXPECT_EQ((UINT)SendMessage(b, BM_GETCHECK, 0, 0), c.after_two);
            // Two activations were made, so a type that notifies gives exactly two notes and the
            // group box none.
            EXPECT_EQ(count(BN_CLICKED, 300), 2 * c.clicked) << (by_key ? "space" : "mouse");
            for (const CtlNote& n : notes()) EXPECT_EQ(n.from, b);
            // A capture left behind would keep sending mouse input to this button after the click.
            EXPECT_FALSE(GetCapture());
            DestroyWindow(b);
        }
    }
}

// WS_GROUP starts a group that runs until the next control with that style. This gives three
// groups: A, B and C; the check box alone; D and E. A click in one must leave the others as they
// are.
TEST_F(Button, AutoRadioButtonsUncheckTheirOwnGroupOnly) {
    HWND a = make(WC_BUTTON, "A", BS_AUTORADIOBUTTON | WS_GROUP, 10, 10, 80, 20, 130);
    HWND b = make(WC_BUTTON, "B", BS_AUTORADIOBUTTON, 10, 40, 80, 20, 131);
    HWND c = make(WC_BUTTON, "C", BS_AUTORADIOBUTTON, 10, 70, 80, 20, 132);
    HWND box = make(WC_BUTTON, "Check", BS_AUTOCHECKBOX | WS_GROUP, 10, 100, 80, 20, 133);
    HWND d = make(WC_BUTTON, "D", BS_AUTORADIOBUTTON | WS_GROUP, 10, 130, 80, 20, 200);
    HWND e = make(WC_BUTTON, "E", BS_AUTORADIOBUTTON, 10, 160, 80, 20, 201);
    // Checks one button in each group directly, so that the click that follows has something to
    // clear, or to leave alone.
    SendMessage(a, BM_SETCHECK, BST_CHECKED, 0);
    SendMessage(d, BM_SETCHECK, BST_CHECKED, 0);
    SendMessage(box, BM_SETCHECK, BST_CHECKED, 0);
    click(b, 5, 10);
    EXPECT_EQ(SendMessage(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessage(c, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The check box starts a group of its own, so the search for radio buttons to clear stops
    // before it.
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessage(d, BM_GETCHECK, 0, 0), BST_CHECKED);
    click(e, 5, 10);
    EXPECT_EQ(SendMessage(d, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessage(e, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), BST_CHECKED);
    // The last of a group started by the first child (no WS_GROUP before it) reaches back to the first.
    SendMessage(c, BM_CLICK, 0, 0);
    // B was the checked one of its group, so the click on C has to clear it although B lies before
    // C.
    EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(count(BN_CLICKED, 132), 1);
}

// A click counts on release, and only if the pointer is over the button at that moment.
TEST_F(Button, APressDraggedOffIsNoClickAndBackOnIsOne) {
    HWND b = make(WC_BUTTON, "OK", BS_PUSHBUTTON, 10, 10, 80, 24, 1);
    press(b, 10, 10);
    // The capture lets the button follow the pointer after it leaves the window.
    EXPECT_EQ(GetCapture(), b);
    EXPECT_TRUE(SendMessage(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
    // The button is 80 wide, so x = 200 is outside: it pops up but keeps waiting for the release.
    move(b, 200, 10);
    EXPECT_FALSE(SendMessage(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
    release();
    EXPECT_EQ(count(BN_CLICKED, 1), 0);
    press(b, 10, 10);
    move(b, 200, 10);
    // Coming back with the mouse button still down arms the click again.
    move(b, 20, 12);
    release();
    EXPECT_EQ(count(BN_CLICKED, 1), 1);
    EXPECT_FALSE(GetCapture());
    EXPECT_EQ(GetFocus(), b);
}

// Neither the mouse nor BM_CLICK may act on a disabled button. The same message works after
// enabling, which shows that the disabled state was the cause.
TEST_F(Button, DisabledButtonsTakeNoClicks) {
    HWND b = make(WC_BUTTON, "Box", BS_AUTOCHECKBOX | WS_DISABLED, 10, 10, 80, 24, 109);
    click(b, 5, 12);
    SendMessage(b, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(count(BN_CLICKED, 109), 0);
    EnableWindow(b, TRUE);
    SendMessage(b, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(count(BN_CLICKED, 109), 1);
}

TEST_F(Button, CheckStatesAreKeptToWhatTheTypeHolds) {
    HWND two = make(WC_BUTTON, "", BS_AUTOCHECKBOX, 10, 10, 80, 20, 1);
    HWND three = make(WC_BUTTON, "", BS_AUTO3STATE, 10, 40, 80, 20, 2);
    HWND push = make(WC_BUTTON, "", BS_PUSHBUTTON, 10, 70, 80, 20, 3);
    // The two-state box turns the indeterminate value into checked, the three-state box keeps it,
    // and a push button holds no check at all.
    SendMessage(two, BM_SETCHECK, BST_INDETERMINATE, 0);
    SendMessage(three, BM_SETCHECK, BST_INDETERMINATE, 0);
    SendMessage(push, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessage(two, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessage(three, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    EXPECT_EQ(SendMessage(push, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(notes().size(), 0u);  // setting a check is no click
}

TEST_F(Button, StyleChangeMakesADefaultButtonWithItsFrame) {
    HWND b = make(WC_BUTTON, "OK", BS_PUSHBUTTON | WS_TABSTOP, 10, 10, 80, 24, 1);
    // An ordinary push button begins with its light edge in the very corner.
    EXPECT_EQ(pixel(b, 0, 0), sys_px(COLOR_BTNHIGHLIGHT));
    SendMessage(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    win_pump();
    // Only the type bits are replaced; the window styles, such as WS_TABSTOP, have to survive.
    EXPECT_EQ((DWORD)GetWindowLongPtr(b, GWL_STYLE) & (BS_TYPEMASK | WS_TABSTOP),
              BS_DEFPUSHBUTTON | WS_TABSTOP);
    EXPECT_EQ((UINT)SendMessage(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    // A default button has an extra dark frame around it, so the light edge moves one pixel
    // inwards, from (0, 0) to (1, 1).
    EXPECT_EQ(pixel(b, 0, 0), sys_px(COLOR_WINDOWFRAME));
    EXPECT_EQ(pixel(b, 1, 1), sys_px(COLOR_BTNHIGHLIGHT));
}

TEST_F(Button, PixelsShowPressedCheckedFocusedAndDisabled) {
    HWND push = make(WC_BUTTON, "Push", BS_PUSHBUTTON, 10, 10, 80, 24, 1);
    HWND box = make(WC_BUTTON, "Box", BS_AUTOCHECKBOX, 10, 50, 80, 20, 2);
    HWND radio = make(WC_BUTTON, "Radio", BS_AUTORADIOBUTTON, 10, 80, 80, 20, 3);
    const uint32_t face = sys_px(COLOR_BTNFACE);
    // Raised, then pressed.
    EXPECT_EQ(pixel(push, 0, 0), sys_px(COLOR_BTNHIGHLIGHT));
    // (79, 23) is the last pixel of an 80 by 24 button, the lower right corner of the raised edge.
    EXPECT_EQ(pixel(push, 79, 23), sys_px(COLOR_3DDKSHADOW));
    SendMessage(push, BM_SETSTATE, TRUE, 0);
    // Painting happens when messages are pumped, so a probe before this could still see the former
    // look.
    win_pump();
    EXPECT_EQ(pixel(push, 0, 0), sys_px(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(push, 79, 23), sys_px(COLOR_BTNSHADOW));
    // The check mark and the radio dot are in the window text colour; the boxes are white inside.
    const int box_top = (20 - 13) / 2;
    // The 13-pixel box is centred in a height of 20, so it starts at row (20 - 13) / 2 = 3 and
    // this probes row 10.
    EXPECT_EQ(pixel(box, 6, box_top + 7), sys_px(COLOR_WINDOW));
    SendMessage(box, BM_SETCHECK, BST_CHECKED, 0);
    SendMessage(radio, BM_SETCHECK, BST_CHECKED, 0);
    win_pump();
    EXPECT_EQ(pixel(box, 5, box_top + 7), sys_px(COLOR_WINDOWTEXT));
    EXPECT_EQ(pixel(radio, 6, box_top + 6), sys_px(COLOR_WINDOWTEXT));
    // Focus draws a dotted rectangle inside the push button.
    RECT before;
    ASSERT_TRUE(ink_box(push, face, sys_px(COLOR_BTNTEXT), &before));
    SendMessage(push, BM_SETSTATE, FALSE, 0);
    SetFocus(push);
    win_pump();
    int dotted = 0;
    // Looks along row 3, from x = 3 to 76, for pixels that differ from the face colour. If every
    // other one of the 74 is drawn, 37 count, well above the limit of 20.
    for (int x = 3; x < 77; ++x) dotted += pixel(push, x, 3) != face;
    EXPECT_GT(dotted, 20);
    // Disabled text is embossed: shadow and highlight, no text colour.
    HWND off = make(WC_BUTTON, "Disabled", BS_PUSHBUTTON | WS_DISABLED, 10, 120, 100, 24, 4);
    int w = 0, h = 0, shadow = 0, text = 0;
    std::vector<uint32_t> px = pixels(off, &w, &h);
    // Leaves out three pixels on each side, because the button's edge also uses the shadow colour
    // and would be counted as text.
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            shadow += px[(size_t)y * w + x] == sys_px(COLOR_BTNSHADOW);
            text += px[(size_t)y * w + x] == sys_px(COLOR_BTNTEXT);
        }
    EXPECT_GT(shadow, 10);
    EXPECT_EQ(text, 0);
}

// The label has the same rectangle as the check box, and the group box encloses both, so the click
// has to pass through two windows made later.
TEST_F(Button, GroupBoxesAndStaticsLetClicksThroughToWhatIsBelow) {
    HWND box = make(WC_BUTTON, "Inside", BS_AUTOCHECKBOX, 30, 40, 100, 20, 109);
    HWND group = make(WC_BUTTON, " General ", BS_GROUPBOX, 10, 10, 200, 100, 500);
    HWND label = make(WC_STATIC, "Label over it", SS_LEFT, 30, 40, 100, 20, 101);
    ASSERT_TRUE(group && label);
    click(box, 5, 10);
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(count(BN_CLICKED, 109), 1);
    // A static that asks for clicks gets them.
    HWND notify = make(WC_STATIC, "Click me", SS_NOTIFY, 30, 40, 100, 20, 102);
    click(notify, 5, 10);
    EXPECT_EQ(count(STN_CLICKED, 102), 1);
    // The click went to the static with SS_NOTIFY and no further, otherwise the box would have
    // been toggled back.
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(Button, GroupBoxDrawsAnEtchedFrameBelowItsCaption) {
    HWND group = make(WC_BUTTON, " Logging ", BS_GROUPBOX, 10, 10, 200, 100, 500);
    TEXTMETRIC tm{};
    HDC dc = GetDC(group);
    // The text height is measured with the font of the fixture, as the frame's position depends on
    // it.
    SelectObject(dc, font_);
    GetTextMetrics(dc, &tm);
    ReleaseDC(group, dc);
    // The top line runs through the middle of the caption: with a text height of 16 it is at row
    // 8.
    const int line = tm.tmHeight / 2;
    EXPECT_EQ(pixel(group, 150, line), sys_px(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(group, 150, line + 1), sys_px(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(pixel(group, 0, 60), sys_px(COLOR_BTNSHADOW));
    // An etched line is a shadow line with a highlight line beside it. At a width of 200 the right
    // side takes columns 198 and 199.
    EXPECT_EQ(pixel(group, 198, 60), sys_px(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(group, 199, 60), sys_px(COLOR_BTNHIGHLIGHT));
    // The caption interrupts the line.
    EXPECT_NE(pixel(group, 9, line), sys_px(COLOR_BTNSHADOW));
}

TEST_F(Button, GroupBoxesFillTheirInsideAndHideNoControlInIt) {
    // One check box below the group box in the z-order, one above it.
    HWND below = make(WC_BUTTON, "Below", BS_AUTOCHECKBOX, 30, 40, 100, 20, 1);
    // Made between the two check boxes, so one lies under it and one over it.
    HWND group = make(WC_BUTTON, " General ", BS_GROUPBOX, 10, 10, 200, 120, 500);
    HWND above = make(WC_BUTTON, "Above", BS_AUTOCHECKBOX, 30, 80, 100, 20, 2);
    const int box_top = (20 - 13) / 2;
    // The inside is the parent's background, never the pixels that were there before.
    EXPECT_EQ(pixel(group, 150, 60), sys_px(COLOR_BTNFACE));
    for (HWND b : {below, above}) {
        SCOPED_TRACE(b == below ? "below" : "above");
        click(b, 5, 10);
        EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(pixel(b, 5, box_top + 7), sys_px(COLOR_WINDOWTEXT));  // the check mark shows
    }
    // The screen shows the box below too (its pixels are not covered by the group box).
    InvalidateRect(group, nullptr, TRUE);
    win_pump();
    // The check mark pixel in the host window's coordinates: the box is at (30, 40), the pixel at
    // (5, 3 + 7) within it, which gives (35, 50).
    POINT p{30 + 5, 40 + box_top + 7};
    ClientToScreen(host_, &p);
    std::vector<uint32_t> screen(1024 * 768);
    int w = 0, h = 0;
    ASSERT_GT(win_copy_screen_pixels(screen.data(), (int)screen.size(), &w, &h), 0);
    // The screen copy is stored row by row, so the index uses the width the call returned.
    EXPECT_EQ(screen[(size_t)p.y * w + p.x], sys_px(COLOR_WINDOWTEXT));
}

struct AlignCase {
    const char* name;
    DWORD style;
    int expect;  // -1 ink at the left, 0 centred, 1 at the right
};

TEST_F(Static, TextIsAlignedAsItsStyleSays) {
    const AlignCase cases[] = {{"left", SS_LEFT, -1}, {"centre", SS_CENTER, 0}, {"right", SS_RIGHT, 1}};
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND s = make(WC_STATIC, "Ready", c.style, 10, 10, 200, 20, 102);
        RECT ink;
        // Measures the rectangle of pixels the text drew on the face colour; its position shows
        // the alignment.
        ASSERT_TRUE(ink_box(s, sys_px(COLOR_BTNFACE), sys_px(COLOR_BTNFACE), &ink));
        int mid = (ink.left + ink.right) / 2;
        if (c.expect < 0) {
            EXPECT_LT(ink.left, 3);
        } else if (c.expect == 0) {
            // The label is 200 wide, so centred text has its middle near 100; three pixels are
            // allowed for uneven widths.
            EXPECT_NEAR(mid, 100, 3);
        } else {
            EXPECT_GT(ink.right, 196);
        }
        // Removed so that the next label, at the same place, does not lie over it.
        DestroyWindow(s);
    }
}

TEST_F(Static, PrefixesUnderlineUnlessNoPrefixAndLongTextWraps) {
    HWND with = make(WC_STATIC, "&General logging:", SS_LEFT, 10, 10, 300, 20, 1);
    HWND without = make(WC_STATIC, "&General logging:", SS_LEFT | SS_NOPREFIX, 10, 40, 300, 20, 2);
    RECT a, b;
    const uint32_t face = sys_px(COLOR_BTNFACE);
    ASSERT_TRUE(ink_box(with, face, face, &a));
    ASSERT_TRUE(ink_box(without, face, face, &b));
    // With SS_NOPREFIX the '&' is drawn as a character of its own, which makes the text wider.
    EXPECT_GT(b.right, a.right);  // the '&' shows
    HWND wrap = make(WC_STATIC, "a note that each line holds a login name and a user name", SS_LEFT, 10, 70,
                     120, 60, 3);
    HWND one = make(WC_STATIC, "a note that each line holds a login name and a user name", SS_LEFTNOWORDWRAP,
                    10, 140, 120, 60, 4);
    RECT w, o;
    ASSERT_TRUE(ink_box(wrap, face, face, &w));
    ASSERT_TRUE(ink_box(one, face, face, &o));
    // At 120 pixels the text needs several lines. The other label shows the ink height of one
    // line; if that is 12, the wrapped text has to be taller than 22. The two pixels allow for
    // letters that do not fill the line.
    EXPECT_GT(w.bottom - w.top, 2 * (o.bottom - o.top) - 2);
}

TEST_F(Static, DisabledTextIsEmbossedAndFramesDraw) {
    HWND s = make(WC_STATIC, "Port (see help):", SS_LEFT | WS_DISABLED, 10, 10, 200, 20, 151);
    int w = 0, h = 0, shadow = 0, dark = 0;
    std::vector<uint32_t> px = pixels(s, &w, &h);
    // An embossed text is drawn in shadow and highlight, so not one pixel may have the normal text
    // colour.
    for (uint32_t p : px) {
        shadow += p == sys_px(COLOR_BTNSHADOW);
        dark += p == sys_px(COLOR_WINDOWTEXT);
    }
    EXPECT_GT(shadow, 10);
    EXPECT_EQ(dark, 0);
    HWND frame = make(WC_STATIC, "", SS_BLACKFRAME, 10, 40, 50, 30, 5);
    HWND rect = make(WC_STATIC, "", SS_GRAYRECT, 70, 40, 50, 30, 6);
    // The window is two pixels high, just enough for the shadow row and the highlight row under
    // it.
    HWND etched = make(WC_STATIC, "", SS_ETCHEDHORZ, 130, 40, 50, 2, 7);
    EXPECT_EQ(pixel(frame, 0, 0), sys_px(COLOR_WINDOWFRAME));
    EXPECT_EQ(pixel(frame, 49, 29), sys_px(COLOR_WINDOWFRAME));
    EXPECT_EQ(pixel(rect, 25, 15), sys_px(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(etched, 25, 0), sys_px(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(etched, 25, 1), sys_px(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ((UINT)SendMessage(s, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}

TEST_F(Static, WindowTextIsCutToTheBufferAndAlwaysEnded) {
    HWND s = make(WC_STATIC, "Current status:", SS_LEFT, 10, 10, 200, 20, 101);
    const int len = (int)strlen("Current status:");
    EXPECT_EQ(GetWindowTextLength(s), len);
    // The size includes the terminator, so a buffer of n bytes takes at most n - 1 characters. The
    // text has 15: size 15 gives 14, size 16 gives all.
    struct Case {
        int size;
        int expect;
    } cases[] = {{1, 0}, {2, 1}, {len, len - 1}, {len + 1, len}, {64, len}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buf[80];
        // The filling makes a write beyond the given size visible. The array is larger than the
        // largest size tried, so the byte after it can be read.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(GetWindowText(s, buf, c.size), c.expect);
        EXPECT_EQ(buf[c.expect], '\0');
        EXPECT_EQ(std::string(buf, (size_t)c.expect),
                  std::string("Current status:").substr(0, (size_t)c.expect));
        EXPECT_EQ(buf[c.size], 'x');  // nothing past the buffer
    }
    char buf[4] = {'x', 'x', 'x', 'x'};
    // With size zero there is no room even for the terminator, so the buffer must stay untouched.
    EXPECT_EQ(SendMessage(s, WM_GETTEXT, 0, (LPARAM)buf), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(GetWindowText(s, buf, 0), 0);
    EXPECT_EQ(buf[0], 'x');
}

TEST_F(Static, SystemClassesAreThereAfterAResetAndCannotBeRemoved) {
    WNDCLASS wc{};
    // The mixed spellings show that class names are found in any case.
    for (const char* name : {WC_BUTTON, WC_STATIC, "button", "Static"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(GetClassInfo(nullptr, name, &wc));
        EXPECT_FALSE(UnregisterClass(name, nullptr));
    }
    // The reset must bring the built-in classes back, or dialogs made after it would find no
    // controls.
    win_test_reset();
    EXPECT_TRUE(GetClassInfo(nullptr, WC_BUTTON, &wc));
    // The other fields were filled in by GetClassInfo, so the name already in use is what makes
    // the registration fail.
    wc.lpszClassName = WC_BUTTON;
    EXPECT_FALSE(RegisterClass(&wc));  // taken
}

// Puts the button and static looks into one window and saves it as a picture. The one state
// asserted is the check mark; the rest is there to be looked at.
TEST_F(Button, GalleryOfButtonsAndStatics) {
    win_set_builtin_font(0);
    make(WC_BUTTON, " Default foldering model ", BS_GROUPBOX, 8, 8, 300, 200, 500);
    make(WC_BUTTON, "OK", BS_DEFPUSHBUTTON, 20, 30, 75, 23, 1);
    HWND pushed = make(WC_BUTTON, "Pushed", BS_PUSHBUTTON, 100, 30, 75, 23, 3);
    make(WC_BUTTON, "&Help", BS_PUSHBUTTON | WS_DISABLED, 180, 30, 75, 23, 9);
    HWND checked = make(WC_BUTTON, "&Enable session logging", BS_AUTOCHECKBOX, 20, 60, 200, 18, 106);
    make(WC_BUTTON, "Refuse access when no password is defined", BS_AUTOCHECKBOX | WS_DISABLED, 20, 80, 270,
         18, 109);
    HWND radio = make(WC_BUTTON, "&Allow connections", BS_AUTORADIOBUTTON | WS_GROUP, 20, 100, 200, 18, 200);
    make(WC_BUTTON, "&Refuse connections", BS_AUTORADIOBUTTON, 20, 120, 200, 18, 201);
    HWND focused = make(WC_BUTTON, "Focused", BS_PUSHBUTTON, 20, 145, 75, 23, 4);
    make(WC_STATIC, "Current status:", SS_LEFT, 20, 175, 90, 16, 101);
    make(WC_STATIC, "Ready", SS_CENTER | SS_SUNKEN, 110, 175, 80, 16, 102);
    make(WC_STATIC, "Port (see help):", SS_RIGHT | WS_DISABLED, 190, 175, 110, 16, 151);
    // Pressed, checked and focused are states and not styles, so they are set after creation and
    // painted by the pump before the picture is saved.
    SendMessage(pushed, BM_SETSTATE, TRUE, 0);
    SendMessage(checked, BM_SETCHECK, BST_CHECKED, 0);
    SendMessage(radio, BM_SETCHECK, BST_CHECKED, 0);
    SetFocus(focused);
    win_pump();
    EXPECT_EQ(SendMessage(checked, BM_GETCHECK, 0, 0), BST_CHECKED);
    win_gallery_save(host_, "win_buttons");
}

}  // namespace
