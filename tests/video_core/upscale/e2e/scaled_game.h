// The synthetic game frame at an output of 2560x1440 named in the settings
// file, and readbacks of what the presenter is handed in its place: the
// host display image of the display buffer.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game_frame_fixture.h"
#include "settings/zarn_settings.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace GameFrame {

constexpr u32 OutWidth = 2560;
constexpr u32 OutHeight = 1440;

struct ScaledGame : GameFrameFixture {
    // The settings file as a user leaves it after choosing the output in
    // the menu; the method as the test names it.
    void UseScaledMethod(int method) {
        UseMethod(method);
        dir = std::filesystem::temp_directory_path() /
              ("zarn_scaled_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        const std::string config = (dir / "zarn.ini").string();
        if (std::FILE* f = std::fopen(config.c_str(), "w")) {
            std::fputs("output_res=2560x1440\n", f);
            std::fclose(f);
        }
        testing::internal::CaptureStdout();
        ZarnSettings::Load({.config = config});
        testing::internal::GetCapturedStdout();
        ZarnSettings::Get().upscaler = method;
    }

    void TearDown() override {
        GameFrameFixture::TearDown();
        ZarnSettings::Configure({});
        ZarnSettings::Get().output_res = 1;
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }

    // The host display image the presenter shows for the display buffer,
    // 4 bytes a texel; empty when the presenter is shown the guest buffer.
    std::vector<u32> HostImage() {
        std::vector<u32> texels;
        OnRecorder([&] {
            Vulkan::TemporalUpscaler::Display display;
            if (!Upscaler().DisplayOverride(DisplayAddress, display)) return;
            host_width = display.width;
            host_height = display.height;
            const u64 bytes = u64{display.width} * display.height * 4;
            VideoCore::Buffer readback{Draw().Device(), 0, bytes,
                                       VideoCore::MemoryType::HostUncached};
            Vulkan::Scheduler& render = RenderScheduler();
            render.EndRendering();
            const vk::CommandBuffer cmd = render.CommandBuffer();
            const vk::MemoryBarrier2 before{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
            const vk::BufferImageCopy copy{0,         0,
                                           0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                           {0, 0, 0}, {display.width, display.height, 1}};
            cmd.copyImageToBuffer(display.image, vk::ImageLayout::eGeneral, readback.Handle(),
                                  copy);
            render.Finish();
            texels.resize(bytes / 4);
            std::memcpy(texels.data(), readback.Mapped().data(), bytes);
        });
        return texels;
    }

    std::filesystem::path dir;
    u32 host_width = 0;
    u32 host_height = 0;
};

} // namespace GameFrame
