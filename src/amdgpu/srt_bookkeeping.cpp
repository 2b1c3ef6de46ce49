/*
 * Records guest-visible writes as increasing sequence numbers, so a reader holding an older number
 * can tell whether memory it depends on may have changed since. A write or a decoded packet ends
 * in NoteWrite, which takes the next number and raises page, region or global stamps according to
 * its size; packets that cannot be described raise the global stamp instead. With trusted ranges,
 * pages also keep a small ring of byte ranges that lets a reader dismiss writes that missed its
 * data. Fence labels and the write log's hooks are separate shared state, reached through atomics
 * alone.
 */
#include "amdgpu/srt_bookkeeping.h"

#include "amdgpu/pm4_cmds.h"

namespace {

// Atomic maximum. A failed exchange reloads current, so the loop ends once the target holds value
// or more, and a late writer with an older sequence cannot lower a stamp.
void RaiseTo(std::atomic<u64>& target, u64 value) {
    u64 current = target.load(std::memory_order_relaxed);
    while (current < value &&
           !target.compare_exchange_weak(current, value, std::memory_order_acq_rel)) {
    }
}

} // namespace

namespace Vulkan {

// The table is indexed by SrtOrigin value, so a new origin needs its name at the same position, or
// its entry stays null.
const char* SrtOriginName(u32 origin) {
    static constexpr const char* names[SrtOrigins] = {
        "other",   "packet",  "guest write", "pending gpu",
        "landing", "binding", "rewrite",     "readback",
    };
    return origin < SrtOrigins ? names[origin] : names[0];
}

} // namespace Vulkan

