/*
 * Turns a stream of 32-bit shader words into instruction records, one per call to
 * decodeInstruction. The leading bits of the first word pick an encoding, and that encoding's
 * decoder splits the word, or a pair of words, into operands and control bits and returns a row of
 * the format table. The row then supplies the class, the source count and the operand types the
 * decoder left undefined. One-word encodings may go on to take a literal, SDWA or DPP word from
 * the stream, and a last step overrides a few operand types. Input that cannot be decoded goes to
 * Refuse.
 */
#include "shader_recompiler/frontend/decode.h"

#include "common/log.h"
#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Extracts count bits starting at bit low. The mask is built in 64 bits, so count must stay below
// 64, and the result is cut to 32 bits. Bits(word, 23, 7) yields bits 23 to 29.
constexpr u32 Bits(u64 value, u32 low, u32 count) {
    return static_cast<u32>((value >> low) & ((u64{1} << count) - 1));
}

constexpr bool Bit(u64 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

// Code 0 means no output modifier and maps to 0.0f, not 1.0f, so a user of the value has to test
// for it before multiplying.
constexpr f32 Multiplier(u32 omod) {
    constexpr f32 values[] = {0.0f, 2.0f, 4.0f, 0.5f};
    return values[omod & 3];
}

// Length in bytes without any trailing word. The literal, SDWA and DPP steps each add 4 when they
// read one.
constexpr u32 EncodingLength(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::VOP3P:
    case InstEncoding::VOP3:
    case InstEncoding::DS:
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
    case InstEncoding::MIMG:
    case InstEncoding::EXP:
        return 8;
    case InstEncoding::ILLEGAL:
        return 0;
    default:
        return 4;
    }
}

// Start of the encoding's range in the common Opcode numbering. MapEncodingOp subtracts it to get
// back the hardware number.
constexpr u32 OpMapOffset(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2:
        return OpcodeBase::SOP2;
    case InstEncoding::SOPK:
        return OpcodeBase::SOPK;
    case InstEncoding::SOP1:
        return OpcodeBase::SOP1;
    case InstEncoding::SOPC:
        return OpcodeBase::SOPC;
    case InstEncoding::SOPP:
        return OpcodeBase::SOPP;
    case InstEncoding::SMRD:
        return OpcodeBase::SMRD;
    case InstEncoding::VOP2:
        return OpcodeBase::VOP2;
    case InstEncoding::VOP1:
        return OpcodeBase::VOP1;
    case InstEncoding::VOPC:
        return OpcodeBase::VOPC;
    case InstEncoding::VINTRP:
        return OpcodeBase::VINTRP;
    case InstEncoding::VOP3P:
        return OpcodeBase::VOP3P;
    case InstEncoding::VOP3:
        return OpcodeBase::VOP3;
    case InstEncoding::DS:
        return OpcodeBase::DS;
    case InstEncoding::MUBUF:
        return OpcodeBase::MUBUF;
    case InstEncoding::MTBUF:
        return OpcodeBase::MTBUF;
    case InstEncoding::MIMG:
        return OpcodeBase::MIMG;
    case InstEncoding::EXP:
        return OpcodeBase::EXP;
    default:
        return 0;
    }
}

constexpr Opcode MakeOpcode(u32 base, u32 number) {
    return static_cast<Opcode>(base + number);
}

// 8-bit scalar source codes.
constexpr OperandField ScalarSourceField(u32 code) {
    // The order of the tests matters little, but the gaps do: code 128, the constant zero, and
    // everything from 104 up outside the two integer ranges reach the final cast.
    if (code < 104) return OperandField::ScalarGPR;
    // Inline integers: 129 stands for 1 and 192 for 64, then 193 for -1 and 208 for -16. The
    // operand keeps the raw code, so its user works out the number.
    if (code >= 129 && code <= 192) return OperandField::SignedConstIntPos;
    if (code >= 193 && code <= 208) return OperandField::SignedConstIntNeg;
    // The cast requires OperandField enumerators to equal the hardware codes. The literal, SDWA
    // and DPP markers also arrive this way, and later steps find them by comparing the field.
    return static_cast<OperandField>(code);
}

void SetScalarSource(InstOperand& operand, u32 code) {
    operand.field = ScalarSourceField(code);
    operand.code = code;
}

// 9-bit vector source codes: the scalar codes, then the vector registers.
void SetVectorSource(InstOperand& operand, u32 code) {
    // Codes 256 to 511 are vector registers 0 to 255, so code 300 becomes register 44.
    if (code < 256) {
        SetScalarSource(operand, code);
    } else {
        operand.field = OperandField::VectorGPR;
        operand.code = code - 256;
    }
}

// 7-bit scalar destination codes.
void SetScalarDestination(InstOperand& operand, u32 code) {
    // Destinations have no inline constants, so anything above the scalar registers is a special
    // register cast by its code.
    operand.field = code <= 103 ? OperandField::ScalarGPR : static_cast<OperandField>(code);
    operand.code = code;
}

void SetRegister(InstOperand& operand, OperandField field, u32 number) {
    operand.field = field;
    operand.code = number;
}

// Sets the type here because the callers leave dst_count at 0 or 1, and UpdateInstructionMeta
// types dst[1] only when the count is 2.
void SetVcc(InstOperand& operand) {
    operand.field = OperandField::VccLo;
    operand.type = ScalarType::Uint64;
    operand.code = 106;
}

