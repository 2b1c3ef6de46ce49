/*
 * Maps a register tag to the IR type and the undefined-value opcode that fit it, and clears away
 * phis that merge a single value. InsertUndef takes its opcode from UndefOpcode, which relies on
 * TagType for tags other than virtual registers. RemoveTrivialPhis puts the question to
 * TrivialPhiValue for a phi off the caller's list and feeds the phis that used a removed one back
 * into that list, so it ends with the list empty.
 */
#include "shader_recompiler/ir/passes/ssa_support.h"

#include <vector>

#include "common/assert.h"

namespace Shader::Optimization {

using IR::Opcode;
using IR::RegTag;
using IR::Type;

Type TagType(const RegTag& tag) {
    // Kinds are base positions in the register numbering, so one compare covers scalar and vector
    // registers; the index plays no part.
    if (tag.kind < RegTag::Vector + IR::NUM_VECTOR_REGS) return Type::U32;
    switch (tag.kind) {
    case RegTag::Scc:
    case RegTag::Exec:
    case RegTag::GotoVariable:
        return Type::U1;
    case RegTag::VccLo:
    case RegTag::VccHi:
    case RegTag::M0:
        return Type::U32;
    case RegTag::VirtualRegister:
        return tag.type;
    default:
        UNREACHABLE_MSG("Unknown reg type {}", tag.kind);
    }
}

Opcode UndefOpcode(const RegTag& tag) {
    if (tag.kind != RegTag::VirtualRegister) {
        if (tag.kind > RegTag::GotoVariable) UNREACHABLE_MSG("Unknown reg type {}", tag.kind);
        return TagType(tag) == Type::U1 ? Opcode::UndefU1 : Opcode::UndefU32;
    }
    // Every type that SSA repair can route through a virtual register needs
    // an undefined value, the 16-bit and 64-bit floats and float vectors
    // included.
    switch (tag.type) {
    case Type::U1:
        return Opcode::UndefU1;
    case Type::U8:
        return Opcode::UndefU8;
    case Type::U16:
        return Opcode::UndefU16;
    case Type::U32:
        return Opcode::UndefU32;
    case Type::U64:
        return Opcode::UndefU64;
    case Type::F16:
        return Opcode::UndefF16;
    case Type::F32:
        return Opcode::UndefF32;
    case Type::F64:
        return Opcode::UndefF64;
    case Type::U32x2:
        return Opcode::UndefU32x2;
    case Type::U32x3:
        return Opcode::UndefU32x3;
    case Type::U32x4:
        return Opcode::UndefU32x4;
    case Type::F32x2:
        return Opcode::UndefF32x2;
    case Type::F32x3:
        return Opcode::UndefF32x3;
    case Type::F32x4:
        return Opcode::UndefF32x4;
    default:
        UNREACHABLE_MSG("Unknown virtual reg type {}", static_cast<u32>(tag.type));
    }
}

IR::Value InsertUndef(const RegTag& tag, IR::Block& block, IR::Block::iterator where) {
    return IR::Value{&*block.PrependNewInst(where, UndefOpcode(tag))};
}

IR::Block::iterator FirstNonPhi(IR::Block& block) {
    auto it = block.begin();
    // A block holding nothing but phis gives end(), which is still a place to insert before.
    while (it != block.end() && it->GetOpcode() == Opcode::Phi)
        ++it;
    return it;
}

// For a phi p, operands (a, p, a) give a and (a, b) give nullopt, while (p, p) or no operands give
// an empty Value.
std::optional<IR::Value> TrivialPhiValue(const IR::Inst& phi) {
    IR::Value candidate;
    for (std::size_t i = 0; i < phi.NumArgs(); ++i) {
        const IR::Value arg = phi.Arg(i);
        if (arg == candidate || (arg.IsInst() && arg.Inst() == &phi)) continue;
        if (!candidate.IsEmpty()) return std::nullopt;
        candidate = arg;
    }
    return candidate;
}

void RemoveTrivialPhis(std::vector<IR::Inst*>& worklist) {
    while (!worklist.empty()) {
        IR::Inst* const phi = worklist.back();
        worklist.pop_back();
        // A phi can be queued once per operand that used a removed phi, so an entry may already be
        // replaced when it is popped.
        if (phi->GetOpcode() != Opcode::Phi) continue;
        const std::optional<IR::Value> same = TrivialPhiValue(*phi);
        if (!same) continue;
        ASSERT(!same->IsEmpty());
        // Users are gathered before ReplaceUsesWith takes the uses away: with this phi gone, they
        // may merge a single value themselves.
        for (const IR::Use& use : phi->Uses()) {
            if (use.user != phi && use.user->GetOpcode() == Opcode::Phi) {
                worklist.push_back(use.user);
            }
        }
        IR::Block* const block = phi->GetParent();
        phi->ReplaceUsesWith(*same);
        block->Instructions().erase(IR::Block::InstructionList::s_iterator_to(*phi));
    }
}

} // namespace Shader::Optimization
