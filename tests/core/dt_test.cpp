// Date routines that do not depend on the local zone (those live in dt_tz_test with a pinned TZ).
#include "core/dt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Time values count seconds from 1601-01-01, so this is the distance to the Unix epoch: 134774
// days of 86400 seconds.
constexpr int64_t S_1970 = 11644473600;
constexpr int64_t S_2024_12_31_235959 = 13380163199;
// The last second that breaks down into fields; one more is refused.
constexpr int64_t S_30827_END = 922314988799;  // 30827-12-31 23:59:59

// Takes plain ints so that tests can pass out-of-range parts without casts. Milliseconds and
// weekday stay 0.
DateFields fields(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int zone = 0) {
    DateFields f{};
    f.year = static_cast<uint16_t>(y);
    f.month = static_cast<uint16_t>(m);
    f.day = static_cast<uint16_t>(d);
    f.hour = static_cast<uint16_t>(h);
    f.minute = static_cast<uint16_t>(mi);
    f.second = static_cast<uint16_t>(s);
    f.zone = static_cast<int16_t>(zone);
    return f;
}

// Sets the zone-present flag even for zone 0, so zoned(x, 0) is not equal to the bare x that
// DT_MODE_LOCAL produces.
TimeValue zoned(int64_t seconds, int zone) {
    return dt_set_zone(static_cast<TimeValue>(seconds), static_cast<int16_t>(zone));
}

TEST(DtZone, BitsStayInTheirFields) {
    const TimeValue bit62 = TimeValue{1} << 62;
    TimeValue v = zoned(S_1970, -300);
    EXPECT_EQ(dt_get_zone(v), -300);
    EXPECT_TRUE(v & DT_ZONE_PRESENT);
    // Sign-extending -300 to 64 bits without a mask would set the bits above the zone field too.
    EXPECT_FALSE(v & bit62) << "a negative zone must not spill into bit 62";
    EXPECT_EQ(dt_seconds(v), static_cast<TimeValue>(S_1970));

    // The old zone has to be cleared before the new one goes in: merging 32767 into the bits of
    // -300 (0xFED4 | 0x7FFF) would read back as -1.
    TimeValue w = dt_set_zone(v | bit62, 32767);
    EXPECT_EQ(dt_get_zone(w), 32767);
    EXPECT_TRUE(w & bit62) << "bit 62 is kept by zone changes";
    EXPECT_EQ(dt_seconds(w), static_cast<TimeValue>(S_1970));
    EXPECT_EQ(dt_get_zone(dt_set_zone(w, -32768)), -32768);
    EXPECT_EQ(dt_seconds(w | bit62), static_cast<TimeValue>(S_1970));
    // A value without a zone also reads as zone 0, so DT_ZONE_PRESENT is needed to tell the two
    // apart.
    EXPECT_EQ(dt_get_zone(static_cast<TimeValue>(S_1970)), 0);
}

TEST(DtConvert, MovesBetweenZones) {
    const TimeValue bit62 = TimeValue{1} << 62;
    TimeValue v = zoned(S_2024_12_31_235959, -300);
    TimeValue utc = dt_convert(v, DT_MODE_UTC, 0);
    // The zone is minutes east of UTC, so moving to UTC subtracts it: -300 adds 18000 seconds.
    EXPECT_EQ(dt_seconds(utc), static_cast<TimeValue>(S_2024_12_31_235959 + 300 * 60));
    EXPECT_EQ(dt_get_zone(utc), 0);
    EXPECT_TRUE(utc & DT_ZONE_PRESENT);

    // From -300 to +60 the clock moves forward by 360 minutes. The unrelated bit 62 has to survive
    // the move.
    TimeValue east = dt_convert(v | bit62, DT_MODE_ZONE, 60);
    EXPECT_EQ(dt_seconds(east), static_cast<TimeValue>(S_2024_12_31_235959 + 360 * 60));
    EXPECT_EQ(dt_get_zone(east), 60);
    EXPECT_TRUE(east & bit62);

    // An unknown mode returns the value unchanged, zone included.
    EXPECT_EQ(dt_convert(v, 7, 60), v);
    // The seconds are held at the ends of their range instead of running into the zone bits.
    TimeValue early = dt_convert(zoned(10, 60), DT_MODE_UTC, 0);
    // 10 seconds less 3600 would be negative, which in an unsigned value would spill into the
    // upper bits.
    EXPECT_EQ(dt_seconds(early), 0u);
    EXPECT_EQ(dt_get_zone(early), 0);
    TimeValue late = dt_convert(zoned(static_cast<int64_t>(DT_SECONDS_MASK), -60), DT_MODE_UTC, 0);
    EXPECT_EQ(dt_seconds(late), DT_SECONDS_MASK);
    EXPECT_EQ(dt_get_zone(late), 0);
}

