/*
 * Checks how packed image, buffer, sampler and colour target words decode into fields, and how
 * those fields translate to Vulkan enums. The image and colour target tables mostly go through the
 * builders, while the tests of bit positions spell the dwords out by hand. Values that have no
 * name or no host counterpart are fed in on purpose, to pin the fallback each lookup returns. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "descriptor_builders.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/liverpool_to_vk_formats.h"

namespace {

using AmdGpu::CompMapping;
using AmdGpu::CompSwizzle;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using TestDescriptors::TSharp;

TEST(ImageDescriptor, FieldsComeFromTheirBits) {
    // Written out by hand so that the builder's bit positions are not
    // checked against themselves.
    const AmdGpu::Image image{{
        0x12345678,
        0x2Au | (0x123u << 8) | (10u << 20) | (9u << 26),
        99u | (49u << 14),
        4u | (5u << 3) | (6u << 6) | (7u << 9) | (2u << 12) | (7u << 16) | (14u << 20) |
            (1u << 25) | (13u << 28),
        5u | (127u << 13),
        3u | (6u << 13),
        1u << 24,
        0,
    }};
    // Dword 0 holds the low 32 bits and the six low bits of dword 1 the high ones. The joined
    // value counts 256-byte units, hence the shift by 8.
    EXPECT_EQ(image.BaseAddress(), 0x2A'1234'5678ull << 8);
    EXPECT_EQ(image.MinLod(), 0x123u);
    EXPECT_EQ(image.RawDataFormat(), DataFormat::Format8_8_8_8);
    EXPECT_EQ(image.RawNumberFormat(), NumberFormat::Srgb);
    // Width, height, depth and pitch are stored less one, so the fields 99, 49, 5 and 127 read
    // back as 100, 50, 6 and 128. Levels and array slices are plain indices and come back
    // unchanged.
    EXPECT_EQ(image.Width(), 100u);
    EXPECT_EQ(image.Height(), 50u);
    EXPECT_EQ(image.DstSelect(), (CompMapping{4, 5, 6, 7}));
    EXPECT_EQ(image.BaseLevel(), 2u);
    EXPECT_EQ(image.LastLevel(), 7u);
    EXPECT_EQ(image.GetTileMode(), AmdGpu::TileMode::Thin2DThin);
    EXPECT_TRUE(image.Pow2Pad());
    EXPECT_EQ(image.GetType(), ImageType::Color2DArray);
    EXPECT_TRUE(image.IsImage());
    EXPECT_EQ(image.Depth(), 6u);
    EXPECT_EQ(image.Pitch(), 128u);
    EXPECT_EQ(image.BaseArray(), 3u);
    EXPECT_EQ(image.LastArray(), 6u);
    EXPECT_TRUE(image.AltTileMode());
    EXPECT_EQ(image.NumLayers(), 8u); // six, padded to a power of two
}

// The raw accessors return the field as stored; GetDataFmt and GetNumberFmt return a substitute
// where the stored pair is not used as it stands. Each row gives the stored pair and then the pair
// expected back.
TEST(ImageDescriptor, FormatFixUps) {
    struct Case {
        DataFormat data;
        NumberFormat number;
        DataFormat want_data;
        NumberFormat want_number;
    };
    // Rows that change sit beside rows that must not. Float on an 8-bit channel becomes Uint but
    // stays Float on a 16-bit one, and Srgb falls back to Unorm for Bc4 and Bc6 while Bc7 keeps
    // it. A fix-up applied too widely therefore fails here as well.
    const Case cases[] = {
        {DataFormat::Format11_11_10, NumberFormat::Unorm, DataFormat::Format10_11_11,
         NumberFormat::Unorm},
        {DataFormat::Format10_10_10_2, NumberFormat::Snorm, DataFormat::Format2_10_10_10,
         NumberFormat::Snorm},
        {DataFormat::Format5_5_5_1, NumberFormat::Unorm, DataFormat::Format1_5_5_5,
         NumberFormat::Unorm},
        {DataFormat::Format8, NumberFormat::Float, DataFormat::Format8, NumberFormat::Uint},
        {DataFormat::Format16, NumberFormat::Float, DataFormat::Format16, NumberFormat::Float},
        {DataFormat::Format32, NumberFormat::Unorm, DataFormat::Format32, NumberFormat::Uint},
        {DataFormat::Format32_32_32_32, NumberFormat::Unorm, DataFormat::Format32_32_32_32,
         NumberFormat::Uint},
        {DataFormat::Format16, NumberFormat::Unorm, DataFormat::Format16, NumberFormat::Unorm},
        {DataFormat::Format8_8, NumberFormat::Uscaled, DataFormat::Format8_8, NumberFormat::Uint},
        {DataFormat::Format8_8, NumberFormat::Sscaled, DataFormat::Format8_8, NumberFormat::Sint},
        {DataFormat::Format16_16, NumberFormat::SnormNz, DataFormat::Format16_16,
         NumberFormat::Sint},
        {DataFormat::Format8, NumberFormat::Ubnorm, DataFormat::Format8, NumberFormat::Unorm},
        {DataFormat::FormatBc4, NumberFormat::Srgb, DataFormat::FormatBc4, NumberFormat::Unorm},
        {DataFormat::FormatBc6, NumberFormat::Srgb, DataFormat::FormatBc6, NumberFormat::Unorm},
        {DataFormat::FormatBc7, NumberFormat::Srgb, DataFormat::FormatBc7, NumberFormat::Srgb},
        {DataFormat::Format8_8_8_8, NumberFormat::UbnormNz, DataFormat::Format8_8_8_8,
         NumberFormat::UbnormNz},
    };
    for (const Case& c : cases) {
        const AmdGpu::Image image = TSharp{}.Format(c.data, c.number);
        // All rows fail on the same source line, so the message names the pair that went wrong.
        EXPECT_EQ(image.GetDataFmt(), c.want_data) << fmt::format("{} {}", c.data, c.number);
        EXPECT_EQ(image.GetNumberFmt(), c.want_number) << fmt::format("{} {}", c.data, c.number);
    }
}

TEST(ImageDescriptor, DestinationSwizzleFollowsTheRawFormat) {
    struct Case {
        DataFormat format;
        CompMapping in;
        CompMapping want;
    };
    // Selectors 4 to 7 pick a component, while 0 and 1 are constants that the fix-up must leave
    // alone. Format32 shows both: in {7, 1, 0, 7} each 7 turns into 4 and the constants stay,
    // giving {4, 1, 0, 4}.
    const Case cases[] = {
        {DataFormat::Format8, {4, 7, 7, 7}, {4, 4, 4, 4}},
        {DataFormat::Format32, {7, 1, 0, 7}, {4, 1, 0, 4}},
        {DataFormat::Format11_11_10, {4, 5, 6, 7}, {6, 5, 4, 7}},
        {DataFormat::Format5_6_5, {4, 5, 6, 1}, {6, 5, 4, 1}},
        {DataFormat::Format1_5_5_5, {4, 5, 6, 7}, {6, 5, 4, 7}},
        {DataFormat::Format10_10_10_2, {4, 5, 6, 7}, {7, 6, 5, 4}},
        {DataFormat::Format4_4_4_4, {4, 5, 6, 7}, {5, 6, 7, 4}},
        {DataFormat::Format8_8_8_8, {6, 5, 4, 7}, {6, 5, 4, 7}},
        // Selectors that name nothing stay as they are, for the readers to refuse.
        {DataFormat::Format8_8_8_8, {2, 3, 4, 5}, {2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // The swizzle is keyed on the stored data format, so the row's format goes in unaltered,
        // even where GetDataFmt would answer with another name, as it does for Format11_11_10.
        const AmdGpu::Image image = TSharp{}
                                        .Format(c.format, NumberFormat::Unorm)
                                        .Swizzle(c.in[0], c.in[1], c.in[2], c.in[3]);
        EXPECT_EQ(image.DstSelect(), c.want) << fmt::format("{}", c.format);
    }
}

TEST(ColorTarget, SwizzleByCompSwapAndComponents) {
    struct Case {
        u32 format;
        u32 comp_swap;
        CompMapping want;
    };
    // The component count and the swap together choose the order, and positions past the count
    // read constant 0. With one component the swap picks which one it is, so swap 1 gives 5. With
    // four, swap 1 exchanges red and blue, swap 2 reverses the order and swap 3 puts alpha first.
    const Case cases[] = {
        {1, 0, {4, 0, 0, 0}},
        {1, 1, {5, 0, 0, 0}},
        {3, 1, {4, 7, 0, 0}},
        {3, 2, {5, 4, 0, 0}},
        {6, 2, {6, 5, 4, 0}},
        {10, 0, {4, 5, 6, 7}},
        {10, 1, {6, 5, 4, 7}},
        {10, 2, {7, 6, 5, 4}},
        {10, 3, {7, 4, 5, 6}},
        // Then the format's own fix-up: 5_6_5 exchanges red and blue, a
        // single 8-bit channel reads alpha as red.
        {16, 0, {6, 5, 4, 0}},
        {1, 3, {4, 0, 0, 0}},
        // A format without components reads the identity.
        {0, 2, {4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        const AmdGpu::ColorBuffer cb = TestDescriptors::CbRegs{}.Format(c.format, 0, c.comp_swap);
        EXPECT_EQ(cb.Swizzle(), c.want) << c.format << " swap " << c.comp_swap;
    }
    // The target's number type is a three-bit field with its own numbering: sRGB is 6 here but 9
    // in an image descriptor, so GetNumberFmt has to translate it rather than cast it.
    const AmdGpu::ColorBuffer srgb = TestDescriptors::CbRegs{}.Format(10, 6);
    EXPECT_EQ(srgb.GetNumberFmt(), NumberFormat::Srgb);
}

TEST(BufferAndSampler, FieldsComeFromTheirBits) {
    const AmdGpu::Buffer buffer{{0x89ABCDEF, 0x12u | (48u << 16), 1000, (1u << 30)}};
    // Unlike an image address this one counts single bytes, so the two parts join without a shift:
    // 0x12 above 0x89ABCDEF.
    EXPECT_EQ(buffer.BaseAddress(), 0x12'89AB'CDEFull);
    EXPECT_EQ(buffer.Stride(), 48u);
    EXPECT_EQ(buffer.NumRecords(), 1000u);
    EXPECT_EQ(buffer.Type(), 1u);

    const AmdGpu::Sampler sampler{{
        2u | (1u << 3) | (6u << 6) | (4u << 9) | (3u << 12) | (5u << 16),
        0x100u | (0x400u << 12),
        0x2000u | (1u << 20) | (2u << 22) | (2u << 26),
        7u | (3u << 30),
    }};
    EXPECT_EQ(sampler.ClampX(), 2u);
    EXPECT_EQ(sampler.ClampY(), 1u);
    EXPECT_EQ(sampler.ClampZ(), 6u);
    EXPECT_EQ(sampler.MaxAnisoRatio(), 4u);
    EXPECT_EQ(sampler.DepthCompareFunc(), 3u);
    EXPECT_EQ(sampler.AnisoThreshold(), 5u);
    EXPECT_EQ(sampler.MinLod(), 0x100u);
    EXPECT_EQ(sampler.MaxLod(), 0x400u);
    // The bias is a 14-bit signed field and 0x2000 is its sign bit alone, so it must be
    // sign-extended: 8192 - 16384 = -8192, in steps of 1/256.
    EXPECT_EQ(sampler.LodBias(), -8192); // the most negative bias, -32.0
    EXPECT_EQ(sampler.XyMagFilter(), 1u);
    EXPECT_EQ(sampler.XyMinFilter(), 2u);
    EXPECT_TRUE(sampler.IsAnisotropic());
    EXPECT_EQ(sampler.MipFilter(), 2u);
    EXPECT_EQ(sampler.BorderColorPtr(), 7u);
    EXPECT_EQ(sampler.BorderColorType(), 3u);
    // The ratio field holds a code and not the ratio itself: code 4 means 16x.
    EXPECT_EQ(sampler.MaxAniso(), 16.0f);
    // Ratios past 16x are no ratio of their own.
    EXPECT_EQ((AmdGpu::Sampler{{7u << 9, 0, 0, 0}}.MaxAniso()), 16.0f);
}

// NameOf answers an unnamed value with an empty string. The formatters never print nothing: a data
// format falls back to its number and an image type to "Unknown", so a log line still shows
// something.
TEST(FormatNames, UnnamedValuesHaveNoName) {
    EXPECT_EQ(AmdGpu::NameOf(AmdGpu::TileMode{27}), "");
    EXPECT_EQ(AmdGpu::NameOf(AmdGpu::TileMode{31}), "DisplayLinearGeneral");
    EXPECT_EQ(AmdGpu::NameOf(DataFormat{15}), "");
    EXPECT_EQ(AmdGpu::NameOf(DataFormat::FormatBc7), "FormatBc7");
    EXPECT_EQ(AmdGpu::NameOf(NumberFormat{8}), "");
    EXPECT_EQ(fmt::format("{}", DataFormat{63}), "63");
    EXPECT_EQ(fmt::format("{}", NumberFormat::SnormNz), "SnormNz");
    EXPECT_EQ(fmt::format("{}", ImageType{5}), "Unknown");
    EXPECT_EQ(fmt::format("{}", ImageType{0}), "Invalid");
    EXPECT_EQ(fmt::format("{}", ImageType::Cube), "Cube");
    // The type field has four bits, so 16 cannot come from a descriptor. It checks that the lookup
    // is bounded for a value cast from elsewhere.
    EXPECT_EQ(fmt::format("{}", ImageType{16}), "Unknown");
}

TEST(FormatTables, EveryFieldValueHasAnEntry) {
    // The data format field has six bits, so 64 entries let any stored value index the table
    // without a range check.
    EXPECT_EQ(AmdGpu::NUM_COMPONENTS.size(), 64u);
    EXPECT_EQ(AmdGpu::NumComponents(DataFormat::Format8_8_8_8), 4u);
    EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat::FormatBc1), 64u);
    // A BC1 block covers 4 x 4 texels, so 64 bits per block come to 4 bits per element.
    EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat::FormatBc1), 4u);
    EXPECT_EQ(AmdGpu::NumBitsPerElement(DataFormat::Format32_32_32), 96u);
    for (const u32 unnamed : {15u, 23u, 31u, 42u, 63u}) {
        EXPECT_EQ(AmdGpu::NumComponents(DataFormat{unnamed}), 0u);
        // The size of an unnamed format is all ones, which cannot be mistaken for a real block
        // size, whereas its component count is simply 0.
        EXPECT_EQ(AmdGpu::NumBitsPerBlock(DataFormat{unnamed}), 0xFFFFFFFFu);
    }
}

TEST(CompMappingTest, ApplyReadsSelectedComponents) {
    const std::array<float, 4> in{0.1f, 0.2f, 0.3f, 0.4f};
    // Selector s from 4 to 7 reads in[s - 4], so 7 gives 0.4 and 6 gives 0.3, while 1 and 0 give
    // the constants. Values are copied and not computed, so comparing floats exactly is sound.
    EXPECT_EQ((CompMapping{7, 6, 1, 0}.Apply(in)), (std::array<float, 4>{0.4f, 0.3f, 1.0f, 0.0f}));
    // Selectors 2 and 3 name nothing: they read zero instead of stopping.
    EXPECT_EQ((CompMapping{2, 3, 4, 5}.Apply(in)), (std::array<float, 4>{0.0f, 0.0f, 0.1f, 0.2f}));
    EXPECT_TRUE(CompMapping{}.IsIdentity());
    // One selector per byte with the first in the lowest, so the identity {4, 5, 6, 7} packs to
    // 0x07060504.
    EXPECT_EQ(CompMapping{}.Word(), 0x07060504u);
    // A single selector that names nothing makes the whole mapping invalid, though the other three
    // are good.
    EXPECT_FALSE((CompMapping{2, 5, 6, 7}.IsValid()));
}

TEST(BankSwizzle, FromTheAddressBitsOfAlternateTiling) {
    // Kept const and copied as TSharp{thin} for each variation below, because the setters change
    // the object they are called on.
    const TSharp thin = TSharp{}
                            .Address(0x1234'5000)
                            .Format(DataFormat::Format8_8_8_8, NumberFormat::Unorm)
                            .Tiling(14)
                            .Type(ImageType::Color2D);
    EXPECT_EQ(AmdGpu::Image(thin).GetBankSwizzle(), 0u) << "no alternate tiling bit";
    // Thin2DThin at 32 bits is macro mode 2: mask 0x1070 of dword 0.
    const u32 dword0 = 0x1234'5000u >> 8;
    // Dword 0 is 0x123450; the mask leaves 0x1050 and the shift by 4 gives 0x105.
    EXPECT_EQ(AmdGpu::Image(TSharp{thin}.AltTile()).GetBankSwizzle(), (dword0 & 0x1070u) >> 4);
    // Not macro-tiled, no format, an invalid tile mode, a 4-bit block format:
    // no swizzle and no stop.
    EXPECT_EQ(AmdGpu::Image(TSharp{thin}.AltTile().Tiling(13)).GetBankSwizzle(), 0u);
    EXPECT_EQ(
        AmdGpu::Image(TSharp{thin}.AltTile().Format(DataFormat::FormatInvalid, NumberFormat::Unorm))
            .GetBankSwizzle(),
        0u);
    EXPECT_EQ(AmdGpu::Image(TSharp{thin}.AltTile().Tiling(28)).GetBankSwizzle(), 0u);
    const AmdGpu::Image bc1 = TSharp{thin}
                                  .AltTile()
                                  .Address(0xFFFF'FF00)
                                  .Format(DataFormat::FormatBc1, NumberFormat::Unorm);
    // The address sets every bit the mask can pass, so the result is 0x1070 >> 4 = 0x107. The
    // shift by 8 binds tighter than the mask.
    EXPECT_EQ(bc1.GetBankSwizzle(), (0xFFFF'FF00u >> 8 & 0x1070u) >> 4);
}

TEST(LiverpoolToVk, SurfaceAndDepthFormats) {
    using Vulkan::LiverpoolToVK::SurfaceFormat;
    EXPECT_EQ(SurfaceFormat(DataFormat::FormatInvalid, NumberFormat::Float),
              vk::Format::eUndefined);
    // A pair without a host format is reported, not fatal.
    EXPECT_EQ(SurfaceFormat(DataFormat::Format10_10_10_2, NumberFormat::Unorm),
              vk::Format::eUndefined);
    // These are the largest values the two fields can hold, so they probe the far corner of the
    // table.
    EXPECT_EQ(SurfaceFormat(DataFormat{63}, NumberFormat{15}), vk::Format::eUndefined);
    EXPECT_EQ(SurfaceFormat(DataFormat::Format16_16_16_16, NumberFormat::SnormNz),
              vk::Format::eR16G16B16A16Snorm);
    EXPECT_EQ(SurfaceFormat(DataFormat::FormatBc7, NumberFormat::Srgb), vk::Format::eBc7SrgbBlock);
    // Every row with a data format is in the dense table.
    u32 rows = 0;
    for (const auto& row : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        // A row with data format 0 describes no guest format, so it is left out of both the
        // comparison and the count.
        if (row.data_format == 0) {
            continue;
        }
        ++rows;
        EXPECT_EQ(SurfaceFormat(DataFormat{row.data_format}, NumberFormat{row.number_format}),
                  row.vk_format);
    }
    // Keeps the loop from passing over an empty or shortened list. Adding or removing a row means
    // changing this number too.
    EXPECT_EQ(rows, 67u);

    using Vulkan::LiverpoolToVK::DepthFormat;
    // The first argument selects the depth format and the second the stencil format. An
    // unsupported value in either one makes the whole pair undefined, as the last two checks show.
    EXPECT_EQ(DepthFormat(3, 1), vk::Format::eD32SfloatS8Uint);
    EXPECT_EQ(DepthFormat(1, 0), vk::Format::eD16Unorm);
    EXPECT_EQ(DepthFormat(2, 0), vk::Format::eUndefined);
    EXPECT_EQ(DepthFormat(1, 2), vk::Format::eUndefined);

    using Vulkan::LiverpoolToVK::PromoteFormatToDepth;
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR16Unorm), vk::Format::eD16Unorm);
    // The number type need not match: a 32-bit integer colour format still becomes float depth.
    // Total width is not enough, though, since the four-channel format below is also 32 bits and
    // is turned down.
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR32Uint), vk::Format::eD32Sfloat);
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR8G8B8A8Unorm), vk::Format::eUndefined);
}

TEST(LiverpoolToVk, SwizzlesAndSamplerFields) {
    namespace L = Vulkan::LiverpoolToVK;
    EXPECT_EQ(L::ComponentMapping(CompMapping{7, 6, 1, 0}),
              (vk::ComponentMapping{vk::ComponentSwizzle::eA, vk::ComponentSwizzle::eB,
                                    vk::ComponentSwizzle::eOne, vk::ComponentSwizzle::eZero}));
    // Selector 3 names nothing and reads zero, in agreement with CompMapping::Apply.
    EXPECT_EQ(L::ComponentSwizzle(CompSwizzle{3}), vk::ComponentSwizzle::eZero);
    EXPECT_EQ(L::ClampMode(3), vk::SamplerAddressMode::eMirrorClampToEdge);
    EXPECT_EQ(L::ClampMode(5), vk::SamplerAddressMode::eMirrorClampToEdge);
    EXPECT_EQ(L::ClampMode(6), vk::SamplerAddressMode::eClampToBorder);
    // Clamp fields are three bits wide, so 9 cannot come from a sampler; the fallback is plain
    // repeat.
    EXPECT_EQ(L::ClampMode(9), vk::SamplerAddressMode::eRepeat);
    EXPECT_EQ(L::Filter(3), vk::Filter::eLinear);
    EXPECT_EQ(L::Filter(2), vk::Filter::eNearest);
    EXPECT_EQ(L::MipFilter(2), vk::SamplerMipmapMode::eLinear);
    EXPECT_EQ(L::MipFilter(1), vk::SamplerMipmapMode::eNearest);
    EXPECT_EQ(L::FilterMode(2), vk::SamplerReductionMode::eMax);
    EXPECT_EQ(L::BorderColor(3), vk::BorderColor::eFloatCustomEXT);
    EXPECT_EQ(L::DepthCompare(5), vk::CompareOp::eNotEqual);
    // Vulkan has eight compare operations, numbered 0 to 7, so 8 is the first value past the end
    // and falls back to never passing.
    EXPECT_EQ(L::CompareOp(8), vk::CompareOp::eNever);
}

} // namespace
