// Kernel clocks, time and sleeps, and the optional count of their callers.
#include "runtime/exports.h"
#include "runtime/kernel_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/time.h>

#include "runtime/compat.h"
#include "runtime/kernel.h"
#include "runtime/kernel_error.h"
#include "runtime/runtime.h"
#include "runtime/thread.h"
#include "runtime/timeofday.h"
#include "runtime/runtime_options.h"

namespace {

// Monotonic time at which the constructor below ran; since_start_ns subtracts it, so the
// process-time functions count from the same moment.
timespec process_start;

// Runs with the default-priority static initialisers, after the early ones.
__attribute__((constructor)) void read_process_start() {
    clock_gettime(CLOCK_MONOTONIC, &process_start);
}

// The nanosecond difference may wrap below zero, but the unsigned sum comes out right. With a
// start of 5 s 900000000 ns and now at 7 s 100000000 ns, 2000000000 + 100000000 - 900000000 gives
// 1200000000.
uint64_t since_start_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec - process_start.tv_sec) * 1000000000ull +
           static_cast<uint64_t>(now.tv_nsec) - static_cast<uint64_t>(process_start.tv_nsec);
}

// Measured time-stamp counter rate in Hz; 0 means runtime_tsc_frequency has not measured it yet.
std::atomic<uint64_t> tsc_hz{0};

// ---- caller statistics (ZARN_TIME_CALLERS) ----

enum caller_kind : uint64_t {
    // These values share a word with a return address whose low three bits are cleared, so they
    // must stay below 8.
    kind_clock_gettime,
    kind_process_time,
    kind_process_time_counter,
    kind_read_tsc,
    kind_gettimeofday,
};
// Indexed by caller_kind, so the order must follow the enumeration.
const char* const kind_names[] = {"clock_gettime", "GetProcessTime", "GetProcessTimeCounter",
                                  "ReadTsc", "gettimeofday"};

// One call site in an open-addressed table. A key of 0 marks a free slot; once claimed by
// compare-and-swap a slot keeps its key for good, while a report takes its count back to 0. clock
// holds the last clock id seen from that site.
struct caller_slot {
    std::atomic<uint64_t> key;
    std::atomic<uint32_t> count;
    std::atomic<uint32_t> clock;
};
// count_caller takes the top 10 bits of its hash as the home slot, which fits 1024; change the two
// together.
constexpr size_t caller_slots = 1024;
caller_slot callers[caller_slots];
std::mutex report_lock;
uint64_t last_report_ns = 0; // guarded by report_lock; 0 until the first counted call

bool callers_on() {
    return runtime_options().time_callers;
}

