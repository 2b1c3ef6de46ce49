/*
 * Builds host images from guest descriptors and checks their views, barriers and sampling on a
 * Vulkan device. Tests that compare texels take one path: MakeImage creates the image, Upload
 * fills a mip through a staging buffer, FindView gives a view, and Sample runs a compute shader
 * that writes what it read into a buffer the CPU then copies back. The other tests stop earlier
 * and compare usage flags, view records or the barriers an image asks for. They share the
 * fixture's scheduler, runtime and view slots, and Upload and Sample wait for the GPU before their
 * local buffers are destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <vulkan/vulkan_format_traits.hpp>

#include "../vulkan/vk_test_device.h"
#include "compute_reader.h"
#include "descriptor_builders.h"
#include "host_shaders/sample_comp.h"
#include "host_shaders/sample_sint_comp.h"
#include "host_shaders/sample_uint_comp.h"
#include "runtime/memory.h"
#include "shader_recompiler/resource.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/liverpool_to_vk_formats.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/sampler.h"

namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using TestDescriptors::TSharp;
using VideoCore::Buffer;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::ImageViewInfo;
using VideoCore::MemoryType;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// Goes to the shader and comes back as one block of bytes: 64 bytes of coordinates, then 64 bytes
// of results. The order and sizes must therefore match what the sampling shaders declare. Results
// are raw 32-bit words, so a float result needs a bit_cast before it is compared.
struct Samples {
    std::array<float, 4> coordinates[4];
    std::array<u32, 4> results[4];
};

struct ImageFixture : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    // Members are built top down: the scheduler takes the instance and the runtime takes the
    // scheduler, so this order has to stay.
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    Common::SlotVector<VideoCore::ImageView> views{Common::SlotVectorHeap{256}};

    // The body runs before the members are destroyed, so recorded GPU work ends while the runtime
    // and the view slots still exist.
    ~ImageFixture() override { scheduler.Finish(); }

    // The image is handed pointers to the fixture's runtime and view slots, so it must not outlive
    // the fixture.
    Image MakeImage(const AmdGpu::Image& sharp, const Shader::ImageResource& desc = {}) {
        return Image{instance, &runtime, &views, ImageInfo{sharp, desc}};
    }

    // Samples the view at four places (x, y, lod) with the sampler.
    Samples Sample(Image& image, vk::ImageView view, vk::Sampler sampler,
                   const std::array<std::array<float, 4>, 4>& coordinates, vk::Format format) {
        // Vulkan wants the shader's sampled type to agree with the view's numeric format, so the
        // first component picks the shader. UINT and SINT have their own; the rest, such as UNORM,
        // SRGB and SFLOAT, are read as floats.
        const std::string kind = vk::componentNumericFormat(format, 0);
        const std::span<const u32> code =
            kind == "UINT"   ? std::span<const u32>{HostShaders::SAMPLE_UINT_COMP}
            : kind == "SINT" ? std::span<const u32>{HostShaders::SAMPLE_SINT_COMP}
                             : std::span<const u32>{HostShaders::SAMPLE_COMP};
        TestGpu::ComputeReader reader{instance, code, vk::DescriptorType::eCombinedImageSampler};
        Buffer io{instance, 0, sizeof(Samples), MemoryType::HostCached, "samples"};
        Samples samples{};
        std::copy(coordinates.begin(), coordinates.end(), samples.coordinates);
        std::memcpy(io.Mapped().data(), &samples, sizeof(samples));
        // The layout change has to be recorded ahead of the dispatch that reads the image, hence
        // the flush here when Transit reports true.
        if (runtime.Transit(&image, vk::ImageLayout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                            Access::eShaderRead)) {
            runtime.FlushBarriers();
        }
        reader.Record(scheduler, view, sampler, io.Handle(), sizeof(Samples), 1, 1);
        // Waits for the shader's writes before the copy below reads them, and keeps the reader and
        // the buffer alive until the GPU is done with them.
        scheduler.Finish();
        std::memcpy(&samples, io.Mapped().data(), sizeof(samples));
        return samples;
    }

    // Fills layer 0 of one mip of a colour image. The size is not compared with the mip's extent,
    // so the caller must pass at least as many bytes as the copy reads; more is fine. The staging
    // buffer is never smaller than 16 bytes.
    void Upload(Image& image, const void* bytes, u64 size, u32 mip = 0) {
        Buffer staging{instance, 0, std::max<u64>(size, 16), MemoryType::HostUncached};
        std::memcpy(staging.Mapped().data(), bytes, size);
        // Halves per mip and stops at 1: a 4 wide image has width 2 at mip 1, and still 1 at mip
        // 3, where the shift alone gives 0.
        const u32 w = std::max(1u, image.info.size.width >> mip);
        const u32 h = std::max(1u, image.info.size.height >> mip);
        // A row length and image height of zero tell Vulkan that the texels are tightly packed.
        const vk::BufferImageCopy copy{
            0,  0,
            0,  vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, mip, 0, 1},
            {}, vk::Extent3D{w, h, 1}};
        runtime.UploadImage(&image, &staging, {&copy, 1});
        scheduler.Finish();
    }
};

// Nearest filtering also suits integer formats, which cannot be filtered linearly, and returns
// texels unblended. The lod range is left at zero, so this sampler reads only the view's first
// level.
vk::UniqueSampler NearestSampler(vk::Device device) {
    const vk::SamplerCreateInfo info{{},
                                     vk::Filter::eNearest,
                                     vk::Filter::eNearest,
                                     vk::SamplerMipmapMode::eNearest,
                                     vk::SamplerAddressMode::eClampToEdge,
                                     vk::SamplerAddressMode::eClampToEdge,
                                     vk::SamplerAddressMode::eClampToEdge};
    return Vulkan::Check(device.createSamplerUnique(info));
}

// Every host format the guest formats map to gives an image, a view and a
// sampled read (zeros read as zero); the validation run checks each step.
TEST_F(ImageFixture, EverySurfaceFormatIsSampled) {
    const vk::UniqueSampler sampler = NearestSampler(instance.GetDevice());
    // Enough for the widest texel: 8 x 8 texels of 16 bytes take 1024 bytes.
    const std::vector<u8> zeros(4096);
    u32 formats = 0;
    for (const auto& row : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        if (row.vk_format == vk::Format::eUndefined) {
            continue;
        }
        ++formats;
        // Names the host format in a failure message, since the assertions below are the same for
        // each row.
        SCOPED_TRACE(vk::to_string(row.vk_format));
        const AmdGpu::Image sharp = TestDescriptors::Texture2D(8, 8).Format(
            DataFormat{row.data_format}, NumberFormat{row.number_format});
        Image image = MakeImage(sharp);
        ASSERT_NE(image.GetImage(), vk::Image{});
        Upload(image, zeros.data(), zeros.size());
        VideoCore::ImageView& view = image.FindView(ImageViewInfo{sharp, {}});
        ASSERT_NE(view.Handle(), vk::ImageView{});
        // The view's format: the guest's number format fix-ups may have chosen
        // another row.
        const Samples samples =
            Sample(image, view.Handle(), *sampler, {{{0.5f, 0.5f, 0, 0}, {0.1f, 0.9f, 0, 0}}},
                   view.info.format);
        // Zero has the same bits as a float and as an integer, so one comparison serves the three
        // shaders. Only the first component is compared, because an alpha that the format lacks
        // reads as one.
        EXPECT_EQ(samples.results[0][0], 0u);
        EXPECT_EQ(samples.results[1][0], 0u);
    }
    // Counts table rows that have a host format, not distinct formats, so adding or removing such
    // a row changes this number.
    EXPECT_EQ(formats, 67u);
}

TEST_F(ImageFixture, UsageFollowsFormatAndSamples) {
    // A one-dimensional guest texture is backed by a 2D host image.
    const Image one_d = MakeImage(TestDescriptors::Texture2D(64, 1).Type(ImageType::Color1D));
    EXPECT_EQ(one_d.backing->CreateInfo().imageType, vk::ImageType::e2D);

    // For a multisampled T# the last level holds the base-two logarithm of the sample count, not a
    // mip: 2 gives 1 << 2 = 4 samples.
    const Image msaa =
        MakeImage(TestDescriptors::Texture2D(16, 16).Type(ImageType::Color2DMsaa).Levels(0, 2));
    EXPECT_EQ(msaa.backing->VkSamples(), vk::SampleCountFlagBits::e4);
    // Storage usage on a multisampled image is valid only with this device feature, so the
    // expected value follows the device.
    EXPECT_EQ(static_cast<bool>(msaa.usage_flags & vk::ImageUsageFlagBits::eStorage),
              static_cast<bool>(instance.GetFeatures().shaderStorageImageMultisample));

    const Image bc = MakeImage(
        TestDescriptors::Texture2D(16, 16).Format(DataFormat::FormatBc3, NumberFormat::Unorm));
    EXPECT_TRUE(bc.usage_flags & vk::ImageUsageFlagBits::eSampled);
    // Compared for equality, so a block-compressed image must offer neither storage nor attachment
    // features.
    EXPECT_EQ(bc.format_features, vk::FormatFeatureFlagBits2::eTransferSrc |
                                      vk::FormatFeatureFlagBits2::eTransferDst |
                                      vk::FormatFeatureFlagBits2::eSampledImage);
    // Ids are handed out in creation order: one_d, msaa, bc. Creating another image between them
    // would break the difference of 2.
    EXPECT_EQ(bc.uid, one_d.uid + 2);

    // An inert description makes an image without a Vulkan image, whose
    // views have no handle either.
    Image inert = MakeImage(TestDescriptors::Texture2D(16, 16).Tiling(28));
    EXPECT_EQ(inert.GetImage(), vk::Image{});
    EXPECT_EQ(inert.uid, 0u);
    EXPECT_EQ(inert.FindView(ImageViewInfo{}).Handle(), vk::ImageView{});
}

TEST_F(ImageFixture, FindViewKeepsOneViewPerDescription) {
    const AmdGpu::Image sharp = TestDescriptors::Texture2D(32, 32).Levels(0, 2);
    Image image = MakeImage(sharp);
    const ImageViewInfo info{sharp, {}};
    VideoCore::ImageView& first = image.FindView(info);
    // FindView returns a reference, so equal addresses mean the same stored view and not just an
    // equal one.
    EXPECT_EQ(&image.FindView(info), &first);
    ImageViewInfo other = info;
    other.range.base.level = 1;
    VideoCore::ImageView& second = image.FindView(other);
    EXPECT_NE(&second, &first);
    EXPECT_EQ(image.backing->view_infos.size(), 2u);
    // Looked up again after the second view was added, to show that the first neither moved nor
    // was replaced.
    EXPECT_EQ(&image.FindView(info), &first);
}

TEST_F(ImageFixture, ViewsOfDepthSrgbStorageAndOutOfRange) {
    Shader::ImageResource depth{};
    depth.is_depth = true;
    const AmdGpu::Image depth_sharp =
        TestDescriptors::Texture2D(16, 16).Format(DataFormat::Format32, NumberFormat::Float);
    Image depth_image = MakeImage(depth_sharp, depth);
    ASSERT_EQ(depth_image.aspect_mask, vk::ImageAspectFlagBits::eDepth);
    ImageViewInfo as_color{};
    as_color.format = vk::Format::eR32Sfloat;
    // The request for a colour format is overridden, since Vulkan does not allow a colour view of
    // a depth image.
    EXPECT_EQ(depth_image.FindView(as_color).info.format, vk::Format::eD32Sfloat);

    Shader::ImageResource written{};
    written.is_written = true;
    const AmdGpu::Image srgb = TestDescriptors::Texture2D(16, 16)
                                   .Format(DataFormat::Format8_8_8_8, NumberFormat::Srgb)
                                   .Swizzle(6, 5, 4, 7);
    Image srgb_image = MakeImage(srgb);
    const ImageViewInfo storage{srgb, written};
    // Vulkan requires the identity mapping for storage image views, so the T#'s swizzle is dropped
    // once the resource is written.
    EXPECT_TRUE(storage.mapping.IsIdentity());
    // The view of the sRGB image falls back to the UNORM format of the same layout for storage
    // use.
    EXPECT_EQ(srgb_image.FindView(storage, false).info.format, vk::Format::eR8G8B8A8Unorm);

    // Mips 3 and 4 of a two-mip image: reported once, clamped to mip 1.
    Image two_mips = MakeImage(TestDescriptors::Texture2D(32, 32).Levels(0, 1));
    ImageViewInfo beyond{};
    // Base level 3 and layer 0, then an extent of 2 levels and 1 layer; the logged message shows
    // the same numbers.
    beyond.range = {{3, 0}, {2, 1}};
    testing::internal::CaptureStderr();
    const VideoCore::ImageView& clamped = two_mips.FindView(beyond);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("fhmox: view out of image range: 0x1000000000 mips 3+2 layers 0+1 of 2/1"),
              std::string::npos)
        << log;
    // The base 3 is cut to the last mip, 1, which leaves 2 - 1 = 1 level of the 2 requested.
    EXPECT_EQ(clamped.info.range.base.level, 1u);
    EXPECT_EQ(clamped.info.range.extent.levels, 1u);
    EXPECT_NE(clamped.Handle(), vk::ImageView{});
}

// A view's range comes from the guest's T#, which may ask for more than the
// cached image has; unclamped (the view clamp off, or a range taken before
// the view) it moves only the part inside the image, and nothing when no
// part is inside.
TEST_F(ImageFixture, TransitionsOfRangesPastTheImageMoveOnlyThePartInside) {
    Shader::ImageResource arrayed{};
    arrayed.is_array = true;
    const auto array = [](u32 depth) {
        return TestDescriptors::Texture2D(32, 32)
            .Type(ImageType::Color2DArray)
            .Extent(32, 32, depth);
    };
    // The expected subresource range of one barrier: first mip and mip count, then first layer and
    // layer count.
    struct Barrier {
        u32 mip, mips, layer, layers;
    };
    struct Case {
        const char* what;
        AmdGpu::Image view;
        std::vector<Barrier> barriers;
        // Of the next whole transition: what was left alone still moves.
        std::size_t rest;
    };
    // Also stands for the layers below, as VK_REMAINING_ARRAY_LAYERS has the same value.
    const u32 all = VK_REMAINING_MIP_LEVELS;
    // In the second case mips 1-4 meet a two-mip, two-layer image, so only mip 1 moves, with one
    // barrier for each layer. Mip 0 of both layers is left, which makes the rest 2. When nothing
    // is inside, the image keeps one uniform state and the rest is a single barrier.
    const Case cases[] = {
        {"mips 3-4 of 2", array(2).Levels(3, 4).Layers(0, 1), {}, 1},
        {"mips 1-4 of 2", array(2).Levels(1, 4).Layers(0, 1), {{1, 1, 0, 1}, {1, 1, 1, 1}}, 2},
        {"layers 1-7 of 2", array(8).Levels(0, 1).Layers(1, 7), {{0, 1, 1, 1}, {1, 1, 1, 1}}, 2},
        {"layers 4-7 of 2", array(8).Levels(0, 1).Layers(4, 7), {}, 1},
        {"everything and more", array(6).Levels(0, 3).Layers(0, 5), {{0, all, 0, all}}, 0},
    };
    for (const Case& c : cases) {
        // A new image for each case, because GetBarriers updates the state the image tracks and
        // would carry over into the next case.
        Image image = MakeImage(array(2).Levels(0, 1).Layers(0, 1), arrayed);
        ASSERT_EQ(image.info.resources.levels, 2u);
        ASSERT_EQ(image.info.resources.layers, 2u);
        // The range is taken straight from the T# and does not pass through FindView, so nothing
        // has clamped it yet.
        const ImageViewInfo view{c.view, arrayed};
        Image::Barriers barriers;
        image.GetBarriers(barriers, vk::ImageLayout::eShaderReadOnlyOptimal, Access::eShaderRead,
                          Stage::eFragmentShader, view.range);
        // Stops the test on a mismatch, as the loop indexes both lists with the same i.
        ASSERT_EQ(barriers.size(), c.barriers.size()) << c.what;
        for (std::size_t i = 0; i < barriers.size(); ++i) {
            const vk::ImageSubresourceRange& got = barriers[i].subresourceRange;
            const Barrier& want = c.barriers[i];
            EXPECT_EQ(got.baseMipLevel, want.mip) << c.what;
            EXPECT_EQ(got.levelCount, want.mips) << c.what;
            EXPECT_EQ(got.baseArrayLayer, want.layer) << c.what;
            EXPECT_EQ(got.layerCount, want.layers) << c.what;
        }
        Image::Barriers rest;
        // Asks for the same layout, access and stage over the whole image, so parts already moved
        // give no barrier.
        image.GetBarriers(rest, vk::ImageLayout::eShaderReadOnlyOptimal, Access::eShaderRead,
                          Stage::eFragmentShader);
        EXPECT_EQ(rest.size(), c.rest) << c.what;
    }
}

// A custom border colour comes from guest memory mapped through the runtime
// and shows outside [0, 1]; a -32 level bias is clamped to the device's
// limit, so the validation run sees no bad sampler.
TEST_F(ImageFixture, SamplerBorderColourAndBias) {
    runtime_memory_reserve();
    void* table = nullptr;
    ASSERT_EQ(sceKernelMapFlexibleMemory(&table, 0x4000, 3, 0), 0);
    const u64 base = reinterpret_cast<u64>(table);
    const std::array<float, 4> colour{0.25f, 0.5f, 0.75f, 1.0f};
    // Entries are four floats, 16 bytes, so this fills entry 2, the index the sampler below
    // selects.
    std::memcpy(static_cast<u8*>(table) + 2 * 16, colour.data(), sizeof(colour));

    Image image = MakeImage(TestDescriptors::Texture2D(4, 4)
                                .Format(DataFormat::Format32_32_32_32, NumberFormat::Float)
                                .Levels(0, 1));
    // Level 0 is all zeros and level 1 all ones, so a sampled value tells which level was read.
    const std::array<float, 4> level0[16]{};
    Upload(image, level0, sizeof(level0));
    std::array<float, 4> level1[4];
    std::fill(std::begin(level1), std::end(level1), std::array<float, 4>{1, 1, 1, 1});
    Upload(image, level1, sizeof(level1), 1);
    const VideoCore::ImageView& view =
        image.FindView(ImageViewInfo{TestDescriptors::Texture2D(4, 4)
                                         .Format(DataFormat::Format32_32_32_32, NumberFormat::Float)
                                         .Levels(0, 1),
                                     {}});

    // Clamp to border (6) on x and y, custom colour 2 of the table, a bias
    // of -32.
    const AmdGpu::Sampler sharp{{6u | (6u << 3), 0x0u | (0xFFFu << 12), 0x2000u, 2u | (3u << 30)}};
    // The border colour buffer takes its address in units of 256 bytes, hence the shift.
    const VideoCore::Sampler sampler{instance, sharp, AmdGpu::BorderColorBuffer{base >> 8}, false,
                                     0.0f};
    // The first place lies outside the image and reads the border; the others lie inside. At lod
    // 17 a bias of -16 gives level 1, whereas an unclamped -32 would give -15 and read level 0.
    const Samples samples = Sample(
        image, view.Handle(), sampler.Handle(),
        {{{-0.5f, -0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 17, 0}, {0.5f, 0.5f, 16, 0}}},
        vk::Format::eR32G32B32A32Sfloat);
    for (u32 c = 0; c < 4; ++c) {
        // Exact comparison works because these colours have exact binary forms and nearest
        // filtering does not blend them.
        EXPECT_EQ(std::bit_cast<float>(samples.results[0][c]), colour[c]) << "border " << c;
        EXPECT_EQ(std::bit_cast<float>(samples.results[1][c]), 0.0f) << "inside " << c;
        EXPECT_EQ(std::bit_cast<float>(samples.results[2][c]), 1.0f) << "lod 17 " << c;
    }
    // Levels of detail 17 and 16, biased by the clamped -16, read levels 1
    // and 0.
    EXPECT_EQ(std::bit_cast<float>(samples.results[3][0]), 0.0f);

    // A table outside mapped memory reads opaque black, without a stop.
    const VideoCore::Sampler unmapped{instance, sharp, AmdGpu::BorderColorBuffer{0x10}, false,
                                      0.0f};
    EXPECT_NE(unmapped.Handle(), vk::Sampler{});
    sceKernelMunmap(table, 0x4000);
}

} // namespace