// The DS control bits that replace the opcode field.
constexpr u32 DsTwoAddress = 1u << 18;
constexpr u32 DsSigned = 1u << 19;
constexpr u32 DsSrc2 = 1u << 20;
constexpr u32 DsTwoAddressStride64 = 1u << 21;
constexpr u32 DsByte = 1u << 22;
constexpr u32 DsShort = 1u << 23;
constexpr u32 DsDword = 1u << 24;
constexpr u32 DsQword = 1u << 25;

// Builds the flags from two sources: the opcode gives the address form and the narrow widths, the
// format row's source type gives signedness and the 32-bit or 64-bit width.
u32 DsFlags(Opcode opcode, u32 number) {
    using enum Opcode;
    u32 flags = 0;
    switch (opcode) {
    case DS_WRITE2_B32:
    case DS_WRXCHG2_RTN_B32:
    case DS_READ2_B32:
    case DS_WRITE2_B64:
    case DS_WRXCHG2_RTN_B64:
    case DS_READ2_B64:
        flags |= DsTwoAddress;
        break;
    case DS_WRITE2ST64_B32:
    case DS_WRXCHG2ST64_RTN_B32:
    case DS_READ2ST64_B32:
    case DS_WRITE2ST64_B64:
    case DS_WRXCHG2ST64_RTN_B64:
    case DS_READ2ST64_B64:
        flags |= DsTwoAddressStride64;
        break;
    case DS_WRITE_B8:
    case DS_READ_I8:
    case DS_READ_U8:
        flags |= DsByte;
        break;
    case DS_WRITE_B16:
    case DS_READ_I16:
    case DS_READ_U16:
        flags |= DsShort;
        break;
    default:
        break;
    }
    if (number >= 128 && number <= 211) flags |= DsSrc2;
    const ScalarType type = InstructionFormat(InstEncoding::DS, number).src_type;
    if (type == ScalarType::Sint32) flags |= DsSigned;
    // Byte and short accesses already have their width. Without this test one whose source type is
    // 32-bit would be marked as a dword access too.
    if ((flags & (DsByte | DsShort)) == 0) {
        if (type == ScalarType::Uint32 || type == ScalarType::Sint32) flags |= DsDword;
        if (type == ScalarType::Uint64 || type == ScalarType::Sint64) flags |= DsQword;
    }
    return flags;
}

// Dword count and access size of the buffer accesses, as the top byte of
// the control word; 0 keeps the word's own byte.
u32 MubufAccess(u32 number) {
    // The count takes the low three bits and the size in bytes the five above. Three dwords give 3
    // | (12 << 3) = 99, and the largest case, four dwords, gives 4 | (16 << 3) = 132, which still
    // fits a byte.
    const auto pack = [](u32 count, u32 size) { return count | (size << 3); };
    // Numbers 0 to 3 and 4 to 7 both run from one to four dwords, so 6 means three dwords and 12
    // bytes.
    if (number <= 3) return pack(number + 1, 4 * (number + 1));
    if (number <= 7) return pack(number - 3, 4 * (number - 3));
    switch (number) {
    case 8:
    case 9:
    case 24:
        // Sub-dword accesses still occupy one whole register, so the count is 1 while the size
        // gives the bytes touched in memory.
        return pack(1, 1);
    case 10:
    case 11:
    case 25:
    case 26:
        return pack(1, 2);
    default:
        break;
    }
    if ((number >= 12 && number <= 15) || (number >= 28 && number <= 31)) {
        // The hardware numbers put four dwords before three: 14 & 3 = 2 selects 4, and 15 & 3 = 3
        // selects 3. Sorting this table would swap them.
        constexpr u32 counts[] = {1, 2, 4, 3};
        const u32 count = counts[number & 3];
        return pack(count, 4 * count);
    }
    // The two ranges differ in operand width: one dword of 4 bytes here, two dwords of 8 bytes in
    // the next.
    if (number >= 48 && number <= 64) return pack(1, 4);
    if (number >= 80 && number <= 96) return pack(2, 8);
    // Zero can serve as the "no access" answer because every packed value has a count of at least
    // 1.
    return 0;
}

} // namespace

namespace {

// Tests long prefixes before short ones, because the short ones contain them. SOP1, SOPC and SOPP
// lie inside the SOPK range, SOPK inside the SOP2 range, and VOPC and VOP1 inside the VOP2 range.
// Moving a broad test up would swallow the narrower encodings.
[[gnu::always_inline]] inline InstEncoding EncodingOf(u32 word) {
    switch (word & 0xFF800000u) {
    case static_cast<u32>(InstEncoding::SOP1):
        return InstEncoding::SOP1;
    case static_cast<u32>(InstEncoding::SOPC):
        return InstEncoding::SOPC;
    case static_cast<u32>(InstEncoding::SOPP):
        return InstEncoding::SOPP;
    default:
        break;
    }
    switch (word & 0xFE000000u) {
    case static_cast<u32>(InstEncoding::VOPC):
        return InstEncoding::VOPC;
    case static_cast<u32>(InstEncoding::VOP1):
        return InstEncoding::VOP1;
    default:
        break;
    }
    // Six-bit prefixes. The enumerators hold the prefix in its place in the word, so masking gives
    // the encoding directly: 54 << 26 is 0xD8000000, which is DS.
    switch (word >> 26) {
    case 50:
    case 51:
    case 52:
    case 54:
    case 56:
    case 58:
    case 60:
    case 62:
        return static_cast<InstEncoding>(word & 0xFC000000u);
    default:
        break;
    }
    if ((word & 0xF8000000u) == 0xC0000000u) return InstEncoding::SMRD;
    if ((word & 0xF0000000u) == 0xB0000000u) return InstEncoding::SOPK;
    if (word >= 0x80000000u && word < 0xC0000000u) return InstEncoding::SOP2;
    if (word < 0x80000000u) return InstEncoding::VOP2;
    // What is left are the odd six-bit prefixes from 53 to 63.
    return InstEncoding::ILLEGAL;
}

} // namespace

