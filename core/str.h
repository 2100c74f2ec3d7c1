// String routines: IMAP quoting, the argument tokenizers, the name = value parameter reader, code page 437
// case folding, pattern removal, and a paragraph re-wrapper with its look-back ring.
// All work on NUL-terminated byte strings; positions are 0-based byte indexes. All are re-entrant.
// Character sets (delimiters, terminators, separators) are NUL-terminated strings of the member characters.
#pragma once

#include <cstddef>
#include <cstdint>

// Flags of str_get_token_ex.
constexpr int STR_TOKEN_EMPTY_FIELDS = 4;  // a delimiter met while skipping gives an empty token
constexpr int STR_TOKEN_SINGLE_QUOTE = 8;  // a single quote also opens and closes a quoted token

// Flags of str_get_param.
constexpr int STR_PARAM_SPACE_ENDS_NAME = 1;  // white space ends the name like a separator
constexpr int STR_PARAM_NO_TRIM = 2;          // keep trailing white space of the name and an unquoted value
constexpr int STR_PARAM_KEEP_SEPARATORS = 4;  // repeated separators before the value are value characters
constexpr int STR_PARAM_SINGLE_QUOTE = 8;     // single quotes delimit values too
constexpr int STR_PARAM_BARE_NAME = 16;       // a name with no value is accepted when a terminator follows

// Writes `text` as an IMAP quoted string into `out` (`size` bytes): '"', the text with '\' and '"' escaped
// by '\', CR as \r, LF as \n, then '"' and a NUL. Needs at most 2 * strlen(text) + 3 bytes.
// `out` may be `text` itself (any other overlap is not allowed). Returns `out`, or null when the result
// does not fit (`out` is then untouched).
char* str_quote(char* out, size_t size, const char* text);

// Reads the next IMAP argument of `text` from `position` into `out` (`size` bytes; longer tokens are cut
// to size - 1 characters while the position moves past all of it). Delimiters separate tokens; a
// terminator (null: none) ends a bare token without being consumed and is itself a one-character token;
// "..." is a quoted token with \r, \n and \x escapes. Returns the next position, 0 when only delimiters or
// the end were found (`out` empty), -1 when `size` < 1 (`out` untouched) or the text ends inside a quote.
int str_get_token(const char* text, const char* delimiters, const char* terminators, char* out, int size,
                  int position);

// str_get_token with STR_TOKEN_* flags: EMPTY_FIELDS turns each delimiter met while skipping into an empty
// token (result: the position after it); SINGLE_QUOTE lets ' open a quoted token and either quote close it.
// Returns the next position, 0 no token, -1 when the text ends inside a quote or the token does not fit
// in `size` - 1 characters (`out` then holds the cut, terminated token), or when `size` < 1.
int str_get_token_ex(const char* text, const char* delimiters, const char* terminators, char* out, int size,
                     int position, int flags);

// str_get_token_ex with no terminators and no flags.
int str_get_token_plain(const char* text, const char* delimiters, char* out, int size, int position);

// Reads one name = value item of a parameter list from `position` (white space is " \t\n\r").
// The value may be quoted ("..." or, with STR_PARAM_SINGLE_QUOTE, '...') with \x escapes. Both outputs
// are always terminated. Returns the terminator's index (the caller steps over it) or the end's index;
// 0 when the name or the value is empty (an empty value is fine with STR_PARAM_BARE_NAME when a
// terminator follows); -1 when malformed (a separator with no name before it, an unterminated quote, a
// bare name at the end of the text) or when the name or the value does not fit its buffer (it is cut).
int str_get_param(const char* text, int position, char* name_out, int name_size, char* value_out,
                  int value_size, const char* separators, const char* terminators, int flags);

// Upper case of a character: ASCII letters by the C locale rule, the 25 accented lower-case letters of
// code page 437 to their capitals (or the plain ASCII capital when code page 437 has none).
char str_toupper_cp437(char c);
// Lower case: ASCII letters by the C locale rule, the eight code page 437 capitals to their lower case.
char str_tolower_cp437(char c);
// Upper-cases `text` in place with str_toupper_cp437; returns a pointer to its terminating NUL.
char* str_strupr_cp437(char* text);
// First occurrence of `pattern` in `text`, comparing with str_toupper_cp437 on both sides; an empty
// pattern gives `text`; null when there is none.
const char* str_stristr_cp437(const char* text, const char* pattern);
inline char* str_stristr_cp437(char* text, const char* pattern) {
    return const_cast<char*>(str_stristr_cp437(static_cast<const char*>(text), pattern));
}

// Copies `text` while dropping every occurrence of `pattern`, scanning left to right (exactly when
// `case_sensitive` is non-zero, else with ASCII case folding). An empty pattern copies the text.
// With `out` null or equal to `text` the text is changed in place (any length; `size` is ignored) and
// returned. Otherwise the result goes to `out` (`size` bytes) and `out` is returned, or null when it does
// not fit (`out` then holds the cut, terminated text when `size` > 0).
char* str_remove_all(char* out, size_t size, char* text, const char* pattern, int case_sensitive);

// Character source of the look-back ring and the re-wrapper: the next byte (0-255), or -1 at the end.
typedef int (*StrReadCharFn)(void* handle);
// Line sink of the re-wrapper: one output line without its line end.
typedef void (*StrWriteLineFn)(void* handle, const char* text);

// Look-back ring over a character source: characters already read can be stepped back over (up to
// capacity - 1 of them) and are then read again from the slots. The caller owns the slots.
struct StrRing {
    void* handle;             // passed to read_char
    StrReadCharFn read_char;  // the source
    int32_t* slots;           // `capacity` characters
    int capacity;             // > 0
    int read_index;           // next slot to read, 0 .. capacity - 1
    int fill_index;           // next slot to fill from the source, 0 .. capacity - 1
};

// Next character: from the slots when stepped back, else read from the source and kept in the ring.
int str_ring_getc(StrRing* ring);
// Moves the read index by `delta` (negative: back over characters already read), modulo the capacity.
// Returns 1.
int str_ring_seek(StrRing* ring, int delta);

// Re-wraps the paragraphs of plain text read through `read_char(handle)` to `width` columns (0: 74; kept
// within 20 .. 510) and hands each output line to `write_line(handle, text)`; an empty line is an empty
// text. A line starting with one of `quote_characters` (null: none) keeps its run of quote characters
// and spaces as a prefix on every line of its paragraph. Reads until the source ends; CR LF counts as LF.
void str_reflow_text(void* handle, StrWriteLineFn write_line, StrReadCharFn read_char,
                     const char* quote_characters, int width);
