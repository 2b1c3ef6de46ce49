/*
 * Hands out memory for transfers from two stores under one mutex. Requests of at most one block
 * that are not held reserve a range in a ring of blocks for their memory type; the others get a
 * whole buffer, the best fit among earlier ones or a new one. Both stores date what they give out
 * with the scheduler's tick and compare it with the semaphore's completed tick to see what is free
 * again. TickFrame counts frames and drops what has long been idle, and a start-up thread touches
 * the seeded blocks before a request can use them.
 */
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/thread.h"
#include "platform/switch_number.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/staging_buffer_pool.h"

namespace Vulkan {

namespace {
constexpr u64 SeededUploadBlocks = 8;
constexpr u64 DefaultKeepBlocks = 32;
constexpr u64 LargeGranuleMin = 64 * 1024;

// Uniform texel views too: the detiler reads guest bytes staged for an image
// upload through them.
vk::BufferUsageFlags StagingUsage() {
    return vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
           vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eUniformBuffer |
           vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
           vk::BufferUsageFlagBits::eUniformTexelBuffer;
}
} // namespace

StagingBuffer::StagingBuffer(const Instance& instance, u64 size_, VideoCore::MemoryType type,
                             bool may_fail)
    : buffer{instance.GetDevice(), instance.GetAllocator()}, size{size_} {
    const vk::BufferCreateInfo info{{}, size, StagingUsage()};
    if (!may_fail) {
        buffer.Create(info, type);
    } else if (buffer.TryCreate(info, type) != vk::Result::eSuccess) {
        // With size 0 a refused stream buffer also turns down any reservation of non-zero length.
        size = 0;
    }
}

std::optional<u64> StagingStreamBuffer::Reserve(u64 length, u64 alignment, u64 current_tick,
                                                u64 known_tick) {
    if (length > Size()) {
        return std::nullopt;
    }
    // Callers pass ticks that do not decrease, so the oldest use is at the front and the loop can
    // stop at the first unfinished one.
    while (!uses.empty() && uses.front().tick <= known_tick) {
        uses.pop_front();
    }
    // Rounds up by division, so the alignment need not be a power of two: a cursor of 100 becomes
    // 128 for 64 and 108 for 12. Alignments 0 and 1 leave it alone.
    u64 offset = alignment > 1 ? (cursor + alignment - 1) / alignment * alignment : cursor;
    // A range never straddles the end: the tail is skipped, and offset 0 suits every alignment.
    if (offset + length > Size()) {
        offset = 0;
    }
    const u64 end = offset + length;
    for (const Use& use : uses) {
        // Ranges are half-open, so [0, 256) and [256, 512) do not collide. On a collision the
        // cursor and last_tick stay as they were.
        if (use.begin < end && offset < use.end) {
            return std::nullopt;
        }
    }
    uses.push_back({offset, end, current_tick});
    cursor = end;
    last_tick = current_tick;
    return offset;
}

u64 StagingBufferPool::KeepBlocksFor(const char* text) {
    const s64 mb = platform::switch_number("ZARN_STAGING_KEEP_MB", text, -1);
    if (mb < 0) {
        return DefaultKeepBlocks;
    }
    // MiB to bytes, then to 16 MiB blocks, rounded down: 100 gives 6 and 15 gives 0. The shift by
    // 24 has to match BlockSize.
    return (static_cast<u64>(mb) << 20) >> 24;
}

// Rounds up to a quarter of the largest power of two within size, but at least 64 KiB. For 21 MiB
// the granule is 4 MiB and the result 24 MiB; for 100 KiB it is 64 KiB and the result 128 KiB.
u64 StagingBufferPool::LargeAllocationSize(u64 size) {
    const u64 granule = std::max<u64>(std::bit_floor(size) / 4, LargeGranuleMin);
    return (size + granule - 1) / granule * granule;
}

// Never below the allocation size, or a buffer made for a request could not serve the same request
// again. For 100 KiB a quarter more is only 125 KiB, so the limit becomes 128 KiB.
u64 StagingBufferPool::LargeReuseLimit(u64 size) {
    return std::max(size + size / 4, LargeAllocationSize(size));
}

std::size_t StagingBufferPool::Index(VideoCore::MemoryType type) {
    const auto index = static_cast<std::size_t>(type);
    // The rings and the large-buffer lists are arrays of three, indexed by this value.
    ASSERT(index < 3);
    return index;
}

StagingBufferPool::StagingBufferPool(const Instance& instance_, Scheduler& scheduler_,
                                     u64 keep_blocks_)
    : instance{instance_}, scheduler{scheduler_}, keep_blocks{keep_blocks_} {
    Ring& uploads = rings[Index(VideoCore::MemoryType::HostUncached)];
    std::vector<u8*> touch;
    for (u64 i = 0; i < SeededUploadBlocks; ++i) {
        auto stream = std::make_unique<StagingStreamBuffer>(instance, BlockSize,
                                                            VideoCore::MemoryType::HostUncached);
        if (stream->Mapped() != nullptr) {
            touch.push_back(stream->Mapped());
        }
        uploads.blocks.push_back({std::move(stream), 0});
    }
    // Faulting in 128 MiB takes tens of milliseconds here; the rest of the
    // start-up goes on meanwhile, and the first use of the ring waits.
    if (!touch.empty()) {
        // The thread keeps raw pointers into the mapped blocks and writes zeros through them. No
        // block may be handed out or freed before FinishPrefault has joined it.
        prefault = std::thread{[touch = std::move(touch)] {
            Common::SetCurrentThreadName("zarn:StagingTouch");
            for (u8* mapped : touch) {
                std::memset(mapped, 0, BlockSize);
            }
        }};
    }
}

StagingBufferPool::~StagingBufferPool() {
    // Must come before the members are destroyed: the thread writes into the blocks, and
    // destroying a joinable std::thread terminates the process.
    FinishPrefault();
}

void StagingBufferPool::FinishPrefault() {
    // True at most once; after the join later calls fall straight through.
    if (prefault.joinable()) [[unlikely]] {
        prefault.join();
    }
}

bool StagingBufferPool::TickPassed(u64 tick) {
    Semaphore& semaphore = scheduler.GetSemaphore();
    if (semaphore.KnownTick() >= tick) {
        return true;
    }
    semaphore.Refresh();
    return semaphore.KnownTick() >= tick;
}

StagingBufferRef StagingBufferPool::Request(u64 size, VideoCore::MemoryType memory_type,
                                            u64 alignment, bool hold, bool allow_busy) {
    std::scoped_lock lock{mutex};
    FinishPrefault();
    // Ring space comes back by tick alone and has no held state, so a held request takes a
    // dedicated buffer however small it is.
    if (size <= BlockSize && !hold) {
        return RequestFromRing(rings[Index(memory_type)], size, alignment, memory_type, allow_busy);
    }
    return RequestLarge(size, memory_type, hold, allow_busy);
}

StagingBufferRef StagingBufferPool::TryRequest(u64 size, VideoCore::MemoryType memory_type,
                                               u64 alignment, bool allow_busy, bool hold) {
    std::scoped_lock lock{mutex};
    FinishPrefault();
    if (size <= BlockSize && !hold) {
        return RequestFromRing(rings[Index(memory_type)], size, alignment, memory_type, allow_busy,
                               true);
    }
    return RequestLarge(size, memory_type, hold, allow_busy, true);
}

StagingBufferRef StagingBufferPool::RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                                    VideoCore::MemoryType memory_type,
                                                    bool allow_busy, bool may_fail) {
    const u64 n = ring.blocks.size();
    const u64 current = scheduler.CurrentTick();
    Semaphore& semaphore = scheduler.GetSemaphore();
    std::optional<u64> offset;
    u64 served = 0;
    bool refreshed = false;
    // Starts at the block that served last and goes round: with three blocks and next_index 2 the
    // order is 2, 0, 1.
    for (u64 i = 0; i < n && !offset; ++i) {
        const u64 index = (ring.next_index + i) % n;
        StagingStreamBuffer& stream = *ring.blocks[index].stream;
        offset = stream.Reserve(size, alignment, current, semaphore.KnownTick());
        if (!offset && !refreshed) {
            // The cached tick may be behind: one GPU read per request.
            refreshed = true;
            semaphore.Refresh();
            offset = stream.Reserve(size, alignment, current, semaphore.KnownTick());
        }
        if (offset) {
            served = index;
            ring.next_index = index;
        }
    }
    if (!offset && allow_busy && n > 0) {
        // Takes the start of the block after next_index, wrapping round: with four blocks and
        // next_index 3, block 0. The request fits, since ring requests are at most BlockSize.
        served = (ring.next_index + 1) % n;
        offset = 0;
    } else if (!offset) {
        // Every block is busy or the ring is empty, so the ring grows instead of waiting. If that
        // allocation is refused under may_fail, the ring is left unchanged.
        auto stream =
            std::make_unique<StagingStreamBuffer>(instance, BlockSize, memory_type, may_fail);
        if (!stream->Handle()) {
            return {};
        }
        ring.blocks.push_back({std::move(stream), frame});
        served = ring.blocks.size() - 1;
        ring.next_index = served;
        offset =
            ring.blocks[served].stream->Reserve(size, alignment, current, semaphore.KnownTick());
        // A fresh block has no uses and its cursor at 0, so any size up to BlockSize fits.
        ASSERT(offset.has_value());
    }
    Block& block = ring.blocks[served];
    block.last_frame = frame;
    u8* mapped = block.stream->Mapped();
    // Memory without a mapping yields a null mapped_data, not null plus an offset.
    return {block.stream.get(), *offset, size, mapped ? mapped + *offset : nullptr, memory_type};
}

