// Ring bindings: which buffers of a posted stage are served from the
// constant ring, their copies into it, the flat buffer's GPU-only leaves,
// and the pending-write and ring-dedup notes those choices depend on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_threads.h"
#include "gpu/zarn/zarn_write_log.h"
#include "shader_recompiler/srt_walker.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/prep.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// Constant buffers above this stay with the buffer cache.
constexpr u64 MaxRingBuffer = 0x4000;
// Bit of the runtime's mask of switched-off optimisations: V#s read at post
// time even with a prepared draw.
constexpr u32 PreparedSharpsOff = 12;

struct GuestRange {
    u64 base = 0;
    u64 size = 0;
};

// A stride of 0 counts as 1, which makes the record count a byte count. The product is formed in
// 64 bits. Stride 16 with 256 records gives 4096 bytes; stride 0 with 256 records gives 256.
GuestRange SharpRange(const AmdGpu::Buffer& sharp) {
    const u64 stride = std::max<u32>(sharp.Stride(), 1);
    return {sharp.BaseAddress(), stride * sharp.NumRecords()};
}

} // namespace

void Rasterizer::StartConstantRing() {
    // Read once: every ring binding of every draw is aligned to it.
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    // Vulkan makes both limits powers of two, so the largest of the three satisfies the others:
    // limits of 16 and 64 give 64. The 4 keeps offsets on a dword boundary even if both limits are
    // 1.
    ring_alignment = std::max<u64>(
        {limits.minStorageBufferOffsetAlignment, limits.minUniformBufferOffsetAlignment, u64{4}});
    constant_ring_storage = std::make_unique<ConstantRing>(instance, scheduler);
    constant_ring = constant_ring_storage.get();
    if (options.ring_copy_thread) {
        ring_copier_storage = std::make_unique<RingCopier>(&RingCopy, this, options.ring_copier);
        ring_copier = ring_copier_storage.get();
        draw_pipe->SetRingCopier(ring_copier);
        std::printf("zarn: constant ring copies on their own thread (R.9.12)\n");
    }
    if (options.ring_prep) {
        ring_prep = ring_copier != nullptr &&
                    ring_copier->EnablePrep(&RunPrepJob, options.ring_prep_options);
        if (ring_prep && options.ring_prep_verify != 0) {
            ring_verify_interval = options.ring_prep_verify;
            std::printf("Ring prep: stage B compares every %u ring bindings with guest memory\n",
                        ring_verify_interval);
        } else if (!ring_prep) {
            std::printf("Ring prep: ZARN_RING_PREP needs ZARN_RING_COPY_THREAD=1 and "
                        "ZARN_RING_COPY_STEAL=1 (one copy thread), ignored\n");
        }
    }
    std::fflush(stdout);
    pending_writes.SetRingPrep(ring_prep);
    // Hands out raw pointers into this object, so the Rasterizer has to keep its address while
    // they are in use. The count goes as a pointer so that its current value is seen, and the
    // captureless lambda brings the callback back to a member function.
    draw_binding.ring = {ring_table.data(),
                         &ring_count,
                         &constant_ring->GetBuffer(),
                         ring_verify_interval,
                         [](void* user, const RingBinding& binding, const void* source) {
                             static_cast<Rasterizer*>(user)->VerifyRingBinding(binding, source);
                         },
                         this};
}

u64 Rasterizer::PipeWritePosition() const {
    return draw_pipe != nullptr ? draw_pipe->WritePosition() : 0;
}

u64 Rasterizer::PipeConsumerPosition() const {
    return draw_pipe != nullptr ? draw_pipe->ConsumerPosition() : 0;
}

