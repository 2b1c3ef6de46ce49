// Size queries, texel reads and writes. Storage images have no level of
// detail on devices without load/store LOD: their levels are bound one
// descriptor each, and storage-image arrays may not be indexed at run time,
// so a level chosen at run time selects among the bound ones.
#include <boost/container/static_vector.hpp>
#include <fmt/format.h>

#include "common/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_image.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

using ImageKind = AmdGpu::ImageType;
using TextureDefinition = EmitContext::TextureDefinition;

// An empty value is turned away before U32() is read, so an absent level does not count as level
// zero; neither does one known only at run time.
bool IsImmediateZero(const IR::Value& value) {
    return value.IsImmediate() && !value.IsEmpty() && value.U32() == 0;
}

// Runs access on the mip array's image of the level lod names. A level past
// the bound ones reaches no image, and a read there gives zeros.
template <typename Access>
Id AtLevel(EmitContext& ctx, const TextureDefinition& texture, const IR::Value& lod_value, Id lod,
           Id result_type, Access&& access) {
    // A level known at translation needs no branches: with 4 levels bound, level 3 is accessed in
    // the current block and level 4 takes the warning below.
    if (lod_value.IsImmediate()) {
        const u32 level = lod_value.U32();
        if (level < texture.num_levels) {
            return access(LoadImage(ctx, texture, level));
        }
        LOG_WARNING(Render_Vulkan, "Level {} past the {} levels bound for the image", level,
                    texture.num_levels);
        // A null result type marks a write, which then emits nothing at all.
        return result_type ? ctx.ConstantNull(result_type) : Id{};
    }
    // Labels are reserved before their blocks open, since the switch has to name blocks that come
    // after it.
    const Id merge = ctx.OpLabel();
    // The capacities allow 16 levels: a literal and a label per case make 32 operands, and a value
    // and a block per incoming edge make 34 with the default edge. More levels would need all
    // three raised.
    boost::container::static_vector<Id, 16> labels;
    boost::container::static_vector<Sirit::Operand, 32> targets;
    for (u32 level = 0; level < texture.num_levels; ++level) {
        labels.push_back(ctx.OpLabel());
        targets.emplace_back(level);
        targets.emplace_back(labels.back());
    }
    // SPIR-V wants the merge instruction directly before the switch, so nothing may be emitted
    // between the two. The switch's default is the merge block itself: with 4 levels bound, level
    // 7 jumps there without an access.
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpSwitch(lod, merge, std::span<const Sirit::Operand>{targets.data(), targets.size()});
    boost::container::static_vector<Id, 34> incoming;
    if (result_type) {
        // The default edge leaves the block that holds the switch, so its label is taken here,
        // before the loop moves current_label on.
        incoming.push_back(ctx.ConstantNull(result_type));
        incoming.push_back(ctx.current_label);
    }
    for (u32 level = 0; level < texture.num_levels; ++level) {
        ctx.current_label = ctx.AddLabel(labels[level]);
        // Both the load and the access sit inside the case, so only the chosen level's image is
        // touched when the shader runs. While emitting, access is called once per level and must
        // bear repeated calls.
        const Id value = access(LoadImage(ctx, texture, level));
        if (result_type) {
            incoming.push_back(value);
            // The label is read after access has run, not taken from labels, so that the phi names
            // the right predecessor even if access opened blocks of its own.
            incoming.push_back(ctx.current_label);
        }
        ctx.OpBranch(merge);
    }
    // A phi must lead its block, so nothing may be emitted between this label and OpPhi.
    ctx.current_label = ctx.AddLabel(merge);
    if (!result_type) {
        return Id{};
    }
    return ctx.OpPhi(result_type, std::span<const Id>{incoming.data(), incoming.size()});
}

// Lod then Sample, the order SPIR-V lays them out.
struct TexelOperands {
    std::optional<spv::ImageOperandsMask> mask;
    boost::container::static_vector<Id, 2> ids;

