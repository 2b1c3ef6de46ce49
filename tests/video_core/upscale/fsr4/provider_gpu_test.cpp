// The provider over the real back end on the test device, with the synthetic
// v07 assets: the network's frames record, run and leave the output the
// bilinear copy of the colour the synthetic post pass makes, with sharpening
// and auto-exposure in the road as well.

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../upscaler/device_image.h"
#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk.h"

namespace {

using UpscalerTest::DeviceImage;

// The output is exactly twice the render size on both axes, so no output pixel centre falls on a
// texel centre and each compared pixel is a true blend, save where clamping at the edges makes
// both samples the same texel.
constexpr uint32_t kRenderWidth = 24;
constexpr uint32_t kRenderHeight = 16;
constexpr uint32_t kOutputWidth = 48;
constexpr uint32_t kOutputHeight = 32;

// A file that cannot be opened gives an empty vector, not an error, because the stream iterator
// starts at its end; SetUp turns that into a failure that names the asset.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Decodes a finite half by its fields. Exponent 0 covers zero and the subnormals, counted in steps
// of 2^-24; otherwise the implied leading one is added. For example 0x3800 has exponent 14 and
// mantissa 0, giving 2^-1 = 0.5.
float HalfToFloat(uint16_t half) {
    const uint32_t exponent = (half >> 10) & 0x1F;
    const float mantissa = static_cast<float>(half & 0x3FF);
    const float magnitude =
        exponent == 0 ? std::ldexp(mantissa, -24)
                      : std::ldexp(1.0f + mantissa / 1024.0f, static_cast<int>(exponent) - 15);
    return (half & 0x8000) ? -magnitude : magnitude;
}

// Clamp-to-edge bilinear sample of an RGBA image at the centre of an output
// pixel.
void Bilinear(const std::vector<float>& texels, uint32_t width, uint32_t height, uint32_t x,
              uint32_t y, uint32_t outWidth, uint32_t outHeight, float out[4]) {
    // Maps the centre of the output pixel into texel space, where texel centres lie on whole
    // numbers. With 24 texels over 48 pixels, x = 0 gives u = -0.25 and x = 1 gives u = 0.25.
    const float u = (x + 0.5f) / outWidth * width - 0.5f;
    const float v = (y + 0.5f) / outHeight * height - 0.5f;
    const float fu = std::floor(u), fv = std::floor(v);
    const float au = u - fu, av = v - fv;
    // The clamp stands in for the sampler's edge mode. For u = -0.25 the two columns are -1 and 0;
    // both read column 0, so the weight au = 0.75 has no effect there.
    const auto at = [&](float tx, float ty, uint32_t c) {
        const int ix = std::clamp(static_cast<int>(tx), 0, static_cast<int>(width) - 1);
        const int iy = std::clamp(static_cast<int>(ty), 0, static_cast<int>(height) - 1);
        return texels[(static_cast<uint32_t>(iy) * width + static_cast<uint32_t>(ix)) * 4 + c];
    };
    for (uint32_t c = 0; c < 4; ++c) {
        const float top = at(fu, fv, c) * (1 - au) + at(fu + 1, fv, c) * au;
        const float bottom = at(fu, fv + 1, c) * (1 - au) + at(fu + 1, fv + 1, c) * au;
        out[c] = top * (1 - av) + bottom * av;
    }
}

// Owns the shader blobs, the back-end context and the provider made over it. The provider is
// created last and destroyed first, since it works through the back end's interface.
class ProviderGpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FfxFsr4V07AssetSet set;
        ASSERT_TRUE(
            ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_QUALITY, kOutputWidth, kOutputHeight, &set));
        const std::string dir = ZARN_FSR4_V07_ASSET_DIR "/";
        // Entries up to the post pass are the network's and are read from the opt/ subdirectory;
        // the remaining ones sit directly in the asset directory.
        for (uint32_t entry = 0; entry < FFX_FSR4_V07_ASSET_COUNT; ++entry) {
            const bool network = entry <= FFX_FSR4_V07_ASSET_POST;
            assets[entry] = ReadAll(dir + (network ? "opt/" : "") + set.names[entry]);
            ASSERT_FALSE(assets[entry].empty()) << set.names[entry];
        }
        // Only passes 1 to 12 get an entry point name of their own. The other strings stay empty,
        // which the shader table below turns into a null name.
        for (uint32_t pass = 1; pass <= 12; ++pass) {
            entries[pass] = "fsr4_model_v07_i8_pass" + std::to_string(pass);
        }

        FfxFsr4VkContextDescription description{};
        description.device = static_cast<VkDevice>(instance.GetDevice());
        description.physicalDevice = static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice());
        for (uint32_t pass = 0; pass < FFX_FSR4_VK_PASS_COUNT; ++pass) {
            // The back end's pass slots and the asset list are numbered differently at the end:
            // slot 14 takes the sharpening shader and slot 15 the exposure one, while the others
            // share their index with the asset.
            const uint32_t entry = pass == 14   ? FFX_FSR4_V07_ASSET_RCAS
                                   : pass == 15 ? FFX_FSR4_V07_ASSET_SPD
                                                : pass;
            // The description only points at the code and the names. Both are fixture members, so
            // the pointers stay valid for the whole test, whenever the back end reads them.
            description.shaders[pass] = {reinterpret_cast<const uint32_t*>(assets[entry].data()),
                                         assets[entry].size(),
                                         entries[pass].empty() ? nullptr : entries[pass].c_str()};
        }
        description.modelInitializer = assets[FFX_FSR4_V07_ASSET_INITIALIZER].data();
        description.modelInitializerSize = assets[FFX_FSR4_V07_ASSET_INITIALIZER].size();
        description.prePassWeights = assets[FFX_FSR4_V07_ASSET_PRE_WEIGHTS].data();
        description.prePassWeightsSize = assets[FFX_FSR4_V07_ASSET_PRE_WEIGHTS].size();
        // The back end states how much memory its context needs. The vector must not be resized
        // after the context is created, because TearDown finds the context again by this same
        // pointer.
        scratch.assign(ffxFsr4VkGetScratchMemorySize(), 0);
        description.scratch = scratch.data();
        description.scratchSize = scratch.size();
        description.waiveCapabilityGates = 1;
        ASSERT_EQ(ffxFsr4VkCreateContext(&description, &backend), VK_SUCCESS);
        // Set only after success, so that a SetUp stopped by an earlier assertion does not make
        // TearDown destroy a context that was never created.
        backend_created = true;

        FfxFsr4UpscaleCreateDescription create{};
        create.header.type = FFX_FSR4_DESC_UPSCALE_CREATE;
        create.flags = 33;
        // The render maximum is the full output size, so the 24 x 16 frames run well below the
        // limits the context was created with.
        create.maxRenderSize[0] = kOutputWidth;
        create.maxRenderSize[1] = kOutputHeight;
        create.maxUpscaleSize[0] = kOutputWidth;
        create.maxUpscaleSize[1] = kOutputHeight;
        // The interface is handed over through a global setter, needed only while the context is
        // created. It is cleared before the assertion, which returns on failure and would
        // otherwise leave the global pointing into a destroyed fixture.
        ffxFsr4V07SetBackendInterface(&backend);
        const int32_t created = ffxFsr4V07CreateContext(&provider, &create.header, nullptr);
        ffxFsr4V07SetBackendInterface(nullptr);
        ASSERT_EQ(created, FFX_FSR4_V07_OK);
    }

    // GoogleTest runs this even after a fatal failure in SetUp, so each part is checked before it
    // is released. The device is idle first, as no resource may be destroyed while submitted work
    // still uses it.
    void TearDown() override {
        (void)instance.GetDevice().waitIdle();
        if (provider) {
            EXPECT_EQ(ffxFsr4V07DestroyContext(&provider, nullptr), FFX_FSR4_V07_OK);
        }
        if (backend_created) {
            ffxFsr4VkDestroyContext(scratch.data());
        }
    }

    // Tells the back end the layout, stage and access of a caller's image. The same three values
    // are given twice, so the image stays in the general layout across frames. A failed assertion
    // returns from this helper only; the test itself carries on with the failure recorded.
    void Declare(const DeviceImage& image, bool written) {
        const uint32_t access = written ? VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT
                                        : VK_ACCESS_SHADER_READ_BIT;
        const FfxFsr4VkExternalImageState state{sizeof(FfxFsr4VkExternalImageState),
                                                static_cast<VkImage>(image.image),
                                                static_cast<VkImageView>(image.view),
                                                VK_IMAGE_LAYOUT_GENERAL,
                                                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                                access,
                                                VK_IMAGE_LAYOUT_GENERAL,
                                                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                                access};
        ASSERT_EQ(ffxFsr4VkSetExternalImageState(&backend, &state), VK_SUCCESS);
    }

    static FfxFsr4ApiResource Resource(const DeviceImage& image, uint32_t format, uint32_t state) {
        FfxFsr4ApiResource resource{};
        // The handle passed is the image view, not the image. It is the same view that Declare
        // registers, together with its image.
        resource.resource = static_cast<VkImageView>(image.view);
        resource.description = {
            FFX_RESOURCE_TYPE_TEXTURE2D, format, image.width, image.height, 1, 1, 0, 0};
        resource.state = state;
        return resource;
    }

    Vulkan::Instance& instance = VkTest::Device();
    std::vector<uint8_t> assets[FFX_FSR4_V07_ASSET_COUNT];
    std::string entries[FFX_FSR4_VK_PASS_COUNT];
    std::vector<uint8_t> scratch;
    FfxInterface backend{};
    bool backend_created = false;
    FfxFsr4V07Handle provider = nullptr;
};

