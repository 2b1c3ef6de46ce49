#include <bit>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/ssa_support.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::RegTag;
using IR::Value;

namespace {

void PrefetchLines(const void* at, std::size_t lines) {
    const char* const base = static_cast<const char*>(at);
    for (std::size_t line = 0; line < lines; ++line) {
        __builtin_prefetch(base + line * 64, 1);
    }
}

u64 VirtualKey(const RegTag& tag) {
    return static_cast<u64>(tag.index) | (static_cast<u64>(tag.type) << 32);
}

class Pass {
  public:
    explicit Pass(const Block* entry_) : entry{entry_} {}

    void WriteVariable(const RegTag& tag, Block* block, const Value& value) {
        if (tag.kind <= RegTag::M0) {
            block->SsaRegValues()[tag.kind + tag.index] = value;
        } else if (tag.kind == RegTag::GotoVariable) {
            goto_defs[tag.index].insert_or_assign(block, value);
        } else if (tag.kind == RegTag::VirtualRegister) {
            virtual_defs[VirtualKey(tag)].insert_or_assign(block, value);
        } else {
            UNREACHABLE();
        }
    }

    Value ReadVariable(const RegTag& tag, Block* block) {
        boost::container::small_vector<Block*, 16> stack;
        // Marked afresh after 1, 2, 4... steps: a walk that meets its mark
        // again goes round a loop of single predecessors.
        const Block* mark = nullptr;
        Value result;
        for (;;) {
            const Value found = Lookup(tag, block);
            if (!found.IsEmpty()) {
                result = found;
                break;
            }
            // Such a loop has no way in, so no path reaches it (guest code
            // no branch leads to may loop into the rest), and nothing is
            // defined in it.
            if (block == mark) {
                result = InsertUndef(tag, *block, FirstNonPhi(*block));
                WriteVariable(tag, block, result);
                break;
            }
            // Nothing reaches the entry from before the shader: guest code
            // branching back to its first instruction must not make the
            // walk up single predecessors go round that loop for ever.
            static const std::vector<Block*> none;
            const auto& preds = block == entry ? none : block->ImmPredecessors();
            if (preds.size() == 1) {
                if (std::has_single_bit(stack.size() + 1)) mark = block;
                stack.push_back(block);
                block = preds.front();
                continue;
            }
            if (preds.empty()) {
                result = InsertUndef(tag, *block, block->begin());
            } else {
                Inst* const phi = &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                                          static_cast<u64>(TagType(tag)));
                phi->SetTag(tag);
                result = Value{phi};
                pending.push_back(phi);
            }
            WriteVariable(tag, block, result);
            break;
        }
        for (Block* visited : stack) {
            WriteVariable(tag, visited, result);
        }
        return result;
    }

    void CompletePhis() {
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Prefetch(i);
            Inst* const phi = pending[i];
            Block* const block = phi->GetParent();
            for (Block* pred : block->ImmPredecessors()) {
                phi->AddPhiOperand(pred, ReadVariable(phi->Tag(), pred));
            }
        }
    }

    void RemoveTrivialPhis() {
        std::vector<Inst*> worklist = std::move(pending);
        while (!worklist.empty()) {
            Inst* const phi = worklist.back();
            worklist.pop_back();
            if (phi->GetOpcode() != Opcode::Phi) continue;
            const std::optional<Value> same = TrivialPhiValue(*phi);
            if (!same) continue;
            Block* const block = phi->GetParent();
            Value candidate = *same;
            if (candidate.IsEmpty()) {
                candidate = InsertUndef(phi->Tag(), *block, FirstNonPhi(*block));
            }
            for (const IR::Use& use : phi->Uses()) {
                if (use.user != phi && use.user->GetOpcode() == Opcode::Phi) {
                    worklist.push_back(use.user);
                }
            }
            phi->ReplaceUsesWith(candidate);
            block->Instructions().erase(Block::InstructionList::s_iterator_to(*phi));
        }
    }

  private:
    // The walk is over by the time the phis get their operands, and what
    // each phi reads is cold: the phi, its block's predecessors, their
    // register values and the instructions those name. Each step follows
    // pointers out of lines asked for a step or two before and asks for
    // the lines they name, so that the phi completed now finds them cached.
    void Prefetch(std::size_t i) const {
        const std::size_t count = pending.size();
        if (i + 8 < count) PrefetchLines(pending[i + 8], 4);
        if (i + 6 < count) __builtin_prefetch(&pending[i + 6]->GetParent()->ImmPredecessors());
        if (i + 4 < count) {
            const auto& preds = pending[i + 4]->GetParent()->ImmPredecessors();
            if (!preds.empty()) __builtin_prefetch(preds.data());
        }
        if (i + 2 < count) {
            const Inst& phi = *pending[i + 2];
            if (const RegTag tag = phi.Tag(); tag.kind <= RegTag::M0) {
                for (Block* const pred : phi.GetParent()->ImmPredecessors()) {
                    __builtin_prefetch(&pred->SsaRegValues()[tag.kind + tag.index]);
                }
            }
        }
        if (i + 1 < count) {
            const Inst& phi = *pending[i + 1];
            if (const RegTag tag = phi.Tag(); tag.kind <= RegTag::M0) {
                for (Block* const pred : phi.GetParent()->ImmPredecessors()) {
                    const Value& value = pred->SsaRegValues()[tag.kind + tag.index];
                    if (value.IsInst() && value.Inst() != nullptr) PrefetchLines(value.Inst(), 2);
                }
            }
        }
    }

    Value Lookup(const RegTag& tag, Block* block) {
        if (tag.kind <= RegTag::M0) return block->SsaRegValues()[tag.kind + tag.index];
        const auto find = [block](auto& map, auto key) -> Value {
            const auto outer = map.find(key);
            if (outer == map.end()) return {};
            const auto inner = outer->second.find(block);
            return inner == outer->second.end() ? Value{} : inner->second;
        };
        if (tag.kind == RegTag::GotoVariable) return find(goto_defs, tag.index);
        if (tag.kind == RegTag::VirtualRegister) return find(virtual_defs, VirtualKey(tag));
        UNREACHABLE();
    }

    std::unordered_map<u32, std::unordered_map<Block*, Value>> goto_defs;
    std::unordered_map<u64, std::unordered_map<Block*, Value>> virtual_defs;
    std::vector<Inst*> pending;
    const Block* entry;
};

