// Reading the disk cache back: the profile check, and pipeline records
// turned into programs, permutations and built pipelines.
#include <cstring>
#include <mutex>

#include "common/cache_storage.h"
#include "common/log.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/binaries.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/draw/pipelines/serialization.h"
#include "video_core/draw/pipelines/warmup.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan {

namespace {

constexpr char ProfileName[] = "profile";
// A compute record has a single stage, so its info and module sit in slot 0 of the selection
// arrays, while graphics records use the logical stage number as the slot.
constexpr std::size_t ComputeSlot = 0;

Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

void StoreProfile(const Shader::Profile& profile) {
    Storage::DataBase& store = Store();
    store.FinishPreload();
    store.Save(Storage::BlobType::CacheProfile, ProfileName, EncodeProfileBlob(profile));
}

} // namespace

void Program::InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec,
                           std::size_t permutation) {
    // Records name permutations by index and may load out of order, so the list grows to fit:
    // index 2 in an empty program makes three slots, and 0 and 1 hold no module until their own
    // records arrive.
    if (modules.size() <= permutation) modules.resize(permutation + 1);
    // Counted before the spec is moved into the slot, because the count walks spec.images.
    ImageBindingCounts counts = CountImageBindings(spec);
    modules[permutation] = Module{module, std::move(counts), std::move(spec)};
    // Known keys kept under an older revision stop matching in KnownPermutation, which is needed
    // as soon as a slot changes.
    ++revision;
}

// True means the stored records were written under an equal profile and can be loaded. Caching
// switched off, a store that does not open, a new store that only receives its profile and a
// mismatch that empties the store all give false.
bool PipelineCache::CheckCacheProfile() {
    if (!options.disk_cache) return false;
    Storage::DataBase& store = Store();
    if (!store.Open()) return false;
    std::vector<u8> stored;
    store.Load(Storage::BlobType::CacheProfile, ProfileName, stored);
    if (stored.empty()) {
        StoreProfile(profile);
        return false;
    }
    // A blob of the wrong size is never compared. A wrong size and differing bytes both fall
    // through to the rebuild, where Clear has to come before StoreProfile so that the new profile
    // is not wiped with the old records.
    if (stored.size() != ProfileBlobSize) {
        LOG_WARNING(Render, "Pipeline cache profile has unexpected size ({} != {})", stored.size(),
                    ProfileBlobSize);
    } else if (std::memcmp(stored.data(), &profile, sizeof(profile)) == 0) {
        return true;
    }
    LOG_WARNING(Render, "Pipeline cache isn't compatible with current system: rebuilding it");
    store.Clear();
    StoreProfile(profile);
    return false;
}

// True means the pipeline was built or was queued on the warm-up pool. False also covers a key
// that is already in the map, so it does not always mean a bad record.
bool PipelineCache::LoadPipelineRecord(std::vector<u8>&& blob) {
    std::optional<PipelineRecord> record = ParsePipelineRecord(std::move(blob));
    if (!record) return false;
    return record->compute ? LoadComputePipeline(record->compute_key)
                           : LoadGraphicsPipeline(*record);
}

