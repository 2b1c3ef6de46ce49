// The values an emitter appending to one block has written to the guest's
// registers, or read from them. Reading one back gives that instruction
// instead of a new register read, which the SSA construction would replace
// by the same value anyway: most register reads of a long block then make no
// instruction.
//
// A scalar or vector register holds up to two views of the same bits: as
// U32 and as F32. A float result written to a register is kept as the float
// alone, and its cast to U32 is made only when something reads the bits or
// the write is made: most float results are read back as floats or
// overwritten, and their casts were dead.
//
// Register writes are not made where they happen: each slot keeps its last
// write pending, and the emitter makes it just before a read instruction of
// that slot (which only a slot holding an immediate needs) or when the block
// ends. Only the block's last write of a register reaches anything, and no
// earlier write is made, moved or looked at again.
//
// The casts to F32 made in the block are kept as well, by the instruction
// they cast: the inverse-ballot pass keeps the first of a block's equal
// casts and gives its users to every later one, so reusing a kept cast gives
// the same program with fewer instructions.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class RegisterForwarding {
  public:
    // The slots are those of the SSA construction: scalar, vector, then the
    // flags (RegTag kinds below GotoVariable). A slot's bits have its
    // register's one type: U32, or U1 for SCC and EXEC.
    // Inline, with no allocation: every register write and read of a block
    // lands here.

    // The slot's bits when they are an instruction, else empty: an
    // immediate read back would change what the translator emits.
    [[nodiscard]] Value Read(u32 slot) const {
        const Value& value = values[slot];
        return value.IsInst() ? value : Value{};
    }
    // The slot's bits as written, immediates included; empty where only its
    // float is known.
    [[nodiscard]] const Value& Bits(u32 slot) const { return values[slot]; }
    // The float instruction the slot's bits are, if the block knows one.
    [[nodiscard]] const Value& Float(u32 slot) const { return floats[slot]; }

    // A write of the slot's bits; its float, if any, goes with the old bits.
    void Write(u32 slot, const Value& bits) {
        Written(slot);
        values[slot] = bits;
        floats[slot] = Value{};
    }
    // A write of a float instruction, with its bits when they are known
    // (the float is a cast of them), else empty.
    void WriteFloat(u32 slot, const Value& number, const Value& bits) {
        Written(slot);
        values[slot] = bits;
        floats[slot] = number;
    }
    // A read instruction of the slot was made, after its pending write.
    void ReadMade(u32 slot, const Value& bits) {
        List(slot);
        values[slot] = bits;
        floats[slot] = Value{};
    }
    // The other view of what the slot holds, made from the one it had.
    void KeepBits(u32 slot, const Value& bits) { values[slot] = bits; }
    void KeepFloat(u32 slot, const Value& number) { floats[slot] = number; }

    // Whether the slot's last write is not made yet.
    [[nodiscard]] bool Pending(u32 slot) const { return pending[slot]; }
    void WriteMade(u32 slot) { pending[slot] = false; }
    // The slots whose writes are pending, in the order of their last writes;
    // none of them is pending after. Valid until the next call.
    [[nodiscard]] std::span<const u16> TakePending() {
        std::size_t count = 0;
        for (std::size_t i = 0; i < written_count; ++i) {
            const u16 slot = written[i];
            if (!pending[slot]) continue;
            pending[slot] = false;
            order[count++] = slot;
        }
        std::sort(order.begin(), order.begin() + count,
                  [&](u16 a, u16 b) { return sequence[a] < sequence[b]; });
        return {order.data(), count};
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
        vcc_mask = Value{};
        for (std::size_t i = 0; i < written_count; ++i) {
            const u16 slot = written[i];
            values[slot] = Value{};
            floats[slot] = Value{};
            pending[slot] = false;
            listed[slot] = false;
        }
        written_count = 0;
        next_sequence = 0;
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
    // The U64 mask VCC holds, made from lanes, whose halves are not made
    // yet: a 64-bit read takes it whole, and only a read or write of one
    // half makes them.
    Value vcc_mask;

  private:
    void List(u32 slot) {
        if (!listed[slot]) {
            listed[slot] = true;
            written[written_count++] = static_cast<u16>(slot);
        }
    }
    void Written(u32 slot) {
        List(slot);
        pending[slot] = true;
        sequence[slot] = next_sequence++;
    }

    std::array<Value, NUM_REG_SLOTS> values{};
    std::array<Value, NUM_REG_SLOTS> floats{};
    std::array<bool, NUM_REG_SLOTS> pending{};
    // When each slot was last written, for the order of the block's writes.
    std::array<u32, NUM_REG_SLOTS> sequence{};
    u32 next_sequence = 0;
    // The slots touched since the last Clear, each once.
    std::array<bool, NUM_REG_SLOTS> listed{};
    std::array<u16, NUM_REG_SLOTS> written;
    std::size_t written_count = 0;
    std::array<u16, NUM_REG_SLOTS> order;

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
