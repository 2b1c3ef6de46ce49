// Helper functions written in SPIR-V: the small unsigned float conversions
// and guest-memory reads through the page table.
#include <fmt/format.h>

#include "common/log.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

// Defines a helper only when the shader's info asks for it and otherwise leaves its id unset, so
// emitted calls must depend on the same flags. The small-float helpers come before the early
// return because a shader can need them without touching guest memory.
void EmitContext::DefineFunctions() {
    if (info.features.uses_pack_unorm_small_float) {
        // The first argument is the number of mantissa bits. The 11-bit format has 6 and the
        // 10-bit format 5, each below a 5-bit exponent and without a sign bit.
        f32_to_uf11 = DefineF32ToUfloat(6, "f32_to_uf11");
        f32_to_uf10 = DefineF32ToUfloat(5, "f32_to_uf10");
    }
    if (info.features.uses_unpack_unorm_small_float) {
        uf11_to_f32 = DefineUfloatToF32(6, "uf11_to_f32");
        uf10_to_f32 = DefineUfloatToF32(5, "uf10_to_f32");
    }
    if (!info.features.uses_direct_memory) {
        return;
    }
    // DefineGetBdaPointer loads 64-bit entries from one of these buffers and sets bits in 32-bit
    // words of the other. Both indices must be in range and each buffer must have the view of that
    // width, or the definitions below would index past the list or build on an empty id.
    if (bda_pagetable_index >= buffers.size() || fault_buffer_index >= buffers.size() ||
        !buffers[bda_pagetable_index].view_u64 || !buffers[fault_buffer_index].view_u32) {
        throw TranslationError("The shader reads guest memory without its page table");
    }
    // Both read functions call this one by its id, so it has to be defined first.
    get_bda_pointer = DefineGetBdaPointer();
    // The two bits are independent: a value of 3 defines both variants, and 0 leaves just the
    // pointer lookup.
    if (info.readconst_types & 1) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses immediate ReadConst", info.pgm_hash);
        read_const = DefineReadConst(false);
    }
    if (info.readconst_types & 2) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses dynamic ReadConst", info.pgm_hash);
        read_const_dynamic = DefineReadConst(true);
    }
}

// The emitted function has no branches: it computes the denormal and the normal encoding of the
// input and lets selects keep one, so the unused result may be meaningless. The output has a 5-bit
// exponent of bias 15 above m mantissa bits. For m = 6, 1.0 has e = 0 and a scaled mantissa of 64,
// which masks to 0, and the result is 15 << 6 = 960.
Id EmitContext::DefineF32ToUfloat(u32 mantissa_bits, std::string_view name) {
    const u32 m = mantissa_bits;
    const Id function =
        OpFunction(U32[1], spv::FunctionControlMask::MaskNone, TypeFunction(U32[1], F32[1]));
    const Id x = OpFunctionParameter(F32[1]);
    AddLabel();
    const Id bits = OpBitcast(U32[1], x);
    const Id exponent_field = OpBitFieldUExtract(U32[1], bits, ConstU32(23), ConstU32(8));
    const Id e = OpISub(S32[1], OpBitcast(S32[1], exponent_field), ConstS32(127));
    const Id sign = OpShiftRightLogical(U32[1], bits, ConstU32(31));
    // The sign is tested on the raw bits, so -0.0 and a NaN with its sign bit set count as
    // negative too.
    const Id zero_or_negative = OpLogicalOr(U1[1], OpIEqual(U1[1], bits, u32_zero_value),
                                            OpIEqual(U1[1], sign, u32_one_value));
    const Id nan = OpIsNan(U1[1], x);
    const Id inf = OpIsInf(U1[1], x);
    // The smallest normal value is 2^-14, so an input with e of -15 or less is stored as a
    // multiple of the denormal step, 2^-(m + 14).
    const Id denormal = OpSLessThanEqual(U1[1], e, ConstS32(-15));

    // Rounding may reach the smallest normal value.
    Id d = OpConvertFToU(U32[1],
                         OpRoundEven(F32[1], OpFMul(F32[1], x, ConstF32(f32(1u << (m + 14))))));
    // 1 << m is the pattern of exponent field 1 with a zero mantissa. For m = 6, an input just
    // under 2^-14 scales to nearly 64, rounds to 64 and is stored as 64, the smallest normal
    // value.
    d = OpSelect(U32[1],
                 OpINotEqual(U1[1], OpShiftRightLogical(U32[1], d, ConstU32(m)), u32_zero_value),
                 ConstU32(1u << m), d);

    // Scaling by 2^(m - e) puts the leading one at bit m. Rounding can push the value up to 2 <<
    // m: for m = 6, 1.999 becomes 127.9 and rounds to 128. That carry halves the mantissa and
    // raises the exponent by one; the mask then drops the leading one, which the format implies.
    Id mantissa = OpConvertFToU(
        U32[1], OpRoundEven(F32[1], OpLdexp(F32[1], x, OpISub(S32[1], ConstS32(s32(m)), e))));
    const Id carry = OpUGreaterThanEqual(U1[1], mantissa, ConstU32(2u << m));
    mantissa = OpBitwiseAnd(
        U32[1],
        OpSelect(U32[1], carry, OpShiftRightLogical(U32[1], mantissa, u32_one_value), mantissa),
        ConstU32((1u << m) - 1));
    const Id e2 = OpSelect(S32[1], carry, OpIAdd(S32[1], e, ConstS32(1)), e);
    // Past the largest finite value the exponent field would overflow into
    // a NaN pattern or wrap: such values become infinity.
    const Id too_large = OpSGreaterThan(U1[1], e2, ConstS32(15));
    const Id normal =
        OpBitFieldInsert(U32[1], mantissa, OpBitcast(U32[1], OpIAdd(S32[1], e2, ConstS32(15))),
                         ConstU32(m), ConstU32(5));

    const Id infinity = ConstU32(31u << m);
    // Later selects override earlier ones, so their order is the priority. The sign test comes
    // last, which makes negative infinity and negative NaN end as 0, like other negative input.
    Id result = OpSelect(U32[1], denormal, d, normal);
    result = OpSelect(U32[1], OpLogicalOr(U1[1], inf, too_large), infinity, result);
    result = OpSelect(U32[1], nan, ConstU32((31u << m) | 1), result);
    result = OpSelect(U32[1], zero_or_negative, u32_zero_value, result);
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, name);
    return function;
}

