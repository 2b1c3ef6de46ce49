#include "video_core/draw/rasterizer.h"

#include <algorithm>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

#include "common/env.h"
#include "common/log.h"
#include "common/stats.h"
#include "core/emulator_settings.h"
#include "settings/zarn_settings.h"
#include "gpu/zarn/zarn_write_log.h"
#include "amdgpu/liverpool.h"
#include "amdgpu/srt_bookkeeping.h"
#include "gpu/zarn/zarn_threads.h"
#include "shader_recompiler/options.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/srt_walker_port.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

bool Begins(const char* name, char first) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == first;
}

// A whole base-10 switch, 0 when not above 0, at most u32's range; unset or
// malformed (named on one line), the fallback.
u32 PositiveNumber(const char* name, u32 fallback) {
    const s64 value = Common::EnvNumber(name, fallback);
    return value > 0 ? static_cast<u32>(std::min<s64>(value, 0xFFFFFFFF)) : 0;
}

u64 CurrentThreadId() {
    thread_local const u64 id = static_cast<u64>(::syscall(SYS_gettid));
    return id;
}

// The register file draws are keyed from when there is no command processor.
const AmdGpu::Regs& NoRegisters() {
    static const AmdGpu::Regs regs{};
    return regs;
}

PipelineCacheOptions WithPeers(PipelineCacheOptions options, AmdGpu::Liverpool* liverpool,
                               Rasterizer* rasterizer) {
    if (!options.peers.try_prepared_pipeline) {
        options.peers.try_prepared_pipeline = [rasterizer](const PreparedDraw& slot) {
            return rasterizer->TryPreparedPipeline(slot);
        };
    }
    if (liverpool != nullptr && !options.peers.compute_registers) {
        options.peers.compute_registers = [liverpool] {
            return liverpool->CurrentComputeRegisters();
        };
    }
    return options;
}

} // namespace

thread_local const AmdGpu::Regs* Rasterizer::stage_regs = nullptr;
thread_local const u32* Rasterizer::stage_cs = nullptr;

