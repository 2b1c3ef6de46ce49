// Element pointers into buffers and shared memory, shared by the load,
// store and atomic emitters.
#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

enum class BufferWidth { U8, U16, U32, F32, U64 };

// The buffer's view of the width, with the offset id that applies to it (0
// when none); a missing view is refused.
const EmitContext::BufferView& BufferViewOf(EmitContext& ctx, u32 handle, BufferWidth width,
                                            Id& offset);
// The element at index, in units of the width, after the buffer's offset.
Id BufferPointer(EmitContext& ctx, u32 handle, BufferWidth width, Id index);
// The shared element of the width (16, 32 or 64 bits) at the byte address,
// clamped to the array.
Id SharedPointer(EmitContext& ctx, u32 bits, Id address);

} // namespace Shader::Backend::SPIRV
