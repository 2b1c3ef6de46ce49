/*
 * Turns guest shader code into Vulkan shader modules and finds the right permutation of a shader
 * for each draw or dispatch. GetProgram sends prepared selections to a read-only lookup under a
 * shared lock and the rest to LookUpProgram, which reuses a permutation, compiles one on the spot
 * or hands it to QueueShader. QueueShader snapshots the input, translates it while the caller
 * waits and leaves SPIR-V emission and module creation to a second pool. Changes to the program
 * map take program_lock exclusively, and a program's revision tells remembered keys when its
 * permutations have changed.
 */
#include "video_core/draw/pipelines/shader_program.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/log.h"
#include "common/path_util.h"
#include "amdgpu/regs.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/draw/prep.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan {

namespace {

using Clock = std::chrono::steady_clock;

u64 NanosSince(Clock::time_point start) {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Tests bit 2 of one register word: a value of 4 gives true and 3 gives false. A selection without
// registers counts as not tessellated.
bool Tessellated(const PipelineSelection& selection) {
    return selection.regs != nullptr && (((*selection.regs)[0xA2D5] >> 2) & 1) != 0;
}

void MakePatchDirectory() {
    std::error_code ec;
    // The error code overload keeps a file system failure from throwing, which inside
    // CompileModule would be taken for a failed compilation.
    std::filesystem::create_directories(
        Common::FS::GetUserPath(Common::FS::PathType::Shader) / "patch", ec);
}

} // namespace

Shader::IR::Program ShaderTranslator::Translate(std::span<const u32> code, Shader::Pools& pools,
                                                Shader::Info& info,
                                                Shader::RuntimeInfo& runtime_info,
                                                const Shader::Profile& profile) {
    return Shader::TranslateProgram(code, pools, info, runtime_info, profile);
}

std::vector<u32> ShaderTranslator::Emit(const Shader::Profile& profile,
                                        const Shader::RuntimeInfo& runtime_info,
                                        Shader::IR::Program& program,
                                        Shader::Backend::Bindings& bindings) {
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
}

ShaderTranslator& DefaultShaderTranslator() {
    // Constructed on the first call and shared by all callers; the language makes that first
    // construction safe across threads.
    static ShaderTranslator translator;
    return translator;
}

ImageBindingCounts CountImageBindings(const Shader::StageSpecialization& spec) {
    ImageBindingCounts counts;
    for (const Shader::ImageSpecialization& image : spec.images) {
        // Each image takes between 1 and 16 bindings: 0 mips count as 1, 5 stay 5 and 40 become
        // 16.
        counts.push_back(static_cast<u8>(std::clamp<u32>(image.num_mips, 1, 16)));
    }
    return counts;
}

// Moves the bindings on by what a stage occupies, so that a reused permutation leaves the next
// stage at the same start as a compiled one. With 2 buffers, 1 sampler and image counts of 1 and
// 4, buffer grows by 2 and binding by 3 + 5 = 8. An image without a count takes one binding.
void AdvancePastStage(const Shader::Info& info, const ImageBindingCounts& counts,
                      Shader::Backend::Bindings& bindings) {
    bindings.buffer += static_cast<u32>(info.buffers.size());
    bindings.binding += static_cast<u32>(info.buffers.size() + info.samplers.size());
    for (std::size_t i = 0; i < info.images.size(); ++i) {
        bindings.binding += i < counts.size() ? counts[i] : 1;
    }
}

void InitProgramInfo(Shader::Info& info, Shader::HwStage stage, Shader::SwStage l_stage, u64 hash,
                     const u32* user_data, const u32* code) {
    info.pgm_hash = hash;
    info.stage = stage;
    info.l_stage = l_stage;
    // Only the pointer is kept, so the words must outlive the use of the info or be pointed
    // elsewhere first. QueueShader passes the record's own copy for that reason.
    info.user_data = user_data;
    info.user_data_dwords = Shader::MaxUserData;
    info.pgm_base = reinterpret_cast<u64>(code);
    info.tess_consts_dword = -1;
    info.tess_consts_ptr_base = Shader::UserDataTable;
}

Program::Program(Shader::HwStage stage, Shader::SwStage l_stage, u64 hash, const u32* user_data,
                 const u32* code) {
    InitProgramInfo(info, stage, l_stage, hash, user_data, code);
}

// Appends, so the new index is the old size. The caller must have compiled the module under that
// same number, because names, stored metadata and pipeline keys carry it.
void Program::AddPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec) {
    ImageBindingCounts counts = CountImageBindings(spec);
    modules.push_back(Module{module, std::move(counts), std::move(spec)});
    ++revision;
}

