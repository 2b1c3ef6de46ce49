// Sampling, gathers, size and level-of-detail queries, texel reads and
// writes. The host binds 1D images as 2D images of one row, 1D arrays as 2D
// arrays and cube maps as 2D arrays of six layers per cube, so coordinates,
// offsets, derivatives and sizes are reshaped on the way.
#include <array>

#include <boost/container/static_vector.hpp>
#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_image.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

using ImageKind = AmdGpu::ImageType;
using TextureDefinition = EmitContext::TextureDefinition;

// The kinds whose host image has a second dimension that the guest does not know of. Their offsets
// and derivatives get a zero for it.
bool IsOneDimensional(ImageKind kind) {
    return kind == ImageKind::Color1D || kind == ImageKind::Color1DArray;
}

// Components of an offset or a derivative as the guest gives them.
u32 OffsetComponents(ImageKind kind) {
    if (IsOneDimensional(kind)) {
        return 1;
    }
    // The layer of an array is not counted, since offsets and derivatives never move across
    // layers. Cubes count as 2 because they are sampled as layers of a 2D array.
    return kind == ImageKind::Color3D ? 3 : 2;
}

// Anything other than a 32-bit integer or float vector counts as one component, not only the
// scalars.
u32 ComponentCount(IR::Type type) {
    using IR::Type;
    switch (type) {
    case Type::U32x2:
    case Type::F32x2:
        return 2;
    case Type::U32x3:
    case Type::F32x3:
        return 3;
    case Type::U32x4:
    case Type::F32x4:
        return 4;
    default:
        return 1;
    }
}

// Image operands, laid out in mask-bit order whatever order they are added.
class ImageOperands {
  public:
    // Passing an unset id to these setters leaves the operand out, because Mask and Operands skip
    // ids that are not set. ExplicitElsewhere relies on this for a missing bias.
    void Bias(Id id) { bias = id; }
    void Lod(Id id) { lod = id; }
    void Sample(Id id) { sample = id; }

    // Takes an offset in one of three forms: a single immediate, a vector built from immediates,
    // or a value known only at run time. The first two become a constant offset and the last a
    // runtime offset. An offset that does not fit the image kind or the instruction is dropped
    // with a warning, and the sample goes on without it.
    void AddOffset(EmitContext& ctx, const TextureDefinition& texture, const IR::Value& offset,
                   bool runtime_allowed) {
        if (offset.IsEmpty()) {
            return;
        }
        const ImageKind kind = texture.view_type;
        const u32 wanted = OffsetComponents(kind);
        const auto dropped = [&](u32 given) {
            LOG_WARNING(Render_Vulkan, "Offset of {} components for a {} image dropped", given,
                        kind);
        };
        if (offset.IsImmediate()) {
            // A lone immediate can only be the offset of a 1D image; the other kinds need two or
            // three components.
            if (wanted != 1) {
                return dropped(1);
            }
            // Offsets are signed, so 0xFFFFFFFF becomes -1. The added zero keeps the access on the
            // single row of the host image.
            const_offset = ctx.ConstantComposite(
                ctx.S32[2], ctx.ConstS32(static_cast<s32>(offset.U32())), ctx.ConstS32(0));
            return;
        }
        const IR::Inst* const producer = offset.Inst();
        const IR::Opcode opcode = producer->GetOpcode();
        if (opcode == IR::Opcode::CompositeConstructU32x2 ||
            opcode == IR::Opcode::CompositeConstructU32x3) {
            const u32 given = opcode == IR::Opcode::CompositeConstructU32x2 ? 2 : 3;
            boost::container::static_vector<Id, 3> parts;
            // Stops at the first argument that is not an immediate. A short list therefore means
            // the vector is only partly constant, and it falls through to the runtime path.
            for (u32 i = 0; i < given && producer->Arg(i).IsImmediate(); ++i) {
                parts.push_back(ctx.ConstS32(static_cast<s32>(producer->Arg(i).U32())));
            }
            if (parts.size() == given) {
                // Checked only once the vector is known to be constant. The runtime path makes its
                // own check against the type of the value.
                if (given != wanted) {
                    return dropped(given);
                }
                const_offset = ctx.ConstantComposite(
                    ctx.S32[given], std::span<const Id>{parts.data(), parts.size()});
                return;
            }
        }
        // Only the two gathers pass true here. The sampling instructions take constant offsets
        // alone.
        if (!runtime_allowed) {
            LOG_WARNING(Render_Vulkan,
                        "Runtime offset provided to unsupported image sample instruction");
            return;
        }
        const u32 given = ComponentCount(offset.Type());
        if (given != wanted) {
            return dropped(given);
        }
        Id value = ctx.Def(offset);
        // Same reshaping as for a constant: the second component is zero, so the offset stays on
        // the row.
        if (wanted == 1) {
            value = ctx.OpCompositeConstruct(ctx.U32[2], value, ctx.u32_zero_value);
        }
        // The Offset operand needs this capability, so it is declared only once a runtime offset
        // is really going to be used.
        ctx.AddCapability(spv::Capability::ImageGatherExtended);
        runtime_offset = value;
    }

