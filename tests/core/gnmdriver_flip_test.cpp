// Flip requests through the driver, with video out headless over the same
// command processor: refused requests change nothing, and the frames-ahead
// limit holds the guest until the end-of-pipe flips are reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "core/symbols_resolver.h"
#include "test_support.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;
namespace Gnm = Libraries::GnmDriver;
namespace VideoOut = Libraries::VideoOut;

// The values a marker carries in its second dword, right after the packet header.
constexpr u32 PrepareFlip = 0x68750777;
constexpr u32 PrepareFlipLabel = 0x68750778;

// The version query handed to Gnm::Attach; returning 0 reports success.
s32 Sdk(u32* version) {
    *version = 0x4508101;
    return 0;
}

struct FlipRig {
    // The order matters: the driver is attached to the processor first, then video out is
    // registered with the links the driver supplies, and the port is opened last. The two buffers
    // registered from index 0 become indices 0 and 1, the ones the tests flip.
    explicit FlipRig(u64 max_frames_ahead = 0) {
        lp = std::make_unique<AmdGpu::Liverpool>(memory, Irq(), AmdGpu::LiverpoolOptions{});
        Gnm::Attach(*lp, memory, Sdk, max_frames_ahead);
        Core::Loader::SymbolsResolver symbols;
        VideoOut::RegisterLib(&symbols, VideoOut::ReadVideoOutOptions(), Gnm::VideoOutLinks());
        handle = VideoOut::sceVideoOutOpen(255, 0, 0, nullptr);
        void* const buffers[] = {arena.At(0x100000), arena.At(0x200000)};
        VideoOut::BufferAttribute attribute{};
        VideoOut::sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 64, 64, 64);
        VideoOut::sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &attribute);
    }
    // Tears down in reverse, after the processor has gone idle, so that no work still in flight
    // reaches a detached driver. The processor is destroyed last, when neither video out nor the
    // driver is attached to it.
    ~FlipRig() {
        EXPECT_TRUE(WaitFor([&] { return lp->IsGpuIdle(); }, 5s));
        Gnm::DetachVideoOut();
        VideoOut::UnregisterDriver();
        Gnm::Detach();
        lp.reset();
    }
    // A marker of the variant at the end of a 64-dword buffer at offset.
    u32* Marker(std::size_t offset, u32 variant, u32 label_low = 0x1000) {
        // The header is a type 3 packet with count 0x3E, or 62. The count is one less than the
        // body, so 63 body dwords and the header make the 64 dwords of the marker.
        u32* m = arena.At(offset);
        m[0] = 0xC03E1000;
        m[1] = variant;
        m[2] = label_low;
        for (u32 i = 3; i < 64; ++i)
            m[i] = 0x80000000u;
        return m;
    }
    s32 Flip(u32* dcb, u32 bytes, u32 buffer, u32 vo_handle) {
        u32* const dcbs[] = {dcb};
        const u32 sizes[] = {bytes};
        return Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, vo_handle,
                                                      buffer, 1, 0);
    }

    // Declaration order is needed here: memory refers to arena and the processor is built over
    // memory, so they must be destroyed the other way round.
    Arena arena{4u << 20};
    Gnm::DriverMemory memory{arena};
    std::unique_ptr<AmdGpu::Liverpool> lp;
    s32 handle = 0;
};

