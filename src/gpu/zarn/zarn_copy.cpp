#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.h"
#include "gpu/zarn/zarn_copy.h"
#include "gpu/zarn/zarn_threads.h"
#include "platform/switch_number.h"

namespace ZarnCopy {
namespace {

constexpr u32 PoolOffBit = 17;

using Task = std::pair<std::function<void()>, u64>;

struct Epoch {
    u64 pending = 0;
    std::vector<std::function<void()>> after;
};

struct Job {
    void (*call)(const void*, u64);
    const void* body;
    u64 count;
    std::atomic<u64> next{0};
    std::atomic<u64> done{0};
};

struct Batch;

// Every thread's batch, so that a wait on any thread runs the copies others
// queued: the submission that waits may not be made by the queuing thread.
struct BatchRegistry {
    std::mutex mutex;
    std::vector<Batch*> batches;
};

// Items in all batches together, changed under the batch's own lock: a wait
// that finds none skips locking every thread's batch, which each submission
// of every scheduler does. An item queued before the wait, as the caller
// sees it, is counted before it.
std::atomic<u64> batched_items{0};

BatchRegistry& Registry() {
    // Never freed: batches of threads that outlive static destruction
    // still leave it.
    static BatchRegistry* const registry = new BatchRegistry;
    return *registry;
}

struct Batch {
    Batch() {
        BatchRegistry& registry = Registry();
        std::scoped_lock lock{registry.mutex};
        registry.batches.push_back(this);
    }
    // What is left at thread exit is dropped, as the objects it names may
    // be gone by then.
    ~Batch() {
        BatchRegistry& registry = Registry();
        std::scoped_lock lock{registry.mutex};
        std::erase(registry.batches, this);
        std::scoped_lock own{mutex};
        batched_items.fetch_sub(items.size(), std::memory_order_relaxed);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Guards items and bytes against a waiting thread taking them.
    std::mutex mutex;
    std::vector<Item> items;
    u64 bytes = 0;
};

thread_local Batch batch;
thread_local bool in_copy_thread = false;

// Takes the items of every thread's batch, the caller's first.
std::vector<Item> TakeAllBatches() {
    std::vector<Item> taken;
    if (batched_items.load(std::memory_order_seq_cst) == 0) {
        return taken;
    }
    {
        std::scoped_lock lock{batch.mutex};
        batched_items.fetch_sub(batch.items.size(), std::memory_order_relaxed);
        taken.swap(batch.items);
        batch.bytes = 0;
    }
    BatchRegistry& registry = Registry();
    std::scoped_lock lock{registry.mutex};
    for (Batch* other : registry.batches) {
        if (other == &batch) {
            continue;
        }
        std::scoped_lock other_lock{other->mutex};
        batched_items.fetch_sub(other->items.size(), std::memory_order_relaxed);
        taken.insert(taken.end(), other->items.begin(), other->items.end());
        other->items.clear();
        other->bytes = 0;
    }
    return taken;
}

class Pool {
  public:
    explicit Pool(u32 thread_count) {
        epochs.emplace_back();
        threads.reserve(thread_count);
        for (u32 i = 0; i < thread_count; ++i) {
            threads.emplace_back([this, i] { WorkerLoop(i); });
        }
    }

    // Joins the workers and drops what they did not start; every service
    // runs inline afterwards.
    void Shutdown() {
        {
            std::scoped_lock lock{pool_mutex};
            stop = true;
        }
        work_cv.notify_all();
        for (auto& thread : threads) {
            thread.join();
        }
        std::scoped_lock lock{pool_mutex};
        tasks.clear();
        epochs.clear();
        epochs.emplace_back();
        pending_total = 0;
        current_job.reset();
        stopped.store(true, std::memory_order_release);
    }

    bool Running() const { return !stopped.load(std::memory_order_acquire); }
    u32 ThreadCount() const { return Running() ? static_cast<u32>(threads.size()) : 0; }

    // False once the pool is stopped: the caller runs fn itself.
    bool Async(std::function<void()>& fn) {
        {
            std::scoped_lock lock{pool_mutex};
            if (stop) {
                return false;
            }
            epochs.back().pending++;
            pending_total++;
            tasks.emplace_back(std::move(fn), first_epoch_id + epochs.size() - 1);
        }
        work_cv.notify_one();
        return true;
    }