    // Derivatives need as many components as the host image has dimensions. For 1D kinds nothing
    // changes along the added dimension, hence the zeros. Both ids must be set, since Mask looks
    // at the first alone.
    void AddDerivatives(EmitContext& ctx, const TextureDefinition& texture, Id dx, Id dy) {
        if (IsOneDimensional(texture.view_type)) {
            dx = ctx.OpCompositeConstruct(ctx.F32[2], dx, ctx.f32_zero_value);
            dy = ctx.OpCompositeConstruct(ctx.F32[2], dy, ctx.f32_zero_value);
        }
        grad_x = dx;
        grad_y = dy;
    }

    // The mask and its operands; either may be asked first, as happens
    // between the arguments of one call.
    [[nodiscard]] std::optional<spv::ImageOperandsMask> Mask() const {
        using Mask = spv::ImageOperandsMask;
        u32 mask = 0;
        const auto add = [&](Mask bit, Id id) {
            if (id) {
                mask |= static_cast<u32>(bit);
            }
        };
        add(Mask::Bias, bias);
        add(Mask::Lod, lod);
        // One Grad bit stands for two operands. Testing grad_x is enough because AddDerivatives
        // sets the pair together.
        add(Mask::Grad, grad_x);
        add(Mask::ConstOffset, const_offset);
        add(Mask::Offset, runtime_offset);
        add(Mask::Sample, sample);
        // No operands at all is valid for implicit sampling and for gathers. The explicit forms
        // call value() on this result, so their callers must have set a level or derivatives
        // first.
        if (mask == 0) {
            return std::nullopt;
        }
        return static_cast<Mask>(mask);
    }
    // Valid while this object lives.
    [[nodiscard]] std::span<const Id> Operands() {
        // Cleared so that a second call builds the same list instead of appending to it.
        operands.clear();
        // This order is part of the SPIR-V encoding: operands follow their mask bits from low to
        // high. With a level and a constant offset the mask is 2 | 8 = 10 and the list is lod,
        // const_offset. A new operand has to be inserted at the place of its bit.
        for (const Id id : {bias, lod, grad_x, grad_y, const_offset, runtime_offset, sample}) {
            if (id) {
                operands.push_back(id);
            }
        }
        return {operands.data(), operands.size()};
    }

  private:
    Id bias;
    Id lod;
    Id grad_x;
    Id grad_y;
    Id const_offset;
    Id runtime_offset;
    Id sample;
    // Backs the span returned by Operands. At most seven ids are pushed, so the capacity of eight
    // is enough.
    boost::container::static_vector<Id, 8> operands;
};

// The first count components of a float or integer vector of the given IR
// type; fewer than asked is a program the passes never make.
Id Components(EmitContext& ctx, Id vector, IR::Type type, u32 count, bool is_float) {
    const u32 given = ComponentCount(type);
    if (given < count) {
        throw TranslationError(
            fmt::format("Image coordinates of {} components where {} are needed", given, count));
    }
    const VectorIds& types = is_float ? ctx.F32 : ctx.U32;
    if (given == count) {
        return vector;
    }
    // A shuffle can only produce a vector, so a single component has to be extracted instead.
    if (count == 1) {
        return ctx.OpCompositeExtract(types[1], vector, 0u);
    }
    // The span below takes the first count entries, so count 2 selects components 0 and 1. The
    // shuffle needs two source vectors; the same one is passed twice and the indices stay within
    // the first.
    const std::array<u32, 4> all{0, 1, 2, 3};
    return ctx.OpVectorShuffle(types[count], vector, vector,
                               std::span<const u32>{all.data(), count});
}

