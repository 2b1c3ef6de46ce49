// Binding one draw's or dispatch's resources: the descriptor writes of set 0
// and the push block of every stage of a pipeline (guest buffers, host
// buffers of the recompiler, textures, storage images and samplers through
// the caches), the vertex and index buffers of a draw, and the replay of the
// draw's buffer accesses into the transfer runtime afterwards.
//
// Owned by value by the rasterizer and used by one recording thread at a
// time. The writes point into buffer_infos and image_infos, whose capacity
// is fixed, so they stay valid until the next BindResources. Guest
// descriptors never stop the process: null ones bind null descriptors,
// invalid ones are logged and replaced, ranges past mapped memory are bound
// clamped and logged, and a pipeline beyond the fixed lists is refused
// (BindResources false, logged) instead of being bound in part.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "amdgpu/regs.h"
#include "amdgpu/resource.h"
#include "video_core/draw/binding/buffer_traces.h"
#include "video_core/vulkan/common.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/draw/binding/sets.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/binding/texture_bind_helper.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace VideoCore {
class Buffer;
class BufferCache;
} // namespace VideoCore

namespace Vulkan {

class CameraMotion;
struct DeviceForms;
class Instance;
class Pipeline;
class Runtime;
class Scheduler;
class SceneTargets;
class TemporalUpscaler;
struct PreparedDraw;
struct PreparedStage;
struct PreparedVertexInputs;

// The upscaling and scene-target services are reached through the
// rasterizer's objects; a null one reads as inactive.
struct DrawBindingServices {
    TemporalUpscaler* upscaler = nullptr;
    SceneTargets* scene_targets = nullptr;
    CameraMotion* camera_motion = nullptr;
    // Start the texture-bind helper thread (ZARN_TEXTURE_HELPER).
    bool texture_helper = false;
    // ZARN_WATCH_ADDR, ZARN_BARRIER_TRACE, ZARN_WRITE_TRACE.
    BufferTraceOptions traces{};
    // ZARN_WARN_META_TEXTURE set: a metadata surface bound as a texture is
    // reported.
    bool warn_meta_texture = false;
    // ZARN_NO_SSHARP_REJECT beginning with '1': samplers that fail their
    // checks are bound as written instead of replaced.
    bool keep_invalid_samplers = false;
    // ZARN_TIGHT_FORMATTED (on unless it begins with '0'): a typed buffer is
    // tracked up to the end of its last element, not its whole stride.
    bool tight_formatted = true;
    // ZARN_INDIRECT_IB_FIX beginning with '1': an indirect draw binds the
    // larger of the maximum and the register's index count.
    bool indirect_index_fix = false;
};

class DrawBinding {
  public:
    using Services = DrawBindingServices;

    static constexpr u32 MaxBufferInfos = 56;
    static constexpr u32 MaxImageInfos = 64;
    static constexpr u32 MaxStageTextures = 64;
    static constexpr u32 MaxDescScratch = 128;
    static constexpr u32 DescCacheSets = 2048;
    static constexpr u32 DescCacheOverflow = 64;

    // Synchronisation-2 access bits of the tracked ranges.
    static constexpr u64 AccessIndexRead = 0x2;
    static constexpr u64 AccessVertexRead = 0x4;
    static constexpr u64 AccessShaderRead = 0x20;
    static constexpr u64 AccessShaderWrite = 0x40;

    // A buffer range the draw reads or writes, replayed into the runtime's
    // barrier batch after the draw is recorded.
    struct BoundBuffer {
        VideoCore::Buffer* buffer = nullptr;
        u64 offset = 0;
        u32 size = 0;
        u64 access = 0;
    };

    // One resolved T#: the descriptions built from it and what the texture
    // cache answered for them while its registration generation held.
    struct ImageDescEntry {
        AmdGpu::Image sharp{};
        u32 flags = 0xFFFFFFFF;
        VideoCore::TextureCache::ImageDesc unresolved{};
        u64 tc_generation = ~0ull;
        VideoCore::ImageId image_id = VideoCore::NullImageId;
        VideoCore::TextureCache::ImageDesc resolved{};
        u64 bind_stamp = 0;
        u64 last_use = 0;
        VideoCore::GuestTextureCache::ViewMemo view_memo{};
    };

