// Guest memory and packet writers shared by the command-processor tests.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/singleton.h"
#include "common/types.h"
#include "core/platform/irq_controller.h"
#include "amdgpu/draw_path.h"
#include "amdgpu/liverpool.h"

// Fails a death test's child with the expression, so the parent shows what
// broke.
#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);                \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (0)

namespace AmdGpuTest {

// Hands the command processor's interrupts to the process's controller, where
// the tests register their handlers.
class IrqSink final : public AmdGpu::InterruptSink {
  public:
    // The id is passed on by number alone, so the sender's interrupt numbers must be those of
    // Platform::InterruptId.
    void Signal(u32 id) override {
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            static_cast<Platform::InterruptId>(id));
    }
    void SignalMarker(u32 id, u32 tag) override {
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            static_cast<Platform::InterruptId>(id), tag);
    }
};

// The function-local static gives every test in the process the same sink, built on first use, so
// a processor can keep a reference to it after the call returns.
inline IrqSink& Irq() {
    static IrqSink sink;
    return sink;
}

// Guest memory that is plain host memory at the same addresses, readable and
// writable wherever it is mapped; IsMapped says where that is.
class HostMemory : public AmdGpu::MemoryChecker {
  public:
    // The range is checked as a whole before the copy, so a write that is partly outside the
    // mapping returns false and changes nothing.
    bool Write(u64 address, const void* bytes, u64 length) const override {
        if (!IsMapped(address, length)) return false;
        std::memcpy(reinterpret_cast<void*>(address), bytes, length);
        return true;
    }
    bool Read(u64 address, void* bytes, u64 length) const override {
        if (!IsMapped(address, length)) return false;
        std::memcpy(bytes, reinterpret_cast<const void*>(address), length);
        return true;
    }
    // The view is the guest address itself and not a copy: a later write to that memory shows
    // through it.
    const void* ReadView(u64 address, u64 length) const override {
        return IsMapped(address, length) ? reinterpret_cast<const void*>(address) : nullptr;
    }
};

// A mapping that stands for guest memory; everything else is unmapped.
class Arena final : public HostMemory {
  public:
    // An anonymous mapping starts zeroed, so labels and markers read as 0 until something writes
    // them.
    explicit Arena(std::size_t bytes) : size{bytes} {
        base = static_cast<u8*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    // Whatever still walks this memory has to stop first. Rig declares its arena ahead of the
    // processor, so the processor is destroyed before the mapping goes.
    ~Arena() override { munmap(base, size); }
    // The order of the tests keeps the unsigned subtractions from wrapping: address is at least
    // start and length at most size before either difference is used. With a size of 0x10000 and a
    // length of 8, offset 0xFFF8 is the last one accepted. Adding address and length instead could
    // overflow for addresses near the top of the range.
    bool IsMapped(u64 address, u64 length) const override {
        const u64 start = reinterpret_cast<u64>(base);
        return address >= start && length <= size && address - start <= size - length;
    }
    // The offset counts bytes whatever T is: At(8) is the third dword, and At<u64>(0x100) lies
    // 0x100 bytes in. It must suit T's alignment.
    template <typename T = u32> T* At(std::size_t offset) {
        return reinterpret_cast<T*>(base + offset);
    }
    u64 Addr(std::size_t offset) const { return reinterpret_cast<u64>(base) + offset; }

    u8* base;
    std::size_t size;
};

// The count is the packet's length in dwords less two, so Type3(0x69, 2) gives 0xC0026900 and
// heads a packet of four dwords. It has to fit in 14 bits, or it runs into the type bits above.
// The top value 0x3FFF wraps round to a packet of the header alone.
constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

// Builds packets in host memory; a test copies the words into guest memory before it submits them.
// Nothing here checks a header's count against the words that follow, so Put can also build
// packets of unusual length.
struct Stream {
    std::vector<u32> words;

    void Put(std::initializer_list<u32> w) { words.insert(words.end(), w); }
    void Append(const u32* w, std::size_t n) { words.insert(words.end(), w, w + n); }
    std::size_t size() const { return words.size(); }

