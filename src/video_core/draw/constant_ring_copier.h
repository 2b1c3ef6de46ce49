// The ring copier: copies into the constant ring, and optionally the
// placement of each packet's ring bindings, on threads of its own, fed
// through fixed job rings without allocation.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>

#include "common/types.h"

namespace Vulkan {

// The ring copier's switches.
struct RingCopierOptions {
    // ZARN_RING_COPY_THREADS: 1 to 4.
    u32 threads = 1;
    // ZARN_RING_COPY_STEAL beginning with '1'.
    bool steal = false;
    // ZARN_RING_COPY_WAKE_N: copies between wake-ups in steal mode.
    u64 wake_interval = 256;
    // ZARN_RING_COPY_SPIN_US (RingCopySpinFrom): the copy threads' spin
    // before they sleep; set at all, the stealing thread spins for copies
    // too.
    u32 spin_micros = 200;
    bool spin_set = false;
};
[[nodiscard]] RingCopierOptions ReadRingCopierOptions();

struct RingPrepOptions {
    // ZARN_RING_PREP_WAKE_N: prepare jobs waiting before the thread is woken.
    u64 wake_interval = 1;
    // ZARN_RING_PREP_SPIN_US.
    u32 spin = 20;
};
[[nodiscard]] RingPrepOptions ReadRingPrepOptions();

// The spin of ZARN_RING_COPY_SPIN_US for a value (null when unset): 200
// when unset, empty or malformed, else its decimal value (0 below 0).
[[nodiscard]] u32 RingCopySpinFrom(const char* value);
// ZARN_RING_COPY_THREAD beginning with '1': the rasterizer wants a copier.
[[nodiscard]] bool ReadRingCopyThread();

// Copies into the constant ring, off the thread that places them.
//
// One pusher at a time: the command processor, or with prepare mode the
// thread running the current prepare job. Copies finish in any order across
// threads; WaitDone(n) returns once the first n are all finished. In steal
// mode (one thread) a waiter runs the copies it waits for itself; prepare
// mode, only possible in steal mode, also runs each packet's placement
// (prepare jobs) one at a time and in order on whichever thread claims it.
class alignas(64) RingCopier {
  public:
    using CopyFunction = void (*)(void* user, u64 address, const void* source, u8* destination,
                                  u64 length, u64 ring_offset);

    // Kinds: 0 prepare a draw packet (payload), 1 note a written range
    // (address, bytes), 2 clear the ring-dedup table.
    struct PrepJob {
        u32 kind = 0;
        u64 payload = 0;
        u64 address = 0;
        u64 bytes = 0;
    };
    static_assert(sizeof(PrepJob) == 32);
    using PrepFunction = void (*)(void* user, const PrepJob& job);

    static constexpr u64 JobSlots = 65536;
    static constexpr u64 PrepSlots = 32768;

    RingCopier(CopyFunction copy, void* user,
               const RingCopierOptions& options = ReadRingCopierOptions());
    ~RingCopier();

    RingCopier(const RingCopier&) = delete;
    RingCopier& operator=(const RingCopier&) = delete;

    // Queues one copy; a null source copies from guest memory.
    void Push(u64 address, u8* destination, u64 length, u64 ring_offset,
              const void* source = nullptr);
    // Returns once the first count copies (prepare jobs) have finished.
    void WaitDone(u64 count, bool from_stage_b);
    void WaitPrepared(u64 count, bool from_stage_b);
    // Steal mode only: false, with nothing changed, otherwise.
    bool EnablePrep(PrepFunction prepare, const RingPrepOptions& options = ReadRingPrepOptions());
    // Queues a prepare job; prepare mode must be on.
    void PushPrep(const PrepJob& job);

    u64 Published() const { return published.load(std::memory_order_acquire); }
    u64 PrepPushed() const { return prep_pushed; }
    u64 PrepPublished() const { return prep_published.load(std::memory_order_acquire); }
    u64 PrepDone() const { return prep_done.load(std::memory_order_acquire); }
    bool PrepOn() const { return prep_on.load(std::memory_order_acquire) != 0; }
    bool StealMode() const { return steal; }
    u32 ThreadCount() const { return thread_count; }

