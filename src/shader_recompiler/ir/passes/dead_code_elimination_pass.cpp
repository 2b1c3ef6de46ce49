#include <array>
#include <bitset>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;

namespace {

// A dead cycle needs a loop. The walk order is a post order, where only an
// edge back to a block not yet finished (a loop's back edge) leads to a
// block at the same or a later position.
bool HasBackEdge(const IR::Program& program) {
    const auto& order = program.post_order_blocks;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Positions kept by another order cannot be trusted: assume a loop.
        if (order[i]->PostOrderId() != i) return true;
    }
    for (const Block* const block : order) {
        for (const Block* const successor : block->ImmSuccessors()) {
            const u32 position = successor->PostOrderId();
            if (position >= order.size() || order[position] != successor ||
                position >= block->PostOrderId()) {
                return true;
            }
        }
    }
    return false;
}

// What the sweep does with an instruction nothing uses: a guest register
// write, by the slot it writes, is removed only when a later write of the
// same slot in its block hides it with no read of the slot between; every
// other register and variable access, and every phi, is left for the
// passes that still read them.
constexpr u16 Removed = 0xFFFF;
constexpr u16 Kept = 0xFFFE;
constexpr auto SweepSlots = [] {
    using IR::Opcode;
    std::array<u16, IR::Detail::NUM_OPCODES> slots{};
    slots.fill(Removed);
    for (const Opcode op :
         {Opcode::Phi, Opcode::GetScalarRegister, Opcode::GetVectorRegister,
          Opcode::GetVirtualRegister, Opcode::SetVirtualRegister, Opcode::GetGotoVariable,
          Opcode::SetGotoVariable, Opcode::GetScc, Opcode::GetExec, Opcode::GetVcc,
          Opcode::GetVccLo, Opcode::GetVccHi, Opcode::GetM0, Opcode::SetVcc}) {
        slots[static_cast<std::size_t>(op)] = Kept;
    }
    slots[static_cast<std::size_t>(Opcode::SetScc)] = IR::RegTag::Scc;
    slots[static_cast<std::size_t>(Opcode::SetExec)] = IR::RegTag::Exec;
    slots[static_cast<std::size_t>(Opcode::SetVccLo)] = IR::RegTag::VccLo;
    slots[static_cast<std::size_t>(Opcode::SetVccHi)] = IR::RegTag::VccHi;
    slots[static_cast<std::size_t>(Opcode::SetM0)] = IR::RegTag::M0;
    // The two indexed writes take their slot from their register.
    slots[static_cast<std::size_t>(Opcode::SetScalarRegister)] = IR::RegTag::Scalar;
    slots[static_cast<std::size_t>(Opcode::SetVectorRegister)] = IR::RegTag::Vector;
    return slots;
}();

// The slot a guest register read reads, by its opcode: a write it follows
// is not hidden by a later one. GetVcc reads both halves.
constexpr u16 NoRead = 0xFFFF;
constexpr u16 BothVcc = 0xFFFE;
constexpr auto SweepReads = [] {
    using IR::Opcode;
    std::array<u16, IR::Detail::NUM_OPCODES> slots{};
    slots.fill(NoRead);
    slots[static_cast<std::size_t>(Opcode::GetScalarRegister)] = IR::RegTag::Scalar;
    slots[static_cast<std::size_t>(Opcode::GetVectorRegister)] = IR::RegTag::Vector;
    slots[static_cast<std::size_t>(Opcode::GetScc)] = IR::RegTag::Scc;
    slots[static_cast<std::size_t>(Opcode::GetExec)] = IR::RegTag::Exec;
    slots[static_cast<std::size_t>(Opcode::GetVccLo)] = IR::RegTag::VccLo;
    slots[static_cast<std::size_t>(Opcode::GetVccHi)] = IR::RegTag::VccHi;
    slots[static_cast<std::size_t>(Opcode::GetM0)] = IR::RegTag::M0;
    slots[static_cast<std::size_t>(Opcode::GetVcc)] = BothVcc;
    return slots;
}();

// The slot of a register write or read whose table entry is base.
u32 RegisterSlot(const Inst& inst, u32 base) {
    switch (inst.GetOpcode()) {
    case IR::Opcode::GetScalarRegister:
    case IR::Opcode::SetScalarRegister:
        return base + static_cast<u32>(inst.Arg(0).ScalarReg());
    case IR::Opcode::GetVectorRegister:
    case IR::Opcode::SetVectorRegister:
        return base + static_cast<u32>(inst.Arg(0).VectorReg());
    default:
        return base;
    }
}

} // namespace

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
            const IR::Opcode op = inst.GetOpcode();
            // Earlier passes leave many Void instructions: they hold no
            // operands, so there is nothing to clear.
            if (op == IR::Opcode::Void && inst.UseCount() == 0) {
                it = list.erase(it);
                continue;
            }
            has_phis = has_phis || op == IR::Opcode::Phi;
            if (inst.UseCount() == 0 && !inst.MayHaveSideEffects()) {
                inst.Invalidate();
                it = list.erase(it);
            }
        }
    }
    // Without phis every use follows its definition, and without a loop
    // every user was visited before the instruction it uses, so the walk
    // left only live code, unless a block outside the walk holds a use.
    if (program.post_order_blocks.size() == program.blocks.size() &&
        (!has_phis || !HasBackEdge(program))) {
        return;
    }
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
    // The live set does not depend on the order of the marking.
    std::vector<Inst*> stack{std::move(roots)};
    while (!stack.empty()) {
        Inst* const inst = stack.back();
        stack.pop_back();
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (arg.IsInst() && live.insert(arg.Inst()).second) stack.push_back(arg.Inst());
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

void DeadCodeSweep(IR::Program& program) {
    std::bitset<IR::NUM_REG_SLOTS> written_later;
    for (Block* const block : program.post_order_blocks) {
        written_later.reset();
        auto& list = block->Instructions();
        for (auto it = list.end(); it != list.begin();) {
            --it;
            Inst& inst = *it;
            const IR::Opcode op = inst.GetOpcode();
            // Reads stay: before the rewrite they take the write before them.
            if (const u32 read = SweepReads[static_cast<std::size_t>(op)]; read != NoRead) {
                if (read == BothVcc) {
                    written_later.reset(IR::RegTag::VccLo);
                    written_later.reset(IR::RegTag::VccHi);
                } else if (const u32 slot = RegisterSlot(inst, read); slot < written_later.size()) {
                    written_later.reset(slot);
                }
                continue;
            }
            if (inst.UseCount() != 0 || inst.MayHaveSideEffects()) continue;
            if (op == IR::Opcode::Void) {
                it = list.erase(it);
                continue;
            }
            u32 slot = SweepSlots[static_cast<std::size_t>(op)];
            if (slot == Kept) continue;
            if (slot != Removed) {
                slot = RegisterSlot(inst, slot);
                // The last write of a slot in a block carries its value to
                // the reads the lowering of phis places in later blocks.
                if (slot >= written_later.size() || !written_later[slot]) {
                    if (slot < written_later.size()) written_later.set(slot);
                    continue;
                }
            }
            inst.Invalidate();
            it = list.erase(it);
        }
    }
}

} // namespace Shader::Optimization
