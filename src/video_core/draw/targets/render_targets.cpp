/*
 * Turns the guest's colour and depth registers into texture-cache images kept in nine slots, and
 * those slots into the attachments of one dynamic-rendering pass. PrepareRenderState fills the
 * slots first; BeginRenderingFull reads them later, since the binding flags that other uses of an
 * image set decide its layout or force a new lookup. Two levels of memo, keyed by raw register
 * bytes and the cache's registry version, spare most lookups. A slot's image and description must
 * change together with slots_version. Fast clears wait in pending_meta_clears until a pass takes
 * them.
 */
#include "video_core/draw/targets/render_targets.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "gpu/zarn/zarn_threads.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/regs.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/keys.h"
#include "video_core/draw/targets/render_targets_regs.h"
#include "video_core/upscale/object_motion/object_motion.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

using namespace TargetRegs;
using VideoCore::ImageId;
using VideoCore::NullImageId;
using BindingType = VideoCore::TextureCache::BindingType;
using Layout = vk::ImageLayout;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// The kind word, fifteen registers and the extent: 4 + 60 + 4 = 68 bytes.
constexpr u32 ColorKeySize = 68;
// The kind word, eight registers, the view, the depth control, the 64-bit HTILE address and the
// extent: 4 + 32 + 4 + 4 + 8 + 4 = 56 bytes.
constexpr u32 DepthKeySize = 56;
// While this optimization bit is disabled the memos are still written but no longer read, so each
// lookup builds its description afresh.
constexpr u32 NoTargetMemoBit = 10;

// FNV-1a's constants over the key's 64-bit words, with a fold between steps.
u64 KeyHash(const u8* key, u32 size) {
    constexpr u64 Basis = 0xcbf29ce484222325ull;
    constexpr u64 Prime = 0x100000001b3ull;
    // The zeros give the last word defined bytes when the size is no multiple of eight: 68 bytes
    // make nine words, the ninth half key and half zero. A key may not exceed these 256 bytes.
    std::array<u8, 256> padded{};
    std::memcpy(padded.data(), key, size);
    const u32 words = (size + 7) / 8;
    u64 w = 0;
    std::memcpy(&w, padded.data(), 8);
    u64 h = (w ^ Basis) * Prime;
    for (u32 i = 1; i < words; ++i) {
        std::memcpy(&w, padded.data() + 8 * i, 8);
        // Multiplication carries changes only towards the high bits, while the table index is
        // taken from the lowest six. The shift by 29 brings the high bits back down.
        h = (h ^ (h >> 29) ^ w) * Prime;
    }
    return h ^ (h >> 29);
}

// The size is compared first, so an entry never filled (size 0) cannot match and a colour key
// never matches a depth key. An equal generation means the registry version has not moved since
// the image was found.
bool MemoValid(const RenderTargets::TargetMemoEntry& entry, const u8* key, u32 size,
               u64 generation) {
    return entry.key_size == size && entry.generation == generation &&
           std::memcmp(entry.key.data(), key, size) == 0;
}

// Only the first size bytes are replaced. A 56-byte key written over a 68-byte one leaves twelve
// old bytes behind, which MemoValid never compares.
void Remember(RenderTargets::TargetMemoEntry& entry, const u8* key, u32 size, u64 generation,
              ImageId id) {
    std::memcpy(entry.key.data(), key, size);
    entry.key_size = size;
    entry.generation = generation;
    entry.image = id;
}

// The records and flags of colour attachment i cleared.
void ZeroColor(RenderState& state, u32 i) {
    // All-zero bytes read as a null view, the undefined layout and no clear, which is what an
    // unbound slot in the middle of the pass keeps.
    std::memset(static_cast<void*>(&state.color_attachments[i]), 0,
                sizeof(state.color_attachments[i]));
}

