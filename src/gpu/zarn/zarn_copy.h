// The host copy worker pool: threads "zarn:Copy<i>" that run host work off
// the recording thread, above all copies of guest memory into mapped GPU
// memory. Every operation may be called from any thread; with the pool off
// (no workers, mask bit 17, or stopped by its exit handler) work runs at once
// on the caller.
#pragma once

#include <functional>

#include "common/types.h"

namespace VideoCore {
class Buffer;
}

namespace ZarnCopy {

// One queued copy; the pool reads only routine and byte_count.
struct Item {
    void (*routine)(const Item& item);
    void* owner;
    u64 guest_addr;
    void* host_dst;
    u64 byte_count;
    VideoCore::Buffer* dst_buffer;
};

constexpr u64 BatchItemLimit = 256;
constexpr u64 BatchByteLimit = 512 * 1024;
constexpr u32 MaxThreads = 16;

// Worker count for a ZARN_COPY_THREADS value (null when unset) and a CPU
// count: unset, empty or malformed, a quarter of the CPUs (1 to 4); else the
// value, 0 or less turning the pool off, at most MaxThreads.
u32 ThreadCountFor(const char* env_value, u32 cpus);

// The pool's switches, read at start-up (gpu/zarn/copy_options.h) and handed
// to the pool before its first use.
struct CopyOptions {
    // ZARN_COPY_THREADS, by ThreadCountFor.
    u32 threads = 1;
};
// The options of a process without switches on this machine.
CopyOptions DefaultCopyOptions();
// Takes effect when the pool has not been used yet; once it runs its worker
// count is fixed, and a later call only says so.
void Configure(const CopyOptions& options);
// Fixed at the pool's first use.
u32 ThreadCount();

bool Enabled();
void Async(std::function<void()> fn);
// Batched per calling thread; the batch goes to the pool at 256 items or
// 512 KiB, at the thread's FlushBatch, or to a WaitAsync on any thread.
void QueueCopy(const Item& item);
void FlushBatch();
// Runs fn once every task queued before (the caller's batch included) has
// finished and every earlier AfterCopies function has run. Items in other
// threads' batches are not covered.
void AfterCopies(std::function<void()> fn);
// Runs every thread's batch here, the caller's first, then waits for every
// queued task and registered function, helping with queued tasks meanwhile.
// A thread's batch left at its exit is dropped.
void WaitAsync();

namespace Detail {
void ParallelFor(u64 count, void (*call)(const void* body, u64 index), const void* body);
}

// Calls body(i) once for every i in [0, count), spread over the caller and the
// workers; returns when all calls have returned. Nested calls run inline.
template <typename Body> void ParallelFor(u64 count, const Body& body) {
    Detail::ParallelFor(
        count, [](const void* b, u64 index) { (*static_cast<const Body*>(b))(index); }, &body);
}

} // namespace ZarnCopy
