// The rasterizer's construction, switches, thread identity and guest memory
// relay against the real caches on the device.
#include <cstring>
#include <thread>
#include <vector>

#include "rasterizer_fixture.h"
#include "video_core/draw/pipelines/cache.h"

namespace RasterizerTest {
namespace {

// The value wins whenever it is set and not empty: "0" stays off with 16 CPUs and "1" is on with a
// single one. Null and the empty string both leave the choice to the CPU count, where 7 gives off
// and 8 gives on.
TEST(DrawPipeDecision, ValueFirstThenEightCpus) {
    struct Case {
        const char* value;
        u32 cpus;
        bool on;
    };
    const Case cases[] = {
        {nullptr, 7, false}, {nullptr, 8, true}, {"", 16, true}, {"", 7, false},
        {"0", 16, false},    {"2", 16, false},   {"1", 1, true}, {"10", 2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::DrawPipeDecision(c.value, c.cpus), c.on)
            << (c.value ? c.value : "unset") << " with " << c.cpus << " CPUs";
    }
}

using Relay = RasterizerFixture;

// One range is mapped before Build and one after it, so the rasterizer has to learn of the first
// while it is constructed and of the second as it appears.
TEST_F(Relay, MappingsReplayedAtConstructionAndFollowedAfter) {
    GuestMemory before{Base, 2 * MiB};
    Build(false);
    EXPECT_TRUE(rasterizer->IsMapped(Base, 2 * MiB));
    EXPECT_FALSE(rasterizer->IsMapped(Base, 0));
    {
        // Adjacent mappings reported apart merge; a hole splits them.
        GuestMemory after{Base + 2 * MiB, 1 * MiB};
        // This range crosses the seam, taking 1 MiB from each mapping. The next one reaches Base +
        // 4 MiB, past the mapped end at Base + 3 MiB.
        EXPECT_TRUE(rasterizer->IsMapped(Base + MiB, 2 * MiB));
        EXPECT_FALSE(rasterizer->IsMapped(Base + MiB, 3 * MiB));
    }
    EXPECT_FALSE(rasterizer->IsMapped(Base + 2 * MiB, 4096));
    // The end wraps round to 7, so a plain comparison of the sum would take this range for a tiny
    // one.
    EXPECT_FALSE(rasterizer->IsMapped(~u64{0} - 8, 16));
    // The first byte behind the remaining mapping is not the rasterizer's fault to handle; the
    // last word inside it is.
    EXPECT_FALSE(rasterizer->OnWriteFault(Base + 2 * MiB, false));
    EXPECT_TRUE(rasterizer->OnWriteFault(Base + 2 * MiB - 4, false));
}

TEST_F(Relay, CpuFillAndCopyWriteGuestMemory) {
    GuestMemory guest{Base, 2 * MiB};
    Build(false);
    rasterizer->FillBuffer(Base, 64, 0xA5A5F00D, false);
    for (u32 i = 0; i < 16; ++i) {
        u32 word;
        std::memcpy(&word, guest.Bytes(4 * i), 4);
        ASSERT_EQ(word, 0xA5A5F00Du) << i;
    }
    EXPECT_EQ(guest.Bytes(64)[0], 0);
    rasterizer->CopyBuffer(Base + 4096, Base, 64, false, false);
    EXPECT_EQ(std::memcmp(guest.Bytes(4096), guest.Bytes(0), 64), 0);
    // Outside the mapping: refused, nothing written, the process goes on.
    rasterizer->FillBuffer(Base + 2 * MiB - 8, 64, 1, false);
    // The destination comes first. Here the source runs out after 8 of 64 bytes, in the next call
    // the destination does, and a copy that cannot fit whole must not write the 8 bytes that
    // would.
    rasterizer->CopyBuffer(Base, Base + 2 * MiB - 8, 64, false, false);
    rasterizer->CopyBuffer(Base + 2 * MiB - 8, Base, 64, false, false);
    EXPECT_EQ(guest.Bytes(2 * MiB - 8)[0], 0);
}

TEST_F(Relay, LongCpuFillsAndOverlappingCopiesGoPieceByPiece) {
    GuestMemory guest{Base, 4 * MiB};
    Build(false);
    // The 6 extra bytes make the length no multiple of four: the last whole word starts at
    // FillBytes - 6, and the two bytes left take the pattern's low bytes, 0x44 and then 0x33.
    constexpr u32 FillBytes = 3 * MiB / 2 + 6;
    rasterizer->FillBuffer(Base, FillBytes, 0x11223344, false);
    for (const u64 at : {u64{0}, u64{MiB}, u64{FillBytes - 6}}) {
        u32 word;
        std::memcpy(&word, guest.Bytes(at), 4);
        EXPECT_EQ(word, 0x11223344u) << at;
    }
    EXPECT_EQ(guest.Bytes(FillBytes - 2)[0], 0x44);
    EXPECT_EQ(guest.Bytes(FillBytes - 1)[0], 0x33);
    EXPECT_EQ(guest.Bytes(FillBytes)[0], 0);
    // Copies across more than one piece, both ways over their own bytes,
    // land as a move would.
    for (u32 i = 0; i < 3 * MiB; ++i)
        guest.Bytes(i)[0] = static_cast<u8>(i * 7 + i / 4099);
    std::vector<u8> expected(guest.Bytes(0), guest.Bytes(0) + 4 * MiB);
    // The destination lies above the source and overlaps it, so pieces copied front first would
    // overwrite source bytes not yet read. The second copy moves downwards, where going back to
    // front would do the same.
    std::memmove(expected.data() + MiB / 2, expected.data(), 5 * MiB / 2);
    rasterizer->CopyBuffer(Base + MiB / 2, Base, 5 * MiB / 2, false, false);
    EXPECT_EQ(std::memcmp(guest.Bytes(0), expected.data(), 4 * MiB), 0);
    std::memmove(expected.data(), expected.data() + MiB, 5 * MiB / 2);
    rasterizer->CopyBuffer(Base, Base + MiB, 5 * MiB / 2, false, false);
    EXPECT_EQ(std::memcmp(guest.Bytes(0), expected.data(), 4 * MiB), 0);
}

TEST_F(Relay, FillOfAMetadataKeyMarksEverySlice) {
    GuestMemory guest{Base, 2 * MiB};
    Build(false);
    // Setting a pending mask makes the address a known key, here with slice 0 alone. The fill then
    // sets all 32 bits, while the same fill at an address never registered leaves nothing pending.
    rasterizer->SetPendingMetaClear(Base + 0x1000, 0x1);
    rasterizer->FillBuffer(Base + 0x1000, 256, 0, false);
    EXPECT_EQ(rasterizer->PendingMetaClear(Base + 0x1000), 0xFFFFFFFFu);
    rasterizer->FillBuffer(Base + 0x2000, 256, 0, false);
    EXPECT_FALSE(rasterizer->PendingMetaClear(Base + 0x2000));
}

TEST_F(Relay, GdsFillCopyAndReadStayInsideTheGds) {
    GuestMemory guest{Base, 2 * MiB};
    Build(false);
    rasterizer->FillBuffer(0x100, 16, 0x12345678, true);
    // Past the GDS: refused.
    rasterizer->FillBuffer(0xFFF0, 0x100, 0xDEAD, true);
    // The offset plus 16 wraps to 12, so the bounds check must not rely on the sum.
    rasterizer->FillBuffer(~u64{0} - 3, 16, 0xDEAD, true);
    // The fourth argument puts the destination in the GDS, the fifth the source; such addresses
    // are byte offsets into it.
    rasterizer->CopyBuffer(0xFFF0, Base, 0x100, true, false);
    rasterizer->CopyBuffer(Base, 0xFFFF0000ull, 0x10, false, true);
    EXPECT_EQ(rasterizer->ReadDataFromGds(0xFFFFFFFF), 0u);
    // A copy from the GDS into guest memory goes through the GPU: the bytes
    // arrive once read back.
    rasterizer->CopyBuffer(Base + 0x3000, 0x100, 16, false, true);
    rasterizer->FlushTick();
    scheduler.Finish();
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x104), 0x12345678u);
    EXPECT_EQ(rasterizer->ReadDataFromGds(0xFFF0), 0u) << "a refused fill wrote its start";
    // This has to be looked at before ReadMemory, which brings the GPU's bytes into guest memory.
    u32 before;
    std::memcpy(&before, guest.Bytes(0x3000), 4);
    EXPECT_EQ(before, 0u) << "copied on the CPU";
    ASSERT_TRUE(rasterizer->ReadMemory(Base + 0x3000, 16, false));
    for (u32 i = 0; i < 4; ++i) {
        u32 word;
        std::memcpy(&word, guest.Bytes(0x3000 + 4 * i), 4);
        EXPECT_EQ(word, 0x12345678u) << i;
    }
}

