// Real-time clock library: wall-clock time as microsecond ticks since
// 0001-01-01 and as broken-down dates, UTC and local time by the host's zone,
// and the RFC 2822 date text. No state of its own: every answer comes from
// the host's real-time clock and zone rules.
#pragma once

#include <cstdint>

// The guest's broken-down date, 16 bytes.
struct rtc_date_time {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t microsecond;
};
static_assert(sizeof(rtc_date_time) == 16);

// The Unix epoch as a tick.
inline constexpr uint64_t rtc_unix_epoch_tick = 62135596800000000ull;

// Now as a tick, from the host's real-time clock.
uint64_t rtc_now_tick();
// 0 for a valid date, else the first failing field's error code.
int32_t rtc_check_date(const rtc_date_time& date);
// The conversions, without range tests.
uint64_t rtc_tick_of(const rtc_date_time& date);
rtc_date_time rtc_date_of(uint64_t tick);

void* runtime_rtc_resolve(const char* import_name);
