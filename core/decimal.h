// The one reader of decimal numbers in protocol text, settings and stored files: a run of digits read
// into a value with a limit, and a policy for a value beyond it, so each caller states its overflow rule
// instead of writing its own loop. No sign, no blanks: callers take those first.
#pragma once

#include <cstddef>
#include <cstdint>

// What dec_read does with a value beyond its limit.
enum DecOverflow : uint8_t {
    DEC_REFUSE,    // the read fails (-1)
    DEC_SATURATE,  // the value stays at the limit
    DEC_ZERO,      // the value reads as 0
    DEC_WRAP,      // the value is kept modulo limit + 1
};

// Reads the run of decimal digits that starts at `text` (every digit of it is read, whatever the value).
// Returns the number of digits (0 when `text` does not start with one; `value_out` is then 0), or -1 when
// the value passed `limit` under DEC_REFUSE (`value_out` untouched).
int dec_read(const char* text, uint64_t limit, DecOverflow policy, uint64_t* value_out);

// dec_read of at most the first `length` bytes of `text` (which need not be terminated after them): for a
// fixed-width field, or a number at the end of a buffer.
int dec_read_n(const char* text, size_t length, uint64_t limit, DecOverflow policy, uint64_t* value_out);
