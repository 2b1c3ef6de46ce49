// Stage A's knowledge of writes still queued in the draw pipe, and ring
// dedup: reuse of an earlier constant-ring copy of the same (address,
// length) while no write to the range was noted since.
//
// Pipe positions are the draw pipe's: a record stamped with position p is
// finished once stage B's consumer position has passed p. Everything here
// belongs to one thread at a time (the command processor, or the thread
// running prepare jobs for the dedup part) except NoteForeignWrite.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "common/types.h"

namespace Vulkan {

class ConstantRing;

struct PendingWrite {
    u64 begin = 0;
    u64 end = 0; // exclusive
    u64 stamp = 0;
};
static_assert(sizeof(PendingWrite) == 24);
using DedupWrite = PendingWrite;

struct DedupEntry {
    u64 address = 0;
    u64 position = 0; // constant-ring position of the copy
    u64 stamp = 0;    // write stamp at the copy
    u64 reserved = 0;
    u32 length = 0;
    u32 generation = 0;
};
static_assert(sizeof(DedupEntry) == 40);

class PendingWrites {
  public:
    static constexpr u32 MaxDedupWrites = 64;
    static constexpr u32 MaxInOrderWrites = 255;

    // The dedup table holds 16384 entries with ring prep, else 4096.
    explicit PendingWrites(bool ring_prep = false);
    // Before the first lookup.
    void SetRingPrep(bool ring_prep) { table_size = ring_prep ? 16384u : 4096u; }

    // ---- writes the GPU will make ----
    // The stamp of a write the packet being built makes: pending until Seal
    // gives it the packet's end, and then until stage B has passed that.
    static constexpr u64 Building = ~u64{0};
    // Every 64th note also drops the records stage B has passed.
    void NotePending(u64 address, u64 size, u64 write_position, u64 consumer_position = 0);
    void Seal(u64 write_position);
    bool Overlaps(u64 address, u64 size, u64 consumer_position);
    // False when no record can overlap the range, whatever stage B has
    // passed: callers skip reading its position, a line it writes at every
    // packet.
    bool MayOverlap(u64 address, u64 size) const {
        return !pending.empty() && address < bounds_end && bounds_begin < address + size;
    }
    // Whether any write at all is still in the pipe: one comparison, so that
    // readers can skip their overlap checks in the common case.
    bool AnyPending(u64 consumer_position) const {
        return !pending.empty() && newest_stamp > consumer_position;
    }
    // Whether records are kept, pending or landed since the last TakeLanded.
    bool AnyRecords() const { return !pending.empty() || !landed.empty(); }
    // The writes stage B has made since the last call (every record it has
    // passed leaves the pending list for this one), at most MaxLanded
    // ranges: past that the last one grows to cover the rest.
    static constexpr u32 MaxLanded = 64;
    std::vector<PendingWrite> TakeLanded(u64 consumer_position);
    void NoteInOrder(u64 address, u64 size, u64 write_position, u64 consumer_position);
    bool InOrderPending(u64 address, u64 size, u64 consumer_position);

    // ---- ring dedup ----
    // A write to the range: later lookups of reads overlapping it miss.
    void DedupNote(u64 address, u64 size);
    // Invalidates every entry.
    void DedupClear();
    // A write noted on another thread: the next lookup clears the table.
    void NoteForeignWrite() { foreign_epoch.fetch_add(1, std::memory_order_acq_rel); }

    struct Lookup {
        // The usable copy's buffer offset, pinned in the ring.
        std::optional<u64> offset;
        // Where to record a fresh copy when there is none.
        DedupEntry* slot = nullptr;
    };
    Lookup DedupLookup(u64 address, u32 length, ConstantRing& ring);
    // Records a fresh copy at ring position `position` in the looked-up slot.
    void DedupRecord(DedupEntry* slot, u64 address, u32 length, u64 position);

    u32 Generation() const { return generation; }
    std::size_t PendingCount() const { return pending.size(); }
    std::size_t InOrderCount() const { return in_order.size(); }
    std::size_t DedupWriteCount() const { return dedup_writes.size(); }

    std::atomic<u64> hits{0};
    std::atomic<u64> misses{0};
    std::atomic<u64> stale_hits{0};

  private:
    void Prune(u64 consumer_position);

    std::vector<PendingWrite> pending;
    std::vector<PendingWrite> landed;
    u64 bounds_begin = ~u64{0};
    u64 bounds_end = 0;
    u64 newest_stamp = 0;
    u32 check_count = 0;
    u32 note_count = 0;
    bool building = false;
    std::vector<PendingWrite> in_order;
    std::unique_ptr<DedupEntry[]> table;
    u32 table_size;
    std::vector<DedupWrite> dedup_writes;
    u32 generation = 1;
    u64 write_stamp = 0;
    std::atomic<u32> foreign_epoch{0};
    u32 seen_epoch = 0;
};

} // namespace Vulkan
