// Control-flow graphs of assembled shaders against their golden Graphviz
// text (gcn/<name>.dot), the scalar scope split under its switch, and the
// guest code no graph can be cut from.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/options.h"

namespace {

using namespace Shader::Gcn;
using FrontendTest::DecodeAll;
using FrontendTest::ExpectConsistent;
using FrontendTest::LoadShader;
using FrontendTest::ReadSource;

// Cuts control-flow graphs from small shaders and compares their Graphviz text, warnings,
// instruction offsets and errors with fixed expectations. Graph holds the whole chain: the words
// are decoded into instructions, and the CFG then builds its blocks over them from the pool. The
// golden tests load shaders by name, with the scalar split off or on, while others use hand-packed
// words or edited copies of a decoded list. Warnings are read from stderr; refused code shows as a
// Shader::TranslationError thrown while the CFG is constructed.
struct Graph {
    explicit Graph(const std::vector<u32>& words, bool split_scalar = false)
        : insts{DecodeAll(words)}, cfg{pool, insts, split_scalar} {}
    // Members are initialised in declaration order, whatever the constructor's list says, so insts
    // and pool must stand before cfg, which takes both. The scalar split can reorder insts, and
    // the tests read the new order from here.
    std::vector<GcnInst> insts;
    Common::ObjectPool<Block> pool{64};
    CFG cfg;
};

std::string CaptureWarnings(const std::function<void()>& run) {
    // Capture has to start before the graph exists, since the warnings come out during its
    // construction; hence the callable.
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

TEST(GcnControlFlow, ShadersGiveTheirGoldenGraphs) {
    const char* const shaders[] = {
        "cfg_execz_skip", "cfg_scc1_loop",   "cfg_cmpx_scope",        "cfg_saveexec_move",
        "cfg_setpc_jump", "cfg_unreachable", "cfg_branch_conditions", "cfg_endpgm",
        "cfg_scalar_m0",  "cfg_scalar_move",
    };
    for (const char* name : shaders) {
        SCOPED_TRACE(name);
        std::string dot;
        const std::string warnings = CaptureWarnings([&] {
            const Graph graph{LoadShader(name)};
            ExpectConsistent(graph.cfg);
            dot = graph.cfg.Dot();
        });
        EXPECT_EQ(dot, ReadSource(std::string{name} + ".dot"));
        // Only the shaders with dead code warn.
        const bool dead =
            std::string{name} == "cfg_setpc_jump" || std::string{name} == "cfg_unreachable";
        // Compared both ways: a missing warning on dead code fails just as a stray one on live
        // code does.
        EXPECT_EQ(warnings.find("Removing unreachable block begin=0x") != std::string::npos, dead)
            << warnings;
    }
}

TEST(GcnControlFlow, UnreachableBlockIsNamedInTheWarning) {
    const std::string warnings =
        CaptureWarnings([] { const Graph graph{LoadShader("cfg_unreachable")}; });
    EXPECT_NE(warnings.find("Removing unreachable block begin=0x4"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("begin=0x10"), std::string::npos) << warnings;
}

TEST(GcnControlFlow, EmptyProgramHasNoBlocks) {
    std::vector<GcnInst> none;
    Common::ObjectPool<Block> pool{64};
    const CFG cfg{pool, none};
    EXPECT_TRUE(cfg.blocks.empty());
    // Even with no blocks the text is a complete graph: an empty cluster and a Start node without
    // edges.
    EXPECT_EQ(cfg.Dot(), "digraph shader {\n\tsubgraph cluster_0 {\n\t\tnode [style=filled];\n"
                         "\t\tlabel = \"main\";\n\t}\nStart;\n\tStart [shape=diamond];\n}\n");
}

TEST(GcnControlFlow, SetPcTargetResolvesThePatternOnly) {
    const Graph graph{LoadShader("cfg_setpc_jump")};
    // Index 3 is the jump itself and index 1 the add that supplies the offset.
    EXPECT_EQ(ResolveSetPcTarget(graph.insts, 3, graph.cfg.index_to_pc), 0x54u);
    // Another register pair in the add breaks the pattern.
    std::vector<GcnInst> insts = graph.insts;
    insts[1].dst[0].code = 2;
    EXPECT_EQ(ResolveSetPcTarget(insts, 3, graph.cfg.index_to_pc), std::nullopt);
    insts = graph.insts;
    // Only the operand's kind changes while its code stays, so the resolver has to check for a
    // literal before it uses the number.
    insts[1].src[1].field = OperandField::SignedConstIntPos;
    EXPECT_EQ(ResolveSetPcTarget(insts, 3, graph.cfg.index_to_pc), std::nullopt);
    EXPECT_EQ(ResolveSetPcTarget(graph.insts, 2, graph.cfg.index_to_pc), std::nullopt);
    // A subtracted literal wraps, whatever its value.
    for (const auto& [literal, target] : {std::pair{8u, 0xFFFFFFFCu}, {0x80000000u, 0x80000004u}}) {
        // Each case starts from a fresh copy, so that no earlier edit can be what breaks the
        // pattern.
        insts = graph.insts;
        insts[1].opcode = Opcode::S_SUB_U32;
        insts[1].src[1].code = literal;
        // The base is 4: 4 - 8 wraps to 0xFFFFFFFC, and 4 - 0x80000000 to 0x80000004.
        EXPECT_EQ(ResolveSetPcTarget(insts, 3, graph.cfg.index_to_pc), target);
    }
}

// Guest code that cannot form a graph raises the error and ends nothing.
TEST(GcnControlFlow, BadProgramsAreRefused) {
    struct BadCase {
        const char* what;
        std::vector<u32> words;
        const char* message;
    };
    // A branch lands at its own offset + 4 + 4 * its signed 16-bit count. From offset 0, a count
    // of 5 gives 0x18; 0xFFFD is -3 and gives -8, which as an unsigned offset is 0xfffffff8 and so
    // counts as past the end. A target equal to the program's size is refused as well, since no
    // instruction begins there.
    const BadCase cases[] = {
        // s_branch 1 over an 8-byte s_mov_b32 s0, 0x12345: lands in its literal.
        {"branch into an instruction",
         {0xBF820001, 0xBE8003FF, 0x00012345, 0xBF810000},
         "branch target 0x8 lies inside an instruction"},
        {"branch past the end",
         {0xBF820005, 0xBF810000},
         "branch target 0x18 lies past the end of the program (0x8 bytes)"},
        {"branch to the end",
         {0xBF820001, 0xBF810000},
         "branch target 0x8 lies past the end of the program (0x8 bytes)"},
        {"backward branch before the start",
         {0xBF82FFFD, 0xBF810000},
         "branch target 0xfffffff8 lies past the end of the program (0x8 bytes)"},
        // v_mov_b32 v0, 0; s_cbranch_scc1 back to it: the fall-through leaves.
        {"fall-through past the end",
         {0x7E000280, 0xBF85FFFE},
         "control flow reaches 0x8, where no block begins"},
        {"debugger branch", {0xBF970003, 0xBF810000}, "Unimplemented code!"},
        // s_setpc_b64 s[0:1] alone.
        {"unresolvable setpc",
         {0xBF800000, 0xBE802000, 0xBF810000},
         "S_SETPC_B64 without a resolvable offset at PC 0x4 (Index 1): Involved instructions "
         "not recognized or invalid pattern"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Decoding stays outside the try: these words must all decode, and only building the graph
        // may raise the expected error.
        std::vector<GcnInst> insts = DecodeAll(c.words);
        Common::ObjectPool<Block> pool{64};
        try {
            const CFG cfg{pool, insts};
            ADD_FAILURE() << "built:\n" << cfg.Dot();
        } catch (const Shader::TranslationError& error) {
            EXPECT_EQ(std::string{error.what()}, c.message);
        }
    }
}

// A V_CMPX that ends a block before a label carries Execnz: both of its
// edges lead to the next block.
TEST(GcnControlFlow, CmpxEndingABlockKeepsBothEdges) {
    // v_cmpx_gt_f32 vcc, 0, v0; loop: v_mov_b32 v0, 0; s_cbranch_scc1 loop;
    // s_endpgm
    const Graph graph{{0x7C280080, 0x7E000280, 0xBF85FFFE, 0xBF810000}};
    // The branch at 0x8 has a count of -2 and goes to 0xC - 8 = 0x4. That makes a label there,
    // which ends the first block after its single compare.
    const Block& head = *graph.cfg.blocks.begin();
    EXPECT_EQ(head.cond, Shader::IR::Condition::Execnz);
    // Fatal if null, because the pointer is followed below.
    ASSERT_NE(head.branch_true, nullptr);
    EXPECT_EQ(head.branch_false, head.branch_true);
    EXPECT_EQ(head.branch_true->begin, 4u);
}

TEST(GcnControlFlow, ScalarSplitIsOffByDefault) {
    // Graph's own default is off as well, and the plain .dot files belong to that setting.
    EXPECT_FALSE(Shader::DefaultRecompilerOptions().scope_split_scalar);
}

TEST(ScopeSplitScalarOn, MovesAndSplitsGiveTheirGoldenGraphs) {
    // These shaders are also in the list of plain golden graphs; each has a second file for the
    // split.
    for (const char* name : {"cfg_scalar_m0", "cfg_scalar_move", "cfg_cmpx_scope"}) {
        SCOPED_TRACE(name);
        const Graph graph{LoadShader(name), true};
        ExpectConsistent(graph.cfg);
        EXPECT_EQ(graph.cfg.Dot(), ReadSource(std::string{name} + ".split_scalar.dot"));
    }
}

TEST(ScopeSplitScalarOn, MovedInstructionLeavesTheOffsetsRight) {
    const Graph graph{LoadShader("cfg_scalar_move"), true};
    const std::vector<Opcode> order = {Opcode::S_AND_SAVEEXEC_B64, Opcode::S_MOV_B32,
                                       Opcode::V_MOVRELS_B32,      Opcode::V_MOV_B32,
                                       Opcode::S_MOV_B64,          Opcode::S_ENDPGM};
    // Fatal on a mismatch, as the loop indexes insts by the expected length.
    ASSERT_EQ(graph.insts.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(graph.insts[i].opcode, order[i]) << i;
    }
    // The table has one entry more than there are instructions, the last being the end of the
    // code. The s_mov_b32 now in second place takes 8 bytes, so the offset goes from 4 to 12; a
    // table left from before the move would put the instructions around it at wrong offsets.
    EXPECT_EQ(graph.cfg.index_to_pc, (std::vector<u32>{0, 4, 12, 16, 20, 24, 28}));
}

} // namespace
