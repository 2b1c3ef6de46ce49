// The native-output run with TAA on the device: the guest's own scene colour
// and depth in the texture cache, the camera motion of a recognised block,
// and the upscaler's frame starts and configured dispatch as the draw path
// calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../texture_cache/texture_cache_fixture.h"
#include "pass_images.h"
#include "runtime/runtime.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

// What the tests read and set of the upscaler.
class TemporalUpscalerProbe {
  public:
    explicit TemporalUpscalerProbe(TemporalUpscaler& upscaler_) : u{upscaler_} {}
    bool Ran() const { return u.ran; }
    bool ResetHistory() const { return u.reset_history; }
    std::array<float, 2> Jitter() const { return u.jitter; }
    u32 HistoryIndex() const { return u.history_index; }
    void SetSceneColor(u32 image) { u.scene_color = image; }
    vk::Image Output() const { return u.output_image.Handle(); }
    void CreatePipelines() { u.CreatePipelines(); }
    vk::ImageView CachedView(const VideoCore::Image& image, vk::Format format,
                             vk::ImageAspectFlags aspect) {
        return u.CachedView(image, format, aspect);
    }
    void ExtraSharpen(vk::CommandBuffer cmd, vk::Image target, bool ldr, u32 width, u32 height) {
        u.ExtraSharpen(cmd, target, ldr, width, height);
    }

  private:
    TemporalUpscaler& u;
};

} // namespace Vulkan

namespace {

using PassTest::Texel;
using TextureTest::Base;
using TextureTest::ColorInfo;
using TextureTest::Desc;
using Vulkan::CameraMotion;

constexpr u64 ConfiguredHash = 0x9a9cf8a9;
constexpr float Near = 0.1f;
constexpr float Far = 3000.0f;
constexpr float P22 = 1.0f / (1.0f - Near / Far);
constexpr float P23 = -Near * P22;
constexpr float P00 = 1.5f;
constexpr float P11 = 2.0f;
// View distance of the scene's one surface.
constexpr float Z = 20.0f;

u16 ToHalf(float value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    const u32 sign = (bits >> 16) & 0x8000;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    u32 mantissa = bits & 0x7FFFFF;
    if (exponent <= 0) return static_cast<u16>(sign);
    if (exponent >= 31) return static_cast<u16>(sign | 0x7C00);
    // Round to nearest.
    mantissa += 0x1000;
    if (mantissa & 0x800000) return static_cast<u16>(sign | ((exponent + 1) << 10));
    return static_cast<u16>(sign | (exponent << 10) | (mantissa >> 13));
}

// The camera block with the identity rotation, translated by t.
std::array<float, CameraMotion::BlockFloats> Block(std::array<float, 3> t = {}) {
    std::array<float, CameraMotion::BlockFloats> f{};
    f[0] = Far;
    f[1] = 1.0f / Far;
    f[4] = 1920.0f;
    f[5] = 1080.0f;
    for (u32 row = 0; row < 3; ++row) {
        f[8 + row * 4 + row] = 1.0f;
        f[8 + row * 4 + 3] = t[row];
        f[180 + row * 4 + row] = 1.0f;
        f[180 + row * 4 + 3] = -t[row];
    }
    f[52] = P00;
    f[57] = P11;
    f[62] = P22;
    f[63] = P23;
    return f;
}

// Scene targets that, when asked to, proxy the test's small images at their
// own size, as they do the game's 1920x1080 ones.
struct ProxyTargets : Vulkan::SceneTargets {
    using SceneTargets::SceneTargets;
    bool Eligible(const VideoCore::Image& image) const override {
        return proxy_all || SceneTargets::Eligible(image);
    }
    bool EligibleScene(const VideoCore::Image& image) const override {
        return proxy_all || SceneTargets::EligibleScene(image);
    }
    vk::Extent2D ProxySize(const VideoCore::Image& image, u32 level) const override {
        if (!proxy_all) return SceneTargets::ProxySize(image, level);
        return {image.info.size.width, image.info.size.height};
    }
    bool proxy_all = false;
};

// A scene in continuous pixel coordinates.
using Scene = std::function<Texel(float x, float y)>;

// The caches over guest memory of the test's own size, a scene colour and a
// depth of width x height in them, and the upscaler with its neighbours.
struct RunFixture : ::testing::Test {
    static void SetUpTestSuite() {
        runtime_fault_install();
        gpu_enabled = true;
    }
    RunFixture(u32 width, u32 height, u64 memory,
               const Vulkan::TemporalUpscalerOptions& options = {})
        : W{width}, H{height}, guest{Base, memory}, caches{instance, scheduler, runtime},
          upscaler_options{options} {
        caches.pages.OnGpuMap(Base, memory);
        ZarnSettings::Values& settings = ZarnSettings::Get();
        settings.upscaler = 4;
        settings.sharpen = false;
        settings.debug_view = 0;
        settings.jitter = true;
        settings.output_res = 1;
        VideoCore::ImageInfo color_info = ColorInfo(Base, W, H);
        color_info.pixel_format = vk::Format::eR16G16B16A16Sfloat;
        color_info.num_bits = 64;
        color_info.UpdateSize();
        color = Cache().FindImage(Desc(color_info), false);
        depth = Cache().FindImage(
            Desc(TextureTest::Depth(ColorInfo(Base + memory / 2, W, H), false)), false);
    }
    ~RunFixture() override {
        scheduler.Finish();
        ZarnRuntime::DisabledOptimizations() = 0;
    }