TEST_F(ProviderGpuTest, FramesRunAndLeaveTheBilinearCopyOfTheColour) {
    // A fixed seed gives the same texels on every run, so a failure can be repeated.
    std::mt19937 random{7};
    std::uniform_real_distribution<float> unit{0.0f, 1.0f};
    std::vector<uint16_t> color_halves(kRenderWidth * kRenderHeight * 4);
    std::vector<float> color(color_halves.size());
    for (size_t i = 0; i < color.size(); ++i) {
        color_halves[i] = float_to_half(unit(random));
        // The reference is built from the rounded half, not from the random float, so the rounding
        // of the input does not count as an error of the passes.
        color[i] = HalfToFloat(color_halves[i]);
    }
    const vk::ImageUsageFlags usage =
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
    DeviceImage color_image{instance, vk::Format::eR16G16B16A16Sfloat, kRenderWidth, kRenderHeight,
                            usage};
    DeviceImage depth{instance, vk::Format::eR32Sfloat, kRenderWidth, kRenderHeight, usage};
    DeviceImage motion{instance, vk::Format::eR16G16Sfloat, kRenderWidth, kRenderHeight, usage};
    DeviceImage output{instance, vk::Format::eR16G16B16A16Sfloat, kOutputWidth, kOutputHeight,
                       usage};
    color_image.Fill(color_halves.data(), color_halves.size() * 2);
    depth.Fill();
    motion.Fill();
    output.Fill();
    Declare(color_image, false);
    Declare(depth, false);
    Declare(motion, false);
    Declare(output, true);

    struct Frame {
        const char* name;
        bool sharpen;
        bool auto_exposure;
    };
    // All four frames use one provider context and expect the same picture. The last repeats the
    // first frame's switches, to show that auto-exposure leaves nothing behind once it is off.
    const Frame frames[] = {
        {"first frame", false, false},
        {"sharpened", true, false},
        {"auto-exposure", false, true},
        {"auto-exposure off again", false, false},
    };
    // Eight bytes per texel, four halves, make 48 * 32 * 8 = 12288 bytes.
    const std::vector<uint8_t> zeros(size_t{kOutputWidth} * kOutputHeight * 8, 0);
    uint64_t frame_value = 1;
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name);
        // Zeroed, so that a pass that wrote nothing cannot pass on what the
        // frame before left.
        output.Fill(zeros.data(), zeros.size());
        FfxFsr4UpscaleDispatchDescription d;
        // Fields that are not assigned below reach the provider as zero.
        std::memset(&d, 0, sizeof(d));
        d.header.type = FFX_FSR4_DESC_UPSCALE_DISPATCH;
        d.color = Resource(color_image, FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT,
                           FFX_RESOURCE_STATE_COMPUTE_READ);
        d.depth = Resource(depth, FFX_SURFACE_FORMAT_R32_FLOAT, FFX_RESOURCE_STATE_COMPUTE_READ);
        d.motionVectors =
            Resource(motion, FFX_SURFACE_FORMAT_R16G16_FLOAT, FFX_RESOURCE_STATE_COMPUTE_READ);
        d.output = Resource(output, FFX_SURFACE_FORMAT_R16G16B16A16_FLOAT,
                            FFX_RESOURCE_STATE_UNORDERED_ACCESS);
        d.motionVectorScale[0] = d.motionVectorScale[1] = 1.0f;
        d.renderSize[0] = kRenderWidth;
        d.renderSize[1] = kRenderHeight;
        d.upscaleSize[0] = kOutputWidth;
        d.upscaleSize[1] = kOutputHeight;
        d.enableSharpening = frame.sharpen;
        d.enableAutoExposure = frame.auto_exposure;
        d.sharpness = 0.5f;
        d.preExposure = 1.0f;
        // Each frame is begun and retired under the same value, which grows by one from frame to
        // frame.
        ASSERT_EQ(ffxFsr4VkBeginFrame(&backend, frame_value), VK_SUCCESS);
        // Starts as an error and is checked outside the lambda, since an assertion inside would
        // return only from the lambda and let the test go on.
        int32_t result = FFX_FSR4_V07_ERROR;
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            d.commandList = static_cast<VkCommandBuffer>(cmd);
            result = ffxFsr4V07Dispatch(&provider, &d.header);
        });
        ASSERT_EQ(result, FFX_FSR4_V07_OK);
        ASSERT_EQ(ffxFsr4VkRetireFrame(&backend, frame_value), VK_SUCCESS);
        ++frame_value;

        const std::vector<u8> bytes = output.Read(8);
        std::vector<uint16_t> halves(bytes.size() / 2);
        // Copied rather than cast, so the bytes are not read through a pointer to another type.
        std::memcpy(halves.data(), bytes.data(), bytes.size());
        float worst = 0.0f;
        for (uint32_t y = 0; y < kOutputHeight; ++y) {
            for (uint32_t x = 0; x < kOutputWidth; ++x) {
                float expected[4];
                Bilinear(color, kRenderWidth, kRenderHeight, x, y, kOutputWidth, kOutputHeight,
                         expected);
                for (uint32_t c = 0; c < 4; ++c) {
                    const float got = HalfToFloat(halves[(y * kOutputWidth + x) * 4 + c]);
                    // Keeps the largest difference over all pixels and channels, so a frame
                    // reports one number instead of up to 6144 failures.
                    worst = std::max(worst, std::fabs(got - expected[c]));
                }
            }
        }
        // Half precision and the sampler's fixed-point weights.
        EXPECT_LT(worst, 1.0f / 64.0f);
    }

    FfxResource history;
    // The history lookup reports success as 1, and the image must have the output size, not the
    // render size.
    EXPECT_EQ(ffxFsr4GetDebugResource(&provider, FFX_FSR4_DEBUG_HISTORY_COLOR, &history), 1u);
    EXPECT_EQ(history.description.width, kOutputWidth);
    EXPECT_EQ(history.description.height, kOutputHeight);
}

} // namespace
