/*
 * Turns guest codes for primitives, polygon modes, blending and logic ops into Vulkan values, and
 * builds one colour attachment's blend state from them. BuildBlendAttachment splits the control
 * word into a colour and an alpha half, and ColorHalf and AlphaHalf rewrite or classify MIN/MAX
 * while the codes are still the guest's. The lookups run after that, then the fixes on Vulkan
 * values, and the saved classification finally decides whether a squaring twin is filled in.
 * Nothing is kept between calls.
 */
#include "video_core/draw/pipelines/graphics_pipeline_state.h"

#include <array>

#include "common/log.h"

namespace Vulkan::LiverpoolToVK {

std::optional<vk::PrimitiveTopology> PrimitiveType(u32 prim_type) {
    using T = vk::PrimitiveTopology;
    switch (prim_type) {
    case 1:
        return T::ePointList;
    case 2:
        return T::eLineList;
    case 3:
        return T::eLineStrip;
    case 4:
        return T::eTriangleList;
    case 5:
    case 21:
        return T::eTriangleFan;
    case 6:
        return T::eTriangleStrip;
    case 20:
        LOG_WARNING(Render_Vulkan, "Unimplemented primitive type, using TriangleStrip.");
        return T::eTriangleStrip;
    case 9:
    case 17:
    case 19:
        return T::ePatchList; // rectangles and quads go through auxiliary tessellation
    case 10:
        return T::eLineListWithAdjacency;
    case 11:
        return T::eLineStripWithAdjacency;
    case 12:
        return T::eTriangleListWithAdjacency;
    case 13:
        return T::eTriangleStripWithAdjacency;
    default:
        LOG_ERROR(Render_Vulkan, "Unimplemented primitive type: {}", prim_type);
        return std::nullopt;
    }
}

std::optional<vk::PolygonMode> PolygonMode(u32 mode) {
    if (mode > 2) {
        LOG_ERROR(Render_Vulkan, "Unknown polygon mode {}", mode);
        return std::nullopt;
    }
    // Guest codes run opposite to Vulkan's: 0 becomes 2 (point), 1 stays 1 (line) and 2 becomes 0
    // (fill). The range check above also keeps this unsigned subtraction from wrapping.
    return static_cast<vk::PolygonMode>(2 - mode);
}

std::optional<vk::BlendFactor> BlendFactor(u32 factor) {
    using F = vk::BlendFactor;
    // Indexed by guest code, whose order differs from Vulkan's enum, so a cast would not do. Codes
    // 11 and 12 are holes inside the range, which is why the check below tests the entry as well
    // as the size.
    static constexpr std::array<std::optional<F>, 21> table{
        F::eZero,
        F::eOne,
        F::eSrcColor,
        F::eOneMinusSrcColor,
        F::eSrcAlpha,
        F::eOneMinusSrcAlpha,
        F::eDstAlpha,
        F::eOneMinusDstAlpha,
        F::eDstColor,
        F::eOneMinusDstColor,
        F::eSrcAlphaSaturate,
        std::nullopt,
        std::nullopt,
        F::eConstantColor,
        F::eOneMinusConstantColor,
        F::eSrc1Color,
        F::eOneMinusSrc1Color,
        F::eSrc1Alpha,
        F::eOneMinusSrc1Alpha,
        F::eConstantAlpha,
        F::eOneMinusConstantAlpha,
    };
    if (factor >= table.size() || !table[factor]) {
        LOG_ERROR(Render_Vulkan, "Unknown blend factor: {}", factor);
        return std::nullopt;
    }
    return table[factor];
}

std::optional<vk::BlendOp> BlendOp(u32 func) {
    using O = vk::BlendOp;
    // The guest has MIN, MAX and reverse subtract at 2, 3 and 4, where Vulkan has reverse
    // subtract, MIN and MAX. The three-bit field can also hold 5 to 7, which are refused.
    static constexpr std::array<O, 5> table{O::eAdd, O::eSubtract, O::eMin, O::eMax,
                                            O::eReverseSubtract};
    if (func >= table.size()) {
        LOG_ERROR(Render_Vulkan, "Unknown blend op: {}", func);
        return std::nullopt;
    }
    return table[func];
}

std::optional<vk::LogicOp> LogicOp(u32 rop3) {
    using L = vk::LogicOp;
    // The codes are truth tables with 0xCC standing for the source and 0xAA for the destination:
    // 0xCC & 0xAA is 0x88, AND, and 0xCC ^ 0xAA is 0x66, XOR.
    switch (rop3) {
    case 0x00:
        return L::eClear;
    case 0x11:
        return L::eNor;
    case 0x22:
        return L::eAndInverted;
    case 0x33:
        return L::eCopyInverted;
    case 0x44:
        return L::eAndReverse;
    case 0x55:
        return L::eInvert;
    case 0x5A:
        LOG_WARNING(Render_Vulkan, "Unimplemented logic op {:#x}, using closest equivalent", rop3);
        return L::eXor;
    case 0x66:
        return L::eXor;
    case 0x77:
        return L::eNand;
    case 0x88:
        return L::eAnd;
    case 0x99:
        return L::eEquivalent;
    case 0xAA:
        return L::eNoOp;
    case 0xBB:
        return L::eOrInverted;
    case 0xCC:
        return L::eCopy;
    case 0xDD:
        return L::eOrReverse;
    case 0xEE:
        return L::eOr;
    case 0xFF:
        return L::eSet;
    default:
        LOG_ERROR(Render_Vulkan, "Unknown logic op {}", rop3);
        return std::nullopt;
    }
}

// The range must match the four Src1 entries in the BlendFactor table.
bool IsDualSourceBlendFactor(u32 factor) {
    return factor >= 15 && factor <= 18;
}

// Vulkan ignores blend factors for MIN and MAX, so a zero factor has to be expressed through
// another operation.
void NormalizeMinMaxBlend(vk::BlendOp& op, vk::BlendFactor& src, vk::BlendFactor& dst,
                          AmdGpu::NumberFormat format) {
    using F = vk::BlendFactor;
    // The rewrite relies on values that are never negative: only then is the maximum of x and zero
    // x itself, and the minimum zero.
    if (format != AmdGpu::NumberFormat::Unorm && format != AmdGpu::NumberFormat::Srgb) {
        return;
    }
    if (op != vk::BlendOp::eMin && op != vk::BlendOp::eMax) {
        return;
    }
    const auto zero_or_one = [](F f) { return f == F::eZero || f == F::eOne; };
    // ONE with ONE is left alone, since there ignoring the factors changes nothing.
    if (!zero_or_one(src) || !zero_or_one(dst) || (src != F::eZero && dst != F::eZero)) {
        return;
    }
    // MAX with ONE and ZERO becomes source * 1 + destination * 0, the source. MIN against zero is
    // zero whatever the other side holds, so both factors are cleared.
    if (op == vk::BlendOp::eMin) {
        src = dst = F::eZero;
    }
    op = vk::BlendOp::eAdd;
}

} // namespace Vulkan::LiverpoolToVK