RasterizerOptions ReadRasterizerOptions(const DrawPathStartup& startup) {
    RasterizerOptions options;
    // The diagnostics' reading: the draw and upscaler dumps share its
    // directory and its trigger file.
    options.dumps.directory = startup.dump_directory;
    options.upscaler.dumps.directory = startup.dump_directory;
    options.dumps.trigger = startup.dump_trigger;
    options.upscaler.dumps.trigger = startup.dump_trigger;
    // The runtime's reading sizes the recompiler's title fixes.
    Shader::ApplyTitleResolution(options.pipeline_cache.recompiler,
                                 startup.title_resolution.c_str());
    // The command processor's reading: its guest markers and the draw path's
    // labels go together.
    options.host_markers = EmulatorSettingsImpl::Instance().CommandProcessorOptions().guest_markers;
    options.guest_markers = options.host_markers;
    options.texture_helper = Begins("ZARN_TEXTURE_HELPER", '1');
    if (const char* workers = std::getenv("ZARN_PREP_WORKERS")) {
        options.prep.workers =
            static_cast<s32>(DrawPreparation::WorkerCount(workers, ZarnThreads::Available()));
    }
    options.prep.frame_stats = ZarnStats::frame_stats.set;
    options.prep.min_draws = DefaultPrepMinDraws;
    options.stand_in_work = DefaultStandInWork;
    options.null_gpu = Common::EnvFlag("ZARN_NULL_GPU", false);
    // The pipeline cache's reading: both note the draws skipped without a pipeline.
    options.skip_log = options.pipeline_cache.skip_log;
    options.square_pass = !Begins("ZARN_SQUARE_PASS", '0');
    // The buffer cache's reading: its statistics and the lag line go together.
    options.buffer_stats = options.buffer_cache.buffer_stats;
    options.leaf_dead = Begins("ZARN_LEAF_DEAD", '1');
    options.warn_meta_texture = std::getenv("ZARN_WARN_META_TEXTURE") != nullptr;
    options.keep_invalid_samplers = Begins("ZARN_NO_SSHARP_REJECT", '1');
    options.tight_formatted = !Begins("ZARN_TIGHT_FORMATTED", '0');
    // The command processor's reading: it marks the index size the draw path
    // then binds by.
    options.indirect_index_fix =
        EmulatorSettingsImpl::Instance().CommandProcessorOptions().indirect_ib_fix;
    options.traces = ReadBufferTraceOptions();
    options.draw_pipe = DrawPipeDecision(std::getenv("ZARN_DRAW_PIPE"), ProcessCpuCount());
    options.pipe = ReadDrawPipeOptions(ProcessCpuCount());
    options.pipe_verify = PositiveNumber("ZARN_PIPE_VERIFY", 0);
    options.regdirty_verify = Begins("ZARN_REGDIRTY_VERIFY", '1');
    options.lazy_fence_kick = ZarnStats::lazy_fence_kick;
    options.b_census = ZarnStats::b_census;
    options.eager_submit_every = PositiveNumber("ZARN_EAGER_SUBMIT", 0);
    options.eager_submit_us = PositiveNumber("ZARN_EAGER_SUBMIT_US", options.eager_submit_us);
    options.ring_copy_thread = ReadRingCopyThread();
    options.ring_copier = ReadRingCopierOptions();
    options.ring_prep = Begins("ZARN_RING_PREP", '1');
    options.ring_prep_options = ReadRingPrepOptions();
    options.ring_prep_verify = PositiveNumber("ZARN_RING_PREP_VERIFY", 0);
    // The command processor's reading: its compute path and the stand-ins run
    // the same copies in order.
    // The settings' reading; without it the stale readback is off too.
    options.texture_cache.deferred_readback = ZarnSettings::DeferredReadbackSwitchedOn();
    options.texture_cache.stale_readback =
        options.texture_cache.deferred_readback && ZarnSettings::StaleReadbackSwitchedOn();
    options.shader_hle.in_order =
        EmulatorSettingsImpl::Instance().CommandProcessorOptions().compute_in_order;
    return options;
}

bool DrawPipeDecision(const char* value, u32 cpus) {
    if (value != nullptr && value[0] != '\0') {
        return value[0] == '1';
    }
    return cpus >= 8;
}

