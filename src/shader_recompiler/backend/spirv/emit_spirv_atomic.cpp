// Atomics on buffers, shared memory and storage images: device scope,
// relaxed semantics, the old value as result.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_memory.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

namespace {

using AtomicOp = Id (Sirit::Module::*)(Id, Id, Id, Id, Id);
using AtomicIncDec = Id (Sirit::Module::*)(Id, Id, Id, Id);

// The scope operand of a SPIR-V atomic is the id of a constant, not a literal, so the enum value
// goes through ConstU32.
Id Device(EmitContext& ctx) {
    return ctx.ConstU32(static_cast<u32>(spv::Scope::Device));
}
// A semantics mask of zero keeps the operation atomic but orders no other memory access around it.
// Guest code that needs such ordering has to get it from a separate barrier instruction.
Id Relaxed(EmitContext& ctx) {
    return ctx.u32_zero_value;
}

// Common path of the two-operand shared memory atomics. The result type and the pointer must
// describe the same width, so both follow from bits: 32 selects U32 and any other value selects
// U64. The member pointer op picks the instruction, and with it whether a comparison is signed.
Id SharedAtomic(EmitContext& ctx, u32 bits, Id address, Id value, AtomicOp op) {
    const Id type = bits == 32 ? ctx.U32[1] : ctx.U64;
    return (ctx.*op)(type, SharedPointer(ctx, bits, address), Device(ctx), Relaxed(ctx), value);
}

// Increment and decrement carry no value operand, so their Sirit methods have a shorter signature
// and need this separate helper. Both wrap: incrementing 0xFFFFFFFF stores 0 and decrementing 0
// stores 0xFFFFFFFF.
Id SharedAtomicIncDec(EmitContext& ctx, u32 bits, Id address, AtomicIncDec op) {
    const Id type = bits == 32 ? ctx.U32[1] : ctx.U64;
    return (ctx.*op)(type, SharedPointer(ctx, bits, address), Device(ctx), Relaxed(ctx));
}

// Common path of the buffer atomics that take a value. The width reaches BufferPointer as well as
// the type choice below, because SPIR-V demands that pointee, result and value share one type; the
// caller must pass a value of that type.
Id BufferAtomic(EmitContext& ctx, u32 handle, BufferWidth width, Id address, Id value,
                AtomicOp op) {
    // U32 is the fallback of this choice, so a new width with another element type needs its own
    // case here.
    const Id type = width == BufferWidth::U64   ? ctx.U64
                    : width == BufferWidth::F32 ? ctx.F32[1]
                                                : ctx.U32[1];
    return (ctx.*op)(type, BufferPointer(ctx, handle, width, address), Device(ctx), Relaxed(ctx),
                     value);
}

// Float minimum and maximum through integer atomics: among negative floats
// a larger unsigned pattern is a smaller number, and every non-negative
// float's pattern is a signed integer above every negative one's. Exactly
// the atomic the operand's sign selects runs.
template <typename Perform>
Id FloatMinMaxFallback(EmitContext& ctx, Id value, bool is_max, Perform&& perform) {
    // The atomics below run on integers, so perform receives the operand's bit pattern and must
    // return the old contents as U32 too.
    const Id bits = ctx.OpBitcast(ctx.U32[1], value);
    // Bit 31 is the sign, so -0.0 (0x80000000) takes the negative path although it equals 0.0 as a
    // number.
    const Id negative = ctx.OpINotEqual(
        ctx.U1[1], ctx.OpBitFieldUExtract(ctx.U32[1], bits, ctx.ConstU32(31), ctx.u32_one_value),
        ctx.u32_zero_value);
    const Id negative_label = ctx.OpLabel();
    const Id positive_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    // Structured control flow wants the merge block named directly before the conditional branch;
    // no instruction may come between the two.
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(negative, negative_label, positive_label);
    ctx.current_label = ctx.AddLabel(negative_label);
    // With a negative operand the roles swap. For a minimum of -2.0 (0xC0000000) against a stored
    // -1.0 (0xBF800000), the unsigned maximum keeps 0xC0000000, which is -2.0. A stored 1.0
    // (0x3F800000) is also the smaller pattern, so -2.0 wins there as well.
    const Id from_negative =
        perform(bits, is_max ? &Sirit::Module::OpAtomicUMin : &Sirit::Module::OpAtomicUMax);
    // The block is read back after perform, not assumed to be negative_label: if perform opens
    // blocks of its own, the phi below must name the one that really branches to the merge.
    const Id negative_end = ctx.current_label;
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.AddLabel(positive_label);
    // With a non-negative operand the signed order is the float order. For a maximum of 2.0
    // (0x40000000) against a stored -1.0 (0xBF800000, negative as a signed integer), the signed
    // maximum keeps 2.0.
    const Id from_positive =
        perform(bits, is_max ? &Sirit::Module::OpAtomicSMax : &Sirit::Module::OpAtomicSMin);
    const Id positive_end = ctx.current_label;
    ctx.OpBranch(merge_label);
    // current_label has to end on the merge block, since code emitted later may use it as the
    // parent of its own phi.
    ctx.current_label = ctx.AddLabel(merge_label);
    // Each value is paired with the block it arrives from. A phi must stand at the start of its
    // block, so nothing may be emitted between the merge label and this line.
    const Id old = ctx.OpPhi(
        ctx.U32[1], std::array<Id, 4>{from_negative, negative_end, from_positive, positive_end});
    return ctx.OpBitcast(ctx.F32[1], old);
}

// Chooses between the native float atomic and the integer emulation. Either way the caller gets
// the old value as F32.
Id BufferFloatMinMax(EmitContext& ctx, u32 handle, Id address, Id value, bool is_max) {
    if (ctx.profile.supports_buffer_float_minmax) {
        return BufferAtomic(ctx, handle, BufferWidth::F32, address, value,
                            is_max ? &Sirit::Module::OpAtomicFMaxEXT
                                   : &Sirit::Module::OpAtomicFMinEXT);
    }
    // The lambda runs twice, once in each branch, so the buffer pointer is computed inside the
    // branch that uses it. It asks for the U32 view, because the emulation works on bit patterns.
    return FloatMinMaxFallback(ctx, value, is_max, [&](Id bits, AtomicOp op) {
        return BufferAtomic(ctx, handle, BufferWidth::U32, address, bits, op);
    });
}

// Images bound as 2D take 1D coordinates with a zero row.
Id FixImageAtomicCoords(EmitContext& ctx, const EmitContext::TextureDefinition& texture,
                        Id coords) {
    // The coordinate count has to match the dimensions of the bound image, or the texel pointer is
    // invalid.
    switch (texture.view_type) {
    case AmdGpu::ImageType::Color1D:
        return ctx.OpCompositeConstruct(ctx.U32[2], coords, ctx.u32_zero_value);
    case AmdGpu::ImageType::Color1DArray:
        // The layer moves from the second component to the third: (x, layer) = (7, 2) becomes (7,
        // 0, 2).
        return ctx.OpCompositeConstruct(ctx.U32[3], ctx.OpCompositeExtract(ctx.U32[1], coords, 0u),
                                        ctx.u32_zero_value,
                                        ctx.OpCompositeExtract(ctx.U32[1], coords, 1u));
    default:
        return coords;
    }
}

// What an atomic needs to know about its texel. Callers must use type for the result and the
// operands alike, and is_signed tells them that their U32 values need a bitcast on the way in and
// out.
struct TexelPointer {
    Id pointer;
    Id type; // the texel's type, which the atomic gives and takes
    bool is_signed;
};

// A texel pointer of the image's own sampled type: an unsigned pointer into
// a signed image is invalid.
TexelPointer ImageTexel(EmitContext& ctx, u32 handle, Id coords, bool as_float) {
    // All checks come before the first emitted instruction, so a refused atomic adds nothing to
    // the function body.
    const EmitContext::TextureDefinition& texture = ctx.Texture(handle);
    if (!ctx.image_u32) {
        throw TranslationError("An image atomic on an image not declared atomic");
    }
    // The texel pointer has the image's texel type: integer atomics on a
    // float image, or float ones on an integer image, have no valid form.
    if (as_float == texture.is_integer) {
        // Reached when both flags are true, a float operation on integer texels, or both false, an
        // integer operation on float texels.
        throw TranslationError(as_float ? "A float image atomic on an integer image"
                                        : "An integer image atomic on a float image");
    }
    Id image = texture.variable;
    if (texture.mip_array) {
        // OpImageTexelPointer takes a pointer to a single image, so for an array of mips the chain
        // selects element 0; the atomic therefore works on the first entry.
        image = ctx.OpAccessChain(
            ctx.TypePointer(spv::StorageClass::UniformConstant, texture.image_type), image,
            ctx.u32_zero_value);
    }
    // Unsigned is the default. The pointer type and the scalar type must be changed together, as
    // the branches below do.
    Id pointer_type = ctx.image_u32;
    Id type = ctx.U32[1];
    if (as_float) {
        pointer_type = ctx.image_f32, type = ctx.F32[1];
    } else if (texture.is_signed) {
        pointer_type = ctx.image_s32, type = ctx.S32[1];
    }
    // The last operand is the sample number, which must be zero for an image that is not
    // multisampled.
    const Id pointer = ctx.OpImageTexelPointer(
        pointer_type, image, FixImageAtomicCoords(ctx, texture, coords), ctx.u32_zero_value);
    // A float texel reports is_signed as false, so the integer bitcasts are not applied to it.
    return {pointer, type, !as_float && texture.is_signed};
}

// Integer image atomic with U32 values at its interface, whatever the signedness of the image.
Id ImageAtomic(EmitContext& ctx, u32 handle, Id coords, Id value, AtomicOp op) {
    const TexelPointer texel = ImageTexel(ctx, handle, coords, false);
    if (!texel.is_signed) {
        return (ctx.*op)(texel.type, texel.pointer, Device(ctx), Relaxed(ctx), value);
    }
    // The bitcast only satisfies the typing rules. Whether a minimum or maximum compares as signed
    // is fixed by the opcode, so UMin on a signed image still compares unsigned.
    const Id old = (ctx.*op)(texel.type, texel.pointer, Device(ctx), Relaxed(ctx),
                             ctx.OpBitcast(texel.type, value));
    return ctx.OpBitcast(ctx.U32[1], old);
}

// The native path asks ImageTexel for float texels, while the fallback goes through ImageAtomic
// and asks for integer texels; an image of the other kind raises TranslationError.
Id ImageFloatMinMax(EmitContext& ctx, u32 handle, Id coords, Id value, bool is_max) {
    if (ctx.profile.supports_image_float_minmax) {
        const TexelPointer texel = ImageTexel(ctx, handle, coords, true);
        const AtomicOp op =
            is_max ? &Sirit::Module::OpAtomicFMaxEXT : &Sirit::Module::OpAtomicFMinEXT;
        return (ctx.*op)(texel.type, texel.pointer, Device(ctx), Relaxed(ctx), value);
    }
    return FloatMinMaxFallback(ctx, value, is_max, [&](Id bits, AtomicOp op) {
        return ImageAtomic(ctx, handle, coords, bits, op);
    });
}

} // namespace

