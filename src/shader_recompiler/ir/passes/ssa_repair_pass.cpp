#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/dominance.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;

namespace {

// Dominance as intervals of a walk over the dominator tree, so a question
// costs two compares: walking idoms per use made a value read in every
// block of a long guest chain cost the chain's length squared.
class DominatorTree {
  public:
    explicit DominatorTree(std::span<Block* const> post_order)
        : order{post_order}, enter(post_order.size()), leave(post_order.size()) {
        std::vector<std::vector<u32>> children(order.size());
        for (u32 id = 0; id < order.size(); ++id) {
            const Block* const idom = order[id]->ImmDominator();
            if (idom != nullptr && idom != order[id] && InOrder(idom)) {
                children[idom->PostOrderId()].push_back(id);
            }
        }
        u32 clock = 0;
        std::vector<std::pair<u32, std::size_t>> stack;
        for (u32 root = 0; root < order.size(); ++root) {
            const Block* const idom = order[root]->ImmDominator();
            if (idom != nullptr && idom != order[root] && InOrder(idom)) continue;
            enter[root] = clock++;
            stack.push_back({root, 0});
            while (!stack.empty()) {
                auto& [id, next] = stack.back();
                if (next == children[id].size()) {
                    leave[id] = clock++;
                    stack.pop_back();
                    continue;
                }
                const u32 child = children[id][next++];
                enter[child] = clock++;
                stack.push_back({child, 0});
            }
        }
        ticks = clock;
    }

    // Whether the block dominates every block of the order: the root of the
    // one tree that holds them all.
    bool DominatesAll(const Block* block) const {
        if (!InOrder(block)) return false;
        const u32 id = block->PostOrderId();
        return enter[id] == 0 && leave[id] + 1 == ticks;
    }

    bool Dominates(const Block* dominator, const Block* block) const {
        if (dominator == block) return true;
        if (!InOrder(dominator) || !InOrder(block)) return WalkDominates(dominator, block);
        const u32 a = dominator->PostOrderId();
        const u32 b = block->PostOrderId();
        return enter[a] <= enter[b] && leave[b] <= leave[a];
    }

  private:
    bool InOrder(const Block* block) const {
        const u32 id = block->PostOrderId();
        return id < order.size() && order[id] == block;
    }

    // Blocks outside the order keep whatever dominators they had.
    static bool WalkDominates(const Block* dominator, const Block* block) {
        for (;;) {
            if (block == dominator) return true;
            const Block* const idom = block->ImmDominator();
            if (idom == nullptr || idom == block) return false;
            block = idom;
        }
    }

    std::span<Block* const> order;
    std::vector<u32> enter;
    std::vector<u32> leave;
    u32 ticks = 0;
};

} // namespace

void SsaRepairPass(IR::Program& program) {
    const std::span<Block* const> post_order{program.post_order_blocks};
    IR::ComputeDominators(post_order);
    IR::ComputeDominanceFrontiers(post_order);
    const DominatorTree tree{post_order};
    // Where every block of the program is in the order, the uses of a value
    // defined in a block that dominates them all need no look: in a long
    // straight-line shader that is nearly every value.
    const bool all_in_order =
        post_order.size() == program.blocks.size() &&
        std::all_of(program.blocks.begin(), program.blocks.end(), [&](const Block* block) {
            return block->PostOrderId() < post_order.size() &&
                   post_order[block->PostOrderId()] == block;
        });
    for (Block* const block : post_order) {
        if (all_in_order && tree.DominatesAll(block)) continue;
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            if (inst.UseCount() == 0) continue;
            boost::container::small_vector<IR::Use, 2> outside;
            for (const IR::Use& use : inst.Uses()) {
                if (!tree.Dominates(block, use.user->GetParent())) outside.push_back(use);
            }
            if (outside.empty()) continue;
            const IR::VirtualReg reg{program.virtual_reg_count++, inst.Type()};
            IR::IREmitter after{*block, std::next(it)};
            after.SetVirtualReg(reg, IR::Value{&inst});
            for (const IR::Use& use : outside) {
                Block* const user_block = use.user->GetParent();
                IR::IREmitter before{*user_block, Block::InstructionList::s_iterator_to(*use.user)};
                use.user->SetArg(use.operand, before.GetVirtualReg(reg));
            }
        }
    }
}

} // namespace Shader::Optimization
