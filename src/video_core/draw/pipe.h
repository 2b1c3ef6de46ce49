// The draw pipe: a 16 MiB single-producer, single-consumer ring of packets
// between the command processor's thread (stage A), which posts them, and
// its own thread "zarn:DrawRec" (stage B), which runs each one in order
// through the packet function.
//
// Positions are byte counts that only grow; a position's offset in the ring
// is its low 24 bits. Each 16 MiB range of positions is a window, and no
// packet crosses a window's end: one that does not fit in the rest of a
// window leaves a 0 size there (a wrap marker) and starts the next window.
//
// Only stage A may call Begin, Commit and Drain; only stage B writes the
// consumer position and the current packet end. The counters may be read
// from any thread.
// Stage A's waits on stage B have no time-out: one that lasts 2 s prints a
// line once on standard error and goes on waiting.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "common/adaptive_spin.h"
#include "common/types.h"
#include "amdgpu/pm4_opcodes.h"

namespace Vulkan {

class RingCopier;

struct DrawPipeOptions {
    // ZARN_PIPE_SPIN_US: the most microseconds stage B spins on an empty
    // ring, and stage A on a drain, before sleeping (each learns a shorter
    // spin from its own waits, and stage B spins no longer than it takes
    // to be woken); 0 sleeps at the first clock check.
    u32 spin_us = 200;
    // ZARN_FRAME_STATS set: drains are also counted per call site.
    bool site_stats = false;
    // ZARN_STAGEB_PROFILE set, whatever its value: the steps of posting and
    // running packets are timed into the step profile.
    bool step_profile = false;
    // A stage B asleep this many microseconds is woken by the first packet
    // published for it: its work then overlaps stage A's from the start of
    // a submission. One that fell asleep more recently, between the draws
    // of a busy stream, waits for a batch.
    u32 long_sleep_us = 1000;
};

// The spin time reads ZARN_PIPE_SPIN_US (decimal; 0 or less gives 0), else
// 50 microseconds below 12 CPUs and 200 from 12 on.
[[nodiscard]] DrawPipeOptions ReadDrawPipeOptions(u32 cpus);

class alignas(64) DrawPipe {
  public:
    static constexpr u64 RingBytes = u64{16} << 20;
    static constexpr u32 MaxPacketBytes = 0x400000;
    static constexpr u32 PacketAlign = 64;
    // The header every packet starts with; the payload begins at the kind.
    static constexpr u32 SizeOffset = 0;
    static constexpr u32 PayloadBytesOffset = 4;
    static constexpr u32 CopySequenceOffset = 8;
    static constexpr u32 PrepareSequenceOffset = 16;
    static constexpr u32 HeaderBytes = 24;
    static constexpr u64 CopySequenceUnset = ~u64{0};
    // Packets a stage B that fell asleep lately may be left behind before a
    // commit wakes it: a wake is a system call on stage A that costs more
    // than posting a draw, and a stage B that sleeps is ahead of the work.
    static constexpr u32 WakeBatch = 16;

    enum Kind : u32 {
        KindDraw = 0,
        KindFunction = 1,
        KindDispatch = 2,
        KindEmptyDraw = 3,
        KindIndirectDraw = 4,
        KindIndirectDispatch = 5,
    };

    // A drain gives its reason from the opcode table's AmdGpu::DrainReason.
    static constexpr u32 NumDrainReasons = AmdGpu::DrainReason::Count;

    // Runs one packet on stage B; the payload starts at the kind field.
    using PacketFunction = void (*)(void* user, const u8* payload, u32 payload_bytes);
    // Called on stage B after a packet that left the ring empty.
    using IdleCallback = void (*)(void* user);

    // Allocates the zeroed ring and starts stage B; returns once stage B
    // knows its thread id.
    DrawPipe(PacketFunction packet_function, void* user, IdleCallback idle_callback,
             const DrawPipeOptions& options = {});
    // Waits until stage B has run every packet (a drain for the rasterizer),
    // then stops and joins it.
    ~DrawPipe();

    DrawPipe(const DrawPipe&) = delete;
    DrawPipe& operator=(const DrawPipe&) = delete;

