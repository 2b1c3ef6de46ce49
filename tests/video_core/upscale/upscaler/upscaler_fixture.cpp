/*
 * Sets up settings, guest memory and cached images for the upscaler tests and reads results back
 * from the GPU. A target helper describes a guest image, has the texture cache find and update it
 * and returns the id the upscaler's hooks take. Make ties an upscaler to the fixture's own
 * scheduler, cache, camera and scene targets, so it must be destroyed before them. Pattern and
 * LinearAt work on the CPU and give the source texels and the values a linear blit of them is
 * compared with.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "upscaler_fixture.h"

namespace UpscalerTest {

void ResetSettings(int method, int output_index) {
    ZarnSettings::Values& s = ZarnSettings::Get();
    s.upscaler = method;
    s.preset = 0;
    s.output_res = output_index;
    s.jitter = true;
    s.sharpen = true;
    s.sharpness = 0.3f;
    s.reactive = false;
    s.debug_view = 0;
    s.render_width = 1920;
    s.render_height = 1080;
    s.upscaler_status = nullptr;
    // Tests set bits in this mask directly, so it goes back to zero along with the settings.
    ZarnRuntime::DisabledOptimizations() = 0;
}

UpscalerFixture::UpscalerFixture() {
    caches.pages.OnGpuMap(BigBase, BigSize);
    ResetSettings(1);
}

UpscalerFixture::~UpscalerFixture() {
    // Recorded work may still use the images and buffers the members own; it has to finish before
    // they are destroyed.
    scheduler.Finish();
    ResetSettings(1);
}

std::unique_ptr<Vulkan::TemporalUpscaler>
UpscalerFixture::Make(const Vulkan::TemporalUpscalerOptions& options) {
    return std::make_unique<Vulkan::TemporalUpscaler>(instance, scheduler, Cache(), runtime, camera,
                                                      scene, options);
}

ImageId UpscalerFixture::ColorTarget(u64 address, u32 width, u32 height,
                                     const std::vector<u32>& texels, vk::Format format) {
    // Guest memory is written through its address, and before UpdateImage below, which brings the
    // cached image up to date with it.
    std::memcpy(reinterpret_cast<void*>(address), texels.data(), texels.size() * 4);
    VideoCore::ImageInfo info = ColorInfo(address, width, height);
    info.pixel_format = format;
    const ImageId id =
        Cache().FindImage(Desc(info, VideoCore::TextureCache::BindingType::RenderTarget), false);
    Cache().UpdateImage(id);
    runtime.FlushBarriers();
    return id;
}

ImageId UpscalerFixture::DepthTarget(u64 address, u32 width, u32 height) {
    const ImageId id =
        Cache().FindImage(Desc(TextureTest::Depth(ColorInfo(address, width, height), true),
                               VideoCore::TextureCache::BindingType::DepthTarget),
                          false);
    Cache().UpdateImage(id);
    runtime.FlushBarriers();
    return id;
}

std::vector<u32> UpscalerFixture::ReadImage(vk::Image image, u32 width, u32 height) {
    VideoCore::Buffer readback{instance, 0, u64{width} * height * 4,
                               VideoCore::MemoryType::HostUncached};
    // An image to buffer copy is not allowed inside a render pass.
    scheduler.EndRendering();
    scheduler.Record([=, buffer = readback.Handle()](vk::CommandBuffer cmd) {
        // Makes earlier writes, from whatever stage, visible to the copy.
        const vk::MemoryBarrier2 before{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
        cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, buffer, copy);
    });
    // The mapped buffer holds the texels only once the copy has run.
    scheduler.Finish();
    std::vector<u32> texels(u64{width} * height);
    std::memcpy(texels.data(), readback.Mapped().data(), texels.size() * 4);
    return texels;
}

std::vector<u32> Pattern(u32 width, u32 height) {
    std::vector<u32> texels(u64{width} * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // Steps of 64 between neighbours: a nearest and a linear blit differ.
            const u32 r = (x * 64) & 0xFF;
            const u32 g = (y * 64) & 0xFF;
            // Blue alternates between 0 and 128; texel (1, 2) is red 64, green 128, blue 128.
            const u32 b = ((x + y) * 128) & 0xFF;
            texels[u64{y} * width + x] = r | g << 8 | b << 16 | 0xFFu << 24;
        }
    }
    return texels;
}

std::array<float, 4> LinearAt(const std::vector<u32>& source, u32 source_width, u32 source_height,
                              u32 width, u32 height, u32 x, u32 y) {
    // Pixel centres map to pixel centres. For 1920 to 2560, x = 0 gives 0.5 * 0.75 - 0.5 = -0.125:
    // the left texel is -1 with weight 0.125 and is clamped to column 0.
    const float sx = (static_cast<float>(x) + 0.5f) * source_width / width - 0.5f;
    const float sy = (static_cast<float>(y) + 0.5f) * source_height / height - 0.5f;
    const float fx = std::floor(sx);
    const float fy = std::floor(sy);
    const float ax = sx - fx;
    const float ay = sy - fy;
    const auto texel = [&](s64 tx, s64 ty, u32 channel) {
        tx = std::clamp<s64>(tx, 0, source_width - 1);
        ty = std::clamp<s64>(ty, 0, source_height - 1);
        return static_cast<float>((source[ty * source_width + tx] >> (channel * 8)) & 0xFF);
    };
    std::array<float, 4> result{};
    for (u32 c = 0; c < 4; ++c) {
        const s64 x0 = static_cast<s64>(fx);
        const s64 y0 = static_cast<s64>(fy);
        const float top = texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax;
        const float bottom = texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax;
        result[c] = top * (1 - ay) + bottom * ay;
    }
    return result;
}

} // namespace UpscalerTest
