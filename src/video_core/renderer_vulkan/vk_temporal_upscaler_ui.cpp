/*
 * Answers the upscaler's scene hooks with almost no work: RedirectColor hands its request to
 * RedirectDisplay, depth and sampled images are declined with their outputs left as they were, and
 * OnSceneColor only stores the id it is given in scene_color.
 */
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

void TemporalUpscaler::OnColorTarget(u32) {}

void TemporalUpscaler::OnSceneColor(u32 color) {
    scene_color = color;
}

void TemporalUpscaler::OnDraw(u64, u32, u32, bool) {}

bool TemporalUpscaler::RedirectColor(u32 color, const VideoCore::ImageViewInfo& info, Target& out) {
    return RedirectDisplay(color, info, out);
}

bool TemporalUpscaler::RedirectDepth(u32, Target&) {
    return false;
}

bool TemporalUpscaler::RedirectSampled(u32, const VideoCore::ImageViewInfo&, vk::ImageView&,
                                       vk::ImageLayout&) {
    return false;
}

void TemporalUpscaler::RunScaled() {}

void TemporalUpscaler::RunUiOnly(u32, u32) {}

void TemporalUpscaler::EnsureUiResources(u32, u32, vk::Format, vk::Format) {}

void TemporalUpscaler::PrepareUiDepth(u32) {}

} // namespace Vulkan
