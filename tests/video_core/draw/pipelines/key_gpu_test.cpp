// The key refresh on the host device's capabilities (lavapipe here).
#include <gtest/gtest.h>

#include "key_test_support.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/key_number_format.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "vk_test_device.h"

namespace {

using namespace Vulkan::KeyRegs;
using KeyTest::GuestMemory;

// The same key is refreshed twice, first with a color format that renders and then with one the
// device refuses, so the format word is the one thing that changes between success and failure.
TEST(PipelineKeyGpu, TargetFormatsTheDeviceCannotRenderAreRefused) {
    const Vulkan::Instance& instance = VkTest::Device();
    const Vulkan::PipelineDeviceCaps caps = Vulkan::PipelineDeviceCaps::FromInstance(instance);
    EXPECT_TRUE(caps.vertex_input_dynamic_state);
    EXPECT_FALSE(caps.nv_mixed_samples || caps.amd_mixed_attachment_samples);
    GuestMemory memory;
    KeyTest::Keys keys{caps, {}, &instance};
    AmdGpu::Regs regs{};
    // The hashes written into guest memory, 0x10 and 0x20, must match those registered with
    // AddShader below, since stage lookups find their records by hash.
    KeyTest::SetProgram(regs, 0x2C48, memory.WriteProgram(GuestMemory::Base, 0x10));
    KeyTest::SetProgram(regs, 0x2C08, memory.WriteProgram(GuestMemory::Base + 0x100, 0x20));
    keys.AddShader(0x10, Shader::HwStage::Vs, Shader::SwStage::Vertex);
    keys.AddShader(0x20, Shader::HwStage::Fs, Shader::SwStage::Fragment).mrt_mask = 1;
    regs[CbColorControl] = 1u << 4;
    regs[CbTargetMask] = 0xF;
    regs[CbColor0Base] = 0x100;
    keys.selection.regs = &regs;

    // The format goes in from bit 2 and the number type from bit 8, which is zero here.
    regs[CbColor0Base + CbInfo] = 10u << 2; // 8_8_8_8 UNORM renders
    EXPECT_TRUE(keys.RefreshGraphicsKey(keys.selection));
    // A target format the host knows but cannot render into.
    u32 refused = 0;
    // One counter walks both fields: the low five bits are the format and the three above them the
    // number type. Word 42 is format 10 with number type 1, stored as (10 << 2) | (1 << 8) =
    // 0x128. The loop ends at the first hit.
    for (u32 word = 1; word < 32 * 8 && refused == 0; ++word) {
        const u32 format = word & 31;
        // Number type 6 is looked up as 9, while the register word built below keeps the raw 6.
        const u32 number = Vulkan::KeyNumberFormat(word >> 5 == 6 ? 9 : word >> 5, format, false);
        const vk::Format host = Vulkan::LiverpoolToVK::TrySurfaceFormat(
            static_cast<AmdGpu::DataFormat>(format), static_cast<AmdGpu::NumberFormat>(number));
        constexpr auto attachment = vk::FormatFeatureFlagBits2::eColorAttachment;
        if (host != vk::Format::eUndefined &&
            !instance.IsFormatSupported(instance.GetSupportedFormat(host, attachment),
                                        attachment)) {
            refused = (format << 2) | ((word >> 5) << 8);
        }
    }
    // Without a refused format there is nothing to test, so this stops here.
    ASSERT_NE(refused, 0u);
    regs[CbColor0Base + CbInfo] = refused;
    // Started after the successful refresh, so the captured text belongs to the refused one.
    KeyTest::LogCapture log;
    EXPECT_FALSE(keys.RefreshGraphicsKey(keys.selection));
    EXPECT_NE(log.Take().find("does not support COLOR_ATTACHMENT_BIT; skipping"),
              std::string::npos);
}

} // namespace