// One use defines both the 32-bit and the 64-bit emitter, so the operands must already have the
// width in the function's name.
#define SHARED_ATOMIC(name, op)                                                                    \
    Id EmitSharedAtomic##name##32(EmitContext & ctx, Id address, Id value) {                       \
        return SharedAtomic(ctx, 32, address, value, &Sirit::Module::op);                          \
    }                                                                                              \
    Id EmitSharedAtomic##name##64(EmitContext & ctx, Id address, Id value) {                       \
        return SharedAtomic(ctx, 64, address, value, &Sirit::Module::op);                          \
    }
SHARED_ATOMIC(IAdd, OpAtomicIAdd)
SHARED_ATOMIC(ISub, OpAtomicISub)
SHARED_ATOMIC(SMin, OpAtomicSMin)
SHARED_ATOMIC(UMin, OpAtomicUMin)
SHARED_ATOMIC(SMax, OpAtomicSMax)
SHARED_ATOMIC(UMax, OpAtomicUMax)
SHARED_ATOMIC(And, OpAtomicAnd)
SHARED_ATOMIC(Or, OpAtomicOr)
SHARED_ATOMIC(Xor, OpAtomicXor)
#undef SHARED_ATOMIC

Id EmitSharedAtomicInc32(EmitContext& ctx, Id address) {
    return SharedAtomicIncDec(ctx, 32, address, &Sirit::Module::OpAtomicIIncrement);
}
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address) {
    return SharedAtomicIncDec(ctx, 64, address, &Sirit::Module::OpAtomicIIncrement);
}
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address) {
    return SharedAtomicIncDec(ctx, 32, address, &Sirit::Module::OpAtomicIDecrement);
}
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address) {
    return SharedAtomicIncDec(ctx, 64, address, &Sirit::Module::OpAtomicIDecrement);
}
// The new value comes before the comparator, as in the SPIR-V instruction. With 5 in memory,
// comparator 5 and value 9 store 9 and return 5; comparator 4 leaves 5 and also returns 5. Callers
// detect success by comparing the result with the comparator.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U32[1], SharedPointer(ctx, 32, address), Device(ctx),
                                       Relaxed(ctx), Relaxed(ctx), value, comparator);
}
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U64, SharedPointer(ctx, 64, address), Device(ctx),
                                       Relaxed(ctx), Relaxed(ctx), value, comparator);
}

