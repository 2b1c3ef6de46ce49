#include "runtime/memory.h"
#include "video_core/amdgpu/liverpool.h"

namespace AmdGpu {

namespace {

class GuestMemoryChecker final : public MemoryChecker {
  public:
    bool IsMapped(u64 address, u64 size) const override {
        return runtime_memory_is_mapped(address, size);
    }
};

u64 RuntimeDisabledOptimizations() {
    return runtime_disabled_optimizations.load(std::memory_order_relaxed);
}

[[maybe_unused]] const bool g_getter_installed =
    (SetDisabledOptimizationsGetter(RuntimeDisabledOptimizations), true);

} // namespace

const MemoryChecker& RuntimeMemoryChecker() {
    static const GuestMemoryChecker checker;
    return checker;
}

} // namespace AmdGpu
