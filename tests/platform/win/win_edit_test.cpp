// EDIT: typed input through injected keys gives the texts and selections the dialogs read; the messages
// the dialogs send; clipboard, undo, limit, modified flag, password, word wrap with soft breaks, mouse
// selection, scrolling with the field's own bars, pixel probes and the window-text size rules.
#include <cstring>

#include "tests/platform/win/win_ctl_fixture.h"
#include "tests/platform/win/win_gallery.h"

namespace {

// Drives EDIT fields with injected keys, mouse input and messages, then compares what comes back:
// text, packed selection, notifications, clipboard contents, scroll state or pixels. The helpers
// create a focused field and read its state, so a test is mostly a sequence of inputs and checks.
// SetUp fixes the character cell at 6 by 13 pixels, and the widths, heights and click positions
// below are worked out from that size. Notifications add up on the fixture, so tests clear them or
// take a difference before counting. Input, focus changes and repaints need the message pump to
// run before results are read.
class Edit : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        win_set_builtin_font(1);  // 6 by 13 pixel cells: columns line up
    }
    // Creates the field at a fixed spot, so several fields in one test lie on top of each other
    // and need different ids for their notifications to be told apart. Focus is set only if
    // creation worked, because SetFocus with a null handle would take the focus away from whatever
    // has it. The pump lets the focus change and first paint finish before the caller measures
    // anything.
    HWND field(DWORD style, const char* text = "", int w = 200, int h = 22, int id = 101) {
        HWND e = make(WC_EDIT, text, style | WS_TABSTOP, 10, 10, w, h, id);
        if (e) SetFocus(e);
        win_pump();
        return e;
    }
    // EM_GETSEL with null pointers gives only the packed result: start in the low word, end in the
    // high word. It therefore holds positions up to 65535 and does not tell at which end the caret
    // stands.
    DWORD sel(HWND e) { return (DWORD)SendMessage(e, EM_GETSEL, 0, 0); }
    // Returns a marker text when the clipboard cannot be opened, so that case cannot pass for an
    // empty clipboard. The bytes are copied into the string before unlocking, because the memory
    // belongs to the clipboard. The comma expression keeps both the copy and the unlock under the
    // null check.
    std::string clipboard() {
        std::string s;
        if (!OpenClipboard(nullptr)) return "<held>";
        HGLOBAL m = GetClipboardData(CF_TEXT);
        if (m) s = (const char*)GlobalLock(m), GlobalUnlock(m);
        CloseClipboard();
        return s;
    }
    // EmptyClipboard needs the clipboard open, and SetClipboardData hands the block over to the
    // system, so it must not be freed here. The extra byte is for the terminator, which CF_TEXT
    // requires.
    void put_clipboard(const char* text) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
        strcpy((char*)GlobalLock(m), text);
        GlobalUnlock(m);
        SetClipboardData(CF_TEXT, m);
        CloseClipboard();
    }
};

// Includes ES_AUTOHSCROLL, so fields with this style scroll sideways and do not wrap. The word
// wrap test uses ES_MULTILINE alone for that reason.
constexpr DWORD ML = ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL;

// One script of keys with the text and selection it must leave. Equal sel_lo and sel_hi mean a
// bare caret. Positions count bytes of the text with CR LF as two, so the caret after "ab\r\ncd"
// is at 6.
struct TypeCase {
    const char* name;
    DWORD style;
    const char* initial;
    const char* script;
    const char* expect;
    int sel_lo, sel_hi;
};
// The caret results can be worked out by hand. For the shorter line, END puts the caret at 6 on
// "abcdef"; the next line starts at 8 and holds only "g", so DOWN lands at 9, and the typed X
// moves the caret to 10. For the column row, the caret after "ef" is in column 2, UP goes to
// offset 2, and X leaves it at 3.
const TypeCase k_type_cases[] = {
    {"typing", ES_AUTOHSCROLL, "", "abc", "abc", 3, 3},
    {"backspace", ES_AUTOHSCROLL, "", "abcd{BACK}{BACK}", "ab", 2, 2},
    {"insert after moving left", ES_AUTOHSCROLL, "", "abd{LEFT}c", "abcd", 3, 3},
    {"shift+home selects, typing replaces", ES_AUTOHSCROLL, "", "hello world{S-HOME}x", "x", 1, 1},
    {"control+left goes a word back", ES_AUTOHSCROLL, "", "one two{C-LEFT}X", "one Xtwo", 5, 5},
    {"delete at the start", ES_AUTOHSCROLL, "", "abc{HOME}{DEL}", "bc", 0, 0},
    {"shift+left then right collapses", ES_AUTOHSCROLL, "", "abc{S-LEFT}{S-LEFT}{RIGHT}", "abc", 3, 3},
    {"enter is no character in one line", ES_AUTOHSCROLL, "", "ab{ENTER}c{TAB}", "abc", 3, 3},
    {"control+a then typing replaces all", ES_AUTOHSCROLL, "", "old{C-A}new", "new", 3, 3},
    {"upper case", ES_AUTOHSCROLL | ES_UPPERCASE, "", "abC1", "ABC1", 4, 4},
    {"numbers only", ES_AUTOHSCROLL | ES_NUMBER, "", "12a3", "123", 3, 3},
    {"read-only takes nothing", ES_AUTOHSCROLL | ES_READONLY, "keep", "{END}xy{BACK}", "keep", 4, 4},
    {"undo takes back the typing, twice redoes", ES_AUTOHSCROLL, "", "abc{C-Z}", "", 0, 0},
    {"enter breaks a line", ML | ES_WANTRETURN, "", "ab{ENTER}cd", "ab\r\ncd", 6, 6},
    {"backspace joins lines", ML, "", "ab{ENTER}{BACK}c", "abc", 3, 3},
    {"left steps over a line end", ML, "", "ab{ENTER}{LEFT}X", "abX\r\n", 3, 3},
    {"up keeps the column", ML, "", "abcd{ENTER}ef{UP}X", "abXcd\r\nef", 3, 3},
    {"down to a shorter line ends it", ML, "", "abcdef{ENTER}g{C-HOME}{END}{DOWN}X", "abcdef\r\ngX", 10, 10},
    {"shift+down selects across the line end", ML, "", "ab{ENTER}cd{C-HOME}{S-DOWN}{DEL}", "cd", 0, 0},
    {"control+end and control+home", ML, "", "ab{ENTER}cd{C-HOME}1{C-END}2", "1ab\r\ncd2", 8, 8},
};

