// The reconstructions by FSR 4 and DLSS: their records from the run's
// inputs, the status text of FSR 4's problems, and the fallback to FSR 3.1
// when either fails for good.
#include <array>
#include <cstdio>
#include <string>

#include "gpu/zarn/zarn_threads.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/upscale/temporal_upscaler_passes.h"

namespace Vulkan {

namespace {

// Handed to FSR 4 as the far distance on every record; the near distance and the field of view
// come from the camera motion instead.
constexpr float FarPlane = 3000.0f;

} // namespace

// Fills one frame record from the run's inputs and the shared motion and output images, then
// returns whether FSR 4 recorded it. A false return alone does not change the method: only a fatal
// failure switches the setting.
bool TemporalUpscaler::RecordFsr4(vk::CommandBuffer cmd, Fsr4Upscaler::Image color,
                                  Fsr4Upscaler::Image depth, u32 rw, u32 rh, u32 ow, u32 oh,
                                  float frame_ms) {
    // The overlay reads the published text while later problems arrive: each
    // stays in its own slot of the ring for eight more.
    static std::string kept;
    // Static because the settings record is given a bare character pointer, which must stay valid
    // after this call returns.
    static std::array<std::string, 8> shown;
    static u32 next = 0;

    ZarnSettings::Values& settings = ZarnSettings::Get();
    const bool flipped = ZarnRuntime::OptimizationDisabled(UpscalerJitterSignBit);
    // The setting and the mask bit cancel out: both off or both on gives +1, exactly one on gives
    // -1. Jitter (0.25, -0.125) is then passed on as it is or as (-0.25, 0.125).
    const float sign = settings.fsr4_invert_jitter.load() == flipped ? 1.0f : -1.0f;
    Fsr4Upscaler::Frame frame;
    frame.command_buffer = cmd;
    frame.color = color;
    frame.depth = depth;
    frame.motion = {motion_image.Handle(), *motion_view, rw, rh};
    frame.output = {output_image.Handle(), *output_view, ow, oh};
    frame.output_width = ow;
    frame.output_height = oh;
    frame.render_width = rw;
    frame.render_height = rh;
    frame.quality = last_preset;
    frame.jitter = {jitter[0] * sign, jitter[1] * sign};
    frame.frame_time = frame_ms;
    frame.near = camera_motion->Near();
    frame.far = FarPlane;
    frame.fov = camera_motion->VerticalFov();
    frame.sharpness = UpscalerPasses::VendorSharpness(settings.sharpness.load());
    frame.sharpen = settings.sharpen.load();
    // Read here but not cleared, so a reset requested earlier reaches this frame.
    frame.reset = reset_history;
    frame.auto_exposure = settings.fsr4_auto_exposure.load();
    const bool recorded = fsr4->Record(frame);

    if (const char* problem = fsr4->Problem()) {
        if (kept != problem) {
            kept = problem;
            shown[next] = kept;
            settings.upscaler_status.exchange(shown[next].c_str());
            // Wraps within the ring: after slot 7 comes slot 0.
            next = (next + 1) % shown.size();
        }
    } else {
        settings.upscaler_status.exchange(nullptr);
    }
    if (!recorded && fsr4->Fatal()) {
        std::printf("Upscaler: falling back to FSR 3.1\n");
        std::fflush(stdout);
        settings.upscaler.exchange(1);
        fsr4_failed = true;
        // The method that takes over must not blend with history from before the switch.
        reset_history = true;
    }
    return recorded;
}

// Makes the DLSS feature fit the requested sizes, then evaluates it into the output image. Unlike
// the FSR 4 path, any failure here switches the method at once.
bool TemporalUpscaler::RecordDlss(vk::CommandBuffer cmd, const Dlss::Resource& color,
                                  const Dlss::Resource& depth, u32 rw, u32 rh, u32 ow, u32 oh,
                                  float frame_ms, bool hdr) {
    ZarnSettings::Values& settings = ZarnSettings::Get();
    // Returns false so that each failing step can return its result directly.
    const auto fall_back = [&] {
        std::printf("Upscaler: DLSS failed; falling back to FSR 3.1\n");
        std::fflush(stdout);
        settings.upscaler.exchange(1);
        dlss_failed = true;
        reset_history = true;
        return false;
    };
    Dlss* const dlss = instance != nullptr ? instance->GetDlss() : nullptr;
    if (dlss == nullptr) {
        return fall_back();
    }
    // Identifies the feature, so a change of size, quality or HDR leads to a new one. Quality
    // follows the width ratio alone: 3840 over 1920 gives 2.0.
    const Dlss::FeatureDesc desc{
        rw,
        rh,
        ow,
        oh,
        static_cast<u32>(Dlss::QualityForScale(static_cast<float>(ow) / static_cast<float>(rw))),
        static_cast<u8>(hdr ? 1 : 0)};
    // Submitted work may still use the old feature, so the wait comes before the release. Creation
    // takes the same command buffer as the evaluation below.
    if (!dlss->HasFeature(desc)) {
        scheduler->WaitSubmitted();
        dlss->ReleaseFeature();
        if (!dlss->CreateFeature(cmd, desc)) {
            return fall_back();
        }
        // A new feature has no history to reuse. This must be set before the frame record copies
        // the flag below.
        reset_history = true;
    }
    // Only the mask bit decides the sign here; the FSR 4 inversion setting has no effect.
    const float sign = ZarnRuntime::OptimizationDisabled(UpscalerJitterSignBit) ? -1.0f : 1.0f;
    Dlss::Frame frame;
    frame.color = color;
    frame.depth = depth;
    frame.motion = {motion_image.Handle(),           *motion_view, vk::Format::eR16G16Sfloat,
                    vk::ImageAspectFlagBits::eColor, rw,           rh};
    frame.output = {output_image.Handle(),           *output_view, vk::Format::eR16G16B16A16Sfloat,
                    vk::ImageAspectFlagBits::eColor, ow,           oh};
    frame.jitter_x = jitter[0] * sign;
    frame.jitter_y = jitter[1] * sign;
    frame.reset = reset_history;
    frame.frame_ms = frame_ms;
    // There is no separate switch in this record, so sharpening turned off is expressed as
    // strength 0.
    frame.sharpness =
        settings.sharpen.load() ? UpscalerPasses::VendorSharpness(settings.sharpness.load()) : 0.0f;
    if (!dlss->Evaluate(cmd, frame)) {
        return fall_back();
    }
    return true;
}

} // namespace Vulkan
