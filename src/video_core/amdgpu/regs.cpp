/*
 * Resets the guest register file, applies graphics packets to it and copies its changed blocks
 * out. ApplyRegisterPacket reads a packet through a bounds-checked PacketView, stores its fields,
 * marks their blocks when given a RegDirty and folds the dwords into the running hash. Range
 * writes go to ApplySetRegisters, which marks and hashes by itself. Capture later follows the
 * marks to choose what to copy. The hash depends on order, so packets have to be applied in stream
 * order.
 */
#include "video_core/amdgpu/regs.h"

#include <algorithm>
#include <cstring>

#include "video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {

namespace {

// Index i stands for register DefaultsBegin + i, so d[0x54] is 0xA0D4, the last one in the range.
constexpr std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> MakeDefaults() {
    std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> d{};
    d[0x00] = 0x00000000;
    d[0x01] = 0x80000000;
    d[0x02] = 0x40004000;
    d[0x03] = 0xDEADBEEF;
    for (u32 i = 0; i < 4; ++i) {
        d[0x04 + 2 * i] = 0x00000000;
        d[0x05 + 2 * i] = 0x40004000;
    }
    d[0x0C] = 0xAA99AAAA;
    d[0x0D] = 0x00000000;
    d[0x0E] = 0xDEADBEEF;
    d[0x0F] = 0xDEADBEEF;
    d[0x10] = 0x80000000;
    d[0x11] = 0x40004000;
    d[0x12] = 0;
    d[0x13] = 0;
    for (u32 i = 0; i < 16; ++i) {
        d[0x14 + 2 * i] = 0x80000000;
        d[0x15 + 2 * i] = 0x40004000;
    }
    for (u32 i = 0; i < 16; ++i) {
        d[0x34 + 2 * i] = 0x00000000;
        d[0x35 + 2 * i] = 0x3F800000;
    }
    d[0x54] = 0x2A00161A;
    return d;
}

} // namespace

const std::array<u32, Reg::DefaultsEnd - Reg::DefaultsBegin> REG_ARRAY_DEFAULT = MakeDefaults();

// The fill has to come first, since it would wipe the defaults; registers not named below end up
// 0.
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

// Appends 32 values per marked block, so blocks[i] owns values[32 * i] onward. Earlier contents
// are kept, and all_dirty is not consulted.
void RegDelta::Capture(const Regs& regs, const RegDirty& dirty) {
    dirty.ForEachBlock([&](u32 block) {
        blocks.push_back(static_cast<u16>(block));
        values.insert(values.end(), regs.reg.begin() + block * 32,
                      regs.reg.begin() + block * 32 + 32);
    });
}

bool ApplyRegisterPacket(Regs& regs, const u32* header, u32 length, u64& hash, RegDirty* dirty) {
    const PacketView p{header, length};
    const u32 n = p.Count() + 1;
    const auto mark = [&](u32 reg) {
        if (dirty) dirty->MarkReg(reg);
    };
    switch (static_cast<PM4ItOpcode>(p.Opcode())) {
    case PM4ItOpcode::ClearState:
        regs.SetDefaults();
        if (dirty) {
            // Clear() also resets all_dirty, so the flag is raised after it.
            dirty->Clear();
            dirty->all_dirty = true;
        }
        break;
    case PM4ItOpcode::IndexBufferSize:
        regs[Reg::NumIndices] = p[1];
        mark(Reg::NumIndices);
        break;
    case PM4ItOpcode::IndexBase:
        regs[Reg::IndexBaseLo] = p[1];
        // Only the low byte is replaced: 0x12345678 with p[2] = 0x9A becomes 0x1234569A.
        regs[Reg::IndexBaseHi] = (regs[Reg::IndexBaseHi] & ~0xFFu) | (p[2] & 0xFF);
        // IndexBaseHi, IndexBaseLo and DrawInitiator (0xA1F9, 0xA1FA, 0xA1FC) share block 0x50F,
        // so one mark covers them all. The draw cases below rely on this too.
        mark(Reg::IndexBaseHi);
        break;
    case PM4ItOpcode::DrawIndex2:
        regs[Reg::MaxIndexSize] = p[1];
        regs[Reg::IndexBaseLo] = p[2];
        regs[Reg::IndexBaseHi] = (regs[Reg::IndexBaseHi] & ~0xFFu) | (p[3] & 0xFF);
        regs[Reg::NumIndices] = p[4];
        regs[Reg::DrawInitiator] = p[5];
        mark(Reg::IndexBaseHi);
        mark(Reg::MaxIndexSize);
        mark(Reg::NumIndices);
        break;
    case PM4ItOpcode::IndexType:
        regs[Reg::IndexType] = p[1];
        mark(Reg::IndexType);
        break;
    case PM4ItOpcode::DrawIndexAuto:
        regs[Reg::NumIndices] = p[1];
        regs[Reg::DrawInitiator] = p[2];
        mark(Reg::NumIndices);
        mark(Reg::DrawInitiator);
        break;
    case PM4ItOpcode::NumInstances:
        regs[Reg::NumInstances] = p[1];
        mark(Reg::NumInstances);
        break;
    case PM4ItOpcode::DrawIndexOffset2:
        regs[Reg::MaxIndexSize] = p[1];
        regs[Reg::NumIndices] = p[3];
        regs[Reg::DrawInitiator] = p[4];
        mark(Reg::NumIndices);
        mark(Reg::IndexBaseHi);
        mark(Reg::MaxIndexSize);
        break;
    case PM4ItOpcode::EventWrite:
        // Other events leave the registers, the marks and the hash untouched.
        if ((p[1] & 0x3F) != 0x1F) return false;
        regs[Reg::StreamoutFlush] |= 1;
        mark(Reg::StreamoutFlush);
        break;
    case PM4ItOpcode::SetConfigReg:
        // Returns at once because ApplySetRegisters has hashed the packet; falling out of the
        // switch would hash it twice.
        ApplySetRegisters(regs, header, length, ConfigRegBase, false, hash, dirty);
        return true;
    case PM4ItOpcode::SetContextReg:
        ApplySetRegisters(regs, header, length, ContextRegBase, false, hash, dirty);
        return true;
    case PM4ItOpcode::SetShReg:
        ApplySetRegisters(regs, header, length, ShRegBase, true, hash, dirty);
        return true;
    case PM4ItOpcode::SetUconfigReg:
        ApplySetRegisters(regs, header, length, UconfigRegBase, false, hash, dirty);
        return true;
    default:
        return false;
    }
    hash = HashWords(hash, header, std::min(n + 1, length));
    return true;
}

} // namespace AmdGpu
