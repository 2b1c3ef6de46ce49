// Random and mutated command streams, each run in a child process: a child
// may end through a fatal assertion (exit 23) for a packet the walkers do not
// accept, but must never crash. Every buffer ends at an inaccessible page so
// that a read past it faults.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <random>
#include <thread>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "test_support.h"

namespace {

using namespace AmdGpuTest;

constexpr std::size_t Page = 4096;
constexpr std::size_t ArenaPages = 16;

// The arena's first pages are read-only for the guest and the next ones
// inaccessible: the processor's stores and reads reach them through a second
// view, as they reach guest memory through the runtime's backing view, and a
// store or read that bypassed it faults.
class GuardedArena final : public AmdGpu::MemoryChecker {
  public:
    static constexpr std::size_t ReadOnlyPages = 4;
    static constexpr std::size_t NoAccessPages = 4;
    static constexpr std::size_t Size = ArenaPages * Page;

    GuardedArena() {
        const int fd = memfd_create("fuzz-arena", 0);
        ftruncate(fd, Size);
        // Below 2^40, where a semaphore's address can reach it.
        base = static_cast<u8*>(mmap(reinterpret_cast<void*>(0x3F00000000), Size + Page, PROT_NONE,
                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
        if (base == MAP_FAILED) {
            base = static_cast<u8*>(
                mmap(nullptr, Size + Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        }
        mmap(base, Size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        mprotect(base, ReadOnlyPages * Page, PROT_READ);
        mprotect(base + ReadOnlyPages * Page, NoAccessPages * Page, PROT_NONE);
        backing = static_cast<u8*>(mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        // Indirect buffers that land in the arena walk filler.
        auto* words = reinterpret_cast<u32*>(backing);
        std::fill(words, words + Size / 4, 0x80000000u);
    }
    bool IsMapped(u64 address, u64 length) const override {
        const u64 start = reinterpret_cast<u64>(base);
        return address >= start && length <= Size && address - start <= Size - length;
    }
    bool Write(u64 address, const void* bytes, u64 length) const override {
        if (!IsMapped(address, length)) return false;
        std::memcpy(backing + (address - reinterpret_cast<u64>(base)), bytes, length);
        return true;
    }
    bool Read(u64 address, void* bytes, u64 length) const override {
        if (!IsMapped(address, length)) return false;
        std::memcpy(bytes, backing + (address - reinterpret_cast<u64>(base)), length);
        return true;
    }
    const void* ReadView(u64 address, u64 length) const override {
        if (!IsMapped(address, length)) return nullptr;
        return backing + (address - reinterpret_cast<u64>(base));
    }
    u8* base;
    u8* backing;
};

// Addresses a packet may name: anywhere in the arena, its inaccessible pages,
// the last dwords of the arena (where the buffer ends, so a DMA there may hit
// a dispatch's counts), nothing mapped, a random 64-bit value, and the tops
// of the 48-bit and 64-bit spaces, where an end computed as address + size
// wraps.
u64 PickAddress(std::mt19937& rng, const GuardedArena& arena) {
    const u64 base = reinterpret_cast<u64>(arena.base);
    const u64 end = base + ArenaPages * Page;
    const u64 no_access = base + GuardedArena::ReadOnlyPages * Page;
    const u64 table[] = {base + (rng() % (ArenaPages * Page / 8)) * 8,
                         no_access + (rng() % (GuardedArena::NoAccessPages * Page / 8)) * 8,
                         end - 4,
                         end - 12,
                         end - 16,
                         0,
                         0x1000,
                         (u64{rng()} << 32) | rng(),
                         0x0000FFFFFFFFFFF8,
                         0xFFFFFFFFFFFFFFF0,
                         0xFFFFFFFFFFFFFFF4,
                         0xFFFFFFFFFFFFFFF8,
                         0xFFFFFFFFFFFFFFFC};
    return table[rng() % std::size(table)];
}

// DmaData controls: memory to memory in both selects, data, GDS to memory,
// memory to GDS and data to GDS.
constexpr u32 DmaControls[] = {0,        (3u << 29) | (3u << 20), 2u << 29, 1u << 29,
                               1u << 20, (2u << 29) | (1u << 20)};

void RandomPacket(std::mt19937& rng, Stream& s, const GuardedArena& arena, bool compute) {
    const auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    const u64 address = PickAddress(rng, arena);
    u32 kind = pick(16);
    // The compute walker takes fewer opcodes: map the graphics-only ones to
    // its own.
    if (compute && (kind == 1 || kind == 4 || kind == 5 || kind == 9 || kind == 10)) {
        kind = pick(2) == 0 ? 14 : 12;
    }
    switch (kind) {
    case 0:
        s.Put({0x80000000});
        return;
    case 1: {
        const u32 n = pick(8);
        s.Put({Type3(0x69, n), pick(0x3100)});
        for (u32 i = 0; i < n; ++i)
            s.Put({static_cast<u32>(rng())});
        return;
    }
    case 2: {
        const u32 n = pick(8);
        s.Put({Type3(0x76, n), pick(0x300)});
        for (u32 i = 0; i < n; ++i)
            s.Put({static_cast<u32>(rng())});
        return;
    }
    case 3:
        if (pick(2) == 0) {
            s.WriteData(address, {static_cast<u32>(rng())});
        } else {
            s.WriteData(address, {static_cast<u32>(rng()), static_cast<u32>(rng())});
        }
        return;
    case 4:
        s.EventWriteEop(address, pick(3), pick(2) * 2, rng());
        return;
    case 5:
        s.CondExec(address, pick(16));
        return;
    case 6:
        s.IndirectBuffer(address, pick(64));
        return;
    case 7:
        s.WaitMem(address, 0, 0);
        return;
    case 8: {
        const u32 n = pick(4);
        s.Put({Type3(0x10, n), static_cast<u32>(rng())});
        for (u32 i = 1; i < n + 1; ++i)
            s.Put({0});
    }
        return;
    case 9:
        s.Put({Type3(0x2D, 1), pick(100), 2});
        return;
    case 10:
        s.Put({Type3(0x12, 0), 0});
        return;
    case 11:
        // Index 1 of a PixelPipeStatDump writes the occlusion results.
        s.Put({Type3(0x46, 2), (pick(2) == 0 ? 0x39u : pick(0x40)) | (pick(4) << 8),
               static_cast<u32>(address), static_cast<u32>(address >> 32)});
        return;
    case 12:
        s.DmaData(DmaControls[pick(std::size(DmaControls))], PickAddress(rng, arena), address,
                  pick(2) == 0 ? 12 : pick(64) * 4);
        return;
    case 13:
        s.DispatchDirect(pick(4), pick(4), pick(4), pick(2));
        return;
    case 14:
        s.ReleaseMem(address, 1 + pick(2), pick(2) * 2, rng());
        return;
    default:
        // A semaphore signal: a 40-bit address.
        s.Put({Type3(0x39, 1), static_cast<u32>(address) & ~7u,
               (static_cast<u32>(address >> 32) & 0xFF) | (6u << 29) | (pick(2) << 20)});
        return;
    }
}

// Runs one case in this (child) process and ends it. Odd seeds feed a
// compute queue, even ones the graphics walker; every other pair has a draw
// path attached, whose posted work runs once the processor is idle.
[[noreturn]] void RunCase(u32 seed) {
    std::mt19937 rng{seed};
    GuardedArena arena;
    Common::Singleton<Platform::IrqController>::Instance();
    const bool compute = seed % 2 == 1;
    Stream s;
    const u32 packets = 1 + static_cast<u32>(rng() % 40);
    for (u32 i = 0; i < packets; ++i) {
        RandomPacket(rng, s, arena, compute);
    }
    // Mutations: flipped bits, cut tails and overwritten counts.
    const u32 mutations = static_cast<u32>(rng() % 4);
    for (u32 i = 0; i < mutations; ++i) {
        s.words[rng() % s.size()] ^= 1u << (rng() % 32);
    }
    if (rng() % 3 == 0) s.words.resize(1 + rng() % s.size());
    if (s.size() * 4 > Page * 8) s.words.resize(Page * 2);
    u32* at = reinterpret_cast<u32*>(arena.base + ArenaPages * Page) - s.size();
    std::memcpy(at, s.words.data(), s.size() * 4);
    // The processor writes the ring's read index until it is torn down, so
    // the index must outlive it; so must the draw path.
    u32 read_index = 0;
    FakeDrawPath draw_path;
    {
        AmdGpu::Liverpool lp{arena, Irq(), {}};
        if ((seed / 2) % 2 == 1) lp.SetDrawPath(&draw_path);
        if (!compute) {
            lp.SubmitGfx({at, s.size()}, {});
        } else {
            const u32 vqid =
                lp.MapComputeQueue(reinterpret_cast<u64>(at), &read_index, 1u << 20, 1);
            const std::size_t cut = rng() % (s.size() + 1);
            lp.SubmitAsc(vqid, {at, cut});
            lp.SubmitAsc(vqid, {at + cut, s.size() - cut});
        }
        if (WaitFor([&] { return lp.IsGpuIdle(); }, std::chrono::milliseconds(300))) {
            draw_path.RunPosted();
        }
    }
    std::fflush(nullptr);
    _exit(0);
}

// Waits for the child, killing it once it runs past the limit; false then.
bool Reap(pid_t child, int& status, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return true;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST(CommandStreamFuzz, MalformedStreamsNeverCrash) {
    // FUZZ_SEED=n runs that one case alone (FUZZ_SHOW=1 keeps its log).
    const char* only = std::getenv("FUZZ_SEED");
    const u32 first = only ? static_cast<u32>(std::strtoul(only, nullptr, 0)) : 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    u32 cases = 0, fatal = 0;
    for (u32 seed = first; only ? seed == first : std::chrono::steady_clock::now() < end; ++seed) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Quiet: the walkers' error lines are expected here.
            if (!std::getenv("FUZZ_SHOW")) freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            RunCase(seed);
        }
        int status = 0;
        // A case waits at most 300 ms for the processor and then tears it
        // down; a case a busy machine runs slowly still ends well inside 30 s,
        // so anything longer hangs.
        ASSERT_TRUE(Reap(child, status, std::chrono::seconds(30))) << "seed " << seed << " hung";
        ASSERT_FALSE(WIFSIGNALED(status))
            << "seed " << seed << " died of signal " << WTERMSIG(status);
        ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 23)
            << "seed " << seed << " exit " << WEXITSTATUS(status);
        fatal += WEXITSTATUS(status) == 23;
        ++cases;
    }
    if (!only) {
        EXPECT_GT(cases, 20u);
    }
    RecordProperty("cases", static_cast<int>(cases));
    RecordProperty("fatal", static_cast<int>(fatal));
}

} // namespace
