// The position exports of the vertex and geometry stages: Position0 as it
// is, the other positions' components routed by the stage's output map.
#pragma once

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::IR {

// Writes one component of a position export. An unmapped component is
// logged and dropped, as is, with tessellation emulating the primitive
// (vertex stage only), a point size or a layer or viewport index; a map
// naming an output no attribute carries raises a TranslationError.
template <typename StageInfo>
void ExportPosition(IREmitter& ir, const StageInfo& stage, bool tess_emulated, Attribute attribute,
                    u32 comp, const F32& value);

extern template void ExportPosition(IREmitter&, const HwVertexRuntimeInfo&, bool, Attribute, u32,
                                    const F32&);
extern template void ExportPosition(IREmitter&, const HwGeometryRuntimeInfo&, bool, Attribute, u32,
                                    const F32&);

} // namespace Shader::IR
