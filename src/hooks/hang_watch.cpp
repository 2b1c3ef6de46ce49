// The hang watch: once frames have been shown, a stall of N seconds without
// a flip lists every guest thread's position and calls, once per stall.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

#include "runtime/backend.h"
#include "hooks/hook_output.h"
#include "hooks/hooks.h"
#include "hooks/thread_places.h"
#include "platform/thread_sample.h"
#include "runtime/thread.h"

namespace {

// No call is appended once the text reaches 960 characters, which leaves at least 141 of the 1100
// bytes in line for the last one.
constexpr int snapshot_size = 64, sample_timeout_ms = 200, line_limit = 960;

// One buffer reused for each thread in turn, so a sample must be printed before the next is taken.
platform::thread_sample hang_sample;

// The stack is scanned, not unwound: each word that passes for a return address is listed, up to
// eight, so leftovers of finished calls can appear among the live ones.
void hang_print_thread(int tid, const char* name, bool host) {
    if (!platform::sample_thread(tid, &hang_sample, sample_timeout_ms)) {
        printf("  %-24s (cannot suspend)\n", name);
        return;
    }
    char where[rip_where_size];
    rip_where(hang_sample.rip, where);
    char line[1100];
    int n = snprintf(line, sizeof line, "  %-24s at %s; calls:", name, where);
    uint64_t base = reinterpret_cast<uint64_t>(image), size = rip_image_size;
    // A host thread runs the runtime's own code, so the window moves to the module holding this
    // function. dladdr gives a base but no size, hence the fixed 32 MiB; if it fails, the image's
    // range stays.
    if (host) {
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&hang_print_thread), &info)) {
            base = reinterpret_cast<uint64_t>(info.dli_fbase);
            size = 32ull << 20;
        }
    }
    int calls = 0;
    for (size_t i = 0; i < hang_sample.stack_qwords && calls < 8 && n < line_limit; ++i) {
        const uint64_t q = hang_sample.stack[i];
        // The lower bound is tested first because q - base would wrap for a smaller q.
        if (q < base || q - base >= size || !rip_after_call(q)) continue;
        rip_where(q, where);
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %s", where);
        ++calls;
    }
    printf("%s%s\n", line, calls ? "" : " (none found)");
}

void list_threads() {
    static uint32_t ids[snapshot_size];
    static char names[snapshot_size][32];
    const size_t n = runtime_thread_snapshot(ids, names, snapshot_size);
    for (size_t i = 0; i < n; ++i)
        hang_print_thread(static_cast<int>(ids[i]), names[i], false);
    if (const int cp = runtime_backend().cp_thread_id())
        hang_print_thread(cp, "GpuCommandProcessor", true);
}

} // namespace

void* hang_watch(void* arg) {
    const unsigned limit = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    uint64_t last_flips = 0, submitted_at_flip = 0;
    unsigned seconds = 0;
    bool reported = false;
    for (;;) {
        timespec second{1, 0};
        // A signal cuts the sleep short and leaves the remainder in second, so the loop sleeps
        // only what is left.
        while (nanosleep(&second, &second) != 0) {
        }
        uint64_t submitted = 0, flips = 0;
        hook_read_frame_counters(&submitted, &flips);
        if (flips != last_flips) {
            if (reported) printf("Hang watch: frames again after %u s\n", seconds);
            last_flips = flips;
            submitted_at_flip = submitted;
            seconds = 0;
            reported = false;
            fflush(stdout);
            continue;
        }
        // Before the first flip nothing is counted, so a long load is no stall.
        if (flips == 0) continue;
        // The increment comes before the reported test, so the count runs on after the report:
        // with a limit of 10 and a stall of 25 seconds, threads are listed at 10 and the later
        // message gives the whole stall.
        if (++seconds < limit || reported) continue;
        printf("Hang watch: no frame on screen for %u s (game frames submitted meanwhile: %llu, "
               "total %llu); threads:\n",
               seconds, static_cast<unsigned long long>(submitted - submitted_at_flip),
               static_cast<unsigned long long>(submitted));
        list_threads();
        printf("Hang watch: end of thread list\n");
        fflush(stdout);
        reported = true;
    }
}