// Inverse of DefineF32ToUfloat for the same m. With m = 6, 960 splits into exponent 15 and
// mantissa 0 and gives 2^0 * (1 + 0/64) = 1.0.
Id EmitContext::DefineUfloatToF32(u32 mantissa_bits, std::string_view name) {
    const u32 m = mantissa_bits;
    const Id function =
        OpFunction(F32[1], spv::FunctionControlMask::MaskNone, TypeFunction(F32[1], U32[1]));
    const Id v = OpFunctionParameter(U32[1]);
    AddLabel();
    const Id exponent = OpBitFieldUExtract(U32[1], v, ConstU32(m), ConstU32(5));
    const Id mantissa = OpBitFieldUExtract(U32[1], v, u32_zero_value, ConstU32(m));
    const Id fm = OpConvertUToF(F32[1], mantissa);
    const Id denormal =
        OpSelect(F32[1], OpINotEqual(U1[1], mantissa, u32_zero_value),
                 OpFMul(F32[1], fm, ConstF32(1.0f / f32(1u << (m + 14)))), f32_zero_value);
    // Putting the mantissa under an all-ones 32-bit exponent keeps the kind of value: a zero
    // mantissa gives infinity, a nonzero one a NaN.
    const Id special = OpBitcast(F32[1], OpBitwiseOr(U32[1], mantissa, ConstU32(0x7F800000u)));
    // 2^(exponent - 15), exact for every exponent field.
    const Id scale =
        OpLdexp(F32[1], f32_one_value, OpISub(S32[1], OpBitcast(S32[1], exponent), ConstS32(15)));
    const Id normal = OpFMul(
        F32[1], scale, OpFAdd(F32[1], f32_one_value, OpFDiv(F32[1], fm, ConstF32(f32(1u << m)))));
    Id result = OpSelect(F32[1], OpIEqual(U1[1], exponent, ConstU32(31)), special, normal);
    result = OpSelect(F32[1], OpIEqual(U1[1], exponent, u32_zero_value), denormal, result);
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, name);
    return function;
}

