/*
 * Numbers guest-visible writes and remembers which pages and labels they touched.
 * SrtNotePacketRange works out the range a packet writes and passes it to SrtNoteWrite, which
 * takes the next sequence number and, while SrtA1() is on, stamps it on each page. Writers without
 * a usable range just advance the sequence. Fence labels go into a table whose entries are guarded
 * by a version counter, and write reports are forwarded to hooks if installed. The shared state is
 * atomic and uses no mutex.
 */
#include "video_core/amdgpu/srt_bookkeeping.h"

#include "video_core/amdgpu/pm4_cmds.h"

namespace Vulkan {

std::atomic<u64> g_srt_write_seq{0};
// SrtNoteWrite moves only g_srt_write_seq; SrtAdvanceSequence raises this one to match.
std::atomic<u64> g_srt_global_seq{0};
std::array<std::atomic<u64>, 4> g_srt_bumps{};
AmdGpu::GpuLabelTable g_srt_gpu_labels;

namespace {

// Pages whose numbers differ by a multiple of 16384, that is addresses 64 MiB apart, share a slot,
// and the later write evicts the earlier record.
constexpr u32 PageSlots = 16384;

struct PageRecord {
    // All ones marks an empty slot; an address shifted right by 12 can't reach it.
    std::atomic<u64> page{~u64{0}};
    std::atomic<u64> seq{0};
};

std::array<PageRecord, PageSlots> g_page_history;
std::atomic<bool> g_srt_a1{false};

} // namespace

bool SrtA1() {
    return g_srt_a1.load(std::memory_order_relaxed);
}

void SetSrtA1(bool on) {
    g_srt_a1.store(on, std::memory_order_relaxed);
}

void SrtNoteWrite(u64 address, u64 size, u8 kind) {
    (void)kind;
    // Runs before the early returns, so a write of size 0 or one whose pages aren't tracked still
    // moves the sequence. The added 1 makes this the write's own number, leaving 0 free to mean no
    // record.
    const u64 seq = g_srt_write_seq.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (!SrtA1() || size == 0) return;
    const u64 first = address >> SrtPageShift;
    // The last page is inclusive: address 0x1FFC with size 8 touches pages 1 and 2. A range that
    // wraps past the top of the address space gives last < first and is rejected below.
    const u64 last = (address + size - 1) >> SrtPageShift;
    // Larger ranges are not tracked page by page; readers then find no
    // record and do not trust the page.
    if (last < first || last - first >= SrtMaxNotedPages) return;
    for (u64 page = first; page <= last; ++page) {
        PageRecord& r = g_page_history[page % PageSlots];
        r.page.store(~u64{0}, std::memory_order_relaxed);
        r.seq.store(seq, std::memory_order_relaxed);
        // Stored last with release, so a reader that acquires this page number also sees the
        // sequence stored before it.
        r.page.store(page, std::memory_order_release);
    }
}

u64 SrtPageWriteSeq(u64 address) {
    const u64 page = address >> SrtPageShift;
    const PageRecord& r = g_page_history[page % PageSlots];
    if (r.page.load(std::memory_order_acquire) != page) return 0;
    const u64 seq = r.seq.load(std::memory_order_relaxed);
    // The second look catches a slot that changed hands between the loads and reports it as
    // unknown.
    return r.page.load(std::memory_order_acquire) == page ? seq : 0;
}

} // namespace Vulkan

namespace AmdGpu {

namespace {

std::atomic<void (*)(u64, const void*, u64, u32)> g_note{nullptr};
std::atomic<void (*)(u64, const void*, u64, u32)> g_note_intent{nullptr};

} // namespace

void GpuLabelTable::Write(u64 address, u64 value, u64 sequence) {
    // Labels 16 KiB apart share an entry: 0x1000 and 0x5000 both map to 1024, and the later write
    // replaces the earlier.
    Entry& e = entries[(address / 4) % Entries];
    u32 v = e.version.load(std::memory_order_relaxed);
    // Writers exclude each other by taking the version from even to odd.
    while ((v & 1) || !e.version.compare_exchange_weak(v, v + 1, std::memory_order_acquire)) {
        // A failed exchange reloads v by itself, but an odd v skips the exchange and has to be
        // reloaded here.
        if (v & 1) v = e.version.load(std::memory_order_relaxed);
    }
    e.address.store(0, std::memory_order_relaxed);
    e.value.store(value, std::memory_order_relaxed);
    e.sequence.store(sequence, std::memory_order_relaxed);
    e.address.store(address, std::memory_order_release);
    // v still holds the even value from before the exchange, so v + 2 is even again and differs
    // from what earlier readers saw.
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
        std::atomic_thread_fence(std::memory_order_acquire);
        // Checked before the address is compared, so a half-written entry leads to a retry and not
        // to a false mismatch.
        if (e.version.load(std::memory_order_relaxed) != v1) continue;
        if (a != address) return false;
        value = val;
        sequence = seq;
        return true;
    }
}

void SetWriteLogHooks(const WriteLogHooks& hooks) {
    g_note.store(hooks.note, std::memory_order_release);
    g_note_intent.store(hooks.note_intent, std::memory_order_release);
}

void WriteLogNote(u64 address, const void* data, u64 bytes, u32 source) {
    if (auto* note = g_note.load(std::memory_order_acquire)) note(address, data, bytes, source);
}

void WriteLogNoteIntent(u64 address, const void* data, u64 bytes, u32 source) {
    if (auto* note = g_note_intent.load(std::memory_order_acquire)) {
        note(address, data, bytes, source);
    }
}

// The length comes from the header itself, so the caller must have that many dwords present. A
// false result tells the caller to bump the sequence instead.
bool SrtNotePacketRange(const u32* header) {
    const PacketView p{header, PacketLength(header[0])};
    u64 address = 0;
    u64 bytes = 0;
    switch (static_cast<PM4ItOpcode>(p.Opcode())) {
    case PM4ItOpcode::WriteData:
        if (p.Count() < 2) return false;
        address = p.Addr64(2);
        // The count also covers the control dword and two address dwords: a count of 3 leaves one
        // data dword, 4 bytes. Counts below 2 would wrap the subtraction, hence the test above.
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
        // Selector 5 carries its size in dwords in the upper half of p[5]: 0x00040000 means 16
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
    Vulkan::SrtNoteWrite(address, bytes, 1);
    return true;
}

void SrtAdvanceSequence(u64 steps) {
    const u64 seq = Vulkan::g_srt_write_seq.fetch_add(steps, std::memory_order_acq_rel) + steps;
    u64 global = Vulkan::g_srt_global_seq.load(std::memory_order_relaxed);
    // Raises the maximum without ever lowering it. A failed exchange reloads global, and the loop
    // ends once another thread has taken it to seq or beyond.
    while (global < seq && !Vulkan::g_srt_global_seq.compare_exchange_weak(
                               global, seq, std::memory_order_acq_rel)) {
    }
}

void SrtBumpSequence(SrtBump counter) {
    SrtAdvanceSequence();
    Vulkan::g_srt_bumps[static_cast<u32>(counter)].fetch_add(1, std::memory_order_relaxed);
}

} // namespace AmdGpu
