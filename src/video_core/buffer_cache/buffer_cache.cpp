/*
 * Turns guest address ranges into a Vulkan buffer and an offset that the GPU can use. ObtainBuffer
 * is the main path: small reads the GPU has not modified are copied into the stream ring, other
 * ranges go to an arena whose blocks are backed and synchronised first, and ranges that cannot be
 * served fall back to a zeroed buffer. The constructor fixes the arena size, backend, block size
 * and page table in that order, as each depends on the one before. Page-table entries reach the
 * GPU through staging memory, or inside the command buffer when there is none.
 */
#include "video_core/buffer_cache/buffer_cache.h"

#include <algorithm>
#include <cstdlib>

#include "common/assert.h"
#include "common/env.h"
#include "common/log.h"
#include "core/emulator_settings.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_copy.h"
#include "gpu/zarn/zarn_threads.h"
#include "platform/switch_number.h"
#include "video_core/buffer_cache/arena_backends.h"
#include "video_core/buffer_cache/buffer_cache_stats.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/options.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

constexpr u64 GdsSize = 64 * 1024;
constexpr u64 NullRangeSize = 64 * 1024;
constexpr u64 MiB = 1024 * 1024;

const char* BackendName(ArenaBackend::Kind kind) {
    switch (kind) {
    case ArenaBackend::Kind::Import:
        return "imported host memory";
    case ArenaBackend::Kind::Plain:
        return "plain allocations";
    case ArenaBackend::Kind::Sparse:
        return "sparse binding";
    }
    return "?";
}

// Automatic tries sparse, then import, then plain. Import skips the sparse attempt and warns when
// it has to settle for plain, and Plain goes straight to the last line, so the result is never
// null.
std::unique_ptr<DeviceArenas> ChooseBackend(const Vulkan::Instance& instance,
                                            BufferCacheOptions::Arenas choice, u32 arena_shift) {
    if (choice == BufferCacheOptions::Arenas::Automatic) {
        if (auto sparse = SparseArenas::Make(instance, arena_shift)) {
            return sparse;
        }
    }
    if (choice != BufferCacheOptions::Arenas::Plain) {
        if (auto imported = ImportArenas::Make(instance)) {
            return imported;
        }
        if (choice == BufferCacheOptions::Arenas::Import) {
            LOG_WARNING(Render_Vulkan, "Buffer arenas cannot import host memory here; using plain "
                                       "allocations");
        }
    }
    return std::make_unique<PlainArenas>(instance);
}

// The block size for arenas over ordinary memory: what a plain arena buffer
// must be aligned to.
u32 PlainBlockShift(const Vulkan::Instance& instance, u64 arena_size) {
    const vk::BufferCreateInfo info{{},
                                    arena_size,
                                    vk::BufferUsageFlagBits::eStorageBuffer |
                                        vk::BufferUsageFlagBits::eShaderDeviceAddress,
                                    vk::SharingMode::eExclusive};
    // The query works from the create info alone, so no buffer of the arena's size has to be made
    // to learn its alignment.
    const vk::DeviceBufferMemoryRequirements query{&info};
    const u64 alignment =
        instance.GetDevice().getBufferMemoryRequirements(query).memoryRequirements.alignment;
    const std::optional<u32> shift = BlockShiftFor(alignment);
    ASSERT_MSG(shift.has_value(), "Sparse block size {} is not a power of 2",
               std::max<u64>(alignment, 16384));
    return *shift;
}

} // namespace

// Gives bytes from a number of KiB, held between 4 KiB and 1 MiB and rounded up to a power of two:
// 100 gives 128 KiB, or 131072 bytes, and 3 gives 4096.
u64 FaultWindowFor(const char* value) {
    const s64 kib = std::max<s64>(platform::switch_number("ZARN_FAULT_WINDOW", value, 256), 4);
    // Capping first also keeps bit_ceil away from values whose next power of two would not fit.
    if (kib > 1024) {
        return MiB;
    }
    return u64{1024} * std::bit_ceil(static_cast<u64>(kib));
}