AsyncShaderCompilation::~AsyncShaderCompilation() {
    // The translated program was built out of the pools, so it has to go before they are handed
    // back for reuse.
    program.reset();
    if (compiler_pool != nullptr) {
        compiler_pool->Recycle(std::move(pools));
    }
    // A handle that is still set is destroyed here, so whoever takes the module over must clear it
    // in the record.
    if (module) {
        device.destroyShaderModule(module);
    }
}

std::string PipelineCache::GetShaderName(Shader::HwStage stage, u64 hash,
                                         std::optional<u64> permutation) {
    return permutation ? ShaderName(stage, hash, *permutation) : ShaderName(stage, hash);
}

void PipelineCache::DumpShader(std::span<const u32> words, u64 hash, Shader::HwStage stage,
                               u64 permutation, std::string_view kind) const {
    if (!options.dump_shaders) {
        return;
    }
    const std::filesystem::path dir =
        Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string name = fmt::format("{}.{}", ShaderName(stage, hash, permutation), kind);
    std::ofstream file{dir / name, std::ios::binary | std::ios::trunc};
    file.write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size_bytes()));
    // The stream state covers both a file that did not open and a short write. Neither is passed
    // on to the caller, since dumps do not affect rendering.
    if (!file) {
        LOG_WARNING(Render_Vulkan, "Could not write shader dump {}", name);
    }
}

void PipelineCache::OnCopyShader(std::span<const u32> code, u64 hash) {
    if (!options.dump_shaders) {
        return;
    }
    {
        // The lock covers only the list and is released before the file is written. The hash is
        // recorded first, so each copy shader is dumped at most once, even when the write fails.
        std::scoped_lock lock{dumped_copies_mutex};
        if (std::find(dumped_copies.begin(), dumped_copies.end(), hash) != dumped_copies.end()) {
            return;
        }
        dumped_copies.push_back(hash);
    }
    DumpShader(code, hash, Shader::HwStage::Vs, 0, "copy.bin");
}

// Compiles on the calling thread and may throw; TryCompileModule turns that into an empty result.
// Emit receives the caller's bindings by reference, and the digest is taken from the emitted words
// so that a later cache load can match binary and metadata.
vk::ShaderModule PipelineCache::CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                              std::span<const u32> code, u64 permutation,
                                              Shader::Backend::Bindings& bindings,
                                              SpirvDigest& digest) {
    const Clock::time_point start = Clock::now();
    LOG_INFO(Render_Vulkan, "Compiling {} shader {:#x} {}", info.stage, info.pgm_hash,
             permutation != 0 ? "(permutation)" : "");
    DumpShader(code, info.pgm_hash, info.stage, permutation, "bin");
    info.options = &options.recompiler;
    Shader::IR::Program program =
        translator.Translate(code, own_pools, info, runtime_info, profile);
    const std::vector<u32> spirv = translator.Emit(profile, runtime_info, program, bindings);
    DumpShader(spirv, info.pgm_hash, info.stage, permutation, "spv");
    MakePatchDirectory();
    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = CompileSPV(spirv, device);
    digest = SpirvDigest::Of(spirv);
    if (options.peers.register_shader_binary) {
        options.peers.register_shader_binary(spirv, info.pgm_hash, permutation);
    }
    SetObjectName(device, module, "{}", ShaderName(info.stage, info.pgm_hash, permutation));
    // The counters are plain totals that order no other memory, so relaxed updates are enough. A
    // compilation that throws is not counted.
    g_zarn_compile_ns.fetch_add(NanosSince(start), std::memory_order_relaxed);
    g_zarn_compiles.fetch_add(1, std::memory_order_relaxed);
    return module;
}