InstEncoding GetInstructionEncoding(u32 word) {
    return EncodingOf(word);
}

// Covers the instructions that carry a literal because of their opcode. Elsewhere a literal is
// announced by a source code, which DecodeLiteralConstant looks for itself.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode) {
    switch (encoding) {
    case InstEncoding::SOPK:
        return opcode == Opcode::S_SETREG_IMM32_B32;
    case InstEncoding::VOP2:
        return opcode == Opcode::V_MADMK_F32 || opcode == Opcode::V_MADAK_F32;
    default:
        return false;
    }
}

// These opcodes use bits 8 to 14 of the long form for a second, scalar destination, where other
// VOP3 instructions keep absolute-value and clamp bits. DecodeVop3 picks the layout by this
// answer.
bool IsVop3BEncoding(Opcode opcode) {
    using enum Opcode;
    switch (opcode) {
    case V_ADD_I32:
    case V_SUB_I32:
    case V_SUBREV_I32:
    case V_ADDC_U32:
    case V_SUBB_U32:
    case V_SUBBREV_U32:
    case V_DIV_SCALE_F32:
    case V_DIV_SCALE_F64:
    case V_MAD_U64_U32:
    case V_MAD_I64_I32:
        return true;
    default:
        return false;
    }
}

// Gives the hardware number, which is also the row index in the encoding's format table. For VOP3
// it undoes the remapping in DecodeVop3 and relies on the bases being ordered VOPC, VOP2, VOP1,
// VOP3.
u32 MapEncodingOp(InstEncoding encoding, Opcode opcode) {
    const u32 op = static_cast<u32>(opcode);
    if (encoding != InstEncoding::VOP3) return op - OpMapOffset(encoding);
    // A VOP3 form of a VOPC, VOP2 or VOP1 instruction carries that
    // instruction's opcode; its row sits where VOP3 repeats that encoding.
    if (op >= OpcodeBase::VOPC && op < OpcodeBase::VOP2) return op - OpcodeBase::VOPC;
    // VOP2 opcode 37 in its long form gives 37 + 256 = 293, the number DecodeVop3 reads from the
    // word.
    if (op >= OpcodeBase::VOP2 && op < OpcodeBase::VOP1) return op - OpcodeBase::VOP2 + 256;
    if (op >= OpcodeBase::VOP1 && op < OpcodeBase::VOP3) return op - OpcodeBase::VOP1 + 384;
    return op - OpcodeBase::VOP3;
}

namespace {

// Like the other decoders, it sets fields and codes but leaves the operand types undefined unless
// they differ from the row's. UpdateInstructionMeta fills those in.
const InstFormat& DecodeSop2(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::SOP2, Bits(word, 23, 7));
    SetScalarSource(inst.src[0], Bits(word, 0, 8));
    SetScalarSource(inst.src[1], Bits(word, 8, 8));
    SetScalarDestination(inst.dst[0], Bits(word, 16, 7));
    inst.dst_count = 1;
    return RowOf(InstructionFormatSOP2, Bits(word, 23, 7));
}

const InstFormat& DecodeSopk(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::SOPK, Bits(word, 23, 5));
    SetScalarDestination(inst.dst[0], Bits(word, 16, 7));
    inst.dst_count = 1;
    // The 16-bit immediate is no operand; it is stored without sign extension, so a user that
    // needs a signed value must extend it.
    inst.control = Bits(word, 0, 16);
    return RowOf(InstructionFormatSOPK, Bits(word, 23, 5));
}

const InstFormat& DecodeSop1(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::SOP1, Bits(word, 8, 8));
    SetScalarSource(inst.src[0], Bits(word, 0, 8));
    SetScalarDestination(inst.dst[0], Bits(word, 16, 7));
    inst.dst_count = 1;
    return RowOf(InstructionFormatSOP1, Bits(word, 8, 8));
}

// Scalar compares write the condition bit SCC, which has no destination field, so dst_count stays
// 0.
const InstFormat& DecodeSopc(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::SOPC, Bits(word, 16, 7));
    SetScalarSource(inst.src[0], Bits(word, 0, 8));
    SetScalarSource(inst.src[1], Bits(word, 8, 8));
    return RowOf(InstructionFormatSOPC, Bits(word, 16, 7));
}

const InstFormat& DecodeSopp(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::SOPP, Bits(word, 16, 7));
    inst.control = Bits(word, 0, 16);
    return RowOf(InstructionFormatSOPP, Bits(word, 16, 7));
}