// Runs the collector for the mode in force, then settles the leaves. With the ring off nothing is
// added to out, and ApplyLeafFallback still has to run, as it reads on the CPU the leaves that no
// ring copy will serve.
void Rasterizer::CollectStageRing(const Shader::Info& info, const PreparedDraw* prepared,
                                  StageRing& out) {
    if (constant_ring != nullptr && !ZarnRuntime::OptimizationDisabled(36)) {
        if (ring_prep) {
            CollectRingSlots(info, prepared, out);
        } else {
            CollectRingBindings(info, prepared, out);
        }
    }
    // The Info's flat words and leaves are stage A's: the pipeline's stages
    // are reached through const pointers only.
    ApplyLeafFallback(const_cast<Shader::Info&>(info), out);
}

u64 Rasterizer::ConstantRingHead() const {
    return constant_ring != nullptr && !ring_prep ? constant_ring->Head() : 0;
}

void Rasterizer::RetireConstantRing(u64 head) {
    if (constant_ring != nullptr) constant_ring->NoteRetire(head, scheduler.CurrentTick());
}

// Job kind 0. The payload travels as an integer and RunPrepJob casts it back, so it has to stay
// alive until the job has run.
void Rasterizer::PushRingPrepare(u8* payload) {
    ring_copier->PushPrep({0, reinterpret_cast<u64>(payload), 0, 0});
}

// Reads the leaves of a flat buffer that got no ring space on the CPU, straight into the flat
// words. A flat binding is known by its address of 0. After a refusal the leaf destinations are
// still byte offsets from the start of those words, so 20 is dword 5. The leaf count is then
// zeroed, or RecordLeafCopies would take them for ring offsets.
void Rasterizer::ReadDeclinedLeaves(RingTableEntry& entry, bool external, u32* flat, u32 num_flat) {
    for (u32 i = 0; i < entry.binding_count; ++i) {
        const RingBinding& binding = entry.bindings[i];
        if (binding.address != 0 || binding.ring_offset != RingBinding::Declined) continue;
        ASSERT_MSG(!external, "A declined flat buffer with external words has leaves");
        for (u32 j = 0; j < entry.leaf_count; ++j) {
            const u64 index = entry.leaves[j].destination / 4;
            if (index < num_flat) Shader::SrtReadDword(entry.leaves[j].address, flat + index);
        }
        entry.leaf_count = 0;
        return;
    }
}

u64 Rasterizer::RingAlignment() const {
    return ring_alignment;
}

AmdGpu::Buffer Rasterizer::RingSharp(const Shader::Info& info, const PreparedDraw* prepared,
                                     u32 index) const {
    // A trusted slot's V#s were read when nothing had written their source
    // since; the stage is the one for this Info with its buffer count.
    if (prepared != nullptr && !ZarnRuntime::OptimizationDisabled(PreparedSharpsOff)) {
        const u32 stages = std::min(prepared->num_stages, PreparedDraw::MaxStages);
        for (u32 j = 0; j < stages; ++j) {
            const PreparedStage& stage = prepared->stages[j];
            // Both the Info and the buffer count must match: the equal count is what makes index,
            // a position in info.buffers, valid in stage.buffers too.
            if (stage.info == &info && stage.num_buffers == info.buffers.size()) {
                return stage.buffers[index];
            }
        }
    }
    // Read without the flat buffer's lock: stage A is the thread that
    // changes the buffer.
    return info.buffers[index].ReadSharp(info, info.SharpSource());
}

