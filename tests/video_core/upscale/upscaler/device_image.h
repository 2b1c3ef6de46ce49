// A device image with its memory and one view, filled from and read back
// into host bytes, for tests of the upscaler's passes and dumps.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "../../vulkan/vk_test_device.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/instance.h"

namespace UpscalerTest {

// Prepares images with exact bytes for a test and fetches their bytes back undecoded, leaving the
// meaning of a texel to the caller. The half-float encoder builds 16-bit channel data for such
// fills. A fill takes the image from any state to the general layout, and a read expects to find
// it there, so a fill or another transition has to come first. Each transfer uses its own staging
// buffer, which has to outlive the submitted copy.
inline u16 ToHalf(float value) {
    // Normal values and zero only: what the tests write.
    if (value == 0.0f) return std::signbit(value) ? 0x8000 : 0;
    u32 bits;
    std::memcpy(&bits, &value, 4);
    const u32 sign = (bits >> 16) & 0x8000;
    // Replaces the 32-bit bias 127 with the 16-bit bias 15. The result has to stay within 1..30:
    // nothing here handles subnormals, infinities or overflow. For 1.0 it is 15, which gives
    // 0x3C00.
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    const u32 mantissa = bits & 0x7FFFFF;
    // Drops 13 mantissa bits, adding half of the last kept step first so that ties round away from
    // zero.
    const u32 rounded = (mantissa + 0x1000) >> 13;
    // The rounded mantissa is added, not or-ed, so a carry moves into the exponent: the largest
    // float below 2.0 rounds to 0x400, and 0x3C00 + 0x400 = 0x4000, which is 2.0.
    return static_cast<u16>(sign | ((static_cast<u32>(exponent) << 10) + rounded));
}

struct DeviceImage : VkTest::OwnedImage {
    DeviceImage(const Vulkan::Instance& instance_, vk::Format format_, u32 width_, u32 height_,
                vk::ImageUsageFlags usage,
                vk::ImageAspectFlags aspect_ = vk::ImageAspectFlagBits::eColor)
        : OwnedImage{instance_,
                     format_,
                     width_,
                     height_,
                     usage | vk::ImageUsageFlagBits::eTransferDst |
                         vk::ImageUsageFlagBits::eTransferSrc,
                     aspect_} {}

    // Into the general layout with the bytes as contents (nothing: undefined
    // contents).
    void Fill(const void* bytes = nullptr, u64 size = 0) const {
        // A buffer cannot have size zero, so a fill without contents still gets four bytes.
        VideoCore::Buffer upload{instance, 0, std::max<u64>(size, 4),
                                 VideoCore::MemoryType::HostUncached};
        if (bytes != nullptr) std::memcpy(upload.Mapped().data(), bytes, size);
        VkTest::RunOnce(const_cast<Vulkan::Instance&>(instance), [&](vk::CommandBuffer cmd) {
            // The old layout is given as undefined whatever it was, so earlier contents may be
            // lost.
            const vk::ImageMemoryBarrier barrier{{},
                                                 vk::AccessFlagBits::eTransferWrite,
                                                 vk::ImageLayout::eUndefined,
                                                 vk::ImageLayout::eGeneral,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 image,
                                                 {aspect, 0, 1, 0, 1}};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                                vk::PipelineStageFlagBits::eAllCommands, {}, {}, {}, barrier);
            // Leaves only the recording lambda; the transition above is still submitted, so the
            // image ends up in the general layout.
            if (size == 0) return;
            const vk::BufferImageCopy region{
                0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
            // The region covers the whole image with tightly packed rows, so a nonzero size has to
            // be width * height times the texel size.
            cmd.copyBufferToImage(upload.Handle(), image, vk::ImageLayout::eGeneral, region);
            // Makes the copied texels available to whatever later commands read the image.
            const vk::MemoryBarrier done{vk::AccessFlagBits::eTransferWrite,
                                         vk::AccessFlagBits::eMemoryRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eAllCommands, {}, done, {}, {});
        });
    }

    // The image's bytes, `texel` bytes per texel, from the general layout.
    std::vector<u8> Read(u32 texel) const {
        const u64 size = u64{width} * height * texel;
        VideoCore::Buffer readback{instance, 0, size, VideoCore::MemoryType::HostUncached};
        VkTest::RunOnce(const_cast<Vulkan::Instance&>(instance), [&](vk::CommandBuffer cmd) {
            // Waits for earlier device writes, from any stage, and makes them visible to the copy.
            // The layout does not change, so a plain memory barrier is enough.
            const vk::MemoryBarrier before{vk::AccessFlagBits::eMemoryWrite,
                                           vk::AccessFlagBits::eTransferRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                                vk::PipelineStageFlagBits::eTransfer, {}, before, {}, {});
            const vk::BufferImageCopy region{
                0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
            cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, readback.Handle(), region);
        });
        const std::span<u8> bytes = readback.Mapped();
        // Copies the bytes out, because the mapping ends with the readback buffer on return.
        return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
    }
};

} // namespace UpscalerTest
