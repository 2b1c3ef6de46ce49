// Image instructions. The IR instruction keeps the raw T# and S# dwords and
// the guest's address registers in the guest's order; the passes bind the
// descriptors and take the address apart.
#include <bit>

#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Fields decoded from the control word of an image instruction. The modifier field covers bits 26
// to 33, so the shift must be done on the wide control value before the cast to u32. Except for
// gathers, dmask says which components are transferred, and these are packed into consecutive data
// registers without gaps.
struct ImageFields {
    explicit ImageFields(const GcnInst& inst)
        : dmask{static_cast<u32>((inst.control >> 8) & 0xF)}, unorm{Bit(inst, 12)}, glc{Bit(inst,
                                                                                            13)},
          da{Bit(inst, 14)}, r128{Bit(inst, 15)}, modifiers{static_cast<u32>((inst.control >> 26) &
                                                                             0xFF)} {}

    static bool Bit(const GcnInst& inst, u32 bit) { return ((inst.control >> bit) & 1) != 0; }
    // Tests one modifier as a bit mask within the 8-bit field, so several modifiers can be set at
    // once.
    bool Has(MimgModifier modifier) const { return (modifiers & static_cast<u32>(modifier)) != 0; }

    u32 dmask;
    bool unorm;
    bool glc;
    bool da;
    bool r128;
    u32 modifiers;
};

// Builds the flags shared by the operations that don't sample. All other flags stay zero; loads
// and stores add has_lod themselves.
IR::TextureInstInfo ArrayInfo(const ImageFields& fields) {
    IR::TextureInstInfo info{};
    info.is_array = fields.da;
    info.is_r128 = fields.r128;
    return info;
}

} // namespace

