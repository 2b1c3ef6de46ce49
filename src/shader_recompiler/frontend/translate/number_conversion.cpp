/*
 * Chooses a conversion for a pair of number and data format, and emits the IR that carries it out
 * on values read or written. The mapping yields a small kind value, which callers can compare,
 * store and later hand to the emitting functions. Integers travel through those functions as the
 * bit pattern of an F32, so reads reinterpret the bits before converting and writes do so after.
 * The read and write forms of a kind are meant as inverses, and the vector forms apply the scalar
 * ones to each component.
 */
#include "shader_recompiler/frontend/translate/number_conversion.h"

#include <bit>

#include "shader_recompiler/frontend/translation_error.h"

namespace AmdGpu {

namespace {

// Must list the same formats as the SnormNz cases of MapNumberConversion. A format added only
// there would still be refused, and one added only here would pass with no conversion.
bool IsSnormNzFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format8_8:
    case DataFormat::Format8_8_8_8:
    case DataFormat::Format16:
    case DataFormat::Format16_16:
    case DataFormat::Format16_16_16_16:
        return true;
    default:
        return false;
    }
}

// True when every component is 32 bits wide, the case in which Unorm data is read as raw integers
// and scaled in the shader.
bool IsWide32(DataFormat format) {
    return format == DataFormat::Format32 || format == DataFormat::Format32_32 ||
           format == DataFormat::Format32_32_32 || format == DataFormat::Format32_32_32_32;
}

} // namespace

NumberConversion MapNumberConversion(NumberFormat number_format, DataFormat data_format) {
    switch (number_format) {
    case NumberFormat::Unorm:
        return {IsWide32(data_format) ? NumberConversion::Uint32ToUnit : NumberConversion::None};
    case NumberFormat::Uscaled:
        return {NumberConversion::UintToFloat};
    case NumberFormat::Sscaled:
        return {NumberConversion::SintToFloat};
    case NumberFormat::SnormNz:
        switch (data_format) {
        case DataFormat::Format8:
        case DataFormat::Format8_8:
        case DataFormat::Format8_8_8_8:
            return {NumberConversion::Snorm8NonZero};
        case DataFormat::Format16:
        case DataFormat::Format16_16:
        case DataFormat::Format16_16_16_16:
            return {NumberConversion::Snorm16NonZero};
        default:
            return {};
        }
    case NumberFormat::Srgb:
        // Only BC6 data gets its sRGB decoding from the shader; other formats need none here.
        return {data_format == DataFormat::FormatBc6 ? NumberConversion::SrgbToLinear
                                                     : NumberConversion::None};
    case NumberFormat::Ubnorm:
        return {NumberConversion::UnitToBipolar};
    default:
        return {};
    }
}

// Tests the one failing pair before mapping, since None from the map could equally mean that no
// conversion is needed.
NumberConversion RequireNumberConversion(NumberFormat number_format, DataFormat data_format) {
    // An invalid data format reads nothing, so it needs no conversion.
    if (number_format == NumberFormat::SnormNz && data_format != DataFormat::FormatInvalid &&
        !IsSnormNzFormat(data_format)) {
        Shader::Gcn::Refuse("Number format SnormNz of data format {} has no conversion",
                            static_cast<u32>(data_format));
    }
    return MapNumberConversion(number_format, data_format);
}

} // namespace AmdGpu

namespace Shader::IR {

namespace {

using AmdGpu::NumberConversion;

// F32 immediates by their bit patterns, so each constant is the one meant.
F32 Bits(const IREmitter& ir, u32 bits) {
    return ir.Imm32(std::bit_cast<f32>(bits));
}

constexpr f32 TwoTo32 = 4294967296.0f;
// Floats just below 2^32 are 256 apart, so this is 2^32 - 256.
constexpr f32 LargestBelowTwoTo32 = 4294967040.0f;

// The divisor is 2^n - 1 for n bits, because the reading formula doubles the integer and adds one.
// Any kind but the 8-bit one gets the 16-bit scale, so call it for the two NonZero kinds only.
f32 NonZeroScale(u32 kind) {
    return kind == NumberConversion::Snorm8NonZero ? 255.0f : 65535.0f;
}

} // namespace

// Above 0.04045 the result is ((v + 0.055) / 1.055)^2.4, otherwise v / 12.92, with the divisions
// folded into multiplications. Both branches are computed and the select picks one. An input of
// 1.0 gives 1.0.
F32 ApplyGammaToLinear(IREmitter& ir, const F32& value) {
    const F32 curve_base = ir.FPMul(ir.FPAdd(value, Bits(ir, 0x3D6147AE)), Bits(ir, 0x3F72A76F));
    const F32 curve = ir.FPPow(curve_base, Bits(ir, 0x4019999A));
    const F32 line = ir.FPMul(value, Bits(ir, 0x3D9E8391));
    // NaN takes the line: the comparison is ordered.
    return F32{ir.Select(ir.FPGreaterThan(value, Bits(ir, 0x3D25AEE6)), curve, line)};
}

// For the integer kinds the F32 is only a container, so its bits are cast to U32 before any
// arithmetic. Treating it as a number would give a meaningless result.
F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion) {
    switch (conversion.kind) {
    case NumberConversion::UintToFloat:
        return ir.ConvertUToF(32, 32, ir.BitCast<U32, F32>(value));
    case NumberConversion::SintToFloat:
        return ir.ConvertSToF(32, 32, ir.BitCast<U32, F32>(value));
    case NumberConversion::UnitToBipolar:
        // Maps 0..1 onto -1..1: 0.25 becomes -0.5.
        return ir.FPSub(ir.FPMul(value, ir.Imm32(2.0f)), ir.Imm32(1.0f));
    case NumberConversion::Snorm8NonZero:
    case NumberConversion::Snorm16NonZero: {
        const U32 bits = ir.BitCast<U32, F32>(value);
        // Computes (2n + 1) / scale, which has no zero. For 8 bits, -128 gives -255 / 255 = -1,
        // 127 gives 1 and 0 gives 1 / 255. The integer must arrive sign-extended.
        const U32 odd = ir.IAdd(ir.IMul(bits, ir.Imm32(2u)), ir.Imm32(1u));
        return ir.FPDiv(ir.ConvertSToF(32, 32, odd), ir.Imm32(NonZeroScale(conversion.kind)));
    }
    case NumberConversion::Uint32ToUnit:
        // 0x80000000 reads as 0.5. 0xFFFFFFFF rounds up to 2^32 as a float and reads as exactly
        // 1.0.
        return ir.FPDiv(ir.ConvertUToF(32, 32, ir.BitCast<U32, F32>(value)), ir.Imm32(TwoTo32));
    case NumberConversion::SrgbToLinear:
        return ApplyGammaToLinear(ir, value);
    default:
        return value;
    }
}

