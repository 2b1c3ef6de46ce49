// The shared-memory (LDS) instruction classes the shared-memory passes, the
// barrier placement and the information pass agree on.
#pragma once

#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::Optimization {

// The shared atomics run from SharedAtomicIAdd32 to SharedAtomicCmpSwap64,
// each 32-bit kind followed by its 64-bit twin.
static_assert(static_cast<u32>(IR::Opcode::SharedAtomicCmpSwap64) -
                  static_cast<u32>(IR::Opcode::SharedAtomicIAdd32) ==
              23);
static_assert(static_cast<u32>(IR::Opcode::SharedAtomicXor64) -
                  static_cast<u32>(IR::Opcode::SharedAtomicIAdd32) ==
              21);

constexpr bool IsSharedAtomic(IR::Opcode op) {
    return op >= IR::Opcode::SharedAtomicIAdd32 && op <= IR::Opcode::SharedAtomicCmpSwap64;
}

// U16, U32 or U64 for a shared load, store or atomic; Void for anything else.
constexpr IR::Type SharedAccessType(IR::Opcode op) {
    if (IsSharedAtomic(op)) {
        const u32 kind = static_cast<u32>(op) - static_cast<u32>(IR::Opcode::SharedAtomicIAdd32);
        return kind % 2 == 1 ? IR::Type::U64 : IR::Type::U32;
    }
    switch (op) {
    case IR::Opcode::LoadSharedU16:
    case IR::Opcode::WriteSharedU16:
        return IR::Type::U16;
    case IR::Opcode::LoadSharedU32:
    case IR::Opcode::WriteSharedU32:
        return IR::Type::U32;
    case IR::Opcode::LoadSharedU64:
    case IR::Opcode::WriteSharedU64:
        return IR::Type::U64;
    default:
        return IR::Type::Void;
    }
}

} // namespace Shader::Optimization
