// The pipeline cache's files as an earlier run, or anyone, may have left
// them: a pipeline record, a shader meta record and a pipeline-binary file.
// Every input is offered to all three readers. A pipeline record that reads
// re-encodes to a record of its size that reads back to the same encoding;
// a pipeline-binary file that decodes for the keys its header names
// re-encodes to its very bytes, and no longer decodes for another device.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "video_core/draw/pipelines/binaries.h"
#include "video_core/draw/pipelines/serialization.h"

namespace {

using namespace Vulkan;
namespace Bin = Vulkan::PipelineBinaryCache;

void CheckPipelineRecord(const uint8_t* data, size_t size) {
    std::optional<PipelineRecord> record = ParsePipelineRecord(std::vector<u8>(data, data + size));
    if (!record) return;
    const std::vector<u8> first = record->compute
                                      ? EncodeComputeRecord(record->compute_key)
                                      : EncodeGraphicsRecord(record->key, record->support);
    if (first.size() != size) abort();
    std::optional<PipelineRecord> again = ParsePipelineRecord(std::vector<u8>(first));
    if (!again || again->compute != record->compute) abort();
    const std::vector<u8> second = again->compute
                                       ? EncodeComputeRecord(again->compute_key)
                                       : EncodeGraphicsRecord(again->key, again->support);
    if (second != first) abort();
    // What reaches the driver is the writer's structure, whatever was stored.
    const vk::PipelineMultisampleStateCreateInfo& ms = record->support.multisampling;
    if (!record->compute && (ms.pNext != nullptr || ms.pSampleMask != nullptr ||
                             ms.sType != vk::StructureType::ePipelineMultisampleStateCreateInfo)) {
        abort();
    }
}

void CheckShaderMeta(const uint8_t* data, size_t size) {
    Serialization::Archive archive{std::vector<u8>(data, data + size)};
    Shader::Info info;
    Shader::StageSpecialization spec;
    spec.info = &info;
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    u64 permutation = 0;
    Vulkan::SpirvDigest spirv;
    const bool read = LoadShaderMeta(archive, info, fetch, spec, permutation, spirv);
    if (archive.position > size) abort();
    if (read && archive.position != size) abort();
}

u32 ReadU32(const uint8_t* at) {
    u32 value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void CheckBinaryFile(const uint8_t* data, size_t size) {
    // The keys and name value the header names, where it can name them.
    if (size < 24) return;
    u64 name = 0;
    std::memcpy(&name, data + 8, sizeof(name));
    const u32 g = ReadU32(data + 16);
    if (g == 0 || g > Bin::MaxKeySize || size < 24 + size_t{g}) return;
    const u32 p = ReadU32(data + 20 + g);
    if (p == 0 || p > Bin::MaxKeySize || size < 24 + size_t{g} + p) return;
    const std::vector<u8> global(data + 20, data + 20 + g);
    const std::vector<u8> pipeline(data + 24 + g, data + 24 + g + p);
    const std::span<const u8> file{data, size};

    const std::optional<std::vector<Bin::Binary>> binaries =
        Bin::Decode(file, global, pipeline, name);
    const std::optional<std::vector<Bin::Binary>> loaded =
        Bin::Load(fuzz::scratch_file(data, size), global, pipeline, name);
    if (binaries != loaded) abort();
    if (!binaries) return;
    if (binaries->empty() || binaries->size() > Bin::MaxBinaries) abort();
    if (Bin::Encode(global, pipeline, name, *binaries) != std::vector<u8>(data, data + size)) {
        abort();
    }
    std::vector<u8> other = global;
    other[0] ^= 1;
    if (Bin::Decode(file, other, pipeline, name)) abort();
}

// The writer's own pipeline-binary file, for the seed corpus.
void WriteSeed(const char* path) {
    const std::vector<u8> global{0x10, 0x20, 0x30, 0x40};
    const std::vector<u8> pipeline{0x01, 0xAB};
    const std::vector<Bin::Binary> binaries{{{1, 2, 3}, {9, 8, 7, 6, 5}}, {{4}, {0x55, 0x66}}};
    const std::vector<u8> file = Bin::Encode(global, pipeline, 0, binaries);
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* path = getenv("ZARN_FUZZ_SEED")) {
        static bool written = false;
        if (!written) WriteSeed(path);
        written = true;
    }
    CheckPipelineRecord(data, size);
    CheckShaderMeta(data, size);
    CheckBinaryFile(data, size);
    return 0;
}
