// Local-time texts in a zone west of UTC with a half-hour offset (TZ pinned in util_text_tzwest_test.env).
#include <gtest/gtest.h>

#include <cstring>

#include "core/util_text.h"
#include "platform/platform.h"

namespace {

int64_t g_now_ms;

TEST(UtilTextZoneWest, NegativeHalfHourOffsets) {
    struct {
        int64_t ms;
        const char* zone;
        const char* header;
        HostDate date;
    } cases[] = {
        // 2024-01-15 02:00:00 UTC: standard time 3:30 west; the local date is still the day before.
        {1705284000000, "-0330", "Date: Sun, 14 Jan 2024 22:30:00 -0330", {124, 1, 14, 22, 30, 0, 0}},
        // 2024-07-04 12:00:00 UTC: daylight time 2:30 west.
        {1720094400000, "-0230", "Date: Thu, 4 Jul 2024 09:30:00 -0230", {124, 7, 4, 9, 30, 0, 4}},
    };
    plat_set_clock([] { return g_now_ms; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        g_now_ms = c.ms;
        char out[64];
        EXPECT_STREQ(util_timezone_text(out, sizeof out), c.zone);
        EXPECT_STREQ(util_date_header(out, sizeof out), c.header);
        HostDate d;
        ASSERT_EQ(util_get_date7(&d), 1);
        EXPECT_EQ(memcmp(&d, &c.date, sizeof d), 0);
    }
    plat_set_clock(nullptr);
}

}  // namespace
