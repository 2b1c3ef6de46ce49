#include <bit>
#include <cstdio>

#include "common/stats.h"
#include "gpu/zarn/zarn_threads.h"
#include "amdgpu/regs.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/targets/render_targets.h"
#include "video_core/draw/targets/render_targets_regs.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

using namespace TargetRegs;

constexpr u32 NoPassReuseBit = 44;

RenderTargets::BeginSignature::View ViewOf(const VideoCore::ImageViewInfo& info) {
    RenderTargets::BeginSignature::View view;
    view.type = static_cast<u32>(info.type);
    view.format = static_cast<u32>(info.format);
    view.base_level = info.range.base.level;
    view.base_layer = info.range.base.layer;
    view.level_count = info.range.extent.levels;
    view.layer_count = info.range.extent.layers;
    for (u32 i = 0; i < 4; ++i) {
        view.mapping[i] = info.mapping[i];
    }
    view.min_lod = info.min_lod;
    view.is_storage = info.is_storage;
    return view;
}

// The upscaler's per-frame decisions that shape a pass, as one word.
u64 RedirectionWord(const TemporalUpscaler& upscaler) {
    return u64{upscaler.UiActive()} | u64{upscaler.DisplayArmed()} << 1 |
           u64{upscaler.UpscaleDone()} << 2 | u64{upscaler.UiColor()} << 8 |
           u64{upscaler.UiDepth()} << 36;
}

} // namespace

RenderTargets::BeginSignature RenderTargets::MakeBeginSignature(const GraphicsPipelineKey& key,
                                                                const AmdGpu::Regs& regs) const {
    BeginSignature signature;
    const u32 mrt_mask = key.mrt_mask & 0xFF;
    for (u32 i = 0; i < static_cast<u32>(std::bit_width(mrt_mask)); ++i) {
        signature.ids[i] = slots[i].image;
        if (slots[i].image != VideoCore::NullImageId) {
            signature.views[i] = ViewOf(slots[i].desc.view_info);
        }
        signature.color_samples[i] = key.color_samples[i];
    }
    signature.ids[DepthSlot] = slots[DepthSlot].image;
    if (slots[DepthSlot].image != VideoCore::NullImageId) {
        signature.views[DepthSlot] = ViewOf(slots[DepthSlot].desc.view_info);
    }
    signature.mrt_mask = key.mrt_mask;
    signature.num_samples = key.num_samples;
    signature.object_motion = key.object_motion != 0;
    signature.scene_pass_seen = scene_pass_seen;
    if (services.upscaler != nullptr) {
        signature.raster_scaling = services.upscaler->RasterScaling();
        signature.upscaler_state = RedirectionWord(*services.upscaler);
    }
    signature.generation = texture_cache.RegistryVersion();
    signature.depth_control = regs[DbDepthControl];
    signature.depth_present = DepthPresent(regs);
    signature.stencil_present = StencilPresent(regs);
    return signature;
}

RenderTargets::QuickKey RenderTargets::MakeQuickKey(const GraphicsPipelineKey& key,
                                                    const AmdGpu::Regs& regs) const {
    QuickKey quick;
    quick.slots_version = slots_version;
    quick.registry_version = texture_cache.RegistryVersion();
    if (services.upscaler != nullptr) {
        quick.raster_scaling = services.upscaler->RasterScaling();
        quick.upscaler_state = RedirectionWord(*services.upscaler);
    }
    quick.color_samples = key.color_samples;
    quick.mrt_mask = key.mrt_mask;
    quick.depth_control = regs[DbDepthControl];
    quick.num_samples = key.num_samples;
    quick.object_motion = key.object_motion != 0;
    quick.scene_pass_seen = scene_pass_seen;
    quick.depth_present = DepthPresent(regs);
    quick.stencil_present = StencilPresent(regs);
    return quick;
}

bool RenderTargets::HasPendingClear(const GraphicsPipelineKey& key,
                                    const AmdGpu::Regs& regs) const {
    if (pending_meta_clears.empty()) {
        return false;
    }
    const auto pending = [this](u64 address, u32 layer) {
        const auto it = pending_meta_clears.find(address);
        return it != pending_meta_clears.end() && ((it->second >> (layer % 32)) & 1) != 0;
    };
    const u32 mrt_mask = key.mrt_mask & 0xFF;
    for (u32 i = 0; i < static_cast<u32>(std::bit_width(mrt_mask)); ++i) {
        const u64 cmask = u64{regs[CbColor0Base + CbColorStride * i + 7]} << 8;
        if (slots[i].image != VideoCore::NullImageId &&
            pending(cmask, slots[i].desc.view_info.range.base.layer)) {
            return true;
        }
    }
    return slots[DepthSlot].image != VideoCore::NullImageId &&
           pending(u64{regs[DbHtileDataBase]} << 8,
                   slots[DepthSlot].desc.view_info.range.base.layer);
}

