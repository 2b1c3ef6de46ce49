// The video-out driver against a presenter double: vblank pacing, flip
// rates, frame limits, labels, end-of-pipe flips, the present threads and
// teardown. Times are measured on the real clock with wide margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/singleton.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform/irq_controller.h"
#include "core/symbols_resolver.h"
#include "videoout_presenter_double.h"

namespace Libraries::VideoOut {
namespace {

using namespace std::chrono_literals;
using VideoOutTest::PresenterDouble;
using VideoOutTest::Shown;

constexpr u32 FormatSrgb = 0x80000000;

class VideoOutDriverTest : public ::testing::Test {
  protected:
    void TearDown() override {
        UnregisterDriver();
        presenter.reset();
    }

    void Start(VideoOutOptions options, std::size_t frames = 3) {
        presenter = std::make_unique<PresenterDouble>(frames);
        DriverLinks links;
        links.presenter = presenter.get();
        Core::Loader::SymbolsResolver symbols;
        RegisterLib(&symbols, options, links);
        ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), MainPortHandle);
        port = Driver()->GetPort(MainPortHandle);
        presenter->port = port;
        BufferAttribute attribute;
        sceVideoOutSetBufferAttribute(&attribute, FormatSrgb, 1, 0, 64, 32, 64);
        void* addresses[2] = {&buffers[0], &buffers[1]};
        ASSERT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses, 2, &attribute), 0);
    }

    static VideoOutOptions Paced(u32 hz, u32 limit = 0) {
        VideoOutOptions options;
        options.vblank_hz = hz;
        options.fixed_frame_limit = true;
        options.frame_limit = limit;
        return options;
    }

    u64 Label(u32 index) const { return port->Label(index); }
    void SetLabel(u32 index, u64 value) {
        std::atomic_ref<u64>{port->buffer_labels[index]} = value;
    }

    std::unique_ptr<PresenterDouble> presenter;
    VideoOutPort* port = nullptr;
    std::array<std::array<u32, 64 * 32>, 2> buffers{};
};

// A rate of n takes flips on every (n+1)-th vblank; a negative rate is 0,
// where -1 once divided by zero on the vblank thread.
// A bus or port index the guest picks that does not exist is refused, not a
// stop; the main port still opens once after.
TEST_F(VideoOutDriverTest, OpenRefusesOtherBusesAndIndices) {
    Start(Paced(60));
    EXPECT_EQ(sceVideoOutOpen(0, 1, 0, nullptr), ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE);
    EXPECT_EQ(sceVideoOutOpen(0, -5, 0, nullptr), ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE);
    EXPECT_EQ(sceVideoOutOpen(0, 0, 1, nullptr), ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE);
    UnregisterDriver();
}

TEST_F(VideoOutDriverTest, FlipRateTakesFlipsOnEveryNthVblank) {
    const struct {
        s32 rate;
        u64 step;
    } cases[] = {{0, 1}, {1, 2}, {3, 4}, {-1, 1}, {INT_MIN, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        VideoOutOptions options = Paced(240);
        options.present_thread = false;
        Start(options, 8);
        ASSERT_EQ(sceVideoOutSetFlipRate(MainPortHandle, c.rate), 0);
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, i % 2, 1, i), 0);
        }
        const std::vector<Shown> shown = presenter->WaitShown(6, 3s);
        ASSERT_EQ(shown.size(), 6u);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].vblank % c.step, 0u) << i;
            if (i > 0) {
                EXPECT_EQ(shown[i].vblank - shown[i - 1].vblank, c.step) << i;
            }
        }
        UnregisterDriver();
    }
}

// With a frame limit, flips are spaced by its interval on average, and when
// the limit is above the vblank rate several are shown within one vblank.
TEST_F(VideoOutDriverTest, FrameLimitSpacesFlipsAndMayShowSeveralPerVblank) {
    const struct {
        u32 hz, limit;
        bool several_per_vblank;
    } cases[] = {{480, 120, false}, {60, 240, true}, {480, 1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, limit " + std::to_string(c.limit));
        Start(Paced(c.hz, c.limit), 16);
        constexpr int count = 12;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, i % 2, 1, i), 0);
        }
        const std::vector<Shown> shown = presenter->WaitShown(count, 5s);
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(count));
        const double interval_ns = 1e9 / c.limit;
        const double span = static_cast<double>(shown.back().ns - shown.front().ns);
        // A late flip may be followed by one early one, never a burst.
        EXPECT_GE(span, (count - 2) * interval_ns);
        std::map<u64, int> per_vblank;
        for (const Shown& s : shown) {
            ++per_vblank[s.vblank];
        }
        const int most = std::max_element(per_vblank.begin(), per_vblank.end(), [](auto a, auto b) {
                             return a.second < b.second;
                         })->second;
        if (c.several_per_vblank) {
            EXPECT_GE(most, 2);
        } else {
            // One late flip, on a loaded machine, may share its vblank with
            // the early one after it; spacing keeps the rest apart.
            const auto shared = std::count_if(per_vblank.begin(), per_vblank.end(),
                                              [](const auto& entry) { return entry.second > 1; });
            EXPECT_LE(most, 2);
            EXPECT_LE(shared, 1);
        }
        UnregisterDriver();
    }
}

