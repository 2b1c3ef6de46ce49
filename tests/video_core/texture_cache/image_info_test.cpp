/*
 * Checks how guest image descriptions become host image and view parameters. ComputeImageSize is
 * tested directly on layouts worked out by hand, then ImageInfo is built from texture descriptors,
 * display buffers and color and depth registers and compared with expected formats, sizes and
 * addresses. Input without a usable layout has to give an inert info. The later tests place one
 * image inside another by guest address and check the layer and level ranges of views. The
 * builders are copied before they are changed, so the cases stay independent.
 */
#include <gtest/gtest.h>

#include "core/libraries/videoout/buffer.h"
#include "descriptor_builders.h"
#include "shader_recompiler/resource.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using AmdGpu::TileMode;
using TestDescriptors::CbRegs;
using TestDescriptors::TSharp;
using VideoCore::ComputeImageSize;
using VideoCore::ImageInfo;
using VideoCore::MipInfo;

// One call of ComputeImageSize with its expected results. The mips in want are in level order,
// each as size in bytes, pitch, height and offset; in fallback, bit i stands for mip i.
struct SizeCase {
    const char* what;
    u32 width, height, depth, mips, layers, bpp, samples;
    bool block, pow2;
    TileMode mode;
    std::vector<MipInfo> want;
    u32 fallback;
};

TEST(ImageSize, LayoutsPerTiling) {
    // The sizes can be checked by hand. For the linear case, 112 x 10 x 4 is 4480 bytes, not a
    // multiple of 256, while 128 x 10 x 4 is 5120, which is 20 x 256. In the macro tiled chain mip
    // 2 is 64 x 64, narrower than the 128 x 64 to which the 16 x 16 case is padded, so mips 2 and
    // 3 fall back and the mask is 0b1100. Its offsets are running sums: 262144 + 65536 = 327680,
    // and 16384 more is 344064.
    const SizeCase cases[] = {
        {"linear 100x10: pitch 112 rows are not slice-aligned, 128 are",
         100,
         10,
         1,
         1,
         1,
         32,
         1,
         false,
         false,
         TileMode::DisplayLinearAligned,
         {{5120, 128, 10, 0}},
         0},
        {"thick 8-bit 8x8: 64 bytes x 4 slices is 256-aligned, the pitch stays",
         8,
         8,
         4,
         1,
         1,
         8,
         1,
         false,
         false,
         TileMode::Thick1DThick,
         {{256, 8, 8, 0}},
         0},
        {"one 4x4 block reports 32 texels of pitch and height",
         4,
         4,
         1,
         1,
         1,
         64,
         1,
         true,
         false,
         TileMode::Thin1DThin,
         {{512, 32, 32, 0}},
         0},
        {"macro mip 0 is padded, never micro-tiled",
         16,
         16,
         1,
         1,
         1,
         32,
         1,
         false,
         false,
         TileMode::Thin2DThin,
         {{32768, 128, 64, 0}},
         0},
        {"macro mips below one macro tile fall back to micro tiles",
         256,
         256,
         1,
         4,
         1,
         32,
         1,
         false,
         false,
         TileMode::Thin2DThin,
         {{262144, 256, 256, 0},
          {65536, 128, 128, 262144},
          {16384, 64, 64, 327680},
          {4096, 32, 32, 344064}},
         0b1100},
        {"four samples quadruple the bytes",
         64,
         64,
         1,
         1,
         1,
         32,
         4,
         false,
         false,
         TileMode::Thin1DThin,
         {{65536, 64, 64, 0}},
         0},
        {"layers multiply every mip",
         64,
         64,
         1,
         2,
         3,
         8,
         1,
         false,
         false,
         TileMode::Thin1DThin,
         {{12288, 64, 64, 0}, {3072, 32, 32, 12288}},
         0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<MipInfo, 16> mips{};
        u32 total = 0;
        // Starts with all bits set, so that an expected mask of 0 passes only if the function
        // writes it.
        u32 fallback = ~0u;
        ASSERT_TRUE(ComputeImageSize(c.width, c.height, c.depth, c.mips, c.layers, c.bpp, c.samples,
                                     c.block, c.pow2, false, c.mode, AmdGpu::GetArrayMode(c.mode),
                                     total, fallback, mips.data()));
        u32 sum = 0;
        // Compares as many mips as the case lists; the entries after them are not looked at.
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(mips[i], c.want[i])
                << "mip " << i << ": " << mips[i].size << " " << mips[i].pitch << " "
                << mips[i].height << " " << mips[i].offset;
            sum += c.want[i].size;
        }
        // The total is exactly the sum of the mips, so nothing is added between or after them.
        EXPECT_EQ(total, sum);
        EXPECT_EQ(fallback, c.fallback);
    }
}