// A warning for guest state the pass set-up cannot follow, the first times.
void ReportOnce(std::atomic<u32>& count, const char* message) {
    // fetch_add returns the count before the addition, so the first sixteen calls log. Relaxed
    // order is enough because the counter guards no other data.
    if (count.fetch_add(1, std::memory_order_relaxed) < 16) {
        LOG_WARNING(Render_Vulkan, "{}", message);
    }
}

} // namespace

RenderTargets::RenderTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                             VideoCore::GuestTextureCache& texture_cache_,
                             const TargetServices& services_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, texture_cache{texture_cache_},
      services{services_}, dynamic_caps{DynamicState::Capabilities::FromInstance(instance_)} {
    // Without the extension the feature structure may not be queried, and both flags stay false.
    if (instance.SupportsListRestart()) {
        const auto chain =
            instance.GetPhysicalDevice()
                .getFeatures2<vk::PhysicalDeviceFeatures2,
                              vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>();
        const auto& features =
            chain.get<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>();
        list_restart = features.primitiveTopologyListRestart;
        patch_list_restart = features.primitiveTopologyPatchListRestart;
    }
}

RenderTargets::~RenderTargets() = default;

// Looks first in the slot's own memo, then in a table shared by the slots, and only then asks the
// texture cache. On return slots[slot].desc describes the returned image; storing the image itself
// is left to SetRenderTarget.
template <typename MakeDesc>
ImageId RenderTargets::LookupTarget(u32 slot, const u8* key, u32 key_size, MakeDesc&& make_desc) {
    const bool memo_on = !ZarnRuntime::OptimizationDisabled(NoTargetMemoBit);
    // Read before the lookup, so that a registry change made by FindImage itself shows up in the
    // comparison after it.
    const u64 generation = texture_cache.RegistryVersion();
    TargetMemoEntry& own = slot_memos[slot];
    // A memo hit is not touched here as a lookup would touch it: the only
    // caller, SetRenderTarget, touches the image found right after, in the
    // same tick.
    if (memo_on && MemoValid(own, key, key_size, generation)) {
        // The slot's description needs no update here: each path that rewrites it also renews or
        // invalidates this memo, so the two still belong to the same key.
        return own.image;
    }
    // The low six bits choose one of 64 entries. Keys that collide simply replace each other, as
    // the full key is compared before an entry is used.
    TargetMemoTableEntry& shared = target_memo_table[KeyHash(key, key_size) & 63];
    if (memo_on && MemoValid(shared.entry, key, key_size, generation)) {
        // The slot may have held another target, so the description comes along with the image.
        // Without the version bump a pass could be reused for a view that has changed.
        slots[slot].desc = shared.desc;
        ++slots_version;
        Remember(own, key, key_size, generation, shared.entry.image);
        return shared.entry.image;
    }
    slots[slot].desc = make_desc();
    ++slots_version;
    const ImageId id = texture_cache.FindImage(slots[slot].desc, false);
    // If the lookup moved the registry version, the result is not remembered under the old number,
    // and the next draw with this key looks it up again.
    if (texture_cache.RegistryVersion() == generation) {
        Remember(shared.entry, key, key_size, generation, id);
        shared.desc = slots[slot].desc;
        Remember(own, key, key_size, generation, id);
    } else {
        // The slot now holds the new key's description while its memo still names the old key. The
        // impossible generation keeps a later return to the old key from pairing its image with
        // the wrong description.
        own.generation = ~0ull;
    }
    return id;
}

// An image bound to two slots is appended twice. The flag is or-ed in, so flags already set on the
// image survive.
void RenderTargets::SetRenderTarget(u32 slot, ImageId id, std::vector<u32>& draw_images) {
    draw_images.push_back(id);
    SetSlotImage(slot, id);
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    image.binding |= ImageBinding::RenderTarget;
}

void RenderTargets::PrepareRenderState(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs,
                                       const TargetExtents& extents,
                                       std::vector<u32>& draw_images) {
    PrepareRenderState(pipeline.GetKey(), regs, extents, draw_images);
}

