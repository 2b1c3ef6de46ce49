// The resource-table walker compiler.
#pragma once

#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

// Gives every constant read of guest memory behind pointers (and every
// buffer load discovery marked as a descriptor source) a flat-buffer slot,
// appends the shader's walker to the walker code buffer, and refreshes the
// flat buffer with it. A full code buffer or a window past the last slot
// refuses the shader (TranslationError).
void FlattenExtendedUserdataPass(IR::Program& program);

} // namespace Shader::Optimization
