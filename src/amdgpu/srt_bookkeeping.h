// Resource-table bookkeeping shared by the command processor and the draw
// path: a sequence bumped by every guest-visible write, the pages each write
// touched, and the labels fences leave behind. Used with or without a
// rasterizer, so it lives beside the command processor.
#pragma once

#include <array>
#include <atomic>
#include <span>

#include "common/types.h"

namespace AmdGpu {

// Labels written by fences, indexed by address; readers never see a value
// paired with another label's address.
class GpuLabelTable {
  public:
    static constexpr u32 Entries = 4096;
    void Write(u64 address, u64 value, u64 sequence);
    // False when the entry holds another address.
    bool Read(u64 address, u64& value, u64& sequence) const;

  private:
    struct Entry {
        std::atomic<u32> version{0};
        std::atomic<u64> address{0};
        std::atomic<u64> value{0};
        std::atomic<u64> sequence{0};
    };
    std::array<Entry, Entries> entries;
};

// Where guest-visible writes are reported for the back end's write log; no-op
// until the log installs itself.
struct WriteLogHooks {
    // source: 1 data write, 2 label write.
    void (*note)(u64 address, const void* data, u64 bytes, u32 source) = nullptr;
    // Bytes a write posted in draw order will leave later; source 3 an
    // end-of-pipe fence, 4 a data write, 5 an end-of-shader fence.
    void (*note_intent)(u64 address, const void* data, u64 bytes, u32 source) = nullptr;
};
void SetWriteLogHooks(const WriteLogHooks& hooks);
namespace Detail {
inline std::atomic<void (*)(u64, const void*, u64, u32)> g_write_log_note{nullptr};
} // namespace Detail
// Inline: the graphics walk's label writes call it, and without a log it is
// one load.
inline void WriteLogNote(u64 address, const void* data, u64 bytes, u32 source) {
    if (auto* note = Detail::g_write_log_note.load(std::memory_order_acquire)) {
        note(address, data, bytes, source);
    }
}
void WriteLogNoteIntent(u64 address, const void* data, u64 bytes, u32 source);

// Stamp kinds, indexes of SrtBook::bumps: global stamps for waits,
// page-level notes, region- or global-level notes, global stamps for writer
// packets whose writes were not noted.
enum class SrtBump : u32 {
    Sync = 0,
    Page = 1,
    Big = 2,
    Writer = 3,
};

} // namespace AmdGpu

namespace Vulkan {

inline constexpr u32 SrtPageShift = 12;
inline constexpr u32 SrtRegionShift = 18;
inline constexpr u64 SrtMaxNotedPages = 64;
inline constexpr u32 SrtSlots = 65536;
inline constexpr u32 SrtHistoryRecords = 8;
inline constexpr u64 SrtSeqMask = (u64{1} << 40) - 1;

// Who noted a write; the page's last origin is kept beside its stamp.
enum SrtOrigin : u8 {
    SrtOriginOther = 0,
    SrtOriginPacket = 1,
    SrtOriginGuestWrite = 2,
    SrtOriginPendingGpu = 3,
    SrtOriginLanding = 4,
    SrtOriginBinding = 5,
    SrtOriginRewrite = 6,
    SrtOriginReadback = 7,
};
inline constexpr u32 SrtOrigins = 8;
// The report name of an origin code; codes from 8 up read as "other".
const char* SrtOriginName(u32 origin);

// The last writes seen by a page slot, a ring the writers fill while
// `begun` leads `done`: readers copy it only between two equal pairs.
struct SrtPageHistory {
    std::atomic<u32> begun{0};
    std::atomic<u32> done{0};
    // The highest 40-bit sequence a ring overwrite lost.
    std::atomic<u64> evicted{0};
    // Bits 0-39 the sequence, 40-51 the first and 52-63 the last byte
    // within the page.
    std::array<std::atomic<u64>, SrtHistoryRecords> records{};
};

inline u32 SrtPageSlot(u64 page) {
    return static_cast<u32>(page % SrtSlots);
}
inline u32 SrtRegionSlot(u64 page) {
    return static_cast<u32>((page >> (SrtRegionShift - SrtPageShift)) % SrtSlots);
}

} // namespace Vulkan

