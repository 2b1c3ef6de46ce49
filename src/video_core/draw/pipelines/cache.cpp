/*
 * Finds or builds the Vulkan pipeline for the guest's current register state, on the spot or on
 * background threads. A graphics lookup publishes finished jobs, refreshes the shared selection
 * and its key, then tries the recent entries, the map, and a build or a queued job. A job works on
 * a private record; the command thread moves its result into the maps, so a new pipeline appears
 * at a later lookup. Empty map entries and reported jobs remember failed keys. Teardown ends
 * background work before freeing what it uses.
 */
#include "video_core/draw/pipelines/cache.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sched.h>
#include "common/xxhash.h"

#include "common/stats.h"
#include "common/env.h"
#include "common/log.h"
#include "common/thread.h"
#include "amdgpu/regs.h"
#include "video_core/draw/pipelines/device_profile.h"
#include "video_core/draw/prep.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/serialization.h"
#include "video_core/draw/pipelines/warmup.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/draw/stageb_profile.h"

namespace Vulkan {

// Draws skipped because a shader or pipeline was not ready yet. It is more than a statistic:
// GetGraphicsPipeline compares it before and after a lookup to learn why the lookup returned null.
std::atomic<u32> g_zarn_pending_draws{0};
std::atomic<u32> g_zarn_compiles{0};
// Time of synchronous builds that succeeded. A refused build returns before it is added.
std::atomic<u64> g_zarn_compile_ns{0};
// Time the command thread spends in StartGraphicsJob copying its selection, before the job is
// queued.
std::atomic<u64> g_zarn_snapshot_ns{0};
std::atomic<u64> g_zarn_guest_wait_ns{0};
std::atomic<u64> g_zarn_capture_ns{0};
// Build time summed over the compile workers, refused builds included. Workers overlap, so it can
// exceed the elapsed time.
std::atomic<u64> g_zarn_async_ns{0};
std::atomic<u64> g_zarn_compile_wait_ns{0};
std::atomic<u32> g_zarn_pool_reuses{0};

namespace {

using Clock = std::chrono::steady_clock;

// Per thread and false by default. The capture pool's thread start-up callback sets it, so compile
// workers and the command thread keep false.
thread_local bool on_capture_thread = false;

u64 NanosSince(Clock::time_point start) {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

constexpr u32 VgtShaderStagesEn = 0xA2D5;

// Tests bit 2 of the register: a value of 0x4 gives 1 and counts as tessellated, 0x3 gives 0. Such
// draws are built on the calling thread, see BuildSynchronously.
bool TessellatedDraw(const AmdGpu::Regs& regs) {
    return ((regs[VgtShaderStagesEn] >> 2) & 1) != 0;
}

// Fills pool_sizes, which desc_heap takes in the constructor. pool_sizes must therefore stay
// declared before desc_heap, since members are initialized in declaration order.
std::array<vk::DescriptorPoolSize, 5> HeapSizes() {
    return {{
        {vk::DescriptorType::eUniformBuffer, 512},
        {vk::DescriptorType::eStorageBuffer, 8192},
        {vk::DescriptorType::eSampledImage, 8192},
        {vk::DescriptorType::eStorageImage, 1024},
        {vk::DescriptorType::eSampler, 1024},
    }};
}

} // namespace

// One graphics pipeline built on the compile pool: a private copy of what the
// selection held, so the job reads nothing the command thread may change.
struct PipelineCache::AsyncGraphicsCompilation {
    AsyncJob<std::shared_ptr<AsyncGraphicsCompilation>> job;
    // Set once a failure has been logged. The record then stays in pending_graphics as a marker,
    // so the key is neither logged nor queued again.
    bool reported = false;
    PipelineSelection selection{};
    std::array<ImageBindingCounts, NumLogicalStages> image_counts{};
    // Owns the Infos that selection.infos points to once StartGraphicsJob has replaced the
    // programs' own.
    std::array<std::unique_ptr<Shader::Info>, NumLogicalStages> info_copies{};
    // Backing store for the copies' user_data pointers. The record lives on the heap and is not
    // moved, so these addresses hold for the whole job.
    std::array<std::array<u32, Shader::MaxUserData>, NumLogicalStages> user_data{};
    std::array<Shader::Gcn::FetchShaderSnapshot, NumLogicalStages> fetch_snapshots{};
    // The programs' own Infos, kept aside because the copies die with the record. PublishGraphics
    // hands them to the finished pipeline.
    std::array<const Shader::Info*, NumLogicalStages> cache_infos{};
    GraphicsPipeline::SerializationSupport support{};
    // Written by the worker. The command thread takes it only after the job polls as done.
    std::unique_ptr<GraphicsPipeline> pipeline;
};

void MarkCaptureThread() {
    on_capture_thread = true;
}

bool IsCaptureThread() {
    return on_capture_thread;
}

// Reads the environment once into plain values, so later changes to these variables do not reach a
// cache already built. Some switches count as on when merely set, whatever the value; others need
// a leading '1'.
PipelineCacheOptions ReadPipelineCacheOptions() {
    PipelineCacheOptions options;
    options.force_sync_shaders = std::getenv("ZARN_FORCE_SYNC_SHADERS") != nullptr;
    options.sync_small_targets = Common::EnvBeginsWith("ZARN_SYNC_SMALL_TARGETS", '1');
    options.step_profile = ZarnStats::stageb_profile.set;
    const s64 wait = Common::EnvNumber("ZARN_SHADER_WAIT_MS", 0);
    // Clamped to 0..100 because the budget applies to a 100 ms window: 250 becomes 100, and -5
    // becomes 0, which turns waiting off.
    options.shader_wait_ms = wait > 0 ? static_cast<u32>(std::min<s64>(wait, 100)) : 0;
    options.recompiler = Shader::ReadRecompilerOptions();
    options.dump_shaders = options.recompiler.dump_shaders;
    options.skip_log = std::getenv("ZARN_SKIP_LOG") != nullptr;
    options.disk_cache = Common::EnvFlag("ZARN_PIPELINE_CACHE", true);
    options.parallel_warmup = ParallelWarmupRequested(std::getenv("ZARN_PARALLEL_WARMUP"));
    options.keep_scaled_minmax = Common::EnvBeginsWith("ZARN_A_MINMAX", '1');
    options.motion.all = Common::EnvBeginsWith("ZARN_OBJECT_MOTION_ALL", '1');
    options.motion.log = Common::EnvBeginsWith("ZARN_MOTION_SELECT_LOG", '1');
    // Left empty when the variable is unset, so the device profile decides. Set to "0" or to an
    // empty string it gives false, which forces the fix off.
    if (const char* fix = std::getenv("ZARN_INTERP_INT_FIX")) {
        options.interp_int_fix = fix[0] == '1';
    }
    SetDiskCacheWriters(options.peers);
    return options;
}

// Half the CPUs compile, between 1 and 6, and a second capture thread comes at 8 CPUs. So 1 CPU
// gives 1 and 1, 8 give 4 and 2, and 16 give 6 and 2. A count of 0 is treated as 1.
CompileThreads CompileThreadCounts(u32 cpus) {
    cpus = std::max(cpus, 1u);
    return {std::max(1u, std::min(cpus / 2, 6u)), cpus < 8 ? 1u : 2u};
}

u32 ProcessCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; the
    // hardware thread count then serves.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<u32>(count);
        }
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound.
    return std::max(1u, std::thread::hardware_concurrency());
}

