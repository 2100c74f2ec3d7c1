/*
 * Converts between a packed 64-bit time (seconds since 1601-01-01 plus an optional zone in minutes
 * east of UTC) and broken-down fields, file times, Unix times, byte-packed dates and text. The
 * seconds are local to the stored zone, so UTC is the seconds minus zone * 60. Calendar input is
 * checked and counted by join_seconds, and calendar output comes back through split_seconds. The
 * dt_from_ converters use the mode to choose a zone label and do not shift the seconds. A packed 0
 * means the current time to dt_convert and the two time formatters, but the start of 1601 to the
 * dt_to_ converters.
 */
#include "core/dt.h"

#include <strings.h>
#include <time.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/decimal.h"
#include "core/str.h"
#include "platform/platform.h"

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t TICKS_PER_SECOND = 10000000;  // file-time units (100 ns) per second
constexpr int DT_MIN_YEAR = 1601;
constexpr int DT_MAX_YEAR = 30827;
// The zone takes the 16 bits 46 to 61, above the seconds; dt_get_zone and dt_set_zone use the same
// shift, so the three must change together.
constexpr uint64_t ZONE_FIELD = uint64_t{0xFFFF} << 46;
// The bit just above the zone field; dt_convert carries it over unchanged when it moves a time.
constexpr uint64_t BIT_62 = uint64_t{1} << 62;

