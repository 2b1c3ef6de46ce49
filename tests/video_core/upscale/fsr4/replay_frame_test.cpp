// Whole replay frames on the test device over the synthetic passes: what the
// passes were given (the probe in place of the sharpening pass reports it),
// the images the switches choose, the asset and size errors, the profile.
// Each runs with descriptors pushed through update templates and again write
// by write, the path of devices without template pushes.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../vulkan/vk_test_device.h"
#include "video_core/upscale/fsr4/fsr411_upscaler.h"
#include "video_core/vulkan/instance.h"

namespace {

namespace fs = std::filesystem;

// The passes sample and store; the transfer bits are for the clears in MakeImages and the copy in
// ReadOutput.
constexpr vk::ImageUsageFlags kUsage =
    vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
    vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;

// Scales the mantissa as a whole number: 0x3400 has exponent 13 and mantissa 0, so 1024 * 2^-12 =
// 0.25. The exponent difference is unsigned and wraps below 25, but converts back to the right
// negative int for ldexp. Exponent 0 covers zero and subnormals.
float HalfToFloat(std::uint16_t half) {
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    const float mantissa = static_cast<float>(half & 0x3FF);
    const float magnitude =
        exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024.0f + mantissa, exponent - 25);
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// A copy of the built assets in a directory of the test's own.
class AssetDir {
  public:
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array. Each test gets a new fixture and with it a new copy, so tests can damage files
    // without touching the built assets or each other.
    AssetDir() {
        char pattern[] = "/tmp/replay_assets_XXXXXX";
        path = mkdtemp(pattern);
        for (const char* variant : {"t1080_m0", "t1080_m1"}) {
            fs::copy(fs::path(ZARN_REPLAY_ASSETS) / variant, path / variant,
                     fs::copy_options::recursive);
        }
    }
    // The overload with an error code is used because a throw from a destructor would end the
    // program.
    ~AssetDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // `name` is relative to this copy and `built` to the built assets. Overwriting must be asked
    // for, since most callers replace a file that is already there and copy_file fails on an
    // existing target by default.
    void Put(const std::string& name, const std::string& built) const {
        fs::copy_file(fs::path(ZARN_REPLAY_ASSETS) / built, path / name,
                      fs::copy_options::overwrite_existing);
    }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the bytes can be read back as soon as this returns.
    void Write(const std::string& name, const std::vector<char>& bytes) const {
        std::ofstream(path / name, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<char> Read(const std::string& name) const {
        std::ifstream file(path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    fs::path path;
};

// Output comes first, then render: {64, 48, 32, 24} upscales 32 x 24 to 64 x 48.
struct Sizes {
    std::uint32_t output_width, output_height, render_width, render_height;
};

// The parameter: whether descriptors go through update templates.
class ReplayFrame : public ::testing::TestWithParam<bool> {
  protected:
    Vulkan::Instance& instance = VkTest::Device();
    AssetDir assets;

    // The test parameter overrides whatever the caller put in descriptor_templates, so each test
    // covers both ways of writing descriptors without doing anything for it.
    std::unique_ptr<Fsr411::Upscaler> MakeUpscaler(Fsr411::Options options = {}) {
        options.descriptor_templates = GetParam();
        return std::make_unique<Fsr411::Upscaler>(
            static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice()),
            static_cast<VkDevice>(instance.GetDevice()), assets.path.string(), options);
    }

    // The frame's four images in the general layout: a flat colour, zero
    // depth and motion, and the output in `output_format`.
    struct Images {
        // The frame built from these holds raw handles only, so this struct must outlive every run
        // of that frame.
        std::unique_ptr<VkTest::OwnedImage> color, depth, motion, output;
    };
    Images MakeImages(const Sizes& s, vk::Format output_format) {
        Images images;
        const auto make = [&](vk::Format format, std::uint32_t w, std::uint32_t h) {
            return std::make_unique<VkTest::OwnedImage>(instance, format, w, h, kUsage,
                                                        vk::ImageAspectFlagBits::eColor);
        };
        images.color = make(vk::Format::eR16G16B16A16Sfloat, s.render_width, s.render_height);
        images.depth = make(vk::Format::eR32Sfloat, s.render_width, s.render_height);
        images.motion = make(vk::Format::eR16G16B16A16Sfloat, s.render_width, s.render_height);
        images.output = make(output_format, s.output_width, s.output_height);
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            for (VkTest::OwnedImage* image : {images.color.get(), images.depth.get(),
                                              images.motion.get(), images.output.get()}) {
                // The old contents are dropped by starting from the undefined layout, which is
                // fine because the clear follows at once. Clears are transfer operations, hence
                // the transfer stage and access on the far side.
                const vk::ImageMemoryBarrier barrier{{},
                                                     vk::AccessFlagBits::eTransferWrite,
                                                     vk::ImageLayout::eUndefined,
                                                     vk::ImageLayout::eGeneral,
                                                     VK_QUEUE_FAMILY_IGNORED,
                                                     VK_QUEUE_FAMILY_IGNORED,
                                                     image->image,
                                                     {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
                cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                                    vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, barrier);
                // The colour's channels differ, so a swapped channel shows up, and all are exact
                // in half precision. SharpeningAndAutoExposureChooseTheirPassesAndImages derives
                // its expected values from them.
                const vk::ClearColorValue value =
                    image == images.color.get()
                        ? vk::ClearColorValue{std::array{0.25f, 0.5f, 0.75f, 1.0f}}
                        : vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 0.0f}};
                cmd.clearColorImage(
                    image->image, vk::ImageLayout::eGeneral, value,
                    vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1});
            }
            // One global barrier after the loop makes all four clears visible to the passes. Write
            // access is included because the output is stored to.
            const vk::MemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                            vk::AccessFlagBits::eShaderRead |
                                                vk::AccessFlagBits::eShaderWrite};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                vk::PipelineStageFlagBits::eComputeShader, {}, barrier, {}, {});
        });
        return images;
    }

    // Leaves command_buffer unset; Run fills it in. The frame sizes come from `s`, not from the
    // images, which lets a fault case ask for a size its images do not have.
    static Fsr411::Frame FrameOf(const Images& images, const Sizes& s) {
        Fsr411::Frame frame;
        const auto entry = [](const VkTest::OwnedImage& image) {
            return Fsr411::FrameImage{static_cast<VkImage>(image.image),
                                      static_cast<VkImageView>(image.view), image.width,
                                      image.height};
        };
        frame.color = entry(*images.color);
        frame.depth = entry(*images.depth);
        frame.motion = entry(*images.motion);
        frame.output = entry(*images.output);
        frame.output_width = s.output_width;
        frame.output_height = s.output_height;
        frame.render_width = s.render_width;
        frame.render_height = s.render_height;
        frame.motion_scale[0] = frame.motion_scale[1] = 1.0f;
        frame.pre_exposure = 1.0f;
        return frame;
    }

    // Records one frame into a command buffer of its own and runs it.
    bool Run(Fsr411::Upscaler& upscaler, Fsr411::Frame frame) {
        // The frame is taken by value, so the command buffer set here does not leak into the
        // caller's copy, which can be run again. The result is Record's own; the command buffer
        // goes through RunOnce either way.
        bool recorded = false;
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            frame.command_buffer = static_cast<VkCommandBuffer>(cmd);
            recorded = upscaler.Record(frame);
        });
        return recorded;
    }

    // The first `rows` rows of the output as floats, four per pixel.
    std::vector<float> ReadOutput(const VkTest::OwnedImage& image, std::uint32_t rows) {
        // Knows two formats: four halves at 8 bytes per texel, and otherwise four 32-bit floats at
        // 16. Four rows of 1920 float texels take 4 * 1920 * 16 = 122880 bytes.
        const bool half = image.format == vk::Format::eR16G16B16A16Sfloat;
        const vk::DeviceSize texel = half ? 8 : 16;
        const vk::DeviceSize size = texel * image.width * rows;
        const vk::Device device = instance.GetDevice();
        const vk::Buffer buffer =
            device.createBuffer({{}, size, vk::BufferUsageFlagBits::eTransferDst}).value;
        const vk::MemoryRequirements req = device.getBufferMemoryRequirements(buffer);
        const auto& props = instance.GetMemoryProperties();
        std::uint32_t type = 0;
        const auto wanted =
            vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        // Takes the first memory type that the buffer allows and that is both host visible and
        // coherent. The loop needs no bound, because Vulkan guarantees such a type for an ordinary
        // buffer. With memoryTypeBits 0b110 the search skips type 0 and tests type 1 first.
        while ((req.memoryTypeBits & (1u << type)) == 0 ||
               (props.memoryTypes[type].propertyFlags & wanted) != wanted) {
            ++type;
        }
        const vk::DeviceMemory memory = device.allocateMemory({req.size, type}).value;
        (void)device.bindBufferMemory(buffer, memory, 0);
        VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
            // Makes the shader's writes to the output visible to the copy. No layout change is
            // needed, as the image stays in the general layout that the copy names.
            const vk::MemoryBarrier barrier{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eTransferRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                vk::PipelineStageFlagBits::eTransfer, {}, barrier, {}, {});
            // The zero row length and image height mean tightly packed rows, so texel (x, y)
            // starts at float (y * width + x) * 4 of the result.
            const vk::BufferImageCopy copy{0,         0,
                                           0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                           {0, 0, 0}, {image.width, rows, 1}};
            cmd.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, buffer, copy);
        });
        // The memory is coherent, so the mapping needs no invalidation before it is read.
        const void* mapped = device.mapMemory(memory, 0, size).value;
        std::vector<float> out(image.width * rows * 4);
        if (half) {
            const auto* halves = static_cast<const std::uint16_t*>(mapped);
            for (std::size_t i = 0; i < out.size(); ++i) {
                out[i] = HalfToFloat(halves[i]);
            }
        } else {
            std::memcpy(out.data(), mapped, size);
        }
        device.unmapMemory(memory);
        device.destroyBuffer(buffer);
        device.freeMemory(memory);
        return out;
    }
};

