#include "shader_recompiler/ir/srt_gvn_table.h"

#include "common/assert.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Optimization {

namespace {

constexpr bool IsOffsetOperation(IR::Opcode op) {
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

// The opcodes numbered by their arguments, read once per numbered
// instruction.
constexpr auto ArgHashed = [] {
    std::array<bool, IR::Detail::NUM_OPCODES> hashed{};
    for (std::size_t i = 0; i < hashed.size(); ++i) {
        const IR::Opcode op = static_cast<IR::Opcode>(i);
        hashed[i] = IsOffsetOperation(op) || op == IR::Opcode::ReadConst ||
                    op == IR::Opcode::ReadConstBuffer || op == IR::Opcode::GetUserData ||
                    op == IR::Opcode::CompositeConstructU32x2;
    }
    return hashed;
}();

bool IsArgHashInst(const IR::Inst& inst) {
    const bool numbered = ArgHashed[static_cast<std::size_t>(inst.GetOpcode())];
    ASSERT_MSG(!numbered || !inst.MayHaveSideEffects(), "Numbered instruction has side effects");
    return numbered;
}

} // namespace

bool IsSrtOffsetOperation(IR::Opcode op) {
    return IsOffsetOperation(op);
}

void SrtGvnTable::Reserve(std::size_t reads) {
    // Reads are keyed but not remembered by address: only the addresses
    // and offsets they share are, about half as many as the reads in the
    // shaders seen.
    insts.reserve(reads / 2);
    keys.reserve(reads + reads / 2);
}

std::size_t SrtGvnTable::KeyHash::operator()(const InstKey& key) const noexcept {
    // The mix spreads the result over the low bits the table indexes by.
    u64 hash = key.head * 0x9E3779B97F4A7C15ull;
    for (const u64 arg : key.args) {
        hash = (hash ^ arg) * 0x9E3779B97F4A7C15ull;
    }
    return IR::MixHash(hash);
}

u32 SrtGvnTable::NumberOther(const IR::Value& value) {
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

u32 SrtGvnTable::NumberByArgs(IR::Inst* inst) {
    const std::size_t num_args = inst->NumArgs();
    ASSERT_MSG(num_args <= 3, "Numbered instruction with {} arguments", num_args);
    InstKey key;
    key.head = static_cast<u64>(inst->GetOpcode()) |
               (static_cast<u64>(static_cast<u32>(inst->Flags<u64>())) << 32);
    for (std::size_t i = 0; i < num_args; ++i) {
        const IR::Value arg = inst->Arg(i);
        const IR::Type kind = arg.Kind();
        if (kind == IR::Type::U32 || kind == IR::Type::ScalarReg) {
            key.args[i] = (static_cast<u64>(kind) << 32) | arg.U32();
        } else {
            key.args[i] = GetValueNumber(arg);
        }
    }
    const auto [it, inserted] = keys.try_emplace(key, next);
    if (inserted) ++next;
    return it->second;
}

u32 SrtGvnTable::ComputeInstValueNumber(IR::Inst* inst) {
    const u32 number = IsArgHashInst(*inst) ? NumberByArgs(inst) : next++;
    // Only a phi closes a cycle of arguments, and a phi is not numbered by
    // its arguments: no instruction is reached again while its number is
    // being made.
    const bool first = insts.emplace(inst, number).second;
    ASSERT_MSG(first, "Instruction numbered twice");
    return number;
}

} // namespace Shader::Optimization
