// Cache-line requests ahead of use, for lines another thread wrote or read last.
#pragma once

namespace Common {

// Asks for the line holding `p` with ownership, as a store will need it: a
// plain prefetch, which is what the compiler emits for a write hint on this
// target, fetches a shared copy that the store must upgrade again. A hint
// only: it never faults, so it may point past the end of an allocation.
inline void PrefetchForWrite(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

inline void PrefetchForRead(const void* p) {
    __builtin_prefetch(p, 0, 3);
}

} // namespace Common