// Puts one buffer into the ring and appends its binding; on false the table is as it was. A host
// pointer is copied at once and recorded with address 0, the mark of flat words. Guest bytes may
// be copied later by the copy thread, so a recorded binding does not mean that its bytes have
// arrived.
bool Rasterizer::AddRingBinding(StageRing& ring, u32 index, const void* host, u64 address,
                                u64 length) {
    if (ring.num_bindings == MaxRingBindings) return false;
    const auto [offset, ok] = constant_ring->Allocate(length, RingAlignment());
    if (!ok) {
        ZarnStats::fh3_ring_full.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ZarnStats::fh3_ring_copies.fetch_add(1, std::memory_order_relaxed);
    u8* destination = constant_ring->Base() + offset;
    if (host != nullptr) {
        std::memcpy(destination, host, length);
        constant_ring->GetBuffer().Flush(offset, length);
        ring.bindings[ring.num_bindings++] = {index, static_cast<u32>(length), offset, 0};
        return true;
    }
    memory->ResolveHostCopy(address, length);
    ZarnStats::fh3_ring_bytes.fetch_add(length, std::memory_order_relaxed);
    if (ring_copier != nullptr) {
        // The null source tells RingCopy to read guest memory at the address. RingCopy also does
        // the flush, so none is made here.
        ring_copier->Push(address, destination, length, offset, nullptr);
    } else {
        memory->CopySparseMemory(address, destination, length);
        constant_ring->GetBuffer().Flush(offset, length);
    }
    ring.bindings[ring.num_bindings++] = {index, static_cast<u32>(length), offset, address};
    return true;
}

void Rasterizer::NoteWrittenBuffer(u64 base, u64 length) {
    // The packet being built makes this write: its stamp is that packet's
    // end, once known, so that reads stay off the ring until stage B has
    // run the writer itself and not only the packets before it.
    NotePendingGpuWriteAt(base, length, PendingWrites::Building);
    if (OnComputeQueue()) buffer_cache.NoteAcbWrite(base, length);
}

void Rasterizer::CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared,
                                     StageRing& out) {
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        if (resource.buffer_type == static_cast<u8>(Shader::BufferType::Flatbuf)) {
            const std::span<const u32> flat = info.FlatWordsInForce();
            if (flat.empty() || !AddRingBinding(out, i, flat.data(), 0, flat.size_bytes())) {
                continue;
            }
            // AddRingBinding has just appended this binding, so the last entry holds the start of
            // the flat words. For words placed at 0x1000, the leaf at dword 5 has its copy aimed
            // at 0x1014.
            const u64 offset = out.bindings[out.num_bindings - 1].ring_offset;
            for (const Shader::SrtGpuLeaf& leaf : info.srt_leaves) {
                out.leaves.push_back({offset + u64{leaf.dword_index} * 4, leaf.guest_address});
            }
            continue;
        }
        if (resource.buffer_type != static_cast<u8>(Shader::BufferType::Guest)) continue;
        const GuestRange range = SharpRange(RingSharp(info, prepared, i));
        if (range.base == 0 || range.size == 0) continue;
        const u64 length = memory->ClampRangeSize(range.base, range.size);
        // Handled ahead of the size limit, so a written buffer too large for the ring is noted as
        // well.
        if (resource.is_written != 0) {
            NoteWrittenBuffer(range.base, length);
            continue;
        }
        // A ring copy takes its bytes from guest memory, so it would be stale when the newest ones
        // are on the GPU or when a pending write has yet to land. A length of exactly 0x4000 still
        // passes.
        if (length == 0 || length > MaxRingBuffer ||
            buffer_cache.IsRegionGpuModified(range.base, length) ||
            PendingWriteOverlaps(range.base, length)) {
            continue;
        }
        if (!RingDedupOn()) {
            AddRingBinding(out, i, nullptr, range.base, length);
            continue;
        }
        // The scan goes on although the table is full, because written buffers further along still
        // have to be noted.
        if (out.num_bindings == MaxRingBindings) continue;
        // A hit reuses the ring offset of an earlier copy and takes no new ring space. A miss
        // returns the slot that DedupRecord fills below, once the new copy has its place.
        const PendingWrites::Lookup found =
            pending_writes.DedupLookup(range.base, static_cast<u32>(length), *constant_ring);
        if (found.offset) {
            out.bindings[out.num_bindings++] = {i, static_cast<u32>(length), *found.offset,
                                                range.base};
        } else if (AddRingBinding(out, i, nullptr, range.base, length)) {
            pending_writes.DedupRecord(found.slot, range.base, static_cast<u32>(length),
                                       constant_ring->LastStart());
        }
    }
}

