// Dates and times: a 64-bit TimeValue carrying seconds since 1601-01-01 and an optional zone, the current
// time, conversions to and from broken-down times, file times, Unix time and the host's date, an RFC 822
// date text, a free-form date parser and a `$`-token formatter.
// The local zone comes from the C library (tm_gmtoff); the clock is plat_unix_ms(). All are re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_date.h"

// Bits 0-45: seconds since 1601-01-01 00:00 on the clock of the value's zone (local wall clock when it has
// none). Bits 46-61: zone in minutes east of UTC (signed 16-bit). Bit 62: kept by zone changes, cleared
// with the zone. Bit 63: a zone is present. The value 0 stands for "now" where a routine says so.
typedef uint64_t TimeValue;

constexpr uint64_t DT_SECONDS_MASK = (uint64_t{1} << 46) - 1;
constexpr uint64_t DT_ZONE_PRESENT = uint64_t{1} << 63;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t DT_UNIX_EPOCH = 11644473600;

// Modes. DT_MODE_TO_LOCAL is understood by dt_convert only.
constexpr int DT_MODE_LOCAL = 0;     // local wall clock, no zone
constexpr int DT_MODE_ZONE = 1;      // with a zone: the value's own, or the local one when it has none
constexpr int DT_MODE_UTC = 2;       // UTC, zone 0
constexpr int DT_MODE_TO_LOCAL = 3;  // into the local zone