// Picks the handler by opcode. The sample and gather variants share one handler each, since what
// sets them apart is read again from the modifier bits in the control word.
void Translator::EmitImageInstruction(const GcnInst& inst) {
    using enum Opcode;
    switch (inst.opcode) {
    case IMAGE_SAMPLE:
    case IMAGE_SAMPLE_D:
    case IMAGE_SAMPLE_L:
    case IMAGE_SAMPLE_B:
    case IMAGE_SAMPLE_LZ:
    case IMAGE_SAMPLE_C:
    case IMAGE_SAMPLE_C_LZ:
    case IMAGE_SAMPLE_O:
    case IMAGE_SAMPLE_D_O:
    case IMAGE_SAMPLE_L_O:
    case IMAGE_SAMPLE_B_O:
    case IMAGE_SAMPLE_LZ_O:
    case IMAGE_SAMPLE_C_O:
    case IMAGE_SAMPLE_C_LZ_O:
    case IMAGE_SAMPLE_CD:
        // The handler must be qualified with Translator:: because the using enum above brings in
        // an opcode of the same name, which would hide the method.
        return Translator::IMAGE_SAMPLE(inst);
    case IMAGE_GATHER4:
    case IMAGE_GATHER4_L:
    case IMAGE_GATHER4_LZ:
    case IMAGE_GATHER4_C:
    case IMAGE_GATHER4_C_L:
    case IMAGE_GATHER4_C_LZ:
    case IMAGE_GATHER4_O:
    case IMAGE_GATHER4_LZ_O:
    case IMAGE_GATHER4_C_O:
    case IMAGE_GATHER4_C_LZ_O:
        return Translator::IMAGE_GATHER(inst);
    case IMAGE_GET_LOD:
        return Translator::IMAGE_GET_LOD(inst);
    case IMAGE_LOAD:
        // The first argument says whether the address registers include a mip level.
        return Translator::IMAGE_LOAD(false, inst);
    case IMAGE_LOAD_MIP:
        return Translator::IMAGE_LOAD(true, inst);
    case IMAGE_STORE:
        return Translator::IMAGE_STORE(false, inst);
    case IMAGE_STORE_MIP:
        return Translator::IMAGE_STORE(true, inst);
    case IMAGE_GET_RESINFO:
        return Translator::IMAGE_GET_RESINFO(inst);
    case IMAGE_ATOMIC_SWAP:
        return Translator::IMAGE_ATOMIC(AtomicOp::Swap, inst);
    case IMAGE_ATOMIC_CMPSWAP:
        return Translator::IMAGE_ATOMIC(AtomicOp::CmpSwap, inst);
    case IMAGE_ATOMIC_ADD:
        return Translator::IMAGE_ATOMIC(AtomicOp::Add, inst);
    case IMAGE_ATOMIC_SMIN:
        return Translator::IMAGE_ATOMIC(AtomicOp::Smin, inst);
    case IMAGE_ATOMIC_UMIN:
        return Translator::IMAGE_ATOMIC(AtomicOp::Umin, inst);
    case IMAGE_ATOMIC_SMAX:
        return Translator::IMAGE_ATOMIC(AtomicOp::Smax, inst);
    case IMAGE_ATOMIC_UMAX:
        return Translator::IMAGE_ATOMIC(AtomicOp::Umax, inst);
    case IMAGE_ATOMIC_AND:
        return Translator::IMAGE_ATOMIC(AtomicOp::And, inst);
    case IMAGE_ATOMIC_OR:
        return Translator::IMAGE_ATOMIC(AtomicOp::Or, inst);
    case IMAGE_ATOMIC_XOR:
        return Translator::IMAGE_ATOMIC(AtomicOp::Xor, inst);
    case IMAGE_ATOMIC_INC:
        return Translator::IMAGE_ATOMIC(AtomicOp::Inc, inst);
    case IMAGE_ATOMIC_DEC:
        return Translator::IMAGE_ATOMIC(AtomicOp::Dec, inst);
    case IMAGE_ATOMIC_FMIN:
        return Translator::IMAGE_ATOMIC(AtomicOp::Fmin, inst);
    case IMAGE_ATOMIC_FMAX:
        return Translator::IMAGE_ATOMIC(AtomicOp::Fmax, inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Builds the image handle from the scalar registers holding the T#: eight dwords as two groups of
// four, or one group when r128 is set.
IR::Value Translator::ImageHandleOf(const GcnInst& inst) {
    const ImageFields fields{inst};
    const IR::ScalarReg tsharp = ScalarRange(inst.src[2].code, fields.r128 ? 4 : 8);
    const auto quad = [&](IR::ScalarReg first) {
        return ir.CompositeConstruct(ir.GetScalarReg(first), ir.GetScalarReg(first + 1),
                                     ir.GetScalarReg(first + 2), ir.GetScalarReg(first + 3));
    };
    const IR::Value low = quad(tsharp);
    // A short descriptor ends after four registers, so the next four are not read and the upper
    // half stays an empty value.
    const IR::Value high = fields.r128 ? IR::Value{} : quad(tsharp + 4);
    return ir.ImageHandle(low, high);
}

// Shared by samples and gathers. It packs the modifiers into flags, reads the S# and the address
// registers, and emits one ImageSampleRaw. The result is a composite of components, except for a
// depth-compare sample, which returns a single value.
IR::Value Translator::ImageSample(const GcnInst& inst, bool is_gather) {
    const ImageFields fields{inst};
    // The coarse form reads its derivatives like the fine one.
    const bool derivatives = !is_gather && (fields.Has(MimgModifier::Derivative) ||
                                            fields.Has(MimgModifier::CoarseDerivative));
    const bool pcf = fields.Has(MimgModifier::Pcf);
    IR::TextureInstInfo flags{};
    flags.is_depth = pcf;
    flags.has_bias = fields.Has(MimgModifier::Bias);
    flags.has_lod_clamp = fields.Has(MimgModifier::LodClamp);
    flags.force_level0 = fields.Has(MimgModifier::Level0);
    flags.has_lod = fields.Has(MimgModifier::Lod);
    flags.has_offset = fields.Has(MimgModifier::Offset);
    flags.has_derivatives = derivatives;
    flags.is_array = fields.da;
    flags.is_unnormalized = fields.unorm;
    flags.is_r128 = fields.r128;
    if (is_gather) {
        flags.is_gather = 1;
        // The index of the highest set bit names the component: for dmask 0b0100, countl_zero
        // gives 29 and 31 - 29 is 2. An empty mask is handled apart because countl_zero would
        // return 32 and the subtraction would give -1.
        flags.gather_comp = fields.dmask == 0 ? 0 : 31 - std::countl_zero(fields.dmask);
    }
    // Only the low 16 bits of the program counter are kept.
    flags.inst_pc = pc & 0xFFFF;

    const IR::Value handle = ImageHandleOf(inst);
    const IR::ScalarReg ssamp = ScalarRange(inst.src[3].code, 4);
    const IR::Value sampler =
        ir.CompositeConstruct(ir.GetScalarReg(ssamp), ir.GetScalarReg(ssamp + 1),
                              ir.GetScalarReg(ssamp + 2), ir.GetScalarReg(ssamp + 3));
    // Four registers are read for the coordinates whatever the image's dimension, plus one each
    // for offset, bias and depth reference and six for derivatives. A depth compare with an offset
    // needs 4 + 1 + 1 = 6. The largest sum is 4 + 3 + 6 = 13, the size of the array below, so a
    // new address part must enlarge both the array and the operands.
    const u32 num_addresses = 4 + (flags.has_offset ? 1 : 0) + (flags.has_bias ? 1 : 0) +
                              (pcf ? 1 : 0) + (derivatives ? 6 : 0);
    const IR::VectorReg vaddr = VectorRange(inst.src[0].code, num_addresses);
    IR::F32 address[13];
    // Slots past the count are filled with 0.0, so the IR instruction gets the same number of
    // operands each time and no register outside the range is read.
    for (u32 i = 0; i < 13; ++i) {
        address[i] = i < num_addresses ? ir.GetVectorReg<IR::F32>(vaddr + static_cast<int>(i))
                                       : ir.Imm32(0.0f);
    }
    const auto group = [&](u32 first) {
        return ir.CompositeConstruct(address[first], address[first + 1], address[first + 2],
                                     address[first + 3]);
    };
    // The thirteen slots travel as three groups of four, with the last one, address[12], as an
    // operand of its own.
    const IR::Value group0 = group(0);
    const IR::Value group1 = group(4);
    const IR::Value group2 = group(8);
    const IR::Value result =
        ir.ImageSampleRaw(handle, sampler, group0, group1, group2, address[12], flags);
    // A depth-compare sample has one meaningful component. IMAGE_SAMPLE relies on this and
    // converts the result straight to F32, while a gather keeps all four values even when
    // comparing.
    return !is_gather && pcf ? ir.CompositeExtract(result, 0) : result;
}

// Samples, then writes the components selected by dmask to consecutive registers.
void Translator::IMAGE_SAMPLE(const GcnInst& inst) {
    const ImageFields fields{inst};
    const bool pcf = fields.Has(MimgModifier::Pcf);
    const IR::VectorReg vdata = VectorRange(inst.dst[0].code, std::popcount(fields.dmask));
    const IR::Value result = ImageSample(inst, false);
    // Counts registers written, not components seen. With dmask 0b1010, component 1 goes to vdata
    // and component 3 to vdata + 1.
    int next = 0;
    for (u32 j = 0; j < 4; ++j) {
        if (((fields.dmask >> j) & 1) == 0) continue;
        // A depth compare yields one value: components 0 to 2 each receive it and component 3
        // receives 1.0.
        const IR::F32 value = pcf ? (j == 3 ? ir.Imm32(1.0f) : IR::F32{result})
                                  : IR::F32{ir.CompositeExtract(result, j)};
        ir.SetVectorReg(vdata + next++, value);
    }
}

// Here dmask names the one component to fetch, not the registers to write: four registers are
// written every time, one per gathered texel.
void Translator::IMAGE_GATHER(const GcnInst& inst) {
    const ImageFields fields{inst};
    // Exactly one bit may be set, since ImageSample turns the mask into a single component index.
    if (std::popcount(fields.dmask) != 1) Refuse("Unexpected bits in gather dmask");
    if (fields.Has(MimgModifier::Pcf) && fields.dmask != 1) {
        Refuse("A depth gather must gather component 0, not the dmask {:#x}", fields.dmask);
    }
    const IR::VectorReg vdata = VectorRange(inst.dst[0].code, 4);
    const IR::Value result = ImageSample(inst, true);
    for (u32 j = 0; j < 4; ++j) {
        ir.SetVectorReg(vdata + static_cast<int>(j), IR::F32{ir.CompositeExtract(result, j)});
    }
}

void Translator::IMAGE_GET_LOD(const GcnInst& inst) {
    const ImageFields fields{inst};
    const IR::Value handle = ImageHandleOf(inst);
    const IR::VectorReg vaddr = VectorRange(inst.src[0].code, 4);
    // The query has two results, so the mask is cut to its low two bits to match the loop below. A
    // dmask of 0xF takes two registers, not four.
    const IR::VectorReg vdata = VectorRange(inst.dst[0].code, std::popcount(fields.dmask & 3));
    // The coordinates are read as floats, unlike those of loads, stores and atomics, which go
    // through Coordinates as raw integers.
    const IR::Value coords = ir.CompositeConstruct(
        ir.GetVectorReg<IR::F32>(vaddr), ir.GetVectorReg<IR::F32>(vaddr + 1),
        ir.GetVectorReg<IR::F32>(vaddr + 2), ir.GetVectorReg<IR::F32>(vaddr + 3));
    const IR::Value lod = ir.ImageQueryLod(handle, coords, ArrayInfo(fields));
    int next = 0;
    for (u32 j = 0; j < 2; ++j) {
        if (((fields.dmask >> j) & 1) == 0) continue;
        ir.SetVectorReg(vdata + next++, IR::F32{ir.CompositeExtract(lod, j)});
    }
}

namespace {

// Reads four address registers as raw dwords, whatever the image's dimension. Which of them count,
// and whether one is a mip level, is left to the flags sent along with them.
IR::Value Coordinates(IR::IREmitter& ir, IR::VectorReg vaddr) {
    return ir.CompositeConstruct(ir.GetVectorReg(vaddr), ir.GetVectorReg(vaddr + 1),
                                 ir.GetVectorReg(vaddr + 2), ir.GetVectorReg(vaddr + 3));
}

} // namespace

// Reads a texel by integer coordinates and writes the components selected by dmask, packed as in
// IMAGE_SAMPLE.
void Translator::IMAGE_LOAD(bool has_mip, const GcnInst& inst) {
    const ImageFields fields{inst};
    const IR::Value handle = ImageHandleOf(inst);
    const IR::Value coords = Coordinates(ir, VectorRange(inst.src[0].code, 4));
    const IR::VectorReg vdata = VectorRange(inst.dst[0].code, std::popcount(fields.dmask));
    IR::TextureInstInfo flags = ArrayInfo(fields);
    // The mip level stays among the raw coordinates and this flag alone announces it; the optional
    // operands of ImageRead are left empty.
    flags.has_lod = has_mip;
    const IR::Value texel = ir.ImageRead(handle, coords, {}, {}, flags);
    int next = 0;
    for (u32 j = 0; j < 4; ++j) {
        if (((fields.dmask >> j) & 1) == 0) continue;
        ir.SetVectorReg(vdata + next++, IR::F32{ir.CompositeExtract(texel, j)});
    }
}

// The reverse of IMAGE_LOAD: packed data registers are spread out to the components that dmask
// selects.
void Translator::IMAGE_STORE(bool has_mip, const GcnInst& inst) {
    const ImageFields fields{inst};
    const IR::Value handle = ImageHandleOf(inst);
    const IR::Value coords = Coordinates(ir, VectorRange(inst.src[0].code, 4));
    const IR::VectorReg vdata = VectorRange(inst.dst[0].code, std::popcount(fields.dmask));
    IR::F32 components[4];
    int next = 0;
    for (u32 j = 0; j < 4; ++j) {
        // The register index advances only for selected components. With dmask 0b0101, component 0
        // comes from vdata, component 2 from vdata + 1, and components 1 and 3 are 0.0.
        components[j] = ((fields.dmask >> j) & 1) != 0 ? ir.GetVectorReg<IR::F32>(vdata + next++)
                                                       : ir.Imm32(0.0f);
    }
    const IR::Value value =
        ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
    IR::TextureInstInfo flags = ArrayInfo(fields);
    flags.has_lod = has_mip;
    ir.ImageWrite(handle, coords, {}, {}, value, flags);
}

void Translator::IMAGE_GET_RESINFO(const GcnInst& inst) {
    const ImageFields fields{inst};
    const IR::Value handle = ImageHandleOf(inst);
    // The single address register holds the mip level whose size is asked for.
    const IR::U32 level = ir.GetVectorReg(VectorRange(inst.src[0].code, 1));
    const IR::VectorReg vdata = VectorRange(inst.dst[0].code, std::popcount(fields.dmask));
    // The Imm1 operand is true when dmask selects component 3, so the query knows whether that
    // component will be used.
    const IR::Value size = ir.ImageQueryDimension(
        handle, level, ir.Imm1(((fields.dmask >> 3) & 1) != 0), ArrayInfo(fields));
    int next = 0;
    for (u32 j = 0; j < 4; ++j) {
        if (((fields.dmask >> j) & 1) == 0) continue;
        // Sizes are integers, so they are stored as U32 where the texel handlers store F32.
        ir.SetVectorReg(vdata + next++, IR::U32{ir.CompositeExtract(size, j)});
    }
}

// Emits one atomic on a texel. The destination registers also supply the operand, so they are read
// before the operation and overwritten only if the old value is wanted.
void Translator::IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const ImageFields fields{inst};
    const bool is_float = op == AtomicOp::Fmin || op == AtomicOp::Fmax;
    // A compare-and-swap takes two registers: the new value in the first and the comparand in the
    // second.
    const IR::VectorReg vdata = VectorRange(inst.dst[0].code, op == AtomicOp::CmpSwap ? 2 : 1);
    // The register is read with the type the operation works on, float for Fmin and Fmax and
    // integer for the rest.
    const IR::Value value =
        is_float ? IR::Value{ir.GetVectorReg<IR::F32>(vdata)} : IR::Value{ir.GetVectorReg(vdata)};
    const IR::Value handle = ImageHandleOf(inst);
    const IR::Value coords = Coordinates(ir, VectorRange(inst.src[0].code, 4));
    const IR::TextureInstInfo flags = ArrayInfo(fields);
    IR::Value result;
    switch (op) {
    case AtomicOp::Swap:
        result = ir.ImageAtomicExchange(handle, coords, value, flags);
        break;
    case AtomicOp::CmpSwap:
        result = ir.ImageAtomicCmpSwap(handle, coords, value, ir.GetVectorReg(vdata + 1), flags);
        break;
    case AtomicOp::Add:
        result = ir.ImageAtomicIAdd(handle, coords, value, flags);
        break;
    case AtomicOp::Smin:
    case AtomicOp::Umin:
        // Signed and unsigned forms share one IR operation; the boolean is true for the signed
        // one. The maximum below works the same way.
        result = ir.ImageAtomicIMin(handle, coords, value, op == AtomicOp::Smin, flags);
        break;
    case AtomicOp::Smax:
    case AtomicOp::Umax:
        result = ir.ImageAtomicIMax(handle, coords, value, op == AtomicOp::Smax, flags);
        break;
    case AtomicOp::And:
        result = ir.ImageAtomicAnd(handle, coords, value, flags);
        break;
    case AtomicOp::Or:
        result = ir.ImageAtomicOr(handle, coords, value, flags);
        break;
    case AtomicOp::Xor:
        result = ir.ImageAtomicXor(handle, coords, value, flags);
        break;
    case AtomicOp::Inc:
        result = ir.ImageAtomicInc(handle, coords, value, flags);
        break;
    case AtomicOp::Dec:
        result = ir.ImageAtomicDec(handle, coords, value, flags);
        break;
    case AtomicOp::Fmin:
        result = ir.ImageAtomicFMin(handle, coords, value, flags);
        break;
    case AtomicOp::Fmax:
        result = ir.ImageAtomicFMax(handle, coords, value, flags);
        break;
    default:
        // EmitImageInstruction passes only the operations listed above, so a new atomic opcode
        // needs a case in both switches.
        UNREACHABLE();
    }
    // With glc set the guest wants the value from before the operation. Without it the data
    // register must keep its operand.
    if (fields.glc) ir.SetVectorReg(vdata, IR::U32F32{result});
}

} // namespace Shader::Gcn
