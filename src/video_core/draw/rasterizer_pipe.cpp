// The rasterizer's two stages: stage A writes each draw or dispatch as a
// packet carrying whatever may change before stage B runs it (the register
// blocks changed since the last packet, each stage's user data and resource
// tables, the compute registers and indirect arguments), and stage B
// rebuilds that state and records the work in order.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include <x86intrin.h>

#include "common/assert.h"
#include "common/stats.h"
#include "gpu/zarn/zarn_copy.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/srt_walker.h"
#include "amdgpu/liverpool.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/buffer_cache/readback_diag.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/draw/stageb_profile.h"

namespace Vulkan {

namespace {

// Register changes are tracked and sent in blocks of 32 registers of 4 bytes, so one changed
// register costs 128 bytes in a packet.
constexpr u32 RegBlockBytes = 32 * 4;
constexpr u32 ComputeProgramBytes = AmdGpu::ComputeStateRegs * 4;
constexpr u32 FullRegsBytes = AmdGpu::NumRegs * 4;
// Pins the two sizes that both stages rely on: 80 compute registers make 320 bytes, and 0xD000
// registers make 0x34000.
static_assert(ComputeProgramBytes == 320 && FullRegsBytes == 0x34000);

// Offsets from the kind field, where a packet's payload starts.
namespace Field {
constexpr u32 Kind = 0;
// Function packets use this field, Function and FunctionPayload. They overlay the fields of draw
// packets from offset 8 on, so Kind must be read before anything else.
constexpr u32 FunctionLength = 4;
constexpr u32 Function = 8;
constexpr u32 FunctionPayload = 16;
// The pipeline travels as a bare address, as does the prepared draw after it. Both objects must
// stay alive until stage B has run the packet.
constexpr u32 Pipeline = 8;
constexpr u32 Prepared = 16;
constexpr u32 IndexOffset = 24;
constexpr u32 Indexed = 28;
constexpr u32 Reset = 29;
constexpr u32 NumBlocks = 30;
constexpr u32 NumStages = 32;
constexpr u32 Verify = 36;
// Eight 32-bit extents fill offsets 40 to 71, and the depth extent follows at 72. RingHead starts
// at 80 so that its 64 bits stay aligned.
constexpr u32 ColorExtents = 40;
constexpr u32 DepthExtent = 72;
constexpr u32 RingHead = 80;
// From here on the packet varies in size: 16-bit block numbers padded to 8 bytes, the blocks
// themselves, the stage records, then the optional compute registers, indirect arguments and full
// register file.
constexpr u32 Blocks = 88;
} // namespace Field

// Offsets in a stage record.
namespace StageField {
constexpr u32 Info = 0;
constexpr u32 Tag = 8;
constexpr u32 UserData = 16;
constexpr u32 Flat = 20;
constexpr u32 Bindings = 24;
constexpr u32 Leaves = 28;
constexpr u32 External = 32;
// The body holds bindings of 24 bytes, leaves of 16 bytes and the user data, in that order. The
// flat words follow only when External is null.
constexpr u32 Body = 40;
} // namespace StageField

// Rounds up to a multiple of 8 and leaves multiples alone: 13 gives 16, and 16 stays 16.
constexpr u32 Pad8(u32 bytes) {
    return (bytes + 7) & ~7u;
}

// The same for 64 bytes: 65 gives 128.
constexpr u32 Pad64(u32 bytes) {
    return (bytes + 63) & ~63u;
}

// Values go in and out through memcpy, so the packet can remain a plain byte array without typed
// objects at the field addresses.
template <typename T> void Put(u8* at, const T& value) {
    std::memcpy(at, &value, sizeof(T));
}

template <typename T> T Get(const u8* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

constexpr u64 Bit(u32 bit) {
    return u64{1} << bit;
}
// A ready-made mask, to be ANDed with the disabled optimisations directly.
constexpr u64 NoDrawPipeBit = Bit(37);

// A stage's words as stage A takes them for one packet.
struct StageWords {
    const Shader::Info* info = nullptr;
    u64 tag = 0;
    std::array<u32, Shader::MaxUserData> user_data{};
    u32 num_user_data = 0;
    // Borrowed, not owned. When set, the packet carries just this pointer and stage B reads the
    // words through it, so they must stay in place and unchanged until the packet has run.
    const u32* external = nullptr;
    u32 num_flat = 0;
    // The flat words when they travel inline.
    std::vector<u32> flat;

    // The size of one record with padding. RunPacket and PrepareRingPacket repeat this sum to find
    // the next record, so all three must change together. For example 2 bindings, 1 leaf, 5 user
    // words and 3 inline flat words give 40 + 48 + 16 + 20 + 12 = 136 bytes.
    u32 RecordBytes(const Rasterizer::StageRing& ring) const {
        return Pad8(StageField::Body + 24 * ring.num_bindings +
                    16 * static_cast<u32>(ring.leaves.size()) + 4 * num_user_data +
                    (external != nullptr ? 0 : 4 * num_flat));
    }
};

// The per-stage scratch of stage A, reused by every post.
struct PostScratch {
    // Entry i of both arrays belongs to the i-th stage present in the pipeline, not to a fixed
    // stage number. Reuse keeps the capacity the vectors have grown to.
    std::array<StageWords, Rasterizer::MaxStageRecords> stages;
    std::array<Rasterizer::StageRing, Rasterizer::MaxStageRecords> rings;
    // One entry for each block there is, so listing the dirty blocks cannot overrun it even when
    // the entire register file changed.
    std::array<u16, AmdGpu::NumRegBlocks> blocks{};
};

thread_local PostScratch post_scratch;

// The snapshot stage A takes of an Info: its user data, and its flat words
// from this thread's snapshot of it, its external buffer or its own.
void TakeStageWords(const Shader::Info& info, StageWords& out) {
    out.info = &info;
    out.tag = info.AddressBias();
    const std::span<const u32> user_data = info.UserDataInForce();
    // Cut to MaxUserData, the size of the fixed array that receives the words.
    out.num_user_data =
        static_cast<u32>(std::min<std::size_t>(user_data.size(), Shader::MaxUserData));
    std::copy_n(user_data.begin(), out.num_user_data, out.user_data.begin());
    for (u32 i = 0; i < Shader::Info::num_ud_snapshots && i < Shader::Info::MaxUdSnapshots; ++i) {
        const Shader::UdSnapshot& snapshot = Shader::Info::ud_snapshots[i];
        // A snapshot on this thread takes precedence over the external buffer and over the words
        // in the Info itself. Its words are copied, so the packet does not depend on how long the
        // snapshot lives.
        if (snapshot.info == &info) {
            out.external = nullptr;
            out.flat.assign(snapshot.flat,
                            snapshot.flat + (snapshot.flat ? snapshot.flat_dwords : 0));
            out.num_flat = static_cast<u32>(out.flat.size());
            return;
        }
    }
    // Stage A is the one thread that changes these words: it reads them
    // without the lock, which other threads take against it.
    out.external = info.flat_override;
    // The inline copy is emptied because the scratch is reused and may still hold the words of an
    // earlier packet.
    if (out.external != nullptr) {
        out.num_flat = info.flat_override_dwords;
        out.flat.clear();
        return;
    }
    out.flat.assign(info.flattened_ud_buf.begin(), info.flattened_ud_buf.end());
    out.num_flat = static_cast<u32>(out.flat.size());
}

// Empty lists may have no storage at all.
void CopyBytes(u8* to, const void* from, std::size_t bytes) {
    if (bytes != 0) std::memcpy(to, from, bytes);
}

// Writes the fixed fields and the body in the order in which RunPacket steps through them, and
// returns the start of the next record. Padding bytes at the end are skipped without being
// written.
u8* WriteStageRecord(u8* at, const StageWords& words, const Rasterizer::StageRing& ring) {
    const u32 num_leaves = static_cast<u32>(ring.leaves.size());
    Put<u64>(at + StageField::Info, reinterpret_cast<u64>(words.info));
    Put<u64>(at + StageField::Tag, words.tag);
    Put<u32>(at + StageField::UserData, words.num_user_data);
    Put<u32>(at + StageField::Flat, words.num_flat);
    Put<u32>(at + StageField::Bindings, ring.num_bindings);
    Put<u32>(at + StageField::Leaves, num_leaves);
    Put<u64>(at + StageField::External, reinterpret_cast<u64>(words.external));
    u8* body = at + StageField::Body;
    CopyBytes(body, ring.bindings.data(), 24 * ring.num_bindings);
    body += 24 * ring.num_bindings;
    CopyBytes(body, ring.leaves.data(), 16 * num_leaves);
    body += 16 * num_leaves;
    CopyBytes(body, words.user_data.data(), 4 * words.num_user_data);
    body += 4 * words.num_user_data;
    if (words.external == nullptr) {
        CopyBytes(body, words.flat.data(), 4 * words.num_flat);
    }
    return at + words.RecordBytes(ring);
}

// Guards the census map, which CountDispatch fills and TakeDispatchCensus empties.
std::mutex census_mutex;
std::unordered_map<u64, Rasterizer::DispatchCensus> dispatch_census;
// Whether stage B's last draw or dispatch packet was a draw.
thread_local bool census_last_was_draw = false;

// A prepared draw was written by a preparation worker on another core: its
// stages and vertex inputs, which binding reads first, are asked for while
// the packet's registers and pass are still being taken. Inlined: a
// function of prefetches alone passes for pure, and its calls are dropped.
[[gnu::always_inline]] inline void PrefetchPrepared(const PreparedDraw* prepared) {
    if (prepared == nullptr) return;
    const auto* base = reinterpret_cast<const char*>(prepared);
    constexpr std::size_t From = offsetof(PreparedDraw, num_stages);
    constexpr std::size_t To = offsetof(PreparedDraw, vertex_inputs) + sizeof(PreparedVertexInputs);
    // The start may lie in the middle of a cache line, so steps of 64 could miss the last one.
    // Going 63 bytes further and clamping to the final byte covers it: for 40 to 200, the
    // addresses are 40, 104, 168 and 199.
    for (std::size_t at = From; at < To + 63; at += 64)
        _mm_prefetch(base + std::min(at, To - 1), _MM_HINT_T0);
}

// Measures the tick rate by spinning for at least 2 ms, hence the division by 2000: 6000000 ticks
// give 3000 per microsecond. The caller keeps the result in eager_limit_tsc, as this is too slow
// to repeat per packet.
u64 TscPerMicrosecond() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const u64 tsc = __rdtsc();
    while (Clock::now() - start < std::chrono::milliseconds{2}) {
        _mm_pause();
    }
    return (__rdtsc() - tsc) / 2000;
}

} // namespace

// With host markers on, or with bit 37 set, the rasterizer records on the calling thread even
// though a pipe exists.
bool Rasterizer::UseDrawPipe() const {
    return draw_pipe != nullptr && !options.host_markers &&
           (Shader::DisabledOptimizations() & NoDrawPipeBit) == 0;
}

// Works in three steps: collect what changed and what each stage needs, add up the exact packet
// size, then reserve and fill the packet. A null pipeline makes an empty draw, and compute_program
// or indirect being non-null selects the other kinds.
void Rasterizer::PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared, bool is_indexed,
                          u32 index_offset, const u32* compute_program,
                          const IndirectDraw* indirect) {
    const StageBTimer timer{options.pipe.step_profile,
                            compute_program != nullptr ? StepPostDispatch : StepPost};
    AmdGpu::RegDirty& dirty = liverpool->RegisterDirty();
    const AmdGpu::Regs& regs = liverpool->Registers();
    // Packets carry only differences, so stage B's copy needs a full starting point. Once the
    // whole file is copied nothing is outstanding, which is why the dirty marks are cleared with
    // it. The stamp moves because any dynamic register may have changed.
    if (!stage_b_regs_valid) {
        *stage_b_regs = regs;
        dirty.Clear();
        stage_b_regs_valid = true;
        ++stage_b_dynamic_stamp;
    }
    PostScratch& scratch = post_scratch;
    u32 num_blocks = 0;
    dirty.ForEachBlock([&](u32 block) { scratch.blocks[num_blocks++] = static_cast<u16>(block); });
    // Compares the blocks that ForEachBlock visited with the tracker's own count. The first five
    // mismatches are printed, and a summary follows after each 1048576 checks.
    if (options.regdirty_verify) {
        ++regdirty_checks;
        const u32 bits = dirty.Count();
        if (bits != num_blocks) {
            if (++regdirty_mismatches <= 5) {
                std::printf(
                    "fh3 REGDIRTY_VERIFY: mismatch on draw %llu: mask %u blocks, bitset %u\n",
                    static_cast<unsigned long long>(regdirty_checks), num_blocks, bits);
            }
        }
        if (regdirty_checks % (u64{1} << 20) == 0) {
            std::printf("fh3 REGDIRTY_VERIFY: %llu draws checked, %llu mismatches\n",
                        static_cast<unsigned long long>(regdirty_checks),
                        static_cast<unsigned long long>(regdirty_mismatches));
        }
    }

    u32 num_stages = 0;
    u32 stage_bytes = 0;
    if (pipeline != nullptr) {
        for (const Shader::Info* info : pipeline->GetStages()) {
            // Absent stages are skipped, so the records are dense and NumStages counts only stages
            // that exist.
            if (info == nullptr) continue;
            StageRing& ring = scratch.rings[num_stages];
            ring.num_bindings = 0;
            ring.leaves.clear();
            // The ring entry is emptied first because it is scratch from an earlier post;
            // CollectStageRing then fills it with this stage's bindings and leaves.
            CollectStageRing(*info, prepared, ring);
            StageWords& words = scratch.stages[num_stages];
            TakeStageWords(*info, words);
            // Record sizes are summed before anything is written, since the space has to be
            // reserved from the pipe in one piece.
            stage_bytes += words.RecordBytes(ring);
            ++num_stages;
        }
    }

    // The kind tells RunPacket which optional parts follow. Compute registers mark a dispatch,
    // indirect arguments mark the indirect form of either, and no pipeline marks an empty draw.
    DrawPipe::Kind kind = pipeline != nullptr ? DrawPipe::KindDraw : DrawPipe::KindEmptyDraw;
    if (compute_program != nullptr) {
        kind = indirect != nullptr ? DrawPipe::KindIndirectDispatch : DrawPipe::KindDispatch;
    } else if (indirect != nullptr) {
        kind = DrawPipe::KindIndirectDraw;
    }
    // With pipe_verify at 100, the packets posted when the count is 0, 100, 200 and so on also
    // carry the full register file. A value of 0 turns this off and also guards the modulo.
    const bool verify =
        options.pipe_verify != 0 && draw_pipe->PacketsPosted() % options.pipe_verify == 0;
    // With 3 dirty blocks, the numbers take 6 bytes padded to 8, so the blocks start at 88 + 8 =
    // 96 and the stage records at 96 + 384 = 480.
    const u32 blocks_at = Field::Blocks + Pad8(2 * num_blocks);
    const u32 stages_at = blocks_at + RegBlockBytes * num_blocks;
    const u32 payload_bytes =
        stages_at + stage_bytes + (compute_program != nullptr ? ComputeProgramBytes : 0) +
        (indirect != nullptr ? u32{sizeof(IndirectDraw)} : 0) + (verify ? FullRegsBytes : 0);

    // The limit applies to the padded size with the header, which is the amount Begin would be
    // asked for.
    if (Pad64(payload_bytes + DrawPipe::HeaderBytes) > DrawPipe::MaxPacketBytes) {
        // Too big for the ring (the flat words grow with the guest's tables):
        // recorded here, behind everything posted. The dirty blocks stay for
        // the next packet.
        DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "PostDraw");
        RecordInline(kind, pipeline, prepared, is_indexed, index_offset, indirect);
        return;
    }
    u8* payload = nullptr;
    // In this mode no pipe space is used: the packet is built in an ordinary buffer that only
    // grows here, and is run at once on this thread. The kind is stored by hand because Begin,
    // which otherwise receives it, is not called.
    if (standing_in) {
        if (stand_in_packet.size() < payload_bytes) stand_in_packet.resize(payload_bytes);
        payload = stand_in_packet.data();
        Put<u32>(payload + Field::Kind, kind);
    } else {
        payload = draw_pipe->Begin(Pad64(payload_bytes + DrawPipe::HeaderBytes), kind) +
                  DrawPipe::HeaderBytes;
    }
    Put<u64>(payload + Field::Pipeline, reinterpret_cast<u64>(pipeline));
    Put<u64>(payload + Field::Prepared, reinterpret_cast<u64>(prepared));
    Put<u32>(payload + Field::IndexOffset, index_offset);
    Put<u8>(payload + Field::Indexed, is_indexed ? 1 : 0);
    // When everything is dirty, stage B first resets its copy to the defaults and then applies the
    // listed blocks.
    Put<u8>(payload + Field::Reset, dirty.all_dirty ? 1 : 0);
    Put<u16>(payload + Field::NumBlocks, static_cast<u16>(num_blocks));
    Put<u32>(payload + Field::NumStages, num_stages);
    Put<u32>(payload + Field::Verify, verify ? 1 : 0);
    // The extent hints are state of the command processor that later packets may change, so their
    // present values travel with the draw.
    for (u32 i = 0; i < 8; ++i) {
        Put<u32>(payload + Field::ColorExtents + 4 * i, liverpool->ColorExtentHint(i));
    }
    Put<u32>(payload + Field::DepthExtent, liverpool->DepthExtentHint());
    // Stage B hands this position to RetireConstantRing after the packet has run.
    // PrepareRingPacket replaces it when it places the ring data itself.
    Put<u64>(payload + Field::RingHead, ConstantRingHead());
    CopyBytes(payload + Field::Blocks, scratch.blocks.data(), 2 * num_blocks);
    for (u32 i = 0; i < num_blocks; ++i) {
        std::memcpy(payload + blocks_at + RegBlockBytes * i, &regs.reg[32u * scratch.blocks[i]],
                    RegBlockBytes);
    }
    u8* at = payload + stages_at;
    for (u32 i = 0; i < num_stages; ++i) {
        at = WriteStageRecord(at, scratch.stages[i], scratch.rings[i]);
    }
    // The optional parts have no offsets of their own in the packet. They must be written in the
    // order in which RunPacket reads them: compute registers, indirect arguments, then the verify
    // copy.
    if (compute_program != nullptr) {
        std::memcpy(at, compute_program, ComputeProgramBytes);
        at += ComputeProgramBytes;
    }
    if (indirect != nullptr) {
        std::memcpy(at, indirect, sizeof(IndirectDraw));
        at += sizeof(IndirectDraw);
    }
    if (verify) {
        std::memcpy(at, regs.reg.data(), FullRegsBytes);
    }
    // Cleared only after the blocks have been copied, and only those listed. The oversized route
    // above returns before this line, so its changes are still sent with the next packet.
    dirty.ClearListed({scratch.blocks.data(), num_blocks});
    if (standing_in) {
        RunStandIn(payload, payload_bytes);
        // The writes noted while it was built have landed with it.
        pending_writes.Seal(draw_pipe->WritePosition());
        if (pipe_stats_report) [[unlikely]]
            PrintPipeStats();
        return;
    }
    // The prepare job is pushed while the packet is still unpublished, so it is queued before
    // stage B can reach the packet.
    if (ring_prep) PushRingPrepare(payload);
    // Commit gets the unpadded size, since RunPacket asserts that its parsing ends exactly there.
    draw_pipe->Commit(payload_bytes);
    // Ties the writes noted for this packet to the position just behind it. They count as pending
    // until the consumer has passed that position.
    pending_writes.Seal(draw_pipe->WritePosition());
    if (pipe_stats_report) [[unlikely]]
        PrintPipeStats();
}

