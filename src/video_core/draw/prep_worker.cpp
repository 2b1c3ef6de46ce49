// A draw-preparation worker: claims a scanned submission, rebuilds the
// register file at its start, walks its packets again and fills its slots.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/xxhash.h"

#include "amdgpu/liverpool.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/prep_walk.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/draw/prep_trust.h"
#include "video_core/draw/pipelines/shader_program.h"

namespace Vulkan {

namespace {

// Counted in 4-byte words, so a chunk is 64 KiB.
constexpr u32 ChunkWords = 16384;
// Index into the register file. Attributes whose index_vgpr is 1 take their instance divisor from
// here, those with 2 from the register after it.
constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
// WAIT_REG_MEM's compare function 7, which the guest never means.
constexpr u32 ReservedFunction = 7;

// Variable-length slot data in chunks the submission takes over; a chunk
// is never moved or freed while a slot may point into it.
struct FlatArena {
    // Growing this vector moves the owning pointers, not the blocks they own, so pointers already
    // stored in slots stay good.
    std::vector<std::unique_ptr<u32[]>> chunks;
    u64 used_words = ChunkWords;

    // Copies count elements into the current chunk and returns where they now lie. An empty array
    // still yields a pointer, possibly one past the chunk's end, so readers must go by the stored
    // count and not test for null.
    template <typename T> const T* AppendArray(const T* source, std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
        const std::size_t bytes = sizeof(T) * count;
        const u64 words = (bytes + 3) / 4;
        // Rounds up to an even word, 5 becoming 6, which gives the 8-byte alignment that the u64
        // and pointer-bearing arrays need.
        used_words = (used_words + 1) & ~u64{1};
        if (chunks.empty() || used_words + words > ChunkWords) {
            // An array larger than a chunk gets one of its own size. used_words then exceeds
            // ChunkWords, so the next append opens a new chunk.
            const u64 size = std::max<u64>(words, ChunkWords);
            chunks.emplace_back(new u32[size]());
            used_words = 0;
        }
        u32* at = chunks.back().get() + used_words;
        // An empty vector's data() may be null, which memcpy must not be given.
        if (bytes != 0) std::memcpy(at, source, bytes);
        used_words += words;
        return reinterpret_cast<const T*>(at);
    }
    template <typename T> const T* Append(const std::vector<T>& source) {
        return AppendArray(source.data(), source.size());
    }
};

struct Scratch {
    // This list and met_waits build up over a whole submission and are emptied by Prepare. The
    // vectors below are refilled for each stage or draw and only keep their capacity.
    std::vector<u64> wait_pages;
    std::vector<SrtMetWait> met_waits;
    std::vector<AmdGpu::Image> images;
    std::vector<u64> hashes;
    std::vector<AmdGpu::Sampler> samplers;
    std::vector<AmdGpu::Buffer> buffers;
    std::vector<vk::VertexInputAttributeDescription2EXT> attributes;
    std::vector<vk::VertexInputBindingDescription2EXT> bindings;
    std::vector<AmdGpu::Buffer> vertex_buffers;
    std::vector<PreparedVertexInputs::Range> ranges;
    std::vector<PreparedVertexInputs::Range> merged;
    std::vector<u8> range_index;
};

// One per worker thread, so no lock is needed. The arena copies out of it before the next stage or
// draw overwrites it.
thread_local Scratch scratch;

// Packs the usage bits handed to ImageKey beside the descriptor; a written array image that is not
// depth gives 1 + 4 = 5.
u32 ImageFlags(const Shader::ImageResource& resource) {
    return (resource.is_written ? 1u : 0u) | (resource.is_depth ? 2u : 0u) |
           (resource.is_array ? 4u : 0u);
}

// Reads each descriptor a stage uses through info and copies the lists into the arena. The order
// of info's own lists is kept, so index i in the slot is resource i of the shader; images and
// image_hashes run in parallel under num_images.
void PrepareResources(const Shader::Info& info, PreparedStage& stage, FlatArena& arena) {
    Scratch& s = scratch;
    s.images.clear();
    s.hashes.clear();
    s.samplers.clear();
    s.buffers.clear();
    for (const Shader::ImageResource& resource : info.images) {
        const AmdGpu::Image sharp = resource.GetSharp(info);
        s.images.push_back(sharp);
        s.hashes.push_back(DrawBinding::ImageKey(sharp, ImageFlags(resource)));
    }
    for (const Shader::SamplerResource& resource : info.samplers) {
        s.samplers.push_back(resource.GetSharp(info));
    }
    for (const Shader::BufferResource& resource : info.buffers) {
        if (resource.buffer_type != 0) {
            // Host-supplied: no guest descriptor to carry.
            s.buffers.push_back(AmdGpu::Buffer{{1, 0, 0, 0}});
        } else {
            s.buffers.push_back(resource.GetSharp(info));
        }
    }
    stage.images = arena.Append(s.images);
    stage.image_hashes = arena.Append(s.hashes);
    stage.samplers = arena.Append(s.samplers);
    stage.buffers = arena.Append(s.buffers);
    stage.num_images = static_cast<u32>(s.images.size());
    stage.num_samplers = static_cast<u32>(s.samplers.size());
    stage.num_buffers = static_cast<u32>(s.buffers.size());
}

// The number format a vertex attribute's buffer format is looked up with.
u32 VertexNumberFormat(u32 data_format, u32 number_format) {
    // Remaps by number format first and by data format only for 0 and the default case. Data
    // format 4 with number format 0 gives 4, while data format 10 with 0 stays 0.
    switch (number_format) {
    case 0:
        return (data_format == 4 || data_format == 11 || data_format == 13 || data_format == 14)
                   ? 4
                   : 0;
    case 1:
        return 1;
    case 2:
        return 4;
    case 3:
    case 5:
    case 6:
        return 5;
    case 4:
        return 4;
    default:
        return data_format == 1 ? 4 : 7;
    }
}

// Turns the fetch shader's attributes into Vulkan attribute and binding descriptions plus the
// merged guest ranges they read. Nothing reaches out or the arena until every attribute has been
// translated.
void PrepareVertexInputs(const Shader::Info& info, const Shader::Gcn::FetchShaderData& fetch,
                         const AmdGpu::Regs& regs, PreparedVertexInputs& out, FlatArena& arena) {
    Scratch& s = scratch;
    s.attributes.clear();
    s.bindings.clear();
    s.vertex_buffers.clear();
    s.ranges.clear();
    s.merged.clear();
    s.range_index.clear();
    for (u32 j = 0; j < fetch.attributes.size(); ++j) {
        const Shader::Gcn::VertexAttribute& attribute = fetch.attributes[j];
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        const u32 d = sharp.DataFormat();
        const u32 n = sharp.NumFormat();
        // Only the lookup swaps 7 for 6 and 8 for 9. The number format is still chosen from the
        // original d, and the descriptor is stored unchanged.
        const u32 lookup = d == 7 ? 6 : d == 8 ? 9 : d;
        const vk::Format format = LiverpoolToVK::TrySurfaceFormat(
            static_cast<AmdGpu::DataFormat>(lookup),
            static_cast<AmdGpu::NumberFormat>(VertexNumberFormat(d, n)));
        // An untranslatable format gives up on the whole set: out.valid keeps the 0 that
        // PrepareDraw stored. Data format 0 is let through with an undefined format.
        if (format == vk::Format::eUndefined && d != 0) return;
        // Attribute j has binding j to itself, so its offset is 0 and its place in memory comes
        // from its descriptor's base address.
        s.attributes.push_back(vk::VertexInputAttributeDescription2EXT{j, j, format, 0});
        const u32 kind = attribute.index_vgpr;
        // The step rates are read from the register file as it stands at this draw. Other kinds,
        // including an instance-rate kind above 2, get divisor 1.
        const u32 divisor = kind == 2   ? regs[VgtInstanceStepRate1]
                            : kind == 1 ? regs[VgtInstanceStepRate0]
                                        : 1;
        s.bindings.push_back(vk::VertexInputBindingDescription2EXT{
            j, sharp.Stride(),
            kind != 0 ? vk::VertexInputRate::eInstance : vk::VertexInputRate::eVertex, divisor});
        s.vertex_buffers.push_back(sharp);
        const u64 base = sharp.BaseAddress();
        // A stride of 0 counts as one byte per record, so 64 records span 64 bytes. The product is
        // taken in 64 bits so that it cannot wrap at 32.
        const u64 size = u64{std::max(sharp.Stride(), 1u)} * sharp.NumRecords();
        if (base != 0 && size != 0) s.ranges.push_back({base, base + size});
    }
    // The merge below compares each range with the last merged one only, which works only if they
    // come in order of their beginnings.
    std::sort(s.ranges.begin(), s.ranges.end(),
              [](const auto& a, const auto& b) { return a.begin < b.begin; });
    for (const PreparedVertexInputs::Range& range : s.ranges) {
        // Ranges that overlap or just touch are joined: 0x1000-0x1400 and 0x1400-0x1800 become
        // one, while 0x2000-0x2100 starts another.
        if (s.merged.empty() || s.merged.back().end < range.begin) {
            s.merged.push_back(range);
        } else {
            // The larger end is kept because a range may lie wholly inside the one before it.
            s.merged.back().end = std::max(s.merged.back().end, range.end);
        }
    }
    for (const AmdGpu::Buffer& sharp : s.vertex_buffers) {
        const u64 base = sharp.BaseAddress();
        const u64 size = u64{std::max(sharp.Stride(), 1u)} * sharp.NumRecords();
        // Must match the test that filled s.ranges. Skipped buffers add no entry, so range_index
        // is packed: with three attributes of which the second is null it holds two entries, not
        // three.
        if (base == 0 || size == 0) continue;
        for (u32 r = 0; r < s.merged.size(); ++r) {
            // Each remaining base lies in exactly one merged range, since its own range went into
            // the merge and the merged ranges are disjoint.
            if (s.merged[r].begin <= base && base < s.merged[r].end) {
                s.range_index.push_back(static_cast<u8>(r));
                break;
            }
        }
    }
    out.attributes = arena.Append(s.attributes);
    out.bindings = arena.Append(s.bindings);
    out.buffers = arena.Append(s.vertex_buffers);
    out.range_index = arena.Append(s.range_index);
    out.ranges = arena.Append(s.merged);
    out.num_attributes = static_cast<u32>(s.attributes.size());
    out.num_ranges = static_cast<u32>(s.merged.size());
    // Covers the descriptors' raw bytes in attribute order; a draw without attributes hashes to 0.
    out.buffers_hash = s.vertex_buffers.empty()
                           ? 0
                           : XXH3_64bits(s.vertex_buffers.data(),
                                         s.vertex_buffers.size() * sizeof(AmdGpu::Buffer));
    out.valid = 1;
}

} // namespace

// Empties what the previous draw collected before the cache fills it again. Old stage_entries stay
// in place but go unread, because num_stages bounds them.
void PrepWorker::ResetDraw() {
    num_stages = 0;
    read_pages.clear();
    ptr_pages.clear();
    checks.clear();
    check_bytes.clear();
    guest_runs.clear();
    failed = false;
}

// One worker's private state and its walk over one submission.
class PrepWorkerThread {
  public:
    // The selection keeps pointers to this object's register file and worker, so the cache sees
    // the registers as the walk has left them and its results land in worker. The object must
    // therefore stay where it was built.
    PrepWorkerThread(DrawPreparation& prep_, PipelineCache& cache_) : prep{prep_}, cache{cache_} {
        selection.regs = regs.get();
        selection.prepared = &worker;
    }

