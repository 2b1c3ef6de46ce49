#include "amdgpu/regs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/xxhash.h"

#include "amdgpu/pm4_cmds.h"

namespace AmdGpu {

namespace {

constexpr std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> MakeDefaults() {
    std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> d{};
    // Runs of (even, odd) register pairs, such as scissor top-left/bottom-right.
    const auto pairs = [&d](u32 first, u32 count, u32 even, u32 odd) {
        for (u32 i = 0; i < count; ++i) {
            d[first + 2 * i] = even;
            d[first + 2 * i + 1] = odd;
        }
    };
    d[0x00] = 0x00000000;
    d[0x01] = 0x80000000;
    d[0x02] = 0x40004000;
    d[0x03] = 0xDEADBEEF;
    pairs(0x04, 4, 0x00000000, 0x40004000);
    d[0x0C] = 0xAA99AAAA;
    d[0x0D] = 0x00000000;
    d[0x0E] = 0xDEADBEEF;
    d[0x0F] = 0xDEADBEEF;
    d[0x10] = 0x80000000;
    d[0x11] = 0x40004000;
    d[0x12] = 0;
    d[0x13] = 0;
    pairs(0x14, 16, 0x80000000, 0x40004000);
    pairs(0x34, 16, 0x00000000, 0x3F800000);
    d[0x54] = 0x2A00161A;
    return d;
}

} // namespace

const u64 Detail::HashSeeds[5] = {0xBE4BA423396CFEB8ull, 0x1CAD21F72C81017Cull,
                                  0xDB979083E96DD4DEull, 0x1F67B3B7A4A44072ull,
                                  0x9E3779B97F4A7C15ull};

u64 Detail::LongPacketDigest(const u32* words, u32 count) {
    return XXH3_64bits(words, std::size_t{count} * 4);
}

const std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> REG_ARRAY_DEFAULT = MakeDefaults();

void Regs::SetDefaults() {
    reg.fill(0);
    std::copy(REG_ARRAY_DEFAULT.begin(), REG_ARRAY_DEFAULT.end(), reg.begin() + Reg::DefaultsBegin);
    reg[0xA00D] = 0x40004000;
    reg[0xA1B6] = 2;
    reg[0xA204] = 0x00090000;
    reg[0xA205] = 4;
    reg[0xA295] = 0x100;
    reg[0xA296] = 0x80;
    reg[0xA297] = 2;
    reg[0xA2AA] = 0x1000;
    reg[0xA2F7] = 0x1000;
    reg[0xA2F9] = 5;
    for (u32 r = 0xA2FA; r <= 0xA2FD; ++r) {
        reg[r] = 0x3F800000;
    }
    reg[0xA316] = 0xE;
    reg[0xA317] = 0x10;
}

void RegDelta::Capture(const Regs& regs, const RegDirty& dirty) {
    // Sized once: grown block by block it reallocated a dozen times for
    // every submission the scanner captured.
    const std::size_t count = dirty.Count();
    blocks.reserve(blocks.size() + count);
    values.reserve(values.size() + count * 32);
    dirty.ForEachBlock([&](u32 block) {
        blocks.push_back(static_cast<u16>(block));
        values.insert(values.end(), regs.reg.begin() + block * 32,
                      regs.reg.begin() + block * 32 + 32);
    });
}

void RegDirty::MarkBlockRange(u32 first, u32 last) {
    for (u32 b = first; b <= last; ++b) {
        dirty_words[b / 64] |= u64{1} << (b % 64);
    }
}

void WriteClippedSetRegisters(Regs& regs, const u32* header, u32 length, u32 first,
                              RegDirty* dirty) {
    if (first >= NumRegs) return;
    const u32 values = (header[0] >> 16) & 0x3FFF;
    // Registers at or past the end of the file are dropped, not only their
    // dirty marks, and the body never reads past the packet: a wrapped count
    // claims thousands of registers it carries no value for, and those keep
    // theirs.
    const u32 present = length > 2 ? length - 2 : 0;
    const u32 copied = std::min({values, present, NumRegs - first});
    std::copy_n(header + 2, copied, regs.reg.begin() + first);
    if (dirty && copied != 0) dirty->MarkBlocks(first / 32, (first + copied - 1) / 32);
}

bool ApplyRegisterPacket(Regs& regs, const u32* header, u32 length, u64& hash, RegDirty* dirty) {
    if (!ApplyRegisterEffect(regs, PM4Header{header[0]}.Opcode(), header, length, dirty)) {
        return false;
    }
    hash = HashWords(hash, header, HashedWords(header, length));
    return true;
}

} // namespace AmdGpu