void Rasterizer::RunStandIn(const u8* payload, u32 payload_bytes) {
    // While this is set, RunInOrder runs its body directly. Otherwise it would build a second
    // packet in stand_in_packet and overwrite the one being read.
    running_stand_in = true;
    RunDrawPacket(this, payload, payload_bytes);
    running_stand_in = false;
    // The packet's registers are stage B's copy: stage A reads the live file.
    stage_regs = nullptr;
    // Nothing is published behind the packet, as at stage B's idle call.
    if (options.lazy_fence_kick) scheduler.KickUnkickedSignals();
}

// Records an oversized packet's work on stage A without building a packet. The cases match those
// in RunPacket, but no snapshots or register copy are installed. The caller must have drained the
// pipe first.
void Rasterizer::RecordInline(u32 kind, const Pipeline* pipeline, const PreparedDraw* prepared,
                              bool is_indexed, u32 index_offset, const IndirectDraw* indirect) {
    // The same scope that RunDrawPacket opens around a packet, so writes bound here are stamped
    // when it ends, after recording.
    const VideoCore::BufferCache::RecordedWrites writes{buffer_cache};
    switch (kind) {
    case DrawPipe::KindEmptyDraw:
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
        FilterDraw();
        return;
    case DrawPipe::KindDraw:
        DrawRecord(static_cast<const GraphicsPipeline&>(*pipeline), prepared, is_indexed,
                   index_offset);
        return;
    case DrawPipe::KindIndirectDraw:
        DrawIndirectRecord(static_cast<const GraphicsPipeline&>(*pipeline), is_indexed, *indirect);
        return;
    case DrawPipe::KindDispatch:
        DispatchRecord(static_cast<const ComputePipeline&>(*pipeline));
        return;
    case DrawPipe::KindIndirectDispatch:
        DispatchIndirectRecord(static_cast<const ComputePipeline&>(*pipeline),
                               indirect->argument_address, indirect->stride);
        return;
    default:
        UNREACHABLE_MSG("Draw pipe packet of kind {}", kind);
    }
}