    struct Counters {
        std::atomic<u64> other_wait_cycles{0};
        std::atomic<u64> other_waits{0};
        std::atomic<u64> thread_busy_cycles{0};
        std::atomic<u64> stage_b_wait_cycles{0};
        std::atomic<u64> stage_b_waits{0};
        std::atomic<u64> thread_copies{0};
        std::atomic<u64> stage_b_copies{0};
        std::atomic<u64> other_copies{0};
        std::atomic<u64> stage_b_copy_cycles{0};
        std::atomic<u64> other_copy_cycles{0};
        std::atomic<u64> sleeps{0};
        std::atomic<u64> wakes{0};
        std::atomic<u64> prep_cycles{0};
        std::atomic<u64> prep_packets{0};
        std::atomic<u64> backlog_sum{0};
        std::atomic<u64> backlog_samples{0};
        std::atomic<u64> stage_b_prep_waits{0};
        std::atomic<u64> other_prep_waits{0};
        std::atomic<u64> stage_b_prep_runs{0};
        std::atomic<u64> other_prep_runs{0};
    };
    const Counters& Stats() const { return counters; }

  private:
    struct CopyJob {
        u64 address;
        const void* source;
        u8* destination;
        u64 length;
        u64 ring_offset;
    };
    static_assert(sizeof(CopyJob) == 40);
    struct alignas(64) Line {
        std::atomic<u64> value{0};
    };
    struct ReportState {
        u64 thread_copies = 0;
        u64 stage_b_copies = 0;
        u64 other_copies = 0;
        u64 thread_cycles = 0;
        u64 stage_b_cycles = 0;
        u64 other_cycles = 0;
        u64 sleeps = 0;
        u64 wakes = 0;
        u64 tsc = 0;
        u64 nanoseconds = 0;
    };

    void Run(std::stop_token stop, u32 index);
    void RunSteal(std::stop_token stop);
    // Prints the steal-mode rates; returns when the next report is due.
    u64 ReportSteal();
    // Whether copies [0, count) are finished, by thread in thread mode.
    bool ThreadsDone(u64 count) const;
    // Thread mode: the count of copies finished with all before them, and
    // the most copies below count one thread has still to finish.
    u64 ThreadsFinished() const;
    u64 ThreadsBehind(u64 count) const;
    // Steal mode: claims and runs one copy below limit; false when none.
    bool StealOne(u64 limit, std::atomic<u64>* copies, std::atomic<u64>* cycles);
    // Moves done over the finished slots that follow it.
    void AdvanceDone();
    // Claims and runs the next prepare job below limit; false when none.
    bool PrepOne(u64 limit);
    void WakeAll();

    Counters counters;
    // The pusher's fields, read at every push and commit, off the lines the
    // copy threads write.
    alignas(64) CopyFunction copy;
    void* user;
    std::unique_ptr<CopyJob[]> jobs;
    u64 pushed = 0;
    // Thread mode: pushes below this find their slot's copy finished.
    u64 free_below = JobSlots;
    std::atomic<u8> prep_on{0};
    u32 thread_count = 1;
    // The copy threads' spin before sleeping, and whether it was asked for.
    u32 spin_micros = 200;
    bool spin_set = false;
    alignas(64) std::atomic<u64> published{0};
    std::array<Line, 4> done_per_thread{};
    alignas(64) std::atomic<u32> wake_counter{0};
    std::atomic<u32> sleepers{0};
    bool steal = false;
    u64 wake_interval = 256;
    std::unique_ptr<std::atomic<u64>[]> done_flags;
    std::atomic<u64> claimed{0};
    std::atomic<u64> done{0};
    std::atomic<u64> last_wake_mark{0};
    std::atomic<u8> wake_pending{0};
    PrepFunction prepare = nullptr;
    std::unique_ptr<PrepJob[]> prep_jobs;
    u64 prep_pushed = 0;
    u64 prep_wake_interval = 1;
    u32 prep_spin = 20;
    std::atomic<u64> prep_published{0};
    std::atomic<u64> prep_done{0};
    std::atomic<u64> prep_claimed{0};
    std::atomic<u32> prep_waiters{0};
    ReportState report;
    std::array<std::jthread, 4> threads;
};

} // namespace Vulkan
