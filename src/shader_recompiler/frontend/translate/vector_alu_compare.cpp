// Vector compares into lane masks, the conditional mask select, moves, and
// the moves relative to M0. The IR cannot index the register file, so a
// relative move becomes one select per register it may name.
#include <algorithm>
#include <optional>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// How one compare opcode maps onto its family.
enum class Family : u8 { F32, F64, I32, U32, I64, U64 };

// One table row: FindCompare fills it from the opcode, and EmitVectorCompare unpacks it into the
// arguments of one of four emitters.
struct CompareRow {
    // Selects the emitter by operand type and width; for integers it also carries the signedness.
    Family family;
    ConditionOp op;
    // True makes a NaN operand fail the compare, false makes it pass.
    bool ordered; // floats; for integers: unused
    // Set for the CMPX opcodes, which narrow EXEC as well as writing the mask.
    bool set_exec;
};

// Short aliases, so that a table row can name its operation in one token beside the Family names.
constexpr ConditionOp F = ConditionOp::F;
constexpr ConditionOp EQ = ConditionOp::EQ;
constexpr ConditionOp NE = ConditionOp::NE;
constexpr ConditionOp GT = ConditionOp::GT;
constexpr ConditionOp GE = ConditionOp::GE;
constexpr ConditionOp LT = ConditionOp::LT;
constexpr ConditionOp LE = ConditionOp::LE;
constexpr ConditionOp TRU = ConditionOp::TRU;
constexpr ConditionOp U = ConditionOp::U;

