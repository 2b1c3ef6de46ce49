// The presenter's flip road against a bare blit-and-present loop on the same
// device and swapchain, measured side by side in one run: frames per second
// of prepare + present of a 1920x1080 display image with FSR off and on, and
// the time from the flip call to the present-queue submission. Needs a
// display (Xvfb is enough); vsync is off so that the loops are not paced.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_present_standins.h"
#include "bench_timing.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/window/window.h"
#include "settings/zarn_settings.h"
#include "video_core/draw/pipelines/startup.h"
#include "video_core/present/presenter.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"
#include "ui/zarn_presenter_port.h"

// The buffer cache owns the buffer objects; none exists here and no buffer
// goes through the transfer runtime.
vk::Buffer Vulkan::RuntimeBufferHandle(const VideoCore::Buffer&) {
    std::abort();
}

namespace {

using bench::clock_type;
using Libraries::VideoOut::PixelFormat;

using bench::BenchRasterizer;
using bench::DisplayAddress;

struct Result {
    double fps;
    double p50_ms;
    double p99_ms;
};

// Takes the samples by value, so the sort works on its own copy. The list must hold at least one
// sample, since an element is read without a check for empty.
Result Percentiles(std::vector<double> latencies, double seconds) {
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        // The product is cut down to an index and capped at the last element. With 100 samples, q
        // = 0.50 reads index 50 and q = 0.99 reads index 99, which is the slowest frame of the
        // run.
        return latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))];
    };
    // The rate comes from the time of the whole loop, not from the sum of the samples; the samples
    // are in seconds and leave here as milliseconds.
    return {double(latencies.size()) / seconds, at(0.50) * 1e3, at(0.99) * 1e3};
}

// Each sample spans PrepareFrame and Present together. The caller picks the image with Show and
// the FSR settings beforehand, and width and height should be those of the image shown.
Result RunPresenter(Vulkan::Presenter& presenter, u32 width, u32 height, int frames) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib.pixel_format = PixelFormat::A8B8G8R8Srgb;
    group.attrib.width = width;
    group.attrib.height = height;
    group.attrib.pitch_in_pixel = width;
    // Warm-up: frames reach their final size, pipelines and images exist.
    for (int i = 0; i < 8; ++i) {
        presenter.Present(presenter.PrepareFrame(group, DisplayAddress), false);
    }
    std::vector<double> latencies;
    latencies.reserve(frames);
    const auto start = clock_type::now();
    for (int i = 0; i < frames; ++i) {
        const auto flip = clock_type::now();
        Vulkan::Frame* frame = presenter.PrepareFrame(group, DisplayAddress);
        presenter.Present(frame, false);
        latencies.push_back(bench::seconds_since(flip));
    }
    // Read before waitIdle, so the draining of frames still in flight is not charged to the rate.
    const double seconds = bench::seconds_since(start);
    // Leaves the device idle, so the next run, which may use the same image from another command
    // pool, does not start behind this one's work.
    std::ignore = presenter.GetInstance().GetDevice().waitIdle();
    return Percentiles(std::move(latencies), seconds);
}

