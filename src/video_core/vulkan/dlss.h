// The DLSS front end: the bridge library beside the executable and the
// table it exports, one feature at a time, evaluations recorded into the
// caller's command buffer. One object for the process, made by Get.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Dlss {
  public:
    // The feature last created; equal when all six fields are.
    struct FeatureDesc {
        u32 render_width = 0;
        u32 render_height = 0;
        u32 output_width = 0;
        u32 output_height = 0;
        u32 quality = 0;
        // 1 for the HDR scene colour, 0 for the tonemapped frame.
        u8 hdr = 0;
        bool operator==(const FeatureDesc&) const = default;
    };

    struct Resource {
        vk::Image image{};
        vk::ImageView view{};
        vk::Format format = vk::Format::eUndefined;
        vk::ImageAspectFlags aspect{};
        u32 width = 0;
        u32 height = 0;
    };

    struct Frame {
        Resource color;
        Resource depth;
        Resource motion;
        Resource output;
        float jitter_x = 0.0f;
        float jitter_y = 0.0f;
        bool reset = false;
        float frame_ms = 0.0f;
        // 0 to 1.
        float sharpness = 0.0f;
    };

    // The process-wide object, made by the first call from any thread and
    // never destroyed; null unless both libraries lie as regular files
    // beside the executable. Asked through Instance::GetDlss, which answers
    // null when the device's options turn DLSS off (ZARN_DLSS).
    static Dlss* Get();
    // 4 for scale >= 2.9, 3 for >= 1.95, 2 for >= 1.65, 1 above 1.01, else 0.
    static s32 QualityForScale(float scale);

    // Instance and device creation call these three in this order, on one
    // thread; the names appended stay valid while the object lives. Each
    // does nothing once a step has failed.
    void AppendInstanceExtensions(std::vector<const char*>& extensions);
    void AppendDeviceExtensions(vk::Instance instance, vk::PhysicalDevice physical_device,
                                std::vector<const char*>& extensions);
    // Once the device and the dispatch table exist.
    void Initialize(vk::Instance instance, vk::PhysicalDevice physical_device, vk::Device device);
    bool Available() const;
    // Why DLSS is unavailable; empty while nothing failed.
    std::string Problem() const;
    bool HasFeature(const FeatureDesc& desc) const;
    // Both record into cmd and answer false, recording nothing, unless
    // ready (Evaluate: and a feature exists). A failed creation leaves no
    // feature.
    bool CreateFeature(vk::CommandBuffer cmd, const FeatureDesc& desc);
    bool Evaluate(vk::CommandBuffer cmd, const Frame& frame);
    void ReleaseFeature();
    void Shutdown();

    ~Dlss();

  private:
    struct Impl;
    explicit Dlss(const std::string& executable_directory);
    std::unique_ptr<Impl> impl;
};

} // namespace Vulkan