// The probe stands in for the sharpening shader and writes its report into the output image. Row 0
// holds the group counts by pass, row 1 the tensor sizes, row 2 values from the constants and row
// 3 the first words of the initializer.
TEST_P(ReplayFrame, OneFrameAt1920x1080BindsAndDispatchesWhatThePassesDeclare) {
    const Sizes sizes{1920, 1080, 960, 540};
    struct Case {
        const char* variant;
        bool model_variant;
        bool auto_exposure;
    };
    // t1080_m1 is built for Vulkan 1.3, which states work-group sizes as
    // constant ids.
    const Case cases[] = {
        {"t1080_m0", false, true}, {"t1080_m1", true, true}, {"t1080_m0", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + (c.auto_exposure ? "" : " without auto-exposure"));
        // Must happen before the upscaler loads the variant. It changes only this test's copy of
        // the assets.
        assets.Put(std::string(c.variant) + "/rcas.spv", "probe.spv");
        const auto upscaler = MakeUpscaler();
        // A 32-bit float output carries the reported numbers without rounding them to halves.
        const Images images = MakeImages(sizes, vk::Format::eR32G32B32A32Sfloat);
        Fsr411::Frame frame = FrameOf(images, sizes);
        frame.model_variant = c.model_variant;
        frame.auto_exposure = c.auto_exposure;
        // Without sharpening the probe would not run and the output would hold no report.
        frame.sharpen = true;
        ASSERT_TRUE(Run(*upscaler, frame)) << upscaler->Error();
        EXPECT_EQ(upscaler->Describe(), std::string(c.variant) + " output 1920x1080");
        const std::vector<float> rows = ReadOutput(*images.output, 4);
        const auto at = [&](std::uint32_t x, std::uint32_t y, int channel) {
            return rows[(y * 1920 + x) * 4 + channel];
        };
        struct Groups {
            std::uint32_t pass;
            float x, y;
        };
        // Texel `pass` of row 0 holds that pass's group counts in its first two channels. Pass 0
        // must report zeros without auto-exposure, as it is then not dispatched. The 120 x 68 of
        // pass 1 equals 960 x 540 divided by 8, with 67.5 rounded up.
        const Groups groups[] = {
            {0, c.auto_exposure ? 15.0f : 0.0f, c.auto_exposure ? 9.0f : 0.0f},
            {1, 120, 68},
            {2, 47, 1},
            {3, 15, 540},
            {14, 12, 1},
            {13, 4, 135},
            {27, 60, 34},
        };
        for (const Groups& g : groups) {
            // Compared exactly, since whole numbers this small have no rounding in a float.
            EXPECT_EQ(at(g.pass, 0, 0), g.x) << "pass " << g.pass;
            EXPECT_EQ(at(g.pass, 0, 1), g.y) << "pass " << g.pass;
        }
        // Width and height of four tensors, in texels 0 to 3 of row 1. Only the second has the
        // output size; the others have the render size.
        const float tensors[][2] = {{960, 540}, {1920, 1080}, {960, 540}, {960, 540}};
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(at(k, 1, 0), tensors[k][0]) << "tensor " << k;
            EXPECT_EQ(at(k, 1, 1), tensors[k][1]) << "tensor " << k;
        }
        // These follow from the sizes: 1/1920 is the reciprocal of the output width and 2 is 1920
        // / 960. The reciprocal is not exact in binary, so the comparison allows a few units in
        // the last place.
        EXPECT_FLOAT_EQ(at(0, 2, 0), 1.0f / 1920);
        EXPECT_FLOAT_EQ(at(0, 2, 2), 2.0f);
        EXPECT_FLOAT_EQ(at(2, 2, 2), 1920.0f);
        // The synthetic initializer starts with words that equal their own index, so a buffer
        // bound at a wrong offset or never filled is noticed.
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(at(i, 3, 0), static_cast<float>(i)) << "initializer word " << i;
        }
    }
}

