// The pieces of resource patching shared by its sources: where a sharp dword
// is read at draw time, and the second sweep's rewrites of buffer and image
// operands.
#pragma once

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"

namespace Shader::Optimization {

// Marks a dword that was not flattened: its sharp reads as null.
inline constexpr u16 NoSharpLocation = 0xFFFF;

// The flat-buffer dword a GetUserData, ReadConst or ReadConstBuffer source
// is read from; NoSharpLocation, with a warning, for one without a slot.
[[nodiscard]] u16 SharpLocationFromSource(const IR::Inst& source);

// Argument 1 becomes the element index of the access in units of its own
// width; ReadConstBuffer is left alone. Thread-id addressing outside
// compute refuses the shader.
void PatchBufferArgs(IR::Inst& inst, const Info& info);
// Host-shaped coordinates, level, sample and offsets; ImageSampleRaw is
// replaced by the specific sample, gather, gradient or read. Shapes the
// device cannot take refuse the shader.
void PatchImageArgs(IR::Inst& inst, const Info& info);

} // namespace Shader::Optimization
