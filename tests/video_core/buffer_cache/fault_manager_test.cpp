// The fault buffer: bits shaders set for blocks they met while not resident
// are parsed on the GPU into addresses, merged into ranges and made resident.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "common/log.h"
#include "common/thread.h"
#include "video_core/buffer_cache/fault_manager.h"

namespace {

using namespace CacheTest;
using VideoCore::Buffer;
using VideoCore::FaultManager;

// Drives the parse of the fault buffer with bits copied in from the host in place of shaders.
// SetBits writes a bitmap and waits for the copy; the parse then hands its ranges to a callback
// that only records them, so merging, clearing, the limit on faults and the refused threads are
// checked without a cache. The last test sends such bits through a whole buffer cache and reads
// its page table.
constexpr u32 BlockShift = 14;
constexpr u64 Block = u64{1} << BlockShift;
// With 16 KiB blocks, 2^26 of them span 2^40 bytes of guest addresses.
constexpr u64 Blocks = u64{1} << 26;
constexpr u64 First = guest_range_start >> BlockShift;

// The log levels are global, so the old one is put back when the scope ends.
class InfoLines {
  public:
    InfoLines() : saved{Level()} { Level() = Common::Log::Level::Info; }
    ~InfoLines() { Level() = saved; }

  private:
    static Common::Log::Level& Level() {
        return Common::Log::g_class_levels[static_cast<std::size_t>(
            Common::Log::Class::Render_Vulkan)];
    }
    Common::Log::Level saved;
};

// Sets the bits of the blocks in the fault buffer, as shaders would.
void SetBits(const Vulkan::Instance& instance, Vulkan::Runtime& runtime,
             Vulkan::Scheduler& scheduler, Buffer& fault_buffer, const std::vector<u64>& blocks) {
    // The list must be non-empty and ascending, as its first and last blocks alone size the copy.
    // Whole words are overwritten: unlisted blocks in them end up with a zero bit.
    const u64 first_word = blocks.front() >> 5;
    const u64 words = (blocks.back() >> 5) - first_word + 1;
    Buffer staging{instance, 0, words * 4, VideoCore::MemoryType::HostUncached};
    std::vector<u32> bits(words, 0);
    for (const u64 block : blocks) {
        // Block 70, for instance, is bit 6 of word 2, stored relative to the first word copied.
        bits[(block >> 5) - first_word] |= 1u << (block & 31);
    }
    std::memcpy(staging.Mapped().data(), bits.data(), words * 4);
    const vk::BufferCopy copy{0, first_word * 4, words * 4};
    runtime.CopyBuffer(&staging, &fault_buffer, {&copy, 1});
    // The staging buffer dies on return, so the copy has to be complete by then.
    scheduler.Finish();
}

struct Parser : ::testing::Test {
    void Parse() {
        manager.ProcessFaultBuffer();
        scheduler.Finish();
        scheduler.PopPendingOperations();
    }

    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    // Declared before the manager, whose callback appends to it, so it is destroyed after the
    // manager.
    std::vector<std::pair<u64, u64>> obtained;
    FaultManager manager{instance, scheduler,
                         [this](u64 address, u64 size) { obtained.emplace_back(address, size); },
                         BlockShift, Blocks};
};

TEST_F(Parser, AdjacentBlocksMergeIntoOneRange) {
    const InfoLines info;
    SetBits(instance, runtime, scheduler, manager.GetFaultBuffer(),
            {First, First + 1, First + 2, First + 64});
    LogCapture log;
    Parse();
    EXPECT_EQ(obtained, (std::vector<std::pair<u64, u64>>{{First * Block, 3 * Block},
                                                          {(First + 64) * Block, Block}}));
    EXPECT_EQ(Count(log.Text(), "Accessed non-GPU cached memory at 0x"), 4u);
    EXPECT_EQ(Count(log.Text(), fmt::format("at {:#x}", (First + 64) * Block)), 1u);
    // The parse cleared the bits: nothing the next time.
    obtained.clear();
    Parse();
    EXPECT_TRUE(obtained.empty());
}

TEST_F(Parser, ASlotHoldsOnly1023OfMoreFaults) {
    const InfoLines info;
    std::vector<u64> blocks;
    for (u64 i = 0; i < 5000; ++i) {
        // Every second block faults, so no two are adjacent and each range stays one block long:
        // the range count must equal the block total.
        blocks.push_back(First + 2 * i);
    }
    SetBits(instance, runtime, scheduler, manager.GetFaultBuffer(), blocks);
    LogCapture log;
    Parse();
    u64 total = 0;
    for (const auto& [address, size] : obtained) {
        total += size / Block;
    }
    EXPECT_EQ(total, 1023u);
    EXPECT_EQ(obtained.size(), 1023u);
    EXPECT_EQ(Count(log.Text(), "Accessed non-GPU cached memory"), 1023u);
}

TEST_F(Parser, TheParseRefusesTheThreadsItWouldWaitFor) {
    for (const char* name : {"zarn:VkRecorder", "zarn:VkSubmit"}) {
        // The statement runs in a child process, which must exit with code 23 before the join can
        // return.
        EXPECT_EXIT(
            {
                std::thread thread{[&] {
                    Common::SetCurrentThreadName(name);
                    manager.ProcessFaultBuffer();
                }};
                thread.join();
            },
            ::testing::ExitedWithCode(23), std::string("The fault buffer is parsed on ") + name);
    }
}

TEST(FaultBuffer, FaultedBlocksBecomeResidentEvenAlone) {
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    const std::vector<u64> blocks{First + 4, First + 5, First + 6, First + 100};
    SetBits(caches.instance, caches.runtime, caches.scheduler,
            cache.GetFaultManager().GetFaultBuffer(), blocks);
    cache.SynchronizeDmaBuffers();
    cache.TickFrame();
    caches.scheduler.Finish();
    caches.scheduler.PopPendingOperations();
    // Work recorded by the pending operations has to finish too before the table is read.
    caches.scheduler.Finish();
    const Buffer& table = cache.GetBdaPageTable();
    ASSERT_FALSE(table.Mapped().empty());
    const auto* entries = reinterpret_cast<const u64*>(table.Mapped().data());
    for (const u64 block : blocks) {
        EXPECT_NE(entries[block], 0u) << block;
    }
    EXPECT_EQ(entries[First + 7], 0u);
    // Blocks 4 to 6 share one backing and block 100 gets its own.
    EXPECT_EQ(cache.Backings().size(), 2u);
}

} // namespace
