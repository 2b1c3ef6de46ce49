// The values an emitter appending to one block has written to the guest's
// registers, or read from them. Reading one back gives that instruction
// instead of a new register read, which the SSA construction would replace
// by the same value anyway: most register reads of a long block then make no
// instruction. A register write that no register read instruction has
// followed yet is kept too: a later write of that register takes it over,
// since only the block's last write of a register reaches anything.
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
    void Clear() {
        for (const u16 slot : written) {
            values[slot] = Value{};
            unread_writes[slot] = nullptr;
        }
        written.clear();
    }

  private:
    std::array<Value, NUM_REG_SLOTS> values{};
    std::array<Inst*, NUM_REG_SLOTS> unread_writes{};
    std::vector<u16> written;
};

} // namespace Shader::IR
