/*
 * Drives guest memory calls through the real process-wide memory manager and checks what reaches
 * the other side: notes to a registered rasterizer, bytes from the sparse copies, write log
 * records and protection counters. Each test first calls runtime_memory_reserve and then works at
 * its own fixed offsets from guest_range_start. Manager, log and counters outlive a test, so tests
 * that map memory unmap it again, and log heads and counters are compared with values read
 * beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/address_space.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "runtime/memory.h"

namespace {

constexpr int rw = guest_cpu_read | guest_cpu_write;

// Turns the callbacks into text with decimal offsets from guest_range_start, so 0x8000 bytes at
// offset 0x10000 read "65536+32768". The two queries and ReadMemory leave no note.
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
    // Only the first half of the mapping changes, and the note must cover just that: 0x4000 bytes,
    // or 16384.
    ASSERT_EQ(sceKernelMprotect(at, 0x4000, guest_cpu_read), 0);
    ASSERT_EQ(sceKernelMunmap(at, 0x8000), 0);
    // Comparing the whole list checks order and absence too: the reservation and the early
    // invalidation must have left no entry.
    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{"register 65536+32768", "map 65536+32768",
                                        "invalidate 65536+16384", "unmap 65536+32768"}));
    sceKernelMunmap(reserved, 0x8000);
    // The recorder is a local, so the hooks are cleared while it still exists; one left behind
    // could call into a destroyed object.
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
}

TEST(MemoryRelay, BackingWritesIgnoreProtectionAndSparseCopiesZeroTheGaps) {
    runtime_memory_reserve();
    Core::MemoryManager& manager = Core::MemoryManager::Instance();
    auto* page = reinterpret_cast<u8*>(guest_range_start + 0x40000);
    void* at = page;
    ASSERT_EQ(sceKernelMapFlexibleMemory(&at, 0x4000, rw, map_fixed), 0);
    // Protection 0 takes away all guest access, so a plain store through page would fault; the
    // write below has to go another way.
    ASSERT_EQ(sceKernelMprotect(page, 0x4000, 0), 0);

    const char text[] = "written past protection";
    EXPECT_TRUE(manager.TryWriteBacking(guest_range_start + 0x40000, text, sizeof text));
    // The gap in front reads as zeros; the protected page through the view.
    std::vector<u8> copy(0x4000 + sizeof text, 0xEE);
    // Starts 0x4000 bytes before the page. The 0xEE filler proves that the zeros were written by
    // the copy and were not there already.
    manager.CopySparseMemoryBacking(guest_range_start + 0x3C000, copy.data(), copy.size());
    EXPECT_EQ(std::vector<u8>(copy.begin(), copy.begin() + 0x4000), std::vector<u8>(0x4000, 0));
    EXPECT_EQ(std::memcmp(copy.data() + 0x4000, text, sizeof text), 0);
    // A write that runs into a gap reports failure.
    EXPECT_FALSE(manager.TryWriteBacking(guest_range_start + 0x43FF0, text, sizeof text));
    // The failed write above would end at 0x43FF0 + 24 = 0x44008, 8 bytes past the mapping.
    // Clamping cuts at that same end: 0x44000 - 0x40000 = 0x4000.
    EXPECT_EQ(manager.ClampRangeSize(guest_range_start + 0x40000, 0x8000), 0x4000u);
    sceKernelMunmap(page, 0x4000);
}

// Threads of this process whose name begins with prefix.
int ThreadsNamed(const std::string& prefix) {
    int count = 0;
    // Linux lists one directory per thread here, and comm holds its name cut to 15 characters, so
    // a longer prefix never matches.
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::string name;
        // A thread that ends between the listing and this open leaves name empty, and it is not
        // counted.
        std::getline(std::ifstream{task.path() / "comm"}, name);
        if (name.starts_with(prefix)) ++count;
    }
    return count;
}

// Mapped pieces straddle the 512 KiB block edges and the 2 MiB mark, with
// gaps between them and after them; every size must read the same bytes as
// a byte-by-byte walk, whether it stays on the caller or is split over the
// copy pool.
TEST(MemoryRelay, LargeSparseCopiesAreSplitOverTheCopyPool) {
    runtime_memory_reserve();
    const u64 base = guest_range_start + 0x1000000;
    const struct {
        u64 begin, end;
    } pieces[] = {{0x7C000, 0x184000}, {0x1F0000, 0x204000}, {0x27C000, 0x284000}};
    // The multiplication alone repeats every 256 bytes; adding the page number tells pages apart,
    // so data taken from 512 KiB off differs by 0x80.
    auto pattern = [](u64 offset) { return static_cast<u8>(offset * 7 + (offset >> 12)); };
    for (const auto& p : pieces) {
        void* at = reinterpret_cast<void*>(base + p.begin);
        ASSERT_EQ(sceKernelMapFlexibleMemory(&at, p.end - p.begin, rw, map_fixed), 0);
        for (u64 o = p.begin; o < p.end; ++o)
            *reinterpret_cast<u8*>(base + o) = pattern(o);
    }
    auto expected = [&](u64 offset) -> u8 {
        for (const auto& p : pieces)
            if (offset >= p.begin && offset < p.end) return pattern(offset);
        return 0;
    };
    // Nothing else in this process has started the pool.
    EXPECT_EQ(ThreadsNamed("zarn:Copy"), 0);
    // The smallest size must come first: once a larger copy has started the pool, its threads
    // would break the zero count below. The last size ends 16 bytes past the 0x280000 block edge,
    // inside the third piece.
    for (const u64 size : {u64{0x1FFFFF}, u64{0x200000}, u64{0x280010}}) {
        SCOPED_TRACE(size);
        std::vector<u8> copy(size, 0xEE);
        Core::MemoryManager::Instance().CopySparseMemory(base, copy.data(), size);
        u64 wrong = 0;
        for (u64 o = 0; o < size; ++o)
            wrong += copy[o] != expected(o);
        EXPECT_EQ(wrong, 0u);
        if (size < 0x200000) {
            EXPECT_EQ(ThreadsNamed("zarn:Copy"), 0);
        }
    }
    // The workers name themselves once they run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ThreadsNamed("zarn:Copy") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(ThreadsNamed("zarn:Copy"), 0);
    for (const auto& p : pieces)
        sceKernelMunmap(reinterpret_cast<void*>(base + p.begin), p.end - p.begin);
}

// The streaming copy aligns its destination, moves 64-byte blocks and ends
// with a tail: every destination misalignment and size around those edges,
// over a mapped piece with a gap after it, must read as the byte walk does,
// and write nothing outside the destination.
TEST(MemoryRelay, StreamingSparseCopiesMatchTheByteWalkAtEveryEdge) {
    runtime_memory_reserve();
    const u64 base = guest_range_start + 0x2000000;
    constexpr u64 Mapped = 0x4000;
    void* at = reinterpret_cast<void*>(base);
    ASSERT_EQ(sceKernelMapFlexibleMemory(&at, Mapped, rw, map_fixed), 0);
    // 13 is odd, so the values differ within any 256 consecutive bytes and a small shift shows up.
    for (u64 o = 0; o < Mapped; ++o)
        *reinterpret_cast<u8*>(base + o) = static_cast<u8>(o * 13 + 5);
    constexpr u64 Guard = 32;
    for (const u64 skew : {0, 1, 15, 16, 17}) {
        // From Mapped - 100, a size of 300 takes 100 mapped bytes and then expects 200 zeros,
        // while sizes up to 81 stay inside the mapping.
        for (const u64 source : {u64{0}, u64{3}, Mapped - 100}) {
            for (const u64 size : {u64{0}, u64{1}, u64{63}, u64{64}, u64{79}, u64{80}, u64{81},
                                   u64{0x1000 + 37}, u64{300}}) {
                SCOPED_TRACE(testing::Message() << skew << " " << source << " " << size);
                std::vector<u8> out(skew + size + 2 * Guard, 0xEE);
                Core::MemoryManager::Instance().CopySparseMemoryStreaming(
                    base + source, out.data() + Guard + skew, size);
                u64 wrong = 0;
                for (u64 i = 0; i < out.size(); ++i) {
                    // In the front guard this wraps: i = 0 with skew 1 gives 2^64 - 33. The inside
                    // test comes first, so a wrapped offset never reaches the pattern.
                    const u64 o = i - Guard - skew;
                    const bool inside = i >= Guard + skew && o < size;
                    const u8 expected = !inside ? 0xEE
                                        : source + o < Mapped
                                            ? static_cast<u8>((source + o) * 13 + 5)
                                            : 0;
                    wrong += out[i] != expected;
                }
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
    sceKernelMunmap(reinterpret_cast<void*>(base), Mapped);
}

TEST(MemoryRelay, BackingWritesAreNotedInTheWriteLog) {
    runtime_memory_reserve();
    ZarnWriteLog::Detail::SetSwitches(1, true, false);
    auto* page = reinterpret_cast<u8*>(guest_range_start + 0x80000);
    void* at = page;
    ASSERT_EQ(sceKernelMapFlexibleMemory(&at, 0x4000, rw, map_fixed), 0);
    // Read after the mapping, so anything logged until here does not count. The head is the index
    // the next record will get, which is why RecordAt(head) below finds the new one.
    const u64 head = ZarnWriteLog::Head(), fault_head = ZarnWriteLog::FaultHead();
    const char text[] = "noted bytes";
    EXPECT_TRUE(Core::MemoryManager::Instance().TryWriteBacking(guest_range_start + 0x80010, text,
                                                                sizeof text));
    ASSERT_EQ(ZarnWriteLog::Head(), head + 1);
    const ZarnWriteLog::WriteRecord r = ZarnWriteLog::RecordAt(head);
    EXPECT_EQ(r.address, guest_range_start + 0x80010);
    EXPECT_EQ(r.length, sizeof text);
    EXPECT_EQ(r.source, static_cast<u32>(ZarnWriteLog::Source::Backing));
    // Copying the first eight characters, "noted by", builds the expected word without assuming a
    // byte order.
    u64 first = 0;
    std::memcpy(&first, text, 8);
    EXPECT_EQ(r.first_bytes, first);
    ASSERT_EQ(ZarnWriteLog::FaultHead(), fault_head + 1);
    EXPECT_EQ(ZarnWriteLog::FaultRecordAt(fault_head).source, 0u);
    ZarnWriteLog::Detail::SetSwitches(0, false, false);
    sceKernelMunmap(page, 0x4000);
}

TEST(MemoryRelay, ProtectCountsCallsAndPages) {
    runtime_memory_reserve();
    using Core::MemoryPermission;
    // Pages are 4 KiB, rounded up: 4097 bytes count as 2. The last size does not fit in 32 bits
    // and gives 16777217 pages. revokes is true where the permission lacks write.
    const struct {
        u64 size;
        MemoryPermission permission;
        u64 pages;
        bool revokes;
    } cases[] = {
        {1, MemoryPermission::ReadWrite, 1, false},
        {4097, MemoryPermission::Read, 2, true},
        {0x4000, MemoryPermission::None, 4, true},
        {(u64{64} << 30) + 1, MemoryPermission::Write, (u64{16} << 20) + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const u64 calls = ZarnStats::protect_calls, pages = ZarnStats::protect_pages;
        const u64 revoke_calls = ZarnStats::protect_revoke_calls;
        const u64 revoke_pages = ZarnStats::protect_revoke_pages;
        // Nothing is mapped there: only the counting shows.
        Core::AddressSpace::Protect(guest_range_start + (u64{256} << 30), c.size, c.permission);
        EXPECT_EQ(ZarnStats::protect_calls - calls, 1u);
        EXPECT_EQ(ZarnStats::protect_pages - pages, c.pages);
        EXPECT_EQ(ZarnStats::protect_revoke_calls - revoke_calls, c.revokes ? 1u : 0u);
        EXPECT_EQ(ZarnStats::protect_revoke_pages - revoke_pages, c.revokes ? c.pages : 0u);
    }
}

} // namespace