// The entry point for one packet, run by stage B or by RunStandIn. It takes the rasterizer as an
// untyped pointer.
void Rasterizer::RunDrawPacket(void* user, const u8* payload, u32 payload_bytes) {
    auto& rasterizer = *static_cast<Rasterizer*>(user);
    {
        // The writes a packet binds are stamped once its commands are
        // recorded, with the submission they go into.
        const VideoCore::BufferCache::RecordedWrites writes{rasterizer.buffer_cache};
        rasterizer.RunPacket(payload, payload_bytes);
    }
    // The copies are batched per thread, and the submission that waits for
    // them is made on the command processor's thread once it has drained.
    ZarnCopy::FlushBatch();
}

// Mirrors PostDraw: applies the register blocks, rebuilds the stage tables, reads the optional
// parts, then records. Much of the installed state points straight into the payload, so it is
// taken down again before returning.
void Rasterizer::RunPacket(const u8* payload, u32 payload_bytes) {
    const u32 kind = Get<u32>(payload + Field::Kind);
    const bool profile = options.pipe.step_profile;
    if (kind == DrawPipe::KindFunction) {
        const StageBTimer timer{profile, StepTasks};
        // The arguments are padded to 8 bytes: a length of 13 makes a packet of 16 + 16 = 32
        // bytes.
        ASSERT(payload_bytes ==
               Field::FunctionPayload + Pad8(Get<u32>(payload + Field::FunctionLength)));
        const auto body = Get<InOrderBody>(payload + Field::Function);
        if (!options.b_census) {
            body(this, payload + Field::FunctionPayload);
            return;
        }
        const u64 function = reinterpret_cast<u64>(body);
        ZarnStats::diag_writer.store(function, std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        body(this, payload + Field::FunctionPayload);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        // Claiming a slot can fail, in which case this run of the function is left out of the
        // statistics.
        if (ZarnStats::TaskStat* slot = ZarnStats::ClaimTaskStat(function)) {
            slot->count.fetch_add(1, std::memory_order_relaxed);
            slot->ns.fetch_add(static_cast<u64>(ns), std::memory_order_relaxed);
        }
        return;
    }

    if (kind == DrawPipe::KindDraw)
        PrefetchPrepared(Get<const PreparedDraw*>(payload + Field::Prepared));
    AmdGpu::Regs& regs = *stage_b_regs;
    bool dynamic_changed = false;
    // The reset must come before the blocks are applied, since they hold the values that go on top
    // of the defaults.
    if (Get<u8>(payload + Field::Reset) != 0) {
        regs.SetDefaults();
        dynamic_changed = true;
    }
    const u32 num_blocks = Get<u16>(payload + Field::NumBlocks);
    const u32 blocks_at = Field::Blocks + Pad8(2 * num_blocks);
    for (u32 i = 0; i < num_blocks; ++i) {
        const u16 block = Get<u16>(payload + Field::Blocks + 2 * i);
        // The block number is used as an index for writing, so a bad one must stop here before the
        // copy lands outside the register file.
        ASSERT(block < AmdGpu::NumRegBlocks);
        u32* const to = &regs.reg[32u * block];
        const u8* const from = payload + blocks_at + RegBlockBytes * i;
        // Only the registers the dynamic state reads move its stamp: most
        // blocks a draw sends hold none, or hold them unchanged beside its
        // draw's counts.
        if (!dynamic_changed) {
            u32 differing = 0;
            // Visits the set bits from the lowest up, clearing one each time: mask 0b10100
            // compares words 2 and 4. The comparison has to precede the memcpy, which overwrites
            // the old values.
            for (u32 dynamic = RenderTargets::DynamicRegsOfBlock(block); dynamic != 0;
                 dynamic &= dynamic - 1) {
                const u32 word = static_cast<u32>(std::countr_zero(dynamic));
                differing |= to[word] ^ Get<u32>(from + 4 * word);
            }
            dynamic_changed = differing != 0;
        }
        std::memcpy(to, from, RegBlockBytes);
    }
    // Moves by at most one per packet, however many blocks changed, so users of the stamp can
    // detect a change by comparing it.
    stage_b_dynamic_stamp += dynamic_changed ? 1 : 0;
    const u32 num_stages = Get<u32>(payload + Field::NumStages);
    // Checked before the loop because ring_table and the snapshot array are indexed by stage
    // below.
    ASSERT_MSG(num_stages <= MaxStageRecords, "Draw pipe packet of {} stages", num_stages);

    const u8* at = payload + blocks_at + RegBlockBytes * num_blocks;
    for (u32 i = 0; i < num_stages; ++i) {
        const auto* info = Get<const Shader::Info*>(at + StageField::Info);
        const u32 num_user_data = Get<u32>(at + StageField::UserData);
        const u32 num_flat = Get<u32>(at + StageField::Flat);
        const u32 num_bindings = Get<u32>(at + StageField::Bindings);
        const u32 num_leaves = Get<u32>(at + StageField::Leaves);
        const auto* external = Get<const u32*>(at + StageField::External);
        const u8* body = at + StageField::Body;
        // Bindings, leaves and user data are used in place. These pointers are good only as long
        // as the payload is.
        const auto* bindings = reinterpret_cast<const RingBinding*>(body);
        const auto* leaves = reinterpret_cast<const LeafCopy*>(body + 24 * num_bindings);
        const auto* user_data =
            reinterpret_cast<const u32*>(body + 24 * num_bindings + 16 * num_leaves);
        // Inline flat words sit directly behind the user data; external ones are read where they
        // are.
        const u32* flat = external != nullptr ? external : user_data + num_user_data;
        ring_table[i] = {info, bindings, num_bindings, leaves, num_leaves};
        if (ring_prep && num_leaves != 0) {
            ReadDeclinedLeaves(ring_table[i], external != nullptr, const_cast<u32*>(flat),
                               num_flat);
        }
        // Installs the words stage A captured as this thread's view of the Info, so recording does
        // not depend on what the Info holds by now.
        Shader::Info::ud_snapshots[i] = {
            .info = info,
            .user_data = user_data,
            .address_bias = Get<u64>(at + StageField::Tag),
            .flat = num_flat != 0 ? flat : nullptr,
            .user_data_dwords = num_user_data,
            .flat_dwords = num_flat,
        };
        // Must give the same step as StageWords::RecordBytes, or all that follows in the packet
        // would be read from the wrong place.
        at += Pad8(StageField::Body + 24 * num_bindings + 16 * num_leaves + 4 * num_user_data +
                   (external != nullptr ? 0 : 4 * num_flat));
    }
    Shader::Info::num_ud_snapshots = num_stages;
    ring_count = num_stages;
    const u32* compute_program = nullptr;
    if (kind == DrawPipe::KindDispatch || kind == DrawPipe::KindIndirectDispatch) {
        compute_program = reinterpret_cast<const u32*>(at);
        at += ComputeProgramBytes;
    }
    IndirectDraw indirect{};
    if (kind == DrawPipe::KindIndirectDraw || kind == DrawPipe::KindIndirectDispatch) {
        std::memcpy(&indirect, at, sizeof(IndirectDraw));
        at += sizeof(IndirectDraw);
    }
    if (Get<u32>(payload + Field::Verify) != 0) {
        VerifyPacket(at);
        at += FullRegsBytes;
    }
    // Catches any disagreement between the layout written by PostDraw and the one read here before
    // anything is recorded from it.
    ASSERT_MSG(static_cast<u32>(at - payload) == payload_bytes,
               "Draw pipe packet parsed as {} bytes of {}", at - payload, payload_bytes);

    // From here on the register helpers read stage B's copy, so this must follow the block loop
    // and precede the recording.
    stage_regs = &regs;
    if (kind != DrawPipe::KindEmptyDraw) {
        const StageBTimer timer{profile, StepLeafCopies};
        RecordLeafCopies();
    }
    for (u32 i = 0; i < 8; ++i) {
        stage_color_extents[i] = Get<u32>(payload + Field::ColorExtents + 4 * i);
    }
    stage_depth_extent = Get<u32>(payload + Field::DepthExtent);

    const auto* pipeline = Get<const Pipeline*>(payload + Field::Pipeline);
    const u32 step = kind == DrawPipe::KindEmptyDraw ? StepSpecial
                     : kind == DrawPipe::KindDispatch || kind == DrawPipe::KindIndirectDispatch
                         ? StepDispatch
                         : StepDraw;
    const u64 step_start = profile ? __rdtsc() : 0;
    switch (kind) {
    case DrawPipe::KindEmptyDraw:
        // An empty draw has no pipeline, so FilterDraw's result is not needed: either the meta
        // pass ran or there is nothing to draw.
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
        FilterDraw();
        break;
    case DrawPipe::KindDispatch:
    case DrawPipe::KindIndirectDispatch: {
        const auto& compute = static_cast<const ComputePipeline&>(*pipeline);
        // Points the compute register readers at the packet for the length of this dispatch. It is
        // cleared afterwards because the packet's memory does not outlast the packet.
        stage_cs = compute_program;
        if (options.b_census) {
            CountDispatch(compute, compute_program, kind == DrawPipe::KindIndirectDispatch);
        }
        if (kind == DrawPipe::KindIndirectDispatch) {
            // For dispatches the stride member holds the size, as DispatchIndirect filled it in.
            DispatchIndirectRecord(compute, indirect.argument_address, indirect.stride);
        } else {
            DispatchRecord(compute);
        }
        stage_cs = nullptr;
        break;
    }
    case DrawPipe::KindIndirectDraw:
        // Names the current writer for diagnostics: 1 stands for a draw, while a counted dispatch
        // stores its shader hash and a counted function its address.
        ZarnStats::diag_writer.store(1, std::memory_order_relaxed);
        DrawIndirectRecord(static_cast<const GraphicsPipeline&>(*pipeline),
                           Get<u8>(payload + Field::Indexed) != 0, indirect);
        break;
    case DrawPipe::KindDraw:
        ZarnStats::diag_writer.store(1, std::memory_order_relaxed);
        DrawRecord(static_cast<const GraphicsPipeline&>(*pipeline),
                   Get<const PreparedDraw*>(payload + Field::Prepared),
                   Get<u8>(payload + Field::Indexed) != 0, Get<u32>(payload + Field::IndexOffset));
        break;
    default:
        UNREACHABLE_MSG("Draw pipe packet of kind {}", kind);
    }
    if (profile) AddStageBStep(step, step_start);
    // Empty draws count as draws here. Function packets returned earlier and leave the flag as it
    // was.
    if (options.b_census && step != StepDispatch) census_last_was_draw = true;
    // The snapshots and ring tables point into this packet. Dropping the counts keeps later code
    // on this thread from finding stale entries.
    Shader::Info::num_ud_snapshots = 0;
    ring_count = 0;
    RetireConstantRing(Get<u64>(payload + Field::RingHead));
    MaybeEagerSubmit();
}

void Rasterizer::CountDispatch(const ComputePipeline& pipeline, const u32* compute_program,
                               bool indirect) {
    const Shader::Info* info = pipeline.GetStages()[static_cast<u32>(Shader::SwStage::Compute)];
    const u64 hash = info != nullptr ? info->pgm_hash : 0;
    ZarnStats::diag_writer.store(hash, std::memory_order_relaxed);
    // Group counts follow COMPUTE_DISPATCH_INITIATOR: x, y, z.
    const u64 groups = u64{compute_program[1]} * compute_program[2] * compute_program[3];
    // Reads the flag and clears it in one step, so only the first of several dispatches in a row
    // counts as following a draw.
    const bool after_draw = std::exchange(census_last_was_draw, false);
    u32 written = 0;
    if (info != nullptr) {
        for (const Shader::BufferResource& buffer : info->buffers) {
            written += buffer.is_written != 0 ? 1 : 0;
        }
        for (const Shader::ImageResource& image : info->images) {
            written += image.is_written ? 1 : 0;
        }
    }
    std::scoped_lock lock{census_mutex};
    // Dispatches whose pipeline has no Info are gathered under hash 0.
    DispatchCensus& census = dispatch_census[hash];
    ++census.count;
    // The counts of an indirect dispatch lie in guest memory and not in these registers, so it
    // adds to the indirect tally and not to the group total.
    census.groups += indirect ? 0 : groups;
    census.indirect += indirect ? 1 : 0;
    census.after_draw += after_draw ? 1 : 0;
    if (info == nullptr) return;
    census.buffers = static_cast<u32>(info->buffers.size());
    census.images = static_cast<u32>(info->images.size());
    census.written = written;
}

std::unordered_map<u64, Rasterizer::DispatchCensus> Rasterizer::TakeDispatchCensus() {
    std::scoped_lock lock{census_mutex};
    // Swaps in an empty map, so each call returns what was counted since the one before.
    return std::exchange(dispatch_census, {});
}

// Checks a packet in two ways: it walks the resource tables again and compares the words with
// those captured, then compares stage B's registers with the complete file in the packet. Each
// check stops reporting after 32 findings.
void Rasterizer::VerifyPacket(const u8* full_regs) {
    static std::atomic<u32> flat_reports{0};
    static std::atomic<u32> reg_reports{0};
    for (u32 i = 0; i < Shader::Info::num_ud_snapshots; ++i) {
        if (flat_reports.load(std::memory_order_relaxed) >= 32) break;
        const Shader::UdSnapshot& snapshot = Shader::Info::ud_snapshots[i];
        const Shader::Info& info = *snapshot.info;
        const u32 num_user_data = snapshot.user_data_dwords;
        const u32 num_flat = snapshot.flat_dwords;
        if (info.srt_info.walker == nullptr || num_user_data == 0 || num_flat == 0) continue;
        std::array<u32, Shader::MaxUserData> user_data{};
        // The walker receives a bare pointer, so the user data is copied into a zero-filled array
        // of full size.
        std::copy_n(snapshot.user_data, std::min<u32>(num_user_data, Shader::MaxUserData),
                    user_data.begin());
        std::vector<u32> walked(num_flat, 0);
        // The walk starts from a buffer that begins with the user data. The copy is bounded by all
        // three sizes, since the flat buffer may be shorter than the user data.
        std::copy_n(user_data.begin(),
                    std::min<u32>({num_user_data, num_flat, Shader::MaxUserData}), walked.begin());
        std::vector<Shader::SrtGpuLeaf> leaves;
        Shader::RunSrtWalker(info.srt_info.walker, user_data.data(), walked.data(), num_flat, false,
                             leaves);
        u32 differing = 0;
        u32 first = 0;
        for (u32 w = 0; w < num_flat; ++w) {
            if (walked[w] == snapshot.flat[w]) continue;
            // Remembers the position of the first difference only, while counting all of them for
            // the report.
            if (differing++ == 0) first = w;
        }
        if (differing == 0 || flat_reports.fetch_add(1, std::memory_order_relaxed) >= 32) continue;
        std::printf("Draw pipe: resource tables of shader %016llx changed after the GPU thread "
                    "read them (%u of %u words, first %u: %#x -> %#x, user data %u words)\n",
                    static_cast<unsigned long long>(info.pgm_hash), differing, num_flat, first,
                    snapshot.flat[first], walked[first], num_user_data);
    }
    const u32* carried = reinterpret_cast<const u32*>(full_regs);
    for (u32 block = 0; block < AmdGpu::NumRegBlocks; ++block) {
        if (reg_reports.load(std::memory_order_relaxed) >= 32) break;
        const u32* copy = &stage_b_regs->reg[32u * block];
        // A difference means that a register changed on stage A without its block being sent. Only
        // the first differing word of a block is printed.
        if (std::memcmp(copy, carried + 32u * block, RegBlockBytes) == 0) continue;
        if (reg_reports.fetch_add(1, std::memory_order_relaxed) >= 32) break;
        for (u32 w = 0; w < 32; ++w) {
            if (copy[w] == carried[32u * block + w]) continue;
            std::printf("Draw pipe: register copy differs at word %#x (%#x vs %#x)\n",
                        32u * block + w, copy[w], carried[32u * block + w]);
            break;
        }
    }
}

bool Rasterizer::RunInOrder(InOrderBody body, const void* bytes, u32 length, u64 disable_bits) {
    // A packet run in stage B's stead runs what it asks for in order at once,
    // as stage B does.
    if (!UseDrawPipe() || !OnStageA() || running_stand_in ||
        (disable_bits & Shader::DisabledOptimizations()) != 0) {
        DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "RunInOrder");
        body(this, static_cast<const u8*>(bytes));
        return false;
    }
    if (standing_in) {
        const u32 payload_bytes = Field::FunctionPayload + Pad8(length);
        if (stand_in_packet.size() < payload_bytes) stand_in_packet.resize(payload_bytes);
        u8* payload = stand_in_packet.data();
        Put<u32>(payload + Field::Kind, DrawPipe::KindFunction);
        Put<u32>(payload + Field::FunctionLength, length);
        Put<InOrderBody>(payload + Field::Function, body);
        CopyBytes(payload + Field::FunctionPayload, bytes, length);
        RunStandIn(payload, payload_bytes);
        return true;
    }
    u8* packet = draw_pipe->Begin(Pad64(length + 40), DrawPipe::KindFunction);
    u8* payload = packet + DrawPipe::HeaderBytes;
    Put<u32>(payload + Field::FunctionLength, length);
    Put<InOrderBody>(payload + Field::Function, body);
    CopyBytes(payload + Field::FunctionPayload, bytes, length);
    draw_pipe->Commit(Field::FunctionPayload + Pad8(length));
    return true;
}

