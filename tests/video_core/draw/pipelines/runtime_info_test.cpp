// Each stage's runtime info from the guest registers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "key_test_support.h"
#include "video_core/draw/pipelines/key_regs.h"

namespace {

using namespace Vulkan::KeyRegs;
using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;

// Writes guest register words and checks the fields that BuildRuntimeInfo derives from them, stage
// by stage. Stage pairs a zeroed register file with the Keys object whose selection points at it:
// a test writes registers, calls Build and reads the info through the reference it returns, so the
// Stage has to live as long as the result is read. Compute registers are apart from that file, in
// keys.compute_regs. Most tests run a table of register words and make a fresh Stage for each
// entry, so that no bit carries over from the entry before.
struct Stage {
    KeyTest::Keys keys;
    AmdGpu::Regs regs{};

    explicit Stage(const Shader::Profile& profile = {}) : keys{{}, profile} {
        // The selection keeps the address of this object's own regs, so a copied or moved Stage
        // would still build from the registers of the old one.
        keys.selection.regs = &regs;
    }
    const Shader::RuntimeInfo& Build(HwStage hw, SwStage sw) {
        return keys.BuildRuntimeInfo(keys.selection, hw, sw);
    }
};

// A group is four components, and a group that is not enabled takes no slot. In the first case bit
// 22 enables the group of distances 0 to 3, bit 0 puts clip distance 0 in its first component and
// bit 9 cull distance 1 in its second. In the last case bits 12 and 7 give cull distance 4 and
// clip distance 7, which land in components 0 and 3 of the second group.
TEST(RuntimeInfo, VertexOutputGroups) {
    struct Case {
        u32 cntl;
        u32 count;
        std::array<Shader::OutputMap, 3> groups;
    };
    constexpr Output N = Output::None;
    const auto clip = [](u32 i) { return static_cast<Output>(u32(Output::ClipDist0) + i); };
    const auto cull = [](u32 i) { return static_cast<Output>(u32(Output::CullDist0) + i); };
    const Case cases[] = {
        {(1u << 22) | 1u | (1u << 9), 1, {{{clip(0), cull(1), N, N}}}},
        {0, 0, {}},
        {(1u << 21) | (1u << 16) | (1u << 25) | (1u << 18),
         1,
         {{{Output::PointSize, Output::GsCutFlag, Output::RenderTargetIndex, N}}}},
        // Both distance groups follow the misc group in the next free slots.
        {(1u << 21) | (1u << 20) | (1u << 23) | (1u << 7) | (1u << 12),
         2,
         {{{N, N, Output::KillFlag, N}, {cull(4), N, N, clip(7)}}}},
    };
    for (const Case& c : cases) {
        Stage stage;
        stage.regs[PaClVsOutCntl] = c.cntl;
        const auto& vs = stage.Build(HwStage::Vs, SwStage::Vertex).hw.vs;
        EXPECT_EQ(vs.num_outputs, c.count) << std::hex << c.cntl;
        for (u32 g = 0; g < c.count; ++g) {
            EXPECT_EQ(vs.outputs[g], c.groups[g]) << std::hex << c.cntl << " group " << g;
        }
    }
}

// The guest word is repacked: flat moves from bit 10 to bit 6, and the default value from bits 8
// and 9 to bits 7 and 8. For input 5 the register holds 0xFFFF0605 and the result is 0x145. A
// count above 32, here 63, is cut to the 32 control registers there are.
TEST(RuntimeInfo, FragmentInputs) {
    for (const u32 count : {0u, 32u, 63u}) {
        Stage stage;
        stage.regs[SpiPsInControl] = count;
        for (u32 i = 0; i < 32; ++i) {
            // Offset i, flat, default value 2; other bits set that must not show.
            stage.regs[SpiPsInputCntl0 + i] = i | (1u << 10) | (2u << 8) | 0xFFFF'0000u;
        }
        const auto& fs = stage.Build(HwStage::Fs, SwStage::Fragment).hw.fs;
        EXPECT_EQ(fs.num_inputs, std::min(count, 32u));
        if (count != 0) {
            EXPECT_EQ(fs.inputs[5], 5u | (1u << 6) | (2u << 7));
            EXPECT_EQ(fs.inputs[31], 31u | (1u << 6) | (2u << 7));
        }
    }
}

// The sample field, bits 4 to 11 of the flags, is 1 << 3 = 8 when bit 14 is set in both the enable
// and the address word, and 1 otherwise. A dual-source factor counts when blending is on through
// bit 30; one in the alpha fields also needs bit 29, separate alpha.
TEST(RuntimeInfo, FragmentFlags) {
    struct Case {
        const char* name;
        u32 input_ena;
        u32 input_addr;
        u32 blend;
        u32 samples;
        bool dual_source;
    };
    const Case cases[] = {
        {"coverage in both", 1u << 14, 1u << 14, 0, 8, false},
        {"coverage enabled only", 1u << 14, 0, 0, 1, false},
        {"dual-source factor, blending off", 0, 0, 15u << 8, 1, false},
        {"dual-source destination", 0, 0, (1u << 30) | (15u << 8), 1, true},
        {"dual-source alpha source, separate alpha", 0, 0, (1u << 30) | (1u << 29) | (18u << 16), 1,
         true},
        {"alpha factor without separate alpha", 0, 0, (1u << 30) | (18u << 16), 1, false},
    };
    for (const Case& c : cases) {
        Stage stage;
        stage.regs[SpiPsInputEna] = c.input_ena;
        stage.regs[SpiPsInputAddr] = c.input_addr;
        stage.regs[PaScAaConfig] = 3;
        stage.regs[CbBlend0Control] = c.blend;
        const auto& fs = stage.Build(HwStage::Fs, SwStage::Fragment).hw.fs;
        EXPECT_EQ((fs.flags >> 4) & 0xFF, c.samples) << c.name;
        EXPECT_EQ((fs.flags & Shader::FsFlag::DualSourceBlending) != 0, c.dual_source) << c.name;
    }
}

// The registers are the same in both rounds, so the profile byte alone decides the flag. The
// profile has to be set before the Stage is made, because the keys take it in their constructor.
TEST(RuntimeInfo, ClipDistanceInputFollowsTheDriverByte) {
    for (const u8 byte : {u8{0}, u8{1}}) {
        Shader::Profile profile{};
        profile.needs_clip_distance_attribute = byte;
        Stage stage{profile};
        stage.regs[PaClClipCntl] = 1; // a user clip plane, no clip outputs, no GS
        const auto& fs = stage.Build(HwStage::Fs, SwStage::Fragment).hw.fs;
        EXPECT_EQ((fs.flags & Shader::FsFlag::ClipDistanceInput) != 0, byte != 0);
    }
}

// The VGPR field counts in fours, less one: 5 gives (5 + 1) * 4 = 24 registers.
TEST(RuntimeInfo, ResourceWords) {
    Stage stage;
    // VGPR field 5, FP32 denormals 3, rounding 1, user SGPRs 12, DX10 clamp,
    // two vertex components.
    const u32 rsrc1 = 5 | (3u << 16) | (1u << 12) | (1u << 21) | (2u << 24);
    const u32 rsrc2 = 12u << 1;
    // PgmRsrc1 and PgmRsrc2 are offsets into a stage's block of registers; the vertex stage's
    // block begins at 0x2C48.
    stage.regs[0x2C48 + PgmRsrc1] = rsrc1;
    stage.regs[0x2C48 + PgmRsrc2] = rsrc2;
    const Shader::RuntimeInfo& vs = stage.Build(HwStage::Vs, SwStage::Vertex);
    EXPECT_EQ(vs.NumAllocatedVgprs(), 24u);
    EXPECT_EQ(vs.FpDenormMode32(), 3u);
    EXPECT_EQ(vs.FpRoundMode32(), 1u);
    EXPECT_EQ(vs.NumUserData(), 12u);
    EXPECT_TRUE(vs.Dx10Clamp());
    EXPECT_EQ(vs.NumVertexComponents(), 2u);

    // The compute word counts its registers the same way; the vertex
    // component field is not its.
    stage.keys.compute_regs[CsPgmRsrc1] = rsrc1;
    // Bit 8 of the second compute word turns on the second workgroup id, read back below as
    // tgid_enable[1].
    stage.keys.compute_regs[CsPgmRsrc2] = rsrc2 | (1u << 8);
    const Shader::RuntimeInfo& cs = stage.Build(HwStage::Cs, SwStage::Compute);
    EXPECT_EQ(cs.NumAllocatedVgprs(), 24u);
    EXPECT_EQ(cs.NumVertexComponents(), 0u);
    EXPECT_EQ(cs.hw.cs.tgid_enable[1], 1);
}

// Primitive 4 is a plain triangle list, 0x11 a rectangle list and 0x13 a quad list. The last two
// set the emulation fields, and the rectangle list alone asks for conversion to clip space.
TEST(RuntimeInfo, VertexStage) {
    for (const u32 prim : {4u, 0x11u, 0x13u}) {
        Stage stage;
        stage.regs[VgtPrimitiveType] = prim;
        stage.regs[VgtInstanceStepRate0] = 3;
        stage.regs[VgtInstanceStepRate1] = 7;
        // The base vertex register number comes through as base_vertex_offset, and the indirect
        // mark as subtract_base.
        stage.keys.selection.indirect_params = {
            .base_vertex_reg = 0x4C, .start_instance_reg = 0x4D, .indirect = true};
        const Shader::RuntimeInfo& info = stage.Build(HwStage::Vs, SwStage::Vertex);
        const bool list = prim != 4;
        EXPECT_EQ(info.sw.vs.rect_or_quad, list ? 1 : 0) << prim;
        EXPECT_EQ(info.hw.vs.tess_emulated_primitive, list ? 1 : 0) << prim;
        EXPECT_EQ(info.hw.vs.convert_to_clip_space, prim == 0x11 ? 1 : 0) << prim;
        EXPECT_EQ(info.sw.vs.step_rate_0, 3u);
        EXPECT_EQ(info.sw.vs.step_rate_1, 7u);
        EXPECT_EQ(info.sw.vs.base_vertex_offset, 0x4C);
        EXPECT_EQ(info.sw.vs.subtract_base, 1);
    }
}

// Bit 0 enables instancing and the count starts at bit 2. The word 3 enables it with a count of 0
// and still gives one invocation, 20 has the count 5 without the enable and gives one, and 21 has
// both and gives five.
TEST(RuntimeInfo, GeometryInstances) {
    struct Case {
        u32 cnt;
        u32 instances;
    };
    for (const Case c : {Case{3, 1}, Case{(5u << 2), 1}, Case{1 | (5u << 2), 5}}) {
        Stage stage;
        stage.regs[VgtGsInstanceCnt] = c.cnt;
        EXPECT_EQ(stage.Build(HwStage::Gs, SwStage::Geometry).hw.gs.num_invocations, c.instances)
            << c.cnt;
    }
}

// The copy shader is read out when the runtime info is built: what the
// guest writes there later is not what the stage translates, and a block
// claiming code past the mapping reads nothing.
TEST(RuntimeInfo, GeometryStageTakesACopyOfItsCopyShader) {
    struct Case {
        const char* name;
        u64 address;
        u32 code_dwords; // 0: as written
        u32 expected;    // dwords taken
    };
    const Case cases[] = {
        {"in the mapping", KeyTest::GuestMemory::Base + 0x100, 0, 6},
        {"claiming past the mapping", KeyTest::GuestMemory::Base + KeyTest::GuestMemory::Bytes - 64,
         1024, 0},
    };
    for (const Case& c : cases) {
        KeyTest::GuestMemory memory;
        Stage stage;
        memory.WriteProgram(c.address, 0xC0, 2, c.code_dwords);
        KeyTest::SetProgram(stage.regs, 0x2C48, c.address);
        const u32* const guest = reinterpret_cast<const u32*>(memory.Host(c.address));
        // Taken before the build, because the guest's words are overwritten before the comparison.
        // It is empty for the block that claims 1024 dwords with 64 bytes left in the mapping.
        const std::vector<u32> written(guest, guest + c.expected);
        const auto& gs = stage.Build(HwStage::Gs, SwStage::Geometry).hw.gs;
        // Overwrites 24 bytes, the six dwords of code, so that a pointer into guest memory in
        // place of a copy would show 0xFF bytes below.
        std::memset(memory.Host(c.address), 0xFF, 24);
        ASSERT_EQ(gs.copy_shader_dwords, c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(gs.copy_shader_code, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(gs.copy_shader_id, 0xC0u);
        EXPECT_EQ(std::vector<u32>(gs.copy_shader_code, gs.copy_shader_code + c.expected), written);
    }
}

// The control point counts sit at bits 8 and 14 of one word and the domain type in the low bits of
// another. Bits 5 and 6 are set beside the type and must not show in it.
TEST(RuntimeInfo, HullStageCarriesTheDomainType) {
    for (const u32 type : {0u, 1u, 2u}) {
        Stage stage;
        stage.regs[VgtLsHsConfig] = (3u << 8) | (4u << 14);
        stage.regs[VgtTfParam] = type | (3u << 5);
        const auto& tcs = stage.Build(HwStage::Hs, SwStage::TessellationControl).sw.tcs;
        EXPECT_EQ(tcs.tess_type, type);
        EXPECT_EQ(tcs.input_control_points, 3u);
        EXPECT_EQ(tcs.output_control_points, 4u);
    }
}

} // namespace
