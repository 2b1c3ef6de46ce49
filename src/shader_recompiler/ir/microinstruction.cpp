#include "shader_recompiler/ir/microinstruction.h"

#include <algorithm>
#include <array>
#include <memory>

#include "common/assert.h"

namespace Shader::IR {

// The pool hands out an overflow block in an instruction's place.
static_assert(sizeof(Inst::Overflow) <= sizeof(Inst));
static_assert(sizeof(Inst) <= 208);

Inst::Inst(const Inst& base, Overflow* overflow_) : InstHook{}, op{base.op}, flags{base.flags} {
    ASSERT_MSG(base.op != Opcode::Phi, "Copying phi node");
    ASSERT_MSG(overflow_ != nullptr || !Overflows(op), "Copying {} without its overflow", op);
    std::construct_at(&operands, overflow_);
    const std::size_t num_args = NumArgsOf(op);
    for (std::size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.Arg(index));
    }
}

Inst::~Inst() {
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
    } else {
        std::destroy_at(&operands);
    }
}

namespace {

constexpr bool HasSideEffects(Opcode op) {
    switch (op) {
    case Opcode::ConditionRef:
    case Opcode::Prologue:
    case Opcode::Epilogue:
    case Opcode::Discard:
    case Opcode::DiscardCond:
    case Opcode::DebugPrint:
    case Opcode::Barrier:
    case Opcode::WorkgroupMemoryBarrier:
    case Opcode::DeviceMemoryBarrier:
    case Opcode::SubgroupBarrier:
    case Opcode::EmitVertex:
    case Opcode::EmitPrimitive:
    case Opcode::WriteSharedU16:
    case Opcode::WriteSharedU32:
    case Opcode::WriteSharedU64:
    case Opcode::SetAttribute:
    case Opcode::SetPatch:
    case Opcode::SetTcsGenericAttribute:
    case Opcode::ImageWrite:
        return true;
    default:
        break;
    }
    // The shared, buffer and image atomics and the buffer stores are
    // contiguous runs of the table.
    const auto in = [op](Opcode first, Opcode last) { return op >= first && op <= last; };
    return in(Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicCmpSwap64) ||
           in(Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32) ||
           in(Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

// Every dead-code walk asks each instruction.
constexpr auto SideEffects = [] {
    std::array<bool, Detail::NUM_OPCODES> table{};
    for (std::size_t op = 0; op < table.size(); ++op) {
        table[op] = HasSideEffects(static_cast<Opcode>(op));
    }
    return table;
}();

} // namespace

bool Inst::MayHaveSideEffects() const noexcept {
    return SideEffects[static_cast<std::size_t>(op)];
}

bool Inst::AreAllArgsImmediates() const {
    ASSERT_MSG(op != Opcode::Phi, "Testing for all arguments are immediates on phi instruction");
    const std::size_t num_args = NumArgsOf(op);
    for (std::size_t index = 0; index < num_args; ++index) {
        if (!operands.Arg(index).IsImmediate()) return false;
    }
    return true;
}

void Inst::SetArg(std::size_t index, Value value) {
    ASSERT_MSG(index < NumArgs(), "Out of bounds argument index {} in opcode {}", index, op);
    Value& slot = Slot(index);
    if (slot.IsInst() && slot.Inst() != nullptr) {
        UndoUse(slot.Inst(), Record(index));
    }
    if (value.IsInst() && value.Inst() != nullptr) {
        Use(value.Inst(), Record(index));
    }
    slot = value;
}

Block* Inst::PhiBlock(std::size_t index) const {
    ASSERT_MSG(op == Opcode::Phi, "{} is not a Phi instruction", op);
    ASSERT_MSG(index < phi_args.size(), "Out of bounds argument index {} in phi instruction",
               index);
    return phi_args[index].block;
}

void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    // The operand storage of anything else is live values, not a list.
    ASSERT_MSG(op == Opcode::Phi, "{} is not a Phi instruction", op);
    // The pair is linked where it lands: growing the pairs moves the
    // records already linked, and they relink themselves.
    PhiOperand& pair = phi_args.emplace_back(predecessor, value);
    if (value.IsInst() && value.Inst() != nullptr) {
        Use(value.Inst(), pair.record);
    }
}

// Only the opcode's own slots can be set: SetArg checks the index and
// ReplaceOpcode empties the slots a shorter opcode leaves. A removed
// instruction is cleared often, so the rest are not looked at.
void Inst::ClearArgs() {
    if (op == Opcode::Phi) {
        for (std::size_t index = 0; index < phi_args.size(); ++index) {
            const Value& value = phi_args[index].value;
            if (value.IsInst() && value.Inst() != nullptr) {
                UndoUse(value.Inst(), phi_args[index].record);
            }
        }
        phi_args.clear();
        return;
    }
    ClearOperands();
}

void Inst::InvalidatePhi() noexcept {
    ClearArgs();
    DropPhiStorage();
    op = Opcode::Void;
}

void Inst::ReplaceOpcode(IR::Opcode opcode) {
    ASSERT_MSG(opcode != Opcode::Phi, "Cannot transition into Phi");
    // Pairs left behind would keep use records that no operand mirrors.
    ASSERT_MSG(op != Opcode::Phi || phi_args.empty(),
               "Replacing the opcode of a phi that still has {} operands", phi_args.size());
    DropPhiStorage();
    // Only an instruction made with an overflow block can take the operands
    // that go there.
    ASSERT_MSG(!Overflows(opcode) || operands.overflow != nullptr,
               "Replacing {} with {}, which needs an overflow block", op, opcode);
    // A shorter opcode's extra slots would keep records no operand shows.
    for (std::size_t index = NumArgsOf(opcode); index < NumArgsOf(op); ++index) {
        Value& value = operands.Arg(index);
        if (value.IsInst() && value.Inst() != nullptr) {
            UndoUse(value.Inst(), operands.Record(index));
        }
        value = Value{};
    }
    // A longer opcode's extra slots may never have been written.
    for (std::size_t index = NumArgsOf(op); index < NumArgsOf(opcode); ++index) {
        std::construct_at(&operands.Arg(index));
    }
    op = opcode;
}

void Inst::ReplaceUsesWith(Value replacement, bool) {
    ASSERT_MSG(!replacement.IsInst() || replacement.Inst() != this,
               "Replacing the uses of {} with itself", op);
    // The same as SetArg on every user in walk order: each record leaves this
    // list and, for an instruction, joins the end of the replacement's list
    // unchanged, so the records move over in one splice.
    if (replacement.IsInst() && replacement.Inst() != nullptr) {
        for (const IR::Use& use : users) {
            use.user->Slot(use.operand) = replacement;
        }
        replacement.Inst()->users.SpliceBack(users);
    } else {
        for (UseLink* link = users.head.next; link != &users.head;) {
            UseNode* const record = static_cast<UseNode*>(link);
            link = link->next;
            record->user->Slot(record->user->OperandOf(*record)) = replacement;
            record->prev = nullptr;
        }
        users.Reset();
    }
    Invalidate();
}

void Inst::LooseInstruction() {
    ::Common::Detail::AssertFail(__FILE__, __LINE__, "GetParent", "Assertion Failed!\n");
}

void Inst::DropPhiStorage() noexcept {
    if (op != Opcode::Phi) return;
    std::destroy_at(&phi_args);
    std::construct_at(&operands, nullptr);
}

} // namespace Shader::IR
