// The blocks reachable from an entry in post order (the entry last).
#pragma once

#include <vector>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

// Walks successors in their order without recursion; each block reached
// gets its index in the result as its post-order number.
[[nodiscard]] std::vector<Block*> PostOrder(Block* entry);

} // namespace Shader::IR