void RenderTargets::PrintRenderStateStats() {
    TextureSetCounters none{};
    TextureSetCounters& sets = texture_set_counters != nullptr ? *texture_set_counters : none;
    const auto n = [](u64 value) { return static_cast<unsigned long long>(value); };
    std::printf("Render state memo: %llu hits, %llu misses; texture sets: %llu hits, %llu "
                "misses\n",
                n(begin_memo.hits), n(begin_memo.misses), n(sets.hits), n(sets.misses));
    std::printf("  texture set misses: other key %llu, generation %llu, image check %llu, "
                "other %llu\n",
                n(sets.other_key), n(sets.generation), n(sets.image_check), n(sets.other));
    std::printf("  scene proxies sampled directly: %llu bindings\n", n(sets.proxy_samples));
    begin_memo.hits = 0;
    begin_memo.misses = 0;
    sets = {};
}

const RenderState& RenderTargets::BeginRendering(const GraphicsPipeline& pipeline,
                                                 const AmdGpu::Regs& regs,
                                                 std::vector<u32>& draw_images) {
    return BeginRendering(pipeline.GetKey(), regs, draw_images);
}

const RenderState& RenderTargets::BeginRendering(const GraphicsPipelineKey& key,
                                                 const AmdGpu::Regs& regs,
                                                 std::vector<u32>& draw_images) {
    const bool memo_allowed = !ZarnRuntime::OptimizationDisabled(NoPassReuseBit) &&
                              FrameCapture::state.load(std::memory_order_relaxed) == 0;
    BeginMemo& memo = begin_memo;
    if (ZarnStats::enabled && ((memo.hits + memo.misses) & 0x3FFFF) == 0x3FFFF) {
        PrintRenderStateStats();
    }
    open_pass_serial = 0;
    if (!memo_allowed) {
        memo.valid = false;
        built_state = BeginRenderingFull(key, regs, draw_images);
        return built_state;
    }

    bool hit = memo.valid && scheduler.IsRendering() && (regs[DbRenderControl] & 3) == 0;
    if (hit) {
        const QuickKey quick = MakeQuickKey(key, regs);
        if (quick != memo.quick) {
            hit = MakeBeginSignature(key, regs) == memo.signature;
            if (hit) {
                memo.quick = quick;
            }
        }
    }
    if (hit && scheduler.PassSerial() != memo.pass_serial) {
        hit = scheduler.ActivePass() == memo.state;
        memo.pass_serial = hit ? scheduler.PassSerial() : 0;
    }
    for (u32 live = hit ? memo.live_slots : 0; hit && live != 0; live &= live - 1) {
        const u32 i = static_cast<u32>(std::countr_zero(live));
        VideoCore::Image& image = texture_cache.GetImage(memo.signature.ids[i]);
        texture_cache.TouchImage(image);
        hit = (image.binding & (ImageBinding::Sampled | ImageBinding::NeedsRebind)) == 0;
    }
    if (hit && HasPendingClear(key, regs)) {
        // The open pass would skip the clear and a later pass would apply
        // it over what this one drew.
        hit = false;
    }
    if (hit) {
        ++memo.hits;
        target_feedback = false;
        reduced_extent = memo.reduced_extent;
        raster_scale = memo.raster_scale;
        open_pass_serial = memo.pass_serial;
        return memo.state;
    }

    ++memo.misses;
    memo.valid = false;
    memo.pass_serial = 0;
    built_state = BeginRenderingFull(key, regs, draw_images);
    const RenderState& state = built_state;
    bool clears = state.depth_clear != 0 || state.stencil_clear != 0;
    for (u32 i = 0; i < state.num_color_attachments; ++i) {
        clears |= state.color_attachments[i].clear != 0;
    }
    if (!target_feedback && !clears) {
        memo.valid = true;
        memo.signature = MakeBeginSignature(key, regs);
        memo.live_slots = 0;
        for (u32 i = 0; i < NumSlots; ++i) {
            memo.live_slots |= u32{memo.signature.ids[i] != VideoCore::NullImageId} << i;
        }
        memo.quick = MakeQuickKey(key, regs);
        memo.state = state;
        memo.reduced_extent = reduced_extent;
        memo.raster_scale = raster_scale;
    }
    return state;
}

} // namespace Vulkan
