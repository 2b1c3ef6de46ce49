// A hash of IR values for open-addressing tables, which index by the low
// bits: an instruction reference's own hash is its address, whose low bits
// are the same for every instruction.
#pragma once

#include <cstddef>

#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

[[nodiscard]] inline std::size_t MixHash(u64 hash) noexcept {
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

struct MixedValueHash {
    std::size_t operator()(const Value& value) const { return MixHash(value.Hash()); }
};

} // namespace Shader::IR
