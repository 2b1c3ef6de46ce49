// The v07 road's frames allocate nothing on the heap once the engines are
// built: 300 frames, each submitted, counted on the recording thread.
#include "../../../../bench/bench_alloc_count.h"
#include "frontend_fixture.h"

namespace Fsr4FrontendTest {
namespace {

struct FrontendAllocations : FrontendFixture {
    FrontendAllocations() : FrontendFixture{256, 144, 128, 72} {}
};

TEST_F(FrontendAllocations, ThreeHundredFramesAllocateNothing) {
    TempDir dir;
    CopyV07Assets(dir.path);
    Vulkan::Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
    Vulkan::Fsr4Upscaler::Frame frame = MakeFrame();
    frame.sharpen = true;
    frame.sharpness = 0.5f;
    frame.auto_exposure = true;
    ASSERT_TRUE(fsr4.Record(frame)) << fsr4.Problem();
    scheduler.Flush();
    u64 allocations = 0;
    u32 failed = 0;
    for (int i = 0; i < 300; ++i) {
        frame.command_buffer = scheduler.CommandBuffer();
        BenchAlloc::allocations = 0;
        BenchAlloc::counting = true;
        const bool recorded = fsr4.Record(frame);
        BenchAlloc::counting = false;
        allocations += BenchAlloc::allocations;
        failed += recorded ? 0 : 1;
        scheduler.Flush();
    }
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(allocations, 0u);
}

} // namespace
} // namespace Fsr4FrontendTest
