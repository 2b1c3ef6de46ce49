// The FSR 4 v07 road on the build's synthetic assets, measured side by side
// in one run: heap allocations per frame of the back end with the provider,
// driven by the front end (goal 0), and the CPU time of recording one v07
// frame against recording as many bare dispatches with barriers (goal at
// most 2x), at 1080p and at a size whose device work evicts little.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_alloc_count.h"
#include "bench_storage_image.h"
#include "bench_timing.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/fsr4_front.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/scheduler.h"

namespace {

namespace fs = std::filesystem;

struct Sizes {
    u32 output_width;
    u32 output_height;
    u32 render_width;
    u32 render_height;
};
// Pre-pass, twelve model passes and the post-pass, without sharpening or
// auto-exposure.
constexpr u32 DispatchesPerFrame = 14;
constexpr u32 Frames = 300;
constexpr u32 SmallFrames = 3000;

// An empty compute kernel of 64 invocations.
constexpr uint32_t EmptyKernel[] = {
    0x07230203, 0x00010000, 0x0008000b, 0x0000000b, 0x00000000, 0x00020011, 0x00000001, 0x0006000b,
    0x00000001, 0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001,
    0x0005000f, 0x00000005, 0x00000004, 0x6e69616d, 0x00000000, 0x00060010, 0x00000004, 0x00000011,
    0x00000040, 0x00000001, 0x00000001, 0x00030003, 0x00000002, 0x000001c2, 0x00040005, 0x00000004,
    0x6e69616d, 0x00000000, 0x00040047, 0x0000000a, 0x0000000b, 0x00000019, 0x00020013, 0x00000002,
    0x00030021, 0x00000003, 0x00000002, 0x00040015, 0x00000006, 0x00000020, 0x00000000, 0x00040017,
    0x00000007, 0x00000006, 0x00000003, 0x0004002b, 0x00000006, 0x00000008, 0x00000040, 0x0004002b,
    0x00000006, 0x00000009, 0x00000001, 0x0006002c, 0x00000007, 0x0000000a, 0x00000008, 0x00000009,
    0x00000009, 0x00050036, 0x00000002, 0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005,
    0x000100fd, 0x00010038};

// The synthetic assets copied into a fresh asset directory.
std::string AssetDirectory() {
    std::string pattern = (fs::temp_directory_path() / "bench_fsr4_v07_XXXXXX").string();
    const std::string dir = mkdtemp(pattern.data());
    fs::copy(FSR4_V07_ASSET_DIR, dir, fs::copy_options::recursive);
    return dir;
}

// Recording DispatchesPerFrame dispatches of an empty kernel, each followed
// by the memory barrier the back end puts after every pass.
class BareDispatches {
  public:
    explicit BareDispatches(const Vulkan::Instance& instance) : device{instance.GetDevice()} {
        module = device.createShaderModule({{}, sizeof(EmptyKernel), EmptyKernel}).value;
        layout = device.createPipelineLayout({}).value;
        pipeline =
            device
                .createComputePipeline(
                    {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout})
                .value;
        pool = device.createCommandPool({{}, instance.GetQueueFamilyIndex()}).value;
        cmd = device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
    }
    ~BareDispatches() {
        device.destroyCommandPool(pool);
        device.destroyPipeline(pipeline);
        device.destroyPipelineLayout(layout);
        device.destroyShaderModule(module);
    }

    // Seconds to record one command buffer of them.
    double Round() {
        const auto start = bench::clock_type::now();
        (void)cmd.begin(vk::CommandBufferBeginInfo{});
        for (u32 i = 0; i < DispatchesPerFrame; ++i) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
            cmd.dispatch(120, 68, 1);
            const vk::MemoryBarrier barrier{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eShaderRead |
                                                vk::AccessFlagBits::eShaderWrite};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                vk::PipelineStageFlagBits::eComputeShader, {}, barrier, {}, {});
        }
        (void)cmd.end();
        (void)device.resetCommandPool(pool);
        return bench::seconds_since(start);
    }

  private:
    vk::Device device;
    vk::ShaderModule module;
    vk::PipelineLayout layout;
    vk::Pipeline pipeline;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
};

struct Recorded {
    double best = 1e9;
    double bare = 1e9;
    u64 allocations = 0;
    u32 failed = 0;
    bool started = false;
};

