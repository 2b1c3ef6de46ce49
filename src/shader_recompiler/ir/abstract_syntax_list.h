// The structured control flow of a program: a flat sequence of nodes in
// which blocks, if/end-if pairs, loops closed by a repeat, conditional breaks
// and returns appear in program order. The back end emits structured control
// flow from it and the passes walk the blocks in its order.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;
class Inst;

struct AbstractSyntaxNode {
    enum class Type : u32 {
        Block = 0,
        If = 1,
        EndIf = 2,
        Loop = 3,
        Repeat = 4,
        Break = 5,
        Return = 6,
        Unreachable = 7,
    };

    Type type = Type::Unreachable;
    // Block: the block itself.
    IR::Block* block = nullptr;
    // If, Repeat and Break: the ConditionRef that decides the branch.
    U1 cond{};
    // If and Loop: the first block of the body.
    IR::Block* body = nullptr;
    // If, EndIf, Loop, Repeat: the block after the construct; Break: the
    // enclosing loop's merge, taken when cond holds.
    IR::Block* merge = nullptr;
    // Loop: the block that evaluates the repeat condition.
    IR::Block* continue_block = nullptr;
    // Repeat: the loop's header.
    IR::Block* header = nullptr;
    // Break: the block that follows the break.
    IR::Block* skip = nullptr;
    // Loop and Repeat: the loop's trip is voted over the workgroup at its
    // back edge, so the whole group runs every round; If: masks the
    // invocations done with such a loop, divergent whatever its condition.
    bool voted = false;
};

using AbstractSyntaxList = std::vector<AbstractSyntaxNode>;

// One node's dump line, blocks named "${n}" and conditions "%{n}" by the
// numbers of a program dump. A block or instruction missing from the maps
// prints as "<unknown ...>" with its address.
[[nodiscard]] std::string DumpASLNode(const AbstractSyntaxNode& node,
                                      const std::map<const Block*, std::size_t>& block_numbers,
                                      const std::map<const Inst*, std::size_t>& inst_numbers);

} // namespace Shader::IR