    void WriteData(u64 address, std::initializer_list<u32> data) {
        // The body is a control dword, two address dwords and the data, and the count is one less:
        // a single data dword gives a count of 3 and a packet of five dwords.
        Put({Type3(0x37, static_cast<u32>(data.size()) + 2), 5u << 8, static_cast<u32>(address),
             static_cast<u32>(address >> 32)});
        Put(data);
    }
    void EventWriteEop(u64 address, u32 data_select, u32 int_select, u64 value) {
        // The high address bits share their dword with both selects, hence the 16-bit mask. With
        // both selects at 2, the select bits come to 0x42000000. An int_select above 31 would
        // spill into the data select.
        Put({Type3(0x47, 4), 0x504, static_cast<u32>(address),
             static_cast<u32>((address >> 32) & 0xFFFF) | (int_select << 24) | (data_select << 29),
             static_cast<u32>(value), static_cast<u32>(value >> 32)});
    }
    // The function goes in the low bits beside the memory-space bit 0x10, so function 3, equal,
    // makes 0x13. The default mask compares the whole dword.
    void WaitMem(u64 address, u32 function, u32 reference, u32 mask = 0xFFFFFFFF) {
        Put({Type3(0x3C, 5), 0x10u | function, static_cast<u32>(address),
             static_cast<u32>(address >> 32), reference, mask, 10});
    }
    // The length is in dwords, not bytes, and the address keeps its low 48 bits.
    void IndirectBuffer(u64 address, u32 dwords) {
        Put({Type3(0x3F, 2), static_cast<u32>(address), static_cast<u32>(address >> 32) & 0xFFFF,
             dwords});
    }
    // The skip counts the dwords after this packet that are passed over when the flag at the
    // address is 0. To skip one three-dword register packet it is 3. The low two address bits are
    // cleared, so the flag must be dword-aligned.
    void CondExec(u64 address, u32 skip) {
        Put({Type3(0x22, 2), static_cast<u32>(address) & ~3u,
             static_cast<u32>(address >> 32) & 0xFFFF, skip});
    }
    // control: dw1 with the source select in bits 29-30 and the destination
    // select in bits 20-21.
    void DmaData(u32 control, u64 src, u64 dst, u32 bytes) {
        Put({Type3(0x50, 5), control, static_cast<u32>(src), static_cast<u32>(src >> 32),
             static_cast<u32>(dst), static_cast<u32>(dst >> 32), bytes});
    }
    void DispatchDirect(u32 x, u32 y, u32 z, u32 initiator = 1) {
        Put({Type3(0x15, 3), x, y, z, initiator});
    }
    void Flip() { Put({Type3(0x10, 1), 0x68750776, 0}); }
    void ReleaseMem(u64 address, u32 data_select, u32 int_select, u64 value) {
        // Unlike EventWriteEop, the selects have a dword of their own ahead of the address, so the
        // high address word goes in whole and the packet is one dword longer.
        Put({Type3(0x49, 5), 0x504, (int_select << 24) | (data_select << 29),
             static_cast<u32>(address), static_cast<u32>(address >> 32), static_cast<u32>(value),
             static_cast<u32>(value >> 32)});
    }
};

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero, and one that comes true during the last sleep still counts. It is called about once a
// millisecond on the caller's thread, so it should have no side effects.
template <typename F> bool WaitFor(F&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records what the walkers ask of the draw path; in-order bodies are held
// until the test runs them, as a busy draw pipe would.
class FakeDrawPath final : public AmdGpu::DrawPath {
  public:
    void Draw(bool indexed, u32 index_offset, const void*) override {
        // Recorded before the callback, so on_draw already finds this draw in the list. The walker
        // stands still until the callback returns, which lets a test read the processor's state as
        // of this draw.
        draws.push_back({indexed, index_offset});
        if (on_draw) on_draw();
    }
    void DrawIndirect(bool indexed, u64 base, u32 offset, u32 stride, u32 max_count, u64 count,
                      u16 base_vertex, u16 start_instance) override {
        // Just the latest call's arguments are kept; indirect_calls shows whether there were more.
        indirect = {indexed, base, offset, stride, max_count, count, base_vertex, start_instance};
        ++indirect_calls;
    }
    void DispatchDirect(bool in_order) override {
        ++dispatches;
        in_order_dispatches += in_order;
    }
    void DispatchIndirect(u64 address, u32 offset, u32 size) override {
        indirect_dispatches.push_back({address, offset, size});
    }
    void ScopeMarkerBegin(std::string_view, bool) override {}
    void ScopeMarkerEnd(bool) override {}
    void ScopedMarkerInsertColor(std::string_view, u32, bool) override {}
    // Also called by the bodies RunPosted runs on the test's thread, while
    // the processor thread may drain too.
    void DrainDrawPipe(u32 reason, u32, const char*) override {
        // This lock is separate from m because RunPosted holds m while its bodies call in here;
        // taking m again on the same thread would deadlock.
        std::scoped_lock lock{calls};
        drains.push_back(reason);
    }
    void RingDedupClear() override {}
    void CopyBuffer(u64 dst, u64 src, u32 size, bool dst_gds, bool src_gds) override {
        copies.push_back({dst, src, size, dst_gds, src_gds});
    }
    void FillBuffer(u64 address, u32 size, u32 value, bool gds) override {
        fills.push_back({address, size, value, gds});
    }
    void OnFence() override { ++fences; }
    void ProcessDownloadImages() override { ++download_calls; }
    void Finish() override { ++finishes; }
    u32 ReadDataFromGds(u32 offset) override {
        gds_reads.push_back(offset);
        return gds_value;
    }
    void NoteGuestWrite(u64 address, u64) override { guest_writes.push_back(address); }
    void NotePendingGpuWrite(u64 address, u64 size) override {
        pending_gpu_writes.push_back({address, size});
    }
    void WaitHostCopies() override {}
    void WaitDeferredSignals() override {}
    AmdGpu::SchedulerStatus GetSchedulerStatus() override { return scheduler; }
    bool RunInOrder(InOrderBody body, const void* bytes, u32 length, u64) override {
        // The bytes are copied because the body runs later, when the caller's buffer may be gone
        // or reused.
        std::vector<u8> copy(static_cast<const u8*>(bytes), static_cast<const u8*>(bytes) + length);
        std::scoped_lock lock{m};
        posted.emplace_back(body, std::move(copy));
        return true;
    }
    void OnSubmit() override {}
    void Flush() override {
        if (on_flush) on_flush();
    }
    bool HostMarkers() const override { return false; }
    bool HasDrawPipe() const override { return true; }
    u64 PublishedSequence() const override { return published; }
    u64 CompletedSequence() const override { return completed; }

    // Runs inside Draw on the processor's thread when set.
    std::function<void()> on_draw;
    // Runs inside Flush on the processor's thread when set.
    std::function<void()> on_flush;
    // Runs on the processor's thread as it leaves the draw path, when set.
    std::function<void()> on_detach;
    std::atomic<bool> detached{false};
    void DetachCommandProcessor() override {
        if (on_detach) on_detach();
        // Set after the callback, so a test that sees detached as true knows on_detach has
        // finished.
        detached = true;
    }

    std::size_t PostedCount() {
        std::scoped_lock lock{m};
        return posted.size();
    }

    // Runs the held bodies in the order they were posted, each with its own copy of the bytes. The
    // lock is held throughout, so a body must not call RunInOrder or PostedCount, and another
    // thread that posts meanwhile waits.
    void RunPosted() {
        std::scoped_lock lock{m};
        for (auto& [body, bytes] : posted) {
            body(this, bytes.data());
        }
        // Catches up with the published sequence once the bodies have run: from the initial 1 and
        // 0, completed becomes 1.
        completed = published.load();
        posted.clear();
    }

    struct Indirect {
        bool indexed;
        u64 base;
        u32 offset, stride, max_count;
        u64 count;
        u16 base_vertex, start_instance;
        bool operator==(const Indirect&) const = default;
    };
    struct Transfer {
        u64 dst, src;
        u32 size;
        bool dst_gds, src_gds;
        bool operator==(const Transfer&) const = default;
    };
    struct Fill {
        u64 address;
        u32 size, value;
        bool gds;
        bool operator==(const Fill&) const = default;
    };
    struct IndirectDispatch {
        u64 address;
        u32 offset, size;
        bool operator==(const IndirectDispatch&) const = default;
    };
    // The plain vectors and counters here have no lock, so read them once the processor is idle.
    std::vector<std::pair<bool, u32>> draws;
    Indirect indirect{};
    u32 indirect_calls = 0, dispatches = 0, in_order_dispatches = 0;
    // Atomic, so a test can poll it while the processor is still running.
    std::atomic<u32> fences{0};
    std::atomic<u32> download_calls{0};
    u32 finishes = 0;
    std::vector<u32> gds_reads;
    // Returned for every GDS read, whatever the offset; set it before submitting.
    u32 gds_value = 0;
    std::vector<u32> drains;
    std::vector<Transfer> copies;
    std::vector<Fill> fills;
    std::vector<IndirectDispatch> indirect_dispatches;
    std::vector<u64> guest_writes;
    std::vector<std::pair<u64, u64>> pending_gpu_writes;
    AmdGpu::SchedulerStatus scheduler{};
    std::mutex m;
    std::mutex calls;
    std::vector<std::pair<InOrderBody, std::vector<u8>>> posted;
    // Stage B stays behind until the test lets it run.
    std::atomic<u64> published{1}, completed{0};
};

} // namespace AmdGpuTest