namespace AmdGpu {

// One command processor's resource-table bookkeeping, shared with the draw
// path it is given. Every noted write takes the next sequence; pages
// (address / 4096), regions (address / 256 KiB) and the whole memory keep
// the highest one that touched them. Slots alias every 65536 pages or
// regions, which only makes the answers more conservative.
class SrtBook {
  public:
    // trust_ranges: whether pages keep their byte-range history and the
    // processor notes its packets' ranges; fixed for the book's life.
    explicit SrtBook(bool trust_ranges_ = false) : trust_ranges{trust_ranges_} {}
    SrtBook(const SrtBook&) = delete;
    SrtBook& operator=(const SrtBook&) = delete;

    [[nodiscard]] bool TrustRanges() const { return trust_ranges; }

    // Notes a write of size bytes at address by origin (Vulkan::SrtOrigin):
    // up to 64 pages page by page, larger ones by region, or globally past
    // 65536 regions. Callers decide whether their origin notes at all.
    void NoteWrite(u64 address, u64 size, u8 origin);
    // Raises the global stamp to seq unless it is already higher.
    void RaiseGlobalSeq(u64 seq);
    // A readback landed in guest memory: noted as origin 7 when byte ranges
    // are trusted; stamp is the draw path's readback-stamp choice.
    void NoteReadback(u64 address, u64 size, bool stamp);
    // True when the packet's written range was noted (kind 1) or it writes
    // nothing that needs one.
    bool NotePacketRange(const u32* header);
    // Advances the write sequence and raises the global maximum to it, and
    // counts the bump.
    void BumpSequence(SrtBump counter);
    // The same without the count, by steps bumps at once, for a walker that
    // adds up its bumps and publishes them in one step (SrtBumpTally).
    void AdvanceSequence(u64 steps = 1);
    // After a writer packet: whether it needs a bump, that is whether it
    // neither moved the sequence itself nor had its range noted.
    inline bool WriterNeedsBump(const u32* header, u64 seq_before);
    // After a writer packet: bumps when it needs one.
    inline void AfterWriter(const u32* header, u64 seq_before) {
        if (WriterNeedsBump(header, seq_before)) BumpSequence(SrtBump::Writer);
    }

    // A consistent copy of a page slot's history; false while a writer was
    // in the middle of it.
    bool ReadPageHistory(u64 page, u64& evicted,
                         std::array<u64, Vulkan::SrtHistoryRecords>& records) const;

    // Whether a write newer than stamp overlaps one of the runs (each with
    // an address and a length) on this page: 1 one does, 0 newer writes
    // exist and none does, 2 unknown (no run on the page, a writer busy, or
    // a write lost from the ring since the stamp).
    template <typename Run> u32 PageWritesHit(u64 page, u64 stamp, std::span<const Run> runs) const;
    // What was written since stamp over the pages read: 0 nothing, 1 a
    // global write, 2 a write stamped by region, 3 a page write that touches
    // the runs or whose effect on them is unknown. hit receives the
    // byte-range result (0 missed, 1 hit, 2 unknown) when a page was
    // written; it is left as it was otherwise.
    template <typename Run>
    u32 ChangedSinceRanges(u64 stamp, std::span<const u64> pages, std::span<const Run> runs,
                           u32& hit) const;

    std::atomic<u64> write_seq{0};
    std::atomic<u64> global_seq{0};
    std::array<std::atomic<u64>, Vulkan::SrtSlots> page_seq{};
    std::array<std::atomic<u8>, Vulkan::SrtSlots> page_origin{};
    std::array<std::atomic<u64>, Vulkan::SrtSlots> region_seq{};
    // Filled only while byte ranges are trusted.
    std::array<Vulkan::SrtPageHistory, Vulkan::SrtSlots> page_history{};
    // Stamps by kind (SrtBump).
    std::array<std::atomic<u64>, 4> bumps{};
    // The labels the processor's fences leave behind.
    GpuLabelTable gpu_labels;

