// The guest registers the draw path's entry and recording read, by their
// dword offsets, and the register views built from them.
#pragma once

#include <cstring>

#include "common/types.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/regs.h"
#include "amdgpu/regs_depth.h"
#include "video_core/draw/targets/render_targets_regs.h"

namespace Vulkan::RasterizerRegs {

// The registers and views the render targets read too.
using TargetRegs::CbBlend0Control;
using TargetRegs::CbColor0Base;
using TargetRegs::CbColorControl;
using TargetRegs::CbColorStride;
using TargetRegs::CbTargetMask;
using TargetRegs::DbDepthControl;
using TargetRegs::DbDepthView;
using TargetRegs::DbHtileDataBase;
using TargetRegs::DbRenderOverride;
using TargetRegs::DbStencilInfo;
using TargetRegs::DbStencilReadBase;
using TargetRegs::DbZInfo;
using TargetRegs::DbZReadBase;
using TargetRegs::PaClVportXscale;
using TargetRegs::ReadColorBuffer;
using TargetRegs::ReadDepthBuffer;
using TargetRegs::VgtNumIndices;
using TargetRegs::VgtNumInstances;
using TargetRegs::VgtPrimitiveType;

inline constexpr u32 DbZWriteBase = 0xA014;
inline constexpr u32 DbStencilWriteBase = 0xA015;
inline constexpr u32 VgtIndxOffset = 0xA102;
inline constexpr u32 PaClVportYscale = 0xA111;

// CB_COLOR_CONTROL MODE.
inline constexpr u32 ModeDisable = 0;
inline constexpr u32 ModeEliminateFastClear = 2;
inline constexpr u32 ModeResolve = 3;
inline constexpr u32 ModeFmaskDecompress = 5;

// Compute registers, as offsets from COMPUTE_DISPATCH_INITIATOR.
namespace Cs {
inline constexpr u32 DimX = 1;
inline constexpr u32 DimY = 2;
inline constexpr u32 DimZ = 3;
inline constexpr u32 NumThreadX = 7;
} // namespace Cs

inline u32 ColorControlMode(const AmdGpu::Regs& regs) {
    return (regs[CbColorControl] >> 4) & 7;
}

// Both override bits of the surface (Z: force dirty 27, force valid 29;
// stencil: 28, 30), a read base, a format and a write base elsewhere.
inline bool IsDepthCopy(const AmdGpu::Regs& regs) {
    const u32 read = regs[DbZReadBase];
    const u32 write = regs[DbZWriteBase];
    return (regs[DbRenderOverride] & 0x28000000) == 0x28000000 && read != 0 &&
           (regs[DbZInfo] & 3) != 0 && write != 0 && write != read;
}

inline bool IsStencilCopy(const AmdGpu::Regs& regs) {
    const u32 read = regs[DbStencilReadBase];
    const u32 write = regs[DbStencilWriteBase];
    return (regs[DbRenderOverride] & 0x50000000) == 0x50000000 && read != 0 &&
           (regs[DbStencilInfo] & 1) != 0 && write != 0 && write != read;
}

// A meta pass of the guest rather than a draw.
inline bool IsMetaState(const AmdGpu::Regs& regs) {
    const u32 mode = ColorControlMode(regs);
    return mode == ModeEliminateFastClear || mode == ModeResolve || mode == ModeFmaskDecompress ||
           regs[VgtPrimitiveType] == 0 ||
           (mode == ModeDisable && (IsDepthCopy(regs) || IsStencilCopy(regs)));
}

} // namespace Vulkan::RasterizerRegs
