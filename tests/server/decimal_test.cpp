// The decimal reader: digits read, the value, and each overflow policy at and past its limit.
#include "server/proto/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Reading stops at the first character that is not a digit, so "12}" gives 2 digits and the value
// 12; leading zeros count as digits.
TEST(DecimalTest, DigitsValuesAndOverflowPolicies) {
    struct Case {
        const char* text;
        // Inclusive: under 255, "255" is read and "256" refused. The DEC_WRAP rows reduce modulo
        // limit + 1, so "65537" under 0xFFFF gives 1.
        uint64_t limit;
        DecOverflow policy;
        // Digits past the limit still count, as in the 23 nines that saturate; 0 means no digit
        // was found, and the value is then 0.
        int digits;
        uint64_t value;  // unused when digits is -1
    };
    const Case cases[] = {
        {"", UINT32_MAX, DEC_REFUSE, 0, 0},
        {"x12", UINT32_MAX, DEC_REFUSE, 0, 0},
        {"0", UINT32_MAX, DEC_REFUSE, 1, 0},
        {"12}", UINT32_MAX, DEC_REFUSE, 2, 12},
        {"007", 255, DEC_REFUSE, 3, 7},
        {"4294967295", UINT32_MAX, DEC_REFUSE, 10, 4294967295u},
        {"4294967296", UINT32_MAX, DEC_REFUSE, -1, 0},
        {"4294967296", UINT32_MAX, DEC_SATURATE, 10, 4294967295u},
        {"99999999999999999999999", UINT32_MAX, DEC_SATURATE, 23, 4294967295u},
        {"4294967296", UINT32_MAX, DEC_ZERO, 10, 0},
        {"256", 255, DEC_REFUSE, -1, 0},
        {"255", 255, DEC_REFUSE, 3, 255},
        {"5", 0, DEC_SATURATE, 1, 0},
        {"65536", 0xFFFF, DEC_WRAP, 5, 0},
        {"65537", 0xFFFF, DEC_WRAP, 5, 1},
        {"123456789012", 0xFFFF, DEC_WRAP, 12, 123456789012ull % 65536},
        {"18446744073709551615", UINT64_MAX, DEC_REFUSE, 20, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, DEC_REFUSE, -1, 0},
        {"18446744073709551617", UINT64_MAX, DEC_WRAP, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 777, so the check below shows that a refused read leaves the value
        // untouched and that an expected 0 was really stored.
        uint64_t value = 777;
        EXPECT_EQ(dec_read(c.text, c.limit, c.policy, &value), c.digits);
        EXPECT_EQ(value, c.digits < 0 ? 777u : c.value);
    }
}

}  // namespace