namespace AmdGpu {

using namespace Vulkan;

// Both offsets are clamped to the page and inclusive: a write of 0x20 bytes at 0x1FF0 is recorded
// as 0xFF0-0xFFF on page 1 and 0x000-0x00F on page 2.
void SrtBook::NotePageHistory(u64 page, u64 seq, u64 address, u64 end) {
    SrtPageHistory& h = page_history[SrtPageSlot(page)];
    const u64 page_begin = page << SrtPageShift;
    const u64 page_last = page_begin + (u64{1} << SrtPageShift) - 1;
    const u64 first = address > page_begin ? address - page_begin : 0;
    const u64 last = end < page_last ? end - page_begin : page_last - page_begin;
    const u64 record = (seq & SrtSeqMask) | (first << 40) | (last << 52);
    const u32 begun = h.begun.fetch_add(1, std::memory_order_acq_rel);
    const u64 old =
        h.records[begun % SrtHistoryRecords].exchange(record, std::memory_order_acq_rel);
    // Must precede the done increment: a reader that finds the counters equal has to see the loss
    // too, or PageWritesHit could answer 0 for a write that was overwritten.
    RaiseTo(h.evicted, old & SrtSeqMask);
    h.done.fetch_add(1, std::memory_order_release);
}

void SrtBook::RaiseGlobalSeq(u64 seq) {
    RaiseTo(global_seq, seq);
}

void SrtBook::NoteWrite(u64 address, u64 size, u8 origin) {
    if (size == 0) return;
    const u64 seq = write_seq.fetch_add(1, std::memory_order_acq_rel) + 1;
    // A range that wraps the address space is taken as touching everything.
    const u64 end = address + size - 1;
    if (end < address) {
        RaiseTo(global_seq, seq);
        bumps[static_cast<u32>(AmdGpu::SrtBump::Big)].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const u64 first = address >> SrtPageShift;
    const u64 last = end >> SrtPageShift;
    // Counts pages touched, not bytes: 256 KiB at 0x1800 spans 65 pages and so stamps regions 0
    // and 1 instead.
    if (last - first < SrtMaxNotedPages) {
        const bool history = trust_ranges;
        for (u64 page = first; page <= last; ++page) {
            // History goes in before the stamp, so a reader alerted by the new page stamp can
            // already find the record behind it.
            if (history) NotePageHistory(page, seq, address, end);
            RaiseTo(page_seq[SrtPageSlot(page)], seq);
            page_origin[SrtPageSlot(page)].store(origin, std::memory_order_relaxed);
        }
        bumps[static_cast<u32>(AmdGpu::SrtBump::Page)].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const u64 first_region = address >> SrtRegionShift;
    const u64 last_region = end >> SrtRegionShift;
    if (last_region - first_region >= SrtSlots) {
        RaiseTo(global_seq, seq);
    } else {
        for (u64 region = first_region; region <= last_region; ++region) {
            RaiseTo(region_seq[static_cast<u32>(region % SrtSlots)], seq);
        }
    }
    bumps[static_cast<u32>(AmdGpu::SrtBump::Big)].fetch_add(1, std::memory_order_relaxed);
}

void SrtBook::NoteReadback(u64 address, u64 size, bool stamp) {
    if (size == 0 || !trust_ranges || !stamp) return;
    NoteWrite(address, size, SrtOriginReadback);
}

// Makes one attempt and does not wait for a writer. The counters are compared again after the copy
// to catch a write that began meanwhile; on false the outputs may be partly filled and must not be
// used.
bool SrtBook::ReadPageHistory(u64 page, u64& evicted,
                              std::array<u64, SrtHistoryRecords>& records) const {
    const SrtPageHistory& h = page_history[SrtPageSlot(page)];
    const u32 begun = h.begun.load(std::memory_order_acquire);
    const u32 done = h.done.load(std::memory_order_acquire);
    if (begun != done) return false;
    for (u32 i = 0; i < SrtHistoryRecords; ++i)
        records[i] = h.records[i].load(std::memory_order_acquire);
    evicted = h.evicted.load(std::memory_order_acquire);
    return h.begun.load(std::memory_order_acquire) == begun &&
           h.done.load(std::memory_order_acquire) == done;
}

namespace {

std::atomic<void (*)(u64, const void*, u64, u32)> g_note_intent{nullptr};

} // namespace

// Labels 16 KiB apart share an entry, for example 0x1000 and 0x5000, and the later write replaces
// the earlier label.
void GpuLabelTable::Write(u64 address, u64 value, u64 sequence) {
    Entry& e = entries[(address / 4) % Entries];
    u32 v = e.version.load(std::memory_order_relaxed);
    // Writers exclude each other by taking the version from even to odd.
    while ((v & 1) || !e.version.compare_exchange_weak(v, v + 1, std::memory_order_acquire)) {
        // A failed exchange already refreshes v; an odd v skips the exchange, so it has to be
        // reloaded here.
        if (v & 1) v = e.version.load(std::memory_order_relaxed);
    }
    e.address.store(0, std::memory_order_relaxed);
    e.value.store(value, std::memory_order_relaxed);
    e.sequence.store(sequence, std::memory_order_relaxed);
    e.address.store(address, std::memory_order_release);
    e.version.store(v + 2, std::memory_order_release);
}

bool GpuLabelTable::Read(u64 address, u64& value, u64& sequence) const {
    const Entry& e = entries[(address / 4) % Entries];
    for (;;) {
        const u32 v1 = e.version.load(std::memory_order_acquire);
        if (v1 & 1) continue;
        const u64 a = e.address.load(std::memory_order_relaxed);
        const u64 val = e.value.load(std::memory_order_relaxed);
        const u64 seq = e.sequence.load(std::memory_order_relaxed);
        // Keeps the three relaxed loads ahead of the version check that validates them.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (e.version.load(std::memory_order_relaxed) != v1) continue;
        if (a != address) return false;
        value = val;
        sequence = seq;
        return true;
    }
}

// The two pointers are published one after the other, not as a pair; a null one turns its report
// into a no-op.
void SetWriteLogHooks(const WriteLogHooks& hooks) {
    Detail::g_write_log_note.store(hooks.note, std::memory_order_release);
    g_note_intent.store(hooks.note_intent, std::memory_order_release);
}

void WriteLogNoteIntent(u64 address, const void* data, u64 bytes, u32 source) {
    if (auto* note = g_note_intent.load(std::memory_order_acquire)) {
        note(address, data, bytes, source);
    }
}

// False sends the caller to a global bump, the conservative answer for a packet whose range is not
// understood.
bool SrtBook::NotePacketRange(const u32* header) {
    const PacketView p{header, PacketLength(header[0])};
    u64 address = 0;
    u64 bytes = 0;
    switch (static_cast<PM4ItOpcode>(p.Opcode())) {
    case PM4ItOpcode::WriteData:
        // Guards the subtraction below from wrapping; a count of 5 gives 12 bytes.
        if (p.Count() < 2) return false;
        address = p.Addr64(2);
        bytes = u64{p.Count() - 2} * 4;
        break;
    case PM4ItOpcode::EventWriteEop: {
        const u32 sel = p[3] >> 29;
        if (sel == 0) return true;
        if (sel > 4) return false;
        address = p.Addr48(2, 3);
        bytes = sel == 1 ? 4 : 8;
        break;
    }
    case PM4ItOpcode::CopyData:
        return true;
    case PM4ItOpcode::EventWriteEos:
        address = p.Addr48(2, 3);
        bytes = 4;
        break;
    case PM4ItOpcode::ReleaseMem: {
        const u32 sel = p[2] >> 29;
        if (sel == 0) return true;
        if (sel > 5) return false;
        address = p.Addr64(3);
        // Selector 5 takes its length in dwords from the high half of p[5]: 0x00030000 means 12
        // bytes.
        bytes = sel == 1 ? 4 : sel == 5 ? u64{p[5] >> 16} * 4 : 8;
        break;
    }
    case PM4ItOpcode::DmaData: {
        const u32 dst_sel = (p[1] >> 20) & 3;
        if (dst_sel == 1) return true;
        if (dst_sel == 2) return false;
        address = p.Addr64(4);
        bytes = p[6] & 0x1FFFFF;
        break;
    }
    default:
        return false;
    }
    NoteWrite(address, bytes, Vulkan::SrtOriginPacket);
    return true;
}

// Lifts the global stamp to the new sequence, so ChangedSinceRanges cannot report "nothing" for an
// older stamp. From 10, three steps leave both at 13 or higher.
void SrtBook::AdvanceSequence(u64 steps) {
    const u64 seq = write_seq.fetch_add(steps, std::memory_order_acq_rel) + steps;
    RaiseGlobalSeq(seq);
}

void SrtBook::BumpSequence(SrtBump counter) {
    AdvanceSequence();
    bumps[static_cast<u32>(counter)].fetch_add(1, std::memory_order_relaxed);
}

} // namespace AmdGpu
