/*
 * Parses, quotes, folds and re-wraps NUL-terminated byte strings, keeping no state between calls
 * except in a caller's ring. The token and parameter readers are state machines that take a start
 * index and return the next one, so a caller walks a text by passing each positive result back in.
 * The re-wrapper runs on the look-back ring: str_reflow_text pulls characters with next_char,
 * append fills and breaks the output line, and look_ahead peeks at the next input line, rewinding
 * the ring when that line belongs to another paragraph.
 */
#include "core/str.h"

#include <cassert>
#include <cstring>

namespace {

// A null set has no members. NUL is excluded explicitly because strchr would find the set's own
// terminator.
bool in_set(const char* set, char c) {
    return set != nullptr && c != '\0' && std::strchr(set, c) != nullptr;
}

bool is_param_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Code page 437 letters: lower case and the capital each folds to, position by position.
constexpr unsigned char CP437_LOWER[25] = {0x84, 0x82, 0x94, 0x81, 0x8A, 0xA4, 0x87, 0x8C, 0x86,
                                           0x85, 0xA0, 0x91, 0x88, 0x83, 0x89, 0x8B, 0x8D, 0x93,
                                           0x95, 0x96, 0x97, 0x98, 0xA1, 0xA2, 0xA3};
// Paired with CP437_LOWER by index, so both must keep the same length and order. Entries in the
// ASCII range serve upper-casing only: str_tolower_cp437 handles ASCII characters before it scans
// this table.
constexpr unsigned char CP437_UPPER[25] = {0x8E, 0x90, 0x99, 0x9A, 0x45, 0xA5, 0x80, 0x49, 0x8F,
                                           0x41, 0x41, 0x92, 0x45, 0x41, 0x45, 0x49, 0x49, 0x4F,
                                           0x4F, 0x55, 0x55, 0x59, 0x49, 0x4F, 0x55};

// The cast matters where char is signed: bytes from 0x80 up would be negative there.
bool ascii_range(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 127;
}

// The tokenizer shared by str_get_token and str_get_token_ex. `overflow` reports a cut token.
enum TokState { TOK_SKIPPING, TOK_BARE, TOK_QUOTED, TOK_ESCAPED, TOK_DONE };

// Walks the text one character per pass. With a space as delimiter and ')' as terminator, the text
// a "b c") read from 0 gives a and returns 2, from 2 gives b c and returns 7, from 7 gives ) and
// returns 8, and from 8 returns 0.
int get_token(const char* text, const char* delimiters, const char* terminators, char* out, int size,
              int position, int flags, bool* overflow) {
    assert(text != nullptr && out != nullptr && position >= 0);
    *overflow = false;
    if (size < 1) return -1;
    int room = size - 1;
    int len = 0;
    // Characters beyond the room are dropped but the scan goes on, so the returned position still
    // lies past the whole token.
    auto store = [&](char c) {
        if (len < room)
            out[len++] = c;
        else
            *overflow = true;
    };
    const bool single = (flags & STR_TOKEN_SINGLE_QUOTE) != 0;
    TokState state = TOK_SKIPPING;
    int pos = position;
    while (state != TOK_DONE && text[pos] != '\0') {
        char c = text[pos];
        switch (state) {
            case TOK_SKIPPING:
                if (c == '"' || (single && c == '\'')) {
                    state = TOK_QUOTED;
                } else if (in_set(delimiters, c)) {
                    // With ',' as delimiter, a,,b gives a and returns 2; the comma at 2 then gives
                    // an empty token and returns 3. The delimiter that ends a bare token is
                    // consumed with it, so it does not count as an empty field.
                    if (flags & STR_TOKEN_EMPTY_FIELDS) {
                        out[0] = '\0';
                        return pos + 1;
                    }
                } else {
                    store(c);
                    // A terminator met before any token is itself the token, so it is consumed
                    // here, unlike in the bare state, which stops in front of it for the next call
                    // to find.
                    if (in_set(terminators, c)) {
                        out[len] = '\0';
                        return pos + 1;
                    }
                    state = TOK_BARE;
                }
                break;
            case TOK_BARE:
                // Quotes have no special meaning once a bare token has begun; they are stored like
                // other characters.
                if (in_set(delimiters, c)) {
                    state = TOK_DONE;
                } else if (in_set(terminators, c)) {
                    out[len] = '\0';
                    return pos;
                } else {
                    store(c);
                }
                break;
            case TOK_QUOTED:
                if (c == '"' || (single && c == '\'')) {
                    state = TOK_DONE;
                } else if (c == '\\') {
                    state = TOK_ESCAPED;
                } else {
                    store(c);
                }
                break;
            case TOK_ESCAPED:
                store(c == 'r' ? '\r' : c == 'n' ? '\n' : c);
                state = TOK_QUOTED;
                break;
            case TOK_DONE:
                break;
        }
        pos++;
    }
    out[len] = '\0';
    // An empty quoted token also leaves `out` empty, but it returns a position above 0, which
    // tells it apart from finding no token.
    if (state == TOK_SKIPPING) return 0;
    if (state == TOK_QUOTED || state == TOK_ESCAPED) return -1;
    return pos;
}

}  // namespace