    // A null id leaves its operand out, and two null ids leave the mask empty. With both given the
    // mask is 0x2 | 0x40 = 0x42, and the ids must follow in the order of rising bits.
    TexelOperands(Id lod, Id sample) {
        u32 bits = 0;
        if (lod) {
            bits |= static_cast<u32>(spv::ImageOperandsMask::Lod);
            ids.push_back(lod);
        }
        if (sample) {
            bits |= static_cast<u32>(spv::ImageOperandsMask::Sample);
            ids.push_back(sample);
        }
        if (bits != 0) {
            mask = static_cast<spv::ImageOperandsMask>(bits);
        }
    }
    // The span points into this object, which has to outlive the instruction's emission.
    [[nodiscard]] std::span<const Id> Ids() const { return {ids.data(), ids.size()}; }
};

// A sample index wraps at the image's sample count, as the guest's does.
Id WrappedSample(EmitContext& ctx, Id image, Id sample) {
    // An absent sample stands for sample 0. With 4 samples, index 5 reads sample 1.
    return ctx.OpUMod(ctx.U32[1], sample ? sample : ctx.u32_zero_value,
                      ctx.OpImageQuerySamples(ctx.U32[1], image));
}

// Sizes of a level below the bound view's: each extent halves, down to 1.
Id ShiftedSize(EmitContext& ctx, Id size, u32 components, u32 spatial, Id lod) {
    boost::container::static_vector<Id, 3> parts;
    for (u32 c = 0; c < components; ++c) {
        const Id part = ctx.OpCompositeExtract(ctx.U32[1], size, c);
        // Components from spatial on are layer counts, which stay the same at each level. At level
        // 2 an extent of 100 becomes 25, and one of 3 becomes 0, then 1 by the maximum.
        if (c < spatial) {
            parts.push_back(ctx.OpUMax(ctx.U32[1], ctx.OpShiftRightLogical(ctx.U32[1], part, lod),
                                       ctx.u32_one_value));
        } else {
            parts.push_back(part);
        }
    }
    return ctx.OpCompositeConstruct(ctx.U32[components],
                                    std::span<const Id>{parts.data(), parts.size()});
}

} // namespace

Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst* inst, u32 handle, Id lod, bool has_mips) {
    const TextureDefinition& texture = ctx.Texture(handle);
    const ImageKind kind = texture.view_type;
    if (kind == ImageKind::Color2DMsaaArray || kind < ImageKind::Color1D ||
        kind > ImageKind::Color2DMsaaArray) {
        throw TranslationError("SPIR-V Instruction");
    }
    const bool multisampled = kind == ImageKind::Color2DMsaa;
    // One-dimensional kinds are queried as two-dimensional, so a height comes between the width
    // and the layer count.
    const u32 components =
        kind == ImageKind::Color1D || kind == ImageKind::Color2D || multisampled ? 2 : 3;
    const u32 spatial = kind == ImageKind::Color3D ? 3 : 2;
    // A storage image, and each level of a mip array, is a view of one level
    // whose size takes no level of detail.
    const bool single_level = texture.is_storage || texture.mip_array;
    // Of a mip array this is level 0, the size from which ShiftedSize works down.
    const Id image = LoadImage(ctx, texture);
    const Id type = ctx.U32[components];
    Id size;
    if (multisampled) {
        size = ctx.OpImageQuerySize(type, image);
    } else if (single_level) {
        size = ctx.OpImageQuerySize(type, image);
        // A level known to be zero saves the shift; one known only at run time is shifted even if
        // it turns out to be zero.
        if (lod && !IsImmediateZero(inst->Arg(1))) {
            size = ShiftedSize(ctx, size, components, spatial, lod);
        }
    } else {
        size = ctx.OpImageQuerySizeLod(type, image, lod ? lod : ctx.u32_zero_value);
    }
    Id mips = ctx.u32_zero_value;
    if (has_mips) {
        // Levels cannot be asked of storage or multisampled images; the
        // T#'s count stands in, and the module depends on it.
        mips = multisampled   ? ctx.u32_one_value
               : single_level ? ctx.ConstU32(texture.sharp_levels)
                              : ctx.OpImageQueryLevels(ctx.U32[1], image);
    }
    const auto part = [&](u32 c) { return ctx.OpCompositeExtract(ctx.U32[1], size, c); };
    const Id zero = ctx.u32_zero_value;
    switch (kind) {
    case ImageKind::Color1D:
        return ctx.OpCompositeConstruct(ctx.U32[4], part(0), zero, zero, mips);
    case ImageKind::Color1DArray:
        // The layers, third in the host's size, move to the second place; the host's height is
        // left out.
        return ctx.OpCompositeConstruct(ctx.U32[4], part(0), part(2), zero, mips);
    case ImageKind::Color2D:
    case ImageKind::Color2DMsaa:
        return ctx.OpCompositeConstruct(ctx.U32[4], part(0), part(1), zero, mips);
    default:
        return ctx.OpCompositeConstruct(ctx.U32[4], part(0), part(1), part(2), mips);
    }
}