    // One guest frame: the frame boundary, the G-buffer pass with its camera
    // block, the scene drawn at this frame's jitter, the configured dispatch.
    void Frame(const Scene& scene, std::array<float, 3> camera_at = {},
               u64 dispatch = ConfiguredHash, u32 dispatches = 1) {
        camera.OnDisplayPass(0xFFFFFFFF);
        if (upscaler.OnFrameStart()) {
            camera.valid = false;
            camera.prev_valid = false;
        }
        camera.previous_jitter = camera.jitter;
        camera.jitter = probe.Jitter();
        camera.OnGBufferPass(depth);
        camera.OnConstants(Block(camera_at).data());
        probe.SetSceneColor(color);
        Draw(scene, probe.Jitter());
        for (u32 i = 0; i < dispatches; ++i)
            upscaler.OnDispatch(dispatch);
        scheduler.Finish();
    }

    // The render at pixel q samples the scene at q + 0.5 - jitter, as the
    // motion pass and the TAA pass take it; the depth is one plane.
    void Draw(const Scene& scene, std::array<float, 2> jitter) {
        std::vector<u16> halves(W * H * 4);
        for (u32 y = 0; y < H; ++y) {
            for (u32 x = 0; x < W; ++x) {
                const Texel t = scene(x + 0.5f - jitter[0], y + 0.5f - jitter[1]);
                for (u32 c = 0; c < 4; ++c)
                    halves[(y * W + x) * 4 + c] = ToHalf(t[c]);
            }
        }
        const std::vector<float> depths(W * H, P22 + P23 / Z);
        VideoCore::Buffer color_upload{instance, 0, halves.size() * 2,
                                       VideoCore::MemoryType::HostUncached};
        VideoCore::Buffer depth_upload{instance, 0, depths.size() * 4,
                                       VideoCore::MemoryType::HostUncached};
        std::memcpy(color_upload.Mapped().data(), halves.data(), halves.size() * 2);
        std::memcpy(depth_upload.Mapped().data(), depths.data(), depths.size() * 4);
        const vk::BufferImageCopy color_copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
        const vk::BufferImageCopy depth_copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
        runtime.UploadImage(&Cache().GetImage(color), &color_upload, {&color_copy, 1});
        runtime.UploadImage(&Cache().GetImage(depth), &depth_upload, {&depth_copy, 1});
        runtime.FlushBarriers();
        scheduler.Finish();
    }

    // The guest scene colour as floats.
    std::vector<Texel> SceneColor() {
        VideoCore::Buffer readback{instance, 0, u64{W} * H * 8,
                                   VideoCore::MemoryType::HostUncached};
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
        runtime.DownloadImage(&Cache().GetImage(color), &readback, {&copy, 1});
        runtime.FlushBarriers();
        scheduler.Finish();
        std::vector<Texel> texels(W * H);
        const u16* halves = reinterpret_cast<const u16*>(readback.Mapped().data());
        for (u32 i = 0; i < texels.size(); ++i) {
            for (u32 c = 0; c < 4; ++c)
                texels[i][c] = PassTest::FromHalf(halves[i * 4 + c]);
        }
        return texels;
    }

    VideoCore::GuestTextureCache& Cache() { return caches.textures; }

