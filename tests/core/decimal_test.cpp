// The decimal reader: digits read, the value, and each overflow policy at and past its limit.
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(DecimalTest, DigitsValuesAndOverflowPolicies) {
    struct Case {
        const char* text;
        uint64_t limit;
        DecOverflow policy;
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
        uint64_t value = 777;
        EXPECT_EQ(dec_read(c.text, c.limit, c.policy, &value), c.digits);
        EXPECT_EQ(value, c.digits < 0 ? 777u : c.value);
    }
}

// The bounded form stops at its length, inside a run of digits too, and reads no byte past it.
TEST(DecimalTest, BoundedReadStopsAtItsLength) {
    const char unterminated[] = {'4', '2', '9'};
    const struct {
        const char* text;
        size_t length;
        uint64_t limit;
        int digits;
        uint64_t value;
    } cases[] = {
        {"0700", 2, 99, 2, 7},  // a zone's hours, its minutes right behind
        {"0700", 4, 9999, 4, 700},    {"12", 5, 99, 2, 12},         {"123", 0, 99, 0, 0},
        {unterminated, 2, 99, 2, 42}, {unterminated, 3, 99, -1, 0},  // 429 past the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        uint64_t value = 777;
        EXPECT_EQ(dec_read_n(c.text, c.length, c.limit, DEC_REFUSE, &value), c.digits);
        EXPECT_EQ(value, c.digits < 0 ? 777u : c.value);
    }
}

}  // namespace
