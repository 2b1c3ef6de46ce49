// The upscaler's configuration, frame start and user-interface composition
// on this device: no FSR 4 shaders, no DLSS, FSR 3.1 without its library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "upscaler_fixture.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/upscale/temporal_upscaler_math.h"

namespace UpscalerTest {
namespace {

using Vulkan::TemporalUpscaler;
using Vulkan::TemporalUpscalerOptions;
using Vulkan::TemporalUpscalerProbe;

// The trigger hash an unset environment yields, as the first case of TheEnvironmentAsRead shows,
// so a draw with it can start the composition.
constexpr u64 UiHash = 0x34e8a281;

// With every switch unset.
TemporalUpscalerOptions Defaults() {
    return {};
}

// A frame start whose lines are not wanted (failures still show).
bool Quietly(TemporalUpscaler& upscaler) {
    // GoogleTest allows one stdout capture at a time: do not call this while a test has its own
    // capture open.
    testing::internal::CaptureStdout();
    const bool changed = upscaler.OnFrameStart();
    testing::internal::GetCapturedStdout();
    return changed;
}

struct Env {
    const char* name;
    const char* value;
};

// The table fixes the odd inputs. "nonE" does not switch the upscaler off, as case matters; "zz"
// is read as hash 0; "abc" as a render size still fixes the size but keeps 1920x1080; an empty
// render size counts as unset.
TEST(UpscalerOptions, TheEnvironmentAsRead) {
    // Cleared before each case and at the end. A variable used in a new case must be listed here,
    // or it leaks into the cases after it.
    const char* names[] = {"ZARN_UPSCALER",   "ZARN_UPSCALE_BEFORE_CS", "ZARN_UI_TRIGGER_VS",
                           "ZARN_OUTPUT_RES", "ZARN_RENDER_RES",        "ZARN_PRESET_FILE"};
    const struct {
        std::vector<Env> env;
        bool enabled;
        u64 before;
        u64 ui;
        u32 output_width;
        bool fixed;
        u32 render_width;
        u32 render_height;
    } cases[] = {
        {{}, true, 0x9a9cf8a9, 0x34e8a281, 1920, false, 1920, 1080},
        {{{"ZARN_UPSCALER", "none"}}, false, 0x9a9cf8a9, 0x34e8a281, 1920, false, 1920, 1080},
        {{{"ZARN_UPSCALER", "nonE"}}, true, 0x9a9cf8a9, 0x34e8a281, 1920, false, 1920, 1080},
        {{{"ZARN_UPSCALE_BEFORE_CS", "0x12ab"}, {"ZARN_UI_TRIGGER_VS", "zz"}},
         true,
         0x12ab,
         0,
         1920,
         false,
         1920,
         1080},
        {{{"ZARN_RENDER_RES", "abc"}}, true, 0x9a9cf8a9, 0x34e8a281, 1920, true, 1920, 1080},
        {{{"ZARN_RENDER_RES", ""}}, true, 0x9a9cf8a9, 0x34e8a281, 1920, false, 1920, 1080},
        {{{"ZARN_RENDER_RES", "1280x720"}, {"ZARN_OUTPUT_RES", "2560x1440"}},
         true,
         0x9a9cf8a9,
         0x34e8a281,
         2560,
         true,
         1280,
         720},
    };
    for (const auto& c : cases) {
        for (const char* name : names)
            unsetenv(name);
        std::string trace;
        for (const Env& e : c.env) {
            setenv(e.name, e.value, 1);
            trace += std::string{e.name} + "=" + e.value + " ";
        }
        SCOPED_TRACE(trace);
        // The settings read ZARN_UPSCALER and ZARN_RENDER_RES at start-up
        // and hand them to the upscaler's reader.
        ZarnSettings::Configure(ZarnSettings::ReadSwitches());
        const TemporalUpscalerOptions o = Vulkan::ReadTemporalUpscalerOptions();
        EXPECT_EQ(o.enabled, c.enabled);
        EXPECT_EQ(o.upscale_before_hash, c.before);
        EXPECT_EQ(o.ui_trigger_hash, c.ui);
        EXPECT_EQ(o.output_width, c.output_width);
        EXPECT_EQ(o.fixed_render, c.fixed);
        EXPECT_EQ(o.render_width, c.render_width);
        EXPECT_EQ(o.render_height, c.render_height);
    }
    for (const char* name : names)
        unsetenv(name);
    // Drops the switches of the last case, which the settings would otherwise carry into later
    // tests of this process.
    ZarnSettings::Configure({});
}

using UpscalerConfig = UpscalerFixture;

// Neither FSR 4 path, nor DLSS: methods 2, 3 and 5 become 1 before the
// first frame, each with its line.
TEST_F(UpscalerConfig, MethodFallbacksAndTheFirstLinesOnThisDevice) {
    // The lines expected below hold for a device without compute shader derivatives, so the test
    // stops here on another one.
    ASSERT_FALSE(instance.SupportsComputeShaderDerivatives());
    ASSERT_TRUE(instance.GetFeatures().shaderStorageImageWriteWithoutFormat);
    // No FSR 3.1 SDK is built in here: its road says it stays off.
    const std::string available = "Upscaler: FSR 3.1 not built in: upscaling off\n";
    const struct {
        int method;
        bool enabled;
        std::string lines;
        // The method left in the settings once the constructor has run.
        int after;
    } cases[] = {
        {1, true, available, 1},
        {4, true, "Upscaler: TAA on scene color before compute shader 000000009a9cf8a9\n", 4},
        {0, true, "Upscaler: off\n", 0},
        {2, true,
         "Upscaler: fsr4 unsupported on this GPU; falling back to FSR 3.1 before the first "
         "frame\n" +
             available,
         1},
        {3, true,
         "Upscaler: fsr411 unsupported on this GPU; falling back to FSR 3.1 before the first "
         "frame\n" +
             available,
         1},
        {5, true,
         "Upscaler: DLSS unavailable (libzarn_dlss.so and libnvngx_dlss.so are not installed); "
         "falling back to FSR 3.1\n" +
             available,
         1},
        {1, false, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + (c.enabled ? "" : " with ZARN_UPSCALER=none"));
        ResetSettings(c.method);
        TemporalUpscalerOptions options = Defaults();
        options.enabled = c.enabled;
        // The capture encloses Make alone: these lines come from the constructor, before a frame
        // start.
        testing::internal::CaptureStdout();
        const auto upscaler = Make(options);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
        // A fallback is written back to the settings, so a reader of them sees the method in use
        // and not the one asked for.
        EXPECT_EQ(ZarnSettings::Get().upscaler.load(), c.after);
        EXPECT_EQ(upscaler->Enabled(), c.enabled);
        // Two conditions: method 0 is enabled but not active, and with the switch off method 1 is
        // not active either.
        EXPECT_EQ(upscaler->Active(), c.enabled && c.after != 0);
        EXPECT_FALSE(upscaler->UseFsr4());
        EXPECT_FALSE(upscaler->UseDlss());
        if (c.method == 2 || c.method == 3) {
            ASSERT_NE(ZarnSettings::Get().upscaler_status.load(), nullptr);
            EXPECT_STREQ(ZarnSettings::Get().upscaler_status.load(),
                         "GPU does not support the selected FSR 4 shaders; using FSR 3.1");
        }
        // Sizes and history flags are worked out while disabled too.
        EXPECT_TRUE(Quietly(*upscaler));
        EXPECT_EQ(upscaler->Active(), c.enabled && c.after != 0);
        TemporalUpscalerProbe probe{*upscaler};
        EXPECT_TRUE(probe.ResetHistory());
        EXPECT_EQ(probe.Render().width, 1920u);
    }
}

using UpscalerFrameStart = UpscalerFixture;

TEST_F(UpscalerFrameStart, AMethodChangeIdlesOnceAndBuildsANewFsr4FrontEnd) {
    const auto upscaler = Make();
    TemporalUpscalerProbe probe{*upscaler};
    // The tick moves on when the scheduler submits, so a difference of one means a single wait for
    // the GPU.
    u64 tick = scheduler.CurrentTick();
    EXPECT_TRUE(Quietly(*upscaler));
    EXPECT_EQ(scheduler.CurrentTick(), tick + 1) << "the first frame start idles once";
    // Kept to compare addresses; it is not dereferenced after the method change.
    const Vulkan::Fsr4Upscaler* front = probe.Fsr4();
    tick = scheduler.CurrentTick();
    // Stands in for a reconstruction in the frame just ended. Without it the next frame start asks
    // for a history reset, as the end of this test shows.
    probe.Ran() = true;
    probe.ResetHistory() = false;
    EXPECT_FALSE(Quietly(*upscaler));
    EXPECT_EQ(scheduler.CurrentTick(), tick);
    EXPECT_EQ(probe.Fsr4(), front);
    EXPECT_FALSE(probe.ResetHistory()) << "a reconstruction ran and nothing changed";

    // The menu picks TAA.
    ZarnSettings::Get().upscaler = 4;
    probe.Ran() = true;
    EXPECT_TRUE(Quietly(*upscaler));
    EXPECT_EQ(scheduler.CurrentTick(), tick + 1);
    EXPECT_NE(probe.Fsr4(), front);
    EXPECT_TRUE(probe.ResetHistory());
    // The jitter sequence starts over with the new method instead of going on from the earlier
    // frames.
    EXPECT_EQ(probe.JitterPhase(), 1u);
    EXPECT_FALSE(Quietly(*upscaler));
    // No reconstruction since the last frame start: the next one starts over.
    EXPECT_TRUE(probe.ResetHistory());
}

TEST_F(UpscalerFrameStart, TheOutputSizeIsTheSettingsOnesUnlessTheRenderSizeIsFixed) {
    TemporalUpscalerOptions options = Defaults();
    options.output_width = 2560;
    options.output_height = 1440;
    {
        // Without a fixed render size the settings win: output index 1 gives 1920x1080 although
        // the options say 2560x1440. Render and output are then equal, so nothing is scaled.
        const auto upscaler = Make(options);
        testing::internal::CaptureStdout();
        upscaler->OnFrameStart();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Output resolution: 1920x1080 (live)\n");
        TemporalUpscalerProbe probe{*upscaler};
        EXPECT_EQ(probe.Output().width, 1920u);
        EXPECT_FALSE(upscaler->Scaled());
    }
    options.fixed_render = true;
    options.render_width = 1280;
    options.render_height = 720;
    const auto upscaler = Make(options);
    testing::internal::CaptureStdout();
    upscaler->OnFrameStart();
    // With a fixed size the output comes from the options, and no live resolution is announced.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    TemporalUpscalerProbe probe{*upscaler};
    EXPECT_EQ(probe.Output().width, 2560u);
    EXPECT_EQ(probe.Render().width, 1280u);
    EXPECT_TRUE(upscaler->Scaled());
    // The scene is drawn by the guest at the fixed size, not through proxies.
    EXPECT_FALSE(upscaler->RasterScaling());
    // The render size in use is published in the settings, here in place of the 1920 that
    // ResetSettings put there.
    EXPECT_EQ(ZarnSettings::Get().render_width.load(), 1280);
    // The fixed size takes the place of the size passed in.
    EXPECT_EQ(upscaler->SceneSize(1920, 1080).width, 1280u);
}

// The raster size matches a ratio of 1.7 with the fraction cut: 3840 / 1.7 is 2258.8 and 2160 /
// 1.7 is 1270.6. The half-resolution targets are exactly half of that.
TEST_F(UpscalerFrameStart, FourKAtPresetTwoDrawsTheSceneAt2258x1270With24Phases) {
    ResetSettings(1, 3);
    ZarnSettings::Get().preset = 2;
    const auto upscaler = Make();
    TemporalUpscalerProbe probe{*upscaler};
    testing::internal::CaptureStdout();
    upscaler->OnFrameStart();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Output resolution: 3840x2160 (live)\n"
              "Scene resolution: raster 2258x1270, half-resolution targets 1129x635, UI "
              "1920x1080 (live)\n");
    EXPECT_EQ(scene.raster_width, 2258u);
    EXPECT_EQ(scene.raster_height, 1270u);
    EXPECT_EQ(ZarnSettings::Get().render_width.load(), 2258);
    EXPECT_EQ(ZarnSettings::Get().render_height.load(), 1270);
    EXPECT_TRUE(upscaler->Scaled());
    EXPECT_TRUE(upscaler->RasterScaling());
    // About -0.77: a scene drawn smaller than the output needs sharper mip levels, hence a
    // negative bias.
    EXPECT_NEAR(upscaler->SceneMipBias(), std::log2(2258.0f / 3840.0f), 1e-6);
    EXPECT_EQ(probe.JitterPhase(), 1u);
    EXPECT_EQ(upscaler->Jitter(), Vulkan::Upscale::HaltonJitter(1));
    // The first frame start above took phase 1. Each further one moves on by a phase, so this loop
    // ends at 24 and the start after it wraps.
    for (u32 frame = 2; frame <= 24; ++frame) {
        Quietly(*upscaler);
        EXPECT_EQ(upscaler->Jitter(), Vulkan::Upscale::HaltonJitter(frame));
    }
    Quietly(*upscaler);
    EXPECT_EQ(probe.JitterPhase(), 1u) << "24 phases, then the sequence starts over";

