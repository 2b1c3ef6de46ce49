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
using IR::Value;

namespace {

using PhiMap = std::unordered_map<Inst*, Inst*>;

bool WritesLane(const Inst& inst, u32 lane) {
    return inst.Arg(2).IsImmediate() && inst.Arg(2).U32() == lane;
}

// Follows the WriteLane chain from value: the written value of lane L
// (found set), else where the chain ends. A write of a lane that is not an
// immediate counts as another lane's.
Value FollowWrites(Value value, u32 lane, bool& found) {
    found = false;
    while (value.IsInst() && value.Inst()->GetOpcode() == Opcode::WriteLane) {
        const Inst* const write = value.Inst();
        if (WritesLane(*write, lane)) {
            found = true;
            return write->Arg(1);
        }
        value = write->Arg(0);
    }
    return value;
}

// Whether every value reaching the phi is a write of the lane or undefined,
// through phis and writes of other lanes only. A ReadLane in the web cannot
// be resolved to a value of this lane, so it fails the check.
bool CheckWeb(Inst* start, u32 lane) {
    boost::container::small_vector<Inst*, 16> visited{start};
    std::vector<Inst*> queue{start};
    const auto push = [&](const Value& value) {
        if (!value.IsInst()) return;
        Inst* const inst = value.Inst();
        if (std::find(visited.begin(), visited.end(), inst) != visited.end()) return;
        visited.push_back(inst);
        queue.push_back(inst);
    };
    for (std::size_t next = 0; next < queue.size(); ++next) {
        Inst* inst = queue[next];
        while (inst->GetOpcode() == Opcode::WriteLane && !WritesLane(*inst, lane)) {
            if (!inst->Arg(0).IsInst()) return false;
            inst = inst->Arg(0).Inst();
        }
        switch (inst->GetOpcode()) {
        case Opcode::Phi:
            for (std::size_t i = 0; i < inst->NumArgs(); ++i)
                push(inst->Arg(i));
            break;
        case Opcode::UndefU32:
        case Opcode::WriteLane:
            break;
        default:
            return false;
        }
    }
    return true;
}

Value GetRealValue(PhiMap& map, std::vector<Inst*>& created, Value value, u32 lane) {
    bool found = false;
    value = FollowWrites(value, lane, found);
    if (found || !value.IsInst()) return value;
    Inst* const inst = value.Inst();
    if (inst->GetOpcode() == Opcode::UndefU32) return value;
    if (inst->GetOpcode() != Opcode::Phi) UNREACHABLE();
    if (const auto it = map.find(inst); it != map.end()) return Value{it->second};
    Block* const block = inst->GetParent();
    Inst* const phi = &*block->PrependNewInst(Block::InstructionList::s_iterator_to(*inst),
                                              Opcode::Phi, {}, static_cast<u64>(IR::Type::U32));
    // Mapped before the operands resolve, which ends cycles.
    map.emplace(inst, phi);
    created.push_back(phi);
    boost::container::small_vector<std::pair<Block*, Value>, 4> operands;
    for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
        operands.emplace_back(inst->PhiBlock(i), GetRealValue(map, created, inst->Arg(i), lane));
    }
    for (const auto& [pred, resolved] : operands) {
        phi->AddPhiOperand(pred, resolved);
    }
    return Value{phi};
}

} // namespace

void ReadLaneEliminationPass(IR::Program& program) {
    PhiMap map;
    std::vector<Inst*> recheck;
    for (Block* const block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() != Opcode::ReadLane) continue;
            if (!inst.Arg(1).IsImmediate() || !inst.Arg(0).IsInst()) continue;
            const u32 lane = inst.Arg(1).U32();
            bool found = false;
            Value result = FollowWrites(inst.Arg(0), lane, found);
            if (!found) {
                if (!result.IsPhi() || !CheckWeb(result.Inst(), lane)) continue;
                result = GetRealValue(map, recheck, result, lane);
                map.clear();
            }
            for (const IR::Use& use : inst.Uses()) {
                if (use.user->GetOpcode() == Opcode::Phi) recheck.push_back(use.user);
            }
            inst.ReplaceUsesWith(result);
        }
    }
    RemoveTrivialPhis(recheck);
}

} // namespace Shader::Optimization
