/*
 * Makes arena buffers and backs their blocks in one of three ways: over imported host pages, over
 * one device allocation per arena, or as sparse buffers bound run by run. The first two share
 * MakeBoundBuffer and CreateArena; their arenas have all their memory from creation, so backing a
 * run only records it. The sparse one allocates in Back, queues binds from Back and Alias under a
 * mutex, and sends them to the queue in Submit, which makes the render submission wait on a
 * timeline semaphore. Arena memory is freed only with its backend.
 */
#include "video_core/buffer_cache/arena_backends.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "common/assert.h"
#include "common/log.h"
#include "common/stats.h"
#include "platform/memory.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

namespace ZarnStats {
// Nanoseconds spent in SparseArenas::Back by calls that backed all their runs, counted while
// ZarnStats::enabled is set.
inline std::atomic<u64> t_sparse_alloc{0};
}

namespace VideoCore {

namespace {

// Transfers, uniform and storage reads, index, vertex and indirect fetches,
// the device address the page table holds, and the uniform texel views the
// detiler reads a tiled surface through.
constexpr vk::BufferUsageFlags ArenaUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress |
    vk::BufferUsageFlagBits::eUniformTexelBuffer;

constexpr auto HostAllocation = vk::ExternalMemoryHandleTypeFlagBits::eHostAllocationEXT;

// Plain handles without a destructor: whoever receives a filled one must destroy the buffer and
// free the memory.
struct BoundBuffer {
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    u64 address = 0;
    // Host view of the whole buffer, or empty when the memory type is not both host-visible and
    // coherent, so writes through it need no flush.
    std::span<u8> mapped;
};

// A buffer of `size` bytes bound at offset 0 to memory of its own: memory
// imported from `host` when it is given, else device-local memory. Empty
// (no buffer) when the device refuses, with nothing left behind.
BoundBuffer MakeBoundBuffer(const Vulkan::Instance& instance, u64 size, u8* host) {
    const vk::Device device = instance.GetDevice();
    const vk::ExternalMemoryBufferCreateInfo external{HostAllocation};
    vk::BufferCreateInfo info{{}, size, ArenaUsage, vk::SharingMode::eExclusive};
    // Vulkan wants a buffer that will be bound to imported memory to name the handle type when it
    // is created.
    if (host) {
        info.pNext = &external;
    }
    auto [result, buffer] = device.createBuffer(info);
    if (result != vk::Result::eSuccess) {
        return {};
    }
    const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(buffer);
    const vk::PhysicalDeviceMemoryProperties& properties = instance.GetMemoryProperties();
    u32 type_bits = requirements.memoryTypeBits;
    std::optional<u32> type;
    if (host) {
        const auto pointer = device.getMemoryHostPointerPropertiesEXT(HostAllocation, host);
        // A driver may report no types at all for memory it imports anyway.
        if (pointer.result == vk::Result::eSuccess && pointer.value.memoryTypeBits != 0) {
            // The type must suit both the buffer and the host pointer, so the two masks are
            // intersected.
            type_bits &= pointer.value.memoryTypeBits;
        }
        type = FindMemoryType(properties, vk::MemoryPropertyFlagBits::eHostVisible, type_bits);
    } else {
        type = FindMemoryType(properties, vk::MemoryPropertyFlagBits::eDeviceLocal, type_bits);
    }
    // Second choice: with no flags wanted, the lowest type left in type_bits matches. Only an
    // empty mask still yields none, and then the buffer is refused below.
    if (!type) {
        type = FindMemoryType(properties, {}, type_bits);
    }
    // The allocation is exactly `size` bytes, since an import may not reach past the host range it
    // was given. A buffer that needs more than that could not be bound, so it counts as a refusal.
    if (!type || requirements.size > size) {
        device.destroyBuffer(buffer);
        return {};
    }
    // Memory under a buffer whose device address is taken must be allocated with this flag. It
    // heads the chain for plain memory and hangs behind the import structure for host memory.
    const vk::MemoryAllocateFlagsInfo flags{vk::MemoryAllocateFlagBits::eDeviceAddress};
    vk::ImportMemoryHostPointerInfoEXT import{HostAllocation, host};
    import.pNext = &flags;
    vk::MemoryAllocateInfo allocate{size, *type};
    allocate.pNext = host ? static_cast<const void*>(&import) : &flags;
    auto [allocated, memory] = device.allocateMemory(allocate);
    if (allocated != vk::Result::eSuccess) {
        device.destroyBuffer(buffer);
        return {};
    }
    Vulkan::Check(device.bindBufferMemory(buffer, memory, 0));
    BoundBuffer bound{buffer, memory, device.getBufferAddress({buffer}), {}};
    ASSERT_MSG(bound.address != 0, "Can't get BDA from a non BDA buffer");
    const vk::MemoryPropertyFlags flags_of = properties.memoryTypes[*type].propertyFlags;
    const bool coherent = static_cast<bool>(flags_of & vk::MemoryPropertyFlagBits::eHostCoherent);
    // Imported memory is already visible at the host pointer, so it is not mapped again.
    // Device-local memory is mapped only where its type is also host-visible and coherent, and
    // stays mapped until it is freed.
    if (host && coherent) {
        bound.mapped = {host, static_cast<std::size_t>(size)};
    } else if (!host && coherent && (flags_of & vk::MemoryPropertyFlagBits::eHostVisible)) {
        void* mapped = Vulkan::Check(device.mapMemory(memory, 0, size));
        bound.mapped = {static_cast<u8*>(mapped), static_cast<std::size_t>(size)};
    }
    return bound;
}

// The arena's buffer over memory of its own (imported from host when given);
// a refusal is logged with the result the backend fails with.
bool CreateArena(const Vulkan::Instance& instance, Arena& arena, u8* host, vk::Result failure,
                 std::vector<vk::DeviceMemory>& memories, std::deque<Buffer>& buffers) {
    // MakeBoundBuffer does not hand back the device's own result, so the log names the `failure`
    // the caller passes in. The arena and both containers are untouched on this path.
    const BoundBuffer bound = MakeBoundBuffer(instance, arena.size, host);
    if (!bound.buffer) {
        LOG_ERROR(Render_Vulkan, "Buffer arena of {} MiB at {:#x} refused: {}", arena.size >> 20,
                  arena.base, Vulkan::ResultName(failure));
        return false;
    }
    memories.push_back(bound.memory);
    // The deque keeps references valid as it grows at the end, which arena.buffer relies on; a
    // vector would move the earlier buffers and leave older arenas pointing at freed storage.
    Buffer& buffer =
        buffers.emplace_back(instance, arena.base, arena.size, MemoryType::DeviceLocal,
                             bound.buffer, bound.address, bound.mapped, "", true, true);
    arena.handle = bound.buffer;
    arena.device_address = bound.address;
    arena.buffer = &buffer;
    return true;
}

u64 MaxPlainSize(const Vulkan::Instance& instance) {
    // One allocation backs the whole buffer, so both the buffer limit and the allocation limit
    // apply. With 4 GiB buffers but 2 GiB allocations, the largest arena is 2 GiB.
    return std::min<u64>(instance.GetVulkan13Properties().maxBufferSize,
                         instance.GetVulkan11Properties().maxMemoryAllocationSize);
}

void BackWithoutMemory(std::span<const Backing> runs, std::vector<Backing>& backed) {
    // Offsets continue block numbers, so touching runs join.
    for (const Backing& run : runs) {
        // The memory handle stays null because the arena's buffer is already bound. Runs [4, 8)
        // and [8, 10) get offsets 4 and 8; 4 + 4 = 8, so they are continuous and BackingList holds
        // them as one.
        backed.push_back({run.begin, run.end, {}, run.begin});
    }
}

} // namespace

// Returns the lowest type that type_bits allows and that has at least the wanted flags; Vulkan
// lists types so that the first match is the preferred one. Extra flags do not rule a type out,
// and empty `wanted` accepts whatever the mask allows.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 type_bits) {
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        if (((type_bits >> i) & 1) &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

// ---- import ----

std::unique_ptr<ImportArenas> ImportArenas::Make(const Vulkan::Instance& instance) {
    if (!instance.GetCapabilities().external_memory_host ||
        !instance.GetVulkan12Features().bufferDeviceAddress) {
        return {};
    }
    u8* space = static_cast<u8*>(platform::commit_anywhere_lazily(
        GuestAddressEnd, platform::prot_read | platform::prot_write));
    if (!space) {
        return {};
    }
    // The object takes the space over before the trial, so that a failed trial releases it through
    // the destructor.
    std::unique_ptr<ImportArenas> arenas{new ImportArenas(instance, space)};
    // A trial over the start of the space: drivers that list the extension
    // may still refuse such memory.
    const BoundBuffer trial = MakeBoundBuffer(instance, 64 * 1024, space);
    if (!trial.buffer) {
        return {};
    }
    // The trial's handles never enter `memories`, so they are released here by hand.
    instance.GetDevice().destroyBuffer(trial.buffer);
    instance.GetDevice().freeMemory(trial.memory);
    return arenas;
}

ImportArenas::ImportArenas(const Vulkan::Instance& instance_, u8* space_)
    : instance{instance_}, space{space_} {}

// Works from the device inwards: buffers first, then the memory they are bound to, then the host
// pages. Imported host pages must stay valid until the device memory made from them is freed, so
// the releases come last.
ImportArenas::~ImportArenas() {
    page_table.reset();
    buffers.clear();
    for (const vk::DeviceMemory memory : memories) {
        instance.GetDevice().freeMemory(memory);
    }
    if (page_table_memory) {
        platform::release(page_table_memory, page_table_size);
    }
    platform::release(space, GuestAddressEnd);
}

u64 ImportArenas::MaxArenaSize() const {
    return MaxPlainSize(instance);
}

bool ImportArenas::Create(Arena& arena) {
    // Guest address a is byte a of the space, so an arena imports the pages at its own base. Two
    // arenas over the same addresses import the same pages and show the same bytes.
    return CreateArena(instance, arena, space + arena.base, vk::Result::eErrorInvalidExternalHandle,
                       memories, buffers);
}

void ImportArenas::Back(const Arena&, std::span<const Backing> runs, std::vector<Backing>& backed) {
    BackWithoutMemory(runs, backed);
}

// Made on the first call with that call's size; later calls return the same buffer and ignore
// `size`.
Buffer& ImportArenas::PageTable(u64 size) {
    if (!page_table) {
        // Zero pages the host hands out as they are touched: no fill.
        page_table_memory = static_cast<u8*>(
            platform::commit_anywhere_lazily(size, platform::prot_read | platform::prot_write));
        ASSERT_MSG(page_table_memory, "Cannot reserve the page table");
        page_table_size = size;
        const BoundBuffer bound = MakeBoundBuffer(instance, size, page_table_memory);
        ASSERT_MSG(bound.buffer, "vk::Result={}",
                   Vulkan::ResultName(vk::Result::eErrorInvalidExternalHandle));
        // Kept with the arenas' memory, so the destructor frees it before releasing the host pages
        // it was imported from.
        memories.push_back(bound.memory);
        page_table =
            std::make_unique<Buffer>(instance, 0, size, MemoryType::DeviceLocal, bound.buffer,
                                     bound.address, bound.mapped, "BDA Page Table Buffer");
    }
    return *page_table;
}

// ---- plain ----

PlainArenas::PlainArenas(const Vulkan::Instance& instance_) : instance{instance_} {
    ASSERT_MSG(instance.GetVulkan12Features().bufferDeviceAddress,
               "Can't get BDA from a non BDA buffer");
}

// The page table and the arena buffers go before the memory they are bound to. The page table's
// memory is in `memories` too and needs no step of its own.
PlainArenas::~PlainArenas() {
    page_table.reset();
    buffers.clear();
    for (const vk::DeviceMemory memory : memories) {
        instance.GetDevice().freeMemory(memory);
    }
}

u64 PlainArenas::MaxArenaSize() const {
    return MaxPlainSize(instance);
}

// Takes device memory for the full arena at once, however few of its blocks will ever be used.
bool PlainArenas::Create(Arena& arena) {
    return CreateArena(instance, arena, nullptr, vk::Result::eErrorOutOfDeviceMemory, memories,
                       buffers);
}

void PlainArenas::Back(const Arena&, std::span<const Backing> runs, std::vector<Backing>& backed) {
    BackWithoutMemory(runs, backed);
}

Buffer& PlainArenas::PageTable(u64 size) {
    if (!page_table) {
        const BoundBuffer bound = MakeBoundBuffer(instance, size, nullptr);
        ASSERT_MSG(bound.buffer, "vk::Result={}",
                   Vulkan::ResultName(vk::Result::eErrorOutOfDeviceMemory));
        memories.push_back(bound.memory);
        page_table =
            std::make_unique<Buffer>(instance, 0, size, MemoryType::DeviceLocal, bound.buffer,
                                     bound.address, bound.mapped, "BDA Page Table Buffer");
    }
    return *page_table;
}

// ---- sparse ----

namespace {

// The real device behind SparseArenas. It does no locking of its own: Allocate and Bind change
// shared state and are called with the mutex of SparseArenas held.
class VulkanSparseDevice final : public SparseDevice {
  public:
    VulkanSparseDevice(const Vulkan::Instance& instance_, u32 memory_type_)
        : instance{instance_}, memory_type{memory_type_} {
        // The timeline starts at 0, and a signal must raise it, so the values given to Bind have
        // to be above 0 and rising.
        const vk::SemaphoreTypeCreateInfo type{vk::SemaphoreType::eTimeline, 0};
        semaphore = Vulkan::Check(instance.GetDevice().createSemaphore({{}, &type}));
        Vulkan::SetObjectName(instance.GetDevice(), semaphore, std::string_view{"memory"});
    }
    ~VulkanSparseDevice() override {
        buffers.clear();
        for (const vk::DeviceMemory memory : memories) {
            instance.GetDevice().freeMemory(memory);
        }
        instance.GetDevice().destroySemaphore(semaphore);
    }

    bool CreateBuffer(Arena& arena) override {
        const vk::BufferCreateInfo info{vk::BufferCreateFlagBits::eSparseBinding |
                                            vk::BufferCreateFlagBits::eSparseResidency,
                                        arena.size, ArenaUsage, vk::SharingMode::eExclusive};
        const auto [result, handle] = instance.GetDevice().createBuffer(info);
        if (result != vk::Result::eSuccess) {
            LOG_ERROR(Render_Vulkan, "Sparse buffer arena of {} MiB at {:#x} refused: {}",
                      arena.size >> 20, arena.base, Vulkan::ResultName(result));
            return false;
        }
        // The address is settled at creation, before a single block has memory, so page-table
        // entries can be worked out from it and later binds do not change it.
        const u64 address = instance.GetDevice().getBufferAddress({handle});
        ASSERT_MSG(address != 0, "Can't get BDA from a non BDA buffer");
        Buffer& buffer = buffers.emplace_back(instance, arena.base, arena.size, MemoryType::Sparse,
                                              handle, address, std::span<u8>{}, "", true, true);
        arena.handle = handle;
        arena.device_address = address;
        arena.buffer = &buffer;
        return true;
    }

    // Returns a null handle on refusal instead of failing, so that Back can stop part way. The
    // memory lives until this object is destroyed, and several arenas may have it bound.
    vk::DeviceMemory Allocate(u64 bytes) override {
        const vk::MemoryAllocateFlagsInfo flags{vk::MemoryAllocateFlagBits::eDeviceAddress};
        const vk::MemoryAllocateInfo info{bytes, memory_type, &flags};
        const auto [result, memory] = instance.GetDevice().allocateMemory(info);
        if (result != vk::Result::eSuccess) {
            return {};
        }
        memories.push_back(memory);
        return memory;
    }

    u64 MaxAllocation() const override {
        return instance.GetVulkan11Properties().maxMemoryAllocationSize;
    }

    void Bind(std::span<const ArenaBinds> binds, u64 value) override {
        std::vector<vk::SparseBufferMemoryBindInfo> infos;
        for (const ArenaBinds& batch : binds) {
            // Each entry points into its batch's own vector, so the batches must stay unchanged
            // until bindSparse returns; Submit clears them only afterwards.
            infos.push_back(
                {batch.arena, static_cast<u32>(batch.binds.size()), batch.binds.data()});
        }
        // No waits and one signal: `value` marks the moment these binds are complete.
        const vk::TimelineSemaphoreSubmitInfo timeline{0, nullptr, 1, &value};
        vk::BindSparseInfo info{};
        info.pNext = &timeline;
        info.bufferBindCount = static_cast<u32>(infos.size());
        info.pBufferBinds = infos.data();
        info.signalSemaphoreCount = 1;
        info.pSignalSemaphores = &semaphore;
        const vk::Result result = instance.GetGraphicsQueue().bindSparse(info, {});
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    }

    vk::Semaphore BindSemaphore() const override { return semaphore; }

  private:
    const Vulkan::Instance& instance;
    const u32 memory_type;
    vk::Semaphore semaphore;
    std::deque<Buffer> buffers;
    std::vector<vk::DeviceMemory> memories;
};

} // namespace

SparseArenas::SparseArenas(std::unique_ptr<SparseDevice> device_, u32 block_shift_,
                           u64 max_buffer_size_)
    : device{std::move(device_)}, block_shift{block_shift_}, max_buffer_size{max_buffer_size_} {}

std::unique_ptr<SparseArenas> SparseArenas::Make(const Vulkan::Instance& instance,
                                                 u32 arena_shift) {
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    // No sparse flag reaches a device without sparse binding and residency.
    if (!features.sparseBinding || !features.sparseResidencyBuffer ||
        !instance.GetVulkan12Features().bufferDeviceAddress) {
        return {};
    }
    const vk::BufferCreateInfo info{vk::BufferCreateFlagBits::eSparseBinding |
                                        vk::BufferCreateFlagBits::eSparseResidency,
                                    u64{1} << arena_shift, ArenaUsage, vk::SharingMode::eExclusive};
    // Asks about a buffer of the usual arena size without creating it. The alignment gives the
    // sparse block size and the type mask says where its memory may come from.
    const vk::DeviceBufferMemoryRequirements query{&info};
    const vk::MemoryRequirements requirements =
        instance.GetDevice().getBufferMemoryRequirements(query).memoryRequirements;
    // An alignment of 64 KiB gives shift 16; one of 256 bytes is raised to 16 KiB, shift 14.
    const std::optional<u32> shift = BlockShiftFor(requirements.alignment);
    ASSERT_MSG(shift.has_value(), "Sparse block size {} is not a power of 2",
               std::max<u64>(requirements.alignment, 16384));
    const std::optional<u32> type =
        FindMemoryType(instance.GetMemoryProperties(), vk::MemoryPropertyFlagBits::eDeviceLocal,
                       requirements.memoryTypeBits);
    ASSERT_MSG(type.has_value(), "No device-local memory type for sparse arenas");
    auto arenas =
        std::make_unique<SparseArenas>(std::make_unique<VulkanSparseDevice>(instance, *type),
                                       *shift, instance.GetVulkan13Properties().maxBufferSize);
    // The constructor leaves this unset, since it is given only a SparseDevice. An object built
    // without Make can serve arenas but not a page table, which asserts on it.
    arenas->instance = &instance;
    return arenas;
}

SparseArenas::~SparseArenas() {
    page_table.reset();
    if (page_table_memory && instance) {
        instance->GetDevice().freeMemory(page_table_memory);
    }
}

bool SparseArenas::Create(Arena& arena) {
    return device->CreateBuffer(arena);
}

// Finds the arena's batch or starts an empty one. Call it with the mutex held, and drop the
// reference before the next call: a new batch may move the vector's elements.
ArenaBinds& SparseArenas::BindsOf(vk::Buffer arena) {
    for (ArenaBinds& batch : pending) {
        if (batch.arena == arena) {
            return batch;
        }
    }
    return pending.emplace_back(ArenaBinds{arena, {}});
}

// Spreads as few allocations as the limit allows over the runs, cutting a piece wherever a run or
// an allocation ends. With runs [0, 3) and [10, 14) and 5 blocks per allocation, the first
// allocation backs [0, 3) at offset 0 and [10, 12) at offset 3, the second [12, 14) at offset 0.
void SparseArenas::Back(const Arena& arena, std::span<const Backing> runs,
                        std::vector<Backing>& backed) {
    const auto start = ZarnStats::enabled ? std::chrono::steady_clock::now()
                                          : std::chrono::steady_clock::time_point{};
    u64 count = 0;
    for (const Backing& run : runs) {
        count += run.end - run.begin;
    }
    // One allocation per request as far as the device allows one to reach.
    const u64 per_allocation = std::max<u64>(device->MaxAllocation() >> block_shift, 1);
    // Held to the end, so that Submit cannot take or clear the batch while it is being filled and
    // `batch` stays valid.
    std::scoped_lock lock{mutex};
    ArenaBinds& batch = BindsOf(arena.handle);
    vk::DeviceMemory memory;
    u64 left = 0;
    u64 offset = 0;
    for (const Backing& run : runs) {
        for (u64 block = run.begin; block < run.end;) {
            if (left == 0) {
                // `count` is what is still to be backed, so an allocation never exceeds the need
                // and is used up in full. At a refusal `left` is 0 and no allocated block is
                // wasted.
                left = std::min(count, per_allocation);
                memory = device->Allocate(left << block_shift);
                offset = 0;
                if (!memory) {
                    // What is backed so far stays; the rest is asked for
                    // again by the next request over it.
                    static std::atomic<u32> reported{0};
                    if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
                        LOG_ERROR(Render_Vulkan,
                                  "Device memory for {} sparse blocks refused; left unbacked",
                                  count);
                    }
                    return;
                }
            }
            const u64 take = std::min(run.end - block, left);
            backed.push_back({block, block + take, memory, offset});
            // Bind offsets are bytes within the arena, while blocks are numbered over the whole
            // space. At shift 14, block 65537 starts at 0x40004000; in an arena based at
            // 0x40000000 that is offset 0x4000.
            batch.binds.push_back({(block << block_shift) - arena.base,
                                   take << block_shift,
                                   memory,
                                   offset << block_shift,
                                   {}});
            block += take;
            left -= take;
            offset += take;
            count -= take;
        }
    }
    if (ZarnStats::enabled) {
        ZarnStats::t_sparse_alloc.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count()),
            std::memory_order_relaxed);
    }
}

