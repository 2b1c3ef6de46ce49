// What the graphics and compute walkers share: semaphores, register and
// memory waits, Rewind and the checks of indirect buffers. Each wait is a
// turn the walker repeats, suspending its task between turns, so that one
// body serves both walkers' coroutines.
#include <cstdio>
#include <thread>

#include "amdgpu/liverpool_internal.h"

namespace AmdGpu {

using namespace Detail;

bool PM4CmdWaitRegMem::TestValue(u32 function, u32 value, u32 mask, u32 reference) {
    const u32 v = value & mask;
    switch (function) {
    case 0:
        return true;
    case 1:
        return v < reference;
    case 2:
        return v <= reference;
    case 3:
        return v == reference;
    case 4:
        return v != reference;
    case 5:
        return v >= reference;
    case 6:
        return v > reference;
    default:
        // A reserved function never holds back the queue.
        CP_REFUSE_ONCE(function, "WaitRegMem function {} is reserved; the wait holds", function);
        return true;
    }
}

bool Liverpool::CheckIndirectBuffer(const PacketView& p, u32 depth, const char* what,
                                    std::span<const u32>& span) const {
    const u64 address = p.Addr48(1, 2);
    const u32 size = p[3] & 0xFFFFF;
    // Real hardware chains a few levels; a deeper chain is a loop. The child
    // runs at depth + 1.
    if (depth >= MaxIndirectDepth) {
        LOG_ERROR(Render, "{} nested deeper than {} levels; dropped", what, MaxIndirectDepth);
        return false;
    }
    const u32* words = GuestDwords(address, size, what);
    if (!words) return false;
    span = {words, size};
    return true;
}

const u32* Liverpool::GuestDwords(u64 address, u32 dwords, const char* what) const {
    if (!CheckMapped(address, u64{dwords} * 4, what)) return nullptr;
    // Packets are read as dwords: a buffer that starts inside one is no
    // stream the guest could have meant, and reading it would be misaligned.
    if (address % 4 != 0) {
        LOG_ERROR(Render, "{} at {:#x} is not dword aligned; refused", what, address);
        return nullptr;
    }
    // Nothing of an empty buffer is read.
    if (dwords == 0) return reinterpret_cast<const u32*>(address);
    const void* view = memory.ReadView(address, u64{dwords} * 4);
    if (!view) {
        LOG_ERROR(Render, "{} at {:#x} (+{:#x}) cannot be read in one piece; refused", what,
                  address, u64{dwords} * 4);
    }
    return static_cast<const u32*>(view);
}

std::span<const u32> Liverpool::SubmittedSpan(std::span<const u32> span, const char* what) const {
    const u32* words =
        GuestDwords(reinterpret_cast<u64>(span.data()), static_cast<u32>(span.size()), what);
    if (!words) return {};
    return {words, span.size()};
}

Liverpool::SemaphoreOp Liverpool::BeginSemaphore(const PacketView& p) {
    if (rasterizer) rasterizer->RingDedupClear();
    SemaphoreOp op;
    op.address = (p[1] & ~7u) | (u64(p[2] & 0xFF) << 32);
    if (!CheckMapped(op.address, 8, "MemSemaphore")) return op;
    op.mapped = true;
    if ((p[2] >> 29) != 6) {
        op.waits = true;
        return op;
    }
    // Copies still queued for the constant ring may read the semaphore's
    // bytes: they take them before the signal changes them.
    if (rasterizer) rasterizer->WaitRingCopier();
    u64 count = 0;
    if (((p[2] >> 20) & 1) == 0 && !ReadGuest(op.address, &count, 8, "MemSemaphore")) return op;
    StoreSemaphore(op.address, ((p[2] >> 20) & 1) ? 1 : count + 1);
    return op;
}

// A word that can no longer be read ends the wait: it was refused.
bool Liverpool::TakeSemaphore(u64 address) {
    u64 count = 0;
    if (!ReadGuest(address, &count, 8, "MemSemaphore")) return true;
    if (count == 0) return false;
    StoreSemaphore(address, count - 1);
    return true;
}

void Liverpool::StoreSemaphore(u64 address, u64 value) const {
    StoreGuest(address, &value, 8, "MemSemaphore");
}

bool Liverpool::BeginRewind() {
    if (!rasterizer) return false;
    rasterizer->RingDedupClear();
    return true;
}

// The valid bit is polled in the packet itself, which the guest rewrites. A
// Rewind cut to its header has no bit to wait for: refused.
bool Liverpool::RewindValid(const PacketView& p) {
    if (p.length < 2) [[unlikely]] {
        LOG_ERROR(Render, "Rewind without its control dword; refused");
        return true;
    }
    return (*reinterpret_cast<const volatile u32*>(p.words + 1) >> 31) != 0;
}

void Liverpool::SetVideoOutPort(VideoOutLabels* port) {
    VideoOutLabels* previous = video_out_port.exchange(port);
    if (!previous || previous == port) return;
    // A wait on the previous port sees it gone once woken.
    while (in_vo_wait.load()) {
        previous->Wake();
        std::this_thread::yield();
    }
}

bool Liverpool::WaitVideoOutLabel(const PacketView& p) {
    // Marked before the port is read: whoever replaces the port then sees
    // the mark and waits until this ends (both sequentially consistent).
    in_vo_wait.store(true);
    struct Unmark {
        std::atomic<bool>& mark;
        ~Unmark() { mark.store(false, std::memory_order_release); }
    } unmark{in_vo_wait};
    VideoOutLabels* port = video_out_port.load();
    if (!port) return false;
    const PM4CmdWaitRegMem packet{p};
    if (p.length < 7 || !packet.IsMemory() || packet.Address() < port->FirstLabel() ||
        packet.Address() > port->LastLabel()) {
        return false;
    }
    {
        // With compute work pending the thread must go on serving it.
        std::scoped_lock lock{queues[0].lock};
        if (pending_submissions.load() != queues[0].tasks.size()) return false;
    }
    const auto holds = [&] {
        u32 value = 0;
        return !ReadWaitValue(p, value) ||
               PM4CmdWaitRegMem::TestValue(packet.Function(), value, packet.Mask(),
                                           packet.Reference());
    };
    ++vo_label_waits;
    const bool free = holds();
    vo_labels_free += free;
    if (!free || !options.vo_skip_drain) {
        if (options.vo_wait_stats && vo_label_waits % 256 == 0) {
            std::printf("VO label waits: %llu, %llu already free\n",
                        static_cast<unsigned long long>(vo_label_waits),
                        static_cast<unsigned long long>(vo_labels_free));
        }
        if (rasterizer)
            rasterizer->DrainDrawPipe(DrainReason::For(PM4ItOpcode::WaitRegMem), __LINE__,
                                      "ProcessGraphics");
        // Host commands go on running meanwhile: a CPU flip queued behind
        // this wait may be what releases the label. A stop, or the port
        // going, leaves the packet to the ordinary wait.
        const std::stop_token stop = cp_thread.get_stop_token();
        bool held = false;
        bool left = false;
        while (!held && !left) {
            port->WaitVoLabel([&] {
                held = holds();
                left =
                    stop.stop_requested() || video_out_port.load(std::memory_order_acquire) != port;
                return held || left || pending_commands.load() != 0;
            });
            if (!held && !left) RunHostCommands();
        }
        return held;
    }
    return true;
}

Liverpool::RegMemWait Liverpool::BeginWaitRegMem(const PacketView& p, bool graphics) {
    if (rasterizer) rasterizer->RingDedupClear();
    RegMemWait wait{
        .words = PacketWords<7>(p), .name = graphics ? "gfx" : "compute", .graphics = graphics};
    const PM4CmdWaitRegMem packet{wait.Packet()};
    if (!graphics && packet.Engine() != 0) [[unlikely]] {
        // The compute queues have one engine: the wait is its own.
        CP_REFUSE_ONCE(packet.Engine(),
                       "Compute WaitRegMem engine {} is not supported; run on "
                       "the queue",
                       packet.Engine());
    }
    // A fence posted in draw order answers for the value it will leave.
    if (graphics && packet.IsMemory() && !OptimizationDisabled(PendingFenceShortcutBit)) {
        u32 pending = 0;
        if (PendingFenceValue(packet.Address(), pending) &&
            PM4CmdWaitRegMem::TestValue(packet.Function(), pending, packet.Mask(),
                                        packet.Reference())) {
            wait.done = true;
            return wait;
        }
    }
    wait.start = SteadyNs();
    return wait;
}

bool Liverpool::PollWaitRegMem(RegMemWait& wait) {
    if (wait.done) return true;
    const PacketView p = wait.Packet();
    const PM4CmdWaitRegMem packet{p};
    const auto holds = [&] {
        // An unreadable address ends the wait: it was refused.
        u32 value = 0;
        return !ReadWaitValue(p, value) ||
               PM4CmdWaitRegMem::TestValue(packet.Function(), value, packet.Mask(),
                                           packet.Reference());
    };
    if (holds()) return true;
    // One drain per turn: a pipe that does not empty cannot keep the thread
    // from the other queues.
    if (wait.graphics && rasterizer &&
        rasterizer->PublishedSequence() != rasterizer->CompletedSequence()) {
        rasterizer->DrainDrawPipe(DrainReason::For(PM4ItOpcode::WaitRegMem), __LINE__,
                                  "ProcessGraphics");
        if (holds()) return true;
    }
    if (!wait.reported && SteadyNs() - wait.start > StuckWaitNs) {
        ReportStuckWait(wait.name, p);
        wait.reported = true;
    }
    return false;
}

bool Liverpool::ReadWaitValue(const PacketView& packet, u32& value) const {
    const PM4CmdWaitRegMem wait{packet};
    if (wait.IsMemory()) {
        return ReadGuest(wait.Address(), &value, 4, "WaitRegMem address");
    }
    if (wait.RegOffset() >= NumRegs) {
        LOG_ERROR(Render, "WaitRegMem register {:#x} lies outside the register file; refused",
                  wait.RegOffset());
        return false;
    }
    value = regs[wait.RegOffset()];
    return true;
}

void Liverpool::ReportStuckWait(const char* name, const PacketView& packet) {
    const PM4CmdWaitRegMem wait{packet};
    u32 now = 0;
    ReadWaitValue(packet, now);
    u32 pending = 0;
    const bool has_pending = wait.IsMemory() && PendingFenceValue(wait.Address(), pending);
    std::size_t gfx_tasks;
    {
        std::scoped_lock lock{queues[0].lock};
        gfx_tasks = queues[0].tasks.size();
    }
    std::printf(
        "fh3: %s WaitRegMem stuck 2 s: %s 0x%llx function %u ref 0x%x mask 0x%x, now 0x%x, "
        "pending fence %s0x%x; %u submits queued (gfx %zu)",
        name, wait.IsMemory() ? "memory" : "register",
        static_cast<unsigned long long>(wait.IsMemory() ? wait.Address() : wait.RegOffset()),
        wait.Function(), wait.Reference(), wait.Mask(), now, has_pending ? "" : "none ",
        has_pending ? pending : 0u, pending_submissions.load(), gfx_tasks);
    if (rasterizer) {
        const SchedulerStatus sched = rasterizer->GetSchedulerStatus();
        std::printf("; draw pipe %s, tick %llu (previous %s), deferred signals %llu issued %llu "
                    "done, %zu chunks queued",
                    rasterizer->PublishedSequence() != rasterizer->CompletedSequence() ? "busy"
                                                                                       : "idle",
                    static_cast<unsigned long long>(sched.tick),
                    sched.tick >= 2 && sched.previous_done ? "done" : "not done",
                    static_cast<unsigned long long>(sched.deferred_issued),
                    static_cast<unsigned long long>(sched.deferred_done), sched.chunks_queued);
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace AmdGpu