Id EmitImageRead(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id sample) {
    const TextureDefinition& texture = ctx.Texture(handle);
    // The coordinates are made before AtLevel opens any block, so this one id dominates every case
    // that uses it.
    const Id fixed = FixImageCoords(ctx, texture, inst->Arg(1), coords, false);
    const bool multisampled = texture.view_type == ImageKind::Color2DMsaa;
    if (sample && !multisampled) {
        // Sample is an operand of multisampled images only: it is dropped.
        LOG_ERROR(Render_Recompiler, "image is not MS but ms operand is provided");
    }
    const Id type = (*texture.data_types)[4];
    const auto read = [&](Id image, Id lod_operand) {
        const TexelOperands operands{lod_operand,
                                     multisampled ? WrappedSample(ctx, image, sample) : Id{}};
        return texture.is_storage
                   ? ctx.OpImageRead(type, image, fixed, operands.mask, operands.Ids())
                   : ctx.OpImageFetch(type, image, fixed, operands.mask, operands.Ids());
    };
    Id result;
    // Multisampled images have a single level and take no Lod operand, so a level given for one is
    // dropped.
    if (!lod || multisampled) {
        result = read(LoadImage(ctx, texture), {});
    } else if (texture.mip_array) {
        result = AtLevel(ctx, texture, inst->Arg(2), lod, type,
                         [&](Id image) { return read(image, {}); });
    } else if (!texture.is_storage || ctx.profile.supports_image_load_store_lod) {
        result = read(LoadImage(ctx, texture), lod);
    } else if (IsImmediateZero(inst->Arg(2))) {
        result = read(LoadImage(ctx, texture), {});
    } else {
        throw TranslationError("Unsupported ImageRead with Lod");
    }
    // The conversion follows the merge of the levels, so it is emitted once and not in each case.
    return AsFloat(ctx, texture, result);
}

void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id sample,
                    Id color) {
    const TextureDefinition& texture = ctx.Texture(handle);
    if (!texture.is_storage) {
        throw TranslationError(
            fmt::format("Image {} is written but bound as sampled", handle & 0xFFFF));
    }
    const Id fixed = FixImageCoords(ctx, texture, inst->Arg(1), coords, false);
    const bool multisampled = texture.view_type == ImageKind::Color2DMsaa;
    if (sample && !multisampled) {
        LOG_ERROR(Render_Recompiler, "image is not MS but ms operand is provided");
    }
    // The IR hands over integer texels as float bit patterns: their bits are kept and only the
    // type changes. This too comes before the cases, which share the id.
    const Id texel = texture.is_integer ? ctx.OpBitcast((*texture.data_types)[4], color) : color;
    // The empty id gives the lambda the return type AtLevel expects of an access.
    const auto write = [&](Id image, Id lod_operand) {
        const TexelOperands operands{lod_operand,
                                     multisampled ? WrappedSample(ctx, image, sample) : Id{}};
        ctx.OpImageWrite(image, fixed, texel, operands.mask, operands.Ids());
        return Id{};
    };
    if (!lod || multisampled) {
        write(LoadImage(ctx, texture), {});
    } else if (texture.mip_array) {
        LOG_WARNING(Render, "Fallback for ImageWrite with LOD");
        AtLevel(ctx, texture, inst->Arg(2), lod, Id{}, [&](Id image) { return write(image, {}); });
    } else if (ctx.profile.supports_image_load_store_lod) {
        // Sampled images were refused above, so unlike in EmitImageRead the device's support alone
        // decides here.
        write(LoadImage(ctx, texture), lod);
    } else if (IsImmediateZero(inst->Arg(2))) {
        write(LoadImage(ctx, texture), {});
    } else {
        throw TranslationError("ImageWrite with LOD to an image not bound per mip level");
    }
}

} // namespace Shader::Backend::SPIRV