const InstFormat& DecodeSmrd(u32 word, GcnInst& inst) {
    const u32 number = Bits(word, 22, 5);
    inst.opcode = MakeOpcode(OpcodeBase::SMRD, number);
    // The base names an aligned register pair, so field value 5 means register 10.
    SetRegister(inst.src[0], OperandField::ScalarGPR, Bits(word, 9, 6) * 2);
    // With bit 8 clear the low byte names a scalar source. With it set the byte is an immediate
    // offset, which stays in the control word and leaves src[1] unset.
    if (!Bit(word, 8)) {
        SetScalarSource(inst.src[1], Bits(word, 0, 8));
        inst.src[1].type = ScalarType::Uint32;
    }
    SetRegister(inst.dst[0], OperandField::ScalarGPR, Bits(word, 15, 7));
    inst.dst_count = 1;
    u64 control = word;
    if (number <= 4 || (number >= 8 && number <= 12)) {
        // Numbers 0 to 4 and 8 to 12 transfer 1, 2, 4, 8 or 16 dwords: number 10 gives 1 << (10 &
        // 7) = 4. The count overwrites bits 9 to 13, which is possible because the base register
        // was already saved in src[0].
        const u32 dwords = 1u << (number & 7);
        control = (control & ~(u64{0x1F} << 9)) | (u64{dwords} << 9);
    }
    inst.control = control;
    return RowOf(InstructionFormatSMRD, number);
}

const InstFormat& DecodeVintrp(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::VINTRP, Bits(word, 16, 2));
    SetRegister(inst.src[0], OperandField::VectorGPR, Bits(word, 0, 8));
    SetRegister(inst.dst[0], OperandField::VectorGPR, Bits(word, 18, 8));
    inst.dst_count = 1;
    // The attribute and channel being interpolated are not operands, so users take them from the
    // whole word kept here.
    inst.control = word;
    return RowOf(InstructionFormatVINTRP, Bits(word, 16, 2));
}

const InstFormat& DecodeVop2(u32 word, GcnInst& inst) {
    const u32 number = Bits(word, 25, 6);
    inst.opcode = MakeOpcode(OpcodeBase::VOP2, number);
    SetVectorSource(inst.src[0], Bits(word, 0, 9));
    SetRegister(inst.src[1], OperandField::VectorGPR, Bits(word, 9, 8));
    SetRegister(inst.dst[0], OperandField::VectorGPR, Bits(word, 17, 8));
    inst.dst_count = 1;
    switch (inst.opcode) {
    case Opcode::V_READLANE_B32:
        // The lane select is a scalar code, and a lane read also delivers to a scalar register, so
        // the vector operands set above are replaced. The destination type is fixed here because
        // the row's type is used only where none is set.
        SetScalarSource(inst.src[1], Bits(word, 9, 8));
        SetScalarSource(inst.dst[0], Bits(word, 17, 8));
        inst.dst[0].type = ScalarType::Uint32;
        break;
    case Opcode::V_WRITELANE_B32:
        SetScalarSource(inst.src[1], Bits(word, 9, 8));
        break;
    default:
        // Numbers 37 to 42 are the carry and borrow instructions, which write VCC without naming
        // it. It goes in dst[1], where the long form puts its explicit carry destination, while
        // dst_count stays 1.
        if (number >= 37 && number <= 42) SetVcc(inst.dst[1]);
        break;
    }
    return RowOf(InstructionFormatVOP2, number);
}

const InstFormat& DecodeVop1(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::VOP1, Bits(word, 9, 8));
    SetVectorSource(inst.src[0], Bits(word, 0, 9));
    SetRegister(inst.dst[0], OperandField::VectorGPR, Bits(word, 17, 8));
    inst.dst_count = 1;
    if (inst.opcode == Opcode::V_READFIRSTLANE_B32) {
        // The result goes to a scalar register, so the destination byte is read again as a scalar
        // code.
        SetScalarSource(inst.dst[0], Bits(word, 17, 8));
        inst.dst[0].type = ScalarType::Uint32;
    }
    return RowOf(InstructionFormatVOP1, Bits(word, 9, 8));
}

const InstFormat& DecodeVopc(u32 word, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::VOPC, Bits(word, 17, 8));
    SetVectorSource(inst.src[0], Bits(word, 0, 9));
    SetRegister(inst.src[1], OperandField::VectorGPR, Bits(word, 9, 8));
    // The mask goes in dst[1], as for compares in the VOP3 form, so both forms deliver it in the
    // same slot. dst_count stays 0.
    SetVcc(inst.dst[1]);
    return RowOf(InstructionFormatVOPC, Bits(word, 17, 8));
}

