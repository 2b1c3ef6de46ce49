#include <unordered_map>
#include <vector>

#include <tsl/robin_map.h>

#include "common/log.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/ssa_support.h"
#include "shader_recompiler/ir/value_hash.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

namespace {

Block::iterator At(Inst& inst) {
    return Block::InstructionList::s_iterator_to(inst);
}

void CheckType(const Value& value, Type expected) {
    if (value.Type() != expected) IR::Detail::IncompatibleTypes(expected, value.Type());
}

bool IsExtractOf(const Value& value, Opcode extract, std::size_t index, Value& vector) {
    if (!value.IsInst() || value.Inst()->GetOpcode() != extract) return false;
    const Inst* const inst = value.Inst();
    if (!inst->Arg(1).IsImmediate() || inst->Arg(1).U32() != index) return false;
    if (index == 0) {
        vector = inst->Arg(0);
        return true;
    }
    return inst->Arg(0) == vector;
}

void FoldConstruct(Inst& inst, Opcode extract) {
    Value vector;
    for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
        if (!IsExtractOf(inst.Arg(i), extract, i, vector)) return;
    }
    inst.ReplaceUsesWith(vector);
}

class Pass {
  public:
    void Queue(Inst& inst) { worklist.push_back(&inst); }

    void Run() {
        while (!worklist.empty()) {
            Inst* const inst = worklist.back();
            worklist.pop_back();
            if (inst->GetOpcode() != Opcode::InverseBallot) continue;
            Resolve(*inst);
        }
    }

  private:
    // A new InverseBallot of mask, emitted by ir and resolved in turn.
    Value Inverse(IR::IREmitter& ir, const Value& mask) {
        CheckType(mask, Type::U64);
        const Value made = ir.InverseBallot(IR::U64{mask});
        worklist.push_back(made.Inst());
        return made;
    }

    void Resolve(Inst& inst) {
        const Value mask = inst.Arg(0);
        if (mask.IsImmediate()) {
            if (mask.U64() == ~0ull) {
                inst.ReplaceUsesWith(Value{true});
            } else if (mask.U64() == 0) {
                inst.ReplaceUsesWith(Value{false});
            } else {
                LOG_WARNING(Render_Recompiler,
                            "Unhandled immediate argument {:#x} for InverseBallot", mask.U64());
            }
            return;
        }
        Inst* const m = mask.Inst();
        switch (m->GetOpcode()) {
        case Opcode::Ballot:
            inst.ReplaceUsesWith(m->Arg(0));
            return;
        case Opcode::UndefU64:
            inst.ReplaceUsesWith(Value{&*m->GetParent()->PrependNewInst(At(*m), Opcode::UndefU1)});
            return;
        default:
            break;
        }
        Value replacement;
        if (const auto found = built.find(m); found != built.end()) {
            replacement = found->second;
        } else {
            replacement = Build(*m);
            if (replacement.IsEmpty()) return;
            built.emplace(m, replacement);
        }
        // Every conversion of this mask shares the one boolean.
        std::vector<Inst*> users;
        for (const IR::Use& use : m->Uses()) {
            if (use.user->GetOpcode() == Opcode::InverseBallot) users.push_back(use.user);
        }
        for (Inst* user : users) {
            user->ReplaceUsesWith(replacement);
        }
    }

    Value Build(Inst& m) {
        IR::IREmitter ir{*m.GetParent(), At(m)};
        switch (m.GetOpcode()) {
        case Opcode::BitwiseAnd64:
            return ir.LogicalAnd(IR::U1{Inverse(ir, m.Arg(0))}, IR::U1{Inverse(ir, m.Arg(1))});
        case Opcode::BitwiseOr64:
            return ir.LogicalOr(IR::U1{Inverse(ir, m.Arg(0))}, IR::U1{Inverse(ir, m.Arg(1))});
        case Opcode::BitwiseXor64:
            return ir.LogicalXor(IR::U1{Inverse(ir, m.Arg(0))}, IR::U1{Inverse(ir, m.Arg(1))});
        case Opcode::BitwiseNot64:
            return ir.LogicalNot(IR::U1{Inverse(ir, m.Arg(0))});
        case Opcode::SelectU64: {
            CheckType(m.Arg(0), Type::U1);
            const Value a = Inverse(ir, m.Arg(1));
            const Value b = Inverse(ir, m.Arg(2));
            return ir.Select(IR::U1{m.Arg(0)}, a, b);
        }
        case Opcode::Phi: {
            Block* const block = m.GetParent();
            Inst* const phi =
                &*block->PrependNewInst(At(m), Opcode::Phi, {}, static_cast<u64>(Type::U1));
            for (std::size_t i = 0; i < m.NumArgs(); ++i) {
                Block* const pred = m.PhiBlock(i);
                IR::IREmitter at_end{*pred};
                phi->AddPhiOperand(pred, Inverse(at_end, m.Arg(i)));
            }
            return Value{phi};
        }
        default:
            return {};
        }
    }

    std::vector<Inst*> worklist;
    std::unordered_map<Inst*, Value> built;
};