void RenderTargets::PrepareRenderState(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs,
                                       const TargetExtents& extents,
                                       std::vector<u32>& draw_images) {
    const u32 color_control = regs[CbColorControl];
    if ((color_control >> 3) & 1) {
        // The draw still goes on, without the correction.
        LOG_WARNING(Render_Vulkan, "Color buffers require gamma correction");
    }
    const u32 mrt_mask = key.mrt_mask & 0xFF;
    const u32 mode = (color_control >> 4) & 7;
    const u32 target_mask = regs[CbTargetMask];
    // The loop runs to the highest set bit: a mask of 0b101 visits slots 0, 1 and 2 and empties
    // slot 1. Slots above that keep their last image, which does no harm because BuildColorRecords
    // stops at the same width.
    for (u32 i = 0; i < static_cast<u32>(std::bit_width(mrt_mask)); ++i) {
        const u32 base = CbColor0Base + CbColorStride * i;
        // Five conditions must hold together: a non-zero mode, a write mask for this slot, a base
        // address, a non-zero format field and an output in the pipeline's mask. For slot 2 the
        // write mask is bits 8 to 11 of target_mask.
        const bool bound = mode != 0 && ((target_mask >> (4 * i)) & 0xF) != 0 && regs[base] != 0 &&
                           ((regs[base + 4] >> 2) & 31) != 0 && ((mrt_mask >> i) & 1) != 0;
        if (!bound) {
            SetSlotImage(i, NullImageId);
            continue;
        }
        // Bytes 0-3 hold the kind, 4-63 the registers and 64-67 the extent. Whatever make_desc
        // reads must be in the key, or a memo would return a target made from other values.
        std::array<u8, ColorKeySize> color_key{};
        const u32 kind = 1;
        std::memcpy(color_key.data(), &kind, 4);
        std::memcpy(color_key.data() + 4, &regs.reg[base], 15 * 4);
        std::memcpy(color_key.data() + 64, &extents.color[i].raw, 4);
        const auto make_desc = [&] {
            const AmdGpu::ColorBuffer buffer = ReadColorBuffer(regs, i);
            VideoCore::TextureCache::ImageDesc desc;
            desc.info = VideoCore::ImageInfo{buffer, extents.color[i]};
            desc.view_info = VideoCore::ImageViewInfo{buffer};
            desc.type = BindingType::RenderTarget;
            return desc;
        };
        SetRenderTarget(i, LookupTarget(i, color_key.data(), ColorKeySize, make_desc), draw_images);
    }

    const EffectiveDepthStencil effective = GetEffectiveDepthStencilState(regs);
    if (!effective.attachment_needed) {
        SetSlotImage(DepthSlot, NullImageId);
    } else {
        PrepareDepthTarget(regs, extents, draw_images);
    }
    // Runs once the slots of this draw, depth included, have their final images.
    SceneHooks(key, regs);
}

void RenderTargets::PrepareDepthTarget(const AmdGpu::Regs& regs, const TargetExtents& extents,
                                       std::vector<u32>& draw_images) {
    // The register counts in units of 256 bytes. It is widened before the shift because the
    // address can exceed 32 bits: 0x01234567 becomes 0x123456700.
    const u64 htile = u64{regs[DbHtileDataBase]} << 8;
    std::array<u8, DepthKeySize> depth_key{};
    const u32 kind = 2;
    std::memcpy(depth_key.data(), &kind, 4);
    std::memcpy(depth_key.data() + 4, &regs.reg[DbZInfo], 8 * 4);
    std::memcpy(depth_key.data() + 36, &regs.reg[DbDepthView], 4);
    // The view is made from the depth control as well, so a draw that changes only this register
    // must not hit the memo of the one before.
    std::memcpy(depth_key.data() + 40, &regs.reg[DbDepthControl], 4);
    std::memcpy(depth_key.data() + 44, &htile, 8);
    std::memcpy(depth_key.data() + 52, &extents.depth.raw, 4);
    const auto make_desc = [&] {
        const AmdGpu::DepthBuffer buffer = ReadDepthBuffer(regs);
        const AmdGpu::DepthView view{regs[DbDepthView]};
        VideoCore::TextureCache::ImageDesc desc;
        // SliceMax is the index of the last slice, hence the addition: an index of 5 means six
        // slices.
        desc.info = VideoCore::ImageInfo{buffer, view.SliceMax() + 1, htile, extents.depth, false};
        desc.view_info =
            VideoCore::ImageViewInfo{buffer, view, AmdGpu::DepthControl{regs[DbDepthControl]}};
        desc.type = BindingType::DepthTarget;
        return desc;
    };
    SetRenderTarget(DepthSlot, LookupTarget(DepthSlot, depth_key.data(), DepthKeySize, make_desc),
                    draw_images);
}

