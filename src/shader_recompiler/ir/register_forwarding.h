// The values an emitter appending to one block has written to the guest's
// registers, or read from them. Reading one back gives that instruction
// instead of a new register read, which the SSA construction would replace
// by the same value anyway: most register reads of a long block then make no
// instruction. A register write that no register read instruction has
// followed yet is kept too: a later write of that register takes it over,
// since only the block's last write of a register reaches anything.
//
// The casts to F32 made in the block are kept as well, by the instruction
// they cast: the inverse-ballot pass keeps the first of a block's equal
// casts and gives its users to every later one, so reusing a kept cast gives
// the same program with fewer instructions.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class RegisterForwarding {
  public:
    // The slots are those of the SSA construction: scalar, vector, then the
    // flags (RegTag kinds below GotoVariable).
    // Inline, with no allocation: every register write and read of a block
    // lands here.
    void Write(u32 slot, const Value& value) {
        if (!listed[slot]) {
            listed[slot] = true;
            written[written_count++] = static_cast<u16>(slot);
        }
        values[slot] = value;
    }
    // Empty unless the last write was an instruction of the type: an
    // immediate read back would change what the translator emits.
    [[nodiscard]] Value Read(u32 slot, Type type) const {
        const Value& value = values[slot];
        if (!value.IsInst() || value.Inst() == nullptr || value.Type() != type) return {};
        return value;
    }
    // A read instruction of the slot was made: the write before it stays.
    void ReadMade(u32 slot) { unread_writes[slot] = nullptr; }
    // The slot's write instruction that no read instruction follows, if any.
    [[nodiscard]] Inst* UnreadWrite(u32 slot) const { return unread_writes[slot]; }
    void WriteMade(u32 slot, const Value& value, Inst* write) {
        Write(slot, value);
        unread_writes[slot] = write;
    }
    // The block's cast of the instruction to F32, if one was made.
    [[nodiscard]] Inst* FloatCast(const Inst* source) const {
        for (std::size_t i = CastIndex(source);; i = (i + 1) & cast_mask) {
            const CastEntry& entry = casts[i];
            if (entry.epoch != epoch) return nullptr;
            if (entry.source == source) return entry.cast;
        }
    }
    void FloatCastMade(const Inst* source, Inst* cast) {
        // At most half full, so that a search meets a free entry soon.
        if (2 * (cast_count + 1) > cast_mask + 1) GrowCasts();
        Keep(CastEntry{source, cast, epoch});
        ++cast_count;
    }
    void Clear() {
        pending_vcc = Value{};
        for (std::size_t i = 0; i < written_count; ++i) {
            const u16 slot = written[i];
            values[slot] = Value{};
            unread_writes[slot] = nullptr;
            listed[slot] = false;
        }
        written_count = 0;
        // A new epoch frees every entry without touching the table.
        cast_count = 0;
        if (++epoch == 0) {
            std::fill(casts.begin(), casts.end(), CastEntry{});
            epoch = 1;
        }
    }

    // Lane bits bound for VCC whose mask is not made yet: the emitter makes
    // it when VCC is read or the block ends, so a carry that a later VCC
    // write replaces costs nothing.
    Value pending_vcc;

  private:
    std::array<Value, NUM_REG_SLOTS> values{};
    std::array<Inst*, NUM_REG_SLOTS> unread_writes{};
    // The slots written since the last Clear, each once.
    std::array<bool, NUM_REG_SLOTS> listed{};
    std::array<u16, NUM_REG_SLOTS> written;
    std::size_t written_count = 0;

    // Open addressing over a power-of-two table; an entry of an older epoch
    // is free.
    struct CastEntry {
        const Inst* source = nullptr;
        Inst* cast = nullptr;
        u32 epoch = 0;
    };
    std::size_t CastIndex(const Inst* source) const {
        const u64 key = reinterpret_cast<u64>(source);
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & cast_mask;
    }
    void Keep(const CastEntry& kept) {
        std::size_t i = CastIndex(kept.source);
        while (casts[i].epoch == epoch) {
            i = (i + 1) & cast_mask;
        }
        casts[i] = kept;
    }
    void GrowCasts() {
        std::vector<CastEntry> old(2 * casts.size());
        old.swap(casts);
        cast_mask = casts.size() - 1;
        for (const CastEntry& entry : old) {
            if (entry.epoch == epoch) Keep(entry);
        }
    }

    std::vector<CastEntry> casts = std::vector<CastEntry>(256);
    // The table's size less one, kept: the size of a vector of entries is a
    // division.
    std::size_t cast_mask = 255;
    std::size_t cast_count = 0;
    u32 epoch = 1;
};

} // namespace Shader::IR
