// The back end's test pass shaders, compiled at build time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Fsr4BackendTest {

// The words of backend_shaders/<name>.spv; fails the test when it is missing.
std::vector<uint32_t> LoadShader(const std::string& name);

} // namespace Fsr4BackendTest
