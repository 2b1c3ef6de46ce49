// The records a shader is translated with: stage names as dumps print them,
// the profile's bytewise equality; the runtime info's fixed layout is
// checked where it is declared.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace {

TEST(ShaderRecords, StagesPrintTheirTwoLetterNames) {
    EXPECT_EQ(fmt::format("{} {} {} {} {} {} {}", Shader::HwStage::Fs, Shader::HwStage::Vs,
                          Shader::HwStage::Gs, Shader::HwStage::Es, Shader::HwStage::Hs,
                          Shader::HwStage::Ls, Shader::HwStage::Cs),
              "fs vs gs es hs ls cs");
}

TEST(ShaderRecords, ProfilesCompareEveryByte) {
    const Shader::Profile a{};
    for (const std::size_t byte : {0u, 12u, 28u, 51u, 57u, 62u}) {
        Shader::Profile b{};
        reinterpret_cast<unsigned char*>(&b)[byte] ^= 1;
        EXPECT_FALSE(a == b) << byte;
    }
    EXPECT_TRUE(a == Shader::Profile{});
    EXPECT_EQ(a.supported_spirv, 0x00010600u);
}

} // namespace