StagingBufferRef StagingBufferPool::RequestLarge(u64 size, VideoCore::MemoryType memory_type,
                                                 bool hold, bool allow_busy, bool may_fail) {
    const u64 limit = LargeReuseLimit(size);
    auto& list = large_buffers[Index(memory_type)];
    LargeBuffer* chosen = nullptr;
    for (LargeBuffer& entry : list) {
        const u64 entry_size = entry.buffer->Size();
        // The upper limit keeps a small request from tying up a much larger buffer.
        if (entry_size < size || entry_size > limit || entry.held) {
            continue;
        }
        if (!TickPassed(entry.tick) && !allow_busy) {
            continue;
        }
        // Best fit: the smallest suitable buffer wins, which leaves larger ones for larger
        // requests.
        if (chosen == nullptr || entry_size < chosen->buffer->Size()) {
            chosen = &entry;
        }
    }
    if (chosen == nullptr) {
        auto buffer = std::make_unique<StagingBuffer>(instance, LargeAllocationSize(size),
                                                      memory_type, may_fail);
        if (!buffer->Handle()) {
            // The idle large buffers of every type go back first, then once
            // more.
            for (auto& other : large_buffers) {
                // No entry has been chosen yet, so erasing here leaves no pointer dangling.
                std::erase_if(other, [this](const LargeBuffer& entry) {
                    return !entry.held && TickPassed(entry.tick);
                });
            }
            buffer = std::make_unique<StagingBuffer>(instance, LargeAllocationSize(size),
                                                     memory_type, may_fail);
            if (!buffer->Handle()) {
                return {};
            }
        }
        list.push_back({std::move(buffer), 0, frame, false});
        // Taken only after push_back, which may move the entries.
        chosen = &list.back();
    }
    chosen->tick = scheduler.CurrentTick();
    chosen->frame = frame;
    chosen->held = hold;
    return {chosen->buffer.get(), 0, size, chosen->buffer->Mapped(), memory_type};
}

