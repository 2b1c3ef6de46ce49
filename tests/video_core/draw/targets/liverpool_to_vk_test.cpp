/*
 * Checks the translation of guest register values to Vulkan ones, all as plain function calls
 * without a device. The state tests walk through small register fields, including values past
 * their range, which must give a usable default. The clear tests build a colour buffer with
 * Target, pass it to ColorBufferClearValue and compare the result with the expected colour, mostly
 * as raw 32-bit words, so that float and integer formats share one check.
 */
#include <array>
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "amdgpu/color_buffer.h"
#include "video_core/vulkan/liverpool_to_vk.h"

namespace {

namespace L = Vulkan::LiverpoolToVK;

TEST(LiverpoolToVkState, StencilOps) {
    using S = vk::StencilOp;
    // The index is the register value. A four-bit field ends at 15, so the seventeenth entry tests
    // the fallback.
    const std::array<S, 17> expected{
        S::eKeep,
        S::eZero,
        S::eReplace,
        S::eReplace,
        S::eReplace,
        S::eIncrementAndClamp,
        S::eDecrementAndClamp,
        S::eInvert,
        S::eIncrementAndWrap,
        S::eDecrementAndWrap,
        S::eKeep,
        S::eKeep,
        S::eKeep,
        S::eKeep,
        S::eKeep,
        S::eKeep,
        S::eKeep, // past the field: reported, kept
    };
    for (u32 op = 0; op < expected.size(); ++op) {
        EXPECT_EQ(L::StencilOp(op), expected[op]) << op;
    }
}

TEST(LiverpoolToVkState, CullingAndFaces) {
    // Indexed by primitive type: 4 to 6, 9, 12, 13 and 19 to 21 are culled, the others are not.
    const std::array<bool, 23> culled{false, false, false, false, true, true, true,  false,
                                      false, true,  false, false, true, true, false, false,
                                      false, false, false, true,  true, true, false};
    for (u32 type = 0; type < culled.size(); ++type) {
        EXPECT_EQ(L::IsPrimitiveCulled(type), culled[type]) << type;
    }
    EXPECT_EQ(L::CullMode(0), vk::CullModeFlags{vk::CullModeFlagBits::eNone});
    EXPECT_EQ(L::CullMode(1), vk::CullModeFlags{vk::CullModeFlagBits::eFront});
    EXPECT_EQ(L::CullMode(2), vk::CullModeFlags{vk::CullModeFlagBits::eBack});
    EXPECT_EQ(L::CullMode(3), vk::CullModeFlags{vk::CullModeFlagBits::eFrontAndBack});
    // 4 has neither the front bit (1) nor the back bit (2), so nothing is culled.
    EXPECT_EQ(L::CullMode(4), vk::CullModeFlags{vk::CullModeFlagBits::eNone});
    EXPECT_EQ(L::FrontFace(0), vk::FrontFace::eCounterClockwise);
    EXPECT_EQ(L::FrontFace(1), vk::FrontFace::eClockwise);
    EXPECT_EQ(L::FrontFace(2), vk::FrontFace::eCounterClockwise);
}

TEST(LiverpoolToVkState, SampleCounts) {
    using B = vk::SampleCountFlagBits;
    // An unsupported count falls to the next lower supported one: 8 is not in the set, so 4 is
    // used.
    EXPECT_EQ(L::NumSamples(8, B::e1 | B::e2 | B::e4), B::e4);
    EXPECT_EQ(L::NumSamples(4, B::e1), B::e1);
    // With no supported counts at all the result is still one sample, never an empty flag.
    EXPECT_EQ(L::NumSamples(2, {}), B::e1);
    // An exact match wins even though the counts between 1 and 16 are missing.
    EXPECT_EQ(L::NumSamples(16, B::e1 | B::e16), B::e16);
}

struct ClearCase {
    const char* name;
    u32 data_format;
    u32 number_type;
    u32 word0;
    u32 word1;
    // Floats unless `integer`.
    std::array<f32, 4> floats;
    // Compared instead of `floats` when `integer` is set; the list not in use stays empty in the
    // table.
    std::array<u32, 4> ints;
    bool integer;
};

// Packs the format at bit 2, the number type at bit 8 and the swap at bit 11; all other fields
// stay zero. Format 10, type 4, swap 1 gives 40 + 1024 + 2048 = 0xC28.
AmdGpu::ColorBuffer Target(u32 data_format, u32 number_type, u32 comp_swap, u32 w0, u32 w1) {
    AmdGpu::ColorBuffer buffer{};
    buffer.info = data_format << 2 | number_type << 8 | comp_swap << 11;
    buffer.clear_word0 = w0;
    buffer.clear_word1 = w1;
    return buffer;
}

// The clear value is a union, so its words can be read whichever member was written.
std::array<u32, 4> Words(const vk::ClearColorValue& value) {
    return {value.uint32[0], value.uint32[1], value.uint32[2], value.uint32[3]};
}

// Floats are compared by their bits, which is stricter than ==: 0.0 and -0.0 would differ.
std::array<u32, 4> Bits(const std::array<f32, 4>& floats) {
    std::array<u32, 4> out;
    for (u32 i = 0; i < 4; ++i) {
        out[i] = std::bit_cast<u32>(floats[i]);
    }
    return out;
}

// Formats with four components, comp swap 0: the decoded values in order.
TEST(LiverpoolToVkClear, DecodesTheClearWords) {
    // Components are read from the low bits up. In the half-float row 0x3C003800 gives 0x3800
    // (0.5), then 0x3C00 (1), and word 1 gives 0x3C00 (1), then 0. In the 2101010 row the top two
    // bits of 0xC0000000 are the last component, 3. Unsupported pairs of format and number type
    // give (0, 0, 0, 1).
    const std::array<ClearCase, 12> cases{{
        {"uint 8888 bytes", 10, 4, 0x04030201, 0, {}, {1, 2, 3, 4}, true},
        {"unorm 8888", 10, 0, 0xFF00FF00, 0, {0, 1, 0, 1}, {}, false},
        {"srgb 8888 reads as unorm", 10, 6, 0x000000FF, 0, {1, 0, 0, 0}, {}, false},
        {"float 8888 unsupported", 10, 7, 0x12345678, 0, {0, 0, 0, 1}, {}, false},
        {"snorm 8888 max", 10, 1, 0x7F7F7F7F, 0, {1, 1, 1, 1}, {}, false},
        {"half 16161616", 12, 7, 0x3C003800, 0x00003C00, {0.5f, 1, 1, 0}, {}, false},
        {"unorm 16161616", 12, 0, 0xFFFF0000, 0x0000FFFF, {0, 1, 1, 0}, {}, false},
        {"srgb 16161616 unsupported", 12, 6, 0xFFFFFFFF, 0, {0, 0, 0, 1}, {}, false},
        {"float 32323232 as integers", 14, 7, 0x3F800000, 0x40000000, {1, 1, 1, 2}, {}, false},
        {"uint 2101010", 9, 4, 0xC0000000 | 5u << 20 | 3u << 10 | 7u, 0, {}, {7, 3, 5, 3}, true},
        {"unorm 5551 from bit 0", 18, 0, 1, 0, {1, 0, 0, 0}, {}, false},
        // Decoded (1, 0, 0, 1), then put in the host's B4G4R4A4 order.
        {"unorm 4444", 19, 0, 0xF00F, 0, {0, 0, 1, 1}, {}, false},
    }};
    for (const ClearCase& c : cases) {
        const vk::ClearColorValue value =
            L::ColorBufferClearValue(Target(c.data_format, c.number_type, 0, c.word0, c.word1));
        const std::array<u32, 4> expected = c.integer ? c.ints : Bits(c.floats);
        EXPECT_EQ(Words(value), expected) << c.name;
    }
}

TEST(LiverpoolToVkClear, FewerComponentsAndUnknownFormats) {
    // One component: red, the rest zero but alpha, which the swizzle keeps
    // at zero for a one-component target.
    const vk::ClearColorValue r32 = L::ColorBufferClearValue(Target(4, 7, 0, 0x3F000000, 0));
    // The word passes through unchanged; 0x3F000000 is 0.5 as a float.
    EXPECT_EQ(r32.uint32[0], 0x3F000000u);
    const vk::ClearColorValue rg16 = L::ColorBufferClearValue(Target(5, 4, 0, 0x00020001, 0));
    EXPECT_EQ(rg16.uint32[0], 1u);
    EXPECT_EQ(rg16.uint32[1], 2u);
    // 11-11-10 float ignores the number type.
    const vk::ClearColorValue rgb = L::ColorBufferClearValue(Target(6, 0, 0, 0x1E0u << 22, 0));
    // Blue is the top ten bits, five of exponent over five of mantissa. 0x1E0 is exponent 15 with
    // mantissa 0, and with a bias of 15 that is 1.0.
    EXPECT_EQ(rgb.float32[2], 1.0f);
    // Unknown formats keep the starting colour through the swizzle.
    for (const u32 format : {0u, 13u, 20u, 31u}) {
        // The clear words are all ones, so any decoding of them would show up as a colour other
        // than zero.
        const vk::ClearColorValue value = L::ColorBufferClearValue(Target(format, 0, 0, ~0u, ~0u));
        EXPECT_EQ(value.float32[0], 0.0f) << format;
        EXPECT_EQ(value.float32[1], 0.0f) << format;
    }
}

TEST(LiverpoolToVkClear, ComponentSwapReorders) {
    // Swap 1 on four components reads B, G, R, A.
    const vk::ClearColorValue value = L::ColorBufferClearValue(Target(10, 4, 1, 0x04030201, 0));
    // The bytes decode to 1, 2, 3, 4; the swap exchanges the first and third and leaves green and
    // alpha in place.
    EXPECT_EQ(Words(value), (std::array<u32, 4>{3, 2, 1, 4}));
}

} // namespace
