// The resource-table walker against its floors: a walk of a two-level 4 KiB
// table against a memcpy of the table (goal 4x), the cost of one pointer
// (its hook and region look-up) against a memcpy of 8 bytes, the heap
// allocations of a run (goal 0), and the code-buffer bytes per shader over
// 5,000 shaders.
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench_timing.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/srt_walker.h"

namespace {

std::atomic<u64> g_allocations{0};

} // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc{};
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace Shader::IR;

constexpr u64 Guest = 0x40000000;
constexpr u64 GuestBytes = 4 << 20;
constexpr u64 Inner = Guest + 0x10000;

bool Region(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    if (address < Guest || address >= Guest + GuestBytes) return false;
    *start = Guest;
    *end = Guest + GuestBytes;
    *mapped = true;
    *backing = reinterpret_cast<void*>(address);
    return true;
}

// One shader: the user data's table, and through it, for each of
// `pointers` entries, a table of which `dwords` dwords are read.
struct Shader1 {
    Shader1(u32 pointers, u32 dwords) : program{info} {
        info.user_data = ud.data();
        info.user_data_dwords = 16;
        info.stage = Shader::HwStage::Cs;
        ud[2] = static_cast<u32>(Guest);
        Block* block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        IREmitter ir{*block};
        const Value outer =
            ir.CompositeConstruct(ir.GetUserData(ScalarReg{2}), ir.GetUserData(ScalarReg{3}));
        for (u32 p = 0; p < pointers; ++p) {
            const Value table = ir.CompositeConstruct(ir.ReadConst(outer, ir.Imm32(2 * p)),
                                                      ir.ReadConst(outer, ir.Imm32(2 * p + 1)));
            for (u32 d = 0; d < dwords; ++d)
                (void)ir.ReadConst(table, ir.Imm32(d));
        }
        program.post_order_blocks = PostOrder(block);
        Shader::Optimization::FlattenExtendedUserdataPass(program);
    }

    void Run() {
        leaves.clear();
        Shader::RunSrtWalker(info.srt_info.walker, ud.data(), flat.data(),
                             static_cast<u32>(flat.size()), false, leaves);
    }

    std::array<u32, 16> ud{};
    Shader::Info info;
    Shader::Pools pools;
    Program program;
    std::vector<u32> flat;
    std::vector<Shader::SrtGpuLeaf> leaves;
};

} // namespace

int main() {
    void* mapped = mmap(reinterpret_cast<void*>(Guest), GuestBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped != reinterpret_cast<void*>(Guest)) {
        std::printf("walker bench: no guest memory at %#llx\n",
                    static_cast<unsigned long long>(Guest));
        return 1;
    }
    Shader::SetRuntimeQueries({nullptr, Region});
    auto* words = reinterpret_cast<u32*>(Guest);
    for (u32 i = 0; i < 512; i += 2) {
        words[i] = static_cast<u32>(Inner + i * 0x400);
        words[i + 1] = 0;
    }
    for (u32 i = 0; i < 0x20000; ++i)
        reinterpret_cast<u32*>(Inner)[i] = i * 3;

    constexpr int Rounds = 200;
    constexpr int Reps = 100;

    // Two levels: the user data's table, one pointer, 1024 dwords.
    Shader1 table{1, 1024};
    table.flat.resize(table.info.srt_info.flat_dwords);
    std::vector<u8> copy(4096);
    const double walk = bench::best_of(Rounds, [&] {
        for (int i = 0; i < Reps; ++i)
            table.Run();
    });
    const double memcpy_time = bench::best_of(Rounds, [&] {
        for (int i = 0; i < Reps; ++i) {
            std::memcpy(copy.data(), reinterpret_cast<const void*>(Inner), copy.size());
            asm volatile("" : : "r"(copy.data()) : "memory");
        }
    });
    std::printf("walker: two-level 4 KiB table walk %.0f ns, memcpy %.0f ns: %.2fx (goal <= 4x)\n",
                walk / Reps * 1e9, memcpy_time / Reps * 1e9, walk / memcpy_time);

    // 128 pointers of one dword each: the pointer's share of a walk.
    Shader1 pointers{128, 1};
    pointers.flat.resize(pointers.info.srt_info.flat_dwords);
    const double per_walk = bench::best_of(Rounds, [&] {
        for (int i = 0; i < Reps; ++i)
            pointers.Run();
    });
    u64 pointer_bytes = 0;
    const double copy8 = bench::best_of(Rounds, [&] {
        for (int i = 0; i < Reps * 128; ++i) {
            std::memcpy(&pointer_bytes, reinterpret_cast<const void*>(Guest + (i & 255) * 8), 8);
            asm volatile("" : : "r"(&pointer_bytes) : "memory");
        }
    });
    const double per_pointer = per_walk / Reps / 128;
    std::printf("walker: hook cost %.1f ns per pointer, memcpy of 8 bytes %.1f ns: %.1fx\n",
                per_pointer * 1e9, copy8 / Reps / 128 * 1e9, per_pointer / (copy8 / Reps / 128));

    // Heap allocations of a run, after the thread's first.
    table.Run();
    const u64 before = g_allocations.load();
    for (int i = 0; i < 1000; ++i)
        table.Run();
    std::printf("walker: %.2f allocations per run (goal 0)\n",
                static_cast<double>(g_allocations.load() - before) / 1000);

    // Code-buffer bytes per shader, over 5,000 shaders of 2 tables, 8 dwords.
    u64 bytes = 0;
    constexpr int Shaders = 5000;
    for (int i = 0; i < Shaders; ++i) {
        Shader1 shader{2, 8};
        bytes += shader.info.srt_info.walker_size;
    }
    std::printf("walker: %.0f code-buffer bytes per shader over %d shaders (2 tables, 16 "
                "dwords)\n",
                static_cast<double>(bytes) / Shaders, Shaders);
    return 0;
}
