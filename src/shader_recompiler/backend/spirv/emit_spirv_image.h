// What the image emitters share: coordinates reshaped for the host's
// binding of a guest image kind, the bound image and the sampled image of a
// handle, and integer texels as the IR's float bit patterns.
#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

// Coordinates of the IR type of value (a scalar or a vector of at least the
// kind's components) for the host's binding: floats for sampling, unsigned
// integers for texel access. Fewer components than the kind needs raise
// TranslationError.
Id FixImageCoords(EmitContext& ctx, const EmitContext::TextureDefinition& texture,
                  const IR::Value& value, Id coords, bool is_float);

// The bound image; of a mip array, the level given (which the caller keeps
// below its bound levels).
Id LoadImage(EmitContext& ctx, const EmitContext::TextureDefinition& texture, u32 level = 0);

// The image of the handle's low half with the sampler of its high half; a
// storage image or a missing sampler raises TranslationError.
Id SampledImage(EmitContext& ctx, u32 handle);

// A four-component texel of the record's data type as the IR's floats.
Id AsFloat(EmitContext& ctx, const EmitContext::TextureDefinition& texture, Id value);

} // namespace Shader::Backend::SPIRV
