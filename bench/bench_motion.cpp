// The scene targets' and camera motion's costs against what they stand
// beside, measured side by side in one run: a Get answered by the recent
// slots against a std::unordered_map hit; the runtime's NativeAccess hook on
// an image that never had a proxy against an empty call; the 1920x1080
// camera-motion pass against a vkCmdCopyBuffer of 8 bytes per pixel. Other
// sources of this target add rows of their own (bench_motion.h).
#include "bench_motion.h"

#include <array>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "bench_timing.h"
#include "bench_upscaler_caches.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/memory.h"
#include "video_core/vulkan/options.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/image.h"

namespace bench {

// Runs a list of benchmark rows on one shared Vulkan device and prints each as a measured time
// over a reference time. The list is a function-local static, built on first use, so MotionRow
// objects in any source can add to it during static initialisation, whatever order the sources are
// initialised in. Main then creates the instance, scheduler and runtime, passes them by reference
// in a MotionRig, and calls the rows in turn. Each row here prepares its objects and finishes the
// scheduler's work before it starts timing, so setup stays out of the figures.
std::vector<MotionRowEntry>& MotionRows() {
    static std::vector<MotionRowEntry> rows;
    return rows;
}

void MotionRatio(const char* what, double measured, const char* reference_name, double reference,
                 u64 count) {
    const auto per = [count](double seconds) { return seconds / static_cast<double>(count) * 1e9; };
    // The reference picks the unit for both figures, so they can be compared by eye. A reference
    // of 0.002 s over 10 repetitions is 200,000 ns each, past the limit of 100,000, and both print
    // in microseconds; the ratio uses the raw totals, where the count cancels out.
    const bool long_rows = per(reference) >= 1e5;
    const char* unit = long_rows ? "us" : "ns";
    const double scale = long_rows ? 1e-3 : 1.0;
    std::printf("motion: %s %.2f %s, %s %.2f %s: %.2fx of the reference\n", what,
                per(measured) * scale, unit, reference_name, per(reference) * scale, unit,
                measured / reference);
    std::fflush(stdout);
}

} // namespace bench

namespace {

using bench::MotionRatio;

VideoCore::ImageInfo SceneInfo(u64 address) {
    VideoCore::ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.resources = {1, 1};
    info.size = {1920, 1080, 1};
    info.pitch = 1920;
    info.mips_layout[0].pitch = 1920;
    info.guest_address = address;
    return info;
}

// An empty call the optimiser cannot remove.
[[gnu::noinline]] void EmptyAccess(VideoCore::Image* image, vk::AccessFlags2 access) {
    // The operands force the caller to produce both arguments, and the memory clobber makes the
    // compiler assume that memory may have changed, so the loop around the call cannot be folded.
    asm volatile("" : : "r"(image), "r"(static_cast<u64>(access)) : "memory");
}

void SceneRows(bench::MotionRig& rig) {
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    // Addresses are 16 MiB apart (i << 24). An image of 1920 x 1080 x 4 bytes takes 8,294,400, so
    // the guest ranges do not overlap.
    for (u64 i = 0; i < 4; ++i) {
        images.push_back(std::make_unique<VideoCore::Image>(rig.instance,
                                                            SceneInfo(0x100000000ull + (i << 24))));
    }
    // The callback turns a slot into an image: the index selects from images, an index past the
    // end gives null, and a serial other than 0 must equal the image's uid. It captures images by
    // reference, which holds because images is declared before scene and so outlives it.
    Vulkan::SceneTargets scene{rig.instance, rig.scheduler, rig.runtime,
                               [&](Common::SlotId slot, u64 serial) -> VideoCore::Image* {
                                   if (slot.index >= images.size()) return nullptr;
                                   VideoCore::Image* image = images[slot.index].get();
                                   return serial == 0 || image->uid == serial ? image : nullptr;
                               }};
    std::fflush(stdout);
    scene.SetSize({1280, 720});
    // One untimed Get per image, followed by Finish, moves the first-use work out of the loop
    // below.
    for (u32 i = 0; i < images.size(); ++i) {
        scene.Get(Common::SlotId{i}, 0);
    }
    rig.scheduler.Finish();

    constexpr u64 N = 10'000'000;
    u64 sink = 0;
    const double get = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            // i & 3 visits slots 0, 1, 2, 3 and starts over, which relies on there being exactly
            // four images.
            sink += scene.Get(Common::SlotId{static_cast<u32>(i & 3)}, 0).level;
        }
    });
    std::unordered_map<u64, u64> map;
    for (const auto& image : images) {
        map.emplace(image->uid << 4, image->uid);
    }
    const double hash = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            // Every uid was inserted above, so find cannot return end and is dereferenced
            // directly. The reference time includes reading the uid through the image pointer.
            sink += map.find(images[i & 3]->uid << 4)->second;
        }
    });
    MotionRatio("SceneTargets::Get, recent-slot hit", get, "std::unordered_map hit", hash, N);

    // This image is never passed to Get, and it is not in images, so the scene's callback cannot
    // return it.
    VideoCore::Image plain{rig.instance, SceneInfo(0x200000000ull)};
    Vulkan::SceneTargetsAccess* access = &scene;
    // The pointer itself is volatile, so both loops reload it on every turn and that load weighs
    // on both sides equally.
    VideoCore::Image* volatile target = &plain;
    const double native = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            access->NativeAccess(target, vk::AccessFlagBits2::eTransferRead);
        }
    });
    const double empty = bench::best_of(5, [&] {
        for (u64 i = 0; i < N; ++i) {
            EmptyAccess(target, vk::AccessFlagBits2::eTransferRead);
        }
    });
    MotionRatio("NativeAccess, image without a proxy", native, "empty call", empty, N);
    // Makes sink observable, so the additions in the timed loops have to be carried out.
    if (sink == 42) std::printf("\n");
}

