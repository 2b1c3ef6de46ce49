// How long guest code can make one SPIR-V instruction: a phi after a loop
// takes an operand pair for every exit of the loop, so the length follows
// the guest's code, not ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spirv/unified1/spirv.hpp11>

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

// A loop left by `exits` branches to one place after it, half of them
// before s0 is counted up and half after, and s0 is tested there: the phi
// of s0 after the loop has a pair for every exit and one for the loop's
// own end. The back branch reaches 32,768 dwords, so one such loop has at
// most 32,766 exits: 32,767 pairs, 65,537 words, two more than an
// instruction can have.
std::vector<u32> LoopWithExits(u32 exits) {
    constexpr u32 SAddS0One = 0x80008100;
    constexpr u32 SCmpEqS0Five = 0xBF068500;
    constexpr u32 SEndpgm = 0xBF810000;
    constexpr u32 SBranch = 0xBF820000;
    constexpr u32 SCbranchScc1 = 0xBF850000;
    const u32 before = exits / 2;
    const u32 done = exits + 2;
    std::vector<u32> code;
    for (u32 at = 0; at < exits + 1; ++at) {
        code.push_back(at == before ? SAddS0One : SCbranchScc1 | (done - at - 1));
    }
    code.push_back(SBranch | ((0u - done) & 0xFFFF));
    code.insert(code.end(), {SCmpEqS0Five, SCbranchScc1 | 1, SEndpgm, SEndpgm});
    return code;
}

// The longest OpPhi of a module, in words.
u32 LongestPhi(const std::vector<u32>& words) {
    u32 longest = 0;
    for (std::size_t at = 5; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16) {
        if ((words[at] & 0xFFFF) == static_cast<u32>(spv::Op::OpPhi)) {
            longest = std::max(longest, words[at] >> 16);
        }
    }
    return longest;
}

// Emitting the longest such loop takes the translator minutes and
// gigabytes, so a shorter one shows the phi's length following the exits.
TEST(EntrySpirvLimits, APhiAfterALoopHasAPairPerExit) {
    for (const u32 exits : {6u, 1000u}) {
        SCOPED_TRACE(exits);
        ShaderSetup s{HwStage::Cs, SwStage::Compute, 0x7300 + exits};
        s.profile = SpirvEmitTest::DeviceProfile();
        s.SetPacked(4, 0);
        s.runtime.hw.cs.workgroup_size = {64, 1, 1};
        auto program =
            Shader::TranslateProgram(LoopWithExits(exits), s.pools, s.info, s.runtime, s.profile);
        Shader::Backend::Bindings bindings{};
        const std::vector<u32> words =
            Shader::Backend::SPIRV::EmitSPIRV(s.profile, s.runtime, program, bindings);
        EXPECT_EQ(SpirvTest::Validate(words), "");
        EXPECT_EQ(LongestPhi(words), 3 + 2 * (exits + 1));
    }
}

// `depth` loops, each inside the one before: every header counts s0 up, and
// the back branches follow one another from the innermost out.
std::vector<u32> NestedLoops(u32 depth) {
    constexpr u32 SAddS0One = 0x80008100;
    constexpr u32 SCbranchScc1 = 0xBF850000;
    constexpr u32 SEndpgm = 0xBF810000;
    std::vector<u32> code = {0xBEEB03FF, 0x1234};
    const u32 first_header = static_cast<u32>(code.size());
    code.insert(code.end(), depth, SAddS0One);
    for (u32 loop = depth; loop-- > 0;) {
        const u32 at = static_cast<u32>(code.size());
        code.push_back(SCbranchScc1 | ((first_header + loop - at - 1) & 0xFFFF));
    }
    code.push_back(SEndpgm);
    return code;
}

// Control flow nested deeper than a module may hold (1023) is refused; a
// shallow nest validates. (The validator takes minutes near the limit.)
TEST(EntrySpirvLimits, NestingDeeperThanAModuleHoldsIsRefused) {
    for (const u32 depth : {8u, 1024u, 2000u}) {
        SCOPED_TRACE(depth);
        ShaderSetup s{HwStage::Cs, SwStage::Compute, 0x7400 + depth};
        s.profile = SpirvEmitTest::DeviceProfile();
        s.SetPacked(4, 0);
        s.runtime.hw.cs.workgroup_size = {64, 1, 1};
        try {
            auto program =
                Shader::TranslateProgram(NestedLoops(depth), s.pools, s.info, s.runtime, s.profile);
            Shader::Backend::Bindings bindings{};
            const std::vector<u32> words =
                Shader::Backend::SPIRV::EmitSPIRV(s.profile, s.runtime, program, bindings);
            if (depth > 1023u) {
                ADD_FAILURE() << "emitted";
                continue;
            }
            EXPECT_EQ(SpirvTest::Validate(words), "");
        } catch (const Shader::TranslationError& error) {
            EXPECT_GT(depth, 1023u) << error.what();
            EXPECT_EQ(std::string{error.what()},
                      fmt::format("Control flow nested {} deep, deeper than the 1023 a module "
                                  "may hold",
                                  depth));
        }
    }
}

