/* Event queues: handles and names, level and edge user events, periodic
 * timers, high-resolution timers on both paths, zero-timeout waits, an
 * unsupported filter, bad handles and event counts, and waiters woken by the
 * deletion of their queue. */
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

#define EVFILT_WRITE -2
#define EVFILT_TIMER -7
#define EVFILT_USER -11
#define EVFILT_VIDEO_OUT -13
#define EVFILT_HRTIMER -15

static const unsigned zero = 0;

/* Each waits on a queue that the main thread deletes meanwhile. */
static int64_t doomed_eq, doomed_kq;
static int woken_r, woken_count = -1, kevent_r, kevent_errno;

static uint64_t wait_doomed(uint64_t arg) {
    struct zarn_kevent out[2];
    (void)arg;
    woken_r = sceKernelWaitEqueue(doomed_eq, out, 2, &woken_count, 0);
    return 0;
}

static uint64_t kevent_doomed(uint64_t arg) {
    struct zarn_kevent out[2];
    (void)arg;
    kevent_r = posix_kevent(doomed_kq, 0, 0, out, 2, 0);
    kevent_errno = *__error();
    return 0;
}

static void show(const char* what, int r, int count, const struct zarn_kevent* ev) {
    printf("%s: 0x%x count %d", what, (unsigned)r, count);
    if (count > 0)
        printf(" ident %llu filter %d udata 0x%llx", (unsigned long long)ev->ident, ev->filter,
               (unsigned long long)ev->udata);
    printf("\n");
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    struct zarn_kevent ev[4];
    int count = -1, r;
    int64_t eq = 0, eq2 = 0, eq3 = 0;

    r = sceKernelCreateEqueue(&eq, "first");
    printf("create: 0x%x handle %lld\n", (unsigned)r, (long long)eq);
    r = sceKernelCreateEqueue(&eq2, "abcdefghijklmnopqrstuvwxyz012345");
    printf("create 32: 0x%x handle %lld\n", (unsigned)r, (long long)eq2);
    printf("create 33: 0x%x\n",
           (unsigned)sceKernelCreateEqueue(&eq3, "abcdefghijklmnopqrstuvwxyz0123456"));
    printf("create null name: 0x%x\n", (unsigned)sceKernelCreateEqueue(&eq3, 0));

    /* A level event stays triggered; an edge event is delivered once. */
    sceKernelAddUserEvent(eq, 1);
    sceKernelAddUserEvent(eq, 1);
    printf("trigger level: 0x%x\n", (unsigned)sceKernelTriggerUserEvent(eq, 1, (void*)0x55));
    r = sceKernelWaitEqueue(eq, ev, 4, &count, &zero);
    show("level first", r, count, ev);
    r = sceKernelWaitEqueue(eq, ev, 4, &count, &zero);
    show("level again", r, count, ev);
    sceKernelAddUserEventEdge(eq2, 2);
    sceKernelTriggerUserEvent(eq2, 2, (void*)0x66);
    r = sceKernelWaitEqueue(eq2, ev, 4, &count, 0);
    show("edge first", r, count, ev);
    r = sceKernelWaitEqueue(eq2, ev, 4, &count, &zero);
    show("edge again", r, count, ev);
    printf("trigger missing: 0x%x\n", (unsigned)sceKernelTriggerUserEvent(eq2, 9, 0));
    r = sceKernelDeleteUserEvent(eq, 1);
    printf("delete user: 0x%x then 0x%x\n", (unsigned)r, (unsigned)sceKernelDeleteUserEvent(eq, 1));
    r = sceKernelWaitEqueue(eq, ev, 0, &count, &zero);
    printf("capacity 0: 0x%x count %d\n", (unsigned)r, count);

    /* 1500 us counts as a 1 ms period: about 50 expiries in 50 ms, and no
       more than one a millisecond however long a loaded machine sleeps. */
    uint64_t t_timer = sceKernelGetProcessTime();
    sceKernelAddTimerEvent(eq2, 7, 1500, (void*)0x77);
    sceKernelUsleep(50000);
    r = sceKernelWaitEqueue(eq2, ev, 4, &count, 0);
    uint64_t timer_waited = sceKernelGetProcessTime() - t_timer;
    printf("timer: 0x%x count %d filter %d udata 0x%llx, %s\n", (unsigned)r, count, ev[0].filter,
           (unsigned long long)ev[0].udata,
           ev[0].data >= 40 && ev[0].data <= timer_waited / 1000 + 1 ? "1 ms period"
                                                                     : "wrong period");
    printf("delete timer: 0x%x\n", (unsigned)sceKernelDeleteTimerEvent(eq2, 7));

    /* A period below 1 ms counts as 1 ms: at most one expiry a millisecond. */
    uint64_t t0 = sceKernelGetProcessTime();
    sceKernelAddTimerEvent(eq2, 8, 500, 0);
    sceKernelUsleep(20000);
    r = sceKernelWaitEqueue(eq2, ev, 4, &count, 0);
    uint64_t waited = sceKernelGetProcessTime() - t0;
    printf("short timer: 0x%x count %d, %s\n", (unsigned)r, count,
           ev[0].data >= 1 && ev[0].data <= waited / 1000 + 1 ? "1 ms period" : "wrong period");
    sceKernelDeleteTimerEvent(eq2, 8);

    /* A 600 ms high-resolution timer goes through the service thread. */
    struct zarn_timespec long_time = {0, 600000000};
    t0 = sceKernelGetProcessTime();
    printf("hr add: 0x%x\n", (unsigned)sceKernelAddHRTimerEvent(eq, 3, &long_time, (void*)0x33));
    r = sceKernelWaitEqueue(eq, ev, 4, &count, 0);
    waited = sceKernelGetProcessTime() - t0;
    show("hr", r, count, ev);
    printf("hr after %s, data %llu\n",
           waited >= 590000 && waited < 1500000 ? "about 0.6 s" : "wrong time",
           (unsigned long long)ev[0].data);
    printf("hr delete fired: 0x%x\n", (unsigned)sceKernelDeleteHRTimerEvent(eq, 3));

    /* A 1 ms timer is polled by the waiting thread itself. */
    struct zarn_timespec short_time = {0, 1000000};
    t0 = sceKernelGetProcessTime();
    sceKernelAddHRTimerEvent(eq, 4, &short_time, (void*)0x44);
    unsigned limit = 1000000;
    r = sceKernelWaitEqueue(eq, ev, 4, &count, &limit);
    waited = sceKernelGetProcessTime() - t0;
    show("small", r, count, ev);
    printf("small after %s\n", waited >= 1000 && waited < 500000 ? "about 1 ms" : "wrong time");
    sceKernelAddHRTimerEvent(eq, 5, &short_time, 0);
    r = sceKernelDeleteHRTimerEvent(eq, 5);
    printf("small delete: 0x%x then 0x%x\n", (unsigned)r,
           (unsigned)sceKernelDeleteHRTimerEvent(eq, 5));

    r = sceKernelWaitEqueue(eq, ev, 4, &count, &zero);
    show("empty", r, count, ev);

    /* kevent: an unsupported filter is logged and skipped, a video-out
     * event is added, a user trigger through fflags is delivered. */
    int kq = posix_kqueue();
    printf("kqueue: %d\n", kq);
    struct zarn_kevent changes[3] = {
        {1, EVFILT_WRITE, 0x1, 0, 0, 0},
        {0, EVFILT_VIDEO_OUT, 0x1, 0, 0, 0x99},
        {8, EVFILT_USER, 0x1, 0, 0, 0},
    };
    printf("kevent add: %d\n", posix_kevent(kq, changes, 3, 0, 0, 0));
    struct zarn_kevent trigger = {8, EVFILT_USER, 0, 0x1000000, 0, 0x88};
    struct zarn_timespec no_wait = {0, 0};
    r = posix_kevent(kq, &trigger, 1, ev, 4, &no_wait);
    show("kevent trigger", r, r, ev);
    struct zarn_kevent remove = {9, EVFILT_USER, 0x2, 0, 0, 0};
    r = posix_kevent(kq, &remove, 1, 0, 0, 0);
    printf("kevent delete missing: %d errno %d\n", r, *__error());
    r = posix_kevent(5, 0, 0, 0, 0, 0);
    printf("kevent bad handle: %d errno %d\n", r, *__error());

    /* A negative event count is refused, whichever wait it would take. */
    r = posix_kevent(kq, 0, 0, ev, -1, 0);
    printf("kevent nevents -1: %d errno %d\n", r, *__error());
    sceKernelAddHRTimerEvent(kq, 6, &short_time, 0);
    struct zarn_timespec one_ms = {0, 1000000};
    r = posix_kevent(kq, 0, 0, ev, -5, &one_ms);
    printf("kevent nevents -5 beside a small timer: %d errno %d\n", r, *__error());
    sceKernelDeleteHRTimerEvent(kq, 6);

    printf("getters: %llu %d %llu 0x%llx\n", (unsigned long long)sceKernelGetEventId(ev),
           sceKernelGetEventFilter(ev), (unsigned long long)sceKernelGetEventData(ev),
           (unsigned long long)sceKernelGetEventUserData(ev));

    r = sceKernelWaitEqueue(12345, ev, 4, &count, &zero);
    printf("bad handle: 0x%x 0x%x\n", (unsigned)r, (unsigned)sceKernelAddUserEvent(12345, 1));
    r = sceKernelDeleteEqueue(eq);
    printf("delete: 0x%x then 0x%x\n", (unsigned)r, (unsigned)sceKernelDeleteEqueue(eq));
    printf("null array: 0x%x\n", (unsigned)sceKernelWaitEqueue(eq2, 0, 4, &count, &zero));

    /* Deleting a queue ends the waits on it: they return the bad handle. */
    sceKernelCreateEqueue(&doomed_eq, "doomed");
    doomed_kq = posix_kqueue();
    ScePthread waiter, kevent_waiter;
    pthread_create(&waiter, 0, wait_doomed, 0);
    pthread_create(&kevent_waiter, 0, kevent_doomed, 0);
    sceKernelUsleep(20000);
    r = sceKernelDeleteEqueue(doomed_eq);
    printf("delete waited on: 0x%x 0x%x\n", (unsigned)r,
           (unsigned)sceKernelDeleteEqueue(doomed_kq));
    pthread_join(waiter, 0);
    pthread_join(kevent_waiter, 0);
    printf("waiter woken: 0x%x count %d\n", (unsigned)woken_r, woken_count);
    printf("kevent waiter woken: %d errno %d\n", kevent_r, kevent_errno);
    exit(0);
}