// Weekdays count from Sunday as 0. A weekday of -1 in the table means that no fixed number is
// checked, just agreement with dt_weekday.
TEST(DtFields, RoundTripAndWeekday) {
    struct Case {
        int y, m, d, h, mi, s;
        int64_t seconds;
        int weekday;
    } cases[] = {
        {1601, 1, 1, 0, 0, 0, 0, 1},
        {1970, 1, 1, 0, 0, 0, S_1970, 4},
        {2000, 2, 29, 12, 0, 0, 12596299200, 2},
        {2024, 12, 31, 23, 59, 59, S_2024_12_31_235959, 2},
        {9999, 12, 31, 23, 59, 59, 265046774399, 5},
        {30827, 12, 31, 23, 59, 59, S_30827_END, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        DateFields f = fields(c.y, c.m, c.d, c.h, c.mi, c.s);
        // Starts at 1 because the 1601 case expects 0, which an unwritten result could otherwise
        // match.
        TimeValue v = 1;
        ASSERT_EQ(dt_from_datefields(&f, &v, DT_MODE_LOCAL), 1);
        EXPECT_EQ(v, static_cast<TimeValue>(c.seconds));
        DateFields back{};
        ASSERT_EQ(dt_to_datefields(v, &back, DT_MODE_LOCAL), 1);
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.m);
        EXPECT_EQ(back.day, c.d);
        EXPECT_EQ(back.hour, c.h);
        EXPECT_EQ(back.minute, c.mi);
        EXPECT_EQ(back.second, c.s);
        EXPECT_EQ(back.weekday, dt_weekday(&back));
        if (c.weekday >= 0) {
            EXPECT_EQ(back.weekday, c.weekday);
        }
    }
}

TEST(DtFields, CalendarAgreesWithWeekdayFormula) {
    // Every 13th day across the whole range: the day count and the weekday formula must agree, and
    // the fields must convert back to the same second.
    for (int64_t day = 0; day * 86400 <= S_30827_END; day += 13) {
        TimeValue v = static_cast<TimeValue>(day * 86400 + 3723);
        DateFields f{};
        // Asserts are used so that the first mismatch ends a loop of some 820,000 rounds.
        ASSERT_EQ(dt_to_datefields(v, &f, DT_MODE_LOCAL), 1) << day;
        ASSERT_EQ(f.weekday, dt_weekday(&f)) << f.year << "-" << f.month << "-" << f.day;
        TimeValue back = 0;
        ASSERT_EQ(dt_from_datefields(&f, &back, DT_MODE_LOCAL), 1);
        ASSERT_EQ(back, v);
    }
}

// The 1900 case needs the century rule: 1900 is divisible by 100 but not by 400, so it has no 29
// February, while 2000 has one. A refusal must leave the output value untouched.
TEST(DtFields, OutOfRangeIsRefused) {
    struct Case {
        const char* name;
        DateFields f;
    } cases[] = {
        {"year 1600", fields(1600, 12, 31)},
        {"year 30828", fields(30828, 1, 1)},
        {"month 0", fields(2024, 0, 1)},
        {"month 13", fields(2024, 13, 1)},
        {"day 0", fields(2024, 1, 0)},
        {"1900-02-29", fields(1900, 2, 29)},
        {"2023-02-29", fields(2023, 2, 29)},
        {"April 31", fields(2024, 4, 31)},
        {"hour 24", fields(2024, 1, 1, 24)},
        {"minute 60", fields(2024, 1, 1, 0, 60)},
        {"second 60", fields(2024, 1, 1, 0, 0, 60)},
        {"year 65535", fields(65535, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeValue v = 123;
        EXPECT_EQ(dt_from_datefields(&c.f, &v, DT_MODE_UTC), -1);
        EXPECT_EQ(v, 123u);
    }
    DateFields ms = fields(2024, 1, 1);
    // 1000 milliseconds would be a further whole second and is refused, not carried over.
    ms.milliseconds = 1000;
    TimeValue v;
    EXPECT_EQ(dt_from_datefields(&ms, &v, DT_MODE_LOCAL), -1);

    DateFields out = fields(1, 2, 3);
    EXPECT_EQ(dt_to_datefields(static_cast<TimeValue>(S_30827_END + 1), &out, DT_MODE_LOCAL), -1);
    EXPECT_EQ(dt_to_datefields(DT_SECONDS_MASK, &out, DT_MODE_LOCAL), -1);
    // 30 - 3600 is negative. dt_convert holds such a result at 0, but here the caller gets an
    // error instead of a wrong date.
    EXPECT_EQ(dt_to_datefields(zoned(30, 60), &out, DT_MODE_UTC), -1) << "before 1601 once moved to UTC";
    // The year set before the refused calls is still there, so a failure writes no partial fields.
    EXPECT_EQ(out.year, 1);
    DtSystemTime st{};
    EXPECT_EQ(dt_to_systemtime(DT_SECONDS_MASK, &st, DT_MODE_LOCAL), -1);
}

// DT_MODE_ZONE keeps the clock time and reports the zone, DT_MODE_UTC shifts the time, and
// DT_MODE_LOCAL keeps the clock time but reports zone 0.
TEST(DtFields, Modes) {
    TimeValue v = zoned(S_2024_12_31_235959, -300);
    DateFields f{};
    ASSERT_EQ(dt_to_datefields(v, &f, DT_MODE_ZONE), 1);
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.hour, 23);
    EXPECT_EQ(f.zone, -300);
    // 23:59:59 at -300 is 04:59:59 UTC on the next day, which carries through day, month and year.
    ASSERT_EQ(dt_to_datefields(v, &f, DT_MODE_UTC), 1);
    EXPECT_EQ(f.year, 2025);
    EXPECT_EQ(f.month, 1);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.hour, 4);
    EXPECT_EQ(f.weekday, 3);
    EXPECT_EQ(f.zone, 0);
    ASSERT_EQ(dt_to_datefields(v, &f, DT_MODE_LOCAL), 1);
    EXPECT_EQ(f.hour, 23);
    EXPECT_EQ(f.zone, 0);

    DateFields in = fields(2024, 12, 31, 23, 59, 59, -300);
    TimeValue out;
    ASSERT_EQ(dt_from_datefields(&in, &out, DT_MODE_ZONE), 1);
    EXPECT_EQ(out, v);
    // Building in UTC mode does not shift by the fields' own zone: the clock time is kept and
    // labelled zone 0.
    ASSERT_EQ(dt_from_datefields(&in, &out, DT_MODE_UTC), 1);
    EXPECT_EQ(out, zoned(S_2024_12_31_235959, 0));
    ASSERT_EQ(dt_from_datefields(&in, &out, DT_MODE_LOCAL), 1);
    EXPECT_EQ(out, static_cast<TimeValue>(S_2024_12_31_235959));

    DtSystemTime st{};
    ASSERT_EQ(dt_to_systemtime(v, &st, DT_MODE_UTC), 1);
    EXPECT_EQ(st.hour, 4);
    ASSERT_EQ(dt_from_systemtime(&st, &out, DT_MODE_UTC), 1);
    EXPECT_EQ(out, zoned(S_2024_12_31_235959 + 300 * 60, 0));
}

