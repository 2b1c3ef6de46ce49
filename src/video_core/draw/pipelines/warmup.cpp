// Start-up modes of the disk cache and the synchronous warm-up: every
// pipeline record read before the game's first frame, its pipelines built
// on the presenter's thread or on a small pool.
#include "video_core/draw/pipelines/warmup.h"

#include <cstdio>
#include <exception>

#include "common/cache_storage.h"
#include "common/env.h"
#include "common/log.h"
#include "common/thread.h"
#include "video_core/draw/pipelines/binaries.h"

namespace Vulkan {

namespace {

using Clock = std::chrono::steady_clock;

Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

// One thread up to three hardware threads, then all but two, at most six: 4 gives 2, 6 gives 4, 16
// gives 6. Testing for small counts first keeps the unsigned subtraction from wrapping, also for
// the 0 that hardware_concurrency returns when it cannot tell.
u32 SyncWarmupThreads(u32 hardware_threads) {
    return hardware_threads < 4 ? 1 : std::min(hardware_threads - 2, 6u);
}

// Differs from SyncWarmupThreads at exactly four hardware threads, where this gives 1 instead of
// 2; five gives 3 in both.
u32 BackgroundWarmupThreads(u32 hardware_threads) {
    return hardware_threads < 5 ? 1 : std::min(hardware_threads - 2, 6u);
}

// Only the first character decides: "0" and "01" say no, "1" says yes, and so does a word such as
// "off". Null, as for an unset variable, says no.
bool ParallelWarmupRequested(const char* value) {
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

PipelineCache::WarmupPool::WarmupPool(u32 threads, bool named) {
    // At least one worker, since a pool without any would leave Wait looping over a queue nobody
    // empties. The threads start in the constructor body, when every member they touch is
    // initialised.
    for (u32 i = 0; i < std::max(threads, 1u); ++i) {
        workers.emplace_back([this, named] { Run(named); });
    }
}

PipelineCache::WarmupPool::~WarmupPool() {
    {
        // The queue is emptied under the same lock that sets stop, because workers leave only on
        // an empty queue and would otherwise run everything still waiting. Tasks already running
        // finish before the joins return.
        std::scoped_lock lock{mutex};
        queue.clear();
        stop = true;
    }
    work_cv.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void PipelineCache::WarmupPool::Push(Task&& task) {
    {
        std::scoped_lock lock{mutex};
        queue.push_back(std::move(task));
    }
    work_cv.notify_one();
}

void PipelineCache::WarmupPool::PushAll(std::vector<Task>& tasks) {
    if (tasks.empty()) {
        return;
    }
    // Taken before the vector is cleared, as it decides below how many workers to wake.
    const std::size_t count = tasks.size();
    {
        std::scoped_lock lock{mutex};
        for (Task& task : tasks) {
            queue.push_back(std::move(task));
        }
    }
    // Moved-from tasks own nothing.
    tasks.clear();
    if (count == 1) {
        work_cv.notify_one();
    } else {
        work_cv.notify_all();
    }
}

void PipelineCache::WarmupPool::Run(bool named) {
    if (named) {
        Common::SetCurrentThreadName("ZaRn:ShaderWarmup");
        Common::SetCurrentThreadPriority(Common::ThreadPriority::BelowNormal);
    }
    std::unique_lock lock{mutex};
    while (true) {
        work_cv.wait(lock, [this] { return stop || !queue.empty(); });
        // The wait ends on stop or on work, so an empty queue here means stop.
        if (queue.empty()) {
            return;
        }
        Task task = std::move(queue.front());
        queue.pop_front();
        // Raised under the same lock hold that removes the task from the queue, so Wait, Drain and
        // Idle cannot see a moment when it is neither queued nor running.
        ++running;
        lock.unlock();
        bool ok = false;
        // An exception leaving a thread's function would terminate the process. Caught here, it
        // leaves ok false, and the task counts as failed.
        try {
            ok = task();
        } catch (const std::exception& e) {
            LOG_ERROR(Render_Vulkan, "zarn: warm-up pipeline failed: {}", e.what());
        } catch (...) {
            LOG_ERROR(Render_Vulkan, "zarn: warm-up pipeline failed");
        }
        (ok ? completed : failed).fetch_add(1);
        // What the task captured goes before anyone hears it is done.
        task = Task{};
        lock.lock();
        // Lowered only after the result is counted and the task destroyed: once Wait returns,
        // completed and failed cover every task that ran.
        --running;
        idle_cv.notify_all();
    }
}

void PipelineCache::WarmupPool::Wait(const Progress& progress) {
    std::unique_lock lock{mutex};
    while (!queue.empty() || running != 0) {
        // Wakes after each finished task as well as on the timeout; the loop condition then
        // decides whether to go on.
        idle_cv.wait_for(lock, std::chrono::milliseconds{50});
        // progress runs without the lock, so a slow callback does not hold up workers fetching
        // tasks. It is not called at all if the pool was already idle on entry.
        lock.unlock();
        if (progress) {
            progress();
        }
        lock.lock();
    }
}

// Does not set stop, so the pool still accepts tasks afterwards. Dropped tasks count neither as
// completed nor as failed.
void PipelineCache::WarmupPool::Drain() {
    std::unique_lock lock{mutex};
    queue.clear();
    idle_cv.wait(lock, [this] { return running == 0; });
}

bool PipelineCache::WarmupPool::Idle() {
    std::scoped_lock lock{mutex};
    return queue.empty() && running == 0;
}

PipelineCache::WarmGraphicsBuild::WarmGraphicsBuild(
    const GraphicsPipelineKey& key_, const std::array<const Shader::Info*, NumLogicalStages>& infos,
    const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos_,
    const std::optional<Shader::Gcn::FetchShaderData>& fetch_data_,
    const std::array<vk::ShaderModule, NumLogicalStages>& modules_,
    const std::array<ImageBindingCounts, NumLogicalStages>& image_counts_,
    const GraphicsPipeline::SerializationSupport& support_) {
    // With no spares to draw on, Refill allocates a new copy for every stage present.
    std::vector<std::unique_ptr<Shader::Info>> no_spares;
    Refill(key_, infos, runtime_infos_, fetch_data_, modules_, image_counts_, support_, no_spares);
}

void PipelineCache::WarmGraphicsBuild::Refill(
    const GraphicsPipelineKey& key_, const std::array<const Shader::Info*, NumLogicalStages>& infos,
    const std::array<Shader::RuntimeInfo, NumLogicalStages>& runtime_infos_,
    const std::optional<Shader::Gcn::FetchShaderData>& fetch_data_,
    const std::array<vk::ShaderModule, NumLogicalStages>& modules_,
    const std::array<ImageBindingCounts, NumLogicalStages>& image_counts_,
    const GraphicsPipeline::SerializationSupport& support_,
    std::vector<std::unique_ptr<Shader::Info>>& spare_infos) {
    key = key_;
    // Plain pointers, not owned: the Infos must outlive the build, because BuildWarm points the
    // finished pipeline at them.
    cache_infos = infos;
    runtime_infos = runtime_infos_;
    fetch_data = fetch_data_;
    modules = modules_;
    image_counts = image_counts_;
    support = support_;
    for (std::size_t i = 0; i < NumLogicalStages; ++i) {
        // An earlier copy in this slot stays for a later refill; the null in cache_infos marks the
        // stage as absent.
        if (infos[i] == nullptr) {
            continue;
        }
        // A spare is used up only when the slot has no copy of its own.
        if (!info_copies[i] && !spare_infos.empty()) {
            info_copies[i] = std::move(spare_infos.back());
            spare_infos.pop_back();
        }
        if (info_copies[i]) {
            *info_copies[i] = *infos[i];
        } else {
            info_copies[i] = std::make_unique<Shader::Info>(*infos[i]);
        }
    }
}

// Keeps the address of info besides copying it, so the caller must pass one that outlives the
// build, not a temporary.
PipelineCache::WarmComputeBuild::WarmComputeBuild(ComputePipelineKey key_, const Shader::Info& info,
                                                  vk::ShaderModule module_,
                                                  const ImageBindingCounts& image_counts_)
    : key{key_}, info_copy{info}, cache_info{&info}, module{module_}, image_counts{image_counts_} {}

std::unique_ptr<GraphicsPipeline> PipelineCache::BuildWarm(WarmGraphicsBuild& build) {
    std::array<const Shader::Info*, NumLogicalStages> infos{};
    for (std::size_t i = 0; i < NumLogicalStages; ++i) {
        // A refilled record keeps the copies of stages it no longer has.
        infos[i] = build.cache_infos[i] != nullptr ? build.info_copies[i].get() : nullptr;
    }
    // Checked before anything is constructed; a refused key yields null.
    if (const std::optional<std::string> reason =
            GraphicsPipeline::Refuses(build_caps, build.key, infos, build.runtime_infos,
                                      build.fetch_data, build.image_counts)) {
        LOG_WARNING(Render_Vulkan, "Cached graphics pipeline {:#x} refused: {}", build.key.Hash(),
                    *reason);
        return nullptr;
    }
    auto pipeline = std::make_unique<GraphicsPipeline>(
        instance, scheduler, desc_heap, profile, build_caps, build.key, *main_cache, infos,
        build.runtime_infos, build.fetch_data, build.modules, build.image_counts, build.support,
        true);
    // The pipeline was built from the record's copies, which the next Refill overwrites, so it is
    // switched to the cache's own Infos before it is returned.
    pipeline->SetStages(build.cache_infos);
    return pipeline;
}

std::unique_ptr<ComputePipeline> PipelineCache::BuildWarm(WarmComputeBuild& build) {
    if (StageLimitsExceeded(build_caps, build.info_copy, build.image_counts)) {
        return nullptr;
    }
    ComputePipeline::SerializationSupport support{};
    auto pipeline = std::make_unique<ComputePipeline>(
        instance, scheduler, desc_heap, profile, build_caps, *main_cache, build.key,
        build.info_copy, build.image_counts, build.module, support, true);
    // The same switch as for graphics: info_copy goes away with the record.
    pipeline->SetStage(*build.cache_info);
    return pipeline;
}

void PipelineCache::StartOnDemand() {
    (void)CheckCacheProfile();
    Store().FinishPreload();
    std::printf("Pipeline startup: on demand, no bulk warm-up\n");
    std::fflush(stdout);
}

void PipelineCache::SetBackgroundProgress(WarmUpProgress progress) {
    background_progress = std::move(progress);
}

void PipelineCache::WarmUp(const WarmUpProgress& progress) {
    if (!CheckCacheProfile()) {
        return;
    }
    u32 loaded = 0;
    u32 processed = 0;
    // Counted before reading, to give progress a total from the first record on.
    const u32 total = static_cast<u32>(Store().CountBlobs(Storage::BlobType::PipelineKey));
    const Clock::time_point start = Clock::now();
    std::unique_ptr<WarmupPool> pool;
    if (options.parallel_warmup) {
        pool = std::make_unique<WarmupPool>(SyncWarmupThreads(std::thread::hardware_concurrency()),
                                            false);
        warmup_pool = pool.get();
    }
    const u32 threads = pool ? pool->ThreadCount() : 0;
    const auto report = [&] {
        // With a pool, progress follows finished builds; without one, records read, the current
        // one included, so the first of ten reports (1, 10) before it is loaded.
        const u32 done = pool ? pool->completed.load() + pool->failed.load() : processed;
        if (progress) {
            progress(done, std::max(processed, total));
        }
    };
    SyncWarmStages stages;
    // sync_stages and warmup_pool point at objects local to this call, so both are set back to
    // null before those are destroyed.
    sync_stages = &stages;
    Store().ForEachBlob(Storage::BlobType::PipelineKey, [&](std::vector<u8>&& blob) {
        ++processed;
        report();
        loaded += LoadPipelineRecord(std::move(blob)) ? 1 : 0;
    });
    sync_stages = nullptr;
    if (pool) {
        // Nothing may be queued or running when the results are merged and the failures
        // subtracted.
        pool->Wait(report);
        warmup_pool = nullptr;
        MergeWarmupResults(*pool);
        // Builds that failed on the pool are taken off the records accepted while reading: 100
        // processed, 97 accepted and 2 failed leave 95 loaded and 5 reported stale. The min keeps
        // the unsigned count from wrapping.
        loaded -= std::min(loaded, pool->failed.load());
        pool.reset();
    }
    std::printf("Pipeline warm-up: %u of %u pipelines in %.2f s (%u threads)\n", loaded, processed,
                SecondsSince(start), threads);
    LOG_INFO(Render, "Preloaded {} pipelines", loaded);
    ReportPipelineBinaryCache();
    std::fflush(stdout);
    if (loaded < processed) {
        LOG_WARNING(Render, "{} stale pipelines were found. Consider re-generating the cache",
                    processed - loaded);
    }
    Store().FinishPreload();
}

void PipelineCache::MergeWarmupResults(WarmupPool&) {
    std::scoped_lock lock{warmup_results_mutex};
    for (auto& [key, pipeline] : warmup_graphics) {
        // Replaces whatever the key held, including an empty entry.
        graphics_pipelines[key] = std::move(pipeline);
    }
    for (auto& [key, pipeline] : warmup_compute) {
        compute_pipelines[key] = std::move(pipeline);
    }
    last_prepared_draw = nullptr;
    // A build that failed left its empty entry behind.
    for (auto it = graphics_pipelines.begin(); it != graphics_pipelines.end();) {
        // erase returns the following iterator; advancing the erased one would be invalid.
        it = it->second ? std::next(it) : graphics_pipelines.erase(it);
    }
    for (auto it = compute_pipelines.begin(); it != compute_pipelines.end();) {
        it = it->second ? std::next(it) : compute_pipelines.erase(it);
    }
    warmup_graphics.clear();
    warmup_compute.clear();
}

void PipelineCache::StopWarmUp() {
    // Without a background warm-up there is nothing to stop, so repeated calls do nothing.
    if (!background) {
        return;
    }
    // The flag goes up before the drain, and the state is released only once no build is running,
    // since running builds may still use it.
    background->stop.exchange(true);
    background->pool->Drain();
    background.reset();
    if (background_progress) {
        background_progress(0, 0);
    }
}

void PipelineCache::Sync() {
    StopWarmUp();
    FinishCompilations();
    // Closed last, after the background warm-up has stopped and FinishCompilations has returned.
    Store().Close();
}

} // namespace Vulkan
