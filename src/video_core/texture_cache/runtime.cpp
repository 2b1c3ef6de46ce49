/*
 * Records buffer copies, fills and small updates, and places the barriers they need as late as
 * possible. Each operation ends rendering, asks IsBufferAccessed whether its ranges clash with
 * accesses noted since the last flush, calls FlushBarriers if so, records its command and then
 * notes its own accesses with AccessBuffer. Pending buffer accesses share one global memory
 * barrier, while image transitions wait in a list; a flush emits both and forgets the noted
 * ranges. The tracking state is guarded by barrier_mutex, which is not held while commands are
 * recorded.
 */
#include "video_core/texture_cache/runtime.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/assert.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/record_pieces.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

constexpr vk::PipelineStageFlags2 CopyStage = vk::PipelineStageFlagBits2::eCopy;
// Fills are clear-stage work, yet the validation layer in use (1.3.239) takes
// them as copy-stage work; a barrier from both stages covers either reading.
constexpr vk::PipelineStageFlags2 FillStage =
    vk::PipelineStageFlagBits2::eClear | vk::PipelineStageFlagBits2::eCopy;

// Only the low 32 bits of an access mask are classified.
u64 WriteBits(vk::AccessFlags2 access) {
    return static_cast<u64>(access) & Runtime::WriteAccessMask;
}

u64 ReadBits(vk::AccessFlags2 access) {
    return static_cast<u64>(access) & Runtime::ReadAccessMask;
}

// Ranges are half-open, and the binary search needs the list sorted and free of overlaps. With
// [0,16) and [32,48) noted, a query for [16,32) finds [32,48) first and reports no overlap, as 32
// is not below 32.
bool Overlaps(const Common::IntervalList<Common::Interval>& list, u64 begin, u64 end) {
    const auto& ranges = list.Ranges();
    const auto it =
        std::partition_point(ranges.begin(), ranges.end(),
                             [begin](const Common::Interval& r) { return r.end <= begin; });
    return it != ranges.end() && it->start < end;
}

// The hash only picks a slot. Two ranges may share one without harm, because NoteInFilter compares
// the whole key. The write bit mostly keeps a read and a write of the same range in different
// slots.
std::size_t FilterSlot(const VideoCore::Buffer* buffer, u64 begin, u64 end, bool is_write) {
    u64 x =
        reinterpret_cast<std::uintptr_t>(buffer) ^ (end << 13) ^ (begin * 0x9E3779B97F4A7C15ull);
    if (is_write) {
        x ^= 0x2000000000000000ull;
    }
    x ^= x >> 31;
    x *= 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>((x ^ (x >> 29)) % Runtime::AccessFilterSize);
}

} // namespace

// The destination side of the shared barrier is set once, here, and covers every later use.
// Afterwards only the source side grows and is reset, so a flush must leave the destination masks
// alone.
Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_}, staging_pool{instance_, scheduler_} {
    blit_helper = std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
    memory_barrier.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    memory_barrier.dstAccessMask =
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
}

Runtime::~Runtime() = default;

// Takes ownership and destroys the previous helper at once, so nothing may still refer to that
// one.
void Runtime::ReplaceBlitHelper(std::unique_ptr<VideoCore::BlitHelper> helper) {
    blit_helper = std::move(helper);
}

void Runtime::TickFrame() {
    staging_pool.TickFrame();
}

// Call with barrier_mutex held. It creates an empty entry for a buffer not seen since the last
// flush, and adding one may move the others, so use the returned reference only until the next
// call or flush.
Runtime::BufferBarriers& Runtime::MakeCurrent(const VideoCore::Buffer* buffer) {
    if (current_barriers != nullptr && current_barriers->buffer == buffer) {
        return *current_barriers;
    }
    const auto it = std::find_if(buffer_barriers.begin(), buffer_barriers.end(),
                                 [buffer](const BufferBarriers& b) { return b.buffer == buffer; });
    if (it != buffer_barriers.end()) {
        current_barriers = &*it;
    } else {
        current_barriers = &buffer_barriers.emplace_back(BufferBarriers{buffer, {}, {}});
    }
    return *current_barriers;
}

// A read clashes only with noted writes, a write with noted reads as well. After a read of
// [0,256), another read there returns false and a write returns true.
bool Runtime::IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                               bool is_write) {
    std::scoped_lock lock{barrier_mutex};
    const BufferBarriers& entry = MakeCurrent(buffer);
    const u64 end = offset + size;
    // Catches an empty range, and also one whose end wraps past 64 bits.
    if (offset >= end) {
        return false;
    }
    const bool conflict = Overlaps(entry.writes, offset, end);
    if (conflict || !is_write) {
        return conflict;
    }
    return Overlaps(entry.reads, offset, end);
}