bool IsFoldCandidate(Opcode op) {
    switch (op) {
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
    case Opcode::PackUint2x32:
    case Opcode::InverseBallot:
        return true;
    default:
        return false;
    }
}

// The first cast of each operand instruction, by the operand's address and
// the cast's kind in its two low bits (never zero): open addressing with
// linear probing in one array, one hash and usually one probe a cast.
class KeptCasts {
  public:
    void Reserve(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        slots.assign(capacity, Slot{});
    }

    // The instruction kept for key, which becomes inst if there is none.
    Inst* FindOrAdd(u64 key, Inst* inst) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = IR::MixHash(key) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.key == key) return slot.inst;
            if (slot.key != 0) continue;
            slot = Slot{key, inst};
            if (++count * 2 > slots.size()) Grow();
            return inst;
        }
    }

  private:
    struct Slot {
        u64 key = 0;
        Inst* inst = nullptr;
    };

    void Grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.key == 0) continue;
            std::size_t at = IR::MixHash(slot.key) & mask;
            while (slots[at].key != 0)
                at = (at + 1) & mask;
            slots[at] = slot;
        }
    }

    std::vector<Slot> slots;
    std::size_t count = 0;
};

// Candidates keyed by (opcode, operand): a straight-line shader keeps one
// candidate per instruction, and comparing each with every earlier one made
// the pass quadratic in the block's length. The instructions the folding
// after it looks at are gathered in the same walk, when asked for; the
// deduplication never changes their opcodes.
void Deduplicate(Block& block, std::vector<Inst*>* fold_candidates) {
    // Operands are nearly always instructions: their address and the
    // candidate's opcode pack into one word, its own hash and identity, in
    // a table half the size of one keyed by general values.
    struct Key {
        Opcode op;
        Value arg;
        bool operator==(const Key& other) const { return op == other.op && arg == other.arg; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return IR::MixHash(key.arg.Hash() ^ (static_cast<u64>(key.op) << 48));
        }
    };
    static_assert(alignof(Inst) >= 4, "Two low address bits name the candidate's opcode");
    KeptCasts kept;
    tsl::robin_map<Key, Inst*, KeyHash> kept_immediates;
    // Casts are a good part of translated code: growing the table from
    // nothing rehashed it a dozen times in a long block. Kept ones are
    // about one in sixteen instructions; a table sized for more costs more
    // in fresh pages than a rehash or two.
    kept.Reserve(block.size() / 16);
    for (auto it = FirstNonPhi(block); it != block.end(); ++it) {
        Inst& inst = *it;
        u64 kind = 0;
        switch (inst.GetOpcode()) {
        case Opcode::BitCastU32F32:
            kind = 0;
            break;
        case Opcode::BitCastF32U32:
            kind = 1;
            break;
        case Opcode::UnpackUint2x32:
            kind = 2;
            break;
        case Opcode::Ballot:
            kind = 3;
            break;
        default:
            if (fold_candidates != nullptr && IsFoldCandidate(inst.GetOpcode())) {
                fold_candidates->push_back(&inst);
            }
            continue;
        }
        const Value arg = inst.Arg(0);
        Inst* first = nullptr;
        // A null operand would make the empty key: the general table takes it.
        if (arg.IsInst() && arg.Inst() != nullptr) {
            first = kept.FindOrAdd(reinterpret_cast<u64>(arg.Inst()) | kind, &inst);
        } else {
            first = kept_immediates.try_emplace(Key{inst.GetOpcode(), arg}, &inst).first->second;
        }
        if (first != &inst) inst.ReplaceUsesWith(Value{first});
    }
}

} // namespace

void DeduplicateBlock(Block& block) {
    Deduplicate(block, nullptr);
}

void InverseBallotEliminationPass(IR::Program& program) {
    Pass pass;
    // Phis are never folded: the candidates of a block, in its order, are
    // what a second walk over all of it would have acted on.
    std::vector<Inst*> candidates;
    for (Block* const block : program.blocks) {
        candidates.clear();
        Deduplicate(*block, &candidates);
        for (Inst* const candidate : candidates) {
            Inst& inst = *candidate;
            switch (inst.GetOpcode()) {
            case Opcode::CompositeConstructU32x2:
                FoldConstruct(inst, Opcode::CompositeExtractU32x2);
                break;
            case Opcode::CompositeConstructU32x3:
                FoldConstruct(inst, Opcode::CompositeExtractU32x3);
                break;
            case Opcode::CompositeConstructU32x4:
                FoldConstruct(inst, Opcode::CompositeExtractU32x4);
                break;
            case Opcode::PackUint2x32:
                if (inst.Arg(0).IsInst() &&
                    inst.Arg(0).Inst()->GetOpcode() == Opcode::UnpackUint2x32) {
                    inst.ReplaceUsesWith(inst.Arg(0).Inst()->Arg(0));
                }
                break;
            case Opcode::InverseBallot:
                pass.Queue(inst);
                break;
            default:
                break;
            }
        }
    }
    pass.Run();
}

} // namespace Shader::Optimization
