/*
 * Small file helpers for diagnostics: one-shot trigger files, the dump directory and bounded path
 * formatting.
 */
#include "video_core/renderer_vulkan/vk_diagnostic_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Vulkan::DiagnosticFiles {

// Deleting the file is itself the test, so each trigger fires once.
bool ConsumeTrigger(const char* path) {
    return path != nullptr && path[0] != '\0' && std::remove(path) == 0;
}

std::string DumpDirectory() {
    const char* dir = std::getenv("ZARN_DUMP_DIR");
    return dir != nullptr && dir[0] != '\0' ? std::string{dir} : std::string{"out/dump"};
}

std::optional<std::string> FormatPath(const char* format, ...) {
    char path[MaxPath + 1];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(path, sizeof(path), format, args);
    va_end(args);
    // An overlong path yields nothing instead of a truncated name.
    if (length < 0 || static_cast<std::size_t>(length) > MaxPath) return std::nullopt;
    return std::string{path, static_cast<std::size_t>(length)};
}

} // namespace Vulkan::DiagnosticFiles
