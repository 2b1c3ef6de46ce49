// Buffer loads, stores and atomics. The IR instruction keeps the raw V#
// dwords and the raw address parts; the passes bind the V# and compute the
// address. A dword load through a 64-bit address in vector registers
// becomes per-lane constant reads instead.
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Fields decoded from the control word of a buffer instruction. The offset has 12 bits, so it
// ranges from 0 to 4095 bytes. The slc bit lies at position 54, so the control word has to be
// tested in its full 64-bit width.
struct BufferFields {
    explicit BufferFields(const GcnInst& inst)
        : offset{static_cast<u32>(inst.control & 0xFFF)}, offen{Bit(inst, 12)},
          idxen{Bit(inst, 13)}, glc{Bit(inst, 14)}, addr64{Bit(inst, 15)}, slc{Bit(inst, 54)} {}

    static bool Bit(const GcnInst& inst, u32 bit) { return ((inst.control >> bit) & 1) != 0; }

    u32 offset;
    bool offen;
    bool idxen;
    bool glc;
    bool addr64;
    bool slc;
};

// ReadConst's mark of a per-lane read from a 64-bit address.
constexpr u64 PerLaneReadFlag = u64{1} << 17;

} // namespace

// Turns each opcode into the parameters of a shared load, store or atomic handler. For loads these
// are the dword count, typed, format, the width in bits and sign extension; stores take the same
// without the last.
void Translator::EmitVectorMemory(const GcnInst& inst) {
    using enum Opcode;
    switch (inst.opcode) {
    case BUFFER_LOAD_FORMAT_X:
    case BUFFER_LOAD_FORMAT_XY:
    case BUFFER_LOAD_FORMAT_XYZ:
    case BUFFER_LOAD_FORMAT_XYZW:
        // The component count comes from the distance to the X opcode: XYZ lies 2 past X, so the
        // count is 3. This holds only while the four enumerators stay consecutive and in this
        // order, as in the three similar groups below.
        return BUFFER_LOAD(static_cast<u32>(inst.opcode) - static_cast<u32>(BUFFER_LOAD_FORMAT_X) +
                               1,
                           false, true, 32, false, inst);
    case TBUFFER_LOAD_FORMAT_X:
    case TBUFFER_LOAD_FORMAT_XY:
    case TBUFFER_LOAD_FORMAT_XYZ:
    case TBUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(static_cast<u32>(inst.opcode) - static_cast<u32>(TBUFFER_LOAD_FORMAT_X) +
                               1,
                           true, false, 32, false, inst);
    case BUFFER_LOAD_DWORD:
        return BUFFER_LOAD(1, false, false, 32, false, inst);
    case BUFFER_LOAD_DWORDX2:
        return BUFFER_LOAD(2, false, false, 32, false, inst);
    case BUFFER_LOAD_DWORDX3:
        return BUFFER_LOAD(3, false, false, 32, false, inst);
    case BUFFER_LOAD_DWORDX4:
        return BUFFER_LOAD(4, false, false, 32, false, inst);
    case BUFFER_LOAD_UBYTE:
        return BUFFER_LOAD(1, false, false, 8, false, inst);
    case BUFFER_LOAD_SBYTE:
        // A signed narrow load differs from the unsigned one only in how the value is widened to
        // 32 bits.
        return BUFFER_LOAD(1, false, false, 8, true, inst);
    case BUFFER_LOAD_USHORT:
        return BUFFER_LOAD(1, false, false, 16, false, inst);
    case BUFFER_LOAD_SSHORT:
        return BUFFER_LOAD(1, false, false, 16, true, inst);
    case BUFFER_STORE_FORMAT_X:
    case BUFFER_STORE_FORMAT_XY:
    case BUFFER_STORE_FORMAT_XYZ:
    case BUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(static_cast<u32>(inst.opcode) -
                                static_cast<u32>(BUFFER_STORE_FORMAT_X) + 1,
                            false, true, 32, inst);
    case TBUFFER_STORE_FORMAT_X:
    case TBUFFER_STORE_FORMAT_XY:
    case TBUFFER_STORE_FORMAT_XYZ:
    case TBUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(static_cast<u32>(inst.opcode) -
                                static_cast<u32>(TBUFFER_STORE_FORMAT_X) + 1,
                            true, false, 32, inst);
    case BUFFER_STORE_DWORD:
        return BUFFER_STORE(1, false, false, 32, inst);
    case BUFFER_STORE_DWORDX2:
        return BUFFER_STORE(2, false, false, 32, inst);
    case BUFFER_STORE_DWORDX3:
        return BUFFER_STORE(3, false, false, 32, inst);
    case BUFFER_STORE_DWORDX4:
        return BUFFER_STORE(4, false, false, 32, inst);
    case BUFFER_STORE_BYTE:
        return BUFFER_STORE(1, false, false, 8, inst);
    case BUFFER_STORE_SHORT:
        return BUFFER_STORE(1, false, false, 16, inst);
    case BUFFER_ATOMIC_SWAP:
        // The template argument sets how the data registers are read: U32 and F32 take one
        // register per value, U64 joins two.
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Swap, inst);
    case BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::CmpSwap, inst);
    case BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Add, inst);
    case BUFFER_ATOMIC_SMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smin, inst);
    case BUFFER_ATOMIC_UMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umin, inst);
    case BUFFER_ATOMIC_SMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smax, inst);
    case BUFFER_ATOMIC_UMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umax, inst);
    case BUFFER_ATOMIC_AND:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::And, inst);
    case BUFFER_ATOMIC_OR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Or, inst);
    case BUFFER_ATOMIC_XOR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Xor, inst);
    case BUFFER_ATOMIC_INC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Inc, inst);
    case BUFFER_ATOMIC_DEC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Dec, inst);
    case BUFFER_ATOMIC_SMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smin, inst);
    case BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umin, inst);
    case BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smax, inst);
    case BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umax, inst);
    case BUFFER_ATOMIC_FCMPSWAP:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::FCmpSwap, inst);
    case BUFFER_ATOMIC_FMIN:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmin, inst);
    case BUFFER_ATOMIC_FMAX:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmax, inst);
    default:
        // Image instructions have no cases above, so they arrive here and are told apart by their
        // encoding. They must be passed on before the opcode is logged as missing.
        if (inst.encoding == InstEncoding::MIMG) return EmitImageInstruction(inst);
        return LogMissingOpcode(inst);
    }
}

