// The temporal upscaler's native run, measured side by side in one run:
// descriptor sets allocated per frame of a TAA run (goal 0, the passes push
// their descriptors), the TAA and merge passes' GPU time against copying the
// same bytes, and a view-cache hit against creating and destroying a view.
#include <array>
#include <cstdio>
#include <memory>

#include "bench_guest_memory.h"
#include "bench_timing.h"
#include "bench_upscaler_caches.h"
#include "bench_upscaler_rows.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/image.h"

namespace {

// Both images must fit in the mapped range. Colour takes 1920 * 1080 * 8 = 16,588,800 bytes from
// Base, and depth takes 8,294,400 bytes from 20 MiB on, ending at 29,265,920 of 33,554,432. A
// larger size or format means moving DepthAddress and raising Mapped.
constexpr u64 Base = guest_range_start;
constexpr u64 Mapped = 32ull << 20;
// The depth lies past the 16.6 MB of scene colour.
constexpr u64 DepthAddress = Base + (20ull << 20);
constexpr u32 Width = 1920;
constexpr u32 Height = 1080;

// The caches with the scene's guest range GPU-mapped.
struct Caches : bench::UpscalerCaches {
    Caches(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime)
        : UpscalerCaches{instance, scheduler, runtime} {
        // The base constructor has built pages by now, and the range is registered before any
        // image in it is looked up.
        pages.OnGpuMap(Base, Mapped);
    }
};

// Describes a 2D image whose pitch equals its width, so rows have no padding. The view takes the
// image's own format.
VideoCore::TextureCache::ImageDesc Request(u64 address, vk::Format format, u32 bits, u32 width,
                                           u32 height, bool depth) {
    VideoCore::ImageInfo info;
    info.pixel_format = format;
    info.num_bits = bits;
    info.size = {width, height, 1};
    info.pitch = width;
    info.resources = {1, 1};
    info.guest_address = address;
    info.props.is_depth = depth;
    // Runs once the format, extent, pitch and resources are set, as the size has to follow from
    // them.
    info.UpdateSize();
    VideoCore::TextureCache::ImageDesc desc;
    desc.info = info;
    desc.view_info.format = format;
    return desc;
}

// A camera that stands still: two frames of it make the motion usable.
std::array<float, Vulkan::CameraMotion::BlockFloats> Camera() {
    // Entries not set below stay zero. A step of five walks the diagonal of a matrix four floats
    // wide: the loop sets 8, 13, 18 and 180, 185, 190 to one, and 52, 57, 62 lie on another such
    // diagonal.
    std::array<float, Vulkan::CameraMotion::BlockFloats> f{};
    f[0] = 3000.0f;
    f[1] = 1.0f / 3000.0f;
    f[4] = 1920.0f;
    f[5] = 1080.0f;
    for (u32 row = 0; row < 3; ++row) {
        f[8 + row * 5] = 1.0f;
        f[180 + row * 5] = 1.0f;
    }
    f[52] = 1.5f;
    f[57] = 2.0f;
    f[62] = 1.0f;
    f[63] = -0.1f;
    return f;
}

// A plain integer, so the count holds only while sets are allocated from one thread at a time.
u64 descriptor_set_allocations = 0;
PFN_vkAllocateDescriptorSets real_allocate = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL CountingAllocate(VkDevice device,
                                                const VkDescriptorSetAllocateInfo* info,
                                                VkDescriptorSet* sets) {
    // Counts sets, not calls: one call asking for three sets adds three. The count goes up before
    // the real call, whatever that call returns.
    descriptor_set_allocations += info->descriptorSetCount;
    return real_allocate(device, info, sets);
}

// Submits what `record` records and waits, `rounds` times; the best time.
template <typename Record>
double TimeGpu(const Vulkan::Instance& instance, vk::CommandPool pool, int rounds,
               Record&& record) {
    const vk::Device device = instance.GetDevice();
    // The time is taken on the CPU around the whole round, so it includes allocating, recording
    // and submitting as well as the GPU's work. Every pass and the copy carry the same extra cost,
    // which pulls their ratios towards one when the GPU work is short.
    return bench::best_of(rounds, [&] {
        const vk::CommandBuffer cmd = Vulkan::Check(
            device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
        (void)cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        record(cmd);
        (void)cmd.end();
        const vk::SubmitInfo submit{{}, {}, cmd};
        (void)instance.GetGraphicsQueue().submit(submit);
        (void)instance.GetGraphicsQueue().waitIdle();
        // The wait above has left the queue idle, so the command buffer is no longer pending and
        // may be freed.
        device.freeCommandBuffers(pool, cmd);
    });
}

} // namespace

void bench::UpscalerTaaRows(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                            Vulkan::Runtime& runtime) {
    bench::MapGuestMemory(Base, Mapped, 0);
    auto caches = std::make_unique<Caches>(instance, scheduler, runtime);
    VideoCore::GuestTextureCache& textures = caches->textures;
    Vulkan::SceneTargets targets{instance, scheduler, runtime, textures};
    Vulkan::CameraMotion camera{instance, scheduler, textures, runtime,
                                Vulkan::CameraMotionOptions{false, true}};
    ZarnSettings::Values& settings = ZarnSettings::Get();
    // These are set before the upscaler is constructed. They are written through a reference to
    // the shared settings and are not put back at the end, so rows that run later in the process
    // see them.
    settings.upscaler = 4;
    settings.sharpen = true;
    settings.output_res = 1;
    auto upscaler = std::make_unique<Vulkan::TemporalUpscaler>(instance, scheduler, textures,
                                                               runtime, camera, targets);
    Vulkan::TemporalUpscalerProbe probe{*upscaler};

    const VideoCore::ImageId color = textures.FindImage(
        Request(Base, vk::Format::eR16G16B16A16Sfloat, 64, Width, Height, false), false);
    const VideoCore::ImageId depth = textures.FindImage(
        Request(DepthAddress, vk::Format::eD32Sfloat, 32, Width, Height, true), false);

    // Descriptor sets of whole TAA runs, as the draw path drives them.
    real_allocate = VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateDescriptorSets;
    // The real pointer is saved first, because CountingAllocate calls through it. Only allocations
    // made through the default dispatcher are counted.
    VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateDescriptorSets = &CountingAllocate;
    const auto block = Camera();
    constexpr u32 Frames = 8;
    u32 runs = 0;
    // Ten frames run for eight measured ones: frames 0 and 1 give the camera its two frames of
    // motion and let first-use allocations happen, and frames 2 to 9 count.
    for (u32 frame = 0; frame < Frames + 2; ++frame) {
        camera.OnDisplayPass(Vulkan::TemporalUpscaler::NoImage);
        // A true result drops both the current and the previous camera, so the motion has to be
        // built up again from new frames.
        if (upscaler->OnFrameStart()) {
            camera.valid = false;
            camera.prev_valid = false;
        }
        // Read after OnFrameStart and before the constants arrive, so the camera works with this
        // frame's jitter.
        camera.jitter = upscaler->Jitter();
        camera.OnGBufferPass(depth);
        camera.OnConstants(block.data());
        probe.SetSceneColor(color);
        // Reset just before the first measured dispatch, so what the warm-up frames allocated
        // stays out. From here on everything counts, including the camera's steps in later frames.
        if (frame == 2) descriptor_set_allocations = 0;
        upscaler->OnDispatch(0x9a9cf8a9);
        // A frame in which the pass did not run is left out of the divisor.
        runs += frame >= 2 && probe.Ran() ? 1 : 0;
        scheduler.Finish();
    }
    // Put back before the passes are timed, so the counter printed below covers the TAA runs
    // alone.
    VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateDescriptorSets = real_allocate;
    // With no runs the average prints as 0.00, which looks like the goal; the run count beside it
    // tells the two apart.
    std::printf("upscaler: %llu descriptor sets allocated over %u TAA runs: %.2f per frame "
                "(goal 0)\n",
                static_cast<unsigned long long>(descriptor_set_allocations), runs,
                runs != 0 ? static_cast<double>(descriptor_set_allocations) / runs : 0.0);

    // The passes alone against a copy of the bytes they write.
    const vk::Device device = instance.GetDevice();
    const vk::CommandPool pool = Vulkan::Check(device.createCommandPool(
        {vk::CommandPoolCreateFlagBits::eTransient, instance.GetQueueFamilyIndex()}));
    VideoCore::Image& color_image = textures.GetImage(color);
    VideoCore::Image& depth_image = textures.GetImage(depth);
    // TimeGpu's command buffers bypass the scheduler, and the copy names the general layout for
    // its source without a barrier of its own. Both images are therefore moved there once, and the
    // flush and Finish get that work submitted before the first timed round.
    runtime.Transit(&color_image, vk::ImageLayout::eGeneral,
                    vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite);
    runtime.Transit(&depth_image, vk::ImageLayout::eGeneral,
                    vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryRead);
    runtime.FlushBarriers();
    scheduler.Finish();
    // This view belongs to the upscaler's cache and is not destroyed here. The probe's View is
    // fixed to the colour format and aspect, so the depth view is created by hand and destroyed at
    // the end.
    const vk::ImageView color_view = probe.View(color_image);
    const vk::ImageView depth_view =
        Vulkan::Check(device.createImageView({{},
                                              depth_image.GetImage(),
                                              vk::ImageViewType::e2D,
                                              vk::Format::eD32Sfloat,
                                              {},
                                              {vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}}));
    settings.sharpen = false;
    const double taa = TimeGpu(
        instance, pool, 5, [&](vk::CommandBuffer cmd) { probe.Taa(cmd, color_view, depth_view); });
    const double merge = TimeGpu(instance, pool, 5, [&](vk::CommandBuffer cmd) {
        probe.Merge(cmd, color_view, Width, Height);
    });
    // The scene colour copied onto itself's twin: the merge's bytes.
    VideoCore::Image twin{instance, color_image.info};
    const double copy = TimeGpu(instance, pool, 5, [&](vk::CommandBuffer cmd) {
        const vk::ImageCopy region{{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                   {},
                                   {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                   {},
                                   {Width, Height, 1}};
        // The undefined old layout lets the same barrier serve the first round and the repeats. It
        // discards the twin's contents, which the copy overwrites in full.
        const vk::ImageMemoryBarrier to_dst{{},
                                            vk::AccessFlagBits::eTransferWrite,
                                            vk::ImageLayout::eUndefined,
                                            vk::ImageLayout::eGeneral,
                                            VK_QUEUE_FAMILY_IGNORED,
                                            VK_QUEUE_FAMILY_IGNORED,
                                            twin.GetImage(),
                                            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_dst);
        cmd.copyImage(color_image.GetImage(), vk::ImageLayout::eGeneral, twin.GetImage(),
                      vk::ImageLayout::eGeneral, region);
    });
    std::printf("upscaler: TAA pass %ux%u %.3f ms, copy of the same RGBA16F bytes %.3f ms: %.2fx\n",
                Width, Height, taa * 1e3, copy * 1e3, taa / copy);
    std::printf("upscaler: merge pass %ux%u %.3f ms, copy of the same bytes %.3f ms: %.2fx\n",
                Width, Height, merge * 1e3, copy * 1e3, merge / copy);

    // A view-cache hit against creating and destroying a view.
    constexpr int Views = 20000;
    // The view was already put in the cache when color_view was fetched, so all 20,000 lookups are
    // hits. The best total is divided by the count: 1 ms in all would print as 50 ns.
    const double hit = bench::best_of(3,
                                      [&] {
                                          for (int i = 0; i < Views; ++i)
                                              (void)probe.View(color_image);
                                      }) /
                       Views;
    const double create =
        bench::best_of(3,
                       [&] {
                           // Each view is destroyed within its turn, so live views do not pile up
                           // and the time covers the pair of calls.
                           for (int i = 0; i < Views; ++i) {
                               const vk::ImageView view = Vulkan::Check(device.createImageView(
                                   {{},
                                    color_image.GetImage(),
                                    vk::ImageViewType::e2D,
                                    vk::Format::eR16G16B16A16Sfloat,
                                    {},
                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
                               device.destroyImageView(view);
                           }
                       }) /
        Views;
    std::printf("upscaler: CachedView hit %.1f ns, vkCreateImageView + destroy %.1f ns: %.3fx\n",
                hit * 1e9, create * 1e9, hit / create);

    device.destroyImageView(depth_view);
    device.destroyCommandPool(pool);
    // Any work still with the scheduler is finished before the upscaler and its resources go,
    // while the camera, targets and caches it was built over still exist.
    scheduler.Finish();
    upscaler.reset();
}
