#include <gtest/gtest.h>

#include "video_core/draw/targets/render_targets.h"

namespace {

// The limit a device reports, as the render area's 16-bit extent.
TEST(RenderAreaLimit, HoldsAtTheLargestExtent) {
    const std::pair<u32, u16> cases[] = {
        {16384, 16384}, {65535, 65535}, {65536, 65535}, {0x10000 + 4096, 65535}, {~0u, 65535}};
    for (const auto& [limit, extent] : cases) {
        EXPECT_EQ(Vulkan::RenderAreaLimit(limit), extent) << limit;
    }
}

} // namespace
