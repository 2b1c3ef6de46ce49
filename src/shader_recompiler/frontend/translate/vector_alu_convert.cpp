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

// The hardware's float-to-integer conversions saturate to the integer's
// range and give 0 for NaN; the host's are undefined outside the range, so
// only values inside it reach them.
IR::U32 SaturateToS32(IR::IREmitter& ir, const IR::F32F64& value) {
    const bool wide = value.Type() == IR::Type::F64;
    const auto imm = [&](f64 x) -> IR::F32F64 {
        return wide ? IR::F32F64{ir.Imm64(x)} : IR::F32F64{ir.Imm32(static_cast<f32>(x))};
    };
    // The largest f32 below 2^31; a double holds 2^31 - 1 exactly.
    const IR::F32F64 clamped =
        ir.FPClamp(value, imm(-2147483648.0), imm(wide ? 2147483647.0 : 2147483520.0));
    const IR::U32 converted = ir.ConvertFToS(32, clamped);
    const IR::U32 high{ir.Select(ir.FPGreaterThanEqual(value, imm(2147483648.0)),
                                 ir.Imm32(0x7FFFFFFFu), converted)};
    return IR::U32{ir.Select(ir.FPIsNan(value), ir.Imm32(0u), high)};
}

IR::U32 SaturateToU32(IR::IREmitter& ir, const IR::F32F64& value) {
    const bool wide = value.Type() == IR::Type::F64;
    const auto imm = [&](f64 x) -> IR::F32F64 {
        return wide ? IR::F32F64{ir.Imm64(x)} : IR::F32F64{ir.Imm32(static_cast<f32>(x))};
    };
    // The largest f32 below 2^32; a double holds 2^32 - 1 exactly.
    const IR::F32F64 clamped = ir.FPClamp(value, imm(0.0), imm(wide ? 4294967295.0 : 4294967040.0));
    // The IR has no unsigned conversion of a double: the upper half of the
    // range goes through the signed one 2^31 lower, which is exact.
    const IR::U32 converted =
        wide ? IR::U32{ir.Select(
                   ir.FPGreaterThanEqual(clamped, imm(2147483648.0)),
                   ir.BitwiseOr(ir.ConvertFToS(32, ir.FPAdd(clamped, imm(-2147483648.0))),
                                ir.Imm32(0x80000000u)),
                   ir.ConvertFToS(32, clamped))}
             : ir.ConvertFToU(32, clamped);
    const IR::U32 high{ir.Select(ir.FPGreaterThanEqual(value, imm(4294967296.0)),
                                 ir.Imm32(0xFFFFFFFFu), converted)};
    return IR::U32{ir.Select(ir.FPIsNan(value), ir.Imm32(0u), high)};
}

// The magnitude of the half nearest a toward zero, from a and its bits x:
// the exponent rebiased and the mantissa cut for a normal half, too large
// gives the largest finite half, infinity stays, NaN gives a quiet NaN. A
// denormal half counts steps of 2^-24, which the scaling by 2^24 makes
// exactly and the conversion truncates; the lanes it does not fit are
// selected away. The float tests leave the sign bit to the caller.
IR::U32 HalfMagnitudeTowardZero(IR::IREmitter& ir, const IR::F32& a, const IR::U32& x) {
    const auto imm = [&](u32 v) { return ir.Imm32(v); };
    const IR::F32 abs = ir.FPAbs(a);
    const IR::U32 normal = ir.ISub(ir.BitFieldExtract(x, imm(13), imm(18)), imm(0x1C000));
    const IR::U32 denormal = ir.ConvertFToU(32, ir.FPMul(abs, ir.Imm32(0x1p24f)));
    const IR::U32 finite{ir.Select(ir.FPLessThan(abs, ir.Imm32(0x1p-14f)), denormal, normal)};
    const IR::U32 clamped = ir.UMin(finite, imm(0x7BFF));
    const IR::U32 infinite{ir.Select(ir.FPIsInf(a), imm(0x7C00), clamped)};
    return IR::U32{ir.Select(ir.FPIsNan(a), imm(0x7E00), infinite)};
}

} // namespace

bool Translator::EmitVectorConversion(const GcnInst& inst) {
    const auto src = [&](u32 index) { return GetSrc<IR::F32>(inst.src[index]); };
    const auto srcu = [&](u32 index) { return GetSrc(inst.src[index]); };
    const auto pack = [&](NumberFormat format, const IR::Value& a, const IR::Value& b) {
        SetDst(inst.dst[0], ir.Pack2x16(format, ir.CompositeConstruct(a, b)));
    };
    switch (inst.opcode) {
    case Opcode::V_CVT_I32_F32:
        SetDst(inst.dst[0], SaturateToS32(ir, src(0)));
        break;
    case Opcode::V_CVT_U32_F32:
        SetDst(inst.dst[0], SaturateToU32(ir, src(0)));
        break;
    case Opcode::V_CVT_F32_I32:
        SetDst(inst.dst[0], ir.ConvertSToF(32, 32, srcu(0)));
        break;
    case Opcode::V_CVT_F32_U32:
        SetDst(inst.dst[0], ir.ConvertUToF(32, 32, srcu(0)));
        break;
    case Opcode::V_CVT_I32_F64:
        SetDst(inst.dst[0], SaturateToS32(ir, GetSrc64<IR::F64>(inst.src[0])));
        break;
    case Opcode::V_CVT_U32_F64:
        SetDst(inst.dst[0], SaturateToU32(ir, GetSrc64<IR::F64>(inst.src[0])));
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
        SetDst(inst.dst[0], SaturateToS32(ir, ir.FPFloor(src(0))));
        break;
    case Opcode::V_CVT_RPI_I32_F32: {
        const IR::F32 rounded = ir.FPFloor(ir.FPAdd(src(0), ir.Imm32(0.5f)));
        SetDst(inst.dst[0], SaturateToS32(ir, rounded));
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
    // Built from the bits: the host's packing rounds to nearest. Each source
    // is read in both views: a register that holds a float result has its
    // bits cast already, which a cast of the float would make again.
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    const IR::U32 a_bits = GetSrc(inst.src[0]);
    const IR::U32 b_bits = GetSrc(inst.src[1]);
    const IR::U32 low = HalfMagnitudeTowardZero(ir, a, a_bits);
    const IR::U32 high = HalfMagnitudeTowardZero(ir, b, b_bits);
    // Each magnitude goes under its source's sign bit: the low one under a's
    // brought down 16 bits, the high one under b's where it stands.
    const auto imm = [&](u32 v) { return ir.Imm32(v); };
    const IR::U32 low_half{
        ir.BitFieldInsert(ir.ShiftRightLogical(a_bits, imm(16)), low, imm(0), imm(15))};
    const IR::U32 high_half{ir.BitFieldInsert(b_bits, high, imm(16), imm(15))};
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(high_half, low_half, imm(0), imm(16))});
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