BufferCacheOptions ReadBufferCacheOptions() {
    BufferCacheOptions options;
    if (const char* arenas = std::getenv("ZARN_BUFFER_ARENAS")) {
        const std::string_view text{arenas};
        // Text other than the two names, the empty string included, selects Automatic; an unset
        // variable keeps the default of the options.
        options.arenas = text == "import"  ? BufferCacheOptions::Arenas::Import
                         : text == "plain" ? BufferCacheOptions::Arenas::Plain
                                           : BufferCacheOptions::Arenas::Automatic;
    }
    // Negative modes become 0 before the cast, which would otherwise turn them into huge values.
    options.readbacks_mode =
        static_cast<u32>(std::max(EmulatorSettingsImpl::Instance().GetReadbacksMode(), 0));
    options.fault_window = FaultWindowFor(std::getenv("ZARN_FAULT_WINDOW"));
    options.buffer_stats = Common::EnvBeginsWith("ZARN_BUFFER_STATS", '1');
    // The buffer traces and the texture cache watch the same address, by
    // one parsing rule.
    options.watch_address = Vulkan::ReadWatchAddress();
    // The command processor's trust-range switch, read once with its options.
    options.prep_trust_a1 =
        EmulatorSettingsImpl::Instance().CommandProcessorOptions().srt_trust_ranges;
    options.sideq_arena_tick = EmulatorSettingsImpl::Flag("ZARN_SIDEQ_ARENA_TICK", false);
    options.readback_acb_sync = EmulatorSettingsImpl::Flag("ZARN_READBACK_ASYNC_ACB_SYNC", false);
    options.precise_host_read_wait = Common::EnvBeginsWith("ZARN_HLE_PRECISE_WAIT", '1');
    options.readbacks = ReadReadbackOptions(options.readbacks_mode);
    return options;
}

BufferCache::BufferCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool_,
                         TextureCache& texture_cache_, PageManager& page_manager_,
                         const BufferCacheOptions& options_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      staging{runtime_.StagingPool()}, liverpool{liverpool_},
      memory{&Core::MemoryManager::Instance()}, texture_cache{texture_cache_},
      page_manager{page_manager_}, options{options_},
      memory_tracker{std::make_unique<MemoryTracker>(&page_manager_, options_.readbacks_mode)},
      stream_buffer{instance_, scheduler_, MemoryType::Stream, StreamBufferSize},
      gds_buffer{instance_, 0, GdsSize, MemoryType::Stream, "GDS Buffer"} {
    if (options.readbacks_mode == 2) {
        // Readbacks read host-visible arenas in place.
        scheduler.EnableHostReadBarrier();
    }
    const u64 max_buffer = instance.GetVulkan13Properties().maxBufferSize;
    // The arena size has to be known before the backend is chosen, since the sparse backend is
    // made for it.
    geometry.arena_shift = ArenaShiftFor(max_buffer);
    if (geometry.arena_shift < 32) {
        LOG_INFO(Render_Vulkan, "Buffer arenas of {} MiB (driver buffer limit {} MiB)",
                 geometry.ArenaSize() / MiB, max_buffer / MiB);
    }
    backend = ChooseBackend(instance, options.arenas, geometry.arena_shift);
    // The sparse backend brings its own block size; the others take the alignment of an ordinary
    // buffer. NumBlocks and everything sized by it below need this value.
    if (backend->GetKind() == ArenaBackend::Kind::Sparse) {
        geometry.block_shift = static_cast<SparseArenas&>(*backend).BlockShift();
    } else {
        geometry.block_shift = PlainBlockShift(instance, geometry.ArenaSize());
    }
    LOG_INFO(Render_Vulkan, "Buffer arenas over {}, blocks of {} KiB",
             BackendName(backend->GetKind()), geometry.BlockSize() / 1024);
    // One 8-byte entry stands for one block, so with 16 KiB blocks the table takes 1/2048 of the
    // span it covers.
    const u64 table_size = geometry.NumBlocks() * sizeof(u64);
    bda_page_table = &backend->PageTable(table_size);
    // The zeroing is recorded before the arena space exists, because a fill that came after the
    // first entries would wipe them.
    if (backend->PageTableNeedsFill()) {
        runtime.FillBuffer(bda_page_table, 0, table_size, 0);
    }
    space = std::make_unique<ArenaSpace>(*backend, static_cast<ArenaSink&>(*this), geometry);
    fault_manager = std::make_unique<FaultManager>(
        instance, scheduler,
        [this](u64 address, u64 size) {
            // Passes arena_only, so the faulted range gets resident arena blocks even when it is
            // small enough for the stream ring.
            ObtainBuffer(address, static_cast<u32>(size), false, false, true);
        },
        geometry.block_shift, geometry.NumBlocks());
    if (!instance.SupportsMaintenance6()) {
        null_index_buffer =
            std::make_unique<Buffer>(instance, 0, 16, MemoryType::DeviceLocal, "Null Index Buffer");
        runtime.FillBuffer(null_index_buffer.get(), 0, 16, 0);
    }
    null_range_buffer = std::make_unique<Buffer>(instance, 0, NullRangeSize,
                                                 MemoryType::DeviceLocal, "Null Range Buffer");
    runtime.FillBuffer(null_range_buffer.get(), 0, NullRangeSize, 0);
    if (options.buffer_stats) {
        stats = std::make_unique<Stats>();
    }
    readbacks = std::make_unique<Readbacks>(*this, options.readbacks);
    // Comes last, so the page manager gets the cache only once all its parts exist.
    page_manager.SetBufferCache(this);
}

