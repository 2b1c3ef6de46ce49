// The values an emitter appending to one block has written to the guest's
// registers, or read from them. Reading one back gives that instruction
// instead of a new register read, which the SSA construction would replace
// by the same value anyway: most register reads of a long block then make no
// instruction. A register write that no register read instruction has
// followed yet is kept too: a later write of that register takes it over,
// since only the block's last write of a register reaches anything.
//
// The casts between U32 and F32 made in the block are kept as well, by the
// instruction they cast, in a small table that forgets on collision: the
// inverse-ballot pass keeps the first of a block's equal casts and gives its
// users to every later one, so reusing a kept cast gives the same program
// with fewer instructions, and one forgotten is made again for the pass to
// merge as before.
#pragma once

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
    void Write(u32 slot, const Value& value) {
        if (values[slot].IsEmpty()) written.push_back(static_cast<u16>(slot));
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
    // The block's kept cast of the instruction to F32 (or, to_float false,
    // to U32), if any.
    [[nodiscard]] Inst* Cast(const Inst* source, bool to_float) const {
        const CastEntry& entry = casts[CastIndex(source, to_float)];
        if (entry.epoch != epoch || entry.source != source || entry.to_float != to_float) {
            return nullptr;
        }
        return entry.cast;
    }
    void CastMade(const Inst* source, bool to_float, Inst* cast) {
        casts[CastIndex(source, to_float)] = CastEntry{source, cast, epoch, to_float};
    }
    void Clear() {
        for (const u16 slot : written) {
            values[slot] = Value{};
            unread_writes[slot] = nullptr;
        }
        written.clear();
        // A new epoch forgets every kept cast without touching the table.
        if (++epoch == 0) {
            casts.fill(CastEntry{});
            epoch = 1;
        }
    }

  private:
    std::array<Value, NUM_REG_SLOTS> values{};
    std::array<Inst*, NUM_REG_SLOTS> unread_writes{};
    std::vector<u16> written;

    struct CastEntry {
        const Inst* source = nullptr;
        Inst* cast = nullptr;
        u32 epoch = 0;
        bool to_float = false;
    };
    static std::size_t CastIndex(const Inst* source, bool to_float) {
        const u64 key = reinterpret_cast<u64>(source) ^ (to_float ? 1 : 0);
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 56);
    }
    std::array<CastEntry, 256> casts{};
    u32 epoch = 1;
};

} // namespace Shader::IR