bool SmallTargetsOnly(const AmdGpu::Regs& regs) {
    bool any = false;
    for (u32 i = 0; i < 8; ++i) {
        // Each of the eight targets has its own block of 15 registers, so target 2 starts at
        // 0xA318 + 30.
        const u32 base = 0xA318 + 15 * i;
        // A target counts when its base is nonzero, its 5-bit field at bit 2 of the fifth register
        // is nonzero, and its four bits in the shared mask register are not all clear.
        const bool active = regs[base] != 0 && ((regs[base + 4] >> 2) & 0x1F) != 0 &&
                            ((regs[0xA08E] >> (4 * i)) & 0xF) != 0;
        if (!active) {
            continue;
        }
        any = true;
        // Size is derived from the pitch and slice fields. Pitch 31 gives width 256; slice 1023
        // gives 1024 * 64 / 256 = 256 rows, thus 65536 pixels, which still counts as small. Width
        // is at least 8, so the division cannot be by zero.
        const u64 width = u64{regs[base + 1] & 0x7FF} * 8 + 8;
        const u64 height = ((u64{regs[base + 2] & 0x3FFFFF} + 1) * 64) / width;
        if (width * height > 65536) {
            return false;
        }
    }
    // False with no active target, so a draw without color output is not taken for a small one.
    return any;
}

