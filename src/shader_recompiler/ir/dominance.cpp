#include "shader_recompiler/ir/dominance.h"

namespace Shader::IR {

namespace {

// Numbers and dominators of blocks outside this order may be stale from an
// earlier computation: they must not steer the walks.
bool InOrder(const Block* block, std::span<Block* const> post_order) {
    const u32 id = block->PostOrderId();
    return id < post_order.size() && post_order[id] == block;
}

Block* Intersect(Block* a, Block* b) {
    while (a != b) {
        while (a->PostOrderId() < b->PostOrderId())
            a = a->ImmDominator();
        while (b->PostOrderId() < a->PostOrderId())
            b = b->ImmDominator();
    }
    return a;
}

} // namespace

void ComputeDominators(std::span<Block* const> post_order) {
    if (post_order.empty()) return;
    for (Block* const block : post_order)
        block->SetImmDominator(nullptr);
    Block* const entry = post_order.back();
    entry->SetImmDominator(entry);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = post_order.size() - 1; i-- > 0;) {
            Block* const block = post_order[i];
            Block* dominator = nullptr;
            for (Block* const predecessor : block->ImmPredecessors()) {
                if (!InOrder(predecessor, post_order) || !predecessor->ImmDominator()) continue;
                dominator = dominator ? Intersect(predecessor, dominator) : predecessor;
            }
            if (dominator != block->ImmDominator()) {
                block->SetImmDominator(dominator);
                changed = true;
            }
        }
    }
}

void ComputeDominanceFrontiers(std::span<Block* const> post_order) {
    for (Block* const block : post_order) {
        if (block->ImmPredecessors().size() < 2) continue;
        for (Block* const predecessor : block->ImmPredecessors()) {
            if (!InOrder(predecessor, post_order)) continue;
            for (Block* runner = predecessor; runner != block->ImmDominator();
                 runner = runner->ImmDominator()) {
                runner->DomFrontier().push_back(block);
            }
        }
    }
}

} // namespace Shader::IR