TEST_F(Edit, TypedInputGivesTextAndSelection) {
    for (const TypeCase& c : k_type_cases) {
        SCOPED_TRACE(c.name);
        // A height of 22 shows one 13-pixel line; several lines need the taller field.
        HWND e = field(c.style, c.initial, 200, (c.style & ES_MULTILINE) ? 80 : 22);
        ASSERT_TRUE(e);
        // Puts the caret after the initial text, since a newly set text leaves it at the start. It
        // matters only for rows with a non-empty initial text.
        SendMessage(e, EM_SETSEL, (WPARAM)strlen(c.initial), (LPARAM)strlen(c.initial));
        play(c.script);
        EXPECT_EQ(text(e), c.expect);
        EXPECT_EQ(sel(e), (DWORD)MAKELONG(c.sel_lo, c.sel_hi));
        // Each case reuses id 101 and the same position, so the old field must go before the next
        // is made.
        DestroyWindow(e);
    }
}

TEST_F(Edit, ChangesNotifyUpdateThenChangeAndSetTheModifiedFlag) {
    HWND e = field(ES_AUTOHSCROLL);
    EXPECT_FALSE(SendMessage(e, EM_GETMODIFY, 0, 0));
    notes().clear();
    type("ab");
    // Two typed letters give four notifications, because each letter sends its own EN_UPDATE and
    // EN_CHANGE pair. EN_UPDATE must come first: it is sent before the changed text is drawn.
    ASSERT_EQ(notes().size(), 4u);
    EXPECT_EQ(notes()[0].code, EN_UPDATE);
    EXPECT_EQ(notes()[1].code, EN_CHANGE);
    EXPECT_EQ(notes()[1].id, 101);
    EXPECT_EQ(notes()[1].from, e);
    EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
    // Moving the caret or selecting is no change.
    notes().clear();
    play("{LEFT}{S-HOME}");
    // 0 and -1 select the whole text, which covers selection by message as well as by the keys
    // above.
    SendMessage(e, EM_SETSEL, 0, -1);
    EXPECT_EQ(count(EN_CHANGE, 101), 0);
    // Setting the text notifies too, and clears the flag; EM_SETMODIFY sets it.
    SetWindowText(e, "x");
    EXPECT_EQ(count(EN_CHANGE, 101), 1);
    EXPECT_FALSE(SendMessage(e, EM_GETMODIFY, 0, 0));
    SendMessage(e, EM_SETMODIFY, TRUE, 0);
    EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
    // EM_REPLACESEL is a change.
    SendMessage(e, EM_SETMODIFY, FALSE, 0);
    SendMessage(e, EM_REPLACESEL, FALSE, (LPARAM) "y");
    EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
    EXPECT_EQ(text(e), "yx");  // WM_SETTEXT leaves the caret at the start, nothing selected
}