// The PipelineKeys base is initialized first and reads options_ before it is moved into the
// options member. The members after that read options, not the moved-from parameter.
PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_,
                             const AmdGpu::Regs& regs, u32 page_bits, PipelineCacheOptions options_)
    : PipelineKeys{options_.key_caps ? *options_.key_caps
                                     : PipelineDeviceCaps::FromInstance(instance_),
                   options_.profile ? *options_.profile
                                    : BuildDeviceProfile(DeviceProfileInput::FromInstance(
                                          instance_, page_bits, options_.interp_int_fix)),
                   &instance_},
      instance{instance_}, scheduler{scheduler_}, options{std::move(options_)},
      translator{options.translator != nullptr ? *options.translator : DefaultShaderTranslator()},
      build_caps{options.build_caps ? *options.build_caps
                                    : PipelineBuildCaps::FromInstance(instance)},
      pool_sizes{HeapSizes()}, desc_heap{instance, &scheduler.GetSemaphore(), pool_sizes, 1024} {
    // Without the disk cache, pipelines are created plainly, never through
    // the binary files.
    if (!options.disk_cache) build_caps.pipeline_binary_key.clear();
    motion_options = options.motion;
    build_caps.keep_scaled_minmax = options.keep_scaled_minmax;
    // tsl::robin_map grows once it is half full, which trades memory for short probe sequences in
    // tables searched during draws.
    programs.max_load_factor(0.5f);
    compute_pipelines.max_load_factor(0.5f);
    graphics_pipelines.max_load_factor(0.5f);
    pending_graphics.max_load_factor(0.5f);
    // Kept by address: lookups see the current register values without being told, and the
    // register file must outlive the cache.
    selection.regs = &regs;

    const vk::Device device = instance.GetDevice();
    auto [result, cache] = device.createPipelineCacheUnique({});
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline cache: {}",
               ResultName(result));
    main_cache = std::move(cache);

    const CompileThreads threads =
        CompileThreadCounts(options.cpus != 0 ? options.cpus : ProcessCpuCount());
    // One Vulkan cache per compile thread, indexed by worker number. The vector must be complete
    // before compile_pool is created, because jobs index it without a lock.
    for (u32 i = 0; i < threads.compile; ++i) {
        auto [worker_result, worker] = device.createPipelineCacheUnique({});
        ASSERT_MSG(worker_result == vk::Result::eSuccess,
                   "Failed to create compiler pipeline cache");
        worker_caches.push_back(std::move(worker));
    }
    // The callback runs on each new thread itself, which is what lets MarkCaptureThread set the
    // thread-local flag there.
    capture_pool = std::make_unique<AsyncCompiler>(threads.capture, 8, [](u32 index) {
        const std::string name = fmt::format("zarn:ShaderCapture{}", index);
        Common::SetCurrentThreadName(name.c_str());
        Common::SetCurrentThreadPriority(Common::ThreadPriority::AboveNormal);
        MarkCaptureThread();
    });
    compile_pool = std::make_unique<AsyncCompiler>(threads.compile, 64, [](u32 index) {
        const std::string name = fmt::format("zarn:ShaderCompile{}", index);
        Common::SetCurrentThreadName(name.c_str());
        Common::SetCurrentThreadPriority(Common::ThreadPriority::BelowNormal);
    });
    LOG_INFO(Render_Vulkan,
             "zarn: async graphics compilation ready ({} capture, {} compile workers)",
             threads.capture, threads.compile);
}

// The order matters. Warm-up and compilations end first because their results go into the maps
// cleared below, and pipelines go before the programs whose shader modules and Infos they were
// built from.
PipelineCache::~PipelineCache() {
    StopWarmUp();
    FinishCompilations();
    selection.fetch_data.reset();
    graphics_pipelines.clear();
    compute_pipelines.clear();
    pending_programs.clear();
    // A Program does not destroy its shader modules by itself, so DestroyProgram must run before
    // the map frees it.
    for (auto& [hash, program] : programs) {
        DestroyProgram(*program);
    }
    programs.clear();
    // The rasterizer has stopped stage B before its caches go.
    for (auto& [position, program] : retired_programs) {
        DestroyProgram(*program);
    }
    retired_programs.clear();
    // What can remain here are failed keys, which PublishGraphics keeps on purpose.
    pending_graphics.clear();
    worker_caches.clear();
    capture_pool.reset();
    compile_pool.reset();
}

u32 PipelineCache::CompileThreadCount() const {
    return compile_pool ? compile_pool->ThreadCount() : 0;
}

u32 PipelineCache::CaptureThreadCount() const {
    return capture_pool ? capture_pool->ThreadCount() : 0;
}

// Evaluated anew at each call, because the settings callback may change its answer while running.
// A true result also proves that compile_pool exists, which the asynchronous path of
// GetGraphicsPipelineOnce relies on.
bool PipelineCache::AsyncCompilation() const {
    return !options.force_sync_shaders && compile_pool != nullptr &&
           (!options.async_shaders || options.async_shaders());
}

bool PipelineCache::BuildSynchronously(bool tessellated, bool compute) const {
    return !AsyncCompilation() || tessellated || compute;
}

// Looks up once, then retries up to three times while waiting for compilations helps. One draw may
// need several rounds, since its pipeline can be queued only after its shaders are published.
GraphicsPipeline* PipelineCache::GetGraphicsPipeline(const DrawIndirectParams& params,
                                                     const PreparedDraw* prepared) {
    u32 remembered = g_zarn_pending_draws.load(std::memory_order_relaxed);
    if (GraphicsPipeline* pipeline = GetGraphicsPipelineOnce(params, prepared)) {
        return pipeline;
    }
    for (int retry = 0; retry < 3; ++retry) {
        // An unchanged counter means the lookup failed for a reason waiting cannot cure, such as a
        // refused pipeline. A false WaitPendingCompiles means waiting is off, nothing is pending
        // or the budget ran out.
        if (g_zarn_pending_draws.load(std::memory_order_relaxed) == remembered ||
            !WaitPendingCompiles()) {
            return nullptr;
        }
        // The draw is about to be tried again, so its skip is taken back: 5 before the lookup, 6
        // after the miss, 5 again here. The loop stops at 0 because the counter may have been
        // reset meanwhile, and a plain subtraction would wrap.
        u32 value = g_zarn_pending_draws.load(std::memory_order_relaxed);
        while (value != 0 && !g_zarn_pending_draws.compare_exchange_weak(
                                 value, value - 1, std::memory_order_relaxed)) {
        }
        // Read again so that the next comparison reacts only to a miss counted by the retry below.
        remembered = g_zarn_pending_draws.load(std::memory_order_relaxed);
        if (GraphicsPipeline* pipeline = GetGraphicsPipelineOnce(params, prepared)) {
            return pipeline;
        }
    }
    return nullptr;
}

