// The render targets of graphics draws: the guest's colour and depth
// registers turned into texture-cache images and into the dynamic-rendering
// pass (RenderState) that draws into them, with the pending fast clears, the
// layout transitions and the reuse of an open pass; and the dynamic state
// each draw derives from the registers.
//
// Owned by the rasterizer and used on the recording thread only. Every call
// takes the register file to read (the recording thread's copy or the
// command processor's). Guest registers never stop the process here: a
// target the texture cache cannot describe comes back as an inert image
// whose view has no handle, and the pass is built without it.
#pragma once

#include <array>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/same_bytes.h"
#include "common/types.h"
#include "amdgpu/regs_depth.h"
#include "video_core/draw/binding/sets.h"
#include "video_core/vulkan/dynamic_state.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace AmdGpu {
struct Regs;
} // namespace AmdGpu

namespace VideoCore {
class GuestTextureCache;
} // namespace VideoCore

namespace Vulkan {

class CameraMotion;
class GraphicsPipeline;
class Instance;
class ObjectMotion;
class Runtime;
class SceneTargets;
struct GraphicsPipelineKey;

// The extents the command processor keeps beside its register file (or the
// copy that came with a draw-pipe packet).
struct TargetExtents {
    std::array<AmdGpu::CbDbExtent, 8> color{};
    AmdGpu::CbDbExtent depth{};
};

// The services of the scaled and redirected passes and of the frame
// capture; a null pointer is a service that is never active.
struct TargetServices {
    TemporalUpscaler* upscaler = nullptr;
    SceneTargets* scene_targets = nullptr;
    CameraMotion* camera_motion = nullptr;
    ObjectMotion* object_motion = nullptr;
};

// A device's framebuffer limit as a render-area extent, which is 16 bits
// wide: a limit of 65536 or more holds at 65535, never wraps to 0.
constexpr u16 RenderAreaLimit(u32 device_limit) {
    return static_cast<u16>(device_limit < 0xFFFF ? device_limit : 0xFFFF);
}

// Per-draw binding flags of an image (VideoCore::Image::binding).
namespace ImageBinding {
inline constexpr u32 Sampled = 1u << 0;
inline constexpr u32 RenderTarget = 1u << 1;
inline constexpr u32 NeedsRebind = 1u << 2;
inline constexpr u32 Storage = 1u << 3;
} // namespace ImageBinding

class RenderTargets {
  public:
    static constexpr u32 NumColorSlots = 8;
    static constexpr u32 DepthSlot = 8;
    static constexpr u32 NumSlots = 9;

    struct TargetSlot {
        VideoCore::ImageId image = VideoCore::NullImageId;
        VideoCore::TextureCache::ImageDesc desc{};
    };

    struct TargetMemoEntry {
        std::array<u8, 256> key{};
        u32 key_size = 0;
        u64 generation = 0;
        VideoCore::ImageId image = VideoCore::NullImageId;
    };
    struct TargetMemoTableEntry {
        TargetMemoEntry entry{};
        VideoCore::TextureCache::ImageDesc desc{};
    };

    // Everything that decides a pass besides the registers the pass reads
    // itself; two draws with equal signatures in one open pass share it.
    struct BeginSignature {
        struct View {
            u32 type = 9;
            u32 format = 37;
            u16 base_level = 0;
            u16 base_layer = 0;
            u16 level_count = 1;
            u16 layer_count = 1;
            std::array<u8, 4> mapping{4, 5, 6, 7};
            u32 min_lod = 0;
            bool is_storage = false;

            bool operator==(const View&) const = default;
        };
        std::array<u32, NumSlots> ids;
        std::array<View, NumSlots> views{};
        u32 mrt_mask = 0;
        u32 num_samples = 0;
        std::array<u8, 8> color_samples{};
        u8 object_motion = 0;
        u8 scene_pass_seen = 0;
        u8 raster_scaling = 0;
        u64 upscaler_state = 0;
        u64 generation = 0;
        u32 depth_control = 0;
        u8 depth_present = 0;
        u8 stencil_present = 0;

        BeginSignature() { ids.fill(VideoCore::NullImageId); }
        bool operator==(const BeginSignature&) const = default;
    };

    // The few words a hit compares before building the whole signature.
    // slots_version moves with every change of a slot's image or view, so
    // equal quick keys mean equal signatures; unequal ones fall back to
    // comparing the signatures.
    struct QuickKey {
        u64 slots_version = 0;
        u64 registry_version = 0;
        u64 upscaler_state = 0;
        std::array<u8, 8> color_samples{};
        u32 mrt_mask = 0;
        u32 depth_control = 0;
        u8 num_samples = 0;
        u8 object_motion = 0;
        u8 scene_pass_seen = 0;
        u8 raster_scaling = 0;
        u8 depth_present = 0;
        u8 stencil_present = 0;
        // Written so that the key has no padding and compares as bytes.
        u16 pad = 0;

