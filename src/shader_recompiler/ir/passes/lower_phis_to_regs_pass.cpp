/*
 * Takes the program out of phi form by turning phis into register accesses. Blocks are walked in
 * reverse post order, and the phis at the head of each are replaced by a read at the same place. A
 * phi tagged with a guest register reads that register through ReadRegister, with nothing added to
 * the predecessors; an untagged one gets a fresh virtual register, which each predecessor sets to
 * its own argument.
 */
#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::RegTag;
using IR::Value;

namespace {

// A read of the guest register the phi stands for: the set instructions that
// the rewrite left in place still carry the values into the predecessors.
Value ReadRegister(IR::IREmitter& ir, const RegTag& tag) {
    // Relies on the order of the enumerators: a kind that sorts before Vector is read as a scalar
    // register.
    if (tag.kind < RegTag::Vector) {
        return ir.GetScalarReg(static_cast<IR::ScalarReg>(tag.index));
    }
    if (tag.kind == RegTag::Vector) {
        return ir.GetVectorReg(static_cast<IR::VectorReg>(tag.index));
    }
    switch (tag.kind) {
    case RegTag::Scc:
        return ir.GetScc();
    case RegTag::Exec:
        return ir.GetExec();
    case RegTag::VccLo:
        return ir.GetVccLo();
    case RegTag::VccHi:
        return ir.GetVccHi();
    case RegTag::M0:
        return ir.GetM0();
    case RegTag::VirtualRegister:
        return ir.GetVirtualReg(IR::VirtualReg{tag.index, tag.type});
    default:
        UNREACHABLE_MSG("Unknown reg type {}", tag.kind);
    }
}

} // namespace

void LowerPhisToRegsPass(IR::Program& program) {
    const auto& post_order = program.post_order_blocks;
    for (auto block_it = post_order.rbegin(); block_it != post_order.rend(); ++block_it) {
        Block* const block = *block_it;
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& phi = *it;
            if (phi.GetOpcode() == Opcode::Void) continue;
            if (phi.GetOpcode() != Opcode::Phi) break;
            // Inserting before the phi keeps the new read behind the iterator; met by the walk, it
            // would count as a non-phi and end it early.
            IR::IREmitter ir{*block, it};
            const RegTag tag = phi.Tag();
            Value read;
            if (tag.kind == RegTag::None) {
                const IR::VirtualReg reg{program.virtual_reg_count++, phi.Type()};
                for (std::size_t i = 0; i < phi.NumArgs(); ++i) {
                    Block* const pred = phi.PhiBlock(i);
                    IR::IREmitter at_end{*pred};
                    at_end.SetVirtualReg(reg, phi.Arg(i));
                }
                read = ir.GetVirtualReg(reg);
            } else {
                read = ReadRegister(ir, tag);
            }
            phi.ReplaceUsesWith(read);
        }
    }
}

} // namespace Shader::Optimization
