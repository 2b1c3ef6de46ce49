// Vector conversions between integers and floats of 16, 32 and 64 bits,
// and the instructions that pack two values, or one byte, into a register.
#include <array>

#include "common/log.h"
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::NumberFormat;

// A signed 4-bit integer i as i / 16, by its bits.
constexpr std::array<f32, 16> IntToFloat{
    0.0f,  0.0625f,  0.125f,  0.1875f,  0.25f,  0.3125f,  0.375f,  0.4375f,
    -0.5f, -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f, -0.125f, -0.0625f,
};

} // namespace

bool Translator::EmitVectorConversion(const GcnInst& inst) {
    const auto src = [&](u32 index) { return GetSrc<IR::F32>(inst.src[index]); };
    const auto srcu = [&](u32 index) { return GetSrc(inst.src[index]); };
    const auto pack = [&](NumberFormat format, const IR::Value& a, const IR::Value& b) {
        SetDst(inst.dst[0], ir.Pack2x16(format, ir.CompositeConstruct(a, b)));
    };
    switch (inst.opcode) {
    case Opcode::V_CVT_I32_F32:
        SetDst(inst.dst[0], ir.ConvertFToS(32, src(0)));
        break;
    case Opcode::V_CVT_U32_F32:
        SetDst(inst.dst[0], ir.ConvertFToU(32, src(0)));
        break;
    case Opcode::V_CVT_F32_I32:
        SetDst(inst.dst[0], ir.ConvertSToF(32, 32, srcu(0)));
        break;
    case Opcode::V_CVT_F32_U32:
        SetDst(inst.dst[0], ir.ConvertUToF(32, 32, srcu(0)));
        break;
    case Opcode::V_CVT_I32_F64:
        SetDst(inst.dst[0], ir.ConvertFToS(32, GetSrc64<IR::F64>(inst.src[0])));
        break;
    case Opcode::V_CVT_F32_F64:
        SetDst(inst.dst[0], IR::F32{ir.FPConvert(32, GetSrc64<IR::F64>(inst.src[0]))});
        break;
    case Opcode::V_CVT_F64_I32:
        SetDst64(inst.dst[0], ir.ConvertSToF(64, 32, srcu(0)));
        break;
    case Opcode::V_CVT_F64_U32:
        SetDst64(inst.dst[0], ir.ConvertUToF(64, 32, srcu(0)));
        break;
    case Opcode::V_CVT_F64_F32:
        SetDst64(inst.dst[0], IR::F64{ir.FPConvert(64, src(0))});
        break;
    case Opcode::V_CVT_FLR_I32_F32:
        SetDst(inst.dst[0], ir.ConvertFToS(32, ir.FPFloor(src(0))));
        break;
    case Opcode::V_CVT_RPI_I32_F32: {
        const IR::F32 rounded = ir.FPFloor(ir.FPAdd(src(0), ir.Imm32(0.5f)));
        SetDst(inst.dst[0], ir.ConvertFToS(32, rounded));
        break;
    }
    case Opcode::V_CVT_F32_UBYTE0:
    case Opcode::V_CVT_F32_UBYTE1:
    case Opcode::V_CVT_F32_UBYTE2:
    case Opcode::V_CVT_F32_UBYTE3: {
        const u32 byte = static_cast<u32>(inst.opcode) - static_cast<u32>(Opcode::V_CVT_F32_UBYTE0);
        const IR::U32 value = ir.BitFieldExtract(srcu(0), ir.Imm32(byte * 8), ir.Imm32(8u), false);
        SetDst(inst.dst[0], ir.ConvertUToF(32, 32, value));
        break;
    }
    case Opcode::V_CVT_OFF_F32_I4:
        V_CVT_OFF_F32_I4(inst);
        break;
    case Opcode::V_CVT_F16_F32:
        V_CVT_F16_F32(inst);
        break;
    case Opcode::V_CVT_F32_F16:
        V_CVT_F32_F16(inst);
        break;
    case Opcode::V_CVT_PKNORM_I16_F32: {
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        pack(NumberFormat::Snorm, a, b);
        break;
    }
    case Opcode::V_CVT_PKNORM_U16_F32: {
        const IR::F32 a = src(0);
        const IR::F32 b = src(1);
        pack(NumberFormat::Unorm, a, b);
        break;
    }
    case Opcode::V_CVT_PKRTZ_F16_F32:
        V_CVT_PKRTZ_F16_F32(inst);
        break;
    case Opcode::V_CVT_PK_U16_U32:
    case Opcode::V_CVT_PK_I16_I32: {
        const IR::F32 a = ir.BitCast<IR::F32, IR::U32>(srcu(0));
        const IR::F32 b = ir.BitCast<IR::F32, IR::U32>(srcu(1));
        pack(inst.opcode == Opcode::V_CVT_PK_U16_U32 ? NumberFormat::Uint : NumberFormat::Sint, a,
             b);
        break;
    }
    case Opcode::V_CVT_PK_U8_F32:
        V_CVT_PK_U8_F32(inst);
        break;
    default:
        return false;
    }
    return true;
}

