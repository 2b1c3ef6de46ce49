// Guest memory and packet writers shared by the command-processor tests.
#pragma once

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/liverpool.h"

namespace AmdGpuTest {

// A mapping that stands for guest memory; everything else is unmapped.
class Arena final : public AmdGpu::MemoryChecker {
  public:
    // Anonymous mappings start zero-filled, so words a test has not written read as 0.
    explicit Arena(std::size_t bytes) : size{bytes} {
        base = static_cast<u8*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    // Pointers from At and addresses from Addr die here, so whatever walks this memory has to be
    // gone first.
    ~Arena() override { munmap(base, size); }
    bool IsMapped(u64 address, u64 length) const override {
        const u64 start = reinterpret_cast<u64>(base);
        // Comparing by subtraction avoids overflow in address + length; the first two tests keep
        // both differences from wrapping. With size 0x10000, offset 0xFF00 passes for length 0x100
        // and fails for 0x101.
        return address >= start && length <= size && address - start <= size - length;
    }
    // The offset is in bytes whatever T is.
    template <typename T = u32> T* At(std::size_t offset) {
        return reinterpret_cast<T*>(base + offset);
    }
    // Guest addresses are the host addresses themselves, with no translation.
    u64 Addr(std::size_t offset) const { return reinterpret_cast<u64>(base) + offset; }

    u8* base;
    std::size_t size;
};

// The count is the number of words after the header minus one, and must fit bits 16 to 29.
// Type3(0x37, 4) gives 0xC0043700 and is followed by five words.
constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

struct Stream {
    std::vector<u32> words;

    void Put(std::initializer_list<u32> w) { words.insert(words.end(), w); }
    // The source must not point into words itself, since inserting may reallocate it.
    void Append(const u32* w, std::size_t n) { words.insert(words.end(), w, w + n); }
    // Counted in dwords; copying the stream takes four times as many bytes.
    std::size_t size() const { return words.size(); }

    void WriteData(u64 address, std::initializer_list<u32> data) {
        // Three fixed words plus the data, minus one, make the count: two data words give 4.
        Put({Type3(0x37, static_cast<u32>(data.size()) + 2), 5u << 8, static_cast<u32>(address),
             static_cast<u32>(address >> 32)});
        Put(data);
    }
    // Only 48 address bits are kept, because the selects share the word with the upper half. An
    // int_select above 31 would spill into data_select.
    void EventWriteEop(u64 address, u32 data_select, u32 int_select, u64 value) {
        Put({Type3(0x47, 4), 0x504, static_cast<u32>(address),
             static_cast<u32>((address >> 32) & 0xFFFF) | (int_select << 24) | (data_select << 29),
             static_cast<u32>(value), static_cast<u32>(value >> 32)});
    }
    // The function is ORed into the low four bits, so 3 yields 0x13; the default mask compares the
    // whole dword.
    void WaitMem(u64 address, u32 function, u32 reference, u32 mask = 0xFFFFFFFF) {
        Put({Type3(0x3C, 5), 0x10u | function, static_cast<u32>(address),
             static_cast<u32>(address >> 32), reference, mask, 10});
    }
    void IndirectBuffer(u64 address, u32 dwords) {
        Put({Type3(0x3F, 2), static_cast<u32>(address), static_cast<u32>(address >> 32) & 0xFFFF,
             dwords});
    }
    void CondExec(u64 address, u32 skip) {
        Put({Type3(0x22, 2), static_cast<u32>(address) & ~3u,
             static_cast<u32>(address >> 32) & 0xFFFF, skip});
    }
    void Flip() { Put({Type3(0x10, 1), 0x68750776, 0}); }
    // The selects have a word of their own here, so the upper address half is kept whole, unlike
    // in EventWriteEop.
    void ReleaseMem(u64 address, u32 data_select, u32 int_select, u64 value) {
        Put({Type3(0x49, 5), 0x504, (int_select << 24) | (data_select << 29),
             static_cast<u32>(address), static_cast<u32>(address >> 32), static_cast<u32>(value),
             static_cast<u32>(value >> 32)});
    }
};

// Tests the condition before the deadline, so one that already holds succeeds even with a zero
// limit. A call to done that blocks is not cut short.
template <typename F> bool WaitFor(F&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace AmdGpuTest