// Translates a guest address to a host address: the bits above page_bits index the table, the bits
// below are added to the entry found. An entry of 0 means the page is not present; the page is
// then recorded in the fault buffer and 0 is returned, which the caller must test before loading.
Id EmitContext::DefineGetBdaPointer() {
    const u32 page_bits = profile.dma_page_bits;
    const Id function = OpFunction(U64, spv::FunctionControlMask::MaskNone, TypeFunction(U64, U64));
    const Id address = OpFunctionParameter(U64);
    AddLabel();
    const Id page = OpUConvert(U32[1], OpShiftRightLogical(U64, address, ConstU32(page_bits)));
    const BufferView& table = buffers[bda_pagetable_index].view_u64;
    const Id host =
        OpLoad(U64, OpAccessChain(table.pointer_type, table.variable, u32_zero_value, page));
    const Id missing = OpIEqual(U1[1], host, u64_zero_value);
    const Id fault_label = OpLabel();
    const Id found_label = OpLabel();
    const Id merge_label = OpLabel();
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(missing, fault_label, found_label);

    // Concurrent invocations fault on different pages of one word: only an
    // atomic OR keeps every bit.
    AddLabel(fault_label);
    const BufferView& faults = buffers[fault_buffer_index].view_u32;
    // One word covers 32 pages: page 37 is bit 5 of word 1.
    const Id word = OpAccessChain(faults.pointer_type, faults.variable, u32_zero_value,
                                  OpShiftRightLogical(U32[1], page, ConstU32(5)));
    const Id bit =
        OpShiftLeftLogical(U32[1], u32_one_value, OpBitwiseAnd(U32[1], page, ConstU32(31)));
    OpAtomicOr(U32[1], word, ConstU32(static_cast<u32>(spv::Scope::Device)), u32_zero_value, bit);
    OpBranch(merge_label);

    AddLabel(found_label);
    const Id in_page = OpBitwiseAnd(U64, address, ConstU64((u64{1} << page_bits) - 1));
    const Id pointer = OpIAdd(U64, host, in_page);
    OpBranch(merge_label);

    AddLabel(merge_label);
    const Id result =
        OpPhi(U64, std::array<Id, 4>{u64_zero_value, fault_label, pointer, found_label});
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, "get_bda_pointer");
    return function;
}

// Reads one dword at base plus dword_offset * 4 through get_bda_pointer. The immediate variant has
// a third parameter, an offset into the flat buffer that supplies the value when the page is
// absent; the dynamic variant takes two parameters and yields 0 then. Call sites must match the
// variant's parameter list.
Id EmitContext::DefineReadConst(bool dynamic) {
    const Id function_type = dynamic ? TypeFunction(U32[1], U32[2], U32[1])
                                     : TypeFunction(U32[1], U32[2], U32[1], U32[1]);
    const Id function = OpFunction(U32[1], spv::FunctionControlMask::MaskNone, function_type);
    const Id base = OpFunctionParameter(U32[2]);
    const Id dword_offset = OpFunctionParameter(U32[1]);
    const Id flatbuf_dword = dynamic ? Id{} : OpFunctionParameter(U32[1]);
    AddLabel();
    const Id low = OpUConvert(U64, OpCompositeExtract(U32[1], base, 0u));
    const Id high = OpShiftLeftLogical(U64, OpUConvert(U64, OpCompositeExtract(U32[1], base, 1u)),
                                       ConstU32(32));
    const Id address =
        OpIAdd(U64, OpBitwiseOr(U64, low, high),
               OpUConvert(U64, OpShiftLeftLogical(U32[1], dword_offset, ConstU32(2))));
    const Id pointer = OpFunctionCall(U64, get_bda_pointer, address);
    const Id mapped = OpINotEqual(U1[1], pointer, u64_zero_value);
    const Id read_label = OpLabel();
    const Id fallback_label = OpLabel();
    const Id merge_label = OpLabel();
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(mapped, read_label, fallback_label);

    AddLabel(read_label);
    const Id typed = OpConvertUToPtr(physical_pointer_type_u32, pointer);
    // SPIR-V requires a stated alignment on loads through physical storage pointers; 4 is the size
    // of the dword read.
    const std::array<Sirit::Operand, 1> alignment{4u};
    const Id value = OpLoad(U32[1], typed, spv::MemoryAccessMask::Aligned, alignment);
    OpBranch(merge_label);

    AddLabel(fallback_label);
    // The phi below names fallback_label as the source block of this value, so the flat buffer
    // load must not open a block of its own.
    const Id fallback = dynamic ? u32_zero_value : EmitFlatbufferLoad(flatbuf_dword);
    OpBranch(merge_label);

    AddLabel(merge_label);
    const Id result = OpPhi(U32[1], std::array<Id, 4>{value, read_label, fallback, fallback_label});
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, dynamic ? "read_const_dynamic" : "read_const");
    return function;
}

} // namespace Shader::Backend::SPIRV
