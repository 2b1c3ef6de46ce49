// The pipeline state a shader is translated for: what of the draw's guest
// registers changes the code. It is a plain value stored raw in cache keys,
// so it holds trivially copyable members only and its layout is fixed.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "common/types.h"
#include "shader_recompiler/info.h"

namespace Shader {

// What one exported vector component carries.
enum class Output : u8 {
    None = 0,
    PointSize = 1,
    EdgeFlag = 2,
    KillFlag = 3,
    GsCutFlag = 4,
    RenderTargetIndex = 5,
    ViewportIndex = 6,
    CullDist0 = 7,  // to CullDist7 = 14
    ClipDist0 = 15, // to ClipDist7 = 22
};
using OutputMap = std::array<Output, 4>;

// Bytes 12-39: what the logical stage needs.
union SwInfo {
    struct {
        u32 input_control_points;
        u32 output_control_points;
        u32 ls_stride; // input control-point stride in bytes
        u32 hs_output_cp_stride;
        u32 offchip_lds; // byte 28: the off-chip-LDS flag
        u32 hs_output_base;
        u32 tess_type;
    } tcs;
    struct {
        u32 num_input_control_points;
        u32 ls_stride; // per-control-point stride
        u32 tess_type;
        u32 tess_partitioning;
        u32 tess_topology; // 3: triangles counter-clockwise
    } tes;
    struct {
        u32 step_rate_0;
        u32 step_rate_1;
        u16 base_vertex_offset;
        u16 base_instance_offset;
        u8 subtract_base; // byte 24: the prologue subtracts the base vertex and instance
        u8 rect_or_quad;  // byte 25
    } vs;
    std::array<u32, 7> raw;
};
static_assert(sizeof(SwInfo) == 28);

// Bits of the fragment stage's flag word (HwInfo::fs.flags).
namespace FsFlag {
inline constexpr u32 DualSourceBlending = 1u << 17; // target 0 uses dual-source factors
inline constexpr u32 ClipDistanceInput = 1u << 18;  // the last input holds the clip distances
inline constexpr u32 EarlyDepthTest = 1u << 19;
inline constexpr u32 MotionVectors = 1u << 20;
} // namespace FsFlag

// The vertex stage's part of HwInfo (bytes 40-64).
struct HwVertexRuntimeInfo {
    u32 num_outputs;                  // 40
    std::array<OutputMap, 3> outputs; // 44: Position1 to Position3
    u8 convert_depth_range;           // 56
    u8 convert_to_clip_space;         // 57
    u8 object_motion;
    u8 clip_plane_mask;         // bits 0-5
    u32 ls_stride;              // 60
    u8 tess_emulated_primitive; // 64
};

// The geometry stage's part of HwInfo (bytes 40-119).
struct HwGeometryRuntimeInfo {
    u32 num_outputs;
    std::array<OutputMap, 3> outputs;
    u32 vertex_item_size; // 56: words per vertex
    u32 output_vertices;  // 60
    u32 num_invocations;
    u32 max_output_vertices;
    u32 in_vertex_dwords;
    u32 in_primitive;              // 72
    std::array<u32, 4> ring_sizes; // 76-91
    u32 out_primitive;             // 0 points, 1 line strip, 2 triangle strip
    u32 reserved;
    // The copy shader's code, kept alive by the caller while it translates.
    const u32* copy_shader_code;
    u32 copy_shader_dwords;
    u32 reserved2;
    u64 copy_shader_id; // 112
};

// Bytes 40-183: what the hardware stage needs.
union HwInfo {
    struct {
        u32 en_flags;               // 40: input-enable bits
        u32 addr_flags;             // 44: input-address bits
        u32 num_inputs;             // 48
        std::array<u16, 32> inputs; // 52: bits 0-4 location, 5 default value, 6 flat, 7-8 selector
        // 116: eight colour targets: data format bits 0-5, number format 6-9,
        // number conversion 10-12, export format 13-16; then the swizzle.
        struct {
            u32 format;
            u32 swizzle;
        } color_buffers[8];
        // 180: depth export format bits 0-3, sample count 4-11, depth export
        // mask 12-15, front face as all bits 16, and the fragment flags of
        // FsFlag from bit 17 on.
        u32 flags;
    } fs;
    HwVertexRuntimeInfo vs;
    HwGeometryRuntimeInfo gs;
    struct {
        u32 export_item_size; // 40: words
    } es;
    struct {
        u32 shared_memory_size;            // 40: bytes
        std::array<u32, 3> workgroup_size; // 44-55
        std::array<u8, 3> tgid_enable;     // 56-58
    } cs;
    std::array<u32, 36> raw;
};
static_assert(sizeof(HwInfo) == 144);

struct RuntimeInfo {
    SwStage l_stage = SwStage::Vertex;
    HwStage stage = HwStage::Vs;
    // Bits 0-7 the float modes (f32 denormals 0-1, f16/f64 denormals 2-3,
    // f32 rounding 4-5, f16/f64 rounding 6-7), 8-16 the vector registers in
    // use, 17-21 the user-data count, 22-23 the vertex register components,
    // 24 the DX10 clamp.
    u32 packed = 0;
    SwInfo sw{};
    HwInfo hw{};

    [[nodiscard]] u32 FpDenormMode32() const noexcept { return packed & 3; }
    [[nodiscard]] u32 FpDenormMode48() const noexcept { return (packed >> 2) & 3; }
    [[nodiscard]] u32 FpRoundMode32() const noexcept { return (packed >> 4) & 3; }
    [[nodiscard]] u32 FpRoundMode48() const noexcept { return (packed >> 6) & 3; }
    [[nodiscard]] u32 NumAllocatedVgprs() const noexcept { return (packed >> 8) & 0x1FF; }
    [[nodiscard]] u32 NumUserData() const noexcept { return (packed >> 17) & 0x1F; }
    [[nodiscard]] bool Dx10Clamp() const noexcept { return ((packed >> 24) & 1) != 0; }
    // Bits 22-23: the vertex-index components the vertex stage loads.
    [[nodiscard]] u32 NumVertexComponents() const noexcept { return (packed >> 22) & 3; }

    // Whether the other record, taken for this record's logical stage
    // (hardware stage), translates the same: only the fields that stage's
    // code depends on are compared.
    [[nodiscard]] bool HasSameSwInfo(const SwInfo& other) const noexcept;
    [[nodiscard]] bool HasSameHwInfo(const HwInfo& other) const noexcept;
};
static_assert(std::is_trivially_copyable_v<RuntimeInfo>);
static_assert(offsetof(RuntimeInfo, sw) == 12 && offsetof(RuntimeInfo, hw) == 40);
static_assert(sizeof(RuntimeInfo) == 184);

} // namespace Shader