bool PipelineCache::LoadPipelineStage(Serialization::Archive& archive, std::size_t slot,
                                      Shader::SwStage wanted, u64 stage_hash) {
    // The hardware stage and the hash are provisional: LoadShaderMeta fills the info from the
    // archive, and the real hash is read back from it afterwards. StoredStageFits then checks the
    // result against what the pipeline record asked for.
    auto loaded = std::make_unique<Program>(Shader::HwStage::Vs, wanted, 0, nullptr, nullptr);
    Shader::StageSpecialization spec;
    spec.info = &loaded->info;
    loaded->info.options = &options.recompiler;
    u64 permutation = 0;
    SpirvDigest digest;
    if (!LoadShaderMeta(archive, loaded->info, selection.fetch_data, spec, permutation, digest)) {
        return false;
    }
    const u64 hash = loaded->info.pgm_hash;
    if (!StoredStageFits(loaded->info, wanted, permutation, stage_hash)) return false;
    std::vector<u32> spirv;
    Store().Load(Storage::BlobType::ShaderBinary,
                 Serialization::ShaderBinaryName(hash, permutation), spirv);
    // The digest was stored with the metadata, so a binary that does not belong to this metadata
    // is turned away before the driver sees it.
    if (!SpirvMatches(spirv, digest)) return false;

    const vk::Device device = instance.GetDevice();
    // Copied now because the spec is moved into the program below, while the selection still needs
    // the runtime info after that.
    const Shader::RuntimeInfo runtime_info = spec.runtime_info;
    std::unique_lock lock{program_lock};
    Program* program = nullptr;
    vk::ShaderModule module{};
    if (const auto it = programs.find(hash); it != programs.end()) {
        program = it->second.get();
        // An equal spec at the same index lends its module, and nothing is compiled. An equal spec
        // at another index ends the load: if the record says 2 and slot 0 already matches, using
        // either number would leave pipelines and permutations disagreeing.
        for (std::size_t i = 0; i < program->modules.size(); ++i) {
            if (program->modules[i].spec == spec) {
                if (i != permutation) {
                    LOG_WARNING(Render_Vulkan,
                                "Cached permutation {} of {}_{:x} conflicts with index {}, "
                                "skipping preload",
                                permutation, program->info.stage, hash, i);
                    return false;
                }
                module = program->modules[i].module;
                break;
            }
        }
        // A slot another record filled differently stays as it is: the
        // pipelines built from it name it by this index.
        if (!module && permutation < program->modules.size() &&
            program->modules[permutation].module) {
            return false;
        }
        if (!module) module = TryCompileSPV(spirv, device);
        if (!module) return false;
    } else {
        // Compiled before the program enters the map, so a failed module leaves no entry behind.
        module = TryCompileSPV(spirv, device);
        if (!module) return false;
        program = programs.emplace(hash, std::move(loaded)).first->second.get();
    }
    // The spec pointed at the info of the temporary program, which is discarded when the hash was
    // already known. It has to point at the info that stays in the map.
    spec.info = &program->info;
    program->InsertPermut(module, std::move(spec), permutation);
    // The pipeline is built for the runtime info the permutation was
    // compiled for, not for whatever the selection last held.
    const std::size_t stage = static_cast<std::size_t>(wanted);
    // Info and module are filed by slot, runtime info and image counts by software stage. The
    // selection is written only after everything has succeeded, apart from fetch_data, which
    // LoadShaderMeta receives directly.
    selection.infos[slot] = &program->info;
    selection.modules[slot] = module;
    selection.runtime_infos[stage] = runtime_info;
    stage_image_counts[stage] = program->modules[permutation].image_counts;
    return true;
}

bool PipelineCache::LoadRecordStage(std::size_t slot, Shader::SwStage wanted, u64 stage_hash) {
    const std::size_t stage = static_cast<std::size_t>(wanted);
    std::optional<SyncWarmStages::Loaded>* known = nullptr;
    if (sync_stages != nullptr) {
        // The new entry starts as an empty optional and stays empty if loading fails, so later
        // records that share the stage fail at once without reading the blobs again. The pointer
        // into the map is used again after the load, so nothing in between may insert into it.
        auto [it, fresh] = sync_stages->stages.try_emplace({stage_hash, wanted});
        known = &it.value();
        if (!fresh) {
            // The program and its permutation are in place since the first
            // record; what the blobs gave then they would give again.
            if (!*known) return false;
            const SyncWarmStages::Loaded& loaded = **known;
            selection.fetch_data = loaded.fetch_data;
            selection.infos[slot] = loaded.info;
            selection.modules[slot] = loaded.module;
            selection.runtime_infos[stage] = loaded.runtime_info;
            stage_image_counts[stage] = loaded.image_counts;
            return true;
        }
    }
    std::vector<u8> meta;
    Store().Load(Storage::BlobType::ShaderMeta, ShaderMetaName(stage_hash), meta);
    Serialization::Archive archive{std::move(meta)};
    // An empty container means the store had no metadata under this name.
    if (archive.container.empty() || !LoadPipelineStage(archive, slot, wanted, stage_hash)) {
        return false;
    }
    if (known != nullptr) {
        *known = SyncWarmStages::Loaded{selection.infos[slot], selection.modules[slot],
                                        selection.runtime_infos[stage], stage_image_counts[stage],
                                        selection.fetch_data};
    }
    return true;
}

