// Local-time paths of the date routines, with TZ pinned by the sidecar to EST5EDT (daylight time from the
// second Sunday of March to the first Sunday of November) and the clock injected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/dt.h"
#include "platform/platform.h"

namespace {

// Seconds between the start of 1601, where the seconds inside a TimeValue begin, and the start of
// 1970. unix_utc takes it off, and the tests add it back before comparing with dt_seconds.
constexpr int64_t S_1970 = 11644473600;

// Milliseconds since 1970 in UTC. It lives at namespace scope because fixed_clock is handed over
// as a plain function and cannot carry state of its own.
int64_t g_clock_ms;
int64_t fixed_clock() {
    return g_clock_ms;
}

// Unix seconds of a UTC date, through our own conversions.
int64_t unix_utc(int y, int m, int d, int h, int mi, int s) {
    DateFields f{};
    f.year = static_cast<uint16_t>(y);
    f.month = static_cast<uint16_t>(m);
    f.day = static_cast<uint16_t>(d);
    f.hour = static_cast<uint16_t>(h);
    f.minute = static_cast<uint16_t>(mi);
    f.second = static_cast<uint16_t>(s);
    TimeValue v = 0;
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns void.
    EXPECT_EQ(dt_from_datefields(&f, &v, DT_MODE_UTC), 1);
    return static_cast<int64_t>(dt_seconds(v)) - S_1970;
}

class DtLocal : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected offsets below hold for this rule string alone. A fatal failure here makes
        // gtest skip the test body, so a wrong environment shows up as one clear message.
        ASSERT_STREQ(std::getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0");
        plat_set_clock(fixed_clock);
        at(2024, 1, 15, 12, 0, 0);
    }
    void TearDown() override { plat_set_clock(nullptr); }
    static void at(int y, int m, int d, int h, int mi, int s) {
        g_clock_ms = unix_utc(y, m, d, h, mi, s) * 1000;
    }
};