const InstFormat& DecodeVop3(u64 raw, GcnInst& inst) {
    // The opcode has ten bits here: nine from bit 17 up, with bit 16 as the highest.
    const u32 number = Bits(raw, 17, 9) | (Bits(raw, 16, 1) << 9);
    u32 op;
    if (number < 248) {
        // Long forms of VOPC, VOP2 and VOP1 get the opcode of the short form, so later stages see
        // one instruction. Number 293 becomes VOP2 number 37. Numbers outside the three ranges are
        // counted from the VOP3 base.
        op = number + OpcodeBase::VOPC;
    } else if (number >= 256 && number < 316) {
        op = number - 256 + OpcodeBase::VOP2;
    } else if (number >= 384 && number < 470) {
        op = number - 384 + OpcodeBase::VOP1;
    } else {
        op = number + OpcodeBase::VOP3;
    }
    inst.opcode = static_cast<Opcode>(op);
    SetRegister(inst.dst[0], OperandField::VectorGPR, Bits(raw, 0, 8));
    SetVectorSource(inst.src[0], Bits(raw, 32, 9));
    SetVectorSource(inst.src[1], Bits(raw, 41, 9));
    SetVectorSource(inst.src[2], Bits(raw, 50, 9));
    const bool vop3b = IsVop3BEncoding(inst.opcode);
    if (vop3b) {
        SetScalarDestination(inst.dst[1], Bits(raw, 8, 7));
        inst.dst[1].type = ScalarType::Uint64;
    } else if (number < 248) {
        // A compare writes a scalar mask, so the byte read above as a vector register is read
        // again as a scalar code into dst[1].
        SetScalarSource(inst.dst[1], Bits(raw, 0, 8));
        inst.dst[1].type = ScalarType::Uint64;
    } else if (number == 257 || number == 386) {
        // 257 is VOP2 number 1 and 386 is VOP1 number 2, the two lane reads whose result is a
        // scalar register.
        SetScalarSource(inst.dst[0], Bits(raw, 0, 8));
        inst.dst[0].type = ScalarType::Uint32;
    }
    inst.dst_count = number >= 293 && number <= 366 ? 2 : 1;
    // In the other layout these bits belong to the scalar destination, and reading them would turn
    // a register number into modifiers.
    if (!vop3b) {
        inst.src[0].abs = Bit(raw, 8);
        inst.src[1].abs = Bit(raw, 9);
        inst.src[2].abs = Bit(raw, 10);
        inst.dst[0].clamp = Bit(raw, 11);
    }
    for (u32 i = 0; i < 3; ++i) {
        inst.src[i].neg = Bit(raw, 61 + i);
        inst.src[i].op_sel = Bit(raw, 12 + i);
    }
    inst.dst[0].op_sel = Bit(raw, 15);
    inst.dst[0].multiplier = Multiplier(Bits(raw, 59, 2));
    inst.control = raw;
    // The row is indexed by the hardware number, not by the remapped opcode; MapEncodingOp leads
    // to the same row.
    return RowOf(InstructionFormatVOP3, number);
}

const InstFormat& DecodeVop3p(u64 raw, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::VOP3P, Bits(raw, 16, 7));
    SetVectorSource(inst.src[0], Bits(raw, 32, 9));
    SetVectorSource(inst.src[1], Bits(raw, 41, 9));
    SetVectorSource(inst.src[2], Bits(raw, 50, 9));
    SetRegister(inst.dst[0], OperandField::VectorGPR, Bits(raw, 0, 8));
    // The third source's bit lies apart from the other two. A plain 59 + i would read bit 61 for
    // it, which negates the first source.
    constexpr u32 op_sel_hi_bits[] = {59, 60, 14};
    for (u32 i = 0; i < 3; ++i) {
        inst.src[i].neg = Bit(raw, 61 + i);
        inst.src[i].neg_hi = Bit(raw, 8 + i);
        inst.src[i].op_sel = Bit(raw, 11 + i);
        inst.src[i].op_sel_hi = Bit(raw, op_sel_hi_bits[i]);
    }
    inst.dst[0].clamp = Bit(raw, 15);
    inst.control = raw;
    return RowOf(InstructionFormatVOP3P, Bits(raw, 16, 7));
}

const InstFormat& DecodeDs(u64 raw, GcnInst& inst) {
    const u32 number = Bits(raw, 18, 8);
    inst.opcode = MakeOpcode(OpcodeBase::DS, number);
    SetRegister(inst.src[0], OperandField::VectorGPR, Bits(raw, 32, 8));
    SetRegister(inst.src[1], OperandField::VectorGPR, Bits(raw, 40, 8));
    SetRegister(inst.src[2], OperandField::VectorGPR, Bits(raw, 48, 8));
    SetRegister(inst.dst[0], OperandField::VectorGPR, Bits(raw, 56, 8));
    inst.dst_count = 1;
    // The opcode is already in inst.opcode, so its eight bits, 18 to 25, are free for the flags.
    // The offsets in the low 16 bits remain as they were.
    inst.control = (raw & ~(u64{0xFF} << 18)) | DsFlags(inst.opcode, number);
    return RowOf(InstructionFormatDS, number);
}

void DecodeBufferOperands(u64 raw, GcnInst& inst) {
    SetRegister(inst.src[0], OperandField::VectorGPR, Bits(raw, 32, 8));
    SetRegister(inst.src[1], OperandField::VectorGPR, Bits(raw, 40, 8));
    // The resource descriptor starts at a multiple of four registers, so field value 3 means
    // register 12.
    SetRegister(inst.src[2], OperandField::ScalarGPR, Bits(raw, 48, 5) * 4);
    SetScalarSource(inst.src[3], Bits(raw, 56, 8));
}

const InstFormat& DecodeMubuf(u64 raw, GcnInst& inst) {
    const u32 number = Bits(raw, 18, 7);
    inst.opcode = MakeOpcode(OpcodeBase::MUBUF, number);
    DecodeBufferOperands(raw, inst);
    u64 control = raw;
    if (const u32 access = MubufAccess(number); access != 0) {
        // The top byte held the scalar offset code, which DecodeBufferOperands has copied to
        // src[3], so it can be replaced by the packed access. This must use the untouched raw word
        // for the operands.
        control = (control & ~(u64{0xFF} << 56)) | (u64{access} << 56);
    }
    inst.control = control;
    return RowOf(InstructionFormatMUBUF, number);
}

