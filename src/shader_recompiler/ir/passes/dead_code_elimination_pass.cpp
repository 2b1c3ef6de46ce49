#include <deque>
#include <unordered_set>
#include <vector>

#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;

void DeadCodeEliminationPass(IR::Program& program) {
    // Most dead code goes in one backward walk per block: removing an
    // instruction frees its operands, so earlier ones lose their last use in
    // the same walk. What is left is dead cycles through phis.
    bool has_phis = false;
    for (Block* const block : program.post_order_blocks) {
        auto& list = block->Instructions();
        for (auto it = list.end(); it != list.begin();) {
            --it;
            Inst& inst = *it;
            has_phis = has_phis || inst.GetOpcode() == IR::Opcode::Phi;
            if (!inst.MayHaveSideEffects() && inst.UseCount() == 0) {
                inst.Invalidate();
                it = list.erase(it);
            }
        }
    }
    // Without phis every use follows its definition, so the walk left only
    // live code, unless a block outside the walk holds a use.
    if (!has_phis && program.post_order_blocks.size() == program.blocks.size()) return;
    // The roots are gathered only here: growing their list during the walk
    // above, among the frees of the removed operands' records, cost more
    // than the walk.
    std::vector<Inst*> roots;
    for (Block* const block : program.post_order_blocks) {
        auto& list = block->Instructions();
        for (auto it = list.end(); it != list.begin();) {
            --it;
            if (it->MayHaveSideEffects()) roots.push_back(&*it);
        }
    }
    std::unordered_set<Inst*> live{roots.begin(), roots.end()};
    std::deque<Inst*> queue{roots.begin(), roots.end()};
    while (!queue.empty()) {
        Inst* const inst = queue.front();
        queue.pop_front();
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (arg.IsInst() && live.insert(arg.Inst()).second) queue.push_back(arg.Inst());
        }
    }
    for (Block* const block : program.post_order_blocks) {
        auto& list = block->Instructions();
        for (auto it = list.begin(); it != list.end();) {
            if (live.contains(&*it)) {
                ++it;
                continue;
            }
            it->Invalidate();
            it = list.erase(it);
        }
    }
}

void RemoveVoidInstructions(IR::Program& program) {
    for (Block* const block : program.blocks) {
        auto& list = block->Instructions();
        for (auto it = list.begin(); it != list.end();) {
            it = it->GetOpcode() == IR::Opcode::Void ? list.erase(it) : std::next(it);
        }
    }
}

} // namespace Shader::Optimization