void Rasterizer::DrainDrawPipe(u32 reason, u32 line, const char* tag) {
    // Only stage A may wait. Stage B calling this would be waiting for the very packet it is
    // running, so the call does nothing there.
    if (draw_pipe == nullptr || !OnStageA()) return;
    draw_pipe->Drain(reason, line, tag);
}

void Rasterizer::KickDrawPipe() {
    if (draw_pipe != nullptr && OnStageA()) draw_pipe->Kick();
}

void Rasterizer::WaitRingCopier() {
    if (ring_copier == nullptr || !OnStageA()) return;
    // Prepare jobs push copies of their own: they go first.
    if (ring_copier->PrepOn()) ring_copier->WaitPrepared(ring_copier->PrepPublished(), false);
    ring_copier->WaitDone(ring_copier->Published(), false);
}

void Rasterizer::DrainDrawPipe() {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ReadMemory");
}

// ---- lookups behind writes still in the pipe ----

namespace {

// What this thread's table walks read during one lookup. The walker keeps
// its byte runs only beside its checks, which are not needed here.
class WalkRecording {
  public:
    // Clears the lists of this thread and points the walker's hooks at them. The lists are shared
    // by all instances on a thread, so recordings must not be nested.
    WalkRecording() {
        pages.clear();
        runs.clear();
        checks.clear();
        check_bytes.clear();
        Shader::t_srt_read_pages = &pages;
        Shader::t_srt_guest_runs = &runs;
        Shader::t_srt_checks = &checks;
        Shader::t_srt_check_bytes = &check_bytes;
    }
    // The hooks are detached so that later walks on this thread are not recorded.
    ~WalkRecording() {
        Shader::t_srt_read_pages = nullptr;
        Shader::t_srt_guest_runs = nullptr;
        Shader::t_srt_checks = nullptr;
        Shader::t_srt_check_bytes = nullptr;
    }
    // A copy would detach the hooks when destroyed, while the original was still recording.
    WalkRecording(const WalkRecording&) = delete;
    WalkRecording& operator=(const WalkRecording&) = delete;

