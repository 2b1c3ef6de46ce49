// The colour-target registers the presenter reads to tell a display buffer.
#pragma once

#include "common/types.h"

namespace AmdGpu {

struct ColorBuffer {
    u32 base_address; // guest address >> 8
    u32 view;         // low byte: address offset added in linear-general mode
    u32 info;         // bit 7: linear general

    bool IsLinearGeneral() const { return (info >> 7) & 1; }
    u64 Address() const {
        return (u64(base_address) << 8) + (IsLinearGeneral() ? (view & 0xFF) : 0);
    }
};

} // namespace AmdGpu
