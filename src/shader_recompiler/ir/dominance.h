// Immediate dominators and dominance frontiers over blocks in post order.
#pragma once

#include <span>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

// `post_order` as PostOrder returned it (numbers current). Sets every
// block's immediate dominator, the entry being its own; predecessors outside
// the order (unreachable blocks) are ignored.
void ComputeDominators(std::span<Block* const> post_order);

// Sets every block's dominance frontier: for every block with two or more
// predecessors, each predecessor and its dominators up to the block's
// immediate dominator have it in theirs, once.
void ComputeDominanceFrontiers(std::span<Block* const> post_order);

} // namespace Shader::IR
