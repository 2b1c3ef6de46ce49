// Device images of float texels for the upscaler's pass tests: filled from
// and read back into host vectors of RGBA floats.
#pragma once

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "../../vulkan/vk_test_device.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/instance.h"

namespace PassTest {

using Texel = std::array<float, 4>;

// Converts between host memory and device images so that a test can write known texels, run a pass
// and compare the result as floats. An upload copies host bytes through a host-visible staging
// buffer into the image; a read goes the other way and then decodes each texel by format into four
// floats, using the half-float decoder for 16-bit channels. Both directions size the staging
// buffer from width, height and the per-format texel size, so these must agree with the real
// image. An image must reach the general layout, by an upload or an explicit barrier, before it is
// read.
inline float FromHalf(u16 bits) {
    const float sign = (bits & 0x8000) != 0 ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    // Zero and subnormals have no implicit leading one, so the mantissa counts steps of 2^-24;
    // 0x0001 gives 2^-24 and 0x8000 gives -0.0.
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa != 0 ? NAN : sign * INFINITY;
    // Adding 1024 restores the implicit leading one, and 25 is the bias 15 plus the 10 mantissa
    // bits. For 0x3C00 the exponent is 15 and the mantissa 0, so the result is 1024 * 2^-10 = 1.0.
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

inline u32 BytesPerTexel(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
        return 16;
    case vk::Format::eR16G16B16A16Sfloat:
        return 8;
    case vk::Format::eR16G16Sfloat:
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eD32Sfloat:
        return 4;
    default:
        return 1;
    }
}

// One image with its memory and a view, in the general layout once Clear
// or Upload ran.
struct Image : VkTest::OwnedImage {
    Image(const Vulkan::Instance& instance_, vk::Format format_, u32 width_, u32 height_,
          vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eStorage |
                                      vk::ImageUsageFlagBits::eSampled |
                                      vk::ImageUsageFlagBits::eTransferSrc |
                                      vk::ImageUsageFlagBits::eTransferDst)
        : OwnedImage{instance_,
                     format_,
                     width_,
                     height_,
                     usage,
                     format_ == vk::Format::eD32Sfloat ? vk::ImageAspectFlagBits::eDepth
                                                       : vk::ImageAspectFlagBits::eColor} {}

    // Widened to 64 bits before multiplying. A 16 by 8 image of 16-bit RGBA floats takes 128 * 8 =
    // 1024 bytes.
    u64 Bytes() const { return u64{width} * height * BytesPerTexel(format); }

    // Moves the single mip and layer to the general layout. Passing eUndefined as the old layout
    // lets the driver discard the contents, so it suits only an image about to be wholly
    // overwritten; eGeneral keeps them.
    void Barrier(vk::CommandBuffer cmd, vk::ImageLayout from) const {
        const vk::ImageMemoryBarrier barrier{{},
                                             vk::AccessFlagBits::eMemoryRead |
                                                 vk::AccessFlagBits::eMemoryWrite,
                                             from,
                                             vk::ImageLayout::eGeneral,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             image,
                                             {aspect, 0, 1, 0, 1}};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                            vk::PipelineStageFlagBits::eAllCommands, {}, {}, {}, barrier);
    }

    // Texels in the image's own format (R32G32B32A32, R32 depth or R16G16
    // float packed by the caller as raw words).
    void Upload(const void* data) {
        // Lives until the end of the function, so the copy has to be finished when RunOnce
        // returns.
        VideoCore::Buffer staging{instance, 0, Bytes(), VideoCore::MemoryType::HostUncached};
        std::memcpy(staging.Mapped().data(), data, Bytes());
        VkTest::RunOnce(const_cast<Vulkan::Instance&>(instance), [&](vk::CommandBuffer cmd) {
            Barrier(cmd, vk::ImageLayout::eUndefined);
            // The zero row length and image height mean tightly packed rows, which is the layout
            // Bytes() assumes.
            const vk::BufferImageCopy region{
                0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
            cmd.copyBufferToImage(staging.Handle(), image, vk::ImageLayout::eGeneral, region);
            Barrier(cmd, vk::ImageLayout::eGeneral);
        });
    }

    // A Texel is 16 bytes, so this overload fits only the 32-bit RGBA format, and the vector must
    // hold at least width * height entries because Bytes() bytes are read from it.
    void Upload(const std::vector<Texel>& texels) { Upload(texels.data()); }

    // RGBA of every texel: 32-bit or 16-bit float, or 8-bit unorm.
    std::vector<Texel> Read() const {
        VideoCore::Buffer staging{instance, 0, Bytes(), VideoCore::MemoryType::HostUncached};
        VkTest::RunOnce(const_cast<Vulkan::Instance&>(instance), [&](vk::CommandBuffer cmd) {
            Barrier(cmd, vk::ImageLayout::eGeneral);
            const vk::BufferImageCopy region{
                0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
            cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, staging.Handle(), region);
            // Waiting for the queue does not by itself make device writes visible to the host;
            // this barrier does so for the copied bytes before they are read through the mapping.
            const vk::MemoryBarrier host{vk::AccessFlagBits::eTransferWrite,
                                         vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eHost, {}, host, {}, {});
        });
        std::vector<Texel> texels(u64{width} * height);
        const u8* bytes = staging.Mapped().data();
        for (u64 i = 0; i < texels.size(); ++i) {
            for (u32 c = 0; c < 4; ++c) {
                float& out = texels[i][c];
                if (format == vk::Format::eR32G32B32A32Sfloat) {
                    std::memcpy(&out, bytes + i * 16 + c * 4, 4);
                } else if (format == vk::Format::eR16G16B16A16Sfloat) {
                    u16 half;
                    std::memcpy(&half, bytes + i * 8 + c * 2, 2);
                    out = FromHalf(half);
                } else if (format == vk::Format::eR8G8B8A8Unorm) {
                    // Unorm maps 0..255 linearly onto 0..1, so a byte of 51 reads as 0.2.
                    out = static_cast<float>(bytes[i * 4 + c]) / 255.0f;
                } else if (format == vk::Format::eR16G16Sfloat) {
                    // Two-channel texels have no blue or alpha; the zero half makes both read as
                    // 0.0 without touching the next texel's bytes.
                    u16 half = 0;
                    if (c < 2) std::memcpy(&half, bytes + i * 4 + c * 2, 2);
                    out = FromHalf(half);
                } else {
                    // Formats without a branch above, depth included, read as zeros.
                    out = 0.0f;
                }
            }
        }
        return texels;
    }
};

// A float image that the test does not own, in the general layout, read
// back as RGBA floats.
inline std::vector<Texel> ReadImage(const Vulkan::Instance& instance, vk::Image handle,
                                    vk::Format format, u32 width, u32 height) {
    // The 1 by 1 image exists only to lend its Read() to the foreign handle. The caller's image
    // needs transfer-source usage and has to match the given format and size, since the copy
    // region and the decoding follow them.
    Image reader{instance, format, 1, 1};
    std::swap(reader.image, handle);
    reader.width = width;
    reader.height = height;
    std::vector<Texel> texels = reader.Read();
    // Gives the reader its own handle back before it goes out of scope, so that its cleanup
    // applies to the 1 by 1 image and the caller keeps theirs.
    std::swap(reader.image, handle);
    reader.width = 1;
    reader.height = 1;
    return texels;
}

} // namespace PassTest