// The collector for ring prep: it allocates and copies nothing, and enters candidates as Pending
// for PlaceRingStage to place or decline. Leaf destinations are therefore byte offsets within the
// flat words, 20 for dword 5, and not yet ring offsets.
void Rasterizer::CollectRingSlots(const Shader::Info& info, const PreparedDraw* prepared,
                                  StageRing& out) {
    for (u32 i = 0; i < info.buffers.size() && out.num_bindings < MaxRingBindings; ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        if (resource.buffer_type == static_cast<u8>(Shader::BufferType::Flatbuf)) {
            const std::span<const u32> flat = info.FlatWordsInForce();
            if (flat.empty()) continue;
            out.bindings[out.num_bindings++] = {i, static_cast<u32>(flat.size_bytes()),
                                                RingBinding::Pending, 0};
            for (const Shader::SrtGpuLeaf& leaf : info.srt_leaves) {
                out.leaves.push_back({u64{leaf.dword_index} * 4, leaf.guest_address});
            }
            continue;
        }
        if (resource.buffer_type != static_cast<u8>(Shader::BufferType::Guest)) continue;
        const GuestRange range = SharpRange(RingSharp(info, prepared, i));
        if (range.base == 0 || range.size == 0) continue;
        if (resource.is_written != 0) {
            NoteWrittenBuffer(range.base, memory->ClampRangeSize(range.base, range.size));
            continue;
        }
        // The placement decides on the mapped part and the size cap.
        if (!PendingWriteOverlaps(range.base, range.size)) {
            // The size is held at 0xFFFFFFFF instead of being cut to 32 bits: a range of
            // 0x100000010 bytes would otherwise be recorded as 0x10 and pass for a tiny buffer.
            // Pending writes are tested here because PlaceRingStage does not look at them.
            out.bindings[out.num_bindings++] = {
                i, static_cast<u32>(std::min<u64>(range.size, ~u32{0})), RingBinding::Pending,
                range.base};
        }
    }
}

// Returns the ring offset of a copy that dedup already knows or of a new one queued on the copier,
// or Declined when the ring has no room. The length must already be clamped and limited, as
// PlaceRingStage does, since dedup takes it as 32 bits.
u64 Rasterizer::PrepCopy(u64 address, u64 length, u64 alignment) {
    PendingWrites::Lookup found{};
    if (RingDedupOn()) {
        found = pending_writes.DedupLookup(address, static_cast<u32>(length), *constant_ring);
        if (found.offset) return *found.offset;
    }
    const auto [offset, ok] = constant_ring->Allocate(length, alignment);
    if (!ok) {
        ZarnStats::fh3_ring_full.fetch_add(1, std::memory_order_relaxed);
        return RingBinding::Declined;
    }
    ZarnStats::fh3_ring_copies.fetch_add(1, std::memory_order_relaxed);
    ZarnStats::fh3_ring_bytes.fetch_add(length, std::memory_order_relaxed);
    ring_copier->Push(address, constant_ring->Base() + offset, length, offset, nullptr);
    if (found.slot != nullptr) {
        pending_writes.DedupRecord(found.slot, address, static_cast<u32>(length),
                                   constant_ring->LastStart());
    }
    return offset;
}

