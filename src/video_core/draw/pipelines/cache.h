// The pipeline cache: turns the guest register state of a draw or dispatch
// into a ready pipeline. It owns the device profile, the descriptor heap, the
// Vulkan pipeline caches, the capture and compile pools, the shader programs
// and the built pipelines. Lookups, publication of background work, waiting
// and teardown run on the GPU command thread only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include <tsl/robin_map.h>

#include "common/serdes.h"
#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "video_core/draw/pipelines/compile_pools.h"
#include "video_core/draw/pipelines/compute_pipeline.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/pipelines/key.h"
#include "video_core/draw/pipelines/program_lock.h"
#include "video_core/draw/pipelines/keys.h"
#include "video_core/draw/pipelines/spirv_digest.h"
#include "video_core/draw/pipelines/startup.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/draw/pipelines/shader_program.h"

namespace AmdGpu {
class Liverpool;
struct Regs;
} // namespace AmdGpu

namespace Vulkan {

class Instance;
class Scheduler;
struct PreparedDraw;
struct PipelineRecord;

// Process-wide statistics, relaxed atomics, read and reset by the frame
// statistics.
extern std::atomic<u32> g_zarn_pending_draws;
extern std::atomic<u32> g_zarn_compiles;
extern std::atomic<u64> g_zarn_compile_ns;
extern std::atomic<u64> g_zarn_snapshot_ns;
extern std::atomic<u64> g_zarn_guest_wait_ns;
extern std::atomic<u64> g_zarn_capture_ns;
extern std::atomic<u64> g_zarn_async_ns;
extern std::atomic<u64> g_zarn_compile_wait_ns;
extern std::atomic<u32> g_zarn_pool_reuses;

// Set on the cache's shader-capture threads: they count as GPU-side threads
// ('C'), so a precise read fault there is served, not waited for.
void MarkCaptureThread();
[[nodiscard]] bool IsCaptureThread();

// The draw path's parts the cache calls through. Each may be empty: the part
// is not there, and the step it serves is left out.
struct PipelineCachePeers {
    // Waits until no posted draw work is pending (the draw pipe).
    std::function<void(u32 reason, u32 line, const char* what)> drain_draw_pipe;
    // Called after the cache's own warm-up pump, before each lookup.
    std::function<void()> pump_warm_up;
    // A pipeline draw preparation found and may be trusted, or null.
    std::function<GraphicsPipeline*(const PreparedDraw&)> try_prepared_pipeline;
    // The disk cache's writers; they store nothing while the store is closed.
    std::function<void(std::span<const u32> spirv, u64 hash, u64 permutation)>
        register_shader_binary;
    std::function<void(const Shader::Info& info, const Shader::StageSpecialization& spec,
                       u64 permutation_hash, u64 permutation, SpirvDigest spirv)>
        register_shader_meta;
    std::function<void(const GraphicsPipelineKey& key, u64 key_hash,
                       const GraphicsPipeline::SerializationSupport& support)>
        register_graphics_pipeline;
    std::function<void(ComputePipelineKey key)> register_compute_pipeline;
    // The current compute queue's registers from COMPUTE_DISPATCH_INITIATOR
    // on; empty: no dispatch can be keyed.
    std::function<std::span<const u32>()> compute_registers;
};

struct PipelineCacheOptions {
    // ZARN_FORCE_SYNC_SHADERS set.
    bool force_sync_shaders = false;
    // ZARN_SYNC_SMALL_TARGETS beginning with '1'.
    bool sync_small_targets = false;
    // ZARN_SHADER_WAIT_MS: waiting per 100 ms window; 0 never waits.
    u32 shader_wait_ms = 0;
    // ZARN_DUMP_SHADERS (the recompiler's switch, handed over from its options).
    bool dump_shaders = false;
    // The recompiler's switches, which every shader of this cache is
    // translated, emitted and stored under.
    Shader::RecompilerOptions recompiler{};
    // ZARN_SKIP_LOG set.
    bool skip_log = false;
    // ZARN_PIPELINE_CACHE (EnvFlag, default on): off, no cache file is read
    // or written, pipeline binaries included.
    bool disk_cache = true;
    // ZARN_INTERP_INT_FIX set: the interpolated-integer fix forced on (a
    // leading '1') or off, over the device profile's driver rule.
    std::optional<bool> interp_int_fix;
    // ZARN_OBJECT_MOTION_ALL and ZARN_MOTION_SELECT_LOG, for the keys' motion
    // selection and the rasterizer's motion draws.
    PipelineKeys::MotionOptions motion{};
    // ZARN_PARALLEL_WARMUP set and not beginning with '0': the synchronous
    // warm-up compiles on a pool of threads.
    bool parallel_warmup = false;
    // ZARN_A_MINMAX beginning with '1': scaled min/max blends are kept, not
    // rewritten.
    bool keep_scaled_minmax = false;
    // ZARN_STAGEB_PROFILE set, whatever its value: a graphics lookup adds the
    // cycles of publishing and warm-up pumping to the stage-A split.
    bool step_profile = false;
    // CPUs the pools are sized for; 0: the process affinity mask.
    u32 cpus = 0;
    // The settings' background-compilation switch, read at every lookup;
    // empty: on.
    std::function<bool()> async_shaders;
    // Null: the recompiler.
    ShaderTranslator* translator = nullptr;
    // Null: the instance's.
    std::optional<Shader::Profile> profile;
    std::optional<PipelineDeviceCaps> key_caps;
    std::optional<PipelineBuildCaps> build_caps;
    PipelineCachePeers peers;
};

[[nodiscard]] PipelineCacheOptions ReadPipelineCacheOptions();

// Compile and capture threads for a CPU count.
struct CompileThreads {
    u32 compile;
    u32 capture;
};
[[nodiscard]] CompileThreads CompileThreadCounts(u32 cpus);
// The bits of the process affinity mask, else the hardware threads (>= 1).
[[nodiscard]] u32 ProcessCpuCount();

// At least one active render target, and every active one at most 65536
// pixels.
[[nodiscard]] bool SmallTargetsOnly(const AmdGpu::Regs& regs);

class PipelineCache : public PipelineStartUp, public PipelineKeys {
  public:
    // regs: the register file draws are keyed from (the command processor's).
    PipelineCache(const Instance& instance, Scheduler& scheduler, const AmdGpu::Regs& regs,
                  u32 page_bits, PipelineCacheOptions options = ReadPipelineCacheOptions());
    ~PipelineCache() override;

    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    class WarmupPool;
    struct WarmStage;
    struct SyncWarmStages;
    struct BackgroundWarmup;
    struct WarmGraphicsBuild;
    struct WarmComputeBuild;