// The name and the width are separate arguments that nothing cross-checks: a name ending in 64
// must be given U64, or the value's type would not match the pointer's.
#define BUFFER_ATOMIC(name, width, op)                                                             \
    Id EmitBufferAtomic##name(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {     \
        return BufferAtomic(ctx, handle, BufferWidth::width, address, value, &Sirit::Module::op);  \
    }
BUFFER_ATOMIC(IAdd32, U32, OpAtomicIAdd)
BUFFER_ATOMIC(IAdd64, U64, OpAtomicIAdd)
BUFFER_ATOMIC(ISub32, U32, OpAtomicISub)
BUFFER_ATOMIC(SMin32, U32, OpAtomicSMin)
BUFFER_ATOMIC(SMin64, U64, OpAtomicSMin)
BUFFER_ATOMIC(UMin32, U32, OpAtomicUMin)
BUFFER_ATOMIC(UMin64, U64, OpAtomicUMin)
BUFFER_ATOMIC(SMax32, U32, OpAtomicSMax)
BUFFER_ATOMIC(SMax64, U64, OpAtomicSMax)
BUFFER_ATOMIC(UMax32, U32, OpAtomicUMax)
BUFFER_ATOMIC(UMax64, U64, OpAtomicUMax)
BUFFER_ATOMIC(And32, U32, OpAtomicAnd)
BUFFER_ATOMIC(And64, U64, OpAtomicAnd)
BUFFER_ATOMIC(Or32, U32, OpAtomicOr)
BUFFER_ATOMIC(Or64, U64, OpAtomicOr)
BUFFER_ATOMIC(Xor32, U32, OpAtomicXor)
BUFFER_ATOMIC(Xor64, U64, OpAtomicXor)
BUFFER_ATOMIC(Swap32, U32, OpAtomicExchange)
#undef BUFFER_ATOMIC

Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, false);
}
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, true);
}
// Bypasses BufferAtomic because the instruction takes no value operand. The count wraps at 32
// bits.
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return ctx.OpAtomicIIncrement(ctx.U32[1], BufferPointer(ctx, handle, BufferWidth::U32, address),
                                  Device(ctx), Relaxed(ctx));
}
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return ctx.OpAtomicIDecrement(ctx.U32[1], BufferPointer(ctx, handle, BufferWidth::U32, address),
                                  Device(ctx), Relaxed(ctx));
}
// Two semantics operands are needed, one for the equal and one for the unequal outcome; both are
// relaxed.
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value,
                             Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U32[1],
                                       BufferPointer(ctx, handle, BufferWidth::U32, address),
                                       Device(ctx), Relaxed(ctx), Relaxed(ctx), value, comparator);
}
Id EmitBufferAtomicCmpSwap64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value,
                             Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U64,
                                       BufferPointer(ctx, handle, BufferWidth::U64, address),
                                       Device(ctx), Relaxed(ctx), Relaxed(ctx), value, comparator);
}
// Compared as bit patterns: 0.0 and -0.0 do not match.
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value,
                              Id comparator) {
    // OpAtomicCompareExchange accepts integers only, so value and comparator are cast to U32, the
    // U32 view of the buffer is used, and the old bits are cast back to F32 for the caller.
    const Id old = ctx.OpAtomicCompareExchange(
        ctx.U32[1], BufferPointer(ctx, handle, BufferWidth::U32, address), Device(ctx),
        Relaxed(ctx), Relaxed(ctx), ctx.OpBitcast(ctx.U32[1], value),
        ctx.OpBitcast(ctx.U32[1], comparator));
    return ctx.OpBitcast(ctx.F32[1], old);
}