// With early label release the buffer shown before is handed back as soon
// as the next flip is queued, and not released a second time when that flip
// reaches the screen.
TEST_F(VideoOutDriverTest, EarlyLabelReleaseFreesThePreviousBufferAtSubmission) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early);
        // A slow vblank: the label checks between two flips must come before
        // the next vblank even on a loaded machine.
        VideoOutOptions options = Paced(4);
        options.early_vo_label = early;
        Start(options);
        SetLabel(0, 1);
        ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, 0, 1, 0), 0);
        ASSERT_EQ(presenter->WaitShown(1, 2s).size(), 1u);
        SetLabel(1, 1);
        ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, 1, 1, 1), 0);
        EXPECT_EQ(Label(0), early ? 0u : 1u);
        // The GPU marks buffer 0 again before buffer 1 is shown.
        SetLabel(0, 1);
        ASSERT_EQ(presenter->WaitShown(2, 2s).size(), 2u);
        // The release follows the show on the present thread: give it a
        // moment on a loaded machine.
        for (int i = 0; i < 100 && !early && Label(0) != 0; ++i)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(Label(0), early ? 1u : 0u);
        EXPECT_EQ(Label(1), 1u);
        UnregisterDriver();
    }
}

// A label release wakes a waiter of the command processor's label wait.
TEST_F(VideoOutDriverTest, LabelWaitReturnsOnceTheBufferLeavesTheScreen) {
    Start(Paced(120));
    SetLabel(0, 1);
    ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, 0, 1, 0), 0);
    std::atomic<bool> returned{false};
    std::thread waiter{[&] {
        port->WaitVoLabel([&] { return Label(0) == 0; });
        returned = true;
    }};
    ASSERT_EQ(presenter->WaitShown(1, 2s).size(), 1u);
    EXPECT_FALSE(returned);
    ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, 1, 1, 1), 0);
    waiter.join();
    EXPECT_TRUE(returned);
}

u64 VblankCount() {
    SceVideoOutVblankStatus status{};
    sceVideoOutGetVblankStatus(MainPortHandle, &status);
    return status.count;
}

// A vblank wait returns only once the count has moved, and not a vblank
// later: a waiter sleeping to a due time past its vblank would see the
// count move by two. Several waiters at once, with and without a frame
// limit (the vblank thread paces itself differently under one).
TEST_F(VideoOutDriverTest, VblankWaitReturnsAtTheNextVblank) {
    struct Case {
        u32 hz;
        u32 limit;
        int waits;
    };
    for (const Case c : {Case{480, 0, 150}, Case{60, 0, 20}, Case{240, 1000, 80}}) {
        SCOPED_TRACE(c.hz);
        Start(Paced(c.hz, c.limit));
        std::atomic<bool> stop{false};
        std::thread flipper{[&] {
            for (int i = 0; c.limit != 0 && !stop; ++i) {
                sceVideoOutSubmitFlip(MainPortHandle, i % 2, 1, i);
                std::this_thread::sleep_for(3ms);
            }
        }};
        std::atomic<int> early{0}, next{0}, total{0};
        std::vector<std::thread> waiters;
        for (int t = 0; t < 3; ++t) {
            waiters.emplace_back([&] {
                for (int i = 0; i < c.waits; ++i) {
                    const u64 before = VblankCount();
                    ASSERT_EQ(sceVideoOutWaitVblank(MainPortHandle), 0);
                    const u64 after = VblankCount();
                    if (after <= before) ++early;
                    if (after == before + 1) ++next;
                    ++total;
                }
            });
        }
        for (std::thread& t : waiters)
            t.join();
        stop = true;
        flipper.join();
        EXPECT_EQ(early, 0);
        // A loaded machine may hold a waiter past a vblank now and then.
        EXPECT_GE(next * 2, total.load());
        UnregisterDriver();
    }
}

