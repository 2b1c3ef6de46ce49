// The draw path's central object. It owns the page manager, the buffer and
// texture caches, the pipeline cache and the upscaling and motion services,
// and stays at one address for its whole life: the command processor, the
// memory relay, the page manager and the caches keep raw pointers to it.
//
// The command processor calls it for every draw, dispatch, fence, data write
// and memory event (AmdGpu::DrawPath), the caches and the page manager ask
// it about threads, mappings and faults (VideoCore::RasterizerInterface), the
// runtime's memory callbacks reach it through the memory relay, and the
// presenter reads its texture cache, pipeline cache and upscaler.
//
// With the draw pipe (draw/pipe.h) the command processor's thread is
// stage A: the four doors post draws and dispatches as packets, in-order work
// travels as function packets, and stage B ("zarn:DrawRec") records them in
// order against its own copy of the register file (stage_regs). Whatever must
// see every posted packet's effects drains the pipe first. Without the pipe,
// or with it bypassed, everything records on the command processor's thread,
// drains do nothing and in-order work runs at once.
// Draws, dispatches, drains and the pipe's bookkeeping may only be called on
// the command processor's thread; the recording members run on stage B or,
// without the pipe, there. The memory relay and the thread-identity queries
// may be called from any thread, the latter inside a fault handler too.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/icl/interval_set.hpp>

#include "common/shared_first_mutex.h"
#include "common/types.h"
#include "core/memory.h"
#include "amdgpu/draw_path.h"
#include "amdgpu/regs.h"
#include "amdgpu/regs_depth.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/draw_dumps.h"
#include "video_core/draw/pipe.h"
#include "video_core/upscale/object_motion/object_motion.h"
#include "video_core/draw/pending_writes.h"
#include "video_core/draw/pipe_stats.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/draw/prep_options.h"
#include "video_core/draw/presenter_rasterizer.h"
#include "video_core/draw/targets/render_targets.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/draw/shader_hle.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace AmdGpu {
class Liverpool;
} // namespace AmdGpu

namespace Shader {
struct SrtGuestRun;
} // namespace Shader

// The draw path's counters, read and reset by the frame statistics.
namespace ZarnStats {
inline std::atomic<u64> draws{0};
inline std::atomic<u64> dispatches{0};
inline std::atomic<u64> fh3_no_pipeline_draws{0};
inline std::atomic<u64> fh3_indirect_draws{0};
inline std::atomic<u64> fh3_no_pipeline_indirect{0};
// Submissions the command processor has processed.
inline std::atomic<u64> frame_ticks{0};
// DMA fills done on the CPU and on the GPU, with ZARN_D4_DIAG.
inline std::atomic<u64> fill_cpu{0};
inline std::atomic<u64> fill_gpu{0};
inline std::atomic<u64> fill_gpu_own_bytes{0};
} // namespace ZarnStats

