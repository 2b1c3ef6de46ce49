// Command-processor figures, each a ratio to a reference measured in the
// same run: the packet walk over a mixed stream against memcpy of the same
// bytes, register
// writes with and without the stream hash, and the host-command round trip
// against a bare condition-variable hand-off.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "bench_gpu_support.h"
#include "bench_timing.h"
#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "amdgpu/liverpool.h"

namespace {

using bench::clock_type;

using bench::AllMapped;
using bench::IrqSink;
using bench::Type3;

// One group of a frame's packets: context, SH and user-config register
// writes, an index type, a draw (through the walk's no-draw-path route), a
// marker no-op, a label write and an event.
void PutGroup(std::vector<u32>& s, u64 label, u64& packets) {
    s.insert(s.end(), {Type3(0x69, 4), 0x100, 1, 2, 3, 4});
    s.insert(s.end(), {Type3(0x76, 2), 0x48, 0x1234, 0});
    s.insert(s.end(), {Type3(0x79, 1), 0x242, 4});
    s.insert(s.end(), {Type3(0x2A, 0), 1});
    s.insert(s.end(), {Type3(0x2D, 1), 3, 2});
    s.insert(s.end(), {Type3(0x10, 3), 0x68750003, 0x636261, 0, 0});
    s.insert(s.end(),
             {Type3(0x37, 3), 5u << 8, static_cast<u32>(label), static_cast<u32>(label >> 32), 7});
    // CS partial flush: logged at debug level only.
    s.insert(s.end(), {Type3(0x46, 0), 0x407});
    packets += 8;
}

// A 64 MiB mixed stream laid out as guest memory would hold it: the
// submitted buffer first, then the indirect buffers it calls. Each unit of
// the submitted part runs groups, calls one indirect buffer of more groups
// and ends with an end-of-pipe label write; every dword of the stream is
// walked exactly once, so it compares with one memcpy of the same bytes.
struct MixedStream {
    std::vector<u32> words;
    std::size_t submitted = 0;
    u64 packets = 0;
};

MixedStream MakeMixedStream(std::size_t bytes, u32* label, u64* eop_label) {
    constexpr u32 GroupDwords = 30;
    constexpr u32 MainGroups = 96;
    constexpr u32 IndirectGroups = 32;
    constexpr u32 UnitTail = 4 + 6; // IndirectBuffer and EventWriteEop
    const u64 address = reinterpret_cast<u64>(label);
    const u64 eop = reinterpret_cast<u64>(eop_label);
    const std::size_t unit_dwords = (MainGroups + IndirectGroups) * GroupDwords + UnitTail;
    const std::size_t units = bytes / 4 / unit_dwords;
    MixedStream m;
    auto& s = m.words;
    // Reserved up front: the indirect-buffer packets hold addresses into it.
    s.reserve(units * unit_dwords);
    const std::size_t main_dwords = units * (MainGroups * GroupDwords + UnitTail);
    const u32* base = s.data();
    for (std::size_t u = 0; u < units; ++u) {
        for (u32 g = 0; g < MainGroups; ++g) {
            PutGroup(s, address, m.packets);
        }
        const u64 ib = reinterpret_cast<u64>(base + main_dwords + u * IndirectGroups * GroupDwords);
        s.insert(s.end(), {Type3(0x3F, 2), static_cast<u32>(ib),
                           static_cast<u32>(ib >> 32) & 0xFFFF, IndirectGroups * GroupDwords});
        s.insert(s.end(), {Type3(0x47, 4), 0x504, static_cast<u32>(eop),
                           static_cast<u32>((eop >> 32) & 0xFFFF) | (1u << 29), 1, 0});
        m.packets += 2;
    }
    m.submitted = s.size();
    for (std::size_t u = 0; u < units; ++u) {
        for (u32 g = 0; g < IndirectGroups; ++g) {
            PutGroup(s, address, m.packets);
        }
    }
    return m;
}

void PacketWalk() {
    constexpr std::size_t bytes = 64u << 20;
    static u32 label = 0;
    static u64 eop_label = 0;
    const MixedStream stream = MakeMixedStream(bytes, &label, &eop_label);
    const std::span<const u32> submitted{stream.words.data(), stream.submitted};
    AllMapped memory;
    IrqSink irq;
    Common::Singleton<Platform::IrqController>::Instance();
    AmdGpu::Liverpool lp{memory, irq, {}};
    // Written once before timing, so that no copy pays the first touch of
    // its pages.
    std::vector<u32> copy(stream.words.size(), 1);
    // The processor's thread takes each allowed CPU in turn, one a round.
    // The walk is bound by its core and the copy by memory: a core busy in a
    // way the system does not see (on a virtual machine, the host's own load)
    // halved the walk for as long as the thread stayed there, and left the
    // copy as it was.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
        }
    }
    const auto pin_processor = [&](const cpu_set_t& set) {
        lp.SendCommand<true>([&set] { sched_setaffinity(0, sizeof(set), &set); });
    };
    // Walk and copy alternate, best of fifteen each, so that neither is
    // measured cold while the other is warm.
    double walk = 1e9;
    double copy_s = 1e9;
    for (int i = 0; i < 15; ++i) {
        if (!cpus.empty()) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpus[static_cast<std::size_t>(i) % cpus.size()], &one);
            pin_processor(one);
        }
        auto start = clock_type::now();
        lp.SubmitGfx(submitted, {});
        // Sleeping, not spinning: a spinning waiter on the processor's
        // sibling hardware thread would slow the walk it measures.
        while (!lp.IsGpuIdle()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        walk = std::min(walk, bench::seconds_since(start));
        start = clock_type::now();
        std::memcpy(copy.data(), stream.words.data(), stream.words.size() * 4);
        asm volatile("" : : "r"(copy.data()) : "memory");
        copy_s = std::min(copy_s, bench::seconds_since(start));
    }
    if (!cpus.empty()) pin_processor(allowed);
    const double mib = stream.words.size() * 4.0 / (1 << 20);
    std::printf("cp: walk %.0f Mpackets/s (%.0f MiB/s), memcpy %.0f MiB/s: ratio %.3fx "
                "(goal at least 0.4x)\n",
                stream.packets / walk / 1e6, mib / walk, mib / copy_s, copy_s / walk);
}

