// The guest register file, its dirty marks by 32-register block and the
// running hash of the register stream.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <initializer_list>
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

// Opcode sets as 256-bit masks, tested without a branch per opcode.
struct OpcodeSet {
    std::array<u64, 4> bits{};
    constexpr OpcodeSet(std::initializer_list<u32> ops) {
        for (u32 op : ops) {
            bits[op >> 6] |= u64{1} << (op & 63);
        }
    }
    constexpr bool Has(u32 op) const { return (bits[(op >> 6) & 3] >> (op & 63)) & 1; }
};

// Opcodes ApplyRegisterPacket may act on.
inline constexpr OpcodeSet RegisterPacketOps{0x12, 0x13, 0x26, 0x27, 0x2A, 0x2D, 0x2F,
                                             0x35, 0x46, 0x68, 0x69, 0x76, 0x79};
// The range writes among them, which the walk applies in its own cases.
inline constexpr OpcodeSet SetRegisterOps{0x68, 0x69, 0x76, 0x79};

// A Set*Reg packet of `length` dwords: the values from dw2 on go to base +
// offset onward, clipped to the file, the blocks they touch are marked and
// the packet is hashed. SH offsets of the compute range are hashed but not
// written.
inline void ApplySetRegisters(Regs& regs, const u32* header, u32 length, u32 base,
                              bool skip_compute, u64& hash, RegDirty* dirty) {
    const u32 n = ((header[0] >> 16) & 0x3FFF) + 1;
    const u32 offset = length > 1 ? header[1] & 0xFFFF : 0;
    if (!(skip_compute && offset >= ComputeShBegin && offset < ComputeShEnd)) {
        const u32 first = base + offset;
        const u32 values = n - 1;
        // Registers at or past the end of the file are dropped, not only
        // their dirty marks; the body never reads past the packet.
        const u32 fit = first < NumRegs ? std::min(values, NumRegs - first) : 0;
        const u32 present = length > 2 ? length - 2 : 0;
        const u32 copied = std::min(fit, present);
        for (u32 i = 0; i < copied; ++i) {
            regs.reg[first + i] = header[2 + i];
        }
        for (u32 i = copied; i < fit; ++i) {
            regs.reg[first + i] = 0;
        }
        if (dirty && values != 0 && first < NumRegs) {
            const u32 last = std::min(first + values, NumRegs) - 1;
            for (u32 b = first / 32; b <= last / 32; ++b) {
                dirty->MarkBlock(b);
            }
        }
    }
    hash = HashWords(hash, header, std::min(n + 1, length));
}

// Applies one graphics register packet of `length` dwords (the caller has
// checked that they are all present). Returns whether the opcode was one the
// register file takes.
bool ApplyRegisterPacket(Regs& regs, const u32* header, u32 length, u64& hash, RegDirty* dirty);

} // namespace AmdGpu