TEST_P(ReplayFrame, SharpeningAndAutoExposureChooseTheirPassesAndImages) {
    const Sizes sizes{64, 48, 32, 24};
    struct Case {
        bool sharpen, auto_exposure;
        // Of the input colour: spd measures 0.5, sharpness 1 doubles.
        float scale;
    };
    // The two effects multiply: with both on, 0.5 * 2 gives 1 again, so that case also needs the
    // passes to be chained and not one to replace the other.
    const Case cases[] = {
        {false, false, 1.0f}, {false, true, 0.5f}, {true, false, 2.0f}, {true, true, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "sharpen " << c.sharpen << " auto-exposure " << c.auto_exposure);
        const auto upscaler = MakeUpscaler();
        const Images images = MakeImages(sizes, vk::Format::eR16G16B16A16Sfloat);
        Fsr411::Frame frame = FrameOf(images, sizes);
        frame.sharpen = c.sharpen;
        // Set in every case, yet the cases without sharpening expect no doubling: the switch
        // decides, not the amount.
        frame.sharpness = 1.0f;
        frame.auto_exposure = c.auto_exposure;
        ASSERT_TRUE(Run(*upscaler, frame)) << upscaler->Error();
        const std::vector<float> pixels = ReadOutput(*images.output, sizes.output_height);
        // With sharpening alone the colour becomes 0.5, 1.0, 1.5. The last is above one and
        // survives because the output is a float format. Alpha is not scaled.
        const float expected[] = {0.25f * c.scale, 0.5f * c.scale, 0.75f * c.scale, 1.0f};
        std::size_t wrong = 0;
        // Counts the wrong values among 64 * 48 * 4 = 12288, so a broken frame gives one failure
        // with a sample pixel instead of thousands.
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            wrong += std::abs(pixels[i] - expected[i % 4]) > 1e-3f ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << "first pixel " << pixels[0] << " " << pixels[1] << " " << pixels[2]
                             << " " << pixels[3];
    }
}

