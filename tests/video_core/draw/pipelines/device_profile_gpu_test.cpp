// The device profile of the host device (lavapipe here), byte by byte.
#include <array>
#include <cstdlib>
#include <optional>
#include <cstring>

#include <gtest/gtest.h>

#include "video_core/draw/pipelines/device_profile.h"
#include "vk_test_device.h"

namespace {

std::array<u8, 63> ProfileBytes(std::optional<bool> interp_int_fix) {
    const Shader::Profile profile = Vulkan::BuildDeviceProfile(
        Vulkan::DeviceProfileInput::FromInstance(VkTest::Device(), 14, interp_int_fix));
    std::array<u8, 63> bytes;
    std::memcpy(bytes.data(), &profile, bytes.size());
    return bytes;
}

TEST(DeviceProfileGpu, LavapipeBytes) {
    // Viewports 16384 by 16384, subgroups of 8, SPIR-V 1.6, 32768 bytes of
    // shared memory, 16 KiB pages; then the flags: separate denormal and
    // rounding controls, float64, signed-zero preservation, float16, float
    // atomics min/max, 64-bit atomics, the subgroup clock, stencil export,
    // and buffer offsets in the push block (storage offsets align to 16).
    constexpr std::array<u8, 63> expected{
        0, 64,  0, 0, 0,  64, 0, 0, 8, 0, 0, 0, 0, 6, 1, 0, // 0-15
        0, 128, 0, 0, 14, 0,  0, 0, 1, 1, 0, 0, 1, 0, 0, 0, // 16-31
        0, 0,   0, 0, 1,  1,  1, 1, 0, 0, 0, 1, 1, 1, 1, 0, // 32-47
        1, 0,   0, 0, 0,  0,  0, 0, 0, 0, 1, 0, 1, 0, 0,    // 48-62
    };
    EXPECT_EQ(ProfileBytes(std::nullopt), expected);
}

TEST(DeviceProfileGpu, InterpolationSwitchChangesOneByte) {
    const std::array<u8, 63> plain = ProfileBytes(std::nullopt);
    const std::array<u8, 63> fixed = ProfileBytes(true);
    for (u32 i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(fixed[i], i == 57 ? 1 : plain[i]) << "byte " << i;
    }
    EXPECT_EQ(plain[57], 0);
    EXPECT_EQ(ProfileBytes(false), plain);
}

// Run by CTest again at wider vector widths, where lavapipe reports
// subgroups of 32 and 64 lanes.
TEST(DeviceProfileGpu, SubgroupsAreCappedAtSixteenLanes) {
    const char* width = std::getenv("LP_NATIVE_VECTOR_WIDTH");
    const u32 reported = width != nullptr ? static_cast<u32>(std::atoi(width)) / 32 : 8;
    EXPECT_EQ(VkTest::Device().GetSubgroupSize(), reported > 16 ? 16u : reported);
}

} // namespace