GraphicsPipeline* PipelineCache::TakePreparedPipeline(const PreparedDraw& slot) {
    GraphicsPipeline* found = FindRecentGraphics(slot.key);
    if (found == nullptr) {
        const auto it = graphics_pipelines.find(slot.key);
        // An empty entry marks a key whose build was refused; it is reported like an unknown key.
        if (it == graphics_pipelines.end() || !it->second) return nullptr;
        found = RememberGraphics(slot.key, it->second.get());
    }
    const u32 stages = std::min(slot.num_stages, PreparedDraw::MaxStages);
    // All stages are checked before any is changed, so a null return leaves every Info as it was.
    for (u32 j = 0; j < stages; ++j) {
        // A program this thread never looked up has no user data to read
        // its resources through.
        if (slot.stages[j].info == nullptr || slot.stages[j].info->user_data == nullptr) {
            return nullptr;
        }
    }
    for (u32 j = 0; j < stages; ++j) {
        const PreparedStage& stage = slot.stages[j];
        // The slot's Info is the program's own, which this thread owns.
        Shader::Info& info = const_cast<Shader::Info&>(*stage.info);
        info.pgm_base = stage.code_address;
        // Words the buffer holds already keep their generation, so that
        // what was derived from them still holds.
        const std::span<const u32> words{stage.flat_data, stage.num_flat_data};
        // An active override forces the rewrite even when the words are equal, because the buffer
        // was not what readers were using. Otherwise equal words skip both the lock and the write.
        if (info.flat_override != nullptr ||
            !std::ranges::equal(info.flattened_ud_buf.Words(), words)) {
            std::unique_lock lock{info.flat_mutex};
            info.flat_override = nullptr;
            info.flattened_ud_buf.assign(words.begin(), words.end());
        }
        info.srt_leaves.clear();
    }
    return found;
}

