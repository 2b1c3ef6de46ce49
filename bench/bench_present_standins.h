// What the presenter benchmarks stand in for the draw path: one host
// display image the upscaler shows, and caches that are never asked.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "video_core/draw/pipelines/startup.h"
#include "video_core/present/presenter.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace bench {

// Serves only as a key that RunPresenter passes and DisplayOverride compares; the code here never
// reads memory at it.
constexpr u64 DisplayAddress = 0x10000000;

// The draw path's stand-in: one host display image, brought back to the
// general layout every frame as the upscaler's own rendering would leave it.
class BenchUpscaler final : public Vulkan::TemporalUpscaler {
  public:
    BenchUpscaler(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
        : instance{instance_}, scheduler{scheduler_} {}
    // Frees what Make created. There is no wait here, so the GPU must be done with the images, and
    // the instance must still be alive because its allocator does the freeing.
    ~BenchUpscaler() override {
        for (auto& [image, allocation] : images) {
            instance.GetAllocator()->DestroyImage(image, allocation);
        }
    }

    // The returned handle is borrowed: the pair kept in `images` owns it until the destructor. On
    // failure the process exits, so callers need not check for a null image.
    vk::Image Make(u32 width, u32 height) {
        // The mutable flag allows views in another compatible format than sRGB, and the transfer
        // source usage is what lets the bare loop blit from the image.
        const vk::ImageCreateInfo info{vk::ImageCreateFlagBits::eMutableFormat,
                                       vk::ImageType::e2D,
                                       vk::Format::eR8G8B8A8Srgb,
                                       {width, height, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       vk::ImageUsageFlagBits::eSampled |
                                           vk::ImageUsageFlagBits::eTransferSrc |
                                           vk::ImageUsageFlagBits::eTransferDst};
        vk::Image image;
        Vulkan::Allocation allocation = nullptr;
        if (instance.GetAllocator()->CreateImage(info, VideoCore::MemoryType::DeviceLocal, &image,
                                                 &allocation) != vk::Result::eSuccess) {
            std::fprintf(stderr, "present: no display image\n");
            std::exit(1);
        }
        images.emplace_back(image, allocation);
        return image;
    }

    // Chooses what later DisplayOverride calls hand out. It has to run before the first of them,
    // since `current` starts as a null handle with size 0 by 0.
    void Show(vk::Image image, u32 width, u32 height) {
        current = image;
        current_width = width;
        current_height = height;
    }

    bool DisplayOverride(u64 address, Display& display) override {
        if (address != DisplayAddress) {
            return false;
        }
        // The image is captured by value, because the recorded function may run later, when Show
        // may already have changed `current`.
        scheduler.Record([image = current](vk::CommandBuffer cmdbuf) {
            // Starting from eUndefined makes the barrier valid after either user of the image, the
            // presenter or the bare loop, each of which leaves a layout of its own.
            const vk::ImageMemoryBarrier2 barrier =
                Vulkan::ColorBarrier(image, vk::PipelineStageFlagBits2::eAllCommands, {},
                                     vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                     vk::AccessFlagBits2::eColorAttachmentWrite,
                                     vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral);
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
        });
        // The size is that of the image shown, whatever the buffer attributes at the address say.
        display = {current, vk::Format::eR8G8B8A8Srgb, current_width, current_height};
        return true;
    }

  private:
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    std::vector<std::pair<vk::Image, Vulkan::Allocation>> images;
    vk::Image current;
    u32 current_width = 0, current_height = 0;
};

// Satisfies the start-up interface without building anything, so no background compiling competes
// with the measured frames.
class BenchPipelineCache final : public Vulkan::PipelineStartUp {
  public:
    void StartOnDemand() override {}
    bool StartBackgroundWarmUp() override { return true; }
    void WarmUp(const WarmUpProgress&) override {}
};

// Every lookup aborts, so a frame that strayed from the upscaler's override would stop the run at
// once instead of adding unnoticed work to the figures.
class BenchTextureCache final : public VideoCore::TextureCache {
  public:
    VideoCore::ImageId FindImage(const ImageDesc&, bool) override { std::abort(); }
    void UpdateImage(VideoCore::ImageId) override { std::abort(); }
    void TouchImage(const VideoCore::Image&) override { std::abort(); }
    VideoCore::Image& GetImage(VideoCore::ImageId) override { std::abort(); }
    VideoCore::ImageInfo DisplayBufferInfo(const Libraries::VideoOut::BufferAttributeGroup&,
                                           u64) override {
        std::abort();
    }
    vk::ImageView FindView(VideoCore::Image&, const VideoCore::ImageViewInfo&, bool) override {
        std::abort();
    }
};

// Hands out references to its own members, so they last only as long as this object. The members
// are public so that the benchmark can reach Make and Show on the concrete upscaler.
class BenchRasterizer final : public Vulkan::PresenterRasterizer {
  public:
    BenchRasterizer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler)
        : upscaler{instance, scheduler} {}
    VideoCore::TextureCache& GetTextureCache() override { return texture_cache; }
    Vulkan::PipelineStartUp& GetPipelineCache() override { return pipeline_cache; }
    Vulkan::TemporalUpscaler& GetTemporalUpscaler() override { return upscaler; }

    BenchTextureCache texture_cache;
    BenchPipelineCache pipeline_cache;
    BenchUpscaler upscaler;
};

} // namespace bench