    static std::span<const Shader::SrtGuestRun> Runs() { return runs; }

  private:
    static thread_local std::vector<u64> pages;
    static thread_local std::vector<Shader::SrtGuestRun> runs;
    static thread_local std::vector<Shader::SrtCheck> checks;
    static thread_local std::vector<u8> check_bytes;
};

thread_local std::vector<u64> WalkRecording::pages;
thread_local std::vector<Shader::SrtGuestRun> WalkRecording::runs;
thread_local std::vector<Shader::SrtCheck> WalkRecording::checks;
thread_local std::vector<u8> WalkRecording::check_bytes;

// The fetch subroutine's V#s are read from their tables beside the walker,
// by the lookup (vertex formats and swizzles) and by the slot's worker.
bool VertexSharpsPending(Rasterizer& rasterizer, const GraphicsPipeline* pipeline) {
    if (pipeline == nullptr || !pipeline->GetFetchData()) return false;
    const Shader::Info* vs = pipeline->GetStages()[static_cast<u32>(Shader::SwStage::Vertex)];
    if (vs == nullptr) return false;
    const std::span<const u32> user_data = vs->UserDataInForce();
    for (const Shader::Gcn::VertexAttribute& attribute : pipeline->GetFetchData()->attributes) {
        const u32 sgpr = attribute.sgpr_base;
        // Skips attributes without a table pointer in user data, and those whose register pair
        // would reach past the end of it.
        if (sgpr == Shader::UserDataTable || sgpr + 1 >= user_data.size()) continue;
        // Two registers form the address and only 48 bits are kept: 0x00001000 with 0xABCD0012
        // gives 0x001200001000.
        const u64 table =
            (u64{user_data[sgpr]} | (u64{user_data[sgpr + 1]} << 32)) & ((u64{1} << 48) - 1);
        // The offset counts 32-bit words, so 8 means 32 bytes into the table. The 16 bytes tested
        // are the one V# read there.
        if (rasterizer.PendingWriteOverlaps(table + u64{attribute.dword_offset} * 4, 16)) {
            return true;
        }
    }
    return false;
}
// Compute pipelines have no vertex inputs. This overload lets the lookup template serve both
// pipeline types.
bool VertexSharpsPending(Rasterizer&, const ComputePipeline*) {
    return false;
}

} // namespace