const InstFormat& DecodeMtbuf(u64 raw, GcnInst& inst) {
    const u32 number = Bits(raw, 16, 3);
    inst.opcode = MakeOpcode(OpcodeBase::MTBUF, number);
    DecodeBufferOperands(raw, inst);
    // Numbers 0 to 3 and 4 to 7 both stand for one to four components, so 6 gives 3.
    const u32 components = number < 4 ? number + 1 : number - 3;
    // Replaces just three bits of the scalar offset code, so a reader of the count has to mask off
    // the bits above it.
    inst.control = (raw & ~(u64{7} << 56)) | (u64{components} << 56);
    return RowOf(InstructionFormatMTBUF, number);
}

const InstFormat& DecodeMimg(u64 raw, GcnInst& inst) {
    inst.opcode = MakeOpcode(OpcodeBase::MIMG, Bits(raw, 18, 7));
    SetRegister(inst.src[0], OperandField::VectorGPR, Bits(raw, 32, 8));
    // Descriptor and sampler fields count groups of four registers. They go in slots 2 and 3, and
    // slot 1 stays unset because the data register is kept in dst[0].
    SetRegister(inst.src[2], OperandField::ScalarGPR, Bits(raw, 48, 5) * 4);
    SetRegister(inst.src[3], OperandField::ScalarGPR, Bits(raw, 53, 5) * 4);
    SetRegister(inst.dst[0], OperandField::VectorGPR, Bits(raw, 40, 8));
    // Keeps bits 0 to 25 and 58 to 63 of the instruction. The 32 bits between held the prefix and
    // the register fields, already decoded, and now carry the modifier bits of the opcode.
    inst.control =
        (raw & 0x3FFFFFFu) | (u64{MimgModifierBits(inst.opcode)} << 26) | (raw & (u64{0x3F} << 58));
    return RowOf(InstructionFormatMIMG, Bits(raw, 18, 7));
}

const InstFormat& DecodeExp(u64 raw, GcnInst& inst) {
    inst.opcode = Opcode::EXP;
    for (u32 i = 0; i < 4; ++i) {
        // The four sources are consecutive bytes of the second word. Target and enable bits stay
        // in the control word.
        SetRegister(inst.src[i], OperandField::VectorGPR, Bits(raw, 32 + 8 * i, 8));
    }
    inst.control = raw;
    return RowOf(InstructionFormatEXP, 0);
}

// The row is the one the opcode maps to (MapEncodingOp), found by the
// encoding's decoder from the hardware number it read.
[[gnu::always_inline]] inline void UpdateInstructionMeta(InstEncoding encoding,
                                                         const InstFormat& row, GcnInst& inst) {
    // An undefined type marks a table row without an entry, so an unknown opcode stops here rather
    // than reaching the translator with untyped operands.
    if (row.src_type == ScalarType::Undefined || row.dst_type == ScalarType::Undefined) {
        Refuse("Instruction format table incomplete for opcode {} ({}, encoding = 0x{:x})",
               inst.opcode, static_cast<u32>(inst.opcode), static_cast<u32>(encoding));
    }
    inst.inst_class = row.inst_class;
    inst.category = row.category;
    inst.encoding = encoding;
    // Sets the base length and, next, the source count. DecodeLiteralConstant adds to both, so it
    // has to run after this.
    inst.length = EncodingLength(encoding);
    inst.src_count = row.src_count;
    for (u32 i = 0; i < inst.src_count; ++i) {
        // A type set by the decoder wins over the row's, which keeps cases such as the 32-bit
        // scalar offset of SMRD.
        if (inst.src[i].type == ScalarType::Undefined) inst.src[i].type = row.src_type;
    }
    if (inst.dst_count == 2 && inst.dst[1].type == ScalarType::Undefined) {
        inst.dst[1].type = ScalarType::Uint64;
    }
    if ((inst.dst_count == 1 || inst.dst_count == 2) && inst.dst[0].type == ScalarType::Undefined) {
        inst.dst[0].type = row.dst_type;
    }
}

u32 ReadExtraWord(GcnCodeSlice& code, u32 pc) {
    // The position in the message is that of the instruction's first word, not of the missing one.
    if (code.atEnd()) {
        Refuse("truncated instruction at {:#x}", pc);
    }
    return code.readu32();
}

void DecodeLiteralConstant(GcnCodeSlice& code, u32 pc, InstEncoding encoding, const InstFormat& row,
                           GcnInst& inst) {
    if (HasAdditionalLiteral(encoding, inst.opcode)) {
        const u32 literal = ReadExtraWord(code, pc);
        // No source code names this literal, so it becomes one more source behind those the row
        // counts, and the count grows with it.
        InstOperand& operand = inst.src[inst.src_count];
        operand.field = OperandField::LiteralConst;
        operand.type = row.src_type;
        operand.code = literal;
        ++inst.src_count;
        inst.length += 4;
        return;
    }
    bool any = false;
    // Scans every slot, not just the counted ones. Unused slots hold the reset value, so no marker
    // from an earlier instruction can appear.
    for (const InstOperand& operand : inst.src) {
        any |= operand.field == OperandField::LiteralConst;
    }
    if (!any) return;
    const u32 literal = ReadExtraWord(code, pc);
    // An instruction has a single literal word. All sources that ask for it share the value, and
    // the length grows once.
    for (InstOperand& operand : inst.src) {
        if (operand.field == OperandField::LiteralConst) operand.code = literal;
    }
    inst.length += 4;
}

