#include <algorithm>

#include "runtime/services.h"
#include "amdgpu/liverpool.h"

namespace AmdGpu {

namespace {

// The mapping that holds pos: its backing at pos and the guest address where
// it ends. False in a gap or a reservation. Found through the runtime's
// cached region answer, without the memory lock.
bool MappedPiece(u64 pos, u8*& backing, u64& end) {
    u64 start = 0;
    bool mapped = false;
    void* at = nullptr;
    if (!runtime_memory_region_backing(pos, &start, &end, &mapped, &at) || !mapped || pos < start ||
        !at) {
        return false;
    }
    backing = static_cast<u8*>(at);
    return true;
}

class GuestMemoryChecker final : public MemoryChecker {
  public:
    bool IsMapped(u64 address, u64 size) const override {
        return runtime_memory_is_mapped(address, size);
    }
    // Through the backing view: a guest page the guest made read-only, or
    // the back end protected to track CPU writes, takes the store without a
    // fault. A store inside one mapping is the usual label.
    bool Write(u64 address, const void* bytes, u64 size) const override {
        u8* backing = nullptr;
        u64 end = 0;
        if (MappedPiece(address, backing, end) && size <= end - address) {
            CopyStoreBytes(backing, bytes, size);
            return true;
        }
        return runtime_memory_is_mapped(address, size) &&
               runtime_memory_write_backing(address, bytes, size);
    }
    // The same view for reads: a guest page the guest made inaccessible is
    // read without a fault. Piece by piece across mappings.
    bool Read(u64 address, void* bytes, u64 size) const override {
        auto* out = static_cast<u8*>(bytes);
        for (u64 pos = address, left = size; left != 0;) {
            u8* backing = nullptr;
            u64 end = 0;
            if (!MappedPiece(pos, backing, end)) return false;
            const u64 n = std::min(end - pos, left);
            CopyStoreBytes(out, backing, n);
            out += n;
            pos += n;
            left -= n;
        }
        return true;
    }
    // Adjacent mappings whose backing is adjacent too read as one piece.
    const void* ReadView(u64 address, u64 size) const override {
        u8* view = nullptr;
        u64 end = 0;
        if (!MappedPiece(address, view, end)) return nullptr;
        for (u64 pos = end; pos - address < size; pos = end) {
            u8* next = nullptr;
            if (!MappedPiece(pos, next, end) || next != view + (pos - address)) return nullptr;
        }
        return view;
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