namespace Vulkan {

class Instance;
class Runtime;
class Scheduler;
class RingCopier;
class ConstantRing;
class DrawPreparation;
struct PreparedDraw;

// The switches the rasterizer reads at construction.
struct RasterizerOptions {
    // ZARN_VK_MARKERS: debug labels around host and guest work; host markers
    // also keep draws off the draw pipe.
    bool host_markers = false;
    bool guest_markers = false;
    // ZARN_TEXTURE_HELPER beginning with '1'.
    bool texture_helper = false;
    DrawPrepOptions prep;
    // ZARN_NULL_GPU: the command processor is never told of the rasterizer.
    bool null_gpu = false;
    // ZARN_SKIP_LOG set: draws skipped without a pipeline note their targets.
    bool skip_log = false;
    // ZARN_SQUARE_PASS not beginning with '0'.
    bool square_pass = true;
    // ZARN_BUFFER_STATS beginning with '1': the GPU lag line at frame starts.
    bool buffer_stats = false;
    // ZARN_LEAF_DEAD beginning with '1': a stage without a flat binding
    // drops the leaves no ring carries.
    bool leaf_dead = false;
    // ZARN_WARN_META_TEXTURE set, ZARN_NO_SSHARP_REJECT beginning with '1'
    // (DrawBindingServices).
    bool warn_meta_texture = false;
    bool keep_invalid_samplers = false;
    bool tight_formatted = true;
    bool indirect_index_fix = false;
    // The buffer and DMA traces; DMA copies over the watch address are
    // printed.
    BufferTraceOptions traces{};
    // ZARN_DRAW_PIPE against the process's CPU count (DrawPipeDecision);
    // the pipe also needs a
    // command processor, whose thread is its stage A.
    bool draw_pipe = false;
    DrawPipeOptions pipe{};
    // ZARN_PIPE_VERIFY: every N-th packet carries the whole register file
    // and stage B checks its copy and the resource tables against it.
    u32 pipe_verify = 0;
    // ZARN_REGDIRTY_VERIFY beginning with '1': each post checks the dirty
    // blocks it lists against the number of marks in the mask.
    bool regdirty_verify = false;
    // A graphics submission of fewer draw and dispatch packets than this,
    // begun while stage B has run every packet, has its packets run by the
    // command processor itself through stage B's packet function, in order:
    // stage B's wake-up and the drain that waits for it cost more than the
    // packets. 0 hands every packet to stage B.
    u32 stand_in_work = 0;
    // ZARN_LAZY_FENCE_KICK beginning with '1': an idle stage B kicks the
    // render scheduler's unkicked signals.
    bool lazy_fence_kick = false;
    // ZARN_B_CENSUS beginning with '1': stage B counts its function packets.
    bool b_census = false;
    // ZARN_EAGER_SUBMIT (0 off) and ZARN_EAGER_SUBMIT_US (0 no time limit):
    // stage B submits early after that many packets or microseconds while
    // more packets wait.
    u32 eager_submit_every = 0;
    u32 eager_submit_us = 1500;
    // ZARN_RING_COPY_THREAD beginning with '1': with the pipe, constant-ring
    // copies run on the ring copier's threads, built with ring_copier.
    bool ring_copy_thread = false;
    RingCopierOptions ring_copier{};
    // ZARN_RING_PREP beginning with '1': the copier also places each packet's
    // ring bindings. ZARN_RING_PREP_VERIFY (decimal, 0 off): stage B compares
    // every N-th ring binding with its source.
    bool ring_prep = false;
    RingPrepOptions ring_prep_options{};
    u32 ring_prep_verify = 0;
    // What the caches and the pipeline cache are built with.
    VideoCore::BufferCacheOptions buffer_cache = VideoCore::ReadBufferCacheOptions();
    VideoCore::TextureCacheOptions texture_cache = VideoCore::ReadTextureCacheOptions();
    VideoCore::PageManagerOptions page_manager = VideoCore::ReadPageManagerOptions();
    PipelineCacheOptions pipeline_cache = ReadPipelineCacheOptions();
    ShaderHleOptions shader_hle = ReadShaderHleOptions();
    // The draw pipe's statistics report and the draw dumps.
    PipeStatsOptions pipe_stats = ReadPipeStatsOptions();
    DrawDumpOptions dumps = ReadDrawDumpOptions();
    SamplerLogOptions sampler_log = ReadSamplerLogOptions();
    // What the temporal upscaler and the motion it takes are built with.
    TemporalUpscalerOptions upscaler = ReadTemporalUpscalerOptions();
    CameraMotionOptions camera_motion = ReadCameraMotionOptions();
    ObjectMotionOptions object_motion = ReadObjectMotionOptions();
};

// The switches, with the readings the presenter hands in: the dump directory
// (the draw and upscaler dumps') and the title resolution (the recompiler's).
[[nodiscard]] RasterizerOptions ReadRasterizerOptions(const DrawPathStartup& startup = {});

// The draw-pipe decision for a ZARN_DRAW_PIPE value (null when unset) on a
// machine with that many CPUs: a non-empty value turns the pipe on exactly
// when it begins with '1'; otherwise at least 8 CPUs do.
[[nodiscard]] bool DrawPipeDecision(const char* value, u32 cpus);

// The rasterizer's stand-in limit (RasterizerOptions::stand_in_work): the
// overlap of the two stages makes up for stage B's wake-up and drain only
// between some 32 and 64 draws a submission.
inline constexpr u32 DefaultStandInWork = 32;

// The indirect record of a draw or dispatch.
struct IndirectDraw {
    u64 argument_address = 0;
    // 0: no count in memory.
    u64 count_address = 0;
    u32 stride = 0;
    u32 max_count = 1;
};
static_assert(sizeof(IndirectDraw) == 24);

class Rasterizer final : public PresenterRasterizer,
                         public AmdGpu::DrawPath,
                         public VideoCore::RasterizerInterface {
  public:
    using IndirectDraw = Vulkan::IndirectDraw;
    using BoundBuffer = DrawBinding::BoundBuffer;

    // A small constant buffer or a stage's flat buffer copied into the
    // constant ring at post time, and a GPU-written word of a flat buffer
    // copied on the GPU just before the draw.
    using RingBinding = Vulkan::RingBinding;
    using LeafCopy = Vulkan::LeafCopy;
    static constexpr u64 RingOffsetPending = RingBinding::Pending;
    static constexpr u64 RingOffsetDeclined = RingBinding::Declined;
    static constexpr u32 MaxRingBindings = 56;

    // A stage's ring bindings and leaf copies collected at post time.
    struct StageRing {
        std::array<RingBinding, MaxRingBindings> bindings{};
        u32 num_bindings = 0;
        std::vector<LeafCopy> leaves;
    };

    // What the running packet carries for one stage.
    using RingTableEntry = Vulkan::RingTableEntry;
    static constexpr u32 MaxStageRecords = 6;

    // Registers with the command processor (unless null_gpu) and the memory
    // manager, whose replay of the existing mappings arrives on this thread
    // before the constructor returns.
    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool,
               const RasterizerOptions& options = ReadRasterizerOptions());
    ~Rasterizer() override;

    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // ---- the presenter's view ----
    VideoCore::TextureCache& GetTextureCache() override { return texture_cache; }
    PipelineStartUp& GetPipelineCache() override { return pipeline_cache; }
    TemporalUpscaler& GetTemporalUpscaler() override { return *temporal_upscaler; }

