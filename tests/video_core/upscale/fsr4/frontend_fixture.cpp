/*
 * Sets up the device objects, settings and asset directories the front end's tests run on. The
 * constructor creates and fills the four images, selects upscaler method 2 and waives the
 * capability gates; the destructor finishes the scheduler's work and then resets both. In between,
 * a test copies assets into a temporary directory, makes a frame over the images and records it,
 * with the printed text captured if it wants to compare it. The settings are global, so a test
 * that picks another method relies on the destructor to set it back to 1.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "frontend_fixture.h"
#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"

namespace Fsr4FrontendTest {

namespace {

constexpr vk::ImageUsageFlags Usage =
    vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;

} // namespace

std::string V07AssetSource() {
    return FSR4_V07_ASSET_DIR;
}

std::string ReplayAssetSource() {
    return FSR4_REPLAY_ASSET_DIR;
}

// Existing files are overwritten, so calls for several presets can fill one directory. A name in
// opt that is not in the preset's set has no effect.
void CopyV07Assets(const std::string& dir, const std::vector<std::string>& opt, u32 preset) {
    // The build writes one preset's files; the front end asks by name only.
    const fs::path source{V07AssetSource()};
    const auto source_of = [&](const std::string& name) {
        return fs::exists(source / name) ? source / name : source / "opt" / name;
    };
    // Finds the preset the build wrote by looking for the first file of each set. If presets 0 to
    // 3 have none, 4 is taken without a look, and a missing file then makes copy_file throw.
    u32 source_preset = 0;
    while (source_preset < 4 && !fs::exists(source_of(AssetNames(source_preset)[0]))) {
        ++source_preset;
    }
    const std::vector<std::string> from = AssetNames(source_preset);
    const std::vector<std::string> to = AssetNames(preset);
    if (!opt.empty()) fs::create_directories(fs::path{dir} / "opt");
    // Files are paired by their place in the set, so the contents of the source preset's entry i
    // end up under the wanted preset's name for entry i.
    for (size_t i = 0; i < to.size(); ++i) {
        const bool in_opt = std::find(opt.begin(), opt.end(), to[i]) != opt.end();
        fs::copy_file(source_of(from[i]), fs::path{dir} / (in_opt ? "opt/" + to[i] : to[i]),
                      fs::copy_options::overwrite_existing);
    }
}

std::vector<std::string> AssetNames(u32 preset) {
    FfxFsr4V07AssetSet set{};
    EXPECT_TRUE(ffxFsr4V07BuildAssetSet(preset, 1920, 1080, &set));
    std::vector<std::string> names;
    for (const auto& name : set.names)
        names.emplace_back(name);
    return names;
}

// A zero exponent means zero or a subnormal, mantissa * 2^-24. Otherwise the implicit bit 0x400 is
// added: 0x3800 has exponent 14 and mantissa 0, giving 1024 * 2^-11 = 0.5.
float FromHalf(u16 half) {
    const u32 sign = (half >> 15) & 1;
    const u32 exponent = (half >> 10) & 0x1F;
    const u32 mantissa = half & 0x3FF;
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 0x400),
                                             static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

// The images are built from the size members, the instance and the scheduler, so these must stay
// declared before them in the class.
FrontendFixture::FrontendFixture(u32 output_width, u32 output_height, u32 render_width,
                                 u32 render_height)
    : OutputWidth{output_width}, OutputHeight{output_height}, RenderWidth{render_width},
      RenderHeight{render_height}, instance{VkTest::Device()},
      scheduler{instance, false, VkTest::Road()}, color{instance, vk::Format::eR16G16B16A16Sfloat,
                                                        RenderWidth, RenderHeight, Usage},
      depth{instance, vk::Format::eR32Sfloat, RenderWidth, RenderHeight, Usage},
      motion{instance, vk::Format::eR16G16Sfloat, RenderWidth, RenderHeight, Usage},
      output{instance, vk::Format::eR16G16B16A16Sfloat, OutputWidth, OutputHeight, Usage} {
    color.Fill();
    depth.Fill();
    motion.Fill();
    output.Fill();
    ZarnSettings::Get().upscaler = 2;
    Vulkan::Fsr4Testing::WaiveCapabilityGates(true);
}

FrontendFixture::~FrontendFixture() {
    // Must come first: the images are members and are destroyed after this body, while recorded
    // work may still use them.
    scheduler.Finish();
    Vulkan::Fsr4Testing::WaiveCapabilityGates(false);
    ZarnSettings::Get().upscaler = 1;
}

// Takes the command buffer current at the time of the call. A frame kept across a Flush needs its
// command_buffer set again.
Vulkan::Fsr4Upscaler::Frame FrontendFixture::MakeFrame(s32 quality) {
    Vulkan::Fsr4Upscaler::Frame frame;
    frame.command_buffer = scheduler.CommandBuffer();
    frame.color = {color.image, color.view, RenderWidth, RenderHeight};
    frame.depth = {depth.image, depth.view, RenderWidth, RenderHeight};
    frame.motion = {motion.image, motion.view, RenderWidth, RenderHeight};
    frame.output = {output.image, output.view, OutputWidth, OutputHeight};
    frame.output_width = OutputWidth;
    frame.output_height = OutputHeight;
    frame.render_width = RenderWidth;
    frame.render_height = RenderHeight;
    frame.quality = quality;
    frame.frame_time = 16.6f;
    frame.near = 0.1f;
    frame.far = 3000.0f;
    frame.fov = 1.0f;
    return frame;
}

std::string FrontendFixture::RecordCaptured(Vulkan::Fsr4Upscaler& fsr4,
                                            const Vulkan::Fsr4Upscaler::Frame& frame,
                                            bool& recorded) {
    // Text still buffered from earlier output would otherwise end up in the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    recorded = fsr4.Record(frame);
    std::fflush(stdout);
    // A loaded machine's slow GPU makes a wait report itself stuck: a
    // diagnostic of the scheduler's, not the front end's status.
    std::istringstream captured{::testing::internal::GetCapturedStdout()};
    std::string text;
    for (std::string line; std::getline(captured, line);)
        if (!line.starts_with("zarn: GPU wait on ")) text += line + "\n";
    return text;
}

} // namespace Fsr4FrontendTest
