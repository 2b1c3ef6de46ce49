// The one error a guest shader can cause. Decoding, control flow and
// translation raise it for anything guest code reaches; the caller (a draw)
// marks the shader failed and goes on. Broken invariants of our own IR stay
// fatal assertions.
#pragma once

#include <stdexcept>
#include <string>

namespace Shader {

class TranslationError : public std::runtime_error {
  public:
    explicit TranslationError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Shader
