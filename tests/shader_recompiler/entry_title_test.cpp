// The title fixes of the entry: the sizes their switches accept, the movie
// literals patched in one shader, the resolution-literal log and the
// aim-focus constants, under options that turn the fixes on for 2560x1440.
#include <gtest/gtest.h>

#include <bit>

#include "entry_support.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/options.h"
#include "shader_recompiler/recompiler.h"

namespace {

using namespace EntryTest;
using Shader::HwStage;
using Shader::SwStage;

// Runs hand-made shader code through the recompiler with the title options set, then checks both
// the resulting program and the text printed on stdout. MovieCode packs the guest words, Translate
// turns them into a program and returns the log, and LiteralOf reads back a move's literal.
// FocusProgram skips translation: it emits IR itself and runs one named step over it. Translate
// keeps its setup and program in statics, so a program pointer it hands out holds only until the
// next call.
TEST(TitleFix, SizesWithinTheLimitsOnly) {
    struct Row {
        const char* fix;
        const char* resolution;
        bool accepted;
    };
    // The limits are inclusive: 640x360 and 7680x4320 pass, and one pixel beyond either fails.
    // 1920x1080 is refused although it lies within them.
    const Row rows[] = {
        {"1", "2560x1440", true},  {"1", "7680x4320", true},  {"1", "640x360", true},
        {"1", "1920x1080", false}, {"1", "7681x4320", false}, {"1", "639x360", false},
        {"1", "640x359", false},   {"1", "640x4321", false},  {"0", "2560x1440", false},
        {"1", "2560", false},      {"1", nullptr, false},     {nullptr, "2560x1440", false},
        {"1", "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Shader::ParseTitleFixSize(row.fix, row.resolution).On(), row.accepted)
            << (row.fix ? row.fix : "unset") << " " << (row.resolution ? row.resolution : "unset");
    }
}

// v_mov_b32 v<n>, literal.
void Move(std::vector<u32>& code, u32 reg, u32 literal) {
    // The register number sits at bit 17 and the low 0xFF says that a literal word follows: v3
    // gives 0x7E0602FF. A number above 255 would spill into the encoding bits.
    code.insert(code.end(), {0x7E0002FFu | (reg << 17), literal});
}

std::vector<u32> MovieCode(std::initializer_list<u32> literals) {
    // The second word is the literal of the first, an s_mov_b32 into vcc_hi. The literals passed
    // in then go to v0, v1 and so on, so a test finds each one by its position.
    std::vector<u32> code = {0xBEEB03FF, 0x1234};
    u32 reg = 0;
    for (const u32 literal : literals)
        Move(code, reg++, literal);
    code.push_back(0xBF810000); // s_endpgm
    return code;
}

// The literal of the program's v_mov_b32 into v<reg>.
u32 LiteralOf(const Shader::IR::Program& program, u32 reg) {
    // Searches the decoded guest instructions, not the IR, and takes the first match. A miss
    // records a failure and returns 0, so the test runs on.
    for (const auto& inst : program.ins_list) {
        if (inst.opcode == Shader::Gcn::Opcode::V_MOV_B32 && inst.dst[0].code == reg) {
            return inst.src[0].code;
        }
    }
    ADD_FAILURE() << "no move into v" << reg;
    return 0;
}

const Shader::RecompilerOptions& TitleOptions() {
    // Static because info.options keeps its address, which must outlive the call.
    static const Shader::RecompilerOptions options = [] {
        Shader::RecompilerOptions on;
        on.movie = {2560, 1440};
        on.dof_focus = {2560, 1440};
        on.resolution_literal_log = true;
        return on;
    }();
    return options;
}

std::string Translate(const std::vector<u32>& code, u64 hash, Shader::IR::Program** out = nullptr,
                      ShaderSetup** setup_out = nullptr) {
    static std::unique_ptr<ShaderSetup> setup;
    static std::optional<Shader::IR::Program> program;
    // The old program goes first, as it was built from the pools and info of the setup replaced on
    // the next line.
    program.reset();
    setup = std::make_unique<ShaderSetup>(HwStage::Vs, SwStage::Vertex, hash);
    setup->info.options = &TitleOptions();
    testing::internal::CaptureStdout();
    program.emplace(
        Shader::TranslateProgram(code, setup->pools, setup->info, setup->runtime, setup->profile));
    if (out) *out = &*program;
    if (setup_out) *setup_out = setup.get();
    return testing::internal::GetCapturedStdout();
}

TEST(EntryTitleOn, MovieLiteralsPatchedOnceEach) {
    // 2560 * 31 + 1440 is 80800; the shift and mask keep its low 12 bits, 0xBA0, which gives
    // 0x2E800000, and the flag makes it 0x2E820000. The flag bit keeps the key of an enabled fix
    // apart from the 0 of a disabled one, whatever the size bits are.
    EXPECT_EQ(Shader::MovieFixKey(TitleOptions()),
              (((2560u * 31 + 1440) << 18) & 0x3FFC0000u) | 0x20000u);
    EXPECT_EQ(Shader::MovieFixKey(Shader::RecompilerOptions{}), 0u);

    Shader::IR::Program* program = nullptr;
    // The literals are 1/1920, its half, 1/1088 and its half; halving a float lowers its bits by
    // 0x00800000.
    const std::string out = Translate(MovieCode({0x3A088889, 0x39888889, 0x3A70F0F1, 0x39F0F0F1}),
                                      0xC85D9816, &program);
    const f32 w = 1.0f / 2560.0f;
    // The height literal is scaled, not replaced by 1/1440: 0.75 / 1088 is about 1/1450.67, which
    // keeps the ratio of 1088 to 1080.
    const f32 h = (1080.0f / 1440.0f) * std::bit_cast<f32>(0x3A70F0F1u);
    EXPECT_EQ(LiteralOf(*program, 0), std::bit_cast<u32>(w));
    EXPECT_EQ(LiteralOf(*program, 1), std::bit_cast<u32>(w * 0.5f));
    EXPECT_EQ(LiteralOf(*program, 2), std::bit_cast<u32>(h));
    EXPECT_EQ(LiteralOf(*program, 3), std::bit_cast<u32>(h * 0.5f));
    // The log searches the code as the guest gave it.
    EXPECT_EQ(out,
              "Shader recompiler: shader 00000000c85d9816 has 1080p literals: 1/1920 1/1088\n");
}

TEST(EntryTitleOn, MovieShaderWithALiteralTwiceLeftAlone) {
    Shader::IR::Program* program = nullptr;
    const std::string out =
        Translate(MovieCode({0x3A088889, 0x39888889, 0x39888889, 0x3A70F0F1, 0x39F0F0F1}),
                  0xC85D9816, &program);
    EXPECT_NE(out.find("Shader recompiler: movie literal 39888889 not found once, shader left "
                       "alone\n"),
              std::string::npos)
        << out;
    // v0's literal occurs once, yet it must stay too: one bad count leaves the whole shader as it
    // was, with no partial patch.
    EXPECT_EQ(LiteralOf(*program, 0), 0x3A088889u);
}

TEST(EntryTitleOn, OtherShadersWithTheMovieLiteralsAreNamed) {
    // The hash, not the literals, selects the shader to patch. 0x438 is 1080 as an integer, which
    // only the second log line reports.
    const std::string out = Translate(MovieCode({0x3A088889, 0x3A70F0F1, 0x00000438}), 0x77);
    EXPECT_EQ(out, "Shader recompiler: shader 0000000000000077 has the movie literals 1/1920 and "
                   "1/1088, not patched\n"
                   "Shader recompiler: shader 0000000000000077 has 1080p literals: 1/1920 1/1088 "
                   "int 1080\n");
}

// The aim-focus step over a program of `count` float reads of constant
// dwords 0, 1, 2, 3.
struct FocusProgram {
    explicit FocusProgram(u32 count) {
        block = setup.pools.block_pool.Create(setup.pools.inst_pool);
        program.blocks.push_back(block);
        Shader::IR::IREmitter ir{*block};
        const Shader::IR::Value handle =
            ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
        for (u32 i = 0; i < count; ++i) {
            // Each read goes through a bit cast into its own component of Param0, which gives the
            // step a use to redirect to the scaled value.
            const Shader::IR::U32 word = ir.ReadConstBuffer(handle, ir.Imm32(i), {});
            ir.SetAttribute(Shader::IR::Attribute::Param0, ir.BitCast<Shader::IR::F32>(word), i);
        }
    }
    std::string Run(SwStage stage) {
        setup.info.l_stage = stage;
        setup.info.options = &TitleOptions();
        Shader::StepContext context{program,    setup.pools,   nullptr,
                                    setup.info, setup.runtime, setup.profile};
        // The step is looked up by name in the default list. If it were missing, "no step" would
        // fail even the vertex test, which expects empty output.
        for (const auto& step : Shader::DefaultTranslationSteps()) {
            if (step.name != "AimFocusConstants") continue;
            testing::internal::CaptureStdout();
            if (step.applies(context)) step.run(context);
            return testing::internal::GetCapturedStdout();
        }
        return "no step";
    }
    // Declared before program, which is built from setup.info and must be destroyed first.
    ShaderSetup setup{HwStage::Fs, SwStage::Fragment, 0x9F801363};
    Shader::IR::Program program{setup.info};
    Shader::IR::Block* block = nullptr;
};

TEST(EntryTitleOn, AimFocusScalesFourConstantsOnly) {
    EXPECT_EQ(Shader::DofFocusFixKey(TitleOptions()), 2560u * 31 + 1440);
    EXPECT_EQ(Shader::DofFocusFixKey(Shader::RecompilerOptions{}), 0u);

    FocusProgram three{3};
    EXPECT_EQ(three.Run(SwStage::Fragment),
              "Shader recompiler: aim focus shader has 3 of its 4 constants, left alone\n");
    EXPECT_EQ(std::count_if(
                  three.block->begin(), three.block->end(),
                  [](const auto& inst) { return inst.GetOpcode() == Shader::IR::Opcode::FPMul32; }),
              0);

    FocusProgram vertex{4};
    // All four reads are present here, so the stage alone keeps the step from acting.
    EXPECT_EQ(vertex.Run(SwStage::Vertex), "");

    FocusProgram four{4};
    EXPECT_EQ(four.Run(SwStage::Fragment),
              "Shader recompiler: aim focus shader 000000009f801363 scaled by 1.333 x 1.333\n");
    // Each attribute now takes the product by the scale.
    u32 scaled = 0;
    for (const auto& inst : *four.block) {
        if (inst.GetOpcode() != Shader::IR::Opcode::SetAttribute) continue;
        const Shader::IR::Value value = inst.Arg(1);
        ASSERT_TRUE(value.IsInst());
        EXPECT_EQ(value.Inst()->GetOpcode(), Shader::IR::Opcode::FPMul32);
        // 2560/1920 and 1440/1080 are both 4/3, so one value serves all four components.
        EXPECT_EQ(value.Inst()->Arg(1).F32(), 2560.0f / 1920.0f);
        ++scaled;
    }
    // Without this count, a block with no attribute writes would pass the loop unchecked.
    EXPECT_EQ(scaled, 4u);
}

} // namespace