// Collects the three address parts without adding them up: index, vector offset and scalar offset.
// The constant offset of the instruction is not among them; BufferInfo carries it.
IR::Value Translator::BufferAddress(const GcnInst& inst) {
    const BufferFields fields{inst};
    const u32 vaddr = inst.src[0].code;
    // Only enabled parts occupy registers, so the range is zero, one or two long.
    const IR::VectorReg first = VectorRange(vaddr, (fields.idxen ? 1 : 0) + (fields.offen ? 1 : 0));
    const IR::U32 index = fields.idxen ? ir.GetVectorReg(first) : ir.Imm32(0u);
    // The index comes first when both parts are present, which puts the offset in the second
    // register. With offen alone, the offset is in the first.
    const IR::U32 voffset =
        fields.offen ? ir.GetVectorReg(first + (fields.idxen ? 1 : 0)) : ir.Imm32(0u);
    const IR::U32 soffset = GetSrc(inst.src[3]);
    return ir.CompositeConstruct(index, voffset, soffset);
}

// Reads the four dwords of the V# unchanged from consecutive scalar registers.
IR::Value Translator::BufferHandle(const GcnInst& inst) {
    const IR::ScalarReg base = ScalarRange(inst.src[2].code, 4);
    return ir.CompositeConstruct(ir.GetScalarReg(base), ir.GetScalarReg(base + 1),
                                 ir.GetScalarReg(base + 2), ir.GetScalarReg(base + 3));
}

