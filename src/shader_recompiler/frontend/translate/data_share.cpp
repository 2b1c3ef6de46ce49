// The data share: loads, stores and atomics of the workgroup's shared memory
// and the global data share, swizzles and the append counters. A fragment
// shader's shared memory is private to it, so its accesses become moves
// through spare vector registers.
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// For single accesses these bits are one unscaled byte offset; the paired forms split the same
// bits into two 8-bit offsets.
u32 Offset16(const GcnInst& inst) {
    return static_cast<u32>(inst.control & 0xFFFF);
}

bool IsGds(const GcnInst& inst) {
    return ((inst.control >> 17) & 1) != 0;
}

} // namespace

// Maps each opcode to a shared emitter. The flags after the width are pair and stride64 for
// DS_WRITE, signed, pair and stride64 for DS_READ, and whether the old value is wanted for
// DS_CMPST and DS_OP. Opcodes not listed are logged as missing.
void Translator::EmitDataShare(const GcnInst& inst) {
    using enum Opcode;
    switch (inst.opcode) {
    case DS_WRITE_B32:
        return DS_WRITE(32, false, false, inst);
    case DS_WRITE_B16:
        return DS_WRITE(16, false, false, inst);
    case DS_WRITE_B64:
        return DS_WRITE(64, false, false, inst);
    case DS_WRITE2_B32:
        return DS_WRITE(32, true, false, inst);
    case DS_WRITE2_B64:
        return DS_WRITE(64, true, false, inst);
    case DS_WRITE2ST64_B32:
        return DS_WRITE(32, true, true, inst);
    case DS_WRITE2ST64_B64:
        return DS_WRITE(64, true, true, inst);
    case DS_READ_B32:
        return DS_READ(32, false, false, false, inst);
    case DS_READ_U16:
        return DS_READ(16, false, false, false, inst);
    case DS_READ_B64:
        return DS_READ(64, false, false, false, inst);
    case DS_READ2_B32:
        return DS_READ(32, false, true, false, inst);
    case DS_READ2_B64:
        return DS_READ(64, false, true, false, inst);
    case DS_READ2ST64_B32:
        return DS_READ(32, false, true, true, inst);
    case DS_READ2ST64_B64:
        return DS_READ(64, false, true, true, inst);
    case DS_CMPST_B32:
        return DS_CMPST(32, false, inst);
    case DS_CMPST_B64:
        return DS_CMPST(64, false, inst);
    case DS_CMPST_RTN_B32:
        return DS_CMPST(32, true, inst);
    case DS_CMPST_RTN_B64:
        return DS_CMPST(64, true, inst);
    case DS_ADD_U32:
        return DS_OP<IR::U32>(AtomicOp::Add, false, inst);
    case DS_SUB_U32:
        return DS_OP<IR::U32>(AtomicOp::Sub, false, inst);
    case DS_INC_U32:
        return DS_OP<IR::U32>(AtomicOp::Inc, false, inst);
    case DS_DEC_U32:
        return DS_OP<IR::U32>(AtomicOp::Dec, false, inst);
    case DS_MIN_I32:
        return DS_OP<IR::U32>(AtomicOp::Smin, false, inst);
    case DS_MAX_I32:
        return DS_OP<IR::U32>(AtomicOp::Smax, false, inst);
    case DS_MIN_U32:
        return DS_OP<IR::U32>(AtomicOp::Umin, false, inst);
    case DS_MAX_U32:
        return DS_OP<IR::U32>(AtomicOp::Umax, false, inst);
    case DS_AND_B32:
        return DS_OP<IR::U32>(AtomicOp::And, false, inst);
    case DS_OR_B32:
        return DS_OP<IR::U32>(AtomicOp::Or, false, inst);
    case DS_XOR_B32:
        return DS_OP<IR::U32>(AtomicOp::Xor, false, inst);
    case DS_ADD_U64:
        return DS_OP<IR::U64>(AtomicOp::Add, false, inst);
    case DS_ADD_RTN_U32:
        return DS_OP<IR::U32>(AtomicOp::Add, true, inst);
    case DS_SUB_RTN_U32:
        return DS_OP<IR::U32>(AtomicOp::Sub, true, inst);
    case DS_MIN_RTN_U32:
        return DS_OP<IR::U32>(AtomicOp::Umin, true, inst);
    case DS_MAX_RTN_U32:
        return DS_OP<IR::U32>(AtomicOp::Umax, true, inst);
    case DS_AND_RTN_B32:
        return DS_OP<IR::U32>(AtomicOp::And, true, inst);
    case DS_OR_RTN_B32:
        return DS_OP<IR::U32>(AtomicOp::Or, true, inst);
    case DS_XOR_RTN_B32:
        return DS_OP<IR::U32>(AtomicOp::Xor, true, inst);
    case DS_SWIZZLE_B32:
        // The qualified name is needed here and below: `using enum Opcode` brings in enumerators
        // with the same names, which would hide the member functions.
        return Translator::DS_SWIZZLE_B32(inst);
    case DS_APPEND:
        return Translator::DS_APPEND(false, inst);
    case DS_CONSUME:
        return Translator::DS_APPEND(true, inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Turns the constant offset of a fragment shader access into a spare vector register. Only single
// 32-bit accesses at multiples of 256 are accepted: 0x100 passes, while 0x104, any pair and any
// other width raise an error. DS_WRITE and DS_READ both come through here, so a store and a load
// look up their slot in the same way.
u32 Translator::FragmentScratchSlot(int bit_size, bool is_pair, const GcnInst& inst) {
    const u32 offset = Offset16(inst);
    if (bit_size != 32 || is_pair || (offset & 0xFF) != 0) {
        Refuse("Unexpected shared memory offset alignment: {}", offset);
    }
    return GetScratchVgpr(offset);
}

// Operand 0 is the address, operand 1 the value and operand 2 the second value of a pair. In a
// fragment shader the address operand is not read; the offset alone selects the register.
void Translator::DS_WRITE(int bit_size, bool is_pair, bool stride64, const GcnInst& inst) {
    const u32 data0 = inst.src[1].code;
    if (info.stage == HwStage::Fs) {
        const u32 reg = FragmentScratchSlot(bit_size, is_pair, inst);
        const IR::VectorReg source = VectorRange(data0, 1);
        ir.SetVectorReg(static_cast<IR::VectorReg>(reg), ir.GetVectorReg(source));
        return;
    }
    const IR::U32 address = ir.GetVectorReg(VectorRange(inst.src[0].code, 1));
    const u32 width = bit_size == 64 ? 2 : 1;
    // Builds one value to store from the registers starting at `first`. A 64-bit value takes two
    // consecutive registers, the low half in the first; a 16-bit one keeps the low bits of its
    // register.
    const auto data = [&](u32 first) -> IR::Value {
        const IR::VectorReg reg = VectorRange(first, width);
        if (bit_size == 64) {
            return ir.PackUint2x32(
                ir.CompositeConstruct(ir.GetVectorReg(reg), ir.GetVectorReg(reg + 1)));
        }
        if (bit_size == 16) return ir.UConvert(16, ir.GetVectorReg(reg));
        return ir.GetVectorReg(reg);
    };
    const bool gds = IsGds(inst);
    if (!is_pair) {
        const IR::Value value = data(data0);
        ir.WriteShared(bit_size, value, IR::U32{ir.IAdd(address, ir.Imm32(Offset16(inst)))}, gds);
        return;
    }
    // Pair offsets count elements, or blocks of 64 elements with stride64, and are shifted into
    // bytes. An offset of 3 gives 3 << 2 = 12 bytes for 32-bit elements, 3 << 3 = 24 for 64-bit
    // ones, and 3 << 8 = 768 for 32-bit ones with stride64.
    const u32 shift = (bit_size == 64 ? 3 : 2) + (stride64 ? 6 : 0);
    const u32 offset0 = static_cast<u32>(inst.control & 0xFF) << shift;
    const u32 offset1 = static_cast<u32>((inst.control >> 8) & 0xFF) << shift;
    const IR::Value first = data(data0);
    const IR::Value second = data(inst.src[2].code);
    ir.WriteShared(bit_size, first, IR::U32{ir.IAdd(address, ir.Imm32(offset0))}, gds);
    ir.WriteShared(bit_size, second, IR::U32{ir.IAdd(address, ir.Imm32(offset1))}, gds);
}

// Works in three steps: compute the addresses, load the values, then write the registers. The
// destination may overlap the address register, so the address is fetched before any register is
// written.
void Translator::DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64,
                         const GcnInst& inst) {
    const u32 dst = inst.dst[0].code;
    if (info.stage == HwStage::Fs) {
        const u32 reg = FragmentScratchSlot(bit_size, is_pair, inst);
        ir.SetVectorReg(VectorRange(dst, 1), ir.GetVectorReg(static_cast<IR::VectorReg>(reg)));
        return;
    }
    const u32 per_value = bit_size == 64 ? 2 : 1;
    // A 64-bit pair fills four consecutive registers: with destination 4, the first value lands in
    // 4 and 5 and the second in 6 and 7.
    const IR::VectorReg out = VectorRange(dst, per_value * (is_pair ? 2 : 1));
    const IR::U32 address = ir.GetVectorReg(VectorRange(inst.src[0].code, 1));
    const bool gds = IsGds(inst);
    IR::U32 addresses[2];
    u32 count = 1;
    if (is_pair) {
        const u32 shift = (bit_size == 64 ? 3 : 2) + (stride64 ? 6 : 0);
        addresses[0] = ir.IAdd(address, ir.Imm32(static_cast<u32>(inst.control & 0xFF) << shift));
        addresses[1] =
            ir.IAdd(address, ir.Imm32(static_cast<u32>((inst.control >> 8) & 0xFF) << shift));
        count = 2;
    } else {
        addresses[0] = ir.IAdd(address, ir.Imm32(Offset16(inst)));
    }
    IR::Value values[2];
    for (u32 i = 0; i < count; ++i) {
        values[i] = ir.LoadShared(bit_size, is_signed, addresses[i], gds);
    }
    for (u32 i = 0; i < count; ++i) {
        const int reg = static_cast<int>(i * per_value);
        if (bit_size == 64) {
            const IR::Value halves = ir.UnpackUint2x32(IR::U64{values[i]});
            ir.SetVectorReg(out + reg, IR::U32{ir.CompositeExtract(halves, 0)});
            ir.SetVectorReg(out + reg + 1, IR::U32{ir.CompositeExtract(halves, 1)});
        } else if (bit_size == 16) {
            // Vector registers hold 32 bits, so the value is widened with zeros, which suits the
            // unsigned 16-bit read that EmitDataShare issues.
            ir.SetVectorReg(out + reg, IR::U32{ir.UConvert(32, IR::U16{values[i]})});
        } else {
            ir.SetVectorReg(out + reg, IR::U32{values[i]});
        }
    }
}

// Operand 1 is the value to compare with and operand 2 the one to store. The exchange is emitted
// whether or not the old value is wanted; without `returns` the destination is left alone.
void Translator::DS_CMPST(int bit_size, bool returns, const GcnInst& inst) {
    const IR::U32 address{ir.IAdd(GetSrc(inst.src[0]), ir.Imm32(Offset16(inst)))};
    const bool gds = IsGds(inst);
    if (bit_size == 64) {
        const IR::U64 compare = GetSrc64(inst.src[1]);
        const IR::U64 value = GetSrc64(inst.src[2]);
        // The IR call takes the new value before the comparand, the reverse of the instruction's
        // operand order.
        const IR::U64 old{ir.SharedAtomicCmpSwap(address, value, compare, gds)};
        if (returns) SetDst64(inst.dst[0], old);
        return;
    }
    const IR::U32 compare = GetSrc(inst.src[1]);
    const IR::U32 value = GetSrc(inst.src[2]);
    const IR::U32 old{ir.SharedAtomicCmpSwap(address, value, compare, gds)};
    if (returns) SetDst(inst.dst[0], old);
}

// T sets the width of the data operand and the result, while signedness comes from the operation:
// Smin and Umin share one IR call and differ in the flag passed to it. Inc and Dec are emitted as
// 32-bit whatever T is, so they may only be used with IR::U32, as EmitDataShare does.
template <typename T> void Translator::DS_OP(AtomicOp op, bool returns, const GcnInst& inst) {
    const IR::U32 address{ir.IAdd(GetSrc(inst.src[0]), ir.Imm32(Offset16(inst)))};
    const bool gds = IsGds(inst);
    // A lambda, so that the operand read is emitted only by the cases that use it.
    const auto data = [&]() -> T {
        if constexpr (std::is_same_v<T, IR::U64>) {
            return GetSrc64(inst.src[1]);
        } else {
            return GetSrc(inst.src[1]);
        }
    };
    IR::Value result;
    switch (op) {
    case AtomicOp::Add:
        result = ir.SharedAtomicIAdd(address, data(), gds);
        break;
    case AtomicOp::Sub:
        result = ir.SharedAtomicISub(address, data(), gds);
        break;
    case AtomicOp::Smin:
    case AtomicOp::Umin:
        result = ir.SharedAtomicIMin(address, data(), op == AtomicOp::Smin, gds);
        break;
    case AtomicOp::Smax:
    case AtomicOp::Umax:
        result = ir.SharedAtomicIMax(address, data(), op == AtomicOp::Smax, gds);
        break;
    case AtomicOp::And:
        result = ir.SharedAtomicAnd(address, data(), gds);
        break;
    case AtomicOp::Or:
        result = ir.SharedAtomicOr(address, data(), gds);
        break;
    case AtomicOp::Xor:
        result = ir.SharedAtomicXor(address, data(), gds);
        break;
    // No wrap limit: memory steps by one and the data operand is not read.
    case AtomicOp::Inc:
        result = ir.SharedAtomicInc<IR::U32>(address, gds);
        break;
    case AtomicOp::Dec:
        result = ir.SharedAtomicDec<IR::U32>(address, gds);
        break;
    default:
        // EmitDataShare passes only the operations handled above; a new one needs its own case
        // here.
        UNREACHABLE();
    }
    if (!returns) return;
    if constexpr (std::is_same_v<T, IR::U64>) {
        SetDst64(inst.dst[0], IR::U64{result});
    } else {
        SetDst(inst.dst[0], IR::U32{result});
    }
}

// The template's body is visible only in this source file, so both widths are instantiated here
// for use from elsewhere.
template void Translator::DS_OP<IR::U32>(AtomicOp, bool, const GcnInst&);
template void Translator::DS_OP<IR::U64>(AtomicOp, bool, const GcnInst&);

// Each lane receives the value of another lane, chosen by the constant pattern. Bit 15 selects
// between four 2-bit selectors applied within each quad and three 5-bit masks applied to the lane
// number within each group of 32.
void Translator::DS_SWIZZLE_B32(const GcnInst& inst) {
    const u32 pattern = Offset16(inst);
    // The swizzled value travels in the address field.
    const IR::U32 data = GetSrc(inst.src[0]);
    IR::U32 result;
    if ((pattern & 0x8000) != 0) {
        const u32 lanes = pattern & 0xFF;
        // In these four patterns all selectors are equal, so the whole quad reads one lane: 0x55
        // is 1 four times and broadcasts lane 1.
        if (lanes == 0x00 || lanes == 0x55 || lanes == 0xAA || lanes == 0xFF) {
            result = ir.QuadBroadcast(data, ir.Imm32(lanes & 3));
        } else {
            const IR::U32 lane = ir.LaneId();
            const IR::U32 in_quad{ir.BitwiseAnd(lane, ir.Imm32(3u))};
            const IR::U32 quad{ir.BitwiseAnd(lane, ir.Imm32(~3u))};
            // Extracts the 2-bit selector at twice the lane's position in its quad. With 0xB1 the
            // selectors for positions 0 to 3 are 1, 0, 3 and 2, so lane 6, at position 2 of the
            // quad starting at 4, reads lane 7.
            const IR::U32 select = ir.BitFieldExtract(
                ir.Imm32(lanes), IR::U32{ir.ShiftLeftLogical(in_quad, ir.Imm32(1u))}, ir.Imm32(2u));
            result = ir.Shuffle(data, IR::U32{ir.BitwiseOr(quad, select)});
        }
    } else {
        const u32 and_mask = pattern & 0x1F;
        const u32 or_mask = (pattern >> 5) & 0x1F;
        const u32 xor_mask = (pattern >> 10) & 0x1F;
        // With every bit kept and none forced on, only the exclusive or remains, which has its own
        // IR operation. Pattern 0x041F splits into 31, 0 and 1 and swaps neighbouring lanes.
        if (and_mask == 31 && or_mask == 0) {
            result = ir.ShuffleXor(data, ir.Imm32(xor_mask));
        } else {
            const IR::U32 lane = ir.LaneId();
            // The and mask is at most 31, so the result stays within 0 to 31 and the group's base
            // can be combined with it by an or. Pattern 0x001E on lane 37 gives 37 & 30 = 4, and
            // with the base 32 it reads lane 36.
            const IR::U32 in_group{ir.BitwiseXor(
                ir.BitwiseOr(ir.BitwiseAnd(lane, ir.Imm32(and_mask)), ir.Imm32(or_mask)),
                ir.Imm32(xor_mask))};
            const IR::U32 group{ir.BitwiseAnd(lane, ir.Imm32(~31u))};
            result = ir.Shuffle(data, IR::U32{ir.BitwiseOr(group, in_group)});
        }
    }
    SetDst(inst.dst[0], result);
}

// Finds the counter from the upper half of M0, taken as a byte base, plus the instruction's
// offset. The sum is divided by four to index 32-bit counters: a base of 16 and an offset of 4
// give byte 20, which is counter 5.
void Translator::DS_APPEND(bool consume, const GcnInst& inst) {
    const IR::U32 base = ir.BitFieldExtract(ir.GetM0(), ir.Imm32(16u), ir.Imm32(16u));
    const IR::U32 counter{
        ir.ShiftRightLogical(IR::U32{ir.IAdd(base, ir.Imm32(Offset16(inst)))}, ir.Imm32(2u))};
    SetDst(inst.dst[0], consume ? ir.DataConsume(counter) : ir.DataAppend(counter));
}

} // namespace Shader::Gcn
