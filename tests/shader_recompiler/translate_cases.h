// The translator's case tables. A case names instructions of its family's
// assembled fixture (gcn/<fixture>.s, one instruction per line), the guest
// state they start from and a reference of the guest operation written in
// plain C++, which turns that state into the state the instructions must
// leave. Vector instructions write every lane: EXEC reaches them through
// control flow only, which a case does not have. Any runner that can execute translated IR on a
// wave state (the IR evaluator, a Vulkan device) runs the same tables.
#pragma once

#include <bit>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ir_eval.h"
#include "shader_recompiler/frontend/instruction.h"

namespace TranslateCases {

using IrEval::Lanes;
using IrEval::WaveSize;
using IrEval::WaveState;

// The pipeline and device a case is translated for. Setting fragment
// input records or address bits makes the shader a fragment shader.
struct Config {
    u32 vgprs = 256; // allocated vector registers, a 9-bit field
    bool dx10_clamp = false;
    bool float16 = false;
    bool manual_interpolation = false;
    bool explicit_vertex_parameter = false;
    bool barycentrics = false;
    bool compute = false;  // a compute shader, else vertex unless fragment inputs are given
    bool geometry = false; // a geometry shader
    u32 input_addr = 0;    // fragment input-address bits
    std::vector<std::pair<u32, u16>> inputs; // fragment input records by index
};

enum class RegKind : u32 { S, V, Scc, Exec, Vcc, M0, Attr };

// One input: a register (two for a 64-bit value), a flag, or an attribute
// component at a vertex. Values are per lane.
struct Assign {
    RegKind kind;
    u32 index = 0;
    std::array<u64, WaveSize> value{};
    bool wide = false;
    u32 component = 0;
    u32 vertex = 0;
};

// An expected interpolation record of the Info.
struct InterpRecord {
    u32 index;
    u8 kind;
    u8 sampling;
};

// A code line of its own between two blocks: the lines after it form the
// next block, which the same translator translates after the one before it
// and which runs after it.
inline constexpr const char* BlockEdge = "";

struct Case {
    const char* name;
    std::vector<const char*> code;
    std::vector<Assign> in;
    std::function<void(WaveState&)> reference;
    Config config = {};
    std::vector<InterpRecord> interpolation = {};
    // Edits the decoded records, for operands no encoding of the
    // generation can carry.
    std::function<void(std::vector<Shader::Gcn::GcnInst>&)> patch = {};
};

struct Family {
    const char* fixture;
    std::span<const Case> cases;
};

std::span<const Case> ScalarCases();
std::span<const Case> OperandCases();
std::span<const Case> PackedCases();
std::span<const Case> IntegerCases();
std::span<const Case> FloatCases();
std::span<const Case> CompareCases();
std::span<const Case> ConversionCases();
std::span<const Case> LaneCases();
// Every family with its fixture.
std::span<const Family> Families();

// Building inputs.
constexpr u32 F(f32 value) {
    return std::bit_cast<u32>(value);
}
constexpr u64 D(f64 value) {
    return std::bit_cast<u64>(value);
}
constexpr f32 AsF(u32 bits) {
    return std::bit_cast<f32>(bits);
}
constexpr f64 AsD(u64 bits) {
    return std::bit_cast<f64>(bits);
}
inline std::array<u64, WaveSize> All(u64 value) {
    std::array<u64, WaveSize> lanes;
    lanes.fill(value);
    return lanes;
}
// `set` in the lanes of the mask, `clear` in the others.
std::array<u64, WaveSize> ByMask(u64 mask, u64 set, u64 clear = 0);
// `fn(lane)` in each lane.
std::array<u64, WaveSize> ByLane(const std::function<u64(u32)>& fn);

inline Assign S(u32 reg, u32 value) {
    return {RegKind::S, reg, All(value)};
}
inline Assign S64(u32 reg, u64 value) {
    return {RegKind::S, reg, All(value), true};
}
inline Assign V(u32 reg, u32 value) {
    return {RegKind::V, reg, All(value)};
}
inline Assign V(u32 reg, const std::array<u64, WaveSize>& lanes) {
    return {RegKind::V, reg, lanes};
}
inline Assign V64(u32 reg, u64 value) {
    return {RegKind::V, reg, All(value), true};
}
inline Assign V64(u32 reg, const std::array<u64, WaveSize>& lanes) {
    return {RegKind::V, reg, lanes, true};
}
inline Assign Scc(bool value) {
    return {RegKind::Scc, 0, All(value ? 1 : 0)};
}
inline Assign Exec(u64 mask) {
    return {RegKind::Exec, 0, All(mask)};
}
inline Assign Vcc(u64 mask) {
    return {RegKind::Vcc, 0, All(mask)};
}
inline Assign M0(u32 value) {
    return {RegKind::M0, 0, All(value)};
}
inline Assign Attr(u32 attribute, u32 component, u32 vertex, f32 value) {
    return {RegKind::Attr, attribute, All(F(value)), false, component, vertex};
}

void Apply(const Assign& assign, WaveState& state);

// Reading and writing the reference's state.
u32 Sgpr(const WaveState& state, u32 reg);
u64 Sgpr64(const WaveState& state, u32 reg);
void SetSgpr64(WaveState& state, u32 reg, u64 value);
u64 Vgpr64(const WaveState& state, u32 reg, u32 lane);
void SetVgpr64(WaveState& state, u32 reg, u32 lane, u64 value);
// Runs `fn(lane)` for every lane.
void ForLanes(const std::function<void(u32)>& fn);

} // namespace TranslateCases