// Waiters keep returning while the port is closed and opened again, which
// starts its count over.
TEST_F(VideoOutDriverTest, VblankWaitersReturnAcrossAReopenedPort) {
    Start(Paced(480));
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; ++t) {
        waiters.emplace_back([] {
            for (int i = 0; i < 100; ++i)
                sceVideoOutWaitVblank(MainPortHandle);
        });
    }
    for (int i = 0; i < 20; ++i) {
        sceVideoOutClose(MainPortHandle);
        ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), MainPortHandle);
        std::this_thread::sleep_for(2ms);
    }
    for (std::thread& t : waiters)
        t.join();
}

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm{task.path() / "comm"};
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// Presentation runs on "zarn:Present", or with the switch off on the
// vblank thread itself, and then no such thread exists.
TEST_F(VideoOutDriverTest, PresentThreadSwitch) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        VideoOutOptions options = Paced(240);
        options.present_thread = on;
        Start(options);
        ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, 0, 1, 0), 0);
        ASSERT_EQ(presenter->WaitShown(1, 2s).size(), 1u);
        for (int i = 0; i < 200 && presenter->presents == 0; ++i)
            std::this_thread::sleep_for(5ms);
        const std::vector<std::string> names = ThreadNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "zarn:Present"), on ? 1 : 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Ostrane:Present"), 1);
        {
            std::lock_guard lock{presenter->mutex};
            ASSERT_FALSE(presenter->present_threads.empty());
            EXPECT_EQ(presenter->present_threads[0], on ? "zarn:Present" : "Ostrane:PresentThread");
        }
        UnregisterDriver();
    }
}

void RaiseFlip() {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(Platform::InterruptId::Flip);
}

// End-of-pipe flips are refused at submission for an index past the labels
// and when the queue has no room, so the interrupt handler never fails; the
// flips queued run one per interrupt and count as reached.
TEST_F(VideoOutDriverTest, EndOfPipeFlipsAreRefusedAtSubmissionAndCountedWhenRaised) {
    Start(Paced(480), 20);
    // Nothing is shown until all are raised: a flip shown meanwhile would
    // release the label that the next interrupt finds set.
    ASSERT_EQ(sceVideoOutSetFlipRate(MainPortHandle, INT_MAX), 0);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(MainPortHandle, 16, 1, 0, nullptr),
              ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(MainPortHandle, 0xFFFFFFFF, 1, 0, nullptr),
              ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(2, 0, 1, 0, nullptr), ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE);

    const u64 reached = EopFlipsReached();
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(sceVideoOutSubmitEopFlip(MainPortHandle, 0, 1, 100 + i, nullptr), 0) << i;
    }
    EXPECT_EQ(sceVideoOutSubmitEopFlip(MainPortHandle, 0, 1, 0, nullptr),
              ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL);
    // The queued flips hold their places against CPU flips too; a blank one
    // still passes.
    EXPECT_EQ(sceVideoOutSubmitFlip(MainPortHandle, 1, 1, 0),
              ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL);
    EXPECT_EQ(sceVideoOutSubmitFlip(MainPortHandle, -1, 1, 99), 0);

    // The GPU writes the label just before it raises the interrupt.
    for (int i = 0; i < 17; ++i) {
        SetLabel(0, 1);
        RaiseFlip();
    }
    EXPECT_EQ(EopFlipsReached(), reached + 17);
    ASSERT_EQ(sceVideoOutSetFlipRate(MainPortHandle, 0), 0);
    const std::vector<Shown> shown = presenter->WaitShown(18, 5s);
    ASSERT_EQ(shown.size(), 18u);
    // The swap thread presents before the present thread records the flip.
    FlipStatus status;
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(sceVideoOutGetFlipStatus(MainPortHandle, &status), 0);
        if (status.count == 18) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status.count, 18u);
    EXPECT_EQ(status.flipArg, 116);
    EXPECT_EQ(status.gcQueueNum, 0);
    EXPECT_EQ(status.flipPendingNum, 0);
}

TEST_F(VideoOutDriverTest, WaitForEndOfPipeFlipsReturnsAtTheCountOrTheTimeout) {
    Start(Paced(480));
    const u64 reached = EopFlipsReached();
    const auto timed = [](auto&& body) {
        const auto begin = std::chrono::steady_clock::now();
        body();
        return std::chrono::steady_clock::now() - begin;
    };
    // The upper bounds only tell an early return from a full time-out,
    // with room for a loaded machine.
    EXPECT_LT(timed([&] { WaitEopFlipsReached(reached, 2000); }), 1500ms);
    const auto waited = timed([&] { WaitEopFlipsReached(reached + 1, 150); });
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 30s);

    ASSERT_EQ(sceVideoOutSubmitEopFlip(MainPortHandle, 1, 1, 0, nullptr), 0);
    std::thread gpu{[&] {
        std::this_thread::sleep_for(50ms);
        SetLabel(1, 1);
        RaiseFlip();
    }};
    EXPECT_LT(timed([&] { WaitEopFlipsReached(reached + 1, 5000); }), 4500ms);
    gpu.join();
    EXPECT_EQ(EopFlipsReached(), reached + 1);
}

