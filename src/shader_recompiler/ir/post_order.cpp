/*
 * Depth-first walk that keeps its path on an explicit stack and numbers a block once no unvisited
 * successor is left.
 */
#include "shader_recompiler/ir/post_order.h"

#include <unordered_set>

#include <boost/container/small_vector.hpp>

namespace Shader::IR {

std::vector<Block*> PostOrder(Block* entry) {
    std::vector<Block*> order;
    std::unordered_set<Block*> visited{entry};
    // Guest nesting must not reach the host stack.
    boost::container::small_vector<Block*, 16> stack{entry};
    while (!stack.empty()) {
        Block* const block = stack.back();
        stack.pop_back();
        bool descended = false;
        for (Block* const successor : block->ImmSuccessors()) {
            if (visited.insert(successor).second) {
                // The block waits under its successor and is scanned again when it resurfaces. For
                // A to B and C, and B to C, the order is C, B, A.
                stack.push_back(block);
                stack.push_back(successor);
                descended = true;
                break;
            }
        }
        if (!descended) {
            block->SetPostOrderId(static_cast<u32>(order.size()));
            order.push_back(block);
        }
    }
    return order;
}

} // namespace Shader::IR