// A broken-down time. Conversions accept the years 1601 to 30827; the weekday is ignored on input.
struct DtSystemTime {
    uint16_t year;
    uint16_t month;    // 1-12
    uint16_t weekday;  // 0 Sunday
    uint16_t day;      // 1-31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// A broken-down time followed by its zone in minutes east of UTC.
struct DateFields {
    uint16_t year;
    uint16_t month;
    uint16_t weekday;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
    int16_t zone;
};

// The local zone now, in minutes east of UTC (daylight time included when in force).
int dt_local_zone();
// The zone bits of `value` as a signed number (0 for a value without a zone).
int16_t dt_get_zone(TimeValue value);
// `value` with its zone replaced by `zone` and bit 63 set; seconds and bit 62 kept.
TimeValue dt_set_zone(TimeValue value, int16_t zone);
// `value` with bits 46-63 cleared: the seconds alone.
TimeValue dt_seconds(TimeValue value);

// The current time: mode 0 the local wall clock without zone, mode 2 UTC with zone 0, any other mode the
// local wall clock labelled with the local zone.
TimeValue dt_now(int mode);
// Moves `t` (0: dt_now(mode)) into another zone: mode 2 into UTC, mode 1 into `zone`, mode 3 into the
// local zone; the clock reading changes with the zone. A value without zone is taken as local. Any other
// mode returns `t` unchanged. Seconds that would leave the representable range are held at its ends.
TimeValue dt_convert(TimeValue t, int mode, int16_t zone);

// Breaks `t` down (mode 2: moved to UTC first). The zone field is the value's zone in mode 1, else 0.
// Returns 1, or -1 when the time lies outside the years 1601-30827 (`out` untouched).
int dt_to_datefields(TimeValue t, DateFields* out, int mode);
// Builds a value from `fields`; mode 1 labels it with fields->zone, mode 2 with zone 0, others no zone.
// Returns 1, or -1 when a field is out of range (year 1601-30827, a real day of the month, hour < 24,
// minute and second < 60, milliseconds < 1000).
int dt_from_datefields(const DateFields* fields, TimeValue* out, int mode);
// dt_to_datefields without the zone field.
int dt_to_systemtime(TimeValue t, DtSystemTime* out, int mode);
// dt_from_datefields, except that mode 1 labels the result with the local zone.
int dt_from_systemtime(const DtSystemTime* st, TimeValue* out, int mode);
// Writes the file time (100 ns units since 1601). Mode 1 needs a value with a zone; mode 2 moves a
// zoned value to UTC. Returns 1, or -1 (no zone in mode 1, or a time the file time cannot hold).
int dt_to_filetime(TimeValue t, uint64_t* out, int mode);
// Value from a file time; mode 1 labels it with the local zone, mode 2 with zone 0. Returns 1.
int dt_from_filetime(uint64_t filetime, TimeValue* out, int mode);
// Unix seconds of `t` (mode 2: the value's zone taken off first). Returns 1.
int dt_to_unix(TimeValue t, int64_t* out, int mode);
// Value from Unix seconds, not shifted; mode 2 labels zone 0, mode 1 the local zone, others none.
// Returns 1, or -1 when `unix_seconds` lies before 1601 or beyond the value's range.
int dt_from_unix(int64_t unix_seconds, TimeValue* out, int mode);
// Two-digit years: below DT_YEAR_PIVOT they count from 2000 (00-79: 2000-2079), the others from 1900.
constexpr int DT_YEAR_PIVOT = 80;
// The year of two-digit year `n` (0-99) under that window.
int dt_two_digit_year(int n);

// How the year byte of a HostDate is read. DT_YEAR_SINCE_1900: the byte counts from 1900 (1900-2155), as
// dt_to_hostdate writes it and dt_from_hostdate reads it. DT_YEAR_WINDOWED: a byte below DT_YEAR_PIVOT is a
// two-digit year (2000-2079) and the others count from 1900 (1980-2155): how a message record's date is
// read, since its byte may have been written either way.
constexpr int DT_YEAR_SINCE_1900 = 0;
constexpr int DT_YEAR_WINDOWED = 1;
// The calendar year of a HostDate year byte under `rule`.
int dt_hostdate_year(uint8_t byte, int rule);
// The fields of `date` with its year read under `rule` (zone and milliseconds 0; the weekday copied).
void dt_hostdate_fields(const HostDate* date, int rule, DateFields* out);

// Writes the 7 bytes of a HostDate (year - 1900, month, day, hour, minute, second, weekday) through
// dt_to_datefields; with `with_zone` an eighth signed byte, the zone in half-hours. `out` holds 8 bytes
// with `with_zone`, else 7. Returns 1, or -1 when the time cannot be broken down or does not fit the bytes.
int dt_to_hostdate(TimeValue t, uint8_t* out, int mode, int with_zone);
// Value from a HostDate (8 bytes with `with_zone`: the eighth is the zone in half-hours, and the value is
// then built in mode 1 whatever `mode` says). Returns 1, or -1 for month or day 0 or an invalid date.
int dt_from_hostdate(const uint8_t* date, TimeValue* out, int mode, int with_zone);

// Writes `t` (0: now) as an RFC 822 date, "Tue, 31 Dec 2024 23:59:59 -0500": mode 1 in the value's own
// zone (the local one when it has none), any other mode in UTC. Returns 1, or -1 when the time cannot be
// broken down or the text does not fit `size` bytes (`out` untouched).
int dt_format_rfc822(TimeValue t, char* out, size_t size, int mode);

// Parses a free-form date ("Tue, 31 Dec 2024 23:59:59 -0500 (EST)"): at most 255 characters, at most 10
// tokens, comments in parentheses dropped. Fills `fields` (may be null) and, when `out` is given, builds
// the value in mode 1 (no zone in the text: zone 0). Returns 1, or -1 when the text holds no token or
// the value cannot be built.
int dt_parse(const char* text, DateFields* fields, TimeValue* out);
// The Gregorian weekday of fields' year, month and day, 0 Sunday .. 6 Saturday.
int dt_weekday(const DateFields* fields);

// Renders `t` (0: now in `mode`) through `format` (null: "$DWS, $DA0 $MOS $YR4 $HO0:$MI0") into `out`:
// "$$" is '$'; $YR2 $YR4 $MON $MOS $MOD $MO0 $DAD $DA0 $DWL $DWS $HO0 $HOD $MI0 $MID $SE0 $SED $ZN2 $ZN4
// (any letter case) are replaced; other "$xxx" give nothing. Cut at `size` - 1 characters and terminated;
// `size` 0 writes nothing. Returns the length written.
size_t dt_format(TimeValue t, int mode, const char* format, char* out, size_t size);

// Parses an unsigned number (base 16, 10, or 0: 16 after "0x", else 10; base 16 skips a leading "0x";
// other bases take no digits) modulo 2^64. Returns the position where parsing stopped, or null for a
// null or empty text or one starting with '-' (`out` untouched then).
const char* dt_parse_u64(const char* text, uint64_t* out, int base);
// Decimal number at the start of `text`. Returns 1 with the value, or 0 when no digit was read.
int dt_parse_u64_dec(const char* text, uint64_t* out);
// Decimal digits of `n`, cut at `size` - 1 characters; `size` 0 writes nothing. Returns 1.
int dt_format_u64(uint64_t n, char* out, size_t size);