BufferCache::~BufferCache() {
    // Detaches from the page manager first, then drains the GPU and the deferred operations, all
    // before the members they may use are destroyed.
    page_manager.SetBufferCache(nullptr);
    // Nothing the GPU or a deferred operation may still touch goes first.
    scheduler.Finish();
    scheduler.PopPendingOperations();
}

ArenaBackend::Kind BufferCache::BackendKind() const {
    return backend->GetKind();
}

// Returns the buffer and the offset of address within it. The buffer may be the stream ring, an
// arena or the null range, so a caller must not assume an arena unless it asked with arena_only,
// and even then the null range is possible.
std::pair<Buffer*, u64> BufferCache::ObtainBuffer(u64 address, u32 size, bool is_written,
                                                  bool is_texel_buffer, bool arena_only) {
    texture_cache.ResolveReadbacks(address, size, true, ReadbackSource::BufferObtain);
    const u64 uploaded = options.buffer_stats ? ZarnStats::buffer_upload_bytes.load() : 0;
    if (address >= GuestAddressEnd) {
        static std::atomic<u32> reported{0};
        // Stops logging after 16 reports, so that a guest repeating the access does not flood the
        // log. Only the count matters, hence the relaxed order.
        if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_ERROR(Render, "Buffer range {:#x} + {:#x} lies past the guest address space",
                      address, size);
        }
        return {null_range_buffer.get(), 0};
    }
    // The check above keeps address below the end, so the subtraction cannot wrap as address +
    // size might. The clipped size is smaller than the old one and still fits a u32.
    if (size > GuestAddressEnd - address) {
        LOG_ERROR(Render,
                  "Buffer range {:#x} + {:#x} clipped at the end of the guest address space",
                  address, size);
        size = static_cast<u32>(GuestAddressEnd - address);
    }
    // Bytes the GPU has modified must come from the arena, since a copy of guest memory could miss
    // them. An empty range skips the tracker and takes the stream path too, unless it is written
    // or arena_only.
    if (!arena_only && size <= StreamLimit && !is_written &&
        (size == 0 || !memory_tracker->IsRegionGpuModified(address, size))) {
        const auto result = ObtainStream(address, size);
        if (options.buffer_stats) {
            CountObtain(address, size, true, 0);
        }
        return result;
    }
    const u32 bs = geometry.block_shift;
    const u64 first = address >> bs;
    // An empty range counts as one byte; otherwise the - 1 would step into the block before, or
    // wrap at address 0.
    u64 last = (address + std::max<u32>(size, 1) - 1) >> bs;
    const Arena* arena = space->Get(first, last);
    if (arena == nullptr) {
        // The device refused the arena: the GPU reads zeros and its writes
        // go nowhere, as past the guest's space.
        static std::atomic<u32> reported{0};
        if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_ERROR(Render, "Buffer range {:#x} + {:#x} has no arena; bound to the null range",
                      address, size);
        }
        return {null_range_buffer.get(), 0};
    }
    // Shortens the range only if last now lies before the block of its final byte. With 16 KiB
    // blocks, address 0x7000 and size 0x6000 span blocks 1 to 3; a last of 2 would leave 0xC000 -
    // 0x7000 = 0x5000 bytes.
    size = static_cast<u32>(std::min<u64>(size, ((last + 1) << bs) - address));
    if (!space->EnsureResident(*arena, first, last)) {
        static std::atomic<u32> reported{0};
        if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_ERROR(Render,
                      "Buffer range {:#x} + {:#x} has no device memory; bound to the null range",
                      address, size);
        }
        return {null_range_buffer.get(), 0};
    }
    if (is_written) {
        readbacks->NoteBoundWrite(address, size);
        // The bytes are GPU-written before their pages are marked, so a
        // readback never unmarks a page whose write it has not seen.
        const auto lock = RangesLock();
        gpu_modified_ranges.Add(address, address + size);
    }
    SynchronizeMemory(arena->buffer, address, size, is_written, is_texel_buffer);
    // The lock above ended with its block, so SynchronizeMemory ran without it; it is taken again
    // for the notes that follow the upload.
    if (is_written) {
        const auto lock = RangesLock();
        NoteGpuWrite(address, size);
        RasterizerInterface* rasterizer = page_manager.Rasterizer();
        if (size != 0 && options.prep_trust_a1 && rasterizer) {
            rasterizer->SrtNoteWrite(address, size, 5);
        }
    }
    if (options.buffer_stats) {
        // The upload count is the growth of the shared counter since the start of this call.
        CountObtain(address, size, false, ZarnStats::buffer_upload_bytes.load() - uploaded);
    }
    return {arena->buffer, address - arena->base};
}

