// The walker run time the shader tests link in place of the walker
// compiler's: no walker code runs; registered code is kept in a buffer of
// the test's, or refused on request.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/info.h"

namespace EntryTest {

struct WalkerCalls {
    u32 runs = 0;
    u32 registrations = 0;
    bool refuse_registration = false;
    // What a run reports as reads of GPU-written memory.
    std::vector<Shader::SrtGpuLeaf> leaves;
};
WalkerCalls& Walker();

} // namespace EntryTest
