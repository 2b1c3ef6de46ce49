// The fragment stage a pipeline without a fragment shader gets when its
// user clip distances travel as a generic attribute: it discards (demotes)
// the fragments whose clip distance is negative. Built with the module
// builder alone, no IR.
#pragma once

#include <array>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

// outputs: for the three exported position vectors after the first, what
// each component carries. Clip distances 0 to 3 are read from the vector at
// Location 0, where the vertex stage writes them; later ones are refused
// with a warning.
[[nodiscard]] std::vector<u32>
EmitDiscardFragmentShader(const std::array<std::array<Output, 4>, 3>& outputs);

} // namespace Shader::Backend::SPIRV
