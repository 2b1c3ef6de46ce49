// The assembled tessellation and geometry-ring stages through the whole
// recompiler and the SPIR-V back end: once their ring and LDS traffic has
// become attributes and their information is collected, every module they
// give must validate.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "entry_support.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/recompiler.h"
#include "spirv_emit_support.h"
#include "spirv_test_support.h"

namespace {

using namespace EntryTest;
using Shader::HwStage;
using Shader::SwStage;

constexpr u64 ConstantsAddress = 0x50000;

struct StageCase {
    const char* shader;
    HwStage stage;
    SwStage l_stage;
    std::function<void(ShaderSetup&)> setup;
};

void Tessellation(ShaderSetup& s) {
    s.SetPacked(8, 4);
    s.user_data[0] = static_cast<u32>(ConstantsAddress);
}

TEST(EntryStagesSpirv, EveryStageModuleValidates) {
    GuestImage memory{ConstantsAddress, 0x1000};
    // Input stride 48, output stride 32, output base 0x400, patch base 0x800.
    memory.Write(ConstantsAddress, std::array<u32, 8>{48, 32, 0, 0x400, 0, 0x800, 0, 0});
    const std::vector<u32> copy = Code("copy_shader");
    const StageCase cases[] = {
        {"stage_hull", HwStage::Hs, SwStage::TessellationControl,
         [](ShaderSetup& s) {
             Tessellation(s);
             s.runtime.sw.tcs.output_control_points = 3;
             s.runtime.sw.tcs.tess_type = 1; // triangles
         }},
        {"stage_domain", HwStage::Vs, SwStage::TessellationEval, Tessellation},
        {"stage_es_ring", HwStage::Es, SwStage::Vertex,
         [](ShaderSetup& s) {
             s.SetPacked(4, 4);
             s.runtime.hw.es.export_item_size = 8;
         }},
        {"stage_gs_ring", HwStage::Gs, SwStage::Geometry,
         [&copy](ShaderSetup& s) {
             s.SetPacked(4, 8);
             s.runtime.hw.gs.in_primitive = 4; // triangles
             s.runtime.hw.gs.copy_shader_code = copy.data();
             s.runtime.hw.gs.copy_shader_dwords = static_cast<u32>(copy.size());
             s.runtime.hw.gs.vertex_item_size = 6;
             s.runtime.hw.gs.output_vertices = 4;
             s.runtime.hw.gs.max_output_vertices = 4;
             s.runtime.hw.gs.num_invocations = 1;
             s.runtime.hw.gs.out_primitive = 2; // triangle strip
             // The export stage's position and one parameter.
             s.runtime.hw.gs.in_vertex_dwords = 8;
         }},
        {"stage_ls", HwStage::Ls, SwStage::Vertex,
         [](ShaderSetup& s) {
             s.SetPacked(8, 0);
             s.runtime.hw.vs.ls_stride = 48; // the hull shader's input stride
         }},
    };
    u64 hash = 0x7201;
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.shader);
        ShaderSetup s{c.stage, c.l_stage, hash++};
        s.profile = SpirvEmitTest::DeviceProfile();
        c.setup(s);
        std::string problems;
        try {
            auto program =
                Shader::TranslateProgram(Code(c.shader), s.pools, s.info, s.runtime, s.profile);
            Shader::Backend::Bindings bindings{};
            problems = SpirvTest::Validate(
                Shader::Backend::SPIRV::EmitSPIRV(s.profile, s.runtime, program, bindings));
        } catch (const Shader::TranslationError& error) {
            problems = error.what();
        }
        EXPECT_EQ(problems, "");
    }
}

} // namespace