    const u32 W;
    const u32 H;
    TextureTest::GuestMemory guest;
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    TextureTest::CacheSet caches;
    ProxyTargets targets{instance, scheduler, runtime, Cache()};
    CameraMotion camera{instance, scheduler, Cache(), runtime,
                        Vulkan::CameraMotionOptions{false, true}};
    const Vulkan::TemporalUpscalerOptions upscaler_options;
    Vulkan::TemporalUpscaler upscaler{instance, scheduler, Cache(),         runtime,
                                      camera,   targets,   upscaler_options};
    Vulkan::TemporalUpscalerProbe probe{upscaler};
    VideoCore::ImageId color;
    VideoCore::ImageId depth;
};

struct NativeRunTest : RunFixture {
    static constexpr u32 Size = 64;
    explicit NativeRunTest(const Vulkan::TemporalUpscalerOptions& options = {})
        : RunFixture{Size, Size, 4 * TextureTest::MiB, options} {}
};

// ZARN_TAA_DIAGNOSTICS=7: mode 3.
struct NativeRunDiagnostics : NativeRunTest {
    static Vulkan::TemporalUpscalerOptions Diagnostics() {
        Vulkan::TemporalUpscalerOptions options;
        options.taa_diagnostics = 3;
        return options;
    }
    NativeRunDiagnostics() : NativeRunTest(Diagnostics()) {}
};

// The game's own 1920x1080.
struct FullSizeRunTest : RunFixture {
    FullSizeRunTest() : RunFixture{1920, 1080, 48 * TextureTest::MiB} {}
};

// A bright disc on a dark ground with an edge at every angle.
Texel Disc(float x, float y) {
    const float dx = x - 31.3f;
    const float dy = y - 29.7f;
    const float v = dx * dx + dy * dy < 19.0f * 19.0f ? 0.9f : 0.1f;
    return {v, v * 0.5f, 1.0f - v, 1.0f};
}

// Each pixel the mean of 8x8 samples of the scene over its area.
std::vector<Texel> Supersampled(const Scene& scene, u32 size) {
    std::vector<Texel> texels(size * size);
    for (u32 y = 0; y < size; ++y) {
        for (u32 x = 0; x < size; ++x) {
            Texel sum{};
            for (u32 sy = 0; sy < 8; ++sy) {
                for (u32 sx = 0; sx < 8; ++sx) {
                    const Texel t = scene(x + (sx + 0.5f) / 8.0f, y + (sy + 0.5f) / 8.0f);
                    for (u32 c = 0; c < 4; ++c)
                        sum[c] += t[c] / 64.0f;
                }
            }
            texels[y * size + x] = sum;
        }
    }
    return texels;
}

double Psnr(const std::vector<Texel>& got, const std::vector<Texel>& want) {
    double squared = 0.0;
    for (u32 i = 0; i < got.size(); ++i) {
        for (u32 c = 0; c < 3; ++c) {
            const double d = got[i][c] - want[i][c];
            squared += d * d;
        }
    }
    return 10.0 * std::log10(1.0 / (squared / (got.size() * 3.0)));
}

TEST_F(NativeRunTest, TaaOfAStaticSceneConvergesTowardsTheSupersampledImage) {
    testing::internal::CaptureStdout();
    const std::vector<Texel> reference = Supersampled(Disc, Size);
    // Two frames make the camera usable: the first dispatch has no previous
    // camera and records nothing.
    Frame(Disc);
    Frame(Disc);
    ASSERT_TRUE(probe.Ran());
    const double single = Psnr(SceneColor(), reference);
    for (u32 frame = 2; frame < 64; ++frame) {
        Frame(Disc);
    }
    const double accumulated = Psnr(SceneColor(), reference);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TAA: context 64x64 -> 64x64 (HDR scene color), no FSR model\n"),
              std::string::npos)
        << out;
    EXPECT_GT(accumulated, single + 3.0) << "single frame " << single << " dB";
    // The guest's alpha is kept.
    EXPECT_EQ(SceneColor()[0][3], 1.0f);
}

