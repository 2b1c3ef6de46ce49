// A shader's resource records: where each buffer, image and sampler
// descriptor lies (in user data, inline, or nowhere) and the fix-up applied
// after reading it. GetSharp assembles the descriptor in force; an index
// outside the user data, a descriptor of the wrong kind, or an image with an
// invalid tile mode, an unnamed format or a swizzle selector that names
// nothing gives the null descriptor of the kind.
#pragma once

#include <array>
#include <span>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"
#include "amdgpu/resource.h"

namespace Shader {

struct Info;

enum class SourceKind : u8 {
    UserData = 0, // the whole descriptor from ud_indices[0] on
    Mixed = 1,    // dword by dword, from user data where ud_mask says, else inline
    Null = 2,
};

enum class SharpPatch : u8 {
    None = 0,
    StridePatch = 1,
    InlineCbuf = 2,
    ClearStrideAndPatchRecords = 3,
    CubeTo2DArray = 4,
    DisableAnisoLod0 = 5,
    ForceClampToWrap = 6,
    ForceClampToLastTexel = 7,
    ClearAnisoRatioAndThreshold = 8,
};

// What a buffer binding stands for (the BufferResource buffer_type byte).
enum class BufferType : u8 {
    Guest = 0,
    Flatbuf = 1,
    BdaPagetable = 2,
    FaultBuffer = 3,
    GdsBuffer = 4,
    SharedMemory = 5,
    UserClipPlanes = 6,
};

struct BufferResource {
    SourceKind source_kind = SourceKind::UserData;
    u8 ud_mask = 0;
    SharpPatch sharp_patch = SharpPatch::None;
    u8 records_shift = 0;
    u8 is_written = 0;
    u8 is_formatted = 0;
    u8 buffer_type = 0;
    u8 reserved0 = 0;
    std::array<u32, 4> inline_dwords{};
    std::array<u16, 4> ud_indices{};
    u32 stride_patch = 0;
    IR::Type used_types = IR::Type::Void; // U8, U16, U32, F32 and U64 accesses
    std::array<u8, 8> usage{};

    AmdGpu::Buffer GetSharp(const Info& info) const;
    // The same from a source the caller holds: `source` is what
    // info.ReadSharpSource passes, so one lock covers many reads.
    AmdGpu::Buffer ReadSharp(const Info& info, std::span<const u32> source) const;
};
static_assert(sizeof(BufferResource) == 48);

struct ImageResource {
    SourceKind source_kind = SourceKind::UserData;
    u8 ud_mask = 0;
    SharpPatch sharp_patch = SharpPatch::None;
    bool is_depth = false;
    bool is_array = false;
    bool is_written = false;
    bool is_short = false;
    u8 reserved0 = 0;
    std::array<u32, 8> inline_dwords{};
    std::array<u16, 8> ud_indices{};
    u16 mip_storage = 0; // 1: bound as one descriptor per mip level; 2: mip_level only
    bool is_atomic = false;
    u8 mip_level = 0;           // the level bound when mip_storage is 2
    bool is_unfiltered = false; // reached by a read that is no filtered sample
    std::array<u8, 7> usage{};

    AmdGpu::Image GetSharp(const Info& info) const;
    AmdGpu::Image ReadSharp(std::span<const u32> source) const;
};
static_assert(sizeof(ImageResource) == 68);

struct SamplerResource {
    SourceKind source_kind = SourceKind::UserData;
    u8 ud_mask = 0;
    SharpPatch sharp_patch = SharpPatch::None;
    u8 reserved0 = 0;
    std::array<u32, 4> inline_dwords{};
    std::array<u16, 4> ud_indices{};
    u16 aniso_index = 0;
    u8 is_depth = 0; // 1: depth-compare sampling
    std::array<u8, 9> usage{};

    AmdGpu::Sampler GetSharp(const Info& info) const;
    AmdGpu::Sampler ReadSharp(std::span<const u32> source) const;
};
static_assert(sizeof(SamplerResource) == 40);

} // namespace Shader
