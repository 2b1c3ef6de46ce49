/*
 * Turns the inputs of a case into a wave state and gathers the case tables under the names of
 * their fixtures. A table builds its lane values with ByMask and ByLane, and Apply writes one such
 * input into the state the instructions start from. The references then work on a state through
 * the 64-bit helpers, which split a value over two neighbouring registers, low half first.
 * Families calls the table functions once and keeps their spans.
 */
#include "translate_cases.h"

namespace TranslateCases {

std::array<u64, WaveSize> ByMask(u64 mask, u64 set, u64 clear) {
    std::array<u64, WaveSize> lanes;
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        lanes[lane] = ((mask >> lane) & 1) != 0 ? set : clear;
    }
    return lanes;
}

// The tables call this while their own namespace-scope constants are being initialised, so it must
// not come to depend on a static object of this file.
std::array<u64, WaveSize> ByLane(const std::function<u64(u32)>& fn) {
    std::array<u64, WaveSize> lanes;
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        lanes[lane] = fn(lane);
    }
    return lanes;
}

void Apply(const Assign& assign, WaveState& state) {
    // Called with WaveSize, this packs bit 0 of the lanes' values into one mask: Scc(true) puts 1
    // in every lane and so gives all ones.
    const auto bits = [&](u32 lane) {
        u64 mask = 0;
        for (u32 i = 0; i < WaveSize; ++i) {
            mask |= (assign.value[i] & 1) << i;
        }
        return lane == WaveSize ? mask : assign.value[lane];
    };
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        const u64 value = assign.value[lane];
        switch (assign.kind) {
        case RegKind::S:
            state.sgpr[assign.index][lane] = static_cast<u32>(value);
            // A wide value needs the next register too: S64(4, 0x0000'00F0'0000'000F) puts 0xF in
            // s4 and 0xF0 in s5.
            if (assign.wide) state.sgpr[assign.index + 1][lane] = static_cast<u32>(value >> 32);
            break;
        case RegKind::V:
            state.vgpr[assign.index][lane] = static_cast<u32>(value);
            if (assign.wide) state.vgpr[assign.index + 1][lane] = static_cast<u32>(value >> 32);
            break;
        case RegKind::Vcc:
            // VCC takes both halves whatever `wide` says.
            state.vcc_lo[lane] = static_cast<u32>(value);
            state.vcc_hi[lane] = static_cast<u32>(value >> 32);
            break;
        case RegKind::M0:
            state.m0[lane] = static_cast<u32>(value);
            break;
        case RegKind::Attr:
            state.attributes[{assign.index, assign.component, assign.vertex}][lane] =
                static_cast<u32>(value);
            break;
        // Neither is stored lane by lane; both are set as whole masks after the loop.
        case RegKind::Scc:
        case RegKind::Exec:
            break;
        }
    }
    // The flags hold one lane's bit in each bit; a uniform input is the
    // same in every lane, a per-lane one gives each lane its own.
    if (assign.kind == RegKind::Scc) state.scc = bits(WaveSize);
    // Exec() stores the whole mask in every lane, so lane 0's copy is enough. SCC differs: there a
    // lane carries only its own bit.
    if (assign.kind == RegKind::Exec) state.exec = assign.value[0];
}

// Reads lane 0 only, so it is right only for a register that holds the same value in all lanes.
u32 Sgpr(const WaveState& state, u32 reg) {
    return state.sgpr[reg][0];
}

u64 Sgpr64(const WaveState& state, u32 reg) {
    return u64{state.sgpr[reg][0]} | (u64{state.sgpr[reg + 1][0]} << 32);
}

void SetSgpr64(WaveState& state, u32 reg, u64 value) {
    state.SetScalar(reg, static_cast<u32>(value));
    state.SetScalar(reg + 1, static_cast<u32>(value >> 32));
}

u64 Vgpr64(const WaveState& state, u32 reg, u32 lane) {
    return u64{state.vgpr[reg][lane]} | (u64{state.vgpr[reg + 1][lane]} << 32);
}

void SetVgpr64(WaveState& state, u32 reg, u32 lane, u64 value) {
    state.vgpr[reg][lane] = static_cast<u32>(value);
    state.vgpr[reg + 1][lane] = static_cast<u32>(value >> 32);
}

void ForLanes(const std::function<void(u32)>& fn) {
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        fn(lane);
    }
}

std::span<const Family> Families() {
    // Filled on the first call and kept, so the returned span stays valid. That call must come
    // after the tables' own vectors are built: a span taken from a vector not yet constructed
    // would be kept for the rest of the run.
    static const Family families[] = {
        {"translate_scalar", ScalarCases()},      {"translate_operands", OperandCases()},
        {"translate_packed", PackedCases()},      {"translate_integer", IntegerCases()},
        {"translate_float", FloatCases()},        {"translate_compare", CompareCases()},
        {"translate_convert", ConversionCases()}, {"translate_lanes", LaneCases()},
    };
    return families;
}

} // namespace TranslateCases
