#include "runtime/timeofday.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

#include "runtime/compat.h"
#include "runtime/import_names.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"

int32_t guest_gettimeofday(guest_timeval* tv, guest_timezone* zone) {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        runtime_stop("STOP: host gettimeofday failed: %s\n", strerror(errno));
    if (tv) *tv = {now.tv_sec, now.tv_usec};
    if (zone) *zone = {static_cast<int32_t>(-compat_utc_offset(now.tv_sec) / 60), 0};
    return 0;
}

void* runtime_time_resolve(const char* import_name) {
    static char name[import_name_size];
    static std::once_flag made;
    std::call_once(made, [] { make_import_name("libkernel", "gettimeofday", name); });
    return strcmp(import_name, name) == 0 ? reinterpret_cast<void*>(guest_gettimeofday) : nullptr;
}
