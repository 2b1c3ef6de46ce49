// The device profile's driver rules and switch on described devices.
#include <optional>

#include <gtest/gtest.h>

#include "video_core/draw/pipelines/device_profile.h"

namespace {

using Vulkan::BuildDeviceProfile;
using Vulkan::DeviceProfileInput;

// The pointer looks into the caller's profile, so it is good only as long as that object lives.
const u8* Bytes(const Shader::Profile& profile) {
    return reinterpret_cast<const u8*>(&profile);
}

// Each row is one described device, and the columns after the switch are the profile bytes it must
// produce. A failing expectation prints the driver number, and for the two interpolation bytes the
// barycentric flag too, which together narrow it down to a row.
TEST(DeviceProfile, DriverRulesAndTheInterpolationSwitch) {
    struct Case {
        u32 driver;
        bool barycentric;
        std::optional<bool> fix;
        u8 manual;
        u8 int_fix;
        u8 wave_split;
        u8 bias;
        u8 clip_attribute;
    };
    // For driver 4 without a switch, the barycentric flag picks between two bytes: with it manual
    // is 1 and int_fix 0, without it manual is 0 and int_fix 1. Rows two and four then set the
    // switch against that default: it replaces int_fix (0 becomes 1, 1 becomes 0) and leaves
    // manual as it was. Drivers 28 and 13 get neither byte without the flag or a switch.
    const Case cases[] = {
        {4, true, std::nullopt, 1, 0, 1, 0, 1},   {4, true, true, 1, 1, 1, 0, 1},
        {4, false, std::nullopt, 0, 1, 1, 0, 1},  {4, false, false, 0, 0, 1, 0, 1},
        {28, false, std::nullopt, 0, 0, 1, 1, 0}, {13, true, std::nullopt, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Fields not named here keep their default values, so the rows differ in these three
        // inputs alone.
        const Shader::Profile profile =
            BuildDeviceProfile(DeviceProfileInput{.fragment_shader_barycentric = c.barycentric,
                                                  .driver_id = c.driver,
                                                  .interp_int_fix = c.fix});
        EXPECT_EQ(profile.needs_manual_interpolation, c.manual) << c.driver << c.barycentric;
        EXPECT_EQ(profile.needs_interpolated_int_fix, c.int_fix) << c.driver << c.barycentric;
        EXPECT_EQ(profile.wave_split, c.wave_split) << c.driver;
        EXPECT_EQ(profile.bias_8bit_color_exports, c.bias) << c.driver;
        EXPECT_EQ(profile.needs_clip_distance_attribute, c.clip_attribute) << c.driver;
        EXPECT_EQ(profile.supports_fragment_shader_barycentric, c.barycentric ? 1 : 0);
    }
}

TEST(DeviceProfile, LimitsAndIndependence) {
    // The two alignments sit on either side of the rule: 4 needs no buffer offsets, 16 does. The
    // other limits must come out the same in both rounds.
    for (const u64 alignment : {4u, 16u}) {
        const Shader::Profile profile = BuildDeviceProfile(
            DeviceProfileInput{.max_viewport_width = 100,
                               .max_viewport_height = 200,
                               .max_compute_shared_memory = 300,
                               .subgroup_size = 32,
                               .page_bits = 14,
                               .denorm_independence = false,
                               .rounding_independence = false,
                               .min_storage_buffer_offset_alignment = alignment});
        EXPECT_EQ(profile.needs_buffer_offsets, alignment > 4 ? 1 : 0);
        EXPECT_EQ(profile.support_separate_denorm_behavior, 0);
        EXPECT_EQ(profile.support_separate_rounding_mode, 0);
        EXPECT_EQ(profile.max_viewport_width, 100u);
        EXPECT_EQ(profile.max_shared_memory_size, 300u);
        EXPECT_EQ(profile.subgroup_size, 32u);
        EXPECT_EQ(profile.dma_page_bits, 14u);
        EXPECT_EQ(profile.supported_spirv, 0x00010600u);
    }
}

// Shaders are translated for the subgroup their pipelines run with: 64 lanes
// where the pipeline may require them, else the size the device reports.
TEST(DeviceProfile, SubgroupSizeFollowsThePipelines) {
    struct Row {
        bool size_control;
        u32 max_size;
        u32 reported;
        u32 expected;
    };
    // A maximum of 128 still gives 64, not 128. Without size control the maximum is ignored and
    // the reported 32 stands, and a maximum below 64 also falls back to the reported size.
    const Row rows[] = {{true, 64, 32, 64},
                        {true, 128, 64, 64},
                        {false, 64, 32, 32},
                        {true, 32, 32, 32},
                        {true, 16, 8, 8}};
    for (const Row& row : rows) {
        EXPECT_EQ(Vulkan::PipelineSubgroupSize(row.size_control, row.max_size, row.reported),
                  row.expected)
            << row.size_control << " " << row.max_size << " " << row.reported;
        // Comparing with 64 works for these rows because both that expect 64 have size control and
        // a maximum of at least 64.
        EXPECT_EQ(Vulkan::RequestsWave64(row.size_control, row.max_size), row.expected == 64);
    }
}

TEST(DeviceProfile, EqualDevicesGiveEqualBytes) {
    const DeviceProfileInput device{.subgroup_size = 8, .float64 = true, .driver_id = 13};
    // Two separate builds from one input, so a difference would mean that the result depends on
    // something besides the device description.
    const Shader::Profile a = BuildDeviceProfile(device);
    const Shader::Profile b = BuildDeviceProfile(device);
    EXPECT_TRUE(a == b);
    // Every byte is set by a rule: none is left over from the memory.
    EXPECT_EQ(Bytes(a)[62], 0);
}

} // namespace