    // Start-up: the profile checked (the store opened, so that what is
    // compiled from now on is recorded), then the stored pipelines brought
    // back on demand, in the background or before returning.
    void StartOnDemand() override;
    bool StartBackgroundWarmUp() override;
    void WarmUp(const WarmUpProgress& progress) override;
    void SetBackgroundProgress(WarmUpProgress progress) override;
    [[nodiscard]] bool KeepsPipelinesOnDisk() const override { return options.disk_cache; }
    // Stops the background warm-up: the reader ends at its next record,
    // queued builds are dropped, running ones awaited. What was not merged
    // yet is never merged.
    void StopWarmUp();
    // StopWarmUp, every compilation finished, the store closed.
    void Sync();
    // GPU command thread, before each lookup: merges what the background
    // warm-up built and hands complete records to its pool, in bounded
    // batches. Returns at once when none runs or it has finished.
    void PumpWarmUp();

    // What the background warm-up has done so far; nothing when none ran.
    struct WarmUpCounts {
        u32 total = 0;
        u32 done = 0;
        u32 loaded = 0;
        u32 read = 0;
        u32 modules = 0;
        u32 submitted = 0;
        u32 completed = 0;
        u32 threads = 0;
        bool finished = false;
    };
    [[nodiscard]] std::optional<WarmUpCounts> BackgroundCounts() const;

