// The resource-table walker is not part of these tests: shaders here keep
// their descriptors in user data. Weak, so a walker linked in wins.
#include <vector>

#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader {

[[gnu::weak]] void RunSrtWalker(const void*, const u32*, u32*, u32, bool,
                                std::vector<SrtGpuLeaf>&) {}

[[gnu::weak]] void SrtReadDword(u64 address, u32* destination) {
    if (!ReadGuestMemory(address, destination, sizeof(u32))) *destination = 0;
}

[[gnu::weak]] const void* RegisterWalkerCode(const u8*, u64) {
    return nullptr;
}

} // namespace Shader