    // Reserves a packet of `bytes` (a multiple of 64, at most 4 MiB: more
    // ends the process) at the write position, waiting while the ring is
    // full, and writes its size, an unset copy sequence and the kind.
    // Returns the packet's first byte; the caller writes from offset 24 on.
    u8* Begin(u32 bytes, u32 kind);
    // Publishes the packet Begin opened, with the bytes written from offset
    // 24 on. A sleeping stage B is woken by the first packet after a long
    // sleep, else once WakeBatch packets wait for it; fewer wait for Kick, a
    // drain or a full ring.
    void Commit(u32 payload_bytes);
    // Wakes a sleeping stage B for the packets published since it slept.
    // Stage A calls it before it stops posting for a while (at the end of
    // a turn of its command walk), so that no packet waits for the next one.
    void Kick();
    // Tells stage B that nothing more is posted until the guest's next
    // submission: once it has run what was published, it sleeps without
    // spinning. A drain for the end of a submission says so too.
    void Idle();
    // Waits until stage B has run every published packet. Returns false,
    // counting nothing, when it already had.
    bool Drain(u32 reason, u32 line, const char* site);

    // The copier whose copies stage B waits for before each packet; set
    // before the first packet is posted.
    void SetRingCopier(RingCopier* copier) { ring_copier = copier; }
    RingCopier* GetRingCopier() const { return ring_copier; }

    // Stage A's next free position.
    u64 WritePosition() const { return write_position; }
    // The end of the last complete packet.
    u64 PublishedPosition() const { return published_position.load(std::memory_order_acquire); }
    // The position of the next packet stage B will run.
    u64 ConsumerPosition() const { return consumer_position.load(std::memory_order_acquire); }
    // The position after the packet stage B is running.
    u64 CurrentPacketEnd() const { return current_packet_end.load(std::memory_order_relaxed); }
    u32 StageBThreadId() const { return stage_b_thread_id.load(std::memory_order_acquire); }

    u64 PacketsPosted() const { return packets_posted.load(std::memory_order_relaxed); }
    // Times stage A woke a sleeping stage B: at most once for each time it
    // went to sleep.
    u64 Wakes() const { return wakes.load(std::memory_order_relaxed); }
    // Times stage B went to sleep on an empty ring.
    u64 Sleeps() const { return sleep_count.load(std::memory_order_relaxed); }
    // Whether stage B sleeps (or is about to) on an empty ring.
    bool StageBSleeping() const { return sleeping.load(std::memory_order_acquire) == 1; }
    u64 Drains() const { return drains.load(std::memory_order_relaxed); }
    u64 DrainCycles() const { return drain_cycles.load(std::memory_order_relaxed); }
    u64 DrainsFor(u32 reason) const;
    u64 DrainCyclesFor(u32 reason) const;
    u64 BusyCycles() const { return busy_cycles.load(std::memory_order_relaxed); }
    // Drains and cycles by call site (name, line), with site statistics on.
    struct SiteCount {
        u64 count = 0;
        u64 cycles = 0;
    };
    std::map<const char*, std::map<u32, SiteCount>> DrainSites() const;

    // True on the stage-B thread of any pipe.
    static thread_local bool on_stage_b;

  private:
    void Run(std::stop_token stop);
    // Stage B's wait for an empty ring to receive a packet at `position`;
    // false when a stop was asked for.
    bool WaitForPacket(u64 position, std::stop_token& stop);
    // Stage A's wait for stage B to reach the write position: a learnt spin,
    // then a sleep stage B's Consumed ends; no spin when stage B was asleep
    // as the drain began (`waking`).
    void WaitDrained(const char* site, bool waking);
    // Stage B's store of the consumer position, waking a sleeping drain.
    void Consumed(u64 position);
    // Stage A's wake of a sleeping stage B.
    void Wake();
    // Whether stage B has slept long enough that a first packet wakes it.
    bool SleptLong() const;
    // The copy sequence a packet published now must wait for.
    u64 CopySequenceAtCommit(u8* packet);
    // Stage B's wait for the copies the packet needs.
    void WaitForCopies(const u8* packet);

