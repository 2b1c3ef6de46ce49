/*
 * Checks the FSR pass and the post-processing pass in two stages. The first tests call static
 * functions of the pass, which need no device, and compare run decisions, constants and dispatch
 * sizes with worked values. The others run on a device: a Picture is cut to half floats, uploaded
 * as a sampled image, optionally filtered by FSR, drawn by post-processing into a 32-bit float
 * target and copied back into a Picture, which is then compared with values computed on the CPU.
 * The fixture keeps the buffers until the test has ended, and a test must create the passes before
 * it draws.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "video_core/present/fsr_pass.h"
#include "video_core/present/pp_pass.h"
#include "video_core/vulkan/options.h"
#include "vk_test_device.h"

namespace {

// The debug labels as the presenter is given them: on in the validation run,
// whose labels are validated too.
bool Markers() {
    return EmulatorSettingsImpl::Instance().CommandProcessorOptions().guest_markers;
}

using Vulkan::HostPasses::FsrPass;
using Vulkan::HostPasses::PostProcessingPass;

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

// Rebuilds the float's bit fields by hand. The exponent bias goes from 15 to 127, hence the 112,
// and the 10 mantissa bits move to the top of the 23. For 0x3c00 the exponent is 15, 15 + 112 =
// 127, and the result is 1.0. Exponent 31 has no case of its own, so the input must be finite.
float HalfToFloat(u16 h) {
    const u32 sign = (h & 0x8000u) << 16;
    const u32 exponent = (h >> 10) & 0x1f;
    const u32 mantissa = h & 0x3ff;
    if (exponent == 0) {
        // An exponent of zero means no hidden leading one: the value is the mantissa times 2^-24.
        // So 0x0001 gives 2^-24 and 0x0000 gives zero.
        const float value = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -value : value;
    }
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// What a 16-bit float input texel holds for a value.
float Quantise(float value) {
    // Uses the same conversion as Upload, so a value that went through here is uploaded without
    // further loss. Expectations built from it therefore leave the input's rounding out of the
    // tolerance.
    return HalfToFloat(FsrPass::HalfFromFloat(value));
}

// ---------------------------------------------------------------------------
// Decisions, constants and dispatch sizes: no device needed.

TEST(FsrConstants, RunsOnlyForEqualSizesWithRcasOrStrictEnlargementWithFsr) {
    struct Case {
        vk::Extent2D in, out;
        bool enable, use_rcas, runs;
    };
    // Enlargement depends on enable alone, with or without RCAS. At equal sizes it is the other
    // way round: use_rcas decides and enable does not help. Growing in one dimension while the
    // other stays equal is not enough.
    const Case cases[]{
        {{1280, 720}, {1920, 1080}, true, true, true},
        {{1280, 720}, {1920, 1080}, true, false, true},
        {{1920, 1080}, {1920, 1080}, false, true, true},
        {{1920, 1080}, {1920, 1080}, true, false, false},
        {{1280, 720}, {1920, 1080}, false, true, false},
        {{1280, 720}, {1920, 1080}, false, false, false},
        {{2560, 1440}, {1920, 1080}, true, true, false},
        {{1280, 1080}, {1920, 1080}, true, true, false}, // smaller in one dimension only
        {{1920, 720}, {1920, 1080}, true, true, false},
        {{1920, 1000}, {1280, 1080}, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FsrPass::WillRun(c.in, c.out, {c.enable, c.use_rcas, 0.25f}), c.runs)
            << c.in.width << "x" << c.in.height << " -> " << c.out.width << "x" << c.out.height
            << " enable " << c.enable << " rcas " << c.use_rcas;
    }

    // Nothing runs, so nothing is touched: an uncreated pass hands the input back.
    FsrPass pass;
    // The value is only compared, so an invented handle will do. The command buffers passed below
    // are null as well, which works only as long as these two settings record nothing.
    const vk::ImageView input{reinterpret_cast<VkImageView>(std::uintptr_t{0x1230})};
    EXPECT_EQ(pass.Render({}, input, {64, 64}, {64, 64}, {true, false, 0.25f}, false), input);
    EXPECT_EQ(pass.Render({}, input, {64, 64}, {96, 96}, {false, true, 0.25f}, true), input);
}

TEST(FsrConstants, DispatchCoversTheOutputIn16x16Tiles) {
    struct Case {
        vk::Extent2D out;
        std::array<u32, 3> groups;
    };
    // A partly covered tile still needs a group, so counts round up: 1080 / 16 = 67.5 gives 68,
    // and 1921 columns need one group more than 1920.
    const Case cases[]{
        {{1920, 1080}, {120, 68, 1}}, {{1921, 1080}, {121, 68, 1}}, {{16, 16}, {1, 1, 1}},
        {{17, 1}, {2, 1, 1}},         {{96, 96}, {6, 6, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FsrPass::DispatchSize(c.out), c.groups) << c.out.width << "x" << c.out.height;
    }
}

TEST(FsrConstants, EasuConstantsDescribeTheWholeInput) {
    const auto c = FsrPass::EasuConstants({1280, 720}, {1920, 1080}, false, true);
    // The first pair is the input size over the output size, 1280 / 1920 = 2/3. The second moves
    // pixel centres onto input texels: 0.5 * 2/3 - 0.5 = -1/6. Output pixel 0 thus lands a sixth
    // of a texel before input texel 0.
    const float expected0[]{2.0f / 3.0f, 2.0f / 3.0f, -1.0f / 6.0f, -1.0f / 6.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(std::bit_cast<float>(c.const0[i]), expected0[i]) << i;
    }
    // These are offsets in texels times the reciprocal of the input size, and they are compared
    // bit for bit. The scale and offset above are allowed the few units in the last place that
    // EXPECT_FLOAT_EQ grants.
    EXPECT_EQ(c.const1, (std::array{Bits(1.0f / 1280), Bits(1.0f / 720), Bits(1.0f / 1280),
                                    Bits(-1.0f / 720)}));
    EXPECT_EQ(c.const2, (std::array{Bits(-1.0f / 1280), Bits(2.0f / 720), Bits(1.0f / 1280),
                                    Bits(2.0f / 720)}));
    EXPECT_EQ(c.const3, (std::array{0u, Bits(4.0f / 720), 0u, 0u}));

    // Only the last stage squares an HDR frame.
    struct Case {
        bool hdr, use_rcas;
        u32 sample;
    };
    // With RCAS on, EASU is not the last stage and its flag stays 0; the RCAS constants carry the
    // 1 instead. Setting both would square the frame twice.
    for (const Case s :
         {Case{false, false, 0}, Case{true, false, 1}, Case{true, true, 0}, Case{false, true, 0}}) {
        EXPECT_EQ(FsrPass::EasuConstants({64, 64}, {96, 96}, s.hdr, s.use_rcas).sample,
                  (std::array{s.sample, 0u, 0u, 0u}))
            << "hdr " << s.hdr << " rcas " << s.use_rcas;
    }
}

TEST(FsrConstants, RcasSharpnessAsFloatAndTruncatedHalfPair) {
    struct Case {
        float attenuation;
        float sharpness;
        u16 half;
    };
    // The sharpness is 2 to the power of minus the attenuation: 0 gives 1, 0.5 gives about 0.7071
    // and 2 gives 0.25. A larger attenuation therefore means less sharpening.
    const Case cases[]{
        {0.0f, 1.0f, 0x3c00},        // strength 100
        {0.5f, 0.70710677f, 0x39a8}, // strength 75: 0.70703125 after truncation
        {2.0f, 0.25f, 0x3400},       // strength 0
    };
    for (const Case& c : cases) {
        const auto k = FsrPass::RcasConstants(c.attenuation, true);
        EXPECT_EQ(k.const0[0], Bits(c.sharpness)) << c.attenuation;
        // The same half fills both 16-bit halves of the word, so attenuation 2 yields 0x34003400.
        EXPECT_EQ(k.const0[1], (u32{c.half} << 16) | c.half) << c.attenuation;
        EXPECT_EQ(k.const0[2], 0u);
        EXPECT_EQ(k.const0[3], 0u);
        EXPECT_EQ(k.const1, (std::array{0u, 0u, 0u, 0u}));
        EXPECT_EQ(k.sample, (std::array{1u, 0u, 0u, 0u}));
    }
    EXPECT_EQ(FsrPass::RcasConstants(0.25f, false).sample[0], 0u);
    // Checks the helper too: 0x39a8 has exponent 14 and mantissa 424, which is (1 + 424 / 1024) /
    // 2.
    EXPECT_FLOAT_EQ(HalfToFloat(0x39a8), 0.70703125f);
}

// The 16-bit shaders declare Float16 and Int16: both features or none.
TEST(FsrConstants, HalfPrecisionNeedsBothSixteenBitFeatures) {
    for (const bool int16 : {false, true}) {
        for (const bool float16 : {false, true}) {
            vk::PhysicalDeviceFeatures features{};
            features.shaderInt16 = int16;
            vk::PhysicalDeviceVulkan12Features vk12{};
            vk12.shaderFloat16 = float16;
            EXPECT_EQ(FsrPass::HalfPrecisionSupported(features, vk12), int16 && float16)
                << "int16 " << int16 << ", float16 " << float16;
        }
    }
}

TEST(FsrConstants, HalfConversionTruncatesAndSaturates) {
    struct Case {
        float value;
        u16 half;
    };
    // Near 1.0 the half format moves in steps of 4/4096, so an excess of 3/4096 is dropped.
    // Anything beyond 65504, infinity included, is held at the largest finite half with its sign
    // kept. Values below 2^-24, such as 1e-10, become zero.
    const Case cases[]{
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {1.0f + 3.0f / 4096.0f, 0x3c00}, // rounding would give 0x3c01
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {1.0e6f, 0x7bff},
        {-1.0e6f, 0xfbff},
        {INFINITY, 0x7bff},
        {std::ldexp(1.0f, -14), 0x0400}, // smallest normal
        {std::ldexp(1.0f, -24), 0x0001}, // smallest denormal
        {std::ldexp(3.0f, -24), 0x0003},
        {1.0e-10f, 0x0000},
        {0.0f, 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FsrPass::HalfFromFloat(c.value), c.half) << c.value;
    }
}

// ---------------------------------------------------------------------------
// The passes on the device, checked by readback.

constexpr vk::ImageSubresourceRange ColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
// Four halves per texel, in the order in which Upload writes them.
constexpr vk::Format InputFormat = vk::Format::eR16G16B16A16Sfloat;
// Full floats can hold values outside 0 to 1 and add next to no rounding of their own, so the
// tolerances measure the passes. DrawAndRead counts on the 16 bytes per texel.
constexpr vk::Format TargetFormat = vk::Format::eR32G32B32A32Sfloat;

// Must stay four packed floats in this order: DrawAndRead copies the texels of the target straight
// into an array of these.
struct Rgba {
    float r, g, b, a;
};

// Rows are stored top to bottom with no padding, which is also the layout the buffer copies below
// use.
struct Picture {
    u32 width = 0, height = 0;
    std::vector<Rgba> texels;

    Picture() = default;
    // The texels are allocated before the body runs, so fill can be called once for each texel,
    // row by row.
    Picture(u32 w, u32 h, const std::function<Rgba(u32, u32)>& fill)
        : width{w}, height{h}, texels(std::size_t{w} * h) {
        for (u32 y = 0; y < h; ++y) {
            for (u32 x = 0; x < w; ++x) {
                at(x, y) = fill(x, y);
            }
        }
    }
    Rgba& at(u32 x, u32 y) { return texels[std::size_t{y} * width + x]; }
    const Rgba& at(u32 x, u32 y) const { return texels[std::size_t{y} * width + x]; }
};

// Waits for all earlier commands and makes their writes visible to all later ones. It is broader
// than any one use needs, so the same helper serves uploads, clears, draws and copies.
vk::ImageMemoryBarrier2 Barrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    return Vulkan::ColorBarrier(
        image, vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite, from, to);
}

void Transition(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    const auto barrier = Barrier(image, from, to);
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// Shares the device and allocator of the test program and adds helpers to upload, draw and read
// back. Results are read as soon as VkTest::RunOnce returns, so the helpers rely on the recorded
// work being finished by then.
class HostPassesTest : public ::testing::Test {
  protected:
    struct Image {
        // Members are destroyed in reverse order, so the view declared after the image goes first.
        // Swapping the two would destroy an image that still has a view.
        VideoCore::UniqueImage image;
        vk::UniqueImageView view;
        vk::Extent2D size;
    };

    // Plain handles without a destructor. Copies refer to the same buffer, and the entry in the
    // fixture's list is the one that gets released.
    struct Buffer {
        vk::Buffer buffer;
        Vulkan::Allocation allocation = nullptr;
        void* mapped = nullptr;
    };

    void SetUp() override {
        instance = &VkTest::Device();
        device = instance->GetDevice();
        allocator = instance->GetAllocator();
    }

    // Runs even when an ASSERT has ended the test body early, so the buffers are released on that
    // path too.
    void TearDown() override {
        for (const Buffer& b : buffers) {
            allocator->DestroyBuffer(b.buffer, b.allocation);
        }
    }

    // The ASSERT macros cannot be used in a function that returns a value, so a failed creation is
    // recorded by EXPECT and the test carries on.
    Buffer MakeBuffer(vk::DeviceSize size, VideoCore::MemoryType type) {
        Buffer b;
        const vk::BufferCreateInfo info{{},
                                        size,
                                        vk::BufferUsageFlagBits::eTransferSrc |
                                            vk::BufferUsageFlagBits::eTransferDst};
        EXPECT_EQ(allocator->CreateBuffer(info, type, &b.buffer, &b.allocation),
                  vk::Result::eSuccess);
        // The callers write or read through this pointer directly, so they ask for host memory
        // types.
        b.mapped = allocator->GetInfo(b.allocation).mapped;
        // From here on TearDown releases the buffer; a caller must not destroy the copy it
        // receives.
        buffers.push_back(b);
        return b;
    }

    // Makes an image with one mip level and one layer, matching ColorRange. Its contents and
    // layout are undefined at first, so the first transition of a new image starts from
    // eUndefined.
    std::unique_ptr<Image> MakeImage(vk::Extent2D size, vk::Format format,
                                     vk::ImageUsageFlags usage) {
        auto img = std::make_unique<Image>(Image{{device, allocator}, {}, size});
        img->image.Create(vk::ImageCreateInfo{{},
                                              vk::ImageType::e2D,
                                              format,
                                              vk::Extent3D{size.width, size.height, 1},
                                              1,
                                              1,
                                              vk::SampleCountFlagBits::e1,
                                              vk::ImageTiling::eOptimal,
                                              usage});
        // The view needs the image handle, so it can only be made after Create.
        img->view = Vulkan::Check(device.createImageViewUnique(
            {{}, img->image.Handle(), vk::ImageViewType::e2D, format, {}, ColorRange}));
        return img;
    }

    // A sampled 16-bit float image holding the picture, shader-read-only.
    std::unique_ptr<Image> Upload(const Picture& picture) {
        auto img =
            MakeImage({picture.width, picture.height}, InputFormat,
                      vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst);
        std::vector<u16> halves;
        for (const Rgba& t : picture.texels) {
            for (const float v : {t.r, t.g, t.b, t.a}) {
                // Cuts each channel to 16 bits. Values that were not quantised beforehand may
                // change slightly here.
                halves.push_back(FsrPass::HalfFromFloat(v));
            }
        }
        // Two bytes per half, so eight bytes per texel.
        const Buffer staging = MakeBuffer(halves.size() * 2, VideoCore::MemoryType::HostUncached);
        std::memcpy(staging.mapped, halves.data(), halves.size() * 2);
        // Host memory need not be coherent. Without the flush the device could copy stale bytes.
        EXPECT_EQ(allocator->Flush(staging.allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
        VkTest::RunOnce(*instance, [&](vk::CommandBuffer cmd) {
            // Starting from eUndefined drops the old contents, which is fine because the copy
            // overwrites the whole image.
            Transition(cmd, img->image.Handle(), vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eTransferDstOptimal);
            // A row length and image height of zero tell Vulkan that the rows in the buffer are
            // tightly packed.
            const vk::BufferImageCopy region{0,  0,
                                             0,  {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                             {}, {picture.width, picture.height, 1}};
            cmd.copyBufferToImage(staging.buffer, img->image.Handle(),
                                  vk::ImageLayout::eTransferDstOptimal, region);
            Transition(cmd, img->image.Handle(), vk::ImageLayout::eTransferDstOptimal,
                       vk::ImageLayout::eShaderReadOnlyOptimal);
        });
        return img;
    }

    // A 32-bit float colour target standing for the presentation frame,
    // filled with a colour that must not survive the pass.
    std::unique_ptr<Image> MakeTarget(vk::Extent2D size) {
        auto img = MakeImage(size, TargetFormat,
                             vk::ImageUsageFlagBits::eColorAttachment |
                                 vk::ImageUsageFlagBits::eTransferSrc |
                                 vk::ImageUsageFlagBits::eTransferDst);
        VkTest::RunOnce(*instance, [&](vk::CommandBuffer cmd) {
            Transition(cmd, img->image.Handle(), vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eTransferDstOptimal);
            // The tests expect results between 0 and 1, so a pixel the draw misses keeps 9 or -9
            // and fails by a wide margin.
            cmd.clearColorImage(img->image.Handle(), vk::ImageLayout::eTransferDstOptimal,
                                vk::ClearColorValue{9.0f, -9.0f, 9.0f, 9.0f}, ColorRange);
            Transition(cmd, img->image.Handle(), vk::ImageLayout::eTransferDstOptimal,
                       vk::ImageLayout::eColorAttachmentOptimal);
        });
        return img;
    }

    // Records what the presenter records for a frame: the post-processing
    // pass into the target, which it leaves in the general layout; then reads
    // the target back. `record_before` runs first on the same command buffer
    // and returns the view post-processing samples.
    Picture DrawAndRead(Image& target, PostProcessingPass::Settings settings,
                        const std::function<vk::ImageView(vk::CommandBuffer)>& record_before) {
        // 16 bytes for each texel of four floats. The width is widened first, so the product is
        // computed in 64 bits.
        const vk::DeviceSize size = vk::DeviceSize{target.size.width} * target.size.height * 16;
        const Buffer readback = MakeBuffer(size, VideoCore::MemoryType::HostCached);
        VkTest::RunOnce(*instance, [&](vk::CommandBuffer cmd) {
            // Has to come before the draw: the commands it records produce the image that the draw
            // samples.
            const vk::ImageView source = record_before(cmd);
            pp.Render(
                cmd, source, {},
                PostProcessingPass::Target{
                    target.image.Handle(), *target.view, {}, target.size.width, target.size.height},
                settings);
            // The layout stays the same. The barrier is there for memory only, so that the copy
            // sees what the draw has written.
            Transition(cmd, target.image.Handle(), vk::ImageLayout::eGeneral,
                       vk::ImageLayout::eGeneral);
            const vk::BufferImageCopy region{0,  0,
                                             0,  {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                             {}, {target.size.width, target.size.height, 1}};
            cmd.copyImageToBuffer(target.image.Handle(), vk::ImageLayout::eGeneral, readback.buffer,
                                  region);
            // Makes the copied bytes available to the CPU once the commands have finished.
            const vk::MemoryBarrier2 host{
                vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}});
        });
        // Cached host memory may not be coherent, and without this the CPU could read old cache
        // contents.
        EXPECT_EQ(allocator->Invalidate(readback.allocation, 0, VK_WHOLE_SIZE),
                  vk::Result::eSuccess);
        // Sizes the texel array first, so that memcpy has its full destination.
        Picture out(target.size.width, target.size.height, [](u32, u32) { return Rgba{}; });
        std::memcpy(out.texels.data(), readback.mapped, size);
        return out;
    }

    // The FSR pass followed by a pass-through post-processing draw at the
    // output size, which samples texel centres exactly.
    Picture RunFsr(FsrPass& fsr, const Picture& input, vk::Extent2D out, FsrPass::Settings settings,
                   bool hdr) {
        // Both images are locals of this function and so outlive the submission inside
        // DrawAndRead, which uses them.
        const auto source = Upload(input);
        const auto target = MakeTarget(out);
        PostProcessingPass::Settings through{};
        // With this flag post-processing hands values through without its curve, as the transfer
        // curve test verifies. It is separate from the hdr argument, which goes to FSR and decides
        // about squaring.
        through.hdr = 1;
        return DrawAndRead(*target, through, [&](vk::CommandBuffer cmd) {
            return fsr.Render(cmd, *source->view, source->size, out, settings, hdr);
        });
    }

    Vulkan::Instance* instance = nullptr;
    vk::Device device;
    Vulkan::MemoryAllocator* allocator = nullptr;
    // Every buffer made by MakeBuffer, held until TearDown because the GPU work of a test refers
    // to them.
    std::vector<Buffer> buffers;
    // Has to be created by each device test before DrawAndRead uses it.
    PostProcessingPass pp;
};

// The FSR filters in their 16-bit form (what devices with 16-bit shader
// arithmetic run) and their 32-bit form.
class FsrOnDevice : public HostPassesTest, public ::testing::WithParamInterface<bool> {
  protected:
    void CreatePasses(FsrPass& fsr, u32 num_images) {
        // The format has to match that of MakeTarget, since the pass draws into those images.
        pp.Create(device, TargetFormat);
        pp.SetMarkers(Markers());
        pp.SetMarkers(Markers());
        // The test parameter selects the shader form: true is the 16-bit one, named Half in the
        // test names, and false is Float.
        fsr.Create(device, allocator, num_images, GetParam());
        fsr.SetMarkers(Markers());
    }
};

INSTANTIATE_TEST_SUITE_P(Precision, FsrOnDevice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? "Half" : "Float";
                         });

// The presenter's encoding curve, computed the same way on the CPU.
float Encode(float x, float g) {
    // A straight line near zero, then a power curve. With g = 1 the exponent is 1/2.4 and the
    // result is the sRGB curve, so 0.5 becomes about 0.735. With g = 1.4 the exponent is 1/2.
    return x < 0.0031308f ? x * 12.92f / g : 1.055f * std::pow(x, 1.0f / (3.4f - g)) - 0.055f;
}

float Decode(float x) {
    // The inverse of Encode for g = 1. The threshold is the other one seen from the encoded side:
    // 0.0031308 * 12.92 = 0.04044994.
    return x < 0.04044994f ? x / 12.92f : std::pow(std::max(x + 0.055f, 0.0f) / 1.055f, 2.4f);
}

// Divides by the number of values, so the list must not be empty. The caller below passes 24
// steps.
double StdDev(const std::vector<float>& values) {
    double mean = 0.0;
    for (const float v : values) {
        mean += v;
    }
    mean /= static_cast<double>(values.size());
    double sum = 0.0;
    for (const float v : values) {
        sum += (v - mean) * (v - mean);
    }
    return std::sqrt(sum / static_cast<double>(values.size()));
}

TEST_P(FsrOnDevice, FlatColourStaysFlatThroughFsr) {
    FsrPass fsr;
    CreatePasses(fsr, 2);
    // The input alpha is 0.5 while the checks expect 1, so a pass that merely copied alpha would
    // fail.
    const Rgba colour{Quantise(0.6f), Quantise(0.3f), Quantise(0.15f), 0.5f};
    const Picture input(64, 64, [&](u32, u32) { return colour; });

    struct Case {
        const char* name;
        vk::Extent2D out;
        FsrPass::Settings settings;
        bool hdr;
        bool squared;
    };
    const Case cases[]{
        {"easu+rcas", {96, 96}, {true, true, 0.0f}, false, false},
        {"easu", {96, 96}, {true, false, 0.25f}, false, false},
        {"scale 1 + rcas", {64, 64}, {false, true, 0.0f}, false, false},
        // HDR squares once, in the last stage only.
        {"easu+rcas hdr", {96, 96}, {true, true, 0.5f}, true, true},
        {"easu hdr", {96, 96}, {true, false, 0.5f}, true, true},
    };
    // One pass object serves all the cases, so it also has to cope with the output going from 96
    // to 64 and back.
    for (const Case& c : cases) {
        const Picture out = RunFsr(fsr, input, c.out, c.settings, c.hdr);
        // For HDR, red 0.6 should arrive as 0.36. Squaring in both stages would give about 0.13
        // and no squaring 0.6, both far outside the tolerance.
        const auto expect = [&](float v) { return c.squared ? v * v : v; };
        ASSERT_EQ(out.width, c.out.width);
        for (u32 y = 0; y < out.height; ++y) {
            for (u32 x = 0; x < out.width; ++x) {
                const Rgba& t = out.at(x, y);
                // The low-precision reciprocals of the published filter keep a
                // flat area flat to within a few tenths of a percent.
                ASSERT_NEAR(t.r, expect(colour.r), 6e-3) << c.name << " at " << x << "," << y;
                ASSERT_NEAR(t.g, expect(colour.g), 4e-3) << c.name << " at " << x << "," << y;
                ASSERT_NEAR(t.b, expect(colour.b), 2e-3) << c.name << " at " << x << "," << y;
                ASSERT_EQ(t.a, 1.0f) << c.name << " at " << x << "," << y;
                // Compares with the first pixel under a tighter bound. The tolerances above allow
                // a small shift shared by the whole image, but not a pattern within it.
                ASSERT_NEAR(t.r, out.at(0, 0).r, 1e-3) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST_P(FsrOnDevice, EasuAtScaleOneIsCloseToIdentity) {
    FsrPass fsr;
    CreatePasses(fsr, 1);
    const Picture input(64, 64, [](u32 x, u32 y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        return Rgba{Quantise(0.5f + 0.4f * std::sin(fx * 0.2f)),
                    Quantise(0.5f + 0.4f * std::cos(fy * 0.15f)),
                    Quantise(0.2f + 0.01f * (fx + fy)), 1.0f};
    });
    // Strong attenuation: the sharpening lobe vanishes and RCAS passes through.
    const Picture out = RunFsr(fsr, input, {64, 64}, {false, true, 16.0f}, false);
    // The outermost ring sees clamped taps, a false edge; it is left out.
    double worst = 0.0;
    for (u32 y = 1; y < 63; ++y) {
        for (u32 x = 1; x < 63; ++x) {
            const Rgba& a = out.at(x, y);
            const Rgba& b = input.at(x, y);
            // Only the largest error is kept, so a failure gives one number for the image instead
            // of a message for each texel.
            worst = std::max({worst, std::abs(double{a.r} - b.r), std::abs(double{a.g} - b.g),
                              std::abs(double{a.b} - b.b)});
        }
    }
    EXPECT_LT(worst, 0.01);
}

TEST_P(FsrOnDevice, EasuEnlargesAGradientAndFollowsOutputSizeChanges) {
    FsrPass fsr;
    CreatePasses(fsr, 2);
    const Picture input(64, 64, [](u32 x, u32 y) {
        return Rgba{Quantise(0.1f + 0.01f * static_cast<float>(x)),
                    Quantise(0.1f + 0.005f * static_cast<float>(y)), 0.25f, 1.0f};
    });
    // Size changes while both sets are in turn: each is rebuilt at the new size.
    for (const vk::Extent2D out : {vk::Extent2D{96, 96}, vk::Extent2D{80, 112},
                                   vk::Extent2D{80, 112}, vk::Extent2D{128, 72}}) {
        // The pass was created for two images, so the repeated 80x112 run reaches the second set
        // at a size the first already has.
        const Picture picture = RunFsr(fsr, input, out, {true, false, 0.25f}, false);
        const float sx = 64.0f / static_cast<float>(out.width);
        const float sy = 64.0f / static_cast<float>(out.height);
        // Away from the clamped borders a linear ramp stays linear.
        for (u32 y = 4; y + 4 < out.height; ++y) {
            for (u32 x = 4; x + 4 < out.width; ++x) {
                // Maps the centre of the output pixel to an input coordinate. At width 96 the
                // scale is 2/3, so x = 4 gives 4.5 * 2/3 - 0.5 = 2.5 and an expected red of 0.125.
                const float px = (static_cast<float>(x) + 0.5f) * sx - 0.5f;
                const float py = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
                const Rgba& t = picture.at(x, y);
                ASSERT_NEAR(t.r, 0.1f + 0.01f * px, 4e-3)
                    << out.width << "x" << out.height << " at " << x << "," << y;
                ASSERT_NEAR(t.g, 0.1f + 0.005f * py, 4e-3)
                    << out.width << "x" << out.height << " at " << x << "," << y;
            }
        }
    }
}

TEST_P(FsrOnDevice, RcasContrastGrowsAsAttenuationFalls) {
    FsrPass fsr;
    CreatePasses(fsr, 2);
    // A vertical edge blurred over eight columns.
    const Picture input(64, 16, [](u32 x, u32) {
        // Runs from 0 at column 28 to 1 at column 36. The next line bends it into a smooth step
        // from 0.2 to 0.8, so column 32 holds about 0.5.
        const float t = std::clamp((static_cast<float>(x) - 28.0f) / 8.0f, 0.0f, 1.0f);
        const float v = Quantise(0.2f + 0.6f * t * t * (3.0f - 2.0f * t));
        return Rgba{v, v, v, 1.0f};
    });
    // Spread of the steps across the edge: a sharper edge concentrates them.
    const auto row_spread = [](const Picture& p) {
        std::vector<float> steps;
        // Columns 20 to 44 enclose the whole edge with flat parts on both sides, and row 8 lies
        // away from the top and bottom borders. A few large steps among many near zero give a
        // larger deviation than evenly spread ones.
        for (u32 x = 20; x < 44; ++x) {
            steps.push_back(p.at(x + 1, 8).g - p.at(x, 8).g);
        }
        return StdDev(steps);
    };
    // Attenuation 16 leaves a lobe of almost nothing: the baseline.
    double previous = -1.0;
    for (const float attenuation : {16.0f, 2.0f, 1.0f, 0.5f, 0.0f}) {
        const Picture out = RunFsr(fsr, input, {64, 16}, {false, true, attenuation}, false);
        const double spread = row_spread(out);
        // The spread must grow by a real margin at each step. The first round always passes,
        // because a deviation is never below zero and previous starts at -1.
        EXPECT_GT(spread, previous + 1e-4) << "attenuation " << attenuation;
        previous = spread;
        // The lobe is limited so that the result never clips.
        for (u32 x = 0; x < 64; ++x) {
            EXPECT_GE(out.at(x, 8).g, 0.0f) << x;
            EXPECT_LE(out.at(x, 8).g, 1.0f) << x;
        }
    }
    // After the loop previous holds the result for attenuation 0, the strongest sharpening, which
    // must also exceed the unfiltered input.
    EXPECT_GT(previous, row_spread(input));
}

TEST_F(HostPassesTest, TransferCurvesMatchTheirFormulas) {
    pp.Create(device, TargetFormat);
    pp.SetMarkers(Markers());
    // A ramp with dense steps near zero, across both thresholds, up to 1.
    constexpr u32 W = 64, H = 4;
    const Picture input(W, H, [](u32 x, u32 y) {
        // Runs from 0 to 1 over all 256 texels, continuing from row to row. Cubing it for red
        // packs many samples close to zero.
        const float t = static_cast<float>(y * W + x) / static_cast<float>(W * H - 1);
        const float v = Quantise(t * t * t);
        // Alpha falls from 1 to 0.5 so that the exact comparison below can tell a preserved alpha
        // from a constant one.
        return Rgba{v, Quantise(t), Quantise(0.5f * t), Quantise(1.0f - 0.5f * t)};
    });
    // Uploaded once, since the draws only sample it. The target is made anew for each case, so no
    // result of an earlier case can be mistaken for a new one.
    const auto source = Upload(input);

    struct Case {
        const char* name;
        PostProcessingPass::Settings settings;
        std::function<float(float)> curve;
    };
    // The curve beside each setting repeats on the CPU what the shader should do. In the last row
    // the gamma and the sRGB input flag are set on purpose, to show that HDR overrides both.
    const Case cases[]{
        {"default", {1.0f, 0, 0}, [](float x) { return Encode(x, 1.0f); }},
        {"gamma 1.4", {1.4f, 0, 0}, [](float x) { return Encode(x, 1.4f); }},
        {"srgb input", {1.0f, 0, 1}, [](float x) { return Encode(Decode(x), 1.0f); }},
        {"srgb input gamma 1.4", {1.4f, 0, 1}, [](float x) { return Encode(Decode(x), 1.4f); }},
        {"hdr ignores the rest", {1.4f, 1, 1}, [](float x) { return x; }},
    };
    for (const Case& c : cases) {
        const auto target = MakeTarget({W, H});
        const Picture out =
            DrawAndRead(*target, c.settings, [&](vk::CommandBuffer) { return *source->view; });
        for (u32 y = 0; y < H; ++y) {
            for (u32 x = 0; x < W; ++x) {
                const Rgba& in = input.at(x, y);
                const Rgba& t = out.at(x, y);
                const float tolerance = 1e-4f + 1e-4f * std::abs(c.curve(in.r));
                ASSERT_NEAR(t.r, c.curve(in.r), tolerance) << c.name << " " << in.r;
                ASSERT_NEAR(t.g, c.curve(in.g), 1e-4f) << c.name << " " << in.g;
                ASSERT_NEAR(t.b, c.curve(in.b), 1e-4f) << c.name << " " << in.b;
                ASSERT_EQ(t.a, in.a) << c.name;
            }
        }
    }
    // With the default gamma the decode is undone by the encode.
    EXPECT_NEAR(Encode(Decode(0.5f), 1.0f), 0.5f, 1e-6f);
    // Covers the straight parts: 0.01 is below the decode threshold, and 0.01 / 12.92 = 0.00077 is
    // below the encode threshold. The 0.5 above takes both power branches.
    EXPECT_NEAR(Encode(Decode(0.01f), 1.0f), 0.01f, 1e-6f);
}

TEST_F(HostPassesTest, PostProcessingCoversTheWholeFrameWhenStretching) {
    pp.Create(device, TargetFormat);
    pp.SetMarkers(Markers());
    const Rgba colour{Quantise(0.25f), Quantise(0.5f), Quantise(0.75f), Quantise(0.5f)};
    // The two axes stretch by different factors, 2.4 and about 2.33. A flat colour makes the
    // result independent of how texels are filtered, so a deviation points to coverage or the
    // curve.
    const auto source = Upload(Picture(40, 24, [&](u32, u32) { return colour; }));
    const auto target = MakeTarget({96, 56});
    // Empty settings stand for the defaults, which the checks below equate with gamma 1 and no
    // sRGB decoding.
    const Picture out = DrawAndRead(*target, {}, [&](vk::CommandBuffer) { return *source->view; });
    for (u32 y = 0; y < out.height; ++y) {
        for (u32 x = 0; x < out.width; ++x) {
            const Rgba& t = out.at(x, y);
            ASSERT_NEAR(t.r, Encode(colour.r, 1.0f), 1e-4f) << x << "," << y;
            ASSERT_NEAR(t.g, Encode(colour.g, 1.0f), 1e-4f) << x << "," << y;
            ASSERT_NEAR(t.b, Encode(colour.b, 1.0f), 1e-4f) << x << "," << y;
            ASSERT_EQ(t.a, colour.a) << x << "," << y;
        }
    }
}

} // namespace
