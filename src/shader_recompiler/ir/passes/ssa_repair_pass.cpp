#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/dominance.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;

namespace {

bool Dominates(const Block* dominator, const Block* block) {
    for (;;) {
        if (block == dominator) return true;
        const Block* const idom = block->ImmDominator();
        if (idom == nullptr || idom == block) return false;
        block = idom;
    }
}

} // namespace

void SsaRepairPass(IR::Program& program) {
    const std::span<Block* const> post_order{program.post_order_blocks};
    IR::ComputeDominators(post_order);
    IR::ComputeDominanceFrontiers(post_order);
    for (Block* const block : post_order) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            if (inst.UseCount() == 0) continue;
            boost::container::small_vector<IR::Use, 2> outside;
            for (const IR::Use& use : inst.Uses()) {
                if (!Dominates(block, use.user->GetParent())) outside.push_back(use);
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
