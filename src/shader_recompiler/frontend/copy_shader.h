// Reading a geometry copy shader: where in the ring each exported attribute
// component lies. The copy shader itself never runs.
#pragma once

#include <map>
#include <span>
#include <utility>

#include "common/types.h"

namespace Shader::IR {
enum class Attribute : u64;
}

namespace Shader {

struct CopyShaderData {
    // Ring offset to (export target, component 0-3).
    std::map<u32, std::pair<IR::Attribute, u32>> attr_map;
    u32 num_attrs = 0;       // parameter attributes exported; 0 for positions only
    u32 output_vertices = 0; // from the spacing of the first two ring offsets
    u32 num_comps = 0;       // ring words per vertex
};

// Decodes the whole copy shader and follows the scalar arithmetic that
// forms its ring offsets. Code that is no copy shader (another first
// instruction, offsets that are not constant, registers past the 64 ring
// registers, exports to no attribute) raises a TranslationError.
CopyShaderData ParseCopyShader(std::span<const u32> code);

} // namespace Shader
