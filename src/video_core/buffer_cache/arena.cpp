/*
 * Maps ranges of guest blocks onto large device buffers, called arenas, and gives them memory only
 * where it is asked for. GetSlow finds or makes the arena for one slot or two neighbouring slots
 * and publishes it in an atomic table; EnsureResidentSlow then has the back end fill the gaps in
 * the backing list and writes page-table entries and residency bits. Merge moves two slots to a
 * shared arena by aliasing the memory already there. The mutex guards the arena and backing lists,
 * while the table can be read without it.
 */
#include "video_core/buffer_cache/arena.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "common/log.h"
#include "platform/memory.h"

namespace VideoCore {

namespace {

constexpr u64 MinBlockSize = 16 * 1024;

// Rounds up to whole 64-bit words: 65 blocks need two.
u64 ResidentWords(const ArenaGeometry& geometry) {
    return (geometry.NumBlocks() + 63) / 64;
}

} // namespace

// Picks the largest shift from 30 to 32 at which two arenas merged still fit the limit. With a
// limit of 4 GiB, shift 32 would need 8 GiB and 31 needs exactly 4, so the result is 31. Shift 30
// is returned even if its pair doesn't fit; GetSlow checks for that before it merges.
u32 ArenaShiftFor(u64 max_buffer_size) {
    u32 shift = 32;
    while (shift > 30 && (u64{2} << shift) > max_buffer_size) {
        --shift;
    }
    return shift;
}

std::optional<u32> BlockShiftFor(u64 alignment) {
    // Zero counts as 1, which keeps the division below defined.
    alignment = std::max<u64>(alignment, 1);
    // Rounds the minimum up to a multiple of the alignment. An alignment of 256 gives 16384 and
    // shift 14; 24 KiB gives 24 KiB, which is no power of two and so has no shift.
    const u64 size = (std::max(alignment, MinBlockSize) + alignment - 1) / alignment * alignment;
    if (!std::has_single_bit(size)) {
        return std::nullopt;
    }
    return static_cast<u32>(std::countr_zero(size));
}

// Lays n over the list, replacing whatever it overlaps. Items stay sorted and disjoint, with
// half-open block ranges; the binary searches depend on that. An empty range changes nothing.
void BackingList::Add(Backing n) {
    if (n.begin >= n.end) {
        return;
    }
    const auto first = std::partition_point(items.begin(), items.end(),
                                            [&](const Backing& b) { return b.end <= n.begin; });
    auto last = first;
    // An item that begins exactly at n.end is taken in as well; it comes back unchanged as the
    // tail below.
    while (last != items.end() && last->begin <= n.end) {
        ++last;
    }
    // At most a head, the new range and a tail. Laying [4, 6) over [0, 10) leaves [0, 4), [4, 6)
    // and [6, 10), the tail's offset moving on by 6 blocks.
    Backing pieces[3];
    std::size_t count = 0;
    if (first != last && first->begin < n.begin) {
        pieces[count] = *first;
        pieces[count++].end = n.begin;
    }
    pieces[count++] = n;
    if (first != last && (last - 1)->end > n.end) {
        Backing tail = *(last - 1);
        tail.offset += n.end - tail.begin;
        tail.begin = n.end;
        pieces[count++] = tail;
    }
    // Kept as an index because the erase and insert invalidate iterators.
    const auto at = static_cast<std::size_t>(first - items.begin());
    items.erase(first, last);
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), pieces, pieces + count);
    // Neighbours around the insertion merge when they continue each other.
    std::size_t i = at == 0 ? 0 : at - 1;
    const std::size_t stop = std::min(items.size(), at + count + 1);
    // Each merge shortens the list but not stop, so the size is tested again to keep items[i + 1]
    // in range.
    while (i + 1 < stop && i + 1 < items.size()) {
        Backing& x = items[i];
        const Backing& y = items[i + 1];
        // Touching ranges aren't enough: both must lie in the same memory with the second offset
        // following on from the first. After a merge i stays put, so the grown item is compared
        // with its next neighbour.
        if (x.end == y.begin && x.memory == y.memory && x.offset + (x.end - x.begin) == y.offset) {
            x.end = y.end;
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
}

// Returns the item count when nothing ends above the block, so callers test the index before using
// it.
std::size_t BackingList::FirstEndingAbove(u64 block) const {
    return static_cast<std::size_t>(
        std::partition_point(items.begin(), items.end(),
                             [block](const Backing& b) { return b.end <= block; }) -
        items.begin());
}

ArenaSpace::ArenaSpace(ArenaBackend& backend_, ArenaSink& sink_, const ArenaGeometry& geometry_)
    : backend{backend_}, sink{sink_}, geometry{geometry_},
      table{new std::atomic<const Arena*>[geometry_.NumArenas()]()},
      seam_arenas(geometry_.NumArenas(), nullptr) {
    resident_bits = static_cast<u64*>(platform::commit_anywhere_lazily(
        ResidentWords(geometry) * sizeof(u64), platform::prot_read | platform::prot_write));
    ASSERT_MSG(resident_bits != nullptr, "Cannot reserve the residency bits");
}

ArenaSpace::~ArenaSpace() {
    // The size has to be computed just as in the constructor, so that the whole reservation is
    // released.
    platform::release(resident_bits, ResidentWords(geometry) * sizeof(u64));
}

// last_block is both input and output: it may be lowered to what the returned arena covers, and
// callers must continue with the new value. Null means that first_block is past the address space
// or that no arena could be made.
const Arena* ArenaSpace::GetSlow(u64 first_block, u64& last_block) {
    const u64 num_blocks = geometry.NumBlocks();
    if (first_block >= num_blocks) {
        return nullptr;
    }
    // A last_block below first_block is raised to it, so the range holds at least one block.
    last_block = std::clamp(last_block, first_block, num_blocks - 1);
    const u32 shift = geometry.ArenaBlockShift();
    const u64 ia = first_block >> shift;
    u64 ib = last_block >> shift;
    if (ib - ia > 1) {
        LOG_ERROR(Render,
                  "Buffer request over blocks {:#x} - {:#x} spans more than two arenas; "
                  "clipped to two",
                  first_block, last_block);
        ib = ia + 1;
        // The last block of slot ib: with 65536 blocks per slot and ib = 2, that is 196607.
        last_block = ((ib + 1) << shift) - 1;
    }
    if (ib != ia && (geometry.ArenaSize() << 1) > backend.MaxArenaSize()) {
        LOG_ERROR(Render,
                  "Buffer request over blocks {:#x} - {:#x} needs a merged arena the "
                  "device cannot make; clipped to one",
                  first_block, last_block);
        ib = ia;
        last_block = ((ia + 1) << shift) - 1;
    }
    const Arena* a = table[ia].load(std::memory_order_acquire);
    // Two slots served by one merged arena hold the same pointer. For a single slot, ia equals ib
    // and the test comes down to the slot being filled.
    if (a && a == table[ib].load(std::memory_order_acquire)) {
        return a;
    }
    std::scoped_lock lock{mutex};
    // Looked up again because another thread may have filled the slots before the lock was taken.
    // Relaxed loads are enough here, as the table is written only under this mutex.
    a = table[ia].load(std::memory_order_relaxed);
    const Arena* b = table[ib].load(std::memory_order_relaxed);
    if (a && a == b) {
        return a;
    }
    if (a || b) {
        if (const Arena* merged = Merge(ia, ib)) {
            return merged;
        }
        return ClipToFirstSlot(ia, last_block);
    }
    Arena* arena = MakeArena(ia, ib);
    if (arena == nullptr && ib != ia) {
        return ClipToFirstSlot(ia, last_block);
    }
    if (arena == nullptr) {
        return nullptr;
    }
    if (ib != ia) {
        // Remembered so that a later Merge over the same two slots reuses this arena.
        seam_arenas[ia] = arena;
    }
    // Release order lets a thread that finds the pointer without the lock see the arena fully set
    // up.
    table[ia].store(arena, std::memory_order_release);
    table[ib].store(arena, std::memory_order_release);
    return arena;
}

// Expects the mutex held. The table and seam_arenas keep pointers to the element, so the container
// must leave its elements in place as it grows, and a published arena must not be removed.
Arena* ArenaSpace::MakeArena(u64 ia, u64 ib) {
    Arena& arena = arenas.emplace_back();
    arena.base = ia << geometry.arena_shift;
    // Slots ia to ib inclusive: with a shift of 32, slots 2 and 3 give a base of 8 GiB and a size
    // of 8 GiB.
    arena.size = (ib - ia + 1) << geometry.arena_shift;
    if (!backend.Create(arena)) {
        arenas.pop_back();
        return nullptr;
    }
    return &arena;
}

// Fallback for a refused merged arena, called with the mutex held. It shortens last_block to the
// end of slot ia and may still return null if a single arena is refused too.
const Arena* ArenaSpace::ClipToFirstSlot(u64 ia, u64& last_block) {
    const u32 shift = geometry.ArenaBlockShift();
    static std::atomic<u32> reported{0};
    // The counter is shared by all ArenaSpace objects and limits the log to 16 messages.
    if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
        LOG_ERROR(Render,
                  "Buffer request over slots {} and {} clipped to the first: the device "
                  "refused their merged arena",
                  ia, ia + 1);
    }
    last_block = ((ia + 1) << shift) - 1;
    if (const Arena* a = table[ia].load(std::memory_order_relaxed)) {
        return a;
    }
    Arena* arena = MakeArena(ia, ia);
    if (arena != nullptr) {
        table[ia].store(arena, std::memory_order_release);
    }
    return arena;
}