// True when at least one byte run that was read overlaps a write stage B has yet to make. An empty
// list gives false.
bool Rasterizer::ReadsPendingWrite(std::span<const Shader::SrtGuestRun> runs) {
    return std::any_of(runs.begin(), runs.end(), [&](const Shader::SrtGuestRun& run) {
        return PendingWriteOverlaps(run.address, run.length);
    });
}

template <typename Lookup>
auto Rasterizer::LookUpBehindPendingWrites(const PreparedDraw* slot, u32 reason, const char* tag,
                                           Lookup&& lookup) {
    // Without a pipe, off stage A or with no write on record, there is nothing to overtake, and
    // the lookup runs unguarded.
    if (draw_pipe == nullptr || !OnStageA() || !pending_writes.AnyRecords()) return lookup(slot);
    if (slot != nullptr) {
        // The processor noted each write when it posted it, but a worker may
        // have walked its range after that and before stage B made it: the
        // writes made since are noted again as landed, so that such a slot
        // is not trusted. With byte ranges on, stage B notes them itself.
        const std::vector<PendingWrite> landed = pending_writes.TakeLanded(PipeConsumerPosition());
        if (!srt_book->TrustRanges()) {
            for (const PendingWrite& write : landed) {
                srt_book->NoteWrite(write.begin, write.end - write.begin, 4);
            }
        }
    }
    // The common case: nothing the pipe still holds writes guest memory.
    if (!pending_writes.AnyPending(PipeConsumerPosition())) return lookup(slot);
    // A worker walked the slot's tables ahead, perhaps before stage B made
    // a write it still holds: the slot must not stand in for the draw.
    if (slot != nullptr && slot->status.load(std::memory_order_acquire) == 1 &&
        ReadsPendingWrite({slot->guest_runs, slot->num_guest_runs})) {
        DrainDrawPipe(reason, __LINE__, tag);
        return lookup(nullptr);
    }
    {
        const WalkRecording recording;
        // The walk is done optimistically and recorded. If it read nothing that is still pending,
        // the result stands and the drain is avoided. The vertex V#s are checked apart from it,
        // because the walker does not see those reads.
        auto* pipeline = lookup(slot);
        if (!ReadsPendingWrite(WalkRecording::Runs()) && !VertexSharpsPending(*this, pipeline)) {
            return pipeline;
        }
    }
    // The walk read a table before stage B rewrote it; on the GPU the write
    // lands first. Everything posted runs, and the tables are walked again.
    DrainDrawPipe(reason, __LINE__, tag);
    // The slot is dropped for the second attempt, since it may hold the same outdated words. The
    // recording scope has ended by now, so this walk is not recorded.
    return lookup(nullptr);
}