    VideoCore::GuestTextureCache& Textures() { return texture_cache; }
    VideoCore::BufferCache& Buffers() { return buffer_cache; }
    DrawDumps& Dumps() { return draw_dumps; }
    PipelineCache& Pipelines() { return pipeline_cache; }
    VideoCore::PageManager& Pages() { return page_manager; }
    const RasterizerOptions& Options() const { return options; }
    const Instance& Device() const { return instance; }
    Scheduler& RenderScheduler() { return scheduler; }
    Runtime& TransferRuntime() { return runtime; }
    // Touched only on the recording thread, or while it is idle.
    ObjectMotion& GetObjectMotion() { return *object_motion; }
    CameraMotion& GetCameraMotion() { return *camera_motion; }
    // The copy-shader replacement's pipeline, made on its first use.
    MultiCopyPipePtr& CopyPipe() { return multi_copy_pipe; }

    // ---- switches and thread identity ----
    // The draw pipe exists, host markers are off and bit 37 is clear.
    bool UseDrawPipe() const;
    bool OnStageA() const;
    bool IsGpuSideThread() const override;
    char GpuSideThreadKind() const override;
    static bool OnCaptureThread();
    static void MarkCaptureThread();
    // The stage-B thread's with a pipe, else the command processor's.
    bool IsGpuSideThreadId(u32 thread_id) const;
    u32 GetGpuCommandProcessorThread() const;
    u32 GetGpuCommandProcessorThreadId() const;
    // The register file recording reads: stage B's copy while one is set,
    // else the command processor's.
    const AmdGpu::Regs& ActiveRegs() const;
    // The compute registers of the dispatch being recorded, from
    // COMPUTE_DISPATCH_INITIATOR on; empty without a command processor.
    std::span<const u32> ActiveComputeRegs() const;
    AmdGpu::CbDbExtent ColorExtent(u32 target) const;
    AmdGpu::CbDbExtent DepthExtent() const;

    // Stage B's register copy, from its first draw or dispatch packet on,
    // and the running dispatch packet's compute registers; null on every
    // other thread.
    static thread_local const AmdGpu::Regs* stage_regs;
    static thread_local const u32* stage_cs;

