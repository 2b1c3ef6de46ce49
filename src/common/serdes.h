// Positional, untagged little-endian encoding of the shader and pipeline
// cache records: a record is its fields in a fixed order, so the writer and
// the reader of each record agree field by field.
//
// Blobs come from disk and may be truncated or corrupt. A reader never
// trusts a count or length beyond what remains: a failed read marks the
// archive corrupt and every later read fails too, so the caller discards the
// whole record (and rebuilds the blob) instead of using part of it.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/small_vector.h"
#include "common/types.h"

namespace Serialization {

struct Archive {
    Archive() = default;
    explicit Archive(std::vector<u8>&& blob) : container{std::move(blob)} {}

    [[nodiscard]] std::size_t Remaining() const noexcept { return container.size() - position; }
    [[nodiscard]] bool IsCorrupt() const noexcept { return corrupt; }

    u32 position = 0;
    std::vector<u8> container;
    bool corrupt = false;
};

class Writer {
  public:
    explicit Writer(Archive& archive_) : archive{archive_} {}

    template <typename T>
    requires std::is_trivially_copyable_v<T>
    void Write(const T& value) { WriteBytes(&value, sizeof(T)); }
    void Write(const std::string& text);
    void Write(const std::vector<u32>& values);
    template <typename T, std::size_t N> void Write(const Common::SmallVector<T, N>& values) {
        Write(static_cast<u64>(values.size()));
        for (const T& value : values)
            Write(value);
    }

  private:
    void WriteBytes(const void* data, std::size_t size);

    Archive& archive;
};

class Reader {
  public:
    explicit Reader(Archive& archive_) : archive{archive_} {}

    template <typename T>
    requires std::is_trivially_copyable_v<T>
    bool Read(T& value) { return ReadBytes(&value, sizeof(T)); }
    bool Read(std::string& text);
    bool Read(std::vector<u32>& values);
    template <typename T, std::size_t N> bool Read(Common::SmallVector<T, N>& values) {
        u64 count = 0;
        if (!ReadCount(count, sizeof(T))) return false;
        for (u64 i = 0; i < count; ++i) {
            T& element = values.emplace_back();
            if (!Read(element)) return false;
        }
        return true;
    }

    [[nodiscard]] bool Failed() const noexcept { return archive.corrupt; }

  private:
    bool ReadBytes(void* data, std::size_t size);
    // Reads an element count and checks that that many elements fit in what
    // remains.
    bool ReadCount(u64& count, std::size_t element_size);
    bool Fail();

    Archive& archive;
};

// What the name of a compiled shader depends on besides its hashes; answered
// by the shader passes once they are set up. Unset queries answer no.
struct ShaderNameQueries {
    bool (*multi_wave_lds_barriers)(u64 shader_hash, u64 permutation_hash) = nullptr;
    u64 (*dof_focus_fix_key)() = nullptr;
};
// Set before any shader is named; not safe against concurrent naming.
void SetShaderNameQueries(const ShaderNameQueries& queries);

// "{:#018x}_{}" of the hashes, then "_lds4" for multi-wave LDS barriers, and
// for the one shader the focus fix patches, "_dof" and its key in hex.
std::string ShaderBinaryName(u64 shader_hash, u64 permutation_hash);
std::string ShaderBinaryName(u64 shader_hash, u64 permutation_hash, bool multi_wave_lds,
                             u64 dof_key);

} // namespace Serialization
