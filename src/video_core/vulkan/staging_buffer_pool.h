// Short-lived transfer memory: small requests from per-memory-type rings of
// 16 MiB blocks, large or held requests from dedicated buffers recycled by
// size. Nothing is reused before the GPU has passed its last tick, and no
// request waits for the GPU. Any thread may call it: held buffers are freed
// from deferred operations on the scheduler's priority thread.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/memory.h"

namespace Vulkan {

class Instance;
class Scheduler;

// A buffer that staging space lives in.
class StagingBuffer {
  public:
    // With may_fail a refused allocation leaves the buffer without a handle
    // instead of ending the process.
    StagingBuffer(const Instance& instance, u64 size, VideoCore::MemoryType type,
                  bool may_fail = false);
    virtual ~StagingBuffer() = default;

    vk::Buffer Handle() const { return buffer.Handle(); }
    u8* Mapped() const { return static_cast<u8*>(buffer.Mapped()); }
    u64 Size() const { return size; }

  private:
    VideoCore::UniqueBuffer buffer;
    u64 size;
};

// A ring of reservations, each dated with the tick of its GPU use; bytes
// are handed out again only once the GPU has passed that tick.
class StagingStreamBuffer final : public StagingBuffer {
  public:
    using StagingBuffer::StagingBuffer;

    // Never waits: empty when the bytes it would hand out are still in use.
    std::optional<u64> Reserve(u64 size, u64 alignment, u64 current_tick, u64 known_tick);
    // Tick of the newest reservation; 0 when none was made.
    u64 LastTick() const { return last_tick; }

  private:
    struct Use {
        u64 begin;
        u64 end;
        u64 tick;
    };
    std::deque<Use> uses;
    u64 cursor = 0;
    u64 last_tick = 0;
};

struct StagingBufferRef {
    StagingBuffer* buffer = nullptr;
    u64 offset = 0;
    u64 size = 0;
    u8* mapped_data = nullptr;
    VideoCore::MemoryType memory_type = VideoCore::MemoryType::DeviceLocal;
};

// ZARN_STAGING_KEEP_MB as a block count (KeepBlocksFor), read at start-up.
[[nodiscard]] u64 ReadStagingKeepBlocks();

class StagingBufferPool {
  public:
    static constexpr u64 BlockSize = 16ull << 20;
    static constexpr u64 IdleFrames = 3000;

    // keep_blocks: the 16 MiB blocks a ring keeps after idle frames.
    StagingBufferPool(const Instance& instance, Scheduler& scheduler,
                      u64 keep_blocks = ReadStagingKeepBlocks());
    ~StagingBufferPool();

    StagingBufferPool(const StagingBufferPool&) = delete;
    StagingBufferPool& operator=(const StagingBufferPool&) = delete;

    // With hold set the buffer stays the caller's until FreeDeferred.
    // allow_busy lets memory whose last GPU use may not be done be handed
    // out (device-local scratch only).
    StagingBufferRef Request(u64 size, VideoCore::MemoryType memory_type, u64 alignment = 0,
                             bool hold = false, bool allow_busy = false);
    // For sizes that come from the guest: a ref without a buffer when device
    // memory cannot hold the request, even after the idle large buffers
    // have been given back; the caller may wait for the GPU and ask again.
    // With hold set the buffer stays the caller's until FreeDeferred.
    StagingBufferRef TryRequest(u64 size, VideoCore::MemoryType memory_type, u64 alignment = 0,
                                bool allow_busy = false, bool hold = false);
    // Ends the process for an allocation that is not held.
    void FreeDeferred(const StagingBufferRef& ref);
    void TickFrame();

    // The dedicated allocation for a request size, and the largest buffer
    // that may serve it.
    static u64 LargeAllocationSize(u64 size);
    static u64 LargeReuseLimit(u64 size);
    // ZARN_STAGING_KEEP_MB's text (null: unset) as a block count; a
    // malformed one is named on one line and keeps the default.
    static u64 KeepBlocksFor(const char* text);

    std::size_t BlockCount(VideoCore::MemoryType type) {
        std::scoped_lock lock{mutex};
        FinishPrefault();
        return rings[Index(type)].blocks.size();
    }
    std::size_t LargeCount(VideoCore::MemoryType type) {
        std::scoped_lock lock{mutex};
        return large_buffers[Index(type)].size();
    }
    u64 Frame() const { return frame; }

  private:
    struct Block {
        std::unique_ptr<StagingStreamBuffer> stream;
        u64 last_frame;
    };
    struct Ring {
        std::vector<Block> blocks;
        u64 next_index = 0;
    };
    struct LargeBuffer {
        std::unique_ptr<StagingBuffer> buffer;
        u64 tick;
        u64 frame;
        bool held;
    };

    static std::size_t Index(VideoCore::MemoryType type);
    StagingBufferRef RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                     VideoCore::MemoryType memory_type, bool allow_busy,
                                     bool may_fail = false);
    StagingBufferRef RequestLarge(u64 size, VideoCore::MemoryType memory_type, bool hold,
                                  bool allow_busy, bool may_fail = false);
    // Compares with the cached completed tick, refreshing it once if behind.
    bool TickPassed(u64 tick);
    void TrimRing(Ring& ring);
    void TrimLarge(std::vector<LargeBuffer>& list);
    // Under the mutex: the seeded blocks are the ring's once touched.
    void FinishPrefault();

    const Instance& instance;
    Scheduler& scheduler;
    std::mutex mutex;
    std::array<Ring, 3> rings;
    u64 keep_blocks;
    std::array<std::vector<LargeBuffer>, 3> large_buffers;
    u64 frame = 0;
    // Touches the seeded upload blocks' pages.
    std::thread prefault;
};

} // namespace Vulkan
