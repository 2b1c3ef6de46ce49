/*
 * Walks a block's decoded instructions in program order, appends IR for them, and supplies the
 * operand readers and writers that the handlers share. Control passes from Translate through a
 * per-opcode entry to TranslateInstruction, which rejects unsupported operand forms and then picks
 * a family by category. Readers apply source modifiers and writers apply output modifiers, so
 * handlers deal in plain typed values. The offset `pc` moves on before a handler runs, while
 * scratch registers stay assigned from one block to the next. Guest code that cannot be expressed
 * raises through Refuse; an unknown opcode only sets a flag in `info`.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <array>
#include <bit>
#include <utility>

#include "common/log.h"
#include "shader_recompiler/frontend/translate/constants.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

// Scratch registers are numbered from the first one the stage does not allocate, so they cannot
// collide with the guest's own. Stages other than fragment keep the zero-initialised attribute
// table.
Translator::Translator(Info& info_, const RuntimeInfo& runtime_info_, const Profile& profile_)
    : info{info_},
      runtime_info{runtime_info_}, profile{profile_}, next_vgpr{runtime_info_.NumAllocatedVgprs()} {
    if (info.stage != HwStage::Fs) return;
    // Each enabled input takes the next registers, in bit order; the pull
    // model takes three.
    constexpr IR::Attribute inputs[] = {
        IR::Attribute::BaryCoordSmoothSample,    IR::Attribute::BaryCoordSmooth,
        IR::Attribute::BaryCoordSmoothCentroid,  IR::Attribute::BaryCoordPullModel,
        IR::Attribute::BaryCoordNoPerspSample,   IR::Attribute::BaryCoordNoPersp,
        IR::Attribute::BaryCoordNoPerspCentroid,
    };
    const u32 addr_flags = runtime_info.hw.fs.addr_flags;
    std::size_t next = 0;
    for (u32 bit = 0; bit < 7; ++bit) {
        if ((addr_flags & (1u << bit)) == 0) continue;
        // With flags 0b1010, bit 1 fills entries 0 and 1 and bit 3 fills entries 2 to 4. All seven
        // inputs together take 15 of the 16 entries.
        const u32 count = bit == 3 ? 3 : 2;
        for (u32 i = 0; i < count && next < ps_input_attrs.size(); ++i) {
            ps_input_attrs[next++] = inputs[bit];
        }
    }
}

namespace {

// One entry point per opcode, each its own code: an instruction's
// translation starts with the call of its opcode's, so that the indirect
// branches after it (the category, the family and the family's own switch)
// are predicted from the opcode rather than from the instructions before,
// which in mixed code tell nothing. Identical bodies must stay apart.
template <u32 opcode> [[gnu::noipa]] void EnterOpcode(Translator& translator, const GcnInst& inst) {
    translator.TranslateInstruction(inst);
}

// The entry of a number past every opcode.
[[gnu::noipa]] void EnterOther(Translator& translator, const GcnInst& inst) {
    translator.TranslateInstruction(inst);
}

using Entry = void (*)(Translator&, const GcnInst&);
// The table is built at compile time and indexed by opcode number, so entry n must be the
// instantiation for opcode n.
constexpr auto entries = []<u32... opcode>(std::integer_sequence<u32, opcode...>) {
    return std::array<Entry, sizeof...(opcode)>{&EnterOpcode<opcode>...};
}
(std::make_integer_sequence<u32, OpcodeLimit>{});

// The bound check keeps a number at or past OpcodeLimit from indexing outside the table; such an
// instruction still reaches TranslateInstruction through EnterOther.
Entry EntryOf(const GcnInst& inst) {
    const u32 index = static_cast<u32>(inst.opcode);
    return index < entries.size() ? entries[index] : &EnterOther;
}

} // namespace

void Translator::Translate(IR::Block* block, u32 start, IR::Condition cond,
                           std::span<const GcnInst> insts) {
    if (insts.empty()) return;
    ir.block = block;
    ir.insertion_point = block->begin();
    // The block is empty and grows at its end, in program order, until the
    // translation returns or is refused.
    forwarding.Clear();
    ir.forwarding = &forwarding;
    // The destructor detaches the forwarding state on a normal return and also when Refuse throws,
    // so later emission outside this block cannot pick up its register values.
    struct Stop {
        IR::IREmitter& ir;
        ~Stop() { ir.forwarding = nullptr; }
    } stop{ir};
    pc = start;
    // Each entry is looked up one instruction ahead, so that the target of
    // its call is at hand when the call is reached: a mispredicted target is
    // then found at once rather than after the loads that give it.
    Entry next = EntryOf(insts.front());
    for (std::size_t i = 0; i < insts.size(); ++i) {
        const GcnInst& inst = insts[i];
        const Entry entry = next;
        if (i + 1 < insts.size()) next = EntryOf(insts[i + 1]);
        // The advance comes before the handler because S_GETPC_B64 must yield the address of the
        // next instruction: a 4-byte one at 0x100 sees `pc` as 0x104.
        pc += inst.length;
        // The fetch call bypasses the entry table, and with it the operand checks and category
        // dispatch of TranslateInstruction.
        if (inst.opcode != Opcode::S_SWAPPC_B64) {
            entry(*this, inst);
            continue;
        }
        // Only vertex-type stages call a fetch subroutine.
        if (info.stage != HwStage::Vs && info.stage != HwStage::Es && info.stage != HwStage::Ls) {
            Refuse("S_SWAPPC_B64 in a {} shader", info.stage);
        }
        EmitFetch(inst);
    }
    ir.FlushVcc();
    ir.FlushWrites();
    // The condition is emitted last, after both flushes, so that it follows everything the block's
    // instructions wrote. False and True need no computed value and leave the block's condition
    // untouched.
    if (cond != IR::Condition::False && cond != IR::Condition::True) {
        const IR::U1 value = ir.Condition(cond);
        block->SetCond(ir.ConditionRef(value));
    }
}

namespace {

// An operand without a selection and one that selects the full dword both read or write all 32
// bits, so either can be treated as a plain register.
bool WholeDword(SdwaSel sel) {
    return sel == SdwaSel::None || sel == SdwaSel::Dword;
}

} // namespace

// All operand checks run before the dispatch, so a refused instruction has emitted no IR of its
// own.
void Translator::TranslateInstruction(const GcnInst& inst) {
    // The decoder reads DPP and SDWA words; the handlers know neither, so
    // anything but a whole-dword selection would run as a plain register.
    if (inst.src[0].dpp) Refuse("{} with a DPP operand is not supported", inst.opcode);
    // The second bound keeps the loop inside the source array should the count exceed its size.
    for (u32 i = 0; i < inst.src_count && i < std::size(inst.src); ++i) {
        if (!WholeDword(inst.src[i].sel)) {
            Refuse("{} with SDWA selection {} of source {} is not supported", inst.opcode,
                   static_cast<u32>(inst.src[i].sel), i);
        }
    }
    if (!WholeDword(inst.dst[0].sel)) {
        Refuse("{} with SDWA selection {} of its destination is not supported", inst.opcode,
               static_cast<u32>(inst.dst[0].sel));
    }
    switch (inst.category) {
    case InstCategory::ScalarALU:
        EmitScalarAlu(inst);
        break;
    case InstCategory::VectorALU:
        EmitVectorAlu(inst);
        break;
    case InstCategory::FlowControl:
        EmitFlowControl(inst);
        break;
    case InstCategory::ScalarMemory:
        EmitScalarMemory(inst);
        break;
    case InstCategory::VectorMemory:
        EmitVectorMemory(inst);
        break;
    case InstCategory::DataShare:
        EmitDataShare(inst);
        break;
    case InstCategory::VectorInterpolation:
        EmitVectorInterpolation(inst);
        break;
    case InstCategory::Export:
        EmitExport(inst);
        break;
    // Debug and profiling instructions are accepted and produce no IR.
    case InstCategory::DebugProfile:
        break;
    default:
        Refuse("Instruction {} has no category", inst.opcode);
    }
}

// Registers are handed out upwards and are not returned. With 8 allocated by the stage, slot 5
// gets 8, slot 2 gets 9, and slot 5 asked again still gets 8. The limit is tested before the
// counter moves.
u32 Translator::GetScratchVgpr(u32 slot) {
    if (const auto it = scratch_vgprs.find(slot); it != scratch_vgprs.end()) return it->second;
    if (next_vgpr >= IR::NUM_VECTOR_REGS) Refuse("Out of VGPRs");
    const u32 reg = next_vgpr++;
    scratch_vgprs.emplace(slot, reg);
    return reg;
}

IR::ScalarReg Translator::ScalarRange(u32 first, u32 count) {
    // The sum is taken in 64 bits because a 32-bit one could wrap and pass: 0xFFFFFFFF + 2 would
    // become 1. A range that ends exactly at the last register is accepted.
    if (u64{first} + count > IR::NUM_SCALAR_REGS) Refuse("Overflow on register arithmetic");
    return static_cast<IR::ScalarReg>(first);
}

IR::VectorReg Translator::VectorRange(u32 first, u32 count) {
    if (u64{first} + count > IR::NUM_VECTOR_REGS) Refuse("Overflow on register arithmetic");
    return static_cast<IR::VectorReg>(first);
}

// Unlike Refuse, this returns to its caller. It emits no IR, so the failure is visible only in the
// log and in the flag.
void Translator::LogMissingOpcode(const GcnInst& inst) {
    LOG_ERROR(Render_Recompiler, "Unknown opcode {} ({}, category = {})", EnumName(inst.opcode),
              static_cast<u32>(inst.opcode), EnumName(inst.category));
    info.translation_failed = true;
}

// Yields the 32 bits of an operand without its absolute or negate modifiers, which callers apply
// in their own type. Constants are tried first and become immediates; a register number out of
// range breaks out of the switch to the refusal at the end.
IR::U32 Translator::GetRawSrc(const InstOperand& operand) {
    if (const std::optional<u32> bits = ConstantBits(operand)) return ir.Imm32(*bits);
    switch (operand.field) {
    case OperandField::ScalarGPR:
        if (operand.code >= IR::NUM_SCALAR_REGS) break;
        return ir.GetScalarReg(static_cast<IR::ScalarReg>(operand.code));
    case OperandField::VectorGPR:
        if (operand.code >= IR::NUM_VECTOR_REGS) break;
        return ir.GetVectorReg(static_cast<IR::VectorReg>(operand.code));
    case OperandField::VccLo:
        return ir.GetVccLo();
    case OperandField::VccHi:
        return ir.GetVccHi();
    case OperandField::M0:
        return ir.GetM0();
    case OperandField::ExecLo:
    case OperandField::ExecHi: {
        // EXEC is held as one boolean per invocation, so the ballot gathers it into a 64-bit mask
        // before the requested half is taken.
        const IR::U1 exec = ir.GetExec();
        const IR::Value halves = ir.UnpackUint2x32(ir.Ballot(exec));
        return IR::U32{ir.CompositeExtract(halves, operand.field == OperandField::ExecLo ? 0 : 1)};
    }
    case OperandField::Scc: {
        const IR::U1 scc = ir.GetScc();
        return IR::U32{ir.Select(scc, ir.Imm32(1u), ir.Imm32(0u))};
    }
    case OperandField::Sdwa:
        Refuse("unhandled SDWA");
    case OperandField::Dpp:
        Refuse("unhandled DPP");
    default:
        break;
    }
    Refuse("Unexpected operand: {}", operand.field);
}

IR::U32 Translator::ReadSrcBits(const InstOperand& operand) {
    IR::U32 value = GetRawSrc(operand);
    // The sign bit is cleared before it is flipped, so both modifiers together give the negated
    // magnitude: 0xC0000000 (-2.0) becomes 0x40000000, then 0xC0000000 again. The reverse order
    // would lose the negation.
    if (operand.abs) value = ir.BitwiseAnd(value, ir.Imm32(0x7FFFFFFFu));
    if (operand.neg) value = ir.BitwiseXor(value, ir.Imm32(0x80000000u));
    return value;
}

IR::F32 Translator::ReadSrcFloat(const InstOperand& operand) {
    IR::F32 value;
    // Registers in range are read directly as floats, which avoids a bit cast. An out-of-range
    // number falls to the last branch, where GetRawSrc refuses it.
    if (operand.field == OperandField::VectorGPR && operand.code < IR::NUM_VECTOR_REGS) {
        value = ir.GetVectorReg<IR::F32>(static_cast<IR::VectorReg>(operand.code));
    } else if (operand.field == OperandField::ScalarGPR && operand.code < IR::NUM_SCALAR_REGS) {
        value = ir.GetScalarReg<IR::F32>(static_cast<IR::ScalarReg>(operand.code));
    } else {
        // SCC must be caught here because GetRawSrc accepts it and returns the integer 1 or 0,
        // which is not the bit pattern of a matching float.
        if (operand.field == OperandField::Scc) Refuse("Unexpected operand: {}", operand.field);
        const IR::U32 bits = GetRawSrc(operand);
        // Constant bits are reinterpreted at translation time so that the result remains an
        // immediate.
        value = bits.IsImmediate() ? ir.Imm32(std::bit_cast<f32>(bits.U32()))
                                   : ir.BitCast<IR::F32, IR::U32>(bits);
    }
    if (operand.abs) value = ir.FPAbs(value);
    if (operand.neg) value = ir.FPNeg(value);
    return value;
}

IR::F32 Translator::GetSrcMix(const InstOperand& operand) {
    IR::F32 value;
    switch (operand.field) {
    case OperandField::ScalarGPR:
    case OperandField::VectorGPR:
    case OperandField::VccLo:
        // `op_sel_hi` chooses a 16-bit reading and `op_sel` then names the half. For 0x3C004000
        // the low half gives 2.0 and the high half 1.0. Without `op_sel_hi` the whole register is
        // one 32-bit float.
        if (operand.op_sel_hi) {
            const IR::U32 bits = GetRawSrc(operand);
            const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Float, bits);
            value = IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
        } else {
            value = ir.BitCast<IR::F32, IR::U32>(GetRawSrc(operand));
        }
        break;
    default: {
        // Constants are taken as full 32-bit floats whatever the half selectors say.
        const std::optional<u32> bits = ConstantBits(operand);
        if (!bits) Refuse("Unexpected operand: {}", operand.field);
        value = ir.Imm32(std::bit_cast<f32>(*bits));
        break;
    }
    }
    // The mix encoding keeps the absolute value in the high negate bit.
    if (operand.neg_hi) value = ir.FPAbs(value);
    if (operand.neg) value = ir.FPNeg(value);
    return value;
}

// Integers pass through unchanged, even with modifiers set. For floats the multiplier comes before
// the clamp: 0.75 with multiplier 2 gives 1.5 and is stored as 1.0, whereas clamping first would
// store 1.5.
IR::U32F32 Translator::ApplyOutputModifiers(const InstOperand& operand, const IR::U32F32& value) {
    if (value.Type() != IR::Type::F32) return value;
    IR::F32 result{value};
    // A NaN multiplier counts as one.
    if (operand.multiplier != 0.0f) result = ir.FPMul(result, ir.Imm32(operand.multiplier));
    if (operand.clamp) {
        result = runtime_info.Dx10Clamp() ? ir.FPSaturate(result)
                                          : ir.FPClamp(result, ir.Imm32(0.0f), ir.Imm32(1.0f));
    }
    return result;
}

void Translator::WriteDst(const InstOperand& operand, const IR::U32F32& value) {
    // The destination kind is checked ahead of the modifiers, so a refused kind emits nothing.
    // EXEC and SCC are not accepted here.
    switch (operand.field) {
    case OperandField::ScalarGPR:
    case OperandField::VectorGPR:
    case OperandField::VccLo:
    case OperandField::VccHi:
    case OperandField::M0:
        break;
    default:
        Refuse("Unknown field {}", operand.field);
    }
    // Most destinations have no modifier: their value is stored as it is.
    const bool modified = operand.multiplier != 0.0f || operand.clamp;
    const IR::U32F32 result = modified ? ApplyOutputModifiers(operand, value) : value;
    // VCC and M0 are written as raw bits, so floats are cast for them. The general registers take
    // the value in its own type, and the cast is emitted only where this is called.
    const auto bits = [&] {
        return result.Type() == IR::Type::F32 ? ir.BitCast<IR::U32, IR::F32>(IR::F32{result})
                                              : IR::U32{result};
    };
    switch (operand.field) {
    case OperandField::ScalarGPR:
        if (operand.code >= IR::NUM_SCALAR_REGS) Refuse("Unknown field {}", operand.field);
        ir.SetScalarReg(static_cast<IR::ScalarReg>(operand.code), result);
        break;
    case OperandField::VectorGPR:
        if (operand.code >= IR::NUM_VECTOR_REGS) Refuse("Unknown field {}", operand.field);
        ir.SetVectorReg(static_cast<IR::VectorReg>(operand.code), result);
        break;
    case OperandField::VccLo:
        ir.SetVccLo(bits());
        break;
    case OperandField::VccHi:
        ir.SetVccHi(bits());
        break;
    // The first switch has let only five kinds through, so what remains here is M0.
    default:
        ir.SetM0(bits());
        break;
    }
}

void Translator::SetDst64(const InstOperand& operand, const U64F64& value) {
    // The pair is checked before anything is emitted.
    IR::ScalarReg sreg{};
    IR::VectorReg vreg{};
    switch (operand.field) {
    case OperandField::ScalarGPR:
        sreg = ScalarPair(operand);
        break;
    case OperandField::VectorGPR:
        vreg = VectorPair(operand);
        break;
    case OperandField::VccLo:
    case OperandField::ExecLo:
        break;
    default:
        Refuse("Unexpected operand: {}", operand.field);
    }
    U64F64 result = value;
    const bool is_double = value.Type() == IR::Type::F64;
    // Only doubles take the multiplier and clamp, in that order; a 64-bit integer is split as it
    // stands.
    if (is_double) {
        IR::F64 number{result};
        if (operand.multiplier != 0.0f) {
            number = ir.FPMul(number, ir.Imm64(static_cast<f64>(operand.multiplier)));
        }
        if (operand.clamp) {
            number = runtime_info.Dx10Clamp() ? ir.FPSaturate(number)
                                              : ir.FPClamp(number, ir.Imm64(0.0), ir.Imm64(1.0));
        }
        result = number;
    }
    // Writing EXEC reverses the ballot used to read it: the 64-bit mask is turned back into the
    // current invocation's own bit. A double contributes its raw bits.
    if (operand.field == OperandField::ExecLo) {
        const IR::U64 mask =
            is_double ? ir.PackUint2x32(ir.UnpackDouble2x32(IR::F64{result})) : IR::U64{result};
        ir.SetExec(ir.InverseBallot(mask));
        return;
    }
    // The double 1.0 splits into low word 0 and high word 0x3FF00000; for a destination of s4
    // these go to s4 and s5.
    const IR::Value halves =
        is_double ? ir.UnpackDouble2x32(IR::F64{result}) : ir.UnpackUint2x32(IR::U64{result});
    const IR::U32 lo{ir.CompositeExtract(halves, 0)};
    const IR::U32 hi{ir.CompositeExtract(halves, 1)};
    switch (operand.field) {
    case OperandField::ScalarGPR:
        ir.SetScalarReg(sreg + 1, hi);
        ir.SetScalarReg(sreg, lo);
        break;
    case OperandField::VectorGPR:
        ir.SetVectorReg(vreg + 1, hi);
        ir.SetVectorReg(vreg, lo);
        break;
    // EXEC has returned already and other kinds were refused, so only VCC arrives here, and both
    // halves are set in one call.
    default:
        ir.SetVcc(lo, hi);
        break;
    }
}

IR::ScalarReg Translator::ScalarPair(const InstOperand& operand) const {
    // The limit is one below the register count because the pair also uses the next register, so
    // the last register cannot start one. Comparing this way avoids adding to `code`, which could
    // wrap. Odd numbers are accepted.
    if (operand.code >= IR::NUM_SCALAR_REGS - 1) Refuse("Overflow on register arithmetic");
    return static_cast<IR::ScalarReg>(operand.code);
}

IR::VectorReg Translator::VectorPair(const InstOperand& operand) const {
    // The vector file follows the same rule: both `code` and `code` + 1 must exist.
    if (operand.code >= IR::NUM_VECTOR_REGS - 1) Refuse("Overflow on register arithmetic");
    return static_cast<IR::VectorReg>(operand.code);
}

} // namespace Shader::Gcn
