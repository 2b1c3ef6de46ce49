#include <cstdio>

#include "runtime/libc.h"
#include "runtime/runtime.h"
#include "runtime/thread.h"

void runtime_report() {
    libc_report();
    // Each module's counter line, in the fixed report order.
    runtime_thread_report();
    printf("Runtime: memory operations=%zu\n", libc_memory_calls());
}