// True when the range must still be added to its list.
bool Runtime::NoteInFilter(const VideoCore::Buffer* buffer, u64 begin, u64 end, bool is_write) {
    if (ZarnRuntime::OptimizationDisabled(DisabledBit::AccessFilter)) {
        return true;
    }
    AccessFilterEntry& slot = access_filter[FilterSlot(buffer, begin, end, is_write)];
    const u32 write = is_write ? 1 : 0;
    // The epoch makes entries from before the last flush count as absent. Without it a range could
    // be skipped here although the flush had already removed it from the lists.
    if (slot.buffer == buffer && slot.begin == begin && slot.end == end && slot.is_write == write &&
        slot.epoch == flush_epoch) {
        return false;
    }
    slot = AccessFilterEntry{buffer, begin, end, flush_epoch, write};
    return true;
}

// Call this after the command is recorded and after any flush it needed, since a flush drops
// everything noted so far. An access with both read and write bits goes into both lists.
void Runtime::AccessBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                           vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
    std::scoped_lock lock{barrier_mutex};
    BufferBarriers& entry = MakeCurrent(buffer);
    u64 begin = offset;
    u64 end = offset + size;
    const u64 writes = WriteBits(access);
    if (writes != 0 && NoteInFilter(buffer, begin, end, true)) {
        entry.writes.Add(Interval{begin, end});
    }
    // A read of 100 bytes at 5000 is noted as [4096,8192). A later write elsewhere in that page
    // then causes a barrier it did not need, but no clash is missed. Accesses that write keep
    // their exact range.
    if (writes == 0 && !ZarnRuntime::OptimizationDisabled(DisabledBit::ReadPageRounding)) {
        // Neighbouring reads merge into few page ranges.
        begin &= ~u64{4095};
        end = (end + 4095) & ~u64{4095};
    }
    if (ReadBits(access) != 0 && NoteInFilter(buffer, begin, end, false)) {
        entry.reads.Add(Interval{begin, end});
    }
    // The stage is added for reads too, so a write after a read gets its execution dependency.
    // Only write bits enter the access mask, as reads leave nothing to make available.
    memory_barrier.srcStageMask |= stage;
    memory_barrier.srcAccessMask |= vk::AccessFlags2{writes};
}

// Returns a copy, so the caller can use it without the lock. Unlike MakeCurrent it adds no entry
// for an unknown buffer.
std::vector<Runtime::Interval> Runtime::NotedRanges(const VideoCore::Buffer* buffer,
                                                    bool writes) const {
    std::scoped_lock lock{barrier_mutex};
    for (const BufferBarriers& entry : buffer_barriers) {
        if (entry.buffer == buffer) {
            return writes ? entry.writes.Ranges() : entry.reads.Ranges();
        }
    }
    return {};
}

// Recorded commands may run after the caller's array is gone, so with chunked recording the items
// are copied into the record data. Otherwise the caller's own pointer comes back and is good only
// as long as that array. Items must be trivially copyable.
template <typename T> const T* Runtime::KeepForRecording(std::span<const T> items) {
    if (!scheduler.RecordsThroughChunks()) {
        return items.data();
    }
    const u64 bytes = items.size_bytes();
    scheduler.ReserveRecordData(bytes + 8);
    void* block = scheduler.AllocateRecordData(bytes);
    ASSERT(block != nullptr);
    std::memcpy(block, items.data(), bytes);
    return static_cast<const T*>(block);
}

// The image operations record region arrays as well.
template const vk::BufferImageCopy*
    Runtime::KeepForRecording<vk::BufferImageCopy>(std::span<const vk::BufferImageCopy>);

