// The FSR 4.1.1 network replayed from captured compute passes: 29 pass
// shaders and one initializer per model variant, read from an asset
// directory, each pass bound by the resource names its shader declares.
// Everything is recorded into the caller's command buffer with push
// descriptors; no threads, no locks. Failures are a false result and a
// one-line error text; nothing is printed but the profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <vulkan/vulkan.h>

namespace Fsr411 {

struct FrameImage {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Every image must already be in the general layout and usable by compute
// shaders; only the views are used, and the images are left so.
struct Frame {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    FrameImage color;
    FrameImage depth;
    FrameImage motion;
    FrameImage output;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    // Selects the "_m1" model variant.
    bool model_variant = false;
    float jitter[2] = {};
    float motion_scale[2] = {};
    float pre_exposure = 0.0f;
    float sharpness = 0.0f;
    bool sharpen = false;
    bool reset = false;
    bool auto_exposure = false;
};

struct Options {
    // Per-pass GPU timestamps and a profile line every 300 frames.
    bool profile = false;
    // False pushes every pass's descriptors write by write, as on a device
    // without template pushes, so that path can be run where templates exist.
    bool descriptor_templates = true;
};

class Upscaler {
  public:
    // Makes no resources: the first Record does, for its variant and size.
    Upscaler(VkPhysicalDevice physical_device, VkDevice device, const std::string& asset_dir);
    Upscaler(VkPhysicalDevice physical_device, VkDevice device, const std::string& asset_dir,
             const Options& options);
    // The caller has waited for the GPU.
    ~Upscaler();

    Upscaler(const Upscaler&) = delete;
    Upscaler& operator=(const Upscaler&) = delete;

    // Records one frame into frame.command_buffer. A change of output size or
    // model variant rebuilds every resource: the caller waits for the GPU
    // first. At most eight recorded frames may be in flight.
    bool Record(const Frame& frame);
    const std::string& Error() const;
    // Variant and output size of the resources, e.g. "t1080_m0 output
    // 1920x1080".
    std::string Describe() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl;
};

} // namespace Fsr411