    void Run(std::stop_token stop) {
        while (true) {
            std::shared_ptr<DrawPreparation::Submission> submission;
            // The shared pointers keep these submissions alive once the lock is dropped, even if
            // the queue lets go of them.
            std::vector<std::shared_ptr<DrawPreparation::Submission>> before;
            u32 block = NoBlock;
            {
                std::unique_lock lock{prep.mutex};
                // A stop request ends the wait with the predicate's last answer, so a worker
                // leaves only when nothing is claimable.
                const bool found = prep.work_cv.wait(lock, stop, [&] {
                    submission = Claimable();
                    return submission != nullptr;
                });
                if (!found) return;
                // Can fail although Claimable succeeded, because Claimable looks at next_block
                // alone while Claim also skips what the processor has passed. Marking the
                // submission claimed then keeps this loop from finding it again and again.
                block = Claim(*submission);
                if (block == NoBlock) {
                    // The processor is past every block left.
                    submission->claimed = true;
                    continue;
                }
                // Each scanned submission woke one worker; one with blocks
                // left, or another that a worker took meanwhile, wakes one more.
                if (Claimable() != nullptr) prep.work_cv.notify_one();
                // Deltas only lead forward, so a worker that is past the submission starts again
                // from the base registers. With position 8, base_id 5 and submission 6, it reloads
                // at 5 and applies the delta of 5. A second claim on the submission it has just
                // walked takes this path too.
                if (!has_position || position < prep.base_id || position > submission->id) {
                    *regs = prep.base_regs;
                    position = prep.base_id;
                    has_position = true;
                }
                // Gathers, in queue order, the submissions between the worker's position and the
                // claimed one: position 6 and submission 9 give 6, 7 and 8. Their deltas are
                // applied after the lock is released.
                for (const auto& queued : prep.queue) {
                    if (queued->id >= position && queued->id < submission->id) {
                        before.push_back(queued);
                    }
                }
            }
            // Only scanned submissions sit below a claimable one: the scanner
            // goes in id order.
            for (const auto& queued : before)
                ApplyDelta(*regs, queued->delta);
            Prepare(*submission, block);
            // Prepare applies the register packets of the whole submission, claimed blocks or not,
            // so the register file now stands at the start of the next one.
            position = submission->id + 1;
        }
    }

