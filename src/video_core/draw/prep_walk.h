// The packet walk that draw preparation's slot count, scanner and workers
// share, so that slot i always belongs to the i-th draw packet of the
// top-level command buffer.
#pragma once

#include <span>

#include "common/types.h"
#include "amdgpu/regs.h"

namespace Vulkan {

// Type-3 packets in order until the end, a type 0 or 1 header or a packet
// that runs past the end; type-2 filler is skipped.
template <typename F> void WalkPackets(std::span<const u32> dwords, F&& on_packet) {
    std::size_t at = 0;
    while (at < dwords.size()) {
        const u32 header = dwords[at];
        const u32 type = header >> 30;
        if (type == 2) {
            ++at;
            continue;
        }
        if (type != 3) return;
        const u32 length = ((((header >> 16) + 1) & 0x3FFF) + 1);
        if (length > dwords.size() - at) return;
        on_packet(dwords.data() + at, length);
        at += length;
    }
}

// DrawIndex2, DrawIndexAuto and DrawIndexOffset2.
inline bool IsDrawPacket(u32 header) {
    const u32 opcode = (header >> 8) & 0xFF;
    return opcode == 0x27 || opcode == 0x2D || opcode == 0x35;
}

// Names the calling preparation thread and gives it the lowest priority.
void NamePrepThread(const char* name);
// Brings a register file from a submission's start to its end.
void ApplyDelta(AmdGpu::Regs& regs, const AmdGpu::RegDelta& delta);

} // namespace Vulkan
