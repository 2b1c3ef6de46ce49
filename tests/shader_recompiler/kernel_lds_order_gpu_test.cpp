// LDS traffic of a 64-thread group, one guest wave, which the guest orders by
// running its lanes in lockstep and the host only by the barriers the
// recompiler places: every shape the placement knows must leave exact
// buffers on the device's subgroups, for groups of two waves too, under
// either placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "entry_support.h"
#include "kernel_runner.h"
#include "shader_recompiler/recompiler.h"

namespace {

using namespace KernelTest;

constexpr u64 In = 0x10000;
constexpr u64 Out = 0x20000;
constexpr u32 Format32 = 4;

std::array<u32, 4> Raw(const FixtureMemory& memory, u64 offset, u32 bytes) {
    return BufferSharp(memory.At(offset), 0, bytes, SharpDword3(SelectXyzw, 4, Format32));
}

u32 Input(u32 i) {
    return i * 2654435761u >> 20;
}

// Four groups of `threads` each sum their first `lanes` inputs through LDS,
// `passes` times over the same words: every group's total is exact, so no
// read of a partial sum ran before its write.
const Shader::RecompilerOptions& MultiWaveOptions();
Shader::Profile WaveSplitProfile();

void SumsEachGroup(const char* kernel, u32 lanes = 64, u32 passes = 1, u32 threads = 64,
                   bool multiwave = false) {
    SCOPED_TRACE(kernel);
    constexpr u32 Groups = 4;
    FixtureMemory memory;
    std::vector<u32> in(threads * Groups);
    for (u32 i = 0; i < in.size(); ++i) {
        in[i] = Input(i);
    }
    memory.Write(In, in);
    memory.Write(Out, std::vector<u32>(Groups, 0xDEADBEEF));
    KernelRun run;
    run.kernel = kernel;
    run.group_size = threads;
    run.shared_bytes = 4 * threads;
    run.groups = Groups;
    run.group_id = true;
    const auto out = Raw(memory, Out, Groups * 4);
    const auto input = Raw(memory, In, static_cast<u32>(in.size() * 4));
    std::copy(out.begin(), out.end(), run.user_data.begin());
    std::copy(input.begin(), input.end(), run.user_data.begin() + 4);
    run.num_user_data = 8;
    if (multiwave) run.options = &MultiWaveOptions();
    const KernelResult result = RunKernel(run, multiwave ? WaveSplitProfile() : KernelProfile());
    ASSERT_EQ(result.refused, "");
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> sums = memory.Read(Out, Groups);
    for (u32 g = 0; g < Groups; ++g) {
        // The tree as the guest's lockstep runs it.
        std::vector<u32> words(in.begin() + threads * g, in.begin() + threads * g + lanes);
        for (u32 pass = 0; pass < passes; ++pass) {
            for (u32 st = lanes / 2; st > 0; st >>= 1) {
                for (u32 l = 0; l < st; ++l) {
                    words[l] += words[l + st];
                }
            }
        }
        EXPECT_EQ(sums[g], words[0]) << "group " << g;
    }
}

TEST(KernelLdsOrder, TreeReductionGivesEachGroupsSum) {
    SumsEachGroup("kernel_lds_tree_sum");
}

// The lanes leave the loop at different rounds: the loop is run in step over
// the group, with the lanes that left masked, so each round's reads follow
// the last round's writes.
TEST(KernelLdsOrder, TreeReductionInADivergentLoop) {
    SumsEachGroup("kernel_lds_tree_loop");
}

// The same loop inside an if that only some lanes take: the if is opened
// around the loop, which runs in step over the group with the lanes that
// did not take the if masked from the start.
TEST(KernelLdsOrder, TreeReductionInADivergentIf) {
    SumsEachGroup("kernel_lds_tree_in_if", 32);
}

// The same loop inside two nested ifs, its first stride set between them:
// both are opened around the loop, their parts before and after it run
// under their conditions.
TEST(KernelLdsOrder, TreeReductionInTwoDivergentIfs) {
    SumsEachGroup("kernel_lds_tree_in_ifs", 32);
}

// The same loop run twice by a loop inside the if whose lanes run alike:
// that loop runs in step over the group too, the if opened around it.
TEST(KernelLdsOrder, TreeReductionInAnAlikeLoopInADivergentIf) {
    SumsEachGroup("kernel_lds_tree_in_if_loop", 32, 2);
}

// The same loop after the lanes it does not need ended early: they stay,
// masked, and take part in its rounds' barriers.
TEST(KernelLdsOrder, TreeReductionAfterAnEarlyReturn) {
    SumsEachGroup("kernel_lds_tree_after_return");
}

// The same loop whose lanes end from inside it as they leave it (its exit
// left from inside the if that ends them): the loop still runs in step,
// the ended lanes masked in its later rounds.
TEST(KernelLdsOrder, TreeReductionEndingInsideTheLoop) {
    SumsEachGroup("kernel_lds_tree_return_in_loop");
}

// Two guest waves meet at the guest's barrier, then the lower one reduces
// in lockstep alone: its loop runs in step over the whole group.
TEST(KernelLdsOrder, TreeReductionOverTwoWaves) {
    SumsEachGroup("kernel_lds_tree_two_waves", 128, 1, 128);
    SumsEachGroup("kernel_lds_tree_two_waves", 128, 1, 128, true);
}

struct Shape {
    const char* kernel;
    std::function<u32(u32)> expected; // lane -> its stored dword
};

const Shape OtherShapes[] = {
    // Straight-line write, then a read of another lane.
    {"kernel_lds_exchange", [](u32 l) { return (l ^ 9) + 1; }},
    // Reads and writes of other lanes in each round of a uniform loop.
    {"kernel_lds_loop_rotate", [](u32 l) { return ((l + 4) & 63) + 4; }},
    // A read in a divergent if of what another lane wrote before it.
    {"kernel_lds_if_read", [](u32 l) { return (l & 1) != 0 ? 3 * (l ^ 1) : 0; }},
    // A write and a read of another lane in one divergent if.
    {"kernel_lds_if_write_read", [](u32 l) { return (l & 1) != 0 ? 3 * (l ^ 8) : 0; }},
    // The same with a loop in the if between them.
    {"kernel_lds_if_loop_between", [](u32 l) { return (l & 1) != 0 ? 3 * (l ^ 8) + 3 : 0; }},
    // The same in each round of a loop every lane runs twice.
    {"kernel_lds_uniform_loop_if", [](u32 l) { return (l & 1) != 0 ? 3 * l + 2 : 0; }},
    // The same read in an if on loaded data (in[l] = l & 1).
    {"kernel_lds_if_data", [](u32 l) { return (l & 1) != 0 ? 3 * (l ^ 1) : 0; }},
    // A write and a read of another lane after the lanes with l & 4 set
    // ended early; theirs keep the fill.
    {"kernel_lds_after_return", [](u32 l) { return (l & 4) == 0 ? 3 * (l ^ 16) : 0xDEADBEEF; }},
    // The same where the shader's one end lies before that work, which
    // branches back to it.
    {"kernel_lds_shared_end", [](u32 l) { return (l & 4) == 0 ? 3 * (l ^ 16) : 0xDEADBEEF; }},
    // The same after lanes ended inside a divergent if.
    {"kernel_lds_if_return", [](u32 l) { return 3 * (l ^ 16) + ((l & 1) != 0 ? 0 : 1); }},
    // A loop left through a break between the write and the read.
    {"kernel_lds_if_break_between", [](u32 l) { return (l & 1) != 0 ? 3 * (l ^ 16) + 5 : 0; }},
    // Lanes ending in the middle of a divergent if, before its LDS traffic:
    // those with l & 3 == 3 keep the fill.
    {"kernel_lds_return_mid_if",
     [](u32 l) { return (l & 3) == 3   ? 0xDEADBEEF
                        : (l & 1) != 0 ? 3 * (l ^ 24) + 1
                                       : 1; }},
    // The same past a branch that could skip the end.
    {"kernel_lds_return_skipped_to", [](u32 l) { return 3 * (l ^ 16) + ((l & 1) != 0 ? 0 : 1); }},
    // Lanes ending from a loop body before its next round.
    {"kernel_lds_return_in_loop_body",
     [](u32 l) { return (l & 4) != 0 ? 0xDEADBEEF : 6 * (l ^ 16) + 1; }},
    // The program's one end inside a loop's body.
    {"kernel_lds_return_ends_loop", [](u32 l) { return 3 * (l ^ 16) + 1; }},
    // Lanes leaving two loops at once from an if in the inner one.
    {"kernel_lds_break_two_loops",
     [](u32 l) { return (l & 8) != 0 && (l & 7) != 0 ? 0 : 6 * (l ^ 16) + 1; }},
};

void ExpectShape(const Shape& shape, u32 threads, const Shader::Profile& profile,
                 const Shader::RecompilerOptions* options = nullptr) {
    SCOPED_TRACE(testing::Message() << shape.kernel << ", " << threads << " threads");
    FixtureMemory memory;
    memory.Write(Out, std::vector<u32>(threads, 0xDEADBEEF));
    std::vector<u32> in(threads);
    for (u32 l = 0; l < threads; ++l) {
        in[l] = l & 1;
    }
    memory.Write(In, in);
    KernelRun run;
    run.kernel = shape.kernel;
    run.group_size = threads;
    run.shared_bytes = 4 * threads;
    run.options = options;
    const auto out = Raw(memory, Out, 4 * threads);
    const auto input = Raw(memory, In, 4 * threads);
    std::copy(out.begin(), out.end(), run.user_data.begin());
    std::copy(input.begin(), input.end(), run.user_data.begin() + 4);
    run.num_user_data = 8;
    const KernelResult result = RunKernel(run, profile);
    EXPECT_EQ(result.refused, "");
    EXPECT_EQ(result.messages, "");
    if (!result.refused.empty() || !result.messages.empty()) return;
    const std::vector<u32> actual = memory.Read(Out, threads);
    u32 wrong = 0;
    std::string first;
    for (u32 l = 0; l < threads; ++l) {
        if (actual[l] == shape.expected(l)) continue;
        if (wrong++ == 0) {
            first = fmt::format("lane {}: {:#x}, expected {:#x}", l, actual[l], shape.expected(l));
        }
    }
    EXPECT_EQ(wrong, 0u) << first;
}

TEST(KernelLdsOrder, OtherShapesAreExact) {
    // One guest wave, and two, whose own lockstep the group's barriers must
    // keep as well.
    for (const u32 threads : {64u, 128u}) {
        for (const Shape& shape : OtherShapes) {
            ExpectShape(shape, threads, KernelProfile());
        }
    }
}

// Every shader on the multi-wave list of a device that splits waves.
const Shader::RecompilerOptions& MultiWaveOptions() {
    static const Shader::RecompilerOptions options = [] {
        Shader::RecompilerOptions on;
        on.lds_barriers_multiwave = {Shader::RecompilerOptions::AllShaders};
        return on;
    }();
    return options;
}

Shader::Profile WaveSplitProfile() {
    Shader::Profile profile = KernelProfile();
    profile.wave_split = 1;
    return profile;
}

// The multi-wave placement keeps the order of each guest wave's lockstep in
// its divergent code and after its lanes' early returns and breaks, across
// the host subgroups the wave spans.
TEST(KernelLdsOrder, OtherShapesAreExactUnderMultiWaveBarriers) {
    for (const Shape& shape : OtherShapes) {
        ExpectShape(shape, 128, WaveSplitProfile(), &MultiWaveOptions());
    }
}

// Whether, in the program's order, a barrier lies between its first LDS
// write and the first read after it, and no invocation returns before the
// last barrier (it would leave the others waiting there).
testing::AssertionResult HasBarrierBetweenWriteAndRead(const Shader::IR::Program& program) {
    std::string traffic;
    for (const Shader::IR::AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == Shader::IR::AbstractSyntaxNode::Type::Return) traffic += 'X';
        if (node.type != Shader::IR::AbstractSyntaxNode::Type::Block) continue;
        for (const Shader::IR::Inst& inst : *node.block) {
            const std::string_view name = Shader::IR::NameOf(inst.GetOpcode());
            if (name.starts_with("WriteShared")) traffic += 'W';
            if (name.starts_with("LoadShared")) traffic += 'R';
            if (inst.GetOpcode() == Shader::IR::Opcode::Barrier) traffic += 'B';
        }
    }
    const std::size_t write = traffic.find('W');
    const std::size_t read = traffic.find('R', write);
    const std::size_t last_barrier = traffic.rfind('B');
    const std::size_t first_return = traffic.find('X');
    if (read != std::string::npos &&
        traffic.substr(write, read - write).find('B') != std::string::npos &&
        first_return > last_barrier) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << traffic;
}