  private:
    static constexpr u32 NoBlock = ~0u;
    // Draws a claim covers: few enough that the workers of a long submission
    // keep near the processor's place, enough that claims stay rare.
    static constexpr u32 BlockDraws = 64;

    // The next block of the submission not yet claimed nor passed by the
    // processor, or NoBlock.
    static u32 Claim(DrawPreparation::Submission& submission) {
        // Rounds up, so 130 draws make 3 blocks, the last with 2 draws.
        const u32 blocks = (submission.num_draws + BlockDraws - 1) / BlockDraws;
        u32 next = submission.next_block.load(std::memory_order_relaxed);
        for (;;) {
            const u32 passed = submission.passed.load(std::memory_order_relaxed) / BlockDraws;
            // Jumps over blocks the processor has left behind. With next at 0 and 200 draws
            // passed, 200 / 64 gives block 3, and blocks 0 to 2 stay unprepared.
            const u32 block = std::max(next, passed);
            if (block >= blocks) return NoBlock;
            // A failed exchange reloads next, and the loop works out the block afresh, so no two
            // workers get the same one.
            if (submission.next_block.compare_exchange_weak(next, block + 1,
                                                            std::memory_order_relaxed)) {
                return block;
            }
        }
    }

    // Finds the first submission in the queue that still has blocks to hand out. Call it with
    // prep.mutex held, as it walks the queue. Ids below base_id are left out because the base
    // registers cannot be taken back to them.
    std::shared_ptr<DrawPreparation::Submission> Claimable() const {
        if (!prep.started) return {};
        const u64 current = prep.current_id.load(std::memory_order_relaxed);
        for (const auto& submission : prep.queue) {
            if (submission->scanned && !submission->claimed && submission->id >= current &&
                submission->id >= prep.base_id &&
                submission->next_block.load(std::memory_order_relaxed) * u64{BlockDraws} <
                    submission->num_draws) {
                return submission;
            }
        }
        return {};
    }