RasterizerFactory DrawPathFactory() {
    return [](const Instance& instance, Scheduler& scheduler, Runtime& runtime,
              AmdGpu::Liverpool* liverpool,
              const DrawPathStartup& startup) -> std::unique_ptr<PresenterRasterizer> {
        return std::make_unique<Rasterizer>(instance, scheduler, runtime, liverpool,
                                            ReadRasterizerOptions(startup));
    };
}

Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_, const RasterizerOptions& options_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, options{options_},
      page_manager{this, options.page_manager, ShaderSrtWalkerPort()},
      buffer_cache{instance,     scheduler,           runtime, liverpool_, texture_cache,
                   page_manager, options.buffer_cache},
      texture_cache{instance,
                    scheduler,
                    runtime,
                    liverpool_,
                    buffer_cache,
                    page_manager,
                    options.texture_cache},
      liverpool{liverpool_}, srt_book_owner{liverpool_ != nullptr
                                                ? liverpool_->SharedSrt()
                                                : std::make_shared<AmdGpu::SrtBook>()},
      srt_book{srt_book_owner.get()}, memory{&Core::MemoryManager::Instance()},
      pipeline_cache{
          instance, scheduler, liverpool != nullptr ? liverpool->Registers() : NoRegisters(),
          buffer_cache.Geometry().block_shift, WithPeers(options.pipeline_cache, liverpool, this)},
      scene_targets{std::make_unique<SceneTargets>(instance, scheduler, runtime, texture_cache)},
      object_motion{std::make_unique<ObjectMotion>(instance, scheduler, options.object_motion)},
      camera_motion{std::make_unique<CameraMotion>(instance, scheduler, texture_cache, runtime,
                                                   options.camera_motion)},
      temporal_upscaler{std::make_unique<TemporalUpscaler>(instance, scheduler, texture_cache,
                                                           runtime, *camera_motion, *scene_targets,
                                                           options.upscaler)},
      render_targets{instance, scheduler, runtime, texture_cache,
                     TargetServices{temporal_upscaler.get(), scene_targets.get(),
                                    camera_motion.get(), object_motion.get()}},
      draw_binding{instance,
                   scheduler,
                   runtime,
                   buffer_cache,
                   texture_cache,
                   DrawBindingServices{temporal_upscaler.get(), scene_targets.get(),
                                       camera_motion.get(), options.texture_helper, options.traces,
                                       options.warn_meta_texture, options.keep_invalid_samplers,
                                       options.tight_formatted, options.indirect_index_fix}} {
    camera_motion->SetObjectMotion(object_motion.get());
    render_targets.texture_set_counters = &draw_binding.texture_set_counters;
    draw_preparation = std::make_unique<DrawPreparation>(pipeline_cache, *srt_book, options.prep);
    // Unset, readbacks are stamped exactly when byte ranges are trusted.
    const int readback_stamp = draw_preparation->Trust().Options().readback_stamp;
    srt_readback_stamp = readback_stamp < 0 ? srt_book->TrustRanges() : readback_stamp != 0;
    draw_prep = draw_preparation.get();
    if (liverpool != nullptr && !options.null_gpu) {
        liverpool->SetDrawPath(this);
        installed_draw_path = true;
    }
    // The replay of the existing mappings runs here, on this thread: the
    // caches and the mapped-range set exist by now.
    memory->SetRasterizer(&memory_relay);
    GpuProfiler::Init(instance, scheduler);
    // The dump points fire in the frames the capture records.
    SetDumpCaptureSource({FrameCapture::DumpFrame, FrameCapture::InDisplayPass});
    // Stage A is the command processor's thread: without one there is no pipe.
    if (options.draw_pipe && liverpool != nullptr) {
        stage_b_regs = std::make_unique<AmdGpu::Regs>();
        const DrawPipe::IdleCallback idle = [](void* user) {
            static_cast<Rasterizer*>(user)->scheduler.KickUnkickedSignals();
        };
        draw_pipe = std::make_unique<DrawPipe>(
            &RunDrawPacket, this, options.lazy_fence_kick ? idle : nullptr, options.pipe);
        // Packets point at their programs' Infos.
        pipeline_cache.SetPacketPositions({[this] { return draw_pipe->PublishedPosition(); },
                                           [this] { return draw_pipe->ConsumerPosition(); }});
        StartConstantRing();
    }
    // No thread records or flushes while the helper transitions images.
    runtime.SetPreBarrierHook(&DrawBinding::JoinBindHelper, &draw_binding);
    scheduler.SetPreSubmitHook([this](SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache.SubmitPendingArenaBinds(info);
    });
}

Rasterizer::~Rasterizer() {
    // A command processor that outlives this object must not reach it.
    if (installed_draw_path && liverpool != nullptr && liverpool->GetDrawPath() == this) {
        liverpool->SetDrawPath(nullptr);
    }
    // Stage B runs every packet still posted while what they use exists;
    // the submissions they point into go after it.
    draw_pipe.reset();
    submission_keep_alive.clear();
    ring_copier = nullptr;
    ring_copier_storage.reset();
    constant_ring = nullptr;
    constant_ring_storage.reset();
    // Its workers read the pipeline cache and guest memory through it.
    draw_preparation.reset();
    // The scheduler and the runtime outlive the caches: their hooks go first.
    scheduler.SetPreSubmitHook({});
    runtime.SetPreBarrierHook(nullptr, nullptr);
    if (memory->Rasterizer() == &memory_relay) {
        memory->SetRasterizer(nullptr);
    }
    temporal_upscaler.reset();
    object_motion.reset();
    scene_targets.reset();
    camera_motion.reset();
}

