// The helper thread's hand-off on its own: tasks run on the helper, joins
// wait for them, a joiner that holds the guard cancels instead of waiting,
// and a sleeping helper is woken and joined at destruction.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/draw/binding/texture_bind_helper.h"

namespace {

using namespace std::chrono_literals;
using Vulkan::BindHelper;

struct Probe {
    BindHelper* helper = nullptr;
    std::atomic<bool> release{true};
    std::atomic<bool> started{false};
    std::atomic<u32> runs{0};
    bool on_helper = false;
    std::thread::id thread;
};

void Task(void* arg) {
    Probe& probe = *static_cast<Probe*>(arg);
    probe.started = true;
    probe.on_helper = BindHelper::OnHelper();
    probe.thread = std::this_thread::get_id();
    // The runtime's hook is called on the helper too: it must not wait for
    // itself.
    probe.helper->JoinOrCancel();
    while (!probe.release.load()) {
        std::this_thread::yield();
    }
    probe.runs.fetch_add(1);
}

TEST(BindHelper, RunsEachTaskOnItsThreadAndJoinWaitsForIt) {
    std::recursive_mutex guard;
    BindHelper helper{true, guard};
    Probe probe{&helper};
    for (u32 i = 0; i < 3; ++i) {
        helper.Post(&Task, &probe);
        helper.Join();
        EXPECT_EQ(probe.runs.load(), i + 1);
        // After the helper fell asleep, a post still wakes it.
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(probe.on_helper);
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_FALSE(BindHelper::OnHelper());
}

TEST(BindHelper, AnotherThreadsJoinWaitsForARunningTask) {
    std::recursive_mutex guard;
    BindHelper helper{true, guard};
    Probe probe{&helper};
    probe.release = false;
    helper.Post(&Task, &probe);
    while (!probe.started.load()) {
        std::this_thread::yield();
    }
    auto joined = std::async(std::launch::async, [&] { helper.JoinOrCancel(); });
    EXPECT_EQ(joined.wait_for(20ms), std::future_status::timeout);
    probe.release = true;
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(probe.runs.load(), 1u);
    helper.Join();
}

// The caller holds what the task would need: the task is dropped, not
// waited for, and its poster finds it undone.
TEST(BindHelper, AJoinerHoldingTheGuardCancelsATaskNotStarted) {
    std::recursive_mutex guard;
    BindHelper helper{true, guard};
    Probe probe{&helper};
    {
        std::scoped_lock lock{guard};
        helper.Post(&Task, &probe);
        // The helper has seen the post and waits for the guard.
        std::this_thread::sleep_for(5ms);
        helper.JoinOrCancel();
    }
    helper.Join();
    EXPECT_EQ(probe.runs.load(), 0u);
    // The next task runs as usual.
    helper.Post(&Task, &probe);
    helper.Join();
    EXPECT_EQ(probe.runs.load(), 1u);
}

TEST(BindHelper, DisabledStartsNoThreadAndDestructionWakesASleeper) {
    std::recursive_mutex guard;
    {
        BindHelper helper{false, guard};
        EXPECT_FALSE(helper.Enabled());
    }
    auto destroyed = std::async(std::launch::async, [&] {
        BindHelper helper{true, guard};
        // Well past the spin: the helper sleeps on the sequence.
        std::this_thread::sleep_for(20ms);
    });
    EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
}

// The poster's own work between Post and Join (a draw's buffers and its
// vertex and index inputs) runs while the task runs; after the join each
// side sees what the other wrote.
TEST(BindHelper, ThePostersWorkOverlapsTheTaskAndTheJoinPublishesBoth) {
    struct Shared {
        std::atomic<bool> started{false};
        std::atomic<bool> poster_working{false};
        std::vector<u32> task_result; // the helper's descriptors, say
    } shared;
    std::recursive_mutex guard;
    BindHelper helper{true, guard};
    for (u32 round = 0; round < 50; ++round) {
        shared.started = false;
        shared.poster_working = false;
        helper.Post(
            [](void* arg) {
                Shared& s = *static_cast<Shared*>(arg);
                s.started = true;
                // Not done before the poster has begun its own share.
                while (!s.poster_working.load()) {
                    std::this_thread::yield();
                }
                s.task_result.assign(8, 7u);
            },
            &shared);
        while (!shared.started.load()) {
            std::this_thread::yield();
        }
        shared.poster_working = true;
        std::vector<u32> vertex_state(32, round); // the poster's own
        helper.Join();
        ASSERT_EQ(shared.task_result.size(), 8u);
        EXPECT_EQ(shared.task_result[7], 7u);
        EXPECT_EQ(vertex_state[31], round);
        shared.task_result.clear();
    }
}

} // namespace