    // Walks the whole submission, for the register state at each draw, and
    // prepares the draws of the blocks it claims, from `block` on.
    void Prepare(DrawPreparation::Submission& submission, u32 block) {
        // Starts from the hash at the submission's beginning and is carried through each register
        // packet, so at a draw it stands for the registers in force there.
        u64 hash = submission.hash_begin;
        arena.chunks.clear();
        arena.used_words = ChunkWords;
        scratch.wait_pages.clear();
        scratch.met_waits.clear();
        // The wait state belongs to one submission. Clearing prev as well keeps a slot from
        // referring to a slot of another submission.
        min_seq = ~u64{0};
        dirty = false;
        prev = nullptr;
        after_wait = 0;
        wait_state = 0;
        wait_pages = nullptr;
        met_waits = nullptr;
        u32 draw = 0;
        // Read once, so that one walk treats all its packets alike.
        const bool a1 = prep.srt_book.TrustRanges();
        WalkPackets(submission.dwords, [&](const u32* packet, u32 length) {
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(*regs, packet, length, hash, nullptr);
            if (IsDrawPacket(packet[0])) {
                // At draw 64 a worker holding block 0 claims the next one. If that turns out to be
                // block 2, draws 64 to 127 are only counted, while their register packets are
                // still applied.
                if (block != NoBlock && draw >= (block + 1) * BlockDraws) block = Claim(submission);
                // Besides belonging to the claimed block, the draw must have a slot and must not
                // have been passed by the processor already.
                if (block != NoBlock && draw >= block * BlockDraws && draw < submission.num_draws &&
                    submission.id >= prep.current_id.load(std::memory_order_relaxed) &&
                    draw >= submission.passed.load(std::memory_order_relaxed)) {
                    PrepareDraw(submission.draws[draw], hash);
                } else {
                    // A skipped draw breaks the chain: checks are compared only with the draw
                    // directly before.
                    prev = nullptr;
                }
                ++draw;
                return;
            }
            if (a1) {
                AmdGpu::Liverpool::SrtNoteGpuLabelPacket(prep.srt_book, packet, submission.id);
                // State 2 ends the judging of waits for the rest of the submission, but label
                // packets are still noted.
                if (wait_state < 2) EvaluateWait(packet, length, submission.id);
            }
        });
        {
            // Other workers of the submission hand theirs over too.
            std::scoped_lock lock{prep.mutex};
            // Slots already published point into these blocks. Moving the owning pointer leaves
            // the block where it is, and the submission now decides its lifetime.
            for (auto& chunk : arena.chunks)
                submission.chunks.push_back(std::move(chunk));
        }
        arena.chunks.clear();
        arena.used_words = ChunkWords;
    }

