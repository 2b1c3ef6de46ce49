// The guest registers the pipeline keys and the stage runtime infos read,
// by their dword offsets in the register file, and the field helpers shared
// by both.
#pragma once

#include "common/types.h"
#include "amdgpu/regs.h"

namespace Vulkan::KeyRegs {

inline constexpr u32 DbRenderControl = 0xA000;
inline constexpr u32 DbRenderOverride = 0xA003;
inline constexpr u32 DbZInfo = 0xA010;
inline constexpr u32 DbStencilInfo = 0xA011;
inline constexpr u32 DbZReadBase = 0xA012;
inline constexpr u32 DbStencilReadBase = 0xA013;
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 CbShaderMask = 0xA08F;
inline constexpr u32 DbStencilControl = 0xA10B;
inline constexpr u32 DbStencilRefMask = 0xA10C;
inline constexpr u32 DbStencilRefMaskBf = 0xA10D;
inline constexpr u32 SpiPsInputCntl0 = 0xA191;
inline constexpr u32 SpiPsInputEna = 0xA1B3;
inline constexpr u32 SpiPsInputAddr = 0xA1B4;
inline constexpr u32 SpiPsInControl = 0xA1B6;
inline constexpr u32 SpiBarycCntl = 0xA1B8;
inline constexpr u32 SpiShaderZFormat = 0xA1C4;
inline constexpr u32 SpiShaderColFormat = 0xA1C5;
inline constexpr u32 CbBlend0Control = 0xA1E0;
inline constexpr u32 DbDepthControl = 0xA200;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 DbShaderControl = 0xA203;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 PaClVsOutCntl = 0xA207;
inline constexpr u32 VgtGsMode = 0xA290;
inline constexpr u32 VgtGsOutPrimType = 0xA29B;
inline constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
inline constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
inline constexpr u32 VgtEsgsRingItemsize = 0xA2AB;
inline constexpr u32 VgtGsMaxVertOut = 0xA2CE;
inline constexpr u32 VgtShaderStagesEn = 0xA2D5;
inline constexpr u32 VgtLsHsConfig = 0xA2D6;
inline constexpr u32 VgtGsVertItemsize = 0xA2D7;
inline constexpr u32 VgtTfParam = 0xA2DB;
inline constexpr u32 VgtGsInstanceCnt = 0xA2E4;
inline constexpr u32 VgtStrmoutConfig = 0xA2E5;
inline constexpr u32 PaScAaConfig = 0xA2F8;
inline constexpr u32 CbColor0Base = 0xA318;
inline constexpr u32 CbColorStride = 15;
inline constexpr u32 VgtPrimitiveType = 0xC242;

// Offsets inside one colour target's register block.
inline constexpr u32 CbPitch = 1;
inline constexpr u32 CbSlice = 2;
inline constexpr u32 CbInfo = 4;
inline constexpr u32 CbAttrib = 5;

// SPI_SHADER_PGM_LO of each hardware stage, by Shader::HwStage (cs has none
// in this file: its registers are the compute queue's).
inline constexpr u32 StagePgmLo[6] = {0x2C08, 0x2C48, 0x2C88, 0x2CC8, 0x2D08, 0x2D48};
inline constexpr u32 PgmRsrc1 = 2;
inline constexpr u32 PgmRsrc2 = 3;
inline constexpr u32 UserData = 4;

// Offsets inside a compute queue's register block, which starts at
// COMPUTE_DISPATCH_INITIATOR.
inline constexpr u32 CsNumThreadX = 0x07;
inline constexpr u32 CsPgmLo = 0x0C;
inline constexpr u32 CsPgmRsrc1 = 0x12;
inline constexpr u32 CsPgmRsrc2 = 0x13;
inline constexpr u32 CsUserData = 0x40;

inline constexpr u32 PrimRectList = 0x11;
inline constexpr u32 PrimQuadList = 0x13;
inline constexpr u32 MaxUserData = 16;

[[nodiscard]] constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((count >= 32) ? ~0u : ((1u << count) - 1));
}

[[nodiscard]] inline u32 ColorReg(const AmdGpu::Regs& regs, u32 target, u32 offset) {
    return regs[CbColor0Base + CbColorStride * target + offset];
}

// Base address set, a format and a write-mask nibble.
[[nodiscard]] inline bool TargetActive(const AmdGpu::Regs& regs, u32 target) {
    return ColorReg(regs, target, 0) != 0 && Bits(ColorReg(regs, target, CbInfo), 2, 5) != 0 &&
           Bits(regs[CbTargetMask], 4 * target, 4) != 0;
}

// The 40-bit program address of a stage times 256.
[[nodiscard]] inline u64 ProgramAddress(u32 lo, u32 hi) {
    return ((u64{hi & 0xFF} << 32) | lo) << 8;
}

} // namespace Vulkan::KeyRegs
