// Counts the calling thread's heap allocations while `counting` is set.
// Replaces the global operator new and delete: include it from one source
// of a benchmark executable only.
#pragma once

#include <cstdlib>
#include <new>

#include "common/types.h"

namespace BenchAlloc {
inline thread_local bool counting = false;
inline thread_local u64 allocations = 0;
} // namespace BenchAlloc

void* operator new(std::size_t size) {
    if (BenchAlloc::counting) {
        ++BenchAlloc::allocations;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc{};
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
