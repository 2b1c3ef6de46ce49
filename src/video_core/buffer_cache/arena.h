// The 1 TiB guest space laid over arena buffers: guest byte a lives at offset
// a - base of the arena that covers it. Arenas cover power-of-two slots of the
// space; a request across two slots is served by an arena merged over both,
// one per seam, which takes the two slots back whenever a later merge over a
// neighbouring seam took one of them.
// Residency is kept per block (16 KiB or the device's alignment), with one
// page-table entry per block holding the block's GPU address in its arena.
//
// ArenaSpace is the bookkeeping: the slot table, the resident block runs and
// the page-table entries, device-free. What an arena is on the device comes
// from an ArenaBackend (imported host memory, plain allocations, or sparse
// binding); what must be recorded in GPU order goes to an ArenaSink. Both are
// called with the space's mutex held.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/region_bits.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {
struct SubmitInfo;
}

namespace VideoCore {

class Buffer;

struct ArenaGeometry {
    u32 arena_shift = 30;
    u32 block_shift = 14;

    u64 ArenaSize() const { return u64{1} << arena_shift; }
    u64 NumArenas() const { return GuestAddressEnd >> arena_shift; }
    u64 BlockSize() const { return u64{1} << block_shift; }
    u32 ArenaBlockShift() const { return arena_shift - block_shift; }
    u64 BlocksPerArena() const { return u64{1} << ArenaBlockShift(); }
    u64 NumBlocks() const { return GuestAddressEnd >> block_shift; }
};

// 32 (4 GiB) while the device's buffers reach twice the arena, down to 30.
u32 ArenaShiftFor(u64 max_buffer_size);
// log2 of max(alignment, 16 KiB) rounded up to a multiple of the alignment;
// empty when that is not a power of two.
std::optional<u32> BlockShiftFor(u64 alignment);

// Blocks [begin, end) backed by memory from block `offset` of it on.
struct Backing {
    u64 begin = 0;
    u64 end = 0;
    vk::DeviceMemory memory;
    u64 offset = 0;
};

// Sorted, non-overlapping backings; touching ones with the same memory and
// continuous offsets are one.
class BackingList {
  public:
    void Add(Backing backing);
    // Index of the first backing ending above the block.
    std::size_t FirstEndingAbove(u64 block) const;
    const std::vector<Backing>& Items() const { return items; }

  private:
    std::vector<Backing> items;
};

struct Arena {
    u64 base = 0;
    u64 size = 0;
    vk::Buffer handle;
    u64 device_address = 0;
    // The cache's buffer object over it; null for backends without one.
    Buffer* buffer = nullptr;
};

class ArenaBackend {
  public:
    enum class Kind : u8 { Import, Plain, Sparse };

    virtual ~ArenaBackend() = default;
    virtual Kind GetKind() const = 0;
    // The largest arena the backend can make; merges beyond it are refused.
    virtual u64 MaxArenaSize() const = 0;
    // Fills in handle, device address and buffer of a new arena; false, with
    // nothing made, when the device refuses it.
    virtual bool Create(Arena& arena) = 0;
    // Backs the runs of blocks [begin, end) of the arena, appending backings
    // that cover them exactly, in order; when the device refuses memory, the
    // backings cover a first part of them only.
    virtual void Back(const Arena& arena, std::span<const Backing> runs,
                      std::vector<Backing>& backed) = 0;
    // A merged arena takes over blocks already backed elsewhere.
    virtual void Alias(const Arena&, const Backing&) {}
    // Hands queued device work to a render submission.
    virtual void Submit(Vulkan::SubmitInfo&) {}
};

class ArenaSink {
  public:
    // entries[i] becomes the page-table entry of block first_block + i.
    virtual void WritePageTable(u64 first_block, std::span<const u64> entries) = 0;
    // Resident bytes of an older arena into a merged one (offsets in each).
    virtual void CopyArena(const Arena& from, const Arena& to,
                           std::span<const vk::BufferCopy> copies) = 0;

