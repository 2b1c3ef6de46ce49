// The guest register file, its dirty marks by 32-register block and the
// running hash of the register stream.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <vector>

#include "common/types.h"

namespace AmdGpu {

inline constexpr u32 NumRegs = 0xD000;
inline constexpr u32 NumRegBlocks = NumRegs / 32;

inline constexpr u32 ConfigRegBase = 0x2000;
inline constexpr u32 ShRegBase = 0x2C00;
inline constexpr u32 ContextRegBase = 0xA000;
inline constexpr u32 UconfigRegBase = 0xC000;

// SH offsets of the compute-program registers, kept per queue.
inline constexpr u32 ComputeShBegin = 0x200;
inline constexpr u32 ComputeShEnd = 0x250;
inline constexpr u32 ComputeStateRegs = ComputeShEnd - ComputeShBegin;

namespace Reg {
inline constexpr u32 DefaultsBegin = 0xA080;
inline constexpr u32 DefaultsEnd = 0xA0D5;
inline constexpr u32 IndexBaseHi = 0xA1F9;
inline constexpr u32 IndexBaseLo = 0xA1FA;
inline constexpr u32 DrawInitiator = 0xA1FC;
inline constexpr u32 MaxIndexSize = 0xA29E;
inline constexpr u32 IndexType = 0xA29F;
inline constexpr u32 StreamoutFlush = 0xC03F;
inline constexpr u32 NumIndices = 0xC24C;
inline constexpr u32 NumInstances = 0xC24D;
} // namespace Reg

extern const std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> REG_ARRAY_DEFAULT;

struct Regs {
    std::array<u32, NumRegs> reg{};

    void SetDefaults();
    u32& operator[](u32 offset) { return reg[offset]; }
    u32 operator[](u32 offset) const { return reg[offset]; }
};

struct RegDirty {
    std::bitset<NumRegBlocks> dirty_bits;
    std::array<u64, (NumRegBlocks + 63) / 64> dirty_words{};
    bool all_dirty = false;

    void MarkBlock(u32 block) {
        dirty_bits.set(block); // throws past the last block
        dirty_words[block / 64] |= u64{1} << (block % 64);
    }
    void MarkReg(u32 reg) { MarkBlock(reg / 32); }
    void Clear() {
        dirty_bits.reset();
        dirty_words.fill(0);
        all_dirty = false;
    }

    template <typename F> void ForEachBlock(F&& f) const {
        for (u32 w = 0; w < dirty_words.size(); ++w) {
            u64 bits = dirty_words[w];
            while (bits != 0) {
                const u32 bit = static_cast<u32>(std::countr_zero(bits));
                f(w * 64 + bit);
                bits &= bits - 1;
            }
        }
    }
};

struct RegDelta {
    std::vector<u16> blocks;
    std::vector<u32> values;

    void Capture(const Regs& regs, const RegDirty& dirty);
};

// Absorbs `count` dwords into the register-stream hash.
inline u64 HashWords(u64 hash, const u32* words, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        hash = (hash ^ words[i]) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    return hash;
}

// Applies one graphics register packet of `length` dwords (the caller has
// checked that they are all present). Returns whether the opcode was one the
// register file takes.
bool ApplyRegisterPacket(Regs& regs, const u32* header, u32 length, u64& hash, RegDirty* dirty);

} // namespace AmdGpu
