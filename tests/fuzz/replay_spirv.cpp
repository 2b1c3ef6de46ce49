// The replay's reflection of pass shaders: any bytes give a clean answer,
// and an accepted module's bindings are distinct and of a descriptor type.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video_core/upscale/fsr4/fsr411_reflect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the whole words of the input, so an over-read stays one.
    std::vector<std::uint32_t> words(size / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), data, words.size() * 4);
    }
    Fsr411::Reflection reflection;
    if (Fsr411::Reflect(words.data(), words.size(), reflection) != Fsr411::ReflectResult::Ok) {
        return 0;
    }
    for (std::size_t i = 0; i < reflection.bindings.size(); ++i) {
        if (reflection.bindings[i].type > 7) abort();
        for (std::size_t j = 0; j < i; ++j) {
            if (reflection.bindings[j].binding == reflection.bindings[i].binding) abort();
        }
    }
    return 0;
}
