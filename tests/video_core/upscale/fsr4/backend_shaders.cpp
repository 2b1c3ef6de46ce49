/*
 * Reads a compiled SPIR-V shader from the build's shader directory into 32-bit words for the back
 * end's tests, recording a test failure when the file cannot be opened.
 */
#include "backend_shaders.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace Fsr4BackendTest {

std::vector<uint32_t> LoadShader(const std::string& name) {
    const std::string path = std::string(FSR4_BACKEND_SHADER_DIR) + "/" + name + ".spv";
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    // Trailing bytes short of a word are dropped: a 10-byte file gives two words.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(words.size() * 4),
              reinterpret_cast<char*>(words.data()));
    return words;
}

} // namespace Fsr4BackendTest
