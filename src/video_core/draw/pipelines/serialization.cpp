/*
 * Turns compiled shader metadata and pipeline descriptions into byte blobs for the disk store, and
 * turns such blobs back into checked structures. On the way out, SetDiskCacheWriters installs
 * callbacks that reach the Register functions, which encode a record and hand it to the store
 * while it is open. On the way back, ParsePipelineRecord and LoadShaderMeta read the fields in the
 * order the encoders wrote them and give up at the first one that does not fit. The two directions
 * share no schema, so a change to a field's order or width has to be made on both sides, with the
 * matching version constant raised so that older records are refused.
 */
#include "video_core/draw/pipelines/serialization.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>
#include "common/xxhash.h"

#include "common/cache_storage.h"
#include "common/log.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/draw/pipelines/cache.h"

namespace Vulkan {

namespace {

using Serialization::Archive;
using Serialization::Reader;
using Serialization::Writer;

// Part of the record layout as well as a limit: each list takes this many slots on disk, so 32
// attributes of 16 bytes plus the count make 520 bytes even when the list is empty. The same
// number bounds binding and location numbers in VertexListsValid.
constexpr std::size_t MaxVertexSlots = 32;
constexpr s32 GraphicsKind = 0;
constexpr s32 ComputeKind = 1;

// The records hold these structures as raw bytes. A size change would shift every later field, so
// it has to stop the build.
static_assert(sizeof(vk::VertexInputAttributeDescription) == 16);
static_assert(sizeof(vk::VertexInputBindingDescription) == 12);
static_assert(sizeof(vk::VertexInputBindingDivisorDescriptionEXT) == 8);
static_assert(sizeof(vk::PipelineMultisampleStateCreateInfo) == 48);

// One fixed list: its 32 slots raw, zero past the count, then the u64 count.
template <typename T> void WriteList(Writer& writer, const VertexList<T>& list) {
    // The array has room for 32 entries, and the copy below relies on the list holding no more.
    std::array<u8, MaxVertexSlots * sizeof(T)> slots{};
    std::memcpy(slots.data(), list.data(), list.size() * sizeof(T));
    writer.Write(slots);
    writer.Write(static_cast<u64>(list.size()));
}

// Takes in the whole fixed block before looking at the count, so the archive ends up at the next
// field whatever the count is. A count of 32 passes and 33 fails before the list is touched. With
// 3 attributes the entries come from offsets 0, 16 and 32, and the slots after them are ignored.
template <typename T> bool ReadList(Reader& reader, VertexList<T>& list) {
    std::array<u8, MaxVertexSlots * sizeof(T)> slots{};
    u64 count = 0;
    if (!reader.Read(slots) || !reader.Read(count) || count > MaxVertexSlots) return false;
    list.clear();
    for (u64 i = 0; i < count; ++i) {
        // Copied bytewise because the byte array promises no alignment for T.
        std::memcpy(&list.emplace_back(), slots.data() + i * sizeof(T), sizeof(T));
    }
    return true;
}

// Refuses combined bits such as 3 as well as the counts 32 and 64, which Vulkan defines but this
// cache does not accept.
bool IsSampleCount(vk::SampleCountFlagBits samples) {
    const u32 value = static_cast<u32>(samples);
    return value == 1 || value == 2 || value == 4 || value == 8 || value == 16;
}

// What the build hands the driver must be a description it can take: unique
// locations and bindings within the slots, every attribute and divisor on a
// described binding, divisors on per-instance bindings only.
bool VertexListsValid(const GraphicsPipeline::SerializationSupport& s) {
    // The bindings go first because the other two loops look them up: `bindings` marks every
    // described slot, `instanced` those with input rate 1.
    std::bitset<MaxVertexSlots> bindings;
    std::bitset<MaxVertexSlots> instanced;
    for (const vk::VertexInputBindingDescription& binding : s.vertex_bindings) {
        const u32 rate = static_cast<u32>(binding.inputRate);
        // The range test has to come first: bitset::test throws for a position of 32 or more, and
        // the short circuit keeps such a number from reaching it. The same order holds in the
        // loops below.
        if (binding.binding >= MaxVertexSlots || bindings.test(binding.binding) || rate > 1) {
            return false;
        }
        bindings.set(binding.binding);
        instanced.set(binding.binding, rate == 1);
    }
    std::bitset<MaxVertexSlots> locations;
    for (const vk::VertexInputAttributeDescription& attribute : s.vertex_attributes) {
        if (attribute.location >= MaxVertexSlots || locations.test(attribute.location) ||
            attribute.binding >= MaxVertexSlots || !bindings.test(attribute.binding) ||
            attribute.format == vk::Format::eUndefined) {
            return false;
        }
        locations.set(attribute.location);
    }
    for (const vk::VertexInputBindingDivisorDescriptionEXT& divisor : s.divisors) {
        if (divisor.binding >= MaxVertexSlots || !instanced.test(divisor.binding)) return false;
    }
    return true;
}

// An empty list is valid and means the pipeline has no such auxiliary shader. Only a list with
// words must start with the magic.
bool ReadAuxShader(Reader& reader, std::vector<u32>& words) {
    words.clear();
    return reader.Read(words) && (words.empty() || LooksLikeSpirv(words));
}

Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

// A record's permutation index sizes the program's permutation list: no
// shader is used in more ways than this.
constexpr u64 MaxPermutations = 1024;

// The hardware stages a logical stage runs on.
bool StagesAgree(Shader::SwStage sw, Shader::HwStage hw) {
    using Shader::HwStage;
    switch (sw) {
    case Shader::SwStage::Fragment:
        return hw == HwStage::Fs;
    case Shader::SwStage::TessellationControl:
        return hw == HwStage::Hs;
    case Shader::SwStage::TessellationEval:
        return hw == HwStage::Vs || hw == HwStage::Es;
    case Shader::SwStage::Vertex:
        return hw == HwStage::Vs || hw == HwStage::Es || hw == HwStage::Ls;
    case Shader::SwStage::Geometry:
        return hw == HwStage::Gs;
    case Shader::SwStage::Compute:
        return hw == HwStage::Cs;
    }
    // Reached by a stage number that matches no enumerator, which a stored record can contain.
    return false;
}

} // namespace

// The name is recomputed from the record's own program hash and index, then compared with the one
// it was looked up under. Index 1023 is the last one accepted.
bool StoredStageFits(const Shader::Info& info, Shader::SwStage wanted, u64 permutation,
                     u64 stage_hash) {
    return info.l_stage == wanted && StagesAgree(wanted, info.stage) &&
           PermutationHash(info.pgm_hash, permutation) == stage_hash &&
           permutation < MaxPermutations;
}

bool GraphicsStagesUsable(const GraphicsPipelineKey& key) {
    constexpr std::size_t TessControl = 1;
    constexpr std::size_t TessEval = 2;
    constexpr std::size_t Vertex = 3;
    constexpr std::size_t Compute = 5;
    const auto& hashes = key.stage_hashes;
    // A zero hash means the stage is absent. With a control hash but no evaluation hash the
    // comparison is false == true, so the key is refused; both set or both zero pass. Slots 0 and
    // 4 are not tested, so a key may leave them empty.
    return hashes[Vertex] != 0 && (hashes[TessControl] == 0) == (hashes[TessEval] == 0) &&
           hashes[Compute] == 0;
}

std::string ShaderMetaName(u64 permutation_hash) {
    // The width of 18 counts the 0x prefix, so names have a fixed length: 0x1234 becomes
    // 0x0000000000001234.
    return fmt::format("{:#018x}", permutation_hash);
}

std::string GraphicsRecordName(u64 key_hash) {
    return fmt::format("g_{:#018x}", key_hash);
}

std::string ComputeRecordName(ComputePipelineKey key) {
    return fmt::format("c_{:#018x}", key.value);
}

u32 CompileOptionWord(const Shader::RecompilerOptions& options) {
    // If the movie key is 0, the word is 0xB with the scope split off and 0x1000B with it on.
    return 0xBu | Shader::MovieFixKey(options) | (u32{options.scope_split_scalar} << 16);
}

bool LooksLikeSpirv(std::span<const u32> words) {
    return !words.empty() && words[0] == SpirvMagic;
}

SpirvDigest SpirvDigest::Of(std::span<const u32> spirv) {
    return {spirv.size(), XXH3_64bits(spirv.data(), spirv.size_bytes())};
}

bool SpirvMatches(std::span<const u32> words, const SpirvDigest& digest) {
    // The word count is compared before hashing, so a binary of the wrong length is refused
    // without reading it through.
    return LooksLikeSpirv(words) && words.size() == digest.words &&
           SpirvDigest::Of(words) == digest;
}

std::vector<u8> EncodeShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                 u64 meta_key, u64 permutation, const SpirvDigest& spirv) {
    Archive archive;
    Writer writer{archive};
    writer.Write(ShaderMetaVersion);
    writer.Write(CompileOptionWord(info.Options()));
    writer.Write(meta_key);
    writer.Write(permutation);
    spec.Serialize(archive);
    info.Serialize(archive);
    // The Info's encoding keeps its persistent part only; the key refresh
    // also reads the targets a pixel shader exports.
    Writer tail{archive};
    tail.Write(info.mrt_mask);
    tail.Write(spirv.words);
    tail.Write(spirv.hash);
    // `container` is a member, which a return would copy; the explicit move hands over its buffer.
    return std::move(archive.container);
}

