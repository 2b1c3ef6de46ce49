/* Clocks, sleeps and time zones, run in a zone one hour east of UTC.
 * With the guest argument "callers" it only drives the time-callers
 * report (ZARN_TIME_CALLERS). */
#include "zarn_guest.h"

/* Calls the clock, sleep, time zone and counter functions in turn and prints a line or two for
   each check. Values that differ between runs are reduced to a verdict such as "yes" or "within
   bounds", while fixed ones are printed as they are. The process clock is the yardstick for the
   sleeps and for the time-stamp counter. */
ZARN_PROCESS_PARAM(0x05508001);

/* Reads the clock 100 times in each of two rounds with a 2.1 s sleep between them and none after
   the second. It ends the process itself, so _start does not go on to the checks. */
static void callers(void) {
    struct zarn_timespec ts;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 100; ++i)
            clock_gettime(4, &ts);
        if (round == 0) {
            struct zarn_timespec wait = {2, 100000000};
            nanosleep(&wait, 0);
        }
    }
    exit(0);
}

/* Microseconds a sleep took, by the process clock. */
static uint64_t took(uint64_t start) {
    return sceKernelGetProcessTime() - start;
}

/* For the 20 ms sleep, times from 20,000 to 219,999 us pass. The measured time is printed only on
   failure, which keeps the normal output the same from run to run. */
