// The rasterizer on the test device over guest memory the runtime maps, with
// the real command processor when a test asks for one.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../../buffer_cache/cache_fixture.h"
#include "../../vulkan/vk_test_device.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "shader_recompiler/guest_memory.h"
#include "amdgpu/liverpool.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace RasterizerTest {

using CacheTest::GuestMemory;

constexpr u64 MiB = 1024 * 1024;
constexpr u64 Base = guest_range_start + (160ull << 20);

class NoInterrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override { signals.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<u32> signals{0};
};

inline Vulkan::RasterizerOptions QuietOptions() {
    Vulkan::RasterizerOptions options = Vulkan::ReadRasterizerOptions();
    options.pipeline_cache.cpus = 4;
    // The tests' submissions hold a draw or a few, and those of the look-ahead
    // tests are meant prepared, those of the pipe's tests run by stage B.
    options.prep.min_draws = 0;
    options.stand_in_work = 0;
    return options;
}

struct RasterizerFixture : ::testing::Test {
    static void SetUpTestSuite() {
        runtime_fault_install();
        gpu_enabled = true;
        // The recompiler reads guest shaders through the runtime, as the
        // executable sets it up.
        Shader::SetRuntimeQueries({nullptr, runtime_memory_region_backing});
    }

    // with_processor: a real command processor over the runtime's memory.
    void Build(bool with_processor, Vulkan::RasterizerOptions options = QuietOptions(),
               const AmdGpu::LiverpoolOptions& processor = {}) {
        if (with_processor) {
            liverpool = std::make_unique<AmdGpu::Liverpool>(AmdGpu::RuntimeMemoryChecker(),
                                                            interrupts, processor);
        }
        rasterizer = std::make_unique<Vulkan::Rasterizer>(instance, scheduler, runtime,
                                                          liverpool.get(), options);
    }

    void TearDown() override {
        // The processor stops before the draw path it calls goes.
        liverpool.reset();
        if (rasterizer) scheduler.Finish();
        rasterizer.reset();
    }

    // Runs f on the command processor's thread and waits for it.
    template <typename F> void OnProcessor(F&& f) { liverpool->SendCommand<true>(f); }

    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    NoInterrupts interrupts;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

} // namespace RasterizerTest
