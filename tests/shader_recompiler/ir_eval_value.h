// The evaluator's values: one per IR instruction, a lane of up to four
// 64-bit components each, with the lanes whose value is undefined.
#pragma once

#include <array>
#include <bit>
#include <optional>
#include <span>
#include <string>

#include "ir_eval.h"
#include "shader_recompiler/ir/opcodes.h"

namespace IrEval::Detail {

struct Lane {
    std::array<u64, 4> c{};
};

struct WaveValue {
    std::array<Lane, WaveSize> lanes{};
    u64 undefined = 0;
    std::string why; // the first reason for an undefined lane

    void MarkUndefined(u32 lane, std::string_view reason) {
        undefined |= u64{1} << lane;
        if (why.empty()) why = reason;
    }
    // Undefined lanes of `from` are undefined here too.
    void Inherit(const WaveValue& from) {
        if (from.undefined == 0) return;
        undefined |= from.undefined;
        if (why.empty()) why = from.why;
    }
};

inline f32 F32(u64 bits) {
    return std::bit_cast<f32>(static_cast<u32>(bits));
}
inline f64 F64(u64 bits) {
    return std::bit_cast<f64>(bits);
}
inline u64 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}
inline u64 Bits(f64 value) {
    return std::bit_cast<u64>(value);
}

// Round to nearest even, denormals kept.
u16 F32ToF16(f32 value);
f32 F16ToF32(u16 bits);

// A lane-wise result: `fn(inputs, undefined)` returns the lane's first
// component and sets `undefined` where SPIR-V gives no value.
template <std::size_t N, typename Fn>
WaveValue Lanewise(const std::array<const WaveValue*, N>& args, std::string_view what, Fn fn) {
    WaveValue out;
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        std::array<u64, N> in;
        for (std::size_t i = 0; i < N; ++i) {
            in[i] = args[i]->lanes[lane].c[0];
        }
        bool undefined = false;
        out.lanes[lane].c[0] = fn(in, undefined);
        if (undefined) out.MarkUndefined(lane, what);
    }
    for (const WaveValue* arg : args) {
        out.Inherit(*arg);
    }
    return out;
}

// The arithmetic, logic, comparison and conversion opcodes; nothing for an
// opcode of another family. `what` names the instruction in reasons.
std::optional<WaveValue> EvaluateArithmetic(Shader::IR::Opcode op,
                                            std::span<const WaveValue* const> args,
                                            std::string_view what);

} // namespace IrEval::Detail
