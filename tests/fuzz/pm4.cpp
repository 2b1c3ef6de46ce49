// PM4 command streams, with indirect buffers, on the graphics and compute
// walkers. Guest memory is an arena at a fixed low address whose guest view
// is read-only or inaccessible; the processor's stores go through the memory
// fake, which records every one and checks it lies inside the arena. The
// input is the stream and, as the arena's first bytes, what indirect buffers
// and packet addresses find there.
//
// The walkers end the process, by design, on a packet type or opcode they do
// not handle and on a few field values (the assertion path of the back end).
// Those packets are screened out of the input before it runs, turned into
// Nops of the same length or their field set to an accepted value, so that
// any process end that remains is a finding. The stream's own pages take no
// writes, so what runs is what was screened.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace {

constexpr std::size_t Page = 4096;
constexpr std::size_t ArenaPages = 16;
constexpr std::size_t Size = ArenaPages * Page;
// Packet addresses in an input name this (below 2^40 for semaphores, and
// clear of the sanitizer's shadow ranges).
constexpr u64 ArenaAddress = 0x20000000;
constexpr std::size_t ReadOnlyPages = 8;

class RecordingArena final : public AmdGpu::MemoryChecker {
  public:
    RecordingArena() {
        const int fd = memfd_create("fuzz-pm4-arena", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, Size) != 0) abort();
        base = static_cast<u8*>(mmap(reinterpret_cast<void*>(ArenaAddress), Size + Page, PROT_NONE,
                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
        if (base != reinterpret_cast<u8*>(ArenaAddress)) abort();
        mmap(base, Size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
        mprotect(base + ReadOnlyPages * Page, Size - ReadOnlyPages * Page, PROT_NONE);
        backing = static_cast<u8*>(mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (backing == MAP_FAILED) abort();
        close(fd);
    }
    bool IsMapped(u64 address, u64 length) const override {
        return address >= ArenaAddress && length <= Size && address - ArenaAddress <= Size - length;
    }
    bool Write(u64 address, const void* bytes, u64 length) const override {
        writes.fetch_add(1, std::memory_order_relaxed);
        if (!IsMapped(address, length) || address - ArenaAddress < ReadOnlyPages * Page) {
            refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        std::memcpy(backing + (address - ArenaAddress), bytes, length);
        return true;
    }
    bool Read(u64 address, void* bytes, u64 length) const override {
        if (!IsMapped(address, length)) return false;
        std::memcpy(bytes, backing + (address - ArenaAddress), length);
        return true;
    }
    const void* ReadView(u64 address, u64 length) const override {
        if (!IsMapped(address, length)) return nullptr;
        return backing + (address - ArenaAddress);
    }
    void Fill(const uint8_t* data, size_t size) {
        auto* words = reinterpret_cast<u32*>(backing);
        std::fill(words, words + Size / 4, 0x80000000u); // type-2 filler
        std::memcpy(backing, data, std::min(size, ReadOnlyPages * Page));
    }

    u8* base;
    u8* backing;
    mutable std::atomic<u64> writes{0};
    mutable std::atomic<u64> refused{0};
};

constexpr u32 Nop(u32 count) {
    return 0xC0001000u | (count << 16);
}

// Opcodes each walker handles; every other one is fatal there.
bool Handled(u32 op, bool compute) {
    static constexpr u8 both[] = {0x10, 0x15, 0x16, 0x37, 0x39, 0x3C,
                                  0x3F, 0x46, 0x50, 0x58, 0x59, 0x76};
    static constexpr u8 graphics[] = {0x11, 0x12, 0x13, 0x20, 0x22, 0x24, 0x25, 0x26, 0x27, 0x28,
                                      0x2A, 0x2C, 0x2D, 0x2F, 0x34, 0x35, 0x38, 0x40, 0x42, 0x47,
                                      0x48, 0x68, 0x69, 0x79, 0x85, 0x86, 0x8E, 0x9C, 0x9D};
    static constexpr u8 compute_only[] = {0x49, 0x78};
    for (u8 o : both)
        if (o == op) return true;
    if (compute)
        return std::find(std::begin(compute_only), std::end(compute_only), op) !=
               std::end(compute_only);
    return std::find(std::begin(graphics), std::end(graphics), op) != std::end(graphics);
}

struct Screen {
    u32* words;      // the arena's stream pages (backing view)
    std::size_t end; // dwords of input in them
    bool compute;
    // Every path the walkers may take is screened, nested buffers to the
    // walkers' own depth; an input with more paths than this is skipped.
    std::size_t budget = 1 << 18;
    bool changed = false;

    void Set(u32& word, u32 value) {
        changed |= word != value;
        word = value;
    }

    // Walks from dword `at` as the walker would, fixing what would be fatal.
    void Walk(std::size_t at, std::size_t length, int depth) {
        const std::size_t stop = std::min(end, at + length);
        while (at < stop) {
            if (budget == 0) return;
            --budget;
            u32& header = words[at];
            const u32 type = header >> 30;
            if (type != 3) {
                Set(header, 0x80000000u); // type 2: one dword
                ++at;
                continue;
            }
            const u32 count = (header >> 16) & 0x3FFF;
            const u32 op = (header >> 8) & 0xFF;
            if (!Handled(op, compute)) Set(header, Nop(count));
            Fields(at, count, depth);
            // CondExec may skip its count of dwords: walk both ways.
            // The walker's own length rule (a Nop may be a single dword).
            const u32 length_here = AmdGpu::PacketLength(header);
            if (!compute && ((header >> 8) & 0xFF) == 0x22 && at + 3 < end)
                Walk(at + length_here + (words[at + 3] & 0x3FFF), stop - at, depth);
            at += length_here;
        }
    }

    // Dword n of the packet at `at`, or null when the packet is too short
    // for it (the walker reads 0 there) or the input ends first.
    u32* Body(std::size_t at, u32 n) {
        if (n >= AmdGpu::PacketLength(words[at]) || at + n >= end) return nullptr;
        return &words[at + n];
    }

    void Fields(std::size_t at, u32 count, int depth) {
        const u32 op = (words[at] >> 8) & 0xFF;
        // Packets whose absent field reads as a fatal 0.
        const bool zero_is_fatal = op == 0x37 || op == 0x49 || op == 0x48 || op == 0x11;
        if (zero_is_fatal && !Body(at, op == 0x37 || op == 0x11 ? 1 : op == 0x49 ? 2 : 3)) {
            Set(words[at], Nop(count));
            return;
        }
        if (op == 0x37) { // WriteData: destination select 2 or 5, bit 16 clear
            if (u32* dw1 = Body(at, 1)) {
                u32 v = *dw1 & ~(1u << 16);
                const u32 dst = (v >> 8) & 0xF;
                if (dst != 2 && dst != 5) v = (v & ~0xF00u) | (5u << 8);
                Set(*dw1, v);
            }
        } else if (op == 0x3C) { // WaitRegMem: a known function; compute: engine 0
            if (u32* dw1 = Body(at, 1)) {
                u32 v = compute ? *dw1 & ~(1u << 8) : *dw1;
                if ((v & 7) == 7) v &= ~4u;
                Set(*dw1, v);
            }
        } else if (op == 0x50) { // DmaData: dw6 bit 27 clear, a known select pair
            if (u32* dw6 = Body(at, 6)) Set(*dw6, *dw6 & ~(1u << 27));
            if (u32* dw1 = Body(at, 1)) {
                const u32 src = (*dw1 >> 29) & 3, dst = (*dw1 >> 20) & 3;
                if (dst == 2 || (src == 1 && dst == 1)) Set(*dw1, *dw1 & ~(3u << 20));
            }
        } else if (op == 0x76) { // SetShReg of compute state: at most 80 values
            if (u32* dw1 = Body(at, 1)) {
                const u32 offset = *dw1 & 0xFFFF;
                if (offset >= 0x200 && offset <= 0x24F && count > 79) Set(words[at], Nop(count));
            }
        } else if (op == 0x69) { // SetContextReg: the lengths that expect an extent hint
            if (count == 4 || count == 8 || count == 11 || count == 13 || count == 14)
                if (u32* dw1 = Body(at, 1)) Set(*dw1, 0);
        } else if (op == 0x11) { // SetBase: index 1
            if (u32* dw1 = Body(at, 1)) Set(*dw1, (*dw1 & ~0xFu) | 1);
        } else if (op == 0x47) { // EventWriteEop: data select 0-4, interrupt select 0-2
            if (u32* dw3 = Body(at, 3)) {
                u32 data = *dw3 >> 29, irq = (*dw3 >> 24) & 3;
                if (data > 4) data &= 3;
                if (irq == 3 || (irq == 1 && data != 0)) irq = 2;
                Set(*dw3, (*dw3 & 0x1CFFFFFFu) | (irq << 24) | (data << 29));
            }
        } else if (op == 0x48) { // EventWriteEos: command 1 or 2
            if (u32* dw3 = Body(at, 3)) {
                const u32 command = *dw3 >> 29;
                if (command != 1 && command != 2) Set(*dw3, (*dw3 & 0x1FFFFFFFu) | (2u << 29));
            }
        } else if (op == 0x49) { // ReleaseMem: data select 1-5, interrupt select 0, 2 or 3
            if (u32* dw2 = Body(at, 2)) {
                u32 data = *dw2 >> 29, irq = (*dw2 >> 24) & 7;
                if (data == 0 || data > 5) data = 1;
                if (irq != 0 && irq != 2 && irq != 3) irq = 0;
                Set(*dw2, (*dw2 & 0x18FFFFFFu) | (irq << 24) | (data << 29));
            }
        } else if (op == 0x3F && depth <= 17) { // an indirect buffer inside the input
            u32 *lo = Body(at, 1), *hi = Body(at, 2), *n = Body(at, 3);
            if (lo && hi && n) {
                const u64 address = *lo | (u64{*hi & 0xFFFF} << 32);
                if (address >= ArenaAddress && address - ArenaAddress < end * 4 && address % 4 == 0)
                    Walk((address - ArenaAddress) / 4, *n & 0xFFFFF, depth + 1);
            }
        }
    }
};

RecordingArena& Arena() {
    static RecordingArena* arena = new RecordingArena;
    return *arena;
}

// Streams of the tests' packet builders, for the seed corpus. The trailing
// byte picks the walker: even graphics, odd compute.
void WriteSeeds(const char* folder) {
    using AmdGpuTest::Stream;
    using AmdGpuTest::Type3;
    const u64 scratch = ArenaAddress + ReadOnlyPages * Page;
    const auto save = [&](const char* name, Stream s, u8 walker) {
        const std::string path = std::string(folder) + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) abort();
        fwrite(s.words.data(), 4, s.size(), f);
        fputc(walker, f);
        fclose(f);
    };
    Stream writes;
    writes.WriteData(scratch, {1, 2, 3});
    writes.EventWriteEop(scratch + 64, 2, 0, 0x1234);
    writes.WaitMem(scratch, 3, 1);
    writes.DmaData(0, scratch, scratch + 256, 12);
    save("writes", writes, 0);

    // An indirect buffer later in the same input: 64 dwords in, 8 long.
    Stream indirect;
    indirect.IndirectBuffer(ArenaAddress + 256, 8);
    indirect.CondExec(scratch, 2);
    indirect.Put({0x80000000, 0x80000000});
    indirect.words.resize(64, 0x80000000);
    indirect.WriteData(scratch + 16, {7});
    indirect.Put({Type3(0x69, 1), 0x10, 5}); // a context register
    indirect.words.resize(72, 0x80000000);
    save("indirect", indirect, 0);

    Stream compute;
    compute.DispatchDirect(1, 1, 1);
    compute.ReleaseMem(scratch + 8, 1, 0, 0xABCD);
    compute.DmaData((2u << 29), scratch, scratch + 512, 16);
    compute.Put({Type3(0x39, 1), static_cast<u32>(scratch), (6u << 29)});
    save("compute", compute, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* folder = getenv("ZARN_FUZZ_SEED")) {
        static bool written = false;
        if (!written) WriteSeeds(folder);
        written = true;
    }
    RecordingArena& arena = Arena();
    Common::Singleton<Platform::IrqController>::Instance();
    arena.Fill(data, size);
    const std::size_t words = std::min(size, ReadOnlyPages * Page) / 4;
    const bool compute = size && (data[size - 1] & 1);
    // A fix on one path may be a header on another: screen until nothing
    // changes, or skip the input.
    bool settled = false;
    for (int pass = 0; pass < 16 && !settled; ++pass) {
        Screen screen{reinterpret_cast<u32*>(arena.backing), words, compute};
        screen.Walk(0, words, 0);
        if (screen.budget == 0) return 0;
        settled = !screen.changed;
    }
    if (!settled) return 0;
    if (const char* last = getenv("ZARN_FUZZ_LAST")) {
        FILE* f = fopen(last, "wb");
        if (f) {
            fwrite(data, 1, size, f);
            fclose(f);
        }
    }
    const auto* stream = reinterpret_cast<const u32*>(arena.base);
    u32 read_index = 0;
    {
        AmdGpu::Liverpool lp{arena, AmdGpuTest::Irq(), {}};
        if (!compute) {
            lp.SubmitGfx({stream, words}, {});
        } else {
            const u32 vqid = lp.MapComputeQueue(ArenaAddress, &read_index, Size / 4, 1);
            lp.SubmitAsc(vqid, {stream, words});
        }
        // A wait on memory nothing writes stays suspended, as on the console:
        // the processor is torn down with it pending.
        AmdGpuTest::WaitFor([&] { return lp.IsGpuIdle(); }, std::chrono::milliseconds(20));
    }
    return 0;
}