TEST(ImageSize, RefusesWhatHasNoLayout) {
    // Room for 16 levels, which is why the call with 17 levels must be refused: a 17th entry would
    // lie past the end of this array.
    std::array<MipInfo, 16> mips{};
    u32 total = 0, fallback = 0;
    // 16384 x 16384 x 128 bits x 2048 layers is far past 32 bits of bytes.
    EXPECT_FALSE(ComputeImageSize(16384, 16384, 1, 1, 2048, 128, 1, false, false, false,
                                  TileMode::Thin1DThin, ArrayMode::Array1DTiledThin1, total,
                                  fallback, mips.data()));
    EXPECT_FALSE(ComputeImageSize(64, 64, 1, 17, 1, 32, 1, false, false, false,
                                  TileMode::Thin1DThin, ArrayMode::Array1DTiledThin1, total,
                                  fallback, mips.data()));
    // Sixteen samples are refused here, while the four-sample case above is accepted.
    EXPECT_FALSE(ComputeImageSize(64, 64, 1, 1, 1, 32, 16, false, false, false,
                                  TileMode::Thin2DThin, ArrayMode::Array2DTiledThin1, total,
                                  fallback, mips.data()));
    // Linear general has no layout in this function, yet a color target in that mode is still
    // described, as ColorAndDepthRegisters shows.
    EXPECT_FALSE(ComputeImageSize(64, 64, 1, 1, 1, 32, 1, false, false, false,
                                  TileMode::DisplayLinearGeneral, ArrayMode::ArrayLinearGeneral,
                                  total, fallback, mips.data()));
}

// Builds the same block-compressed image twice, through a descriptor and through a direct call,
// and expects identical mips. A change to one path that is not made in the other shows up here.
TEST(ImageSize, PowerOfTwoBlockTablesEqualTheLoop) {
    const Shader::ImageResource desc{};
    for (const DataFormat format : {DataFormat::FormatBc1, DataFormat::FormatBc3}) {
        // Extents run from 1 to 2048, including those smaller than a single 4x4 block.
        for (u32 log2 = 0; log2 < 12; ++log2) {
            const u32 extent = 1u << log2;
            // The last level is inclusive, so Levels(0, log2) describes log2 + 1 mips, the full
            // chain down to 1x1. An extent of 2048 has log2 = 11 and therefore 12 mips, the same
            // count that is passed to the direct call below.
            const ImageInfo info{TSharp{}
                                     .Format(format, NumberFormat::Unorm)
                                     .Extent(extent, extent)
                                     .Levels(0, log2)
                                     .Tiling(13)
                                     .Pow2()
                                     .Swizzle(4, 5, 6, 7)
                                     .Type(ImageType::Color2D),
                                 desc};
            // The comparison means nothing for an inert info, so the test stops here instead.
            ASSERT_FALSE(info.IsInert());
            std::array<MipInfo, 16> mips{};
            u32 total = 0, fallback = 0;
            ASSERT_TRUE(ComputeImageSize(
                extent, extent, 1, log2 + 1, 1, info.num_bits, 1, true, true, false,
                TileMode::Thin1DThin, ArrayMode::Array1DTiledThin1, total, fallback, mips.data()));
            EXPECT_EQ(info.guest_size, total) << extent;
            for (u32 i = 0; i <= log2; ++i) {
                EXPECT_EQ(info.mips_layout[i], mips[i]) << extent << " mip " << i;
            }
        }
    }
}