Id Component(EmitContext& ctx, Id vector, u32 index, bool is_float) {
    return ctx.OpCompositeExtract(is_float ? ctx.F32[1] : ctx.U32[1], vector, index);
}

} // namespace

// Turns guest coordinates into those of the host image. The value supplies only the IR type, and
// so the number of components, while coords is the id that is read; the two must describe the same
// argument. Surplus components are cut off and missing ones refuse the shader. is_float selects
// between sampling coordinates and integer texel coordinates.
Id FixImageCoords(EmitContext& ctx, const TextureDefinition& texture, const IR::Value& value,
                  Id coords, bool is_float) {
    const IR::Type type = value.Type();
    const VectorIds& types = is_float ? ctx.F32 : ctx.U32;
    const Id zero = is_float ? ctx.f32_zero_value : ctx.u32_zero_value;
    switch (texture.view_type) {
    case ImageKind::Color1D:
        // The added y is zero, which addresses the only row: x becomes (x, 0).
        return ctx.OpCompositeConstruct(types[2], Components(ctx, coords, type, 1, is_float), zero);
    case ImageKind::Color1DArray: {
        const Id pair = Components(ctx, coords, type, 2, is_float);
        // The layer moves from second to third place to make room for the row: (x, layer) becomes
        // (x, 0, layer).
        return ctx.OpCompositeConstruct(types[3], Component(ctx, pair, 0, is_float), zero,
                                        Component(ctx, pair, 1, is_float));
    }
    case ImageKind::Cube: {
        const Id stf = Components(ctx, coords, type, 3, is_float);
        // Integer coordinates pass unchanged, with the third component used directly as the layer.
        if (!is_float) {
            return stf;
        }
        // Face coordinates run from 1 to 2; the third holds face + 8 * cube,
        // the layer is face + 6 * cube.
        const Id f32 = ctx.F32[1];
        // Shifts the range 1 to 2 down to the 0 to 1 that a 2D array expects, so 1.25 becomes
        // 0.25.
        const Id s = ctx.OpFSub(f32, Component(ctx, stf, 0, true), ctx.f32_one_value);
        const Id t = ctx.OpFSub(f32, Component(ctx, stf, 1, true), ctx.f32_one_value);
        const Id f = Component(ctx, stf, 2, true);
        // The face is below 8, so dividing by 8 and rounding down leaves the cube number alone.
        const Id cube = ctx.OpFloor(f32, ctx.OpFMul(f32, f, ctx.ConstF32(0.125f)));
        // Taking 2 * cube from face + 8 * cube leaves face + 6 * cube. For face 3 of cube 2, f is
        // 19, cube is floor(2.375) = 2 and the layer is 19 - 4 = 15.
        const Id layer = ctx.OpFma(f32, cube, ctx.ConstF32(-2.0f), f);
        return ctx.OpCompositeConstruct(ctx.F32[3], s, t, layer);
    }
    case ImageKind::Color3D:
    case ImageKind::Color2DArray:
        return Components(ctx, coords, type, 3, is_float);
    default:
        return Components(ctx, coords, type, 2, is_float);
    }
}

// The level matters only for a texture whose variable is an array with one image per mip level.
// For the others the single image is loaded and level is ignored.
Id LoadImage(EmitContext& ctx, const TextureDefinition& texture, u32 level) {
    if (!texture.mip_array) {
        return ctx.OpLoad(texture.image_type, texture.variable);
    }
    // The access chain yields a pointer to one element, so the pointer type is built from the
    // image type and not from the array.
    const Id pointer = ctx.TypePointer(spv::StorageClass::UniformConstant, texture.image_type);
    return ctx.OpLoad(texture.image_type,
                      ctx.OpAccessChain(pointer, texture.variable, ctx.ConstU32(level)));
}