void SerializeSupport(Archive& archive, const GraphicsPipeline::SerializationSupport& support) {
    Writer writer{archive};
    WriteList(writer, support.vertex_attributes);
    WriteList(writer, support.vertex_bindings);
    WriteList(writer, support.divisors);
    // The structure as the driver took it, less anything that points away.
    vk::PipelineMultisampleStateCreateInfo multisampling = support.multisampling;
    // An address means nothing to a later process, and DeserializeSupport refuses a record in
    // which either pointer is set.
    multisampling.pNext = nullptr;
    multisampling.pSampleMask = nullptr;
    // The padding after the structure type holds whatever the build's stack
    // did: zero, so that one pipeline always gives the same record.
    std::array<u8, sizeof(multisampling)> raw{};
    std::memcpy(raw.data(), &multisampling, raw.size());
    // The type takes 4 bytes and pNext starts at offset 8, so this clears bytes 4 to 7. It has to
    // follow the copy, which would bring the padding back.
    std::memset(raw.data() + sizeof(multisampling.sType), 0,
                offsetof(vk::PipelineMultisampleStateCreateInfo, pNext) -
                    sizeof(multisampling.sType));
    writer.Write(raw);
    writer.Write(support.tcs);
    writer.Write(support.tes);
}

// Fills `support` as it goes, so after a false return it may hold part of a record and must not be
// used. The lists are checked together once all three are read, since attributes and divisors
// refer to bindings.
bool DeserializeSupport(Archive& archive, GraphicsPipeline::SerializationSupport& support) {
    Reader reader{archive};
    std::array<u8, sizeof(vk::PipelineMultisampleStateCreateInfo)> raw{};
    if (!ReadList(reader, support.vertex_attributes) ||
        !ReadList(reader, support.vertex_bindings) || !ReadList(reader, support.divisors) ||
        !VertexListsValid(support) || !reader.Read(raw)) {
        return false;
    }
    vk::PipelineMultisampleStateCreateInfo stored{};
    std::memcpy(static_cast<void*>(&stored), raw.data(), raw.size());
    // The writer stores the structure type and null pointers; anything else
    // is not its record. Only the values are taken either way, so no stored
    // pointer can reach the driver.
    if (stored.sType != vk::StructureType::ePipelineMultisampleStateCreateInfo ||
        stored.pNext != nullptr || stored.pSampleMask != nullptr ||
        !IsSampleCount(stored.rasterizationSamples)) {
        return false;
    }
    // Only the sample count and the shading switch come from the record, any nonzero switch
    // counting as true. Minimum shading, the mask and both alpha switches get fixed values
    // whatever was stored.
    support.multisampling = vk::PipelineMultisampleStateCreateInfo{
        {},   stored.rasterizationSamples, stored.sampleShadingEnable != 0, 0.0f, nullptr, false,
        false};
    return ReadAuxShader(reader, support.tcs) && ReadAuxShader(reader, support.tes);
}

