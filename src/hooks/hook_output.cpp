/*
 * Formats hook messages into a stack buffer and hands them to write directly, and picks the source
 * of the frame counters: the installed function first, then the back end, else zeros.
 */
#include "hooks/hook_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "runtime/backend.h"
#include "runtime/runtime.h"

void (*hook_frame_counters)(uint64_t*, uint64_t*) = nullptr;

void hook_print(int fd, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so a 1500-character message is cut to the 1023
    // bytes that line holds; a format error prints nothing.
    size_t left = n < 0                                  ? 0
                  : static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                         : sizeof line - 1;
    const char* p = line;
    while (left) {
        const ssize_t w = write(fd, p, left);
        // An interrupted write is retried; any other failure drops the rest of the message.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        left -= static_cast<size_t>(w);
    }
}

void hook_read_frame_counters(uint64_t* submitted, uint64_t* flips) {
    *submitted = 0;
    *flips = 0;
    if (hook_frame_counters)
        hook_frame_counters(submitted, flips);
    else if (gpu_enabled)
        runtime_backend().frame_counters(submitted, flips);
}
