// Buffers the passes add for the host's own use (flat buffer, page table,
// fault bitmap, shared memory held in storage, user clip planes): nothing
// of them is read from the guest.
#pragma once

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"

namespace Shader::Optimization {

// Appends the buffer and returns its index; a full list refuses the shader,
// since the guest's own buffers may have filled it.
inline u32 AddHostBuffer(Info& info, BufferType type, IR::Type used_types, bool written) {
    if (info.buffers.size() >= MaxBuffers) {
        Gcn::Refuse("No room for buffer of type {}: all {} buffers in use", static_cast<u32>(type),
                    MaxBuffers);
    }
    BufferResource& buffer = info.buffers.emplace_back();
    buffer.source_kind = SourceKind::Mixed;
    buffer.used_types = used_types;
    buffer.buffer_type = static_cast<u8>(type);
    buffer.is_written = written ? 1 : 0;
    return static_cast<u32>(info.buffers.size() - 1);
}

} // namespace Shader::Optimization