// Each EM_REPLACESEL with nothing selected inserts at the caret and leaves the caret behind the
// new text, so repeated calls append. The line starts follow from the lengths: "alias=user" and
// its CR LF fill 0 to 11, the empty line fills 12 and 13, "second=other" starts at 14, and a
// fourth, empty line follows the last CR LF.
TEST_F(Edit, ReplacingTheSelectionAppendsLinesAsTheFileLoaderDoes) {
    HWND e = field(ML | WS_VSCROLL | WS_HSCROLL | ES_WANTRETURN | ES_NOHIDESEL, "", 200, 80);
    const char* lines[] = {"alias=user", "", "second=other"};
    for (const char* l : lines) {
        SendMessage(e, EM_REPLACESEL, FALSE, (LPARAM)l);
        SendMessage(e, EM_REPLACESEL, FALSE, (LPARAM) "\r\n");
    }
    EXPECT_EQ(text(e), "alias=user\r\n\r\nsecond=other\r\n");
    EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 2, 0), 14);
    EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 4, 0), -1);
    EXPECT_EQ(SendMessage(e, EM_LINELENGTH, 14, 0), 12);
    EXPECT_EQ(SendMessage(e, EM_LINEFROMCHAR, 15, 0), 2);
    char buf[32];
    // EM_GETLINE reads the room in the buffer from its first WORD and adds no terminator. With
    // room for 6, "second=other" is cut to "second", and the string below must be built with an
    // explicit length.
    WORD room = 6;
    memcpy(buf, &room, sizeof room);
    EXPECT_EQ(SendMessage(e, EM_GETLINE, 2, (LPARAM)buf), 6);
    EXPECT_EQ(std::string(buf, 6), "second");
    // The size has to be written again, because the previous call put text over the first bytes of
    // the buffer. The two calls that follow show that an empty line and a line that does not exist
    // both give 0, so the result alone cannot tell them apart.
    room = sizeof buf;
    memcpy(buf, &room, sizeof room);
    EXPECT_EQ(SendMessage(e, EM_GETLINE, 1, (LPARAM)buf), 0);
    EXPECT_EQ(SendMessage(e, EM_GETLINE, 9, (LPARAM)buf), 0);
    // Posted EM_SETSEL (0, 0) puts the caret at the start.
    PostMessage(e, EM_SETSEL, 0, 0);
    win_pump();
    EXPECT_EQ(sel(e), (DWORD)MAKELONG(0, 0));
}

struct SelCase {
    int start, end;
    int lo, hi;
};

TEST_F(Edit, SetSelectionClampsAndMinusOneMeansAllOrNone) {
    HWND e = field(ES_AUTOHSCROLL, "abcdef");
    // The text has 6 characters, so 99 is cut to 6, and a start at 99 gives an empty selection at
    // the end. The pair 4, 2 comes back in rising order as 2, 4.
    const SelCase cases[] = {{0, -1, 0, 6}, {2, 4, 2, 4}, {4, 2, 2, 4}, {3, 99, 3, 6}, {99, 99, 6, 6}};
    for (const SelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.end);
        SendMessage(e, EM_SETSEL, (WPARAM)c.start, c.end);
        // 77 is no expected value in the table, so an output the field failed to write would show
        // up.
        DWORD lo = 77, hi = 77;
        EXPECT_EQ((DWORD)SendMessage(e, EM_GETSEL, (WPARAM)&lo, (LPARAM)&hi), (DWORD)MAKELONG(c.lo, c.hi));
        EXPECT_EQ(lo, (DWORD)c.lo);
        EXPECT_EQ(hi, (DWORD)c.hi);
    }
    // start -1 drops the selection and keeps the caret (the end given last, 2).
    SendMessage(e, EM_SETSEL, 4, 2);
    SendMessage(e, EM_SETSEL, (WPARAM)-1, 0);
    EXPECT_EQ(sel(e), (DWORD)MAKELONG(2, 2));
    // Typing replaces a selection made backwards too.
    SendMessage(e, EM_SETSEL, 4, 1);
    type("X");
    EXPECT_EQ(text(e), "aXef");
}

// The steps build on each other: each one starts from the text and the clipboard the previous one
// left, so inserting or reordering a step changes the expected values after it.
TEST_F(Edit, CutCopyPasteAndClearGoThroughTheClipboard) {
    HWND e = field(ES_AUTOHSCROLL, "hello world");
    SendMessage(e, EM_SETSEL, 0, 5);
    SendMessage(e, WM_COPY, 0, 0);
    EXPECT_EQ(clipboard(), "hello");
    EXPECT_EQ(text(e), "hello world");
    SendMessage(e, EM_SETSEL, 5, 11);
    SendMessage(e, WM_CUT, 0, 0);
    EXPECT_EQ(clipboard(), " world");
    EXPECT_EQ(text(e), "hello");
    SendMessage(e, EM_SETSEL, 0, 0);
    SendMessage(e, WM_PASTE, 0, 0);
    EXPECT_EQ(text(e), " worldhello");
    SendMessage(e, EM_SETSEL, 0, 6);
    // WM_CLEAR deletes like WM_CUT but leaves the clipboard alone, so the check after it still
    // finds the text of the earlier cut.
    SendMessage(e, WM_CLEAR, 0, 0);
    EXPECT_EQ(text(e), "hello");
    EXPECT_EQ(clipboard(), " world");
    // The keys do the same.
    play("{C-A}{C-X}");
    EXPECT_EQ(text(e), "");
    EXPECT_EQ(clipboard(), "hello");
    play("{C-V}{C-V}{S-INS}");
    EXPECT_EQ(text(e), "hellohellohello");
    // Undo takes back the last change.
    SendMessage(e, WM_UNDO, 0, 0);
    // Only one of the three pastes is taken back, so pastes are separate undo steps. Letters typed
    // in a row are one step, as the undo row of the typing table shows.
    EXPECT_EQ(text(e), "hellohello");
    EXPECT_TRUE(SendMessage(e, EM_CANUNDO, 0, 0));
    SendMessage(e, EM_EMPTYUNDOBUFFER, 0, 0);
    EXPECT_FALSE(SendMessage(e, EM_UNDO, 0, 0));
}

