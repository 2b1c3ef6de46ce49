/*
 * Answers the guest's libSceRtc imports by converting between ticks and calendar dates. The
 * handlers refuse null pointers and leave the arithmetic to rtc_tick_of and rtc_date_of, which
 * share a day count whose years start in March; first_day ties that count to tick zero. Dates from
 * the guest pass check_ymd or rtc_check_date first, because day_count and month_length do not test
 * their input. Local time is a tick shifted by the host zone's offset.
 */
#include "runtime/rtc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/compat.h"
#include "runtime/exports.h"

namespace {

constexpr int32_t rtc_null = static_cast<int32_t>(0x80B50002);
constexpr int32_t rtc_negative = static_cast<int32_t>(0x80B50003);
constexpr int32_t rtc_bad_year = static_cast<int32_t>(0x80B50008);
constexpr int32_t rtc_bad_month = static_cast<int32_t>(0x80B50009);
constexpr int32_t rtc_bad_day = static_cast<int32_t>(0x80B5000A);

constexpr uint64_t us_per_second = 1000000;
constexpr uint64_t us_per_day = 86400 * us_per_second;
// The day count of 0001-01-01 in the March-based count below.
constexpr uint64_t first_day = 307;
// Days from 0001-01-01 to 9999-12-31.
constexpr uint64_t last_day_index = 3652058;

bool leap(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table directly. February has 29 days in 2000 but 28
// in 1900.
uint32_t month_length(uint32_t year, uint32_t month) {
    static const uint8_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : lengths[month - 1];
}

// Years counted from March, so that the leap day ends a year.
uint64_t day_count(uint32_t year, uint32_t month, uint32_t day) {
    // January and February belong to the year before, as its months 10 and 11. The year must be at
    // least 1, or the unsigned subtraction wraps.
    const uint64_t y = month <= 2 ? year - 1 : year;
    const uint64_t m = month <= 2 ? month + 9 : month - 3;
    const uint64_t r = y % 400;
    // 146097 is the days in 400 years, and (153 * m + 2) / 5 the days before month m: 0 for March,
    // 31 for April, 306 for January. So 0001-01-01 has y = 0 and m = 10 and counts 306 + 1 = 307,
    // which is first_day.
    return 146097 * (y / 400) + 365 * r + r / 4 - r / 100 + (153 * m + 2) / 5 + day;
}

int32_t check_ymd(int64_t year, int64_t month, int64_t day) {
    if (year < 1 || year > 9999) return rtc_bad_year;
    if (month < 1 || month > 12) return rtc_bad_month;
    // Comes after the month test, since month_length would otherwise index outside its table.
    if (day < 1 || day > month_length(static_cast<uint32_t>(year), static_cast<uint32_t>(month)))
        return rtc_bad_day;
    return 0;
}

int64_t unix_seconds(uint64_t tick) {
    // A tick before 1970 wraps in the unsigned subtraction and the cast makes it negative.
    // Division truncates toward zero, so half a second before the epoch gives 0.
    return static_cast<int64_t>(tick - rtc_unix_epoch_tick) / static_cast<int64_t>(us_per_second);
}

// The host zone's offset at a tick taken as UTC, in ticks.
int64_t local_offset_us(uint64_t tick) {
    return static_cast<int64_t>(compat_utc_offset(unix_seconds(tick))) *
           static_cast<int64_t>(us_per_second);
}

int32_t rtc_current_tick(uint64_t* tick) {
    if (!tick) return rtc_null;
    *tick = rtc_now_tick();
    return 0;
}

int32_t rtc_current_local(rtc_date_time* date) {
    if (!date) return rtc_null;
    // A negative offset still works after the cast, because unsigned addition wraps modulo 2^64
    // and so subtracts.
    const uint64_t now = rtc_now_tick();
    *date = rtc_date_of(now + static_cast<uint64_t>(local_offset_us(now)));
    return 0;
}

int32_t rtc_current_clock(rtc_date_time* date, int32_t zone_minutes) {
    if (!date) return rtc_null;
    // Widened before multiplying: 36 minutes are already 2160000000 microseconds, too many for 32
    // bits.
    const int64_t shift = static_cast<int64_t>(zone_minutes) * 60 * 1000000;
    *date = rtc_date_of(rtc_now_tick() + static_cast<uint64_t>(shift));
    return 0;
}

int32_t rtc_utc_to_local(const uint64_t* utc, uint64_t* local) {
    if (!utc || !local) return rtc_null;
    *local = *utc + static_cast<uint64_t>(local_offset_us(*utc));
    return 0;
}

int32_t rtc_local_to_utc(const uint64_t* local, uint64_t* utc) {
    if (!local || !utc) return rtc_null;
    *utc = *local - static_cast<uint64_t>(local_offset_us(*local));
    return 0;
}

int32_t rtc_day_of_week(int32_t year, int32_t month, int32_t day) {
    if (int32_t e = check_ymd(year, month, day)) return e;
    const uint64_t days = day_count(static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                                    static_cast<uint32_t>(day));
    // Sunday is 0. 0001-01-01 counts 307, so it gives 1, Monday. Error codes are negative and
    // cannot be taken for a weekday.
    return static_cast<int32_t>((days - 306) % 7);
}

int32_t rtc_get_tick(const rtc_date_time* date, uint64_t* tick) {
    if (!date || !tick) return rtc_null;
    if (int32_t e = rtc_check_date(*date)) return e;
    *tick = rtc_tick_of(*date);
    return 0;
}

int32_t rtc_set_tick(rtc_date_time* date, const uint64_t* tick) {
    if (!date || !tick) return rtc_null;
    *date = rtc_date_of(*tick);
    return 0;
}

int32_t rtc_tick_resolution() {
    return static_cast<int32_t>(us_per_second);
}

int32_t rtc_set_time_t(rtc_date_time* date, int64_t t) {
    if (!date) return rtc_null;
    if (t < 0) return rtc_negative;
    *date = rtc_date_of(rtc_unix_epoch_tick + static_cast<uint64_t>(t) * us_per_second);
    return 0;
}

int32_t rtc_get_time_t(const rtc_date_time* date, int64_t* t) {
    if (!date || !t) return rtc_null;
    if (int32_t e = rtc_check_date(*date)) return e;
    // Dates before 1970 yield 0 below, where the unsigned subtraction would wrap. Fractions of a
    // second are dropped.
    const uint64_t tick = rtc_tick_of(*date);
    *t = tick < rtc_unix_epoch_tick
             ? 0
             : static_cast<int64_t>((tick - rtc_unix_epoch_tick) / us_per_second);
    return 0;
}

// The output holds 31 characters and a NUL; a year outside 1 to 9999 has no
// text of that length (nor a weekday name) and is refused.
int32_t rtc_rfc2822_local(char* out, const uint64_t* tick) {
    static const char* const weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!out) return rtc_null;
    // A null tick is allowed and means now.
    const uint64_t utc = tick ? *tick : rtc_now_tick();
    const long offset = compat_utc_offset(unix_seconds(utc));
    // The size of the offset is kept apart from its sign, so the range tests can compare unsigned
    // values without wrapping.
    const uint64_t shift = static_cast<uint64_t>(offset < 0 ? -offset : offset) * us_per_second;
    // A local time before 0001-01-01 or after 9999-12-31 has no text.
    if ((offset < 0 && utc < shift) || (offset > 0 && utc > UINT64_MAX - shift))
        return rtc_bad_year;
    const uint64_t local = offset < 0 ? utc - shift : utc + shift;
    if (local / us_per_day > last_day_index) return rtc_bad_year;
    const rtc_date_time d = rtc_date_of(local);
    // Puts the zero-based day index on day_count's scale, so the weekday formula matches
    // rtc_day_of_week.
    const uint64_t days = local / us_per_day + first_day;
    // An offset of -19800 seconds gives 330 minutes, printed as -0530. A negative offset under one
    // minute prints as +0000, hence the -59 in the sign test.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    const int n =
        snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u %c%02ld%02ld",
                 weekdays[(days - 306) % 7], d.day, months[d.month - 1], d.year, d.hour, d.minute,
                 d.second, offset < -59 ? '-' : '+', minutes / 60, minutes % 60);
    // The cap puts the NUL at out[31] at the latest, so the caller's buffer needs 32 bytes.
    const size_t length = n < 0 ? 0 : (static_cast<size_t>(n) < 31 ? static_cast<size_t>(n) : 31);
    memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

// Not const, because runtime_lookup writes each entry's full import name into it on the first
// lookup.
runtime_export exports[] = {
    {"libSceRtc", "sceRtcGetCurrentClockLocalTime", export_fn(rtc_current_local)},
    {"libSceRtc", "sceRtcGetCurrentClock", export_fn(rtc_current_clock)},
    {"libSceRtc", "sceRtcGetCurrentTick", export_fn(rtc_current_tick)},
    {"libSceRtc", "sceRtcGetCurrentNetworkTick", export_fn(rtc_current_tick)},
    {"libSceRtc", "sceRtcConvertUtcToLocalTime", export_fn(rtc_utc_to_local)},
    {"libSceRtc", "sceRtcConvertLocalTimeToUtc", export_fn(rtc_local_to_utc)},
    {"libSceRtc", "sceRtcGetDayOfWeek", export_fn(rtc_day_of_week)},
    {"libSceRtc", "sceRtcGetTick", export_fn(rtc_get_tick)},
    {"libSceRtc", "sceRtcSetTick", export_fn(rtc_set_tick)},
    {"libSceRtc", "sceRtcGetTickResolution", export_fn(rtc_tick_resolution)},
    {"libSceRtc", "sceRtcSetTime_t", export_fn(rtc_set_time_t)},
    {"libSceRtc", "sceRtcGetTime_t", export_fn(rtc_get_time_t)},
    {"libSceRtc", "sceRtcFormatRFC2822LocalTime", export_fn(rtc_rfc2822_local)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

uint64_t rtc_now_tick() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return rtc_unix_epoch_tick + static_cast<uint64_t>(now.tv_sec) * us_per_second +
           static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Seconds stop at 59, so a leap second written as 60 is refused.
int32_t rtc_check_date(const rtc_date_time& d) {
    if (int32_t e = check_ymd(d.year, d.month, d.day)) return e;
    if (d.hour > 23) return static_cast<int32_t>(0x80B5000B);
    if (d.minute > 59) return static_cast<int32_t>(0x80B5000C);
    if (d.second > 59) return static_cast<int32_t>(0x80B5000D);
    if (d.microsecond > 999999) return static_cast<int32_t>(0x80B5000E);
    return 0;
}

uint64_t rtc_tick_of(const rtc_date_time& d) {
    const uint64_t days = day_count(d.year, d.month, d.day);
    const uint64_t in_day =
        (uint64_t{d.hour} * 3600 + uint64_t{d.minute} * 60 + d.second) * us_per_second +
        d.microsecond;
    // 0001-01-01 00:00 gives 0, and 01:00 the next day gives 90000 seconds, or 90000000000 ticks.
    return (days - first_day) * us_per_day + in_day;
}

rtc_date_time rtc_date_of(uint64_t tick) {
    // Tick 0 gives 306, the days from March 1 of year 0 to 0001-01-01.
    const uint64_t index = tick / us_per_day + first_day - 1; // days before, March-based
    const uint64_t era = index / 146097;
    const uint64_t doe = index - era * 146097;
    // The corrections take out leap days so that a leap day stays in its own year: day 1460 gives
    // 1459 / 365 = 3, where plain division would give 4.
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts day_count's month formula: day 306 gives 1532 / 153 = 10, which is January.
    const uint64_t mp = (5 * doy + 2) / 153;
    const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    rtc_date_time d{};
    // January and February move back to the following calendar year, so tick 0 lands in year 1.
    d.year = static_cast<uint16_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    d.month = static_cast<uint16_t>(month);
    d.day = static_cast<uint16_t>(doy - (153 * mp + 2) / 5 + 1);
    uint64_t rest = tick % us_per_day;
    d.microsecond = static_cast<uint32_t>(rest % us_per_second);
    rest /= us_per_second;
    d.second = static_cast<uint16_t>(rest % 60);
    d.minute = static_cast<uint16_t>(rest / 60 % 60);
    d.hour = static_cast<uint16_t>(rest / 3600);
    return d;
}

void* runtime_rtc_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}