void StagingBufferPool::FreeDeferred(const StagingBufferRef& ref) {
    std::scoped_lock lock{mutex};
    auto& list = large_buffers[Index(ref.memory_type)];
    const auto it = std::find_if(list.begin(), list.end(), [&](const LargeBuffer& entry) {
        // The buffer's address identifies the entry, so the ref must carry the pointer it was
        // handed out with.
        return entry.buffer.get() == ref.buffer;
    });
    ASSERT_MSG(it != list.end() && it->held, "FreeDeferred on an allocation that is not held");
    it->held = false;
    // Dated anew at release, not at the request: GPU work from the time of the hold may use ticks
    // later than the one stored then.
    it->tick = scheduler.CurrentTick();
    it->frame = frame;
}

void StagingBufferPool::TickFrame() {
    std::scoped_lock lock{mutex};
    FinishPrefault();
    ++frame;
    for (Ring& ring : rings) {
        TrimRing(ring);
    }
    for (auto& list : large_buffers) {
        TrimLarge(list);
    }
}

void StagingBufferPool::TrimRing(Ring& ring) {
    // Walks from the back, so an erased block shifts only blocks already visited.
    for (u64 i = ring.blocks.size(); i-- > 0;) {
        const Block& block = ring.blocks[i];
        // Size is read again on each pass, so keep_blocks is a floor: a ring of 40 that keeps 32
        // loses at most 8. The tick comes last because checking it may read the GPU counter.
        if (ring.blocks.size() <= keep_blocks || frame - block.last_frame < IdleFrames ||
            !TickPassed(block.stream->LastTick())) {
            continue;
        }
        ring.blocks.erase(ring.blocks.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps next_index on the same block: if it is 5 and block 2 goes, that block is now
        // number 4.
        if (i < ring.next_index) {
            --ring.next_index;
        } else if (i == ring.next_index) {
            ring.next_index = 0;
        }
    }
    if (ring.next_index >= ring.blocks.size()) {
        ring.next_index = 0;
    }
}

void StagingBufferPool::TrimLarge(std::vector<LargeBuffer>& list) {
    std::erase_if(list, [this](const LargeBuffer& entry) {
        // Unlike the rings, these lists have no minimum and may become empty. Held buffers stay
        // however old they are.
        return !entry.held && frame - entry.frame >= IdleFrames && TickPassed(entry.tick);
    });
}

} // namespace Vulkan
