// The keys of graphics and compute pipelines and the working record of one
// key refresh. The graphics key is stored raw in the pipeline records: its
// layout is a stored format, every byte of it is a member and starts zero,
// and it is hashed and compared as 352 plain bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "common/xxhash.h"

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/vulkan/common.h"

namespace AmdGpu {
struct Regs;
} // namespace AmdGpu

namespace Shader {

// What a stage lookup is given: the stage's 16 user-data registers (in the
// register file), its code and the hash from its information block.
struct ShaderParams {
    const u32* user_data = nullptr;
    std::span<const u32> code;
    u64 hash = 0;
};

} // namespace Shader

namespace Vulkan {

// Names permutation p of the program with shader hash h.
[[nodiscard]] constexpr u64 PermutationHash(u64 hash, u64 permutation) {
    return hash ^ ((hash << 12) + (hash >> 4) + permutation + 0x9E3779B9ull);
}

struct GraphicsPipelineKey {
    static constexpr u32 MaxVertexFormats = 32;
    static constexpr u32 NumColorTargets = 8;

    // Format word: data format bits 0-5, number format 6-9, number
    // conversion 10-12, export format 13-16. Swizzle: the red, green, blue
    // and alpha selector bytes.
    struct ColorBuffer {
        u32 format = 0;
        u32 swizzle = 0;

        [[nodiscard]] constexpr u32 DataFormat() const { return format & 0x3F; }
        [[nodiscard]] constexpr u32 NumFormat() const { return (format >> 6) & 0xF; }
        [[nodiscard]] constexpr u32 NumConversion() const { return (format >> 10) & 7; }
        [[nodiscard]] constexpr u32 ExportFormat() const { return (format >> 13) & 0xF; }
        [[nodiscard]] constexpr u8 Selector(u32 channel) const {
            return static_cast<u8>(swizzle >> (8 * channel));
        }
    };

    std::array<u64, 6> stage_hashes{};
    std::array<u32, MaxVertexFormats> vertex_formats{};
    u32 patch_control_points = 0;
    u32 num_color_attachments = 0;
    std::array<ColorBuffer, NumColorTargets> color_buffers{};
    std::array<u32, NumColorTargets> blend_controls{};
    std::array<u32, NumColorTargets> write_masks{};
    u32 cb_shader_mask = 0;
    u32 logic_op = 0;
    u8 num_samples = 0;
    u8 depth_samples = 0;
    std::array<u8, NumColorTargets> color_samples{};
    std::array<u8, 2> reserved0{};
    u32 mrt_mask = 0;
    u32 object_motion = 0;
    // Bits 0-1 z format, 2 stencil format, 3 depth clamp enable.
    u32 depth = 0;
    // Bits 0-4 primitive type, 5-6 polygon mode, 7 clip space, 8 provoking
    // vertex last, 9 depth clip enable.
    u32 raster = 0;
    u32 reserved1 = 0;

    [[nodiscard]] constexpr u32 ZFormat() const { return depth & 3; }
    [[nodiscard]] constexpr u32 StencilFormat() const { return (depth >> 2) & 1; }
    [[nodiscard]] constexpr bool DepthClampEnable() const { return ((depth >> 3) & 1) != 0; }
    [[nodiscard]] constexpr u32 PrimType() const { return raster & 0x1F; }
    [[nodiscard]] constexpr u32 PolygonMode() const { return (raster >> 5) & 3; }
    [[nodiscard]] constexpr bool ClipSpace() const { return ((raster >> 7) & 1) != 0; }
    [[nodiscard]] constexpr bool ProvokingVtxLast() const { return ((raster >> 8) & 1) != 0; }
    [[nodiscard]] constexpr bool DepthClipEnable() const { return ((raster >> 9) & 1) != 0; }

    [[nodiscard]] u64 Hash() const { return XXH3_64bits(this, sizeof(*this)); }
    friend bool operator==(const GraphicsPipelineKey& a, const GraphicsPipelineKey& b) {
        return std::memcmp(&a, &b, sizeof(GraphicsPipelineKey)) == 0;
    }
};
static_assert(sizeof(GraphicsPipelineKey) == 352);
static_assert(std::is_trivially_copyable_v<GraphicsPipelineKey>);
static_assert(offsetof(GraphicsPipelineKey, vertex_formats) == 48);
static_assert(offsetof(GraphicsPipelineKey, patch_control_points) == 176);
static_assert(offsetof(GraphicsPipelineKey, color_buffers) == 184);
static_assert(offsetof(GraphicsPipelineKey, blend_controls) == 248);
static_assert(offsetof(GraphicsPipelineKey, write_masks) == 280);
static_assert(offsetof(GraphicsPipelineKey, cb_shader_mask) == 312);
static_assert(offsetof(GraphicsPipelineKey, num_samples) == 320);
static_assert(offsetof(GraphicsPipelineKey, color_samples) == 322);
static_assert(offsetof(GraphicsPipelineKey, mrt_mask) == 332);
static_assert(offsetof(GraphicsPipelineKey, depth) == 340);
static_assert(offsetof(GraphicsPipelineKey, raster) == 344);

struct GraphicsPipelineKeyHash {
    std::size_t operator()(const GraphicsPipelineKey& key) const noexcept { return key.Hash(); }
};

// The permutation hash of the dispatch's compute program.
struct ComputePipelineKey {
    u64 value = 0;

    friend bool operator==(const ComputePipelineKey&, const ComputePipelineKey&) = default;
};

struct ComputePipelineKeyHash {
    std::size_t operator()(const ComputePipelineKey& key) const noexcept { return key.value; }
};

// The user-data registers an indirect draw's packet names for the base
// vertex and instance; all zero for direct draws.
struct DrawIndirectParams {
    u16 base_vertex_reg = 0;
    u16 start_instance_reg = 0;
    bool indirect = false;
};

// A draw-preparation worker's state; only draw preparation knows it.
struct PrepWorker;

// The result of one stage lookup: a null info means the stage is not ready.
struct StageProgram {
    const Shader::Info* info = nullptr;
    vk::ShaderModule module{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    u64 hash = 0; // the permutation hash
};

// Per-stage arrays are indexed by Shader::SwStage.
struct PipelineSelection {
    static constexpr std::size_t NumStages = 6;

    const AmdGpu::Regs* regs = nullptr;
    std::array<Shader::RuntimeInfo, NumStages> runtime_infos{};
    std::array<const Shader::Info*, NumStages> infos{};
    std::array<vk::ShaderModule, NumStages> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    GraphicsPipelineKey key{};
    u8 object_motion = 0;
    // A present stage had no usable program (not compiled yet, compiling or
    // failed), as opposed to a stage the device or the key refused.
    u8 stage_skipped = 0;
    DrawIndirectParams indirect_params{};
    // Set in draw-preparation workers' selections only.
    PrepWorker* prepared = nullptr;
    ComputePipelineKey compute_key{};
    // The geometry stage's copy shader, read out of guest memory when its
    // runtime info is built: the geometry runtime info points here, since
    // the guest may rewrite or unmap its code before the translation runs.
    std::vector<u32> copy_shader_code;
};

} // namespace Vulkan