TEST_F(Edit, PasteKeepsToOneLineAndToTheLimit) {
    HWND one = field(ES_AUTOHSCROLL);
    put_clipboard("first line\r\nsecond line");
    SendMessage(one, WM_PASTE, 0, 0);
    // A one-line field takes a paste only up to the first line break; the rest is dropped, not
    // joined on.
    EXPECT_EQ(text(one), "first line");
    HWND multi = field(ML, "", 200, 80, 102);
    SendMessage(multi, WM_PASTE, 0, 0);
    EXPECT_EQ(text(multi), "first line\r\nsecond line");
    HWND limited = field(ES_AUTOHSCROLL, "", 200, 22, 103);
    SendMessage(limited, EM_LIMITTEXT, 4, 0);
    EXPECT_EQ(SendMessage(limited, EM_GETLIMITTEXT, 0, 0), 4);
    notes().clear();
    SendMessage(limited, WM_PASTE, 0, 0);
    // A paste over the limit is cut to what still fits, here 4 characters, and sends one
    // EN_MAXTEXT for the whole paste rather than one for each lost character. A typed key at the
    // limit adds nothing and sends one more.
    EXPECT_EQ(text(limited), "firs");
    EXPECT_EQ(count(EN_MAXTEXT, 103), 1);
    type("x");
    EXPECT_EQ(text(limited), "firs");
    EXPECT_EQ(count(EN_MAXTEXT, 103), 2);
    // A CR LF pair is never split at the limit.
    SendMessage(multi, WM_SETTEXT, 0, (LPARAM) "");
    // "first line" takes 10 characters, so a limit of 11 leaves room for the CR but not the LF.
    // Both are left out and the text ends at 10.
    SendMessage(multi, EM_LIMITTEXT, 11, 0);
    SendMessage(multi, WM_PASTE, 0, 0);
    EXPECT_EQ(text(multi), "first line");
    // 0 is the largest limit; new fields start with 32767 (one line) and the largest (several lines).
    SendMessage(limited, EM_LIMITTEXT, 0, 0);
    EXPECT_EQ((size_t)SendMessage(limited, EM_GETLIMITTEXT, 0, 0), WIN_EDIT_MAX);
    EXPECT_EQ(SendMessage(one, EM_GETLIMITTEXT, 0, 0), 32767);
    HWND fresh = field(ML, "", 200, 80, 104);
    EXPECT_EQ((size_t)SendMessage(fresh, EM_GETLIMITTEXT, 0, 0), WIN_EDIT_MAX);
}

TEST_F(Edit, AClipboardHeldElsewhereBeepsAndChangesNothing) {
    HWND e = field(ES_AUTOHSCROLL, "text");
    put_clipboard("other");
    // The host window owns the open clipboard, so the field cannot open it for itself. A cut must
    // then delete nothing, or the selected text would be lost without a copy. The cut and the
    // paste each beep once, which makes two.
    ASSERT_TRUE(OpenClipboard(host_));
    win_beep_reset();
    SendMessage(e, EM_SETSEL, 0, -1);
    SendMessage(e, WM_CUT, 0, 0);
    SendMessage(e, WM_PASTE, 0, 0);
    EXPECT_EQ(text(e), "text");
    EXPECT_EQ(win_beep_count(0xFFFFFFFF), 2);
    // The clipboard must be closed before the helper can open it to read the contents.
    CloseClipboard();
    EXPECT_EQ(clipboard(), "other");
}

TEST_F(Edit, PasswordFieldsShowStarsAndNeverCopy) {
    HWND e = field(ES_AUTOHSCROLL | ES_PASSWORD);
    type("secret");
    EXPECT_EQ(text(e), "secret");
    EXPECT_EQ(SendMessage(e, EM_GETPASSWORDCHAR, 0, 0), '*');
    // Known contents are put in first, so a copy or cut that went through would replace them and
    // be noticed.
    put_clipboard("before");
    play("{C-A}{C-C}");
    SendMessage(e, WM_CUT, 0, 0);
    EXPECT_EQ(clipboard(), "before");
    EXPECT_EQ(text(e), "secret");
    // The stars are drawn: the same width as six stars in a plain field.
    SendMessage(e, EM_SETSEL, (WPARAM)-1, 0);
    SetFocus(nullptr);
    win_pump();
    HWND plain = make(WC_EDIT, "******", ES_AUTOHSCROLL, 10, 10, 200, 22, 102);
    // Both fields lie at the same place, so each is captured while the other is hidden or
    // destroyed. The pump after each step lets the repaint happen before the pixels are read.
    ShowWindow(e, SW_HIDE);
    win_pump();
    std::vector<uint32_t> stars;
    int w = 0, h = 0;
    stars = pixels(plain, &w, &h);
    DestroyWindow(plain);
    ShowWindow(e, SW_SHOWNA);
    win_pump();
    EXPECT_EQ(pixels(e, &w, &h), stars);
    // EM_SETPASSWORDCHAR 0 shows the text.
    SendMessage(e, EM_SETPASSWORDCHAR, 0, 0);
    win_pump();
    EXPECT_NE(pixels(e, &w, &h), stars);
    // Setting the password character to 0 also clears the style bit, so code that looks at the
    // style agrees with what is drawn.
    EXPECT_FALSE(GetWindowLongPtr(e, GWL_STYLE) & ES_PASSWORD);
}

