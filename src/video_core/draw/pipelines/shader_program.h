// One guest shader as the pipeline cache keeps it: its Info, one module per
// specialization it was used with, and the state of its background
// compilation; the record one background compilation carries; and the seam
// through which shaders reach the recompiler.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/small_vector.h"
#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/draw/pipelines/compile_pools.h"
#include "video_core/draw/pipelines/pipeline.h"
#include "video_core/draw/pipelines/key.h"

namespace Vulkan {

// The recompiler as the pipeline cache calls it. Tests put a slow or
// throwing one in its place; both calls may throw, which fails the shader.
class ShaderTranslator {
  public:
    virtual ~ShaderTranslator() = default;
    virtual Shader::IR::Program Translate(std::span<const u32> code, Shader::Pools& pools,
                                          Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                          const Shader::Profile& profile);
    virtual std::vector<u32> Emit(const Shader::Profile& profile,
                                  const Shader::RuntimeInfo& runtime_info,
                                  Shader::IR::Program& program,
                                  Shader::Backend::Bindings& bindings);
};

// The shader process-wide by default: TranslateProgram and EmitSPIRV.
[[nodiscard]] ShaderTranslator& DefaultShaderTranslator();

// Image binding counts of a specialization: what its permutation's layout
// and binding advance use.
[[nodiscard]] ImageBindingCounts CountImageBindings(const Shader::StageSpecialization& spec);

// Advances past the bindings a stage takes: buffers, the images' kept
// counts, samplers; what compiling it would have advanced.
void AdvancePastStage(const Shader::Info& info, const ImageBindingCounts& counts,
                      Shader::Backend::Bindings& bindings);

struct AsyncShaderCompilation;

class Program {
  public:
    // The counts beside the handle: a lookup that finds the permutation
    // reads both, and the specialization only when it compares one.
    struct Module {
        vk::ShaderModule module;
        ImageBindingCounts image_counts;
        Shader::StageSpecialization spec;
    };

    // A new shader: hash, both stages, the lookup's user data and code.
    Program(Shader::HwStage stage, Shader::SwStage l_stage, u64 hash, const u32* user_data,
            const u32* code);

    void AddPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec);
    // Places a permutation at its index; slots below it that nothing filled
    // hold no module.
    void InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec,
                      std::size_t permutation);

    // Keys of the command thread's recent lookups that found a permutation,
    // with the flat words they were read from: a lookup on words equal in
    // the bits the key reads (`key_mask`), the same runtime info, binding
    // start and vertex inputs builds the same key, so
    // it takes the permutation a fresh lookup would without building one.
    // Only what the test reads is kept, the words inline, on few lines.
    // What a test reads first (valid to equal) fills the key's first line.
    struct alignas(64) KnownKey {
        bool valid = false;
        u64 revision = 0;
        // The first permutation in list order whose key equals this one.
        std::size_t first = 0;
        Shader::Backend::Bindings start{};
        // Bit i of word i / 64: permutation i's key equals this one, for the
        // permutations there were at `revision`. The last permutation is
        // compared first, so a lookup takes it when its bit is set.
        Common::SmallVector<u64, 1> equal;
        // In the order the test reads them.
        Common::SmallVector<u32, 32> words;
        Shader::RuntimeInfo runtime_info{};
        Shader::Gcn::FetchShaderData fetch;
        Common::SmallVector<Shader::VsAttribSpecialization, 32> vs_attribs;
        // Where fetch and vs_attribs were read from, so that a lookup
        // compares those bytes instead of parsing the subroutine again.
        Shader::VertexInputSource vertex_source;

        [[nodiscard]] bool Equal(std::size_t permutation) const {
            return permutation / 64 < equal.size() &&
                   ((equal[permutation / 64] >> (permutation % 64)) & 1) != 0;
        }
    };
    static constexpr std::size_t NumKnownKeys = 4;

    Shader::Info info;
    boost::container::small_vector<Module, 8> modules;
    // Each of a frame's programs is looked up about once a frame, so its
    // lines are cold at every lookup: the members every lookup reads share
    // one line, with the first known key's head on the line after it.
    alignas(128) std::size_t last_permutation = 0;
    // Renewed whenever the permutation list changes.
    u64 revision = 0;
    // For threads other than the GPU command thread.
    std::unique_ptr<Shader::Info> published_info;
    std::shared_ptr<AsyncShaderCompilation> pending_job;
    bool failed = false;
    std::size_t next_known_key = 0;
    u64 key_mask_revision = ~u64{0};
    std::array<KnownKey, NumKnownKeys> known_keys{};
    // The flat-word bits the keys of this shader read, by word; built for
    // `key_mask_revision` and the length it has. Known keys are compared
    // through it, so that a draw that only points a buffer elsewhere still
    // finds its key.
    std::vector<u32> key_mask;
    std::vector<Shader::StageSpecialization> failed_permutations;
};

// A new shader's Info: hash, both stages, user data and code, nothing else.
void InitProgramInfo(Shader::Info& info, Shader::HwStage stage, Shader::SwStage l_stage, u64 hash,
                     const u32* user_data, const u32* code);

// One shader permutation compiled in the background: captured (translated)
// on the capture pool while the command thread waits, emitted and made a
// module on the compile pool, published on the command thread.
struct AsyncShaderCompilation {
    AsyncShaderCompilation() = default;
    AsyncShaderCompilation(const AsyncShaderCompilation&) = delete;
    AsyncShaderCompilation& operator=(const AsyncShaderCompilation&) = delete;
    ~AsyncShaderCompilation();

    AsyncJob<std::shared_ptr<AsyncShaderCompilation>> job;
    Shader::Info info;
    std::vector<u32> code;
    std::array<u32, Shader::MaxUserData> user_data{};
    Shader::RuntimeInfo runtime_info{};
    // The geometry stage's copy shader, which runtime_info points at.
    std::vector<u32> copy_shader_code;
    std::optional<Shader::IR::Program> program;
    std::unique_ptr<Shader::Pools> pools;
    CompilerPool* compiler_pool = nullptr;
    Shader::StageSpecialization spec;
    Shader::Gcn::FetchShaderSnapshot fetch_snapshot;
    Shader::Backend::Bindings bindings{};
    std::vector<u32> spirv;
    vk::ShaderModule module;
    u64 permutation = 0;
    bool first = false;
    vk::Device device;
};

} // namespace Vulkan
