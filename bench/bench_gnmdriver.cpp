// The graphics driver's submission road: a 64-dword command buffer submitted
// through the driver and waited for on the guest's event queue until its
// end-of-pipe event arrives, against the same buffer handed straight to the
// command processor and waited for by a host handler on the interrupt.
#include <sys/mman.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench_gpu_support.h"
#include "bench_timing.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/platform/irq_controller.h"
#include "amdgpu/liverpool.h"

namespace {

namespace Gnm = Libraries::GnmDriver;
namespace Kernel = Libraries::Kernel;

using bench::AllMapped;
using bench::IrqSink;
using bench::Type3;

// Register writes and a label write, then the end-of-pipe event that
// writes the label and raises interrupt 64: 64 dwords.
std::vector<u32> Frame(u64 label) {
    std::vector<u32> s;
    for (u32 i = 0; i < 9; ++i) {
        s.insert(s.end(), {Type3(0x69, 3), 0x100 + 4 * i, i, i + 1, i + 2});
    }
    s.insert(s.end(), {Type3(0x37, 3), 5u << 8, static_cast<u32>(label + 8),
                       static_cast<u32>((label + 8) >> 32), 7});
    s.insert(s.end(), {Type3(0x10, 1), 0, 0});
    s.insert(s.end(), {Type3(0x47, 4), 0x504, static_cast<u32>(label),
                       static_cast<u32>((label >> 32) & 0xFFFF) | (2u << 24) | (1u << 29), 1, 0});
    return s;
}

s32 Sdk(u32* version) {
    *version = 0x4508101;
    return 0;
}

} // namespace

int main() {
    constexpr int Rounds = 7;
    constexpr int Submits = 2000;
    auto* memory = static_cast<u8*>(
        mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const u64 label = reinterpret_cast<u64>(memory);
    u32* dcb = reinterpret_cast<u32*>(memory + 0x1000);
    const std::vector<u32> frame = Frame(label);
    std::memcpy(dcb, frame.data(), frame.size() * 4);
    const u32 bytes = static_cast<u32>(frame.size() * 4);

    AllMapped guest;
    Gnm::DriverMemory driver_memory{guest};
    IrqSink sink;
    AmdGpu::Liverpool lp{driver_memory, sink, {}};
    Gnm::Attach(lp, driver_memory, Sdk);

    // The reference: the processor directly, a host handler on the interrupt
    // that wakes the waiting thread.
    std::mutex mutex;
    std::condition_variable cv;
    u64 raised = 0;
    auto& irq = *Common::Singleton<Platform::IrqController>::Instance();
    irq.Register(
        Platform::InterruptId::GraphicsEndOfPipe,
        [&](Platform::InterruptId) {
            {
                std::scoped_lock lock{mutex};
                ++raised;
            }
            cv.notify_one();
        },
        &raised);
    const auto direct = [&] {
        for (int i = 0; i < Submits; ++i) {
            std::unique_lock lock{mutex};
            const u64 before = raised;
            lock.unlock();
            lp.SubmitGfx({dcb, frame.size()}, {});
            lock.lock();
            cv.wait(lock, [&] { return raised != before; });
        }
    };

    // The guest's road: the driver, its event on an event queue.
    s64 eq = 0;
    Kernel::sceKernelCreateEqueue(&eq, "bench");
    Gnm::sceGnmAddEqEvent(eq, 64, nullptr);
    u32* const dcbs[] = {dcb};
    const u32 sizes[] = {bytes};
    const auto driver = [&] {
        Kernel::OrbisKernelEvent event{};
        int count = 0;
        // The direct runs' events, raised on this queue too.
        const u32 now = 0;
        Kernel::sceKernelWaitEqueue(eq, &event, 1, &count, &now);
        for (int i = 0; i < Submits; ++i) {
            Gnm::sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr);
            Kernel::sceKernelWaitEqueue(eq, &event, 1, &count, nullptr);
        }
    };

    // Interleaved, so that both see the same machine.
    double best_direct = 1e9, best_driver = 1e9;
    for (int r = 0; r < Rounds; ++r) {
        best_direct = std::min(best_direct, bench::best_of(1, direct));
        best_driver = std::min(best_driver, bench::best_of(1, driver));
    }
    std::printf("driver submit to its end-of-pipe event: %.2f us per 64-dword buffer, direct "
                "submission and host wait %.2f us: %.2fx (goal <= 1.3x)\n",
                best_driver / Submits * 1e6, best_direct / Submits * 1e6,
                best_driver / best_direct);

    Gnm::sceGnmDeleteEqEvent(eq, 64);
    irq.Unregister(Platform::InterruptId::GraphicsEndOfPipe, &raised);
    Gnm::Detach();
    return 0;
}
