#include "shader_recompiler/ir/microinstruction.h"

#include <algorithm>
#include <memory>

#include "common/assert.h"

namespace Shader::IR {

// A list node is two links and the record.
static_assert(sizeof(Use) + 2 * sizeof(void*) <= UsePool::NodeSize);
static_assert(sizeof(Inst) <= 192);

Inst::Inst(IR::Opcode op_, u64 flags_, UsePool* uses) noexcept
    : op{op_}, flags{flags_}, users{UseAllocator<IR::Use>{uses}} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&args);
    }
}

Inst::Inst(IR::Opcode op_, u64 flags_, UsePool* uses, std::initializer_list<Value> args_)
    : Inst{op_, flags_, uses} {
    // Every slot is empty: no record to undo.
    u32 index = 0;
    for (const Value& value : args_) {
        if (value.IsInst() && value.Inst() != nullptr) {
            Use(value.Inst(), index);
        }
        args[index++] = value;
    }
}

Inst::Inst(const Inst& base)
    : InstHook{}, op{base.op}, flags{base.flags}, users{base.users.get_allocator()} {
    ASSERT_MSG(base.op != Opcode::Phi, "Copying phi node");
    std::construct_at(&args);
    const std::size_t num_args = NumArgsOf(op);
    for (std::size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.Arg(index));
    }
}

Inst::~Inst() {
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
    } else {
        std::destroy_at(&args);
    }
}

bool Inst::MayHaveSideEffects() const noexcept {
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
    const auto in = [this](Opcode first, Opcode last) { return op >= first && op <= last; };
    return in(Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicCmpSwap64) ||
           in(Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32) ||
           in(Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

bool Inst::AreAllArgsImmediates() const {
    ASSERT_MSG(op != Opcode::Phi, "Testing for all arguments are immediates on phi instruction");
    const std::size_t num_args = NumArgsOf(op);
    return std::all_of(args.begin(), args.begin() + num_args,
                       [](const Value& value) { return value.IsImmediate(); });
}

void Inst::SetArg(std::size_t index, Value value) {
    ASSERT_MSG(index < NumArgs(), "Out of bounds argument index {} in opcode {}", index, op);
    Value& slot = Slot(index);
    const u32 operand = static_cast<u32>(index);
    if (slot.IsInst() && slot.Inst() != nullptr) {
        UndoUse(slot.Inst(), operand);
    }
    if (value.IsInst() && value.Inst() != nullptr) {
        Use(value.Inst(), operand);
    }
    slot = value;
}

Block* Inst::PhiBlock(std::size_t index) const {
    ASSERT_MSG(op == Opcode::Phi, "{} is not a Phi instruction", op);
    ASSERT_MSG(index < phi_args.size(), "Out of bounds argument index {} in phi instruction",
               index);
    return phi_args[index].first;
}

void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    // The operand storage of anything else is six live values, not a list.
    ASSERT_MSG(op == Opcode::Phi, "{} is not a Phi instruction", op);
    if (value.IsInst() && value.Inst() != nullptr) {
        Use(value.Inst(), static_cast<u32>(phi_args.size()));
    }
    phi_args.emplace_back(predecessor, value);
}

void Inst::ClearArgs() {
    if (op == Opcode::Phi) {
        for (std::size_t index = 0; index < phi_args.size(); ++index) {
            const Value& value = phi_args[index].second;
            if (value.IsInst() && value.Inst() != nullptr) {
                UndoUse(value.Inst(), static_cast<u32>(index));
            }
        }
        phi_args.clear();
        return;
    }
    // Most slots are empty already (those past the argument count, all of
    // a Void instruction's), and a removed instruction is cleared often.
    for (std::size_t index = 0; index < args.size(); ++index) {
        Value& value = args[index];
        if (value.IsEmpty()) continue;
        if (value.IsInst() && value.Inst() != nullptr) {
            UndoUse(value.Inst(), static_cast<u32>(index));
        }
        value = Value{};
    }
}

void Inst::Invalidate() {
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
    op = opcode;
}

void Inst::ReplaceUsesWith(Value replacement, bool) {
    ASSERT_MSG(!replacement.IsInst() || replacement.Inst() != this,
               "Replacing the uses of {} with itself", op);
    // The same as SetArg on every user in walk order: each record leaves this
    // list and, for an instruction, joins the end of the replacement's list
    // unchanged, so the records move over in one splice.
    for (const IR::Use& use : users) {
        use.user->Slot(use.operand) = replacement;
    }
    if (replacement.IsInst() && replacement.Inst() != nullptr) {
        UseList& target = replacement.Inst()->users;
        if (target.get_allocator() == users.get_allocator()) {
            target.splice(target.end(), users);
        } else {
            // Nodes of another pool cannot change lists.
            target.insert(target.end(), users.begin(), users.end());
            users.clear();
        }
    } else {
        users.clear();
    }
    undo_hint = users.end();
    Invalidate();
}

void Inst::LooseInstruction() {
    ::Common::Detail::AssertFail(__FILE__, __LINE__, "GetParent", "Assertion Failed!\n");
}

void Inst::Use(Inst* used, u32 index) {
    used->users.push_back(IR::Use{this, index});
}

void Inst::UndoUse(Inst* used, u32 index) {
    // An operand has exactly one record. The search runs both ways from
    // where the last removal was: from the front alone, removing the
    // thousands of users of one value in a long guest shader cost their
    // count squared.
    const IR::Use record{this, index};
    auto& list = used->users;
    auto forward = used->undo_hint;
    auto backward = forward;
    while (forward != list.end() || backward != list.begin()) {
        if (forward != list.end()) {
            if (*forward == record) {
                used->undo_hint = list.erase(forward);
                return;
            }
            ++forward;
        }
        if (backward != list.begin()) {
            --backward;
            if (*backward == record) {
                used->undo_hint = list.erase(backward);
                return;
            }
        }
    }
}

void Inst::DropPhiStorage() noexcept {
    if (op != Opcode::Phi) return;
    std::destroy_at(&phi_args);
    std::construct_at(&args);
}

} // namespace Shader::IR
