// The transfer engine: records buffer and image transfers into the render
// scheduler and batches their synchronisation. Byte ranges read and written
// since the last barrier are remembered per buffer, image transitions are
// queued, and one combined barrier is recorded only when a new access
// conflicts with the batch, an operation's own images need a transition, or
// a caller asks for it.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "common/interval_list.h"
#include "common/small_vector.h"
#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/staging_buffer_pool.h"

namespace VideoCore {
class BlitHelper;
class Buffer;
class Image;
struct ImageInfo;
struct SubresourceRange;
} // namespace VideoCore

namespace ZarnStats {
// Read and reset once per flip by the video-out driver on another thread.
inline std::atomic<u64> fh3_barriers{0};
inline std::atomic<u64> fh3_barriers_gfx{0};
inline std::atomic<u64> fh3_transits{0};
inline std::atomic<u64> fh3_transits_big{0};
} // namespace ZarnStats

namespace Vulkan {

class GpuProfiler;
class Instance;
class Scheduler;
class StagingBuffer;

// Supplied by the owner of the buffer objects; the runtime knows them only
// by address and by their Vulkan handle.
vk::Buffer RuntimeBufferHandle(const VideoCore::Buffer& buffer);

// The scene targets' side of an image access: before the runtime prepares a
// transition of an image, a scaled proxy of it is brought back into the
// native image, and a write drops the proxy's state. It may record commands
// and flush barriers through the runtime.
class SceneTargetsAccess {
  public:
    virtual void NativeAccess(VideoCore::Image* image, vk::AccessFlags2 access) = 0;

  protected:
    ~SceneTargetsAccess() = default;
};

// Buffer bytes a buffer-image copy spans, from its first byte to one past its
// last; 0 for formats without a known texel block.
u32 BufferImageCopySize(const vk::BufferImageCopy& copy, vk::Format format);

// Layer counts (source, destination) of a copy between the two images; a 3D
// side counts one layer and `depth` stands for its slices.
std::pair<u32, u32> SanitizeCopyLayers(const VideoCore::ImageInfo& src,
                                       const VideoCore::ImageInfo& dst, u32 depth);

// The regions CopyImage records: one per level both images have.
Common::SmallVector<vk::ImageCopy, 8> MakeImageCopyRegions(const VideoCore::ImageInfo& src,
                                                           const VideoCore::ImageInfo& dst,
                                                           vk::ImageAspectFlags src_aspect,
                                                           vk::ImageAspectFlags dst_aspect);

// Bits of the runtime's mask of switched-off optimisations read here.
namespace DisabledBit {
constexpr u32 AccessFilter = 9;
constexpr u32 ReadPageRounding = 11;
} // namespace DisabledBit

class Runtime {
  public:
    using Interval = Common::Interval;
    using PreBarrierHook = void (*)(void*);

    struct BufferBarriers {
        const VideoCore::Buffer* buffer;
        Common::IntervalList<Interval> reads;
        Common::IntervalList<Interval> writes;
    };

    struct AccessFilterEntry {
        const VideoCore::Buffer* buffer;
        u64 begin;
        u64 end;
        u32 epoch;
        u32 is_write;
    };

    static constexpr u64 WriteAccessMask = 0x2011540;
    static constexpr u64 ReadAccessMask = 0x8AAE;
    static constexpr u64 GraphicsStageMask = 0x18788;
    static constexpr std::size_t AccessFilterSize = 512;

    // A labelled GPU timestamp around one transfer, for the profiler; does
    // nothing unless the profiler watches this runtime's scheduler. `kind`
    // must have static lifetime: its address is part of the label id.
    class TransferMark {
      public:
        TransferMark(const Runtime& runtime, const char* kind, const VideoCore::Image& image);
        ~TransferMark();

        TransferMark(const TransferMark&) = delete;
        TransferMark& operator=(const TransferMark&) = delete;

        static u64 LabelId(const char* kind, vk::Format format, u32 width, u32 height);

      private:
        GpuProfiler* profiler = nullptr;
        u64 previous_id = 0;
    };

    Runtime(const Instance& instance, Scheduler& scheduler);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void TickFrame();