// The handled compares; every other one is reported missing. For floats the
// N forms are the unordered complements: NGE is unordered less-than.
std::optional<CompareRow> FindCompare(Opcode opcode) {
    using enum Opcode;
    using enum Family;
    // A pure lookup that emits nothing, so an opcode without a row can be passed on to the next
    // family without a trace in the IR.
    switch (opcode) {
// The width argument works twice: pasted into the opcode's name, and alone as the Family
// enumerator. x is empty for plain compares and X for those that write EXEC, so it must agree with
// set_exec. The N rows invert the operation and drop ordered together; changing just one of the
// two would give NaN the wrong answer.
#define ZARN_FLOAT_CMP(width, x, set_exec)                                                         \
    case V_CMP##x##_F_##width:                                                                     \
        return CompareRow{width, F, true, set_exec};                                               \
    case V_CMP##x##_LT_##width:                                                                    \
        return CompareRow{width, LT, true, set_exec};                                              \
    case V_CMP##x##_EQ_##width:                                                                    \
        return CompareRow{width, EQ, true, set_exec};                                              \
    case V_CMP##x##_LE_##width:                                                                    \
        return CompareRow{width, LE, true, set_exec};                                              \
    case V_CMP##x##_GT_##width:                                                                    \
        return CompareRow{width, GT, true, set_exec};                                              \
    case V_CMP##x##_LG_##width:                                                                    \
        return CompareRow{width, NE, true, set_exec};                                              \
    case V_CMP##x##_GE_##width:                                                                    \
        return CompareRow{width, GE, true, set_exec};                                              \
    case V_CMP##x##_NGE_##width:                                                                   \
        return CompareRow{width, LT, false, set_exec};                                             \
    case V_CMP##x##_NGT_##width:                                                                   \
        return CompareRow{width, LE, false, set_exec};                                             \
    case V_CMP##x##_NLE_##width:                                                                   \
        return CompareRow{width, GT, false, set_exec};                                             \
    case V_CMP##x##_NEQ_##width:                                                                   \
        return CompareRow{width, NE, false, set_exec};                                             \
    case V_CMP##x##_NLT_##width:                                                                   \
        return CompareRow{width, GE, false, set_exec};
        // Each use adds twelve opcodes. F64 has no EXEC-writing rows, so its CMPX opcodes fall to
        // the default.
        ZARN_FLOAT_CMP(F32, , false)
        ZARN_FLOAT_CMP(F32, X, true)
        ZARN_FLOAT_CMP(F64, , false)
#undef ZARN_FLOAT_CMP
    case V_CMP_U_F32:
        // The ordered flag has no effect here, since FloatCompare tests both operands for NaN
        // directly.
        return CompareRow{F32, U, true, false};
    case V_CMPX_NLG_F32:
        // Not less and not greater means equal or unordered, hence EQ with ordered false.
        return CompareRow{F32, EQ, false, true};
    case V_CMP_U_F64:
        return CompareRow{F64, U, true, false};
// The ne argument exists because the opcode names differ: not-equal is spelled NE in some groups
// and LG in others. Both spellings map to the same NE operation.
#define ZARN_INT_CMP(width, x, ne, set_exec)                                                       \
    case V_CMP##x##_LT_##width:                                                                    \
        return CompareRow{width, LT, false, set_exec};                                             \
    case V_CMP##x##_EQ_##width:                                                                    \
        return CompareRow{width, EQ, false, set_exec};                                             \
    case V_CMP##x##_LE_##width:                                                                    \
        return CompareRow{width, LE, false, set_exec};                                             \
    case V_CMP##x##_GT_##width:                                                                    \
        return CompareRow{width, GT, false, set_exec};                                             \
    case V_CMP##x##_##ne##_##width:                                                                \
        return CompareRow{width, NE, false, set_exec};                                             \
    case V_CMP##x##_GE_##width:                                                                    \
        return CompareRow{width, GE, false, set_exec};
        ZARN_INT_CMP(I32, , NE, false)
        ZARN_INT_CMP(I32, X, LG, true)
        ZARN_INT_CMP(U32, , NE, false)
        ZARN_INT_CMP(U32, X, NE, true)
        ZARN_INT_CMP(I64, , LG, false)
#undef ZARN_INT_CMP
    case V_CMP_F_U32:
        // F and TRU ignore the operand values, but they still need rows so that their constant
        // mask gets written.
        return CompareRow{U32, F, false, false};
    case V_CMP_TRU_U32:
        return CompareRow{U32, TRU, false, false};
    case V_CMPX_F_U32:
        return CompareRow{U32, F, false, true};
    case V_CMPX_TRU_U32:
        return CompareRow{U32, TRU, false, true};
    case V_CMP_F_I64:
        return CompareRow{I64, F, false, false};
    case V_CMP_TRU_I64:
        return CompareRow{I64, TRU, false, false};
    // The remaining 64-bit opcodes are listed one by one because these groups are incomplete, and
    // a macro would name opcodes that have no row here.
    case V_CMPX_EQ_I64:
        return CompareRow{I64, EQ, false, true};
    case V_CMP_LT_U64:
        return CompareRow{U64, LT, false, false};
    case V_CMP_EQ_U64:
        return CompareRow{U64, EQ, false, false};
    case V_CMP_GT_U64:
        return CompareRow{U64, GT, false, false};
    case V_CMP_LG_U64:
        return CompareRow{U64, NE, false, false};
    case V_CMPX_EQ_U64:
        return CompareRow{U64, EQ, false, true};
    case V_CMPX_LG_U64:
        return CompareRow{U64, NE, false, true};
    default:
        return std::nullopt;
    }
}

} // namespace