// Combines the image with the sampler found under the same handle. SPIR-V requires the combined
// value to be used in the block that creates it, so it is made anew for every sample and must not
// be cached across blocks.
Id SampledImage(EmitContext& ctx, u32 handle) {
    const TextureDefinition& texture = ctx.Texture(handle);
    if (texture.is_storage) {
        throw TranslationError(
            fmt::format("Image {} is sampled but bound as storage", handle & 0xFFFF));
    }
    const Id sampler = ctx.OpLoad(ctx.sampler_type, ctx.Sampler(handle));
    return ctx.OpSampledImage(texture.sampled_type, LoadImage(ctx, texture), sampler);
}

// The IR expects floats even from an integer texture, so the bits are reinterpreted and not
// converted: integer 1 becomes the float with bits 0x00000001, not 1.0. Only four-component values
// fit; SampleDref casts its scalar itself.
Id AsFloat(EmitContext& ctx, const TextureDefinition& texture, Id value) {
    return texture.is_integer ? ctx.OpBitcast(ctx.F32[4], value) : value;
}

namespace {

bool IsFragment(const EmitContext& ctx) {
    return ctx.sw_stage == SwStage::Fragment;
}

// Common end of the plain sampling emitters. The operands must be complete when this is called,
// and with explicit_lod they must hold a level or derivatives, or value() throws.
Id Sample(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, ImageOperands& operands,
          bool explicit_lod) {
    const TextureDefinition& texture = ctx.Texture(handle);
    const Id sampled = SampledImage(ctx, handle);
    const Id fixed = FixImageCoords(ctx, texture, inst->Arg(1), coords, true);
    const Id type = (*texture.data_types)[4];
    const Id result =
        explicit_lod ? ctx.OpImageSampleExplicitLod(type, sampled, fixed, operands.Mask().value(),
                                                    operands.Operands())
                     : ctx.OpImageSampleImplicitLod(type, sampled, fixed, operands.Mask(),
                                                    operands.Operands());
    return AsFloat(ctx, texture, result);
}

Id SampleDref(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
              ImageOperands& operands, bool explicit_lod) {
    const TextureDefinition& texture = ctx.Texture(handle);
    const Id sampled = SampledImage(ctx, handle);
    const Id fixed = FixImageCoords(ctx, texture, inst->Arg(1), coords, true);
    // A depth comparison gives one scalar, so the single-component type is used where Sample takes
    // four.
    const Id type = (*texture.data_types)[1];
    Id result = explicit_lod
                    ? ctx.OpImageSampleDrefExplicitLod(type, sampled, fixed, dref,
                                                       operands.Mask().value(), operands.Operands())
                    : ctx.OpImageSampleDrefImplicitLod(type, sampled, fixed, dref, operands.Mask(),
                                                       operands.Operands());
    if (texture.is_integer) {
        result = ctx.OpBitcast(ctx.F32[1], result);
    }
    // The IR result has four components, so the comparison goes into the first and the rest are
    // zero.
    return ctx.OpCompositeConstruct(ctx.F32[4], result, ctx.f32_zero_value, ctx.f32_zero_value,
                                    ctx.f32_zero_value);
}

// Implicit levels need derivatives, which only fragments have: elsewhere
// the sample takes level 0 plus its bias.
bool ExplicitElsewhere(EmitContext& ctx, ImageOperands& operands, Id bias) {
    if (IsFragment(ctx)) {
        operands.Bias(bias);
        return false;
    }
    // With the base level taken as 0, level plus bias is the bias itself. A missing bias gives
    // level 0, so the explicit form has its required operand either way.
    operands.Lod(bias ? bias : ctx.f32_zero_value);
    return true;
}

} // namespace

Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id bias,
                              const IR::Value& offset) {
    ImageOperands operands;
    // Decided before Sample runs because it also chooses which operand the bias fills.
    const bool explicit_lod = ExplicitElsewhere(ctx, operands, bias);
    operands.AddOffset(ctx, ctx.Texture(handle), offset, false);
    return Sample(ctx, inst, handle, coords, operands, explicit_lod);
}

Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod,
                              const IR::Value& offset) {
    ImageOperands operands;
    // A missing level means level 0. Leaving the operand out is not possible, since the explicit
    // instruction demands one.
    operands.Lod(lod ? lod : ctx.f32_zero_value);
    operands.AddOffset(ctx, ctx.Texture(handle), offset, false);
    return Sample(ctx, inst, handle, coords, operands, true);
}

