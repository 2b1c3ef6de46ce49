// Conversions the translated shader itself applies to values it reads from
// or writes to a typed resource, for the number formats no host format
// reads or writes as the guest means them.
#pragma once

#include "common/types.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "amdgpu/pixel_format.h"

namespace AmdGpu {

struct NumberConversion {
    enum Kind : u32 {
        None = 0,
        UintToFloat = 1,
        SintToFloat = 2,
        UnitToBipolar = 3,
        Snorm8NonZero = 4,
        Snorm16NonZero = 5,
        Uint32ToUnit = 6,
        SrgbToLinear = 7,
    };
    u32 kind = None;

    bool operator==(const NumberConversion&) const = default;
};

// The conversion a resource of these formats needs. A format pair no
// conversion exists for (SnormNz of a data format other than 8 or 16 bits
// per component) gives None here, for keys that only compare conversions.
NumberConversion MapNumberConversion(NumberFormat number_format, DataFormat data_format);
// The same for a shader that reads or writes the resource: a pair without a
// conversion refuses the shader, which would otherwise see raw values.
NumberConversion RequireNumberConversion(NumberFormat number_format, DataFormat data_format);

} // namespace AmdGpu

namespace Shader::IR {

// Each emits its conversion at the emitter's insertion point. A kind
// without a form for the direction (SrgbToLinear on writes, any kind past
// the table) converts nothing; the four-component forms emit nothing for
// None. Vector components must be F32.
F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, AmdGpu::NumberConversion conversion);
Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                    AmdGpu::NumberConversion conversion);
// The kinds that make integers give their bits as an F32.
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               AmdGpu::NumberConversion conversion);
Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                     AmdGpu::NumberConversion conversion);
// The sRGB decoding curve.
F32 ApplyGammaToLinear(IREmitter& ir, const F32& value);
// The curve on components 0 to 2; alpha passes unchanged.
Value ApplyForceDegamma(IREmitter& ir, const Value& value);

} // namespace Shader::IR