// Turns Pending bindings into ones with a ring offset or Declined. Those with an address are
// copied from guest memory, those without from flat. Bindings in another state are left alone, so
// a second pass would not place them again.
void Rasterizer::PlaceRingStage(RingBinding* bindings, u32 count, LeafCopy* leaves, u32 leaf_count,
                                const u32* flat) {
    const u64 alignment = RingAlignment();
    for (u32 i = 0; i < count; ++i) {
        RingBinding& binding = bindings[i];
        if (binding.ring_offset != RingBinding::Pending) continue;
        if (binding.address != 0) {
            const u64 length = memory->ClampRangeSize(binding.address, binding.length);
            // The length tested is that of the mapped part: a buffer described as 0x10000 bytes,
            // of which 0x2000 are mapped, can still go to the ring with its length cut to 0x2000.
            // GPU changes are looked up here and not in CollectRingSlots.
            if (length == 0 || length > MaxRingBuffer ||
                buffer_cache.IsRegionGpuModified(binding.address, length)) {
                binding.ring_offset = RingBinding::Declined;
                continue;
            }
            binding.length = static_cast<u32>(length);
            binding.ring_offset = PrepCopy(binding.address, length, alignment);
            continue;
        }
        const auto [offset, ok] = constant_ring->Allocate(binding.length, alignment);
        if (!ok) {
            ZarnStats::fh3_ring_full.fetch_add(1, std::memory_order_relaxed);
            binding.ring_offset = RingBinding::Declined;
            continue;
        }
        ZarnStats::fh3_ring_copies.fetch_add(1, std::memory_order_relaxed);
        // The copier may read flat after this returns, so the words have to stay in place until
        // the copy has run.
        ring_copier->Push(0, constant_ring->Base() + offset, binding.length, offset, flat);
        binding.ring_offset = offset;
        // Done on success alone, as ReadDeclinedLeaves counts on relative destinations after a
        // refusal. Words placed at 0x1000 move a destination of 20 to 0x1014.
        for (u32 j = 0; j < leaf_count; ++j) {
            leaves[j].destination += offset;
        }
    }
}

// Equal counts mean that the collector queued copies for the stage's leaves, or that it has none.
// Otherwise their values are read on the CPU into the flat buffer and the list is emptied. It has
// to run after the collector, whose leaves it counts.
void Rasterizer::ApplyLeafFallback(Shader::Info& info, StageRing& ring) {
    std::vector<LeafCopy>& leaves = ring.leaves;
    if (leaves.size() == info.srt_leaves.size()) return;
    ZarnStats::fh3_leaf_noring.fetch_add(info.srt_leaves.size(), std::memory_order_relaxed);
    const bool flat_binding =
        std::any_of(info.buffers.begin(), info.buffers.end(), [](const auto& resource) {
            return resource.buffer_type == static_cast<u8>(Shader::BufferType::Flatbuf);
        });
    const bool trace = options.page_manager.srt_trace;
    static std::atomic<u32> traced{0};
    if (trace && flat_binding && !info.srt_leaves.empty() &&
        traced.fetch_add(1, std::memory_order_relaxed) < 10) {
        std::printf("leaf copy: no ring for shader %016llx (stage %u): %zu leaves (first dw %u), "
                    "%zu ring bindings, %zu copies, flatbuf binding %d, flat %zu dw\n",
                    static_cast<unsigned long long>(info.pgm_hash), static_cast<u32>(info.l_stage),
                    info.srt_leaves.size(), info.srt_leaves.front().dword_index,
                    std::size_t{ring.num_bindings}, leaves.size(), 1,
                    info.FlatWordsInForce().size());
        for (const Shader::BufferResource& resource : info.buffers) {
            std::printf("  buffer type %u summary %u mask %#x offsets %u %u %u %u\n",
                        resource.buffer_type, static_cast<u32>(resource.source_kind),
                        resource.ud_mask, resource.ud_indices[0], resource.ud_indices[1],
                        resource.ud_indices[2], resource.ud_indices[3]);
        }
        std::printf("  %zu images, %zu samplers, %zu fmasks\n", info.images.size(),
                    info.samplers.size(), info.fmasks.size());
        std::fflush(stdout);
    }
    leaves.clear();
    const bool leaf_dead = options.leaf_dead;
    std::unique_lock lock{info.flat_mutex};
    // With the option on and no flat binding in the stage, no buffer binding carries the flat
    // words to the shader, so the leaves are dropped unread.
    if (leaf_dead && !flat_binding) {
        ZarnStats::fh3_leaf_dead.fetch_add(info.srt_leaves.size(), std::memory_order_relaxed);
        info.srt_leaves.clear();
        return;
    }
    for (const Shader::SrtGpuLeaf& leaf : info.srt_leaves) {
        if (leaf.dword_index < info.flattened_ud_buf.size()) {
            Shader::SrtReadDword(leaf.guest_address, &info.flattened_ud_buf[leaf.dword_index]);
        }
    }
    info.srt_leaves.clear();
}

