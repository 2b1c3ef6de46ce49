/*
 * Each function keeps its switch in a local static, so the first call fixes it for the process.
 */
#include "shader_recompiler/switches.h"

#include <algorithm>
#include <cstdlib>

#include "common/env.h"

namespace Shader {

bool DirectMemoryAccessEnabled() {
    static const bool enabled = Common::EnvFlag("ZARN_DIRECT_MEMORY_ACCESS", false);
    return enabled;
}

u32 ReadConstWindowDwords() {
    static const u32 dwords = [] {
        const char* text = std::getenv("ZARN_WINDOW_DWORDS");
        if (text == nullptr) {
            return 256u;
        }
        const u32 value = static_cast<u32>(std::strtoull(text, nullptr, 10));
        // "8" gives 16, "100" stays 100 and "9999" gives 4096.
        return std::clamp(value, 16u, 4096u);
    }();
    return dwords;
}

} // namespace Shader
