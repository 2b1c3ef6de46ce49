/*
 * Gives the logging hooks a monotonic clock that starts at its first use and a bounded copy of
 * guest text that stops at unreadable memory.
 */
#include <cstring>
#include <ctime>
#include <mutex>

#include "hooks/logging_hooks.h"
#include "platform/memory.h"

namespace {

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

double log_seconds() {
    static std::once_flag started;
    static double start = 0;
    std::call_once(started, [] { start = now_seconds(); });
    return now_seconds() - start;
}

bool guest_text(uint64_t address, char* text, size_t size) {
    size_t n = 0;
    text[0] = '\0';
    // Page by page: a text that ends just before an unmapped page is whole.
    while (n + 1 < size) {
        const uint64_t at = address + n;
        // An address ending in 0xFF0 gets a first chunk of 16 bytes, so later chunks start on a
        // page boundary.
        size_t chunk = 4096 - (at & 4095);
        if (chunk > size - 1 - n) chunk = size - 1 - n;
        if (!platform::safe_read(reinterpret_cast<const void*>(at), text + n, chunk)) {
            text[n] = '\0';
            return n > 0;
        }
        // The NUL came over with the chunk.
        if (memchr(text + n, 0, chunk)) return true;
        n += chunk;
    }
    text[n] = '\0';
    return true;
}
