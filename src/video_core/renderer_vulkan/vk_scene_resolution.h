// Inert until scaled scene rendering lands: no image is eligible for a proxy,
// none has one, and the scene raster size stays at 1920x1080.
//
// The scene targets: proxies of the game's scene-sized colour and depth
// targets that the draw path renders into, and samples, in their place.
// Owned by the rasterizer; used on the recording thread.
#pragma once

#include <unordered_set>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class GuestTextureCache;
class Image;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Runtime;
class Scheduler;

class SceneTargets {
  public:
    // A target rendered through its proxy.
    struct ProxyAttachment {
        u32 image = 0xFFFFFFFF;
        VideoCore::ImageViewInfo view_info{};
        vk::ImageView proxy_view{};
        vk::ImageLayout proxy_layout = vk::ImageLayout::eUndefined;
    };
    // A proxy sampled in place of its image; `ok` false: sample the image.
    struct Sample {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool ok = false;
    };

    SceneTargets(const Instance&, Scheduler&, Runtime&, VideoCore::GuestTextureCache&) {}

    virtual ~SceneTargets() = default;

    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    // A colour or depth target that may be drawn through a proxy.
    virtual bool Eligible(const VideoCore::Image&) const { return false; }
    // Eligible and 1920x1080.
    virtual bool EligibleScene(const VideoCore::Image&) const { return false; }
    // The proxy a reduced pass renders into instead of the image in that
    // slot, with the proxy's view and its layout for rendering.
    virtual ProxyAttachment Attachment(u32 image, const VideoCore::ImageViewInfo& view_info) {
        return {image, view_info, {}, vk::ImageLayout::eUndefined};
    }
    // Moves the proxy to the shader-read layout; returns that layout.
    vk::ImageLayout PrepareSample(VideoCore::Image&, u32) {
        return vk::ImageLayout::eShaderReadOnlyOptimal;
    }
    bool ProxyCurrent(const VideoCore::Image&, u32, u32) const { return false; }
    // The proxy's extent for the image's mip level.
    virtual vk::Extent2D ProxySize(const VideoCore::Image&, u32) const {
        return {raster_width, raster_height};
    }
    Sample SampleProxy(const VideoCore::Image&, const VideoCore::ImageViewInfo&) { return {}; }

    u32 raster_width = 1920;
    u32 raster_height = 1080;
    // Changes whenever proxies change.
    u64 generation = 0;
    bool bypass = true;
    bool scene_debug = false;
    // Guest addresses of the images that have proxies.
    std::unordered_set<u64> proxied;
};

} // namespace Vulkan