// Prints the 16 busiest call sites, at most once every two seconds. The first call only sets the
// start of the period. A thread that finds the lock taken returns at once, so a clock call does
// not wait for another thread's printing.
void report_callers(uint64_t now) {
    std::unique_lock<std::mutex> guard(report_lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    if (last_report_ns == 0) {
        last_report_ns = now;
        return;
    }
    if (now - last_report_ns < 2000000000ull) return;
    const double seconds = static_cast<double>(now - last_report_ns) / 1e9;
    last_report_ns = now;
    struct taken {
        uint64_t key;
        uint32_t count;
        uint32_t clock;
    };
    taken top[16];
    size_t n = 0;
    for (caller_slot& s : callers) {
        uint64_t key = s.key.load(std::memory_order_relaxed);
        if (!key) continue;
        // Taking the count with an exchange starts the next period here, so calls counted during
        // the printing are not lost.
        taken t{key, s.count.exchange(0, std::memory_order_relaxed),
                s.clock.load(std::memory_order_relaxed)};
        if (!t.count) continue;
        if (n < 16) {
            top[n++] = t;
        } else {
            size_t least = 0;
            for (size_t i = 1; i < n; ++i)
                if (top[i].count < top[least].count) least = i;
            if (t.count > top[least].count) top[least] = t;
        }
    }
    std::sort(top, top + n, [](const taken& a, const taken& b) { return a.count > b.count; });
    for (size_t i = 0; i < n; ++i)
        printf("Time callers: %s from %#llx (clock %u): %.1f/s\n", kind_names[top[i].key & 7],
               static_cast<unsigned long long>(top[i].key & ~7ull), top[i].clock,
               top[i].count / seconds);
}

// Counts one call under a key made of call site and kind. A return address of 0x401236 with kind 3
// gives 0x401230 | 3 = 0x401233, so sites within the same 8 bytes share a slot. It looks at up to
// 32 slots from the home slot; when none is free or matching, the call goes uncounted.
void count_caller(caller_kind kind, void* return_address, uint32_t clock) {
    if (!callers_on()) return;
    const uint64_t address = reinterpret_cast<uint64_t>(return_address);
    const uint64_t key = kind | (address & ~7ull);
    const size_t home = static_cast<size_t>(((address / 8) * 0x9E3779B97F4A7C15ull) >> 54);
    for (size_t probe = 0; probe < 32; ++probe) {
        caller_slot& s = callers[(home + probe) % caller_slots];
        uint64_t seen = s.key.load(std::memory_order_relaxed);
        // A failed exchange loads the winner's key into seen, so a thread that lost the race to
        // the same call site still counts here.
        if (seen == 0 && s.key.compare_exchange_strong(seen, key)) seen = key;
        if (seen != key) continue;
        s.count.fetch_add(1, std::memory_order_relaxed);
        s.clock.store(clock, std::memory_order_relaxed);
        break;
    }
    // The added 1 keeps the time above 0, which report_callers reads as no period started.
    report_callers(since_start_ns() + 1);
}

// ---- clocks ----

bool host_clock(int32_t id, clockid_t* host, bool* coarse) {
    *coarse = false;
    // Several guest ids share one host clock; an id not listed makes the callers answer EINVAL. Id
    // 13 also sets coarse, on which clock_read drops the nanoseconds.
    switch (id) {
    case 0:
    case 9:
    case 10:
        *host = CLOCK_REALTIME;
        return true;
    case 2:
    case 15:
        *host = CLOCK_PROCESS_CPUTIME_ID;
        return true;
    case 4:
    case 5:
    case 7:
    case 8:
    case 11:
    case 12:
    case 16:
    case 17:
    case 18:
    case 19:
        *host = CLOCK_MONOTONIC;
        return true;
    case 13:
        *host = CLOCK_REALTIME_COARSE;
        *coarse = true;
        return true;
    case 14:
        *host = CLOCK_THREAD_CPUTIME_ID;
        return true;
    default:
        return false;
    }
}

int32_t sce_clock_gettime(int32_t id, guest_timespec* out) {
    // The return address must be taken in the exported function itself; one call deeper it would
    // name this function instead of the guest's call site.
    count_caller(kind_clock_gettime, __builtin_return_address(0), static_cast<uint32_t>(id));
    int e = clock_read(id, out);
    return host_result(e);
}

int32_t guest_clock_gettime(int32_t id, guest_timespec* out) {
    count_caller(kind_clock_gettime, __builtin_return_address(0), static_cast<uint32_t>(id));
    int e = clock_read(id, out);
    return e ? host_posix_fail(e) : 0;
}

int32_t guest_clock_getres(int32_t id, guest_timespec* out) {
    clockid_t host;
    bool coarse;
    if (!host_clock(id, &host, &coarse)) return host_posix_fail(EINVAL);
    timespec r;
    if (clock_getres(host, &r) != 0) return host_posix_fail(errno);
    // A null output is allowed here: the id is still checked and 0 returned.
    if (out) *out = {r.tv_sec, r.tv_nsec};
    return 0;
}

uint64_t sce_get_process_time() {
    count_caller(kind_process_time, __builtin_return_address(0), 0);
    return since_start_ns() / 1000;
}

uint64_t sce_get_process_time_counter() {
    count_caller(kind_process_time_counter, __builtin_return_address(0), 0);
    return since_start_ns();
}

uint64_t sce_get_process_time_counter_frequency() {
    return 1000000000ull;
}

uint64_t sce_read_tsc() {
    count_caller(kind_read_tsc, __builtin_return_address(0), 0);
    return __builtin_ia32_rdtsc();
}

uint64_t sce_get_tsc_frequency() {
    return runtime_tsc_frequency();
}

int32_t sce_usleep(uint32_t us) {
    // Widened before the multiplication, since 32 bits would overflow above 4294967 microseconds,
    // about 4.3 s.
    compat_sleep_ns(static_cast<uint64_t>(us) * 1000u);
    return 0;
}

int32_t guest_sleep(uint32_t seconds) {
    compat_sleep_ns(static_cast<uint64_t>(seconds) * 1000000000ull);
    return 0;
}

// Negative nanoseconds are refused with the other invalid requests; seconds
// too large for a 64-bit nanosecond count sleep the longest count instead of
// a wrapped one.
bool sleep_request(const guest_timespec* request, guest_timespec* remaining) {
    if (!request || request->sec < 0 || request->nsec < 0 || request->nsec > 999999999)
        return false;
    const uint64_t sec = static_cast<uint64_t>(request->sec);
    // The limit is 18446744072 s: with 999999999 ns added, the product still fits 64 bits.
    const uint64_t limit = (UINT64_MAX - 999999999ull) / 1000000000ull;
    const uint64_t ns =
        sec > limit ? UINT64_MAX : sec * 1000000000ull + static_cast<uint64_t>(request->nsec);
    compat_sleep_ns(ns);
    if (remaining) *remaining = {0, 0};
    return true;
}

int32_t guest_nanosleep(const guest_timespec* request, guest_timespec* remaining) {
    return sleep_request(request, remaining) ? 0 : host_posix_fail(EINVAL);
}

int32_t sce_nanosleep(const guest_timespec* request, guest_timespec* remaining) {
    if (sleep_request(request, remaining)) return 0;
    // Also stores the guest errno; the -1 it returns is dropped in favour of the console code.
    host_posix_fail(EINVAL);
    return ORBIS_EINVAL;
}

// The offset counts seconds east of UTC, hence the sign: 3600 gives -60.
int32_t minutes_west(int64_t t) {
    return static_cast<int32_t>(-compat_utc_offset(t) / 60);
}

int32_t sce_gettimezone(guest_timezone* zone) {
    if (!zone) return ORBIS_EINVAL;
    *zone = {minutes_west(::time(nullptr)), 0};
    return 0;
}

int32_t sce_gettimeofday(guest_timeval* tv) {
    if (!tv) return ORBIS_EINVAL;
    timeval now;
    gettimeofday(&now, nullptr);
    *tv = {now.tv_sec, now.tv_usec};
    return 0;
}

int32_t kernel_gettimeofday(guest_timeval* tv, guest_timezone* zone) {
    count_caller(kind_gettimeofday, __builtin_return_address(0), 0);
    if (!tv) return ORBIS_EINVAL;
    sce_gettimeofday(tv);
    // Uses the second just read, so time and zone describe the same instant.
    if (zone) *zone = {minutes_west(tv->sec), 0};
    return 0;
}

int64_t guest_time(int64_t* out) {
    int64_t now = ::time(nullptr);
    if (out) *out = now;
    return now;
}

struct guest_zone_record {
    int64_t time;
    int32_t seconds_west;
    int32_t zero;
};

int32_t sce_convert_utc_to_localtime(int64_t t, int64_t* local, guest_zone_record* zone,
                                     int64_t* daylight) {
    if (!local) return ORBIS_EINVAL;
    // With an offset of 7200, t = 1000000 becomes 1007200 and the record says -7200 seconds west.
    // The daylight output is set to 0.
    const long offset = compat_utc_offset(t);
    *local = t + offset;
    if (zone) *zone = {t, static_cast<int32_t>(-offset), 0};
    if (daylight) *daylight = 0;
    return 0;
}

// The daylight output is 32 bits wide here but 64 bits in the opposite conversion.
int32_t sce_convert_localtime_to_utc(int64_t t, int64_t ignored, int64_t* utc, guest_timezone* zone,
                                     int32_t* daylight) {
    (void)ignored;
    if (!utc) return ORBIS_EINVAL;
    const long offset = compat_utc_offset(t);
    *utc = t - offset;
    if (zone) *zone = {static_cast<int32_t>(-offset / 60), 0};
    if (daylight) *daylight = 0;
    return 0;
}

runtime_export clock_exports[] = {
    {"libkernel", "sceKernelClockGettime", export_fn(sce_clock_gettime)},
    {"libkernel", "clock_gettime", export_fn(guest_clock_gettime)},
    {"libkernel", "clock_getres", export_fn(guest_clock_getres)},
    {"libkernel", "sceKernelGetProcessTime", export_fn(sce_get_process_time)},
    {"libkernel", "sceKernelGetProcessTimeCounter", export_fn(sce_get_process_time_counter)},
    {"libkernel", "sceKernelGetProcessTimeCounterFrequency",
     export_fn(sce_get_process_time_counter_frequency)},
    {"libkernel", "sceKernelReadTsc", export_fn(sce_read_tsc)},
    {"libkernel", "sceKernelGetTscFrequency", export_fn(sce_get_tsc_frequency)},
    {"libkernel", "sceKernelUsleep", export_fn(sce_usleep)},
    {"libkernel", "usleep", export_fn(sce_usleep)},
    {"libkernel", "sleep", export_fn(guest_sleep)},
    {"libkernel", "nanosleep", export_fn(guest_nanosleep)},
    {"libkernel", "sceKernelNanosleep", export_fn(sce_nanosleep)},
    {"libkernel", "sceKernelGettimezone", export_fn(sce_gettimezone)},
    {"libkernel", "sceKernelGettimeofday", export_fn(sce_gettimeofday)},
    {"libkernel", "gettimeofday", export_fn(kernel_gettimeofday)},
    {"libc", "time", export_fn(guest_time)},
    {"libkernel", "sceKernelConvertUtcToLocaltime", export_fn(sce_convert_utc_to_localtime)},
    {"libkernel", "sceKernelConvertLocaltimeToUtc", export_fn(sce_convert_localtime_to_utc)},
};
runtime_export_table clock_table{clock_exports, sizeof clock_exports / sizeof clock_exports[0]};

} // namespace