bool PipelineCache::LoadGraphicsPipeline(PipelineRecord& record) {
    selection.key = record.key;
    // Stages with a zero hash are skipped below and leave their slots alone, so leftovers from one
    // record would look like stages of the next. Each exit after the stage loop has begun
    // therefore clears the selection.
    const auto clear = [this] {
        selection.infos.fill(nullptr);
        selection.modules.fill(vk::ShaderModule{});
        selection.fetch_data.reset();
        stage_image_counts = {};
    };
    const auto& hashes = record.key.stage_hashes;
    // The contains test also finds the empty entries made for queued builds, so a duplicate record
    // does not start a second build.
    if (!GraphicsStagesUsable(record.key) || graphics_pipelines.contains(record.key)) {
        return false;
    }
    for (std::size_t stage = 0; stage < NumLogicalStages; ++stage) {
        if (hashes[stage] == 0) continue;
        if (!LoadRecordStage(stage, static_cast<Shader::SwStage>(stage), hashes[stage])) {
            clear();
            return false;
        }
    }
    std::array<const Shader::Info*, NumLogicalStages> infos{};
    std::array<vk::ShaderModule, NumLogicalStages> modules{};
    for (std::size_t i = 0; i < NumLogicalStages; ++i) {
        infos[i] = selection.infos[i];
        modules[i] = selection.modules[i];
    }
    // One unsupported attribute format refuses the whole pipeline, and Refuses is then not called
    // at all. Without attributes the flag stays true.
    bool formats = true;
    for (const vk::VertexInputAttributeDescription& attribute : record.support.vertex_attributes) {
        formats = formats && instance.IsFormatSupported(attribute.format,
                                                        vk::FormatFeatureFlagBits2::eVertexBuffer);
    }
    const std::optional<std::string> refused =
        formats ? GraphicsPipeline::Refuses(build_caps, record.key, infos, selection.runtime_infos,
                                            selection.fetch_data, stage_image_counts)
                : std::optional<std::string>{"vertex format"};
    if (refused) {
        LOG_WARNING(Render_Vulkan, "Cached graphics pipeline {:#x} refused: {}", record.key.Hash(),
                    *refused);
        clear();
        return false;
    }
    if (warmup_pool != nullptr) {
        // The map entry stays empty until the results are merged.
        graphics_pipelines.emplace(record.key, nullptr);
        auto build = std::make_shared<WarmGraphicsBuild>(record.key, infos, selection.runtime_infos,
                                                         selection.fetch_data, modules,
                                                         stage_image_counts, record.support);
        // The job owns its input through the shared pointer and may outlive this call. It leaves
        // the pipeline map alone and only appends to the result list, which other jobs share and
        // the mutex guards.
        warmup_pool->Push([this, build] {
            std::unique_ptr<GraphicsPipeline> pipeline = BuildWarm(*build);
            if (!pipeline) return false;
            std::scoped_lock lock{warmup_results_mutex};
            warmup_graphics.emplace_back(build->key, std::move(pipeline));
            return true;
        });
    } else {
        // The pipeline is constructed before emplace runs, so a refusal thrown by the constructor
        // leaves no entry in the map.
        try {
            graphics_pipelines.emplace(
                record.key, std::make_unique<GraphicsPipeline>(
                                instance, scheduler, desc_heap, profile, build_caps, record.key,
                                *main_cache, infos, selection.runtime_infos, selection.fetch_data,
                                modules, stage_image_counts, record.support, true));
        } catch (const PipelineRefused& e) {
            LOG_WARNING(Render_Vulkan, "Cached graphics pipeline {:#x} refused: {}",
                        record.key.Hash(), e.what());
            clear();
            return false;
        }
    }
    clear();
    return true;
}

bool PipelineCache::LoadComputePipeline(ComputePipelineKey key) {
    selection.compute_key = key;
    const auto clear = [this] {
        selection.infos.fill(nullptr);
        selection.modules.fill(vk::ShaderModule{});
        selection.fetch_data.reset();
        stage_image_counts = {};
    };
    // The key value doubles as the hash of the one shader, so zero means there is nothing to load.
    if (key.value == 0 || compute_pipelines.contains(key)) return false;
    if (!LoadRecordStage(ComputeSlot, Shader::SwStage::Compute, key.value)) {
        clear();
        return false;
    }
    // This refers to the info inside the cached Program, not to the selection slot, so clearing
    // the selection does not invalidate it.
    const Shader::Info& info = *selection.infos[ComputeSlot];
    if (StageLimitsExceeded(build_caps, info, stage_image_counts[5])) {
        clear();
        return false;
    }
    if (warmup_pool != nullptr) {
        // As with graphics, the empty entry reserves the key while the job runs.
        compute_pipelines.emplace(key, nullptr);
        auto build = std::make_shared<WarmComputeBuild>(key, info, selection.modules[ComputeSlot],
                                                        stage_image_counts[5]);
        warmup_pool->Push([this, build] {
            std::unique_ptr<ComputePipeline> pipeline = BuildWarm(*build);
            if (!pipeline) return false;
            std::scoped_lock lock{warmup_results_mutex};
            warmup_compute.emplace_back(build->key, std::move(pipeline));
            return true;
        });
    } else {
        ComputePipeline::SerializationSupport support{};
        try {
            compute_pipelines.emplace(key, std::make_unique<ComputePipeline>(
                                               instance, scheduler, desc_heap, profile, build_caps,
                                               *main_cache, key, info, stage_image_counts[5],
                                               selection.modules[ComputeSlot], support, true));
        } catch (const PipelineRefused& e) {
            LOG_WARNING(Render_Vulkan, "Cached compute pipeline {:#x} refused: {}", key.value,
                        e.what());
            clear();
            return false;
        }
    }
    clear();
    return true;
}

} // namespace Vulkan