    // Null: skip the draw.
    GraphicsPipeline* GetGraphicsPipeline(const DrawIndirectParams& params,
                                          const PreparedDraw* prepared);
    // Null: skip the dispatch.
    ComputePipeline* GetComputePipeline();

    [[nodiscard]] bool AsyncCompilation() const;
    bool WaitPendingCompiles();
    void PublishShaders(bool wait);
    void PublishGraphics(bool wait);
    void FinishCompilations();
    void ReportCompilerStats();

    // The program serving one stage of a selection, or not ready (a null
    // Info). Builds the stage's runtime info into the selection first and
    // advances `bindings` past the stage exactly when it returns a module.
    //
    // On the cache's own selection (GPU command thread only): finds the
    // matching permutation, or compiles it at once, or queues it on the
    // pools and answers not ready.
    //
    // On a draw-preparation worker's selection (`selection.prepared` set;
    // the worker's own thread, several at once): never compiles, never
    // changes the program map and never creates a Program. It holds the
    // program lock shared for the whole lookup, answers from the worker's
    // private copy of the Program's published Info (made on first use),
    // runs the resource-table walk over live memory with every guest read
    // recorded into the worker, compares with every permutation in order,
    // and marks the worker failed (answering not ready) for a shader with
    // no published Info or a specialization no permutation matches; a
    // match is appended to the worker's stage entries. The walk reads
    // memory outside guest mappings as zeros: it does not fault.
    StageProgram GetProgram(PipelineSelection& selection, Shader::HwStage hw, Shader::SwStage sw,
                            const Shader::ShaderParams& params,
                            Shader::Backend::Bindings& bindings) override;
    bool QueueShader(Program& program, Shader::HwStage hw, Shader::SwStage sw,
                     const Shader::ShaderParams& params, Shader::RuntimeInfo runtime_info,
                     Shader::Backend::Bindings bindings, u64 permutation, bool first,
                     std::optional<Shader::StageSpecialization> spec);
    // The module; `digest` gets what the SPIR-V stored for it is.
    vk::ShaderModule CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                   std::span<const u32> code, u64 permutation,
                                   Shader::Backend::Bindings& bindings, SpirvDigest& digest);
    // CompileModule with a failed translation logged: nothing, bindings kept.
    std::optional<vk::ShaderModule> TryCompileModule(Shader::Info& info,
                                                     Shader::RuntimeInfo& runtime_info,
                                                     std::span<const u32> code, u64 permutation,
                                                     Shader::Backend::Bindings& bindings,
                                                     SpirvDigest& digest);
    [[nodiscard]] static std::string GetShaderName(Shader::HwStage stage, u64 hash,
                                                   std::optional<u64> permutation = {});
    void DumpShader(std::span<const u32> words, u64 hash, Shader::HwStage stage, u64 permutation,
                    std::string_view kind) const;

    [[nodiscard]] const PipelineBuildCaps& GetBuildCaps() const { return build_caps; }
    [[nodiscard]] DescriptorHeap& GetDescriptorHeap() { return desc_heap; }
    [[nodiscard]] const PreparedDraw* LastPreparedDraw() const { return last_prepared_draw; }
    // The built pipeline of a trusted slot's key, or null. Its stages then
    // read the user data the slot's walks flattened, as the draw's own
    // lookup would have left them.
    GraphicsPipeline* TakePreparedPipeline(const PreparedDraw& slot);
    [[nodiscard]] u32 CompileThreadCount() const;
    [[nodiscard]] u32 CaptureThreadCount() const;
    // The program of a shader hash, or null; the GPU command thread only.
    [[nodiscard]] const Program* FindProgram(u64 hash) const;