std::optional<vk::ShaderModule>
PipelineCache::TryCompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                std::span<const u32> code, u64 permutation,
                                Shader::Backend::Bindings& bindings, SpirvDigest& digest) {
    // A throw can come after the bindings were partly advanced. Putting the start values back
    // keeps a failed stage from shifting the bindings of the stages after it.
    const Shader::Backend::Bindings start = bindings;
    try {
        return CompileModule(info, runtime_info, code, permutation, bindings, digest);
    } catch (const std::exception& e) {
        LOG_ERROR(Render_Vulkan, "zarn: shader {:#x}/{} compilation failed: {}", info.pgm_hash,
                  permutation, e.what());
    } catch (...) {
        LOG_ERROR(Render_Vulkan, "zarn: shader {:#x}/{} compilation failed: {}", info.pgm_hash,
                  permutation, UnknownCompilerError);
    }
    bindings = start;
    return std::nullopt;
}

// Returns true only when a compile job is running and the program points at it. A false return for
// a full pool or a job that did not start leaves no mark, so a later lookup may try again; a
// capture that fails is recorded and not retried. The bindings come by value, so the caller's are
// not advanced.
bool PipelineCache::QueueShader(Program& program, Shader::HwStage hw, Shader::SwStage sw,
                                const Shader::ShaderParams& params,
                                Shader::RuntimeInfo runtime_info,
                                Shader::Backend::Bindings bindings, u64 permutation, bool first,
                                std::optional<Shader::StageSpecialization> spec) {
    // Checked before the snapshot, so that a full pool costs no copying.
    if (!compile_pool || !capture_pool || !compile_pool->HasCapacity()) {
        return false;
    }
    const Clock::time_point snapshot_start = Clock::now();
    auto record = std::make_shared<AsyncShaderCompilation>();
    record->device = instance.GetDevice();
    // The compile job runs after this call has returned, so code and user data are copied into the
    // record rather than read from the caller's memory.
    record->code.assign(params.code.begin(), params.code.end());
    if (params.user_data != nullptr) {
        std::copy_n(params.user_data, Shader::MaxUserData, record->user_data.begin());
    }
    InitProgramInfo(record->info, hw, sw, params.hash, record->user_data.data(),
                    params.code.data());
    record->runtime_info = runtime_info;
    if (hw == Shader::HwStage::Gs && runtime_info.hw.gs.copy_shader_code != nullptr) {
        // The selection's copy changes with the next geometry draw.
        auto& gs = record->runtime_info.hw.gs;
        // The words are copied through the old pointer before it is redirected to the copy; the
        // other way round the source would be lost.
        record->copy_shader_code.assign(gs.copy_shader_code,
                                        gs.copy_shader_code + gs.copy_shader_dwords);
        gs.copy_shader_code = record->copy_shader_code.data();
    }
    record->bindings = bindings;
    record->permutation = permutation;
    record->first = first;
    // Needed if the capture fails, when it is moved into failed_permutations. A successful capture
    // replaces it with a spec built from the snapshot.
    if (spec) {
        record->spec = std::move(*spec);
    }
    record->compiler_pool = &compiler_pool;
    g_zarn_snapshot_ns.fetch_add(NanosSince(snapshot_start), std::memory_order_relaxed);

    if (options.peers.drain_draw_pipe) {
        options.peers.drain_draw_pipe(261, 566, "QueueShader");
    }

    AsyncJob<bool> capture;
    // A raw pointer is enough because the call waits for the capture while it still holds the
    // record.
    AsyncShaderCompilation* const raw = record.get();
    const auto capture_work = [this, raw]() -> bool {
        const Clock::time_point start = Clock::now();
        CompilerPool::Acquired acquired = compiler_pool.Acquire();
        if (acquired.reused) {
            g_zarn_pool_reuses.fetch_add(1, std::memory_order_relaxed);
        }
        // The steps depend on each other: translation allocates from the pools and fills the info,
        // and both the spec and the fetch snapshot are taken from that filled info.
        raw->pools = std::move(acquired.pools);
        raw->info.options = &options.recompiler;
        raw->program.emplace(
            translator.Translate(raw->code, *raw->pools, raw->info, raw->runtime_info, profile));
        raw->spec =
            Shader::StageSpecialization{raw->info, raw->runtime_info, profile, raw->bindings};
        raw->fetch_snapshot.Capture(raw->info);
        g_zarn_capture_ns.fetch_add(NanosSince(start), std::memory_order_relaxed);
        return true;
    };
    if (!capture.Start(*capture_pool, capture_work, false)) {
        return false;
    }
    const Clock::time_point wait_start = Clock::now();
    // The caller stays blocked until translation has finished, so the capture can still follow
    // pgm_base, which points at the caller's code and not at the copy.
    capture.Wait();
    g_zarn_guest_wait_ns.fetch_add(NanosSince(wait_start), std::memory_order_relaxed);

    // After Wait, a negative poll means the capture failed. A failed first permutation marks the
    // whole program, a later one only its own spec, so the permutations that already work stay
    // usable.
    if (!capture.Poll()) {
        if (first) {
            program.failed = true;
        } else {
            program.failed_permutations.push_back(std::move(record->spec));
        }
        LOG_ERROR(Render_Vulkan, "zarn: shader {:#x}/{} capture failed: {}", params.hash,
                  permutation, capture.Error());
        return false;
    }

    // The job holds the shared pointer, so the record stays alive until the work is done, whatever
    // becomes of the program.
    const auto compile_work = [this, record]() -> std::shared_ptr<AsyncShaderCompilation> {
        const Clock::time_point start = Clock::now();
        const Shader::Gcn::ScopedFetchShaderSnapshot fetch{record->fetch_snapshot};
        // Emit advances these, so it gets a scratch copy and record->bindings keeps the values the
        // stage started from.
        Shader::Backend::Bindings emit_bindings = record->bindings;
        record->spirv =
            translator.Emit(profile, record->runtime_info, *record->program, emit_bindings);
        DumpShader(record->code, record->info.pgm_hash, record->info.stage, record->permutation,
                   "bin");
        DumpShader(record->spirv, record->info.pgm_hash, record->info.stage, record->permutation,
                   "spv");
        MakePatchDirectory();
        record->module = CompileSPV(record->spirv, record->device);
        // The program goes first because it lives in the pools that are recycled on the next line.
        record->program.reset();
        compiler_pool.Recycle(std::move(record->pools));
        g_zarn_async_ns.fetch_add(NanosSince(start), std::memory_order_relaxed);
        return record;
    };
    if (!record->job.Start(*compile_pool, compile_work, true)) {
        return false;
    }
    program.pending_job = record;
    // This list holds a bare pointer, so a program must be taken out of it with ErasePending
    // before it is retired.
    pending_programs.push_back(&program);
    return true;
}

