// Resource-table bookkeeping shared by the command processor and the draw
// path: a sequence bumped by every guest-visible write, the pages each write
// touched, and the labels fences leave behind. Used with or without a
// rasterizer, so it lives beside the command processor.
#pragma once

#include <array>
#include <atomic>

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
void WriteLogNote(u64 address, const void* data, u64 bytes, u32 source);
void WriteLogNoteIntent(u64 address, const void* data, u64 bytes, u32 source);

// True when the packet's written range was noted (kind 1) or it writes
// nothing that needs one.
bool SrtNotePacketRange(const u32* header);

// Bump kinds, indexes of g_srt_bumps.
enum class SrtBump : u32 {
    Sync = 0,
    Writer = 3,
};
// Advances the write sequence and raises the global maximum to it, and
// counts the bump.
void SrtBumpSequence(SrtBump counter);
// The same without the count, by steps bumps at once, for a walker that adds
// up its bumps and publishes them in one step (SrtBumpTally).
void SrtAdvanceSequence(u64 steps = 1);
// After a writer packet: whether it needs a bump, that is whether it neither
// moved the sequence itself nor had its range noted.
inline bool SrtWriterNeedsBump(const u32* header, u64 seq_before);
// After a writer packet: bumps when it needs one.
inline void SrtAfterWriter(const u32* header, u64 seq_before);

// Writer bumps made in a walk with no draw path attached, published when the
// walk pauses or ends: the sequence and the counter are shared atomics, and
// two locked instructions per label write are felt on the walk's path.
// Sound only while nothing reads the sequence until then: without a draw
// path there is no draw preparation to read it, and whether a packet needs a
// bump is decided by the sequence moving during that packet, which the
// walk's own unpublished bumps do not do.
class SrtBumpTally {
  public:
    SrtBumpTally() = default;
    SrtBumpTally(const SrtBumpTally&) = delete;
    SrtBumpTally& operator=(const SrtBumpTally&) = delete;
    ~SrtBumpTally() { Publish(); }
    // a1: Vulkan::SrtA1(), read once by the caller.
    inline void AfterWriter(const u32* header, u64 seq_before, bool a1);
    inline void Publish();

  private:
    u64 writer = 0;
};

} // namespace AmdGpu

namespace Vulkan {

inline constexpr u32 SrtPageShift = 12;
inline constexpr u64 SrtMaxNotedPages = 64;

extern std::atomic<u64> g_srt_write_seq;
extern std::atomic<u64> g_srt_global_seq;
extern std::array<std::atomic<u64>, 4> g_srt_bumps;
extern AmdGpu::GpuLabelTable g_srt_gpu_labels;

// kind: 1 packet range, 2 guest write, 3 pending GPU write, 4 fence or data
// write, 6 constant-RAM dump.
void SrtNoteWrite(u64 address, u64 size, u8 kind);
// The write sequence of the last noted write to the page holding address, 0
// when none is known (the slot may have been reused by another page).
u64 SrtPageWriteSeq(u64 address);

// Whether packet ranges are trusted and pages keep their write history. Set
// by whoever builds the command processor, before anything is noted.
bool SrtA1();
void SetSrtA1(bool on);

} // namespace Vulkan

namespace AmdGpu {

// Inline: the walkers call these after every writer packet.
inline bool SrtWriterNeedsBump(const u32* header, u64 seq_before, bool a1) {
    if (Vulkan::g_srt_write_seq.load(std::memory_order_acquire) != seq_before) return false;
    return !(a1 && SrtNotePacketRange(header));
}

inline bool SrtWriterNeedsBump(const u32* header, u64 seq_before) {
    return SrtWriterNeedsBump(header, seq_before, Vulkan::SrtA1());
}

inline void SrtAfterWriter(const u32* header, u64 seq_before) {
    if (SrtWriterNeedsBump(header, seq_before)) SrtBumpSequence(SrtBump::Writer);
}

inline void SrtBumpTally::AfterWriter(const u32* header, u64 seq_before, bool a1) {
    if (!SrtWriterNeedsBump(header, seq_before, a1)) return;
    ++writer;
}

inline void SrtBumpTally::Publish() {
    if (writer == 0) return;
    SrtAdvanceSequence(writer);
    Vulkan::g_srt_bumps[static_cast<u32>(SrtBump::Writer)].fetch_add(writer,
                                                                     std::memory_order_relaxed);
    writer = 0;
}

} // namespace AmdGpu
