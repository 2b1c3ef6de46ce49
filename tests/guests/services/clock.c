/* The real-time clock library and the system parameters that depend on the
 * host's zone. The zone comes from TZ; "stop" as the first argument asks for
 * an unsupported parameter. */
#include "services_guest.h"

/* Runs the clock functions on fixed dates, refused input and the current time, and prints the
   outcome as text. Fixed cases come first and print exact values. The current time differs on
   every run, so those readings are only compared with each other and reported as a word. tick_of
   and seconds_apart do the conversions that these checks share, and the run ends through exit. */
ZARN_PROCESS_PARAM(0x05508001);

/* Six 16-bit fields and one of 32 bits make 16 bytes without padding. The library fills this
   layout directly, so order and widths must stay. */
struct date {
    uint16_t year, month, day, hour, minute, second;
    uint32_t microsecond;
};

int sceRtcGetCurrentTick(uint64_t* tick);
int sceRtcGetCurrentNetworkTick(uint64_t* tick);
int sceRtcGetCurrentClock(struct date* date, int32_t minutes);
int sceRtcGetCurrentClockLocalTime(struct date* date);
int sceRtcConvertUtcToLocalTime(const uint64_t* utc, uint64_t* local);
int sceRtcConvertLocalTimeToUtc(const uint64_t* local, uint64_t* utc);
int sceRtcGetDayOfWeek(int year, int month, int day);
int sceRtcGetTick(const struct date* date, uint64_t* tick);
int sceRtcSetTick(struct date* date, const uint64_t* tick);
unsigned sceRtcGetTickResolution(void);
int sceRtcSetTime_t(struct date* date, int64_t t);
int sceRtcGetTime_t(const struct date* date, int64_t* t);
int sceRtcFormatRFC2822LocalTime(char* text, const uint64_t* tick);
int sceSystemServiceParamGetInt(int id, int32_t* value);

/* Gives the tick, or the error code widened without its sign, so that %llx prints 8 digits and no
   leading f's. Both share one return value: the caller has to know which to expect. */
static uint64_t tick_of(int y, int mo, int d, int h, int mi, int s, uint32_t us) {
    struct date date = {(uint16_t)y,  (uint16_t)mo, (uint16_t)d, (uint16_t)h,
                        (uint16_t)mi, (uint16_t)s,  us};
    uint64_t tick = 0;
    int e = sceRtcGetTick(&date, &tick);
    return e ? (uint64_t)(uint32_t)e : tick;
}

static void show(const char* what, const struct date* d) {
    printf("%s: %04u-%02u-%02u %02u:%02u:%02u.%06u\n", what, d->year, d->month, d->day, d->hour,
           d->minute, d->second, d->microsecond);
}

/* Subtracts the smaller tick from the larger, since the unsigned difference would wrap otherwise,
   then puts the sign back. Fractions are cut toward zero: a gap of 1999999 microseconds gives 1,
   or -1 the other way. */