// One image in the general layout with a view of the given aspect.
struct PassImage {
    // The constructor records no barrier, so the image starts in the undefined layout;
    // MotionPassRow moves it to the general layout before the pass uses it.
    PassImage(const Vulkan::Instance& instance, vk::Format format, vk::ImageUsageFlags usage,
              vk::ImageAspectFlags aspect)
        : image{instance.GetDevice(), instance.GetAllocator()} {
        image.Create({{},
                      vk::ImageType::e2D,
                      format,
                      {1920, 1080, 1},
                      1,
                      1,
                      vk::SampleCountFlagBits::e1,
                      vk::ImageTiling::eOptimal,
                      usage});
        view = Vulkan::Check(instance.GetDevice().createImageViewUnique(
            {{}, image.Handle(), vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}}));
    }
    VideoCore::UniqueImage image;
    // Declared after image, so it is destroyed before the image it refers to.
    vk::UniqueImageView view;
};

// The motion pass over a 1920x1080 depth of one plane at view distance 20,
// two frames of a moving camera, against a copy of 8 bytes per pixel; each
// timed submission holds Passes of either, with a barrier between them.
void MotionPassRow(bench::MotionRig& rig) {
    constexpr u32 Width = 1920;
    constexpr u32 Height = 1080;
    constexpr u64 Passes = 10;
    // 1920 x 1080 x 8 = 16,588,800 bytes per copy.
    constexpr u64 CopyBytes = u64{Width} * Height * 8;
    // Declared before camera, which is given a reference to its textures, so the caches are
    // destroyed after it.
    auto caches = std::make_unique<bench::UpscalerCaches>(rig.instance, rig.scheduler, rig.runtime);
    Vulkan::CameraMotion camera{rig.instance, rig.scheduler, caches->textures, rig.runtime,
                                Vulkan::CameraMotionOptions{false, true}};
    std::array<float, Vulkan::CameraMotion::BlockFloats> block{};
    block[0] = 3000.0f;
    block[1] = 1.0f / 3000.0f;
    block[4] = Width;
    block[5] = Height;
    // A step of 5 through rows of four floats walks a diagonal: 8, 13, 18 and 180, 185, 190 are
    // set to 1, and the entries around them stay 0.
    for (u32 row = 0; row < 3; ++row) {
        block[8 + row * 5] = 1.0f;
        block[180 + row * 5] = 1.0f;
    }
    block[52] = 1.5f;
    block[57] = 2.0f;
    block[62] = 1.0f;
    block[63] = -0.1f;
    camera.OnConstants(block.data());
    camera.OnDisplayPass(0xFFFFFFFF);
    // The second block differs from the first in this one float, the last of the row that starts
    // at 8. The display pass between the two OnConstants calls separates them into two frames.
    block[11] = 0.125f;
    camera.OnConstants(block.data());

    const PassImage depth{rig.instance, vk::Format::eD32Sfloat,
                          vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst,
                          vk::ImageAspectFlagBits::eDepth};
    const PassImage motion{rig.instance, vk::Format::eR16G16Sfloat,
                           vk::ImageUsageFlagBits::eStorage, vk::ImageAspectFlagBits::eColor};
    VideoCore::Buffer source{rig.instance, 0, CopyBytes, VideoCore::MemoryType::DeviceLocal};
    VideoCore::Buffer destination{rig.instance, 0, CopyBytes, VideoCore::MemoryType::DeviceLocal};
    {
        const vk::CommandBuffer cmd = rig.scheduler.CommandBuffer();
        // Moves an image between layouts with the widest stages, which costs nothing in the
        // results because this submission is not timed.
        const auto general = [&](vk::Image image, vk::ImageAspectFlags aspect, vk::ImageLayout from,
                                 vk::ImageLayout to) {
            const vk::ImageMemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                                 vk::AccessFlagBits::eTransferWrite |
                                                     vk::AccessFlagBits::eShaderRead |
                                                     vk::AccessFlagBits::eShaderWrite,
                                                 from,
                                                 to,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 image,
                                                 {aspect, 0, 1, 0, 1}};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                                vk::PipelineStageFlagBits::eAllCommands, {}, {}, {}, barrier);
        };
        // Coming from the undefined layout discards the contents, which is fine here because the
        // clear overwrites the whole image.
        general(depth.image.Handle(), vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eUndefined,
                vk::ImageLayout::eTransferDstOptimal);
        // The depth follows from block[62] = 1 and block[63] = -0.1: at view distance z it is 1 -
        // 0.1 / z, and z = 20 gives 0.995.
        cmd.clearDepthStencilImage(
            depth.image.Handle(), vk::ImageLayout::eTransferDstOptimal,
            vk::ClearDepthStencilValue{0.995f, 0},
            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1});
        general(depth.image.Handle(), vk::ImageAspectFlagBits::eDepth,
                vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral);
        general(motion.image.Handle(), vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined,
                vk::ImageLayout::eGeneral);
        // Waits for the clear and the layout changes, so they do not run into the first timed
        // submission.
        rig.scheduler.Finish();
    }

    // Times recording, submission and the wait for completion together. Putting ten passes in one
    // submission spreads the fixed cost of submitting, so a tenth of it falls on each pass.
    const auto submitted = [&](auto&& record) {
        return bench::best_of(3, [&] {
            // Fetched inside the timed body, since the Finish of the previous repetition has
            // already submitted what was recorded before.
            const vk::CommandBuffer cmd = rig.scheduler.CommandBuffer();
            for (u64 i = 0; i < Passes; ++i) {
                record(cmd);
            }
            rig.scheduler.Finish();
        });
    };
    const double pass = submitted([&](vk::CommandBuffer cmd) {
        camera.RecordMotion(cmd, *depth.view, *motion.view, Width, Height);
        // Each pass writes the same motion image. Without this barrier the GPU could overlap the
        // passes, and the total would no longer be ten passes end to end.
        const vk::MemoryBarrier written{vk::AccessFlagBits::eShaderWrite,
                                        vk::AccessFlagBits::eShaderWrite};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                            vk::PipelineStageFlagBits::eComputeShader, {}, written, {}, {});
    });
    const double copy = submitted([&](vk::CommandBuffer cmd) {
        cmd.copyBuffer(source.Handle(), destination.Handle(), vk::BufferCopy{0, 0, CopyBytes});
        // The same ordering for the copies, which all write one destination, so both sides of the
        // ratio are serialised alike.
        const vk::MemoryBarrier written{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eTransferWrite};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eTransfer, {}, written, {}, {});
    });
    MotionRatio("camera-motion pass, 1920x1080", pass, "vkCmdCopyBuffer of 8 bytes per pixel", copy,
                Passes);
}

// Within this source the scene row is added first, as initialisation follows declaration order.
// The language does not fix the order relative to rows from other sources.
const bench::MotionRow scene_rows{"scene targets", &SceneRows};
const bench::MotionRow motion_pass_row{"camera-motion pass", &MotionPassRow};

} // namespace

int main() {
    // The scheduler and runtime are built on the instance, so it is created first and, by reverse
    // destruction, goes last.
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false, Vulkan::ReadSchedulerOptions()};
    Vulkan::Runtime runtime{instance, scheduler};
    bench::MotionRig rig{instance, scheduler, runtime};
    for (const bench::MotionRowEntry& row : bench::MotionRows()) {
        row.function(rig);
    }
    return 0;
}
