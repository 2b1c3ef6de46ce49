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

std::size_t SrtGvnTable::KeyHash::operator()(const InstKey& key) const noexcept {
    u64 hash = 0xCBF29CE484222325ull;
    for (const u32 element : key) {
        hash = (hash ^ element) * 0x100000001B3ull;
    }
    return static_cast<std::size_t>(hash);
}

u32 SrtGvnTable::GetValueNumber(const IR::Value& value) {
    if (const auto it = values.find(value); it != values.end()) return it->second;
    if (value.IsInst()) return ComputeInstValueNumber(value.Inst());
    const u32 number = next++;
    values.emplace(value, number);
    return number;
}

u32 SrtGvnTable::ComputeInstValueNumber(IR::Inst* inst) {
    const IR::Value self{inst};
    ASSERT_MSG(!values.contains(self), "Instruction numbered twice");
    u32 number = 0;
    if (IsArgHashInst(*inst)) {
        InstKey key{};
        key[0] = static_cast<u32>(inst->GetOpcode());
        key[1] = static_cast<u32>(inst->Flags<u64>());
        ASSERT_MSG(inst->NumArgs() <= key.size() - 2, "Numbered instruction with {} arguments",
                   inst->NumArgs());
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            key[2 + i] = GetValueNumber(inst->Arg(i));
        }
        const auto [it, inserted] = keys.try_emplace(key, next);
        if (inserted) ++next;
        number = it->second;
    } else {
        number = next++;
    }
    values.emplace(self, number);
    return number;
}

} // namespace Shader::Optimization