TEST(DtUnix, Conversions) {
    int64_t u = 99;
    EXPECT_EQ(dt_to_unix(zoned(S_1970, 0), &u, DT_MODE_UTC), 1);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(dt_to_unix(zoned(S_1970 + 3600, 60), &u, DT_MODE_UTC), 1);
    EXPECT_EQ(u, 0);
    // Zone mode subtracts no offset, so the same value that gave 0 in UTC mode gives 3600 here.
    EXPECT_EQ(dt_to_unix(zoned(S_1970 + 3600, 60), &u, DT_MODE_ZONE), 1);
    EXPECT_EQ(u, 3600);
    // Value 0 means 1601 here and gives a negative Unix time, whereas dt_convert and the
    // formatters take 0 as the current time.
    EXPECT_EQ(dt_to_unix(0, &u, DT_MODE_LOCAL), 1);
    EXPECT_EQ(u, -S_1970);

    TimeValue v = 0;
    EXPECT_EQ(dt_from_unix(0, &v, DT_MODE_UTC), 1);
    EXPECT_EQ(v, zoned(S_1970, 0));
    EXPECT_EQ(dt_from_unix(86400, &v, DT_MODE_LOCAL), 1);
    EXPECT_EQ(v, static_cast<TimeValue>(S_1970 + 86400));
    EXPECT_EQ(dt_from_unix(-S_1970, &v, DT_MODE_LOCAL), 1);
    EXPECT_EQ(v, 0u);
    v = 7;
    // One second before 1601 is refused, as a time value cannot be negative.
    EXPECT_EQ(dt_from_unix(-S_1970 - 1, &v, DT_MODE_UTC), -1);
    // Adding the 1601 offset to INT64_MAX would overflow, so the range has to be checked before
    // the sum is made.
    EXPECT_EQ(dt_from_unix(INT64_MAX, &v, DT_MODE_UTC), -1);
    // This lands one above DT_SECONDS_MASK, the first value that would run into the zone bits.
    EXPECT_EQ(dt_from_unix(static_cast<int64_t>(DT_SECONDS_MASK) - S_1970 + 1, &v, DT_MODE_UTC), -1);
    EXPECT_EQ(v, 7u);
}

