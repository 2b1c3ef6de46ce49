// The permutation key of one stage of one draw: the facts the guest leaves
// to descriptors and registers that the host code depends on (vertex
// formats, typed buffers, image types and swizzles, FMask sizes, sampler
// flags, the runtime info). The pipeline cache compares it with the keys of
// a shader's compiled permutations to pick one, and stores it with each.
#pragma once

#include <array>
#include <bitset>
#include <span>
#include <vector>

#include "common/serdes.h"
#include "common/small_vector.h"
#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

// Entries are stored raw: every byte, padding included, is a member that
// starts zero.
struct VsAttribSpecialization {
    s32 divisor = 0;
    u8 num_class = 0; // 0 float, 1 signed integer, 2 unsigned integer
    std::array<u8, 4> dst_select{};
    std::array<u8, 3> reserved{};

    bool operator==(const VsAttribSpecialization&) const = default;
};
static_assert(sizeof(VsAttribSpecialization) == 12);

struct BufferSpecialization {
    u32 stride : 14 = 0;
    u32 is_formatted : 1 = 0;
    u32 swizzle_enable : 1 = 0;
    u32 data_format : 6 = 0;
    u32 num_format : 4 = 0;
    u32 index_stride : 2 = 0;
    u32 element_size : 2 = 0;
    u32 add_tid : 1 = 0; // the index takes the lane id
    u32 reserved0 : 1 = 0;
    std::array<u8, 4> dst_select{};
    u8 num_conversion = 0;
    std::array<u8, 3> reserved1{};
};
static_assert(sizeof(BufferSpecialization) == 12);

struct ImageSpecialization {
    u8 type = 0;
    std::array<u8, 7> reserved0{};
    u8 is_integer = 0;
    u8 is_storage = 0;
    u8 is_srgb = 0;
    std::array<u8, 4> dst_select{};
    u8 reserved1 = 0;
    u32 num_conversion = 0;
    u32 num_mips = 0;
};
static_assert(sizeof(ImageSpecialization) == 24);

struct FMaskSpecialization {
    u32 width = 0;
    u32 height = 0;

    bool operator==(const FMaskSpecialization&) const = default;
};
static_assert(sizeof(FMaskSpecialization) == 8);

struct SamplerSpecialization {
    u8 force_unnormalized : 1 = 0;
    u8 force_degamma : 1 = 0;
    u8 reserved : 6 = 0;
};
static_assert(sizeof(SamplerSpecialization) == 1);

// What the vertex inputs of a key were read from: the fetch subroutine's
// bytes and each attribute's V#. With both the same, and the same runtime
// info, the inputs are the same.
struct VertexInputSource {
    bool kept = false;
    Gcn::FetchShaderSource fetch;
    Common::SmallVector<AmdGpu::Buffer, 8> sharps;
};

struct StageSpecialization {
    // Buffers, images and FMasks, one binding slot each.
    static constexpr std::size_t MaxBindingSlots = 128;

    StageSpecialization() = default;
    // Reads the draw in force: this thread's snapshots, the descriptors and
    // the guest memory they point to. Descriptors that cannot be read leave
    // their entries zero and their slots clear.
    // The runtime info by reference: the key's own member is its one copy.
    StageSpecialization(const Info& info, const RuntimeInfo& runtime_info, const Profile& profile,
                        Backend::Bindings start);

    // Both keys must describe one shader; keys whose resource lists differ
    // in length are unequal.
    bool operator==(const StageSpecialization& other) const;

    // Whether a key built from `info` now reads its descriptors from the
    // Info's own flat words, so that the words' generation stands for them.
    [[nodiscard]] static bool ReadsOwnWords(const Info& info);
    // Reads the vertex inputs a key of `info` with `runtime_info`'s step
    // rates would hold now (the fetch subroutine and its V#s, which lie
    // outside the flat words) and tells whether they are `fetch` and
    // `attribs`, byte for byte. Only a vertex stage reads any.
    [[nodiscard]] static bool SameVertexInputs(const Info& info, const RuntimeInfo& runtime_info,
                                               const Gcn::FetchShaderData& fetch,
                                               std::span<const VsAttribSpecialization> attribs);
    // Reads into `source` where the vertex inputs of a key of `info` come
    // from, and keeps it (`source.kept`) when they give `fetch` and
    // `attribs`. Only a vertex stage with a fetch subroutine keeps one.
    static void KeepVertexInputs(const Info& info, const RuntimeInfo& runtime_info,
                                 const Gcn::FetchShaderData& fetch,
                                 std::span<const VsAttribSpecialization> attribs,
                                 VertexInputSource& source);
    // Whether the vertex inputs of a key of `info` would be read from the
    // kept `source` now, whose parse gave `fetch`: then they are the ones
    // kept with it, for the same runtime info.
    [[nodiscard]] static bool SameVertexSource(const Info& info, const Gcn::FetchShaderData& fetch,
                                               const VertexInputSource& source);
    // For each of `words` flat words, the bits that the resource entries of
    // a key of `info` may be read from: all but a buffer's base address, so
    // that words equal under the mask give equal entries.
    static void ResourceWordMask(const Info& info, std::size_t words, std::vector<u32>& mask);

    void Serialize(Serialization::Archive& archive) const;
    // `info` is left for the caller to set. False, the archive marked
    // corrupt, for a record that ends early, a slot text with other
    // characters than '0' and '1', or more entries than the resources of a
    // shader can have.
    bool Deserialize(Serialization::Archive& archive);

    const Info* info = nullptr;
    RuntimeInfo runtime_info{};
    std::bitset<MaxBindingSlots> bitset{};
    Gcn::FetchShaderData fetch_shader_data;
    Common::SmallVector<VsAttribSpecialization, 32> vs_attribs;
    Common::SmallVector<BufferSpecialization, 16> buffers;
    Common::SmallVector<ImageSpecialization, 16> images;
    Common::SmallVector<FMaskSpecialization, 8> fmasks;
    Common::SmallVector<SamplerSpecialization, 16> samplers;
    Backend::Bindings start{};

  private:
    // The readers called from the constructor allocate and log only, and
    // say so: a key taken again from the memo then keeps no cleanup state
    // for them.

    // Merges the tessellation constants in force into the runtime info of a
    // tessellation stage.
    void TakeTessellationConstants(const Info& shader) noexcept;
    // The fetch shader's attributes and their buffers' entries.
    [[gnu::noinline]] void ReadVertexAttributes(const Info& shader) noexcept;
    // Reads the resource entries and, from the stage's own flat buffer at
    // `generation`, keeps them in this thread's memo.
    [[gnu::noinline]] void ReadAndKeep(const Info& shader, bool own, u64 generation) noexcept;
    // The buffer, image, FMask and sampler entries from the descriptors in
    // `source`, which the caller holds.
    void ReadResources(const Info& info, std::span<const u32> source);
};

} // namespace Shader