  protected:
    ~ArenaSink() = default;
};

class ArenaSpace {
  public:
    ArenaSpace(ArenaBackend& backend, ArenaSink& sink, const ArenaGeometry& geometry);
    ~ArenaSpace();

    ArenaSpace(const ArenaSpace&) = delete;
    ArenaSpace& operator=(const ArenaSpace&) = delete;

    // The arena covering blocks first_block..last_block (inclusive), created
    // or merged as needed. A range over more than two slots, or past the
    // space, is clipped (logged) and last_block lowered to what is covered;
    // so is a range over two slots whose merged arena the device refuses.
    // Null when no arena can be had for the first block.
    const Arena* Get(u64 first_block, u64& last_block) {
        const u32 shift = geometry.ArenaBlockShift();
        if (last_block < geometry.NumBlocks() && first_block <= last_block &&
            (last_block >> shift) - (first_block >> shift) <= 1) {
            const Arena* a = table[first_block >> shift].load(std::memory_order_acquire);
            if (a && a == table[last_block >> shift].load(std::memory_order_acquire)) {
                return a;
            }
        }
        return GetSlow(first_block, last_block);
    }
    // Every block of the inclusive range (within the arena) becomes resident;
    // false when the device refused memory for some of them.
    bool EnsureResident(const Arena& arena, u64 first_block, u64 last_block) {
        if (first_block > last_block || !IsResident(first_block, last_block)) {
            return EnsureResidentSlow(arena, first_block, last_block);
        }
        return true;
    }
    bool IsResident(u64 first_block, u64 last_block) const {
        for (u64 block = first_block; block <= last_block;) {
            const u64 word = block >> 6;
            const u64 lo = block & 63;
            const u64 hi = std::min<u64>(63, last_block - (block & ~u64{63}));
            const u64 mask = (hi == 63 ? ~u64{0} : (u64{2} << hi) - 1) & ~((u64{1} << lo) - 1);
            const u64 bits =
                std::atomic_ref<u64>{resident_bits[word]}.load(std::memory_order_acquire);
            if ((bits & mask) != mask) {
                return false;
            }
            block = (word + 1) << 6;
        }
        return true;
    }

    // The arena the slot of the block belongs to now; null when none.
    const Arena* ArenaOfBlock(u64 block) const;
    // The resident runs, in block order, copied under the lock.
    std::vector<Backing> Backings() const;
    // Every arena made, in creation order.
    std::vector<const Arena*> Arenas() const;

    const ArenaGeometry& Geometry() const { return geometry; }
    ArenaBackend& Backend() { return backend; }

  private:
    const Arena* GetSlow(u64 first_block, u64& last_block);
    bool EnsureResidentSlow(const Arena& arena, u64 first_block, u64 last_block);
    // Null when the device refuses the merged arena.
    const Arena* Merge(u64 ia, u64 ib);
    // A new arena over slots ia..ib; null, with nothing kept, when refused.
    Arena* MakeArena(u64 ia, u64 ib);
    // The arena of slot ia alone, made if need be; last_block is lowered to
    // its end. Null when the device refuses that too.
    const Arena* ClipToFirstSlot(u64 ia, u64& last_block);
    void SetResident(u64 begin, u64 end);
    void WriteEntries(const Arena& arena, u64 begin, u64 end);

    ArenaBackend& backend;
    ArenaSink& sink;
    const ArenaGeometry geometry;
    mutable std::mutex mutex;
    std::unique_ptr<std::atomic<const Arena*>[]> table;
    std::deque<Arena> arenas;
    // [slot]: the arena merged over the slot and the next; at most one per
    // seam, so no more than twice as many arenas as slots are ever made.
    std::vector<Arena*> seam_arenas;
    BackingList backings;
    // One bit per block, set once its backing is recorded: the lock-free
    // test of a resident range. Committed by the host as it is written.
    u64* resident_bits = nullptr;
};

} // namespace VideoCore