TEST(GnmDriverFlip, RefusedRequestsLeaveTheMarkerAndSubmitNothing) {
    FlipRig rig;
    u32* good = rig.Marker(0x1000, PrepareFlip);
    u32* bad_header = rig.Marker(0x2000, PrepareFlip);
    // Count 0x3D describes a packet of 63 dwords, one short of a marker.
    bad_header[0] = 0xC03D1000;
    u32* misaligned = rig.Marker(0x3000, PrepareFlipLabel, 0x1002);
    // Each row spoils one thing and leaves the rest acceptable, so the result code belongs to that
    // fault. 63 * 4 is 252 bytes, one dword less than the 256 of a marker.
    const struct {
        const char* what;
        u32* dcb;
        u32 bytes;
        u32 buffer;
        u32 vo_handle;
        s32 result;
    } cases[] = {
        {"shorter than a marker", good, 63 * 4, 0, 1, Gnm::ResultSubmissionInvalid},
        {"no marker header", bad_header, 64 * 4, 0, 1, Gnm::ResultSubmissionInvalid},
        {"label not dword aligned", misaligned, 64 * 4, 0, 1, Gnm::ResultSubmissionInvalid},
        {"no buffer index", good, 64 * 4, 0xFFFFFFFF, 1, Gnm::ResultSubmissionInvalid},
        {"buffer index past the labels", good, 64 * 4, 16, 1, static_cast<s32>(0x8029000A)},
        {"not the port's handle", good, 64 * 4, 0, 2, static_cast<s32>(0x8029000B)},
    };
    // A copy taken before the calls, to show that a refusal does not write into the guest's
    // marker.
    const std::vector<u32> before(good, good + 64);
    for (const auto& c : cases) {
        EXPECT_EQ(rig.Flip(c.dcb, c.bytes, c.buffer, c.vo_handle), c.result) << c.what;
    }
    EXPECT_EQ(std::vector<u32>(good, good + 64), before);
    EXPECT_EQ(bad_header[0], 0xC03D1000u);
    EXPECT_EQ(misaligned[0], 0xC03E1000u);

    u32* const dcbs[] = {good};
    const u32 sizes[] = {256};
    EXPECT_EQ(Gnm::sceGnmSubmitAndFlipCommandBuffers(0, dcbs, sizes, nullptr, nullptr, 1, 0, 1, 0),
              Gnm::ResultSubmissionInvalid);
    // CCB sizes without a CCB array are refused here.
    EXPECT_EQ(Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, sizes, 1, 0, 1, 0),
              Gnm::ResultSubmissionInvalid);
    EXPECT_TRUE(WaitFor([&] { return rig.lp->IsGpuIdle(); }, 5s));
    // The hash starts at 0 and moves as register packets are applied, so 0 means that not even the
    // driver's default state was sent.
    EXPECT_EQ(rig.lp->State().reg_stream_hash, 0u);

    EXPECT_EQ(Gnm::sceGnmRequestFlipAndSubmitDone(rig.arena.At(0x4000), 255, 1, 0, 1, 0),
              static_cast<s32>(0x80D11001));
    EXPECT_EQ(*rig.arena.At(0x4000), 0u);
    u32 wait[8] = {};
    // Lengths 6 and 8 are refused; the call with length 7 fails on its buffer index instead, 16
    // being the first past the labels. No refusal may write to the buffer.
    EXPECT_EQ(Gnm::sceGnmInsertWaitFlipDone(wait, 6, 1, 0), -1);
    EXPECT_EQ(Gnm::sceGnmInsertWaitFlipDone(wait, 8, 1, 0), -1);
    EXPECT_EQ(Gnm::sceGnmInsertWaitFlipDone(wait, 7, 1, 16), -1);
    EXPECT_EQ(wait[0], 0u);
}

// With a limit of two frames ahead the third flip waits for the first to
// reach the end of pipe.
TEST(GnmDriverFlip, FramesAheadWaitForTheEndOfPipeFlips) {
    FlipRig rig{2};
    // Each frame waits for the word before it reaches its flip.
    u32* gate = rig.arena.At(0x80);
    // Builds a command buffer that first waits until the word at 0x80 equals 1 and then ends in a
    // flip marker. Returns its size in bytes: the wait packet plus 256 for the marker.
    const auto frame = [&](std::size_t offset) {
        Stream s;
        s.WaitMem(rig.arena.Addr(0x80), 3, 1);
        std::memcpy(rig.arena.At(offset), s.words.data(), s.size() * 4);
        rig.Marker(offset + s.size() * 4, PrepareFlip);
        return static_cast<u32>(s.size() * 4 + 256);
    };
    // The frames are built alike, so the size of the first serves for all three.
    const u32 bytes = frame(0x1000);
    frame(0x2000);
    frame(0x3000);
    EXPECT_EQ(rig.Flip(rig.arena.At(0x1000), bytes, 0, 1), 0);
    EXPECT_EQ(rig.Flip(rig.arena.At(0x2000), bytes, 1, 1), 0);
    std::atomic<bool> third{false};
    // The third flip runs on its own thread because it has to block: two flips are outstanding and
    // the closed gate keeps both from the end of pipe.
    std::thread guest([&] {
        EXPECT_EQ(rig.Flip(rig.arena.At(0x3000), bytes, 0, 1), 0);
        third = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(third);
    // Read while the gate is still closed, so that any flip reached later counts as an increase.
    const u64 reached = VideoOut::EopFlipsReached();
    // One store releases all the frames, since they wait on the same word.
    __atomic_store_n(gate, 1u, __ATOMIC_RELEASE);
    guest.join();
    // At least one more, not exactly one: the later flips may also have been reached by now.
    EXPECT_GE(VideoOut::EopFlipsReached(), reached + 1);
}

} // namespace
