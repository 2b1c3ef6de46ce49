// Walkers run on many threads while code is appended to the buffer they
// live in, under the thread sanitizer.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <thread>
#include <vector>

#define XBYAK_NO_EXCEPTION
#include <xbyak/xbyak.h>

#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"

namespace {

using namespace Xbyak::util;

// The base fits in 32 bits because the test passes it in ud[0] alone and leaves ud[1] zero.
constexpr u64 Guest = 0x50000000;
constexpr u64 Bytes = 0x10000;

// Guest addresses equal host addresses here. The range covers the whole block, but backing belongs
// to the queried address: 0x50000004 yields itself, not the start. The end is exclusive, so
// 0x50010000 is refused.
bool Region(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    if (address < Guest || address >= Guest + Bytes) return false;
    *start = Guest;
    *end = Guest + Bytes;
    *mapped = true;
    *backing = reinterpret_cast<void*>(address);
    return true;
}

// The code the walker compiler makes for four dwords of the table the user
// data's first pointer leads to, sealed.
std::vector<u8> FourDwordWalker() {
    Xbyak::CodeGenerator g{4096};
    g.mov(r8, rdx);
    g.xor_(r9d, r9d);
    g.push(64);
    g.mov(rcx, g.qword[rsp]);
    g.push(rdi);
    g.push(r9);
    g.push(rsi);
    g.push(r8);
    g.mov(rsi, r9);
    g.mov(edx, 0u);
    g.mov(r9d, 16u);
    // The stack depth at entry is not assumed. The old rsp is pushed twice after rounding down,
    // which keeps the call 16-byte aligned; the first pop drops one copy and pop rsp restores the
    // other.
    g.mov(r11, rsp);
    g.and_(rsp, -16);
    g.push(r11);
    g.push(r11);
    g.call(g.qword[r8]);
    g.pop(r11);
    g.pop(rsp);
    g.pop(r8);
    g.pop(rsi);
    g.mov(rdi, rax);
    g.mov(r9, rdx);
    g.push(g.qword[r8 + 16]);
    // For k = 1 this copies the dword at rdi + 4 to byte 68 of the output, flat[17], and stores
    // the address r9 + 4 in entry 17 of the array at [r8 + 8].
    for (u32 k = 0; k < 4; ++k) {
        g.lea(r11, g.ptr[r9 + 4 * k]);
        g.mov(r10d, g.dword[rdi + 4 * k]);
        g.mov(g.dword[rsi + 4 * (16 + k)], r10d);
        g.mov(rax, g.qword[r8 + 8]);
        g.mov(g.qword[rax + 8 * (16 + k)], r11);
    }
    g.add(rsp, 8);
    g.pop(r9);
    g.pop(rdi);
    g.add(rsp, 8);
    g.ret();
    std::vector<u8> code(g.getCode(), g.getCode() + g.getSize());
    // The hash covers the code alone, so it must be taken before its own eight bytes are appended.
    const u64 seal = Shader::SrtWalkerCodeHash(code.data(), code.size());
    code.insert(code.end(), reinterpret_cast<const u8*>(&seal),
                reinterpret_cast<const u8*>(&seal) + sizeof(seal));
    return code;
}

TEST(WalkerThreads, WalksRunWhileCodeIsAppended) {
    void* mapped = mmap(reinterpret_cast<void*>(Guest), Bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // MAP_FIXED_NOREPLACE fails on an occupied range, and a kernel that doesn't know the flag may
    // pick another address; this comparison catches both.
    ASSERT_EQ(mapped, reinterpret_cast<void*>(Guest));
    Shader::SetRuntimeQueries({nullptr, Region});
    auto* table = reinterpret_cast<u32*>(Guest);
    for (u32 i = 0; i < 4; ++i)
        table[i] = 0x70 + i;
    const std::vector<u8> code = FourDwordWalker();
    const void* walker = Shader::RegisterWalkerCode(code.data(), code.size());
    ASSERT_NE(walker, nullptr);

    std::atomic<bool> stop{false};
    std::thread appender{[&] {
        while (!stop.load(std::memory_order_relaxed)) {
            // A failed assertion here returns from the lambda only, ending the appender but not
            // the test.
            ASSERT_NE(Shader::RegisterWalkerCode(code.data(), code.size()), nullptr);
        }
    }};
    std::atomic<u32> wrong{0};
    std::vector<std::thread> walkers;
    for (int t = 0; t < 8; ++t) {
        walkers.emplace_back([&] {
            std::array<u32, 16> ud{};
            ud[0] = static_cast<u32>(Guest);
            // 16 leading dwords plus the four the walker writes. Each thread has its own buffers.
            std::vector<u32> flat(20);
            std::vector<Shader::SrtGpuLeaf> leaves;
            for (int i = 0; i < 2000; ++i) {
                Shader::RunSrtWalker(walker, ud.data(), flat.data(), 20, false, leaves);
                for (u32 k = 0; k < 4; ++k)
                    if (flat[16 + k] != 0x70 + k) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& w : walkers)
        w.join();
    // Set only after the walkers are joined, so appending can go on until the last walk ends.
    stop = true;
    appender.join();
    EXPECT_EQ(wrong.load(), 0u);
}

} // namespace
