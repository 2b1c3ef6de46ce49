// Inert bodies until the reconstruction passes land; remove each one as its
// real body is written.
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

void TemporalUpscaler::OnDispatch(u64) {}

// Reports failure for any size and allocates nothing, so a caller that checks the result does not
// go on to use resources.
bool TemporalUpscaler::EnsureResources(u32, u32, u32, u32, bool) {
    return false;
}

void TemporalUpscaler::CreatePipelines() {}

bool TemporalUpscaler::RecordFsr4(vk::CommandBuffer, Fsr4Upscaler::Image, Fsr4Upscaler::Image, u32,
                                  u32, u32, u32, float) {
    // False here means the command buffer was left untouched.
    return false;
}

bool TemporalUpscaler::RecordDlss(vk::CommandBuffer, const Dlss::Resource&, const Dlss::Resource&,
                                  u32, u32, u32, u32, float, bool) {
    return false;
}

vk::ImageView TemporalUpscaler::CachedView(const VideoCore::Image&, vk::Format,
                                           vk::ImageAspectFlags) {
    // A value-initialised vk::ImageView is the null handle; test it before using it as an
    // attachment.
    return {};
}

// Calls none of the Record functions, so nothing reaches a command buffer through it.
void TemporalUpscaler::Run() {}

void TemporalUpscaler::PrintIssues(const char*, u64) {}

void TemporalUpscaler::RecordTaa(vk::CommandBuffer, vk::ImageView, vk::ImageView) {}

void TemporalUpscaler::ExtraSharpen(vk::CommandBuffer, vk::Image, bool, u32, u32) {}

} // namespace Vulkan
