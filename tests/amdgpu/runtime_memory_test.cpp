// The command processor over the guest runtime's own memory: its stores and
// reads go through the runtime's backing view, so labels, fences, occlusion
// results, semaphores and constant-RAM dumps land in pages the guest made
// read-only, and waits, flags, semaphores and command buffers are read from
// pages the guest made inaccessible, instead of faulting the processor
// thread.
#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "runtime/memory.h"
#include "test_support.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;

constexpr uint64_t Base = guest_range_start;
constexpr uint64_t Half = 0x4000;
// Read-only targets, read-write command buffers, then a no-access part.
constexpr uint64_t Parts = 3;
constexpr uint64_t NoAccess = Base + 2 * Half;

class RuntimeMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_memory_reserve();
        ASSERT_EQ(
            sceKernelAllocateDirectMemory(0, static_cast<int64_t>(sceKernelGetDirectMemorySize()),
                                          Parts * Half, 0, 0, &offset),
            0);
        // Read-only targets first, then read-write command buffers.
        void* at = reinterpret_cast<void*>(Base);
        ASSERT_EQ(sceKernelMapDirectMemory(&at, Half, guest_cpu_read, map_fixed, offset, 0), 0);
        at = reinterpret_cast<void*>(Base + Half);
        ASSERT_EQ(sceKernelMapDirectMemory(&at, Half, guest_cpu_read | guest_cpu_write, map_fixed,
                                           offset + Half, 0),
                  0);
        at = reinterpret_cast<void*>(NoAccess);
        ASSERT_EQ(sceKernelMapDirectMemory(&at, Half, 0, map_fixed, offset + 2 * Half, 0), 0);
        Common::Singleton<Platform::IrqController>::Instance();
    }
    void TearDown() override {
        sceKernelMunmap(reinterpret_cast<void*>(Base), Parts * Half);
        sceKernelReleaseDirectMemory(offset, Parts * Half);
    }
    // Copies a stream into the read-write half at a byte offset.
    std::span<const u32> Place(const Stream& s, uint64_t at) {
        u32* to = reinterpret_cast<u32*>(Base + Half + at);
        std::memcpy(to, s.words.data(), s.size() * 4);
        return {to, s.size()};
    }
    static u32 Read(uint64_t at) { return *reinterpret_cast<const volatile u32*>(Base + at); }
    // Puts a stream into the no-access part through the backing view.
    static std::span<const u32> Hide(const Stream& s, uint64_t at) {
        EXPECT_TRUE(runtime_memory_write_backing(NoAccess + at, s.words.data(), s.size() * 4));
        return {reinterpret_cast<const u32*>(NoAccess + at), s.size()};
    }
    static void HideWord(uint64_t at, uint64_t value, uint32_t bytes) {
        EXPECT_TRUE(runtime_memory_write_backing(NoAccess + at, &value, bytes));
    }

    int64_t offset = -1;
};

TEST_F(RuntimeMemory, StoresLandInGuestReadOnlyPages) {
    Stream dcb;
    dcb.WriteData(Base + 0x00, {0x11});
    // Across the edge into the next mapping.
    dcb.WriteData(Base + Half - 4, {0x88, 0x99});
    dcb.EventWriteEop(Base + 0x08, 1, 0, 0x22);
    // Occlusion results: eight 16-byte entries.
    dcb.Put({Type3(0x46, 2), 0x39 | (1u << 8), static_cast<u32>(Base + 0x100),
             static_cast<u32>((Base + 0x100) >> 32)});
    // Two increments of a semaphore and one wait, which takes one back.
    const uint64_t sem = Base + 0x40;
    for (const u32 select : {6u, 6u, 0u}) {
        dcb.Put(
            {Type3(0x39, 1), static_cast<u32>(sem), static_cast<u32>(sem >> 32) | select << 29});
    }
    Stream ccb;
    ccb.Put({Type3(0x81, 1), 0, 0x33});
    ccb.Put({Type3(0x83, 3), 0, 1, static_cast<u32>(Base + 0x200),
             static_cast<u32>((Base + 0x200) >> 32)});
    Stream ring;
    ring.ReleaseMem(Base + 0x300, 1, 0, 0x44);
    ring.WriteData(Base + 0x304, {0x55});

    Stream deferred;
    deferred.WriteData(Base + 0x400, {0x66});
    deferred.EventWriteEop(Base + 0x408, 1, 0, 0x77);

    FakeDrawPath draw_path;
    AmdGpu::Liverpool lp{AmdGpu::RuntimeMemoryChecker(), Irq(), {}};
    lp.SubmitGfx(Place(dcb, 0x100), Place(ccb, 0x800));
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
    u32 read_index = 0;
    const auto acb = Place(ring, 0x1000);
    const u32 vqid = lp.MapComputeQueue(reinterpret_cast<u64>(acb.data()), &read_index, 256, 0);
    lp.SubmitAsc(vqid, acb);
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
    // Handed to a draw path, they land when its work runs.
    lp.SetDrawPath(&draw_path);
    lp.SubmitGfx(Place(deferred, 0x1800), {});
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
    draw_path.RunPosted();
    lp.SetDrawPath(nullptr);

    EXPECT_EQ(Read(0x00), 0x11u);
    EXPECT_EQ(Read(Half - 4), 0x88u);
    EXPECT_EQ(Read(Half), 0x99u);
    EXPECT_EQ(Read(0x08), 0x22u);
    EXPECT_EQ(Read(0x100 + 7 * 16 + 4), 0x80000000u) << "the last entry's high word";
    EXPECT_EQ(Read(0x40), 1u);
    EXPECT_EQ(Read(0x200), 0x33u);
    EXPECT_EQ(Read(0x300), 0x44u);
    EXPECT_EQ(Read(0x304), 0x55u);
    EXPECT_EQ(Read(0x400), 0x66u);
    EXPECT_EQ(Read(0x408), 0x77u);
    // Still read-only for the guest.
    virtual_query_info info{};
    ASSERT_EQ(sceKernelVirtualQuery(reinterpret_cast<void*>(Base), 0, &info, sizeof info), 0);
    EXPECT_EQ(info.prot, static_cast<uint32_t>(guest_cpu_read));
}

