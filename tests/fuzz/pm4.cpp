// PM4 command streams, with indirect buffers, on the graphics and compute
// walkers. Guest memory is an arena at a fixed low address whose guest view
// is read-only or inaccessible; the processor's stores go through the memory
// fake, which records every one and checks it lies inside the arena. The
// input is the stream and, as the arena's first bytes, what indirect buffers
// and packet addresses find there.
//
// The input runs raw: packet types, opcodes and fields the walkers do not
// support are theirs to refuse, so any process end is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "amdgpu/pm4_cmds.h"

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
        // Views of the input's pages are the guest view, so that a read past
        // a buffer that ends with them faults.
        if (address - ArenaAddress + length <= ReadOnlyPages * Page) {
            return base + (address - ArenaAddress);
        }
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

    // Register packets up to the last readable dword, the last one also run
    // alone through an indirect buffer: neither walk may read past it.
    Stream to_the_end;
    to_the_end.IndirectBuffer(ArenaAddress + ReadOnlyPages * Page - 16, 4);
    for (u32 i = 0; to_the_end.size() < ReadOnlyPages * Page / 4; ++i) {
        to_the_end.Put({Type3(0x69, 2), 0x100 + i % 32, i, i});
    }
    save("packets-to-the-end", to_the_end, 0);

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