static int64_t seconds_apart(uint64_t a, uint64_t b) {
    return a > b ? (int64_t)((a - b) / 1000000) : -(int64_t)((b - a) / 1000000);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    int32_t value = 0;
    if (args->argc > 1 && !strcmp(args->argv[1], "stop")) {
        sceSystemServiceParamGetInt(6, &value);
        printf("not reached\n");
        exit(1);
    }
    printf("resolution %u\n", sceRtcGetTickResolution());
    printf("tick 0001-01-01: %llu\n", (unsigned long long)tick_of(1, 1, 1, 0, 0, 0, 0));
    printf("tick 1970-01-01: %llu\n", (unsigned long long)tick_of(1970, 1, 1, 0, 0, 0, 0));
    printf("tick 9999-12-31 23:59:59.999999: %llu\n",
           (unsigned long long)tick_of(9999, 12, 31, 23, 59, 59, 999999));

    /* 2000 divides by 400 and has a 29 February; 1900 and 2023 have none. Month 0, year 0, year
       10000 and 31 April each lie just outside the calendar's range. */
    const int days[][3] = {{1970, 1, 1},  {1, 1, 1},     {2000, 2, 29}, {2024, 12, 25},
                           {1970, 0, 1},  {1900, 2, 29}, {2023, 2, 29}, {0, 1, 1},
                           {10000, 1, 1}, {2000, 4, 31}};
    for (unsigned i = 0; i < sizeof days / sizeof days[0]; ++i)
        printf("weekday %d-%d-%d: 0x%x\n", days[i][0], days[i][1], days[i][2],
               sceRtcGetDayOfWeek(days[i][0], days[i][1], days[i][2]));

    /* Each field is tested in order; the first failure is reported. */
    printf("validation: year+month 0x%llx month+day 0x%llx hour 0x%llx minute 0x%llx second "
           "0x%llx microsecond 0x%llx\n",
           (unsigned long long)tick_of(0, 13, 1, 0, 0, 0, 0),
           (unsigned long long)tick_of(2000, 13, 40, 0, 0, 0, 0),
           (unsigned long long)tick_of(2000, 1, 1, 24, 60, 0, 0),
           (unsigned long long)tick_of(2000, 1, 1, 0, 60, 60, 0),
           (unsigned long long)tick_of(2000, 1, 1, 0, 0, 60, 0),
           (unsigned long long)tick_of(2000, 1, 1, 0, 0, 0, 1000000));

    /* One second before the Unix epoch. t holds 123 beforehand, so the output tells whether the
       call wrote it. */
    struct date d = {1969, 12, 31, 23, 59, 59, 0};
    int64_t t = 123;
    int e = sceRtcGetTime_t(&d, &t);
    printf("time_t of 1969-12-31 23:59:59: %d %lld\n", e, (long long)t);
    /* The fraction shows the rounding: cut off, the result is 951827696; rounded up, it would be
       951827697. */
    struct date leap = {2000, 2, 29, 12, 34, 56, 999999};
    e = sceRtcGetTime_t(&leap, &t);
    printf("time_t of 2000-02-29 12:34:56.999999: %d %lld\n", e, (long long)t);
    /* The sevens reveal any field that the call with -1 changes. */
    struct date untouched = {7, 7, 7, 7, 7, 7, 7};
    e = sceRtcSetTime_t(&untouched, -1);
    printf("set time_t -1: 0x%x\n", e);
    show("left", &untouched);
    e = sceRtcSetTime_t(&untouched, 951827696);
    printf("set time_t 951827696: %d\n", e);
    show("date", &untouched);
    /* This is 2000-01-01 12:34:56.123456. The zone checks further down use it again, so it must
       keep its value. */
    uint64_t tick = 63082326896123456ull;
    sceRtcSetTick(&d, &tick);
    show("set tick 63082326896123456", &d);
    uint64_t back = 0;
    sceRtcGetTick(&d, &back);
    printf("round trip: %s\n", back == tick ? "same" : "differs");
    printf("null pointers: 0x%x 0x%x 0x%x 0x%x\n", sceRtcGetTick(0, &back), sceRtcSetTime_t(0, 0),
           sceRtcGetCurrentTick(0), sceRtcFormatRFC2822LocalTime(0, &tick));

    /* The zone's answers. */
    uint64_t local = 0, utc = 0;
    sceRtcConvertUtcToLocalTime(&tick, &local);
    sceRtcConvertLocalTimeToUtc(&local, &utc);
    printf("local minus utc: %lld s, back: %s\n", (long long)seconds_apart(local, tick),
           utc == tick ? "same" : "differs");
    char text[40];
    /* Text such as "Sat, 01 Jan 2000 12:34:56 +0000" has 31 characters and its terminator at byte
       31, so an 'x' left at byte 32 means the write stopped in time. */
    memset(text, 'x', sizeof text);
    e = sceRtcFormatRFC2822LocalTime(text, &tick);
    printf("rfc 2822: %d '%s' byte 32 %c\n", e, text, text[32] == 'x' ? 'x' : '!');
    /* Ticks near both ends. Ten seconds after the first tick, a zone behind UTC would need a local
       time before year 1, so that answer depends on TZ; the other tick lies far past year 9999. */
    uint64_t early = tick_of(1, 1, 1, 0, 0, 10, 0), late = ~0ull;
    memset(text, 'x', sizeof text);
    int e1 = sceRtcFormatRFC2822LocalTime(text, &early);
    /* After a failure the buffer may still be all 'x' with no terminator, so it is printed only on
       success. */
    printf("rfc 2822 of 0001-01-01 00:00:10: 0x%x '%s'\n", e1, e1 == 0 ? text : "");
    memset(text, 'x', sizeof text);
    int e2 = sceRtcFormatRFC2822LocalTime(text, &late);
    printf("rfc 2822 of the last tick: 0x%x, untouched %s\n", e2, text[0] == 'x' ? "yes" : "no");
    e = sceRtcFormatRFC2822LocalTime(text, 0);
    printf("rfc 2822 now: %d, %u characters\n", e, (unsigned)strlen(text));

    uint64_t now = 0, network = 0;
    /* now is read first, so the time spent between the calls adds to the gaps below. The
       one-second margins absorb it: 3600.4 s is cut to 3600 and passes. */
    sceRtcGetCurrentTick(&now);
    sceRtcGetCurrentNetworkTick(&network);
    struct date ahead, here;
    sceRtcGetCurrentClock(&ahead, 60);
    sceRtcGetCurrentClockLocalTime(&here);
    uint64_t ahead_tick = 0, here_tick = 0, expected_local = 0;
    sceRtcGetTick(&ahead, &ahead_tick);
    sceRtcGetTick(&here, &here_tick);
    sceRtcConvertUtcToLocalTime(&now, &expected_local);
    int64_t a = seconds_apart(ahead_tick, now), b = seconds_apart(here_tick, expected_local);
    printf("clock +60 min: %s, local clock: %s, network tick: %s\n",
           a >= 3599 && a <= 3601 ? "one hour ahead" : "wrong",
           b >= -1 && b <= 1 ? "local" : "wrong",
           seconds_apart(network, now) <= 1 ? "now" : "wrong");
    sceSystemServiceParamGetInt(4, &value);
    printf("parameter 4: %d\n", value);
    sceSystemServiceParamGetInt(1, &value);
    printf("parameter 1: %d\n", value);
    exit(0);
}