// Expects the mutex held. On failure it returns null before any table change, so both slots keep
// their old arenas.
const Arena* ArenaSpace::Merge(u64 ia, u64 ib) {
    const Arena* old[2] = {table[ia].load(std::memory_order_relaxed),
                           table[ib].load(std::memory_order_relaxed)};
    // One merged arena per seam, made once: requests that alternate over
    // neighbouring seams take the slots back and forth between the two.
    Arena* seam = seam_arenas[ia];
    if (seam == nullptr) {
        LOG_WARNING(Render, "Migrating arena");
        seam = MakeArena(ia, ib);
        if (seam == nullptr) {
            return nullptr;
        }
        seam_arenas[ia] = seam;
    }
    Arena& merged = *seam;
    // Only the Plain kind has its contents copied and its page-table entries rewritten below; for
    // other kinds aliasing is the whole move.
    const bool copy = backend.GetKind() == ArenaBackend::Kind::Plain;
    const u32 bs = geometry.block_shift;
    const u64 slots[2] = {ia, ib};
    for (int k = 0; k < 2; ++k) {
        // A slot the arena already holds has everything where it is.
        if (old[k] == &merged) {
            continue;
        }
        const u64 lo = slots[k] << geometry.ArenaBlockShift();
        const u64 hi = lo + geometry.BlocksPerArena();
        std::vector<vk::BufferCopy> copies;
        const std::vector<Backing>& items = backings.Items();
        // Visits each backing that overlaps the slot and clips it to [lo, hi), since a backing may
        // reach into a neighbouring slot.
        for (std::size_t i = backings.FirstEndingAbove(lo); i < items.size() && items[i].begin < hi;
             ++i) {
            Backing piece = items[i];
            const u64 begin = std::max(piece.begin, lo);
            // The offset is moved while piece.begin still holds the old start; the two lines can't
            // be swapped.
            piece.offset += begin - piece.begin;
            piece.begin = begin;
            piece.end = std::min(piece.end, hi);
            backend.Alias(merged, piece);
            if (copy && old[k]) {
                // Source, destination and size in bytes, each offset relative to its own arena.
                // With 64 KiB blocks, block 0x10002 is address 0x100020000: offset 0x20000 in an
                // arena based at 4 GiB, 0x100020000 in a merged one based at 0.
                copies.push_back({(piece.begin << bs) - old[k]->base,
                                  (piece.begin << bs) - merged.base,
                                  (piece.end - piece.begin) << bs});
            }
        }
        if (!copies.empty()) {
            sink.CopyArena(*old[k], merged, copies);
            for (const vk::BufferCopy& c : copies) {
                const u64 begin = (c.dstOffset + merged.base) >> bs;
                WriteEntries(merged, begin, begin + (c.size >> bs));
            }
        }
    }
    // Published only after both slots are aliased and their copies handed over. A further slot
    // that shared one of the old arenas keeps pointing to it.
    table[ia].store(&merged, std::memory_order_release);
    table[ib].store(&merged, std::memory_order_release);
    return &merged;
}

