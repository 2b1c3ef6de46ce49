// The pipeline cache's background work: bounded worker pools, the jobs that
// run on them, and the recycling of the recompiler's object pools between
// compilations.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/types.h"
#include "common/unique_function.h"
#include "shader_recompiler/pools.h"

namespace Vulkan {

// A fixed set of threads over two first-in-first-out queues; the priority
// queue is always served first. At most `capacity` tasks wait (running ones
// do not count); a task refused for capacity or stopping is dropped unrun.
// Destruction runs every queued task before the threads end.
class AsyncCompiler {
  public:
    using Task = Common::UniqueFunction<void>;
    // Runs first on each worker thread with the thread's index.
    using ThreadStart = std::function<void(u32 index)>;

    AsyncCompiler(u32 thread_count, u64 capacity, ThreadStart start);
    ~AsyncCompiler();

    AsyncCompiler(const AsyncCompiler&) = delete;
    AsyncCompiler& operator=(const AsyncCompiler&) = delete;

    bool Submit(Task task, bool priority);
    [[nodiscard]] bool HasCapacity();
    // Accepts nothing more; returns once every queued task ran and the
    // threads ended. Safe to call more than once.
    void Stop();

    [[nodiscard]] std::size_t QueuedTasks();
    // The nanoseconds started tasks spent queued since the last call.
    [[nodiscard]] u64 TakeQueueWait() { return queue_wait.exchange(0, std::memory_order_relaxed); }
    [[nodiscard]] u32 ThreadCount() const { return static_cast<u32>(threads.size()); }

    // The index of the calling worker thread within its pool; 0 elsewhere.
    [[nodiscard]] static u32 WorkerIndex();

  private:
    struct Queued {
        Task task;
        std::chrono::steady_clock::time_point queued_at;
    };

    void WorkerLoop(u32 index, const ThreadStart& start);
    // With the mutex held: whether the caller is to wake a waiting worker.
    bool ClaimWake();

    u64 capacity;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Queued> normal_queue;
    std::deque<Queued> priority_queue;
    std::atomic<u64> queue_wait{0};
    bool stopping = false;
    // Workers waiting for a task, and whether a wake is on its way to one.
    u32 idle = 0;
    bool waking = false;
    std::vector<std::thread> threads;
};

// The text a failed job reports for an exception that is no standard one.
inline constexpr const char* UnknownCompilerError = "Unknown compiler error";

// One piece of work on a pool: its outcome is taken once, without blocking,
// as a value or as an error text.
template <typename T> class AsyncJob {
  public:
    template <typename Work> bool Start(AsyncCompiler& compiler, Work&& work, bool priority) {
        if (started) {
            return false;
        }
        // The worker turns a throw into its text: an exception object handed
        // across threads is freed by whichever side drops it last, through
        // reference counts the thread checker cannot see.
        auto task = std::make_shared<std::packaged_task<Outcome()>>(
            [work = std::forward<Work>(work)]() mutable -> Outcome {
                try {
                    return Outcome{work(), {}};
                } catch (const std::exception& e) {
                    return Outcome{std::nullopt, e.what()};
                } catch (...) {
                    return Outcome{std::nullopt, UnknownCompilerError};
                }
            });
        std::future<Outcome> pending = task->get_future();
        if (!compiler.Submit([task] { (*task)(); }, priority)) {
            return false;
        }
        future = std::move(pending);
        started = true;
        return true;
    }

    std::optional<T> Poll() {
        if (!future.valid() ||
            future.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
            return std::nullopt;
        }
        std::future<Outcome> done = std::move(future);
        Outcome outcome = done.get();
        if (outcome.value) {
            return std::move(outcome.value);
        }
        error = std::move(outcome.error);
        failed = true;
        return std::nullopt;
    }

    // Blocks until the outcome is there (at once when it was taken or the
    // job never started). False when the deadline passed first.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const {
        return !future.valid() || future.wait_until(deadline) == std::future_status::ready;
    }
    void Wait() const {
        if (future.valid()) {
            future.wait();
        }
    }

    [[nodiscard]] bool Started() const { return started; }
    [[nodiscard]] bool Failed() const { return failed; }
    [[nodiscard]] bool HasOutcome() const { return future.valid(); }
    [[nodiscard]] const std::string& Error() const { return error; }

  private:
    struct Outcome {
        std::optional<T> value;
        std::string error;
    };

    std::future<Outcome> future;
    bool started = false;
    bool failed = false;
    std::string error;
};

// Keeps up to MaxRetained emptied Shader::Pools for the next compilations.
class CompilerPool {
  public:
    static constexpr std::size_t MaxRetained = 8;

    struct Acquired {
        std::unique_ptr<Shader::Pools> pools;
        bool reused = false;
    };

    Acquired Acquire();
    // Empties the pools and keeps them while fewer than MaxRetained are kept.
    void Recycle(std::unique_ptr<Shader::Pools> pools) noexcept;
    [[nodiscard]] std::size_t Retained();

  private:
    std::mutex mutex;
    std::vector<std::unique_ptr<Shader::Pools>> retained;
};

} // namespace Vulkan
