// Endless guest loops with code no path reaches looping into them: each
// translates to a valid module or is refused, in bounded memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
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

constexpr u32 SNop = 0xBF800000;
constexpr u32 SEndpgm = 0xBF810000;
constexpr u32 SBranch = 0xBF820000;
constexpr u32 SCbranchScc0 = 0xBF840000;
constexpr u32 SCbranchScc1 = 0xBF850000;
// ds_read_b32 v2, v1 and ds_write_b32 v1, v2.
constexpr u32 DsRead[] = {0xD8D80000, 0x02000001};
constexpr u32 DsWrite[] = {0xD8340000, 0x00000201};

// A branch at dword `at` to dword `target`.
u32 Branch(u32 opcode, u32 at, u32 target) {
    return opcode | ((target - at - 1) & 0xFFFF);
}

std::vector<u32> Join(std::initializer_list<std::vector<u32>> parts) {
    std::vector<u32> code;
    for (const auto& part : parts) {
        code.insert(code.end(), part.begin(), part.end());
    }
    return code;
}

std::vector<u32> Words(const u32 (&pair)[2]) {
    return {pair[0], pair[1]};
}

// The address space the process has mapped now.
rlim_t MappedBytes() {
    std::ifstream statm{"/proc/self/statm"};
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Exits 0 when the code translates to a module the validator takes, 2 when
// it is refused with a translation error, 1 otherwise. Run in a child whose
// address space is bounded, so a walk that grows without end ends the
// child, not the machine.
[[noreturn]] void TranslateBounded(const std::vector<u32>& code, rlim_t limit) {
    const rlimit bounded{limit, limit};
    if (setrlimit(RLIMIT_AS, &bounded) != 0) std::_Exit(3);
    int status = 0;
    try {
        ShaderSetup s{HwStage::Cs, SwStage::Compute, 0x7600 + code.size()};
        s.profile = SpirvEmitTest::DeviceProfile();
        s.SetPacked(4, 0);
        s.runtime.hw.cs.workgroup_size = {64, 1, 1};
        s.runtime.hw.cs.shared_memory_size = 256;
        auto program = Shader::TranslateProgram(code, s.pools, s.info, s.runtime, s.profile);
        Shader::Backend::Bindings bindings{};
        const std::string invalid = SpirvTest::Validate(
            Shader::Backend::SPIRV::EmitSPIRV(s.profile, s.runtime, program, bindings));
        if (!invalid.empty()) {
            std::fprintf(stderr, "invalid module: %s\n", invalid.c_str());
            status = 1;
        }
    } catch (const Shader::TranslationError& error) {
        std::fprintf(stderr, "refused: %s\n", error.what());
        status = 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "out of memory\n");
        status = 1;
    }
    std::fflush(stderr);
    std::_Exit(status);
}

TEST(EntryEndlessLoops, UnreachableLoopsIntoAnEndlessLoopTranslateInBoundedMemory) {
    struct Row {
        const char* name;
        std::vector<u32> code;
    };
    const Row rows[] = {
        // Found by fuzzing: a loop back to the start around LDS reads and a
        // write, then an unreachable self-loop whose exit branches into it.
        {"fuzzed", Join({{Branch(SCbranchScc1, 0, 8)},
                         Words(DsRead),
                         Words(DsRead),
                         {SNop},
                         Words(DsWrite),
                         Words(DsRead),
                         {Branch(SBranch, 10, 0)},
                         Words(DsWrite),
                         {Branch(SCbranchScc0, 13, 11), Branch(SBranch, 14, 8)}})},
        // The same with the unreachable exit going to the loop's start.
        {"exit to the start", Join({{Branch(SCbranchScc1, 0, 8)},
                                    Words(DsRead),
                                    Words(DsRead),
                                    {SNop},
                                    Words(DsWrite),
                                    Words(DsRead),
                                    {Branch(SBranch, 10, 0)},
                                    Words(DsWrite),
                                    {Branch(SCbranchScc0, 13, 11), Branch(SBranch, 14, 0)}})},
        // A shorter loop and an unreachable self-loop with no code of its own.
        {"bare self-loop", Join({{Branch(SCbranchScc1, 0, 3)},
                                 Words(DsRead),
                                 {Branch(SBranch, 3, 0)},
                                 {Branch(SCbranchScc0, 4, 4), Branch(SBranch, 5, 3)}})},
        // An unreachable loop of two blocks branching into the loop's middle.
        {"two-block unreachable loop",
         Join({{Branch(SCbranchScc1, 0, 3)},
               Words(DsRead),
               Words(DsWrite),
               {Branch(SBranch, 5, 0)},
               Words(DsWrite),
               {Branch(SCbranchScc1, 8, 11)},
               Words(DsRead),
               {Branch(SCbranchScc0, 11, 6), Branch(SBranch, 12, 3)}})},
        // An unreachable loop that ends the program instead.
        {"unreachable loop to the end", Join({{Branch(SCbranchScc1, 0, 3)},
                                              Words(DsRead),
                                              {Branch(SBranch, 3, 0)},
                                              Words(DsWrite),
                                              {Branch(SCbranchScc0, 6, 4), SEndpgm}})},
    };
    // Room for the translation many times over, far short of the machine.
    const rlim_t limit = MappedBytes() + (rlim_t{1} << 30);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(TranslateBounded(row.code, limit), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