// Every walker reads guest memory the guest cannot read itself: wait values,
// the CondExec flag, semaphores and the command buffers themselves, submitted
// or indirect, come through the backing view. The no-access part is made
// readable only at the end, to look at what landed.
TEST_F(RuntimeMemory, ReadsComeFromGuestNoAccessPages) {
    HideWord(0x00, 1, 4); // a wait value that holds
    HideWord(0x08, 1, 1); // a CondExec flag that lets the next packet run
    HideWord(0x10, 2, 8); // a graphics semaphore with two counts
    HideWord(0x18, 1, 8); // a compute semaphore with one
    const uint64_t labels = Base + Half + 0x3000;
    const auto wait = [](Stream& s) {
        s.WaitMem(NoAccess, 3, 1);
        s.Put({Type3(0x39, 1), static_cast<u32>(NoAccess + 0x10),
               static_cast<u32>((NoAccess + 0x10) >> 32)});
    };

    Stream child;
    wait(child);
    child.WriteData(labels + 0x00, {0x11});
    const auto child_span = Hide(child, 0x1000);
    Stream dcb;
    wait(dcb);
    dcb.CondExec(NoAccess + 0x08, 4 + 1);
    dcb.WriteData(labels + 0x04, {0x22});
    dcb.IndirectBuffer(reinterpret_cast<u64>(child_span.data()),
                       static_cast<u32>(child_span.size()));
    Stream ce_child;
    ce_child.Put({Type3(0x81, 1), 0, 0x33});
    ce_child.Put({Type3(0x83, 3), 0, 1, static_cast<u32>(labels + 0x08),
                  static_cast<u32>((labels + 0x08) >> 32)});
    const auto ce_span = Hide(ce_child, 0x1800);
    Stream ccb;
    ccb.Put({Type3(0x33, 2), static_cast<u32>(reinterpret_cast<u64>(ce_span.data())),
             static_cast<u32>(reinterpret_cast<u64>(ce_span.data()) >> 32) & 0xFFFF,
             static_cast<u32>(ce_span.size())});

    Stream ring_child;
    ring_child.Put({Type3(0x39, 1), static_cast<u32>(NoAccess + 0x18),
                    static_cast<u32>((NoAccess + 0x18) >> 32)});
    ring_child.WriteData(labels + 0x0C, {0x44});
    const auto ring_child_span = Hide(ring_child, 0x2000);
    Stream ring;
    ring.WaitMem(NoAccess, 3, 1);
    ring.IndirectBuffer(reinterpret_cast<u64>(ring_child_span.data()),
                        static_cast<u32>(ring_child_span.size()));
    ring.WriteData(labels + 0x10, {0x55});

    AmdGpu::Liverpool lp{AmdGpu::RuntimeMemoryChecker(), Irq(), {}};
    // The submitted buffers themselves lie in the no-access part.
    lp.SubmitGfx(Hide(dcb, 0x2800), Hide(ccb, 0x3000));
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));
    // The queue's read pointer is guest memory the processor writes.
    u32* const read_index = reinterpret_cast<u32*>(labels + 0x20);
    *read_index = 0;
    const auto acb = Hide(ring, 0x3800);
    const u32 vqid = lp.MapComputeQueue(reinterpret_cast<u64>(acb.data()), read_index, 256, 0);
    lp.SubmitAsc(vqid, acb);
    ASSERT_TRUE(WaitFor([&] { return lp.IsGpuIdle(); }, 5s));

    EXPECT_EQ(Read(Half + 0x3000), 0x11u);
    EXPECT_EQ(Read(Half + 0x3004), 0x22u);
    EXPECT_EQ(Read(Half + 0x3008), 0x33u);
    EXPECT_EQ(Read(Half + 0x300C), 0x44u);
    EXPECT_EQ(Read(Half + 0x3010), 0x55u);
    EXPECT_EQ(Read(Half + 0x3020), ring.size());
    ASSERT_EQ(sceKernelMprotect(reinterpret_cast<void*>(NoAccess), Half, guest_cpu_read), 0);
    EXPECT_EQ(Read(2 * Half + 0x10), 0u) << "both graphics waits took a count";
    EXPECT_EQ(Read(2 * Half + 0x18), 0u);
}

} // namespace
