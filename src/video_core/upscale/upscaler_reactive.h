// The reactive-mask pass of the temporal upscaler: per pixel, the relative
// change between the opaque copy of the scene (before the first blended
// draw) and the composed scene, scaled, cut below a threshold and capped.
// The mask tells FSR 3.1 where transparent effects make the history
// untrustworthy.
#pragma once

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;

class ReactivePass {
  public:
    // In this order: the settings' reactive_scale, reactive_max and
    // reactive_threshold.
    struct Constants {
        float scale = 1.0f;
        float max_value = 1.0f;
        float threshold = 0.0f;
    };
    static_assert(sizeof(Constants) == 12);

    explicit ReactivePass(const Instance& instance);

    // Records the pass over width x height pixels. The opaque and scene
    // views are R16G16B16A16_SFLOAT storage images, the mask R8_UNORM; all
    // three in the general layout, readable and writable by compute shaders.
    void Record(vk::CommandBuffer cmd, vk::ImageView opaque, vk::ImageView scene,
                vk::ImageView reactive, u32 width, u32 height, const Constants& constants) const;

  private:
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
};

} // namespace Vulkan
