// Structuring assembled shaders: golden syntax lists and blocks for the
// basic shapes, a break out of two loops and a jump into a loop; the
// structural checks on every shader; nesting far deeper than a host stack
// could follow.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frontend_support.h"
#include "structure_support.h"

namespace {

using FrontendTest::CheckStructure;
using FrontendTest::LoadShader;
using FrontendTest::ReadSource;
using FrontendTest::Structured;
using FrontendTest::StructureText;

std::string Structure(const std::string& name) {
    testing::internal::CaptureStderr(); // the unreachable-block warnings
    const Structured structured{LoadShader(name)};
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(CheckStructure(structured), "") << name;
    return StructureText(structured);
}

// GCN_UPDATE_GOLDEN=1 rewrites the golden files instead (review the diff).
void ExpectGolden(const std::string& name) {
    const std::string text = Structure(name);
    if (std::getenv("GCN_UPDATE_GOLDEN") != nullptr) {
        std::ofstream{std::string{GCN_SOURCE_DIR} + "/" + name + ".asl"} << text;
        return;
    }
    EXPECT_EQ(text, ReadSource(name + ".asl")) << "golden " << name;
}

TEST(GcnStructure, ShapesGiveTheirGoldenLists) {
    for (const char* name : {"cfg_endpgm", "asl_forward_if", "cfg_scc1_loop", "asl_endless",
                             "asl_break_two_loops", "asl_jump_into_loop"}) {
        SCOPED_TRACE(name);
        ExpectGolden(name);
    }
}

TEST(GcnStructure, EveryShaderPassesTheChecks) {
    for (const char* name : {"cfg_execz_skip", "cfg_cmpx_scope", "cfg_saveexec_move",
                             "cfg_setpc_jump", "cfg_unreachable", "cfg_branch_conditions",
                             "cfg_scalar_m0", "cfg_scalar_move", "copy_shader"}) {
        SCOPED_TRACE(name);
        Structure(name);
    }
}

// N branches over what follows, each closing past the next one's end.
std::vector<u32> NestedIfs(u32 n) {
    std::vector<u32> code;
    for (u32 i = 0; i < n; ++i) {
        const u32 target = 2 * n - i;
        code.push_back(0xBF840000 | (target - i - 1)); // s_cbranch_scc0
    }
    code.push_back(0xBF800000); // the innermost body: s_nop 0
    for (u32 i = 0; i < n; ++i) {
        code.push_back(0xBF800000);
    }
    code.push_back(0xBF810000); // s_endpgm
    return code;
}

// N loops inside each other, the innermost closing first.
std::vector<u32> NestedLoops(u32 n) {
    std::vector<u32> code(n, 0xBF800000);
    for (u32 i = 0; i < n; ++i) {
        code.push_back(0xBF0A8100); // s_cmp_lt_u32 s0, 1
        code.push_back(0xBF850000 | static_cast<u16>(-static_cast<s32>(3 * i + 3)));
    }
    code.push_back(0xBF810000);
    return code;
}

// Runs body on a thread whose stack a recursion over the nesting would
// overflow many times over.
void OnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(GcnStructure, TenThousandDeepNestingStaysOffTheStack) {
    constexpr u32 depth = 10000;
    const struct {
        const char* shape;
        std::vector<u32> code;
        Shader::IR::AbstractSyntaxNode::Type construct;
    } cases[] = {
        {"ifs", NestedIfs(depth), Shader::IR::AbstractSyntaxNode::Type::If},
        {"loops", NestedLoops(depth), Shader::IR::AbstractSyntaxNode::Type::Loop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        std::string faults;
        std::size_t deepest = 0;
        OnSmallStack([&] {
            const Structured structured{c.code};
            faults = CheckStructure(structured);
            std::size_t open = 0;
            for (const auto& node : structured.syntax_list) {
                if (node.type == c.construct) deepest = std::max(deepest, ++open);
                if (node.type == Shader::IR::AbstractSyntaxNode::Type::EndIf ||
                    node.type == Shader::IR::AbstractSyntaxNode::Type::Repeat) {
                    --open;
                }
            }
        });
        EXPECT_EQ(faults, "");
        EXPECT_EQ(deepest, depth);
    }
}

} // namespace
