// A graphics wait on a video-out label blocks the processor's thread on the
// port instead of polling, yet host commands still run, compute work keeps
// the ordinary wait, and detaching or destroying ends the block.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "amdgpu/liverpool.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;

// Sixteen labels in the arena and a port that counts its blocking waits.
class FakePort final : public AmdGpu::VideoOutLabels {
  public:
    explicit FakePort(u64* labels_) : labels{labels_} {}
    u64 FirstLabel() const override { return reinterpret_cast<u64>(&labels[0]); }
    u64 LastLabel() const override { return reinterpret_cast<u64>(&labels[15]); }
    void WaitVoLabel(const std::function<bool()>& holds) override {
        std::unique_lock lock{mutex};
        ++waits;
        cv.wait(lock, holds);
    }
    void Wake() override {
        std::scoped_lock lock{mutex};
        cv.notify_all();
    }
    void Release(u32 index) {
        std::scoped_lock lock{mutex};
        __atomic_store_n(&labels[index], 0, __ATOMIC_RELEASE);
        cv.notify_one();
    }

    u64* labels;
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<u32> waits{0};
};

struct Rig {
    explicit Rig(AmdGpu::LiverpoolOptions options = {}) {
        labels = arena.At<u64>(0x100);
        for (u32 i = 0; i < 16; ++i)
            labels[i] = 1;
        port = std::make_unique<FakePort>(labels);
        lp = std::make_unique<AmdGpu::Liverpool>(arena, Irq(), options);
        lp->SetVideoOutPort(port.get());
    }
    std::span<const u32> Place(const Stream& s, std::size_t offset) {
        std::memcpy(arena.At(offset), s.words.data(), s.size() * 4);
        return {arena.At(offset), s.size()};
    }
    // Waits for label i to read 0, then writes 0x77 after it.
    void SubmitWaitThenWrite(u32 i) {
        Stream s;
        s.WaitMem(reinterpret_cast<u64>(&labels[i]), 3, 0);
        s.WriteData(arena.Addr(0x10), {0x77});
        lp->SubmitGfx(Place(s, 0x1000), {});
    }
    u32 Marker() { return __atomic_load_n(arena.At<u32>(0x10), __ATOMIC_ACQUIRE); }

    Arena arena{1 << 20};
    u64* labels = nullptr;
    std::unique_ptr<FakePort> port;
    std::unique_ptr<AmdGpu::Liverpool> lp;
};

TEST(VideoOutLabelWait, BlocksOnThePortUntilTheLabelIsReleased) {
    Rig rig;
    rig.SubmitWaitThenWrite(5);
    ASSERT_TRUE(WaitFor([&] { return rig.port->waits == 1; }, 5s));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rig.Marker(), 0u);
    EXPECT_FALSE(rig.lp->IsGpuIdle());
    // A host command runs while the wait blocks: a CPU flip may be what
    // releases the label.
    bool ran = false;
    std::thread command([&] { rig.lp->SendCommand<true>([&] { ran = true; }); });
    ASSERT_TRUE(WaitFor([&] { return ran; }, 5s));
    command.join();
    EXPECT_EQ(rig.Marker(), 0u);
    rig.port->Release(5);
    EXPECT_TRUE(WaitFor([&] { return rig.Marker() == 0x77; }, 5s));
    EXPECT_TRUE(WaitFor([&] { return rig.lp->IsGpuIdle(); }, 5s));
}

TEST(VideoOutLabelWait, WithComputeWorkPendingTheWaitPolls) {
    Rig rig;
    u32* read_index = rig.arena.At<u32>(0x20);
    Stream ring;
    ring.WaitMem(rig.arena.Addr(0x30), 3, 1);
    std::memcpy(rig.arena.At(0x4000), ring.words.data(), ring.size() * 4);
    const u32 vqid = rig.lp->MapComputeQueue(rig.arena.Addr(0x4000), read_index, 64, 0);
    rig.lp->SubmitAsc(vqid, {rig.arena.At(0x4000), ring.size()});
    rig.SubmitWaitThenWrite(2);
    std::this_thread::sleep_for(50ms);
    __atomic_store_n(&rig.labels[2], 0, __ATOMIC_RELEASE);
    EXPECT_TRUE(WaitFor([&] { return rig.Marker() == 0x77; }, 5s));
    *rig.arena.At<u32>(0x30) = 1;
    EXPECT_TRUE(WaitFor([&] { return rig.lp->IsGpuIdle(); }, 5s));
    EXPECT_EQ(rig.port->waits, 0u);
}

TEST(VideoOutLabelWait, AWaitPastTheLastLabelPolls) {
    Rig rig;
    u64* past = rig.labels + 16;
    *past = 1;
    Stream s;
    s.WaitMem(reinterpret_cast<u64>(past), 3, 0);
    s.WriteData(rig.arena.Addr(0x10), {0x77});
    rig.lp->SubmitGfx(rig.Place(s, 0x2000), {});
    std::this_thread::sleep_for(50ms);
    __atomic_store_n(past, 0, __ATOMIC_RELEASE);
    EXPECT_TRUE(WaitFor([&] { return rig.Marker() == 0x77; }, 5s));
    EXPECT_EQ(rig.port->waits, 0u);
}

TEST(VideoOutLabelWait, DetachingOrDestroyingEndsTheBlock) {
    {
        Rig rig;
        rig.SubmitWaitThenWrite(0);
        ASSERT_TRUE(WaitFor([&] { return rig.port->waits == 1; }, 5s));
        // Once detached the port may go: the wait continues as an ordinary
        // one.
        rig.lp->SetVideoOutPort(nullptr);
        rig.port.reset();
        EXPECT_EQ(rig.Marker(), 0u);
        __atomic_store_n(&rig.labels[0], 0, __ATOMIC_RELEASE);
        EXPECT_TRUE(WaitFor([&] { return rig.Marker() == 0x77; }, 5s));
    }
    Rig rig;
    rig.SubmitWaitThenWrite(1);
    ASSERT_TRUE(WaitFor([&] { return rig.port->waits == 1; }, 5s));
    rig.lp.reset();
    EXPECT_EQ(rig.Marker(), 0u);
}

} // namespace