// Signedness is absent from the names' contract: these emitters take and return U32, and
// ImageAtomic adapts to the image.
#define IMAGE_ATOMIC(name, op)                                                                     \
    Id EmitImageAtomic##name(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {       \
        return ImageAtomic(ctx, handle, coords, value, &Sirit::Module::op);                        \
    }
IMAGE_ATOMIC(IAdd32, OpAtomicIAdd)
IMAGE_ATOMIC(SMin32, OpAtomicSMin)
IMAGE_ATOMIC(UMin32, OpAtomicUMin)
IMAGE_ATOMIC(SMax32, OpAtomicSMax)
IMAGE_ATOMIC(UMax32, OpAtomicUMax)
IMAGE_ATOMIC(And32, OpAtomicAnd)
IMAGE_ATOMIC(Or32, OpAtomicOr)
IMAGE_ATOMIC(Xor32, OpAtomicXor)
IMAGE_ATOMIC(Exchange32, OpAtomicExchange)
#undef IMAGE_ATOMIC

Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, true);
}
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, false);
}
// Follows ImageAtomic, but has two operands to convert, so it cannot share that helper.
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value,
                            Id comparator) {
    const TexelPointer texel = ImageTexel(ctx, handle, coords, false);
    if (!texel.is_signed) {
        return ctx.OpAtomicCompareExchange(texel.type, texel.pointer, Device(ctx), Relaxed(ctx),
                                           Relaxed(ctx), value, comparator);
    }
    // Value and comparator must both have the texel's type; casting only one would give an invalid
    // module. Equality depends on the bits alone, so the cast does not change the outcome.
    const Id old = ctx.OpAtomicCompareExchange(texel.type, texel.pointer, Device(ctx), Relaxed(ctx),
                                               Relaxed(ctx), ctx.OpBitcast(texel.type, value),
                                               ctx.OpBitcast(texel.type, comparator));
    return ctx.OpBitcast(ctx.U32[1], old);
}
// Emits nothing: an instruction of this kind that survives until emission stops the translation
// with an exception.
void EmitImageAtomicInc32(EmitContext&) {
    throw TranslationError("ImageAtomicInc32 is left in the program by the passes");
}
void EmitImageAtomicDec32(EmitContext&) {
    throw TranslationError("ImageAtomicDec32 is left in the program by the passes");
}

// The resource binding turns append and consume counters into buffer
// atomics.
void EmitDataAppend(EmitContext&) {
    throw TranslationError("DataAppend is left in the program by the passes");
}
void EmitDataConsume(EmitContext&) {
    throw TranslationError("DataConsume is left in the program by the passes");
}

} // namespace Shader::Backend::SPIRV