TEST(ImageInfoFromTexture, LayersTypesAndSamples) {
    const Shader::ImageResource desc{};
    const TSharp base = TestDescriptors::Texture2D(64, 64);
    // For a cube the depth counts whole cubes, so 1 gives six layers, and the image itself is kept
    // as a plain 2D type.
    const ImageInfo cube{TSharp{base}.Type(ImageType::Cube).Extent(64, 64, 1), desc};
    EXPECT_EQ(cube.resources.layers, 6u);
    EXPECT_EQ(cube.type, ImageType::Color2D);
    // Three cubes are 18 layers, and the power-of-two flag rounds that up to 32.
    const ImageInfo padded{TSharp{base}.Type(ImageType::Cube).Extent(64, 64, 3).Pow2(), desc};
    EXPECT_EQ(padded.resources.layers, 32u);
    const ImageInfo array1d{TSharp{base}.Type(ImageType::Color1DArray).Extent(64, 1, 4), desc};
    EXPECT_EQ(array1d.type, ImageType::Color1D);
    EXPECT_EQ(array1d.resources.layers, 4u);
    // A volume keeps its depth as depth and has one layer, unlike the array and cube types above,
    // whose depth becomes layers.
    const ImageInfo volume{TSharp{base}.Type(ImageType::Color3D).Extent(16, 16, 8), desc};
    EXPECT_TRUE(volume.props.is_volume);
    EXPECT_EQ(volume.size.depth, 8u);
    EXPECT_EQ(volume.resources.layers, 1u);
    // For a multisampled type the last level holds the log2 of the sample count: 2 means 1 << 2 =
    // 4 samples, with a single level. The size is 64 x 64 texels x 4 bytes x 4 samples = 65536.
    const ImageInfo msaa{TSharp{base}.Type(ImageType::Color2DMsaa).Levels(0, 2), desc};
    EXPECT_EQ(msaa.num_samples, 4u);
    EXPECT_EQ(msaa.resources.levels, 1u);
    EXPECT_EQ(msaa.guest_size, 64u * 64 * 4 * 4);

    // The same 32-bit float data becomes a depth format because the shader resource asks for
    // depth; the descriptor itself does not say so.
    Shader::ImageResource depth{};
    depth.is_depth = true;
    const ImageInfo promoted{TSharp{base}.Format(DataFormat::Format32, NumberFormat::Float), depth};
    EXPECT_EQ(promoted.pixel_format, vk::Format::eD32Sfloat);
    EXPECT_TRUE(promoted.props.is_depth);
}

TEST(ImageInfoFromTexture, UnusableDescriptorsAreInert) {
    const Shader::ImageResource desc{};
    const TSharp base = TestDescriptors::Texture2D(64, 64);
    struct Case {
        const char* what;
        AmdGpu::Image image;
    };
    // Each entry breaks one rule. A 4x4 extent has three levels (4, 2, 1), but a last level of 5
    // asks for six. A last level of 15 on a multisampled type means 1 << 15 = 32768 samples. The
    // 8192 cubes are 49152 layers, rounded up to 65536, which would be stored as 0 in 16 bits. The
    // 4 GiB case has 2^28 texels x 16 bytes x 64 layers, or 2^38 bytes.
    const Case cases[] = {
        {"tile mode 27", TSharp{base}.Tiling(27)},
        {"no host format", TSharp{base}.Format(DataFormat::FormatGB_GR, NumberFormat::Unorm)},
        {"unnamed format", TSharp{base}.Format(DataFormat{23}, NumberFormat{8})},
        {"more levels than a 4x4 extent has", TSharp{base}.Extent(4, 4).Levels(0, 5)},
        {"32768 samples", TSharp{base}.Type(ImageType::Color2DMsaa).Levels(0, 15)},
        {"65536 layers in a 16-bit count",
         TSharp{base}.Type(ImageType::Cube).Extent(64, 64, 8192).Pow2()},
        {"more than 4 GiB", TSharp{base}
                                .Format(DataFormat::Format32_32_32_32, NumberFormat::Float)
                                .Extent(16384, 16384, 1)
                                .Type(ImageType::Color2DArray)
                                .Extent(16384, 16384, 64)},
        {"linear general", TSharp{base}.Tiling(31)},
        {"not an image", TSharp{base}.Type(ImageType{2})},
    };
    for (const Case& c : cases) {
        const ImageInfo info{c.image, desc};
        EXPECT_TRUE(info.IsInert()) << c.what;
        // An inert info still reports one level, but no guest bytes.
        EXPECT_EQ(info.guest_size, 0u) << c.what;
        EXPECT_EQ(info.resources.levels, 1u) << c.what;
    }
}

