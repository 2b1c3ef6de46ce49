// SPIR-V checks shared by the builder's tests: in-process validation for
// Vulkan 1.3 and a disassembly to compare with expected text.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace SpirvTest {

// Empty when the module is valid for Vulkan 1.3; otherwise the validator's
// messages, one a line.
std::string Validate(const std::vector<u32>& words);

// The module as text without the header comments, one instruction a line,
// ids by their debug names where they have one.
std::string Disassemble(const std::vector<u32>& words);

} // namespace SpirvTest
