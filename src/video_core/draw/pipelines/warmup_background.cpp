// Background warm-up: the game starts at once and the stored pipelines
// arrive while it runs. A reader task loads each stored stage once and makes
// its module; the GPU command thread merges finished stages into the
// programs and hands complete records to the pool; the pool builds them; the
// GPU command thread puts them into the pipeline maps. A pipeline the game
// built meanwhile keeps its place and the warmed copy is dropped.
#include <cstdio>

#include "common/cache_storage.h"
#include "common/log.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/binaries.h"
#include "video_core/draw/pipelines/serialization.h"
#include "video_core/draw/pipelines/warmup.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan {

namespace {

using Clock = std::chrono::steady_clock;

// Limits how many finished pipelines one pump moves into the maps, so a burst of finished builds
// is spread over several pumps of the drawing thread.
constexpr std::size_t BuiltPerPump = 64;
// With the 4 ms interval below this caps the submission rate: at most 32 entries every 4 ms, or
// 8000 a second.
constexpr std::size_t EntriesPerBatch = 32;
constexpr auto BatchInterval = std::chrono::milliseconds{4};
constexpr auto ProgressInterval = std::chrono::seconds{1};
// Records made ahead: four batches' worth, about as many as are in flight
// while the pool is busiest; most use two stages.
constexpr std::size_t SpareBuilds = 4 * EntriesPerBatch;
// Two stages for each of the 128 spare records gives 256 infos.
constexpr std::size_t SpareInfos = 2 * SpareBuilds;
// Entries a batch takes however few spare records are left.
constexpr std::size_t MinEntriesPerBatch = 4;
// At most this many map places made ahead, whatever the store holds.
constexpr std::size_t ReservedPipelines = std::size_t{1} << 14;

Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

u64 Nanos(Clock::duration duration) {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

double Seconds(u64 ns) {
    return static_cast<double>(ns) / 1e9;
}

// Adds a build task's time and completion even when the build throws.
struct BuildTally {
    PipelineCache::BackgroundWarmup& state;
    // The build tasks read this too: the time from submission up to here is their queue wait, so
    // one instant ends that measure and begins the build's.
    Clock::time_point start = Clock::now();
    ~BuildTally() {
        state.builds_ns.fetch_add(Nanos(Clock::now() - start));
        // Counts a task that ended, whether or not it made a pipeline. The done count is separate
        // and moves when an entry's outcome is settled on the way in or in a pump.
        state.completed.fetch_add(1);
    }
};

} // namespace

// The program starts as an empty shell. ReadWarmEntry fills its info from the stored metadata, and
// MergeWarmStage either moves the whole program into the cache or uses only its module and spec.
PipelineCache::WarmStage::WarmStage(vk::Device device_, Shader::SwStage stage_)
    : device{device_}, stage{stage_}, program{std::make_unique<Program>(Shader::HwStage::Vs, stage_,
                                                                        0, nullptr, nullptr)} {
    // The info lives in the heap-allocated program, so this pointer stays good when the unique_ptr
    // moves into the program map. When the module joins a program that exists already, the pointer
    // has to be redirected.
    spec.info = &program->info;
}

PipelineCache::WarmStage::~WarmStage() {
    // A module that no cached program took over still belongs to the stage, for instance when the
    // game had already made the same permutation or the stage was refused. Once handed over,
    // destroying it here would pull it from under the cache.
    if (module && !handed_over) {
        device.destroyShaderModule(module);
    }
}

PipelineCache::BackgroundWarmup::BackgroundWarmup(u32 threads_)
    : threads{threads_}, start{Clock::now()}, last_batch{start},
      last_progress{start}, pool{std::make_unique<WarmupPool>(threads_, true)} {
    stage_map.max_load_factor(1.0f);
    built_taken.reserve(BuiltPerPump);
    entries_taken.reserve(EntriesPerBatch);
    spare_builds.reserve(SpareBuilds);
    // The records are made once here and go round between PumpBatch, the pool and PumpWarmUp, so
    // that the pumps seldom have to allocate one.
    for (std::size_t i = 0; i < SpareBuilds; ++i) {
        spare_builds.push_back(std::make_shared<WarmGraphicsBuild>());
    }
    build_tasks.reserve(EntriesPerBatch);
    spare_infos.reserve(SpareInfos);
    for (std::size_t i = 0; i < SpareInfos; ++i) {
        spare_infos.push_back(std::make_unique<Shader::Info>());
    }
}

// False means that nothing was started because the store cannot be read while others use it. True
// means that the matter is settled here, also when the cache profile check fails and nothing will
// be loaded; background then stays null.
bool PipelineCache::StartBackgroundWarmUp() {
    if (!Store().ConcurrentReads()) {
        return false;
    }
    if (!CheckCacheProfile()) {
        return true;
    }
    // Room in the map now, before the game draws, for the pipelines to
    // come: the pumps that put them in would otherwise each so often rehash
    // a growing table, milliseconds for a thousand keys.
    const std::size_t stored = Store().CountBlobs(Storage::BlobType::PipelineKey);
    // The reservation comes on top of what the map holds. With 500 pipelines present and 20000
    // keys stored, room is made for 500 + 16384; beyond that the map grows as usual.
    graphics_pipelines.reserve(graphics_pipelines.size() + std::min(stored, ReservedPipelines));
    background = std::make_unique<BackgroundWarmup>(
        BackgroundWarmupThreads(std::thread::hardware_concurrency()));
    BackgroundWarmup& state = *background;
    // The reader is an ordinary pool task and occupies one pool thread until the last key is read.
    // It holds this cache and the state by reference, so both must outlive it.
    state.pool->Push([this, &state] {
        const Clock::time_point start = Clock::now();
        state.total.store(static_cast<u32>(Store().CountBlobs(Storage::BlobType::PipelineKey)));
        Store().ForEachBlob(
            Storage::BlobType::PipelineKey,
            [&](std::vector<u8>&& blob) { ReadWarmEntry(state, std::move(blob)); },
            [&] { return state.stop.load(); });
        // Entries keep their stages alive.
        state.stage_map.clear();
        state.reader_wall_ns.fetch_add(Nanos(Clock::now() - start));
        // Cleared only after the last entry was pushed. PumpBatch tests this flag before it tests
        // the entry queue, so an empty queue seen after a false flag stays empty.
        state.reading.store(false);
        return true;
    });
    std::printf("Pipeline warm-up: loading in the background (%u threads)\n", state.threads);
    std::fflush(stdout);
    return true;
}

// Turns one stored blob into one queued entry, or counts it as done at once if it cannot be used.
// Either way the blob is accounted for, so that the done count can reach the total.
void PipelineCache::ReadWarmEntry(BackgroundWarmup& state, std::vector<u8>&& blob) {
    const Clock::time_point start = Clock::now();
    std::optional<PipelineRecord> record = ParsePipelineRecord(std::move(blob));
    // The stage check applies to graphics keys only; a compute record has a single hash and goes
    // straight on.
    if (!record || (!record->compute && !GraphicsStagesUsable(record->key))) {
        state.done.fetch_add(1);
    } else {
        BackgroundWarmup::Entry entry;
        entry.compute = record->compute;
        entry.key = record->key;
        entry.compute_key = record->compute_key;
        entry.support = std::move(record->support);
        // Both kinds of record share the loop below: a compute record uses slot 0 alone, a
        // graphics record uses each slot for the logical stage of the same number. A zero hash
        // marks an absent stage.
        std::array<u64, NumLogicalStages> hashes{};
        if (entry.compute) {
            hashes[0] = entry.compute_key.value;
        } else {
            std::copy(entry.key.stage_hashes.begin(), entry.key.stage_hashes.end(), hashes.begin());
        }
        for (std::size_t slot = 0; slot < NumLogicalStages; ++slot) {
            const u64 hash = hashes[slot];
            if (hash == 0) {
                continue;
            }
            const Shader::SwStage wanted =
                entry.compute ? Shader::SwStage::Compute : static_cast<Shader::SwStage>(slot);
            // Records that name the same hash share one WarmStage, so its files are read and its
            // module made once. A hash seen for the first time gives a null pointer here, which is
            // filled further down.
            std::shared_ptr<WarmStage>& stage = state.stage_map[hash];
            if (stage && stage->stage != wanted) {
                // One name asked for as two stages: no record of it loads.
                entry.stages[slot] = std::make_shared<WarmStage>(instance.GetDevice(), wanted);
                // Settled without a result program: PumpBatch skips the merge and drops the whole
                // entry. The stage in the map is untouched, so records that use the hash as it was
                // first seen still load.
                entry.stages[slot]->settled = true;
                continue;
            }
            if (!stage) {
                stage = std::make_shared<WarmStage>(instance.GetDevice(), wanted);
                const Clock::time_point stage_start = Clock::now();
                u64 compile_ns = 0;
                std::vector<u8> meta;
                SpirvDigest digest;
                Store().Load(Storage::BlobType::ShaderMeta, ShaderMetaName(hash), meta);
                Serialization::Archive archive{std::move(meta)};
                stage->program->info.options = &options.recompiler;
                // The order matters: LoadShaderMeta fills the info, spec, permutation and digest
                // that the fit check and the name of the binary then depend on. Any failure leaves
                // the stage without a module.
                if (!archive.container.empty() &&
                    LoadShaderMeta(archive, stage->program->info, stage->fetch_data, stage->spec,
                                   stage->permutation, digest) &&
                    StoredStageFits(stage->program->info, wanted, stage->permutation, hash)) {
                    std::vector<u32> spirv;
                    Store().Load(Storage::BlobType::ShaderBinary,
                                 Serialization::ShaderBinaryName(stage->program->info.pgm_hash,
                                                                 stage->permutation),
                                 spirv);
                    // The digest comes from the metadata, so a binary that does not belong to it
                    // is left out instead of being paired with the wrong spec.
                    if (SpirvMatches(spirv, digest)) {
                        const Clock::time_point compile_start = Clock::now();
                        stage->module = TryCompileSPV(spirv, instance.GetDevice());
                        compile_ns = Nanos(Clock::now() - compile_start);
                        state.modules_ns.fetch_add(compile_ns);
                        state.modules.fetch_add(1);
                    }
                }
                // Module creation is timed on its own and taken out here: a stage that took 10 ms,
                // 7 of them making the module, adds 3 ms to the IO time.
                state.shader_io_ns.fetch_add(Nanos(Clock::now() - stage_start) - compile_ns);
                // There is nothing to merge, so the stage is settled already. It stays in the map,
                // and later records that share it are dropped without reading the files again.
                if (!stage->module) {
                    stage->settled = true;
                }
            }
            entry.stages[slot] = stage;
        }
        entry.read_time = Clock::now();
        // The push hands the stages over. The reader has finished writing them and later only
        // looks at their stage kind, while MergeWarmStage changes the rest on the GPU command
        // thread.
        state.entries.Push(std::move(entry));
    }
    state.entries_ns.fetch_add(Nanos(Clock::now() - start));
    state.read.fetch_add(1);
}

// Must run with program_lock held, since it reads and changes the program map. The outcome is kept
// in result_program and result_module, where every entry sharing the stage finds it; a refused
// stage keeps a null result_program.
bool PipelineCache::MergeWarmStage(WarmStage& stage) {
    // Set before any check, so that a refused stage is not tried again for the next entry that
    // uses it.
    stage.settled = true;
    if (!stage.module || !stage.program) {
        return false;
    }
    const u64 hash = stage.program->info.pgm_hash;
    const auto it = programs.find(hash);
    if (it == programs.end()) {
        // The raw pointer is taken first because the emplace below empties the stage's unique_ptr.
        // Both InsertPermut and the result need the program itself.
        Program* const program = stage.program.get();
        program->InsertPermut(stage.module, std::move(stage.spec), stage.permutation);
        programs.emplace(hash, std::move(stage.program));
        stage.handed_over = true;
        stage.result_program = program;
        stage.result_module = stage.module;
        return true;
    }
    Program* const program = it->second.get();
    // A program with a job under way or a failed one is left alone, and the entries that need this
    // stage are dropped.
    if (program->pending_job || program->failed) {
        return false;
    }
    for (std::size_t i = 0; i < program->modules.size(); ++i) {
        const Program::Module& slot = program->modules[i];
        if (!slot.module || !(slot.spec == stage.spec)) {
            continue;
        }
        // The permutation number must match too, because PumpBatch uses it to index the program's
        // modules. If the stored stage is number 2 and the game built the same spec as number 0,
        // the stage is refused.
        if (i != stage.permutation) {
            return false;
        }
        // The stage's own module goes with the stage.
        stage.result_program = program;
        stage.result_module = slot.module;
        return true;
    }
    // The number is taken by a different spec. Replacing that module would break whatever already
    // uses it, so the stored stage gives way.
    if (stage.permutation < program->modules.size() && program->modules[stage.permutation].module) {
        return false;
    }
    // The spec still points at the info of the stage's own program, which goes away with the
    // stage. It must point at the program that stays before it is moved in.
    stage.spec.info = &program->info;
    program->InsertPermut(stage.module, std::move(stage.spec), stage.permutation);
    stage.handed_over = true;
    stage.result_program = program;
    stage.result_module = stage.module;
    return true;
}

// One step of the warm-up on the GPU command thread: first install what the pool finished, then,
// if the interval has passed, submit more. Once finished it returns at once.
void PipelineCache::PumpWarmUp() {
    if (!background || background->finished) {
        return;
    }
    BackgroundWarmup& state = *background;
    const Clock::time_point t = Clock::now();
    // The longest gap between two pumps shows in the final profile how long finished pipelines may
    // have waited; the first pump has nothing to measure from.
    if (state.last_pump) {
        state.gap_max_ns = std::max(state.gap_max_ns, Nanos(t - *state.last_pump));
    }
    state.last_pump = t;

    state.built.Take(BuiltPerPump, state.built_taken);
    std::vector<std::unique_ptr<Pipeline>> dropped;
    for (BackgroundWarmup::Built& built : state.built_taken) {
        bool inserted = false;
        if (built.graphics) {
            // try_emplace adds an empty place only if the key is new. A pipeline the game built
            // meanwhile is left as it is, and the built pointer stays set, which is how the code
            // below knows what to drop.
            auto [it, fresh] = graphics_pipelines.try_emplace(built.key);
            if (fresh) {
                it.value() = std::move(built.graphics);
                inserted = true;
            }
        } else if (built.compute) {
            auto [it, fresh] = compute_pipelines.try_emplace(built.compute_key);
            if (fresh) {
                it.value() = std::move(built.compute);
                inserted = true;
            }
        }
        // Loaded counts only pipelines that went into a map, while done also counts the dropped
        // copies. The two may therefore differ at the end.
        state.loaded += inserted ? 1 : 0;
        state.done.fetch_add(1);
        // The pool thread let go of the record before pushing the item.
        if (built.graphics_record && built.graphics_record.use_count() == 1 &&
            state.spare_builds.size() < SpareBuilds) {
            state.spare_builds.push_back(std::move(built.graphics_record));
        }
        if (built.graphics) {
            dropped.push_back(std::move(built.graphics));
        } else if (built.compute) {
            dropped.push_back(std::move(built.compute));
        }
    }
    if (!dropped.empty()) {
        // A pool thread built these and frees them too: freed here, each
        // waited for the builder's heap lock, which its builds hold.
        state.pool->Push([dropped = std::move(dropped)]() mutable {
            dropped.clear();
            return true;
        });
    }
    if (t - state.last_batch >= BatchInterval) {
        PumpBatch(state);
    }
    const u64 spent = Nanos(Clock::now() - t);
    state.pump_total_ns += spent;
    state.pump_max_ns = std::max(state.pump_max_ns, spent);
}

void PipelineCache::PumpBatch(BackgroundWarmup& state) {
    const Clock::time_point now = Clock::now();
    // Set before the lock is tried, so a busy lock also uses up the interval and the next attempt
    // comes at least 4 ms later.
    state.last_batch = now;
    ++state.batches;
    // A failed build does not come back through the built queue and so is missing from done; the
    // pool's failure count makes up for it.
    const u32 shown_done = state.done.load() + state.pool->failed.load();
    if (background_progress) {
        // The total is zero until the reader has counted the keys, and the maximum keeps the
        // reported total from falling below the done count.
        background_progress(shown_done, std::max(state.total.load(), shown_done));
    }

    // Preparation readers may hold the lock for long: a busy lock puts the
    // batch off to the next pump instead of stalling the draw.
    std::unique_lock lock{program_lock, std::try_to_lock};
    // Cleared whether or not the lock is held: with a busy lock the loop below must find nothing,
    // or it would submit the last batch again. It also lets go of that batch's stages.
    state.entries_taken.clear();
    // With 128 spare records a batch takes up to 32 entries, with 10 it takes up to 10, and with
    // none it still takes up to 4, so that the warm-up keeps moving.
    if (lock.owns_lock()) {
        // No more entries than spare records, bar a few: records run out
        // when the pool falls behind, and then more builds would only wait
        // in its queue, while new records cost the allocations they spare.
        state.entries.Take(
            std::clamp(state.spare_builds.size(), MinEntriesPerBatch, EntriesPerBatch),
            state.entries_taken);
    } else {
        ++state.lock_busy;
    }
    for (BackgroundWarmup::Entry& entry : state.entries_taken) {
        state.read_queue_ns.fetch_add(Nanos(now - entry.read_time));
        // The game was faster, so no build is spent on this entry. If it builds the same pipeline
        // after this check, the try_emplace in PumpWarmUp settles it.
        if (entry.compute ? compute_pipelines.contains(entry.compute_key)
                          : graphics_pipelines.contains(entry.key)) {
            state.done.fetch_add(1);
            continue;
        }
        std::array<const Shader::Info*, NumLogicalStages> infos{};
        std::array<vk::ShaderModule, NumLogicalStages> modules{};
        std::array<Shader::RuntimeInfo, NumLogicalStages> runtime_infos{};
        std::array<ImageBindingCounts, NumLogicalStages> image_counts{};
        std::optional<Shader::Gcn::FetchShaderData> fetch_data;
        bool usable = true;
        for (std::size_t slot = 0; slot < NumLogicalStages && usable; ++slot) {
            WarmStage* const stage = entry.stages[slot].get();
            if (stage == nullptr) {
                continue;
            }
            if (!stage->settled) {
                MergeWarmStage(*stage);
            }
            // One missing stage makes the whole pipeline useless. The loop condition then ends the
            // loop, so the remaining stages are not merged for this entry.
            if (stage->result_program == nullptr) {
                usable = false;
                continue;
            }
            const Program::Module& permutation = stage->result_program->modules[stage->permutation];
            const std::size_t logical = static_cast<std::size_t>(stage->stage);
            // Infos and modules go by slot, the runtime infos and image counts by logical stage.
            // For graphics the two agree; a compute stage sits in slot 0 but has its own logical
            // number.
            infos[slot] = &stage->result_program->info;
            modules[slot] = stage->result_module;
            runtime_infos[logical] = permutation.spec.runtime_info;
            image_counts[logical] = permutation.image_counts;
            fetch_data = stage->fetch_data;
        }
        if (!usable) {
            state.done.fetch_add(1);
            continue;
        }
        state.submitted.fetch_add(1);
        const Clock::time_point submitted = Clock::now();
        if (entry.compute) {
            // The image counts were stored under the stage's logical number, so the 5 here has to
            // stay equal to SwStage::Compute, while the info and module come from slot 0.
            auto build = std::make_shared<WarmComputeBuild>(entry.compute_key, *infos[0],
                                                            modules[0], image_counts[5]);
            state.build_tasks.emplace_back([this, &state, submitted, build]() mutable {
                const BuildTally tally{state};
                state.build_queue_ns.fetch_add(Nanos(tally.start - submitted));
                BackgroundWarmup::Built built;
                built.compute_key = build->key;
                built.compute = BuildWarm(*build);
                // Nothing is pushed for a failed build, so no pump sees it; the false result is
                // the task's only report.
                if (!built.compute) return false;
                built.compute_record = std::move(build);
                state.built.Push(std::move(built));
                return true;
            });
        } else {
            std::shared_ptr<WarmGraphicsBuild> build;
            // A new record made here joins the spare list when its pipeline comes back, which
            // makes up for records lost with failed builds.
            if (state.spare_builds.empty()) {
                build =
                    std::make_shared<WarmGraphicsBuild>(entry.key, infos, runtime_infos, fetch_data,
                                                        modules, image_counts, entry.support);
            } else {
                // Taken off the list before it is refilled, so a record is either spare or owned
                // by one build. PumpWarmUp puts it back once it is the sole owner.
                build = std::move(state.spare_builds.back());
                state.spare_builds.pop_back();
                build->Refill(entry.key, infos, runtime_infos, fetch_data, modules, image_counts,
                              entry.support, state.spare_infos);
            }
            state.build_tasks.emplace_back([this, &state, submitted, build]() mutable {
                const BuildTally tally{state};
                state.build_queue_ns.fetch_add(Nanos(tally.start - submitted));
                BackgroundWarmup::Built built;
                built.key = build->key;
                built.graphics = BuildWarm(*build);
                if (!built.graphics) return false;
                // Moved, not copied: the pump reuses the record only at a use count of one, and a
                // reference left in this task could still be held when the pump looks.
                built.graphics_record = std::move(build);
                state.built.Push(std::move(built));
                return true;
            });
        }
    }
    // Only the merging and the filling of records need the programs. Preparation readers get the
    // lock back before the tasks are queued and the progress is printed.
    if (lock.owns_lock()) {
        lock.unlock();
    }
    state.pool->PushAll(state.build_tasks);

    if (now - state.last_progress >= ProgressInterval) {
        state.last_progress = now;
        std::printf("Warm-up progress: %.2f s, read %u, submitted %u, completed %u, done %u/%u, "
                    "batches %u, reading %u\n",
                    Seconds(Nanos(now - state.start)), state.read.load(), state.submitted.load(),
                    state.completed.load(), state.done.load(), state.total.load(), state.batches,
                    state.reading.load() ? 1u : 0u);
        std::fflush(stdout);
    }
    // The tests follow the way an entry travels: reader, entry queue, pool, built queue. A task
    // pushes its result before it ends, so once the pool is idle no new result can turn up after
    // the last test.
    if (!state.reading.load() && state.entries.Empty() && state.pool->Idle() &&
        state.built.Empty()) {
        FinishBackgroundWarmUp(state);
    }
}

// Runs once, from the pump that finds every queue empty. It prints the totals, gives the spare
// memory to the pool and closes the preload.
void PipelineCache::FinishBackgroundWarmUp(BackgroundWarmup& state) {
    namespace Bin = PipelineBinaryCache;
    std::printf("Pipeline warm-up: %u of %u pipelines in %.2f s in the background (%u threads)\n",
                state.loaded, state.total.load(), Seconds(Nanos(Clock::now() - state.start)),
                state.threads);
    LOG_INFO(Render, "Preloaded {} pipelines in the background", state.loaded);
    ReportPipelineBinaryCache();
    // Times marked thread-s or item-s are sums over threads or items and can exceed the wall time:
    // four threads building for 2 s make 8 thread-s.
    std::printf("Warm-up profile: reader wall %.3f s, entries %.3f s, shader IO/meta %.3f s, "
                "modules %.3f s (%u); GPU pump %.3f s, max %.3f ms, gap max %.3f ms, batches %u; "
                "builds %.3f thread-s, read queue %.3f item-s, build queue %.3f item-s; "
                "program lock busy %u\n",
                Seconds(state.reader_wall_ns), Seconds(state.entries_ns),
                Seconds(state.shader_io_ns), Seconds(state.modules_ns), state.modules.load(),
                Seconds(state.pump_total_ns), static_cast<double>(state.pump_max_ns) / 1e6,
                static_cast<double>(state.gap_max_ns) / 1e6, state.batches,
                Seconds(state.builds_ns), Seconds(state.read_queue_ns),
                Seconds(state.build_queue_ns), state.lock_busy);
    std::printf("Pipeline binary profile: keys %.3f thread-s, disk/decode/migration %.3f "
                "thread-s, binary handles %.3f thread-s, driver restore %.3f thread-s, driver "
                "compile %.3f thread-s\n",
                Seconds(Bin::binary_key_ns), Seconds(Bin::binary_load_ns),
                Seconds(Bin::binary_handles_ns), Seconds(Bin::binary_restore_ns),
                Seconds(Bin::binary_compile_ns));
    const u32 built = g_zarn_pipelines_built.load();
    // Divides nanoseconds into milliseconds per pipeline: 20 pipelines in 600,000,000 ns give
    // 600,000,000 / 20,000,000 = 30 ms each. Counting at least one avoids a division by zero. The
    // min in the print below keeps the unsigned difference from wrapping.
    const double each = static_cast<double>(std::max(built, 1u)) * 1e6;
    const u64 total_ns = g_zarn_pipeline_total_ns.load();
    const u64 driver_ns = g_zarn_pipeline_driver_ns.load();
    std::printf("Pipeline build time: %u graphics pipelines, %.1f ms each (driver %.1f ms, the "
                "rest %.1f ms), %.1f s in all\n",
                built, static_cast<double>(total_ns) / each, static_cast<double>(driver_ns) / each,
                static_cast<double>(total_ns - std::min(total_ns, driver_ns)) / each,
                Seconds(total_ns));
    std::fflush(stdout);
    // Freed on the pool, not in this pump.
    state.pool->Push(
        [builds = std::move(state.spare_builds), infos = std::move(state.spare_infos)]() mutable {
            builds.clear();
            infos.clear();
            return true;
        });
    // The state object is kept, since PumpWarmUp still adds its timing to it after this returns
    // and BackgroundCounts goes on reading it.
    state.finished = true;
    if (background_progress) {
        background_progress(0, 0);
    }
    // The reader has ended by now, so the warm-up makes no further loads from the store.
    Store().FinishPreload();
}

// Empty when no background warm-up was started. The counters are read one after another while
// other threads may advance them, so they need not all belong to the same moment.
std::optional<PipelineCache::WarmUpCounts> PipelineCache::BackgroundCounts() const {
    if (!background) {
        return std::nullopt;
    }
    const BackgroundWarmup& state = *background;
    return WarmUpCounts{state.total.load(),     state.done.load(),    state.loaded,
                        state.read.load(),      state.modules.load(), state.submitted.load(),
                        state.completed.load(), state.threads,        state.finished};
}

} // namespace Vulkan
