// A stand-in for the draw path under the real presenter: each display
// buffer is an image of one flat colour, no pipelines, no upscaler. For the
// video-out window tests and benchmark; one unit of a program includes it.
#pragma once

#include <memory>
#include <vector>

#include "video_core/draw/pipelines/startup.h"
#include "video_core/present/presenter.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

// No buffer goes through the transfer runtime here.
vk::Buffer Vulkan::RuntimeBufferHandle(const VideoCore::Buffer&) {
    // This definition is not inline, so a second unit including the header would clash at link
    // time. Aborting stops an unexpected call at once instead of returning an unusable handle.
    std::abort();
}

namespace VideoOutTest {

using Libraries::VideoOut::BufferAttributeGroup;

// An image id is an index into images, which only grows, so an id stays valid for the life of the
// cache. FindImage creates the image, UpdateImage fills it with its flat colour, and FindView
// makes the view to sample it through.
class FlatTextureCache final : public VideoCore::TextureCache {
  public:
    FlatTextureCache(const Vulkan::Instance& instance_, Vulkan::Runtime& runtime_)
        : instance{instance_}, runtime{runtime_} {}
    // The views are plain handles and need explicit destruction. This body runs before the members
    // are destroyed, so the views go before their images; the instance must still be alive.
    ~FlatTextureCache() override {
        for (const vk::ImageView view : views)
            instance.GetDevice().destroyImageView(view);
    }
    VideoCore::ImageId FindImage(const ImageDesc& desc, bool) override {
        // The guest address alone decides a match: a later lookup with another size or format at
        // the same address gets the first image unchanged.
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (images[i]->info.guest_address == desc.info.guest_address)
                return static_cast<VideoCore::ImageId>(i);
        }
        // Held by pointer so that references given out by GetImage survive when the vector
        // reallocates.
        images.push_back(std::make_unique<VideoCore::Image>(instance, desc.info));
        return static_cast<VideoCore::ImageId>(images.size() - 1);
    }
    // Buffer 0 orange, every other blue.
    void UpdateImage(VideoCore::ImageId image_id) override {
        vk::ClearValue value;
        // Id 0 belongs to the first address looked up, so the colour follows lookup order and not
        // the address itself.
        value.color = image_id == 0 ? vk::ClearColorValue{1.0f, 0.5f, 0.0f, 1.0f}
                                    : vk::ClearColorValue{0.1f, 0.2f, 0.9f, 1.0f};
        runtime.ClearImage(images[image_id].get(), VideoCore::SubresourceRange{}, value);
    }
    void TouchImage(const VideoCore::Image&) override {}
    VideoCore::Image& GetImage(VideoCore::ImageId image_id) override { return *images[image_id]; }
    VideoCore::ImageInfo DisplayBufferInfo(const BufferAttributeGroup& group,
                                           u64 address) override {
        VideoCore::ImageInfo info{};
        info.pixel_format = vk::Format::eR8G8B8A8Unorm;
        info.size.width = group.attrib.width;
        info.size.height = group.attrib.height;
        info.pitch = group.attrib.pitch_in_pixel;
        info.guest_address = address;
        // Bytes, at 4 per pixel for this format. The pitch counts instead of the width, so row
        // padding is included: pitch 2048 and height 1080 give 8847360.
        info.guest_size = group.attrib.pitch_in_pixel * group.attrib.height * 4;
        return info;
    }
    vk::ImageView FindView(VideoCore::Image& image, const VideoCore::ImageViewInfo& view_info,
                           bool) override {
        // Sampled only: the image's other usages (storage) need not hold for
        // the view's format (an sRGB view of a storage image).
        const vk::StructureChain<vk::ImageViewCreateInfo, vk::ImageViewUsageCreateInfo> view_ci{
            {{},
             image.GetImage(),
             vk::ImageViewType::e2D,
             view_info.format,
             {},
             {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}},
            {vk::ImageUsageFlagBits::eSampled}};
        // Each call creates a new view, even for an image and format seen before, and it is kept
        // until the destructor.
        views.push_back(
            instance.GetDevice().createImageView(view_ci.get<vk::ImageViewCreateInfo>()).value);
        return views.back();
    }

  private:
    const Vulkan::Instance& instance;
    Vulkan::Runtime& runtime;
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    std::vector<vk::ImageView> views;
};

class NoPipelines final : public Vulkan::PipelineStartUp {
  public:
    void StartOnDemand() override {}
    bool StartBackgroundWarmUp() override { return true; }
    void WarmUp(const WarmUpProgress&) override {}
};

class NoUpscaler final : public Vulkan::TemporalUpscaler {
  public:
    bool DisplayOverride(u64, Display&) override { return false; }
};

class StandInRasterizer final : public Vulkan::PresenterRasterizer {
  public:
    StandInRasterizer(const Vulkan::Instance& instance, Vulkan::Runtime& runtime)
        : texture_cache{instance, runtime} {}
    VideoCore::TextureCache& GetTextureCache() override { return texture_cache; }
    Vulkan::PipelineStartUp& GetPipelineCache() override { return pipelines; }
    Vulkan::TemporalUpscaler& GetTemporalUpscaler() override { return upscaler; }

    FlatTextureCache texture_cache;
    NoPipelines pipelines;
    NoUpscaler upscaler;
};

} // namespace VideoOutTest
