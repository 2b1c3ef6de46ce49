// Watcher counts turned into host protection of guest memory the runtime
// maps, read as /proc/self/maps shows it; guest faults through the runtime's
// fault path; the walker hooks and walker-load emulation.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "core/address_space.h"
#include "core/memory.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "video_core/page_manager_impl.h"

extern "C" u64 walker_load_rdi(const void* table);
extern "C" u32 walker_load_r10d(const void* at);
extern "C" const u8 walker_load_rdi_insn[];
extern "C" const u8 walker_load_r10d_insn[];

namespace {

using namespace CacheTest;
using VideoCore::PageManager;
using VideoCore::PageOp;

constexpr u64 Page = 4096;
constexpr u64 Base = guest_range_start;

// "r--", "rw-" or "---" for the page, as the kernel reports it.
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

// The walker loads the test assembled, as the walker machinery decodes them.
bool DecodeTestLoad(const void* instruction, VideoCore::SrtWalkerLoad& out) {
    static const u8 rdi[] = {0x48, 0x8b, 0x7e, 0x10};
    static const u8 r10d[] = {0x44, 0x8b, 0x16};
    if (instruction == walker_load_rdi_insn && std::memcmp(instruction, rdi, sizeof rdi) == 0) {
        out = {1, 8, sizeof rdi};
        return true;
    }
    if (instruction == walker_load_r10d_insn && std::memcmp(instruction, r10d, sizeof r10d) == 0) {
        out = {0, 4, sizeof r10d};
        return true;
    }
    return false;
}

struct Faults : ::testing::Test {
    static void SetUpTestSuite() {
        runtime_fault_install();
        gpu_enabled = true;
    }
};

struct Watched : Faults {
    Watched() { pages.OnGpuMap(Base, guest.size); }