// What presenting costs at the least: acquire, one blit of the display image
// into the swapchain image, submit, present; as many frames in flight as the
// swapchain has images.
Result RunBareLoop(Vulkan::Presenter& presenter, vk::Image source, u32 width, u32 height,
                   int frames) {
    Vulkan::Instance& instance = presenter.GetInstance();
    Vulkan::Swapchain& swapchain = presenter.GetSwapchain();
    const vk::Device device = instance.GetDevice();
    // The reset flag is what lets begin() be called again on a command buffer that was already
    // recorded; without it each slot could be recorded only once.
    const vk::CommandPool pool =
        device
            .createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                instance.GetQueueFamilyIndex()})
            .value;
    const u32 slots = swapchain.GetImageCount();
    std::vector<vk::CommandBuffer> cmdbufs =
        device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, slots}).value;
    std::vector<vk::Fence> fences;
    for (u32 i = 0; i < slots; ++i) {
        // Created signaled because the loop waits on a slot's fence before its first submission.
        // An unsignaled fence would hold that first wait, which has no real timeout, forever.
        fences.push_back(device.createFence({vk::FenceCreateFlagBits::eSignaled}).value);
    }

    // Records and submits one frame in the given slot. With three slots, frame 3 takes slot 0
    // again and first waits for frame 0 to finish on the GPU.
    const auto one = [&](u32 slot) {
        // A failed acquire rebuilds the swapchain at its present size and gives up the frame. It
        // returns before the fence is reset: a fence reset without a submission after it would
        // block the slot's next wait forever. The caller still counts the turn as a sample.
        if (!swapchain.AcquireNextImage()) {
            swapchain.Recreate(swapchain.GetWidth(), swapchain.GetHeight());
            return;
        }
        // The wait has to come before begin(), as a command buffer may not be recorded again while
        // the GPU is still executing it.
        std::ignore = device.waitForFences(fences[slot], VK_TRUE, UINT64_MAX);
        std::ignore = device.resetFences(fences[slot]);
        const vk::CommandBuffer cmd = cmdbufs[slot];
        std::ignore = cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        const vk::Image target = swapchain.GetImage();
        // Both images start from eUndefined, so the barriers are valid whatever layout the
        // presenter or an earlier frame left. Vulkan may then drop the old contents, which does
        // not matter to a timing that never looks at the pixels.
        const std::array pre{
            Vulkan::ColorBarrier(target, vk::PipelineStageFlagBits2::eAllCommands, {},
                                 vk::PipelineStageFlagBits2::eTransfer,
                                 vk::AccessFlagBits2::eTransferWrite, vk::ImageLayout::eUndefined,
                                 vk::ImageLayout::eTransferDstOptimal),
            Vulkan::ColorBarrier(source, vk::PipelineStageFlagBits2::eAllCommands, {},
                                 vk::PipelineStageFlagBits2::eTransfer,
                                 vk::AccessFlagBits2::eTransferRead, vk::ImageLayout::eUndefined,
                                 vk::ImageLayout::eTransferSrcOptimal)};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, pre});
        const vk::Extent2D extent = swapchain.GetExtent();
        cmd.blitImage(source, vk::ImageLayout::eTransferSrcOptimal, target,
                      vk::ImageLayout::eTransferDstOptimal,
                      Vulkan::MakeImageBlitFit(s32(width), s32(height), s32(extent.width),
                                               s32(extent.height)),
                      vk::Filter::eLinear);
        // The image must be in the present layout before it is handed over. No later access is
        // named, because the semaphore signaled by the submission orders the presentation after
        // it.
        const vk::ImageMemoryBarrier2 post = Vulkan::ColorBarrier(
            target, vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eBottomOfPipe, {}, vk::ImageLayout::eTransferDstOptimal,
            vk::ImageLayout::ePresentSrcKHR);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, post});
        std::ignore = cmd.end();
        const vk::Semaphore wait = swapchain.GetImageAcquiredSemaphore();
        const vk::Semaphore signal = swapchain.GetPresentReadySemaphore();
        // Waiting at all stages keeps the first layout transition, too, from running before the
        // acquired image is ready.
        const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eAllCommands;
        // Vulkan wants access to a queue serialized by the caller. The lock lives to the end of
        // the lambda, so it covers Present as well as the submission.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        std::ignore = instance.GetGraphicsQueue().submit(
            vk::SubmitInfo{1, &wait, &stage, 1, &cmd, 1, &signal}, fences[slot]);
        std::ignore = swapchain.Present();
    };

    for (int i = 0; i < 8; ++i) {
        one(u32(i) % slots);
    }
    std::vector<double> latencies;
    latencies.reserve(frames);
    const auto start = clock_type::now();
    for (int i = 0; i < frames; ++i) {
        const auto flip = clock_type::now();
        // Slots start again from 0 after the warm-up, which need not be the oldest one: with three
        // slots the eight warm-up frames end on slot 1. The fence wait makes any starting slot
        // valid.
        one(u32(i) % slots);
        latencies.push_back(bench::seconds_since(flip));
    }
    const double seconds = bench::seconds_since(start);
    // The fences and the pool may be destroyed only once no submission uses them; destroying the
    // pool frees its command buffers too.
    std::ignore = device.waitIdle();
    for (const vk::Fence fence : fences) {
        device.destroyFence(fence);
    }
    device.destroyCommandPool(pool);
    return Percentiles(std::move(latencies), seconds);
}

