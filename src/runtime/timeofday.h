// Time of day for the guest: the POSIX gettimeofday of the kernel library,
// answered ahead of the kernel module in the resolver chain.
#pragma once

#include <cstdint>

struct guest_timeval {
    int64_t sec;
    int64_t usec;
};

struct guest_timezone {
    int32_t minutes_west;
    int32_t dst; // always 0
};

// Both pointers may be null; returns 0. A host clock failure is a STOP.
int32_t guest_gettimeofday(guest_timeval* tv, guest_timezone* zone);
void* runtime_time_resolve(const char* import_name);