    // Stage A's own fields first, on lines stage B never writes: posting a
    // packet then touches no line the other side dirtied since the last one
    // but the positions it has to read.
    RingCopier* ring_copier = nullptr;
    PacketFunction packet_function;
    void* user;
    IdleCallback idle_callback;
    u8* ring = nullptr;
    // The kernel can put a barrier on stage B for a sleeping drain, which
    // spares stage B a fence after every packet.
    const bool process_barrier;
    // Stage B reads the fields above at every packet: the ones stage A
    // writes at every packet start a line, or each publication takes the
    // line from stage B and the next packet's read takes it back.
    alignas(64) u64 write_position = 0;
    // The consumer position stage A last read: a packet that fits behind it
    // fits, and only one that does not reads stage B's line again.
    u64 seen_consumer = 0;
    u32 open_packet_size = 0;
    // Stage A's count of packets published to a sleeping stage B without a
    // wake.
    u32 unwoken = 0;
    // The sleep of stage B that stage A last woke (0 before any): a stage B
    // woken but not yet running sees every packet published meanwhile, and
    // another wake would only cost stage A a system call per packet.
    u64 woken_sleep = 0;
    // Written by stage A alone (a plain add, not a locked one), read by
    // anyone.
    std::atomic<u64> packets_posted{0};
    DrawPipeOptions options;
    // Stage B's spin on an empty ring; stage A's on a drain. A drain waits
    // for stage B's own work, which a sleep does not delay by more than its
    // wake-up: its spin is kept to about the cost of that sleep.
    static constexpr u32 DrainSpinUs = 20;
    Common::AdaptiveSpin drain_spin{u64{std::min(options.spin_us, DrainSpinUs)} * 1000};
    // A sleeping drain's wake-ups, timed from stage B's notify.
    Common::HandoffCost drain_handoff{u64{std::min(options.spin_us, DrainSpinUs)} * 1000,
                                      u64{std::min(options.spin_us, DrainSpinUs)} * 1000};
    std::array<std::atomic<u64>, NumDrainReasons> drains_per_reason{};
    std::array<std::atomic<u64>, NumDrainReasons> drain_cycles_per_reason{};
    std::atomic<u64> wakes{0};
    std::atomic<u64> drains{0};
    std::atomic<u64> drain_cycles{0};
    mutable std::mutex site_mutex;
    std::map<const char*, std::map<u32, SiteCount>> drain_sites;
    // Stage B's own writes, on lines of their own.
    alignas(64) std::atomic<u64> current_packet_end{0};
    std::atomic<u64> busy_cycles{0};
    Common::AdaptiveSpin packet_spin{u64{options.spin_us} * 1000};
    // Stage B's wake-ups, timed from stage A's wake: its spin on an empty
    // ring lasts at most about one. Until the first is seen, a drain's spin.
    Common::HandoffCost handoff{u64{std::min(options.spin_us, DrainSpinUs)} * 1000,
                                u64{options.spin_us} * 1000};
    alignas(64) std::atomic<u64> published_position{0};
    alignas(64) std::atomic<u64> consumer_position{0};
    // Stage A's write position when it last said it was idle: a packet
    // there waits for the guest's next submission, far longer than any spin.
    alignas(64) std::atomic<u64> idle_position{~u64{0}};
    alignas(64) std::atomic<u32> wake_counter{0};
    std::atomic<u8> sleeping{0};
    // When stage A last woke stage B, in steady-clock nanoseconds.
    std::atomic<u64> wake_sent_ns{0};
    // When stage B last woke a sleeping drain, in steady-clock nanoseconds.
    std::atomic<u64> drain_woken_ns{0};
    // When stage B last went to sleep, in steady-clock nanoseconds.
    std::atomic<u64> asleep_since_ns{0};
    // Stage B's sleeps so far; the count names each one.
    std::atomic<u64> sleep_count{0};
    // The position a sleeping drain waits for; 0 when none sleeps.
    std::atomic<u64> drain_target{0};
    // Moved by stage B when it reaches a sleeping drain's target.
    std::atomic<u32> drain_wake{0};
    std::atomic<u32> stage_b_thread_id{0};
    std::jthread thread;
};

} // namespace Vulkan
