// Cross-lane moves: reads of one lane's value by every lane, and the write
// of one lane.
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    const IR::U32 value = GetSrc(inst.src[0]);
    if (info.stage != HwStage::Cs) return SetDst(inst.dst[0], ir.ReadFirstLane(value));
    // A compute wave may span host subgroups: its first lane is found in its
    // exec mask, which the wave64 lowering gathers over the whole wave.
    const IR::U32 first = ir.BallotFindLsb(ir.Ballot(ir.GetExec()));
    SetDst(inst.dst[0], ir.ReadLane(value, first));
}

void Translator::V_READLANE_B32(const GcnInst& inst) {
    if (inst.src[0].field != OperandField::VectorGPR) {
        Refuse("V_READLANE_B32 reads {}, which is no vector register", inst.src[0].field);
    }
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir.ReadLane(value, lane));
}

void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    const InstOperand& dst = inst.dst[0];
    if (dst.field != OperandField::VectorGPR) Refuse("Unexpected operand: {}", dst.field);
    const IR::U32 old = GetSrc(dst);
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    ir.SetVectorReg(static_cast<IR::VectorReg>(dst.code), ir.WriteLane(old, value, lane));
}

} // namespace Shader::Gcn
