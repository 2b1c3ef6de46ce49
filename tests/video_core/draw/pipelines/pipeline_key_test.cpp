// The graphics and compute keys from guest registers: field by field, as
// golden hashes of the whole 352 bytes, and the draws the refresh refuses.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "key_test_support.h"
#include "shader_recompiler/backend/motion_vectors.h"
#include "video_core/draw/pipelines/key_regs.h"

namespace {

using namespace Vulkan::KeyRegs;
using KeyTest::GuestMemory;
using Shader::HwStage;
using Shader::SwStage;

// Hashes stored in the guest programs' information blocks and registered with AddShader. A program
// found in guest memory resolves to a shader only when the two agree.
constexpr u64 VsHash = 0x1111'2222'3333'4444;
constexpr u64 PsHash = 0x5555'6666'7777'8888;
// Index of the vertex stage's first program register; the stage's user data begins UserData
// registers further on.
constexpr u32 VsPgm = 0x2C48;
constexpr u32 PsPgm = 0x2C08;

// Returns a reference into regs, so callers both read and assign through it. The targets' register
// blocks lie CbColorStride apart, and an offset of 0 is the target's base address.
u32& ColorRegister(AmdGpu::Regs& regs, u32 target, u32 offset) {
    return regs[CbColor0Base + CbColorStride * target + offset];
}

// Makes a target active by giving it a base address, a format and a write mask. For target 2 with
// format 10 and number type 0, the info register becomes 40 and the mask gains 0xF00.
void SetTarget(AmdGpu::Regs& regs, u32 target, u32 format, u32 number_type, u32 comp_swap = 0) {
    ColorRegister(regs, target, 0) = 0x100 + target;
    // The whole register is assigned, so calling this again for a target replaces its earlier
    // format, number type and swap.
    ColorRegister(regs, target, CbInfo) = (format << 2) | (number_type << 8) | (comp_swap << 11);
    // Bits are only added here. A test that wants a narrower mask has to assign the register after
    // its last SetTarget call, or the full nibble comes back.
    regs[CbTargetMask] |= 0xFu << (4 * target);
}

// A plain vertex and pixel shader draw into one 8_8_8_8 UNORM target.
struct Draw {
    GuestMemory memory;
    KeyTest::Keys keys;
    AmdGpu::Regs regs{};
    Shader::Info* vs = nullptr;
    Shader::Info* ps = nullptr;

    // Builds a draw whose first refresh succeeds, so that a test needs to change only the
    // registers it is about. Capabilities and profile are fixed at construction, because the keys
    // object takes them there.
    explicit Draw(const Vulkan::PipelineDeviceCaps& caps = {}, const Shader::Profile& profile = {})
        : keys{caps, profile} {
        KeyTest::SetProgram(regs, VsPgm, memory.WriteProgram(GuestMemory::Base, VsHash));
        KeyTest::SetProgram(regs, PsPgm, memory.WriteProgram(GuestMemory::Base + 0x100, PsHash));
        vs = &keys.AddShader(VsHash, HwStage::Vs, SwStage::Vertex);
        ps = &keys.AddShader(PsHash, HwStage::Fs, SwStage::Fragment);
        // The shader exports to target 0 only. Tests that bind more targets must widen this mask
        // too, or the refresh treats the extra ones as unwritten.
        ps->mrt_mask = 1;
        regs[CbColorControl] = (1u << 4) | (0xCCu << 16);
        regs[VgtPrimitiveType] = 4;
        // Export format 4 for target 0, which the key keeps in bits 13 and up of the target's
        // stored format.
        regs[SpiShaderColFormat] = 0x4;
        SetTarget(regs, 0, 10, 0);
        // The selection points at this object's own registers, so a change made between two
        // refreshes is seen by the second, and the Draw must stay where it was built.
        keys.selection.regs = &regs;
    }