TEST_F(Edit, WindowTextIsCutToTheBufferAndAlwaysEnded) {
    HWND e = field(ML, "line one\r\nline two", 200, 60);
    const std::string full = "line one\r\nline two";
    EXPECT_EQ(GetWindowTextLength(e), (int)full.size());
    // The size includes the terminator, so 9 gives the 8 characters of "line one" and 10 adds the
    // CR without its LF. Unlike a limited paste, reading may split the pair. The values around the
    // full length, 18 and 19, test the last character cut and the exact fit.
    for (int size : {1, 2, 9, 10, 11, (int)full.size(), (int)full.size() + 1, 64}) {
        SCOPED_TRACE(size);
        char buf[80];
        // The filler makes both ends visible: the terminator must replace an x at the expected
        // length, and the x at index size must survive, which shows nothing was written past the
        // size given. The buffer is larger than the largest size, so that index is valid.
        memset(buf, 'x', sizeof buf);
        int expect = std::min(size - 1, (int)full.size());
        EXPECT_EQ(GetWindowText(e, buf, size), expect);
        EXPECT_EQ(std::string(buf, (size_t)expect), full.substr(0, (size_t)expect));
        EXPECT_EQ(buf[expect], '\0');
        EXPECT_EQ(buf[size], 'x');
    }
    // With a size of 0 there is no room even for the terminator, so the buffer must stay
    // untouched.
    char buf[2] = {'x', 'x'};
    EXPECT_EQ(SendMessage(e, WM_GETTEXT, 0, (LPARAM)buf), 0);
    EXPECT_EQ(buf[0], 'x');
    // GetDlgItemText reads the same way.
    char item[5];
    EXPECT_EQ(GetDlgItemText(host_, 101, item, sizeof item), 4u);
    EXPECT_STREQ(item, "line");
}

TEST_F(Edit, ATextLargerThanAFieldHoldsIsRefusedWithALogLine) {
    // The sink is a lambda without captures, so it can reach this list only because the list is
    // static. A static list also outlives the test, hence the clearing before use.
    static std::vector<std::string> lines;
    lines.clear();
    win_set_log_sink([](const char* l) { lines.push_back(l); });
    HWND e = field(ML, "kept", 200, 60);
    std::string big(WIN_EDIT_MAX + 1, 'a');
    EXPECT_FALSE(SetWindowText(e, big.c_str()));
    // The sink is taken away before the checks, so a failed assertion cannot leave it installed
    // for later tests.
    win_set_log_sink(nullptr);
    EXPECT_EQ(text(e), "kept");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refused"), std::string::npos);
    EXPECT_EQ(count(EN_MAXTEXT, 101), 1);
}