using Identity = RasterizerFixture;

TEST_F(Identity, ThreadKindsFollowTheCommandProcessor) {
    Build(true);
    EXPECT_EQ(rasterizer->GpuSideThreadKind(), '-');
    EXPECT_FALSE(rasterizer->IsGpuSideThread());
    char on_processor = 0;
    bool processor_id = false;
    // OnProcessor waits for the lambda, so plain locals can carry the results out.
    OnProcessor([&] {
        // Marked as a capture thread too, the processor stays 'A'.
        Vulkan::MarkCaptureThread();
        on_processor = rasterizer->GpuSideThreadKind();
        processor_id = rasterizer->IsGpuSideThreadId(rasterizer->GetGpuCommandProcessorThreadId());
    });
    EXPECT_EQ(on_processor, 'A');
    // With a draw pipe the id asked about is its stage B's.
    EXPECT_EQ(processor_id, rasterizer->Pipe() == nullptr);
    if (rasterizer->Pipe() != nullptr) {
        EXPECT_TRUE(rasterizer->IsGpuSideThreadId(rasterizer->Pipe()->StageBThreadId()));
    }
    char on_capture = 0;
    std::thread capture{[&] {
        Vulkan::MarkCaptureThread();
        on_capture = rasterizer->GpuSideThreadKind();
    }};
    capture.join();
    EXPECT_EQ(on_capture, 'C');
    EXPECT_EQ(rasterizer->UseDrawPipe(), QuietOptions().draw_pipe);
}

TEST_F(Identity, TeardownLeavesTheSchedulerAndMemoryManagerFree) {
    Build(false);
    rasterizer.reset();
    // The memory manager must drop its pointer along with the rasterizer, or the mapping made at
    // the end would be reported to a destroyed object.
    EXPECT_EQ(Core::MemoryManager::Instance().Rasterizer(), nullptr);
    // The pre-submit hook is gone with the caches it called.
    scheduler.Flush();
    scheduler.Finish();
    GuestMemory later{Base, 1 * MiB};
}

} // namespace
} // namespace RasterizerTest