    // Rebuilds the key inside the selection and returns false when the draw is refused or a stage
    // is not ready; stage_skipped tells the two apart.
    bool Refresh() { return keys.RefreshGraphicsKey(keys.selection); }
    const Vulkan::GraphicsPipelineKey& Key() const { return keys.selection.key; }
};

TEST(PipelineKey, LayoutOfAPlainDraw) {
    Draw draw;
    ASSERT_TRUE(draw.Refresh());
    const Vulkan::GraphicsPipelineKey& key = draw.Key();
    // Stage slots are indexed by software stage: the fragment stage is slot 0 and the vertex stage
    // slot 3. The runtime infos use the same order.
    EXPECT_EQ(key.stage_hashes[0], Vulkan::PermutationHash(PsHash, 0));
    EXPECT_EQ(key.stage_hashes[3], Vulkan::PermutationHash(VsHash, 0));
    EXPECT_EQ(key.num_color_attachments, 1u);
    EXPECT_EQ(key.mrt_mask, 1u);
    EXPECT_EQ(key.color_buffers[0].format, 10u | (4u << 13));
    // One byte per component with red in the lowest: 4, 5, 6, 7 stand for red, green, blue, alpha
    // in their plain order.
    EXPECT_EQ(key.color_buffers[0].swizzle, 0x07060504u);
    EXPECT_EQ(key.write_masks[0], 0xFu);
    EXPECT_EQ(key.logic_op, 0xCCu);
    EXPECT_EQ(key.num_samples, 1);
    EXPECT_EQ(key.color_samples[0], 1);
    // Depth clamp on, filled triangles, depth clip on.
    EXPECT_EQ(key.depth, 8u);
    // Three packed fields: primitive type 4 in the low bits, the fill mode 2 at bit 5 and depth
    // clip at bit 9, together 0x244.
    EXPECT_EQ(key.raster, 4u | (2u << 5) | (1u << 9));
    const auto* bytes = reinterpret_cast<const u8*>(&key);
    // Raw byte offsets pin the layout itself. The named checks above would still pass if two
    // fields traded places, but these and the golden hash would not.
    EXPECT_EQ(bytes[340], 8);
    EXPECT_EQ(bytes[184], 10);
    EXPECT_EQ(bytes[185], 0x80); // export format 4 at bit 13
    // The hash runs over the raw 352 bytes, so every byte of the key has to be deterministic,
    // including those no field check looks at.
    EXPECT_EQ(key.Hash(), XXH3_64bits(bytes, 352));
    // A fixed value catches a change in layout or encoding that the line above cannot, since there
    // both sides would move together. On a mismatch the new hash is printed in hex.
    EXPECT_EQ(key.Hash(), 0xec7d31b9d4599f4dull) << std::hex << key.Hash();
}

// Data format, number type; the stored data format, number format and
// conversion; the golden hash of the whole key.
struct FormatCase {
    u32 format;
    u32 number_type;
    u32 data;
    u32 number;
    u32 conversion;
    u64 golden;
};

// Checks how register formats are folded into the smaller set that the key stores. The number type
// is translated as well: register code 6, sRGB, is stored as 9, and USCALED 2 becomes 4 with a
// conversion code for the shader.
TEST(PipelineKey, ColourTargetFormatsAreStoredFolded) {
    const FormatCase cases[] = {
        {7, 7, 6, 7, 0, 0xf674b250235d43cd},   // 11_11_10 float as 10_11_11
        {18, 0, 17, 0, 0, 0x433c8fcbc7738e6f}, // 5_5_5_1 as 1_5_5_5
        {8, 0, 9, 0, 0, 0x11488134f601a9e8},   // 10_10_10_2 as 2_10_10_10
        {10, 6, 10, 9, 0, 0xd591d48ed11de05c}, // sRGB
        {4, 0, 4, 4, 6, 0xa479b174799d5a8d},   // 32-bit UNORM read as UINT, converted
        {10, 2, 10, 4, 1, 0x3e85db15d15cec35}, // USCALED as UINT
        {5, 3, 5, 5, 2, 0x79287e2e6c24c6b5},   // SSCALED as SINT
        {1, 7, 1, 4, 0, 0x68a644ca48530fa0},   // 8-bit FLOAT as UINT
    };
    for (const FormatCase& c : cases) {
        Draw draw;
        // Replaces the format the constructor gave target 0. The export format register is left
        // alone, which is why 4 is expected in every case below.
        SetTarget(draw.regs, 0, c.format, c.number_type);
        ASSERT_TRUE(draw.Refresh()) << c.format;
        const auto& buffer = draw.Key().color_buffers[0];
        EXPECT_EQ(buffer.DataFormat(), c.data) << c.format;
        EXPECT_EQ(buffer.NumFormat(), c.number) << c.format;
        EXPECT_EQ(buffer.NumConversion(), c.conversion) << c.format;
        EXPECT_EQ(buffer.ExportFormat(), 4u);
        EXPECT_EQ(draw.Key().Hash(), c.golden) << c.format << " " << std::hex << draw.Key().Hash();
    }
}

// The write mask must follow the swizzle, because the guest names channels before the swap and the
// host mask names them as stored.
TEST(PipelineKey, SwizzleMovesWriteMaskBits) {
    Draw draw;
    // COMP_SWAP 1 of a four-component format: blue, green, red, alpha.
    SetTarget(draw.regs, 0, 10, 0, 1);
    // Assigned after SetTarget, which would otherwise have added the other three channels back.
    draw.regs[CbTargetMask] = 0x1; // red only
    ASSERT_TRUE(draw.Refresh());
    // Read from the lowest byte: 6, 5, 4, 7, so blue comes first and red third.
    EXPECT_EQ(draw.Key().color_buffers[0].swizzle, 0x07040506u);
    // Red is the third stored component, so guest bit 0 arrives at bit 2: 0x1 becomes 0x4.
    EXPECT_EQ(draw.Key().write_masks[0], 0x4u);
}

// Binds a depth target with depth format 3. The sample count is stored as a logarithm at bit 2, so
// samples_log2 = 2 gives 3 | 8 = 11, meaning 4 samples.
void SetDepth(AmdGpu::Regs& regs, u32 samples_log2) {
    regs[DbZReadBase] = 0x200;
    regs[DbZInfo] = 3 | (samples_log2 << 2);
    regs[DbDepthControl] = (1u << 1) | (1u << 2) | (1u << 4); // test, write, less
}

// Without a mixed-sample capability the colour attachments must match the depth target, so their
// count is raised from 1 to 4. With either capability the colour count stays 1, while the pipeline
// as a whole still runs at 4.
TEST(PipelineKey, SampleCountsFollowTheDepthTarget) {
    struct Case {
        bool nv_mixed;
        bool amd_mixed;
        u8 colour;
        u8 total;
    };
    // A 4-sample depth target and a 1-fragment colour target.
    for (const Case c :
         {Case{false, false, 4, 4}, Case{true, false, 1, 4}, Case{false, true, 1, 4}}) {
        Draw draw{Vulkan::PipelineDeviceCaps{.nv_mixed_samples = c.nv_mixed,
                                             .amd_mixed_attachment_samples = c.amd_mixed}};
        SetDepth(draw.regs, 2);
        ASSERT_TRUE(draw.Refresh());
        const auto& key = draw.Key();
        EXPECT_EQ(key.depth_samples, 4);
        EXPECT_EQ(key.num_samples, c.total);
        EXPECT_EQ(key.color_samples[0], c.colour);
        if (!c.nv_mixed && !c.amd_mixed) {
            // The raised count is expected in every slot of the array, including those with no
            // target bound.
            for (const u8 count : key.color_samples) {
                EXPECT_EQ(count, 4);
            }
        }
        EXPECT_EQ(key.ZFormat(), 3u);
    }
}

// With colour output off, the targets' contents drop out of the key, but the attachment count and
// mask still come from what the pixel shader writes.
TEST(PipelineKey, ColourOutputDisabledKeepsOnlyTheShadersTargets) {
    Draw draw;
    draw.regs[CbColorControl] = 0xCCu << 16; // MODE 0
    // Blending is switched on so that the zero blend control expected below proves the field was
    // cleared, not merely never set.
    draw.regs[CbBlend0Control] = 1u << 30;
    ASSERT_TRUE(draw.Refresh());
    const auto& key = draw.Key();
    EXPECT_EQ(key.num_color_attachments, 1u);
    EXPECT_EQ(key.mrt_mask, 1u);
    EXPECT_EQ(key.color_buffers[0].format, 0u);
    EXPECT_EQ(key.color_buffers[0].swizzle, 0u);
    EXPECT_EQ(key.blend_controls[0], 0u);
    EXPECT_EQ(key.write_masks[0], 0u);
    EXPECT_EQ(key.color_samples[0], 0);
}

// The attachment count is one past the highest target that the shader writes: mask 0b101 covers
// targets 0 and 2, giving 3. Target 1 falls inside the count and target 3 outside, and the two are
// treated differently.
TEST(PipelineKey, TargetsTheShaderDoesNotWrite) {
    Draw draw;
    SetTarget(draw.regs, 1, 10, 0);
    SetTarget(draw.regs, 2, 10, 0);
    SetTarget(draw.regs, 3, 10, 0);
    draw.ps->mrt_mask = 0b101;
    // Both unwritten targets get a blend control, so the zeros checked below show that the refresh
    // dropped it.
    draw.regs[CbBlend0Control + 1] = 1u << 30;
    draw.regs[CbBlend0Control + 3] = 1u << 30;
    ASSERT_TRUE(draw.Refresh());
    const auto& key = draw.Key();
    EXPECT_EQ(key.num_color_attachments, 3u);
    // Below the count but unwritten: nothing.
    EXPECT_EQ(key.color_buffers[1].format, 0u);
    EXPECT_EQ(key.write_masks[1], 0u);
    EXPECT_EQ(key.blend_controls[1], 0u);
    // Past the count: the format stays, the rest is zero.
    EXPECT_EQ(key.color_buffers[3].DataFormat(), 10u);
    EXPECT_EQ(key.blend_controls[3], 0u);
    EXPECT_EQ(key.write_masks[3], 0u);
    EXPECT_EQ(key.color_samples[3], 0);
    EXPECT_EQ(key.write_masks[2], 0xFu);
}

// Guards against needless pipeline variants: a register that does not matter to the pipeline must
// not change the key or its hash.
TEST(PipelineKey, RegistersTheKeyDoesNotReadLeaveItAlone) {
    Draw draw;
    ASSERT_TRUE(draw.Refresh());
    // A copy is needed, since Key() returns a reference to the selection's key and the next
    // Refresh rewrites it.
    const Vulkan::GraphicsPipelineKey first = draw.Key();
    draw.regs[0xA100] = 0x12345678; // a context register outside the key
    draw.regs[0xA1E7] = 0xFFFFFFFF; // blend control of a target that is not bound
    ASSERT_TRUE(draw.Refresh());
    EXPECT_TRUE(first == draw.Key());
    EXPECT_EQ(first.Hash(), draw.Key().Hash());
}

// Seven active targets, target 7 free, a single-sample depth target and a
// vertex shader reading one 16-byte-stride buffer of the given size from
// its user data.
struct MotionDraw : Draw {
    // The buffer's byte size is its stride times its record count, so 1536 bytes are written as 96
    // records of 16 bytes. The size should be a multiple of 16 or the division shortens it.
    explicit MotionDraw(u32 buffer_bytes) {
        // Starts at 1 because the Draw constructor has already bound target 0.
        for (u32 i = 1; i < 7; ++i) {
            SetTarget(regs, i, 10, 0);
        }
        ps->mrt_mask = 0x7F;
        SetDepth(regs, 0);
        Shader::BufferResource buffer{};
        // The buffer's descriptor begins at user data dword 0, which is where the four words below
        // are written.
        buffer.ud_indices[0] = 0;
        vs->buffers.push_back(buffer);
        regs[VsPgm + UserData + 0] = 0x2000'0000;
        regs[VsPgm + UserData + 1] = 16u << 16;
        regs[VsPgm + UserData + 2] = buffer_bytes / 16;
        regs[VsPgm + UserData + 3] = 0;
    }
};

// Object motion needs a free colour slot, a non-zero positions address and a vertex buffer that
// passes as skinned positions. The three blocks show one draw that qualifies, one with a buffer of
// the wrong size and one with the address cleared.
TEST(PipelineKey, ObjectMotionOnSkinnedDraws) {
    // This address is global to the process, so its value reaches every later draw until it is
    // reset further down.
    Shader::MotionVectors::positions_address = 0x4000'0000;
    {
        MotionDraw draw{1536};
        ASSERT_TRUE(draw.Refresh());
        const auto& key = draw.Key();
        EXPECT_EQ(key.object_motion, 1u);
        // The shader's own mask 0x7F gains bit 7 for the motion target, which raises the
        // attachment count from 7 to 8.
        EXPECT_EQ(key.mrt_mask, 0xFFu);
        EXPECT_EQ(key.num_color_attachments, 8u);
        // Data format 14 with number format 7 at bit 6 is 32_32_32_32 float. The comparison is on
        // the whole field, so the export format bits must be zero here.
        EXPECT_EQ(key.color_buffers[7].format, 14u | (7u << 6));
        EXPECT_EQ(key.color_buffers[7].swizzle, 0x07060504u);
        EXPECT_EQ(key.write_masks[7], 0xFu);
        EXPECT_EQ(key.color_samples[7], 1);
        // The stages were looked up again with the flag in their runtime infos.
        EXPECT_NE(draw.keys.selection.runtime_infos[0].hw.fs.flags & Shader::FsFlag::MotionVectors,
                  0u);
        EXPECT_EQ(draw.keys.selection.runtime_infos[3].hw.vs.object_motion, 1);
    }
    {
        MotionDraw draw{864}; // the camera block
        ASSERT_TRUE(draw.Refresh());
        EXPECT_EQ(draw.Key().object_motion, 0u);
        EXPECT_EQ(draw.Key().num_color_attachments, 7u);
    }
    // Clears the global address, which serves as the third case and also restores the state for
    // tests that run afterwards.
    Shader::MotionVectors::positions_address = 0;
    {
        MotionDraw draw{1536};
        ASSERT_TRUE(draw.Refresh());
        EXPECT_EQ(draw.Key().object_motion, 0u);
    }
}

// Builds fetch data with the given number of identical attributes. Their dword offset of 4 makes
// them take the vertex buffer descriptor from user data dwords 4 to 7.
Shader::Gcn::FetchShaderData Fetch(u32 attributes) {
    Shader::Gcn::FetchShaderData fetch;
    fetch.size = 16;
    for (u32 i = 0; i < attributes; ++i) {
        fetch.attributes.push_back({.dest_vgpr = 4,
                                    .num_elements = 4,
                                    .sgpr_base = 104,
                                    .dword_offset = 4,
                                    .index_vgpr = 0,
                                    .offset = 0,
                                    .data_format = 0,
                                    .num_format = 0});
    }
    return fetch;
}

// When vertex input is dynamic state, the formats are supplied at draw time, and keeping them in
// the key would only split pipelines that are otherwise equal. Without it the key holds the Vulkan
// format's numeric value.
TEST(PipelineKey, VertexFormatsOnlyWithoutDynamicVertexInput) {
    for (const bool dynamic : {false, true}) {
        Draw draw{Vulkan::PipelineDeviceCaps{.vertex_input_dynamic_state = dynamic}};
        draw.keys.fetch_data = Fetch(1);
        // The V# in user data 4-7: 32_32_32_32 float.
        draw.regs[VsPgm + UserData + 4] = 0x2000'0000;
        draw.regs[VsPgm + UserData + 5] = 16u << 16;
        draw.regs[VsPgm + UserData + 6] = 4;
        // Number format 7 sits at bit 12 and data format 14 at bit 15, together 0x77000.
        draw.regs[VsPgm + UserData + 7] = (7u << 12) | (14u << 15);
        ASSERT_TRUE(draw.Refresh());
        EXPECT_EQ(draw.Key().vertex_formats[0],
                  dynamic ? 0u : static_cast<u32>(vk::Format::eR32G32B32A32Sfloat));
        // The fetch data is kept in both cases; only the formats in the key depend on the
        // capability.
        ASSERT_TRUE(draw.keys.selection.fetch_data.has_value());
    }
}

TEST(PipelineKey, StageCombinations) {
    struct Case {
        u32 stages;
        bool geometry;
        const char* log; // null: no line
    };
    const Case cases[] = {
        {0x02, true, "unimplemented shader stage 2"},
        {0xAD, false, "Geometry shader stage unsupported, skipping"},
    };
    for (const Case& c : cases) {
        Draw draw{
            Vulkan::PipelineDeviceCaps{.tessellation_shader = true, .geometry_shader = c.geometry}};
        draw.regs[VgtShaderStagesEn] = c.stages;
        // A patch of 3 control points, so the draw cannot be turned down for its patch size and
        // the stage combination alone decides.
        draw.regs[VgtLsHsConfig] = 3u << 8 | 3u << 14;
        // Starts after the setup, so the text taken below comes from the refresh.
        KeyTest::LogCapture log;
        EXPECT_FALSE(draw.Refresh());
        // An unsupported combination is refused for good and must not be reported as a stage that
        // may become ready later.
        EXPECT_FALSE(draw.keys.selection.stage_skipped);
        EXPECT_NE(log.Take().find(c.log), std::string::npos) << c.log;
    }
}

// A draw without a pixel shader still decides the fragment part the
// pipeline reads (here whether it gets the clip-distance discard shader)
// from its own registers, whatever draw came before it.
TEST(PipelineKey, FragmentPartOfADrawWithoutPixelShader) {
    Shader::Profile profile{};
    profile.needs_clip_distance_attribute = 1;
    // One Draw serves every case, so fragment state left by the previous case would show up in the
    // next one.
    Draw draw{{}, profile};
    struct Case {
        bool pixel_shader;
        u32 clip_planes; // PA_CL_CLIP_CNTL bits 0-5
        bool clip_input;
    };
    // The order matters. The third case must gain the flag after a draw without clip planes, and
    // the last must lose it after a draw that had it.
    const Case cases[] = {
        {false, 1, true}, {true, 0, false}, {false, 1, true}, {true, 1, true}, {false, 0, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A program address of 0 means that no pixel shader is bound.
        KeyTest::SetProgram(draw.regs, PsPgm, c.pixel_shader ? GuestMemory::Base + 0x100 : 0);
        draw.regs[PaClClipCntl] = c.clip_planes;
        ASSERT_TRUE(draw.Refresh()) << i;
        const auto& fs = draw.keys.selection.runtime_infos[static_cast<u32>(SwStage::Fragment)];
        EXPECT_EQ(fs.stage, HwStage::Fs) << i;
        EXPECT_EQ((fs.hw.fs.flags & Shader::FsFlag::ClipDistanceInput) != 0, c.clip_input) << i;
        EXPECT_EQ(draw.Key().num_color_attachments, c.pixel_shader ? 1u : 0u) << i;
    }
}

// The program is mapped and has an information block, but its hash was never registered. The
// lookup misses, so the draw is reported as skipped and not as refused.
TEST(PipelineKey, StageNotReadyIsTold) {
    Draw draw;
    KeyTest::SetProgram(draw.regs, PsPgm,
                        draw.memory.WriteProgram(GuestMemory::Base + 0x200, 0xABCDEF));
    EXPECT_FALSE(draw.Refresh());
    EXPECT_TRUE(draw.keys.selection.stage_skipped);
    EXPECT_EQ(draw.keys.selection.infos[0], nullptr);
}

// The tessellation capability is on, so the refusal belongs to the prepare step itself and not to
// the device.
TEST(PipelineKey, PrepareRefusesTessellatedDraws) {
    Draw draw{Vulkan::PipelineDeviceCaps{.tessellation_shader = true}};
    EXPECT_TRUE(draw.keys.PrepareGraphicsPipeline(draw.keys.selection));
    draw.regs[VgtShaderStagesEn] = 0x45;
    // The first call did its own lookups. Resetting the counter shows that the tessellated draw is
    // turned down before any shader is looked up.
    draw.keys.lookups = 0;
    EXPECT_FALSE(draw.keys.PrepareGraphicsPipeline(draw.keys.selection));
    EXPECT_EQ(draw.keys.lookups, 0u);
}

// The program address is split as the hardware stores it, bits 8 to 39 in the first register and
// the rest in the second, so it must be a multiple of 256. Shared memory is given in units of 512
// bytes.
void SetCompute(KeyTest::Keys& keys, u64 address, u32 x, u32 lds_units) {
    keys.compute_regs[CsPgmLo] = static_cast<u32>(address >> 8);
    keys.compute_regs[CsPgmLo + 1] = static_cast<u32>(address >> 40);
    keys.compute_regs[CsNumThreadX] = x;
    keys.compute_regs[CsNumThreadX + 1] = 1;
    keys.compute_regs[CsNumThreadX + 2] = 1;
    keys.compute_regs[CsPgmRsrc2] = lds_units << 15;
}

TEST(PipelineKey, ComputeKeyIsThePermutationHash) {
    GuestMemory memory;
    KeyTest::Keys keys;
    AmdGpu::Regs regs{};
    keys.selection.regs = &regs;
    constexpr u64 hash = 0x0123'4567'89AB'CDEF;
    keys.AddShader(hash, HwStage::Cs, SwStage::Compute);
    SetCompute(keys, memory.WriteScannedProgram(GuestMemory::Base + 0x400, hash), 64, 2);
    ASSERT_TRUE(keys.RefreshComputeKey());
    // The expected value is written out instead of calling PermutationHash, so a change to that
    // function is noticed here.
    EXPECT_EQ(keys.selection.compute_key.value,
              hash ^ ((hash << 12) + (hash >> 4) + 0x9E3779B9ull));
    // The compute shader's info is stored in slot 0, while its runtime info is in slot 5.
    EXPECT_NE(keys.selection.infos[0], nullptr);
    const auto& cs = keys.selection.runtime_infos[5].hw.cs;
    EXPECT_EQ(cs.workgroup_size[0], 64u);
    // Two units of 512 bytes.
    EXPECT_EQ(cs.shared_memory_size, 1024u);
}

// Each guest value the device cannot serve or the key cannot hold: the
// refresh fails with one line, once however often the draw repeats, and
// nothing outside the mapping is read (a read past it faults).
TEST(PipelineKey, RefusedInputs) {
    // Each case takes a draw that would succeed and spoils one input. The log text identifies the
    // check that refused it, so a refusal for some other reason fails the test.
    struct Case {
        const char* name;
        std::function<void(Draw&)> set;
        const char* log;
        bool compute = false;
    };
    // First address past the mapping.
    const u64 end = GuestMemory::Base + GuestMemory::Bytes;
    const Case cases[] = {
        {"unmapped program", [](Draw& d) { KeyTest::SetProgram(d.regs, PsPgm, 0x7000'0000); },
         "is not in mapped memory"},
        {"program at the mapping's end",
         [end](Draw& d) {
             // Three s_nop and one s_endpgm with no information block after them. Programs start
             // on 256-byte boundaries, so this is the last possible start, and the search for a
             // block must stop at the end of the mapping.
             const u32 words[4] = {0xBF800000, 0xBF800000, 0xBF800000, 0xBF810000};
             std::memcpy(d.memory.Host(end - 256), words, sizeof(words));
             KeyTest::SetProgram(d.regs, PsPgm, end - 256);
         },
         "Shader binary info not found."},
        {"block claiming 4M dwords",
         [](Draw& d) {
             KeyTest::SetProgram(
                 d.regs, PsPgm,
                 d.memory.WriteProgram(GuestMemory::Base + 0x800, 0x99, 2, (1u << 22) - 1));
         },
         "code dwords run past mapped memory"},
        {"no information block",
         [](Draw& d) { KeyTest::SetProgram(d.regs, PsPgm, GuestMemory::Base + 0x4000); },
         "Shader binary info not found."},
        {"0 patch points",
         [](Draw& d) {
             d.regs[VgtShaderStagesEn] = 0x45;
             d.regs[VgtLsHsConfig] = 0;
         },
         "Patch of 0 control points"},
        {"33 patch points",
         [](Draw& d) {
             d.regs[VgtShaderStagesEn] = 0x45;
             // One more than the 32 control points that a Vulkan patch is commonly limited to.
             d.regs[VgtLsHsConfig] = 33u << 8;
         },
         "Patch of 33 control points"},
        {"33 attributes", [](Draw& d) { d.keys.fetch_data = Fetch(33); },
         "Vertex attribute binding count exceeded limit: 33 >= 32"},
        {"33 storage buffers", [](Draw& d) { d.ps->buffers.resize(33); },
         "binds 33 storage buffers"},
        {"blend factor 11", [](Draw& d) { d.regs[CbBlend0Control] = (1u << 30) | 11u; },
         "Unknown blend factor: 11"},
        {"colour format without a host format", [](Draw& d) { SetTarget(d.regs, 0, 15, 0); },
         "has no host format"},
        {"GS of 2047 vertices",
         [](Draw& d) {
             d.regs[VgtShaderStagesEn] = 0xB0;
             d.regs[VgtGsMaxVertOut] = 2047;
             // Both extra stages get a mapped program, so the refresh gets as far as the vertex
             // count, which exceeds the 1024 set in the capabilities below.
             KeyTest::SetProgram(d.regs, 0x2CC8, GuestMemory::Base);
             KeyTest::SetProgram(d.regs, 0x2C88, GuestMemory::Base);
         },
         "emits up to 2047 vertices"},
        {"2048 threads", [](Draw& d) { SetCompute(d.keys, GuestMemory::Base, 2048, 0); },
         "Compute workgroup 2048x1x1", true},
        {"64 KiB of shared memory", [](Draw& d) { SetCompute(d.keys, GuestMemory::Base, 64, 128); },
         "65536 bytes of shared memory", true},
    };
    for (const Case& c : cases) {
        Draw draw{Vulkan::PipelineDeviceCaps{.tessellation_shader = true,
                                             .geometry_shader = true,
                                             .max_geometry_output_vertices = 1024}};
        // Hash 0x99 is registered so that the oversized block is refused for its length and not
        // for an unknown shader.
        draw.keys.AddShader(0x99, HwStage::Fs, SwStage::Fragment);
        c.set(draw);
        KeyTest::LogCapture log;
        const auto refresh = [&] {
            return c.compute ? draw.keys.RefreshComputeKey() : draw.Refresh();
        };
        EXPECT_FALSE(refresh()) << c.name;
        // The second refresh must fail again but stay silent, since a refused draw may be repeated
        // every frame.
        EXPECT_FALSE(refresh()) << c.name;
        EXPECT_FALSE(draw.keys.selection.stage_skipped) << c.name;
        const std::string text = log.Take();
        const auto first = text.find(c.log);
        EXPECT_NE(first, std::string::npos) << c.name << ": " << text;
        // Looks for a second occurrence after the first. If there was none at all, first + 1 wraps
        // to 0, the search again finds nothing, and only the check above fails.
        EXPECT_EQ(text.find(c.log, first + 1), std::string::npos) << c.name << ": " << text;
    }
}

} // namespace