GraphicsPipeline* Rasterizer::LookUpPostedGraphics(const DrawIndirectParams& params,
                                                   const PreparedDraw* slot) {
    return LookUpBehindPendingWrites(slot, AmdGpu::DrainReason::Draw, "Draw",
                                     [&](const PreparedDraw* taken) {
                                         return pipeline_cache.GetGraphicsPipeline(params, taken);
                                     });
}

ComputePipeline* Rasterizer::LookUpPostedCompute() {
    // Dispatches have no prepared slot, so the lambda ignores its argument and the slot checks are
    // passed over.
    return LookUpBehindPendingWrites(
        nullptr, AmdGpu::DrainReason::Compute, "Dispatch",
        [&](const PreparedDraw*) { return pipeline_cache.GetComputePipeline(); });
}

// Keeps a guest submission alive while packets built from it may still be in the pipe. Each entry
// pairs the write position at that time with the submission, and is released once stage B has
// consumed up to there.
void Rasterizer::RetireSubmission() {
    if (draw_pipe == nullptr || !OnStageA()) return;
    const u64 consumed = draw_pipe->ConsumerPosition();
    // Positions only grow, so the oldest entry is in front and the loop can stop at the first one
    // not yet reached.
    while (!submission_keep_alive.empty() && consumed >= submission_keep_alive.front().first) {
        submission_keep_alive.pop_front();
    }
    // With the pipe empty nothing refers to the current submission any longer, so it need not be
    // held.
    if (consumed == draw_pipe->WritePosition()) return;
    if (std::shared_ptr<void> submission = CurrentSubmission()) {
        submission_keep_alive.emplace_back(draw_pipe->WritePosition(), std::move(submission));
    }
}