    // Where the draw pipe stands: the position stage A has posted up to and
    // the position stage B has passed. Packets hold plain pointers to their
    // programs' Infos, so a program erased while packets are in flight is
    // kept until stage B has passed the position posted at its erasure.
    // Without positions, erased programs go at once.
    struct PacketPositions {
        std::function<u64()> posted;
        std::function<u64()> passed;
    };
    void SetPacketPositions(PacketPositions positions) { packet_positions = std::move(positions); }
    // The GPU command thread's only way to drop a program it erased from
    // the lookup: freed now when no packet can point at it, else kept.
    void RetireProgram(std::unique_ptr<Program> program);
    // Frees the kept programs stage B has passed; how many stay kept.
    std::size_t ReleaseRetiredPrograms();

    // The disk cache. True only when a stored profile equal to this device's
    // was found; opens the store unless ZARN_PIPELINE_CACHE is off, and
    // clears it when the profile differs.
    bool CheckCacheProfile();
    // One pipeline record read back into programs and a built pipeline;
    // false for a stale record, which leaves no stage in the selection.
    bool LoadPipelineRecord(std::vector<u8>&& blob);
    // A meta record into selection slot `slot`: the permutation `stage_hash`
    // names, of logical stage `stage`.
    bool LoadPipelineStage(Serialization::Archive& archive, std::size_t slot, Shader::SwStage stage,
                           u64 stage_hash);
    // The stored stage `stage_hash` names into selection slot `slot`, read
    // from its blobs, or during a synchronous warm-up as the warm-up's first
    // record naming it left it.
    bool LoadRecordStage(std::size_t slot, Shader::SwStage stage, u64 stage_hash);
    bool LoadGraphicsPipeline(PipelineRecord& record);
    bool LoadComputePipeline(ComputePipelineKey key);
    // The background reader's side of one record, and the GPU command
    // thread's merge of one loaded stage (program lock held exclusively).
    void ReadWarmEntry(BackgroundWarmup& state, std::vector<u8>&& blob);
    bool MergeWarmStage(WarmStage& stage);

  protected:
    std::span<const u32> ComputeRegisters() const override;
    // Dumped once per copy shader as stage vs, permutation 0, kind
    // "copy.bin", with the shader dumps on.
    void OnCopyShader(std::span<const u32> code, u64 hash) override;
    void OnStageNotReady(const PipelineSelection& selection, Shader::SwStage sw,
                         u64 shader_hash) override;
    bool PreparationFailed(const PipelineSelection& selection) const override;

  private:
    struct AsyncGraphicsCompilation;

    GraphicsPipeline* GetGraphicsPipelineOnce(const DrawIndirectParams& params,
                                              const PreparedDraw* prepared);
    bool BuildSynchronously(bool tessellated, bool compute) const;
    bool StartGraphicsJob();
    // The pipeline the own selection's key found, remembered with the key.
    GraphicsPipeline* RememberGraphics(GraphicsPipeline* pipeline);
    GraphicsPipeline* RememberGraphics(const GraphicsPipelineKey& key, GraphicsPipeline* pipeline);
    // Null when the guest state exceeds the device: the reason goes to
    // `refusal`, or to the log without one.
    std::unique_ptr<GraphicsPipeline>
    BuildGraphicsPipeline(const PipelineSelection& from, vk::PipelineCache cache,
                          GraphicsPipeline::SerializationSupport& support,
                          const std::array<ImageBindingCounts, NumLogicalStages>& image_counts,
                          std::string* refusal = nullptr);
    // counts receives the image binding counts of the permutation found.
    StageProgram LookUpProgram(PipelineSelection& selection, Shader::HwStage hw, Shader::SwStage sw,
                               const Shader::ShaderParams& params,
                               Shader::Backend::Bindings& bindings, ImageBindingCounts& counts);
    StageProgram GetProgramForWorker(PipelineSelection& selection, Shader::HwStage hw,
                                     Shader::SwStage sw, const Shader::ShaderParams& params,
                                     Shader::Backend::Bindings& bindings);
    void ErasePending(Program* program);

