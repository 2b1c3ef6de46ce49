/*
 * Swaps the entries of Vulkan-Hpp's default dispatcher for wrappers that count and time each call.
 * A wrapper opens a Scope, forwards to the saved pointer, and on return adds the time to the
 * calling thread's counters under the entry's kind. Snapshot reads the counters of all registered
 * threads, Current those of the caller, and CallsByEntry the totals per entry point. Install has
 * to run after the dispatcher is loaded, since null slots are skipped, and before other threads
 * call through it, since slots and entry list have no lock.
 */
#include "bench_vk_hooks.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

#include "video_core/vulkan/common.h"

namespace bench::vk_hooks {

namespace {

// Only the owning thread writes these; they are atomic so that Snapshot can read them meanwhile.
// Time and count are separate relaxed updates, so a snapshot may catch one without the other.
struct Counters {
    long tid = 0;
    std::atomic<std::uint64_t> ns[Kinds]{};
    std::atomic<std::uint64_t> calls[Kinds]{};
};

std::mutex registry_mutex;
// Holding pointers keeps each Counters at a fixed address as the vector grows. Nothing is removed,
// so threads that have ended still appear in Snapshot.
std::vector<std::unique_ptr<Counters>>& Registry() {
    static std::vector<std::unique_ptr<Counters>> registry;
    return registry;
}

Counters& Mine() {
    // The initialiser runs once per thread, so the lock is taken on the first call only.
    thread_local Counters* mine = [] {
        auto made = std::make_unique<Counters>();
        made->tid = static_cast<long>(syscall(SYS_gettid));
        Counters* raw = made.get();
        std::lock_guard lock{registry_mutex};
        Registry().push_back(std::move(made));
        return raw;
    }();
    return *mine;
}

std::uint64_t Now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
}

std::uint64_t WallNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
}

// Recording calls never block, so the cheap wall clock measures them; the
// thread clock (a system call) times the rest, which may wait.
std::uint64_t ClockFor(int kind) {
    return kind == Recording ? WallNow() : Now();
}

struct Scope {
    explicit Scope(int k) : kind{k}, start{ClockFor(k)} {}
    ~Scope() {
        // The clock is read before Mine, so a thread's first registration is not charged to the
        // call.
        const std::uint64_t spent = ClockFor(kind) - start;
        Counters& c = Mine();
        c.ns[kind].fetch_add(spent, std::memory_order_relaxed);
        c.calls[kind].fetch_add(1, std::memory_order_relaxed);
    }
    int kind;
    std::uint64_t start;
};

// Calls by entry point, across threads.
struct EntryCount {
    const char* name;
    std::atomic<std::uint64_t>* calls;
};
std::vector<EntryCount>& Entries() {
    static std::vector<EntryCount> entries;
    return entries;
}

// N gives entry points with the same signature their own real pointer, kind and count.
template <int N, typename F> struct Hook;
template <int N, typename R, typename... A> struct Hook<N, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static inline int kind = Other;
    static inline std::atomic<std::uint64_t> calls{0};
    static R Call(A... a) {
        Scope scope{kind};
        calls.fetch_add(1, std::memory_order_relaxed);
        return real(a...);
    }
};

int KindOf(const char* name) {
    if (std::strncmp(name, "vkCmd", 5) == 0 || std::strcmp(name, "vkBeginCommandBuffer") == 0 ||
        std::strcmp(name, "vkEndCommandBuffer") == 0 ||
        std::strcmp(name, "vkResetCommandBuffer") == 0) {
        return Recording;
    }
    // The prefix also takes in vkQueueSubmit2; vkQueuePresentKHR falls to Other.
    if (std::strncmp(name, "vkQueueSubmit", 13) == 0) return Submission;
    return Other;
}

template <int N, typename R, typename... A> void Put(R (*&slot)(A...), const char* name) {
    using H = Hook<N, R (*)(A...)>;
    // Without the second test, a repeated Install would save the wrapper as its own real function
    // and recurse without end.
    if (slot == nullptr || slot == &H::Call) return;
    H::real = slot;
    H::kind = KindOf(name);
    Entries().push_back({name, &H::calls});
    slot = &H::Call;
}

void Nothing(int) {}

} // namespace

void Install() {
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
#define ZARN_VK_ENTRY(name) Put<__COUNTER__>(d.name, #name);
#include "bench_vk_entry_points.inc"
#undef ZARN_VK_ENTRY
}

std::vector<ThreadTimes> Snapshot() {
    std::lock_guard lock{registry_mutex};
    std::vector<ThreadTimes> out;
    for (const auto& c : Registry()) {
        ThreadTimes t;
        t.tid = c->tid;
        for (int k = 0; k < Kinds; ++k) {
            t.ns[k] = c->ns[k].load(std::memory_order_relaxed);
            t.calls[k] = c->calls[k].load(std::memory_order_relaxed);
        }
        out.push_back(t);
    }
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> CallsByEntry() {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const EntryCount& entry : Entries()) {
        const std::uint64_t calls = entry.calls->load(std::memory_order_relaxed);
        if (calls != 0) out.emplace_back(entry.name, calls);
    }
    return out;
}

ThreadTimes Current() {
    const Counters& c = Mine();
    ThreadTimes t;
    t.tid = c.tid;
    for (int k = 0; k < Kinds; ++k) {
        t.ns[k] = c.ns[k].load(std::memory_order_relaxed);
        t.calls[k] = c.calls[k].load(std::memory_order_relaxed);
    }
    return t;
}

namespace {

template <int Kind> Overhead MeasureFor() {
    using H = Hook<-1 - Kind, void (*)(int)>;
    H::real = &Nothing;
    H::kind = Kind;
    void (*volatile call)(int) = &H::Call;
    void (*volatile bare)(int) = &Nothing;
    constexpr int Calls = 100000;
    Overhead best{1e9, 1e9};
    Counters& mine = Mine();
    const std::uint64_t kept_ns = mine.ns[Kind].load();
    const std::uint64_t kept_calls = mine.calls[Kind].load();
    for (int round = 0; round < 5; ++round) {
        const std::uint64_t before_inside = mine.ns[Kind].load();
        const std::uint64_t start = Now();
        for (int i = 0; i < Calls; ++i)
            call(i);
        const std::uint64_t hooked = Now() - start;
        const std::uint64_t inside = mine.ns[Kind].load() - before_inside;
        const std::uint64_t bare_start = Now();
        for (int i = 0; i < Calls; ++i)
            bare(i);
        const std::uint64_t plain = Now() - bare_start;
        const double in = static_cast<double>(inside) / Calls;
        const double total = (static_cast<double>(hooked) - static_cast<double>(plain)) / Calls;
        if (total < best.inside + best.outside) best = {in, total - in};
    }
    // The calibration's own calls stay out of the figures.
    mine.ns[Kind].store(kept_ns);
    mine.calls[Kind].store(kept_calls);
    return best;
}

} // namespace

std::array<Overhead, Kinds> MeasureOverhead() {
    const Overhead wall = MeasureFor<Recording>();
    const Overhead cpu = MeasureFor<Other>();
    return {wall, cpu, cpu};
}

std::uint64_t ThreadCpuNs(long tid) {
    // The kernel's per-thread CPU clock id, as pthread_getcpuclockid makes it.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
}

} // namespace bench::vk_hooks
