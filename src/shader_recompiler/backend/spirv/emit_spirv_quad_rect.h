// Tessellation stages the guest never supplies, which the graphics pipeline
// inserts for rectangle-list and quad-list draws: Vulkan has neither, so a
// control shader makes each three-vertex rectangle, or each quad, into a
// four-control-point patch, and a pass-through evaluation shader emits the
// patch's corners. Built with the module builder alone, no IR.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

// The fragment stage's part of the runtime info: its inputs say which
// generic attributes the generated stages carry.
using HwFragmentRuntimeInfo = decltype(HwInfo::fs);

} // namespace Shader

namespace Shader::Backend::SPIRV {

enum class AuxShaderType : u32 {
    RectListTCS = 0,
    QuadListTCS = 1,
    PassthroughTES = 2,
};

// The module words of the generated stage. Every fragment input that is not
// a default value (semantic bits 5-6 not 1) is carried at the Location of
// semantic bits 0-4; positions always are.
[[nodiscard]] std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type,
                                                      const HwFragmentRuntimeInfo& fs_info);

} // namespace Shader::Backend::SPIRV