    // A stage's images as its last full bind left them, reused whole while
    // the prepared stage's image keys, the texture cache's registrations,
    // the scene targets and every recorded image stay as they were.
    static constexpr u32 TextureSetSlots = 32768;
    static constexpr u32 MaxSetImages = 16;
    struct TextureSetRecord {
        VideoCore::ImageId id = VideoCore::NullImageId;
        vk::ImageView view{};
        const void* backing = nullptr;
        VideoCore::SubresourceRange range{};
        u8 proxy = 0;
    };
    struct TextureSet {
        // 0: free.
        u64 key = 0;
        const Shader::Info* info = nullptr;
        u64 tc_generation = ~0ull;
        u64 scene_generation = 0;
        u32 count = 0;
        std::array<u64, MaxSetImages> image_keys{};
        std::array<TextureSetRecord, MaxSetImages> records{};
    };

    DrawBinding(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                VideoCore::BufferCache& buffer_cache, VideoCore::GuestTextureCache& texture_cache,
                const Services& services = {});
    ~DrawBinding();

    DrawBinding(const DrawBinding&) = delete;
    DrawBinding& operator=(const DrawBinding&) = delete;

    // Fills set_writes and push_data for every present stage of the
    // pipeline, reading registers from regs and, for a dispatch, the
    // compute-program registers (SH 0x200 onward) from compute_regs. False,
    // with the lists left empty, for no pipeline or one that needs more
    // descriptors than the fixed lists hold: the caller drops the draw.
    bool BindResources(const Pipeline* pipeline, const AmdGpu::Regs& regs,
                       std::span<const u32> compute_regs = {});