TEST_P(ReplayFrame, AssetAndSizeFaultsFailWithTheirTexts) {
    const std::string dir = assets.path.string();
    // Ends the message for a file counted as missing. The initializer's message does not carry it.
    const std::string tool = " (tools/fsr4cap: capture and extract the FSR 4.1.1 assets)";
    // The intact bytes, kept for two uses: the cases derive their damaged versions from the
    // module, and both files are written back after each case.
    const std::vector<char> module = assets.Read("t1080_m0/pass3.spv");
    const std::vector<char> initializer = assets.Read("t1080_m0/initializer.bin");
    struct Case {
        const char* what;
        Sizes sizes;
        // Changes the copy of the assets; the next case starts from a fresh
        // copy.
        void (*change)(const AssetDir&, const std::vector<char>&);
        // The whole text that Error must return, not a part of it.
        std::string error;
    };
    const Case cases[] = {
        {"a misaligned pass",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>& m) {
             // SPIR-V is a stream of 32-bit words, so one extra byte leaves a size that is no
             // multiple of four. Such a file is reported like an absent one.
             std::vector<char> bytes = m;
             bytes.push_back(0);
             a.Write("t1080_m0/pass3.spv", bytes);
         },
         "missing " + dir + "/t1080_m0/pass3.spv" + tool},
        {"no pass",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>&) {
             // The file is required although the frame leaves auto-exposure at its default, with
             // which the profile test sees no spd pass: the assets load as a set.
             fs::remove(a.path / "t1080_m0/spd.spv");
         },
         "missing " + dir + "/t1080_m0/spd.spv" + tool},
        {"16 bytes",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>& m) {
             // Whole words, but fewer than the five of the SPIR-V header, which takes 20 bytes.
             a.Write("t1080_m0/pass3.spv", {m.begin(), m.begin() + 16});
         },
         dir + "/t1080_m0/pass3.spv: not SPIR-V"},
        {"another magic",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>& m) {
             // The first byte belongs to the magic number 0x07230203 and is not zero in either
             // byte order, so clearing it always breaks the match.
             std::vector<char> bytes = m;
             bytes[0] = 0;
             a.Write("t1080_m0/pass3.spv", bytes);
         },
         dir + "/t1080_m0/pass3.spv: not SPIR-V"},
        {"cut short",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>& m) {
             // Up to the first word of the second instruction.
             std::uint32_t first;
             // The first instruction follows the 20-byte header and has its word count in the
             // upper 16 bits. With a count of 2 it ends at byte 28, and the file is cut at 24 + 2
             // * 4 = 32, which leaves the second instruction its first word only.
             std::memcpy(&first, m.data() + 20, 4);
             a.Write("t1080_m0/pass3.spv", {m.begin(), m.begin() + 24 + (first >> 16) * 4});
         },
         dir + "/t1080_m0/pass3.spv: malformed SPIR-V"},
        {"a short initializer",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>&) {
             a.Put("t1080_m0/initializer.bin", "short_initializer.bin");
         },
         "missing or wrong " + dir + "/t1080_m0/initializer.bin"},
        {"an unknown resource",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>&) {
             // The module itself is well formed, so it passes the loading checks and fails only
             // when its resource names are matched. The error therefore names the pass and not the
             // file.
             a.Put("t1080_m0/pass5.spv", "unknown_resource.spv");
         },
         "pass5: unknown resource rw_not_a_resource"},
        {"a buffer's name on an image",
         {64, 48, 32, 24},
         [](const AssetDir& a, const std::vector<char>&) {
             a.Put("t1080_m0/pass5.spv", "wrong_type.spv");
         },
         "pass5: wrong descriptor type for CsTensorSizes"},
        {"an output too wide",
         {3841, 2160, 1920, 1080},
         nullptr,
         "unsupported size 1920x1080 -> 3841x2160"},
        {"a render size above the output",
         {64, 48, 65, 48},
         nullptr,
         "unsupported size 65x48 -> 64x48"},
        {"the 2160 tier, not built here",
         {1921, 1080, 960, 540},
         nullptr,
         "missing " + dir + "/t2160_m0/spd.spv" + tool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The size cases have no change, because the frame itself is what is wrong with them.
        if (c.change != nullptr) {
            c.change(assets, module);
        }
        const auto upscaler = MakeUpscaler();
        // For the output that is too wide, small images stand in, so the test does not depend on
        // the device making one of 3841 texels. The frame still states the case's own sizes, and
        // Record must refuse them on those alone.
        const Images images =
            MakeImages(c.sizes.output_width <= 3840 ? c.sizes : Sizes{64, 48, 32, 24},
                       vk::Format::eR16G16B16A16Sfloat);
        Fsr411::Frame frame = FrameOf(images, c.sizes);
        EXPECT_FALSE(Run(*upscaler, frame));
        EXPECT_EQ(upscaler->Error(), c.error);
        // Put right, the same upscaler tries again and succeeds.
        assets.Write("t1080_m0/pass3.spv", module);
        // The directory is shared by all cases, so every file that a case may have changed is put
        // back, whichever one it was. A new case that damages another file has to add its repair
        // here.
        assets.Write("t1080_m0/initializer.bin", initializer);
        assets.Put("t1080_m0/spd.spv", "t1080_m0/spd.spv");
        assets.Put("t1080_m0/pass5.spv", "t1080_m0/pass5.spv");
        // A pass that cannot be bound fails the frame, not the resources.
        if (c.change != nullptr && c.error.rfind("pass5: ", 0) != 0) {
            // The size cases are not retried, as their sizes would be refused again. A success
            // must also clear the error text of the failed attempt.
            EXPECT_TRUE(Run(*upscaler, frame)) << upscaler->Error();
            EXPECT_EQ(upscaler->Error(), "");
        }
    }
}

