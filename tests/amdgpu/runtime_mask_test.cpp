#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "amdgpu/liverpool.h"

namespace {

// Linking the runtime-side unit is what installs the mask getter.
TEST(RuntimeMask, CommandProcessorReadsTheRuntimeMask) {
    (void)AmdGpu::RuntimeMemoryChecker();
    const u64 saved = runtime_disabled_optimizations.load();
    runtime_disabled_optimizations = u64{1} << 39;
    EXPECT_EQ(AmdGpu::DisabledOptimizations(), u64{1} << 39);
    runtime_disabled_optimizations = saved;
    EXPECT_EQ(AmdGpu::DisabledOptimizations(), saved);
}

} // namespace
