// The shader and pipeline records of the per-game disk cache: a meta record
// and a SPIR-V blob per compiled shader permutation, a record per created
// graphics or compute pipeline, and the profile blob that ties them to the
// device they were made for.
//
// Records come from disk and are hostile. A reader accepts a record only
// whole: every count within its bound and within the record, every field
// that reaches the driver checked or forced to what the writer stores, and
// nothing after the last field. Anything else is stale, never a stop.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/serdes.h"
#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/specialization.h"
#include "video_core/draw/pipelines/compute_pipeline.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/pipelines/key.h"
#include "video_core/draw/pipelines/spirv_digest.h"

namespace Vulkan {

struct PipelineCachePeers;

inline constexpr s32 ShaderMetaVersion = 10;
inline constexpr s32 PipelineRecordVersion = 7;
inline constexpr std::size_t ProfileBlobSize = 64;
inline constexpr std::size_t ComputeRecordSize = 16;
// A graphics record up to its auxiliary tessellation shaders.
inline constexpr std::size_t GraphicsRecordFixedSize = 1584;
inline constexpr u32 SpirvMagic = 0x07230203;

// "{:#018x}" of the permutation hash.
[[nodiscard]] std::string ShaderMetaName(u64 permutation_hash);
// "g_{:#018x}" of the key's hash, "c_{:#018x}" of the compute key.
[[nodiscard]] std::string GraphicsRecordName(u64 key_hash);
[[nodiscard]] std::string ComputeRecordName(ComputePipelineKey key);
// 0xB, the movie fix's key word, the scope-split switch at bit 16: a meta
// record made under other shader switches is not loaded.
[[nodiscard]] u32 CompileOptionWord(const Shader::RecompilerOptions& options);

// Non-empty words beginning with the SPIR-V magic.
[[nodiscard]] bool LooksLikeSpirv(std::span<const u32> words);
// The SPIR-V a meta record names: the magic, the word count and the hash of
// the record's digest. A truncated, damaged or swapped binary is not.
[[nodiscard]] bool SpirvMatches(std::span<const u32> words, const SpirvDigest& digest);

[[nodiscard]] std::vector<u8> EncodeShaderMeta(const Shader::Info& info,
                                               const Shader::StageSpecialization& spec,
                                               u64 meta_key, u64 permutation,
                                               const SpirvDigest& spirv);
[[nodiscard]] std::vector<u8> EncodeGraphicsRecord(const GraphicsPipelineKey& key,
                                                   const GraphicsPipeline::SerializationSupport& s);
[[nodiscard]] std::vector<u8> EncodeComputeRecord(ComputePipelineKey key);
[[nodiscard]] std::vector<u8> EncodeProfileBlob(const Shader::Profile& profile);

// The record tail from the attribute lists on. Reading checks every count
// and word count, the vertex lists' consistency and the SPIR-V magic, and
// gives the multisample state the writer's null pointers and structure type.
void SerializeSupport(Serialization::Archive& archive,
                      const GraphicsPipeline::SerializationSupport& support);
[[nodiscard]] bool DeserializeSupport(Serialization::Archive& archive,
                                      GraphicsPipeline::SerializationSupport& support);

// A pipeline record as read: a graphics key with its support, or a compute
// key. Nothing for a record of another version or any fault.
struct PipelineRecord {
    bool compute = false;
    GraphicsPipelineKey key{};
    GraphicsPipeline::SerializationSupport support{};
    ComputePipelineKey compute_key{};
};
[[nodiscard]] std::optional<PipelineRecord> ParsePipelineRecord(std::vector<u8>&& blob);

// False when the record does not fit the running system (version, compile
// options, the object-motion vertex permutation) or is damaged. The Info's
// stages and hash are the record's; `spirv` what its SPIR-V blob must be.
bool LoadShaderMeta(Serialization::Archive& archive, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                    Shader::StageSpecialization& spec, u64& permutation, SpirvDigest& spirv);

// A meta record read for logical stage `wanted` and stored under
// `stage_hash`: its stages, program hash and permutation index are the ones
// that name asks for, so a record copied under another name is refused.
[[nodiscard]] bool StoredStageFits(const Shader::Info& info, Shader::SwStage wanted,
                                   u64 permutation, u64 stage_hash);
// The stages a graphics key names can make a pipeline: a vertex stage,
// tessellation stages in pairs, no compute stage.
[[nodiscard]] bool GraphicsStagesUsable(const GraphicsPipelineKey& key);

// Writers: each queues one blob and returns; nothing while the store is
// closed.
void RegisterShaderMeta(const Shader::Info& info,
                        const std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                        const Shader::StageSpecialization& spec, u64 meta_key, u64 permutation,
                        const SpirvDigest& spirv);
void RegisterShaderBinary(std::vector<u32>&& spirv, u64 hash, u64 permutation);
void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          const GraphicsPipeline::SerializationSupport& support);
void RegisterPipelineData(ComputePipelineKey key, const ComputePipeline::SerializationSupport&);

// The writers as the pipeline cache's peers.
void SetDiskCacheWriters(PipelineCachePeers& peers);

} // namespace Vulkan