std::pair<Buffer*, u64> BufferCache::ObtainStream(u64 address, u32 size) {
    const u64 alignment = instance.GetProperties().limits.minUniformBufferOffsetAlignment;
    // The ring expects one user at a time, and this lock covers the whole span from mapping to
    // commit.
    std::scoped_lock lock{stream_mutex};
    if (!stream_buffer.Mapped().empty() && !ZarnRuntime::OptimizationDisabled(14)) {
        // The ring advances here before the bytes are in place; the copy job carries the guest
        // address, the destination and the size needed to fill them in.
        if (const std::optional<u64> offset = stream_buffer.Reserve(size, alignment, true)) {
            if (size > 0) {
                SmallGuestCopy({&BufferCache::RunGuestCopy, this, address,
                                stream_buffer.Mapped().data() + *offset, size, &stream_buffer});
            }
            return {&stream_buffer, *offset};
        }
    }
    // Reached when the ring is not mapped, the reservation fails or the optimisation is switched
    // off. This path copies before it commits, so the flush in Commit covers the new bytes.
    const auto [pointer, offset] = stream_buffer.Map(size, alignment, true);
    if (pointer && size > 0) {
        memory->CopySparseMemory(address, pointer, size);
    }
    stream_buffer.Commit();
    return {&stream_buffer, offset};
}

// Null when no arena can be had for the blocks, which the caller has to check.
Buffer* BufferCache::GetArena(u64 first_block, u64 last_block) {
    const Arena* arena = space->Get(first_block, last_block);
    return arena ? arena->buffer : nullptr;
}

void BufferCache::EnsureResident(const Buffer* arena, u64 first_block, u64 last_block) {
    const Arena* record = space->ArenaOfBlock(first_block);
    // Acts only while the given buffer is still the arena of the first block. If another arena has
    // taken the block over, or none holds it, nothing is backed and the caller is not told.
    if (record && record->buffer == arena) {
        space->EnsureResident(*record, first_block, last_block);
    }
}

void BufferCache::SubmitPendingArenaBinds(Vulkan::SubmitInfo& info) {
    // Matters for the sparse backend, whose queued block binds have to go with the submission that
    // uses them.
    backend->Submit(info);
}

void BufferCache::TickFrame() {
    frame.fetch_add(1, std::memory_order_relaxed);
    readbacks->ReleaseCompleted();
    // The exchange clears the flag before the processing starts, so a request raised meanwhile
    // stays set for the next frame.
    if (fault_check_pending.exchange(false, std::memory_order_acq_rel)) {
        fault_manager->ProcessFaultBuffer();
    }
}

// Entries are 8 bytes each and lie in block order, so an entry for block 512 goes to byte 4096 of
// the table.
void BufferCache::WritePageTable(u64 first_block, std::span<const u64> entries) {
    const u64 bytes = entries.size_bytes();
    const Vulkan::StagingBufferRef ref = staging.TryRequest(bytes, MemoryType::HostUncached);
    if (ref.buffer && ref.mapped_data) {
        std::memcpy(ref.mapped_data, entries.data(), bytes);
        // The source offset counts from the start of the pool's buffer, not from the piece handed
        // out, so ref.offset has to be in it.
        const vk::BufferCopy copy{ref.offset, first_block * sizeof(u64), bytes};
        CopyFromStaging(ref, *bda_page_table, {&copy, 1});
        return;
    }
    // Device memory cannot hold the staging (the guest's buffers took it):
    // the entries go in the command buffer itself, which needs none.
    static std::atomic<u32> reported{0};
    if (reported.fetch_add(1, std::memory_order_relaxed) < 4) {
        LOG_WARNING(Render_Vulkan, "No staging memory for {} page-table entries; written inline",
                    entries.size());
    }
    WritePageTableInline(first_block * sizeof(u64), entries);
}