// `goal` is printed after the figure; empty where the row has none.
void Report(const char* what, const Result& measured, const Result& reference,
            const char* goal = "") {
    std::printf("present: %s %.1f fps (flip to submission p50 %.2f ms, p99 %.2f ms), bare blit "
                "loop %.1f fps (p50 %.2f ms, p99 %.2f ms): %.2fx of the reference%s\n",
                what, measured.fps, measured.p50_ms, measured.p99_ms, reference.fps,
                reference.p50_ms, reference.p99_ms, measured.fps / reference.fps, goal);
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("present: skipped, no DISPLAY\n");
        // A machine without a display counts as skipped, so the exit code is still success.
        return 0;
    }
    constexpr u32 Width = 1920, Height = 1080;
    constexpr int Frames = 100;
    constexpr int Rounds = 3;
    ZarnSettings::Values& settings = ZarnSettings::Get();
    // Set before the presenter is constructed, so nothing it reads at that time sees the old
    // values.
    settings.vsync = false;
    settings.frames_queued = 1;

    Frontend::WindowSDL window{Width, Height, "bench present"};
    for (int i = 0; i < 20; ++i) {
        window.PollEvents();
    }
    // A borrowed pointer, filled by the factory below during the presenter's construction.
    // Ownership goes out with the returned unique_ptr, so the pointer must not be used after the
    // presenter is gone.
    BenchRasterizer* rasterizer = nullptr;
    Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
    Vulkan::Presenter presenter{
        window, nullptr,
        [&](const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime&,
            AmdGpu::Liverpool*, const Vulkan::DrawPathStartup&) {
            auto made = std::make_unique<BenchRasterizer>(instance, scheduler);
            rasterizer = made.get();
            return made;
        },
        Vulkan::ReadPresenterOptions()};
    const vk::Image full = rasterizer->upscaler.Make(Width, Height);
    const vk::Image small = rasterizer->upscaler.Make(1280, 720);

    // The bare loop and the FSR-off road take turns, so that a busy machine
    // slows both; each keeps its fastest round.
    rasterizer->upscaler.Show(full, Width, Height);
    // The FSR switches change between runs on the same presenter; the warm-up frames in
    // RunPresenter take up the change before timing starts.
    settings.fsr1 = false;
    settings.rcas = false;
    Result bare{};
    Result off{};
    for (int round = 0; round < Rounds; ++round) {
        const Result bare_round = RunBareLoop(presenter, full, Width, Height, Frames);
        // The whole Result is replaced, so the percentiles printed belong to the same round as the
        // frame rate.
        if (bare_round.fps > bare.fps) bare = bare_round;
        const Result off_round = RunPresenter(presenter, Width, Height, Frames);
        if (off_round.fps > off.fps) off = off_round;
    }
    settings.fsr1 = true;
    settings.rcas = true;
    const Result on = RunPresenter(presenter, Width, Height, Frames);
    // The image and the size given to RunPresenter change together. From 1280x720 to 1920x1080 is
    // a factor of 1.5 each way, so this run has upscaling to do, unlike the one before.
    rasterizer->upscaler.Show(small, 1280, 720);
    const Result upscaled = RunPresenter(presenter, 1280, 720, Frames);

    const vk::Extent2D extent = presenter.GetSwapchain().GetExtent();
    std::printf("present: window %ux%u, frames %ux%u, swapchain %ux%u\n", window.GetWidth(),
                window.GetHeight(), presenter.ExpectedFrameWidth(), presenter.ExpectedFrameHeight(),
                extent.width, extent.height);
    Report("1080p display image, FSR off", off, bare, " (goal at least 1x)");
    Report("1080p display image, FSR on (RCAS)", on, bare);
    Report("720p display image, FSR on (EASU + RCAS)", upscaled, bare);
    return 0;
}
