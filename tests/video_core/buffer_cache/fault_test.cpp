// Real write faults on guest memory the runtime mapped, through the runtime's
// fault path into the page manager and the buffer cache: after an upload the
// pages are read-only, a writer faults once per fault window, every store
// lands, the watchers go, and the next use uploads what was written. CTest
// runs it in each readbacks mode, with the window turned off, and with the
// caches built under ThreadSanitizer.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "gpu/zarn/zarn_copy.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"

namespace {

using namespace CacheTest;

constexpr u64 Page = 4096;
constexpr u64 Size = 1024 * 1024;
constexpr u64 Base = guest_range_start + (64ull << 20);

std::string HostProtection(u64 address) {
    std::ifstream maps{"/proc/self/maps"};
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long lo = 0, hi = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &lo, &hi, perms) == 3 && address >= lo &&
            address < hi) {
            return std::string(perms, 3);
        }
    }
    return "none";
}

struct WriteFaults : ::testing::Test {
    static void SetUpTestSuite() {
        runtime_fault_install();
        gpu_enabled = true;
    }
    WriteFaults() { caches.pages.OnGpuMap(Base, Size); }

    GuestMemory guest{Base, Size};
    Caches caches;
};

TEST_F(WriteFaults, AWatchedBufferWrittenPageByPageFaultsOncePerWindow) {
    VideoCore::BufferCache& cache = caches.cache;
    guest.Fill(0, Size);
    const auto [arena, offset] = cache.ObtainBuffer(Base, Size, false, false);
    caches.scheduler.Finish();
    for (const u64 page : {u64{0}, Size / 2, Size - Page}) {
        EXPECT_EQ(HostProtection(Base + page), "r--") << page;
        EXPECT_EQ(caches.pages.WriteWatchers(Base + page), 1u);
    }

    const u64 window = EnvironmentOptions().fault_window;
    const u64 expected = window > Page ? Size / window : Size / Page;
    const u64 faults = ZarnStats::tracker_faults.load();
    std::thread writer{[] {
        platform::ensure_alt_stack();
        for (u64 page = 0; page < Size / Page; ++page) {
            *reinterpret_cast<volatile u32*>(Base + page * Page) = 0xA0000000u + page;
        }
    }};
    writer.join();
    EXPECT_EQ(ZarnStats::tracker_faults.load() - faults, expected);

    u64 landed = 0, unwatched = 0;
    for (u64 page = 0; page < Size / Page; ++page) {
        landed += *reinterpret_cast<const u32*>(Base + page * Page) == 0xA0000000u + page;
        unwatched += caches.pages.WriteWatchers(Base + page * Page) == 0 &&
                     caches.pages.ReadWatchers(Base + page * Page) == 0;
    }
    EXPECT_EQ(landed, Size / Page);
    EXPECT_EQ(unwatched, Size / Page);
    EXPECT_EQ(HostProtection(Base + Size / 2), "rw-");

    const u64 uploaded = ZarnStats::buffer_upload_bytes.load();
    cache.ObtainBuffer(Base, Size, false, false);
    EXPECT_EQ(ZarnStats::buffer_upload_bytes.load() - uploaded, Size);
    caches.scheduler.Finish();
    u64 current = 0;
    for (u64 page = 0; page < Size / Page; ++page) {
        u32 word = 0;
        std::memcpy(&word, arena->Mapped().data() + offset + page * Page, 4);
        current += word == 0xA0000000u + page;
    }
    EXPECT_EQ(current, Size / Page);
    EXPECT_EQ(HostProtection(Base), "r--");
}

// Uploads over three tracker regions while a guest thread stores into them:
// each page is write-watched before its bytes are copied, so a store is
// either in the copy or faults and leaves its page for the next upload.
// Upload k starts at block k, made dirty for it, and store k lands in that
// block while the upload runs; no later upload or fault covers the block
// again, so after a last upload the arena holds every store only when no
// page was copied before it was protected.
TEST_F(WriteFaults, NoStoreDuringUploadsIsLost) {
    constexpr u64 At = guest_range_start + (128ull << 20);
    constexpr u64 Bytes = 40ull << 20;
    // Blocks wider than a fault window.
    constexpr u64 Stores = 128;
    constexpr u64 Block = Bytes / Stores;
    static_assert(Block >= 0x40000);
    GuestMemory memory{At, Bytes};
    caches.pages.OnGpuMap(At, Bytes);
    memory.Fill(0, Bytes);
    caches.cache.ObtainBuffer(At, Bytes, false, false);
    ZarnCopy::WaitAsync();
    std::atomic<u64> uploads{0};
    std::atomic<u64> stored{0};
    const auto address = [](u64 k) { return At + k * Block + Block / 2; };
    std::thread writer{[&] {
        platform::ensure_alt_stack();
        for (u64 k = 0; k < Stores; ++k) {
            while (uploads.load() <= k) {
                std::this_thread::yield();
            }
            // Spread over the upload's span: some stores land while their
            // block's region is being protected or copied.
            const auto at =
                std::chrono::steady_clock::now() + std::chrono::microseconds(k % 8 * 250);
            while (std::chrono::steady_clock::now() < at) {
            }
            *reinterpret_cast<volatile u32*>(address(k)) = 0xC0000000u + static_cast<u32>(k);
            stored = k + 1;
        }
    }};
    for (u64 k = 0; k < Stores; ++k) {
        caches.cache.InvalidateMemory(At + k * Block, Bytes - k * Block, false, false);
        uploads = k + 1;
        caches.cache.ObtainBuffer(At, Bytes, false, false);
        ZarnCopy::WaitAsync();
        caches.scheduler.Flush();
        while (stored.load() <= k) {
            std::this_thread::yield();
        }
    }
    writer.join();
    const auto [arena, offset] = caches.cache.ObtainBuffer(At, Bytes, false, false);
    ZarnCopy::WaitAsync();
    caches.scheduler.Finish();
    u64 lost = 0;
    for (u64 k = 0; k < Stores; ++k) {
        u32 word = 0;
        std::memcpy(&word, arena->Mapped().data() + offset + (address(k) - At), 4);
        lost += word != 0xC0000000u + k;
    }
    EXPECT_EQ(lost, 0u) << "of " << Stores << " stores";
}

} // namespace
