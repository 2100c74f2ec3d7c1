// The host's 7-byte date, shared by the core library, the module and the host.
#pragma once

#include <cstdint>

// Year since 1900, month 1-12, day 1-31, hour, minute, second, weekday (0 Sunday), each an unsigned byte.
// In a message record a signed zone byte in half-hours follows it.
struct HostDate {
    uint8_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t weekday;
};
static_assert(sizeof(HostDate) == 7, "HostDate is 7 bytes");