// Reports whether a slice has a fast clear waiting and consumes it, so it is done once. Slices
// share bits modulo 32: layer 33 uses bit 1, as layer 1 does. An entry whose bits are all taken
// stays in the map with a zero mask.
bool RenderTargets::TakeMetaClear(u64 address, u32 layer) {
    const auto it = pending_meta_clears.find(address);
    if (it == pending_meta_clears.end()) {
        return false;
    }
    const u32 bit = 1u << (layer % 32);
    const bool clear = (it->second & bit) != 0;
    it->second &= ~bit;
    return clear;
}

RenderState RenderTargets::BeginRenderingFull(const GraphicsPipelineKey& key,
                                              const AmdGpu::Regs& regs,
                                              std::vector<u32>& draw_images) {
    // Reset here because BuildColorRecords only ever sets it. pending_target_barriers, by
    // contrast, only accumulates in this function.
    target_feedback = false;
    vk::Extent2D proxy_size{};
    // Decided before any record is built, since a reduced pass attaches the scene proxies and
    // leaves the guest images in their layouts.
    const bool reduced = DetectScenePass(key, proxy_size);
    RenderState state;
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    // The area starts at the device's limit and each attachment can only shrink it, so the result
    // fits the smallest one.
    state.width = RenderAreaLimit(limits.maxFramebufferWidth);
    state.height = RenderAreaLimit(limits.maxFramebufferHeight);
    state.layers = 0xFFFF;
    Redirection redirection;
    BuildColorRecords(key, regs, state, draw_images, redirection, reduced);
    BuildDepthRecord(regs, state, redirection, reduced);
    raster_scale = {1.0f, 1.0f};
    if (redirection.color || redirection.depth) {
        ApplyRedirection(regs, state, redirection);
    }
    if (reduced) {
        ReducedArea(state, proxy_size);
    }
    // 0xFFFF still standing means that no attachment lowered the count, as in a pass without
    // targets, which then gets one layer.
    if (state.layers == 0xFFFF) {
        state.layers = 1;
    }
    if (FrameCapture::state.load(std::memory_order_relaxed) != 0) {
        std::array<const VideoCore::ImageInfo*, 8> infos{};
        // Empty slots leave a null entry, so the position in the array stays the attachment's
        // number.
        for (u32 i = 0; i < state.num_color_attachments; ++i) {
            if (slots[i].image != NullImageId) {
                infos[i] = &texture_cache.GetImage(slots[i].image).info;
            }
        }
        const ImageId depth = slots[DepthSlot].image;
        FrameCapture::BeginPass(infos, state.num_color_attachments,
                                depth != NullImageId ? &texture_cache.GetImage(depth).info
                                                     : nullptr);
    }
    // Comes last because it takes the final render area, after redirection and reduction have had
    // their say.
    if (key.object_motion != 0 && services.object_motion != nullptr) {
        services.object_motion->Attach(state, state.width, state.height);
    }
    return state;
}