void Rasterizer::DetachCommandProcessor() {
    // Queued end-of-pipe and release fences write through the command
    // processor: none may run once it is gone, whatever the toggle file says.
    scheduler.WaitDeferredSignals(true);
    liverpool = nullptr;
    installed_draw_path = false;
}

bool Rasterizer::OnStageA() const {
    return liverpool != nullptr && liverpool->ThreadId() != 0 &&
           liverpool->ThreadId() == CurrentThreadId();
}

bool Rasterizer::IsGpuSideThread() const {
    if (Scheduler::ReplayingForRecorder()) return false;
    return OnStageA() || DrawPipe::on_stage_b || OnCaptureThread();
}

char Rasterizer::GpuSideThreadKind() const {
    if (Scheduler::ReplayingForRecorder()) return '-';
    if (OnStageA()) return 'A';
    if (DrawPipe::on_stage_b) return 'B';
    if (OnCaptureThread()) return 'C';
    return '-';
}

bool Rasterizer::OnCaptureThread() {
    return IsCaptureThread();
}

void Rasterizer::MarkCaptureThread() {
    Vulkan::MarkCaptureThread();
}

bool Rasterizer::IsGpuSideThreadId(u32 thread_id) const {
    if (thread_id == 0) return false;
    if (draw_pipe != nullptr) return draw_pipe->StageBThreadId() == thread_id;
    return liverpool != nullptr && liverpool->ThreadId() == thread_id;
}

u32 Rasterizer::GetGpuCommandProcessorThread() const {
    return GetGpuCommandProcessorThreadId();
}

u32 Rasterizer::GetGpuCommandProcessorThreadId() const {
    return liverpool != nullptr ? static_cast<u32>(liverpool->ThreadId()) : 0;
}

const AmdGpu::Regs& Rasterizer::ActiveRegs() const {
    if (stage_regs != nullptr) return *stage_regs;
    return liverpool != nullptr ? liverpool->Registers() : NoRegisters();
}

std::span<const u32> Rasterizer::ActiveComputeRegs() const {
    if (stage_cs != nullptr) return {stage_cs, AmdGpu::ComputeStateRegs};
    if (liverpool == nullptr) return {};
    return liverpool->CurrentComputeRegisters();
}

AmdGpu::CbDbExtent Rasterizer::ColorExtent(u32 target) const {
    if (target >= 8) return {};
    if (stage_regs != nullptr) return {stage_color_extents[target]};
    if (liverpool == nullptr) return {};
    return {liverpool->ColorExtentHint(target)};
}

AmdGpu::CbDbExtent Rasterizer::DepthExtent() const {
    if (stage_regs != nullptr) return {stage_depth_extent};
    if (liverpool == nullptr) return {};
    return {liverpool->DepthExtentHint()};
}

bool Rasterizer::OnComputeQueue() const {
    return liverpool != nullptr && liverpool->CurrentQueue() > 0;
}

// ---- the command processor's hooks ----

void Rasterizer::Flush() {
    FlushTick();
}

u64 Rasterizer::FlushTick() {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "Flush");
    const u64 tick = scheduler.CurrentTick();
    SubmitInfo info{};
    scheduler.Flush(info);
    return tick;
}

void Rasterizer::Finish() {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "Finish");
    scheduler.Finish();
}

void Rasterizer::OnSubmit() {
    // The batch has ended: the pipe's next packet comes with the next one.
    if (draw_pipe != nullptr && OnStageA()) draw_pipe->Idle();
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "OnSubmit");
    // The recording thread is idle; the next packet's publication carries
    // this to it. A game that draws only into its display buffers starts a
    // frame with each batch.
    display_pass_open.store(false, std::memory_order_relaxed);
    ZarnStats::frame_ticks.fetch_add(1, std::memory_order_relaxed);
    buffer_cache.TickFrame();
    buffer_cache.GetReadbacks().CompleteLeafDownloads();
    texture_cache.ProcessDownloadImages();
    texture_cache.RunGarbageCollector();
    runtime.TickFrame();
}

