#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "runtime/memory.h"

namespace {

constexpr int rw = guest_cpu_read | guest_cpu_write;

struct Recorder : Core::MemoryRegistrant {
    std::vector<std::string> seen;
    void Note(const char* what, u64 a, u64 n) {
        seen.push_back(std::string(what) + " " + std::to_string(a - guest_range_start) + "+" +
                       std::to_string(n));
    }
    void RegisterMemory(u64 a, u64 n) override { Note("register", a, n); }
    void MapMemory(u64 a, u64 n) override { Note("map", a, n); }
    void UnmapMemory(u64 a, u64 n) override { Note("unmap", a, n); }
    void InvalidateMemory(u64 a, u64 n, bool, bool) override { Note("invalidate", a, n); }
    bool IsGpuSideThread() const override { return false; }
    bool IsRegionGpuModified(u64, u64) const override { return false; }
    void ReadMemory(u64, u64, bool) override {}
};

TEST(MemoryRelay, EachChangeIsReportedOnceAndReservationsNotAtAll) {
    runtime_memory_reserve();
    Recorder recorder;
    Core::MemoryManager& manager = Core::MemoryManager::Instance();
    manager.InvalidateMemory(guest_range_start, 1); // before registration: nothing
    manager.SetRasterizer(&recorder);

    void* reserved = reinterpret_cast<void*>(guest_range_start);
    ASSERT_EQ(sceKernelReserveVirtualRange(&reserved, 0x8000, map_fixed, 0), 0);
    void* at = reinterpret_cast<void*>(guest_range_start + 0x10000);
    ASSERT_EQ(sceKernelMapFlexibleMemory(&at, 0x8000, rw, map_fixed), 0);
    ASSERT_EQ(sceKernelMprotect(at, 0x4000, guest_cpu_read), 0);
    ASSERT_EQ(sceKernelMunmap(at, 0x8000), 0);
    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{"register 65536+32768", "map 65536+32768",
                                        "invalidate 65536+16384", "unmap 65536+32768"}));
    sceKernelMunmap(reserved, 0x8000);
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
}

TEST(MemoryRelay, BackingWritesIgnoreProtectionAndSparseCopiesZeroTheGaps) {
    runtime_memory_reserve();
    Core::MemoryManager& manager = Core::MemoryManager::Instance();
    auto* page = reinterpret_cast<u8*>(guest_range_start + 0x40000);
    void* at = page;
    ASSERT_EQ(sceKernelMapFlexibleMemory(&at, 0x4000, rw, map_fixed), 0);
    ASSERT_EQ(sceKernelMprotect(page, 0x4000, 0), 0);

    const char text[] = "written past protection";
    EXPECT_TRUE(manager.TryWriteBacking(guest_range_start + 0x40000, text, sizeof text));
    // The gap in front reads as zeros; the protected page through the view.
    std::vector<u8> copy(0x4000 + sizeof text, 0xEE);
    manager.CopySparseMemoryBacking(guest_range_start + 0x3C000, copy.data(), copy.size());
    EXPECT_EQ(std::vector<u8>(copy.begin(), copy.begin() + 0x4000), std::vector<u8>(0x4000, 0));
    EXPECT_EQ(std::memcmp(copy.data() + 0x4000, text, sizeof text), 0);
    // A write that runs into a gap reports failure.
    EXPECT_FALSE(manager.TryWriteBacking(guest_range_start + 0x43FF0, text, sizeof text));
    EXPECT_EQ(manager.ClampRangeSize(guest_range_start + 0x40000, 0x8000), 0x4000u);
    sceKernelMunmap(page, 0x4000);
}

} // namespace