// Gathers what the passes need besides the operands: which address parts are enabled, the constant
// offset, the coherence bits and the formats. The enable flags matter because BufferAddress puts
// an immediate zero in place of a disabled part.
IR::BufferInstInfo Translator::BufferInfo(const GcnInst& inst, bool is_typed) const {
    const BufferFields fields{inst};
    IR::BufferInstInfo buffer_info{};
    buffer_info.index_enable = fields.idxen;
    buffer_info.voffset_enable = fields.offen;
    buffer_info.inst_offset = fields.offset;
    buffer_info.system_coherent = fields.slc;
    buffer_info.globally_coherent = fields.glc;
    buffer_info.typed = is_typed;
    // Only this encoding has format fields in its control word. For other encodings these bits are
    // not formats, so the two fields keep their zero.
    if (inst.encoding == InstEncoding::MTBUF) {
        buffer_info.inst_data_fmt = (inst.control >> 19) & 0xF;
        buffer_info.inst_num_fmt = (inst.control >> 23) & 0x7;
    }
    // Only the low 16 bits of the program counter are kept.
    buffer_info.inst_pc = pc & 0xFFFF;
    return buffer_info;
}

// Loads by one of three routes: per-lane constant reads for a 64-bit address, a format load giving
// floats, or a raw load of 8, 16 or 32 bits. The data registers are named by src[1], although a
// load writes them.
void Translator::BUFFER_LOAD(u32 num_dwords, bool is_typed, bool is_format, int width,
                             bool is_signed, const GcnInst& inst) {
    const BufferFields fields{inst};
    // Only an unformatted 32-bit load can be rebuilt from dword constant reads; narrow and
    // formatted loads can't take the 64-bit route.
    const bool is_plain_dword = !is_typed && !is_format && width == 32;
    const IR::VectorReg vdata = VectorRange(inst.src[1].code, num_dwords);
    if (fields.addr64 && !is_plain_dword) {
        // The buffer path would ignore the 64-bit address.
        return LogMissingOpcode(inst);
    }
    // The no_addr64 option turns this route off. The block ends in a return, so none of the buffer
    // address or V# code below runs for it.
    if (fields.addr64 && !info.Options().no_addr64) {
        // The two address registers hold the low and the high dword of the address.
        const IR::VectorReg vaddr = VectorRange(inst.src[0].code, 2);
        const IR::Value address =
            ir.CompositeConstruct(ir.GetVectorReg(vaddr), ir.GetVectorReg(vaddr + 1));
        const InstOperand& soffset = inst.src[3];
        // ReadConst counts in dwords, so byte offsets are divided by four: an offset of 20 becomes
        // index 5.
        IR::U32 index = ir.Imm32(fields.offset >> 2);
        // A constant zero is skipped so that the index stays an immediate and the loop below can
        // work out each position at translation time.
        if (soffset.field != OperandField::ConstZero) {
            index = ir.IAdd(index, ir.ShiftRightLogical(GetSrc(soffset), ir.Imm32(2u)));
        }
        for (u32 i = 0; i < num_dwords; ++i) {
            // With offset 20, no scalar offset and three dwords, the reads use the immediates 5, 6
            // and 7. With a scalar offset in a register, an addition is emitted for each dword
            // instead.
            const IR::U32 at = index.IsImmediate() ? ir.Imm32(index.U32() + i)
                                                   : IR::U32{ir.IAdd(index, ir.Imm32(i))};
            const IR::U32 value = ir.ReadConst(address, at);
            // The flag is set on the instruction behind the value, so it has to be applied to each
            // read separately.
            value.Inst()->SetFlags(PerLaneReadFlag);
            ir.SetVectorReg(vdata + static_cast<int>(i), value);
        }
        return;
    }
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    // Typed and format loads both count as typed here, but only the MTBUF encoding brings formats
    // of its own.
    const IR::BufferInstInfo buffer_info = BufferInfo(inst, is_typed || is_format);
    if (is_typed || is_format) {
        // The result is a composite even for one component, so each component is extracted, and it
        // is stored as a float.
        const IR::Value value = ir.LoadBufferFormat(handle, address, buffer_info);
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(vdata + static_cast<int>(i), IR::F32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    switch (width) {
    case 32: {
        const IR::Value value =
            ir.LoadBufferU32(static_cast<int>(num_dwords), handle, address, buffer_info);
        // A single dword comes back as a plain value, not a composite, so there is nothing to
        // extract from.
        if (num_dwords == 1) {
            ir.SetVectorReg(vdata, IR::U32{value});
            return;
        }
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(vdata + static_cast<int>(i), IR::U32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    case 16:
    case 8: {
        // Narrow loads produce a 16-bit or 8-bit value that must be widened before it fits a
        // 32-bit vector register.
        const IR::UAny value = width == 16
                                   ? IR::UAny{ir.LoadBufferU16(handle, address, buffer_info)}
                                   : IR::UAny{ir.LoadBufferU8(handle, address, buffer_info)};
        // The byte 0xFF becomes 0xFFFFFFFF when signed and 0x000000FF when unsigned. The
        // dispatcher asks for one value with these widths, so one register is written.
        ir.SetVectorReg(vdata,
                        IR::U32{is_signed ? ir.SConvert(32, value) : ir.UConvert(32, value)});
        return;
    }
    default:
        // The dispatcher passes only the widths 8, 16 and 32.
        UNREACHABLE();
    }
}

// Stores formatted components or raw data, mirroring BUFFER_LOAD but without a route for 64-bit
// addresses.
void Translator::BUFFER_STORE(u32 num_dwords, bool is_typed, bool is_format, int width,
                              const GcnInst& inst) {
    // This comes before any register is read, so a refused store emits nothing.
    if (BufferFields{inst}.addr64) return LogMissingOpcode(inst);
    const IR::VectorReg vdata = VectorRange(inst.src[1].code, num_dwords);
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    const IR::BufferInstInfo buffer_info = BufferInfo(inst, is_typed || is_format);
    if (is_typed || is_format) {
        IR::Value components[4];
        // A format store takes four components each time. The ones the opcode doesn't supply
        // become 0.0, so an XY store passes (x, y, 0, 0), and registers past num_dwords are not
        // read.
        for (u32 i = 0; i < 4; ++i) {
            components[i] = i < num_dwords
                                ? IR::Value{ir.GetVectorReg<IR::F32>(vdata + static_cast<int>(i))}
                                : IR::Value{ir.Imm32(0.0f)};
        }
        const IR::Value value =
            ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
        return ir.StoreBufferFormat(handle, address, value, buffer_info);
    }
    IR::Value components[4];
    // Raw data is read as integers, so the bits reach the buffer without a float conversion.
    for (u32 i = 0; i < num_dwords; ++i) {
        components[i] = ir.GetVectorReg(vdata + static_cast<int>(i));
    }
    // A single dword stays a plain value, matching what the raw load returns. The narrow stores
    // below depend on this, as they convert the value to U32.
    const IR::Value value =
        num_dwords == 1 ? components[0] : ir.CompositeConstruct(std::span{components, num_dwords});
    switch (width) {
    case 32:
        return ir.StoreBufferU32(static_cast<int>(num_dwords), handle, address, value, buffer_info);
    case 16:
        // The conversion keeps the low bits only: 0x12345 is stored as 0x2345. The byte store
        // below keeps the low eight bits in the same way.
        return ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, IR::U32{value})},
                                 buffer_info);
    case 8:
        return ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, IR::U32{value})},
                                buffer_info);
    default:
        UNREACHABLE();
    }
}