// Frames of one size, each timed alone and submitted untimed, after a first
// frame that builds the engines. The bare dispatches are recorded beside
// each frame, in turn before and after it, so that both meet the same
// device: on a CPU device the frame last submitted runs meanwhile on every
// core and evicts what a recording touches. Before each frame the one
// before the last is waited for, untimed: the back end has few frames in
// flight and would otherwise wait for the device inside the timed call, so
// that nearly every sample but the first few would measure the device.
Recorded RecordFrames(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                      const std::string& dir, const Sizes& sizes, u32 frames,
                      BareDispatches& bare_dispatches) {
    using bench::StorageImage;
    Recorded out;
    StorageImage color{instance, vk::Format::eR16G16B16A16Sfloat, sizes.render_width,
                       sizes.render_height};
    StorageImage depth{instance, vk::Format::eR32Sfloat, sizes.render_width, sizes.render_height};
    StorageImage motion{instance, vk::Format::eR16G16Sfloat, sizes.render_width,
                        sizes.render_height};
    StorageImage output{instance, vk::Format::eR16G16B16A16Sfloat, sizes.output_width,
                        sizes.output_height};
    {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        for (const StorageImage* image : {&color, &depth, &motion, &output})
            image->ToGeneral(cmd);
        scheduler.Finish();
    }
    Vulkan::Fsr4Options options;
    options.directory = dir + '/';
    Vulkan::Fsr4Upscaler fsr4{instance, scheduler, options};
    Vulkan::Fsr4Upscaler::Frame frame;
    const auto entry = [](const StorageImage& image) {
        return Vulkan::Fsr4Upscaler::Image{image.image, image.view, image.width, image.height};
    };
    frame.color = entry(color);
    frame.depth = entry(depth);
    frame.motion = entry(motion);
    frame.output = entry(output);
    frame.output_width = sizes.output_width;
    frame.output_height = sizes.output_height;
    frame.render_width = sizes.render_width;
    frame.render_height = sizes.render_height;
    frame.quality = 1;
    frame.frame_time = 16.6f;
    frame.near = 0.1f;
    frame.far = 3000.0f;
    frame.fov = 1.0f;

    frame.command_buffer = scheduler.CommandBuffer();
    if (!fsr4.Record(frame)) {
        std::printf("bench_fsr4_v07: the first frame failed: %s\n",
                    fsr4.Problem() ? fsr4.Problem() : "");
        return out;
    }
    out.started = true;
    // The ticks of the last two frames submitted.
    u64 before_last = 0;
    u64 last = scheduler.CurrentTick();
    scheduler.Flush();
    for (u32 i = 0; i < frames; ++i) {
        if (before_last != 0) scheduler.GetSemaphore().Wait(before_last);
        before_last = last;
        last = scheduler.CurrentTick();
        if (i % 2 == 0) out.bare = std::min(out.bare, bare_dispatches.Round());
        frame.command_buffer = scheduler.CommandBuffer();
        BenchAlloc::allocations = 0;
        BenchAlloc::counting = true;
        const auto start = bench::clock_type::now();
        const bool recorded = fsr4.Record(frame);
        const double seconds = bench::seconds_since(start);
        BenchAlloc::counting = false;
        out.allocations += BenchAlloc::allocations;
        out.failed += recorded ? 0 : 1;
        out.best = std::min(out.best, seconds);
        if (i % 2 == 1) out.bare = std::min(out.bare, bare_dispatches.Round());
        scheduler.Flush();
    }
    scheduler.Finish();
    return out;
}

} // namespace

int main() {
    if (!fs::is_directory(FSR4_V07_ASSET_DIR)) {
        std::printf("bench_fsr4_v07: no synthetic v07 assets (built with the tests)\n");
        return 0;
    }
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false, Vulkan::ReadSchedulerOptions()};
    Vulkan::Fsr4Testing::WaiveCapabilityGates(true);
    ZarnSettings::Get().upscaler = 2;
    const std::string dir = AssetDirectory();
    int status = 0;
    {
        BareDispatches bare_dispatches{instance};
        const Recorded full = RecordFrames(instance, scheduler, dir, {1920, 1080, 1280, 720},
                                           Frames, bare_dispatches);
        // The same frames at a size whose work on the device evicts little:
        // what the recording costs with its caches warm. They are quick, so
        // more of them find a moment the rest of a busy machine leaves alone.
        const Recorded small =
            RecordFrames(instance, scheduler, dir, {64, 64, 32, 32}, SmallFrames, bare_dispatches);
        // The bare dispatches in a loop of their own, every cache warm.
        double warm = 1e9;
        for (u32 i = 0; i < Frames; ++i) {
            warm = std::min(warm, bare_dispatches.Round());
        }
        if (!full.started || !small.started) {
            status = 1;
        } else {
            std::printf("fsr4 v07 heap allocations per frame (back end with provider): %.3f "
                        "(%llu over %u frames, %u failed; goal 0)\n",
                        static_cast<double>(full.allocations) / Frames,
                        static_cast<unsigned long long>(full.allocations), Frames, full.failed);
            std::printf("fsr4 v07 frame recording: %.1f us, %u bare dispatches with barriers "
                        "recorded beside the frames: %.1f us, ratio %.2fx (goal <= 2x); in a "
                        "loop of their own: %.1f us\n",
                        full.best * 1e6, DispatchesPerFrame, full.bare * 1e6, full.best / full.bare,
                        warm * 1e6);
            std::printf("fsr4 v07 frame recording at 64x64 from 32x32: %.1f us, bare dispatches "
                        "beside: %.1f us, ratio %.2fx (%u failed)\n",
                        small.best * 1e6, small.bare * 1e6, small.best / small.bare, small.failed);
        }
    }
    fs::remove_all(dir);
    return status;
}