TEST(ImageInfoFromDisplayBuffer, FormatsAndTiling) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib.width = 1000;
    group.attrib.height = 20;
    group.attrib.pixel_format = Libraries::VideoOut::PixelFormat::A2R10G10B10;
    // Mode 2 is linear with the width of 1000 padded to a pitch of 1024. Mode 1 below keeps the
    // pitch at 1000, and mode 0 is tiled. The one group is changed step by step, so the order of
    // these assignments matters.
    group.attrib.tiling_mode = 2;
    const ImageInfo linear{group, 0x4000'0000};
    EXPECT_EQ(linear.pixel_format, vk::Format::eA2B10G10R10UnormPack32);
    EXPECT_FALSE(linear.props.is_tiled);
    EXPECT_EQ(linear.pitch, 1024u);
    EXPECT_EQ(linear.tile_mode, TileMode::DisplayLinearAligned);
    group.attrib.tiling_mode = 1;
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as the end of a macro argument.
    EXPECT_EQ((ImageInfo{group, 0}.pitch), 1000u);
    group.attrib.tiling_mode = 0;
    group.attrib.pixel_format = Libraries::VideoOut::PixelFormat::A8B8G8R8Srgb;
    const ImageInfo tiled{group, 0};
    EXPECT_TRUE(tiled.props.is_tiled);
    EXPECT_EQ(tiled.tile_mode, TileMode::Display2DThin);
    EXPECT_EQ(tiled.pixel_format, vk::Format::eR8G8B8A8Srgb);
    // A lower bound, since tiling can pad the height of 20 further.
    EXPECT_GE(tiled.guest_size, 1024u * 20 * 4);
    group.attrib.pixel_format = Libraries::VideoOut::PixelFormat{0x12345};
    EXPECT_TRUE((ImageInfo{group, 0}.IsInert()));
}

