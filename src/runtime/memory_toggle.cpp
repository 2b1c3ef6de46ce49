/*
 * Polls a small text file for a decimal number and publishes it as a process-wide mask, so the
 * mask can change while the program runs. start_toggle_watcher starts one detached thread if a
 * toggle file is configured. That thread rereads the file about four times a second and stores and
 * prints the value when it has changed.
 */
#include "runtime/memory_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "platform/fault.h"
#include "platform/gs_slot.h"
#include "runtime/compat.h"
#include "runtime/runtime_options.h"

std::atomic<uint64_t> runtime_disabled_optimizations{0};

namespace guest_memory {
namespace {

bool toggle_started = false;

uint64_t read_toggle(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    unsigned long long value = 0;
    // A missing, empty or non-numeric file reads as 0, so deleting the file clears the mask.
    if (fscanf(f, "%llu", &value) != 1) value = 0;
    fclose(f);
    return value;
}

[[noreturn]] void toggle_watcher(const char* path) {
    // Lets the first value through even when it is 0 and so equal to `last`.
    bool applied = false;
    uint64_t last = 0;
    for (;;) {
        uint64_t value = read_toggle(path);
        if (!applied || value != last) {
            runtime_disabled_optimizations.store(value);
            printf("Runtime: disabled optimizations mask=%llu\n",
                   static_cast<unsigned long long>(value));
            applied = true;
            last = value;
        }
        compat_sleep_ns(250000000);
    }
}

void* toggle_thread(void* path) {
    // Not a guest thread: it must not inherit its creator's control block,
    // and a fault here still needs a stack to be reported on.
    platform::gs_clear_thread();
    platform::ensure_alt_stack();
    toggle_watcher(static_cast<const char*>(path));
}

} // namespace

void start_toggle_watcher() {
    static pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;
    const std::optional<std::string>& toggle = runtime_options().toggle_file;
    if (!toggle) return;
    const char* path = toggle->c_str();
    pthread_mutex_lock(&start_lock);
    if (!toggle_started) {
        char* copy = strdup(path);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        // Stays false when the copy or the thread cannot be made, so a later call tries again.
        toggle_started = copy && pthread_create(&thread, &attr, toggle_thread, copy) == 0;
        pthread_attr_destroy(&attr);
    }
    pthread_mutex_unlock(&start_lock);
}

} // namespace guest_memory
