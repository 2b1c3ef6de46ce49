/*
 * Drives a Vulkan timeline semaphore as a tick clock: it creates the semaphore at zero, copies the
 * GPU counter into an atomic cache, and blocks the CPU until a given tick is reached. Wait tries
 * the cache first, then one counter read, and only then the driver's wait, which runs in
 * two-second steps so that a long stall is printed once. Each object enters a mutex-guarded
 * registry on construction and leaves it on destruction, so that SettleAll can walk the live ones
 * under a shared deadline.
 */
#include "video_core/vulkan/semaphore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "video_core/vulkan/instance.h"

namespace Vulkan {

namespace {

// Length of one driver wait. ReportStuck prints "2 s" as fixed text, so the two must change
// together.
constexpr u64 StuckReportNs = 2'000'000'000;

// Never destroyed: a static destructor may still destroy a semaphore (and
// so touch the registry) after this unit's statics would have gone.
std::vector<Semaphore*>& Registry() {
    static auto* const registry = new std::vector<Semaphore*>();
    return *registry;
}

std::mutex& RegistryMutex() {
    static auto* const mutex = new std::mutex();
    return *mutex;
}

vk::Result WaitFor(vk::Device device, vk::Semaphore semaphore, u64 tick, u64 timeout_ns) {
    const vk::SemaphoreWaitInfo info{{}, semaphore, tick};
    return device.waitSemaphores(info, timeout_ns);
}

// A failed read gives 0. The value goes only into printed reports, never into known_tick.
u64 ReadCounter(vk::Device device, vk::Semaphore semaphore) {
    const auto [result, value] = device.getSemaphoreCounterValue(semaphore);
    return result == vk::Result::eSuccess ? value : 0;
}

} // namespace

namespace Detail {

void WaitInSteps(const char* name, u64 tick, const std::function<vk::Result(u64)>& wait_step,
                 const std::function<void()>& report_stuck) {
    vk::Result result = wait_step(StuckReportNs);
    if (result == vk::Result::eSuccess) {
        return;
    }
    // Comes before the device-lost check, so a lost device still gets its counters printed before
    // the process ends.
    report_stuck();
    // A time-out starts another step. A wait of 5 s takes three: the first two time out, with the
    // report after the first, and the third succeeds.
    while (result != vk::Result::eSuccess) {
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost,
                   "GPU wait on {} for tick {}: device lost", name, tick);
        result = wait_step(StuckReportNs);
    }
}

} // namespace Detail

Semaphore::Semaphore(const Instance& instance_, const char* name_)
    : instance{instance_}, name{name_} {
    {
        std::scoped_lock lock{RegistryMutex()};
        Registry().push_back(this);
    }
    // The GPU counter starts at 0 while current_tick starts at 1, so the first tick handed out
    // does not count as complete until it is signalled.
    const vk::StructureChain<vk::SemaphoreCreateInfo, vk::SemaphoreTypeCreateInfo> chain{
        {}, {vk::SemaphoreType::eTimeline, 0}};
    const auto [result, handle] =
        instance.GetDevice().createSemaphore(chain.get<vk::SemaphoreCreateInfo>());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create master semaphore: {}",
               vk::to_string(result));
    semaphore = handle;
}

Semaphore::~Semaphore() {
    {
        // Leaves the registry before the handle goes. SettleAll holds this mutex for its whole
        // walk, so it cannot be waiting on a handle destroyed here.
        std::scoped_lock lock{RegistryMutex()};
        std::erase(Registry(), this);
    }
    instance.GetDevice().destroySemaphore(semaphore);
}

// Raises known_tick to the GPU counter and never lowers it, whichever thread comes last. If known
// is 5, this thread reads 7 and another stores 9 meanwhile, the exchange fails because known is no
// longer 5, and the loop reads both values again.
void Semaphore::Refresh() {
    for (;;) {
        u64 known = known_tick.load(std::memory_order_acquire);
        const auto [result, counter] = instance.GetDevice().getSemaphoreCounterValue(semaphore);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to get master semaphore value: {}",
                   vk::to_string(result));
        if (counter < known) {
            return;
        }
        if (known_tick.compare_exchange_weak(known, counter, std::memory_order_release,
                                             std::memory_order_relaxed)) {
            return;
        }
    }
}

void Semaphore::Wait(u64 tick) {
    if (KnownTick() >= tick) {
        return;
    }
    Refresh();
    if (KnownTick() >= tick) {
        return;
    }
    // One captured reference keeps each step inside std::function's own
    // storage: a wait on a per-frame path allocates nothing.
    const struct {
        vk::Device device;
        vk::Semaphore semaphore;
        u64 tick;
    } wait{instance.GetDevice(), semaphore, tick};
    Detail::WaitInSteps(
        name, tick,
        [&wait](u64 timeout) { return WaitFor(wait.device, wait.semaphore, wait.tick, timeout); },
        [this, tick] { ReportStuck(tick); });
    // The driver's wait does not touch known_tick. This read brings it to at least tick before the
    // caller looks at it.
    Refresh();
}

void Semaphore::ReportStuck(u64 tick) const {
    const u64 counter = ReadCounter(instance.GetDevice(), semaphore);
    std::printf("zarn: GPU wait on %s stuck over 2 s: waiting for tick %llu, counter %llu, known "
                "%llu, current %llu\n",
                name, static_cast<unsigned long long>(tick),
                static_cast<unsigned long long>(counter),
                static_cast<unsigned long long>(KnownTick()),
                static_cast<unsigned long long>(CurrentTick()));
    std::fflush(stdout);
}

// The budget is shared, not given per semaphore: of 100 ms, a first wait of 70 leaves about 30 for
// the rest. Holding the registry lock throughout makes other threads that create or destroy a
// semaphore wait until the walk is over.
void Semaphore::SettleAll(u32 budget_ms) {
    using Clock = std::chrono::steady_clock;
    std::scoped_lock lock{RegistryMutex()};
    const auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
    for (Semaphore* semaphore : Registry()) {
        // current_tick is the next tick to hand out, so one less is the last one taken. A value of
        // 0 means that none was, and there is nothing to wait for.
        const u64 last = semaphore->CurrentTick() - 1;
        if (last == 0) {
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        // Once the budget is spent the time-out is 0, which turns the wait into a poll: later
        // semaphores are still checked and reported.
        const u64 timeout = left.count() > 0 ? static_cast<u64>(left.count()) : 0;
        const vk::Device device = semaphore->instance.GetDevice();
        const vk::Result result = WaitFor(device, semaphore->semaphore, last, timeout);
        const u64 counter = ReadCounter(device, semaphore->semaphore);
        if (result != vk::Result::eSuccess) {
            std::printf("zarn: at exit, GPU semaphore %s stuck: counter %llu, last submitted tick "
                        "%llu, known %llu\n",
                        semaphore->name, static_cast<unsigned long long>(counter),
                        static_cast<unsigned long long>(last),
                        static_cast<unsigned long long>(semaphore->KnownTick()));
        }
    }
    std::fflush(stdout);
}

} // namespace Vulkan