namespace Vulkan {

namespace {

// One half of a blend equation, colour or alpha, still in guest codes.
struct Half {
    u32 src;
    u32 func;
    u32 dst;
};

// Nothing means the half stays as it is, Rewritten that it is now an addition, Squaring that a
// second pass must finish it, and NoEquivalent that its factors cannot be honoured.
enum class MinMax { Nothing, Rewritten, Squaring, NoEquivalent };

bool IsUnormLike(AmdGpu::NumberFormat format) {
    return format == AmdGpu::NumberFormat::Unorm || format == AmdGpu::NumberFormat::Srgb;
}

// A rewrite turns the half into an addition; MIN then adds nothing of either.
MinMax Rewrite(Half& half) {
    // The function is tested before it is overwritten below. MAX with SrcAlpha and Zero keeps its
    // factors and becomes an addition.
    if (half.func == GuestBlend::Min) {
        half.src = half.dst = GuestBlend::Zero;
    }
    half.func = GuestBlend::Add;
    return MinMax::Rewritten;
}

MinMax ColorHalf(Half& half, AmdGpu::NumberFormat format) {
    using namespace GuestBlend;
    if (half.func != Min && half.func != Max) {
        return MinMax::Nothing;
    }
    if (half.src == One && half.dst == One) {
        return MinMax::Nothing;
    }
    if (!IsUnormLike(format)) {
        return MinMax::NoEquivalent;
    }
    // Each side multiplied by itself is a square, and squaring keeps the order of values from 0 to
    // 1, so the plain MIN or MAX can run first and its result be squared. For MAX of 0.5 and 0.8,
    // the guest wants max(0.25, 0.64) = 0.64; the first pass leaves 0.8 and the second makes it
    // 0.64.
    if (half.src == SrcColor && half.dst == DstColor) {
        return MinMax::Squaring;
    }
    if (half.src == Zero || half.dst == Zero) {
        return Rewrite(half);
    }
    return MinMax::NoEquivalent;
}

MinMax AlphaHalf(Half& half, AmdGpu::NumberFormat format) {
    using namespace GuestBlend;
    if (half.func != Min && half.func != Max) {
        return MinMax::Nothing;
    }
    if (half.src == One && half.dst == One) {
        return MinMax::Nothing;
    }
    if (!IsUnormLike(format)) {
        return MinMax::NoEquivalent;
    }
    if (half.src == Zero) {
        return Rewrite(half);
    }
    // In the alpha equation a colour factor supplies its alpha component, so SrcColor equals
    // SrcAlpha here, and DstColor equals DstAlpha. ColorHalf cannot treat them alike.
    if (half.src == SrcAlpha || half.src == SrcColor) {
        if (half.dst == Zero) {
            return Rewrite(half);
        }
        if (half.dst == DstAlpha || half.dst == DstColor) {
            return MinMax::Squaring;
        }
        return MinMax::NoEquivalent;
    }
    return half.dst == Zero ? Rewrite(half) : MinMax::NoEquivalent;
}

} // namespace

// Gives an empty result if any of the six codes has no Vulkan value, even with blending disabled.
std::optional<BlendAttachment> BuildBlendAttachment(u32 index, u32 control,
                                                    AmdGpu::NumberFormat format, u32 write_mask,
                                                    bool exports_alpha, bool dynamic_write_mask,
                                                    bool minmax_rewrite) {
    const bool enable = ((control >> 30) & 1) != 0;
    const bool separate_alpha = ((control >> 29) & 1) != 0;
    // With 0x40000862, blending is on and the colour half is source 2, function 3, destination 8:
    // MAX of SrcColor and DstColor. Bit 29 is clear, so alpha copies it, and on a Unorm target
    // both halves classify as Squaring.
    Half color{control & 0x1F, (control >> 5) & 7, (control >> 8) & 0x1F};
    Half alpha = separate_alpha
                     ? Half{(control >> 16) & 0x1F, (control >> 21) & 7, (control >> 24) & 0x1F}
                     : color;
    const bool has_color_bits = (write_mask & 7) != 0;
    const bool has_alpha_bit = (write_mask & 8) != 0;

    MinMax color_rule = MinMax::Nothing;
    MinMax alpha_rule = MinMax::Nothing;
    // When switched off, both rules stay Nothing, so no squaring twin is produced either.
    if (minmax_rewrite) {
        color_rule = ColorHalf(color, format);
        alpha_rule = AlphaHalf(alpha, format);
    }
    // A half whose components are not written cannot affect the target, so it is not reported.
    if (enable && ((alpha_rule == MinMax::NoEquivalent && has_alpha_bit) ||
                   (color_rule == MinMax::NoEquivalent && has_color_bits))) {
        LOG_WARNING(Render_Vulkan,
                    "Scaled MIN/MAX blend on attachment {} has no Vulkan equivalent (format {}, "
                    "color {}/{}/{}, alpha {}/{}/{})",
                    index, static_cast<u32>(format), color.src, color.func, color.dst, alpha.src,
                    alpha.func, alpha.dst);
    }

    // Must follow the classification, which may have changed the codes in both halves.
    const auto color_src = LiverpoolToVK::BlendFactor(color.src);
    const auto color_dst = LiverpoolToVK::BlendFactor(color.dst);
    const auto color_op = LiverpoolToVK::BlendOp(color.func);
    const auto alpha_src = LiverpoolToVK::BlendFactor(alpha.src);
    const auto alpha_dst = LiverpoolToVK::BlendFactor(alpha.dst);
    const auto alpha_op = LiverpoolToVK::BlendOp(alpha.func);
    if (!color_src || !color_dst || !color_op || !alpha_src || !alpha_dst || !alpha_op) {
        return std::nullopt;
    }

    BlendAttachment out;
    vk::PipelineColorBlendAttachmentState& state = out.state;
    state.blendEnable = enable;
    state.srcColorBlendFactor = *color_src;
    state.dstColorBlendFactor = *color_dst;
    state.colorBlendOp = *color_op;
    state.srcAlphaBlendFactor = *alpha_src;
    state.dstAlphaBlendFactor = *alpha_dst;
    state.alphaBlendOp = *alpha_op;
    // With a dynamic mask the value set while recording applies, not this one. The write_mask
    // argument still decides which halves count as written.
    state.colorWriteMask = dynamic_write_mask ? vk::ColorComponentFlags{0xF}
                                              : vk::ColorComponentFlags{write_mask & 0xF};

    if (!exports_alpha) {
        // Without an exported alpha the source alpha reads as one.
        const auto fix = [](vk::BlendFactor& f) {
            if (f == vk::BlendFactor::eSrcAlpha) {
                f = vk::BlendFactor::eOne;
            } else if (f == vk::BlendFactor::eOneMinusSrcAlpha) {
                f = vk::BlendFactor::eZero;
            }
        };
        // Only the colour factors are adjusted. This precedes the normalization because it can
        // create the ZERO and ONE factors that step looks for: MAX with OneMinusSrcAlpha and One
        // becomes ZERO and ONE, then an addition.
        fix(state.srcColorBlendFactor);
        fix(state.dstColorBlendFactor);
    }

    // Halves already rewritten are additions by now and pass through unchanged.
    LiverpoolToVK::NormalizeMinMaxBlend(state.colorBlendOp, state.srcColorBlendFactor,
                                        state.dstColorBlendFactor, format);
    LiverpoolToVK::NormalizeMinMaxBlend(state.alphaBlendOp, state.srcAlphaBlendFactor,
                                        state.dstAlphaBlendFactor, format);
    const auto scaled = [](vk::BlendOp op, vk::BlendFactor src, vk::BlendFactor dst) {
        return (op == vk::BlendOp::eMin || op == vk::BlendOp::eMax) &&
               (src != vk::BlendFactor::eOne || dst != vk::BlendFactor::eOne);
    };
    if (enable &&
        (scaled(state.colorBlendOp, state.srcColorBlendFactor, state.dstColorBlendFactor) ||
         scaled(state.alphaBlendOp, state.srcAlphaBlendFactor, state.dstAlphaBlendFactor))) {
        LOG_WARNING(Render_Vulkan,
                    "Unimplemented use of min/max blend op with blend factor not equal to one.");
    }

    // Squaring an unwritten or unblended half would alter values the draw should leave alone.
    const bool square_color = color_rule == MinMax::Squaring && enable && has_color_bits;
    const bool square_alpha = alpha_rule == MinMax::Squaring && enable && has_alpha_bit;
    if (square_color || square_alpha) {
        out.squaring = true;
        vk::PipelineColorBlendAttachmentState& twin = out.squaring_state;
        // The twin ignores its source and computes destination * destination for a half that needs
        // squaring. The other half gets factor ONE and keeps its value, so colour and alpha can be
        // squared independently.
        twin.blendEnable = true;
        twin.srcColorBlendFactor = vk::BlendFactor::eZero;
        twin.dstColorBlendFactor =
            square_color ? vk::BlendFactor::eDstColor : vk::BlendFactor::eOne;
        twin.colorBlendOp = vk::BlendOp::eAdd;
        twin.srcAlphaBlendFactor = vk::BlendFactor::eZero;
        twin.dstAlphaBlendFactor =
            square_alpha ? vk::BlendFactor::eDstAlpha : vk::BlendFactor::eOne;
        twin.alphaBlendOp = vk::BlendOp::eAdd;
        // Sharing the mask keeps the second pass off components the first one did not write.
        twin.colorWriteMask = state.colorWriteMask;
    }
    return out;
}

} // namespace Vulkan
