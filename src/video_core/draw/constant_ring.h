// The constant ring: one 32 MiB host-visible buffer into which stage A
// snapshots the small constant buffers and flat user-data buffers a draw
// reads, so that stage B binds what the guest held when the draw was posted.
// The ring copier (draw/constant_ring_copier.h) does those copies on threads of
// its own when asked.
//
// Ring positions only grow; a position's buffer offset is its low 25 bits.
// Allocation, pins and the free limit belong to the one allocating thread
// (the command processor's, or the thread running the current prepare job);
// the retire queue is written by stage B only and read by the allocator.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <utility>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/draw/constant_ring_copier.h"

namespace Shader {
struct Info;
} // namespace Shader

// The constant ring's counters, read by the frame statistics.
namespace ZarnStats {
// Allocations made and refused.
inline std::atomic<u64> fh3_ring_copies{0};
inline std::atomic<u64> fh3_ring_full{0};
// Bytes copied from guest memory.
inline std::atomic<u64> fh3_ring_bytes{0};
// Leaves read on the CPU for want of a ring binding, dropped, copied on the
// GPU.
inline std::atomic<u64> fh3_leaf_noring{0};
inline std::atomic<u64> fh3_leaf_dead{0};
inline std::atomic<u64> fh3_leaf_copies{0};
// Ring bindings compared with their source, and found differing.
inline std::atomic<u64> ring_verify_compared{0};
inline std::atomic<u64> ring_verify_differing{0};
} // namespace ZarnStats

namespace Vulkan {

class Instance;
class Scheduler;

// A buffer of a stage served from the constant ring.
struct RingBinding {
    // Offsets the binding has while its placement is pending, and when the
    // placement was declined.
    static constexpr u64 Pending = ~u64{0};
    static constexpr u64 Declined = ~u64{1};

    u32 index = 0;  // the buffer resource in the stage's Info
    u32 length = 0; // bytes
    u64 ring_offset = 0;
    u64 address = 0; // guest source; 0 for the stage's flat user-data buffer
};
static_assert(sizeof(RingBinding) == 24);

// One word of a flat buffer that only the GPU knows, copied on the GPU into
// the ring just before the draw.
struct LeafCopy {
    u64 destination = 0; // ring byte offset (flat-buffer relative until placed)
    u64 address = 0;
};
static_assert(sizeof(LeafCopy) == 16);

// The ring bindings and leaf copies one stage of the packet stage B is
// running carries; resource binding reads them. The pointers point into the
// packet.
struct RingTableEntry {
    const Shader::Info* info = nullptr;
    const RingBinding* bindings = nullptr;
    u32 binding_count = 0;
    const LeafCopy* leaves = nullptr;
    u32 leaf_count = 0;
};

// The Info's entry of a ring table, or null.
inline const RingTableEntry* FindRingEntry(const RingTableEntry* entries, u32 count,
                                           const Shader::Info* info) {
    for (u32 i = 0; i < count; ++i) {
        if (entries[i].info == info) return &entries[i];
    }
    return nullptr;
}

class alignas(64) ConstantRing {
  public:
    static constexpr u64 Size = 0x2000000;
    static constexpr u64 RetireEntries = 1024;

    // The buffer must be host-mapped; a device without such memory ends the
    // process.
    ConstantRing(const Instance& instance, Scheduler& scheduler);

    ConstantRing(const ConstantRing&) = delete;
    ConstantRing& operator=(const ConstantRing&) = delete;

    // A place for length bytes at a power-of-two alignment: (buffer offset,
    // true), or (0, false) with nothing changed when the GPU may still read
    // the bytes it would overwrite.
    std::pair<u64, bool> Allocate(u64 length, u64 alignment);
    // Keeps the bytes from position on alive while copies reuse them.
    void Pin(u64 position);
    // Stage B, after each packet: the packet's ring head and the render
    // scheduler's current tick.
    void NoteRetire(u64 head, u64 tick);

    u64 Head() const { return head; }
    // The ring position of the last successful allocation.
    u64 LastStart() const { return last_start; }
    u64 FreeLimit() const { return free_limit; }
    u8* Base() const { return base; }
    VideoCore::Buffer& GetBuffer() { return buffer; }

  private:
    struct PinEntry {
        u64 position;
        u64 head;
    };
    struct RetireEntry {
        u64 position;
        u64 tick;
    };
    u64 Limit();
    bool Retire(RetireEntry entry);

    std::deque<PinEntry> pins;
    Scheduler* scheduler;
    VideoCore::Buffer buffer;
    // The allocator's fields, read at every allocation, and the recording
    // thread's, written after every packet, on lines apart: sharing one, the
    // two threads would take it from each other at every draw.
    alignas(64) u8* base = nullptr;
    u64 head = 0;
    u64 last_start = 0;
    u64 free_limit = 0;
    alignas(64) u64 last_packet_head = 0;
    u64 last_packet_tick = 0;
    u64 last_retired_head = 0;
    std::array<RetireEntry, RetireEntries> retire{};
    std::atomic<u64> retire_written{0};
    alignas(64) std::atomic<u64> retire_read{0};
};

} // namespace Vulkan
