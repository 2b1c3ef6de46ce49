// The FSR 4 front end: one Record call over the v07 network or, with the
// method fsr411, the replay of captured passes. Problems are one text and a
// fatal flag, from which the caller decides to fall back.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;
class Scheduler;

// Where the FSR 4 assets come from and what the back end reports.
struct Fsr4Options {
    // ZARN_FSR4_DIR when set and not empty, else "fsr4_shaders"; with "/".
    std::string directory = "fsr4_shaders/";
    // ZARN_FSR4_OPT does not begin with '0': passes from "opt/" first.
    bool optimized_first = true;
    // ZARN_FSR411_DIR when set and not empty: the replay's captured passes.
    std::string replay_directory = "fsr4_411";
    // ZARN_FSR4_PROFILE beginning with '1': per-pass timestamps and a
    // profile line every 300 frames (back end and replay).
    bool profile = false;
    // ZARN_FSR4_STATS beginning with '1': the back end's pipelines print
    // their executable statistics where the device offers them.
    bool statistics = false;
};

// The switches above from the environment, or from any lookup of the same
// shape (a test's table).
[[nodiscard]] Fsr4Options ReadFsr4Options();
[[nodiscard]] Fsr4Options Fsr4OptionsFrom(const char* (*lookup)(const char*));

class Fsr4Upscaler {
  public:
    struct Image {
        vk::Image image{};
        vk::ImageView view{};
        u32 width = 0;
        u32 height = 0;
    };

    // All four images in the general layout, usable by compute shaders;
    // they are left so.
    struct Frame {
        vk::CommandBuffer command_buffer{};
        Image color;
        Image depth;
        Image motion;
        Image output;
        u32 output_width = 0;
        u32 output_height = 0;
        u32 render_width = 0;
        u32 render_height = 0;
        s32 quality = 0;
        // Render pixels, sign already adjusted by the caller.
        std::array<float, 2> jitter{};
        float frame_time = 0.0f;
        float near = 0.0f;
        float far = 0.0f;
        float fov = 0.0f;
        // At most 1.
        float sharpness = 0.0f;
        bool sharpen = false;
        bool reset = false;
        bool auto_exposure = false;
    };

    Fsr4Upscaler(const Instance& instance, Scheduler& scheduler, const Fsr4Options& options = {});
    ~Fsr4Upscaler();

    Fsr4Upscaler(const Fsr4Upscaler&) = delete;
    Fsr4Upscaler& operator=(const Fsr4Upscaler&) = delete;

    // Records one reconstruction into the frame's command buffer.
    bool Record(const Frame& frame);
    // Null when there is no problem.
    const char* Problem() const;
    // A failure that retrying cannot cure.
    bool Fatal() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Tests only: lavapipe lacks compute-shader derivatives and mixed-float dot
// products, so tests waive the capability gates of the front end, the back
// end and the replay for front ends that record afterwards. Nothing in the
// executable calls this; no setting or environment variable reaches it.
namespace Fsr4Testing {
void WaiveCapabilityGates(bool waive);
bool CapabilityGatesWaived();
} // namespace Fsr4Testing

} // namespace Vulkan
