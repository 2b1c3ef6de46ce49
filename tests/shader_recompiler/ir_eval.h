// A test-only evaluator of IR: runs one block for a 64-lane wave, all lanes
// in lockstep, from a guest register state, and leaves the state the block
// wrote. Every opcode means what the SPIR-V the back end emits for it
// means, so the same case tables can run on a Vulkan device; the few
// opcodes that never reach the back end (WriteLane, MaskedBitCount32,
// FPCmpClass32) mean what the passes that replace them make of them.
//
// A result that SPIR-V leaves undefined is never guessed: it is an
// undefined value, carried through the instructions that use it, and a
// report names it where it reaches guest state or a side effect. A select
// keeps only the value it selects. Undefined are: shifts by the width or
// more, bit fields past the top bit, float-to-integer conversions of NaN or
// of a value out of range, minimum, maximum and clamp of a NaN, integer
// division by zero, a frexp exponent of an infinity or NaN, the lowest bit
// of an empty ballot, and lane operations whose lane or mask differs
// between lanes or names no lane. Float operations keep denormals and
// round to nearest even.
#pragma once

#include <array>
#include <compare>
#include <map>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/basic_block.h"

namespace IrEval {

inline constexpr u32 WaveSize = 64;
using Lanes = std::array<u32, WaveSize>;

// One component of an input attribute at a vertex (0: the interpolated
// value or vertex 0).
struct AttributeKey {
    u32 attribute;
    u32 component;
    u32 vertex;
    auto operator<=>(const AttributeKey&) const = default;
};

// The guest state of a wave, per lane. SCC and EXEC hold lane n's bit in
// bit n; scalar registers are per lane as the IR has them.
struct WaveState {
    std::array<Lanes, Shader::IR::NUM_SCALAR_REGS> sgpr{};
    std::array<Lanes, Shader::IR::NUM_VECTOR_REGS> vgpr{};
    u64 scc = 0;
    u64 exec = ~u64{0};
    Lanes vcc_lo{};
    Lanes vcc_hi{};
    Lanes m0{};

    // Inputs: attribute values by their float bits, and the guest address
    // of the program, which GetPcLo adds to its offset.
    std::map<AttributeKey, Lanes> attributes;
    u32 pc_base = 0;

    // Outputs: side effects in order ("EmitVertex", "Barrier", ...).
    std::vector<std::string> events;

    void SetScalar(u32 reg, u32 value) { sgpr[reg].fill(value); }
    void SetVector(u32 reg, u32 value) { vgpr[reg].fill(value); }
    void SetVcc(u64 mask);
    [[nodiscard]] u64 Vcc(u32 lane = 0) const;
};

struct Report {
    // "<where>: <why>", once per register or side effect an undefined
    // value reached.
    std::vector<std::string> undefined;
    // Instructions the evaluator cannot run, by opcode name.
    std::vector<std::string> unsupported;

    [[nodiscard]] bool Clean() const { return undefined.empty() && unsupported.empty(); }
    [[nodiscard]] std::string Text() const;
};

Report Evaluate(const Shader::IR::Block& block, WaveState& state);

} // namespace IrEval
