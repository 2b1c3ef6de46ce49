/*
 * Adapts the renderer's Presenter to the interface that video out calls. Most calls go straight
 * through to the presenter or the frame capture, so little state lives here. Statistics come from
 * two kinds of counter: process-wide atomics, and totals fetched from the rasterizer. Read leaves
 * both kinds as they are, while Take resets the atomics only.
 */
#include "video_core/present/video_out_presenter.h"

#include <algorithm>
#include <optional>

#include "settings/zarn_settings.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/present/presenter.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/wait_diagnostics.h"

namespace Vulkan {

using Libraries::VideoOut::Counter;

Frame* VideoOutPresenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                       u64 address) {
    return presenter.PrepareFrame(attribute, address);
}

Frame* VideoOutPresenter::PrepareBlankFrame(bool present_thread) {
    return presenter.PrepareBlankFrame(present_thread);
}

Frame* VideoOutPresenter::PrepareLastFrame() {
    return presenter.PrepareLastFrame();
}

void VideoOutPresenter::Present(Frame* frame, bool reusing) {
    presenter.Present(frame, reusing);
}

void VideoOutPresenter::RegisterVideoOutSurface(
    const Libraries::VideoOut::BufferAttributeGroup& attribute, u64 address) {
    presenter.RegisterVideoOutSurface(attribute, address);
}

bool VideoOutPresenter::SwapchainSupportsHdr() const {
    return presenter.GetSwapchain().IsHDRSupported();
}

// The swapchain and the post-processing pass both get the same flag. Changing one alone would
// leave the shader's output and the surface's colour space out of step.
void VideoOutPresenter::SetHdr(bool enable) {
    presenter.GetSwapchain().SetHDR(enable);
    presenter.SetPostProcessingHdr(enable);
}

float VideoOutPresenter::DisplayGamma() const {
    return presenter.GetPostProcessingSettings().gamma;
}

void VideoOutPresenter::SetDisplayGamma(float gamma) {
    presenter.SetPostProcessingGamma(gamma);
}

// Zero means no limit. A positive setting is capped by the engine's rate, which counts as at least
// 1, so the result can't turn into zero by accident: 120 with an engine rate of 60 gives 60, 30
// with 60 gives 30, and 30 with 0 gives 1.
u32 VideoOutPresenter::SettingsFrameLimit() const {
    const ZarnSettings::Values& settings = ZarnSettings::Get();
    const int limit = settings.fps_limit.load();
    if (limit <= 0) return 0;
    return static_cast<u32>(std::min(limit, std::max(1, settings.engine_fps_in_force.load())));
}

void VideoOutPresenter::AddDisplayBuffer(u64 address) {
    FrameCapture::AddDisplayBuffer(address);
}

void VideoOutPresenter::OnFlip(u64 address) {
    FrameCapture::OnFlip(address);
}

void VideoOutPresenter::ReportWindow() {
    WaitDiagnostics::Get().Report();
    // The presenter may have no rasterizer, so its part of the report is conditional.
    if (presenter.HasRasterizer()) presenter.GetRasterizer().ReportPrepTrust();
}

namespace {

// The device layer's counters by name; taking one clears it.
std::atomic<u64>* DeviceCounter(Counter counter) {
    switch (counter) {
    case Counter::tick_wait_ns:
        return &ZarnStats::tick_wait_ns;
    case Counter::sync_recording_ns:
        return &ZarnStats::sync_recording_ns;
    case Counter::host_copies_wait_ns:
        return &ZarnStats::host_copies_wait_ns;
    case Counter::host_copy_waits:
        return &ZarnStats::host_copy_waits;
    case Counter::copy_threads_wait_ns:
        return &ZarnStats::copy_threads_wait_ns;
    case Counter::pass_ends:
        return &ZarnStats::fh3_pass_ends;
    case Counter::barriers:
        return &ZarnStats::fh3_barriers;
    case Counter::barriers_gfx:
        return &ZarnStats::fh3_barriers_gfx;
    case Counter::transits:
        return &ZarnStats::fh3_transits;
    case Counter::transits_big:
        return &ZarnStats::fh3_transits_big;
    case Counter::direct_recordings:
        return &Scheduler::direct_recordings;
    default:
        return nullptr;
    }
}

// The draw pipe's counters only grow; the statistics take their growth.
std::optional<u64> PipeCounter(Presenter& presenter, Counter counter) {
    // An empty result means the counter is not one of the pipe's, which sends Read and Take on to
    // DeviceCounter.
    if (counter != Counter::pipe_stage_a_drain_ticks &&
        counter != Counter::pipe_stage_b_busy_ticks && counter != Counter::pipe_eager_submissions) {
        return std::nullopt;
    }
    // These stay zero without a rasterizer, and that zero is still a real answer.
    u64 drain = 0, busy = 0, eager = 0;
    if (presenter.HasRasterizer()) presenter.GetRasterizer().PipeCounters(drain, busy, eager);
    if (counter == Counter::pipe_stage_a_drain_ticks) return drain;
    return counter == Counter::pipe_stage_b_busy_ticks ? busy : eager;
}

} // namespace

u64 VideoOutPresenter::Read(Counter counter) {
    if (const std::optional<u64> pipe = PipeCounter(presenter, counter)) return *pipe;
    const std::atomic<u64>* value = DeviceCounter(counter);
    return value ? value->load(std::memory_order_relaxed) : 0;
}

// Pipe totals come back uncleared. For the others, the exchange reads and clears in one step, so
// an increment from another thread lands either in this result or in the next. An unknown counter
// gives zero.
u64 VideoOutPresenter::Take(Counter counter) {
    if (const std::optional<u64> pipe = PipeCounter(presenter, counter)) return *pipe;
    std::atomic<u64>* value = DeviceCounter(counter);
    return value ? value->exchange(0, std::memory_order_relaxed) : 0;
}

} // namespace Vulkan