// `returns` early returns, each on a condition of its own, then an LDS
// write and a read of another lane's word.
std::vector<u32> EarlyReturnsThenLds(u32 returns) {
    constexpr u32 SCmpEqS0Five = 0xBF068500;
    constexpr u32 SCbranchScc0Over = 0xBF840001;
    constexpr u32 SEndpgm = 0xBF810000;
    constexpr u32 SWaitLgkm = 0xBF8C007F;
    std::vector<u32> code = {0xBEEB03FF, 0x1234, 0xBEFC03C1, 0x34020082};
    for (u32 at = 0; at < returns; ++at) {
        code.insert(code.end(), {SCmpEqS0Five, SCbranchScc0Over, SEndpgm});
    }
    // ds_write_b32 v1, v0; v_xor_b32 v2, 64, v1; ds_read_b32 v3, v2
    code.insert(code.end(), {0xD8340000, 0x00000001, SWaitLgkm, 0x3A0402C0, 0xD8D80000, 0x03000002,
                             SWaitLgkm, SEndpgm});
    return code;
}

// Where the guest wave spans host subgroups every early return stays to the
// end, masked, which nests the code after it one if deeper: short of the
// nesting a module may hold the shader validates; past it the exits are
// more than the lifting takes, and the LDS accesses after them would run
// unordered, so the shader is refused.
TEST(EntrySpirvLimits, MaskedEarlyReturnsPastTheNestingLimitAreRefused) {
    for (const u32 returns : {8u, 1100u}) {
        SCOPED_TRACE(returns);
        ShaderSetup s{HwStage::Cs, SwStage::Compute, 0x7500 + returns};
        s.profile = SpirvEmitTest::DeviceProfile();
        s.profile.subgroup_size = 8;
        s.SetPacked(4, 0);
        s.runtime.hw.cs.workgroup_size = {64, 1, 1};
        s.runtime.hw.cs.shared_memory_size = 256;
        try {
            auto program = Shader::TranslateProgram(EarlyReturnsThenLds(returns), s.pools, s.info,
                                                    s.runtime, s.profile);
            Shader::Backend::Bindings bindings{};
            const std::vector<u32> words =
                Shader::Backend::SPIRV::EmitSPIRV(s.profile, s.runtime, program, bindings);
            if (returns > 1023u) {
                ADD_FAILURE() << "emitted";
                continue;
            }
            EXPECT_EQ(SpirvTest::Validate(words), "");
        } catch (const Shader::TranslationError& error) {
            EXPECT_GT(returns, 1023u) << error.what();
            EXPECT_NE(std::string_view{error.what()}.find("after the first 1,023 early exits"),
                      std::string_view::npos)
                << error.what();
        }
    }
}

} // namespace

namespace {

// `exits` branches out of a loop, alternating between two places after it:
// each exit moved out of the loop wraps the code between it and the next,
// so the goto-free form grows with the square of the exits.
std::vector<u32> LoopWithAlternatingExits(u32 exits) {
    constexpr u32 SAddS0One = 0x80008100;
    constexpr u32 SEndpgm = 0xBF810000;
    constexpr u32 SBranch = 0xBF820000;
    constexpr u32 SCbranchScc1 = 0xBF850000;
    const u32 done = exits + 1;
    std::vector<u32> code;
    for (u32 at = 0; at < exits; ++at) {
        const u32 target = at % 2 != 0 ? done + 1 : done;
        code.push_back(SCbranchScc1 | ((target - at - 1) & 0xFFFF));
    }
    code.push_back(SBranch | ((0u - done) & 0xFFFF));
    code.insert(code.end(), {SAddS0One, SEndpgm});
    return code;
}

// Translating 800 such exits took minutes and gigabytes: past a budget the
// structuring is refused as a translation error instead.
TEST(EntryStructureLimits, InterleavedLoopExitsAreRefusedNotStructuredForMinutes) {
    for (const u32 exits : {100u, 2000u, 16000u}) {
        SCOPED_TRACE(exits);
        ShaderSetup s{HwStage::Cs, SwStage::Compute, 0x7400 + exits};
        s.profile = SpirvEmitTest::DeviceProfile();
        s.SetPacked(4, 0);
        s.runtime.hw.cs.workgroup_size = {64, 1, 1};
        const std::vector<u32> code = LoopWithAlternatingExits(exits);
        if (exits > 1000) {
            EXPECT_THROW(Shader::TranslateProgram(code, s.pools, s.info, s.runtime, s.profile),
                         Shader::TranslationError);
            continue;
        }
        auto program = Shader::TranslateProgram(code, s.pools, s.info, s.runtime, s.profile);
        Shader::Backend::Bindings bindings{};
        EXPECT_EQ(SpirvTest::Validate(
                      Shader::Backend::SPIRV::EmitSPIRV(s.profile, s.runtime, program, bindings)),
                  "");
    }
}

} // namespace

namespace {

// The calling thread's CPU time: a descheduled thread does not add to it,
// so a bound on it holds on a loaded host.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The longest loop one branch can close, 32,766 exits to one join: its
// dominators, frontiers, dominance questions and dead-code removal each
// went quadratic in the exits (50 s and 4.9 GB before); a guest's shader
// must not hold a compile thread for minutes.
TEST(EntryStructureLimits, TheLongestLoopOfExitsTranslatesInSecondsNotMinutes) {
    ShaderSetup s{HwStage::Cs, SwStage::Compute, 0x7500};
    s.profile = SpirvEmitTest::DeviceProfile();
    s.SetPacked(4, 0);
    s.runtime.hw.cs.workgroup_size = {64, 1, 1};
    const auto start = ThreadCpuTime();
    const auto program =
        Shader::TranslateProgram(LoopWithExits(32766), s.pools, s.info, s.runtime, s.profile);
    const std::chrono::duration<double> took = ThreadCpuTime() - start;
    EXPECT_LT(took.count(), 15.0) << "seconds of CPU time";
    EXPECT_GT(program.blocks.size(), 32766u);
}

} // namespace