// Writes the entries with update commands, whose data travels in the command buffer. The barrier
// check comes before the commands and the access note after them, each over the whole range at
// once, as the updates do not overlap.
void BufferCache::WritePageTableInline(u64 offset, std::span<const u64> entries) {
    // Both stages: updates are clear-stage work that validation takes as
    // copy-stage work.
    constexpr vk::PipelineStageFlags2 Stage =
        vk::PipelineStageFlagBits2::eClear | vk::PipelineStageFlagBits2::eCopy;
    const u64 bytes = entries.size_bytes();
    // Vulkan allows buffer updates only outside a render pass.
    scheduler.EndRendering();
    if (runtime.IsBufferAccessed(bda_page_table, offset, bytes, true)) {
        runtime.FlushBarriers();
    }
    // One update carries at most 64 KiB.
    constexpr std::size_t PerUpdate = 65536 / sizeof(u64);
    // A piece holds 65536 / 8 = 8192 entries, so 20000 entries become updates of 8192, 8192 and
    // 3616, at 0, 65536 and 131072 bytes past offset.
    for (std::size_t at = 0; at < entries.size(); at += PerUpdate) {
        const std::size_t count = std::min(PerUpdate, entries.size() - at);
        // The command may run after this call has returned, so it owns a copy of its piece instead
        // of pointing into the caller's span.
        scheduler.Record(
            [to = bda_page_table->Handle(), where = offset + at * sizeof(u64),
             list = std::vector<u64>(entries.begin() + static_cast<std::ptrdiff_t>(at),
                                     entries.begin() + static_cast<std::ptrdiff_t>(at + count))](
                vk::CommandBuffer cmdbuf) {
                cmdbuf.updateBuffer(to, where, list.size() * sizeof(u64), list.data());
            });
    }
    runtime.AccessBuffer(bda_page_table, offset, bytes, Stage, vk::AccessFlagBits2::eTransferWrite);
}

void BufferCache::CopyArena(const Arena& from, const Arena& to,
                            std::span<const vk::BufferCopy> copies) {
    // Both sides are buffer objects here, so the runtime's own copy serves, unlike for staging
    // memory.
    runtime.CopyBuffer(from.buffer, to.buffer, copies);
}

void BufferCache::CopyFromStaging(const Vulkan::StagingBufferRef& ref, const Buffer& dst,
                                  std::span<const vk::BufferCopy> copies) {
    // The staging pool's buffers are not buffer objects: the copy is recorded
    // here, and their barriers keyed by their address as the runtime does.
    const auto* source = reinterpret_cast<const Buffer*>(ref.buffer);
    scheduler.EndRendering();
    bool conflict = false;
    // One conflict in any region is enough, and a single flush then covers the whole list. The
    // source is checked as a read and the destination as a write.
    for (const vk::BufferCopy& copy : copies) {
        conflict = conflict || runtime.IsBufferAccessed(source, copy.srcOffset, copy.size, false) ||
                   runtime.IsBufferAccessed(&dst, copy.dstOffset, copy.size, true);
    }
    if (conflict) {
        runtime.FlushBarriers();
    }
    // The handles and regions are captured by value, since the caller's span may be gone when the
    // command is recorded.
    scheduler.Record([src = ref.buffer->Handle(), to = dst.Handle(),
                      list = std::vector<vk::BufferCopy>(copies.begin(), copies.end())](
                         vk::CommandBuffer cmdbuf) { cmdbuf.copyBuffer(src, to, list); });
    // Noted only after the check above, so the copy does not conflict with itself; later users of
    // these ranges see the read and the write and can place their barriers.
    for (const vk::BufferCopy& copy : copies) {
        runtime.AccessBuffer(source, copy.srcOffset, copy.size, vk::PipelineStageFlagBits2::eCopy,
                             vk::AccessFlagBits2::eTransferRead);
        runtime.AccessBuffer(&dst, copy.dstOffset, copy.size, vk::PipelineStageFlagBits2::eCopy,
                             vk::AccessFlagBits2::eTransferWrite);
    }
}

bool BufferCache::IsRegionCpuModified(u64 address, u64 size) const {
    return memory_tracker->IsRegionCpuModified(address, size);
}

bool BufferCache::IsRegionGpuModified(u64 address, u64 size) const {
    return memory_tracker->IsRegionGpuModified(address, size);
}

} // namespace VideoCore
