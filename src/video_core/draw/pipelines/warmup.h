// Bringing the disk cache's pipelines back at start-up: the small pool both
// warm-up modes build pipelines on, and the state of the background mode,
// whose reader, pool and GPU command thread hand work to each other through
// two locked inboxes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <tsl/robin_map.h>

#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/draw/pipelines/cache.h"

namespace Vulkan {

// Pool sizes for a hardware thread count: the synchronous parallel pool,
// and the background pool, which leaves a thread more to the game.
[[nodiscard]] u32 SyncWarmupThreads(u32 hardware_threads);
[[nodiscard]] u32 BackgroundWarmupThreads(u32 hardware_threads);
// The ZARN_PARALLEL_WARMUP value asks for a parallel warm-up: set and not
// empty or beginning with '0'.
[[nodiscard]] bool ParallelWarmupRequested(const char* value);

// Tasks return true when they did their work; false or an exception counts
// as failed. Destruction drops queued tasks and joins the workers.
class PipelineCache::WarmupPool {
  public:
    using Task = Common::UniqueFunction<bool>;
    using Progress = std::function<void()>;

    // Named workers are "ZaRn:ShaderWarmup" below normal priority.
    WarmupPool(u32 threads, bool named);
    ~WarmupPool();
    WarmupPool(const WarmupPool&) = delete;
    WarmupPool& operator=(const WarmupPool&) = delete;

    void Push(Task&& task);
    // All of them under one hold of the queue's lock, which a worker may be
    // holding while descheduled; `tasks` is left empty, its storage kept.
    void PushAll(std::vector<Task>& tasks);
    // Until nothing is queued or running, calling progress about every 50 ms.
    void Wait(const Progress& progress);
    // Drops the queued tasks and waits for the running ones; the threads stay.
    void Drain();
    [[nodiscard]] bool Idle();
    [[nodiscard]] u32 ThreadCount() const { return static_cast<u32>(workers.size()); }

    std::atomic<u32> completed{0};
    std::atomic<u32> failed{0};