TEST_F(NativeRunDiagnostics, DiagnosticsPrintSixteenLinesAndSkipTheSharpening) {
    ZarnSettings::Get().sharpen = true;
    ZarnSettings::Get().sharpness = 1.0f;
    testing::internal::CaptureStdout();
    std::vector<std::array<float, 2>> jitters;
    for (u32 frame = 0; frame < 20; ++frame) {
        Frame(Disc);
        if (probe.Ran()) jitters.push_back(probe.Jitter());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (std::size_t at = out.find("TAA diagnostic: "); at != std::string::npos;
         at = out.find("TAA diagnostic: ", at + 1)) {
        lines.push_back(out.substr(at, out.find('\n', at) - at));
    }
    ASSERT_EQ(lines.size(), 16u) << out;
    ASSERT_EQ(jitters.size(), 19u);
    // The first run discards the history; every line names the frame's
    // jitter and mode 3 (7 clamped).
    char first[96];
    std::snprintf(first, sizeof(first), "TAA diagnostic: reset=1 jitter=%.6f,%.6f mode=3",
                  jitters[0][0], jitters[0][1]);
    EXPECT_EQ(lines[0], first);
    EXPECT_NE(lines[1].find("reset=0"), std::string::npos);
    // Mode 3 shows the clipped history with its blend weight in alpha: a
    // sharpening pass would have written alpha 1 over it.
    const std::vector<Texel> output =
        PassTest::ReadImage(instance, probe.Output(), vk::Format::eR16G16B16A16Sfloat, Size, Size);
    EXPECT_NEAR(output[Size * Size / 2 + Size / 2][3], 0.98f, 0.01f);
}

TEST_F(NativeRunTest, DebugViewTwoTintsTheSceneByItsMotion) {
    ZarnSettings::Get().debug_view = 2;
    const auto grey = [](float, float) { return Texel{0.5f, 0.5f, 0.5f, 1.0f}; };
    // Each frame the camera moves so that the surface moves 2 pixels left
    // and 1 up: the motion back to the previous frame is (2, -1)... as the
    // motion pass's own test works it out.
    constexpr float dx = 2.0f * 2.0f * Z / (P00 * Size);
    constexpr float dy = 1.0f * 2.0f * Z / (P11 * Size);
    for (u32 frame = 0; frame < 3; ++frame) {
        Frame(grey, {-dx * frame, -dy * frame, 0.0f});
    }
    ASSERT_TRUE(probe.Ran());
    const std::vector<Texel> shown = SceneColor();
    // luma 0.5 x 0.3, plus |motion| / 8 in red and green, no object.
    const Texel want{0.15f + 2.0f / 8.0f, 0.15f + 1.0f / 8.0f, 0.15f, 1.0f};
    u32 wrong = 0;
    for (u32 y = 4; y < Size - 4; ++y) {
        for (u32 x = 4; x < Size - 4; ++x) {
            const Texel& t = shown[y * Size + x];
            for (u32 c = 0; c < 4; ++c) {
                if (std::abs(t[c] - want[c]) > 2.0f / 256.0f && ++wrong <= 4) {
                    ADD_FAILURE() << x << "," << y << " channel " << c << ": " << t[c];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(NativeRunTest, OnlyTheFirstConfiguredDispatchOfAFrameRuns) {
    Frame(Disc);
    Frame(Disc);
    ASSERT_TRUE(probe.Ran());
    const u32 index = probe.HistoryIndex();
    // Each TAA run flips the history it writes.
    Frame(Disc, {}, ConfiguredHash, 2);
    EXPECT_EQ(probe.HistoryIndex(), 1 - index);
    EXPECT_TRUE(upscaler.UpscaleDone());
    // Another shader's dispatch runs nothing, and the next frame start
    // discards the history.
    Frame(Disc, {}, 0x1234);
    EXPECT_FALSE(probe.Ran());
    EXPECT_EQ(probe.HistoryIndex(), 1 - index);
    upscaler.OnFrameStart();
    EXPECT_TRUE(probe.ResetHistory());
}

TEST_F(NativeRunTest, CachedViewsAreSharedPerImageFormatAndAspect) {
    VideoCore::Image& image = Cache().GetImage(color);
    const vk::ImageView first =
        probe.CachedView(image, vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor);
    EXPECT_EQ(
        probe.CachedView(image, vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor),
        first);
    const vk::ImageView other =
        probe.CachedView(image, vk::Format::eR16G16B16A16Uint, vk::ImageAspectFlagBits::eColor);
    EXPECT_NE(other, first);
    EXPECT_EQ(
        probe.CachedView(image, vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor),
        first);
}

// The extra pass into 8-bit targets of two sizes, both in one batch: the
// copy made for the first must live until that batch has run.
TEST_F(NativeRunTest, AResizedSharpenCopyOutlivesTheBatchThatReadsIt) {
    ZarnSettings::Get().sharpen = true;
    ZarnSettings::Get().sharpness = 2.0f;
    probe.CreatePipelines();
    std::vector<std::unique_ptr<PassTest::Image>> sharpened;
    for (const u32 width : {16u, 8u, 16u}) {
        auto target =
            std::make_unique<PassTest::Image>(instance, vk::Format::eR8G8B8A8Unorm, width, 8);
        std::vector<u8> step(width * 8 * 4);
        for (u32 i = 0; i < width * 8; ++i) {
            const u8 v = (i % width) < width / 2 ? 51 : 153;
            step[i * 4] = step[i * 4 + 1] = step[i * 4 + 2] = v;
            step[i * 4 + 3] = 255;
        }
        target->Upload(step.data());
        sharpened.push_back(std::move(target));
    }
    for (const auto& target : sharpened) {
        probe.ExtraSharpen(scheduler.CommandBuffer(), target->image, true, target->width, 8);
    }
    scheduler.Finish();
    for (const auto& target : sharpened) {
        const std::vector<Texel> out = target->Read();
        const u32 w = target->width;
        const float contrast = out[4 * w + w / 2][1] - out[4 * w + w / 2 - 1][1];
        EXPECT_GT(contrast, 0.4f + 4.0f / 255.0f) << "width " << w;
    }
}

// FSR 3.1 cannot make its context on this device: the run stops before it
// records anything, stays off for the configuration and tries again once
// the preset changes.
TEST_F(NativeRunTest, WithoutAnFsr3ContextTheSceneIsLeftAsTheGuestDrewIt) {
    ZarnSettings::Values& settings = ZarnSettings::Get();
    settings.upscaler = 1;
    settings.preset = 0;
    testing::internal::CaptureStdout();
    for (u32 frame = 0; frame < 4; ++frame) {
        Frame(Disc);
    }
    const std::vector<Texel> shown = SceneColor();
    settings.preset = 1;
    Frame(Disc);
    Frame(Disc);
    const std::string out = testing::internal::GetCapturedStdout();
    settings.preset = 0;
    const std::string line = "Upscaler: FSR 3 context creation failed\n";
    std::size_t lines = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_FALSE(probe.Ran());
    // The guest's own pixels: the disc as drawn, not a reconstruction.
    for (u32 y = 0; y < Size; y += 7) {
        for (u32 x = 0; x < Size; x += 7) {
            const Texel& t = shown[y * Size + x];
            EXPECT_TRUE(t[0] == PassTest::FromHalf(ToHalf(0.9f)) ||
                        t[0] == PassTest::FromHalf(ToHalf(0.1f)))
                << x << "," << y << ": " << t[0];
        }
    }
}

TEST_F(FullSizeRunTest, TheContextIsNamedWithItsSizesAndTheRunWritesTheScene) {
    const auto flat = [](float, float) { return Texel{0.25f, 0.5f, 0.75f, 1.0f}; };
    testing::internal::CaptureStdout();
    for (u32 frame = 0; frame < 3; ++frame) {
        Frame(flat);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TAA: context 1920x1080 -> 1920x1080 (HDR scene color), no FSR model\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(probe.Ran());
    // A flat scene reconstructs to itself, the last row and column included.
    const std::vector<Texel> shown = SceneColor();
    for (const u64 i : {u64{0}, u64{1919}, u64{1079} * 1920, u64{1920} * 1080 - 1}) {
        EXPECT_NEAR(shown[i][0], 0.25f, 1e-3f) << i;
        EXPECT_NEAR(shown[i][2], 0.75f, 1e-3f) << i;
    }
}

// Scene drawn through proxies at the raster size: the run reads the proxies,
// so the guest depth, which it only reads through its proxy, keeps the
// proxy's unresolved contents for later rather than being resolved each
// frame.
TEST_F(NativeRunTest, ProxyInputsLeaveTheGuestDepthUnresolved) {
    targets.proxy_all = true;
    const auto render = [&] {
        for (const VideoCore::ImageId id : {color, depth}) {
            VideoCore::ImageViewInfo view{};
            view.format = Cache().GetImage(id).info.pixel_format;
            targets.Attachment(id, view);
        }
    };
    for (u32 frame = 0; frame < 3; ++frame) {
        camera.OnDisplayPass(0xFFFFFFFF);
        upscaler.OnFrameStart();
        // The frame start sizes the targets for its preset; the test's
        // raster size is its images' own.
        targets.raster_width = Size;
        targets.raster_height = Size;
        camera.jitter = probe.Jitter();
        camera.OnGBufferPass(depth);
        camera.OnConstants(Block().data());
        probe.SetSceneColor(color);
        Draw(Disc, probe.Jitter());
        render();
        upscaler.OnDispatch(ConfiguredHash);
        scheduler.Finish();
    }
    ASSERT_TRUE(probe.Ran());
    const auto* depth_proxy = targets.FindEntry(Cache().GetImage(depth), 0);
    ASSERT_NE(depth_proxy, nullptr);
    EXPECT_TRUE(depth_proxy->dirty);
}

} // namespace