    // ---- the draw pipe ----
    // Builds and publishes one draw or dispatch packet; stage A, with
    // UseDrawPipe. A compute program (ComputeStateRegs words) makes a
    // dispatch, indirect with an indirect record; else an indirect record
    // makes an indirect draw, a pipeline a draw and none an empty draw,
    // which stage B hands to FilterDraw. A packet too big for the ring is
    // recorded at once after a drain. While stage A stands in for stage B,
    // the packet is run at once on this thread instead.
    void PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared, bool is_indexed,
                  u32 index_offset, const u32* compute_program, const IndirectDraw* indirect);
    // The pipe's packet function (stage B); the payload starts at the kind.
    static void RunDrawPacket(void* user, const u8* payload, u32 payload_bytes);
    // Keeps the draw-preparation submission in force alive until stage B has
    // passed every packet posted so far, and releases those it has passed.
    void RetireSubmission() override;
    // After every stage-B packet: submits early by ZARN_EAGER_SUBMIT.
    void MaybeEagerSubmit();
    // The stage entries of the running packet; empty outside one.
    std::span<const RingTableEntry> RingTable() const { return {ring_table.data(), ring_count}; }
    DrawPipe* Pipe() const { return draw_pipe.get(); }
    // With ZARN_B_CENSUS: stage B's dispatches by compute shader hash. The
    // resource counts are the shader's as last seen.
    struct DispatchCensus {
        u64 count = 0;
        u64 groups = 0;
        u64 indirect = 0;
        u64 after_draw = 0;
        u32 buffers = 0;
        u32 images = 0;
        u32 written = 0;
    };
    // The census so far; the table is empty afterwards.
    static std::unordered_map<u64, DispatchCensus> TakeDispatchCensus();
    // With ZARN_B_CENSUS, on stage A: the distinct buffer-descriptor sets of
    // the two watched compute shaders, taken (and emptied) by the report.
    static void CountSharpSet(const Shader::Info& info);
    static std::array<PipeCounterSnapshot::SharpSet, 2> TakeSharpCensus();
    // Stage B's register copy once the first packet made it; read it only
    // while the pipe is drained.
    const AmdGpu::Regs* StageRegisters() const {
        return stage_b_regs_valid ? stage_b_regs.get() : nullptr;
    }

    // ---- the constant ring, with the draw pipe ----
    ConstantRing* Ring() const { return constant_ring; }
    RingCopier* Copier() const { return ring_copier; }
    bool RingPrepOn() const { return ring_prep; }
    // Stage A: the stage's buffers served from the ring, placed and copied
    // now (without ring prep) or left for the packet's prepare job.
    void CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared,
                             StageRing& out);
    void CollectRingSlots(const Shader::Info& info, const PreparedDraw* prepared, StageRing& out);
    // Stage A, after collection: leaves the ring will not receive are read
    // into the Info's flat words now, and the Info's leaves dropped.
    void ApplyLeafFallback(Shader::Info& info, StageRing& ring);
    // The prepare job of a draw packet: places its pending bindings.
    void PrepareRingPacket(u8* payload);
    // A guest range's ring offset, copied or reused; Declined without room.
    u64 PrepCopy(u64 address, u64 length, u64 alignment);
    // Stage B, every ZARN_RING_PREP_VERIFY-th call: compares a bound ring
    // binding with its source (guest memory without one).
    void VerifyRingBinding(const RingBinding& binding, const void* source);
    // ZARN_RING_DEDUP beginning with '1', from the statistics options.
    [[nodiscard]] bool RingDedupOn() const { return options.pipe_stats.ring_dedup; }
    // Whether a GPU write still in the pipe overlaps the range.
    bool PendingWriteOverlaps(u64 address, u64 size);
    // An in-order copy replacement was posted to the pipe.
    void NoteHleInOrderWrite(u64 address, u64 size);

    // ---- draw and dispatch entry (the command processor's thread) ----
    void Draw(bool is_indexed, u32 index_offset, const void* prepared) override;
    void DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vtx_loc, u16 start_inst_loc) override;
    void DispatchDirect(bool in_order) override;
    void DispatchIndirect(u64 address, u32 offset, u32 size) override;
    // Runs the meta pass of the current registers and returns false, or
    // returns true for an ordinary draw.
    bool FilterDraw();
    // True for an ordinary draw.
    bool FilterDrawPasses() const;
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy(bool is_depth, bool is_stencil);
    // Each performs its replacement before returning true.
    bool IsComputeImageCopy(const ComputePipeline& pipeline);
    bool IsComputeMetaClear(const ComputePipeline& pipeline);
    bool IsComputeImageClear(const ComputePipeline& pipeline);
    bool OnComputeQueue() const;

    // Metadata surface address (CMASK or HTILE) to the slices, bit i for
    // slice i mod 32, whose fast clear is still pending.
    std::optional<u32> PendingMetaClear(u64 address) const;
    void SetPendingMetaClear(u64 address, u32 mask);
    RenderTargets& Targets() { return render_targets; }
    DrawBinding& Binding() { return draw_binding; }

    // ---- recording ----
    void DrawRecord(const GraphicsPipeline& pipeline, const PreparedDraw* prepared, bool is_indexed,
                    u32 index_offset);
    void DrawIndirectRecord(const GraphicsPipeline& pipeline, bool is_indexed,
                            const IndirectDraw& indirect);
    void DispatchRecord(const ComputePipeline& pipeline);
    void DispatchIndirectRecord(const ComputePipeline& pipeline, u64 address, u32 size);
    void NoteFrameStart();
    // Stage A, after each published draw or dispatch: the statistics block
    // once a window of 5 s has passed (ZARN_FRAME_STATS).
    void PrintPipeStats();
    // After a recorded draw: the dumps its trigger or a dump point asks for.
    void DumpOnDraw(const GraphicsPipeline& pipeline);
    void MarkPass(const GraphicsPipeline& pipeline, const RenderState& state);
    // With ZARN_SAMPLER_LOG naming the draw's pixel shader: its samplers.
    void SamplerLog(const GraphicsPipeline& pipeline);
    // The squaring pipeline to draw again with, or null.
    vk::Pipeline SquarePass(const GraphicsPipeline& pipeline) const;
    // True when the draw must bind its pipeline: the draw path left another
    // one bound, or something else recorded since. Notes what stays bound.
    bool BindsGraphics(vk::Pipeline handle, vk::Pipeline squaring);
    // Binds every stage of the pipeline; false, with nothing bound, when a
    // compute pipeline's work was replaced by a cache or transfer operation.
    bool BindResources(const Pipeline& pipeline);

    // ---- the command processor's hooks ----
    void Flush() override;
    // The tick the submission signals.
    u64 FlushTick();
    void Finish() override;
    void OnSubmit() override;
    void OnFence() override;
    void ProcessDownloadImages() override;
    void ScopeMarkerBegin(std::string_view label, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsert(std::string_view label, bool from_guest);
    void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) override;
    // Waits until stage B has run every posted packet; on any other thread
    // than the command processor's, or without a pipe, nothing.
    void DrainDrawPipe(u32 reason, u32 line, const char* tag) override;
    void KickDrawPipe() override;
    void DrainDrawPipe() override;
    void RingDedupClear() override;
    // On the command processor's thread with a ring copier: waits for every
    // published prepare job, then every published copy.
    void WaitRingCopier() override;
    bool RunInOrder(InOrderBody body, const void* bytes, u32 length, u64 disable_bits) override;
    void NoteGuestWrite(u64 address, u64 size) override;
    void NotePendingGpuWrite(u64 address, u64 size) override;
    void WaitHostCopies() override;
    void WaitDeferredSignals() override;
    bool SignalAfterHostCopies(std::function<void()> fence) override;
    AmdGpu::SchedulerStatus GetSchedulerStatus() override;
    bool HostMarkers() const override { return options.host_markers; }
    bool HasDrawPipe() const override { return draw_pipe != nullptr; }
    // The pipe's published and consumer positions.
    u64 PublishedSequence() const override;
    u64 CompletedSequence() const override;
    // Drain cycles, stage-B busy cycles (both 0 without a pipe), eager
    // submissions.
    void PipeCounters(u64& drain_cycles, u64& busy_cycles, u64& eager) const override;
    // Look-ahead draw preparation's side of the command processor.
    std::shared_ptr<void> BuildPrepared(std::span<const u32> dcb) override;
    void EnqueuePrepared(u64 id, std::shared_ptr<void> submission) override;
    void BeginSubmission(u64 id, const AmdGpu::Regs& regs, u64 hash) override;
    const void* NextDraw() override;
    void EndSubmission() override;
    void DetachCommandProcessor() override;
    // Null with no preparation (null GPU).
    DrawPreparation* Preparation() { return draw_preparation.get(); }
    // The pipeline of a slot that may stand in for the draw's own lookup,
    // or null.
    GraphicsPipeline* TryPreparedPipeline(const PreparedDraw& slot);
    void ReportPrepTrust() override;

    // ---- guest memory relay ----
    void RegisterMemory(u64 address, u64 size);
    void MapMemory(u64 address, u64 size);
    void UnmapMemory(u64 address, u64 size);
    // True when the range is mapped.
    bool InvalidateMemory(u64 address, u64 size, bool gpu_side, bool fault);
    bool IsMapped(u64 address, u64 size) const override;
    bool OnWriteFault(u64 address, bool gpu_side) override;
    bool ReadMemory(u64 address, u64 size, bool gpu_side) override;
    bool HasImageReadbackBytes(u64 address, u64 size) const override;
    void FillBuffer(u64 address, u32 size, u32 value, bool gds) override;
    void CopyBuffer(u64 dst, u64 src, u32 size, bool dst_gds, bool src_gds) override;
    u32 ReadDataFromGds(u32 offset) override;

    // ---- what the caches ask ----
    bool IsGpuWritten(u64 address, u64 size) const override;
    const char* DescribeGpuWritten(u64 address, u64 size) const override;
    bool HleInOrderEnabled() const override { return options.shader_hle.in_order; }
    // Whether an in-order copy replacement stage B has not finished overlaps
    // the range; false off the command processor's thread.
    bool HleInOrderPending(u64 address, u64 size) const override;
    void SrtNoteWrite(u64 address, u64 size, u8 source) override;
    void NoteWalkReadGpuData() override;
    void SrtNoteReadback(u64 address, u64 size) override;

  private:
    // The in-order half of DispatchDirect; true when the dispatch is done.
    bool DispatchInOrder();
    // ZARN_HLE_BIG_PIPE: a large scalar copy posted to the recording thread.
    bool PostBigScalarCopy(ComputePipeline& pipeline, const Shader::Info& info);
    // Steps of the pipe where the constant ring and draw preparation join:
    // a stage's ring bindings at post time, the ring head a packet carries,
    // the leaf copies stage B records, the ring's retirement after a packet,
    // and the submission in force.
    void CollectStageRing(const Shader::Info& info, const PreparedDraw* prepared, StageRing& out);
    u64 ConstantRingHead() const;
    void RecordLeafCopies();
    void RetireConstantRing(u64 head);
    std::shared_ptr<void> CurrentSubmission() const;
    // Ring bindings: the parts of collection and placement.
    u64 RingAlignment() const;
    AmdGpu::Buffer RingSharp(const Shader::Info& info, const PreparedDraw* prepared,
                             u32 index) const;
    bool AddRingBinding(StageRing& ring, u32 index, const void* host, u64 address, u64 length);
    void NoteWrittenBuffer(u64 base, u64 length);
    void NotePendingGpuWriteAt(u64 address, u64 size, u64 stamp);
    // Stage A's pipeline lookups for posted work: when the tables the lookup
    // (or the slot's worker) walked overlap a write the pipe still holds,
    // the pipe is drained and the lookup made again without the slot.
    GraphicsPipeline* LookUpPostedGraphics(const DrawIndirectParams& params,
                                           const PreparedDraw* slot);
    ComputePipeline* LookUpPostedCompute();
    bool ReadsPendingWrite(std::span<const Shader::SrtGuestRun> runs);
    template <typename Lookup>
    auto LookUpBehindPendingWrites(const PreparedDraw* slot, u32 reason, const char* tag,
                                   Lookup&& lookup);
    void PlaceRingStage(RingBinding* bindings, u32 count, LeafCopy* leaves, u32 leaf_count,
                        const u32* flat);
    void PushRingPrepare(u8* payload);
    // Stage B, with ring prep: a flat buffer whose placement was declined
    // gets its leaves read into the packet's words.
    void ReadDeclinedLeaves(RingTableEntry& entry, bool external, u32* flat, u32 num_flat);
    void PushDedupJob(u32 kind, u64 address, u64 size);
    // With the draw pipe: the constant ring, the ring copier and ring prep
    // as the options ask.
    void StartConstantRing();
    u64 PipeWritePosition() const;
    u64 PipeConsumerPosition() const;
    static void RingCopy(void* user, u64 address, const void* source, u8* destination, u64 length,
                         u64 ring_offset);
    static void RunPrepJob(void* user, const RingCopier::PrepJob& job);
    void RunPacket(const u8* payload, u32 payload_bytes);
    // Stage A's run of a packet in stage B's stead, as stage B runs it.
    void RunStandIn(const u8* payload, u32 payload_bytes);
    // A packet too big for the ring, recorded on stage A instead.
    void RecordInline(u32 kind, const Pipeline* pipeline, const PreparedDraw* prepared,
                      bool is_indexed, u32 index_offset, const IndirectDraw* indirect);
    void VerifyPacket(const u8* full_regs);
    void CountDispatch(const ComputePipeline& pipeline, const u32* compute_program, bool indirect);
    void CountInOrderDispatch(const ComputePipeline& pipeline);
    void NoteSkippedTargets() const;
    u32* PendingMetaClearSlot(u64 address);
    // The extents of the first color_slots colour targets and of depth; the
    // slots after them stay empty, as no target past the pipeline's highest
    // one is read.
    TargetExtents Extents(u32 color_slots) const;
    void BeginFrameIfDisplay(const AmdGpu::Regs& regs);
    std::pair<u32, u32> VertexAndInstanceOffsets(const GraphicsPipeline& pipeline,
                                                 const AmdGpu::Regs& regs) const;
    // Steps of the recorders that reach the component that owns them.
    bool BindStages(const Pipeline& pipeline);
    void EmitDrawInputs(const GraphicsPipeline& pipeline, bool is_indexed, u32 index_offset,
                        bool indirect);
    // The push block's object-motion parameter of a direct draw; sets
    // motion_vertex_key.
    u32 ObjectMotionParameter(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs,
                              bool is_indexed, u32 index_offset);
    void FlushBindingBarriers();
    void BindPipelineResources(const Pipeline& pipeline);
    void ResetDrawBindings(bool is_compute);
    // The buffer the range is read from, noted for the barriers around it.
    std::pair<VideoCore::Buffer*, u64> ObtainIndirectBuffer(u64 address, u32 size);
    // Targets, resources, pass, inputs, push block and dynamic state, and the
    // pass begun; false when binding dropped the draw.
    bool BeginGraphics(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs, bool is_indexed,
                       u32 index_offset, const PreparedDraw* prepared,
                       const IndirectDraw* indirect);
    std::vector<u32>& DrawImages();
    void ScaleViewport(const std::array<f32, 2>& scale);

    // The statistics report's counters now, the window ones taken.
    PipeCounterSnapshot GatherPipeCounters();
    // ZARN_DUMP_MEM's range of mapped guest memory into its raw file.
    void DumpMemory(u32 index, const std::string& directory);

    // The memory manager's registrant: the runtime's callbacks, forwarded.
    class MemoryRelay final : public Core::MemoryRegistrant {
      public:
        explicit MemoryRelay(Rasterizer& owner_) : owner{owner_} {}
        void RegisterMemory(u64 address, u64 size) override;
        void MapMemory(u64 address, u64 size) override;
        void UnmapMemory(u64 address, u64 size) override;
        void InvalidateMemory(u64 address, u64 size, bool from_gpu, bool unmap) override;
        bool IsGpuSideThread() const override;
        bool IsRegionGpuModified(u64 address, u64 size) const override;
        void ReadMemory(u64 address, u64 size, bool wait) override;

      private:
        Rasterizer& owner;
    };

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    const RasterizerOptions options;
    VideoCore::PageManager page_manager;
    VideoCore::BufferCache buffer_cache;
    VideoCore::GuestTextureCache texture_cache;
    // Read by the command processor at every draw: clear of the lines the
    // recording thread writes in the caches above.
    alignas(64) AmdGpu::Liverpool* liverpool;
    // This object is the command processor's draw path: it clears it on
    // destruction unless the processor left it first.
    bool installed_draw_path = false;
    // The processor's resource-table bookkeeping, or this path's own
    // without a processor; kept until the preparation threads are gone.
    std::shared_ptr<AmdGpu::SrtBook> srt_book_owner;
    AmdGpu::SrtBook* srt_book;
    // Whether landed readbacks are noted (ZARN_A1_READBACK_STAMP).
    bool srt_readback_stamp = false;
    Core::MemoryManager* memory;
    MemoryRelay memory_relay{*this};
    mutable Common::SharedFirstMutex mapped_lock;
    boost::icl::interval_set<u64> mapped_ranges;
    PipelineCache pipeline_cache;
    std::unique_ptr<SceneTargets> scene_targets;
    std::unique_ptr<ObjectMotion> object_motion;
    std::unique_ptr<CameraMotion> camera_motion;
    std::unique_ptr<TemporalUpscaler> temporal_upscaler;
    MultiCopyPipePtr multi_copy_pipe;
    RenderTargets render_targets;
    DrawBinding draw_binding;
    const PreparedDraw* current_prepared_draw = nullptr;
    bool draw_object_motion = false;
    u64 motion_vertex_key = 0;
    std::pair<VideoCore::Buffer*, u64> indirect_arguments{};
    std::pair<VideoCore::Buffer*, u64> indirect_count{};
    // The colour target of slot 0 of the last pass, for the frame start.
    u32 last_color_target = VideoCore::NullImageId;
    // A draw of the running display pass started the frame; a draw into
    // another target or the end of a submission batch ends the pass.
    std::atomic<bool> display_pass_open{false};
    bool scene_debug = false;
    // The frame-start statistics of NoteFrameStart.
    std::array<u64, 16> frame_start_ticks{};
    std::array<u64, 17> lag_histogram{};

    // Stage B's register file and the target extents of the running packet.
    // What stage B writes at every packet lies on lines of its own, up to
    // the regdirty counts: stage A, posting the next packet, reads the
    // fields around them.
    std::unique_ptr<AmdGpu::Regs> stage_b_regs;
    bool stage_b_regs_valid = false;
    // Stage A's: it runs the packets of the submission in force itself
    // (stand_in_work), and builds each one here. The pipe stays empty
    // meanwhile, so that no packet of stage B's runs beside them.
    bool standing_in = false;
    // While one of them runs: what it posts runs at once, as on stage B.
    bool running_stand_in = false;
    std::vector<u8> stand_in_packet;
    alignas(64) std::array<u32, 8> stage_color_extents{};
    u32 stage_depth_extent = 0;
    // Moves whenever stage B's register file may have changed a register
    // the dynamic-state updaters read: a draw at the stamp of the last one
    // has the same such registers, and their compare is skipped.
    u64 stage_b_dynamic_stamp = 1;
    std::array<RingTableEntry, MaxStageRecords> ring_table{};
    u32 ring_count = 0;
    // Eager submission, on stage B.
    u32 packets_since_submit = 0;
    u64 submit_window_start = 0;
    u64 eager_limit_tsc = 0;
    std::atomic<u64> eager_submissions{0};
    // Regdirty verification counts.
    alignas(64) u64 regdirty_checks = 0;
    u64 regdirty_mismatches = 0;
    // The constant ring and its copier, and draw preparation; null until
    // they join the pipe.
    ConstantRing* constant_ring = nullptr;
    RingCopier* ring_copier = nullptr;
    std::unique_ptr<ConstantRing> constant_ring_storage;
    std::unique_ptr<RingCopier> ring_copier_storage;
    u32 ring_verify_interval = 0;
    // The device's offset alignment for ring bindings.
    u64 ring_alignment = 4;
    // Stage A's pending writes and ring dedup; HleInOrderPending forgets
    // passed records.
    mutable PendingWrites pending_writes;
    DrawPreparation* draw_prep = nullptr;
    bool ring_prep = false;
    // Whether PostDraw calls the statistics report: read on this line, which
    // PostDraw loads anyway, so that with ZARN_FRAME_STATS absent the call
    // costs a predicted branch and no load of the options.
    const bool pipe_stats_report = options.pipe_stats.report;
    // (write position, submission): each submission lives until stage B has
    // passed the position.
    std::deque<std::pair<u64, std::shared_ptr<void>>> submission_keep_alive;
    // After the pipe, whose stage B reads its slots, and before the caches
    // and the pipeline cache its workers read.
    std::unique_ptr<DrawPreparation> draw_preparation;
    // The slot the last prepared-draw check looked at and whether it matched
    // the draw then: the draw's count takes it instead of reading the slot,
    // whose line its worker may be writing, a second time.
    const PreparedDraw* checked_slot = nullptr;
    bool checked_slot_matched = false;
    // Stage A's statistics window and the recording thread's dumps.
    PipeStatsWindow pipe_stats_window;
    DrawDumps draw_dumps{options.dumps};
    // Last: it goes first, while everything its packets use still exists.
    std::unique_ptr<DrawPipe> draw_pipe;
};

} // namespace Vulkan