  private:
    void NotePageHistory(u64 page, u64 seq, u64 address, u64 end);

    const bool trust_ranges;
};

// Writer bumps made in a walk with no draw path attached, published when the
// walk pauses or ends: the sequence and the counter are shared atomics, and
// two locked instructions per label write are felt on the walk's path.
// Sound only while nothing reads the sequence until then: without a draw
// path there is no draw preparation to read it, and whether a packet needs a
// bump is decided by the sequence moving during that packet, which the
// walk's own unpublished bumps do not do.
class SrtBumpTally {
  public:
    explicit SrtBumpTally(SrtBook& book_) : book{book_} {}
    SrtBumpTally(const SrtBumpTally&) = delete;
    SrtBumpTally& operator=(const SrtBumpTally&) = delete;
    ~SrtBumpTally() { Publish(); }
    inline void AfterWriter(const u32* header, u64 seq_before);
    inline void Publish();

  private:
    SrtBook& book;
    u64 writer = 0;
};

template <typename Run>
u32 SrtBook::PageWritesHit(u64 page, u64 stamp, std::span<const Run> runs) const {
    using namespace Vulkan;
    const u64 page_begin = page << SrtPageShift;
    const u64 page_end = page_begin + (u64{1} << SrtPageShift);
    const auto on_page = [&](const Run& run) {
        return run.length != 0 && run.address < page_end && run.address + run.length > page_begin;
    };
    bool any = false;
    for (const Run& run : runs)
        any = any || on_page(run);
    if (!any) return 2;
    u64 evicted = 0;
    std::array<u64, SrtHistoryRecords> records{};
    if (!ReadPageHistory(page, evicted, records)) return 2;
    const u64 s40 = stamp & SrtSeqMask;
    if (evicted > s40) return 2;
    bool newer = false;
    for (const u64 record : records) {
        if ((record & SrtSeqMask) <= s40) continue;
        newer = true;
        const u64 first = page_begin + ((record >> 40) & 0xFFF);
        const u64 last = page_begin + (record >> 52);
        for (const Run& run : runs) {
            if (run.length != 0 && run.address <= last && run.address + run.length > first) {
                return 1;
            }
        }
    }
    return newer ? 0 : 2;
}

template <typename Run>
u32 SrtBook::ChangedSinceRanges(u64 stamp, std::span<const u64> pages, std::span<const Run> runs,
                                u32& hit) const {
    using namespace Vulkan;
    bool written = false;
    for (const u64 page : pages) {
        if (page_seq[SrtPageSlot(page)].load(std::memory_order_acquire) > stamp) {
            const u32 result = PageWritesHit(page, stamp, runs);
            if (result != 0) {
                hit = result;
                return 3;
            }
            written = true;
        }
        if (region_seq[SrtRegionSlot(page)].load(std::memory_order_acquire) > stamp) {
            return 2;
        }
    }
    if (written) hit = 0;
    return global_seq.load(std::memory_order_acquire) > stamp ? 1 : 0;
}

// Inline: the walkers call these after every writer packet.
inline bool SrtBook::WriterNeedsBump(const u32* header, u64 seq_before) {
    if (write_seq.load(std::memory_order_acquire) != seq_before) return false;
    return !(trust_ranges && NotePacketRange(header));
}

inline void SrtBumpTally::AfterWriter(const u32* header, u64 seq_before) {
    if (!book.WriterNeedsBump(header, seq_before)) return;
    ++writer;
}

inline void SrtBumpTally::Publish() {
    if (writer == 0) return;
    book.AdvanceSequence(writer);
    book.bumps[static_cast<u32>(SrtBump::Writer)].fetch_add(writer, std::memory_order_relaxed);
    writer = 0;
}

} // namespace AmdGpu
