/*
 * Runs queued tasks on a fixed set of worker threads and recycles shader pools between
 * compilations. A task passes from Submit through one of two queues to WorkerLoop, which runs it
 * on a worker thread. One mutex guards the queues, the stop flag and the wake bookkeeping, and it
 * is released before a task runs. CompilerPool is separate, with its own mutex around a small
 * stack of emptied pools.
 */
#include "video_core/draw/pipelines/compile_pools.h"

namespace Vulkan {

namespace {
thread_local u32 worker_index = 0;
} // namespace

AsyncCompiler::AsyncCompiler(u32 thread_count, u64 capacity_, ThreadStart start)
    : capacity{capacity_} {
    threads.reserve(thread_count);
    for (u32 i = 0; i < thread_count; ++i) {
        // Each thread holds its own copy of start, so the reference given to WorkerLoop stays
        // valid for the thread's whole life.
        threads.emplace_back([this, i, start] { WorkerLoop(i, start); });
    }
}

AsyncCompiler::~AsyncCompiler() {
    Stop();
}

void AsyncCompiler::Stop() {
    {
        // Setting the flag under the mutex keeps a worker from checking it, missing the
        // notification and then sleeping forever, which would hang the join below.
        std::scoped_lock lock{mutex};
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        // A joined thread is no longer joinable, so the destructor's call after an explicit Stop
        // passes over it.
        if (thread.joinable()) {
            thread.join();
        }
    }
}

u32 AsyncCompiler::WorkerIndex() {
    return worker_index;
}

bool AsyncCompiler::Submit(Task task, bool priority) {
    bool notify = false;
    {
        std::scoped_lock lock{mutex};
        // Both queues share one limit: with capacity 4, three normal tasks and one priority task
        // cause the next submission of either kind to be refused.
        if (stopping || normal_queue.size() + priority_queue.size() >= capacity) {
            return false;
        }
        (priority ? priority_queue : normal_queue)
            .push_back(Queued{std::move(task), std::chrono::steady_clock::now()});
        notify = ClaimWake();
    }
    if (notify) {
        wake.notify_one();
    }
    return true;
}

bool AsyncCompiler::ClaimWake() {
    // One wake in flight at a time: the worker it reaches wakes the next
    // while tasks remain, so a burst of submissions costs the submitter one
    // wake instead of one per sleeping worker.
    if (idle == 0 || waking) {
        return false;
    }
    waking = true;
    return true;
}

bool AsyncCompiler::HasCapacity() {
    std::scoped_lock lock{mutex};
    return !stopping && normal_queue.size() + priority_queue.size() < capacity;
}

std::size_t AsyncCompiler::QueuedTasks() {
    std::scoped_lock lock{mutex};
    return normal_queue.size() + priority_queue.size();
}

void AsyncCompiler::WorkerLoop(u32 index, const ThreadStart& start) {
    worker_index = index;
    if (start) {
        start(index);
    }
    for (;;) {
        Queued next;
        bool notify = false;
        {
            std::unique_lock lock{mutex};
            while (!stopping && normal_queue.empty() && priority_queue.empty()) {
                ++idle;
                wake.wait(lock);
                --idle;
                // Whichever waiter returns first answers the wake in flight.
                waking = false;
            }
            // Stopping alone does not end a worker: while tasks remain it keeps taking them, so
            // the queues drain first.
            if (normal_queue.empty() && priority_queue.empty()) {
                return; // stopping, and nothing left to run
            }
            std::deque<Queued>& queue = priority_queue.empty() ? normal_queue : priority_queue;
            next = std::move(queue.front());
            queue.pop_front();
            if (!normal_queue.empty() || !priority_queue.empty()) {
                notify = ClaimWake();
            }
        }
        // The next worker is woken before this task runs, otherwise the remaining tasks could wait
        // for its whole duration.
        if (notify) {
            wake.notify_one();
        }
        const auto waited = std::chrono::steady_clock::now() - next.queued_at;
        queue_wait.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count()),
            std::memory_order_relaxed);
        // Nothing here catches, so an exception leaving the task would terminate the process;
        // AsyncJob turns throws into error text beforehand.
        next.task();
    }
}

CompilerPool::Acquired CompilerPool::Acquire() {
    {
        std::scoped_lock lock{mutex};
        if (!retained.empty()) {
            // Takes the most recently recycled pool; a new one is allocated only after the lock is
            // released.
            Acquired acquired{std::move(retained.back()), true};
            retained.pop_back();
            return acquired;
        }
    }
    return Acquired{std::make_unique<Shader::Pools>(), false};
}

void CompilerPool::Recycle(std::unique_ptr<Shader::Pools> pools) noexcept {
    if (!pools) {
        return;
    }
    try {
        // Emptying happens before locking, so other threads can acquire and recycle meanwhile.
        pools->ReleaseContents();
        std::scoped_lock lock{mutex};
        // With eight already kept, the ninth stays in the parameter and is freed with it.
        if (retained.size() < MaxRetained) {
            retained.push_back(std::move(pools));
        }
    } catch (...) {
        // A pool that cannot be emptied is freed with its contents.
    }
}

std::size_t CompilerPool::Retained() {
    std::scoped_lock lock{mutex};
    return retained.size();
}

} // namespace Vulkan
