/*
 * Answers the guest's time-of-day call from the host clock, and resolves that import by name
 * through a one-entry table.
 */
#include "runtime/timeofday.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "runtime/compat.h"
#include "runtime/exports.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"

int32_t guest_gettimeofday(guest_timeval* tv, guest_timezone* zone) {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        runtime_stop("STOP: host gettimeofday failed: %s\n", strerror(errno));
    if (tv) *tv = {now.tv_sec, now.tv_usec};
    // The offset is negated because the field counts minutes west: 3600 seconds east becomes -60.
    if (zone) *zone = {static_cast<int32_t>(-compat_utc_offset(now.tv_sec) / 60), 0};
    return 0;
}

namespace {

runtime_export exports[] = {{"libkernel", "gettimeofday", export_fn(guest_gettimeofday)}};
runtime_export_table table{exports, 1};

} // namespace

void* runtime_time_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}
