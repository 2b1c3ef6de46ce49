// Valid caller records for the wrapper's tests, over handles that are never
// used as images; a test changes what it looks at.
#pragma once

#include <cstdint>

#include "video_core/upscale/ffx/ffx_vk_portable.h"

namespace Fsr3Test {

// Builds complete, valid records for the upscale and frame generation calls, so that a test can
// change one field and know that nothing else is at fault. The image helper turns a small integer
// into a handle and describes it with one mip level, one layer and the colour aspect, even for
// depth. The record builders start from zeroed structs, fill in their own size, and reuse that
// helper and the shared usage masks. Nothing here creates a Vulkan object, so the handles serve
// only for comparison and null checks.
inline FfxVkPortableImage Image(uintptr_t handle, VkFormat format, uint32_t width, uint32_t height,
                                uint32_t usage, uint32_t state = 2) {
    return {sizeof(FfxVkPortableImage),
            reinterpret_cast<VkImage>(handle),
            static_cast<uint32_t>(format),
            width,
            height,
            1,
            1,
            usage,
            VK_IMAGE_ASPECT_COLOR_BIT,
            state};
}

// Inputs need only sampling, a present or HUDless source also needs transfer source, and an output
// needs storage. Dropping one of these bits is how the validation tests provoke a usage issue.
inline constexpr uint32_t SampledUsage = VK_IMAGE_USAGE_SAMPLED_BIT;
inline constexpr uint32_t SourceUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | SampledUsage;
inline constexpr uint32_t OutputUsage = SampledUsage | VK_IMAGE_USAGE_STORAGE_BIT;
inline const VkCommandBuffer CommandBuffer = reinterpret_cast<VkCommandBuffer>(uintptr_t{0xC0});

// Colour, depth and motion at the render size (images 1-3), output at the
// output size (image 4), no exposure, reactive or transparency image.
inline FfxVkPortableUpscaleDispatchInfo UpscaleDispatch(uint32_t render_width,
                                                        uint32_t render_height,
                                                        uint32_t output_width,
                                                        uint32_t output_height) {
    // Zeroing first leaves the jitter, sharpness, flags and reset at 0, so a test sets only those
    // it cares about.
    FfxVkPortableUpscaleDispatchInfo d{};
    d.size = sizeof(d);
    d.command_buffer = CommandBuffer;
    d.color = Image(1, VK_FORMAT_R16G16B16A16_SFLOAT, render_width, render_height, SampledUsage);
    d.depth = Image(2, VK_FORMAT_D32_SFLOAT, render_width, render_height, SampledUsage);
    d.motion_vectors = Image(3, VK_FORMAT_R16G16_SFLOAT, render_width, render_height, SampledUsage);
    // An absent image still carries its size, because the validator checks the size of optional
    // records too. The null handle is what marks it as absent.
    d.exposure = {sizeof(FfxVkPortableImage)};
    d.reactive = {sizeof(FfxVkPortableImage)};
    d.transparency_and_composition = {sizeof(FfxVkPortableImage)};
    d.output = Image(4, VK_FORMAT_R16G16B16A16_SFLOAT, output_width, output_height, OutputUsage);
    d.motion_vector_scale_x = d.motion_vector_scale_y = 1.0f;
    d.render_width = render_width;
    d.render_height = render_height;
    d.output_width = output_width;
    d.output_height = output_height;
    d.frame_time_delta = 16.6f;
    d.pre_exposure = 1.0f;
    // The camera must have near below far and a field of view strictly between 0 and pi; 0.1, 3000
    // and 1.0 satisfy both.
    d.camera_near = 0.1f;
    d.camera_far = 3000.0f;
    d.camera_fov_y = 1.0f;
    d.view_space_to_meters = 1.0f;
    return d;
}

// Depth and motion (images 2 and 3) at the render size.
inline FfxVkPortableFrameGenerationPrepareInfo
FramePrepare(uint32_t render_width, uint32_t render_height, uint64_t frame_id) {
    FfxVkPortableFrameGenerationPrepareInfo p{};
    p.size = sizeof(p);
    p.command_buffer = CommandBuffer;
    p.depth = Image(2, VK_FORMAT_D32_SFLOAT, render_width, render_height, SampledUsage);
    p.motion_vectors = Image(3, VK_FORMAT_R16G16_SFLOAT, render_width, render_height, SampledUsage);
    p.render_width = render_width;
    p.render_height = render_height;
    p.motion_vector_scale_x = p.motion_vector_scale_y = 1.0f;
    p.frame_time_delta = 16.6f;
    p.camera_near = 0.1f;
    p.camera_far = 3000.0f;
    p.camera_fov_y = 1.0f;
    p.view_space_to_meters = 1.0f;
    // The minimum luminance stays 0, so the range 0 to 1 is valid until a test raises the minimum
    // above 1.
    p.max_luminance = 1.0f;
    p.frame_id = frame_id;
    return p;
}

// At 1920x1080, the whole display: the present colour `present`, the HUDless
// colour `hudless` (none for 0), output image 0x60, no distortion field.
inline FfxVkPortableFrameGenerationDispatchInfo FrameDispatch(uint64_t frame_id, uintptr_t present,
                                                              uintptr_t hudless) {
    FfxVkPortableFrameGenerationDispatchInfo d{};
    d.size = sizeof(d);
    d.command_buffer = CommandBuffer;
    d.present_color = Image(present, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, SourceUsage);
    // Without a HUDless handle only the size is set, and the validator then checks the present
    // colour instead.
    d.hudless_color = hudless == 0
                          ? FfxVkPortableImage{sizeof(FfxVkPortableImage)}
                          : Image(hudless, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, SourceUsage);
    d.distortion_field = {sizeof(FfxVkPortableImage)};
    d.output = Image(0x60, VK_FORMAT_R16G16B16A16_SFLOAT, 1920, 1080, OutputUsage);
    d.display_width = 1920;
    d.display_height = 1080;
    // The left and top edges stay 0, so this rectangle exactly fills the display, and moving it by
    // one pixel pushes it outside.
    d.rect_width = 1920;
    d.rect_height = 1080;
    d.frame_time_delta = 16.6f;
    d.camera_near = 0.1f;
    d.camera_far = 3000.0f;
    d.camera_fov_y = 1.0f;
    d.view_space_to_meters = 1.0f;
    d.max_luminance = 1.0f;
    d.frame_id = frame_id;
    return d;
}

} // namespace Fsr3Test
