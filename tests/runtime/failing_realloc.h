// realloc that fails while realloc_fails is set (see failing_realloc.cpp).
#pragma once

#include <atomic>
#include <cstddef>

// Sanitizers bring their own realloc; a test then skips.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FAILING_REALLOC_UNAVAILABLE 1
#else
#define FAILING_REALLOC_UNAVAILABLE 0
#endif

extern std::atomic<bool> realloc_fails;
