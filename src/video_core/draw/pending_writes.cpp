// Pending GPU writes, in-order replacements and ring dedup.
#include <algorithm>
#include <cstring>
#include <utility>

#include "video_core/draw/constant_ring.h"
#include "video_core/draw/pending_writes.h"

namespace Vulkan {

namespace {

// Keeps half-open address ranges with stamps in separate lists for queued GPU writes, in-order
// writes and writes that matter to ring dedup. The first two are live while their stamp is above
// stage B's consumer position; dedup stamps come from a private counter instead. A queued write
// enters through NotePending, gets its real position from Seal if its packet was still being
// built, and moves through Prune to the list TakeLanded hands out. For dedup, DedupLookup yields
// either a reusable copy or the slot that DedupRecord then fills.
bool Overlap(const PendingWrite& record, u64 begin, u64 end) {
    return record.begin < end && begin < record.end;
}

// Overlapping or touching: such a range widens the record instead of adding
// one.
bool Adjoins(const PendingWrite& record, u64 begin, u64 end) {
    // [0x100, 0x200) and [0x200, 0x300) adjoin though they do not overlap.
    return record.end >= begin && end >= record.begin;
}

// A reused copy must lie within the last 16 MiB allocated, well clear of the
// part of the ring being overwritten.
constexpr u64 DedupReach = 0xFFFFFF;

} // namespace

PendingWrites::PendingWrites(bool ring_prep) : table_size{ring_prep ? 16384u : 4096u} {}

void PendingWrites::NotePending(u64 address, u64 size, u64 write_position, u64 consumer_position) {
    // A list only queries shrink would grow without bound where nothing asks.
    if (++note_count % 64 == 0) Prune(consumer_position);
    const u64 end = address + size;
    // Only the first adjoining record is widened. Others it now reaches stay separate, which is
    // harmless because queries scan the whole list.
    auto record = std::find_if(pending.begin(), pending.end(),
                               [&](const PendingWrite& r) { return Adjoins(r, address, end); });
    if (record != pending.end()) {
        record->begin = std::min(record->begin, address);
        record->end = std::max(record->end, end);
        // The later stamp holds for the whole merged range, so its older part may count as pending
        // longer than needed, but not shorter. Building is the largest u64 and wins until Seal.
        record->stamp = std::max(record->stamp, write_position);
    } else {
        pending.push_back({address, end, write_position});
    }
    building |= write_position == Building;
    newest_stamp = std::max(newest_stamp, write_position);
    bounds_begin = std::min(bounds_begin, address);
    bounds_end = std::max(bounds_end, end);
}

void PendingWrites::Seal(u64 write_position) {
    if (!building) return;
    building = false;
    // Restarted from 0 because a maximum that holds Building could not come down.
    newest_stamp = 0;
    for (PendingWrite& r : pending) {
        if (r.stamp == Building) r.stamp = write_position;
        newest_stamp = std::max(newest_stamp, r.stamp);
    }
}

void PendingWrites::Prune(u64 consumer_position) {
    std::erase_if(pending, [&](const PendingWrite& r) {
        // A stamp equal to the position is finished: a record stamped 0x400 leaves once stage B
        // reaches 0x400. Building stays, being above any real position.
        if (r.stamp > consumer_position) return false;
        if (landed.size() < MaxLanded) {
            landed.push_back(r);
        } else {
            // The list is full, so the last range also swallows the gap: [0x1000, 0x1100) and
            // [0x9000, 0x9100) become [0x1000, 0x9100). Too much is reported, but no write is
            // lost.
            landed.back().begin = std::min(landed.back().begin, r.begin);
            landed.back().end = std::max(landed.back().end, r.end);
        }
        return true;
    });
    // These values describe an empty range, from which the loop rebuilds bounds that notes only
    // ever widen.
    bounds_begin = ~u64{0};
    bounds_end = 0;
    newest_stamp = 0;
    for (const PendingWrite& r : pending) {
        bounds_begin = std::min(bounds_begin, r.begin);
        bounds_end = std::max(bounds_end, r.end);
        newest_stamp = std::max(newest_stamp, r.stamp);
    }
}

std::vector<PendingWrite> PendingWrites::TakeLanded(u64 consumer_position) {
    // With nothing pending, landed may still hold ranges from earlier prunes.
    if (!pending.empty()) Prune(consumer_position);
    return std::exchange(landed, {});
}

bool PendingWrites::Overlaps(u64 address, u64 size, u64 consumer_position) {
    const u64 end = address + size;
    if (pending.empty() || address >= bounds_end || bounds_begin >= end) return false;
    if (++check_count % 64 == 0) {
        Prune(consumer_position);
    }
    return std::any_of(pending.begin(), pending.end(), [&](const PendingWrite& r) {
        // Finished records stay listed between prunes, so the stamp is tested here too.
        return r.stamp > consumer_position && Overlap(r, address, end);
    });
}

void PendingWrites::NoteInOrder(u64 address, u64 size, u64 write_position, u64 consumer_position) {
    if (in_order.size() > MaxInOrderWrites) {
        // Finished records are dropped only past the limit; live ones stay, even if the list then
        // remains above it.
        std::erase_if(in_order,
                      [&](const PendingWrite& r) { return r.stamp <= consumer_position; });
    }
    in_order.push_back({address, address + size, write_position});
}

bool PendingWrites::InOrderPending(u64 address, u64 size, u64 consumer_position) {
    if (in_order.empty()) return false;
    const u64 end = address + size;
    bool any_live = false;
    for (const PendingWrite& r : in_order) {
        if (r.stamp <= consumer_position) continue;
        if (Overlap(r, address, end)) return true;
        any_live = true;
    }
    // Reached only after a full scan without an overlap, so clearing drops nothing but finished
    // records.
    if (!any_live) in_order.clear();
    return false;
}

void PendingWrites::DedupNote(u64 address, u64 size) {
    ++write_stamp;
    const u64 end = address + size;
    auto record = std::find_if(dedup_writes.begin(), dedup_writes.end(),
                               [&](const DedupWrite& r) { return Adjoins(r, address, end); });
    if (record != dedup_writes.end()) {
        record->begin = std::min(record->begin, address);
        record->end = std::max(record->end, end);
        // The new stamp covers the old part as well. If [0, 0x100) was noted at 5 and then copied,
        // noting [0x100, 0x200) at 6 makes that copy stale too: a needless miss, not a wrong hit.
        record->stamp = write_stamp;
        return;
    }
    if (dedup_writes.size() >= MaxDedupWrites) {
        // Forgetting the noted writes is sound only if every older copy is forgotten with them.
        // The new write then needs no record, since no copy from before it survives.
        DedupClear();
        return;
    }
    dedup_writes.push_back({address, end, write_stamp});
}

void PendingWrites::DedupClear() {
    // Outdates all entries without touching the table. Generation starts at 1, so zeroed slots do
    // not match at first either.
    ++generation;
    dedup_writes.clear();
}

PendingWrites::Lookup PendingWrites::DedupLookup(u64 address, u32 length, ConstantRing& ring) {
    // However many foreign writes came since the last lookup, they cost one clear.
    const u32 epoch = foreign_epoch.load(std::memory_order_acquire);
    if (epoch != seen_epoch) {
        seen_epoch = epoch;
        DedupClear();
    }
    if (!table) {
        table = std::make_unique<DedupEntry[]>(table_size);
    }
    // Each key has one slot, and a colliding key replaces it. Address 0x12340 with length 0x40
    // gives 0x40 ^ 0x1234 ^ 0x1 = 0x1275, slot 0x275 of 4096.
    DedupEntry& slot = table[(length ^ (address >> 4) ^ (address >> 16)) % table_size];
    if (slot.generation != generation || slot.address != address || slot.length != length) {
        misses.fetch_add(1, std::memory_order_relaxed);
        return {std::nullopt, &slot};
    }
    const u64 end = address + length;
    // Equal stamps mean no write was noted since the copy, which spares the scan.
    const bool unwritten =
        slot.stamp == write_stamp ||
        std::none_of(dedup_writes.begin(), dedup_writes.end(), [&](const DedupWrite& r) {
            return r.stamp > slot.stamp && Overlap(r, address, end);
        });
    if (ring.Head() - slot.position > DedupReach || !unwritten) {
        stale_hits.fetch_add(1, std::memory_order_relaxed);
        return {std::nullopt, &slot};
    }
    hits.fetch_add(1, std::memory_order_relaxed);
    ring.Pin(slot.position);
    // Positions keep growing across ring wraps; the remainder is the offset in the buffer.
    return {slot.position % ConstantRing::Size, &slot};
}

// Stamp and generation are taken now, not at the lookup, so the copy must already reflect every
// write noted before this call.
void PendingWrites::DedupRecord(DedupEntry* slot, u64 address, u32 length, u64 position) {
    *slot = DedupEntry{address, position, write_stamp, 0, length, generation};
}

} // namespace Vulkan