void RenderTargets::BuildColorRecords(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs,
                                      RenderState& state, std::vector<u32>& draw_images,
                                      Redirection& redirection, bool reduced) {
    static std::atomic<u32> storage_reports{0};
    const u32 num_color = static_cast<u32>(std::bit_width(key.mrt_mask & 0xFF));
    state.num_color_attachments = static_cast<u16>(num_color);
    // Clears all eight records, not just those in use, so that the ones past num_color hold no
    // leftover values.
    for (u32 i = 0; i < NumColorSlots; ++i) {
        ZeroColor(state, i);
    }
    for (u32 i = 0; i < num_color; ++i) {
        TargetSlot& slot = slots[i];
        if (slot.image == NullImageId) {
            continue;
        }
        // A pointer rather than a reference, because the rebind below may put another image in the
        // slot.
        VideoCore::Image* image = &texture_cache.GetImage(slot.image);
        texture_cache.TouchImage(*image);
        // The image found earlier no longer serves, so the slot's description is looked up again.
        // The memo is invalidated first, or the next draw would get the old image from it. The new
        // one joins draw_images and is touched like the others.
        if ((image->binding & ImageBinding::NeedsRebind) != 0) {
            slot_memos[i].generation = ~0ull;
            SetSlotImage(i, texture_cache.FindImage(slot.desc, false));
            draw_images.push_back(slot.image);
            image = &texture_cache.GetImage(slot.image);
            texture_cache.TouchImage(*image);
        }
        // Follows the rebind, so that the image brought up to date is the one that will be drawn
        // into.
        texture_cache.UpdateImage(slot.image);
        if (!image->info.props.is_depth) {
            // A sample count of 0 in the key counts as 1.
            runtime.SetBackingSamples(image, std::max<u32>(key.color_samples[i], 1), true);
        }
        const VideoCore::ImageView& view = texture_cache.FindRenderTarget(slot.image, slot.desc);
        const VideoCore::SubresourceRange range = view.info.range;
        const u32 cmask = regs[CbColor0Base + CbColorStride * i + 7];
        // The register holds the CMASK address in 256-byte units; the shift gives the byte address
        // that keys pending_meta_clears.
        const bool clear = TakeMetaClear(u64{cmask} << 8, range.base.layer);

        Layout layout = Layout::eColorAttachmentOptimal;
        const vk::AccessFlags2 access =
            Access::eColorAttachmentRead | Access::eColorAttachmentWrite;
        if (reduced) {
            // The proxy is drawn, not the guest image: nothing to transit.
        } else if ((image->binding & ImageBinding::Sampled) != 0) {
            if ((image->binding & ImageBinding::Storage) != 0) {
                // Storage images live in the general layout; the draw goes on
                // with the target in it.
                ReportOnce(storage_reports,
                           "Having image both as storage and render target is unsupported");
                layout = Layout::eGeneral;
            } else {
                runtime.FlushBarriers();
                // Mixes the mip range into the image's id, so each combination of image and target
                // mips is traced separately.
                const u64 trace_key =
                    image->uid ^ u64 { range.base.level } << 48 ^ u64 { range.extent.levels } << 56;
                if (texture_cache.Options().trace.mip_fix && FeedbackTraceFirst(trace_key)) {
                    std::printf("MIP_FIX trace: render target also sampled: %#llx %ux%u levels "
                                "%u, target mip %u+%u\n",
                                static_cast<unsigned long long>(image->info.guest_address),
                                image->info.size.width, image->info.size.height,
                                static_cast<u32>(image->info.resources.levels),
                                static_cast<u32>(range.base.level),
                                static_cast<u32>(range.extent.levels));
                }
                // Reading and writing one image in the same pass needs a layout that permits both:
                // the feedback-loop layout where the device offers it, else the general one.
                layout = dynamic_caps.feedback_loop ? Layout::eAttachmentFeedbackLoopOptimalEXT
                                                    : Layout::eGeneral;
            }
            // The compound assignment does not short-circuit, so Transit runs for each target even
            // when an earlier one has already set the flag.
            pending_target_barriers |=
                runtime.Transit(image, layout, Stage::eColorAttachmentOutput, access, nullptr);
            target_feedback = true;
        } else {
            pending_target_barriers |=
                runtime.Transit(image, layout, Stage::eColorAttachmentOutput, access, &range);
        }

        const u32 level = range.base.level;
        // A mip's size is the image's shifted by its level, but at least 1: level 1 of 1920x1080
        // gives 960x540, while level 11 would shift both to 0.
        state.width = static_cast<u16>(
            std::min<u32>(state.width, std::max<u32>(1, image->info.size.width >> level)));
        state.height = static_cast<u16>(
            std::min<u32>(state.height, std::max<u32>(1, image->info.size.height >> level)));
        state.layers = static_cast<u16>(std::min<u32>(state.layers, range.extent.layers));

        RenderState::Attachment& record = state.color_attachments[i];
        // Without a clear the value keeps the zeros written at the start.
        if (clear) {
            const vk::ClearColorValue color =
                LiverpoolToVK::ColorBufferClearValue(ReadColorBuffer(regs, i));
            std::memcpy(static_cast<void*>(&record.clear_value.color), &color, sizeof(color));
        }
        record.image_view = view.Handle();
        // An image without backing has no layout to name, so its record says undefined.
        record.image_layout =
            static_cast<VkImageLayout>(image->backing != nullptr ? layout : Layout::eUndefined);
        record.clear = clear ? 1 : 0;
        // The proxy replaces only the view and layout. The clear taken from the guest image still
        // applies, now to the proxy.
        if (reduced) {
            const SceneTargets::ProxyAttachment proxy =
                services.scene_targets->Attachment(slot.image, slot.desc.view_info);
            record.image_view = proxy.proxy_view;
            record.image_layout = static_cast<VkImageLayout>(proxy.proxy_layout);
        }
        image->usage |= 0x4;
        // Only the first colour target can be redirected. The guest view and layout are saved in
        // redirection before the record is overwritten, as nothing else in the record keeps them.
        if (i == 0 && services.upscaler != nullptr && services.upscaler->Enabled() &&
            services.upscaler->RedirectColor(slot.image, slot.desc.view_info, redirection.target)) {
            redirection.guest_width = image->info.size.width;
            redirection.guest_height = image->info.size.height;
            redirection.color_view = record.image_view;
            redirection.color_layout = record.image_layout;
            record.image_view = redirection.target.image_view;
            record.image_layout = static_cast<VkImageLayout>(redirection.target.image_layout);
            redirection.color = true;
        }
    }
}