  private:
    void Run(bool named);

    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable idle_cv;
    std::deque<Task> queue;
    std::vector<std::thread> workers;
    u32 running = 0;
    bool stop = false;
};

// Pushed on pool threads, taken on the GPU command thread, which must not
// wait for them. The taker never frees what a pusher allocated: a free goes
// back to the allocating thread's heap, whose lock that thread's pipeline
// builds hold most of the time. So items live in two vectors that keep their
// storage: pushers append to one, and the taker, having used up the other,
// swaps them under the mutex and takes from the swapped-out one without it
// (only the taker touches that one). A pusher holding the mutex may be
// stalled in the allocator growing its vector: the taker then takes what it
// already has and finds the rest at its next call.
template <typename T> class WarmupInbox {
  public:
    void Push(T&& item) {
        std::scoped_lock lock{mutex};
        pushed.push_back(std::move(item));
    }
    // Up to n items, oldest first, moved into `out` (emptied first, its
    // storage kept). One thread takes.
    void Take(std::size_t n, std::vector<T>& out) {
        out.clear();
        while (out.size() < n) {
            if (head == taking.size()) {
                // Moved-from items own nothing: clearing frees nothing.
                taking.clear();
                head = 0;
                std::unique_lock lock{mutex, std::try_to_lock};
                if (!lock.owns_lock() || pushed.empty()) {
                    break;
                }
                taking.swap(pushed);
            }
            const std::size_t count = std::min(n - out.size(), taking.size() - head);
            const auto first = taking.begin() + static_cast<std::ptrdiff_t>(head);
            out.insert(out.end(), std::make_move_iterator(first),
                       std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
            head += count;
        }
    }
    [[nodiscard]] std::vector<T> Take(std::size_t n) {
        std::vector<T> out;
        Take(n, out);
        return out;
    }
    // Asked by the taker. A busy mutex is a pusher adding an item.
    [[nodiscard]] bool Empty() {
        if (head != taking.size()) {
            return false;
        }
        std::unique_lock lock{mutex, std::try_to_lock};
        return lock.owns_lock() && pushed.empty();
    }

  private:
    std::mutex mutex;
    std::vector<T> pushed;
    // The taker's own.
    std::vector<T> taking;
    std::size_t head = 0;
};

// What a pool thread builds a pipeline from: copies of the stages' Infos,
// since the GPU command thread goes on using the programs' own, which the
// built pipeline is then pointed at.
struct PipelineCache::WarmGraphicsBuild {
    WarmGraphicsBuild(const GraphicsPipelineKey& key,
                      const std::array<const Shader::Info*, NumLogicalStages>& infos,
                      const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos,
                      const std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                      const std::array<vk::ShaderModule, NumLogicalStages>& modules,
                      const std::array<ImageBindingCounts, NumLogicalStages>& image_counts,
                      const GraphicsPipeline::SerializationSupport& support);
    // An empty record for Refill.
    WarmGraphicsBuild() = default;
    // The same into a record built before, copying the Infos into the
    // storage of its earlier copies, else of spare ones, else of new ones.
    void Refill(const GraphicsPipelineKey& key,
                const std::array<const Shader::Info*, NumLogicalStages>& infos,
                const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos,
                const std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                const std::array<vk::ShaderModule, NumLogicalStages>& modules,
                const std::array<ImageBindingCounts, NumLogicalStages>& image_counts,
                const GraphicsPipeline::SerializationSupport& support,
                std::vector<std::unique_ptr<Shader::Info>>& spare_infos);

    GraphicsPipelineKey key;
    std::array<std::unique_ptr<Shader::Info>, NumLogicalStages> info_copies{};
    std::array<const Shader::Info*, NumLogicalStages> cache_infos{};
    std::array<Shader::RuntimeInfo, NumLogicalStages> runtime_infos{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    std::array<vk::ShaderModule, NumLogicalStages> modules{};
    std::array<ImageBindingCounts, NumLogicalStages> image_counts{};
    GraphicsPipeline::SerializationSupport support;
};

struct PipelineCache::WarmComputeBuild {
    WarmComputeBuild(ComputePipelineKey key, const Shader::Info& info, vk::ShaderModule module,
                     const ImageBindingCounts& image_counts);

    ComputePipelineKey key;
    Shader::Info info_copy;
    const Shader::Info* cache_info;
    vk::ShaderModule module;
    ImageBindingCounts image_counts;
};

// One stored shader permutation, loaded once however many records use it.
// Owns its program until merging hands it to the programs map, and its
// module unless a program took it.
struct PipelineCache::WarmStage {
    WarmStage(vk::Device device, Shader::SwStage stage);
    ~WarmStage();
    WarmStage(const WarmStage&) = delete;
    WarmStage& operator=(const WarmStage&) = delete;

    vk::Device device;
    Shader::SwStage stage;
    std::unique_ptr<Program> program;
    Shader::StageSpecialization spec;
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    u64 permutation = 0;
    vk::ShaderModule module{};
    bool settled = false;
    bool handed_over = false;
    // The merge result: the program holding the permutation and its module.
    Program* result_program = nullptr;
    vk::ShaderModule result_module{};
};

// What a synchronous warm-up made of each stored stage, by its name and
// logical stage: records of one game share a few shaders, and a record
// naming a stage met before takes the result its blobs gave, read, parsed
// and checked once.
struct PipelineCache::SyncWarmStages {
    struct Key {
        u64 hash = 0;
        Shader::SwStage stage{};
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return static_cast<std::size_t>(key.hash ^ (static_cast<u64>(key.stage) << 58));
        }
    };
    // The selection's parts the stage filled; nothing when it was stale.
    struct Loaded {
        const Shader::Info* info = nullptr;
        vk::ShaderModule module{};
        Shader::RuntimeInfo runtime_info{};
        ImageBindingCounts image_counts{};
        std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    };
    tsl::robin_map<Key, std::optional<Loaded>, KeyHash> stages;
};

struct PipelineCache::BackgroundWarmup {
    using Clock = std::chrono::steady_clock;

    struct Entry {
        Clock::time_point read_time{};
        bool compute = false;
        GraphicsPipelineKey key{};
        ComputePipelineKey compute_key{};
        GraphicsPipeline::SerializationSupport support{};
        std::array<std::shared_ptr<WarmStage>, NumLogicalStages> stages{};
    };
    struct Built {
        GraphicsPipelineKey key{};
        ComputePipelineKey compute_key{};
        std::unique_ptr<GraphicsPipeline> graphics;
        std::unique_ptr<ComputePipeline> compute;
        // What it was built from, allocated by the GPU command thread and
        // freed there too: the memory a pool thread frees goes on serving
        // that thread, and the GPU command thread's heap would keep growing,
        // each time under the address-space lock every page fault takes.
        std::shared_ptr<WarmGraphicsBuild> graphics_record;
        std::shared_ptr<WarmComputeBuild> compute_record;
    };

    explicit BackgroundWarmup(u32 threads_);

    tsl::robin_map<u64, std::shared_ptr<WarmStage>> stage_map;
    WarmupInbox<Entry> entries;
    WarmupInbox<Built> built;
    std::atomic<u32> total{0};
    std::atomic<u32> done{0};
    std::atomic<bool> reading{true};
    std::atomic<bool> stop{false};
    std::atomic<u64> reader_wall_ns{0};
    std::atomic<u64> entries_ns{0};
    std::atomic<u64> shader_io_ns{0};
    std::atomic<u64> modules_ns{0};
    std::atomic<u64> read_queue_ns{0};
    std::atomic<u64> build_queue_ns{0};
    std::atomic<u64> builds_ns{0};
    std::atomic<u32> read{0};
    std::atomic<u32> modules{0};
    std::atomic<u32> submitted{0};
    std::atomic<u32> completed{0};
    u64 pump_total_ns = 0;
    u64 pump_max_ns = 0;
    u64 gap_max_ns = 0;
    u32 batches = 0;
    // Batches put off because preparation readers held the program lock.
    u32 lock_busy = 0;
    bool finished = false;
    u32 loaded = 0;
    u32 threads = 0;
    Clock::time_point start{};
    Clock::time_point last_batch{};
    std::optional<Clock::time_point> last_pump;
    Clock::time_point last_progress{};
    // What a pump takes from the inboxes, kept with its storage from call to
    // call so that a pump allocates nothing for it.
    std::vector<Built> built_taken;
    std::vector<Entry> entries_taken;
    // Graphics build records, made when warm-up starts and back from the
    // pool after each build, filled again for the next builds, and Info
    // copies for their stages: a record with its copies is some 20 KB, and
    // allocating them in a batch grew the GPU command thread's heap under
    // the address-space lock, which waits for every thread's page faults and
    // stalled a pump for milliseconds.
    std::vector<std::shared_ptr<WarmGraphicsBuild>> spare_builds;
    std::vector<std::unique_ptr<Shader::Info>> spare_infos;
    // A batch's build tasks, queued together.
    std::vector<WarmupPool::Task> build_tasks;
    // Last: its workers are joined before the inboxes they fill go away.
    std::unique_ptr<WarmupPool> pool;
};

} // namespace Vulkan