// Modules may still be in use by work that was posted but not passed yet. With posted at 12 and
// passed at 9 the program is parked under 12; with both at 12 it is destroyed at once, as it is
// when either callback is absent.
void PipelineCache::RetireProgram(std::unique_ptr<Program> program) {
    if (!program) return;
    if (packet_positions.posted && packet_positions.passed) {
        const u64 posted = packet_positions.posted();
        if (packet_positions.passed() < posted) {
            retired_programs.emplace_back(posted, std::move(program));
            return;
        }
    }
    DestroyProgram(*program);
}

std::size_t PipelineCache::ReleaseRetiredPrograms() {
    // Without a callback the largest value stands in, so everything parked is released. A program
    // parked under 12 stays while passed is 11 and goes when it reaches 12. The result is the
    // number still waiting.
    const u64 passed = packet_positions.passed ? packet_positions.passed() : ~u64{0};
    std::erase_if(retired_programs, [&](auto& retired) {
        if (retired.first > passed) return false;
        DestroyProgram(*retired.second);
        return true;
    });
    return retired_programs.size();
}

void PipelineCache::DestroyProgram(Program& program) {
    const vk::Device device = instance.GetDevice();
    for (const Program::Module& permutation : program.modules) {
        // Slots that InsertPermut left empty hold a null handle, which Vulkan ignores on
        // destruction.
        device.destroyShaderModule(permutation.module);
    }
    program.modules.clear();
    ++program.revision;
}

const Program* PipelineCache::FindProgram(u64 hash) const {
    const auto it = programs.find(hash);
    return it == programs.end() ? nullptr : it->second.get();
}