void RenderTargets::BuildDepthRecord(const AmdGpu::Regs& regs, RenderState& state,
                                     Redirection& redirection, bool reduced) {
    static std::atomic<u32> depth_reports{0};
    // The depth fields are reset up front, so that either early return below leaves a pass without
    // depth or stencil.
    state.depth_view = VK_NULL_HANDLE;
    state.depth_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    std::memset(static_cast<void*>(&state.depth_clear_value), 0, sizeof(state.depth_clear_value));
    state.has_depth = state.depth_clear = state.has_stencil = state.stencil_clear = 0;
    TargetSlot& slot = slots[DepthSlot];
    if (slot.image == NullImageId) {
        return;
    }
    const VideoCore::ImageView& view = texture_cache.FindDepthTarget(slot.image, slot.desc);
    VideoCore::Image& image = texture_cache.GetImage(slot.image);
    texture_cache.TouchImage(image);
    const VideoCore::SubresourceRange range = view.info.range;
    const u32 render_control = regs[DbRenderControl];
    const u32 depth_control = regs[DbDepthControl];
    const u64 htile = u64{regs[DbHtileDataBase]} << 8;
    bool clear = false;
    // The clear is requested by register here, when bit 0 of the render control and both bits 1
    // and 2 of the depth control are set. A pending HTILE clear is still consumed, or a later pass
    // would clear the slice a second time.
    if ((render_control & 1) != 0 && (depth_control & 0x6) == 0x6) {
        clear = true;
        TakeMetaClear(htile, range.base.layer);
    } else {
        clear = TakeMetaClear(htile, range.base.layer);
    }
    if (range.extent.levels != 1 || (image.binding & ImageBinding::NeedsRebind) != 0) {
        // Outside what a depth attachment can be: the pass goes without it.
        ReportOnce(depth_reports, "Depth target of several mip levels or needing a new lookup "
                                  "is unsupported; drawing without it");
        return;
    }
    // For a depth view is_storage tells whether the pass may write depth.
    const bool writes = view.info.is_storage;
    const bool stencil_enable = (depth_control & 1) != 0;
    Layout layout;
    // The layout follows from three facts: whether the image has stencil, whether the stencil test
    // is on, and whether depth is written. With stencil testing on and depth writes off, depth is
    // read-only while stencil stays an attachment.
    if (!image.info.props.has_stencil) {
        layout = writes ? Layout::eDepthAttachmentOptimal : Layout::eDepthReadOnlyOptimal;
    } else if (!stencil_enable) {
        layout =
            writes ? Layout::eDepthStencilAttachmentOptimal : Layout::eDepthStencilReadOnlyOptimal;
    } else {
        layout = writes ? Layout::eDepthStencilAttachmentOptimal
                        : Layout::eDepthReadOnlyStencilAttachmentOptimal;
    }
    if (!reduced) {
        pending_target_barriers |= runtime.Transit(
            &image, layout, Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
            Access::eDepthStencilAttachmentRead | Access::eDepthStencilAttachmentWrite, &range);
    }
    // Depth limits the area as colour does: a 1920x1080 colour target with a 1280x720 depth target
    // renders 1280x720.
    state.width = static_cast<u16>(std::min<u32>(state.width, image.info.size.width));
    state.height = static_cast<u16>(std::min<u32>(state.height, image.info.size.height));
    state.layers = static_cast<u16>(std::min<u32>(state.layers, range.extent.layers));
    state.depth_view = view.Handle();
    state.depth_layout =
        static_cast<VkImageLayout>(image.backing != nullptr ? layout : Layout::eUndefined);
    if (reduced) {
        const SceneTargets::ProxyAttachment proxy =
            services.scene_targets->Attachment(slot.image, slot.desc.view_info);
        state.depth_view = proxy.proxy_view;
        state.depth_layout = static_cast<VkImageLayout>(proxy.proxy_layout);
    }
    // Depth and stencil are flagged separately, so the same view can serve one, both or neither.
    if (DepthPresent(regs)) {
        // The register holds the float's bits: 0x3F800000 is 1.0.
        const f32 depth = clear ? std::bit_cast<f32>(regs[DbDepthClear]) : 0.0f;
        state.depth_clear_value.depthStencil.depth = depth;
        state.has_depth = 1;
        state.depth_clear = clear ? 1 : 0;
    }
    if (StencilPresent(regs)) {
        // Stencil is cleared by its own register bit alone; a pending HTILE clear affects only
        // depth.
        const bool stencil_clear = (render_control & 2) != 0;
        state.depth_clear_value.depthStencil.stencil = stencil_clear ? regs[DbStencilClear] : 0;
        state.has_stencil = 1;
        state.stencil_clear = stencil_clear ? 1 : 0;
    }
    image.usage |= 0x8;
    TemporalUpscaler* upscaler = services.upscaler;
    if (upscaler != nullptr && upscaler->Enabled()) {
        // A local target, copied only on success, so that a refused depth redirection leaves the
        // colour target in redirection untouched.
        TemporalUpscaler::Target target{};
        if (upscaler->RedirectDepth(slot.image, target)) {
            redirection.guest_width = image.info.size.width;
            redirection.guest_height = image.info.size.height;
            // Saved before state.depth_layout is overwritten with the upscaler's layout.
            redirection.depth_layout = state.depth_layout;
            state.depth_view = target.image_view;
            state.depth_layout = static_cast<VkImageLayout>(target.image_layout);
            redirection.target = target;
            redirection.depth = true;
        }
    }
}

} // namespace Vulkan