char* str_quote(char* out, size_t size, const char* text) {
    assert(out != nullptr && text != nullptr);
    size_t len = std::strlen(text);
    size_t need = 3;  // two quotes and the NUL
    // Measures the result first, so a text that does not fit is refused before anything is
    // written. The escaped characters here must be the same ones the switch below escapes, or the
    // final assert on j fails.
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        need += (c == '\\' || c == '"' || c == '\r' || c == '\n') ? 2 : 1;
    }
    if (need > size) return nullptr;
    // Written back to front: each character's output lies at or after its own index plus one, so `out`
    // may be `text` itself without a copy.
    size_t j = need - 1;
    out[j] = '\0';
    out[--j] = '"';
    // Counts down from the saved length, since the text's own NUL may already be overwritten when
    // `out` is `text`. For a" the size is 6 and the cells are filled from index 5 down to 0.
    for (size_t i = len; i-- > 0;) {
        char c = text[i];
        switch (c) {
            case '\\':
            case '"':
                out[--j] = c;
                out[--j] = '\\';
                break;
            case '\r':
                out[--j] = 'r';
                out[--j] = '\\';
                break;
            case '\n':
                out[--j] = 'n';
                out[--j] = '\\';
                break;
            default:
                out[--j] = c;
                break;
        }
    }
    out[--j] = '"';
    assert(j == 0);
    return out;
}

int str_get_token(const char* text, const char* delimiters, const char* terminators, char* out, int size,
                  int position) {
    // The cut is ignored here: the caller gets the shortened token and the position after the full
    // one.
    bool overflow;
    return get_token(text, delimiters, terminators, out, size, position, 0, &overflow);
}

int str_get_token_ex(const char* text, const char* delimiters, const char* terminators, char* out, int size,
                     int position, int flags) {
    bool overflow;
    int r = get_token(text, delimiters, terminators, out, size, position, flags, &overflow);
    // Turns a cut token into -1, which loses the position; `out` still holds the cut token.
    return overflow ? -1 : r;
}

int str_get_token_plain(const char* text, const char* delimiters, char* out, int size, int position) {
    return str_get_token_ex(text, delimiters, nullptr, out, size, position, 0);
}

