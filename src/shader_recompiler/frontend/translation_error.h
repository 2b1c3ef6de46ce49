// Refusing guest code: the reason is logged in class Render.Recompiler and
// raised as the TranslationError the compiling caller catches.
#pragma once

#include <string>

#include <fmt/format.h>

#include "common/log.h"
#include "shader_recompiler/exception.h"

namespace Shader::Gcn {

[[noreturn, gnu::cold, gnu::noinline]] void RaiseTranslationError(std::string message);

template <typename... Args>
[[noreturn, gnu::cold]] void Refuse(fmt::format_string<Args...> format, Args&&... args) {
    RaiseTranslationError(fmt::format(format, std::forward<Args>(args)...));
}

} // namespace Shader::Gcn
