// The camera-motion debug overlay, drawn into the display image at the frame
// boundary when ZARN_DEBUG_MOTION asks for it.
#include <cstdio>

#include "gpu/zarn/zarn_threads.h"
#include "host_shaders/camera_motion_overlay_comp.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

// One packed colour per pixel of a 3840 x 2160 frame.
constexpr u32 MaxWidth = 3840;
constexpr u32 MaxHeight = 2160;
// 33,177,600 bytes for each of the two buffers. The u64 operand keeps the whole product in 64
// bits.
constexpr u64 FrameBufferBytes = u64{MaxWidth} * MaxHeight * 4;

const char* DepthShortName(vk::Format format) {
    switch (format) {
    case vk::Format::eS8Uint:
        return "S8Uint";
    case vk::Format::eD16UnormS8Uint:
        return "D16UnormS8Uint";
    case vk::Format::eD24UnormS8Uint:
        return "D24UnormS8Uint";
    case vk::Format::eD32SfloatS8Uint:
        return "D32SfloatS8Uint";
    // Overlay reports only after accepting eD32SfloatS8Uint or eD32Sfloat, so for that caller the
    // default case means plain eD32Sfloat.
    default:
        return "D32Sfloat";
    }
}

} // namespace

// Tries modes 1 to 4 against bits 20 to 23 and returns the first one set, so the lowest wins: with
// bits 21 and 23 both set the result is 2. With none set it is 0.
u32 CameraMotion::OverlayMode() {
    for (u32 mode = 1; mode <= 4; ++mode) {
        if (ZarnRuntime::OptimizationDisabled(19 + mode)) return mode;
    }
    return 0;
}