    // One stage's buffers, in resource order, at bindings and write_count.
    void BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                     Shader::Backend::Bindings& bindings, Shader::PushData& push, u32& write_count,
                     const AmdGpu::Regs& regs, std::span<const u32> compute_regs);
    // One stage's images, then its samplers; barrier receives the OR of the
    // layout transitions queued.
    void BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_count, bool& barrier,
                      bool on_helper, const AmdGpu::Regs& regs);
    // The stage's images from its recorded texture set (true, slot null),
    // else false with slot the set the full bind records into, or null
    // where sets do not apply (no prepared stage, storage or per-mip
    // images, more than 16, switched off, frame capture).
    bool BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared, bool& barrier,
                             TextureSet*& slot);
    void BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_count,
                      const AmdGpu::Regs& regs);
    // The stage of the draw being bound whose Info and resource counts are
    // this Info's; null for a dispatch, without a prepared draw, or with
    // prepared descriptors switched off. Its T#s, S#s and V#s are bound in
    // place of the guest's.
    const PreparedStage* FindPreparedStage(const Shader::Info& info) const;
    // The T# of image resource index of a stage, from the prepared stage
    // when given.
    static AmdGpu::Image StageImage(const Shader::Info& info, const PreparedStage* prepared,
                                    u32 index);
    // The pipeline's stages may be bound with the helper: a graphics
    // pipeline whose every resource takes one write and one binding, none a
    // guest buffer the shader writes.
    bool HelperEligible(const Pipeline& pipeline) const;
    // The stage's images are resolved and current, need no proxy and no
    // redirection: the helper may bind them.
    bool TexturesBindableOnHelper(const Shader::Info& info, const PreparedStage* prepared);
    // The runtime's hook before barriers and image operations: no other
    // thread records while the helper transitions images.
    static void JoinBindHelper(void* binding);

    // After the draw (is_compute false) or dispatch is recorded: touches and
    // releases the draw's images and replays bound_buffers into the runtime.
    void ResetBindings(bool is_compute);

    // The image key of a T# and its resource flags (written, depth, array).
    static u64 ImageKey(const AmdGpu::Image& sharp, u32 flags);
    ImageDescEntry& CachedImageDescEntry(const AmdGpu::Image& sharp,
                                         const Shader::ImageResource& resource, u64 key);

    // Vertex buffers of the pipeline's fetch attributes, resolved into
    // host buffers (merged guest ranges, one lookup each), then recorded.
    void ResolveVertexBuffers(const GraphicsPipeline& pipeline, const PreparedDraw* prepared,
                              const AmdGpu::Regs& regs);
    void EmitVertexBuffers();
    // The slot's vertex inputs when they may stand in for the pipeline's
    // own reading of the fetch V#s: prepared, for the same attribute count,
    // with dynamic vertex input, no frame capture and the switch clear.
    const PreparedVertexInputs* PreparedInputs(const GraphicsPipeline& pipeline,
                                               const PreparedDraw* prepared) const;
    // The index buffer the index registers describe, from index_offset on;
    // an indirect draw binds VGT_DMA_MAX_SIZE indices.
    void ResolveIndexBuffer(u32 index_offset, bool indirect, const AmdGpu::Regs& regs);
    void EmitIndexBuffer();

    // The binding commands' forms: the sized index binding when the device
    // has it (maintenance5), every call through the device's form table.
    // Tests inject capabilities the device lacks; the table's stubs then
    // count the calls.
    struct Capabilities {
        bool sized_index_binding = false;
        const DeviceForms* forms = nullptr;
    } capabilities;

    // ---- per-draw scratch, reused by every draw ----
    std::vector<vk::WriteDescriptorSet> set_writes;
    u32 write_count = 0;
    boost::container::static_vector<vk::DescriptorBufferInfo, MaxBufferInfos> buffer_infos;
    boost::container::static_vector<vk::DescriptorImageInfo, MaxImageInfos> image_infos;
    Shader::PushData push_data{};
    std::vector<BoundBuffer> bound_buffers;
    std::vector<u32> draw_images;
    bool barrier_needed = false;
    f32 scene_mip_bias = 0.0f;
    // Set by render-state preparation for the G-buffer pass.
    bool gbuffer_pass = false;

    // ---- deferred vertex and index inputs, set by the caller ----
    const GraphicsPipeline* deferred_pipeline = nullptr;
    // The draw's trusted prepared slot, or null: its stages' descriptors and
    // its vertex inputs stand in for guest memory. Valid until
    // ResetBindings, which clears it.
    const PreparedDraw* deferred_draw = nullptr;
    u32 deferred_index_offset = 0;
    bool deferred_indexed = false;
    // An indirect draw binds VGT_DMA_MAX_SIZE indices from offset 0.
    bool deferred_indirect = false;
    // Set by the caller when the draw's vertex and index buffers are still
    // to be resolved; BindResources sets inputs_resolved when it resolved
    // them early, beside the helper.
    bool inputs_pending = false;
    bool inputs_resolved = false;

    // ---- vertex and index state of the last resolved draw ----
    VertexList<vk::VertexInputAttributeDescription2EXT> vertex_attributes;
    VertexList<vk::VertexInputBindingDescription2EXT> vertex_bindings;
    VertexList<vk::VertexInputAttributeDescription> static_attributes;
    VertexList<vk::VertexInputBindingDescription> static_bindings;
    VertexList<vk::Buffer> vertex_buffers;
    VertexList<u64> vertex_offsets;
    VertexList<u64> vertex_sizes;
    VertexList<u64> vertex_strides;
    u32 vertex_buffer_count = 0;
    struct IndexBinding {
        vk::Buffer buffer{};
        u64 offset = 0;
        u64 size = 0;
        vk::IndexType type = vk::IndexType::eUint16;
    } index_binding;

    // Graphics binds whose images the helper bound wholly, partly, or not
    // at all (every bind without it).
    u64 parallel_binds = 0;
    u64 partial_binds = 0;
    u64 serial_binds = 0;
    BindHelper& Helper() { return *helper; }
    TextureSetCounters texture_set_counters;

    // ---- the constant ring, set by the rasterizer while a packet runs ----
    // A buffer with a placed ring binding in the table is bound from the
    // ring buffer instead; every verify_interval-th such bind is checked
    // against its source first.
    struct RingInputs {
        const RingTableEntry* entries = nullptr;
        const u32* count = nullptr;
        VideoCore::Buffer* buffer = nullptr;
        u32 verify_interval = 0;
        void (*verify)(void* user, const RingBinding& binding, const void* source) = nullptr;
        void* user = nullptr;
    } ring;
    // Ring bindings seen still pending and bound from guest memory instead.
    std::atomic<u64> ring_pending_seen{0};

  private:
    // One stage's images as the helper binds them, at numbers the recording
    // thread fixed in advance.
    struct TextureTask {
        const Shader::Info* info = nullptr;
        const PreparedStage* prepared = nullptr;
        Shader::Backend::Bindings bindings{};
        u32 write_index = 0;
    };

    struct StageTexture {
        VideoCore::ImageId id = VideoCore::NullImageId;
        VideoCore::TextureCache::ImageDesc* desc = nullptr;
        ImageDescEntry* entry = nullptr;
        bool proxy_candidate = false;
    };

    void BindBuffer(const Shader::Info& info, u32 index, const PreparedStage* prepared,
                    Shader::Backend::Bindings& bindings, Shader::PushData& push,
                    vk::DescriptorBufferInfo& descriptor, const AmdGpu::Regs& regs,
                    std::span<const u32> compute_regs);
    void BindGuestBuffer(const Shader::Info& info, const Shader::BufferResource& resource,
                         const AmdGpu::Buffer& sharp, const Shader::Backend::Bindings& bindings,
                         Shader::PushData& push, vk::DescriptorBufferInfo& descriptor);
    vk::DescriptorBufferInfo CopyFlatBuffer(const Shader::Info& info);
    // The placed ring binding of buffer index, or null.
    const RingBinding* FindRingBinding(const Shader::Info& info, u32 index,
                                       const RingTableEntry*& entry);
    void BindRingBuffer(const Shader::Info& info, const RingBinding& binding,
                        const RingTableEntry& entry, const Shader::Backend::Bindings& bindings,
                        Shader::PushData& push, vk::DescriptorBufferInfo& descriptor);
    vk::DescriptorBufferInfo StreamCopy(const void* data, u64 size, bool zero);
    vk::WriteDescriptorSet& TakeWrite(u32& write_count);
    // The frame capture's note of a vertex-stage buffer in the G-buffer pass.
    void NoteGBufferBuffer(const Shader::Info& info, u32 index, u64 base, u32 size, u32 clamped,
                           u32 stride);
    // Whether the range needs a barrier, as also ORed into barrier_needed.
    bool TrackBuffer(VideoCore::Buffer* buffer, u64 offset, u64 size, u64 access, bool written);
    void BindStageImage(const Shader::Info& info, const Shader::ImageResource& resource,
                        const AmdGpu::Image& sharp, u32 resource_index);
    // Buffers here and images on the helper; false when the helper path does
    // not apply and nothing was bound.
    bool BindWithHelper(const Pipeline& pipeline, const AmdGpu::Regs& regs, bool& uses_dma);
    static void RunTextureTask(void* binding);

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    VideoCore::BufferCache& buffer_cache;
    VideoCore::GuestTextureCache& texture_cache;
    Services services;
    BufferTraces traces;
    u64 storage_alignment = 1;
    // deferred_draw while a graphics pipeline is being bound, else null.
    const PreparedDraw* stage_draw = nullptr;
    // Set when a binder met a full list; the bind is then refused whole.
    // The helper's binds may set it too.
    std::atomic<bool> overflowed{false};

    // Image-descriptor cache: two entries per set, an overflow list per
    // stage bind.
    std::unique_ptr<std::array<ImageDescEntry, DescCacheSets * 2>> image_desc_cache;
    std::unique_ptr<std::array<ImageDescEntry, DescCacheOverflow>> desc_overflow;
    u32 overflow_used = 0;
    u64 use_clock = 0;
    u64 bind_stamp = 0;
    // Per-stage scratch of a full image bind.
    boost::container::static_vector<StageTexture, MaxStageTextures> stage_textures;
    std::unique_ptr<std::array<VideoCore::TextureCache::ImageDesc, MaxDescScratch>> desc_scratch;
    u32 desc_scratch_used = 0;
    boost::container::static_vector<u32, Shader::MaxImages> image_binding_counts;
    // Made on first use: most bindings (tests, dispatches) never take one.
    std::unique_ptr<std::array<TextureSet, TextureSetSlots>> texture_sets;

    // The helper's tasks of the current bind: entries before tasks_done
    // were bound by it.
    std::array<TextureTask, 6> texture_tasks{};
    u32 task_count = 0;
    u32 tasks_done = 0;
    bool helper_barrier = false;
    const AmdGpu::Regs* task_regs = nullptr;
    // Last: stopped and joined before anything its tasks use goes.
    std::unique_ptr<BindHelper> helper;
};

} // namespace Vulkan