std::vector<u8> EncodeGraphicsRecord(const GraphicsPipelineKey& key,
                                     const GraphicsPipeline::SerializationSupport& support) {
    Archive archive;
    Writer writer{archive};
    writer.Write(PipelineRecordVersion);
    writer.Write(GraphicsKind);
    writer.Write(key);
    SerializeSupport(archive, support);
    return std::move(archive.container);
}

std::vector<u8> EncodeComputeRecord(ComputePipelineKey key) {
    Archive archive;
    Writer writer{archive};
    writer.Write(PipelineRecordVersion);
    writer.Write(ComputeKind);
    writer.Write(key.value);
    return std::move(archive.container);
}

std::vector<u8> EncodeProfileBlob(const Shader::Profile& profile) {
    // The profile fills 63 of the 64 bytes and the last stays zero. A profile of another size
    // fails the build here.
    static_assert(sizeof(Shader::Profile) == ProfileBlobSize - 1);
    std::vector<u8> blob(ProfileBlobSize, 0);
    std::memcpy(blob.data(), &profile, sizeof(profile));
    return blob;
}

std::optional<PipelineRecord> ParsePipelineRecord(std::vector<u8>&& blob) {
    Archive archive{std::move(blob)};
    Reader reader{archive};
    s32 version = 0;
    s32 kind = 0;
    if (!reader.Read(version) || version != PipelineRecordVersion || !reader.Read(kind)) {
        return std::nullopt;
    }
    PipelineRecord record;
    // Any kind other than 0 is read as compute; the length check at the end then leaves room for
    // the key value alone.
    record.compute = kind != GraphicsKind;
    if (record.compute) {
        if (!reader.Read(record.compute_key.value)) return std::nullopt;
    } else {
        // DeserializeSupport makes its own Reader and carries on after the key, so the read
        // position has to belong to the archive.
        if (!reader.Read(record.key) || !DeserializeSupport(archive, record.support)) {
            return std::nullopt;
        }
        if (record.key.num_color_attachments > GraphicsPipelineKey::NumColorTargets) {
            return std::nullopt;
        }
    }
    // A record is its fields and nothing more.
    if (archive.Remaining() != 0) return std::nullopt;
    return record;
}

