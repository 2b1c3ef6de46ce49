/*
 * Both functions format a printf-style message to standard error and end in runtime_exit_now(21);
 * the reported variant prints the counters in between.
 */
#include "runtime/stop.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/runtime.h"

void runtime_stop(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    runtime_exit_now(21);
}

void runtime_stop_reported(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    runtime_report();
    runtime_exit_now(21);
}
