// SPIR-V emission of one finished IR program (after every pass), under the
// descriptor and push-constant contract of bindings.h.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::IR {
struct Program;
class Inst;
} // namespace Shader::IR

namespace Shader::Backend::SPIRV {

class EmitContext;

// The module's words. The program's blocks receive their label ids; the
// bindings advance past the shader's resources. A guest value that no
// module can express raises Shader::TranslationError, and then bindings
// may have advanced: the caller drops the pipeline.
[[nodiscard]] std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                                         IR::Program& program, Bindings& bindings);

// Emits one instruction and records its result as the instruction's
// definition.
void EmitInst(EmitContext& ctx, IR::Inst* inst);

} // namespace Shader::Backend::SPIRV