// Together with CompletedSequence this lets a caller tell whether stage B has passed a point. Both
// are pipe positions, not packet counts, and both are 0 without a pipe.
u64 Rasterizer::PublishedSequence() const {
    return draw_pipe != nullptr ? draw_pipe->PublishedPosition() : 0;
}

u64 Rasterizer::CompletedSequence() const {
    return draw_pipe != nullptr ? draw_pipe->ConsumerPosition() : 0;
}

void Rasterizer::PipeCounters(u64& drain_cycles, u64& busy_cycles, u64& eager) const {
    drain_cycles = draw_pipe != nullptr ? draw_pipe->DrainCycles() : 0;
    busy_cycles = draw_pipe != nullptr ? draw_pipe->BusyCycles() : 0;
    eager = eager_submissions.load(std::memory_order_relaxed);
}

// Submits recorded work early, after a number of packets or a length of time, so the GPU can begin
// while stage B goes on recording.
void Rasterizer::MaybeEagerSubmit() {
    if (options.eager_submit_every == 0 || draw_pipe == nullptr) return;
    // The time limit is converted to ticks once, on the first packet; afterwards the window start
    // is set and the calibration is skipped.
    if (submit_window_start == 0 && eager_limit_tsc == 0 && options.eager_submit_us != 0) {
        eager_limit_tsc = u64{options.eager_submit_us} * TscPerMicrosecond();
    }
    const u64 now = __rdtsc();
    if (submit_window_start == 0) submit_window_start = now;
    ++packets_since_submit;
    const bool due = packets_since_submit >= options.eager_submit_every ||
                     (eager_limit_tsc != 0 && now - submit_window_start >= eager_limit_tsc);
    // Nothing is submitted when no further packet has been published behind this one. The counters
    // are left alone in that case, so the submission stays due and is tried again after the next
    // packet.
    if (!due || draw_pipe->PublishedPosition() <= draw_pipe->CurrentPacketEnd()) return;
    packets_since_submit = 0;
    submit_window_start = now;
    eager_submissions.fetch_add(1, std::memory_order_relaxed);
    scheduler.FlushAsync();
}

// ---- where the constant ring and draw preparation join ----

void Rasterizer::PrepareRingPacket(u8* payload) {
    // Walks the same layout as RunPacket, but before it and with write access: PlaceRingStage gets
    // the bindings and leaves inside the packet, where stage B will read them.
    const u32 num_blocks = Get<u16>(payload + Field::NumBlocks);
    const u32 num_stages = Get<u32>(payload + Field::NumStages);
    u8* at = payload + Field::Blocks + Pad8(2 * num_blocks) + RegBlockBytes * num_blocks;
    for (u32 i = 0; i < num_stages && i < MaxStageRecords; ++i) {
        const u32 num_user_data = Get<u32>(at + StageField::UserData);
        const u32 num_flat = Get<u32>(at + StageField::Flat);
        const u32 num_bindings = Get<u32>(at + StageField::Bindings);
        const u32 num_leaves = Get<u32>(at + StageField::Leaves);
        const auto* external = Get<const u32*>(at + StageField::External);
        u8* body = at + StageField::Body;
        auto* bindings = reinterpret_cast<RingBinding*>(body);
        auto* leaves = reinterpret_cast<LeafCopy*>(body + 24 * num_bindings);
        const auto* user_data =
            reinterpret_cast<const u32*>(body + 24 * num_bindings + 16 * num_leaves);
        PlaceRingStage(bindings, num_bindings, leaves, num_leaves,
                       external != nullptr ? external : user_data + num_user_data);
        // The record step once more; it must agree with StageWords::RecordBytes.
        at += Pad8(StageField::Body + 24 * num_bindings + 16 * num_leaves + 4 * num_user_data +
                   (external != nullptr ? 0 : 4 * num_flat));
    }
    // Replaces the head that PostDraw stored, because placing the stages may have advanced the
    // ring. Stage B would otherwise retire it only up to the older position.
    Put<u64>(payload + Field::RingHead, constant_ring->Head());
}

// Null when draw preparation is off; RetireSubmission then has nothing to keep.
std::shared_ptr<void> Rasterizer::CurrentSubmission() const {
    return draw_prep != nullptr ? draw_prep->Current() : nullptr;
}

} // namespace Vulkan
