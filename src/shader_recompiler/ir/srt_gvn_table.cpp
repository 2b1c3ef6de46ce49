#include "shader_recompiler/ir/srt_gvn_table.h"

#include "common/assert.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Optimization {

namespace {

bool IsArgHashInst(const IR::Inst& inst) {
    using IR::Opcode;
    const Opcode op = inst.GetOpcode();
    const bool numbered = IsSrtOffsetOperation(op) || op == Opcode::ReadConst ||
                          op == Opcode::ReadConstBuffer || op == Opcode::GetUserData ||
                          op == Opcode::CompositeConstructU32x2;
    ASSERT_MSG(!numbered || !inst.MayHaveSideEffects(), "Numbered instruction has side effects");
    return numbered;
}

} // namespace

bool IsSrtOffsetOperation(IR::Opcode op) {
    using IR::Opcode;
    switch (op) {
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitFieldUExtract:
    case Opcode::BitwiseNot32:
    case Opcode::UMin32:
    case Opcode::UMax32:
        return true;
    default:
        return false;
    }
}

void SrtGvnTable::Reserve(std::size_t instructions) {
    insts.reserve(instructions);
    keys.reserve(instructions);
}

bool SrtGvnTable::InstKey::operator==(const InstKey& other) const noexcept {
    bool equal = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        equal &= words[i] == other.words[i];
    }
    return equal;
}

std::size_t SrtGvnTable::KeyHash::operator()(const InstKey& key) const noexcept {
    // The mix spreads the result over the low bits the table indexes by.
    u64 hash = 0;
    for (const u32 word : key.words) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    }
    return IR::MixHash(hash);
}

u32 SrtGvnTable::GetValueNumber(const IR::Value& value) {
    if (value.IsInst()) {
        if (const auto it = insts.find(value.Inst()); it != insts.end()) return it->second;
        return ComputeInstValueNumber(value.Inst());
    }
    const IR::Type kind = value.Kind();
    if (kind == IR::Type::U32 || kind == IR::Type::ScalarReg) {
        const u64 word = (static_cast<u64>(kind) << 32) | value.U32();
        const auto [it, inserted] = words.try_emplace(word, next);
        if (inserted) ++next;
        return it->second;
    }
    const auto [it, inserted] = others.try_emplace(value, next);
    if (inserted) ++next;
    return it->second;
}

u32 SrtGvnTable::ComputeInstValueNumber(IR::Inst* inst) {
    u32 number = 0;
    if (IsArgHashInst(*inst)) {
        InstKey key{};
        key.words[0] = static_cast<u32>(inst->GetOpcode());
        key.words[1] = static_cast<u32>(inst->Flags<u64>());
        ASSERT_MSG(inst->NumArgs() <= key.words.size() - 2,
                   "Numbered instruction with {} arguments", inst->NumArgs());
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            key.words[2 + i] = GetValueNumber(inst->Arg(i));
        }
        const auto [it, inserted] = keys.try_emplace(key, next);
        if (inserted) ++next;
        number = it->second;
    } else {
        number = next++;
    }
    // Only a phi closes a cycle of arguments, and a phi is not numbered by
    // its arguments: no instruction is reached again while its number is
    // being made.
    const bool first = insts.emplace(inst, number).second;
    ASSERT_MSG(first, "Instruction numbered twice");
    return number;
}

} // namespace Shader::Optimization
