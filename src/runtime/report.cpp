#include <cstdio>

#include "runtime/ajm.h"
#include "runtime/audio_out.h"
#include "runtime/content.h"
#include "runtime/file.h"
#include "runtime/fiber.h"
#include "runtime/libc.h"
#include "runtime/memory.h"
#include "runtime/mutex.h"
#include "runtime/pad.h"
#include "runtime/runtime.h"
#include "runtime/rwlock.h"
#include "runtime/savedata.h"
#include "runtime/sema.h"
#include "runtime/thread.h"
#include "runtime/runtime_options.h"

// The end-of-run counters are for who asks (ZARN_RUN_STATS=1): a normal
// run ends with its exit line.
void runtime_report() {
    if (!runtime_options().run_stats) return;
    libc_report();
    // Each module's counter line, in the fixed report order.
    runtime_thread_report();
    runtime_mutex_report();
    runtime_rwlock_report();
    runtime_sema_report();
    runtime_content_report();
    runtime_memory_report();
    runtime_ajm_report();
    runtime_audio_report();
    runtime_pad_report();
    runtime_savedata_report();
    runtime_file_report();
    runtime_fiber_report();
    printf("Runtime: memory operations=%zu\n", libc_memory_calls());
}