void RegisterWrites() {
    constexpr u32 values = 16;
    std::vector<u32> packet{Type3(0x69, values), 0x100};
    for (u32 i = 0; i < values; ++i) {
        packet.push_back(i);
    }
    constexpr long rounds = 4'000'000;
    AmdGpu::Regs regs{};
    AmdGpu::RegDirty dirty;
    u64 hash = 0;
    auto start = clock_type::now();
    for (long i = 0; i < rounds; ++i) {
        packet[2] = static_cast<u32>(i);
        AmdGpu::ApplyRegisterPacket(regs, packet.data(), values + 2, hash, &dirty);
    }
    const double with_hash = bench::seconds_since(start);
    asm volatile("" : : "r"(hash), "r"(regs.reg.data()) : "memory");
    // The same writes and marks with the hash left out.
    start = clock_type::now();
    for (long i = 0; i < rounds; ++i) {
        packet[2] = static_cast<u32>(i);
        const u32 first = AmdGpu::ContextRegBase + (packet[1] & 0xFFFF);
        std::memcpy(&regs.reg[first], &packet[2], values * 4);
        for (u32 b = first / 32; b <= (first + values - 1) / 32; ++b) {
            dirty.MarkBlock(b);
        }
        asm volatile("" : : "r"(regs.reg.data()) : "memory");
    }
    const double without = bench::seconds_since(start);
    const double dwords = double(rounds) * (values + 2);
    std::printf("cp: register writes %.0f Mdw/s with hash, %.0f Mdw/s without: ratio %.3fx\n",
                dwords / with_hash / 1e6, dwords / without / 1e6, without / with_hash);
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

void HostCommands() {
    constexpr int rounds = 20000;
    AllMapped memory;
    IrqSink irq;
    AmdGpu::Liverpool lp{memory, irq, {}};
    std::vector<double> cp_us, cv_us;
    for (int i = 0; i < rounds; ++i) {
        const auto start = clock_type::now();
        lp.SendCommand<true>([] {});
        cp_us.push_back(bench::seconds_since(start) * 1e6);
    }
    std::mutex m;
    std::condition_variable cv;
    bool request = false, reply = false, stop = false;
    std::thread server([&] {
        std::unique_lock lock{m};
        for (;;) {
            cv.wait(lock, [&] { return request || stop; });
            if (stop) return;
            request = false;
            reply = true;
            cv.notify_all();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        const auto start = clock_type::now();
        std::unique_lock lock{m};
        request = true;
        cv.notify_all();
        cv.wait(lock, [&] { return reply; });
        reply = false;
        cv_us.push_back(bench::seconds_since(start) * 1e6);
    }
    {
        std::scoped_lock lock{m};
        stop = true;
    }
    cv.notify_all();
    server.join();
    const double p50 = Percentile(cp_us, 0.5), p99 = Percentile(cp_us, 0.99);
    const double r50 = Percentile(cv_us, 0.5), r99 = Percentile(cv_us, 0.99);
    std::printf("cp: host command p50 %.1f us p99 %.1f us, cv hand-off p50 %.1f us p99 %.1f us: "
                "ratio p50 %.2fx p99 %.2fx\n",
                p50, p99, r50, r99, p50 / r50, p99 / r99);
}

} // namespace

int main() {
    PacketWalk();
    RegisterWrites();
    HostCommands();
    return 0;
}
