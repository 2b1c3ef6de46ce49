// A guest sampler descriptor turned into a Vulkan sampler, within the
// device's limits, with a custom border colour read from the guest's
// border-colour table.
#pragma once

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace AmdGpu {
struct Sampler;
struct BorderColorBuffer;
} // namespace AmdGpu

namespace Vulkan {
class Instance;
} // namespace Vulkan

namespace VideoCore {

class Sampler {
  public:
    // A custom border colour the device cannot take, or that lies outside
    // mapped guest memory, is opaque black.
    Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
            const AmdGpu::BorderColorBuffer& border_color_base, bool compare_enable,
            float lod_bias_addend);
    ~Sampler();

    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    vk::Sampler Handle() const { return handle; }

  private:
    vk::Device device;
    vk::Sampler handle;
};

} // namespace VideoCore
