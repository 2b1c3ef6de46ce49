// The graphics and compute keys from guest registers: field by field, as
// golden hashes of the whole 352 bytes, and the draws the refresh refuses.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "key_test_support.h"
#include "shader_recompiler/backend/motion_vectors.h"
#include "video_core/renderer_vulkan/vk_pipeline_key_regs.h"

namespace {

using namespace Vulkan::KeyRegs;
using KeyTest::GuestMemory;
using Shader::HwStage;
using Shader::SwStage;

// The two hashes differ, so a stage that landed in the other's slot of the key would fail the
// comparison.
constexpr u64 VsHash = 0x1111'2222'3333'4444;
constexpr u64 PsHash = 0x5555'6666'7777'8888;
constexpr u32 VsPgm = 0x2C48;
constexpr u32 PsPgm = 0x2C08;

u32& ColorRegister(AmdGpu::Regs& regs, u32 target, u32 offset) {
    return regs[CbColor0Base + CbColorStride * target + offset];
}

// Gives one target a non-zero base, its info word and its write mask. Format 10 with number type 0
// and comp_swap 0 makes an info word of 0x28. The mask is ORed in, so calls for several targets
// add up: target 0 sets 0xF, target 1 adds 0xF0.
void SetTarget(AmdGpu::Regs& regs, u32 target, u32 format, u32 number_type, u32 comp_swap = 0) {
    ColorRegister(regs, target, 0) = 0x100 + target;
    ColorRegister(regs, target, CbInfo) = (format << 2) | (number_type << 8) | (comp_swap << 11);
    regs[CbTargetMask] |= 0xFu << (4 * target);
}

// A plain vertex and pixel shader draw into one 8_8_8_8 UNORM target.
struct Draw {
    GuestMemory memory;
    KeyTest::Keys keys;
    AmdGpu::Regs regs{};
    Shader::Info* vs = nullptr;
    Shader::Info* ps = nullptr;

    explicit Draw(const Vulkan::PipelineDeviceCaps& caps = {}) : keys{caps} {
        KeyTest::SetProgram(regs, VsPgm, memory.WriteProgram(GuestMemory::Base, VsHash));
        KeyTest::SetProgram(regs, PsPgm, memory.WriteProgram(GuestMemory::Base + 0x100, PsHash));
        vs = &keys.AddShader(VsHash, HwStage::Vs, SwStage::Vertex);
        ps = &keys.AddShader(PsHash, HwStage::Fs, SwStage::Fragment);
        ps->mrt_mask = 1;
        // The 0xCC from bit 16 comes back unchanged as the key's logic_op.
        regs[CbColorControl] = (1u << 4) | (0xCCu << 16);
        regs[VgtPrimitiveType] = 4;
        regs[SpiShaderColFormat] = 0x4;
        SetTarget(regs, 0, 10, 0);
        // The selection points at this object's own registers, so a Draw must stay where it was
        // built: a copy would still refresh from the registers of the first.
        keys.selection.regs = &regs;
    }

    bool Refresh() { return keys.RefreshGraphicsKey(keys.selection); }
    const Vulkan::GraphicsPipelineKey& Key() const { return keys.selection.key; }
};

TEST(PipelineKey, LayoutOfAPlainDraw) {
    Draw draw;
    ASSERT_TRUE(draw.Refresh());
    const Vulkan::GraphicsPipelineKey& key = draw.Key();
    EXPECT_EQ(key.stage_hashes[0], Vulkan::PermutationHash(PsHash, 0));
    EXPECT_EQ(key.stage_hashes[3], Vulkan::PermutationHash(VsHash, 0));
    EXPECT_EQ(key.num_color_attachments, 1u);
    EXPECT_EQ(key.mrt_mask, 1u);
    // Format 10 with export format 4 at bit 13 is 0x800A, whose low and high bytes are the ones
    // checked at offsets 184 and 185 below.
    EXPECT_EQ(key.color_buffers[0].format, 10u | (4u << 13));
    EXPECT_EQ(key.color_buffers[0].swizzle, 0x07060504u);
    EXPECT_EQ(key.write_masks[0], 0xFu);
    EXPECT_EQ(key.logic_op, 0xCCu);
    EXPECT_EQ(key.num_samples, 1);
    EXPECT_EQ(key.color_samples[0], 1);
    // Depth clamp on, filled triangles, depth clip on.
    EXPECT_EQ(key.depth, 8u);
    EXPECT_EQ(key.raster, 4u | (2u << 5) | (1u << 9));
    // Fixed byte offsets catch a field that moved, which the checks by name above would miss.
    const auto* bytes = reinterpret_cast<const u8*>(&key);
    EXPECT_EQ(bytes[340], 8);
    EXPECT_EQ(bytes[184], 10);
    EXPECT_EQ(bytes[185], 0x80); // export format 4 at bit 13
    EXPECT_EQ(key.Hash(), XXH3_64bits(bytes, 352));
    // A change to any of the 352 bytes alters this value. On failure the new hash is printed in
    // hex.
    EXPECT_EQ(key.Hash(), 0xec7d31b9d4599f4dull) << std::hex << key.Hash();
}

} // namespace