// Returns whether an SDWA word was read.
bool DecodeSubDwordAddressing(GcnCodeSlice& code, u32 pc, InstEncoding encoding, GcnInst& inst) {
    if (inst.src[0].field != OperandField::Sdwa) return false;
    const u32 sdwa = ReadExtraWord(code, pc);
    // Outside the three vector encodings the whole SDWA word is left here as the code; otherwise
    // it is split up below.
    inst.src[0].code = sdwa;
    inst.length += 4;
    if (encoding != InstEncoding::VOP1 && encoding != InstEncoding::VOP2 &&
        encoding != InstEncoding::VOPC) {
        LOG_WARNING(Render_Recompiler, "illegal instruction: SDWA used outside VOP1/VOP2/VOPC");
        // Still true, because the word has been consumed and the caller must not look for a DPP
        // word after it.
        return true;
    }
    InstOperand& src0 = inst.src[0];
    // The first word held the SDWA marker in place of a register, so the real number comes from
    // here.
    src0.code = Bits(sdwa, 0, 8);
    src0.field = Bit(sdwa, 23) ? ScalarSourceField(src0.code) : OperandField::VectorGPR;
    src0.sel = static_cast<SdwaSel>(Bits(sdwa, 16, 3));
    src0.sext = Bit(sdwa, 19);
    src0.neg = Bit(sdwa, 20);
    src0.abs = Bit(sdwa, 21);
    InstOperand& src1 = inst.src[1];
    // The SDWA word has no number for the second source. The code from the first word stands, and
    // bit 31 decides whether it is a scalar code or a vector register.
    src1.field = Bit(sdwa, 31) ? ScalarSourceField(src1.code) : OperandField::VectorGPR;
    src1.sel = static_cast<SdwaSel>(Bits(sdwa, 24, 3));
    src1.sext = Bit(sdwa, 27);
    src1.neg = Bit(sdwa, 28);
    src1.abs = Bit(sdwa, 29);
    InstOperand& dst0 = inst.dst[0];
    if (encoding == InstEncoding::VOPC) {
        dst0.field = Bit(sdwa, 15) ? OperandField::ScalarGPR : OperandField::VccLo;
        dst0.code = Bits(sdwa, 8, 7);
        // For compares, bits 8 to 15 describe a scalar destination, so they must not be read below
        // as select, clamp and multiplier.
        return true;
    }
    dst0.sel = static_cast<SdwaSel>(Bits(sdwa, 8, 3));
    dst0.dst_unused = static_cast<SdwaDstUnused>(Bits(sdwa, 11, 2));
    dst0.clamp = Bit(sdwa, 13);
    dst0.multiplier = Multiplier(Bits(sdwa, 14, 2));
    return true;
}

void DecodeDataParallelPrimitive(GcnCodeSlice& code, u32 pc, GcnInst& inst) {
    if (inst.src[0].field != OperandField::Dpp) return;
    const u32 word = ReadExtraWord(code, pc);
    inst.length += 4;
    InstOperand& src0 = inst.src[0];
    src0.field = OperandField::VectorGPR;
    // Replaces the DPP marker with the real register, which the first word had no room for.
    src0.code = Bits(word, 0, 8);
    src0.abs = Bit(word, 21);
    src0.neg = Bit(word, 20);
    inst.src[1].abs = Bit(word, 23);
    inst.src[1].neg = Bit(word, 22);
    const u32 dpp_ctrl = Bits(word, 8, 9);
    DppControl dpp{};
    // Eight bits hold four 2-bit lane selectors, lowest lane first. 0xE4 selects 0, 1, 2, 3 and
    // leaves each quad as it is.
    if (dpp_ctrl < 0x100) {
        dpp.ctrl = DppCtrl::DppQuadPerm;
        dpp.value = static_cast<u16>(dpp_ctrl);
    } else if (dpp_ctrl >= 0x101 && dpp_ctrl <= 0x12F && (dpp_ctrl & 0xF) != 0) {
        // The low digit is the shift or rotate distance and must not be 0. The operation is named
        // by its distance-1 code, so 0x113 becomes operation 0x111 with value 3.
        dpp.ctrl = static_cast<DppCtrl>((dpp_ctrl & ~0xFu) | 1);
        dpp.value = static_cast<u16>(dpp_ctrl & 0xF);
    } else if (dpp_ctrl == 0x140 || dpp_ctrl == 0x141) {
        // These two operations take no distance, so the code itself is the operation.
        dpp.ctrl = static_cast<DppCtrl>(dpp_ctrl);
        dpp.value = 0;
    } else {
        Refuse("malformed dpp_ctrl");
    }
    dpp.bound_ctrl = Bit(word, 19);
    dpp.row_mask = static_cast<u8>(Bits(word, 28, 4));
    dpp.bank_mask = static_cast<u8>(Bits(word, 24, 4));
    const std::string_view kind =
        dpp.ctrl == DppCtrl::DppQuadPerm ? EnumName(dpp.ctrl) : std::string_view{};
    // The operation is reported but does not stop decoding: the control is stored in src[0] and
    // the stream stands behind the DPP word.
    LOG_ERROR(Render_Recompiler,
              "unhandled DPP operation: {} ({:#x}), value {}, bc {}, row_mask {:#b}, "
              "bank_mask {:#b}",
              kind, static_cast<u32>(dpp.ctrl), dpp.value, dpp.bound_ctrl, dpp.row_mask,
              dpp.bank_mask);
    src0.dpp = dpp;
}

