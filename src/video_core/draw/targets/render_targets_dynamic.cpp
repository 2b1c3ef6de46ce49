/*
 * Translates guest register values into Vulkan dynamic state for a draw: viewports, scissors,
 * depth and stencil settings, restart, culling, line width, blend constants and write masks.
 * UpdateDynamicState is the entry point. It first compares the draw's inputs with a remembered
 * copy, and runs the five updaters only when something may differ. The updaters write into the
 * scheduler's DynamicState, whose change counter shows whether they altered anything, and CommitTo
 * then runs on either path. The copy is trusted only after a pass that changed and logged nothing,
 * so a new state takes two passes before draws begin to skip the updaters. The register run table
 * must cover every register the updaters read.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/log.h"
#include "common/same_bytes.h"
#include "amdgpu/regs.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/pipelines/graphics_pipeline_state.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/keys.h"
#include "video_core/draw/targets/render_targets.h"
#include "video_core/draw/targets/render_targets_regs.h"

namespace Vulkan {

namespace {

using namespace TargetRegs;

// The count must stay below 32, since shifting a 32-bit one by 32 is undefined. Bits(0x70, 4, 3)
// gives 7.
constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}

struct Corner {
    s16 x = 0;
    s16 y = 0;
};

// Scissor registers: two 15-bit fields, or two signed 16-bit ones.
Corner Fields15(u32 value) {
    // The mask drops bits 15 and 31, so both fields come out non-negative. Bit 31 of the window
    // scissor is a flag that UpdateViewportScissorState reads for itself.
    return {static_cast<s16>(value & 0x7FFF), static_cast<s16>((value >> 16) & 0x7FFF)};
}
Corner Signed16(u32 value) {
    // The casts restore the sign: 0xFFFF0010 gives x 16 and y -1.
    return {static_cast<s16>(value & 0xFFFF), static_cast<s16>(value >> 16)};
}
// Sums wrap to 16 bits.
Corner Add(Corner a, Corner b) {
    return {static_cast<s16>(a.x + b.x), static_cast<s16>(a.y + b.y)};
}
Corner Max(Corner a, Corner b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y)};
}
Corner Min(Corner a, Corner b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y)};
}

f32 Float(const AmdGpu::Regs& regs, u32 reg) {
    return std::bit_cast<f32>(regs[reg]);
}

// Halves away from zero, clamped to what a scissor offset holds.
s32 Nearest(f32 value) {
    // The test is written negated so that NaN, which fails every comparison, takes the minimum too
    // instead of reaching an undefined cast.
    const f32 rounded = std::round(value);
    if (!(rounded > -2147483648.0f)) {
        return std::numeric_limits<s32>::min();
    }
    // As a float, 2147483647 rounds up to 2147483648, so the comparison catches the first value
    // the cast could not hold.
    return rounded >= 2147483647.0f ? std::numeric_limits<s32>::max() : static_cast<s32>(rounded);
}

// The registers the dynamic-state updaters read, GetEffectiveDepthStencilState
// included, as runs of the register file.
struct RegRun {
    u32 first;
    u32 count;
};
// A register an updater reads must lie in one of these runs. Otherwise a draw that changes only
// that register looks the same as the last one and keeps stale state. Adding to a run also changes
// the total that SameDynamicInputs checks against DynamicInputs::NumRegs at compile time.
constexpr std::array<RegRun, 9> DynamicRegRuns{{
    {0xA000, 0x14}, // render control to the stencil read base, screen scissor
    {0xA080, 0x34}, // window offset and scissors, generic and viewport scissors
    {0xA103, 0x6C}, // restart index, blend constants, stencil, viewports
    {0xA200, 0x07}, // depth control to VTE control
    {0xA282, 0x01}, // line width
    {0xA292, 0x01}, // mode control 0
    {0xA2A5, 0x01}, // restart enable
    {0xA2DF, 0x05}, // polygon offsets
    {0xC242, 0x01}, // primitive type
}};
// The runs as listed add up to 196 registers, the length of the packed copy.
constexpr u32 DynamicRegCount() {
    u32 count = 0;
    for (const RegRun& run : DynamicRegRuns) {
        count += run.count;
    }
    return count;
}

// The registers of each block the runs cover, bit i for the block's
// register i: a draw looks up each block it changes.
constexpr std::array<u32, AmdGpu::NumRegBlocks> DynamicRegMasks() {
    std::array<u32, AmdGpu::NumRegBlocks> masks{};
    for (const RegRun& run : DynamicRegRuns) {
        // Registers 0xA282 and 0xA292 both fall in block 1300, at bits 2 and 18, so that block's
        // mask is 0x40004.
        for (u32 reg = run.first; reg < run.first + run.count; ++reg) {
            masks[reg / 32] |= 1u << (reg % 32);
        }
    }
    return masks;
}
constexpr std::array<u32, AmdGpu::NumRegBlocks> DynamicRegsByBlock = DynamicRegMasks();

// Where each run starts in the memo's copy.
constexpr std::array<u32, DynamicRegRuns.size()> DynamicRunStarts() {
    // A running sum of the counts before each run: 0, 20, 72, 180 and so on up to 195.
    // RememberDynamicInputs packs the registers in this same order, and SameRuns compares against
    // the wrong words if the two ever disagree.
    std::array<u32, DynamicRegRuns.size()> starts{};
    u32 at = 0;
    for (std::size_t i = 0; i < DynamicRegRuns.size(); ++i) {
        starts[i] = at;
        at += DynamicRegRuns[i].count;
    }
    return starts;
}

// Each run compared in line at its own fixed size, and the results joined
// without a branch: most draws find every run equal, and a library call
// per run cost more than the compares.
template <std::size_t... I>
bool SameRuns(const u32* memo, const AmdGpu::Regs& regs, std::index_sequence<I...>) {
    constexpr std::array<u32, DynamicRegRuns.size()> starts = DynamicRunStarts();
    // The fold uses & rather than &&, so every run is compared even after one has differed. The
    // counts are in registers, hence the times 4 for bytes.
    return (Common::SameBytes(memo + starts[I], &regs.reg[DynamicRegRuns[I].first],
                              DynamicRegRuns[I].count * 4) &
            ...);
}

// Packs both flags for a single compare: an indexed draw with feedback gives 3, an indexed one
// without it gives 1.
u32 DynamicFlags(bool indexed, bool feedback) {
    return u32{indexed} | u32{feedback} << 1;
}

// Patch lists are not included; UpdatePrimitiveState decides those by the guest primitive type.
bool IsListTopology(vk::PrimitiveTopology topology) {
    using T = vk::PrimitiveTopology;
    return topology == T::ePointList || topology == T::eLineList || topology == T::eTriangleList ||
           topology == T::eLineListWithAdjacency || topology == T::eTriangleListWithAdjacency;
}

} // namespace

// A block past the end gives 0, the same answer as a block that holds no register the updaters
// read.
u32 RenderTargets::DynamicRegsOfBlock(u32 block) {
    return block < AmdGpu::NumRegBlocks ? DynamicRegsByBlock[block] : 0;
}

// The key is all that is taken from the pipeline, so two pipelines with equal write masks can
// share the remembered state.
void RenderTargets::UpdateDynamicState(const GraphicsPipeline& pipeline, bool indexed,
                                       const AmdGpu::Regs& regs, u64 regs_stamp) {
    UpdateDynamicState(pipeline.GetKey(), indexed, regs, regs_stamp);
}

// With regs_kept the register compare is skipped, but the inputs that live outside the registers
// are still checked: the draw flags, the key's write masks, the raster scale and the jitter. An
// updater that starts to read another member or key field needs it added both here and in
// RememberDynamicInputs.
bool RenderTargets::SameDynamicInputs(const GraphicsPipelineKey& key, bool indexed,
                                      const AmdGpu::Regs& regs, bool regs_kept) const {
    static_assert(DynamicRegCount() == DynamicInputs::NumRegs);
    const DynamicInputs& memo = dynamic_inputs;
    return (regs_kept ||
            SameRuns(memo.regs.data(), regs, std::make_index_sequence<DynamicRegRuns.size()>{})) &
           (memo.flags == DynamicFlags(indexed, target_feedback)) &
           Common::SameBytes(memo.write_masks.data(), key.write_masks.data(),
                             sizeof(memo.write_masks)) &
           Common::SameBytes(memo.raster_scale.data(), raster_scale.data(), sizeof(raster_scale)) &
           Common::SameBytes(memo.viewport_jitter.data(), viewport_jitter.data(),
                             sizeof(viewport_jitter));
}

// Stores just what SameDynamicInputs compares. UpdateDynamicState calls it after the updaters have
// settled, never before, so the copy describes inputs whose state is already in place.
void RenderTargets::RememberDynamicInputs(const GraphicsPipelineKey& key, bool indexed,
                                          const AmdGpu::Regs& regs) {
    DynamicInputs& memo = dynamic_inputs;
    u32 at = 0;
    for (const RegRun& run : DynamicRegRuns) {
        std::memcpy(&memo.regs[at], &regs.reg[run.first], run.count * 4);
        at += run.count;
    }
    memo.flags = DynamicFlags(indexed, target_feedback);
    std::memcpy(memo.write_masks.data(), key.write_masks.data(), sizeof(memo.write_masks));
    memo.raster_scale = raster_scale;
    memo.viewport_jitter = viewport_jitter;
}

void RenderTargets::UpdateDynamicState(const GraphicsPipelineKey& key, bool indexed,
                                       const AmdGpu::Regs& regs, u64 regs_stamp) {
    DynamicState& state = scheduler.GetDynamicState();
    // Most draws repeat the last one's state: the updaters would only find
    // every entry equal. Most change no register the updaters read either,
    // and the caller's stamp says so without a compare.
    const bool regs_kept =
        regs_stamp != 0 && regs_stamp == dynamic_regs_stamp && &regs == dynamic_regs_source;
    // The change counter is part of the test because other code may set the same DynamicState
    // between draws. Equal inputs would then no longer mean equal state, and the updaters have to
    // run again.
    if (!dynamic_inputs_valid || state.Changes() != dynamic_changes ||
        !SameDynamicInputs(key, indexed, regs, regs_kept)) {
        const u64 before = state.Changes();
        // Cleared before the updaters, which set it when they meet something unsupported. A draw
        // that logged is not remembered, so the next one goes through the same checks again
        // instead of passing silently.
        dynamic_logged = false;
        UpdateViewportScissorState(regs);
        UpdateDepthStencilState(regs);
        UpdatePrimitiveState(indexed, regs);
        UpdateRasterizationState(regs);
        UpdateColorBlendingState(key, regs);
        // A change, NaN included, is looked at again by the next draw.
        dynamic_inputs_valid = state.Changes() == before && !dynamic_logged;
        if (dynamic_inputs_valid) {
            RememberDynamicInputs(key, indexed, regs);
            dynamic_changes = state.Changes();
            dynamic_regs_source = &regs;
            dynamic_regs_stamp = regs_stamp;
        }
    }
    // Outside the condition, so state set by others or left pending is still committed when the
    // updaters were skipped.
    state.CommitTo(dynamic_caps, scheduler);
}

void RenderTargets::UpdateViewportScissorState(const AmdGpu::Regs& regs) {
    const u32 window_offset = regs[PaScWindowOffset];
    const u32 window_tl = regs[PaScWindowScissorTl];
    // With bit 31 of the window scissor set the offset counts as zero; otherwise it moves both the
    // window and the generic scissor, but not the screen one.
    const Corner offset = (window_tl >> 31) & 1 ? Corner{} : Signed16(window_offset);
    if (((regs[PaSuScModeCntl] >> 16) & 1) != 0 && window_offset != 0) {
        dynamic_logged = true;
        LOG_ERROR(Render_Vulkan,
                  "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.");
    }
    // Intersects three rectangles by taking the largest top-left and the smallest bottom-right.
    // With an x offset of 50, lefts of 0 (screen), 100 (window) and 0 (generic) become 0, 150 and
    // 50, giving 150. Rights of 1920, 800 and 1280 become 1920, 850 and 1330, giving 850.
    const Corner tl = Max(
        Signed16(regs[PaScScreenScissorTl]),
        Max(Add(Fields15(window_tl), offset), Add(Fields15(regs[PaScGenericScissorTl]), offset)));
    const Corner br = Min(Signed16(regs[PaScScreenScissorBr]),
                          Min(Add(Fields15(regs[PaScWindowScissorBr]), offset),
                              Add(Fields15(regs[PaScGenericScissorBr]), offset)));

    const u32 vte = regs[PaClVteCntl];
    const u32 clip = regs[PaClClipCntl];
    // Either condition makes the viewport ignore the x and y scale and offset registers, as well
    // as the raster scale and jitter. The depth range and scissor are still worked out as usual.
    const bool full_target = ((clip >> 16) & 1) != 0 || regs[VgtPrimitiveType] == 17;
    const bool unrestricted = instance.SupportsDepthRangeUnrestricted();
    const bool vport_scissor = ((regs[PaScModeCntl0] >> 1) & 1) != 0;
    const auto& max_viewport = instance.GetProperties().limits.maxViewportDimensions;
    const auto [sx, sy] = raster_scale;
    const auto [jx, jy] = viewport_jitter;

    // Every entry below the count is written in full: the rest are never
    // read, and clearing them was most of this function's time.
    std::array<vk::Viewport, DynamicState::MaxViewports>& viewports = viewport_scratch;
    std::array<vk::Rect2D, DynamicState::MaxViewports>& scissors = scissor_scratch;
    // The register sets in use, found without a branch per set: most draws
    // use one, and a test per set costs more than the set's own work.
    u32 used = 0;
    for (u32 i = 0; i < DynamicState::MaxViewports; ++i) {
        // Each set is six registers long. A NaN scale differs from 0, so its set is marked as used
        // here and is rejected by the finite checks below.
        used |= u32{Float(regs, PaClVportXscale + 6 * i) != 0.0f} << i;
    }
    u32 count = 0;
    // Clears the lowest set bit each round. Sets 0 and 2 in use give 0b101: the loop visits i = 0,
    // then i = 2, and stores them as viewports 0 and 1. Registers are therefore indexed by i and
    // outputs by count.
    for (; used != 0; used &= used - 1) {
        const u32 i = static_cast<u32>(std::countr_zero(used));
        const u32 base = PaClVportXscale + 6 * i;
        const f32 xscale_reg = Float(regs, base);
        const f32 zoffset = (vte >> 5) & 1 ? Float(regs, base + 5) : 0.0f;
        const f32 zscale = (vte >> 4) & 1 ? Float(regs, base + 4) : 1.0f;
        // With offset and scale both 0.5 the range is 0 to 1, or 0.5 to 1 when bit 19 is set. With
        // both VTE bits clear the defaults give -1 to 1, which the clamp below cuts to 0 to 1.
        f32 min_depth = (clip >> 19) & 1 ? zoffset : zoffset - zscale;
        f32 max_depth = zoffset + zscale;
        if (!unrestricted) {
            // Both ends into [0, 1]: the device takes nothing outside.
            min_depth = std::clamp(min_depth, 0.0f, 1.0f);
            max_depth = std::clamp(max_depth, 0.0f, 1.0f);
        }
        vk::Viewport& viewport = viewports[count];
        if (full_target) {
            viewport.x = 0.0f;
            viewport.y = 0.0f;
            viewport.width = static_cast<f32>(std::min<u32>(max_viewport[0], 16384));
            viewport.height = static_cast<f32>(std::min<u32>(max_viewport[1], 16384));
        } else {
            const f32 xscale = vte & 1 ? xscale_reg : 1.0f;
            const f32 xoffset = (vte >> 1) & 1 ? Float(regs, base + 1) : 0.0f;
            const f32 yscale = (vte >> 2) & 1 ? Float(regs, base + 2) : 1.0f;
            const f32 yoffset = (vte >> 3) & 1 ? Float(regs, base + 3) : 0.0f;
            // The registers hold a centre and a half size. A scale and offset of 960 give x 0 and
            // width 1920, or width 960 at a raster scale of 0.5. Jitter is added after scaling, so
            // it is in target pixels. A y scale of -540 with offset 540 gives y 1080 and height
            // -1080, a flipped viewport that Vulkan accepts, so height is tested only for being
            // finite.
            viewport.x = (xoffset - xscale) * sx + jx;
            viewport.y = (yoffset - yscale) * sy + jy;
            viewport.width = (xscale + xscale) * sx;
            viewport.height = (yscale + yscale) * sy;
        }
        viewport.minDepth = min_depth;
        viewport.maxDepth = max_depth;
        // A viewport the device cannot take (no width, a non-finite value)
        // is left out, as an unused register set is.
        if (!(viewport.width > 0.0f) || !std::isfinite(viewport.x) || !std::isfinite(viewport.y) ||
            !std::isfinite(viewport.width) || !std::isfinite(viewport.height) ||
            !std::isfinite(min_depth) || !std::isfinite(max_depth)) {
            // Skipping the increment of count leaves this slot to be overwritten by the next
            // usable set.
            continue;
        }

        Corner vtl = tl;
        Corner vbr = br;
        if (vport_scissor) {
            // Narrows the common rectangle by this set's own scissor, two registers per set. The
            // window offset does not apply to it.
            vtl = Max(Fields15(regs[PaScVportScissor0Tl + 2 * i]), tl);
            vbr = Min(Fields15(regs[PaScVportScissor0Tl + 2 * i + 1]), Max(br, Corner{}));
        }
        vk::Rect2D& scissor = scissors[count];
        const s32 x_lo = std::max<s32>(vtl.x, 0);
        const s32 y_lo = std::max<s32>(vtl.y, 0);
        const s32 x_hi = std::max<s32>(vbr.x, 0);
        const s32 y_hi = std::max<s32>(vbr.y, 0);
        // A negative corner (every top-left register negative) starts the
        // rectangle at 0: the device takes no negative offset.
        if (sx == 1.0f && sy == 1.0f) {
            // At scale 1 the corners stay integers and need no rounding. A right edge left of the
            // left edge gives an extent of 0, not a huge unsigned number.
            scissor.offset = vk::Offset2D{x_lo, y_lo};
            scissor.extent = vk::Extent2D{static_cast<u32>(std::max(0, x_hi - x_lo)),
                                          static_cast<u32>(std::max(0, y_hi - y_lo))};
        } else {
            // Edges are rounded and the size is taken from their difference, so neighbouring
            // scissors still meet. At scale 0.5, edges 101 and 201 become 51 and 101, a width of
            // 50.
            const s32 x0 = Nearest(sx * vtl.x);
            const s32 y0 = Nearest(sy * vtl.y);
            const s32 x1 = Nearest(sx * static_cast<f32>(vtl.x - x_lo + x_hi));
            const s32 y1 = Nearest(sy * static_cast<f32>(vtl.y - y_lo + y_hi));
            scissor.offset = vk::Offset2D{std::max(x0, 0), std::max(y0, 0)};
            scissor.extent =
                vk::Extent2D{static_cast<u32>(std::max<s64>(0, s64{x1} - scissor.offset.x)),
                             static_cast<u32>(std::max<s64>(0, s64{y1} - scissor.offset.y))};
        }
        ++count;
    }
    // At least one viewport and scissor must be set. This viewport spans -1 to 0 and the scissor 0
    // to 1 on both axes, so they share no area.
    if (count == 0) {
        // Nothing is drawn.
        viewports[0] = vk::Viewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f};
        scissors[0] = vk::Rect2D{{0, 0}, {1, 1}};
        count = 1;
    }
    DynamicState& state = scheduler.GetDynamicState();
    // Only the first count entries are passed on. The scratch arrays keep old values beyond that.
    state.SetViewports({viewports.data(), count});
    state.SetScissors({scissors.data(), count});
}

// Values that belong to a disabled test are not set, so they keep what an earlier draw left and
// cause no change of state.
void RenderTargets::UpdateDepthStencilState(const AmdGpu::Regs& regs) {
    static std::atomic<u32> replace_warnings{0};
    DynamicState& state = scheduler.GetDynamicState();
    const EffectiveDepthStencil effective = GetEffectiveDepthStencilState(regs);
    const u32 dc = regs[DbDepthControl];
    const u32 sc = regs[DbStencilControl];
    const u32 rc = regs[DbRenderControl];

    state.SetDepthTestEnable(effective.depth_test);
    // Bit 0 of the render control blocks depth writes even where the effective state allows them.
    state.SetDepthWriteEnable(effective.depth_write && (rc & 1) == 0);
    if (effective.depth_test) {
        state.SetDepthCompareOp(LiverpoolToVK::CompareOp(Bits(dc, 4, 3)));
    }
    state.SetDepthBoundsTestEnable(effective.depth_bounds);
    if (effective.depth_bounds) {
        state.SetDepthBounds(Float(regs, DbDepthBoundsMin), Float(regs, DbDepthBoundsMax));
    }
    const u32 mode = regs[PaSuScModeCntl];
    const bool bias = Bits(mode, 11, 3) != 0;
    state.SetDepthBiasEnable(bias);
    if (bias) {
        // Vulkan has one bias for both faces, so the front registers win when bit 11 is set, and
        // the back ones serve otherwise. The scale is multiplied by 1/16: a register value of 32
        // becomes 2.
        const bool front = ((mode >> 11) & 1) != 0;
        state.SetDepthBias(
            Float(regs, front ? PaSuPolyOffsetFrontOffset : PaSuPolyOffsetBackOffset),
            Float(regs, PaSuPolyOffsetClamp),
            Float(regs, front ? PaSuPolyOffsetFrontScale : PaSuPolyOffsetBackScale) * 0.0625f);
    }
    state.SetStencilTestEnable(effective.stencil_test);
    if (!effective.stencil_test) {
        return;
    }
    const bool backface = ((dc >> 7) & 1) != 0;
    StencilOps front{
        LiverpoolToVK::StencilOp(Bits(sc, 0, 4)), LiverpoolToVK::StencilOp(Bits(sc, 4, 4)),
        LiverpoolToVK::StencilOp(Bits(sc, 8, 4)), LiverpoolToVK::CompareOp(Bits(dc, 8, 3))};
    // Without separate back-face state, the back face follows the front in its operations,
    // reference and masks alike.
    StencilOps back = front;
    if (backface) {
        back = StencilOps{
            LiverpoolToVK::StencilOp(Bits(sc, 12, 4)), LiverpoolToVK::StencilOp(Bits(sc, 16, 4)),
            LiverpoolToVK::StencilOp(Bits(sc, 20, 4)), LiverpoolToVK::CompareOp(Bits(dc, 20, 3))};
    }
    state.SetStencilOps(front, back);

    const u32 rm = regs[DbStencilRefMask];
    const u32 rmb = backface ? regs[DbStencilRefMaskBf] : rm;
    // Looks at the three 4-bit operations of one face, starting at the given bit: 0 for the front,
    // 12 for the back. A single operation equal to 4 is enough to pick the op value.
    const auto uses_op_value = [sc](u32 first) {
        return Bits(sc, first, 4) == 4 || Bits(sc, first + 4, 4) == 4 ||
               Bits(sc, first + 8, 4) == 4;
    };
    const bool front_op = uses_op_value(0);
    const bool back_op = backface ? uses_op_value(12) : front_op;
    // Vulkan has one reference per face, used by both the test and the replace operation, while
    // the guest keeps two. With 0x01FFFF80 the reference is 0x80, or 0x01 when an operation uses
    // the op value.
    const u32 front_ref = front_op ? Bits(rm, 24, 8) : Bits(rm, 0, 8);
    const u32 back_ref = back_op ? Bits(rmb, 24, 8) : Bits(rmb, 0, 8);
    // Choosing the op value matters to the test only if the two bytes differ and the compare
    // function is neither 0 nor 7.
    const auto conflicting = [](bool op, u32 func, u32 refmask) {
        return op && func != 0 && func != 7 && Bits(refmask, 0, 8) != Bits(refmask, 24, 8);
    };
    if (conflicting(front_op, Bits(dc, 8, 3), rm) ||
        (backface && conflicting(back_op, Bits(dc, 20, 3), rmb))) {
        // Set even once the log limit is reached, so draws with this conflict are never
        // remembered. The counter is static and atomic, giving 16 lines in total across all
        // instances.
        dynamic_logged = true;
        if (replace_warnings.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_WARNING(Render_Vulkan, "Stencil test requires test_val while ReplaceOp requires "
                                       "op_val; the stencil test will use op_val");
        }
    }
    state.SetStencilReferences(front_ref, back_ref);
    const bool stencil_clear = ((rc >> 1) & 1) != 0;
    // Bit 1 of the render control turns off ordinary stencil writes by zeroing both masks; the
    // compare masks are kept.
    state.SetStencilWriteMasks(stencil_clear ? 0 : Bits(rm, 16, 8),
                               stencil_clear ? 0 : Bits(rmb, 16, 8));
    state.SetStencilCompareMasks(Bits(rm, 8, 8), Bits(rmb, 8, 8));
}

void RenderTargets::UpdatePrimitiveState(bool indexed, const AmdGpu::Regs& regs) {
    static std::atomic<u32> restart_reports{0};
    DynamicState& state = scheduler.GetDynamicState();
    const u32 prim = regs[VgtPrimitiveType];
    const bool patch_like = prim == 9 || prim == 17 || prim == 19;
    bool restart = false;
    if ((regs[VgtMultiPrimIbResetEn] & 1) != 0) {
        // When list restart is on, only the patch-like types need a further permission. When it is
        // off, plain lists never restart, strips and fans do, and patch-like types need device
        // support as well. A type with no Vulkan topology is treated like the non-lists.
        if (list_restart) {
            restart = patch_list_restart || !patch_like;
        } else {
            const auto topology = LiverpoolToVK::PrimitiveType(prim);
            if (topology && IsListTopology(*topology)) {
                restart = false;
            } else {
                restart = (instance.SupportsListRestart() && patch_list_restart) || !patch_like;
            }
        }
    }
    const u32 reset_index = regs[VgtMultiPrimIbResetIndx];
    // A draw without indices passes whatever the reset index is, since it has none to compare.
    if (restart && indexed && reset_index != 0xFFFF && reset_index != 0xFFFFFFFF) {
        // Vulkan restarts only at the all-ones index: the draw goes on
        // without restart rather than cutting strips at the wrong index.
        dynamic_logged = true;
        if (restart_reports.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_WARNING(Render_Vulkan,
                        "Primitive restart index other than -1 is not supported yet");
        }
        restart = false;
    }
    state.SetPrimitiveRestartEnable(restart);
    state.SetRasterizerDiscardEnable(((regs[PaClClipCntl] >> 22) & 1) != 0);
    const u32 mode = regs[PaSuScModeCntl];
    // Primitive types that the guest does not cull get no culling, whatever the mode bits say.
    state.SetCullMode(LiverpoolToVK::IsPrimitiveCulled(prim) ? LiverpoolToVK::CullMode(mode & 3)
                                                             : vk::CullModeFlagBits::eNone);
    state.SetFrontFace(LiverpoolToVK::FrontFace((mode >> 2) & 1));
}

void RenderTargets::UpdateRasterizationState(const AmdGpu::Regs& regs) {
    // Eighths of a pixel, kept inside what the device draws: 1 without wide
    // lines.
    f32 width = static_cast<f32>(regs[PaSuLineCntl]) * 0.125f;
    if (!instance.GetFeatures().wideLines) {
        width = 1.0f;
    } else {
        const auto& range = instance.GetProperties().limits.lineWidthRange;
        width = std::clamp(width, range[0], range[1]);
    }
    scheduler.GetDynamicState().SetLineWidth(width);
}

void RenderTargets::UpdateColorBlendingState(const GraphicsPipelineKey& key,
                                             const AmdGpu::Regs& regs) {
    DynamicState& state = scheduler.GetDynamicState();
    state.SetBlendConstants({Float(regs, CbBlendRed), Float(regs, CbBlendRed + 1),
                             Float(regs, CbBlendRed + 2), Float(regs, CbBlendRed + 3)});
    std::array<vk::ColorComponentFlags, 8> masks{};
    for (u32 i = 0; i < masks.size(); ++i) {
        // The masks come from the pipeline key rather than the registers, which is why the key
        // takes part in the memo. Only the low four bits are kept, one per colour channel: 0x7
        // writes all but alpha.
        masks[i] = static_cast<vk::ColorComponentFlags>(key.write_masks[i] & 0xF);
    }
    state.SetColorWriteMasks(masks);
    state.SetAttachmentFeedbackLoopEnable(target_feedback);
}

} // namespace Vulkan