void Rasterizer::OnFence() {
    ProcessDownloadImages();
}

void Rasterizer::ProcessDownloadImages() {
    DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "ProcessDownloadImages");
    texture_cache.ProcessDownloadImages();
}

void Rasterizer::WaitHostCopies() {
    scheduler.WaitHostCopies();
}

void Rasterizer::WaitDeferredSignals() {
    scheduler.WaitDeferredSignals();
}

bool Rasterizer::SignalAfterHostCopies(std::function<void()> fence) {
    if (draw_pipe == nullptr) return false;
    if (OnStageA() && running_stand_in) {
        // As on stage B with nothing published behind the fence: the pipe
        // is empty while stage A stands in.
        scheduler.SignalAfterHostCopies(std::move(fence), true);
        return true;
    }
    if (!DrawPipe::on_stage_b) return false;
    // Nothing published behind the fence: stage B records nothing more until
    // stage A posts again.
    const bool idle = draw_pipe->PublishedPosition() == draw_pipe->CurrentPacketEnd();
    scheduler.SignalAfterHostCopies(std::move(fence), idle);
    return true;
}

AmdGpu::SchedulerStatus Rasterizer::GetSchedulerStatus() {
    AmdGpu::SchedulerStatus status;
    status.tick = scheduler.CurrentTick();
    scheduler.GetSemaphore().Refresh();
    status.previous_done = scheduler.GetSemaphore().KnownTick() + 1 >= status.tick;
    return status;
}

// ---- what the caches ask ----

bool Rasterizer::IsGpuWritten(u64 address, u64 size) const {
    return buffer_cache.InGpuModifiedRanges(address, size) || HasImageReadbackBytes(address, size);
}

const char* Rasterizer::DescribeGpuWritten(u64 address, u64 size) const {
    if (buffer_cache.InGpuModifiedRanges(address, size)) return "GPU-written buffer range";
    if (HasImageReadbackBytes(address, size)) return "pending image readback";
    return "not GPU-written";
}

void Rasterizer::SrtNoteWrite(u64 address, u64 size, u8 source) {
    srt_book->NoteWrite(address, size, source);
}

void Rasterizer::NoteWalkReadGpuData() {
    g_srt_walk_gpu_leaf = true;
}

void Rasterizer::SrtNoteReadback(u64 address, u64 size) {
    srt_book->NoteReadback(address, size, srt_readback_stamp);
}

// ---- the memory manager's registrant ----

void Rasterizer::MemoryRelay::RegisterMemory(u64 address, u64 size) {
    owner.RegisterMemory(address, size);
}

void Rasterizer::MemoryRelay::MapMemory(u64 address, u64 size) {
    owner.MapMemory(address, size);
}

void Rasterizer::MemoryRelay::UnmapMemory(u64 address, u64 size) {
    owner.UnmapMemory(address, size);
}

void Rasterizer::MemoryRelay::InvalidateMemory(u64 address, u64 size, bool from_gpu, bool unmap) {
    owner.InvalidateMemory(address, size, from_gpu, unmap);
}

bool Rasterizer::MemoryRelay::IsGpuSideThread() const {
    return owner.IsGpuSideThread();
}

bool Rasterizer::MemoryRelay::IsRegionGpuModified(u64 address, u64 size) const {
    return owner.buffer_cache.IsRegionGpuModified(address, size);
}

void Rasterizer::MemoryRelay::ReadMemory(u64 address, u64 size, bool) {
    owner.ReadMemory(address, size, owner.IsGpuSideThread());
}

} // namespace Vulkan