// Takes the number the shader computed and undoes the read conversion. SrgbToLinear falls to the
// default and passes through.
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value, NumberConversion conversion) {
    switch (conversion.kind) {
    case NumberConversion::UintToFloat:
        return ir.BitCast<F32, U32>(ir.ConvertFToU(32, value));
    case NumberConversion::SintToFloat:
        return ir.BitCast<F32, U32>(ir.ConvertFToS(32, value));
    case NumberConversion::UnitToBipolar:
        return ir.FPDiv(ir.FPAdd(value, ir.Imm32(1.0f)), ir.Imm32(2.0f));
    case NumberConversion::Snorm8NonZero:
    case NumberConversion::Snorm16NonZero: {
        // The clamp bounds the integer: in the 8-bit case 1.0 gives (255 - 1) / 2 = 127 and -1.0
        // gives (-255 - 1) / 2 = -128.
        const F32 clamped = ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f));
        const F32 scaled = ir.FPMul(clamped, ir.Imm32(NonZeroScale(conversion.kind)));
        const F32 half = ir.FPDiv(ir.FPSub(scaled, ir.Imm32(1.0f)), ir.Imm32(2.0f));
        return ir.BitCast<F32, U32>(ir.ConvertFToS(32, half));
    }
    case NumberConversion::Uint32ToUnit: {
        const F32 clamped = ir.FPClamp(value, ir.Imm32(0.0f), ir.Imm32(1.0f));
        const F32 scaled = ir.FPMul(clamped, ir.Imm32(TwoTo32));
        // 1.0 scales to 2^32, one past the largest value a conversion can
        // give; it saturates instead. The conversion itself only ever sees
        // values it can convert.
        const F32 in_range = ir.FPMin(scaled, ir.Imm32(LargestBelowTwoTo32));
        const U32 converted = ir.ConvertFToU(32, in_range);
        // Compares the value before it was limited; in_range stays below 2^32 and would never pass
        // the test. An input of 0.5 scales to 2^31 and takes the converted side.
        const U1 saturates = ir.FPGreaterThanEqual(scaled, ir.Imm32(TwoTo32));
        return ir.BitCast<F32, U32>(U32{ir.Select(saturates, ir.Imm32(0xFFFFFFFFu), converted)});
    }
    default:
        return value;
    }
}

namespace {

// Converts all four components, the last included. Kind None returns the original value untouched,
// which saves taking the vector apart and rebuilding it.
template <typename Convert>
Value ConvertEach(IREmitter& ir, const Value& value, NumberConversion conversion, Convert convert) {
    if (conversion.kind == NumberConversion::None) return value;
    F32 components[4];
    for (u32 i = 0; i < 4; ++i) {
        components[i] = F32{ir.CompositeExtract(value, i)};
    }
    for (F32& component : components) {
        component = convert(ir, component, conversion);
    }
    return ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
}

} // namespace

Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                    NumberConversion conversion) {
    return ConvertEach(ir, value, conversion, ApplyReadNumberConversion);
}

Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                     NumberConversion conversion) {
    return ConvertEach(ir, value, conversion, ApplyWriteNumberConversion);
}

Value ApplyForceDegamma(IREmitter& ir, const Value& value) {
    F32 components[4];
    for (u32 i = 0; i < 4; ++i) {
        components[i] = F32{ir.CompositeExtract(value, i)};
    }
    // Stops at 3 so that component 3 is put back as it was read.
    for (u32 i = 0; i < 3; ++i) {
        components[i] = ApplyGammaToLinear(ir, components[i]);
    }
    return ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
}

} // namespace Shader::IR
