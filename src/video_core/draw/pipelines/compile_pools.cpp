#include "video_core/draw/pipelines/compile_pools.h"

namespace Vulkan {

namespace {
thread_local u32 worker_index = 0;
} // namespace

AsyncCompiler::AsyncCompiler(u32 thread_count, u64 capacity_, ThreadStart start)
    : capacity{capacity_} {
    threads.reserve(thread_count);
    for (u32 i = 0; i < thread_count; ++i) {
        threads.emplace_back([this, i, start] { WorkerLoop(i, start); });
    }
}

AsyncCompiler::~AsyncCompiler() {
    Stop();
}

void AsyncCompiler::Stop() {
    {
        std::scoped_lock lock{mutex};
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

u32 AsyncCompiler::WorkerIndex() {
    return worker_index;
}

bool AsyncCompiler::Submit(Task task, bool priority) {
    {
        std::scoped_lock lock{mutex};
        if (stopping || normal_queue.size() + priority_queue.size() >= capacity) {
            return false;
        }
        (priority ? priority_queue : normal_queue)
            .push_back(Queued{std::move(task), std::chrono::steady_clock::now()});
    }
    wake.notify_one();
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
        {
            std::unique_lock lock{mutex};
            wake.wait(lock, [this] {
                return stopping || !normal_queue.empty() || !priority_queue.empty();
            });
            if (normal_queue.empty() && priority_queue.empty()) {
                return; // stopping, and nothing left to run
            }
            std::deque<Queued>& queue = priority_queue.empty() ? normal_queue : priority_queue;
            next = std::move(queue.front());
            queue.pop_front();
        }
        const auto waited = std::chrono::steady_clock::now() - next.queued_at;
        queue_wait.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count()),
            std::memory_order_relaxed);
        next.task();
    }
}

CompilerPool::Acquired CompilerPool::Acquire() {
    {
        std::scoped_lock lock{mutex};
        if (!retained.empty()) {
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
        pools->ReleaseContents();
        std::scoped_lock lock{mutex};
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
