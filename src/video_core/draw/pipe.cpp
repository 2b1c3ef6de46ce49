#include "video_core/draw/pipe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include "common/futex.h"
#include "common/stats.h"
#include "common/assert.h"
#include "common/env.h"
#include "common/thread.h"
#include "video_core/draw/constant_ring_copier.h"

namespace Vulkan {

namespace {

constexpr u64 WindowMask = DrawPipe::RingBytes - 1;
// How much of the ring a commit asks for ahead of the next packet.
constexpr u64 PrefetchBytes = 2048;

void Store32(u8* at, u32 value) {
    std::memcpy(at, &value, 4);
}

void Store64(u8* at, u64 value) {
    std::memcpy(at, &value, 8);
}

u64 Load64(const u8* at) {
    u64 value;
    std::memcpy(&value, at, 8);
    return value;
}

u32 Load32(const u8* at) {
    u32 value;
    std::memcpy(&value, at, 4);
    return value;
}

u64 SteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Stage A's waits have no time-out; one that lasts 2 s says so once and
// goes on waiting.
template <typename Done> void WaitUntil(Done&& done, const char* what) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool reported = false;
    for (u32 spins = 0; !done(); ++spins) {
        if (spins < 4096) {
            _mm_pause();
            continue;
        }
        std::this_thread::yield();
        if (!reported && spins % 1024 == 0 && Clock::now() - start > std::chrono::seconds{2}) {
            std::fprintf(stderr, "Draw pipe: %s has waited for stage B for more than 2 s\n", what);
            reported = true;
        }
    }
}

// Whether this process may ask the kernel for a barrier on all its running
// threads; registered once.
bool ProcessBarrierAvailable() {
    static const bool available = [] {
        const long commands = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return available;
}

// A full barrier on every running thread of the process, ours included.
void ProcessBarrier() {
    const long result = ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    ASSERT_MSG(result == 0, "Draw pipe: the registered process barrier failed");
}

} // namespace

thread_local bool DrawPipe::on_stage_b = false;

DrawPipeOptions ReadDrawPipeOptions(u32 cpus) {
    DrawPipeOptions options;
    options.spin_us = cpus < 12 ? 50 : 200;
    const s64 spin = Common::EnvNumber("ZARN_PIPE_SPIN_US", options.spin_us);
    options.spin_us = spin <= 0 ? 0 : static_cast<u32>(std::min<s64>(spin, 1'000'000'000));
    options.site_stats = ZarnStats::frame_stats.set;
    options.step_profile = ZarnStats::stageb_profile.set;
    return options;
}

DrawPipe::DrawPipe(PacketFunction packet_function_, void* user_, IdleCallback idle_callback_,
                   const DrawPipeOptions& options_)
    : packet_function{packet_function_}, user{user_}, idle_callback{idle_callback_},
      process_barrier{ProcessBarrierAvailable()}, options{options_} {
    ring = static_cast<u8*>(std::aligned_alloc(PacketAlign, RingBytes));
    ASSERT_MSG(ring != nullptr, "Draw pipe: no memory for the ring");
    std::memset(ring, 0, RingBytes);
    thread = std::jthread{[this](std::stop_token stop) { Run(stop); }};
    // Thread-identity queries may ask for stage B's id as soon as we return.
    stage_b_thread_id.wait(0, std::memory_order_acquire);
}

DrawPipe::~DrawPipe() {
    if (ConsumerPosition() != write_position) {
        Drain(AmdGpu::DrainReason::Rasterizer, __LINE__, "~DrawPipe");
    }
    thread.request_stop();
    wake_counter.fetch_add(1, std::memory_order_acq_rel);
    Common::FutexWake(wake_counter);
    thread.join();
    std::free(ring);
}

u8* DrawPipe::Begin(u32 bytes, u32 kind) {
    ASSERT_MSG(bytes <= MaxPacketBytes, "Draw pipe packet of {:#x} bytes", bytes);
    const u64 offset = write_position & WindowMask;
    if (offset + bytes > RingBytes) {
        // The rest of this window is skipped; the next window starts where
        // stage B has left the ring's start behind.
        const u64 next = (write_position | WindowMask) + 1;
        if (next - seen_consumer > RingBytes) {
            Kick();
            WaitUntil(
                [&] {
                    seen_consumer = ConsumerPosition();
                    return next - seen_consumer <= RingBytes;
                },
                "a wrap");
        }
        Store32(ring + offset, 0);
        write_position = next;
        published_position.store(next, std::memory_order_release);
    }
    // Stage B's position only grows: what fitted behind the one last read
    // fits now, and its line is read again only when the ring looks full.
    const auto fits = [&] { return write_position + bytes - seen_consumer <= RingBytes; };
    if (!fits()) {
        seen_consumer = ConsumerPosition();
        if (!fits()) {
            Kick();
            WaitUntil(
                [&] {
                    seen_consumer = ConsumerPosition();
                    return fits();
                },
                "a packet on a full ring");
        }
    }
    open_packet_size = bytes;
    u8* packet = ring + (write_position & WindowMask);
    Store32(packet + SizeOffset, bytes);
    Store64(packet + CopySequenceOffset, CopySequenceUnset);
    Store32(packet + HeaderBytes, kind);
    return packet;
}

void DrawPipe::Commit(u32 payload_bytes) {
    u8* packet = ring + (write_position & WindowMask);
    Store32(packet + PayloadBytesOffset, payload_bytes);
    Store64(packet + CopySequenceOffset, CopySequenceAtCommit(packet));
    write_position += open_packet_size;
    // Store then load against the consumer's flag then re-check: both sides
    // sequentially consistent, or each may miss the other and the consumer
    // sleeps past the packet.
    published_position.exchange(write_position, std::memory_order_seq_cst);
    packets_posted.store(packets_posted.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    if (sleeping.load(std::memory_order_seq_cst) == 0 ||
        sleep_count.load(std::memory_order_seq_cst) == woken_sleep) {
        // Awake, or woken from this sleep and not yet past its flag: stage
        // B sees this publication and every earlier one.
        unwoken = 0;
    } else if (++unwoken >= WakeBatch || (unwoken == 1 && SleptLong())) {
        Wake();
    }
    // The next packet is mostly the size of this one, and its lines lie far
    // behind stage B: asked for now, they arrive while the next draw is
    // looked up instead of when it is written.
    const u64 next = write_position & WindowMask;
    const u64 ahead = std::min<u64>({open_packet_size, PrefetchBytes, RingBytes - next});
    for (u64 at = 0; at < ahead; at += 64)
        __builtin_prefetch(ring + next + at, 1);
}

bool DrawPipe::SleptLong() const {
    const u64 since = asleep_since_ns.load(std::memory_order_relaxed);
    return SteadyNs() - since >= u64{options.long_sleep_us} * 1000;
}

void DrawPipe::Idle() {
    idle_position.store(write_position, std::memory_order_relaxed);
}

void DrawPipe::Kick() {
    if (unwoken != 0) Wake();
}

void DrawPipe::Wake() {
    unwoken = 0;
    // Read before the counter moves: a sleep named here took its counter
    // value earlier, so this wake ends it.
    woken_sleep = sleep_count.load(std::memory_order_seq_cst);
    wakes.fetch_add(1, std::memory_order_relaxed);
    wake_sent_ns.store(SteadyNs(), std::memory_order_relaxed);
    wake_counter.fetch_add(1, std::memory_order_acq_rel);
    Common::FutexWake(wake_counter);
}

u64 DrawPipe::CopySequenceAtCommit(u8* packet) {
    if (ring_copier == nullptr) return 0;
    if (!ring_copier->PrepOn()) return ring_copier->Published();
    // The copies are pushed by the prepare jobs: stage B takes the count
    // published once the packet's job has run.
    Store64(packet + PrepareSequenceOffset, ring_copier->PrepPushed());
    return CopySequenceUnset;
}

void DrawPipe::WaitForCopies(const u8* packet) {
    if (ring_copier == nullptr) return;
    u64 copies = Load64(packet + CopySequenceOffset);
    if (ring_copier->PrepOn()) {
        ring_copier->WaitPrepared(Load64(packet + PrepareSequenceOffset), true);
        if (copies == CopySequenceUnset) copies = ring_copier->Published();
    }
    ring_copier->WaitDone(copies, true);
}

bool DrawPipe::Drain(u32 reason, u32 line, const char* site) {
    if (reason == AmdGpu::DrainReason::SubmissionEnd) Idle();
    if (ConsumerPosition() == write_position) return false;
    // Read before the wake: a stage B still asleep has its wake-up ahead of
    // all its work.
    const bool waking = StageBSleeping();
    Kick();
    const u32 index = reason < NumDrainReasons ? reason : AmdGpu::DrainReason::Rasterizer;
    const u64 start = __rdtsc();
    WaitDrained(site, waking);
    const u64 cycles = __rdtsc() - start;
    drains.fetch_add(1, std::memory_order_relaxed);
    drain_cycles.fetch_add(cycles, std::memory_order_relaxed);
    drains_per_reason[index].fetch_add(1, std::memory_order_relaxed);
    drain_cycles_per_reason[index].fetch_add(cycles, std::memory_order_relaxed);
    if (options.site_stats) {
        std::scoped_lock lock{site_mutex};
        SiteCount& count = drain_sites[site][line];
        ++count.count;
        count.cycles += cycles;
    }
    return true;
}

void DrawPipe::WaitDrained(const char* site, bool waking) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // As stage B's own spin: no longer than this thread takes to be woken.
    // A stage B that has yet to wake takes about that long before it even
    // starts: a spin then only burns the core it needs, so this sleeps at
    // once.
    const u64 budget = waking ? 0 : std::min(drain_spin.BudgetNs(), drain_handoff.BudgetNs());
    const auto deadline = start + std::chrono::nanoseconds{budget};
    const auto drained = [&] {
        return consumer_position.load(std::memory_order_seq_cst) == write_position;
    };
    bool slept = false;
    for (u32 spins = 1; !drained(); ++spins) {
        _mm_pause();
        if (spins % 32 != 0 || Clock::now() < deadline) continue;
        // Either stage B sees the target after its store and moves the
        // counter read before the check, or the check sees its store. A
        // bare futex: a condition variable's mutex comes back marked
        // contended from every wait, and its unlock then costs a system call
        // that wakes nobody.
        drain_target.store(write_position, std::memory_order_seq_cst);
        // The process barrier costs 20 to 40 us with our threads running:
        // the first sleep goes without it. Stage B then sees the target at
        // its next packet unless its load passed this store, a window of a
        // few stores; such a missed wake ends at the short time-out, after
        // which the barrier closes the window for good.
        bool unbarriered = process_barrier;
        bool reported = false;
        for (;;) {
            const u32 seen = drain_wake.load(std::memory_order_seq_cst);
            if (drained()) break;
            slept = true;
            if (unbarriered) {
                Common::FutexWaitFor(drain_wake, seen, std::chrono::microseconds{200});
                if (drain_wake.load(std::memory_order_seq_cst) == seen) {
                    ProcessBarrier();
                    unbarriered = false;
                }
                continue;
            }
            Common::FutexWaitFor(drain_wake, seen, std::chrono::seconds{2});
            if (!reported && !drained() && Clock::now() - start > std::chrono::seconds{2}) {
                std::fprintf(stderr, "Draw pipe: %s has waited for stage B for more than 2 s\n",
                             site);
                reported = true;
            }
        }
        drain_target.store(0, std::memory_order_relaxed);
        if (slept) drain_handoff.Woken(SteadyNs() - drain_woken_ns.load(std::memory_order_relaxed));
        break;
    }
    // A wait that began with stage B's wake-up says nothing of how long an
    // awake stage B takes to finish.
    if (waking) return;
    drain_spin.Waited(static_cast<u64>(std::chrono::nanoseconds{Clock::now() - start}.count()),
                      slept);
}

void DrawPipe::Consumed(u64 position) {
    u64 target;
    if (process_barrier) {
        // A fence here would wait at every packet for the packet's stores,
        // most of them to lines other cores hold. A sleeping drain stores
        // its target and then has the kernel put a barrier on this thread:
        // either this load comes after that barrier and sees the target, or
        // the store before it was visible when the drain looks.
        consumer_position.store(position, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        target = drain_target.load(std::memory_order_relaxed);
    } else {
        consumer_position.store(position, std::memory_order_seq_cst);
        target = drain_target.load(std::memory_order_seq_cst);
    }
    // Positions only grow, and a drain's target is past stage B's position
    // when it is set, so 0 never names one.
    if (target != 0 && position >= target) {
        drain_woken_ns.store(SteadyNs(), std::memory_order_relaxed);
        drain_wake.fetch_add(1, std::memory_order_seq_cst);
        Common::FutexWake(drain_wake);
    }
}

u64 DrawPipe::DrainsFor(u32 reason) const {
    return drains_per_reason[reason < NumDrainReasons ? reason : AmdGpu::DrainReason::Rasterizer]
        .load(std::memory_order_relaxed);
}

u64 DrawPipe::DrainCyclesFor(u32 reason) const {
    return drain_cycles_per_reason[reason < NumDrainReasons ? reason
                                                            : AmdGpu::DrainReason::Rasterizer]
        .load(std::memory_order_relaxed);
}

std::map<const char*, std::map<u32, DrawPipe::SiteCount>> DrawPipe::DrainSites() const {
    std::scoped_lock lock{site_mutex};
    return drain_sites;
}

bool DrawPipe::WaitForPacket(u64 position, std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    if (published_position.load(std::memory_order_acquire) != position) return true;
    const auto start = Clock::now();
    // A spin longer than a sleep's hand-off cannot pay: past it, sleeping
    // and being woken costs stage B no more than spinning on would.
    const u64 budget = std::min(packet_spin.BudgetNs(), handoff.BudgetNs());
    const auto deadline = start + std::chrono::nanoseconds{budget};
    bool slept = false;
    bool woken = false;
    const auto idle = [&] { return idle_position.load(std::memory_order_relaxed) == position; };
    for (u32 spins = idle() ? 0 : 1; published_position.load(std::memory_order_acquire) == position;
         ++spins) {
        if (stop.stop_requested()) return false;
        if (spins != 0) {
            _mm_pause();
            if (spins % 32 != 0 || (Clock::now() < deadline && !idle())) continue;
        }
        // Past the deadline: sleep until a publication wakes us. Either the
        // publisher sees the flag and wakes us, or the re-check below sees
        // its publication.
        const u32 seen = wake_counter.load(std::memory_order_acquire);
        asleep_since_ns.store(SteadyNs(), std::memory_order_relaxed);
        sleep_count.fetch_add(1, std::memory_order_seq_cst);
        sleeping.exchange(1, std::memory_order_seq_cst);
        if (published_position.load(std::memory_order_seq_cst) == position &&
            !stop.stop_requested()) {
            // A wake that came in early returns at once; a spurious return
            // finds the counter unchanged and sleeps again.
            while (wake_counter.load(std::memory_order_acquire) == seen)
                Common::FutexWait(wake_counter, seen);
            slept = true;
            woken = true;
        }
        sleeping.exchange(0, std::memory_order_seq_cst);
    }
    const u64 now = SteadyNs();
    if (woken) handoff.Woken(now - wake_sent_ns.load(std::memory_order_relaxed));
    packet_spin.Waited(static_cast<u64>(std::chrono::nanoseconds{Clock::now() - start}.count()),
                       slept);
    return true;
}

void DrawPipe::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("zarn:DrawRec");
    on_stage_b = true;
    stage_b_thread_id.store(static_cast<u32>(::syscall(SYS_gettid)), std::memory_order_release);
    stage_b_thread_id.notify_all();
    u64 position = 0;
    // The published position as last read: stage A moves it at every
    // commit, so each read takes its line from stage A's core, and a stage
    // B behind stage A runs the packets before it without one.
    u64 published = 0;
    // Where the ring has been asked for up to.
    u64 prefetched = 0;
    for (;;) {
        if (position == published) {
            if (!WaitForPacket(position, stop)) return;
            published = published_position.load(std::memory_order_acquire);
        }
        const u8* packet = ring + (position & WindowMask);
        const u32 size = Load32(packet + SizeOffset);
        if (size == 0) {
            position = (position | WindowMask) + 1;
            Consumed(position);
            continue;
        }
        const u64 end = position + size;
        // A packet's lines were written on stage A's core, and its records
        // are found one from another's counts: asked for together, they
        // cross at once instead of one after another. The packets published
        // behind it cross while it runs.
        const u64 ahead = std::min({published, end + PrefetchBytes, (end | WindowMask) + 1});
        for (u64 at = std::max(prefetched, position + 64); at < ahead; at += 64)
            _mm_prefetch(reinterpret_cast<const char*>(ring + (at & WindowMask)), _MM_HINT_T0);
        prefetched = std::max(prefetched, ahead);
        WaitForCopies(packet);
        current_packet_end.store(end, std::memory_order_relaxed);
        const u64 start = __rdtsc();
        packet_function(user, packet + HeaderBytes, Load32(packet + PayloadBytesOffset));
        // Stage B alone writes the count: a locked add would only wait for
        // the packet's stores to drain.
        busy_cycles.store(busy_cycles.load(std::memory_order_relaxed) + (__rdtsc() - start),
                          std::memory_order_relaxed);
        if (idle_callback != nullptr && end == published) {
            published = published_position.load(std::memory_order_acquire);
            if (published == end) idle_callback(user);
        }
        position = end;
        Consumed(position);
    }
}

} // namespace Vulkan
