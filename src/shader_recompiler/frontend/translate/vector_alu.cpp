// The vector ALU's dispatch: every VOP1, VOP2, VOP3, VOPC and VOP3P
// instruction arrives here, its operands and modifiers already in the
// record's arrays, and goes to the one family that handles its opcode.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitVectorAlu(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_NOP:
        return;
    case Opcode::V_READFIRSTLANE_B32:
        return V_READFIRSTLANE_B32(inst);
    case Opcode::V_READLANE_B32:
        return V_READLANE_B32(inst);
    case Opcode::V_WRITELANE_B32:
        return V_WRITELANE_B32(inst);
    default:
        break;
    }
    if (EmitVectorInteger(inst) || EmitVectorBitwise(inst) || EmitVectorFloat(inst) ||
        EmitVectorTranscendental(inst) || EmitVectorCompare(inst) || EmitVectorConversion(inst) ||
        EmitVectorPacked(inst)) {
        return;
    }
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