// This device's subgroups happen to run a divergent if's write before its
// read, so the values alone do not show it: between the two, in program
// order, the group must meet at a barrier, which can only go outside the if
// (it is opened between them). Lanes that ended early stay, masked, to come
// to it.
TEST(KernelLdsOrder, AWriteAndAReadInOneDivergentIfHaveABarrierBetween) {
    // One guest wave, and two under the multi-wave placement.
    for (const bool multiwave : {false, true}) {
        for (const char* kernel :
             {"kernel_lds_if_write_read", "kernel_lds_if_loop_between",
              "kernel_lds_uniform_loop_if", "kernel_lds_after_return", "kernel_lds_shared_end",
              "kernel_lds_if_return", "kernel_lds_if_break_between", "kernel_lds_return_mid_if",
              "kernel_lds_return_skipped_to", "kernel_lds_return_in_loop_body",
              "kernel_lds_return_ends_loop", "kernel_lds_break_two_loops"}) {
            SCOPED_TRACE(testing::Message() << kernel << (multiwave ? ", multi-wave" : ""));
            EntryTest::ShaderSetup setup{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x1f};
            setup.SetPacked(16, 4);
            setup.runtime.hw.cs.workgroup_size = {multiwave ? 128u : 64u, 1, 1};
            setup.runtime.hw.cs.shared_memory_size = 512;
            setup.profile = KernelProfile();
            setup.profile.subgroup_size = 8;
            setup.profile.wave_split = multiwave ? 1 : 0;
            if (multiwave) setup.info.options = &MultiWaveOptions();
            const Shader::IR::Program program = Shader::TranslateProgram(
                EntryTest::Code(kernel), setup.pools, setup.info, setup.runtime, setup.profile);
            EXPECT_TRUE(HasBarrierBetweenWriteAndRead(program));
        }
    }
}

} // namespace
