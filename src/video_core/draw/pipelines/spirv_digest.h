// What a shader's stored SPIR-V must be: its word count and the XXH3-64 of
// its bytes, kept in the meta record so that a damaged or swapped binary is
// stale rather than handed to the driver.
#pragma once

#include <span>

#include "common/types.h"

namespace Vulkan {

struct SpirvDigest {
    u64 words = 0;
    u64 hash = 0;
    [[nodiscard]] static SpirvDigest Of(std::span<const u32> spirv);
    bool operator==(const SpirvDigest&) const = default;
};

} // namespace Vulkan