    // Masked off: no jitter, and no upscaling with the TAA preset's size.
    ZarnRuntime::DisabledOptimizations() = 1ull << Vulkan::UpscalerNoJitterBit;
    Quietly(*upscaler);
    EXPECT_EQ(upscaler->Jitter(), (std::array<float, 2>{}));
    ZarnRuntime::DisabledOptimizations() = 1ull << Vulkan::UpscalerOffBit;
    // Active and the mip bias follow the mask at once, without a frame start; the raster size
    // changes at the next one.
    EXPECT_FALSE(upscaler->Active());
    EXPECT_EQ(upscaler->SceneMipBias(), 0.0f);
    Quietly(*upscaler);
    EXPECT_EQ(scene.raster_width, 3840u) << "upscaling off renders at the output size";
    ZarnRuntime::DisabledOptimizations() = 0;
    // TAA takes the output size and no bias.
    ZarnSettings::Get().upscaler = 4;
    // Still output index 3, so the scene is drawn at the full 3840 and the bias is log2(1) = 0.
    Quietly(*upscaler);
    EXPECT_EQ(upscaler->SceneMipBias(), 0.0f);
    EXPECT_EQ(scene.raster_width, 3840u);
}

TEST_F(UpscalerFrameStart, APresetFileIsReadEvery64thFrameStart) {
    // The process id keeps test processes running side by side from sharing a file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("upscaler_preset_" + std::to_string(getpid()));
    TemporalUpscalerOptions options = Defaults();
    options.preset_file = path.string();
    const auto upscaler = Make(options);
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // text is on disk before the next frame start.
    const auto write = [&](const char* text) { std::ofstream{path} << text; };
    const auto frames = [&](u32 count) {
        for (u32 i = 0; i < count; ++i)
            Quietly(*upscaler);
    };
    ZarnSettings::Values& s = ZarnSettings::Get();
    // None there: nothing happens at the poll.
    frames(64);
    EXPECT_EQ(s.preset.load(), 0);
    // The fields are preset, output index and method, in this order.
    write("2 3 9");
    // The 64 frame starts above ended on a poll, so 63 more do not reach the next one and the file
    // goes unread. Later blocks run 64 each to stay in step.
    frames(63);
    EXPECT_EQ(s.output_res.load(), 1);
    frames(1);
    EXPECT_EQ(s.preset.load(), 2);
    EXPECT_EQ(s.output_res.load(), 3);
    EXPECT_EQ(s.upscaler.load(), 1) << "method 9 is out of range";
    // Fields are judged one by one: preset 7 is refused and leaves 2, while output index 1 is
    // taken. The missing method is no error.
    write("7 1");
    frames(64);
    EXPECT_EQ(s.preset.load(), 2);
    EXPECT_EQ(s.output_res.load(), 1);
    // A first word that is no number ends the reading, so the valid-looking 4s after it change
    // nothing.
    write("junk 4 4");
    frames(64);
    EXPECT_EQ(s.output_res.load(), 1);
    // An overflowing extra field does not spoil the ones before it: method 4 is still taken.
    write("1 2 4 99999999999999999999");
    frames(64);
    EXPECT_EQ(s.upscaler.load(), 4);
    std::filesystem::remove(path);
}

TEST_F(UpscalerFrameStart, AFailedConfigurationWaitsForAPresetMethodOrOutputChange) {
    const auto upscaler = Make();
    TemporalUpscalerProbe probe{*upscaler};
    Quietly(*upscaler);
    // Set by hand in place of a configuration that failed. The frame start below, with unchanged
    // settings, must not clear it.
    probe.Failed() = true;
    Quietly(*upscaler);
    EXPECT_FALSE(upscaler->Active());
    EXPECT_EQ(upscaler->Jitter(), (std::array<float, 2>{})) << "no upscaling, no jitter";
    ZarnSettings::Get().preset = 1;
    EXPECT_TRUE(Quietly(*upscaler));
    EXPECT_TRUE(upscaler->Active());
    // The failure is set again before each kind of change, so that each has to clear it by itself.
    probe.Failed() = true;
    ZarnSettings::Get().output_res = 2;
    Quietly(*upscaler);
    EXPECT_TRUE(upscaler->Active());
    probe.Failed() = true;
    ZarnSettings::Get().upscaler = 0;
    Quietly(*upscaler);
    // The frame start at method 0 already cleared the failure, so going back to 1 makes the
    // upscaler active without another one.
    ZarnSettings::Get().upscaler = 1;
    EXPECT_TRUE(upscaler->Active());
}

// A 1920x1080 user-interface target at an output of 2560x1440.
struct UpscalerUi : UpscalerFixture {
    static constexpr u32 W = 1920;
    static constexpr u32 H = 1080;

