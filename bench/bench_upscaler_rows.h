// The rows of the upscaler's one benchmark executable, each measured side
// by side with its reference over the device main builds once, and the one
// probe they drive the upscaler's internals through.
#pragma once

#include "common/types.h"
#include "video_core/vulkan/instance.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

class Runtime;
class Scheduler;

class TemporalUpscalerProbe {
  public:
    explicit TemporalUpscalerProbe(TemporalUpscaler& upscaler_) : u{upscaler_} {}
    void SetSceneColor(u32 image) { u.scene_color = image; }
    bool Ran() const { return u.ran; }
    bool Prepare(u32 width, u32 height) {
        return u.EnsureResources(width, height, width, height, true);
    }
    void Taa(vk::CommandBuffer cmd, vk::ImageView color, vk::ImageView depth) {
        u.RecordTaa(cmd, color, depth);
    }
    void Merge(vk::CommandBuffer cmd, vk::ImageView scene, u32 width, u32 height) {
        u.RecordMerge(cmd, scene, false, width, height);
    }
    vk::ImageView View(const VideoCore::Image& image) {
        return u.CachedView(image, vk::Format::eR16G16B16A16Sfloat,
                            vk::ImageAspectFlagBits::eColor);
    }
    // A redirected entry as a final pass into a display buffer leaves it,
    // without the pass.
    void Redirected(u64 address) {
        auto& entry = u.DisplayImageOf(address);
        entry.format = vk::Format::eB8G8R8A8Unorm;
        entry.width = 2560;
        entry.height = 1440;
        entry.redirected = true;
    }

  private:
    TemporalUpscaler& u;
};

} // namespace Vulkan

namespace bench {

// Active, RasterScaling and SceneMipBias against one atomic load.
void UpscalerQueryRows(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                       Vulkan::Runtime& runtime);
// DisplayOverride against an uncontended lock.
void UpscalerDisplayRows(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                         Vulkan::Runtime& runtime);
// Descriptor sets per TAA frame, the TAA and merge passes against a copy,
// a view-cache hit against creating a view.
void UpscalerTaaRows(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                     Vulkan::Runtime& runtime);

} // namespace bench