// Opcodes that are not plain compares are taken first, since FindCompare has no rows for them. As
// in the other families, the result depends on the opcode alone, because EmitVectorAlu remembers
// it.
bool Translator::EmitVectorCompare(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_CMP_CLASS_F32:
        V_CMP_CLASS_F32(inst);
        return true;
    case Opcode::V_CNDMASK_B32:
        V_CNDMASK_B32(inst);
        return true;
    case Opcode::V_MOV_B32:
        SetDst(inst.dst[0], GetSrc<IR::F32>(inst.src[0]));
        return true;
    case Opcode::V_MOVRELD_B32:
        V_MOVRELD_B32(inst);
        return true;
    case Opcode::V_MOVRELS_B32:
        V_MOVRELS_B32(inst);
        return true;
    case Opcode::V_MOVRELSD_B32:
        V_MOVRELSD_B32(inst);
        return true;
    default:
        break;
    }
    const std::optional<CompareRow> row = FindCompare(inst.opcode);
    // Nothing has been emitted yet, so the dispatcher can go on to the next family.
    if (!row) return false;
    // Signed and unsigned integers of one width share an emitter; the family test in the call
    // becomes its is_signed flag.
    switch (row->family) {
    case Family::F32:
        V_CMP_F32(row->op, row->ordered, row->set_exec, inst);
        break;
    case Family::F64:
        V_CMP_F64(row->op, row->ordered, row->set_exec, inst);
        break;
    case Family::I32:
    case Family::U32:
        V_CMP_U32(row->op, row->family == Family::I32, row->set_exec, inst);
        break;
    case Family::I64:
    case Family::U64:
        V_CMP_U64(row->op, row->family == Family::I64, row->set_exec, inst);
        break;
    }
    return true;
}

// Common end of the four compare emitters. result holds one boolean per lane, and Ballot gathers
// those into the 64-bit mask that a scalar register pair stores. The mask's destination is dst[1],
// not the dst[0] of ordinary vector results.
void Translator::WriteCompareMask(const GcnInst& inst, const IR::U1& result, bool set_exec) {
    if (!set_exec) {
        // A mask into VCC, like a carry, is made only when something reads
        // VCC as a register: a select on it takes the lanes themselves.
        if (inst.dst[1].field == OperandField::VccLo) return ir.SetVccLanes(result);
        return SetDst64(inst.dst[1], ir.Ballot(result));
    }
    // EXEC narrows first; the mask holds the narrowed EXEC.
    const IR::U1 active = ir.LogicalAnd(ir.GetExec(), result);
    // With EXEC 1110 and result 0111, both EXEC and the mask become 0110: a lane that was off
    // stays off. This path writes VCC as a mask too, without the lane shortcut above.
    ir.SetExec(active);
    SetDst64(inst.dst[1], ir.Ballot(active));
}

namespace {

// Serves F32 and F64 alike, with T chosen by the caller's reads. For a NaN operand LT gives false
// when ordered, while the same LT unordered, which is how NGE is stored, gives true.
template <typename T>
IR::U1 FloatCompare(IR::IREmitter& ir, ConditionOp op, bool ordered, const T& a, const T& b) {
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::EQ:
        return ir.FPEqual(a, b, ordered);
    case ConditionOp::NE:
        return ir.FPNotEqual(a, b, ordered);
    case ConditionOp::GT:
        return ir.FPGreaterThan(a, b, ordered);
    case ConditionOp::GE:
        return ir.FPGreaterThanEqual(a, b, ordered);
    case ConditionOp::LT:
        return ir.FPLessThan(a, b, ordered);
    case ConditionOp::LE:
        return ir.FPLessThanEqual(a, b, ordered);
    case ConditionOp::U:
        // True when either operand is NaN; no ordering is involved.
        return ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
    default:
        // TRU would land here, so a float row in FindCompare must not use it.
        UNREACHABLE();
    }
}

// The sign flag matters to the four ordering operations only: 0xFFFFFFFF is less than 1 when
// signed, and greater when unsigned. Equality compares bits and needs no flag.
template <typename T>
IR::U1 IntegerCompare(IR::IREmitter& ir, ConditionOp op, bool is_signed, const T& a, const T& b) {
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    case ConditionOp::EQ:
        return ir.IEqual(a, b);
    case ConditionOp::NE:
        return ir.INotEqual(a, b);
    case ConditionOp::GT:
        return ir.IGreaterThan(a, b, is_signed);
    case ConditionOp::GE:
        return ir.IGreaterThanEqual(a, b, is_signed);
    case ConditionOp::LT:
        return ir.ILessThan(a, b, is_signed);
    case ConditionOp::LE:
        return ir.ILessThanEqual(a, b, is_signed);
    default:
        // U has no meaning for integers, and no integer row carries it.
        UNREACHABLE();
    }
}

} // namespace