TEST_P(ReplayFrame, TheProfilePrintsEveryThreeHundredFrames) {
    const Sizes sizes{64, 48, 32, 24};
    // Profiling is asked for here only; the remaining options keep their defaults.
    const auto upscaler = MakeUpscaler({.profile = true});
    const Images images = MakeImages(sizes, vk::Format::eR16G16B16A16Sfloat);
    const Fsr411::Frame frame = FrameOf(images, sizes);
    ::testing::internal::CaptureStdout();
    // The profile collects a slot's times eight frames after they were
    // recorded.
    for (int i = 0; i < 307; ++i) {
        ASSERT_TRUE(Run(*upscaler, frame)) << upscaler->Error();
    }
    // With a delay of eight frames, 307 recorded frames have yielded the times of 299, so nothing
    // may be printed yet. Reading the output also ends the capture, so a second one is started for
    // the next frame.
    const std::string before = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, "");
    ::testing::internal::CaptureStdout();
    // The 308th frame collects the times of the 300th, which completes the first report.
    ASSERT_TRUE(Run(*upscaler, frame));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // report opens with its title.
    EXPECT_EQ(out.rfind("FSR 4.1.1 profile: ", 0), 0u) << out;
    EXPECT_NE(out.find(" ms/frame\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" ms/frame  prepass\n"), std::string::npos) << out;
    // Neither pass runs with the default switches, and a pass that did not run must not get a
    // line.
    for (const char* line : {" ms/frame  spd\n", " ms/frame  rcas\n"}) {
        EXPECT_EQ(out.find(line), std::string::npos) << out;
    }
}

// Bool() runs each test with false and then true. The function below turns these into the suffixes
// Writes and Template in the test names.
INSTANTIATE_TEST_SUITE_P(Push, ReplayFrame, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? "Template" : "Writes";
                         });

} // namespace
