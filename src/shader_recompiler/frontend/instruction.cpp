/*
 * Classifies a decoded instruction by comparing its opcode value with single opcodes and with
 * ranges, so renumbering opcodes can change the answers. The terminator test builds on the
 * narrower branch and fork tests, and a debugger branch raises its error through them.
 */
#include "shader_recompiler/frontend/instruction.h"

#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

bool IsDebuggerBranch(Opcode opcode) {
    return opcode >= Opcode::S_CBRANCH_CDBGSYS && opcode <= Opcode::S_CBRANCH_CDBGSYS_AND_USER;
}

} // namespace

u32 GcnInst::BranchTarget(u32 pc) const {
    // The s16 cast supplies the sign: an immediate of 0xFFFF becomes -1, so the target is pc + 4 -
    // 4, the branch itself.
    const auto offset = static_cast<s16>(control & 0xFFFF);
    return pc + 4 + static_cast<u32>(static_cast<s32>(offset) * 4);
}

bool GcnInst::IsUnconditionalBranch() const {
    return opcode == Opcode::S_BRANCH || opcode == Opcode::S_SETPC_B64;
}

bool GcnInst::IsConditionalBranch() const {
    if (IsDebuggerBranch(opcode)) {
        Refuse("Unimplemented code!");
    }
    return opcode >= Opcode::S_CBRANCH_SCC0 && opcode <= Opcode::S_CBRANCH_EXECNZ;
}

bool GcnInst::IsFork() const {
    return opcode == Opcode::S_CBRANCH_G_FORK || opcode == Opcode::S_CBRANCH_I_FORK ||
           opcode == Opcode::S_CBRANCH_JOIN;
}

bool GcnInst::IsTerminateInstruction() const {
    return opcode == Opcode::S_ENDPGM || IsUnconditionalBranch() || IsConditionalBranch() ||
           IsFork();
}

bool GcnInst::IsCmpx() const {
    // Within each compare family of VOPC the exec-writing forms take one
    // stretch of hardware numbers.
    const u32 op = static_cast<u32>(opcode);
    if (op < OpcodeBase::VOPC || op >= OpcodeBase::VOP2) return false;
    const u32 hw = op - OpcodeBase::VOPC;
    // Bit 4 splits these numbers into blocks of sixteen: 32 to 47 only compare, 48 to 63 also
    // write exec.
    if (hw < 128) return (hw & 16) != 0;
    return (hw >= 144 && hw <= 152) || (hw >= 176 && hw <= 184) || (hw >= 208 && hw <= 215) ||
           (hw >= 240 && hw <= 247);
}

} // namespace Shader::Gcn
