// Decimal numbers.
#include "core/decimal.h"

#include <climits>

int dec_read(const char* text, uint64_t limit, DecOverflow policy, uint64_t* value_out) {
    return dec_read_n(text, SIZE_MAX, limit, policy, value_out);
}

int dec_read_n(const char* text, size_t length, uint64_t limit, DecOverflow policy, uint64_t* value_out) {
    uint64_t value = 0;
    bool over = false;
    int digits = 0;
    // The count is kept and returned as an int, so the cap stops it from overflowing.
    if (length > static_cast<size_t>(INT_MAX)) length = static_cast<size_t>(INT_MAX);
    for (; static_cast<size_t>(digits) < length && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const uint64_t d = static_cast<uint64_t>(text[digits] - '0');
        if (policy == DEC_WRAP) {
            // (value * 10 + d) mod (limit + 1) without leaving 64 bits; limit + 1 == 0 means 2^64.
            const uint64_t m = limit + 1;
            // With limit 255, "300" goes 3, 30, 300 mod 256 = 44. The 128-bit product keeps value
            // * 10 exact for large limits.
            value = m == 0 ? value * 10 + d
                           : static_cast<uint64_t>((static_cast<unsigned __int128>(value) * 10 + d) % m);
            continue;
        }
        if (over) continue;
        // Checks before multiplying, so nothing wraps. With limit 255, "256" reaches value 25, d
        // 6: 25 > 249 / 10 = 24, over; "255" passes, as 25 > 25 is false. Later digits are still
        // counted.
        if (d > limit || value > (limit - d) / 10) {
            over = true;
            continue;
        }
        value = value * 10 + d;
    }
    if (over) {
        switch (policy) {
            case DEC_REFUSE:
                return -1;
            case DEC_SATURATE:
                value = limit;
                break;
            case DEC_ZERO:
            case DEC_WRAP:
                value = 0;
                break;
        }
    }
    *value_out = value;
    return digits;
}
