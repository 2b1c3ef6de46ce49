/*
 * Samples the CPU and memory use of the process on a background thread and turns a sample into
 * overlay text. Start launches Run, which builds a Sample about twice a second and publishes it
 * under a mutex; Latest hands out a copy, so a reader does not wait for a measurement. A negative
 * usage figure means unknown, and Format prints it as n/a. Stop returns only after the thread has
 * ended.
 */
#include "ui/zarn_perf_stats.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "video_core/vulkan/instance.h"

namespace ZarnPerfStats {

namespace {

constexpr auto Period = std::chrono::milliseconds(500);
constexpr double GiB = 1024.0 * 1024.0 * 1024.0;

// Never destroyed: the sampler may still run while the process exits.
struct State {
    std::mutex mutex; // latest, cost
    Sample latest;
    Cost cost;
    std::mutex control; // thread, the start and the stop
    std::thread* thread = nullptr;
    // Guards stop and nothing else, so the sampler can sleep on it without holding up readers of
    // latest.
    std::mutex stop_mutex;
    std::condition_variable stop_signal;
    bool stop = false;
};

// The initialisation of a local static is thread-safe, so the first callers may arrive together.
State& Shared() {
    static State* state = new State;
    return *state;
}

// Counts the processors the calling thread may run on, so full use of 4 allowed out of 16 reads as
// 100 percent and not 25. hardware_concurrency may return 0, hence the floor of 1.
u32 ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<u32>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

u64 Nanoseconds(const timeval& t) {
    return static_cast<u64>(t.tv_sec) * 1'000'000'000ull + static_cast<u64>(t.tv_usec) * 1000ull;
}

// The process's user and system time; false when the host refuses.
bool ProcessBusy(u64& busy) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return false;
    }
    busy = Nanoseconds(usage.ru_utime) + Nanoseconds(usage.ru_stime);
    return true;
}

u64 Clock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<u64>(now.tv_sec) * 1'000'000'000ull + static_cast<u64>(now.tv_nsec);
}

// This host has no GPU engine counters: the GPU figure stays unknown.
bool ReadEngineCounters([[maybe_unused]] std::vector<EngineCounter>& counters) {
    return false;
}

// The thread's body. stop_mutex is held only while stop is tested and during the wait, so Stop can
// set the flag in the middle of a measurement. CPU use is a difference between two readings, so
// the first round reports it as unknown.
void Run(const Vulkan::Instance* instance) {
    State& state = Shared();
    const u32 cpus = ProcessorCount();
    // The closing underscore keeps process 12 from matching the counters of process 123.
    const std::string pattern = "pid_" + std::to_string(getpid()) + "_";
    std::vector<EngineCounter> counters;
    u64 previous_wall = 0;
    u64 previous_busy = 0;
    std::unique_lock stop_lock{state.stop_mutex};
    while (!state.stop) {
        stop_lock.unlock();
        // CPU time of this thread, not wall time, so the cost of a round leaves out time spent
        // blocked.
        const u64 round_start = Clock(CLOCK_THREAD_CPUTIME_ID);
        Sample sample;
        sample.gpu_name = instance->GetDeviceName();

        sample.cpu_percent = -1.0f;
        u64 busy = 0;
        if (ProcessBusy(busy)) {
            const u64 now = Clock(CLOCK_MONOTONIC);
            // previous_wall is 0 until a reading has succeeded. A failed reading leaves both
            // previous values alone, so the next difference just spans a longer stretch.
            if (previous_wall != 0 && now != previous_wall) {
                sample.cpu_percent = CpuPercent(busy - previous_busy, now - previous_wall, cpus);
            }
            previous_wall = now;
            previous_busy = busy;
        }

        sample.ram_used_gb = ResidentGb();
        sample.ram_total_gb = PhysicalGb();
        sample.vram_used_gb = -1.0;
        sample.vram_budget_gb = -1.0;
        if (instance->SupportsMemoryBudget()) {
            sample.vram_used_gb = static_cast<double>(instance->GetDeviceMemoryUsage()) / GiB;
            sample.vram_budget_gb = static_cast<double>(instance->GetDeviceMemoryBudgetNow()) / GiB;
        }
        counters.clear();
        sample.gpu_percent = ReadEngineCounters(counters) ? EngineUse(counters, pattern) : -1.0f;
        {
            std::scoped_lock lock{state.mutex};
            state.latest = std::move(sample);
            ++state.cost.rounds;
            state.cost.cpu_ns += Clock(CLOCK_THREAD_CPUTIME_ID) - round_start;
        }
        stop_lock.lock();
        // The predicate is tested before sleeping, so a stop set during the measurement ends the
        // loop without waiting out the period. A spurious wake-up does not start an early round.
        state.stop_signal.wait_for(stop_lock, Period, [&] { return state.stop; });
    }
}

// Returns the number that follows after on the first line starting with it; sscanf skips the
// blanks between. A missing file, line or number gives fallback.
double ReadFirstNumber(const char* path, const char* after, double fallback) {
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        return fallback;
    }
    char line[256];
    double value = fallback;
    while (std::fgets(line, sizeof(line), file)) {
        const std::string_view text(line);
        if (text.starts_with(after)) {
            unsigned long long number = 0;
            if (std::sscanf(line + std::string_view(after).size(), "%llu", &number) == 1) {
                value = static_cast<double>(number);
            }
            break;
        }
    }
    std::fclose(file);
    return value;
}

} // namespace