// A file time counts 100-nanosecond units from 1601, so a second is 10000000 of them and no epoch
// shift is needed.
TEST(DtFiletime, Conversions) {
    uint64_t ft = 1;
    EXPECT_EQ(dt_to_filetime(static_cast<TimeValue>(S_1970), &ft, DT_MODE_ZONE), -1) << "mode 1 needs a zone";
    EXPECT_EQ(dt_to_filetime(zoned(S_1970, -60), &ft, DT_MODE_ZONE), 1);
    EXPECT_EQ(ft, static_cast<uint64_t>(S_1970) * 10000000u);
    EXPECT_EQ(dt_to_filetime(zoned(S_1970, -60), &ft, DT_MODE_UTC), 1);
    EXPECT_EQ(ft, static_cast<uint64_t>(S_1970 + 3600) * 10000000u);
    EXPECT_EQ(dt_to_filetime(static_cast<TimeValue>(S_30827_END), &ft, DT_MODE_LOCAL), 1);
    ft = 5;
    EXPECT_EQ(dt_to_filetime(DT_SECONDS_MASK, &ft, DT_MODE_LOCAL), -1) << "the product would overflow";
    // Moving to UTC gives -3600 seconds, which an unsigned file time cannot hold.
    EXPECT_EQ(dt_to_filetime(zoned(0, 60), &ft, DT_MODE_UTC), -1);
    EXPECT_EQ(ft, 5u);

    TimeValue v;
    // The extra 9999999 units are one short of a second and are dropped, not rounded up.
    EXPECT_EQ(dt_from_filetime(static_cast<uint64_t>(S_1970) * 10000000u + 9999999u, &v, DT_MODE_UTC), 1);
    EXPECT_EQ(v, zoned(S_1970, 0));
    // The result is about twice S_30827_END, so a value accepted here can still be refused by
    // dt_to_datefields.
    EXPECT_EQ(dt_from_filetime(UINT64_MAX, &v, DT_MODE_LOCAL), 1);
    EXPECT_EQ(v, UINT64_MAX / 10000000u);
}

// Both readings add 1900 to the byte, but the windowed one adds another 100 below 80: 79 gives
// 2079 and 80 gives 1980.
TEST(DtHostDate, YearsAtTheWindowsEdges) {
    struct Case {
        int byte;
        int since_1900;  // DT_YEAR_SINCE_1900
        int windowed;    // DT_YEAR_WINDOWED
    };
    const Case cases[] = {
        {0, 1900, 2000},   {1, 1901, 2001},   {79, 1979, 2079},  {80, 1980, 1980},  {99, 1999, 1999},
        {100, 2000, 2000}, {124, 2024, 2024}, {179, 2079, 2079}, {180, 2080, 2080}, {255, 2155, 2155},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        const uint8_t byte = static_cast<uint8_t>(c.byte);
        EXPECT_EQ(dt_hostdate_year(byte, DT_YEAR_SINCE_1900), c.since_1900);
        EXPECT_EQ(dt_hostdate_year(byte, DT_YEAR_WINDOWED), c.windowed);
        // 29 February does not exist in some of these years, 1999 for one, yet it is expected back
        // as given: dt_hostdate_fields copies the parts without checking the date.
        const HostDate date{byte, 2, 29, 23, 59, 58, 4};
        // Left uninitialised on purpose for the checks below: dt_hostdate_fields has to set the
        // zone too, although HostDate has none.
        DateFields f;
        dt_hostdate_fields(&date, DT_YEAR_WINDOWED, &f);
        EXPECT_EQ(f.year, c.windowed);
        EXPECT_EQ(std::vector<int>({f.month, f.day, f.hour, f.minute, f.second, f.weekday, f.zone}),
                  std::vector<int>({2, 29, 23, 59, 58, 4, 0}));
        // A two-digit year takes the windowed reading of its byte.
        if (c.byte < 100) {
            EXPECT_EQ(dt_two_digit_year(c.byte), c.windowed);
        }
    }
    // The free-form parser reads a two-digit year through the same window.
    DateFields parsed;
    ASSERT_EQ(dt_parse("1 Jan 79 00:00", &parsed, nullptr), 1);
    EXPECT_EQ(parsed.year, 2079);
    ASSERT_EQ(dt_parse("1 Jan 80 00:00", &parsed, nullptr), 1);
    EXPECT_EQ(parsed.year, 1980);
}