// The ring's flat words hold what the CPU had for a leaf; here the GPU copies 4 bytes from the
// leaf's own buffer over them. A draw that reads those words has to come after these copies. A
// leaf that fails a check is skipped and its ring dword stays as it was.
void Rasterizer::RecordLeafCopies() {
    if (constant_ring == nullptr) return;
    VideoCore::Buffer& ring = constant_ring->GetBuffer();
    for (u32 e = 0; e < ring_count; ++e) {
        const RingTableEntry& entry = ring_table[e];
        for (u32 i = 0; i < entry.leaf_count; ++i) {
            const LeafCopy& leaf = entry.leaves[i];
            if (leaf.destination > ConstantRing::Size - 4 || !IsMapped(leaf.address, 4)) continue;
            const auto [buffer, offset] = buffer_cache.ObtainBuffer(leaf.address, 4, false, false);
            if (buffer == nullptr || offset + 4 > buffer->SizeBytes()) continue;
            const vk::BufferCopy copy{offset, leaf.destination, 4};
            runtime.CopyBuffer(buffer, &ring, {&copy, 1});
            ZarnStats::fh3_leaf_copies.fetch_add(1, std::memory_order_relaxed);
            buffer_cache.GetReadbacks().QueueLeafDownload(*buffer, offset, leaf.address, 4);
        }
    }
}

// Compares a sample of ring bindings with their source: an interval of 100 takes calls 0, 100, 200
// and so on. A difference is counted and reported, not repaired. Guest memory is read at the time
// of the call, so a write made after the ring copy shows up as a difference too.
void Rasterizer::VerifyRingBinding(const RingBinding& binding, const void* source) {
    static std::atomic<u64> calls{0};
    static std::atomic<u32> reported{0};
    if (ring_verify_interval == 0 ||
        calls.fetch_add(1, std::memory_order_relaxed) % ring_verify_interval != 0) {
        return;
    }
    if (binding.ring_offset > ConstantRing::Size - binding.length) return;
    thread_local std::vector<u8> bytes;
    bytes.resize(binding.length);
    if (source != nullptr) {
        std::memcpy(bytes.data(), source, binding.length);
    } else {
        memory->CopySparseMemoryBacking(binding.address, bytes.data(), binding.length);
    }
    ZarnStats::ring_verify_compared.fetch_add(1, std::memory_order_relaxed);
    const u8* ring = constant_ring->Base() + binding.ring_offset;
    const auto [ours, theirs] = std::mismatch(bytes.begin(), bytes.end(), ring);
    if (ours == bytes.end()) return;
    ZarnStats::ring_verify_differing.fetch_add(1, std::memory_order_relaxed);
    if (reported.fetch_add(1, std::memory_order_relaxed) < 10) {
        std::printf("Ring prep verify: %s %#llx (%u bytes, ring offset %#llx) differs from byte "
                    "%u\n",
                    source != nullptr ? "flat" : "buffer",
                    static_cast<unsigned long long>(binding.address), binding.length,
                    static_cast<unsigned long long>(binding.ring_offset),
                    static_cast<u32>(ours - bytes.begin()));
        std::fflush(stdout);
    }
}

// The function handed to the copier, with the Rasterizer as user. destination and ring_offset name
// the same place, one for the copy and one for the flush, and the flush comes last because it has
// to cover the finished bytes.
void Rasterizer::RingCopy(void* user, u64 address, const void* source, u8* destination, u64 length,
                          u64 ring_offset) {
    auto* self = static_cast<Rasterizer*>(user);
    if (source != nullptr) {
        std::memcpy(destination, source, length);
    } else {
        self->memory->CopySparseMemoryBacking(address, destination, length);
    }
    self->constant_ring->GetBuffer().Flush(ring_offset, length);
}

