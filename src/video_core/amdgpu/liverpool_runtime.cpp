#include "runtime/services.h"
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
    // fault. A store inside one mapping, the usual label, finds its backing
    // through the runtime's cached region answer, without the memory lock.
    bool Write(u64 address, const void* bytes, u64 size) const override {
        u64 start = 0, end = 0;
        bool mapped = false;
        void* backing = nullptr;
        if (runtime_memory_region_backing(address, &start, &end, &mapped, &backing) && mapped &&
            address >= start && size <= end - address) {
            CopyStoreBytes(backing, bytes, size);
            return true;
        }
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
