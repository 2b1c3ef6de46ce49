// Replaces realloc for the whole test program so that a test can make it
// fail on request and reach the runtime's out-of-memory stops.
#include "failing_realloc.h"

#include <dlfcn.h>

std::atomic<bool> realloc_fails{false};

#if !FAILING_REALLOC_UNAVAILABLE
extern "C" void* realloc(void* pointer, size_t size) noexcept {
    using realloc_fn = void* (*)(void*, size_t);
    static const realloc_fn next = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    if (realloc_fails.load(std::memory_order_relaxed)) return nullptr;
    return next(pointer, size);
}
#endif
