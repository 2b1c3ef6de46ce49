// Structuring assembled shaders the way the recompiler does, on IR blocks
// that hold just the condition of their branch, and the checks every
// structured program must pass.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"

namespace FrontendTest {

// Each graph block becomes an IR block; one that ends conditionally holds
// GetScc and a ConditionRef of it. Structuring runs in the constructor.
struct Structured {
    explicit Structured(std::span<const u32> words);

    Shader::Pools pools;
    Common::ObjectPool<Shader::Gcn::Block> graph_pool{64};
    std::vector<Shader::Gcn::GcnInst> insts;
    Shader::Gcn::CFG cfg;
    Shader::Info info;
    Shader::IR::AbstractSyntaxList syntax_list;
    // In the order the syntax list places them.
    std::vector<Shader::IR::Block*> blocks;
};

// Empty when If/EndIf and Loop/Repeat pair up with the same blocks, every
// IR block is placed once, every graph block is placed, every edge leads to
// a placed block, and the use records are sound; otherwise one line per
// fault.
std::string CheckStructure(const Structured& structured);

// The syntax list's lines, a blank line, then each block's dump, numbered as
// a program dump numbers them, addresses masked.
std::string StructureText(const Structured& structured);

} // namespace FrontendTest
