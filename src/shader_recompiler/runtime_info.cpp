/*
 * Decides whether two pipeline-state records would give the same translated shader, by comparing
 * just the parts that the current stage's code depends on. SameByRules reaches these checks once
 * whole-record bytes differ, and after it has matched both stage fields and the packed word, so
 * both unions are read under one stage.
 */
#include "shader_recompiler/runtime_info.h"

#include <algorithm>
#include <cstring>

namespace Shader {

namespace {

// Byte ranges by their offsets in RuntimeInfo.
bool SameBytes(const HwInfo& a, const HwInfo& b, std::size_t first, std::size_t count) {
    // Callers pass offsets from the start of RuntimeInfo, so 56 becomes byte 16 of HwInfo; an
    // offset below 40 would wrap.
    constexpr std::size_t Base = offsetof(RuntimeInfo, hw);
    return std::memcmp(reinterpret_cast<const u8*>(&a) + (first - Base),
                       reinterpret_cast<const u8*>(&b) + (first - Base), count) == 0;
}

bool SameFragment(const HwInfo& a, const HwInfo& b) {
    const auto& x = a.fs;
    const auto& y = b.fs;
    for (std::size_t i = 0; i < std::size(x.color_buffers); ++i) {
        if (((x.color_buffers[i].format ^ y.color_buffers[i].format) & 0x3FFFF) != 0 ||
            x.color_buffers[i].swizzle != y.color_buffers[i].swizzle) {
            return false;
        }
    }
    if (((x.en_flags ^ y.en_flags) & 0xFFFF) != 0 ||
        ((x.addr_flags ^ y.addr_flags) & 0xFFFF) != 0 || x.num_inputs != y.num_inputs ||
        ((x.flags ^ y.flags) & 0x1FFFFF) != 0) {
        return false;
    }
    // The counts are already known equal, so one bound serves both records; the clamp keeps a
    // count above 32 inside the array.
    const std::size_t inputs = std::min<std::size_t>(x.num_inputs, x.inputs.size());
    for (std::size_t i = 0; i < inputs; ++i) {
        // Bits 9 and up are ignored: 0x205 and 0x005 differ by 0x200, which the mask clears, so
        // they match.
        if (((x.inputs[i] ^ y.inputs[i]) & 0x1FF) != 0) return false;
    }
    return true;
}

} // namespace

bool RuntimeInfo::HasSameSwInfo(const SwInfo& other) const noexcept {
    switch (l_stage) {
    case SwStage::TessellationControl:
        return sw.raw == other.raw;
    case SwStage::TessellationEval:
        return std::equal(sw.raw.begin(), sw.raw.begin() + 4, other.raw.begin());
    case SwStage::Vertex:
        // Compared by field, so leftover union bytes past rect_or_quad cannot part two equal
        // vertex stages.
        return sw.vs.step_rate_0 == other.vs.step_rate_0 &&
               sw.vs.step_rate_1 == other.vs.step_rate_1 &&
               sw.vs.base_vertex_offset == other.vs.base_vertex_offset &&
               sw.vs.base_instance_offset == other.vs.base_instance_offset &&
               sw.vs.subtract_base == other.vs.subtract_base &&
               sw.vs.rect_or_quad == other.vs.rect_or_quad;
    default:
        return true;
    }
}

bool RuntimeInfo::HasSameHwInfo(const HwInfo& other) const noexcept {
    switch (stage) {
    case HwStage::Fs:
        return SameFragment(hw, other);
    case HwStage::Vs:
        // Byte 58, the object-motion mark, too: a marked stage is another
        // module, which stores its positions.
        return SameBytes(hw, other, 40, 16) && SameBytes(hw, other, 56, 3) &&
               SameBytes(hw, other, 60, 4) && SameBytes(hw, other, 64, 1);
    case HwStage::Gs:
        return SameBytes(hw, other, 40, 16) && SameBytes(hw, other, 56, 8) &&
               SameBytes(hw, other, 72, 20) && SameBytes(hw, other, 112, 8);
    case HwStage::Es:
    case HwStage::Ls:
        return SameBytes(hw, other, 40, 4);
    case HwStage::Cs:
        // Starting at 44 leaves shared_memory_size out of the comparison.
        return SameBytes(hw, other, 44, 12) && SameBytes(hw, other, 56, 3);
    default:
        return true;
    }
}

} // namespace Shader
