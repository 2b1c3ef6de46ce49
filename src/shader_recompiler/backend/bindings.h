// The descriptor and push-constant contract between generated shaders and
// the pipelines that bind them. Every resource lives in descriptor set 0;
// one Bindings runs across all stages of a pipeline (both counters start at
// 0 per pipeline), so bindings and buffer indices continue from stage to
// stage. PushData is the 80-byte push block the pipeline pushes whole.
#pragma once

#include <array>
#include <cstddef>

#include "common/types.h"

namespace Shader::Backend {

struct Bindings {
    u32 binding = 0; // next descriptor binding of set 0
    u32 buffer = 0;  // next buffer index: selects the buffer's byte in PushData
};

} // namespace Shader::Backend

namespace Shader {

struct PushData {
    // Buffer indices that have an offset byte; an index past them has none.
    static constexpr u32 MaxBufferOffsets = 56;

    f32 xoffset = 0.0f;
    f32 yoffset = 0.0f;
    f32 xscale = 0.0f;
    f32 yscale = 0.0f;
    std::array<u8, MaxBufferOffsets> buf_offsets{};
    u32 motion_param = 0;
    u32 scene_size = 0; // width in bits 0-15, height in bits 16-31; 0 means 1920 or 1080

    // Stores the byte offset of buffer index binding. An index without an
    // offset byte, or an offset that does not fit one, writes nothing and
    // gives false.
    bool AddOffset(u32 binding, u32 offset) {
        if (binding >= MaxBufferOffsets || offset > 0xFF) {
            return false;
        }
        buf_offsets[binding] = static_cast<u8>(offset);
        return true;
    }
};
static_assert(sizeof(PushData) == 80);
static_assert(offsetof(PushData, buf_offsets) == 16 && offsetof(PushData, motion_param) == 72);

} // namespace Shader