void Translator::V_CMP_F32(ConditionOp op, bool ordered, bool set_exec, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    WriteCompareMask(inst, FloatCompare(ir, op, ordered, a, b), set_exec);
}

// Differs from the F32 form just in its 64-bit operand reads; the comparison and the mask write
// are shared.
void Translator::V_CMP_F64(ConditionOp op, bool ordered, bool set_exec, const GcnInst& inst) {
    const IR::F64 a = GetSrc64<IR::F64>(inst.src[0]);
    const IR::F64 b = GetSrc64<IR::F64>(inst.src[1]);
    WriteCompareMask(inst, FloatCompare(ir, op, ordered, a, b), set_exec);
}

void Translator::V_CMP_U32(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.src[0]);
    const IR::U32 b = GetSrc(inst.src[1]);
    WriteCompareMask(inst, IntegerCompare(ir, op, is_signed, a, b), set_exec);
}

// The 64-bit reads make T a U64 for both signednesses, so is_signed alone separates I64 from U64.
void Translator::V_CMP_U64(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.src[0]);
    const IR::U64 b = GetSrc64(inst.src[1]);
    WriteCompareMask(inst, IntegerCompare(ir, op, is_signed, a, b), set_exec);
}

// A constant mask is matched against a few class sets that have a cheap test, while a mask known
// only at run time goes to the IR's general class test. The branches are tried in order and the
// first match decides.
void Translator::V_CMP_CLASS_F32(const GcnInst& inst) {
    const IR::F32 value = GetSrc<IR::F32>(inst.src[0]);
    const IR::U32 mask = GetSrc(inst.src[1]);
    IR::U1 result;
    if (!mask.IsImmediate()) {
        result = ir.FPCmpClass32(value, mask);
    } else if (const u32 classes = mask.U32(); (classes & 0x3) == 0x3) {
        result = ir.FPIsNan(value);
    } else if ((classes & 0x204) == 0x204) {
        result = ir.FPIsInf(value);
    } else if ((classes & 0x3C) == 0x3C) {
        // Every negative class: the sign bit set on a number. A compare
        // with -0.0 would take +0.0 as well.
        const IR::U32 bits = ir.BitCast<IR::U32, IR::F32>(value);
        // Seen as a signed integer, a float is below zero exactly when its sign bit is set: -0.0
        // is 0x80000000 and passes, +0.0 is 0 and does not. A NaN may carry the sign bit too, so
        // it is excluded next.
        const IR::U1 negative = ir.ILessThan(bits, ir.Imm32(0u), true);
        result = ir.LogicalAnd(negative, ir.LogicalNot(ir.FPIsNan(value)));
    } else {
        LOG_ERROR(Render_Recompiler, "Unsupported float class mask: {:#x}", classes);
        // The mask register is left unwritten and the shader is marked as failed. The caller still
        // returns true, so the opcode is not reported missing as well.
        info.translation_failed = true;
        return;
    }
    // Class tests have no EXEC-writing form here, so the mask is stored directly without
    // WriteCompareMask.
    SetDst64(inst.dst[1], ir.Ballot(result));
}

void Translator::V_CNDMASK_B32(const GcnInst& inst) {
    // An undefined third source means the encoding names no mask and VCC is implied. GetVccLanes
    // pairs with the SetVccLanes in WriteCompareMask, so a compare followed by a select needs no
    // round trip through a mask. An explicit mask is split back into one boolean per lane.
    const IR::U1 take_second = inst.src[2].field != OperandField::Undefined
                                   ? ir.InverseBallot(GetSrc64(inst.src[2]))
                                   : ir.GetVccLanes();
    const IR::F32 second = GetSrc<IR::F32>(inst.src[1]);
    const IR::F32 first = GetSrc<IR::F32>(inst.src[0]);
    // A set bit takes src[1], a clear one src[0]: with mask 01, lane 0 gets src[1] and lane 1 gets
    // src[0].
    SetDst(inst.dst[0], IR::F32{ir.Select(take_second, second, first)});
}