// States: 0 skips blanks and terminators before the name, 1 reads the name, 2 waits for the value,
// 3 reads a bare value, 4 a quoted one, 5 the character after a backslash, 6 skips from the
// closing quote to a terminator, 7 is done. With '=' and ';' as sets, a = "x;y"; gives a and x;y
// and returns 9, the index of the last ';'.
int str_get_param(const char* text, int position, char* name_out, int name_size, char* value_out,
                  int value_size, const char* separators, const char* terminators, int flags) {
    assert(text != nullptr && name_out != nullptr && value_out != nullptr && position >= 0);
    assert(name_size > 0 && value_size > 0);
    int name_len = 0, value_len = 0;
    bool overflow = false;
    name_out[0] = '\0';
    value_out[0] = '\0';
    auto add = [&](char* buf, int& len, int size, char c) {
        if (len < size - 1)
            buf[len++] = c;
        else
            overflow = true;
    };
    auto is_quote = [&](char c) { return c == '"' || (c == '\'' && (flags & STR_PARAM_SINGLE_QUOTE)); };

    int state = 0;
    bool quoted = false;
    int pos = position;
    bool malformed = false;
    while (state != 7 && !malformed && text[pos] != '\0') {
        char c = text[pos];
        // Cleared when a character only causes a change of state: the next state then looks at the
        // same character, or, in state 7, the returned index points at it.
        bool consume = true;
        switch (state) {
            case 0:
                if (!in_set(terminators, c) && !is_param_space(c)) {
                    state = 1;
                    consume = false;
                }
                break;
            case 1:
                // Without STR_PARAM_BARE_NAME a terminator does not end the name but becomes part
                // of it.
                if ((flags & STR_PARAM_BARE_NAME) && in_set(terminators, c)) {
                    if (name_len == 0)
                        malformed = true;
                    else
                        state = 7;
                    consume = false;
                } else if (in_set(separators, c) ||
                           ((flags & STR_PARAM_SPACE_ENDS_NAME) && is_param_space(c))) {
                    if (name_len == 0)
                        malformed = true;
                    else
                        state = 2;
                } else {
                    add(name_out, name_len, name_size, c);
                }
                break;
            case 2:
                // The two empty branches consume the character and stay in this state. With '=' as
                // separator, a==b gives the value b, or =b with STR_PARAM_KEEP_SEPARATORS.
                if (is_param_space(c)) {
                } else if (in_set(separators, c) && !(flags & STR_PARAM_KEEP_SEPARATORS)) {
                } else if (is_quote(c)) {
                    state = 4;
                    quoted = true;
                } else {
                    state = 3;
                    consume = false;
                }
                break;
            case 3:
                if (in_set(terminators, c)) {
                    state = 7;
                    consume = false;
                } else {
                    add(value_out, value_len, value_size, c);
                }
                break;
            case 4:
                if (c == '\\')
                    state = 5;
                else if (is_quote(c))
                    state = 6;
                else
                    add(value_out, value_len, value_size, c);
                break;
            case 5:
                // The character is taken as it stands: \n gives the letter n here, while the
                // tokenizer above turns it into a line feed.
                add(value_out, value_len, value_size, c);
                state = 4;
                break;
            case 6:
                if (in_set(terminators, c)) {
                    state = 7;
                    consume = false;
                }
                break;
        }
        if (consume) pos++;
    }
    name_out[name_len] = '\0';
    value_out[value_len] = '\0';
    if (malformed || overflow) return -1;
    // Blanks inside quotes belong to the value, so a quoted value is not trimmed. Leading blanks
    // need no trimming, as states 0 and 2 have skipped them.
    if (!(flags & STR_PARAM_NO_TRIM)) {
        while (name_len > 0 && is_param_space(name_out[name_len - 1])) name_out[--name_len] = '\0';
        if (!quoted)
            while (value_len > 0 && is_param_space(value_out[value_len - 1])) value_out[--value_len] = '\0';
    }
    if (name_len == 0) return 0;
    // Tested before the state, so the text abc with no separator gives 0 without
    // STR_PARAM_BARE_NAME and -1 with it, because it ends in state 1.
    if (value_len == 0 && !(flags & STR_PARAM_BARE_NAME)) return 0;
    // States 3 and 6 mean that the text ended after a bare value or a closed quote; pos is then
    // the index of the NUL.
    if (state == 6 || state == 7 || state == 3) return pos;
    return -1;
}

