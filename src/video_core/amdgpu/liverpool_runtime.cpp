#include "runtime/memory.h"
#include "video_core/amdgpu/liverpool.h"

namespace AmdGpu {

namespace {

class GuestMemoryChecker final : public MemoryChecker {
  public:
    bool IsMapped(u64 address, u64 size) const override {
        return runtime_memory_is_mapped(address, size);
    }
    // Through the backing view: a guest page the guest made read-only, or
    // the back end protected to track CPU writes, takes the store without a
    // fault.
    bool Write(u64 address, const void* bytes, u64 size) const override {
        return runtime_memory_is_mapped(address, size) &&
               runtime_memory_write_backing(address, bytes, size);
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