// Takes the jobs pushed by PushRingPrepare (kind 0) and PushDedupJob (kinds 1 and 2). PrepCopy
// uses the same dedup entries, so with ring prep on, stage A queues its changes to them instead of
// making them itself.
void Rasterizer::RunPrepJob(void* user, const RingCopier::PrepJob& job) {
    auto* self = static_cast<Rasterizer*>(user);
    switch (job.kind) {
    case 0:
        self->PrepareRingPacket(reinterpret_cast<u8*>(job.payload));
        return;
    case 1:
        self->pending_writes.DedupNote(job.address, job.bytes);
        return;
    case 2:
        self->pending_writes.DedupClear();
        return;
    default:
        return;
    }
}

// ---- pending writes and ring dedup ----

void Rasterizer::PushDedupJob(u32 kind, u64 address, u64 size) {
    ring_copier->PushPrep({kind, 0, address, size});
}

// A guest write makes ring copies of the range stale, so dedup has to hear of it. Stage A notes it
// directly, or through the job queue with ring prep; another thread leaves a foreign-write note.
// The write log and srt_book are told before the early return, whatever it decides.
void Rasterizer::NoteGuestWrite(u64 address, u64 size) {
    ZarnWriteLog::NoteIntent(address, nullptr, size, ZarnWriteLog::Source::Backing);
    srt_book->NoteWrite(address, size, 2);
    if (size == 0 || !RingDedupOn()) return;
    if (!OnStageA()) {
        pending_writes.NoteForeignWrite();
    } else if (ring_prep) {
        PushDedupJob(1, address, size);
    } else {
        pending_writes.DedupNote(address, size);
    }
}

void Rasterizer::NotePendingGpuWrite(u64 address, u64 size) {
    NotePendingGpuWriteAt(address, size, PipeWritePosition());
}

// Dedup hears of the range first, so that an old ring copy is not reused, and then the write is
// filed under its stamp together with how far the consumer has come. Without a draw pipe neither
// is done.
void Rasterizer::NotePendingGpuWriteAt(u64 address, u64 size, u64 stamp) {
    ZarnWriteLog::NoteIntent(address, nullptr, size, ZarnWriteLog::Source::Fence);
    srt_book->NoteWrite(address, size, 3);
    if (size == 0 || !HasDrawPipe()) return;
    if (RingDedupOn()) {
        if (ring_prep) {
            PushDedupJob(1, address, size);
        } else {
            pending_writes.DedupNote(address, size);
        }
    }
    pending_writes.NotePending(address, size, stamp, PipeConsumerPosition());
}

void Rasterizer::NoteHleInOrderWrite(u64 address, u64 size) {
    if (size == 0 || !HasDrawPipe()) return;
    pending_writes.NoteInOrder(address, size, PipeWritePosition(), PipeConsumerPosition());
}

// Off stage A the answer is false without a look at the list, so false alone does not prove that
// no such write is pending.
bool Rasterizer::HleInOrderPending(u64 address, u64 size) const {
    if (!OnStageA()) return false;
    return pending_writes.InOrderPending(address, size, PipeConsumerPosition());
}

bool Rasterizer::PendingWriteOverlaps(u64 address, u64 size) {
    if (!pending_writes.MayOverlap(address, size)) return false;
    return pending_writes.Overlaps(address, size, PipeConsumerPosition());
}

// With ring prep on, stage A queues the clear as job kind 2, to be run where the prep jobs run,
// and another thread leaves a foreign-write note. Without it the clear is made directly.
void Rasterizer::RingDedupClear() {
    if (!ring_prep) {
        pending_writes.DedupClear();
    } else if (!OnStageA()) {
        pending_writes.NoteForeignWrite();
    } else {
        PushDedupJob(2, 0, 0);
    }
}

} // namespace Vulkan
