// A geometry stage translates the copy shader its lookup found, whatever the
// guest does to that memory before the translation runs: in the background
// (the capture runs on its pool after the lookup queued it) and at once.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

#include "key_test_support.h"
#include "pipeline_test_support.h"
#include "spirv_test_support.h"
#include "common/path_util.h"
#include "video_core/draw/pipelines/pipeline.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/draw/pipelines/key_regs.h"

namespace {

using namespace Vulkan::KeyRegs;
using PipelineTest::CacheDraw;
using Shader::HwStage;
using Shader::SwStage;

constexpr u64 GsHash = 0x6565;
constexpr u64 CopyHash = 0xC0C0;
// A page of its own, so unmapping it leaves the other shaders alone.
constexpr u64 CopyAddress = KeyTest::GuestMemory::Base + 0x8000;
constexpr u32 SNop = 0xBF800000;

// The real recompiler with a step run just before a geometry shader is
// translated, and the SPIR-V emitted for it.
class GeometryTranslator : public PipelineTest::Recompiler {
  public:
    Shader::IR::Program Translate(std::span<const u32> code, Shader::Pools& pools,
                                  Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                  const Shader::Profile& profile) override {
        if (info.stage == HwStage::Gs && before_geometry) {
            before_geometry();
        }
        return Recompiler::Translate(code, pools, info, runtime_info, profile);
    }
    std::vector<u32> Emit(const Shader::Profile& profile, const Shader::RuntimeInfo& runtime_info,
                          Shader::IR::Program& program,
                          Shader::Backend::Bindings& bindings) override {
        std::vector<u32> words = Recompiler::Emit(profile, runtime_info, program, bindings);
        if (runtime_info.stage == HwStage::Gs) {
            std::scoped_lock lock{mutex};
            geometry_spirv = words;
        }
        return words;
    }

    std::function<void()> before_geometry;
    std::mutex mutex;
    std::vector<u32> geometry_spirv;
};

// Triangles in, triangle strips of up to 4 vertices out, 6 words per
// emitted vertex, 8 per input vertex; the copy shader in the vertex
// stage's registers.
void SetGeometryRegisters(AmdGpu::Regs& regs) {
    const u32 gs = StagePgmLo[static_cast<u32>(HwStage::Gs)];
    regs[gs + PgmRsrc1] = 0;       // 4 vector registers
    regs[gs + PgmRsrc2] = 8u << 1; // 8 user-data registers
    regs[VgtShaderStagesEn] = 0xB0;
    regs[VgtGsMaxVertOut] = 4;
    regs[VgtGsOutPrimType] = 2;
    regs[VgtEsgsRingItemsize] = 8;
    regs[VgtGsVertItemsize] = 6;
    KeyTest::SetProgram(regs, StagePgmLo[static_cast<u32>(HwStage::Vs)], CopyAddress);
}

TEST(GeometryCopyShader, TranslatedFromTheCodeTheLookupFound) {
    struct Case {
        const char* name;
        // The copy shader's first instruction is not the one a copy shader
        // begins with when it is looked up.
        bool bad_when_looked_up;
        std::function<void(KeyTest::GuestMemory&)> before_translation;
    };
    const Case cases[] = {
        {"rewritten", false,
         [](KeyTest::GuestMemory& memory) { std::memset(memory.Host(CopyAddress), 0xFF, 0x100); }},
        {"unmapped", false, [](KeyTest::GuestMemory& memory) { memory.Unmap(CopyAddress, 0x100); }},
        {"bad when looked up", true, [](KeyTest::GuestMemory&) {}},
    };
    const std::vector<u32> gs_code = PipelineTest::Gcn("gs_ring");
    for (const bool background : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, background ? "background" : "at once"));
            GeometryTranslator translator;
            CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
                o.translator = &translator;
                if (!background) {
                    o.async_shaders = [] { return false; };
                }
            }};
            SetGeometryRegisters(draw.regs);
            PipelineTest::WriteShader(draw.memory, CopyAddress, PipelineTest::Gcn("gs_copy"),
                                      CopyHash);
            if (c.bad_when_looked_up) {
                // Found by the block's signature all the same.
                std::memcpy(draw.memory.Host(CopyAddress), &SNop, 4);
            }
            translator.before_geometry = [&] { c.before_translation(draw.memory); };

            const u32 gs = StagePgmLo[static_cast<u32>(HwStage::Gs)];
            const Shader::ShaderParams params{
                .user_data = draw.regs.reg.data() + gs + UserData,
                .code = gs_code,
                .hash = GsHash,
            };
            Shader::Backend::Bindings bindings{};
            KeyTest::LogCapture log;
            const Vulkan::StageProgram found = draw.cache->GetProgram(
                draw.cache->selection, HwStage::Gs, SwStage::Geometry, params, bindings);
            EXPECT_EQ(found.info == nullptr, background || c.bad_when_looked_up);
            draw.cache->PublishShaders(true);
            const std::string text = log.Take();

            const Vulkan::Program* program = draw.cache->FindProgram(GsHash);
            ASSERT_NE(program, nullptr);
            if (c.bad_when_looked_up) {
                EXPECT_TRUE(program->failed);
                const std::string line = fmt::format("zarn: shader {:#x}/0 {} failed: ", GsHash,
                                                     background ? "capture" : "compilation");
                EXPECT_NE(text.find(line), std::string::npos) << text;
                EXPECT_NE(text.find("First instruction is not s_mov_b32 vcc_hi"), std::string::npos)
                    << text;
                continue;
            }
            ASSERT_FALSE(program->failed) << text;
            ASSERT_EQ(program->modules.size(), 1u);
            // The copy shader's Param3 export, as it was when looked up.
            EXPECT_EQ(program->info.gs_copy_data.num_attrs, 4u);
            std::scoped_lock lock{translator.mutex};
            EXPECT_EQ(SpirvTest::Validate(translator.geometry_spirv), "");
        }
    }
}