    // Remembers a wait that held, with its page, so that later slots carry it. The stamp is
    // lowered even for a repeated wait; dirty is set only when a list grows, which makes the next
    // draw copy the lists anew.
    void RecordMetWait(const SrtMetWait& wait, u64 seq) {
        min_seq = std::min(min_seq, seq);
        auto& waits = scratch.met_waits;
        if (std::find(waits.begin(), waits.end(), wait) == waits.end()) {
            waits.push_back(wait);
            dirty = true;
        }
        auto& pages = scratch.wait_pages;
        const u64 page = wait.address / 4096;
        if (std::find(pages.begin(), pages.end(), page) == pages.end()) {
            pages.push_back(page);
            dirty = true;
        }
    }

    // Guest memory is read the walkers' way: unmapped memory reads zero.
    static u32 ReadGuest(u64 address) {
        u32 value = 0;
        Shader::SrtReadDword(address, &value);
        return value;
    }

    // Judges whether a wait packet is already satisfied by memory as it is now. A met wait is
    // recorded; an unmet one marks the draws after it through after_wait and wait_state, which
    // stay raised until the next Prepare.
    void EvaluateWait(const u32* p, u32 length, u64 id) {
        const u32 opcode = (p[0] >> 8) & 0xFF;
        // Words beyond a short packet read as zero, so the packet's end is never overrun.
        const auto word = [&](u32 i) { return i < length ? p[i] : 0u; };
        if (opcode == 0x39) {
            if (((word(2) >> 29) & 7) == 6) return;
            // Builds a 40-bit address aligned to 8 bytes: low word 0x1007 and high byte 5 give
            // 0x500001000.
            const u64 address = (u64{word(2) & 0xFF} << 32) | (word(1) & ~7u);
            // Loaded before the memory it vouches for, so the recorded sequence cannot be newer
            // than the value read.
            const u64 seq = prep.srt_book.write_seq.load(std::memory_order_acquire);
            if ((ReadGuest(address) | ReadGuest(address + 4)) != 0) {
                RecordMetWait({address, 0, 0, 0, 1}, seq);
                return;
            }
            g_srt_waits_unmet.fetch_add(1, std::memory_order_relaxed);
            g_srt_wait_kinds[1].fetch_add(1, std::memory_order_relaxed);
            after_wait = 1;
            wait_state = 2;
            prev = nullptr;
        } else if (opcode == 0x59) {
            g_srt_wait_kinds[2].fetch_add(1, std::memory_order_relaxed);
            after_wait = 1;
            wait_state = 2;
        } else if (opcode == 0x3C && (word(1) & 0x10) != 0) {
            const u64 address = (u64{word(3)} << 32) | (word(2) & ~3u);
            const u32 function = word(1) & 7;
            const u32 reference = word(4);
            const u32 mask = word(5);
            if (function == ReservedFunction) {
                // Nothing meets the reserved function, nor can anything tell
                // when the processor would pass it: no later wait of the
                // submission is judged, as after a rewind.
                g_srt_waits_unmet.fetch_add(1, std::memory_order_relaxed);
                after_wait = 1;
                wait_state = 2;
                prev = nullptr;
                return;
            }
            const u64 seq = prep.srt_book.write_seq.load(std::memory_order_acquire);
            // The mask applies to the memory value only: 0x1205 under mask 0xFF is compared as 5
            // against the unmasked reference.
            if (WaitHolds(function, ReadGuest(address) & mask, reference)) {
                RecordMetWait({address, reference, mask, static_cast<u8>(function), 0}, seq);
                return;
            }
            g_srt_waits_unmet.fetch_add(1, std::memory_order_relaxed);
            u64 label = 0;
            u64 writer = 0;
            // Memory may lag behind a label that a noted packet is yet to write. It counts if its
            // writer is this submission or one after the processor's current: with current 10 and
            // id 12, writers 11 and 12 count, 10 does not. Such a wait leaves the draws unmarked
            // and is not recorded as met.
            if (prep.srt_book.gpu_labels.Read(address, label, writer) &&
                (writer == id || writer > prep.current_id.load(std::memory_order_relaxed)) &&
                WaitHolds(function, static_cast<u32>(label) & mask, reference)) {
                g_srt_waits_gpu.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            g_srt_wait_kinds[0].fetch_add(1, std::memory_order_relaxed);
            {
                // The site list is shared by the workers. Sites are told apart by address and
                // function; once the list is full, known sites still count and new ones only raise
                // the lost counter.
                std::scoped_lock lock{g_srt_wait_sites_mutex};
                auto site = std::find_if(g_srt_wait_sites.begin(), g_srt_wait_sites.end(),
                                         [&](const SrtWaitSite& w) {
                                             return w.address == address && w.function == function;
                                         });
                if (site != g_srt_wait_sites.end()) {
                    site->last_reference = reference;
                    ++site->count;
                } else if (g_srt_wait_sites.size() < MaxSrtWaitSites) {
                    g_srt_wait_sites.push_back({address, function, reference, 1});
                } else {
                    g_srt_wait_sites_lost.fetch_add(1, std::memory_order_relaxed);
                }
            }
            after_wait = 1;
            // State 1 marks the draws that follow but lets later waits be judged, unlike state 2.
            wait_state = 1;
            prev = nullptr;
        }
    }

    // Fills one slot from the registers at this draw. The status is stored last with release
    // order, so a reader that acquires it sees the finished fields.
    void PrepareDraw(PreparedDraw& slot, u64 hash) {
        selection.object_motion = 0;
        selection.stage_skipped = 0;
        selection.indirect_params = {};
        worker.ResetDraw();
        // Taken before the pipeline preparation reads guest memory, for the same reason as in
        // EvaluateWait. The stamp is the older of this and the oldest met wait's sequence.
        const u64 seq0 = prep.srt_book.write_seq.load(std::memory_order_acquire);
        // Lowered before the walk, since Rasterizer::NoteWalkReadGpuData raises it when a walk
        // reads GPU data.
        g_srt_walk_gpu_leaf = false;
        if (!cache.PrepareGraphicsPipeline(selection)) {
            // Status 2 publishes a failure; the fields filled below are not set for this draw.
            slot.status.store(2, std::memory_order_release);
            prev = nullptr;
            return;
        }
        slot.reg_hash = hash;
        slot.stamp = std::min(min_seq, seq0);
        slot.clean = (!prep.srt_book.TrustRanges() || !g_srt_walk_gpu_leaf) ? 1 : 0;
        slot.after_wait = after_wait;
        slot.wait_state = wait_state;
        // Draws share one copy of the wait lists until a list grows. If a new wait is met before
        // draw 10, draws 0 to 9 keep the shorter arrays and their own counts.
        if (dirty) {
            wait_pages = arena.Append(scratch.wait_pages);
            met_waits = arena.Append(scratch.met_waits);
            dirty = false;
        }
        slot.wait_pages = wait_pages;
        slot.met_waits = met_waits;
        slot.num_wait_pages = static_cast<u32>(scratch.wait_pages.size());
        slot.num_met_waits = static_cast<u32>(scratch.met_waits.size());

        std::vector<u64>& pages = worker.read_pages;
        // Sorted and free of duplicates, the list can be searched by halves, and a page's index
        // can serve as its mask bit.
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        slot.ptr_page_mask = 0;
        if (pages.size() > PreparedDraw::MaxReadPages) {
            // Too many pages to list: the count becomes a marker, no page is stored and the
            // pointer mask stays 0.
            slot.num_read_pages = PreparedDraw::ManyReadPages;
        } else {
            std::copy(pages.begin(), pages.end(), slot.read_pages);
            slot.num_read_pages = static_cast<u32>(pages.size());
            for (const u64 page : worker.ptr_pages) {
                const auto it = std::lower_bound(pages.begin(), pages.end(), page);
                if (it != pages.end() && *it == page) {
                    // With pages 0x10, 0x12 and 0x20, pointer page 0x12 sets bit 1, giving mask 2.
                    // The 32-bit shift requires MaxReadPages to be at most 32.
                    slot.ptr_page_mask |= 1u << (it - pages.begin());
                }
            }
        }

        slot.dedup_from = nullptr;
        // Marks checks whose source, length and bytes equal one of the previous draw's. The mark
        // is a bit in length, so it is masked off the old check, which may itself be marked,
        // before the lengths are compared.
        if (prev != nullptr && prev->num_checks != 0 && !worker.checks.empty()) {
            for (Shader::SrtCheck& check : worker.checks) {
                for (u32 p = 0; p < prev->num_checks; ++p) {
                    const Shader::SrtCheck& old = prev->checks[p];
                    if (old.source != check.source ||
                        (old.length & ~PreparedDraw::CheckDedupBit) != check.length ||
                        check.offset + u64{check.length} > worker.check_bytes.size() ||
                        std::memcmp(prev->check_bytes + old.offset,
                                    worker.check_bytes.data() + check.offset, check.length) != 0) {
                        continue;
                    }
                    check.length = old.length | PreparedDraw::CheckDedupBit;
                    slot.dedup_from = prev;
                    break;
                }
            }
        }
        // Copied only after the marking above, so the slot's checks carry the bit. The bytes of
        // marked checks are copied too, which keeps each offset valid.
        slot.checks = arena.Append(worker.checks);
        slot.num_checks = static_cast<u32>(worker.checks.size());
        slot.check_bytes = arena.Append(worker.check_bytes);
        slot.guest_runs = arena.Append(worker.guest_runs);
        slot.num_guest_runs = static_cast<u32>(worker.guest_runs.size());

        slot.key = selection.key;
        slot.key_hash = XXH3_64bits(&slot.key, sizeof(slot.key));
        slot.num_stages = worker.num_stages;
        for (u32 j = 0; j < worker.num_stages; ++j) {
            const PrepWorker::StageEntry& entry = worker.stage_entries[j];
            PreparedStage& stage = slot.stages[j];
            stage.info = &entry.program->info;
            stage.hash = entry.hash;
            stage.hw_stage = entry.hw_stage;
            stage.code_address = entry.code_address;
            stage.flat_data = arena.Append(*entry.flat_data);
            stage.num_flat_data = static_cast<u32>(entry.flat_data->size());
            // The slot points to the program's own Info, while descriptors are read through the
            // Info the worker holds for that program.
            const Shader::Info& info = *worker.infos.at(entry.program);
            // Any leaf in any stage takes back the clean mark set earlier.
            if (!info.srt_leaves.empty()) slot.clean = 0;
            PrepareResources(info, stage, arena);
        }
        // Cleared first because PrepareVertexInputs may be skipped, or may return early without
        // touching it.
        slot.vertex_inputs.valid = 0;
        const Shader::Info* vertex = selection.infos[static_cast<u32>(Shader::SwStage::Vertex)];
        if (vertex != nullptr && selection.fetch_data) {
            PrepareVertexInputs(*vertex, *selection.fetch_data, *regs, slot.vertex_inputs, arena);
        }
        slot.status.store(1, std::memory_order_release);
        // The slot becomes the one the next draw compares with, so it must be complete by now.
        prev = &slot;
    }

    DrawPreparation& prep;
    PipelineCache& cache;
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    bool has_position = false;
    // Id of the submission at whose start regs stands; meaningful only once has_position is set.
    u64 position = 0;
    PrepWorker worker;
    PipelineSelection selection;
    FlatArena arena;
    u64 min_seq = ~u64{0};
    bool dirty = false;
    const PreparedDraw* prev = nullptr;
    u8 after_wait = 0;
    u8 wait_state = 0;
    const u64* wait_pages = nullptr;
    const SrtMetWait* met_waits = nullptr;
};

void DrawPreparation::WorkerLoop(std::stop_token stop, u32 index) {
    const std::string name = "zarn:DrawPrep" + std::to_string(index);
    NamePrepThread(name.c_str());
    // Each stage a draw looks up reads the cache's programs.
    const ProgramLock::Reader reader;
    // Built after the reader and so destroyed before it, which keeps the programs held for as long
    // as the worker exists.
    PrepWorkerThread worker{*this, pipeline_cache};
    worker.Run(stop);
}

} // namespace Vulkan