static void check_sleep(const char* what, uint64_t us, uint64_t least) {
    /* Generous upper bound: loaded CI machines. */
    int ok = us >= least && us < least + 200000;
    printf("%s: %s\n", what, ok ? "within bounds" : "OUT OF BOUNDS");
    if (!ok)
        printf("  took %llu us, wanted at least %llu\n", (unsigned long long)us,
               (unsigned long long)least);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    if (args->argc > 1 && strcmp(args->argv[1], "callers") == 0) callers();

    /* Every guest clock id: accepted ones read, the others give EINVAL. */
    printf("clock ids:");
    for (int id = 0; id <= 21; ++id) {
        /* The -1 values expose a call that returns 0 without filling the record: it is reported as
           BAD. */
        struct zarn_timespec ts = {-1, -1};
        int r = sceKernelClockGettime(id, &ts);
        if (r == 0 && ts.sec >= 0 && ts.nsec >= 0 && ts.nsec < 1000000000)
            printf(" %d", id);
        else if ((unsigned)r != 0x80020016u)
            printf(" %d:BAD(0x%x)", id, (unsigned)r);
    }
    printf("\n");
    struct zarn_timespec ts;
    *__error() = 0;
    int r = clock_gettime(3, &ts);
    printf("clock_gettime(3): %d errno %d\n", r, *__error());
    r = clock_gettime(4, 0);
    printf("clock_gettime(4, null): %d errno %d\n", r, *__error());
    sceKernelClockGettime(13, &ts);
    printf("coarse clock nanoseconds: %lld\n", (long long)ts.nsec);

    /* nanosleep argument checks. */
    struct zarn_timespec bad[] = {{0, 1000000000}, {-1, 0}, {0, -1}};
    for (int i = 0; i < 3; ++i) {
        *__error() = 0;
        r = nanosleep(&bad[i], 0);
        printf("nanosleep {%lld, %lld}: %d errno %d\n", (long long)bad[i].sec,
               (long long)bad[i].nsec, r, *__error());
    }
    *__error() = 0;
    r = nanosleep(0, 0);
    printf("nanosleep null: %d errno %d\n", r, *__error());
    /* The remaining time starts at {5, 5}, so the output shows whether a sleep of zero length
       writes it. */
    struct zarn_timespec zero = {0, 0}, left = {5, 5};
    r = nanosleep(&zero, &left);
    printf("nanosleep {0, 0}: %d, remaining {%lld, %lld}\n", r, (long long)left.sec,
           (long long)left.nsec);

    /* Sleep lengths. */
    uint64_t t = sceKernelGetProcessTime();
    struct zarn_timespec twenty = {0, 20000000};
    nanosleep(&twenty, 0);
    check_sleep("nanosleep 20 ms", took(t), 20000);
    t = sceKernelGetProcessTime();
    sceKernelUsleep(15000);
    check_sleep("sceKernelUsleep 15 ms", took(t), 15000);
    t = sceKernelGetProcessTime();
    usleep(5000);
    check_sleep("usleep 5 ms", took(t), 5000);
    t = sceKernelGetProcessTime();
    sleep(1);
    check_sleep("sleep 1 s", took(t), 1000000);

    /* Time zone and time of day. */
    struct zarn_timezone zone = {0, 7};
    /* The preset 7 shows whether the call writes the dst field. */
    sceKernelGettimezone(&zone);
    printf("sceKernelGettimezone: minutes west %d, dst %d\n", zone.minutes_west, zone.dst);
    printf("sceKernelGettimezone(null): 0x%x\n", (unsigned)sceKernelGettimezone(0));
    struct zarn_timeval tv;
    /* Cleared so that the value printed next comes from gettimeofday and not from the call above. */
    zone.minutes_west = 0;
    r = gettimeofday(&tv, &zone);
    int64_t now = time(0);
    /* A difference of one second either way is accepted, because a second may tick over between
       the two reads. */
    printf("gettimeofday: %d, minutes west %d, matches time(): %s, usec in range: %s\n", r,
           zone.minutes_west, tv.sec - now <= 1 && now - tv.sec <= 1 ? "yes" : "no",
           tv.usec >= 0 && tv.usec < 1000000 ? "yes" : "no");
    printf("gettimeofday(null, null): %d\n", gettimeofday(0, 0));
    r = sceKernelGettimeofday(&tv);
    printf("sceKernelGettimeofday: %d, matches time(): %s\n", r,
           tv.sec - now <= 1 && now - tv.sec <= 1 ? "yes" : "no");
    int64_t local = 0, daylight = 9;
    struct {
        int64_t time;
        int32_t seconds_west;
        int32_t zero;
    } record;
    /* With the zone one hour east, 1,000,000 becomes 1,003,600 local, which is the input of the
       reverse conversion below. The 9s in daylight and dst show whether those are written. */
    r = sceKernelConvertUtcToLocaltime(1000000, &local, &record, &daylight);
    printf("utc 1000000 -> local %lld, seconds west %d, daylight %lld\n", (long long)local,
           record.seconds_west, (long long)daylight);
    int64_t utc = 0;
    int32_t dst = 9;
    r = sceKernelConvertLocaltimeToUtc(1003600, 0, &utc, &zone, &dst);
    printf("local 1003600 -> utc %lld, minutes west %d, daylight %d\n", (long long)utc,
           zone.minutes_west, dst);

    /* Time-stamp counter against the process clock. */
    uint64_t hz = sceKernelGetTscFrequency();
    /* The counter is read just before the process clock at both ends, so the two intervals cover
       nearly the same time. */
    uint64_t c0 = sceKernelReadTsc();
    t = sceKernelGetProcessTime();
    sceKernelUsleep(50000);
    uint64_t c1 = sceKernelReadTsc();
    uint64_t us = took(t);
    /* Uses the measured time and not the nominal 50,000 us, so oversleeping does no harm. At 1.6
       GHz, for example, 50,000 us give 1600 * 50,000 = 80,000,000 expected ticks, and anything
       strictly between 72 and 88 million passes. Dividing first drops the part of hz below 1 MHz,
       which is small against the 10% margin. */
    uint64_t expected = hz / 1000000 * us;
    uint64_t ticks = c1 - c0;
    printf("TSC frequency above 100 MHz: %s; 50 ms of ticks agree within 10%%: %s\n",
           hz > 100000000 ? "yes" : "no",
           ticks > expected - expected / 10 && ticks < expected + expected / 10 ? "yes" : "no");
    exit(0);
}