TEST_F(Edit, WordWrapMakesSoftBreaksThatFormattingLinesShows) {
    // 10 columns of 6 pixels fit: "alpha beta gamma" wraps after "alpha beta " (the blank hangs).
    HWND e = field(ES_MULTILINE, "alpha beta gamma\r\nend", 10 * 6 + 4, 80);
    // The count includes soft lines. The first is "alpha beta " with 11 characters, so "gamma"
    // starts at 11; its 5 letters and CR LF put "end" at 18.
    EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 1, 0), 11);
    EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 2, 0), 18);
    EXPECT_EQ(text(e), "alpha beta gamma\r\nend");
    EXPECT_TRUE(SendMessage(e, EM_FMTLINES, TRUE, 0));
    // With EM_FMTLINES on, a soft break reads as CR CR LF and a typed one stays CR LF, so a reader
    // can tell them apart. The stored text does not change, as switching it off again shows. The
    // reported length must follow the same form, or callers would allocate too little.
    EXPECT_EQ(text(e), "alpha beta \r\r\ngamma\r\nend");
    EXPECT_EQ(GetWindowTextLength(e), (int)strlen("alpha beta \r\r\ngamma\r\nend"));
    EXPECT_FALSE(SendMessage(e, EM_FMTLINES, FALSE, 0));
    EXPECT_EQ(text(e), "alpha beta gamma\r\nend");
    SetWindowText(e, "one two three four");
    // "one two " takes 8 characters, and "three four" is exactly 10 columns wide, so it still fits
    // on the second line.
    EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 1, 0), 8);
    // A word longer than the line is cut where it stops fitting.
    SetWindowText(e, "abcdefghijklmnop");
    EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 1, 0), 10);
    // A field that scrolls sideways does not wrap.
    HWND wide = field(ML, "alpha beta gamma", 10 * 6 + 4, 80, 102);
    EXPECT_EQ(SendMessage(wide, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(Edit, MouseSelectsByDragDoubleClickAndShiftClick) {
    HWND e = field(ES_AUTOHSCROLL, "one two three");
    // The focus is dropped first so that the check after the press proves the click itself brings
    // it back.
    SetFocus(nullptr);
    win_pump();
    // Column k starts at 2 + 6k.
    press(e, 2 + 4 * 6, 10);
    EXPECT_EQ(GetFocus(), e);
    move(e, 2 + 7 * 6, 10);
    release();
    EXPECT_EQ(sel(e), (DWORD)MAKELONG(4, 7));
    EXPECT_FALSE(GetCapture());
    // win_inject_click takes screen coordinates, so the point is converted first. Shift has to be
    // down while the click is injected; the drag's starting point at 4 then stays fixed and only
    // the other end moves, to 9.
    POINT p{2 + 9 * 6, 10};
    ClientToScreen(e, &p);
    win_inject_key(VK_SHIFT, TRUE);
    win_inject_click(p.x, p.y, 0);
    win_inject_key(VK_SHIFT, FALSE);
    win_pump();
    EXPECT_EQ(sel(e), (DWORD)MAKELONG(4, 9));
    // A second click soon after at the same place is a double click: the word.
    click(e, 2 + 10 * 6, 10);
    // Column 10 lies inside "three", which covers 8 to 13, so the double click selects that whole
    // word.
    click(e, 2 + 10 * 6, 10);
    EXPECT_EQ(sel(e), (DWORD)MAKELONG(8, 13));
}

TEST_F(Edit, TheFieldsOwnBarsScrollItAndFollowTheCaret) {
    std::string many;
    for (int k = 0; k < 30; ++k) many += "line " + std::to_string(k) + "\r\n";
    HWND e =
        field(ML | WS_VSCROLL | WS_HSCROLL, many.c_str(), 200, 5 * 13 + 1 + GetSystemMetrics(SM_CYHSCROLL));
    EXPECT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 30);  // 31 lines: the last one is empty
    EXPECT_EQ(si.nPage, 5u);
    EXPECT_EQ(si.nPos, 0);
    play("{C-END}");
    EXPECT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), 26);
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
    EXPECT_EQ(si.nPos, 26);
    EXPECT_TRUE(SendMessage(e, EM_LINESCROLL, 0, -10));
    EXPECT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), 16);
    // The bar's arrows and track: the down arrow at the bar's bottom, a page below the thumb.
    HWND bar = nullptr;
    // The bars are child windows of the field, and it has two of them; the vertical one is the one
    // taller than it is wide.
    for (HWND c = GetWindow(e, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        if (r.bottom - r.top > r.right - r.left) bar = c;
    }
    ASSERT_TRUE(bar);
    RECT br;
    GetClientRect(bar, &br);
    click(bar, br.right / 2, br.bottom - 3);
    EXPECT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), 17);
    click(bar, br.right / 2, 3);
    click(bar, br.right / 2, 3);
    EXPECT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), 15);
    // Dragging the thumb to the top.
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
    // The thumb's place is worked out as the bar is expected to draw it: square arrow buttons as
    // high as the bar is wide, a thumb sized by 5 shown of 31 lines but at least 8 pixels, and an
    // offset scaled by position over the largest position, 26. Two pixels below its top the press
    // hits the thumb and not the track, which would scroll by a page instead.
    int track = br.bottom - 2 * br.right;
    int thumb_len = std::max(8, track * 5 / 31);
    int thumb_top = br.right + (track - thumb_len) * si.nPos / 26;
    press(bar, br.right / 2, thumb_top + 2);
    move(bar, br.right / 2, 0);
    release();
    EXPECT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    // Single-line fields do not scroll by lines.
    HWND one = field(ES_AUTOHSCROLL, "x", 200, 22, 102);
    EXPECT_FALSE(SendMessage(one, EM_LINESCROLL, 0, 1));
    EXPECT_EQ(SendMessage(one, EM_GETLINECOUNT, 0, 0), 1);
}

struct ScrollCase {
    const char* name;
    bool vertical;  // WM_VSCROLL on 31 lines, 5 shown; else WM_HSCROLL on a 40-column line, 10 shown
    UINT code;
    int from;    // lines, or pixels sideways (6 a column)
    int thumb;   // the message's high word: these fields have no bars of their own
    int expect;  // the first line, or the first column shown
};