    struct WaitWindow {
        std::chrono::steady_clock::time_point start{};
        u64 waited_ns = 0;
    } wait_window;

    const Instance& instance;
    Scheduler& scheduler;
    PipelineCacheOptions options;
    ShaderTranslator& translator;
    PipelineBuildCaps build_caps;
    std::array<vk::DescriptorPoolSize, 5> pool_sizes;
    DescriptorHeap desc_heap;
    vk::UniquePipelineCache main_cache;
    Shader::Pools own_pools;
    CompilerPool compiler_pool;
    std::unique_ptr<AsyncCompiler> compile_pool;
    std::unique_ptr<AsyncCompiler> capture_pool;
    std::vector<vk::UniquePipelineCache> worker_caches;
    bool worker_caches_seeded = false;
    tsl::robin_map<GraphicsPipelineKey, std::shared_ptr<AsyncGraphicsCompilation>,
                   GraphicsPipelineKeyHash>
        pending_graphics;
    tsl::robin_map<u64, std::unique_ptr<Program>> programs;
    std::vector<Program*> pending_programs;
    PacketPositions packet_positions;
    // Destroys a program's shader modules; its owner frees the rest.
    void DestroyProgram(Program& program);
    // Erased programs and the position stage B must pass before they go.
    std::vector<std::pair<u64, std::unique_ptr<Program>>> retired_programs;
    // The preparation workers lock it at every stage they look up; the
    // processor writes the members around it at every draw. Apart, each
    // side keeps its own lines.
    alignas(64) mutable ProgramLock program_lock;
    alignas(64) const PreparedDraw* last_prepared_draw = nullptr;
    tsl::robin_map<ComputePipelineKey, std::unique_ptr<ComputePipeline>, ComputePipelineKeyHash>
        compute_pipelines;
    tsl::robin_map<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>, GraphicsPipelineKeyHash>
        graphics_pipelines;
    // The last pipelines found and their keys: draws that repeat a key, or
    // a frame's few passes met again each frame, take it without hashing the
    // key. Built pipelines live until the cache goes.
    struct RecentGraphics {
        GraphicsPipelineKey key{};
        GraphicsPipeline* pipeline = nullptr;
    };
    static constexpr std::size_t NumRecentGraphics = 8;
    std::array<RecentGraphics, NumRecentGraphics> recent_graphics{};
    // The entry the next new pipeline replaces, round robin.
    std::size_t next_recent_graphics = 0;
    GraphicsPipeline* FindRecentGraphics(const GraphicsPipelineKey& key);
    // The image binding counts of the permutations the own selection's
    // stages took, by logical stage.
    std::array<ImageBindingCounts, NumLogicalStages> stage_image_counts{};

    // Synchronous warm-up with a pool: the loads queue their builds there,
    // and the builds hand their pipelines back through the results lists.
    void MergeWarmupResults(WarmupPool& pool);
    // Pool threads. Null when the device refuses the pipeline.
    std::unique_ptr<GraphicsPipeline> BuildWarm(WarmGraphicsBuild& build);
    std::unique_ptr<ComputePipeline> BuildWarm(WarmComputeBuild& build);
    void PumpBatch(BackgroundWarmup& state);
    void FinishBackgroundWarmUp(BackgroundWarmup& state);
    WarmupPool* warmup_pool = nullptr;
    // Set while a synchronous warm-up reads its records.
    SyncWarmStages* sync_stages = nullptr;
    std::mutex warmup_results_mutex;
    // Copy shaders already dumped.
    std::mutex dumped_copies_mutex;
    std::vector<u64> dumped_copies;
    std::vector<std::pair<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>>> warmup_graphics;
    std::vector<std::pair<ComputePipelineKey, std::unique_ptr<ComputePipeline>>> warmup_compute;
    std::unique_ptr<BackgroundWarmup> background;
    WarmUpProgress background_progress;
};

} // namespace Vulkan