RegTag FixedTag(u32 kind, u32 index = 0) {
    return RegTag{kind, index, IR::Type::Void};
}

// The tag an instruction reads or writes, and whether it writes; kind None
// for the rest.
std::pair<RegTag, bool> TagOf(const Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::GetScalarRegister:
        return {FixedTag(RegTag::Scalar, static_cast<u32>(inst.Arg(0).ScalarReg())), false};
    case Opcode::SetScalarRegister:
        return {FixedTag(RegTag::Scalar, static_cast<u32>(inst.Arg(0).ScalarReg())), true};
    case Opcode::GetVectorRegister:
        return {FixedTag(RegTag::Vector, static_cast<u32>(inst.Arg(0).VectorReg())), false};
    case Opcode::SetVectorRegister:
        return {FixedTag(RegTag::Vector, static_cast<u32>(inst.Arg(0).VectorReg())), true};
    case Opcode::GetScc:
        return {FixedTag(RegTag::Scc), false};
    case Opcode::SetScc:
        return {FixedTag(RegTag::Scc), true};
    case Opcode::GetExec:
        return {FixedTag(RegTag::Exec), false};
    case Opcode::SetExec:
        return {FixedTag(RegTag::Exec), true};
    case Opcode::GetVccLo:
        return {FixedTag(RegTag::VccLo), false};
    case Opcode::SetVccLo:
        return {FixedTag(RegTag::VccLo), true};
    case Opcode::GetVccHi:
        return {FixedTag(RegTag::VccHi), false};
    case Opcode::SetVccHi:
        return {FixedTag(RegTag::VccHi), true};
    case Opcode::GetM0:
        return {FixedTag(RegTag::M0), false};
    case Opcode::SetM0:
        return {FixedTag(RegTag::M0), true};
    case Opcode::GetGotoVariable:
        return {FixedTag(RegTag::GotoVariable, inst.Arg(0).U32()), false};
    case Opcode::SetGotoVariable:
        return {FixedTag(RegTag::GotoVariable, inst.Arg(0).U32()), true};
    case Opcode::GetVirtualRegister:
    case Opcode::SetVirtualRegister: {
        const IR::VirtualReg reg = inst.Arg(0).VirtualReg();
        return {RegTag{RegTag::VirtualRegister, reg.index, reg.type},
                inst.GetOpcode() == Opcode::SetVirtualRegister};
    }
    default:
        return {FixedTag(RegTag::None), false};
    }
}

} // namespace

void SsaRewritePass(IR::Program& program) {
    const auto& post_order = program.post_order_blocks;
    Pass pass{post_order.empty() ? nullptr : post_order.back()};
    for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
        Block* const block = *it;
        auto& list = block->Instructions();
        // A read rewrites its users, the next instructions most often:
        // their lines are asked for four steps ahead, each address read
        // out of a line asked for the step before. Insertions land before
        // the instruction looked at, never between it and these.
        auto lead = list.begin();
        for (int i = 0; i <= 4 && lead != list.end(); ++i) {
            PrefetchLines(&*lead, 4);
            if (i < 4) ++lead;
        }
        for (Inst& inst : list) {
            if (lead != list.end() && ++lead != list.end()) PrefetchLines(&*lead, 4);
            const auto [tag, writes] = TagOf(inst);
            if (tag.kind == RegTag::None) continue;
            if (writes) {
                // The written value is the last operand: flags take no register.
                pass.WriteVariable(tag, block, inst.Arg(inst.NumArgs() - 1));
            } else {
                inst.ReplaceUsesWith(pass.ReadVariable(tag, block));
            }
        }
    }
    pass.CompletePhis();
    pass.RemoveTrivialPhis();
}

} // namespace Shader::Optimization