// Does nothing while a thread exists. The thread keeps the address of instance, so instance must
// live until Stop has returned.
void Start(const Vulkan::Instance& instance) {
    State& state = Shared();
    std::scoped_lock lock{state.control};
    if (state.thread) {
        return;
    }
    {
        std::scoped_lock stop_lock{state.stop_mutex};
        // Clears what an earlier Stop left behind; otherwise the new thread would end before its
        // first round.
        state.stop = false;
    }
    state.thread = new std::thread(Run, &instance);
}

// control is held through the join, which cannot deadlock because Run does not take it. A Start or
// Running called meanwhile waits until the thread is gone.
void Stop() {
    State& state = Shared();
    std::scoped_lock lock{state.control};
    if (!state.thread) {
        return;
    }
    {
        // Setting stop under the lock keeps it from falling between the sampler's test and its
        // sleep, where the notification would be lost.
        std::scoped_lock stop_lock{state.stop_mutex};
        state.stop = true;
    }
    state.stop_signal.notify_all();
    state.thread->join();
    delete state.thread;
    state.thread = nullptr;
}

bool Running() {
    State& state = Shared();
    std::scoped_lock lock{state.control};
    return state.thread != nullptr;
}

Sample Latest() {
    State& state = Shared();
    std::scoped_lock lock{state.mutex};
    return state.latest;
}

Cost RoundCost() {
    State& state = Shared();
    std::scoped_lock lock{state.mutex};
    return state.cost;
}

// items is a bit set, and the parts come out in the order of the tests below. For example, 17 is 1
// + 16 and gives the frame rate and the CPU figure. Bits without a test are ignored, and 0 gives
// an empty string.
std::string Format(const Sample& sample, u32 items, bool one_line) {
    const char* const sep = one_line ? "   " : "\n";
    std::string out;
    bool first = true;
    char part[160];
    const auto add = [&] {
        if (!first) {
            out += sep;
        }
        first = false;
        out += part;
    };
    // Unknown usage hides the total as well, while an unknown total still lets the usage show.
    const auto size = [&](const char* label, double used, double total) {
        if (used < 0) {
            std::snprintf(part, sizeof(part), "%s n/a", label);
        } else if (total < 0) {
            std::snprintf(part, sizeof(part), "%s %.1f GB", label, used);
        } else {
            std::snprintf(part, sizeof(part), "%s %.1f / %.1f GB", label, used, total);
        }
        add();
    };
    if (items & 1u) {
        std::snprintf(part, sizeof(part), "%.0f FPS", static_cast<double>(sample.fps));
        add();
    }
    if (items & 2u) {
        std::snprintf(part, sizeof(part), "%.1f ms", static_cast<double>(sample.frame_ms));
        add();
    }
    if (items & 4u) {
        std::snprintf(part, sizeof(part), "%s",
                      sample.upscaler_text.empty() ? "Native" : sample.upscaler_text.c_str());
        add();
    }
    if (items & 8u) {
        const char* name = sample.gpu_name.empty() ? "GPU" : sample.gpu_name.c_str();
        if (sample.gpu_percent < 0) {
            std::snprintf(part, sizeof(part), "%s n/a", name);
        } else {
            std::snprintf(part, sizeof(part), "%s %.0f%%", name,
                          static_cast<double>(sample.gpu_percent));
        }
        add();
    }
    if (items & 16u) {
        if (sample.cpu_percent < 0) {
            std::snprintf(part, sizeof(part), "CPU n/a");
        } else {
            std::snprintf(part, sizeof(part), "CPU %.0f%%",
                          static_cast<double>(sample.cpu_percent));
        }
        add();
    }
    if (items & 32u) {
        size("RAM", sample.ram_used_gb, sample.ram_total_gb);
    }
    if (items & 64u) {
        size("VRAM", sample.vram_used_gb, sample.vram_budget_gb);
    }
    return out;
}

// Adds up the 3D engine counters of one process, skipping those with a non-zero status. Several
// engines can add up to more than 100, so 70 and 45 are reported as 100.
float EngineUse(std::span<const EngineCounter> counters, std::string_view pid_pattern) {
    double sum = 0.0;
    for (const EngineCounter& counter : counters) {
        if (counter.status == 0 && counter.instance.find(pid_pattern) != std::string_view::npos &&
            counter.instance.find("engtype_3D") != std::string_view::npos) {
            sum += counter.value;
        }
    }
    // Not-a-number fails both tests and counts as none.
    if (!(sum >= 0.0)) {
        return 0.0f;
    }
    return static_cast<float>(std::min(100.0, sum));
}

// Busy time is summed over all threads, so it is divided by the processor count: 1 s busy within
// 0.5 s on 8 processors gives 25. Without elapsed time the result is -1, for unknown.
float CpuPercent(u64 busy_delta, u64 wall_delta, u32 cpus) {
    if (wall_delta == 0) {
        return -1.0f;
    }
    const double percent = static_cast<double>(busy_delta) * 100.0 /
                           (static_cast<double>(wall_delta) * std::max(cpus, 1u));
    return static_cast<float>(std::min(100.0, percent));
}

// The second field of statm is the resident size in pages: 262144 pages of 4096 bytes make 1.0.
double ResidentGb() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) {
        return -1.0;
    }
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    const long page = sysconf(_SC_PAGESIZE);
    if (read != 2 || page <= 0) {
        return -1.0;
    }
    return static_cast<double>(resident) * static_cast<double>(page) / GiB;
}

// MemTotal counts units of 1024 bytes, so 16777216 becomes 16.0.
double PhysicalGb() {
    const double kib = ReadFirstNumber("/proc/meminfo", "MemTotal:", -1.0);
    return kib < 0 ? -1.0 : kib * 1024.0 / GiB;
}

} // namespace ZarnPerfStats
