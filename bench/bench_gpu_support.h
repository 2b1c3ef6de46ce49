// What the command-processor benchmarks share: guest memory that is the
// host's own, interrupts handed to the process's controller, packet headers.
#pragma once

#include "common/singleton.h"
#include "common/types.h"
#include "core/platform/irq_controller.h"
#include "amdgpu/liverpool.h"

namespace bench {

class AllMapped final : public AmdGpu::MemoryChecker {
  public:
    bool IsMapped(u64, u64) const override { return true; }
    bool Write(u64 address, const void* bytes, u64 size) const override {
        AmdGpu::CopyStoreBytes(reinterpret_cast<void*>(address), bytes, size);
        return true;
    }
    bool Read(u64 address, void* bytes, u64 size) const override {
        AmdGpu::CopyStoreBytes(bytes, reinterpret_cast<const void*>(address), size);
        return true;
    }
    const void* ReadView(u64 address, u64) const override {
        return reinterpret_cast<const void*>(address);
    }
};

// The processor's interrupts, to the process's controller as a driver would
// hand them.
class IrqSink final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32 id) override {
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            static_cast<Platform::InterruptId>(id));
    }
};

constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

} // namespace bench
