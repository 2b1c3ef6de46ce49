/*
 * Logs the message first, since nothing after the throw would run.
 */
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

void RaiseTranslationError(std::string message) {
    LOG_ERROR(Render_Recompiler, "{}", message);
    throw TranslationError(message);
}

} // namespace Shader::Gcn