// Marked flips whose markers are never reached, or whose label is not set
// when raised, are dropped: they give their places in the queue back and
// count as reached, and the flip whose marker is reached is shown.
TEST_F(VideoOutDriverTest, DroppedMarkedFlipsGiveTheirPlacesBack) {
    Start(Paced(480), 20);
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    const u64 reached = EopFlipsReached();
    for (u32 tag = 1; tag <= 17; ++tag) {
        ASSERT_EQ(SubmitMarkedEopFlip(MainPortHandle, 0, 100 + tag, tag), 0) << tag;
    }
    EXPECT_EQ(SubmitMarkedEopFlip(MainPortHandle, 0, 0, 18), ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL);
    // Only the last marker is reached; its label is not set: every flip goes.
    EXPECT_TRUE(irq->Signal(Platform::InterruptId::Flip, 17u));
    EXPECT_EQ(EopFlipsReached(), reached + 17);
    EXPECT_FALSE(irq->Signal(Platform::InterruptId::Flip, 17u)) << "reached once only";
    // Every place is free again: 17 more are taken, and the one raised with
    // its label set is shown.
    for (u32 tag = 19; tag <= 35; ++tag) {
        ASSERT_EQ(SubmitMarkedEopFlip(MainPortHandle, 1, 200 + tag, tag), 0) << tag;
    }
    SetLabel(1, 1);
    EXPECT_TRUE(irq->Signal(Platform::InterruptId::Flip, 19u));
    ASSERT_EQ(presenter->WaitShown(1, 5s).size(), 1u);
    EXPECT_TRUE(irq->Signal(Platform::InterruptId::Flip, 35u));
}

// A buffer unregistered while its end-of-pipe flip is on its way shows
// black instead of stopping the process.
TEST_F(VideoOutDriverTest, FlipOfABufferUnregisteredMeanwhileShowsBlack) {
    Start(Paced(240));
    ASSERT_EQ(sceVideoOutSubmitEopFlip(MainPortHandle, 1, 1, 5, nullptr), 0);
    ASSERT_EQ(sceVideoOutUnregisterBuffers(MainPortHandle, 0), 0);
    SetLabel(1, 1);
    const u32 blanks = presenter->blanks;
    RaiseFlip();
    EXPECT_EQ(presenter->blanks, blanks + 1);
    ASSERT_EQ(presenter->WaitShown(1, 2s).size(), 1u);
}

// Event queues added and removed by guest threads while the present thread
// triggers vblank and flip events, and Close empties the lists meanwhile.
TEST_F(VideoOutDriverTest, EventListsEditedWhileTheyAreTriggered) {
    Start(Paced(480));
    s64 queues[2];
    for (s64& q : queues) {
        ASSERT_EQ(Kernel::sceKernelCreateEqueue(&q, "vo"), 0);
    }
    std::atomic<bool> stop{false};
    std::thread flipper{[&] {
        while (!stop) {
            sceVideoOutSubmitFlip(MainPortHandle, -1, 1, 0);
            std::this_thread::sleep_for(1ms);
        }
    }};
    std::vector<std::thread> editors;
    for (const s64 q : queues) {
        editors.emplace_back([&, q] {
            for (int i = 0; i < 3000; ++i) {
                sceVideoOutAddVblankEvent(q, MainPortHandle, nullptr);
                sceVideoOutAddFlipEvent(q, MainPortHandle, nullptr);
                if (i % 3 == 0) sceVideoOutDeleteVblankEvent(q, MainPortHandle);
                if (i % 5 == 0) sceVideoOutDeleteFlipEvent(q, MainPortHandle);
                if (i % 1000 == 999) {
                    sceVideoOutClose(MainPortHandle);
                    sceVideoOutOpen(0, 0, 0, nullptr);
                }
            }
        });
    }
    for (std::thread& t : editors)
        t.join();
    stop = true;
    flipper.join();
    // Still delivered afterwards.
    ASSERT_EQ(sceVideoOutAddVblankEvent(queues[0], MainPortHandle, nullptr), 0);
    Kernel::OrbisKernelEvent event{};
    int count = 0;
    const u32 timeout_us = 1'000'000;
    ASSERT_EQ(Kernel::sceKernelWaitEqueue(queues[0], &event, 1, &count, &timeout_us), 0);
    EXPECT_EQ(event.ident, EventVblank);
    for (const s64 q : queues) {
        EXPECT_EQ(Kernel::sceKernelDeleteEqueue(q), 0);
    }
}

// Flips still queued when the driver goes are shown, so that every frame
// returns to the presenter before it is destroyed.
TEST_F(VideoOutDriverTest, TeardownShowsTheQueuedFlipsAndReturnsTheirFrames) {
    Start(Paced(10, 10), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(MainPortHandle, i % 2, 1, i), 0);
    }
    EXPECT_LT(presenter->FreeFrames(), 3u);
    UnregisterDriver();
    EXPECT_EQ(presenter->FreeFrames(), 3u);
}

} // namespace
} // namespace Libraries::VideoOut
