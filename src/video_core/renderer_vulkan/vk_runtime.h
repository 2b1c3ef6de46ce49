// The transfer engine: records buffer transfers into the render scheduler and
// batches their synchronisation. Byte ranges read and written since the last
// barrier are remembered per buffer, and one combined barrier is recorded
// only when a new access conflicts with them or a caller asks for it.
#pragma once

#include <array>
#include <atomic>
#include <span>
#include <vector>

#include "common/interval_list.h"
#include "common/small_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace VideoCore {
class Buffer;
} // namespace VideoCore

namespace ZarnStats {
// Read and reset once per flip by the video-out driver on another thread.
inline std::atomic<u64> fh3_barriers{0};
inline std::atomic<u64> fh3_barriers_gfx{0};
inline std::atomic<u64> fh3_transits{0};
inline std::atomic<u64> fh3_transits_big{0};
} // namespace ZarnStats

namespace Vulkan {

class Instance;
class Scheduler;
class SceneTargets;

// Supplied by the owner of the buffer objects; the runtime knows them only
// by address and by their Vulkan handle.
vk::Buffer RuntimeBufferHandle(const VideoCore::Buffer& buffer);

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

    void SetPreBarrierHook(PreBarrierHook hook, void* arg) {
        pre_barrier_hook = hook;
        pre_barrier_arg = arg;
    }
    StagingBufferPool& StagingPool() { return staging_pool; }
    u32 FlushEpoch() const { return flush_epoch; }
    std::size_t QueuedImageBarriers() const { return image_barriers.size(); }
    // Ranges noted since the last flush; empty when the buffer has no entry.
    std::vector<Interval> NotedRanges(const VideoCore::Buffer* buffer, bool writes) const;

    SceneTargets* scene_targets = nullptr;

  private:
    BufferBarriers& MakeCurrent(const VideoCore::Buffer* buffer);
    bool NoteInFilter(const VideoCore::Buffer* buffer, u64 begin, u64 end, bool is_write);
    // Arrays a command points to must outlive the call when it is replayed
    // later, so they are copied next to the command in the chunk.
    template <typename T> const T* KeepForRecording(std::span<const T> items);

    PreBarrierHook pre_barrier_hook = nullptr;
    void* pre_barrier_arg = nullptr;
    const Instance& instance;
    Scheduler& scheduler;
    StagingBufferPool staging_pool;
    BufferBarriers* current_barriers = nullptr;
    std::vector<BufferBarriers> buffer_barriers;
    Common::SmallVector<vk::ImageMemoryBarrier2, 32> image_barriers;
    vk::MemoryBarrier2 memory_barrier{};
    std::array<AccessFilterEntry, AccessFilterSize> access_filter{};
    u32 flush_epoch = 1;
};

} // namespace Vulkan