void Translator::V_CVT_OFF_F32_I4(const GcnInst& inst) {
    const IR::U32 value = GetSrc(inst.src[0]);
    if (!value.IsImmediate()) {
        // Only a constant source has been seen; the table lookup of a
        // register is not built.
        LOG_ERROR(Render_Recompiler, "V_CVT_OFF_F32_I4 of {} is not supported", inst.src[0].field);
        info.translation_failed = true;
        return;
    }
    SetDst(inst.dst[0], ir.Imm32(IntToFloat[value.U32() & 0xF]));
}

void Translator::V_CVT_F16_F32(const GcnInst& inst) {
    const IR::F32 value = GetSrc<IR::F32>(inst.src[0]);
    if (profile.support_float16 != 0) {
        const IR::F16 half{ir.FPConvert(16, value)};
        return SetDst(inst.dst[0], IR::U32{ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(half))});
    }
    const IR::U32 packed =
        ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(value, ir.Imm32(0.0f)));
    SetDst(inst.dst[0], ir.BitFieldExtract(packed, ir.Imm32(0u), ir.Imm32(16u)));
}

void Translator::V_CVT_F32_F16(const GcnInst& inst) {
    const IR::U32 value = GetSrc(inst.src[0]);
    if (profile.support_float16 != 0) {
        const IR::U16 bits{ir.UConvert(16, value)};
        return SetDst(inst.dst[0], IR::F32{ir.FPConvert(32, ir.BitCast<IR::F16, IR::U16>(bits))});
    }
    const IR::Value halves = ir.Unpack2x16(NumberFormat::Float, value);
    SetDst(inst.dst[0], IR::F32{ir.CompositeExtract(halves, 0)});
}

void Translator::V_CVT_PKRTZ_F16_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    const IR::U32 nearest = ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(a, b));
    // The pack rounds to nearest. Where a half came out larger in magnitude
    // than its input, one unit less is the value rounded toward zero; the
    // sign-magnitude encoding makes that a decrement of the half's bits,
    // which never borrows from the other half (its magnitude is not zero).
    const IR::Value rounded = ir.Unpack2x16(NumberFormat::Float, nearest);
    const auto step = [&](const IR::F32& input, std::size_t half) {
        const IR::F32 output{ir.CompositeExtract(rounded, half)};
        const IR::U1 larger = ir.FPGreaterThan(ir.FPAbs(output), ir.FPAbs(input));
        return IR::U32{ir.Select(larger, ir.Imm32(half == 0 ? 1u : 0x10000u), ir.Imm32(0u))};
    };
    const IR::U32 low_step = step(a, 0);
    const IR::U32 high_step = step(b, 1);
    SetDst(inst.dst[0], ir.ISub(nearest, ir.IAdd(low_step, high_step)));
}

void Translator::V_CVT_PK_U8_F32(const GcnInst& inst) {
    const IR::F32 value = GetSrc<IR::F32>(inst.src[0]);
    const IR::U32 byte = GetSrc(inst.src[1]);
    const IR::U32 base = GetSrc(inst.src[2]);
    const IR::F32 clamped = ir.FPClamp(ir.FPRoundEven(value), ir.Imm32(0.0f), ir.Imm32(255.0f));
    const IR::F32 number{ir.Select(ir.FPIsNan(value), ir.Imm32(0.0f), clamped)};
    const IR::U32 offset = ir.ShiftLeftLogical(ir.BitwiseAnd(byte, ir.Imm32(3u)), ir.Imm32(3u));
    SetDst(inst.dst[0],
           IR::U32{ir.BitFieldInsert(base, ir.ConvertFToU(32, number), offset, ir.Imm32(8u))});
}

} // namespace Shader::Gcn