    bool IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size, bool is_write);
    void AccessBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                      vk::PipelineStageFlags2 stage, vk::AccessFlags2 access);
    void FlushBarriers();

    void CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                    std::span<const vk::BufferCopy> copies);
    void FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value);
    void InlineData(const VideoCore::Buffer* buffer, u64 offset, u32 value);

    // Queues the transitions that bring the image (or only `range`) into the
    // layout for that stage and access; records nothing. True when it queued
    // any.
    bool Transit(VideoCore::Image* image, vk::ImageLayout layout, vk::PipelineStageFlags2 stage,
                 vk::AccessFlags2 access, const VideoCore::SubresourceRange* range = nullptr);

    void UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                     std::span<const vk::BufferImageCopy> copies);
    void DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                       std::span<const vk::BufferImageCopy> copies);
    void ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                    const vk::ClearValue& value);

    // The source comes first throughout. The destination is at least as
    // large as the source at every level copied.
    void CopyImage(VideoCore::Image* src, VideoCore::Image* dst);
    // Both images have one level; the buffer is scratch memory of the caller.
    void CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                             const StagingBuffer& buffer, u64 offset);
    // The source's pitch equals the mip's, or with wider_source (the
    // cache's mip fix) may exceed it.
    void CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice,
                 bool wider_source = false);
    void CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst);
    void CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst, vk::Extent3D extent);
    void ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                      const VideoCore::SubresourceRange& src_range,
                      const VideoCore::SubresourceRange& dst_range);
    void CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                          const VideoCore::SubresourceRange& range);

    // Afterwards the image's current backing has `num_samples` samples; with
    // `copy` the previous backing's contents are drawn into it. Only colour
    // images with one level and layer may be copied.
    void SetBackingSamples(VideoCore::Image* image, u32 num_samples, bool copy = true);

    // Called before every barrier flush and every image transition or
    // operation, without the barrier lock held: the texture-bind helper's
    // join. Set while no other thread uses the runtime.
    void SetPreBarrierHook(PreBarrierHook hook, void* arg) {
        pre_barrier_hook = hook;
        pre_barrier_arg = arg;
    }
    StagingBufferPool& StagingPool() { return staging_pool; }
    // Lets a test watch the helper's draws.
    void ReplaceBlitHelper(std::unique_ptr<VideoCore::BlitHelper> helper);
    u32 FlushEpoch() const { return flush_epoch; }
    std::size_t QueuedImageBarriers() const {
        return queued_image_barriers.load(std::memory_order_relaxed);
    }
    // Ranges noted since the last flush; empty when the buffer has no entry.
    std::vector<Interval> NotedRanges(const VideoCore::Buffer* buffer, bool writes) const;

    SceneTargetsAccess* scene_targets = nullptr;

  private:
    // The transition step every image operation repeats; true when it
    // queued barriers.
    bool PrepareImage(VideoCore::Image* image, vk::ImageLayout layout,
                      vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                      const VideoCore::SubresourceRange* range = nullptr);
    // Source to TRANSFER_SRC, destination to TRANSFER_DST; true when either
    // queued barriers.
    bool PrepareCopy(VideoCore::Image* src, VideoCore::Image* dst, vk::PipelineStageFlags2 stage);

    BufferBarriers& MakeCurrent(const VideoCore::Buffer* buffer);
    bool NoteInFilter(const VideoCore::Buffer* buffer, u64 begin, u64 end, bool is_write);
    // Arrays a command points to must outlive the call when it is replayed
    // later, so they are copied next to the command in the chunk.
    template <typename T> const T* KeepForRecording(std::span<const T> items);

    PreBarrierHook pre_barrier_hook = nullptr;
    void* pre_barrier_arg = nullptr;
    // The barrier batch below: the texture-bind helper queues transitions
    // while the recording thread asks about and notes buffer accesses.
    mutable std::mutex barrier_mutex;
    const Instance& instance;
    Scheduler& scheduler;
    std::unique_ptr<VideoCore::BlitHelper> blit_helper;
    StagingBufferPool staging_pool;
    BufferBarriers* current_barriers = nullptr;
    std::vector<BufferBarriers> buffer_barriers;
    Common::SmallVector<vk::ImageMemoryBarrier2, 32> image_barriers;
    // image_barriers.size(), stored under the lock at every change: the
    // recording thread asks at every draw, and the lock there cost it more
    // than the rest of the question.
    std::atomic<std::size_t> queued_image_barriers{0};
    vk::MemoryBarrier2 memory_barrier{};
    std::array<AccessFilterEntry, AccessFilterSize> access_filter{};
    u32 flush_epoch = 1;
};

} // namespace Vulkan