// With the shader dumps on, the copy shader the lookup read is dumped once
// beside the other kinds: stage vs, permutation 0, kind "copy.bin".
TEST(GeometryCopyShader, DumpedAsCopyBinWithTheShaderDumps) {
    GeometryTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.translator = &translator;
        o.dump_shaders = true;
        o.async_shaders = [] { return false; };
    }};
    SetGeometryRegisters(draw.regs);
    const std::vector<u32> copy_code = PipelineTest::Gcn("gs_copy");
    PipelineTest::WriteShader(draw.memory, CopyAddress, copy_code, CopyHash);
    const std::filesystem::path file = Common::FS::GetUserPath(Common::FS::PathType::Shader) /
                                       "dumps" /
                                       (Vulkan::ShaderName(HwStage::Vs, CopyHash, 0) + ".copy.bin");
    std::filesystem::remove(file);

    const std::vector<u32> gs_code = PipelineTest::Gcn("gs_ring");
    const u32 gs = StagePgmLo[static_cast<u32>(HwStage::Gs)];
    const Shader::ShaderParams params{
        .user_data = draw.regs.reg.data() + gs + UserData,
        .code = gs_code,
        .hash = GsHash,
    };
    Shader::Backend::Bindings bindings{};
    ASSERT_NE(
        draw.cache
            ->GetProgram(draw.cache->selection, HwStage::Gs, SwStage::Geometry, params, bindings)
            .info,
        nullptr);
    std::ifstream in{file, std::ios::binary};
    ASSERT_TRUE(in) << file;
    std::vector<char> bytes{std::istreambuf_iterator<char>{in}, {}};
    ASSERT_GE(bytes.size(), copy_code.size() * 4);
    std::vector<u32> words(copy_code.size());
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    // The code as it stands in guest memory, its information-block pointer
    // included.
    std::vector<u32> stored(copy_code.size());
    std::memcpy(stored.data(), draw.memory.Host(CopyAddress), stored.size() * 4);
    EXPECT_EQ(words, stored);
}

} // namespace
