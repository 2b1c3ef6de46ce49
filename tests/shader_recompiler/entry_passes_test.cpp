// The SSA, folding and lane passes inside the recompiler entry, over
// assembled shaders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/path_util.h"
#include "entry_support.h"
#include "shader_recompiler/recompiler.h"

namespace {

using namespace EntryTest;
using Shader::HwStage;
using Shader::SwStage;

// Reads back the IR text that translating a compute shader leaves in the dump directory. The hash
// is padded to 16 digits, so 0x5101 with "pre-res-discover." gives
// cs_0x0000000000005101.pre-res-discover.irprogram.txt. A file that cannot be opened yields an
// empty string.
std::string Dump(u64 hash, const char* suffix) {
    const auto path = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps" /
                      fmt::format("cs_{:#018x}.{}irprogram.txt", hash, suffix);
    std::ifstream file{path};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(EntryPasses, ALoopIsInSsaFormBeforeResourceDiscovery) {
    ShaderSetup s{HwStage::Cs, SwStage::Compute, 0x5101};
    s.SetPacked(4, 2);
    const std::vector<u32> code = Code("cfg_scc1_loop");
    const auto program = Shader::TranslateProgram(code, s.pools, s.info, s.runtime, s.profile);
    const std::string dump = Dump(0x5101, "pre-res-discover.");
    // Without this, the searches below for absent names would pass on an empty dump.
    ASSERT_FALSE(dump.empty());
    EXPECT_NE(dump.find("Phi"), std::string::npos) << dump;
    // In SSA form register reads are replaced by the values that reach them, so no read may remain
    // at this point.
    for (const char* get : {"GetScalarRegister", "GetVectorRegister", "GetScc", "GetExec",
                            "GetVccLo", "GetVccHi", "GetM0"}) {
        EXPECT_EQ(dump.find(get), std::string::npos) << get << "\n" << dump;
    }
    // The counter's phi survives to the end; the loop's bound is folded in.
    const std::string final_text = DumpText(program);
    EXPECT_NE(final_text.find("Phi"), std::string::npos) << final_text;
    EXPECT_NE(final_text.find("IAdd32"), std::string::npos) << final_text;
}

TEST(EntryPasses, LaneWritesResolveTheirReads) {
    // Separate hashes keep the two shaders' dumps in separate files.
    const std::pair<const char*, u64> shaders[] = {{"passes_lanes", 0x5102},
                                                   {"passes_lanes_loop", 0x5103}};
    for (const auto& [name, hash] : shaders) {
        SCOPED_TRACE(name);
        ShaderSetup s{HwStage::Cs, SwStage::Compute, hash};
        s.SetPacked(4, 2);
        const std::vector<u32> code = Code(name);
        (void)Shader::TranslateProgram(code, s.pools, s.info, s.runtime, s.profile);
        const std::string dump = Dump(hash, "pre-res-discover.");
        // This alone would also hold for an empty dump; the next check, which needs the constant
        // 42 to have reached the register write, rules that out.
        EXPECT_EQ(dump.find("ReadLane"), std::string::npos) << dump;
        EXPECT_NE(dump.find("SetVectorRegister VGPR0, #42"), std::string::npos) << dump;
    }
}

} // namespace