// Each switch is tested one second before and at the moment itself. 02:00 EST on 10 March is 07:00
// UTC, and 02:00 EDT on 3 November is 06:00 UTC.
TEST_F(DtLocal, ZoneFollowsDaylightTime) {
    struct Case {
        int y, m, d, h, mi, s;
        int zone;
    } cases[] = {
        {2024, 1, 15, 12, 0, 0, -300}, {2024, 7, 15, 12, 0, 0, -240},  {2024, 3, 10, 6, 59, 59, -300},
        {2024, 3, 10, 7, 0, 0, -240},  {2024, 11, 3, 5, 59, 59, -240}, {2024, 11, 3, 6, 0, 0, -300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m * 100 + c.d);
        at(c.y, c.m, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(dt_local_zone(), c.zone);
        int64_t utc = unix_utc(c.y, c.m, c.d, c.h, c.mi, c.s) + S_1970;
        TimeValue now1 = dt_now(DT_MODE_ZONE);
        EXPECT_EQ(dt_get_zone(now1), c.zone);
        // The seconds of a zoned value are wall-clock seconds: 12:00 UTC with zone -300 is stored
        // as 07:00, that is utc - 18000.
        EXPECT_EQ(dt_seconds(now1), static_cast<TimeValue>(utc + c.zone * 60));
        // The local mode gives the same wall-clock seconds with no zone bits around them, hence
        // the comparison with the bare seconds.
        EXPECT_EQ(dt_now(DT_MODE_LOCAL), dt_seconds(now1));
        EXPECT_EQ(dt_now(DT_MODE_TO_LOCAL), now1);
        EXPECT_EQ(dt_seconds(dt_now(DT_MODE_UTC)), static_cast<TimeValue>(utc));
    }
}

TEST_F(DtLocal, ValuesWithoutZoneAreLocal) {
    // 2024-01-15 07:00:00 on the local wall clock, no zone.
    const TimeValue wall = static_cast<TimeValue>(unix_utc(2024, 1, 15, 7, 0, 0) + S_1970);
    TimeValue utc = dt_convert(wall, DT_MODE_UTC, 0);
    EXPECT_EQ(dt_seconds(utc), wall + 300 * 60);
    EXPECT_EQ(dt_get_zone(utc), 0);
    TimeValue labelled = dt_convert(wall, DT_MODE_TO_LOCAL, 0);
    EXPECT_EQ(labelled, dt_set_zone(wall, -300));
    EXPECT_EQ(dt_convert(utc, DT_MODE_TO_LOCAL, 0), labelled);
    // 07:00 at -300 is 12:00 UTC, which is 13:00 at +60, so the wall clock moves on by 300 + 60 =
    // 360 minutes.
    EXPECT_EQ(dt_convert(wall, DT_MODE_ZONE, 60), dt_set_zone(wall + 360 * 60, 60));

    char out[64];
    EXPECT_EQ(dt_format(wall, DT_MODE_LOCAL, "$HO0:$MI0 $ZN4", out, sizeof out), 11u);
    EXPECT_STREQ(out, "07:00 -0500");
    // The value's own zone of +60 neither moves the hour nor gets printed.
    EXPECT_EQ(dt_format(dt_set_zone(wall, 60), DT_MODE_LOCAL, "$HO0:$MI0 $ZN4", out, sizeof out), 11u);
    EXPECT_STREQ(out, "07:00 -0500") << "mode 0 shows the local zone";
    ASSERT_EQ(dt_format_rfc822(wall, out, sizeof out, DT_MODE_ZONE), 1);
    EXPECT_STREQ(out, "Mon, 15 Jan 2024 07:00:00 -0500");

    // In summer the current zone, not the one of the value's date, is used.
    at(2024, 7, 15, 12, 0, 0);
    EXPECT_EQ(dt_format(wall, DT_MODE_LOCAL, "$ZN2", out, sizeof out), 3u);
    EXPECT_STREQ(out, "-04");
}

TEST_F(DtLocal, NowInTemplates) {
    char out[64];
    // The value 0 stands for the current time here, so the injected 12:00 UTC comes out as 07:00.
    // A null template selects a default layout without seconds.
    EXPECT_EQ(dt_format(0, DT_MODE_ZONE, nullptr, out, sizeof out), 22u);
    EXPECT_STREQ(out, "Mon, 15 Jan 2024 07:00");
    ASSERT_EQ(dt_format_rfc822(0, out, sizeof out, DT_MODE_ZONE), 1);
    EXPECT_STREQ(out, "Mon, 15 Jan 2024 07:00:00 -0500");
    ASSERT_EQ(dt_format_rfc822(0, out, sizeof out, DT_MODE_UTC), 1);
    EXPECT_STREQ(out, "Mon, 15 Jan 2024 12:00:00 +0000");
}

TEST_F(DtLocal, LabelsWithTheLocalZone) {
    DtSystemTime st{2024, 1, 0, 15, 7, 0, 0, 0};
    TimeValue v = 0;
    ASSERT_EQ(dt_from_systemtime(&st, &v, DT_MODE_ZONE), 1);
    EXPECT_EQ(dt_get_zone(v), -300);
    EXPECT_TRUE(v & DT_ZONE_PRESENT);
    // File times count units of 100 ns, so the seconds are multiplied by 10,000,000.
    ASSERT_EQ(dt_from_filetime(static_cast<uint64_t>(dt_seconds(v)) * 10000000u, &v, DT_MODE_ZONE), 1);
    EXPECT_EQ(dt_get_zone(v), -300);
    ASSERT_EQ(dt_from_unix(0, &v, DT_MODE_ZONE), 1);
    EXPECT_EQ(v, dt_set_zone(static_cast<TimeValue>(S_1970), -300)) << "the seconds are not shifted";
    uint8_t d[8];
    ASSERT_EQ(dt_to_hostdate(dt_now(DT_MODE_ZONE), d, DT_MODE_ZONE, 1), 1);
    EXPECT_EQ(d[3], 7);
    // The last byte holds the zone in half hours, -300 / 30 = -10. The cast is needed because the
    // unsigned byte reads as 246.
    EXPECT_EQ(static_cast<int8_t>(d[7]), -10);
}

}  // namespace
