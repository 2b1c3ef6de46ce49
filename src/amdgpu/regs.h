// The guest register file, its dirty marks by 32-register block and the
// running hash of the register stream.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "common/types.h"
#include "amdgpu/pm4_cmds.h"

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

// Context-register offsets whose setup packets are followed by extent hints:
// each colour target's first register and its mask-buffer register, a
// target's registers this far apart, and the depth target's first register.
namespace ContextOffset {
inline constexpr u32 CbColor0Base = 0x318;
inline constexpr u32 CbColor0Cmask = 0x31F;
inline constexpr u32 CbColorStride = 15;
inline constexpr u32 NumColorTargets = 8;
inline constexpr u32 DbZInfo = 0x10;
} // namespace ContextOffset

extern const std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> REG_ARRAY_DEFAULT;

struct Regs {
    std::array<u32, NumRegs> reg{};

    void SetDefaults();
    u32& operator[](u32 offset) { return reg[offset]; }
    u32 operator[](u32 offset) const { return reg[offset]; }
};

struct RegDirty {
    // Bit b % 64 of word b / 64 marks block b.
    std::array<u64, (NumRegBlocks + 63) / 64> dirty_words{};
    bool all_dirty = false;

    void MarkBlock(u32 block) {
        dirty_words.at(block / 64) |= u64{1} << (block % 64); // throws past the last block
    }
    void MarkReg(u32 reg) { MarkBlock(reg / 32); }
    // Blocks first to last, both below NumRegBlocks (the caller has clipped
    // them), without MarkBlock's range check.
    // Inline for the usual run inside one block; longer runs take a call.
    [[gnu::always_inline]] void MarkBlocks(u32 first, u32 last) {
        if (first == last) [[likely]] {
            dirty_words[first / 64] |= u64{1} << (first % 64);
            return;
        }
        MarkBlockRange(first, last);
    }
    void MarkBlockRange(u32 first, u32 last);
    bool Marked(u32 block) const { return (dirty_words[block / 64] >> (block % 64)) & 1; }
    u32 Count() const {
        u32 count = 0;
        for (const u64 word : dirty_words) {
            count += static_cast<u32>(std::popcount(word));
        }
        return count;
    }
    void Clear() {
        dirty_words.fill(0);
        all_dirty = false;
    }
    // Clear() for a caller that has just listed every marked block (by
    // ForEachBlock): only their words are touched, not the whole set's.
    void ClearListed(std::span<const u16> blocks) {
        for (const u16 block : blocks) {
            dirty_words[block / 64] = 0;
        }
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
    // The state was reset to the defaults before the blocks.
    bool reset = false;
    std::vector<u16> blocks;
    std::vector<u32> values;

    void Capture(const Regs& regs, const RegDirty& dirty);
};

namespace Detail {

[[gnu::always_inline]] inline u64 Load64(const u32* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

__extension__ typedef unsigned __int128 U128;

// The full 128-bit product folded to 64 bits.
[[gnu::always_inline]] inline u64 MulFold(u64 a, u64 b) {
#ifdef __x86_64__
    // One mul into its two fixed registers: GCC took the 128-bit product of
    // the second of a packet's two multiplies through the stack, a store and
    // a reload in the walk's hashed cases.
    u64 lo;
    u64 hi;
    asm("mulq %3" : "=a"(lo), "=d"(hi) : "%0"(a), "rm"(b) : "cc");
    return lo ^ hi;
#else
    const U128 p = static_cast<U128>(a) * b;
    return static_cast<u64>(p) ^ static_cast<u64>(p >> 64);
#endif
}

// Packets of more than eight dwords: few in a frame, and their copy costs
// more than the call.
u64 LongPacketDigest(const u32* words, u32 count);

// The digest's four seeds, then the hash's multiplier. Defined out of line,
// so that every use reads them from memory: a constant built into the code
// is a ten-byte instruction of its own at each use, and the graphics walk,
// which hashes most of its packets, was slower by that fetch than by the
// loads.
extern const u64 HashSeeds[5];

} // namespace Detail

// A packet's digest, from its words alone: the multiplies of one packet do
// not wait for the previous packet's, so a walk's packets hash side by side.
// Up to eight dwords it reads at most two pairs of overlapping 8-byte words,
// each pair one independent multiply; the plain words are added beside the
// products so that a factor that happens to be zero does not hide the other.
[[gnu::always_inline]] inline u64 PacketDigest(const u32* words, u32 count) {
    using Detail::Load64;
    using Detail::MulFold;
    const u64 S0 = Detail::HashSeeds[0];
    const u64 S1 = Detail::HashSeeds[1];
    const u64 S2 = Detail::HashSeeds[2];
    const u64 S3 = Detail::HashSeeds[3];
    if (count <= 4) {
        if (count == 1) return (words[0] ^ S0) * (S1 | 1);
        const u64 lo = Load64(words);
        const u64 hi = Load64(words + count - 2);
        return MulFold(lo ^ S0, hi ^ (S1 + count)) + lo + std::rotl(hi, 32);
    }
    if (count > 8) [[unlikely]] {
        return Detail::LongPacketDigest(words, count);
    }
    const u64 x0 = Load64(words);
    const u64 x1 = Load64(words + 2);
    const u64 x2 = Load64(words + count - 4);
    const u64 x3 = Load64(words + count - 2);
    const u64 a = MulFold(x0 ^ S0, x1 ^ S1) + x0 + std::rotl(x1, 32);
    const u64 b = MulFold(x2 ^ S2, x3 ^ (S3 + count)) + x2 + std::rotl(x3, 32);
    return a + std::rotl(b, 17);
}

// Absorbs a packet of `count` dwords into the register-stream hash. The
// chain from one packet to the next is a single multiply and rotate; each
// step is a bijection of the running hash, so two streams that differ in one
// packet's digest never meet again. No words leave the hash unchanged.
[[gnu::always_inline]] inline u64 HashWords(u64 hash, const u32* words, u32 count) {
    const u64 K = Detail::HashSeeds[4];
    if (count == 0) return hash;
    return std::rotl((hash ^ PacketDigest(words, count)) * K, 29);
}

// Copies n dwords. Register runs are a few dwords long: a library call would
// cost more than the copy. Up to eight dwords it is two overlapping moves of
// the first and last pairs or quads, all loads before the stores, with no
// branch on the remainder.
[[gnu::always_inline]] inline void CopyDwords(u32* to, const u32* from, u32 n) {
    if (n <= 4) [[likely]] {
        if (n >= 2) {
            const u64 first = Detail::Load64(from);
            const u64 last = Detail::Load64(from + n - 2);
            std::memcpy(to, &first, 8);
            std::memcpy(to + n - 2, &last, 8);
        } else if (n == 1) {
            to[0] = from[0];
        }
        return;
    }
    if (n <= 8) {
        u32 first[4];
        u32 last[4];
        std::memcpy(first, from, 16);
        std::memcpy(last, from + n - 4, 16);
        std::memcpy(to, first, 16);
        std::memcpy(to + n - 4, last, 16);
        return;
    }
    std::memcpy(to, from, std::size_t{n} * 4);
}

// A Set*Reg body that runs past the file or past its packet.
void WriteClippedSetRegisters(Regs& regs, const u32* header, u32 length, u32 first,
                              RegDirty* dirty);

// The values of a whole Set*Reg packet (`values` of them from dw2 on, all
// present) written from register `first` on, clipped to the file, and the
// blocks they touch marked. For a walker that has already decoded the
// packet's offset and count.
[[gnu::always_inline]] inline void WriteRegisterRun(Regs& regs, const u32* header, u32 first,
                                                    u32 values, RegDirty* dirty) {
    if (first + values <= NumRegs) [[likely]] {
        CopyDwords(regs.reg.data() + first, header + 2, values);
        if (dirty && values != 0) dirty->MarkBlocks(first / 32, (first + values - 1) / 32);
        return;
    }
    WriteClippedSetRegisters(regs, header, values + 2, first, dirty);
}

// The register-file part of a Set*Reg packet of `length` dwords: the values
// from dw2 on go to base + offset onward, clipped to the file, and the blocks
// they touch are marked. SH offsets of the compute range are not written.
// Always inline: the walk's hot cases each keep their own copy, with the
// base and the compute skip folded in.
[[gnu::always_inline]] inline void WriteSetRegisters(Regs& regs, const u32* header, u32 length,
                                                     u32 base, bool skip_compute, RegDirty* dirty) {
    const u32 values = (header[0] >> 16) & 0x3FFF;
    if (length == values + 2) [[likely]] {
        // The whole body is present, the offset dword with it.
        const u32 offset = header[1] & 0xFFFF;
        if (skip_compute && offset >= ComputeShBegin && offset < ComputeShEnd) return;
        WriteRegisterRun(regs, header, base + offset, values, dirty);
        return;
    }
    const u32 offset = length > 1 ? header[1] & 0xFFFF : 0;
    if (skip_compute && offset >= ComputeShBegin && offset < ComputeShEnd) return;
    WriteClippedSetRegisters(regs, header, length, base + offset, dirty);
}

// The register-file part of one graphics register packet of `length` dwords
// (the caller has checked that they are all present) whose opcode is
// `opcode`: returns whether the opcode is one the file takes, and so whether
// the packet belongs to the stream hash. Inline so that a walker that already
// knows the opcode keeps only its own case.
[[gnu::always_inline]] inline bool ApplyRegisterEffect(Regs& regs, u32 opcode, const u32* header,
                                                       u32 length, RegDirty* dirty) {
    const PacketView p{header, length};
    // Inlined into each walk case with the rest of the routine.
    const auto mark = [&](u32 reg) __attribute__((always_inline)) {
        if (dirty) dirty->MarkReg(reg);
    };
    const auto set_index_base_hi = [&](u32 value) __attribute__((always_inline)) {
        regs[Reg::IndexBaseHi] = (regs[Reg::IndexBaseHi] & ~0xFFu) | (value & 0xFF);
    };
    switch (static_cast<PM4ItOpcode>(opcode)) {
    case PM4ItOpcode::ClearState:
        regs.SetDefaults();
        if (dirty) {
            dirty->Clear();
            dirty->all_dirty = true;
        }
        return true;
    case PM4ItOpcode::IndexBufferSize:
        regs[Reg::NumIndices] = p[1];
        mark(Reg::NumIndices);
        return true;
    case PM4ItOpcode::IndexBase:
        regs[Reg::IndexBaseLo] = p[1];
        set_index_base_hi(p[2]);
        mark(Reg::IndexBaseHi);
        return true;
    case PM4ItOpcode::DrawIndex2:
        regs[Reg::MaxIndexSize] = p[1];
        regs[Reg::IndexBaseLo] = p[2];
        set_index_base_hi(p[3]);
        regs[Reg::NumIndices] = p[4];
        regs[Reg::DrawInitiator] = p[5];
        mark(Reg::IndexBaseHi);
        mark(Reg::MaxIndexSize);
        mark(Reg::NumIndices);
        return true;
    case PM4ItOpcode::IndexType:
        regs[Reg::IndexType] = p[1];
        mark(Reg::IndexType);
        return true;
    case PM4ItOpcode::DrawIndexAuto:
        regs[Reg::NumIndices] = p[1];
        regs[Reg::DrawInitiator] = p[2];
        mark(Reg::NumIndices);
        mark(Reg::DrawInitiator);
        return true;
    case PM4ItOpcode::NumInstances:
        regs[Reg::NumInstances] = p[1];
        mark(Reg::NumInstances);
        return true;
    case PM4ItOpcode::DrawIndexOffset2:
        regs[Reg::MaxIndexSize] = p[1];
        regs[Reg::NumIndices] = p[3];
        regs[Reg::DrawInitiator] = p[4];
        mark(Reg::NumIndices);
        mark(Reg::IndexBaseHi);
        mark(Reg::MaxIndexSize);
        return true;
    case PM4ItOpcode::EventWrite:
        if (static_cast<EventType>(p[1] & 0x3F) != EventType::SoVgtStreamoutFlush) return false;
        regs[Reg::StreamoutFlush] |= 1;
        mark(Reg::StreamoutFlush);
        return true;
    case PM4ItOpcode::SetConfigReg:
        WriteSetRegisters(regs, header, length, ConfigRegBase, false, dirty);
        return true;
    case PM4ItOpcode::SetContextReg:
        WriteSetRegisters(regs, header, length, ContextRegBase, false, dirty);
        return true;
    case PM4ItOpcode::SetShReg:
        WriteSetRegisters(regs, header, length, ShRegBase, true, dirty);
        return true;
    case PM4ItOpcode::SetUconfigReg:
        WriteSetRegisters(regs, header, length, UconfigRegBase, false, dirty);
        return true;
    default:
        return false;
    }
}

// The words of a register packet that the stream hash absorbs: the whole
// packet, header included, as far as it is present.
constexpr u32 HashedWords(const u32* header, u32 length) {
    return std::min(((header[0] >> 16) & 0x3FFF) + 2, length);
}

// Applies one graphics register packet of `length` dwords (the caller has
// checked that they are all present) and folds it into the hash. Returns
// whether the opcode was one the register file takes.
bool ApplyRegisterPacket(Regs& regs, const u32* header, u32 length, u64& hash, RegDirty* dirty);

} // namespace AmdGpu