    GuestMemory guest{Base, 64 * Page};
    TestRasterizer rasterizer;
    PageManager pages{&rasterizer, {}, {nullptr, &DecodeTestLoad, nullptr}};
};

TEST_F(Watched, ProtectionFollowsTheCounts) {
    const u64 at = Base + 3 * Page;
    const auto calls = [] { return ZarnStats::protect_calls.load(); };
    EXPECT_EQ(HostProtection(at), "rw-");
    pages.UpdatePageWatchers(at, Page, PageOp::Add, PageOp::None);
    EXPECT_EQ(HostProtection(at), "r--");
    u64 before = calls();
    pages.UpdatePageWatchers(at, Page, PageOp::Add, PageOp::None);
    EXPECT_EQ(calls(), before);
    pages.UpdatePageWatchers(at, Page, PageOp::None, PageOp::Add);
    EXPECT_EQ(HostProtection(at), "---");
    pages.UpdatePageWatchers(at, Page, PageOp::None, PageOp::Remove);
    EXPECT_EQ(HostProtection(at), "r--");
    pages.UpdatePageWatchers(at, Page, PageOp::Remove, PageOp::None);
    EXPECT_EQ(HostProtection(at), "r--");
    pages.UpdatePageWatchers(at, Page, PageOp::Remove, PageOp::None);
    EXPECT_EQ(HostProtection(at), "rw-");
    // Unmapping keeps counts and protection.
    pages.UpdatePageWatchers(at, Page, PageOp::Add, PageOp::None);
    pages.OnGpuUnmap(Base, guest.size);
    EXPECT_EQ(pages.WriteWatchers(at), 1u);
    EXPECT_EQ(HostProtection(at), "r--");
    pages.UpdatePageWatchers(at, Page, PageOp::Remove, PageOp::None);
}

// A guest can put hundreds of small surfaces in one page: past the 255 a
// page's own count holds, watchers are still counted and the protection
// still follows the totals, up and down, for both kinds.
TEST_F(Watched, HundredsOfWatchersOnOnePage) {
    constexpr u32 Many = 300;
    const u64 at = Base + 5 * Page;
    const auto step = [&](PageOp write_op, PageOp read_op, u32 writers, u32 readers,
                          const char* protection) {
        pages.UpdatePageWatchers(at, 1, write_op, read_op);
        ASSERT_EQ(pages.WriteWatchers(at), writers);
        ASSERT_EQ(pages.ReadWatchers(at), readers);
        ASSERT_EQ(HostProtection(at), protection)
            << writers << " writers, " << readers << " readers";
    };
    for (u32 n = 1; n <= Many; ++n) {
        step(PageOp::Add, PageOp::None, n, 0, "r--");
    }
    for (u32 n = 1; n <= Many; ++n) {
        step(PageOp::None, PageOp::Add, Many, n, "---");
    }
    for (u32 n = Many; n-- > 0;) {
        step(PageOp::None, PageOp::Remove, Many, n, n > 0 ? "---" : "r--");
    }
    for (u32 n = Many; n-- > 0;) {
        step(PageOp::Remove, PageOp::None, n, 0, n > 0 ? "r--" : "rw-");
    }
    // The neighbours never saw any of it.
    EXPECT_EQ(pages.WriteWatchers(at + Page), 0u);
    EXPECT_EQ(HostProtection(at + Page), "rw-");
}

TEST_F(Watched, ChangedPagesAreProtectedInRunsOfEqualProtection) {
    const u64 at = Base + 8 * Page;
    pages.UpdatePageWatchers(at + 3 * Page, 2 * Page, PageOp::Add, PageOp::None);
    const u64 calls = ZarnStats::protect_calls.load();
    const u64 pages_before = ZarnStats::protect_pages.load();
    pages.UpdatePageWatchers(at, 8 * Page, PageOp::Add, PageOp::None);
    EXPECT_EQ(ZarnStats::protect_calls.load() - calls, 1u);
    EXPECT_EQ(ZarnStats::protect_pages.load() - pages_before, 8u);
    // Pages 1 and 6 of another run go back: two runs, two calls.
    const u64 again = ZarnStats::protect_calls.load();
    pages.UpdatePageWatchers(at, 8 * Page, PageOp::Remove, PageOp::None);
    EXPECT_EQ(ZarnStats::protect_calls.load() - again, 2u);
    EXPECT_EQ(HostProtection(at + 2 * Page), "rw-");
    EXPECT_EQ(HostProtection(at + 3 * Page), "r--");
    pages.UpdatePageWatchers(at + 3 * Page, 2 * Page, PageOp::Remove, PageOp::None);
}

// Pages share a lock word sixteen at a time: ranges that hold different
// pages of one word go ahead together, overlapping ones wait for each other.
TEST(PageLocks, PagesOfOneWordLockApartAndOverlapsWait) {
    VideoCore::PageLockLeaf locks;
    locks.Lock(0, 5);
    locks.Lock(5, 16);
    std::atomic<bool> taken{false};
    std::thread waiter{[&] {
        locks.Lock(3, 8);
        taken = true;
        locks.Unlock(3, 8);
    }};
    locks.Unlock(5, 16);
    EXPECT_FALSE(taken.load());
    locks.Unlock(0, 5);
    waiter.join();
    EXPECT_TRUE(taken.load());
    locks.Lock(0, 16);
    locks.Unlock(0, 16);
}

// Updates from several threads over ranges that start and end inside lock
// words: no count change is lost, and the protection left matches the counts
// left.
TEST_F(Watched, ConcurrentUpdatesOfOverlappingRangesLeaveCountsAndProtectionAgreeing) {
    constexpr int Rounds = 2000;
    const std::pair<u64, u64> ranges[] = {{3, 18}, {10, 30}, {16, 1}, {17, 47}, {0, 64}};
    std::vector<std::thread> threads;
    for (const auto& [first, count] : ranges) {
        threads.emplace_back([&, first, count] {
            const u64 at = Base + first * Page;
            for (int i = 0; i < Rounds; ++i) {
                const PageOp read = i % 3 == 0 ? PageOp::Add : PageOp::None;
                pages.UpdatePageWatchers(at, count * Page, PageOp::Add, read);
                pages.UpdatePageWatchers(at, count * Page, PageOp::Remove,
                                         read == PageOp::Add ? PageOp::Remove : PageOp::None);
            }
        });
    }
    // A watcher held throughout, so that the end state is not all-free.
    pages.UpdatePageWatchers(Base + 20 * Page, 4 * Page, PageOp::Add, PageOp::None);
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (u64 i = 0; i < 64; ++i) {
        const bool held = i >= 20 && i < 24;
        ASSERT_EQ(pages.WriteWatchers(Base + i * Page), held ? 1u : 0u) << i;
        ASSERT_EQ(pages.ReadWatchers(Base + i * Page), 0u) << i;
        ASSERT_EQ(HostProtection(Base + i * Page), held ? "r--" : "rw-") << i;
    }
    pages.UpdatePageWatchers(Base + 20 * Page, 4 * Page, PageOp::Remove, PageOp::None);
}

TEST_F(Watched, WatchingMemoryThatIsNotGpuMappedWarnsAndCounts) {
    rasterizer.mapped = false;
    LogCapture log;
    const u64 outside = Base + 64 * Page + (32 << 20);
    pages.UpdatePageWatchers(outside, 3 * Page, PageOp::Add, PageOp::None);
    EXPECT_EQ(Count(log.Text(), "which is not fully GPU mapped."), 1u);
    EXPECT_EQ(pages.WriteWatchers(outside + 2 * Page), 1u);
}

TEST_F(Watched, AProtectionTheHostRefusesIsReported) {
    // Every split of a host mapping takes one of a limited number of
    // mappings: use them up, then ask for protection runs that split more.
    constexpr u64 Spare = 80000;
    u8* filler = static_cast<u8*>(
        mmap(nullptr, Spare * Page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(filler, MAP_FAILED);
    for (u64 i = 1; i < Spare; i += 2) {
        if (mprotect(filler + i * Page, Page, PROT_NONE) != 0) {
            break;
        }
    }
    const u64 failures = ZarnStats::page_protect_failures.load();
    {
        LogCapture log;
        for (u64 i = 0; i < 32; i += 2) {
            pages.UpdatePageWatchers(Base + i * Page, Page, PageOp::Add, PageOp::None);
        }
        munmap(filler, Spare * Page);
        EXPECT_NE(log.Text().find("failed; the pages keep their old protection"),
                  std::string::npos);
    }
    EXPECT_GT(ZarnStats::page_protect_failures.load(), failures);
    for (u64 i = 0; i < 32; i += 2) {
        pages.UpdatePageWatchers(Base + i * Page, Page, PageOp::Remove, PageOp::None);
    }
}

TEST_F(Watched, AWriteTheGuestProtectionRefusesIsNotRetriedForever) {
    // Read-only for the guest itself: no watcher of the caches' is why the
    // write faults, and lifting them cannot let it through.
    ASSERT_EQ(sceKernelMprotect(guest.Bytes(9 * Page), 16 * 1024, guest_cpu_read), 0);
    rasterizer.claim_writes = true;
    EXPECT_EXIT(*reinterpret_cast<volatile u32*>(Base + 9 * Page) = 1, ::testing::ExitedWithCode(3),
                "Fault: write access");
}

TEST_F(Watched, ReadFaultsReadBackToTheEndOfThePageAtMost8Bytes) {
    const u64 page = Base + 5 * Page;
    rasterizer.on_read = [&](u64, u64) {
        pages.UpdatePageWatchers(page, Page, PageOp::None, PageOp::Remove);
    };
    for (const auto& [offset, size] : {std::pair<u64, u64>{Page - 3, 3}, {0, 8}, {100, 8}}) {
        const u64 reads = rasterizer.reads.load();
        const u64 faults = ZarnStats::read_faults.load();
        std::memset(guest.Bytes(5 * Page + offset), 0x42, 1);
        pages.UpdatePageWatchers(page, Page, PageOp::None, PageOp::Add);
        EXPECT_EQ(*reinterpret_cast<volatile u8*>(page + offset), 0x42);
        EXPECT_EQ(rasterizer.reads.load() - reads, 1u);
        EXPECT_EQ(rasterizer.last_read_size.load(), size) << offset;
        EXPECT_EQ(ZarnStats::read_faults.load() - faults, 1u);
    }
}

// A page manager destroyed while a fault handler uses it: the destructor
// returns only once the handler has, so that the handler never reads freed
// tables.
TEST_F(Faults, DestructionWaitsForTheHandlerInFlight) {
    GuestMemory guest{Base, 4 * Page};
    TestRasterizer rasterizer;
    auto pages =
        std::make_unique<PageManager>(&rasterizer, VideoCore::PageManagerOptions{},
                                      VideoCore::SrtWalkerPort{nullptr, &DecodeTestLoad, nullptr});
    pages->OnGpuMap(Base, guest.size);
    const u64 page = Base + Page;
    std::atomic<bool> in_handler{false}, destroying{false}, destroyed{false};
    bool destroyed_meanwhile = true;
    const auto wait_for = [](const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!flag.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        return flag.load();
    };
    rasterizer.on_read = [&](u64, u64) {
        in_handler = true;
        wait_for(destroying, std::chrono::seconds{10});
        // Destruction has begun: it may not end while this handler runs.
        destroyed_meanwhile = wait_for(destroyed, std::chrono::milliseconds{200});
        // The page manager may be going: the page is opened directly.
        runtime_memory_gpu_protect(page, Page, true, true);
    };
    pages->UpdatePageWatchers(page, Page, PageOp::None, PageOp::Add);
    std::thread reader{[&] { (void)*reinterpret_cast<volatile u8*>(page); }};
    ASSERT_TRUE(wait_for(in_handler, std::chrono::seconds{10}));
    std::thread destroyer{[&] {
        destroying = true;
        std::unique_ptr<PageManager> doomed = std::move(pages);
        doomed.reset();
        destroyed = true;
    }};
    reader.join();
    destroyer.join();
    EXPECT_FALSE(destroyed_meanwhile);
}

TEST_F(Watched, WalkerLoadsFromProtectedPagesTheGpuDidNotWriteAreEmulated) {
    const u64 table = Base + 7 * Page;
    const u64 pointer = 0x0000123456789ABCull;
    std::memcpy(guest.Bytes(7 * Page + 0x10), &pointer, 8);
    const u32 dword = 0xCAFEF00D;
    std::memcpy(guest.Bytes(8 * Page - 2), &dword, 4);
    pages.UpdatePageWatchers(table, Page, PageOp::None, PageOp::Add);
    rasterizer.on_read = [&](u64, u64) {
        pages.UpdatePageWatchers(table, Page, PageOp::None, PageOp::Remove);
    };
    const u64 emulated = ZarnStats::fh3_srt_emulated.load();
    const u64 synced = ZarnStats::fh3_srt_sync.load();
    u64 loaded = 0;
    u32 crossing = 0;
    std::thread gpu_side{[&] {
        TestRasterizer::gpu_side_thread = true;
        platform::ensure_alt_stack();
        loaded = walker_load_rdi(reinterpret_cast<const void*>(table));
        EXPECT_EQ(HostProtection(table), "---");
        // Four bytes from the last two of the page: the load crosses it.
        crossing = walker_load_r10d(reinterpret_cast<const void*>(table + Page - 2));
    }};
    gpu_side.join();
    EXPECT_EQ(loaded, pointer);
    EXPECT_EQ(crossing, dword);
    EXPECT_EQ(ZarnStats::fh3_srt_emulated.load() - emulated, 1u);
    EXPECT_EQ(ZarnStats::fh3_srt_sync.load() - synced, 1u);
    EXPECT_EQ(rasterizer.reads.load(), 1u);
    EXPECT_EQ(rasterizer.last_read_size.load(), 2u);
}

TEST_F(Watched, TheFixupLeavesGpuWrittenDwordsToTheGpu) {
    const u64 page = Base + 11 * Page;
    rasterizer.gpu_written = {page + 8, page + 12};
    // Dwords from: the GPU-written one, a watched one the GPU did not write,
    // an unwatched page, and no guest memory at all.
    const u64 addresses[4] = {page + 8, page + 16, Base + 12 * Page, 0};
    struct Case {
        const char* what;
        bool leaf_copy;
        u32 mode;
        std::vector<u32> values;
        u64 leaves;
    };
    const Case cases[]{
        {"leaf copies", true, 7, {0, 2, 3, 4}, 1},
        {"the fix-up off", true, 3, {1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        VideoCore::PageManagerOptions options;
        options.leaf_copy = c.leaf_copy;
        options.srt_mode = c.mode;
        // The hooks reach the newest page manager.
        PageManager scoped{&rasterizer, options};
        scoped.OnGpuMap(Base, guest.size);
        scoped.UpdatePageWatchers(page, Page, PageOp::None, PageOp::Add);
        u32 values[4] = {1, 2, 3, 4};
        std::vector<VideoCore::SrtGpuLeaf> leaves;
        TestRasterizer::gpu_side_thread = true;
        VideoCore::SrtFixup(addresses, values, 4, &leaves);
        TestRasterizer::gpu_side_thread = false;
        EXPECT_EQ(std::vector<u32>(values, values + 4), c.values) << c.what;
        ASSERT_EQ(leaves.size(), c.leaves) << c.what;
        if (c.leaves) {
            EXPECT_EQ(leaves[0].dword, 0u);
            EXPECT_EQ(leaves[0].address, page + 8);
        }
        scoped.UpdatePageWatchers(page, Page, PageOp::None, PageOp::Remove);
    }
    EXPECT_EQ(rasterizer.reads.load(), 0u);
}

TEST_F(Watched, WalkerPointersAreReadThroughTheBackingViewOrFromZeros) {
    struct Case {
        const char* what;
        u64 value;
        u32 mode;
        bool gpu_side;
        const char* read_at; // "view", "value" or "zeros"
    };
    const u64 mapped = Base + 2 * Page;
    const u64 near_end = Base + 63 * Page;
    const u64 unmapped = Base + (1ull << 30);
    const Case cases[]{
        {"mapped, table view", mapped, 7, true, "view"},
        {"mapped, 4 KiB left in its mapping", near_end, 7, true, "value"},
        {"mapped, not a GPU-side thread", mapped, 7, false, "value"},
        {"mapped, mode 8 enables nothing", mapped, 8, true, "value"},
        {"mapped, mode 0", mapped, 0, true, "value"},
        {"not mapped", unmapped, 7, true, "zeros"},
        {"not mapped, mode 0", unmapped, 0, false, "zeros"},
        {"null", 0, 7, true, "zeros"},
    };
    for (const Case& c : cases) {
        VideoCore::PageManagerOptions options;
        options.srt_mode = c.mode;
        PageManager scoped{&rasterizer, options};
        TestRasterizer::gpu_side_thread = c.gpu_side;
        u64 host_table[4] = {0, c.value | (0xFFFFull << 48), 0, 0};
        const VideoCore::SrtPtr ptr =
            VideoCore::SrtLoadPtr(reinterpret_cast<const u8*>(host_table), 0, 8);
        TestRasterizer::gpu_side_thread = false;
        EXPECT_EQ(ptr.value, c.value) << c.what;
        const std::string_view read_at{c.read_at};
        if (read_at == "value") {
            EXPECT_EQ(ptr.read_at, c.value) << c.what;
        } else if (read_at == "view") {
            EXPECT_NE(ptr.read_at, c.value) << c.what;
            EXPECT_EQ(ptr.read_at, reinterpret_cast<u64>(VideoCore::HostView(c.value, 1)))
                << c.what;
        } else {
            const auto* zeros = reinterpret_cast<const u64*>(ptr.read_at);
            EXPECT_EQ(zeros[0] | zeros[1000] | zeros[8191], 0u) << c.what;
        }
    }
}

} // namespace
