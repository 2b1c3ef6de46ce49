// Packing and unpacking of the guest's number formats. Integer components
// of float-typed vectors are bit patterns: packing takes their low bits,
// unpacking gives words reinterpreted as floats; only the normalised and
// float formats convert values.
#include <array>
#include <initializer_list>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

namespace {

// A bit field: offset and width in bits.
struct R {
    // Counted from the least significant bit, so {30, 2} is the top two bits of a word.
    u32 offset;
    u32 width;
};

// The first value unmasked, each further one inserted at its field: the
// later fields cover every bit above the first.
Id InsertBitFields(EmitContext& ctx, std::initializer_list<Id> values,
                   std::initializer_list<R> fields) {
    // There must be one more value than there are fields, since the first value takes no field and
    // the loop advances through both lists together without checking the values' end.
    auto value = values.begin();
    Id result = *value++;
    for (const R field : fields) {
        // The insert replaces only the bits of its field and uses only the low bits of the new
        // value: 0x1FF put into an 8-bit field leaves 0xFF.
        result = ctx.OpBitFieldInsert(ctx.U32[1], result, *value++, ctx.ConstU32(field.offset),
                                      ctx.ConstU32(field.width));
    }
    return result;
}

// Each field becomes a full word. Ten set bits give 1023 when unsigned and 0xFFFFFFFF when signed;
// the result is typed as unsigned words either way, so callers that need signed numbers cast it.
Id ExtractBitFields(EmitContext& ctx, Id value, const std::array<R, 4>& fields, bool is_signed) {
    std::array<Id, 4> components;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Id offset = ctx.ConstU32(fields[i].offset);
        const Id width = ctx.ConstU32(fields[i].width);
        components[i] = is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, offset, width)
                                  : ctx.OpBitFieldUExtract(ctx.U32[1], value, offset, width);
    }
    return ctx.OpCompositeConstruct(ctx.U32[4], components);
}

// Component 0 goes in as the base value, so the three fields passed by the callers place
// components 1 to 3.
Id PackBits4(EmitContext& ctx, Id bits, std::initializer_list<R> fields) {
    return InsertBitFields(ctx,
                           {ctx.OpCompositeExtract(ctx.U32[1], bits, 0u),
                            ctx.OpCompositeExtract(ctx.U32[1], bits, 1u),
                            ctx.OpCompositeExtract(ctx.U32[1], bits, 2u),
                            ctx.OpCompositeExtract(ctx.U32[1], bits, 3u)},
                           fields);
}

// Unlike the lists used for packing, these tables include the first field, because unpacking must
// cut component 0 to its own width too.
constexpr std::array<R, 4> Fields4x8{R{0, 8}, R{8, 8}, R{16, 8}, R{24, 8}};
// The name runs from the top bit down: component 0 is in the lowest ten bits and component 3 in
// the highest two.
constexpr std::array<R, 4> Fields2_10_10_10{R{0, 10}, R{10, 10}, R{20, 10}, R{30, 2}};

Id ConstVec4(EmitContext& ctx, f32 x, f32 y, f32 z, f32 w) {
    return ctx.ConstantComposite(ctx.F32[4], ctx.ConstF32(x), ctx.ConstF32(y), ctx.ConstF32(z),
                                 ctx.ConstF32(w));
}

Id Call(EmitContext& ctx, Id function, Id result_type, Id argument) {
    // The conversion functions have an id only when the context defined them, and a call to an
    // empty id would be invalid.
    if (!function) {
        throw TranslationError(
            "An unsigned small float conversion the shader's features did not announce");
    }
    return ctx.OpFunctionCall(result_type, function, argument);
}

