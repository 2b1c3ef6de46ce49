// Small vectors: construction, extraction, insertion and shuffles.
#include <array>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

// Immediate elements make a constant, usable outside a function body too.
template <typename... Ids>
Id Construct(EmitContext& ctx, IR::Inst* inst, Id type, Ids... elements) {
    // The array fixes the element count at compile time, and both branches below hand the same
    // list to Sirit.
    const std::array<Id, sizeof...(Ids)> list{elements...};
    // The test looks at the instruction's arguments, while the list holds the ids made from them.
    // A constant composite may only refer to constants, so one argument computed at run time sends
    // the whole vector to OpCompositeConstruct.
    if (inst->AreAllArgsImmediates()) {
        return ctx.ConstantComposite(type, list);
    }
    return ctx.OpCompositeConstruct(type, list);
}

} // namespace

Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.U32[2], e1, e2);
}
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3) {
    return Construct(ctx, inst, ctx.U32[3], e1, e2, e3);
}
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4) {
    return Construct(ctx, inst, ctx.U32[4], e1, e2, e3, e4);
}
// The two elements are 2-vectors, not scalars, and the result is a flat 4-vector: (a, b) and (c,
// d) give (a, b, c, d).
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.U32[4], e1, e2);
}
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.F32[2], e1, e2);
}
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3) {
    return Construct(ctx, inst, ctx.F32[3], e1, e2, e3);
}
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4) {
    return Construct(ctx, inst, ctx.F32[4], e1, e2, e3, e4);
}
// Float counterpart of the 2x2 form, with the same concatenation order and a flat F32 4-vector as
// its type.
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.F32[4], e1, e2);
}

// The scalar and vector arguments name ctx, which binds to the parameter of the function being
// defined. The index is a literal in the instruction, so it must be known at emission and be below
// the vector's size. Insertion swaps the operands, since SPIR-V wants the object before the
// composite, and yields a new vector while the old id keeps its value.
#define EXTRACT_INSERT(suffix, scalar, vector)                                                     \
    Id EmitCompositeExtract##suffix(EmitContext& ctx, Id composite, u32 index) {                   \
        return ctx.OpCompositeExtract(scalar, composite, index);                                   \
    }                                                                                              \
    Id EmitCompositeInsert##suffix(EmitContext& ctx, Id composite, Id object, u32 index) {         \
        return ctx.OpCompositeInsert(vector, object, composite, index);                            \
    }
// Each line must pair a suffix with a vector type of the same size and element kind.
EXTRACT_INSERT(U32x2, ctx.U32[1], ctx.U32[2])
EXTRACT_INSERT(U32x3, ctx.U32[1], ctx.U32[3])
EXTRACT_INSERT(U32x4, ctx.U32[1], ctx.U32[4])
EXTRACT_INSERT(F32x2, ctx.F32[1], ctx.F32[2])
EXTRACT_INSERT(F32x3, ctx.F32[1], ctx.F32[3])
EXTRACT_INSERT(F32x4, ctx.F32[1], ctx.F32[4])
#undef EXTRACT_INSERT

Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1) {
    return ctx.OpVectorShuffle(ctx.U32[2], composite1, composite2, comp0, comp1);
}
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2) {
    return ctx.OpVectorShuffle(ctx.U32[3], composite1, composite2, comp0, comp1, comp2);
}
// The result's size comes from how many numbers are given, not from the inputs. With two
// 4-vectors, the second one starts at number 4.
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3) {
    return ctx.OpVectorShuffle(ctx.U32[4], composite1, composite2, comp0, comp1, comp2, comp3);
}
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1) {
    return ctx.OpVectorShuffle(ctx.F32[2], composite1, composite2, comp0, comp1);
}
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2) {
    return ctx.OpVectorShuffle(ctx.F32[3], composite1, composite2, comp0, comp1, comp2);
}
// The numbers become literals of the instruction, so a shuffle cannot depend on a value computed
// by the shader.
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3) {
    return ctx.OpVectorShuffle(ctx.F32[4], composite1, composite2, comp0, comp1, comp2, comp3);
}

} // namespace Shader::Backend::SPIRV
