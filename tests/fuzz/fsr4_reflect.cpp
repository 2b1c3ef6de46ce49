// FSR 4 pass shaders: the first byte names the pass (0 to 16, 16 past the
// last), the rest is the SPIR-V. The reflection reads exactly those bytes and
// answers with a code; a layout it accepts lists distinct bindings of the
// type the pass's contract names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint32_t pass = data[0] % 17u;
    const size_t bytes = size - 1;
    // Exactly the input's words: a read past them is an over-read.
    std::vector<uint32_t> words(bytes / 4);
    if (!words.empty()) {
        memcpy(words.data(), data + 1, words.size() * 4);
    }
    const FfxFsr4VkShaderCode code{words.empty() ? nullptr : words.data(),
                                   bytes % 4 == 0 ? words.size() * 4 : bytes};
    FfxFsr4VkShaderLayout layout{};
    const VkResult result = ffxFsr4VkReflectShaderLayout(&code, pass, &layout);
    if (result != VK_SUCCESS && result != VK_ERROR_INVALID_SHADER_NV &&
        result != VK_ERROR_OUT_OF_HOST_MEMORY) {
        abort();
    }
    if (result != VK_SUCCESS) {
        return 0;
    }
    uint32_t seen[FFX_FSR4_VK_BINDINGS] = {};
    if (layout.count > FFX_FSR4_VK_BINDINGS) {
        abort();
    }
    for (uint32_t i = 0; i < layout.count; ++i) {
        const VkDescriptorSetLayoutBinding& b = layout.bindings[i];
        if (b.binding >= FFX_FSR4_VK_BINDINGS || seen[b.binding] ||
            !layout.usedBindings[b.binding] ||
            b.descriptorType != ffxFsr4VkExpectedDescriptorType(pass, b.binding)) {
            abort();
        }
        seen[b.binding] = 1;
    }
    return 0;
}
