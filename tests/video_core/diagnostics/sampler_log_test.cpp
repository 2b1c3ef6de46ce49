// The sampler log over real texture binds: the S# decoded field by field,
// the images at the watched address, and the limit of 120 lines.
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "../texture_cache/descriptor_builders.h"
#include "frame_fixture.h"
#include "video_core/diagnostics/frame_capture.h"

namespace DiagnosticsTest {
namespace {

// Clamp x 2, y 1, z 0; compare function 3; lod 0 to 256 (1.0 in 4.8).
constexpr u32 SamplerWord0 = 2 | (1 << 3) | (3 << 12);
constexpr u32 SamplerWord1 = 256u << 12;
// xy magnification and minification filters 1, mip filter 0.
constexpr u32 SamplerWord2 = (1u << 20) | (1u << 22);
// Border colour type 2.
constexpr u32 SamplerWord3 = 2u << 30;

struct SamplerLogFrames : FrameFixture {
    void SetUp() override {
        WriteShaders();
        BuildWatching(TextureAddress);
    }
    // The log of pixel shader 7503, watching the address.
    void BuildWatching(u64 watch) {
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        options.sampler_log = {.on = true, .pixel_shader = 0x7503, .watch = watch};
        Build(true, options);
    }

    // ps_sample reading an 8x8 texture at TextureAddress through the S#.
    void SampledDraws(u32 draws) {
        const AmdGpu::Image sharp = TestDescriptors::Texture2D(8, 8).Address(TextureAddress);
        DrawState(PsSampleAddress);
        Sh(0x2C0B, 12u << 1); // SPI_SHADER_PGM_RSRC2_PS: twelve user registers
        for (u32 i = 0; i < 8; ++i) {
            Sh(0x2C0C + i, sharp.raw[i]);
        }
        Sh(0x2C14, SamplerWord0);
        Sh(0x2C15, SamplerWord1);
        Sh(0x2C16, SamplerWord2);
        Sh(0x2C17, SamplerWord3);
        for (u32 i = 0; i < draws; ++i) {
            DrawAuto(3);
        }
    }
};

TEST_F(SamplerLogFrames, SamplersAndWatchedImagesOfTheChosenShaderOnly) {
    testing::internal::CaptureStdout();
    // Another pixel shader logs nothing.
    DrawState();
    DrawAuto(3);
    Run();
    SampledDraws(1);
    Run();
    std::fflush(stdout);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Sampler log: ps 0000000000007503 sampler 0: raw 001000000000300a "
                        "8000000000500000, compare op 3 -> Vk LessOrEqual, compareEnable 0, "
                        "mag 1 min 1 mip 0, clamp 2/1/0, border 2, lod 0..256, valid 1");
    char image[160];
    std::snprintf(image, sizeof(image),
                  R"(Sampler log: ps 0000000000007503: image \d+ at %#llx \(8x8, fmt 37, 32 bit, )"
                  R"(depth 0, flags 0x[0-9a-f]+\))",
                  static_cast<unsigned long long>(TextureAddress));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex{image})) << lines[1];
    // The lookup's pick mark is in the printed flags, and cleared afterwards.
    const u32 flags =
        static_cast<u32>(std::stoul(lines[1].substr(lines[1].rfind("0x")), nullptr, 16));
    EXPECT_NE(flags & VideoCore::Picked, 0u);
    const VideoCore::ImageId id =
        rasterizer->Textures().FindImageFromRange(TextureAddress, 256, false);
    ASSERT_NE(id, VideoCore::NullImageId);
    EXPECT_EQ(rasterizer->Textures().GetImage(id).flags.load() & VideoCore::Picked, 0u);
}

// Every draw looks at the depth target, whatever its pixel shader; a line
// only when another image becomes the target at the watched address.
TEST_F(SamplerLogFrames, DepthTargetLineOnlyWhenTheImageChanges) {
    constexpr u64 DepthAddress = Base + 0x180000;
    TearDown();
    BuildWatching(DepthAddress);
    const auto depth_draws = [&](u32 size, u32 draws) {
        DrawState();
        Ctx(0xA010, 3u | 5u << 20); // DB_Z_INFO: Z32 float, 1D thin
        Ctx(0xA012, static_cast<u32>(DepthAddress >> 8));
        Ctx(0xA014, static_cast<u32>(DepthAddress >> 8));
        Ctx(0xA016, (size / 8 - 1) | (size / 8 - 1) << 11);
        Ctx(0xA017, size * size / 64 - 1);
        Ctx(0xA200, 0x2 | 0x4 | 1u << 4); // Z enable, write, LESS
        for (u32 i = 0; i < draws; ++i) {
            DrawAuto(3);
        }
        Run();
    };
    testing::internal::CaptureStdout();
    depth_draws(64, 3);
    depth_draws(64, 2);
    depth_draws(32, 2);
    std::fflush(stdout);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& [line, size] : {std::pair{lines[0], 64}, std::pair{lines[1], 32}}) {
        char expected[200];
        std::snprintf(expected, sizeof(expected),
                      R"(Sampler log: depth target at %#llx is image \d+ \(%dx%d, fmt 126, 32 )"
                      R"(bit\), ps 0000000000007501)",
                      static_cast<unsigned long long>(DepthAddress), size, size);
        EXPECT_TRUE(std::regex_match(line, std::regex{expected})) << line;
    }
    EXPECT_NE(lines[0].substr(0, lines[0].find(" (")), lines[1].substr(0, lines[1].find(" (")));
}

TEST_F(SamplerLogFrames, StopsAfterOneHundredTwentyLines) {
    testing::internal::CaptureStdout();
    // Two lines a draw: the 61st draw starts at the limit.
    SampledDraws(70);
    Run();
    std::fflush(stdout);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines.size(), 120u);
}

// The filter alone: its callers ask it only while their trace is on.
TEST(FeedbackTrace, EachKeyOnceForAtMostFourHundredKeys) {
    // The render-target side sets the lowest bit: two keys.
    EXPECT_TRUE(Vulkan::FeedbackTraceFirst(0x100));
    EXPECT_TRUE(Vulkan::FeedbackTraceFirst(0x101));
    EXPECT_FALSE(Vulkan::FeedbackTraceFirst(0x100));
    for (u64 key = 1; key <= 398; ++key) {
        EXPECT_TRUE(Vulkan::FeedbackTraceFirst(key << 16)) << key;
    }
    EXPECT_FALSE(Vulkan::FeedbackTraceFirst(0x999)) << "the 401st situation";
    EXPECT_FALSE(Vulkan::FeedbackTraceFirst(0x101)) << "seen ones stay quiet";
}

} // namespace
} // namespace DiagnosticsTest