    // Runs after the base constructor, which has reset the settings to method 1 at output index 1.
    UpscalerUi() { ResetSettings(4, 2); }

    std::unique_ptr<TemporalUpscaler> Start() {
        auto upscaler = Make();
        // The hooks need one frame start first: it works out the output and scene sizes that
        // OnDraw composes with.
        Quietly(*upscaler);
        return upscaler;
    }

    // Serves both as the content of the guest target and as the source of the expected texels.
    std::vector<u32> texels = Pattern(W, H);
};

TEST_F(UpscalerUi, WithoutAReconstructionTheTargetIsBlittedLinearlyToOutputSize) {
    const ImageId ui = ColorTarget(BigBase, W, H, texels);
    // A 1920x1080 target of 4 bytes a texel takes just under 8 MiB, so at 16 MiB the depth does
    // not overlap the colour.
    const ImageId depth = DepthTarget(BigBase + 16 * MiB, W, H);
    const struct {
        const char* what;
        int method;
        bool depth_known;
        // From the proxy: the guest target at the output size by a nearest
        // fill, then the same size again.
        bool from_proxy;
    } cases[] = {
        {"method 0", 0, false, false},
        {"TAA without a camera block", 4, false, false},
        {"TAA with a G-buffer depth but no camera", 4, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZarnSettings::Get().upscaler = c.method;
        // The camera belongs to the fixture and outlives a case, so its state is set in full for
        // each.
        camera.gbuffer_depth = c.depth_known ? depth : TemporalUpscaler::NoImage;
        camera.valid = camera.prev_valid = false;
        auto upscaler = Start();
        TemporalUpscalerProbe probe{*upscaler};
        // The frame start has just set this flag; it is cleared so that the check after the draw
        // shows the composition setting it.
        probe.ResetHistory() = false;
        EXPECT_TRUE(upscaler->RasterScaling());
        testing::internal::CaptureStdout();
        upscaler->OnDraw(UiHash, ui, TemporalUpscaler::NoImage, true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "UI: native composition 2560x1440 (scene 2560x1440), independent of FSR "
                  "history\n");
        EXPECT_TRUE(upscaler->UiActive());
        EXPECT_TRUE(upscaler->UpscaleDone());
        EXPECT_FALSE(upscaler->RasterScaling()) << "later passes draw at their own size";
        EXPECT_TRUE(probe.ResetHistory()) << "the next reconstruction starts over";
        EXPECT_EQ(upscaler->UiColor(), ui);
        EXPECT_EQ(probe.UiDepthFormat(), vk::Format::eD32SfloatS8Uint);

        const std::vector<u32> got = ReadImage(probe.UiImage(), 2560, 1440);
        u32 wrong = 0;
        // A sparse grid is enough: at 3 source texels to 4 pixels the filter weights repeat every
        // 4 pixels, and the odd steps of 5 and 7 still reach each of the four positions.
        for (u32 y = 0; y < 1440; y += 7) {
            for (u32 x = 0; x < 2560; x += 5) {
                const u32 texel = got[u64{y} * 2560 + x];
                std::array<float, 4> want{};
                if (c.from_proxy) {
                    // Nearest: pixel centres of 2560 over 1920 never sit on an edge.
                    const u32 sx = (2 * x + 1) * W / (2 * 2560);
                    // floor((y + 0.5) * 1080 / 1440) in integers: y = 7 gives 15 * 1080 / 2880 =
                    // 5.625, so row 5.
                    const u32 sy = (2 * y + 1) * H / (2 * 1440);
                    const u32 t = texels[u64{sy} * W + sx];
                    for (u32 ch = 0; ch < 4; ++ch)
                        want[ch] = static_cast<float>((t >> (ch * 8)) & 0xFF);
                } else {
                    want = LinearAt(texels, W, H, 2560, 1440, x, y);
                }
                for (u32 ch = 0; ch < 4; ++ch) {
                    const float value = static_cast<float>((texel >> (ch * 8)) & 0xFF);
                    // 2.5 of 255 leaves room for filter precision yet is far below the pattern's
                    // steps of 64, so nearest and linear cannot be mistaken for one another. The
                    // count goes on after four reports.
                    if (std::abs(value - want[ch]) > 2.5f && ++wrong <= 4) {
                        ADD_FAILURE() << x << "," << y << " channel " << ch << ": " << value
                                      << " want " << want[ch];
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
        // The next frame arms the display pass.
        Quietly(*upscaler);
        EXPECT_TRUE(upscaler->DisplayArmed());
        EXPECT_TRUE(upscaler->SampledRedirected(ui));
        // The scene targets are shared by the cases. The upscaler goes first, then they return to
        // the size the next case starts from.
        upscaler.reset();
        scene.SetSize({1920, 1080});
    }
}

// Apart from the two accepted rows, each case spoils one condition of a draw that would compose:
// the target is a display buffer, the shader is not a trigger, or the size is wrong.
TEST_F(UpscalerUi, OnlyUserInterfaceDrawsIntoAFullSizeEightBitTargetCompose) {
    const ImageId ui = ColorTarget(BigBase, W, H, texels);
    const u64 display_address = BigBase + 32 * MiB;
    const ImageId display = ColorTarget(display_address, W, H, texels);
    // What sets this target apart from the plain one is its registered address; size, format and
    // texels are the same.
    Vulkan::FrameCapture::AddDisplayBuffer(display_address);
    const ImageId small = ColorTarget(BigBase + 48 * MiB, 1280, 720, Pattern(1280, 720));
    const ImageId srgb = ColorTarget(BigBase + 56 * MiB, W, H, texels, vk::Format::eR8G8B8A8Srgb);
    const struct {
        const char* what;
        u64 vs;
        ImageId color;
        bool composed;
    } cases[] = {
        {"a draw into a display buffer", UiHash, display, false},
        {"another vertex shader", 0x1234, ui, false},
        {"a target of another size", UiHash, small, false},
        {"a listed shader", 0xa400228b, ui, true},
        {"an SRGB target", UiHash, srgb, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new upscaler for each case, because a composed frame would leave its user-interface
        // state to the next.
        const auto upscaler = Start();
        testing::internal::CaptureStdout();
        upscaler->OnDraw(c.vs, c.color, TemporalUpscaler::NoImage, true);
        const std::string lines = testing::internal::GetCapturedStdout();
        EXPECT_EQ(upscaler->UiActive(), c.composed) << lines;
    }
    // At native output the trigger only ends the frame's reconstruction.
    ResetSettings(4, 1);
    // Output index 1 equals the target's own size, so there is nothing to enlarge and no separate
    // user-interface image is needed.
    const auto upscaler = Start();
    upscaler->OnDraw(UiHash, ui, TemporalUpscaler::NoImage, true);
    EXPECT_FALSE(upscaler->UiActive());
    EXPECT_TRUE(upscaler->UpscaleDone());
}

using UpscalerUiDeathTest = UpscalerFixture;

// The wait for an idle GPU submits the command buffer; a run that had taken
// it first would go on recording into a submitted one.
TEST_F(UpscalerUiDeathTest, RemakingTheUiImagesWhileARunHoldsTheCommandBufferEnds) {
    // The child process runs the test again from its start instead of going on from a bare fork,
    // which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto upscaler = Make();
    TemporalUpscalerProbe probe{*upscaler};
    // Made while no run holds the command buffer, so this first creation is allowed, and it gives
    // the size that the later calls are compared with.
    probe.EnsureUiResources(64, 64, vk::Format::eR8G8B8A8Unorm, vk::Format::eD32SfloatS8Uint);
    EXPECT_EQ(probe.UiSize().width, 64u);
    probe.RunCommandsHeld() = true;
    // The exit happens in the child process; here the images stay at 64x64, which is why the call
    // after it finds them unchanged.
    EXPECT_EXIT(
        probe.EnsureUiResources(128, 128, vk::Format::eR8G8B8A8Unorm, vk::Format::eD32SfloatS8Uint),
        ::testing::ExitedWithCode(23),
        "user-interface images remade while a run holds the command buffer");
    // Unchanged images need no wait and are fine.
    probe.EnsureUiResources(64, 64, vk::Format::eR8G8B8A8Unorm, vk::Format::eD32SfloatS8Uint);
    // No real run exists to release the flag, so the test does it before the upscaler is
    // destroyed.
    probe.RunCommandsHeld() = false;
}

} // namespace
} // namespace UpscalerTest
