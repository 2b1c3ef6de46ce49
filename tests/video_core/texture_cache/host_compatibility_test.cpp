/*
 * Checks which Vulkan formats may view an image of another format, and that the table behind this
 * answer covers the formats the guest conversion yields. The first test asks about chosen pairs;
 * the second walks the surface and depth format lists and looks up each host format in the table.
 */
#include <gtest/gtest.h>

#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/liverpool_to_vk_formats.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace {

using F = vk::Format;
using VideoCore::IsVulkanFormatCompatible;

TEST(FormatCompatibility, ClassMatrix) {
    struct Case {
        F base, view;
        bool compatible;
    };
    // The order of a pair matters. A BC3 image, with 16 bytes per block, may be viewed as a
    // 16-byte uint texel, but not the reverse. Equal size is not enough either: BC1 RGB and RGBA
    // both have 8-byte blocks and are refused, and depth formats match just themselves.
    const Case cases[] = {
        {F::eR8G8B8A8Unorm, F::eB8G8R8A8Srgb, true},
        {F::eR32Uint, F::eA2B10G10R10UnormPack32, true},
        {F::eR32Uint, F::eR16G16B16A16Uint, false},
        {F::eBc3UnormBlock, F::eR32G32B32A32Uint, true},
        {F::eR32G32B32A32Uint, F::eBc3UnormBlock, false},
        {F::eBc1RgbUnormBlock, F::eR16G16B16A16Uint, true},
        {F::eBc1RgbUnormBlock, F::eBc1RgbaUnormBlock, false},
        {F::eBc7UnormBlock, F::eBc7SrgbBlock, true},
        {F::eD32Sfloat, F::eR32Sfloat, false},
        {F::eR32Sfloat, F::eD32Sfloat, false},
        {F::eD32Sfloat, F::eD32Sfloat, true},
        {F::eR8Unorm, F::eUndefined, true},
        {F::eR16Sfloat, F::eR8G8Unorm, true},
        {F::eR32G32B32Sfloat, F::eR32G32B32Uint, true},
        // Outside the table: only the format itself.
        {F::eAstc4x4UnormBlock, F::eR32G32B32A32Uint, false},
        {F::eAstc4x4UnormBlock, F::eAstc4x4UnormBlock, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVulkanFormatCompatible(c.base, c.view), c.compatible)
            << vk::to_string(c.base) << " / " << vk::to_string(c.view);
    }
}

TEST(FormatCompatibility, EveryProducedFormatHasAClass) {
    // An exact count, so adding or dropping a table entry means changing this number too.
    EXPECT_EQ(VideoCore::FORMAT_TABLE.size(), 153u);
    for (const auto& row : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        EXPECT_TRUE(VideoCore::FORMAT_TABLE.contains(row.vk_format))
            << vk::to_string(row.vk_format);
    }
    for (const auto& row : Vulkan::LiverpoolToVK::DepthFormats()) {
        EXPECT_TRUE(VideoCore::FORMAT_TABLE.contains(row.vk_format))
            << vk::to_string(row.vk_format);
    }
}

} // namespace