void Runtime::FlushBarriers() {
    // The hook runs before the batch is taken and without the lock, so barriers it queues still
    // join this flush.
    if (pre_barrier_hook != nullptr) {
        pre_barrier_hook(pre_barrier_arg);
    }
    // The batch is taken whole under the lock; recording happens outside it,
    // since ending the pass may come back here.
    Common::SmallVector<vk::ImageMemoryBarrier2, 32> images;
    vk::MemoryBarrier2 memory{};
    {
        std::scoped_lock lock{barrier_mutex};
        if (memory_barrier.srcStageMask == vk::PipelineStageFlags2{} && image_barriers.empty()) {
            return;
        }
        images = image_barriers;
        memory = memory_barrier;
        // The lists, the cached pointer and the epoch have to change together: a kept pointer
        // would dangle, and an unchanged epoch would let the filter hide accesses that are no
        // longer noted.
        image_barriers.clear();
        queued_image_barriers.store(0, std::memory_order_relaxed);
        memory_barrier.srcStageMask = {};
        memory_barrier.srcAccessMask = {};
        buffer_barriers.clear();
        current_barriers = nullptr;
        ++flush_epoch;
    }
    const bool with_memory = memory.srcStageMask != vk::PipelineStageFlags2{};
    if (with_memory) {
        ZarnStats::fh3_barriers.fetch_add(1, std::memory_order_relaxed);
        if ((static_cast<u64>(memory.srcStageMask) & GraphicsStageMask) != 0) {
            ZarnStats::fh3_barriers_gfx.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Because the batch was already taken, a nested flush from here finds only what was queued
    // since and does not emit these barriers twice.
    scheduler.EndRendering();
    // However many images were transitioned, each barrier command keeps its
    // array inside one record chunk; consecutive barriers order as one.
    bool memory_pending = with_memory;
    // The memory barrier goes out with the first piece only; memory_pending is captured by value
    // before it is cleared.
    ForEachRecordPiece(std::span<const vk::ImageMemoryBarrier2>{images.data(), images.size()},
                       [&](std::span<const vk::ImageMemoryBarrier2> piece) {
                           const vk::ImageMemoryBarrier2* kept = KeepForRecording(piece);
                           const u32 count = static_cast<u32>(piece.size());
                           scheduler.RecordKeepingBinds([memory, with = memory_pending, kept,
                                                         count](vk::CommandBuffer cmdbuf) {
                               const vk::DependencyInfo dependency{
                                   {},      with ? 1u : 0u, with ? &memory : nullptr,   0,
                                   nullptr, count,          count != 0 ? kept : nullptr};
                               cmdbuf.pipelineBarrier2(dependency);
                           });
                           memory_pending = false;
                       });
}

// Regions of one call must not overlap each other, because no barrier is placed between them, even
// when they are split over several commands.
void Runtime::CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                         std::span<const vk::BufferCopy> copies) {
    if (copies.empty()) {
        return;
    }
    scheduler.EndRendering();
    // From five regions on, one range spanning them all is checked and noted instead of each
    // region. Copies at 0 and 4096 then also claim the gap between them, which can cost an extra
    // barrier but hides no clash.
    const bool bounded = copies.size() >= 5;
    u64 src_begin = ~u64{0}, src_end = 0, dst_begin = ~u64{0}, dst_end = 0;
    for (const vk::BufferCopy& copy : copies) {
        src_begin = std::min(src_begin, copy.srcOffset);
        src_end = std::max(src_end, copy.srcOffset + copy.size);
        dst_begin = std::min(dst_begin, copy.dstOffset);
        dst_end = std::max(dst_end, copy.dstOffset + copy.size);
    }
    bool conflict = false;
    if (bounded) {
        conflict = IsBufferAccessed(src, src_begin, src_end - src_begin, false) ||
                   IsBufferAccessed(dst, dst_begin, dst_end - dst_begin, true);
    } else {
        for (const vk::BufferCopy& copy : copies) {
            conflict |= IsBufferAccessed(src, copy.srcOffset, copy.size, false);
            conflict |= IsBufferAccessed(dst, copy.dstOffset, copy.size, true);
        }
    }
    // One flush after all the checks is enough, since it covers every noted access at once.
    if (conflict) {
        FlushBarriers();
    }
    ForEachRecordPiece(copies, [&](std::span<const vk::BufferCopy> piece) {
        const vk::BufferCopy* regions = KeepForRecording(piece);
        const u32 count = static_cast<u32>(piece.size());
        scheduler.RecordKeepingBinds([src_handle = RuntimeBufferHandle(*src),
                                      dst_handle = RuntimeBufferHandle(*dst), regions,
                                      count](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBuffer(src_handle, dst_handle, count, regions);
        });
    });
    // The same ranges are noted as were checked, and only now, so that the flush above cannot wipe
    // them.
    if (bounded) {
        AccessBuffer(src, src_begin, src_end - src_begin, CopyStage,
                     vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, dst_begin, dst_end - dst_begin, CopyStage,
                     vk::AccessFlagBits2::eTransferWrite);
        return;
    }
    for (const vk::BufferCopy& copy : copies) {
        AccessBuffer(src, copy.srcOffset, copy.size, CopyStage, vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, copy.dstOffset, copy.size, CopyStage,
                     vk::AccessFlagBits2::eTransferWrite);
    }
}

// Vulkan wants offset and size to be multiples of 4. The size must be a real byte count, not
// VK_WHOLE_SIZE, because offset + size is also used to track the range.
void Runtime::FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, size, true)) {
        FlushBarriers();
    }
    scheduler.RecordKeepingBinds(
        [handle = RuntimeBufferHandle(*buffer), offset, size, value](vk::CommandBuffer cmdbuf) {
            cmdbuf.fillBuffer(handle, offset, size, value);
        });
    AccessBuffer(buffer, offset, size, FillStage, vk::AccessFlagBits2::eTransferWrite);
}

void Runtime::InlineData(const VideoCore::Buffer* buffer, u64 offset, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, sizeof(value), true)) {
        FlushBarriers();
    }
    scheduler.RecordKeepingBinds(
        [handle = RuntimeBufferHandle(*buffer), offset, value](vk::CommandBuffer cmdbuf) {
            // Vulkan copies the data into the command buffer during this call, so pointing at the
            // lambda's own copy of value is enough. The offset must be a multiple of 4.
            cmdbuf.updateBuffer(handle, offset, sizeof(value), &value);
        });
    AccessBuffer(buffer, offset, sizeof(value), CopyStage, vk::AccessFlagBits2::eTransferWrite);
}

} // namespace Vulkan