TEST(ImageInfoFromTargets, ColorAndDepthRegisters) {
    const AmdGpu::ColorBuffer tiled =
        CbRegs{}.Address(0x8000'0000).Pitch(256).SlicePixels(256 * 128).Format(10, 0).TileMode(14);
    // The hint packs the width into the low 16 bits and the height into the high 16. It changes
    // the reported size to 200 x 100, but the memory layout still follows the registers: 256 x 128
    // x 4 = 131072 bytes.
    const ImageInfo hinted{tiled, AmdGpu::CbDbExtent{200u | (100u << 16)}};
    EXPECT_EQ(hinted.size.width, 200u);
    EXPECT_EQ(hinted.size.height, 100u);
    EXPECT_EQ(hinted.mips_layout[0].height, 128u) << "the register height";
    EXPECT_EQ(hinted.mips_layout[0].pitch, 256u);
    EXPECT_EQ(hinted.guest_size, 256u * 128 * 4);
    EXPECT_EQ(hinted.pixel_format, vk::Format::eR8G8B8A8Unorm);

    // In linear general mode the first slice acts as a byte offset into the surface, so 0x34 is
    // added to the base address. With no hint the height is that of the registers, 256 x 128
    // pixels / 256 = 128.
    const AmdGpu::ColorBuffer general = CbRegs{tiled}.LinearGeneral().Slices(0x34, 0);
    const ImageInfo linear{general, {}};
    EXPECT_EQ(linear.tile_mode, TileMode::DisplayLinearGeneral);
    EXPECT_EQ(linear.guest_address, 0x8000'0034u);
    EXPECT_EQ(linear.size.height, 128u);

    // A linear target without a format has no element size to divide by.
    const AmdGpu::ColorBuffer invalid = CbRegs{tiled}.Format(0, 0).TileMode(8);
    EXPECT_TRUE((ImageInfo{invalid, {}}.IsInert()));
    EXPECT_TRUE((ImageInfo{CbRegs{tiled}.TileMode(29), {}}.IsInert()));
    EXPECT_TRUE((ImageInfo{CbRegs{tiled}.Format(20, 0), {}}.IsInert()));

    AmdGpu::DepthBuffer depth{};
    // The low two bits hold the format, where 3 gives 32-bit float depth, and the two bits above
    // them the log2 of the samples, so 2 means four samples.
    depth.z_info = 3u | (2u << 2) | (4u << 20) | (1u << 29);
    depth.stencil_info = 1;
    // The base registers count 256-byte units, and the info uses the write base: 0x200 becomes
    // 0x20000. The read base differs on purpose, so that a mix-up would be noticed.
    depth.z_read_base = 0x100;
    depth.z_write_base = 0x200;
    depth.stencil_write_base = 0x300;
    // The size is stored in units of 8 pixels minus one, so 64 x 32 is 7 and 3. The slice is
    // stored as a count of 8x8 tiles minus one, here 2048 / 64 - 1 = 31.
    depth.depth_size = (64 / 8 - 1) | ((32 / 8 - 1) << 11);
    depth.depth_slice = 64 * 32 / 64 - 1;
    const ImageInfo target{depth, 2, 0x9000, {}, true};
    EXPECT_EQ(target.pixel_format, vk::Format::eD32SfloatS8Uint);
    EXPECT_TRUE(target.props.is_depth && target.props.has_stencil);
    EXPECT_EQ(target.num_samples, 4u);
    EXPECT_EQ(target.guest_address, 0x20000u);
    EXPECT_EQ(target.stencil_addr, 0x30000u);
    EXPECT_EQ(target.htile_addr, 0x9000u);
    // Two slices x 64 x 32 pixels x 4 bytes x 4 samples = 65536. Stencil takes one byte per
    // sample, a quarter of that, and is not included in guest_size.
    EXPECT_EQ(target.guest_size, 2u * 64 * 32 * 4 * 4);
    EXPECT_EQ(target.stencil_size, target.guest_size / 4);
    EXPECT_EQ(target.mips_layout[0], (MipInfo{target.guest_size, 64, 32, 0}));
    // Clears the format bits and leaves the rest of z_info alone; the next step then sets format 2
    // on the same registers.
    depth.z_info &= ~3u;
    EXPECT_TRUE((ImageInfo{depth, 1, 0, {}, false}.IsInert())) << "no depth plane";
    depth.z_info |= 2u;
    EXPECT_TRUE((ImageInfo{depth, 1, 0, {}, false}.IsInert())) << "unknown z format";
}

TEST(ImageInfoMatching, MipOfAndSliceOf) {
    const Shader::ImageResource desc{};
    const ImageInfo parent{TestDescriptors::Texture2D(256, 256).Levels(0, 2).Tiling(13), desc};
    ASSERT_EQ(parent.resources.levels, 3u);
    // Taken from the parent's own layout, so the candidate begins exactly at mip 1.
    const u64 mip1 = parent.guest_address + parent.mips_layout[1].offset;
    const ImageInfo candidate{TestDescriptors::Texture2D(128, 128).Address(mip1).Tiling(13), desc};
    // The result is the level in the parent: 256 >> 1 = 128 matches the candidate's extent. The
    // two candidates below start at the same address but are refused, one for having two levels
    // and the other for being 64 x 64.
    EXPECT_EQ(candidate.MipOf(parent, false), 1);
    const ImageInfo two_levels{
        TestDescriptors::Texture2D(128, 128).Address(mip1).Tiling(13).Levels(0, 1), desc};
    EXPECT_EQ(two_levels.MipOf(parent, false), -1);
    const ImageInfo wrong_size{TestDescriptors::Texture2D(64, 64).Address(mip1).Tiling(13), desc};
    EXPECT_EQ(wrong_size.MipOf(parent, false), -1);

    const ImageInfo array{
        TestDescriptors::Texture2D(64, 64).Type(ImageType::Color2DArray).Extent(64, 64, 4), desc};
    // The size of a mip covers its four layers, so one slice is a quarter of it.
    const u32 slice = array.mips_layout[0].size / 4;
    const ImageInfo layer2{
        TestDescriptors::Texture2D(64, 64).Address(array.guest_address + 2 * slice), desc};
    EXPECT_EQ(layer2.SliceOf(array, 0, false), 2);
    // One and a half slices into the array is no layer boundary, so this must give -1 and not be
    // rounded down to layer 1.
    const ImageInfo between{
        TestDescriptors::Texture2D(64, 64).Address(array.guest_address + slice + slice / 2), desc};
    EXPECT_EQ(between.SliceOf(array, 0, false), -1);
    // The image that matched as layer 2 is refused once the second argument is 20 instead of 0.
    EXPECT_EQ(layer2.SliceOf(array, 20, false), -1);
}

} // namespace

namespace {

using VideoCore::ImageViewInfo;

TEST(ImageViewInfoFromDescriptors, RangesAndTypes) {
    Shader::ImageResource array_desc{};
    array_desc.is_array = true;
    // The layer range is inclusive, so 2 to 5 is 5 - 2 + 1 = 4 layers.
    const TSharp array = TestDescriptors::Texture2D(16, 16)
                             .Type(ImageType::Color2DArray)
                             .Extent(16, 16, 8)
                             .Layers(2, 5);
    const ImageViewInfo as_array{array, array_desc};
    EXPECT_EQ(as_array.type, ImageType::Color2DArray);
    EXPECT_EQ(as_array.range.base.layer, 2u);
    EXPECT_EQ(as_array.range.extent.layers, 4u);
    // The same descriptor read by a shader that does not declare an array: the view starts at the
    // same layer but is cut to one.
    const ImageViewInfo as_flat{array, {}};
    EXPECT_EQ(as_flat.type, ImageType::Color2D);
    EXPECT_EQ(as_flat.range.base.layer, 2u);
    EXPECT_EQ(as_flat.range.extent.layers, 1u);

    // A last level before the first gives one level, not a wrapped count.
    const ImageViewInfo backwards{TestDescriptors::Texture2D(16, 16).Levels(3, 1), {}};
    EXPECT_EQ(backwards.range.base.level, 3u);
    EXPECT_EQ(backwards.range.extent.levels, 1u);

    // Layers 0 to 11 are twelve, two cubes of six faces. The type stays Cube here and turns into a
    // 2D array when converted for Vulkan.
    const ImageViewInfo cube{
        TestDescriptors::Texture2D(16, 16).Type(ImageType::Cube).Extent(16, 16, 2).Layers(0, 11),
        {}};
    EXPECT_EQ(cube.type, ImageType::Cube);
    EXPECT_EQ(cube.range.extent.layers, 12u);
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Cube), vk::ImageViewType::e2DArray);
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color2DMsaaArray),
              vk::ImageViewType::e2DArray);
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color1D), vk::ImageViewType::e2D);
    // The order of the arguments matters: 3D against 2D is refused, while a 2D array against 3D is
    // accepted.
    EXPECT_FALSE(VideoCore::IsViewTypeCompatible(ImageType::Color3D, ImageType::Color2D));
    EXPECT_TRUE(VideoCore::IsViewTypeCompatible(ImageType::Color2DArray, ImageType::Color3D));

    Shader::ImageResource depth{};
    depth.is_depth = true;
    const ImageViewInfo promoted{
        TestDescriptors::Texture2D(16, 16).Format(DataFormat::Format16, NumberFormat::Unorm),
        depth};
    EXPECT_EQ(promoted.format, vk::Format::eD16Unorm);
    // A type that is not an image leaves the format undefined, which is what marks such a view.
    const ImageViewInfo not_image{TestDescriptors::Texture2D(16, 16).Type(ImageType{3}), {}};
    EXPECT_EQ(not_image.format, vk::Format::eUndefined);

    // A color target has no shader resource to declare an array, so the type follows the slice
    // count: four layers make it an array, and the single layer below stays plain 2D.
    const ImageViewInfo target{AmdGpu::ColorBuffer(CbRegs{}.Format(10, 0).Slices(2, 5))};
    EXPECT_EQ(target.type, ImageType::Color2DArray);
    EXPECT_EQ(target.range.base.layer, 2u);
    EXPECT_EQ(target.range.extent.layers, 4u);
    // A last slice before the first is one layer, not 65535.
    const ImageViewInfo reversed{AmdGpu::ColorBuffer(CbRegs{}.Format(10, 0).Slices(5, 2))};
    EXPECT_EQ(reversed.range.extent.layers, 1u);
    EXPECT_EQ(reversed.type, ImageType::Color2D);
}

} // namespace