// Emits one buffer atomic whose operand type is T. The data registers are both source and, with
// glc, destination, so the operand is read before the operation is emitted.
template <typename T> void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    constexpr bool is_wide = std::is_same_v<T, IR::U64>;
    const BufferFields fields{inst};
    // A 64-bit result has no register pair written here, and the buffer
    // path would ignore a 64-bit address.
    if (fields.addr64 || (is_wide && fields.glc)) return LogMissingOpcode(inst);
    const bool has_comparand = op == AtomicOp::CmpSwap || op == AtomicOp::FCmpSwap;
    // Two registers are needed either for the halves of a 64-bit value or for a value and its
    // comparand. The dispatcher never combines the two cases, which would take four.
    const IR::VectorReg vdata = VectorRange(inst.src[1].code, is_wide || has_comparand ? 2 : 1);
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    const IR::BufferInstInfo buffer_info = BufferInfo(inst, false);
    IR::Value value;
    if constexpr (is_wide) {
        // The first register supplies the low dword and the second the high dword.
        value = ir.PackUint2x32(
            ir.CompositeConstruct(ir.GetVectorReg(vdata), ir.GetVectorReg(vdata + 1)));
    } else if constexpr (std::is_same_v<T, IR::F32>) {
        value = ir.GetVectorReg<IR::F32>(vdata);
    } else {
        value = ir.GetVectorReg(vdata);
    }
    // A lambda, so the second register is read only by the compare-and-swap cases, for which the
    // range above covers two registers. It is read with the same type as the value.
    const auto comparand = [&]() -> IR::Value {
        if constexpr (std::is_same_v<T, IR::F32>) return ir.GetVectorReg<IR::F32>(vdata + 1);
        return ir.GetVectorReg(vdata + 1);
    };
    IR::Value result;
    switch (op) {
    case AtomicOp::Swap:
        result = ir.BufferAtomicSwap(handle, address, value, buffer_info);
        break;
    case AtomicOp::CmpSwap:
        result = ir.BufferAtomicCmpSwap(handle, address, value, comparand(), buffer_info);
        break;
    case AtomicOp::Add:
        result = ir.BufferAtomicIAdd(handle, address, value, buffer_info);
        break;
    case AtomicOp::Smin:
    case AtomicOp::Umin:
        // Signed and unsigned forms share one IR operation, and the boolean is true for the signed
        // one. The 64-bit forms come through here as well, with the packed value.
        result = ir.BufferAtomicIMin(handle, address, value, op == AtomicOp::Smin, buffer_info);
        break;
    case AtomicOp::Smax:
    case AtomicOp::Umax:
        result = ir.BufferAtomicIMax(handle, address, value, op == AtomicOp::Smax, buffer_info);
        break;
    case AtomicOp::And:
        result = ir.BufferAtomicAnd(handle, address, value, buffer_info);
        break;
    case AtomicOp::Or:
        result = ir.BufferAtomicOr(handle, address, value, buffer_info);
        break;
    case AtomicOp::Xor:
        result = ir.BufferAtomicXor(handle, address, value, buffer_info);
        break;
    case AtomicOp::Inc:
        result = ir.BufferAtomicInc(handle, address, buffer_info);
        break;
    case AtomicOp::Dec:
        result = ir.BufferAtomicDec(handle, address, buffer_info);
        break;
    case AtomicOp::FCmpSwap:
        result = ir.BufferAtomicFCmpSwap(handle, address, value, comparand(), buffer_info);
        break;
    case AtomicOp::Fmin:
        result = ir.BufferAtomicFMin(handle, address, value, buffer_info);
        break;
    case AtomicOp::Fmax:
        result = ir.BufferAtomicFMax(handle, address, value, buffer_info);
        break;
    default:
        // Each operation the dispatcher sends has a case above; a new one needs a case here as
        // well as in EmitVectorMemory.
        UNREACHABLE();
    }
    // A 64-bit atomic that asks for its old value was turned away at the top, so leaving out the
    // write for that type loses no result.
    if constexpr (!is_wide) {
        // The old value replaces the operand in the first data register. For a compare-and-swap
        // the comparand in the second register stays as it was.
        if (fields.glc) ir.SetVectorReg(vdata, IR::U32F32{result});
    }
}

// The template body is in this source file, so these lines instantiate it for the types in use and
// let calls from other source files link. Support for another operand type needs its own line
// here.
template void Translator::BUFFER_ATOMIC<IR::U32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::U64>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::F32>(AtomicOp, const GcnInst&);

} // namespace Shader::Gcn
