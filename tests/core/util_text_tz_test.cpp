// Local-time texts in a zone east of UTC with daylight time (TZ pinned in util_text_tz_test.env).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/util_text.h"
#include "platform/platform.h"

namespace {

int64_t g_now_ms;

struct ZoneCase {
    int64_t ms;
    const char* zone;
    const char* header;
    const char* text;
    HostDate date;
};

TEST(UtilTextZoneEast, StandardAndDaylightTime) {
    const ZoneCase cases[] = {
        // 2024-01-15 12:34:56 UTC: standard time, one hour east.
        {1705322096000,
         "+0100",
         "Date: Mon, 15 Jan 2024 13:34:56 +0100",
         "15 Jan 2024 13:34:56 +0100",
         {124, 1, 15, 13, 34, 56, 1}},
        // 2024-07-04 23:30:05 UTC: daylight time; the local date is already the next day.
        {1720135805000,
         "+0200",
         "Date: Fri, 5 Jul 2024 01:30:05 +0200",
         "5 Jul 2024 01:30:05 +0200",
         {124, 7, 5, 1, 30, 5, 5}},
        // 1999-12-31 23:00:00 UTC: the local year rolls over to 2000 (stored as 100).
        {946681200000,
         "+0100",
         "Date: Sat, 1 Jan 2000 00:00:00 +0100",
         "1 Jan 2000 00:00:00 +0100",
         {100, 1, 1, 0, 0, 0, 6}},
    };
    plat_set_clock([] { return g_now_ms; });
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(c.header);
        g_now_ms = c.ms;
        char out[64];
        EXPECT_STREQ(util_timezone_text(out, sizeof out), c.zone);
        EXPECT_STREQ(util_date_header(out, sizeof out), c.header);
        EXPECT_STREQ(util_date_text(out, sizeof out), c.text);
        HostDate d;
        ASSERT_EQ(util_get_date7(&d), 1);
        EXPECT_EQ(memcmp(&d, &c.date, sizeof d), 0);
        char tmpl_out[64] = {};
        util_expand_template(tmpl_out, sizeof tmpl_out, "~Y", nullptr, nullptr);
        EXPECT_EQ(std::string(tmpl_out), "\"" + std::string(c.header + 6) + "\"");
    }
    plat_set_clock(nullptr);
}

}  // namespace