StageProgram PipelineCache::GetProgram(PipelineSelection& sel, Shader::HwStage hw,
                                       Shader::SwStage sw, const Shader::ShaderParams& params,
                                       Shader::Backend::Bindings& bindings) {
    if (sel.prepared != nullptr) {
        return GetProgramForWorker(sel, hw, sw, params, bindings);
    }
    ImageBindingCounts counts;
    StageProgram result = LookUpProgram(sel, hw, sw, params, bindings, counts);
    // Only the cache's own selection owns stage_image_counts. A lookup that finds nothing still
    // overwrites the stage's entry, with empty counts, so none from an earlier draw remain.
    if (&sel == &selection) {
        stage_image_counts[static_cast<std::size_t>(sw)] = counts;
    }
    return result;
}

namespace {

// Whether the words give the key that the known words gave: equal, or
// apart only in bits no key entry is read from.
bool SameKeyWords(Program& p, std::span<const u32> known, const std::vector<u32>& words) {
    if (known.size() != words.size()) return false;
    // Identical words settle it without the mask, which is the cheap case. The empty test also
    // keeps memcmp away from empty buffers.
    if (words.empty() || std::memcmp(known.data(), words.data(), words.size() * 4) == 0) {
        return true;
    }
    // The mask depends on the program and the word count, not on the key compared, so it is built
    // once and kept until the revision or the size changes.
    if (p.key_mask_revision != p.revision || p.key_mask.size() != words.size()) {
        Shader::StageSpecialization::ResourceWordMask(p.info, words.size(), p.key_mask);
        p.key_mask_revision = p.revision;
    }
    u32 differ = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Only differences under the mask count: 0x12 against 0x1A differ in 0x08, which a mask of
        // 0x07 hides and a mask of 0x0F shows.
        differ |= (known[i] ^ words[i]) & p.key_mask[i];
    }
    return differ == 0;
}

// The permutation a fresh lookup would take for a key equal to a known one:
// the last permutation when its key matches, else the first that does.
std::optional<std::size_t> KnownPermutation(Program& p, const std::vector<u32>& words,
                                            const Shader::RuntimeInfo& runtime_info,
                                            const Shader::Backend::Bindings& bindings) {
    for (const Program::KnownKey& known : p.known_keys) {
        // An entry from an older revision is skipped, since its indices may no longer describe the
        // list. The cheap tests come first and the vertex input comparison last.
        if (!known.valid || known.revision != p.revision || known.first >= p.modules.size() ||
            std::memcmp(&known.start, &bindings, sizeof(bindings)) != 0 ||
            !SameKeyWords(p, known.words, words) ||
            std::memcmp(&known.runtime_info, &runtime_info, sizeof(runtime_info)) != 0 ||
            !(known.vertex_source.kept
                  ? Shader::StageSpecialization::SameVertexSource(p.info, known.fetch,
                                                                  known.vertex_source)
                  : Shader::StageSpecialization::SameVertexInputs(p.info, runtime_info, known.fetch,
                                                                  known.vs_attribs))) {
            continue;
        }
        // If permutations 1 and 3 equal the key, a last use of 3 gives 3 again and a last use of 2
        // gives 1, just as the full search in LookUpProgram would choose.
        return known.Equal(p.last_permutation) ? p.last_permutation : known.first;
    }
    return std::nullopt;
}

// Keeps the key a lookup found, with what a later lookup compares: which
// permutations it equals, so that none of them is compared again.
void KeepKnownKey(Program& p, Shader::StageSpecialization&& spec, const std::vector<u32>& words,
                  std::size_t first) {
    // The entries form a ring, so once all are filled the oldest is overwritten.
    Program::KnownKey& known = p.known_keys[p.next_known_key];
    p.next_known_key = (p.next_known_key + 1) % Program::NumKnownKeys;
    known.equal.clear();
    for (std::size_t i = 0; i < p.modules.size(); ++i) {
        if (i % 64 == 0) known.equal.push_back(0);
        // One bit per permutation, 64 to a word: index 70 is bit 6 of word 1. Indices below first
        // are known not to match, so only later ones are compared.
        if (i == first || (i > first && p.modules[i].spec == spec)) {
            known.equal.back() |= u64{1} << (i % 64);
        }
    }
    known.start = spec.start;
    known.runtime_info = spec.runtime_info;
    known.words.clear();
    for (const u32 word : words) {
        known.words.push_back(word);
    }
    // These moves empty parts of the spec, so they must follow the comparisons above.
    // KeepVertexInputs then reads the moved data from its new place.
    known.fetch = std::move(spec.fetch_shader_data);
    known.vs_attribs = std::move(spec.vs_attribs);
    Shader::StageSpecialization::KeepVertexInputs(p.info, known.runtime_info, known.fetch,
                                                  known.vs_attribs, known.vertex_source);
    known.revision = p.revision;
    known.first = first;
    known.valid = true;
}

} // namespace

