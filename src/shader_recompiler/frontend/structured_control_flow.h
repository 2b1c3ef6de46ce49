// Structuring a shader's control flow: the graph's blocks, already
// translated into IR blocks, become the abstract syntax list of blocks,
// if/end-if, loops with a repeat condition, conditional breaks and returns,
// by goto elimination. Goto variables (one per graph block) carry jump
// decisions across the transformations.
#pragma once

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/pools.h"

namespace Shader {
struct Info;
}

namespace Shader::Gcn {

// Requires every graph block's ir_block set, holding its translated code and
// no edges yet; a block that ends in a conditional edge must hold the
// ConditionRef of its branch condition as its IR block's Cond (it is removed
// here). Adds the IR edges, new IR blocks (from the pools) for headers,
// continue blocks, merges and the return, and placeholder graph blocks
// (is_dummy, from the graph's pool) for merges no graph block provides.
// Guest control flow that cannot be structured raises a TranslationError;
// the guest's nesting depth never reaches the host stack. `info` is not read.
[[nodiscard]] IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, const Info& info);

} // namespace Shader::Gcn
