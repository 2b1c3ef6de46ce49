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
    // Whether a family handles an opcode depends on the opcode alone, so the
    // families are asked in turn at an opcode's first instruction only: each
    // switch passed is a jump that a mixed stream mispredicts.
    using Family = bool (Translator::*)(const GcnInst&);
    static constexpr std::array<Family, 7> families{
        &Translator::EmitVectorInteger, &Translator::EmitVectorBitwise,
        &Translator::EmitVectorFloat,   &Translator::EmitVectorTranscendental,
        &Translator::EmitVectorCompare, &Translator::EmitVectorConversion,
        &Translator::EmitVectorPacked,
    };
    const u32 index = static_cast<u32>(inst.opcode);
    const bool listed = index < vector_families.size();
    if (const u8 known = listed ? vector_families[index] : 0; known != 0) {
        if (known <= families.size()) {
            (this->*families[known - 1])(inst);
            return;
        }
    } else {
        for (std::size_t family = 0; family < families.size(); ++family) {
            if ((this->*families[family])(inst)) {
                if (listed) vector_families[index] = static_cast<u8>(family + 1);
                return;
            }
        }
        if (listed) vector_families[index] = families.size() + 1;
    }
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