void* kernel_clock_lookup(const char* import_name) {
    return runtime_lookup(clock_table, import_name);
}

uint64_t runtime_process_time_us() {
    // Shares its kind with the guest export; the return address tells host callers apart in the
    // report.
    count_caller(kind_process_time, __builtin_return_address(0), 0);
    return since_start_ns() / 1000;
}

uint64_t runtime_process_time_counter() {
    count_caller(kind_process_time_counter, __builtin_return_address(0), 0);
    return since_start_ns();
}

// Measures the counter against the monotonic clock over a 20 ms sleep, then keeps the result. At 3
// GHz, 60000000 ticks in 20000000 ns give 3000000000. Threads that race here each measure and
// store their own value, and the last one stays.
uint64_t runtime_tsc_frequency() {
    uint64_t hz = tsc_hz.load(std::memory_order_relaxed);
    if (hz) return hz;
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    uint64_t c0 = __builtin_ia32_rdtsc();
    compat_sleep_ns(20000000);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    uint64_t c1 = __builtin_ia32_rdtsc();
    uint64_t elapsed = static_cast<uint64_t>(t1.tv_sec - t0.tv_sec) * 1000000000ull +
                       static_cast<uint64_t>(t1.tv_nsec) - static_cast<uint64_t>(t0.tv_nsec);
    if (elapsed == 0) elapsed = 1;
    // In double, since ticks times 1000000000 would overflow 64 bits beyond about 18.4 billion
    // ticks.
    hz = static_cast<uint64_t>(static_cast<double>(c1 - c0) * 1e9 / static_cast<double>(elapsed));
    // A stored 0 would read as not yet measured.
    if (hz == 0) hz = 1;
    tsc_hz.store(hz, std::memory_order_relaxed);
    return hz;
}

int clock_read(int32_t id, guest_timespec* out) {
    clockid_t host;
    bool coarse;
    if (!out || !host_clock(id, &host, &coarse)) return EINVAL;
    timespec now;
    if (clock_gettime(host, &now) != 0) return errno;
    *out = {now.tv_sec, coarse ? 0 : now.tv_nsec};
    return 0;
}