TEST_F(Edit, ScrollCodesMoveByLinePageAndThumbWithinTheText) {
    std::string many;
    for (int k = 0; k < 30; ++k) many += "line " + std::to_string(k) + "\r\n";
    HWND lines = field(ML, many.c_str(), 200, 5 * 13 + 1);
    HWND across = field(ES_AUTOHSCROLL, "0123456789012345678901234567890123456789", 10 * 6 + 4, 22, 102);
    // Down to the last full page (26 = 31 - 5), not to the line count; sideways to where the line's end
    // and one more column show: (240 - 60 + 6) / 6 = 31.
    const ScrollCase cases[] = {
        {"line up", true, SB_LINEUP, 10, 0, 9},
        {"line up at the top", true, SB_LINEUP, 0, 0, 0},
        {"line down", true, SB_LINEDOWN, 10, 0, 11},
        {"line down at the end", true, SB_LINEDOWN, 26, 0, 26},
        {"page up", true, SB_PAGEUP, 10, 0, 5},
        {"page up stops at the top", true, SB_PAGEUP, 3, 0, 0},
        {"page down", true, SB_PAGEDOWN, 10, 0, 15},
        {"page down stops at the last page", true, SB_PAGEDOWN, 24, 0, 26},
        {"top", true, SB_TOP, 10, 0, 0},
        {"bottom is the last full page", true, SB_BOTTOM, 10, 0, 26},
        {"thumb track", true, SB_THUMBTRACK, 10, 20, 20},
        {"thumb position past the end", true, SB_THUMBPOSITION, 10, 99, 26},
        {"end of scrolling moves nothing", true, SB_ENDSCROLL, 10, 0, 10},
        {"an unknown code moves nothing", true, 9, 10, 0, 10},
        {"column left", false, SB_LINELEFT, 60, 0, 9},
        {"column right", false, SB_LINERIGHT, 60, 0, 11},
        {"page left stops at the start", false, SB_PAGELEFT, 30, 0, 0},
        {"page right", false, SB_PAGERIGHT, 60, 0, 20},
        {"page right stops at the end", false, SB_PAGERIGHT, 150, 0, 31},
        {"left", false, SB_LEFT, 60, 0, 0},
        {"right", false, SB_RIGHT, 60, 0, 31},
        {"sideways thumb", false, SB_THUMBTRACK, 0, 72, 12},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND e = c.vertical ? lines : across;
        UINT msg = c.vertical ? WM_VSCROLL : WM_HSCROLL;
        UINT note = c.vertical ? EN_VSCROLL : EN_HSCROLL;
        int id = c.vertical ? 101 : 102;
        // Brings the field to the row's starting place with a thumb message, in lines for the
        // vertical field and in pixels for the other. The assertion confirms the start, so a
        // failure there is not blamed on the code under test.
        SendMessage(e, msg, MAKEWPARAM(SB_THUMBPOSITION, c.from), 0);
        int unit = c.vertical ? 1 : 6;
        ASSERT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), c.from / unit);
        // Counted after the positioning, because that step may send a notification of its own.
        int before = count(note, id);
        SendMessage(e, msg, MAKEWPARAM(c.code, c.thumb), 0);
        EXPECT_EQ(SendMessage(e, EM_GETFIRSTVISIBLELINE, 0, 0), c.expect);
        // Compares positions in the same unit. "page right" goes from pixel 60 to column 20, which
        // is pixel 120, so one notification is due; "line up at the top" stays at 0, so none is.
        EXPECT_EQ(count(note, id) - before, c.expect * unit != c.from ? 1 : 0);  // told only of a move
    }
}