// Marks [begin, end) one word at a time. For 70 to 130 the first pass sets bits 6 to 63 of word 1
// and the second sets bits 0 and 1 of word 2.
void ArenaSpace::SetResident(u64 begin, u64 end) {
    for (u64 block = begin; block < end;) {
        const u64 word = block >> 6;
        const u64 lo = block & 63;
        const u64 hi = std::min<u64>(63, end - 1 - (block & ~u64{63}));
        const u64 mask = (hi == 63 ? ~u64{0} : (u64{2} << hi) - 1) & ~((u64{1} << lo) - 1);
        // An atomic OR keeps the bits of neighbouring blocks in the same word; release order puts
        // the page-table writes before the bit.
        std::atomic_ref<u64>{resident_bits[word]}.fetch_or(mask, std::memory_order_release);
        block = (word + 1) << 6;
    }
}

void ArenaSpace::WriteEntries(const Arena& arena, u64 begin, u64 end) {
    const u32 bs = geometry.block_shift;
    std::vector<u64> entries(end - begin);
    for (u64 k = 0; k < entries.size(); ++k) {
        entries[k] = arena.device_address + ((begin + k) << bs) - arena.base;
    }
    sink.WritePageTable(begin, entries);
}

// Returns true when every requested block inside the arena is resident, false when the back end
// supplied less. Blocks outside the arena are cut off first and don't count against the result.
bool ArenaSpace::EnsureResidentSlow(const Arena& arena, u64 first_block, u64 last_block) {
    const u32 bs = geometry.block_shift;
    first_block = std::max(first_block, arena.base >> bs);
    last_block = std::min(last_block, ((arena.base + arena.size) >> bs) - 1);
    if (first_block > last_block || IsResident(first_block, last_block)) {
        return true;
    }
    std::scoped_lock lock{mutex};
    std::vector<Backing> missing;
    // The first block not yet known to be backed. For blocks 10 to 19 with a backing over [12,
    // 14), the gaps come out as [10, 12) and [14, 20).
    u64 cursor = first_block;
    const std::vector<Backing>& items = backings.Items();
    for (std::size_t i = backings.FirstEndingAbove(first_block);
         i < items.size() && items[i].begin <= last_block; ++i) {
        if (items[i].begin > cursor) {
            missing.push_back({cursor, items[i].begin});
        }
        cursor = std::max(cursor, items[i].end);
    }
    if (cursor <= last_block) {
        missing.push_back({cursor, last_block + 1});
    }
    // Everything may be backed by now, for instance by a thread that held the lock first. The
    // entries were written when that backing was added, so only the bits are set.
    if (missing.empty()) {
        SetResident(first_block, last_block + 1);
        return true;
    }
    for (const Backing& run : missing) {
        LOG_INFO(Render, "Making range start={}, end={} resident", run.begin, run.end);
    }
    std::vector<Backing> backed;
    backend.Back(arena, missing, backed);
    // Both totals are in blocks. When they agree the missing runs are used for the entries, since
    // the back end may have split them into more pieces.
    u64 wanted = 0;
    u64 got = 0;
    for (const Backing& run : missing) {
        wanted += run.end - run.begin;
    }
    for (const Backing& backing : backed) {
        backings.Add(backing);
        got += backing.end - backing.begin;
    }
    // Only what was backed gets entries and counts as resident.
    for (const Backing& run :
         got == wanted ? std::span<const Backing>{missing} : std::span<const Backing>{backed}) {
        // Entries go first: a block whose bit is set is taken as ready without the lock.
        WriteEntries(arena, run.begin, run.end);
        SetResident(run.begin, run.end);
    }
    return got == wanted;
}

// Null for a block past the last slot as well as for a slot without an arena.
const Arena* ArenaSpace::ArenaOfBlock(u64 block) const {
    const u64 slot = block >> geometry.ArenaBlockShift();
    return slot < geometry.NumArenas() ? table[slot].load(std::memory_order_acquire) : nullptr;
}

// Returns a copy because the list can change as soon as the lock is released.
std::vector<Backing> ArenaSpace::Backings() const {
    std::scoped_lock lock{mutex};
    return backings.Items();
}

// A snapshot: arenas made later are missing from it, but the pointers stay usable because
// published arenas aren't removed while the space lives.
std::vector<const Arena*> ArenaSpace::Arenas() const {
    std::scoped_lock lock{mutex};
    std::vector<const Arena*> list;
    for (const Arena& arena : arenas) {
        list.push_back(&arena);
    }
    return list;
}

} // namespace VideoCore
