// The device sides of the arenas.
//
// Import: a 1 TiB range of host memory that nothing commits until it is
// touched; each arena is a buffer over the part of it at the arena's place,
// imported as host memory, so a merged arena aliases the pages of the arenas
// it replaces. Residency needs no device work.
// Plain: each arena is a buffer with memory of its own the size of the arena;
// a merge copies the resident blocks over.
// Sparse: arenas are sparse buffers, blocks are bound to memory as they become
// resident and the binds go with the next render submission.
//
// Each also makes the page table: one u64 per block with a device address.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/small_vector.h"
#include "video_core/buffer_cache/arena.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Instance;
class Semaphore;
} // namespace Vulkan

namespace VideoCore {

// The lowest type below the count with a bit in type_bits and every wanted
// property.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 type_bits);

class DeviceArenas : public ArenaBackend {
  public:
    // The page table of `size` bytes; zero already unless PageTableNeedsFill.
    virtual Buffer& PageTable(u64 size) = 0;
    virtual bool PageTableNeedsFill() const = 0;
};

class ImportArenas final : public DeviceArenas {
  public:
    // Empty when the device cannot import host memory or a trial import
    // fails.
    static std::unique_ptr<ImportArenas> Make(const Vulkan::Instance& instance);
    ~ImportArenas() override;

    Kind GetKind() const override { return Kind::Import; }
    u64 MaxArenaSize() const override;
    bool Create(Arena& arena) override;
    void Back(const Arena& arena, std::span<const Backing> runs,
              std::vector<Backing>& backed) override;
    Buffer& PageTable(u64 size) override;
    bool PageTableNeedsFill() const override { return false; }

  private:
    ImportArenas(const Vulkan::Instance& instance, u8* space);
    // Memory over [host, host + size) of host memory, or null.
    vk::DeviceMemory Import(u8* host, u64 size, u32 type_bits) const;
    Buffer MakeBuffer(u64 guest, u64 size, u8* host, std::string_view name);

    const Vulkan::Instance& instance;
    u8* space;
    u8* page_table_memory = nullptr;
    u64 page_table_size = 0;
    std::deque<Buffer> buffers;
    std::vector<vk::DeviceMemory> memories;
    std::unique_ptr<Buffer> page_table;
};

class PlainArenas final : public DeviceArenas {
  public:
    explicit PlainArenas(const Vulkan::Instance& instance);
    ~PlainArenas() override;

    Kind GetKind() const override { return Kind::Plain; }
    u64 MaxArenaSize() const override;
    bool Create(Arena& arena) override;
    void Back(const Arena& arena, std::span<const Backing> runs,
              std::vector<Backing>& backed) override;
    Buffer& PageTable(u64 size) override;
    bool PageTableNeedsFill() const override { return true; }

  private:
    Buffer MakeBuffer(u64 guest, u64 size, std::string_view name);

    const Vulkan::Instance& instance;
    std::deque<Buffer> buffers;
    std::vector<vk::DeviceMemory> memories;
    std::unique_ptr<Buffer> page_table;
};

// A queued sparse bind batch of one arena.
struct ArenaBinds {
    vk::Buffer arena;
    Common::SmallVector<vk::SparseMemoryBind, 32> binds;
};

// The device calls of the sparse backend, so that its bind lists can be
// checked without a device that binds.
class SparseDevice {
  public:
    virtual ~SparseDevice() = default;
    // A sparse buffer with a device address for the arena; false when the
    // device refuses one.
    virtual bool CreateBuffer(Arena& arena) = 0;
    // Null when the device refuses the memory.
    virtual vk::DeviceMemory Allocate(u64 bytes) = 0;
    virtual u64 MaxAllocation() const = 0;
    // Submits the binds, signalling the bind semaphore with the value.
    virtual void Bind(std::span<const ArenaBinds> binds, u64 value) = 0;
    virtual vk::Semaphore BindSemaphore() const = 0;
};

class SparseArenas final : public DeviceArenas {
  public:
    SparseArenas(std::unique_ptr<SparseDevice> device, u32 block_shift, u64 max_buffer_size);
    // The sparse device of the instance, for a device with sparse binding and
    // residency; its block size follows the memory requirements of an arena.
    static std::unique_ptr<SparseArenas> Make(const Vulkan::Instance& instance, u32 arena_shift);
    ~SparseArenas() override;

    Kind GetKind() const override { return Kind::Sparse; }
    u64 MaxArenaSize() const override { return max_buffer_size; }
    bool Create(Arena& arena) override;
    void Back(const Arena& arena, std::span<const Backing> runs,
              std::vector<Backing>& backed) override;
    void Alias(const Arena& arena, const Backing& piece) override;
    void Submit(Vulkan::SubmitInfo& info) override;
    Buffer& PageTable(u64 size) override;
    bool PageTableNeedsFill() const override { return true; }

    u32 BlockShift() const { return block_shift; }
    // The binds not yet submitted, copied.
    std::vector<ArenaBinds> PendingBinds() const;

    // Set by Make; the page table needs it.
    const Vulkan::Instance* instance = nullptr;

  private:
    ArenaBinds& BindsOf(vk::Buffer arena);

    std::unique_ptr<SparseDevice> device;
    const u32 block_shift;
    const u64 max_buffer_size;
    mutable std::mutex mutex;
    std::vector<ArenaBinds> pending;
    std::atomic<u64> next_value{1};
    std::unique_ptr<Buffer> page_table;
    vk::DeviceMemory page_table_memory;
};

} // namespace VideoCore
