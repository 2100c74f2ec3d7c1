// The EDIT class: single-line and multi-line text fields with selection, caret, keyboard and mouse editing,
// one level of undo, cut/copy/paste through the clipboard, a text limit, a modified flag, password display,
// word wrap (multi-line without ES_AUTOHSCROLL) and the window's own scroll bars.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win_controls.h"
#include "platform/win/win_internal.h"

namespace win {

namespace {

constexpr size_t SINGLE_LINE_LIMIT = 32767;  // the limit a new single-line field starts with
constexpr int MARGIN = 2;                    // pixels between the client edge and the text

// The lines cover the text without gaps: each start is the next of the line before, and the last
// next is the text's size. A wrapped line has next equal to start + len; a real line end adds its
// 1 or 2 bytes. For "ab\r\ncd" the lines are {0, 2, 4} and {4, 2, 6}.
struct Line {
    size_t start = 0, len = 0;  // the characters shown, without the line end
    size_t next = 0;            // where the next line starts
    bool soft = false;          // a wrap, not a line end of the text
};

// Positions are byte offsets into text, from 0 to its size. The lines hold offsets and no copies,
// so after a change of text, font, width or password character layout must run before anything
// measures, scrolls or paints; edits get this through changed(). Until the first layout the lines
// are empty and line_of would give -1.
struct Edit {
    std::string text;
    size_t anchor = 0, caret = 0;  // the selection runs between them; the caret is where typing goes
    size_t limit = SINGLE_LINE_LIMIT;
    bool modified = false;
    bool focus = false;
    // Set while the left button that went down in this field is held: mouse moves then extend the
    // selection. Release, loss of the capture and loss of focus all end it.
    bool tracking = false;
    bool fmt_lines = false;  // WM_GETTEXT gives soft breaks as CR CR LF
    char password = 0;
    HFONT font = nullptr;
    // undo: the text and selection before the last change
    bool can_undo = false;
    bool typing = false;  // the last change was typed characters (further typing joins it)
    std::string undo_text;
    size_t undo_anchor = 0, undo_caret = 0;
    // layout
    std::vector<Line> lines;
    int line_height = 13, ave_width = 6;
    int top = 0;   // first visible line (multi-line)
    int xoff = 0;  // pixels scrolled to the left
    // The widest line in pixels, filled in by layout. It stays 0 in a field that wraps, and the
    // clamp in scroll_to_caret then brings xoff back to 0.
    int max_width = 0;
    HWND vbar = nullptr, hbar = nullptr;
};

DWORD style_of(HWND h) {
    return ctl_style(h);
}
bool multi(HWND h) {
    return (style_of(h) & ES_MULTILINE) != 0;
}
// A horizontal scroll bar also turns wrapping off, since lines cut to the client width would leave
// it nothing to scroll.
bool wraps(HWND h) {
    DWORD s = style_of(h);
    return (s & ES_MULTILINE) && !(s & ES_AUTOHSCROLL) && !(s & WS_HSCROLL);
}
size_t sel_lo(const Edit* e) {
    return std::min(e->anchor, e->caret);
}
size_t sel_hi(const Edit* e) {
    return std::max(e->anchor, e->caret);
}

// A DC with the field's font, for measuring.
struct Measure {
    HWND h;
    HDC dc;
    HGDIOBJ old;
    // The members are initialized in the order they are declared, so dc must stay above old, whose
    // initializer uses it. The object owns the DC until the destructor; a copy would release it
    // twice.
    Measure(HWND hwnd, const Edit* e) : h(hwnd), dc(GetDC(hwnd)), old(ctl_select_font(dc, e->font)) {}
    ~Measure() {
        // The old font goes back before the release, so the DC is not returned with the field's
        // font still selected.
        SelectObject(dc, old);
        ReleaseDC(h, dc);
    }
    int width(const char* s, size_t n) const {
        if (n == 0) return 0;
        SIZE sz{0, 0};
        GetTextExtentPoint32(dc, s, (int)n, &sz);
        return sz.cx;
    }
};

// What the field shows of text[start, start + n): the text, or the password character.
std::string shown(const Edit* e, size_t start, size_t n) {
    // One password character per byte keeps positions, widths and hit tests in step with the real
    // text. Measuring and drawing must both go through here, or the caret would drift from the
    // characters on screen.
    if (e->password) return std::string(n, e->password);
    return e->text.substr(start, n);
}

// The client area left for text, after visible bars and margins. A client smaller than these gives
// an empty rectangle, never an inverted one, so widths and heights taken from it are at least 0.
RECT format_rect(HWND h, const Edit* e) {
    RECT r;
    GetClientRect(h, &r);
    if (e->vbar && IsWindowVisible(e->vbar)) r.right -= GetSystemMetrics(SM_CXVSCROLL);
    if (e->hbar && IsWindowVisible(e->hbar)) r.bottom -= GetSystemMetrics(SM_CYHSCROLL);
    r.left += MARGIN;
    r.right -= MARGIN;
    if (multi(h)) r.top += 1;
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Counts whole lines only, but at least 1, so that paging in a very low field still moves. A
// height of 70 with lines of 13 gives 5.
int visible_lines(HWND h, const Edit* e) {
    RECT f = format_rect(h, e);
    return std::max(1, (int)(f.bottom - f.top) / std::max(1, e->line_height));
}

// A line end at i: its length (2 for CR LF, 1 for a lone LF or CR), 0 for none.
size_t break_at(const std::string& t, size_t i) {
    if (t[i] == '\r') return (i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
    if (t[i] == '\n') return 1;
    return 0;
}

// Rebuilds lines, max_width and the font measures from scratch. It leaves at least one line even
// for an empty text, which line_of and the code that indexes lines depend on. It does not touch
// top or xoff; callers follow it with scroll_to_caret or update_bars where these matter.
void layout(HWND h, Edit* e) {
    Measure m(h, e);
    TEXTMETRIC tm{};
    GetTextMetrics(m.dc, &tm);
    // The lower bound of 1 protects the divisions by line_height if the metrics could not be read
    // and tm is still zero.
    e->line_height = std::max(1, (int)tm.tmHeight);
    e->ave_width = std::max(1, (int)tm.tmAveCharWidth);
    e->lines.clear();
    e->max_width = 0;
    const std::string& t = e->text;
    // A single-line field is one line whatever the text holds; line ends in it do not split it.
    if (!multi(h)) {
        e->lines.push_back(Line{0, t.size(), t.size(), false});
        e->max_width = m.width(shown(e, 0, t.size()).c_str(), t.size());
        return;
    }
    const bool wrap = wraps(h);
    RECT f = format_rect(h, e);
    const int avail = std::max(1, (int)(f.right - f.left));
    size_t i = 0;
    for (;;) {
        size_t end = i;
        while (end < t.size() && !break_at(t, end)) ++end;
        // At the end of the text there is no line end to skip, so brk is 0 and the loop stops
        // after this line. A text that ends in CR LF goes round once more and gets an empty last
        // line, where the caret can stand.
        size_t brk = end < t.size() ? break_at(t, end) : 0;
        size_t s = i;
        if (wrap) {
            // Break the logical line into pieces that fit: after the last blank that fits, else after the
            // last character that fits (at least one).
            while (s < end && m.width(shown(e, s, end - s).c_str(), end - s) > avail) {
                // Starting with one character already accepted guarantees progress: even if a
                // single character is wider than the field, cut is past s and the loop ends.
                size_t fit = s + 1;
                while (fit < end && m.width(shown(e, s, fit + 1 - s).c_str(), fit + 1 - s) <= avail) ++fit;
                size_t cut = fit;
                if (t[fit] == ' ') {
                    cut = fit + 1;  // the blank after a word that fits hangs at the line's end
                } else {
                    // Looks back for the last blank inside the piece that fits. With "ab cdef" and
                    // room for five characters, fit is 5 and t[5] is 'e'; the scan finds the blank
                    // at 2, so cut is 3 and the lines are "ab " and "cdef". Without a blank, cut
                    // stays at fit and the word itself is split.
                    for (size_t k = fit; k > s; --k)
                        if (t[k - 1] == ' ') {
                            cut = k;
                            break;
                        }
                }
                e->lines.push_back(Line{s, cut - s, cut, true});
                s = cut;
            }
        }
        Line l{s, end - s, end + brk, false};
        e->lines.push_back(l);
        if (!wrap) e->max_width = std::max(e->max_width, m.width(shown(e, s, end - s).c_str(), end - s));
        if (end >= t.size()) break;
        i = end + brk;
    }
}

int line_of(const Edit* e, size_t pos) {
    for (size_t k = 0; k + 1 < e->lines.size(); ++k)
        if (pos < e->lines[k + 1].start) return (int)k;
    return (int)e->lines.size() - 1;
}

// x of a position inside its line, relative to the line's start.
int x_in_line(HWND h, const Edit* e, int line, size_t pos) {
    const Line& l = e->lines[(size_t)line];
    // A position in the line end, past the shown characters, is measured as the end of the line.
    size_t n = std::min(pos, l.start + l.len) - l.start;
    Measure m(h, e);
    return m.width(shown(e, l.start, n).c_str(), n);
}

// Where the text of a line starts in the client area for its alignment.
int line_left(HWND h, const Edit* e, int line) {
    RECT f = format_rect(h, e);
    DWORD s = style_of(h) & (ES_CENTER | ES_RIGHT);
    // Left-aligned text needs no measuring. The other two alignments depend on the line's own
    // width, so each line can start at a different x.
    if (!s) return f.left - e->xoff;
    const Line& l = e->lines[(size_t)line];
    Measure m(h, e);
    int w = m.width(shown(e, l.start, l.len).c_str(), l.len);
    if (s & ES_CENTER) return f.left + (f.right - f.left - w) / 2 - e->xoff;
    return f.right - w - e->xoff;
}

// Lines above the first visible one get a y above the format rectangle; callers may ask for them.
int line_top(HWND h, const Edit* e, int line) {
    RECT f = format_rect(h, e);
    return f.top + (line - e->top) * e->line_height;
}

// The reverse of line_left plus x_in_line: the text position nearest to a client point. Points
// outside the text are brought to the nearest line and to its start or end, so the result is a
// valid position for mouse points outside the window too, as happens while the mouse is captured.
size_t pos_from_point(HWND h, const Edit* e, int x, int y) {
    int line = multi(h) ? e->top + (y - format_rect(h, e).top) / std::max(1, e->line_height) : 0;
    // Integer division rounds toward zero, so a point just above the text would still give the top
    // line. Taking the line before it lets a drag above the field scroll up.
    if (y < format_rect(h, e).top && multi(h)) line = e->top - 1;
    line = std::clamp(line, 0, (int)e->lines.size() - 1);
    const Line& l = e->lines[(size_t)line];
    int rel = x - line_left(h, e, line);
    Measure m(h, e);
    std::string s = shown(e, l.start, l.len);
    int prev = 0;
    for (size_t k = 1; k <= l.len; ++k) {
        int w = m.width(s.c_str(), k);
        // The border between two positions is the middle of the character. With widths 0, 6 and
        // 12, a rel of 2 gives position 0 and a rel of 4 gives position 1.
        if (rel < (prev + w) / 2) return l.start + k - 1;
        prev = w;
    }
    return l.start + l.len;
}

void update_bars(HWND h, Edit* e) {
    if (e->vbar) {
        // The range is inclusive and the page counts against it: 40 lines with 10 visible give a
        // maximum of 39 and a page of 10, so the highest position is 39 - 10 + 1 = 30.
        // SIF_DISABLENOSCROLL asks for a disabled bar, not a hidden one, when everything fits.
        SCROLLINFO si{sizeof si,
                      SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                      0,
                      (int)e->lines.size() - 1,
                      (UINT)visible_lines(h, e),
                      e->top,
                      0};
        SendMessage(e->vbar, SBM_SETSCROLLINFO, TRUE, (LPARAM)&si);
    }
    if (e->hbar) {
        RECT f = format_rect(h, e);
        SCROLLINFO si{sizeof si,
                      SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                      0,
                      e->max_width,
                      (UINT)std::max(1, (int)(f.right - f.left)),
                      e->xoff,
                      0};
        SendMessage(e->hbar, SBM_SETSCROLLINFO, TRUE, (LPARAM)&si);
    }
}

// Each bar is shortened by the other's thickness. In a client of 200 by 100 with bars of 17, the
// vertical one is 83 high and the horizontal one 183 wide; paint fills the 17 by 17 corner that is
// left.
void place_bars(HWND h, Edit* e) {
    RECT c;
    GetClientRect(h, &c);
    const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    if (e->vbar) MoveWindow(e->vbar, c.right - cx, 0, cx, c.bottom - (e->hbar ? cy : 0), TRUE);
    if (e->hbar) MoveWindow(e->hbar, 0, c.bottom - cy, c.right - (e->vbar ? cx : 0), cy, TRUE);
}

// Only marks the window for painting; the drawing comes later with WM_PAINT. The caret is drawn by
// paint as well, so a caret move needs this as much as a text change does.
void redraw(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
}

// Moves top and xoff as little as needed to show the caret, then updates the bars. It reads lines,
// so layout must have run since the last change. It does not repaint; callers do that.
void scroll_to_caret(HWND h, Edit* e) {
    RECT f = format_rect(h, e);
    int line = line_of(e, e->caret);
    if (multi(h)) {
        int vis = visible_lines(h, e);
        if (line < e->top) e->top = line;
        if (line >= e->top + vis) e->top = line - vis + 1;
    }
    const int width = f.right - f.left;
    const int x = x_in_line(h, e, line, e->caret);
    if (!(style_of(h) & (ES_CENTER | ES_RIGHT))) {
        // Scrolling sideways leaves a quarter of the width beyond the caret, so that the view does
        // not jump at each further character. With a width of 100 and xoff 0, a caret at 300 gives
        // 300 - 100 + 1 + 25 = 226 and stands at 74 in the view.
        if (x < e->xoff) e->xoff = std::max(0, x - width / 4);
        if (x > e->xoff + width - 1) e->xoff = x - width + 1 + width / 4;
        // After a deletion the old offset may lie past the shorter text. This limit keeps at least
        // half a width of the longest line in view; a maximum of 120 and a width of 100 allow an
        // offset of up to 70.
        e->xoff = std::max(0, std::min(e->xoff, std::max(0, e->max_width - width / 2)));
        // Matters when the format rectangle has no width: the step to the right then ends one
        // pixel past the caret.
        if (x < e->xoff) e->xoff = x;
    }
    update_bars(h, e);
}

// After a change: layout, caret into view, repaint, then EN_UPDATE and EN_CHANGE to the parent.
void changed(HWND h, Edit* e) {
    layout(h, e);
    scroll_to_caret(h, e);
    ctl_notify(h, EN_UPDATE);
    redraw(h);
    ctl_notify(h, EN_CHANGE);
}

void save_undo(Edit* e, bool typing) {
    // Characters typed in a row share the state saved before the first of them, so one undo takes
    // back all of "abc". set_sel and changes other than typing clear the flag, and the next
    // character then saves anew.
    if (typing && e->typing && e->can_undo) return;
    e->undo_text = e->text;
    e->undo_anchor = e->anchor;
    e->undo_caret = e->caret;
    e->can_undo = true;
    e->typing = typing;
}

// The text a paste or typing may insert into a single-line field: up to its first line end.
std::string single_line(const std::string& s) {
    size_t n = s.find_first_of("\r\n");
    return n == std::string::npos ? s : s.substr(0, n);
}

// Replace the selection by `in` (cut to the limit), caret after it. Returns false when nothing could be
// inserted of a non-empty text (EN_MAXTEXT sent).
bool replace_sel(HWND h, Edit* e, std::string in, bool undoable, bool typing) {
    size_t lo = sel_lo(e), hi = sel_hi(e);
    // Room counts the selection as already gone: a limit of 10, a text of 8 and a selection of 3
    // leave 5. The comparison comes before the subtraction because the sizes are unsigned and the
    // text may be longer than the limit, which WM_SETTEXT and EM_LIMITTEXT do not enforce on it.
    size_t room = e->limit > e->text.size() - (hi - lo) ? e->limit - (e->text.size() - (hi - lo)) : 0;
    bool cut = false;
    if (in.size() > room) {
        in.resize(room);
        // Never split a CR LF pair.
        if (!in.empty() && in.back() == '\r') in.pop_back();
        cut = true;
    }
    // Nothing to insert and nothing to delete: no undo state is saved and no EN_CHANGE sent. With
    // a selection the code goes on, so the selection is deleted even if none of the new text has
    // room.
    if (in.empty() && lo == hi) {
        if (cut) ctl_notify(h, EN_MAXTEXT);
        return !cut;
    }
    // Must come before the replacement, since it stores the text and selection as they are now.
    if (undoable) save_undo(e, typing);
    // save_undo sets the flag too, but is skipped for a change that cannot be undone; such a
    // change must still end the typing run.
    if (!typing) e->typing = false;
    e->text.replace(lo, hi - lo, in);
    e->anchor = e->caret = lo + in.size();
    e->modified = true;
    changed(h, e);
    if (cut) ctl_notify(h, EN_MAXTEXT);
    return true;
}

// Clamps both ends, so callers may pass positions past the text. An unchanged selection returns
// early and leaves a typing run open. The caret is not scrolled into view here; move_caret adds
// that.
void set_sel(HWND h, Edit* e, size_t anchor, size_t caret) {
    anchor = std::min(anchor, e->text.size());
    caret = std::min(caret, e->text.size());
    if (anchor == e->anchor && caret == e->caret) return;
    e->anchor = anchor;
    e->caret = caret;
    e->typing = false;
    redraw(h);
}

// The result tells a cut whether it may delete. An empty selection counts as success, as the
// deletion that follows then does nothing; a failure leaves the text in the field, so it is not
// lost when the clipboard cannot be filled.
bool copy_sel(HWND h, Edit* e) {
    size_t lo = sel_lo(e), hi = sel_hi(e);
    if (lo == hi) return true;
    if (e->password) {
        MessageBeep(0);  // a password never leaves the field
        return false;
    }
    if (!OpenClipboard(h)) {
        MessageBeep(0);
        return false;
    }
    EmptyClipboard();
    // One byte more than the selection, for the terminating zero that CF_TEXT requires.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, hi - lo + 1);
    char* p = mem ? (char*)GlobalLock(mem) : nullptr;
    bool ok = false;
    if (p) {
        memcpy(p, e->text.data() + lo, hi - lo);
        p[hi - lo] = 0;
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_TEXT, mem) != nullptr;
    }
    // After a successful SetClipboardData the memory belongs to the system and must not be freed;
    // only a block that was not handed over is still ours.
    if (!ok && mem) GlobalFree(mem);
    CloseClipboard();
    if (!ok) MessageBeep(0);
    return ok;
}

void paste(HWND h, Edit* e) {
    if (style_of(h) & ES_READONLY) return;
    if (!OpenClipboard(h)) {
        MessageBeep(0);
        return;
    }
    std::string in;
    HGLOBAL mem = GetClipboardData(CF_TEXT);
    if (mem) {
        const char* p = (const char*)GlobalLock(mem);
        // The text ends at its first zero or at the end of the block, whichever comes first, so a
        // block without a terminator is not read past its size. The copy is needed because the
        // block belongs to the clipboard.
        if (p) in.assign(p, strnlen(p, GlobalSize(mem)));
        GlobalUnlock(mem);
    }
    // Closed before replace_sel, which notifies the parent: a handler there that opens the
    // clipboard must not find it still held by this field.
    CloseClipboard();
    if (!multi(h)) in = single_line(in);
    if (!in.empty()) replace_sel(h, e, in, true, false);
}

// Words are separated by blanks, tabs and line ends only, so punctuation is part of a word: "a,b"
// is one word.
bool is_word_char(char c) {
    return !(c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

// Skips the blanks before p, then the word before them, and so lands on the start of a word. In
// "foo bar", 7 goes to 4 and 4 goes to 0.
size_t word_left(const Edit* e, size_t p) {
    while (p > 0 && !is_word_char(e->text[p - 1])) --p;
    while (p > 0 && is_word_char(e->text[p - 1])) --p;
    return p;
}
// Skips the rest of the word and then the blanks, to the start of the next word: in "foo bar", 0
// goes to 4.
size_t word_right(const Edit* e, size_t p) {
    while (p < e->text.size() && is_word_char(e->text[p])) ++p;
    while (p < e->text.size() && !is_word_char(e->text[p])) ++p;
    return p;
}

// One position left or right, stepping over a line end as a whole.
size_t step_left(const Edit* e, size_t p) {
    if (p == 0) return 0;
    if (p >= 2 && e->text[p - 1] == '\n' && e->text[p - 2] == '\r') return p - 2;
    return p - 1;
}
size_t step_right(const Edit* e, size_t p) {
    if (p >= e->text.size()) return p;
    size_t b = break_at(e->text, p);
    return p + (b ? b : 1);
}

// Without extend the anchor follows the caret and the selection collapses. The repaint at the end
// is needed although set_sel has one, because the view may scroll even when the selection did not
// change.
void move_caret(HWND h, Edit* e, size_t to, bool extend) {
    size_t anchor = extend ? e->anchor : to;
    set_sel(h, e, anchor, to);
    scroll_to_caret(h, e);
    redraw(h);
}

void key_down(HWND h, Edit* e, UINT vk) {
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool ml = multi(h);
    const int line = line_of(e, e->caret);
    const Line& l = e->lines[(size_t)line];
    switch (vk) {
        case VK_LEFT:
            // An arrow without Shift on a selection only collapses it, to its left or right end,
            // and does not step further.
            if (!shift && sel_lo(e) != sel_hi(e))
                move_caret(h, e, sel_lo(e), false);
            else
                move_caret(h, e, ctrl ? word_left(e, e->caret) : step_left(e, e->caret), shift);
            break;
        case VK_RIGHT:
            if (!shift && sel_lo(e) != sel_hi(e))
                move_caret(h, e, sel_hi(e), false);
            else
                move_caret(h, e, ctrl ? word_right(e, e->caret) : step_right(e, e->caret), shift);
            break;
        case VK_HOME:
            move_caret(h, e, ctrl ? 0 : l.start, shift);
            break;
        case VK_END:
            move_caret(h, e, ctrl ? e->text.size() : l.start + l.len, shift);
            break;
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT: {
            if (!ml) {
                if (vk == VK_UP || vk == VK_PRIOR) move_caret(h, e, step_left(e, e->caret), shift);
                if (vk == VK_DOWN || vk == VK_NEXT) move_caret(h, e, step_right(e, e->caret), shift);
                break;
            }
            int by = (vk == VK_UP || vk == VK_DOWN) ? 1 : visible_lines(h, e);
            int target = line + ((vk == VK_UP || vk == VK_PRIOR) ? -by : by);
            target = std::clamp(target, 0, (int)e->lines.size() - 1);
            // The x is taken before top changes and used to find the nearest position on the
            // target line, so the caret keeps its column as well as the text there allows.
            int x = line_left(h, e, line) + x_in_line(h, e, line, e->caret);
            if (vk == VK_PRIOR || vk == VK_NEXT)
                e->top = std::clamp(e->top + (target - line), 0, std::max(0, (int)e->lines.size() - 1));
            int y = line_top(h, e, target);
            // pos_from_point needs the target's y in the current view. If the target is still
            // outside, it is made the first visible line for the hit test, and scroll_to_caret
            // then finds it in view.
            if (target < e->top || target >= e->top + visible_lines(h, e)) {
                e->top = std::clamp(target, 0, (int)e->lines.size() - 1);
                y = line_top(h, e, target);
            }
            move_caret(h, e, pos_from_point(h, e, x, y), shift);
            break;
        }
        case VK_DELETE:
            if (style_of(h) & ES_READONLY) break;
            if (shift) {
                if (copy_sel(h, e)) replace_sel(h, e, "", true, false);
            } else if (sel_lo(e) == sel_hi(e)) {
                if (e->caret < e->text.size()) {
                    // With no selection, the next character or whole line end is selected first,
                    // so that deletion goes through the one path in replace_sel, with undo and
                    // notifications.
                    e->anchor = step_right(e, e->caret);
                    replace_sel(h, e, "", true, false);
                }
            } else {
                replace_sel(h, e, "", true, false);
            }
            break;
        case VK_INSERT:
            if (ctrl) copy_sel(h, e);
            if (shift) paste(h, e);
            break;
        default:
            break;
    }
}

// The control codes come before the read-only check, so select all and copy also work in a
// read-only field; paste and cut check the style themselves. c is unsigned because isdigit,
// toupper and tolower are undefined for negative values other than EOF.
void char_typed(HWND h, Edit* e, unsigned char c) {
    const DWORD s = style_of(h);
    switch (c) {
        case 0x01:  // Ctrl+A
            set_sel(h, e, 0, e->text.size());
            return;
        case 0x03:  // Ctrl+C
            copy_sel(h, e);
            return;
        case 0x16:  // Ctrl+V
            paste(h, e);
            return;
        case 0x18:  // Ctrl+X
            if (!(s & ES_READONLY) && copy_sel(h, e)) replace_sel(h, e, "", true, false);
            return;
        case 0x1A:  // Ctrl+Z
            // Sent as a message, so it passes through the window's current procedure and shares
            // the EM_UNDO code.
            SendMessage(h, EM_UNDO, 0, 0);
            return;
        default:
            break;
    }
    if (s & ES_READONLY) {
        if (c >= 0x20 || c == '\b') MessageBeep(0);
        return;
    }
    if (c == '\b') {
        if (sel_lo(e) == sel_hi(e)) {
            if (e->caret == 0) return;
            e->anchor = step_left(e, e->caret);
            // After the swap the caret is at the left end and the anchor at the old caret. This is
            // the selection the undo state keeps, so an undo shows the restored character
            // selected.
            std::swap(e->anchor, e->caret);
        }
        replace_sel(h, e, "", true, false);
        return;
    }
    std::string in;
    // Enter arrives as CR and Ctrl+Enter as LF; both insert a full CR LF.
    if (c == '\r' || c == '\n') {
        if (!(s & ES_MULTILINE)) return;
        in = "\r\n";
    } else if (c == '\t') {
        if (!(s & ES_MULTILINE)) return;
        in = "\t";
    } else if (c < 0x20 || c == 0x7F) {
        return;
    } else {
        if ((s & ES_NUMBER) && !isdigit(c)) {
            MessageBeep(0);
            return;
        }
        char ch = (char)c;
        if (s & ES_UPPERCASE) ch = (char)toupper(c);
        if (s & ES_LOWERCASE) ch = (char)tolower(c);
        in.assign(1, ch);
    }
    // A single-line field that does not scroll takes no more than fits.
    if (!(s & ES_MULTILINE) && !(s & ES_AUTOHSCROLL)) {
        // Builds the text as it would be after the key, with the selection replaced, and measures
        // it as shown. Typing over a selection is thus allowed whenever the result fits.
        std::string would = e->text;
        would.replace(sel_lo(e), sel_hi(e) - sel_lo(e), in);
        Measure m(h, e);
        RECT f = format_rect(h, e);
        std::string sh = e->password ? std::string(would.size(), e->password) : would;
        if (m.width(sh.c_str(), sh.size()) > f.right - f.left) {
            MessageBeep(0);
            return;
        }
    }
    if (!replace_sel(h, e, in, true, true)) MessageBeep(0);
}

// The text as WM_GETTEXT gives it: soft breaks as CR CR LF while EM_FMTLINES is on.
std::string text_out(const Edit* e) {
    if (!e->fmt_lines) return e->text;
    std::string out;
    out.reserve(e->text.size());
    for (const Line& l : e->lines) {
        out.append(e->text, l.start, l.next - l.start);
        if (l.soft) out += "\r\r\n";
    }
    return out;
}

void paint(HWND h, Edit* e, HDC dc) {
    const DWORD s = style_of(h);
    const bool enabled = IsWindowEnabled(h);
    RECT c;
    GetClientRect(h, &c);
    HBRUSH bg = (enabled && !(s & ES_READONLY))
                    ? ctl_brush(h, dc, WM_CTLCOLOREDIT, COLOR_WINDOW, COLOR_WINDOWTEXT)
                    : ctl_brush(h, dc, WM_CTLCOLORSTATIC, enabled ? COLOR_WINDOW : COLOR_BTNFACE,
                                enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    FillRect(dc, &c, bg);
    if (e->vbar && e->hbar && IsWindowVisible(e->vbar) && IsWindowVisible(e->hbar)) {
        // The corner between the two bars.
        RECT corner{c.right - GetSystemMetrics(SM_CXVSCROLL), c.bottom - GetSystemMetrics(SM_CYHSCROLL),
                    c.right, c.bottom};
        ctl_fill(dc, corner, COLOR_BTNFACE);
    }
    // Set after ctl_brush, so that gray text wins over a color set in the DC while the brush was
    // fetched.
    if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    HGDIOBJ old = ctl_select_font(dc, e->font);
    RECT f = format_rect(h, e);
    SaveDC(dc);
    // The clip takes in the side margins, since the caret after text that just fills the width
    // stands on the right edge of the format rectangle.
    IntersectClipRect(dc, f.left - MARGIN, f.top, f.right + MARGIN, f.bottom);
    SetBkMode(dc, TRANSPARENT);
    const bool show_sel = e->focus || (s & ES_NOHIDESEL);
    const size_t lo = sel_lo(e), hi = sel_hi(e);
    // One line more than fits whole, so that a partly visible line at the bottom is drawn too.
    const int vis = visible_lines(h, e) + 1;
    for (int k = e->top; k < (int)e->lines.size() && k < e->top + vis; ++k) {
        const Line& l = e->lines[(size_t)k];
        const int x = line_left(h, e, k), y = line_top(h, e, k);
        std::string str = shown(e, l.start, l.len);
        TextOut(dc, x, y, str.c_str(), (int)str.size());
        if (show_sel && lo != hi) {
            size_t a = std::max(lo, l.start), b = std::min(hi, l.start + l.len);
            // True when the selection covers this line's real line end. A wrapped line has next
            // equal to start + len and gets no such mark. On an empty line the mark is all that
            // shows: with an average width of 6 it is 4 pixels wide.
            bool through_end = hi > l.start + l.len && lo <= l.start + l.len && l.next > l.start + l.len;
            if (a < b || through_end) {
                int xa = x + x_in_line(h, e, k, std::max(a, l.start));
                int xb = x + x_in_line(h, e, k, std::max(b, a));
                if (through_end) xb += e->ave_width / 2 + 1;  // the selected line end
                RECT sr{xa, y, xb, y + e->line_height};
                // The line was already drawn in normal colors; the selected part is covered with
                // the highlight and drawn again on top, from the measured x of its first
                // character.
                ctl_fill(dc, sr, COLOR_HIGHLIGHT);
                COLORREF old_text = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                if (a < b) {
                    std::string part = shown(e, a, b - a);
                    TextOut(dc, xa, y, part.c_str(), (int)part.size());
                }
                SetTextColor(dc, old_text);
            }
        }
    }
    if (e->focus) {
        int line = line_of(e, e->caret);
        if (line >= e->top && line < e->top + vis) {
            int x = line_left(h, e, line) + x_in_line(h, e, line, e->caret);
            int y = line_top(h, e, line);
            ctl_fill(dc, RECT{x, y, x + 1, y + e->line_height}, COLOR_WINDOWTEXT);
        }
    }
    RestoreDC(dc, -1);
    // The font was selected before SaveDC, so RestoreDC leaves it in place and it has to be taken
    // out separately.
    SelectObject(dc, old);
}

void scroll_msg(HWND h, Edit* e, bool vertical, UINT code, int track) {
    if (vertical) {
        int vis = visible_lines(h, e);
        // The range is the line count less the visible lines: 40 lines with 10 visible allow a top
        // of 30, which shows the last line at the bottom and agrees with the range given to the
        // bar. A negative result or the same position changes nothing and sends no notification.
        // The caret stays where it is.
        int top = ctl_scroll_top(code, e->top, 1, vis, (int)e->lines.size() - vis, track);
        if (top < 0 || top == e->top) return;
        e->top = top;
        ctl_notify(h, EN_VSCROLL);
    } else {
        RECT f = format_rect(h, e);
        int width = std::max(1, (int)(f.right - f.left));
        int x =
            ctl_scroll_top(code, e->xoff, e->ave_width, width, e->max_width - width + e->ave_width, track);
        if (x < 0 || x == e->xoff) return;
        e->xoff = x;
        ctl_notify(h, EN_HSCROLL);
    }
    update_bars(h, e);
    redraw(h);
}

// Tells the dialog which keys the field wants. A multi-line field takes all keys except Tab and
// Escape, and except Enter without ES_WANTRETURN, which are left for dialog navigation and
// buttons. lp may be null when the question is not about a certain key.
UINT dlg_code(HWND h, LPARAM lp) {
    UINT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    if (!multi(h)) return code;
    const MSG* m = (const MSG*)lp;
    if (m && m->message == WM_KEYDOWN) {
        if (m->wParam == VK_TAB || m->wParam == VK_ESCAPE) return code;
        if (m->wParam == VK_RETURN && !(style_of(h) & ES_WANTRETURN)) return code;
    }
    return code | DLGC_WANTALLKEYS;
}

// The edit field's messages, with its state `e`.
LRESULT edit_message(HWND h, Edit* e, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE: {
            // The text is kept in the field's state only (a password's is wiped there at the end).
            const CREATESTRUCT* cs = (const CREATESTRUCT*)lp;
            // The style must be read from the creation data here. The limit applies to later
            // edits; the initial text is cut only to WIN_EDIT_MAX.
            if (cs->style & ES_MULTILINE) e->limit = WIN_EDIT_MAX;
            if (cs->style & ES_PASSWORD) e->password = '*';
            // The name may be null or a resource number in the place of a pointer, which must not
            // be read as a string.
            if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) e->text = cs->lpszName;
            if (e->text.size() > WIN_EDIT_MAX) e->text.resize(WIN_EDIT_MAX);
            return TRUE;
        }
        case WM_CREATE: {
            DWORD s = style_of(h);
            if (s & ES_MULTILINE) {
                if (s & WS_VSCROLL) e->vbar = scrollbar_window_bar(h, SB_VERT);
                if (s & WS_HSCROLL) e->hbar = scrollbar_window_bar(h, SB_HORZ);
            }
            // The bars must exist before they are placed, and update_bars needs the line count and
            // widths from layout.
            place_bars(h, e);
            layout(h, e);
            update_bars(h, e);
            return 0;
        }
        case WM_NCDESTROY:
            if (e->password) {
                // The field held a secret: leave none of it in freed memory.
                volatile char* p = e->text.data();
                for (size_t k = 0; k < e->text.size(); ++k) p[k] = 0;
                volatile char* u = e->undo_text.data();
                for (size_t k = 0; k < e->undo_text.size(); ++k) u[k] = 0;
            }
            return 0;
        case WM_SIZE:
            place_bars(h, e);
            layout(h, e);
            scroll_to_caret(h, e);
            redraw(h);
            return 0;
        case WM_GETDLGCODE:
            return dlg_code(h, lp);
        case WM_SETTEXT: {
            const char* in = lp ? (const char*)lp : "";
            size_t n = strlen(in);
            if (n > WIN_EDIT_MAX) {
                log_line("edit field: a text of %zu bytes was refused (the most a field holds is %zu)", n,
                         WIN_EDIT_MAX);
                ctl_notify(h, EN_MAXTEXT);
                return FALSE;
            }
            // The new text starts clean: selection and scroll offsets are reset because they refer
            // to the old text, and undo is dropped. A text over WIN_EDIT_MAX was refused above
            // with the old one still in place.
            e->text.assign(in, n);
            e->anchor = e->caret = 0;
            e->top = 0;
            e->xoff = 0;
            e->modified = false;
            e->can_undo = false;
            e->typing = false;
            changed(h, e);
            return TRUE;
        }
        case WM_GETTEXT: {
            char* out = (char*)lp;
            if (!out || wp == 0) return 0;
            std::string t = text_out(e);
            // wp counts the terminating zero: with wp 4, "hello" gives "hel" and a result of 3.
            size_t n = std::min(t.size(), (size_t)wp - 1);
            memcpy(out, t.data(), n);
            out[n] = 0;
            return (LRESULT)n;
        }
        case WM_GETTEXTLENGTH:
            // Goes through text_out as WM_GETTEXT does, so a buffer sized from this length also
            // has room for the added soft breaks.
            return (LRESULT)text_out(e).size();
        case WM_SETFONT:
            // Only the handle is kept; this field does not delete the font. The new font changes
            // widths and wraps, hence the new layout.
            e->font = (HFONT)wp;
            layout(h, e);
            scroll_to_caret(h, e);
            if (LOWORD(lp)) redraw(h);
            return 0;
        case WM_GETFONT:
            return (LRESULT)e->font;
        case WM_ENABLE:
            redraw(h);
            return 0;
        case WM_SETFOCUS:
            e->focus = true;
            redraw(h);
            ctl_notify(h, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            e->focus = false;
            if (e->tracking) {
                // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back to this window
                // before it returns.
                e->tracking = false;
                if (GetCapture() == h) ReleaseCapture();
            }
            redraw(h);
            ctl_notify(h, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != h) SetFocus(h);
            size_t p = pos_from_point(h, e, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            // With Shift the old anchor stays and the click extends the selection. Otherwise the
            // click sets the anchor from which a drag then selects.
            move_caret(h, e, p, (wp & MK_SHIFT) != 0);
            SetCapture(h);
            e->tracking = true;
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            size_t p = pos_from_point(h, e, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            // Grows in both directions from the click to the nearest blanks or line ends. In "ab
            // cd" a double click at 4 selects 3 to 5.
            size_t a = p, b = p;
            while (a > 0 && is_word_char(e->text[a - 1])) --a;
            while (b < e->text.size() && is_word_char(e->text[b])) ++b;
            set_sel(h, e, a, b);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (e->tracking) {
                size_t p = pos_from_point(h, e, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
                if (p != e->caret) move_caret(h, e, p, true);
            }
            return 0;
        case WM_LBUTTONUP:
            if (e->tracking) {
                e->tracking = false;
                if (GetCapture() == h) ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            e->tracking = false;
            return 0;
        case WM_KEYDOWN:
            key_down(h, e, (UINT)wp);
            return 0;
        case WM_CHAR:
            char_typed(h, e, (unsigned char)wp);
            return 0;
        case WM_VSCROLL:
        case WM_HSCROLL: {
            int track = ctl_scroll_thumb(msg == WM_VSCROLL ? e->vbar : e->hbar, wp);
            scroll_msg(h, e, msg == WM_VSCROLL, LOWORD(wp), track);
            return 0;
        }
        case WM_MOUSEWHEEL:
            if (multi(h)) {
                // One notch of the wheel is WHEEL_DELTA and scrolls three lines, so a delta of two
                // notches makes six single steps.
                int steps = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
                for (int k = 0; k < std::abs(steps) * 3; ++k)
                    scroll_msg(h, e, true, steps > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
                return 0;
            }
            return DefWindowProc(h, msg, wp, lp);
        case WM_CUT:
            if (!(style_of(h) & ES_READONLY) && copy_sel(h, e) && sel_lo(e) != sel_hi(e))
                replace_sel(h, e, "", true, false);
            return 0;
        case WM_COPY:
            copy_sel(h, e);
            return 0;
        case WM_PASTE:
            paste(h, e);
            return 0;
        case WM_CLEAR:
            if (!(style_of(h) & ES_READONLY) && sel_lo(e) != sel_hi(e)) replace_sel(h, e, "", true, false);
            return 0;
        case WM_UNDO:
        case EM_UNDO: {
            if (!e->can_undo) return FALSE;
            // Swapping keeps the undone state as the new undo state, so a second undo brings it
            // back. The text may change its length, so changed() must lay it out again.
            std::swap(e->text, e->undo_text);
            std::swap(e->anchor, e->undo_anchor);
            std::swap(e->caret, e->undo_caret);
            e->typing = false;
            e->modified = true;
            changed(h, e);
            return TRUE;
        }
        case EM_CANUNDO:
            return e->can_undo;
        case EM_EMPTYUNDOBUFFER:
            e->can_undo = false;
            e->undo_text.clear();
            return 0;
        case EM_GETSEL: {
            DWORD lo = (DWORD)sel_lo(e), hi = (DWORD)sel_hi(e);
            if (wp) *(DWORD*)wp = lo;
            if (lp) *(DWORD*)lp = hi;
            // The packed result has 16 bits for each end, so positions above 65535 give -1; the
            // full values are in the two pointers, each of which may be null.
            return (lo > 0xFFFF || hi > 0xFFFF) ? -1 : MAKELRESULT(lo, hi);
        }
        case EM_SETSEL: {
            long start = (long)(int)wp, end = (long)(int)lp;
            size_t n = e->text.size();
            // A negative start drops the selection at the caret. Otherwise a negative end means
            // the end of the text, so 0 and -1 select everything. The view does not scroll;
            // EM_SCROLLCARET is there for that.
            if (start < 0) {
                set_sel(h, e, e->caret, e->caret);
                return 0;
            }
            size_t a = std::min((size_t)start, n), b = end < 0 ? n : std::min((size_t)end, n);
            set_sel(h, e, a, b);
            return 0;
        }
        case EM_REPLACESEL: {
            std::string in = lp ? (const char*)lp : "";
            if (in.size() > WIN_EDIT_MAX) in.resize(WIN_EDIT_MAX);
            replace_sel(h, e, in, wp != 0, false);
            return 0;
        }
        case EM_GETMODIFY:
            return e->modified;
        case EM_SETMODIFY:
            e->modified = wp != 0;
            return 0;
        case EM_LIMITTEXT: {
            size_t n = (size_t)wp;
            // Zero asks for the largest limit. A text already longer than the new limit is not
            // cut; only later insertions are held to it.
            e->limit = (n == 0 || n > WIN_EDIT_MAX) ? WIN_EDIT_MAX : n;
            return 0;
        }
        case EM_GETLIMITTEXT:
            return (LRESULT)e->limit;
        case EM_GETLINECOUNT:
            return (LRESULT)e->lines.size();
        case EM_LINEINDEX: {
            int line = (int)wp;
            if (line == -1) line = line_of(e, e->caret);
            if (line < 0 || line >= (int)e->lines.size()) return -1;
            return (LRESULT)e->lines[(size_t)line].start;
        }
        case EM_LINELENGTH: {
            int pos = (int)wp;
            // The argument is a character position, not a line number; a negative one means the
            // line with the caret.
            int line = pos < 0 ? line_of(e, e->caret) : line_of(e, std::min((size_t)pos, e->text.size()));
            return (LRESULT)e->lines[(size_t)line].len;
        }
        case EM_LINEFROMCHAR: {
            int pos = (int)wp;
            return line_of(e, pos < 0 ? sel_lo(e) : std::min((size_t)pos, e->text.size()));
        }
        case EM_GETLINE: {
            char* out = (char*)lp;
            if (!out) return 0;
            WORD room;
            // The caller puts the buffer's size in its first WORD, which has to be read before the
            // copy overwrites it. The copied line gets no terminating zero, so the caller must use
            // the returned length.
            memcpy(&room, out, sizeof room);
            int line = multi(h) ? (int)wp : 0;
            if (line < 0 || line >= (int)e->lines.size()) return 0;
            const Line& l = e->lines[(size_t)line];
            size_t n = std::min((size_t)room, l.len);
            memcpy(out, e->text.data() + l.start, n);
            return (LRESULT)n;
        }
        case EM_LINESCROLL: {
            if (!multi(h)) return FALSE;
            int dx = (int)wp, dy = (int)lp;
            // Reuses the thumb path of scroll_msg with an absolute target, the current offset plus
            // the distance. Columns count as average character widths: 3 columns of 6 pixels move
            // by 18.
            if (dy) scroll_msg(h, e, true, SB_THUMBPOSITION, e->top + dy);
            if (dx) scroll_msg(h, e, false, SB_THUMBPOSITION, e->xoff + dx * e->ave_width);
            return TRUE;
        }
        case EM_SCROLLCARET:
            scroll_to_caret(h, e);
            redraw(h);
            return TRUE;
        case EM_GETFIRSTVISIBLELINE:
            if (multi(h)) return e->top;
            // For a single-line field the answer is the first visible character, found by a hit
            // test at the left edge.
            return (LRESULT)pos_from_point(h, e, format_rect(h, e).left, 0);
        case EM_GETRECT:
            if (lp) *(RECT*)lp = format_rect(h, e);
            return 0;
        case EM_FMTLINES:
            e->fmt_lines = wp != 0;
            return e->fmt_lines;
        case EM_SETREADONLY: {
            DWORD s = style_of(h);
            SetWindowLongPtr(h, GWL_STYLE, (LONG_PTR)(wp ? (s | ES_READONLY) : (s & ~ES_READONLY)));
            redraw(h);
            return TRUE;
        }
        case EM_SETPASSWORDCHAR: {
            e->password = (char)wp;
            DWORD s = style_of(h);
            SetWindowLongPtr(h, GWL_STYLE, (LONG_PTR)(wp ? (s | ES_PASSWORD) : (s & ~ES_PASSWORD)));
            // The shown characters change and with them the widths, so the lines are measured
            // again before the repaint.
            layout(h, e);
            redraw(h);
            return 0;
        }
        case EM_GETPASSWORDCHAR:
            return (unsigned char)e->password;
        case WM_ERASEBKGND:
        case WM_PAINT:
            return ctl_paint(h, msg, [&](HDC dc) { paint(h, e, dc); });
        default:
            return DefWindowProc(h, msg, wp, lp);
    }
}

}  // namespace

// ctl_proc supplies the Edit that belongs to the window and hands each message with it to
// edit_message, so the code above keeps no state outside that structure.
LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ctl_proc<Edit>(h, msg, wp, lp, edit_message);
}

}  // namespace win