// `info` must already carry the running options, because the stored option word is compared with
// one built from them. The outputs may be partly overwritten when this returns false.
bool LoadShaderMeta(Archive& archive, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                    Shader::StageSpecialization& spec, u64& permutation, SpirvDigest& spirv) {
    Reader reader{archive};
    s32 version = 0;
    u32 options = 0;
    u64 own_name = 0;
    // `own_name` is read only to step over the stored key; matching a record to its name is the
    // work of StoredStageFits.
    if (!reader.Read(version) || version != ShaderMetaVersion || !reader.Read(options) ||
        options != CompileOptionWord(info.Options()) || !reader.Read(own_name) ||
        !reader.Read(permutation)) {
        return false;
    }
    // One byte, which must stay the width EncodeShaderMeta writes for the mask, or the digest
    // after it would be read shifted.
    u8 mrt_mask = 0;
    if (!spec.Deserialize(archive) || !info.Deserialize(archive) || !reader.Read(mrt_mask) ||
        !reader.Read(spirv.words) || !reader.Read(spirv.hash) || spirv.words == 0 ||
        archive.Remaining() != 0) {
        return false;
    }
    info.mrt_mask = mrt_mask;
    // The runtime info reaches the pipeline build: its stages must be the
    // Info's, so a record's parts cannot disagree.
    if (spec.runtime_info.stage != info.stage || spec.runtime_info.l_stage != info.l_stage) {
        return false;
    }
    // Permutations made for per-object motion vectors are never restored.
    if (info.stage == Shader::HwStage::Vs && spec.runtime_info.hw.vs.object_motion != 0) {
        return false;
    }
    // Cleared first so that a value from an earlier load cannot remain when this record has no
    // fetch shader, which a size of 0 marks.
    fetch_data.reset();
    if (spec.fetch_shader_data.size != 0) fetch_data = spec.fetch_shader_data;
    return true;
}

// The fetch data argument is ignored, since the specialization carries its own copy, the one
// LoadShaderMeta hands back. `meta_key` is used twice, as the blob's name and as a field inside
// it.
void RegisterShaderMeta(const Shader::Info& info,
                        const std::optional<Shader::Gcn::FetchShaderData>&,
                        const Shader::StageSpecialization& spec, u64 meta_key, u64 permutation,
                        const SpirvDigest& spirv) {
    if (!Store().IsOpened()) return;
    Store().Save(Storage::BlobType::ShaderMeta, ShaderMetaName(meta_key),
                 EncodeShaderMeta(info, spec, meta_key, permutation, spirv));
}

void RegisterShaderBinary(std::vector<u32>&& spirv, u64 hash, u64 permutation) {
    if (!Store().IsOpened()) return;
    Store().Save(Storage::BlobType::ShaderBinary,
                 Serialization::ShaderBinaryName(hash, permutation), std::move(spirv));
}

void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          const GraphicsPipeline::SerializationSupport& support) {
    // Tested before encoding, so a closed store costs no serialization work.
    if (!Store().IsOpened()) return;
    Store().Save(Storage::BlobType::PipelineKey, GraphicsRecordName(key_hash),
                 EncodeGraphicsRecord(key, support));
}

void RegisterPipelineData(ComputePipelineKey key, const ComputePipeline::SerializationSupport&) {
    if (!Store().IsOpened()) return;
    Store().Save(Storage::BlobType::PipelineKey, ComputeRecordName(key), EncodeComputeRecord(key));
}

void SetDiskCacheWriters(PipelineCachePeers& peers) {
    peers.register_shader_binary = [](std::span<const u32> spirv, u64 hash, u64 permutation) {
        // The span only borrows the caller's words, while the queued write needs a buffer of its
        // own, hence the copy.
        RegisterShaderBinary(std::vector<u32>{spirv.begin(), spirv.end()}, hash, permutation);
    };
    peers.register_shader_meta = [](const Shader::Info& info,
                                    const Shader::StageSpecialization& spec, u64 permutation_hash,
                                    u64 permutation, SpirvDigest spirv) {
        RegisterShaderMeta(info, std::nullopt, spec, permutation_hash, permutation, spirv);
    };
    peers.register_graphics_pipeline = [](const GraphicsPipelineKey& key, u64 key_hash,
                                          const GraphicsPipeline::SerializationSupport& support) {
        RegisterPipelineData(key, key_hash, support);
    };
    peers.register_compute_pipeline = [](ComputePipelineKey key) {
        RegisterPipelineData(key, ComputePipeline::SerializationSupport{});
    };
}

} // namespace Vulkan