const char* const WEEKDAY_ABBR[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const WEEKDAY_NAME[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const MONTH_ABBR[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const MONTH_NAME[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
struct ZoneName {
    const char* name;
    int minutes;
};
// Minutes east of UTC, so zones west of Greenwich are negative: EST is 5 hours behind, -300.
// dt_parse compares three letters, so each name must be exactly that long.
const ZoneName ZONE_NAMES[8] = {{"EST", -300}, {"EDT", -240}, {"CST", -360}, {"CDT", -300},
                                {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}};

constexpr bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int days_in_month(int64_t y, int m) {
    constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && is_leap(y)) ? 29 : DAYS[m - 1];
}

// Days from 1601-01-01 to the given Gregorian date (years >= 1601). Years are counted from a March
// start so that the leap day falls at the end of each 400-year cycle's year.
constexpr int64_t days_from_civil(int64_t y, int m, int d) {
    // January and February count as months 11 and 12 of the year before. For 1601-01-01 this gives
    // y = 1600, mp = 10, doy = 1532 / 5 = 306 and doe = 306, so the result is 306 - 306 = 0.
    y -= (m <= 2) ? 1 : 0;
    int64_t era = (y - 1600) / 400;  // cycles since 1600-03-01
    int64_t yoe = y - 1600 - era * 400;
    int64_t mp = (m + 9) % 12;  // March = 0
    // (153 * mp + 2) / 5 is the number of days before month mp in a year starting in March: 0 for
    // March, 31 for April, 61 for May.
    int64_t doy = (153 * mp + 2) / 5 + d - 1;
    // No term for the 400-year leap day is needed: yoe stops at 399, and that day is the last one
    // of the cycle, reached through doy.
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1600-03-01 lies 306 days before 1601-01-01.
    return era * 146097 + doe - 306;
}

// Inverse of days_from_civil for days >= 0; the divisions truncate toward zero, so a negative
// count would give a wrong date.
void civil_from_days(int64_t days, int64_t* y_out, int* m_out, int* d_out) {
    int64_t z = days + 306;  // days since 1600-03-01
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year of the cycle. The last term
    // matters on the final day: doe = 146096 gives 146096 - 100 + 4 - 1 = 145999, year 399, where
    // 146000 would give 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula: doy 305 gives 1527 / 153 = 9, December, and doy 306 gives 1532 /
    // 153 = 10, January.
    int64_t mp = (5 * doy + 2) / 153;
    *d_out = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m_out = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y_out = 1600 + era * 400 + yoe + (*m_out <= 2 ? 1 : 0);
}

// The last second of 31 December of DT_MAX_YEAR. It keeps the year within the uint16_t field and
// within what join_seconds accepts back.
constexpr int64_t MAX_SECONDS = (days_from_civil(DT_MAX_YEAR, 12, 31) + 1) * SECONDS_PER_DAY - 1;

// A value without a zone counts as offset 0, so asking for UTC leaves its seconds as they are.
int zone_of(TimeValue t) {
    return (t & DT_ZONE_PRESENT) ? dt_get_zone(t) : 0;
}

// Holds a shifted count inside the seconds field, so that a negative or oversized result cannot
// spill into the zone and flag bits.
TimeValue clamp_seconds(int64_t s) {
    if (s < 0) return 0;
    if (static_cast<uint64_t>(s) > DT_SECONDS_MASK) return DT_SECONDS_MASK;
    return static_cast<TimeValue>(s);
}

// Broken-down time of a second count since 1601; false outside the years 1601-30827.
bool split_seconds(int64_t s, DtSystemTime* st) {
    // The count can be negative here: callers subtract the zone first, and a time early on
    // 1601-01-01 with a zone east of UTC falls before the epoch.
    if (s < 0 || s > MAX_SECONDS) return false;
    int64_t days = s / SECONDS_PER_DAY;
    int64_t rem = s % SECONDS_PER_DAY;
    int64_t y;
    int m, d;
    civil_from_days(days, &y, &m, &d);
    st->year = static_cast<uint16_t>(y);
    st->month = static_cast<uint16_t>(m);
    st->day = static_cast<uint16_t>(d);
    st->weekday = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->hour = static_cast<uint16_t>(rem / 3600);
    st->minute = static_cast<uint16_t>(rem / 60 % 60);
    st->second = static_cast<uint16_t>(rem % 60);
    st->milliseconds = 0;
    return true;
}

// Checks the whole date before counting, and leaves `out` alone on failure. 29 February 1900 is
// refused because 1900 is no leap year, and so is second 60. The weekday is not checked, and
// milliseconds must be in range but are then dropped.
bool join_seconds(const DtSystemTime* st, int64_t* out) {
    if (st->year < DT_MIN_YEAR || st->year > DT_MAX_YEAR) return false;
    if (st->month < 1 || st->month > 12) return false;
    if (st->day < 1 || st->day > days_in_month(st->year, st->month)) return false;
    if (st->hour > 23 || st->minute > 59 || st->second > 59 || st->milliseconds > 999) return false;
    *out = days_from_civil(st->year, st->month, st->day) * SECONDS_PER_DAY + st->hour * 3600 +
           st->minute * 60 + st->second;
    return true;
}

// The initializer is positional, with the weekday ahead of the day; the zone has no place in the
// result and is lost.
DtSystemTime system_part(const DateFields* f) {
    return DtSystemTime{f->year, f->month,  f->weekday, f->day,
                        f->hour, f->minute, f->second,  f->milliseconds};
}

// Unix seconds now, and the local zone in force then (minutes east of UTC).
int64_t now_unix(int* zone_out) {
    // One clock reading serves both results, so the zone belongs to the same instant as the
    // seconds. If the local time cannot be worked out, the zone is 0.
    int64_t u = plat_unix_time();
    if (zone_out != nullptr) {
        time_t tt = static_cast<time_t>(u);
        struct tm tm;
        *zone_out = localtime_r(&tt, &tm) != nullptr ? static_cast<int>(tm.tm_gmtoff / 60) : 0;
    }
    return u;
}

// Bounded text builder: keeps at most size - 1 characters and a NUL; size 0 writes nothing.
struct Out {
    char* buf;
    size_t size;
    // Characters held, without the NUL; it stays below size whenever size is above 0.
    size_t len;
    bool cut;
};

void out_put(Out& o, const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // Leaves room for the NUL: with size 5 the fifth character is refused. With size 0 the
        // first one already is, so buf is not touched.
        if (o.len + 1 >= o.size) {
            o.cut = true;
            break;
        }
        o.buf[o.len++] = s[i];
    }
    if (o.size > 0) o.buf[o.len] = '\0';
}

__attribute__((format(printf, 2, 3))) void out_printf(Out& o, const char* format, ...) {
    // One call adds at most 63 characters; a longer result is cut here before it reaches out_put.
    char tmp[64];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(tmp, sizeof tmp, format, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof tmp ? static_cast<size_t>(n) : sizeof tmp - 1;
    out_put(o, tmp, len);
}

void out_zone(Out& o, int zone, bool with_minutes) {
    // The sign is split off first because -30 / 60 is 0 and would lose it. Zone -30 prints as
    // -0030, and -210 as -0330, or -03 without minutes.
    char sign = zone < 0 ? '-' : '+';
    int a = zone < 0 ? -zone : zone;
    if (with_minutes)
        out_printf(o, "%c%02d%02d", sign, a / 60, a % 60);
    else
        out_printf(o, "%c%02d", sign, a / 60);
}

// Saturating decimal value of the digits at the start of `s` (0 when there are none).
uint16_t dec16(const char* s) {
    uint64_t v = 0;
    dec_read(s, 0xFFFF, DEC_SATURATE, &v);
    return static_cast<uint16_t>(v);
}

}  // namespace

// The offset in force now. Callers also apply it to times at other dates, where daylight saving
// may have made the local offset different.
int dt_local_zone() {
    int zone;
    now_unix(&zone);
    return zone;
}

// The cast to int16_t restores the sign: -300 is stored as 0xFED4 and comes back as -300. The zone
// flag is not consulted, so callers that care test DT_ZONE_PRESENT themselves.
int16_t dt_get_zone(TimeValue value) {
    return static_cast<int16_t>(static_cast<uint16_t>((value >> 46) & 0xFFFF));
}

// Changes the label and leaves the seconds alone; dt_convert is the call that moves them. The old
// zone is cleared first, since OR would mix the two. Going through uint16_t stops a negative zone
// from sign-extending over the flag bits.
TimeValue dt_set_zone(TimeValue value, int16_t zone) {
    return (value & ~ZONE_FIELD) | (static_cast<uint64_t>(static_cast<uint16_t>(zone)) << 46) |
           DT_ZONE_PRESENT;
}

TimeValue dt_seconds(TimeValue value) {
    return value & DT_SECONDS_MASK;
}

// UTC mode gives UTC seconds labelled zone 0, local mode gives local seconds with no label, and
// other modes give local seconds labelled with the local zone. At 12:00 UTC in zone -300 the last
// two hold 07:00.
TimeValue dt_now(int mode) {
    int zone = 0;
    int64_t u = now_unix(mode == DT_MODE_UTC ? nullptr : &zone);
    TimeValue s = clamp_seconds(u + DT_UNIX_EPOCH + (mode == DT_MODE_UTC ? 0 : zone * 60));
    if (mode == DT_MODE_LOCAL) return s;
    return dt_set_zone(s, static_cast<int16_t>(zone));
}

// Expresses the same instant in another zone. Modes other than zone, UTC and to-local return t
// unchanged, and `zone` is read in zone mode alone.
TimeValue dt_convert(TimeValue t, int mode, int16_t zone) {
    if (t == 0) return dt_now(mode);
    if (mode != DT_MODE_ZONE && mode != DT_MODE_UTC && mode != DT_MODE_TO_LOCAL) return t;
    // A value without a zone is taken to be in the machine's present local zone.
    int own = (t & DT_ZONE_PRESENT) ? dt_get_zone(t) : dt_local_zone();
    int target = mode == DT_MODE_UTC ? 0 : mode == DT_MODE_ZONE ? zone : dt_local_zone();
    // 12:00 in zone 60 moved to zone -300 shifts by (-300 - 60) * 60 = -21600 seconds and becomes
    // 06:00.
    int64_t s = static_cast<int64_t>(dt_seconds(t)) + static_cast<int64_t>(target - own) * 60;
    TimeValue moved = (t & (BIT_62 | ZONE_FIELD | DT_ZONE_PRESENT)) | clamp_seconds(s);
    return dt_set_zone(moved, static_cast<int16_t>(target));
}

// UTC mode shifts the fields to UTC, zone mode keeps them as stored and adds the zone, and other
// modes give them as stored with zone 0. Returns -1 with `out` untouched when the year would fall
// outside the supported range.
int dt_to_datefields(TimeValue t, DateFields* out, int mode) {
    assert(out != nullptr);
    int64_t s = static_cast<int64_t>(dt_seconds(t));
    // The zone is east-positive, so it is subtracted: 07:00 with zone -300 becomes 12:00.
    if (mode == DT_MODE_UTC) s -= static_cast<int64_t>(zone_of(t)) * 60;
    DtSystemTime st;
    if (!split_seconds(s, &st)) return -1;
    *out = DateFields{st.year, st.month, st.weekday, st.day, st.hour, st.minute, st.second, 0, 0};
    if (mode == DT_MODE_ZONE) out->zone = dt_get_zone(t);
    return 1;
}

// The fields are taken as they stand. Zone mode labels them with their own zone, UTC mode with 0
// whatever fields->zone holds, and other modes leave them unlabelled. A date refused by
// join_seconds returns -1 and leaves `out` alone.
int dt_from_datefields(const DateFields* fields, TimeValue* out, int mode) {
    assert(fields != nullptr && out != nullptr);
    DtSystemTime st = system_part(fields);
    int64_t s;
    if (!join_seconds(&st, &s)) return -1;
    TimeValue v = static_cast<TimeValue>(s);
    if (mode == DT_MODE_ZONE)
        v = dt_set_zone(v, fields->zone);
    else if (mode == DT_MODE_UTC)
        v = dt_set_zone(v, 0);
    *out = v;
    return 1;
}

int dt_to_systemtime(TimeValue t, DtSystemTime* out, int mode) {
    assert(out != nullptr);
    DateFields f;
    if (dt_to_datefields(t, &f, mode) != 1) return -1;
    *out = system_part(&f);
    return 1;
}

// A system time carries no zone, so zone mode labels the result with the machine's present one;
// the seconds are not shifted.
int dt_from_systemtime(const DtSystemTime* st, TimeValue* out, int mode) {
    assert(st != nullptr && out != nullptr);
    int64_t s;
    if (!join_seconds(st, &s)) return -1;
    TimeValue v = static_cast<TimeValue>(s);
    if (mode == DT_MODE_ZONE)
        v = dt_set_zone(v, static_cast<int16_t>(dt_local_zone()));
    else if (mode == DT_MODE_UTC)
        v = dt_set_zone(v, 0);
    *out = v;
    return 1;
}

int dt_to_filetime(TimeValue t, uint64_t* out, int mode) {
    assert(out != nullptr);
    // Zone mode demands a value that has a zone, yet the file time still holds the seconds as
    // stored; UTC mode is the one that shifts them.
    if (mode == DT_MODE_ZONE && !(t & DT_ZONE_PRESENT)) return -1;
    int64_t s = static_cast<int64_t>(dt_seconds(t));
    if (mode == DT_MODE_UTC) s -= static_cast<int64_t>(zone_of(t)) * 60;
    // A file time is a signed 64-bit count of 100 ns units: refuse what it cannot hold.
    if (s < 0 || s > INT64_MAX / TICKS_PER_SECOND) return -1;
    *out = static_cast<uint64_t>(s) * TICKS_PER_SECOND;
    return 1;
}

// Fractions of a second are cut off, and the mode chooses the label without moving the time.
int dt_from_filetime(uint64_t filetime, TimeValue* out, int mode) {
    assert(out != nullptr);
    TimeValue v = filetime / TICKS_PER_SECOND;  // below 2^41: always fits the seconds field
    if (mode == DT_MODE_ZONE)
        v = dt_set_zone(v, static_cast<int16_t>(dt_local_zone()));
    else if (mode == DT_MODE_UTC)
        v = dt_set_zone(v, 0);
    *out = v;
    return 1;
}

int dt_to_unix(TimeValue t, int64_t* out, int mode) {
    assert(out != nullptr);
    int64_t s = static_cast<int64_t>(dt_seconds(t));
    if (mode == DT_MODE_UTC) s -= static_cast<int64_t>(zone_of(t)) * 60;
    *out = s - DT_UNIX_EPOCH;
    return 1;
}

int dt_from_unix(int64_t unix_seconds, TimeValue* out, int mode) {
    assert(out != nullptr);
    // Tested before the addition, so that an extreme input cannot overflow the signed sum. The
    // lowest value accepted, -DT_UNIX_EPOCH, maps to second 0.
    if (unix_seconds < -DT_UNIX_EPOCH || unix_seconds > static_cast<int64_t>(DT_SECONDS_MASK) - DT_UNIX_EPOCH)
        return -1;
    TimeValue v = static_cast<TimeValue>(unix_seconds + DT_UNIX_EPOCH);
    if (mode == DT_MODE_UTC)
        v = dt_set_zone(v, 0);
    else if (mode == DT_MODE_ZONE)
        v = dt_set_zone(v, static_cast<int16_t>(dt_local_zone()));
    *out = v;
    return 1;
}

// Writes 7 bytes, or 8 with the zone, and checks everything before the first write, so a failure
// leaves `out` untouched. dt_to_datefields fills in the zone in zone mode alone; in other modes
// the eighth byte is 0.
int dt_to_hostdate(TimeValue t, uint8_t* out, int mode, int with_zone) {
    assert(out != nullptr);
    DateFields f;
    if (dt_to_datefields(t, &f, mode) != 1) return -1;
    int year = f.year - 1900;
    // The zone byte counts half hours: -300 becomes -10. A part below 30 minutes is lost, so 345
    // becomes 11 and reads back as 330.
    int zone = f.zone / 30;
    // The year is one byte counted from 1900, which covers 1900 to 2155.
    if (year < 0 || year > 255) return -1;
    if (with_zone && (zone < INT8_MIN || zone > INT8_MAX)) return -1;
    out[0] = static_cast<uint8_t>(year);
    out[1] = static_cast<uint8_t>(f.month);
    out[2] = static_cast<uint8_t>(f.day);
    out[3] = static_cast<uint8_t>(f.hour);
    out[4] = static_cast<uint8_t>(f.minute);
    out[5] = static_cast<uint8_t>(f.second);
    out[6] = static_cast<uint8_t>(f.weekday);
    if (with_zone) out[7] = static_cast<uint8_t>(static_cast<int8_t>(zone));
    return 1;
}

int dt_two_digit_year(int n) {
    return n < DT_YEAR_PIVOT ? 2000 + n : 1900 + n;
}

// The two rules differ just for bytes below DT_YEAR_PIVOT, which the windowed rule places from
// 2000 on.
int dt_hostdate_year(uint8_t byte, int rule) {
    return rule == DT_YEAR_WINDOWED && byte < DT_YEAR_PIVOT ? dt_two_digit_year(byte) : 1900 + byte;
}

// Copies without checking; dates are validated later by join_seconds. Zone and milliseconds become
// 0.
void dt_hostdate_fields(const HostDate* date, int rule, DateFields* out) {
    assert(date != nullptr && out != nullptr);
    *out = DateFields{};
    out->year = static_cast<uint16_t>(dt_hostdate_year(date->year, rule));
    out->month = date->month;
    out->day = date->day;
    out->hour = date->hour;
    out->minute = date->minute;
    out->second = date->second;
    out->weekday = date->weekday;
}

int dt_from_hostdate(const uint8_t* date, TimeValue* out, int mode, int with_zone) {
    assert(date != nullptr && out != nullptr);
    // Month 0 or day 0 marks a date that is not filled in, and is refused before anything is
    // decoded.
    if (date[1] == 0 || date[2] == 0) return -1;
    HostDate seven;
    // Copying the bytes lets `date` have any alignment. The eighth byte is read just when
    // with_zone is set.
    std::memcpy(&seven, date, sizeof seven);
    DateFields f;
    dt_hostdate_fields(&seven, DT_YEAR_SINCE_1900, &f);
    if (with_zone) {
        f.zone = static_cast<int16_t>(static_cast<int8_t>(date[7]) * 30);
        // Overrides the caller's mode so that the zone from the eighth byte is kept: 0xF6 is -10,
        // giving -300. Without that byte, zone mode labels the date with zone 0.
        mode = DT_MODE_ZONE;
    }
    return dt_from_datefields(&f, out, mode);
}

// Zone mode prints the time in its own zone, or the local one if it has none; other modes print it
// in UTC. 07:00 in zone -300 ends in 07:00:00 -0500 or 12:00:00 +0000.
int dt_format_rfc822(TimeValue t, char* out, size_t size, int mode) {
    assert(out != nullptr);
    if (t == 0) t = dt_now(DT_MODE_ZONE);
    int zone = mode == DT_MODE_ZONE ? ((t & DT_ZONE_PRESENT) ? dt_get_zone(t) : dt_local_zone()) : 0;
    TimeValue v = dt_convert(t, DT_MODE_ZONE, static_cast<int16_t>(zone));
    DateFields f;
    if (dt_to_datefields(v, &f, DT_MODE_ZONE) != 1) return -1;
    char tmp[64];
    int n = snprintf(tmp, sizeof tmp, "%s, %u %s %u %02u:%02u:%02u %c%02d%02d", WEEKDAY_ABBR[f.weekday % 7],
                     static_cast<unsigned>(f.day), MONTH_ABBR[(f.month - 1) % 12],
                     static_cast<unsigned>(f.year), static_cast<unsigned>(f.hour),
                     static_cast<unsigned>(f.minute), static_cast<unsigned>(f.second), zone < 0 ? '-' : '+',
                     (zone < 0 ? -zone : zone) / 60, (zone < 0 ? -zone : zone) % 60);
    // The text is built aside, so `out` receives all of it or nothing; size 0 also returns -1.
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp || static_cast<size_t>(n) >= size) return -1;
    std::memcpy(out, tmp, static_cast<size_t>(n) + 1);
    return 1;
}

// Works from year, month and day alone and ignores the stored weekday; 0 is Sunday. For 1 January
// 2000 the sum is 2 + 1 + 2004 + 499 + 118 = 2624, and 2624 % 7 = 6, Saturday.
int dt_weekday(const DateFields* fields) {
    assert(fields != nullptr);
    int64_t y = fields->year, m = fields->month, d = fields->day;
    int64_t z, k;
    if (m < 3) {
        z = y - 1;
        k = y + 4;
    } else {
        z = y;
        k = y + 2;
    }
    // (z / 100) * 25 / 4 stands in for the usual z / 400 - z / 100: with c centuries it equals 6 *
    // c + c / 4, and 6 * c matches -c modulo 7.
    int64_t r = (23 * m / 9 + d + k + z / 4 + (z / 100) * 25 / 4) % 7;
    return static_cast<int>(r < 0 ? r + 7 : r);
}

// Splits the text into tokens, then recognises each by its form, so the parts may come in nearly
// any order. `fields` is cleared at the start and may be partly filled when -1 is returned.
// Without `out`, one usable token is enough for 1 and the date is not validated.
int dt_parse(const char* text, DateFields* fields, TimeValue* out) {
    assert(text != nullptr);
    DateFields work;
    DateFields* f = fields != nullptr ? fields : &work;
    *f = DateFields{};

    char buf[256];
    // Text beyond 255 characters is ignored.
    size_t n = strnlen(text, sizeof buf - 1);
    std::memcpy(buf, text, n);
    buf[n] = '\0';

    constexpr int MAX_TOKENS = 10;
    constexpr int TOKEN_SIZE = 64;
    char tokens[MAX_TOKENS][TOKEN_SIZE];
    int count = 0;
    bool in_comment = false;
    char tok[TOKEN_SIZE];
    // The limit protects the tokens array; words inside parentheses are skipped and do not count
    // toward it.
    for (int pos = 0; count < MAX_TOKENS;) {
        int next = str_get_token(buf, ", \r\n\t", "()", tok, TOKEN_SIZE, pos);
        if (next <= 0) break;
        pos = next;
        if (std::strcmp(tok, "(") == 0) {
            in_comment = true;
        } else if (std::strcmp(tok, ")") == 0) {
            in_comment = false;
        } else if (!in_comment) {
            std::memcpy(tokens[count++], tok, TOKEN_SIZE);
        }
    }
    if (count == 0) return -1;

    bool day_set = false, year_set = false, weekday_set = false;
    for (int i = 0; i < count; i++) {
        const char* t = tokens[i];
        if (const char* colon = std::strchr(t, ':')) {
            // dec16 stops at the colon, so each part is read from its own start. A huge number
            // saturates at 65535 and is refused later by join_seconds.
            f->hour = dec16(t);
            f->minute = dec16(colon + 1);
            if (const char* colon2 = std::strchr(colon + 1, ':')) f->second = dec16(colon2 + 1);
            continue;
        }
        // Three letters decide, in either case, so "Mar", "march" and "MARCH" all give 3.
        for (int m = 0; m < 12; m++)
            if (strncasecmp(t, MONTH_ABBR[m], 3) == 0) f->month = static_cast<uint16_t>(m + 1);
        if (t[0] >= '0' && t[0] <= '9') {
            int digits = 0;
            while (t[digits] >= '0' && t[digits] <= '9') digits++;
            uint16_t v = dec16(t);
            // Four or more digits are a year. With one or two, the first value from 1 to 31 is the
            // day and the next number is the year: in "6 Nov 94", 6 is the day and 94 goes to
            // dt_two_digit_year. Three digits are ignored.
            if (digits >= 4) {
                f->year = v;
                year_set = true;
            } else if (digits <= 2) {
                if (v >= 1 && v <= 31 && !day_set) {
                    f->day = v;
                    day_set = true;
                } else if (!year_set) {
                    f->year = static_cast<uint16_t>(dt_two_digit_year(v));
                    year_set = true;
                }
            }
        } else if ((t[0] == '+' || t[0] == '-') && t[1] >= '0' && t[1] <= '9') {
            uint16_t v = dec16(t + 1);
            // Accepts offsets up to 1400, read as hours and minutes: "-0500" gives 5 * 60 + 0,
            // negated to -300, and "+0530" gives 330. A larger number leaves the zone as it was.
            if (v < 1401) {
                int z = (v / 100) * 60 + v % 100;
                f->zone = static_cast<int16_t>(t[0] == '-' ? -z : z);
            }
        } else {
            // A name missing from the table, such as GMT, leaves the zone alone; it is 0 unless an
            // earlier token set it.
            for (const ZoneName& zn : ZONE_NAMES)
                if (strncasecmp(t, zn.name, 3) == 0) f->zone = static_cast<int16_t>(zn.minutes);
            for (int w = 0; w < 7; w++)
                if (strncasecmp(t, WEEKDAY_ABBR[w], 3) == 0) {
                    f->weekday = static_cast<uint16_t>(w);
                    weekday_set = true;
                }
        }
    }
    // Must follow the loop, since it needs the final year, month and day. A weekday given in the
    // text is kept without comparing it with the date.
    if (!weekday_set) f->weekday = static_cast<uint16_t>(dt_weekday(f));
    // This is where a missing day, month or year, still 0, is refused.
    if (out != nullptr) return dt_from_datefields(f, out, DT_MODE_ZONE);
    return 1;
}

// Expands $ codes and returns the number of characters written, without the NUL. Text that does
// not fit is cut, so the result is at most size - 1.
size_t dt_format(TimeValue t, int mode, const char* format, char* out, size_t size) {
    if (size == 0) return 0;
    assert(out != nullptr);
    if (t == 0) t = dt_now(mode);
    // The default gives, for example, "Tue, 05 Mar 2024 14:07".
    if (format == nullptr) format = "$DWS, $DA0 $MOS $YR4 $HO0:$MI0";
    DateFields f{};
    // A time outside the calendar range still produces text, with zero numbers and an empty month
    // name.
    if (dt_to_datefields(t, &f, mode) != 1) f = DateFields{};
    int zone;
    // Chooses the zone for the ZN2 and ZN4 codes: the machine's present one for local mode or an
    // unlabelled time, 0 for UTC, otherwise the stored one.
    if (!(t & DT_ZONE_PRESENT) || mode == DT_MODE_LOCAL)
        zone = dt_local_zone();
    else if (mode == DT_MODE_UTC)
        zone = 0;
    else
        zone = dt_get_zone(t);
    const char* month_name = (f.month >= 1 && f.month <= 12) ? MONTH_NAME[f.month - 1] : "";
    const char* month_abbr = (f.month >= 1 && f.month <= 12) ? MONTH_ABBR[f.month - 1] : "";
    const char* day_name = f.weekday <= 6 ? WEEKDAY_NAME[f.weekday] : "";
    const char* day_abbr = f.weekday <= 6 ? WEEKDAY_ABBR[f.weekday] : "";

    Out o{out, size, 0, false};
    out[0] = '\0';
    for (const char* p = format; *p != '\0';) {
        if (*p != '$') {
            out_put(o, p, 1);
            p++;
            continue;
        }
        if (p[1] == '$') {
            out_put(o, "$", 1);
            p += 2;
            continue;
        }
        // Fewer than three characters after the $ end the output. The tests run left to right, so
        // nothing past the NUL is read.
        if (p[1] == '\0' || p[2] == '\0' || p[3] == '\0') break;
        char tk[4] = {p[1], p[2], p[3], '\0'};
        p += 4;
        // Codes match in either case. An unknown one is skipped and prints nothing.
        if (strcasecmp(tk, "YR2") == 0)
            out_printf(o, "%02d", f.year % 100);
        else if (strcasecmp(tk, "YR4") == 0)
            out_printf(o, "%04d", f.year);
        else if (strcasecmp(tk, "MON") == 0)
            out_put(o, month_name, std::strlen(month_name));
        else if (strcasecmp(tk, "MOS") == 0)
            out_put(o, month_abbr, std::strlen(month_abbr));
        else if (strcasecmp(tk, "MOD") == 0)
            out_printf(o, "%d", f.month);
        else if (strcasecmp(tk, "MO0") == 0)
            out_printf(o, "%02d", f.month);
        else if (strcasecmp(tk, "DAD") == 0)
            out_printf(o, "%d", f.day);
        else if (strcasecmp(tk, "DA0") == 0)
            out_printf(o, "%02d", f.day);
        else if (strcasecmp(tk, "DWL") == 0)
            out_put(o, day_name, std::strlen(day_name));
        else if (strcasecmp(tk, "DWS") == 0)
            out_put(o, day_abbr, std::strlen(day_abbr));
        else if (strcasecmp(tk, "HO0") == 0)
            out_printf(o, "%02d", f.hour);
        else if (strcasecmp(tk, "HOD") == 0)
            out_printf(o, "%d", f.hour);
        else if (strcasecmp(tk, "MI0") == 0)
            out_printf(o, "%02d", f.minute);
        else if (strcasecmp(tk, "MID") == 0)
            out_printf(o, "%d", f.minute);
        else if (strcasecmp(tk, "SE0") == 0)
            out_printf(o, "%02d", f.second);
        else if (strcasecmp(tk, "SED") == 0)
            out_printf(o, "%d", f.second);
        else if (strcasecmp(tk, "ZN2") == 0)
            out_zone(o, zone, false);
        else if (strcasecmp(tk, "ZN4") == 0)
            out_zone(o, zone, true);
    }
    return o.len;
}

// Returns the first character not read, or null with `out` untouched for null, empty or negative
// text. When no digit is found it stores 0 and may return `text` itself, so callers must compare
// the two.
const char* dt_parse_u64(const char* text, uint64_t* out, int base) {
    assert(out != nullptr);
    if (text == nullptr || text[0] == '\0' || text[0] == '-') return nullptr;
    const char* p = text;
    // Just a lowercase "0x" selects hexadecimal here: "0X1F" is read as decimal and stops after
    // the 0.
    if (base == 0) base = (p[0] == '0' && p[1] == 'x') ? 16 : 10;
    uint64_t v = 0;
    if (base == 16) {
        if (p[0] == '0' && p[1] == 'x') p += 2;
        for (;; p++) {
            char c = *p;
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                break;
            // Past 16 significant digits the highest ones are shifted out, so the value wraps as
            // in the decimal branch.
            v = v * 16 + d;
        }
    } else if (base == 10) {
        p += dec_read(p, UINT64_MAX, DEC_WRAP, &v);  // kept modulo 2^64
    }
    *out = v;
    return p;
}

// Text after the number is accepted, so "12abc" gives 12. Returns 0 and leaves `out` alone when
// there is no leading number.
int dt_parse_u64_dec(const char* text, uint64_t* out) {
    assert(out != nullptr);
    uint64_t v;
    const char* end = dt_parse_u64(text, &v, 10);
    if (end == nullptr || end == text) return 0;
    *out = v;
    return 1;
}

int dt_format_u64(uint64_t n, char* out, size_t size) {
    if (size == 0) return 1;
    assert(out != nullptr);
    // The largest 64-bit value has 20 digits, so the text and its NUL fit.
    char tmp[24];
    int len = snprintf(tmp, sizeof tmp, "%llu", static_cast<unsigned long long>(n));
    Out o{out, size, 0, false};
    out[0] = '\0';
    // A short buffer keeps the leading digits, and the call still returns 1: 12345 with size 4
    // gives "123".
    out_put(o, tmp, static_cast<size_t>(len));
    return 1;
}