// The host date is year less 1900, month, day, hour, minute, second and weekday, with an optional
// eighth byte for the zone in half hours.
TEST(DtHostDate, Conversions) {
    TimeValue v = zoned(S_2024_12_31_235959, -300);
    uint8_t d[8] = {};
    ASSERT_EQ(dt_to_hostdate(v, d, DT_MODE_ZONE, 1), 1);
    // 2024 - 1900 is 124, and -300 minutes are -10 half hours, stored as a signed byte.
    const uint8_t want[8] = {124, 12, 31, 23, 59, 59, 2, static_cast<uint8_t>(-10)};
    EXPECT_EQ(std::memcmp(d, want, 8), 0);
    TimeValue back = 0;
    ASSERT_EQ(dt_from_hostdate(d, &back, DT_MODE_LOCAL, 1), 1) << "with a zone the value is built in mode 1";
    EXPECT_EQ(back, v);

    uint8_t seven[8] = {0, 0, 0, 0, 0, 0, 0, 0xEE};
    ASSERT_EQ(dt_to_hostdate(v, seven, DT_MODE_UTC, 0), 1);
    // In UTC the date is already 1 January 2025, so the year byte is 125 and the weekday
    // Wednesday.
    EXPECT_EQ(seven[0], 125);
    EXPECT_EQ(seven[6], 3);
    EXPECT_EQ(seven[7], 0xEE) << "seven bytes only without the zone";
    ASSERT_EQ(dt_from_hostdate(seven, &back, DT_MODE_UTC, 0), 1);
    EXPECT_EQ(back, zoned(S_2024_12_31_235959 + 300 * 60, 0));

    struct Bad {
        const char* name;
        uint8_t d[8];
    } bad[] = {
        {"month 0", {124, 0, 1, 0, 0, 0, 0, 0}},
        {"day 0", {124, 1, 0, 0, 0, 0, 0, 0}},
        {"month 13", {124, 13, 1, 0, 0, 0, 0, 0}},
        {"hour 25", {124, 1, 1, 25, 0, 0, 0, 0}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // The preset 42 shows that a refused date leaves the output alone.
        TimeValue out = 42;
        EXPECT_EQ(dt_from_hostdate(b.d, &out, DT_MODE_LOCAL, 1), -1);
        EXPECT_EQ(out, 42u);
    }

    // Years the byte cannot hold, and zones the half-hour byte cannot hold, are refused.
    DateFields f = fields(2200, 1, 1);
    TimeValue far;
    ASSERT_EQ(dt_from_datefields(&f, &far, DT_MODE_LOCAL), 1);
    // 2200 - 1900 is 300, above the 255 a byte can hold; 1850 further down would give -50.
    EXPECT_EQ(dt_to_hostdate(far, d, DT_MODE_LOCAL, 0), -1);
    f = fields(1850, 1, 1);
    ASSERT_EQ(dt_from_datefields(&f, &far, DT_MODE_LOCAL), 1);
    EXPECT_EQ(dt_to_hostdate(far, d, DT_MODE_LOCAL, 0), -1);
    // 5000 minutes are 166 half hours, beyond the 127 of a signed byte. The next call leaves the
    // zone out, so the same value is accepted.
    EXPECT_EQ(dt_to_hostdate(zoned(S_1970, 5000), d, DT_MODE_ZONE, 1), -1);
    EXPECT_EQ(dt_to_hostdate(zoned(S_1970, 5000), d, DT_MODE_ZONE, 0), 1);
    EXPECT_EQ(dt_to_hostdate(DT_SECONDS_MASK, d, DT_MODE_LOCAL, 0), -1);
}

// The day has no leading zero, and the zone is printed as hours and minutes: 330 becomes +0530 and
// -90 becomes -0130.
TEST(DtRfc822, Formats) {
    struct Case {
        TimeValue t;
        int mode;
        const char* want;
    } cases[] = {
        {zoned(S_2024_12_31_235959, -300), DT_MODE_ZONE, "Tue, 31 Dec 2024 23:59:59 -0500"},
        {zoned(S_2024_12_31_235959, -300), DT_MODE_UTC, "Wed, 1 Jan 2025 04:59:59 +0000"},
        {zoned(S_1970, 330), DT_MODE_ZONE, "Thu, 1 Jan 1970 00:00:00 +0530"},
        {zoned(S_1970, -90), DT_MODE_ZONE, "Thu, 1 Jan 1970 00:00:00 -0130"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        char out[64];
        ASSERT_EQ(dt_format_rfc822(c.t, out, sizeof out, c.mode), 1);
        EXPECT_STREQ(out, c.want);
        // The size must include the terminator. One byte less is refused with the buffer
        // untouched, whereas dt_format cuts its text to fit.
        size_t need = std::strlen(c.want) + 1;
        char exact[64];
        EXPECT_EQ(dt_format_rfc822(c.t, exact, need, c.mode), 1);
        char small[64] = "untouched";
        EXPECT_EQ(dt_format_rfc822(c.t, small, need - 1, c.mode), -1);
        EXPECT_STREQ(small, "untouched");
    }
    char out[64] = "untouched";
    EXPECT_EQ(dt_format_rfc822(DT_SECONDS_MASK, out, sizeof out, DT_MODE_ZONE), -1);
    EXPECT_EQ(dt_format_rfc822(DT_SECONDS_MASK, out, 0, DT_MODE_ZONE), -1);
    EXPECT_STREQ(out, "untouched");
}

// A placeholder is a dollar sign and three characters, matched without regard to case; a double
// dollar gives one. Unknown names and unfinished ones at the end vanish, so "a$XYZb$Y" gives "ab".
// A null template selects the default layout, while an empty one gives empty text.
TEST(DtFormat, Templates) {
    const TimeValue jan1 = zoned(13348573500, 0);  // Mon 2024-01-01 09:05:00
    // At -90 minutes $ZN2 prints the hours alone, -01, and $ZN4 adds the minutes, -0130.
    const TimeValue dec31 = zoned(S_2024_12_31_235959, -90);
    struct Case {
        TimeValue t;
        int mode;
        const char* format;
        const char* want;
    } cases[] = {
        {jan1, DT_MODE_ZONE, nullptr, "Mon, 01 Jan 2024 09:05"},
        {jan1, DT_MODE_ZONE, "$$YR4 $yr2", "$YR4 24"},
        {jan1, DT_MODE_ZONE, "$MON/$mos/$MOD/$MO0 $DAD/$DA0 $DWL/$DWS $HOD:$MID:$SED $HO0:$MI0:$SE0",
         "January/Jan/1/01 1/01 Monday/Mon 9:5:0 09:05:00"},
        {dec31, DT_MODE_ZONE, "$YR4-$MO0-$DA0 $HO0:$MI0:$SE0 $ZN2 $ZN4", "2024-12-31 23:59:59 -01 -0130"},
        {zoned(S_1970 + 3 * 3600, 60), DT_MODE_UTC, "$HO0:$MI0 $ZN4", "02:00 +0000"},
        {zoned(S_1970, 600), DT_MODE_ZONE, "$ZN2$ZN4", "+10+1000"},
        {jan1, DT_MODE_ZONE, "a$XYZb$Y", "ab"},
        {jan1, DT_MODE_ZONE, "end$$", "end$"},
        {jan1, DT_MODE_ZONE, "[$Yr4]$", "[2024]"},
        {jan1, DT_MODE_ZONE, "", ""},
        // A value that cannot be broken down leaves the fields zero.
        {zoned(static_cast<int64_t>(DT_SECONDS_MASK), 0), DT_MODE_ZONE, "<$MON$MOS>$YR4 $DWS", "<>0000 Sun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format == nullptr ? "(default)" : c.format);
        char out[128];
        // The return value is the number of characters written, without the terminator.
        EXPECT_EQ(dt_format(c.t, c.mode, c.format, out, sizeof out), std::strlen(c.want));
        EXPECT_STREQ(out, c.want);
    }
}

TEST(DtFormat, Bounded) {
    const TimeValue jan1 = zoned(13348573500, 0);
    char out[16];
    std::memset(out, 'x', sizeof out);
    // Size 5 leaves room for four characters and the terminator. The result is what was written,
    // not what the full text would need.
    EXPECT_EQ(dt_format(jan1, DT_MODE_ZONE, nullptr, out, 5), 4u);
    EXPECT_STREQ(out, "Mon,");
    EXPECT_EQ(out[5], 'x');
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(dt_format(jan1, DT_MODE_ZONE, nullptr, out, 0), 0u);
    EXPECT_EQ(out[0], 'x') << "size 0 writes nothing";
    // With size 0 the buffer is not touched, so it may be null.
    EXPECT_EQ(dt_format(jan1, DT_MODE_ZONE, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(dt_format(jan1, DT_MODE_ZONE, "$YR4", out, 1), 0u);
    EXPECT_STREQ(out, "");
    // The cut can fall inside a placeholder: of 2024 just the first digit fits.
    EXPECT_EQ(dt_format(jan1, DT_MODE_ZONE, "ab$YR4", out, 4), 3u);
    EXPECT_STREQ(out, "ab2");
}

// Fields are filled in even when the result is -1, so those rows list what was read before the
// date was refused. Missing parts are 0, as in "12::30", which is 12:00:30.
TEST(DtParse, Texts) {
    struct Case {
        const char* text;
        int result;  // with a value out
        int y, m, d, h, mi, s, zone, weekday;
    } cases[] = {
        {"Tue, 31 Dec 2024 23:59:59 -0500 (EST)", 1, 2024, 12, 31, 23, 59, 59, -300, 2},
        {"5 Mar 99", 1, 1999, 3, 5, 0, 0, 0, 0, 5},
        {"5 Mar 07", 1, 2007, 3, 5, 0, 0, 0, 0, 1},
        {"1 jan 2024 10:00 PDT", 1, 2024, 1, 1, 10, 0, 0, -420, 1},
        {"Sat, 1 Jan 2024 00:00:00 +0130", 1, 2024, 1, 1, 0, 0, 0, 90, 6},  // a given weekday is kept
        {"\"Mon\" 02 FEBRUARY 1998 1:2 EDT", 1, 1998, 2, 2, 1, 2, 0, -240, 1},
        {"2024 Dec 31 12::30 (a (nested) comment) CST", 1, 2024, 12, 31, 12, 0, 30, -360, 2},
        {"32 Jan 2024", -1, 2024, 1, 0, 0, 0, 0, 0, 0},        // 32 is no day, and the four-digit year wins
        {"Jan 1 2024 +2400 -", 1, 2024, 1, 1, 0, 0, 0, 0, 1},  // no zone from a number above 1400
        {"Jan 1 2024 123 -0000", 1, 2024, 1, 1, 0, 0, 0, 0, 1},
        {"99999 Jan 1 99999:9:9", -1, 65535, 1, 1, 65535, 9, 9, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DateFields f{};
        // A stale year shows that dt_parse overwrites the fields it is given.
        f.year = 7;
        TimeValue v = 0;
        EXPECT_EQ(dt_parse(c.text, &f, &v), c.result);
        EXPECT_EQ(f.year, c.y);
        EXPECT_EQ(f.month, c.m);
        EXPECT_EQ(f.day, c.d);
        EXPECT_EQ(f.hour, c.h);
        EXPECT_EQ(f.minute, c.mi);
        EXPECT_EQ(f.second, c.s);
        EXPECT_EQ(f.zone, c.zone);
        // -1 marks a row whose weekday is not checked.
        if (c.weekday >= 0) {
            EXPECT_EQ(f.weekday, c.weekday);
        }
        if (c.result == 1) {
            DateFields back{};
            // Zone mode gives the clock time back as it was written, so it can be compared with
            // the row without shifting.
            ASSERT_EQ(dt_to_datefields(v, &back, DT_MODE_ZONE), 1);
            EXPECT_EQ(back.zone, c.zone);
            EXPECT_EQ(back.day, c.d);
            EXPECT_EQ(back.hour, c.h);
        }
        EXPECT_EQ(dt_parse(c.text, nullptr, nullptr), 1) << "without a value out only tokens count";
    }
}

TEST(DtParse, NoTokens) {
    const char* texts[] = {"", " , \t\r\n", "(only a comment)", "\"unterminated"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        // Uninitialised, so the year of 0 below shows that the fields are cleared even when no
        // token is found, while the time value keeps its 5.
        DateFields f;
        TimeValue v = 5;
        EXPECT_EQ(dt_parse(t, &f, &v), -1);
        EXPECT_EQ(v, 5u);
        EXPECT_EQ(f.year, 0);
    }
}

TEST(DtParse, Limits) {
    // Only the first 255 characters and the first 10 tokens are read.
    std::string text(247, ' ');
    // 247 spaces and these 10 characters make 257, so the last two digits of the year are cut off.
    text += "1 Jan 2024";
    DateFields f;
    EXPECT_EQ(dt_parse(text.c_str(), &f, nullptr), 1);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.month, 1);
    EXPECT_EQ(f.year, 2020) << "the year is cut to its first digits, 20 read as a two-digit year";
    // The ten single letters use up the token limit. The call still returns 1 because tokens were
    // found, so callers cannot take 1 as proof of a date when they pass no value out.
    EXPECT_EQ(dt_parse("a b c d e f g h i j 1 Jan 2024", &f, nullptr), 1);
    EXPECT_EQ(f.day, 0);
    EXPECT_EQ(f.month, 0);
    // An overlong number is held at 65535, the largest 16-bit year, and the tokens after it are
    // still read.
    std::string long_token(200, '9');
    EXPECT_EQ(dt_parse((long_token + " Jan 1").c_str(), &f, nullptr), 1);
    EXPECT_EQ(f.year, 65535);
    EXPECT_EQ(f.day, 1);
}

// The pairs around the end of February check the leap rule: in 1900 the 28th and 1 March are
// neighbouring weekdays, and in 2000 the 29th lies between.
TEST(DtWeekday, Formula) {
    struct Case {
        int y, m, d, weekday;
    } cases[] = {{1601, 1, 1, 1}, {1900, 2, 28, 3}, {1900, 3, 1, 4},   {2000, 2, 29, 2},
                 {2000, 3, 1, 3}, {2024, 1, 1, 1},  {2024, 12, 31, 2}, {30827, 12, 31, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        DateFields f = fields(c.y, c.m, c.d);
        int w = dt_weekday(&f);
        EXPECT_GE(w, 0);
        EXPECT_LE(w, 6);
        if (c.weekday >= 0) {
            EXPECT_EQ(w, c.weekday);
        }
    }
    // Month 0 and year 0 must still give a number from 0 to 6, although a remainder in C++ can be
    // negative.
    DateFields zero{};
    int w = dt_weekday(&zero);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 6);
}

// The stop column is the offset of the first character not read. Base 0 detects a 0x prefix, and
// base 16 accepts one. Base 8 reads nothing and gives 0.
TEST(DtNumbers, Parse) {
    struct Case {
        const char* text;
        int base;
        int stop;  // -1: null
        uint64_t value;
    } cases[] = {
        {"123abc", 10, 3, 123},
        {"0x1Fg", 0, 4, 31},
        {"0x1F", 16, 4, 31},
        {"ffFF", 16, 4, 0xFFFF},
        {"0x", 0, 2, 0},
        {"12", 0, 2, 12},
        {"12", 8, 0, 0},
        {"18446744073709551616", 10, 20, 0},  // 2^64 wraps
        {"18446744073709551615", 10, 20, UINT64_MAX},
        {"", 10, -1, 0},
        {"-5", 10, -1, 0},
        {" 5", 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t v = 77;
        // Null means that nothing was stored, as for "" and "-5". For " 5" the start of the text
        // comes back and 0 is stored, so a caller must also check that the pointer moved.
        const char* end = dt_parse_u64(c.text, &v, c.base);
        if (c.stop < 0) {
            EXPECT_EQ(end, nullptr);
            EXPECT_EQ(v, 77u);
        } else {
            EXPECT_EQ(end, c.text + c.stop);
            EXPECT_EQ(v, c.value);
        }
    }
    uint64_t v = 77;
    EXPECT_EQ(dt_parse_u64(nullptr, &v, 10), nullptr);
    // Text after the digits is accepted, so a result of 1 does not mean that the whole string was
    // a number.
    EXPECT_EQ(dt_parse_u64_dec("4711x", &v), 1);
    EXPECT_EQ(v, 4711u);
    v = 77;
    EXPECT_EQ(dt_parse_u64_dec("x", &v), 0) << "no digit read";
    EXPECT_EQ(dt_parse_u64_dec("", &v), 0);
    EXPECT_EQ(dt_parse_u64_dec("-1", &v), 0);
    EXPECT_EQ(dt_parse_u64_dec(nullptr, &v), 0);
    EXPECT_EQ(v, 77u);
}

TEST(DtNumbers, Format) {
    char out[32];
    EXPECT_EQ(dt_format_u64(UINT64_MAX, out, sizeof out), 1);
    EXPECT_STREQ(out, "18446744073709551615");
    EXPECT_EQ(dt_format_u64(0, out, sizeof out), 1);
    EXPECT_STREQ(out, "0");
    std::memset(out, 'x', sizeof out);
    // Size 4 keeps the first three digits and still returns 1, so the result does not reveal that
    // the number was cut.
    EXPECT_EQ(dt_format_u64(123456, out, 4), 1);
    EXPECT_STREQ(out, "123");
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(dt_format_u64(123456, out, 0), 1);
    EXPECT_EQ(out[0], 'x');
}

// The clock is injected; every check here holds in any local zone.
int64_t g_clock_ms;
// The clock hook takes a plain function without arguments, so the time to report is passed through
// a global.
int64_t fixed_clock() {
    return g_clock_ms;
}

class DtNow : public ::testing::Test {
protected:
    void SetUp() override {
        // The 999 milliseconds check that a partial second is dropped and not rounded into the new
        // year.
        g_clock_ms = (S_2024_12_31_235959 - S_1970) * 1000 + 999;  // 2024-12-31 23:59:59.999 UTC
        plat_set_clock(fixed_clock);
    }
    // The clock is set for the whole process, so it is taken out again before other tests run.
    void TearDown() override { plat_set_clock(nullptr); }
};

TEST_F(DtNow, ReadsTheInjectedClock) {
    TimeValue utc = dt_now(DT_MODE_UTC);
    EXPECT_EQ(utc, zoned(S_2024_12_31_235959, 0));
    TimeValue local = dt_now(DT_MODE_LOCAL);
    EXPECT_EQ(local & ~DT_SECONDS_MASK, 0u) << "mode 0 carries no zone";
    TimeValue labelled = dt_now(DT_MODE_ZONE);
    int zone = dt_local_zone();
    EXPECT_EQ(dt_get_zone(labelled), zone);
    EXPECT_TRUE(labelled & DT_ZONE_PRESENT);
    // The local zone is unknown here, so the expected seconds are worked out from dt_local_zone
    // instead of being written as a number.
    EXPECT_EQ(dt_seconds(labelled), static_cast<TimeValue>(S_2024_12_31_235959 + zone * 60));
    EXPECT_EQ(dt_seconds(local), dt_seconds(labelled));
    EXPECT_EQ(dt_convert(labelled, DT_MODE_UTC, 0), utc);
    // A value of 0 stands for the current time in dt_convert, and likewise in the two formatters
    // below.
    EXPECT_EQ(dt_convert(0, DT_MODE_UTC, 0), utc);

    char out[64];
    EXPECT_EQ(dt_format(0, DT_MODE_UTC, "$YR4-$MO0-$DA0 $HO0:$MI0:$SE0 $ZN4", out, sizeof out), 25u);
    EXPECT_STREQ(out, "2024-12-31 23:59:59 +0000");
    ASSERT_EQ(dt_format_rfc822(0, out, sizeof out, DT_MODE_UTC), 1);
    EXPECT_STREQ(out, "Tue, 31 Dec 2024 23:59:59 +0000");

    // Before 1970 the milliseconds must be rounded down: plain division of -1 by 1000 gives 0,
    // which would be one second too late.
    g_clock_ms = -1;  // 1969-12-31 23:59:59.999
    EXPECT_EQ(dt_now(DT_MODE_UTC), zoned(S_1970 - 1, 0));
}

}  // namespace
