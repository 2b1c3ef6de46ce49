/*
 * Encodes and decodes cache records through an archive's byte container and position, and builds
 * the names of compiled shaders. Writes end in WriteBytes and reads in ReadBytes, which advance
 * the position; variable-length values carry a u64 count first. A failed read sets the archive's
 * corrupt flag, which ReadBytes checks before copying anything.
 */
#include "common/serdes.h"

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"

namespace Serialization {

namespace {

ShaderNameQueries name_queries;

constexpr u64 dof_shader_hash = 0x9f801363;

} // namespace

void Writer::WriteBytes(const void* data, std::size_t size) {
    const std::size_t end = std::size_t{archive.position} + size;
    // Bytes before the container's end are overwritten in place; it grows only when the write
    // passes that end.
    if (end > archive.container.size()) archive.container.resize(end);
    ASSERT_MSG(end <= archive.container.size() && end <= UINT32_MAX,
               "Invalid or corrupted deserialization container/shader cache");
    std::memcpy(archive.container.data() + archive.position, data, size);
    archive.position = static_cast<u32>(end);
}

void Writer::Write(const std::string& text) {
    Write(static_cast<u64>(text.size()));
    WriteBytes(text.data(), text.size());
}

void Writer::Write(const std::vector<u32>& values) {
    Write(static_cast<u64>(values.size()));
    for (const u32 value : values)
        Write(value);
}

bool Reader::Fail() {
    // Only an archive's first failure is logged. The constant false lets callers write "return
    // Fail()".
    if (!archive.corrupt) {
        LOG_WARNING(Render, "Invalid or corrupted deserialization container/shader cache");
    }
    archive.corrupt = true;
    return false;
}

bool Reader::ReadBytes(void* data, std::size_t size) {
    if (archive.corrupt || size > archive.Remaining()) return Fail();
    std::memcpy(data, archive.container.data() + archive.position, size);
    archive.position += static_cast<u32>(size);
    return true;
}

bool Reader::ReadCount(u64& count, std::size_t element_size) {
    u64 value = 0;
    if (!ReadBytes(&value, sizeof(value))) return false;
    // Dividing avoids overflow in count times size: with 12 bytes left and u32 elements, a count
    // of 3 passes and 4 fails, before the caller grows anything.
    if (element_size != 0 && value > archive.Remaining() / element_size) return Fail();
    count = value;
    return true;
}

bool Reader::Read(std::string& text) {
    u64 count = 0;
    if (!ReadCount(count, 1)) return false;
    text.resize(static_cast<std::size_t>(count));
    return ReadBytes(text.data(), text.size());
}

bool Reader::Read(std::vector<u32>& values) {
    u64 count = 0;
    if (!ReadCount(count, sizeof(u32))) return false;
    // Appends after whatever values already holds.
    for (u64 i = 0; i < count; ++i) {
        if (!Read(values.emplace_back())) return false;
    }
    return true;
}

void SetShaderNameQueries(const ShaderNameQueries& queries) {
    name_queries = queries;
}

std::string ShaderBinaryName(u64 shader_hash, u64 permutation_hash) {
    const bool lds = name_queries.multi_wave_lds_barriers != nullptr &&
                     name_queries.multi_wave_lds_barriers(shader_hash, permutation_hash);
    const u64 dof_key =
        name_queries.dof_focus_fix_key != nullptr ? name_queries.dof_focus_fix_key() : 0;
    return ShaderBinaryName(shader_hash, permutation_hash, lds, dof_key);
}

// Hash 0x9f801363, permutation 0, LDS true and key 0x1f give "0x000000009f801363_0_lds4_dof1f":
// the width of 18 includes the "0x", and the permutation is decimal.
std::string ShaderBinaryName(u64 shader_hash, u64 permutation_hash, bool multi_wave_lds,
                             u64 dof_key) {
    std::string name =
        fmt::format("{:#018x}_{}{}", shader_hash, permutation_hash, multi_wave_lds ? "_lds4" : "");
    // Key 0 adds no suffix, which is also the result of an unset query.
    if (shader_hash == dof_shader_hash && dof_key != 0) {
        name += fmt::format("_dof{:x}", dof_key);
    }
    return name;
}

} // namespace Serialization