// Called from the constructor only when debug is set, so the two full-size frame buffers take up
// device memory only then. The binding numbers here must match the order of the writes in Overlay:
// depth, display image, previous colours, next colours.
void CameraMotion::BuildOverlay() {
    const std::array<vk::DescriptorSetLayoutBinding, 4> bindings{{
        {0, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {3, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    BuildPass(bindings, HostShaders::CAMERA_MOTION_OVERLAY_COMP, overlay_set_layout, overlay_layout,
              overlay_pipeline);
    for (auto& buffer : frame_buffers) {
        buffer = std::make_unique<VideoCore::Buffer>(instance, 0, FrameBufferBytes,
                                                     VideoCore::MemoryType::DeviceLocal);
    }
    std::printf("GPU: camera motion debug overlay on\n");
}

// Draws over the display image in place: the shader gets the depth, the display as a storage
// image, the colours kept by the last drawn overlay, and a buffer to keep this frame's colours in.
// It records into the scheduler's current command buffer and submits nothing itself.
void CameraMotion::Overlay(u32 display_id) {
    VideoCore::Image& depth = texture_cache.GetImage(gbuffer_depth);
    VideoCore::Image& display = texture_cache.GetImage(display_id);
    texture_cache.TouchImage(depth);
    texture_cache.TouchImage(display);
    if (depth.backing == nullptr || display.backing == nullptr) return;
    const vk::ImageCreateInfo& depth_info = depth.backing->CreateInfo();
    const vk::ImageCreateInfo& display_info = display.backing->CreateInfo();
    const u32 width = display_info.extent.width;
    const u32 height = display_info.extent.height;
    const bool depth_ok = depth_info.format == vk::Format::eD32SfloatS8Uint ||
                          depth_info.format == vk::Format::eD32Sfloat;
    // The frame buffers hold a 3840 x 2160 frame: a larger display would
    // index past them.
    const bool suitable = depth_ok && display_info.format == vk::Format::eR8G8B8A8Unorm &&
                          (display_info.usage & vk::ImageUsageFlagBits::eStorage) &&
                          depth_info.extent.width == width && depth_info.extent.height == height &&
                          width <= MaxWidth && height <= MaxHeight;
    if (!suitable) {
        // The reason is printed once per CameraMotion; later unsuitable frames return silently,
        // which keeps a steady mismatch from flooding the log.
        if (!overlay_warned) {
            overlay_warned = true;
            std::printf("Camera motion: overlay skipped (depth %s, frame %s %ux%u)\n",
                        vk::to_string(depth_info.format).c_str(),
                        vk::to_string(display_info.format).c_str(), width, height);
        }
        return;
    }
    const vk::Device device = instance.GetDevice();
    // Only the depth aspect is named, even for a format with stencil, because a sampled image view
    // may not cover both aspects at once.
    const vk::ImageView depth_view =
        Check(device.createImageView({{},
                                      depth.GetImage(),
                                      vk::ImageViewType::e2D,
                                      depth_info.format,
                                      {},
                                      {vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}}));
    const vk::ImageView color_view =
        Check(device.createImageView({{},
                                      display.GetImage(),
                                      vk::ImageViewType::e2D,
                                      vk::Format::eR8G8B8A8Unorm,
                                      {},
                                      {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));

    // A dispatch is not allowed inside a render pass instance, so any open rendering ends before
    // the barriers and the dispatch are recorded.
    scheduler.EndRendering();
    runtime.Transit(&depth, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead);
    // The display is both read and written by the shader, hence the two access flags; the depth
    // above is only read. The general layout matches what the descriptors below state.
    runtime.Transit(&display, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite);
    runtime.FlushBarriers();

    const Constants constants = [&] {
        Constants c = MotionConstants(width, height, false);
        // The overlay shader shares the push block but not the meaning of mode: here it carries
        // the view mode 0 to 4 instead of the object-motion switch, so it replaces the 0 that
        // MotionConstants stored.
        c.mode = OverlayMode();
        return c;
    }();
    // Incremented before the test, so the report comes with overlays 200, 400 and so on, and not
    // with the first. Skipped frames returned earlier and do not count.
    if (++overlays_drawn % 200 == 0) {
        const auto& v = view;
        const auto& r = constants.reproject;
        std::printf(
            "Camera motion: proj %g %g %g %g prev %g %g %g %g\n"
            "  view  %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f\n"
            "  reproj %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f "
            "%9.4f\n"
            "  depth %s %ux%u, frame %ux%u\n",
            proj[0], proj[1], proj[2], proj[3], prev_proj[0], prev_proj[1], prev_proj[2],
            prev_proj[3], v[0][0], v[0][1], v[0][2], v[0][3], v[1][0], v[1][1], v[1][2], v[1][3],
            v[2][0], v[2][1], v[2][2], v[2][3], r[0][0], r[0][1], r[0][2], r[0][3], r[1][0],
            r[1][1], r[1][2], r[1][3], r[2][0], r[2][1], r[2][2], r[2][3],
            DepthShortName(depth_info.format), depth_info.extent.width, depth_info.extent.height,
            width, height);
    }
    // The two buffers swap roles on each drawn overlay. With frame_index 0 this one writes buffer
    // 0 and reads buffer 1; the index becomes 1, and the next one writes buffer 1 and reads buffer
    // 0, which was just filled. A skipped frame never gets here, so the kept colours stay those of
    // the last drawn overlay.
    VideoCore::Buffer& next = *frame_buffers[frame_index];
    VideoCore::Buffer& prev = *frame_buffers[frame_index ^ 1];
    frame_index ^= 1;

    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *overlay_pipeline);
    const vk::DescriptorImageInfo depth_desc{{}, depth_view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo color_desc{{}, color_view, vk::ImageLayout::eGeneral};
    const vk::DescriptorBufferInfo prev_desc{prev.Handle(), 0, VK_WHOLE_SIZE};
    const vk::DescriptorBufferInfo next_desc{next.Handle(), 0, VK_WHOLE_SIZE};
    const std::array<vk::WriteDescriptorSet, 4> writes{{
        {{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &depth_desc},
        {{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &color_desc},
        {{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &prev_desc},
        {{}, 3, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &next_desc},
    }};
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *overlay_layout, 0, writes);
    cmd.pushConstants(*overlay_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                      &constants);
    // The previous overlay wrote what this one reads back.
    const vk::MemoryBarrier written{vk::AccessFlagBits::eShaderWrite,
                                    vk::AccessFlagBits::eShaderRead |
                                        vk::AccessFlagBits::eShaderWrite};
    // Write access is in the destination mask too, because the buffer about to be overwritten was
    // itself filled by an overlay two draws back. The barrier has to precede the dispatch that
    // depends on it.
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                        vk::PipelineStageFlagBits::eComputeShader, {}, written, {}, {});
    // Groups of 8 by 8, rounded up: a 3840 by 2160 frame takes 480 by 270.
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    // The recorded commands still refer to both views, so their destruction waits until the
    // scheduler runs this. The handles are captured by value because the locals are gone by then.
    scheduler.DeferOperation([device, depth_view, color_view] {
        device.destroyImageView(depth_view);
        device.destroyImageView(color_view);
    });
}

} // namespace Vulkan