// Member by member: one aggregate reset compiles to a string store, which
// costs more than the whole decode.
void ResetRecord(GcnInst& inst) {
    static constexpr InstOperand fresh{};
    // The caller may pass a record that held another instruction. Decoders write just the fields
    // they need and types are filled in only where undefined, so a member missing here would carry
    // its old value over. A new member of GcnInst needs a line here.
    inst.opcode = {};
    inst.encoding = {};
    inst.inst_class = {};
    inst.category = {};
    inst.control = 0;
    inst.length = 0;
    inst.src_count = 0;
    inst.dst_count = 0;
    for (InstOperand& operand : inst.src) {
        operand = fresh;
    }
    for (InstOperand& operand : inst.dst) {
        operand = fresh;
    }
}

// Handles instructions whose sources do not share the row's single source type. It assigns without
// testing, so it overrides what UpdateInstructionMeta filled in.
void RepairOperandType(GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_ADDC_U32:
    case Opcode::V_MAD_U64_U32:
        // The third source is a 64-bit value in both: the carry mask of the add and the addend of
        // the multiply-add.
        inst.src[2].type = ScalarType::Uint64;
        break;
    case Opcode::V_MAD_I64_I32:
        inst.src[2].type = ScalarType::Sint64;
        break;
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_O:
        inst.src[0].type = ScalarType::Any;
        break;
    default:
        break;
    }
}

} // namespace

GcnInst GcnDecodeContext::decodeInstruction(GcnCodeSlice& code) {
    GcnInst inst;
    decodeInstruction(code, inst);
    return inst;
}

void GcnDecodeContext::decodeInstruction(GcnCodeSlice& code, GcnInst& inst) {
    // Taken before anything is read, so that every truncation message points at the start of the
    // instruction.
    const u32 pc = code.offset();
    if (code.atEnd()) {
        Refuse("truncated instruction at {:#x}", pc);
    }
    // Peeks rather than reads, because the two-word encodings take both words in a single read.
    const u32 word = code.peek();
    const InstEncoding encoding = EncodingOf(word);
    ResetRecord(inst);
    switch (encoding) {
    case InstEncoding::ILLEGAL:
        // There is no break: the case relies on Refuse not returning, or control would run on into
        // the two-word encodings.
        Refuse("illegal encoding: {:#x}", word);
    case InstEncoding::VOP3P:
    case InstEncoding::VOP3:
    case InstEncoding::DS:
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
    case InstEncoding::MIMG:
    case InstEncoding::EXP: {
        // The remainder is counted in 32-bit words, and these encodings need two.
        if (code.remaining() < 2) {
            Refuse("truncated instruction at {:#x}", pc);
        }
        // The first word lands in the low half, so fields of the second word start at bit 32 in
        // the decoders.
        const u64 raw = code.readu64();
        const InstFormat* row;
        switch (encoding) {
        case InstEncoding::VOP3P:
            row = &DecodeVop3p(raw, inst);
            break;
        case InstEncoding::VOP3:
            row = &DecodeVop3(raw, inst);
            break;
        case InstEncoding::DS:
            row = &DecodeDs(raw, inst);
            break;
        case InstEncoding::MUBUF:
            row = &DecodeMubuf(raw, inst);
            break;
        case InstEncoding::MTBUF:
            row = &DecodeMtbuf(raw, inst);
            break;
        case InstEncoding::MIMG:
            row = &DecodeMimg(raw, inst);
            break;
        default:
            // EXP is the one encoding of the outer case list not handled above.
            row = &DecodeExp(raw, inst);
            break;
        }
        UpdateInstructionMeta(encoding, *row, inst);
        break;
    }
    default: {
        // Consumes the word already peeked at, so the stream stands at a possible literal, SDWA or
        // DPP word.
        code.readu32();
        const InstFormat* row;
        switch (encoding) {
        case InstEncoding::SOP2:
            row = &DecodeSop2(word, inst);
            break;
        case InstEncoding::SOPK:
            row = &DecodeSopk(word, inst);
            break;
        case InstEncoding::SOP1:
            row = &DecodeSop1(word, inst);
            break;
        case InstEncoding::SOPC:
            row = &DecodeSopc(word, inst);
            break;
        case InstEncoding::SOPP:
            row = &DecodeSopp(word, inst);
            break;
        case InstEncoding::SMRD:
            row = &DecodeSmrd(word, inst);
            break;
        case InstEncoding::VINTRP:
            row = &DecodeVintrp(word, inst);
            break;
        case InstEncoding::VOP2:
            row = &DecodeVop2(word, inst);
            break;
        case InstEncoding::VOP1:
            row = &DecodeVop1(word, inst);
            break;
        default:
            // VOPC is the one remaining encoding: the illegal and two-word ones were dealt with by
            // the outer switch.
            row = &DecodeVopc(word, inst);
            break;
        }
        UpdateInstructionMeta(encoding, *row, inst);
        DecodeLiteralConstant(code, pc, encoding, *row, inst);
        // An SDWA word may name DPP as its scalar source; only a first word
        // naming DPP is followed by a DPP word, which keeps records within
        // 12 bytes.
        if (!DecodeSubDwordAddressing(code, pc, encoding, inst)) {
            DecodeDataParallelPrimitive(code, pc, inst);
        }
        break;
    }
    }
    RepairOperandType(inst);
}

} // namespace Shader::Gcn