// An empty result means there is no module for this draw, because it is still compiling, could not
// be queued or has failed. In that case counts stays untouched and the bindings are where they
// were on entry.
StageProgram PipelineCache::LookUpProgram(PipelineSelection& sel, Shader::HwStage hw,
                                          Shader::SwStage sw, const Shader::ShaderParams& params,
                                          Shader::Backend::Bindings& bindings,
                                          ImageBindingCounts& counts) {
    Shader::RuntimeInfo& runtime_info = BuildRuntimeInfo(sel, hw, sw);
    const bool sync =
        BuildSynchronously(Tessellated(sel), hw == Shader::HwStage::Cs) ||
        (sel.regs != nullptr && options.sync_small_targets && SmallTargetsOnly(*sel.regs));
    if (!retired_programs.empty()) ReleaseRetiredPrograms();
    auto it = programs.find(params.hash);

    if (sync && it != programs.end() && it->second->pending_job) {
        const Clock::time_point start = Clock::now();
        it->second->pending_job->job.Wait();
        g_zarn_compile_wait_ns.fetch_add(NanosSince(start), std::memory_order_relaxed);
        // Waiting finishes the job, but its module reaches the program only through publication.
        // The entry is then looked up afresh instead of trusting the old iterator.
        PublishShaders(false);
        it = programs.find(params.hash);
    }
    // Such a program was entered but has neither a module nor a job, for instance because the pool
    // was full. It is removed so that the code below compiles it on the spot as if it were new.
    if (sync && it != programs.end() && it->second->modules.empty() && !it->second->failed &&
        !it->second->pending_job) {
        std::unique_lock lock{program_lock};
        ErasePending(it->second.get());
        std::unique_ptr<Program> erased = std::move(it.value());
        programs.erase(it);
        RetireProgram(std::move(erased));
        it = programs.end();
    }

    if (it == programs.end()) {
        auto program =
            std::make_unique<Program>(hw, sw, params.hash, params.user_data, params.code.data());
        Program& p = *program;
        if (!sync) {
            // The job list may already hold the address of p. Moving the unique pointer into the
            // map does not move the program, so that address stays valid. The result is not
            // needed: a program without a job is queued again on a later lookup.
            QueueShader(p, hw, sw, params, runtime_info, bindings, 0, true, std::nullopt);
            std::unique_lock lock{program_lock};
            programs.emplace(params.hash, std::move(program));
            return {};
        }
        // Compilation advances the bindings, yet the spec must record where the stage began,
        // because later lookups compare against their own start values.
        const Shader::Backend::Bindings start = bindings;
        SpirvDigest digest;
        const std::optional<vk::ShaderModule> module =
            TryCompileModule(p.info, runtime_info, params.code, 0, bindings, digest);
        if (!module) {
            // Compiled at most once: the failed Program answers every later lookup.
            p.failed = true;
            std::unique_lock lock{program_lock};
            programs.emplace(params.hash, std::move(program));
            return {};
        }
        Shader::StageSpecialization spec{p.info, runtime_info, profile, start};
        const u64 hash = PermutationHash(params.hash, 0);
        if (options.peers.register_shader_meta) {
            options.peers.register_shader_meta(p.info, spec, hash, 0, digest);
        }
        std::unique_lock lock{program_lock};
        p.AddPermut(*module, std::move(spec));
        // Workers copy this info instead of touching the live one, which changes with every draw.
        // The flattened words are dropped because each worker refreshes its own.
        p.published_info = std::make_unique<Shader::Info>(p.info);
        p.published_info->flattened_ud_buf.clear();
        StageProgram result{&p.info, *module, p.modules.back().spec.fetch_shader_data, hash};
        counts = p.modules.back().image_counts;
        programs.emplace(params.hash, std::move(program));
        return result;
    }

    Program& p = *it->second;
    if (p.failed) {
        return {};
    }
    if (p.modules.empty()) {
        if (!p.pending_job && !sync) {
            QueueShader(p, hw, sw, params, runtime_info, bindings, 0, true, std::nullopt);
        }
        return {};
    }
    if (!p.published_info) {
        std::unique_lock lock{program_lock};
        p.published_info = std::make_unique<Shader::Info>(p.info);
        p.published_info->flattened_ud_buf.clear();
    }
    // Publication cleared the record's user data; the fetch subroutine and
    // the resource tables are read through it again for this draw.
    p.info.user_data = params.user_data;
    p.info.user_data_dwords = params.user_data != nullptr ? Shader::MaxUserData : 0;
    p.info.pgm_base = reinterpret_cast<u64>(params.code.data());
    // Has to follow the three assignments above, since the refresh reads through them. The known
    // key test and the new spec both use the refreshed words.
    p.info.RefreshFlatBuf();
    // Tessellation stages read their constants from guest memory into the
    // key, and the geometry stage's copy shader lies outside it: those
    // always build it.
    const bool memo_stage = sw == Shader::SwStage::Fragment || sw == Shader::SwStage::Vertex ||
                            sw == Shader::SwStage::Compute;
    const bool own = memo_stage && Shader::StageSpecialization::ReadsOwnWords(p.info);
    if (own) {
        // A hit skips building and comparing a full spec. The bindings still have to be advanced,
        // as on every other successful path.
        if (const std::optional<std::size_t> known =
                KnownPermutation(p, p.info.flattened_ud_buf.Words(), runtime_info, bindings)) {
            p.last_permutation = *known;
            const Program::Module& chosen = p.modules[*known];
            AdvancePastStage(p.info, chosen.image_counts, bindings);
            counts = chosen.image_counts;
            return {&p.info, chosen.module, chosen.spec.fetch_shader_data,
                    PermutationHash(params.hash, *known)};
        }
    }
    Shader::StageSpecialization spec{p.info, runtime_info, profile, bindings};

    std::optional<std::size_t> found;
    std::optional<std::size_t> first;
    // The permutation used last is tried first, since consecutive draws often share it.
    if (p.last_permutation < p.modules.size() && p.modules[p.last_permutation].spec == spec) {
        found = p.last_permutation;
    }
    // Even with a match in hand, a memo stage searches for the lowest matching index, because
    // KeepKnownKey records that one as the fallback.
    if (!found || own) {
        for (std::size_t i = 0; i < p.modules.size(); ++i) {
            if (p.modules[i].spec == spec) {
                first = i;
                break;
            }
        }
        if (!found) found = first;
    }
    if (found) {
        p.last_permutation = *found;
        const Program::Module& chosen = p.modules[*found];
        if (own && first) {
            KeepKnownKey(p, std::move(spec), p.info.flattened_ud_buf.Words(), *first);
        }
        AdvancePastStage(p.info, chosen.image_counts, bindings);
        counts = chosen.image_counts;
        return {&p.info, chosen.module, chosen.spec.fetch_shader_data,
                PermutationHash(params.hash, *found)};
    }
    // A program has one job at a time. A second missing permutation waits until the first is
    // published and is then queued by a later lookup.
    if (p.pending_job) {
        return {};
    }
    if (std::find(p.failed_permutations.begin(), p.failed_permutations.end(), spec) !=
        p.failed_permutations.end()) {
        return {};
    }
    // The next free index: with two permutations present the new one is compiled as 2, and
    // AddPermut appends it at exactly that place.
    const u64 index = p.modules.size();
    if (!sync) {
        QueueShader(p, hw, sw, params, runtime_info, bindings, index, false, std::move(spec));
        return {};
    }
    // Translation writes into the info it is given. A scratch one keeps p.info, to which earlier
    // results and specs point, unchanged.
    Shader::Info temporary;
    InitProgramInfo(temporary, hw, sw, params.hash, params.user_data, params.code.data());
    SpirvDigest digest;
    const std::optional<vk::ShaderModule> compiled =
        TryCompileModule(temporary, runtime_info, params.code, index, bindings, digest);
    if (!compiled) {
        // Remembered so that the same key does not start a compilation on every draw; other keys
        // of this program are unaffected.
        p.failed_permutations.push_back(std::move(spec));
        return {};
    }
    const vk::ShaderModule module = *compiled;
    const u64 hash = PermutationHash(params.hash, index);
    if (options.peers.register_shader_meta) {
        // Must run before the spec is moved into the program below.
        options.peers.register_shader_meta(p.info, spec, hash, index, digest);
    }
    std::unique_lock lock{program_lock};
    p.AddPermut(module, std::move(spec));
    p.last_permutation = index;
    const Program::Module& added = p.modules.back();
    counts = added.image_counts;
    return {&p.info, module, added.spec.fetch_shader_data, hash};
}