TEST_F(Edit, OneLineScrollsSidewaysOnlyWithAutoScroll) {
    // 10 columns fit.
    HWND fixed = field(0, "", 10 * 6 + 4, 22);
    win_beep_reset();
    type("abcdefghijklmn");
    EXPECT_EQ(text(fixed), "abcdefghij");
    // Without ES_AUTOHSCROLL a letter that no longer fits is refused with a beep: 14 typed, 10
    // kept, 4 beeps.
    EXPECT_EQ(win_beep_count(0xFFFFFFFF), 4);
    HWND scrolls = field(ES_AUTOHSCROLL, "", 10 * 6 + 4, 22, 102);
    type("abcdefghijklmn");
    EXPECT_EQ(text(scrolls), "abcdefghijklmn");
    EXPECT_GT(SendMessage(scrolls, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    play("{HOME}");
    EXPECT_EQ(SendMessage(scrolls, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

struct CodeCase {
    const char* name;
    DWORD style;
    UINT key;  // 0: no message given
    UINT expect;
};

// The answer depends on the key in the message handed over. A multi-line field claims all keys
// when no message is given, but gives up Enter unless it has ES_WANTRETURN, and gives up Tab and
// Escape even then, so the dialog can still move the focus and close.
TEST_F(Edit, DialogCodesLetTheDialogHaveTabEscAndEnter) {
    const UINT base = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    const CodeCase cases[] = {
        {"one line", ES_AUTOHSCROLL, 0, base},
        {"one line, enter", ES_AUTOHSCROLL, VK_RETURN, base},
        {"several lines", ML, 0, base | DLGC_WANTALLKEYS},
        {"several lines, enter", ML, VK_RETURN, base},
        {"several lines with want-return, enter", ML | ES_WANTRETURN, VK_RETURN, base | DLGC_WANTALLKEYS},
        {"several lines, tab", ML | ES_WANTRETURN, VK_TAB, base},
        {"several lines, escape", ML | ES_WANTRETURN, VK_ESCAPE, base},
        {"several lines, a letter", ML, 'A', base | DLGC_WANTALLKEYS},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND e = field(c.style);
        MSG m{e, WM_KEYDOWN, c.key, 0, 0, {0, 0}};
        EXPECT_EQ((UINT)SendMessage(e, WM_GETDLGCODE, c.key, c.key ? (LPARAM)&m : 0), c.expect);
        DestroyWindow(e);
    }
}

TEST_F(Edit, PixelsShowSelectionCaretAndDisabledState) {
    HWND e = field(ES_AUTOHSCROLL, "abcdef");
    SendMessage(e, EM_SETSEL, 1, 3);
    win_pump();
    const uint32_t hl = sys_px(COLOR_HIGHLIGHT), white = sys_px(COLOR_WINDOW);
    // Columns 1 and 2 (x 8 to 19) are highlighted; column 4 is not.
    int row = 6;
    // Column 1 starts at 2 + 6 = 8 and column 2 ends at 2 + 3 * 6 - 1 = 19, so these two probes
    // sit on the outer edges of the selection.
    EXPECT_EQ(pixel(e, 8, 1), hl);
    EXPECT_EQ(pixel(e, 19, 1), hl);
    EXPECT_NE(pixel(e, 2 + 4 * 6 + 3, 1), hl);
    // Unfocused, the selection hides unless ES_NOHIDESEL.
    SetFocus(nullptr);
    win_pump();
    EXPECT_EQ(pixel(e, 8, 1), white);
    HWND keep = make(WC_EDIT, "abcdef", ES_AUTOHSCROLL | ES_NOHIDESEL, 10, 40, 200, 22, 102);
    SendMessage(keep, EM_SETSEL, 1, 3);
    win_pump();
    EXPECT_EQ(pixel(keep, 8, 1), hl);
    // The caret: a line in the text colour at the caret's column while focused.
    SetFocus(e);
    SendMessage(e, EM_SETSEL, 6, 6);
    win_pump();
    // The caret is placed behind the sixth letter, at x 38, where no letter is drawn, so the pixel
    // shows the caret alone and turns white when the focus goes.
    const int caret_x = 2 + 6 * 6;
    EXPECT_EQ(pixel(e, caret_x, row), sys_px(COLOR_WINDOWTEXT));
    SetFocus(nullptr);
    win_pump();
    EXPECT_EQ(pixel(e, caret_x, row), white);
    // Disabled: the button face behind grey text.
    EnableWindow(e, FALSE);
    win_pump();
    // The text ends at x 38, so this probe at 150 reads pure background.
    EXPECT_EQ(pixel(e, 150, 10), sys_px(COLOR_BTNFACE));
    RECT ink;
    EXPECT_FALSE(ink_box(e, sys_px(COLOR_BTNFACE), sys_px(COLOR_GRAYTEXT), &ink));  // grey text only
}

// Mainly saves a picture for people to look at; the only check is that the password field still
// gives its real text. It switches away from the fixed cell font, so the column arithmetic of the
// other tests does not hold here.
TEST_F(Edit, Gallery) {
    win_set_builtin_font(0);
    HWND one = make(WC_EDIT, "imap.example.org", ES_AUTOHSCROLL, 20, 20, 200, 20, 101, WS_EX_CLIENTEDGE);
    HWND pw = make(WC_EDIT, "secret", ES_AUTOHSCROLL | ES_PASSWORD, 20, 50, 200, 20, 102, WS_EX_CLIENTEDGE);
    make(WC_EDIT, "disabled field", ES_AUTOHSCROLL | WS_DISABLED, 20, 80, 200, 20, 103, WS_EX_CLIENTEDGE);
    std::string many;
    for (int k = 0; k < 20; ++k)
        many += "login" + std::to_string(k) + "=user" + std::to_string(k) + " (a long line that scrolls)\r\n";
    HWND ml = make(WC_EDIT, many.c_str(), ML | WS_VSCROLL | WS_HSCROLL | ES_WANTRETURN | ES_NOHIDESEL, 20,
                   110, 300, 150, 104, WS_EX_CLIENTEDGE);
    // This field never gets the focus, so its selection is visible only because of ES_NOHIDESEL.
    // The focused field selects 5 to 12, the word "example".
    SendMessage(ml, EM_SETSEL, 8, 40);
    SetFocus(one);
    SendMessage(one, EM_SETSEL, 5, 12);
    win_pump();
    EXPECT_EQ(text(pw), "secret");
    win_gallery_save(host_, "win_edits");
}

}  // namespace