// Falls back to an explicit level outside the fragment stage in the same way as
// EmitImageSampleImplicitLod.
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id bias, const IR::Value& offset) {
    ImageOperands operands;
    const bool explicit_lod = ExplicitElsewhere(ctx, operands, bias);
    operands.AddOffset(ctx, ctx.Texture(handle), offset, false);
    return SampleDref(ctx, inst, handle, coords, dref, operands, explicit_lod);
}

Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset) {
    ImageOperands operands;
    operands.Lod(lod ? lod : ctx.f32_zero_value);
    operands.AddOffset(ctx, ctx.Texture(handle), offset, false);
    return SampleDref(ctx, inst, handle, coords, dref, operands, true);
}

Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset) {
    const TextureDefinition& texture = ctx.Texture(handle);
    // SPIR-V gathers four texels from a 2D footprint and has no form for a 3D image, so the shader
    // is refused.
    if (texture.view_type == ImageKind::Color3D) {
        throw TranslationError("Gather from a 3D image");
    }
    ImageOperands operands;
    operands.AddOffset(ctx, texture, offset, true);
    // Bits 6 and 7 of the instruction flags choose which component is gathered: flags of 0x80 give
    // 2, the third one.
    const u32 component = (inst->Flags<u32>() >> 6) & 3;
    const Id sampled = SampledImage(ctx, handle);
    const Id fixed = FixImageCoords(ctx, texture, inst->Arg(1), coords, true);
    const Id result =
        ctx.OpImageGather((*texture.data_types)[4], sampled, fixed, ctx.ConstU32(component),
                          operands.Mask(), operands.Operands());
    return AsFloat(ctx, texture, result);
}

// Parameters follow the order of the IR arguments, so the offset comes before dref here, unlike in
// the sampling emitters. The result already has four components, one comparison per texel, and
// needs no padding.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                       const IR::Value& offset, Id dref) {
    const TextureDefinition& texture = ctx.Texture(handle);
    if (texture.view_type == ImageKind::Color3D) {
        throw TranslationError("Gather from a 3D image");
    }
    ImageOperands operands;
    operands.AddOffset(ctx, texture, offset, true);
    const Id sampled = SampledImage(ctx, handle);
    const Id fixed = FixImageCoords(ctx, texture, inst->Arg(1), coords, true);
    const Id result = ctx.OpImageDrefGather((*texture.data_types)[4], sampled, fixed, dref,
                                            operands.Mask(), operands.Operands());
    return AsFloat(ctx, texture, result);
}

Id EmitImageGradient(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dpdx, Id dpdy,
                     const IR::Value& offset, const IR::Value&) {
    const TextureDefinition& texture = ctx.Texture(handle);
    ImageOperands operands;
    // Derivatives count only as a pair. If either is missing the sample uses level 0, which also
    // supplies the operand the explicit form requires.
    if (dpdx && dpdy) {
        operands.AddDerivatives(ctx, texture, dpdx, dpdy);
    } else {
        operands.Lod(ctx.f32_zero_value);
    }
    operands.AddOffset(ctx, texture, offset, false);
    return Sample(ctx, inst, handle, coords, operands, true);
}

// The IR's result is four floats; the level pair fills the first two.
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords) {
    // The query depends on implicit derivatives, so other stages get zeros instead of an
    // instruction they may not use.
    if (!IsFragment(ctx)) {
        return ctx.ConstantNull(ctx.F32[4]);
    }
    const TextureDefinition& texture = ctx.Texture(handle);
    const Id sampled = SampledImage(ctx, handle);
    const Id fixed = FixImageCoords(ctx, texture, inst->Arg(1), coords, true);
    const Id pair = ctx.OpImageQueryLod(ctx.F32[2], sampled, fixed);
    // Indices 0 and 1 take the level pair, while 2 and 3 fall into the null vector, giving
    // (pair.x, pair.y, 0, 0).
    return ctx.OpVectorShuffle(ctx.F32[4], pair, ctx.ConstantNull(ctx.F32[2]), 0u, 1u, 2u, 3u);
}