        bool operator==(const QuickKey& other) const {
            static_assert(std::has_unique_object_representations_v<QuickKey>);
            return Common::SameBytes(this, &other, sizeof(QuickKey));
        }
    };

    struct BeginMemo {
        bool valid = false;
        BeginSignature signature{};
        // The slots of the signature that hold an image, bit i for slot i.
        u32 live_slots = 0;
        QuickKey quick{};
        // The scheduler's open rendering last found begun with `state`; 0
        // for none.
        u64 pass_serial = 0;
        RenderState state{};
        u32 reduced_extent = 0;
        std::array<f32, 2> raster_scale{1.0f, 1.0f};
        u64 hits = 0;
        u64 misses = 0;
    };

    RenderTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                  VideoCore::GuestTextureCache& texture_cache, const TargetServices& services = {});
    ~RenderTargets();

    RenderTargets(const RenderTargets&) = delete;
    RenderTargets& operator=(const RenderTargets&) = delete;

    // Finds the targets' images and marks them as render targets of this
    // draw, appending each to draw_images. Before any resource is bound.
    void PrepareRenderState(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs,
                            const TargetExtents& extents, std::vector<u32>& draw_images);
    void PrepareRenderState(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs,
                            const TargetExtents& extents, std::vector<u32>& draw_images);

    // After the resources are bound: the open pass again when nothing that
    // decides it changed (pass reuse), else a new one from
    // BeginRenderingFull. Either way the caller hands it to
    // Scheduler::BeginRendering, after flushing the runtime's barriers when
    // pending_target_barriers is set. The state is the memo's own, not a
    // copy: it holds until the next call.
    const RenderState& BeginRendering(const GraphicsPipeline& pipeline, const AmdGpu::Regs& regs,
                                      std::vector<u32>& draw_images);
    const RenderState& BeginRendering(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs,
                                      std::vector<u32>& draw_images);
    // Requests the layout transitions, consumes the pending fast clears and
    // sets target_feedback, pending_target_barriers, raster_scale and
    // reduced_extent.
    RenderState BeginRenderingFull(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs,
                                   std::vector<u32>& draw_images);
    BeginSignature MakeBeginSignature(const GraphicsPipelineKey& key,
                                      const AmdGpu::Regs& regs) const;
    QuickKey MakeQuickKey(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs) const;
    // The scheduler's PassSerial() of the open rendering that the last
    // BeginRendering found begun with the state it returned, 0 when that
    // state came from BeginRenderingFull: handed to
    // Scheduler::BeginRendering so that it does not compare them again.
    u64 OpenPassSerial() const { return open_pass_serial; }

    // Recomputes every dynamic-state entry from the registers and commits
    // the changed ones through the scheduler; before the pass is begun.
    // `regs_stamp` is 0, or a stamp the caller moves whenever a register of
    // `regs` that DynamicRegsOfBlock names may have changed: the same file
    // at the same non-zero stamp is taken to hold the registers it held then.
    void UpdateDynamicState(const GraphicsPipeline& pipeline, bool indexed,
                            const AmdGpu::Regs& regs, u64 regs_stamp = 0);
    void UpdateDynamicState(const GraphicsPipelineKey& key, bool indexed, const AmdGpu::Regs& regs,
                            u64 regs_stamp = 0);
    // The registers of block `block` (32 * block on) that the dynamic-state
    // updaters read, bit i for register 32 * block + i; 0 for a block past
    // the file's end.
    static u32 DynamicRegsOfBlock(u32 block);
    void UpdateViewportScissorState(const AmdGpu::Regs& regs);
    void UpdateDepthStencilState(const AmdGpu::Regs& regs);
    void UpdatePrimitiveState(bool indexed, const AmdGpu::Regs& regs);
    void UpdateRasterizationState(const AmdGpu::Regs& regs);
    void UpdateColorBlendingState(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs);

    const TargetSlot& Slot(u32 index) const { return slots[index]; }
    const BeginMemo& Memo() const { return begin_memo; }
    // The render-state statistics: pass reuse and texture sets, then zeroes
    // their counters. BeginRendering prints it every 262,144 passes.
    void PrintRenderStateStats();
    const DynamicState::Capabilities& DynamicCapabilities() const { return dynamic_caps; }

    // Metadata byte address (a CMASK or HTILE) to the slices, bit s for
    // slice s mod 32, whose fast clear is requested and not yet done.
    std::unordered_map<u64, u32> pending_meta_clears;
    // Host pixels per guest pixel of the pass; added to viewport origins.
    std::array<f32, 2> raster_scale{1.0f, 1.0f};
    std::array<f32, 2> viewport_jitter{0.0f, 0.0f};
    // A colour target of the pass is also sampled by the draw.
    bool target_feedback = false;
    // A target transition queued barriers the recorder must flush.
    bool pending_target_barriers = false;
    bool scene_pass_seen = false;
    bool gbuffer_pass = false;
    // 0, or the reduced raster width in bits 0-15 and height in 16-31.
    u32 reduced_extent = 0;
    // The draw binding's texture-set counters, printed and zeroed with the
    // pass-reuse statistics; none when null.
    TextureSetCounters* texture_set_counters = nullptr;
    // The frame's scene trace: each scene pass's reduction decision printed.
    bool scene_trace = false;

