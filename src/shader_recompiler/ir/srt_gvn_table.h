// Value numbers of the constant reads and offset arithmetic the walker
// compiler follows: equal keys give equal numbers, so two reads of the same
// table dword, however reached, share one number and one flat-buffer slot.
#pragma once

#include <array>
#include <cstddef>

#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/ir/value_hash.h"

namespace Shader::IR {
class Inst;
}

namespace Shader::Optimization {

// The 32-bit offset arithmetic walkers evaluate on the host.
bool IsSrtOffsetOperation(IR::Opcode op);

class SrtGvnTable {
  public:
    // Room for about this many constant reads, and the addresses and
    // offsets they share, without growing.
    void Reserve(std::size_t reads);

    // A value numbered before keeps its number; an instruction whose result
    // depends on its arguments alone is numbered by its opcode, flags and
    // arguments' numbers; anything else gets a number of its own, shared by
    // equal immediates and registers.
    // Inline: most values asked are instructions numbered before.
    u32 GetValueNumber(const IR::Value& value) {
        if (value.IsInst()) [[likely]] {
            if (const auto it = insts.find(value.Inst()); it != insts.end()) return it->second;
            return ComputeInstValueNumber(value.Inst());
        }
        return NumberOther(value);
    }
    // The number of a constant read asked once: by its key alone, without
    // remembering the read by address. Asking it again, either way, finds
    // the same key and so the same number.
    u32 GetReadNumber(IR::Inst* read) { return NumberByArgs(read); }

  private:
    // Opcode and flags, then each argument: a 32-bit immediate or register
    // as its kind and bits (its kind is never zero), anything else as its
    // number. Numbered instructions have at most three arguments. Small, as
    // a table of them is made per shader.
    struct InstKey {
        u64 head = 0;
        std::array<u64, 3> args{};
        bool operator==(const InstKey& other) const noexcept {
            return ((head ^ other.head) | (args[0] ^ other.args[0]) | (args[1] ^ other.args[1]) |
                    (args[2] ^ other.args[2])) == 0;
        }
    };
    struct KeyHash {
        std::size_t operator()(const InstKey& key) const noexcept;
    };
    // Instruction addresses differ in their high bits only.
    struct InstHash {
        std::size_t operator()(const IR::Inst* inst) const noexcept {
            return IR::MixHash(reinterpret_cast<u64>(inst));
        }
    };

    u32 ComputeInstValueNumber(IR::Inst* inst);
    u32 NumberByArgs(IR::Inst* inst);
    u32 NumberOther(const IR::Value& value);

    u32 next = 0;
    // Instructions apart from the other values: nearly every value asked is
    // one, and its address is its identity.
    tsl::robin_map<const IR::Inst*, u32, InstHash> insts;
    // 32-bit immediates and registers, the arguments nearly every numbered
    // instruction has, by their kind and bits: no call to hash or compare.
    struct WordHash {
        std::size_t operator()(u64 word) const noexcept { return IR::MixHash(word); }
    };
    tsl::robin_map<u64, u32, WordHash> words;
    tsl::robin_map<IR::Value, u32, IR::MixedValueHash> others;
    tsl::robin_map<InstKey, u32, KeyHash> keys;
};

} // namespace Shader::Optimization
