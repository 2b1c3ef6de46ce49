// The guest register values a graphics pipeline bakes in, turned into Vulkan
// values, and the emulation of guest MIN/MAX blends with scaled factors.
// A guest value without a Vulkan counterpart gives nothing: the pipeline is
// not built and its draws are skipped.
#pragma once

#include <optional>

#include "common/types.h"
#include "amdgpu/pixel_format.h"
#include "video_core/vulkan/common.h"

namespace Vulkan::LiverpoolToVK {

std::optional<vk::PrimitiveTopology> PrimitiveType(u32 prim_type);
std::optional<vk::PolygonMode> PolygonMode(u32 mode);
std::optional<vk::BlendFactor> BlendFactor(u32 factor);
std::optional<vk::BlendOp> BlendOp(u32 func);
std::optional<vk::LogicOp> LogicOp(u32 rop3);
[[nodiscard]] bool IsDualSourceBlendFactor(u32 factor);
// For Unorm and Srgb targets: MIN or MAX with factors ZERO and ONE, at least
// one ZERO, becomes ADD (MIN with both factors ZERO).
void NormalizeMinMaxBlend(vk::BlendOp& op, vk::BlendFactor& src, vk::BlendFactor& dst,
                          AmdGpu::NumberFormat format);

} // namespace Vulkan::LiverpoolToVK

namespace Vulkan {

// Guest blend functions and the factor codes the MIN/MAX rules name.
namespace GuestBlend {
inline constexpr u32 Add = 0;
inline constexpr u32 Min = 2;
inline constexpr u32 Max = 3;
inline constexpr u32 Zero = 0;
inline constexpr u32 One = 1;
inline constexpr u32 SrcColor = 2;
inline constexpr u32 SrcAlpha = 4;
inline constexpr u32 DstAlpha = 6;
inline constexpr u32 DstColor = 8;
} // namespace GuestBlend

// One colour attachment's blending, from its CB_BLENDi_CONTROL word, the
// target's number format, its write mask (Vulkan component order) and
// whether the fragment shader exports alpha to it.
struct BlendAttachment {
    vk::PipelineColorBlendAttachmentState state{};
    // The twin attachment of the squaring pipeline, valid when `squaring`.
    vk::PipelineColorBlendAttachmentState squaring_state{};
    bool squaring = false;
};

// Nothing for a factor or function code without a Vulkan value. Logs the
// scaled-MIN/MAX and min/max-factor warnings. `minmax_rewrite` false keeps
// every MIN/MAX half as written (the process-wide ZARN_A_MINMAX switch).
std::optional<BlendAttachment> BuildBlendAttachment(u32 index, u32 control,
                                                    AmdGpu::NumberFormat format, u32 write_mask,
                                                    bool exports_alpha, bool dynamic_write_mask,
                                                    bool minmax_rewrite);

} // namespace Vulkan