namespace {

// The z result where |z| is largest, else the y result where |y| is, else
// the x result; ties go to z, then to y.
Id SelectCubeResult(EmitContext& ctx, Id x, Id y, Id z, Id x_result, Id y_result, Id z_result) {
    const Id f32 = ctx.F32[1];
    const Id boolean = ctx.U1[1];
    const Id ax = ctx.OpFAbs(f32, x);
    const Id ay = ctx.OpFAbs(f32, y);
    const Id az = ctx.OpFAbs(f32, z);
    const Id z_major = ctx.OpLogicalAnd(boolean, ctx.OpFOrdGreaterThanEqual(boolean, az, ax),
                                        ctx.OpFOrdGreaterThanEqual(boolean, az, ay));
    // Comparing y with x alone is enough. If z is not the largest and |y| >= |x|, then |y| also
    // exceeds |z|.
    const Id y_major = ctx.OpFOrdGreaterThanEqual(boolean, ay, ax);
    return ctx.OpSelect(f32, z_major, z_result, ctx.OpSelect(f32, y_major, y_result, x_result));
}

// Zero, negative zero and NaN count as not negative, so they select the positive face.
Id Negative(EmitContext& ctx, Id value) {
    return ctx.OpFOrdLessThan(ctx.U1[1], value, ctx.f32_zero_value);
}

} // namespace

Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst*, Id x, Id y, Id z) {
    // The extension instruction is used where the profile offers it. Otherwise the same face
    // number is worked out with selects.
    if (ctx.profile.supports_amd_cube_face) {
        return ctx.OpCubeFaceIndexAMD(ctx.F32[1], ctx.OpCompositeConstruct(ctx.F32[3], x, y, z));
    }
    const auto face = [&](Id value, f32 negative, f32 positive) {
        return ctx.OpSelect(ctx.F32[1], Negative(ctx, value), ctx.ConstF32(negative),
                            ctx.ConstF32(positive));
    };
    // Faces run +x, -x, +y, -y, +z, -z from 0 to 5. For (0.5, -3, 1) y is the major axis and
    // negative, so the face is 3.
    return SelectCubeResult(ctx, x, y, z, face(x, 1.0f, 0.0f), face(y, 3.0f, 2.0f),
                            face(z, 5.0f, 4.0f));
}

// On the x faces S is z or -z by the sign of x, on the z faces it is x or -x by the sign of z, and
// on both y faces it is x. (2, 0, 1) lies on +x and gives -1.
Id EmitCubeFaceCoordS(EmitContext& ctx, IR::Inst*, Id x, Id y, Id z) {
    const Id f32 = ctx.F32[1];
    const Id x_result = ctx.OpSelect(f32, Negative(ctx, x), z, ctx.OpFNegate(f32, z));
    const Id z_result = ctx.OpSelect(f32, Negative(ctx, z), ctx.OpFNegate(f32, x), x);
    return SelectCubeResult(ctx, x, y, z, x_result, x, z_result);
}

// T is -y on the four side faces. On the y faces it is z, negated when y is negative, so (0.5, -3,
// 1) gives -1.
Id EmitCubeFaceCoordT(EmitContext& ctx, IR::Inst*, Id x, Id y, Id z) {
    const Id f32 = ctx.F32[1];
    const Id minus_y = ctx.OpFNegate(f32, y);
    const Id y_result = ctx.OpSelect(f32, Negative(ctx, y), ctx.OpFNegate(f32, z), z);
    return SelectCubeResult(ctx, x, y, z, minus_y, y_result, minus_y);
}

// Twice the major component with its sign kept: (0.5, -3, 1) gives -6. Since S and T never exceed
// the major component in size, dividing them by the magnitude of this value lands between -0.5 and
// 0.5.
Id EmitCubeFaceMajorAxis(EmitContext& ctx, IR::Inst*, Id x, Id y, Id z) {
    const Id f32 = ctx.F32[1];
    const Id two = ctx.ConstF32(2.0f);
    return SelectCubeResult(ctx, x, y, z, ctx.OpFMul(f32, x, two), ctx.OpFMul(f32, y, two),
                            ctx.OpFMul(f32, z, two));
}

// By this point a pass must have replaced the instruction. One that remains refuses the shader
// through an exception.
void EmitImageHandle(EmitContext&) {
    throw TranslationError("ImageHandle is left in the program by the passes");
}

void EmitImageSampleRaw(EmitContext&) {
    throw TranslationError("ImageSampleRaw is left in the program by the passes");
}

} // namespace Shader::Backend::SPIRV
