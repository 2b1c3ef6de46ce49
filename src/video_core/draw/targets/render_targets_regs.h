// The guest registers the render targets and their dynamic state read, by
// their dword offsets in the register file, and the target views over them.
#pragma once

#include <cstring>

#include "common/types.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/regs.h"
#include "amdgpu/regs_depth.h"

namespace Vulkan::TargetRegs {

inline constexpr u32 DbRenderControl = 0xA000;
inline constexpr u32 DbDepthView = 0xA002;
inline constexpr u32 DbRenderOverride = 0xA003;
inline constexpr u32 DbHtileDataBase = 0xA005;
inline constexpr u32 DbDepthBoundsMin = 0xA008;
inline constexpr u32 DbDepthBoundsMax = 0xA009;
inline constexpr u32 DbStencilClear = 0xA00A;
inline constexpr u32 DbDepthClear = 0xA00B;
inline constexpr u32 PaScScreenScissorTl = 0xA00C;
inline constexpr u32 PaScScreenScissorBr = 0xA00D;
// First of the eight consecutive registers that ReadDepthBuffer copies, 0xA010 to 0xA017.
inline constexpr u32 DbZInfo = 0xA010;
inline constexpr u32 DbStencilInfo = 0xA011;
inline constexpr u32 DbZReadBase = 0xA012;
inline constexpr u32 DbStencilReadBase = 0xA013;
inline constexpr u32 PaScWindowOffset = 0xA080;
inline constexpr u32 PaScWindowScissorTl = 0xA081;
inline constexpr u32 PaScWindowScissorBr = 0xA082;
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 PaScGenericScissorTl = 0xA090;
inline constexpr u32 PaScGenericScissorBr = 0xA091;
// Top-left of viewport 0, followed by its bottom-right. Each viewport takes two registers, so
// viewport 3 starts at 0xA09A.
inline constexpr u32 PaScVportScissor0Tl = 0xA094;
inline constexpr u32 VgtMultiPrimIbResetIndx = 0xA103;
// First of four: red, green, blue and alpha follow one another.
inline constexpr u32 CbBlendRed = 0xA105;
inline constexpr u32 DbStencilControl = 0xA10B;
inline constexpr u32 DbStencilRefMask = 0xA10C;
inline constexpr u32 DbStencilRefMaskBf = 0xA10D;
// Start of six registers per viewport: x scale and offset, y scale and offset, z scale and offset.
// Viewport 1 starts at 0xA115.
inline constexpr u32 PaClVportXscale = 0xA10F;
inline constexpr u32 CbBlend0Control = 0xA1E0;
inline constexpr u32 DbDepthControl = 0xA200;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 PaClVteCntl = 0xA206;
inline constexpr u32 PaSuLineCntl = 0xA282;
inline constexpr u32 PaScModeCntl0 = 0xA292;
inline constexpr u32 VgtMultiPrimIbResetEn = 0xA2A5;
inline constexpr u32 PaSuPolyOffsetClamp = 0xA2DF;
inline constexpr u32 PaSuPolyOffsetFrontScale = 0xA2E0;
inline constexpr u32 PaSuPolyOffsetFrontOffset = 0xA2E1;
inline constexpr u32 PaSuPolyOffsetBackScale = 0xA2E2;
inline constexpr u32 PaSuPolyOffsetBackOffset = 0xA2E3;
inline constexpr u32 CbColor0Base = 0xA318;
// Distance in registers between one colour target's block and the next, so target 1 starts at
// 0xA327.
inline constexpr u32 CbColorStride = 15;
inline constexpr u32 VgtPrimitiveType = 0xC242;
inline constexpr u32 VgtNumIndices = 0xC24C;
inline constexpr u32 VgtNumInstances = 0xC24D;

// Copies, so that no register word is read through another type.
inline AmdGpu::ColorBuffer ReadColorBuffer(const AmdGpu::Regs& regs, u32 target) {
    // The target must be a valid colour target index, as it goes into the register offset without
    // a check.
    AmdGpu::ColorBuffer buffer;
    // Keeps the copy of one target from running into the registers of the next.
    static_assert(sizeof(buffer) <= CbColorStride * 4);
    std::memcpy(&buffer, &regs.reg[CbColor0Base + CbColorStride * target], sizeof(buffer));
    return buffer;
}

inline AmdGpu::DepthBuffer ReadDepthBuffer(const AmdGpu::Regs& regs) {
    AmdGpu::DepthBuffer buffer;
    // The structure has to match the eight registers exactly, since the bytes are copied without
    // converting any field.
    static_assert(sizeof(buffer) == 8 * 4);
    std::memcpy(&buffer, &regs.reg[DbZInfo], sizeof(buffer));
    return buffer;
}

// A Z read base and a Z format.
inline bool DepthPresent(const AmdGpu::Regs& regs) {
    // Both parts are needed: a format with a zero read base counts as no depth buffer, and so does
    // an address with the low two format bits clear.
    return regs[DbZReadBase] != 0 && (regs[DbZInfo] & 3) != 0;
}

// A stencil read base and the stencil format bit.
inline bool StencilPresent(const AmdGpu::Regs& regs) {
    // Independent of DepthPresent, so stencil can be present without depth.
    return regs[DbStencilReadBase] != 0 && (regs[DbStencilInfo] & 1) != 0;
}

} // namespace Vulkan::TargetRegs
