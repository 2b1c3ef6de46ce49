// The FSR 4 front end on the test device: its four images, a frame over
// them, the build's synthetic assets copied into a temporary asset
// directory, and the environment and settings a test changes, restored.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../upscaler/device_image.h"
#include "scoped_env.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/fsr4_front.h"
#include "video_core/vulkan/scheduler.h"

namespace Fsr4FrontendTest {

namespace fs = std::filesystem;

// The synthetic v07 assets of the build, in the directory the build wrote.
std::string V07AssetSource();
// The synthetic 4.1.1 replay assets of the build (variant directories).
std::string ReplayAssetSource();

// Copies the build's v07 assets into dir under the names of the preset's
// asset set at 1920x1080; the names in `opt` go to dir/opt/ instead.
void CopyV07Assets(const std::string& dir, const std::vector<std::string>& opt = {},
                   u32 preset = 1);

// The file names of the asset set for a preset at 1920x1080, in the asset
// set's order.
std::vector<std::string> AssetNames(u32 preset);

float FromHalf(u16 half);

struct FrontendFixture : ::testing::Test {
    FrontendFixture(u32 output_width = 1920, u32 output_height = 1080, u32 render_width = 1280,
                    u32 render_height = 720);
    ~FrontendFixture() override;

    // A frame over the four images into the scheduler's command buffer.
    Vulkan::Fsr4Upscaler::Frame MakeFrame(s32 quality = 1);
    // Records with standard output captured; the captured text, less the
    // scheduler's stuck-wait reports.
    std::string RecordCaptured(Vulkan::Fsr4Upscaler& fsr4, const Vulkan::Fsr4Upscaler::Frame& frame,
                               bool& recorded);

    const u32 OutputWidth;
    const u32 OutputHeight;
    const u32 RenderWidth;
    const u32 RenderHeight;
    Vulkan::Instance& instance;
    Vulkan::Scheduler scheduler;
    UpscalerTest::DeviceImage color;
    UpscalerTest::DeviceImage depth;
    UpscalerTest::DeviceImage motion;
    UpscalerTest::DeviceImage output;
};

// The front end's options with its assets and the replay's passes in dir.
inline Vulkan::Fsr4Options AssetsIn(const std::string& dir) {
    Vulkan::Fsr4Options options;
    options.directory = dir + "/";
    options.replay_directory = dir;
    return options;
}

} // namespace Fsr4FrontendTest