char str_toupper_cp437(char c) {
    if (ascii_range(c)) return ascii_upper(c);
    for (int i = 0; i < 25; i++)
        if (static_cast<char>(CP437_LOWER[i]) == c) return static_cast<char>(CP437_UPPER[i]);
    return c;
}

char str_tolower_cp437(char c) {
    if (ascii_range(c)) return ascii_lower(c);
    for (int i = 0; i < 25; i++)
        if (static_cast<char>(CP437_UPPER[i]) == c) return static_cast<char>(CP437_LOWER[i]);
    return c;
}

char* str_strupr_cp437(char* text) {
    assert(text != nullptr);
    for (; *text != '\0'; text++) *text = str_toupper_cp437(*text);
    return text;
}

// The first character is folded once and used as a quick filter. Several table entries share a
// capital, so matching characters may be different bytes, but a match is as long as the pattern.
const char* str_stristr_cp437(const char* text, const char* pattern) {
    assert(text != nullptr && pattern != nullptr);
    if (pattern[0] == '\0') return text;
    char first = str_toupper_cp437(pattern[0]);
    for (; *text != '\0'; text++) {
        if (str_toupper_cp437(*text) != first) continue;
        size_t i = 1;
        while (pattern[i] != '\0' && text[i] != '\0' &&
               str_toupper_cp437(text[i]) == str_toupper_cp437(pattern[i]))
            i++;
        if (pattern[i] == '\0') return text;
        if (text[i] == '\0') return nullptr;  // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

char* str_remove_all(char* out, size_t size, char* text, const char* pattern, int case_sensitive) {
    assert(text != nullptr && pattern != nullptr);
    const size_t plen = std::strlen(pattern);
    // Stops at the NUL of the text, so a pattern longer than the remaining text does not read past
    // its end.
    auto match_at = [&](const char* p) {
        for (size_t i = 0; i < plen; i++) {
            if (p[i] == '\0') return false;
            if (case_sensitive ? p[i] != pattern[i] : ascii_upper(p[i]) != ascii_upper(pattern[i]))
                return false;
        }
        return true;
    };
    if (out == nullptr || out == text) {
        // Removal only shrinks the text, so it is compacted in place behind the scan.
        size_t w = 0;
        for (size_t r = 0; text[r] != '\0';) {
            // Text joined by a removal is not scanned again: removing ab from aabb leaves ab. The
            // plen test keeps an empty pattern from matching without moving r, which would loop
            // forever.
            if (plen > 0 && match_at(text + r)) {
                r += plen;
            } else {
                text[w++] = text[r++];
            }
        }
        text[w] = '\0';
        return text;
    }
    if (size == 0) return nullptr;
    size_t w = 0;
    for (size_t r = 0; text[r] != '\0';) {
        if (plen > 0 && match_at(text + r)) {
            r += plen;
            continue;
        }
        // Keeps one byte for the NUL. Matches are skipped before this test, so removed text at the
        // end needs no room.
        if (w + 1 >= size) {
            out[w] = '\0';
            return nullptr;
        }
        out[w++] = text[r++];
    }
    out[w] = '\0';
    return out;
}

int str_ring_getc(StrRing* ring) {
    assert(ring != nullptr && ring->capacity > 0 && ring->slots != nullptr);
    int c;
    // Equal indexes mean that nothing was stepped back over, so the source must be read. This is
    // why at most capacity - 1 characters can be stepped back: a full lap would look the same. The
    // end mark -1 is stored like a character and can be read again.
    if (ring->read_index == ring->fill_index) {
        c = ring->read_char(ring->handle);
        ring->slots[ring->fill_index] = c;
        ring->fill_index = (ring->fill_index + 1) % ring->capacity;
    } else {
        c = ring->slots[ring->read_index];
    }
    ring->read_index = (ring->read_index + 1) % ring->capacity;
    return c;
}

int str_ring_seek(StrRing* ring, int delta) {
    assert(ring != nullptr && ring->capacity > 0);
    // The wider type keeps the sum from overflowing. The remainder has the sign of the sum: with
    // capacity 8, index 2 and delta -5 it is -3, corrected to slot 5.
    long long idx = (static_cast<long long>(ring->read_index) + delta) % ring->capacity;
    if (idx < 0) idx += ring->capacity;
    ring->read_index = static_cast<int>(idx);
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Paragraph re-wrapper.

namespace {

constexpr int REFLOW_DEFAULT_WIDTH = 74;
constexpr int REFLOW_MIN_WIDTH = 20;
constexpr int REFLOW_LINE_SIZE = 512;
// Leaves room for the one character that overruns the width before the line is broken, and for a
// NUL.
constexpr int REFLOW_MAX_WIDTH = REFLOW_LINE_SIZE - 2;
constexpr int REFLOW_MAX_PREFIX = 77;

// State of one re-wrapping run. A paragraph has either a prefix or an indent, and its length stays
// below `width`, so each output line has room for text.
struct Reflow {
    void* handle;
    StrWriteLineFn write_line;
    const char* quotes;
    int width;
    StrRing ring;
    long long raw;  // characters taken from the ring so far; marks for pushing back look-ahead
    // Characters of a broken line that are read again before the ring.
    char replay[REFLOW_LINE_SIZE];
    int replay_len;
    int replay_pos;
    // The output line: prefix or indent, then text.
    char line[REFLOW_LINE_SIZE];
    int len;
    int base;  // where the text starts (length of the prefix or indent)
    char prefix[REFLOW_MAX_PREFIX + 1];
    int prefix_len;
    int indent;
    // True from the start of a paragraph until a line has been broken off or look_ahead has
    // dropped the indent.
    bool first_line;
};

bool is_quote_char(const Reflow& r, int c) {
    return c > 0 && in_set(r.quotes, static_cast<char>(c));
}

// Ring reads pass through here so that `raw` counts them; each step back must lower `raw` by the
// same amount, or the marks no longer match the ring. CR and LF count separately, although
// ring_char returns them as one.
int raw_getc(Reflow& r) {
    r.raw++;
    return str_ring_getc(&r.ring);
}

// A character from the ring with CR LF folded into LF.
int ring_char(Reflow& r) {
    int c = raw_getc(r);
    if (c == '\r') {
        int d = raw_getc(r);
        // A CR without LF stays a character of its own, and the one read after it goes back to the
        // ring.
        if (d == '\n') return '\n';
        str_ring_seek(&r.ring, -1);
        r.raw--;
    }
    return c;
}

void push_back_to(Reflow& r, long long mark) {
    int n = static_cast<int>(r.raw - mark);
    assert(n >= 0 && n < r.ring.capacity);
    str_ring_seek(&r.ring, -n);
    r.raw = mark;
}

// The next character of the text: replayed ones first, then the ring. NUL bytes cannot be part of a
// line and are skipped.
int next_char(Reflow& r) {
    // The unsigned cast keeps byte 0xFF from being taken for the end mark -1. LF is never put into
    // the line, so none is replayed: once an LF arrives, the replay buffer is used up and
    // look_ahead can read the ring directly.
    if (r.replay_pos < r.replay_len) return static_cast<unsigned char>(r.replay[r.replay_pos++]);
    int c;
    do c = ring_char(r);
    while (c == 0);
    return c;
}

// Terminates the line only for the call and restores the character, because break_line still
// copies the tail from there. The sink receives the working buffer, which is overwritten later.
void emit(Reflow& r, int n) {
    char saved = r.line[n];
    r.line[n] = '\0';
    r.write_line(r.handle, r.line);
    r.line[n] = saved;
}

void start_line(Reflow& r) {
    if (r.prefix_len > 0) {
        std::memcpy(r.line, r.prefix, static_cast<size_t>(r.prefix_len));
        r.len = r.prefix_len;
    } else {
        std::memset(r.line, ' ', static_cast<size_t>(r.indent));
        r.len = r.indent;
    }
    r.base = r.len;
}

// Breaks the over-long line at its last space beyond the prefix, or cuts it at `width`; what follows the
// break is read again to start the next line.
void break_line(Reflow& r) {
    // Starts at the character that overran, so a space exactly there still gives a line of full
    // width. With width 20, aaaa bbbb cccc dddd e breaks at index 19 and the e is read again; 21
    // characters without a space are cut after 20.
    int p = r.width;
    while (p > r.base && r.line[p] != ' ') p--;
    int keep, from;
    if (p > r.base) {
        keep = p;
        from = p + 1;
    } else {
        keep = r.width;
        from = r.width;
    }
    emit(r, keep);
    // Unread replay characters stay behind the ones handed back now.
    char rest[REFLOW_LINE_SIZE];
    int n = 0;
    for (int i = from; i < r.len; i++) rest[n++] = r.line[i];
    for (int i = r.replay_pos; i < r.replay_len; i++) rest[n++] = r.replay[i];
    assert(n < REFLOW_LINE_SIZE);
    std::memcpy(r.replay, rest, static_cast<size_t>(n));
    r.replay_len = n;
    r.replay_pos = 0;
    r.first_line = false;
    start_line(r);
}

void append(Reflow& r, char c) {
    r.line[r.len++] = c;
    if (r.len > r.width) break_line(r);
}

enum LineEnd { CONTINUE, NEW_PARAGRAPH, BLANK, END };

// At an LF inside a paragraph: decides whether the next input line continues it. On CONTINUE the next
// line's prefix or indent has been consumed; on NEW_PARAGRAPH everything read ahead is handed back; on
// BLANK the blank line has been consumed.
LineEnd look_ahead(Reflow& r) {
    long long mark = r.raw;
    int c = ring_char(r);
    if (c == -1) return END;
    if (c == '\n') return BLANK;
    // The next line continues a quoted paragraph only if it repeats the prefix exactly and text
    // follows at once. After the prefix "> ", a line "> > x" starts a new paragraph, since a quote
    // character follows the prefix.
    if (r.prefix_len > 0) {
        int i = 0;
        while (c == static_cast<unsigned char>(r.prefix[i])) {
            if (++i == r.prefix_len) break;
            c = ring_char(r);
        }
        if (i == r.prefix_len) {
            c = ring_char(r);
            if (c != -1 && c != '\n' && c != ' ' && !is_quote_char(r, c)) {
                str_ring_seek(&r.ring, -1);  // the first text character, read again by the copy loop
                r.raw--;
                return CONTINUE;
            }
        }
        push_back_to(r, mark);
        return NEW_PARAGRAPH;
    }
    // Allows for a paragraph whose first line alone is indented: when the following line starts at
    // the margin, the later output lines do too.
    if (r.first_line && c != ' ' && c != '\t') {
        r.indent = 0;
        r.first_line = false;
    }
    int n = 0;
    // Counts one blank beyond the indent at most, so n equals the indent only on an exact match.
    // With indent 2, one blank gives 1 and three give 3, and both start a new paragraph.
    while ((c == ' ' || c == '\t') && n <= r.indent) {
        n++;
        c = ring_char(r);
    }
    if (c == ' ' || c == '\t') {
        // Deeper indent: a new paragraph, unless the line is blank.
        while (c == ' ' || c == '\t') c = ring_char(r);
    }
    if (c == '\n') return BLANK;
    if (c == -1) return END;  // trailing blanks carry nothing
    if (n == r.indent) {
        str_ring_seek(&r.ring, -1);
        r.raw--;
        return CONTINUE;
    }
    // A new paragraph: hand back what was read. A long run of blanks may exceed the ring, so it is only
    // handed back as far as the ring remembers; the paragraph start counts them again as its indent.
    long long back = r.raw - mark;
    if (back >= r.ring.capacity) mark = r.raw - (r.ring.capacity - 1);
    push_back_to(r, mark);
    return NEW_PARAGRAPH;
}

}  // namespace

void str_reflow_text(void* handle, StrWriteLineFn write_line, StrReadCharFn read_char,
                     const char* quote_characters, int width) {
    assert(write_line != nullptr && read_char != nullptr);
    if (width <= 0) width = REFLOW_DEFAULT_WIDTH;
    if (width < REFLOW_MIN_WIDTH) width = REFLOW_MIN_WIDTH;
    if (width > REFLOW_MAX_WIDTH) width = REFLOW_MAX_WIDTH;

    static_assert(sizeof(Reflow) < 4096, "re-wrapper state stays small");
    Reflow r{};
    // Sized for the largest width; the ring uses the first 4 * width slots. A prefix is shorter
    // than the width, so the look-ahead over it can be handed back in full.
    int32_t slots[4 * REFLOW_MAX_WIDTH];
    r.handle = handle;
    r.write_line = write_line;
    r.quotes = (quote_characters != nullptr && quote_characters[0] != '\0') ? quote_characters : nullptr;
    r.width = width;
    r.ring = StrRing{handle, read_char, slots, 4 * width, 0, 0};

    for (;;) {
        // A paragraph starts at the beginning of an input line.
        int c = next_char(r);
        if (c == -1) return;
        if (c == '\n') {
            write_line(handle, "");
            continue;
        }
        r.prefix_len = 0;
        r.indent = 0;
        if (is_quote_char(r, c)) {
            int run = 0;
            // Characters beyond the prefix buffer are counted but not kept. The loop leaves the
            // first character after the run in c, where the copy loop below takes it up.
            while (c == ' ' || is_quote_char(r, c)) {
                if (run < REFLOW_MAX_PREFIX) r.prefix[run] = static_cast<char>(c);
                run++;
                c = next_char(r);
            }
            r.prefix_len = run < REFLOW_MAX_PREFIX ? run : REFLOW_MAX_PREFIX;
            // A prefix as wide as the line would leave no room for text.
            if (r.prefix_len >= width) r.prefix_len = width / 2;
        } else {
            // A tab counts as one column and is written back as one space.
            while (c == ' ' || c == '\t') {
                r.indent++;
                c = next_char(r);
            }
            if (r.indent >= width) r.indent = width / 2;
        }
        r.first_line = true;
        start_line(r);

        bool paragraph_done = false;
        while (!paragraph_done) {
            if (c == -1) {
                // A line holding only its prefix or indent is not written after a break, but it is
                // when it is all the paragraph has.
                if (r.len > r.base || r.first_line) emit(r, r.len);
                return;
            }
            if (c != '\n') {
                append(r, static_cast<char>(c));
                c = next_char(r);
                continue;
            }
            // End of an input line.
            if (r.first_line && r.len < width - 5) {
                emit(r, r.len);
                break;
            }
            switch (look_ahead(r)) {
                case CONTINUE:
                    // The line feed becomes a space between words, unless the line already ends in
                    // one or has no text yet. Appending it may itself break the line.
                    if (r.len > r.base && r.line[r.len - 1] != ' ') append(r, ' ');
                    c = next_char(r);
                    break;
                case BLANK:
                    emit(r, r.len);
                    // look_ahead has consumed the blank line, so it must be written here; the
                    // paragraph start will not see it.
                    write_line(handle, "");
                    paragraph_done = true;
                    break;
                case NEW_PARAGRAPH:
                    if (r.len > r.base || r.first_line) emit(r, r.len);
                    paragraph_done = true;
                    break;
                case END:
                    if (r.len > r.base || r.first_line) emit(r, r.len);
                    return;
            }
        }
    }
}