    void AfterCopies(std::function<void()> fn) {
        std::unique_lock lock{pool_mutex};
        if (stop) {
            lock.unlock();
            fn();
            return;
        }
        if (epochs.size() == 1 && epochs.back().pending == 0 && !retiring) {
            // Running it marks a retirement, so an AfterCopies of another
            // thread meanwhile queues behind it instead of overtaking it.
            retiring = true;
            lock.unlock();
            fn();
            lock.lock();
            RetireLocked(lock);
            return;
        }
        epochs.back().after.push_back(std::move(fn));
        epochs.emplace_back();
    }

    void WaitAll() {
        std::unique_lock lock{pool_mutex};
        while (true) {
            if (stop || (pending_total == 0 && epochs.size() == 1 && !retiring)) {
                return;
            }
            if (RunQueuedTask(lock)) {
                continue;
            }
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }

    void ParallelFor(u64 count, void (*call)(const void*, u64), const void* body) {
        auto job = std::make_shared<Job>();
        job->call = call;
        job->body = body;
        job->count = count;
        {
            std::scoped_lock lock{pool_mutex};
            current_job = job;
            job_generation++;
        }
        work_cv.notify_all();
        RunJob(*job);
        while (job->done.load(std::memory_order_acquire) < count) {
            std::this_thread::yield();
        }
        std::scoped_lock lock{pool_mutex};
        if (current_job == job) {
            current_job.reset();
        }
    }

  private:
    static void RunJob(Job& job) {
        const bool saved = in_copy_thread;
        in_copy_thread = true;
        for (u64 i = job.next.fetch_add(1, std::memory_order_relaxed); i < job.count;
             i = job.next.fetch_add(1, std::memory_order_relaxed)) {
            job.call(job.body, i);
            job.done.fetch_add(1, std::memory_order_release);
        }
        in_copy_thread = saved;
    }

    void WorkerLoop(u32 index) {
        const std::string name = "zarn:Copy" + std::to_string(index);
        Common::SetCurrentThreadName(name.c_str());
        u64 served_generation = 0;
        std::unique_lock lock{pool_mutex};
        while (!stop) {
            if (RunQueuedTask(lock)) {
                continue;
            }
            if (job_generation != served_generation && current_job) {
                std::shared_ptr<Job> job = current_job;
                lock.unlock();
                RunJob(*job);
                job.reset();
                lock.lock();
                served_generation = job_generation;
                continue;
            }
            served_generation = job_generation;
            work_cv.wait(lock);
        }
    }

    // Runs the oldest queued task with the mutex released; false when none
    // is queued.
    bool RunQueuedTask(std::unique_lock<std::mutex>& lock) {
        if (tasks.empty()) {
            return false;
        }
        Task task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        RunAsync(task);
        lock.lock();
        return true;
    }

    void RunAsync(Task& task) {
        const bool saved = in_copy_thread;
        in_copy_thread = true;
        task.first();
        task.first = nullptr;
        in_copy_thread = saved;
        std::unique_lock lock{pool_mutex};
        if (stop) {
            // Shutdown has dropped the epochs and their counts meanwhile.
            return;
        }
        epochs[task.second - first_epoch_id].pending--;
        pending_total--;
        if (!retiring) {
            retiring = true;
            RetireLocked(lock);
        }
    }

    // Called with retiring set by this thread; the last check and the clear
    // happen under one hold of the mutex, so a task finishing meanwhile is
    // never left unretired.
    void RetireLocked(std::unique_lock<std::mutex>& lock) {
        std::vector<std::function<void()>> ready;
        while (true) {
            while (epochs.size() >= 2 && epochs.front().pending == 0) {
                for (auto& fn : epochs.front().after) {
                    ready.push_back(std::move(fn));
                }
                epochs.pop_front();
                first_epoch_id++;
            }
            if (ready.empty()) {
                break;
            }
            lock.unlock();
            for (auto& fn : ready) {
                fn();
            }
            ready.clear();
            lock.lock();
        }
        retiring = false;
    }

    std::vector<std::thread> threads;
    std::atomic<bool> stopped{false};
    std::mutex pool_mutex;
    std::condition_variable work_cv;
    std::shared_ptr<Job> current_job;
    u64 job_generation = 0;
    bool stop = false;
    std::deque<Task> tasks;
    std::deque<Epoch> epochs;
    u64 first_epoch_id = 0;
    u64 pending_total = 0;
    bool retiring = false;
};

// What the pool is built with; set by Configure before its first use.
std::mutex options_mutex;
std::optional<CopyOptions> configured;
std::atomic<bool> pool_made{false};

CopyOptions OptionsForPool() {
    const std::scoped_lock lock{options_mutex};
    pool_made.store(true, std::memory_order_relaxed);
    return configured ? *configured : DefaultCopyOptions();
}

// Never freed: threads that outlive the exit handler still reach it, and
// find it stopped.
Pool& GetPool() {
    static Pool* const pool = [] {
        Pool* made = new Pool(OptionsForPool().threads);
        std::atexit([] { GetPool().Shutdown(); });
        return made;
    }();
    return *pool;
}

void RunItems(const std::vector<Item>& items) {
    for (const Item& item : items) {
        item.routine(item);
    }
}

} // namespace

u32 ThreadCountFor(const char* env_value, u32 cpus) {
    const u32 quarter = cpus / 4;
    const s64 automatic = quarter == 0 ? 1 : (quarter > 4 ? 4 : quarter);
    const s64 value = platform::switch_number("ZARN_COPY_THREADS", env_value, automatic);
    if (value <= 0) {
        return 0;
    }
    return value > static_cast<s64>(MaxThreads) ? MaxThreads : static_cast<u32>(value);
}

CopyOptions DefaultCopyOptions() {
    return {ThreadCountFor(nullptr, ZarnThreads::Available())};
}

void Configure(const CopyOptions& options) {
    const std::scoped_lock lock{options_mutex};
    if (pool_made.load(std::memory_order_relaxed)) {
        if (options.threads != GetPool().ThreadCount()) {
            std::fprintf(stderr, "Copy pool: already running with %u workers; %u asked too late\n",
                         GetPool().ThreadCount(), options.threads);
        }
        return;
    }
    configured = options;
}

u32 ThreadCount() {
    return GetPool().ThreadCount();
}

bool Enabled() {
    return GetPool().ThreadCount() != 0 && !ZarnRuntime::OptimizationDisabled(PoolOffBit);
}

void Async(std::function<void()> fn) {
    Pool& pool = GetPool();
    if (!Enabled() || !pool.Async(fn)) {
        fn();
    }
}

void QueueCopy(const Item& item) {
    if (!Enabled()) {
        item.routine(item);
        return;
    }
    bool full;
    {
        std::scoped_lock lock{batch.mutex};
        if (batch.items.capacity() == 0) {
            batch.items.reserve(BatchItemLimit);
        }
        batch.items.push_back(item);
        batched_items.fetch_add(1, std::memory_order_seq_cst);
        batch.bytes += item.byte_count;
        full = batch.bytes >= BatchByteLimit || batch.items.size() >= BatchItemLimit;
    }
    if (full) {
        FlushBatch();
    }
}

void FlushBatch() {
    // With nothing batched anywhere this thread's batch is empty too: its
    // own items stay counted until someone takes them.
    if (batched_items.load(std::memory_order_seq_cst) == 0) {
        return;
    }
    std::shared_ptr<const std::vector<Item>> items;
    {
        std::scoped_lock lock{batch.mutex};
        if (batch.items.empty()) {
            return;
        }
        batched_items.fetch_sub(batch.items.size(), std::memory_order_relaxed);
        items = std::make_shared<const std::vector<Item>>(std::move(batch.items));
        batch.items = {};
        batch.items.reserve(BatchItemLimit);
        batch.bytes = 0;
    }
    Async([items] { RunItems(*items); });
}

void AfterCopies(std::function<void()> fn) {
    FlushBatch();
    GetPool().AfterCopies(std::move(fn));
}

void WaitAsync() {
    Pool& pool = GetPool();
    RunItems(TakeAllBatches());
    pool.WaitAll();
}

void Detail::ParallelFor(u64 count, void (*call)(const void*, u64), const void* body) {
    if (count < 2 || in_copy_thread || !Enabled()) {
        for (u64 i = 0; i < count; ++i) {
            call(body, i);
        }
        return;
    }
    GetPool().ParallelFor(count, call, body);
}

} // namespace ZarnCopy