// Exclusive upper bound on register numbers for both relative-move helpers: 24 allocated gives 24,
// 300 gives 256.
u32 Translator::RelativeMoveLimit() const {
    // The allocated count is a 9-bit field; the register file ends at 256.
    return std::min(runtime_info.NumAllocatedVgprs(), IR::NUM_VECTOR_REGS);
}

// Builds a chain of selects over every register from base up to the limit. The tested indices are
// distinct, so at most one select hits and their order does not matter.
IR::U32 Translator::VMovRelSHelper(u32 base, const IR::U32& m0) {
    // An index past the allocated registers reads v0.
    IR::U32 result = ir.GetVectorReg(IR::VectorReg{});
    const u32 limit = RelativeMoveLimit();
    // With base 4 and limit 8, M0 is compared with 0 to 3: M0 = 2 yields v6, and M0 = 4 matches
    // nothing and keeps v0. A base at or past the limit skips the loop and also yields v0.
    for (u32 i = 0; base + i < limit; ++i) {
        const IR::U1 hit = ir.IEqual(m0, ir.Imm32(i));
        const IR::U32 value = ir.GetVectorReg(static_cast<IR::VectorReg>(base + i));
        result = IR::U32{ir.Select(hit, value, result)};
    }
    return result;
}

// The target is unknown during translation, so each candidate register is rewritten, either with
// value or with its own old content. value must be read before the call, since its source may be
// one of the registers written here.
void Translator::VMovRelDHelper(u32 base, const IR::U32& value, const IR::U32& m0) {
    // An index past the allocated registers writes nothing.
    const u32 limit = RelativeMoveLimit();
    for (u32 i = 0; base + i < limit; ++i) {
        const IR::VectorReg reg = static_cast<IR::VectorReg>(base + i);
        const IR::U1 hit = ir.IEqual(m0, ir.Imm32(i));
        const IR::U32 old = ir.GetVectorReg(reg);
        // Selecting old on a miss is what preserves the other registers; with base 4 and M0 = 1,
        // only v5 takes the new value.
        ir.SetVectorReg(reg, IR::U32{ir.Select(hit, value, old)});
    }
}

namespace {

// A relative move needs the register's number, not its content, so the operand must name a vector
// register. Constants and scalar registers are refused, because an index added to their code would
// name an unrelated vector register.
u32 VectorRegister(const InstOperand& operand) {
    if (operand.field != OperandField::VectorGPR) Refuse("Unexpected operand: {}", operand.field);
    return operand.code;
}

} // namespace

void Translator::V_MOVRELD_B32(const GcnInst& inst) {
    const u32 base = VectorRegister(inst.dst[0]);
    // The source is an ordinary operand; only the destination is indexed.
    const IR::U32 value = GetSrc(inst.src[0]);
    VMovRelDHelper(base, value, ir.GetM0());
}

void Translator::V_MOVRELS_B32(const GcnInst& inst) {
    // Only the number of src[0] is used here; the helper reads the registers themselves.
    const u32 base = VectorRegister(inst.src[0]);
    SetDst(inst.dst[0], VMovRelSHelper(base, ir.GetM0()));
}

void Translator::V_MOVRELSD_B32(const GcnInst& inst) {
    const u32 source = VectorRegister(inst.src[0]);
    const u32 target = VectorRegister(inst.dst[0]);
    // One M0 value indexes both sides: source v2, target v8 and M0 = 3 copy v5 to v11.
    const IR::U32 m0 = ir.GetM0();
    // The inner call finishes all its reads before the first write, so overlapping ranges still
    // copy the old content. The limits apply separately: a source past the end supplies v0, a
    // target past the end writes nothing.
    VMovRelDHelper(target, VMovRelSHelper(source, m0), m0);
}

} // namespace Shader::Gcn
