// Cache-line requests ahead of use, for lines another thread wrote last.
#pragma once

namespace VideoCore {

// Asks for the line holding `p` in the state a store needs, so that a later
// locked step finds it local instead of waiting for it. A hint only: it never
// faults, and processors without the instruction take it as a no-op.
inline void PrefetchForWrite(const void* p) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
}

inline void PrefetchForRead(const void* p) {
    __builtin_prefetch(p, 0, 3);
}

} // namespace VideoCore
