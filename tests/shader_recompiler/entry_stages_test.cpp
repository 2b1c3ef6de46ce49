// Assembled shaders of the tessellation and geometry-ring stages through the
// whole recompiler entry: their LDS and ring traffic arrives as attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/recompiler.h"

namespace {

using namespace EntryTest;
using Shader::HwStage;
using Shader::SwStage;

constexpr u64 ConstantsAddress = 0x50000;

// The lines of the final program naming one opcode, without their result
// numbers.
std::vector<std::string> Lines(const std::string& dump, const std::string& opcode) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Each entry runs from the opcode to the end of its line, so the result number before it drops
    // out. The search is by substring: a longer name that contains the opcode matches too. A last
    // line without a newline makes end npos, which takes the rest of the text and lets the next
    // search end the loop.
    while ((at = dump.find(opcode, at)) != std::string::npos) {
        const std::size_t end = dump.find('\n', at);
        lines.push_back(dump.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Searches for bare substrings, so longer opcode names that contain one of these fail as well.
// WriteSharedU64 contains none of them, which is why the local-shader test looks for it by itself.
void ExpectNoRingsOrLds(const std::string& dump) {
    for (const char* left : {"LoadSharedU32", "WriteSharedU32", "LoadBufferU32", "StoreBufferU32",
                             "ReadConstBuffer"}) {
        EXPECT_EQ(dump.find(left), std::string::npos) << left << "\n" << dump;
    }
}

// Holds the constants that the tessellation shaders take their strides and bases from. The image
// is a member, so it is mapped before the constructor body writes to it and stays mapped through
// the test. Two of these cannot live at once, since both would claim the same page.
struct TessSetup : ShaderSetup {
    TessSetup(HwStage stage, SwStage l_stage, u64 hash) : ShaderSetup{stage, l_stage, hash} {
        SetPacked(8, 4);
        // The address fits in 32 bits, so the upper pointer dword can keep its initial zero.
        user_data[0] = static_cast<u32>(ConstantsAddress);
        // Input stride 48, output stride 32, output base 0x400, patch base 0x800.
        memory.Write(ConstantsAddress, std::array<u32, 8>{48, 32, 0, 0x400, 0, 0x800, 0, 0});
    }
    GuestImage memory{ConstantsAddress, 0x1000};
};

TEST(EntryStages, HullShaderReadsAndWritesControlPoints) {
    TessSetup s{HwStage::Hs, SwStage::TessellationControl, 0x7101};
    s.runtime.sw.tcs.output_control_points = 3;
    s.runtime.sw.tcs.tess_type = 1; // triangles
    const auto program =
        Shader::TranslateProgram(Code("stage_hull"), s.pools, s.info, s.runtime, s.profile);
    const std::string dump = DumpText(program);
    ExpectNoRingsOrLds(dump);
    // Translation puts these into runtime from the mapped constants: dword 0 gives 48, dword 1
    // gives 32 and dword 3 gives 0x400.
    EXPECT_EQ(s.runtime.sw.tcs.ls_stride, 48u);
    EXPECT_EQ(s.runtime.sw.tcs.hs_output_cp_stride, 32u);
    EXPECT_EQ(s.runtime.sw.tcs.hs_output_base, 0x400u);
    ASSERT_EQ(Lines(dump, "GetTessGenericAttribute").size(), 1u) << dump;
    // The match starts at a comma, so the operand before it is left open and the two after it are
    // pinned.
    EXPECT_NE(Lines(dump, "GetTessGenericAttribute")[0].find(", #0, #1"), std::string::npos)
        << dump;
    ASSERT_EQ(Lines(dump, "SetTcsGenericAttribute").size(), 1u) << dump;
    EXPECT_NE(Lines(dump, "SetTcsGenericAttribute")[0].find(", #1, #0"), std::string::npos) << dump;
    EXPECT_NE(dump.find("SetPatch TessellationLodInteriorU, #1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("InvocationId"), std::string::npos) << dump;
}

TEST(EntryStages, DomainShaderReadsAPointAndAPatchConstant) {
    TessSetup s{HwStage::Vs, SwStage::TessellationEval, 0x7102};
    const auto program =
        Shader::TranslateProgram(Code("stage_domain"), s.pools, s.info, s.runtime, s.profile);
    const std::string dump = DumpText(program);
    ExpectNoRingsOrLds(dump);
    // The domain shader's ls_stride is dword 1 of the constants, the 32 that the hull shader has
    // as its output stride, and not the 48 of dword 0.
    EXPECT_EQ(s.runtime.sw.tes.ls_stride, 32u);
    EXPECT_NE(dump.find("GetTessGenericAttribute #2, #1, #1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("GetPatch Component2"), std::string::npos) << dump;
}

// Refused, not ended: a stride of 0 would divide by zero.
TEST(EntryStages, DomainShaderWithStrideZeroIsRefused) {
    TessSetup s{HwStage::Vs, SwStage::TessellationEval, 0x7103};
    // Byte 4 is dword 1, the domain shader's stride; this replaces the 32 that the constructor
    // wrote.
    s.memory.Write(ConstantsAddress + 4, std::array<u32, 1>{0});
    EXPECT_THROW(
        (void)Shader::TranslateProgram(Code("stage_domain"), s.pools, s.info, s.runtime, s.profile),
        Shader::TranslationError);
}

TEST(EntryStages, ExportGeometryAndCopyShaders) {
    ShaderSetup es{HwStage::Es, SwStage::Vertex, 0x7104};
    es.SetPacked(4, 4);
    // Eight dwords: four for the position and four for one parameter.
    es.runtime.hw.es.export_item_size = 8;
    const std::string es_dump = DumpText(
        Shader::TranslateProgram(Code("stage_es_ring"), es.pools, es.info, es.runtime, es.profile));
    ExpectNoRingsOrLds(es_dump);
    EXPECT_NE(es_dump.find("SetAttribute Position0, #1, #0"), std::string::npos) << es_dump;
    EXPECT_NE(es_dump.find("SetAttribute Param0, #2, #1"), std::string::npos) << es_dump;

    const std::vector<u32> copy = Code("copy_shader");
    ShaderSetup gs{HwStage::Gs, SwStage::Geometry, 0x7105};
    gs.SetPacked(4, 8);
    gs.runtime.hw.gs.in_primitive = 4; // triangles
    // runtime holds a plain pointer to these words, so copy has to outlive the translation.
    gs.runtime.hw.gs.copy_shader_code = copy.data();
    gs.runtime.hw.gs.copy_shader_dwords = static_cast<u32>(copy.size());
    // The copy shader comes to 6 dwords per vertex, so this 4 brings up the warning checked below.
    // The mismatch is not an error: translation still has to return a program.
    gs.runtime.hw.gs.vertex_item_size = 4;
    gs.runtime.hw.gs.output_vertices = 4;
    testing::internal::CaptureStderr();
    const std::string gs_dump = DumpText(
        Shader::TranslateProgram(Code("stage_gs_ring"), gs.pools, gs.info, gs.runtime, gs.profile));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("VERT_ITEMSIZE 4 is different than actual number of dwords per vertex 6"),
              std::string::npos)
        << log;
    ExpectNoRingsOrLds(gs_dump);
    ASSERT_EQ(Lines(gs_dump, "GetAttribute Param0").size(), 1u) << gs_dump;
    EXPECT_NE(gs_dump.find("GetAttribute Param0, #1, #1"), std::string::npos) << gs_dump;
    EXPECT_NE(gs_dump.find("SetAttribute Param3, "), std::string::npos) << gs_dump;
    EXPECT_NE(gs_dump.find("SetAttribute Position0, "), std::string::npos) << gs_dump;
    EXPECT_EQ(gs.info.gs_copy_data.num_attrs, 4u);
}

TEST(EntryStages, LocalShaderWritesItsOutputs) {
    ShaderSetup s{HwStage::Ls, SwStage::Vertex, 0x7106};
    s.SetPacked(8, 0);
    const std::string dump =
        DumpText(Shader::TranslateProgram(Code("stage_ls"), s.pools, s.info, s.runtime, s.profile));
    ExpectNoRingsOrLds(dump);
    EXPECT_EQ(dump.find("WriteSharedU64"), std::string::npos) << dump;
    // Each write has to appear somewhere in the dump; their order is not checked.
    for (const char* set : {"SetAttribute Param1, #1, #1", "SetAttribute Param0, #2, #2",
                            "SetAttribute Param0, #4, #3"}) {
        EXPECT_NE(dump.find(set), std::string::npos) << set << "\n" << dump;
    }
}

} // namespace