// Looks up a permutation for a preparation worker without compiling or changing any program. When
// nothing fits it sets the worker's failed flag, which PreparationFailed reports.
StageProgram PipelineCache::GetProgramForWorker(PipelineSelection& sel, Shader::HwStage hw,
                                                Shader::SwStage sw,
                                                const Shader::ShaderParams& params,
                                                Shader::Backend::Bindings& bindings) {
    Shader::RuntimeInfo& runtime_info = BuildRuntimeInfo(sel, hw, sw);
    PrepWorker& worker = *sel.prepared;
    // Held to the end, so no program or permutation can be added or erased under the search, while
    // several workers may search together.
    std::shared_lock lock{program_lock};
    const auto it = programs.find(params.hash);
    if (it == programs.end() || !it->second->published_info) {
        worker.failed = true;
        return {};
    }
    const Program& program = *it->second;
    std::unique_ptr<Shader::Info>& copy = worker.infos[&program];
    // A Program at the address of an erased one is another shader.
    if (!copy || copy->pgm_hash != program.published_info->pgm_hash) {
        // Each worker keeps a private copy per program, since the refresh below writes into it. It
        // is made once and reused while the hash still agrees.
        copy = std::make_unique<Shader::Info>(*program.published_info);
    }
    Shader::Info& info = *copy;
    info.user_data = params.user_data;
    info.user_data_dwords = params.user_data != nullptr ? Shader::MaxUserData : 0;
    info.pgm_base = reinterpret_cast<u64>(params.code.data());
    // Everything the walk reads is recorded, so that a later use can tell
    // whether it still holds.
    Shader::t_srt_read_pages = &worker.read_pages;
    Shader::t_srt_ptr_pages = &worker.ptr_pages;
    Shader::t_srt_guest_runs = &worker.guest_runs;
    Shader::t_srt_checks = &worker.checks;
    Shader::t_srt_check_bytes = &worker.check_bytes;
    info.RefreshFlatBuf();
    Shader::t_srt_read_pages = nullptr;
    Shader::t_srt_ptr_pages = nullptr;
    Shader::t_srt_guest_runs = nullptr;
    Shader::t_srt_checks = nullptr;
    Shader::t_srt_check_bytes = nullptr;
    const Shader::StageSpecialization spec{info, runtime_info, profile, bindings};
    for (std::size_t i = 0; i < program.modules.size(); ++i) {
        const Program::Module& module = program.modules[i];
        // Slots without a module were opened by InsertPermut for a higher index and cannot be
        // drawn with.
        if (!module.module || !(module.spec == spec)) continue;
        AdvancePastStage(info, module.image_counts, bindings);
        ASSERT_MSG(worker.num_stages < worker.stage_entries.size(),
                   "Draw preparation found more than six stages");
        // The entry points into the worker's own info, which sits behind a unique pointer and so
        // keeps its address when the map grows. It must not be replaced while the entry is in use.
        worker.stage_entries[worker.num_stages++] = {&program, params.hash, static_cast<u32>(hw),
                                                     info.pgm_base, &info.flattened_ud_buf.Words()};
        return {&info, module.module, module.spec.fetch_shader_data,
                PermutationHash(params.hash, i)};
    }
    worker.failed = true;
    return {};
}

bool PipelineCache::PreparationFailed(const PipelineSelection& sel) const {
    // Selections without a worker never report failure here; their lookups show it by an empty
    // StageProgram.
    return sel.prepared != nullptr && sel.prepared->failed;
}

} // namespace Vulkan