  private:
    // The inputs of the last dynamic-state update that changed no entry and
    // logged nothing: every register its updaters read, in a few runs, and
    // what else they take. A draw with the same inputs would set every entry
    // to the value it holds already, as long as the state's change count
    // shows that nothing else set one since.
    struct DynamicInputs {
        static constexpr u32 NumRegs = 196;
        std::array<u32, NumRegs> regs{};
        std::array<u32, 8> write_masks{};
        std::array<f32, 2> raster_scale{};
        std::array<f32, 2> viewport_jitter{};
        u32 flags = 0;
    };
    // Whether the registers and the rest equal the memo's, bytewise; the
    // registers are taken as equal when `regs_kept`.
    bool SameDynamicInputs(const GraphicsPipelineKey& key, bool indexed, const AmdGpu::Regs& regs,
                           bool regs_kept) const;
    void RememberDynamicInputs(const GraphicsPipelineKey& key, bool indexed,
                               const AmdGpu::Regs& regs);
    DynamicInputs dynamic_inputs{};
    bool dynamic_inputs_valid = false;
    u64 dynamic_changes = 0;
    // The register file and stamp the memo was taken from; 0 for none.
    const AmdGpu::Regs* dynamic_regs_source = nullptr;
    u64 dynamic_regs_stamp = 0;
    // An updater logged for this draw: the next one with the same registers
    // logs again.
    bool dynamic_logged = false;

    // The viewports and scissors being made, kept between draws so that a
    // draw does not construct sixteen of each.
    std::array<vk::Viewport, DynamicState::MaxViewports> viewport_scratch{};
    std::array<vk::Rect2D, DynamicState::MaxViewports> scissor_scratch{};

    // What the upscaler replaced in the pass being built.
    struct Redirection {
        bool color = false;
        bool depth = false;
        u32 guest_width = 0;
        u32 guest_height = 0;
        VkImageView color_view = VK_NULL_HANDLE;
        VkImageLayout color_layout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImageLayout depth_layout = VK_IMAGE_LAYOUT_UNDEFINED;
        TemporalUpscaler::Target target{};
    };

    // The target the key names; make_desc() gives its description, called
    // only when no memo has it (most draws keep their targets).
    template <typename MakeDesc>
    VideoCore::ImageId LookupTarget(u32 slot, const u8* key, u32 key_size, MakeDesc&& make_desc);
    void SetRenderTarget(u32 slot, VideoCore::ImageId id, std::vector<u32>& draw_images);
    void SetSlotImage(u32 slot, VideoCore::ImageId id) {
        if (slots[slot].image != id) {
            slots[slot].image = id;
            ++slots_version;
        }
    }
    bool TakeMetaClear(u64 address, u32 layer);
    // A bound target's slice has a fast clear waiting.
    bool HasPendingClear(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs) const;
    void PrepareDepthTarget(const AmdGpu::Regs& regs, const TargetExtents& extents,
                            std::vector<u32>& draw_images);
    void SceneHooks(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs);
    // Whether the pass draws into the scene proxies at the scene raster size;
    // proxy_size is then the render area (0x0: the raster size).
    bool DetectScenePass(const GraphicsPipelineKey& key, vk::Extent2D& proxy_size);
    void ReducedArea(RenderState& state, vk::Extent2D proxy_size);
    void BuildColorRecords(const GraphicsPipelineKey& key, const AmdGpu::Regs& regs,
                           RenderState& state, std::vector<u32>& draw_images,
                           Redirection& redirection, bool reduced);
    void BuildDepthRecord(const AmdGpu::Regs& regs, RenderState& state, Redirection& redirection,
                          bool reduced);
    void ApplyRedirection(const AmdGpu::Regs& regs, RenderState& state,
                          const Redirection& redirection);

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    VideoCore::GuestTextureCache& texture_cache;
    TargetServices services;
    DynamicState::Capabilities dynamic_caps;
    bool list_restart = false;
    bool patch_list_restart = false;

    // Written only through SetSlotImage or beside a bump of slots_version.
    std::array<TargetSlot, NumSlots> slots{};
    u64 slots_version = 0;
    std::array<TargetMemoEntry, NumSlots> slot_memos{};
    std::array<TargetMemoTableEntry, 64> target_memo_table{};
    BeginMemo begin_memo{};
    u64 open_pass_serial = 0;
    // The pass BeginRendering built last when it did not come from the memo.
    RenderState built_state{};
};

} // namespace Vulkan