// Binds memory that already backs the piece a second time, at the piece's place in this arena.
// Both arenas then reach the same bytes, so nothing is allocated or copied.
void SparseArenas::Alias(const Arena& arena, const Backing& piece) {
    std::scoped_lock lock{mutex};
    BindsOf(arena.handle)
        .binds.push_back({(piece.begin << block_shift) - arena.base,
                          (piece.end - piece.begin) << block_shift,
                          piece.memory,
                          piece.offset << block_shift,
                          {}});
}

void SparseArenas::Submit(Vulkan::SubmitInfo& info) {
    std::scoped_lock lock{mutex};
    // With nothing queued there is no signal to wait for, so the submission is left as it is.
    if (pending.empty()) {
        return;
    }
    // Drawn under the same lock as the Bind, so values reach the queue in rising order; the lock
    // does the ordering, and relaxed is enough for the counter.
    const u64 value = next_value.fetch_add(1, std::memory_order_relaxed);
    device->Bind(pending, value);
    // Without this wait the submission could touch blocks whose binds have not finished.
    info.AddWait(device->BindSemaphore(), value);
    pending.clear();
}

// A copy of what Back and Alias have queued since the last Submit that sent anything.
std::vector<ArenaBinds> SparseArenas::PendingBinds() const {
    std::scoped_lock lock{mutex};
    return pending;
}

Buffer& SparseArenas::PageTable(u64 size) {
    if (!page_table) {
        ASSERT(instance != nullptr);
        const BoundBuffer bound = MakeBoundBuffer(*instance, size, nullptr);
        ASSERT_MSG(bound.buffer, "vk::Result={}",
                   Vulkan::ResultName(vk::Result::eErrorOutOfDeviceMemory));
        // An ordinary bound buffer, not a sparse one. Its memory comes from MakeBoundBuffer and
        // not from the SparseDevice, so the destructor of SparseArenas frees it itself.
        page_table_memory = bound.memory;
        page_table =
            std::make_unique<Buffer>(*instance, 0, size, MemoryType::DeviceLocal, bound.buffer,
                                     bound.address, bound.mapped, "BDA Page Table Buffer");
    }
    return *page_table;
}

} // namespace VideoCore