// For 0xFFFF0001 the low half gives 1; the high half gives 0xFFFFFFFF when signed and 0x0000FFFF
// when unsigned.
Id Unpack2x16(EmitContext& ctx, Id value, bool is_signed) {
    const Id offset_low = ctx.u32_zero_value;
    const Id offset_high = ctx.ConstU32(16);
    const Id width = ctx.ConstU32(16);
    const Id low = is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, offset_low, width)
                             : ctx.OpBitFieldUExtract(ctx.U32[1], value, offset_low, width);
    const Id high = is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, offset_high, width)
                              : ctx.OpBitFieldUExtract(ctx.U32[1], value, offset_high, width);
    // The words keep their bits: an integer 1 comes out as the float with bits 0x00000001, not as
    // 1.0.
    return ctx.OpBitcast(ctx.F32[2], ctx.OpCompositeConstruct(ctx.U32[2], low, high));
}
} // namespace

// The first component supplies the low 32 bits, so {0, 1} becomes 0x100000000.
Id EmitPackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U64, value);
}
Id EmitUnpackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}
Id EmitPackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F64[1], value);
}
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}
// The extended instruction clamps, scales and rounds by itself, with the first component in the
// low half: {1.0, 0.0} gives 0x0000FFFF.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm2x16(ctx.U32[1], value);
}
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm2x16(ctx.F32[2], value);
}
Id EmitPackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm2x16(ctx.U32[1], value);
}
// The instruction clamps its result, so the half 0x8000, which is -32768 over 32767, still gives
// -1.0.
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm2x16(ctx.F32[2], value);
}
Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    const Id bits = ctx.OpBitcast(ctx.U32[2], value);
    // The low word goes in whole, and the insert then overwrites its upper half: 0x12345 and 2
    // give 0x00022345.
    return ctx.OpBitFieldInsert(ctx.U32[1], ctx.OpCompositeExtract(ctx.U32[1], bits, 0u),
                                ctx.OpCompositeExtract(ctx.U32[1], bits, 1u), ctx.ConstU32(16),
                                ctx.ConstU32(16));
}
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    // Keeping the low 16 bits is right for two's complement as well: -1 is 0xFFFFFFFF and packs to
    // 0xFFFF.
    return EmitPackUint2x16(ctx, value);
}
Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    return Unpack2x16(ctx, value, false);
}
Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    return Unpack2x16(ctx, value, true);
}
// Each component is converted to a 16-bit float, so 1.0 is stored as 0x3C00.
Id EmitPackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackHalf2x16(ctx.U32[1], value);
}
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackHalf2x16(ctx.F32[2], value);
}
Id EmitPackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm4x8(ctx.U32[1], value);
}
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm4x8(ctx.F32[4], value);
}
Id EmitPackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm4x8(ctx.U32[1], value);
}
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm4x8(ctx.F32[4], value);
}
Id EmitPackUint4x8(EmitContext& ctx, Id value) {
    // Component words 1, 2, 3 and 4 give 0x04030201.
    return PackBits4(ctx, ctx.OpBitcast(ctx.U32[4], value), {R{8, 8}, R{16, 8}, R{24, 8}});
}
Id EmitPackSint4x8(EmitContext& ctx, Id value) {
    return EmitPackUint4x8(ctx, value);
}
Id EmitUnpackUint4x8(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[4], ExtractBitFields(ctx, value, Fields4x8, false));
}
// Sign extension turns a byte of 0x80 into 0xFFFFFF80 before the words are reinterpreted.
Id EmitUnpackSint4x8(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[4], ExtractBitFields(ctx, value, Fields4x8, true));
}
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value) {
    return PackBits4(ctx, ctx.OpBitcast(ctx.U32[4], value), {R{10, 10}, R{20, 10}, R{30, 2}});
}
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value) {
    return EmitPackUint2_10_10_10(ctx, value);
}
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[4], ExtractBitFields(ctx, value, Fields2_10_10_10, false));
}
// The last component has only two bits, so its signed values run from -2 to 1, and stored bits 11
// read as -1.
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[4], ExtractBitFields(ctx, value, Fields2_10_10_10, true));
}
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    // Clamping must come before scaling, because the field insert drops high bits: an unclamped
    // 1.5 in the second component would round to 1534 and be stored as 510.
    const Id clamped =
        ctx.OpFClamp(ctx.F32[4], value, ConstVec4(ctx, 0, 0, 0, 0), ConstVec4(ctx, 1, 1, 1, 1));
    const Id scaled = ctx.OpFMul(ctx.F32[4], clamped, ConstVec4(ctx, 1023, 1023, 1023, 3));
    // Ties go to the even integer, so 0.5 scales to 511.5 and is stored as 512. Without the
    // rounding step the conversion would truncate it to 511.
    const Id bits = ctx.OpConvertFToU(ctx.U32[4], ctx.OpRoundEven(ctx.F32[4], scaled));
    return PackBits4(ctx, bits, {R{10, 10}, R{20, 10}, R{30, 2}});
}
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id clamped =
        ctx.OpFClamp(ctx.F32[4], value, ConstVec4(ctx, -1, -1, -1, -1), ConstVec4(ctx, 1, 1, 1, 1));
    // The scale is symmetric, so -1.0 gives -511, whose low ten bits are 0x201; the last component
    // can only be -1, 0 or 1.
    const Id scaled = ctx.OpFMul(ctx.F32[4], clamped, ConstVec4(ctx, 511, 511, 511, 1));
    // Converted as signed to keep negative values, then cast because the field helpers work on
    // unsigned words.
    const Id bits = ctx.OpBitcast(
        ctx.U32[4], ctx.OpConvertFToS(ctx.S32[4], ctx.OpRoundEven(ctx.F32[4], scaled)));
    return PackBits4(ctx, bits, {R{10, 10}, R{20, 10}, R{30, 2}});
}
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    // The fields are zero-extended, so they convert to 0 through 1023, and a full field divides to
    // exactly 1.0.
    const Id fields = ExtractBitFields(ctx, value, Fields2_10_10_10, false);
    return ctx.OpFDiv(ctx.F32[4], ctx.OpConvertUToF(ctx.F32[4], fields),
                      ConstVec4(ctx, 1023, 1023, 1023, 3));
}
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    // The sign must be extended while extracting: the field 0x201 has to become -511 before the
    // conversion, so that it divides to -1.0.
    const Id fields =
        ctx.OpBitcast(ctx.S32[4], ExtractBitFields(ctx, value, Fields2_10_10_10, true));
    return ctx.OpFDiv(ctx.F32[4], ctx.OpConvertSToF(ctx.F32[4], fields),
                      ConstVec4(ctx, 511, 511, 511, 1));
}
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value) {
    const auto component = [&](u32 index) {
        return ctx.OpCompositeExtract(ctx.F32[1], value, index);
    };
    const Id x = Call(ctx, ctx.f32_to_uf11, ctx.U32[1], component(0));
    const Id y = Call(ctx, ctx.f32_to_uf11, ctx.U32[1], component(1));
    const Id z = Call(ctx, ctx.f32_to_uf10, ctx.U32[1], component(2));
    // Three values need two fields: the first fills bits 0 to 10, the second 11 to 21 and the
    // third, a 10-bit float, 22 to 31.
    return InsertBitFields(ctx, {x, y, z}, {R{11, 11}, R{22, 10}});
}
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value) {
    // Each small float is moved down to bit 0 with the neighbouring fields cleared, which is the
    // form passed to the conversion functions.
    const auto field = [&](u32 offset, u32 width) {
        return ctx.OpBitFieldUExtract(ctx.U32[1], value, ctx.ConstU32(offset), ctx.ConstU32(width));
    };
    const Id x = Call(ctx, ctx.uf11_to_f32, ctx.F32[1], field(0, 11));
    const Id y = Call(ctx, ctx.uf11_to_f32, ctx.F32[1], field(11, 11));
    const Id z = Call(ctx, ctx.uf10_to_f32, ctx.F32[1], field(22, 10));
    return ctx.OpCompositeConstruct(ctx.F32[3], x, y, z);
}

} // namespace Shader::Backend::SPIRV