// One attempt without waiting. Null means refused, not ready or still compiling; only the last two
// raise g_zarn_pending_draws, which is how the caller tells them apart.
GraphicsPipeline* PipelineCache::GetGraphicsPipelineOnce(const DrawIndirectParams& params,
                                                         const PreparedDraw* prepared) {
    const vk::Device device = instance.GetDevice();
    // Done at the first lookup, not in the constructor, so that the workers inherit what start-up
    // has put into the main cache. It must precede the first StartGraphicsJob: Vulkan requires
    // that nobody else uses the destination of a merge.
    if (compile_pool && !worker_caches_seeded) {
        for (const vk::UniquePipelineCache& worker : worker_caches) {
            const vk::Result result = device.mergePipelineCaches(*worker, *main_cache);
            ASSERT_MSG(result == vk::Result::eSuccess, "Failed to seed compiler pipeline cache");
        }
        worker_caches_seeded = true;
    }
    {
        const GfxSplitTimer timer{options.step_profile, SplitPublishPump};
        // Shaders are published before the key is refreshed, so a stage finished since the last
        // draw is found in this lookup.
        PublishShaders(false);
        PublishGraphics(false);
        PumpWarmUp();
        if (options.peers.pump_warm_up) {
            options.peers.pump_warm_up();
        }
    }
    // Cleared first, so that afterwards it names a slot only if this very draw was served from it.
    last_prepared_draw = nullptr;
    if (prepared != nullptr && options.peers.try_prepared_pipeline) {
        if (GraphicsPipeline* pipeline = options.peers.try_prepared_pipeline(*prepared)) {
            last_prepared_draw = prepared;
            return pipeline;
        }
    }

    selection.indirect_params = params;
    if (!RefreshGraphicsKey(selection)) {
        // Only a stage that was not ready counts as pending. Other reasons for having no key leave
        // the counter alone, and the caller then gives up without waiting.
        if (selection.stage_skipped) {
            g_zarn_pending_draws.fetch_add(1, std::memory_order_relaxed);
        }
        return nullptr;
    }
    if (GraphicsPipeline* recent = FindRecentGraphics(selection.key)) {
        return recent;
    }
    const AmdGpu::Regs& regs = *selection.regs;
    // Tessellated draws, and small-target draws when the option asks for it, are built here at
    // once; the command thread stalls for the build instead of skipping the draw.
    const bool sync = BuildSynchronously(TessellatedDraw(regs), false) ||
                      (options.sync_small_targets && SmallTargetsOnly(regs));
    if (sync) {
        // The entry is made before the build. If the key exists, its pipeline is returned, or null
        // when an earlier build was refused.
        auto [it, inserted] = graphics_pipelines.try_emplace(selection.key);
        if (inserted) {
            const Clock::time_point start = Clock::now();
            const u64 hash = selection.key.Hash();
            LOG_INFO(Render_Vulkan, "Compiling graphics pipeline {:#x}", hash);
            GraphicsPipeline::SerializationSupport support{};
            // A build the guest state refuses keeps its empty entry: the key's
            // later draws are skipped without another attempt.
            it.value() = BuildGraphicsPipeline(selection, *main_cache, support, stage_image_counts);
            if (!it->second) {
                return nullptr;
            }
            if (options.peers.register_graphics_pipeline) {
                options.peers.register_graphics_pipeline(selection.key, hash, support);
            }
            selection.fetch_data.reset();
            g_zarn_compile_ns.fetch_add(NanosSince(start), std::memory_order_relaxed);
            g_zarn_compiles.fetch_add(1, std::memory_order_relaxed);
        }
        return RememberGraphics(it->second.get());
    }

    // An entry here may be empty after a refusal; the draw is then skipped without being counted
    // as pending.
    if (const auto it = graphics_pipelines.find(selection.key); it != graphics_pipelines.end()) {
        return RememberGraphics(it->second.get());
    }
    // With a full pool nothing is queued and nothing is recorded, so the next draw with this key
    // simply tries again. The draw is counted below in either case.
    if (!pending_graphics.contains(selection.key) && compile_pool->HasCapacity()) {
        StartGraphicsJob();
    }
    g_zarn_pending_draws.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

// Scans the few entries linearly, comparing the first stage hash before the whole key, so a
// repeated key needs no hashing. Slots not filled yet have a null pipeline and are passed over.
GraphicsPipeline* PipelineCache::FindRecentGraphics(const GraphicsPipelineKey& key) {
    // Keys of other pipelines part at their first stage hash, mostly.
    for (const RecentGraphics& recent : recent_graphics) {
        if (recent.pipeline != nullptr && recent.key.stage_hashes[0] == key.stage_hashes[0] &&
            recent.key == key) {
            return recent.pipeline;
        }
    }
    return nullptr;
}

GraphicsPipeline* PipelineCache::RememberGraphics(GraphicsPipeline* pipeline) {
    return RememberGraphics(selection.key, pipeline);
}

GraphicsPipeline* PipelineCache::RememberGraphics(const GraphicsPipelineKey& key,
                                                  GraphicsPipeline* pipeline) {
    // Null is not stored, since a null pipeline marks a free slot. The search prevents a pipeline
    // already listed from taking a second slot and pushing out another.
    if (pipeline != nullptr && FindRecentGraphics(key) != pipeline) {
        recent_graphics[next_recent_graphics] = {key, pipeline};
        // Wraps from 7 to 0, so the oldest entry is replaced next.
        next_recent_graphics = (next_recent_graphics + 1) % NumRecentGraphics;
    }
    return pipeline;
}

// Snapshots the selection into a record and queues its build. False when the pool does not take
// the job; the record is then dropped and the key stays unmarked, so a later draw can retry.
bool PipelineCache::StartGraphicsJob() {
    const Clock::time_point start = Clock::now();
    auto record = std::make_shared<AsyncGraphicsCompilation>();
    record->selection = selection;
    // The copy shader's code stays with the record, not the selection.
    auto& gs =
        record->selection.runtime_infos[static_cast<std::size_t>(Shader::SwStage::Geometry)].hw.gs;
    // The copied pointer still refers to the cache's own selection, which the next draw may
    // overwrite. It is pointed at the record's copy of the code instead.
    if (gs.copy_shader_code != nullptr) {
        gs.copy_shader_code = record->selection.copy_shader_code.data();
    }
    record->image_counts = stage_image_counts;
    for (std::size_t stage = 0; stage < NumLogicalStages; ++stage) {
        const Shader::Info* info = selection.infos[stage];
        record->cache_infos[stage] = info;
        if (info == nullptr) {
            continue;
        }
        auto copy = std::make_unique<Shader::Info>(*info);
        const std::span<const u32> user_data = info->UserDataInForce();
        // At most MaxUserData words are copied. The array started zeroed, so a shorter source
        // leaves zeros behind it, and the copy can claim the full length below.
        std::copy_n(user_data.begin(), std::min<std::size_t>(user_data.size(), Shader::MaxUserData),
                    record->user_data[stage].begin());
        copy->user_data = record->user_data[stage].data();
        copy->user_data_dwords = Shader::MaxUserData;
        // Taken on the command thread and after the user data pointer was redirected, so the
        // capture reads through the record's own words.
        record->fetch_snapshots[stage].Capture(*copy);
        record->selection.infos[stage] = copy.get();
        record->info_copies[stage] = std::move(copy);
    }
    g_zarn_snapshot_ns.fetch_add(NanosSince(start), std::memory_order_relaxed);

    AsyncGraphicsCompilation* const raw = record.get();
    // The captured shared pointer keeps the record alive while the job is queued or running, even
    // if the map entry goes. The worker must touch only the record and state that stays fixed
    // during the job.
    const auto work = [this, raw, record]() -> std::shared_ptr<AsyncGraphicsCompilation> {
        const Clock::time_point job_start = Clock::now();
        const Shader::Gcn::ScopedFetchShaderSnapshot fetch{
            raw->fetch_snapshots[static_cast<std::size_t>(Shader::SwStage::Vertex)]};
        // Each worker uses its own cache, so concurrent builds do not contend for one.
        const vk::PipelineCache cache = *worker_caches[AsyncCompiler::WorkerIndex()];
        std::string refusal;
        raw->pipeline =
            BuildGraphicsPipeline(raw->selection, cache, raw->support, raw->image_counts, &refusal);
        g_zarn_async_ns.fetch_add(NanosSince(job_start), std::memory_order_relaxed);
        // A refusal becomes a failed job by throwing, which carries the reason to the command
        // thread through the job's error text.
        if (!raw->pipeline) {
            throw std::runtime_error{refusal}; // logged once, at publication
        }
        return record;
    };
    if (!record->job.Start(*compile_pool, work, false)) {
        return false;
    }
    // Entered only after a successful start; an entry without a running job would block the key
    // for good.
    pending_graphics.emplace(selection.key, std::move(record));
    return true;
}

// Serves both the command thread and the compile workers, so it works from its arguments and does
// not read the cache's current selection. Passing `refusal` also moves the logging to the caller,
// as the worker path does.
std::unique_ptr<GraphicsPipeline> PipelineCache::BuildGraphicsPipeline(
    const PipelineSelection& from, vk::PipelineCache cache,
    GraphicsPipeline::SerializationSupport& support,
    const std::array<ImageBindingCounts, NumLogicalStages>& image_counts, std::string* refusal) {
    std::array<const Shader::Info*, NumLogicalStages> infos{};
    std::array<Shader::RuntimeInfo, NumLogicalStages> runtime_infos{};
    std::array<vk::ShaderModule, NumLogicalStages> modules{};
    for (std::size_t i = 0; i < NumLogicalStages; ++i) {
        infos[i] = from.infos[i];
        runtime_infos[i] = from.runtime_infos[i];
        modules[i] = from.modules[i];
    }
    // Checks the limits before any Vulkan object is made. The constructor may still find a reason
    // of its own, which arrives as PipelineRefused and ends the same way; other exceptions pass
    // through.
    if (const std::optional<std::string> reason = GraphicsPipeline::Refuses(
            build_caps, from.key, infos, runtime_infos, from.fetch_data, image_counts)) {
        if (refusal != nullptr) {
            *refusal = *reason;
        } else {
            LOG_ERROR(Render_Vulkan, "zarn: graphics pipeline {:#x} skipped: {}", from.key.Hash(),
                      *reason);
        }
        return nullptr;
    }
    try {
        return std::make_unique<GraphicsPipeline>(
            instance, scheduler, desc_heap, profile, build_caps, from.key, cache, infos,
            runtime_infos, from.fetch_data, modules, image_counts, support, false);
    } catch (const PipelineRefused& e) {
        if (refusal != nullptr) {
            *refusal = e.what();
        } else {
            LOG_ERROR(Render_Vulkan, "zarn: graphics pipeline {:#x} skipped: {}", from.key.Hash(),
                      e.what());
        }
        return nullptr;
    }
}

// Compute pipelines are built on the calling thread, so there is no pending state for them: null
// means no key or a refused pipeline.
ComputePipeline* PipelineCache::GetComputePipeline() {
    PublishShaders(false);
    PublishGraphics(false);
    PumpWarmUp();
    if (options.peers.pump_warm_up) {
        options.peers.pump_warm_up();
    }
    if (!RefreshComputeKey()) {
        return nullptr;
    }
    const ComputePipelineKey key = selection.compute_key;
    const u64 key_value = key.value;
    auto [it, inserted] = compute_pipelines.try_emplace(key);
    if (inserted) {
        const Clock::time_point start = Clock::now();
        LOG_INFO(Render_Vulkan, "Compiling compute pipeline {:#x}", key_value);
        // The selection holds the compute stage in slot 0, while image counts are kept by logical
        // stage, where compute is entry 5.
        const Shader::Info& info = *selection.infos[0];
        if (const std::optional<std::string> reason =
                StageLimitsExceeded(build_caps, info, stage_image_counts[5])) {
            LOG_ERROR(Render_Vulkan, "zarn: compute pipeline {:#x} skipped: {}", key_value,
                      *reason);
            return nullptr; // the empty entry skips the key's later dispatches
        }
        ComputePipeline::SerializationSupport support{};
        try {
            // robin_map gives const access through the iterator's arrow, so the value is replaced
            // through value(). The entry already exists, so a throwing constructor leaves it empty
            // and the key is not attempted again.
            it.value() = std::make_unique<ComputePipeline>(
                instance, scheduler, desc_heap, profile, build_caps, *main_cache, key, info,
                stage_image_counts[5], selection.modules[0], support, false);
        } catch (const PipelineRefused& e) {
            LOG_ERROR(Render_Vulkan, "zarn: compute pipeline {:#x} skipped: {}", key_value,
                      e.what());
            return nullptr;
        }
        if (options.peers.register_compute_pipeline) {
            options.peers.register_compute_pipeline(key);
        }
        g_zarn_compile_ns.fetch_add(NanosSince(start), std::memory_order_relaxed);
        g_zarn_compiles.fetch_add(1, std::memory_order_relaxed);
    }
    return it->second.get();
}

// Blocks the command thread until pending jobs end or the window's budget is used up. True only
// when everything waited for finished in time; finished work is published either way once waiting
// has begun.
bool PipelineCache::WaitPendingCompiles() {
    const u32 budget_ms = options.shader_wait_ms;
    // The static initializer runs once per process, so the notice is printed at most once and
    // shows the budget of the first cache that gets here.
    static const bool announced = [budget_ms] {
        if (budget_ms != 0) {
            std::printf(
                "Pipeline cache: draws wait for compiling shaders, up to %u ms per 100 ms\n",
                budget_ms);
        }
        return true;
    }();
    (void)announced;
    if (budget_ms == 0 || !compile_pool || (pending_programs.empty() && pending_graphics.empty())) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    // The window starts at the first wait made more than 100 ms after the previous start, not on a
    // fixed beat.
    if (now - wait_window.start > std::chrono::milliseconds{100}) {
        wait_window.start = now;
        wait_window.waited_ns = 0;
    }
    const u64 budget_ns = u64{budget_ms} * 1'000'000;
    if (wait_window.waited_ns >= budget_ns) {
        return false;
    }
    // All jobs share one deadline. With a budget of 20 ms and 15 ms already spent in this window,
    // 5 ms remain for all of them together.
    const Clock::time_point deadline =
        now + std::chrono::nanoseconds{budget_ns - wait_window.waited_ns};
    bool all_done = true;
    for (Program* program : pending_programs) {
        if (program->pending_job && !program->pending_job->job.WaitUntil(deadline)) {
            all_done = false;
            break;
        }
    }
    // Pipelines are waited for only when every shader made it; after a timeout no time would be
    // left for them.
    if (all_done) {
        for (auto& [key, record] : pending_graphics) {
            // A reported record failed earlier and has nothing left to wait for.
            if (!record->reported && !record->job.WaitUntil(deadline)) {
                all_done = false;
                break;
            }
        }
    }
    wait_window.waited_ns += NanosSince(now);
    // Published even after a timeout, so that the jobs that did finish are available to the next
    // lookup.
    PublishShaders(false);
    PublishGraphics(false);
    return all_done;
}

// Fills the gap with the last element, so the list's order is not kept. A program that is not
// listed changes nothing.
void PipelineCache::ErasePending(Program* program) {
    const auto it = std::find(pending_programs.begin(), pending_programs.end(), program);
    if (it != pending_programs.end()) {
        *it = pending_programs.back();
        pending_programs.pop_back();
    }
}

// Moves finished shader jobs into their programs. With `wait` it blocks for each job, otherwise
// running ones stay listed. Removing an entry puts the last one in its place, so the index
// advances only past entries that stay.
void PipelineCache::PublishShaders(bool wait) {
    for (std::size_t i = 0; i < pending_programs.size();) {
        Program& program = *pending_programs[i];
        // A copy of the pointer: the record is still read after program.pending_job is reset
        // below.
        const std::shared_ptr<AsyncShaderCompilation> record = program.pending_job;
        if (!record) {
            pending_programs[i] = pending_programs.back();
            pending_programs.pop_back();
            continue;
        }
        if (wait) {
            record->job.Wait();
        }
        const std::optional<std::shared_ptr<AsyncShaderCompilation>> done = record->job.Poll();
        if (!done && !record->job.Failed()) {
            ++i;
            continue;
        }
        // Read now because the record's Info may be moved into the program below.
        const u64 hash = record->info.pgm_hash;
        if (done) {
            const vk::Device device = instance.GetDevice();
            SetObjectName(device, record->module, "{}",
                          ShaderName(record->info.stage, hash, record->permutation));
            if (options.peers.register_shader_binary) {
                options.peers.register_shader_binary(record->spirv, hash, record->permutation);
            }
            // Taken exclusively because draw-preparation workers read the program's modules and
            // published Info under the shared lock.
            std::unique_lock lock{program_lock};
            // Only the first module brings the Info. Later permutations leave it in place, since
            // specializations and pipelines hold pointers to it.
            if (program.modules.empty()) {
                program.info = std::move(record->info);
                // The pointer belonged to the job's data. Until a lookup on the command thread
                // sets it again, TakePreparedPipeline rejects slots that use this program.
                program.info.user_data = nullptr;
                program.info.user_data_dwords = 0;
                // A separate copy for the workers, who must not read the live Info while the
                // command thread changes it. Its flattened words are dropped because they belong
                // to one draw.
                program.published_info = std::make_unique<Shader::Info>(program.info);
                program.published_info->flattened_ud_buf.clear();
            }
            // Redirected from the record's Info, which goes away with the record, before the
            // specialization is stored.
            record->spec.info = &program.info;
            const u64 permutation_hash = PermutationHash(hash, record->permutation);
            // Must come before AddPermut, which takes the specialization by move.
            if (options.peers.register_shader_meta) {
                options.peers.register_shader_meta(program.info, record->spec, permutation_hash,
                                                   record->permutation,
                                                   SpirvDigest::Of(record->spirv));
            }
            program.AddPermut(record->module, std::move(record->spec));
            record->module = vk::ShaderModule{};
            program.pending_job.reset();
        } else {
            // If the first compilation fails there is no Info to serve anyone, so the whole
            // program is marked failed. A later failure rules out just that specialization, and
            // the other permutations keep working.
            if (record->first) {
                program.failed = true;
            } else {
                program.failed_permutations.push_back(std::move(record->spec));
            }
            program.pending_job.reset();
            LOG_ERROR(Render_Vulkan, "zarn: shader {:#x}/{} compilation failed: {}", hash,
                      record->permutation, record->job.Error());
        }
        pending_programs[i] = pending_programs.back();
        pending_programs.pop_back();
    }
}

// Moves finished pipelines into the map. A failed job is logged once and stays as a marker; a
// running one is left for a later call unless `wait` is set.
void PipelineCache::PublishGraphics(bool wait) {
    for (auto it = pending_graphics.begin(); it != pending_graphics.end();) {
        // Holds the record beyond the erase below, which drops the map's reference.
        const std::shared_ptr<AsyncGraphicsCompilation> record = it->second;
        if (record->reported) {
            ++it;
            continue;
        }
        if (wait) {
            record->job.Wait();
        }
        const std::optional<std::shared_ptr<AsyncGraphicsCompilation>> done = record->job.Poll();
        if (done) {
            // The pipeline was built against the record's Info copies. It must be switched to the
            // programs' Infos before the record is released, or it would keep pointers to freed
            // memory.
            record->pipeline->SetStages(record->cache_infos);
            const u64 hash = it->first.Hash();
            if (options.peers.register_graphics_pipeline) {
                options.peers.register_graphics_pipeline(it->first, hash, record->support);
            }
            // If the key has gained an entry meanwhile, that one stays, so pointers already handed
            // out or remembered remain valid, and the new pipeline dies with its record.
            graphics_pipelines.try_emplace(it->first, std::move(record->pipeline));
            // erase returns the iterator to continue from; advancing it as well would skip an
            // entry.
            it = pending_graphics.erase(it);
            continue;
        }
        if (record->job.Failed()) {
            // The key stays pending: it is never submitted again.
            LOG_ERROR(Render_Vulkan, "zarn: pipeline {:#x} compilation failed: {}",
                      it->first.Hash(), record->job.Error());
            record->reported = true;
        }
        ++it;
    }
}

// Stops both pools, then publishes with waiting, so that each finished result reaches the maps
// before the worker caches are merged.
void PipelineCache::FinishCompilations() {
    if (!compile_pool) {
        return;
    }
    capture_pool->Stop();
    compile_pool->Stop();
    PublishShaders(true);
    PublishGraphics(true);
    // Vulkan does not accept a merge with no sources, hence the check. A failed merge is only
    // logged: the built pipelines are unaffected, and just the cached compile data is missing from
    // the main cache.
    if (!worker_caches.empty()) {
        std::vector<vk::PipelineCache> sources;
        for (const vk::UniquePipelineCache& worker : worker_caches) {
            sources.push_back(*worker);
        }
        const vk::Result result = instance.GetDevice().mergePipelineCaches(*main_cache, sources);
        if (result != vk::Result::eSuccess) {
            LOG_ERROR(Render_Vulkan, "zarn: compiler cache merge failed: {}", ResultName(result));
        }
    }
}

std::span<const u32> PipelineCache::ComputeRegisters() const {
    return options.peers.compute_registers ? options.peers.compute_registers()
                                           : std::span<const u32>{};
}

// Prints why a stage held up a draw. Selections of the preparation workers are told apart by
// address and ignored, and output ends after 300 lines per process so that a stuck shader cannot
// flood it.
void PipelineCache::OnStageNotReady(const PipelineSelection& sel, Shader::SwStage sw,
                                    u64 shader_hash) {
    static std::atomic<u32> printed{0};
    if (!options.skip_log || &sel != &selection || printed.load(std::memory_order_relaxed) >= 300) {
        return;
    }
    printed.fetch_add(1, std::memory_order_relaxed);
    // Shared is enough, as the program is only read. It must be held until the print is done,
    // since the fields are read there; -1 stands for an unknown program.
    std::shared_lock lock{program_lock};
    const Program* program = FindProgram(shader_hash);
    std::printf("fhmox: draw skipped: stage %u shader %#llx, known %d, failed %d, pending %d, "
                "modules %zu, async %d\n",
                static_cast<u32>(sw), static_cast<unsigned long long>(shader_hash),
                program != nullptr ? 1 : -1, program != nullptr ? int{program->failed} : -1,
                program != nullptr ? int{program->pending_job != nullptr} : 0,
                program != nullptr ? program->modules.size() : 0, int{AsyncCompilation()});
    std::fflush(stdout);
}

void PipelineCache::ReportCompilerStats() {
    if (!compile_pool) {
        return;
    }
    const std::size_t capture_queue = capture_pool->QueuedTasks();
    const std::size_t compile_queue = compile_pool->QueuedTasks();
    // The waits are turned from nanoseconds into milliseconds for printing: 2500000 becomes 2.5.
    const double capture_wait = static_cast<double>(capture_pool->TakeQueueWait()) / 1e6;
    const double compile_wait = static_cast<double>(compile_pool->TakeQueueWait()) / 1e6;
    // The exchange resets the reuse count as it is read, so each report shows the reuses since the
    // one before.
    std::printf("Compiler stats: capture queue %zu, compile queue %zu; queue waits: capture %.1f "
                "ms, compile %.1f ms; pools retained %zu, reused %u\n",
                capture_queue, compile_queue, capture_wait, compile_wait, compiler_pool.Retained(),
                g_zarn_pool_reuses.exchange(0, std::memory_order_relaxed));
}

} // namespace Vulkan
